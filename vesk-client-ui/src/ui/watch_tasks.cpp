#include "vesk-client-ui/ui/watch_tasks.hpp"

#include <utility>

namespace vesk_client_ui::ui {

namespace {

// Milliseconds; -1 for the default.
std::atomic<long long> g_debounce_ms{-1};

}  // namespace

std::chrono::milliseconds workspace_watch_debounce() {
  const long long ms = g_debounce_ms.load(std::memory_order_relaxed);
  return ms < 0 ? kWorkspaceWatchDebounce : std::chrono::milliseconds(ms);
}

void set_workspace_watch_debounce(std::optional<std::chrono::milliseconds> debounce) {
  g_debounce_ms.store(debounce ? debounce->count() : -1, std::memory_order_relaxed);
}

vesk_client::runtime::Task<void> task_watch_workspace(EventSender<BridgeEvent> sender, std::string root,
                                                      WorkspaceWatchSignals signals, WakeHandle wake,
                                                      vesk_welmo_common::bridge::WakeCallback post) {
  const auto debounce = workspace_watch_debounce();
  for (;;) {
    co_await signals.wake->wait();
    if (signals.stop->load(std::memory_order_acquire)) co_return;
    co_await vesk_client::runtime::sleep_for(debounce);
    if (signals.stop->load(std::memory_order_acquire)) co_return;
    // One exchange: a change after it leaves its flag and its permit for
    // the next pass.
    const bool files = signals.dirty->exchange(false, std::memory_order_acq_rel);
    const bool bookkeeping = signals.bookkeeping->exchange(false, std::memory_order_acq_rel);
    if (files || bookkeeping) {
      if (!vesk_welmo_common::bridge::send_and_wake(sender, wake, post,
                                                    BridgeEvent(event::WorkspaceChanged{root, files, bookkeeping}))) {
        co_return;
      }
    }
  }
}

}  // namespace vesk_client_ui::ui
