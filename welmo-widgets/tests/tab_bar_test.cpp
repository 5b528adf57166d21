// The tab bar: clamping, disabled tabs, the keys, strip scrolling with its
// clamp, scroll into view, the reorder kick, dragging to a new place and the
// overflow menu; steady frames beside a segmented control.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/tab_bar.hpp"

namespace tab_bar_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// Holds what a caller keeps between frames: the tabs, the selected index that the bar reads and
// writes, and the answers. last belongs to the latest frame alone, while closed and reorder keep
// the newest request until the end of the test.
struct Bar {
  std::vector<std::string> labels{"Alpha", "Beta", "Gamma"};
  std::vector<TabItem> items;
  std::size_t selected = 0;
  TabBarResponse last;
  std::optional<std::size_t> closed;
  std::optional<std::pair<std::size_t, std::size_t>> reorder;

  // Makes the items anew, so disabled, closable and the other flags are lost; set them after this
  // call.
  void rebuild() {
    items.clear();
    for (const auto& l : labels) items.push_back(TabItem{std::nullopt, l});
  }
};

// The returned body refers to h and b, so both must outlive it. A gesture spans several frames and
// a request may show up in just one of them, which is why requests are copied out only when
// present: a later frame without one must not wipe them.
WidgetHarness::Body body_of(WidgetHarness& h, Bar& b) {
  return [&h, &b](Context& c) {
    b.last = tab_bar_response(c, h.theme(), "tabs", b.items, b.selected, h.engine());
    if (b.last.close_request) b.closed = b.last.close_request;
    if (b.last.reorder) b.reorder = b.last.reorder;
  };
}

std::vector<std::uint32_t> nodes_of(const WidgetHarness& h, WidgetKind kind) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
    if (h.ctx().nodes[i].kind == kind) out.push_back(i);
  }
  return out;
}

// The overflow button is the only focusable icon button of the bar.
std::optional<std::uint32_t> overflow_button(const WidgetHarness& h) {
  for (const auto n : nodes_of(h, WidgetKind::IconButton)) {
    if (h.ctx().nodes[n].focusable != 0) return n;
  }
  return std::nullopt;
}

// Tab labels are the Button leaves of the strip (menu rows come after them).
welmo_core::id::WidgetId label_id(const WidgetHarness& h, std::size_t i) {
  return h.ctx().nodes[nodes_of(h, WidgetKind::Button).at(i)].id;
}
std::array<float, 2> label_centre(const WidgetHarness& h, std::size_t i) {
  const auto c = h.centre(label_id(h, i));
  EXPECT_TRUE(c);
  return c.value_or(std::array<float, 2>{-1, -1});
}
const TabBarState& state_of(const WidgetHarness& h) {
  // The state is stored under the id of the TabBar node, so a frame with at least one tab must
  // have run; an empty bar makes no such node and at() throws.
  const auto bar = h.ctx().nodes[nodes_of(h, WidgetKind::TabBar).at(0)].id;
  const TabBarState* st = h.ctx().state_map.get<TabBarState>(bar, kTabBarStateKey);
  EXPECT_NE(st, nullptr);
  // Static, so that the reference handed back stays valid after a failed lookup.
  static const TabBarState kNone{};
  return st != nullptr ? *st : kNone;
}
bool has_overflow_button(const WidgetHarness& h) { return overflow_button(h).has_value(); }

// Eight tabs in a 300-wide window overflow the strip.
Bar wide_bar() {
  Bar b;
  b.labels.clear();
  for (int i = 0; i < 8; ++i) b.labels.push_back("Document " + std::to_string(i));
  b.rebuild();
  return b;
}
HarnessOptions narrow() {
  HarnessOptions o;
  o.width = 300;
  return o;
}

// An index past the end comes back as the last tab: 9 with three tabs becomes 2. With no tabs it
// becomes 0 and no bar node is made.
TEST(TabBar, EmptyListAndClampedSelection) {
  WidgetHarness h;
  Bar b;
  b.rebuild();
  b.items.clear();
  b.selected = 4;
  h.frame(body_of(h, b));
  EXPECT_EQ(b.selected, 0u);
  EXPECT_TRUE(nodes_of(h, WidgetKind::TabBar).empty());
  b.rebuild();
  b.selected = 9;
  h.frame(body_of(h, b));
  EXPECT_EQ(b.selected, 2u);
}

