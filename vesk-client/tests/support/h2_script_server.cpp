/*
 * Turns a list of scripted steps into live HTTP/2 traffic through nghttp2 and records what
 * arrives. The step functions only build values; a request copies the current script when its
 * headers begin, advance() submits those steps to the session, and flush() packs and writes the
 * frames. The loop in run() alternates flushing and reading, and the callbacks fired by both
 * update the stream state and the recording. One thread runs the io_context, so sessions and
 * streams need no lock; mutex_ guards the script and the recorded requests, which test threads
 * also touch.
 */
#include "support/h2_script_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nghttp2/nghttp2.h>

namespace vesk_client::test_support {

namespace step {

H2Step headers(HeaderList headers, bool end_stream) {
  H2Step s;
  s.kind = H2Step::Kind::Headers;
  s.headers = std::move(headers);
  s.end_stream = end_stream;
  return s;
}

// The pseudo-header must come first, as HTTP/2 forbids it after a regular field, so the extra
// fields are appended.
H2Step grpc_head(HeaderList extra) {
  HeaderList h = {{":status", "200"}, {"content-type", "application/grpc"}};
  h.insert(h.end(), extra.begin(), extra.end());
  return headers(std::move(h));
}

H2Step trailers(HeaderList trailers) { return headers(std::move(trailers), true); }

H2Step data(Bytes bytes, bool end_stream) {
  H2Step s;
  s.kind = H2Step::Kind::Data;
  s.data = std::move(bytes);
  s.end_stream = end_stream;
  return s;
}

// The declared length is written as given and not compared with the body, so a test can announce
// more or less than it sends. A length of 300 becomes the bytes 0, 0, 1, 44; with a 3-byte body
// the step carries 8 bytes.
H2Step raw_frame(std::uint8_t flag, std::uint32_t length, Bytes body, bool end_stream) {
  Bytes frame = {flag, static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), body.begin(), body.end());
  return data(std::move(frame), end_stream);
}

H2Step message(const Bytes& payload, bool end_stream) {
  return raw_frame(0, static_cast<std::uint32_t>(payload.size()), payload, end_stream);
}

// No body is built here: read_body() computes the bytes as nghttp2 asks for them, so the total may
// exceed memory.
H2Step generate(std::uint64_t count, std::uint32_t size, bool end_stream) {
  H2Step s;
  s.kind = H2Step::Kind::Generate;
  s.count = count;
  s.size = size;
  s.end_stream = end_stream;
  return s;
}

H2Step reset(std::uint32_t code) {
  H2Step s;
  s.kind = H2Step::Kind::Reset;
  s.code = code;
  return s;
}

H2Step wait_request_end() {
  H2Step s;
  s.kind = H2Step::Kind::WaitRequestEnd;
  return s;
}

// A default-constructed step already has the kind Hold.
H2Step hold() { return H2Step{}; }

H2Step goaway(std::uint32_t code) {
  H2Step s;
  s.kind = H2Step::Kind::Goaway;
  s.code = code;
  return s;
}

H2Step close_connection() {
  H2Step s;
  s.kind = H2Step::Kind::CloseConnection;
  return s;
}

}  // namespace step

// The match is exact, and HTTP/2 field names travel in lower case, so `name` must be lower case
// too. The pointer leads into this object and is good only as long as it is.
const std::string* RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Walks the body by its 5-byte frame headers and copies the payloads out. The body
// 0,0,0,0,2,7,8,0,0,0,0,0 gives two messages, {7, 8} and an empty one. A nonzero flag, a payload
// running past the end, or 1 to 4 bytes left over empty the whole result, which then looks the
// same as that of an empty body.
std::vector<Bytes> RecordedRequest::messages() const {
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (at + 5 <= body.size()) {
    const std::size_t len = (std::size_t{body[at + 1]} << 24) | (std::size_t{body[at + 2]} << 16) |
                            (std::size_t{body[at + 3]} << 8) | std::size_t{body[at + 4]};
    if (body[at] != 0 || at + 5 + len > body.size()) return {};
    out.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at + 5),
                     body.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
    at += 5 + len;
  }
  if (at != body.size()) return {};
  return out;
}

