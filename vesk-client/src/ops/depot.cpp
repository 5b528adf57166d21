#include "vesk-client/ops/depot.hpp"

#include <utility>

#include "vesk-client/ops/mod.hpp"
#include "vesk-client/runtime/join.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/repo.hpp"

namespace vesk_client::ops {

namespace {

using vesk_core::CoreResult;
using vesk_core::fail;

// What escaped a member (it cannot with our calls) reads as an Unknown status.
template <class T>
CoreResult<T> member_result(runtime::MemberOutcome<CoreResult<T>>&& outcome) {
  if (!outcome) return fail(transport::classify_server_error(grpc::RpcStatus(grpc::StatusCode::Unknown, outcome.error())));
  return std::move(*outcome);
}

}  // namespace

runtime::Task<CoreResult<vesk_core::rpc::ListDirectoryResponse>> list_directory_for_target(
    std::string target, std::optional<std::uint64_t> rev, bool listing_flag, transport::Transport& transport) {
  auto opened = co_await open_client(std::move(target), /*insecure_tls=*/true, transport);
  if (!opened) co_return fail(std::move(opened).error());
  vesk_core::rpc::ListDirectoryRequest request;
  request.rev = rev;
  request.path = opened->repo_path;
  request.option_flag = listing_flag;
  rpc::RepoServiceClient repo = opened->client.services().repo;
  auto answer = co_await repo.list_directory(request);
  if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
  co_return std::move(answer->message);
}

runtime::Task<CoreResult<std::vector<vesk_core::rpc::LockInfo>>> list_locks_for_target(std::string target,
                                                                                     bool insecure_tls,
                                                                                     transport::Transport& transport) {
  auto opened = co_await open_client(std::move(target), insecure_tls, transport);
  if (!opened) co_return fail(std::move(opened).error());
  vesk_core::rpc::ListLocksRequest request;
  if (opened->branch_name) {
    request.path = "/";
    request.branch = *opened->branch_name;
  } else {
    request.path = opened->repo_path;
  }
  rpc::LockServiceClient locks = opened->client.services().locks;
  auto answer = co_await locks.list_locks(request);
  if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
  co_return std::move(answer->message.locks);
}

runtime::Task<DepotListing> repo_info_join(runtime::Task<CoreResult<vesk_core::rpc::ListDirectoryResponse>> listing,
                                           runtime::Task<CoreResult<std::vector<vesk_core::rpc::LockInfo>>> locks) {
  auto [listed, locked] = co_await runtime::join_all(std::move(listing), std::move(locks));
  co_return DepotListing{member_result(std::move(listed)), member_result(std::move(locked))};
}

}  // namespace vesk_client::ops
