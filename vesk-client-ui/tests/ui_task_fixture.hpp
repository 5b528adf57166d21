#pragma once
// What the task tests share: a bridge whose tasks run against the
// reference server, and the events they send, drained as the UI thread
// drains them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/events.hpp"

namespace vesk_client_ui::ui::test_support {

// Drains the bridge until `done` holds for the events drained so far (at
// most a minute): every event in arrival order.
inline std::vector<BridgeEvent> drain_until(ClientBridge& bridge,
                                            const std::function<bool(const std::vector<BridgeEvent>&)>& done) {
  std::vector<BridgeEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& e : bridge.drain()) events.push_back(std::move(e));
    if (done(events)) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "the bridge sent " << events.size() << " event(s) and no more";
  return events;
}

// Runs the task through the bridge and hands back its one event.
inline BridgeEvent through_bridge(ClientBridge& bridge, vesk_client::runtime::Task<BridgeEvent> task) {
  bridge.spawn(std::move(task));
  auto events = drain_until(bridge, [](const std::vector<BridgeEvent>& e) { return !e.empty(); });
  if (events.empty()) return event::UpdateInstallerLaunched{};
  EXPECT_EQ(events.size(), 1u);
  return std::move(events.front());
}

// The task's one event as `E`.
template <class E>
E event_of(ClientBridge& bridge, vesk_client::runtime::Task<BridgeEvent> task) {
  auto e = through_bridge(bridge, std::move(task));
  if (auto* wanted = std::get_if<E>(&e)) return std::move(*wanted);
  ADD_FAILURE() << "event " << e.index();
  return E{};
}

inline ClientBridge quiet_bridge() { return std::move(*ClientBridge::make([](std::uintptr_t) {})); }

}  // namespace vesk_client_ui::ui::test_support
