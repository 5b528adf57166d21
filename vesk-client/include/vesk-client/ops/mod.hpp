#pragma once
// The context of a version operation: a connected server client for a
// target (a server URL or a path inside a workspace), and the standard
// opening of a writing operation on a workspace root.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-client/workspace/state.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/error.hpp"

namespace vesk_client::ops {

struct OpenedClient {
  transport::ServerClient client;
  std::string repo_path;  // "/"-rooted, "/" separators
  // A workspace target's branch (WorkspaceState::branch_name); none for a URL.
  std::optional<std::string> branch_name{};
};

// A target with "://" is a server URL: its origin's saved login (by exact
// origin text) gives the token, trust-root file and pin; `insecure_tls`
// true wins over the login's false. Otherwise the target is a path inside a
// workspace, which connects with the workspace's own settings and names
// the target's repository path (the root when it cannot be mapped under
// the root). The workspace store is released before the result is handed
// back.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<OpenedClient>> open_client(
    std::string target, bool insecure_tls, transport::Transport& transport = transport::Transport::process());

// open_client without the repository path.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<transport::ServerClient>> client_for_path(
    std::string target, bool insecure_tls, transport::Transport& transport = transport::Transport::process());

// A workspace's shared store handle and its state, loaded once.
struct LoadedWorkspace {
  std::shared_ptr<workspace::WorkspaceStore> store;
  workspace::WorkspaceState state;
};

// The shared store of the root (already resolved: no walking up) and its
// state's settings, base and changelists: its entries and manifests are left
// empty (read compact, so a damaged row still fails the load, and let go at
// once). A writing operation opens with open_tracked_operation_context.
[[nodiscard]] vesk_core::CoreResult<LoadedWorkspace> load_workspace_settings(const std::filesystem::path& root);

}  // namespace vesk_client::ops
