#pragma once
// The kinetic rules every scrolling surface shares: how a pointer drag maps
// to content movement, how the release velocity is estimated and turned
// into a fling, and how a velocity decays. Per axis, in logical units.

#include <algorithm>
#include <cmath>

#include "welmo-math/scalar.hpp"

namespace welmo_widgets::basic::kinetic {

// Frame times outside 1/240..0.05 s (or not finite) are brought inside, so a
// stalled frame does not launch or kill motion.
[[nodiscard]] inline float clamp_dt(float dt) noexcept {
  return std::isfinite(dt) ? welmo_math::scalar::clampf(dt, 1.0f / 240.0f, 0.05f) : 1.0f / 60.0f;
}

// Gain applied to a drag of (dx, dy) over dt: 0.7 up to 180 units per second,
// rising to 0.7 (1 + 1.05 * 1.8^1.15), about 2.145, from 4140 upward. A drag
// shorter than 2^-23 gets 0.
[[nodiscard]] inline float drag_gain(float dx, float dy, float dt) noexcept {
  const float d = std::sqrt(dx * dx + dy * dy);
  if (!(d > 0x1p-23f)) return 0.0f;
  const float p = d / clamp_dt(dt);
  if (p <= 180.0f) return 0.7f;
  const float u = welmo_math::scalar::clampf((p - 180.0f) / 2200.0f, 0.0f, 1.8f);
  return 0.7f * (1.0f + 1.05f * std::pow(u, 1.15f));
}

// The release-velocity estimate after a frame whose scaled drag was s.
[[nodiscard]] inline float filter_velocity(float estimate, float s, float dt) noexcept {
  dt = clamp_dt(dt);
  if (s == 0.0f) return estimate * std::exp(-4.5f * dt);
  const float alpha = welmo_math::scalar::clampf(1.0f - std::exp(-22.0f * dt), 0.18f, 0.72f);
  return alpha * welmo_math::scalar::clampf(s / dt, -14000.0f, 14000.0f) + (1.0f - alpha) * estimate;
}

// The fling velocity a release with this estimate starts: 0 (none) below 12
// or for a non-finite estimate; otherwise scaled from 0.275 at 400 to 0.45 at
// 3000 and bounded to +-3750.
[[nodiscard]] inline float fling(float estimate) noexcept {
  if (!std::isfinite(estimate) || std::fabs(estimate) < 12.0f) return 0.0f;
  const float f = welmo_math::scalar::clampf((std::fabs(estimate) - 400.0f) / 2600.0f, 0.0f, 1.0f);
  return welmo_math::scalar::clampf(estimate * (0.275f + 0.175f * f), -3750.0f, 3750.0f);
}

// One frame of velocity decay: 6.5 per second normally; a fling slows
// gently at speed (0.78 per second from 1800 up) and harder near rest (2.93).
// Below 0.5 the motion stops (0).
[[nodiscard]] inline float decay(float v, bool flinging, float dt) noexcept {
  float k = 6.5f;
  if (flinging) {
    const float s = std::fmin(std::fabs(v) / 1800.0f, 1.0f);
    k = 2.93f - 2.15f * s * s * (3.0f - 2.0f * s);
  }
  v *= std::exp(-k * dt);
  return std::fabs(v) < 0.5f || !std::isfinite(v) ? 0.0f : v;
}

// One frame's decay factor of a released-drag fling of velocity v (units/s),
// the fling curve of decay() over a frame time kept inside 0.001..0.05 s.
[[nodiscard]] inline float fling_decay(float v, float dt) noexcept {
  const float a = std::fmin(std::fabs(v) / 1800.0f, 1.0f);
  const float k = 2.93f - 2.15f * a * a * (3.0f - 2.0f * a);
  return std::exp(-k * std::fmin(std::fmax(dt, 0.001f), 0.05f));
}

// The data table's variant. Its momentum moves a position by 13.2 x velocity
// units (1/64 px) per second, so a fling of f px/s is a velocity of
// f x 64 / 13.2.
inline constexpr double kTableVelocityPerPx = 4.848484848484849;
inline constexpr double kTableVelocityLimit = 36000.0;

// The table's release: the fling of the release estimate (px/s) as a table
// velocity; 0 when the release starts none.
[[nodiscard]] inline double table_fling_velocity(double estimate) noexcept {
  const float f = fling(static_cast<float>(estimate));
  if (f == 0.0f) return 0.0;
  return std::clamp(static_cast<double>(f) * kTableVelocityPerPx, -kTableVelocityLimit, kTableVelocityLimit);
}

// One frame of a table fling's decay factor: the fling curve above, read at
// the table's velocity scale.
[[nodiscard]] inline double table_fling_decay(double v, double dt) noexcept {
  const double s = std::fmin(std::fabs(v) * 0.20625 / 1800.0, 1.0);
  return std::exp(-dt * (2.93 - 2.15 * s * s * (3.0 - 2.0 * s)));
}

}  // namespace welmo_widgets::basic::kinetic
