/*
 * Draws and drives a multi-line text editor that is rebuilt every frame around a persistent text
 * buffer. The text is cut into visual rows, and pointer, wheel, typed characters and keys then act
 * on the caret and the buffer. The rows are laid out again before the visible ones become leaves,
 * and selection and caret are painted on top. The row offsets point into the buffer, so each edit
 * makes them stale until layout_rows runs again. Hit tests, wrapping and painting use the
 * rectangle of the previous frame. Editing rules not tied to rows are delegated to text_edit.
 */
#include "welmo-widgets/text_area.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo-widgets/text_input.hpp"
#include "control.hpp"
#include "text_edit.hpp"

namespace welmo_widgets::text_area {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_core::context::WidgetKind;
using welmo_core::keys::KeyKind;
using welmo_layout::text_sizer::TextSizer;
namespace ti = text_input;

// The padding enters both the layout style and the maths for wrapping, hit tests and painting.
// Both must use the same values, or clicks and caret drift away from the text.
constexpr float kPadX = 10.0f;
constexpr float kPadY = 5.0f;
// Wrapping needs a width: before the first layout the lines do not wrap.
constexpr float kNoWrap = 1.0e9f;

// What the area keeps between frames besides the text: its rows, for the
// text, width and size they were laid out for, and the view.
struct AreaState {
  std::vector<ti::VisualRow> rows;
  // These four values are the key of the cached rows. The starting revision and the negative width
  // are there to mismatch, so that the first call lays the rows out.
  std::uint64_t revision = ~std::uint64_t{0};
  std::uint64_t identity = 0;
  float wrap_width = -1.0f;
  float font = 0.0f;
  // The first row shown.
  std::uint64_t top = 0;
  // The x that Up and Down keep across rows of different lengths.
  std::optional<float> sticky_x;
  // Wheel movement not yet a whole row.
  float wheel = 0.0f;
};

// Rejects NaN, infinite and empty boxes. The zeroed box used when there is no previous rectangle
// fails here too, which turns off wrapping, hit tests and painting for that frame.
bool usable_box(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// Replaces the top byte and keeps the colour: 0xFF112233 with alpha 0x4C gives 0x4C112233.
std::uint32_t alpha_of(std::uint32_t c, std::uint32_t a) noexcept { return (c & 0x00FFFFFFu) | (a << 24); }

// Returns at once when text, width and font are unchanged, so it is cheap to call before each use
// of the rows. It leaves at least one row behind, which code computing rows.size() - 1 relies on.
void layout_rows(AreaState& a, gap_buffer::GapBuffer& buffer, float width, float font, TextSizer& measurer) {
  if (a.revision == buffer.revision() && a.identity == buffer.identity() && a.wrap_width == width && a.font == font)
    return;
  a.revision = buffer.revision();
  a.identity = buffer.identity();
  a.wrap_width = width;
  a.font = font;
  a.rows.clear();
  const std::string_view text = buffer.slice(0, buffer.len());
  for (std::uint64_t line = 0; line < buffer.line_count(); ++line)
    ti::wrapped_rows(line, buffer.line_start(line), buffer.line_end(line), text, width, font, measurer, a.rows);
  if (a.rows.empty()) a.rows.push_back({0, 0, 0, true});
}

// The row that shows the caret at `pos`: at a soft break the caret stands
// at the start of the next row, at a line's end on that line's last row.
std::size_t row_of(const std::vector<ti::VisualRow>& rows, std::uint64_t pos) noexcept {
  // With rows [0,6) and [6,11) of one line, position 6 fails the first row, because the next row
  // has the same line, and lands on the second. With "ab\ncd", rows [0,2) and [3,5), position 2
  // stays on the first.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ti::VisualRow& r = rows[i];
    if (pos < r.start) continue;
    if (pos < r.end) return i;
    if (pos == r.end && (i + 1 == rows.size() || rows[i + 1].line != r.line)) return i;
  }
  return rows.empty() ? 0 : rows.size() - 1;
}

std::string_view row_text(std::string_view text, const ti::VisualRow& r) noexcept {
  // Both ends are clamped to the text, start first, so substr never gets a start past the end and
  // the length cannot wrap below zero.
  const std::uint64_t s = std::min<std::uint64_t>(r.start, text.size());
  const std::uint64_t e = std::clamp<std::uint64_t>(r.end, s, text.size());
  return text.substr(s, e - s);
}

// The caret's x inside its row, from the row's start.
float x_in_row(std::string_view text, const ti::VisualRow& r, std::uint64_t pos, float font, TextSizer& measurer) {
  const std::uint64_t s = std::min<std::uint64_t>(r.start, text.size());
  // A position before the row counts as the row's start and gives the width of an empty string.
  const std::uint64_t c = std::clamp<std::uint64_t>(pos, s, text.size());
  return ti::text_width(text.substr(s, c - s), font, 0, measurer);
}

// The offset in row `r` nearest to x.
std::uint64_t offset_at(std::string_view text, const ti::VisualRow& r, float x, float font, TextSizer& measurer) {
  const std::string_view t = row_text(text, r);
  std::uint64_t o = r.start + ti::offset_for_x(t, x, font, measurer);
  // A soft-wrapped row ends where the next begins: the caret after its last
  // char would show on the next row, so it stops before it.
  if (o == r.end && r.end > r.start && !t.empty() && t.back() == ' ') --o;
  return o;
}

}  // namespace

