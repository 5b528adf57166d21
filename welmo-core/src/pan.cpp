// Button-drag panning and press ripples.
#include <algorithm>
#include <cmath>

#include "welmo-core/context.hpp"

namespace welmo_core::context {
namespace {

// Squared length, so limits compared with it are squares too: 0.04 means a length of 0.2.
float len2(input::Vec2 v) { return v.x * v.x + v.y * v.y; }

// A NaN or infinity let into the smoothed values would stay there, since each frame blends with
// the last.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// Direction along the one allowed axis: set from the speed once it is clear
// enough, flipped only by a decidedly faster move the other way.
float axis_direction(float current, float speed, bool set, float fallback) {
  // A speed of -60 sets the direction to -1 at first, but cannot flip a direction already set to
  // 1; that takes 90.
  if (!set) return std::fabs(speed) >= 42.0f ? sign_of(speed) : fallback;
  if (std::fabs(speed) >= 90.0f) return sign_of(speed);
  return current;
}

}  // namespace

// Claims the pan for the first id whose movement passes the start distance, then reports its
// movement on each later call. Until then the result stays at its defaults.
pan::DragSource Context::drag_source(id::WidgetId id) {
  pan::DragSource result;
  const input::Input& in = input;
  if (!(in.button_down[1] || in.button_down[2])) return result;
  if (in.touch_count >= 2) return result;
  // Once an id owns the pan, calls for other ids get nothing.
  if (pan_id != 0 && pan_id != id) return result;
  const bool owns = pan_active != 0 && pan_id == id;

  input::Vec2 from_origin;
  if (pan_origin && in.pointer_valid) {
    from_origin = {in.pointer_pos.x - pan_origin->x, in.pointer_pos.y - pan_origin->y};
  }
  const input::Vec2 wheel{static_cast<float>(in.scroll_delta_x) / 64.0f, static_cast<float>(in.scroll_delta_y) / 64.0f};
  input::Vec2 delta;
  // Wheel movement replaces pointer movement for the frame; the two are not added.
  if (wheel.x != 0.0f || wheel.y != 0.0f) {
    delta = wheel;
  } else if (owns) {
    // Without two valid positions the owner's delta stays zero, but the pan goes on.
    if (in.pointer_valid && in.prev_pointer_valid) {
      delta = {in.pointer_pos.x - in.prev_pointer_pos.x, in.pointer_pos.y - in.prev_pointer_pos.y};
    }
  } else {
    // The first delta is the whole distance from the origin, so movement made below the threshold
    // is not lost.
    delta = from_origin;
  }
  const float threshold = pan::kStartDistance * pan::kStartDistance;
  // An owner skips this test, so a slow or resting pointer does not end the pan.
  if (!owns && len2(from_origin) < threshold && len2(delta) < threshold) return result;

  pan_id = id;
  pan_active = 1;
  // The flag keeps the pointer lock request to one, though this runs every frame of the pan.
  if (pan_lock_requested == 0) {
    pan_lock_requested = 1;
    platform_requests.push_back(frame_start::PlatformRequest::make(frame_start::kRequestPointerLock, 1));
  }
  input.pan_dragging = true;
  cursor = pan::kCursorHidden;
  result.started = 1;
  result.delta = delta;
  return result;
}

// Turns one frame's movement into a smoothed delta, a speed and an indicator. The speed must be
// updated before the fast state and the direction, which both read it.
void Context::track_drag_velocity(std::uint8_t allow_x, std::uint8_t allow_y, float dx, float dy) {
  if (pan_active == 0 || !(input.button_down[1] || input.button_down[2])) return;
  pan_axes = {allow_x, allow_y};
  const input::Vec2 d{allow_x != 0 ? finite_or_zero(dx) : 0.0f, allow_y != 0 ? finite_or_zero(dy) : 0.0f};
  // A frame of 0.2 s counts as 0.05 s, and the lower bound keeps the division by f below from
  // blowing up.
  const float f = std::max(std::clamp(last_dt, 1.0f / 240.0f, 0.05f), 0.001f);
  const float g = len2(d);

  // Smoothed per-frame delta.
  if (g > 0.02f) {
    // Weight of the new delta, tied to frame time: at 1/60 s it is 1 - exp(-0.3), about 0.26.
    const float h = std::clamp(1.0f - std::exp(-18.0f * f), 0.14f, 0.65f);
    pan_smoothed = {h * d.x + (1.0f - h) * pan_smoothed.x, h * d.y + (1.0f - h) * pan_smoothed.y};
  } else {
    const float k = std::exp(-4.5f * f);
    pan_smoothed = {pan_smoothed.x * k, pan_smoothed.y * k};
    if (len2(pan_smoothed) < 0.04f) pan_smoothed = {};
  }

  // Velocity for the fling after release.
  if (g > 0.04f) {
    const float l = std::clamp(1.0f - std::exp(-10.5f * f), 0.08f, 0.42f);
    // Dividing by f gives movement per second: 5 in 1/60 s is 300, which from rest raises the
    // speed to about 48.
    pan_speed = {l * d.x / f + (1.0f - l) * pan_speed.x, l * d.y / f + (1.0f - l) * pan_speed.y};
  } else {
    const float k = std::exp(-4.5f * f);
    pan_speed = {pan_speed.x * k, pan_speed.y * k};
    if (len2(pan_speed) < 16.0f) pan_speed = {};
  }

  // Fast panning with hysteresis.
  const float s = std::sqrt(len2(pan_speed));
  // Fast starts at 115 and ends only after 0.16 s in a row below 42, about ten frames at 1/60 s.
  // Speeds between the two limits keep the current state.
  if (pan_fast == 0) {
    if (s >= 115.0f) {
      pan_fast = 1;
      pan_fast_timer = 0.0f;
    }
  } else if (s >= 42.0f) {
    pan_fast_timer = 0.0f;
  } else {
    pan_fast_timer += f;
    if (pan_fast_timer >= 0.16f) {
      pan_fast = 0;
      pan_fast_timer = 0.0f;
    }
  }

  // Direction of the indicator.
  const bool set = len2(pan_direction) >= 0.5f;
  // Free panning keeps this value unless it is fast and has a direction.
  std::uint8_t indicator = pan::kIndicatorAll;
  if (allow_y != 0 && allow_x == 0) {
    pan_direction = {0.0f, axis_direction(pan_direction.y, pan_speed.y, set, 1.0f)};
    indicator = pan::kIndicatorVertical;
  } else if (allow_x != 0 && allow_y == 0) {
    pan_direction = {axis_direction(pan_direction.x, pan_speed.x, set, 1.0f), 0.0f};
    indicator = pan::kIndicatorHorizontal;
  } else {
    if (s >= 85.0f) {
      const input::Vec2 unit{pan_speed.x / s, pan_speed.y / s};
      if (!set) {
        pan_direction = unit;
      } else {
        const float u = std::clamp(1.0f - std::exp(-8.5f * f), 0.06f, 0.32f);
        const input::Vec2 n{u * unit.x + (1.0f - u) * pan_direction.x, u * unit.y + (1.0f - u) * pan_direction.y};
        const float len = std::sqrt(len2(n));
        // Scaled back to unit length, which the tests on its squared length rely on; a blend too
        // short to divide by leaves the old direction.
        if (len > 0.05f) pan_direction = {n.x / len, n.y / len};
      }
    }
    if (pan_fast != 0 && len2(pan_direction) >= 0.25f) {
      const float x = pan_direction.x, y = pan_direction.y;
      // (0.3, 0.95) is vertical as 0.95 exceeds 0.63; (0.6, 0.8) passes neither axis test and is
      // diagonal.
      if (std::fabs(y) > 2.1f * std::fabs(x)) {
        indicator = pan::kIndicatorVertical;
      } else if (std::fabs(x) > 2.1f * std::fabs(y)) {
        indicator = pan::kIndicatorHorizontal;
      } else if ((x < 0.0f) != (y < 0.0f)) {
        indicator = pan::kIndicatorDiagonalOpposite;
      } else {
        indicator = pan::kIndicatorDiagonal;
      }
    }
  }
  pan_indicator = indicator;
  cursor = pan::kCursorHidden;
  // Requested even for a zero delta, since the decay above advances only when this is called
  // again.
  repaint_requested = 1;
}

// Starts a ripple at the pointer when it is inside the box, otherwise at the centre. A box that is
// empty or not finite gets none.
void Context::spawn_ripple(const Response& response, std::uint32_t colour, float duration) {
  const Box& b = response.rect;
  if (!(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3])) || !(b[2] > 0.0f) ||
      !(b[3] > 0.0f)) {
    return;
  }
  float radii[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // An index outside either list leaves the corners square.
  if (response.node < nodes.size()) {
    const std::uint32_t st = nodes[response.node].style;
    if (st < node_styles.size()) {
      for (std::size_t i = 0; i < 4; ++i) radii[i] = node_styles[st].corner_radii[i];
    }
  }
  for (float& r : radii) r *= scale;

  float cx = b[0] + b[2] * 0.5f, cy = b[1] + b[3] * 0.5f;
  const input::Input& in = input;
  if (in.pointer_valid && in.pointer_pos.x >= 0.0f && in.pointer_pos.y >= 0.0f) {
    const float px = in.pointer_pos.x * in.scale, py = in.pointer_pos.y * in.scale;
    if (b[0] <= px && px < b[0] + b[2] && b[1] <= py && py < b[1] + b[3]) {
      cx = px;
      cy = py;
    }
  }
  // The distance to the farthest corner lets the ripple cover the box: 100 by 40 needs about 54
  // from the centre, 108 from a corner.
  float radius = 0.0f;
  for (const float x : {b[0], b[0] + b[2]}) {
    for (const float y : {b[1], b[1] + b[3]}) radius = std::max(radius, std::hypot(x - cx, y - cy));
  }
  radius = std::max(radius, 12.0f);
  ripples.spawn(cx, cy, ripple::RippleRect{b[0], b[1], b[2], b[3]}, radii, colour, radius, duration);
}

}  // namespace welmo_core::context
