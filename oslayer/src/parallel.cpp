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

// Threads that may work beside the caller: its arena (a bounded one
// included) and the process's limit leave a slot for the caller.
std::size_t helpers_allowed() {
  const std::size_t limit = std::min<std::size_t>(
      default_concurrency(), tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  return limit > 0 ? limit - 1 : 0;
}

// The eager team: default_concurrency() - 1 threads, all started at its first
// burst and kept for the life of the process. Each sleeps on its own word (a
// futex wait through std::atomic::wait) until a burst is handed to it, and the
// caller sleeps the same way until the last woken worker is done, so nothing
// spins between bursts or while the caller waits.
// A burst's workers wake one another down a binary tree, the caller waking
// only the first: on a virtual machine a wake-up of a sleeping processor
// costs tens of microseconds or more, and a caller that woke fourteen
// workers itself spent over a millisecond on it before its own first item.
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
    wake(n, body, std::min(workers, wakeable()), false);
    claim();
    for (std::uint32_t r = running_.load(std::memory_order_acquire); r != 0;
         r = running_.load(std::memory_order_acquire))
      running_.wait(r, std::memory_order_acquire);
    failure = std::move(failure_);
    body_ = nullptr;
    return true;
  }

  // Wakes up to `workers` of the team to run job() once each and returns at
  // once: the team stays busy until the last of them is done. False, having
  // run nothing, when the team is busy or has no worker to wake.
  bool launch(std::size_t workers, std::function<void()> job) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    if (threads_.empty() || ::getpid() != owner_) start();
    const std::size_t woken = std::min(workers, wakeable());
    if (woken == 0) {
      busy_.store(false, std::memory_order_release);
      return false;
    }
    job_ = std::move(job);
    job_body_ = [this](std::size_t) { job_(); };
    wake(woken, job_body_, woken, true);
    return true;
  }

 private:
  struct Worker {
    std::atomic<std::uint32_t> go{0};
    std::thread thread;
  };

  std::size_t wakeable() const { return std::min(threads_.size(), helpers_allowed()); }

  void wake(std::size_t n, const std::function<void(std::size_t)>& body, std::size_t woken, bool detached) {
    body_ = &body;
    n_ = n;
    failure_ = nullptr;
    detached_ = detached;
    next_.store(0, std::memory_order_relaxed);
    woken_ = woken;
    running_.store(static_cast<std::uint32_t>(woken), std::memory_order_relaxed);
    if (woken > 0) wake_worker(0);
  }

  void wake_worker(std::size_t w) {
    threads_[w]->go.fetch_add(1, std::memory_order_release);
    threads_[w]->go.notify_one();
  }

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
        w->thread = std::thread([this, worker = w.get(), i] { serve(*worker, i); });
      } catch (const std::system_error&) {
        break;  // out of threads: the team is as large as it got
      }
      thread::set_name(w->thread, "vesk-eager");
      w->thread.detach();
      threads_.push_back(std::move(w));
    }
  }

  void serve(Worker& w, std::size_t index) {
    std::uint32_t seen = 0;
    for (;;) {
      w.go.wait(seen, std::memory_order_acquire);
      seen = w.go.load(std::memory_order_acquire);
      for (const std::size_t child : {2 * index + 1, 2 * index + 2})
        if (child < woken_) wake_worker(child);
      claim();
      // Read while this worker still counts as running: once the count is
      // down, the next burst may set it.
      const bool detached = detached_;
      if (running_.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      if (detached) {
        // A launched burst: no caller waits, so the last worker frees the team,
        // and the job with it: what it holds goes now, not at the next burst.
        body_ = nullptr;
        job_ = nullptr;
        busy_.store(false, std::memory_order_release);
      } else {
        running_.notify_one();
      }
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
  bool detached_ = false;  // a launched burst, which no caller waits for
  std::function<void()> job_;
  std::function<void(std::size_t)> job_body_;
  std::size_t n_ = 0;
  std::size_t woken_ = 0;  // workers in the burst: the first ones of threads_
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint32_t> running_{0};
  std::mutex failure_mu_;
  std::exception_ptr failure_;
};

}  // namespace

bool launch_on_team(std::size_t workers, std::function<void()> job) {
  if (tbb::this_task_arena::current_thread_index() > 0) return false;
  return Team::get().launch(workers, std::move(job));
}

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

// Shared with the pool tasks, which may start after the owner is gone: a task
// that finds no item left touches nothing but this state.
struct WorkAhead::State {
  explicit State(std::size_t count, std::function<void(std::size_t)> body)
      : n(count), f(std::move(body)), marks(new std::atomic<std::uint8_t>[count]), failures(new std::exception_ptr[count]) {
    for (std::size_t i = 0; i < n; ++i) marks[i].store(kPending, std::memory_order_relaxed);
  }

  static constexpr std::uint8_t kPending = 0;
  static constexpr std::uint8_t kDone = 1;
  static constexpr std::uint8_t kFailed = 2;

  const std::size_t n;
  const std::function<void(std::size_t)> f;
  std::atomic<std::size_t> next{0};
  // Claimers between taking an index and finishing its item: counted before
  // the index is taken, so the owner's wait for zero after it stopped the
  // claims leaves no item running.
  std::atomic<std::size_t> busy{0};
  std::unique_ptr<std::atomic<std::uint8_t>[]> marks;
  std::unique_ptr<std::exception_ptr[]> failures;

  // Claims and does the next item; false when none was left.
  bool run_next() {
    busy.fetch_add(1, std::memory_order_seq_cst);
    const std::size_t i = next.fetch_add(1, std::memory_order_seq_cst);
    const bool claimed = i < n;
    if (claimed) {
      std::uint8_t mark = kDone;
      try {
        f(i);
      } catch (...) {
        failures[i] = std::current_exception();
        mark = kFailed;
      }
      marks[i].store(mark, std::memory_order_release);
      marks[i].notify_all();
    }
    if (busy.fetch_sub(1, std::memory_order_seq_cst) == 1) busy.notify_all();
    return claimed;
  }
};

WorkAhead::WorkAhead(std::size_t n, std::function<void(std::size_t)> f)
    : state_(std::make_shared<State>(n, std::move(f))) {
  // One task per item beyond the caller's first, up to the pool's size.
  const std::size_t tasks = n == 0 ? 0 : std::min(n - 1, detail::helpers_allowed());
  const auto job = [state = state_]() noexcept {
    while (state->run_next()) {
    }
  };
  if (tasks == 0 || detail::launch_on_team(tasks, job)) return;
  for (std::size_t t = 0; t < tasks; ++t) tbb::this_task_arena::enqueue(job);
}

WorkAhead::~WorkAhead() {
  State& s = *state_;
  s.next.store(s.n, std::memory_order_seq_cst);
  for (std::size_t b = s.busy.load(std::memory_order_seq_cst); b != 0; b = s.busy.load(std::memory_order_seq_cst))
    s.busy.wait(b, std::memory_order_seq_cst);
}

bool WorkAhead::is_done(std::size_t i) const {
  return state_->marks[i].load(std::memory_order_acquire) != State::kPending;
}

IoResult<void> WorkAhead::wait_for(std::size_t i) {
  State& s = *state_;
  for (std::uint8_t mark = s.marks[i].load(std::memory_order_acquire); mark != State::kDone;
       mark = s.marks[i].load(std::memory_order_acquire)) {
    if (mark == State::kFailed) return std::unexpected(detail::task_failure(s.failures[i]));
    // Begun by a pool task when nothing is left to claim.
    if (!s.run_next()) s.marks[i].wait(State::kPending, std::memory_order_acquire);
  }
  return {};
}

}  // namespace oslayer::parallel
