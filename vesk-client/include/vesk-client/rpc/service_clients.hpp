#pragma once
// One typed client per service of vesk.rpc.v1, each a thin wrapper of a
// grpc::Client on its own (interceptor-wrapped) copy of the server channel.
// Every method is derived from the lists in methods.hpp:
//
//   RefServiceClient refs(channel.with_interceptor(attach_request_metadata(state)));
//   auto r = co_await refs.resolve_ref(request);      // RpcResult<Response<ResolveRefResponse>>
//   auto s = co_await repo.stream_tree_snapshot(req); // RpcResult<MessageStream<TreeSnapshotChunk>>
//
// Copies of a client share the channel and its connection; calls that run at
// the same time each use their own copy. Responses are decoded so that their
// bytes fields share the received buffer; a response that does not decode
// ends the call with Internal and the decoder's text.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vesk-client/grpc/call.hpp"
#include "vesk-client/rpc/methods.hpp"

namespace vesk_client::rpc {

using grpc::Metadata;
using grpc::RpcResult;
using grpc::RpcStatus;

// The answer of a unary or client-streaming call.
template <class M>
struct Response {
  M message;
  Metadata metadata;  // response headers with the trailers merged in
};

// The caller's stream of request messages for a client-streaming method:
// each call yields the next message, or nothing at the end. Awaited on the
// channel's strand, so it must not block.
template <class M>
using MessageSource = std::function<runtime::Task<std::optional<M>>()>;

namespace detail {

// Decodes a received message in place: the message's bytes fields keep the
// received buffer alive instead of copying out of it.
template <class M>
RpcResult<M> decode_message(grpc::Bytes received, const Metadata& metadata) {
  const vesk_core::pb::Bytes shared(std::move(received));
  auto decoded = vesk_core::pb::decode<M>(shared);
  if (!decoded) {
    return std::unexpected(RpcStatus(grpc::StatusCode::Internal, decoded.error().to_string(), metadata));
  }
  return std::move(*decoded);
}

template <class M>
runtime::Task<RpcResult<Response<M>>> decode_unary(runtime::Task<RpcResult<grpc::UnaryResponse>> call) {
  auto r = co_await std::move(call);
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto message = decode_message<M>(std::move(r->message), r->metadata);
  if (!message) co_return std::unexpected(std::move(message.error()));
  co_return Response<M>{std::move(*message), std::move(r->metadata)};
}

template <class M>
runtime::Task<std::optional<grpc::Bytes>> encode_next(runtime::Task<std::optional<M>> next) {
  std::optional<M> message = co_await std::move(next);
  if (!message) co_return std::nullopt;
  co_return vesk_core::pb::encode_to_vector(*message);
}

template <class M>
grpc::RequestSource encoding_source(MessageSource<M> source) {
  return [source = std::move(source)]() { return encode_next<M>(source()); };
}

}  // namespace detail

// The decoded messages of a server-streaming call, read by one task at a
// time. A message that does not decode ends the stream with Internal (the
// rest of the response is abandoned); every read after the end or a status
// yields the end. Dropping it before the end resets the stream.
template <class M>
class MessageStream {
 public:
  MessageStream() = default;
  explicit MessageStream(grpc::ResponseStream stream) : state_(std::make_shared<State>(std::move(stream))) {}

  const Metadata& headers() const { return state_ ? state_->stream.headers() : none(); }
  const Metadata& trailers() const { return state_ ? state_->stream.trailers() : none(); }
  std::size_t max_buffered_bytes() const { return state_ ? state_->stream.max_buffered_bytes() : 0; }

  // Not a coroutine itself: the read must not depend on `this` staying put.
  runtime::Task<RpcResult<std::optional<M>>> message() { return next(state_); }

 private:
  struct State {
    explicit State(grpc::ResponseStream s) : stream(std::move(s)) {}
    grpc::ResponseStream stream;
    bool ended = false;
  };

  static const Metadata& none() {
    static const Metadata kNone;
    return kNone;
  }

  static runtime::Task<RpcResult<std::optional<M>>> next(std::shared_ptr<State> state) {
    if (!state || state->ended) co_return std::optional<M>();
    auto raw = co_await state->stream.message();
    if (!raw) {
      state->ended = true;
      co_return std::unexpected(std::move(raw.error()));
    }
    if (!*raw) {
      state->ended = true;
      co_return std::optional<M>();
    }
    auto decoded = detail::decode_message<M>(std::move(**raw), state->stream.headers());
    if (!decoded) {
      state->ended = true;
      state->stream = grpc::ResponseStream();  // abandons the rest of the response
      co_return std::unexpected(std::move(decoded.error()));
    }
    co_return std::optional<M>(std::move(*decoded));
  }

