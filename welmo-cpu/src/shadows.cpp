// Blurred box shadows: the box convolved with a Gaussian in closed form, a
// product of two error-function differences, with rounded corners handled
// by narrowing the box by the corner circle's chord.

#include <cmath>
#include <cstdint>

#include "kernels.hpp"
#include "sdf.hpp"
#include "welmo-math/scalar.hpp"

namespace welmo_cpu::kernels {
namespace {

using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;

using welmo_math::scalar::kInv65535;

// A coordinate of exactly zero counts as right or bottom. For example, x = -3 and y = 2 pick r[3].
float quadrant_radius(float x, float y, const std::array<float, 4>& r) noexcept {
  return y < 0.0f ? (x < 0.0f ? r[0] : r[1]) : (x >= 0.0f ? r[2] : r[3]);
}

// Integral of a Gaussian centred at q over the span from -h to h, with s as the scale inside the
// error function. For a box wide against the blur it is near 1 in the middle, 0.5 at q = h and
// near 0 far outside.
float axis_factor(float h, float q, float s) noexcept {
  return 0.5f * (erf_as((h - q) * s) - erf_as((-h - q) * s));
}

}  // namespace

// A NaN radius passes both comparisons unchanged, and shadow_narrow then leaves the box as it is.
// With r = 20, hw = 30 and hh = 12 the result is 12.
float shadow_corner_limit(float r, float hw, float hh) noexcept {
  // The order of the NaN rules matters: the eight-pixel form uses the same.
  const float lim = hh < hw ? hh : hw;
  const float c = lim < r ? lim : r;
  return 0.0f > c ? 0.0f : c;
}

void shadow_narrow(float& hw, float& hh, float r, float qx, float qy) noexcept {
  // The negated test also sends a NaN radius out here.
  if (!(r > 0.5f)) return;
  // ey is how far the row reaches into the corner band, and ex does the same for the column. With
  // r = 10, hh = 20 and qy = 16, ey is 6, the chord term is sqrt(100 - 36) = 8, and hw shrinks by
  // 2.
  const float ey = std::fmin(std::fmax(std::fabs(qy) - (hh - r), 0.0f), r);
  const float ex = std::fmin(std::fmax(std::fabs(qx) - (hw - r), 0.0f), r);
  const float nw = hw - (r - std::sqrt(std::fmax(r * r - ey * ey, 0.0f)));
  const float nh = hh - (r - std::sqrt(std::fmax(r * r - ex * ex, 0.0f)));
  hw = nw;
  hh = nh;
}

float shadow_box(float hw, float hh, float qx, float qy, float s) noexcept {
  return clamp01(axis_factor(hw, qx, s) * axis_factor(hh, qy, s));
}

ShadowParams shadow_params(const raster_cmd::RasterCmd& cmd) noexcept {
  ShadowParams p;
  p.radii = sdf::corner_radii(cmd);
  if (cmd.primitive != PrimitiveType::ShadowRect) return p;
  p.hw = cmd.p(0);
  p.hh = cmd.p(1);
  p.s = cmd.p(2);
  // One word holds two signed 16-bit offsets in sixteenths of a pixel, x in the low half. The cast
  // to int16 restores the sign, so 0xFFF8 gives -0.5.
  p.off_x = static_cast<float>(static_cast<std::int16_t>(cmd.params[3] & 0xFFFF)) / 16.0f;
  p.off_y = static_cast<float>(static_cast<std::int16_t>(cmd.params[3] >> 16)) / 16.0f;
  p.spread = cmd.p(4);
  return p;
}

Rgba shade_shadow(const raster_cmd::RasterCmd& cmd, float px, float py) noexcept {
  const ShadowParams sp = shadow_params(cmd);
  const float x = px - cmd.center[0], y = py - cmd.center[1];
  const float a = cmd.color[3] * kInv65535;
  float k = 0;
  if ((cmd.flags & (RasterFlags::kInset | RasterFlags::kEdgeDarken)) == 0) {
    const float r = shadow_corner_limit(quadrant_radius(x, y, sp.radii), sp.hw, sp.hh);
    float hw = sp.hw, hh = sp.hh;
    shadow_narrow(hw, hh, r, x, y);
    k = clamp01(clamp01(shadow_box(hw, hh, x, y, sp.s)) * a * cmd.opacity);
  } else {
    // std::max keeps a NaN half, as the box coverage expects.
    const float bx = std::max(sp.hw, 1.0f), by = std::max(sp.hh, 1.0f);
    const float rb = max_num(min_num(min_num(quadrant_radius(x, y, sp.radii), bx), by), 0.0f);
    const std::array<float, 4> box_radii{rb, rb, rb, rb};
    const float d = sdf::round_box_distance(x, y, bx, by, box_radii, (cmd.flags & RasterFlags::kSquircle) != 0);
    const float cov = clamp01(0.5f - d);
    if (!(cov > 0.0f)) return {};
    // The offset moves the hole in the inset shadow, while the coverage above stays with the
    // unmoved box. The shadow is then one minus the blurred hole.
    const float qx = x - sp.off_x, qy = y - sp.off_y;
    float hw = std::fmax(bx - sp.spread, 0.5f), hh = std::fmax(by - sp.spread, 0.5f);
    const float r2 = max_num(min_num(min_num(quadrant_radius(qx, qy, sp.radii), hw), hh), 0.0f);
    shadow_narrow(hw, hh, r2, qx, qy);
    k = clamp01(cmd.opacity * a * cov * clamp01(1.0f - shadow_box(hw, hh, qx, qy, sp.s)));
  }
  if (!(k > 0.0f)) return {};
  return {cmd.color[0] * kInv65535 * k, cmd.color[1] * kInv65535 * k, cmd.color[2] * kInv65535 * k, k};
}

}  // namespace welmo_cpu::kernels
