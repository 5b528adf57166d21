// The shape fill as shade_span returns it: brushes, highlights, borders and
// the merged-pair and polygon shapes, on commands built as producers build
// them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "../../welmo-core/tests/paint_nodes.hpp"
#include "cmd_builders.hpp"
#include "kernel_shade.hpp"
#include "kernels.hpp"
#include "raster_test_support.hpp"
#include "sdf.hpp"

namespace shape_fill_test {

namespace k = welmo_cpu::kernels;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_cpu_test::box_cmd;
using welmo_cpu_test::rgba;
using welmo_cpu_test::shade;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// The straight colour of a premultiplied result.
float straight(float c, const k::Rgba& v) { return v.a > 0 ? c / v.a : 0; }

constexpr std::uint32_t kRed = rgba(255, 0, 0, 255);
constexpr std::uint32_t kBlue = rgba(0, 0, 255, 255);

TEST(Brushes, GradientsFollowTheirParameters) {
  // Radial with a centred focus: t = |q| capped at 1, so the unit-box edge
  // and the corners show the second colour.
  DrawCmd radial = box_cmd(0, 0, 40, 20, ShadeMode::kRadialGradient, kRed);
  radial.colour2 = kBlue;
  EXPECT_FLOAT_EQ(shade(radial, 20, 10).r, 1.0f);
  EXPECT_NEAR(shade(radial, 30, 10).b, 0.5f, 1e-6f);  // |q| = 0.5
  EXPECT_FLOAT_EQ(shade(radial, 39.5f, 0.5f).b, 1.0f);
  EXPECT_NEAR(shade(radial, 39.5f, 10).b, 0.975f, 1e-6f);
  // An off-centre focus: t = 0 at the focus, 1 on the unit circle.
  radial.extra[1] = 0.5f;
  EXPECT_FLOAT_EQ(shade(radial, 30, 10).r, 1.0f);
  // q = (0.975, 0) lies a twentieth of the way from the focus to the circle
  // short of it: t = 0.95.
  EXPECT_NEAR(shade(radial, 39.5f, 10).b, 0.95f, 1e-5f);
  EXPECT_NEAR(shade(radial, 0.5f, 10).b, 1.475f / 1.5f, 1e-5f);  // q = -0.975: 1.475 of the 1.5 to the far side

  // Conic about the centre from angle 0: a quarter turn clockwise on screen
  // (below the centre) is t = 0.25.
  DrawCmd conic = box_cmd(0, 0, 40, 40, ShadeMode::kConicGradient, kRed);
  conic.colour2 = kBlue;
  conic.extra[1] = conic.extra[2] = 0.5f;
  EXPECT_NEAR(shade(conic, 20, 35).b, 0.25f, 1e-5f);
  EXPECT_NEAR(shade(conic, 5, 20).b, 0.5f, 1e-5f);
  // The seam: just past the start the colour is near the first stop, just
  // before it near the second; the band is 0.5 px of arc at the radius.
  const float r = 15, w = 0.5f / (r * 2 * std::numbers::pi_v<float>);
  const float ang = 0.6f * w * 2 * std::numbers::pi_v<float>;
  EXPECT_NEAR(shade(conic, 20 + r * std::cos(ang), 20 + r * std::sin(ang)).b, 0.3f, 2e-3f);
  EXPECT_NEAR(shade(conic, 20 + r * std::cos(-ang), 20 + r * std::sin(-ang)).b, 0.7f, 2e-3f);

  // Top to bottom over the rect-pair primitive's box.
  DrawCmd vertical = box_cmd(0, 0, 20, 40, ShadeMode::kRectPair, kRed);
  vertical.colour2 = kBlue;
  const auto word = [](std::uint32_t x, std::uint32_t y) { return std::bit_cast<float>(x | (y << 14)); };
  vertical.shape[0] = vertical.shape[2] = word(0, 0);
  vertical.shape[1] = vertical.shape[3] = word(16383, 16383);
  EXPECT_NEAR(shade(vertical, 10, 10).b, 0.25f, 1e-5f);
  EXPECT_NEAR(shade(vertical, 10, 30).b, 0.75f, 1e-5f);
}

TEST(Brushes, PatternStripesCheckersAndDots) {
  // Stripes, duty 0.5, period 10, angle 0: 5 px stripes of the second colour
  // centred in every period, half coverage at their edges.
  DrawCmd p = box_cmd(0, 0, 40, 20, ShadeMode::kPattern, kRed);
  p.colour2 = kBlue;
  p.extra[0] = 10;
  p.extra[1] = 0.5f;
  // Box-relative x = px - 20.
  EXPECT_FLOAT_EQ(shade(p, 25, 10).b, 1.0f);       // fu = 0.5: the stripe's middle
  EXPECT_NEAR(shade(p, 22.5f, 10).b, 0.5f, 1e-5f);  // its edge
  EXPECT_NEAR(shade(p, 27.5f, 10).b, 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(shade(p, 20.25f, 10).b, 0.0f);  // between stripes
  for (float x = 0.5f; x < 40; x += 1) {
    const float b = shade(p, x, 10).b;
    EXPECT_EQ(b, shade(p, std::fmod(x + 10, 40), 10).b) << x;  // one period on
  }
  // Checker: opposite colours in diagonal cells; dots of diameter P·D.
  p.value3 = 1;
  const float a = shade(p, 22.5f, 2.5f).b, b = shade(p, 27.5f, 2.5f).b;
  EXPECT_NEAR(a + b, 1.0f, 1e-5f);
  EXPECT_NE(a, b);
  p.value3 = 2;
  EXPECT_FLOAT_EQ(shade(p, 25, 15).b, 1.0f);  // a dot's centre: (fu, fv) = (0.5, 0.5)
  EXPECT_FLOAT_EQ(shade(p, 20.5f, 10.5f).b, 0.0f);
}

TEST(Brushes, ImageBrushFindsItsTextureOrShowsTheColour) {
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255};  // red | green
  const welmo_cpu::renderer::TextureEntry images[] = {{texels.data(), texels.size(), 7, 2, 1}};
  const k::TextureTable table = k::build_texture_table(images);
  k::ShadeInputs in;
  in.texture_table = &table;
  DrawCmd c = box_cmd(0, 0, 20, 10, ShadeMode::kImage, rgba(255, 255, 255, 255));
  c.extra[0] = 0;
  c.extra[1] = 0;
  c.extra[2] = 1;
  c.extra[3] = 1;
  c.colour2 = 7;
  RasterCmd r;
  welmo_cpu::raster_cmd::prepare_raster_cmd(r, c);
  k::RasterImage slot;
  const k::Rgba left = k::shade_span(r, 2.5f, 5, in, slot);
  EXPECT_FLOAT_EQ(left.r, 1.0f);
  EXPECT_EQ(left.g, 0.0f);
  EXPECT_EQ(slot.data, texels.data());  // the found image is bound
  EXPECT_FLOAT_EQ(k::shade_span(r, 17.5f, 5, in, slot).g, 1.0f);
  // An unknown id: the command's colour, and the slot is cleared.
  c.colour = rgba(10, 20, 30, 255);
  c.colour2 = 99;
  welmo_cpu::raster_cmd::prepare_raster_cmd(r, c);
  const std::vector<std::uint8_t> atlas(16, 0);
  slot = {atlas.data(), atlas.size(), 2, 2};
  const k::Rgba miss = k::shade_span(r, 2.5f, 5, in, slot);
  EXPECT_EQ(slot.data, nullptr);
  EXPECT_NEAR(miss.r, 10 / 255.0f, 1e-4f);
  EXPECT_NEAR(miss.b, 30 / 255.0f, 1e-4f);
}

TEST(Borders, UniformPerSideDashedAndDarkRim) {
  // Uniform 2 px red border on a blue box: full border 1 px in, half at
  // 2 px, fill at 3 px.
  DrawCmd b = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect, kBlue, 4);
  b.extra[0] = 2;
  b.value3 = kRed;
  EXPECT_FLOAT_EQ(shade(b, 1, 20).r, 1.0f);  // d = -1
  const k::Rgba edge = shade(b, 2, 20);      // d = -2
  EXPECT_NEAR(edge.r, 0.5f, 1e-6f);
  EXPECT_NEAR(edge.b, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(shade(b, 3, 20).b, 1.0f);  // d = -3
  // A transparent border colour draws nothing of the border.
  b.value3 = rgba(255, 0, 0, 0);
  EXPECT_FLOAT_EQ(shade(b, 1, 20).b, 1.0f);

  // Per-side word 0x04000400: 2 px left and right, none top and bottom.
  DrawCmd s = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect, kBlue);
  s.extra[1] = std::bit_cast<float>(0x04000400u);
  s.value3 = kRed;
  EXPECT_FLOAT_EQ(shade(s, 1, 20).r, 1.0f);
  EXPECT_FLOAT_EQ(shade(s, 39, 20).r, 1.0f);
  EXPECT_NEAR(shade(s, 2, 20).r, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(shade(s, 3, 20).b, 1.0f);
  EXPECT_FLOAT_EQ(shade(s, 20, 0.5f).b, 1.0f);
  EXPECT_FLOAT_EQ(shade(s, 20, 39.5f).b, 1.0f);

  // Dashed: dash length 0 is invalid, so 6 px dashes and 4 px gaps, as the
  // arc length along the outline says; other primitives 6 in 10.
  DrawCmd d = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect | RasterFlags::kDashed, kBlue);
  d.extra[0] = 2;
  d.value3 = kRed;
  d.extra[1] = 0;
  d.extra[2] = 0;
  DrawCmd d64 = d;
  d64.extra[1] = 6;
  d64.extra[2] = 4;
  DrawCmd other = d;
  other.flags = ShadeMode::kLinearGradient | RasterFlags::kDashed;
  other.extra[0] = 2;
  other.value3 = kRed;
  other.colour2 = kBlue;
  std::vector<float> reds;
  for (float y = 0.5f; y < 40; y += 1) {
    const float r = shade(d, 39, y).r;
    EXPECT_EQ(r, shade(d64, 39, y).r) << y;
    EXPECT_NEAR(r, shade(other, 39, y).r, 1e-6f) << y;
    reds.push_back(r);
  }
  int lit = 0;
  for (const float r : reds) lit += r > 0.99f ? 1 : 0;
  EXPECT_GT(lit, 8);
  EXPECT_LT(lit, 36);
  DrawCmd d73 = d;
  d73.extra[1] = 7;
  d73.extra[2] = 3;
  bool differs = false;
  for (float y = 0.5f; y < 40; y += 1) differs = differs || shade(d73, 39, y).r != shade(d, 39, y).r;
  EXPECT_TRUE(differs);

