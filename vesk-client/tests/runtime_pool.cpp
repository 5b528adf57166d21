#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/runtime/signal.hpp"

namespace runtime_pool_test {

using vesk_client::runtime::Runtime;
using vesk_client::runtime::Signal;
using vesk_client::runtime::Task;

Task<int> add_after_sleep(int a, int b) {
  co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(5));
  co_return a + b;
}

TEST(RuntimePool, RunsTasksAndTimersOnWorkers) {
  Runtime rt(3);
  EXPECT_EQ(rt.thread_count(), 3u);
  EXPECT_EQ(rt.block_on(add_after_sleep(2, 3)), 5);
  EXPECT_FALSE(rt.in_worker());
  auto on_worker = [&rt]() -> Task<bool> { co_return rt.in_worker(); };
  EXPECT_TRUE(rt.block_on(on_worker()));
}

// On a single worker, a task waiting on a timer must leave the thread free:
// the only task that can end the wait runs on that same thread.
TEST(RuntimePool, WaitsDoNotHoldTheThread) {
  Runtime rt(1);
  auto strand = rt.make_strand();
  Signal signal(strand);
  bool woken = false;
  auto waiter = [&]() -> Task<int> {
    while (!woken) co_await signal.wait();
    co_return 1;
  };
  auto waker = [&]() -> Task<int> {
    co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(2));
    woken = true;
    signal.notify();
    co_return 2;
  };
  auto a = rt.spawn(strand, waiter());
  auto b = rt.spawn(strand, waker());
  EXPECT_EQ(a.get() + b.get(), 3);
}

// Work posted to one strand never runs on two threads at once.
TEST(RuntimePool, StrandSerialisesWork) {
  Runtime rt(4);
  auto strand = rt.make_strand();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  constexpr int kJobs = 2000;
  for (int i = 0; i < kJobs; ++i) {
    asio::post(strand, [&] {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      inside.fetch_sub(1);
      done.fetch_add(1);
    });
  }
  while (done.load() < kJobs) std::this_thread::yield();
  EXPECT_EQ(overlaps.load(), 0);
}

// Dropping the runtime with a task still waiting abandons the task cleanly.
TEST(RuntimePool, ShutdownAbandonsPendingTasks) {
  auto rt = std::make_unique<Runtime>(2);
  auto forever = []() -> Task<void> {
    co_await vesk_client::runtime::sleep_for(std::chrono::hours(1));
  };
  asio::co_spawn(rt->executor(), forever(), asio::detached);
  rt.reset();
  SUCCEED();
}

// A task waiting on a signal that lives in an object the task itself holds
// (a connection's write loop and its wake-up) goes with the runtime: the
// object is freed, not kept alive by its own waiter.
TEST(RuntimePool, ShutdownDropsTasksWaitingOnASignal) {
  struct Owner {
    explicit Owner(vesk_client::runtime::Executor ex) : signal(ex) {}
    Signal signal;
  };
  auto rt = std::make_unique<Runtime>(2);
  std::weak_ptr<Owner> watch;
  {
    // The strand must not outlive its context.
    auto strand = rt->make_strand();
    auto owner = std::make_shared<Owner>(strand);
    watch = owner;
    auto loop = [](std::shared_ptr<Owner> self) -> Task<void> {
      for (;;) co_await self->signal.wait();
    };
    std::promise<void> waiting;
    asio::post(strand, [&] {
      asio::co_spawn(strand, loop(std::move(owner)), asio::detached);
      waiting.set_value();
    });
    waiting.get_future().get();
  }
  rt.reset();
  EXPECT_TRUE(watch.expired());
}

// A wait ends when its task is cancelled: raced against a timer, the timer
// wins and the signal has no waiter left to resume; later notifies and
// waits work as before.
TEST(RuntimePool, CancelledSignalWaitEnds) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(2);
  auto strand = rt.make_strand();
  Signal signal(strand);
  auto run = [&]() -> Task<int> {
    auto raced = co_await (signal.wait() || vesk_client::runtime::sleep_for(std::chrono::milliseconds(2)));
    signal.notify();
    bool woken = false;
    auto waker = [&]() -> Task<void> {
      woken = true;
      signal.notify();
      co_return;
    };
    asio::co_spawn(strand, waker(), asio::detached);
    while (!woken) co_await signal.wait();
    co_return static_cast<int>(raced.index());
  };
  EXPECT_EQ(rt.spawn(strand, run()).get(), 1);
}

