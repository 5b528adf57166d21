// Renderer geometry, dirty tiles, binning, dispatch and the tile loop's
// occlusion and counters, observed through the renderer's own lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "raster_test_support.hpp"
#include "tile.hpp"

namespace renderer_test {

using welmo_core::damage::DamageRect;
using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;
namespace tile = welmo_cpu::tile;

TEST(RendererGeometry, TileGridAndPlanesFollowTheSize) {
  struct Case {
    std::uint32_t w, h;
    std::uint32_t width, height;
    std::uint64_t tiles_x, padded, blocks_x, half_stride, quarter_stride, eighth_stride;
    std::size_t half_len;
  };
  const Case cases[] = {
      {0, 0, 1, 1, 1, 32, 1, 16, 16, 16, 16},
      {17, 16, 17, 16, 2, 32, 1, 16, 16, 16, 16 * 8},
      {513, 1, 513, 1, 33, 64, 9, 256, 128, 64, 256},
      {33, 1, 33, 1, 3, 32, 1, 16, 16, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const CpuRenderer r = CpuRenderer::make(c.w, c.h);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.tiles_x, c.tiles_x);
    EXPECT_EQ(r.padded_tiles_x, c.padded);
    EXPECT_EQ(r.blocks_x, c.blocks_x);
    EXPECT_EQ(r.half_stride, c.half_stride);
    EXPECT_EQ(r.quarter_stride, c.quarter_stride);
    EXPECT_EQ(r.eighth_stride, c.eighth_stride);
    EXPECT_EQ(r.half_plane.size(), c.half_len);
    EXPECT_EQ(r.pixels.size(), std::size_t{c.width} * c.height);
    EXPECT_EQ(r.tile_cmd_counts.size(), c.padded * r.tiles_y);
    EXPECT_EQ(r.row_ranges.size(), r.tiles_y);
    EXPECT_EQ(r.row_ranges[0].first, 0xFFFF);
    EXPECT_TRUE(r.snapshot.empty());
  }
  // Glass defaults and the kernel inputs of a new renderer.
  const CpuRenderer r = CpuRenderer::make(4, 4);
  EXPECT_FLOAT_EQ(r.glass_optics.lg_vibrancy, 1.62f);
  EXPECT_FLOAT_EQ(r.glass_optics2.lg_blur_spread, 0.65f);
  EXPECT_FLOAT_EQ(r.dither_amplitude, 1.0f / 255.0f);
  EXPECT_EQ(r.ripple.active, 0u);
}

TEST(RendererGeometry, ResizingToTheSameSizeKeepsEveryList) {
  CpuRenderer r = CpuRenderer::make(1, 5);
  Scene s;
  s.box(0, 0, 1, 5, rgba(255, 0, 0, 255));
  welmo_cpu_test::render_all(r, s);
  const std::vector<std::uint32_t> pixels = r.pixels;
  const std::vector<std::uint8_t> marks = r.tile_needs_draw;
  const auto spans = r.saved_spans.size();
  r.resize(0, 5);  // 0 counts as 1: the current size
  EXPECT_EQ(r.pixels, pixels);
  EXPECT_EQ(r.tile_needs_draw, marks);
  EXPECT_EQ(r.saved_spans.size(), spans);
  EXPECT_EQ(r.width, 1u);
}

TEST(RendererFrame, NoDamageDrawsNothing) {
  CpuRenderer r = CpuRenderer::make(40, 20);
  Scene s;
  s.box(0, 0, 40, 20, rgba(10, 20, 30, 255));
  welmo_cpu_test::render_all(r, s);
  const auto pixels = r.pixels;
  const auto stats = r.stats;
  Scene other;
  other.box(0, 0, 40, 20, rgba(200, 20, 30, 255));
  r.render(other.cmds, {}, rgba(1, 2, 3, 4), {}, {}, {});
  EXPECT_EQ(r.pixels, pixels);
  EXPECT_EQ(r.stats, stats);
  // Damage entirely off the surface counts as none.
  const DamageRect off[] = {{-20, -20, 0, 0}, {40, 0, 60, 20}};
  r.render(other.cmds, off, 0, {}, {}, {});
  EXPECT_EQ(r.pixels, pixels);
  EXPECT_EQ(r.stats, stats);
}

TEST(RendererFrame, EmptyListFillsDirtyTilesWithTheClearColour) {
  CpuRenderer r = CpuRenderer::make(48, 32);
  const DamageRect damage[] = {{20, 3, 21, 4}};  // tile (1, 0)
  r.render({}, damage, rgba(0x33, 0x22, 0x11, 0xFF), {}, {}, {});
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const bool dirty = x >= 16 && x < 32 && y < 16;
      ASSERT_EQ(r.pixels[y * r.width + x], dirty ? 0xFF332211u : 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(r.stats.tiles_dirty, 1u);
  EXPECT_EQ(r.stats.tiles_rendered, 1u);
  EXPECT_EQ(r.stats.tiles_clean, 5u);
  EXPECT_FLOAT_EQ(r.stats.avg_draws_per_tile, 1.0f);  // the clear fill counts once
}

TEST(RendererFrame, WholeDamageAfterAResizeRedrawsEveryTile) {
  CpuRenderer r = CpuRenderer::make(17, 17);
  welmo_cpu_test::render_all(r, {}, rgba(1, 1, 1, 255));
  r.resize(33, 17);
  welmo_cpu_test::render_all(r, {}, rgba(0, 0, 0xFF, 0xFF));
  for (const std::uint32_t p : r.pixels) ASSERT_EQ(p, 0xFF0000FFu);
  EXPECT_EQ(r.stats.tiles_dirty, 6u);
}

TEST(DirtyTiles, DamageIsClippedToTheFrameAndRowsListedOnce) {
  CpuRenderer r = CpuRenderer::make(100, 100);
  const DamageRect corner[] = {{-50, -50, 10, 10}};
  tile::DirtyTiles d = tile::mark_dirty_tiles(r, corner);
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(d.bounds, (tile::IRect{0, 0, 10, 10}));
  EXPECT_EQ(r.tile_needs_draw[0], 1);
  EXPECT_EQ(std::count(r.tile_needs_draw.begin(), r.tile_needs_draw.end(), 1), 1);

  // A new frame clears the old marks first.
  const DamageRect row[] = {{70, 20, 90, 30}, {2, 18, 5, 40}, {40, 17, 41, 18}};
  d = tile::mark_dirty_tiles(r, row);
  EXPECT_EQ(r.tile_needs_draw[0], 0);
  EXPECT_EQ(d.bounds, (tile::IRect{2, 17, 90, 40}));
  EXPECT_EQ(r.dirty_rows, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(r.row_ranges[1].first, 0);
  EXPECT_EQ(r.row_ranges[1].end, 6);
  EXPECT_EQ(r.row_ranges[2].end, 1);
  EXPECT_EQ(r.row_dirty_counts[1], 4u);  // columns 0, 2, 4 and 5
  EXPECT_EQ(d.count, 5u);
  EXPECT_EQ(r.block_needs_draw[0], 1);
  EXPECT_EQ(r.block_needs_draw[1], 1);  // columns 4 and 5
}

TEST(Binning, VisibleCommandsAndPerTileLists) {
  CpuRenderer r = CpuRenderer::make(64, 32);
  Scene s;
  s.box(0, 0, 16, 16, rgba(255, 0, 0, 255));        // touches the damage only along x = 16
  s.box(16, 0, 40, 10, rgba(0, 255, 0, 128));       // tiles (1, 0) and (2, 0)
  s.box(30, 2, 33, 4, rgba(0, 0, 255, 128));        // tiles (1, 0) and (2, 0)
  s.box(-30, 0, -1, 10, rgba(0, 0, 255, 255));      // left of the frame
  s.box(60, 0, 200, 20, rgba(9, 9, 9, 255));        // partly right of the frame: tile (3, 0) only
  const DamageRect damage[] = {{16, 0, 64, 16}};
  r.render(s.cmds, damage, 0, {}, {}, {});
  ASSERT_EQ(r.visible.size(), 3u);
  EXPECT_EQ(r.visible[0].pos, 1u);
  EXPECT_EQ(r.visible[1].pos, 2u);
  EXPECT_EQ(r.visible[2].pos, 4u);
  EXPECT_EQ(r.visible[2].col0, 3);
  EXPECT_EQ(r.visible[2].col1, 3);
  EXPECT_EQ(r.tile_count[1], 2u);
  EXPECT_EQ(r.tile_count[3], 1u);
  EXPECT_EQ(r.tile_first[3], 2u);  // the visible position itself
  // Two tiles with two commands each: four index entries, painting order.
  ASSERT_EQ(r.cmd_indices.size(), 4u);
  EXPECT_EQ(r.cmd_indices[r.tile_first[1]], 0u);
  EXPECT_EQ(r.cmd_indices[r.tile_first[1] + 1], 1u);
  EXPECT_EQ(r.stats.tile_cmd_pairs, 5u);
}

// A heavy segment: a shadow command over the whole surface (drawn later by
// its own path, binned and dispatched like any other).
Scene shadow_over(float w, float h) {
  Scene s;
  s.box(0, 0, w, h, rgba(0, 0, 0, 255), 0, ShadeMode::kShadow);
  return s;
}

TEST(Dispatch, RowsGoToThePoolOnlyWithEnoughDirtyTiles) {
  struct Case {
    std::int32_t second_row_tiles;
    bool pooled;
  };
  for (const Case c : {Case{23, false}, Case{24, true}}) {
    CpuRenderer r = CpuRenderer::make(24 * 16, 32);
    const DamageRect damage[] = {{0, 0, 24 * 16, 16}, {0, 16, c.second_row_tiles * 16, 32}};
    r.render(shadow_over(24 * 16, 32).cmds, damage, 0, {}, {}, {});
    EXPECT_EQ(r.stats.tiles_dirty, static_cast<std::uint64_t>(24 + c.second_row_tiles));
    EXPECT_EQ(!r.tile_jobs.empty(), c.pooled) << c.second_row_tiles;
  }
}

TEST(Dispatch, HeavyRowsSplitIntoJobsOfFourTiles) {
  CpuRenderer r = CpuRenderer::make(9 * 16, 6 * 16);
  r.render(shadow_over(9 * 16, 6 * 16).cmds, welmo_cpu_test::whole(r), 0, {}, {}, {});
  ASSERT_EQ(r.tile_jobs.size(), 18u);
  for (std::uint16_t row = 0; row < 6; ++row) {
    std::vector<std::pair<int, int>> spans;
    for (const auto& j : r.tile_jobs) {
      if (j.row == row) spans.emplace_back(j.first, j.end);
    }
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (std::vector<std::pair<int, int>>{{0, 4}, {4, 8}, {8, 9}})) << row;
  }
  // Dearest first: a 4-tile job of one command costs 4 * (4 * 1 + 1).
  EXPECT_EQ(r.tile_jobs.front().cost, 20u);
  EXPECT_EQ(r.tile_jobs.back().cost, 5u);

  // The same row without a heavy command, with enough pairs for the pool.
  Scene light;
  for (int i = 0; i < 5; ++i) light.box(0, 0, 9 * 16, 6 * 16, rgba(1, 2, 3, 100));
  r.render(light.cmds, welmo_cpu_test::whole(r), 0, {}, {}, {});
  ASSERT_EQ(r.tile_jobs.size(), 6u);
  for (const auto& j : r.tile_jobs) {
    EXPECT_EQ(j.first, 0);
    EXPECT_EQ(j.end, 9);
    EXPECT_EQ(j.cost, 9u * 6u);
  }
}

// The draw counter of tile (1, 1) after one frame over [translucent, top]:
// 1 when `top` covers the tile (one fill, nothing drawn after it), 3 when
// both are drawn over the clear colour.
std::uint16_t counter_over(const welmo_math::draw_cmd::DrawCmd& top) {
  CpuRenderer r = CpuRenderer::make(64, 64);
  Scene s;
  s.box(0, 0, 64, 64, rgba(0, 255, 0, 128));
  s.cmds.push_back(top);
  welmo_cpu_test::render_all(r, s);
  return r.tile_cmd_counts[1 * r.padded_tiles_x + 1];
}

TEST(Occlusion, OnlyOpaqueUntransformedCommandsWithRoomCoverATile) {
  struct Case {
    const char* name;
    float inset;  // distance from the tile [16, 32] to the bounds
    float radius;
    float opacity;
    std::uint32_t flags;
    std::uint16_t counter;
  };
  const Case cases[] = {
      {"opaque box", 0, 0, 1, ShadeMode::kRoundRect, 1},
      {"opacity 0.997", 0, 0, 0.997f, ShadeMode::kRoundRect, 3},
      {"radius 6 at 7.5 px", 7.5f, 6, 1, ShadeMode::kRoundRect, 1},
      {"radius 6 at 7.4 px", 7.4f, 6, 1, ShadeMode::kRoundRect, 3},
      {"transformed", 0, 0, 1, ShadeMode::kRoundRect | RasterFlags::kTransformed, 3},
      {"sRGB colours", 0, 0, 1, ShadeMode::kRoundRect | RasterFlags::kSrgbBytes, 3},
      {"dithered", 0, 0, 1, ShadeMode::kRoundRect | RasterFlags::kDither, 3},
  };
  for (const Case& c : cases) {
    Scene s;
    welmo_math::draw_cmd::DrawCmd& top =
        s.box(16 - c.inset, 16 - c.inset, 32 + c.inset, 32 + c.inset, rgba(200, 0, 0, 255), c.radius, c.flags, c.opacity);
    EXPECT_EQ(counter_over(top), c.counter) << c.name;
  }
}

TEST(Occlusion, CoverFillsTheTileWithItsOpaqueColour) {
  CpuRenderer r = CpuRenderer::make(32, 16);
  Scene s;
  s.box(0, 0, 32, 16, rgba(0, 0, 255, 255));
  s.box(0, 0, 32, 16, rgba(200, 100, 50, 255), 0, ShadeMode::kRoundRect, 0.999f);  // covers both tiles
  s.box(4, 4, 8, 8, rgba(255, 255, 255, 255));                                     // drawn above it
  welmo_cpu_test::render_all(r, s);
  EXPECT_EQ(r.pixels[0], 0xFFC86432u);  // alpha forced to 255, colour not scaled by opacity
  EXPECT_EQ(r.pixels[5 * 32 + 5], 0xFFFFFFFFu);
  EXPECT_EQ(r.tile_cmd_counts[0], 2);  // the fill and the command above it
  EXPECT_EQ(r.tile_cmd_counts[1], 1);
}

TEST(TileLoop, CountersSaturateAndCleanTilesStayUntouched) {
  CpuRenderer r = CpuRenderer::make(32, 16);
  const DamageRect damage[] = {{0, 0, 16, 16}};
  const tile::DirtyTiles dirty = tile::mark_dirty_tiles(r, damage);
  Scene s;
  s.box(0, 0, 32, 16, rgba(255, 0, 0, 128));
  const auto table = welmo_cpu::kernels::build_texture_table({});
  welmo_cpu::renderer::RasterStats stats;
  r.pixels.assign(r.pixels.size(), 0xFF00FF00u);
  for (const std::uint16_t start : {std::uint16_t{65534}, std::uint16_t{65535}}) {
    r.tile_cmd_counts[0] = start;
    // Without the clear flag the tile continues from its pixels and counter.
    tile::tile_pass(r, s.cmds, dirty, false, 0, {}, table, {}, false, false, stats);
    EXPECT_EQ(r.tile_cmd_counts[0], 65535);
  }
  EXPECT_EQ(r.tile_cmd_counts[1], 0);
  EXPECT_EQ(r.pixels[20], 0xFF00FF00u);  // tile (1, 0) is not dirty
  EXPECT_NE(r.pixels[5], 0xFF00FF00u);

  // With the clear flag a tile without commands becomes the clear colour and
  // its counter 1; without it such a tile is skipped.
  r.pixels.assign(r.pixels.size(), 0x12345678u);
  tile::tile_pass(r, {}, dirty, false, 0xFF000000u, {}, table, {}, false, false, stats);
  EXPECT_EQ(r.pixels[0], 0x12345678u);
  tile::tile_pass(r, {}, dirty, true, 0xFF000000u, {}, table, {}, false, false, stats);
  EXPECT_EQ(r.pixels[0], 0xFF000000u);
  EXPECT_EQ(r.tile_cmd_counts[0], 1);
}

TEST(TileLoop, LastTileColumnWritesOnlyItsPixels) {
  CpuRenderer r = CpuRenderer::make(33, 3);
  r.pixels.assign(r.pixels.size(), 7);
  Scene s;
  s.box(0, 0, 100, 100, rgba(255, 255, 255, 255));
  welmo_cpu_test::render_all(r, s);
  for (const std::uint32_t p : r.pixels) ASSERT_EQ(p, 0xFFFFFFFFu);
  EXPECT_EQ(r.pixels.size(), 99u);
}

TEST(TextureTable, IndexedAndLinearLookupsFindTheFirstEntry) {
  for (const std::size_t n : {std::size_t{3}, std::size_t{20}, std::size_t{60}}) {
    std::vector<welmo_cpu::renderer::TextureEntry> images(n);
    for (std::size_t i = 0; i < n; ++i) images[i].id = static_cast<std::uint32_t>(i * 64 + 1);
    images.back().id = images.front().id;  // a duplicate id: the earlier entry wins
    const auto table = welmo_cpu::kernels::build_texture_table(images);
    for (std::size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(table.find(images[i].id), &images[i]) << n << " " << i;
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(2), nullptr);
  }
  EXPECT_EQ(welmo_cpu::kernels::build_texture_table({}).find(1), nullptr);
}

}  // namespace renderer_test
