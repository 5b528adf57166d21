#pragma once
// An administrator's repository operations on the workspace's server.

#include <cstdint>
#include <filesystem>
#include <string>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

// AdminService RepoUndo: reverts the committed revision as a new revision on
// the server of the workspace at `root` (client_for_path with TLS trust on
// first use), sending the flag and the reason as given. The new revision; a
// refusal is the classified server error (PermissionDenied for a member who
// is not an administrator, a hook's rejection, a revision conflict).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::uint64_t>> repo_undo(
    std::filesystem::path root, std::uint64_t revision, bool flag, std::string reason,
    transport::Transport& transport = transport::Transport::process());

}  // namespace vesk_client::ops
