#pragma once
// How one axis of a scroll offset moves: wheel steps and pages with their
// impulse, pointer drags, release flings and touch pans, and the rubber-band
// stretch past either end that springs back. Every scrolling container runs
// these rules, once per axis and frame. Lengths in logical units, velocities
// in units per second, times in seconds.

namespace welmo_widgets::basic::scroll_physics {

// The stretch past an end and the spring that takes it back to 0.
struct ScrollPhysics {
  float value = 0;  // displayed stretch: negative before the start, positive past the end
  float range = 140;
  float stiffness = 0.55f;
  float position = 0;
  float target = 0;
  float velocity = 0;
  float omega = 20;
  float zeta = 1;
  bool settled = true;

  [[nodiscard]] static ScrollPhysics defaults() noexcept { return {}; }

  // Springs the stretch towards 0 over dt and shows the new position. A dt
  // that is not a positive finite number changes nothing.
  void step(float dt) noexcept;
};

// Sets the record to the stretch of an overscroll distance x: it grows fast
// at first and approaches `range` without reaching it.
void scroll_rubber_band(ScrollPhysics& record, float x) noexcept;

inline constexpr float kMaxOverscroll = 220.0f;

// The retained motion of one axis.
struct ScrollAxis {
  float offset = 0;
  float velocity = 0;
  bool flinging = false;
  float overscroll = 0;     // how far input pushed past an end, within +-kMaxOverscroll
  float drag_estimate = 0;  // release velocity estimate of the running drag
  ScrollPhysics band;

  // What is drawn: the offset plus the stretch.
  [[nodiscard]] float displayed() const noexcept { return offset + band.value; }
};

// What the frame says about the axis.
struct AxisFrame {
  float max_offset = 0;        // content length minus viewport length, from the last layout
  bool viewport_valid = true;  // the last rectangle was usable
  bool reduced_motion = false;
  bool touch_pan = false;  // a touch pan arrives as wheel deltas this frame
  float dt = 1.0f / 60.0f;  // the frame time; brought into 1/240..0.05 s here
};

// Replaces a broken stretch record (range not above 1) with the defaults.
void repair(ScrollAxis& axis) noexcept;

// Stops the axis dead at 0: for an axis the container does not scroll.
void switch_off(ScrollAxis& axis) noexcept;

// One frame of wheel and keyboard input d (positive scrolls towards the
// start), the end handling and the velocity decay. Also runs with d = 0 to
// carry a running motion on.
void wheel_step(ScrollAxis& axis, float d, const AxisFrame& frame) noexcept;

// One frame of a pointer drag whose scaled delta on this axis is s (see
// kinetic::drag_gain). `enabled`: the container scrolls this axis.
void drag_step(ScrollAxis& axis, float s, bool enabled, const AxisFrame& frame) noexcept;

// The drag ended: start the fling its estimate calls for (none with reduced
// motion) and forget the estimate.
void release(ScrollAxis& axis, bool enabled, bool reduced_motion) noexcept;

// One frame of a touch pan with this pointer delta.
void pan_step(ScrollAxis& axis, float delta, const AxisFrame& frame) noexcept;

// The pan ended with this velocity (units per second).
void pan_end(ScrollAxis& axis, float pan_velocity, bool reduced_motion) noexcept;

// Lets the stretch spring back once the input is done with it; skipped while
// a drag or pan holds the content and with reduced motion. True while the
// stretch still animates.
bool relax(ScrollAxis& axis, bool held, const AxisFrame& frame) noexcept;

}  // namespace welmo_widgets::basic::scroll_physics
