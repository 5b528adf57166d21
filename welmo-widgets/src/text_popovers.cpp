/*
 * Draws the popovers of text widgets afresh on each call: a context menu, a suggestion list and a
 * password checklist. begin_popover advances the fade spring, opens the surface and decides
 * whether the popover stays open; end_popover closes what it opened and may run only if the frame
 * was drawn. The menu and the list pass a callback to popover, while the checklist calls the pair
 * itself. The fade lives in the context's springs under a key made from the call site, and clicks
 * are reported through flags in the caller's env.
 */
#include "welmo-widgets/text_popovers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "oslayer/utf8.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-math/color.hpp"
#include "welmo-widgets/anchored_popover.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "control.hpp"

namespace welmo_widgets::text_popovers {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_theme::tokens::ThemeTokens;

constexpr std::uint32_t kHoverChannel = 0;

bool valid_box(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}

// The pointer is multiplied by the scale to match the node's box: at scale 2 a pointer x of 60 is
// compared as 120. Right and bottom edges are outside, so a box at 100 with width 50 holds 100 but
// not 150.
bool pointer_inside(const Context& ctx, const welmo_core::context::Box& b) noexcept {
  const float px = ctx.input.pointer_pos.x * ctx.scale;
  const float py = ctx.input.pointer_pos.y * ctx.scale;
  return px >= b[0] && py >= b[1] && px < b[0] + b[2] && py < b[1] + b[3];
}

struct Motion {
  float omega;
  float zeta;
  float slide;
};

// The motion profiles of the anchored popover; the Context offers no
// snappy-spring preference, so the plain timings apply.
Motion motion_of(std::uint8_t motion, bool opening, bool reduced) noexcept {
  const overlays::PopupSpring sp = overlays::popup_spring(motion, false, opening, reduced);
  return {sp.omega, sp.zeta, overlays::popup_slide(motion)};
}

bool light_theme(const ThemeTokens& t) noexcept { return (static_cast<std::uint8_t>(t.variant) & 1u) != 0; }

// Rounds to a whole size and never goes below 9. A scale of 1.25 on 12.5 gives 15.625, so 16; a
// scale of 0.5 on 11 gives 6, raised to 9. A non-finite scale also gives 9.
float font_of(const ThemeTokens& t, float base) noexcept {
  return std::isfinite(t.text_scale) ? std::max(std::round(t.text_scale * base), 9.0f) : 9.0f;
}

// Alpha runs from 0 to 255, not 0 to 1, and replaces the top byte: 13.2 on 0xFFFFFF gives
// 0x0DFFFFFF.
std::uint32_t with_alpha(std::uint32_t rgb, float alpha) noexcept {
  const auto a = static_cast<std::uint32_t>(std::clamp(std::round(alpha), 0.0f, 255.0f));
  return (rgb & 0x00FFFFFFu) | (a << 24);
}

}  // namespace

// The same call site gives the same key on each call, which lets a fade carry on between frames.
// Popovers opened from one call site, for instance in a loop, share a key and therefore a fade.
std::uint64_t popover_key(const std::source_location& where) noexcept {
  const std::string_view file = where.file_name();
  return welmo_arena::hash::hash31(file, overlays::kPointPopoverSeed) ^
         (static_cast<std::uint64_t>(where.line()) << 16) ^ static_cast<std::uint64_t>(where.column());
}

