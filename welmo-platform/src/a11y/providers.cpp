/*
 * Exposes a widget tree to UI Automation clients through COM provider objects that read from a
 * shared, constant snapshot. A window message for the root object yields a root provider, and
 * navigation, hit testing and focus queries make further providers that carry an index into the
 * same snapshot. Queries are answered from that snapshot, apart from window positions, which are
 * asked of the system at call time. Actions are only queued under the node's id, so their effect
 * does not show in providers that already exist. The COM methods run inside one exception
 * boundary, and the widget's kind and expanded state decide which patterns it offers.
 */
#include "welmo-platform/a11y/providers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"
#include "welmo-core/context.hpp"
#include "welmo-platform/a11y_actions.hpp"

namespace welmo_platform::a11y::providers {

namespace com = oslayer::com;
namespace ole = oslayer::oleauto;
namespace ow = oslayer::win32;
namespace act = welmo_platform::window_handler::a11y_action;
using welmo_core::context::WidgetKind;
using welmo_platform::window_handler::A11yAction;

namespace {

// Upper bound on how far SetValue scans a caller's string for its terminator, in UTF-16 units.
constexpr std::size_t kMaxSetValueUnits = 65'536;

// Nodes store their kind as a plain byte, so enumerators are converted before they are compared.
constexpr std::uint8_t k(WidgetKind kind) { return static_cast<std::uint8_t>(kind); }

// An injected failure of a method, thrown inside it so the boundary is what
// turns it into E_FAIL.
struct InjectedFailure : std::runtime_error {
  InjectedFailure() : std::runtime_error("injected provider failure") {}
};

// The boundary of every method: nothing thrown inside reaches the caller.
template <class Body>
HRESULT boundary(std::string_view call, Body&& body) noexcept {
  try {
    if (com::inject::check(call) != com::S_OK) throw InjectedFailure();
    return body();
  } catch (...) {
    // Covers a failed allocation too: std::bad_alloc is reported as E_FAIL, while E_OUTOFMEMORY
    // comes only from the explicit checks on strings and arrays.
    return com::E_FAIL;
  }
}

// The queue's answer is dropped, so S_OK from an action method means the request was handed over,
// not that it was carried out.
void queue(const A11yNode& n, A11yAction action) {
  (void)welmo_platform::a11y_actions::queue_a11y_action(n.id, std::move(action));
}

// Replaces a null snapshot by an empty one, which lets the methods dereference snapshot_ without a
// check.
SharedSnapshot or_empty(SharedSnapshot s) { return s ? std::move(s) : std::make_shared<const A11ySnapshot>(); }

// On success the caller owns the string. The length is passed explicitly, so embedded zero units
// survive and empty text gives an allocated, zero-length BSTR instead of null.
HRESULT text_out(std::string_view text, ole::BSTR* out) {
  const std::u16string units = oslayer::utf16::to_units(text);
  *out = ole::SysAllocStringLen(units.data(), static_cast<ole::UINT>(units.size()));
  return *out == nullptr ? com::E_OUTOFMEMORY : com::S_OK;
}

void set_bool(ole::VARIANT* v, bool b) {
  v->vt = ole::VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a bool must not be stored directly.
  v->boolVal = b ? ole::VARIANT_TRUE : ole::VARIANT_FALSE;
}
void set_i4(ole::VARIANT* v, std::int32_t i) {
  v->vt = ole::VT_I4;
  v->lVal = i;
}
HRESULT set_text(ole::VARIANT* v, std::string_view text) {
  ole::BSTR b = nullptr;
  const HRESULT r = text_out(text, &b);
  // The type tag is set only after the allocation has succeeded, so on failure the variant stays
  // empty and nobody tries to free a string that is not there.
  if (com::FAILED(r)) return r;
  v->vt = ole::VT_BSTR;
  v->bstrVal = b;
  return com::S_OK;
}

// Hands out one of the new object's interfaces; the object's own reference
// moves to the caller.
template <class I>
void hand_out(UiaElementProvider* p, I** out) {
  *out = static_cast<I*>(p);
}

// Screen coordinates rounded half away from zero and saturated to 32 bits,
// NaN as 0.
std::int32_t to_pixel(double v) {
  // NaN has to go first: it fails both range comparisons below and would reach the integer cast,
  // which is undefined for it. Otherwise 2.5 gives 3, -2.5 gives -3 and 1e12 gives 2147483647.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Distance for one scroll request; a large step equals five small ones. NoAmount and unknown
// values give 0, which leaves that axis where it is.
float scroll_step(uia::ScrollAmount a) {
  switch (a) {
    case uia::ScrollAmount_LargeDecrement: return -240.0f;
    case uia::ScrollAmount_SmallDecrement: return -48.0f;
    case uia::ScrollAmount_LargeIncrement: return 240.0f;
    case uia::ScrollAmount_SmallIncrement: return 48.0f;
    default: return 0.0f;
  }
}

}  // namespace

std::string_view widget_kind_name(std::uint8_t kind) noexcept { return kind_row(kind).name; }

// The single rule for which patterns a widget has; QueryInterface and GetPatternProvider both
// consult it through offers(), so the two cannot disagree. A kind may appear in several rows: an
// Accordion offers both Toggle and ExpandCollapse.
bool offers_pattern(uia::PATTERNID pattern, std::uint8_t kind, std::uint8_t expanded) noexcept {
  const auto any = [kind](std::initializer_list<WidgetKind> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [kind](WidgetKind w) { return k(w) == kind; });
  };
  switch (pattern) {
    case uia::UIA_InvokePatternId: return any({WidgetKind::Button, WidgetKind::IconButton, WidgetKind::CommandPalette});
    case uia::UIA_ValuePatternId: return any({WidgetKind::TextInput, WidgetKind::CodeEditor, WidgetKind::Select});
    case uia::UIA_RangeValuePatternId:
      return any({WidgetKind::NumericScrubber, WidgetKind::Slider, WidgetKind::RangeSlider, WidgetKind::ProgressBar,
                  WidgetKind::Spinner, WidgetKind::Knob});
    case uia::UIA_ScrollPatternId: return any({WidgetKind::ScrollArea, WidgetKind::Tree, WidgetKind::Table});
    case uia::UIA_ExpandCollapsePatternId:
      // An expanded value of 2 means the node reports no open or closed state. Such a node still
      // offers the pattern if its kind is listed here, and then answers as a leaf.
      return expanded != 2 || any({WidgetKind::Select, WidgetKind::Tree, WidgetKind::Accordion});
    case uia::UIA_SelectionItemPatternId: return any({WidgetKind::Radio, WidgetKind::TabBar});
    case uia::UIA_TogglePatternId: return any({WidgetKind::Checkbox, WidgetKind::Toggle, WidgetKind::Accordion});
    default: return false;
  }
}

UiaElementProvider::UiaElementProvider(HWND window, bool is_root, std::uint64_t index, SharedSnapshot snapshot)
    : window_(window), is_root_(is_root), index_(index), snapshot_(or_empty(std::move(snapshot))) {}

// The new object starts with one reference, which belongs to the caller. The index 0 is a filler,
// since node() does not look at it for a root.
UiaElementProvider* UiaElementProvider::new_root(HWND window, SharedSnapshot snapshot) {
  return new UiaElementProvider(window, true, 0, std::move(snapshot));
}

UiaElementProvider* UiaElementProvider::new_element(HWND window, std::uint64_t index, SharedSnapshot snapshot) {
  return new UiaElementProvider(window, false, index, std::move(snapshot));
}

// Null for a root and for an index beyond the snapshot. Callers must handle null; most queries
// then give a neutral answer with S_OK.
const A11yNode* UiaElementProvider::node() const noexcept {
  if (is_root_ || index_ >= snapshot_->nodes.size()) return nullptr;
  return &snapshot_->nodes[index_];
}

// Gate for the action methods: a root, a bad index or a disabled node gives null, and the action
// is then skipped without an error.
const A11yNode* UiaElementProvider::actionable() const noexcept {
  const A11yNode* n = node();
  return n != nullptr && n->disabled == 0 ? n : nullptr;
}

bool UiaElementProvider::offers(uia::PATTERNID pattern) const noexcept {
  const A11yNode* n = node();
  return n != nullptr && offers_pattern(pattern, n->kind, n->expanded);
}

HRESULT UiaElementProvider::QueryInterface(REFIID iid, void** out) {
  return boundary("IUnknown::QueryInterface", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // COM requires one fixed IUnknown pointer per object. As the class has several interface
    // bases, each with its own address, identity queries must keep going through this one.
    if (iid == IUnknown::kIid || iid == uia::IRawElementProviderSimple::kIid) {
      *out = static_cast<uia::IRawElementProviderSimple*>(this);
    } else if (iid == uia::IRawElementProviderFragment::kIid) {
      *out = static_cast<uia::IRawElementProviderFragment*>(this);
    } else if (iid == uia::IRawElementProviderFragmentRoot::kIid) {
      // On an element the pointer stays null here, as it does below for a pattern the widget does
      // not offer, and the common check at the end turns that into E_NOINTERFACE.
      if (is_root_) *out = static_cast<uia::IRawElementProviderFragmentRoot*>(this);
    } else if (iid == uia::IInvokeProvider::kIid) {
      if (offers(uia::UIA_InvokePatternId)) *out = static_cast<uia::IInvokeProvider*>(this);
    } else if (iid == uia::IToggleProvider::kIid) {
      if (offers(uia::UIA_TogglePatternId)) *out = static_cast<uia::IToggleProvider*>(this);
    } else if (iid == uia::IValueProvider::kIid) {
      if (offers(uia::UIA_ValuePatternId)) *out = static_cast<uia::IValueProvider*>(this);
    } else if (iid == uia::IRangeValueProvider::kIid) {
      if (offers(uia::UIA_RangeValuePatternId)) *out = static_cast<uia::IRangeValueProvider*>(this);
    } else if (iid == uia::ISelectionItemProvider::kIid) {
      if (offers(uia::UIA_SelectionItemPatternId)) *out = static_cast<uia::ISelectionItemProvider*>(this);
    } else if (iid == uia::IScrollProvider::kIid) {
      if (offers(uia::UIA_ScrollPatternId)) *out = static_cast<uia::IScrollProvider*>(this);
    } else if (iid == uia::IExpandCollapseProvider::kIid) {
      if (offers(uia::UIA_ExpandCollapsePatternId)) *out = static_cast<uia::IExpandCollapseProvider*>(this);
    }
    if (*out == nullptr) return com::E_NOINTERFACE;
    // The reference that the caller must release; taken only when an interface is really returned.
    add_ref();
    return com::S_OK;
  });
}

