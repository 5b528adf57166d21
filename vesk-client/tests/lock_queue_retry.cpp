/*
 * Checks the retry side of the lock queue without a server: how a failure is sorted, which delay
 * belongs to an attempt number, and what ends the wait between two attempts. Sorting and delays
 * are plain calls compared with tables. The wait tests share a fixture that puts a real request
 * into a queue in a temporary directory and then blocks on the wait. The wait looks at that queue
 * and at a pause flag while it sleeps, so tests change one of them, or replace the clock, to steer
 * the outcome.
 */
#include "vesk-client/lock_queue/retry.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::lock_queue {
namespace lock_queue_retry_test {

using vesk_core::error::CoreError;
using Kind = LockFailureKind;

// The rows pin the case rules as well as the order: the ERR_ codes match only in their exact case,
// while the header and the phrases match in any ASCII case. A network text that matches nothing is
// transient, so it is retried.
TEST(LockRetryPolicy, ClassifiesByKindThenByTheNetworkText) {
  struct Case {
    const char* name;
    CoreError error;
    Kind kind;
  };
  const Case cases[] = {
      {"io", CoreError::from_io(oslayer::IoError::with_text(oslayer::IoErrorKind::Other, "disk went away")), Kind::Transient},
      {"locked", CoreError::locked("bob", "ws-1", 7), Kind::Permanent},
      {"not found", CoreError::not_found("Not tracked: a.psd"), Kind::Permanent},
      {"access denied", CoreError::access_denied("no"), Kind::Permanent},
      {"database", CoreError::database("locked db"), Kind::Permanent},
      // A non-Network kind is permanent whatever its text says.
      {"updating code in a NotFound", CoreError::not_found("ERR_SERVER_UPDATING"), Kind::Permanent},
      {"updating code", CoreError::network("status: ERR_SERVER_UPDATING soon"), Kind::ServerUpdating},
      {"updating code in other case", CoreError::network("err_server_updating"), Kind::Transient},
      {"draining header, any case", CoreError::network("X-Vesk-Server-Draining: true"), Kind::ServerUpdating},
      {"mandatory update, any case", CoreError::network("Server is INSTALLING A MANDATORY UPDATE"),
       Kind::ServerUpdating},
      {"updating beats certificate", CoreError::network("ERR_SERVER_UPDATING certificate"), Kind::ServerUpdating},
      {"too old", CoreError::network("ERR_CLIENT_VERSION_TOO_OLD: 0.9"), Kind::Permanent},
      {"too old in other case", CoreError::network("err_client_version_too_old"), Kind::Transient},
      {"certificate", CoreError::network("TLS: bad Certificate"), Kind::Permanent},
      {"pin mismatch", CoreError::network("Pin Mismatch for 127.0.0.1"), Kind::Permanent},
      {"unknown issuer", CoreError::network("UnknownIssuer"), Kind::Permanent},
      {"protocol", CoreError::network("Incompatible Vesk protocol 3"), Kind::Permanent},
      {"other network", CoreError::network("connection refused"), Kind::Transient},
      {"no metadata", CoreError::network("Server reported lock acquired without lock metadata"), Kind::Transient},
      // Only A-Z fold: a non-ASCII letter in the phrase does not match.
      {"non-ASCII near miss", CoreError::network("C\xc3\x89RTIFICATE"), Kind::Transient},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_lock_failure(c.error), c.kind);
  }
}

// The attempt number is the index into the six delays and is held to the last one. Attempt 0 reads
// the first slot, attempt 4 reads 3000, and the largest uint32 still gives 5000 rather than
// reading past the end.
TEST(LockRetryPolicy, DelaysGrowThenStayAtFiveSeconds) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0, 500}, {1, 500}, {2, 1000}, {3, 2000}, {4, 3000}, {5, 5000}, {6, 5000},
      {std::numeric_limits<std::uint32_t>::max(), 5000}};
  for (const auto& [attempt, delay] : table) EXPECT_EQ(lock_retry_delay_ms(attempt), delay) << attempt;
  RetrySettings fast;
  // Distinct values show which slot is read: attempt 1 gives the second entry, 2, and attempt 99
  // is held to index 5, giving 6.
  fast.delays_ms = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(lock_retry_delay_ms(1, fast), 2u);
  EXPECT_EQ(lock_retry_delay_ms(99, fast), 6u);
}

// Member order matters: root is built from dir, and rt is destroyed before the directory goes
// away.
struct WaitRetryTest : ::testing::Test {
  vesk_testing::TempDir dir{"vesk-lock-wait"};
  std::filesystem::path root = dir / "ws";
  runtime::Runtime rt{1};

