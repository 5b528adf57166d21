// Triangle meshes: setup and culling, the top-left rule, barycentric colour
// and texture, tile counters, placement around the display list and the
// band jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mesh.hpp"
#include "raster_test_support.hpp"
#include "vesk-testing/splitmix.hpp"

namespace mesh_test {

namespace mesh = welmo_cpu::mesh;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::rgba;
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

MeshItem item(std::uint32_t vertex_count, std::uint32_t index_count, std::uint32_t index_start = 0) {
  MeshItem d;
  d.vertex_count = vertex_count;
  d.index_count = index_count;
  d.index_start = index_start;
  d.clip[0] = d.clip[1] = -1e6f;
  d.clip[2] = d.clip[3] = 1e6f;
  return d;
}

struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<MeshItem> draws;

  void triangle(float ax, float ay, float bx, float by, float cx, float cy, std::uint32_t colour) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({ax, ay, 0, 0, colour});
    vertices.push_back({bx, by, 0, 0, colour});
    vertices.push_back({cx, cy, 0, 0, colour});
    indices.insert(indices.end(), {base, base + 1, base + 2});
  }
  // One draw over every vertex and index.
  Mesh& whole() {
    draws = {item(static_cast<std::uint32_t>(vertices.size()), static_cast<std::uint32_t>(indices.size()))};
    return *this;
  }
};

// Renders `m` after (split 0) or before nothing, on a transparent frame.
CpuRenderer render(const Mesh& m, std::uint32_t w = 64, std::uint32_t h = 48,
                   std::span<const welmo_cpu::renderer::TextureEntry> images = {}) {
  CpuRenderer r = CpuRenderer::make(w, h);
  const welmo_cpu_test::Scene none;
  r.render(none.cmds, welmo_cpu_test::whole(r), 0, {}, images, {m.vertices, m.indices, m.draws, 0, 0});
  return r;
}

std::uint32_t at(const CpuRenderer& r, std::uint32_t x, std::uint32_t y) { return r.pixels[y * r.width + x]; }

mesh::SetupResult setup(const Mesh& m, std::uint32_t w = 64, std::uint32_t h = 48) {
  mesh::SetupResult s;
  const welmo_cpu::kernels::TextureTable table = welmo_cpu::kernels::build_texture_table({});
  mesh::setup_triangles(m.vertices, m.indices, m.draws, w, h, {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)},
                        {}, table, s);
  return s;
}

TEST(Triangles, SharedEdgesAreCoveredExactlyOnce) {
  std::uint64_t seed = 7;
  const auto half = [&](int lo, int hi) {
    return static_cast<float>(lo * 2 + static_cast<int>(vesk_testing::splitmix64(seed) % (2 * (hi - lo)))) / 2.0f;
  };
  int on_edge = 0;
  for (int n = 0; n < 300; ++n) {
    // A and C on half pixels so the shared edge passes through centres; B
    // and D on opposite sides of it.
    const float ax = half(0, 64), ay = half(0, 48), cx = half(0, 64), cy = half(0, 48);
    const float bx = half(0, 64), by = half(0, 48), dx = half(0, 64), dy = half(0, 48);
    const auto side = [&](float x, float y) { return (cx - ax) * (y - ay) - (cy - ay) * (x - ax); };
    if (!(side(bx, by) * side(dx, dy) < 0)) continue;
    Mesh m;
    m.triangle(ax, ay, bx, by, cx, cy, rgba(255, 255, 255, 64));
    m.triangle(cx, cy, dx, dy, ax, ay, rgba(255, 255, 255, 64));
    const CpuRenderer r = render(m.whole());
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const std::uint32_t a = at(r, x, y) >> 24;
        ASSERT_TRUE(a == 0 || a == 64) << "twice at " << x << "," << y << " case " << n;
        // Centres on the shared edge, strictly between its ends: once.
        const double px = x + 0.5, py = y + 0.5;
        const double cross = (double{cx} - ax) * (py - ay) - (double{cy} - ay) * (px - ax);
        const double along = (px - ax) * (double{cx} - ax) + (py - ay) * (double{cy} - ay);
        const double len2 = (double{cx} - ax) * (cx - ax) + (double{cy} - ay) * (cy - ay);
        if (cross == 0 && along > 0 && along < len2) {
          ++on_edge;
          EXPECT_EQ(a, 64u) << "missed at " << x << "," << y << " case " << n;
        }
      }
    }
  }
  EXPECT_GT(on_edge, 20);  // the cases did put centres on shared edges
}

