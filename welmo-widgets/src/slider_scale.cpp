/*
 * Converts between a slider's position in 0..1 and its value, and works out where a wheel notch or
 * key press leads. log_scale and position_of are inverses up to clamping and must be changed as a
 * pair, since log steps go to a position and back. Ranges starting below zero are treated as
 * linear even when logarithmic is asked for. The functions keep no state.
 */
#include "welmo-widgets/basic/slider_scale.hpp"

#include <cmath>

#include "welmo-math/scalar.hpp"

namespace welmo_widgets::basic::slider_scale {
namespace {

using welmo_math::scalar::clampf;

// Keeps the linear division defined when both limits are equal; the position is then 0.
constexpr float kMinRange = 1e-5f;
constexpr float kWheelFraction = 0.025f;

// The smallest value a logarithmic scale starting at 0 resolves.
float log_floor(float hi) noexcept { return clampf(0.001f * hi, 1e-5f, 0.01f); }

// A scale from 0 is logarithmic only when its top reaches that floor; below
// it the floor would lie above hi, so such a tiny scale maps linearly.
bool log_from_zero(float lo, float hi) noexcept { return lo == 0 && hi > 0 && hi >= log_floor(hi); }

float clamp01(float x) noexcept { return clampf(x, 0.0f, 1.0f); }

}  // namespace

SliderBounds SliderBounds::order(float a, float b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return {b, a};
  return {std::fmin(a, b), std::fmax(a, b)};
}

float SliderBounds::range() const noexcept { return std::fmax(hi - lo, kMinRange); }

// Log scales move by equal ratios: on 1..100, t = 0.5 gives 10. From 0 the curve starts at a small
// floor, 0.01 for 0..10, and only t = 0 yields a true 0.
float log_scale(float t, float lo, float hi, bool logarithmic) noexcept {
  t = clamp01(t);
  float v = lo + (hi - lo) * t;
  if (logarithmic && hi > lo) {
    if (lo > 0) {
      v = lo * std::pow(hi / lo, t);
    } else if (log_from_zero(lo, hi)) {
      const float eps = log_floor(hi);
      v = t <= 0 ? 0.0f : eps * std::pow(hi / eps, t);
    }
  }
  return clampf(v, lo, hi);
}

// On a log scale from 0, values up to the floor all map to position 0, which also avoids the
// logarithm of 0.
float position_of(float v, float lo, float hi, bool logarithmic) noexcept {
  if (logarithmic && hi > lo) {
    if (lo > 0) return clamp01(std::log(clampf(v, lo, hi) / lo) / std::log(hi / lo));
    if (log_from_zero(lo, hi)) {
      const float eps = log_floor(hi);
      if (v <= eps) return 0.0f;
      return clamp01(std::log(clampf(v, eps, hi) / eps) / std::log(hi / eps));
    }
  }
  return clamp01((v - lo) / std::fmax(hi - lo, kMinRange));
}

// Steps count from the lower limit, not from 0: with lo = 1 and step 2, 4.2 becomes 5. Rounding
// can pass the upper limit, hence the second clamp.
float clamp_and_snap(float v, SliderBounds b, std::optional<float> step) noexcept {
  v = clampf(v, b.lo, b.hi);
  if (step && std::isfinite(*step) && *step > 0) {
    v = clampf(std::round((v - b.lo) / *step) * *step + b.lo, b.lo, b.hi);
  }
  return v;
}

// With 21 ticks a position within 0.011 of one lands on it; others pass unchanged.
float detent(float t, unsigned ticks, bool shift) noexcept {
  if (ticks < 2 || shift) return t;
  const float n = static_cast<float>(ticks - 1);
  const float s = std::round(t * n) / n;
  return std::fabs(t - s) <= std::fmin(0.22f / n, 0.025f) ? s : t;
}

namespace {
bool has_step(const Scale& s) noexcept { return s.step && std::isfinite(*s.step) && *s.step > 0; }
}  // namespace

// A valid step takes precedence over the log curve. Without either, a notch on 0..200 moves 5, or
// 1.25 with shift.
float wheel_value(const Scale& s, float value, float direction, bool shift) noexcept {
  const float fine = shift ? 0.25f : 1.0f;
  const SliderBounds b = s.bounds;
  if (has_step(s)) return clamp_and_snap(value + direction * fine * *s.step, b, s.step);
  if (s.logarithmic) {
    const float p = position_of(value, b.lo, b.hi, true);
    return clampf(log_scale(p + direction * kWheelFraction * fine, b.lo, b.hi, true), b.lo, b.hi);
  }
  return clampf(value + direction * b.range() * kWheelFraction * fine, b.lo, b.hi);
}

// A log scale moves by a fraction of the track and snaps afterwards; a linear one moves by the
// step if there is one, ignoring the fraction.
float key_value(const Scale& s, float value, float direction, float fraction) noexcept {
  const SliderBounds b = s.bounds;
  float v = 0;
  if (s.logarithmic) {
    v = log_scale(position_of(value, b.lo, b.hi, true) + direction * fraction, b.lo, b.hi, true);
  } else {
    const float step = has_step(s) ? *s.step : fraction * b.range();
    v = value + direction * step;
  }
  return clamp_and_snap(v, b, s.step);
}

}  // namespace welmo_widgets::basic::slider_scale
