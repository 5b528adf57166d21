// Glyph-mask, image and per-channel coverage blits: the texel and coverage
// vectors, whole and fractional glyph columns, and the blits against the
// per-pixel kernel within the rounding their integer formulas allow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "raster_test_support.hpp"
#include "rows.hpp"
#include "tile.hpp"

namespace blits_test {

namespace tile = welmo_cpu::tile;
using oslayer::cpu_features::Level;
using welmo_cpu::renderer::AtlasViews;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::ForcedLevel;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr std::uint32_t kAtlasW = 256, kAtlasH = 64;
constexpr std::uint32_t kClear = rgba(30, 40, 50, 255);

// Glyph-like coverage: soft diagonal strokes.
std::vector<std::uint8_t> glyph_atlas() {
  std::vector<std::uint8_t> a(kAtlasW * kAtlasH);
  for (std::uint32_t y = 0; y < kAtlasH; ++y) {
    for (std::uint32_t x = 0; x < kAtlasW; ++x) {
      const int v = static_cast<int>((x * 7 + y * 13) % 40) * 12 - 100;
      a[y * kAtlasW + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return a;
}

// A mode-4 or mode-6 command showing atlas texels (u, v) onward at (x, y).
DrawCmd textured(std::uint32_t mode, float x, float y, float w, float h, float u, float v, float tw, float th,
                 std::uint32_t colour) {
  Scene s;
  DrawCmd c = s.box(x, y, x + w, y + h, colour, 0, mode);
  c.extra[0] = u / tw;
  c.extra[1] = v / th;
  c.extra[2] = (u + w) / tw;
  c.extra[3] = (v + h) / th;
  return c;
}

std::vector<std::uint32_t> render(const std::vector<DrawCmd>& cmds, std::uint32_t w, std::uint32_t h,
                                  const AtlasViews& atlases, std::span<const welmo_cpu::renderer::TextureEntry> images,
                                  bool reference) {
  CpuRenderer r = CpuRenderer::make(w, h);
  tile::set_reference_only(reference);
  r.render(cmds, welmo_cpu_test::whole(r), kClear, atlases, images, {});
  tile::set_reference_only(false);
  return r.pixels;
}

int max_delta(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int k = 0; k < 32; k += 8) {
      worst = std::max(worst, std::abs(static_cast<int>((a[i] >> k) & 0xFF) - static_cast<int>((b[i] >> k) & 0xFF)));
    }
  }
  return worst;
}

// The frame's clear pixel (premultiplied, opaque).
constexpr std::uint32_t kClearPixel = 0xFF1E2832u;

TEST(GlyphBlit, WholeTexelsCopyAtlasRowsThroughTheMask) {
  const auto atlas = glyph_atlas();
  const AtlasViews views{{atlas.data(), atlas.size(), kAtlasW, kAtlasH}, {}};
  // A 7 x 9 glyph at (12, 20) from atlas texels (100, 40), crossing a tile
  // border at x 16.
  const DrawCmd g = textured(ShadeMode::kGlyphMask, 12, 20, 7, 9, 100, 40, kAtlasW, kAtlasH, rgba(250, 200, 10, 255));
  const auto got = render({g}, 32, 32, views, {}, false);
  const std::uint32_t colour = rgba(250, 200, 10, 255);
  for (std::uint32_t y = 0; y < 32; ++y) {
    std::vector<std::uint32_t> want(32, kClearPixel);
    if (y >= 20 && y < 29) tile::fill_row_mask(want.data() + 12, 7, &atlas[(40 + y - 20) * kAtlasW + 100], 7, colour);
    for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(got[y * 32 + x], want[x]) << x << "," << y;
  }
  // The kernel draws the same glyph within a byte.
  EXPECT_LE(max_delta(got, render({g}, 32, 32, views, {}, true)), 1);
}

TEST(GlyphBlit, FractionalColumnsInterpolateOnlyInsideTheGlyph) {
  const auto atlas = glyph_atlas();
  const AtlasViews views{{atlas.data(), atlas.size(), kAtlasW, kAtlasH}, {}};
  // Box at whole pixels 12..40, atlas columns from 100.25.
  const DrawCmd g = textured(ShadeMode::kGlyphMask, 12, 4, 28, 6, 100.25f, 8, kAtlasW, kAtlasH, rgba(255, 255, 255, 255));
  const auto got = render({g}, 48, 16, views, {}, false);
  const auto ref = render({g}, 48, 16, views, {}, true);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 48; ++x) {
      if (x >= 16 && x < 32) continue;
      // The first tile holds the glyph's first column (k0 = 100 < 101) and
      // the last reads past its last column: both use the kernel.
      ASSERT_EQ(got[y * 48 + x], ref[y * 48 + x]) << x << "," << y;
    }
  }
  // The middle tile starts 4 columns in: ux = 104.25, k0 = 104, w = 64.
  for (std::uint32_t y = 4; y < 10; ++y) {
    const std::uint8_t* t = &atlas[(8 + y - 4) * kAtlasW];
    std::uint8_t mask[16];
    for (int i = 0; i < 16; ++i) mask[i] = static_cast<std::uint8_t>((192 * t[104 + i] + 64 * t[105 + i] + 128) >> 8);
    std::vector<std::uint32_t> want(16, kClearPixel);
    tile::fill_row_mask(want.data(), 16, mask, 16, 0xFFFFFFFFu);
    for (std::uint32_t x = 0; x < 16; ++x) ASSERT_EQ(got[y * 48 + 16 + x], want[x]) << x << "," << y;
  }
  EXPECT_LE(max_delta(got, ref), 2);
}

