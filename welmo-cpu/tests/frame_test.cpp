// Whole frames: incremental redraws against fresh ones, the pool against
// the calling thread, moved scenes, every processor variant against the
// scalar one, glass groups, the read-out and a golden image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "raster_test_support.hpp"
#include "tile.hpp"

namespace frame_test {

using oslayer::cpu_features::Level;
using welmo_core::damage::DamageRect;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;
namespace tile = welmo_cpu::tile;

DamageRect outer(const DrawCmd& c) {
  return {static_cast<std::int32_t>(std::floor(c.bounds[0])), static_cast<std::int32_t>(std::floor(c.bounds[1])),
          static_cast<std::int32_t>(std::ceil(c.bounds[2])), static_cast<std::int32_t>(std::ceil(c.bounds[3]))};
}

TEST(FrameEquivalence, IncrementalFramesMatchFreshOnes) {
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    const Scene a = welmo_cpu_test::random_scene(seed, 120, 160, 112);
    Scene b = a;
    // Move, recolour and drop a few commands; the damage covers their old
    // and new places.
    std::vector<DamageRect> damage;
    std::uint64_t s = seed * 77;
    for (int k = 0; k < 6; ++k) {
      const std::size_t i = vesk_testing::splitmix64(s) % b.cmds.size();
      damage.push_back(outer(b.cmds[i]));
      if (k % 3 == 0) {
        b.cmds[i].translate(7.25f, -3.5f);
      } else if (k % 3 == 1) {
        b.cmds[i].colour ^= 0x00FF00FFu;
      } else {
        b.cmds[i].bounds[2] = b.cmds[i].bounds[0];  // now empty
      }
      damage.push_back(outer(b.cmds[i]));
    }
    CpuRenderer inc = CpuRenderer::make(160, 112);
    welmo_cpu_test::render_all(inc, a, rgba(20, 30, 40, 255));
    inc.render(b.cmds, damage, rgba(20, 30, 40, 255), {}, {}, {});
    CpuRenderer fresh = CpuRenderer::make(160, 112);
    welmo_cpu_test::render_all(fresh, b, rgba(20, 30, 40, 255));
    ASSERT_EQ(inc.pixels, fresh.pixels);
  }
}

TEST(FrameEquivalence, DamageInsideATileRedrawsAllOfIt) {
  // The dirty tile is redrawn whole, so the box outside the damage but in
  // the same tile must be drawn again too.
  Scene s;
  s.box(1, 1, 5, 5, rgba(255, 0, 0, 255));
  s.box(10, 10, 14, 14, rgba(0, 255, 0, 255));
  CpuRenderer r = CpuRenderer::make(16, 16);
  welmo_cpu_test::render_all(r, s);
  const auto before = r.pixels;
  const DamageRect damage[] = {{8, 8, 16, 16}};
  r.render(s.cmds, damage, 0, {}, {}, {});
  EXPECT_EQ(r.pixels, before);
}

TEST(FrameEquivalence, ThePoolDrawsWhatTheCallingThreadDraws) {
  // Long enough for the parallel preparation and the row jobs.
  const Scene s = welmo_cpu_test::random_scene(9, 1300, 256, 192);
  std::vector<std::uint32_t> frames[2];
  for (const bool parallel : {false, true}) {
    CpuRenderer r = CpuRenderer::make(256, 192);
    const auto damage = welmo_cpu_test::whole(r);
    tile::render_tiles(r, s.cmds, damage, 0xFF101010u, {}, {}, {}, nullptr, parallel);
    EXPECT_EQ(r.tile_jobs.empty(), !parallel);
    EXPECT_EQ(r.stats.tile_cmd_pairs > 0, true);
    frames[parallel] = r.pixels;
  }
  EXPECT_EQ(frames[0], frames[1]);
}

TEST(FrameEquivalence, AMovedSceneIsTheShiftedOriginal) {
  const Scene a = welmo_cpu_test::random_scene(5, 80, 96, 96, /*dither=*/false);
  Scene b = a;
  for (DrawCmd& c : b.cmds) c.translate(16, 16);
  CpuRenderer ra = CpuRenderer::make(128, 128);
  CpuRenderer rb = CpuRenderer::make(128, 128);
  welmo_cpu_test::render_all(ra, a);
  welmo_cpu_test::render_all(rb, b);
  for (std::uint32_t y = 0; y + 16 < 128; ++y) {
    for (std::uint32_t x = 0; x + 16 < 128; ++x) {
      ASSERT_EQ(rb.pixels[(y + 16) * 128 + x + 16], ra.pixels[y * 128 + x]) << x << "," << y;
    }
  }
}