TEST(Triangles, FlatEdgesCentroidClipsAndSlivers) {
  // Flat top edge on the centres of row 2: drawn. Flat bottom edge there: not.
  Mesh top;
  top.triangle(0.5f, 2.5f, 20.5f, 2.5f, 0.5f, 12.5f, rgba(255, 0, 0, 255));
  EXPECT_NE(at(render(top.whole()), 4, 2), 0u);
  Mesh bottom;
  bottom.triangle(0.5f, 2.5f, 20.5f, 2.5f, 0.5f, -8.0f, rgba(255, 0, 0, 255));
  const CpuRenderer b = render(bottom.whole());
  EXPECT_EQ(at(b, 4, 2), 0u);
  EXPECT_NE(at(b, 4, 1), 0u);

  // Red, green and blue corners: the centroid takes a third of each.
  Mesh rgb;
  rgb.vertices = {{1.5f, 1.5f, 0, 0, rgba(255, 0, 0, 255)},
                  {31.5f, 1.5f, 0, 0, rgba(0, 255, 0, 255)},
                  {1.5f, 31.5f, 0, 0, rgba(0, 0, 255, 255)}};
  rgb.indices = {0, 1, 2};
  const std::uint32_t centre = at(render(rgb.whole()), 11, 11);
  EXPECT_EQ(centre, 0xFF555555u);  // (85, 85, 85, 255)

  // Clip: a centre on x0 or y0 is drawn, one on x1 or y1 is not.
  Mesh big;
  big.triangle(-100, -100, 200, -100, -100, 200, rgba(255, 255, 255, 255));
  big.whole().draws[0].clip[0] = 4.5f;
  big.draws[0].clip[1] = 3.5f;
  big.draws[0].clip[2] = 10.5f;
  big.draws[0].clip[3] = 9.5f;
  const CpuRenderer c = render(big);
  EXPECT_NE(at(c, 4, 3), 0u);
  EXPECT_EQ(at(c, 3, 3), 0u);
  EXPECT_EQ(at(c, 4, 2), 0u);
  EXPECT_NE(at(c, 9, 8), 0u);
  EXPECT_EQ(at(c, 10, 8), 0u);
  EXPECT_EQ(at(c, 9, 9), 0u);

  // One pixel tall: only the row whose centre is inside. A sliver between
  // two centres: nothing.
  Mesh tall;
  tall.triangle(0, 5.2f, 30, 5.2f, 0, 6.2f, rgba(255, 255, 255, 255));
  const CpuRenderer t = render(tall.whole());
  EXPECT_NE(at(t, 2, 5), 0u);
  EXPECT_EQ(at(t, 2, 4), 0u);
  EXPECT_EQ(at(t, 2, 6), 0u);
  Mesh sliver;
  sliver.triangle(3.6f, 0, 4.4f, 0, 4.0f, 40, rgba(255, 255, 255, 255));
  const CpuRenderer s = render(sliver.whole());
  for (std::uint32_t y = 0; y < 48; ++y) EXPECT_EQ(at(s, 3, y) | at(s, 4, y), 0u) << y;

  // Transparent vertices change nothing.
  Mesh clear;
  clear.triangle(0, 0, 60, 0, 0, 40, rgba(255, 255, 255, 0));
  const CpuRenderer z = render(clear.whole());
  for (const std::uint32_t p : z.pixels) ASSERT_EQ(p, 0u);
}

