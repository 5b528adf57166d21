// The renderer's programs, called as the stand-in device calls them: with
// hand-built bindings for one vertex or one pixel, and, for the full-screen
// triangle, through a draw on the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "cmd_builders.hpp"
#include "fullscreen_draw.hpp"
#include "oslayer/com.hpp"
#include "oslayer/d3d11/standin.hpp"
#include "oslayer/d3d11/texel.hpp"
#include "program_harness.hpp"
#include "shader_blobs.hpp"
#include "welmo-hal/frame.hpp"

namespace shaders_test {

namespace dx = oslayer::d3d11;
namespace sd = oslayer::d3d11::standin;
using oslayer::com::ComPtr;
using welmo_hal::backend::FrameUniforms;
using welmo_hal::backend::KawaseParams;
using welmo_hal::backend::MeshUniforms;
using welmo_hal::d3d11::ShaderProgram;
using welmo_math::draw_cmd::DrawCmd;

using welmo_hal_test::Bound;
using welmo_hal_test::box;
using welmo_hal_test::frame_uniforms;
using welmo_hal_test::run_vertex;
using welmo_hal_test::shade;
using welmo_hal_test::shade_at;
using welmo_hal_test::Texture;
using welmo_hal_test::with;

// Bits or-ed into flags above the small kind number that box puts in the same word; the tests here
// use kinds 0 (solid), 1 (gradient) and 6 (image or video).
constexpr std::uint32_t kSrgbBytes = 0x8000, kRoundedClip = 0x20000, kTransformed = 0x40000;

// A clip with no width or height must collapse all four corners to one point, so the quad covers
// no pixels. With the transformed flag set, the same reversed clip leaves the corners alone.
// Vertex bit 0 picks the right side and bit 1 the bottom, so vertex 3 is (20, 30).
TEST(PrimitiveVs, AnEmptyClipCollapsesTheQuadUnlessTransformed) {
  struct Case {
    float clip[4];
    std::uint32_t flags;
    bool collapsed;
  };
  const float nan = std::nanf("");
  // Covers equal edges, reversed edges and a NaN edge. NaN compares false with everything, so a
  // check of the form right <= left would let that case through; the row expects it to count as
  // empty.
  const Case cases[] = {
      {{10, 0, 10, 40}, 0, true},         {{12, 0, 10, 40}, 0, true},  {{0, 5, 40, 5}, 0, true},
      {{nan, 0, 40, 40}, 0, true},        {{12, 0, 10, 40}, kTransformed, false},
      {{0, 0, 40, 40}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip[0] << " " << c.clip[2] << " flags " << c.flags);
    DrawCmd prim = box(4, 6, 20, 30, c.flags, 0xFFFFFFFFu);
    // Replaces the clip that box gave the command, so this has to come after the box call and
    // before the command is copied into the bindings.
    std::copy(std::begin(c.clip), std::end(c.clip), prim.clip);
    const Bound b = with(prim);
    for (dx::UINT v = 0; v < 4; ++v) {
      const sd::VertexOutput out = run_vertex(ShaderProgram::PrimitiveVs, b, v);
      // A collapsed quad has its pixel position at (0, 0) for all four vertices, which the next
      // checks turn into the corner (-1, 1) of clip space.
      const float x = c.collapsed ? 0 : (v & 1 ? 20.0f : 4.0f), y = c.collapsed ? 0 : (v & 2 ? 30.0f : 6.0f);
      EXPECT_EQ(out.varyings[0], x);
      EXPECT_EQ(out.varyings[1], y);
      // frame_uniforms sets a 64 x 64 viewport, so half of it is 32. Pixel y grows downwards and
      // clip-space y upwards, hence the flipped sign: vertex 3 at (20, 30) gives (-0.375, 0.0625).
      EXPECT_FLOAT_EQ(out.position[0], x / 32 - 1);
      EXPECT_FLOAT_EQ(out.position[1], 1 - y / 32);
    }
  }
}

TEST(ShapePs, ABorderedEdgePixelIsNoMoreOpaqueThanItsCoverage) {
  // A 2-pixel opaque border: on the outline (half covered) the pixel is the
  // border's at half alpha, with nothing of the fill beside it; one pixel in
  // it is all border; three pixels in, all fill.
  DrawCmd prim = box(0, 0, 20, 20, 0, 0xFF0000FFu);  // red fill
  // For a plain box, extra[0] is the border width in pixels and value3 the border colour, with red
  // in the low byte.
  prim.extra[0] = 2;
  prim.value3 = 0xFFFF0000u;  // blue border
  struct Case {
    float x;
    sd::Float4 expected;
  };
  // Expected colours are premultiplied: half-covered opaque blue is (0, 0, 0.5, 0.5). The inner
  // edge of the border lies at x = 2, so x = 1 and x = 3 stand a whole pixel to either side of it
  // and get no mixture of the two colours.
  for (const Case& c : {Case{0, {0, 0, 0.5f, 0.5f}}, Case{1, {0, 0, 1, 1}}, Case{3, {1, 0, 0, 1}}}) {
    SCOPED_TRACE(c.x);
    // y = 10 is the middle of the box, ten pixels from the top and bottom, so the left edge alone
    // decides the result.
    const auto out = shade(ShaderProgram::ShapePs, with(prim), c.x, 10);
    ASSERT_TRUE(out);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((*out)[i], c.expected[i], 1e-6f) << i;
  }
}

// The clip is half-open: a pixel position equal to the left or top edge is drawn, one equal to the
// right or bottom edge is not. Two clips that share an edge therefore never both draw a position
// on it.
TEST(ShapePs, ClipEdgesDrawTheLowerAndDiscardTheUpperEdge) {
  DrawCmd prim = box(0, 0, 20, 20, 0, 0xFF3366CCu);
  const float clip[4] = {2.5f, 3.5f, 6.5f, 7.5f};
  std::copy(std::begin(clip), std::end(clip), prim.clip);
  const Bound b = with(prim);
  struct Case {
    float x, y;
    bool drawn;
  };
  // The last two cases step 0.01 off an edge: 2.49 is just outside on the left, and (6.49, 7.49)
  // is just inside the far corner.
  for (const Case& c : {Case{2.5f, 5, true}, Case{6.5f, 5, false}, Case{4, 3.5f, true}, Case{4, 7.5f, false},
                        Case{2.49f, 5, false}, Case{6.49f, 7.49f, true}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(shade(ShaderProgram::ShapePs, b, c.x, c.y).has_value(), c.drawn);
    // No glyph atlas is bound, so the glyph program is checked just for drawing or discarding, not
    // for its colour.
    EXPECT_EQ(shade(ShaderProgram::GlyphPs, b, c.x, c.y).has_value(), c.drawn);
  }
}

// Zero and negative sizes must hide the primitive entirely. The 20 x 20 clip is the control that
// shows the same setup does draw.
TEST(ShapePs, ARoundedClipOfNoWidthOrHeightHidesThePrimitive) {
  for (const auto& clip : {std::array<float, 4>{0, 0, 0, 20}, std::array<float, 4>{0, 0, 20, 0},
                           std::array<float, 4>{0, 0, -3, 20}, std::array<float, 4>{0, 0, 20, 20}}) {
    SCOPED_TRACE(testing::Message() << clip[2] << " x " << clip[3]);
    DrawCmd prim = box(0, 0, 20, 20, kRoundedClip, 0xFFFFFFFFu);
    // The upper 16 bits of colour2 hold the clip index. A clip takes two entries, so index 1 reads
    // entries 2 and 3 of the list below. Clip 0 is all zeros, so reading the wrong index would
    // hide the 20 x 20 case as well.
    prim.colour2 = 1u << 16;  // clip 1
    Bound b = with(prim);
    b.clips = {{0, 0, 0, 0}, {0, 0, 0, 0}, clip, {0, 0, 0, 0}};
    const bool visible = clip[2] > 0 && clip[3] > 0;
    // Positions along the diagonal, from near one corner through the centre to near the other, so
    // a clip that hid just part of the box would be noticed.
    for (float p : {0.5f, 5.5f, 10.0f, 19.5f}) {
      EXPECT_EQ(shade(ShaderProgram::ShapePs, b, p, p).has_value(), visible) << p;
      EXPECT_EQ(shade(ShaderProgram::GlyphPs, b, p, p).has_value(), visible) << p;
    }
  }
}

TEST(ShapePs, GradientRowOneIsTakenAsStoredAndHalfBlendsTheTwoColours) {
  // Row 0 of the gradient rows ramps red with the texel column; the others
  // are a plain grey no blend would give.
  Texture lut{std::vector<std::uint8_t>(256 * 256 * 4, 90), 256, 256};
  // Writes the first 256 texels, which is row 0. The rows below keep 90, so sampling that strays
  // into row 1 would pull green up from 10 and blue down from 200.
  for (int x = 0; x < 256; ++x) {
    std::uint8_t* t = &lut.bytes[4 * x];
    t[0] = static_cast<std::uint8_t>(x);
    t[1] = 10;
    t[2] = 200;
    t[3] = 255;
  }
  DrawCmd prim = box(0, 0, 64, 16, 1, 0xFF0000FFu);  // red to blue, along x
  prim.colour2 = 0xFFFF0000u;
  for (float k2 : {1.0f, 0.5f}) {
    SCOPED_TRACE(k2);
    prim.extra[2] = k2;
    Bound b = with(prim);
    b.textures[welmo_hal::backend::slot::kGradientLut] = lut;
    // The box is 64 wide, so x = 32 lies halfway along the gradient.
    const auto c = shade(ShaderProgram::ShapePs, b, 32, 8);  // the centre: t = 0.5
    ASSERT_TRUE(c);
    if (k2 >= 1) {
      // Texel column 127.5 of row 0: red (127 + 128) / 2, and the row's own
      // green, blue and alpha.
      EXPECT_NEAR((*c)[0], 127.5f / 255, 1e-6f);
      EXPECT_NEAR((*c)[1], 10.0f / 255, 1e-6f);
      EXPECT_NEAR((*c)[2], 200.0f / 255, 1e-6f);
    } else {
      // Halfway from red to blue is (0.5, 0, 0.5) when the stored values are mixed directly.
      // Mixing in linear light and encoding afterwards would give about 0.735 instead.
      EXPECT_NEAR((*c)[0], 0.5f, 1e-6f);
      EXPECT_NEAR((*c)[1], 0.0f, 1e-6f);
      EXPECT_NEAR((*c)[2], 0.5f, 1e-6f);
    }
    EXPECT_NEAR((*c)[3], 1.0f, 1e-6f);
  }
}

// The second argument of with is the colour mode, stored in color_params[1]: 0 is the standard
// mode and 1 the linear one.
TEST(ShapePs, AnSrgbByteRoundTripsInTheStandardModeAndIsLinearInTheLinearMode) {
  const DrawCmd prim = box(0, 0, 20, 20, kSrgbBytes, 0xFF808080u);
  const auto standard = shade(ShaderProgram::ShapePs, with(prim, 0), 10, 10);
  const auto linear = shade(ShaderProgram::ShapePs, with(prim, 1), 10, 10);
  ASSERT_TRUE(standard && linear);
  for (int i = 0; i < 3; ++i) {
    // Compared as a byte, because decoding to linear and encoding again need not return exactly
    // the same float.
    EXPECT_EQ(dx::texel::float_to_unorm8((*standard)[i]), 128);
    // 0x80 is 128 / 255 = 0.502, and ((0.502 + 0.055) / 1.055) ^ 2.4 = 0.2159.
    EXPECT_NEAR((*linear)[i], 0.2159f, 1e-4f);
  }
  EXPECT_EQ((*standard)[3], 1.0f);
}

// The output encodings of the three colour modes, computed by the program
// on a table of colours and by the formulas here in double precision: the
// standard mode keeps the bytes, the HDR mode writes linear light, the
// wide-gamut mode converts linear BT.709 to Display P3, clamps to 0..1 and
// sRGB-encodes. Colours given as sRGB bytes and as plain values give one
// result in every mode but the standard one, which writes what it was given.
TEST(ShapePs, TheColourModesEncodeByTheirFormulas) {
  // Both curves have a straight part near zero and a power part above it. The dark colour, with
  // bytes 1, 2 and 3, falls on the straight part and the others reach the power part.
  const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const auto enc = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  // Rows give the output channels and columns the linear input channels. Each row sums to one, so
  // white and the greys keep equal channels.
  const double m[3][3] = {{0.822462, 0.177538, 0}, {0.033194, 0.966806, 0}, {0.017083, 0.072397, 0.910520}};
  struct Colour {
    const char* name;
    std::uint32_t word;  // R in the low byte
  };
  const Colour colours[] = {{"red", 0xFF0000FFu},         {"green", 0xFF00FF00u},   {"blue", 0xFFFF0000u},
                            {"white", 0xFFFFFFFFu},       {"grey", 0xFF808080u},    {"dark", 0xFF030201u},
                            {"orange", 0xFF2080F0u},      {"half-alpha cyan", 0x80FFFF00u}};
  for (const Colour& c : colours) {
    // The word is taken apart from the low byte up: orange, 0xFF2080F0, is red 240, green 128,
    // blue 32 and alpha 255.
    const double bytes[3] = {static_cast<double>(c.word & 0xFF), static_cast<double>((c.word >> 8) & 0xFF),
                             static_cast<double>((c.word >> 16) & 0xFF)};
    const double a = static_cast<double>(c.word >> 24) / 255;
    double linear[3], p3[3];
    for (int i = 0; i < 3; ++i) linear[i] = lin(bytes[i] / 255);
    for (int i = 0; i < 3; ++i) {
      const double v = m[i][0] * linear[0] + m[i][1] * linear[1] + m[i][2] * linear[2];
      // No matrix entry is negative and the rows sum to one, so for these colours the clamp can
      // catch no more than rounding.
      p3[i] = enc(std::clamp(v, 0.0, 1.0));
    }
    for (const std::uint32_t flags : {0u, kSrgbBytes}) {
      for (const float mode : {0.0f, 1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode << (flags != 0 ? ", sRGB bytes" : ""));
        const auto out = shade(ShaderProgram::ShapePs, with(box(0, 0, 20, 20, flags, c.word), mode), 10, 10);
        ASSERT_TRUE(out);
        for (int i = 0; i < 3; ++i) {
          // For the red channel of orange, mode 0 expects 240 / 255 = 0.941 and mode 1 its linear
          // value 0.871. The flags play no part in the choice, so both flag values have to meet
          // the same number.
          const double want = mode == 0 ? bytes[i] / 255 : mode == 1 ? linear[i] : p3[i];
          // The colour is multiplied by alpha after encoding, not before. Half-alpha cyan in mode
          // 0 has green 1 x 128 / 255 = 0.502.
          EXPECT_NEAR((*out)[i], want * a, 2e-5) << i;
        }
        EXPECT_NEAR((*out)[3], a, 1e-6);
      }
    }
  }
}

// If the sampling bounds were each pulled in by half a texel, 0.125, they would cross: 0.3 becomes
// 0.425 and 0.32 becomes 0.195. The centre of the rectangle is expected for that case, whichever
// pixel is shaded.
TEST(ShapePs, ASourceRectangleNarrowerThanATexelSamplesItsCentre) {
  // A 4 x 1 image whose texels differ; the source rectangle spans a tenth of
  // a texel around u = 0.31.
  Texture image{{0, 0, 0, 255, 80, 80, 80, 255, 160, 160, 160, 255, 240, 240, 240, 255}, 4, 1};
  DrawCmd prim = box(0, 0, 32, 8, 6, 0xFFFFFFFFu);
  // For an image, extra holds the source rectangle as u0, v0, u1, v1.
  prim.extra[0] = 0.3f;
  prim.extra[1] = 0;
  prim.extra[2] = 0.32f;
  prim.extra[3] = 1;
  FrameUniforms u = frame_uniforms();
  // One texel of the 4 x 1 image in texture coordinates. frame_uniforms leaves these at zero,
  // which is why the constants are built here and not through with.
  u.atlas_inv_sizes[2] = 0.25f;
  u.atlas_inv_sizes[3] = 1;
  Bound b;
  b.set_constants(u);
  b.prims = {prim};
  b.textures[welmo_hal::backend::slot::kImageAtlas] = image;
  // The expected colour comes from the bindings' own sampler. At u = 0.31 the position is 0.31 x 4
  // - 0.5 = 0.74 of the way from the first texel to the second, about 59 / 255; the two checks
  // below prove it really is a blend.
  const sd::Float4 centre = b.bindings().sample_level(welmo_hal::backend::slot::kImageAtlas, 0.31f, 0.5f);
  EXPECT_GT(centre[0], 0.0f);  // between the first two texels
  EXPECT_LT(centre[0], 80.0f / 255);
  for (float x : {0.5f, 16.0f, 31.5f}) {
    const auto c = shade(ShaderProgram::ShapePs, b, x, 4);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], centre[0], 1e-6f) << x;
  }
}

