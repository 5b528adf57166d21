// The kernel's numerics, colour conversion, texel samplers, rounded-box
// distance and the shape fill as shade_span returns it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cmd_builders.hpp"
#include "kernel_shade.hpp"
#include "kernels.hpp"
#include "sdf.hpp"

namespace kernels_test {

namespace k = welmo_cpu::kernels;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_cpu_test::box_cmd;
using welmo_cpu_test::raster;
using welmo_cpu_test::shade;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

TEST(KernelNumerics, ExponentialAndErrorFunction) {
  EXPECT_EQ(k::fast_exp_neg(0), 1.0f);
  EXPECT_EQ(k::fast_exp_neg(-3), 1.0f);
  EXPECT_NEAR(k::fast_exp_neg(1), 0.36787944f, 2e-6f);
  EXPECT_NEAR(k::fast_exp_neg(5.5f), std::exp(-5.5f), 1e-6f);
  EXPECT_EQ(k::fast_exp_neg(20), 0.0f);
  EXPECT_EQ(k::fast_exp_neg(INFINITY), 0.0f);
  EXPECT_EQ(k::fast_exp_neg(NAN), 0.0f);
  for (float x = 0.05f; x < 19.9f; x += 0.37f) {
    EXPECT_NEAR(k::fast_exp_neg(x), std::exp(-x), std::exp(-x) * 1e-5f + 1e-9f) << x;
  }
  EXPECT_NEAR(k::erf_as(0.5f), std::erf(0.5f), 3e-7f * 10);
  EXPECT_NEAR(k::erf_as(-1.2f), std::erf(-1.2f), 3e-6f);
  EXPECT_EQ(k::erf_as(0.0f), 0.0f);
  EXPECT_NEAR(k::erf_as(6.0f), 1.0f, 1e-6f);
}

TEST(KernelNumerics, DitherNoiseStaysInTheUnitInterval) {
  for (float y = 0.5f; y < 64; y += 1) {
    for (float x = 0.5f; x < 64; x += 1) {
      const float n = k::ign(x, y);
      ASSERT_GE(n, 0.0f);
      ASSERT_LT(n, 1.0f);
    }
  }
  EXPECT_NE(k::ign(0.5f, 0.5f), k::ign(1.5f, 0.5f));
}

TEST(ColourConversion, DecodeTableAndEncoding) {
  const auto& lut = k::srgb_to_linear_lut();
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[10], static_cast<float>(10 / 255.0 / 12.92));
  EXPECT_EQ(lut[255], 1.0f);
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    const double exact = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    ASSERT_EQ(lut[i], static_cast<float>(exact)) << i;  // rounded once from double
  }

  const k::Rgba c = k::srgb_to_linear(0x80'00'80'FFu);  // bytes 255, 128, 0, 128
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.g, lut[128]);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_NEAR(c.a, 0.50196f, 1e-5f);
  const k::Rgba u = k::unpack_rgba8(0x80'00'80'FFu);
  EXPECT_EQ(u.r, 1.0f);
  EXPECT_EQ(u.g, 128 * (1.0f / 255.0f));

  EXPECT_NEAR(k::encode_srgb(0.5f), 0.7354f, 1e-4f);
  EXPECT_EQ(k::encode_srgb(0.002f), 0.002f * 12.92f);
  EXPECT_EQ(k::encode_srgb(1.0f), k::linear_to_srgb_lut()[4095]);
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(k::encode_srgb(lut[i]) * 255.0f, static_cast<float>(i), 0.02f) << i;
  }
}

// A byte as the samplers scale it.
float b8(float v) { return v * (1.0f / 255.0f); }

k::RasterImage image(const std::vector<std::uint8_t>& bytes, std::uint32_t w, std::uint32_t h) {
  return {bytes.data(), bytes.size(), w, h};
}

