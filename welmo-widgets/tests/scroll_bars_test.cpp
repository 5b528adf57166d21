/*
 * Checks the scroll bar functions on plain values, without running a widget harness. A BarFrame
 * describes the area, its content and the pointer state, and layout_bars turns it into a BarLayout
 * with the visible bars and their lengths. Hit zones, axes and painting take that layout together
 * with the frame, so a change to the frame that affects lengths or visibility needs a new layout
 * first. An axis converts between pointer positions and scroll offsets, and paint_bars writes draw
 * commands and returns their number.
 */
#include "welmo-widgets/basic/scroll_bars.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace scroll_bars_test {

using welmo_math::draw_cmd::DrawCmd;
using welmo_widgets::basic::scroll_bars::BarFrame;
using welmo_widgets::basic::scroll_bars::BarLayout;
using welmo_widgets::basic::scroll_bars::BarPaint;
using welmo_widgets::basic::scroll_bars::ScrollBarMode;
namespace sb = welmo_widgets::basic::scroll_bars;

// The area starts at the origin, so positions in the tests can be read as distances from its
// edges. Mode, hover, drag and direction keep their defaults, under which an overflowing axis
// shows its bar without hover.
BarFrame frame(float w, float h, float cw, float ch, bool x = false, bool y = true) {
  BarFrame f;
  f.area = {0, 0, w, h};
  f.content_w = cw;
  f.content_h = ch;
  f.scrolls_x = x;
  f.scrolls_y = y;
  return f;
}

TEST(ScrollBars, TrackAndThumbLengths) {
  const struct {
    float h, ch;
    bool horizontal;
    float track, thumb;
  } cases[] = {
      {400, 4000, false, 392, 39.2f},  // proportional
      {400, 100000, false, 392, 20},   // at least 20
      {34, 4000, true, 16, 16},        // the minimum track, and the thumb fills it
  };
  // The track is the height less 8, and less 10 more when the other bar shows: 34 - 8 - 10 = 16.
  // The thumb is the track times height over content, 392 * 400 / 4000 = 39.2. For 100000 that
  // would be 1.6, so the minimum of 20 applies, but it never exceeds the track, hence 16 in the
  // last case.
  for (const auto& c : cases) {
    BarFrame f = frame(400, c.h, c.horizontal ? 4000 : 400, c.ch, c.horizontal, true);
    const BarLayout b = sb::layout_bars(f);
    EXPECT_FLOAT_EQ(b.track_v, c.track) << c.h << " " << c.ch;
    EXPECT_TRUE(b.show_v);
    EXPECT_FLOAT_EQ(b.thumb_v, c.thumb) << c.h << " " << c.ch;
    EXPECT_EQ(b.show_h, c.horizontal);
  }
}

TEST(ScrollBars, WhichBarsShow) {
  const struct {
    float h, ch;
    bool shown;
  } v[] = {{400, 401, false}, {400, 401.5f, true}, {32, 4000, false}, {33, 4000, true}};
  // An overflow of 1 unit shows no bar, 1.5 does. The height limit is on the area and not on the
  // track: 32 is too low and 33 is enough.
  for (const auto& c : v) EXPECT_EQ(sb::layout_bars(frame(400, c.h, 400, c.ch)).show_v, c.shown) << c.h << " " << c.ch;

  BarFrame bad = frame(400, 400, 400, 4000);
  for (float h : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    bad.area.h = h;
    EXPECT_FALSE(sb::layout_bars(bad).show_v) << h;
  }

  BarFrame f = frame(400, 400, 4000, 4000, true, true);
  f.mode = ScrollBarMode::Never;
  EXPECT_FALSE(sb::layout_bars(f).show_v);
  f.mode = ScrollBarMode::OnHover;
  EXPECT_FALSE(sb::layout_bars(f).show_v);
  f.dragging_y = true;
  BarLayout drag = sb::layout_bars(f);
  EXPECT_TRUE(drag.show_v);
  EXPECT_FALSE(drag.show_h) << "only the dragged bar stays without hover";
  f.hovered = true;
  // The layout is a result of the frame at the time of the call, so it is made again after hovered
  // changes.
  drag = sb::layout_bars(f);
  EXPECT_TRUE(drag.show_v && drag.show_h);
  EXPECT_FLOAT_EQ(drag.track_v, 382);  // the other bar's corner comes off
  EXPECT_FLOAT_EQ(drag.track_h, 382);
}

