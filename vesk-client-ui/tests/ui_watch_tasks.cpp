#include "vesk-client-ui/ui/watch_tasks.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ui_task_fixture.hpp"

namespace ui_watch_tasks_test {

using namespace vesk_client_ui::ui;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bridge whose wakes are counted, a forwarder on it with a 50 ms debounce,
// and the arrival time of every event drained.
class WatchForwarder : public ::testing::Test {
 protected:
  void SetUp() override { set_workspace_watch_debounce(50ms); }
  void TearDown() override {
    signals_.stop_forwarder();
    set_workspace_watch_debounce(std::nullopt);
  }

  std::future<void> start(EventSender<BridgeEvent> sender) {
    WakeHandle wake;
    wake.window = 7;
    return bridge_.runtime().spawn(
        task_watch_workspace(std::move(sender), "/ws/root", signals_, wake, [this](std::uintptr_t window) {
          if (window == 7) wakes_.fetch_add(1);
        }));
  }
  std::future<void> start() { return start(bridge_.event_sender()); }

  // Drains for `span`, recording when each event came.
  void drain_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      for (auto& e : bridge_.drain()) {
        ASSERT_TRUE(std::holds_alternative<event::WorkspaceChanged>(e)) << e.index();
        EXPECT_EQ(std::get<event::WorkspaceChanged>(e).root, "/ws/root");
        arrivals_.push_back(Clock::now());
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::atomic<int> wakes_{0};
  ClientBridge bridge_ = test_support::quiet_bridge();
  WorkspaceWatchSignals signals_{bridge_.runtime().executor()};
  std::vector<Clock::time_point> arrivals_;
};

TEST_F(WatchForwarder, OneChangeGivesOneEventAfterTheDebounce) {
  auto forwarder = start();
  const auto changed = Clock::now();
  signals_.mark_dirty();
  drain_for(400ms);
  ASSERT_EQ(arrivals_.size(), 1u);
  EXPECT_GE(arrivals_[0] - changed, 50ms);
  EXPECT_EQ(wakes_.load(), 1);
  EXPECT_EQ(forwarder.wait_for(0ms), std::future_status::timeout);
}

// A change every 15 ms folds into one event per debounce period, not one
// per change; a storm of notifies from a busy tree does the same.
TEST_F(WatchForwarder, BurstsFoldIntoAboutOneEventPerPeriod) {
  auto forwarder = start();
  std::thread changes([this] {
    for (int i = 0; i < 20; ++i) {
      signals_.mark_dirty();
      std::this_thread::sleep_for(15ms);
    }
  });
  drain_for(500ms);
  changes.join();
  EXPECT_GE(arrivals_.size(), 2u);
  EXPECT_LE(arrivals_.size(), 8u);

  arrivals_.clear();
  std::thread storm([this] {
    for (int i = 0; i < 10'000; ++i) {
      signals_.mark_dirty();
      if (i % 100 == 99) std::this_thread::sleep_for(3ms);
    }
  });
  const auto storm_start = Clock::now();
  storm.join();
  const auto storm_span = Clock::now() - storm_start;
  drain_for(200ms);
  EXPECT_GE(arrivals_.size(), 1u);
  // At most one per debounce period of the storm, and the one after it.
  if (storm_span <= 320ms) {
    EXPECT_LE(arrivals_.size(), 7u);
  }
}

// Once the sleep has swallowed a change, its left-over wake-up makes one
// more pass that sends nothing.
TEST_F(WatchForwarder, AChangeDuringTheSleepIsFoldedIntoItsEvent) {
  auto forwarder = start();
  signals_.mark_dirty();
  std::this_thread::sleep_for(20ms);
  signals_.mark_dirty();
  drain_for(300ms);
  EXPECT_EQ(arrivals_.size(), 1u);
}

TEST_F(WatchForwarder, TheStopFlagEndsItParkedOrInTheSleep) {
  auto parked = start();
  signals_.stop_forwarder();
  ASSERT_EQ(parked.wait_for(10s), std::future_status::ready);

  // Stopped during the debounce sleep: the change is not sent.
  signals_ = WorkspaceWatchSignals(bridge_.runtime().executor());
  auto sleeping = start();
  signals_.mark_dirty();
  std::this_thread::sleep_for(10ms);
  signals_.stop->store(true);
  ASSERT_EQ(sleeping.wait_for(10s), std::future_status::ready);
  drain_for(20ms);
  EXPECT_TRUE(arrivals_.empty());
}

TEST_F(WatchForwarder, AFailedSendEndsIt) {
  auto forwarder = start(EventSender<BridgeEvent>{});  // no receiver
  EXPECT_EQ(forwarder.wait_for(100ms), std::future_status::timeout);
  signals_.mark_dirty();
  ASSERT_EQ(forwarder.wait_for(10s), std::future_status::ready);
}

}  // namespace ui_watch_tasks_test
