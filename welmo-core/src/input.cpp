/*
 * Turns window events into one record of input state. apply_event visits Apply, which changes the
 * record itself or hands touch, pen, gamepad and focus events to helpers. Some fields hold the
 * present state, such as held buttons and the pointer position; others gather what happened over
 * several events, such as presses, scroll and drag amounts, and key lists. Differences are taken
 * against the stored state, so they must be worked out before that state is overwritten. The
 * shortcut and key queries at the end only read.
 */
#include "welmo-core/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace welmo_core::input {
namespace {

using keys::Key;
using keys::Modifiers;

constexpr float kDoubleClickTime = 0.35f;
constexpr float kDoubleClickDistance = 12.0f;
// Taps in a series may lie twice as far apart as mouse clicks.
constexpr float kDoubleTapDistance = 24.0f;

bool finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Addition can only overflow when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// round() with NaN as 0 and saturation at the 64-bit limits.
std::int64_t round_sat(float v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(static_cast<double>(v));
  // The bound is 2^63, the first double too large for the type. Casting such a value would be
  // undefined, hence the test before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

void add_scroll(Input& in, Vec2 d) {
  // Scroll is kept in whole 1/64 units, so a move of 1.5 adds 96. Rounding happens for each call,
  // not on the total.
  in.scroll_delta_x = sat_add(in.scroll_delta_x, round_sat(64.0f * d.x));
  in.scroll_delta_y = sat_add(in.scroll_delta_y, round_sat(64.0f * d.y));
}

void set_pointer(Input& in, float x, float y) {
  // A position that is not finite keeps the old pointer, while the calling handler still processes
  // the rest of its event.
  if (!finite(x, y)) return;
  in.pointer_pos = {x, y};
  in.pointer_valid = true;
}

// Tests the low bit of each modifier. Shift is left out on purpose of the test's result, so
// Shift+Tab still passes.
bool tab_without_command(const keys::Modifiers& m) { return !(m.ctrl & 1) && !(m.alt & 1) && !(m.win & 1); }

void set_nav(Input& in, std::uint8_t d) {
  in.nav_direction = d;
  in.focus_visible = true;
}

// A two-finger gesture or a touch scroll takes the press back from the widget.
void cancel_press(Input& in) {
  in.button_down[0] = false;
  // Takes back a press that may have been recorded but not yet read. No release is recorded, so
  // the press does not end as a click.
  in.button_pressed[0] = false;
  in.active = 0;
  in.active_dragging = false;
  in.active_button = kNoButton;
}

std::size_t find_touch(const Input& in, std::uint64_t id) {
  for (std::size_t i = 0; i < in.touch_count; ++i) {
    if (in.touches[i].id == id) return i;
  }
  // Not found is kMaxTouches, which is at least touch_count, so callers can test the index against
  // touch_count alone.
  return kMaxTouches;
}

// Updates or appends; false when the touch is not tracked (a ninth one).
bool track_touch(Input& in, std::uint64_t id, Vec2 p) {
  const std::size_t i = find_touch(in, id);
  if (i < in.touch_count) {
    in.touches[i].pos = p;
    return true;
  }
  if (in.touch_count >= kMaxTouches) return false;
  in.touches[in.touch_count++] = {id, p};
  return true;
}

// Removes a touch; true when it was tracked.
bool drop_touch(Input& in, std::uint64_t id) {
  const std::size_t i = find_touch(in, id);
  if (i >= in.touch_count) return false;
  // The last touch fills the gap, so the array does not stay in order of arrival.
  in.touches[i] = in.touches[in.touch_count - 1u];
  --in.touch_count;
  // These are reference points for movement. Dropping them makes the next gesture take a new
  // reference instead of jumping by the distance between two sets of fingers.
  if (in.touch_count <= 2) in.centroid.reset();
  if (in.touch_count < 2) {
    in.pinch_distance.reset();
    in.pinch_centre.reset();
  }
  return true;
}

void touch_start(Input& in, std::uint64_t id, Vec2 p) {
  track_touch(in, id, p);
  // The first finger plays the part of the mouse pointer with button 0. Later fingers are tracked
  // but do not press anything.
  if (!in.primary_touch) {
    in.primary_touch = id;
    std::uint8_t count = 1;
    if (in.time_since_tap <= kDoubleClickTime && distance(in.last_tap_pos, p) <= kDoubleTapDistance) {
      // Each tap is compared with the one before it: quick taps close together count 1, 2, 3 and
      // then stay at 3.
      count = static_cast<std::uint8_t>(std::min(in.last_tap_count + 1, 3));
    }
    in.last_tap_count = in.click_count = count;
    in.pointer_pos = p;
    in.pointer_valid = true;
    in.button_down[0] = in.button_pressed[0] = true;
    in.focus_visible = false;
    in.caret_phase = 0.0f;
    in.touch_start_pos = in.last_tap_pos = p;
    in.long_press_timer = 0.0f;
    in.time_since_tap = 0.0f;
    in.long_press_fired = false;
    in.touch_dragging = false;
    in.touch_velocity = {};
  }
  // From the second finger on the touch is a gesture. Two fingers use the pinch references and
  // three or more use the centroid, and entering one mode clears the references of the other.
  if (in.touch_count >= 2) {
    cancel_press(in);
    if (in.touch_count == 2) {
      const Vec2 a = in.touches[0].pos, b = in.touches[1].pos;
      in.pinch_distance = distance(a, b);
      const Vec2 m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
      in.pinch_centre = m;
      in.gesture_centre = m;
      in.centroid.reset();
    } else {
      in.pinch_distance.reset();
      in.pinch_centre.reset();
      in.centroid = in.touch_centroid();
    }
  }
}

// The number of tracked fingers picks the meaning: three or more pan, two pan and zoom, and one
// drags a widget or scrolls. A touch not yet tracked is added first if there is room.
void touch_move(Input& in, std::uint64_t id, Vec2 p) {
  track_touch(in, id, p);
  const std::size_t n = in.touch_count;
  if (n >= 3) {
    // The centroid is missing only when there are no touches, so it can be dereferenced here.
    const Vec2 c = *in.touch_centroid();
    // Without a reference, the first move only stores the centroid and pans nothing.
    if (in.centroid) {
      const Vec2 d{c.x - in.centroid->x, c.y - in.centroid->y};
      in.multi_touch_pan.x += d.x;
      in.multi_touch_pan.y += d.y;
      add_scroll(in, d);
    }
    in.centroid = c;
    return;
  }
  if (n == 2) {
    const Vec2 a = in.touches[0].pos, b = in.touches[1].pos;
    const Vec2 m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const float r = distance(a, b);
    in.gesture_centre = m;
    if (in.pinch_centre) add_scroll(in, {m.x - in.pinch_centre->x, m.y - in.pinch_centre->y});
    in.pinch_centre = m;
    // Ratios multiply, so fingers going from 100 to 150 apart give 1.5 in one step or in several.
    // Distances near zero are skipped to avoid dividing by them or collapsing the zoom.
    if (in.pinch_distance && *in.pinch_distance > 0.001f && r > 0.001f) in.zoom *= r / *in.pinch_distance;
    in.pinch_distance = r;
    return;
  }
  if (!in.primary_touch || *in.primary_touch != id) return;
  const Vec2 d{p.x - in.pointer_pos.x, p.y - in.pointer_pos.y};
  // A widget that is being dragged keeps the movement; otherwise the finger scrolls once it has
  // left the slop radius.
  if (in.active != 0 && in.active_dragging) {
    if (in.button_down[0]) {
      in.drag_delta.x += d.x;
      in.drag_delta.y += d.y;
    }
  } else {
    // The lower bound keeps a zero or tiny frame time from producing an enormous velocity.
    const float t = std::max(in.dt, 1.0f / 240.0f);
    if (in.touch_dragging) {
      add_scroll(in, d);
      // Averages the old and the new velocity: 0 followed by a sample of 600 gives 300, which
      // smooths uneven samples.
      in.touch_velocity = {0.5f * in.touch_velocity.x + 0.5f * d.x / t,
                           0.5f * in.touch_velocity.y + 0.5f * d.y / t};
    } else if (distance(p, in.touch_start_pos) > in.touch_slop) {
      in.touch_dragging = true;
      cancel_press(in);
      // Uses the whole way from the start. pointer_pos has followed the finger inside the slop
      // radius, so the last delta alone would lose that part.
      const Vec2 s{p.x - in.touch_start_pos.x, p.y - in.touch_start_pos.y};
      add_scroll(in, s);
      in.touch_velocity = {s.x / t, s.y / t};
    }
  }
  in.pointer_pos = p;
  in.pointer_valid = true;
}

void touch_end(Input& in, std::uint64_t id, Vec2 p) {
  // The touch must leave the array first, so that touches[0] below is a finger still down.
  drop_touch(in, id);
  if (!in.primary_touch || *in.primary_touch != id) return;
  if (in.touch_count > 0) {
    // Hand the pointer to the next finger; touch_dragging keeps it from clicking.
    in.primary_touch = in.touches[0].id;
    in.pointer_pos = in.touch_start_pos = in.touches[0].pos;
    in.pointer_valid = true;
    in.touch_dragging = true;
    return;
  }
  in.primary_touch.reset();
  in.pointer_pos = p;
  in.pointer_valid = true;
  in.button_down[0] = false;
  // Only a touch that neither scrolled nor fired a long press ends in a release. The dragging flag
  // and velocity stay set here, while touch_cancel clears them.
  if (!in.touch_dragging && !in.long_press_fired) in.button_released[0] = true;
  in.long_press_timer = 0.0f;
  in.long_press_fired = false;
}

// Ends the touch without a release, so the widget that was pressed gets no click.
void touch_cancel(Input& in, std::uint64_t id) {
  drop_touch(in, id);
  if (!in.primary_touch || *in.primary_touch != id) return;
  in.primary_touch.reset();
  in.button_down[0] = false;
  in.active = 0;
  in.active_dragging = false;
  in.active_button = kNoButton;
  in.touch_dragging = false;
  in.long_press_timer = 0.0f;
  in.long_press_fired = false;
  in.touch_velocity = {};
}

void apply_touch(Input& in, const event::Touch& e) {
  if (!finite(e.x, e.y)) return;
  const Vec2 p{e.x, e.y};
  switch (e.phase) {
    case 0: touch_start(in, e.id, p); break;
    case 1: touch_move(in, e.id, p); break;
    case 2: touch_end(in, e.id, p); break;
    case 3: touch_cancel(in, e.id); break;
    default: break;
  }
}

void apply_pen(Input& in, const event::Pen& e) {
  if (finite(e.x, e.y)) {
    // Measured against the old pointer position, so it has to come before the assignment below.
    if (!e.hovering && e.phase == 1 && in.button_down[0] && in.active != 0 && in.pointer_valid) {
      in.drag_delta.x += e.x - in.pointer_pos.x;
      in.drag_delta.y += e.y - in.pointer_pos.y;
    }
    in.pointer_pos = {e.x, e.y};
    in.pointer_valid = true;
  }
  // Compares new and old button bits before pen_buttons is overwritten: going from 01 to 11
  // records 10 as pressed. Or-ing keeps changes from several events.
  in.pen_buttons_pressed |= static_cast<std::uint8_t>(e.buttons & ~in.pen_buttons);
  in.pen_buttons_released |= static_cast<std::uint8_t>(in.pen_buttons & ~e.buttons);
  if (e.eraser == 1 && !in.pen_eraser) in.pen_eraser_started = true;
  in.pen_pos = {e.x, e.y};
  in.pen_pressure = std::isfinite(e.pressure) ? std::clamp(e.pressure, 0.0f, 1.0f) : 0.0f;
  in.pen_tilt = {std::isfinite(e.tilt_x) ? e.tilt_x : 0.0f, std::isfinite(e.tilt_y) ? e.tilt_y : 0.0f};
  in.pen_twist = std::isfinite(e.twist) ? e.twist : 0.0f;
  in.pen_buttons = e.buttons;
  in.pen_in_contact = e.phase < 2;
  in.pen_hovering = e.hovering != 0;
  in.pen_eraser = e.eraser != 0;
  // A hovering pen moves the pointer and updates the pen fields, but does not press or release
  // button 0.
  if (e.hovering) return;
  switch (e.phase) {
    case 0:
      in.button_down[0] = in.button_pressed[0] = true;
      in.click_count = 1;
      in.focus_visible = false;
      break;
    case 2:
      in.button_down[0] = false;
      in.button_released[0] = true;
      break;
    // A cancelled stroke lifts the button without recording a release.
    case 3:
      in.button_down[0] = false;
      in.active = 0;
      break;
    default: break;
  }
}

void apply_axis(Input& in, const event::GamepadAxis& e) {
  // Pad numbers beyond the last share the last entry, which keeps the index in range.
  const std::size_t pad = std::min<std::size_t>(e.pad, kPads - 1);
  std::size_t slot = 0;
  if (e.axis <= 5) {
    slot = e.axis;
  } else if (e.axis == 6) {
    slot = (e.alt & 1) ? 7 : 6;
  } else {
    return;
  }
  in.pad_axes[pad][slot] = std::isfinite(e.value) ? std::clamp(e.value, -1.0f, 1.0f) : 0.0f;
  if (slot > 1) return;
  const float x = in.pad_axes[pad][0], y = in.pad_axes[pad][1];
  std::uint8_t dir = in.stick_direction[pad];
  bool reached = false;
  // The stronger axis decides. A direction starts at 0.55 and ends only when both axes are below
  // 0.35, so a stick wavering between the limits does not repeat: 0.6 starts right, 0.45 keeps it,
  // 0.3 ends it if the other axis is also low.
  if (std::fabs(x) >= std::fabs(y)) {
    if (x <= -0.55f) { dir = kLeft; reached = true; }
    else if (x >= 0.55f) { dir = kRight; reached = true; }
  } else {
    if (y <= -0.55f) { dir = kUp; reached = true; }
    else if (y >= 0.55f) { dir = kDown; reached = true; }
  }
  if (!reached && std::fabs(x) < 0.35f && std::fabs(y) < 0.35f) dir = kNoDirection;
  // Navigation is set only when the direction changes, so a held stick gives one step.
  if (dir != in.stick_direction[pad]) {
    in.stick_direction[pad] = dir;
    if (dir != kNoDirection) set_nav(in, dir);
  }
}

void apply_pad_button(Input& in, const event::GamepadButton& e) {
  const std::size_t pad = std::min<std::size_t>(e.pad, kPads - 1);
  unsigned bit = 0;
  if (e.button <= 16 || e.button == 18) {
    bit = e.button;
  } else if (e.button == 17) {
    // Folds the code into bits 17 to 31, so the shift below stays within 32 bits: code 20 gives
    // bit 22.
    bit = (e.code % 15u) + 17u;
  } else {
    return;
  }
  const std::uint32_t mask = 1u << bit;
  if (!e.pressed) {
    in.pad_buttons[pad] &= ~mask;
    return;
  }
  const bool was = (in.pad_buttons[pad] & mask) != 0;
  in.pad_buttons[pad] |= mask;
  // A repeated press of a held button must not activate or navigate again.
  if (was) return;
  switch (bit) {
    case 0: in.activate = true; in.focus_visible = true; break;
    case 13: set_nav(in, kUp); break;
    case 14: set_nav(in, kDown); break;
    case 15: set_nav(in, kLeft); break;
    case 16: set_nav(in, kRight); break;
    default: break;
  }
}

// Releases may go to another window after this, so held buttons, touches and modifiers are dropped
// at once. No releases are recorded, and key events and characters already gathered stay.
void focus_lost(Input& in) {
  in.active = 0;
  in.pointer_velocity = {};
  in.raw_motion = {};
  in.button_down = {};
  in.active_button = kNoButton;
  in.modifiers = {};
  in.ime_preedit.clear();
  in.touch_count = 0;
  in.primary_touch.reset();
  in.touch_dragging = in.active_dragging = in.pointer_valid = in.prev_pointer_valid = false;
  in.long_press_fired = false;
  in.long_press_timer = 0.0f;
  in.touch_velocity = {};
  in.pinch_distance.reset();
  in.pinch_centre.reset();
  in.centroid.reset();
  in.zoom = 1.0f;
  in.rotation = 0.0f;
  in.multi_touch_pan = {};
  in.gesture_centre = {};
  in.pen_in_contact = false;
  in.pad_buttons = {};
  in.stick_direction.fill(kNoDirection);
}

// Appends the code points of UTF-8 text; a malformed byte becomes U+FFFD.
void append_code_points(std::vector<std::uint32_t>& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    // A length of 0 marks a byte that cannot start a sequence. The size test catches text that
    // ends inside one, before any following byte is read.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips one byte only, so a good character after a broken lead byte survives: E2 41 gives
      // U+FFFD and then A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
}

// Visitor over the event variant. It holds a reference, so changes go straight into the Input
// passed to it.
struct Apply {
  Input& in;

  void operator()(const event::PointerMoved& e) {
    if (!finite(e.x, e.y)) return;
    // The drag is the difference from the old position, so it is added before set_pointer moves
    // the pointer.
    if ((in.button_down[0] || in.button_down[1] || in.button_down[2]) && in.active != 0 && in.pointer_valid) {
      in.drag_delta.x += e.x - in.pointer_pos.x;
      in.drag_delta.y += e.y - in.pointer_pos.y;
    }
    set_pointer(in, e.x, e.y);
  }
  void operator()(const event::PointerPressed& e) {
    set_pointer(in, e.x, e.y);
    std::uint8_t count = e.count;
    // A click count delivered with the event is used as it is. A count of 0 means it is worked out
    // here: same button, soon enough and close enough raises it up to 3, anything else starts at
    // 1.
    if (count == 0) {
      count = 1;
      if (in.time_since_press <= kDoubleClickTime && e.button == in.last_press_button &&
          distance(in.last_press_pos, in.pointer_pos) <= kDoubleClickDistance) {
        count = static_cast<std::uint8_t>(std::min(in.last_click_count + 1, 3));
      }
    }
    in.last_click_count = in.click_count = count;
    in.last_press_button = e.button;
    in.last_press_pos = in.pointer_pos;
    in.time_since_press = 0.0f;
    in.ime_preedit.clear();
    in.focus_visible = false;
    // Higher button numbers still take part in click counting but have no place in the arrays.
    if (e.button < 5) in.button_down[e.button] = in.button_pressed[e.button] = true;
    if (e.button == 0) in.caret_phase = 0.0f;
  }
  void operator()(const event::PointerReleased& e) {
    set_pointer(in, e.x, e.y);
    if (e.button < 5) {
      in.button_down[e.button] = false;
      in.button_released[e.button] = true;
    }
  }
  void operator()(const event::RawMotion& e) {
    if (!finite(e.dx, e.dy)) return;
    in.raw_motion.x += e.dx;
    in.raw_motion.y += e.dy;
  }
  void operator()(const event::Pen& e) { apply_pen(in, e); }
  void operator()(const event::Pinch& e) {
    if (finite(e.x, e.y)) in.gesture_centre = {e.x, e.y};
    // Scale factors multiply, so two events of 1.1 give 1.21, while rotation angles add up. Zero
    // or negative factors are ignored.
    if (std::isfinite(e.scale) && e.scale > 0.0f) in.zoom *= e.scale;
  }
  void operator()(const event::Rotate& e) {
    if (finite(e.x, e.y)) in.gesture_centre = {e.x, e.y};
    if (std::isfinite(e.angle)) in.rotation += e.angle;
  }
  void operator()(const event::Scroll& e) {
    set_pointer(in, e.x, e.y);
    in.scroll_delta_x = sat_add(in.scroll_delta_x, e.dx);
    in.scroll_delta_y = sat_add(in.scroll_delta_y, e.dy);
  }
  void operator()(const event::ScrollEx& e) {
    (*this)(event::Scroll{e.x, e.y, e.dx, e.dy});
    in.scroll_phase = e.phase;
    in.scroll_source = e.source;
    in.scroll_flag = e.flag != 0;
  }
  void operator()(const event::KeyPressed& e) { in.push_key(e.key, e.modifiers, false, 0); }
  void operator()(const event::KeyPressedEx& e) { in.push_key(e.key, e.modifiers, e.repeat != 0, e.code); }
  void operator()(const event::KeyReleased& e) {
    in.modifiers = e.modifiers;
    // Presses and releases go into both lists, so one index means the same event in each.
    // consume_key relies on that when it passes a single index with both.
    in.key_events.push_back({e.modifiers, e.key, 0});
    in.key_records.push_back({e.modifiers, e.key, 0, 0, 0});
  }
  void operator()(const event::Char& e) {
    in.caret_phase = 0.0f;
    in.chars.push_back(e.code_point);
  }
  void operator()(const event::ImePreedit& e) {
    if (e.text != in.ime_preedit) in.ime_preedit = e.text;
  }
  void operator()(const event::TextCommitted& e) {
    in.ime_preedit.clear();
    in.committed_text += e.text;
    // The committed text is also split into code points, so a reader of chars sees it like typed
    // characters.
    append_code_points(in.chars, e.text);
  }
  void operator()(const event::Resized& e) {
    // The floor keeps the scale from reaching zero; a value that is not finite leaves the old
    // scale in place.
    if (std::isfinite(e.scale)) in.scale = std::max(e.scale, 0.25f);
  }
  void operator()(const event::FocusGained&) {}
  void operator()(const event::FocusLost&) { focus_lost(in); }
  void operator()(const event::Touch& e) { apply_touch(in, e); }
  void operator()(const event::GamepadAxis& e) { apply_axis(in, e); }
  void operator()(const event::GamepadButton& e) { apply_pad_button(in, e); }
  void operator()(const event::FileHoverAt& e) { set_pointer(in, e.x, e.y); }
  void operator()(const event::FileDropAt& e) { set_pointer(in, e.x, e.y); }
  void operator()(const event::ModifiersChanged& e) { in.modifiers = e.modifiers; }
  void operator()(const event::FormFactorChanged& e) {
    in.form_factor = e.form_factor;
    in.touch_slop = 6.0f;
  }
  // The Context keeps the file lists and the insets; the input record has
  // nothing of them.
  void operator()(const event::FilesHovered&) {}
  void operator()(const event::FilesDropped&) {}
  void operator()(const event::SafeAreaInsets&) {}
  void operator()(const std::shared_ptr<const event::ForViewport>& e) {
    // Unwraps the event and visits again, so nested wrappers are checked one by one. A null
    // pointer or another viewport leaves the state alone.
    if (e && e->viewport == in.viewport) std::visit(*this, e->inner);
  }
};

// Compares just the field that the kind uses, so leftover values in the other field do not make
// equal keys differ.
bool same_payload(const keys::Key& a, const keys::Key& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == keys::kFunction) return a.fkey == b.fkey;
  if (a.kind == keys::kCharacter || a.kind == keys::kKeyCode) return a.code == b.code;
  return true;
}

bool same_mods(const keys::Modifiers& a, const keys::Modifiers& b) {
  return (a.ctrl & 1) == (b.ctrl & 1) && (a.shift & 1) == (b.shift & 1) && (a.alt & 1) == (b.alt & 1) &&
         (a.win & 1) == (b.win & 1);
}

}  // namespace

