#pragma once
// Signal: a wake-up for tasks confined to one strand. A waiter checks its
// condition, and if it does not hold, awaits the signal; notify() wakes every
// current waiter. Check and wait happen on the strand without a suspension in
// between, so a notify can never fall between them.
//
// The waiters are kept here and posted back to their own executors: a wake-up
// from the strand they run on stays in that strand's queue, where a timer's
// cancel would pass through the reactor's lock and wake another worker
// thread (several times per call on a busy channel). A small lock keeps
// notify() safe from another thread too, and a notify that finds nobody
// waiting returns without taking it. When the execution context shuts
// down, the waiters still pending are dropped with it, as its own pending
// operations are: a task that holds the object its signal lives in does not
// keep itself alive.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace vesk_client::runtime {

class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex);
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // Waiters still pending are resumed, as from notify().
  ~Signal();

  // Returns when notified, or when the waiting task is cancelled (callers
  // re-check their condition and the cancellation state either way). The
  // cancellation must be emitted on the waiter's executor, as asio's own
  // operators and co_spawn do.
  asio::awaitable<void> wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](Handler handler) { add(std::move(handler)); }, asio::use_awaitable);
  }

  void notify();
  // As notify(), but a waiter whose executor the calling thread is running
  // (the caller's own strand) runs before this returns rather than from
  // that strand's queue, which a thread pool hands to another worker it
  // wakes. Only from a point where the woken tasks may run: not from inside
  // a callback of a library they call into, and only while the signal
  // outlives whatever they do.
  void notify_here();

 private:
  class Registry;
  struct Cancel;
  using Handler = asio::async_result<asio::use_awaitable_t<>, void()>::handler_type;
  // The id of a waiter a cancellation already took out (the handler cannot
  // be move-assigned, so it is not erased).
  static constexpr std::uint64_t kTaken = 0;
  struct Waiter {
    std::uint64_t id;
    Handler handler;
  };

  void add(Handler handler);
  void cancel(std::uint64_t id);
  // Takes the pending waiters out, oldest first (the lock held by the
  // caller).
  std::vector<Waiter> take_waiters();
  bool idle() const { return !first_ && waiters_.empty(); }
  // Publishes idle() for notify's check without the lock (the lock held).
  void publish() { waiting_.store(!idle(), std::memory_order_seq_cst); }
  // Resumes the waiter on its own executor, unless a cancellation took it:
  // from that executor's queue, or at once when `here` and the calling
  // thread runs it.
  static void resume(Waiter& w, bool here);
  void wake(bool here);

  Registry* registry_;
  // Neighbours in the registry's list of live signals.
  Signal* prev_ = nullptr;
  Signal* next_ = nullptr;
  std::mutex mutex_;
  // The oldest waiter, when it is the only one: a stream's signal has one
  // waiter at a time, and keeping it inline spares each new stream's first
  // waits an allocation. Later waiters queue in waiters_.
  std::optional<Waiter> first_;
  std::vector<Waiter> waiters_;
  std::vector<Waiter> spare_;  // room kept for the next waits
  // !idle(), written under the lock after every change to the waiters.
  std::atomic<bool> waiting_{false};
  std::uint64_t next_id_ = 0;
  bool shut_down_ = false;
};

}  // namespace vesk_client::runtime
