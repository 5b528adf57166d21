#pragma once
// The accessibility-automation interfaces a window's provider implements and
// the automation core calls, under their Windows names, with the property,
// pattern, event and control-type ids the window layer answers with. The
// declarations are this layer's own; interface ids come from
// com::make_iid, family 'uia'.
//
// The core is "uiautomationcore.dll" in the module table (oslayer/modules.hpp):
// UiaReturnRawElementProvider and UiaHostProviderFromHwnd below are the
// program's linked imports and call its entry points; UiaClientsAreListening
// and UiaRaiseAutomationEvent are looked up by name by whoever raises events.
// Without the module the imports answer 0 and E_FAIL.

#include <cstdint>

#include "oslayer/com.hpp"
#include "oslayer/oleauto.hpp"
#include "oslayer/win32/types.hpp"

namespace oslayer::uia {

using com::BOOL;
using com::HRESULT;
using com::IUnknown;
using oleauto::BSTR;
using oleauto::SAFEARRAY;
using oleauto::VARIANT;
using win32::HWND;
using win32::LPARAM;
using win32::LRESULT;
using win32::WPARAM;

using PROPERTYID = std::int32_t;
using PATTERNID = std::int32_t;
using EVENTID = std::int32_t;
using CONTROLTYPEID = std::int32_t;

inline constexpr std::uint32_t kIidFamily = 0x00756961;  // 'uia'

inline constexpr std::int32_t UiaRootObjectId = -25;
inline constexpr std::int32_t OBJID_CLIENT = -4;
inline constexpr std::int32_t UiaAppendRuntimeId = 3;

// Patterns.
inline constexpr PATTERNID UIA_InvokePatternId = 10000;
inline constexpr PATTERNID UIA_SelectionPatternId = 10001;
inline constexpr PATTERNID UIA_ValuePatternId = 10002;
inline constexpr PATTERNID UIA_RangeValuePatternId = 10003;
inline constexpr PATTERNID UIA_ScrollPatternId = 10004;
inline constexpr PATTERNID UIA_ExpandCollapsePatternId = 10005;
inline constexpr PATTERNID UIA_SelectionItemPatternId = 10010;
inline constexpr PATTERNID UIA_TogglePatternId = 10015;

// Properties.
inline constexpr PROPERTYID UIA_ControlTypePropertyId = 30003;
inline constexpr PROPERTYID UIA_NamePropertyId = 30005;
inline constexpr PROPERTYID UIA_HasKeyboardFocusPropertyId = 30008;
inline constexpr PROPERTYID UIA_IsKeyboardFocusablePropertyId = 30009;
inline constexpr PROPERTYID UIA_IsEnabledPropertyId = 30010;
inline constexpr PROPERTYID UIA_AutomationIdPropertyId = 30011;
inline constexpr PROPERTYID UIA_IsOffscreenPropertyId = 30022;
inline constexpr PROPERTYID UIA_LiveSettingPropertyId = 30135;

// Events.
inline constexpr EVENTID UIA_AutomationFocusChangedEventId = 20005;
inline constexpr EVENTID UIA_Invoke_InvokedEventId = 20009;

// Control types used for a root.
inline constexpr CONTROLTYPEID UIA_WindowControlTypeId = 50032;

inline constexpr double UIA_ScrollPatternNoScroll = -1.0;

enum ProviderOptions : std::int32_t {
  ProviderOptions_ClientSideProvider = 1,
  ProviderOptions_ServerSideProvider = 2,
};

enum NavigateDirection : std::int32_t {
  NavigateDirection_Parent = 0,
  NavigateDirection_NextSibling = 1,
  NavigateDirection_PreviousSibling = 2,
  NavigateDirection_FirstChild = 3,
  NavigateDirection_LastChild = 4,
};

enum ToggleState : std::int32_t { ToggleState_Off = 0, ToggleState_On = 1, ToggleState_Indeterminate = 2 };

enum ScrollAmount : std::int32_t {
  ScrollAmount_LargeDecrement = 0,
  ScrollAmount_SmallDecrement = 1,
  ScrollAmount_NoAmount = 2,
  ScrollAmount_LargeIncrement = 3,
  ScrollAmount_SmallIncrement = 4,
};

enum ExpandCollapseState : std::int32_t {
  ExpandCollapseState_Collapsed = 0,
  ExpandCollapseState_Expanded = 1,
  ExpandCollapseState_PartiallyExpanded = 2,
  ExpandCollapseState_LeafNode = 3,
};

struct UiaRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

struct IRawElementProviderFragmentRoot;

struct IRawElementProviderSimple : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 1);
  virtual HRESULT get_ProviderOptions(ProviderOptions* out) = 0;
  virtual HRESULT GetPatternProvider(PATTERNID pattern, IUnknown** out) = 0;
  virtual HRESULT GetPropertyValue(PROPERTYID property, VARIANT* out) = 0;
  virtual HRESULT get_HostRawElementProvider(IRawElementProviderSimple** out) = 0;

 protected:
  ~IRawElementProviderSimple() = default;
};

