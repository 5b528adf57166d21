// Golden images of the scalar variant: brushes, borders, dashes, glyph
// blits, the per-channel coverage blend and images. Other variants and the
// fast routes are held to these by the equivalence tests. Regenerate with
// VESK_UPDATE_GOLDENS=1 and look at the PNGs before committing them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../../welmo-core/tests/paint_nodes.hpp"
#include "tile.hpp"
#include "cmd_builders.hpp"
#include "golden_scenes.hpp"
#include "raster_test_support.hpp"
#include "welmo-core/context.hpp"

namespace golden_test {

using oslayer::cpu_features::Level;
using welmo_cpu::renderer::AtlasViews;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

using welmo_cpu_test::golden_scenes::kH;
using welmo_cpu_test::golden_scenes::kW;
namespace scenes = welmo_cpu_test::golden_scenes;

// Builds lists of draw commands, renders them at the scalar level and compares each frame with a
// stored PNG. The scene functions return only commands; check() adds the synthetic atlases and
// texture built here, draws the whole frame over a transparent clear and passes the pixels on for
// comparison. Tests that need a Context or meshes prepare those first and still end in check(),
// while the rotated card calls render_tiles itself to pass transforms and rounded clips. A
// command's extra, shape, colour2 and value3 slots change meaning with its mode and flags. The
// inputs come from fixed formulas, so editing one changes the images as surely as a renderer
// change does.
struct Inputs {
  std::vector<std::uint8_t> glyphs;  // 128 x 64 coverage
  std::vector<std::uint8_t> colours;  // 64 x 64 RGBA
  std::vector<std::uint8_t> texture;  // 16 x 16 RGBA, id 9
  Inputs() : glyphs(128 * 64), colours(64 * 64 * 4), texture(16 * 16 * 4) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 128; ++x) {
        // Rings and bars that look like strokes of letters.
        const int dx = x % 16 - 8, dy = y % 16 - 8;
        // Coverage peaks where the squared distance from the cell's centre is 30 and falls by 12
        // per unit: offset (5, 2) gives 29, so 255 - 12 = 243. The centre itself gives -105 before
        // the clamp, hence a hollow ring.
        const int ring = std::abs(dx * dx + dy * dy - 30) * 12;
        glyphs[y * 128 + x] = static_cast<std::uint8_t>(std::clamp(255 - ring, 0, 255));
      }
    }
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        std::uint8_t* p = &colours[(y * 64 + x) * 4];
        p[0] = static_cast<std::uint8_t>(x * 4);
        p[1] = static_cast<std::uint8_t>(y * 4);
        p[2] = static_cast<std::uint8_t>(255 - x * 2);
        // The left half is opaque and the right half runs from alpha 128 to 191 down the rows, so
        // one image exercises both the opaque and the blended case.
        p[3] = static_cast<std::uint8_t>(x < 32 ? 255 : 128 + y);
      }
    }
    for (int i = 0; i < 256; ++i) {
      // Squares of 4 x 4 texels. Texel 4 of row 0 gives (1 + 0) % 2 = 1, off; texel 4 of row 4
      // gives (1 + 1) % 2 = 0, on again.
      const bool on = ((i % 16) / 4 + (i / 16) / 4) % 2 == 0;
      texture[i * 4 + 0] = on ? 240 : 30;
      texture[i * 4 + 1] = on ? 200 : 60;
      texture[i * 4 + 2] = on ? 40 : 160;
      texture[i * 4 + 3] = 255;
    }
  }
  // The views carry the vectors' data pointers, so this Inputs must stay alive and unresized until
  // rendering is done.
  AtlasViews views() const {
    return {{glyphs.data(), glyphs.size(), 128, 64}, {colours.data(), colours.size(), 64, 64}};
  }
};

// Fills all four extra slots, so anything stored there earlier is lost. The command is returned by
// reference so that a caller can go on to set colour2 in the same statement.
DrawCmd& uv(DrawCmd& c, float u0, float v0, float u1, float v1) {
  c.extra[0] = u0;
  c.extra[1] = v0;
  c.extra[2] = u1;
  c.extra[3] = v1;
  return c;
}

