#include "vesk-client/grpc/call.hpp"

#include <array>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "channel_core.hpp"
#include "h2_connection.hpp"

namespace vesk_client::grpc {

namespace detail {

// One call's hold on its stream; used on the channel's strand only.
struct CallState {
  std::shared_ptr<ChannelCore> core;
  std::shared_ptr<H2Connection> connection;
  // Declared after the connection, so that it goes first: its state lives
  // in the connection's memory.
  std::shared_ptr<StreamState> stream;
  bool done = false;  // the end or a status was handed out
  Metadata trailers;  // set when the end (status OK) is handed out

  void release() {
    if (connection && stream) connection->release(*stream);
  }
};

}  // namespace detail

namespace {

using detail::CallState;
using detail::ChannelCore;
using detail::H2Connection;

constexpr std::string_view kNotReady = "Service was not ready: ";
constexpr std::string_view kMissingMessage = "Missing response message.";
// Request bytes queued for sending before the next message is pulled.
constexpr std::size_t kSendHighWater = 1u << 20;

// Read as `cancelled(co_await asio::this_coro::cancellation_state)`: a plain
// check on the state the awaiting yields, with no coroutine frame of its own.
bool cancelled(const asio::cancellation_state& cs) { return cs.cancelled() != asio::cancellation_type::none; }

RpcStatus cancelled_status() { return RpcStatus(StatusCode::Cancelled, "the call was cancelled"); }

// Releases the stream when the call's task ends or is destroyed, however.
struct ReleaseOnExit {
  CallState* call;
  ~ReleaseOnExit() {
    if (call != nullptr) call->release();
  }
};

// The request's :path: the method's literal when it has one, else built.
struct CallPath {
  std::string_view literal;
  std::string built;
  std::string_view view() const { return literal.empty() ? std::string_view(built) : literal; }
};

CallPath call_path(const MethodIdentity& method) {
  if (!method.literal_path.empty()) return CallPath{method.literal_path, {}};
  return CallPath{{}, method.path()};
}

// Not a coroutine, so the header views live on the stack rather than in a
// frame: views of the path, the options and the metadata, which outlive the
// submit (the session copies them).
RpcResult<std::shared_ptr<detail::StreamState>> submit_call(H2Connection& connection, std::string_view path,
                                                            const ChannelOptions& options, const Metadata& metadata,
                                                            std::size_t max_decoding) {
  std::array<H2Connection::Header, H2Connection::kInlineHeaders> local;
  std::vector<H2Connection::Header> heap;
  const H2Connection::Header fixed[] = {
      {":method", "POST"},
      {":scheme", options.scheme},
      {":path", path},
      {":authority", options.authority},
      {"te", "trailers"},
      {"content-type", "application/grpc"},
      {"user-agent", options.user_agent},
  };
  const std::size_t count = std::size(fixed) + metadata.size();
  H2Connection::Header* headers = local.data();
  if (count > local.size()) {
    heap.resize(count);
    headers = heap.data();
  }
  std::size_t i = 0;
  for (const auto& h : fixed) headers[i++] = h;
  for (const auto [k, v] : metadata) headers[i++] = {k, v};
  return connection.submit({headers, count}, max_decoding);
}

// Opens the call's stream into `call`, which a unary or client-streaming
// call keeps in its own frame (a stream handed to the caller keeps it
// shared).
runtime::Task<RpcResult<void>> open_call(Channel channel, std::string_view path, std::size_t max_decoding,
                                         CallState& call) {
  const auto& core = channel.core();
  auto connection = co_await core->ready();
  if (!connection) {
    co_return std::unexpected(RpcStatus(StatusCode::Unknown, fmt::format("{}{}", kNotReady, net::error_chain_text(connection.error()))));
  }
  Metadata metadata;
  if (const auto& interceptor = channel.interceptor()) {
    if (auto ok = interceptor(metadata); !ok) co_return std::unexpected(std::move(ok.error()));
  }
  auto stream = submit_call(**connection, path, core->options, metadata, max_decoding);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  call.core = core;
  call.connection = std::move(*connection);
  call.stream = std::move(*stream);
  co_return RpcResult<void>{};
}

// A failure of the stream that is not a grpc-status: reset or lost connection.
std::optional<RpcStatus> stream_failure(const detail::StreamState& s) {
  if (s.connection_error) return status_from_transport(*s.connection_error, s.headers);
  if (s.closed && !s.remote_closed) return status_from_reset(s.close_error, s.headers);
  return std::nullopt;
}

// Waits for the response head. Ok with `true` when the head was a
// trailers-only response with status OK (no messages follow).
runtime::Task<RpcResult<bool>> await_head(CallState& call) {
  auto& s = *call.stream;
  for (;;) {
    if (s.head_received) {
      if (const auto encoding = s.headers.get("grpc-encoding"); encoding && *encoding != "identity") {
        call.done = true;
        co_return std::unexpected(RpcStatus(
            StatusCode::Unimplemented,
            fmt::format("the response is compressed with \"{}\", and no compression is accepted", *encoding),
            s.headers));
      }
      if (auto status = status_from_fields(s.headers)) {
        // Trailers-only: the head carries the final status and no body.
        call.done = true;
        if (status->code() == StatusCode::Ok) co_return true;
        co_return std::unexpected(std::move(*status));
      }
      if (s.head_ended_stream) {
        call.done = true;
        co_return std::unexpected(status_from_http(s.http_status, s.headers));
      }
      co_return false;
    }
    if (auto failure = stream_failure(s)) {
      call.done = true;
      co_return std::unexpected(std::move(*failure));
    }
    co_await s.signal.wait();
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
      call.done = true;
      co_return std::unexpected(cancelled_status());
    }
  }
}

struct Item {
  enum class Kind { Message, End, Status } kind = Kind::End;
  Bytes message;
  std::optional<RpcStatus> status;
};

Item status_item(RpcStatus status) { return Item{Item::Kind::Status, {}, std::move(status)}; }

// The next item of the response's message stream (after the head).
runtime::Task<Item> next_item(CallState& call) {
  auto& s = *call.stream;
  for (;;) {
    if (call.done) co_return Item{};
    auto step = s.reader.next(call.connection->settings().stream_window);
    call.connection->consume(s, step.consumed);
    switch (step.kind) {
      case MessageReader::Step::Kind::Message:
        co_return Item{Item::Kind::Message, std::move(step.message), std::nullopt};
      case MessageReader::Step::Kind::Error: {
        call.done = true;
        call.release();  // nothing after a broken frame is read
        RpcStatus status = std::move(*step.error);
        status.metadata().append(s.headers);
        co_return status_item(std::move(status));
      }
      case MessageReader::Step::Kind::NeedMore:
        break;
    }
    if (s.remote_closed) {
      call.done = true;
      if (s.reader.mid_frame()) {
        co_return status_item(RpcStatus(
            StatusCode::Internal,
            fmt::format("protocol error: the response body ended inside a message frame ({} bytes left over)",
                        s.reader.buffered()),
            s.headers));
      }
      // The usual end, status OK in the trailers, has nothing to decode.
      if (const auto code = s.trailers_received ? s.trailers.get("grpc-status") : std::nullopt;
          code && parse_status_code(*code) == StatusCode::Ok) {
        call.trailers = std::move(s.trailers);
        co_return Item{};
      }
      std::optional<RpcStatus> status;
      if (s.trailers_received) status = status_from_fields(s.trailers);
      if (!status) status = status_from_http(s.http_status, s.trailers);
      if (status->code() == StatusCode::Ok) {
        call.trailers = s.trailers;
        co_return Item{};
      }
      Metadata metadata = s.headers;
      metadata.append(status->metadata());
      status->metadata() = std::move(metadata);
      co_return status_item(std::move(*status));
    }
    if (auto failure = stream_failure(s)) {
      call.done = true;
      co_return status_item(std::move(*failure));
    }
    if (s.released) {
      // The stream was dropped while this read waited on it.
      call.done = true;
      co_return status_item(cancelled_status());
    }
    call.connection->settle_credit(s);
    co_await s.signal.wait();
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
      call.done = true;
      call.release();
      co_return status_item(cancelled_status());
    }
  }
}

