#pragma once
// The loads that fill the engineering screens (status, history, depot
// listing, shelves, operation log, a revision's changes), the status
// rescans after file changes, the banner's trust-and-retry, and the focused
// dialogs' loads. Each owns copies of what its submitter captured, runs one
// command and yields one event.
//
//   submit_history(app.bridge, app.reads_in_flight, root);   // +1 now, -1 before its event
//   if (auto root = app.rescan.on_changed(app.root, changed.root))
//     app.bridge.spawn(task_status_rescan(app.bridge.runtime(), *root));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"

namespace vesk_client_ui::ui {

inline constexpr std::uint32_t kHistoryLoadLimit = 80;
inline constexpr std::size_t kRefreshOplogLimit = 30;
inline constexpr std::size_t kDialogOplogLimit = 25;

// ---- the workspace refresh's loads ---------------------------------------------------
// Bodies without the count: the submitters run them through submit_counted,
// which holds the activity lock around them and lowers the count before the
// event goes.

// cmd_workspace_status with the server state: StatusLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_status_scan(
    vesk_client::runtime::Runtime& runtime, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_history without a filter, 80 revisions: HistoryLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_history(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_repo_info at the head, listing flag set: DepotListingLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_depot_listing(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_repo_folders of these folders (tree paths): DepotFoldersLoaded with
// the root and the generation.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_depot_folders(
    std::string root, std::uint64_t generation, std::vector<std::string> folders,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_list_shelves: ShelvesLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_list_shelves(
    std::string root, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// cmd_list_operations (30) on the blocking pool: OplogLoaded, flag clear.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_oplog(vesk_client::runtime::Runtime& runtime,
                                                                      std::string root);

void submit_status_scan(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                        vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_history(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_depot_listing(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                          vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_depot_folders(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                          std::uint64_t generation, std::vector<std::string> folders,
                          vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_list_shelves(ClientBridge& bridge, const InFlightCounter& reads, std::string root,
                         vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
void submit_oplog_load(ClientBridge& bridge, const InFlightCounter& reads, std::string root);

// "Refreshing workspace {name}...", the root's last name component (the
// whole root when it has none).
[[nodiscard]] std::string refresh_busy_label(std::string_view root, bool portuguese);

// ---- a revision's changes ----------------------------------------------------------

// The revision before (0 for r0) to the revision: RevisionDiffLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_revision_diff(
    std::string root, std::uint64_t rev,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
// "Loading diff for r{rev}...".
[[nodiscard]] std::string revision_diff_busy_label(std::uint64_t rev, bool portuguese);

// ---- rescans and trust-and-retry -----------------------------------------------------

// cmd_workspace_status without the server state: StatusRescanned. The
// first follows a file change, the second the changes seen meanwhile.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_status_rescan(
    vesk_client::runtime::Runtime& runtime, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_status_rescan_again(
    vesk_client::runtime::Runtime& runtime, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_trust_server, then cmd_workspace_status with the server state:
// StatusLoaded.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_trust_server_and_rescan(
    vesk_client::runtime::Runtime& runtime, std::string server_address, std::string root,
    vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// Rescans never overlap: at most one runs, and any number of changes seen
// while it runs bring exactly one more after it. The two flags are the
// client's, touched on the UI thread only; each call says which root to
// rescan, if any.
struct RescanGate {
  bool running = false;  // counts as a running load for the self-update's wait
  bool wanted = false;

  // A WorkspaceChanged: a root for task_status_rescan, or none (another
  // folder than the open workspace, or a rescan already running).
  [[nodiscard]] std::optional<std::string> on_changed(const std::optional<std::string>& workspace_root,
                                                      std::string_view changed_root);
  // A StatusRescanned, whatever its outcome: a root for
  // task_status_rescan_again when changes were seen meanwhile and a
  // workspace is open (without one the wish stays).
  [[nodiscard]] std::optional<std::string> on_rescanned(const std::optional<std::string>& workspace_root);
};

// ---- the focused dialogs' loads ------------------------------------------------------

// cmd_node_info of the target at the server's revision: NodeInfoLoaded.
// The info dialog's first frame and its "Refresh Info".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_node_info(
    std::string target, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_info_dialog_refresh(
    std::string target, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_blame_file of the target: BlameLoaded. First frame and "Reload Blame".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_blame(
    std::string target, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_blame_reload(
    std::string target, vesk_client::transport::Transport& transport = vesk_client::transport::Transport::process());

// cmd_list_local_properties of the target (the root when the dialog has
// none), inherited ones with the flag: TargetEntriesLoaded. First frame,
// "Show Inherited" changed (its new state) and "Reload".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_props_dialog_load(std::string root,
                                                                             std::optional<std::string> target,
                                                                             bool show_inherited);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_props_dialog_show_inherited(
    std::string root, std::optional<std::string> target, bool show_inherited);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_props_dialog_reload(std::string root,
                                                                               std::optional<std::string> target,
                                                                               bool show_inherited);

// cmd_list_operations (25): OplogLoaded with the flag set.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_dialog_oplog(std::string root);

}  // namespace vesk_client_ui::ui