// Returns the container's response, with activated set when the text changed this frame. The ids
// and the container opened here are closed at the bottom, so an early return in between would
// leave the context's stacks unbalanced.
Response text_area(text_input_state::TextInputState& st, Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                   std::string_view id, std::uint32_t width_mode, float width_value, AreaRows want,
                   TextSizer& measurer) {
  ctx.push_id(id);
  auto& in = ctx.input;
  // Disabled blocks focus, keys and the pointer. Read-only still allows focus, caret movement,
  // selection and copying, and blocks just the edits.
  const bool disabled = st.disabled || basic::control::scope_disabled(ctx);
  const bool read_only = st.read_only || ctx.read_only();
  const bool editable = !disabled && !read_only;
  const float font = text_field::field_font_size(theme);
  // Stored rectangles and paint commands are in device pixels, the rest of the maths in logical
  // units. An unusable scale becomes 1, so the divisions below stay finite.
  const float s = std::isfinite(ctx.scale) && ctx.scale > 0 ? ctx.scale : 1.0f;
  // Whole units keep the rows evenly spaced: a measured height of 18.4 with font size 14 gives
  // ceil(20.4) = 21.
  const float row_h = std::ceil(std::max(measurer.measure("Ag", 0, font, false, 0.0f).height, font) + 2.0f);
  // std::clamp needs its low bound not above its high one. A request of 0 and 0 becomes 1 and 1,
  // and 3 and 2 becomes 3 and 3.
  const std::uint32_t min_rows = std::max<std::uint32_t>(want.min_rows, 1);
  const std::uint32_t max_rows = std::max(want.max_rows, min_rows);
  st.buffer.note_frame_time(ctx.elapsed);

  const welmo_core::id::WidgetId wid = ctx.id_stack.labelled_id("ta_box");
  welmo_core::context::Box prev{};
  if (const welmo_core::context::NodeRect* r = ctx.prev_rect_of(wid)) prev = r->rect;
  const bool prev_ok = usable_box(prev);
  // A previous box 440 device pixels wide at scale 2 is 220 units, less 20 of padding: the rows
  // wrap at 200.
  const float wrap = prev_ok ? std::max(prev[2] / s - 2.0f * kPadX, ti::kMinWrapWidth) : kNoWrap;

  // The state is stored under the widget's id, so view and cached rows last from frame to frame.
  basic::StateLease<AreaState> lease(ctx, wid, kAreaKey);
  AreaState& area = lease.value;
  layout_rows(area, st.buffer, wrap, font, measurer);
  // The box grows with its text between the two limits: with 3 and 6, two rows give 3 and ten give
  // 6. This is taken before input, so a row added by an edit changes the height in the next frame.
  const auto shown = static_cast<std::uint64_t>(
      std::clamp<std::size_t>(area.rows.size(), min_rows, max_rows));
  const float height = static_cast<float>(shown) * row_h + 2.0f * kPadY;

  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = welmo_layout::style::SizeSpec{static_cast<welmo_layout::style::SizeKind>(width_mode), width_value};
  style.height = welmo_layout::style::SizeSpec::px(height);
  style.min_width = 100.0f;
  style.flex_shrink = 0.0f;
  style.padding = {kPadX, kPadY, kPadX, kPadY};
  style.overflow_x = welmo_layout::style::Overflow::Hidden;
  style.overflow_y = welmo_layout::style::Overflow::Hidden;
  const std::uint32_t node = ctx.begin_container("ta_box", WidgetKind::TextInput, style, welmo_core::context::kInFlow);
  // The node index is checked before each use, since begin_container may return one outside the
  // node list.
  const bool have_node = node < ctx.nodes.size();
  if (have_node && !disabled) ctx.set_focusable(node);
  Response r = have_node ? ctx.interact(ctx.nodes[node].id, node, !disabled, disabled) : Response{};
  r.node = node;
  st.last_id = r.id;
  if (have_node) {
    ctx.nodes[node].cursor = disabled ? basic::control::kCursorNotAllowed
                                      : (read_only ? basic::control::kCursorDefault : basic::control::kCursorText);
    ctx.set_text_input(node, editable ? 1 : 0, 0, 0);
  }

  // Converted to logical units, because the pointer position is compared with these values
  // directly.
  const float fx = prev[0] / s, fy = prev[1] / s, fw = prev[2] / s, fh = prev[3] / s;
  const float text_left = fx + kPadX, text_top = fy + kPadY;
  const float px = in.pointer_pos.x, py = in.pointer_pos.y;
  const bool over = prev_ok && px >= fx && px < fx + fw && py >= fy && py < fy + fh;
  bool changed = false;
  bool moved = false;  // the caret moved by key or pointer: the view follows it
  bool keyboard_input = false;
  std::optional<std::string> publish;

  // The row under a pointer y, and the offset under the pointer.
  const auto pointer_offset = [&] {
    const std::string_view text = st.buffer.slice(0, st.buffer.len());
    // A pointer above the first row counts as on it. With text_top 100, row height 21 and y 150,
    // two whole rows fit, so a view starting at row 4 gives row 6. Below the text the last row is
    // used.
    const float rows_down = std::floor(std::max(py - text_top, 0.0f) / row_h);
    const std::uint64_t below = std::isfinite(rows_down) ? static_cast<std::uint64_t>(rows_down) : 0;
    const std::size_t row = std::min<std::size_t>(area.rows.size() - 1, area.top + below);
    return offset_at(text, area.rows[row], px - text_left, font, measurer);
  };

  if (!disabled && prev_ok && r.secondary_clicked) {
    // The click just records the point and the flag. The menu is run by the context_menu call
    // further down, after the keys.
    st.menu_open = true;
    st.press_point[0] = px;
    st.press_point[1] = py;
  }

  // Wheel: whole rows, when there are more rows than shown.
  if (over && area.rows.size() > shown && in.scroll_delta_y != 0) {
    // The fraction is carried over so that small movements add up. A delta of 160 makes the sum
    // -2.5: the view moves up two rows and -0.5 remains.
    area.wheel -= static_cast<float>(in.scroll_delta_y) / 64.0f;
    // Cleared so that code reading the same input later in the frame does not scroll as well.
    in.scroll_delta_y = 0;
    const float whole = std::trunc(area.wheel);
    area.wheel -= whole;
    const auto limit = static_cast<std::int64_t>(area.rows.size() - shown);
    // The sum is signed because it may fall below zero, where the unsigned row index would wrap to
    // a huge value.
    area.top = static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(area.top) + static_cast<std::int64_t>(whole), 0, limit));
  }

  if (r.has_focus && !disabled) {
    // Pointer.
    const bool pressed = in.button_pressed[0] && over;
    if (text_edit::pointer_select(st, in, over, pointer_offset)) {
      // A press leaves the view where it is, while a drag makes it follow the caret.
      moved = !pressed;
      if (pressed) area.sticky_x.reset();
    }

    text_edit::EditFrame edits;
    edits.editable = editable;
    // The frame's typed characters all go in before its key events. Pointer selection comes
    // earlier still, while the rows match the text.
    text_edit::type_chars(st, in.chars, edits);
    for (std::size_t k = 0; k < in.key_events.size(); ++k) {
      const welmo_core::keys::KeyEvent e = in.key_events[k];
      if (e.pressed == 0 || in.is_consumed(k)) continue;
      if (editable) edits.keyboard_input = true;
      const bool ctrl = (e.modifiers.ctrl & 1) != 0 || (e.modifiers.win & 1) != 0;
      const bool alt = (e.modifiers.alt & 1) != 0;
      const bool shift = (e.modifiers.shift & 1) != 0;
      const bool enter = e.key.kind == KeyKind::kEnter ||
                         (e.key.kind == KeyKind::kKeyCode && e.key.code == welmo_core::keys::kNumpadEnter);
      bool vertical = false;
      bool handled = false;
      // Rows are as the last edit left them: lay them out again first.
      layout_rows(area, st.buffer, wrap, font, measurer);
      const std::string_view text = st.buffer.slice(0, st.buffer.len());
      const std::size_t row = row_of(area.rows, st.buffer.cursor());
      if (enter) {
        // With Ctrl or Alt, Enter belongs to the caller (Ctrl+Enter commits).
        if (!ctrl && !alt && editable) {
          if (!st.max_chars || st.buffer.char_count() < *st.max_chars) {
            st.buffer.replace_selection("\n");
            edits.changed = true;
          }
          // At the character limit nothing is inserted, but the key still counts as handled and is
          // consumed.
          handled = true;
        }
      } else if ((e.key.kind == KeyKind::kUp || e.key.kind == KeyKind::kDown || e.key.kind == KeyKind::kPageUp ||
                  e.key.kind == KeyKind::kPageDown) &&
                 !ctrl && !alt) {
        const bool up = e.key.kind == KeyKind::kUp || e.key.kind == KeyKind::kPageUp;
        // A page is one row less than the box shows, so one row stays in sight as a guide: 6 rows
        // step by 5, and a single row still steps by 1.
        const auto step = static_cast<std::int64_t>(
            e.key.kind == KeyKind::kUp || e.key.kind == KeyKind::kDown ? 1 : std::max<std::uint64_t>(shown - 1, 1));
        // Set by the first vertical key and kept by those that follow, so passing through a short
        // row does not lose the column.
        if (!area.sticky_x) area.sticky_x = x_in_row(text, area.rows[row], st.buffer.cursor(), font, measurer);
        const std::int64_t last = static_cast<std::int64_t>(area.rows.size()) - 1;
        const std::int64_t target = static_cast<std::int64_t>(row) + (up ? -step : step);
        std::uint64_t pos = 0;
        // Moving past either end goes to the start or end of the whole text: Page Up from row 2
        // with a step of 5 aims at -3 and gives offset 0.
        if (target < 0) {
          pos = 0;
        } else if (target > last) {
          pos = st.buffer.len();
        } else {
          pos = offset_at(text, area.rows[static_cast<std::size_t>(target)], *area.sticky_x, font, measurer);
        }
        (void)st.buffer.set_cursor(pos, shift);
        vertical = true;
        handled = true;
      } else if ((e.key.kind == KeyKind::kHome || e.key.kind == KeyKind::kEnd) && !ctrl && !alt) {
        const ti::VisualRow& rr = area.rows[row];
        std::uint64_t pos = e.key.kind == KeyKind::kHome ? rr.start : rr.end;
        if (e.key.kind == KeyKind::kEnd) {
          // The end of a soft-wrapped row is the start of the next one.
          const std::string_view t = row_text(text, rr);
          if (row + 1 < area.rows.size() && area.rows[row + 1].line == rr.line && !t.empty()) --pos;
        }
        (void)st.buffer.set_cursor(pos, shift);
        handled = true;
      } else {
        // Home and End with Ctrl or Alt also arrive here, where they act on the whole text instead
        // of the row.
        handled = text_edit::shared_key(st, e, ctx.clipboard_in, edits);
      }
      // Keys nobody handled stay unconsumed, so the caller can still see Ctrl+Enter.
      if (!handled) continue;
      in.consume_key(k);
      moved = true;
      if (!vertical) area.sticky_x.reset();
    }
    // Typed characters do not pass through the key loop, so the kept column is dropped for them
    // here.
    if (edits.changed) area.sticky_x.reset();
    changed = edits.changed;
    keyboard_input = edits.keyboard_input;
    publish = std::move(edits.publish);
  }
  // Assigned only when something was copied or cut, so an earlier clipboard value is not wiped.
  if (publish) ctx.clipboard_out = std::move(publish);

  // The call stands left of the || so that it runs even when the text already changed. Swapped, an
  // open menu would be skipped in frames with typing.
  changed = text_edit::context_menu(st, ctx, theme, measurer, editable, false) || changed;
  if (changed) r.activated = true;

  // The rows after this frame's edits, and a view that holds the caret.
  layout_rows(area, st.buffer, wrap, font, measurer);
  const std::string_view text = st.buffer.slice(0, st.buffer.len());
  const std::size_t caret_row = row_of(area.rows, st.buffer.cursor());
  // Counted afresh because edits may have changed the rows. The cap at the row count keeps the
  // subtraction below from wrapping: two rows with a minimum of 3 give 2, and a limit of 0.
  const std::uint64_t visible = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(std::clamp<std::size_t>(area.rows.size(), min_rows, max_rows)), area.rows.size());
  const std::uint64_t top_limit = area.rows.size() - visible;
  // Without this condition the wheel could never scroll the caret out of view, as each frame would
  // pull the view back.
  if ((changed || moved) && r.has_focus) {
    if (caret_row < area.top) area.top = caret_row;
    // Scrolls just far enough: with 6 visible rows, top 0 and the caret on row 8, top becomes 3
    // and rows 3 to 8 show.
    if (caret_row >= area.top + visible) area.top = caret_row + 1 - visible;
  }
  // Needed after deletions, when the old top may lie beyond the remaining rows.
  area.top = std::min(area.top, top_limit);

  // The rows shown, one line of text each.
  const bool placeholder = text.empty() && !st.placeholder.empty();
  const float opacity = disabled ? theme.disabled_opacity : 1.0f;
  const std::uint32_t ink = welmo_math::color::scale_alpha(placeholder ? theme.ink_muted : theme.ink_primary, opacity);
  for (std::uint64_t i = area.top; i < area.top + visible && i < area.rows.size(); ++i) {
    welmo_core::context::LeafOptions lo;
    lo.style.width = welmo_layout::style::SizeSpec::percent(100.0f);
    lo.style.height = welmo_layout::style::SizeSpec::px(row_h);
    lo.style.flex_shrink = 0.0f;
    lo.font_size = font;
    const std::string_view shown_text = placeholder ? std::string_view(st.placeholder) : row_text(text, area.rows[i]);
    // The row leaves share one label, so the row index is what keeps their ids distinct.
    ctx.push_index_id(i);
    const Response row = ctx.add_leaf("ta_row", shown_text, lo, measurer);
    if (row.node < ctx.nodes.size()) {
      ctx.set_node_text_style(row.node, 0, font, -0.005f, 0, measurer);
      ctx.nodes[row.node].text_colour = ink;
    }
    ctx.pop_id();
  }

  if (have_node) {
    ctx.nodes[node].text_colour = ink;
    // The name carries the whole text, including rows scrolled out of view.
    ctx.set_accessible_name(node, placeholder ? std::string_view(st.placeholder) : text);
    text_edit::paint_well(ctx, node, r.id, theme, disabled, r.hovered, r.has_focus, st.invalid);
  }

  // Selection and caret, device pixels, on last frame's rectangle.
  st.draw_scratch.clear();
  if (have_node && prev_ok && r.has_focus && !disabled) {
    const welmo_math::cmd_buf::ClipRect clip{prev[0], prev[1], prev[0] + prev[2], prev[1] + prev[3]};
    const auto row_y = [&](std::size_t i) {
      // The subtraction is signed so that a row above the view would get a smaller y instead of a
      // wrapped one. Row 7 with top 4 and height 21 lies 63 below text_top.
      return text_top + static_cast<float>(static_cast<std::int64_t>(i) - static_cast<std::int64_t>(area.top)) * row_h;
    };
    if (const std::optional<std::uint64_t> anchor = st.buffer.anchor(); anchor && *anchor != st.buffer.cursor()) {
      const std::uint64_t lo = std::min(*anchor, st.buffer.cursor()), hi = std::max(*anchor, st.buffer.cursor());
      for (std::size_t i = area.top; i < area.top + visible && i < area.rows.size(); ++i) {
        const ti::VisualRow& rr = area.rows[i];
        if (rr.end < lo || rr.start > hi) continue;
        const float x0 = x_in_row(text, rr, std::max(lo, rr.start), font, measurer);
        // A selected line feed shows as a little room after the row's text.
        const bool through = hi > rr.end;
        // An empty row inside the selection has no text width, so this extra, 5.6 at font size 14,
        // is all that shows it as selected.
        const float x1 = x_in_row(text, rr, std::min(hi, rr.end), font, measurer) + (through ? font * 0.4f : 0.0f);
        // Written as a negation so that a NaN width is skipped too.
        if (!(x1 > x0)) continue;
        st.draw_scratch.push_back(welmo_math::cmd_buf::rounded_rect_cmd(
            {(text_left + x0) * s, row_y(i) * s, (text_left + x1) * s, (row_y(i) + row_h) * s}, clip,
            {2 * s, 2 * s, 2 * s, 2 * s}, alpha_of(theme.accent_glacial, 0x4C), alpha_of(theme.accent_glacial, 0x4C),
            0, 0.0f));
      }
    }
    if (caret_row >= area.top && caret_row < area.top + visible) {
      const float cx = text_left + x_in_row(text, area.rows[caret_row], st.buffer.cursor(), font, measurer);
      const float cy = row_y(caret_row) + 1.0f;
      // Given in logical units, unlike the paint commands below, which are multiplied by the
      // scale.
      ctx.set_ime_rect(cx, cy, 2.0f, row_h - 2.0f);
      std::uint32_t alpha = 0xFF;
      // Right after keyboard input, or with reduced motion, the caret stays fully opaque.
      // Otherwise it fades along a cosine: phase 0 gives 255, phase 0.5 gives 71. The fallback
      // 0xA3 is 163, the middle of that range.
      if (!keyboard_input && !theme.reduced_motion) {
        const double t = in.caret_phase;
        alpha = std::isfinite(t) ? static_cast<std::uint32_t>(std::lround(
                                       ((std::cos(2.0 * std::numbers::pi * t) * 0.5 + 0.5) * 0.72 + 0.28) * 255.0))
                                 : 0xA3u;
        // The fade needs a new frame each time, so the box is marked for repaint and another frame
        // requested.
        welmo_core::damage::add_repaint_rect(ctx.damage, {prev[0], prev[1], prev[2], prev[3]});
        ctx.repaint_requested = 1;
        ctx.wants_another_frame = 1;
      }
      // Rounded to a whole device pixel so the caret's left edge stays sharp.
      const float x = std::round(cx * s);
      st.draw_scratch.push_back(welmo_math::cmd_buf::rounded_rect_cmd(
          {x, std::round(cy * s), x + 1.75f * s, std::round((cy + row_h - 2.0f) * s)}, clip,
          {0.75f * s, 0.75f * s, 0.75f * s, 0.75f * s}, alpha_of(theme.accent_glacial, alpha),
          alpha_of(theme.accent_glacial, alpha), 0, 0.0f));
    }
    if (!st.draw_scratch.empty()) ctx.paint(node, st.draw_scratch);
  }

  ctx.end_container();
  ctx.pop_id();
  return r;
}

}  // namespace welmo_widgets::text_area
