#pragma once
// Scalar helpers and constants the widgets, the theme and the rasteriser
// share.

#include <numbers>

namespace welmo_math::scalar {

inline constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
// An 8-bit or a 16-bit channel to 0..1.
inline constexpr float kInv255 = 1.0f / 255.0f;
inline constexpr float kInv65535 = 1.0f / 65535.0f;

// x bounded to lo..hi without std::clamp's preconditions: NaN gives lo, and
// inverted bounds (lo > hi) give lo rather than undefined behaviour.
[[nodiscard]] constexpr float clampf(float x, float lo, float hi) noexcept {
  if (!(x >= lo)) return lo;  // below, or NaN
  if (x > hi) return hi < lo ? lo : hi;
  return x;
}

}  // namespace welmo_math::scalar