Scene brushes() {
  Scene s;
  DrawCmd& lin = s.box(4, 4, 40, 30, rgba(250, 60, 40, 255), 6, ShadeMode::kLinearGradient);
  lin.colour2 = rgba(40, 80, 250, 255);
  lin.extra[1] = 0.6f;
  DrawCmd& rad = s.box(44, 4, 84, 30, rgba(255, 255, 255, 255), 8, ShadeMode::kRadialGradient);
  rad.colour2 = rgba(20, 120, 60, 255);
  DrawCmd& foc = s.box(88, 4, 124, 30, rgba(255, 240, 120, 255), 0, ShadeMode::kRadialGradient);
  foc.colour2 = rgba(160, 20, 120, 255);
  foc.extra[1] = 0.5f;
  foc.extra[2] = -0.3f;
  DrawCmd& con = s.box(4, 34, 40, 64, rgba(250, 20, 20, 255), 15, ShadeMode::kConicGradient);
  con.colour2 = rgba(20, 20, 250, 255);
  con.extra[1] = con.extra[2] = 0.5f;
  const std::uint32_t kinds[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    DrawCmd& p = s.box(44.0f + 27 * i, 34, 68.0f + 27 * i, 64, rgba(240, 240, 230, 255), 4, ShadeMode::kPattern);
    p.colour2 = rgba(50, 70, 90, 255);
    p.extra[0] = 8;
    p.extra[1] = 0.5f;
    p.extra[2] = 0.5f;
    // For a pattern value3 selects the kind, whereas borders() stores the border colour in the
    // same slot.
    p.value3 = kinds[i];
  }
  DrawCmd& pair = s.box(4, 68, 60, 92, rgba(90, 200, 250, 255), 0, ShadeMode::kRectPair);
  pair.colour2 = rgba(20, 60, 140, 255);
  // Packs two 14-bit numbers, x in the low bits and y above them, and keeps the bit pattern in a
  // float slot. Nothing is masked: an x above 16383 would spill into y.
  const auto word = [](std::uint32_t x, std::uint32_t y) { return std::bit_cast<float>(x | (y << 14)); };
  pair.shape[0] = word(0, 0);
  // Integer division gives 6553, about 0.4 of the 16383 full scale. Multiplying before dividing
  // keeps the precision; 4 / 10 on its own would be 0.
  pair.shape[1] = word(16383 * 4 / 10, 16383);
  pair.shape[2] = word(16383 * 6 / 10, 4000);
  pair.shape[3] = word(16383, 12000);
  pair.extra[1] = 24;
  // Same packing as word(), here with 24 and 40 in plain units instead of fractions of 16383.
  pair.extra[2] = std::bit_cast<float>(24u | (40u << 14));
  DrawCmd& star = s.box(64, 66, 92, 94, rgba(250, 210, 40, 255), 0, ShadeMode::kPolygon);
  star.shape[0] = 1;
  star.shape[1] = 5;
  star.shape[2] = 0.45f;
  star.shape[3] = -1.5708f;
  DrawCmd& img = s.box(96, 66, 124, 94, rgba(255, 255, 255, 255), 6, ShadeMode::kImage);
  // colour2 holds the id of a registered texture; 9 must match the entry check() passes.
  uv(img, 0, 0, 1, 1).colour2 = 9;
  return s;
}

