#include "vesk-client/runtime/runtime.hpp"

#include <algorithm>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oslayer/thread.hpp"

namespace vesk_client::runtime {

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads, std::string worker_name)
    : work_(asio::make_work_guard(context_)), blocking_(std::max<std::size_t>(blocking_threads, 1)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { context_.run(); });
      if (!worker_name.empty()) oslayer::thread::set_name(threads_.back(), worker_name);
    }
  } catch (...) {
    // Joinable threads left in the vector would end the process.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (threads_.empty()) return;
  work_.reset();
  // Connections keep reads pending forever, so the pool is stopped rather than
  // drained; pending handlers (and the coroutine frames they own) are destroyed
  // with the io_context.
  context_.stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  threads_.clear();
  // A job still running finishes first; its completion lands in the stopped
  // context and is dropped with it.
  blocking_.stop();
  blocking_.join();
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