  // Dark rim with width 0: the outermost pixel darkens (alpha up to 0.7, no
  // colour), no ring.
  DrawCmd rim = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect | RasterFlags::kDarkRim, rgba(255, 255, 255, 0));
  rim.value3 = kRed;
  const k::Rgba outer = shade(rim, 20, 0.5f);  // d = -0.5: cov 1, c1 0
  EXPECT_NEAR(outer.a, 0.7f, 1e-6f);
  EXPECT_EQ(outer.r, 0.0f);
  EXPECT_EQ(shade(rim, 20, 2.5f).a, 0.0f);
  // With a width, the ring inside the rim takes the border colour.
  rim.extra[0] = 2;
  EXPECT_FLOAT_EQ(shade(rim, 20, 2.5f).r, 1.0f);
}

TEST(Highlights, TopLineLitBorderAndPointerGlow) {
  // Square corners: only the top 1.25 px rows are lightened.
  DrawCmd t = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect | RasterFlags::kTopHighlight, rgba(0, 0, 0, 255));
  EXPECT_NEAR(shade(t, 20, 0.5f).r, 0.07f, 1e-6f);
  EXPECT_EQ(shade(t, 20, 2.5f).r, 0.0f);
  // A lit border takes its first colour on edges facing up, the second
  // colour facing down.
  DrawCmd l = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect | RasterFlags::kLitBorder, kBlue);
  l.extra[0] = 2;
  l.value3 = kRed;
  l.extra[2] = std::bit_cast<float>(rgba(0, 255, 0, 255));
  // Top edge: t = 0.85, the first colour by t^2.
  EXPECT_NEAR(straight(shade(l, 20, 1).r, shade(l, 20, 1)), 0.7225f, 1e-5f);
  EXPECT_NEAR(straight(shade(l, 20, 1).g, shade(l, 20, 1)), 0.2775f, 1e-5f);
  EXPECT_FLOAT_EQ(shade(l, 20, 39).g, 1.0f);
  // The inner top line: a 1.25 px band just inside the border, in the second
  // border colour, on edges facing up.
  DrawCmd i = box_cmd(0, 0, 40, 40, ShadeMode::kRoundRect | RasterFlags::kInset, kBlue);
  i.extra[2] = std::bit_cast<float>(rgba(0, 255, 0, 255));
  EXPECT_FLOAT_EQ(shade(i, 20, 0.5f).g, 1.0f);
  EXPECT_EQ(shade(i, 20, 39.5f).g, 0.0f);
  EXPECT_EQ(shade(i, 20, 3.5f).g, 0.0f);
  // Pointer glow brightens near the pointer only.
  DrawCmd g = box_cmd(0, 0, 1200, 40, ShadeMode::kRoundRect | RasterFlags::kPointerGlow, rgba(0, 0, 0, 255));
  k::ShadeInputs in;
  in.pointer_pos = {20, 20};
  EXPECT_NEAR(shade(g, 20, 20, in).b, 0.115f, 1e-4f);
  EXPECT_EQ(shade(g, 1190, 20, in).b, 0.0f);
}

