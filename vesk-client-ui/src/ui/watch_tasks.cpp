/*
 * Two coroutines tell the UI that a workspace may have changed. One waits for a wake signal,
 * pauses so that a burst becomes a single event, and takes the shared flags; the other sends an
 * event at a fixed interval. Both end when they see the stop flag set or when a send fails.
 */
#include "vesk-client-ui/ui/watch_tasks.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "oslayer/env.hpp"
#include "oslayer/text.hpp"

namespace vesk_client_ui::ui {

namespace {

// Milliseconds; -1 for the default.
std::atomic<long long> g_debounce_ms{-1};

}  // namespace

std::chrono::milliseconds workspace_watch_debounce() {
  const long long ms = g_debounce_ms.load(std::memory_order_relaxed);
  // Zero is a real setting and gives a zero wait; negative values alone select the default.
  return ms < 0 ? kWorkspaceWatchDebounce : std::chrono::milliseconds(ms);
}

void set_workspace_watch_debounce(std::optional<std::chrono::milliseconds> debounce) {
  g_debounce_ms.store(debounce ? debounce->count() : -1, std::memory_order_relaxed);
}

vesk_client::runtime::Task<void> task_watch_workspace(EventSender<BridgeEvent> sender, std::string root,
                                                      WorkspaceWatchSignals signals, WakeHandle wake,
                                                      vesk_welmo_common::bridge::WakeCallback post) {
  // Read once, so a later set_workspace_watch_debounce does not reach a watch that is already
  // running.
  const auto debounce = workspace_watch_debounce();
  for (;;) {
    co_await signals.wake->wait();
    if (signals.stop->load(std::memory_order_acquire)) co_return;
    co_await vesk_client::runtime::sleep_for(debounce);
    // Stop may have been set during the pause, and without this second check one more event could
    // go out.
    if (signals.stop->load(std::memory_order_acquire)) co_return;
    // One exchange: a change after it leaves its flag and its permit for
    // the next pass.
    const bool files = signals.dirty->exchange(false, std::memory_order_acq_rel);
    const bool bookkeeping = signals.bookkeeping->exchange(false, std::memory_order_acq_rel);
    if (files || bookkeeping) {
      event::WorkspaceChanged changed{root, files, bookkeeping};
      // Taken only when an event goes out; a pass with neither flag above set leaves these two for
      // a later one.
      changed.events_lost = signals.lost->exchange(false, std::memory_order_acq_rel);
      changed.watch_limit = signals.limit->exchange(false, std::memory_order_acq_rel);
      if (!vesk_welmo_common::bridge::send_and_wake(sender, wake, post, BridgeEvent(std::move(changed)))) co_return;
    }
  }
}

std::chrono::seconds status_refresh_interval() {
  const std::optional<std::string> text = oslayer::env::variable("VESK_STATUS_REFRESH_SECS");
  if (!text) return kDefaultStatusRefreshInterval;
  const std::string_view digits = oslayer::text::trim_unicode_space(*text);
  std::uint32_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The whole trimmed text must be a number from 1 to 4294967295: "30" gives 30 seconds, while
  // "30s", "-5" and "0" give the default.
  if (ec != std::errc{} || end != digits.data() + digits.size() || seconds == 0) return kDefaultStatusRefreshInterval;
  return std::chrono::seconds(seconds);
}

vesk_client::runtime::Task<void> task_poll_workspace(EventSender<BridgeEvent> sender, std::string root,
                                                     WorkspaceWatchSignals signals, std::chrono::seconds interval,
                                                     WakeHandle wake, vesk_welmo_common::bridge::WakeCallback post) {
  for (;;) {
    // The sleep comes first, so the first event is one interval after the start.
    co_await vesk_client::runtime::sleep_for(interval);
    if (signals.stop->load(std::memory_order_acquire)) co_return;
    if (!vesk_welmo_common::bridge::send_and_wake(sender, wake, post, BridgeEvent(event::WorkspaceChanged{root})))
      co_return;
  }
}

}  // namespace vesk_client_ui::ui
