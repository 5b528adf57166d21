/*
 * Runs one frame of a scrollable tree list: it turns pointer, wheel and key input into scroll,
 * selection, rename, check and move results, then paints the rows in view. list_view builds a
 * Frame of measurements for the steps to read, while ListViewState carries offsets, velocities,
 * selection and drag progress from frame to frame. Control passes through scrolling, keys,
 * animated scrolling, the visible window, row dragging and clicks before painting, so the drawing
 * shows the state those steps left. Vertical offsets are integers of 1/64 logical unit; paint
 * multiplies by the UI scale.
 */
#include "welmo-widgets/virtual_views/list_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>

#include "oslayer/numeric.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-layout/units.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-text/unicode.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "welmo-widgets/basic/row_tints.hpp"

namespace welmo_widgets::virtual_views::list_view {

namespace {

using list_state::ListRow;
using list_state::ListViewState;
using welmo_core::context::Context;
using welmo_math::draw_cmd::DrawCmd;
namespace keys = welmo_core::keys;
namespace units = welmo_layout::units;
namespace kinetic = basic::kinetic;

constexpr std::uint16_t kHoverFlag = 0x1000;
// Vertical pointer travel, in logical units, that a press must exceed before it becomes a row
// drag; exactly 4 still counts as a press.
constexpr float kDragThreshold = 4.0f;
// Time on the ctx.elapsed clock that a row drag must stay over a closed folder before the folder
// is asked to open.
constexpr float kSpringDwell = 0.45f;

// Spring channels of the view's id, and the per-row spring id.
constexpr std::uint32_t kDropLineChannel = 10;
constexpr std::uint32_t kHoverYChannel = 11;
constexpr std::uint32_t kHoverOpacityChannel = 12;

// The id comes from the row key and not the index, so a marker or check animation stays with its
// row when rows above it come or go. paint uses channel 0 of this id for the expand marker and
// channel 1 for the check box.
welmo_core::id::WidgetId row_spring_id(welmo_core::id::WidgetId view, std::uint64_t key) noexcept {
  return welmo_core::id::nonzero_id(
      welmo_arena::hash::fold_mul(view ^ welmo_arena::hash::kSecret1, key ^ welmo_core::id::kChildConstant));
}

// What one frame computes once and every step reads.
struct Frame {
  // The view rectangle in logical units. paint works on a copy with just these four multiplied by
  // the scale; r64, e and rows keep their logical meaning there.
  float x = 0, y = 0, w = 0, h = 0;
  std::int64_t r64 = 1;  // row pitch x64, at least 1
  // Viewport height x64. With a pitch of 24 units, 10 rows and a height of 100, r64 is 1536, v64
  // is 6400 and e is 15360 - 6400 = 8960, which is also m. Content that fits makes e zero or
  // negative and m 0.
  std::int64_t v64 = 0;
  std::int64_t e = 0;    // excess of content over viewport, x64
  std::int64_t m = 0;    // maximum scroll offset
  float hr = 0;          // horizontal range, units
  float dt = 1.0f / 60.0f;
  std::uint64_t rows = 0;
  bool hovered = false;
  bool touch_pan = false;
  bool reduced = false;
};

// std::clamp needs a lower bound no greater than the upper one; list_view keeps m at 0 or more for
// this.
std::int64_t clamp_offset(std::int64_t v, const Frame& f) noexcept { return std::clamp<std::int64_t>(v, 0, f.m); }

// Signed floor division; the divisor is positive.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  // Integer division truncates toward zero, so a negative quotient with a remainder comes out one
  // too high: -1 / 64 gives 0 and is lowered to -1.
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// The row quotient of a pointer y, with a non-positive sum counted as 0.
std::int64_t row_at(const ListViewState& s, const Frame& f, float py, std::int64_t* rem = nullptr) noexcept {
  // With a pitch of 24 units (r64 1536) and an offset of 10 units (640), a pointer 30 units below
  // the top gives 1920 + 640 = 2560: row 1 with remainder 1024, two thirds of the way down that
  // row. The quotient has no upper limit here, so callers must compare or clamp it against the row
  // count.
  const std::int64_t sum = units::add_fixed64(units::to_fixed64(py - f.y), s.scroll_offset);
  if (sum <= 0) {
    if (rem) *rem = 0;
    return 0;
  }
  if (rem) *rem = sum % f.r64;
  return sum / f.r64;
}

// Modifiers must match exactly. With the default argument a key counts only when no modifier is
// held, so Ctrl+Down is not a plain Down.
bool pressed(const keys::KeyEvent& e, std::uint8_t kind, const keys::Modifiers& mods = {}) noexcept {
  return e.pressed != 0 && e.key.kind == kind && e.modifiers == mods;
}

bool any_pressed(const Context& ctx, std::uint8_t kind, const keys::Modifiers& mods = {}) noexcept {
  return std::any_of(ctx.input.key_events.begin(), ctx.input.key_events.end(),
                     [&](const keys::KeyEvent& e) { return pressed(e, kind, mods); });
}

bool has_key_events(const Context& ctx) noexcept {
  return std::any_of(ctx.input.key_events.begin(), ctx.input.key_events.end(),
                     [](const keys::KeyEvent& e) { return e.pressed != 0; });
}

// Returns a pointer into row_details, or null for a row without details. Hold it only while the
// map is left unchanged.
const list_state::ListRowDetails* details_of(const ListViewState& s, std::uint64_t key) {
  const auto it = s.row_details.find(key);
  return it == s.row_details.end() ? nullptr : &it->second;
}

std::uint8_t toggle_check(ListViewState& s, std::uint64_t key) {
  std::uint8_t& v = s.check_states[key];
  // A row without an entry starts at 0. Both 0 and the partly checked state 1 go to 2, and 2 goes
  // back to 0, so a toggle never produces 1.
  v = v == 2 ? 0 : 2;
  return v;
}

void report_check(ListViewResponse& out, std::uint64_t row, std::uint8_t v) noexcept {
  out.check_row = row;
  out.check_state = v;
}

// ---- scrolling ----

// Pointer-drag scrolling; returns whether a drag was active this frame.
bool drag_scroll(ListViewState& s, Context& ctx, const Frame& f, welmo_core::id::WidgetId id,
                 list_state::ListScrollAnimation& anim) {
  // A drag scrolls only while the pointer is over the view and some axis overflows; a held
  // scrollbar or a moving row drag has priority. When the pointer leaves the view this returns
  // false, and release then ends the drag.
  if (!(f.e >= 1 || f.hr > 0) || !f.hovered || s.scrollbar_drag || s.row_drag_moved) return false;
  const auto drag = ctx.drag_source(id);
  if (drag.started == 0) return false;
  const float dt = f.dt;
  float dx = drag.delta.x;
  float dy = drag.delta.y;
  const float gain = kinetic::drag_gain(dx, dy, dt);
  dx *= gain;
  dy *= gain;
  s.drag_scrolling = true;
  s.v_flinging = false;
  s.h_flinging = false;
  if (f.e >= 1) {
    // The content follows the pointer, so a downward dy lowers the offset, and the velocity filter
    // is fed -dy for the same reason. Zeroing v_fling keeps an earlier glide from resuming when
    // the drag ends.
    s.scroll_offset = clamp_offset(oslayer::numeric::sat_sub(s.scroll_offset, units::to_fixed64(dy)), f);
    s.v_fling = 0;
    s.v_velocity = kinetic::filter_velocity(s.v_velocity, -dy, dt);
  } else {
    s.v_velocity = 0;
  }
  if (f.hr > 0) {
    s.h_scroll = std::clamp(s.h_scroll - dx, 0.0f, f.hr);
    s.h_fling = 0;
    s.h_velocity = kinetic::filter_velocity(s.h_velocity, -dx, dt);
  } else {
    s.h_velocity = 0;
  }
  ctx.track_drag_velocity(f.hr > 0 ? 1 : 0, f.e >= 1 ? 1 : 0, dx, dy);
  ctx.repaint_requested = 1;
  // Stops a running scroll-into-view animation; otherwise animate_scroll would pull the offset
  // back toward its old target later in the frame.
  anim.running = 0;
  return true;
}

void release(ListViewState& s, Context& ctx, const Frame& f) {
  // drag_scrolling acts as a one-shot marker: the first frame without an active drag turns the
  // filtered velocity into a fling, and later frames return here. With reduced motion the velocity
  // is dropped and the list stops where it was let go.
  if (!s.drag_scrolling) return;
  s.drag_scrolling = false;
  if (!f.reduced) {
    if (f.e >= 1) {
      const float v = kinetic::fling(s.v_velocity);
      if (v != 0) {
        s.v_fling = v;
        s.v_flinging = true;
        ctx.repaint_requested = 1;
      }
    }
    if (f.hr > 0) {
      const float v = kinetic::fling(s.h_velocity);
      if (v != 0) {
        s.h_fling = v;
        s.h_flinging = true;
        ctx.repaint_requested = 1;
      }
    }
  }
  s.v_velocity = 0;
  s.h_velocity = 0;
}

// The vertical wheel; returns whether it ran.
bool wheel_y(ListViewState& s, Context& ctx, const Frame& f, list_state::ListScrollAnimation& anim) {
  const std::int64_t w = ctx.input.scroll_delta_y;
  if (!f.hovered || w == 0) return false;
  s.v_flinging = false;
  s.v_fling = 0;
  const float d = static_cast<float>(w) / 64.0f;
  const bool full = f.touch_pan || f.reduced;
  // A smoothed wheel step moves 40% at once and leaves the rest to the fling. For d = -100 the
  // offset gains 40 units and v_fling gains 720 units per second; fading at rate 12 in fling_y,
  // that covers about 720 / 12 = 60 more. Touch panning and reduced motion apply the whole step
  // immediately.
  const std::int64_t step = full ? w : units::to_fixed64(0.4f * d);
  const std::int64_t moved = oslayer::numeric::sat_sub(s.scroll_offset, step);
  // The test uses the position before clamping, so a step past either end raises the glow and
  // stops the glide. In a list without overflow m is 0, and a step in either direction counts as
  // past the end.
  if (moved < 0 || moved > f.m) {
    s.bounce = std::min(s.bounce + 0.55f, 1.0f);
    s.v_fling = 0;
  } else if (f.touch_pan) {
    s.v_fling = 0;
  } else if (!f.reduced) {
    s.v_fling = std::clamp(s.v_fling - 7.2f * d, -2200.0f, 2200.0f);
  }
  s.scroll_offset = clamp_offset(moved, f);
  // The delta is consumed only when the list can scroll; otherwise it stays in ctx.input for other
  // readers.
  if (f.e >= 1) ctx.input.scroll_delta_y = 0;
  anim.running = 0;
  return true;
}

void fling_y(ListViewState& s, Context& ctx, const Frame& f, const list_state::ListScrollAnimation& anim) {
  // A running animation or a held scrollbar controls the offset, so the glide waits with its speed
  // unchanged.
  if (anim.running != 0 || s.scrollbar_drag) return;
  if (std::fabs(s.v_fling) <= 8.0f) {
    s.v_fling = 0;
    s.v_flinging = false;
    return;
  }
  const std::int64_t next = units::add_fixed64(s.scroll_offset, units::to_fixed64(f.dt * s.v_fling));
  if (next < 0 || next > f.m) {
    s.bounce = std::min(s.bounce + 0.35f, 1.0f);
    s.v_fling = 0;
    s.v_flinging = false;
  } else {
    // A glide started by a drag release uses the kinetic decay. The tail of a wheel step fades by
    // exp(-12 dt) instead, which takes off about 18% per frame at 60 Hz.
    s.v_fling *= s.v_flinging ? kinetic::fling_decay(s.v_fling, f.dt) : std::exp(-12.0f * f.dt);
    ctx.repaint_requested = 1;
  }
  s.scroll_offset = clamp_offset(next, f);
  // An exponential decay never reaches zero by itself, so a speed of 8 units per second or less
  // counts as stopped. Without this cutoff the glide would keep asking for repaints.
  if (std::fabs(s.v_fling) <= 8.0f) {
    s.v_fling = 0;
    s.v_flinging = false;
  }
}

bool wheel_x(ListViewState& s, Context& ctx, const Frame& f) {
  const std::int64_t w = ctx.input.scroll_delta_x;
  if (!f.hovered || w == 0) return false;
  s.h_flinging = false;
  s.h_fling = 0;
  // The whole step is applied at once, with no fling tail as in wheel_y. Without horizontal
  // overflow the delta stays in place, yet the true result still keeps fling_x from running this
  // frame.
  if (f.hr > 0) {
    s.h_scroll = std::clamp(s.h_scroll - static_cast<float>(w) / 64.0f, 0.0f, f.hr);
    ctx.input.scroll_delta_x = 0;
  }
  return true;
}

void fling_x(ListViewState& s, Context& ctx, const Frame& f) {
  if (s.h_flinging && f.hr > 0 && std::fabs(s.h_fling) > 8.0f) {
    const float nx = s.h_scroll + f.dt * s.h_fling;
    if (nx >= 0 && nx <= f.hr) {
      s.h_scroll = nx;
      s.h_fling *= kinetic::fling_decay(s.h_fling, f.dt);
      ctx.repaint_requested = 1;
      return;
    }
    // Hitting an end clamps to it and falls through to the reset below. Unlike fling_y, this adds
    // nothing to bounce.
    s.h_scroll = std::clamp(nx, 0.0f, f.hr);
  }
  s.h_fling = 0;
  s.h_flinging = false;
}

void edge_glow(ListViewState& s, Context& ctx, const Frame& f) {
  if (s.bounce > 0.01f) {
    // The glow fades by exp(-8 dt), so a full glow of 1 takes roughly 0.58 seconds to reach the
    // 0.01 cutoff. Setting it to exactly 0 there ends the repaint requests.
    s.bounce = std::max(s.bounce * std::exp(-8.0f * f.dt), 0.0f);
    if (s.bounce <= 0.01f) {
      s.bounce = 0;
    } else {
      ctx.repaint_requested = 1;
    }
  } else {
    s.bounce = 0;
  }
}

void scrollbar_zone(ListViewState& s, Context& ctx, const Frame& f, list_state::ListScrollAnimation& anim) {
  if (f.e < 1 || f.w <= 24.0f) {
    s.scrollbar_drag = false;
    return;
  }
  const auto& in = ctx.input;
  // Only a press in the rightmost 10 units starts the drag. After that the pointer may leave the
  // strip, or the view itself, and the drag lasts until the button is up.
  if (f.hovered && in.button_pressed[0] && in.pointer_pos.x >= f.x + f.w - 10.0f) s.scrollbar_drag = true;
  if (!s.scrollbar_drag) return;
  if (!in.button_down[0]) {
    s.scrollbar_drag = false;
    return;
  }
  // The pointer height maps directly to the offset: halfway down the view gives m / 2, so a press
  // on the strip jumps there at once. The divisor is kept at 1 or more for very low views, and
  // doubles keep large offsets precise.
  const double frac = std::clamp((static_cast<double>(in.pointer_pos.y) - f.y) / std::max<double>(f.h, 1.0), 0.0, 1.0);
  s.scroll_offset = oslayer::numeric::sat_round<std::int64_t>(static_cast<double>(f.m) * frac);
  anim.running = 0;
}

void scroll_into_view(const ListViewState& s, const Frame& f, const list_state::ListScrollAnimation& anim,
                      std::uint64_t row, std::optional<std::int64_t>& target) {
  const std::int64_t p = oslayer::numeric::sat_mul(f.r64, static_cast<std::int64_t>(row));
  // A running animation is judged by its destination and not by the current offset, so key presses
  // that follow each other quickly build on the position the list is heading for.
  const std::int64_t b = anim.running != 0 ? anim.target : s.scroll_offset;
  if (p < b) {
    target = p;
  } else if (units::add_fixed64(b, f.v64) < units::add_fixed64(p, f.r64)) {
    // Scrolls just far enough to show the row at the bottom edge. With r64 1536, v64 6400 and
    // offset 0, row 10 spans 15360 to 16896, so the target is 16896 - 6400 = 10496, limited to m.
    // A row that is already fully visible leaves target empty.
    const std::int64_t t = std::min(oslayer::numeric::sat_sub(units::add_fixed64(p, f.r64), f.v64), f.m);
    target = std::max<std::int64_t>(t, 0);
  }
}

void animate_scroll(ListViewState& s, Context& ctx, const Frame& f, list_state::ListScrollAnimation& anim,
                    std::optional<std::int64_t> target) {
  if (target) {
    anim.target = *target;
    anim.running = 1;
  }
  if (anim.running == 0) return;
  // The target is limited again on each frame, since the row count or view height may have changed
  // after it was set.
  anim.target = clamp_offset(anim.target, f);
  const std::int64_t gap = oslayer::numeric::sat_sub(anim.target, s.scroll_offset);
  // Each frame covers half of the remaining gap, and a gap of one unit (64) or less is closed in a
  // single step. A gap of 640 shrinks to 320, 160, 80 and 40, then snaps; without the snap,
  // halving an integer gap of 1 would give 0 and never arrive.
  if (gap >= 65 || gap <= -65) {
    s.scroll_offset = clamp_offset(units::add_fixed64(s.scroll_offset, gap / 2), f);
    ctx.repaint_requested = 1;
  } else {
    s.scroll_offset = anim.target;
    anim.running = 0;
  }
}

// ---- keyboard, selection, rename ----

void select_from_keyboard(ListViewState& s, Context& ctx, std::span<const ListRow> rows, std::uint64_t t) {
  const auto& mods = ctx.input.modifiers;
  s.focus = t;
  if (mods.shift != 0 && s.multi_select) {
    // A missing anchor falls back to t, and one left past the end falls back to the last row. The
    // anchor itself does not move, so repeated Shift steps resize one range: with anchor 2, going
    // to row 5 selects 2 to 5, and going back to 4 selects 2 to 4.
    const std::uint64_t a = std::min<std::uint64_t>(s.anchor.value_or(t), rows.size() - 1);
    s.selected_keys.clear();
    for (std::uint64_t i = std::min(t, a); i <= std::max(t, a); ++i) s.selected_keys.push_back(rows[i].key);
  } else {
    s.selected_keys.assign(1, rows[t].key);
    s.anchor = t;
  }
}

bool is_alphanumeric(std::uint32_t c) noexcept {
  return welmo_text::unicode::is_alphabetic(static_cast<char32_t>(c)) ||
         welmo_text::unicode::is_numeric(static_cast<char32_t>(c));
}

// Folds A to Z only; other letters must match exactly in type-ahead.
std::uint32_t ascii_fold(std::uint32_t c) noexcept { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Decodes a whole code point and not a byte, so labels that begin with a non-ASCII letter can be
// found by type-ahead. An empty label gives kInvalid.
std::uint32_t first_char(std::string_view s) noexcept {
  if (s.empty()) return oslayer::utf8::kInvalid;
  std::size_t pos = 0;
  return oslayer::utf8::next(s, pos);
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view v) noexcept {
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  return v;
}

// Escape and Enter of a running rename; returns whether the keyboard step is
// skipped this frame.
bool rename_keys(ListViewState& s, Context& ctx) {
  if (!s.renaming) return false;
  // Returns true even without a key press: while a rename runs, the list's own keys stay off, so
  // typed text cannot trigger type-ahead or move the focus.
  if (!has_key_events(ctx)) return true;
  // Escape is tested before Enter, so when both arrive in one frame the rename is cancelled.
  if (any_pressed(ctx, keys::kEscape)) {
    s.renaming.reset();
    return true;
  }
  if (any_pressed(ctx, keys::kEnter)) {
    // The text needs a named string because v is a view into it. Surrounding white space is
    // dropped, so "  a b " commits as "a b", and a name of blanks alone ends the rename without a
    // commit.
    const std::string text = s.rename_editor.buffer.text();
    const std::string_view v = trim(text);
    if (!v.empty()) {
      s.rename_commit_text = std::string(v);
      s.rename_commit_key = *s.renaming;
    }
    s.renaming.reset();
    return true;
  }
  return true;
}

void keyboard(ListViewState& s, Context& ctx, const Frame& f, std::span<const ListRow> rows, ListViewResponse& out,
              std::optional<std::uint64_t>& chosen) {
  const std::uint64_t n = rows.size();
  // list_view returns early on an empty list, so n - 1 cannot wrap around here. A focus left past
  // the end by removed rows is pulled back to the last row.
  const std::uint64_t cur = s.focus ? std::min(*s.focus, n - 1) : 0;
  const keys::Modifiers none{};
  keys::Modifiers shift_only{};
  shift_only.shift = 1;
  bool down = false, up = false, right = false, left = false, enter = false, select = false, space = false;
  bool f2 = false;
  // The presses are gathered first and a single action is chosen below, with Down before Up, Space
  // and F2. Several presses of one key within a frame therefore move by one row.
  for (const auto& e : ctx.input.key_events) {
    if (e.pressed == 0) continue;
    down = down || pressed(e, keys::kDown) || pressed(e, keys::kDown, shift_only) || pressed(e, keys::kNavDown);
    up = up || pressed(e, keys::kUp) || pressed(e, keys::kUp, shift_only) || pressed(e, keys::kNavUp);
    right = right || pressed(e, keys::kRight) || pressed(e, keys::kNavRight);
    left = left || pressed(e, keys::kLeft) || pressed(e, keys::kNavLeft);
    enter = enter || pressed(e, keys::kEnter);
    space = space || pressed(e, keys::kSpace);
    f2 = f2 || (e.key.kind == keys::kFunction && e.key.fkey == 2 && e.modifiers == none);
  }
  (void)select;
  if (down) {
    std::optional<std::uint64_t> t;
    if (!s.focus) t = 0;
    else if (cur + 1 < n) t = cur + 1;
    // nav_direction is cleared only when the list acts on the key. Down on the last row leaves t
    // empty and the direction set, so other navigation can still use it.
    if (t) {
      ctx.input.nav_direction = welmo_core::input::kNoDirection;
      chosen = t;
    }
  } else if (up) {
    std::optional<std::uint64_t> t;
    if (!s.focus) t = 0;
    else if (cur > 0) t = cur - 1;
    if (t) {
      ctx.input.nav_direction = welmo_core::input::kNoDirection;
      chosen = t;
    }
  } else if (space && s.show_checkboxes) {
    s.focus = cur;
    report_check(out, cur, toggle_check(s, rows[cur].key));
  } else if (f2) {
    // The rename holds the row key and not its index, so it stays with the row if the order
    // changes. From the next frame rename_keys takes over until it ends.
    s.renaming = rows[cur].key;
    s.rename_editor = text_input_state::TextInputState::with_text(rows[cur].label, list_state::kRenamePlaceholder);
  } else if (!enter && !select) {
    const ListRow& row = rows[cur];
    // Right opens a closed folder and Left closes an open one. Both are reported through the same
    // toggled field; the row's expanded flag tells the caller which way to go.
    if (row.has_children && ((right && !row.expanded) || (left && row.expanded))) {
      ctx.input.nav_direction = welmo_core::input::kNoDirection;
      out.toggled = cur;
    } else if (!ctx.input.chars.empty() && is_alphanumeric(ctx.input.chars.front())) {
      const std::uint32_t c = ascii_fold(ctx.input.chars.front());
      // The search starts after the current row and wraps, reaching the current row last. With n =
      // 5 and cur = 3 it visits 4, 0, 1, 2, 3, so pressing the same letter repeatedly cycles
      // through the matches.
      for (std::uint64_t k = 1; k <= n; ++k) {
        const std::uint64_t i = (cur + k) % n;
        if (ascii_fold(first_char(rows[i].label)) == c) {
          chosen = i;
          break;
        }
      }
    }
  } else {
    // Reached on a plain Enter: the row becomes the only selected one, then a folder is toggled,
    // or a leaf's check box when boxes are shown.
    s.focus = cur;
    s.selected_keys.assign(1, rows[cur].key);
    s.anchor = cur;
    if (rows[cur].has_children) out.toggled = cur;
    else if (s.show_checkboxes) report_check(out, cur, toggle_check(s, rows[cur].key));
  }
  // chosen is set by arrow moves and type-ahead only. list_view also reads it to scroll the row
  // into view, so Space, Enter and F2 leave the scroll position alone.
  if (chosen) select_from_keyboard(s, ctx, rows, *chosen);
  (void)f;
}

// ---- row drag and drop ----

struct DropView {
  std::optional<std::uint64_t> into;  // folder row targeted for a drop into it
  std::optional<std::uint64_t> gap;   // insertion index of a drop between rows
};

// The folder row a pointer y targets for a drop into it, when it does.
std::optional<std::uint64_t> folder_target(const ListViewState& s, const Frame& f, std::span<const ListRow> rows,
                                           std::uint64_t source, float py) {
  std::int64_t rem = 0;
  const std::uint64_t t = static_cast<std::uint64_t>(std::min<std::int64_t>(row_at(s, f, py, &rem), f.rows - 1));
  const float frac = std::clamp(static_cast<float>(rem) / static_cast<float>(f.r64), 0.0f, 1.0f);
  // Only the middle half of a folder row accepts a drop into it. With a pitch of 24 units, that is
  // 6 to 18 units below its top; the outer quarters are left for drops between rows. The dragged
  // row cannot be its own target.
  if (t != source && rows[t].has_children && frac >= 0.25f && frac <= 0.75f) return t;
  return std::nullopt;
}

std::uint64_t gap_at(const ListViewState& s, const Frame& f, float py) {
  // Adding half a row turns the floor in row_at into rounding to the nearest boundary. With a
  // pitch of 24 and no scrolling, a pointer at 30 gives 42 / 24 = gap 1, and one at 40 gives 52 /
  // 24 = gap 2. A gap equal to the row count means after the last row.
  const std::int64_t g = row_at(s, f, py + s.row_height / 2.0f);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(g, 0, static_cast<std::int64_t>(f.rows)));
}

void drag_and_drop(ListViewState& s, Context& ctx, const Frame& f, welmo_core::id::WidgetId id,
                   std::span<const ListRow> rows, ListViewResponse& out, DropView& view) {
  // scrollbar_zone runs earlier in the frame, so a press that has just grabbed the scrollbar is
  // already known here and does not start a row drag.
  if (s.scrollbar_drag || f.touch_pan) {
    s.drag_source.reset();
    s.row_drag_moved = false;
    return;
  }
  if (!s.drag_and_drop) return;
  const auto& in = ctx.input;
  const float py = in.pointer_pos.y;
  if (f.hovered && in.button_pressed[0]) {
    const std::int64_t i = row_at(s, f, py);
    if (i >= 0 && static_cast<std::uint64_t>(i) < f.rows) {
      const auto row = static_cast<std::uint64_t>(i);
      s.drag_source = row;
      s.drag_press_y = py;
      s.row_drag_moved = false;
      s.dragged_keys.clear();
      // The dragged keys are copied at the press, so a later selection change does not alter what
      // is being dragged. A press on a row of a multiple selection takes the whole selection
      // along.
      if (list_state::is_row_selected(s, row, rows[row].key) && s.selected_keys.size() >= 2) {
        s.dragged_keys = s.selected_keys;
      } else {
        s.dragged_keys.push_back(rows[row].key);
      }
    }
  }
  if (!s.drag_source) return;
  const std::uint64_t src = *s.drag_source;
  // drag_source is an index kept across frames; if the list has shrunk below it, the drag is
  // dropped before rows[src] is read.
  if (src >= f.rows) {
    s.drag_source.reset();
    s.row_drag_moved = false;
    return;
  }
  if (in.button_down[0]) {
    if (std::fabs(py - s.drag_press_y) <= kDragThreshold) return;
    s.row_drag_moved = true;
    if (const auto t = folder_target(s, f, rows, src, py)) {
      view.into = t;
      const auto* old = ctx.state_map.get<list_state::ListDropHoverState>(id, list_state::kDropHoverTag);
      list_state::ListDropHoverState rec = old ? *old : list_state::ListDropHoverState{};
      const float now = static_cast<float>(ctx.elapsed);
      // The record is tied to the folder key, so moving to another folder starts its dwell at 0.
      // Each frame adds 0.2 at most, so one long stall cannot open a folder by itself, and opened
      // limits the request to once per record. paint asks for repaints while the targeted row is
      // in view, which lets the time advance under a resting pointer.
      if (rec.folder_key != rows[*t].key) {
        rec = {rows[*t].key, 0.0f, now, false};
      } else {
        rec.dwell += std::clamp(now - rec.last_time, 0.0f, 0.2f);
        rec.last_time = now;
        if (rec.dwell >= kSpringDwell && !rec.opened && !rows[*t].expanded) {
          out.toggled = *t;
          rec.opened = true;
        }
      }
      ctx.state_map.insert(id, list_state::kDropHoverTag, rec);
    } else {
      view.gap = gap_at(s, f, py);
    }
    // The payload is rebuilt on each frame of the drag and carries the pressed row only; the full
    // set of keys is in s.dragged_keys.
    welmo_core::frame_start::DragPayload payload;
    payload.source_id = id;
    payload.text = rows[src].label;
    payload.value = rows[src].key;
    payload.kind = kRowPayloadKind;
    ctx.drag_payload = std::move(payload);
    return;
  }
  if (s.row_drag_moved) {
    std::optional<std::uint64_t> to;
    if (const auto t = folder_target(s, f, rows, src, py)) {
      to = *t;
      s.drop_kind = list_state::kDropInto;
      s.drop_target_key = rows[*t].key;
    } else {
      const std::uint64_t g = gap_at(s, f, py);
      // The gaps directly above and below the dragged row would leave it in place, so they report
      // no move: for row 3 these are gaps 3 and 4.
      if (g != src && g != src + 1) {
        to = g;
        if (g < f.rows) {
          s.drop_kind = list_state::kDropBefore;
          s.drop_target_key = rows[g].key;
        } else {
          s.drop_kind = list_state::kDropAfter;
          s.drop_target_key = rows.back().key;
        }
      }
    }
    if (to) {
      // The second number is a folder row for kDropInto and an insertion gap otherwise, so it must
      // be read together with drop_kind. Dragging row 3 can give {3, 5} both for a drop into
      // folder row 5 and for a drop before row 5.
      s.pending_move = std::pair{src, *to};
      out.moved = std::pair{src, *to};
    }
    ctx.drag_payload.reset();
  }
  s.drag_source.reset();
  s.row_drag_moved = false;
}

// ---- clicks ----

void click(ListViewState& s, Context& ctx, const Frame& f, std::span<const ListRow> rows, ListViewResponse& out) {
  const auto& in = ctx.input;
  const std::int64_t qi = std::max<std::int64_t>(row_at(s, f, in.pointer_pos.y), 0);
  if (static_cast<std::uint64_t>(qi) >= f.rows) return;
  const auto i = static_cast<std::uint64_t>(qi);
  const ListRow& row = rows[i];
  // A disabled row ignores the click completely: no check, no toggle and no change of selection or
  // focus.
  if (const auto* d = details_of(s, row.key); d && d->disabled) return;
  const float px = in.pointer_pos.x;
  // This must stay in step with ax in paint, which is the same position times the scale. The
  // expand marker is drawn 13 units wide from x0 and takes clicks from x0 - 2 to x0 + 14; the
  // check box starts at x0 + 16, so the two zones do not overlap.
  const float x0 = f.x + static_cast<float>(row.depth) * list_state::kIndent + 10.0f - s.h_scroll;
  if (s.show_checkboxes && px >= x0 + 16.0f && px <= x0 + 34.0f) {
    report_check(out, i, toggle_check(s, row.key));
    return;
  }
  if (row.has_children && px >= x0 - 2.0f && px <= x0 + 14.0f) {
    out.toggled = i;
    return;
  }
  const auto& mods = in.modifiers;
  enum class Mode { Plain, Range, Toggle } mode = Mode::Plain;
  // Ctrl+Shift and Shift select a range, Ctrl and Win toggle one row. Without multi_select each of
  // these falls back to a plain click, which keeps the selection to one row.
  if (mods.ctrl != 0) {
    if (mods.shift != 0 && s.multi_select) mode = Mode::Range;
    else if (s.multi_select) mode = Mode::Toggle;
  } else if (mods.shift != 0 && s.multi_select) {
    mode = Mode::Range;
  } else if (mods.win != 0 && s.multi_select) {
    mode = Mode::Toggle;
  }
  switch (mode) {
    case Mode::Range: {
      // The anchor is limited to the last row because rows may have gone since it was set. It is
      // not moved, so a further range click measures from the same row.
      const std::uint64_t a = std::min<std::uint64_t>(s.anchor.value_or(i), f.rows - 1);
      s.selected_keys.clear();
      for (std::uint64_t k = std::min(i, a); k <= std::max(i, a); ++k) s.selected_keys.push_back(rows[k].key);
      s.focus = i;
      break;
    }
    case Mode::Toggle: {
      const auto it = std::find(s.selected_keys.begin(), s.selected_keys.end(), row.key);
      if (it != s.selected_keys.end()) s.selected_keys.erase(it);
      else s.selected_keys.push_back(row.key);
      // Focus and anchor move to the row even when the click has just removed it from the
      // selection, so the next range starts there.
      s.focus = i;
      s.anchor = i;
      break;
    }
    case Mode::Plain:
      s.focus = i;
      s.selected_keys.assign(1, row.key);
      s.anchor = i;
      // A folder opens on the first click of a series; the second click of
      // a double click then leaves it open instead of closing it again.
      if (row.has_children && (s.expand_on_double_click ? in.click_count >= 2 : in.click_count < 2)) out.toggled = i;
      break;
  }
}

// ---- painting ----

DrawCmd shape(std::uint32_t kind, float x, float y, float w, float h, float radius, std::uint32_t colour,
              const Frame& f) {
  // bounds and clip hold left, top, right and bottom edges, not sizes. f has to be the scaled
  // frame from paint, since the other arguments are already in device px.
  DrawCmd c{};
  c.bounds[0] = x;
  c.bounds[1] = y;
  c.bounds[2] = x + w;
  c.bounds[3] = y + h;
  c.clip[0] = f.x;
  c.clip[1] = f.y;
  c.clip[2] = f.x + f.w;
  c.clip[3] = f.y + f.h;
  for (float& r : c.shape) r = radius;
  c.colour = colour;
  c.colour2 = colour;
  c.flags = kind;
  c.extra[3] = 1.0f;
  return c;
}

DrawCmd line(float x0, float y0, float x1, float y1, float width, std::uint32_t colour, const Frame& f) {
  return welmo_math::cmd_buf::line_cmd({x0, y0}, {x1, y1}, {f.x, f.y, f.x + f.w, f.y + f.h}, width, colour);
}

void paint(ListViewState& s, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, const Frame& lf,
           std::span<const ListRow> rows, std::uint64_t first, std::uint64_t count,
           std::optional<std::uint64_t> hovered_row, const DropView& drop, welmo_layout::text_sizer::TextSizer& sizer,
           const basic::TextDrawer* drawer, welmo_core::id::WidgetId vid) {
  // Layout and hit zones are logical; everything drawn, origin included, is
  // multiplied by the UI scale here.
  const float sc = ctx.scale;
  Frame f = lf;
  f.x *= sc;
  f.y *= sc;
  f.w *= sc;
  f.h *= sc;
  const float rowpx = std::round(s.row_height * sc);
  const float radius = theme.squircle_radii[1] * sc;
  const auto tints = basic::row_tints::row_tints(theme);
  const float band_w = std::max(f.w - 14.0f * sc, 0.0f);
  const float bh = std::max(rowpx - 2.0f * sc, 2.0f);
  auto row_y = [&](std::uint64_t i) {
    // The subtraction is done on 64-bit integers and only the small difference becomes a float. At
    // a pitch of 24 units row 1000000 starts at 24000000, beyond the 16777216 up to which a float
    // holds each integer, so subtracting floats would make distant rows jitter. Rounding then puts
    // rows on whole device px.
    const std::int64_t d = oslayer::numeric::sat_sub(oslayer::numeric::sat_mul(f.r64, static_cast<std::int64_t>(i)),
                                                     s.scroll_offset);
    return std::round(static_cast<float>(units::from_fixed64_f64(d)) * sc + f.y);
  };
  // Reduced motion still goes through the springs, but with a fixed high frequency and a damping
  // of 1, so values settle quickly without overshoot.
  const float omega = theme.reduced_motion ? 120.0f : theme.spring_snappy.omega0;
  const float zeta = theme.reduced_motion ? 1.0f : theme.spring_snappy.zeta;
  // The hover band glides between rows and fades in and out.
  const float hover_op =
      std::clamp(ctx.springs.animate(vid, kHoverOpacityChannel, hovered_row ? 1.0f : 0.0f, omega, zeta), 0.0f, 1.0f);
  if (hover_op > 0.02f) {
    const float hy = ctx.springs.animate(vid, kHoverYChannel, hovered_row ? row_y(*hovered_row) + sc : f.y, omega, zeta);
    if (hovered_row && !list_state::is_row_selected(s, *hovered_row, rows[*hovered_row].key) &&
        drop.into != hovered_row) {
      const std::uint32_t hover = basic::row_tints::hover_colour(tints, tints.hover_fill_alpha, hover_op);
      // A spring value that is not finite is replaced by its target, so no broken coordinate gets
      // into the draw list; the springs below are guarded likewise.
      s.draw_list.push_back(shape(16, f.x + 4.0f * sc, std::isfinite(hy) ? hy : row_y(*hovered_row) + sc, band_w, bh,
                                  radius, hover, f));
    }
  }
  const std::optional<std::uint64_t> ref_row = hovered_row ? hovered_row : s.focus;
  const std::optional<std::uint16_t> ref_depth =
      ref_row && *ref_row < rows.size() ? std::optional<std::uint16_t>(rows[*ref_row].depth) : std::nullopt;
  const std::uint32_t guide = welmo_math::color::scale_alpha(theme.border_hairline, 141.0f / 256.0f);
  const std::uint32_t guide_lit = welmo_math::color::scale_alpha(theme.accent_glacial, 141.0f / 256.0f);
  for (std::uint64_t i = first; i < first + count; ++i) {
    const ListRow& row = rows[i];
    const float yi = row_y(i);
    const bool selected = list_state::is_row_selected(s, i, row.key);
    const auto* det = details_of(s, row.key);
    if (drop.into == i) {
      const double t = ctx.elapsed;
      // c swings between 0.5 and 1.0, three times per unit of ctx.elapsed; 0.75 is the midpoint,
      // used when the clock is not finite.
      const float c = std::isfinite(t)
                          ? 0.5f + 0.25f * (1.0f + static_cast<float>(std::cos(2.0 * std::numbers::pi * 3.0 * t)))
                          : 0.75f;
      DrawCmd pulse = shape(16, f.x + 4.0f * sc, yi + sc, band_w, bh, radius,
                            welmo_math::color::scale_alpha(theme.accent_glacial, 0.16f + 0.08f * c), f);
      pulse.value3 = welmo_math::color::scale_alpha(theme.accent_glacial, 0.75f + 0.25f * c);
      pulse.extra[0] = (1.5f + 0.6f * c) * sc;
      s.draw_list.push_back(pulse);
      ctx.repaint_requested = 1;
    } else if (selected) {
      DrawCmd band = shape(209, f.x + 4.0f * sc, yi + sc, band_w, bh, radius, tints.selected_fill, f);
      band.value3 = tints.selected_rim;
      s.draw_list.push_back(band);
      s.draw_list.push_back(shape(8192, f.x + 6.0f * sc, yi + 5.0f * sc, std::max(2.5f * sc, 2.0f),
                                  std::max(bh - 8.0f * sc, 4.0f), 1.25f * sc, theme.accent_glacial, f));
    }
    // Tested apart from the drop and selection bands, so the rename field is drawn on top of
    // whichever of them the row has. Its c runs from 0.55 to 1.0, with 0.775 as the midpoint.
    if (s.renaming == row.key) {
      const double t = ctx.elapsed;
      const float c = std::isfinite(t)
                          ? 0.55f + 0.45f * (0.5f + 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 2.8 * t)))
                          : 0.775f;
      DrawCmd pulse = shape(16, f.x + 4.0f * sc, yi + sc, band_w, bh, radius,
                            welmo_math::color::scale_alpha(theme.bg_well_recessed, 218.0f / 256.0f), f);
      pulse.value3 = welmo_math::color::scale_alpha(theme.accent_glacial, c);
      pulse.extra[0] = 1.5f * sc;
      s.draw_list.push_back(pulse);
      ctx.repaint_requested = 1;
    }
    if (s.show_guides && row.depth >= 1) {
      // The innermost guide and its elbow light up on rows that sit no
      // deeper than the hovered (or focused) row, tracing its ancestry.
      const bool lit = ref_depth && row.depth - 1 < *ref_depth;
      for (std::uint16_t l = 0; l < row.depth; ++l) {
        const float gx = (static_cast<float>(l) * list_state::kIndent + 16.0f - s.h_scroll) * sc + f.x;
        const bool inner = l + 1 == row.depth;
        s.draw_list.push_back(line(gx, yi, gx, yi + rowpx, 1.0f, inner && lit ? guide_lit : guide, f));
        if (inner) {
          const float ey = yi + rowpx / 2.0f;
          s.draw_list.push_back(line(gx, ey, gx + 7.5f * sc, ey, 1.0f, lit ? guide_lit : guide, f));
        }
      }
    }
    const float ax = f.x + (static_cast<float>(row.depth) * list_state::kIndent + 10.0f - s.h_scroll) * sc;
    float cx = ax + 18.0f * sc;
    const welmo_theme::icons::IconRect marker{ax, yi + 6.0f * sc, 13.0f * sc, 13.0f * sc};
    // The loading icon takes the place of the expand marker. Its phase follows ctx.elapsed, so it
    // needs a new frame to keep moving.
    if (det && det->loading) {
      welmo_theme::icons::push_item_icon_small(82, 0, marker, theme.accent_glacial, sc, 0,
                                               4.0f * static_cast<float>(ctx.elapsed), s.draw_list);
      ctx.repaint_requested = 1;
    } else if (row.has_children) {
      const float open =
          ctx.springs.animate(row_spring_id(vid, row.key), 0, row.expanded ? 1.0f : 0.0f, omega, zeta);
      welmo_theme::icons::push_item_icon(0, 1, marker, theme.ink_secondary, sc, 0,
                                         std::isfinite(open) ? std::clamp(open, 0.0f, 1.0f) : 0.0f, s.draw_list);
    }
    if (s.show_checkboxes) {
      const auto it = s.check_states.find(row.key);
      const std::uint8_t v = it == s.check_states.end() ? 0 : it->second;
      float a = ctx.springs.animate(row_spring_id(vid, row.key), 1, v != 0 ? 1.0f : 0.0f, omega, zeta);
      a = std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
      // The box grows about its centre while it fills.
      const float z = (1.0f + 0.14f * std::max(std::sin(std::numbers::pi_v<float> * a), 0.0f)) * 13.0f * sc;
      DrawCmd box = shape(16, ax + 16.0f * sc - (z - 13.0f * sc) / 2.0f, yi + (rowpx - z) / 2.0f, z, z, 3.5f * sc,
                          v != 0 ? welmo_math::color::scale_alpha(theme.accent_glacial, 0.25f + 0.75f * a)
                                 : theme.bg_well_recessed,
                          f);
      box.value3 = v != 0 ? theme.accent_glacial : theme.border_hairline;
      box.extra[0] = sc;
      s.draw_list.push_back(box);
      if (v == 1) {
        // Partly checked: a dash across the middle instead of the mark.
        const float my = box.bounds[1] + z / 2.0f;
        s.draw_list.push_back(line(box.bounds[0] + 3.0f * sc, my, box.bounds[2] - 3.0f * sc, my,
                                   std::max(1.8f * sc, 1.4f), theme.bg_canvas, f));
      } else if (v != 0) {
        welmo_theme::icons::push_item_icon(20, 3, {box.bounds[0], box.bounds[1], z, z}, theme.bg_canvas, sc, 0, a,
                                           s.draw_list);
      }
    }
    // The bound protects the cast to IconId; a value of kIconCount or above draws nothing and
    // leaves cx where it is, so the label moves up to that space.
    if (det && det->icon < welmo_theme::icons::kIconCount) {
      welmo_theme::icons::push_icon(static_cast<welmo_theme::icons::IconId>(det->icon),
                                    {cx, yi + 6.0f * sc, 13.0f * sc, 13.0f * sc}, {f.x, f.y, f.w, f.h},
                                    selected ? theme.accent_glacial : theme.ink_secondary, sc, s.draw_list);
      cx += 17.0f * sc;
    }
    if (!s.highlight_query.empty()) {
      if (const auto range = welmo_layout::text_util::find_ignore_case(row.label, s.highlight_query)) {
        // Measured offset and width are stored per row key in logical units, so a change of scale
        // needs no new measurement. refresh_query_cache empties the map when the query text
        // changes.
        auto it = s.match_cache.find(row.key);
        if (it == s.match_cache.end()) {
          const std::string_view label = row.label;
          const float p = range->first == 0 ? 0.0f : sizer.measure(label.substr(0, range->first), 0, 12.5f, false, 0).width;
          const float m = std::max(
              sizer.measure(label.substr(range->first, range->second - range->first), 0, 12.5f, false, 0).width, 6.0f);
          it = s.match_cache.emplace(row.key, std::pair{p, m}).first;
        }
        s.draw_list.push_back(shape(0, cx + it->second.first * sc, yi + 4.0f * sc, it->second.second * sc,
                                    std::max(rowpx - 8.0f * sc, 6.0f), 3.0f * sc,
                                    welmo_math::color::scale_alpha(theme.accent_glacial, 72.0f / 256.0f), f));
      }
    }
    // limit is the right end of the space left for the label. The note and then the badges are
    // placed from the right and push it inward, and the label gets what remains between cx and
    // limit.
    float limit = f.x + f.w - 12.0f * sc;
    if (det && det->note && !det->note->empty()) {
      const float note_size = std::max(std::round(theme.text_scale * 10.0f), 9.0f);
      const float tw = std::max(sizer.measure(*det->note, 0, note_size, false, 0).width, 12.0f);
      const float pw = (tw + 10.0f) * sc;
      const float px = limit - pw;
      // The note is left out when fewer than about 24 units would remain between cx and its left
      // edge, so the label keeps some room.
      if (px > cx + 24.0f * sc) {
        const float top = yi + (rowpx - 16.0f * sc) / 2.0f;
        DrawCmd pill = shape(16, px, top, pw, 16.0f * sc, 4.5f * sc, theme.accent_glacial_glow, f);
        pill.value3 = welmo_math::color::scale_alpha(theme.accent_glacial, 90.0f / 256.0f);
        pill.extra[0] = sc;
        s.draw_list.push_back(pill);
        if (drawer != nullptr) {
          welmo_layout::text_sizer::TextRun run;
          run.position = {px + 5.0f * sc, top};
          run.size = {tw * sc, 16.0f * sc};
          run.clip = {f.x, f.y, f.x + f.w, f.y + f.h};
          run.font_size = note_size * sc;
          run.letter_spacing = 0.01f;
          run.colour = theme.accent_glacial;
          drawer->draw(*det->note, run, s.draw_list);
        }
        limit = px - 6.0f * sc;
      }
    }
    if (const auto b = s.row_badges.find(row.key); b != s.row_badges.end()) {
      // Going backwards puts the last badge furthest right and keeps the given order from left to
      // right. From a limit of 288 at scale 1, the last badge covers 224 to 284 and the one before
      // it 156 to 216.
      for (auto it = b->second.rbegin(); it != b->second.rend(); ++it) {
        limit -= 64.0f * sc;
        if (cx + 40.0f * sc >= limit) break;
        if (drawer != nullptr) {
          welmo_layout::text_sizer::TextRun run;
          run.position = {limit, yi};
          run.size = {60.0f * sc, rowpx};
          run.clip = {f.x, f.y, f.x + f.w, f.y + f.h};
          run.font_size = 11.0f * sc;
          run.single_line = 1;
          run.colour = theme.ink_muted;
          drawer->draw(*it, run, s.draw_list);
        }
        limit -= 4.0f * sc;
      }
    }
    if (drawer != nullptr) {
      welmo_layout::text_sizer::TextRun run;
      run.position = {cx, yi};
      run.size = {std::max(limit - cx, 0.0f), rowpx};
      run.clip = {f.x, f.y, f.x + f.w, f.y + f.h};
      run.font_size = 12.5f * sc;
      run.letter_spacing = -0.005f;
      run.single_line = 1;
      // The disabled colour takes precedence over the selected one.
      run.colour = det && det->disabled ? theme.ink_disabled : selected ? theme.ink_primary : theme.ink_secondary;
      drawer->draw(row.label, run, s.draw_list);
    }
  }
  if (drop.gap) {
    const double gy = units::from_fixed64_f64(oslayer::numeric::sat_sub(
                          oslayer::numeric::sat_mul(f.r64, static_cast<std::int64_t>(*drop.gap)), s.scroll_offset)) *
                          sc + f.y;
    // The line is held inside the view, so a gap that is scrolled out of sight shows at the nearer
    // edge.
    const float target = static_cast<float>(std::min<double>(f.y + f.h, std::max<double>(f.y, gy)));
    const float sy = ctx.springs.animate(vid, kDropLineChannel, target, omega, zeta);
    const float y = std::isfinite(sy) ? sy : target;
    s.draw_list.push_back(shape(8192, f.x + 6.0f * sc, y - 3.5f * sc, 7.0f * sc, 7.0f * sc, 3.5f * sc,
                                theme.accent_glacial, f));
    s.draw_list.push_back(line(f.x + 10.0f * sc, y, f.x + f.w - 12.0f * sc, y, std::max(2.0f * sc, 1.5f),
                               theme.accent_glacial, f));
  }
  if (s.bounce > 0.01f) {
    // The glow sits at the top when the offset is 0 and at the bottom otherwise; bounce itself
    // does not record which end was hit.
    const float gy = s.scroll_offset == 0 ? f.y : f.y + f.h - 3.0f * sc;
    s.draw_list.push_back(shape(8192, f.x + 6.0f * sc, gy, std::max(f.w - 16.0f * sc, 8.0f), 3.0f * sc, 1.5f * sc,
                                welmo_math::color::scale_alpha(theme.accent_glacial, 0.45f * s.bounce), f));
  }
  if (f.e >= 1) {
    const float th = std::max(f.h - 8.0f * sc, 12.0f);
    const float content = std::max(static_cast<float>(f.rows) * s.row_height, 1.0f);
    const float thumb = std::clamp(f.h / content * th, std::min(14.0f * sc, th), th);
    // e is at least 1 in this branch, so the division is defined. An offset of 0 puts the thumb at
    // the top of its track and an offset equal to e at the bottom.
    const float frac = std::clamp(static_cast<float>(static_cast<double>(s.scroll_offset) / static_cast<double>(f.e)), 0.0f, 1.0f);
    const std::uint32_t colour = s.scrollbar_drag ? theme.accent_glacial
                                                  : welmo_math::color::scale_alpha(theme.ink_muted, 141.0f / 256.0f);
    s.draw_list.push_back(shape(0, f.x + f.w - 6.0f * sc, f.y + 4.0f * sc + (th - thumb) * frac, 3.0f * sc, thumb,
                                1.5f * sc, colour, f));
  }
}

}  // namespace

