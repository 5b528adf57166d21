#pragma once
// The value conversions of Direct3D's texel formats, kept once for the
// stand-in device (clears, draws, resolves) and the renderer's read-back:
// float to 8-bit UNORM, and IEEE binary16 both ways. Header-only.
//
//   float_to_unorm8(0.5f)   -> 128   (NaN -> 0, clamped to 0..1, then +0.5 and truncated)
//   float_to_half(1.00048828125f) -> 0x3C00   (a tie rounds to the even neighbour)
//   half_to_float(0x4000)   -> 2.0f

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace oslayer::d3d11::texel {

// Direct3D's float-to-UNORM rule for 8 bits: NaN becomes 0, the value is
// clamped to 0..1, scaled by 255, and 0.5 is added before the fraction is
// dropped.
[[nodiscard]] inline std::uint8_t float_to_unorm8(float v) noexcept {
  const float c = v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

// f32 to binary16, rounding to nearest with ties to even; beyond the range
// an infinity, NaN stays a (quiet) NaN.
[[nodiscard]] inline std::uint16_t float_to_half(float f) noexcept {
  const std::uint32_t sign = (std::bit_cast<std::uint32_t>(f) >> 16) & 0x8000;
  const float a = std::fabs(f);
  if (f != f) return static_cast<std::uint16_t>(sign | 0x7E00);
  if (a >= 65520.0f) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (a < 6.103515625e-05f)  // subnormal: a multiple of 2^-24, ties to even under the default rounding mode
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(a * 16777216.0f)));
  const std::uint32_t ax = std::bit_cast<std::uint32_t>(a);
  std::uint32_t h = (ax >> 13) - ((127u - 15u) << 10);
  const std::uint32_t rest = ax & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

// binary16 to f32, exactly (every half value is a float).
[[nodiscard]] inline float half_to_float(std::uint16_t h) noexcept {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1F;
  const std::uint32_t mant = h & 0x3FF;
  if (exp == 0) {
    const float v = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -v : v;
  }
  if (exp == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mant << 13));
  return std::bit_cast<float>(sign | ((exp + 112) << 23) | (mant << 13));
}

}  // namespace oslayer::d3d11::texel