TEST(TabBar, ClicksAndDisabledTabs) {
  WidgetHarness h;
  Bar b;
  b.rebuild();
  b.items[1].disabled = true;
  b.items[1].closable = true;
  b.items[2].closable = true;
  const auto body = body_of(h, b);
  h.settle(body);
  auto c1 = label_centre(h, 1);
  h.click(body, c1[0], c1[1]);
  EXPECT_EQ(b.selected, 0u);
  // Button 2 is the close gesture. Tab 1 is closable but disabled, so nothing may be requested;
  // this has to be checked before tab 2 is tried, since closed keeps its value.
  h.press(c1[0], c1[1], 2);
  h.frame(body);
  h.release(c1[0], c1[1], 2);
  h.frame(body);
  EXPECT_FALSE(b.closed);
  EXPECT_EQ(h.ctx().nodes[nodes_of(h, WidgetKind::Button)[1]].cursor, 5);

  auto c2 = label_centre(h, 2);
  h.press(c2[0], c2[1], 2);
  h.frame(body);
  h.release(c2[0], c2[1], 2);
  h.frame(body);
  // The bar only reports the request: the selection stays at 0 and tab 2 is still there to be
  // selected by the click below.
  EXPECT_EQ(b.closed, 2u);
  EXPECT_EQ(b.selected, 0u);

  h.click(body, c2[0], c2[1]);
  EXPECT_EQ(b.selected, 2u);
}

// From 0, Right passes the disabled tab 1 and lands on 2; from 2, Left returns to 0. Past either
// end the walk goes round, 3 to 0 and 0 to 3. Home and End go to the first and last tab, both
// enabled here.
TEST(TabBar, KeysSkipDisabledTabsAndWrap) {
  struct Case {
    std::size_t from;
    std::uint8_t key;
    std::size_t expect;
  };
  // Four tabs, tab 1 disabled.
  const std::vector<Case> cases = {{0, keys::kRight, 2}, {2, keys::kLeft, 0}, {3, keys::kRight, 0},
                                   {0, keys::kLeft, 3},  {3, keys::kHome, 0}, {0, keys::kEnd, 3},
                                   {0, keys::kNavRight, 2}};
  for (const Case& c : cases) {
    // The conversion prints the key as a number; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << c.from << " key " << int{c.key});
    WidgetHarness h;
    Bar b;
    b.labels = {"A", "B", "C", "D"};
    b.rebuild();
    b.items[1].disabled = true;
    b.selected = c.from;
    const auto body = body_of(h, b);
    // The label's id is known only after a first frame, and the key acts on the focused tab, so
    // the order is frame, focus, key.
    h.frame(body);
    h.ctx().input.focused = label_id(h, c.from);
    h.frame(body);
    h.key(c.key);
    h.frame(body);
    EXPECT_EQ(b.selected, c.expect);
  }
  WidgetHarness h;
  Bar one;
  one.labels = {"Only"};
  one.rebuild();
  const auto body = body_of(h, one);
  h.frame(body);
  h.ctx().input.focused = label_id(h, 0);
  h.key(keys::kRight);
  h.frame(body);
  EXPECT_EQ(one.selected, 0u);
}

TEST(TabBar, WheelScrollsOnlyWithOverflowAndAFlingStopsAtTheClamp) {
  {
    WidgetHarness h;
    Bar b;
    b.rebuild();
    const auto body = body_of(h, b);
    h.settle(body);
    const auto c = label_centre(h, 1);
    h.hover(c[0], c[1]);
    h.wheel(0, -3);
    h.frame(body);
    EXPECT_EQ(state_of(h).scroll_offset, 0.0f);
    EXPECT_EQ(state_of(h).scroll_velocity, 0.0f);
    EXPECT_FALSE(has_overflow_button(h));
  }
  WidgetHarness h(narrow());
  Bar b = wide_bar();
  const auto body = body_of(h, b);
  h.settle(body);
  h.frame(body);
  EXPECT_GT(state_of(h).content_width, 300.0f);
  EXPECT_TRUE(has_overflow_button(h));
  const auto c = label_centre(h, 0);
  h.hover(c[0], c[1]);
  h.wheel(0, 2);  // towards the start, already at 0
  h.frame(body);
  EXPECT_EQ(state_of(h).scroll_offset, 0.0f);
  EXPECT_EQ(state_of(h).scroll_velocity, 0.0f);
  h.wheel(0, -10);  // a fling towards the end
  h.frame(body);
  EXPECT_GT(state_of(h).scroll_velocity, 0.0f);
  h.settle(body);
  const auto* strip = h.ctx().prev_rect_of(h.ctx().nodes[nodes_of(h, WidgetKind::Row).at(0)].id);
  ASSERT_NE(strip, nullptr);
  // The farthest offset is the content width less the visible width: 700 of tabs in a strip of 260
  // would stop at 440. The speed must be zero there as well, or the strip would go on pushing
  // against its end.
  const float overflow = state_of(h).content_width - strip->rect[2];
  EXPECT_NEAR(state_of(h).scroll_offset, overflow, 0.5f);
  EXPECT_EQ(state_of(h).scroll_velocity, 0.0f);
}

