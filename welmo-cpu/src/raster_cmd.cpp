#include "welmo-cpu/raster_cmd.hpp"

#include <algorithm>
#include <cmath>

#include "kernels.hpp"
#include "oslayer/numeric.hpp"

namespace welmo_cpu::raster_cmd {
namespace {

using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

std::uint32_t bits(float f) noexcept { return std::bit_cast<std::uint32_t>(f); }
float as_f32(std::uint32_t u) noexcept { return std::bit_cast<float>(u); }
bool finite(float f) noexcept { return std::isfinite(f); }

// max / min where a NaN operand gives the other one.
float fmax_(float a, float b) noexcept { return std::fmax(a, b); }
float fmin_(float a, float b) noexcept { return std::fmin(a, b); }

std::uint16_t pack_channel(float c) noexcept {
  return static_cast<std::uint16_t>(kernels::clamp01(c) * 65535.0f + 0.5f);
}

std::uint64_t pack(const kernels::Rgba& c) noexcept { return pack16(c.r, c.g, c.b, c.a); }

// Gradient focus coordinate: within +-0.98, 0 when not finite.
float focus(float x) noexcept {
  if (!finite(x)) return 0.0f;
  return x < -0.98f ? -0.98f : (x > 0.98f ? 0.98f : x);
}

float snap(float v) noexcept { return std::round(v * 256.0f) / 256.0f; }

}  // namespace

std::uint64_t pack16(float r, float g, float b, float a) noexcept {
  return static_cast<std::uint64_t>(pack_channel(r)) | (static_cast<std::uint64_t>(pack_channel(g)) << 16) |
         (static_cast<std::uint64_t>(pack_channel(b)) << 32) | (static_cast<std::uint64_t>(pack_channel(a)) << 48);
}

std::uint16_t transform_index_of(const DrawCmd& cmd) noexcept {
  const std::uint32_t flags = cmd.flags;
  const std::uint32_t mode = flags & ShadeMode::kMask;
  if ((flags & RasterFlags::kTransformed) == 0) return 0;
  const std::uint32_t k2 = std::bit_cast<std::uint32_t>(cmd.extra[2]);
  if (k2 != 0) {
    const bool takes = mode == ShadeMode::kRoundRect || mode == ShadeMode::kRadialGradient ||
                       mode == ShadeMode::kShadow || mode == ShadeMode::kPolygon;
    return takes ? static_cast<std::uint16_t>(k2) : 0;
  }
  if (mode == ShadeMode::kRoundRect && (flags & (RasterFlags::kGlass | RasterFlags::kGlassBevel)) == 0) {
    return static_cast<std::uint16_t>(cmd.colour2);
  }
  return 0;
}

void prepare_raster_cmd(RasterCmd& out, const DrawCmd& cmd) noexcept {
  const std::uint32_t flags = cmd.flags;
  const std::uint32_t mode = flags & ShadeMode::kMask;
  const bool srgb = (flags & RasterFlags::kSrgbBytes) != 0;
  const auto decode = [srgb](std::uint32_t word) {
    return srgb ? kernels::srgb_to_linear(word) : kernels::unpack_rgba8(word);
  };

  const float x0 = cmd.bounds[0], y0 = cmd.bounds[1], x1 = cmd.bounds[2], y1 = cmd.bounds[3];
  const float w = x1 - x0, h = y1 - y0;
  const float hw = w / 2.0f, hh = h / 2.0f;
  const float* R = cmd.shape;
  const float* K = cmd.extra;
  const std::uint32_t c2 = cmd.colour2;
  const std::uint32_t v3 = cmd.value3;
  std::uint32_t* p = out.params;

  // Writes a packed colour into two words, low half first.
  const auto put_colour = [&](int at, std::uint64_t packed) {
    p[at] = static_cast<std::uint32_t>(packed);
    p[at + 1] = static_cast<std::uint32_t>(packed >> 32);
  };
  const auto put_radii = [&](int at) {
    for (int i = 0; i < 4; ++i) p[at + i] = bits(R[i]);
  };

  PrimitiveType prim = PrimitiveType::RoundRect;
  switch (mode) {
    case ShadeMode::kRoundRect:
      prim = PrimitiveType::RoundRect;
      p[0] = bits(K[0]);
      p[1] = bits(K[1]);
      p[2] = bits(K[2]);
      p[3] = v3;
      p[4] = bits(K[2]);
      put_radii(5);
      p[9] = p[10] = p[11] = 0;
      break;
    case ShadeMode::kLinearGradient: {
      prim = PrimitiveType::LinearGradientRect;
      const float c = std::cos(K[1]), s = std::sin(K[1]);
      p[0] = bits(c);
      p[1] = bits(s);
      p[2] = bits(0.5f / fmax_(std::fabs(c) * hw + std::fabs(s) * hh, 1.0f));
      p[3] = bits(K[0]);
      p[4] = v3;
      p[5] = bits(K[2]);
      put_colour(6, pack(decode(c2)));
      put_radii(8);
      break;
    }
    case ShadeMode::kRadialGradient:
      prim = PrimitiveType::RadialGradientRect;
      p[0] = bits(focus(K[1]));
      p[1] = bits(focus(K[2]));
      p[2] = bits(K[0]);
      p[3] = v3;
      p[4] = bits(K[2]);
      put_colour(5, pack(decode(c2)));
      put_radii(7);
      p[11] = 0;
      break;
    case ShadeMode::kShadow: {
      prim = PrimitiveType::ShadowRect;
      p[0] = bits(K[0]);
      p[1] = bits(K[1]);
      p[2] = bits(1.0f / (fmax_(K[2], 0.5f) * 1.4142135f));
      p[3] = c2;
      const float spread = as_f32(v3);
      p[4] = bits(finite(spread) ? spread : 0.0f);
      put_radii(5);
      p[9] = p[10] = p[11] = 0;
      break;
    }
    case ShadeMode::kGlyphMask:
    case ShadeMode::kCoverageImage:
    case ShadeMode::kImage:
      prim = PrimitiveType::ImageRect;
      p[0] = bits(1.0f / fmax_(w, 0.00001f));
      p[1] = bits(1.0f / fmax_(h, 0.00001f));
      p[2] = mode == ShadeMode::kImage ? c2 : 0;
      put_radii(3);
      for (int i = 0; i < 4; ++i) p[7 + i] = bits(K[i]);
      p[11] = bits(K[3]);
      break;
    case ShadeMode::kLine: {
      prim = PrimitiveType::Segment;
      const float dx = K[2] - K[0], dy = K[3] - K[1];
      const float len2 = fmax_(dx * dx + dy * dy, 0.00001f);
      p[0] = bits(K[0]);
      p[1] = bits(K[1]);
      p[2] = bits(dx);
      p[3] = bits(dy);
      p[4] = bits(1.0f / len2);
      p[5] = bits((flags & RasterFlags::kDashed) != 0 ? 1.0f / std::sqrt(len2) : 0.0f);
      p[6] = bits(R[0]);
      p[7] = bits(fmax_(R[2], 1.0f));
      p[8] = bits(fmax_(R[3], 1.0f));
      p[9] = c2;
      p[10] = v3;
      p[11] = v3;
      break;
    }
    case ShadeMode::kRing: {
      prim = PrimitiveType::Ring;
      const float m = std::isnan(hw) ? 0.0001f : fmax_(fmin_(hw, hh), 0.0001f);
      const float sweep = std::fabs(K[1]);
      p[0] = bits(m);
      p[1] = bits(fmin_(fmax_(K[2], 0.0f), 0.999f) * m);
      p[2] = bits(sweep);
      p[3] = bits(fmax_(R[0], 0.0f));
      p[4] = bits(std::sin(K[1] / 2.0f + K[0]));
      p[5] = bits(std::cos(K[1] / 2.0f + K[0]));
      p[6] = bits(std::sin(sweep / 2.0f));
      p[7] = bits(std::cos(sweep / 2.0f));
      p[8] = v3;
      p[9] = bits(K[2]);
      p[10] = R[1] > 0.5f ? 1u : 0u;
      p[11] = 0;
      break;
    }
    case ShadeMode::kQuadCurve:
      prim = PrimitiveType::QuadCurve;
      p[0] = bits(K[2]);
      p[1] = v3;
      put_radii(2);
      p[6] = bits(K[0]);
      p[7] = bits(K[1]);
      break;
    case ShadeMode::kCubicCurve: {
      prim = PrimitiveType::CubicCurve;
      const float width = as_f32(c2);
      p[0] = bits(finite(width) ? width : 1.0f);
      p[1] = 0;
      put_radii(2);
      for (int i = 0; i < 4; ++i) p[6 + i] = bits(K[i]);
      p[10] = p[11] = 0;
      break;
    }
    case ShadeMode::kPolygon: {
      prim = PrimitiveType::Polygon;
      const float a = finite(R[3]) ? R[3] : 0.0f;
      p[0] = bits(fmax_(R[0], 0.0f));
      p[1] = bits(fmax_(R[1], 3.0f));
      p[2] = bits(fmin_(fmax_(R[2], 0.0f), 0.95f));
      p[3] = bits(fmax_(K[0], 0.0f));
      p[4] = bits(std::sin(a));
      p[5] = bits(std::cos(a));
      p[6] = v3;
      p[7] = bits(K[2]);
      break;
    }
    case ShadeMode::kPattern: {
      prim = PrimitiveType::PatternRect;
      const float b = finite(K[2]) ? K[2] : 0.0f;
      p[0] = bits(fmax_(K[0], 2.0f));
      p[1] = bits(fmin_(fmax_(K[1], 0.05f), 0.95f));
      p[2] = bits(std::sin(b));
      p[3] = bits(std::cos(b));
      p[4] = v3 < 2u ? v3 : 2u;
      p[5] = 0;
      put_colour(6, pack(decode(c2)));
      put_radii(8);
      break;
    }
    case ShadeMode::kConicGradient: {
      prim = PrimitiveType::ConicGradientRect;
      const float fx = finite(K[1]) ? K[1] : 0.5f;
      const float fy = finite(K[2]) ? K[2] : 0.5f;
      const float start = as_f32(v3);
      p[0] = bits(x0 + w * fx);
      p[1] = bits(y0 + h * fy);
      p[2] = bits(finite(start) ? start : 0.0f);
      p[3] = bits(fmax_(K[0], 0.0f));
      p[4] = v3;
      p[5] = 0;
      put_colour(6, pack(decode(c2)));
      put_radii(8);
      break;
    }
    case ShadeMode::kRectPair:
      prim = PrimitiveType::VerticalGradientRect;
      p[0] = bits(fmax_(K[0], 0.0f));
      p[1] = bits(finite(K[1]) ? fmin_(fmax_(K[1], 0.0f), 256.0f) : 0.0f);
      p[2] = bits(K[2]);
      p[3] = v3;
      put_colour(4, pack(decode(c2)));
      put_radii(6);
      p[10] = cmd.colour;
      p[11] = c2;
      break;
    default:  // ShadeMode::kLens
      prim = PrimitiveType::Lens;
      put_radii(0);
      p[4] = bits(K[0]);
      p[5] = bits(K[1]);
      p[6] = bits(fmax_(K[2], 4.0f));
      p[7] = v3;
      put_colour(8, pack(decode(c2)));
      p[10] = p[11] = 0;
      break;
  }
  out.primitive = prim;

  out.transform_index = transform_index_of(cmd);

  std::uint16_t rounded_clip = 0;
  // Bit 19 switches the rounded clip off.
  if ((flags & RasterFlags::kRoundedClip) != 0 && (flags & 0x80000u) == 0 && mode != ShadeMode::kLinearGradient &&
      mode != ShadeMode::kRadialGradient && mode != ShadeMode::kConicGradient && mode != ShadeMode::kRectPair &&
      mode != ShadeMode::kLens) {
    rounded_clip = static_cast<std::uint16_t>(c2 >> 16);
  }
  out.rounded_clip_index = rounded_clip;

  for (int i = 0; i < 4; ++i) {
    out.bounds[i] = snap(cmd.bounds[i]);
    out.clip_bounds[i] = snap(cmd.clip[i]);
  }
  welmo_math::draw_cmd::reach_box(flags, out.bounds, out.bounds);
  out.center[0] = (x0 + x1) / 2.0f;
  out.center[1] = (y0 + y1) / 2.0f;
  out.half_size[0] = hw;
  out.half_size[1] = hh;
  // std::max keeps a NaN first operand, as the kernels expect.
  out.inv_half_size[0] = 1.0f / std::max(hw, 1.0f);
  out.inv_half_size[1] = 1.0f / std::max(hh, 1.0f);
  out.flags = flags;

  float opacity = K[3];
  if (mode == ShadeMode::kGlyphMask || mode == ShadeMode::kCoverageImage || mode == ShadeMode::kImage) {
    opacity = 1.0f;
  } else if (mode == ShadeMode::kLine) {
    opacity = R[1];
  } else if (mode == ShadeMode::kCubicCurve) {
    const float v = as_f32(v3);
    opacity = finite(v) ? v : 0.0f;
  }
  out.opacity = opacity;

  const std::uint64_t colour = pack(decode(cmd.colour));
  for (int i = 0; i < 4; ++i) out.color[i] = static_cast<std::uint16_t>(colour >> (16 * i));
}

}  // namespace welmo_cpu::raster_cmd
