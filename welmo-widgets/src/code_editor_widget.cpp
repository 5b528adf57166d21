// The code editor's frame: container and body, geometry, focus keeping,
// pointer selection, scrollbars, wheel and drag scrolling, caret reveal.

#include <algorithm>
#include <cmath>

#include "code_editor_frame.hpp"
#include "control.hpp"
#include "welmo-core/damage.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/kinetic.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_math::scalar::clampf;
namespace keys = welmo_core::keys;
namespace kinetic = basic::kinetic;

// Used with the frame's id to name the find bar's spring, so both animate calls in code_editor
// must pass the same channel to drive one spring.
constexpr std::uint32_t kFindChannel = 7;
// The body must be wider than this, in logical pixels, to get a minimap; exactly 240 gives none.
constexpr float kMinimapMinBody = 240.0f;
constexpr float kTinyDrag = 1.1920929e-7f;

// A zero width or height fails as well as NaN or infinity. On failure code_editor works with an
// all-zero rectangle and skips presses, drags, scrolling and painting.
bool finite_rect(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// The count starts at one, so 0 has one digit; 1000 divides down through 100 and 10 to 1, giving
// four.
std::uint64_t decimal_digits(std::uint64_t n) noexcept {
  std::uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Ctrl or Meta with F or H among the unconsumed presses opens the find bar
// (H with its replace row, unless locked).
void find_shortcuts(CodeEditorState& st, Context& ctx, bool locked) {
  auto& in = ctx.input;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const keys::KeyEvent& e = in.key_events[k];
    if (e.pressed == 0 || in.is_consumed(k) || !command_held(e.modifiers)) continue;
    const char32_t letter = key_letter(e.key);
    if (letter == U'h' && !locked) {
      st.find_open = true;
      st.replace_open = true;
      in.consume_key(k);
    } else if (letter == U'f' || letter == U'h') {
      // On a locked editor H also lands here, so it opens the bar without touching replace_open.
      st.find_open = true;
      in.consume_key(k);
    }
  }
}

// Modifiers are not looked at, so Shift+Tab counts too.
bool tab_pressed(const welmo_core::input::Input& in) noexcept {
  for (const keys::KeyEvent& e : in.key_events)
    if (e.pressed != 0 && e.key.kind == keys::kTab) return true;
  return false;
}

// Scrolls by the least that shows the caret. With 10 visible rows, scroll_row 0 and the caret on
// row 12, the top becomes 12 - 10 + 1 = 3, so rows 3 to 12 show. env.geo must match the current
// rows, so relayout has to run first after a text change.
void reveal_caret(CodeEditorState& st, FrameEnv& env) {
  const EditorGeometry& g = env.geo;
  const std::uint64_t r = caret_row(st);
  if (r < st.scroll_row) {
    st.scroll_row = r;
  } else if (r >= st.scroll_row + g.visible_rows) {
    st.scroll_row = r - g.visible_rows + 1;
  }
  st.scroll_row = std::min(st.scroll_row, g.max_scroll_row);
  if (st.soft_wrap) return;
  const float x = caret_x_in_row(st, r, env);
  if (x < st.scroll_x) {
    st.scroll_x = x;
  } else if (x > g.text_width + st.scroll_x - 16.0f) {
    // The trigger is 16 pixels from the right edge but the caret is brought to 24, leaving some
    // room before the next scroll. With text_width 400, scroll_x 0 and x 390, the new scroll_x is
    // 14 and the caret sits at 376.
    st.scroll_x = clampf(x - g.text_width + 24.0f, 0.0f, g.h_limit);
  }
}

// The visual row under a pointer y, clamped to the rows.
std::uint64_t row_at(const CodeEditorState& st, const EditorGeometry& g, float py) noexcept {
  // A pointer above the body counts as its top. With the body at 100, line height 20, py 165 and
  // scroll_row 40, the result is 3 + 40 = row 43. An empty row list gives 0, so callers check
  // st.rows before indexing with it.
  const float f = std::floor(std::max(py - g.y, 0.0f) / std::max(g.line_height, 1.0f));
  const std::uint64_t below = std::isfinite(f) ? static_cast<std::uint64_t>(f) : 0;
  return std::min<std::uint64_t>(below + st.scroll_row, st.rows.empty() ? 0 : st.rows.size() - 1);
}

// The result points into st.folds, so don't keep it past a change to that list.
text_input::FoldRange* fold_starting_at(CodeEditorState& st, std::uint64_t line) noexcept {
  for (text_input::FoldRange& f : st.folds)
    if (f.start_line == line) return &f;
  return nullptr;
}

// The geometry reads the row count and max_line_width, so it is computed again once the rows are
// laid out. env.geo is overwritten in place, and references to it held by callers see the new
// values.
void relayout(CodeEditorState& st, FrameEnv& env) {
  st.layout_rows(env.geo.text_width, env.font, env.measurer);
  env.geo = editor_geometry(st, env.theme, env.geo.x, env.geo.y, env.geo.w, env.geo.h);
}

std::uint64_t pointer_pos(CodeEditorState& st, const FrameEnv& env, float px, float py) {
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  return st.hit_test_point(text, px, py, env.geo.text_left, env.geo.y, env.geo.line_height, env.font, env.measurer);
}

// Turns a pointer x into a distance from the start of the unscrolled line: px 90 with text_left 60
// and scroll_x 100 gives 130. A box anchor stored this way stays with the text when the view
// scrolls sideways.
float content_x(const CodeEditorState& st, const EditorGeometry& g, float px) noexcept {
  return px - g.text_left + (st.soft_wrap ? 0.0f : st.scroll_x);
}

// Presses, drags and releases of the primary button. Returns whether the
// caret or selection moved.
bool pointer_input(CodeEditorState& st, FrameEnv& env, bool rect_ok) {
  auto& in = env.ctx.input;
  gap_buffer::GapBuffer& b = st.buffer;
  const EditorGeometry& g = env.geo;
  const float px = in.pointer_pos.x, py = in.pointer_pos.y;
  const bool minimap_drag = g.minimap && st.dragging_minimap;
  // Caret, anchor and cursor count are saved before any branch changes them; the end of the
  // function compares against them, and a shift-click restores the old anchor from here.
  const std::uint64_t caret_before = b.cursor();
  const std::optional<std::uint64_t> anchor_before = b.anchor();
  const std::size_t cursors_before = st.extra_cursors.size();

  if (rect_ok && in.button_pressed[0] && env.body_hovered && !minimap_drag) {
    const bool inside_y = py >= g.y && py < g.y + g.h;
    // The scrollbars and the gutter are tested before the text, because the text branch accepts
    // the full width of the body and would take their presses.
    if (g.vbar && px >= g.x + g.w - kBarThickness && px < g.x + g.w && py >= g.y && py < g.y + g.viewport_height) {
      st.dragging_vscroll = true;
    } else if (g.hbar && px >= g.x + g.gutter && px < g.x + g.gutter + g.hbar_width && py >= g.y + g.h - kBarThickness &&
               py < g.y + g.h) {
      st.dragging_hscroll = true;
    } else if (st.show_line_numbers && px >= g.x && px < g.x + g.gutter && inside_y && !st.rows.empty()) {
      const std::uint64_t line = st.rows[row_at(st, g, py)].line;
      // Only the rightmost kFoldHitWidth pixels of the gutter toggle a fold; a press elsewhere in
      // the gutter, or on a line without a fold, selects the line.
      text_input::FoldRange* fold = !st.folds.empty() && px >= g.x + g.gutter - kFoldHitWidth
                                        ? fold_starting_at(st, line)
                                        : nullptr;
      if (fold != nullptr) {
        fold->folded = !fold->folded;
        // The key is overwritten before relayout because the fold flag has just changed which rows
        // should exist.
        st.layout_key = ~std::uint64_t{0};
        relayout(st, env);
      } else {
        b.set_cursor(b.line_end(line), false);
        b.set_anchor(b.line_start(line));
        // The pressed line is remembered so that a drag can extend the selection above it as well
        // as below.
        st.drag_anchor_line = line;
        st.dragging_lines = true;
        st.sticky_x.reset();
      }
    } else if (px >= g.x && px < g.x + g.w && inside_y && !st.rows.empty()) {
      const text_input::VisualRow& row = st.rows[row_at(st, g, py)];
      text_input::FoldRange* fold = row.first_of_line ? fold_starting_at(st, row.line) : nullptr;
      bool unfolded = false;
      if (fold != nullptr && fold->folded) {
        const std::string_view text = b.slice(0, b.len());
        // The row's bounds are cut to the text first, with the start as the lower bound for the
        // end, so that substr gets a valid range and clamp gets ordered limits.
        const std::uint64_t s = std::min<std::uint64_t>(row.start, text.size());
        const std::uint64_t e = std::clamp<std::uint64_t>(row.end, s, text.size());
        const float row_w = text_input::measure_with_tabs(text.substr(s, e - s), 0, st.tab_width, st.tab_scratch,
                                                          env.font, env.measurer)
                                .width;
        // The placeholder sits just after the row's text, so its left edge is found by measuring
        // that text and taking off the horizontal scroll.
        const float box = g.text_left - (st.soft_wrap ? 0.0f : st.scroll_x) + row_w + kFoldPlaceholderGap;
        if (px >= box && px < box + kFoldPlaceholderWidth) {
          fold->folded = false;
          st.layout_key = ~std::uint64_t{0};
          relayout(st, env);
          unfolded = true;
        }
      }
      // A press that opened a fold ends there and leaves the caret where it was.
      if (!unfolded) {
        st.sticky_x.reset();
        const std::uint64_t p = pointer_pos(st, env, px, py);
        const bool shift = (in.modifiers.shift & 1) != 0;
        const bool alt = (in.modifiers.alt & 1) != 0;
        // Shift with Alt has to be tested before Alt alone, which would otherwise take it. The
        // press only places a bare caret; the drag branch below builds the box from the stored
        // line and x.
        if (shift && alt) {
          st.box_anchor_line = b.line_col_of(p).first;
          st.box_anchor_x = content_x(st, g, px);
          st.dragging_box = true;
          st.extra_cursors.clear();
          b.set_anchor(std::nullopt);
          b.set_cursor(p, false);
        } else if (alt) {
          // Adds a cursor and leaves the main caret and its selection alone. No drag flag is set,
          // so moving the pointer afterwards selects nothing.
          st.extra_cursors.push_back(ExtraCursor{p, std::nullopt});
        } else if (in.click_count == 2) {
          st.extra_cursors.clear();
          const auto [ws, we] = b.word_range_at(p);
          b.set_cursor(we, false);
          b.set_anchor(ws);
        } else if (in.click_count >= 3) {
          st.extra_cursors.clear();
          const std::uint64_t line = b.line_col_of(p).first;
          // One past the line end takes in the line break. A line spanning 10 to 14 selects 10 to
          // 15, while on the last line the buffer length is the limit.
          b.set_cursor(std::min(b.len(), b.line_end(line) + 1), false);
          b.set_anchor(b.line_start(line));
        } else {
          st.extra_cursors.clear();
          if (shift) {
            // A shift-click extends from the existing anchor, or from the old caret if nothing was
            // selected, so the old caret must be read before it moves.
            const std::uint64_t old = b.cursor();
            b.set_cursor(p, false);
            if (!anchor_before) b.set_anchor(old);
            else b.set_anchor(anchor_before);
          } else {
            b.set_cursor(p, false);
            // Anchor and caret start out equal so that a drag has a fixed end to extend from; if
            // nothing is dragged, the release below clears the anchor.
            b.set_anchor(b.cursor());
          }
          st.dragging_text = true;
        }
      }
    }
  } else if (rect_ok && in.button_down[0]) {
    // Hover is not required here, so a drag goes on when the pointer leaves the body; row_at and
    // clampf keep the result in range.
    if (st.dragging_vscroll && g.vbar) {
      // The pointer's share of the track becomes the same share of max_scroll_row: 150 pixels down
      // a 600 pixel viewport with a maximum of 200 gives row 50.
      const float f = clampf((py - g.y) / std::max(g.viewport_height, 1.0f), 0.0f, 1.0f);
      st.scroll_row = static_cast<std::uint64_t>(std::llround(f * static_cast<float>(g.max_scroll_row)));
    } else if (st.dragging_hscroll && g.hbar) {
      const float left = g.x + g.gutter;
      st.scroll_x = g.h_limit * clampf((px - left) / std::max(g.hbar_width, 1.0f), 0.0f, 1.0f);
    } else if (!minimap_drag && !st.rows.empty()) {
      const std::uint64_t line = st.rows[row_at(st, g, py)].line;
      if (st.dragging_lines) {
        const std::uint64_t a = st.drag_anchor_line;
        b.set_cursor(b.line_end(std::max(line, a)), false);
        b.set_anchor(b.line_start(std::min(line, a)));
      } else if (st.dragging_box) {
        const std::uint64_t a = st.box_anchor_line;
        const float x1 = content_x(st, g, px);
        const float left = std::min(x1, st.box_anchor_x), right = std::max(x1, st.box_anchor_x);
        // The box is rebuilt from nothing on each frame, so cursors on lines the pointer has left
        // disappear.
        st.extra_cursors.clear();
        const std::string_view text = b.slice(0, b.len());
        // The loop walks buffer lines, not visual rows, so lines inside a closed fold between the
        // two ends get cursors too.
        for (std::uint64_t l = std::min(line, a); l <= std::max(line, a); ++l) {
          const std::uint64_t ls = b.line_start(l);
          const std::string_view t = text.substr(ls, b.line_end(l) - ls);
          const std::uint64_t ca =
              ls + text_input::hit_test_line(t, st.tab_width, st.tab_scratch, left, env.font, env.measurer);
          const std::uint64_t cb =
              ls + text_input::hit_test_line(t, st.tab_width, st.tab_scratch, right, env.font, env.measurer);
          // Where both edges hit the same position, as on a line shorter than the box, the line
          // gets a bare caret. With a line start of 100 and edges at offsets 3 and 7, the anchor
          // is 103 and the caret 107.
          const std::optional<std::uint64_t> anchor = ca < cb ? std::optional<std::uint64_t>(ca) : std::nullopt;
          // The topmost line carries the buffer's own caret; the other lines go into
          // extra_cursors.
          if (l == std::min(line, a)) {
            b.set_cursor(cb, false);
            b.set_anchor(anchor);
          } else {
            st.extra_cursors.push_back(ExtraCursor{cb, anchor});
          }
        }
      } else if (st.dragging_text) {
        // The anchor is saved and put back around the caret move, as it is the fixed end of the
        // drag.
        const std::optional<std::uint64_t> keep = b.anchor();
        b.set_cursor(pointer_pos(st, env, px, py), false);
        b.set_anchor(keep);
      }
    }
  }
  // This runs after the press handling, so a press and release in one frame still ends its drag.
  // Checking that the button is up also ends drags when no release was reported.
  if (in.button_released[0] || !in.button_down[0]) {
    if (st.dragging_text && b.anchor() == b.cursor()) b.set_anchor(std::nullopt);
    st.dragging_text = st.dragging_box = st.dragging_lines = false;
    st.dragging_vscroll = st.dragging_hscroll = st.dragging_minimap = false;
  }
  const bool moved = b.cursor() != caret_before || b.anchor() != anchor_before ||
                     st.extra_cursors.size() != cursors_before;
  if (b.cursor() != caret_before) st.sticky_x.reset();
  return moved;
}

// Whole rows out of an accumulator of fractional rows.
void apply_rows(CodeEditorState& st, float& accum, std::uint64_t max_row) noexcept {
  // Truncation works towards zero in both directions: 2.7 moves two rows and keeps 0.7, -0.4 moves
  // none and stays in the accumulator for later frames.
  const float n = std::trunc(accum);
  if (n == 0.0f || !std::isfinite(n)) return;
  accum -= n;
  // The sum is done in double so that going above row 0 clamps to 0 instead of wrapping the
  // unsigned row.
  const double next = std::clamp(static_cast<double>(st.scroll_row) + n, 0.0, static_cast<double>(max_row));
  st.scroll_row = static_cast<std::uint64_t>(next);
}

// The pan comes first and zeroes the wheel deltas, so the wheel code below doesn't scroll by them
// again. When a pan ends, its velocity is handed to the momentum branches, which pick it up in the
// same frame. row_velocity is in rows per second, fling_velocity_x in pixels per second.
void scrolling(CodeEditorState& st, FrameEnv& env, const MinimapFrame& minimap) {
  Context& ctx = env.ctx;
  auto& in = ctx.input;
  const EditorGeometry& g = env.geo;
  const bool reduced = env.theme.reduced_motion;
  const float dt = kinetic::clamp_dt(ctx.last_dt);
  // At least a millisecond is assumed, so momentum still advances and decays when the frame time
  // is zero.
  const float dtp = std::max(dt, 0.001f);
  const float lh = std::max(g.line_height, 8.0f);
  const bool hs = g.h_limit > 1.0f && !st.soft_wrap;
  const bool vs = g.vbar;
  const bool minimap_drag = g.minimap && st.dragging_minimap;

  // Drag (pan) scrolling.
  bool dragged = false;
  // A selection or scrollbar drag already owns the pointer and must not pan the view as well.
  const bool other_drag =
      st.dragging_text || st.dragging_box || st.dragging_lines || st.dragging_vscroll || st.dragging_hscroll;
  if ((vs || hs) && !other_drag && env.body_hovered && !minimap_drag) {
    const welmo_core::pan::DragSource d = ctx.drag_source(env.body_id);
    if (d.started != 0) {
      dragged = true;
      const float dx = d.delta.x, dy = d.delta.y;
      float v = 0.0f, u = 0.0f;
      // A pan held still skips the gain and scrolls by nothing, but still counts as dragged, so it
      // isn't mistaken for a release.
      if (std::hypot(dx, dy) > kTinyDrag) {
        const float gain = kinetic::drag_gain(dx, dy, dt);
        v = gain * dy;
        u = gain * dx;
      }
      st.touch_dragging = true;
      st.flinging = false;
      if (vs) {
        st.row_velocity = 0.0f;
        // The content follows the pointer, so dragging down lowers the row. Pixels collect until
        // they fill rows: 50 pixels upward at line height 20 move two rows and leave 10.
        st.touch_px_accum -= v;
        const float n = std::trunc(st.touch_px_accum / lh);
        if (n != 0.0f && std::isfinite(n)) {
          st.touch_px_accum -= n * lh;
          const double next =
              std::clamp(static_cast<double>(st.scroll_row) + n, 0.0, static_cast<double>(g.max_scroll_row));
          st.scroll_row = static_cast<std::uint64_t>(next);
        }
        // The velocity is negated to point the way the scroll position moves, not the way the
        // pointer does.
        st.drag_velocity_y = kinetic::filter_velocity(st.drag_velocity_y, -v, dt);
      } else {
        st.drag_velocity_y = 0.0f;
      }
      if (hs) {
        // Horizontal scrolling is by pixels, so it needs no accumulator.
        st.scroll_x = clampf(st.scroll_x - u, 0.0f, g.h_limit);
        st.drag_velocity_x = kinetic::filter_velocity(st.drag_velocity_x, -u, dt);
      } else {
        st.drag_velocity_x = 0.0f;
      }
      ctx.track_drag_velocity(hs ? 1 : 0, vs ? 1 : 0, u, v);
      ctx.wants_another_frame = 1;
      // The pan reports the wheel as its delta; it is spent here.
      in.scroll_delta_x = 0;
      in.scroll_delta_y = 0;
    }
  }
  // This is the first frame without the pan. Leftover pixels are dropped, and unless motion is
  // reduced the filtered velocity becomes a fling.
  if (st.touch_dragging && !dragged) {
    st.touch_dragging = false;
    st.touch_px_accum = 0.0f;
    if (!reduced) {
      if (vs) {
        const float fl = kinetic::fling(st.drag_velocity_y);
        if (fl != 0.0f) {
          // Dividing by the line height turns pixels per second into rows per second: 2000 at a
          // line height of 20 is 100, within the cap of 320.
          st.row_velocity = clampf(fl / lh, -320.0f, 320.0f);
          st.flinging = true;
          ctx.wants_another_frame = 1;
        }
      }
      if (hs) {
        const float fl = kinetic::fling(st.drag_velocity_x);
        if (fl != 0.0f) {
          st.fling_velocity_x = fl;
          ctx.wants_another_frame = 1;
        }
      }
    }
    st.drag_velocity_x = st.drag_velocity_y = 0.0f;
  }

  // Vertical wheel and momentum.
  // A wheel turn the minimap took scrolls the same way, wherever the text is.
  const bool minimap_wheel = minimap.pointer.wheel_used;
  if ((minimap_wheel || (env.body_hovered && in.scroll_delta_y != 0)) && vs) {
    st.flinging = false;
    // Wheel deltas are in 64ths of a pixel: 640 is 10 pixels, or at line height 20 half a row
    // upward, so two such turns move one row. The minimap's amount is used without this division.
    const float pixels =
        minimap_wheel ? minimap.pointer.wheel_amount : static_cast<float>(in.scroll_delta_y) / 64.0f;
    const float rows = -pixels / lh;
    st.wheel_row_accum += rows;
    apply_rows(st, st.wheel_row_accum, g.max_scroll_row);
    // Each turn also adds speed, capped at 28 rows per second, which the branch below spends on
    // later frames without wheel input.
    if (!reduced) st.row_velocity = clampf(st.row_velocity + rows * 2.2f, -28.0f, 28.0f);
    in.scroll_delta_y = 0;
  } else if (!reduced && std::fabs(st.row_velocity) > 0.2f) {
    st.wheel_row_accum += st.row_velocity * dtp;
    apply_rows(st, st.wheel_row_accum, g.max_scroll_row);
    if (st.flinging) {
      // The fling decay is applied in pixels, so the speed is converted from rows and back.
      st.row_velocity = kinetic::decay(st.row_velocity * lh, true, dtp) / lh;
    } else {
      // Momentum from the wheel fades faster as time passes by exp(-11t): at 60 frames a second
      // about 83% is left after each frame.
      st.row_velocity *= std::exp(-11.0f * dtp);
    }
    if (std::fabs(st.row_velocity) <= 0.2f) {
      st.row_velocity = 0.0f;
      st.flinging = false;
    } else {
      ctx.wants_another_frame = 1;
    }
  } else if (reduced) {
    st.row_velocity = 0.0f;
    st.flinging = false;
  }

  // Horizontal wheel and fling.
  if (env.body_hovered && !minimap_drag && !st.soft_wrap && in.scroll_delta_x != 0) {
    st.fling_velocity_x = 0.0f;
    st.scroll_x = clampf(st.scroll_x - static_cast<float>(in.scroll_delta_x) / 64.0f, 0.0f, g.h_limit);
    in.scroll_delta_x = 0;
  } else if (!reduced && hs && std::fabs(st.fling_velocity_x) > 8.0f) {
    const float s = st.scroll_x + st.fling_velocity_x * dtp;
    if (s < 0.0f || s > g.h_limit) {
      // Reaching either end stops the fling there, so no speed is left pushing against the edge.
      st.scroll_x = clampf(s, 0.0f, g.h_limit);
      st.fling_velocity_x = 0.0f;
    } else {
      st.scroll_x = s;
      st.fling_velocity_x = kinetic::decay(st.fling_velocity_x, true, dtp);
      ctx.wants_another_frame = 1;
    }
  } else {
    st.fling_velocity_x = 0.0f;
  }
}

}  // namespace

