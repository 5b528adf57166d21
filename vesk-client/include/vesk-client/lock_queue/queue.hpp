#pragma once
// The lock queue: lock and unlock runs that survive passing server failures
// by queueing the request (records/pending_locks.hpp) and retrying it, and
// the drain that works a workspace's queued requests once each.
//
//   auto locks = co_await lock_queue::lock_paths(root, {file}, "retouch", false, {pause, false}, on_queued);
//   auto report = co_await lock_queue::LockQueue::drain(root);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vesk-client/lock_queue/retry.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/transport/connection.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/rpc/lock_responses.hpp"

namespace vesk_client::lock_queue {

struct LockQueueOptions {
  PauseFlag pause{};       // set: stop before the next attempt or wait
  bool fail_fast = false;  // the first failed attempt ends the run; nothing is queued
};

class LockQueue {
 public:
  // Waits `delay_ms` on the monotonic clock, looking at the pause flag and
  // the queue file at least every poll interval: Paused when the flag is
  // set, Cancelled when no request has `id` any more, else Elapsed.
  [[nodiscard]] static runtime::Task<RetryWaitOutcome> wait_retry(std::uint32_t delay_ms,
                                                                  std::filesystem::path root, std::string id,
                                                                  PauseFlag pause, RetrySettings settings = {});
};

}  // namespace vesk_client::lock_queue
