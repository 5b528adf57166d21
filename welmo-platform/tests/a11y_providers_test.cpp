// The automation provider tree over hand-made snapshots: properties,
// navigation, hit testing, the patterns and the actions they queue, the
// method boundary and reference counting.
#include "welmo-platform/a11y/providers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "oslayer/oleauto.hpp"
#include "oslayer/uia_fake.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32.hpp"
#include "welmo-core/context.hpp"
#include "welmo-platform/a11y_actions.hpp"

namespace a11y_providers_test {

namespace ow = oslayer::win32;
namespace com = oslayer::com;
namespace ole = oslayer::oleauto;
namespace uia = oslayer::uia;
namespace act = welmo_platform::window_handler::a11y_action;
using oslayer::uia_fake::FakeClient;
using welmo_core::context::WidgetKind;
using welmo_platform::a11y::A11yNode;
using welmo_platform::a11y::A11yRange;
using welmo_platform::a11y::A11ySnapshot;
using welmo_platform::a11y::SharedSnapshot;
using welmo_platform::a11y::providers::UiaElementProvider;
using welmo_platform::a11y_actions::QueuedAction;
using welmo_platform::window_handler::A11yAction;

// The id is written as sixteen lowercase hex digits, highest nibble first and zero-padded, so 31
// becomes "welmo-000000000000001f". The expected automation ids in the tables below are spelled
// out in full rather than built here, which keeps them an independent check of the format.
std::string fmt_id(std::uint64_t id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "welmo-";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(id >> shift) & 0xF]);
  return out;
}

// `parent` is the index of another node in the same vector, not a widget id. Id 0 leaves the
// automation id empty, and an omitted name stays empty, which the name fallback cases rely on.
// Passing {} for the rectangle gives an all-zero one, not the 10 by 10 default.
A11yNode node(WidgetKind kind, std::uint64_t id, std::array<float, 4> rect = {0, 0, 10, 10},
              std::optional<std::uint64_t> parent = std::nullopt, std::string name = {}) {
  A11yNode n;
  n.kind = static_cast<std::uint8_t>(kind);
  n.id = id;
  n.rect = rect;
  n.parent = parent;
  n.name = std::move(name);
  if (id != 0) n.automation_id = fmt_id(id);
  return n;
}

// Links children to their parents as the snapshot builder does.
SharedSnapshot snapshot(std::vector<A11yNode> nodes, std::string root_name = "Main") {
  // Children are appended in index order, so nodes 1 and 3 with parent 0 give node 0 the list {1,
  // 3}, the order navigation is checked against. The parent index is used without a bounds check,
  // so a test must name a node that exists in the vector.
  for (std::uint64_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].parent) nodes[*nodes[i].parent].children.push_back(i);
  auto s = std::make_shared<A11ySnapshot>();
  s->root_name = std::move(root_name);
  s->nodes = std::move(nodes);
  return s;
}

// Draining also empties the queue, so a second call returns just what was queued since the first.
// The queue is reached without any handle and is shared by all tests in the process.
std::vector<QueuedAction> drain() {
  std::vector<QueuedAction> out;
  welmo_platform::a11y_actions::drain_a11y_actions(out);
  return out;
}

// Takes over the one reference a factory or an out-parameter gave.
template <class T>
com::ComPtr<T> own(T* p) {
  // Attaching adds no reference. The ComPtr's release then balances the one the callee handed out;
  // a plain copy would add a second reference and trip the live object check in TearDown.
  return com::ComPtr<T>::attach(p);
}

// The index is passed on unchecked, since some tests want one outside the snapshot. With no
// window, hit-test points are compared with the node rectangles as they are, so tests can use the
// snapshot's own numbers.
com::ComPtr<uia::IRawElementProviderSimple> element(const SharedSnapshot& s, std::uint64_t index, ow::HWND w = nullptr) {
  return own<uia::IRawElementProviderSimple>(UiaElementProvider::new_element(w, index, s));
}
com::ComPtr<uia::IRawElementProviderSimple> root(const SharedSnapshot& s, ow::HWND w = nullptr) {
  return own<uia::IRawElementProviderSimple>(UiaElementProvider::new_root(w, s));
}

template <class I>
com::ComPtr<I> as(const com::ComPtr<uia::IRawElementProviderSimple>& p) {
  // The result is empty when QueryInterface refuses the interface, which is how the tests ask
  // whether an element supports a pattern. Callers that expect the interface dereference the
  // result at once.
  return p.as<I>();
}

std::string name(uia::IRawElementProviderSimple* p) { return FakeClient::text_property(p, uia::UIA_NamePropertyId); }

// The widget id an element stands for, from its runtime id; none for a root
// or no element.
std::optional<std::uint64_t> widget(uia::IRawElementProviderFragment* f) {
  // A widget's runtime id is {3, low half, high half}, so {3, 2, 1} gives back 0x1'0000'0002. Each
  // half goes through uint32 first: a low half such as 0x9ABCDEF0 is stored as a negative int32,
  // and widening it directly would fill the upper 32 bits with ones.
  const auto id = oslayer::uia_fake::runtime_id_of(f);
  if (id.size() != 3) return std::nullopt;
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id[2])) << 32) | static_cast<std::uint32_t>(id[1]);
}

// Returns the id of the widget reached, nothing when there is no element that way, and all ones
// when the element reached is a root. Finding no neighbour is still expected to be S_OK, so the
// empty pointer alone tells the caller.
std::optional<std::uint64_t> navigate(uia::IRawElementProviderFragment* f, uia::NavigateDirection d,
                                      bool* is_root = nullptr) {
  uia::IRawElementProviderFragment* out = nullptr;
  EXPECT_EQ(f->Navigate(d, &out), com::S_OK);
  auto next = own(out);
  // Both conditions are needed: `widget` gives nothing for a root and for no element alike, so the
  // pointer has to be checked as well.
  if (is_root != nullptr) *is_root = next && !widget(next.get());
  if (!next) return std::nullopt;
  // A root has no widget id to return. The all-ones value keeps it apart from the empty result of
  // a dead end, so no widget in these tests may use that id.
  return widget(next.get()).value_or(~0ull);
}

// Every test in this fixture is also a leak test. The count of live COM objects is taken before
// the body and compared after it, when the ComPtr locals of the body have already been destroyed.
// A raw pointer obtained in a test must therefore be released by hand before the body ends.
class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is a baseline, not assumed to be zero, so objects that outlive a single test
    // elsewhere in the process don't fail this one.
    live_ = com::live_objects();
    (void)drain();
  }
  void TearDown() override {
    (void)drain();
    // A mismatch in either direction fails: a higher count is a missing Release, a lower one means
    // something from before the test was let go during it.
    EXPECT_EQ(com::live_objects(), live_) << "a provider was not released";
  }
  std::int64_t live_ = 0;
};

