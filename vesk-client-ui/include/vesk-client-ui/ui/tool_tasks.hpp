#pragma once
// The file-level comparison and conflict tasks: the external diff and merge
// tools, resolving a conflict with a chosen side, the conflict list and a
// file's local diff. The list and the diff run on the blocking pool; a job
// there that never completes still sends its event, with "Conflicts worker
// failed: {}" or "Local diff worker failed: {}".
//
//   bridge.spawn(task_open_diff_tool(root, path, std::string(diff_tool_task_title(pt))));
//   submit_refresh_conflicts(app.bridge, app.reads_in_flight, root);

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

[[nodiscard]] std::string_view diff_tool_task_title(bool portuguese);            // "Diff Tool"
[[nodiscard]] std::string_view conflict_merge_tool_task_title(bool portuguese);  // "External Merge Tool"
[[nodiscard]] std::string_view resolve_task_title(bool portuguese);              // "Resolve"
[[nodiscard]] std::string_view modal_resolve_task_title(bool portuguese);        // "Resolve Conflict"
inline constexpr std::string_view kMergeToolTaskTitle = "Merge Tool";

// "Opened {tool}", refresh clear.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_open_diff_tool(std::string root, std::string path,
                                                                          std::string title);
// "Merge tool finished (true)" or "(false)" under "Merge Tool".
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_launch_merge_tool(std::string root, std::string path);
// "Resolved {path} via {tool}" when the merge resolved the conflict, else the
// outcome's own message, as a success.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_conflict_merge_tool(std::string root,
                                                                               std::string repo_path,
                                                                               std::string title);
// cmd_resolve_conflict with "base", "working" or the modal's mode.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_resolve_conflict(std::string root, std::string path,
                                                                            std::string title);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_resolve_conflict_working(std::string root,
                                                                                    std::string path,
                                                                                    std::string title);
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_modal_resolve_conflict(std::string root,
                                                                                  std::string path,
                                                                                  std::string mode,
                                                                                  std::string title);

// ConflictsLoaded: `list` (list_conflicts_for_ui of the root unless given)
// on the blocking pool.
using ConflictLister = std::function<commands::CommandResult<std::vector<commands::ConflictRow>>()>;
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_load_conflicts(vesk_client::runtime::Runtime& runtime,
                                                                          std::string root,
                                                                          ConflictLister list = {});
// The same under the shared client-activity lock.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_refresh_conflicts(vesk_client::runtime::Runtime& runtime,
                                                                             std::string root);
// Raises the reads-in-flight counter and spawns task_refresh_conflicts.
void submit_refresh_conflicts(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root);

// LocalDiffLoaded with the captured path: `diff` (local_diff_for_ui unless
// given) on the blocking pool.
using LocalDiffer = std::function<commands::CommandResult<std::string>()>;
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> task_local_diff(vesk_client::runtime::Runtime& runtime,
                                                                      std::string path, std::string root,
                                                                      LocalDiffer diff = {});

}  // namespace vesk_client_ui::ui