TEST(TexelSampling, BilinearWeightsEdgesAndShortData) {
  const std::vector<std::uint8_t> quad = {0, 100, 200, 255};  // 2 x 2
  const k::RasterImage q = image(quad, 2, 2);
  EXPECT_EQ(k::sample_alpha_bilinear(q, 0.5f, 0.5f), b8(139));  // mean of 0, 100, 200, 255, rounded
  EXPECT_EQ(k::sample_alpha_bilinear(q, 0.25f, 0.25f), 0.0f);
  EXPECT_EQ(k::sample_alpha_bilinear(q, 0.75f, 0.25f), b8(100));
  EXPECT_EQ(k::sample_alpha_bilinear(q, -3.0f, 9.0f), b8(200));  // edges stick
  EXPECT_EQ(k::sample_alpha_bilinear(q, NAN, NAN), 0.0f);

  const std::vector<std::uint8_t> row = {10, 20, 30, 40};  // 4 x 1
  EXPECT_EQ(k::sample_alpha_bilinear(image(row, 4, 1), 2.0f, 0.5f), b8(40));
  // Fraction 0.999 rounds to weight 256: the next texel exactly.
  EXPECT_EQ(k::sample_alpha_bilinear(image(row, 4, 1), (0.5f + 0.999f) / 4, 0.5f), b8(20));

  const std::vector<std::uint8_t> one = {7, 8, 9, 10};
  for (const float t : {0.0f, 0.3f, 1.0f, 5.0f}) {
    const k::Rgba c = k::sample_rgba_bilinear(image(one, 1, 1), t, 1 - t);
    EXPECT_EQ(c.r, b8(7));
    EXPECT_EQ(c.a, b8(10));
  }
  const std::vector<std::uint8_t> short_rgba(4 * 4 - 1, 255);
  EXPECT_EQ(k::sample_rgba_bilinear(image(short_rgba, 2, 2), 0.5f, 0.5f).a, 0.0f);
  const std::vector<std::uint8_t> short_alpha(3, 255);
  EXPECT_EQ(k::sample_alpha_bilinear(image(short_alpha, 2, 2), 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(k::sample_alpha_bilinear(image(short_alpha, 0, 2), 0.5f, 0.5f), 0.0f);
}

TEST(TexelSampling, ImagePaintMapsTheCommandIntoItsUvRectangle) {
  // A 4 x 1 RGBA image over an 8 px wide command: each texel 2 px.
  std::vector<std::uint8_t> px;
  for (std::uint8_t v : {10, 20, 30, 40}) px.insert(px.end(), {v, v, v, 255});
  const k::RasterImage img = image(px, 4, 1);
  DrawCmd c = box_cmd(0, 0, 8, 1, ShadeMode::kImage, 0xFFFFFFFFu);
  c.extra[0] = 0;  // u0, v0, u1, v1
  c.extra[1] = 0;
  c.extra[2] = 1;
  c.extra[3] = 1;
  RasterCmd r = raster(c);
  EXPECT_EQ(k::sample_image_paint(r, 1.0f, 0.5f, {}, img).r, b8(10));  // clamped half a texel inside
  EXPECT_EQ(k::sample_image_paint(r, 8.0f, 0.5f, {}, img).r, 0.0f);         // on the right edge: outside
  // A UV rectangle narrower than a texel samples its middle.
  c.extra[0] = 0.5f;
  c.extra[2] = 0.55f;
  r = raster(c);
  EXPECT_EQ(k::sample_image_paint(r, 7.5f, 0.5f, {}, img).r, b8(26));  // u = 0.525: 60 % of the way to texel 2
  // Without an RGBA image the one-channel image repeats in every channel.
  const std::vector<std::uint8_t> mask = {200};
  const k::Rgba m = k::sample_image_paint(r, 1.0f, 0.5f, image(mask, 1, 1), {});
  EXPECT_EQ(m.r, b8(200));
  EXPECT_EQ(m.a, b8(200));
}

TEST(RoundBox, DistanceCoverageAndCornerShapes) {
  const std::array<float, 4> four = {4, 4, 4, 4};
  EXPECT_FLOAT_EQ(welmo_cpu::sdf::round_box_distance(11, 0, 10, 10, four, false), 1.0f);
  EXPECT_FLOAT_EQ(welmo_cpu::sdf::round_box_distance(9.75f, 0, 10, 10, four, false), -0.25f);
  // Radii above the half size are cut to the shorter half: a stadium.
  const std::array<float, 4> huge = {100, 100, 100, 100};
  EXPECT_NEAR(welmo_cpu::sdf::round_box_distance(10, 5, 10, 5, huge, false), std::sqrt(50.0f) - 5, 1e-5f);
  EXPECT_FLOAT_EQ(welmo_cpu::sdf::round_box_distance(0, 5, 10, 5, huge, false), 0.0f);
  // The 4-norm corner bulges past the circular arc on the diagonal.
  const float diag = 10 - 4 + 4 / std::sqrt(2.0f) + 0.3f;
  EXPECT_GT(welmo_cpu::sdf::round_box_distance(diag, diag, 10, 10, four, false), 0.0f);
  EXPECT_LT(welmo_cpu::sdf::round_box_distance(diag, diag, 10, 10, four, true), 0.0f);
  // Each quadrant takes its own corner.
  const std::array<float, 4> mixed = {0, 8, 0, 0};
  EXPECT_FLOAT_EQ(welmo_cpu::sdf::round_box_distance(-10, -10, 10, 10, mixed, false), 0.0f);
  EXPECT_GT(welmo_cpu::sdf::round_box_distance(10, -10, 10, 10, mixed, false), 3.0f);
}

TEST(ShadeSpan, FillsInsideTheBoundsWithPremultipliedCoverage) {
  const DrawCmd c = box_cmd(0, 0, 20, 20, ShadeMode::kRoundRect, 0x80'0000FFu, 4);  // red, alpha 128
  const k::Rgba in = shade(c, 0.5f, 10.5f);  // on bounds x0: drawn
  EXPECT_FLOAT_EQ(in.a, 0x8080 / 65535.0f);
  EXPECT_FLOAT_EQ(in.r, in.a);
  EXPECT_EQ(in.g, 0.0f);
  EXPECT_EQ(shade(c, 20.0f, 10.5f).a, 0.0f);  // on x1: outside
  DrawCmd clipped = c;
  clipped.clip[3] = 10.5f;
  EXPECT_EQ(shade(clipped, 5.5f, 10.5f).a, 0.0f);  // on the clip's y1
  // 0.25 px inside the straight edge: coverage 0.75.
  EXPECT_NEAR(shade(box_cmd(0, 0, 20, 20, 0, 0xFF'FFFFFFu, 4), 19.75f, 10.0f).a, 0.75f, 1e-6f);
  // Opacity scales the result.
  DrawCmd half = box_cmd(0, 0, 20, 20, 0, 0xFF'FFFFFFu);
  half.extra[3] = 0.5f;
  EXPECT_FLOAT_EQ(shade(half, 5, 5).a, 0.5f);
}

TEST(ShadeSpan, ModesWithoutAPathYetAndMismatchedPrimitivesDrawNothing) {
  for (const std::uint32_t mode : {ShadeMode::kShadow, ShadeMode::kLine, ShadeMode::kRing, ShadeMode::kLens}) {
    EXPECT_EQ(shade(box_cmd(0, 0, 20, 20, mode, 0xFFFFFFFFu), 10, 10).a, 0.0f) << mode;
  }
}

TEST(ShadeSpan, SrgbResultIsEncodedAndDitherMovesOnlyColour) {
  // Linear 0.5 grey (as a 16-bit fraction) comes back encoded.
  RasterCmd r = raster(box_cmd(0, 0, 4, 4, ShadeMode::kRoundRect | RasterFlags::kSrgbBytes, 0xFFFFFFFFu));
  r.color[0] = r.color[1] = r.color[2] = 32768;
  k::ShadeInputs in;
  k::RasterImage slot;
  const k::Rgba c = k::shade_span(r, 1.5f, 1.5f, in, slot);
  EXPECT_NEAR(c.r, 0.7354f, 2e-4f);
  EXPECT_EQ(c.a, 1.0f);
  r.color[3] = 0;
  const k::Rgba none = k::shade_span(r, 1.5f, 1.5f, in, slot);
  EXPECT_EQ(none.r, 0.0f);
  EXPECT_EQ(none.a, 0.0f);

  const DrawCmd plain = box_cmd(0, 0, 64, 4, ShadeMode::kRoundRect, 0xFF'808080u);
  DrawCmd grey = plain;
  grey.flags |= RasterFlags::kDither;
  const float base = shade(plain, 0.5f, 1.5f).r;
  bool moved = false;
  for (float x = 0.5f; x < 64; x += 1) {
    const k::Rgba d = shade(grey, x, 1.5f);
    EXPECT_EQ(d.a, 1.0f);
    EXPECT_NEAR(d.r, base, 0.75f / 255 + 1e-6f);  // 1.5 x 1/255 around the colour
    EXPECT_EQ(d.r, d.b);
    moved = moved || d.r != base;
  }
  EXPECT_TRUE(moved);
}

}  // namespace kernels_test
