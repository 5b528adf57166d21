/*
 * Builds each scene as a list of draw commands in paint order: a background covers the whole frame
 * first, and the shapes appended after it go on top. A command is either appended with `s.box`,
 * which returns a reference for setting the remaining fields in place, or filled in as a separate
 * DrawCmd and then pushed. Such a reference is used only until the next command is appended. All
 * inputs are constants, so a scene is the same on every call, and changing a number or the order
 * changes the picture that the committed images record.
 */
#pragma once
// Golden scenes that both renderers draw, each into its own committed
// images: shadows, strokes and caps, rings and curves, and frosted glass,
// bevelled glass and lenses over one busy backdrop, on a 128 x 96 frame.

#include <bit>
#include <cstdint>

#include "cmd_builders.hpp"
#include "raster_test_support.hpp"

namespace welmo_cpu_test::golden_scenes {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// The shadow, stroke and ring scenes write their background as a literal 128 by 96, so changing
// these constants alone does not resize them.
inline constexpr std::uint32_t kW = 128, kH = 96;

inline Scene shadows() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(235, 235, 240, 255));
  // The shadow goes in before its card so that the card covers it. It has the card's size, 44 by
  // 28, but sits 4 px lower, at y = 10 against 6.
  s.cmds.push_back(shadow_cmd(10, 10, 44, 28, 4, 8, rgba(0, 0, 0, 160)));
  s.box(10, 6, 54, 34, rgba(250, 250, 252, 255), 8);
  s.cmds.push_back(shadow_cmd(72, 12, 40, 24, 1.5f, 0, rgba(30, 40, 120, 220)));
  s.cmds.push_back(shadow_cmd(14, 56, 30, 30, 8, 15, rgba(200, 40, 40, 200)));
  // Inset shadows: offset (2, 3) px, then a spread of 4.
  s.box(60, 52, 120, 90, rgba(250, 250, 252, 255), 10);
  DrawCmd in = shadow_cmd(60, 52, 28, 38, 2, 10, rgba(0, 0, 0, 200));
  // An inset shadow is painted inside its box, so the bounds are set to exactly that box: 60 + 28
  // = 88 and 52 + 38 = 90.
  in.bounds[0] = 60;
  in.bounds[1] = 52;
  in.bounds[2] = 88;
  in.bounds[3] = 90;
  in.flags |= RasterFlags::kInset;
  // The offset is packed in sixteenths of a pixel, x in the low half and y in the high half: 32 /
  // 16 = 2 and 48 / 16 = 3.
  in.colour2 = 32u | (48u << 16);
  s.cmds.push_back(in);
  // The copy keeps the inset flag and the rows, and moves to columns 92 to 120 of the same panel,
  // 28 px wide like the first. Clearing `colour2` removes the offset, so only the spread differs.
  DrawCmd spread = in;
  spread.bounds[0] = 92;
  spread.bounds[2] = 120;
  spread.colour2 = 0;
  // `value3` is an integer word, so the spread is stored as the bits of a float; a numeric
  // conversion would store the integer 4 instead.
  spread.value3 = std::bit_cast<std::uint32_t>(4.0f);
  s.cmds.push_back(spread);
  return s;
}

inline DrawCmd stroke(std::uint32_t mode, std::uint32_t colour) {
  // The bounds are the whole frame, so they never cut into a stroke; callers put the actual
  // geometry into `shape` and `extra`.
  return welmo_cpu_test::mode_cmd(mode, 0, 0, kW, kH, colour);
}

inline Scene strokes() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(20, 24, 32, 255));
  const std::uint32_t caps[] = {1, 2, 0};
  // The three lines differ in cap style and colour only, apart from their 14 px spacing, so a
  // difference at the ends comes from the cap.
  for (int i = 0; i < 3; ++i) {
    DrawCmd c = stroke(ShadeMode::kLine, rgba(240, 200 - 50 * i, 80 + 60 * i, 255));
    c.extra[0] = 14;
    c.extra[1] = 12.0f + 14 * i;
    c.extra[2] = 60;
    c.extra[3] = 16.0f + 14 * i;
    c.shape[0] = 7;
    c.shape[1] = 1;
    c.value3 = caps[i];
    s.cmds.push_back(c);
  }
  // Hairlines fading below a pixel, and dashes with a phase.
  for (int i = 0; i < 4; ++i) {
    DrawCmd c = stroke(ShadeMode::kLine, rgba(255, 255, 255, 255));
    c.extra[0] = 70;
    c.extra[1] = 8.0f + 6 * i;
    c.extra[2] = 122;
    c.extra[3] = 12.0f + 6 * i;
    // Widths are 0.25, 0.5, 0.75 and 1 px.
    c.shape[0] = 0.25f + 0.25f * i;
    c.shape[1] = 1;
    s.cmds.push_back(c);
  }
  for (int i = 0; i < 3; ++i) {
    DrawCmd c = stroke(ShadeMode::kLine | RasterFlags::kDashed, rgba(120, 220, 255, 255));
    c.extra[0] = 8;
    c.extra[1] = 60.0f + 12 * i;
    c.extra[2] = 120;
    c.extra[3] = 60.0f + 12 * i;
    c.shape[0] = 3;
    c.shape[1] = 0.9f;
    c.shape[2] = 8;
    c.shape[3] = 4.0f + 2 * i;
    // For a dashed line this word carries the phase as float bits, here 0, 2.5 and 5, and not a
    // second colour.
    c.colour2 = std::bit_cast<std::uint32_t>(2.5f * i);
    c.value3 = i == 1 ? 0u : 1u;
    s.cmds.push_back(c);
  }
  return s;
}

