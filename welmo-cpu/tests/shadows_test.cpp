// Blurred box shadows as the kernel shades them: the closed form against a
// double-precision Gaussian product, corner paths, inset slots and the
// command the display list builds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cmd_builders.hpp"
#include "kernel_shade.hpp"
#include "kernels.hpp"
#include "raster_test_support.hpp"
#include "rows.hpp"
#include "tile.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace shadows_test {

namespace k = welmo_cpu::kernels;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_cpu_test::raster;
using welmo_cpu_test::shade;
using welmo_cpu_test::shadow_cmd;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

double exact(double h, double q, double sigma) {
  const double s = 1.0 / (sigma * std::sqrt(2.0));
  return 0.5 * (std::erf((h - q) * s) - std::erf((-h - q) * s));
}

TEST(BoxShadow, SquareBoxMatchesTheGaussianProduct) {
  const float sigma = 3.0f;
  const RasterCmd r = raster(shadow_cmd(20, 30, 40, 24, sigma, 0));
  double worst = 0;
  for (float y = r.bounds[1] + 0.5f; y < r.bounds[3]; y += 1.0f) {
    for (float x = r.bounds[0] + 0.5f; x < r.bounds[2]; x += 1.0f) {
      const double want = exact(20, x - 40.0, sigma) * exact(12, y - 42.0, sigma);
      worst = std::max(worst, std::fabs(shade(r, x, y).a - want));
    }
  }
  EXPECT_LT(worst, 1e-4);
  // Deep inside a sharp shadow: the colour at full strength.
  const RasterCmd sharp = raster(shadow_cmd(0, 0, 40, 40, 0.5f, 0, 0xFF'4080C0u, 0.5f));
  const k::Rgba centre = shade(sharp, 20.5f, 20.5f);
  EXPECT_NEAR(centre.a, 0.5f, 1e-5f);
  EXPECT_NEAR(centre.r, 0.5f * (0xC0 / 255.0f), 1e-3f);
  // On a straight edge the horizontal factor is one half.
  EXPECT_NEAR(shade(raster(shadow_cmd(0, 0, 40, 40, 2, 0)), 40.0f, 20.0f).a, 0.5f, 1e-4f);
}

TEST(BoxShadow, ZeroScaleIsTransparentAndOtherPrimitivesHaveNoExtent) {
  RasterCmd r = raster(shadow_cmd(0, 0, 20, 20, 2, 0));
  r.params[2] = std::bit_cast<std::uint32_t>(0.0f);
  for (float x = 0.5f; x < 20; x += 3) EXPECT_LT(shade(r, x, 10.5f).a, 1.0f / 512) << x;
  RasterCmd other = raster(shadow_cmd(0, 0, 20, 20, 2, 0));
  other.primitive = welmo_math::draw_cmd::PrimitiveType::RoundRect;
  EXPECT_LT(shade(other, 10.5f, 10.5f).a, 1.0f / 512);
}

TEST(BoxShadow, CornerRadiiNarrowTheBox) {
  // 0.5 keeps the square corner's product; 0.6 narrows the corner rows.
  const RasterCmd half = raster(shadow_cmd(0, 0, 20, 20, 0.5f, 0.5f));
  const RasterCmd square = raster(shadow_cmd(0, 0, 20, 20, 0.5f, 0));
  const RasterCmd round = raster(shadow_cmd(0, 0, 20, 20, 0.5f, 0.6f));
  EXPECT_EQ(shade(half, 0.5f, 0.5f).a, shade(square, 0.5f, 0.5f).a);
  EXPECT_LT(shade(round, 0.25f, 0.25f).a, shade(square, 0.25f, 0.25f).a);
  // A big radius rounds the corner off: the corner point is far outside the
  // circle, the straight edge is not.
  const RasterCmd big = raster(shadow_cmd(0, 0, 40, 40, 0.5f, 10));
  EXPECT_LT(shade(big, 1.0f, 1.0f).a, 0.01f);
  EXPECT_GT(shade(big, 1.0f, 20.0f).a, 0.9f);
  // Inside the corner circle the shadow stays full.
  EXPECT_GT(shade(big, 6.0f, 6.0f).a, 0.99f);
}

TEST(BoxShadow, DisplayListShadowPeaksAtTheBoxCentreAndIsSymmetric) {
  const RasterCmd r = raster(shadow_cmd(10, 10, 30, 18, 4, 6, 0xC0'000000u, 0.8f));
  const float cx = r.center[0], cy = r.center[1];
  EXPECT_FLOAT_EQ(cx, 25.0f);
  EXPECT_FLOAT_EQ(cy, 19.0f);
  const float peak = shade(r, cx, cy).a;
  for (float dy = 0.5f; dy < 16; dy += 1.0f) {
    for (float dx = 0.5f; dx < 25; dx += 1.0f) {
      const float v = shade(r, cx + dx, cy + dy).a;
      EXPECT_LE(v, peak);
      EXPECT_NEAR(v, shade(r, cx - dx, cy + dy).a, 1e-6f);
      EXPECT_NEAR(v, shade(r, cx + dx, cy - dy).a, 1e-6f);
      EXPECT_NEAR(v, shade(r, cx - dx, cy - dy).a, 1e-6f);
    }
  }
}

TEST(BoxShadow, InsetShadowReadsOffsetAndSpreadFromTheContractSlots) {
  DrawCmd c = shadow_cmd(0, 0, 40, 40, 1.5f, 0);
  c.bounds[0] = c.bounds[1] = 0;  // an inset shadow stays inside its box
  c.bounds[2] = c.bounds[3] = 40;
  c.flags |= RasterFlags::kInset;
  const RasterCmd plain = raster(c);
  // Offset (16, -32) in 1/16 px: x = 1, y = -2.
  c.colour2 = 16u | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(-32)) << 16);
  const RasterCmd moved = raster(c);
  for (float y = 4.5f; y < 36; y += 1.0f) {
    for (float x = 4.5f; x < 36; x += 1.0f) {
      EXPECT_FLOAT_EQ(shade(moved, x + 1, y - 2).a, shade(plain, x, y).a) << x << "," << y;
    }
  }
  // Zero spread and a sharp edge: dark only in a thin rim inside the box.
  DrawCmd sharp = c;
  sharp.colour2 = 0;
  sharp.extra[2] = 0.5f;
  const RasterCmd rim = raster(sharp);
  EXPECT_LT(shade(rim, 20.5f, 20.5f).a, 1e-4f);
  EXPECT_NEAR(shade(rim, 0.5f, 20.5f).a, 0.5 - 0.5 * std::erf(1 / std::sqrt(2.0)), 1e-3);  // half a pixel in, sigma 0.5
  EXPECT_LT(shade(rim, 3.5f, 20.5f).a, 1e-3f);
  // A spread of 6 px moves the dark band inwards by as much.
  DrawCmd spread = sharp;
  spread.value3 = std::bit_cast<std::uint32_t>(6.0f);
  const RasterCmd wide = raster(spread);
  EXPECT_GT(shade(wide, 4.5f, 20.5f).a, 0.99f);
  EXPECT_NEAR(shade(wide, 6.0f, 20.5f).a, 0.5f, 1e-3f);
  // Outside the box nothing.
  EXPECT_EQ(shade(wide, 40.5f, 20.5f).a, 0.0f);
  // Blur scale 0: the full box coverage in the shadow colour.
  RasterCmd flat = raster(sharp);
  flat.params[2] = 0;
  EXPECT_NEAR(shade(flat, 20.5f, 20.5f).a, 1.0f, 1e-6f);
}

std::uint32_t packed(const k::Rgba& c) { return c.a > 0.0f ? welmo_cpu::tile::pack_pixel(c) : 0u; }

TEST(ShadowRuns, VectorFormsEqualTheKernelPerLane) {
  using oslayer::cpu_features::Level;
  std::uint64_t seed = 3;
  const auto uni = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(vesk_testing::splitmix64(seed) % 4096) / 4096.0f;
  };
  const bool avx2 = oslayer::cpu_features::has(oslayer::cpu_features::kAvx2);
  for (int n = 0; n < 200; ++n) {
    DrawCmd c = shadow_cmd(uni(0, 40), uni(0, 40), uni(0, 60), uni(0, 60), uni(0.5f, 12), n % 3 == 0 ? 0.5f : uni(0, 30),
                           static_cast<std::uint32_t>(vesk_testing::splitmix64(seed)), uni(0, 1));
    c.shape[1] = n % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : c.shape[1];
    const RasterCmd r = raster(c);
    for (float y = r.bounds[1] + 0.5f; y < r.bounds[3]; y += 3.0f) {
      for (float x = std::floor(r.bounds[0]) + 0.5f; x + 8 < r.bounds[2]; x += 5.0f) {
        std::uint32_t four[8], eight[8];
        welmo_cpu::tile::shade_shadow_x4(four, x, y, r);
        welmo_cpu::tile::shade_shadow_x4(four + 4, x + 4, y, r);
        if (avx2) welmo_cpu::tile::shade_shadow_x8(eight, x, y, r);
        for (int i = 0; i < 8; ++i) {
          const std::uint32_t want = packed(k::shade_shadow(r, x + static_cast<float>(i), y));
          ASSERT_EQ(four[i], want) << n << " at " << x + i << "," << y;
          if (avx2) {
            ASSERT_EQ(eight[i], want) << n << " at " << x + i << "," << y;
          }
        }
      }
    }
  }
  // s = 0 writes transparent pixels.
  RasterCmd flat = raster(shadow_cmd(0, 0, 40, 40, 2, 0));
  flat.params[2] = 0;
  std::uint32_t out[8];
  welmo_cpu::tile::shade_shadow_x4(out, 10.5f, 10.5f, flat);
  EXPECT_EQ(out[0], 0u);
  // A large sharp shadow packs to alpha 255 at its centre.
  welmo_cpu::tile::shade_shadow_x4(out, 16.5f, 20.5f, raster(shadow_cmd(0, 0, 40, 40, 0.5f, 0)));
  EXPECT_EQ(out[0] >> 24, 255u);
}

// Renders the 96 x 64 scene through the reference route, expects the
// frame's runs to give the same pixels on every processor level, and
// returns the reference pixels.
std::vector<std::uint32_t> runs_match_the_reference(const welmo_cpu_test::Scene& s) {
  using oslayer::cpu_features::Level;
  welmo_cpu::renderer::CpuRenderer reference = welmo_cpu::renderer::CpuRenderer::make(96, 64);
  welmo_cpu::tile::set_reference_only(true);
  welmo_cpu_test::render_all(reference, s);
  welmo_cpu::tile::set_reference_only(false);
  for (const Level level : {Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma}) {
    welmo_cpu_test::ForcedLevel forced(level);
    if (!forced.ok()) continue;
    welmo_cpu::renderer::CpuRenderer fast = welmo_cpu::renderer::CpuRenderer::make(96, 64);
    welmo_cpu_test::render_all(fast, s);
    EXPECT_EQ(fast.pixels, reference.pixels) << welmo_cpu_test::level_name(level);
  }
  return reference.pixels;
}

TEST(ShadowRuns, FrameRunsEqualTheReferenceRoute) {
  welmo_cpu_test::Scene s;
  s.box(0, 0, 96, 64, welmo_cpu_test::rgba(240, 240, 240, 255));
  s.cmds.push_back(shadow_cmd(10, 8, 40, 20, 3, 6, 0xA0'203040u));
  s.cmds.push_back(shadow_cmd(50, 30, 30, 24, 1, 0.6f, 0xFF'000000u, 0.7f));
  DrawCmd odd = shadow_cmd(8, 36, 30, 12, 2, 0.5f, 0x80'0000FFu);
  odd.bounds[0] = 5.7f;  // the first run of each row fails
  s.cmds.push_back(odd);
  DrawCmd clipped = shadow_cmd(60, 2, 30, 20, 4, 3);
  clipped.clip[1] = 6;
  clipped.clip[3] = 14.5f;  // rows outside the clip draw nothing
  s.cmds.push_back(clipped);
  const std::vector<std::uint32_t> reference = runs_match_the_reference(s);
  EXPECT_EQ(reference[2 * 96 + 70], 0xFFF0F0F0u);  // above the clip
  EXPECT_NE(reference[10 * 96 + 70], 0xFFF0F0F0u);
}

TEST(ShadowRuns, TheSaturatedCoreDrawsAsTheKernelDoes) {
  // Shadows large against their blur have a core where the kernel's pixel
  // no longer changes: its edges fall between and on pixel centres, across
  // tiles, next to large corners, cut by clips, over a backdrop that varies.
  struct Case {
    const char* what;
    float x, y, w, h, sigma, radius;
    float clip_x0, clip_y1;
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"sharp, whole pixels", 4, 4, 88, 56, 0.5f, 0, -1e9f, 1e9f, 0xA0'203040u},
      {"blur 1.3 on quarter pixels", 3.25f, 2.75f, 85.5f, 57.25f, 1.3f, 2, -1e9f, 1e9f, 0xFF'000000u},
      {"blur 3, corners 14", 6, 5, 84, 54, 3, 14, -1e9f, 1e9f, 0x6C'101820u},
      {"clip through the core", 5, 5, 86, 54, 2, 6, 29.25f, 40.5f, 0xFF'0A0B0Cu},
      {"corner radius past the half size", 8, 8, 80, 48, 1, 60, -1e9f, 1e9f, 0xC0'000000u},
      {"core thinner than a tile row", 2, 24, 92, 16, 0.5f, 1, -1e9f, 1e9f, 0xFF'300000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    welmo_cpu_test::Scene s;
    s.box(0, 0, 96, 64, welmo_cpu_test::rgba(200, 180, 40, 255));
    s.box(30.5f, 0, 70, 64, welmo_cpu_test::rgba(20, 90, 240, 120), 9);
    DrawCmd shadow = shadow_cmd(c.x, c.y, c.w, c.h, c.sigma, c.radius, c.colour);
    shadow.clip[0] = c.clip_x0;
    shadow.clip[3] = c.clip_y1;
    s.cmds.push_back(shadow);
    (void)runs_match_the_reference(s);
  }
}

}  // namespace shadows_test
