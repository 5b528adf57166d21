#include "vesk-client-ui/ui/submit.hpp"

#include <optional>

#include "vesk-client/updater/activity_lock.hpp"

namespace vesk_client_ui::ui {

namespace {

using vesk_client::runtime::Task;
using vesk_client::updater::ClientActivityLock;

}  // namespace

InFlightCounter make_in_flight_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

InFlightGuard::InFlightGuard(InFlightCounter counter) : counter_(std::move(counter)) {
  if (counter_) counter_->fetch_add(1, std::memory_order_acq_rel);
}

InFlightGuard& InFlightGuard::operator=(InFlightGuard&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::move(other.counter_);
  }
  return *this;
}

void InFlightGuard::release() noexcept {
  if (!counter_) return;
  counter_->fetch_sub(1, std::memory_order_acq_rel);
  counter_.reset();
}

namespace {

// A named job for the blocking pool (see Runtime::run_blocking).
struct SharedActivityLockJob {
  vesk_core::CoreResult<ClientActivityLock> operator()() const { return ClientActivityLock::acquire(); }
};

}  // namespace

Task<BridgeEvent> counted_task(vesk_client::runtime::Runtime& runtime, InFlightGuard guard, Task<BridgeEvent> work) {
  std::optional<ClientActivityLock> activity;
  auto taken = co_await runtime.run_blocking(SharedActivityLockJob{});
  if (taken && *taken) activity.emplace(std::move(**taken));
  BridgeEvent event = co_await std::move(work);
  activity.reset();
  guard.release();
  co_return event;
}

void submit_counted(ClientBridge& bridge, const InFlightCounter& counter, Task<BridgeEvent> work) {
  bridge.spawn(counted_task(bridge.runtime(), InFlightGuard(counter), std::move(work)));
}

}  // namespace vesk_client_ui::ui
