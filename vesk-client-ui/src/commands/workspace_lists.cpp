// The workspace's local lists for the screens: its operation log, a target's
// local properties, the mounted workspaces and the queued lock requests.

#include <span>
#include <utility>

#include "vesk-client-ui/app/launch.hpp"
#include "vesk-client-ui/commands/paths.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client_ui::commands {

CommandResult<std::vector<vesk_core::oplog_records::WorkspaceOperation>> cmd_list_operations(std::string root,
                                                                                            std::size_t limit) {
  auto store = vesk_client::workspace::open_workspace_store_shared(root);
  if (!store) return std::unexpected(core_error_message(std::move(store).error()));
  return command_result((*store)->oplog->list_operations(limit));
}

CommandResult<std::vector<std::pair<std::string, std::string>>> cmd_list_local_properties(std::string root,
                                                                                         std::string target,
                                                                                         bool show_inherited) {
  const std::filesystem::path root_path(std::move(root));
  const std::filesystem::path local = normalize_target_path(root_path, target);
  auto props = vesk_client::workspace::local_path_properties(root_path, local.native(), show_inherited);
  if (!props) return std::unexpected(core_error_message(std::move(props).error()));
  // The map is keyed, so the list comes out in key order.
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(props->size());
  for (const auto& [key, value] : *props)
    out.emplace_back(key, vesk_core::codec::utf8::to_lossy(std::span<const std::uint8_t>(value)));
  return out;
}

std::optional<std::string> resolve_workspace_root(std::optional<std::string> target) {
  return app::resolve_initial_workspace(target);
}

std::vector<std::string> mounted_workspace_roots() {
  std::vector<std::string> roots;
  for (const auto& root : vesk_client::records::load_mounted_registry()) roots.push_back(root.string());
  return roots;
}

std::vector<vesk_client::records::PendingLockRequest> pending_lock_requests(std::string root) {
  return vesk_client::records::load_pending_requests(std::filesystem::path(std::move(root)));
}

CommandResult<bool> cmd_remove_pending_lock(std::string root, std::string request_id) {
  return command_result(vesk_client::records::remove_pending_lock(std::filesystem::path(std::move(root)), request_id));
}

CommandResult<std::string> cmd_resolve_conflict_sync(std::string root, std::string path, std::string mode) {
  const std::filesystem::path root_path(std::move(root));
  const std::filesystem::path local = normalize_target_path(root_path, path);
  return command_result(vesk_client::workspace::resolve_conflict(root_path, local.native(), mode));
}

}  // namespace vesk_client_ui::commands