class PerVariant : public ::testing::TestWithParam<Level> {};

TEST_P(PerVariant, FramesAndReadOutMatchTheScalarPath) {
  const Scene s = welmo_cpu_test::random_scene(11, 150, 100, 70);
  CpuRenderer scalar = CpuRenderer::make(100, 70);
  {
    welmo_cpu_test::ForcedLevel forced(Level::Scalar);
    ASSERT_TRUE(forced.ok());
    welmo_cpu_test::render_all(scalar, s, rgba(1, 2, 3, 255));
  }
  welmo_cpu_test::ForcedLevel forced(GetParam());
  if (!forced.ok()) GTEST_SKIP() << "the processor lacks this level";
  CpuRenderer r = CpuRenderer::make(100, 70);
  welmo_cpu_test::render_all(r, s, rgba(1, 2, 3, 255));
  EXPECT_EQ(r.pixels, scalar.pixels);

  alignas(64) std::uint32_t tile_buf[256];
  tile::active_fill_tile()(tile_buf, 0xA1B2C3D4u);
  for (const std::uint32_t p : tile_buf) ASSERT_EQ(p, 0xA1B2C3D4u);

  // Every length through every path: the wide part, then single words.
  for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
    CpuRenderer small = CpuRenderer::make(static_cast<std::uint32_t>(n), 1);
    for (std::size_t i = 0; i < n; ++i) small.pixels[i] = 0x80402010u + static_cast<std::uint32_t>(i);
    std::vector<std::uint8_t> out(3 * n + 11, 0xEE);  // longer than needed: shortened
    small.read_pixels(out);
    ASSERT_EQ(out.size(), 4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t want[4] = {0x40, 0x20, static_cast<std::uint8_t>(0x10 + i), 0x80};
      ASSERT_EQ(0, std::memcmp(&out[4 * i], want, 4)) << "n " << n << " pixel " << i;
    }
  }
}