// For rows ending at 4, 9 and 15, a caret at 9 gives row 1 and a caret at 10 gives row 2. A caret
// past the last row gives the last row, and an empty list gives 0.
std::uint64_t caret_row(const CodeEditorState& st) noexcept {
  const std::uint64_t c = st.buffer.cursor();
  // Rows run in text order, so the first row ending at or after the caret
  // holds it (or, inside a folded range, follows it).
  const auto it = std::partition_point(st.rows.begin(), st.rows.end(),
                                       [c](const text_input::VisualRow& row) { return row.end < c; });
  if (it == st.rows.end()) return st.rows.empty() ? 0 : st.rows.size() - 1;
  return static_cast<std::uint64_t>(it - st.rows.begin());
}

float caret_x_in_row(CodeEditorState& st, std::uint64_t row, FrameEnv& env) {
  if (row >= st.rows.size()) return 0.0f;
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  const std::uint64_t s = std::min<std::uint64_t>(st.rows[row].start, text.size());
  // The row may start after the caret, when the caret is inside a closed fold; the clamp then
  // makes the measured text empty and the x zero.
  const std::uint64_t c = std::clamp<std::uint64_t>(st.buffer.cursor(), s, text.size());
  return text_input::measure_with_tabs(text.substr(s, c - s), 0, st.tab_width, st.tab_scratch, env.font,
                                       env.measurer)
      .width;
}

