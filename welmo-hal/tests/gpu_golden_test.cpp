// Golden images of the GPU back end's programs on the executing stand-in:
// the scenes the CPU rasteriser's goldens draw (shadows, strokes and caps,
// rings and curves, frosted and bevelled glass, lenses), and scenes of what
// only the general program draws its own way: box effects, stroke and ring
// lights, and glass drawn by the backdrop program in several groups.
// Regenerate with VESK_UPDATE_GOLDENS=1 and look at the PNGs before
// committing them.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_builders.hpp"
#include "golden_scenes.hpp"
#include "raster_test_support.hpp"
#include "standin_frame.hpp"

namespace gpu_golden_test {

using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;
namespace scenes = welmo_cpu_test::golden_scenes;

constexpr std::uint32_t kAtlas = 64;

// Ring-shaped glyphs and a colour field with a checker in it.
struct Atlases {
  std::vector<std::uint8_t> glyphs, colours;
  Atlases() : glyphs(kAtlas * kAtlas), colours(kAtlas * kAtlas * 4) {
    for (std::uint32_t y = 0; y < kAtlas; ++y) {
      for (std::uint32_t x = 0; x < kAtlas; ++x) {
        const int dx = static_cast<int>(x % 16) - 8, dy = static_cast<int>(y % 16) - 8;
        glyphs[y * kAtlas + x] = static_cast<std::uint8_t>(std::clamp(255 - std::abs(dx * dx + dy * dy - 30) * 12, 0, 255));
        std::uint8_t* c = &colours[(y * kAtlas + x) * 4];
        const bool on = ((x / 8) + (y / 8)) % 2 == 0;
        c[0] = static_cast<std::uint8_t>(x * 4);
        c[1] = on ? 220 : 40;
        c[2] = static_cast<std::uint8_t>(255 - y * 3);
        c[3] = 255;
      }
    }
  }
};

// Draws the scene at (pointer, time) and holds it to its golden.
void check(const std::string& name, const Scene& scene, std::uint32_t w = scenes::kW, std::uint32_t h = scenes::kH,
           float pointer_x = 0, float pointer_y = 0, float time = 0) {
  const Atlases atlases;
  welmo_hal_test::StandinFrame f;
  f.width = w;
  f.height = h;
  f.commands = scene.cmds;
  f.glyphs = atlases.glyphs;
  f.colours = atlases.colours;
  f.glyph_size = f.colour_size = kAtlas;
  f.pointer[0] = pointer_x;
  f.pointer[1] = pointer_y;
  f.time = time;
  const welmo_cpu_test::Image got = welmo_hal_test::render_on_standin(f);
  ASSERT_EQ(got.rgba.size(), std::size_t{w} * h * 4);
  welmo_cpu_test::expect_golden(name, got);
}

DrawCmd& bordered(DrawCmd& c, float width, std::uint32_t colour) {
  c.extra[0] = width;
  c.value3 = colour;
  return c;
}

// Box effects: shimmer, sheen, pointer glow, dark rim, lit border, inner top
// line, top highlight, dashed border; the pattern, conic, image, polygon and
// rectangle-pair brushes; a shimmering shadow, an inset shadow and a glyph
// mask with its halo, on a 160 x 120 frame with the pointer at (120, 24).
Scene effects() {
  Scene s;
  s.box(0, 0, 160, 120, rgba(24, 28, 36, 255));
  bordered(s.box(4, 4, 38, 30, rgba(60, 90, 160, 255), 8, ShadeMode::kRoundRect | RasterFlags::kShimmer), 2,
           rgba(140, 200, 255, 255));
  s.box(42, 4, 78, 30, rgba(70, 70, 90, 255), 10,
        ShadeMode::kRoundRect | RasterFlags::kSheen | RasterFlags::kPointerSpecular)
      .value3 = rgba(255, 180, 90, 200);
  bordered(s.box(82, 4, 118, 30, rgba(50, 56, 70, 255), 8, ShadeMode::kRoundRect | RasterFlags::kPointerGlow), 2,
           rgba(90, 100, 120, 255));
  s.box(122, 4, 156, 30, rgba(40, 80, 60, 255), 9,
        ShadeMode::kRoundRect | RasterFlags::kSheen | RasterFlags::kPointerRipple | RasterFlags::kShimmer);

  bordered(s.box(4, 34, 38, 60, rgba(200, 210, 230, 255), 10,
                 ShadeMode::kRoundRect | RasterFlags::kDarkRim | RasterFlags::kEdgeDarken),
           2, rgba(255, 255, 255, 220));
  DrawCmd& lit = bordered(s.box(42, 34, 78, 60, rgba(60, 60, 70, 255), 9,
                                ShadeMode::kRoundRect | RasterFlags::kLitBorder | RasterFlags::kEdgeCaustic),
                          2, rgba(255, 255, 255, 255));
  lit.extra[2] = std::bit_cast<float>(rgba(40, 40, 40, 255));
  DrawCmd& inset = s.box(82, 34, 118, 60, rgba(70, 110, 200, 255), 7,
                         ShadeMode::kRoundRect | RasterFlags::kInset | RasterFlags::kLitBorder | RasterFlags::kPointerRipple);
  inset.extra[2] = std::bit_cast<float>(rgba(255, 255, 255, 180));
  bordered(s.box(122, 34, 156, 60, rgba(30, 35, 45, 255), 10,
                 ShadeMode::kRoundRect | RasterFlags::kDashed | RasterFlags::kTopHighlight | RasterFlags::kSquircle),
           2, rgba(120, 220, 255, 255));

  for (std::uint32_t i = 0; i < 3; ++i) {
    DrawCmd& p = s.box(4.0f + 26 * static_cast<float>(i), 64, 26.0f + 26 * static_cast<float>(i), 88,
                       rgba(240, 240, 230, 255), 4, ShadeMode::kPattern | RasterFlags::kDither);
    p.colour2 = rgba(50, 70, 90, 255);
    p.extra[0] = 6;
    p.extra[1] = 0.4f;
    p.extra[2] = 0.5f;
    p.value3 = i;
  }
  DrawCmd& conic = s.box(82, 64, 106, 88, rgba(250, 30, 30, 255), 12, ShadeMode::kConicGradient);
  conic.colour2 = rgba(30, 30, 250, 255);
  conic.extra[1] = conic.extra[2] = 0.5f;
  conic.value3 = std::bit_cast<std::uint32_t>(0.6f);
  DrawCmd& image = s.box(110, 64, 156, 88, rgba(255, 255, 255, 255), 6, ShadeMode::kImage | RasterFlags::kChromatic);
  image.extra[0] = image.extra[1] = 0;
  image.extra[2] = image.extra[3] = 1;

  DrawCmd& star = s.box(4, 92, 28, 116, rgba(250, 210, 40, 255), 0, ShadeMode::kPolygon);
  star.shape[0] = 1;
  star.shape[1] = 5;
  star.shape[2] = 0.45f;
  star.shape[3] = 0;
  DrawCmd& hexagon = s.box(30, 92, 54, 116, rgba(90, 200, 250, 255), 0, ShadeMode::kPolygon);
  hexagon.shape[0] = 2;
  hexagon.shape[1] = 6;
  hexagon.shape[2] = 0;
  hexagon.shape[3] = 0.3f;
  DrawCmd& pair = s.box(56, 92, 96, 116, rgba(90, 200, 250, 255), 0, ShadeMode::kRectPair);
  pair.colour2 = rgba(20, 60, 140, 255);
  const auto word = [](std::uint32_t x, std::uint32_t y) { return std::bit_cast<float>(x | (y << 14)); };
  pair.shape[0] = word(0, 0);
  pair.shape[1] = word(16383 * 4 / 10, 16383);
  pair.shape[2] = word(16383 * 6 / 10, 4000);
  pair.shape[3] = word(16383, 12000);
  pair.extra[1] = 8;
  pair.extra[2] = std::bit_cast<float>(24u | (40u << 14));
  DrawCmd shadow = welmo_cpu_test::shadow_cmd(104, 96, 20, 14, 2.5f, 5, rgba(90, 160, 255, 230));
  shadow.flags |= RasterFlags::kShimmer | RasterFlags::kDither;
  s.cmds.push_back(shadow);
  s.box(130, 92, 156, 116, rgba(240, 240, 236, 255));
  DrawCmd in = welmo_cpu_test::shadow_cmd(130, 92, 26, 24, 2, 0, rgba(0, 0, 0, 200));
  in.bounds[0] = 130;
  in.bounds[1] = 92;
  in.bounds[2] = 156;
  in.bounds[3] = 116;
  in.flags |= RasterFlags::kInset;
  in.colour2 = 40u | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(-24)) << 16);  // (2.5, -1.5) px
  in.value3 = std::bit_cast<std::uint32_t>(1.0f);
  s.cmds.push_back(in);
  DrawCmd& glyph = s.box(128, 64, 144, 80, rgba(255, 255, 255, 255), 0, ShadeMode::kGlyphMask | RasterFlags::kTopHighlight);
  glyph.extra[0] = glyph.extra[1] = 0;
  glyph.extra[2] = glyph.extra[3] = 16.0f / kAtlas;
  return s;
}

