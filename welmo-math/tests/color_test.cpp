/*
 * Pins down the colour conversions, from OKLCH and Oklab through linear light to packed bytes, and
 * the blends built on them. Results are checked against an independent inverse transform, fixed
 * reference values, or a round trip back to the starting colour. Exact comparison is used where a
 * bound or shortcut must hit one value, and a tolerance where floating-point steps or byte
 * rounding intervene. NaN, infinite and out-of-range inputs are covered throughout, because each
 * has a defined result here. Packed colours hold alpha in the top byte, then blue, green and red
 * in the lowest.
 */
#include "welmo-math/color.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace color_test {

using welmo_math::color::color_to_hex;
using welmo_math::color::lerp_rgba;
using welmo_math::color::linear_to_oklab;
using welmo_math::color::Oklab;
using welmo_math::color::oklab_to_rgba8;
using welmo_math::color::LinearRgba;
using welmo_math::color::Oklch;
using welmo_math::color::oklch_to_srgb;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Linear sRGB back to OKLCH with the published inverse matrices, as an oracle
// for "lightness and hue are kept".
struct Lch {
  double l, c, h;
};
Lch to_oklch(const LinearRgba& c) {
  const double l = std::cbrt(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b);
  const double m = std::cbrt(0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b);
  const double s = std::cbrt(0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
  const double L = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  double h = std::atan2(b, a) * 180 / std::numbers::pi;
  // atan2 gives -180 to 180, so -110 becomes 250 and can be compared with the hue passed in.
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

// Takes the shorter way round the circle: 359 and 1 differ by 358, which gives 2. Both hues must
// lie within 0 to 360.
double hue_distance(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 360 - d);
}

// Compares exactly and leaves alpha out, so it suits only results that must match bit for bit.
void expect_rgb(const LinearRgba& c, float r, float g, float b) {
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
}

TEST(OklchToSrgb, LightnessEndsIgnoreChroma) {
  expect_rgb(oklch_to_srgb({1.0f, 0.3f, 120, 1}), 1, 1, 1);
  expect_rgb(oklch_to_srgb({1.5f, 0.3f, 120, 1}), 1, 1, 1);
  expect_rgb(oklch_to_srgb({0.0f, 0.3f, 120, 1}), 0, 0, 0);
  expect_rgb(oklch_to_srgb({-0.2f, 0.3f, 120, 1}), 0, 0, 0);
  // NaN lightness takes the black end, not the white one.
  expect_rgb(oklch_to_srgb({kNaN, 0.3f, 120, 1}), 0, 0, 0);
}

TEST(OklchToSrgb, AlphaIsClampedAndNaNIsTransparent) {
  EXPECT_EQ(oklch_to_srgb({0.5f, 0, 0, 2.0f}).alpha, 1.0f);
  EXPECT_EQ(oklch_to_srgb({0.5f, 0, 0, -1.0f}).alpha, 0.0f);
  EXPECT_EQ(oklch_to_srgb({0.5f, 0, 0, kNaN}).alpha, 0.0f);
  // A NaN lightness turns the colour black but must not disturb a valid alpha.
  EXPECT_EQ(oklch_to_srgb({kNaN, 0, 0, 0.25f}).alpha, 0.25f);
}

TEST(OklchToSrgb, HueWrapsAndNaNHueIsZero) {
  const LinearRgba a = oklch_to_srgb({0.6f, 0.1f, -30, 1});
  const LinearRgba b = oklch_to_srgb({0.6f, 0.1f, 330, 1});
  // 690 is 330 plus a full turn, and -30 is 330 less one, so all three name the same hue.
  const LinearRgba c = oklch_to_srgb({0.6f, 0.1f, 690, 1});
  EXPECT_NEAR(a.r, b.r, 1e-5f);
  EXPECT_NEAR(a.g, b.g, 1e-5f);
  EXPECT_NEAR(a.b, b.b, 1e-5f);
  EXPECT_NEAR(c.r, b.r, 1e-5f);
  const LinearRgba n = oklch_to_srgb({0.6f, 0.1f, kNaN, 1});
  const LinearRgba z = oklch_to_srgb({0.6f, 0.1f, 0, 1});
  expect_rgb(n, z.r, z.g, z.b);
}

TEST(OklchToSrgb, NegativeOrNaNChromaGivesGrey) {
  // With no usable chroma the hue of 200 must have no influence, so the three channels agree.
  for (float chroma : {-0.2f, kNaN, 0.0f}) {
    SCOPED_TRACE(chroma);
    const LinearRgba g = oklch_to_srgb({0.5f, chroma, 200, 1});
    EXPECT_NEAR(g.r, g.g, 1e-5f);
    EXPECT_NEAR(g.g, g.b, 1e-5f);
    EXPECT_NEAR(g.r, 0.125f, 1e-4f);  // L^3
  }
}

TEST(OklchToSrgb, InGamutColoursPassUnchanged) {
  const LinearRgba c = oklch_to_srgb({0.65f, 0.08f, 250, 1});
  const Lch back = to_oklch(c);
  EXPECT_NEAR(back.l, 0.65, 1e-4);
  EXPECT_NEAR(back.c, 0.08, 1e-4);
  EXPECT_NEAR(back.h, 250, 0.1);
}

TEST(OklchToSrgb, OutOfGamutKeepsLightnessAndHueAndLandsOnTheBoundary) {
  // Chroma 0.5 lies outside sRGB at each of these lightnesses and hues, so each of the 120
  // combinations has to be reduced.
  for (float L : {0.15f, 0.4f, 0.62f, 0.85f, 0.97f}) {
    for (float hue = 0; hue < 360; hue += 15) {
      SCOPED_TRACE(testing::Message() << "L " << L << " h " << hue);
      const LinearRgba c = oklch_to_srgb({L, 0.5f, hue, 1});
      for (float ch : {c.r, c.g, c.b}) {
        EXPECT_GE(ch, 0.0f);
        EXPECT_LE(ch, 1.0f);
      }
      const Lch back = to_oklch(c);
      EXPECT_NEAR(back.l, L, 2e-3);
      EXPECT_LT(back.c, 0.5);
      // Close to grey, a and b are so small that rounding decides the angle, so hue is compared
      // only above this chroma.
      if (back.c > 0.01) {
        EXPECT_LT(hue_distance(back.h, hue), 1.0);
      }
      // Chroma was given up only as far as needed: one channel sits at a bound.
      const float edge = std::min({c.r, c.g, c.b, 1 - c.r, 1 - c.g, 1 - c.b});
      // The smallest distance of a channel from 0 or 1; a larger value would mean that more chroma
      // was removed than necessary.
      EXPECT_LT(edge, 2e-3f);
    }
  }
}

TEST(ColorToHex, AlphaOnlyWhenNotOpaque) {
  EXPECT_EQ(color_to_hex(0xFF0000FFu), "#ff0000");
  // Red sits in the low byte and alpha 0x80 in the top one, while the text puts red first and
  // alpha last.
  EXPECT_EQ(color_to_hex(0x800000FFu), "#ff000080");
  EXPECT_EQ(color_to_hex(0xFFC0B0A0u), "#a0b0c0");
  EXPECT_EQ(color_to_hex(0x00000000u), "#00000000");
  EXPECT_EQ(color_to_hex(0xFEFFFFFFu), "#fffffffe");
}

TEST(SrgbTransfer, TableAndEncodingAgree) {
  EXPECT_EQ(welmo_math::color::srgb_to_linear(0), 0.0f);
  EXPECT_FLOAT_EQ(welmo_math::color::srgb_to_linear(255), 1.0f);
  // 10 / 255 = 0.039 is below the 0.04045 threshold, so the value is simply divided by 12.92.
  EXPECT_FLOAT_EQ(welmo_math::color::srgb_to_linear(10), 10.0f / 255 / 12.92f);  // linear branch
  EXPECT_NEAR(welmo_math::color::srgb_to_linear(128), 0.2158605f, 1e-6f);
  for (int i = 0; i < 256; ++i) {
    const float enc = welmo_math::color::linear_to_srgb(welmo_math::color::srgb_to_linear(static_cast<std::uint8_t>(i)));
    // The tolerance is in byte units and far below 0.5, so rounding the encoded value gives back
    // i.
    EXPECT_NEAR(enc * 255, i, 1e-3) << i;
  }
  EXPECT_EQ(welmo_math::color::linear_to_srgb(kNaN), 0.0f);
  EXPECT_EQ(welmo_math::color::linear_to_srgb(2.0f), welmo_math::color::linear_to_srgb(1.0f));
}

TEST(LinearToRgba8, RoundsAlphaAndEncodesChannels) {
  // Alpha is not gamma-encoded: 0.5 * 255 = 127.5 rounds up to 128, or 0x80.
  EXPECT_EQ((LinearRgba{1, 0, 0, 0.5f}.to_rgba8()), 0x800000FFu);
  EXPECT_EQ((LinearRgba{0, 0, 0, 0}.to_rgba8()), 0u);
  EXPECT_EQ((LinearRgba{1, 1, 1, 1}.to_rgba8()), 0xFFFFFFFFu);
  // Out of range and non-finite values: clamped, or 0.
  EXPECT_EQ((LinearRgba{2, -1, kNaN, kNaN}.to_rgba8()), 0x000000FFu);
  // Infinity counts as non-finite and gives 0, unlike the finite 2 above, which clamps to 255.
  // Alpha 7 clamps to 255.
  EXPECT_EQ((LinearRgba{std::numeric_limits<float>::infinity(), 0, 0, 7}.to_rgba8()), 0xFF000000u);
  // The linear segment below 0.0031308 skips the table: 0.003 * 12.92 * 255 = 9.88.
  EXPECT_EQ((LinearRgba{0.003f, 0, 0, 1}.to_rgba8()), 0xFF00000Au);
  const auto& table = welmo_math::color::srgb_encode_table();
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[511], 1.0f);
}