// A ring of radius r about (cx, cy) from angle `start` through `sweep`, its
// hole `inner` of the radius, at full opacity.
inline DrawCmd& ring(Scene& s, float cx, float cy, float r, float start, float sweep, float inner,
                     std::uint32_t colour, std::uint32_t flags = 0) {
  // The square around the circle gives the ring its centre and radius. The border width is cleared
  // here, and the returned reference lets a caller add one. With r = 16 and `inner` 0.7 the hole
  // has a radius of 11.2 px.
  DrawCmd& c = s.box(cx - r, cy - r, cx + r, cy + r, colour, 0, ShadeMode::kRing | flags);
  c.shape[0] = 0;
  c.extra[0] = start;
  c.extra[1] = sweep;
  c.extra[2] = inner;
  c.extra[3] = 1;
  return c;
}

inline Scene rings_and_curves() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(245, 242, 235, 255));
  // A sweep of 6.2831853 is a full turn and a hole of 0 leaves none, so this is a solid disc. The
  // third ring, sweeping 1.4 radians, is a pie slice.
  ring(s, 20, 20, 16, 0, 6.2831853f, 0, rgba(40, 120, 200, 255));
  ring(s, 56, 20, 16, -1.2f, 4.0f, 0.7f, rgba(220, 80, 40, 255));
  ring(s, 92, 20, 16, 0.3f, 1.4f, 0, rgba(60, 160, 80, 255));
  DrawCmd& bordered = ring(s, 20, 60, 14, 0, 6.2831853f, 0.5f, rgba(250, 220, 90, 255));
  bordered.shape[0] = 2;
  bordered.value3 = rgba(120, 60, 20, 255);
  // This one is 36 by 24, which `ring` cannot make because it takes a single radius.
  DrawCmd& ell = s.box(38, 48, 74, 72, rgba(160, 60, 200, 200), 0, ShadeMode::kRing);
  ell.extra[1] = 6.2831853f;
  ell.extra[3] = 1;
  ell.shape[1] = 1;
  DrawCmd q = stroke(ShadeMode::kQuadCurve, rgba(30, 30, 30, 255));
  q.shape[0] = 80;
  q.shape[1] = 90;
  q.shape[2] = 96;
  q.shape[3] = 30;
  q.extra[0] = 124;
  q.extra[1] = 88;
  q.extra[2] = 3;
  q.extra[3] = 1;
  s.cmds.push_back(q);
  // Four control points fill all eight floats of `shape` and `extra`. The two values that the
  // quadratic curve keeps in `extra[2]` and `extra[3]` therefore travel as float bits in `colour2`
  // and `value3`.
  DrawCmd c = stroke(ShadeMode::kCubicCurve, rgba(200, 30, 90, 255));
  c.shape[0] = 4;
  c.shape[1] = 90;
  c.shape[2] = 30;
  c.shape[3] = 70;
  c.extra[0] = 60;
  c.extra[1] = 100;
  c.extra[2] = 124;
  c.extra[3] = 76;
  c.colour2 = std::bit_cast<std::uint32_t>(2.5f);
  c.value3 = std::bit_cast<std::uint32_t>(0.85f);
  s.cmds.push_back(c);
  return s;
}

