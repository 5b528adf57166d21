#pragma once
// Notify: a one-permit wake-up for one waiting task, callable from any
// thread. Unlike Signal, a notify that finds nobody waiting is kept and
// satisfies the next wait at once; any number of such notifies count as one.
// A producer that records its change before notifying (an atomic flag set,
// then notify) can thus never be missed by a consumer that clears the change
// after waking.
//
//   auto wake = std::make_shared<Notify>(runtime.executor());
//   // producer thread:  dirty->store(true); wake->notify();
//   // consumer task:    co_await wake->wait(); if (dirty->exchange(false)) ...
//
// Only one task may wait at a time. The pending wait is an operation of the
// runtime, so a runtime that stops with the waiter parked destroys it with
// everything else.

#include <mutex>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk_client::runtime {

class Notify {
 public:
  explicit Notify(asio::any_io_executor ex) : timer_(std::move(ex)) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the waiter, or stores the permit when there is none. Never blocks
  // beyond a short lock.
  void notify() {
    std::lock_guard lock(mutex_);
    if (waiting_) {
      // The waiter is woken; a later notify, before it has resumed, is a
      // new permit.
      waiting_ = false;
      timer_.cancel();
    } else {
      permit_ = true;
    }
  }

  // Returns at once, taking the permit, when one is stored; otherwise when
  // the next notify comes.
  asio::awaitable<void> wait() {
    // Plain callbacks rather than a capturing coroutine lambda (g++ 12).
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (permit_) {
            permit_ = false;
            // Unlocked first: the waiter may resume on another worker at
            // once, and its owner may then destroy this object.
            lock.unlock();
            asio::post(std::move(handler));
            return;
          }
          waiting_ = true;
          auto home = asio::get_associated_executor(handler);
          timer_.async_wait(asio::bind_executor(
              home, [handler = std::move(handler)](std::error_code) mutable { std::move(handler)(); }));
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  bool permit_ = false;
  bool waiting_ = false;
  asio::steady_timer timer_;
};

}  // namespace vesk_client::runtime
