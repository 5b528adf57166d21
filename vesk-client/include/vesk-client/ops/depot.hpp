#pragma once
// The depot browser's two queries, side by side: a folder listing and the
// locks, each finding its own way to the server from one target (a server
// URL or a path inside a workspace) through open_client. Neither half hides
// or cancels the other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::ops {

struct DepotListing {
  vesk_core::CoreResult<vesk_core::rpc::ListDirectoryResponse> listing;
  vesk_core::CoreResult<std::vector<vesk_core::rpc::LockInfo>> locks;
};

// ListDirectory of the target's repository path, `rev` sent only when given,
// the answer whole (neither filtered nor sorted).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<vesk_core::rpc::ListDirectoryResponse>> list_directory_for_target(
    std::string target, std::optional<std::uint64_t> rev, bool listing_flag,
    transport::Transport& transport = transport::Transport::process());

// ListDirectory of each of these repository paths, over one client of the
// target, one answer per path in their order; a failure to reach the server
// is every path's answer.
[[nodiscard]] runtime::Task<std::vector<vesk_core::CoreResult<vesk_core::rpc::ListDirectoryResponse>>>
list_directories_for_target(std::string target, std::vector<std::string> paths, std::optional<std::uint64_t> rev,
                            bool listing_flag, transport::Transport& transport = transport::Transport::process());

// ListLocks: a URL target asks for its repository path on every branch; a
// workspace target for the whole workspace ("/") on the workspace's branch,
// wherever inside it the target points. Locks as the server sent them.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<vesk_core::rpc::LockInfo>>> list_locks_for_target(
    std::string target, bool insecure_tls, transport::Transport& transport = transport::Transport::process());

// Both members run together; the listing comes first.
[[nodiscard]] runtime::Task<DepotListing> repo_info_join(
    runtime::Task<vesk_core::CoreResult<vesk_core::rpc::ListDirectoryResponse>> listing,
    runtime::Task<vesk_core::CoreResult<std::vector<vesk_core::rpc::LockInfo>>> locks);

}  // namespace vesk_client::ops