TEST(GlyphBlit, CommandsOutsideThePreconditionsUseTheKernel) {
  const auto atlas = glyph_atlas();
  const AtlasViews views{{atlas.data(), atlas.size(), kAtlasW, kAtlasH}, {}};
  const DrawCmd base = textured(ShadeMode::kGlyphMask, 12, 4, 9, 7, 30, 3, kAtlasW, kAtlasH, rgba(90, 10, 250, 200));
  std::vector<DrawCmd> cases;
  cases.push_back(base);
  cases.back().bounds[0] = cases.back().bounds[0] + 0.25f;  // box at x 12.25
  cases.push_back(base);
  cases.back().flags |= RasterFlags::kSrgbBytes;
  cases.push_back(base);
  cases.back().extra[2] += 3.0f / kAtlasW;  // a scaled glyph
  for (const DrawCmd& c : cases) {
    EXPECT_EQ(render({c}, 32, 16, views, {}, false), render({c}, 32, 16, views, {}, true));
  }
}

TEST(ImageBlit, TexelsConvertByFloorAndTintedImagesUseTheKernel) {
  // (200, 100, 50, 128) becomes A 128, R 100, G 50, B 25.
  const std::vector<std::uint8_t> texel = {200, 100, 50, 128};
  const AtlasViews views{{}, {texel.data(), texel.size(), 1, 1}};
  CpuRenderer r = CpuRenderer::make(4, 4);
  const std::vector<DrawCmd> one = {textured(ShadeMode::kImage, 1, 1, 1, 1, 0, 0, 1, 1, 0xFFFFFFFFu)};
  r.render(one, welmo_cpu_test::whole(r), 0, views, {}, {});
  EXPECT_EQ(r.pixels[1 * 4 + 1], 0x80643219u);

  // A registered image, one texel a pixel: within a byte of the kernel; with
  // a red tint both routes are the kernel.
  std::vector<std::uint8_t> img(40 * 24 * 4);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 37 + i / 160 * 11) & 0xFF);
  const welmo_cpu::renderer::TextureEntry entries[] = {{img.data(), img.size(), 5, 40, 24}};
  DrawCmd c = textured(ShadeMode::kImage, 3, 2, 30, 20, 4, 2, 40, 24, 0xFFFFFFFFu);
  c.colour2 = 5;
  const auto got = render({c}, 40, 28, {}, entries, false);
  EXPECT_LE(max_delta(got, render({c}, 40, 28, {}, entries, true)), 1);
  EXPECT_NE(got, render({c}, 40, 28, {}, {}, false));  // unknown id: no image, the kernel's plain box
  c.colour = rgba(255, 0, 0, 255);
  EXPECT_EQ(render({c}, 40, 28, {}, entries, false), render({c}, 40, 28, {}, entries, true));
}

