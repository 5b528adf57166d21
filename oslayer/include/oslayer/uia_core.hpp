#pragma once
// What every automation core of this layer shares: the one slot of the
// process that says which core "uiautomationcore.dll" answers for, the
// hand-over of the roots windows answer WM_GETOBJECT with, and the client
// side that reads a window as an assistive tool does: ask it for its root,
// then walk the provider tree.
//
//   class MyCore final : public Core { ... };
//   MyCore core;
//   install(core);                          // the module's entry points reach it
//   RootHandoff roots;                      // in the core: hand_over() answers
//   auto root = root_of(hwnd, roots);       // WM_GETOBJECT(UiaRootObjectId), from any thread
//   for (const Element& e : walk(root.get())) ...
//   uninstall(core);                        // waits for calls inside it
//
// Without an installed core the entry points answer as a core nobody
// listens to: no root is taken (0), no event is heard.

#include <array>
#include <chrono>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/uia.hpp"

namespace oslayer::uia_core {

using com::HRESULT;
using win32::HWND;
using win32::LRESULT;

// What a core answers through the module's entry points (the host provider
// is the layer's own for every core).
class Core {
 public:
  virtual LRESULT return_raw_element_provider(HWND hwnd, uia::IRawElementProviderSimple* p) = 0;
  [[nodiscard]] virtual bool listening() const = 0;
  virtual HRESULT raise_automation_event(uia::IRawElementProviderSimple* p, uia::EVENTID id) = 0;

 protected:
  ~Core() = default;
};

// Makes `core` the one the entry points answer for, registering and loading
// the module on first use; false when another core is installed.
bool install(Core& core);
// Takes `core` out of the slot (when it is there) and waits until no entry
// point runs inside it.
void uninstall(Core& core);

// The provider a core makes for a window itself: no patterns, no properties.
HRESULT host_provider(uia::IRawElementProviderSimple** out);

// Roots handed over as the answers of WM_GETOBJECT: each keeps one reference
// under a cookie, the message's result, until the asker takes it.
class RootHandoff {
 public:
  RootHandoff() = default;
  // Releases the roots nobody took.
  ~RootHandoff();
  RootHandoff(const RootHandoff&) = delete;
  RootHandoff& operator=(const RootHandoff&) = delete;

  // Adds a reference and answers its cookie (never 0); 0 for null.
  LRESULT hand_over(uia::IRawElementProviderSimple* p);
  // The root of that cookie, with the hand-off's reference; empty when
  // unknown.
  [[nodiscard]] com::ComPtr<uia::IRawElementProviderSimple> take(LRESULT cookie);
  [[nodiscard]] std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::map<LRESULT, uia::IRawElementProviderSimple*> roots_;
  LRESULT next_cookie_ = 1;
};

// Sends WM_GETOBJECT with the root object id to the window and takes the
// root it answered with from `roots`; empty when it answered none (or not
// within `limit`).
[[nodiscard]] com::ComPtr<uia::IRawElementProviderSimple> root_of(
    HWND hwnd, RootHandoff& roots, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct Element {
  com::ComPtr<uia::IRawElementProviderFragment> fragment;
  com::ComPtr<uia::IRawElementProviderSimple> simple;
  std::string name;
  std::string automation_id;  // empty when the property is VT_EMPTY
  std::int32_t control_type = 0;
  std::vector<std::int32_t> runtime_id;
  std::size_t depth = 0;
  // What the Value pattern answers; empty when the element offers none.
  std::string value;
  // The bounding rectangle (left, top, width, height, screen pixels); none
  // when the element gives none.
  std::optional<std::array<double, 4>> bounds;
};
// Every element below the root, depth first (FirstChild, NextSibling).
[[nodiscard]] std::vector<Element> walk(uia::IRawElementProviderSimple* root);

// A text property (empty for VT_EMPTY or a failure) and an integer one.
[[nodiscard]] std::string text_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id);
[[nodiscard]] std::int32_t int_property(uia::IRawElementProviderSimple* p, uia::PROPERTYID id);

// The runtime id of a provider (through its fragment interface); empty when
// it has none.
[[nodiscard]] std::vector<std::int32_t> runtime_id_of(uia::IRawElementProviderSimple* p);
[[nodiscard]] std::vector<std::int32_t> runtime_id_of(uia::IRawElementProviderFragment* p);

// A pattern interface through GetPatternProvider; empty when not offered.
template <class I>
[[nodiscard]] com::ComPtr<I> pattern(uia::IRawElementProviderSimple* p, uia::PATTERNID id) {
  com::ComPtr<com::IUnknown> unknown;
  if (p == nullptr || com::FAILED(p->GetPatternProvider(id, unknown.put())) || !unknown) return {};
  return unknown.as<I>();
}

}  // namespace oslayer::uia_core
