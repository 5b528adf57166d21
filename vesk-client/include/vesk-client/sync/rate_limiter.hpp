#pragma once
// Pacing of chunk transfers to the user's bandwidth limits: a token bucket in
// bytes. A caller is never refused; it takes its bytes at once and waits off
// the debt, and later callers first wait off the debt of those before them.
//
//   auto wait = limiter.reserve(frame_bytes);     // never sleeps
//   limiter.wait(batch_bytes);                     // blocking threads only
//   co_await limiter.acquire(frame_bytes);         // tasks on the runtime
//
// The process-wide upload limiter is `upload_rate_limiter()`; the download
// limiter is `prefs::bandwidth_caps()`. Saving the preferences resets both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "oslayer/clock.hpp"
#include "vesk-client/runtime/runtime.hpp"

namespace vesk_client::sync {

// Bytes per second of one unit of a preference limit.
inline constexpr std::uint64_t kBytesPerMbps = 1'048'576;
// The smallest burst a limiter allows, whatever its rate.
inline constexpr double kMinBurstBytes = 65'536.0;

// The rate of a preference limit: 0 stays 0 (unlimited); the product of a
// 32-bit limit and one MiB always fits 64 bits.
constexpr std::uint64_t rate_for_limit(std::uint32_t limit_mbps) {
  return static_cast<std::uint64_t>(limit_mbps) * kBytesPerMbps;
}

// The most the bucket holds at `rate`: a quarter second of traffic, at least
// 64 KiB so that small rates still let a whole frame through.
double burst_capacity(std::uint64_t rate);

class RateLimiter {
 public:
  using Clock = std::function<oslayer::clock::MonotonicTime()>;
  using BlockingSleep = std::function<void(std::chrono::nanoseconds)>;
  using AsyncSleep = std::function<runtime::Task<void>(std::chrono::nanoseconds)>;

  struct Hooks {
    Clock now;              // default: the monotonic clock
    BlockingSleep sleep;    // default: std::this_thread::sleep_for
    AsyncSleep async_sleep; // default: runtime::sleep_for on the task's executor
  };

  // Full at construction: the balance is the burst capacity.
  explicit RateLimiter(std::uint64_t rate);
  RateLimiter(std::uint64_t rate, Hooks hooks);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes the bytes from the bucket and returns how long the caller must wait
  // before sending them (zero when nothing is owed). Takes the lock only for
  // the arithmetic, and not at all for 0 bytes or an unlimited rate.
  [[nodiscard]] std::chrono::nanoseconds reserve(std::uint64_t bytes);

  // reserve, then a blocking sleep of the wait.
  void wait(std::uint64_t bytes);

  // reserve, then a timer wait on the runtime; nothing is awaited for a zero wait.
  runtime::Task<void> acquire(std::uint64_t bytes);

  // A new rate, with the bucket full at it: an outstanding debt is forgotten.
  void reset(std::uint64_t rate);

  std::uint64_t rate() const { return rate_.load(std::memory_order_relaxed); }
  // The bucket's balance in bytes (negative while in debt), as last stored.
  double balance() const;

 private:
  Hooks hooks_;
  std::atomic<std::uint64_t> rate_;
  mutable std::mutex mutex_;  // guards balance_ and last_refill_
  double balance_;
  oslayer::clock::MonotonicTime last_refill_;
};

// The process-wide upload limiter, created on first use from the saved
// preferences' upload limit; never destroyed.
RateLimiter& upload_rate_limiter();

}  // namespace vesk_client::sync