InputEvent for_viewport(std::uint64_t viewport, InputEvent inner) {
  // The wrapper contains an InputEvent and is itself one of its alternatives, so it is held
  // through a shared pointer.
  return std::make_shared<const event::ForViewport>(event::ForViewport{viewport, std::move(inner)});
}

Input Input::make() { return Input{}; }

void Input::apply_event(const InputEvent& e) {
  // Set even when the event then changes nothing, such as one for another viewport.
  had_events = true;
  std::visit(Apply{*this}, e);
}

void Input::push_key(const keys::Key& key, const keys::Modifiers& mods, bool repeat, std::uint32_t code) {
  modifiers = mods;
  caret_phase = 0.0f;
  if (key.kind == keys::kEscape) ime_preedit.clear();
  if (tab_without_command(mods)) {
    if (key.kind == keys::kTab) {
      const int step = (mods.shift & 1) ? -1 : 1;
      // Tab and Shift+Tab cancel out: two forward and one back leave 1. The clamp keeps the sum
      // within a signed byte.
      tab_steps = static_cast<std::int8_t>(std::clamp(tab_steps + step, -127, 127));
      focus_visible = true;
    }
    // Plain arrow keys move the focus only here or with arrow_navigation on; the separate
    // navigation keys do so in both cases.
    const bool tv = form_factor == 3;
    switch (key.kind) {
      case keys::kLeft: if (tv || arrow_navigation) set_nav(*this, kLeft); break;
      case keys::kRight: if (tv || arrow_navigation) set_nav(*this, kRight); break;
      case keys::kUp: if (tv || arrow_navigation) set_nav(*this, kUp); break;
      case keys::kDown: if (tv || arrow_navigation) set_nav(*this, kDown); break;
      case keys::kNavUp: set_nav(*this, kUp); break;
      case keys::kNavDown: set_nav(*this, kDown); break;
      case keys::kNavLeft: set_nav(*this, kLeft); break;
      case keys::kNavRight: set_nav(*this, kRight); break;
      default: break;
    }
  }
  // Keys that moved the focus are recorded as well, so later readers still see them.
  key_events.push_back({mods, key, 1});
  key_records.push_back({mods, key, 1, static_cast<std::uint8_t>(repeat ? 1 : 0), code});
}

