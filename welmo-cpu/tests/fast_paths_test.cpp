// The tile loop's fast routes against the per-pixel reference route, and
// every processor variant against the scalar one, on seeded random scenes
// at odd sizes and on the routes' boundary cases.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "raster_test_support.hpp"
#include "rows.hpp"
#include "tile.hpp"

namespace fast_paths_test {

namespace tile = welmo_cpu::tile;
using oslayer::cpu_features::Level;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::ForcedLevel;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

// Forces the reference route for one scope.
class ReferenceOnly {
 public:
  ReferenceOnly() { tile::set_reference_only(true); }
  ~ReferenceOnly() { tile::set_reference_only(false); }
  ReferenceOnly(const ReferenceOnly&) = delete;
  ReferenceOnly& operator=(const ReferenceOnly&) = delete;
};

// Solid boxes (exact, fractional, rounded, bordered, clipped) and linear and
// radial gradients, some on whole pixels, some on the quarter grid.
Scene fast_scene(std::uint64_t seed, std::size_t count, float w, float h, bool dither) {
  std::uint64_t s = seed;
  const auto next = [&] { return vesk_testing::splitmix64(s); };
  Scene scene;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t r = next();
    const float grid = r % 3 == 0 ? 1.0f : 4.0f;
    const auto coord = [&](float limit) {
      return static_cast<float>(next() % static_cast<std::uint64_t>(limit * grid)) / grid;
    };
    const float x0 = coord(w) - 4, y0 = coord(h) - 4;
    const float x1 = x0 + 1 + coord(w / 2), y1 = y0 + 1 + coord(h / 2);
    std::uint32_t flags = ShadeMode::kRoundRect;
    switch (r % 7) {
      case 1:
      case 2: flags = ShadeMode::kLinearGradient; break;
      case 3: flags = ShadeMode::kRadialGradient; break;
      default: break;
    }
    if (dither && r % 5 == 1 && flags != ShadeMode::kRoundRect) flags |= RasterFlags::kDither;
    if (r % 13 == 4) flags |= RasterFlags::kSquircle;
    const std::uint32_t alpha = r % 3 == 0 ? 255u : static_cast<std::uint32_t>((r >> 8) & 0xFF);
    const float radius = r % 4 == 0 ? 0.0f : static_cast<float>((r >> 16) % 12);
    const float opacity = r % 6 == 0 ? 0.5f + static_cast<float>((r >> 24) % 64) / 128 : 1.0f;
    DrawCmd& c = scene.box(x0, y0, x1, y1, rgba((r >> 32) & 0xFF, (r >> 40) & 0xFF, (r >> 48) & 0xFF, alpha),
                           radius, flags, opacity);
    if ((r >> 56) % 5 == 0) c.shape[(r >> 60) % 4] = 0;  // mixed corners
    const std::uint64_t q = next();
    c.colour2 = rgba(q & 0xFF, (q >> 8) & 0xFF, (q >> 16) & 0xFF, q % 3 == 0 ? 255 : (q >> 24) & 0xFF);
    if ((flags & ShadeMode::kMask) == ShadeMode::kLinearGradient) c.extra[1] = static_cast<float>((q >> 32) % 628) / 100;
    if ((flags & ShadeMode::kMask) == ShadeMode::kRadialGradient && q % 4 == 1) c.extra[1] = 0.01f;
    if ((flags & ShadeMode::kMask) == ShadeMode::kRoundRect && q % 4 == 2) {
      c.extra[0] = 1 + static_cast<float>((q >> 40) % 4);  // a border
      c.value3 = rgba(250, 250, 250, (q >> 48) & 0xFF);
    }
    if (q % 9 == 5) scene.clip_last(x0 + coord(8), y0 + coord(8), x1 - coord(8), y1 - 0.25f);
  }
  return scene;
}