DrawCmd segment(float x0, float y0, float x1, float y1, float width, std::uint32_t flags, std::uint32_t colour) {
  DrawCmd c = scenes::stroke(ShadeMode::kLine | flags, colour);
  c.extra[0] = x0;
  c.extra[1] = y0;
  c.extra[2] = x1;
  c.extra[3] = y1;
  c.shape[0] = width;
  c.shape[1] = 1;
  return c;
}

// Stroke lights: pointer glow, shimmer and sheen on segments, a light
// running along one, and marching dashes; the pointer at (70, 40).
Scene stroke_lights() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(20, 24, 32, 255));
  const std::uint32_t lights[] = {RasterFlags::kPointerGlow, RasterFlags::kShimmer, RasterFlags::kSheen,
                                  RasterFlags::kEdgeCaustic};
  for (int i = 0; i < 4; ++i) {
    s.cmds.push_back(segment(10, 10.0f + 14 * static_cast<float>(i), 118, 16.0f + 14 * static_cast<float>(i), 6,
                             lights[i], rgba(80, 140, 220, 255)));
  }
  for (int i = 0; i < 2; ++i) {
    DrawCmd c = segment(10, 70.0f + 14 * static_cast<float>(i), 118, 70.0f + 14 * static_cast<float>(i), 4,
                        RasterFlags::kDashed | (i == 1 ? RasterFlags::kPointerRipple : 0u), rgba(120, 220, 255, 255));
    c.shape[2] = 9;
    c.shape[3] = 5;
    c.value3 = i == 0 ? 2u : 1u;  // square caps, then butt caps
    s.cmds.push_back(c);
  }
  return s;
}

