#pragma once
// The software renderer of one drawing surface. The surface is cut into
// 16 x 16-pixel tiles and a frame redraws only the tiles its damage
// rectangles touch; every other pixel keeps what the previous frame left.
// The renderer owns every buffer a frame needs and keeps them between
// frames, so a frame allocates only when the surface grows or a list must
// hold more entries than ever before.
//
//   auto r = welmo_cpu::CpuRenderer::make(w, h);
//   r.resize(w, h);                       // before every frame
//   r.render(list, damage, clear, atlases, images, meshes);
//   present(r.pixels, r.width, r.height); // words A<<24 | R<<16 | G<<8 | B
//
// Frame pixels are premultiplied; in memory each is B, G, R, A. Used by one
// thread at a time; `render` spreads its work over the rasteriser's own
// worker pool and returns when every tile is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-core/damage.hpp"
#include "welmo-cpu/raster_cmd.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_cpu::renderer {

using welmo_core::damage::DamageRect;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

inline constexpr std::uint32_t kTileSize = 16;

struct PointerPos {
  float x = 0, y = 0;
};

// Glass parameters 0..3 and 4..7, with the defaults both renderers use.
struct GlassOptics {
  float lg_vibrancy = 1.62f;
  float lg_refraction_px = 30.0f;
  float lg_dispersion_px = 2.6f;
  float lg_bevel_width_px = 22.0f;
};
struct GlassOptics2 {
  float lg_fresnel = 1.22f;
  float lg_adaptive_luma = 0.1f;
  float softness = 1.0f;
  float lg_blur_spread = 0.65f;
};

using TimeSecs = float;

// Press-ripple state handed to the kernels; created inactive.
struct GlassRipple {
  std::uint32_t active = 0;
  float origin[2] = {0, 0};
  float strength = 0;
  float time = 0;
};

// Statistics of the last frame that had dirty tiles.
struct RasterStats {
  std::uint64_t tiles_rendered = 0;
  std::uint64_t tile_cmd_pairs = 0;
  std::uint64_t tiles_dirty = 0;
  std::uint64_t tiles_clean = 0;
  std::uint64_t frame_micros = 0;
  std::uint64_t mesh_triangles = 0;
  std::uint64_t mesh_draws = 0;
  float avg_draws_per_tile = 0;
  std::uint32_t backdrop_builds = 0;
  std::uint32_t image_cmds = 0;
  friend bool operator==(const RasterStats&, const RasterStats&) = default;
};

// A read-only view of 8-bit pixels: one byte a texel (glyph atlas) or four,
// R first (image atlas).
struct ByteView {
  const std::uint8_t* pixels = nullptr;
  std::size_t len = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AtlasViews {
  ByteView glyph;  // coverage 0..255
  ByteView image;  // RGBA, the colour plane
};

// An image registered for the frame; commands and meshes name it by id.
struct TextureEntry {
  const std::uint8_t* pixels = nullptr;  // RGBA
  std::size_t len = 0;
  std::uint32_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The frame's triangle meshes as the Context records them: draws before
// `n_split` are painted after `c_split` display commands, the rest after the
// whole list.
struct MeshInput {
  std::span<const MeshVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::span<const MeshItem> draws;
  std::size_t n_split = 0;
  std::size_t c_split = 0;
};

struct MeshBatch {
  std::span<const MeshVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::span<const MeshItem> first;
  std::span<const MeshItem> second;
  std::size_t index = 0;  // display-list position of the first part
};

// A command of the current segment that reaches a dirty tile; tile range
// inclusive.
struct VisibleCmd {
  std::uint32_t pos = 0;
  std::uint16_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
};

// Work item of the tile pass: tiles [first, end) of one row.
struct TileJob {
  std::uint32_t cost = 0;
  std::uint16_t row = 0;
  std::uint16_t first = 0;
  std::uint16_t end = 0;
};

// Dirty columns [first, end) of a tile row; (0xFFFF, 0) when none.
struct RowRange {
  std::uint16_t first = 0xFFFF;
  std::uint16_t end = 0;
};

struct SavedSpan {
  std::uint16_t row = 0;
  std::uint16_t first = 0;
  std::uint16_t end = 0;
};

using Affine = std::array<float, 6>;       // a, b, c, d, e, f
using RoundedClip = std::array<float, 8>;

struct CpuRenderer {
  // All lists empty, statistics zero, glass defaults; then resized to the
  // given size (0 counts as 1).
  [[nodiscard]] static CpuRenderer make(std::uint32_t width, std::uint32_t height);

  // Rebuilds the tile grid for a new size; the current size changes nothing.
  // Pixels keep their word index, so a caller damages the whole surface after
  // a size change.
  void resize(std::uint32_t width, std::uint32_t height);

  // Draws one frame into the dirty tiles. No damage draws nothing and leaves
  // `stats` alone. `clear_colour` is a command colour (R in the low byte).
  // A failure inside the frame's work leaves `frame_completed` false: the
  // caller redraws the whole surface next frame.
  void render(std::span<const DrawCmd> display_list, std::span<const DamageRect> damage,
              std::uint32_t clear_colour, const AtlasViews& atlases, std::span<const TextureEntry> images,
              const MeshInput& meshes);

  // What the last render drew: its damage, widened around the glass that
  // the damage reached (a glass command's backdrop must be drawn afresh);
  // the caller presents these rectangles.
  std::vector<DamageRect> drawn_damage;

  // The frame as RGBA8 bytes, R first, premultiplied as stored; `out` is
  // resized to 4 bytes a pixel.
  void read_pixels(std::vector<std::uint8_t>& out) const;

  std::vector<std::uint32_t> pixels;
  std::vector<std::uint16_t> saved_tile_counts;
  std::vector<std::uint16_t> tile_cmd_counts;  // rows of padded_tiles_x
  std::vector<SavedSpan> saved_spans;
  std::vector<std::uint8_t> tile_needs_draw;
  std::vector<std::uint8_t> block_needs_draw;
  std::vector<RowRange> row_ranges;
  std::vector<std::uint32_t> row_dirty_counts;
  std::vector<std::uint16_t> dirty_rows;
  std::vector<std::uint32_t> tile_count;
  std::vector<std::uint32_t> tile_first;
  std::vector<std::uint32_t> tile_cursor;
  std::vector<std::uint32_t> cmd_indices;
  std::vector<VisibleCmd> visible;
  std::vector<raster_cmd::RasterCmd> commands;
  std::vector<TileJob> tile_jobs;
  std::vector<std::uint32_t> half_plane;
  std::vector<std::uint32_t> quarter_plane;
  std::vector<std::uint32_t> eighth_plane;
  std::vector<std::uint32_t> snapshot;
  std::vector<std::uint8_t> touched;
  std::vector<Affine> inverse_transforms;
  std::vector<RoundedClip> rounded_clips;
  std::uint64_t tiles_x = 0, tiles_y = 0;
  std::uint64_t padded_tiles_x = 0;
  std::uint64_t blocks_x = 0, blocks_y = 0;
  PointerPos pointer_pos;
  GlassOptics glass_optics;
  GlassOptics2 glass_optics2;
  std::uint64_t half_stride = 0, quarter_stride = 0, eighth_stride = 0;
  RasterStats stats;
  GlassRipple ripple;
  std::uint32_t width = 0, height = 0;
  TimeSecs time_secs = 0;
  float dither_amplitude = 1.0f / 255.0f;
  std::uint8_t sharp_primary = 0;
  std::uint8_t snapshot_taken = 0;
  // False after a frame whose work failed part-way.
  bool frame_completed = true;
};

}  // namespace welmo_cpu::renderer