TEST(LinearToRgba8, EveryByteSurvivesDecodeAndEncode) {
  // The interpolated 512-entry table must be exact to the byte on the way
  // back, or every blend that ends where it started would drift.
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Gives the four bytes different patterns so that swapped channels show up. Since 7 is odd, i
    // * 7 modulo 256 still visits each byte value once.
    const std::uint32_t packed = i | (255 - i) << 8 | ((i * 7) & 0xFF) << 16 | i << 24;
    EXPECT_EQ(LinearRgba::from_rgba8(packed).to_rgba8(), packed) << i;
  }
}

TEST(Oklab, PublishedReferenceColours) {
  struct Case {
    std::uint32_t packed;
    float l, a, b;
  };
  // Reference values of the published transform for the sRGB primaries.
  const Case cases[] = {
      {0xFFFFFFFFu, 1.0f, 0.0f, 0.0f},
      {0xFF0000FFu, 0.627955f, 0.224863f, 0.125846f},
      {0xFF00FF00u, 0.866440f, -0.233888f, 0.179498f},
      {0xFFFF0000u, 0.452014f, -0.032457f, -0.311528f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.packed);
    const Oklab lab = linear_to_oklab(LinearRgba::from_rgba8(c.packed));
    EXPECT_NEAR(lab.l, c.l, 2e-4f);
    EXPECT_NEAR(lab.a, c.a, 2e-4f);
    EXPECT_NEAR(lab.b, c.b, 2e-4f);
    EXPECT_EQ(lab.alpha, 1.0f);
    // Byte rounding absorbs the small float error, so the way back must be exact although the
    // Oklab values are only near the references.
    EXPECT_EQ(oklab_to_rgba8(lab), c.packed);
  }
  // Negative and non-finite channels count as 0; alpha is clamped.
  const Oklab z = linear_to_oklab({-1, kNaN, 0, 3});
  EXPECT_EQ(z.l, 0.0f);
  EXPECT_EQ(z.alpha, 1.0f);
  EXPECT_EQ(linear_to_oklab({0, 0, 0, kNaN}).alpha, 0.0f);
}