TEST(TabBar, AClickOnAHalfHiddenTabScrollsItIntoView) {
  HarnessOptions o;
  o.width = 330;  // the fourth tab is cut by the strip's edge
  WidgetHarness h(o);
  Bar b = wide_bar();
  const auto body = body_of(h, b);
  h.settle(body);
  const auto* strip0 = h.ctx().prev_rect_of(h.ctx().nodes[nodes_of(h, WidgetKind::Row).at(0)].id);
  ASSERT_NE(strip0, nullptr);
  const float edge = strip0->rect[0] + strip0->rect[2];
  // The first tab that reaches past the right edge.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < b.items.size(); ++i) {
    const auto* r = h.ctx().prev_rect_of(label_id(h, i));
    ASSERT_NE(r, nullptr);
    // A label qualifies when a point 3 px inside its left edge is still visible while its right
    // edge is not; the click below uses that same point.
    if (r->rect[0] + 3 < edge && r->rect[0] + r->rect[2] > edge) {
      cut = i;
      break;
    }
  }
  // cut starts at 0, so 0 also means that no label was found.
  ASSERT_GT(cut, 0u);
  const auto* lr = h.ctx().prev_rect_of(label_id(h, cut));
  h.click(body, lr->rect[0] + 3, lr->rect[1] + lr->rect[3] / 2);
  EXPECT_EQ(b.selected, cut);
  h.settle(body);
  const auto* strip = h.ctx().prev_rect_of(h.ctx().nodes[nodes_of(h, WidgetKind::Row).at(0)].id);
  ASSERT_NE(strip, nullptr);
  // The pill (the label's parent) ends 6 px clear of the strip's right edge.
  const auto pill = h.ctx().nodes[nodes_of(h, WidgetKind::Button).at(cut)].parent;
  const auto* pr = h.ctx().prev_rect_of(h.ctx().nodes[pill].id);
  ASSERT_NE(pr, nullptr);
  EXPECT_NEAR(pr->rect[0] + pr->rect[2], strip->rect[0] + strip->rect[2] - 6, 0.6f);
}

TEST(TabBar, TabsThatChangePlaceGetAKickOnlyWithinRange) {
  WidgetHarness h;
  Bar b;
  b.labels = {std::string(60, 'a'), std::string(60, 'b'), "c"};
  b.rebuild();
  const auto body = body_of(h, b);
  h.settle(body);
  // Goes from the i-th label to its parent, the pill, whose id the spring is looked up by. i is
  // the place in the current order, so after a swap pill_of(0) is the tab now standing first.
  const auto pill_of = [&](std::size_t i) {
    return h.ctx().nodes[h.ctx().nodes[nodes_of(h, WidgetKind::Button).at(i)].parent].id;
  };
  // a and b swap (one tab width apart); c stays.
  b.labels = {std::string(60, 'b'), std::string(60, 'a'), "c"};
  b.rebuild();
  h.frame(body);
  EXPECT_FALSE(h.ctx().springs.is_settled(pill_of(0), 3).settled);
  EXPECT_FALSE(h.ctx().springs.is_settled(pill_of(1), 3).settled);
  // Both orders put the same total width before c, so c does not move and its spring stays at
  // rest.
  EXPECT_TRUE(h.ctx().springs.is_settled(pill_of(2), 3).settled);
  h.frame(body);
  h.frame(body);
  // Read while the spring is still under way, then again at rest; the two differ only if the
  // spring's value goes into the layout.
  const float moving_x = h.ctx().prev_rect_of(pill_of(0))->rect[0];
  h.settle(body);
  const float rest_x = h.ctx().prev_rect_of(pill_of(0))->rect[0];
  EXPECT_GT(std::fabs(moving_x - rest_x), 1.0f) << "the kicked pill is laid out shifted while it moves";
  // c jumps over two wide tabs: more than 600 px, no kick for it.
  b.labels = {"c", std::string(60, 'b'), std::string(60, 'a')};
  b.rebuild();
  h.frame(body);
  EXPECT_TRUE(h.ctx().springs.is_settled(pill_of(0), 3).settled);
}

