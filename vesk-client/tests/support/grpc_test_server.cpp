#include "support/grpc_test_server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/byte_buffer.h>

#include "pb_test_proto.hpp"

namespace vesk_client::test_support {

namespace {

constexpr int kMessageLimit = 64 << 20;
// Each stream may run this far ahead of the handler's reads. grpc's default
// (64 KiB, grown by probing) held the parallel upload streams of a large push
// to a fraction of what loopback carries.
constexpr int kStreamWindow = 8 << 20;

GrpcBytes flatten(const ::grpc::ByteBuffer& buffer) {
  std::vector<::grpc::Slice> slices;
  GrpcBytes out;
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const auto& s : slices) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// Whether the path names a method of the protocol's schema.
bool known_method(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return false;
  const auto slash = path.find('/', 1);
  if (slash == std::string::npos) return false;
  const auto* service = pb_test::generated_pool().FindServiceByName(path.substr(1, slash - 1));
  return service && service->FindMethodByName(path.substr(slash + 1)) != nullptr;
}

}  // namespace

const std::string* RecordedCall::header(std::string_view key) const {
  for (const auto& [k, v] : metadata) {
    if (k == key) return &v;
  }
  return nullptr;
}

class CallReactor;

struct GrpcTestServer::Impl : ::grpc::CallbackGenericService {
  ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override;

  // Decides the answer of a call whose request stream has ended. A call
  // read by a stream handler brings it along (its messages are in the
  // record, already handed to the handler).
  void dispatch(CallReactor* call, RecordedCall record, std::unique_ptr<GrpcStreamHandler> streamed);
  // The stream handler for a call of the method that begins now, or null;
  // `queue_limit` is set to the bound of its queued bytes.
  std::unique_ptr<GrpcStreamHandler> stream_handler_for(const RecordedCall& head, std::size_t& queue_limit);
  void forget(CallReactor* call);
  // The client went away: a call waiting for its answer ends now.
  void cancel(CallReactor* call);
  void timer_loop();

  std::unique_ptr<::grpc::Server> server;
  int port = 0;

