#include "vesk-client-ui/ui/shell_tasks.hpp"

#include <utility>

#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/submit.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;

struct ShellStatusJob {
  ShellStatus operator()() const { return commands::shell_status_thunk(); }
};

struct ShellActionOutcome {
  Outcome<std::string> outcome;
  ShellStatus status;
};

// The action and the status read after it, as one job.
struct ShellActionJob {
  std::function<commands::CommandResult<shell::ShellActionResult>()> action;
  ShellActionOutcome operator()() const {
    ShellActionOutcome done;
    {
      auto result = action();
      if (result) {
        done.outcome = std::move(result->message);
      } else {
        done.outcome = std::unexpected(std::move(result).error());
      }
    }
    done.status = commands::shell_status_thunk();
    return done;
  }
};

Task<BridgeEvent> shell_status_read(Runtime& runtime) {
  auto status = co_await runtime.run_blocking(ShellStatusJob{});
  co_return event::ShellStatusLoaded{status ? std::move(*status) : empty_shell_status()};
}

std::function<commands::CommandResult<shell::ShellActionResult>()> install_action(bool restart, bool essential) {
  return [restart, essential] { return commands::shell_install_blocking(restart, essential); };
}

std::function<commands::CommandResult<shell::ShellActionResult>()> uninstall_action(bool restart) {
  return [restart] { return commands::shell_uninstall_blocking(restart); };
}

}  // namespace

std::string_view shell_task_title(bool portuguese) {
  return portuguese ? "Integração Shell" : "Shell Integration";
}

ShellStatus empty_shell_status() {
  ShellStatus status;
  status.platform.clear();
  return status;
}

Task<BridgeEvent> task_shell_status(Runtime& runtime) {
  // The activity scope without a counter.
  co_return co_await counted_task(runtime, InFlightGuard(nullptr), shell_status_read(runtime));
}

Task<BridgeEvent> task_shell_status_menu(Runtime& runtime) { return shell_status_read(runtime); }

Task<BridgeEvent> task_shell_status_modal(Runtime& runtime) { return shell_status_read(runtime); }

Task<BridgeEvent> task_shell_action(Runtime& runtime, std::string title,
                                    std::function<commands::CommandResult<shell::ShellActionResult>()> action) {
  ShellActionJob job{std::move(action)};
  auto done = co_await runtime.run_blocking(std::move(job));
  event::ShellActionFinished finished{.title = std::move(title), .status = {}, .outcome = {}};
  if (done) {
    finished.outcome = std::move(done->outcome);
    finished.status = std::move(done->status);
  } else {
    // The job never got to its own read: the state is still worth showing.
    finished.outcome = std::unexpected(std::move(done).error());
    finished.status = commands::shell_status_thunk();
  }
  co_return finished;
}

Task<BridgeEvent> task_shell_install_modal(Runtime& runtime, std::string title, bool restart_explorer) {
  return task_shell_action(runtime, std::move(title), install_action(restart_explorer, true));
}

Task<BridgeEvent> task_shell_uninstall_modal(Runtime& runtime, std::string title, bool restart_explorer) {
  return task_shell_action(runtime, std::move(title), uninstall_action(restart_explorer));
}

Task<BridgeEvent> task_shell_install_essential(Runtime& runtime, std::string title, bool restart_explorer) {
  return task_shell_action(runtime, std::move(title), install_action(restart_explorer, true));
}

Task<BridgeEvent> task_shell_install_all(Runtime& runtime, std::string title, bool restart_explorer) {
  return task_shell_action(runtime, std::move(title), install_action(restart_explorer, false));
}

Task<BridgeEvent> task_shell_uninstall(Runtime& runtime, std::string title, bool restart_explorer) {
  return task_shell_action(runtime, std::move(title), uninstall_action(restart_explorer));
}

}  // namespace vesk_client_ui::ui