// The reported target is the index after the dragged tab has been taken out. Tab 0 dropped in slot
// 3 gives 3 - 1 = 2, while tab 2 dropped in slot 0 keeps 0. Slots 1 and 2 both leave tab 1 where
// it was, so no request is made.
TEST(TabBar, DraggingYieldsAReorderRequest) {
  struct Case {
    std::size_t from;
    int to_slot;  // insertion slot: before tab n, or 3 for past the end
    std::optional<std::pair<std::size_t, std::size_t>> expect;
  };
  const std::vector<Case> cases = {
      {0, 3, std::pair<std::size_t, std::size_t>{0, 2}},
      {2, 0, std::pair<std::size_t, std::size_t>{2, 0}},
      {1, 1, std::nullopt},  // before itself
      {1, 2, std::nullopt},  // just behind itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to slot " << c.to_slot);
    WidgetHarness h;
    Bar b;
    b.rebuild();
    const auto body = body_of(h, b);
    h.settle(body);
    const auto from = label_centre(h, c.from);
    float x = 0;
    // Slot 3 is aimed at 10 px beyond the last label; the others at 2 px inside the left edge of
    // the label they precede.
    if (c.to_slot == 3) {
      const auto* r = h.ctx().prev_rect_of(label_id(h, 2));
      x = r->rect[0] + r->rect[2] + 10;
    } else {
      const auto* r = h.ctx().prev_rect_of(label_id(h, static_cast<std::size_t>(c.to_slot)));
      x = r->rect[0] + 2;
    }
    // Slot 2 is approached from the other side, near the right edge of tab 1, the tab being
    // dragged in that case.
    if (c.to_slot == 2) {
      const auto* r = h.ctx().prev_rect_of(label_id(h, 1));
      x = r->rect[0] + r->rect[2] - 2;
    }
    h.drag(body, from[0], from[1], x, from[1], 6);
    EXPECT_EQ(b.reorder, c.expect);
    EXPECT_FALSE(state_of(h).drag);
  }
}

TEST(TabBar, ShortPressIsAClickAndEscapeCancelsOnlyWithoutModifiers) {
  WidgetHarness h;
  Bar b;
  b.rebuild();
  const auto body = body_of(h, b);
  h.settle(body);
  const auto c1 = label_centre(h, 1);
  // 4 px is too short for a drag, so the release selects the tab; the 30 px used below is enough
  // to start one.
  h.drag(body, c1[0], c1[1], c1[0] + 4, c1[1], 3);
  EXPECT_FALSE(b.reorder);
  EXPECT_EQ(b.selected, 1u);

  const auto c0 = label_centre(h, 0);
  const auto* r2 = h.ctx().prev_rect_of(label_id(h, 2));
  const float end_x = r2->rect[0] + r2->rect[2] + 10;
  h.press(c0[0], c0[1]);
  h.frame(body);
  h.hover(c0[0] + 30, c0[1]);
  h.frame(body);
  ASSERT_TRUE(state_of(h).drag);
  keys::Modifiers shift;
  shift.shift = 1;
  h.key(keys::kEscape, shift);
  h.hover(end_x, c0[1]);
  h.frame(body);
  EXPECT_TRUE(state_of(h).drag) << "Shift+Escape does not cancel";
  EXPECT_FALSE(nodes_of(h, WidgetKind::Tooltip).empty()) << "the ghost follows the pointer";
  h.key(keys::kEscape);
  h.frame(body);
  EXPECT_FALSE(state_of(h).drag);
  // A drop of tab 0 here would give a request, as in the test above, so silence shows that the
  // cancelled drag left nothing behind.
  h.release(end_x, c0[1]);
  h.frame(body);
  EXPECT_FALSE(b.reorder);
}