TEST(ScrollBars, HitZonesLeaveTheCornerToNeither) {
  BarFrame f = frame(400, 400, 4000, 4000, true, true);
  const BarLayout b = sb::layout_bars(f);
  EXPECT_TRUE(sb::in_vertical_zone(f, b, 390, 100));
  EXPECT_FALSE(sb::in_vertical_zone(f, b, 380, 100));
  EXPECT_TRUE(sb::in_horizontal_zone(f, b, 100, 390));
  EXPECT_FALSE(sb::in_vertical_zone(f, b, 395, 395));
  EXPECT_FALSE(sb::in_horizontal_zone(f, b, 395, 395));
  // At y = 390 the vertical bar still takes the pointer; at 395 the point lies in the corner,
  // which belongs to neither bar.
  EXPECT_TRUE(sb::in_vertical_zone(f, b, 395, 390));

  // The layout from before is still used, since the lengths stay the same and the zones read the
  // side from the frame. The corner moves to the bottom left, so the horizontal track starts at 4
  // + 10 = 14.
  f.rtl = true;
  EXPECT_TRUE(sb::in_vertical_zone(f, b, 5, 100));
  EXPECT_FALSE(sb::in_vertical_zone(f, b, 395, 100));
  EXPECT_FALSE(sb::in_horizontal_zone(f, b, 5, 395));
  EXPECT_TRUE(sb::in_horizontal_zone(f, b, 395, 395));
  EXPECT_FLOAT_EQ(sb::horizontal_axis(f, b, 3600).track_start, 14);
}

TEST(ScrollBars, TrackPressJumpsAndThumbPressKeepsItsGrab) {
  const BarFrame f = frame(400, 400, 400, 4000);
  const BarLayout b = sb::layout_bars(f);
  // 3600 is the largest offset, 4000 of content less the 400 shown. The thumb's start moves over
  // the track less the thumb's own length.
  const sb::BarAxis axis = sb::vertical_axis(f, b, 3600);
  EXPECT_FLOAT_EQ(axis.travel, 392 - 39.2f);

  // Below the thumb: its middle comes under the pointer.
  const auto jump = axis.press(300, 0);
  // At offset 0 the thumb covers 4 to 43.2, so 300 misses it. The new offset is (300 - 4 - 19.6) /
  // 352.8 * 3600, about 2820, and the grab is half the thumb.
  EXPECT_TRUE(jump.jumped);
  EXPECT_FLOAT_EQ(jump.grab, 19.6f);
  EXPECT_NEAR(axis.thumb_start(jump.offset) + 19.6f, 300, 1e-3f);
  // Dragging on from there follows the pointer.
  EXPECT_NEAR(axis.thumb_start(axis.drag(320, jump.grab)) + 19.6f, 320, 1e-3f);

  // On the thumb: no jump, the grab offset stays.
  const float start = axis.thumb_start(1800);
  const auto grab = axis.press(start + 5, 1800);
  EXPECT_FALSE(grab.jumped);
  EXPECT_FLOAT_EQ(grab.grab, 5);
  EXPECT_FLOAT_EQ(grab.offset, 1800);
  // One unit of pointer travel is about 10 units of offset here, so rounding in the position grows
  // and the tolerance is wider than above.
  EXPECT_NEAR(axis.drag(start + 5, grab.grab), 1800, 0.05f);
  // Far outside the track the offset stops exactly at 0 and at the maximum.
  EXPECT_EQ(axis.drag(-1000, 5), 0.0f);
  EXPECT_EQ(axis.drag(5000, 5), 3600.0f);
}

TEST(ScrollBars, TargetOpacityByMode) {
  const struct {
    ScrollBarMode mode;
    bool over, active, hovered, dragging;
    float target;
  } cases[] = {
      {ScrollBarMode::Auto, false, false, true, false, 0},   {ScrollBarMode::Auto, true, false, true, false, 1},
      {ScrollBarMode::Auto, false, true, false, false, 1},   {ScrollBarMode::Auto, false, false, false, true, 1},
      {ScrollBarMode::Always, false, false, false, false, 1}, {ScrollBarMode::OnHover, false, true, false, false, 0},
      {ScrollBarMode::OnHover, false, false, true, false, 1}, {ScrollBarMode::OnHover, false, false, false, true, 1},
      {ScrollBarMode::Never, true, true, true, true, 0},
  };
  // Auto ignores plain hover and answers to over, active or dragging. OnHover ignores active, and
  // Never wins even over a drag.
  for (const auto& c : cases) {
    EXPECT_EQ(sb::target_opacity(c.mode, c.over, c.active, c.hovered, c.dragging), c.target)
        << static_cast<int>(c.mode) << c.over << c.active << c.hovered << c.dragging;
  }
}

