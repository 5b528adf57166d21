// The test automation core and its client.
#include "oslayer/uia_fake.hpp"

#include "oslayer/uia_core.hpp"

namespace oslayer::uia_fake {

FakeAutomationCore::FakeAutomationCore() { (void)uia_core::install(*this); }

FakeAutomationCore::~FakeAutomationCore() {
  // Let a held raise go, then wait until none is running inside this core.
  hold_raises(false);
  uia_core::uninstall(*this);
}

void FakeAutomationCore::set_listening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
}

bool FakeAutomationCore::listening() const {
  std::lock_guard lock(mutex_);
  return listening_;
}

std::vector<RaisedEvent> FakeAutomationCore::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeAutomationCore::wait_for_events(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

void FakeAutomationCore::hold_raises(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

bool FakeAutomationCore::wait_for_raises_entered(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
}

com::ComPtr<uia::IRawElementProviderSimple> FakeAutomationCore::take_root(LRESULT result) {
  return roots_.take(result);
}

std::size_t FakeAutomationCore::pending_roots() const { return roots_.pending(); }

LRESULT FakeAutomationCore::return_raw_element_provider(HWND, uia::IRawElementProviderSimple* p) {
  return roots_.hand_over(p);
}

HRESULT FakeAutomationCore::host_provider_from_hwnd(HWND, uia::IRawElementProviderSimple** out) {
  return uia_core::host_provider(out);
}

HRESULT FakeAutomationCore::raise_automation_event(uia::IRawElementProviderSimple* p, uia::EVENTID id) {
  // Read the provider before recording, as a core does while the raiser
  // still holds it.
  RaisedEvent e{id, runtime_id_of(p)};
  std::unique_lock lock(mutex_);
  ++entered_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !hold_; });
  events_.push_back(std::move(e));
  changed_.notify_all();
  return com::S_OK;
}

}  // namespace oslayer::uia_fake