  // If the enqueue fails, the test is marked failed and an empty id comes back, so the caller runs
  // on. The error text is read only on failure, because gtest evaluates the streamed part only
  // then.
  std::string queued_id() {
    auto r = records::enqueue_pending_lock(root, "a.psd", "/a.psd", {records::PendingLockAcquire{"c", false}},
                                           false, "down");
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? r->id : std::string();
  }
  // Blocks the test thread until the wait ends. The default pause is a null flag, meaning that
  // nothing can pause the wait.
  RetryWaitOutcome wait(std::uint32_t delay, const std::string& id, PauseFlag pause = {},
                        RetrySettings settings = {}) {
    return rt.block_on(LockQueue::wait_retry(delay, root, id, std::move(pause), std::move(settings)));
  }
};

TEST_F(WaitRetryTest, EndsAtOnceForAZeroDelayAMissingRequestOrAPause) {
  const auto set = std::make_shared<std::atomic<bool>>(true);
  const auto clear = std::make_shared<std::atomic<bool>>(false);
  const std::string id = queued_id();
  struct Case {
    const char* name;
    std::uint32_t delay;
    std::string id;
    PauseFlag pause;
    RetryWaitOutcome outcome;
  };
  // The rows fix the precedence: a zero delay wins over everything, then a set pause, then a
  // missing request. The 600000 ms rows would hang for ten minutes if the wait slept before its
  // first look.
  const Case cases[] = {
      {"zero delay, missing id", 0, "lq-missing00", nullptr, RetryWaitOutcome::Elapsed},
      {"zero delay, paused", 0, id, set, RetryWaitOutcome::Elapsed},
      {"missing id", 600000, "lq-missing00", nullptr, RetryWaitOutcome::Cancelled},
      {"missing id, flag clear", 600000, "lq-missing00", clear, RetryWaitOutcome::Cancelled},
      {"id differs in case only", 600000, "LQ" + id.substr(2), nullptr, RetryWaitOutcome::Cancelled},
      {"paused beats missing", 600000, "lq-missing00", set, RetryWaitOutcome::Paused},
      {"paused, queued", 600000, id, set, RetryWaitOutcome::Paused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait(c.delay, c.id, c.pause), c.outcome);
  }
}

TEST_F(WaitRetryTest, AQueuedRequestWaitsOutTheDelay) {
  const std::string id = queued_id();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait(30, id), RetryWaitOutcome::Elapsed);
  // Only a lower bound is checked, as a busy machine may make the wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // Waiting out the delay leaves the request queued; taking it out is left to the caller.
  EXPECT_EQ(records::load_pending_requests(root).size(), 1u);
}

TEST_F(WaitRetryTest, TheInjectedClockDecidesTheDeadline) {
  const std::string id = queued_id();
  // Two readings at the start, then the clock jumps past the hour-long
  // delay: one poll, no real hour.
  auto calls = std::make_shared<int>(0);
  RetrySettings settings;
  // The counter is shared, so copies of the settings still count together. Readings one and two
  // give the base time, and the third is two hours on, past the 3600000 ms delay.
  settings.now = [calls] {
    const auto base = std::chrono::steady_clock::time_point{};
    return (*calls)++ < 2 ? base : base + std::chrono::hours(2);
  };
  settings.poll_interval = std::chrono::milliseconds(1);
  EXPECT_EQ(wait(3600000, id, {}, settings), RetryWaitOutcome::Elapsed);
  // Pins the number of clock readings, so a change that reads the clock once more in the wait must
  // also change this test.
  EXPECT_EQ(*calls, 3);
}

TEST_F(WaitRetryTest, SeesARemovalOrAPauseFromAnotherThreadAtTheNextPoll) {
  for (const bool pause_it : {false, true}) {
    SCOPED_TRACE(pause_it ? "pause" : "remove");
    const std::string id = queued_id();
    const auto pause = std::make_shared<std::atomic<bool>>(false);
    // Written by the waiting side and read by the other thread, hence atomic.
    std::atomic<bool> waiting{false};
    RetrySettings settings;
    // Mark the first poll so the change lands while the wait sleeps.
    settings.now = [&waiting] {
      waiting = true;
      return std::chrono::steady_clock::now();
    };
    std::thread other([&] {
      while (!waiting) std::this_thread::yield();
      if (pause_it)
        pause->store(true);
      else
        EXPECT_TRUE(records::remove_pending_lock(root, id).value_or(false));
    });
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = wait(600000, id, pause, settings);
    // Joined before the checks, because the thread uses locals of this round by reference.
    other.join();
    EXPECT_EQ(outcome, pause_it ? RetryWaitOutcome::Paused : RetryWaitOutcome::Cancelled);
    // A guard only: the wait ends within a few polls, never near the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    (void)records::remove_pending_lock(root, id);
  }
}

}  // namespace lock_queue_retry_test
}  // namespace vesk_client::lock_queue