TEST(Oklab, BackToPackedHandlesEndsAndOutOfGamut) {
  // NaN lightness gives black, yet alpha 0.5 survives as 0x80.
  EXPECT_EQ(oklab_to_rgba8({kNaN, 0.1f, 0.1f, 0.5f}), 0x80000000u);
  EXPECT_EQ(oklab_to_rgba8({-0.5f, 0, 0, 1}), 0xFF000000u);
  EXPECT_EQ(oklab_to_rgba8({1.2f, 0.3f, 0, 1}), 0xFFFFFFFFu);
  // Only the alpha byte is checked, hence the shift.
  EXPECT_EQ(oklab_to_rgba8({0.5f, 0, 0, kNaN}) >> 24, 0u);
  // Non-finite a and b count as 0: a grey.
  const std::uint32_t grey = oklab_to_rgba8({0.5f, kNaN, kNaN, 1});
  EXPECT_EQ(grey, oklab_to_rgba8({0.5f, 0, 0, 1}));
  // Far out of gamut: clipped by giving up chroma, keeping lightness and hue.
  const std::uint32_t clipped = oklab_to_rgba8({0.7f, 0.4f, 0.0f, 1});
  const Oklab back = linear_to_oklab(LinearRgba::from_rgba8(clipped));
  EXPECT_NEAR(back.l, 0.7f, 0.01f);
  // Chroma must be reduced, not dropped: a stays clearly positive, which also keeps the ratio
  // below meaningful as a measure of hue.
  EXPECT_GT(back.a, 0.1f);
  EXPECT_NEAR(back.b / back.a, 0.0f, 0.05f);
}

