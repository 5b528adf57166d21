/*
 * Wraps workspace, history, depot, shelf, property and operation log commands in coroutines that
 * finish with a BridgeEvent, whose payload holds the result or an error. The submit functions
 * start the refresh reads on the bridge and count them with the caller's in-flight counter. Status
 * scans go through one shared helper, and the event type tells a load that asked the server from a
 * purely local rescan. RescanGate limits those rescans to one running and one pending, provided
 * that its owner starts a scan for each root it returns and reports the end of each.
 */
#include "vesk-client-ui/ui/repo_tasks.hpp"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/commands/workspace.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;

// Moves a status view onto the heap, so that the event carries a pointer instead of the whole
// view. An error passes through unchanged, so a null pointer never stands for failure.
Outcome<std::unique_ptr<commands::WorkspaceStatusView>> held_apart(
    commands::CommandResult<commands::WorkspaceStatusView> status) {
  if (!status) return std::unexpected(std::move(status).error());
  return std::make_unique<commands::WorkspaceStatusView>(std::move(*status));
}

// The root is taken by value because a coroutine can outlive its caller's strings. The runtime and
// the transport are held by reference and must live until the scan is done.
Task<Outcome<std::unique_ptr<commands::WorkspaceStatusView>>> scan(vesk_client::runtime::Runtime& runtime,
                                                                   std::string root, bool with_server,
                                                                   vesk_client::transport::Transport& transport) {
  auto status = co_await caught(commands::cmd_workspace_status(runtime, std::move(root), with_server, transport));
  co_return held_apart(std::move(status));
}

// A named job for the blocking pool (see Runtime::run_blocking).
struct ListOperationsJob {
  // Owned by the job, since the pool may run it after the coroutine's own string has been moved
  // away.
  std::string root;
  std::size_t limit;
  commands::CommandResult<std::vector<vesk_core::oplog_records::WorkspaceOperation>> operator()() const {
    return commands::cmd_list_operations(root, limit);
  }
};

}  // namespace

Task<BridgeEvent> task_status_scan(vesk_client::runtime::Runtime& runtime, std::string root,
                                   vesk_client::transport::Transport& transport) {
  // With the server's part: the head, so that a workspace behind the
  // server says so with every refresh, not first at a refused commit.
  auto outcome = co_await scan(runtime, std::move(root), /*with_server=*/true, transport);
  co_return event::StatusLoaded{std::move(outcome)};
}

Task<BridgeEvent> task_load_history(std::string root, vesk_client::transport::Transport& transport) {
  auto outcome = co_await caught(commands::cmd_history(std::move(root), std::nullopt, kHistoryLoadLimit, transport));
  co_return event::HistoryLoaded{std::move(outcome)};
}

Task<BridgeEvent> task_load_depot_listing(std::string root, vesk_client::transport::Transport& transport) {
  auto outcome = co_await caught(commands::cmd_repo_info(std::move(root), std::nullopt, /*listing_flag=*/true, transport));
  co_return event::DepotListingLoaded{std::move(outcome)};
}

// Loads several depot folders in one request. The root and the generation come back untouched in
// the event, so the receiver can tell which request it answers.
Task<BridgeEvent> task_load_depot_folders(std::string root, std::uint64_t generation, std::vector<std::string> folders,
                                          vesk_client::transport::Transport& transport) {
  event::DepotFoldersLoaded done{root, generation, {}};
  // The original list is moved into the command, so this copy is what the failure path uses to
  // name the folders.
  std::vector<std::string> asked = folders;
  try {
    auto listing = commands::cmd_repo_folders(std::move(root), std::move(folders), transport);
    // Assigned only when the command succeeds, so after an exception the list is still empty and
    // the handler adds exactly one entry per folder: three folders asked give three entries with
    // the same message.
    done.folders = co_await std::move(listing);
  } catch (const std::exception& e) {
    // Every folder asked hears of it, so that none waits for ever.
    for (std::string& folder : asked) done.folders.push_back({std::move(folder), std::unexpected(std::string(e.what()))});
  }
  co_return done;
}