// Ring lights and curve effects: a progress arc, round end caps, a tube, a
// pointer glow, a dithered bordered ring, an ellipse drawn as a scaled
// circle, a highlighted cubic and frosted rings and curves over stripes.
Scene ring_effects() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(235, 232, 225, 255));
  for (int i = 0; i < 128; i += 12) s.box(static_cast<float>(i), 48, static_cast<float>(i + 5), 96, rgba(40, 90, 220, 255));
  scenes::ring(s, 18, 18, 14, -1.5708f, 4.5f, 0.7f, rgba(60, 140, 230, 255), RasterFlags::kPointerSpecular);
  scenes::ring(s, 50, 18, 14, -1.5708f, 4.5f, 0.6f, rgba(230, 90, 60, 255), RasterFlags::kSquircle);
  scenes::ring(s, 82, 18, 14, 0, 6.2831853f, 0.5f, rgba(90, 200, 120, 255), RasterFlags::kEdgeDarken);
  scenes::ring(s, 112, 18, 13, 0, 6.2831853f, 0, rgba(80, 80, 110, 255), RasterFlags::kPointerGlow);
  DrawCmd& b = scenes::ring(s, 18, 50, 13, 0, 6.2831853f, 0.5f, rgba(250, 220, 90, 255), RasterFlags::kDither);
  b.shape[0] = 2;
  b.value3 = rgba(120, 60, 20, 255);
  DrawCmd& ell = s.box(36, 40, 76, 60, rgba(160, 60, 200, 200), 0, ShadeMode::kRing);
  ell.extra[1] = 6.2831853f;
  ell.extra[2] = 0.6f;
  ell.extra[3] = 1;
  scenes::ring(s, 100, 70, 18, 0.5f, 5, 0.55f, rgba(255, 255, 255, 90), RasterFlags::kGlass);
  DrawCmd c = scenes::stroke(ShadeMode::kCubicCurve | RasterFlags::kTopHighlight, rgba(200, 30, 90, 255));
  c.shape[0] = 4;
  c.shape[1] = 90;
  c.shape[2] = 20;
  c.shape[3] = 50;
  c.extra[0] = 50;
  c.extra[1] = 100;
  c.extra[2] = 76;
  c.extra[3] = 66;
  c.colour2 = std::bit_cast<std::uint32_t>(7.0f);
  c.value3 = std::bit_cast<std::uint32_t>(1.0f);
  s.cmds.push_back(c);
  DrawCmd g = c;
  g.flags = ShadeMode::kCubicCurve | RasterFlags::kGlass;
  g.colour = rgba(255, 255, 255, 60);
  g.shape[1] -= 14;
  g.shape[3] -= 14;
  g.extra[1] -= 14;
  g.extra[3] -= 14;
  s.cmds.push_back(g);
  return s;
}

