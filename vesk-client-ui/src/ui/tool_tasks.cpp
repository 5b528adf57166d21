#include "vesk-client-ui/ui/tool_tasks.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/commands/v2.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;

event::OperationFinished finished_with(bool refresh, std::string title, commands::CommandResult<std::string> text) {
  event::OperationFinished finished{.refresh = refresh, .title = std::move(title), .outcome = {}};
  if (text) {
    finished.outcome = std::move(*text);
  } else {
    finished.outcome = std::unexpected(std::move(text).error());
  }
  return finished;
}

Task<BridgeEvent> resolve_task(std::string root, std::string path, std::string mode, std::string title) {
  auto resolving = commands::cmd_resolve_conflict(std::move(root), std::move(path), std::move(mode));
  auto resolved = co_await caught(std::move(resolving));
  co_return finished_with(true, std::move(title), std::move(resolved));
}

struct ConflictsJob {
  ConflictLister list;
  commands::CommandResult<std::vector<commands::ConflictRow>> operator()() const { return list(); }
};

struct LocalDiffJob {
  LocalDiffer diff;
  commands::CommandResult<std::string> operator()() const { return diff(); }
};

}  // namespace

std::string_view diff_tool_task_title(bool portuguese) { return portuguese ? "Ferramenta Diff" : "Diff Tool"; }
std::string_view conflict_merge_tool_task_title(bool portuguese) {
  return portuguese ? "Ferramenta de Merge" : "External Merge Tool";
}
std::string_view resolve_task_title(bool portuguese) { return portuguese ? "Resolver" : "Resolve"; }
std::string_view modal_resolve_task_title(bool portuguese) {
  return portuguese ? "Resolver Conflito" : "Resolve Conflict";
}

Task<BridgeEvent> task_open_diff_tool(std::string root, std::string path, std::string title) {
  auto opening = commands::cmd_open_diff_tool(std::move(root), std::move(path), false);
  auto opened = co_await caught(std::move(opening));
  commands::CommandResult<std::string> text =
      opened ? commands::CommandResult<std::string>(fmt::format("Opened {}", opened->tool))
             : std::unexpected(std::move(opened).error());
  co_return finished_with(false, std::move(title), std::move(text));
}

Task<BridgeEvent> task_launch_merge_tool(std::string root, std::string path) {
  auto merging = commands::cmd_launch_merge_tool(std::move(root), std::move(path));
  auto merged = co_await caught(std::move(merging));
  commands::CommandResult<std::string> text =
      merged ? commands::CommandResult<std::string>(fmt::format("Merge tool finished ({})", merged->resolved))
             : std::unexpected(std::move(merged).error());
  co_return finished_with(true, std::string(kMergeToolTaskTitle), std::move(text));
}

Task<BridgeEvent> task_conflict_merge_tool(std::string root, std::string repo_path, std::string title) {
  auto merging = commands::cmd_conflict_merge_tool(std::move(root), std::move(repo_path));
  auto merged = co_await caught(std::move(merging));
  commands::CommandResult<std::string> text = std::unexpected(std::string());
  if (!merged) {
    text = std::unexpected(std::move(merged).error());
  } else if (merged->resolved) {
    text = fmt::format("Resolved {} via {}", merged->path, merged->tool);
  } else {
    // The tool ran but markers remain: the outcome says so.
    text = std::move(merged->message);
  }
  co_return finished_with(true, std::move(title), std::move(text));
}

Task<BridgeEvent> task_resolve_conflict(std::string root, std::string path, std::string title) {
  return resolve_task(std::move(root), std::move(path), "base", std::move(title));
}

Task<BridgeEvent> task_resolve_conflict_working(std::string root, std::string path, std::string title) {
  return resolve_task(std::move(root), std::move(path), "working", std::move(title));
}

Task<BridgeEvent> task_modal_resolve_conflict(std::string root, std::string path, std::string mode,
                                              std::string title) {
  return resolve_task(std::move(root), std::move(path), std::move(mode), std::move(title));
}

Task<BridgeEvent> task_load_conflicts(Runtime& runtime, std::string root, ConflictLister list) {
  if (!list) list = [root = std::move(root)] { return commands::list_conflicts_for_ui(root); };
  ConflictsJob job{std::move(list)};
  auto listed = co_await runtime.run_blocking(std::move(job));
  if (!listed) co_return event::ConflictsLoaded{std::unexpected(fmt::format("Conflicts worker failed: {}", listed.error()))};
  co_return event::ConflictsLoaded{std::move(*listed)};
}

Task<BridgeEvent> task_refresh_conflicts(Runtime& runtime, std::string root) {
  return counted_task(runtime, InFlightGuard(nullptr), task_load_conflicts(runtime, std::move(root)));
}

void submit_refresh_conflicts(ClientBridge& bridge, const InFlightCounter& reads_in_flight, std::string root) {
  submit_counted(bridge, reads_in_flight, task_load_conflicts(bridge.runtime(), std::move(root)));
}

Task<BridgeEvent> task_local_diff(Runtime& runtime, std::string path, std::string root, LocalDiffer diff) {
  if (!diff) diff = [root = std::move(root), path] { return commands::local_diff_for_ui(root, path); };
  LocalDiffJob job{std::move(diff)};
  auto diffed = co_await runtime.run_blocking(std::move(job));
  if (!diffed) {
    co_return event::LocalDiffLoaded{std::move(path),
                                     std::unexpected(fmt::format("Local diff worker failed: {}", diffed.error()))};
  }
  co_return event::LocalDiffLoaded{std::move(path), std::move(*diffed)};
}

}  // namespace vesk_client_ui::ui
