#include "welmo-cpu/renderer.hpp"

#include <algorithm>

#include "tile.hpp"

namespace welmo_cpu::renderer {
namespace {

template <class T>
void refill(std::vector<T>& v, std::size_t n, const T& value) {
  v.assign(n, value);
}

std::uint64_t plane_stride(std::uint32_t w, int k) noexcept {
  const std::uint64_t pw = std::max<std::uint64_t>(w >> k, 1);
  return (pw + 15) / 16 * 16;
}

}  // namespace

CpuRenderer CpuRenderer::make(std::uint32_t width, std::uint32_t height) {
  CpuRenderer r;
  r.resize(width, height);
  return r;
}

void CpuRenderer::resize(std::uint32_t w, std::uint32_t h) {
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  if (w == width && h == height) return;
  width = w;
  height = h;
  tiles_x = (std::uint64_t{w} + kTileSize - 1) / kTileSize;
  tiles_y = (std::uint64_t{h} + kTileSize - 1) / kTileSize;
  padded_tiles_x = (tiles_x + 31) / 32 * 32;
  blocks_x = (tiles_x + 3) / 4;
  blocks_y = (tiles_y + 3) / 4;

  const std::size_t frame = std::size_t{w} * h;
  pixels.resize(frame, 0);
  const std::size_t tiles = tiles_x * tiles_y;
  refill<std::uint16_t>(saved_tile_counts, tiles, 0);
  refill<std::uint16_t>(tile_cmd_counts, padded_tiles_x * tiles_y, 0);
  refill<std::uint8_t>(tile_needs_draw, tiles, 0);
  refill<std::uint32_t>(tile_count, tiles, 0);
  refill<std::uint32_t>(tile_first, tiles, 0);
  refill<std::uint32_t>(tile_cursor, tiles, 0);
  refill<std::uint8_t>(block_needs_draw, blocks_x * blocks_y, 0);
  refill<std::uint32_t>(row_dirty_counts, tiles_y, 0);
  refill<std::uint8_t>(touched, tiles_x, 0);
  refill<RowRange>(row_ranges, tiles_y, RowRange{});
  saved_spans.clear();
  saved_spans.reserve(tiles_y);
  dirty_rows.clear();
  dirty_rows.reserve(tiles_y);

  half_stride = plane_stride(w, 1);
  quarter_stride = plane_stride(w, 2);
  eighth_stride = plane_stride(w, 3);
  half_plane.resize(half_stride * std::max<std::uint64_t>(h >> 1, 1));
  quarter_plane.resize(quarter_stride * std::max<std::uint64_t>(h >> 2, 1));
  eighth_plane.resize(eighth_stride * std::max<std::uint64_t>(h >> 3, 1));

  if (!snapshot.empty()) snapshot.resize(frame, 0);
  sharp_primary = 0;
  snapshot_taken = 0;
}

void CpuRenderer::render(std::span<const DrawCmd> display_list, std::span<const DamageRect> damage,
                         std::uint32_t clear_colour, const AtlasViews& atlases, std::span<const TextureEntry> images,
                         const MeshInput& meshes) {
  MeshBatch batch;
  const bool has_meshes = !meshes.vertices.empty() && !meshes.indices.empty() && !meshes.draws.empty();
  if (has_meshes) {
    const std::size_t split = std::min(meshes.n_split, meshes.draws.size());
    batch.vertices = meshes.vertices;
    batch.indices = meshes.indices;
    batch.first = meshes.draws.first(split);
    batch.second = meshes.draws.subspan(split);
    batch.index = std::min(meshes.c_split, display_list.size());
  }
  // Command colours hold R in the low byte; frame pixels hold B there.
  const std::uint32_t clear =
      (clear_colour & 0xFF00FF00u) | ((clear_colour & 0xFFu) << 16) | ((clear_colour >> 16) & 0xFFu);
  frame_completed = true;
  try {
    tile::render_tiles(*this, display_list, damage, clear, atlases, images, {}, has_meshes ? &batch : nullptr, true);
  } catch (...) {
    // Only a failure inside the frame's work gets here; the frame is partly
    // drawn, and the caller redraws everything next time.
    frame_completed = false;
  }
}

}  // namespace welmo_cpu::renderer