// A busy backdrop for glass: stripes, discs and a gradient band.
inline void glass_backdrop(Scene& s, float w, float h) {
  s.box(0, 0, w, h, rgba(235, 232, 225, 255));
  // Stripes 5 px wide repeat every 12 px. At a width of 128 the last starts at 120 with red 160
  // and blue 100; a width above 216 would push red past 255.
  for (int i = 0; i < static_cast<int>(w); i += 12) {
    s.box(static_cast<float>(i), 0, static_cast<float>(i + 5), h,
          rgba(static_cast<std::uint32_t>(40 + i), 90, static_cast<std::uint32_t>(220 - i), 255));
  }
  // Box side 20 with corner radius 10 makes each a circle. The centres run from 14 to 118 and
  // alternate between two heights, which keeps the discs clear of the band at rows 40 to 52.
  for (int i = 0; i < 5; ++i) {
    const float x = 14.0f + 26.0f * static_cast<float>(i), y = i % 2 == 0 ? 28.0f : 64.0f;
    s.box(x - 10, y - 10, x + 10, y + 10, rgba(250, static_cast<std::uint32_t>(60 + 40 * i), 40, 255), 10);
  }
  DrawCmd& band = s.box(0, 40, w, 52, rgba(20, 20, 20, 255), 0, ShadeMode::kLinearGradient);
  band.colour2 = rgba(255, 255, 255, 255);
}

inline Scene frosted_glass() {
  Scene s;
  glass_backdrop(s, kW, kH);
  // No bevel flag here: the three panels differ in tint strength, corner radius, and grain or
  // squircle shape.
  const std::uint32_t frost = ShadeMode::kRoundRect | RasterFlags::kGlass;
  s.box(6, 6, 60, 44, rgba(255, 255, 255, 70), 10, frost);
  s.box(68, 10, 122, 50, rgba(30, 40, 70, 120), 14, frost | RasterFlags::kGrain);
  s.box(10, 56, 118, 88, rgba(255, 220, 200, 30), 16, frost | RasterFlags::kSquircle);
  return s;
}

inline Scene bevel_glass() {
  Scene s;
  glass_backdrop(s, kW, kH);
  const std::uint32_t bevel = ShadeMode::kRoundRect | RasterFlags::kGlass | RasterFlags::kGlassBevel;
  s.box(4, 4, 62, 44, rgba(255, 255, 255, 60), 14, bevel);
  s.box(66, 4, 124, 44, rgba(200, 230, 255, 50), 12, bevel | RasterFlags::kClearGlass | RasterFlags::kChromatic);
  s.box(4, 50, 62, 92, rgba(40, 50, 80, 110), 20, bevel | RasterFlags::kIridescent | RasterFlags::kEdgeDarken);
  DrawCmd& g = s.box(66, 50, 124, 92, rgba(255, 200, 160, 80), 10,
                     ShadeMode::kLinearGradient | RasterFlags::kGlass | RasterFlags::kGlassBevel | RasterFlags::kToneLift);
  // Both ends of the gradient are translucent, with alpha 80 and 120, so the strength of the tint
  // changes along with its hue.
  g.colour2 = rgba(140, 170, 255, 120);
  g.extra[1] = 0.9f;
  return s;
}

inline Scene lens() {
  Scene s;
  glass_backdrop(s, kW, kH);
  // Lenses are glass commands: each group builds the backdrop they read,
  // the bevelled one with a sharp copy.
  const std::uint32_t lens = ShadeMode::kLens | RasterFlags::kGlass;
  DrawCmd round = welmo_cpu_test::mode_cmd(lens | RasterFlags::kGlassBevel, 4, 4, 68, 68, rgba(255, 255, 255, 255));
  round.shape[0] = 36;
  round.shape[1] = 36;
  round.shape[2] = 26;
  round.shape[3] = 20;
  round.extra[0] = 0.7f;
  round.extra[1] = 1.0f;
  round.extra[2] = 6;
  round.extra[3] = 1;
  round.colour2 = rgba(200, 220, 255, 255);
  // Four bytes share this word, so each value must stay below 256 or it spills into the next. The
  // low byte selects the kind of lens, 0 being the round one.
  round.value3 = 0u | (10u << 8) | (60u << 16) | (6u << 24);
  s.cmds.push_back(round);
  DrawCmd band = welmo_cpu_test::mode_cmd(lens, 76, 8, 124, 88, rgba(255, 255, 255, 200));
  band.extra[2] = 6;
  band.extra[3] = 1;
  band.value3 = 3u | (6u << 8) | (40u << 16) | (3u << 24);  // left edge band
  s.cmds.push_back(band);
  DrawCmd wave = welmo_cpu_test::mode_cmd(lens, 0, 60, 80, 96, rgba(255, 255, 255, 255));
  wave.shape[0] = 40;
  wave.shape[1] = 90;
  wave.shape[2] = 10;
  wave.shape[3] = 0.15f;
  wave.extra[2] = 5;
  wave.extra[3] = 1;
  wave.value3 = 5u | (8u << 8) | (50u << 16);
  // The wave is drawn last, and its bounds overlap those of the round lens in rows 60 to 68 and
  // those of the band in columns 76 to 80, so the order of the three matters.
  s.cmds.push_back(wave);
  return s;
}

}  // namespace welmo_cpu_test::golden_scenes
