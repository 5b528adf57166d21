/*
 * Moves one scroll axis per frame: wheel, touch and drag input change the offset, velocity carries
 * it on, and wheel or touch motion past either end feeds a rubber band that springs back. Deltas
 * and velocities are subtracted from the offset, so positive ones scroll toward 0. wheel_step
 * accumulates the raw excess in overscroll, scroll_rubber_band turns it into the visible stretch,
 * and relax springs that stretch home once the axis is not held. drag_step builds a velocity
 * estimate that release turns into a fling, which later wheel_step calls move and decay.
 */
#include "welmo-widgets/basic/scroll_physics.hpp"

#include <cmath>

#include "welmo-core/spring.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/kinetic.hpp"

namespace welmo_widgets::basic::scroll_physics {
namespace {

constexpr float kRestOffset = 1e-4f;
constexpr float kRestSpeed = 0.001f;
constexpr float kWheelImpulse = 4.2f;
constexpr float kWheelImmediate = 0.35f;
constexpr float kEndDamping = 0.45f;
constexpr float kPanVelocityGain = 0.08f;
constexpr float kMaxPanVelocity = 600.0f;
constexpr float kAccumulatorDecay = 12.0f;
constexpr float kVisibleStretch = 0.1f;

bool positive_finite(float x) noexcept { return std::isfinite(x) && x > 0; }

// A negative or NaN max_offset counts as 0, since fmax returns its other operand for NaN, so the
// clamp range never inverts.
float limit(float o, const AxisFrame& frame) noexcept {
  return welmo_math::scalar::clampf(o, 0.0f, std::fmax(frame.max_offset, 0.0f));
}

}  // namespace

void ScrollPhysics::step(float dt) noexcept {
  if (!positive_finite(dt)) return;
  if (!std::isfinite(position)) position = 0;
  if (!std::isfinite(target)) {
    target = 0;
    settled = false;
  } else {
    if (!std::isfinite(velocity)) velocity = 0;
    // scroll_rubber_band leaves the target at the stretched value with settled set. Pulling the
    // target back to 0 and clearing settled here is what starts the return.
    if (std::fabs(target) > 1e-5f) {
      target = 0;
      if (std::fabs(position) > kRestOffset || std::fabs(velocity) > kRestSpeed) settled = false;
    }
  }
  if (!settled) {
    const float x = position - target;
    if (std::fabs(x) < kRestOffset && std::fabs(velocity) < kRestSpeed) {
      position = target;
      velocity = 0;
      settled = true;
    } else {
      const welmo_core::spring::Oscillation next = welmo_core::spring::oscillate(x, velocity, omega, zeta, dt);
      if (!std::isfinite(next.offset) || !std::isfinite(next.velocity) ||
          (std::fabs(next.velocity) < kRestSpeed && std::fabs(next.offset) < kRestOffset)) {
        position = target;
        velocity = 0;
        settled = true;
      } else {
        position = target + next.offset;
        velocity = next.velocity;
      }
    }
  }
  value = position;
}

void scroll_rubber_band(ScrollPhysics& r, float x) noexcept {
  float b = 0;
  if (std::isfinite(x) && std::isfinite(r.range) && x != 0 && r.range > 0 && positive_finite(r.stiffness)) {
    // The stretch approaches range as x grows: with range 100 and stiffness 0.5, x = 100 gives
    // 33.3 and x = 300 gives 60.
    b = (1 - 1 / (std::fabs(x) * r.stiffness / r.range + 1)) * r.range;
  }
  r.value = std::isfinite(x) ? std::copysign(b, x) : 0.0f;
  if (!std::isfinite(r.value)) r.value = 0;
  r.position = r.target = r.value;
  r.velocity = 0;
  r.settled = true;
}

void repair(ScrollAxis& axis) noexcept {
  // The negated comparison also catches a NaN range.
  if (!(axis.band.range > 1)) axis.band = ScrollPhysics::defaults();
}

void switch_off(ScrollAxis& axis) noexcept {
  axis.offset = 0;
  axis.velocity = 0;
  axis.flinging = false;
  axis.overscroll = 0;
  axis.band.value = 0;
}

void wheel_step(ScrollAxis& a, float d, const AxisFrame& frame) noexcept {
  const float m = std::fmax(frame.max_offset, 0.0f);
  if (frame.reduced_motion) {
    a.offset = welmo_math::scalar::clampf(a.offset - d, 0.0f, m);
    a.velocity = 0;
    a.flinging = false;
    a.overscroll = 0;
    a.band.value = 0;
    return;
  }
  const float dt = welmo_widgets::basic::kinetic::clamp_dt(frame.dt);
  float next = 0;
  if (frame.touch_pan) {
    a.flinging = false;
    a.velocity = 0;
    next = a.offset - d;
  } else if (d != 0) {
    // A new wheel delta replaces fling velocity but adds to ordinary velocity. From rest, d = 10
    // with dt = 1/60 gives velocity 42 and moves the offset by 3.5 + 0.7 = 4.2.
    a.velocity = kWheelImpulse * d + (a.flinging ? 0.0f : a.velocity);
    a.flinging = false;
    next = a.offset - kWheelImmediate * d - a.velocity * dt;
  } else {
    next = a.offset - a.velocity * dt;
  }

  // Without a valid viewport max_offset is ignored, so only the lower end is enforced and no
  // stretch builds up.
  if (!frame.viewport_valid) {
    a.overscroll = 0;
    a.offset = std::fmax(next, 0.0f);
  } else if (next < 0) {
    a.overscroll = welmo_math::scalar::clampf(a.overscroll + next, -kMaxOverscroll, 0.0f);
    scroll_rubber_band(a.band, a.overscroll);
    a.offset = 0;
    a.velocity *= kEndDamping;
  } else if (next > m) {
    a.overscroll = welmo_math::scalar::clampf(a.overscroll + next - m, 0.0f, kMaxOverscroll);
    scroll_rubber_band(a.band, a.overscroll);
    a.offset = m;
    a.velocity *= kEndDamping;
  } else {
    a.overscroll = 0;
    a.offset = welmo_math::scalar::clampf(next, 0.0f, m);
  }

  a.velocity = welmo_widgets::basic::kinetic::decay(a.velocity, a.flinging, dt);
  if (a.velocity == 0) a.flinging = false;
}

void drag_step(ScrollAxis& a, float s, bool enabled, const AxisFrame& frame) noexcept {
  if (!enabled || !(frame.max_offset > 0)) {
    a.drag_estimate = 0;
    return;
  }
  a.offset = limit(a.offset - s, frame);
  a.velocity = 0;
  a.drag_estimate = welmo_widgets::basic::kinetic::filter_velocity(a.drag_estimate, s, frame.dt);
}

void release(ScrollAxis& a, bool enabled, bool reduced_motion) noexcept {
  if (enabled && !reduced_motion) {
    const float v = welmo_widgets::basic::kinetic::fling(a.drag_estimate);
    if (v != 0) {
      a.velocity = v;
      a.flinging = true;
    }
  }
  // The estimate is cleared even when no fling starts, so the next drag does not inherit it.
  a.drag_estimate = 0;
}

void pan_step(ScrollAxis& a, float delta, const AxisFrame& frame) noexcept {
  if (delta != 0 && std::isfinite(delta)) a.offset = limit(a.offset - delta, frame);
}

void pan_end(ScrollAxis& a, float pan_velocity, bool reduced_motion) noexcept {
  if (reduced_motion || !std::isfinite(pan_velocity)) return;
  a.velocity = welmo_math::scalar::clampf(kPanVelocityGain * pan_velocity, -kMaxPanVelocity, kMaxPanVelocity);
}

bool relax(ScrollAxis& a, bool held, const AxisFrame& frame) noexcept {
  if (!held && !frame.reduced_motion) {
    // A freshly stretched band is marked settled, so its visible value must be tested too, or the
    // return would never begin.
    if (!a.band.settled || std::fabs(a.band.value) > kVisibleStretch) {
      const float dt = welmo_widgets::basic::kinetic::clamp_dt(frame.dt);
      a.band.step(dt);
      a.overscroll *= std::exp(-kAccumulatorDecay * dt);
    } else {
      a.band.value = 0;
      a.overscroll = 0;
    }
  }
  return !a.band.settled || std::fabs(a.band.value) > kVisibleStretch;
}

}  // namespace welmo_widgets::basic::scroll_physics