Task<BridgeEvent> task_list_shelves(std::string root, vesk_client::transport::Transport& transport) {
  auto outcome = co_await caught(commands::cmd_list_shelves(std::move(root), transport));
  co_return event::ShelvesLoaded{std::move(outcome)};
}

// Reads the log on the blocking pool as part of a refresh. It leaves ends_busy false, unlike
// task_dialog_oplog, so its arrival doesn't claim to finish a busy task.
Task<BridgeEvent> task_load_oplog(vesk_client::runtime::Runtime& runtime, std::string root) {
  ListOperationsJob job{std::move(root), kRefreshOplogLimit};
  auto listed = co_await runtime.run_blocking(std::move(job));
  event::OplogLoaded done;
  done.ends_busy = false;
  // There are two layers of failure. An empty listed means that the pool's job itself failed, and
  // that gets the prefix below. A command that ran and reported an error is inside *listed, and
  // its error is passed on as it is.
  if (listed) {
    done.operations = std::move(*listed);
  } else {
    done.operations = std::unexpected(fmt::format("Operation log load failed: {}", listed.error()));
  }
  co_return done;
}

void submit_status_scan(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                        vesk_client::transport::Transport& transport) {
  submit_counted(bridge, reads, task_status_scan(bridge.runtime(), std::move(root), transport));
}

void submit_history(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                    vesk_client::transport::Transport& transport) {
  submit_counted(bridge, reads, task_load_history(std::move(root), transport));
}

void submit_depot_listing(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                          vesk_client::transport::Transport& transport) {
  submit_counted(bridge, reads, task_load_depot_listing(std::move(root), transport));
}

void submit_depot_folders(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                          std::uint64_t generation, std::vector<std::string> folders,
                          vesk_client::transport::Transport& transport) {
  submit_counted(bridge, reads, task_load_depot_folders(std::move(root), generation, std::move(folders), transport));
}

void submit_list_shelves(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                         vesk_client::transport::Transport& transport) {
  submit_counted(bridge, reads, task_list_shelves(std::move(root), transport));
}

// Takes no transport, since listing operations needs only the workspace root.
void submit_oplog_load(ClientBridge& bridge, const InFlightCounter& reads, std::string root) {
  submit_counted(bridge, reads, task_load_oplog(bridge.runtime(), std::move(root)));
}

std::string refresh_busy_label(std::string_view root, bool portuguese) {
  std::string name = std::filesystem::path(root).filename().string();
  // A root with a trailing separator has an empty filename, so the whole path is shown instead:
  // "/work/game" gives "game", while "/work/game/" stays as it is.
  if (name.empty()) name = std::string(root);
  return fmt::format("{} {}...", portuguese ? "Atualizando workspace" : "Refreshing workspace", name);
}

Task<BridgeEvent> task_revision_diff(std::string root, std::uint64_t rev,
                                     vesk_client::transport::Transport& transport) {
  // Compares a revision with the one before it, so 5 gives 4 to 5. Revision 0 has none before it
  // and is compared with itself; subtracting there would wrap the unsigned number round to its
  // maximum.
  const std::uint64_t before = rev == 0 ? 0 : rev - 1;
  auto outcome = co_await caught(commands::cmd_revision_diff(std::move(root), before, rev, transport));
  co_return event::RevisionDiffLoaded{std::move(outcome)};
}

std::string revision_diff_busy_label(std::uint64_t rev, bool portuguese) {
  return fmt::format("{} r{}...", portuguese ? "Carregando diff de" : "Loading diff for", rev);
}

// The local counterpart of task_status_scan. It ends in StatusRescanned, a separate event, so the
// receiver can tell it from a full load.
Task<BridgeEvent> task_status_rescan(vesk_client::runtime::Runtime& runtime, std::string root,
                                     vesk_client::transport::Transport& transport) {
  auto outcome = co_await scan(runtime, std::move(root), /*with_server=*/false, transport);
  co_return event::StatusRescanned{std::move(outcome)};
}