TEST(ScrollBars, PaintGlowsAndThumbs) {
  BarFrame f = frame(400, 400, 4000, 4000, true, true);
  f.area = {10, 20, 400, 400};
  const BarLayout b = sb::layout_bars(f);
  BarPaint p;
  // The visible rectangle and the thicknesses are in pixels, while lengths from the layout are
  // units multiplied by the scale. Commands come in the order glows, vertical thumb, horizontal
  // thumb.
  p.visible = {100, 200, 800, 800};
  p.scale = 2;
  p.opacity = 1;
  p.max_x = p.max_y = 3600;
  p.offset_y = 3600;
  p.thickness_v = 8;
  p.thickness_h = 13;
  p.stretch_y = -48;
  p.stretch_x = 12;
  p.accent = 0xFF112233u;
  p.thumb = 0x80FFFFFFu;
  p.thumb_hover = 0xFFFFFFFFu;
  p.hot_h = true;
  std::array<DrawCmd, 4> out{};
  ASSERT_EQ(sb::paint_bars(f, b, p, out), 4u);

  const DrawCmd& top = out[0];
  EXPECT_EQ(top.flags, 0x41u);
  EXPECT_FLOAT_EQ(top.bounds[1], 200);
  // A glow's depth is 18 * |stretch| / 48 + 8 units: 26 for -48 and 12.5 for 12. The sign picks
  // the edge, negative for the top and positive for the right.
  EXPECT_FLOAT_EQ(top.bounds[3] - top.bounds[1], 52);  // 26 units at scale 2
  EXPECT_EQ(top.colour >> 24, (255u * 72 + 128) >> 8);  // 28 % of the accent's alpha
  EXPECT_EQ(top.colour2, 0u);
  EXPECT_FLOAT_EQ(top.extra[1], 1.5707964f);
  EXPECT_EQ(top.clip[2], 900.0f);

  const DrawCmd& right = out[1];
  // The accent goes into colour2 here because the area's edge is at the far end of the bounds; for
  // the top glow it is at the near end.
  EXPECT_EQ(right.colour, 0u);
  EXPECT_NE(right.colour2, 0u);
  EXPECT_FLOAT_EQ(right.bounds[2], 900);
  EXPECT_FLOAT_EQ(right.bounds[2] - right.bounds[0], (18 * 0.25f + 8) * 2);
  EXPECT_EQ(right.extra[1], 0.0f);

  const DrawCmd& vthumb = out[2];
  EXPECT_FLOAT_EQ(vthumb.bounds[2], 900 - 6);
  EXPECT_FLOAT_EQ(vthumb.bounds[0], 900 - 6 - 8);
  // 8 is the 4 units before the track at scale 2, and 382 is the track with the corner taken off.
  EXPECT_FLOAT_EQ(vthumb.bounds[3], 200 + 8 + 382 * 2) << "at the end of its track";
  EXPECT_EQ(vthumb.shape[0], 4.0f);
  EXPECT_EQ(vthumb.colour, 0x80FFFFFFu);
  EXPECT_EQ(vthumb.flags, 0u);

  const DrawCmd& hthumb = out[3];
  EXPECT_FLOAT_EQ(hthumb.bounds[0], 108);
  EXPECT_FLOAT_EQ(hthumb.bounds[3], 1000 - 6);
  EXPECT_EQ(hthumb.colour, 0xFFFFFFFFu);

  // Below 0.25 no glow; faded-out bars no thumbs; an empty rectangle nothing.
  p.stretch_x = 0.25f;
  // A stretch of exactly 0.25 already draws nothing.
  p.stretch_y = 0;
  p.opacity = 0.02f;
  EXPECT_EQ(sb::paint_bars(f, b, p, out), 0u);
  p.opacity = 1;
  p.visible.w = 0;
  EXPECT_EQ(sb::paint_bars(f, b, p, out), 0u);

  // Right to left: the vertical thumb 3 units from the left edge.
  f.rtl = true;
  p.visible.w = 800;
  // With both stretches too small for a glow, the thumbs move up to the first two places.
  ASSERT_EQ(sb::paint_bars(f, b, p, out), 2u);
  EXPECT_FLOAT_EQ(out[0].bounds[0], 106);
  EXPECT_FLOAT_EQ(out[1].bounds[0], 100 + 14 * 2);
}

}  // namespace scroll_bars_test