TEST_P(PerVariant, ReadOutTakesTheWidestBlockTheLevelHas) {
  welmo_cpu_test::ForcedLevel forced(GetParam());
  if (!forced.ok()) GTEST_SKIP() << "the processor lacks this level";
  std::vector<std::uint32_t> src(16, 0x80402010u);
  std::vector<std::uint8_t> dst(64);
  const std::size_t wide15 = tile::read_pixels_wide(src.data(), 15, dst.data());
  const std::size_t wide16 = tile::read_pixels_wide(src.data(), 16, dst.data());
  switch (GetParam()) {
    case Level::Scalar:
    case Level::Wide4:
      EXPECT_EQ(wide15, 0u);
      EXPECT_EQ(wide16, 0u);
      break;
    case Level::Avx2:
    case Level::Avx2Fma:
      EXPECT_EQ(wide15, 8u);  // 8 wide, 7 one at a time
      EXPECT_EQ(wide16, 16u);
      break;
    case Level::Avx512:
    case Level::Avx512Vbmi:
      EXPECT_EQ(wide15, 8u);
      EXPECT_EQ(wide16, 16u);  // one 16-word step
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(, PerVariant,
                         ::testing::Values(Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma, Level::Avx512),
                         [](const auto& info) { return std::string(welmo_cpu_test::level_name(info.param)); });

TEST(GlassGroups, BackdropBuildsPerGroup) {
  const std::uint32_t glass = ShadeMode::kRoundRect | RasterFlags::kGlass;
  struct Case {
    const char* name;
    std::vector<std::array<float, 4>> glass_boxes;
    bool separated;  // a plain command between consecutive glass commands
    DamageRect damage;
    std::uint32_t builds;
  };
  const Case cases[] = {
      {"two apart share one", {{4, 4, 20, 20}, {40, 4, 60, 20}}, false, {0, 0, 128, 64}, 1},
      {"overlapping split", {{4, 4, 30, 30}, {20, 4, 60, 20}}, false, {0, 0, 128, 64}, 2},
      {"separated groups", {{4, 4, 20, 20}, {60, 30, 90, 60}}, true, {0, 0, 128, 64}, 2},
      {"over clean tiles", {{80, 40, 120, 60}}, false, {0, 0, 16, 16}, 0},
  };
  for (const Case& c : cases) {
    Scene s;
    for (const auto& b : c.glass_boxes) {
      if (c.separated && !s.cmds.empty()) s.box(100, 0, 110, 10, rgba(1, 1, 1, 255));
      s.box(b[0], b[1], b[2], b[3], rgba(200, 200, 255, 128), 4, glass);
    }
    CpuRenderer r = CpuRenderer::make(128, 64);
    const DamageRect damage[] = {c.damage};
    r.render(s.cmds, damage, rgba(0, 0, 0, 255), {}, {}, {});
    EXPECT_EQ(r.stats.backdrop_builds, c.builds) << c.name;
    EXPECT_EQ(r.sharp_primary, 0) << c.name;
  }
}

TEST(GlassGroups, AListStartingWithGlassClearsTheTilesFirst) {
  Scene s;
  s.box(0, 0, 8, 8, rgba(255, 255, 255, 255), 0, ShadeMode::kRoundRect | RasterFlags::kGlass);
  CpuRenderer r = CpuRenderer::make(32, 16);
  r.pixels.assign(r.pixels.size(), 0x12345678u);
  welmo_cpu_test::render_all(r, s, rgba(0, 0, 0, 255));
  EXPECT_EQ(r.pixels[20], 0xFF000000u);  // cleared by the empty first pass
  EXPECT_EQ(r.stats.backdrop_builds, 1u);
  EXPECT_TRUE(r.snapshot.empty());  // a frosted group without a bevel needs no sharp copy

  // A bevelled group takes the sharp copy of its region first.
  s.cmds[0].flags |= RasterFlags::kGlassBevel;
  welmo_cpu_test::render_all(r, s, rgba(0, 0, 0, 255));
  ASSERT_EQ(r.snapshot.size(), r.pixels.size());
  EXPECT_EQ(r.snapshot[20], 0xFF000000u);
}

TEST(Meshes, BatchesKeepTheirPlaceAndAreCounted) {
  // A triangle in the far corner, away from the pixel checked below.
  const welmo_math::mesh::MeshVertex vertices[3] = {{30, 30, 0, 0, 0xFFFFFFFFu}, {31, 30, 0, 0, 0xFFFFFFFFu},
                                              {30, 31, 0, 0, 0xFFFFFFFFu}};
  const std::uint32_t indices[3] = {0, 1, 2};
  welmo_math::mesh::MeshItem draws[3] = {};
  for (welmo_math::mesh::MeshItem& d : draws) {
    d.vertex_count = 3;
    d.index_count = 3;
    d.clip[2] = d.clip[3] = 32;
  }
  CpuRenderer r = CpuRenderer::make(32, 32);
  Scene s;
  s.box(0, 0, 32, 32, rgba(9, 9, 9, 255));
  r.render(s.cmds, welmo_cpu_test::whole(r), 0, {}, {}, {vertices, indices, draws, 2, 0});
  EXPECT_EQ(r.stats.mesh_draws, 3u);
  EXPECT_EQ(r.pixels[0], 0xFF090909u);
  r.render(s.cmds, welmo_cpu_test::whole(r), 0, {}, {}, {vertices, {}, draws, 2, 0});
  EXPECT_EQ(r.stats.mesh_draws, 0u);  // no indices: no batch
}

// Rounded boxes of several radii, translucent overlaps, a squircle, a clip,
// sRGB colours and an opacity: a picture to look at and a fixed answer.
Scene golden_scene() {
  Scene s;
  s.box(0, 0, 128, 96, rgba(236, 238, 242, 255));
  s.box(6, 6, 62, 44, rgba(40, 90, 200, 255), 10);
  s.box(38.5f, 20.25f, 100.5f, 60.75f, rgba(230, 60, 50, 160), 16);
  s.box(70, 8, 122, 40, rgba(20, 160, 90, 255), 12, ShadeMode::kRoundRect | RasterFlags::kSquircle);
  s.box(10, 52, 60, 90, rgba(250, 200, 40, 255), 25);
  s.clip_last(10, 52, 60, 75.5f);
  s.box(66, 64, 122, 90, rgba(120, 40, 160, 255), 6, ShadeMode::kRoundRect | RasterFlags::kSrgbBytes, 0.6f);
  s.box(84.3f, 70.6f, 104.7f, 84.4f, rgba(255, 255, 255, 200), 100);
  return s;
}

TEST(Golden, RoundedRectanglesMatchTheCommittedImage) {
  CpuRenderer r = CpuRenderer::make(128, 96);
  welmo_cpu_test::render_all(r, golden_scene());
  welmo_cpu_test::expect_golden("rounded_rects.png", welmo_cpu_test::frame_image(r));
}

}  // namespace frame_test

namespace frame_test {

// A backdrop scene with glass panels of every kind over it.
Scene glass_scene(std::uint64_t seed, float w, float h) {
  Scene s = welmo_cpu_test::random_scene(seed, 90, w, h, /*dither=*/false);
  const std::uint32_t bevel = RasterFlags::kGlass | RasterFlags::kGlassBevel;
  s.box(10, 8, 70, 50, rgba(240, 240, 255, 60), 12, ShadeMode::kRoundRect | RasterFlags::kGlass);
  s.box(80, 12, 150, 60, rgba(40, 60, 90, 120), 14, ShadeMode::kRoundRect | bevel);
  s.box(3.7f, 70, 60, 100, rgba(200, 220, 255, 90), 8,
        ShadeMode::kRoundRect | bevel | RasterFlags::kClearGlass | RasterFlags::kGrain);
  s.box(3.5f, 104, 90, 124, rgba(255, 255, 255, 40), 10, ShadeMode::kRoundRect | bevel | RasterFlags::kSheen);
  DrawCmd& grad = s.box(100, 70, 156, 120, rgba(255, 200, 160, 100), 16,
                        ShadeMode::kLinearGradient | bevel | RasterFlags::kChromatic | RasterFlags::kToneLift);
  grad.colour2 = rgba(120, 160, 255, 160);
  grad.extra[1] = 1.2f;
  return s;
}

TEST(GlassGroups, MarginsAndReuseRules) {
  CpuRenderer m = CpuRenderer::make(400, 300);
  EXPECT_EQ(tile::backdrop_margins(m).small, 6);
  EXPECT_EQ(tile::backdrop_margins(m).large, 62);
  // Only the bevel width not finite: the bevel term is 38.72.
  m.glass_optics.lg_bevel_width_px = NAN;
  m.glass_optics.lg_refraction_px = 0;
  m.glass_optics.lg_dispersion_px = 0;
  EXPECT_EQ(tile::backdrop_margins(m).large, 47);  // ceil(7.8 + 38.72)

  // A bevelled group's large region serves a later frosted group, unless a
  // command drawn between them comes within 16 px of the later one.
  const std::uint32_t glass = ShadeMode::kRoundRect | RasterFlags::kGlass;
  for (const bool near : {false, true}) {
    Scene s;
    s.box(4, 4, 20, 20, rgba(200, 200, 255, 128), 4, glass | RasterFlags::kGlassBevel);
    if (near) {
      s.box(52, 32, 60, 40, rgba(1, 1, 1, 255));
    } else {
      s.box(0, 0, 8, 8, rgba(1, 1, 1, 255));
    }
    s.box(50, 50, 60, 60, rgba(200, 200, 255, 128), 4, glass);
    CpuRenderer r = CpuRenderer::make(128, 96);
    welmo_cpu_test::render_all(r, s, rgba(0, 0, 0, 255));
    EXPECT_EQ(r.stats.backdrop_builds, near ? 2u : 1u) << near;
  }

  // A sharp-only group copies the snapshot and builds no blur.
  Scene sharp;
  sharp.box(0, 0, 128, 96, rgba(90, 30, 200, 255));
  sharp.box(20, 20, 60, 60, rgba(255, 255, 255, 30), 6,
            glass | RasterFlags::kGlassBevel | RasterFlags::kClearGlass);
  CpuRenderer r = CpuRenderer::make(128, 96);
  r.glass_optics2.lg_fresnel = 0;
  welmo_cpu_test::render_all(r, sharp, rgba(0, 0, 0, 255));
  EXPECT_EQ(r.stats.backdrop_builds, 0u);
  ASSERT_EQ(r.snapshot.size(), r.pixels.size());
  EXPECT_EQ(r.snapshot[30 * 128 + 30], r.pixels[5]);  // the backdrop under the panel
  EXPECT_EQ(r.half_plane, std::vector<std::uint32_t>(r.half_plane.size(), 0u));
}

TEST(GlassFrames, RunsMatchTheReferenceRoute) {
  const Scene s = glass_scene(31, 160, 128);
  std::vector<std::uint32_t> frames[2];
  for (const bool ref : {true, false}) {
    tile::set_reference_only(ref);
    CpuRenderer r = CpuRenderer::make(160, 128);
    welmo_cpu_test::render_all(r, s, rgba(20, 30, 40, 255));
    frames[ref ? 0 : 1] = r.pixels;
  }
  tile::set_reference_only(false);
  const bool fma = oslayer::cpu_features::has(oslayer::cpu_features::kFma);
  for (std::size_t i = 0; i < frames[0].size(); ++i) {
    for (int sh = 0; sh < 32; sh += 8) {
      const int a = static_cast<int>((frames[0][i] >> sh) & 255), b = static_cast<int>((frames[1][i] >> sh) & 255);
      ASSERT_LE(std::abs(a - b), fma ? 1 : 0) << i;
    }
  }
}

TEST(GlassFrames, IncrementalFramesMatchFreshOnes) {
  // Damage anywhere near glass redraws the glass with its backdrop, so the
  // blur never reads last frame's finished glass: an incremental frame is
  // the fresh one, and what it drew covers every glass panel it reached.
  const Scene a = glass_scene(41, 160, 128);
  Scene b = a;
  std::vector<DamageRect> damage;
  for (std::size_t i = 3; i < 40; i += 9) {
    damage.push_back(outer(b.cmds[i]));
    b.cmds[i].translate(6.25f, 4.5f);
    damage.push_back(outer(b.cmds[i]));
  }
  CpuRenderer inc = CpuRenderer::make(160, 128);
  welmo_cpu_test::render_all(inc, a, rgba(20, 30, 40, 255));
  inc.render(b.cmds, damage, rgba(20, 30, 40, 255), {}, {}, {});
  CpuRenderer fresh = CpuRenderer::make(160, 128);
  welmo_cpu_test::render_all(fresh, b, rgba(20, 30, 40, 255));
  EXPECT_EQ(inc.pixels, fresh.pixels);
  EXPECT_GT(inc.drawn_damage.size(), damage.size());
}

TEST(GlassFrames, ControlsBesideABevelledCardLeaveNoCopyInItsRim) {
  // A row of thin dark strokes, like a label's glyphs, 20 px above a
  // bevelled card: the rim may take on the light around it, blurred, but a
  // sharp copy of the strokes (the stroke pattern along the rim's rows) is a
  // ghost of the controls beside the card.
  const std::uint32_t card = ShadeMode::kRoundRect | RasterFlags::kGlass | RasterFlags::kGlassBevel;
  Scene s;
  s.box(0, 0, 320, 200, rgba(230, 230, 235, 255));
  for (float x = 40; x < 200; x += 4) s.box(x, 30, x + 2, 39, rgba(20, 20, 20, 255));
  s.box(20, 58, 300, 190, rgba(250, 250, 252, 186), 12, card);
  CpuRenderer r = CpuRenderer::make(320, 200);
  welmo_cpu_test::render_all(r, s, rgba(0, 0, 0, 255));
  int stripes = 0;
  for (int y = 58; y < 70; ++y) {
    for (int x = 60; x < 180; ++x) {
      const std::uint32_t a = r.pixels[static_cast<std::size_t>(y) * 320 + x];
      const std::uint32_t b = r.pixels[static_cast<std::size_t>(y) * 320 + x + 2];
      stripes = std::max(stripes, std::abs(static_cast<int>(a & 255) - static_cast<int>(b & 255)));
    }
  }
  EXPECT_LT(stripes, 12);
}

TEST(GlassFrames, TextMovedBesideAGlassCardLeavesNoCopyUnderIt) {
  // A bright bar above a frosted, bevelled card moves away; only the bar's
  // old and new places and a corner of the card are damaged. The card must
  // not keep a copy of the bar (nor of its own content) in its blur.
  const std::uint32_t card = ShadeMode::kRoundRect | RasterFlags::kGlass | RasterFlags::kGlassBevel;
  const auto scene = [&](float bar_y) {
    Scene s;
    s.box(0, 0, 192, 128, rgba(12, 16, 24, 255));
    s.box(20, bar_y, 120, bar_y + 8, rgba(250, 250, 250, 255));
    s.box(8, 40, 184, 120, rgba(30, 34, 44, 160), 10, card);
    s.box(24, 60, 100, 70, rgba(200, 220, 255, 255));  // the card's own content
    return s;
  };
  const Scene before = scene(24), after = scene(4);
  CpuRenderer inc = CpuRenderer::make(192, 128);
  welmo_cpu_test::render_all(inc, before, rgba(0, 0, 0, 255));
  const DamageRect damage[] = {{20, 4, 120, 32}, {176, 112, 184, 120}};
  inc.render(after.cmds, damage, rgba(0, 0, 0, 255), {}, {}, {});
  CpuRenderer fresh = CpuRenderer::make(192, 128);
  welmo_cpu_test::render_all(fresh, after, rgba(0, 0, 0, 255));
  EXPECT_EQ(inc.pixels, fresh.pixels);
  // Drawn twice from the same list, the frame stays as it is.
  inc.render(after.cmds, damage, rgba(0, 0, 0, 255), {}, {}, {});
  EXPECT_EQ(inc.pixels, fresh.pixels);
}

}  // namespace frame_test
