/*
 * Pins the geometry and the command words of the icon painters. The tests go from the metrics and
 * the element table to static icons, then to fading, transitions, time-driven animation and the
 * push and item variants. Where two paths must agree they are compared bit for bit through
 * same_bits, with a static icon from still() as the usual reference; elsewhere the expected
 * numbers are worked out again from icon_metrics. Most cases use a 24 px square at scale 1 and
 * regular weight.
 */
#include "welmo-theme/icons.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace icons_test {

using namespace welmo_theme::icons;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = std::numbers::pi_v<float>;
// The four bytes differ, so a swapped channel would show up in a comparison.
constexpr std::uint32_t kInk = 0xFFEEDDCCu;
// The origin is not zero, so a clip stored as position and size can be told from one stored as
// corners.
constexpr IconRect kClip{-50, -40, 300, 200};
constexpr IconWeight kRegular = IconWeight::Regular;

IconId id_of(int i) { return static_cast<IconId>(i); }
// Strips the raster flags, leaving the shade mode to compare.
std::uint32_t kind(const DrawCmd& c) { return c.flags & ShadeMode::kMask; }
// Compares bytes and not values: identical NaNs count as equal, while 0 and -0 count as different.
bool same_bits(const DrawCmd& a, const DrawCmd& b) { return std::memcmp(&a, &b, sizeof(DrawCmd)) == 0; }
// Compares the used commands alone; whatever lies past count does not matter.
bool same_bits(const IconCmds& a, const IconCmds& b) {
  if (a.count != b.count) return false;
  for (std::uint32_t i = 0; i < a.count; ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}
// Uses floor, so the result lies in 0..1 for negative coordinates too: -0.25 gives 0.75.
float fraction(float v) { return v - std::floor(v); }

// The expected sizes follow the shorter side: 0.34 × 16 is 5.44 and 0.34 × 20 is 6.8. Centres go
// to the nearest pixel centre or pixel edge as the stroke asks: 3.3 + 8 = 11.3 becomes 11.5 under
// a 1.5 px stroke, and 0.3 + 10 = 10.3 becomes 10.0 under a 2 px one.
TEST(IconMetrics, SizesStrokesAndSnappedCentres) {
  struct Case {
    IconRect rect;
    float scale;
    IconWeight weight;
    float t, u, cx, cy;
  };
  const Case cases[] = {
      // 1.6 px rounds to 1.5; one-pixel class strokes put the centre on a pixel centre.
      {{3.3f, 7.7f, 16, 16}, 1, kRegular, 5.44f, 1.5f, 11.5f, 15.5f},
      {{-3.3f, 0, 16, 16}, 1, kRegular, 5.44f, 1.5f, 4.5f, 8.5f},
      // 3.2 px stays below the quarter side (5) and rounds to 3.0: odd, pixel centre.
      {{0, 0, 20, 20}, 2, kRegular, 6.8f, 3.0f, 10.5f, 10.5f},
      // Two-pixel strokes put the centre on a pixel edge.
      {{0.3f, 0.6f, 20, 20}, 1.25f, kRegular, 6.8f, 2.0f, 10.0f, 11.0f},
      {{0, 0, 24, 24}, 1, IconWeight::Bold, 8.16f, 2.0f, 12.0f, 12.0f},
      {{0, 0, 24, 24}, 1, IconWeight::Light, 8.16f, 1.0f, 12.5f, 12.5f},
      // The shorter side decides; a wide rect keeps its own centre.
      {{0, 0, 200, 100}, 1, kRegular, 34.0f, 1.5f, 100.5f, 50.5f},
      // Tiny: half-size 0.46 e, stroke at least 1 px.
      {{0, 0, 3, 3}, 1, kRegular, 1.38f, 1.0f, 1.5f, 1.5f},
      // The stroke is capped at a quarter of the shorter side.
      {{0, 0, 8, 8}, 4, kRegular, 2.72f, 2.0f, 4.0f, 4.0f},
      // Scales that are not finite positive numbers count as 1.
      {{3.3f, 7.7f, 16, 16}, kNaN, kRegular, 5.44f, 1.5f, 11.5f, 15.5f},
      {{3.3f, 7.7f, 16, 16}, kInf, kRegular, 5.44f, 1.5f, 11.5f, 15.5f},
      {{3.3f, 7.7f, 16, 16}, 0, kRegular, 5.44f, 1.5f, 11.5f, 15.5f},
      {{3.3f, 7.7f, 16, 16}, -2, kRegular, 5.44f, 1.5f, 11.5f, 15.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rect " << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h
                                    << " scale " << c.scale);
    const auto m = icon_metrics(c.rect, c.scale, c.weight);
    ASSERT_TRUE(m.has_value());
    EXPECT_FLOAT_EQ(m->t, c.t);
    // Strokes and centres are multiples of a half, which float holds exactly, so they are compared
    // without tolerance.
    EXPECT_EQ(m->u, c.u);
    EXPECT_EQ(m->cx, c.cx);
    EXPECT_EQ(m->cy, c.cy);
    EXPECT_TRUE(std::isfinite(m->s) && m->s > 0);
  }
}

TEST(IconPainters, InvalidRectanglesPaintNothing) {
  // Covers zero, negative, NaN and infinite fields. In the last entry each field is finite, but
  // 3e38 + 3e38 overflows float, so the far edge is infinite.
  const IconRect bad[] = {
      {0, 0, 0, 16},  {0, 0, 16, 0},    {0, 0, -4, 16},        {0, 0, 16, -1},        {kNaN, 0, 16, 16},
      {0, kNaN, 16, 16}, {0, 0, kNaN, 16}, {0, 0, 16, kInf},      {kInf, 0, 16, 16},     {-kInf, 0, 16, 16},
      {3e38f, 0, 3e38f, 3e38f},
  };
  for (const IconRect& r : bad) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    EXPECT_FALSE(icon_metrics(r, 1, kRegular).has_value());
    for (int i = 0; i < kIconCount; ++i) {
      EXPECT_EQ(paint_icon(id_of(i), r, kClip, kInk, 1, kRegular).count, 0u);
      EXPECT_EQ(paint_icon_faded(id_of(i), r, kClip, kInk, 1, kRegular, 0.5f).count, 0u);
      EXPECT_EQ(paint_icon_animated(id_of(i), r, kClip, kInk, 1, kRegular, 1.3f).count, 0u);
      EXPECT_EQ(paint_icon_transition(id_of(i), id_of((i + 1) % kIconCount), r, kClip, kInk, 1, kRegular, 0.4f).count,
                0u);
      EXPECT_EQ(paint_icon_transition(id_of(i), id_of(i), r, kClip, kInk, 1, kRegular, 0.4f).count, 0u);
    }
    // The push variants have to leave the caller's list empty as well, not append blank commands.
    std::vector<DrawCmd> list;
    push_icon(IconId::Close, r, kClip, kInk, 1, list);
    push_icon_transition(IconId::ChevronRight, IconId::ChevronDown, r, kClip, kInk, 1, kRegular, 0.5f, list);
    push_icon_animated(IconId::Loading, r, kClip, kInk, 1, kRegular, 0.5f, list);
    push_item_icon(0, 1, r, kInk, 1, 0, 0.5f, list);
    push_item_icon_small(82, 0, r, kInk, 1, 0, 1.0f, list);
    EXPECT_TRUE(list.empty());
  }
}