Task<BridgeEvent> task_status_rescan_again(vesk_client::runtime::Runtime& runtime, std::string root,
                                           vesk_client::transport::Transport& transport) {
  co_return co_await task_status_rescan(runtime, std::move(root), transport);
}

Task<BridgeEvent> task_trust_server_and_rescan(vesk_client::runtime::Runtime& runtime, std::string server_address,
                                               std::string root, vesk_client::transport::Transport& transport) {
  // Awaited to its end before the scan starts, because the scan asks the same server and needs the
  // new trust to be in place.
  co_await commands::cmd_trust_server(std::move(server_address), transport);
  auto outcome = co_await scan(runtime, std::move(root), /*with_server=*/true, transport);
  co_return event::StatusLoaded{std::move(outcome)};
}

// Takes a change notice and returns the root to scan now, or nothing. Notices for a workspace
// other than the open one are dropped.
std::optional<std::string> RescanGate::on_changed(const std::optional<std::string>& workspace_root,
                                                  std::string_view changed_root) {
  if (!workspace_root || *workspace_root != changed_root) return std::nullopt;
  // Changes during a scan only set a flag, so however many arrive, they cost one further scan.
  // Three notices in a row give one scan now and one when it ends.
  if (running) {
    wanted = true;
    return std::nullopt;
  }
  running = true;
  return std::string(changed_root);
}

// To be called when a rescan ends. If changes came in meanwhile, it marks the gate as running
// again and returns the open workspace's root, which may differ from the one just scanned.
std::optional<std::string> RescanGate::on_rescanned(const std::optional<std::string>& workspace_root) {
  running = false;
  if (!wanted || !workspace_root) return std::nullopt;
  running = true;
  wanted = false;
  return *workspace_root;
}

Task<BridgeEvent> task_dialog_node_info(std::string target, vesk_client::transport::Transport& transport) {
  auto outcome = co_await caught(commands::cmd_node_info(std::move(target), std::nullopt, transport));
  co_return event::NodeInfoLoaded{std::move(outcome)};
}

Task<BridgeEvent> task_info_dialog_refresh(std::string target, vesk_client::transport::Transport& transport) {
  co_return co_await task_dialog_node_info(std::move(target), transport);
}

Task<BridgeEvent> task_dialog_blame(std::string target, vesk_client::transport::Transport& transport) {
  auto outcome = co_await caught(commands::cmd_blame_file(std::move(target), std::nullopt, transport));
  co_return event::BlameLoaded{std::move(outcome)};
}

Task<BridgeEvent> task_blame_reload(std::string target, vesk_client::transport::Transport& transport) {
  co_return co_await task_dialog_blame(std::move(target), transport);
}

Task<BridgeEvent> task_props_dialog_load(std::string root, std::optional<std::string> target, bool show_inherited) {
  // Without a target the root itself is inspected. In that case root is copied here, not moved,
  // because the next statement still needs it.
  std::string path = target ? std::move(*target) : root;
  co_return event::TargetEntriesLoaded{commands::cmd_list_local_properties(std::move(root), std::move(path),
                                                                           show_inherited)};
}

Task<BridgeEvent> task_props_dialog_show_inherited(std::string root, std::optional<std::string> target,
                                                   bool show_inherited) {
  co_return co_await task_props_dialog_load(std::move(root), std::move(target), show_inherited);
}

Task<BridgeEvent> task_props_dialog_reload(std::string root, std::optional<std::string> target, bool show_inherited) {
  co_return co_await task_props_dialog_load(std::move(root), std::move(target), show_inherited);
}

// The dialog's version of the log load, with its own limit. It calls the command directly instead
// of through the pool, and sets ends_busy so that the event also closes the busy state.
Task<BridgeEvent> task_dialog_oplog(std::string root) {
  event::OplogLoaded done;
  done.ends_busy = true;
  done.operations = commands::cmd_list_operations(std::move(root), kDialogOplogLimit);
  co_return done;
}

}  // namespace vesk_client_ui::ui