std::optional<Vec2> Input::touch_centroid() const noexcept {
  // Returning early also avoids dividing by zero below.
  if (touch_count == 0) return std::nullopt;
  Vec2 s;
  for (std::size_t i = 0; i < touch_count; ++i) {
    s.x += touches[i].pos.x;
    s.y += touches[i].pos.y;
  }
  const float inv = 1.0f / static_cast<float>(touch_count);
  return Vec2{s.x * inv, s.y * inv};
}

void Input::consume_key(std::size_t k) {
  keys::consume_key(consumed_mask, consumed_more, k, key_events, key_records);
}

bool Input::is_consumed(std::size_t k) const noexcept { return keys::is_consumed(consumed_mask, consumed_more, k); }

// Both sides must have a chord or both must lack one. The main key is compared through
// keys_equivalent, the chord's key by kind and payload.
bool shortcut_matches(const ShortcutEntry& entry, std::uint32_t scope, const keys::Key& key,
                      const std::optional<Chord>& chord) noexcept {
  if (entry.scope != scope || !keys::keys_equivalent(entry.key, key)) return false;
  if (entry.chord.has_value() != chord.has_value()) return false;
  if (!chord) return true;
  return same_payload(entry.chord->key, chord->key) && same_mods(entry.chord->modifiers, chord->modifiers);
}

