#pragma once
// The data-parallel pool: a thin layer over oneTBB for CPU-bound batches
// (hashing, compressing, verifying chunks). Results come back in input order
// whatever order the tasks ran in. An exception thrown by a task does not
// escape: the call returns an IoError (kind Other) "parallel task failed: {}"
// instead, after the remaining tasks were cancelled.
//
//   auto hashes = VESK_TRY_IO(oslayer::parallel::map(chunks, [](const Chunk& c) { return hash(c); }));
//   auto results = oslayer::parallel::map_index(n, f, {.max_concurrency = 4});
//
// Tasks that return std::expected: map them, then `collect` the first error
// (first in input order, so the answer does not depend on scheduling).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "oslayer/io_error.hpp"

namespace oslayer::parallel {

struct Options {
  // At most this many threads work on the call; 0 leaves it to the pool.
  std::size_t max_concurrency = 0;
  // Items handed to a task at a time.
  std::size_t grain = 1;
};

// The pool's default worker count (at least 1).
std::size_t default_concurrency();

namespace detail {
IoError task_failure(std::exception_ptr error);
// Runs body in an arena bounded by options, catching what escapes the tasks.
IoResult<void> run_bounded(const Options& options, const std::function<void()>& body);

template <class U>
struct CollectedOf { using type = std::vector<U>; };
template <>
struct CollectedOf<void> { using type = void; };
template <class U>
using Collected = typename CollectedOf<U>::type;
}  // namespace detail

// f(i) for every i in [0, n); any order, any thread.
template <class F>
IoResult<void> for_each_index(std::size_t n, F&& f, Options options = {}) {
  if (n == 0) return {};
  return detail::run_bounded(options, [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, options.grain == 0 ? 1 : options.grain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                      });
  });
}

template <class T, class F>
IoResult<void> for_each(std::span<T> items, F&& f, Options options = {}) {
  return for_each_index(items.size(), [&](std::size_t i) { f(items[i]); }, options);
}

template <class T, class F>
IoResult<void> for_each(std::vector<T>& items, F&& f, Options options = {}) {
  return for_each(std::span<T>(items), std::forward<F>(f), options);
}

template <class T, class F>
IoResult<void> for_each(const std::vector<T>& items, F&& f, Options options = {}) {
  return for_each(std::span<const T>(items), std::forward<F>(f), options);
}

