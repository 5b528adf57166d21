#include "vesk-client/rpc/service_clients.hpp"

#include <utility>

namespace vesk_client::rpc {

#define VESK_RPC_DEFINE_unary(Client, snake, Req, Resp)                                        \
  runtime::Task<RpcResult<Response<::vesk_core::rpc::Resp>>> Client::snake(                    \
      const ::vesk_core::rpc::Req& request) {                                                  \
    return detail::decode_unary<::vesk_core::rpc::Resp>(                                       \
        client().unary(Methods::snake, vesk_core::pb::encode_to_vector(request)));             \
  }
#define VESK_RPC_DEFINE_server_streaming(Client, snake, Req, Resp)                             \
  runtime::Task<RpcResult<MessageStream<::vesk_core::rpc::Resp>>> Client::snake(               \
      const ::vesk_core::rpc::Req& request) {                                                  \
    return detail::wrap_stream<::vesk_core::rpc::Resp>(                                        \
        client().server_streaming(Methods::snake, vesk_core::pb::encode_to_vector(request)));  \
  }
#define VESK_RPC_DEFINE_client_streaming(Client, snake, Req, Resp)                             \
  runtime::Task<RpcResult<Response<::vesk_core::rpc::Resp>>> Client::snake(                    \
      MessageSource<::vesk_core::rpc::Req> requests) {                                         \
    return detail::decode_unary<::vesk_core::rpc::Resp>(client().client_streaming(             \
        Methods::snake, detail::encoding_source<::vesk_core::rpc::Req>(std::move(requests)))); \
  }
#define VESK_RPC_DEFINE(Service, Method, snake, Request, Response, kind) \
  VESK_RPC_DEFINE_##kind(Service##Client, snake, Request, Response)

VESK_RPC_METHODS(VESK_RPC_DEFINE)

#undef VESK_RPC_DEFINE
#undef VESK_RPC_DEFINE_client_streaming
#undef VESK_RPC_DEFINE_server_streaming
#undef VESK_RPC_DEFINE_unary

}  // namespace vesk_client::rpc