TEST_F(Providers, ARootWithoutASnapshotStillAnswers) {
  auto r = root(nullptr);
  EXPECT_EQ(name(r.get()), "");
  EXPECT_EQ(FakeClient::text_property(r.get(), uia::UIA_AutomationIdPropertyId), "welmo-root");
  EXPECT_EQ(FakeClient::int_property(r.get(), uia::UIA_ControlTypePropertyId), 50032);
  // With no snapshot no node can have focus, so the root reports it. The value is VARIANT_TRUE,
  // which is -1 and not 1.
  EXPECT_EQ(FakeClient::int_property(r.get(), uia::UIA_HasKeyboardFocusPropertyId), ole::VARIANT_TRUE);
  auto f = as<uia::IRawElementProviderFragment>(r);
  ASSERT_TRUE(f);
  EXPECT_EQ(navigate(f.get(), uia::NavigateDirection_FirstChild), std::nullopt);
  EXPECT_EQ(navigate(f.get(), uia::NavigateDirection_LastChild), std::nullopt);
  EXPECT_EQ(navigate(f.get(), uia::NavigateDirection_Parent), std::nullopt);
  // The bogus non-null start value matters: the null seen afterwards can then only come from the
  // method writing its out-parameter.
  ole::SAFEARRAY* id = reinterpret_cast<ole::SAFEARRAY*>(1);
  EXPECT_EQ(f->GetRuntimeId(&id), com::S_OK);
  EXPECT_EQ(id, nullptr);
  // The fields start non-zero for the same reason, so zeros afterwards show that the method filled
  // in the rectangle.
  uia::UiaRect rect{1, 2, 3, 4};
  EXPECT_EQ(f->get_BoundingRectangle(&rect), com::S_OK);
  EXPECT_EQ(rect.left + rect.top + rect.width + rect.height, 0.0);
  // A root offers no pattern, and without a window no host provider.
  com::IUnknown* pattern = nullptr;
  for (uia::PATTERNID p : {10000, 10002, 10003, 10004, 10005, 10010, 10015}) {
    EXPECT_EQ(r->GetPatternProvider(p, &pattern), com::S_OK);
    EXPECT_EQ(pattern, nullptr);
  }
  // The interface is refused as well as the pattern, so a client can't get at Invoke on a root by
  // QueryInterface either.
  EXPECT_FALSE(as<uia::IInvokeProvider>(r));
  EXPECT_TRUE(as<uia::IRawElementProviderFragmentRoot>(r));
  uia::IRawElementProviderSimple* host = nullptr;
  EXPECT_EQ(r->get_HostRawElementProvider(&host), com::S_OK);
  EXPECT_EQ(host, nullptr);
}

TEST_F(Providers, ElementPropertiesComeFromTheSnapshotNode) {
  // The two halves of this id differ and the low one has its top bit set. That covers both the
  // order of the halves and the negative int32 the low half turns into in the runtime id.
  A11yNode named = node(WidgetKind::Button, 0x1234'5678'9ABC'DEF0ull, {0, 0, 10, 10}, std::nullopt, "Save");
  named.focused = 1;
  named.live = 2;
  // Left without a name so that the kind's own name, "IconButton", has to stand in for it.
  A11yNode unnamed = node(WidgetKind::IconButton, 31);
  unnamed.offscreen = 1;
  // Id 0 marks a node without a widget id. It still has a three-part runtime id, {3, 0, 0}, but no
  // automation id.
  A11yNode anonymous = node(WidgetKind::Checkbox, 0, {0, 0, 10, 10}, std::nullopt, "Agree");
  anonymous.disabled = 1;
  A11yNode label = node(WidgetKind::Label, 7, {0, 0, 10, 10}, std::nullopt, "Text");
  auto s = snapshot({named, unnamed, anonymous, label});

  // One row holds what a client should read for the node at `index`. The name doubles as the trace
  // label when a check fails.
  struct Row {
    std::uint64_t index;
    std::string name;
    std::string automation_id;
    std::int32_t control_type;
    std::vector<std::int32_t> runtime_id;
    bool focus, focusable, enabled, offscreen;
    std::int32_t live;
  };
  const Row rows[] = {
      {0, "Save", "welmo-123456789abcdef0", 50000, {3, static_cast<std::int32_t>(0x9ABCDEF0u), 0x12345678}, true, true, true, false, 2},
      {1, "IconButton", "welmo-000000000000001f", 50000, {3, 31, 0}, false, true, true, true, 0},
      {2, "Agree", "", 50002, {3, 0, 0}, false, false, false, false, 0},
      {3, "Text", "welmo-0000000000000007", 50020, {3, 7, 0}, false, false, true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = element(s, row.index);
    EXPECT_EQ(name(e.get()), row.name);
    EXPECT_EQ(FakeClient::text_property(e.get(), uia::UIA_AutomationIdPropertyId), row.automation_id);
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_ControlTypePropertyId), row.control_type);
    EXPECT_EQ(oslayer::uia_fake::runtime_id_of(e.get()), row.runtime_id);
    // Booleans are compared with zero and not with 1, because a true VARIANT boolean is -1.
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_HasKeyboardFocusPropertyId) != 0, row.focus);
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_IsKeyboardFocusablePropertyId) != 0, row.focusable);
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_IsEnabledPropertyId) != 0, row.enabled);
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_IsOffscreenPropertyId) != 0, row.offscreen);
    EXPECT_EQ(FakeClient::int_property(e.get(), uia::UIA_LiveSettingPropertyId), row.live);
    uia::ProviderOptions options{};
    EXPECT_EQ(e->get_ProviderOptions(&options), com::S_OK);
    // Exactly this flag is expected; an additional option bit would fail the comparison too.
    EXPECT_EQ(options, uia::ProviderOptions_ServerSideProvider);
  }
  // Widget id 0 has no automation id at all, not an empty text.
  ole::VARIANT v;
  ole::VariantInit(&v);
  EXPECT_EQ(element(s, 2)->GetPropertyValue(uia::UIA_AutomationIdPropertyId, &v), com::S_OK);
  EXPECT_EQ(v.vt, ole::VT_EMPTY);
  // An unlisted property is empty too.
  EXPECT_EQ(element(s, 0)->GetPropertyValue(30001, &v), com::S_OK);
  EXPECT_EQ(v.vt, ole::VT_EMPTY);
  // The root has focus exactly when no node has.
  EXPECT_EQ(FakeClient::int_property(root(s).get(), uia::UIA_HasKeyboardFocusPropertyId), 0);
  EXPECT_EQ(name(root(s).get()), "Main");
  // The same widget in a second snapshot has the same runtime id.
  auto again = snapshot({named});
  // Both snapshots hold the widget at index 0 but are separate objects, so the equality shows that
  // the runtime id comes from the widget and not from the provider or the snapshot.
  EXPECT_EQ(oslayer::uia_fake::runtime_id_of(element(again, 0).get()), oslayer::uia_fake::runtime_id_of(element(s, 0).get()));
}