// One accepted connection: its nghttp2 server session and the scripted streams.
struct H2ScriptServer::Impl {
  // State of one open request stream. It is erased when nghttp2 closes the stream, while its
  // recording stays in the server.
  struct Stream {
    std::int32_t id = 0;
    // An index rather than a pointer, because requests_ may move its elements when another request
    // is added.
    std::size_t record = 0;  // index into requests_
    std::deque<H2Step> steps;
    bool started = false;
    bool request_ended = false;
    bool sending = false;      // a Data or Generate step is in flight
    bool send_done = false;    // its last DATA frame has been packed
    // Kept here because read_body() may be called many times for one step and needs the step
    // unchanged until its last byte.
    H2Step current;
    std::uint64_t offset = 0;  // bytes of the current step already sent
  };

  H2ScriptServer& server;
  asio::ip::tcp::socket socket;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams;
  // Set by a CloseConnection step; run() looks at it only after a flush, so frames queued before
  // it still go out.
  bool closing = false;

  Impl(H2ScriptServer& s, asio::ip::tcp::socket sock) : server(s), socket(std::move(sock)) {}
  ~Impl() {
    if (session != nullptr) nghttp2_session_del(session);
  }

  static Impl& self(void* user) { return *static_cast<Impl*>(user); }

  // Call this with server.mutex_ held, as inside with_records(); the reference must not outlive
  // the lock.
  RecordedRequest& record(const Stream& st) { return server.requests_[st.record]; }