// Keep calling this with open false after closing, or the fade-out is not drawn. When drawn is
// false no container was opened, so end_popover must not be called. keep turns false once the
// popover is closed or dismissed.
PopoverFrame begin_popover(Context& ctx, const ThemeTokens& theme, bool open, float x, float y,
                           const overlays::PopupOptions& options, std::uint64_t key) {
  PopoverFrame f;
  const Motion m = motion_of(options.motion, open, theme.reduced_motion);
  // A popover's fade starts from hidden, not at its first target.
  if (!ctx.springs.is_settled(key, kFadeChannel).exists)
    (void)ctx.springs.animate(key, kFadeChannel, 0.0f, m.omega, m.zeta);
  // A spring may overshoot its target, so the value is clamped before it serves as opacity and
  // slide factor.
  const float fade =
      std::clamp(ctx.springs.animate(key, kFadeChannel, open ? 1.0f : 0.0f, m.omega, m.zeta), 0.0f, 1.0f);
  // An opening popover is drawn even at fade 0; a closing one ends at 0.03. The negated comparison
  // also ends it if the fade is NaN.
  if (!open && !(fade > 0.03f)) return f;
  f.drawn = true;

  f.node = overlays::open_popover_surface(ctx, open, fade);
  // With a slide of 8 and a fade of 0.25 the surface sits 6 below y, and it reaches y at full
  // fade.
  ctx.set_node_position(f.node, x, y + (1.0f - fade) * m.slide);
  const welmo_core::id::WidgetId id = ctx.nodes[f.node].id;

  bool keep = open;
  if (open) {
    // Escape is consumed only while open and with the option set, so a popover that is fading out
    // leaves the key to others.
    if (options.close_on_escape != 0 && overlays::consume_escape(ctx, id)) keep = false;
    const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(id);
    // Without a valid box from last frame the outside test is skipped. Otherwise the press that
    // opened the popover could close it in its first frame.
    if (prev != nullptr && valid_box(prev->rect)) {
      const bool press = ctx.input.button_pressed[0] || ctx.input.button_pressed[1];
      if (options.close_on_outside_press != 0 && press && !pointer_inside(ctx, prev->rect)) keep = false;
    }
    // A dismissed popover is still drawn in this frame, but its node no longer takes the pointer.
    if (!keep) ctx.nodes[f.node].interactive = 0;
  }
  f.keep = keep;

  overlays::paint_surface(ctx, f.node, theme, theme.radius_popover, fade);
  overlays::open_popover_column(ctx, fade);
  return f;
}

void end_popover(Context& ctx, PopoverFrame& frame) {
  (void)frame;
  // The column was opened inside the surface container, so it has to be closed first.
  overlays::close_popover_column(ctx);
  ctx.end_container();
}

