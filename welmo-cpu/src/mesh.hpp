#pragma once
// Triangle meshes: per-triangle setup records and the band rasteriser that
// fills one triangle inside one tile row with the top-left rule.

#include <cstdint>
#include <span>
#include <vector>

#include "kernels.hpp"
#include "tile.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_cpu::mesh {

using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

struct TriangleSetup {
  // The fields a band reads for every triangle come first.
  std::int32_t px0 = 0, px1 = 0, py0 = 0, py1 = 0;
  // A, B, C snapped to 1/16 px: the edge functions are exact integers, so
  // triangles sharing an edge agree on every centre along it.
  std::int64_t fx[3] = {}, fy[3] = {};
  float clip[4] = {};
  float colour_a[4] = {}, colour_b[4] = {}, colour_c[4] = {};  // straight R, G, B, A in 0..1
  float inv_area_fixed = 0;  // 1 / E in the snapped units (1/256 px^2)
  std::uint8_t incl_a = 0, incl_b = 0, incl_c = 0;  // edges B->C, C->A, A->B keep their centres
  bool flat = false;  // one colour at all three vertices: drawn in exactly that colour
  std::int64_t texture = -1;  // view position; -1 untextured
  MeshVertex a, b, c;         // B and C swapped to a positive area
  float inv_area = 0;
};

// Vertices beyond this many pixels from the origin are not snapped; their
// triangles are dropped.
inline constexpr float kMeshCoordLimit = 67108864.0f;  // 2^26

struct SetupResult {
  std::vector<TriangleSetup> triangles;
  std::vector<kernels::RasterImage> views;
  std::uint64_t area = 0;  // sum of the triangles' pixel boxes
  // Triangles by tile row, in setup order: row r's are
  // band_list[band_first[r] .. band_first[r + 1]).
  std::vector<std::uint32_t> band_first;
  std::vector<std::uint32_t> band_list;
};

// Validates, clips and culls every triangle of `draws` against the frame of
// `width` x `height` and the dirty bounds; appends to `out`. Any lists are
// taken: out-of-range ranges and indices are skipped, never read.
void setup_triangles(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices,
                     std::span<const MeshItem> draws, std::uint32_t width, std::uint32_t height,
                     const tile::IRect& dirty, const kernels::RasterImage& atlas, const kernels::TextureTable& table,
                     SetupResult& out);

// Fills triangle `t` inside rows [band_y0, band_y1). `band` holds the frame
// rows from band_y0 on; `counts` is the band's row of tile counters
// (`tiles_x` of them); `touched` has room for the triangle's tile columns.
void raster_triangle(const TriangleSetup& t, const kernels::RasterImage* texture, std::int32_t band_y0,
                     std::int32_t band_y1, std::uint32_t width, std::span<const std::uint8_t> tile_needs_draw,
                     std::uint64_t tiles_x, std::uint32_t* band, std::uint16_t* counts, std::uint32_t tile_row,
                     std::span<std::uint8_t> touched) noexcept;

// Eight premultiplied colours (0..1) to frame pixels: each channel clamped,
// trunc(v * 255 + 0.5), B | G << 8 | R << 16 | A << 24. The FMA form rounds
// v * 255 + 0.5 once and may differ by one on a half-way value.
void pack_bgra8_x8(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept;
void pack_bgra8_x8_avx2(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept;
void pack_bgra8_x8_fma(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept;
void pack_bgra8_x8_128(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept;
void pack_bgra8_x8_scalar(std::uint32_t* out, const float* r, const float* g, const float* b, const float* a) noexcept;

// Small mesh work stays on the calling thread: bands go to the pool only
// with two dirty tile rows or more and 32 triangles or boxes over 4095 px.
[[nodiscard]] bool use_band_jobs(std::size_t dirty_rows, std::size_t triangles, std::uint64_t area) noexcept;

// Draws `draws` of the batch into the renderer's dirty tiles; adds the
// triangles set up and the draws to `stats`. Bands go to the worker pool
// for larger work when `allow_parallel`.
void draw_meshes(renderer::CpuRenderer& r, std::span<const MeshItem> draws, const renderer::MeshBatch& batch,
                 const tile::IRect& dirty, const kernels::RasterImage& atlas, const kernels::TextureTable& table,
                 bool allow_parallel, renderer::RasterStats& stats);

}  // namespace welmo_cpu::mesh