  // Changes the recording under the lock and notifies after releasing it, so a woken wait_until()
  // does not run straight into a held mutex. `f` must not lock the mutex itself.
  template <class F>
  void with_records(F&& f) {
    {
      std::lock_guard lock(server.mutex_);
      f();
    }
    server.changed_.notify_all();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl& c = self(user);
    // Request trailers have another category and so open no second record; on_header() appends
    // their fields to the same list.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto st = std::make_unique<Stream>();
    st->id = frame->hd.stream_id;
    c.with_records([&] {
      st->record = c.server.requests_.size();
      c.server.requests_.emplace_back();
      // The stream gets its own copy of the script, so a later set_script() does not change an
      // answer already begun.
      st->steps.assign(c.server.script_.begin(), c.server.script_.end());
    });
    c.streams[st->id] = std::move(st);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    Impl& c = self(user);
    const auto it = c.streams.find(frame->hd.stream_id);
    if (it == c.streams.end()) return 0;
    c.with_records([&] {
      c.record(*it->second).headers.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                                                 std::string(reinterpret_cast<const char*>(value), valuelen));
    });
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t len, void* user) {
    Impl& c = self(user);
    const auto it = c.streams.find(stream_id);
    if (it == c.streams.end()) return 0;
    c.with_records([&] { c.record(*it->second).body.insert(c.record(*it->second).body.end(), data, data + len); });
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl& c = self(user);
    // Connection-level frames carry stream id 0, which is not a key here, so a WINDOW_UPDATE for
    // the whole connection does not count towards credit_received.
    const auto it = c.streams.find(frame->hd.stream_id);
    if (it == c.streams.end()) return 0;
    Stream& st = *it->second;
    // The header block is complete at this point; until then advance() leaves the script alone.
    if (frame->hd.type == NGHTTP2_HEADERS) st.started = true;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      st.request_ended = true;
      c.with_records([&] { c.record(st).body_ended = true; });
    }
    if (frame->hd.type == NGHTTP2_WINDOW_UPDATE) {
      c.with_records([&] { c.record(st).credit_received += frame->window_update.window_size_increment; });
    }
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      c.with_records([&] {
        c.record(st).reset = true;
        c.record(st).reset_code = frame->rst_stream.error_code;
      });
    }
    return 0;
  }

  // This runs inside nghttp2's send and receive calls, so a Stream reference must not be kept
  // across them.
  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    self(user).streams.erase(stream_id);
    return 0;
  }

  // Called when nghttp2 can pack a DATA frame: supplies up to `length` bytes of the current step,
  // starting at its offset. Flow control decides when that happens, so a client that grants no
  // credit stalls the script in this step.
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source*, void* user) {
    Impl& c = self(user);
    const auto it = c.streams.find(stream_id);
    // This error makes nghttp2 reset the one stream and keep the connection.
    if (it == c.streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& st = *it->second;
    const H2Step& step = st.current;
    std::uint64_t total = 0;
    if (step.kind == H2Step::Kind::Data) {
      total = step.data.size();
    } else {
      // Five header bytes are added per message: 3 messages of 10 bytes make 3 * 15 = 45. The size
      // is widened first so the sum is done in 64 bits.
      total = step.count * (std::uint64_t{step.size} + 5);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - st.offset));
    if (step.kind == H2Step::Kind::Data) {
      std::memcpy(buf, step.data.data() + st.offset, n);
    } else {
      const std::uint64_t frame = std::uint64_t{step.size} + 5;
      std::size_t done = 0;
      while (done < n) {
        // The position alone determines the byte, so no message has to be stored. With size 10,
        // position 17 is in message 1 (17 / 15) at header byte 2 (17 % 15), and position 20 is
        // that message's first payload byte, with the value 1.
        const std::uint64_t pos = st.offset + done;
        const std::uint64_t index = pos / frame;
        const std::uint64_t in = pos % frame;
        if (in < 5) {
          const std::uint8_t header[5] = {0, static_cast<std::uint8_t>(step.size >> 24),
                                          static_cast<std::uint8_t>(step.size >> 16),
                                          static_cast<std::uint8_t>(step.size >> 8),
                                          static_cast<std::uint8_t>(step.size)};
          buf[done++] = header[in];
        } else {
          // A run ends with the message or the buffer, whichever is first; a message cut by the
          // buffer continues from the new offset on the next call.
          const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, frame - in));
          std::memset(buf + done, generated_byte(index), run);
          done += run;
        }
      }
    }
    st.offset += n;
    // For a step without bytes this holds on the first call already, so an empty step completes as
    // well.
    if (st.offset == total) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      // Keeps the stream open after the last byte, so that trailers or more data can follow.
      if (!step.end_stream) *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      st.send_done = true;
    }
    return static_cast<ssize_t>(n);
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Impl& c = self(user);
    if (frame->hd.type != NGHTTP2_DATA) return 0;
    const auto it = c.streams.find(frame->hd.stream_id);
    if (it == c.streams.end()) return 0;
    // The frame length leaves out HTTP/2's own 9-byte header, but the gRPC message headers inside
    // the data are counted.
    c.with_records([&] { c.record(*it->second).data_sent += frame->hd.length; });
    // The step stays in flight until its last frame is sent, not merely packed, because nghttp2
    // refuses another DATA submission while one is still attached to the stream.
    if (it->second->send_done) {
      it->second->sending = false;
      it->second->send_done = false;
    }
    return 0;
  }

  bool start() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &on_frame_send);
    const int rv = nghttp2_session_server_new(&session, cbs, this);
    // The session has its own copy of the callbacks, so the table can be freed at once, on failure
    // too.
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) return false;
    const nghttp2_settings_entry entries[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server.options_.max_concurrent_streams},
    };
    // This only queues the frame; the first flush() in run() sends it before anything is read.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, entries, std::size(entries));
    return true;
  }

  // Runs every stream's script as far as it can go without waiting.
  void advance() {
    // The ids are copied and looked up again, so the loop holds no map iterator while steps are
    // submitted.
    std::vector<std::int32_t> ids;
    for (const auto& [id, st] : streams) ids.push_back(id);
    for (const std::int32_t id : ids) {
      auto it = streams.find(id);
      if (it == streams.end()) continue;
      Stream& st = *it->second;
      // A Data or Generate step stops the loop until on_frame_send() clears `sending`; the other
      // submitted steps are just queued, and the loop goes on.
      while (st.started && !st.sending && !st.steps.empty()) {
        H2Step next = st.steps.front();
        // Hold is left at the front, so it stops the stream on later calls as well.
        if (next.kind == H2Step::Kind::Hold) break;
        if (next.kind == H2Step::Kind::WaitRequestEnd) {
          if (!st.request_ended) break;
          st.steps.pop_front();
          continue;
        }
        st.steps.pop_front();
        switch (next.kind) {
          case H2Step::Kind::Headers: {
            std::vector<nghttp2_nv> nva;
            for (auto& [k, v] : next.headers) {
              // The entries point into `next`, which lives until the end of this pass. That is
              // enough, since nghttp2 copies names and values unless a NO_COPY flag is given.
              nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(k.data()),
                                       reinterpret_cast<std::uint8_t*>(v.data()), k.size(), v.size(),
                                       NGHTTP2_NV_FLAG_NONE});
            }
            nghttp2_submit_headers(session, next.end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, id,
                                   nullptr, nva.data(), nva.size(), nullptr);
            break;
          }
          case H2Step::Kind::Data:
          case H2Step::Kind::Generate: {
            st.current = std::move(next);
            st.offset = 0;
            st.sending = true;
            st.send_done = false;
            nghttp2_data_provider provider{};
            provider.read_callback = &read_body;
            nghttp2_submit_data(session, st.current.end_stream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, id,
                                &provider);
            break;
          }
          case H2Step::Kind::Reset:
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, next.code);
            // The remaining steps would have no stream to be sent on.
            st.steps.clear();
            break;
          case H2Step::Kind::CloseConnection:
            closing = true;
            break;
          case H2Step::Kind::Goaway:
            // Names the last request taken in, so the client can tell which ones were not
            // processed. Streams already open carry on with their scripts.
            nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session),
                                  next.code, nullptr, 0);
            break;
          default:
            break;
        }
      }
    }
  }

  // Repeats until neither the scripts nor the session have anything to send. Sending a step's last
  // DATA frame frees its stream for the next step, so advance() must run again after a write.
  // False means the write failed.
  asio::awaitable<bool> flush() {
    Bytes out;
    for (;;) {
      advance();
      out.clear();
      // Batches of about 1 MiB bound the memory used for a large Generate step. The bytes are
      // copied because nghttp2's pointer is good only until the next call.
      while (out.size() < (1u << 20)) {
        const std::uint8_t* p = nullptr;
        const auto n = nghttp2_session_mem_send(session, &p);
        if (n <= 0) break;
        out.insert(out.end(), p, p + n);
      }
      if (out.empty()) co_return true;
      std::error_code ec;
      co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
  }

  asio::awaitable<void> run() {
    if (!start()) co_return;
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      if (!co_await flush()) break;
      if (closing) break;
      // Both are zero once the session is over, for example after a GOAWAY when the last open
      // stream is done.
      if (nghttp2_session_want_read(session) == 0 && nghttp2_session_want_write(session) == 0) break;
      std::error_code ec;
      const std::size_t n =
          co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (nghttp2_session_mem_recv(session, buf.data(), n) < 0) break;
    }
    std::error_code ec;
    if (!closing) {
      // A session that ended on its own (after a GOAWAY) shuts down gently: closing
      // with the client's last frames unread would reset the connection, and the
      // reset can discard answers the client has not read yet.
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      while (!ec) co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    }
    socket.close(ec);
  }
};

