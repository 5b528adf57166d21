/*
 * Draws a command palette and runs its input: a shortcut opens it, typing filters and ranks the
 * entries, and a key or click picks one, whose id is returned to the caller. A call handles
 * opening and closing first, then the query field, then ranking, selection and scrolling, and last
 * the rows and the result. The caller's state holds the query, the selection and the ranked list,
 * while a view record in the state map keeps scroll position, drag motion and the focus to restore
 * between frames. Ranking must come before anything that counts or indexes rows.
 */
#include "welmo-widgets/virtual_views/command_palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string_view>

#include "fmt/format.h"
#include "oslayer/utf8.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo-widgets/virtual_views/list_state.hpp"

namespace welmo_widgets::virtual_views::command_palette {

namespace {

using palette_model::CommandPaletteState;
using palette_model::PaletteEntry;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
namespace keys = welmo_core::keys;

// Limits the text measuring per label, since each underline needs two measurements.
constexpr std::size_t kMaxUnderlines = 16;
// The select key of remote controls and game pads (unnamed among the kinds).
constexpr std::uint8_t kNavSelectKind = 19;
// Shown in the footer only when the whole list fits; a longer list shows its row range there.
constexpr std::string_view kHints = "\u2191\u2193 Navigate  \u21b5 Execute  Esc Close";

// Compares the whole modifier set, so Ctrl together with Shift does not count.
bool exactly_ctrl_or_meta(const keys::Modifiers& m) noexcept {
  const keys::Modifiers ctrl{1, 0, 0, 0};
  const keys::Modifiers meta{0, 0, 0, 1};
  return m == ctrl || m == meta;
}

// K can arrive as its own key kind or as a character, while P is matched only as a character.
bool is_toggle_key(const keys::Key& k) noexcept {
  if (k.kind == keys::kLetterK) return true;
  return k.kind == keys::kCharacter && (k.code == 'k' || k.code == 'K' || k.code == 'p' || k.code == 'P');
}

// Requires that no modifier is held, so Ctrl+Home, for one, does not move the selection.
bool pressed(const Context& ctx, std::uint8_t kind) noexcept {
  return std::any_of(ctx.input.key_events.begin(), ctx.input.key_events.end(), [&](const keys::KeyEvent& e) {
    return e.pressed != 0 && e.key.kind == kind && e.modifiers == keys::Modifiers{};
  });
}

// The numpad's Enter arrives as a raw key code and needs its own test.
bool enter_pressed(const Context& ctx) noexcept {
  return std::any_of(ctx.input.key_events.begin(), ctx.input.key_events.end(), [](const keys::KeyEvent& e) {
    if (e.pressed == 0 || !(e.modifiers == keys::Modifiers{})) return false;
    return e.key.kind == keys::kEnter || (e.key.kind == keys::kKeyCode && e.key.code == keys::kNumpadEnter);
  });
}

float font(float base, const welmo_theme::tokens::ThemeTokens& theme) noexcept {
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  return std::max(9.0f, std::round(base * theme.text_scale));
}

// The right and bottom edges are excluded, so a point on the border of two touching boxes belongs
// to one of them only.
bool inside(const welmo_core::context::Box& b, float x, float y) noexcept {
  return x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3];
}

// The byte offset of char index `chars` in a UTF-8 text (the end when short).
std::size_t byte_of_char(std::string_view s, std::uint64_t chars) noexcept {
  std::size_t pos = 0;
  // Each step moves past one whole character: in a text starting with a two-byte letter, index 1
  // gives offset 2.
  for (std::uint64_t i = 0; i < chars && pos < s.size(); ++i) (void)oslayer::utf8::next(s, pos);
  return pos;
}

// Underlines under the matched chars of a label, from its last-frame rect.
void underline(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, CommandPaletteState& state,
               const PaletteEntry& e, std::string_view filter, std::uint32_t node, const welmo_core::context::Box& r,
               float size, float opacity, welmo_layout::text_sizer::TextSizer& measurer) {
  // A label without a usable rect from the last frame gets its underlines once it has one.
  if (!(r[2] > 0 && r[3] > 0)) return;
  if (!palette_model::fuzzy_match(e.label, filter, state.match_positions)) return;
  const float s = ctx.scale;
  std::vector<welmo_math::draw_cmd::DrawCmd> bars;
  const std::size_t n = std::min(state.match_positions.size(), kMaxUnderlines);
  const std::uint32_t colour = welmo_math::color::scale_alpha(theme.accent_glacial, 0.9f * opacity);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = state.match_positions[i];
    // The two offsets bracket one matched character, and the bar spans the difference between the
    // two prefix widths. With widths 20 and 27 at scale 2, the bar starts 8 + 40 = 48 from the
    // label's left edge and is 14 wide.
    const std::size_t a = byte_of_char(e.label, c);
    const std::size_t b = byte_of_char(e.label, c + 1);
    const float pre = measurer.measure(std::string_view(e.label).substr(0, a), 0, size, false, 0).width * s;
    const float end = measurer.measure(std::string_view(e.label).substr(0, b), 0, size, false, 0).width * s;
    const float x = r[0] + 4.0f * s + pre;
    const float w = std::max(end - pre, 4.0f * s);
    // A character that would reach past the label's right edge gets no bar.
    if (x + w > r[0] + r[2]) continue;
    const float y = r[1] + r[3] - 4.0f * s;
    const float h = std::max(1.8f * s, 1.2f);
    const float rr = 0.8f * s;
    bars.push_back(welmo_math::cmd_buf::rounded_rect_cmd({x, y, x + w, y + h}, {r[0], r[1], r[0] + r[2], r[1] + r[3]},
                                                         {rr, rr, rr, rr}, colour, colour, 0, 0.0f));
  }
  // The positions are scratch space shared by all rows, so they are emptied after use.
  state.match_positions.clear();
  if (!bars.empty()) ctx.paint(node, bars);
}

