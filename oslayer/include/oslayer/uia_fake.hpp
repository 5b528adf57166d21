#pragma once
// An in-process automation core for tests: it stands in for
// "uiautomationcore.dll" in the module table and records what windows hand
// it, and its client asks a window for its root the way an assistive tool
// does and walks the provider tree.
//
//   FakeAutomationCore core;                 // the module is present and loaded
//   core.set_listening(true);
//   FakeClient client(core);
//   auto root = client.root_of(hwnd);        // WM_GETOBJECT(UiaRootObjectId), from any thread
//   for (const FakeClient::Element& e : client.walk(root.get())) ...
//   core.wait_for_events(1);
//   core.events()                            // {event id, runtime id}, in order
//
// One core at a time (uia_core.hpp's slot); without one the module's entry
// points answer as a core nobody listens to.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/uia.hpp"
#include "oslayer/uia_core.hpp"

namespace oslayer::uia_fake {

using com::HRESULT;
using com::IUnknown;
using win32::HWND;
using win32::LRESULT;

struct RaisedEvent {
  uia::EVENTID event = 0;
  std::vector<std::int32_t> runtime_id;  // empty for a provider without one
  friend bool operator==(const RaisedEvent&, const RaisedEvent&) = default;
};

class FakeAutomationCore final : public uia_core::Core {
 public:
  FakeAutomationCore();
  ~FakeAutomationCore();
  FakeAutomationCore(const FakeAutomationCore&) = delete;
  FakeAutomationCore& operator=(const FakeAutomationCore&) = delete;

  void set_listening(bool listening);
  [[nodiscard]] bool listening() const override;

  // Raised events, oldest first.
  [[nodiscard]] std::vector<RaisedEvent> events() const;
  // Waits until `count` events were raised; false when the limit passed.
  [[nodiscard]] bool wait_for_events(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // While held, a raise waits inside the core (after it was recorded as
  // entered) until released.
  void hold_raises(bool hold);
  // Waits until `count` raises have entered the core.
  [[nodiscard]] bool wait_for_raises_entered(std::size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // The root a window handed over as the answer `result` of a WM_GETOBJECT;
  // the core's reference moves to the caller. Empty for an unknown result.
  [[nodiscard]] com::ComPtr<uia::IRawElementProviderSimple> take_root(LRESULT result);
  // Roots handed over and not taken.
  [[nodiscard]] std::size_t pending_roots() const;
  [[nodiscard]] uia_core::RootHandoff& roots() { return roots_; }

  // The entry points (called through the module table).
  LRESULT return_raw_element_provider(HWND hwnd, uia::IRawElementProviderSimple* p) override;
  HRESULT host_provider_from_hwnd(HWND hwnd, uia::IRawElementProviderSimple** out);
  HRESULT raise_automation_event(uia::IRawElementProviderSimple* p, uia::EVENTID id) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool listening_ = false;
  bool hold_ = false;
  std::size_t entered_ = 0;
  std::vector<RaisedEvent> events_;
  uia_core::RootHandoff roots_;
};

using uia_core::runtime_id_of;

class FakeClient {
 public:
  explicit FakeClient(FakeAutomationCore& core) : core_(core) {}

  // Sends WM_GETOBJECT with the root object id to the window and takes the
  // root it answered with; empty when it answered none (or not in time).
  [[nodiscard]] com::ComPtr<uia::IRawElementProviderSimple> root_of(
      HWND hwnd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return uia_core::root_of(hwnd, core_.roots(), limit);
  }

  using Element = uia_core::Element;
  // Every element below the root, depth first (FirstChild, NextSibling).
  [[nodiscard]] std::vector<Element> walk(uia::IRawElementProviderSimple* root) const { return uia_core::walk(root); }

  // A text property (empty for VT_EMPTY or a failure) and an integer one.
  [[nodiscard]] static std::string text_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
    return uia_core::text_property(p, id);
  }
  [[nodiscard]] static std::int32_t int_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id) {
    return uia_core::int_property(p, id);
  }

  // A pattern interface through GetPatternProvider; empty when not offered.
  template <class I>
  [[nodiscard]] static com::ComPtr<I> pattern(uia::IRawElementProviderSimple* p, uia::PATTERNID id) {
    return uia_core::pattern<I>(p, id);
  }

 private:
  FakeAutomationCore& core_;
};

}  // namespace oslayer::uia_fake
