// DrawCmd to RasterCmd: snapping, packing, per-mode parameter words and the
// transform and rounded-clip indices.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "welmo-cpu/raster_cmd.hpp"

namespace raster_cmd_test {

using welmo_cpu::raster_cmd::pack16;
using welmo_cpu::raster_cmd::prepare_raster_cmd;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The clip starts equal to the bounds and every word not set here is zero, so a test's
// expectations depend only on the words it writes itself. The shade mode shares the flags word
// with the modifier bits.
DrawCmd command(std::uint32_t flags, float x0 = 0, float y0 = 0, float x1 = 10, float y1 = 10) {
  DrawCmd c{};
  c.bounds[0] = c.clip[0] = x0;
  c.bounds[1] = c.clip[1] = y0;
  c.bounds[2] = c.clip[2] = x1;
  c.bounds[3] = c.clip[3] = y1;
  c.flags = flags;
  return c;
}

RasterCmd prepared(const DrawCmd& c) {
  RasterCmd r;
  prepare_raster_cmd(r, c);
  return r;
}

TEST(PrepareRasterCmd, BoundsSnapToTheSubPixelGridAndGeometryUsesTheOriginal) {
  DrawCmd c = command(ShadeMode::kRoundRect, 0.3f, 0, 10.7f, 4);
  c.clip[0] = -0.001f;
  c.clip[2] = 1e30f;
  const RasterCmd r = prepared(c);
  // A shape's bounds reach the whole pixels its edges touch; sampled
  // modes keep theirs, snapped to 1/256 px.
  EXPECT_EQ(r.bounds[0], 0.0f);
  // 10.7 is raised to 11 and 0.3 lowered to 0, so pixels that an edge only partly covers stay
  // inside the bounds.
  EXPECT_EQ(r.bounds[2], 11.0f);
  EXPECT_EQ(r.bounds[3], 4.0f);
  for (const std::uint32_t sampled : {ShadeMode::kGlyphMask, ShadeMode::kCoverageImage}) {
    const RasterCmd g = prepared(command(sampled, 0.3f, 0, 10.7f, 4));
    // 0.3 * 256 = 76.8 rounds to 77, and 77 / 256 = 0.30078125. Likewise 10.7 * 256 = 2739.2 gives
    // 2739 / 256 = 10.69921875.
    EXPECT_EQ(g.bounds[0], 0.30078125f) << sampled;
    EXPECT_EQ(g.bounds[2], 10.69921875f) << sampled;
  }
  EXPECT_EQ(r.clip_bounds[0], 0.0f);  // -0.256 rounds away from zero to -0
  // A float this large is already a multiple of 1/256, so snapping must return it unchanged. A
  // detour through an integer type could not hold it.
  EXPECT_EQ(r.clip_bounds[2], 1e30f);
  EXPECT_FLOAT_EQ(r.center[0], 5.5f);
  EXPECT_FLOAT_EQ(r.center[1], 2.0f);
  // This value proves that the unsnapped bounds are used: (10.7 - 0.3) / 2 = 5.2, while the
  // snapped 0 to 11 would give 5.5. The centre is 5.5 either way.
  EXPECT_FLOAT_EQ(r.half_size[0], 5.2f);
  EXPECT_FLOAT_EQ(r.half_size[1], 2.0f);
  EXPECT_FLOAT_EQ(r.inv_half_size[0], 1 / 5.2f);
  EXPECT_FLOAT_EQ(r.inv_half_size[1], 0.5f);

  const RasterCmd thin = prepared(command(ShadeMode::kRoundRect, 0, 0, 1, kNaN));
  EXPECT_EQ(thin.inv_half_size[0], 1.0f);  // half size 0.5 counts as 1
  // The minimum of 1 must not swallow a NaN. The check needs isnan because NaN compares unequal
  // even to itself.
  EXPECT_TRUE(std::isnan(thin.inv_half_size[1]));
}

TEST(PrepareRasterCmd, ColoursPackAsClampedSixteenBitFractions) {
  // The first argument lands in the lowest 16 bits. 1.5 is held to 1 (FFFF), -0.2 and NaN become
  // 0, and 0.5 * 65535 = 32767.5 rounds up to 8000 in the top word.
  EXPECT_EQ(pack16(1.5f, -0.2f, kNaN, 0.5f), 0x8000'0000'0000'FFFFull);
  EXPECT_EQ(pack16(0, 0, 0, 1) >> 48, 0xFFFFu);

  DrawCmd c = command(ShadeMode::kRoundRect);
  c.colour = 0x80FF0000u | 0x1234u;  // R 0x34, G 0x12, B 0xFF, A 0x80
  RasterCmd r = prepared(c);
  EXPECT_EQ(r.color[0], 0x3434);  // byte * 257
  EXPECT_EQ(r.color[1], 0x1212);
  EXPECT_EQ(r.color[2], 0xFFFF);
  EXPECT_EQ(r.color[3], 0x8080);
  // sRGB bytes are decoded to linear light; alpha stays linear.
  c.flags |= RasterFlags::kSrgbBytes;
  r = prepared(c);
  // 0x34 / 255 is about 0.204, which decodes to about 0.034 or 2250 of 65535, well under the bound
  // of 3341.
  EXPECT_LT(r.color[0], 0x3434 / 4);
  EXPECT_EQ(r.color[2], 0xFFFF);
  EXPECT_EQ(r.color[3], 0x8080);
}

TEST(PrepareRasterCmd, ModesFillTheirParameterWords) {
  // Solid box: K0..K2, border word, K2 again, radii.
  DrawCmd box = command(ShadeMode::kRoundRect);
  box.extra[0] = 2;
  box.extra[2] = 7;
  box.extra[3] = 0.25f;
  box.shape[2] = 3;
  box.value3 = 0xAABBCCDDu;
  RasterCmd r = prepared(box);
  EXPECT_EQ(r.primitive, PrimitiveType::RoundRect);
  // p(i) reads a parameter word as a float, while params[i] gives its raw bits; colour words must
  // be compared through the latter.
  EXPECT_EQ(r.p(0), 2.0f);
  EXPECT_EQ(r.params[3], 0xAABBCCDDu);
  EXPECT_EQ(r.p(4), 7.0f);
  EXPECT_EQ(r.p(7), 3.0f);
  EXPECT_EQ(r.params[11], 0u);
  EXPECT_EQ(r.opacity, 0.25f);

  // A degenerate segment divides by the minimum squared length.
  DrawCmd seg = command(ShadeMode::kLine | RasterFlags::kDashed);
  // Both end points are (5, 5), so the squared length is 0 and the minimum 0.00001 takes its
  // place: 1 / 0.00001 = 100000.
  seg.extra[0] = seg.extra[2] = 5;
  seg.extra[1] = seg.extra[3] = 5;
  seg.shape[1] = 0.75f;
  r = prepared(seg);
  EXPECT_EQ(r.primitive, PrimitiveType::Segment);
  EXPECT_FLOAT_EQ(r.p(4), 100000.0f);
  EXPECT_FLOAT_EQ(r.p(5), 1.0f / std::sqrt(0.00001f));
  EXPECT_EQ(r.p(7), 1.0f);  // widths at least 1
  // The end points occupy all four extra words, so a segment takes its opacity from shape[1]
  // instead of extra[3].
  EXPECT_EQ(r.opacity, 0.75f);

  // Linear gradient: direction, scale and the second colour after K2.
  DrawCmd lin = command(ShadeMode::kLinearGradient, 0, 0, 40, 10);
  lin.colour2 = 0xFF0000FFu;
  r = prepared(lin);
  EXPECT_EQ(r.primitive, PrimitiveType::LinearGradientRect);
  EXPECT_EQ(r.p(0), 1.0f);
  // Half the width is 20, so the scale is 0.025 per pixel and the 40 pixels span exactly 1.
  EXPECT_FLOAT_EQ(r.p(2), 0.5f / 20.0f);
  // The colour is widened to four 16-bit channels over two words: G and R (0000, FFFF) here, then
  // A and B (FFFF, 0000).
  EXPECT_EQ(r.params[6], 0x0000FFFFu);
  EXPECT_EQ(r.params[7], 0xFFFF0000u);

  // Ring of a NaN-wide box, radial focus clamps, polygon angle, pattern kind.
  DrawCmd ring = command(ShadeMode::kRing, kNaN, 0, 10, 10);
  ring.extra[2] = 5;
  r = prepared(ring);
  // Unlike inv_half_size, the NaN does not pass through here: the first word falls back to 0.0001,
  // and the second stays just below it.
  EXPECT_EQ(r.p(0), 0.0001f);
  EXPECT_FLOAT_EQ(r.p(1), 0.999f * 0.0001f);
  DrawCmd radial = command(ShadeMode::kRadialGradient);
  radial.extra[1] = 3;
  radial.extra[2] = kInf;
  r = prepared(radial);
  // A finite value that is too large stops at the limit 0.98, but an infinite one becomes 0
  // instead of the limit.
  EXPECT_EQ(r.p(0), 0.98f);
  EXPECT_EQ(r.p(1), 0.0f);
  DrawCmd poly = command(ShadeMode::kPolygon);
  poly.shape[3] = kNaN;
  r = prepared(poly);
  EXPECT_EQ(r.p(1), 3.0f);
  EXPECT_EQ(r.p(5), 1.0f);  // cos of the angle 0
  DrawCmd pattern = command(ShadeMode::kPattern);
  pattern.value3 = 9;
  EXPECT_EQ(prepared(pattern).params[4], 2u);

  // Images ignore the opacity word; mode 6 carries its texture id.
  DrawCmd image = command(ShadeMode::kImage, 0, 0, 0, 4);
  image.colour2 = 77;
  image.extra[3] = 0.5f;
  r = prepared(image);
  EXPECT_EQ(r.primitive, PrimitiveType::ImageRect);
  EXPECT_EQ(r.params[2], 77u);
  // The box has no width, so the divisor is held at 0.00001 and the reciprocal stays finite.
  EXPECT_FLOAT_EQ(r.p(0), 100000.0f);
  EXPECT_EQ(r.opacity, 1.0f);
}

TEST(PrepareRasterCmd, CubicCurveOpacityComesFromItsValueWord) {
  DrawCmd c = command(ShadeMode::kCubicCurve);
  // The opacity is a float stored in an integer word, hence the bit casts. Infinity gives 0, so a
  // broken value hides the curve instead of drawing it opaque.
  c.value3 = std::bit_cast<std::uint32_t>(kInf);
  c.colour2 = std::bit_cast<std::uint32_t>(kNaN);
  RasterCmd r = prepared(c);
  EXPECT_EQ(r.opacity, 0.0f);
  EXPECT_EQ(r.p(0), 1.0f);  // a non-finite width is 1
  c.value3 = std::bit_cast<std::uint32_t>(0.4f);
  EXPECT_EQ(prepared(c).opacity, 0.4f);
}

TEST(PrepareRasterCmd, TransformAndRoundedClipIndices) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    // Both index words hold two 16-bit halves: 0x00030005 has transform 5 in the low half and
    // rounded clip 3 in the high half.
    float k2;
    std::uint32_t colour2;
    std::uint16_t transform;
    std::uint16_t clip;
  };
  const std::uint32_t t = RasterFlags::kTransformed;
  const std::uint32_t rc = RasterFlags::kRoundedClip;
  // Plain boxes read the transform index from colour2. The gradient, glass box and shadow cases
  // look at K2 instead, and a ring gets 0 even with K2 set. In these cases only a plain box gets a
  // rounded clip.
  const Case cases[] = {
      {"not transformed", ShadeMode::kRoundRect, 0, 0x00030005u, 0, 0},
      {"box, index in colour2", ShadeMode::kRoundRect | t, 0, 0x00030005u, 5, 0},
      {"gradient, K2 zero", ShadeMode::kLinearGradient | t, 0, 0x00030005u, 0, 0},
      {"glass box, K2 zero", ShadeMode::kRoundRect | t | RasterFlags::kGlass, 0, 0x00030005u, 0, 0},
      {"shadow, index in K2", ShadeMode::kShadow | t, std::bit_cast<float>(0x00010009u), 0, 9, 0},
      {"ring, K2 set", ShadeMode::kRing | t, std::bit_cast<float>(0x00010009u), 0, 0, 0},
      {"rounded clip", ShadeMode::kRoundRect | rc, 0, 0x00030005u, 0, 3},
      {"rounded clip switched off", ShadeMode::kRoundRect | rc | 0x80000u, 0, 0x00030005u, 0, 0},
      {"rounded clip on a gradient", ShadeMode::kLinearGradient | rc, 0, 0x00030005u, 0, 0},
  };
  for (const Case& c : cases) {
    DrawCmd d = command(c.flags);
    d.extra[2] = c.k2;
    d.colour2 = c.colour2;
    const RasterCmd r = prepared(d);
    EXPECT_EQ(r.transform_index, c.transform) << c.name;
    EXPECT_EQ(r.rounded_clip_index, c.clip) << c.name;
    // The flags are copied as they came, even where the index ends up 0, so a set kTransformed or
    // kRoundedClip bit does not promise a nonzero index.
    EXPECT_EQ(r.flags, c.flags) << c.name;
  }
}

}  // namespace raster_cmd_test
