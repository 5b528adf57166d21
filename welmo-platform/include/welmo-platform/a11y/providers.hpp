#pragma once
// The accessibility snapshot as a tree of automation provider objects: one
// heap object per root or element, over a shared frozen snapshot. Clients'
// requests (invoke, toggle, set a value, scroll, focus) become actions in the
// process-wide queue, carried out by the runner on the next frame; nothing
// here reads the live Context or the runner.
//
// Objects are never cached: every navigation, hit test and focus query makes
// a new one that shares the snapshot, and the runtime id {3, low, high} of
// the widget id is the identity. Every method catches at its boundary
// (E_FAIL) and answers E_POINTER for a null out-pointer.
//
//   auto* root = UiaElementProvider::new_root(hwnd, snapshot);   // count 1
//   LRESULT r = oslayer::uia::UiaReturnRawElementProvider(hwnd, wp, lp, root);
//   root->Release();

#include <cstdint>
#include <optional>
#include <string_view>

#include "oslayer/com.hpp"
#include "oslayer/uia.hpp"
#include "welmo-platform/a11y.hpp"

namespace welmo_platform::a11y::providers {

namespace uia = oslayer::uia;
using oslayer::com::BOOL;
using oslayer::com::HRESULT;
using oslayer::com::IUnknown;
using oslayer::com::REFIID;
using oslayer::com::ULONG;
using oslayer::win32::HWND;
using oslayer::win32::LPARAM;
using oslayer::win32::LRESULT;
using oslayer::win32::WPARAM;
using welmo_platform::a11y::SharedSnapshot;

// The variant name of a WidgetKind ("Root" ... "Custom"), also the default
// name of an unnamed element; kinds above the table read "Custom".
[[nodiscard]] std::string_view widget_kind_name(std::uint8_t kind) noexcept;

// Whether a node of this kind and expansion byte offers the pattern (the
// disabled state does not matter here; the methods check it).
[[nodiscard]] bool offers_pattern(uia::PATTERNID pattern, std::uint8_t kind, std::uint8_t expanded) noexcept;

// The value and range-value interfaces both declare get_IsReadOnly with one
// signature but different answers; each facet gives its own a distinct name.
struct ValueFacet : uia::IValueProvider {
  HRESULT get_IsReadOnly(BOOL* out) final { return value_read_only(out); }
  virtual HRESULT value_read_only(BOOL* out) = 0;

 protected:
  ~ValueFacet() = default;
};
struct RangeValueFacet : uia::IRangeValueProvider {
  HRESULT get_IsReadOnly(BOOL* out) final { return range_read_only(out); }
  virtual HRESULT range_read_only(BOOL* out) = 0;

 protected:
  ~RangeValueFacet() = default;
};

class UiaElementProvider final : public oslayer::com::RefCounted,
                                 public uia::IRawElementProviderSimple,
                                 public uia::IRawElementProviderFragment,
                                 public uia::IRawElementProviderFragmentRoot,
                                 public uia::IInvokeProvider,
                                 public uia::IToggleProvider,
                                 public ValueFacet,
                                 public RangeValueFacet,
                                 public uia::ISelectionItemProvider,
                                 public uia::IScrollProvider,
                                 public uia::IExpandCollapseProvider {
 public:
  // Objects with a count of 1; a null snapshot reads as an empty one.
  [[nodiscard]] static UiaElementProvider* new_root(HWND window, SharedSnapshot snapshot);
  [[nodiscard]] static UiaElementProvider* new_element(HWND window, std::uint64_t index, SharedSnapshot snapshot);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return add_ref(); }
  ULONG Release() override { return release(); }