// Limited range maps luma by (Y - 16) / 219, full range by Y / 255. Luma 126 gives 110 / 219 =
// 0.502, hence the wider tolerance for the case that expects 0.5.
TEST(VideoPs, LimitedRangeMapsLumaSixteenToBlackAndTwoThirtyFiveToWhite) {
  struct Case {
    std::uint8_t luma;
    bool full_range;
    float expected;
  };
  for (const Case& c : {Case{16, false, 0}, Case{235, false, 1}, Case{0, true, 0}, Case{255, true, 1},
                        Case{126, false, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << int{c.luma} << (c.full_range ? " full" : " limited"));
    DrawCmd prim = box(0, 0, 8, 8, 6, 0xFFFFFFFFu);
    // Bit 1 of colour2 switches to full range; the other two bits are the same in all cases.
    prim.colour2 = 0x80000001u | (c.full_range ? 0x2u : 0u);
    prim.extra[2] = prim.extra[3] = 1;
    Bound b = with(prim);
    b.textures[welmo_hal::backend::slot::kVideoYTex] = {std::vector<std::uint8_t>(16, c.luma), 4, 4,
                                                        dx::DXGI_FORMAT_R8_UNORM};
    // Chroma 128 is neutral, so red, green and blue all equal the scaled luma. The 1e-5 tolerance
    // needs 128 to count as exactly zero: a centre of 0.5 would leave 128 / 255 - 0.5 = 0.002.
    b.textures[welmo_hal::backend::slot::kVideoUvTex] = {std::vector<std::uint8_t>(8, 128), 2, 2,
                                                         dx::DXGI_FORMAT_R8G8_UNORM};
    const auto out = shade(ShaderProgram::VideoPs, b, 4, 4);
    ASSERT_TRUE(out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*out)[i], c.expected, c.expected == 0.5f ? 0.01f : 1e-5f);
    EXPECT_EQ((*out)[3], 1.0f);
  }
}

