#include "h2_connection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

namespace vesk_client::grpc::detail {

namespace {

// Bytes gathered from nghttp2 before one write to the stream.
constexpr std::size_t kWriteBatch = 256 * 1024;
constexpr std::size_t kReadBuffer = 256 * 1024;
// Credit owed to the peer goes out once it reaches this share of its window:
// the peer always sees nearly the whole window open, without one
// WINDOW_UPDATE per small message.
constexpr std::uint32_t kCreditShare = 16;

// Room made for a block's fields as it begins: a usual response head and its
// trailers fit, merged too, so a call's fields are one allocation each.
constexpr std::size_t kFieldBytes = 256;

std::size_t credit_batch(std::uint32_t window) { return std::max<std::size_t>(1, window / kCreditShare); }

std::string_view as_view(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// Before each block: its size class (kClasses for a block from malloc) and
// the bytes it can hold. Sixteen bytes keep the block as aligned as malloc's.
struct alignas(16) BlockHead {
  std::size_t size_class;
  std::size_t capacity;
};

std::size_t size_class(std::size_t size) {
  std::size_t c = 0;
  while (c < ConnectionMemory::kClasses && (ConnectionMemory::kSmallest << c) < size) ++c;
  return c;
}

BlockHead* head_of(void* block) { return static_cast<BlockHead*>(block) - 1; }

void* session_malloc(std::size_t size, void* memory) { return static_cast<ConnectionMemory*>(memory)->allocate(size); }
void session_free(void* block, void* memory) { static_cast<ConnectionMemory*>(memory)->release(block); }
void* session_calloc(std::size_t count, std::size_t size, void* memory) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = static_cast<ConnectionMemory*>(memory)->allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}
void* session_realloc(void* block, std::size_t size, void* memory) {
  return static_cast<ConnectionMemory*>(memory)->reallocate(block, size);
}

}  // namespace

ConnectionMemory::~ConnectionMemory() {
  for (Free* f : free_) {
    while (f != nullptr) {
      Free* next = f->next;
      std::free(head_of(f));
      f = next;
    }
  }
}

void* ConnectionMemory::allocate(std::size_t size) {
  const std::size_t c = size_class(size);
  if (c < kClasses && free_[c] != nullptr) {
    Free* f = free_[c];
    free_[c] = f->next;
    kept_[c] -= kSmallest << c;
    return f;
  }
  const std::size_t capacity = c < kClasses ? kSmallest << c : size;
  if (capacity > SIZE_MAX - sizeof(BlockHead)) return nullptr;
  auto* head = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + capacity));
  if (head == nullptr) return nullptr;
  head->size_class = c;
  head->capacity = capacity;
  return head + 1;
}

void ConnectionMemory::release(void* block) {
  if (block == nullptr) return;
  BlockHead* head = head_of(block);
  const std::size_t c = head->size_class;
  if (c >= kClasses || kept_[c] + head->capacity > kKeptBytes) {
    std::free(head);
    return;
  }
  free_[c] = ::new (block) Free{free_[c]};
  kept_[c] += head->capacity;
}

void* ConnectionMemory::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  BlockHead* head = head_of(block);
  if (size <= head->capacity) return block;
  void* grown = allocate(size);
  if (grown == nullptr) return nullptr;  // the old block stays the caller's
  std::memcpy(grown, block, std::min(size, head->capacity));
  release(block);
  return grown;
}

void StreamTable::insert(std::shared_ptr<StreamState> stream) {
  stream->table_slot = streams_.size();
  streams_.push_back(std::move(stream));
}

std::shared_ptr<StreamState> StreamTable::take(StreamState& stream) {
  const std::size_t slot = stream.table_slot;
  if (slot >= streams_.size() || streams_[slot].get() != &stream) return nullptr;
  std::shared_ptr<StreamState> taken = std::move(streams_[slot]);
  if (slot + 1 != streams_.size()) {
    streams_[slot] = std::move(streams_.back());
    streams_[slot]->table_slot = slot;
  }
  streams_.pop_back();
  taken->table_slot = SIZE_MAX;
  return taken;
}

std::vector<std::shared_ptr<StreamState>> StreamTable::take_all() {
  for (const auto& s : streams_) s->table_slot = SIZE_MAX;
  return std::exchange(streams_, {});
}

struct H2Connection::Callbacks {
  static H2Connection& self(void* user) { return *static_cast<H2Connection*>(user); }