  // IRawElementProviderSimple
  HRESULT get_ProviderOptions(uia::ProviderOptions* out) override;
  HRESULT GetPatternProvider(uia::PATTERNID pattern, IUnknown** out) override;
  HRESULT GetPropertyValue(uia::PROPERTYID property, oslayer::oleauto::VARIANT* out) override;
  HRESULT get_HostRawElementProvider(uia::IRawElementProviderSimple** out) override;
  // IRawElementProviderFragment
  HRESULT Navigate(uia::NavigateDirection direction, uia::IRawElementProviderFragment** out) override;
  HRESULT GetRuntimeId(oslayer::oleauto::SAFEARRAY** out) override;
  HRESULT get_BoundingRectangle(uia::UiaRect* out) override;
  HRESULT GetEmbeddedFragmentRoots(oslayer::oleauto::SAFEARRAY** out) override;
  HRESULT SetFocus() override;
  HRESULT get_FragmentRoot(uia::IRawElementProviderFragmentRoot** out) override;
  // IRawElementProviderFragmentRoot
  HRESULT ElementProviderFromPoint(double x, double y, uia::IRawElementProviderFragment** out) override;
  HRESULT GetFocus(uia::IRawElementProviderFragment** out) override;
  // IInvokeProvider
  HRESULT Invoke() override;
  // IToggleProvider
  HRESULT Toggle() override;
  HRESULT get_ToggleState(uia::ToggleState* out) override;
  // IValueProvider
  HRESULT SetValue(const char16_t* text) override;
  HRESULT get_Value(oslayer::oleauto::BSTR* out) override;
  HRESULT value_read_only(BOOL* out) override;
  // IRangeValueProvider
  HRESULT SetValue(double value) override;
  HRESULT get_Value(double* out) override;
  HRESULT range_read_only(BOOL* out) override;
  HRESULT get_Maximum(double* out) override;
  HRESULT get_Minimum(double* out) override;
  HRESULT get_LargeChange(double* out) override;
  HRESULT get_SmallChange(double* out) override;
  // ISelectionItemProvider
  HRESULT Select() override;
  HRESULT AddToSelection() override;
  HRESULT RemoveFromSelection() override;
  HRESULT get_IsSelected(BOOL* out) override;
  HRESULT get_SelectionContainer(uia::IRawElementProviderSimple** out) override;
  // IScrollProvider
  HRESULT Scroll(uia::ScrollAmount horizontal, uia::ScrollAmount vertical) override;
  HRESULT SetScrollPercent(double horizontal, double vertical) override;
  HRESULT get_HorizontalScrollPercent(double* out) override;
  HRESULT get_VerticalScrollPercent(double* out) override;
  HRESULT get_HorizontalViewSize(double* out) override;
  HRESULT get_VerticalViewSize(double* out) override;
  HRESULT get_HorizontallyScrollable(BOOL* out) override;
  HRESULT get_VerticallyScrollable(BOOL* out) override;
  // IExpandCollapseProvider
  HRESULT Expand() override;
  HRESULT Collapse() override;
  HRESULT get_ExpandCollapseState(uia::ExpandCollapseState* out) override;

  [[nodiscard]] bool is_root() const noexcept { return is_root_; }
  [[nodiscard]] std::uint64_t index() const noexcept { return index_; }
  [[nodiscard]] HWND window() const noexcept { return window_; }
  [[nodiscard]] const SharedSnapshot& snapshot() const noexcept { return snapshot_; }

 private:
  UiaElementProvider(HWND window, bool is_root, std::uint64_t index, SharedSnapshot snapshot);
  ~UiaElementProvider() override = default;

  // The element's node; null for a root and for an index outside the
  // snapshot (which then answers defaults).
  [[nodiscard]] const A11yNode* node() const noexcept;
  // The node when an action may run on it (not a root, not disabled).
  [[nodiscard]] const A11yNode* actionable() const noexcept;
  [[nodiscard]] bool offers(uia::PATTERNID pattern) const noexcept;
  [[nodiscard]] double scroll_percent(std::size_t axis) const noexcept;
  [[nodiscard]] double view_size(std::size_t axis) const noexcept;

  HWND window_;
  bool is_root_;
  std::uint64_t index_;
  SharedSnapshot snapshot_;
};

// WM_GETOBJECT: for the root object id (lParam as a signed 32-bit value is
// -25) the result of handing a new root over the snapshot (empty when none)
// to the automation core; for any other id none, and the caller goes on to
// the default processing.
[[nodiscard]] std::optional<LRESULT> answer_wm_getobject(HWND window, WPARAM wparam, LPARAM lparam,
                                                         SharedSnapshot snapshot);

}  // namespace welmo_platform::a11y::providers
