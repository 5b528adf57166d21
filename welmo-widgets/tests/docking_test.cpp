/*
 * Tests a two-pane dock layout, first as plain arithmetic on DockLayout and then as a dock area
 * drawn and driven by pointer and keys. The arithmetic half covers value ranges, minimum pane
 * sizes, snapping, collapsing and restoring. The drawn half keeps the layout in an Area between
 * frames, while its body opens the area, adds the splitter and closes the area in that order.
 * Those tests draw a few warm-up frames first, because positions are taken from the rectangles of
 * an earlier frame.
 */
#include "welmo-widgets/docking.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace docking_test {

using namespace welmo_widgets::docking;

TEST(DockLayout, ConstructorsHoldTheirValuesInRange) {
  struct Case {
    const char* what;
    DockLayout d;
    float ratio;
    float size;
  };
  // A split holds its ratio within 0.1 to 0.9 and keeps size equal to it. A sidebar uses size, in
  // pixels, and leaves ratio at 0.28; negative and NaN sizes become 0. NaN has its own case
  // because it fails ordinary comparisons and can slip through a range check.
  const Case cases[] = {
      {"split 0.95", DockLayout::split(0, 0.95f), 0.9f, 0.9f},
      {"split 0.05", DockLayout::split(0, 0.05f), 0.1f, 0.1f},
      {"split 0.56", DockLayout::split(1, 0.56f), 0.56f, 0.56f},
      {"sidebar -5", DockLayout::sidebar(0, -5.0f), 0.28f, 0.0f},
      {"sidebar NaN", DockLayout::sidebar(0, NAN), 0.28f, 0.0f},
      {"sidebar 224", DockLayout::sidebar(0, 224.0f), 0.28f, 224.0f},
  };
  for (const Case& k : cases) {
    EXPECT_FLOAT_EQ(k.d.ratio, k.ratio) << k.what;
    EXPECT_FLOAT_EQ(k.d.size, k.size) << k.what;
    EXPECT_FALSE(k.d.collapsed || k.d.dragging) << k.what;
  }
  // The starting size is kept separately, as that is what restore_defaults() returns to.
  EXPECT_FLOAT_EQ(DockLayout::sidebar(0, 224.0f).default_size, 224.0f);
  EXPECT_EQ(DockLayout::sidebar(0, 1).mode, DockMode::FixedLeading);
}

TEST(DockLayout, ProportionalDividerStaysWithinTheMinimums) {
  DockLayout d = DockLayout::split(0, 0.5f);  // minimums 120 / 160
  const RatioBounds b = d.ratio_bounds(300);
  // The low bound is the leading pane's minimum as a share of the extent: 120 / 300 = 0.4.
  EXPECT_FLOAT_EQ(b.lo, 0.4f);
  EXPECT_NEAR(b.hi, 0.52f, 1e-6);
  // The arguments are the value at the start of the drag, the pointer's travel since then, the
  // extent and whether to snap. The result is worked out from the start value, not from the
  // current ratio, so repeated moves do not add up.
  d.drag_to(0.5f, -1000, 300, false);
  EXPECT_FLOAT_EQ(d.ratio, 0.4f);
  d.drag_to(0.5f, 1000, 300, false);
  EXPECT_NEAR(d.ratio, 0.52f, 1e-6);
  EXPECT_EQ(d.size, d.ratio);
  // Keys: 48 units of 300 from the low end.
  d.drag_to(0.4f, 0, 300, false);
  // 12 units of 300 are 0.04, which takes the ratio from 0.4 to 0.44.
  d.step_by(12, 300);
  EXPECT_NEAR(d.ratio, 0.44f, 1e-6);
  // No extent yet: nothing moves.
  d.step_by(48, 10);
  // Snapping is asked for here, yet the result is false because an extent of 20 is too small to
  // work with. The ratio stays at 0.44.
  EXPECT_FALSE(d.drag_to(0.5f, 100, 20, true));
  EXPECT_NEAR(d.ratio, 0.44f, 1e-6);
}