// The backdrop program in three groups: a frosted panel, an opaque box drawn
// after it that a bevelled panel with a pointer ripple then refracts, and a
// lens over both.
Scene backdrop_groups() {
  Scene s;
  scenes::glass_backdrop(s, 128, 96);
  const std::uint32_t glass = ShadeMode::kRoundRect | RasterFlags::kGlass;
  s.box(6, 6, 60, 44, rgba(255, 255, 255, 70), 10, glass | RasterFlags::kGrain);
  s.box(40, 30, 90, 70, rgba(20, 120, 90, 255), 12);
  s.box(54, 20, 122, 84, rgba(255, 255, 255, 50), 16,
        glass | RasterFlags::kGlassBevel | RasterFlags::kPointerRipple | RasterFlags::kIridescent);
  DrawCmd lens = welmo_cpu_test::mode_cmd(ShadeMode::kLens | RasterFlags::kGlass, 0, 50, 64, 96, rgba(255, 255, 255, 255));
  lens.shape[0] = 30;
  lens.shape[1] = 72;
  lens.shape[2] = 18;
  lens.shape[3] = 12;
  lens.extra[0] = 0.6f;
  lens.extra[1] = 1;
  lens.extra[2] = 5;
  lens.extra[3] = 1;
  lens.value3 = (8u << 8) | (50u << 16) | (5u << 24);
  s.cmds.push_back(lens);
  return s;
}

TEST(GpuGolden, Shadows) { check("shadows.png", scenes::shadows()); }
TEST(GpuGolden, StrokesAndCaps) { check("strokes.png", scenes::strokes()); }
TEST(GpuGolden, RingsAndCurves) { check("rings_curves.png", scenes::rings_and_curves()); }
TEST(GpuGolden, FrostedGlass) { check("frosted_glass.png", scenes::frosted_glass()); }
TEST(GpuGolden, BevelGlass) { check("bevel_glass.png", scenes::bevel_glass()); }
TEST(GpuGolden, Lens) { check("lens.png", scenes::lens()); }
TEST(GpuGolden, BoxEffects) { check("effects.png", effects(), 160, 120, 120, 24, 0.8f); }
TEST(GpuGolden, StrokeLights) { check("stroke_lights.png", stroke_lights(), 128, 96, 70, 40, 0.8f); }
TEST(GpuGolden, RingAndCurveEffects) { check("ring_effects.png", ring_effects(), 128, 96, 112, 30, 0.8f); }
TEST(GpuGolden, BackdropGroups) { check("backdrop.png", backdrop_groups(), 128, 96, 80, 50, 0.8f); }

}  // namespace gpu_golden_test