TEST_F(Providers, NavigationFollowsTheTreeAndSkipsNestedNodesBetweenTopLevelOnes) {
  // 0 Card { 1 Button, 3 Checkbox }, 2 Label, 4 Button; 1 and 3 have a parent.
  auto s = snapshot({node(WidgetKind::Card, 100, {}, std::nullopt, "Card"), node(WidgetKind::Button, 101, {}, 0),
                     node(WidgetKind::Label, 102, {}, std::nullopt, "L"), node(WidgetKind::Checkbox, 103, {}, 0),
                     node(WidgetKind::Button, 104)});
  auto r = as<uia::IRawElementProviderFragment>(root(s));
  EXPECT_EQ(navigate(r.get(), uia::NavigateDirection_FirstChild), 100u);
  EXPECT_EQ(navigate(r.get(), uia::NavigateDirection_LastChild), 104u);
  // A root has no siblings, even though its children are reached by the same method.
  EXPECT_EQ(navigate(r.get(), uia::NavigateDirection_NextSibling), std::nullopt);

  // `index` is the position in the node list while `widget` is the id expected back. The ids are
  // the index plus 100, so a provider that confused the two would be noticed.
  struct Row {
    std::uint64_t index;
    uia::NavigateDirection direction;
    std::optional<std::uint64_t> widget;
  };
  // Nested nodes look for siblings in their parent's child list, top-level ones among the nodes
  // without a parent. From index 1 the next sibling is 103, although index 2 lies between them in
  // the node list. The last row passes a direction outside the enumeration, which must succeed and
  // find nothing.
  const Row rows[] = {
      {0, uia::NavigateDirection_NextSibling, 102},   // skips 101, which has a parent
      {2, uia::NavigateDirection_NextSibling, 104},   // skips 103
      {4, uia::NavigateDirection_NextSibling, std::nullopt},
      {2, uia::NavigateDirection_PreviousSibling, 100},
      {0, uia::NavigateDirection_PreviousSibling, std::nullopt},
      {0, uia::NavigateDirection_FirstChild, 101},
      {0, uia::NavigateDirection_LastChild, 103},
      {1, uia::NavigateDirection_NextSibling, 103},
      {3, uia::NavigateDirection_NextSibling, std::nullopt},  // the last child of its parent
      {3, uia::NavigateDirection_PreviousSibling, 101},
      {1, uia::NavigateDirection_Parent, 100},
      {4, uia::NavigateDirection_FirstChild, std::nullopt},
      {0, static_cast<uia::NavigateDirection>(5), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.index << " direction " << row.direction);
    auto e = as<uia::IRawElementProviderFragment>(element(s, row.index));
    EXPECT_EQ(navigate(e.get(), row.direction), row.widget);
  }
  // A top-level node's parent is a new root.
  bool is_root = false;
  auto top = as<uia::IRawElementProviderFragment>(element(s, 2));
  (void)navigate(top.get(), uia::NavigateDirection_Parent, &is_root);
  EXPECT_TRUE(is_root);
  uia::IRawElementProviderFragmentRoot* fragment_root = nullptr;
  EXPECT_EQ(top->get_FragmentRoot(&fragment_root), com::S_OK);
  ASSERT_NE(fragment_root, nullptr);
  // The out-parameter carries a reference of its own, and with a raw pointer it has to be given
  // back here.
  fragment_root->Release();
  // The selection container is the parent, or nothing at the top.
  uia::IRawElementProviderSimple* container = nullptr;
  EXPECT_EQ(as<uia::ISelectionItemProvider>(element(snapshot({node(WidgetKind::TabBar, 9)}), 0))
                ->get_SelectionContainer(&container),
            com::S_OK);
  EXPECT_EQ(container, nullptr);
}

TEST_F(Providers, HitTestingReturnsTheLaterNodeAndFocusTheFirstFocusedOne) {
  A11yNode card = node(WidgetKind::Card, 1, {10, 10, 200, 100}, std::nullopt, "Card");
  // The button lies wholly inside the card, so a point on it matches both nodes. The later index
  // has to win, which puts children in front of the parent listed before them.
  A11yNode button = node(WidgetKind::Button, 2, {20, 20, 50, 20}, 0);
  button.focused = 1;
  auto s = snapshot({card, button});
  auto r = as<uia::IRawElementProviderFragmentRoot>(root(s));
  // The lambda insists on an element for every point. An empty id therefore means the root was
  // returned, not that nothing was.
  const auto hit = [&](double x, double y) {
    uia::IRawElementProviderFragment* out = nullptr;
    EXPECT_EQ(r->ElementProviderFromPoint(x, y, &out), com::S_OK);
    auto e = own(out);
    EXPECT_TRUE(e);
    return widget(e.get());
  };
  EXPECT_EQ(hit(30, 30), 2u);
  EXPECT_EQ(hit(20, 20), 2u);     // left and top inclusive
  // The button covers x from 20 up to but not including 70. After rounding, 69.6 falls just
  // outside it and lands on the card, which reaches to 210.
  EXPECT_EQ(hit(69.6, 30), 1u);   // rounds to 70: right edge exclusive
  EXPECT_EQ(hit(150, 90), 1u);
  EXPECT_EQ(hit(500, 500), std::nullopt);  // the root
  // Neither coordinate can be converted to an integer, and in C++ such a conversion is undefined.
  // The method has to answer with the root without depending on the converted value.
  EXPECT_EQ(hit(std::nan(""), 1e300), std::nullopt);
  uia::IRawElementProviderFragment* focus = nullptr;
  EXPECT_EQ(r->GetFocus(&focus), com::S_OK);
  auto focused = own(focus);
  EXPECT_EQ(widget(focused.get()), 2u);
  auto none = as<uia::IRawElementProviderFragmentRoot>(root(snapshot({card})));
  EXPECT_EQ(none->GetFocus(&focus), com::S_OK);
  // `focus` still held the button's pointer from the call before, so the null shows that the
  // method clears its out-parameter when nothing is focused.
  EXPECT_EQ(focus, nullptr);
}

