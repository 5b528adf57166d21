#pragma once
// The gRPC call frame: unary, server-streaming and client-streaming calls of
// opaque (already encoded) messages over a Channel. Typed service clients wrap
// a Client and encode and decode their own messages.
//
//   grpc::Client client(channel);
//   auto r = co_await client.unary({"vesk.rpc.v1.RefService", "ResolveRef"}, encoded);
//   if (!r) return classify(r.error());
//
// Every failure is an RpcStatus. Calls never retry and set no deadline. Waits
// (readiness, the response head, each message) suspend the calling task.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client/grpc/channel.hpp"
#include "vesk-client/grpc/framing.hpp"
#include "vesk-client/grpc/status.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::grpc {

// Which method a request calls; carried with the request, not sent as such.
struct MethodIdentity {
  std::string_view service;  // "vesk.rpc.v1.RefService"
  std::string_view method;   // "ResolveRef"
  // The path spelled out, when the caller has it in storage that outlives
  // every call (a literal): calls then send it without building it each time.
  std::string_view literal_path = {};

  std::string path() const;  // "/vesk.rpc.v1.RefService/ResolveRef"
};

struct UnaryResponse {
  Bytes message;
  Metadata metadata;  // response headers with the trailers merged in
};

// The caller's stream of request messages for a client-streaming call: each
// call yields the next message, or nothing at the end. It is awaited on the
// channel's strand, so it must not block.
using RequestSource = std::function<runtime::Task<std::optional<Bytes>>()>;

namespace detail {
struct CallState;
}

// The messages of a server-streaming call, read one at a time by one task.
// Dropping it before the end resets the stream.
class ResponseStream {
 public:
  ResponseStream() = default;
  explicit ResponseStream(std::shared_ptr<detail::CallState> state);
  ResponseStream(ResponseStream&&) noexcept = default;
  ResponseStream& operator=(ResponseStream&& other) noexcept;
  ~ResponseStream();

  const Metadata& headers() const;
  // The trailers the server ended the stream with status OK (a unary
  // response merges them into its metadata); read them once message() has
  // yielded the end, empty before. A trailers-only response's are its head.
  const Metadata& trailers() const;

  // The next message; nothing at the end of the stream (status OK); or the
  // status that ended it. After the end or a status every read is the end.
  runtime::Task<RpcResult<std::optional<Bytes>>> message();

  // The most received-but-unread bytes this stream held at any moment.
  std::size_t max_buffered_bytes() const;

 private:
  void abandon();
  std::shared_ptr<detail::CallState> state_;
};

class Client {
 public:
  explicit Client(Channel channel, std::size_t max_decoding_message_size = kMaxMessageSize,
                  std::size_t max_encoding_message_size = kMaxMessageSize)
      : channel_(std::move(channel)),
        max_decoding_(max_decoding_message_size),
        max_encoding_(max_encoding_message_size) {}

  void set_max_decoding_message_size(std::size_t n) { max_decoding_ = n; }
  void set_max_encoding_message_size(std::size_t n) { max_encoding_ = n; }
  const Channel& channel() const { return channel_; }

  runtime::Task<RpcResult<UnaryResponse>> unary(MethodIdentity method, Bytes request);
  runtime::Task<RpcResult<ResponseStream>> server_streaming(MethodIdentity method, Bytes request);
  runtime::Task<RpcResult<UnaryResponse>> client_streaming(MethodIdentity method, RequestSource requests);

 private:
  Channel channel_;
  std::size_t max_decoding_;
  std::size_t max_encoding_;
};

}  // namespace vesk_client::grpc
