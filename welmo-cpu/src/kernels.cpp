/*
 * Computes the premultiplied colour one draw command gives one pixel, and holds the samplers and
 * numeric helpers that work needs. shade_span drops pixels outside the command's bounds or clip,
 * then hands over by shade mode to a shape, stroke, shadow or lens routine, or to the mask and
 * image samplers here. Those turn the pixel into a texture coordinate, keep it inside its source
 * rectangle with inset_uv and mix four texels in integer weights. Texture lookup by id works on a
 * table that build_texture_table must fill first, since both sides share one hash and probe order.
 */
#include "kernels.hpp"
#include "glass.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "oslayer/invariant.hpp"
#include "oslayer/numeric.hpp"
#include "sdf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"

namespace welmo_cpu::kernels {
namespace {

using oslayer::numeric::sat_cast;
using renderer::TextureEntry;
using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

using welmo_math::scalar::kInv255;

std::array<float, 4096> make_encode_table() noexcept {
  std::array<float, 4096> t{};
  for (int i = 0; i < 4096; ++i) {
    // Dividing by 4095 puts the last entry at exactly c = 1, which encode_srgb relies on when it
    // interpolates up to white.
    const double c = i / 4095.0;
    t[i] = static_cast<float>(c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055);
  }
  return t;
}

// Truncates towards zero, so a negative input keeps its sign: fract(-1.25) is -0.25, not 0.75.
float fract(float x) noexcept { return x - std::trunc(x); }

// Texel position along one axis: clamped into the image, the lower texel,
// the upper one and the weight of the upper in 256ths.
struct Axis {
  std::uint32_t i0, i1, w;
};

// Texel centres sit at half positions, hence the 0.5 taken off. With size 4, t = 0.5 gives x =
// 1.5, so texels 1 and 2 at weight 128; t = 0 is clamped to texel 0 at weight 0. Size must not be
// 0, or size - 1 wraps; the samplers check that through usable first.
Axis axis(float t, std::uint32_t size) noexcept {
  float x = std::max(t * static_cast<float>(size) - 0.5f, 0.0f);
  x = std::min(x, static_cast<float>(size - 1));
  const std::uint32_t i0 = sat_cast<std::uint32_t>(std::floor(x));
  const std::uint32_t i1 = std::min(i0 + 1, size - 1);
  // Rounding may give the full 256, which takes the upper texel alone; the cap keeps 256 - w in
  // channel from wrapping.
  const std::uint32_t w =
      std::min(sat_cast<std::uint32_t>(std::floor((x - static_cast<float>(i0)) * 256.0f + 0.5f)), 256u);
  return {i0, i1, w};
}

// Counts whole rows by division, so huge sizes cannot overflow a product. A 10 x 10 image of 4
// channels with 399 bytes gives 99 texels, 9 rows, and is refused.
bool usable(const RasterImage& image, std::size_t channels) noexcept {
  return image.data != nullptr && image.width != 0 && image.height != 0 &&
         image.len / channels / image.width >= image.height;
}

// Bilinear sample of channel k of a c-channel image, as a byte fraction.
float channel(const RasterImage& img, std::size_t c, std::size_t k, const Axis& ax, const Axis& ay) noexcept {
  const std::uint8_t* d = img.data;
  const std::size_t w = img.width;
  const auto at = [&](std::uint32_t a, std::uint32_t b) -> std::uint32_t { return d[(b * w + a) * c + k]; };
  // The four weights sum to 65536, so the total is at most 255 * 65536 and fits 32 bits even with
  // the rounding half added below.
  const std::uint32_t s = at(ax.i0, ay.i0) * (256 - ax.w) * (256 - ay.w) + at(ax.i1, ay.i0) * ax.w * (256 - ay.w) +
                          at(ax.i0, ay.i1) * (256 - ax.w) * ay.w + at(ax.i1, ay.i1) * ax.w * ay.w;
  return static_cast<float>((s + 0x8000u) >> 16) * kInv255;
}

}  // namespace

// Without the inset, bilinear filtering would pull in texels beyond the source range. For size 8
// and range 0 to 0.5, u = 0.5 would mix texels 3 and 4; held at 0.4375 it lands on texel 3
// exactly.
float inset_uv(float u, float a, float b, std::uint32_t size) noexcept {
  const float h = 0.5f / static_cast<float>(size);
  const float lo = std::fmin(a, b), hi = std::fmax(a, b);
  if (hi - lo > 2.0f * h) return std::min(std::max(u, lo + h), hi - h);
  return (lo + hi) / 2.0f;
}

const renderer::TextureEntry* TextureTable::find(std::uint32_t id) const noexcept {
  const std::size_t n = entries.size();
  if (id == 0 || n == 0) return nullptr;
  // The count range, multiplier, shift and probe step must equal those in build_texture_table, or
  // registered images are missed.
  if (n >= 5 && n <= 48) {
    std::uint32_t h = (id * 0x9E3779B1u) >> 26;
    for (int probe = 0; probe < 64; ++probe, h = (h + 1) & 63) {
      const Slot& s = slots[h];
      // At most 48 of the 64 slots are filled and none is removed, so an empty slot proves the id
      // is absent.
      if (s.pos < 0) return nullptr;
      OSLAYER_INVARIANT(static_cast<std::size_t>(s.pos) < n, "texture slot past the image list");
      if (static_cast<std::uint32_t>(s.id) == id) return &entries[static_cast<std::size_t>(s.pos)];
    }
  }
  for (const renderer::TextureEntry& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

TextureTable build_texture_table(std::span<const renderer::TextureEntry> images) noexcept {
  TextureTable t;
  // The table borrows the image list, which must outlive it and keep its order.
  t.entries = images;
  if (images.size() < 5 || images.size() > 48) return t;
  for (std::size_t k = 0; k < images.size(); ++k) {
    const std::uint32_t id = images[k].id;
    std::uint32_t h = (id * 0x9E3779B1u) >> 26;
    for (int probe = 0; probe < 64; ++probe, h = (h + 1) & 63) {
      // Taking the first free slot in list order leaves the earliest of several equal ids first on
      // the probe path, as in the linear search.
      if (t.slots[h].pos == -1) {
        t.slots[h] = {static_cast<std::int32_t>(id), static_cast<std::int16_t>(k)};
        break;
      }
    }
  }
  return t;
}

}  // namespace welmo_cpu::kernels

float welmo_cpu::kernel_math::fast_exp_neg(float x) noexcept {
  // NaN and both infinities give 0 here, before the test that maps finite values at or below zero
  // to 1.
  if (!std::isfinite(x) || x >= 20.0f) return 0.0f;
  if (x <= 0.0f) return 1.0f;
  // Splits e^-x into 2^-n * e^-r with r near zero, where a short polynomial is accurate. For x =
  // 1, n is 1 and r about 0.307; the polynomial gives 0.736, halved to 0.368.
  const float n = std::floor(x * 1.442695f + 0.5f);
  if (n > 29.0f) return 0.0f;
  const float r = x - n * 0.6931472f;
  const float poly = 1.0f - r * (1.0f - r * (0.5f - r * (0.16666667f - r * (0.041666668f - 0.008333334f * r))));
  // 2^-n: n off the exponent of 1.0.
  const float scale = std::bit_cast<float>(0x3F800000u - (static_cast<std::uint32_t>(n) << 23));
  const float v = scale * poly;
  return v > 0.0f ? v : 0.0f;
}

namespace welmo_cpu::kernels {

float erf_as(float x) noexcept {
  const float t = 1.0f / (1.0f + 0.3275911f * std::fabs(x));
  const float y =
      1.0f - t * (0.2548296f + t * (-0.28449672f + t * (1.4214137f + t * (-1.453152f + t * 1.0614054f)))) *
                 fast_exp_neg(x * x);
  // The fit holds for non-negative x, so it runs on the magnitude and the sign is put back here.
  // Once x * x reaches 20 the exponential is 0 and the result exactly 1 or -1.
  return std::copysign(y, x);
}

float ign(float x, float y) noexcept { return fract(52.982918f * fract(0.06711056f * x + 0.00583715f * y)); }

Rgba unpack_rgba8(std::uint32_t w) noexcept {
  return {static_cast<float>(w & 0xFF) * kInv255, static_cast<float>((w >> 8) & 0xFF) * kInv255,
          static_cast<float>((w >> 16) & 0xFF) * kInv255, static_cast<float>(w >> 24) * kInv255};
}

Rgba srgb_to_linear(std::uint32_t w) noexcept {
  const auto& lut = srgb_to_linear_lut();
  // Alpha is stored linearly, so it bypasses the decoding table.
  return {lut[w & 0xFF], lut[(w >> 8) & 0xFF], lut[(w >> 16) & 0xFF], static_cast<float>(w >> 24) * kInv255};
}

const std::array<float, 256>& srgb_to_linear_lut() noexcept { return welmo_math::color::srgb_to_linear_table(); }

const std::array<float, 4096>& linear_to_srgb_lut() noexcept {
  // The static is built on first use, and the language makes concurrent first calls wait for it.
  static const std::array<float, 4096> table = make_encode_table();
  return table;
}

float encode_srgb(float c) noexcept {
  if (c <= 0.0031308f) return c * 12.92f;
  const auto& t = linear_to_srgb_lut();
  const float x = c * 4095.0f;
  // The cap at 4094 keeps i + 1 inside the table: c = 1 gives i = 4094 and f = 1, the last entry.
  // Larger c would extrapolate, so callers clamp first.
  const std::uint32_t i = std::min(sat_cast<std::uint32_t>(std::floor(x)), 4094u);
  const float f = x - static_cast<float>(i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

float sample_alpha_bilinear(const RasterImage& image, float u, float v) noexcept {
  if (!usable(image, 1)) return 0.0f;
  return channel(image, 1, 0, axis(u, image.width), axis(v, image.height));
}

Rgba sample_rgba_bilinear(const RasterImage& image, float u, float v) noexcept {
  if (!usable(image, 4)) return {};
  const Axis ax = axis(u, image.width), ay = axis(v, image.height);
  return {channel(image, 4, 0, ax, ay), channel(image, 4, 1, ax, ay), channel(image, 4, 2, ax, ay),
          channel(image, 4, 3, ax, ay)};
}

Rgba sample_image_paint(const raster_cmd::RasterCmd& cmd, float x, float y, const RasterImage& alpha,
                        const RasterImage& rgba) noexcept {
  // Half-open tests give a centre on a shared edge to one of two adjoining rectangles; the negated
  // form also rejects NaN.
  if (!(cmd.bounds[0] <= x && x < cmd.bounds[2] && cmd.bounds[1] <= y && y < cmd.bounds[3] &&
        cmd.clip_bounds[0] <= x && x < cmd.clip_bounds[2] && cmd.clip_bounds[1] <= y && y < cmd.clip_bounds[3])) {
    return {};
  }
  // Primitives other than ImageRect keep an empty source range at 0, so they read the first texel
  // everywhere.
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0, sx = 1, sy = 1;
  if (cmd.primitive == PrimitiveType::ImageRect) {
    sx = cmd.p(0);
    sy = cmd.p(1);
    u0 = cmd.p(7);
    v0 = cmd.p(8);
    u1 = cmd.p(9);
    v1 = cmd.p(10);
  }
  const float tx = clamp01((x - (cmd.center[0] - cmd.half_size[0])) * sx);
  const float ty = clamp01((y - (cmd.center[1] - cmd.half_size[1])) * sy);
  float u = u0 + (u1 - u0) * tx;
  float v = v0 + (v1 - v0) * ty;
  const RasterImage& img = rgba.data != nullptr ? rgba : alpha;
  if (img.data == nullptr) return {};
  // A zero size skips the inset, which would divide by it; the sampler then returns zeros.
  if (img.width > 0 && img.height > 0) {
    u = inset_uv(u, u0, u1, img.width);
    v = inset_uv(v, v0, v1, img.height);
  }
  if (&img == &rgba) return sample_rgba_bilinear(img, u, v);
  const float m = sample_alpha_bilinear(img, u, v);
  return {m, m, m, m};
}

namespace {

// The glyph atlas through the command's source rectangle, tinted by its
// colour; opacity does not apply.
Rgba tinted_mask(const raster_cmd::RasterCmd& cmd, float px, float py, const RasterImage& atlas) noexcept {
  if (atlas.data == nullptr) return {};
  float sx = 1, sy = 1, u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  if (cmd.primitive == PrimitiveType::ImageRect) {
    sx = cmd.p(0);
    sy = cmd.p(1);
    u0 = cmd.p(7);
    v0 = cmd.p(8);
    u1 = cmd.p(9);
    v1 = cmd.p(10);
  }
  const float tx = clamp01(sx * (px - (cmd.center[0] - cmd.half_size[0])));
  const float ty = clamp01(sy * (py - (cmd.center[1] - cmd.half_size[1])));
  float u = u0 + (u1 - u0) * tx;
  float v = v0 + (v1 - v0) * ty;
  if (atlas.width > 0 && atlas.height > 0) {
    u = inset_uv(u, u0, u1, atlas.width);
    v = inset_uv(v, v0, v1, atlas.height);
  }
  const Rgba c = colour_of(cmd);
  // Alpha and coverage together form the factor, so the result is already premultiplied.
  const float k = c.a * sample_alpha_bilinear(atlas, u, v);
  return {c.r * k, c.g * k, c.b * k, k};
}

}  // namespace

Rgba shade_span(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in, RasterImage& image_slot) noexcept {
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  if (!(b[0] <= px && px < b[2] && b[1] <= py && py < b[3] && c[0] <= px && px < c[2] && c[1] <= py && py < c[3])) {
    return {};
  }
  Rgba out;
  switch (cmd.shade_mode()) {
    case ShadeMode::kRoundRect:
    case ShadeMode::kLinearGradient:
    case ShadeMode::kRadialGradient:
    case ShadeMode::kImage:
    case ShadeMode::kPolygon:
    case ShadeMode::kPattern:
    case ShadeMode::kConicGradient:
    case ShadeMode::kRectPair: out = sdf::shape_fill(cmd, px, py, in, image_slot); break;
    case ShadeMode::kGlyphMask: out = tinted_mask(cmd, px, py, in.glyph_atlas); break;
    case ShadeMode::kCoverageImage: {
      const Rgba t = sample_image_paint(cmd, px, py, in.glyph_atlas, image_slot);
      const Rgba c = colour_of(cmd);
      out = {c.r * c.a * t.r, c.g * c.a * t.g, c.b * c.a * t.b, c.a * t.a};
      break;
    }
    case ShadeMode::kShadow: out = shade_shadow(cmd, px, py); break;
    case ShadeMode::kLine: out = shade_segment(cmd, px, py, in); break;
    case ShadeMode::kRing: out = shade_ring(cmd, px, py, in); break;
    case ShadeMode::kQuadCurve: out = shade_quad(cmd, px, py, in); break;
    case ShadeMode::kCubicCurve: out = shade_cubic(cmd, px, py, in); break;
    case ShadeMode::kLens: out = glass::shade_lens(cmd, px, py, in); break;
    default: return {};
  }
  // The encoding curve is not linear, so it must see straight colour: red 0.25 at alpha 0.5 is
  // divided to 0.5, encoded to about 0.735 and multiplied back to 0.368. The alpha test guards the
  // division.
  if ((cmd.flags & RasterFlags::kSrgbBytes) != 0 && out.a > 0.0f) {
    out.r = encode_srgb(clamp01(out.r / out.a)) * out.a;
    out.g = encode_srgb(clamp01(out.g / out.a)) * out.a;
    out.b = encode_srgb(clamp01(out.b / out.a)) * out.a;
  }
  return out;
}

}  // namespace welmo_cpu::kernels
