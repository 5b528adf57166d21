// The bridge's end-of-task sequence (send, then wake unless the window is
// gone), its channel order, the wake handle's flag references, the named
// workers and the runtime's start failure.
#include "vesk-welmo-common/bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bridge_test {

using namespace vesk_welmo_common::bridge;
using vesk_client::runtime::Task;

struct Ev {
  int id = 0;
  std::string note;
};

// The wake callback of the tests: which windows were posted to, in order.
struct WakeRecorder {
  std::mutex mutex;
  std::vector<std::uintptr_t> posts;

  WakeCallback callback() {
    return [this](std::uintptr_t window) {
      std::lock_guard lock(mutex);
      posts.push_back(window);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return posts.size();
  }
  std::vector<std::uintptr_t> snapshot() {
    std::lock_guard lock(mutex);
    return posts;
  }
};

Task<Ev> yield_event(int id) { co_return Ev{id, {}}; }

// Waits until `ready` is set, polling on the task's own executor.
Task<Ev> event_after(std::shared_ptr<std::atomic<bool>> ready, int id) {
  while (!ready->load()) co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(1));
  co_return Ev{id, {}};
}

// Waits until `posts` wakes have happened, so that the sends happen in a
// chosen order whichever task started first.
Task<Ev> event_at_turn(WakeRecorder* recorder, std::size_t turn, int id) {
  while (recorder->count() < turn) co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(1));
  co_return Ev{id, {}};
}

Task<Ev> worker_name_event() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  co_return Ev{0, name};
}

// Drains until `n` events arrived (or a few seconds passed).
std::vector<Ev> drain_until(Bridge<Ev>& bridge, std::size_t n) {
  std::vector<Ev> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
    for (Ev& e : bridge.drain()) all.push_back(std::move(e));
    if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return all;
}

void wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Bridge<Ev> make_bridge(WakeRecorder& recorder) {
  auto made = Bridge<Ev>::make(recorder.callback());
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

TEST(Bridge, WakeTable) {
  // The window handle and flag a task copies at spawn decide its post; the
  // event is delivered either way.
  struct Case {
    const char* name;
    std::uintptr_t window;  // 0: set_repaint not called
    bool with_flag;
    bool flag_set;
    bool posts;
  };
  const Case cases[] = {
      {"before set_repaint", 0, false, false, false},
      {"window, no alive flag", 0x51, false, false, true},
      {"window, flag set", 0x52, true, true, true},
      {"window, flag cleared", 0x53, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeRecorder recorder;
    Bridge<Ev> bridge = make_bridge(recorder);
    welmo_platform::WindowAlive alive;
    if (c.with_flag) {
      alive = welmo_platform::make_window_alive();
      alive->store(c.flag_set);
    }
    if (c.window != 0) bridge.set_repaint(c.window, alive);
    bridge.spawn(yield_event(7));
    const auto events = drain_until(bridge, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 7);
    // The post follows the send: wait for the task to end (its copy of the
    // flag goes last) before reading what it posted.
    if (c.posts) wait_until([&] { return recorder.count() >= 1; });
    if (alive) wait_until([&] { return alive.use_count() <= 2; });
    if (c.posts) {
      EXPECT_EQ(recorder.snapshot(), std::vector<std::uintptr_t>{c.window});
    } else {
      EXPECT_EQ(recorder.count(), 0u);
    }
  }
}

TEST(Bridge, FlagClearedWhileRunningStopsThePost) {
  // The flag is read when the task ends, not when it was spawned.
  WakeRecorder recorder;
  Bridge<Ev> bridge = make_bridge(recorder);
  auto alive = welmo_platform::make_window_alive();
  bridge.set_repaint(0x60, alive);
  auto ready = std::make_shared<std::atomic<bool>>(false);
  bridge.spawn(event_after(ready, 1));
  alive->store(false);  // the window closes
  ready->store(true);
  EXPECT_EQ(drain_until(bridge, 1).size(), 1u);
  wait_until([&] { return alive.use_count() <= 2; });
  EXPECT_EQ(recorder.count(), 0u);
}

TEST(Bridge, DrainIsEmptyAndKeepsSendOrder) {
  WakeRecorder recorder;
  Bridge<Ev> bridge = make_bridge(recorder);
  EXPECT_TRUE(bridge.drain().empty());

  bridge.set_repaint(0x70, nullptr);  // every send posts once
  // Spawned 0, 1, 2, 3 but sending 3, 1, 0, 2.
  const int send_order[] = {3, 1, 0, 2};
  for (int id = 0; id < 4; ++id) {
    std::size_t turn = 0;
    while (send_order[turn] != id) ++turn;
    bridge.spawn(event_at_turn(&recorder, turn, id));
  }
  const auto events = drain_until(bridge, 4);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].id, send_order[i]) << i;
  EXPECT_TRUE(bridge.drain().empty());
}

