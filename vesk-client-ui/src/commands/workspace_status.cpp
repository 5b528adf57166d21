// The workspace status command: the status collection of the operations,
// handed to the screens field by field.

#include <utility>

#include "vesk-client-ui/commands/workspace.hpp"

namespace vesk_client_ui::commands {

namespace {

WorkspaceStatusView status_view(vesk_client::ops::WorkspaceStatus status) {
  vesk_client::workspace::WorkspaceState& state = status.state;
  WorkspaceStatusView view;
  view.server_head_rev = status.server.server_head_rev;
  view.root = status.root.string();
  view.workspace_id = std::move(state.workspace_id);
  view.server_origin = std::move(state.server_origin);
  view.username = std::move(state.username);
  view.branch_path = std::move(state.branch_path);
  view.base_rev = state.base_rev;
  view.tracked_count = status.tracked.entry_count();
  view.vfs_enabled = state.vfs_enabled;
  view.sparse_prefixes = std::move(state.sparse_prefixes);
  view.changelists = std::move(state.changelists);
  view.effective_role = std::move(state.effective_role);
  view.server_org = std::move(state.server_org);
  view.up_to_date = status.up_to_date;
  view.head_amended = status.server.root_mismatch;
  view.server_reached = status.server.reached;
  view.changes = std::move(status.changes);
  view.locks = std::move(status.server.lock_rows);
  view.presence = std::move(status.server.presence_rows);
  return view;
}

}  // namespace

vesk_client::runtime::Task<CommandResult<WorkspaceStatusView>> cmd_workspace_status(
    vesk_client::runtime::Runtime& runtime, std::string root, bool with_server,
    vesk_client::transport::Transport& transport) {
  auto collected = co_await vesk_client::ops::collect_workspace_status(runtime, std::move(root), with_server, transport);
  if (!collected) co_return std::unexpected(core_error_message(std::move(collected).error()));
  co_return status_view(std::move(*collected));
}

}  // namespace vesk_client_ui::commands