TEST_F(Providers, PatternsAreOfferedByKind) {
  A11yNode expandable_button = node(WidgetKind::Button, 1);
  // A button gains the expand pattern once its node carries an expanded state, here 0 for
  // collapsed. The plain button at index 0 is the counterpart that must not offer it.
  expandable_button.expanded = 0;
  auto s = snapshot({node(WidgetKind::Button, 1), expandable_button, node(WidgetKind::Tree, 2),
                     node(WidgetKind::Accordion, 3), node(WidgetKind::Slider, 4), node(WidgetKind::Label, 5),
                     node(WidgetKind::Radio, 6), node(WidgetKind::Select, 7)});
  struct Row {
    std::uint64_t index;
    uia::PATTERNID pattern;
    bool offered;
  };
  // One kind can offer several patterns, as the tree, the accordion and the select do. A slider
  // offers the range value pattern but not the text value one. The last two rows are ids no
  // element here supports.
  const Row rows[] = {
      {0, uia::UIA_InvokePatternId, true},          {0, uia::UIA_ExpandCollapsePatternId, false},
      {1, uia::UIA_ExpandCollapsePatternId, true},  {2, uia::UIA_ExpandCollapsePatternId, true},
      {2, uia::UIA_ScrollPatternId, true},          {3, uia::UIA_TogglePatternId, true},
      {3, uia::UIA_ExpandCollapsePatternId, true},  {4, uia::UIA_RangeValuePatternId, true},
      {4, uia::UIA_ValuePatternId, false},          {5, uia::UIA_InvokePatternId, false},
      {6, uia::UIA_SelectionItemPatternId, true},   {7, uia::UIA_ValuePatternId, true},
      {7, uia::UIA_ExpandCollapsePatternId, true},  {0, 9999, false},
      {0, 10016, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.index << " pattern " << row.pattern);
    auto e = element(s, row.index);
    com::IUnknown* p = nullptr;
    // The call succeeds whether or not the pattern is offered, so a client has to look at the
    // pointer rather than at the result code.
    EXPECT_EQ(e->GetPatternProvider(row.pattern, &p), com::S_OK);
    EXPECT_EQ(p != nullptr, row.offered);
    if (p != nullptr) p->Release();
  }
  // QueryInterface agrees, and the fragment root is a root's alone.
  EXPECT_TRUE(as<uia::IInvokeProvider>(element(s, 0)));
  EXPECT_FALSE(as<uia::IInvokeProvider>(element(s, 5)));
  void* out = reinterpret_cast<void*>(1);
  // The provider class has the fragment root methods, yet an element has to refuse the interface,
  // and must null the out-parameter while doing so.
  EXPECT_EQ(element(s, 0)->QueryInterface(uia::IRawElementProviderFragmentRoot::kIid, &out), com::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(element(s, 0)->QueryInterface(com::make_iid(0x1234, 1), &out), com::E_NOINTERFACE);
  // IUnknown is the simple provider's identity.
  auto e = element(s, 0);
  // COM requires every query for IUnknown on an object to give the same pointer. A class with many
  // interface bases contains several IUnknown parts, so one of them has to be picked for good; a
  // client comparing two elements depends on it.
  EXPECT_EQ(e.as<com::IUnknown>().get(), static_cast<com::IUnknown*>(e.get()));
}

TEST_F(Providers, ActionsQueueWithTheWidgetIdAndSkipRootsAndDisabledNodes) {
  A11yNode disabled = node(WidgetKind::Button, 2);
  disabled.disabled = 1;
  auto s = snapshot({node(WidgetKind::Button, 1), disabled, node(WidgetKind::Label, 3, {}, std::nullopt, "L"),
                     node(WidgetKind::Radio, 4)});
  ASSERT_EQ(as<uia::IInvokeProvider>(element(s, 0))->Invoke(), com::S_OK);
  // A disabled button accepts the call and queues nothing, so the caller sees no difference from
  // the enabled one.
  ASSERT_EQ(as<uia::IInvokeProvider>(element(s, 1))->Invoke(), com::S_OK);
  ASSERT_EQ(as<uia::IRawElementProviderFragment>(element(s, 0))->SetFocus(), com::S_OK);
  ASSERT_EQ(as<uia::IRawElementProviderFragment>(element(s, 2))->SetFocus(), com::S_OK);  // not focusable
  // Of the three selection calls that follow, exactly two queue an action, and both arrive as
  // Select.
  auto radio = as<uia::ISelectionItemProvider>(element(s, 3));
  ASSERT_EQ(radio->Select(), com::S_OK);
  ASSERT_EQ(radio->AddToSelection(), com::S_OK);
  ASSERT_EQ(radio->RemoveFromSelection(), com::S_OK);
  // A root's methods do nothing even when reached directly.
  auto* r = UiaElementProvider::new_root(nullptr, s);
  // These go through the class pointer, because a root refuses the pattern interfaces that would
  // normally lead here.
  EXPECT_EQ(r->Invoke(), com::S_OK);
  EXPECT_EQ(r->Toggle(), com::S_OK);
  r->Release();

  const auto queued = drain();
  // Seven element calls and two root calls leave four actions: Invoke and Focus on the first
  // button and two Selects on the radio. The order of the calls is kept in the queue.
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_EQ(queued[0].node, 1u);
  EXPECT_TRUE(std::holds_alternative<act::Invoke>(queued[0].action));
  EXPECT_EQ(queued[1].node, 1u);
  EXPECT_TRUE(std::holds_alternative<act::Focus>(queued[1].action));
  // The radio is at index 3 and has id 4, so this also shows that actions carry the widget id and
  // not the node index.
  EXPECT_EQ(queued[2].node, 4u);
  EXPECT_TRUE(std::holds_alternative<act::Select>(queued[2].action));
  EXPECT_TRUE(std::holds_alternative<act::Select>(queued[3].action));
}

TEST_F(Providers, TheSixtyFifthQueuedActionIsDropped) {
  // The snapshot is a temporary that ends with this statement. The loop below works because the
  // provider keeps its own share of it.
  auto invoke = as<uia::IInvokeProvider>(element(snapshot({node(WidgetKind::Button, 1)}), 0));
  // All 65 calls report success, so a client isn't told that its last action was lost.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(invoke->Invoke(), com::S_OK);
  EXPECT_EQ(drain().size(), 64u);
  // Draining made room again; the limit is on actions waiting, not on the total ever queued.
  EXPECT_EQ(invoke->Invoke(), com::S_OK);
  EXPECT_EQ(drain().size(), 1u);
}

// Takes the queue's content, so each table row starts with an empty queue. An empty result can
// mean that nothing was queued or that the action was of another type; more than one action is
// reported as a failure.
std::optional<double> queued_range_value() {
  const auto q = drain();
  if (q.empty()) return std::nullopt;
  EXPECT_EQ(q.size(), 1u);
  const auto* v = std::get_if<act::SetRangeValue>(&q.back().action);
  return v == nullptr ? std::nullopt : std::optional<double>(v->value);
}

TEST_F(Providers, RangeValuesAreClampedToTheRangeAndNonFiniteOnesIgnored) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::nan("");
  struct Row {
    const char* what;
    std::optional<A11yRange> range;
    double value;
    std::optional<double> queued;
  };
  // A range lists minimum, maximum and current value. Reversed bounds have to be put in order
  // before clamping: {10, 0, 5} acts as 0 to 10, so 250 gives 10 and -3 gives 0. Non-finite values
  // are dropped with S_OK, and without a range there is nothing to clamp to.
  const Row rows[] = {
      {"above the range", A11yRange{0, 100, 50}, 250, 100},
      {"inside", A11yRange{0, 100, 50}, 42.5, 42.5},
      {"reversed bounds, above", A11yRange{10, 0, 5}, 250, 10},
      {"reversed bounds, below", A11yRange{10, 0, 5}, -3, 0},
      {"NaN", A11yRange{0, 100, 50}, kNaN, std::nullopt},
      {"infinity", A11yRange{0, 100, 50}, kInf, std::nullopt},
      {"no range passes unchanged", std::nullopt, 1234.5, 1234.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    A11yNode slider = node(WidgetKind::Slider, 5);
    slider.range = row.range;
    auto p = as<uia::IRangeValueProvider>(element(snapshot({slider}), 0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->SetValue(row.value), com::S_OK);
    EXPECT_EQ(queued_range_value(), row.queued);
  }
  // A NaN bound fails the call.
  A11yNode broken = node(WidgetKind::Slider, 5);
  broken.range = A11yRange{kNaN, 1, 0};
  // A NaN bound can't be ordered against the other one, so there is no range to clamp to. Unlike a
  // NaN value, which is ignored with S_OK, this is reported as an error.
  EXPECT_EQ(as<uia::IRangeValueProvider>(element(snapshot({broken}), 0))->SetValue(0.5), com::E_FAIL);
  EXPECT_EQ(queued_range_value(), std::nullopt);

  // The getters, with and without a range; a progress bar is read-only.
  A11yNode bar = node(WidgetKind::ProgressBar, 6);
  bar.range = A11yRange{0, 200, 50};
  auto p = as<uia::IRangeValueProvider>(element(snapshot({bar}), 0));
  double v = 0;
  com::BOOL ro = 0;
  EXPECT_EQ(p->get_Value(&v), com::S_OK);
  EXPECT_EQ(v, 50);
  EXPECT_EQ(p->get_Maximum(&v), com::S_OK);
  EXPECT_EQ(v, 200);
  EXPECT_EQ(p->get_LargeChange(&v), com::S_OK);
  // The large step is a tenth of the span and the small one a hundredth: for 0 to 200 that is 20
  // and 2.
  EXPECT_DOUBLE_EQ(v, 20);
  EXPECT_EQ(p->get_SmallChange(&v), com::S_OK);
  EXPECT_DOUBLE_EQ(v, 2);
  EXPECT_EQ(p->get_IsReadOnly(&ro), com::S_OK);
  EXPECT_EQ(ro, 1);
  // Without a range the getters fall back to a maximum of 1, and the large step of 0.1 follows
  // from that.
  auto plain = as<uia::IRangeValueProvider>(element(snapshot({node(WidgetKind::Knob, 7)}), 0));
  EXPECT_EQ(plain->get_Maximum(&v), com::S_OK);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(plain->get_LargeChange(&v), com::S_OK);
  EXPECT_DOUBLE_EQ(v, 0.1);
  EXPECT_EQ(plain->get_IsReadOnly(&ro), com::S_OK);
  EXPECT_EQ(ro, 0);
}

// The counterpart of `queued_range_value` for scrolling, with the same meaning of an empty result.
// The pair is the horizontal and then the vertical delta in pixels.
std::optional<std::pair<float, float>> queued_scroll() {
  const auto q = drain();
  if (q.empty()) return std::nullopt;
  EXPECT_EQ(q.size(), 1u);
  const auto* v = std::get_if<act::ScrollBy>(&q.back().action);
  return v == nullptr ? std::nullopt : std::optional<std::pair<float, float>>({v->dx, v->dy});
}

TEST_F(Providers, ScrollingQueuesPixelDeltas) {
  A11yNode area = node(WidgetKind::ScrollArea, 8);
  // The content can move 200 pixels sideways and not at all vertically, so each getter below is
  // checked once with a scrollable axis and once with a fixed one.
  area.scroll_max = {200, 0};
  area.scroll_viewport = {100, 50};
  auto s = snapshot({area});
  auto p = as<uia::IScrollProvider>(element(s, 0));
  ASSERT_TRUE(p);
  using P = std::pair<float, float>;
  struct Row {
    const char* what;
    std::function<com::HRESULT()> call;
    std::optional<P> queued;
  };
  // A percent is turned into a target offset and queued as the distance from the current one: 50
  // percent of 200 is 100, minus offset 0. An axis given as -1 stays put, and a distance of zero
  // on both axes queues nothing. Scroll uses fixed steps of 48 and 240 pixels and doesn't limit
  // them here: 240 exceeds the maximum of 200, and the vertical steps are queued although that
  // axis can't move.
  const Row rows[] = {
      {"percent 50 horizontally, vertical left alone", [&] { return p->SetScrollPercent(50, -1); }, P{100, 0}},
      {"percent above 100 counts as 100", [&] { return p->SetScrollPercent(400, -1); }, P{200, 0}},
      {"already there", [&] { return p->SetScrollPercent(0, 0); }, std::nullopt},
      {"NaN percent", [&] { return p->SetScrollPercent(std::nan(""), -1); }, std::nullopt},
      {"no amount on both axes", [&] { return p->Scroll(uia::ScrollAmount_NoAmount, uia::ScrollAmount_NoAmount); }, std::nullopt},
      {"large increment", [&] { return p->Scroll(uia::ScrollAmount_LargeIncrement, uia::ScrollAmount_NoAmount); }, P{240, 0}},
      {"small decrement vertically", [&] { return p->Scroll(uia::ScrollAmount_NoAmount, uia::ScrollAmount_SmallDecrement); }, P{0, -48}},
      {"large decrement and small increment", [&] { return p->Scroll(uia::ScrollAmount_LargeDecrement, uia::ScrollAmount_SmallIncrement); }, P{-240, 48}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), com::S_OK);
    EXPECT_EQ(queued_scroll(), row.queued);
  }
  double v = 0;
  com::BOOL b = 0;
  EXPECT_EQ(p->get_HorizontalScrollPercent(&v), com::S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(p->get_VerticalScrollPercent(&v), com::S_OK);
  // An axis with no scroll range reports the special no-scroll value instead of a percent, which
  // also avoids dividing by a maximum of zero.
  EXPECT_EQ(v, uia::UIA_ScrollPatternNoScroll);
  EXPECT_EQ(p->get_HorizontalViewSize(&v), com::S_OK);
  // The view size is the viewport's share of the whole content: 100 of 200 + 100 pixels, or a
  // third. Vertically it is 50 of 0 + 50, hence 100 percent.
  EXPECT_DOUBLE_EQ(v, 100.0 / 3.0);
  EXPECT_EQ(p->get_VerticalViewSize(&v), com::S_OK);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(p->get_HorizontallyScrollable(&b), com::S_OK);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(p->get_VerticallyScrollable(&b), com::S_OK);
  EXPECT_EQ(b, 0);
  // Offsets scale the percent.
  A11yNode scrolled = area;
  scrolled.scroll_offset = {50, 0};
  EXPECT_EQ(as<uia::IScrollProvider>(element(snapshot({scrolled}), 0))->get_HorizontalScrollPercent(&v), com::S_OK);
  // An offset of 50 out of a maximum of 200 is 25 percent.
  EXPECT_EQ(v, 25);
}

TEST_F(Providers, ExpandAndCollapseToggleOnlyWhenTheStateChanges) {
  struct Row {
    std::uint8_t expanded;
    bool expand_queues, collapse_queues;
    uia::ExpandCollapseState state;
  };
  // The only action available is a toggle, so asking for the state the node is already in must
  // queue nothing, or it would flip the node the wrong way. State 2 is reported as a leaf, and
  // there both calls queue a toggle.
  const Row rows[] = {
      {0, true, false, uia::ExpandCollapseState_Collapsed},
      {1, false, true, uia::ExpandCollapseState_Expanded},
      {2, true, true, uia::ExpandCollapseState_LeafNode},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.expanded));
    A11yNode tree = node(WidgetKind::Tree, 9);
    tree.expanded = row.expanded;
    auto p = as<uia::IExpandCollapseProvider>(element(snapshot({tree}), 0));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Expand(), com::S_OK);
    // The queue is emptied between the two calls to count them separately. Expanding changes
    // nothing in the snapshot, so Collapse is judged by the same state as Expand was: a collapsed
    // tree still counts as collapsed.
    auto q = drain();
    EXPECT_EQ(q.size(), row.expand_queues ? 1u : 0u);
    if (!q.empty()) {
      EXPECT_TRUE(std::holds_alternative<act::Toggle>(q[0].action));
    }
    EXPECT_EQ(p->Collapse(), com::S_OK);
    EXPECT_EQ(drain().size(), row.collapse_queues ? 1u : 0u);
    uia::ExpandCollapseState state{};
    EXPECT_EQ(p->get_ExpandCollapseState(&state), com::S_OK);
    EXPECT_EQ(state, row.state);
  }
}