TEST(LerpRgba, EndsShortcutsAndPremultipliedWeights) {
  const std::uint32_t red = 0xFF0000FFu, white = 0xFFFFFFFFu, black = 0xFF000000u;
  // The transparent side has no weight: red keeps its channels and only its
  // alpha fades, to half at t = 0.5.
  EXPECT_EQ(lerp_rgba(red, 0x00000000u, 0.5f), 0x800000FFu);
  // The hidden colour of a fully transparent side must not leak in. Alpha is 0.75 * 255 = 191.25,
  // which rounds to 191, or 0xBF.
  EXPECT_EQ(lerp_rgba(red, 0x00FFFF00u, 0.25f), 0xBF0000FFu);
  // With both sides transparent there is no weight to divide by, and the result is all zero
  // whatever the colour bytes hold.
  EXPECT_EQ(lerp_rgba(0x00FF0000u, 0x0000FF00u, 0.5f), 0u);
  EXPECT_EQ(lerp_rgba(red, white, 0.0f), red);
  EXPECT_EQ(lerp_rgba(red, white, -1.0f), red);
  // A NaN position behaves like 0 and returns the first colour unchanged.
  EXPECT_EQ(lerp_rgba(red, white, kNaN), red);
  EXPECT_EQ(lerp_rgba(red, white, 1.0f), white);
  EXPECT_EQ(lerp_rgba(red, white, 7.0f), white);
  // Equal ends must come back bit for bit, with no rounding from a trip through Oklab.
  EXPECT_EQ(lerp_rgba(0x12345678u, 0x12345678u, 0.3f), 0x12345678u);
  // Halfway between black and white is Oklab L 0.5: linear 0.125, byte 99.
  EXPECT_EQ(lerp_rgba(black, white, 0.5f), 0xFF636363u);
  // A transparent blue fading in over opaque red keeps red's hue.
  EXPECT_EQ(lerp_rgba(0x00FF0000u, red, 0.5f), 0x800000FFu);
  // Black and white have no chroma, so interpolating in OKLCH must agree with the Oklab path.
  EXPECT_EQ(welmo_math::color::lerp_color_oklch(black, white, 0.5f), lerp_rgba(black, white, 0.5f));
}

}  // namespace color_test

