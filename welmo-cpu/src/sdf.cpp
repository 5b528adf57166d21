#include "sdf.hpp"

#include <cmath>

namespace welmo_cpu::sdf {
namespace {

using welmo_math::PrimitiveType;
using welmo_math::RasterFlags;
using welmo_math::ShadeMode;

std::array<float, 4> words(const RasterCmd& cmd, int at) noexcept {
  return {cmd.p(at), cmd.p(at + 1), cmd.p(at + 2), cmd.p(at + 3)};
}

}  // namespace

std::array<float, 4> corner_radii(const RasterCmd& cmd) noexcept {
  switch (cmd.primitive) {
    case PrimitiveType::RoundRect:
    case PrimitiveType::ShadowRect: return words(cmd, 5);
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::PatternRect:
    case PrimitiveType::ConicGradientRect: return words(cmd, 8);
    case PrimitiveType::RadialGradientRect: return words(cmd, 7);
    case PrimitiveType::ImageRect: return words(cmd, 3);
    case PrimitiveType::Polygon: {
      const float r = cmd.p(0);
      return {r, r, r, r};
    }
    default: return {0, 0, 0, 0};
  }
}

float border_width(const RasterCmd& cmd) noexcept {
  switch (cmd.primitive) {
    case PrimitiveType::RoundRect:
    case PrimitiveType::VerticalGradientRect: return cmd.p(0);
    case PrimitiveType::RadialGradientRect: return cmd.p(2);
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::Ring:
    case PrimitiveType::Polygon:
    case PrimitiveType::ConicGradientRect: return cmd.p(3);
    default: return 0.0f;
  }
}

bool second_colour_alpha(const RasterCmd& cmd, std::uint16_t& alpha) noexcept {
  int high_word = 0;
  switch (cmd.primitive) {
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::PatternRect:
    case PrimitiveType::ConicGradientRect: high_word = 7; break;
    case PrimitiveType::RadialGradientRect: high_word = 6; break;
    case PrimitiveType::VerticalGradientRect: high_word = 5; break;
    default: return false;
  }
  alpha = static_cast<std::uint16_t>(cmd.params[high_word] >> 16);
  return true;
}

float round_box_distance(float x, float y, float hx, float hy, const std::array<float, 4>& radii,
                         bool squircle) noexcept {
  const float corner = y < 0.0f ? (x < 0.0f ? radii[0] : radii[1]) : (x >= 0.0f ? radii[2] : radii[3]);
  const float r = std::fmax(std::fmin(std::fmin(corner, hx), hy), 0.0f);
  const float qx = std::fabs(x) - hx + r;
  const float qy = std::fabs(y) - hy + r;
  const float ox = std::fmax(qx, 0.0f), oy = std::fmax(qy, 0.0f);
  float outside = 0.0f;
  if (squircle) {
    const float x2 = ox * ox, y2 = oy * oy;
    outside = std::sqrt(std::sqrt(x2 * x2 + y2 * y2));
  } else {
    outside = std::sqrt(ox * ox + oy * oy);
  }
  return std::fmin(std::fmax(qx, qy), 0.0f) + outside - r;
}

kernels::Rgba shape_fill(const RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                         kernels::RasterImage& /*image_slot*/) noexcept {
  const std::uint32_t mode = cmd.shade_mode();
  // The polygon and merged-pair outlines have distance functions of their
  // own; until those exist such commands draw nothing rather than a box.
  if ((mode == ShadeMode::kPolygon && cmd.primitive == PrimitiveType::Polygon) ||
      (mode == ShadeMode::kRectPair && cmd.primitive == PrimitiveType::VerticalGradientRect)) {
    return {};
  }

  const float d = round_box_distance(px - cmd.center[0], py - cmd.center[1], cmd.half_size[0], cmd.half_size[1],
                                     corner_radii(cmd), (cmd.flags & RasterFlags::kSquircle) != 0);
  const float cov = kernels::clamp01(0.5f - d);
  if (!(cov > 0.0f)) return {};

  constexpr float kInv65535 = 1.0f / 65535.0f;
  float r = cmd.color[0] * kInv65535;
  float g = cmd.color[1] * kInv65535;
  float b = cmd.color[2] * kInv65535;
  const float a = cmd.color[3] * kInv65535;

  if ((cmd.flags & RasterFlags::kDither) != 0) {
    const float delta = in.dither_amplitude * 1.5f * (kernels::ign(px, py) - 0.5f);
    r = kernels::clamp01(r + delta);
    g = kernels::clamp01(g + delta);
    b = kernels::clamp01(b + delta);
  }

  // A shape without border, glass or effects.
  const float o = cmd.opacity;
  return {r * a * cov * o, g * a * cov * o, b * a * cov * o, a * cov * o};
}

}  // namespace welmo_cpu::sdf
