#pragma once
// Signal: a wake-up for tasks confined to one strand. A waiter checks its
// condition, and if it does not hold, awaits the signal; notify() wakes every
// current waiter. Check and wait happen on the strand without a suspension in
// between, so a notify can never fall between them.

#include <chrono>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk_client::runtime {

class Signal {
 public:
  explicit Signal(asio::any_io_executor ex) : timer_(std::move(ex)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }

  // Returns when notified, or when the waiting task is cancelled (callers
  // re-check their condition and the cancellation state either way).
  asio::awaitable<void> wait() {
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace vesk_client::runtime