TEST(IconPainters, IdsOutsideTheSetPaintNothing) {
  // 94 is the first id past the set, so it catches an off-by-one in the range test.
  for (int id : {94, 95, 200, 255}) {
    EXPECT_EQ(paint_icon(id_of(id), {0, 0, 16, 16}, kClip, kInk, 1, kRegular).count, 0u);
    EXPECT_EQ(paint_icon_animated(id_of(id), {0, 0, 16, 16}, kClip, kInk, 1, kRegular, 1).count, 0u);
    EXPECT_TRUE(icon_elements(id_of(id)).empty());
  }
}

// Every command of every icon: one per element, of the element's paint mode,
// with finite words and the caller's clip; every element inside the box.
TEST(IconTable, EveryIconPaintsOneCommandPerElementInsideTheBox) {
  std::size_t total = 0;
  for (int i = 0; i < kIconCount; ++i) {
    SCOPED_TRACE(testing::Message() << "icon " << i);
    const auto elements = icon_elements(id_of(i));
    ASSERT_GE(elements.size(), 1u);
    ASSERT_LE(elements.size(), 12u);
    total += elements.size();
    // A fractional position and scale, so the finite checks below run on values that need
    // snapping.
    const IconCmds cmds = paint_icon(id_of(i), {10.25f, 20.75f, 32, 32}, kClip, kInk, 1.5f, kRegular);
    ASSERT_EQ(cmds.count, elements.size());
    for (std::size_t k = 0; k < elements.size(); ++k) {
      const IconElement& e = elements[k];
      const DrawCmd& c = cmds[k];
      // Element positions are relative to the icon's centre, with the box running from -1 to 1 on
      // both axes.
      const auto inside = [](float x, float y) { return x >= -1 && x <= 1 && y >= -1 && y <= 1; };
      switch (e.kind) {
        case IconElementKind::Line:
        case IconElementKind::CrispLine:
          EXPECT_EQ(kind(c), ShadeMode::kLine);
          EXPECT_TRUE(inside(e.ax, e.ay) && inside(e.bx, e.by)) << "element " << k;
          break;
        case IconElementKind::Rect:
        case IconElementKind::RoundedRect:
          EXPECT_EQ(kind(c), ShadeMode::kRoundRect);
          // These elements give a corner and a size, so the opposite corner is their sum.
          EXPECT_TRUE(inside(e.ax, e.ay) && inside(e.ax + e.bx, e.ay + e.by)) << "element " << k;
          break;
        case IconElementKind::Dot:
          EXPECT_EQ(kind(c), ShadeMode::kRoundRect);
          // A dot gives a centre and a radius, so two opposite corners of its square are tested.
          EXPECT_TRUE(inside(e.ax - e.p0, e.ay - e.p0) && inside(e.ax + e.p0, e.ay + e.p0)) << "element " << k;
          break;
        case IconElementKind::Arc:
          EXPECT_EQ(kind(c), ShadeMode::kRing);
          ASSERT_EQ(e.flag_a, 0);  // positions in plain units, so the test below applies
          // Walks the arc in 33 points instead of testing its full circle, because the part of the
          // circle that is not drawn may lie outside the box.
          for (int step = 0; step <= 32; ++step) {
            const float a = e.p0 + e.p1 * static_cast<float>(step) / 32;
            EXPECT_TRUE(inside(e.ax + e.bx * std::cos(a), e.ay + e.bx * std::sin(a))) << "element " << k;
          }
          break;
      }
      for (float w : c.bounds) EXPECT_TRUE(std::isfinite(w));
      for (float w : c.extra) EXPECT_TRUE(std::isfinite(w));
      EXPECT_EQ(c.clip[0], -50.0f);
      EXPECT_EQ(c.clip[1], -40.0f);
      // The clip is stored as corners: -50 + 300 = 250, and -40 + 200 = 160 below.
      EXPECT_EQ(c.clip[2], 250.0f);
      EXPECT_EQ(c.clip[3], 160.0f);
    }
  }
  // Catches an element in the shared table that belongs to no icon, or one that is counted for
  // two.
  EXPECT_EQ(total, all_icon_elements().size());
}

