#include "oslayer/parallel.hpp"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vesk-testing/child_process.hpp"
#include "vesk-testing/eventually.hpp"

namespace parallel_test {

namespace parallel = oslayer::parallel;

TEST(Parallel, MapKeepsInputOrder) {
  std::vector<int> input(10000);
  std::iota(input.begin(), input.end(), 0);
  auto out = parallel::map(input, [](const int& v) { return std::to_string(v * 3); });
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ((*out)[i], std::to_string(input[i] * 3));

  auto indexed = parallel::map_index(1000, [](std::size_t i) { return i * i; }, {.grain = 64});
  ASSERT_TRUE(indexed);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ((*indexed)[i], i * i);
}

TEST(Parallel, EmptyInputsAndResultsWithoutDefaultConstructor) {
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  auto none = parallel::map_index(0, [](std::size_t) { return NoDefault(1); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto some = parallel::map_index(3, [](std::size_t i) { return NoDefault(static_cast<int>(i)); });
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)[2].value, 2);
  auto flags = parallel::map_index(5, [](std::size_t i) { return i % 2 == 0; });
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (std::vector<bool>{true, false, true, false, true}));
}

TEST(Parallel, ForEachVisitsEveryItemOnce) {
  std::vector<int> items(5000, 1);
  ASSERT_TRUE(parallel::for_each(items, [](int& v) { v += 1; }));
  EXPECT_EQ(std::accumulate(items.begin(), items.end(), 0), 10000);
}

TEST(Parallel, ConcurrencyBoundIsRespected) {
  for (std::size_t bound : {std::size_t{1}, std::size_t{2}}) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    auto r = parallel::for_each_index(
        32,
        [&](std::size_t) {
          const int now = ++running;
          int seen = peak.load();
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          --running;
        },
        {.max_concurrency = bound});
    ASSERT_TRUE(r);
    EXPECT_LE(peak.load(), static_cast<int>(bound));
  }
}

TEST(Parallel, ThrowingTaskBecomesFailure) {
  auto r = parallel::map_index(1000, [](std::size_t i) {
    if (i == 637) throw std::runtime_error("chunk 637 is bad");
    return i;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, oslayer::IoErrorKind::Other);
  EXPECT_EQ(r.error().text, "parallel task failed: chunk 637 is bad");

  auto odd = parallel::for_each_index(10, [](std::size_t) { throw 42; }, {.max_concurrency = 2});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text, "parallel task failed: unknown exception");
}

TEST(Parallel, CollectReturnsFirstErrorInInputOrder) {
  using R = std::expected<int, std::string>;
  auto results = parallel::map_index(500, [](std::size_t i) -> R {
    if (i == 400 || i == 123) return std::unexpected("bad " + std::to_string(i));
    return static_cast<int>(i);
  });
  ASSERT_TRUE(results);
  auto collected = parallel::collect(std::move(*results));
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error(), "bad 123");

  std::vector<R> good{1, 2, 3};
  EXPECT_EQ(parallel::collect(std::move(good)).value(), (std::vector<int>{1, 2, 3}));
}

