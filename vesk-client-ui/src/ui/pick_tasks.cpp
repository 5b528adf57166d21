/*
 * Hands two blocking jobs, the path chooser and the workspace registration, to the runtime and
 * turns each outcome into a bridge event. Each coroutine moves its arguments into a job that owns
 * them, awaits run_blocking and returns the event.
 */
#include "vesk-client-ui/ui/pick_tasks.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_client_ui::ui {

namespace pick_tasks_impl {

using vesk_client::runtime::Task;

struct ChooserJob {
  oslayer::dialogs::Chooser chooser;
  oslayer::dialogs::Request request;
  // Copied into each result, so a pick, a cancel and a failure all carry the caller's serial.
  event::PathChosen serial_only;
  event::PathChosen operator()() const {
    event::PathChosen out = serial_only;
    auto chosen = oslayer::dialogs::run_chooser(chooser, request);
    if (!chosen) {
      out.failure = chosen.error().text;
    } else if (!chosen->empty()) {
      // Only the first choice is reported. An empty choice skips this branch and leaves both path
      // and failure unset.
      out.path = vesk_core::codec::utf8::to_lossy(chosen->front().native());
    }
    return out;
  }
};

struct RememberJob {
  std::string root;
  std::vector<std::string> operator()() const {
    (void)vesk_client::records::register_mounted_workspace(std::filesystem::path(root));
    // Read after the registration and whatever its result, so a failed registration still returns
    // the current list.
    return commands::mounted_workspace_roots();
  }
};

}  // namespace pick_tasks_impl

using namespace pick_tasks_impl;

Task<BridgeEvent> task_pick_path(vesk_client::runtime::Runtime& runtime, oslayer::dialogs::Chooser chooser,
                                 oslayer::dialogs::Request request, std::uint64_t serial) {
  event::PathChosen head;
  head.serial = serial;
  // Named, not a temporary inside the co_await (g++ 12).
  ChooserJob job{std::move(chooser), std::move(request), head};
  auto ran = co_await runtime.run_blocking(std::move(job));
  // Here the job itself failed to run; head still holds the serial, so the failure can be matched
  // to its request.
  if (!ran) {
    head.failure = ran.error();
    co_return head;
  }
  co_return std::move(*ran);
}

Task<BridgeEvent> task_remember_workspace(vesk_client::runtime::Runtime& runtime, std::string root) {
  RememberJob job{std::move(root)};
  auto roots = co_await runtime.run_blocking(std::move(job));
  co_return event::MountedWorkspacesLoaded{roots ? std::move(*roots) : std::vector<std::string>{}};
}

}  // namespace vesk_client_ui::ui
