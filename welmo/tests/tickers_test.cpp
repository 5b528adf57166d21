/*
 * Drives the frame timers with made-up instants and frame numbers, so no test waits for a real
 * clock. A tick marks the tickers that are due, moves their due times on and answers how long it
 * is until the next one; end_frame then drops transient tickers by the age of their last touch.
 * Departure hooks work by comparing frames: reset starts a frame, touch names the keys present in
 * it, and run calls the hooks of keys that were there the frame before. The hook used here writes
 * to a global list, which its test has to clear first.
 */
#include "welmo/tickers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tickers_test {

using namespace std::chrono_literals;
using welmo::tickers::DepartureHooks;
using welmo::tickers::DepartureKey;
using welmo::tickers::devtools_wake_deadline;
using welmo::tickers::Duration;
using welmo::tickers::FrameTicker;
using welmo::tickers::FrameTickers;
using welmo::tickers::Instant;

// Well after the clock's zero, so that taking off a lateness such as 9.5 s still gives an instant
// after it.
const Instant kNow = Instant{} + 1000s;

TEST(FrameTickers, FiresOnceAndAnswersTimeToNextDue) {
  struct Case {
    const char* name;
    Duration period;
    Duration late;  // how long ago it came due
    bool throttled;
    Duration next_in;
  };
  // A late ticker keeps its rhythm and skips what it missed: due 9.5 s ago with a period of 1 s,
  // it moves on by ten periods to 0.5 s from now and fires once, not ten times. A ticker that is
  // exactly due waits a full period, not zero. Throttled, periods of 100 and 200 ms step one and a
  // half times their length, while 16 ms is stretched further, to 49.5 ms and not 24.
  const std::vector<Case> cases = {
      {"half a period late", 1s, 500ms, false, 500ms},
      {"nine and a half periods late fires once", 1s, 9500ms, false, 500ms},
      {"exactly due", 1s, 0ms, false, 1s},
      {"throttled 16 ms steps 49.5 ms", 16ms, 0ms, true, 49500us},
      {"throttled 200 ms steps 300 ms", 200ms, 0ms, true, 300ms},
      {"throttled 100 ms steps 150 ms", 100ms, 0ms, true, 150ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameTickers t;
    t.tickers.push_back(FrameTicker{.period = c.period, .due = kNow - c.late});
    const auto answer = t.tick(kNow, c.throttled);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(t.tickers[0].fired);
    // Single-precision seconds in the throttled step: allow a microsecond.
    EXPECT_NEAR(static_cast<double>(answer->count()), static_cast<double>(c.next_in.count()), 1000.0);
    // The ticker's own due time has to agree with the answer, since tick itself moves it on.
    EXPECT_NEAR(static_cast<double>((t.tickers[0].due - kNow).count()), static_cast<double>(c.next_in.count()),
                1000.0);
    // Checked again in the same instant, it is not due any more.
    (void)t.tick(kNow, c.throttled);
    // Each tick sets the flag anew, so a caller has to read fired before the next tick.
    EXPECT_FALSE(t.tickers[0].fired);
  }
}

TEST(FrameTickers, EmptyListAnswersNoneAndEarliestTickerWins) {
  FrameTickers t;
  EXPECT_FALSE(t.tick(kNow, false).has_value());
  // The later ticker stands first in the list, so an answer taken by position would be 800 ms and
  // fail.
  t.tickers.push_back(FrameTicker{.period = 1s, .due = kNow + 800ms});
  t.tickers.push_back(FrameTicker{.period = 1s, .due = kNow + 300ms});
  const auto answer = t.tick(kNow, false);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 300ms);
  EXPECT_FALSE(t.tickers[0].fired);
  EXPECT_FALSE(t.tickers[1].fired);
}

TEST(FrameTickers, ZeroPeriodIsDueEveryFrame) {
  FrameTickers t;
  // Whole periods of zero length can never carry the due time past now, so this case cannot be
  // caught up like the others. The answer stays 0 and the ticker fires on each of the three
  // frames.
  t.tickers.push_back(FrameTicker{.period = 0s, .due = kNow - 1s});
  for (int frame = 0; frame < 3; ++frame) {
    const Instant now = kNow + frame * 16ms;
    const auto answer = t.tick(now, false);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 0ms);
    EXPECT_TRUE(t.tickers[0].fired) << frame;
  }
}