// Under premultiplied blending, the target is scaled by one minus the source alpha. Alpha 0
// therefore keeps the target whole and adds the colour to it.
TEST(MeshPs, BlendModeOneWritesAlphaZeroForEveryTexturing) {
  for (std::uint32_t use = 0; use <= 5; ++use) {
    for (std::uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "UseTexture " << use << ", BlendMode " << mode);
      MeshUniforms u{};
      u.inv_viewport_size[0] = u.inv_viewport_size[1] = 1.0f / 64;
      // The lower bounds stay zero, so the clip spans 0 to 64 and the position (8, 8) used below
      // lies inside it.
      u.clip_bounds[2] = u.clip_bounds[3] = 64;
      u.use_texture = use;
      u.blend_mode = mode;
      Bound b;
      b.set_constants(u);
      // Both textures are bound for all six texture modes, so one set of bindings serves the whole
      // loop. Their alpha bytes are non-zero too, so an alpha of 0 cannot come from the texture.
      b.textures[welmo_hal::backend::slot::kMeshTex] = {std::vector<std::uint8_t>(16, 200), 2, 2};
      b.textures[welmo_hal::backend::slot::kMeshBackdropTex] = {std::vector<std::uint8_t>(16, 100), 2, 2};
      // p (8, 8), uv (0.5, 0.25), colour (0.8, 0.6, 0.4, 0.7)
      const auto out = shade_at(ShaderProgram::MeshPs, b, {8, 8, 0.5f, 0.25f, 0.8f, 0.6f, 0.4f, 0.7f});
      ASSERT_TRUE(out);
      if (mode == 1) {
        EXPECT_EQ((*out)[3], 0.0f);
      } else {
        EXPECT_GT((*out)[3], 0.0f);
      }
      EXPECT_GT((*out)[0], 0.0f);  // the colour still adds to the target
    }
  }
}