TEST(CoverageBlend, EachChannelMovesByItsOwnCoverage) {
  // Coverage (1, 0, 0, 1) with a white colour: red becomes 255, green and
  // blue stay, alpha 255; on both routes.
  const std::vector<std::uint8_t> texel = {255, 0, 0, 255};
  const AtlasViews views{{}, {texel.data(), texel.size(), 1, 1}};
  const std::vector<DrawCmd> one = {textured(ShadeMode::kCoverageImage, 0, 0, 4, 4, 0, 0, 4, 4, 0xFFFFFFFFu)};
  for (const bool reference : {false, true}) {
    CpuRenderer r = CpuRenderer::make(4, 4);
    tile::set_reference_only(reference);
    r.render(one, welmo_cpu_test::whole(r), rgba(10, 20, 30, 128), views, {}, {});
    tile::set_reference_only(false);
    EXPECT_EQ(r.pixels[5], 0xFFFF141Eu) << reference;  // clear (10, 20, 30) at alpha 128 stored as given
  }
}

class BlitVariants : public ::testing::TestWithParam<Level> {};

TEST_P(BlitVariants, GlyphAndImageScenesMatchTheScalarVariant) {
  const auto atlas = glyph_atlas();
  std::vector<std::uint8_t> img(64 * 64 * 4);
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>((i * 131) >> 3);
  const AtlasViews views{{atlas.data(), atlas.size(), kAtlasW, kAtlasH}, {img.data(), img.size(), 64, 64}};
  std::vector<DrawCmd> cmds;
  std::uint64_t s = 17;
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t r = vesk_testing::splitmix64(s);
    const float x = static_cast<float>(r % 70) - 5, y = static_cast<float>((r >> 8) % 40) - 5;
    const float w = 3 + static_cast<float>((r >> 16) % 20), h = 3 + static_cast<float>((r >> 24) % 12);
    const float u = static_cast<float>((r >> 32) % 200) + ((r >> 40) % 4 == 0 ? 0.25f : 0.0f);
    const std::uint32_t colour = rgba((r >> 44) & 0xFF, (r >> 52) & 0xFF, 200, r % 3 == 0 ? 255 : 160);
    if (r % 5 == 0) {
      cmds.push_back(textured(ShadeMode::kImage, x, y, w, h, static_cast<float>((r >> 33) % 30), 7, 64, 64,
                              r % 2 == 0 ? 0xFFFFFFFFu : colour));
    } else {
      cmds.push_back(textured(ShadeMode::kGlyphMask, x, y, w, h, u, static_cast<float>((r >> 48) % 40), kAtlasW,
                              kAtlasH, colour));
    }
  }
  std::vector<std::uint32_t> scalar;
  {
    ForcedLevel forced(Level::Scalar);
    scalar = render(cmds, 77, 45, views, {}, false);
  }
  ForcedLevel forced(GetParam());
  if (!forced.ok()) GTEST_SKIP() << "the processor lacks this level";
  const auto got = render(cmds, 77, 45, views, {}, false);
  EXPECT_EQ(got, scalar);
  // Each blit rounds by its integer formulas (floor255, 8-bit column
  // weights) within 2 of the kernel; overlapping layers add up a little.
  EXPECT_LE(max_delta(got, render(cmds, 77, 45, views, {}, true)), 4);
}

INSTANTIATE_TEST_SUITE_P(, BlitVariants, ::testing::Values(Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma, Level::Avx512),
                         [](const auto& info) { return std::string(welmo_cpu_test::level_name(info.param)); });

}  // namespace blits_test
