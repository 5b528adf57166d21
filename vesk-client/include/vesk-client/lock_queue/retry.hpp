#pragma once
// How a failed lock or unlock attempt is treated: whether it is worth
// retrying, how long to wait before the next attempt, and the settings of
// that wait. The wait itself is LockQueue::wait_retry (queue.hpp).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "vesk-core/error.hpp"

namespace vesk_client::lock_queue {

enum class LockFailureKind : std::uint8_t {
  Transient,       // retry later; the request stays queued
  ServerUpdating,  // retry later, marked server_updating
  Permanent,       // give up; the request leaves the queue
};

enum class RetryWaitOutcome : std::uint8_t {
  Elapsed,    // the delay ran out: make the next attempt
  Cancelled,  // the request is no longer in the queue file
  Paused,     // the pause flag was set
};

// Set by the application while a verified update is about to be installed;
// null means "no flag".
using PauseFlag = std::shared_ptr<std::atomic<bool>>;

inline bool is_paused(const PauseFlag& pause) { return pause && pause->load(std::memory_order_relaxed); }

struct RetrySettings {
  // The delay after n attempts, n = 0 .. 5; the last one for every later n.
  std::array<std::uint32_t, 6> delays_ms{500, 500, 1000, 2000, 3000, 5000};
  // The longest sleep between two looks at the queue file and the flag.
  std::chrono::milliseconds poll_interval{120};
  // The monotonic clock; empty: the system's.
  std::function<std::chrono::steady_clock::time_point()> now{};

  std::chrono::steady_clock::time_point monotonic_now() const;
};

// Io: Transient. Network: by substring of its text (the server-updating and
// too-old codes in exact case, the phrases in any ASCII case), updating
// before permanent, else Transient. Every other kind: Permanent.
[[nodiscard]] LockFailureKind classify_lock_failure(const vesk_core::error::CoreError& error);

// The wait after `attempt` failed attempts: 500, 500, 1000, 2000, 3000, then
// 5000 ms, unbounded in attempts.
[[nodiscard]] std::uint32_t lock_retry_delay_ms(std::uint32_t attempt, const RetrySettings& settings = {});

}  // namespace vesk_client::lock_queue