TEST(Shapes, RectPairsAndPolygonsFillThroughTheKernel) {
  // Two boxes of a 100 x 40 frame, left half and right half with a gap,
  // melted with k = 16.
  DrawCmd pair = box_cmd(0, 0, 100, 40, ShadeMode::kRectPair, kRed);
  pair.colour2 = kRed;
  const auto word = [](std::uint32_t x, std::uint32_t y) { return std::bit_cast<float>(x | (y << 14)); };
  pair.shape[0] = word(0, 0);
  pair.shape[1] = word(16383 * 45 / 100, 16383);
  pair.shape[2] = word(16383 * 55 / 100, 0);
  pair.shape[3] = word(16383, 16383);
  pair.extra[1] = 0;
  EXPECT_EQ(shade(pair, 50, 20).a, 0.0f);  // the gap
  EXPECT_EQ(shade(pair, 20, 20).a, 1.0f);
  pair.extra[1] = 32;  // 5 px from both: 8 px of melt closes the gap
  EXPECT_EQ(shade(pair, 50, 20).a, 1.0f);
  // A hexagon inside its box: its vertices on the diagonals' directions
  // leave the box corners empty.
  DrawCmd hex = box_cmd(0, 0, 40, 40, ShadeMode::kPolygon, kRed);
  hex.shape[0] = 0;
  hex.shape[1] = 6;
  EXPECT_EQ(shade(hex, 20, 20).a, 1.0f);
  EXPECT_EQ(shade(hex, 1, 1).a, 0.0f);
}