TEST_F(Providers, ToggleStateAndSelection) {
  struct Row {
    std::uint8_t toggled;
    uia::ToggleState state;
  };
  // An unlisted value such as 7 reads as on; 0 and 2 have meanings of their own.
  for (const Row row : {Row{0, uia::ToggleState_Off}, Row{1, uia::ToggleState_On}, Row{2, uia::ToggleState_Indeterminate},
                        Row{7, uia::ToggleState_On}}) {
    A11yNode box = node(WidgetKind::Checkbox, 3);
    box.toggled = row.toggled;
    auto p = as<uia::IToggleProvider>(element(snapshot({box}), 0));
    uia::ToggleState state{};
    EXPECT_EQ(p->get_ToggleState(&state), com::S_OK);
    EXPECT_EQ(state, row.state);
    EXPECT_EQ(p->Toggle(), com::S_OK);
    EXPECT_EQ(drain().size(), 1u);
  }
  // The parent is given by index, so this tab belongs to the panel at position 0 of the snapshot
  // below.
  A11yNode tab = node(WidgetKind::TabBar, 4, {}, 0);
  tab.selected = 1;
  auto s = snapshot({node(WidgetKind::Panel, 1, {}, std::nullopt, "Tabs"), tab});
  auto item = as<uia::ISelectionItemProvider>(element(s, 1));
  com::BOOL selected = 0;
  EXPECT_EQ(item->get_IsSelected(&selected), com::S_OK);
  EXPECT_EQ(selected, 1);
  uia::IRawElementProviderSimple* container = nullptr;
  EXPECT_EQ(item->get_SelectionContainer(&container), com::S_OK);
  auto owned = own(container);
  EXPECT_EQ(name(owned.get()), "Tabs");
}

