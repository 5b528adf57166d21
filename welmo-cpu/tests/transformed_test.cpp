// Commands drawn through a transform or a rounded clip: index reduction,
// the mapped pixel box, clip coverage, and the flags ignored when the frame
// has no such lists.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cmd_builders.hpp"
#include "raster_test_support.hpp"
#include "tile.hpp"

namespace transformed_test {

namespace tile = welmo_cpu::tile;
using welmo_core::damage::DamageRect;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu::renderer::Affine;
using welmo_cpu_test::box_cmd;
using welmo_cpu_test::rgba;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr std::uint32_t kW = 64, kH = 48;
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr Affine kIdentity{1, 0, 0, 1, 0, 0};

std::vector<std::uint32_t> draw(CpuRenderer& r, const std::vector<DrawCmd>& list, std::span<const Affine> transforms) {
  const DamageRect all[] = {{0, 0, static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)}};
  tile::render_tiles(r, list, all, kBlack, {}, {}, transforms, nullptr, false);
  return r.pixels;
}

std::uint32_t at(const std::vector<std::uint32_t>& px, int x, int y) { return px[y * kW + x]; }

TEST(Transformed, AnEmptyTransformListIgnoresTheFlag) {
  DrawCmd plain = box_cmd(5.25f, 6.5f, 30.75f, 22, ShadeMode::kRoundRect, rgba(200, 100, 50, 255), 5);
  DrawCmd flagged = plain;
  flagged.flags |= RasterFlags::kTransformed;
  flagged.extra[2] = std::bit_cast<float>(3u);
  CpuRenderer a = CpuRenderer::make(kW, kH), b = CpuRenderer::make(kW, kH);
  EXPECT_EQ(draw(a, {plain}, {}), draw(b, {flagged}, {}));
}

TEST(Transformed, IndicesWrapAndBoxesFollowTheTransform) {
  // Index 7 of 5 transforms is transform 2: a shift of 8 px to the right.
  std::vector<Affine> transforms(5, kIdentity);
  transforms[2] = {1, 0, 0, 1, 8, 0};
  DrawCmd c = box_cmd(4, 4, 20, 20, ShadeMode::kRoundRect | RasterFlags::kTransformed, rgba(255, 255, 255, 255));
  c.extra[2] = std::bit_cast<float>(7u);
  CpuRenderer r = CpuRenderer::make(kW, kH);
  const auto px = draw(r, {c}, transforms);
  EXPECT_EQ(at(px, 6, 10), kBlack);         // left of the shifted box
  EXPECT_EQ(at(px, 25, 10), 0xFFFFFFFFu);  // past the original right edge
  EXPECT_EQ(at(px, 27, 10), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, 29, 10), kBlack);

  // A quarter turn about the centre (20, 25) of a 20 x 10 box stands it
  // up 10 x 20: pixels above and below the original bounds are drawn, and
  // the box around the turned corners (grown by a pixel) holds them all.
  const Affine turn{0, 1, -1, 0, 45, 5};
  DrawCmd t = box_cmd(10, 20, 30, 30, ShadeMode::kRoundRect | RasterFlags::kTransformed, rgba(255, 255, 255, 255));
  t.extra[2] = std::bit_cast<float>(1u);
  const Affine list[] = {kIdentity, turn};
  CpuRenderer q = CpuRenderer::make(kW, kH);
  const auto tp = draw(q, {t}, list);
  EXPECT_EQ(at(tp, 20, 16), 0xFFFFFFFFu);  // above y = 20
  EXPECT_EQ(at(tp, 20, 33), 0xFFFFFFFFu);  // below y = 30, in a tile row the untransformed bounds miss
  EXPECT_EQ(at(tp, 12, 25), kBlack);       // left of the turned box
  EXPECT_EQ(at(tp, 27, 25), kBlack);
  for (int y = 0; y < static_cast<int>(kH); ++y) {
    for (int x = 0; x < static_cast<int>(kW); ++x) {
      if (x < 14 || x > 25 || y < 14 || y > 35) {
        ASSERT_EQ(at(tp, x, y), kBlack) << x << "," << y;
      }
    }
  }
}

TEST(RoundedClips, CoverageAndInvalidClips) {
  const welmo_cpu::renderer::RoundedClip card{0, 0, 40, 20, 8, 8, 8, 8};
  EXPECT_EQ(tile::rounded_clip_coverage(card, 20, 10, false), 1.0f);
  EXPECT_EQ(tile::rounded_clip_coverage(card, 20, -0.5f, false), 0.0f);  // 0.5 px past the straight top edge
  EXPECT_EQ(tile::rounded_clip_coverage(card, 0.5f, 0.5f, false), 0.0f);  // outside the corner arc
  EXPECT_NEAR(tile::rounded_clip_coverage(card, 20, 0.25f, false), 0.75f, 1e-6f);

  // Clipped drawing: the corner of the card stays dark, its middle is lit.
  DrawCmd c = box_cmd(0, 0, 64, 48, ShadeMode::kRoundRect | RasterFlags::kRoundedClip, rgba(255, 255, 255, 255));
  c.colour2 = 6u << 16;  // index 6 of 2 clips: clip 0
  CpuRenderer r = CpuRenderer::make(kW, kH);
  r.rounded_clips = {{10, 10, 40, 20, 8, 8, 8, 8}, {0, 0, 64, 48, 0, 0, 0, 0}};
  const auto px = draw(r, {c}, {});
  EXPECT_EQ(at(px, 30, 20), 0xFFFFFFFFu);
  EXPECT_EQ(at(px, 10, 10), kBlack);
  EXPECT_EQ(at(px, 5, 20), kBlack);

  // A clip of width 0, or a non-finite one, draws nothing anywhere.
  for (const float w : {0.0f, -4.0f, NAN}) {
    CpuRenderer z = CpuRenderer::make(kW, kH);
    z.rounded_clips = {{10, 10, w, 20, 4, 4, 4, 4}};
    c.colour2 = 0;
    const auto zp = draw(z, {c}, {});
    EXPECT_EQ(zp, std::vector<std::uint32_t>(kW * kH, kBlack)) << w;
  }
}

}  // namespace transformed_test