TEST(Shapes, AGlassBridgeFromTheDisplayListDrawsBothButtonsAndTheirSeam) {
  // Two 60 x 16 buttons 4 px apart, as the display list's glass pass
  // packs them into one kind-14 command; drawn here without the glass
  // material.
  using welmo_core::context::Context;
  Context ctx = Context::make(400, 300, 1.0f);
  const auto root = welmo_core::paint_test::add_node(ctx, welmo_core::context::kNone, 1, {0, 0, 400, 300});
  const auto a = welmo_core::paint_test::add_node(ctx, root, 2, {10, 10, 60, 16});
  const auto b = welmo_core::paint_test::add_node(ctx, root, 3, {74, 10, 60, 16});
  ctx.nodes[a].fill_colour = ctx.nodes[b].fill_colour = 0xFF808080u;
  welmo_core::display_list::GlassSurface sa;
  sa.rect = {10, 10, 60, 16};
  sa.clip = {0, 0, 400, 300};
  sa.id = 100;
  sa.node = a;
  sa.radius = 8;
  sa.colours = {0xFF0000FFu, 0xFF0000FFu, 0};
  welmo_core::display_list::GlassSurface sb = sa;
  sb.rect = {74, 10, 60, 16};
  sb.id = 200;
  sb.node = b;
  ctx.glass_surfaces = {sa, sb};
  welmo_core::paint_test::RecordingMeasurer m;
  ctx.build_display_list({0, 0, 400, 300}, m);
  ASSERT_EQ(ctx.glass_bridges.size(), 1u);
  DrawCmd bridge = ctx.glass_bridges[0].cmd;
  ASSERT_EQ(bridge.flags & ShadeMode::kMask, ShadeMode::kRectPair);
  bridge.flags &= ~(RasterFlags::kGlass | RasterFlags::kGlassBevel);
  EXPECT_EQ(shade(bridge, 40, 18).a, 1.0f);   // inside the first button
  EXPECT_EQ(shade(bridge, 104, 18).a, 1.0f);  // inside the second
  // The seam: 2 px from either button, melted by k / 4 with the bridge's
  // smoothness k = 0.733 x (2.4 x 4 + 0.24 x 16) = 9.86: d = -0.46.
  EXPECT_NEAR(shade(bridge, 72, 18).a, 0.96f, 0.005f);
  EXPECT_EQ(shade(bridge, 40, 30).a, 0.0f);   // below the pair
  // The rounded ends stay round: the outer corners are cut by the 8 px radius.
  EXPECT_EQ(shade(bridge, 10.5f, 10.5f).a, 0.0f);
  EXPECT_EQ(shade(bridge, 133.5f, 25.5f).a, 0.0f);
  EXPECT_EQ(shade(bridge, 12, 18).a, 1.0f);
}

}  // namespace shape_fill_test
