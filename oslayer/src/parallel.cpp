#include "oslayer/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "oslayer/thread.hpp"

namespace oslayer::parallel {

std::size_t default_concurrency() {
  const int n = tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

namespace detail {

IoError task_failure(std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return IoError::with_text(IoErrorKind::Other, fmt::format("parallel task failed: {}", what));
}

namespace {

// The eager team: default_concurrency() - 1 threads, all started at its first
// burst and kept for the life of the process. Each sleeps on its own word (a
// futex wait through std::atomic::wait) until a burst is handed to it, and the
// caller sleeps the same way until the last woken worker is done, so nothing
// spins between bursts or while the caller waits.
class Team {
 public:
  static Team& get() {
    // Never destroyed: the workers sleep in the kernel until the process ends,
    // and a burst can never meet a torn-down team during exit.
    static Team* const team = new Team;
    return *team;
  }

  bool run(std::size_t n, std::size_t workers, const std::function<void(std::size_t)>& body,
           std::exception_ptr& failure) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    struct Release {
      std::atomic<bool>& busy;
      ~Release() { busy.store(false, std::memory_order_release); }
    } release{busy_};
    // A forked child has none of its parent's threads: it starts its own.
    if (threads_.empty() || ::getpid() != owner_) start();
    // The caller's arena (a bounded one included) and the process's limit.
    const std::size_t limit = std::min<std::size_t>(
        default_concurrency(),
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
    const std::size_t woken = std::min({workers, threads_.size(), limit > 0 ? limit - 1 : 0});
    body_ = &body;
    n_ = n;
    failure_ = nullptr;
    next_.store(0, std::memory_order_relaxed);
    running_.store(static_cast<std::uint32_t>(woken), std::memory_order_relaxed);
    for (std::size_t w = 0; w < woken; ++w) {
      threads_[w]->go.fetch_add(1, std::memory_order_release);
      threads_[w]->go.notify_one();
    }
    claim();
    for (std::uint32_t r = running_.load(std::memory_order_acquire); r != 0;
         r = running_.load(std::memory_order_acquire))
      running_.wait(r, std::memory_order_acquire);
    failure = std::move(failure_);
    body_ = nullptr;
    return true;
  }

 private:
  struct Worker {
    std::atomic<std::uint32_t> go{0};
    std::thread thread;
  };

  void start() {
    // The parent's workers, in a forked child: their words stay allocated
    // (nothing is gained by freeing them there).
    for (auto& w : threads_) (void)w.release();
    threads_.clear();
    owner_ = ::getpid();
    const std::size_t count = default_concurrency() - 1;
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto w = std::make_unique<Worker>();
      try {
        w->thread = std::thread([this, worker = w.get()] { serve(*worker); });
      } catch (const std::system_error&) {
        break;  // out of threads: the team is as large as it got
      }
      thread::set_name(w->thread, "vesk-eager");
      w->thread.detach();
      threads_.push_back(std::move(w));
    }
  }

  void serve(Worker& w) {
    std::uint32_t seen = 0;
    for (;;) {
      w.go.wait(seen, std::memory_order_acquire);
      seen = w.go.load(std::memory_order_acquire);
      claim();
      if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
    }
  }

  void claim() {
    for (;;) {
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= n_) return;
      try {
        (*body_)(i);
      } catch (...) {
        const std::lock_guard lock(failure_mu_);
        if (!failure_) failure_ = std::current_exception();
        next_.store(n_, std::memory_order_relaxed);  // the items not yet claimed are dropped
      }
    }
  }

  std::atomic<bool> busy_{false};
  pid_t owner_ = 0;  // the process the workers belong to
  std::vector<std::unique_ptr<Worker>> threads_;
  const std::function<void(std::size_t)>* body_ = nullptr;
  std::size_t n_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint32_t> running_{0};
  std::mutex failure_mu_;
  std::exception_ptr failure_;
};

}  // namespace

bool run_on_team(std::size_t n, std::size_t workers, const std::function<void(std::size_t)>& body,
                 std::exception_ptr& failure) {
  // A pool task keeps to the pool, whose workers are already busy with the
  // rest of the caller's work. Arenas keep their first slot for a thread of
  // the program's own, so a worker's slot is never 0 (and a thread that never
  // used the pool has none); a second thread of the program's own in a busy
  // arena may also get a later slot, and then only misses the team.
  if (tbb::this_task_arena::current_thread_index() > 0) return false;
  return Team::get().run(n, workers, body, failure);
}

IoResult<void> run_bounded(const Options& options, const std::function<void()>& body) {
  try {
    if (options.max_concurrency == 0 || options.max_concurrency >= default_concurrency()) {
      body();
    } else {
      tbb::task_arena arena(static_cast<int>(options.max_concurrency));
      arena.execute(body);
    }
  } catch (...) {
    // TBB cancels the other tasks of the call and rethrows the first
    // exception here, in the calling thread.
    return std::unexpected(task_failure(std::current_exception()));
  }
  return {};
}

}  // namespace detail

}  // namespace oslayer::parallel