  static int begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (StreamState* s = self(user).find(frame->hd.stream_id)) {
      s->block = Metadata();
      s->block.reserve(kFieldBytes);
      s->block_status = 0;
    }
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                    const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    StreamState* s = self(user).find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    const auto n = as_view(name, namelen);
    const auto v = as_view(value, valuelen);
    if (!n.empty() && n.front() == ':') {
      if (n == ":status") {
        int status = 0;
        std::from_chars(v.data(), v.data() + v.size(), status);
        s->block_status = status;
      }
      return 0;
    }
    s->block.add(n, v);
    return 0;
  }

  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Connection& c = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        StreamState* s = c.find(frame->hd.stream_id);
        if (s == nullptr) break;
        const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (!s->head_received) {
          // An informational head (1xx) is not the response.
          if (s->block_status >= 100 && s->block_status < 200) break;
          s->head_received = true;
          s->head_ended_stream = end;
          s->http_status = s->block_status;
          s->headers = std::move(s->block);
        } else {
          s->trailers_received = true;
          s->trailers = std::move(s->block);
        }
        s->block = Metadata();
        if (end) s->remote_closed = true;
        s->signal.notify();
        break;
      }
      case NGHTTP2_DATA: {
        StreamState* s = c.find(frame->hd.stream_id);
        if (s != nullptr && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
          s->remote_closed = true;
          s->signal.notify();
        }
        break;
      }
      case NGHTTP2_SETTINGS:
        c.capacity_.notify();
        break;
      case NGHTTP2_GOAWAY:
        c.goaway_ = true;
        c.capacity_.notify();
        break;
      default:
        break;
    }
    return 0;
  }

  static int data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                        std::size_t len, void* user) {
    H2Connection& c = self(user);
    StreamState* s = c.find(stream_id);
    // Nobody will read these bytes; their connection credit returns with
    // every other byte that arrives.
    if (s == nullptr || s->released) return 0;
    s->reader.push({data, len});
    s->max_buffered = std::max(s->max_buffered, s->reader.buffered());
    s->signal.notify();
    return 0;
  }

  static int stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code, void* user) {
    self(user).on_stream_close(stream_id, error_code);
    return 0;
  }

  // The DATA frame's length only: its bytes go out in send_data, straight
  // from the queued messages into the write batch.
  static ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t*, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source*, void* user) {
    StreamState* s = self(user).find(stream_id);
    if (s == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::size_t n = std::min(length, s->send_pending);
    if (n == s->send_pending && s->send_eof) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (n == 0) {
      s->send_deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    if (n > 0) *data_flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    return static_cast<ssize_t>(n);
  }

  static int send_data(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* framehd, std::size_t length,
                       nghttp2_data_source*, void* user) {
    H2Connection& c = self(user);
    StreamState* s = c.find(frame->hd.stream_id);
    // A stream gone since its frame was cut is reset rather than the session.
    if (s == nullptr || length > s->send_pending) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // A full batch goes out first; nghttp2 offers the same frame again.
    if (c.out_.size() >= kWriteBatch) return NGHTTP2_ERR_WOULDBLOCK;
    // No padding is ever asked for, so the frame is its header and the data.
    std::vector<std::uint8_t>& out = c.out_;
    out.insert(out.end(), framehd, framehd + 9);
    std::size_t left = length;
    while (left > 0) {
      StreamState::Outgoing& front = s->send_queue.front();
      std::size_t at = s->send_offset;
      if (at < front.header.size()) {
        const std::size_t take = std::min(left, front.header.size() - at);
        const std::uint8_t* from = front.header.data() + at;
        out.insert(out.end(), from, from + take);
        left -= take;
        at += take;
      }
      const std::size_t in_message = at - front.header.size();
      const std::size_t take = std::min(left, front.message.size() - in_message);
      const std::uint8_t* from = front.message.data() + in_message;
      out.insert(out.end(), from, from + take);
      left -= take;
      at += take;
      if (at == front.size()) {
        s->send_queue.pop_front();
        s->send_offset = 0;
      } else {
        s->send_offset = at;
      }
    }
    s->send_pending -= length;
    if (length > 0) s->signal.notify();  // room for the next message
    return 0;
  }
};

H2Connection::H2Connection(asio::any_io_executor strand, std::unique_ptr<net::ByteStream> stream,
                           H2Settings settings)
    : strand_(strand), stream_(std::move(stream)), settings_(settings), capacity_(strand), write_signal_(strand) {}

H2Connection::~H2Connection() {
  if (session_ != nullptr) nghttp2_session_del(session_);
}

net::NetResult<void> H2Connection::start() {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::stream_close);
  nghttp2_session_callbacks_set_send_data_callback(cbs, &Callbacks::send_data);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Stream credit goes back only as messages are taken, so a slow reader
  // holds at most a window's worth of unread bytes; connection credit is
  // returned by hand as bytes arrive (credit_connection).
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_mem mem{&memory_, &session_malloc, &session_free, &session_calloc, &session_realloc};
  const int rv = nghttp2_session_client_new3(&session_, cbs, this, opt, &mem);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) return std::unexpected(net::NetError{net::NetErrorKind::Io, nghttp2_strerror(rv)});

  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.stream_window},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, std::size(entries));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                        static_cast<std::int32_t>(settings_.connection_window));

  auto self = shared_from_this();
  asio::co_spawn(strand_, read_loop(self), asio::detached);
  asio::co_spawn(strand_, write_loop(self), asio::detached);
  return {};
}

