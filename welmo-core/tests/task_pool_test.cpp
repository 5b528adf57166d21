/*
 * Exercises TaskPool from spawn to take_result: worker growth, queue limits by class, failures,
 * cancellation, window wakes and shutdown. Jobs run on worker threads while the test thread polls
 * their handles, and a Gate holds workers inside a job so that queue lengths become predictable.
 * An outcome is handed over once, after which its handle reads as pending again. Refused and
 * cancelled jobs also answer through their handles, so spawn itself reports no error. Gates and
 * counters captured by reference are declared before the pool that uses them, which makes them
 * outlive it.
 */
#include "welmo-core/task_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace task_pool_test {

using namespace std::chrono_literals;
using welmo_core::task_pool::spawn_background_task;
using welmo_core::task_pool::TaskClass;
using welmo_core::task_pool::TaskHandle;
using welmo_core::task_pool::TaskPool;
using welmo_core::task_pool::WakeHandle;
using welmo_core::task_pool::kMaxOutcomes;
using welmo_core::task_pool::TaskOutcome;
using welmo_core::task_pool::TaskPoll;
using Kind = welmo_core::task_pool::TaskPoll<int>::Kind;

// A gate that jobs wait on, so tests decide when workers are busy.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
  // Counts the arrival before blocking, so wait_entered can tell that a worker has taken the job
  // off the queue. It also returns on cancellation; otherwise stopping a pool with a closed gate
  // would leave its workers here forever.
  void wait(const std::atomic<bool>& cancelled) {
    entered.fetch_add(1);
    while (!open.load() && !cancelled.load()) std::this_thread::sleep_for(200us);
  }
  void wait_entered(int n) const {
    while (entered.load() < n) std::this_thread::sleep_for(200us);
  }
};

// Polls until the outcome is no longer pending and takes it in the same call. Use it once per
// handle: an outcome already taken reads as pending, so a second call would loop without end.
template <class T>
welmo_core::task_pool::TaskPoll<T> wait_result(TaskPool& pool, const TaskHandle& h) {
  for (;;) {
    auto r = pool.take_result<T>(h);
    if (!r.pending()) return r;
    std::this_thread::sleep_for(100us);
  }
}

std::string thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(TaskPool, WorkersStartOneAtATimeUpToTheCap) {
  // The cap follows the core count between bounds: 16 gives 4, 2 gives 2, and 0, an unknown count,
  // also gives 2.
  EXPECT_EQ(TaskPool::max_workers_for(16), 4u);
  EXPECT_EQ(TaskPool::max_workers_for(2), 2u);
  EXPECT_EQ(TaskPool::max_workers_for(0), 2u);

  Gate gate;
  TaskPool pool({}, 16);
  const auto first = pool.spawn(TaskClass::High, [&](const std::atomic<bool>& c) {
    gate.wait(c);
    return thread_name();
  });
  EXPECT_EQ(pool.workers(), 1u);
  // Needed before the next spawn: if the first job were still queued, the second would make two
  // queued jobs for one worker and start another worker too early.
  gate.wait_entered(1);  // worker 0 busy, nothing queued
  pool.spawn(TaskClass::High, [&](const std::atomic<bool>& c) {
    gate.wait(c);
    return 0;
  });
  EXPECT_EQ(pool.workers(), 1u) << "one queued job, one worker: no growth";
  // Two queued now, more than the one worker.
  pool.spawn(TaskClass::High, [&](const std::atomic<bool>& c) {
    gate.wait(c);
    return 0;
  });
  EXPECT_EQ(pool.workers(), 2u);
  for (int i = 0; i < 50; ++i) pool.spawn(TaskClass::Normal, [] { return 0; });
  EXPECT_EQ(pool.workers(), 4u);
  gate.open = true;
  const auto name = wait_result<std::string>(pool, first);
  ASSERT_TRUE(name.ready());
  EXPECT_EQ(*name.value, "welmo-task-0");

  Gate gate2;
  TaskPool small({}, 2);
  for (int i = 0; i < 50; ++i) small.spawn(TaskClass::Low, [&](const std::atomic<bool>& c) {
    gate2.wait(c);
    return 0;
  });
  EXPECT_EQ(small.workers(), 2u);
  gate2.open = true;
}