TEST(Triangles, SetupOrderDegenerateAndIndexRanges) {
  // Clockwise and counter-clockwise listings set up the same triangle.
  Mesh ccw, cw;
  ccw.triangle(2, 2, 20, 4, 6, 30, rgba(1, 2, 3, 255));
  cw.triangle(2, 2, 6, 30, 20, 4, rgba(1, 2, 3, 255));
  const mesh::SetupResult a = setup(ccw.whole()), b = setup(cw.whole());
  ASSERT_EQ(a.triangles.size(), 1u);
  ASSERT_EQ(b.triangles.size(), 1u);
  const mesh::TriangleSetup &ta = a.triangles[0], &tb = b.triangles[0];
  EXPECT_EQ(ta.b.x, tb.b.x);
  EXPECT_EQ(ta.b.y, tb.b.y);
  EXPECT_EQ(ta.c.x, tb.c.x);
  EXPECT_EQ(ta.inv_area, tb.inv_area);
  EXPECT_GT(ta.inv_area, 0.0f);
  EXPECT_EQ(ta.incl_a, tb.incl_a);
  EXPECT_EQ(ta.incl_b, tb.incl_b);
  EXPECT_EQ(ta.incl_c, tb.incl_c);
  EXPECT_EQ(ta.px0, tb.px0);
  EXPECT_EQ(ta.py1, tb.py1);

  // Dropped: no area, NaN or infinite coordinates.
  Mesh bad;
  bad.triangle(0, 0, 10, 10, 20, 20, rgba(1, 1, 1, 255));
  bad.triangle(0, 0, std::numeric_limits<float>::quiet_NaN(), 10, 0, 20, rgba(1, 1, 1, 255));
  bad.triangle(0, 0, std::numeric_limits<float>::infinity(), 10, 0, 20, rgba(1, 1, 1, 255));
  EXPECT_TRUE(setup(bad.whole()).triangles.empty());

  // Seven indices: two triangles, the seventh ignored.
  Mesh seven;
  seven.vertices = {{0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}, {0, 10, 0, 0, 0}, {10, 10, 0, 0, 0}};
  seven.indices = {0, 1, 2, 1, 3, 2, 0};
  EXPECT_EQ(setup(seven.whole()).triangles.size(), 2u);
  // An index equal to the draw's vertex count skips that triangle only.
  seven.indices = {0, 1, 4, 1, 3, 2};
  EXPECT_EQ(setup(seven.whole()).triangles.size(), 1u);
  seven.indices = {0, 1, 2, 1, 3, 2};
  seven.draws = {item(3, 6)};  // the second triangle names vertex 3 of a 3-vertex draw
  EXPECT_EQ(setup(seven).triangles.size(), 1u);
  // A range whose end wraps 32 bits, or starts past the list: nothing, and
  // nothing read out of bounds.
  seven.draws = {item(4, 0xFFFFFFFFu, 3)};
  EXPECT_EQ(setup(seven).triangles.size(), 1u);  // indices 3..5 only
  seven.draws = {item(4, 3, 6)};
  EXPECT_TRUE(setup(seven).triangles.empty());
  seven.draws = {item(4, 0xFFFFFFF0u, 0xFFFFFFF0u)};
  EXPECT_TRUE(setup(seven).triangles.empty());
  // A first vertex past the list, a clip off the frame or not finite.
  MeshItem past = item(4, 6);
  past.vertex_start = 4;
  seven.draws = {past};
  EXPECT_TRUE(setup(seven).triangles.empty());
  MeshItem off = item(4, 6);
  off.clip[0] = 100;
  seven.draws = {off};
  EXPECT_TRUE(setup(seven).triangles.empty());
  MeshItem nan = item(4, 6);
  nan.clip[3] = std::numeric_limits<float>::quiet_NaN();
  seven.draws = {nan};
  EXPECT_TRUE(setup(seven).triangles.empty());
  // Through the renderer the wrapping ranges draw nothing either.
  seven.vertices[0].colour = seven.vertices[1].colour = seven.vertices[2].colour = rgba(255, 255, 255, 255);
  seven.draws = {item(4, 0xFFFFFFF0u, 0xFFFFFFF0u)};
  const CpuRenderer r = render(seven);
  for (const std::uint32_t p : r.pixels) ASSERT_EQ(p, 0u);
}