namespace color_test {

TEST(ByteBlends, WeightMixAndAlphaScaling) {
  using welmo_math::color::mix_rgba8;
  using welmo_math::color::scale_alpha;
  using welmo_math::color::weight8;
  struct W {
    float f;
    std::uint32_t k;
  };
  // Weights are rounded 256ths: 0.001 * 256 = 0.256 goes to 0 and 0.0025 * 256 = 0.64 goes to 1.
  // Large finite values stop at 256, but infinity gives 0.
  for (const W w : {W{0.0f, 0}, W{1.0f, 256}, W{7.0f, 256}, W{0.5f, 128}, W{-0.5f, 0}, W{kNaN, 0},
                    W{std::numeric_limits<float>::infinity(), 0}, W{0.001f, 0}, W{0.0025f, 1}}) {
    EXPECT_EQ(weight8(w.f), w.k) << w.f;
  }
  EXPECT_EQ(mix_rgba8(0x11223344u, 0xFFFFFFFFu, 0), 0x11223344u);
  // A weight above 256 acts as 256, so the second colour comes back whole.
  EXPECT_EQ(mix_rgba8(0x11223344u, 0xFFFFFFFFu, 300), 0xFFFFFFFFu);
  // Each byte (a (256 - k) + b k + 128) >> 8, alpha included.
  EXPECT_EQ(mix_rgba8(0x00000000u, 0xFF80FF40u, 128), 0x80408020u);
  // The press highlight's whitened tint: c 56 + 200 255 + 128 >> 8.
  EXPECT_EQ(mix_rgba8(0xFF000000u, 0xFFFFFFFFu, 200) & 0xFFu, (200u * 255 + 128) >> 8);
  // 0.5 is weight 128, and (128 * 255 + 128) >> 8 = 128, or 0x80; the colour bytes stay untouched.
  EXPECT_EQ(scale_alpha(0xFF123456u, 0.5f), 0x80123456u);
  EXPECT_EQ(scale_alpha(0xFF123456u, 4.0f), 0xFF123456u);
  // A NaN factor has weight 0 and makes the colour fully transparent.
  EXPECT_EQ(scale_alpha(0xFF123456u, kNaN), 0x00123456u);
}

TEST(AdjustLightness, ZeroDeltaIsIdentityAndEndsGoToWhiteOrBlack) {
  using welmo_math::color::adjust_lightness_oklch;
  for (std::uint32_t c : {0x80336699u, 0x00000000u, 0xFF0000FFu, 0x7F00FF00u}) {
    // The exact match matters even for colours with partial or zero alpha: a shift of nothing must
    // not cause rounding drift.
    EXPECT_EQ(adjust_lightness_oklch(c, 0.0f), c);
    EXPECT_EQ(adjust_lightness_oklch(c, kNaN), c);
    EXPECT_EQ(adjust_lightness_oklch(c, std::numeric_limits<float>::infinity()), c);
    // A shift past either end replaces the colour bytes but keeps the original alpha.
    EXPECT_EQ(adjust_lightness_oklch(c, 5.0f), (c & 0xFF000000u) | 0x00FFFFFFu);
    EXPECT_EQ(adjust_lightness_oklch(c, -5.0f), c & 0xFF000000u);
  }
  // A small shift keeps the hue family and moves lightness the right way.
  const std::uint32_t base = 0xFF3060C0u;
  const float l0 = linear_to_oklab(LinearRgba::from_rgba8(base)).l;
  const float l1 = linear_to_oklab(LinearRgba::from_rgba8(adjust_lightness_oklch(base, 0.1f))).l;
  // The allowance of 0.01 covers the rounding to bytes before lightness is measured again.
  EXPECT_NEAR(l1 - l0, 0.1f, 0.01f);
}

TEST(EncodeTable, EndsAreExact) {
  const auto& t = welmo_math::color::srgb_encode_table();
  // Exact ends keep black and white from shifting when values are looked up in the table.
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[511], 1.0f);
}

}  // namespace color_test