// Low is refused once 224 jobs are queued, while High may fill the remaining 32 places up to 256.
// The job held by the worker does not count towards either figure.
TEST(TaskPool, QueueLimitsByClass) {
  Gate gate;
  TaskPool pool({}, 1);
  auto blocker = [&](const std::atomic<bool>& c) {
    gate.wait(c);
    return 1;
  };
  pool.spawn(TaskClass::High, blocker);
  gate.wait_entered(1);  // the one worker holds it; the queue is empty

  std::vector<TaskHandle> queued;
  for (int i = 0; i < 224; ++i) queued.push_back(pool.spawn(TaskClass::Normal, blocker));
  const auto low = pool.spawn(TaskClass::Low, blocker);
  // A refused spawn still returns a handle, whose outcome is already stored as Failed, so no
  // waiting is needed here.
  auto refused = pool.take_result<int>(low);
  EXPECT_EQ(refused.kind, Kind::Failed);
  EXPECT_EQ(refused.error, "task queue full (256 pending)");

  for (int i = 224; i < 256; ++i) {
    const auto h = pool.spawn(TaskClass::High, blocker);
    ASSERT_TRUE(pool.take_result<int>(h).pending()) << "accepted at " << i;
    queued.push_back(h);
  }
  EXPECT_EQ(pool.queued(), 256u);
  const auto high = pool.spawn(TaskClass::High, blocker);
  const auto normal = pool.spawn(TaskClass::Normal, blocker);
  EXPECT_EQ(pool.take_result<int>(high).error, "task queue full (256 pending)");
  EXPECT_EQ(pool.take_result<int>(normal).kind, Kind::Failed);
  gate.open = true;
  // All 256 accepted jobs must finish normally, which shows that the refused spawns displaced none
  // of them.
  for (const auto& h : queued) EXPECT_TRUE(wait_result<int>(pool, h).ready());
}