// Weights that depend on luma have to be divided by their sum. On a field of one colour, any set
// of weights normalised this way returns that colour, and a missing division would show as a
// brighter or darker pixel.
TEST(KawaseDownPs, LumaWeightsLeaveAUniformFieldUnchanged) {
  KawaseParams k{};
  k.half_pixel[0] = k.half_pixel[1] = 1.0f / 8;
  k.offset = 1.5f;
  k.flags = 1;
  k.velocity[0] = 0.3f;
  k.aniso_ratio = k.vibrancy_sat = 1;
  Bound b;
  b.set_constants(k);
  Texture field{std::vector<std::uint8_t>(8 * 8 * 4), 8, 8};
  for (std::size_t i = 0; i < field.bytes.size(); i += 4) {
    field.bytes[i] = 200;
    field.bytes[i + 1] = 100;
    field.bytes[i + 2] = 50;
    field.bytes[i + 3] = 255;
  }
  b.textures[welmo_hal::backend::slot::kSrcTex] = field;
  // The second coordinate lies close to a corner, where samples taken around it fall outside the
  // texture. They have to repeat the edge colour; reading zeros there would darken the result.
  for (const auto& uv : {std::array<float, 2>{0.5f, 0.5f}, std::array<float, 2>{0.01f, 0.99f}}) {
    const auto out = shade_at(ShaderProgram::KawaseDownPs, b, {uv[0], uv[1]});
    ASSERT_TRUE(out);
    EXPECT_NEAR((*out)[0], 200.0f / 255, 1e-6f);
    EXPECT_NEAR((*out)[1], 100.0f / 255, 1e-6f);
    EXPECT_NEAR((*out)[2], 50.0f / 255, 1e-6f);
    EXPECT_NEAR((*out)[3], 1.0f, 1e-6f);
  }
}

