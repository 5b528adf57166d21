#include "oslayer/parallel.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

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