// The result is at least start, and entries below start are ignored. With start = 2 and matches of
// 1 and 4 it is 4; without a match it is 2, the same as for a match of priority 2.
std::uint8_t best_shortcut_priority(std::span<const ShortcutEntry> entries, std::uint32_t scope, const keys::Key& key,
                                    const std::optional<Chord>& chord, std::uint8_t start) noexcept {
  std::uint8_t best = start;
  for (const auto& e : entries) {
    if (shortcut_matches(e, scope, key, chord) && e.priority >= best) best = e.priority;
  }
  return best;
}

// Looks for a press by kind alone, so the key must carry no code or function number. The numpad
// Enter counts as Enter although it arrives as a key code.
bool Input::key_pressed(std::uint8_t kind, const keys::Modifiers& mods) const noexcept {
  for (const keys::KeyEvent& e : key_events) {
    if (e.pressed == 0 || !(e.modifiers == mods)) continue;
    const keys::Key& k = e.key;
    if (kind == keys::kEnter && k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter) return true;
    if (k.kind != kind) continue;
    if (k.code == 0 && k.fkey == 0) return true;
  }
  return false;
}

// Also compares the payload: function keys by number, characters and key codes by code. Modifiers
// must be equal, so a press with an extra modifier does not match.
bool Input::key_pressed(const keys::Key& wanted, const keys::Modifiers& mods) const noexcept {
  for (const keys::KeyEvent& e : key_events) {
    if (e.pressed == 0 || !(e.modifiers == mods)) continue;
    const keys::Key& k = e.key;
    if (wanted.kind == keys::kEnter && k.kind == keys::kKeyCode && k.code == keys::kNumpadEnter) return true;
    if (k.kind != wanted.kind) continue;
    if (k.kind == keys::kFunction && k.fkey != wanted.fkey) continue;
    if ((k.kind == keys::kCharacter || k.kind == keys::kKeyCode) && k.code != wanted.code) continue;
    return true;
  }
  return false;
}

}  // namespace welmo_core::input
