#pragma once
// The forwarder of the workspace file watcher: turns the watcher's stream of
// changes into at most one WorkspaceChanged per debounce period.
//
//   WorkspaceWatchSignals signals(bridge.runtime().executor());
//   // the watcher's handler, for every relevant change: signals.mark_dirty();
//   bridge.spawn_detached(task_watch_workspace(bridge.event_sender(), root, signals,
//                                              bridge.wake_handle(), bridge.wake_callback()));
//   // dropping the watcher: signals.stop_forwarder();

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vesk-client-ui/ui/events.hpp"
#include "vesk-client/runtime/notify.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client_ui::ui {

// How long the forwarder waits after a change's wake-up for more changes to
// fold into the same event.
inline constexpr std::chrono::milliseconds kWorkspaceWatchDebounce{350};

// The debounce in force (kWorkspaceWatchDebounce unless set); forwarders
// read it once when they start.
[[nodiscard]] std::chrono::milliseconds workspace_watch_debounce();
// Tests shorten it; nullopt restores the default.
void set_workspace_watch_debounce(std::optional<std::chrono::milliseconds> debounce);

// What the watcher's handler thread, the UI thread and the forwarder share.
// Copies share the same values.
struct WorkspaceWatchSignals {
  explicit WorkspaceWatchSignals(asio::any_io_executor ex)
      : wake(std::make_shared<vesk_client::runtime::Notify>(std::move(ex))) {}

  // One relevant change: dirty first, then the wake-up, so that the
  // forwarder's clear never loses it.
  void mark_dirty() const {
    dirty->store(true, std::memory_order_release);
    wake->notify();
  }
  // A change of the workspace's operation log (another window's operation,
  // or this one's): the next event says so.
  void mark_bookkeeping() const {
    bookkeeping->store(true, std::memory_order_release);
    wake->notify();
  }
  // Events were lost (the watcher's delivery error): the forwarder's next
  // event says so, and says whether the watch limit was the cause.
  void mark_lost(bool watch_limit) const {
    lost->store(true, std::memory_order_release);
    if (watch_limit) limit->store(true, std::memory_order_release);
    mark_dirty();
  }
  // Ends the forwarder at its next look at the flag; the wake-up lets a
  // parked forwarder end at once instead of staying parked.
  void stop_forwarder() const {
    stop->store(true, std::memory_order_release);
    wake->notify();
  }

  std::shared_ptr<vesk_client::runtime::Notify> wake;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> bookkeeping = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> limit = std::make_shared<std::atomic<bool>>(false);
};

// How often the status is refreshed where the watcher cannot see changes:
// VESK_STATUS_REFRESH_SECS (whole seconds, 1 or more), else 30 s.
inline constexpr std::chrono::seconds kDefaultStatusRefreshInterval{30};
[[nodiscard]] std::chrono::seconds status_refresh_interval();

// Until the stop flag is found set (after a wake-up or after the debounce
// sleep) or a send fails: wait for the wake-up, sleep the debounce, and when
// the dirty or the bookkeeping flag was set (each read and cleared in one
// exchange) send WorkspaceChanged with `root` and the two flags, and wake
// the window; the lost and limit flags, taken the same way, go with it.
[[nodiscard]] vesk_client::runtime::Task<void> task_watch_workspace(EventSender<BridgeEvent> sender, std::string root,
                                                                    WorkspaceWatchSignals signals, WakeHandle wake,
                                                                    vesk_welmo_common::bridge::WakeCallback post);

// The watcher's stand-in where it cannot see: until the stop flag is found
// set or a send fails, sleep `interval` and send WorkspaceChanged with `root`
// (a status rescan), waking the window.
[[nodiscard]] vesk_client::runtime::Task<void> task_poll_workspace(EventSender<BridgeEvent> sender, std::string root,
                                                                   WorkspaceWatchSignals signals,
                                                                   std::chrono::seconds interval, WakeHandle wake,
                                                                   vesk_welmo_common::bridge::WakeCallback post);

}  // namespace vesk_client_ui::ui