// The full-screen triangle drawn on the device, with a pixel program that
// writes its texture coordinate: every pixel of the viewport gets its centre
// in 0..1 coordinates.
bool write_uv(const sd::PixelInput& in, const sd::Bindings&, sd::PixelOutput& out) {
  out.target[0] = {in.varyings[0], in.varyings[1], 0, 1};
  return true;
}

// The coordinates are interpolated across one triangle larger than the viewport, so this checks
// the corner positions and their coordinates together.
TEST(FullscreenVs, CoversTheViewportWithCoordinatesFromZeroToOne) {
  sd::Session session;
  auto config = sd::config();
  config.execute = true;
  sd::configure(config);
  {
    // The device objects live in an inner scope, so they are released before the count of live
    // objects at the end.
    ComPtr<dx::ID3D11Device> device;
    ComPtr<dx::ID3D11DeviceContext> context;
    ASSERT_GE(dx::D3D11CreateDevice(nullptr, dx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                    dx::D3D11_SDK_VERSION, device.put(), nullptr, context.put()),
              0);
    constexpr dx::UINT kW = 8, kH = 4;
    // Half floats hold the expected values exactly: the centres are odd multiples of 1/16 across
    // and 1/8 down. That is what allows exact comparison below; 8-bit channels would round them.
    const dx::D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, dx::DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0},
                                        dx::D3D11_USAGE_DEFAULT, dx::D3D11_BIND_RENDER_TARGET, 0, 0};
    ComPtr<dx::ID3D11Texture2D> target;
    ASSERT_GE(device->CreateTexture2D(&desc, nullptr, target.put()), 0);
    welmo_hal_test::draw_fullscreen(target.get(), kW, kH, write_uv);
    const auto bytes = sd::resource_bytes(target.get());
    for (dx::UINT y = 0; y < kH; ++y) {
      for (dx::UINT x = 0; x < kW; ++x) {
        std::uint16_t h[4];
        // Rows are packed without padding and a pixel is four 16-bit halves, 8 bytes: pixel (3, 1)
        // starts at (1 x 8 + 3) x 8 = 88.
        std::memcpy(h, bytes.data() + (y * kW + x) * 8, 8);
        EXPECT_EQ(dx::texel::half_to_float(h[0]), (x + 0.5f) / kW) << x << ", " << y;
        // The first row in memory is the top one and gets the smallest coordinate, 0.5 / 4 =
        // 0.125, so a vertically flipped triangle would fail here.
        EXPECT_EQ(dx::texel::half_to_float(h[1]), (y + 0.5f) / kH) << x << ", " << y;
        EXPECT_EQ(dx::texel::half_to_float(h[3]), 1.0f);
      }
    }
  }
  EXPECT_EQ(oslayer::com::live_objects(), 0);
}

}  // namespace shaders_test
