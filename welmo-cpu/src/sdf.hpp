#pragma once
// Signed distances of the kernel's shapes and the shape-fill path: rounded
// boxes and eight-pixel spans of them, merged rectangle pairs, rounded
// polygons and stars, the brushes, dither, edge highlights, borders and the
// composition. Distances are in pixels, negative inside.

#include <array>
#include <cstdint>

#include "kernels.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace welmo_cpu::sdf {

// Top-left, top-right, bottom-right, bottom-left corner radii of the
// command's primitive (zeros for primitives without corners).
[[nodiscard]] std::array<float, 4> corner_radii(const raster_cmd::RasterCmd& cmd) noexcept;

// Border width of the primitives that carry one, else 0.
[[nodiscard]] float border_width(const raster_cmd::RasterCmd& cmd) noexcept;

// The primitive's border colour word; false for primitives without one.
[[nodiscard]] bool border_colour_word(const raster_cmd::RasterCmd& cmd, std::uint32_t& word) noexcept;

// The second colour's alpha word (A in the high half) of gradient and
// pattern primitives; false for primitives without a second colour.
[[nodiscard]] bool second_colour_alpha(const raster_cmd::RasterCmd& cmd, std::uint16_t& alpha) noexcept;

// The second colour of gradient and pattern primitives as four fractions;
// zeros for other primitives.
[[nodiscard]] kernels::Rgba second_colour(const raster_cmd::RasterCmd& cmd) noexcept;

// Distance of the box-relative point (x, y) to a box of half size (hx, hy)
// whose corners have the given radii; `squircle` uses the 4-norm arcs. A
// NaN radius is ignored by the clamp to the half size.
[[nodiscard]] float round_box_distance(float x, float y, float hx, float hy, const std::array<float, 4>& radii,
                                       bool squircle) noexcept;

// Rounded-box distances of the eight pixel centres x0 + i on row y; a NaN
// radius counts as 0. Both variants form a^4 as (a^2)^2, as the per-pixel
// kernel does, so every route gives the same bits.
using SpanFn = void (*)(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                        const std::array<float, 4>& radii, bool squircle) noexcept;
void span_coverage(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                   const std::array<float, 4>& radii, bool squircle) noexcept;
void span_coverage_avx2(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                        const std::array<float, 4>& radii, bool squircle) noexcept;
void span_coverage_128(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                       const std::array<float, 4>& radii, bool squircle) noexcept;

// Two rounded rectangles packed into a frame: four corner words (14-bit X
// and Y fractions of the frame size), the radius word (two 14-bit radii in
// quarter pixels) and the smoothness k over which the outlines melt.
struct RectPair {
  float ox = 0, oy = 0;  // frame origin
  float sx = 1, sy = 1;  // frame size
  std::uint32_t corners[4] = {};
  float k = 0;
  std::uint32_t radius_word = 0;
  bool squircle = false;
  float min_radius = 0;
};
struct Normal {
  float x = 0, y = -1;
};
[[nodiscard]] float rect_pair_distance(float x, float y, const RectPair& pair) noexcept;
// Central differences 0.75 px either side; (0, -1) where they cancel.
[[nodiscard]] Normal rect_pair_normal(float x, float y, const RectPair& pair) noexcept;

struct PolygonHit {
  float d = 0;
  Normal n;
};
// (x, y) relative to the centre; outer radius R, rounding, point count n,
// inner ratio (<= 0: plain polygon) and the rotation as sine and cosine.
[[nodiscard]] PolygonHit polygon_distance(float x, float y, float R, float rounding, float n, float inner,
                                          float sin_t, float cos_t) noexcept;

// Shade modes 0, 1, 2, 6 and 11 to 14: the premultiplied fill.
[[nodiscard]] kernels::Rgba shape_fill(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                                       kernels::RasterImage& image_slot) noexcept;
// The same at a rounded-box distance `d` already known (the eight-pixel
// glass kernel computes eight at once).
[[nodiscard]] kernels::Rgba shape_fill_at(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                                          kernels::RasterImage& image_slot, float d) noexcept;

}  // namespace welmo_cpu::sdf
