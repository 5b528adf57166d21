#pragma once
// Internals of the frame pipeline: dirty tiles, the per-segment binning pass
// and the per-tile command loop. All state lives in the CpuRenderer; these
// functions run on the thread that called `render`, and the tile loop also
// on the raster pool's workers.

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <utility>
#include <span>

#include "kernels.hpp"
#include "welmo-cpu/renderer.hpp"

namespace welmo_cpu::tile {

using renderer::Affine;
using renderer::AtlasViews;
using renderer::CpuRenderer;
using renderer::DrawCmd;
using renderer::MeshBatch;
using renderer::RasterStats;
using renderer::RoundedClip;
using renderer::RowRange;

// Integer rectangle, upper edges exclusive.
struct IRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool empty() const noexcept { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const IRect&, const IRect&) = default;
};

struct DirtyTiles {
  IRect bounds;
  std::uint64_t count = 0;
};

// Read-only inputs of every draw_tile_span call of one segment.
struct TileSpanContext {
  std::uint32_t clear = 0;
  std::uint32_t clear_color = 0;
  std::span<const Affine> transforms;
  std::span<const Affine> inverse_transforms;
  std::span<const RoundedClip> rounded_clips;
  std::span<const std::uint8_t> tile_needs_draw;
  std::span<const RowRange> row_ranges;
  std::span<const std::uint32_t> tile_first;
  std::span<const std::uint32_t> tile_count;
  std::span<const std::uint32_t> cmd_indices;
  std::span<const raster_cmd::RasterCmd> commands;
  std::uint64_t tile_stride = 0;
  kernels::RasterImage image_atlas;
  kernels::BackdropPlanes backdrop;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool reference_only = false;
  // Texture table, backdrop and the frame's glass and pointer inputs as the
  // kernel takes them.
  kernels::ShadeInputs shade;
};

// Sends every command through the per-pixel kernel, past any fast path:
// tests compare both routes on the same scene.
void set_reference_only(bool on) noexcept;
[[nodiscard]] bool reference_only() noexcept;

// How far a glass group's backdrop reaches past its dirty tiles: the small
// margin for frosted members, the large one for bevelled members.
struct Margins {
  std::int32_t small = 0;
  std::int32_t large = 0;
};
[[nodiscard]] Margins backdrop_margins(const renderer::CpuRenderer& r) noexcept;

[[nodiscard]] DirtyTiles mark_dirty_tiles(renderer::CpuRenderer& r, std::span<const renderer::DamageRect> damage);
void save_tile_counts(renderer::CpuRenderer& r);
void copy_to_snapshot(renderer::CpuRenderer& r, IRect rect);

void render_tiles(renderer::CpuRenderer& r, std::span<const DrawCmd> list, std::span<const renderer::DamageRect> damage,
                  std::uint32_t clear_color, const renderer::AtlasViews& atlases,
                  std::span<const renderer::TextureEntry> images, std::span<const Affine> transforms,
                  const MeshBatch* meshes, bool allow_parallel);

// Draws one segment of the display list into the dirty tiles.
void tile_pass(renderer::CpuRenderer& r, std::span<const DrawCmd> cmds, const DirtyTiles& dirty, bool clear,
               std::uint32_t clear_color, const renderer::AtlasViews& atlases, const kernels::TextureTable& table,
               std::span<const Affine> transforms, bool backdrop, bool allow_parallel, renderer::RasterStats& stats);

// Tiles [col_start, col_end) of tile row `row`; `counts` are the row's draw
// counters from col_start on.
void draw_tile_span(const TileSpanContext& ctx, std::uint32_t row, std::uint16_t col_start, std::uint16_t col_end,
                    std::uint32_t* frame, std::size_t frame_stride, std::uint16_t* counts, std::size_t counts_len);

// One command in one tile: the tile's origin and size in frame pixels and
// the command's pixel rectangle [cx0, cx1) x [cy0, cy1) in tile coordinates.
struct TileCmd {
  std::int64_t x0 = 0, y0 = 0, tw = 0, th = 0;
  std::int64_t cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0;
};

// Draws the command through its mode's fast route when the route's
// preconditions hold (only the per-channel blend of mode 5 while the
// reference route is forced); false leaves it to the per-pixel kernel.
bool draw_fast_path(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc);

// Source-over of a premultiplied pixel; a sum carrying out of the top byte
// saturates to 0xFFFFFFFF.
[[nodiscard]] inline std::uint32_t blend_over(std::uint32_t d, std::uint32_t s) noexcept {
  const std::uint32_t sa = s >> 24;
  if (sa == 255) return s;
  if (sa == 0) return d;
  const std::uint32_t k = 255 - sa;
  std::uint32_t rb = k * (d & 0x00FF00FFu);
  std::uint32_t ag = k * ((d >> 8) & 0x00FF00FFu);
  rb = ((rb + (((rb + 0x00800080u) >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
  ag = (ag + (((ag + 0x00800080u) >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
  const std::uint64_t sum = std::uint64_t{s} + rb + ag;
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

// A premultiplied float colour with a > 0 as a frame pixel.
[[nodiscard]] inline std::uint32_t pack_pixel(const kernels::Rgba& c) noexcept {
  const auto byte = [](float v) { return static_cast<std::uint32_t>(kernels::clamp01(v) * 255.0f + 0.5f); };
  const float a = c.a < 1.0f ? c.a : 1.0f;
  return (static_cast<std::uint32_t>(a * 255.0f + 0.5f) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// (x, y) through the affine map (a, b, c, d, e, f): (a x + c y + e, b x + d y + f),
// each as two fused multiply-adds.
[[nodiscard]] inline std::pair<float, float> apply(const Affine& t, float x, float y) noexcept {
  return {std::fma(t[0], x, std::fma(t[2], y, t[4])), std::fma(t[1], x, std::fma(t[3], y, t[5]))};
}

// The box around the four mapped corners of `bounds` (x0, y0, x1, y1),
// NaN corners ignored, grown by a pixel on every side; `index` wraps round
// the list, which must not be empty.
void transformed_box(std::span<const Affine> transforms, std::size_t index, const float* bounds, float* out) noexcept;

// Coverage of the pixel centre (px, py) by a rounded clip (x, y, w, h and
// the top-left, top-right, bottom-right, bottom-left radii).
[[nodiscard]] float rounded_clip_coverage(const RoundedClip& clip, float px, float py, bool squircle) noexcept;

// Fills a 256-pixel tile buffer: 64-byte stores, 32-byte stores, or plain.
void fill_tile_avx512(std::uint32_t* tile, std::uint32_t value) noexcept;
void fill_tile_avx2(std::uint32_t* tile, std::uint32_t value) noexcept;
void fill_tile_generic(std::uint32_t* tile, std::uint32_t value) noexcept;
using FillTileFn = void (*)(std::uint32_t*, std::uint32_t) noexcept;
// The widest fill the active processor features allow.
[[nodiscard]] FillTileFn active_fill_tile() noexcept;

// Frame words to RGBA bytes; count a multiple of 16 or 8.
void read_pixels_avx512(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept;
void read_pixels_avx2(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept;
// The widest read-out the active features allow, over the largest multiple
// of its block that n holds; returns the words converted (the caller does
// the rest one at a time).
std::size_t read_pixels_wide(const std::uint32_t* src, std::size_t n, std::uint8_t* dst) noexcept;

}  // namespace welmo_cpu::tile