  // The TLS port: its own server, whose service hands every call to this one.
  struct TlsFrontend : ::grpc::CallbackGenericService {
    explicit TlsFrontend(Impl* impl) : impl(impl) {}
    ::grpc::ServerGenericBidiReactor* CreateReactor(::grpc::GenericCallbackServerContext* ctx) override {
      return impl->CreateReactor(ctx);
    }
    Impl* impl;
  };
  std::unique_ptr<TlsFrontend> tls_service;
  std::unique_ptr<::grpc::Server> tls_server;
  int tls_port = 0;
  void stop_tls();

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, GrpcReply> scripts;
  std::map<std::string, GrpcHandler> handlers;
  std::map<std::string, GrpcStreamHandlerFactory> stream_handlers;
  std::size_t stream_queue_limit = kStreamQueueBytes;
  std::map<std::string, std::size_t> counts;
  std::vector<RecordedCall> records;
  struct Held {
    CallReactor* call;
    std::string method;
    GrpcReply reply;
    std::optional<std::chrono::steady_clock::time_point> due;  // a delay; none: until released
  };
  std::vector<Held> held;
  bool stopping = false;
  std::thread timer;
};

// The method, metadata and kind of a call, without its messages.
RecordedCall head_of(const RecordedCall& call) {
  RecordedCall head;
  head.method = call.method;
  head.metadata = call.metadata;
  head.known_method = call.known_method;
  head.peer = call.peer;
  return head;
}

// One call: reads the whole request stream, then answers as dispatched. A
// call of a method with a stream handler hands each message to it on a
// thread of its own while reading goes on.
class CallReactor : public ::grpc::ServerGenericBidiReactor {
 public:
  CallReactor(GrpcTestServer::Impl* server, ::grpc::GenericCallbackServerContext* ctx) : server_(server), ctx_(ctx) {
    record_.method = ctx->method();
    for (const auto& [k, v] : ctx->client_metadata()) {
      record_.metadata.emplace_back(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    record_.known_method = known_method(record_.method);
    record_.peer = ctx->peer();
    streamed_ = server_->stream_handler_for(record_, queue_limit_);
    if (streamed_) worker_ = std::thread([this] { work(); });
    StartRead(&buffer_);
  }

  // Called once, outside the server's lock.
  void answer(GrpcReply reply) {
    {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
      reply_ = std::move(reply);
      if (cancelled) {
        finish_locked(::grpc::Status::CANCELLED);
        return;
      }
      for (const auto& [k, v] : reply_.initial_metadata) ctx_->AddInitialMetadata(k, v);
      for (const auto& [k, v] : reply_.trailing_metadata) ctx_->AddTrailingMetadata(k, v);
      if (!reply_.initial_metadata.empty()) {
        StartSendInitialMetadata();
        return;
      }
      next_locked();
    }
  }

  void OnReadDone(bool ok) override {
    if (streamed_) {
      stream_read_done(ok);
      return;
    }
    if (ok) {
      record_.messages.push_back(flatten(buffer_));
      buffer_.Clear();
      StartRead(&buffer_);
      return;
    }
    // The request stream ended (or the call went away).
    server_->dispatch(this, std::move(record_), nullptr);
  }

  void OnSendInitialMetadataDone(bool ok) override {
    std::lock_guard lock(mutex_);
    if (!ok) {
      finish_locked(::grpc::Status::CANCELLED);
      return;
    }
    next_locked();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mutex_);
    if (!ok) {
      finish_locked(::grpc::Status::CANCELLED);
      return;
    }
    next_locked();
  }

  void OnCancel() override { server_->cancel(this); }

  void OnDone() override {
    server_->forget(this);
    delete this;
  }

 private:
  // Queues the message for the handler's thread; reads on unless the queue
  // is full (the thread then starts the next read once it has room).
  void stream_read_done(bool ok) {
    if (ok) {
      GrpcBytes message = flatten(buffer_);
      // Cleared before a pause is marked: from then on the handler's
      // thread may start the next read into it.
      buffer_.Clear();
      bool read_on = false;
      {
        std::lock_guard lock(queue_mutex_);
        queued_bytes_ += message.size();
        queue_.push_back(std::move(message));
        read_on = queued_bytes_ < queue_limit_;
        reading_paused_ = !read_on;
      }
      queue_changed_.notify_one();
      if (read_on) StartRead(&buffer_);
      return;
    }
    {
      std::lock_guard lock(queue_mutex_);
      stream_ended_ = true;
    }
    queue_changed_.notify_one();
    // Every message has gone through the handler before the answer.
    worker_.join();
    server_->dispatch(this, std::move(record_), std::move(streamed_));
  }

  // The handler's thread: each queued message in order, then kept for the
  // recording.
  void work() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      queue_changed_.wait(lock, [&] { return !queue_.empty() || stream_ended_; });
      if (queue_.empty()) return;
      GrpcBytes message = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      streamed_->message(message);
      const std::size_t size = message.size();
      record_.messages.push_back(std::move(message));
      lock.lock();
      queued_bytes_ -= size;
      if (reading_paused_ && queued_bytes_ < queue_limit_) {
        reading_paused_ = false;
        lock.unlock();
        StartRead(&buffer_);
        lock.lock();
      }
    }
  }

  void next_locked() {
    if (!reply_.messages.empty() && next_message_ < reply_.messages.size() * reply_.repeat) {
      const auto& bytes = reply_.messages[next_message_++ % reply_.messages.size()];
      ::grpc::Slice slice(bytes.data(), bytes.size());
      out_ = ::grpc::ByteBuffer(&slice, 1);
      StartWrite(&out_);
      return;
    }
    finish_locked(::grpc::Status(static_cast<::grpc::StatusCode>(reply_.status_code), reply_.status_message));
  }

  void finish_locked(const ::grpc::Status& status) {
    if (finished_) return;
    finished_ = true;
    Finish(status);
  }

  GrpcTestServer::Impl* server_;
  ::grpc::GenericCallbackServerContext* ctx_;
  RecordedCall record_;
  ::grpc::ByteBuffer buffer_;
  ::grpc::ByteBuffer out_;

  // The stream handler's side; record_.messages belongs to its thread until
  // the stream has ended.
  std::unique_ptr<GrpcStreamHandler> streamed_;
  std::thread worker_;
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<GrpcBytes> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t queue_limit_ = 0;
  bool reading_paused_ = false;
  bool stream_ended_ = false;

  std::mutex mutex_;
  GrpcReply reply_;
  std::size_t next_message_ = 0;
  bool answered_ = false;
  bool finished_ = false;

 public:
  std::atomic<bool> cancelled{false};  // set under the server's lock
};