std::vector<std::uint32_t> render(const Scene& s, std::uint32_t w, std::uint32_t h, Level level, bool reference) {
  ForcedLevel forced(level);
  EXPECT_TRUE(forced.ok());
  std::vector<std::uint32_t> out;
  CpuRenderer r = CpuRenderer::make(w, h);
  if (reference) {
    ReferenceOnly ref;
    welmo_cpu_test::render_all(r, s, rgba(30, 40, 50, 255));
  } else {
    welmo_cpu_test::render_all(r, s, rgba(30, 40, 50, 255));
  }
  return r.pixels;
}

// The largest channel difference of two frames.
int max_delta(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int k = 0; k < 32; k += 8) {
      worst = std::max(worst, std::abs(static_cast<int>((a[i] >> k) & 0xFF) - static_cast<int>((b[i] >> k) & 0xFF)));
    }
  }
  return worst;
}

class FastVariants : public ::testing::TestWithParam<Level> {};

TEST_P(FastVariants, FastRoutesEqualTheReferenceAndTheScalarVariant) {
  {
    ForcedLevel probe(GetParam());
    if (!probe.ok()) GTEST_SKIP() << "the processor lacks this level";
  }
  // Only the fused multiply-adds of the linear runs may move a byte by one.
  const int allowed = GetParam() == Level::Avx2Fma || GetParam() == Level::Avx512 ? 1 : 0;
  for (const std::uint64_t seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    const Scene s = fast_scene(seed, 90, 77, 53, seed != 4);
    const auto reference = render(s, 77, 53, Level::Scalar, true);
    const auto fast = render(s, 77, 53, GetParam(), false);
    EXPECT_LE(max_delta(fast, reference), allowed);
    if (allowed == 0) {
      EXPECT_EQ(fast, reference);
    }
    // The reference route itself is the same on every variant.
    EXPECT_EQ(render(s, 77, 53, GetParam(), true), reference);
  }
}

INSTANTIATE_TEST_SUITE_P(, FastVariants, ::testing::Values(Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma, Level::Avx512),
                         [](const auto& info) { return std::string(welmo_cpu_test::level_name(info.param)); });