TEST(DockLayout, ShiftSnapsOnlyWithinTheSnapDistance) {
  DockLayout d = DockLayout::split(0, 0.5f);
  // Small minimums keep the bounds out of the way, so the ratio is changed by snapping alone.
  d.min_leading = d.min_trailing = 10;
  struct Case {
    float target;
    bool snap;
    float want;
    bool snapped;
  };
  // Targets 0.013 and 0.012 away from 0.618 snap to it, and 0.01 away from 0.25 snaps as well.
  // 0.640 is 0.022 off and stays, and 0.610 stays because snapping is not asked for.
  const Case cases[] = {{0.605f, true, 0.618f, true}, {0.630f, true, 0.618f, true}, {0.640f, true, 0.640f, false},
                        {0.610f, false, 0.610f, false}, {0.26f, true, 0.25f, true}};
  for (const Case& k : cases) {
    // Turns the target into pointer travel: 0.605 is (0.605 - 0.5) * 1000 = 105 units from the
    // start.
    EXPECT_EQ(d.drag_to(0.5f, (k.target - 0.5f) * 1000, 1000, k.snap), k.snapped) << k.target;
    EXPECT_NEAR(d.ratio, k.want, 1e-5) << k.target;
  }
}

TEST(DockLayout, FixedPanesKeepTheOtherPanesMinimumAndTheDivider) {
  DockLayout side = DockLayout::sidebar(0, 300);  // minimums 160 / 160
  side.drag_to(300, 500, 800, false);
  // The drag asks for 300 + 500 = 800. The divider's 4 and the other pane's 160 must still fit, so
  // the size stops at 636.
  EXPECT_FLOAT_EQ(side.size, 800 - 4 - 160);
  side.drag_to(300, -500, 800, false);
  EXPECT_FLOAT_EQ(side.size, 160);

  DockLayout trail = side;
  trail.mode = DockMode::FixedTrailing;
  trail.drag_to(300, 100, 800, false);  // dragging right shrinks the trailing pane
  EXPECT_FLOAT_EQ(trail.size, 200);
  // A positive step moves the divider right, like a drag to the right, so the trailing pane loses
  // 12.
  trail.step_by(12, 800);
  EXPECT_FLOAT_EQ(trail.size, 188);

  // Before the area has an extent a fixed pane is only raised to its minimum.
  side.size = 50;
  // With an extent of 0 the upper limit would be negative, so only the lower one is applied here.
  // The second argument is how far the trailing pane is open, 1 meaning fully.
  EXPECT_FLOAT_EQ(side.leading_size(0, 1).value, 160);
  side.size = 5000;
  EXPECT_FLOAT_EQ(side.leading_size(800, 1).value, 636);
}

TEST(DockLayout, CollapseAndRestore) {
  DockLayout d = DockLayout::split(0, 0.3f);
  EXPECT_NEAR(d.leading_size(1000, 1).value, 0.3f, 1e-6);
  EXPECT_NEAR(d.trailing_size(1000, 1).value, 0.7f, 1e-6);
  d.collapsed = true;
  // Half closed, the leading pane has taken half of the trailing share: 0.3 + 0.7 * 0.5 = 0.65.
  EXPECT_NEAR(d.leading_size(1000, 0.5f).value, 0.65f, 1e-6) << "the leading pane grows as the trailing one closes";
  // Almost closed counts as closed. The blend would give the leading pane 0.993 at 0.01 open, but
  // it gets exactly 1 and the trailing pane a fixed 0.
  const PaneSize gone = d.trailing_size(1000, 0.01f);
  EXPECT_TRUE(gone.fixed);
  EXPECT_EQ(gone.value, 0.0f);
  EXPECT_EQ(d.leading_size(1000, 0.01f).value, 1.0f);

  d.drag_to(0.3f, 300, 1000, false);
  d.dragging = true;
  // A split goes back to 0.5, not to the 0.3 it was built with, whereas the sidebar below returns
  // to its own starting size. Restoring also ends a drag in progress.
  d.restore_defaults();
  EXPECT_FLOAT_EQ(d.ratio, 0.5f);
  EXPECT_FALSE(d.dragging);
  DockLayout s = DockLayout::sidebar(0, 224);
  s.size = 400;
  s.restore_defaults();
  EXPECT_FLOAT_EQ(s.size, 224);
}

}  // namespace docking_test

