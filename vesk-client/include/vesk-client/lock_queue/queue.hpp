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

// Called after each failed attempt that left the request queued.
using OnQueued = std::function<void()>;

// The run-ending texts of each twin (all Network errors).
struct RunTexts {
  const char* paused;     // the flag was set before an attempt
  const char* vanished;   // the request was gone when its failure was recorded
  const char* cancelled;  // the request was removed while waiting
  const char* kept;       // the flag was set while waiting; the request stays queued
};
inline constexpr RunTexts kLockRunTexts{
    "Lock request paused in queue while Vesk Client installs a mandatory update",
    "Queued lock request cancelled by user", "Queued lock request cancelled",
    "Lock request kept in queue while Vesk Client installs a mandatory update"};
inline constexpr RunTexts kUnlockRunTexts{
    "Unlock request paused in queue while Vesk Client installs a mandatory update",
    "Queued unlock request cancelled by user", "Queued unlock request cancelled",
    "Unlock request kept in queue while Vesk Client installs a mandatory update"};
inline constexpr const char* kNotTrackedTemplate = "Not tracked: {}";

// Takes the server's lock of each local path in order. A passing failure
// queues the request and retries it after the policy's delay until the
// server answers; a refusal, a permanent failure, a cancelled or paused
// request ends the run. The lock fields of every lock granted are saved at
// the end, also when the run then fails, and presence is published after a
// run that succeeded.
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<vesk_core::rpc::LockInfo>>> lock_paths(
    std::filesystem::path root, std::vector<std::filesystem::path> paths, std::string comment, bool steal,
    LockQueueOptions options, OnQueued on_queued = {},
    transport::Transport& transport = transport::Transport::process(), RetrySettings settings = {});

// The twin that releases: the workspace-relative paths the server released
// (an answer of `released` false leaves the entry as it is and goes on).
[[nodiscard]] runtime::Task<vesk_core::CoreResult<std::vector<std::string>>> unlock_paths(
    std::filesystem::path root, std::vector<std::filesystem::path> paths, bool force_break, std::string reason,
    LockQueueOptions options, transport::Transport& transport = transport::Transport::process(),
    RetrySettings settings = {});

// One drain: the requests that left the queue for good (with the failure's
// text), and the counts of those served and of those kept for later.
struct LockQueueDrainReport {
  std::vector<std::pair<std::string, std::string>> failed;  // (rel_path, message), in queue order
  std::uint64_t completed = 0;
  std::uint64_t deferred = 0;
};

class LockQueue {
 public:
  // Waits `delay_ms` on the monotonic clock, looking at the pause flag and
  // the queue file at least every poll interval: Paused when the flag is
  // set, Cancelled when no request has `id` any more, else Elapsed.
  [[nodiscard]] static runtime::Task<RetryWaitOutcome> wait_retry(std::uint32_t delay_ms,
                                                                  std::filesystem::path root, std::string id,
                                                                  PauseFlag pause, RetrySettings settings = {});

  // One fail-fast run per queued request, in file order, never waiting:
  // served requests and permanent failures leave the queue, the others are
  // kept with attempts + 1. An empty queue opens nothing; a workspace
  // database that cannot be opened is the error.
  [[nodiscard]] static runtime::Task<vesk_core::CoreResult<LockQueueDrainReport>> drain(
      std::filesystem::path root, transport::Transport& transport = transport::Transport::process(),
      RetrySettings settings = {});
};

}  // namespace vesk_client::lock_queue