H2ScriptServer::H2ScriptServer() : H2ScriptServer(Options{}) {}

namespace {

// The coroutine holds the shared_ptr for as long as run() lasts; run() itself has only a plain
// `this`.
asio::awaitable<void> serve_connection(std::shared_ptr<H2ScriptServer::Impl> impl) { co_await impl->run(); }

}  // namespace

asio::awaitable<void> H2ScriptServer::accept_loop(H2ScriptServer* server) {
  for (;;) {
    std::error_code ec;
    auto socket = co_await server->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ++server->connections_;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    asio::co_spawn(server->context_, serve_connection(std::make_shared<Impl>(*server, std::move(socket))),
                   asio::detached);
  }
}

H2ScriptServer::H2ScriptServer(Options options)
    : options_(options), acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(context_, accept_loop(this), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

// Stops without waiting for scripts to finish: suspended coroutines are not resumed, and the join
// guarantees that no callback still uses the members destroyed next.
H2ScriptServer::~H2ScriptServer() {
  context_.stop();
  thread_.join();
}

void H2ScriptServer::set_script(H2Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<RecordedRequest> H2ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The predicate runs with mutex_ held, so it must use its argument and not call requests() or
// set_script(). It is tested once up front, then after notifications, and a last time when the 20
// seconds are over.
bool H2ScriptServer::wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& predicate) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return predicate(requests_); });
}

}  // namespace vesk_client::test_support