// After the head of a unary or client-streaming call: the one message, the
// rest drained, and the final status honoured.
runtime::Task<RpcResult<UnaryResponse>> read_single(CallState& call) {
  auto head = co_await await_head(call);
  if (!head) co_return std::unexpected(std::move(head.error()));
  if (*head) {
    co_return std::unexpected(RpcStatus(StatusCode::Internal, std::string(kMissingMessage), call.stream->headers));
  }
  Item first = co_await next_item(call);
  if (first.kind == Item::Kind::Status) co_return std::unexpected(std::move(*first.status));
  if (first.kind == Item::Kind::End) {
    co_return std::unexpected(RpcStatus(StatusCode::Internal, std::string(kMissingMessage), call.stream->headers));
  }
  for (;;) {
    Item more = co_await next_item(call);
    if (more.kind == Item::Kind::Status) co_return std::unexpected(std::move(*more.status));
    if (more.kind == Item::Kind::End) break;
  }
  // The call ends here: its stream gives up the head it kept.
  Metadata metadata = std::move(call.stream->headers);
  metadata.append(std::move(call.trailers));
  co_return UnaryResponse{std::move(first.message), std::move(metadata)};
}

runtime::Task<RpcResult<UnaryResponse>> unary_on_strand(Channel channel, CallPath path, Bytes request,
                                                        std::size_t max_decoding, std::size_t max_encoding) {
  // A refused message never opens a stream.
  auto header = encode_header(request.size(), max_encoding);
  if (!header) co_return std::unexpected(std::move(header.error()));
  CallState call;
  auto opened = co_await open_call(channel, path.view(), max_decoding, call);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ReleaseOnExit guard{&call};
  call.connection->send(*call.stream, *header, std::move(request));
  call.connection->finish(*call.stream);
  co_return co_await read_single(call);
}