Scene borders() {
  Scene s;
  DrawCmd& u = s.box(4, 4, 44, 34, rgba(30, 60, 120, 255), 8);
  u.extra[0] = 3;
  u.value3 = rgba(250, 200, 60, 255);
  DrawCmd& side = s.box(48, 4, 84, 34, rgba(230, 230, 240, 255), 6);
  // One byte per side in half pixels, starting at the low byte with the top: 0x02, 0x0A, 0x00,
  // 0x04 are 2, 10, 0 and 4 halves.
  side.extra[1] = std::bit_cast<float>(0x04000A02u);  // top 1, right 5, bottom 0, left 2
  side.value3 = rgba(200, 40, 40, 255);
  DrawCmd& rim = s.box(88, 4, 124, 34, rgba(120, 200, 160, 255), 10, ShadeMode::kRoundRect | RasterFlags::kDarkRim);
  rim.extra[0] = 2;
  rim.value3 = rgba(255, 255, 255, 200);
  DrawCmd& lit = s.box(4, 40, 44, 70, rgba(60, 60, 70, 255), 9, ShadeMode::kRoundRect | RasterFlags::kLitBorder);
  lit.extra[0] = 2;
  lit.value3 = rgba(255, 255, 255, 255);
  // A second colour travels as raw bits in a float slot. A numeric conversion instead of bit_cast
  // would change the channels.
  lit.extra[2] = std::bit_cast<float>(rgba(40, 40, 40, 255));
  DrawCmd& inset = s.box(48, 40, 84, 70, rgba(70, 110, 200, 255), 7, ShadeMode::kRoundRect | RasterFlags::kInset);
  inset.extra[2] = std::bit_cast<float>(rgba(255, 255, 255, 180));
  s.box(88, 40, 124, 70, rgba(40, 40, 44, 255), 0, ShadeMode::kRoundRect | RasterFlags::kTopHighlight);
  DrawCmd& lin = s.box(4, 74, 60, 92, rgba(250, 120, 60, 255), 9, ShadeMode::kLinearGradient, 0.8f);
  lin.colour2 = rgba(250, 220, 60, 255);
  lin.extra[0] = 2;
  lin.value3 = rgba(120, 40, 20, 255);
  DrawCmd& sq = s.box(64, 74, 124, 92, rgba(200, 200, 210, 255), 9, ShadeMode::kRoundRect | RasterFlags::kSquircle);
  sq.extra[0] = 1.5f;
  sq.value3 = rgba(20, 20, 20, 255);
  return s;
}

Scene dashes() {
  Scene s;
  // Dash and gap lengths for extra[1] and extra[2]. The first pair leaves both at zero, the case
  // without explicit lengths; the corner radius grows alongside as 0, 6 and 12.
  const float lengths[][2] = {{0, 0}, {3, 2}, {10, 3}};
  for (int i = 0; i < 3; ++i) {
    DrawCmd& d = s.box(4.0f + 41 * i, 4, 40.0f + 41 * i, 44, rgba(30, 35, 45, 255), 6.0f * i,
                       ShadeMode::kRoundRect | RasterFlags::kDashed);
    d.extra[0] = 2;
    d.extra[1] = lengths[i][0];
    d.extra[2] = lengths[i][1];
    d.value3 = rgba(120, 220, 255, 255);
  }
  // Dashes over a gradient fill. No lengths are set here: extra[1], which brushes() uses for a
  // gradient parameter, keeps its initial value.
  DrawCmd& g = s.box(4, 50, 124, 92, rgba(60, 20, 90, 255), 20, ShadeMode::kLinearGradient | RasterFlags::kDashed);
  g.colour2 = rgba(20, 90, 60, 255);
  g.extra[0] = 3;
  g.value3 = rgba(255, 255, 255, 230);
  return s;
}

Scene glyphs() {
  Scene s;
  // Whole texels at several tints, then the same glyph rows from a source
  // rectangle starting between two texel columns.
  for (int i = 0; i < 6; ++i) {
    DrawCmd& g = s.box(4.0f + 20 * i, 4, 20.0f + 20 * i, 20, rgba(250 - 40 * i, 60 + 30 * i, 200, 255 - 20 * i), 0,
                       ShadeMode::kGlyphMask);
    // Each 16 px box takes one 16-texel cell of the atlas's top row, so pixels and texels line up
    // one to one: i = 2 reads columns 32 to 47.
    uv(g, (16.0f * i) / 128, 0, (16.0f * i + 16) / 128, 16.0f / 64);
  }
  DrawCmd& wide = s.box(4, 28, 124, 44, rgba(255, 255, 255, 255), 0, ShadeMode::kGlyphMask);
  // Still one texel per pixel, but pixel k samples at column k + 0.75 while texel centres lie at k
  // + 0.5, so neighbouring columns mix 3 to 1. The rows stay aligned.
  uv(wide, 0.25f / 128, 16.0f / 64, 120.25f / 128, 32.0f / 64);
  DrawCmd& half = s.box(4, 48, 124, 64, rgba(255, 220, 120, 255), 0, ShadeMode::kGlyphMask);
  // Half a column off: each sample falls midway between two texel centres and weighs them equally,
  // where a rounding difference shows most readily.
  uv(half, 4.5f / 128, 32.0f / 64, 124.5f / 128, 48.0f / 64);
  // 40 x 16 texels stretched over 60 x 24 px, a scale of 1.5 both ways, with the box's left and
  // right edges on half pixels.
  DrawCmd& scaled = s.box(4.5f, 68, 64.5f, 92, rgba(160, 255, 160, 255), 0, ShadeMode::kGlyphMask);
  uv(scaled, 0, 48.0f / 64, 40.0f / 128, 1);
  return s;
}

