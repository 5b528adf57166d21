#pragma once
// Row kernels of the tile loop: a premultiplied colour over a run of pixels,
// a straight colour through a row of coverage bytes, a row of pixels over
// another, and the eight-pixel fills of solid boxes and gradient interiors.
// Each picks its widest variant from the active processor features per
// call; every variant gives the same pixels for premultiplied data.

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace welmo_cpu::tile {

// floor(t / 255) and floor(t / 255 + 1/2) for t = x * a with x, a in 0..255.
[[nodiscard]] constexpr std::uint32_t floor255(std::uint32_t t) noexcept { return (t + (t >> 8) + 1) >> 8; }
[[nodiscard]] constexpr std::uint32_t round255(std::uint32_t t) noexcept {
  const std::uint32_t u = t + 128;
  return (u + (u >> 8)) >> 8;
}

// Source-over of the premultiplied pixel `colour` onto `count` pixels.
void fill_row_solid(std::uint32_t* row, std::size_t count, std::uint32_t colour) noexcept;

// Source-over of the straight colour word `colour` (R in the low byte)
// through the coverage bytes onto min(row_len, mask_len) pixels.
void fill_row_mask(std::uint32_t* row, std::size_t row_len, const std::uint8_t* mask, std::size_t mask_len,
                   std::uint32_t colour) noexcept;

// Source-over of src[i] onto dst[i] for i below the shorter length.
void blend_row_over(std::uint32_t* dst, std::size_t dst_len, const std::uint32_t* src, std::size_t src_len) noexcept;

// Eight pixels (frame format, premultiplied) of one command at the centres
// (x + i, y). The solid box gives the shape fill's pixels with coverage; the
// gradients serve interior runs, where coverage is 1. Callers use them only
// with AVX2 (the FMA twin with FMA too); `*_x4` are the four-lane forms used
// otherwise, with the same formulas.
void fill_round_rect_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd,
                        const std::array<float, 4>& radii) noexcept;
void fill_linear_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y, float scale,
                    float dither_amplitude) noexcept;
void fill_linear_x8_fma(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y,
                        float scale, float dither_amplitude) noexcept;
void fill_radial_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dither_amplitude) noexcept;
#if defined(__x86_64__)
// The gradients' edge pixels: the interior forms times the rounded box's
// coverage, as the kernel multiplies it in. AVX2 only (the FMA twin with FMA).
void fill_linear_edge_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y,
                         float scale, float dither_amplitude, const std::array<float, 4>& radii) noexcept;
void fill_linear_edge_x8_fma(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y,
                             float scale, float dither_amplitude, const std::array<float, 4>& radii) noexcept;
void fill_radial_edge_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dither_amplitude,
                         const std::array<float, 4>& radii) noexcept;
// Interior runs: `count` (a multiple of eight) pixels of the row from centre
// (x, y), filled as the eight-pixel forms fill them and blended over. The
// linear run needs FMA, the radial one AVX2.
void blend_linear_run_fma(std::uint32_t* row, std::size_t count, float x, float y, const raster_cmd::RasterCmd& cmd,
                          float dir_x, float dir_y, float scale, float dither_amplitude) noexcept;
void blend_radial_run(std::uint32_t* row, std::size_t count, float x, float y, const raster_cmd::RasterCmd& cmd,
                      float dither_amplitude) noexcept;
#endif
// Outer box shadow of `cmd` at the centres (px + i, py) in frame pixels:
// eight with AVX2 (callers check for it), four with SSE2; the kernel's
// values to the bit.
void shade_shadow_x8(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept;
void shade_shadow_x4(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept;
void fill_linear_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y, float scale,
                    float dither_amplitude) noexcept;
void fill_radial_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dither_amplitude) noexcept;

// What shade_edge_span needs of one command and tile row.
struct EdgeSpan {
  const raster_cmd::RasterCmd* cmd = nullptr;
  float border = 0;
  float y = 0;         // centre of the row's pixels
  std::int64_t x0 = 0;  // tile origin in frame pixels
  std::int64_t row = 0;
  std::array<float, 4> radii{};
  kernels::Rgba colour;  // `color` as fractions, straight
  const kernels::ShadeInputs* shade = nullptr;
  kernels::RasterImage image_atlas;
};

// Shades tile pixels [start, end) of the context's row in place.
void shade_edge_span(const EdgeSpan& span, std::uint32_t* tile, std::int64_t start, std::int64_t end) noexcept;

}  // namespace welmo_cpu::tile