TEST(Parallel, InvokeRunsAllAndCatches) {
  std::atomic<int> sum{0};
  ASSERT_TRUE(parallel::invoke([&] { sum += 1; }, [&] { sum += 2; }, [&] { sum += 4; }));
  EXPECT_EQ(sum.load(), 7);
  ASSERT_TRUE(parallel::invoke([&] { sum += 8; }));
  EXPECT_EQ(sum.load(), 15);
  auto r = parallel::invoke([] {}, [] { throw std::logic_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "parallel task failed: boom");
}

// Each item through every step once, the in-order steps in item order, never
// more than `live` items between being made and leaving the last step (so a
// slot of i % live is free when item i is made), and a throwing step a failure.
TEST(Parallel, StreamKeepsOrderAndSlots) {
  constexpr std::size_t kLive = 3;
  constexpr std::size_t kItems = 500;
  std::array<std::atomic<int>, kLive> slot_users{};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::vector<std::size_t> first_order;
  std::vector<std::size_t> last_order;
  std::vector<int> middle_runs(kItems, 0);
  std::atomic<bool> slot_shared{false};
  const auto produce = [&](std::size_t i) {
    if (i == kItems) return false;
    if (slot_users[i % kLive].fetch_add(1) != 0) slot_shared = true;
    const int now = in_flight.fetch_add(1) + 1;
    for (int seen = most_in_flight.load(); now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    return true;
  };
  auto ran = parallel::stream(
      kLive, produce, parallel::Step{true, [&](std::size_t i) { first_order.push_back(i); }},
      parallel::Step{false,
                     [&](std::size_t i) {
                       ++middle_runs[i];
                       // Nested work, which may run another item's step meanwhile.
                       (void)parallel::for_each_index(8, [](std::size_t) {});
                     }},
      parallel::Step{true, [&](std::size_t i) {
                       last_order.push_back(i);
                       slot_users[i % kLive].fetch_sub(1);
                       in_flight.fetch_sub(1);
                     }});
  ASSERT_TRUE(ran);
  std::vector<std::size_t> expected(kItems);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(first_order, expected);
  EXPECT_EQ(last_order, expected);
  EXPECT_EQ(middle_runs, std::vector<int>(kItems, 1));
  EXPECT_FALSE(slot_shared);
  EXPECT_LE(most_in_flight.load(), static_cast<int>(kLive));

  // Nothing made: no step runs.
  int steps = 0;
  ASSERT_TRUE(parallel::stream(2, [](std::size_t) { return false; }, parallel::Step{true, [&](std::size_t) { ++steps; }}));
  EXPECT_EQ(steps, 0);

  auto thrown = parallel::stream(
      2, [](std::size_t i) { return i < 10; },
      parallel::Step{false, [](std::size_t i) {
                       if (i == 4) throw std::runtime_error("step broke");
                     }});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text, "parallel task failed: step broke");
}

TEST(Parallel, NestedCallsWork) {
  auto outer = parallel::map_index(8, [](std::size_t i) {
    auto inner = parallel::map_index(100, [i](std::size_t j) { return i * 1000 + j; });
    return inner ? inner->back() : 0;
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ((*outer)[7], 7099u);
}

// Each of the first `width` items of a burst waits until all of them have
// started: the burst only ends if that many threads ran them together.
struct Rendezvous {
  explicit Rendezvous(std::size_t width) : width(width) {}
  // False when the others did not turn up in time.
  bool arrive() {
    std::unique_lock lock(mu);
    if (++arrived == width) cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= width; });
  }
  std::size_t width;
  std::size_t arrived = 0;
  std::mutex mu;
  std::condition_variable cv;
};

TEST(ParallelEager, AllThreadsTakeItemsFromTheFirstOne) {
  const std::size_t width = std::min<std::size_t>(parallel::default_concurrency(), 4);
  if (width < 2) GTEST_SKIP() << "one processor: no second thread to wait for";
  // Twice: the team's first start, then its sleeping workers woken again.
  for (int round = 0; round < 2; ++round) {
    Rendezvous meet(width);
    std::atomic<bool> together{true};
    std::vector<std::atomic<int>> runs(500);
    auto r = parallel::for_each_index_eager(runs.size(), [&](std::size_t i) {
      if (i < width && !meet.arrive()) together = false;
      ++runs[i];
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(together) << "round " << round;
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
  }
}

TEST(ParallelEager, PoolTasksConcurrentCallersAndOneThreadLimitStillRunEveryItem) {
  // From inside pool tasks (which keep to the pool) and from two plain
  // threads at once (one of which finds the team busy), every item runs once.
  std::vector<std::atomic<int>> runs(8 * 300);
  auto outer = parallel::for_each_index(8, [&](std::size_t k) {
    ASSERT_TRUE(parallel::for_each_index_eager(300, [&](std::size_t i) { ++runs[k * 300 + i]; }));
  });
  ASSERT_TRUE(outer);
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < 2; ++k)
    callers.emplace_back([&, k] {
      ASSERT_TRUE(parallel::for_each_index_eager(1200, [&](std::size_t i) { ++runs[k * 1200 + i]; }));
    });
  for (auto& t : callers) t.join();
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 2) << "item " << i;

  // With the process limited to one thread, the caller runs the burst alone.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::set<std::thread::id> threads;
  std::mutex threads_mu;
  ASSERT_TRUE(parallel::for_each_index_eager(64, [&](std::size_t) {
    const std::lock_guard lock(threads_mu);
    threads.insert(std::this_thread::get_id());
  }));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelEager, AForkedChildStartsATeamOfItsOwn) {
  // The parent's team is running; the child has none of its threads, and a
  // burst there must not wait for them.
  std::atomic<int> sum{0};
  ASSERT_TRUE(parallel::for_each_index_eager(100, [&](std::size_t) { ++sum; }));
  auto child = vesk_testing::ChildProcess::fork([](vesk_testing::ChildLink&) {
    ::alarm(20);  // a burst that waits for its parent's threads ends here
    std::atomic<int> n{0};
    auto r = parallel::for_each_index_eager(1000, [&](std::size_t) { ++n; });
    return r && n.load() == 1000 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST(ParallelEager, ThrowingItemBecomesFailure) {
  auto r = parallel::for_each_index_eager(1000, [](std::size_t i) {
    if (i == 3) throw std::runtime_error("piece 3 is bad");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "parallel task failed: piece 3 is bad");
  // The team is free again afterwards.
  std::atomic<int> sum{0};
  ASSERT_TRUE(parallel::for_each_index_eager(100, [&](std::size_t) { ++sum; }));
  EXPECT_EQ(sum.load(), 100);
}

TEST(ParallelWorkAhead, WorkersRunAheadOfACallerWhoTakesItemsInOrder) {
  const std::size_t width = std::min<std::size_t>(parallel::default_concurrency(), 4);
  if (width < 2) GTEST_SKIP() << "one processor: no second thread to wait for";
  // Twice: the first start of the workers, then sleeping ones woken again.
  for (int round = 0; round < 2; ++round) {
    Rendezvous meet(width);
    std::atomic<bool> together{true};
    std::vector<std::size_t> squares(2000, 0);
    std::vector<std::atomic<int>> runs(squares.size());
    parallel::WorkAhead ahead(squares.size(), [&](std::size_t i) {
      // The first items meet: they only finish if that many threads took
      // them together, before the caller had used any of them.
      if (i < width && !meet.arrive()) together = false;
      squares[i] = i * i;
      ++runs[i];
    });
    for (std::size_t i = 0; i < squares.size(); ++i) {
      ASSERT_TRUE(ahead.wait_for(i)) << "item " << i;
      ASSERT_TRUE(ahead.is_done(i));
      ASSERT_EQ(squares[i], i * i);
    }
    EXPECT_TRUE(together) << "round " << round;
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
  }
}

TEST(ParallelWorkAhead, DestroyingStopsTheClaimsAndWaitsForBegunItems) {
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};
  if (parallel::default_concurrency() < 2) GTEST_SKIP() << "one processor: no worker to hold the destructor";
  std::vector<std::atomic<int>> runs(200);
  const std::thread::id caller = std::this_thread::get_id();
  // Workers hold their items until let go; item 0, and the items the caller
  // does itself while it waits, must not wait for the caller.
  auto ahead = std::make_unique<parallel::WorkAhead>(runs.size(), [&](std::size_t i) {
    ++started;
    ++runs[i];
    while (i > 0 && std::this_thread::get_id() != caller && !release) std::this_thread::yield();
    ++finished;
  });
  ASSERT_TRUE(ahead->wait_for(0));
  // A worker holds an item before the destructor starts...
  const bool begun = vesk_testing::eventually([&] { return started.load() > finished.load(); });
  std::atomic<bool> returned{false};
  std::atomic<int> unfinished_at_return{-1};
  std::thread destroyer([&] {
    ahead.reset();
    unfinished_at_return = started.load() - finished.load();
    returned = true;
  });
  // ...and holds the destructor until it is let go.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool returned_early = returned.load();
  release = true;
  destroyer.join();
  EXPECT_TRUE(begun);
  EXPECT_FALSE(returned_early);
  EXPECT_EQ(unfinished_at_return.load(), 0);
  const int after = started.load();
  // Workers that start late find nothing left to claim.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(started.load(), after);
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_LE(runs[i].load(), 1) << "item " << i;
}

TEST(ParallelWorkAhead, ThrowingItemFailsAloneAndEveryWayOfRunningCompletes) {
  // Held by every body below, so by every state: pool tasks and the team let
  // go of a state once they are done with it.
  const auto held = std::make_shared<int>(0);
  {
    parallel::WorkAhead ahead(100, [held](std::size_t i) {
      if (i == 7) throw std::runtime_error("item 7 is bad");
    });
    for (std::size_t i = 0; i < 100; ++i) {
      auto r = ahead.wait_for(i);
      ASSERT_EQ(r.has_value(), i != 7) << "item " << i;
      if (!r) {
        EXPECT_EQ(r.error().text, "parallel task failed: item 7 is bad");
      }
    }
  }
  // Two at once (the second finds the team busy), and from inside pool tasks.
  std::vector<std::atomic<int>> runs(4 * 500);
  const auto take_all = [&](std::size_t k) {
    parallel::WorkAhead ahead(500, [&, k, held](std::size_t i) { ++runs[k * 500 + i]; });
    for (std::size_t i = 0; i < 500; ++i) ASSERT_TRUE(ahead.wait_for(i));
  };
  {
    parallel::WorkAhead outer(500, [&, held](std::size_t i) { ++runs[i]; });
    take_all(1);
    for (std::size_t i = 0; i < 500; ++i) ASSERT_TRUE(outer.wait_for(i));
  }
  ASSERT_TRUE(parallel::for_each_index(2, [&](std::size_t k) { take_all(2 + k); }));
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i;
  // Pool tasks that find nothing left may still be queued; one thread below
  // would leave them queued for good, their states never freed.
  ASSERT_TRUE(vesk_testing::eventually([&] { return held.use_count() == 1; }))
      << held.use_count() - 1 << " states still held";

  // With the process limited to one thread, the caller does every item itself.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  std::set<std::thread::id> threads;
  std::mutex threads_mu;
  parallel::WorkAhead alone(64, [&](std::size_t) {
    const std::lock_guard lock(threads_mu);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < 64; ++i) ASSERT_TRUE(alone.wait_for(i));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace parallel_test