ListViewResponse list_view(ListViewState& s, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           std::span<const ListRow> rows, welmo_layout::text_sizer::TextSizer& sizer,
                           const basic::TextDrawer* drawer) {
  ListViewResponse out;
  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::fill(1.0f);
  lo.style.height = welmo_layout::style::SizeSpec::fill(1.0f);
  lo.font_size = 12.5f;
  lo.interactive = 1;
  lo.focusable = 1;
  lo.kind = welmo_core::context::WidgetKind::Tree;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, "", lo, sizer);
  if (r.node < ctx.nodes.size()) {
    auto& n = ctx.nodes[r.node];
    if (r.hovered) n.flags |= kHoverFlag;
    else n.flags &= static_cast<std::uint16_t>(~kHoverFlag);
    n.text_colour = theme.ink_primary;
    n.fill_colour = 0;
    n.border_colour = 0;
    n.border_width = 0;
  }
  const auto [x, y, w, h] = r.rect;
  // Returns before s is touched, so an empty list or a collapsed view keeps its scroll offset and
  // selection for later frames. The steps below rely on at least one row and on a finite, positive
  // size.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 ||
      rows.empty()) {
    return out;
  }

  // The node rectangle is in device px; layout, scrolling and hit zones work
  // in logical units like the pointer, and painting scales back.
  const float sc = ctx.scale;
  Frame f;
  f.x = x / sc;
  f.y = y / sc;
  f.w = w / sc;
  f.h = h / sc;
  f.rows = rows.size();
  f.hovered = r.hovered;
  f.touch_pan = ctx.input.touch_dragging;
  f.reduced = theme.reduced_motion;
  // A pitch below 1/64 unit would divide by zero when rows are located.
  f.r64 = std::max<std::int64_t>(units::to_fixed64(s.row_height), 1);
  // The row count is limited before the cast and the product saturates, so a huge list gives a
  // very large height and not a negative one.
  const std::int64_t c64 = oslayer::numeric::sat_mul(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                         f.rows, std::numeric_limits<std::int64_t>::max())),
                                                     f.r64);
  f.v64 = units::to_fixed64(f.h);
  f.e = oslayer::numeric::sat_sub(c64, f.v64);
  f.m = std::max<std::int64_t>(f.e, 0);
  // Must run before content_w is computed, since max_depth sets the width that the horizontal
  // range is taken from.
  list_state::refresh_depth_cache(s, rows);
  const float content_w = static_cast<float>(s.max_depth) * list_state::kIndent + 240.0f;
  f.hr = std::max(content_w - f.w, 0.0f);
  s.h_scroll = std::clamp(s.h_scroll, 0.0f, f.hr);
  // The steps up to animate_scroll share this reference. Its last use comes before drag_and_drop
  // inserts into the same map.
  auto& anim = ctx.state_map.get_or_default<list_state::ListScrollAnimation>(r.id, list_state::kScrollAnimationTag);
  // The frame time is kept at 0.001 or more, so the velocity and decay steps never receive zero.
  f.dt = std::max(kinetic::clamp_dt(ctx.last_dt), 0.001f);

  // Scrolling.
  if (!drag_scroll(s, ctx, f, r.id, anim)) {
    release(s, ctx, f);
    if (!wheel_y(s, ctx, f, anim)) fling_y(s, ctx, f, anim);
    if (!wheel_x(s, ctx, f)) fling_x(s, ctx, f);
  }
  edge_glow(s, ctx, f);
  scrollbar_zone(s, ctx, f, anim);

  // Rename keys, keyboard, scroll into view, animation.
  std::optional<std::int64_t> target;
  // Runs before the focus test, so Escape and Enter end a rename even when the list itself does
  // not have the focus.
  const bool skip_keys = rename_keys(s, ctx);
  if (!skip_keys && r.has_focus) {
    std::optional<std::uint64_t> chosen;
    keyboard(s, ctx, f, rows, out, chosen);
    if (chosen) scroll_into_view(s, f, anim, *chosen, target);
  }
  animate_scroll(s, ctx, f, anim, target);

  // Visible window.
  const std::uint64_t first = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(floor_div(s.scroll_offset, f.r64), 0, static_cast<std::int64_t>(f.rows)));
  // The extra row covers partly visible rows at both edges. At a height of 100 and a pitch of 24,
  // ceil(4.17) + 1 = 6; with an offset of 23 the view spans 23 to 123 and indeed touches rows 0 to
  // 5.
  const float span_rows = std::ceil(f.h / std::max(s.row_height, 1.0f / 64.0f)) + 1.0f;
  const std::uint64_t span = oslayer::numeric::sat_round<std::uint64_t>(span_rows);
  const std::uint64_t count = std::min(f.rows - first, span);

  DropView drop;
  drag_and_drop(s, ctx, f, r.id, rows, out, drop);
  // A keyboard activation also reports a click; only a pointer release selects here.
  const bool released_over = r.clicked && r.hovered && ctx.input.button_released[0];
  if (released_over && !s.row_drag_moved && !s.scrollbar_drag && !f.touch_pan) click(s, ctx, f, rows, out);

  // Bookkeeping.
  list_state::refresh_query_cache(s);
  if (out.toggled) {
    ctx.repaint_requested = 1;
    const std::uint64_t t = *out.toggled;
    if (t < f.rows && rows[t].has_children && !rows[t].expanded) {
      // Only the opening of a closed folder is queued, and a row already marked as loading is not
      // queued again.
      const auto* d = details_of(s, rows[t].key);
      if (d == nullptr || !d->loading) s.expand_requests.push_back(rows[t].key);
    }
  }
  // Comes after the keyboard and click steps, both of which may edit selected_keys, so paint can
  // use the set for its test on each visible row.
  list_state::refresh_selected_set(s);
  s.draw_list.clear();

  std::optional<std::uint64_t> hovered_row;
  if (f.hovered) {
    // Computed after all scrolling, so the highlight belongs to the row now under the pointer.
    // Below the last row hovered_row stays empty.
    const std::int64_t i = std::max<std::int64_t>(row_at(s, f, ctx.input.pointer_pos.y), 0);
    if (static_cast<std::uint64_t>(i) < f.rows) hovered_row = static_cast<std::uint64_t>(i);
  }
  paint(s, ctx, theme, f, rows, first, count, hovered_row, drop, sizer, drawer, r.id);
  ctx.paint(r.node, s.draw_list);
  return out;
}

}  // namespace welmo_widgets::virtual_views::list_view