TEST(Triangles, TexturesSampleBilinearlyInsideHalfATexel) {
  // Four texels in a row; u = 0 everywhere lands on the first texel's centre.
  const std::uint8_t texels[16] = {40, 80, 120, 255, 200, 0, 0, 255, 0, 200, 0, 255, 0, 0, 200, 255};
  const welmo_cpu::renderer::TextureEntry images[1] = {{texels, 16, 7, 4, 1}};
  Mesh m;
  m.triangle(0, 0, 40, 0, 0, 40, rgba(255, 255, 255, 255));
  m.whole().draws[0].flag = 1;
  m.draws[0].tag = 7;
  const CpuRenderer r = render(m, 64, 48, images);
  EXPECT_EQ(at(r, 3, 3), 0xFF285078u);  // B G R as the first texel's
  // Texture coordinates across the triangle pick the later texels.
  for (MeshVertex& v : m.vertices) v.u = 1.0f;
  EXPECT_EQ(at(render(m, 64, 48, images), 3, 3), 0xFF0000C8u);  // the last texel, blue
  // A texture 0 texels wide, or an id that is not registered: nothing.
  const welmo_cpu::renderer::TextureEntry empty[1] = {{texels, 16, 7, 0, 1}};
  for (const std::uint32_t p : render(m, 64, 48, empty).pixels) ASSERT_EQ(p, 0u);
  m.draws[0].tag = 8;
  const CpuRenderer missing = render(m, 64, 48, images);
  for (const std::uint32_t p : missing.pixels) ASSERT_EQ(p, 0u);
  EXPECT_EQ(missing.stats.mesh_triangles, 1u);  // still set up
}

TEST(Triangles, TileCountersAndCleanTiles) {
  Mesh m;
  m.triangle(0, 0, 40, 0, 0, 40, rgba(255, 255, 255, 255));
  CpuRenderer r = CpuRenderer::make(64, 48);
  const welmo_cpu_test::Scene none;
  // Only the top-left tile is damaged: nothing lands outside it.
  const welmo_core::damage::DamageRect corner[1] = {{0, 0, 16, 16}};
  m.whole();
  r.render(none.cmds, corner, 0, {}, {}, {});
  const std::uint16_t before = r.tile_cmd_counts[0];
  r.render(none.cmds, corner, 0, {}, {}, {m.vertices, m.indices, m.draws, 0, 0});
  EXPECT_NE(at(r, 5, 5), 0u);
  EXPECT_EQ(at(r, 20, 5), 0u);
  EXPECT_EQ(r.tile_cmd_counts[0], before + 1);
  EXPECT_EQ(r.tile_cmd_counts[1], 0u);

  // raster_triangle saturates a counter at 65535.
  const mesh::SetupResult s = setup(m);
  std::vector<std::uint32_t> band(64 * 16, 0);
  std::vector<std::uint8_t> needs(4 * 3, 1);
  std::vector<std::uint16_t> counts(4, 0xFFFF);
  counts[1] = 7;
  std::vector<std::uint8_t> touched(4);
  mesh::raster_triangle(s.triangles[0], nullptr, 0, 16, 64, needs, 4, band.data(), counts.data(), 0, touched);
  EXPECT_EQ(counts[0], 0xFFFFu);
  EXPECT_EQ(counts[1], 8u);
  EXPECT_EQ(counts[3], 0xFFFFu);  // not reached: unchanged
}

TEST(Meshes, PlacementAroundTheDisplayList) {
  Mesh m;
  m.triangle(0, 0, 60, 0, 0, 40, rgba(255, 0, 0, 255));
  m.whole();
  welmo_cpu_test::Scene s;
  s.box(0, 0, 64, 48, rgba(0, 0, 255, 255));
  CpuRenderer r = CpuRenderer::make(64, 48);
  // Split at command 0 with the draw in the first part: drawn right after
  // the clear, then covered by the box.
  r.render(s.cmds, welmo_cpu_test::whole(r), 0, {}, {}, {m.vertices, m.indices, m.draws, 1, 0});
  EXPECT_EQ(at(r, 5, 5), 0xFF0000FFu);
  // In the second part: over the box.
  r.render(s.cmds, welmo_cpu_test::whole(r), 0, {}, {}, {m.vertices, m.indices, m.draws, 0, 0});
  EXPECT_EQ(at(r, 5, 5), 0xFFFF0000u);
  EXPECT_EQ(r.stats.mesh_triangles, 1u);
  EXPECT_EQ(r.stats.mesh_draws, 1u);
}