// One notify wakes every waiter once, oldest first, passing over one whose
// wait a cancellation already ended; a wait begun after the notify parks
// until the next one.
TEST(RuntimePool, NotifyWakesEachWaiterOnceInOrder) {
  using namespace asio::experimental::awaitable_operators;
  using std::chrono::milliseconds;
  Runtime rt(2);
  auto strand = rt.make_strand();
  Signal signal(strand);
  std::vector<int> woken;  // on the strand only
  auto cancelled_waiter = [&]() -> Task<void> {
    auto raced = co_await (signal.wait() || vesk_client::runtime::sleep_for(milliseconds(2)));
    woken.push_back(raced.index() == 0 ? 0 : -1);
  };
  auto waiter = [&](int n) -> Task<void> {
    co_await signal.wait();
    woken.push_back(n);
  };
  auto run = [&]() -> Task<std::vector<std::vector<int>>> {
    std::vector<std::vector<int>> seen;
    asio::co_spawn(strand, cancelled_waiter(), asio::detached);
    asio::co_spawn(strand, waiter(1), asio::detached);
    asio::co_spawn(strand, waiter(2), asio::detached);
    // Long after the first wait's timer ended it.
    co_await vesk_client::runtime::sleep_for(milliseconds(20));
    seen.push_back(woken);
    signal.notify();
    asio::co_spawn(strand, waiter(3), asio::detached);
    co_await vesk_client::runtime::sleep_for(milliseconds(5));
    seen.push_back(woken);
    signal.notify();
    co_await vesk_client::runtime::sleep_for(milliseconds(5));
    seen.push_back(woken);
    co_return seen;
  };
  const auto seen = rt.spawn(strand, run()).get();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<int>{-1}));
  EXPECT_EQ(seen[1], (std::vector<int>{-1, 1, 2}));
  EXPECT_EQ(seen[2], (std::vector<int>{-1, 1, 2, 3}));
}

// notify_here() from the waiters' own strand runs them before it returns; a
// waiter that waits again while it runs there parks until the next notify.
// From a thread outside the pool it wakes them on their strand, as notify()
// does.
TEST(RuntimePool, NotifyHereRunsTheStrandsWaitersBeforeItReturns) {
  Runtime rt(2);
  auto strand = rt.make_strand();
  Signal signal(strand);
  std::vector<int> woken;  // on the strand only
  std::atomic<bool> outside_ran_on_worker{false};
  auto waiter = [&]() -> Task<void> {
    co_await signal.wait();
    woken.push_back(1);
    co_await signal.wait();
    woken.push_back(2);
    co_await signal.wait();
    outside_ran_on_worker = rt.in_worker();
    woken.push_back(3);
  };
  auto run = [&]() -> Task<std::vector<std::vector<int>>> {
    std::vector<std::vector<int>> seen;
    asio::co_spawn(strand, waiter(), asio::detached);
    co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(2));
    signal.notify_here();
    seen.push_back(woken);
    signal.notify_here();
    seen.push_back(woken);
    co_return seen;
  };
  const auto seen = rt.spawn(strand, run()).get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<int>{1}));
  EXPECT_EQ(seen[1], (std::vector<int>{1, 2}));
  signal.notify_here();
  auto count = [&]() -> Task<std::size_t> { co_return woken.size(); };
  while (rt.spawn(strand, count()).get() < 3) std::this_thread::yield();
  EXPECT_TRUE(outside_ran_on_worker.load());
}

// notify() from a thread outside the pool, against waits being registered
// on the strand at the same time, one to three waiters a round (the first
// kept inline, the others queued). Once a wait is known to be registered (a
// probe posted to the strand after it has run), a single notify wakes it,
// and what the notifier wrote before is what the woken task reads; a notify
// racing a registration may come before it, so there the notifier repeats
// until every waiter is woken. Run under the thread sanitizer too.
TEST(RuntimePool, NotifyFromAnotherThreadAgainstWaitsBeingRegistered) {
  Runtime rt(2);
  auto strand = rt.make_strand();
  Signal signal(strand);
  std::atomic<int> started{0};
  std::atomic<int> woken{0};
  int handed = 0;  // written by this thread before it notifies
  std::atomic<int> stale{0};
  auto waiter = [&](int round) -> Task<void> {
    started.fetch_add(1);
    co_await signal.wait();
    if (handed != round) stale.fetch_add(1);
    woken.fetch_add(1);
  };
  // Returns once everything posted to the strand before it has run.
  auto drain = [&] {
    std::promise<void> ran;
    asio::post(strand, [&] { ran.set_value(); });
    ran.get_future().get();
  };
  constexpr int kRounds = 400;
  for (int round = 1; round <= kRounds; ++round) {
    const int waiters = 1 + round % 3;
    const bool racing = round % 2 == 0;
    started = 0;
    woken = 0;
    if (racing) handed = round;
    for (int i = 0; i < waiters; ++i) asio::co_spawn(strand, waiter(round), asio::detached);
    if (racing) {
      while (woken.load() < waiters) {
        signal.notify();
        std::this_thread::yield();
      }
      continue;
    }
    // Each waiter registers in the strand handler that counted it.
    while (started.load() < waiters) std::this_thread::yield();
    drain();
    handed = round;
    signal.notify();
    // The woken waiters were posted to the strand before notify returned.
    drain();
    ASSERT_EQ(woken.load(), waiters) << "round " << round;
  }
  EXPECT_EQ(stale.load(), 0);
}