// Limits the unit to 1 to 8: a tab width of 0 gives 1 and 16 gives 8.
std::uint32_t indent_unit(std::uint64_t tab_width) noexcept {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(tab_width, 1, 8));
}

float editor_font_size(const welmo_theme::tokens::ThemeTokens& theme) noexcept {
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  // std::round takes halves away from zero, so a scale of 1 gives 13. A scale of 0.6 gives 7.5,
  // rounds to 8 and is raised to 9.
  return std::max(std::round(12.5f * theme.text_scale), 9.0f);
}

float gutter_font_size(const welmo_theme::tokens::ThemeTokens& theme) noexcept {
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  return std::max(std::round(11.5f * theme.text_scale), 9.0f);
}

float gutter_width(const CodeEditorState& state) noexcept {
  if (!state.show_line_numbers) return 0.0f;
  // Room for two digits is the least, so the gutter doesn't widen between 9 and 10 lines. With
  // folds, 1500 lines need 12 + 34 + 24 = 70 pixels; 99 lines without folds need 41 and get the
  // minimum of 44.
  const std::uint64_t digits = std::max<std::uint64_t>(decimal_digits(state.buffer.line_count()), 2);
  const float fold_column = state.folds.empty() ? 0.0f : 12.0f;
  return std::max(fold_column + static_cast<float>(digits) * 8.5f + 24.0f, 44.0f);
}

