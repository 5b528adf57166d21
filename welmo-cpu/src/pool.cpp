#include "pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "oslayer/thread.hpp"

namespace welmo_cpu::pool {
namespace {

// Takes grabs until the cursor passes n. A throwing body ends the grabbing
// with its failure kept in `failure`.
void help(PoolShared& s, JobBody body, void* context, std::size_t n, std::size_t divisor,
          std::exception_ptr& failure) noexcept {
  for (;;) {
    const std::size_t c = s.cursor.load(std::memory_order_relaxed);
    if (c >= n) return;
    const std::size_t g = grab_size(n - c, divisor);
    const std::size_t start = s.cursor.fetch_add(g, std::memory_order_relaxed);
    if (start >= n) return;
    const std::size_t end = std::min(n, start + g);
    try {
      for (std::size_t i = start; i < end; ++i) body(context, i);
    } catch (...) {
      failure = std::current_exception();
      return;
    }
  }
}

void raster_worker(std::shared_ptr<PoolShared> shared, std::size_t k) {
  PoolShared& s = *shared;
  const std::size_t divisor = k == 0 ? 2 : 2 * k;
  std::uint64_t seen = 0;
  for (;;) {
    JobBody body = nullptr;
    void* context = nullptr;
    std::size_t n = 0;
    {
      std::unique_lock lock(s.lock);
      for (;;) {
        if (s.shutdown) return;
        if (s.generation != seen && s.pending > 0) break;
        s.work_signal.wait(lock);
      }
      --s.pending;
      body = s.body;
      context = s.context;
      n = s.n;
      seen = s.generation;
    }
    std::exception_ptr failure;
    help(s, body, context, n, divisor, failure);
    {
      std::lock_guard lock(s.lock);
      if (failure && !s.failure) s.failure = std::move(failure);
      const std::size_t before = s.active;
      if (s.active > 0) --s.active;
      if (before <= 1) s.done_signal.notify_one();
    }
  }
}

}  // namespace

unsigned worker_count_for(std::optional<unsigned> parallelism) noexcept {
  if (!parallelism || *parallelism == 0) return 0;
  return std::min(*parallelism, kMaxParallelism) - 1;
}

std::size_t grab_size(std::size_t remaining, std::size_t divisor) noexcept {
  const std::size_t g = remaining < divisor ? 1 : std::min<std::size_t>(remaining / divisor, 4);
  return std::min(g, remaining);
}

WakePlan wake_plan(std::size_t workers, std::size_t n) noexcept {
  const std::size_t j = n == 0 ? 0 : std::min(workers, n - 1);
  return {j, j == workers};
}

RasterPool::RasterPool(std::optional<unsigned> parallelism) : shared_(std::make_shared<PoolShared>()) {
  const unsigned k = worker_count_for(parallelism ? parallelism : oslayer::thread::available_parallelism());
  workers_.reserve(k);
  for (unsigned i = 0; i < k; ++i) {
    try {
      std::thread t(raster_worker, shared_, static_cast<std::size_t>(k));
      oslayer::thread::set_name(t, fmt::format("welmo-cpu-w{}", workers_.size()));
      workers_.push_back(std::move(t));
    } catch (const std::system_error&) {
      // A thread the system refuses is skipped; the pool runs with fewer.
    }
  }
}

RasterPool::~RasterPool() {
  {
    std::lock_guard lock(shared_->lock);
    shared_->shutdown = true;
  }
  shared_->work_signal.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::vector<std::string> RasterPool::worker_names() {
  std::vector<std::string> names;
  names.reserve(workers_.size());
  for (std::thread& t : workers_) names.push_back(oslayer::thread::name_of(t));
  return names;
}

void RasterPool::parallel_for(std::size_t n, JobBody body, void* context) {
  if (n == 0) return;
  if (n == 1 || workers_.empty()) {
    for (std::size_t i = 0; i < n; ++i) body(context, i);
    return;
  }
  std::lock_guard submit(submit_lock_);
  PoolShared& s = *shared_;
  s.cursor.store(0, std::memory_order_relaxed);
  const WakePlan plan = wake_plan(workers_.size(), n);
  {
    std::lock_guard lock(s.lock);
    s.body = body;
    s.context = context;
    s.n = n;
    ++s.generation;
    s.active = s.pending = plan.count;
    s.failure = nullptr;
    if (plan.broadcast) {
      s.work_signal.notify_all();
    } else {
      for (std::size_t i = 0; i < plan.count; ++i) s.work_signal.notify_one();
    }
  }

  std::exception_ptr own;
  help(s, body, context, n, 2 * (plan.count + 1), own);

  std::exception_ptr worker_failure;
  {
    std::unique_lock lock(s.lock);
    s.done_signal.wait(lock, [&] { return s.active == 0; });
    worker_failure = std::exchange(s.failure, nullptr);
  }
  if (!own && !worker_failure) return;

  // Every worker has left the job, so the cursor is final: what it never
  // handed out has never run and runs here, in order.
  const std::size_t handed = std::min(s.cursor.load(std::memory_order_relaxed), n);
  try {
    for (std::size_t i = handed; i < n; ++i) body(context, i);
  } catch (...) {
    if (!own) own = std::current_exception();
  }
  std::rethrow_exception(own ? own : worker_failure);
}

std::unique_ptr<RasterPool> spawn_raster_pool(std::optional<unsigned> parallelism) {
  return std::make_unique<RasterPool>(parallelism);
}

RasterPool& raster_pool() {
  // Never destroyed: its threads live until the process ends.
  static RasterPool* const pool = new RasterPool();
  return *pool;
}

}  // namespace welmo_cpu::pool
