// The raster worker pool: sizing, grabs, wake-ups, exactly-once execution
// and what a failing body does. Also meant to run under ThreadSanitizer, so
// it synchronises only through the pool itself and atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pool.hpp"

namespace pool_test {

namespace pool = welmo_cpu::pool;

TEST(RasterPoolSizing, WorkersGrabsAndWakeUps) {
  struct Sizing {
    std::optional<unsigned> parallelism;
    unsigned workers;
  };
  for (const Sizing s : {Sizing{std::nullopt, 0}, Sizing{0, 0}, Sizing{1, 0}, Sizing{2, 1}, Sizing{96, 63},
                         Sizing{64, 63}, Sizing{65, 63}}) {
    EXPECT_EQ(pool::worker_count_for(s.parallelism), s.workers) << s.parallelism.value_or(12345);
  }
  // 63 workers and the caller: divisor 2 x 64.
  EXPECT_EQ(pool::grab_size(1000, 128), 4u);  // min(1000 / 128, 4)
  EXPECT_EQ(pool::grab_size(300, 128), 2u);
  EXPECT_EQ(pool::grab_size(100, 128), 1u);
  EXPECT_EQ(pool::grab_size(1, 2), 1u);
  EXPECT_EQ(pool::grab_size(3, 2), 1u);

  EXPECT_EQ(pool::wake_plan(63, 3).count, 2u);
  EXPECT_FALSE(pool::wake_plan(63, 3).broadcast);
  EXPECT_EQ(pool::wake_plan(63, 100).count, 63u);
  EXPECT_TRUE(pool::wake_plan(63, 100).broadcast);
}

struct Recorder {
  std::vector<std::atomic<int>> runs;
  std::vector<std::size_t> order;  // only for single-threaded pools
  explicit Recorder(std::size_t n) : runs(n) {}
  static void body(void* ctx, std::size_t i) {
    auto& r = *static_cast<Recorder*>(ctx);
    r.runs[i].fetch_add(1, std::memory_order_relaxed);
  }
  static void ordered(void* ctx, std::size_t i) {
    auto& r = *static_cast<Recorder*>(ctx);
    r.order.push_back(i);
    r.runs[i].fetch_add(1, std::memory_order_relaxed);
  }
};

TEST(RasterPool, OneProcessorRunsEveryIndexOnTheCallerInOrder) {
  pool::RasterPool p(1u);
  EXPECT_EQ(p.worker_count(), 0u);
  Recorder rec(50);
  p.parallel_for(50, Recorder::ordered, &rec);
  ASSERT_EQ(rec.order.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(rec.order[i], i);
  p.parallel_for(0, Recorder::ordered, &rec);
  EXPECT_EQ(rec.order.size(), 50u);
}

TEST(RasterPool, NinetySixProcessorsStartSixtyThreeNamedWorkers) {
  pool::RasterPool p(96u);
  ASSERT_EQ(p.worker_count(), 63u);
  const std::vector<std::string> names = p.worker_names();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "welmo-cpu-w" + std::to_string(i));
  // Jobs that wake a few workers and jobs that wake all, back to back.
  for (const std::size_t n : {std::size_t{3}, std::size_t{100}, std::size_t{2}, std::size_t{1000}}) {
    Recorder rec(n);
    p.parallel_for(n, Recorder::body, &rec);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(rec.runs[i].load(), 1) << "n " << n << " index " << i;
  }
}

TEST(RasterPool, ManySmallJobsRunEachIndexOnce) {
  pool::RasterPool p(8u);
  for (int job = 0; job < 200; ++job) {
    const std::size_t n = 1 + static_cast<std::size_t>(job % 37);
    Recorder rec(n);
    p.parallel_for(n, Recorder::body, &rec);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(rec.runs[i].load(), 1);
  }
}

struct Failing {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> runs;
  std::atomic<bool> worker_ran{false};
  std::atomic<bool> thrown{false};
  explicit Failing(std::size_t n) : runs(n) {}

  // The caller's first index waits until a worker has run one, so a worker
  // surely takes part; the first worker index after that throws.
  static void body(void* ctx, std::size_t i) {
    auto& f = *static_cast<Failing*>(ctx);
    f.runs[i].fetch_add(1);
    if (std::this_thread::get_id() == f.caller) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!f.worker_ran.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      return;
    }
    f.worker_ran.store(true);
    if (!f.thrown.exchange(true)) throw std::runtime_error("body failed");
  }
};

TEST(RasterPool, AFailingBodyIsRethrownOnTheCallerAndNoIndexRunsTwice) {
  pool::RasterPool p(4u);
  constexpr std::size_t kN = 400;
  Failing f(kN);
  EXPECT_THROW(p.parallel_for(kN, Failing::body, &f), std::runtime_error);
  EXPECT_TRUE(f.thrown.load());
  std::size_t ran = 0;
  for (auto& r : f.runs) {
    ASSERT_LE(r.load(), 1);
    ran += static_cast<std::size_t>(r.load());
  }
  // Only the rest of the failing worker's grab (at most 4 indices) is lost.
  EXPECT_GE(ran, kN - 3);
  // The pool is whole afterwards.
  Recorder rec(64);
  p.parallel_for(64, Recorder::body, &rec);
  for (auto& r : rec.runs) EXPECT_EQ(r.load(), 1);
}

TEST(RasterPool, AFailureOnTheCallerContinuesThere) {
  pool::RasterPool p(1u);
  int calls = 0;
  auto body = [](void* ctx, std::size_t i) {
    ++*static_cast<int*>(ctx);
    if (i == 2) throw std::logic_error("caller failed");
  };
  EXPECT_THROW(p.parallel_for(5, body, &calls), std::logic_error);
  EXPECT_EQ(calls, 3);
}

TEST(RasterPool, TheProcessWidePoolIsOne) {
  EXPECT_EQ(&pool::raster_pool(), &pool::raster_pool());
  Recorder rec(300);
  pool::parallel_for(pool::raster_pool(), 300, Recorder::body, &rec);
  for (auto& r : rec.runs) EXPECT_EQ(r.load(), 1);
}

}  // namespace pool_test