TEST(FrameTickers, TransientTickersLeaveAfterTwoUntouchedFrames) {
  FrameTickers t;
  // Ticker 1 was touched in frame 10: its age is 0 in frame 10, 1 in frame 11 and 2 in frame 12,
  // where it goes. Ticker 3, touched in frame 11, is then only 1 old and stays. Ticker 2 is not
  // transient and outlives even frame 1000.
  t.tickers.push_back(FrameTicker{.identity = 1, .touched = 10, .transient = true});
  t.tickers.push_back(FrameTicker{.identity = 2, .touched = 0, .transient = false});
  t.tickers.push_back(FrameTicker{.identity = 3, .touched = 11, .transient = true});
  EXPECT_EQ(t.end_frame(10), 0u);
  EXPECT_EQ(t.end_frame(11), 0u);
  EXPECT_EQ(t.end_frame(12), 1u);
  ASSERT_EQ(t.tickers.size(), 2u);
  EXPECT_EQ(t.tickers[0].identity, 2u);  // order kept
  EXPECT_EQ(t.tickers[1].identity, 3u);
  EXPECT_EQ(t.end_frame(1000), 1u);
  ASSERT_EQ(t.tickers.size(), 1u);
  EXPECT_EQ(t.tickers[0].identity, 2u);
  // A frame number behind the touch counts as age 0.
  t.tickers.push_back(FrameTicker{.identity = 4, .touched = 50, .transient = true});
  // Subtracted as unsigned numbers, 5 - 50 would wrap to a huge age and drop the ticker at once.
  EXPECT_EQ(t.end_frame(5), 0u);
}

TEST(DevtoolsWakeDeadline, ToastLifetimes) {
  struct Case {
    std::vector<double> secs;
    std::optional<double> wake;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The wake comes 0.35 s before a toast ends: 2.0 gives 1.65. A toast with less than that left,
  // such as 0.3, wakes at its end, but no sooner than 0.016. Zero, negative, NaN and infinite
  // lifetimes are skipped, and of the others the earliest wake wins, so 5.0 (4.65) loses to 2.0
  // (1.65).
  const std::vector<Case> cases = {
      {{2.0}, 1.65},
      {{0.3}, 0.3},
      {{0.01}, 0.016},
      {{}, std::nullopt},
      {{0.0, -1.0, nan, inf}, std::nullopt},
      {{5.0, nan, 2.0, 0.0}, 1.65},
  };
  for (const Case& c : cases) {
    const auto got = devtools_wake_deadline(c.secs);
    ASSERT_EQ(got.has_value(), c.wake.has_value());
    if (c.wake) {
      EXPECT_NEAR(std::chrono::duration<double>(*got).count(), *c.wake, 1e-9);
    }
  }
}

// The hook is a plain function without captures, so it leaves its calls here for the test to read.
std::vector<std::pair<std::uint64_t, std::uint64_t>> g_departed;
void record_departure(welmo_core::context::Context&, std::uint64_t a, std::uint64_t b) { g_departed.emplace_back(a, b); }

TEST(DepartureHooks, HookRunsAtTheEndOfTheFirstFrameWithoutTheKey) {
  g_departed.clear();
  auto ctx = welmo_core::context::Context::make(100, 100, 1);
  DepartureHooks d;
  const DepartureKey kept{1, 1};
  const DepartureKey leaving{2, 7};
  const DepartureKey silent{3, 3};  // no hook: dropped quietly
  d.hooks[leaving] = &record_departure;
  d.hooks[kept] = &record_departure;

  d.reset();  // frame 1
  d.touch(kept);
  d.touch(leaving);
  d.touch(silent);
  EXPECT_EQ(d.run(ctx), 0u);

  d.reset();  // frame 2
  d.touch(kept);
  // Two keys are missing from this frame, leaving and silent, but only the one with a hook is
  // counted.
  EXPECT_EQ(d.run(ctx), 1u);
  ASSERT_EQ(g_departed.size(), 1u);
  EXPECT_EQ(g_departed[0], (std::pair<std::uint64_t, std::uint64_t>{2, 7}));

  d.reset();  // frame 3: already departed, nothing again
  d.touch(kept);
  EXPECT_EQ(d.run(ctx), 0u);

  d.reset();  // frame 4: it comes back ...
  d.touch(kept);
  d.touch(leaving);
  EXPECT_EQ(d.run(ctx), 0u);
  d.reset();  // ... and leaves again, firing again
  // Nothing was touched since the reset, so kept departs along with leaving. With the one from
  // frame 2 that makes three records.
  EXPECT_EQ(d.run(ctx), 2u);
  EXPECT_EQ(g_departed.size(), 3u);
  EXPECT_EQ(d.hooks.size(), 2u);  // hooks stay registered
}

}  // namespace tickers_test