// The selection highlight glides to the selected row on a spring pair (its
// top and height) and carries an accent bar at its left.
void paint_highlight(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, welmo_core::id::WidgetId pid,
                     std::uint32_t panel, const welmo_core::context::Box& row, float progress) {
  const float s = ctx.scale;
  const auto& sp = theme.spring_snappy;
  // Channels 1 and 2 belong to the highlight, as channel 0 of the same id drives the opening.
  // Reduced motion jumps straight to the target, and so does a spring value that is not finite.
  const auto follow = [&](std::uint32_t channel, float target) {
    if (theme.reduced_motion) return target;
    const float v = ctx.springs.animate(pid, channel, target, sp.omega0, sp.zeta);
    if (!ctx.springs.is_settled(pid, channel).settled) ctx.repaint_requested = 1;
    return std::isfinite(v) ? v : target;
  };
  const float y = follow(1, row[1]);
  const float h = std::max(follow(2, row[3]), 0.0f);
  const float x0 = row[0];
  const float x1 = row[0] + row[2];
  const float alpha = theme.is_high_contrast ? 52.0f : basic::row_tints::is_light(theme) ? 24.0f : 23.0f;
  const std::uint32_t fill = welmo_math::color::scale_alpha(
      (theme.accent_glacial & 0x00FFFFFFu) | 0xFF000000u, alpha / 255.0f * std::clamp(progress, 0.0f, 1.0f));
  const float r = std::max(theme.radius_modal - 10.0f, 0.0f) * s;
  const welmo_math::cmd_buf::ClipRect clip{x0, y, x1, y + h};
  const float bw = std::max(2.5f * s, 2.0f);
  // The accent bar is inset by 5 at top and bottom: at scale 1 a row 32 high gets a bar 22 high.
  const float bh = std::max(h - 10.0f * s, 6.0f);
  const float br = 1.25f * s;
  const std::array<welmo_math::draw_cmd::DrawCmd, 2> cmds{
      welmo_math::cmd_buf::rounded_rect_cmd({x0, y, x1, y + h}, clip, {r, r, r, r}, fill, fill, 0, 0.0f),
      welmo_math::cmd_buf::rounded_rect_cmd({x0 + 3.0f * s, y + 5.0f * s, x0 + 3.0f * s + bw, y + 5.0f * s + bh}, clip,
                                            {br, br, br, br}, theme.accent_glacial, theme.accent_glacial, 0, 0.0f)};
  ctx.paint(panel, cmds);
}