// Adds one row and returns its response, from which callers read clicked. Calling it is what makes
// the row appear, so a caller hides a row by not calling it.
welmo_core::context::Response menu_item(Context& ctx, const ThemeTokens& theme, std::string_view text, bool highlighted,
                               welmo_layout::text_sizer::TextSizer& measurer) {
  // A disabled scope takes away interaction and focus and dims the row; an inert one changes only
  // the cursor here.
  const bool enabled = !basic::control::scope_disabled(ctx);
  const bool inert = basic::control::scope_inert(ctx);
  const float font = font_of(theme, 12.5f);
  welmo_core::context::LeafOptions lo;
  lo.style.padding = {10, 4, 10, 4};
  lo.style.min_height = std::max(theme.control_heights[1], basic::control::touch_form(ctx) ? 48.0f : 0.0f);
  lo.style.align_items = welmo_layout::style::Align::Center;
  lo.style.justify_content = welmo_layout::style::Distribution::Center;
  lo.font_size = font;
  lo.interactive = enabled ? 1 : 0;
  lo.focusable = enabled ? 1 : 0;
  lo.disabled = enabled ? 0 : 1;
  lo.kind = WidgetKind::Button;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, text, lo, measurer);
  if (r.node >= ctx.nodes.size()) return r;

  const basic::SpringParams sp =
      theme.reduced_motion ? basic::SpringParams{120.0f, 1.0f} : basic::SpringParams{theme.spring_micro};
  const bool hot = enabled && r.hovered;
  // The spring also runs while the row is highlighted, so when the highlight moves on, the plain
  // fill fades out from there instead of vanishing.
  const float h =
      ctx.springs.animate(r.id, kHoverChannel, highlighted ? 1.0f : (hot ? 0.55f : 0.0f), sp.omega0, sp.zeta);
  const float op = enabled ? 1.0f : theme.disabled_opacity;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(r.node)) {
    st->mode_bytes[2] = highlighted ? 1 : 0;
    const float radius = theme.squircle_radii[1];
    st->corner_radii = {radius, radius, radius, radius};
  }
  ctx.set_node_text_style(r.node, highlighted ? 2 : 0, font, -0.005f, 0, measurer);
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.cursor = !enabled ? basic::control::kCursorNotAllowed
                      : (inert ? basic::control::kCursorDefault : basic::control::kCursorPointer);
  if (hot) n.paint_flags |= basic::kNodeHoverGlow;
  n.border_width = 0.0f;
  if (highlighted) {
    const float radius = theme.squircle_radii[1];
    basic::set_node_fill(ctx, r.node, theme.glass_surface_2, {radius, radius, radius, radius}, false);
    welmo_core::context::Node& hn = ctx.nodes[r.node];
    hn.border_colour = welmo_math::color::scale_alpha(theme.accent_glacial, op);
    hn.border_width = 1.0f;
  } else if (h > 0.04f) {
    // A settled hover of 0.55 on a dark theme gives alpha 13.2, stored as 13 of 255. Fills at 0.04
    // or below are dropped altogether.
    n.fill_colour = light_theme(theme) ? with_alpha(0x2A170Fu, h * 20.0f * op) : with_alpha(0xFFFFFFu, h * 24.0f * op);
    n.paint_flags |= basic::kNodeFill;
  } else {
    n.fill_colour = 0;
  }
  const bool strong = highlighted || (enabled && (r.hovered || r.has_focus));
  n.text_colour = strong ? welmo_math::color::scale_alpha(theme.ink_primary, op)
                         : welmo_math::color::scale_alpha(theme.ink_secondary, op);
  basic::focus_emphasis(ctx, theme, r.id, r.node, r.rect, theme.squircle_radii[1], r.has_focus && enabled);
  return r;
}

// The theme, measurer and buffer pointers in env are dereferenced unchecked and must be set.
// Masked text offers neither Cut nor Copy, and read-only text neither Cut nor Paste.
bool text_context_menu(Context& ctx, bool& open, float x, float y, ContextMenuEnv& env,
                       const std::source_location where) {
  const ThemeTokens& theme = *env.theme;
  return popover(
      ctx, theme, open, x, y,
      [&] {
        welmo_layout::text_sizer::TextSizer& m = *env.measurer;
        gap_buffer::GapBuffer& buf = *env.buffer;
        // The flags must stay ahead of menu_item: short-circuiting is what keeps the row from
        // being added.
        if (env.editable && !env.masked && menu_item(ctx, theme, "Cut", false, m).clicked) {
          // The selection has to be copied out before the next line deletes it.
          if (std::optional<std::string> s = buf.selected_text()) ctx.clipboard_out = std::move(*s);
          // delete_selection stands first so that it runs even if changed is already true.
          env.changed = buf.delete_selection() || env.changed;
          env.acted = true;
        }
        if (!env.masked && menu_item(ctx, theme, "Copy", false, m).clicked) {
          if (std::optional<std::string> s = buf.selected_text()) ctx.clipboard_out = std::move(*s);
          env.acted = true;
        }
        if (env.editable && menu_item(ctx, theme, "Paste", false, m).clicked) {
          // With no clipboard text, Paste still counts as acted but leaves changed alone.
          if (ctx.clipboard_in) {
            buf.replace_selection(*ctx.clipboard_in);
            env.changed = true;
          }
          env.acted = true;
        }
        if (menu_item(ctx, theme, "Select All", false, m).clicked) {
          buf.select_all();
          env.acted = true;
        }
      },
      where);
}