TEST(SolidFastPath, ExactRectanglesAndTheirBoundaries) {
  struct Case {
    const char* what;
    float x0, y0, x1, y1, radius;
    float clip_x0;
  };
  const Case cases[] = {
      {"exact rectangle", 10, 10, 30, 30, 0, -1e9f},
      {"fractional edge 10.5", 10.5f, 10, 30, 30, 0, -1e9f},
      {"clip edge 12.25 inside the first tile", 10, 10, 30, 30, 0, 12.25f},
      {"clip edge 40.25 outside the first tile", 10, 10, 30, 30, 0, 20.25f},
      {"radius 4: inset 5.5", 10, 10, 40, 40, 4, -1e9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.box(c.x0, c.y0, c.x1, c.y1, rgba(200, 100, 50, 180), c.radius);
    s.clip_last(c.clip_x0, -1e9f, 1e9f, 1e9f);
    for (const Level level : {Level::Scalar, Level::Avx2}) {
      EXPECT_EQ(render(s, 48, 48, level, false), render(s, 48, 48, Level::Scalar, true));
    }
  }
  // The exact rectangle's pixels are the solid pixel over the clear colour.
  Scene s;
  s.box(10, 10, 30, 30, rgba(255, 0, 0, 255));
  const auto px = render(s, 32, 32, Level::Scalar, false);
  EXPECT_EQ(px[10 * 32 + 10], 0xFFFF0000u);
  EXPECT_EQ(px[29 * 32 + 29], 0xFFFF0000u);
  EXPECT_EQ(px[9 * 32 + 10], 0xFF1E2832u);
  EXPECT_EQ(px[10 * 32 + 30], 0xFF1E2832u);
}


TEST(EdgeSpan, AClipLeftOfTheFirstCentreSkipsTheBlocks) {
  // A solid rounded box edge: 14 pixels from tile pixel 2, clip from x 2.75.
  DrawCmd c = Scene{}.box(0, 0, 40, 40, rgba(90, 160, 250, 200), 12);
  c.clip[0] = 2.75f;
  welmo_cpu::raster_cmd::RasterCmd cmd;
  welmo_cpu::raster_cmd::prepare_raster_cmd(cmd, c);
  welmo_cpu::kernels::ShadeInputs in;
  tile::EdgeSpan span;
  span.cmd = &cmd;
  span.y = 3.5f;
  span.row = 3;
  span.radii = {12, 12, 12, 12};
  span.colour = {cmd.color[0] / 65535.0f, cmd.color[1] / 65535.0f, cmd.color[2] / 65535.0f, cmd.color[3] / 65535.0f};
  span.shade = &in;
  for (const Level level : {Level::Scalar, Level::Avx2}) {
    ForcedLevel forced(level);
    ASSERT_TRUE(forced.ok());
    std::uint32_t t[256];
    std::fill_n(t, 256, 0xFF102030u);
    tile::shade_edge_span(span, t, 2, 16);
    EXPECT_EQ(t[3 * 16 + 2], 0xFF102030u) << "centre 2.5 lies left of the clip";
    for (int x = 3; x < 16; ++x) {
      welmo_cpu::kernels::RasterImage slot;
      const auto k = welmo_cpu::kernels::shade_span(cmd, x + 0.5f, 3.5f, in, slot);
      const std::uint32_t want = k.a > 0 ? tile::blend_over(0xFF102030u, tile::pack_pixel(k)) : 0xFF102030u;
      EXPECT_EQ(t[3 * 16 + x], want) << x;
    }
  }
}

TEST(GradientRuns, OffCentreFocusAndWideLinearRuns) {
  for (const float focus : {0.0f, 0.01f}) {
    Scene s;
    DrawCmd& c = s.box(1.5f, 2, 41.5f, 14, rgba(255, 0, 0, 255), 0, ShadeMode::kRadialGradient);
    c.colour2 = rgba(0, 0, 255, 255);
    c.extra[1] = focus;
    // The off-centre focus goes through the kernel even with FMA, so it is
    // exact on every level.
    for (const Level level : {Level::Scalar, Level::Avx2, Level::Avx2Fma}) {
      EXPECT_EQ(render(s, 48, 16, level, false), render(s, 48, 16, Level::Scalar, true)) << focus;
    }
  }
  // A linear gradient 40 wide in one tile row: runs of 8 and 4, the last
  // interior pixels through the kernel; dither clear, so exact without FMA.
  Scene s;
  DrawCmd& c = s.box(0, 0, 40, 16, rgba(0, 0, 0, 255), 0, ShadeMode::kLinearGradient);
  c.colour2 = rgba(255, 255, 255, 255);
  for (const Level level : {Level::Scalar, Level::Wide4, Level::Avx2}) {
    EXPECT_EQ(render(s, 40, 16, level, false), render(s, 40, 16, Level::Scalar, true));
  }
  EXPECT_LE(max_delta(render(s, 40, 16, Level::Avx2Fma, false), render(s, 40, 16, Level::Scalar, true)), 1);
}

TEST(GradientRuns, BorderedGradientsTakeTheKernelOnlyInTheBorderBand) {
  // The runs start a border width and a half inside the edges (a lit border
  // without a width is a plain fill): the cases
  // put the band's inner edge on and between pixel centres, let it meet the
  // corners, cut the interior with a clip, and give the border more width
  // than the box has room for.
  struct Case {
    const char* what;
    std::uint32_t mode;
    float x0, y0, x1, y1, radius, border;
    std::uint32_t flags;
    float clip_x0, clip_y1;
  };
  constexpr std::uint32_t kLit = RasterFlags::kLitBorder;
  constexpr std::uint32_t kDither = RasterFlags::kDither;
  const Case cases[] = {
      {"linear, lit flag without a border width", ShadeMode::kLinearGradient, 2.25f, 3, 71, 45.5f, 7, 0,
       kLit | kDither, -1e9f, 1e9f},
      {"linear, whole pixels, border 1", ShadeMode::kLinearGradient, 4, 3, 70, 45, 0, 1, 0, -1e9f, 1e9f},
      {"linear, quarter edges, border 1.25, radius 9", ShadeMode::kLinearGradient, 3.25f, 2.75f, 69.5f, 44.25f, 9,
       1.25f, kLit, -1e9f, 1e9f},
      {"linear, border wider than the radius", ShadeMode::kLinearGradient, 2.5f, 2, 60, 40, 2, 6.5f, kLit | kDither,
       -1e9f, 1e9f},
      {"linear squircle, clip through the interior", ShadeMode::kLinearGradient, 1, 1, 75, 47, 13, 1,
       kLit | kDither | RasterFlags::kSquircle, 20.25f, 30.5f},
      {"linear, border past the half size", ShadeMode::kLinearGradient, 10, 10, 30, 22, 3, 40, kLit, -1e9f, 1e9f},
      {"radial, border 2, radius 6", ShadeMode::kRadialGradient, 5.5f, 4, 66, 42.5f, 6, 2, kLit, -1e9f, 1e9f},
      {"radial, dithered, clip through the interior", ShadeMode::kRadialGradient, 0, 0, 77, 48, 11, 1, kDither, 33.75f,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    DrawCmd& d = s.box(c.x0, c.y0, c.x1, c.y1, rgba(17, 23, 37, 178), c.radius, c.mode | c.flags);
    d.colour2 = rgba(60, 90, 150, 174);
    if (c.mode == ShadeMode::kLinearGradient) d.extra[1] = 1.5707964f;  // top to bottom
    d.extra[0] = c.border;
    d.value3 = rgba(250, 250, 250, 90);
    s.clip_last(c.clip_x0, -1e9f, 1e9f, c.clip_y1);
    const auto reference = render(s, 80, 50, Level::Scalar, true);
    for (const Level level : {Level::Scalar, Level::Wide4, Level::Avx2}) {
      EXPECT_EQ(render(s, 80, 50, level, false), reference) << welmo_cpu_test::level_name(level);
    }
    // Only the fused multiply-adds of the linear runs may move a byte by one.
    EXPECT_LE(max_delta(render(s, 80, 50, Level::Avx2Fma, false), reference), 1);
  }
}

TEST(FastRoutes, DegenerateCommandsDrawAsTheReferenceDoes) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  std::vector<DrawCmd> cases;
  for (const std::uint32_t mode : {ShadeMode::kRoundRect, ShadeMode::kLinearGradient, ShadeMode::kRadialGradient}) {
    Scene s;
    const DrawCmd base = s.box(3.5f, 2, 40, 30, rgba(200, 100, 50, 255), 5, mode);
    const auto with = [&](auto&& change) {
      DrawCmd c = base;
      c.colour2 = rgba(10, 200, 90, 255);
      change(c);
      cases.push_back(c);
    };
    with([&](DrawCmd& c) { c.shape[1] = nan; });
    with([&](DrawCmd& c) { c.shape[2] = inf; });
    with([&](DrawCmd& c) { c.shape[0] = -7; });
    with([&](DrawCmd& c) { c.extra[3] = nan; });
    with([&](DrawCmd& c) { c.extra[3] = inf; });
    with([&](DrawCmd& c) { c.extra[0] = nan; });
    with([&](DrawCmd& c) { c.extra[1] = nan; });
    with([&](DrawCmd& c) { c.clip[2] = nan; });
    with([&](DrawCmd& c) { c.clip[0] = -inf; });
    with([&](DrawCmd& c) { c.bounds[2] = 3e9f; });
    with([&](DrawCmd& c) {
      c.bounds[0] = 30;
      c.bounds[2] = 10;  // inverted
    });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Scene s;
    s.cmds = {cases[i]};
    for (const Level level : {Level::Scalar, Level::Avx2}) {
      EXPECT_EQ(render(s, 48, 32, level, false), render(s, 48, 32, Level::Scalar, true)) << i;
    }
  }
}

}  // namespace fast_paths_test