// IRawElementProviderSimple

HRESULT UiaElementProvider::get_ProviderOptions(uia::ProviderOptions* out) {
  return boundary("IRawElementProviderSimple::get_ProviderOptions", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = uia::ProviderOptions_ServerSideProvider;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::GetPatternProvider(uia::PATTERNID pattern, IUnknown** out) {
  return boundary("IRawElementProviderSimple::GetPatternProvider", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // A pattern that is not offered is reported as null with S_OK, unlike in QueryInterface, where
    // it is an error.
    if (!offers(pattern)) return com::S_OK;
    IUnknown* p = nullptr;
    // The cast to the pattern's own interface matters: it selects the base whose method table the
    // client will call through.
    switch (pattern) {
      case uia::UIA_InvokePatternId: p = static_cast<uia::IInvokeProvider*>(this); break;
      case uia::UIA_ValuePatternId: p = static_cast<uia::IValueProvider*>(this); break;
      case uia::UIA_RangeValuePatternId: p = static_cast<uia::IRangeValueProvider*>(this); break;
      case uia::UIA_ScrollPatternId: p = static_cast<uia::IScrollProvider*>(this); break;
      case uia::UIA_ExpandCollapsePatternId: p = static_cast<uia::IExpandCollapseProvider*>(this); break;
      case uia::UIA_SelectionItemPatternId: p = static_cast<uia::ISelectionItemProvider*>(this); break;
      case uia::UIA_TogglePatternId: p = static_cast<uia::IToggleProvider*>(this); break;
      default: return com::S_OK;
    }
    add_ref();
    *out = p;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::GetPropertyValue(uia::PROPERTYID property, ole::VARIANT* out) {
  return boundary("IRawElementProviderSimple::GetPropertyValue", [&] {
    if (out == nullptr) return com::E_POINTER;
    // Leaves the variant as VT_EMPTY, which is what the caller gets with S_OK for a property not
    // handled below; UI Automation takes that as "not supported" and uses its default.
    ole::VariantInit(out);
    if (is_root_) {
      switch (property) {
        case uia::UIA_ControlTypePropertyId: set_i4(out, uia::UIA_WindowControlTypeId); break;
        case uia::UIA_NamePropertyId: return set_text(out, snapshot_->root_name);
        case uia::UIA_HasKeyboardFocusPropertyId:
          // The window itself claims the focus only while no node in the snapshot has it.
          set_bool(out, std::none_of(snapshot_->nodes.begin(), snapshot_->nodes.end(),
                                     [](const A11yNode& n) { return n.focused != 0; }));
          break;
        case uia::UIA_IsKeyboardFocusablePropertyId:
        case uia::UIA_IsEnabledPropertyId: set_bool(out, true); break;
        case uia::UIA_AutomationIdPropertyId: return set_text(out, "welmo-root");
        case uia::UIA_IsOffscreenPropertyId: set_bool(out, false); break;
        case uia::UIA_LiveSettingPropertyId: set_i4(out, 0); break;
        default: break;
      }
      return com::S_OK;
    }
    const A11yNode* n = node();
    // An index outside the snapshot answers with an empty variant for any property.
    if (n == nullptr) return com::S_OK;
    const KindRow& row = kind_row(n->kind);
    switch (property) {
      case uia::UIA_ControlTypePropertyId: set_i4(out, static_cast<std::int32_t>(row.control_type)); break;
      // A widget without a name is announced by the name of its kind, so clients do not get a
      // blank.
      case uia::UIA_NamePropertyId: return set_text(out, n->name.empty() ? widget_kind_name(n->kind) : n->name);
      case uia::UIA_HasKeyboardFocusPropertyId: set_bool(out, n->focused != 0); break;
      // The same two conditions that SetFocus applies, so a widget reported as focusable is one
      // whose focus request gets queued.
      case uia::UIA_IsKeyboardFocusablePropertyId: set_bool(out, n->disabled == 0 && row.focusable); break;
      case uia::UIA_IsEnabledPropertyId: set_bool(out, n->disabled == 0); break;
      case uia::UIA_AutomationIdPropertyId:
        // An empty id is left as VT_EMPTY instead of being returned as an empty string.
        if (!n->automation_id.empty()) return set_text(out, n->automation_id);
        break;
      case uia::UIA_IsOffscreenPropertyId: set_bool(out, n->offscreen != 0); break;
      case uia::UIA_LiveSettingPropertyId: set_i4(out, n->live); break;
      default: break;
    }
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_HostRawElementProvider(uia::IRawElementProviderSimple** out) {
  return boundary("IRawElementProviderSimple::get_HostRawElementProvider", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // Only the root stands for a real window, so only it links to the system's provider for that
    // window. Elements return null.
    if (is_root_ && window_ != nullptr) return uia::UiaHostProviderFromHwnd(window_, out);
    return com::S_OK;
  });
}

// IRawElementProviderFragment

HRESULT UiaElementProvider::Navigate(uia::NavigateDirection direction, uia::IRawElementProviderFragment** out) {
  return boundary("IRawElementProviderFragment::Navigate", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    const auto& nodes = snapshot_->nodes;
    // Results are new providers over the same snapshot, so a client walking the tree sees one
    // consistent state even if the interface changes meanwhile.
    const auto element = [&](std::uint64_t i) {
      hand_out<uia::IRawElementProviderFragment>(new_element(window_, i, snapshot_), out);
    };
    // Nodes without a parent are the root's children; their order in the snapshot is their sibling
    // order.
    const auto top_level = [&](std::uint64_t i) { return !nodes[i].parent.has_value(); };
    if (is_root_) {
      if (direction == uia::NavigateDirection_FirstChild) {
        for (std::uint64_t i = 0; i < nodes.size(); ++i)
          if (top_level(i)) return element(i), com::S_OK;
      } else if (direction == uia::NavigateDirection_LastChild) {
        // The test compares before it decrements, so three nodes are visited as 2, 1, 0 and the
        // unsigned counter does not wrap inside the loop. An empty list skips the body.
        for (std::uint64_t i = nodes.size(); i-- > 0;)
          if (top_level(i)) return element(i), com::S_OK;
      }
      return com::S_OK;
    }
    const A11yNode* n = node();
    if (n == nullptr) return com::S_OK;
    const bool next = direction == uia::NavigateDirection_NextSibling;
    switch (direction) {
      case uia::NavigateDirection_Parent:
        // Without a parent, or with a parent index outside the snapshot, the way up leads to the
        // root.
        if (n->parent && *n->parent < nodes.size()) {
          element(*n->parent);
        } else {
          hand_out<uia::IRawElementProviderFragment>(new_root(window_, snapshot_), out);
        }
        break;
      case uia::NavigateDirection_FirstChild:
        // The child index is not checked here. One outside the snapshot would give a provider
        // whose node() is null.
        if (!n->children.empty()) element(n->children.front());
        break;
      case uia::NavigateDirection_LastChild:
        if (!n->children.empty()) element(n->children.back());
        break;
      case uia::NavigateDirection_NextSibling:
      case uia::NavigateDirection_PreviousSibling:
        if (n->parent && *n->parent < nodes.size()) {
          const auto& siblings = nodes[*n->parent].children;
          // Siblings are found by searching the parent's child list for this index. With children
          // 4, 7, 9 and this node at 7, next is 9 and previous is 4; at either end the result
          // stays null.
          const auto it = std::find(siblings.begin(), siblings.end(), index_);
          if (it == siblings.end()) break;
          if (next && it + 1 != siblings.end()) element(*(it + 1));
          if (!next && it != siblings.begin()) element(*(it - 1));
        } else if (next) {
          // With no usable parent the siblings are the top-level nodes, so nested nodes in between
          // are passed over. With top-level nodes at 0, 3 and 5, next from 3 is 5 and previous is
          // 0.
          for (std::uint64_t i = index_ + 1; i < nodes.size(); ++i)
            if (top_level(i)) return element(i), com::S_OK;
        } else {
          for (std::uint64_t i = index_; i-- > 0;)
            if (top_level(i)) return element(i), com::S_OK;
        }
        break;
      default: break;
    }
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::GetRuntimeId(ole::SAFEARRAY** out) {
  return boundary("IRawElementProviderFragment::GetRuntimeId", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    const A11yNode* n = node();
    if (n == nullptr) return com::S_OK;  // a root takes the host window's id
    ole::SAFEARRAY* array = ole::SafeArrayCreateVector(ole::VT_I4, 0, 3);
    if (array == nullptr) return com::E_OUTOFMEMORY;
    // UiaAppendRuntimeId tells UI Automation to put the host window's id in front. The 64-bit node
    // id follows as low and high halves, because the array holds 32-bit integers: 0x100000002
    // becomes 2, then 1. Using the id and not the index keeps the runtime id independent of the
    // node's place in the snapshot.
    const ole::LONG parts[3] = {uia::UiaAppendRuntimeId, static_cast<ole::LONG>(n->id & 0xFFFF'FFFFu),
                                static_cast<ole::LONG>(n->id >> 32)};
    for (ole::LONG i = 0; i < 3; ++i) {
      // The array is not yet in the caller's hands at this point, so a failed store has to destroy
      // it here.
      if (const HRESULT r = ole::SafeArrayPutElement(array, &i, &parts[i]); com::FAILED(r)) {
        (void)ole::SafeArrayDestroy(array);
        return r;
      }
    }
    *out = array;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_BoundingRectangle(uia::UiaRect* out) {
  return boundary("IRawElementProviderFragment::get_BoundingRectangle", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = {};
    if (is_root_) {
      // The root's rectangle is asked of the window at call time and is already in screen
      // coordinates. A null window or a failed call leaves the zero rectangle.
      ow::RECT r{};
      if (window_ != nullptr && ow::GetWindowRect(window_, &r) != 0) {
        *out = {static_cast<double>(r.left), static_cast<double>(r.top),
                std::max(0.0, static_cast<double>(r.right) - r.left), std::max(0.0, static_cast<double>(r.bottom) - r.top)};
      }
      return com::S_OK;
    }
    const A11yNode* n = node();
    if (n == nullptr) return com::S_OK;
    // Node rectangles are x, y, width and height relative to the client area, while UI Automation
    // expects screen coordinates. With the client area at (100, 200), a node at (10, 20) sized 80
    // by 30 is reported at (110, 220) with the same size. If the origin cannot be found, the
    // position is returned unshifted.
    ow::POINT origin{0, 0};
    if (window_ == nullptr || ow::ClientToScreen(window_, &origin) == 0) origin = {0, 0};
    *out = {origin.x + static_cast<double>(n->rect[0]), origin.y + static_cast<double>(n->rect[1]),
            std::max(0.0, static_cast<double>(n->rect[2])), std::max(0.0, static_cast<double>(n->rect[3]))};
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::GetEmbeddedFragmentRoots(ole::SAFEARRAY** out) {
  return boundary("IRawElementProviderFragment::GetEmbeddedFragmentRoots", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::SetFocus() {
  return boundary("IRawElementProviderFragment::SetFocus", [&] {
    // A disabled or unfocusable widget is skipped, yet the caller still gets S_OK.
    if (const A11yNode* n = actionable(); n != nullptr && kind_row(n->kind).focusable) queue(*n, act::Focus{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_FragmentRoot(uia::IRawElementProviderFragmentRoot** out) {
  return boundary("IRawElementProviderFragment::get_FragmentRoot", [&] {
    if (out == nullptr) return com::E_POINTER;
    hand_out<uia::IRawElementProviderFragmentRoot>(new_root(window_, snapshot_), out);
    return com::S_OK;
  });
}

// IRawElementProviderFragmentRoot

HRESULT UiaElementProvider::ElementProviderFromPoint(double x, double y, uia::IRawElementProviderFragment** out) {
  return boundary("IRawElementProviderFragmentRoot::ElementProviderFromPoint", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    // The incoming point is in screen coordinates and has to be brought into client coordinates to
    // be compared with node rectangles. Without a window it is used as it stands.
    ow::POINT p{to_pixel(x), to_pixel(y)};
    if (window_ != nullptr) (void)ow::ScreenToClient(window_, &p);
    const double px = p.x;
    const double py = p.y;
    const auto& nodes = snapshot_->nodes;
    // Searched from the end, so where rectangles overlap the later node wins; a child stored after
    // its parent is found before it.
    for (std::uint64_t i = nodes.size(); i-- > 0;) {
      const auto& r = nodes[i].rect;
      // Left and top edges count as inside, right and bottom do not: x = 10 with width 80 covers
      // 10 to 89, and adjoining widgets do not both claim a pixel. A node of zero width or height
      // is never hit.
      if (px >= r[0] && py >= r[1] && px < static_cast<double>(r[0]) + r[2] && py < static_cast<double>(r[1]) + r[3]) {
        hand_out<uia::IRawElementProviderFragment>(new_element(window_, i, snapshot_), out);
        return com::S_OK;
      }
    }
    // A point that hits no node gives the root, without a check that it lies within the window.
    hand_out<uia::IRawElementProviderFragment>(new_root(window_, snapshot_), out);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::GetFocus(uia::IRawElementProviderFragment** out) {
  return boundary("IRawElementProviderFragmentRoot::GetFocus", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    const auto& nodes = snapshot_->nodes;
    // Stops at the first match; if there is none the result is null with S_OK, not the root.
    for (std::uint64_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].focused == 1) {
        hand_out<uia::IRawElementProviderFragment>(new_element(window_, i, snapshot_), out);
        break;
      }
    }
    return com::S_OK;
  });
}

// Patterns

HRESULT UiaElementProvider::Invoke() {
  return boundary("IInvokeProvider::Invoke", [&] {
    // Returns once the request is queued, so the client does not wait for the widget's handler to
    // run.
    if (const A11yNode* n = actionable()) queue(*n, act::Invoke{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::Toggle() {
  return boundary("IToggleProvider::Toggle", [&] {
    if (const A11yNode* n = actionable()) queue(*n, act::Toggle{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_ToggleState(uia::ToggleState* out) {
  return boundary("IToggleProvider::get_ToggleState", [&] {
    if (out == nullptr) return com::E_POINTER;
    // The value 2 means a mixed state, 0 means off and anything else counts as on. A provider
    // without a node reports the mixed state.
    const A11yNode* n = node();
    *out = n == nullptr || n->toggled == 2 ? uia::ToggleState_Indeterminate
           : n->toggled == 0               ? uia::ToggleState_Off
                                           : uia::ToggleState_On;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::SetValue(const char16_t* text) {
  return boundary("IValueProvider::SetValue", [&] {
    // Tested before the node, so null text is an error even on a disabled widget.
    if (text == nullptr) return com::E_INVALIDARG;
    const A11yNode* n = actionable();
    if (n == nullptr) return com::S_OK;
    // Counts units up to the terminator or the cap, whichever comes first: "abc" gives 3, and
    // longer text is cut after 65,536 units. The cap is tested before the string is read, so the
    // unit at that position is not touched.
    std::size_t units = 0;
    while (units < kMaxSetValueUnits && text[units] != 0) ++units;
    queue(*n, act::SetValue{oslayer::utf16::from_units({text, units})});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_Value(ole::BSTR* out) {
  return boundary("IValueProvider::get_Value", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    const A11yNode* n = node();
    // Falls back to the node's name when it has no value text. Without a node the result is an
    // allocated empty string.
    return text_out(n == nullptr ? std::string_view() : std::string_view(n->value_text ? *n->value_text : n->name), out);
  });
}

HRESULT UiaElementProvider::value_read_only(BOOL* out) {
  return boundary("IValueProvider::get_IsReadOnly", [&] {
    if (out == nullptr) return com::E_POINTER;
    // Only the disabled flag counts here; range_read_only also treats progress bars as read-only.
    const A11yNode* n = node();
    *out = n != nullptr && n->disabled != 0 ? 1 : 0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::SetValue(double value) {
  return boundary("IRangeValueProvider::SetValue", [&] {
    const A11yNode* n = actionable();
    // NaN and infinities are dropped without an error, so only finite requests reach the queue
    // from here.
    if (n == nullptr || !std::isfinite(value)) return com::S_OK;
    if (n->range) {
      // std::clamp needs ordered bounds, which NaN cannot provide, so this must come before the
      // call.
      if (std::isnan(n->range->min) || std::isnan(n->range->max)) return com::E_FAIL;
      // Sorting the bounds lets a reversed range work: with min 10 and max 0, a request for 12
      // becomes 10. A node without a range passes the value on unclamped.
      value = std::clamp(value, std::min(n->range->min, n->range->max), std::max(n->range->min, n->range->max));
    }
    queue(*n, act::SetRangeValue{value});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_Value(double* out) {
  return boundary("IRangeValueProvider::get_Value", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->range ? n->range->value : 0.0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::range_read_only(BOOL* out) {
  return boundary("IRangeValueProvider::get_IsReadOnly", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && (n->disabled != 0 || n->kind == k(WidgetKind::ProgressBar)) ? 1 : 0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_Maximum(double* out) {
  return boundary("IRangeValueProvider::get_Maximum", [&] {
    if (out == nullptr) return com::E_POINTER;
    // Without a range the getters describe 0 to 1 with steps of 0.1 and 0.01, so these fallback
    // values should be changed together.
    const A11yNode* n = node();
    *out = n != nullptr && n->range ? n->range->max : 1.0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_Minimum(double* out) {
  return boundary("IRangeValueProvider::get_Minimum", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->range ? n->range->min : 0.0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_LargeChange(double* out) {
  return boundary("IRangeValueProvider::get_LargeChange", [&] {
    if (out == nullptr) return com::E_POINTER;
    // A tenth of the span; get_SmallChange uses a hundredth. For 0 to 50 that is 5 and 0.5. The
    // absolute value covers reversed bounds, and the floor of 1e-6 keeps the step above zero when
    // both bounds are equal.
    const A11yNode* n = node();
    *out = n != nullptr && n->range ? std::max(std::abs(n->range->max - n->range->min), 1e-6) * 0.1 : 0.1;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_SmallChange(double* out) {
  return boundary("IRangeValueProvider::get_SmallChange", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->range ? std::max(std::abs(n->range->max - n->range->min), 1e-6) * 0.01 : 0.01;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::Select() {
  return boundary("ISelectionItemProvider::Select", [&] {
    if (const A11yNode* n = actionable()) queue(*n, act::Select{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::AddToSelection() {
  return boundary("ISelectionItemProvider::AddToSelection", [&] {
    // Queues the same action as Select(), with nothing that marks it as an addition to an existing
    // selection.
    if (const A11yNode* n = actionable()) queue(*n, act::Select{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::RemoveFromSelection() {
  // Accepted and ignored: nothing is queued, and the caller still gets S_OK.
  return boundary("ISelectionItemProvider::RemoveFromSelection", [&] { return com::S_OK; });
}

HRESULT UiaElementProvider::get_IsSelected(BOOL* out) {
  return boundary("ISelectionItemProvider::get_IsSelected", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->selected != 0 ? 1 : 0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_SelectionContainer(uia::IRawElementProviderSimple** out) {
  return boundary("ISelectionItemProvider::get_SelectionContainer", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = nullptr;
    const A11yNode* n = node();
    // The direct parent serves as the container, whatever its kind. A top-level node has none and
    // returns null.
    if (n != nullptr && n->parent && *n->parent < snapshot_->nodes.size())
      hand_out<uia::IRawElementProviderSimple>(new_element(window_, *n->parent, snapshot_), out);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::Scroll(uia::ScrollAmount horizontal, uia::ScrollAmount vertical) {
  return boundary("IScrollProvider::Scroll", [&] {
    const A11yNode* n = actionable();
    if (n == nullptr || (horizontal == uia::ScrollAmount_NoAmount && vertical == uia::ScrollAmount_NoAmount))
      return com::S_OK;
    // One action carries both axes. A large increment down with no horizontal amount queues a
    // change of 0 and 240.
    queue(*n, act::ScrollBy{scroll_step(horizontal), scroll_step(vertical)});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::SetScrollPercent(double horizontal, double vertical) {
  return boundary("IScrollProvider::SetScrollPercent", [&] {
    const A11yNode* n = actionable();
    if (n == nullptr) return com::S_OK;
    // Turns an absolute percent into the relative distance that ScrollBy takes. With a maximum of
    // 400 and an offset of 100, 50 percent gives 200 - 100 = 100, and 250 percent is capped at 100
    // and gives 300.
    const auto delta = [n](double percent, std::size_t axis) {
      // Only zero or a positive finite percent moves the axis (NoScroll, -1,
      // leaves it alone).
      if (!(percent == 0.0 || (percent > 0.0 && std::isfinite(percent)))) return 0.0;
      const double max = n->scroll_max[axis];
      // An axis that can move by half a unit or less counts as not scrollable. Writing the test as
      // a negation also catches NaN.
      if (!(max > 0.5)) return 0.0;
      return max * (std::min(percent, 100.0) / 100.0) - n->scroll_offset[axis];
    };
    const double dx = delta(horizontal, 0);
    const double dy = delta(vertical, 1);
    // Skips the request when neither axis would move by more than 0.1; if one does, both distances
    // are sent.
    if (std::abs(dx) <= 0.1 && std::abs(dy) <= 0.1) return com::S_OK;
    queue(*n, act::ScrollBy{static_cast<float>(dx), static_cast<float>(dy)});
    return com::S_OK;
  });
}

double UiaElementProvider::scroll_percent(std::size_t axis) const noexcept {
  const A11yNode* n = node();
  // Uses the same half-unit limit as the scrollable getters, so NoScroll is returned exactly when
  // they answer 0. An offset of 100 out of 400 gives 25, and the clamp holds offsets beyond either
  // end within 0 to 100.
  if (n == nullptr || !(n->scroll_max[axis] > 0.5)) return uia::UIA_ScrollPatternNoScroll;
  return std::clamp(static_cast<double>(n->scroll_offset[axis]) / n->scroll_max[axis] * 100.0, 0.0, 100.0);
}

double UiaElementProvider::view_size(std::size_t axis) const noexcept {
  const A11yNode* n = node();
  if (n == nullptr) return 100.0;
  const double viewport = n->scroll_viewport[axis];
  // Scroll range plus viewport is the full content length: a viewport of 300 with a range of 900
  // shows 300 of 1200, which is 25 percent.
  const double sum = static_cast<double>(n->scroll_max[axis]) + viewport;
  // With no usable viewport, or almost no content, everything counts as visible.
  if (!(viewport > 0.0) || !(sum > 0.5)) return 100.0;
  const double size = viewport / sum * 100.0;
  // NaN fails this comparison and becomes 100; it arises, for example, when an infinite viewport
  // is divided by an infinite sum.
  return size <= 100.0 ? size : 100.0;
}

HRESULT UiaElementProvider::get_HorizontalScrollPercent(double* out) {
  return boundary("IScrollProvider::get_HorizontalScrollPercent", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = scroll_percent(0);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_VerticalScrollPercent(double* out) {
  return boundary("IScrollProvider::get_VerticalScrollPercent", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = scroll_percent(1);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_HorizontalViewSize(double* out) {
  return boundary("IScrollProvider::get_HorizontalViewSize", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = view_size(0);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_VerticalViewSize(double* out) {
  return boundary("IScrollProvider::get_VerticalViewSize", [&] {
    if (out == nullptr) return com::E_POINTER;
    *out = view_size(1);
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_HorizontallyScrollable(BOOL* out) {
  return boundary("IScrollProvider::get_HorizontallyScrollable", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->scroll_max[0] > 0.5f ? 1 : 0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_VerticallyScrollable(BOOL* out) {
  return boundary("IScrollProvider::get_VerticallyScrollable", [&] {
    if (out == nullptr) return com::E_POINTER;
    const A11yNode* n = node();
    *out = n != nullptr && n->scroll_max[1] > 0.5f ? 1 : 0;
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::Expand() {
  return boundary("IExpandCollapseProvider::Expand", [&] {
    // There is no separate expand action, so a Toggle is queued unless the snapshot already shows
    // the node open. A node with the value 2 passes this test and the one in Collapse, so both
    // calls queue a Toggle for it.
    if (const A11yNode* n = actionable(); n != nullptr && n->expanded != 1) queue(*n, act::Toggle{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::Collapse() {
  return boundary("IExpandCollapseProvider::Collapse", [&] {
    if (const A11yNode* n = actionable(); n != nullptr && n->expanded != 0) queue(*n, act::Toggle{});
    return com::S_OK;
  });
}

HRESULT UiaElementProvider::get_ExpandCollapseState(uia::ExpandCollapseState* out) {
  return boundary("IExpandCollapseProvider::get_ExpandCollapseState", [&] {
    if (out == nullptr) return com::E_POINTER;
    // Values other than 0 and 1 are reported as a leaf, as is a provider without a node.
    const A11yNode* n = node();
    *out = n == nullptr ? uia::ExpandCollapseState_LeafNode
           : n->expanded == 0 ? uia::ExpandCollapseState_Collapsed
           : n->expanded == 1 ? uia::ExpandCollapseState_Expanded
                              : uia::ExpandCollapseState_LeafNode;
    return com::S_OK;
  });
}

std::optional<LRESULT> answer_wm_getobject(HWND window, WPARAM wparam, LPARAM lparam, SharedSnapshot snapshot) {
  // The object id is a signed 32-bit number, so the message parameter is cut to 32 bits first; its
  // upper half may not be sign-extended. An empty result tells the caller that this request is not
  // answered here.
  if (static_cast<std::int32_t>(lparam) != uia::UiaRootObjectId) return std::nullopt;
  try {
    UiaElementProvider* root = UiaElementProvider::new_root(window, std::move(snapshot));
    const LRESULT r = uia::UiaReturnRawElementProvider(window, wparam, lparam, root);
    // UI Automation takes its own reference while building the result, so the one from new_root is
    // given up here.
    root->Release();
    return r;
  } catch (...) {
    // Out of memory making the root: the default answer instead.
    return std::nullopt;
  }
}

}  // namespace welmo_platform::a11y::providers