::grpc::ServerGenericBidiReactor* GrpcTestServer::Impl::CreateReactor(::grpc::GenericCallbackServerContext* ctx) {
  return new CallReactor(this, ctx);
}

std::unique_ptr<GrpcStreamHandler> GrpcTestServer::Impl::stream_handler_for(const RecordedCall& head,
                                                                          std::size_t& queue_limit) {
  GrpcStreamHandlerFactory factory;
  {
    std::lock_guard lock(mutex);
    if (stopping || !head.known_method) return nullptr;
    auto f = stream_handlers.find(head.method);
    if (f == stream_handlers.end()) return nullptr;
    factory = f->second;
    queue_limit = stream_queue_limit;
  }
  return factory(head);
}

void GrpcTestServer::Impl::dispatch(CallReactor* call, RecordedCall record,
                                    std::unique_ptr<GrpcStreamHandler> streamed) {
  std::optional<GrpcReply> reply;
  GrpcHandler handler;
  GrpcStreamHandlerFactory factory;
  const RecordedCall head = head_of(record);
  // The recorder's copy is made before the lock: an upload stream can be
  // hundreds of MiB, and other calls must not wait for it. A streamed call's
  // messages were handed over already: the recorder takes them.
  std::optional<RecordedCall> kept;
  if (!streamed) kept = record;
  {
    std::lock_guard lock(mutex);
    ++counts[head.method];
    records.push_back(kept ? std::move(*kept) : std::move(record));
    changed.notify_all();
    if (stopping) {
      reply = GrpcReply::status(14, "the test server is stopping");
    } else if (!head.known_method) {
      reply = GrpcReply::status(12, "unknown method " + head.method);
    } else if (auto s = scripts.find(head.method); s != scripts.end()) {
      reply = s->second;
    } else if (auto h = handlers.find(head.method); h != handlers.end()) {
      handler = h->second;
      // Set while the call was streamed: the handler needs the messages,
      // and only the recording has them now (a rare path: copied here).
      if (streamed) record = records.back();
    } else if (auto f = stream_handlers.find(head.method); f != stream_handlers.end()) {
      if (!streamed) factory = f->second;
    } else {
      reply = GrpcReply::status(12, "no answer set for " + head.method);
    }
  }
  if (handler) {
    reply = handler(record);
  } else if (factory) {
    // The stream handler was set after the call began: a new one takes the
    // whole stream now.
    streamed = factory(head);
    for (const auto& message : record.messages) streamed->message(message);
    reply = streamed->finish(head);
  } else if (!reply) {
    reply = streamed->finish(head);
  }
  streamed.reset();
  if (reply->hold || reply->delay.count() > 0) {
    std::lock_guard lock(mutex);
    if (call->cancelled) {
      reply = GrpcReply::status(1, "cancelled");
    } else if (!stopping) {
      std::optional<std::chrono::steady_clock::time_point> due;
      if (!reply->hold) due = std::chrono::steady_clock::now() + reply->delay;
      held.push_back(Held{call, head.method, std::move(*reply), due});
      changed.notify_all();
      return;
    }
    if (!call->cancelled) reply = GrpcReply::status(14, "the test server is stopping");
  }
  call->answer(std::move(*reply));
}

void GrpcTestServer::Impl::forget(CallReactor* call) {
  std::lock_guard lock(mutex);
  std::erase_if(held, [&](const Held& h) { return h.call == call; });
}

void GrpcTestServer::Impl::cancel(CallReactor* call) {
  bool waiting = false;
  {
    std::lock_guard lock(mutex);
    call->cancelled = true;
    waiting = std::erase_if(held, [&](const Held& h) { return h.call == call; }) > 0;
  }
  if (waiting) call->answer(GrpcReply::status(1, "cancelled"));
}

void GrpcTestServer::Impl::timer_loop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Held> due;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = held.begin(); it != held.end();) {
      if (it->due && *it->due <= now) {
        due.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        if (it->due && (!next || *it->due < *next)) next = it->due;
        ++it;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (auto& h : due) h.call->answer(std::move(h.reply));
      lock.lock();
      continue;
    }
    if (next) changed.wait_until(lock, *next);
    else changed.wait(lock);
  }
}

GrpcTestServer::GrpcTestServer(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  ::grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), ::grpc::InsecureServerCredentials(), &impl_->port);
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamWindow);
  builder.RegisterCallbackGenericService(impl_.get());
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || impl_->port == 0) std::abort();  // a test cannot go on without its server
  impl_->timer = std::thread([impl = impl_.get()] { impl->timer_loop(); });
}