std::uint32_t H2Connection::max_concurrent_streams() const {
  return nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

// The session keeps each open stream's state as its user data, and forgets
// it as the stream closes; after a failure no stream is ours any more.
StreamState* H2Connection::find(std::int32_t id) {
  if (dead_) return nullptr;
  return static_cast<StreamState*>(nghttp2_session_get_stream_user_data(session_, id));
}

RpcResult<std::shared_ptr<StreamState>> H2Connection::submit(std::span<const Header> headers,
                                                             std::size_t max_message) {
  // The usual request's headers fit on the stack; nghttp2 copies them.
  std::array<nghttp2_nv, kInlineHeaders> local;
  std::vector<nghttp2_nv> heap;
  nghttp2_nv* nva = local.data();
  if (headers.size() > local.size()) {
    heap.resize(headers.size());
    nva = heap.data();
  }
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const Header& h = headers[i];
    nva[i] = nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(),
                        h.value.size(), NGHTTP2_NV_FLAG_NONE};
  }
  nghttp2_data_provider provider{};
  provider.read_callback = &Callbacks::read_body;
  // From the connection's kept blocks: every holder of a stream's state
  // holds the connection too, and lets go of the stream first.
  auto state = std::allocate_shared<StreamState>(KeptAllocator<StreamState>(&memory_), strand_, max_message);
  const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva, headers.size(), &provider, state.get());
  if (id < 0) {
    return std::unexpected(RpcStatus(StatusCode::Unavailable,
                                     fmt::format("transport error: cannot open a stream: {}", nghttp2_strerror(id))));
  }
  state->id = id;
  streams_.insert(state);
  write_signal_.notify();
  return state;
}

void H2Connection::send(StreamState& s, FrameHeader header, Bytes message) {
  if (s.closed || dead_) return;
  s.send_pending += header.size() + message.size();
  s.send_queue.push_back(StreamState::Outgoing{header, std::move(message)});
  if (s.send_deferred) {
    s.send_deferred = false;
    nghttp2_session_resume_data(session_, s.id);
  }
  write_signal_.notify();
}

void H2Connection::finish(StreamState& s) {
  if (s.closed || dead_) return;
  s.send_eof = true;
  if (s.send_deferred) {
    s.send_deferred = false;
    nghttp2_session_resume_data(session_, s.id);
  }
  write_signal_.notify();
}

void H2Connection::consume(StreamState& s, std::size_t n) {
  if (n > 0) credit_stream(s, credit_batch(settings_.stream_window));
}

void H2Connection::settle_credit(StreamState& s) {
  if (dead_ || s.closed || s.remote_closed || s.released) return;
  const std::int32_t received = nghttp2_session_get_stream_effective_recv_data_length(session_, s.id);
  if (received <= 0) return;
  // The peer may still send the window less what it sent since the last
  // credit.
  const std::size_t open = settings_.stream_window - std::min<std::size_t>(received, settings_.stream_window);
  if (open >= s.reader.awaited()) return;
  credit_stream(s, 1);
}

// An explicit WINDOW_UPDATE of no more than the bytes received since the last
// one only returns credit; it never widens the window. The amount comes from
// the session's own count, so padding is credited too.
void H2Connection::credit_stream(StreamState& s, std::size_t at_least) {
  // Nothing more comes on a stream that ended or is being reset.
  if (dead_ || s.closed || s.remote_closed || s.released) return;
  const std::int32_t received = nghttp2_session_get_stream_effective_recv_data_length(session_, s.id);
  // Bytes still queued in the reader keep holding the window until taken.
  const std::size_t unread = s.reader.unconsumed();
  if (received <= 0 || static_cast<std::size_t>(received) <= unread) return;
  const std::size_t owed = static_cast<std::size_t>(received) - unread;
  if (owed < at_least) return;
  nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, s.id, static_cast<std::int32_t>(owed));
  write_signal_.notify();
}