// A blocking job runs on the blocking pool, and the task resumes on a worker
// with the job's value; an escaped exception comes back as the failure text.
TEST(RuntimePool, BlockingJobsRunOffTheWorkers) {
  Runtime rt(2, 2);
  auto task = [&rt]() -> Task<std::tuple<bool, int, bool>> {
    auto r = co_await rt.run_blocking([&rt] { return std::pair(rt.in_worker(), 42); });
    co_return std::tuple(r->first, r->second, rt.in_worker());
  };
  EXPECT_EQ(rt.block_on(task()), std::tuple(false, 42, true));

  auto throwing = [&rt]() -> Task<vesk_client::runtime::BlockingResult<int>> {
    co_return co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  };
  auto failed = rt.block_on(throwing());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk on fire");

  std::atomic<int> ran{0};
  auto void_job = [&]() -> Task<bool> {
    auto r = co_await rt.run_blocking([&] { ran.fetch_add(1); });
    co_return r.has_value();
  };
  EXPECT_TRUE(rt.block_on(void_job()));
  EXPECT_EQ(ran.load(), 1);
}

// With one worker, a job blocked until another task acts must not hold that
// worker: the task that releases it needs the same thread.
TEST(RuntimePool, BlockingJobDoesNotHoldTheWorker) {
  Runtime rt(1, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto waiter = [&]() -> Task<bool> {
    // Named, not a temporary inside the co_await: g++ 12 destroys a
    // temporary's captures there twice.
    auto job = [released] { return released.wait_for(std::chrono::seconds(30)) == std::future_status::ready; };
    auto r = co_await rt.run_blocking(std::move(job));
    co_return r.value_or(false);
  };
  auto fut = rt.spawn(waiter());
  auto releaser = [&]() -> Task<void> {
    co_await vesk_client::runtime::sleep_for(std::chrono::milliseconds(1));
    release.set_value();
  };
  rt.spawn(releaser()).get();
  EXPECT_TRUE(fut.get());
}

// Dropping the runtime while a blocking job waits (on a lock another program
// holds, say) returns at once: the job is not waited for. When the job ends
// later, its completion lands in the stopped context and the abandoned
// task's frame goes with it, nothing of the runtime having been freed under
// it.
TEST(RuntimePool, DroppingTheRuntimeNeverWaitsForABlockingJob) {
  auto rt = std::make_unique<Runtime>(2, 2);
  auto started = std::make_shared<std::promise<void>>();
  auto started_future = started->get_future();
  std::promise<void> release;
  auto released = release.get_future().share();
  auto held = std::make_shared<int>(0);
  auto blocked = [&rt](std::shared_ptr<int> frame_guard, std::shared_ptr<std::promise<void>> started,
                       std::shared_future<void> released) -> Task<void> {
    auto job = [started, released] {
      started->set_value();
      released.wait();
      return 1;
    };
    (void)co_await rt->run_blocking(std::move(job));
    *frame_guard = 1;  // never reached: the task is abandoned
  };
  asio::co_spawn(rt->executor(), blocked(held, started, released), asio::detached);
  started_future.wait();
  EXPECT_EQ(held.use_count(), 2) << "the task's frame holds the guard";

  auto dropped = std::async(std::launch::async, [&rt] { rt.reset(); });
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "dropping the runtime waited for the blocked job";
  EXPECT_EQ(held.use_count(), 2) << "the job is still running, its task not yet abandoned";

  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (held.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(held.use_count(), 1) << "the abandoned task's frame went once its job ended";
  EXPECT_EQ(*held, 0);
}

}  // namespace runtime_pool_test