GrpcTestServer::~GrpcTestServer() {
  std::vector<Impl::Held> pending;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    pending.swap(impl_->held);
    impl_->changed.notify_all();
  }
  impl_->timer.join();
  for (auto& h : pending) h.call->answer(GrpcReply::status(14, "the test server is stopping"));
  impl_->stop_tls();
  impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
  impl_->server->Wait();
}

std::uint16_t GrpcTestServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

void GrpcTestServer::Impl::stop_tls() {
  if (!tls_server) return;
  tls_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  tls_server->Wait();
  tls_server.reset();
  tls_service.reset();
}

void GrpcTestServer::serve_tls(const TlsServerIdentity& identity, std::uint16_t port, bool second_loopback) {
  impl_->stop_tls();
  if (port != 0) impl_->tls_port = port;
  // The second address must share the port, so a port the system picks is
  // learned from a first start on 127.0.0.1 alone.
  if (second_loopback && impl_->tls_port == 0) serve_tls(identity, 0, false);
  impl_->stop_tls();
  ::grpc::SslServerCredentialsOptions options;
  options.pem_key_cert_pairs.push_back({identity.private_key_pem, identity.cert_chain_pem});
  const std::string port_text = std::to_string(impl_->tls_port);
  impl_->tls_service = std::make_unique<Impl::TlsFrontend>(impl_.get());
  int bound = 0;
  int bound_second = 0;
  ::grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + port_text, ::grpc::SslServerCredentials(options), &bound);
  if (second_loopback) {
    builder.AddListeningPort(std::string(kSecondLoopbackHost) + ":" + port_text,
                             ::grpc::SslServerCredentials(options), &bound_second);
  }
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamWindow);
  builder.RegisterCallbackGenericService(impl_->tls_service.get());
  impl_->tls_server = builder.BuildAndStart();
  // A test cannot go on without its server.
  if (!impl_->tls_server || bound == 0 || (second_loopback && bound_second != bound)) std::abort();
  impl_->tls_port = bound;
}

std::uint16_t GrpcTestServer::tls_port() const { return static_cast<std::uint16_t>(impl_->tls_port); }

void GrpcTestServer::script(const std::string& method, GrpcReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers.erase(method);
  impl_->stream_handlers.erase(method);
  impl_->scripts[method] = std::move(reply);
}

void GrpcTestServer::handle(const std::string& method, GrpcHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.erase(method);
  impl_->stream_handlers.erase(method);
  impl_->handlers[method] = std::move(handler);
}

void GrpcTestServer::handle_stream(const std::string& method, GrpcStreamHandlerFactory factory) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.erase(method);
  impl_->handlers.erase(method);
  impl_->stream_handlers[method] = std::move(factory);
}

void GrpcTestServer::set_stream_queue_limit(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->stream_queue_limit = bytes;
}

void GrpcTestServer::clear(const std::string& method) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.erase(method);
  impl_->handlers.erase(method);
  impl_->stream_handlers.erase(method);
}

void GrpcTestServer::release(const std::string& method) {
  std::vector<Impl::Held> ready;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->held.begin(); it != impl_->held.end();) {
      if (it->method == method) {
        ready.push_back(std::move(*it));
        it = impl_->held.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& h : ready) h.call->answer(std::move(h.reply));
}

void GrpcTestServer::release_all() {
  std::vector<Impl::Held> ready;
  {
    std::lock_guard lock(impl_->mutex);
    ready.swap(impl_->held);
  }
  for (auto& h : ready) h.call->answer(std::move(h.reply));
}

std::size_t GrpcTestServer::held(const std::string& method) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->held.begin(), impl_->held.end(), [&](const Impl::Held& h) { return h.method == method; }));
}

bool GrpcTestServer::wait_for_held(const std::string& method, std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(60), [&] {
    return static_cast<std::size_t>(std::count_if(impl_->held.begin(), impl_->held.end(),
                                                  [&](const Impl::Held& h) { return h.method == method; })) >= count;
  });
}

std::size_t GrpcTestServer::calls(const std::string& method) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(method);
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<RecordedCall> GrpcTestServer::recorded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

void GrpcTestServer::clear_recorded() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

bool GrpcTestServer::wait_until(const std::function<bool(const std::vector<RecordedCall>&)>& predicate) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return predicate(impl_->records); });
}

}  // namespace vesk_client::test_support