TEST(TabBar, OverflowMenu) {
  WidgetHarness h(narrow());
  Bar b = wide_bar();
  // Row 7 is the last of the eight, so one disabled tab serves both the wrap from the first row
  // and the refused Enter.
  b.items[7].disabled = true;
  const auto body = body_of(h, b);
  h.settle(body);
  h.frame(body);
  ASSERT_TRUE(has_overflow_button(h));
  const auto bc = h.centre(h.ctx().nodes[*overflow_button(h)].id);
  ASSERT_TRUE(bc);
  h.click(body, (*bc)[0], (*bc)[1]);
  h.frame(body);
  EXPECT_TRUE(state_of(h).menu_open);
  EXPECT_EQ(state_of(h).menu_highlight, 0u);
  EXPECT_FALSE(nodes_of(h, WidgetKind::ContextMenu).empty());
  h.key(keys::kUp);
  h.frame(body);
  EXPECT_EQ(state_of(h).menu_highlight, 7u) << "up on the first row wraps";
  h.key(keys::kEnter);
  h.frame(body);
  EXPECT_TRUE(state_of(h).menu_open) << "Enter on a disabled row keeps the menu";
  EXPECT_EQ(b.selected, 0u);
  h.key(keys::kDown);
  h.frame(body);
  EXPECT_EQ(state_of(h).menu_highlight, 0u) << "down on the last row wraps";
  h.key(keys::kDown);
  h.frame(body);
  h.key(keys::kEnter);
  h.frame(body);
  EXPECT_EQ(b.selected, 1u);
  EXPECT_FALSE(state_of(h).menu_open);

  // Open again; a press on the button closes it rather than reopening.
  h.click(body, (*bc)[0], (*bc)[1]);
  h.frame(body);
  ASSERT_TRUE(state_of(h).menu_open);
  h.click(body, (*bc)[0], (*bc)[1]);
  h.frame(body);
  EXPECT_FALSE(state_of(h).menu_open);

  // Escape closes; a press outside closes.
  h.click(body, (*bc)[0], (*bc)[1]);
  h.frame(body);
  h.key(keys::kEscape);
  h.frame(body);
  EXPECT_FALSE(state_of(h).menu_open);
  h.click(body, (*bc)[0], (*bc)[1]);
  h.frame(body);
  ASSERT_TRUE(state_of(h).menu_open);
  // The point is far below the strip, and the menu must be closed within the click itself; no
  // further frame is run.
  h.click(body, 10, 500);
  EXPECT_FALSE(state_of(h).menu_open);
}

TEST(TabBar, NoOverflowButtonForOneHugeTab) {
  WidgetHarness h(narrow());
  Bar b;
  b.labels = {std::string(120, 'x')};
  b.rebuild();
  const auto body = body_of(h, b);
  h.settle(body);
  h.frame(body);
  EXPECT_FALSE(has_overflow_button(h));
}

TEST(TabBar, SteadyFramesWithASegmentedControlKeepHashesAndAllocateNothing) {
  WidgetHarness h;
  Bar b;
  b.labels.clear();
  for (int i = 0; i < 32; ++i) b.labels.push_back("T" + std::to_string(i));
  b.rebuild();
  b.items[3].closable = true;
  b.items[4].dirty = true;
  b.items[4].closable = true;
  b.items[5].badge = "3";
  b.items[6].icon = 11;
  std::size_t seg = 1;
  const std::vector<std::string_view> seg_items{"List", "Grid"};
  const WidgetHarness::Body body = [&](Context& c) {
    (void)segmented_control(c, h.theme(), "view", seg_items, seg, SegmentedOptions::defaults(), h.engine());
    b.last = tab_bar_response(c, h.theme(), "tabs", b.items, b.selected, h.engine());
  };
  h.settle(body);
  h.frame(body);
  std::vector<std::uint64_t> hashes;
  for (const auto& n : h.ctx().nodes) hashes.push_back(n.content_hash);
  h.frame(body);
  ASSERT_EQ(hashes.size(), h.ctx().nodes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], h.ctx().nodes[i].content_hash) << i;
  // Warm-up: buffers that grow over the first frames reach their size before the count is read.
  for (int i = 0; i < 30; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  // The set-up above has surely allocated, so a count of 0 means that the counter sees nothing,
  // and the final check would then pass for no reason.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int i = 0; i < 100; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
}

}  // namespace tab_bar_test
