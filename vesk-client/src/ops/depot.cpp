/*
 * Reads directory listings and locks from a server named by a target string, without a local
 * workspace. Each query opens its own client from the target, sends its requests and turns a
 * failed call into a core error. A listing and a lock query can be joined into one result that
 * keeps the outcome of both.
 */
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
  // There are two layers: the outer one fails when something escaped the member and holds its
  // text, the inner one is the call's own result and passes through unchanged.
  if (!outcome) return fail(transport::classify_server_error(grpc::RpcStatus(grpc::StatusCode::Unknown, outcome.error())));
  return std::move(*outcome);
}

// Takes the service client and the path by value, so both live in the coroutine's frame while the
// call is suspended.
runtime::Task<CoreResult<vesk_core::rpc::ListDirectoryResponse>> list_one(rpc::RepoServiceClient repo, std::string path,
                                                                         std::optional<std::uint64_t> rev,
                                                                         bool listing_flag) {
  vesk_core::rpc::ListDirectoryRequest request;
  request.rev = rev;
  request.path = std::move(path);
  request.option_flag = listing_flag;
  auto answer = co_await repo.list_directory(request);
  if (!answer) co_return fail(transport::classify_server_error(std::move(answer.error())));
  co_return std::move(answer->message);
}

}  // namespace

runtime::Task<CoreResult<vesk_core::rpc::ListDirectoryResponse>> list_directory_for_target(
    std::string target, std::optional<std::uint64_t> rev, bool listing_flag, transport::Transport& transport) {
  auto opened = co_await open_client(std::move(target), /*insecure_tls=*/true, transport);
  if (!opened) co_return fail(std::move(opened).error());
  rpc::RepoServiceClient repo = opened->client.services().repo;
  co_return co_await list_one(repo, opened->repo_path, rev, listing_flag);
}

// Returns one result for each path, in the order given, so callers can match them by index. A
// listing that fails fills its own place and the rest still run.
runtime::Task<std::vector<CoreResult<vesk_core::rpc::ListDirectoryResponse>>> list_directories_for_target(
    std::string target, std::vector<std::string> paths, std::optional<std::uint64_t> rev, bool listing_flag,
    transport::Transport& transport) {
  std::vector<CoreResult<vesk_core::rpc::ListDirectoryResponse>> out;
  out.reserve(paths.size());
  auto opened = co_await open_client(std::move(target), /*insecure_tls=*/true, transport);
  if (!opened) {
    // A failed open is repeated for each path to keep the sizes equal: three paths give three
    // copies of the error.
    for (std::size_t i = 0; i < paths.size(); ++i) out.push_back(fail(opened.error()));
    co_return out;
  }
  rpc::RepoServiceClient repo = opened->client.services().repo;
  for (std::string& path : paths) {
    // One call at a time over the shared client; waiting here is what keeps the results in path
    // order.
    auto listed = co_await list_one(repo, std::move(path), rev, listing_flag);
    out.push_back(std::move(listed));
  }
  co_return out;
}

runtime::Task<CoreResult<std::vector<vesk_core::rpc::LockInfo>>> list_locks_for_target(std::string target,
                                                                                     bool insecure_tls,
                                                                                     transport::Transport& transport) {
  auto opened = co_await open_client(std::move(target), insecure_tls, transport);
  if (!opened) co_return fail(std::move(opened).error());
  vesk_core::rpc::ListLocksRequest request;
  // A target that names a branch asks for the locks of that whole branch, and its repo_path is not
  // used. Otherwise the path alone narrows the list.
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

// Both outcomes are returned side by side, so a failed lock query still leaves the listing usable,
// and the other way round.
runtime::Task<DepotListing> repo_info_join(runtime::Task<CoreResult<vesk_core::rpc::ListDirectoryResponse>> listing,
                                           runtime::Task<CoreResult<std::vector<vesk_core::rpc::LockInfo>>> locks) {
  auto [listed, locked] = co_await runtime::join_all(std::move(listing), std::move(locks));
  co_return DepotListing{member_result(std::move(listed)), member_result(std::move(locked))};
}

}  // namespace vesk_client::ops
