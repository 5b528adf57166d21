// Watch lock: one WatchLock request for a file, named by its repository
// path, on the workspace's server.

#include <filesystem>
#include <utility>

#include "oslayer/text.hpp"
#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/transport/server_error.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/path.hpp"
#include "vesk-core/rpc/lock.hpp"

namespace vesk_client_ui::commands {

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
using vesk_client::runtime::Task;

// The repository path of a watch target, not yet in normal form.
vesk_core::CoreResult<std::string> watch_target_repo_path(const fs::path& root, std::string_view target) {
  // On this platform "/art/a.png" reads as an absolute path too: only one
  // under the root is local.
  if (target.starts_with('/') && !ws::path_begins_with(target, root.native())) return std::string(target);
  const fs::path local = normalize_target_path(root, target);
  auto store = ws::open_workspace_store_shared(root);
  if (!store) return std::unexpected(std::move(store).error());
  auto rel = ws::local_to_repo_path(root, local.native());
  if (!rel) return std::unexpected(std::move(rel).error());
  return "/" + *rel;
}

}  // namespace

Task<CommandResult<bool>> cmd_watch_lock(std::string root, std::string target,
                                         vesk_client::transport::Transport& transport) {
  const fs::path root_path(std::move(root));
  auto repo_path = watch_target_repo_path(root_path, oslayer::text::trim_unicode_space(target));
  if (!repo_path) co_return std::unexpected(core_error_message(std::move(repo_path).error()));

  auto loaded = vesk_client::ops::load_workspace_settings(root_path);
  if (!loaded) co_return std::unexpected(core_error_message(std::move(loaded).error()));
  auto client = co_await vesk_client::transport::connect_for_workspace(loaded->state, transport);
  if (!client) co_return std::unexpected(core_error_message(std::move(client).error()));

  auto normal = vesk_core::path::validate_repo_path(*repo_path);
  if (!normal) co_return std::unexpected(core_error_message(std::move(normal).error()));

  vesk_core::rpc::WatchLockRequest request;
  request.repo_path = std::move(*normal);
  request.workspace_id = loaded->state.workspace_id;
  auto locks = client->services().locks;
  auto answered = co_await locks.watch_lock(request);
  if (!answered) {
    co_return std::unexpected(server_error_message(std::move(answered.error())));
  }
  co_return answered->message.registered;
}

}  // namespace vesk_client_ui::commands
