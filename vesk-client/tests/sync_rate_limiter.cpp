#include "vesk-client/sync/rate_limiter.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::sync {
namespace sync_rate_limiter_test {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint64_t kMiB = 1'048'576;

// A limiter on a clock the test moves by hand; sleeps are recorded, not slept.
struct FakeLimiter {
  oslayer::clock::MonotonicTime now{std::chrono::hours(1)};
  std::vector<nanoseconds> slept;
  std::vector<nanoseconds> awaited;
  RateLimiter limiter;

  explicit FakeLimiter(std::uint64_t rate)
      : limiter(rate, RateLimiter::Hooks{
                          .now = [this] { return now; },
                          .sleep = [this](nanoseconds d) { slept.push_back(d); },
                          .async_sleep = [this](nanoseconds d) -> runtime::Task<void> {
                            awaited.push_back(d);
                            co_return;
                          },
                      }) {}
};

TEST(RateLimiter, BurstIsAQuarterSecondButAtLeast64KiB) {
  EXPECT_EQ(burst_capacity(0), 65'536.0);
  EXPECT_EQ(burst_capacity(262'143), 65'536.0);
  EXPECT_EQ(burst_capacity(kMiB), 262'144.0);
  EXPECT_EQ(rate_for_limit(0), 0u);
  EXPECT_EQ(rate_for_limit(5), 5'242'880u);
  // The largest limit a preference holds fits without overflow.
  EXPECT_EQ(rate_for_limit(4'294'967'295u), 4'503'599'626'321'920u);
}

TEST(RateLimiter, UnlimitedAndZeroBytesNeverTouchTheBucket) {
  FakeLimiter unlimited(0);
  EXPECT_EQ(unlimited.limiter.reserve(std::uint64_t{1} << 40), nanoseconds::zero());
  EXPECT_EQ(unlimited.limiter.balance(), 65'536.0);

  // A zero-byte reservation must not move the last refill: the half second
  // before it still counts for the next caller.
  FakeLimiter f(kMiB);
  EXPECT_EQ(f.limiter.reserve(262'144), nanoseconds::zero());
  f.now += 500ms;
  EXPECT_EQ(f.limiter.reserve(0), nanoseconds::zero());
  EXPECT_EQ(f.limiter.balance(), 0.0);
  EXPECT_EQ(f.limiter.reserve(1), nanoseconds::zero());
  EXPECT_EQ(f.limiter.balance(), 262'143.0);
}

TEST(RateLimiter, DebtIsWaitedOffAtTheRate) {
  // Burst first, then a whole second's worth with no time passed.
  FakeLimiter f(kMiB);
  EXPECT_EQ(f.limiter.reserve(262'144), nanoseconds::zero());
  EXPECT_EQ(f.limiter.reserve(kMiB), 1s);
  EXPECT_EQ(f.limiter.balance(), -1'048'576.0);

  // (300,000 - 262,144) / 1,048,576 s = 36,102,294.92 ns, rounded to nearest.
  FakeLimiter g(kMiB);
  EXPECT_EQ(g.limiter.reserve(300'000), nanoseconds(36'102'295));

  // Callers queue behind each other's debt.
  FakeLimiter h(kMiB);
  ASSERT_EQ(h.limiter.reserve(262'144), nanoseconds::zero());
  EXPECT_EQ(h.limiter.reserve(kMiB), 1s);
  EXPECT_EQ(h.limiter.reserve(kMiB), 2s);
  // Half a second later half a MiB of debt is paid off.
  h.now += 500ms;
  EXPECT_EQ(h.limiter.reserve(1), nanoseconds(1'500'000'954));
}

TEST(RateLimiter, IdleRefillIsCappedAtTheBurst) {
  FakeLimiter f(kMiB);
  ASSERT_EQ(f.limiter.reserve(262'144), nanoseconds::zero());
  f.now += std::chrono::hours(1);
  EXPECT_EQ(f.limiter.reserve(262'144), nanoseconds::zero());
  EXPECT_EQ(f.limiter.reserve(1), nanoseconds(954));
}

TEST(RateLimiter, ClockGoingBackwardsRefillsNothing) {
  FakeLimiter f(kMiB);
  ASSERT_EQ(f.limiter.reserve(262'144), nanoseconds::zero());
  f.now -= 10s;
  EXPECT_EQ(f.limiter.reserve(kMiB), 1s);
  EXPECT_EQ(f.limiter.balance(), -1'048'576.0);
  // The earlier reading became the last refill: time from there counts.
  f.now += 1s;
  EXPECT_EQ(f.limiter.reserve(1), nanoseconds(954));
}

TEST(RateLimiter, HighestRateDoesNotOverflow) {
  const std::uint64_t rate = rate_for_limit(4'294'967'295u);
  FakeLimiter f(rate);
  const auto burst = static_cast<std::uint64_t>(burst_capacity(rate));
  EXPECT_EQ(f.limiter.reserve(burst), nanoseconds::zero());
  EXPECT_EQ(f.limiter.reserve(rate), 1s);
}

TEST(RateLimiter, ResetForgetsTheDebtAndFillsAtTheNewRate) {
  FakeLimiter f(kMiB);
  ASSERT_EQ(f.limiter.reserve(10 * kMiB), nanoseconds(9'750'000'000));
  f.limiter.reset(2 * kMiB);
  EXPECT_EQ(f.limiter.rate(), 2 * kMiB);
  EXPECT_EQ(f.limiter.balance(), 524'288.0);
  EXPECT_EQ(f.limiter.reserve(524'288), nanoseconds::zero());
  f.limiter.reset(0);
  EXPECT_EQ(f.limiter.reserve(kMiB), nanoseconds::zero());
}

TEST(RateLimiter, WaitAndAcquireSleepOnlyForADebt) {
  FakeLimiter f(kMiB);
  f.limiter.wait(262'144);
  EXPECT_TRUE(f.slept.empty());
  f.limiter.wait(kMiB);
  EXPECT_EQ(f.slept, std::vector<nanoseconds>{1s});

  runtime::Runtime rt(1, 1);
  FakeLimiter g(kMiB);
  rt.block_on(g.limiter.acquire(262'144));
  EXPECT_TRUE(g.awaited.empty());
  rt.block_on(g.limiter.acquire(kMiB));
  EXPECT_EQ(g.awaited, std::vector<nanoseconds>{1s});
  EXPECT_TRUE(g.slept.empty());
}

TEST(RateLimiter, AsyncWaitSleepsOnTheRuntimeTimer) {
  // The real timer: a small debt must actually be awaited, not skipped.
  runtime::Runtime rt(1, 1);
  RateLimiter limiter(kMiB);
  ASSERT_EQ(limiter.reserve(262'144), nanoseconds::zero());
  const auto start = std::chrono::steady_clock::now();
  rt.block_on(limiter.acquire(10'486));  // about 10 ms of debt
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9ms);
}

TEST(RateLimiter, ConcurrentReservationsAreAllCounted) {
  FakeLimiter f(kMiB);
  constexpr int kThreads = 8;
  constexpr int kEach = 1'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) (void)f.limiter.reserve(100);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.limiter.balance(), 262'144.0 - 100.0 * kThreads * kEach);
}

}  // namespace sync_rate_limiter_test
}  // namespace vesk_client::sync