// The dock area drawn frame by frame.
namespace docking_test {

using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// State that outlives a frame: the layout being tested, and the node index of the trailing pane,
// stored again on each frame.
struct Area {
  DockLayout layout = DockLayout::split(0, 0.5f);
  std::uint32_t right = 0;
};

// The body holds references to both arguments, so the harness and the area must outlive it.
WidgetHarness::Body area_body(WidgetHarness& h, Area& a) {
  return [&h, &a](welmo_core::context::Context& c) {
    const DockAreaFrame f = dock_area(a.layout, c, "hist_split");
    a.right = a.layout.splitter(c, h.theme(), h.engine(), f);
    dock_area_end(a.layout, c);
  };
}

// Points into the current frame's nodes; use it before the next frame or keep the id instead.
const Node* divider(const WidgetHarness& h) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Divider) return &n;
  return nullptr;
}

// Gives an all-zero box while the divider has no rectangle yet, which is why tests call warm()
// before asking for it.
welmo_core::context::Box divider_box(const WidgetHarness& h) {
  const Node* d = divider(h);
  const auto* r = d != nullptr ? h.ctx().prev_rect_of(d->id) : nullptr;
  return r != nullptr ? r->viewport_box : welmo_core::context::Box{};
}

// A few frames so the area and its divider have last frame's rectangles.
void warm(WidgetHarness& h, const WidgetHarness::Body& body) {
  h.frame(body);
  h.frame(body);
  h.frame(body);
}

TEST(DockArea, APressOnTheGripCollapsesOnlyWhenItStaysPut) {
  const struct {
    const char* what;
    float y;   // 300: the grip's middle; 100: off the grip
    float dx;  // pointer movement before the release
    bool collapses;
  } cases[] = {{"grip, still", 300, 0, true},
               {"grip, 1 px", 300, 1, true},
               {"grip, 6 px", 300, 6, false},
               {"off the grip", 100, 0, false}};
  // A new harness and area per case keep a collapse in one from reaching the next.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    WidgetHarness h;
    Area a;
    const auto body = area_body(h, a);
    warm(h, body);
    const auto b = divider_box(h);
    const float x = b[0] + b[2] / 2;
    // Press, move and release each get their own frame, so the press can begin as a drag and still
    // end as a click. A travel of 1 px still collapses the area; 6 px makes it a drag.
    h.press(x, tc.y);
    h.frame(body);
    h.hover(x + tc.dx, tc.y);
    h.frame(body);
    h.release(x + tc.dx, tc.y);
    h.frame(body);
    EXPECT_EQ(a.layout.collapsed, tc.collapses);
    EXPECT_FALSE(a.layout.dragging);
  }
}

TEST(DockArea, DraggingMovesTheDividerAndShiftSnaps) {
  WidgetHarness h;
  Area a;
  const auto body = area_body(h, a);
  warm(h, body);
  const auto b = divider_box(h);
  const float x = b[0] + b[2] / 2;
  const float e = 800.0f;
  // Towards 0.618 of the area, a little short of it.
  const float to = x + (0.612f - 0.5f) * e;
  h.drag(body, x, 100, to, 100);
  EXPECT_NEAR(a.layout.ratio, 0.612f, 0.002f) << "without Shift the ratio follows the pointer";
  EXPECT_FALSE(a.layout.dragging);
  h.frame(body);
  h.frame(body);
  const auto* right = h.ctx().prev_rect_of(h.ctx().nodes[a.right].id);
  ASSERT_NE(right, nullptr);
  // The panes share what the 4 px divider leaves, 796 px, so at 0.612 the right one is about 309
  // px wide.
  EXPECT_NEAR(right->viewport_box[2], (1.0f - a.layout.ratio) * (e - 4.0f), 1.0f) << "the panes follow";

  Area s;
  WidgetHarness h2;
  const auto body2 = area_body(h2, s);
  warm(h2, body2);
  h2.press(x, 100);
  h2.frame(body2);
  h2.hover(to, 100);
  // Shift is the held modifier of the move frame.
  const auto move_frame = [&](welmo_core::context::Context& c) {
    // Set inside the body, before the area is drawn, so the splitter sees Shift as held on this
    // very frame.
    c.input.modifiers.shift = 1;
    body2(c);
  };
  h2.frame(move_frame);
  // 0.612 is 0.006 short of 0.618, near enough to snap.
  EXPECT_FLOAT_EQ(s.layout.ratio, 0.618f);
  EXPECT_TRUE(s.layout.dragging);
  h2.release(to, 100);
  h2.frame(body2);
  EXPECT_FALSE(s.layout.dragging);
}

