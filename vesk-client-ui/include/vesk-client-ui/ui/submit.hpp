#pragma once
// Counted submission: the workspace loads and the lock-writing tasks raise
// the reads-in-flight or writes-in-flight counter when they are submitted,
// and lower it as soon as their work has produced its result, before the
// event is sent (so the frame that applies the event sees the lowered count),
// also when the task fails or is abandoned at shutdown.
//
//   submit_counted(app.bridge, app.reads_in_flight, task_status_scan(app.bridge.runtime(), root));
//
// A counted task holds the client-activity lock shared around its work, so
// that an update installation (which takes it exclusive) waits for it and it
// waits while one runs. The lock is taken on the runtime's blocking pool,
// never on a worker: twelve loads waiting there still leave the workers free
// for every other task. A failure to take it is ignored.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "vesk-client-ui/commands/mod.hpp"
#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

using InFlightCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

[[nodiscard]] InFlightCounter make_in_flight_counter();

// One count of a running task: +1 when made, -1 when released or dropped
// (whichever comes first), holding a reference to the counter meanwhile.
class InFlightGuard {
 public:
  explicit InFlightGuard(InFlightCounter counter);
  InFlightGuard(InFlightGuard&& other) noexcept : counter_(std::move(other.counter_)) {}
  InFlightGuard& operator=(InFlightGuard&& other) noexcept;
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard() { release(); }

  void release() noexcept;

 private:
  InFlightCounter counter_;
};

// `work` under the shared client-activity lock (taken on the blocking pool),
// with the guard released once the work is done.
[[nodiscard]] vesk_client::runtime::Task<BridgeEvent> counted_task(vesk_client::runtime::Runtime& runtime,
                                                                   InFlightGuard guard,
                                                                   vesk_client::runtime::Task<BridgeEvent> work);

// Raises the counter and spawns `work` counted.
void submit_counted(ClientBridge& bridge, const InFlightCounter& counter, vesk_client::runtime::Task<BridgeEvent> work);

// The command's result, or the text of an exception that escaped it: a task
// body awaits its command through this so that it still builds its event.
template <class T>
vesk_client::runtime::Task<commands::CommandResult<T>> caught(vesk_client::runtime::Task<commands::CommandResult<T>> command) {
  std::string failure;
  try {
    co_return co_await std::move(command);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  co_return std::unexpected(std::move(failure));
}

}  // namespace vesk_client_ui::ui