struct IRawElementProviderFragment : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 2);
  virtual HRESULT Navigate(NavigateDirection direction, IRawElementProviderFragment** out) = 0;
  virtual HRESULT GetRuntimeId(SAFEARRAY** out) = 0;
  virtual HRESULT get_BoundingRectangle(UiaRect* out) = 0;
  virtual HRESULT GetEmbeddedFragmentRoots(SAFEARRAY** out) = 0;
  virtual HRESULT SetFocus() = 0;
  virtual HRESULT get_FragmentRoot(IRawElementProviderFragmentRoot** out) = 0;

 protected:
  ~IRawElementProviderFragment() = default;
};

struct IRawElementProviderFragmentRoot : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 3);
  virtual HRESULT ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) = 0;
  virtual HRESULT GetFocus(IRawElementProviderFragment** out) = 0;

 protected:
  ~IRawElementProviderFragmentRoot() = default;
};

struct IInvokeProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 4);
  virtual HRESULT Invoke() = 0;

 protected:
  ~IInvokeProvider() = default;
};

struct IToggleProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 5);
  virtual HRESULT Toggle() = 0;
  virtual HRESULT get_ToggleState(ToggleState* out) = 0;

 protected:
  ~IToggleProvider() = default;
};

struct IValueProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 6);
  virtual HRESULT SetValue(const char16_t* text) = 0;
  virtual HRESULT get_Value(BSTR* out) = 0;
  virtual HRESULT get_IsReadOnly(BOOL* out) = 0;

 protected:
  ~IValueProvider() = default;
};

struct IRangeValueProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 7);
  virtual HRESULT SetValue(double value) = 0;
  virtual HRESULT get_Value(double* out) = 0;
  virtual HRESULT get_IsReadOnly(BOOL* out) = 0;
  virtual HRESULT get_Maximum(double* out) = 0;
  virtual HRESULT get_Minimum(double* out) = 0;
  virtual HRESULT get_LargeChange(double* out) = 0;
  virtual HRESULT get_SmallChange(double* out) = 0;

 protected:
  ~IRangeValueProvider() = default;
};

struct ISelectionItemProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 8);
  virtual HRESULT Select() = 0;
  virtual HRESULT AddToSelection() = 0;
  virtual HRESULT RemoveFromSelection() = 0;
  virtual HRESULT get_IsSelected(BOOL* out) = 0;
  virtual HRESULT get_SelectionContainer(IRawElementProviderSimple** out) = 0;

 protected:
  ~ISelectionItemProvider() = default;
};

struct IScrollProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 9);
  virtual HRESULT Scroll(ScrollAmount horizontal, ScrollAmount vertical) = 0;
  virtual HRESULT SetScrollPercent(double horizontal, double vertical) = 0;
  virtual HRESULT get_HorizontalScrollPercent(double* out) = 0;
  virtual HRESULT get_VerticalScrollPercent(double* out) = 0;
  virtual HRESULT get_HorizontalViewSize(double* out) = 0;
  virtual HRESULT get_VerticalViewSize(double* out) = 0;
  virtual HRESULT get_HorizontallyScrollable(BOOL* out) = 0;
  virtual HRESULT get_VerticallyScrollable(BOOL* out) = 0;

 protected:
  ~IScrollProvider() = default;
};

struct IExpandCollapseProvider : IUnknown {
  static constexpr com::IID kIid = com::make_iid(kIidFamily, 10);
  virtual HRESULT Expand() = 0;
  virtual HRESULT Collapse() = 0;
  virtual HRESULT get_ExpandCollapseState(ExpandCollapseState* out) = 0;

 protected:
  ~IExpandCollapseProvider() = default;
};

inline constexpr char16_t kCoreModule[] = u"uiautomationcore.dll";

// The core's entry points, as the module table stores them.
using UiaReturnRawElementProviderFn = LRESULT(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
using UiaHostProviderFromHwndFn = HRESULT(HWND, IRawElementProviderSimple**);
using UiaClientsAreListeningFn = BOOL();
using UiaRaiseAutomationEventFn = HRESULT(IRawElementProviderSimple*, EVENTID);

// Hands the window's root provider to the core as the answer of a
// WM_GETOBJECT; the core takes its own reference.
[[nodiscard]] LRESULT UiaReturnRawElementProvider(HWND hwnd, WPARAM wparam, LPARAM lparam,
                                                  IRawElementProviderSimple* provider);
// The core's provider for the window itself.
[[nodiscard]] HRESULT UiaHostProviderFromHwnd(HWND hwnd, IRawElementProviderSimple** out);

}  // namespace oslayer::uia