TEST(Bridge, SetRepaintReleasesTheOldFlagAndEarlierTasksKeepTheirCopy) {
  WakeRecorder recorder;
  Bridge<Ev> bridge = make_bridge(recorder);
  auto first = welmo_platform::make_window_alive();
  auto second = welmo_platform::make_window_alive();
  bridge.set_repaint(0x81, first);
  EXPECT_EQ(first.use_count(), 2);

  auto ready = std::make_shared<std::atomic<bool>>(false);
  bridge.spawn(event_after(ready, 1));  // copies the first handle
  EXPECT_EQ(first.use_count(), 3);
  {
    WakeHandle copy = bridge.wake_handle();
    EXPECT_EQ(first.use_count(), 4);
  }
  bridge.set_repaint(0x82, second);
  EXPECT_EQ(first.use_count(), 2) << "only the running task holds the old flag";
  EXPECT_EQ(second.use_count(), 2);

  ready->store(true);
  ASSERT_EQ(drain_until(bridge, 1).size(), 1u);
  wait_until([&] { return first.use_count() <= 1; });
  EXPECT_EQ(first.use_count(), 1) << "the finished task dropped its copy";
  EXPECT_EQ(recorder.snapshot(), std::vector<std::uintptr_t>{0x81}) << "posted to the window it copied";
}

TEST(Bridge, TasksRunOnTheNamedWorkers) {
  WakeRecorder recorder;
  Bridge<Ev> bridge = make_bridge(recorder);
  EXPECT_EQ(bridge.runtime().thread_count(), kBridgeWorkers);
  bridge.spawn(worker_name_event());
  const auto events = drain_until(bridge, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].note, kBridgeWorkerName);
}

// Holds the count while the frame that owns it lives.
Task<Ev> parked_forever(std::shared_ptr<int> held) {
  (void)held;
  for (;;) co_await vesk_client::runtime::sleep_for(std::chrono::hours(1));
  co_return Ev{};
}

TEST(Bridge, DroppingTheBridgeAbandonsTasksAndRefusesLaterSends) {
  WakeRecorder recorder;
  auto held = std::make_shared<int>(0);
  std::optional<Bridge<Ev>> bridge(make_bridge(recorder));
  bridge->set_repaint(0x90, nullptr);
  bridge->spawn(parked_forever(held));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (held.use_count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(held.use_count(), 2);

  EventSender<Ev> sender = bridge->event_sender();
  EXPECT_TRUE(sender.send(Ev{1, {}}));
  bridge.reset();
  EXPECT_EQ(held.use_count(), 1) << "the abandoned task's frame is gone";
  EXPECT_FALSE(sender.send(Ev{2, {}}));
  // A detached task's send after the close still posts its wake.
  EXPECT_FALSE(send_and_wake(sender, WakeHandle{0x91, nullptr}, recorder.callback(), Ev{3, {}}));
  EXPECT_EQ(recorder.snapshot(), std::vector<std::uintptr_t>{0x91});
}

// A detached task's several sends, each followed by its wake.
Task<void> detached_pair(EventSender<Ev> sender, WakeHandle wake, WakeCallback post) {
  send_and_wake(sender, wake, post, Ev{1, "first"});
  co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(1));
  send_and_wake(sender, wake, post, Ev{2, "second"});
}

TEST(Bridge, ADetachedTaskSendsThroughTheSenderAndWakeItTook) {
  WakeRecorder recorder;
  Bridge<Ev> bridge = make_bridge(recorder);
  bridge.set_repaint(0xA0, welmo_platform::make_window_alive());
  bridge.spawn_detached(detached_pair(bridge.event_sender(), bridge.wake_handle(), bridge.wake_callback()));
  const auto events = drain_until(bridge, 2);
  ASSERT_EQ(events.size(), 2u);
  wait_until([&] { return recorder.count() >= 2; });
  EXPECT_EQ(events[0].note, "first");
  EXPECT_EQ(events[1].note, "second");
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::uintptr_t>{0xA0, 0xA0}));
}

TEST(Bridge, ARuntimeThatCannotStartIsTheMakeError) {
  auto made = Bridge<Ev>::make(WakeCallback{}, []() -> std::shared_ptr<vesk_client::runtime::Runtime> {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  });
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("Failed to start the async runtime: thread: ")) << made.error();
}

}  // namespace bridge_test