bool search_field_popup(Context& ctx, bool& open, float x, float y, SuggestionPopupEnv& env,
                        const std::source_location where) {
  const ThemeTokens& theme = *env.theme;
  return popover(
      ctx, theme, open, x, y,
      [&] {
        for (std::size_t i = 0; i < env.suggestions.size(); ++i) {
          // Scopes the row by its index, so suggestions with equal text are not told apart by text
          // alone. The pop at the end of the loop body must match it.
          ctx.push_index_id(i);
          // A negative value means no row is highlighted, and it is ruled out before the unsigned
          // cast.
          const bool hl = env.highlighted >= 0 && static_cast<std::size_t>(env.highlighted) == i;
          if (menu_item(ctx, theme, env.suggestions[i], hl, *env.measurer).clicked) {
            // Choosing a row replaces the whole text, not just the selection, and clears the
            // pending debounce because the commit is flagged right here.
            env.buffer->replace_range(0, env.buffer->len(), env.suggestions[i]);
            env.debounce_pending = false;
            env.commit = true;
            env.submitted = true;
            env.chosen = true;
          }
          ctx.pop_id();
        }
      },
      where);
}

// Length is counted in code points, not bytes, so eight two-byte characters are long enough.
// Anything outside ASCII A-Z and a-z, including a space or an accented letter, meets the third
// rule. "Abcdefg1" meets all three. The theme and measurer are not filled in here, yet
// password_field_popup needs both.
PasswordChecklist password_checklist(std::string_view password) noexcept {
  PasswordChecklist c;
  std::uint64_t chars = 0;
  bool upper = false, lower = false;
  for (std::size_t p = 0; p < password.size(); ++chars) {
    const std::uint32_t cp = oslayer::utf8::next(password, p);
    if (cp >= 'A' && cp <= 'Z') {
      upper = true;
    } else if (cp >= 'a' && cp <= 'z') {
      lower = true;
    } else {
      c.digit_or_symbol = true;
    }
  }
  c.long_enough = chars >= 8;
  c.upper_and_lower = upper && lower;
  return c;
}

std::string_view checklist_text(std::size_t rule, bool met) noexcept {
  static constexpr std::string_view kTexts[3][2] = {
      {"\xE2\x80\xA2 8+ chars", "\xE2\x9C\x93 8+ chars"},
      {"\xE2\x80\xA2 Upper & lower", "\xE2\x9C\x93 Upper & lower"},
      {"\xE2\x80\xA2 Digit or symbol", "\xE2\x9C\x93 Digit or symbol"},
  };
  // A rule above 2 is read as the last one. The view points into static storage, so it stays valid
  // after the call.
  return kTexts[std::min<std::size_t>(rule, 2)][met ? 1 : 0];
}

// Returns whether anything was drawn, which stays true during the fade-out.
bool password_field_popup(Context& ctx, bool open, float x, float y, const PasswordChecklist& list,
                          const std::source_location where) {
  const ThemeTokens& theme = *list.theme;
  overlays::PopupOptions o = text_popup_options();
  // With both ways of dismissal off, keep just equals open, so the caller alone decides when the
  // list closes and f.keep need not be read.
  o.close_on_escape = 0;
  o.close_on_outside_press = 0;
  PopoverFrame f = begin_popover(ctx, theme, open, x, y, o, popover_key(where));
  if (!f.drawn) return false;
  const bool met[3] = {list.long_enough, list.upper_and_lower, list.digit_or_symbol};
  const float font = font_of(theme, 11.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    welmo_core::context::LeafOptions lo;
    lo.style.padding = {2, 2, 2, 2};
    lo.font_size = font;
    lo.kind = WidgetKind::Label;
    const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, checklist_text(i, met[i]), lo, *list.measurer);
    // Skips the styling of this row but not the rest of the function, since end_popover must still
    // run.
    if (r.node >= ctx.nodes.size()) continue;
    welmo_core::context::Node& n = ctx.nodes[r.node];
    n.text_colour = theme.ink_muted;
    n.fill_colour = 0;
    n.border_width = 0.0f;
    ctx.set_node_text_style(r.node, 0, font, 0.0f, 0, *list.measurer);
  }
  end_popover(ctx, f);
  return true;
}

}  // namespace welmo_widgets::text_popovers
