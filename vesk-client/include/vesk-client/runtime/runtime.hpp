#pragma once
// The client's background runtime: a pool of worker threads driving one Asio
// io_context, on which every network wait is a coroutine suspension.
//
//   vesk_client::runtime::Runtime rt(4);
//   auto strand = rt.make_strand();          // serialises one connection's work
//   auto fut = rt.spawn(some_task());        // std::future of the task's value
//   auto v = rt.block_on(some_task());       // only from a thread outside the pool
//
// Dropping the runtime stops it: tasks still in flight are abandoned and their
// frames destroyed, so everything built on the runtime must not outlive it.

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

namespace vesk_client::runtime {

using Executor = asio::any_io_executor;
using Strand = asio::strand<asio::io_context::executor_type>;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  Executor executor() { return context_.get_executor(); }
  Strand make_strand() { return asio::make_strand(context_); }
  std::size_t thread_count() const { return threads_.size(); }

  // True when called from one of this runtime's worker threads.
  bool in_worker() const;

  // Starts the task on the pool; the future carries its value (or the
  // exception that escaped it, which the caller turns into a result).
  template <class T>
  std::future<T> spawn(Task<T> task) {
    return asio::co_spawn(context_, std::move(task), asio::use_future);
  }
  template <class T>
  std::future<T> spawn(Executor ex, Task<T> task) {
    return asio::co_spawn(std::move(ex), std::move(task), asio::use_future);
  }

  // Runs the task and waits for it; for callers outside the pool (tests, the
  // UI boundary). Waiting from a worker would deadlock a small pool.
  template <class T>
  T block_on(Task<T> task) {
    return spawn(std::move(task)).get();
  }

  // Stops the workers and joins them; called by the destructor.
  void shutdown();

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Suspends the calling task for the duration on its own executor.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace vesk_client::runtime
