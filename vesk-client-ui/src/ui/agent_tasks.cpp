/*
 * Wraps agent status, VFS and workspace commands in coroutines that each end in one bridge event
 * for the interface. The hydrate and prune tasks share one body, which receives a failure as a
 * value and carries it in the event's outcome. The status and mounted-roots tasks go through
 * counted_task with a null guard, so they add to no counter.
 */
#include "vesk-client-ui/ui/agent_tasks.hpp"

#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/commands/vfs_control.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/submit.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;

Task<BridgeEvent> agent_status_event() {
  // Named, not a temporary inside the co_await (g++ 12).
  auto asking = commands::cmd_agent_status();
  commands::AgentStatus status = co_await std::move(asking);
  co_return event::AgentStatusLoaded{std::move(status)};
}

struct MountedRootsJob {
  std::vector<std::string> operator()() const { return commands::mounted_workspace_roots(); }
};

Task<BridgeEvent> mounted_roots_event(Runtime& runtime) {
  auto roots = co_await runtime.run_blocking(MountedRootsJob{});
  // A failed lookup becomes an empty list, so the receiver cannot tell it from having no mounted
  // roots.
  co_return event::MountedWorkspacesLoaded{roots ? std::move(*roots) : std::vector<std::string>{}};
}

// The format is a view that is read after the suspension, so it must point at text that outlives
// the coroutine, as the literals passed below do. It takes one number: 3 files turn "Hydrated {}
// file(s)" into "Hydrated 3 file(s)".
Task<BridgeEvent> vfs_task(std::string title, std::string op, std::vector<std::string> paths, std::string_view format) {
  auto answered = co_await caught(commands::cmd_vfs_control(std::move(op), std::move(paths)));
  // Refresh is set before the answer is looked at, so a failed operation asks for it too.
  event::OperationFinished finished{.refresh = true, .title = std::move(title), .outcome = {}};
  if (answered) {
    finished.outcome = fmt::format(fmt::runtime(format), answered->files_affected);
  } else {
    finished.outcome = std::unexpected(std::move(answered).error());
  }
  co_return finished;
}

}  // namespace

std::string_view vfs_hydrate_task_title(bool portuguese) { return portuguese ? "Hidratar VFS" : "VFS Hydrate"; }
std::string_view vfs_prune_task_title(bool portuguese) { return portuguese ? "Limpeza VFS" : "VFS Prune"; }

Task<BridgeEvent> task_agent_status(Runtime& runtime) {
  // The activity scope without a counter.
  return counted_task(runtime, InFlightGuard(nullptr), agent_status_event());
}

Task<BridgeEvent> task_vfs_hydrate(std::string title, std::string root) {
  std::vector<std::string> one{std::move(root)};
  return vfs_task(std::move(title), "hydrate", std::move(one), "Hydrated {} file(s)");
}

Task<BridgeEvent> task_vfs_prune(std::string title, std::vector<std::string> paths) {
  return vfs_task(std::move(title), "prune", std::move(paths), "Pruned {} VFS entries");
}

Task<BridgeEvent> task_mounted_workspaces(Runtime& runtime) {
  return counted_task(runtime, InFlightGuard(nullptr), mounted_roots_event(runtime));
}

}  // namespace vesk_client_ui::ui
