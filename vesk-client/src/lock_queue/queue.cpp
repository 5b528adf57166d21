/*
 * Waits out a retry delay in short sleeps, ending early when the pause flag is set or the request
 * is no longer among the pending records.
 */
#include "vesk-client/lock_queue/queue.hpp"

#include <algorithm>

#include "vesk-client/records/pending_locks.hpp"

namespace vesk_client::lock_queue {

namespace {

// Loads the records afresh on each call, so a removal made during the wait is noticed.
bool still_queued(const std::filesystem::path& root, const std::string& id) {
  const auto requests = records::load_pending_requests(root);
  return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.id == id; });
}

}  // namespace

runtime::Task<RetryWaitOutcome> LockQueue::wait_retry(std::uint32_t delay_ms, std::filesystem::path root,
                                                      std::string id, PauseFlag pause, RetrySettings settings) {
  const auto deadline = settings.monotonic_now() + std::chrono::milliseconds(delay_ms);
  for (;;) {
    const auto now = settings.monotonic_now();
    // Checked first, so a zero delay gives Elapsed even while paused.
    if (now >= deadline) co_return RetryWaitOutcome::Elapsed;
    if (is_paused(pause)) co_return RetryWaitOutcome::Paused;
    if (!still_queued(root, id)) co_return RetryWaitOutcome::Cancelled;
    const auto remaining = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    // Sleeps at most one poll interval: 1200 ms polled every 500 sleeps about 500, 500 and 200.
    co_await runtime::sleep_for(std::min<std::chrono::steady_clock::duration>(remaining, settings.poll_interval));
  }
}

}  // namespace vesk_client::lock_queue
