/*
 * Draws the pan indicator and the long-press ring straight from a hand-set Context and compares
 * the draw commands and the returned rectangle with fixed numbers. The pan tests start from
 * panning(), which meets the conditions for the indicator to show, and mostly run settle() so that
 * the springs have stopped before sizes are read. The ring depends on the long-press timer and a
 * few input flags, so one call per case is enough. Both draws append to ctx.display_list, which
 * has to be cleared between frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "welmo-core/context.hpp"

namespace indicators_test {

using namespace welmo_core;
using welmo_math::draw_cmd::DrawCmd;

constexpr std::uint32_t kW = 800, kH = 600;

// Sets what the indicator needs in order to show: an active pan, button 2 held and a pointer
// inside the window. The hidden cases below undo these one at a time. The springs stay as
// Context::make leaves them, so the first draw starts the grow-in.
welmo_core::context::Context panning(std::array<std::uint8_t, 2> axes, bool fast = false, welmo_core::input::Vec2 direction = {}, welmo_core::input::Vec2 speed = {}) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  ctx.pan_active = 1;
  ctx.input.button_down[2] = true;
  ctx.input.pointer_pos = {100.0f, 80.0f};
  ctx.pan_axes = axes;
  ctx.pan_fast = fast ? 1 : 0;
  ctx.pan_direction = direction;
  ctx.pan_speed = speed;
  return ctx;
}

// Draws the indicator for a second of 60 Hz frames.
display_list::Rect settle(welmo_core::context::Context& ctx) {
  // Clearing the list leaves just the last frame's commands to inspect, and zeroing
  // springs_animating makes it tell whether that last frame still moved a spring.
  display_list::Rect r{};
  for (int i = 0; i < 60; ++i) {
    ctx.display_list.clear();
    ctx.springs_animating = 0;
    r = ctx.draw_pan_indicator(kW, kH);
  }
  return r;
}

float width(const DrawCmd& c) { return c.bounds[2] - c.bounds[0]; }
float height(const DrawCmd& c) { return c.bounds[3] - c.bounds[1]; }

TEST(PanIndicator, AxesShapeTheBlobAtRest) {
  // A pan along one axis stretches the blob along that axis, 22 by 32 for vertical; with both axes
  // or neither it is a 26 px circle.
  struct Case {
    std::array<std::uint8_t, 2> axes;
    float w, h;
  } cases[] = {{{0, 1}, 22, 32}, {{1, 0}, 32, 22}, {{1, 1}, 26, 26}, {{0, 0}, 26, 26}};
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = panning(k.axes);
    const auto area = settle(ctx);
    ASSERT_EQ(ctx.display_list.size(), 2u);
    const DrawCmd& blob = ctx.display_list[0];
    EXPECT_NEAR(width(blob), k.w, 0.01f);
    EXPECT_NEAR(height(blob), k.h, 0.01f);
    EXPECT_NEAR((blob.bounds[0] + blob.bounds[2]) / 2, 100.0f, 1e-3f);
    // Half the shorter side rounds the ends fully: 11 px for the 22 by 32 blob.
    EXPECT_FLOAT_EQ(blob.shape[0], std::min(width(blob), height(blob)) / 2);
    EXPECT_EQ(blob.flags, 0x2000u);
    // Colours are packed with alpha in the top byte, then blue, green and red.
    EXPECT_EQ(blob.colour, 0xCD1C1410u);  // #10141C at alpha 205
    EXPECT_EQ(blob.colour2, blob.colour);
    EXPECT_EQ(blob.value3, 0xE1FFC36Eu);  // #6EC3FF at alpha 225
    EXPECT_EQ(blob.clip[2], 800.0f);
    const DrawCmd& dot = ctx.display_list[1];
    EXPECT_EQ(dot.flags, 0u);
    EXPECT_NEAR(width(dot), 5.0f, 1e-3f);
    EXPECT_EQ(dot.colour, 0xEBFFD282u);
    // area[2] is a width, unlike bounds[2], which is the right edge; a 26 px blob reports 34 px.
    EXPECT_NEAR(area[2], width(blob) + 8.0f, 1e-3f);
    EXPECT_EQ(ctx.springs_animating, 0);
  }
}

TEST(PanIndicator, FastPanStretchesAndShowsAnArrow) {
  welmo_core::context::Context ctx = panning({1, 1}, true, {1.0f, 0.0f}, {2000.0f, 0.0f});
  settle(ctx);
  // The blob, the arrow's shaft and two head strokes; the dot of the resting indicator is not
  // among them.
  ASSERT_EQ(ctx.display_list.size(), 4u);
  EXPECT_NEAR(width(ctx.display_list[0]), 52.0f, 0.01f);
  EXPECT_NEAR(height(ctx.display_list[0]), 22.0f, 0.01f);
  EXPECT_NEAR(ctx.pan_arrow.value, 12.5f, 1e-3f);
  const DrawCmd& shaft = ctx.display_list[1];
  EXPECT_EQ(shaft.flags, 7u);
  // The shaft reaches pan_arrow to each side of the pointer: 100 - 12.5 and 100 + 12.5.
  EXPECT_NEAR(shaft.extra[0], 87.5f, 1e-3f);
  EXPECT_NEAR(shaft.extra[2], 112.5f, 1e-3f);
  EXPECT_NEAR(shaft.extra[3], 80.0f, 1e-3f);
  EXPECT_FLOAT_EQ(shaft.shape[0], 1.8f);
  // The head's corners sit 5 px behind the tip, 4.4 px to either side.
  EXPECT_NEAR(ctx.display_list[2].extra[0], 107.5f, 1e-3f);
  EXPECT_NEAR(std::fabs(ctx.display_list[2].extra[1] - 80.0f), 4.4f, 1e-3f);
  // The two corners mirror each other about y = 80, so their sum is 160 whichever stroke comes
  // first.
  EXPECT_NEAR(ctx.display_list[2].extra[1] + ctx.display_list[3].extra[1], 160.0f, 1e-3f);
}

TEST(PanIndicator, HiddenWithoutAPanAndRestsItsSprings) {
  struct Case {
    const char* name;
    std::uint8_t active;
    bool button;
    welmo_core::input::Vec2 pointer;
  } cases[] = {
      {"no pan", 0, true, {10, 10}},
      {"button released", 1, false, {10, 10}},
      {"pointer outside", 1, true, {-1, 10}},
  };
  for (const auto& k : cases) {
    welmo_core::context::Context ctx = panning({1, 1});
    // Settling first moves the springs off their start values, so the checks below prove that the
    // hidden draw put them back and the next pan grows in afresh.
    settle(ctx);
    ctx.pan_active = k.active;
    ctx.input.button_down[2] = k.button;
    ctx.input.pointer_pos = k.pointer;
    ctx.display_list.clear();
    const auto area = ctx.draw_pan_indicator(kW, kH);
    EXPECT_TRUE(ctx.display_list.empty()) << k.name;
    EXPECT_EQ(area, (display_list::Rect{})) << k.name;
    EXPECT_EQ(ctx.pan_size.value, 4.0f) << k.name;
    EXPECT_EQ(ctx.pan_size.target, 4.0f) << k.name;
    EXPECT_EQ(ctx.pan_fade.value, 0.0f) << k.name;
    EXPECT_EQ(ctx.pan_arrow.value, 0.0f) << k.name;
    EXPECT_EQ(ctx.pan_size.settled, 1) << k.name;
  }
}

TEST(PanIndicator, GrowsInAndAStalledFrameStepsAtMost50ms) {
  welmo_core::context::Context a = panning({1, 1});
  welmo_core::context::Context b = panning({1, 1});
  // 0.05 s is the longest step taken, so a 3 s frame must give exactly the same springs and
  // colour.
  a.last_dt = 0.05f;
  b.last_dt = 3.0f;
  a.draw_pan_indicator(kW, kH);
  b.draw_pan_indicator(kW, kH);
  EXPECT_EQ(a.pan_size.value, b.pan_size.value);
  EXPECT_EQ(a.pan_fade.value, b.pan_fade.value);
  EXPECT_EQ(a.display_list[0].colour, b.display_list[0].colour);
  EXPECT_EQ(a.springs_animating, 1);
  // Still fading in: the blob is smaller and fainter than at rest.
  EXPECT_LT(a.pan_fade.value, 1.0f);
  EXPECT_LT(a.display_list[0].colour >> 24, 205u);
  EXPECT_LT(width(a.display_list[0]), 26.0f);
}

TEST(PressRing, FillsWithTheLongPress) {
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  // The ring is full at 0.45 s, so 0.225 s sweeps half a turn and 1 s is held at one turn. Each
  // later case has one reason not to draw.
  struct Case {
    const char* name;
    float timer;
    bool pointer, dragging, fired, capturing;
    bool drawn;
    float sweep;
  } cases[] = {
      {"half way", 0.225f, true, false, false, false, true, two_pi / 2},
      {"complete", 0.45f, true, false, false, false, true, two_pi},
      {"held longer", 1.0f, true, false, false, false, true, two_pi},
      {"not pressed", 0.0f, true, false, false, false, false, 0},
      {"touch dragged", 0.2f, true, true, false, false, false, 0},
      {"already fired", 0.2f, true, false, true, false, false, 0},
      {"widget captures the drag", 0.2f, true, false, false, true, false, 0},
      {"no pointer", 0.2f, false, false, false, false, false, 0},
  };
  for (const auto& k : cases) {
    // Scale 2 separates logical from device pixels: the touch at (50, 40) puts the ring's centre
    // at (100, 80), and its 44 px radius is in device pixels.
    welmo_core::context::Context ctx = welmo_core::context::Context::make(kW / 2.0f, kH / 2.0f, 2.0f);
    ctx.input.long_press_timer = k.timer;
    ctx.input.pointer_valid = k.pointer;
    ctx.input.touch_dragging = k.dragging;
    ctx.input.long_press_fired = k.fired;
    ctx.input.active_dragging = k.capturing;
    ctx.input.touch_start_pos = {50.0f, 40.0f};
    const auto area = ctx.draw_press_ring(kW, kH);
    if (!k.drawn) {
      EXPECT_TRUE(ctx.display_list.empty()) << k.name;
      EXPECT_EQ(area, (display_list::Rect{})) << k.name;
      continue;
    }
    ASSERT_EQ(ctx.display_list.size(), 1u) << k.name;
    const DrawCmd& ring = ctx.display_list[0];
    EXPECT_EQ(ring.flags, 0x2008u) << k.name;
    EXPECT_FLOAT_EQ(ring.bounds[0], 100.0f - 44.0f) << k.name;
    EXPECT_FLOAT_EQ(ring.bounds[3], 80.0f + 44.0f) << k.name;
    EXPECT_FLOAT_EQ(ring.extra[0], -std::numbers::pi_v<float> / 2) << k.name;
    EXPECT_NEAR(ring.extra[1], k.sweep, 1e-5f) << k.name;
    EXPECT_EQ(ring.colour, 0xD2FFC364u) << k.name;
    EXPECT_EQ(ring.value3, 0xA0FFFFFFu) << k.name;
    // x, y, width and height: the ring spans 56 to 144 across, and 6 px more on each side gives 50
    // to 150.
    EXPECT_EQ(area, (display_list::Rect{50, 30, 100, 100})) << k.name;
  }
}

}  // namespace indicators_test