TEST(IconPainters, CloseAtScaleTwoIsTwoLines) {
  const IconCmds cmds = paint_icon(IconId::Close, {0, 0, 20, 20}, kClip, kInk, 2, kRegular);
  ASSERT_EQ(cmds.count, 2u);
  // 0.65 × 6.8 is 4.42, so around the snapped centre of 10.5 the strokes run between 6.08 and
  // 14.92.
  const float half = 0.65f * 6.8f;
  const float ends[2][4] = {{10.5f - half, 10.5f - half, 10.5f + half, 10.5f + half},
                            {10.5f + half, 10.5f - half, 10.5f - half, 10.5f + half}};
  for (int i = 0; i < 2; ++i) {
    const DrawCmd& c = cmds[i];
    EXPECT_EQ(kind(c), ShadeMode::kLine);
    EXPECT_EQ(c.shape[0], 3.0f);
    EXPECT_EQ(c.shape[1], 1.0f);
    EXPECT_EQ(c.colour, kInk);
    // A line has no use for the second colour and the third value, and both must be zero.
    EXPECT_EQ(c.colour2, 0u);
    EXPECT_EQ(c.value3, 0u);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c.extra[k], ends[i][k]);
    // Bounds pad the ends by half the width plus 1.5 px.
    EXPECT_FLOAT_EQ(c.bounds[0], 10.5f - half - 3.0f);
    EXPECT_FLOAT_EQ(c.bounds[3], 10.5f + half + 3.0f);
  }
}

TEST(IconPainters, LineEndsStayInsideTheShrunkRectangle) {
  // A 4 px box: half-size 1.84, stroke 1, centre snapped to 2.5, so the
  // arrow's tip (0.8 units right) would reach 3.97 px; it stops a quarter
  // stroke inside the box.
  const IconCmds arrow = paint_icon(IconId::ArrowRight, {0, 0, 4, 4}, kClip, kInk, 1, kRegular);
  ASSERT_EQ(arrow.count, 3u);
  EXPECT_EQ(arrow[0].extra[2], 3.75f);
  // The tail, at about 1.03, is already inside the box and keeps its unclamped place.
  EXPECT_FLOAT_EQ(arrow[0].extra[0], 2.5f - 0.8f * 1.84f);
  // A box no wider than half the stroke is not shrunk: the ends stay in it.
  const IconCmds thin = paint_icon(IconId::ArrowRight, {0, 0, 0.4f, 0.4f}, kClip, kInk, 1, kRegular);
  for (const DrawCmd& c : thin) {
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(c.extra[k] >= 0 && c.extra[k] <= 0.4f);
  }
}

