#pragma once
// The number line of a slider: ordering its bounds, mapping a track
// position to a value on a linear or logarithmic scale and back, snapping to
// a step and to detent ticks, and the value one wheel notch or key press
// gives.

#include <optional>

namespace welmo_widgets::basic::slider_scale {

// The bounds in order. A NaN bound leaves them as given in reverse (lo the
// second, hi the first).
struct SliderBounds {
  float lo = 0;
  float hi = 1;

  [[nodiscard]] static SliderBounds order(float a, float b) noexcept;
  // hi - lo, at least 1e-5.
  [[nodiscard]] float range() const noexcept;
};

// The value at track position t (0..1).
[[nodiscard]] float log_scale(float t, float lo, float hi, bool logarithmic) noexcept;

// The track position (0..1) of value v: the inverse of log_scale.
[[nodiscard]] float position_of(float v, float lo, float hi, bool logarithmic) noexcept;

// v clamped into the bounds, then snapped to lo + k * step when the step is
// positive and finite.
[[nodiscard]] float clamp_and_snap(float v, SliderBounds b, std::optional<float> step) noexcept;

// Position t pulled onto the nearest of `ticks` evenly spaced detents when
// close enough; Shift turns detents off.
[[nodiscard]] float detent(float t, unsigned ticks, bool shift) noexcept;

struct Scale {
  SliderBounds bounds;
  bool logarithmic = false;
  std::optional<float> step;
};

// The value after one wheel notch in `direction` (+1 or -1); Shift makes it
// a quarter notch.
[[nodiscard]] float wheel_value(const Scale& s, float value, float direction, bool shift) noexcept;

// The value after one key press in `direction` moving by `fraction` of the
// track (a positive step replaces it on a linear scale).
[[nodiscard]] float key_value(const Scale& s, float value, float direction, float fraction) noexcept;

}  // namespace welmo_widgets::basic::slider_scale