Scene coverage() {
  Scene s;
  // An opaque backdrop gives the per-channel blend a destination colour to mix with.
  s.box(0, 0, 128, 96, rgba(250, 250, 245, 255));
  const std::uint32_t colours[] = {rgba(0, 0, 0, 255), rgba(200, 30, 30, 255), rgba(30, 90, 220, 200)};
  for (int i = 0; i < 3; ++i) {
    DrawCmd& c = s.box(4.0f + 41 * i, 8, 40.0f + 41 * i, 88, colours[i], 0, ShadeMode::kCoverageImage);
    // One texel per pixel across and 1.25 px per texel down. For i = 2 the rectangle ends at
    // 68/64, four texels beyond the atlas's right edge, so u above 1 is covered too.
    uv(c, (16.0f * i) / 64, 0, (16.0f * i + 36) / 64, 1);
  }
  return s;
}

Scene images() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(60, 60, 60, 255));
  DrawCmd& whole = s.box(4, 4, 68, 68, rgba(255, 255, 255, 255), 0, ShadeMode::kImage);
  uv(whole, 0, 0, 1, 1);
  DrawCmd& part = s.box(72, 4, 104, 36, rgba(255, 255, 255, 255), 0, ShadeMode::kImage);
  // Texels 16 to 47 at their own size. The range crosses column 32, where the atlas turns
  // translucent and the grey backdrop starts to show.
  uv(part, 16.0f / 64, 16.0f / 64, 48.0f / 64, 48.0f / 64);
  DrawCmd& tinted = s.box(72, 40, 124, 92, rgba(255, 120, 120, 255), 10, ShadeMode::kImage);
  uv(tinted, 0, 0, 1, 1);
  DrawCmd& tex = s.box(4, 72, 68, 92, rgba(255, 255, 255, 255), 0, ShadeMode::kImage);
  // The id in colour2 makes this read the registered 16 x 16 checker; the three images above leave
  // colour2 alone and use the 64 x 64 colour atlas.
  uv(tex, 0, 0, 1, 1).colour2 = 9;
  return s;
}

// Must return void for ASSERT_TRUE to compile. A failed assertion leaves only this function, so a
// caller that adds steps after check() would still run them.
void check(const std::string& name, const Scene& scene, const welmo_cpu::renderer::MeshInput& meshes = {},
           std::uint32_t width = kW, std::uint32_t height = kH) {
  const Inputs in;
  const welmo_cpu::renderer::TextureEntry textures[] = {{in.texture.data(), in.texture.size(), 9, 16, 16}};
  // Has to be a named local: it then lives past the render, keeping the scalar level chosen
  // throughout.
  welmo_cpu_test::ForcedLevel scalar(Level::Scalar);
  ASSERT_TRUE(scalar.ok());
  CpuRenderer r = CpuRenderer::make(width, height);
  r.render(scene.cmds, welmo_cpu_test::whole(r), rgba(0, 0, 0, 0), in.views(), textures, meshes);
  welmo_cpu_test::expect_golden(name, welmo_cpu_test::frame_image(r));
}

// The file name ties a test to its golden and must stay unique, or two tests would compare
// against, and regenerate, the same image.
TEST(Golden, Brushes) { check("brushes.png", brushes()); }
TEST(Golden, Borders) { check("borders.png", borders()); }
TEST(Golden, Dashes) { check("dashes.png", dashes()); }
TEST(Golden, GlyphBlits) { check("glyph_blits.png", glyphs()); }
TEST(Golden, CoverageBlend) { check("coverage_blend.png", coverage()); }
TEST(Golden, Images) { check("images.png", images()); }
TEST(Golden, Shadows) { check("shadows.png", scenes::shadows()); }
TEST(Golden, StrokesAndCaps) { check("strokes.png", scenes::strokes()); }
TEST(Golden, RingsAndCurves) { check("rings_curves.png", scenes::rings_and_curves()); }