// Moves `top` by the whole rows of an accumulated distance, keeping the rest.
void step_rows(PaletteView& view, float& accum, float row_px, std::uint64_t max_top) {
  // Truncation works the same in both directions: with rows of 20, a distance of 50 moves 2 rows
  // and keeps 10, and -50 moves -2 and keeps -10.
  const float rows = std::trunc(accum / row_px);
  if (rows == 0.0f) return;
  accum -= rows * row_px;
  // The sum is done in double so that a move above the first row goes negative and is clamped to
  // 0; unsigned arithmetic would wrap to a huge row.
  const auto t = static_cast<double>(view.top) + static_cast<double>(rows);
  view.top = static_cast<std::uint64_t>(std::clamp(t, 0.0, static_cast<double>(max_top)));
}

// Drag with fling, wheel and the scroll zone of a list longer than the window.
void scroll(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, CommandPaletteState& state, PaletteView& view,
            const welmo_core::context::NodeRect& panel, std::uint64_t count) {
  auto& in = ctx.input;
  // The count must exceed the window, or this unsigned subtraction wraps. The caller checks it.
  const std::uint64_t max_top = count - kVisibleRows;
  const float dt = std::max(basic::kinetic::clamp_dt(ctx.last_dt), 0.001f);
  const auto& box = panel.viewport_box;
  const bool in_panel = in.pointer_valid && inside(box, in.pointer_pos.x, in.pointer_pos.y);

  // A press in the strip along the panel's right edge grabs the scroll zone, and the grab lasts
  // until the button is released or the pointer leaves the panel.
  if (in_panel && in.button_pressed[0] && in.pointer_pos.x >= box[0] + box[2] - kZonePx) state.scrollbar_drag = true;
  if (state.scrollbar_drag) {
    if (!in.button_down[0] || !in_panel) {
      state.scrollbar_drag = false;
    } else {
      // The zone starts 44 below the panel's top and is 70 shorter than the panel, but at least 20
      // long. In a panel 370 high, a pointer 194 below the top is halfway, so a largest top of 9
      // gives row 5.
      const float t = std::clamp((in.pointer_pos.y - (box[1] + 44.0f)) / std::max(box[3] - 70.0f, 20.0f), 0.0f, 1.0f);
      view.top = std::min(max_top, static_cast<std::uint64_t>(std::round(static_cast<float>(max_top) * t)));
    }
  }

  // A drag starts once the held pointer is 4 px from where it went down in
  // the panel, and then follows it frame by frame.
  bool active = false;
  // The previous position must be valid too, since the movement is the difference between the two.
  const bool held = in.button_down[0] && in.pointer_valid && in.prev_pointer_valid;
  const float ox = in.pointer_pos.x - in.last_press_pos.x;
  const float oy = in.pointer_pos.y - in.last_press_pos.y;
  const bool started_here = inside(box, in.last_press_pos.x, in.last_press_pos.y);
  // A press that began outside the panel does not scroll it, and the scroll zone takes precedence
  // over a list drag.
  if (!state.scrollbar_drag && held && started_here && (view.dragging || ox * ox + oy * oy > 16.0f)) {
    active = true;
    const float rdx = in.pointer_pos.x - in.prev_pointer_pos.x;
    const float rdy = in.pointer_pos.y - in.prev_pointer_pos.y;
    const float gain = basic::kinetic::drag_gain(rdx, rdy, dt);
    const float dy = rdy * gain;
    // The sign is reversed so that the rows follow the pointer: dragging up raises the top row.
    view.drag_accum -= dy;
    step_rows(view, view.drag_accum, kDragRowPx, max_top);
    view.drag_velocity = basic::kinetic::filter_velocity(view.drag_velocity, -dy, dt);
    // Taking hold of the list stops a fling that is still running.
    view.fling_velocity = 0;
  }
  // The drag flag still holds last frame's state here, which is how the release is noticed. The
  // filtered drag speed then becomes the fling, or nothing under reduced motion.
  if (!active && view.dragging) {
    view.fling_velocity = theme.reduced_motion ? 0.0f : basic::kinetic::fling(view.drag_velocity);
    view.drag_velocity = 0;
    view.drag_accum = 0;
    if (view.fling_velocity != 0) ctx.repaint_requested = 1;
  } else if (!active && view.fling_velocity != 0) {
    // The fling loses speed each frame and ends at 8 or below, where the leftover distance is
    // dropped as well.
    if (std::fabs(view.fling_velocity) > 8.0f) {
      view.scroll_accum += dt * view.fling_velocity;
      step_rows(view, view.scroll_accum, kDragRowPx, max_top);
      view.fling_velocity *= basic::kinetic::fling_decay(view.fling_velocity, dt);
      ctx.repaint_requested = 1;
    } else {
      view.fling_velocity = 0;
      view.scroll_accum = 0;
    }
  }
  // Set only after the branches above have compared it with this frame's drag.
  view.dragging = active;

  if (in_panel && in.scroll_delta_y != 0) {
    // A wheel delta of 64 changes the accumulator by 1, and a positive delta moves toward the top.
    view.scroll_accum -= static_cast<float>(in.scroll_delta_y) / 64.0f;
    // Consumes the wheel so that code running later in the frame does not scroll with the same
    // movement.
    in.scroll_delta_y = 0;
    view.fling_velocity = 0;
    step_rows(view, view.scroll_accum, kWheelRowPx, max_top);
  }
}

}  // namespace

