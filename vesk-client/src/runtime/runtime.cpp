#include "vesk-client/runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oslayer/thread.hpp"

namespace vesk_client::runtime {

namespace {

// The blocking pool's queue, shared by its threads. The threads are
// detached and each holds the queue: stopping never joins them, so a job
// that waits (on a lock another program holds, say) never holds up the
// runtime's end; its thread leaves once the job returns.
struct BlockingQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> jobs;
  bool stopped = false;
};

void serve(const std::shared_ptr<BlockingQueue>& queue) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopped || !queue->jobs.empty(); });
      if (queue->stopped) return;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job();
  }
}

}  // namespace

// What a blocking job needs of the runtime after the runtime object itself
// may be gone: the context its completion is posted to, and the queue.
struct Runtime::Core {
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(context)};
  std::shared_ptr<BlockingQueue> blocking = std::make_shared<BlockingQueue>();

  // Queued jobs are dropped unrun; running ones go on to their end.
  void stop_blocking() {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(blocking->mutex);
      blocking->stopped = true;
      dropped.swap(blocking->jobs);
    }
    blocking->ready.notify_all();
  }
  ~Core() { stop_blocking(); }
};

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads, std::string worker_name)
    : core_(std::make_shared<Core>()) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < std::max<std::size_t>(blocking_threads, 1); ++i)
      std::thread([queue = core_->blocking] { serve(queue); }).detach();
    for (std::size_t i = 0; i < threads; ++i) {
      // Each worker holds the core: one that ends the runtime itself is
      // detached, and still returns out of run() after that.
      threads_.emplace_back([core = core_] { core->context.run(); });
      if (!worker_name.empty()) oslayer::thread::set_name(threads_.back(), worker_name);
    }
  } catch (...) {
    // Joinable threads left in the vector would end the process.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

asio::io_context& Runtime::context() { return core_->context; }
Executor Runtime::executor() { return core_->context.get_executor(); }
Strand Runtime::make_strand() { return asio::make_strand(core_->context); }

void Runtime::shutdown() {
  if (!core_->work) return;  // stopped already
  core_->work.reset();
  // Connections keep reads pending forever, so the pool is stopped rather than
  // drained; pending handlers (and the coroutine frames they own) are destroyed
  // with the io_context.
  core_->context.stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  threads_.clear();
  // The context goes with the runtime, or with the last blocking job still
  // running then: that job's completion lands in the stopped context and is
  // dropped with it.
  core_->stop_blocking();
}

void Runtime::post_blocking(std::move_only_function<void()> job) {
  // The job holds the core, so the context outlives it; the core is let go
  // on the job's thread once the job is done.
  struct KeepAlive {
    std::shared_ptr<Core> core;
    std::move_only_function<void()> job;
    void operator()() {
      job();
      job = nullptr;  // what the job held goes while the context still exists
    }
  };
  const std::shared_ptr<BlockingQueue> queue = core_->blocking;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->stopped) return;
    queue->jobs.emplace_back(KeepAlive{core_, std::move(job)});
  }
  queue->ready.notify_one();
}

bool Runtime::in_worker() const {
  const auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const std::thread& t) { return t.get_id() == me; });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace vesk_client::runtime
