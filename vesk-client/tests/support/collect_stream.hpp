#pragma once
// Every message of a typed server stream, read to its end, or the status the
// call or a read failed with: how tests compare a whole answer.

#include <utility>
#include <vector>

#include "vesk-client/rpc/service_clients.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::test_support {

template <class M>
runtime::Task<grpc::RpcResult<std::vector<M>>> collect_stream(
    runtime::Task<grpc::RpcResult<rpc::MessageStream<M>>> call) {
  auto s = co_await std::move(call);
  if (!s) co_return std::unexpected(std::move(s.error()));
  std::vector<M> out;
  for (;;) {
    auto m = co_await s->message();
    if (!m) co_return std::unexpected(std::move(m.error()));
    if (!*m) break;
    out.push_back(std::move(**m));
  }
  co_return out;
}

}  // namespace vesk_client::test_support