EditorGeometry editor_geometry(const CodeEditorState& state, const welmo_theme::tokens::ThemeTokens& theme, float x,
                               float y, float w, float h) noexcept {
  EditorGeometry g;
  g.x = x;
  g.y = y;
  g.w = w;
  g.h = h;
  const float font = editor_font_size(theme);
  float lh = 20.0f * theme.text_scale * theme.density_scale;
  if (!std::isfinite(lh)) lh = 0.0f;
  // A dense theme can't squeeze lines below the font size plus 5: at text scale 1 and density 0.8,
  // 16 becomes 18. A non-finite product was set to 0 above and ends at the same minimum.
  g.line_height = std::max(lh, font + 5.0f);
  g.gutter = gutter_width(state);
  g.minimap = state.show_minimap && w > kMinimapMinBody;
  g.minimap_width = g.minimap ? kMinimapWidth : 0.0f;
  g.text_left = x + g.gutter + 10.0f;
  // For a body 800 wide with a gutter of 44 and no minimap this leaves 800 - 44 - 20 - 4 = 732.
  g.text_width = std::max(w - g.gutter - 10.0f - 10.0f - g.minimap_width - 4.0f, 24.0f);
  g.viewport_height = std::max(h - 14.0f, g.line_height);
  if (h > g.line_height) {
    const float v = std::floor(g.viewport_height / g.line_height);
    g.visible_rows = std::max<std::uint64_t>(std::isfinite(v) && v > 1.0f ? static_cast<std::uint64_t>(v) : 1, 1);
  } else {
    // A body no taller than one line, including the zero rectangle of an unplaced body, is treated
    // as showing eight rows, so visible_rows is never zero.
    g.visible_rows = 8;
  }
  const std::uint64_t rows = std::max<std::uint64_t>(state.rows.size(), 1);
  // Subtracting no more than the row count keeps this from wrapping: 100 rows with 30 visible give
  // 70, and 5 rows give 0.
  g.max_scroll_row = rows - std::min(g.visible_rows, rows);
  // The extra 16 pixels let the end of the longest line clear the right edge: 900 in a width of
  // 732 gives a limit of 184.
  g.h_limit = state.soft_wrap ? 0.0f : std::max(0.0f, state.max_line_width - g.text_width + 16.0f);
  g.hbar = g.h_limit > 1.0f && !state.soft_wrap;
  g.hbar_width = std::max(w - g.gutter - 10.0f, 20.0f);
  g.vbar = state.rows.size() > g.visible_rows;
  return g;
}

