#pragma once
// Scalar helpers the widgets and the theme share.

namespace welmo_math::scalar {

// x bounded to lo..hi without std::clamp's preconditions: NaN gives lo, and
// inverted bounds (lo > hi) give lo rather than undefined behaviour.
[[nodiscard]] constexpr float clampf(float x, float lo, float hi) noexcept {
  if (!(x >= lo)) return lo;  // below, or NaN
  if (x > hi) return hi < lo ? lo : hi;
  return x;
}

}  // namespace welmo_math::scalar
