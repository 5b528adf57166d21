#pragma once
// The rasteriser's own worker pool. `parallel_for` runs a body for indices
// 0..n-1 on the pool's workers and the calling thread and returns when all
// have run. Indices come from one shared cursor in grabs that shrink from 4
// to 1 as the job drains, so uneven work balances without per-index queues.
// One job runs at a time; a body must not start another job on the same
// pool.
//
// A body that throws is not retried: bodies write pixels and counters and
// are not idempotent. The other threads finish their grabs, the caller runs
// every index that was never handed out, and the first failure is then
// rethrown on the calling thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace welmo_cpu::pool {

using JobBody = void (*)(void* context, std::size_t index);

inline constexpr unsigned kMaxParallelism = 64;

// Workers for a reported parallelism: min(p, 64) - 1, 0 when unknown.
[[nodiscard]] unsigned worker_count_for(std::optional<unsigned> parallelism) noexcept;

// Indices one grab takes when `remaining` are left and the divisor is
// 2 x (threads on the job).
[[nodiscard]] std::size_t grab_size(std::size_t remaining, std::size_t divisor) noexcept;

// How a job of n indices wakes a pool of k workers: `count` of them, all at
// once (`broadcast`) when that is every worker, else one at a time.
struct WakePlan {
  std::size_t count = 0;
  bool broadcast = false;
};
[[nodiscard]] WakePlan wake_plan(std::size_t workers, std::size_t n) noexcept;

struct alignas(64) PoolShared {
  // Guarded by `lock`.
  std::mutex lock;
  JobBody body = nullptr;
  void* context = nullptr;
  std::size_t n = 0;
  std::uint64_t generation = 0;
  std::size_t active = 0;   // workers on the job that have not finished it
  std::size_t pending = 0;  // workers that may still join it
  bool shutdown = false;
  std::exception_ptr failure;  // first failure of a worker's body

  alignas(64) std::atomic<std::size_t> cursor{0};

  alignas(64) std::condition_variable work_signal;
  std::condition_variable done_signal;
};

class RasterPool {
 public:
  // Starts the workers for `parallelism` processors, or for the processors
  // this process may use when nullopt. Threads are named "welmo-cpu-w0"...
  explicit RasterPool(std::optional<unsigned> parallelism = std::nullopt);
  // Stops and joins the workers (only pools made for tests are destroyed).
  ~RasterPool();
  RasterPool(const RasterPool&) = delete;
  RasterPool& operator=(const RasterPool&) = delete;

  [[nodiscard]] std::size_t worker_count() const noexcept { return workers_.size(); }
  [[nodiscard]] std::vector<std::string> worker_names();

  void parallel_for(std::size_t n, JobBody body, void* context);

 private:
  std::vector<std::thread> workers_;
  std::shared_ptr<PoolShared> shared_;
  std::mutex submit_lock_;
};

[[nodiscard]] std::unique_ptr<RasterPool> spawn_raster_pool(std::optional<unsigned> parallelism = std::nullopt);

// The process-wide pool, started on first use and never stopped.
[[nodiscard]] RasterPool& raster_pool();

inline void parallel_for(RasterPool& pool, std::size_t n, JobBody body, void* context) {
  pool.parallel_for(n, body, context);
}

}  // namespace welmo_cpu::pool