// The strokes are 1.6 times the scale: 1.0, 2.0 and 3.0 px. An odd width fills whole pixels when
// centred on a pixel centre, an even one when centred on an edge; otherwise both sides of the
// stroke would blur.
TEST(IconPainters, CrispStrokesLandOnThePixelGrid) {
  struct Case {
    float scale;
    float u;
    float want_fraction;  // 0.5: pixel centre (odd widths); 0: pixel edge (even widths)
  };
  for (const Case& c : {Case{0.625f, 1.0f, 0.5f}, Case{1.25f, 2.0f, 0.0f}, Case{1.875f, 3.0f, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale);
    // The plain centre, 8.8 by 7.2, is off the grid both ways, so snapping has work to do. The
    // quarter-side cap is 3.25, above the widest stroke tested.
    const IconRect rect{0.3f, 0.7f, 17, 13};
    ASSERT_EQ(icon_metrics(rect, c.scale, kRegular)->u, c.u);
    const IconCmds plus = paint_icon(IconId::Plus, rect, kClip, kInk, c.scale, kRegular);
    ASSERT_EQ(plus.count, 2u);
    EXPECT_EQ(fraction(plus[0].extra[1]), c.want_fraction);  // horizontal stroke's y
    EXPECT_EQ(plus[0].extra[1], plus[0].extra[3]);
    EXPECT_EQ(fraction(plus[1].extra[0]), c.want_fraction);  // vertical stroke's x
    EXPECT_EQ(plus[1].extra[0], plus[1].extra[2]);
    // Menu's outer bars sit off the centre by 0.55 t: they are snapped too.
    const IconCmds menu = paint_icon(IconId::Menu, rect, kClip, kInk, c.scale, kRegular);
    ASSERT_EQ(menu.count, 3u);
    // The shorter side of 13 gives 0.34 × 13 = 4.42, and 0.55 of that is 2.431. This offset is
    // fractional, so snapping the centre alone would leave the outer bars between pixels.
    for (const DrawCmd& bar : menu) {
      EXPECT_EQ(fraction(bar.extra[1]), c.want_fraction);
      EXPECT_EQ(bar.extra[1], bar.extra[3]);
    }
  }
}

TEST(IconPainters, ShapeKindsFillTheirCommandWords) {
  const IconRect rect{0, 0, 24, 24};
  const IconMetrics m = *icon_metrics(rect, 1, kRegular);  // t 8.16, u 1.5, centre 12.5
  // Search: an outlined rect, radius in units, border of one stroke.
  const IconCmds search = paint_icon(IconId::Search, rect, kClip, kInk, 1, kRegular);
  const DrawCmd& ring = search[1];
  EXPECT_EQ(kind(ring), ShadeMode::kRoundRect);
  // An outline has both fill colours empty and carries its colour in value3, with the border width
  // in extra[0].
  EXPECT_EQ(ring.colour, 0u);
  EXPECT_EQ(ring.colour2, 0u);
  EXPECT_EQ(ring.value3, kInk);
  EXPECT_EQ(ring.extra[0], m.u);
  EXPECT_EQ(ring.extra[3], 1.0f);
  EXPECT_FLOAT_EQ(ring.shape[2], 0.55f * m.t);
  // The box spans 0.65 + 0.45 = 1.1 units and the radius is half of that, 0.55, so the rounded
  // rectangle is a circle set a little left of the centre.
  EXPECT_FLOAT_EQ(ring.bounds[0], m.cx - 0.65f * m.t);
  EXPECT_FLOAT_EQ(ring.bounds[2], m.cx + 0.45f * m.t);
  // More: filled dots of 0.9 strokes, at least 1.5 px times the scale.
  for (float scale : {1.0f, 3.0f}) {
    const IconCmds more = paint_icon(IconId::More, {0, 0, 40, 40}, kClip, kInk, scale, kRegular);
    const IconMetrics mm = *icon_metrics({0, 0, 40, 40}, scale, kRegular);
    // At scale 1 the stroke is 1.5, so 0.9 strokes are 1.35 px and the 1.5 px minimum decides.
    const float r = std::max(0.9f * mm.u, 1.5f * scale);
    for (const DrawCmd& d : more) {
      EXPECT_EQ(d.colour, kInk);
      // A filled shape repeats the ink in both fill colours and leaves the border colour empty.
      EXPECT_EQ(d.colour2, kInk);
      EXPECT_EQ(d.value3, 0u);
      EXPECT_FLOAT_EQ(d.bounds[2] - d.bounds[0], 2 * r);
      EXPECT_FLOAT_EQ(d.shape[0], r);
    }
  }
  // Lock's shackle: four radii in units, square bottom corners.
  const DrawCmd shackle = paint_icon(IconId::Lock, rect, kClip, kInk, 1, kRegular)[0];
  EXPECT_FLOAT_EQ(shackle.shape[0], 0.38f * m.t);
  EXPECT_EQ(shackle.shape[2], 0.0f);
  // Grid: radius in pixels times the scale.
  EXPECT_FLOAT_EQ(paint_icon(IconId::Grid, rect, kClip, kInk, 2, kRegular)[0].shape[0], 3.0f);
  // Chip: superellipse body, filled die.
  const IconCmds chip = paint_icon(IconId::Chip, rect, kClip, kInk, 1, kRegular);
  EXPECT_NE(chip[0].flags & RasterFlags::kSquircle, 0u);
  EXPECT_EQ(chip[9].colour, kInk);
  // The die is filled, so its border width is zero.
  EXPECT_EQ(chip[9].extra[0], 0.0f);
  // Loading: a ring sector around the centre, inner ratio 1 - u / r.
  const DrawCmd arc = paint_icon(IconId::Loading, rect, kClip, kInk, 1, kRegular)[0];
  // The radius is 0.76 × 8.16, about 6.2 px, which makes the inner ratio 1 - 1.5 / 6.2, about
  // 0.76.
  const float r = 0.76f * m.t;
  EXPECT_EQ(arc.colour, kInk);
  EXPECT_EQ(arc.colour2, kInk);
  EXPECT_FLOAT_EQ(arc.bounds[0], m.cx - r);
  EXPECT_FLOAT_EQ(arc.bounds[3], m.cy + r);
  // With y growing downwards, -pi/2 is the top of the ring. The sweep of 1.5 pi leaves a quarter
  // of it open.
  EXPECT_FLOAT_EQ(arc.extra[0], -kPi / 2);
  EXPECT_FLOAT_EQ(arc.extra[1], 1.5f * kPi);
  EXPECT_FLOAT_EQ(arc.extra[2], 1 - m.u / r);
  EXPECT_EQ(arc.extra[3], 1.0f);
  // A small Loading keeps its 2.5 px minimum radius and the ratio's floor.
  const DrawCmd small = paint_icon(IconId::Loading, {0, 0, 6, 6}, kClip, kInk, 1, kRegular)[0];
  EXPECT_FLOAT_EQ(small.bounds[2] - small.bounds[0], 5.0f);
  EXPECT_FLOAT_EQ(small.extra[2], 0.45f);  // 1 - 1.5 / 2.5 = 0.4, raised to the floor
}

TEST(IconPainters, WeightScalesTheStroke) {
  // A 48 px side puts the quarter-side cap at 12 px, so it cannot hide the differences between the
  // weights.
  const IconRect rect{0, 0, 48, 48};
  EXPECT_EQ(paint_icon(IconId::Close, rect, kClip, kInk, 2, IconWeight::Light)[0].shape[0], 2.5f);
  EXPECT_EQ(paint_icon(IconId::Close, rect, kClip, kInk, 2, kRegular)[0].shape[0], 3.0f);
  EXPECT_EQ(paint_icon(IconId::Close, rect, kClip, kInk, 2, IconWeight::Bold)[0].shape[0], 4.5f);
  // A weight byte outside the three counts as regular.
  EXPECT_EQ(paint_icon(IconId::Close, rect, kClip, kInk, 2, static_cast<IconWeight>(9))[0].shape[0], 3.0f);
}

// Opacity sits in a different word for each kind: shape[1] for a line, extra[3] for a box, the
// colour's top byte for a glyph and a float held in value3 for a curve. The glyph and curve
// commands are built by hand to cover kinds beyond the lines and boxes taken from icons.
TEST(FadeCmd, ScalesEachKindsOpacity) {
  const IconCmds close = paint_icon(IconId::Close, {0, 0, 16, 16}, kClip, kInk, 1, kRegular);
  DrawCmd line = close[0];
  DrawCmd box = paint_icon(IconId::Search, {0, 0, 16, 16}, kClip, kInk, 1, kRegular)[1];
  DrawCmd glyph{};
  glyph.flags = ShadeMode::kGlyphMask | RasterFlags::kDither;
  glyph.colour = 0xFF112233u;
  DrawCmd curve{};
  curve.flags = ShadeMode::kCubicCurve;
  curve.value3 = std::bit_cast<std::uint32_t>(0.8f);
  DrawCmd nan_curve = curve;
  nan_curve.value3 = 0x7FC00001u;
  DrawCmd nan_payload = line;
  // A NaN with a marked payload. Arithmetic need not keep such bits, so a fade by 1 has to hand
  // the command back untouched.
  nan_payload.extra[3] = std::bit_cast<float>(0x7FC01234u);

  for (const DrawCmd& c : {line, box, glyph, curve, nan_curve, nan_payload}) {
    EXPECT_TRUE(same_bits(fade_cmd(c, 1.0f), c));
    EXPECT_TRUE(same_bits(fade_cmd(c, 7.0f), c));  // clamped to 1
  }
  EXPECT_EQ(fade_cmd(line, 0.5f).shape[1], 0.5f);
  // In a line, extra[3] is a coordinate of its end and not an opacity, so fading must leave it
  // alone.
  EXPECT_EQ(fade_cmd(line, 0.5f).extra[3], line.extra[3]);
  EXPECT_EQ(fade_cmd(box, 0.5f).extra[3], 0.5f);
  // 255 × 0.5 is 127.5, rounded up to 128, which is 0x80. The colour bytes below it stay.
  EXPECT_EQ(fade_cmd(glyph, 0.5f).colour, 0x80112233u);
  EXPECT_EQ(fade_cmd(glyph, 0.5f).flags, glyph.flags);
  EXPECT_EQ(fade_cmd(glyph, 0.0f).colour, 0x00112233u);
  EXPECT_FLOAT_EQ(fade_cmd(curve, 0.5f).value3_f(), 0.4f);
  // A NaN opacity becomes 0, so the curve vanishes and no NaN is passed on.
  EXPECT_EQ(fade_cmd(nan_curve, 0.5f).value3_f(), 0.0f);
  // Not finite or negative factors count as 0.
  EXPECT_EQ(fade_cmd(line, kNaN).shape[1], 0.0f);
  EXPECT_EQ(fade_cmd(box, -1.0f).extra[3], 0.0f);
}

// Widths that are too small, negative or not finite become 0.5 px. The bounds then pad the ends by
// 0.25 + 1.5 = 1.75 px, so the left edge is 1 - 1.75 = -0.75.
TEST(LineCmd, RaisesThinOrBrokenWidths) {
  const welmo_math::cmd_buf::ClipRect clip{0, 0, 10, 10};
  for (float w : {0.0f, 0.2f, -3.0f, kNaN, kInf}) {
    const DrawCmd c = line_cmd({1, 2}, {5, 3}, clip, w, kInk);
    EXPECT_EQ(c.shape[0], 0.5f);
    EXPECT_EQ(c.bounds[0], 1 - 1.75f);
    EXPECT_EQ(c.bounds[3], 3 + 1.75f);
  }
}

// Fixes the ink, clip, scale and weight, so a test names just the icons and the progress.
IconCmds transition(IconId from, IconId to, float p, IconRect rect = {0, 0, 24, 24}) {
  return paint_icon_transition(from, to, rect, kClip, kInk, 1, kRegular, p);
}
// Uses the same settings as transition(), which is what makes a comparison bit for bit possible.
IconCmds still(IconId id, IconRect rect = {0, 0, 24, 24}) { return paint_icon(id, rect, kClip, kInk, 1, kRegular); }

TEST(IconTransition, ChevronTurnsAQuarterAndEndsStatic) {
  const IconMetrics m = *icon_metrics({0, 0, 24, 24}, 1, kRegular);
  const IconCmds half = transition(IconId::ChevronRight, IconId::ChevronDown, 0.5f);
  ASSERT_EQ(half.count, 2u);
  // Half the progress of a quarter turn is an eighth of a turn, 45 degrees.
  const float c = std::cos(kPi / 4), s = std::sin(kPi / 4);
  // Turns a point given in icon units around the centre, then scales it to pixels. In these axes a
  // positive angle takes the tip from the right to the bottom.
  const auto px = [&](float x, float y) {
    return std::pair{m.cx + m.t * (x * c - y * s), m.cy + m.t * (x * s + y * c)};
  };
  const auto tip = px(0.35f, 0), arm1 = px(-0.35f, -0.65f), arm2 = px(-0.35f, 0.65f);
  // The first stroke runs from one arm to the tip and the second from the tip to the other arm.
  // The tolerance allows for a different order of float operations.
  EXPECT_NEAR(half[0].extra[0], arm1.first, 1e-4);
  EXPECT_NEAR(half[0].extra[1], arm1.second, 1e-4);
  EXPECT_NEAR(half[0].extra[2], tip.first, 1e-4);
  EXPECT_NEAR(half[0].extra[3], tip.second, 1e-4);
  EXPECT_NEAR(half[1].extra[2], arm2.first, 1e-4);
  EXPECT_NEAR(half[1].extra[3], arm2.second, 1e-4);
  // The ends of the run are the static icons.
  EXPECT_TRUE(same_bits(transition(IconId::ChevronRight, IconId::ChevronDown, 1), still(IconId::ChevronDown)));
  EXPECT_TRUE(same_bits(transition(IconId::ChevronRight, IconId::ChevronDown, 0), still(IconId::ChevronRight)));
  // The static ChevronDown is the turned shape: the morph lands on it.
  const IconCmds near_end = transition(IconId::ChevronRight, IconId::ChevronDown, 0.9999f);
  const IconCmds down = still(IconId::ChevronDown);
  // A looser tolerance, since a sliver of the turn is still to come at 0.9999.
  EXPECT_NEAR(near_end[0].extra[2], down[0].extra[2], 1e-2);
  EXPECT_NEAR(near_end[0].extra[3], down[0].extra[3], 1e-2);
  // Backwards with 1 - progress.
  EXPECT_TRUE(same_bits(transition(IconId::ChevronDown, IconId::ChevronRight, 0.25f),
                        transition(IconId::ChevronRight, IconId::ChevronDown, 0.75f)));
}

TEST(IconTransition, CheckDrawsItself) {
  const IconMetrics m = *icon_metrics({0, 0, 24, 24}, 1, kRegular);
  // Drawing starts from nothing, so progress 0 gives no command, and NaN counts as 0.
  EXPECT_EQ(transition(IconId::Check, IconId::Check, 0).count, 0u);
  EXPECT_EQ(transition(IconId::Check, IconId::Check, kNaN).count, 0u);
  // The first stroke takes the progress up to 0.42. There it is complete and the second has not
  // begun, so one command is expected.
  const IconCmds one = transition(IconId::Check, IconId::Check, 0.42f);
  ASSERT_EQ(one.count, 1u);
  const IconCmds full = still(IconId::Check);
  EXPECT_TRUE(same_bits(one[0], full[0]));
  const IconCmds part = transition(IconId::Check, IconId::Check, 0.21f);
  ASSERT_EQ(part.count, 1u);
  // 0.21 is half of 0.42, so the end is half-way along the first stroke: -0.7 + 0.275 = -0.425
  // units.
  EXPECT_FLOAT_EQ(part[0].extra[2], m.cx + m.t * (-0.7f + 0.55f * 0.5f));
  const IconCmds two = transition(IconId::Check, IconId::Check, 0.71f);
  ASSERT_EQ(two.count, 2u);
  EXPECT_FLOAT_EQ(two[1].extra[0], full[1].extra[0]);
  // The second stroke runs from 0.42 to 1. At 0.71 it has done 0.29 of 0.58, one half, and its end
  // is at -0.15 + 0.45 = 0.3 units.
  EXPECT_FLOAT_EQ(two[1].extra[2], m.cx + m.t * (-0.15f + 0.9f * 0.5f));
  EXPECT_TRUE(same_bits(transition(IconId::Check, IconId::Check, 1), full));
}

TEST(IconTransition, SuccessRingSweepsThenTheCheckJoins) {
  EXPECT_EQ(transition(IconId::Success, IconId::Success, 0).count, 0u);
  const IconCmds early = transition(IconId::Success, IconId::Success, 0.2f);
  ASSERT_EQ(early.count, 1u);
  EXPECT_EQ(kind(early[0]), ShadeMode::kRing);
  EXPECT_FLOAT_EQ(early[0].extra[0], -kPi / 2);
  // The ring closes at progress 0.55, so 0.2 has swept 0.2 / 0.55 of it, about 131 degrees.
  EXPECT_FLOAT_EQ(early[0].extra[1], 2 * kPi * 0.2f / 0.55f);
  const IconCmds late = transition(IconId::Success, IconId::Success, 0.9f);
  ASSERT_EQ(late.count, 3u);
  EXPECT_FLOAT_EQ(late[0].extra[1], 2 * kPi);
  EXPECT_EQ(kind(late[1]), ShadeMode::kLine);
  // At 0.5 the ring is still open while the check has begun, so the two phases overlap.
  EXPECT_EQ(transition(IconId::Success, IconId::Success, 0.5f).count, 2u);  // check's first stroke
}

TEST(IconTransition, PlayFoldsIntoPause) {
  const IconMetrics m = *icon_metrics({0, 0, 24, 24}, 1, kRegular);
  const IconCmds half = transition(IconId::Play, IconId::Pause, 0.5f);
  // Two strokes become the bars of the pause sign; the third fades out on the way.
  ASSERT_EQ(half.count, 3u);
  EXPECT_FLOAT_EQ(half[0].shape[0], 1.35f * m.u);
  EXPECT_FLOAT_EQ(half[0].extra[0], m.cx - 0.4f * m.t);
  EXPECT_FLOAT_EQ(half[1].extra[2], m.cx + 0.5f * m.t);
  EXPECT_FLOAT_EQ(half[2].shape[0], 1.1f * m.u);
  // The third stroke is at half opacity here. By 0.96 it is dropped altogether, so the count below
  // falls to two.
  EXPECT_FLOAT_EQ(half[2].shape[1], 0.5f);
  EXPECT_EQ(transition(IconId::Play, IconId::Pause, 0.96f).count, 2u);
  // Going backwards is the forward morph at 1 - progress. 0.25 and 0.75 are exact in float, so
  // even the bits agree.
  EXPECT_TRUE(same_bits(transition(IconId::Pause, IconId::Play, 0.25f), transition(IconId::Play, IconId::Pause, 0.75f)));
}

TEST(IconTransition, LockShackleLifts) {
  const IconMetrics m = *icon_metrics({0, 0, 24, 24}, 1, kRegular);
  const IconCmds half = transition(IconId::Lock, IconId::Unlock, 0.5f);
  // The open shackle, the body and the keyhole make four commands; the fading right leg is the
  // fifth.
  ASSERT_EQ(half.count, 5u);
  // Half-way, the shackle has risen by 0.07 units, about 0.57 px at this size.
  EXPECT_FLOAT_EQ(half[0].extra[3], m.cy + m.t * (-0.56f - 0.07f));
  EXPECT_FLOAT_EQ(half[2].shape[1], 0.5f);                          // right leg fading
  EXPECT_FLOAT_EQ(half[2].extra[3], m.cy + m.t * (-0.16f - 0.22f));  // its foot lifted
  // Near the end the right leg is gone: only the open shackle, body and keyhole.
  EXPECT_EQ(transition(IconId::Lock, IconId::Unlock, 0.99f).count, 4u);
  EXPECT_TRUE(same_bits(transition(IconId::Unlock, IconId::Lock, 0.3f), transition(IconId::Lock, IconId::Unlock, 0.7f)));
}

TEST(IconTransition, CrossFadesFitTwelveCommands) {
  // Settings and Star have ten commands each: they switch at half-way.
  for (float p = 0; p <= 1.0f; p += 0.05f) {
    EXPECT_LE(transition(IconId::Settings, IconId::Star, p).count, 12u);
    EXPECT_LE(transition(IconId::Star, IconId::Settings, p).count, 12u);
  }
  const auto expect_faded = [](const IconCmds& got, IconId id, float opacity) {
    const IconCmds base = still(id);
    ASSERT_EQ(got.count, base.count);
    for (std::uint32_t i = 0; i < got.count; ++i) {
      // The opacity word depends on the kind of command, as in the fade test.
      const bool line = kind(base[i]) == ShadeMode::kLine;
      EXPECT_NEAR(line ? got[i].shape[1] : got[i].extra[3], opacity, 1e-6);
      // A fade changes the opacity and must not move the shape.
      EXPECT_EQ(std::memcmp(got[i].bounds, base[i].bounds, sizeof base[i].bounds), 0);
    }
  };
  // Ten and ten would exceed twelve, so one icon is drawn at a time: the first fades out over the
  // first half, the second in over the other. At 0.3 that leaves 1 - 0.6 = 0.4, and at 0.7 it
  // gives 1.4 - 1 = 0.4.
  expect_faded(transition(IconId::Settings, IconId::Star, 0.3f), IconId::Settings, 0.4f);
  expect_faded(transition(IconId::Settings, IconId::Star, 0.7f), IconId::Star, 0.4f);
  // Small pairs draw both, `from` first.
  const IconCmds both = transition(IconId::Close, IconId::Check, 0.25f);
  ASSERT_EQ(both.count, 4u);
  EXPECT_FLOAT_EQ(both[0].shape[1], 0.75f);
  EXPECT_FLOAT_EQ(both[1].shape[1], 0.75f);
  EXPECT_FLOAT_EQ(both[2].shape[1], 0.25f);
  EXPECT_EQ(both[2].extra[0], still(IconId::Check)[0].extra[0]);
  // The same icon without a morph fades in.
  EXPECT_TRUE(same_bits(transition(IconId::Folder, IconId::Folder, 0.3f),
                        paint_icon_faded(IconId::Folder, {0, 0, 24, 24}, kClip, kInk, 1, kRegular, 0.3f)));
  // Progress outside 0..1 or not finite.
  EXPECT_TRUE(same_bits(transition(IconId::Close, IconId::Check, kNaN), still(IconId::Close)));
  EXPECT_TRUE(same_bits(transition(IconId::Close, IconId::Check, -2), still(IconId::Close)));
  EXPECT_TRUE(same_bits(transition(IconId::Close, IconId::Check, 3), still(IconId::Check)));
  // Infinity counts as 0, like NaN, and not as a finished run, while a finite 3 above is clamped
  // to 1.
  EXPECT_TRUE(same_bits(transition(IconId::Close, IconId::Check, kInf), still(IconId::Close)));
  // For a check that draws itself, progress 0 is the empty icon and not the full one.
  EXPECT_EQ(transition(IconId::Check, IconId::Check, kInf).count, 0u);
}

IconCmds animated(IconId id, float time) {
  return paint_icon_animated(id, {0, 0, 24, 24}, kClip, kInk, 1, kRegular, time);
}

TEST(IconAnimation, SixIconsMoveTheOthersStayStill) {
  for (int i = 0; i < kIconCount; ++i) {
    const IconId id = id_of(i);
    for (float time : {0.0f, 0.37f, 5.0f, 1000.5f}) {
      const IconCmds a = animated(id, time);
      // Motion changes the commands but not how many there are, even at a large time.
      EXPECT_EQ(a.count, icon_elements(id).size()) << "icon " << i;
      for (const DrawCmd& c : a) {
        for (float w : c.bounds) EXPECT_TRUE(std::isfinite(w));
      }
    }
    const bool moves = id == IconId::Refresh || id == IconId::Sparkle || id == IconId::Activity ||
                       id == IconId::Bell || id == IconId::Gauge || id == IconId::Loading;
    if (!moves) {
      EXPECT_TRUE(same_bits(animated(id, 2.5f), still(id))) << "icon " << i;
    }
    // A NaN time counts as 0. For the moving icons that is the pose at time 0, which need not be
    // the static icon.
    EXPECT_TRUE(same_bits(animated(id, kNaN), animated(id, 0))) << "icon " << i;
  }
}

TEST(IconAnimation, MotionFollowsTime) {
  const IconMetrics m = *icon_metrics({0, 0, 24, 24}, 1, kRegular);
  // Refresh turns by 3 t.
  const IconCmds refresh = animated(IconId::Refresh, 0.5f);
  // 3 × 0.5 is a turn of 1.5 radians, added to the arc's start angle of -0.25.
  EXPECT_FLOAT_EQ(refresh[0].extra[0], 1.5f - 0.25f);
  EXPECT_FLOAT_EQ(refresh[0].extra[1], 4.9008846f);
  const float c = std::cos(1.5f), s = std::sin(1.5f);
  // The stroke's end at (0.414, -0.577) is turned by the same 1.5 radians; the negative y makes
  // the sine term positive.
  EXPECT_NEAR(refresh[1].extra[0], m.cx + m.t * (0.414f * c + 0.577f * s), 1e-4);
  // Sparkle pulses between 0.78 and 1 and glows.
  const float pulse = 0.78f + 0.22f * (0.5f + 0.5f * std::sin(3.2f * 0.3f));
  for (const DrawCmd& d : animated(IconId::Sparkle, 0.3f)) {
    EXPECT_FLOAT_EQ(d.shape[1], pulse);
    EXPECT_NE(d.flags & RasterFlags::kShimmer, 0u);
    EXPECT_EQ(kind(d), ShadeMode::kLine);
  }
  // Bell at a full swing: the clapper moves 1.25 d, the dome 0.45 d.
  const float tmax = kPi / 16;
  const float d = 0.18f * m.t;
  const IconCmds bell = animated(IconId::Bell, tmax), bell0 = still(IconId::Bell);
  // The differences are taken against the static bell, so what is checked is the motion and not
  // the drawing. One swing unit is 0.18 × 8.16, about 1.47 px, which moves the dome by 0.66 px and
  // the clapper by 1.84 px.
  EXPECT_NEAR(bell[0].bounds[0] - bell0.cmds[0].bounds[0], 0.45f * d, 1e-4);
  EXPECT_NEAR(bell[2].bounds[0] - bell0.cmds[2].bounds[0], 1.25f * d, 1e-4);
  // The two ends of this stroke move by the same amount in opposite directions, so it tilts about
  // its middle.
  EXPECT_NEAR(bell[1].extra[1] - bell0.cmds[1].extra[1], -0.25f * d, 1e-4);
  EXPECT_NEAR(bell[1].extra[3] - bell0.cmds[1].extra[3], 0.25f * d, 1e-4);
  // Gauge: ring and centre dot stay, the inner arc's start and the needle turn.
  const IconCmds gauge = animated(IconId::Gauge, 0.5f), gauge0 = still(IconId::Gauge);
  EXPECT_TRUE(same_bits(gauge[0], gauge0[0]));
  EXPECT_TRUE(same_bits(gauge[3], gauge0[3]));
  EXPECT_FLOAT_EQ(gauge[1].extra[0], gauge0[1].extra[0] + 1.2f);
  EXPECT_FALSE(same_bits(gauge[2], gauge0[2]));
  // Loading: start 4.2 t - pi/2, breathing sweep.
  const IconCmds loading = animated(IconId::Loading, 0.4f);
  EXPECT_FLOAT_EQ(loading[0].extra[0], 4.2f * 0.4f - kPi / 2);
  // The sweep breathes between 0.525 - 0.275 = 0.25 and 0.525 + 0.275 = 0.8 of a turn, so the ring
  // neither closes nor disappears.
  EXPECT_FLOAT_EQ(loading[0].extra[1], (0.525f + 0.275f * std::sin(2.6f * 0.4f)) * 2 * kPi);
}

TEST(IconPush, AppendsThePaintedCommands) {
  // The list begins with three commands, so a push that replaced the content instead of appending
  // would be noticed.
  std::vector<DrawCmd> list(3);
  const IconRect rect{5, 5, 20, 20};
  push_icon(IconId::Settings, rect, kClip, kInk, 1, list);
  push_icon_transition(IconId::Check, IconId::Check, rect, kClip, kInk, 1, kRegular, 0.7f, list);
  push_icon_animated(IconId::Loading, rect, kClip, kInk, 1, kRegular, 0.2f, list);
  // Ten commands for Settings, two for the check, which at 0.7 is past its first stroke, and one
  // for Loading.
  ASSERT_EQ(list.size(), 3u + 10 + 2 + 1);
  const IconCmds settings = paint_icon(IconId::Settings, rect, kClip, kInk, 1, kRegular);
  for (std::size_t i = 0; i < settings.count; ++i) EXPECT_TRUE(same_bits(list[3 + i], settings[i]));
  EXPECT_TRUE(same_bits(list.back(), paint_icon_animated(IconId::Loading, rect, kClip, kInk, 1, kRegular, 0.2f)[0]));
}

TEST(ItemIcons, ChevronCheckAndSpinnerOnly) {
  const IconRect square{10, 10, 13, 13};
  // A clip far larger than the rectangle, so nothing is cut. The comparisons are bit for bit, so
  // the item painter has to use these same edges.
  const IconRect open{-1e9f, -1e9f, 2e9f, 2e9f};
  IconCmds out;
  // paint_item_icon takes the two numbers in the opposite order from push_item_icon: 1, 0 here and
  // 0, 1 in the push below both lead to the chevron.
  paint_item_icon(out, 1, 0, square, kInk, 1, 0, 0.5f);
  EXPECT_TRUE(same_bits(out, paint_icon_transition(IconId::ChevronRight, IconId::ChevronDown, square, open, kInk, 1,
                                                   kRegular, 0.5f)));
  paint_item_icon(out, 3, 20, square, kInk, 1, 1, 0.3f);
  EXPECT_TRUE(same_bits(out, paint_icon_transition(IconId::Check, IconId::Check, square, open, kInk, 1, kRegular, 0.3f)));
  // out still holds the check from the call above, so a count of 0 also shows that an unsupported
  // pair clears earlier commands.
  for (auto [set, item] : {std::pair{0, 0}, {2, 0}, {1, 20}, {3, 1}, {1, 82}, {1, 93}}) {
    paint_item_icon(out, static_cast<std::uint8_t>(set), static_cast<std::uint8_t>(item), square, kInk, 1, 0, 0.5f);
    EXPECT_EQ(out.count, 0u) << set << "/" << item;
  }

  std::vector<DrawCmd> list;
  push_item_icon(0, 1, square, kInk, 2, 0, 1.0f, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(same_bits(list[1], paint_icon(IconId::ChevronDown, square, open, kInk, 2, kRegular)[1]));
  push_item_icon(20, 3, square, kInk, 2, 0, 0.0f, list);  // nothing drawn yet
  push_item_icon(5, 1, square, kInk, 2, 0, 0.5f, list);
  // Neither of the last two pushes added anything: the check is at progress 0 and the other pair
  // has no drawing.
  EXPECT_EQ(list.size(), 2u);
  push_item_icon_small(82, 0, square, kInk, 1, 0, 1.25f, list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(kind(list[2]), ShadeMode::kRing);
  // The spinner takes the value passed in as its start angle, with a fixed sweep of three quarters
  // of a turn.
  EXPECT_EQ(list[2].extra[0], 1.25f);
  EXPECT_FLOAT_EQ(list[2].extra[1], 1.5f * kPi);
  push_item_icon_small(0, 1, square, kInk, 1, 0, 1.25f, list);
  push_item_icon_small(82, 0, square, kInk, 1, 0, kNaN, list);
  // One command came from two calls: the small variant ignores the chevron pair, and the spinner
  // with a NaN angle is drawn from angle 0.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].extra[0], 0.0f);
}

}  // namespace icons_test