runtime::Task<RpcResult<UnaryResponse>> client_streaming_on_strand(Channel channel, CallPath path,
                                                                   RequestSource requests, std::size_t max_decoding,
                                                                   std::size_t max_encoding) {
  CallState call;
  auto opened = co_await open_call(channel, path.view(), max_decoding, call);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ReleaseOnExit guard{&call};
  auto& s = *call.stream;
  for (;;) {
    // The server may answer before the body ends; stop feeding then.
    if (s.remote_closed || s.closed) break;
    if (s.send_pending > kSendHighWater) {
      co_await s.signal.wait();
      if (cancelled(co_await asio::this_coro::cancellation_state)) co_return std::unexpected(cancelled_status());
      continue;
    }
    std::optional<Bytes> next = co_await requests();
    if (!next) {
      call.connection->finish(s);
      break;
    }
    auto header = encode_header(next->size(), max_encoding);
    if (!header) co_return std::unexpected(std::move(header.error()));  // the guard resets the stream
    call.connection->send(s, *header, std::move(*next));
  }
  co_return co_await read_single(call);
}

runtime::Task<RpcResult<ResponseStream>> server_streaming_on_strand(Channel channel, CallPath path,
                                                                    Bytes request, std::size_t max_decoding,
                                                                    std::size_t max_encoding) {
  auto header = encode_header(request.size(), max_encoding);
  if (!header) co_return std::unexpected(std::move(header.error()));
  auto call = std::make_shared<CallState>();
  auto opened = co_await open_call(channel, path.view(), max_decoding, *call);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ReleaseOnExit guard{call.get()};
  call->connection->send(*call->stream, *header, std::move(request));
  call->connection->finish(*call->stream);
  auto head = co_await await_head(*call);
  if (!head) co_return std::unexpected(std::move(head.error()));
  // A trailers-only OK: the head was the trailers as well.
  if (*head) call->trailers = call->stream->headers;
  // From here the stream belongs to the ResponseStream.
  guard.call = nullptr;
  co_return ResponseStream(std::move(call));
}

