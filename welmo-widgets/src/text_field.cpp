/*
 * Runs one frame of a one-line text field: it adds a leaf for the text, applies the frame's
 * pointer, key and menu input to the caller's TextInputState, then paints the decorations. Both
 * public entry points only fix some parameters and hand over to text_field_body. The order there
 * matters: the leaf comes first because its Response gives the rectangle and focus that the input
 * steps need, the scroll follows the edits because it depends on the new caret, and painting comes
 * last. Scroll offset, measured widths and the long mask live in the state between frames, so
 * refresh_cache has to run again after the text or the scroll changes.
 */
#include "welmo-widgets/text_field.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "oslayer/utf8.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/format.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_input.hpp"
#include "control.hpp"
#include "text_edit.hpp"

namespace welmo_widgets::text_field {

namespace {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_theme::tokens::ThemeTokens;
using text_input_state::TextInputState;
namespace ti = text_input;
namespace icons = welmo_theme::icons;

constexpr float kShakeImpulse = 220.0f;
// The shake is given as impulse 220, "omega" 620, zeta 0.25. Taken as an
// angular frequency, 620 is past the springs' jump threshold (500) and the
// shake would never leave 0; even stepped it would swing 0.3 px at 99 Hz.
// Read as the spring's stiffness (omega squared), it is the shake the field
// means: swings of 6, then 3 px at 4 Hz, gone from sight within a second.
constexpr float kShakeOmega = 24.899799f;  // sqrt(620)
constexpr float kShakeZeta = 0.25f;
// Velocity given to the caret's width spring in a frame with keyboard input. The spring's target
// stays 0, so the caret thickens briefly and settles back.
constexpr float kPulseImpulse = 8.0f;

// False for NaN, infinite or empty boxes, given as x, y, width, height. The body gates its pointer
// tests and its painting on this, so a leaf with no usable rectangle takes no clicks and emits no
// draw commands.
bool finite_rect(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// Replaces the top byte and keeps the colour: 0xFF112233 with 0x4C gives 0x4C112233. `a` must stay
// within 255, as higher bits are shifted out and 256 would become 0.
std::uint32_t alpha_set(std::uint32_t c, std::uint32_t a) noexcept { return (c & 0x00FFFFFFu) | (a << 24); }


// Takes x, y, width, height and returns left, top, right, bottom, the form the draw commands and
// their clip use.
welmo_math::cmd_buf::ClipRect corners(float x, float y, float w, float h) noexcept { return {x, y, x + w, y + h}; }

// The display text of the field: the text, or one bullet per char.
struct Display {
  // Storage for a short mask. `text` may view it, so a Display has to stay in place for as long as
  // its text is used.
  ti::ShortMaskBuffer buffer;
  std::string_view text;
};
// Unmasked text is viewed where it lies, not copied, so the display has to be made again after an
// edit. A mask shows only how many chars there are; a long one is kept in the state, where it
// outlives this call.
void make_display(Display& d, text_input_state::TextInputState& st, std::string_view text, bool masked) {
  if (!masked) {
    d.text = text;
    return;
  }
  const std::uint64_t chars = ti::count_chars(text);
  if (chars < kShortMaskLimit) {
    d.text = ti::bullet_mask_short(d.buffer, text);
  } else {
    ti::bullet_mask(chars, st.mask_text);
    d.text = st.mask_text;
  }
}

std::string_view buffer_text(text_input_state::TextInputState& st) { return st.buffer.slice(0, st.buffer.len()); }

// The display offset of a text offset: the same char index in the mask.
std::uint64_t display_offset(std::string_view text, std::uint64_t pos, bool masked) noexcept {
  // Positions past the end clamp to the end. For "aéb" and position 3, just after the two-byte é,
  // the plain offset is 3 and the masked one is two bullets' worth of bytes.
  if (!masked) return std::min<std::uint64_t>(pos, text.size());
  return ti::count_chars(text.substr(0, std::min<std::uint64_t>(pos, text.size()))) * ti::kBullet.size();
}

// Measures again only when the buffer revision, scroll, font size or masking differs from the last
// call. `display` itself is not compared, so it must be the one made for the buffer's current
// revision.
void refresh_cache(text_input_state::TextInputState& st, std::string_view display, float font, bool masked,
                   welmo_layout::text_sizer::TextSizer& measurer) {
  // Compared as bits, so the smallest scroll change counts and a NaN would still equal itself.
  const std::uint32_t scroll_bits = std::bit_cast<std::uint32_t>(st.scroll_x);
  // The font size is keyed in tenths: 13.0 becomes 130.
  const auto font_key = static_cast<std::int32_t>(std::lround(font * 10.0f));
  if (st.cached_revision == st.buffer.revision() && st.cached_scroll_bits == scroll_bits &&
      st.cached_font_size == font_key && st.cached_masked == masked)
    return;
  st.cached_revision = st.buffer.revision();
  st.cached_scroll_bits = scroll_bits;
  st.cached_font_size = font_key;
  st.cached_masked = masked;
  st.full_width = ti::text_width(display, font, 0, measurer);
  if (st.scroll_x > 0.5f && !display.empty()) {
    // The offset is moved back to the start of its char, since cutting inside a multi-byte char
    // would leave broken UTF-8 in the label.
    const std::uint64_t b =
        oslayer::utf8::char_start(display, ti::offset_for_x(display, st.scroll_x, font, measurer));
    st.first_visible_byte = b;
    // The label starts at a whole char, so what is really hidden differs from scroll_x: with chars
    // 10 px wide, a scroll of 25 and a cut after two chars, 20 px are hidden. The caret and
    // selection subtract this width to line up with the drawn text.
    st.hidden_prefix_width = ti::text_width(display.substr(0, b), font, 0, measurer);
  } else {
    st.first_visible_byte = 0;
    st.hidden_prefix_width = 0.0f;
  }
}

}  // namespace

// The base size is 13 and the floor 9: a scale of 1.25 gives 16.25, rounded to 16, and a scale of
// 0.5 gives 7, raised to 9.
float field_font_size(const ThemeTokens& theme) noexcept {
  // std::max would hand a NaN first argument straight back, so a scale that is not finite is
  // caught before the arithmetic.
  if (!std::isfinite(theme.text_scale)) return 9.0f;
  return std::max(std::round(13.0f * theme.text_scale), 9.0f);
}

// `out` and the return value receive the same Response. ctx.scale must not be zero, as the
// geometry is divided by it, and `width_mode` must be a valid SizeKind since it is cast unchecked.
// The id pushed at the top is popped at the end, so an early return in between would unbalance the
// id stack.
Response text_field_body(Response& out, text_input_state::TextInputState& st, Context& ctx, const ThemeTokens& theme,
                         std::string_view id, std::uint32_t width_mode, float width_value, float h_padding, bool inner,
                         bool masked, std::uint8_t input_kind, std::uint8_t secure_entry,
                         welmo_layout::text_sizer::TextSizer& measurer) {
  ctx.push_id(id);
  auto& in = ctx.input;
  const bool disabled = st.disabled || basic::control::scope_disabled(ctx);
  const bool read_only = st.read_only || ctx.read_only();
  // A read-only field still takes focus, shows its caret and lets text be selected; a disabled one
  // does none of this.
  const bool editable = !disabled && !read_only;
  const float font = field_font_size(theme);
  const float s = ctx.scale;
  st.buffer.note_frame_time(ctx.elapsed);

  Display disp;
  make_display(disp, st, buffer_text(st), masked);
  // Has to come before the label is cut: the text may have changed since the last frame, and
  // first_visible_byte would then belong to the old one.
  refresh_cache(st, disp.text, font, masked, measurer);

  const bool composing = !in.ime_preedit.empty();
  const bool clear_visible = st.buffer.len() > 0 && st.clearable && editable;
  const bool count_shown = st.show_char_count && st.max_chars.has_value();
  const bool lead = st.leading_icon != text_input_state::kNoIcon;
  const bool trail = st.trailing_icon != text_input_state::kNoIcon;
  const bool show_placeholder = disp.text.empty() && !composing;
  // The min keeps substr from throwing should the offset lie past the end of the text.
  const std::string_view label =
      show_placeholder ? std::string_view(st.placeholder)
                       : disp.text.substr(std::min<std::uint64_t>(st.first_visible_byte, disp.text.size()));

  // Layout.
  const float left_pad = h_padding + (lead ? kIconPad : 0.0f);
  // Reserves room for the decorations, which stand from the right edge inward as count, trailing
  // icon, clear button. The drawing positions below repeat these same pads, so a change here must
  // be made there too.
  const float right_pad =
      h_padding + (clear_visible ? kIconPad : 0.0f) + (trail ? kIconPad : 0.0f) + (count_shown ? kCountPad : 0.0f);
  const float touch_min = basic::control::touch_form(ctx) ? 48.0f : 0.0f;
  welmo_core::context::LeafOptions lo;
  lo.style.padding = {left_pad, 5.0f, right_pad, 5.0f};
  lo.style.width = welmo_layout::style::SizeSpec{static_cast<welmo_layout::style::SizeKind>(width_mode), width_value};
  if (inner) {
    lo.style.height = welmo_layout::style::SizeSpec::px(std::max(theme.control_heights[2] - 2.0f, 24.0f));
    lo.style.min_width = 40.0f;
    lo.style.min_height = 22.0f;
  } else {
    lo.style.height = welmo_layout::style::SizeSpec::px(std::max(theme.control_heights[2], touch_min));
    lo.style.min_width = 100.0f;
    lo.style.min_height = std::max(theme.control_heights[1], touch_min);
  }
  lo.style.align_items = welmo_layout::style::Align::Center;
  lo.font_size = font;
  lo.interactive = disabled ? 0 : 1;
  lo.focusable = disabled ? 0 : 1;
  lo.disabled = disabled ? 1 : 0;
  lo.kind = welmo_core::context::WidgetKind::TextInput;
  Response r = ctx.add_leaf(id, label, lo, measurer);
  st.last_id = r.id;
  // The node index is checked before each use of ctx.nodes, as add_leaf can return one outside the
  // array.
  const bool have_node = r.node < ctx.nodes.size();
  if (have_node) {
    ctx.nodes[r.node].cursor =
        disabled ? basic::control::kCursorNotAllowed : (read_only ? basic::control::kCursorDefault : basic::control::kCursorText);
    ctx.set_text_input(r.node, editable ? 1 : 0, input_kind, secure_entry);
    ctx.set_node_text_style(r.node, 0, font, -0.005f, 0, measurer);
    if (st.invalid) ctx.set_accessible_name(r.node, kInvalidName);
  }

  // Geometry in logical pixels.
  const welmo_core::context::Box rect = r.rect;
  const bool rect_ok = finite_rect(rect);
  // The rectangle arrives in device pixels. Hit tests and layout work in logical ones, and the
  // draw commands multiply by the scale again.
  const float fx = rect[0] / s, fy = rect[1] / s, fw = rect[2] / s, fh = rect[3] / s;
  const float right = fx + fw;
  const float px = in.pointer_pos.x, py = in.pointer_pos.y;
  bool changed = false;
  std::optional<std::string> publish;

  // Clear button.
  const float clear_x = right - h_padding - (trail ? kIconPad : 0.0f) - (count_shown ? kCountPad : 0.0f) - 16.0f;
  // The target is 16 px wide and ends at the right padding when no icon or count follows: a field
  // from 0 to 200 with padding 10 takes presses from 174 up to, but not including, 190.
  const float clear_y = fy + 4.0f;
  const float clear_h = std::max(fh - 8.0f, 14.0f);
  const bool over_clear = clear_visible && rect_ok && px >= clear_x && px < clear_x + 16.0f && py >= clear_y &&
                          py < clear_y + clear_h;
  bool cleared = false;
  if (over_clear && !disabled && in.button_pressed[0]) {
    st.buffer.clear();
    st.scroll_x = 0.0f;
    changed = true;
    // Keeps the rest of the input away for this frame. Without it the same press would also reach
    // pointer_select, as the button lies inside the field.
    cleared = true;
    // The Response was made before this press was handled, so focus is set both in the shared
    // input and in the local copy that the painting below reads.
    in.focused = r.id;
    r.has_focus = true;
  }

  // Context menu.
  if (!disabled && rect_ok && r.secondary_clicked) {
    st.menu_open = true;
    st.press_point[0] = px;
    st.press_point[1] = py;
  }

  const bool active = r.has_focus && !disabled && !cleared;
  bool keyboard_input = false;
  if (active) {
    // Pointer.
    const auto pointer_offset = [&] {
      // The text is fetched at the time of the call, so the offset fits the buffer as it is then.
      // The scroll is still the one the label was cut with, which is what the pointer is aiming
      // at.
      const std::string_view t = buffer_text(st);
      make_display(disp, st, t, masked);
      return ti::text_input_hit_test(masked, font, px - (fx + left_pad), t, disp.text, st.scroll_x, measurer);
    };
    const bool over = rect_ok && px >= fx && px < right && py >= fy && py < fy + fh;
    (void)text_edit::pointer_select(st, in, over, pointer_offset);

    text_edit::EditFrame edits;
    edits.editable = editable;
    edits.masked = masked;
    // Within a frame the pointer acts first, then typed characters, then keys, so text typed in
    // the frame of a click lands at the clicked place.
    text_edit::type_chars(st, in.chars, edits);
    for (std::size_t k = 0; k < in.key_events.size(); ++k) {
      const welmo_core::keys::KeyEvent e = in.key_events[k];
      if (e.pressed == 0 || in.is_consumed(k)) continue;
      // Any unconsumed press counts in an editable field, even a key the field does not act on: it
      // pulses the caret and holds it solid for the frame.
      if (editable) edits.keyboard_input = true;
      // Only keys that acted are consumed; the rest stay available to other handlers.
      if (text_edit::shared_key(st, e, ctx.clipboard_in, edits)) in.consume_key(k);
    }
    changed = edits.changed || changed;
    keyboard_input = edits.keyboard_input;
    if (edits.publish) publish = std::move(edits.publish);
  }

  // Written only when there is something to publish, so text put there earlier in the frame is not
  // wiped.
  if (publish) ctx.clipboard_out = std::move(publish);

  // Context menu.
  changed = text_edit::context_menu(st, ctx, theme, measurer, editable, masked) || changed;
  // Activation here means the text changed, be it by the clear button, the keyboard or the menu.
  // In the line above, the menu call stands left of the || so that it runs even when a change is
  // already known.
  if (changed) r.activated = true;

  // Scroll.
  const std::string_view text = buffer_text(st);
  make_display(disp, st, text, masked);
  refresh_cache(st, disp.text, font, masked, measurer);
  const std::uint64_t caret_disp = display_offset(text, st.buffer.cursor(), masked);
  const float caret_x = ti::text_width(disp.text.substr(0, caret_disp), font, 0, measurer);
  const float visible = std::max(fw - left_pad - right_pad, kMinVisibleWidth);
  const float full = st.full_width;
  // Text that fits is never scrolled. Otherwise only a focused field follows its caret, by the
  // smallest move that shows it: with 100 px visible and the caret at 150, the scroll becomes 50
  // plus the slack.
  if (full <= visible) {
    st.scroll_x = 0.0f;
  } else if (r.has_focus) {
    if (st.scroll_x > caret_x) {
      st.scroll_x = caret_x;
    } else if (caret_x > st.scroll_x + visible - kCaretMargin) {
      st.scroll_x = caret_x - visible + kScrollSlack;
    }
    // Pulls the scroll back after a deletion, when the shorter text no longer reaches as far as
    // the old offset.
    st.scroll_x = std::clamp(st.scroll_x, 0.0f, std::max(full - visible + kScrollSlack, 0.0f));
  }
  // The scroll may just have moved, and the hidden prefix width used for the caret below must
  // match it.
  refresh_cache(st, disp.text, font, masked, measurer);

  // Motion.
  const bool reduced = theme.reduced_motion;
  auto& springs = ctx.springs;
  if (st.invalid && !st.was_invalid && !reduced)
    springs.add_velocity(r.id, kShakeChannel, kShakeImpulse, kShakeOmega, kShakeZeta);
  // Recorded under reduced motion too, so that the shake starts only on the change to invalid and
  // not later, when motion is turned back on.
  st.was_invalid = st.invalid;
  float shake = 0.0f;
  float scroll_drawn = st.scroll_x;
  float caret_w = 1.75f;
  if (!reduced) {
    shake = springs.animate(r.id, kShakeChannel, 0.0f, kShakeOmega, kShakeZeta);
    if (std::fabs(shake) > 0.05f) ctx.wants_another_frame = 1;
    // Only the drawn offset eases; st.scroll_x jumps at once, so hit tests and the label never
    // work with a half-way value.
    scroll_drawn = springs.animate(r.id, kScrollChannel, st.scroll_x, theme.spring_micro.omega0,
                                   theme.spring_micro.zeta);
    if (std::fabs(scroll_drawn - st.scroll_x) > 0.25f) ctx.wants_another_frame = 1;
    if (keyboard_input)
      springs.add_velocity(r.id, kPulseChannel, kPulseImpulse, theme.spring_micro.omega0, theme.spring_micro.zeta);
    const float pulse =
        springs.animate(r.id, kPulseChannel, 0.0f, theme.spring_micro.omega0, theme.spring_micro.zeta);
    // The width runs from 1.75 at rest to 2.5 at most; a pulse of 0.4 gives 2.05. The clamp also
    // hides the spring's swing below 0.
    caret_w = 1.75f + 0.75f * std::clamp(pulse, 0.0f, 1.0f);
  }
  // One value that is not finite would spread into every coordinate it is added to.
  if (!std::isfinite(shake)) shake = 0.0f;
  if (!std::isfinite(scroll_drawn)) scroll_drawn = st.scroll_x;

  // Colours.
  const float opacity = disabled ? theme.disabled_opacity : 1.0f;
  const std::uint32_t ink = (show_placeholder && !(r.has_focus && composing)) ? theme.ink_muted : theme.ink_primary;
  if (have_node) {
    welmo_core::context::Node& n = ctx.nodes[r.node];
    n.text_colour = welmo_math::color::scale_alpha(ink, opacity);
    if (inner) {
      n.fill_colour = 0;
      n.border_width = 0.0f;
      if (welmo_core::context::NodeStyle* sty = ctx.style_mut(r.node)) sty->corner_radii = {};
    } else {
      text_edit::paint_well(ctx, r.node, r.id, theme, disabled, r.hovered, r.has_focus, st.invalid);
    }
  }

  // Decorations, device pixels.
  st.draw_scratch.clear();
  basic::IntBuffer count_a{};
  basic::IntBuffer count_b{};
  // Declared outside the block because count_view still refers to it when the count's leaf is
  // added at the end.
  char count_text[32] = {};
  std::size_t count_len = 0;
  std::uint32_t count_colour = theme.ink_muted;
  if (count_shown) {
    const std::uint64_t n = st.buffer.char_count();
    const std::string_view a = basic::format_int(count_a, static_cast<std::int64_t>(n));
    const std::string_view b = basic::format_int(count_b, static_cast<std::int64_t>(*st.max_chars));
    for (const std::string_view part : {a, std::string_view("/"), b}) {
      // Cuts the text at the array's 32 bytes: two 19-digit numbers and the slash would need 39.
      const std::size_t take = std::min(part.size(), sizeof count_text - count_len);
      std::copy_n(part.data(), take, count_text + count_len);
      count_len += take;
    }
    // The colour turns at the limit itself: with a limit of 10, nine chars are muted and ten are
    // crimson.
    count_colour = n < *st.max_chars ? theme.ink_muted : theme.crimson.dot;
  }
  const std::string_view count_view(count_text, count_len);
  if (rect_ok && have_node) {
    const welmo_math::cmd_buf::ClipRect clip = corners(rect[0], rect[1], rect[2], rect[3]);
    const float mid = fy + fh / 2.0f;
    const auto icon = [&](std::uint8_t which, float x, float y, float size, std::uint32_t colour) {
      const icons::IconRect ir{x * s, y * s, size * s, size * s};
      // This rectangle takes width and height, unlike the clip's right and bottom, hence the sizes
      // from `rect`.
      const icons::IconRect ic{clip[0], clip[1], rect[2], rect[3]};
      icons::paint_icon(static_cast<icons::IconId>(which), ir, ic, welmo_math::color::scale_alpha(colour, opacity), s,
                        icons::IconWeight::Regular)
          .append_to(st.draw_scratch);
    };
    if (lead) icon(st.leading_icon, fx + h_padding + shake, mid - 7.0f, 14.0f, theme.ink_muted);
    if (clear_visible)
      icon(kClearIcon, clear_x + 2.0f, clear_y + 2.0f, 12.0f, over_clear ? theme.ink_primary : theme.ink_muted);
    if (trail)
      icon(st.trailing_icon, right - (h_padding + 14.0f + (count_shown ? kCountPad : 0.0f)), mid - 7.0f, 14.0f,
           theme.ink_muted);
    if (count_shown) {
      const float bx = right - (h_padding + 32.0f);
      // About a seventh of the count colour's own alpha: 255 * 36 >> 8 is 35.
      const std::uint32_t a = ((count_colour >> 24) * 36u) >> 8;
      st.draw_scratch.push_back(welmo_math::cmd_buf::rounded_rect_cmd(
          corners(bx * s, (mid - 7.0f) * s, 30.0f * s, 14.0f * s), clip, {3 * s, 3 * s, 3 * s, 3 * s},
          alpha_set(count_colour, a), alpha_set(count_colour, a), 0, 0.0f));
    }

    // Focus visuals.
    if (r.has_focus && !disabled) {
      const float text_x = fx + left_pad;
      ctx.set_ime_rect(text_x + std::max(caret_x - scroll_drawn, 0.0f), fy + 4.0f, 2.0f, std::max(fh - 8.0f, 12.0f));
      float hidden = 0.0f;
      // Once the easing has all but settled, the cached width serves; while it still runs, the
      // prefix is measured at the drawn offset so that the caret moves along with it.
      if (std::fabs(scroll_drawn - st.scroll_x) < 0.5f) {
        hidden = st.hidden_prefix_width;
      } else if (scroll_drawn > 0.5f && !disp.text.empty()) {
        const std::uint64_t b =
            oslayer::utf8::char_start(disp.text, ti::offset_for_x(disp.text, scroll_drawn, font, measurer));
        hidden = ti::text_width(disp.text.substr(0, b), font, 0, measurer);
      }
      float caret_view = std::max(caret_x - hidden, 0.0f);
      if (!reduced)
        caret_view = springs.animate(r.id, kCaretXChannel, caret_view, theme.spring_micro.omega0 * 2.0f, 1.0f);
      if (const std::optional<std::uint64_t> anchor = st.buffer.anchor()) {
        const std::uint64_t ad = display_offset(text, *anchor, masked);
        const std::uint64_t lo_d = std::min(ad, caret_disp), hi_d = std::max(ad, caret_disp);
        // Ends left of the view clamp to 0: with 20 px hidden, a selection from 10 to 50 is drawn
        // from 0 to 30. One that is empty or wholly hidden on the left gives equal ends and is
        // skipped; the clip cuts the right side.
        const float x0 = std::max(ti::text_width(disp.text.substr(0, lo_d), font, 0, measurer) - hidden, 0.0f);
        const float x1 = std::max(ti::text_width(disp.text.substr(0, hi_d), font, 0, measurer) - hidden, 0.0f);
        if (x0 < x1) {
          const float sh = std::max(fh - 8.0f, 16.0f);
          st.draw_scratch.push_back(welmo_math::cmd_buf::rounded_rect_cmd(
              corners((text_x + x0 + shake) * s, (fy + 4.0f) * s, (x1 - x0) * s, sh * s), clip,
              {3 * s, 3 * s, 3 * s, 3 * s}, alpha_set(theme.accent_glacial, 0x4C), alpha_set(theme.accent_glacial, 0x4C),
              0, 0.0f));
        }
      }
      float comp_w = 0.0f;
      if (composing) {
        // The composed text is not in the buffer yet, so its width is added to the caret's
        // position, which puts the caret after it.
        comp_w = ti::text_width(in.ime_preedit, font, 0, measurer);
        const float ly = (fy + fh - 5.0f) * s;
        const float cx = (text_x + caret_view + shake) * s;
        st.draw_scratch.push_back(welmo_math::cmd_buf::line_cmd({cx, ly}, {cx + comp_w * s, ly}, clip,
                                                                std::max(1.5f * s, 1.25f), theme.accent_glacial));
      }
      std::uint32_t alpha = 0xFF;
      if (!keyboard_input && !reduced) {
        // The caret phase restarts at every press and key, so the caret shows
        // solid right after input.
        const double t = in.caret_phase;
        // A cosine between full and 28 percent opacity: phase 0 gives 255, phase 0.5 gives 71. The
        // fallback 0xA3 is the value half way, at phase 0.25, since rounding a NaN to an integer
        // has no defined result.
        alpha = std::isfinite(t)
                    ? static_cast<std::uint32_t>(std::lround(
                          ((std::cos(2.0 * std::numbers::pi * t) * 0.5 + 0.5) * 0.72 + 0.28) * 255.0))
                    : 0xA3u;
        // The fading caret needs a new frame each time, so it asks for one and marks just this
        // field for repaint. With reduced motion the caret stays solid and asks for nothing.
        welmo_core::damage::add_repaint_rect(ctx.damage, {rect[0], rect[1], rect[2], rect[3]});
        ctx.repaint_requested = 1;
        ctx.wants_another_frame = 1;
      }
      // Rounded to whole device pixels so that the thin bar keeps a sharp left edge while it
      // moves.
      const float cx = std::round((fx + comp_w + caret_view + left_pad + shake) * s);
      const float cy = std::round((fy + 6.0f) * s);
      const float ch = std::max(fh - 12.0f, 15.0f);
      st.draw_scratch.push_back(welmo_math::cmd_buf::rounded_rect_cmd(
          {cx, cy, cx + caret_w * s, cy + ch * s}, clip, {0.75f * s, 0.75f * s, 0.75f * s, 0.75f * s},
          alpha_set(theme.accent_glacial, alpha), alpha_set(theme.accent_glacial, alpha), 0, 0.0f));
    }
    if (!st.draw_scratch.empty()) ctx.paint(r.node, st.draw_scratch);
  }

  // Count text.
  if (count_shown && rect_ok) {
    // The count scales from 10 rather than 13, with the same floor of 9 and the same guard against
    // a scale that is not finite.
    const float cf = std::isfinite(theme.text_scale) ? std::max(std::round(theme.text_scale * 10.0f), 9.0f) : 9.0f;
    welmo_core::context::LeafOptions clo;
    clo.style.overlay = 1;
    clo.style.width = welmo_layout::style::SizeSpec::px(30.0f);
    clo.style.height = welmo_layout::style::SizeSpec::px(14.0f);
    clo.font_size = cf;
    // The fixed name is enough because the field's own id is still pushed, which keeps the counts
    // of different fields apart.
    const Response c = ctx.add_leaf("char_cnt", count_view, clo, measurer);
    if (c.node < ctx.nodes.size()) {
      ctx.set_node_position(c.node, right - h_padding - 32.0f, fy + 4.0f);
      ctx.set_node_text_style(c.node, 0, cf, 0.0f, 1, measurer);
      ctx.nodes[c.node].text_colour = count_colour;
    }
  }

  ctx.pop_id();
  out = r;
  return r;
}

Response text_field_sized(Response& out, text_input_state::TextInputState& state, Context& ctx, const ThemeTokens& theme,
                          std::string_view id, std::uint32_t width_mode, float width_value, float h_padding,
                          bool inner, bool masked, welmo_layout::text_sizer::TextSizer& measurer) {
  // Secure entry follows the masking here; callers that need another input kind or secure setting
  // use text_field_body.
  return text_field_body(out, state, ctx, theme, id, width_mode, width_value, h_padding, inner, masked, 0,
                         masked ? 1 : 0, measurer);
}

Response text_field(text_input_state::TextInputState& state, Context& ctx, const ThemeTokens& theme, std::string_view id,
                    std::uint32_t width_mode, float width_value, welmo_layout::text_sizer::TextSizer& measurer) {
  // The body needs a place to write its result; the returned copy is the same value. This form has
  // fixed padding of 10, its own well and no mask.
  Response out;
  return text_field_body(out, state, ctx, theme, id, width_mode, width_value, 10.0f, false, false, 0, 0, measurer);
}

}  // namespace welmo_widgets::text_field