TEST(Meshes, BandJobsMatchTheCallingThread) {
  EXPECT_FALSE(mesh::use_band_jobs(1, 1000, 1 << 20));
  EXPECT_FALSE(mesh::use_band_jobs(2, 31, 4095));
  EXPECT_TRUE(mesh::use_band_jobs(2, 32, 10));
  EXPECT_TRUE(mesh::use_band_jobs(2, 1, 4096));

  std::uint64_t seed = 99;
  Mesh m;
  for (int i = 0; i < 400; ++i) {
    const auto c = [&](std::uint64_t lim) { return static_cast<float>(vesk_testing::splitmix64(seed) % (lim * 4)) / 4; };
    const std::uint32_t colour = static_cast<std::uint32_t>(vesk_testing::splitmix64(seed));
    m.triangle(c(200), c(150), c(200), c(150), c(200), c(150), colour);
  }
  m.whole();
  const welmo_cpu_test::Scene none;
  CpuRenderer serial = CpuRenderer::make(200, 150), pooled = CpuRenderer::make(200, 150);
  welmo_cpu::tile::render_tiles(serial, none.cmds, welmo_cpu_test::whole(serial), 0, {}, {}, {},
                                nullptr, false);
  welmo_cpu::renderer::MeshBatch batch{m.vertices, m.indices, {}, m.draws, 0};
  welmo_cpu::tile::render_tiles(serial, none.cmds, welmo_cpu_test::whole(serial), 0, {}, {}, {}, &batch, false);
  welmo_cpu::tile::render_tiles(pooled, none.cmds, welmo_cpu_test::whole(pooled), 0, {}, {}, {}, &batch, true);
  EXPECT_EQ(serial.pixels, pooled.pixels);
  EXPECT_EQ(serial.tile_cmd_counts, pooled.tile_cmd_counts);
  EXPECT_GT(serial.stats.mesh_triangles, 300u);
}

TEST(Meshes, EightPixelBlocksEqualThePerPixelPath) {
  using oslayer::cpu_features::Level;
  std::uint64_t seed = 5;
  Mesh m;
  for (int i = 0; i < 300; ++i) {
    const auto c = [&](std::uint64_t lim) { return static_cast<float>(vesk_testing::splitmix64(seed) % (lim * 8)) / 8; };
    MeshVertex v[3];
    for (MeshVertex& x : v) x = {c(120), c(90), 0, 0, static_cast<std::uint32_t>(vesk_testing::splitmix64(seed))};
    // Every other triangle in one colour (opaque or not): the run fill.
    if (i % 2 == 1) v[1].colour = v[2].colour = (i % 4 == 1 ? v[0].colour | 0xFF000000u : v[0].colour);
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), v, v + 3);
    m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
  }
  m.whole();
  welmo_cpu::tile::set_reference_only(true);
  const CpuRenderer reference = render(m, 120, 90);
  welmo_cpu::tile::set_reference_only(false);
  for (const Level level : {Level::Scalar, Level::Wide4, Level::Avx2, Level::Avx2Fma}) {
    welmo_cpu_test::ForcedLevel forced(level);
    if (!forced.ok()) continue;
    const CpuRenderer fast = render(m, 120, 90);
    EXPECT_EQ(fast.tile_cmd_counts, reference.tile_cmd_counts) << welmo_cpu_test::level_name(level);
    int worst = 0;
    for (std::size_t i = 0; i < fast.pixels.size(); ++i) {
      for (int k = 0; k < 32; k += 8) {
        const int d = static_cast<int>((fast.pixels[i] >> k) & 0xFF) - static_cast<int>((reference.pixels[i] >> k) & 0xFF);
        worst = std::max(worst, std::abs(d));
      }
    }
    // The FMA packing may round a half-way value up where the others do not.
    EXPECT_LE(worst, level == Level::Avx2Fma ? 1 : 0) << welmo_cpu_test::level_name(level);
  }
}

}  // namespace mesh_test