// The order matters: the find bar comes before the body, then layout, find requests, minimap,
// pointer, keys and scrolling, with painting after all of them. Steps that may change the text are
// followed by relayout, so later ones see matching rows and geometry.
Response code_editor(Context& ctx, CodeEditorState& st, const welmo_theme::tokens::ThemeTokens& theme,
                     std::string_view id, welmo_layout::text_sizer::TextSizer& measurer,
                     const basic::TextDrawer& painter) {
  ctx.push_id(id);
  auto& in = ctx.input;
  st.buffer.note_frame_time(ctx.elapsed);
  const bool locked = st.read_only || basic::control::scope_disabled(ctx) || ctx.read_only();
  if (locked) st.replace_open = false;
  const float font = editor_font_size(theme);
  // had_focus is last frame's answer. Running this before find_bar lets the bar react in the same
  // frame; if the body gains focus only during this frame, the second call further down handles
  // the keys instead.
  if (st.had_focus) find_shortcuts(st, ctx, locked);

  welmo_layout::style::LayoutStyle frame_style;
  frame_style.mode = welmo_layout::style::LayoutMode::Column;
  frame_style.width = welmo_layout::style::SizeSpec::percent(100);
  frame_style.height = welmo_layout::style::SizeSpec::percent(100);
  frame_style.min_width = 160.0f;
  frame_style.min_height = 120.0f;
  const std::uint32_t frame_node =
      ctx.begin_container(id, welmo_core::context::WidgetKind::Column, frame_style, welmo_core::context::kInheritLayer);
  const welmo_core::id::WidgetId frame_id = frame_node < ctx.nodes.size() ? ctx.nodes[frame_node].id : 0;

  // The find bar's open/close progress.
  const float find_target = st.find_open ? 1.0f : 0.0f;
  float find_progress = find_target;
  if (theme.reduced_motion) {
    (void)ctx.springs.animate(frame_id, kFindChannel, find_target, 1000.0f, 1.0f);
  } else {
    find_progress = ctx.springs.animate(frame_id, kFindChannel, find_target, theme.spring_micro.omega0,
                                        theme.spring_micro.zeta);
    // Further frames are requested until the progress is within 0.01 of its target.
    if (st.find_open ? find_progress < 0.99f : find_progress > 0.01f) ctx.wants_another_frame = 1;
  }

  st.buffer.materialize();
  const FindRequests find_requests = find_bar(st, ctx, theme, measurer, locked, find_progress);
  if (!st.find_open) {
    st.matches.clear();
    // The revision is reset together with the list, so that the emptied matches don't pass for
    // current ones when the bar opens again.
    st.matches_revision = ~std::uint64_t{0};
  }

  welmo_core::context::LeafOptions lo;
  lo.style.width = welmo_layout::style::SizeSpec::percent(100);
  lo.style.flex_grow = 1.0f;
  lo.style.min_width = 160.0f;
  lo.style.min_height = 96.0f;
  lo.font_size = font;
  lo.interactive = 1;
  lo.focusable = 1;
  lo.kind = welmo_core::context::WidgetKind::CodeEditor;
  Response r = ctx.add_leaf("ce_body", "", lo, measurer);
  const bool have_node = r.node < ctx.nodes.size();
  if (have_node) {
    ctx.nodes[r.node].cursor = locked ? basic::control::kCursorDefault : basic::control::kCursorText;
    ctx.set_text_input(r.node, locked ? 0 : 1, 0, 0);
  }

  // Geometry from the body's last rectangle, logical pixels.
  const float s = ctx.scale;
  const bool rect_ok = finite_rect(r.rect);
  // The rectangle is in physical pixels: 1600 wide at scale 2 is 800 here.
  const float bx = rect_ok ? r.rect[0] / s : 0.0f, by = rect_ok ? r.rect[1] / s : 0.0f;
  const float bw = rect_ok ? r.rect[2] / s : 0.0f, bh = rect_ok ? r.rect[3] / s : 0.0f;
  FrameEnv env{ctx, theme, measurer, painter, editor_geometry(st, theme, bx, by, bw, bh), font, locked, r.hovered, r.id};
  // The geometry just put into env still counts the rows of the previous layout; this brings both
  // up to date.
  relayout(st, env);

  bool changed = apply_find_requests(st, env, find_requests, r);
  bool reveal = changed || find_requests.next || find_requests.previous;
  if (changed) relayout(st, env);
  // This has to come before pointer_input, which checks dragging_minimap to leave the caret alone
  // during a minimap drag.
  const MinimapFrame minimap = have_node && rect_ok ? minimap_input(st, env, r.node) : MinimapFrame{};
  // The call stands on the left of the operator so that it runs even when reveal is already true.
  reveal = pointer_input(st, env, rect_ok) || reveal;

  // Tab indents rather than moving the focus on.
  if (!locked && st.had_focus && tab_pressed(in)) {
    // Focus is taken back before editor_keys runs, so that the Tab press reaches it.
    in.focused = r.id;
    r.has_focus = true;
  }
  if (!st.had_focus && r.has_focus) find_shortcuts(st, ctx, locked);

  if (r.has_focus) {
    const KeyOutcome k = editor_keys(st, env);
    changed = changed || k.changed;
    reveal = reveal || k.changed || k.caret_moved;
    relayout(st, env);
  }
  if (rect_ok) scrolling(st, env, minimap);

  // Edits and folding can shrink the content under a scroll position that was valid before, so
  // both are limited again before painting.
  st.scroll_row = std::min(st.scroll_row, env.geo.max_scroll_row);
  st.scroll_x = clampf(st.scroll_x, 0.0f, env.geo.h_limit);
  // Scrolling alone doesn't set reveal, so the wheel can take the view away from the caret. Find
  // steps reveal it even while the body lacks focus.
  if ((r.has_focus || find_requests.next || find_requests.previous) && reveal) reveal_caret(st, env);

  // Colour spans and the code mask follow the text and the language.
  st.update_syntax_spans(theme);
  st.update_code_mask();
  if (have_node && rect_ok) {
    const PaintFrame pf{r.node, r.has_focus, changed, &minimap};
    paint_body(st, env, pf);
    minimap_loupe(st, env, minimap);
  }

  if (rect_ok) diagnostic_tooltip(st, env);

  // The completion popup beside the caret, or near the body's top while the
  // caret's row is out of view; never on a locked editor.
  if (st.completion_open && !st.completions.empty() && !locked) {
    const std::uint64_t row = caret_row(st);
    const bool row_visible = row >= st.scroll_row && row < st.scroll_row + env.geo.visible_rows;
    float px = env.geo.text_left + 8.0f;
    float py = env.geo.y + env.geo.line_height;
    if (row_visible) {
      px = env.geo.text_left + caret_x_in_row(st, row, env) - (st.soft_wrap ? 0.0f : st.scroll_x);
      // The popup's top is the bottom of the caret's row: row 12 with scroll_row 10, the body at
      // 50 and line height 20 gives 50 + 3 * 20 = 110.
      py = env.geo.y + static_cast<float>(row - st.scroll_row + 1) * env.geo.line_height;
    }
    const std::optional<std::size_t> chosen = text_ops::completion_popup(
        ctx, theme, "ce_autocomplete_popup", px, py, st.completions,
        static_cast<std::size_t>(std::min<std::uint64_t>(st.completion_selected, st.completions.size() - 1)),
        measurer);
    // The body is already painted by now, so an accepted completion shows in the text on the next
    // frame; relayout readies the rows for it.
    if (chosen && st.accept_completion(*chosen)) {
      changed = true;
      relayout(st, env);
    }
  }

  // Activated means the text changed, not that the body was clicked.
  r.activated = changed;
  // Focus is read again at the end because the widgets above may have moved it; the next frame's
  // shortcuts and Tab handling depend on this value.
  st.had_focus = in.focused == r.id;
  r.has_focus = st.had_focus;
  ctx.end_container();
  ctx.pop_id();
  return r;
}

}  // namespace welmo_widgets::code_editor