TEST(TaskPool, OutcomesAreCollectedOnceWithTheirType) {
  TaskPool pool;
  const auto ok = pool.spawn(TaskClass::High, [] { return 42; });
  auto r = wait_result<int>(pool, ok);
  ASSERT_TRUE(r.ready());
  EXPECT_EQ(*r.value, 42);
  EXPECT_TRUE(pool.take_result<int>(ok).pending()) << "taken once";

  const auto typed = pool.spawn(TaskClass::High, [] { return std::string("text"); });
  // Asking for the wrong type uses up the outcome as well: the string is discarded, and the
  // correct request that follows finds nothing.
  auto wrong = wait_result<int>(pool, typed);
  EXPECT_EQ(wrong.kind, Kind::Failed);
  EXPECT_EQ(wrong.error, "task result type mismatch");
  EXPECT_TRUE(pool.take_result<std::string>(typed).pending()) << "the value is gone";

  // std::function gives lambdas with different bodies one common type, so they can share an array.
  struct Case {
    std::function<int()> body;
    const char* text;
  };
  // The error text comes from what() for a standard exception and from the string itself for a
  // thrown std::string; a thrown value of another type, such as 17, gets the fixed message.
  const Case failures[] = {
      {[]() -> int { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[]() -> int { throw std::string("owned text"); }, "owned text"},
      {[]() -> int { throw 17; }, "background task panicked"},
  };
  for (const Case& c : failures) {
    const auto h = pool.spawn(TaskClass::Normal, c.body);
    const auto f = wait_result<int>(pool, h);
    EXPECT_EQ(f.kind, Kind::Failed);
    EXPECT_EQ(f.error, c.text);
  }
  // Jobs that threw must leave the in-flight count just as finished ones do.
  EXPECT_EQ(pool.in_flight(), 0u);
}

TEST(TaskPool, CancellationBeforeAndWhileRunning) {
  Gate gate;
  TaskPool pool({}, 1);
  std::atomic<int> ran{0};
  const auto running = pool.spawn(TaskClass::High, [&](const std::atomic<bool>& c) {
    gate.wait(c);
    ran.fetch_add(1);
    return 1;
  });
  gate.wait_entered(1);
  const auto queued = pool.spawn(TaskClass::High, [&] {
    ran.fetch_add(100);
    return 2;
  });
  queued.cancel();
  // The only worker is still held at the gate, so this answer cannot have come from a worker; the
  // handle's cancel flag is enough.
  EXPECT_EQ(pool.take_result<int>(queued).kind, Kind::Cancelled) << "still queued, already cancelled";
  running.cancel();
  // The body leaves the gate through its cancel flag, adds 1 and returns normally, yet its return
  // value is dropped in favour of Cancelled.
  EXPECT_EQ(wait_result<int>(pool, running).kind, Kind::Cancelled);
  // The cancelled queued job is reported without running.
  const auto marker = pool.spawn(TaskClass::Low, [] { return 3; });
  EXPECT_TRUE(wait_result<int>(pool, marker).ready());
  EXPECT_EQ(ran.load(), 1) << "the running body finished, the queued one never ran";
}

TEST(TaskPool, WakesOnlyLiveWindows) {
  std::atomic<int> wakes{0};
  std::atomic<std::uintptr_t> last{0};
  TaskPool pool([&](std::uintptr_t w) {
    last = w;
    wakes.fetch_add(1);
  });
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  // The first two targets wake: one has a live flag and the other has no flag at all, which counts
  // as live. The third window's flag is false and the fourth names no window, hence two wakes.
  const WakeHandle targets[] = {{0x1234, alive}, {0x99, nullptr}, {0x55, gone}, {std::nullopt, alive}};
  for (const auto& t : targets) {
    const auto h = pool.spawn(TaskClass::High, [] { return 0; }, t);
    ASSERT_TRUE(wait_result<int>(pool, h).ready());
  }
  // The result becomes visible before the wake is posted; let the last post land.
  pool.stop();
  EXPECT_EQ(wakes.load(), 2);
}

TEST(TaskPool, StopCancelsQueuedJobsAndLaterSpawns) {
  Gate gate;
  std::atomic<int> ran{0};
  TaskPool pool({}, 2);
  std::vector<TaskHandle> handles;
  // The index is captured by value because the job may run after its loop iteration has ended.
  for (int i = 0; i < 200; ++i)
    handles.push_back(pool.spawn(TaskClass::Normal, [&, i](const std::atomic<bool>& c) {
      gate.wait(c);  // released by the cancel flag that stop sets
      ran.fetch_add(1);
      return i;
    }));
  gate.wait_entered(2);
  pool.stop();
  EXPECT_EQ(pool.workers(), 0u);
  // Only the two jobs already inside the gate can reach the counter; the other 198 are answered
  // without running.
  EXPECT_LE(ran.load(), 2);
  // Includes the two jobs that were running: they return a number, but cancellation decides the
  // outcome.
  for (const auto& h : handles) EXPECT_EQ(pool.take_result<int>(h).kind, Kind::Cancelled);
  const auto late = pool.spawn(TaskClass::High, [] { return 1; });
  EXPECT_EQ(pool.take_result<int>(late).kind, Kind::Cancelled);
}

TEST(TaskPool, StressLosesNoCompletion) {
  std::atomic<int> wakes{0};
  TaskPool pool([&](std::uintptr_t) { wakes.fetch_add(1); });
  auto alive = std::make_shared<std::atomic<bool>>(true);
  constexpr int kTotal = 5000;
  std::vector<TaskHandle> pending;
  std::set<int> seen;
  int submitted = 0;
  // Ends only when 5000 different results have been collected, so a lost completion shows up as a
  // test that never finishes rather than as a failed check.
  while (static_cast<int>(seen.size()) < kTotal) {
    // Keep well inside the queue and outcome limits, collecting as we go.
    while (submitted < kTotal && pending.size() < 200) {
      const int n = submitted++;
      // Cycles through the raw class values 0, 1 and 2. At most 200 jobs are outstanding, below
      // the 224 at which Low is refused, so no class is turned away.
      const std::uint8_t cls = static_cast<std::uint8_t>(n % 3);
      pending.push_back(spawn_background_task(
          pool, WakeHandle{1, alive}, cls, std::make_unique<int>(n),
          [](std::unique_ptr<int> payload, const std::atomic<bool>&) { return *payload * 2; }));
    }
    for (auto it = pending.begin(); it != pending.end();) {
      auto r = pool.take_result<int>(*it);
      if (r.pending()) {
        ++it;
        continue;
      }
      ASSERT_TRUE(r.ready()) << r.error;
      // The job doubles its number and this halves it, so job 21 returns 42 and is recorded as 21.
      // A failed insertion would mean the same job was reported twice.
      EXPECT_TRUE(seen.insert(*r.value / 2).second);
      it = pending.erase(it);
    }
  }
  EXPECT_EQ(pool.in_flight(), 0u);
  // Must come before the wake count is read, because a result can be taken before its wake has
  // been posted.
  pool.stop();
  EXPECT_EQ(wakes.load(), kTotal);

  // Shut down with a full queue: nothing runs after stop, every job answers.
  Gate gate;
  TaskPool busy({}, 4);
  std::vector<TaskHandle> queued;
  for (int i = 0; i < 256; ++i)
    queued.push_back(busy.spawn(TaskClass::High, [&](const std::atomic<bool>& c) {
      gate.wait(c);
      return 0;
    }));
  busy.stop();
  for (const auto& h : queued) EXPECT_EQ(busy.take_result<int>(h).kind, Kind::Cancelled);
}

TEST(TaskPool, FirstIdIsOneAndIdsAreNeverReused) {
  TaskPool pool;
  const auto a = pool.spawn(TaskClass::High, [] { return 0; });
  const auto b = pool.spawn(TaskClass::High, [] { return 0; });
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(b.id, 2u);
  pool.stop();
  // A spawn after stop is cancelled at once but still uses up an id, so handles stay distinct even
  // then.
  EXPECT_EQ(pool.spawn(TaskClass::High, [] { return 0; }).id, 3u);
}

TEST(TaskPool, OutcomesNobodyTakesPastTheLimitAreCounted) {
  for (const auto& [stored, dropped] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {kMaxOutcomes, 0}, {kMaxOutcomes + 1, 1}, {kMaxOutcomes + 88, 88}}) {
    TaskPool pool;
    // Stores outcomes directly under ids 1 to stored without running jobs, which makes the order
    // of arrival exact. With 88 past the limit, the outcomes of ids 1 to 88 are dropped.
    for (std::uint64_t id = 1; id <= stored; ++id) pool.complete(id, TaskOutcome{});
    EXPECT_EQ(pool.dropped_outcomes(), dropped) << stored;
    // The oldest went; the newest is still there to take.
    const TaskHandle newest{std::make_shared<std::atomic<bool>>(false), stored};
    EXPECT_EQ(pool.take_result<int>(newest).kind, TaskPoll<int>::Kind::Cancelled);
    if (dropped > 0) {
      const TaskHandle oldest{std::make_shared<std::atomic<bool>>(false), 1};
      // A dropped outcome reads as pending, not as a failure, so a caller cannot tell it from a
      // job still at work.
      EXPECT_TRUE(pool.take_result<int>(oldest).pending());
    }
    // Taking an outcome frees its room: one more stored drops nothing more.
    pool.complete(stored + 1, TaskOutcome{});
    EXPECT_EQ(pool.dropped_outcomes(), dropped) << stored;
  }
}

}  // namespace task_pool_test