TEST(DockArea, TheDividerShowsTheResizeCursorOfItsAxis) {
  // Node cursors: 1 pointing hand, 3 east-west resize, 4 north-south resize.
  const struct {
    std::uint8_t axis;
    bool on_grip;
    std::uint8_t cursor;
  } cases[] = {{0, false, 3}, {1, false, 4}, {0, true, 1}, {1, true, 1}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "axis " << int{tc.axis} << (tc.on_grip ? ", on the grip" : ""));
    WidgetHarness h;
    Area a;
    a.layout = DockLayout::split(tc.axis, 0.5f);
    const auto body = area_body(h, a);
    warm(h, body);
    const auto b = divider_box(h);
    const float mid_x = b[0] + b[2] / 2;
    const float mid_y = b[1] + b[3] / 2;
    // Off the grip: near the divider's start, inside it.
    const float x = tc.on_grip || tc.axis == 0 ? mid_x : b[0] + 10;
    const float y = tc.on_grip || tc.axis == 1 ? mid_y : b[1] + 10;
    h.hover(x, y);
    h.frame(body);
    const Node* d = divider(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cursor, tc.cursor);
  }
}

TEST(DockArea, ADoubleClickRestoresTheDefault) {
  WidgetHarness h;
  Area a;
  // Both fields are set because a proportional layout keeps them equal.
  a.layout.ratio = a.layout.size = 0.7f;
  const auto body = area_body(h, a);
  warm(h, body);
  const auto b = divider_box(h);
  // At y 100 the clicks miss the grip, so neither of them collapses the area.
  h.double_click(body, b[0] + b[2] / 2, 100);
  EXPECT_FLOAT_EQ(a.layout.ratio, 0.5f);
  EXPECT_FALSE(a.layout.collapsed);
}

TEST(DockArea, ArrowKeysWithFocusAndTabSkipsACollapsedDivider) {
  WidgetHarness h;
  Area a;
  const auto body = area_body(h, a);
  warm(h, body);
  const Node* d = divider(h);
  ASSERT_NE(d, nullptr);
  // The id is copied because the node pointer does not last past the next frame.
  const welmo_core::id::WidgetId id = d->id;
  EXPECT_EQ(h.ctx().prev_rect_of(id)->focusable(), 1);
  h.ctx().input.focused = id;
  const float e = 800.0f;
  const struct {
    std::uint8_t key;
    keys::Modifiers mods;
    float change;
  } presses[] = {{keys::kRight, {0, 1, 0, 0}, 48.0f / e},
                 {keys::kLeft, {}, -12.0f / e},
                 {keys::kRight, {1, 0, 0, 0}, 0.0f},
                 {keys::kDown, {}, 0.0f}};
  for (const auto& p : presses) {
    // The presses build on one another, so each change is measured from the ratio just before it.
    const float before = a.layout.ratio;
    h.key(p.key, p.mods);
    const auto with_mods = [&](welmo_core::context::Context& c) {
      // The held modifiers are set in the input state as well as on the key event, so the two
      // agree.
      c.input.modifiers = p.mods;
      body(c);
    };
    h.frame(with_mods);
    EXPECT_NEAR(a.layout.ratio - before, p.change, 1e-5f) << int(p.key);
  }
  // Enter collapses; the collapsed divider is no tab stop, and a click
  // anywhere on it expands the area again.
  h.key(keys::kEnter);
  h.frame(body);
  EXPECT_TRUE(a.layout.collapsed);
  // Lets the collapse animation finish before the tab stop and the divider's width are checked.
  h.advance(body, 1.0f);
  EXPECT_EQ(h.ctx().prev_rect_of(id)->focusable(), 0);
  const auto order = h.ctx().focus_order(welmo_core::context::FocusScope::All);
  for (const auto& entry : order) EXPECT_NE(entry.id, id);
  const auto b = divider_box(h);
  EXPECT_FLOAT_EQ(b[2], 8.0f);
  // y 40 is well away from the grip. On an open divider such a click would do nothing, but a
  // collapsed one responds along its whole length.
  h.click(body, b[0] + b[2] / 2, 40.0f);
  EXPECT_FALSE(a.layout.collapsed);
}

}  // namespace docking_test