runtime::Task<RpcResult<std::optional<Bytes>>> stream_message_on_strand(std::shared_ptr<CallState> call) {
  Item item = co_await next_item(*call);
  switch (item.kind) {
    case Item::Kind::Message:
      co_return std::optional<Bytes>(std::move(item.message));
    case Item::Kind::Status:
      call->release();
      co_return std::unexpected(std::move(*item.status));
    case Item::Kind::End:
      break;
  }
  call->release();
  co_return std::optional<Bytes>();
}

runtime::Task<RpcResult<std::optional<Bytes>>> read_message(std::shared_ptr<CallState> call) {
  if (!call) co_return std::optional<Bytes>();
  auto strand = call->core->strand;
  co_return co_await asio::co_spawn(strand, stream_message_on_strand(std::move(call)), asio::use_awaitable);
}

runtime::Task<RpcResult<UnaryResponse>> run_unary(Channel channel, CallPath path, Bytes request,
                                                  std::size_t max_decoding, std::size_t max_encoding) {
  auto strand = channel.core()->strand;
  co_return co_await asio::co_spawn(
      strand, unary_on_strand(std::move(channel), std::move(path), std::move(request), max_decoding, max_encoding),
      asio::use_awaitable);
}

runtime::Task<RpcResult<ResponseStream>> run_server_streaming(Channel channel, CallPath path, Bytes request,
                                                              std::size_t max_decoding, std::size_t max_encoding) {
  auto strand = channel.core()->strand;
  co_return co_await asio::co_spawn(strand,
                                    server_streaming_on_strand(std::move(channel), std::move(path),
                                                               std::move(request), max_decoding, max_encoding),
                                    asio::use_awaitable);
}

runtime::Task<RpcResult<UnaryResponse>> run_client_streaming(Channel channel, CallPath path,
                                                             RequestSource requests, std::size_t max_decoding,
                                                             std::size_t max_encoding) {
  auto strand = channel.core()->strand;
  co_return co_await asio::co_spawn(strand,
                                    client_streaming_on_strand(std::move(channel), std::move(path),
                                                               std::move(requests), max_decoding, max_encoding),
                                    asio::use_awaitable);
}

}  // namespace

std::string MethodIdentity::path() const { return fmt::format("/{}/{}", service, method); }

ResponseStream::ResponseStream(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

ResponseStream::~ResponseStream() { abandon(); }

void ResponseStream::abandon() {
  if (!state_) return;
  // The stream belongs to the strand; release it there.
  auto strand = state_->core->strand;
  asio::post(strand, [call = std::move(state_)] { call->release(); });
}

const Metadata& ResponseStream::headers() const {
  static const Metadata kNone;
  return state_ ? state_->stream->headers : kNone;
}

const Metadata& ResponseStream::trailers() const {
  static const Metadata kNone;
  return state_ ? state_->trailers : kNone;
}

std::size_t ResponseStream::max_buffered_bytes() const { return state_ ? state_->stream->max_buffered : 0; }

// The public calls are plain functions that copy what they need into a
// coroutine's parameters: a member coroutine would read `this` after the
// caller may have moved or dropped the object.
runtime::Task<RpcResult<std::optional<Bytes>>> ResponseStream::message() { return read_message(state_); }

runtime::Task<RpcResult<UnaryResponse>> Client::unary(MethodIdentity method, Bytes request) {
  return run_unary(channel_, call_path(method), std::move(request), max_decoding_, max_encoding_);
}

runtime::Task<RpcResult<ResponseStream>> Client::server_streaming(MethodIdentity method, Bytes request) {
  return run_server_streaming(channel_, call_path(method), std::move(request), max_decoding_, max_encoding_);
}

runtime::Task<RpcResult<UnaryResponse>> Client::client_streaming(MethodIdentity method, RequestSource requests) {
  return run_client_streaming(channel_, call_path(method), std::move(requests), max_decoding_, max_encoding_);
}

}  // namespace vesk_client::grpc