  std::shared_ptr<State> state_;
};

namespace detail {

template <class M>
runtime::Task<RpcResult<MessageStream<M>>> wrap_stream(runtime::Task<RpcResult<grpc::ResponseStream>> call) {
  auto r = co_await std::move(call);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return MessageStream<M>(std::move(*r));
}

}  // namespace detail

// What every service client has: the wrapped grpc::Client with both message
// limits at 64 MiB and no compression.
class ServiceClientBase {
 public:
  explicit ServiceClientBase(grpc::Channel channel)
      : client_(std::move(channel), grpc::kMaxMessageSize, grpc::kMaxMessageSize) {}

  const grpc::Client& client() const { return client_; }
  grpc::Client& client() { return client_; }

 private:
  grpc::Client client_;
};

// The member functions of one list entry, by call kind. They are defined in
// one source file: each instantiates the codec of its messages, which every
// includer would otherwise compile again.
#define VESK_RPC_MEMBER_unary(snake, Req, Resp)                                   \
  runtime::Task<RpcResult<::vesk_client::rpc::Response<::vesk_core::rpc::Resp>>> snake( \
      const ::vesk_core::rpc::Req& request);
#define VESK_RPC_MEMBER_server_streaming(snake, Req, Resp)           \
  runtime::Task<RpcResult<MessageStream<::vesk_core::rpc::Resp>>> snake( \
      const ::vesk_core::rpc::Req& request);
#define VESK_RPC_MEMBER_client_streaming(snake, Req, Resp)                        \
  runtime::Task<RpcResult<::vesk_client::rpc::Response<::vesk_core::rpc::Resp>>> snake( \
      MessageSource<::vesk_core::rpc::Req> requests);

#define VESK_RPC_METHOD_IDENTITY(Service, Method, snake, Request, Response, kind) \
  static constexpr grpc::MethodIdentity snake{"vesk.rpc.v1." #Service, #Method,           \
                                              "/vesk.rpc.v1." #Service "/" #Method};
#define VESK_RPC_MEMBER(Service, Method, snake, Request, Response, kind) \
  VESK_RPC_MEMBER_##kind(snake, Request, Response)

#define VESK_RPC_SERVICE_CLIENT(Name, LIST)     \
  class Name : public ServiceClientBase {       \
   public:                                      \
    struct Methods {                            \
      LIST(VESK_RPC_METHOD_IDENTITY)            \
    };                                          \
    using ServiceClientBase::ServiceClientBase; \
    LIST(VESK_RPC_MEMBER)                       \
  };

VESK_RPC_SERVICE_CLIENT(AuthServiceClient, VESK_RPC_AUTH_SERVICE)
VESK_RPC_SERVICE_CLIENT(AdminServiceClient, VESK_RPC_ADMIN_SERVICE)
VESK_RPC_SERVICE_CLIENT(RepoAdminServiceClient, VESK_RPC_REPO_ADMIN_SERVICE)
VESK_RPC_SERVICE_CLIENT(RepoServiceClient, VESK_RPC_REPO_SERVICE)
VESK_RPC_SERVICE_CLIENT(RefServiceClient, VESK_RPC_REF_SERVICE)
VESK_RPC_SERVICE_CLIENT(ShelfServiceClient, VESK_RPC_SHELF_SERVICE)
VESK_RPC_SERVICE_CLIENT(LockServiceClient, VESK_RPC_LOCK_SERVICE)
VESK_RPC_SERVICE_CLIENT(TransferServiceClient, VESK_RPC_TRANSFER_SERVICE)
VESK_RPC_SERVICE_CLIENT(PeerSwarmServiceClient, VESK_RPC_PEER_SWARM_SERVICE)

#undef VESK_RPC_SERVICE_CLIENT
#undef VESK_RPC_MEMBER
#undef VESK_RPC_METHOD_IDENTITY
#undef VESK_RPC_MEMBER_client_streaming
#undef VESK_RPC_MEMBER_server_streaming
#undef VESK_RPC_MEMBER_unary

}  // namespace vesk_client::rpc
