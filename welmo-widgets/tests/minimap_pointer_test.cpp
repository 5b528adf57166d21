// The minimap's pointer step (drag, release, wheel, the too-small minimap)
// and the side card's placement.
#include <gtest/gtest.h>

#include <optional>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/text_ops.hpp"

namespace minimap_pointer_test {

using welmo_core::context::Box;
using welmo_core::context::Context;
using welmo_testkit::WidgetHarness;
namespace to = welmo_widgets::text_ops;

// A minimap strip at `rect` (logical); each frame runs the pointer step.
struct Strip {
  // Owns the input and context state that carries from one frame() to the next, so a drag can be
  // tested over several calls on one Strip.
  WidgetHarness h;
  Box rect{100.0f, 50.0f, 48.0f, 200.0f};
  // Passed to minimap_pointer, which changes it; it persists between frames, so a press in one
  // frame is still a drag in the next.
  bool dragging = false;
  bool disabled = false;
  std::optional<std::int64_t> raw_wheel;  // set into the Context before the step
  to::MinimapPointer got;

  void frame() {
    h.frame([this](Context& c) {
      welmo_core::context::LeafOptions lo;
      lo.style.width = welmo_layout::style::SizeSpec::px(rect[2]);
      lo.style.height = welmo_layout::style::SizeSpec::px(rect[3]);
      const welmo_core::context::Response r = c.add_leaf("mm", "", lo, h.engine());
      // The delta goes in just before the step and is read back just after it, so raw_wheel ends
      // up holding whatever the step left unconsumed.
      if (raw_wheel) c.input.scroll_delta_y = *raw_wheel;
      const auto p = c.input.pointer_pos;
      // Half-open on both axes: with the default rect, x = 100 is over and x = 148 is not. The
      // test uses rect itself, not the position the leaf was laid out at.
      const bool over = p.x >= rect[0] && p.x < rect[0] + rect[2] && p.y >= rect[1] && p.y < rect[1] + rect[3];
      got = to::minimap_pointer(c, r.id, r.node, rect, over, dragging, disabled);
      if (raw_wheel) *raw_wheel = c.input.scroll_delta_y;
    });
  }
};

TEST(MinimapPointer, DragFollowsThePointerAndAReleaseAnywhereEndsIt) {
  Strip s;
  s.h.press(120.0f, 100.0f);
  s.frame();
  EXPECT_TRUE(s.dragging);
  EXPECT_TRUE(s.got.dragging && s.got.hovered && s.got.hot);
  // Offset is measured from the top of the strip: 100 - 50 = 50.
  EXPECT_FLOAT_EQ(s.got.pointer_offset, 50.0f);

  // Unclamped, the offset would be 600 - 50 = 550; the strip is only 200 high.
  s.h.hover(400.0f, 600.0f);  // off the minimap, still held
  s.frame();
  EXPECT_TRUE(s.dragging);
  EXPECT_FALSE(s.got.hovered);
  EXPECT_TRUE(s.got.hot);
  EXPECT_FLOAT_EQ(s.got.pointer_offset, 200.0f);  // clamped to the height

  s.h.release(400.0f, 600.0f);
  s.frame();
  EXPECT_FALSE(s.dragging);
  EXPECT_FALSE(s.got.hot);
  EXPECT_FLOAT_EQ(s.got.pointer_offset, 200.0f);  // the height when not dragging
}

TEST(MinimapPointer, AnyWheelDeltaOverTheMinimapIsTaken) {
  // `left` is the raw delta expected to remain in the Context: 0 once taken, unchanged when the
  // pointer is elsewhere.
  struct Case {
    const char* name;
    float px;
    std::int64_t raw;
    bool used;
    std::int64_t left;
    float amount;
  };
  // Over the strip, raw units are divided by 64, so -128 gives -2. A zero delta does not count as
  // used even there.
  const Case cases[] = {
      {"smallest step over", 120.0f, 1, true, 0, 1.0f / 64.0f},
      {"negative over", 120.0f, -128, true, 0, -2.0f},
      {"none over", 120.0f, 0, false, 0, 0.0f},
      {"elsewhere", 400.0f, 64, false, 64, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strip s;
    s.h.hover(c.px, 100.0f);
    s.raw_wheel = c.raw;
    s.frame();
    EXPECT_EQ(s.got.wheel_used, c.used);
    EXPECT_EQ(*s.raw_wheel, c.left);
    EXPECT_FLOAT_EQ(s.got.wheel_amount, c.amount);
  }
}

TEST(MinimapPointer, TooSmallOrDisabledMinimapTakesNothing) {
  // The limit is exclusive: 20 is too small, 21 works. The press at y = 55 is 5 below the top,
  // inside both heights, so only the height decides.
  for (const float height : {20.0f, 21.0f}) {
    SCOPED_TRACE(height);
    Strip s;
    s.rect[3] = height;
    s.h.press(120.0f, 55.0f);
    s.frame();
    EXPECT_EQ(s.got.hovered, height > 20.0f);
    EXPECT_EQ(s.dragging, height > 20.0f);
  }
  // Starts in mid-drag with the button held, to show that disabling clears a running drag as well
  // as blocking a new one.
  Strip d;
  d.dragging = true;
  d.disabled = true;
  d.h.press(120.0f, 100.0f);
  d.frame();
  EXPECT_FALSE(d.dragging);
  EXPECT_FALSE(d.got.hovered || d.got.hot || d.got.dragging);
}

// Places a 100 x 60 card and reports where it went.
to::SideCardPlace place(WidgetHarness& h, Box anchor, Box bounds, float width, float centre_y, bool on_right) {
  to::SideCardPlace out;
  h.frame([&](Context& c) {
    // The height is fixed at 60. side_card leaves its container open, so it must be closed before
    // the frame callback returns.
    out = to::side_card(c, h.theme(), "card", anchor, bounds, width, 60.0f, centre_y, on_right);
    c.end_container();
  });
  return out;
}

TEST(SideCard, PlacedBesideTheAnchorInsideTheBounds) {
  struct Case {
    const char* name;
    Box anchor;
    float width;
    float centre_y;
    bool on_right;
    float x, y;
  };
  const Box bounds{0.0f, 0.0f, 400.0f, 300.0f};
  // Beside the anchor there is a gap of 10: 100 + 20 + 10 = 130 on the right, 300 - 10 - 100 = 190
  // on the left. Vertically the card is centred, 110 - 30 = 80. At the right edge x is limited to
  // 400 - 100 - 8 = 292; when the card is too wide for both margins, the left one wins and x is 8.
  const Case cases[] = {
      {"right of the anchor", {100, 100, 20, 20}, 100, 110, true, 130, 80},
      {"left of the anchor", {300, 100, 20, 20}, 100, 110, false, 190, 80},
      {"pushed back from the right edge", {350, 100, 20, 20}, 100, 110, true, 292, 80},
      {"kept below the top", {100, 0, 20, 20}, 100, 0, true, 130, 4},
      {"kept above the bottom", {100, 280, 20, 20}, 100, 300, true, 130, 234},
      {"wider than the bounds", {100, 100, 20, 20}, 500, 110, true, 8, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    const to::SideCardPlace p = place(h, c.anchor, bounds, c.width, c.centre_y, c.on_right);
    EXPECT_FLOAT_EQ(p.x, c.x);
    EXPECT_FLOAT_EQ(p.y, c.y);
    EXPECT_LT(p.node, h.ctx().nodes.size());
  }
}

TEST(SideCard, AccentBarFacesTheAnchor) {
  for (const bool on_right : {true, false}) {
    SCOPED_TRACE(on_right ? "card on the right" : "card on the left");
    WidgetHarness h;
    const Box anchor{on_right ? 100.0f : 300.0f, 100.0f, 20.0f, 20.0f};
    (void)place(h, anchor, {0, 0, 400, 300}, 100, 110, on_right);
    // Same harness and same arguments as the call before, so a rect recorded in either frame
    // describes the same card.
    const to::SideCardPlace p = place(h, anchor, {0, 0, 400, 300}, 100, 110, on_right);
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(h.ctx().nodes[p.node].id);
    ASSERT_NE(r, nullptr);
    const auto cmds = welmo_testkit::FrameResult(h).slice(p.node);
    ASSERT_FALSE(cmds.empty());
    // Relies on the bar being the last command drawn for the card's node; anything drawn after it
    // would be checked instead.
    const auto& bar = cmds.back();
    EXPECT_EQ(bar.colour, h.theme().accent_glacial);
    // rect holds x and width, so the right edge is a sum, while bounds[2] of a command is already
    // the right edge.
    const float card_x = r->rect[0], card_right = r->rect[0] + r->rect[2];
    if (on_right) {
      EXPECT_FLOAT_EQ(bar.bounds[0], card_x);
    } else {
      EXPECT_FLOAT_EQ(bar.bounds[2], card_right);
    }
  }
}

}  // namespace minimap_pointer_test
