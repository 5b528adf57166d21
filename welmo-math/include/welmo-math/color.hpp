#pragma once
// Colour conversion. Theme colours are designed in OKLCH, where lightness and
// hue changes look uniform, and drawn as packed 8-bit sRGB. Converting back
// clips out-of-gamut colours by giving up chroma while keeping lightness and
// hue. All arithmetic is in 32-bit floats.
//
// Packed colours hold red in bits 0-7, green 8-15, blue 16-23 and alpha
// 24-31; the colour bytes are sRGB-encoded, alpha is straight and linear.

#include <array>
#include <cstdint>
#include <string>

namespace welmo_math::color {

struct Oklch {
  float l = 0;      // lightness, 0..1
  float c = 0;      // chroma, >= 0
  float h = 0;      // hue, degrees
  float alpha = 1;  // 0..1
};

struct Oklab {
  float l = 0;  // lightness, 0..1
  float a = 0;  // green-red axis
  float b = 0;  // blue-yellow axis
  float alpha = 0;
};

struct LinearRgba {
  float r = 0, g = 0, b = 0;  // linear sRGB, 0..1
  float alpha = 0;

  // Decodes a packed colour through the sRGB table; alpha = byte / 255.
  [[nodiscard]] static LinearRgba from_rgba8(std::uint32_t packed) noexcept;
  // Encodes to a packed colour: each channel clamped to 0..1 (non-finite as
  // 0), sRGB-encoded through the 512-entry encode table, times 255, rounded.
  [[nodiscard]] std::uint32_t to_rgba8() const noexcept;
};

// Gamut-clipped conversion; colour channels clamped to 0..1.
[[nodiscard]] LinearRgba oklch_to_srgb(const Oklch& c) noexcept;

// "#rrggbb", with "aa" appended when alpha is below 255. Packed form: red in
// bits 0-7, green 8-15, blue 16-23, alpha 24-31.
[[nodiscard]] std::string color_to_hex(std::uint32_t packed);

// The published Oklab transform in single precision. Colour channels that
// are negative or not finite count as 0; alpha is clamped to 0..1 (non-finite
// as 0).
[[nodiscard]] Oklab linear_to_oklab(const LinearRgba& c) noexcept;
// The inverse transform, unclamped (the result may lie outside the sRGB
// gamut); alpha passes through.
[[nodiscard]] LinearRgba oklab_to_linear(const Oklab& c) noexcept;
// Chroma sqrt(a^2 + b^2) and hue atan2(b, a) in degrees within 0..360; hue 0
// when the chroma is below 1e-6 or not finite.
[[nodiscard]] Oklch oklab_to_oklch(const Oklab& c) noexcept;
// Back to a packed colour: alpha clamped to 0..1 (non-finite as 0); L not
// finite or at most 0 gives black, L of 1 or more white; non-finite a or b
// count as 0. An in-gamut colour is encoded directly, one outside the gamut
// goes through oklch_to_srgb's clipping first.
[[nodiscard]] std::uint32_t oklab_to_rgba8(const Oklab& c) noexcept;

// Blend with premultiplied alpha, x at t = 0 towards y at t = 1: weights
// (1 - t) alpha_x and t alpha_y (a non-finite alpha weighs 0), L, a and b
// their weighted means, alpha their sum capped at 1. When the weights sum to
// at most 1e-6 the result is transparent with L blended linearly and a = b = 0.
[[nodiscard]] Oklab mix_oklab(const Oklab& x, const Oklab& y, float t) noexcept;

// Packed blend of a towards b in Oklab with premultiplied alpha: a for t <= 0
// or NaN and when a == b, b for t >= 1, 0 when both are fully transparent. A
// transparent side has no weight, so its hue never leaks into the result.
[[nodiscard]] std::uint32_t lerp_rgba(std::uint32_t a, std::uint32_t b, float t) noexcept;
// The name the theme's preset tables use for the same blend.
[[nodiscard]] inline std::uint32_t lerp_color_oklch(std::uint32_t a, std::uint32_t b, float t) noexcept {
  return lerp_rgba(a, b, t);
}

// The colour with its OKLCH lightness shifted by delta (clamped to 0..1),
// chroma and hue kept (clipped back into the gamut) and its alpha byte kept.
// A zero or non-finite delta returns c unchanged, bit for bit.
[[nodiscard]] std::uint32_t adjust_lightness_oklch(std::uint32_t c, float delta) noexcept;

// Byte-wise blends for per-frame state changes: integer arithmetic, no
// transfer curves. weight8 turns a factor into a weight 0..256 (factors above
// 1 count as 1; negative or non-finite factors give 0).
[[nodiscard]] constexpr std::uint32_t weight8(float f) noexcept {
  if (!(f == f) || f - f != 0.0f) return 0;  // NaN or infinite
  const float k = (f < 1.0f ? f : 1.0f) * 256.0f + 0.5f;
  return k < 1.0f ? 0u : static_cast<std::uint32_t>(k);
}

// Each of the four bytes moved from a towards b by k / 256: k = 0 gives a,
// k >= 256 gives b.
[[nodiscard]] constexpr std::uint32_t mix_rgba8(std::uint32_t a, std::uint32_t b, std::uint32_t k) noexcept {
  if (k == 0) return a;
  if (k >= 256) return b;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t x = (a >> shift) & 0xFFu;
    const std::uint32_t y = (b >> shift) & 0xFFu;
    out |= ((x * (256 - k) + y * k + 128) >> 8) << shift;
  }
  return out;
}

// The alpha byte scaled by weight8(f); the colour bytes stay.
[[nodiscard]] constexpr std::uint32_t scale_alpha(std::uint32_t c, float f) noexcept {
  const std::uint32_t a = ((c >> 24) * weight8(f) + 128) >> 8;
  return (c & 0x00FFFFFFu) | ((a < 255 ? a : 255u) << 24);
}

// 8-bit sRGB channel to linear light, from a 256-entry table.
[[nodiscard]] float srgb_to_linear(std::uint8_t channel) noexcept;
[[nodiscard]] const std::array<float, 256>& srgb_to_linear_table() noexcept;
// Linear light (clamped to 0..1, NaN as 0) to the sRGB-encoded value 0..1.
[[nodiscard]] float linear_to_srgb(float linear) noexcept;
// 512 entries, entry i = the sRGB encoding of (i / 511)^2: sampled on a
// square-root scale so dark values, where the curve bends most, get more
// entries. Entry 0 is 0 and entry 511 is 1.
[[nodiscard]] const std::array<float, 512>& srgb_encode_table() noexcept;

}  // namespace welmo_math::color