TEST_F(Providers, SetValueTakesAtMost65536UnitsAndRefusesANullText) {
  A11yNode input = node(WidgetKind::TextInput, 11, {}, std::nullopt, "Name");
  input.value_text = "Ada";
  auto s = snapshot({input, node(WidgetKind::CodeEditor, 12, {}, std::nullopt, "Code")});
  auto p = as<uia::IValueProvider>(element(s, 0));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->SetValue(static_cast<const char16_t*>(nullptr)), com::E_INVALIDARG);
  // The refused null text must not leave an action behind, and in particular not one that would
  // clear the field.
  EXPECT_TRUE(drain().empty());

  // Longer than the limit of 65,536 units, so the text has to be cut. The call still reports
  // success.
  const std::u16string long_text(70'000, u'x');
  EXPECT_EQ(p->SetValue(long_text.c_str()), com::S_OK);
  // A high surrogate with no partner can't be written as UTF-8 and becomes U+FFFD, the bytes EF BF
  // BD. The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  const std::u16string unpaired = u"a\xD800" u"b";
  EXPECT_EQ(p->SetValue(unpaired.c_str()), com::S_OK);
  const auto q = drain();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(std::get<act::SetValue>(q[0].action).text, std::string(65'536, 'x'));
  EXPECT_EQ(std::get<act::SetValue>(q[1].action).text, "a\xEF\xBF\xBD" "b");

  // The value is the value text, else the name.
  const auto value = [](uia::IValueProvider* v) {
    ole::BSTR b = nullptr;
    EXPECT_EQ(v->get_Value(&b), com::S_OK);
    // The length is taken from the string itself, not from a terminator. The caller owns the BSTR
    // and has to free it, which is why the text is copied out first.
    std::string out = oslayer::utf16::from_units({b, ole::SysStringLen(b)});
    ole::SysFreeString(b);
    return out;
  };
  EXPECT_EQ(value(p.get()), "Ada");
  // The editor node has no value text, so its name is returned.
  EXPECT_EQ(value(as<uia::IValueProvider>(element(s, 1)).get()), "Code");
  com::BOOL ro = 1;
  EXPECT_EQ(p->get_IsReadOnly(&ro), com::S_OK);
  EXPECT_EQ(ro, 0);
}

TEST_F(Providers, AMaskedTextInputNeverExposesTheTypedText) {
  using welmo_core::context::Context;
  namespace ctxns = welmo_core::context;
  // This case goes through the real snapshot builder instead of a hand-made node, because the
  // masking has to hold on the whole way from the widget tree to the client.
  Context ctx = Context::make(400, 300, 1.0f);
  auto& arena = ctx.arenas.arena();
  const std::uint32_t i =
      ctx.create_node(3, WidgetKind::TextInput, arena.alloc_text("hunter2"), welmo_layout::style::LayoutStyle{}, 0.0f,
                      0.0f, {}, 0, 0, 0, ctxns::kInFlow);
  ctx.layout.fill_derived_lists();
  ctx.layout.pixel_rect[i] = {10, 10, 100, 20};
  ctx.nodes[i].interactive = 1;
  // The index is taken before the append, so it points at the style entry added on the next line.
  // Swapping the two lines would leave it one past the end.
  ctx.nodes[i].style = static_cast<std::uint32_t>(ctx.node_styles.size());
  ctx.node_styles.emplace_back();
  ctx.node_styles.back().access_label = arena.alloc_text("Password");
  // The replacement text is two bullet characters in UTF-8. It takes the place of the node's own
  // text as the value, while the access label supplies the name.
  ctx.node_styles.back().access_texts[welmo_platform::a11y::kValueTextSlot] = arena.alloc_text("\xE2\x80\xA2\xE2\x80\xA2");
  auto s = std::make_shared<const A11ySnapshot>(welmo_platform::a11y::a11y_snapshot("Main", ctx));
  ASSERT_EQ(s->nodes.size(), 1u);

  auto e = element(s, 0);
  EXPECT_EQ(name(e.get()), "Password");
  ole::BSTR b = nullptr;
  ASSERT_EQ(as<uia::IValueProvider>(e)->get_Value(&b), com::S_OK);
  const std::string value = oslayer::utf16::from_units({b, ole::SysStringLen(b)});
  ole::SysFreeString(b);
  EXPECT_EQ(value, "\xE2\x80\xA2\xE2\x80\xA2");
  // Follows from the equality above, but states the actual requirement: it should survive even if
  // the masked text is changed one day.
  EXPECT_EQ(value.find("hunter2"), std::string::npos);
}

TEST_F(Providers, NullOutPointersGiveEPointerAndAnIndexOutsideTheSnapshotGivesDefaults) {
  auto s = snapshot({node(WidgetKind::Slider, 1)});
  // The class pointer is used because a slider wouldn't hand out the toggle, selection or scroll
  // interfaces, and their methods have to check the pointer as well. All the calls are made while
  // the table is being filled; the loop merely compares the results.
  auto* p = UiaElementProvider::new_element(nullptr, 0, s);
  const std::pair<const char*, com::HRESULT> rows[] = {
      {"QueryInterface", p->QueryInterface(com::IUnknown::kIid, nullptr)},
      {"GetPropertyValue", p->GetPropertyValue(uia::UIA_NamePropertyId, nullptr)},
      {"GetPatternProvider", p->GetPatternProvider(uia::UIA_RangeValuePatternId, nullptr)},
      {"get_ProviderOptions", p->get_ProviderOptions(nullptr)},
      {"get_HostRawElementProvider", p->get_HostRawElementProvider(nullptr)},
      {"Navigate", p->Navigate(uia::NavigateDirection_Parent, nullptr)},
      {"GetRuntimeId", p->GetRuntimeId(nullptr)},
      {"get_BoundingRectangle", p->get_BoundingRectangle(nullptr)},
      {"get_FragmentRoot", p->get_FragmentRoot(nullptr)},
      {"ElementProviderFromPoint", p->ElementProviderFromPoint(0, 0, nullptr)},
      {"GetFocus", p->GetFocus(nullptr)},
      {"get_ToggleState", p->get_ToggleState(nullptr)},
      {"get_Value (text)", p->get_Value(static_cast<ole::BSTR*>(nullptr))},
      {"get_Value (number)", p->get_Value(static_cast<double*>(nullptr))},
      {"get_Minimum", p->get_Minimum(nullptr)},
      {"get_IsSelected", p->get_IsSelected(nullptr)},
      {"get_SelectionContainer", p->get_SelectionContainer(nullptr)},
      {"get_VerticalViewSize", p->get_VerticalViewSize(nullptr)},
      {"get_ExpandCollapseState", p->get_ExpandCollapseState(nullptr)},
  };
  for (const auto& [what, result] : rows) EXPECT_EQ(result, com::E_POINTER) << what;
  // The table has already stored the results, so the provider can go before the index cases start.
  p->Release();

  // Creating an element past the end of the snapshot succeeds; it is each method that has to
  // notice the missing node and fall back to a default.
  auto outside = element(s, 5);
  EXPECT_EQ(name(outside.get()), "");
  EXPECT_EQ(oslayer::uia_fake::runtime_id_of(outside.get()), std::vector<std::int32_t>{});
  auto* raw = UiaElementProvider::new_element(nullptr, 5, s);
  EXPECT_EQ(raw->Invoke(), com::S_OK);
  // The argument is a double, so this picks the range value overload and not the text one.
  EXPECT_EQ(raw->SetValue(3.0), com::S_OK);
  raw->Release();
  EXPECT_TRUE(drain().empty());
}

TEST_F(Providers, FailuresInsideAMethodStayInsideIt) {
  // The three parts of the runtime id, {3, 2, 1}, are all different, so the check at the end would
  // catch swapped or missing elements.
  auto e = element(snapshot({node(WidgetKind::Button, 0x1'0000'0002ull, {}, std::nullopt, "OK")}), 0);
  com::inject::Guard faults;
  // The fault is injected at the method's boundary and fires once. The failure has to come back as
  // a result code, and the object has to stay usable.
  faults.arm("IRawElementProviderSimple::GetPropertyValue", com::inject::Script().fail(com::E_FAIL));
  ole::VARIANT v;
  ole::VariantInit(&v);
  EXPECT_EQ(e->GetPropertyValue(uia::UIA_NamePropertyId, &v), com::E_FAIL);
  EXPECT_EQ(name(e.get()), "OK");  // the next call runs normally

  // A text that cannot be allocated, and a runtime id whose second element
  // cannot be stored, report the allocation's failure and leak nothing.
  faults.arm("SysAllocString", com::inject::Script().fail(com::E_OUTOFMEMORY));
  EXPECT_EQ(e->GetPropertyValue(uia::UIA_NamePropertyId, &v), com::E_OUTOFMEMORY);
  // A failed call must leave the variant empty; a string type with no string behind it would
  // mislead a caller that goes on to read or clear it.
  EXPECT_EQ(v.vt, ole::VT_EMPTY);
  auto f = as<uia::IRawElementProviderFragment>(e);
  ole::SAFEARRAY* id = nullptr;
  faults.arm("SafeArrayCreateVector", com::inject::Script().fail(com::E_OUTOFMEMORY));
  EXPECT_EQ(f->GetRuntimeId(&id), com::E_OUTOFMEMORY);
  // The first element is stored and the second one fails, so at this point the array already
  // exists. The method has to dispose of it and hand out null instead of a partly filled id.
  faults.arm("SafeArrayPutElement", com::inject::Script().pass(1).fail(oslayer::oleauto::DISP_E_BADINDEX));
  EXPECT_EQ(f->GetRuntimeId(&id), oslayer::oleauto::DISP_E_BADINDEX);
  EXPECT_EQ(id, nullptr);
  // With the armed faults used up, the same object delivers the complete id.
  EXPECT_EQ(oslayer::uia_fake::runtime_id_of(f.get()), (std::vector<std::int32_t>{3, 2, 1}));
}

// Adds a window on an in-memory display to the base fixture, whose release check in TearDown still
// applies.
class WindowProviders : public Providers {
 protected:
  void SetUp() override {
    // The baseline of live objects is taken before the window exists.
    Providers::SetUp();
    ow::WNDCLASSEXW wc;
    wc.lpfnWndProc = &ow::DefWindowProcW;
    wc.lpszClassName = u"ProviderTestClass";
    ow::RegisterClassExW(&wc);
    // The position of 100, 50 is what the tests add to or subtract from node rectangles. The popup
    // has no frame, so its client area starts at that same point.
    hwnd_ = ow::CreateWindowExW(0, wc.lpszClassName, u"T", ow::WS_POPUP, 100, 50, 400, 300, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  // Order matters: the scope below is built from this display, and both exist before SetUp
  // registers the class. On destruction the scope goes first.
  std::shared_ptr<ow::FakeDisplay> display_ = std::make_shared<ow::FakeDisplay>();
  ow::BackendScope scope_{display_};
  ow::HWND hwnd_ = nullptr;
};

TEST_F(WindowProviders, RectanglesAreOnScreenAndAtTheClientOriginOnceTheWindowIsGone) {
  // The button's height of -5 has to be treated as 0. The label covers 0 to 20 by 0 to 25 and so
  // includes the button's left end, which the hit test below makes use of.
  auto s = snapshot({node(WidgetKind::Button, 1, {10, 20, 30, -5}), node(WidgetKind::Label, 2, {0, 0, 20, 25}, std::nullopt, "L")});
  auto r = as<uia::IRawElementProviderFragment>(root(s, hwnd_));
  auto e = as<uia::IRawElementProviderFragment>(element(s, 0, hwnd_));
  const auto rect = [](uia::IRawElementProviderFragment* f) {
    uia::UiaRect out;
    EXPECT_EQ(f->get_BoundingRectangle(&out), com::S_OK);
    return std::array<double, 4>{out.left, out.top, out.width, out.height};
  };
  EXPECT_EQ(rect(r.get()), (std::array<double, 4>{100, 50, 400, 300}));
  // The node's 10, 20 is moved by the window's 100, 50, and the negative height is raised to 0.
  EXPECT_EQ(rect(e.get()), (std::array<double, 4>{110, 70, 30, 0}));
  // Hit testing converts screen points to the client area.
  uia::IRawElementProviderFragment* hit = nullptr;
  ASSERT_EQ(as<uia::IRawElementProviderFragmentRoot>(root(s, hwnd_))->ElementProviderFromPoint(115, 70, &hit), com::S_OK);
  // Screen point 115, 70 is 15, 20 in the client area. That is on the button's top edge, but a
  // height of 0 contains no point, so the label is hit. Unconverted, the point would miss both
  // nodes and give the root.
  EXPECT_EQ(widget(own(hit).get()), 2u);
  // A root with a window hands out the core's host provider.
  oslayer::uia_fake::FakeAutomationCore core;
  uia::IRawElementProviderSimple* host = nullptr;
  EXPECT_EQ(root(s, hwnd_)->get_HostRawElementProvider(&host), com::S_OK);
  // The root without a window in the first test gets null from the same call.
  ASSERT_NE(host, nullptr);
  host->Release();

  // Clients can hold providers longer than the window lives, so `r` and `e` are kept across this
  // call on purpose.
  ASSERT_TRUE(ow::DestroyWindow(hwnd_));
  EXPECT_EQ(rect(r.get()), (std::array<double, 4>{0, 0, 0, 0}));
  // With no window left to ask for its position, the node keeps its client coordinates; the root,
  // whose rectangle is the window's, has nothing to report but zeros.
  EXPECT_EQ(rect(e.get()), (std::array<double, 4>{10, 20, 30, 0}));
  // Properties read from the snapshot don't depend on the window. The node is unnamed, so this is
  // its kind's name.
  EXPECT_EQ(name(e.as<uia::IRawElementProviderSimple>().get()), "Button");
}

TEST_F(WindowProviders, OnlyTheRootObjectIdIsAnswered) {
  oslayer::uia_fake::FakeAutomationCore core;
  using welmo_platform::a11y::providers::answer_wm_getobject;
  // An empty result means the message wasn't answered and is left to the caller, which differs
  // from an answer of 0.
  EXPECT_EQ(answer_wm_getobject(hwnd_, 0, uia::OBJID_CLIENT, snapshot({})), std::nullopt);
  // This is -25, the id UI Automation uses for its root object, sign-extended to the full width of
  // LPARAM. The request is answered even though there is no snapshot yet.
  const auto answered = answer_wm_getobject(hwnd_, 0, static_cast<ow::LPARAM>(0xFFFF'FFFFull << 32 | 0xFFFF'FFE7u), nullptr);
  ASSERT_TRUE(answered.has_value());
  ASSERT_NE(*answered, 0);
  EXPECT_EQ(core.pending_roots(), 1u);
  // The answer is a token that the fake core trades for the provider behind it, standing in for
  // the client's side of the exchange.
  auto r = core.take_root(*answered);
  ASSERT_TRUE(r);
  EXPECT_EQ(name(r.get()), "");
  EXPECT_EQ(FakeClient::text_property(r.get(), uia::UIA_AutomationIdPropertyId), "welmo-root");
  // The provider's own reference was released: the client holds the last.
  r.reset();
}

}  // namespace a11y_providers_test