// [f(0), f(1), ..., f(n-1)] in index order.
template <class F, class R = std::invoke_result_t<F&, std::size_t>>
IoResult<std::vector<R>> map_index(std::size_t n, F&& f, Options options = {}) {
  static_assert(!std::is_void_v<R>, "map needs a result; use for_each_index");
  // optional slots: results need no default constructor and vector<bool> is avoided.
  std::vector<std::optional<R>> slots(n);
  if (auto r = for_each_index(n, [&](std::size_t i) { slots[i].emplace(f(i)); }, options); !r)
    return std::unexpected(r.error());
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// [f(items[0]), f(items[1]), ...] in input order.
template <class T, class F, class R = std::invoke_result_t<F&, T&>>
IoResult<std::vector<R>> map(std::span<T> items, F&& f, Options options = {}) {
  return map_index(items.size(), [&](std::size_t i) { return f(items[i]); }, options);
}

template <class T, class F, class R = std::invoke_result_t<F&, const T&>>
IoResult<std::vector<R>> map(const std::vector<T>& items, F&& f, Options options = {}) {
  return map(std::span<const T>(items), std::forward<F>(f), options);
}

namespace detail {
// Runs body(i) for every i in [0, n) on the eager team (see for_each_index_eager);
// false, having run nothing, when the team cannot take the call.
bool run_on_team(std::size_t n, std::size_t workers, const std::function<void(std::size_t)>& body,
                 std::exception_ptr& failure);
// Wakes up to `workers` of the eager team to run job() once each, without
// waiting for them; false, having run nothing, when the team cannot take it.
bool launch_on_team(std::size_t workers, std::function<void()> job);
}  // namespace detail

// f(i) for every i in [0, n), for a short CPU-bound burst that should have
// every core from its first item (one digest of a large buffer). The pool's
// workers start lazily and a couple at a time, so a burst of a few tens of
// milliseconds ran its first part on a few threads. Here a team of threads of
// our own, all started together at the first call and asleep (not spinning)
// between calls, claims the items in index order beside the caller. A caller
// that is itself a pool task, or a second caller while the team is busy, gets
// for_each_index instead, so the team never adds threads to the pool's own
// work. Failures are reported as for for_each_index, and the items an item's
// exception leaves unclaimed are not run.
template <class F>
IoResult<void> for_each_index_eager(std::size_t n, F&& f) {
  if (n == 0) return {};
  const std::function<void(std::size_t)> body = [&f](std::size_t i) { f(i); };
  std::exception_ptr failure;
  if (detail::run_on_team(n, n - 1, body, failure)) {
    if (failure) return std::unexpected(detail::task_failure(std::move(failure)));
    return {};
  }
  // Isolated: while it waits, the caller takes no unrelated pool task, which
  // might reuse the buffers the items write to.
  IoResult<void> r;
  tbb::this_task_arena::isolate([&] { r = for_each_index(n, body); });
  return r;
}

// Runs the functions concurrently and waits for all of them.
template <class... Fs>
IoResult<void> invoke(Fs&&... fs) {
  return detail::run_bounded(Options{}, [&] {
    if constexpr (sizeof...(Fs) == 1) {
      (fs(), ...);  // parallel_invoke wants two or more
    } else {
      tbb::parallel_invoke(fs...);
    }
  });
}

// One step of a stream (see stream): `f(i)` for each item i, one item at a
// time in item order when `in_order`, else on several items at once.
template <class F>
struct Step {
  bool in_order;
  F f;
};
template <class F>
Step(bool, F) -> Step<F>;

// Items 0, 1, ... through a line of steps without a wait between items:
// `produce(i)` makes item i (one at a time, in order; false when there is
// none, and then no later item is asked for), then each step takes it in
// turn. At most `live` items are on their way at once, so an item can keep
// its data in slot i % live: when item i is made, item i - live has left the
// last step. A step that waits on nested parallel work may meanwhile run
// another item's step.
template <class Produce, class... Steps>
IoResult<void> stream(std::size_t live, Produce&& produce, Steps&&... steps) {
  return detail::run_bounded(Options{}, [&] {
    std::size_t next = 0;
    const auto first = tbb::make_filter<void, std::size_t>(
        tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> std::size_t {
          if (!produce(next)) {
            control.stop();
            return 0;
          }
          return next++;
        });
    const auto step = [](auto& s) {
      return tbb::make_filter<std::size_t, std::size_t>(
          s.in_order ? tbb::filter_mode::serial_in_order : tbb::filter_mode::parallel, [&s](std::size_t i) {
            s.f(i);
            return i;
          });
    };
    const auto last = tbb::make_filter<std::size_t, void>(tbb::filter_mode::parallel, [](std::size_t) {});
    tbb::parallel_pipeline(live == 0 ? 1 : live, (first & ... & step(steps)) & last);
  });
}

// f(i) for every i in [0, n), done by workers that work ahead of one caller
// who takes the items in index order: the caller can use item 0 as soon as
// it is done while later items are still being done. The workers are the
// eager team's (see for_each_index_eager), or the pool's when the team is
// busy or the caller is a pool task. Workers and caller claim items in index
// order; a caller that waits for an item first does the next unclaimed ones
// itself, so it never waits on an item no one has begun, and on a busy
// machine whose workers do not wake it does them all. Destroying the object
// claims no more items and waits for the ones begun, so f may refer to the
// caller's locals declared before it. An exception from f is that item's
// failure, the other items go on.
class WorkAhead {
 public:
  WorkAhead(std::size_t n, std::function<void(std::size_t)> f);
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;
  ~WorkAhead();

  // True once item i is done (or failed); never waits.
  [[nodiscard]] bool is_done(std::size_t i) const;
  // Returns once item i is done; when its f threw, an IoError (kind Other)
  // "parallel task failed: {}".
  [[nodiscard]] IoResult<void> wait_for(std::size_t i);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The values, or the first error in input order. Takes a vector of
// std::expected or of Result.
template <class R>
auto collect(std::vector<R>&& results)
    -> Result<detail::Collected<typename R::value_type>, typename R::error_type> {
  using U = typename R::value_type;
  if constexpr (std::is_void_v<U>) {
    for (auto& r : results)
      if (!r) return std::unexpected(std::move(r).error());
    return {};
  } else {
    std::vector<U> out;
    out.reserve(results.size());
    for (auto& r : results) {
      if (!r) return std::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  }
}

}  // namespace oslayer::parallel
