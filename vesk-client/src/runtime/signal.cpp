#include "vesk-client/runtime/signal.hpp"

#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/execution_context.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

namespace vesk_client::runtime {

// The live signals of one execution context. At the context's shutdown their
// pending waiters are destroyed, like the context's own pending operations,
// so that the tasks (and what they hold) go with the context.
class Signal::Registry : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Registry(asio::execution_context& context) : asio::execution_context::service(context) {}

  void attach(Signal& s) {
    std::lock_guard lock(mutex_);
    s.next_ = head_;
    if (head_ != nullptr) head_->prev_ = &s;
    head_ = &s;
    if (shut_down_) {
      std::lock_guard own(s.mutex_);
      s.shut_down_ = true;
    }
  }

  void detach(Signal& s) {
    std::lock_guard lock(mutex_);
    if (s.prev_ != nullptr) s.prev_->next_ = s.next_;
    if (s.next_ != nullptr) s.next_->prev_ = s.prev_;
    if (head_ == &s) head_ = s.next_;
    s.prev_ = s.next_ = nullptr;
  }

 private:
  void shutdown() override {
    std::vector<std::vector<Waiter>> dropped;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (Signal* s = head_; s != nullptr; s = s->next_) {
        std::lock_guard own(s->mutex_);
        s->shut_down_ = true;
        dropped.push_back(s->take_waiters());
      }
    }
    // Destroyed outside the locks: a dropped task may destroy signals.
    dropped.clear();
  }

  std::mutex mutex_;
  Signal* head_ = nullptr;
  bool shut_down_ = false;
};

// Installed in the waiter's cancellation slot: takes the waiter out and
// resumes it. Runs at most once; a notify clears it first.
struct Signal::Cancel {
  Signal* signal;
  std::uint64_t id;
  void operator()(asio::cancellation_type) {
    if (Signal* s = std::exchange(signal, nullptr)) s->cancel(id);
  }
};

Signal::Signal(const asio::any_io_executor& ex)
    : registry_(&asio::use_service<Registry>(asio::query(ex, asio::execution::context))) {
  registry_->attach(*this);
}

Signal::~Signal() {
  registry_->detach(*this);
  notify();
}

std::vector<Signal::Waiter> Signal::take_waiters() {
  std::vector<Waiter> taken;
  if (first_) {
    taken.reserve(1 + waiters_.size());
    taken.push_back(std::move(*first_));
    first_.reset();
    for (Waiter& w : waiters_) taken.push_back(std::move(w));
    waiters_.clear();
  } else {
    taken.swap(waiters_);
    waiters_.swap(spare_);
  }
  publish();
  return taken;
}

void Signal::resume(Waiter& w, bool here) {
  if (w.id == kTaken) return;
  asio::get_associated_cancellation_slot(w.handler).clear();
  if (here) {
    asio::dispatch(std::move(w.handler));
  } else {
    asio::post(std::move(w.handler));
  }
}

void Signal::add(Handler handler) {
  std::unique_lock lock(mutex_);
  if (shut_down_) {
    // The context is gone: the task goes with this handler, unresumed.
    lock.unlock();
    return;
  }
  const std::uint64_t id = ++next_id_;
  if (auto slot = asio::get_associated_cancellation_slot(handler); slot.is_connected()) {
    slot.template emplace<Cancel>(this, id);
  }
  if (idle()) {
    first_.emplace(Waiter{id, std::move(handler)});
  } else {
    waiters_.push_back(Waiter{id, std::move(handler)});
  }
  publish();
}

void Signal::notify() { wake(false); }

void Signal::notify_here() { wake(true); }

// Most notifies find nobody waiting (a stream's signal is notified for each
// frame, its task waits only between them), so the check comes first,
// without the lock. waiting_ is written only under the lock, right after
// each change to the waiters, and every access to it is sequentially
// consistent: in the single order of those accesses, this load either comes
// before a waiter's registration, and the notify is one that came before
// the wait (as it would be had it taken the lock first), or after it, and
// then it reads true (or a later value, written under the lock once the
// waiter was taken). A notify thus still wakes every waiter registered
// before it; a notifier on another thread has, as with the lock, no
// guarantee about a wait registered at the same time, which is why waiters
// check their condition on the notifier's strand.
void Signal::wake(bool here) {
  if (!waiting_.load(std::memory_order_seq_cst)) return;
  std::optional<Waiter> first;
  std::vector<Waiter> woken;
  {
    std::lock_guard lock(mutex_);
    if (idle()) return;
    if (first_) {
      first.emplace(std::move(*first_));
      first_.reset();
    }
    woken.swap(waiters_);
    waiters_.swap(spare_);
    publish();
  }
  if (first) resume(*first, here);
  for (Waiter& w : woken) resume(w, here);
  first.reset();
  woken.clear();
  std::lock_guard lock(mutex_);
  if (spare_.capacity() < woken.capacity()) spare_.swap(woken);
}

void Signal::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  if (first_ && first_->id == id) {
    first_->id = kTaken;
    Handler handler = std::move(first_->handler);
    lock.unlock();
    asio::post(std::move(handler));
    return;
  }
  for (Waiter& w : waiters_) {
    if (w.id != id) continue;
    w.id = kTaken;
    Handler handler = std::move(w.handler);
    lock.unlock();
    asio::post(std::move(handler));
    return;
  }
}

}  // namespace vesk_client::runtime
