#pragma once
// The data-parallel pool as this component uses it. Results are stored by
// index by the callers, so output order never depends on scheduling.

#include <cstddef>
#include <utility>

#include <exception>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "oslayer/io_error.hpp"
#include "oslayer/parallel.hpp"

namespace vesk_cdc::pool {

// True when no second thread can take work: the arena has one slot, or the
// process limited the pool to one thread.
inline bool single_threaded() {
  return tbb::this_task_arena::max_concurrency() <= 1 ||
         tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1;
}

template <class F, class G>
oslayer::IoResult<void> run_both(F&& f, G&& g) {
  return oslayer::parallel::invoke(std::forward<F>(f), std::forward<G>(g));
}

// body(i) for every i in [0, n), one task per index: every index is already a
// sizeable piece of work (a chunk, a 16 MiB piece, a segment, a file).
template <class Body>
oslayer::IoResult<void> for_each_index(std::size_t n, Body&& body) {
  if (n == 1) {
    body(std::size_t{0});
    return {};
  }
  return oslayer::parallel::for_each_index(n, std::forward<Body>(body));
}

// Tasks started one by one as work turns up, then waited for together. An
// exception a task throws comes back from wait() as the pool's task failure.
class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  // Waited for here, the group has nothing left to complain about.
  ~Tasks() noexcept { (void)wait(); }

  template <class F>
  void run(F&& f) {
    group_.run(std::forward<F>(f));
  }

  oslayer::IoResult<void> wait() {
    try {
      group_.wait();
    } catch (...) {
      return std::unexpected(oslayer::parallel::detail::task_failure(std::current_exception()));
    }
    return {};
  }

 private:
  tbb::task_group group_;
};

}  // namespace vesk_cdc::pool