// The drag curve of every kinetic surface.
std::array<float, 2> drag_scroll_gain(float dx, float dy, float dt) noexcept {
  // One gain for both axes keeps the direction of the movement.
  const float g = basic::kinetic::drag_gain(dx, dy, dt);
  return {dx * g, dy * g};
}

// Returns the id of the entry run in this frame, otherwise nothing. It has to be called while the
// palette is closed too, because it reads the shortcut itself and plays the closing animation.
std::optional<std::string> command_palette(Context& ctx, CommandPaletteState& state,
                                           const welmo_theme::tokens::ThemeTokens& theme,
                                           std::span<const PaletteEntry> entries,
                                           welmo_layout::text_sizer::TextSizer& measurer) {
  // The panel is the node labelled "CommandPalette" in the caller's scope;
  // its id keys the palette's record and springs and names it as an overlay.
  const welmo_core::id::WidgetId pid = ctx.id_stack.labelled_id("CommandPalette");
  // A copy is edited during the call, so both ways out have to store the record again.
  PaletteView view = ctx.state_map.get_or_default<PaletteView>(pid, kViewTag);
  auto& in = ctx.input;

  // Shortcut: one flip per frame.
  if (state.shortcut_enabled) {
    const bool flip = std::any_of(in.key_events.begin(), in.key_events.end(), [](const keys::KeyEvent& e) {
      return e.pressed != 0 && exactly_ctrl_or_meta(e.modifiers) && is_toggle_key(e.key);
    });
    if (flip) state.open = !state.open;
  }
  // Dismissal; another overlay above the palette keeps Escape.
  if (state.open && (pressed(ctx, keys::kEscape) || pressed(ctx, keys::kBrowserBack)) &&
      overlays::consume_escape(ctx, pid)) {
    // The overlay check stands last in the condition, so Escape is claimed only when the palette
    // is open and a closing key was pressed.
    state.open = false;
    if (view.restore_focus != 0) in.focused = view.restore_focus;
  }
  const bool opening = state.open && !view.was_open;
  // Must run before the query field takes the focus below, or the palette would later restore the
  // focus to itself. An id of 0 means that nothing had it.
  if (opening && in.focused != 0) view.restore_focus = in.focused;

  // Open progress.
  const auto& sp = theme.spring_spatial;
  float p = theme.reduced_motion ? (state.open ? 1.0f : 0.0f)
                                 : ctx.springs.animate(pid, 0, state.open ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  // The spring may overshoot, and the clamped value is safe to use as an opacity factor further
  // down.
  p = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : (state.open ? 1.0f : 0.0f);
  if (!theme.reduced_motion && !ctx.springs.is_settled(pid, 0).settled) ctx.repaint_requested = 1;
  // While closing, the palette is still drawn until it has almost faded out. The stored reset
  // keeps only the filter hash and the focus to restore, and its cleared open flag makes the next
  // opening count as new.
  if (p <= 0.02f && !state.open) {
    const PaletteView reset{0, view.last_filter_hash, view.restore_focus, 0, 0, 0, 0, false, false};
    ctx.state_map.insert(pid, kViewTag, reset);
    return std::nullopt;
  }

  const bool light = basic::row_tints::is_light(theme);
  std::uint32_t scrim = welmo_core::context::kNone;
  // Scrim.
  {
    LayoutStyle st;
    st.width = SizeSpec::px(ctx.viewport[0]);
    st.height = SizeSpec::px(ctx.viewport[1]);
    st.position = welmo_layout::style::Position::Absolute;
    st.inset_left = 0.0f;
    st.inset_top = 0.0f;
    const std::uint32_t node =
        ctx.begin_container("palette_scrim", WidgetKind::Panel, st, welmo_core::context::kPopupLayer);
    scrim = node;
    auto& n = ctx.nodes[node];
    n.overlay_active = state.open ? 1 : 0;
    // Black with the alpha in the top byte: halfway open, the alpha is 27 on a light theme and 50
    // on a dark one.
    n.fill_colour = static_cast<std::uint32_t>(std::clamp(std::round((light ? 54.0f : 100.0f) * p), 0.0f, 255.0f)) << 24;
    n.border_width = 0.0f;
    n.paint_flags |= basic::kNodeFill;
    ctx.end_container();
  }

  // Panel.
  const float vw = ctx.viewport[0];
  // A viewport 400 wide gives a panel of 376, one 1000 wide stops at 480, and a very narrow one
  // still gets 260.
  const float width = std::min(std::max(vw - 24.0f, 260.0f), 480.0f);
  LayoutStyle ps;
  ps.mode = welmo_layout::style::LayoutMode::Column;
  ps.width = SizeSpec::px(width);
  ps.height = SizeSpec::automatic();
  ps.padding = {10.0f, 10.0f, 10.0f, 10.0f};
  ps.gap = 5.0f;
  ps.overlay = 1;
  const std::uint32_t panel =
      ctx.begin_container("CommandPalette", WidgetKind::CommandPalette, ps, welmo_core::context::kPopupLayer);
  ctx.nodes[panel].interactive = 1;
  ctx.nodes[panel].overlay_active = state.open ? 1 : 0;
  if (opening) ctx.bring_to_front(pid);
  // The panel slides up while it opens, from 82 to its resting place 72 below the top.
  ctx.set_node_position(panel, std::max((vw - width) / 2.0f, 12.0f), 72.0f + 10.0f * (1.0f - p));
  overlays::paint_surface(ctx, panel, theme, theme.radius_modal, p);
  const auto* panel_prev = ctx.prev_rect_of(pid);
  // Tested against last frame's rect, as this frame's layout is not known yet. Without such a rect
  // no press counts as outside, so a press in the frame that first shows the panel cannot close
  // it.
  const bool pressed_outside = state.open && panel_prev != nullptr && in.button_pressed[0] && in.pointer_valid &&
                               !inside(panel_prev->viewport_box, in.pointer_pos.x, in.pointer_pos.y);

  // Breadcrumb of nested scopes.
  if (!state.scope_path.empty()) {
    LayoutStyle bs;
    bs.mode = welmo_layout::style::LayoutMode::Row;
    bs.gap = 6.0f;
    ctx.begin_container("cmd_bc", WidgetKind::Row, bs, welmo_core::context::kInheritLayer);
    basic::ButtonOptions link;
    link.link = true;
    welmo_core::context::Response back;
    const bool pop = basic::button(back, ctx, theme, "< Back", link, measurer).clicked;
    for (const auto& part : state.scope_path) {
      (void)basic::label_styled(ctx, theme, part, 0, 10.5f, 0.0f, theme.ink_secondary, false, 0, 0, measurer);
    }
    ctx.end_container();
    // The pop waits until the row is built, so this frame still shows the full path.
    if (pop && !state.scope_path.empty()) state.scope_path.pop_back();
  }

  // The list keys, read before the query field takes its own.
  enum class Nav { None, Down, Up, PageDown, PageUp, Home, End } nav = Nav::None;
  // The first match wins, so the selection makes at most one move per frame even when several keys
  // arrive together.
  if (pressed(ctx, keys::kDown) || pressed(ctx, keys::kNavDown)) nav = Nav::Down;
  else if (pressed(ctx, keys::kUp) || pressed(ctx, keys::kNavUp)) nav = Nav::Up;
  else if (pressed(ctx, keys::kPageDown)) nav = Nav::PageDown;
  else if (pressed(ctx, keys::kPageUp)) nav = Nav::PageUp;
  else if (pressed(ctx, keys::kHome)) nav = Nav::Home;
  else if (pressed(ctx, keys::kEnd)) nav = Nav::End;
  const bool run_key = enter_pressed(ctx) || pressed(ctx, kNavSelectKind);
  const bool backspace = pressed(ctx, keys::kBackspace);

  // Query line and mode chip.
  LayoutStyle qs;
  qs.mode = welmo_layout::style::LayoutMode::Row;
  qs.width = SizeSpec::fill();
  qs.gap = 6.0f;
  ctx.begin_container("cmd_query_row", WidgetKind::Row, qs, welmo_core::context::kInheritLayer);
  // Taken before the field handles its keys. A Backspace that deletes the last character thus only
  // empties the query, and the next one leaves the scope.
  const bool was_empty = state.query.buffer.text().empty();
  const auto qr = text_field::text_field(state.query, ctx, theme, "cmd_query", 3, 1.0f, measurer);
  // Focus moves to the query only in the opening frame, so the user can move it elsewhere
  // afterwards.
  if (opening) in.focused = qr.id;
  const std::string query = state.query.buffer.text();
  const auto parsed = palette_model::parse_query(query);
  if (const auto chip = palette_model::mode_chip(parsed.mode); !chip.empty()) {
    (void)basic::label_styled(ctx, theme, chip, 1, 10.5f, 0.0f, theme.accent_glacial, false, 0, 0, measurer);
  }
  ctx.end_container();
  if (was_empty && query.empty() && !state.scope_path.empty() && backspace) {
    state.scope_path.pop_back();
  }

  // A new filter starts at the top.
  const std::uint64_t fh = list_state::query_hash(parsed.filter);
  // The hash covers the filter without its mode, so switching modes with the same filter keeps the
  // selection, limited to the new list further down.
  if (fh != view.last_filter_hash) {
    state.selected = 0;
    view.top = 0;
    view.scroll_accum = 0;
    view.last_filter_hash = fh;
  }
  palette_model::rank_entries(state, entries, parsed.mode, parsed.filter);
  // Recent header with its Clear button.
  if (parsed.filter.empty() && !state.recent_ids.empty() && !state.filtered.empty()) {
    LayoutStyle hs;
    hs.mode = welmo_layout::style::LayoutMode::Row;
    hs.width = SizeSpec::fill();
    hs.gap = 6.0f;
    ctx.begin_container("cmd_mru_hdr", WidgetKind::Row, hs, welmo_core::context::kInheritLayer);
    (void)basic::label_styled(ctx, theme, "Recent Commands", 0, 10.5f, 0.0f, theme.ink_muted, false, 0, 0, measurer);
    basic::ButtonOptions link;
    link.link = true;
    welmo_core::context::Response clear;
    const bool cleared = basic::button(clear, ctx, theme, "Clear", link, measurer).clicked;
    ctx.end_container();
    if (cleared) {
      state.recent_ids.clear();
      // Ranks again at once, because the list still reflects the recent ids that were just
      // cleared.
      palette_model::rank_entries(state, entries, parsed.mode, parsed.filter);
    }
  }
  // Counted after the possible second ranking, since the row indexes below depend on it.
  const std::uint64_t count = state.filtered.size();

  std::optional<std::uint64_t> ran;
  if (count > 0) {
    const std::uint64_t last = count - 1;
    // The list may have become shorter since the last frame.
    state.selected = std::min(state.selected, last);
    switch (nav) {
      // Single steps wrap around at both ends, while page moves stop there.
      case Nav::Down: state.selected = state.selected == last ? 0 : state.selected + 1; break;
      case Nav::Up: state.selected = state.selected == 0 ? last : state.selected - 1; break;
      case Nav::PageDown: state.selected = std::min(state.selected + kVisibleRows, last); break;
      case Nav::PageUp: state.selected = state.selected >= kVisibleRows ? state.selected - kVisibleRows : 0; break;
      case Nav::Home: state.selected = 0; break;
      case Nav::End: state.selected = last; break;
      case Nav::None: break;
    }
    if (nav != Nav::None) {
      // Scrolls just far enough to show the selection: with a window of 8 rows, going from top 0
      // to row 10 gives top 3.
      if (state.selected < view.top) view.top = state.selected;
      else if (state.selected >= view.top + kVisibleRows) view.top = state.selected - (kVisibleRows - 1);
    }
    // Saved before scrolling, which clears the flag in the very frame of the release.
    const bool was_dragging = view.dragging;
    if (count > kVisibleRows && panel_prev != nullptr) scroll(ctx, theme, state, view, *panel_prev, count);
    // The release that ends a scroll gesture runs nothing.
    const bool gesture = was_dragging || view.dragging || state.scrollbar_drag;
    if (count <= kVisibleRows) view.top = 0;
    // Pulls the window back when the list has shrunk. The count is compared first because the
    // subtraction is unsigned.
    view.top = std::min(view.top, count > kVisibleRows ? count - kVisibleRows : 0);

    // Rows.
    const float label_size = font(13.0f, theme);
    const float tag_size = font(10.5f, theme);
    const float key_size = font(11.0f, theme);
    const std::uint64_t end = std::min(count, view.top + kVisibleRows);
    // Stays empty when the selected row is scrolled out of the window, and then no highlight is
    // painted.
    std::optional<welmo_core::context::Box> selected_rect;
    for (std::uint64_t row = view.top; row < end; ++row) {
      const auto& fe = state.filtered[row];
      const PaletteEntry& e = entries[fe.entry];
      // The id comes from the entry, not the row, so a row's identity follows its command when the
      // ranking changes.
      ctx.push_index_id(fe.entry);
      // Rows fade in one after another while the palette opens.
      ctx.push_opacity(std::clamp(p * 1.35f - 0.05f * static_cast<float>(row - view.top), 0.0f, 1.0f));
      LayoutStyle rs;
      rs.mode = welmo_layout::style::LayoutMode::Row;
      rs.width = SizeSpec::fill();
      rs.height = SizeSpec::px(theme.control_heights[2] > 0 ? theme.control_heights[2] : 32.0f);
      rs.padding = {10.0f, 4.0f, 10.0f, 4.0f};
      rs.gap = 8.0f;
      const std::uint32_t rn = ctx.begin_container("cmd_row", WidgetKind::Row, rs, welmo_core::context::kInheritLayer);
      const auto rid = ctx.nodes[rn].id;
      const auto rr = ctx.interact(rid, rn, true, false);
      // Hover is applied after the keyboard move, so the row under the pointer takes the
      // selection.
      if (rr.hovered) state.selected = row;
      if (row == state.selected && rr.rect[2] > 0 && rr.rect[3] > 0) selected_rect = rr.rect;
      // Pinned wins when an entry is both pinned and recent, and tags show only while there is no
      // filter.
      if (parsed.filter.empty() && (fe.pinned || fe.recent)) {
        (void)basic::label_styled(ctx, theme, fe.pinned ? "Pinned" : "Recent", 2, tag_size, 0.0f,
                                         theme.accent_glacial, false, 0, 0, measurer);
      }
      const bool lit = rr.hovered || row == state.selected;
      const auto lr = basic::label_styled(ctx, theme, e.label, 0, label_size, 0.0f,
                                                 lit ? theme.ink_primary : theme.ink_secondary, false, 0, 0, measurer);
      if (!parsed.filter.empty()) {
        underline(ctx, theme, state, e, parsed.filter, lr.node, lr.rect, label_size, p, measurer);
      }
      if (!e.shortcut.empty()) {
        // The key cap pulses while a modifier it names is held.
        const auto& m = in.modifiers;
        const auto names = [&](std::string_view n) { return welmo_layout::text_util::contains_ignore_case(e.shortcut, n); };
        // The names are searched in the shortcut's text without regard to case. The Windows key
        // answers to "cmd".
        const bool pulse = (m.ctrl != 0 && names("ctrl")) || (m.win != 0 && names("cmd")) ||
                           (m.alt != 0 && names("alt")) || (m.shift != 0 && names("shift"));
        const double t = ctx.elapsed;
        // The pulse swings between 0.5 and 1 three times a second, and stays at 0.75 if the clock
        // is not finite.
        const float pe = std::isfinite(t)
                             ? 0.5f + 0.5f * (0.5f + 0.5f * static_cast<float>(std::cos(2.0 * std::numbers::pi * 3.0 * t)))
                             : 0.75f;
        LayoutStyle ks;
        ks.mode = welmo_layout::style::LayoutMode::Row;
        ks.padding = {6.0f, 1.0f, 6.0f, 1.0f};
        const std::uint32_t cap = ctx.begin_container("cmd_key", WidgetKind::Row, ks, welmo_core::context::kInheritLayer);
        auto& kn = ctx.nodes[cap];
        kn.fill_colour = pulse ? welmo_math::color::scale_alpha(theme.accent_glacial_glow, 0.6f + 0.4f * pe)
                               : theme.bg_well_recessed;
        kn.border_colour = pulse ? welmo_math::color::scale_alpha(theme.accent_glacial, 0.55f + 0.45f * pe)
                                 : theme.border_hairline;
        kn.border_width = 1.0f;
        kn.paint_flags |= basic::kNodeFill;
        (void)basic::label_styled(ctx, theme, e.shortcut, 1, key_size, 0.0f,
                                  pulse ? theme.accent_glacial : theme.ink_muted, true, 0, 0, measurer);
        ctx.end_container();
        // The pulse follows the clock and needs new frames for as long as the modifier is held.
        if (pulse) ctx.repaint_requested = 1;
      }
      // Closed in the reverse order of opening, so that the id and opacity pushed for this row do
      // not reach the next one.
      ctx.end_container();
      ctx.pop_opacity();
      ctx.pop_id();
      if (rr.clicked && !gesture) ran = row;
    }
    // A click in the same frame wins over the key, and the key is ignored while the palette fades
    // out.
    if (!ran && state.open && run_key) ran = state.selected;
    if (selected_rect) paint_highlight(ctx, theme, pid, panel, *selected_rect, p);

    // Footer.
    const std::string footer = count <= kVisibleRows
                                   ? std::string(kHints)
                                   : palette_model::format_range_label(view.top + 1, end, count);
    (void)basic::label_styled(ctx, theme, footer, 1, tag_size, 0.0f, theme.ink_muted, true, 0, 0, measurer);
  } else {
    // The raw query decides the wording, so a mode prefix without a filter still counts as a
    // query.
    const std::string text =
        query.empty() ? std::string("No commands available") : fmt::format("No commands matching \"{}\"", query);
    (void)basic::label_styled(ctx, theme, text, 0, 12.5f, 0.0f, theme.ink_muted, false, 0, 0, measurer);
  }
  ctx.end_container();  // the panel

  std::optional<std::string> out;
  // Checks both the row and the entry it points to before anything is read. Running an entry also
  // closes the palette, records it as recent and gives the focus back.
  if (ran && *ran < state.filtered.size()) {
    const std::uint64_t index = state.filtered[*ran].entry;
    if (index < entries.size()) {
      out = entries[index].id;
      state.open = false;
      state.push_recent(entries[index].id);
      if (view.restore_focus != 0) in.focused = view.restore_focus;
    }
  }
  // Closing by a press outside does not put the old focus back, unlike Escape or running an entry.
  if (pressed_outside) state.open = false;
  // A palette that closed in this frame drops its mark in the same frame.
  if (!state.open) {
    for (const std::uint32_t n : {scrim, panel})
      if (n < ctx.nodes.size()) ctx.nodes[n].overlay_active = 0;
  }
  // The next frame compares against this flag to detect an opening, so it has to record the state
  // after every way of closing.
  view.was_open = state.open;
  ctx.state_map.insert(pid, kViewTag, view);
  return out;
}

}  // namespace welmo_widgets::virtual_views::command_palette
