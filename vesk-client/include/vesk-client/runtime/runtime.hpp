#pragma once
// The client's background runtime: a pool of worker threads driving one Asio
// io_context, on which every network wait is a coroutine suspension.
//
//   vesk_client::runtime::Runtime rt(4);     // or Runtime(4, 16, "vesk-ui-rt"): named workers
//   auto strand = rt.make_strand();          // serialises one connection's work
//   auto fut = rt.spawn(some_task());        // std::future of the task's value
//   auto v = rt.block_on(some_task());       // only from a thread outside the pool
//   auto r = co_await rt.run_blocking([] { return hash_big_file(); });
//
// Dropping the runtime stops it: tasks still in flight are abandoned and their
// frames destroyed, so everything built on the runtime must not outlive it.
//
// CPU-heavy or blocking work (file reads, chunk verification) goes to the
// runtime's separate blocking pool through run_blocking, so that it never
// holds up the workers that drive the network. Dropping the runtime never
// waits for a blocking job (one may wait on a lock for as long as another
// program holds it): the job runs on to its end on its own thread, keeping
// the runtime's context alive until then, and its task is abandoned with
// the context.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace vesk_client::runtime {

using Executor = asio::any_io_executor;
using Strand = asio::strand<asio::io_context::executor_type>;

template <class T>
using Task = asio::awaitable<T>;

// The value of a blocking job, or the text of the exception that escaped it.
template <class T>
using BlockingResult = std::expected<T, std::string>;

inline constexpr std::size_t kDefaultBlockingThreads = 4;

template <class F>
BlockingResult<std::invoke_result_t<F&>> invoke_catching(F& job) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return BlockingResult<R>(job());
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

class Runtime {
 public:
  // Worker threads carry `worker_name` (cut to the system's 15 characters)
  // when it is not empty. A thread that cannot start throws the
  // std::system_error of std::thread, after the threads already started are
  // stopped again.
  explicit Runtime(std::size_t threads = 4, std::size_t blocking_threads = kDefaultBlockingThreads,
                   std::string worker_name = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context();
  Executor executor();
  Strand make_strand();
  std::size_t thread_count() const { return threads_.size(); }

  // True when called from one of this runtime's worker threads.
  bool in_worker() const;

  // Starts the task on the pool; the future carries its value (or the
  // exception that escaped it, which the caller turns into a result).
  template <class T>
  std::future<T> spawn(Task<T> task) {
    return asio::co_spawn(context(), std::move(task), asio::use_future);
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

  // Runs `job` (no arguments, its result dropped) on the blocking pool,
  // which keeps the runtime's context alive while the job runs: what the job
  // holds of the context (channels, timers) stays valid however long it
  // runs. A job not yet started when the runtime stops is dropped unrun.
  void post_blocking(std::move_only_function<void()> job);

  // Runs the job on the blocking pool and resumes the calling task on its own
  // executor with the job's value. An exception escaping the job becomes the
  // failure, so nothing is thrown across the task. Pass a named job that owns
  // anything non-trivial: g++ 12 destroys the captures of a temporary lambda
  // written inside a co_await expression twice.
  template <class F>
  Task<BlockingResult<std::invoke_result_t<F&>>> run_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    // Plain callbacks rather than a capturing coroutine lambda, for the same
    // g++ 12 fault.
    return asio::async_initiate<const asio::use_awaitable_t<>, void(BlockingResult<R>)>(
        [this](auto handler, F job) {
          post_blocking(BlockingCall<F, decltype(handler)>{std::move(job), std::move(handler)});
        },
        asio::use_awaitable, std::move(job));
  }

  // Stops the workers and joins them; called by the destructor. Blocking
  // jobs are not waited for (see above).
  void shutdown();

 private:
  struct Core;

  // A job of run_blocking: the job, then its value posted to the task's own
  // executor (the handler owns the task's frame: a task abandoned with the
  // context goes with the handler).
  template <class F, class Handler>
  struct BlockingCall {
    F job;
    Handler handler;
    void operator()() {
      auto result = invoke_catching(job);
      auto home = asio::get_associated_executor(handler);
      asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    }
  };

  std::shared_ptr<Core> core_;
  std::vector<std::thread> threads_;
};

// Suspends the calling task for the duration on its own executor.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace vesk_client::runtime
