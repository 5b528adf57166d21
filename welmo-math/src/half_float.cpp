#include "welmo-math/half_float.hpp"

#include <bit>
#include <cmath>

namespace welmo_math::half_float {
namespace {

HalfTable build(LazyHalfTable::Kind kind) {
  HalfTable t{};
  for (int i = 0; i < 256; ++i) {
    const float c = static_cast<float>(i) / 255.0f;
    float value = c;
    if (kind == LazyHalfTable::Kind::SrgbToLinear) {
      // The sRGB transfer function, in single precision.
      value = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    t[static_cast<std::size_t>(i)] = f32_to_f16(value);
  }
  return t;
}

}  // namespace

std::uint16_t f32_to_f16(float value) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

  if (magnitude >= 0x7F800000u) {
    if (magnitude == 0x7F800000u) return sign | 0x7C00u;
    // Keep the top payload bits and force the quiet bit so a NaN never turns
    // into an infinity.
    return static_cast<std::uint16_t>(sign | 0x7E00u | ((magnitude >> 13) & 0x03FFu));
  }
  // 65520 lies halfway between the largest finite half (65504) and the next
  // step, so it and everything above round to infinity.
  if (magnitude >= 0x477FF000u) return sign | 0x7C00u;

  if (magnitude >= 0x38800000u) {
    // Normal range: rebias the exponent (127 -> 15) and drop 13 mantissa bits,
    // adding half of the dropped unit first. A carry out of the mantissa
    // correctly bumps the exponent.
    return static_cast<std::uint16_t>(sign | ((magnitude - 0x38000000u + 0x1000u) >> 13));
  }

  // Subnormal halves count units of 2^-24. A float with exponent field e and
  // significand m (implicit bit included) is m * 2^(e - 150), that is
  // m >> (126 - e) such units.
  const std::uint32_t exponent = magnitude >> 23;
  if (exponent < 102) return sign;  // below a quarter unit: rounds to zero
  const std::uint32_t significand = (magnitude & 0x007FFFFFu) | 0x00800000u;
  const std::uint32_t shift = 126 - exponent;
  return static_cast<std::uint16_t>(sign | ((significand + (1u << (shift - 1))) >> shift));
}

const HalfTable& LazyHalfTable::table() const noexcept {
  // Function-local statics are initialised exactly once; concurrent first
  // users wait for the one that builds.
  if (kind_ == Kind::SrgbToLinear) {
    static const HalfTable srgb = build(Kind::SrgbToLinear);
    return srgb;
  }
  static const HalfTable unorm = build(Kind::Unorm);
  return unorm;
}

}  // namespace welmo_math::half_float
