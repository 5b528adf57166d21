#pragma once
// Signed distances of box shapes and the shape-fill path of the kernel:
// rounded-box coverage, the solid brush, dither and the borderless
// composition. Distances are in pixels, negative inside.

#include <array>

#include "kernels.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace welmo_cpu::sdf {

// Top-left, top-right, bottom-right, bottom-left corner radii of the
// command's primitive (zeros for primitives without corners).
[[nodiscard]] std::array<float, 4> corner_radii(const RasterCmd& cmd) noexcept;

// Border width of the primitives that carry one, else 0.
[[nodiscard]] float border_width(const RasterCmd& cmd) noexcept;

// The second colour's alpha word (A in the high half) of gradient and
// pattern primitives; false for primitives without a second colour.
[[nodiscard]] bool second_colour_alpha(const RasterCmd& cmd, std::uint16_t& alpha) noexcept;

// Distance of the box-relative point (x, y) to a box of half size (hx, hy)
// whose corners have the given radii; `squircle` uses the 4-norm arcs.
[[nodiscard]] float round_box_distance(float x, float y, float hx, float hy, const std::array<float, 4>& radii,
                                       bool squircle) noexcept;

// Shade modes 0, 1, 2, 6, 11, 12, 13 and 14: the premultiplied fill.
[[nodiscard]] kernels::Rgba shape_fill(const RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                                       kernels::RasterImage& image_slot) noexcept;

}  // namespace welmo_cpu::sdf