TEST(Golden, PanIndicatorAndPressRingFromAContext) {
  // The Context's own indicator commands: a pan with the middle button held
  // on two axes, settled for a second of frames, and a long press half way.
  constexpr std::uint32_t w = 240, h = 140;
  welmo_core::context::Context ctx = welmo_core::context::Context::make(w, h, 1.0f);
  ctx.pan_active = 1;
  ctx.input.button_down[2] = true;
  ctx.input.pointer_pos = {60.0f, 70.0f};
  ctx.pan_axes = {1, 1};
  for (int i = 0; i < 60; ++i) {
    // Cleared each frame so that only the last, settled frame's commands are left for the image.
    ctx.display_list.clear();
    ctx.springs_animating = 0;
    (void)ctx.draw_pan_indicator(w, h);
  }
  ctx.input.long_press_timer = 0.225f;
  ctx.input.pointer_valid = true;
  ctx.input.touch_start_pos = {170.0f, 70.0f};
  (void)ctx.draw_press_ring(w, h);
  // Stops before the comparison if the indicators produced too little, so a bare backdrop can't be
  // stored as the golden.
  ASSERT_GE(ctx.display_list.size(), 2u);
  Scene s;
  s.box(0, 0, w, h, rgba(50, 60, 80, 255));
  s.cmds.insert(s.cmds.end(), ctx.display_list.begin(), ctx.display_list.end());
  check("indicators.png", s, {}, w, h);
}

TEST(Golden, TexturedMesh) {
  // A fan of textured triangles with vertex tints over a backdrop, plus an
  // untextured gradient triangle; the texture is the checker of id 9.
  Scene s;
  s.box(0, 0, 128, 96, rgba(30, 30, 40, 255));
  std::vector<welmo_math::mesh::MeshVertex> v = {{64, 48, 0.5f, 0.5f, rgba(255, 255, 255, 255)}};
  // Nine rim vertices for eight triangles: the last repeats the first one's position with its own
  // tint, green 240 against 120, which leaves a colour seam at angle 0.
  for (int i = 0; i <= 8; ++i) {
    const float a = 0.785398f * static_cast<float>(i);
    v.push_back({64 + 40 * std::cos(a), 48 + 40 * std::sin(a), 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a),
                 rgba(255, static_cast<std::uint32_t>(120 + 15 * i), 200, 255)});
  }
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 1; i <= 8; ++i) idx.insert(idx.end(), {0, i, i + 1});
  const std::uint32_t base = static_cast<std::uint32_t>(v.size());
  v.push_back({4, 4, 0, 0, rgba(255, 0, 0, 255)});
  v.push_back({40, 8, 0, 0, rgba(0, 255, 0, 200)});
  v.push_back({10, 40, 0, 0, rgba(0, 0, 255, 120)});
  // Adding base here would give 10 to 12, out of range for a draw of 3 vertices, and the triangle
  // would be skipped.
  idx.insert(idx.end(), {0, 1, 2});  // relative to the draw's first vertex
  // Vertex start and count, index start and count, clip, texture id, textured flag. With a centre
  // and nine rim vertices base is 10, and the eight triangles use 24 indices.
  welmo_math::mesh::MeshItem fan{0, base, 0, 24, {0, 0, 128, 96}, 9, 1};
  welmo_math::mesh::MeshItem flat{base, 3, 24, 3, {0, 0, 128, 96}, 0, 0};
  const welmo_math::mesh::MeshItem draws[2] = {fan, flat};
  // The last two numbers put no draw in the first part and split the list after command 1, so both
  // meshes land over the backdrop.
  check("textured_mesh.png", s, {v, idx, draws, 0, 1});
}

TEST(Golden, FrostedGlass) { check("frosted_glass.png", scenes::frosted_glass()); }
TEST(Golden, BevelGlass) { check("bevel_glass.png", scenes::bevel_glass()); }
TEST(Golden, Lens) { check("lens.png", scenes::lens()); }

