/*
 * Paces transfers with a balance of bytes that time refills and requests draw down. reserve does
 * the bookkeeping under a mutex and returns how long the caller owes; wait sleeps that long on the
 * thread, and acquire awaits it in a coroutine. The balance may go below zero, so a request is not
 * split or refused, only delayed. A rate of zero switches pacing off.
 */
#include "vesk-client/sync/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "vesk-client/prefs/prefs.hpp"

namespace vesk_client::sync {

namespace {

RateLimiter::Hooks with_defaults(RateLimiter::Hooks hooks) {
  if (!hooks.now) hooks.now = [] { return oslayer::clock::monotonic_now(); };
  if (!hooks.sleep) hooks.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks.async_sleep) {
    hooks.async_sleep = [](std::chrono::nanoseconds d) -> runtime::Task<void> {
      return runtime::sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    };
  }
  return hooks;
}

// Seconds of debt at `rate` as a duration, rounded to the nearest nanosecond
// (ties to even). A debt far beyond any real transfer saturates instead of
// overflowing the duration.
std::chrono::nanoseconds debt_wait(double debt, std::uint64_t rate) {
  const double nanos = std::nearbyint(debt / static_cast<double>(rate) * 1e9);
  if (!(nanos > 0.0)) return std::chrono::nanoseconds::zero();
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // The limit as a double rounds up to 2^63, so the test has to include equality: converting that
  // value to int64 would be undefined.
  if (nanos >= kMax) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

}  // namespace

double burst_capacity(std::uint64_t rate) {
  return std::max(static_cast<double>(rate) * 0.25, kMinBurstBytes);
}

RateLimiter::RateLimiter(std::uint64_t rate) : RateLimiter(rate, Hooks{}) {}

RateLimiter::RateLimiter(std::uint64_t rate, Hooks hooks)
    : hooks_(with_defaults(std::move(hooks))),
      rate_(rate),
      balance_(burst_capacity(rate)),
      last_refill_(hooks_.now()) {}

std::chrono::nanoseconds RateLimiter::reserve(std::uint64_t bytes) {
  const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
  if (bytes == 0 || rate == 0) return std::chrono::nanoseconds::zero();
  const auto now = hooks_.now();
  std::lock_guard lock(mutex_);
  // A clock reading earlier than the last refill refills nothing.
  const auto elapsed = std::max(now - last_refill_, oslayer::clock::MonotonicTime::duration::zero());
  last_refill_ = now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  // Idle time earns at most one burst: however long the pause, the balance stops at
  // burst_capacity.
  balance_ = std::min(balance_ + seconds * static_cast<double>(rate), burst_capacity(rate));
  // The full amount is taken at once, so later callers queue behind the debt. At 1000 bytes per
  // second with a balance of 100, a request for 600 leaves -500 and waits 0.5 s; another 100 right
  // after waits 0.6 s.
  balance_ -= static_cast<double>(bytes);
  if (balance_ >= 0.0) return std::chrono::nanoseconds::zero();
  return debt_wait(-balance_, rate);
}

void RateLimiter::wait(std::uint64_t bytes) {
  const auto d = reserve(bytes);
  if (d != std::chrono::nanoseconds::zero()) hooks_.sleep(d);
}

runtime::Task<void> RateLimiter::acquire(std::uint64_t bytes) {
  const auto d = reserve(bytes);
  if (d != std::chrono::nanoseconds::zero()) co_await hooks_.async_sleep(d);
}

// Starts afresh with a full burst and forgives any debt; waits already handed out by reserve keep
// their length.
void RateLimiter::reset(std::uint64_t rate) {
  rate_.store(rate, std::memory_order_relaxed);
  const auto now = hooks_.now();
  std::lock_guard lock(mutex_);
  last_refill_ = now;
  balance_ = burst_capacity(rate);
}

double RateLimiter::balance() const {
  std::lock_guard lock(mutex_);
  return balance_;
}

// The saved limit is read on the first call only; a later change takes effect through reset.
RateLimiter& upload_rate_limiter() {
  // Leaked on purpose: transfers on detached runtime threads may still pace
  // themselves while static objects are torn down.
  static RateLimiter* const limiter =
      new RateLimiter(rate_for_limit(prefs::load_client_preferences().upload_limit_mbps));
  return *limiter;
}

}  // namespace vesk_client::sync
