/*
 * Checks gamepad vibration through the recorded XInputSetState calls, each listed as controller,
 * left speed and right speed. A vibration with a duration hands a closure to a thread starter, and
 * that closure sleeps and then stops the motors. The fixture collects these closures and runs them
 * on the test's own thread over a manual clock, which makes order and durations exact. One test
 * uses a real thread instead, and one runs in a fresh process without XInput.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

#include "oslayer/kernel.hpp"
#include "oslayer/modules.hpp"
#include "oslayer/win32.hpp"
#include "vesk-testing/child_process.hpp"
#include "welmo-platform/win32/haptics.hpp"

namespace win32_haptics_test {

namespace ow = oslayer::win32;
namespace haptics = welmo_platform::win32::haptics;

// Stop threads are kept, not started, so each test runs them when it
// chooses, on its own thread, over the manual clock.
struct HapticsFixture : ::testing::Test {
  std::shared_ptr<ow::FakeDisplay> fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope{fake};
  std::vector<std::function<void()>> stop_threads;

  void SetUp() override {
    haptics::set_thread_starter([this](std::function<void()> body) { stop_threads.push_back(std::move(body)); });
    // Only controllers 0 and 1 are connected; a test that needs an empty slot uses 2.
    ow::input::set_controller(0, ow::XINPUT_STATE{});
    ow::input::set_controller(1, ow::XINPUT_STATE{});
  }
  void TearDown() override {
    // The starter captures the fixture, so it must be taken out before the fixture is destroyed.
    // An empty one brings back real threads.
    haptics::set_thread_starter({});
    ow::input::clear_controllers();
  }
  std::vector<std::vector<std::int64_t>> set_states() const {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& c : fake->calls("XInputSetState")) out.push_back(c.args);
    return out;
  }
  // Runs a kept stop thread; answers the virtual milliseconds it slept.
  std::uint64_t run_stop_thread(std::size_t i) {
    const std::uint64_t before = fake->manual_clock().slept();
    stop_threads.at(i)();
    // The clock counts ticks of 100 ns, and 10,000 of them are one millisecond.
    return (fake->manual_clock().slept() - before) / 10'000;
  }
};

using Calls = std::vector<std::vector<std::int64_t>>;

TEST_F(HapticsFixture, SpeedsRoundAndSaturate) {
  ASSERT_NE(haptics::xinput_set_state_fn(), nullptr);
  EXPECT_TRUE(haptics::set_gamepad_vibration(1, 1.5f, 0.5f, 0));
  EXPECT_TRUE(haptics::set_gamepad_vibration(1, -2.0f, 1.0f, 0));
  // Speeds are cut to the range 0 to 1 and scaled to 65535: 1.5 gives 65535, -2.0 gives 0, and 0.5
  // gives 32767.5, which rounds up to 32768.
  EXPECT_EQ(set_states(), (Calls{{1, 65535, 32768}, {1, 0, 65535}}));
  EXPECT_TRUE(stop_threads.empty());  // a duration of 0 keeps running
}

TEST_F(HapticsFixture, StopsAfterTheClampedDuration) {
  struct Case {
    std::uint32_t requested, slept;
  };
  // Durations are held between 10 and 5,000 ms: 3 is raised to 10, 60,000 is cut to 5,000, and 250
  // passes unchanged.
  for (const Case c : {Case{3, 10}, Case{60'000, 5'000}, Case{250, 250}}) {
    // The checks compare whole lists, so calls and closures of the previous case have to go first.
    fake->clear_calls();
    stop_threads.clear();
    ASSERT_TRUE(haptics::set_gamepad_vibration(0, 1.0f, 0.0f, c.requested));
    ASSERT_EQ(stop_threads.size(), 1u);
    EXPECT_EQ(set_states(), (Calls{{0, 65535, 0}}));
    EXPECT_EQ(run_stop_thread(0), c.slept) << c.requested;
    EXPECT_EQ(set_states(), (Calls{{0, 65535, 0}, {0, 0, 0}})) << c.requested;
  }
}

TEST_F(HapticsFixture, RequestsThatNeedNoStopOrCannotRun) {
  // Valid controllers are 0 to 3, so 4 is refused before XInput is called.
  EXPECT_FALSE(haptics::set_gamepad_vibration(4, 1.0f, 1.0f, 100));
  EXPECT_TRUE(set_states().empty());
  // Both speeds are zero, so the motors are already off and the duration of 100 ms needs no stop.
  EXPECT_TRUE(haptics::set_gamepad_vibration(0, 0.0f, 0.0f, 100));
  EXPECT_TRUE(stop_threads.empty());
  // An empty slot fails the call and starts nothing.
  EXPECT_FALSE(haptics::set_gamepad_vibration(2, 1.0f, 1.0f, 100));
  EXPECT_TRUE(stop_threads.empty());
}

TEST_F(HapticsFixture, PresetThreeIsAShortRightMotorPulse) {
  haptics::play_haptic_preset(3);
  // 16384 is what a speed of 0.25 becomes: 16383.75, rounded.
  EXPECT_EQ(set_states(), (Calls{{0, 0, 16384}}));
  ASSERT_EQ(stop_threads.size(), 1u);
  EXPECT_EQ(run_stop_thread(0), 18u);
  haptics::play_haptic_preset(4);  // no such preset
  // The list ends with the stop of preset 3; the unknown preset added nothing.
  EXPECT_EQ(set_states(), (Calls{{0, 0, 16384}, {0, 0, 0}}));
}

TEST_F(HapticsFixture, AnEarlierStopThreadLeavesALaterVibrationRunning) {
  ASSERT_TRUE(haptics::set_gamepad_vibration(0, 1.0f, 1.0f, 20));
  ASSERT_TRUE(haptics::set_gamepad_vibration(0, 0.5f, 0.5f, 2'000));
  ASSERT_TRUE(haptics::set_gamepad_vibration(1, 1.0f, 1.0f, 0));
  // Three vibrations but two closures, as the one with duration 0 has no stop.
  ASSERT_EQ(stop_threads.size(), 2u);
  (void)run_stop_thread(0);
  // The first closure finds that controller 0 was set again and sends nothing. The second still
  // stops its vibration although controller 1 was set later, so what counts as later is judged per
  // controller.
  EXPECT_EQ(set_states().size(), 3u);  // not stopped
  (void)run_stop_thread(1);
  EXPECT_EQ(set_states().back(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(HapticsFixture, AFailedThreadStartStopsTheMotorsAtOnce) {
  haptics::set_thread_starter([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // The vibration was accepted, so the result is true, but with no thread to end it the motors
  // would run on; the stop is sent straight away.
  EXPECT_TRUE(haptics::set_gamepad_vibration(0, 1.0f, 1.0f, 500));
  EXPECT_EQ(set_states(), (Calls{{0, 65535, 65535}, {0, 0, 0}}));
}

TEST(HapticsThreads, ARealStopThreadStopsTheMotors) {
  auto fake = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope(fake);
  ow::input::set_controller(3, ow::XINPUT_STATE{});
  std::promise<void> stopped;
  std::atomic<bool> seen{false};
  fake->observe_calls([&](const ow::Call& c) {
    // The exchange lets only the first stop through, because setting a promise twice throws.
    if (c.function == "XInputSetState" && c.args == std::vector<std::int64_t>{3, 0, 0} && !seen.exchange(true))
      stopped.set_value();
  });
  ASSERT_TRUE(haptics::set_gamepad_vibration(3, 1.0f, 1.0f, 30));
  // The 30 s are only an upper limit for a slow machine; the stop is due after 30 ms.
  EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The observer refers to locals of this test, so it is removed before they go.
  fake->observe_calls({});
  ow::input::clear_controllers();
}

}  // namespace win32_haptics_test

namespace win32_haptics_test {

// XInputSetState is looked up once per process, so the case without XInput
// runs in a fresh process and reports through its exit code.
VESK_TEST_HELPER(vibration_without_xinput) {
  oslayer::modules::Override o;
  // Either library could supply the function, so both have to be absent.
  o.set_absent("xinput1_4.dll", true);
  o.set_absent("xinput9_1_0.dll", true);
  auto display = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope s(display);
  ow::input::set_controller(0, ow::XINPUT_STATE{});
  // Each check has its own bit, so the exit code tells which ones failed: 5 would mean the first
  // and the third.
  int failures = 0;
  if (haptics::xinput_set_state_fn() != nullptr) failures |= 1;
  if (haptics::set_gamepad_vibration(0, 1.0f, 1.0f, 0)) failures |= 2;
  haptics::play_haptic_preset(3);
  if (!display->calls("XInputSetState").empty()) failures |= 4;
  return failures;
}

TEST(HapticsProcess, WithoutXInputNothingVibrates) {
  auto child = vesk_testing::ChildProcess::spawn_self("vibration_without_xinput");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace win32_haptics_test