// Every stream is held to its own window, so the connection's credit can go
// back on arrival (bytes of streams already gone included): a stream nobody
// reads must not close the connection to the other calls on it.
void H2Connection::credit_connection() {
  const std::int32_t received = nghttp2_session_get_effective_recv_data_length(session_);
  if (received <= 0 || static_cast<std::size_t>(received) < credit_batch(settings_.connection_window)) return;
  nghttp2_submit_window_update(session_, NGHTTP2_FLAG_NONE, 0, received);
}

void H2Connection::release(StreamState& s) {
  if (s.released) return;
  s.released = true;
  s.signal.notify();  // a task still waiting on the stream ends its wait
  if (dead_) return;
  if (!s.closed) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_CANCEL);
  }
  write_signal_.notify();
}

void H2Connection::on_stream_close(std::int32_t id, std::uint32_t error_code) {
  // After a failure the session's user data may name states already freed.
  if (dead_) return;
  auto* open = static_cast<StreamState*>(nghttp2_session_get_stream_user_data(session_, id));
  if (open == nullptr) return;
  // Nothing finds the stream from here on, though the session still holds
  // it until this callback returns.
  nghttp2_session_set_stream_user_data(session_, id, nullptr);
  const std::shared_ptr<StreamState> s = streams_.take(*open);
  if (!s) return;
  s->closed = true;
  s->close_error = error_code;
  s->signal.notify();
  capacity_.notify();
}

void H2Connection::close() {
  if (dead_) return;
  fail(net::NetError{net::NetErrorKind::Closed, "connection closed"});
}

void H2Connection::fail(net::NetError error) {
  if (dead_) return;
  dead_ = true;
  for (const auto& s : streams_.take_all()) {
    s->connection_error = error;
    s->closed = true;
    s->signal.notify();
  }
  stream_->close();
  capacity_.notify();
  write_signal_.notify();
}

asio::awaitable<void> H2Connection::read_loop(std::shared_ptr<H2Connection> self) {
  std::vector<std::uint8_t> buf(kReadBuffer);
  while (!dead_) {
    auto n = co_await stream_->read_some(buf);
    if (dead_) break;
    if (!n) {
      fail(std::move(n.error()));
      break;
    }
    if (*n == 0) {
      fail(net::NetError{net::NetErrorKind::Closed, "connection closed by the server"});
      break;
    }
    const auto rv = nghttp2_session_mem_recv(session_, buf.data(), *n);
    if (rv < 0) {
      fail(net::NetError{net::NetErrorKind::Io,
                         fmt::format("h2 protocol error: {}", nghttp2_strerror(static_cast<int>(rv)))});
      break;
    }
    credit_connection();
    // The writer wakes only for something to send (credit, an ACK): a large
    // response is read without a writer's turn for every read.
    if (nghttp2_session_want_write(session_) != 0) write_signal_.notify();
    if (goaway_ && streams_.empty()) {
      fail(net::NetError{net::NetErrorKind::Closed, "connection closed by the server (GOAWAY)"});
      break;
    }
    if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
      fail(net::NetError{net::NetErrorKind::Closed, "connection closed by the server (GOAWAY)"});
      break;
    }
  }
  (void)self;
}

asio::awaitable<void> H2Connection::write_loop(std::shared_ptr<H2Connection> self) {
  std::vector<std::uint8_t>& out = out_;
  out.reserve(kWriteBatch + 16 * 1024 + 64);
  while (!dead_) {
    out.clear();
    // DATA frames land in `out` from send_data, in their place between the
    // bytes nghttp2 hands back here.
    while (out.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        fail(net::NetError{net::NetErrorKind::Io,
                           fmt::format("h2 protocol error: {}", nghttp2_strerror(static_cast<int>(n)))});
        break;
      }
      if (n == 0) break;
      out.insert(out.end(), data, data + n);
    }
    if (dead_) break;
    if (out.empty()) {
      co_await write_signal_.wait();
      continue;
    }
    auto written = co_await stream_->write(out);
    if (!written) {
      fail(std::move(written.error()));
      break;
    }
  }
  (void)self;
}

}  // namespace vesk_client::grpc::detail