TEST(Golden, RotatedRoundedClipCard) {
  // A card turned by 20 degrees about its centre, its content clipped by a
  // rounded rectangle in frame pixels.
  Scene s;
  s.box(0, 0, kW, kH, rgba(40, 44, 52, 255));
  const std::uint32_t turned = ShadeMode::kRoundRect | RasterFlags::kTransformed;
  DrawCmd& card = s.box(24, 24, 104, 72, rgba(240, 240, 250, 255), 8, turned);
  // Picks entry 1 of transforms, stored as integer bits; entry 0 is the identity.
  card.extra[2] = std::bit_cast<float>(1u);
  DrawCmd& stripe = s.box(0, 30, 128, 44, rgba(220, 60, 50, 255), 0, ShadeMode::kRoundRect | RasterFlags::kRoundedClip);
  // Index into r.rounded_clips, which holds a single entry. The stripe lacks kTransformed, so it
  // isn't turned with the card.
  stripe.colour2 = 0u;
  const float c = std::cos(0.349066f), sn = std::sin(0.349066f);
  // The offsets keep the card's centre (64, 48) fixed: x becomes 64c - 48sn + (64 - 64c + 48sn) =
  // 64, and y works out to 48 likewise. Move the card and both offsets must follow.
  const welmo_cpu::renderer::Affine transforms[] = {
      {1, 0, 0, 1, 0, 0}, {c, sn, -sn, c, 64 - c * 64 + sn * 48, 48 - sn * 64 - c * 48}};
  welmo_cpu_test::ForcedLevel scalar(Level::Scalar);
  ASSERT_TRUE(scalar.ok());
  CpuRenderer r = CpuRenderer::make(kW, kH);
  r.rounded_clips = {{30, 20, 68, 40, 12, 4, 12, 4}};
  // The final false keeps the work on the calling thread.
  welmo_cpu::tile::render_tiles(r, s.cmds, welmo_cpu_test::whole(r), 0, {}, {}, transforms, nullptr, false);
  welmo_cpu_test::expect_golden("rotated_card.png", welmo_cpu_test::frame_image(r));
}

TEST(Golden, GlassBridgeFromAContextFrame) {
  // Two glass buttons 4 px apart: the display list melts them into one
  // bridge command, drawn as bevelled glass over the backdrop.
  using welmo_core::context::Context;
  constexpr std::uint32_t w = 160, h = 60;
  Context ctx = Context::make(w, h, 1.0f);
  const auto root = welmo_core::paint_test::add_node(ctx, welmo_core::context::kNone, 1, {0, 0, 160, 60});
  const auto a = welmo_core::paint_test::add_node(ctx, root, 2, {14, 18, 60, 24});
  const auto b = welmo_core::paint_test::add_node(ctx, root, 3, {78, 18, 60, 24});
  ctx.nodes[a].fill_colour = ctx.nodes[b].fill_colour = 0;
  welmo_core::display_list::GlassSurface sa;
  sa.rect = {14, 18, 60, 24};
  sa.clip = {0, 0, 160, 60};
  sa.id = 100;
  sa.node = a;
  sa.radius = 12;
  sa.colours = {0x50FFFFFFu, 0x50FFFFFFu, 0};
  // Copied once sa is complete, so clip, radius and colours are shared; rect, id and node must
  // then be replaced to make it a separate surface.
  welmo_core::display_list::GlassSurface sb = sa;
  sb.rect = {78, 18, 60, 24};
  sb.id = 200;
  sb.node = b;
  ctx.glass_surfaces = {sa, sb};
  welmo_core::paint_test::RecordingMeasurer m;
  ctx.build_display_list({0, 0, 160, 60}, m);
  // Without this a failed merge would show up only as an image difference. The surfaces must be in
  // place before build_display_list for a bridge to form.
  ASSERT_EQ(ctx.glass_bridges.size(), 1u);
  Scene s;
  // The backdrop goes in ahead of the context's commands because the glass is drawn over what is
  // already there.
  scenes::glass_backdrop(s, w, h);
  s.cmds.insert(s.cmds.end(), ctx.display_list.begin(), ctx.display_list.end());
  std::size_t glass = 0;
  for (const DrawCmd& c : s.cmds) glass += (c.flags & RasterFlags::kGlass) != 0;
  EXPECT_GE(glass, 1u);
  check("glass_bridge.png", s, {}, w, h);
}

}  // namespace golden_test
