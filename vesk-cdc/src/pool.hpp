#pragma once
// The data-parallel pool as this component uses it: two activities at once,
// and an indexed loop whose results the caller stores by index, so output
// order never depends on scheduling.

#include <cstddef>
#include <utility>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace vesk_cdc::pool {

// True when no second thread can take work: the arena has one slot, or the
// process limited the pool to one thread.
inline bool single_threaded() {
  return tbb::this_task_arena::max_concurrency() <= 1 ||
         tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1;
}

template <class F, class G>
void run_both(F&& f, G&& g) {
  tbb::parallel_invoke(std::forward<F>(f), std::forward<G>(g));
}

// Calls body(i) for every i in [0, n); one task per index when n is small,
// since every index is already a sizeable piece of work.
template <class Body>
void for_each_index(std::size_t n, Body&& body) {
  if (n == 0) return;
  if (n == 1) {
    body(std::size_t{0});
    return;
  }
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { body(i); });
}

}  // namespace vesk_cdc::pool
