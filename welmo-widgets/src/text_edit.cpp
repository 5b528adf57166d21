/*
 * Holds the editing steps that do not depend on how text is split into rows: typed characters,
 * shared keys, the context menu and the painted well. The key and character functions change the
 * buffer directly and report through an EditFrame whether text changed, whether the keyboard was
 * used and what to put on the clipboard. The caller fills in the frame's permissions first, and
 * afterwards consumes handled keys and publishes the text. The menu keeps its open flag and
 * position in the input state, so it lasts across frames.
 */
#include "text_edit.hpp"

#include "welmo-math/color.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo-widgets/text_input.hpp"
#include "welmo-widgets/text_popovers.hpp"

namespace welmo_widgets::text_edit {

namespace {

using welmo_core::keys::KeyKind;
namespace ti = text_input;

// The Windows key counts as Ctrl, so shortcuts work with either.
bool command_held(const welmo_core::keys::Modifiers& m) noexcept { return (m.ctrl & 1) != 0 || (m.win & 1) != 0; }

// Counts characters, not bytes, to match the max_chars limit. No selection counts as 0.
std::uint64_t selected_chars(text_input_state::TextInputState& st) {
  const std::optional<std::string> sel = st.buffer.selected_text();
  return sel ? ti::count_chars(*sel) : 0;
}

constexpr std::uint32_t kWellFlags = 0x10u | 0x100u;

// Red sits in the lowest byte and alpha in the highest: rgba(15, 23, 42, 0x18) is 0x182A170F.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) noexcept {
  return r | (g << 8) | (b << 16) | (a << 24);
}
std::uint32_t with_alpha(std::uint32_t c, std::uint32_t a) noexcept { return (c & 0x00FFFFFFu) | (a << 24); }

// Per 8-bit channel; a weight that is not a number keeps the first colour.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, float t) noexcept {
  return welmo_math::color::mix_rgba8(a, b, welmo_math::color::weight8(t));
}

}  // namespace

// Returns true only when the menu changed the text. It must be called each frame while the menu is
// open. The environment just borrows the theme, measurer and buffer for the call.
bool context_menu(text_input_state::TextInputState& st, welmo_core::context::Context& ctx,
                  const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                  bool editable, bool masked) {
  if (!st.menu_open) return false;
  text_popovers::ContextMenuEnv env;
  env.editable = editable;
  env.masked = masked;
  env.theme = &theme;
  env.measurer = &measurer;
  env.buffer = &st.buffer;
  bool open = true;
  (void)text_popovers::text_context_menu(ctx, open, st.press_point[0], st.press_point[1], env);
  // The menu closes when it reports itself closed or after an action, so one choice ends it.
  if (!open || env.acted) st.menu_open = false;
  return env.changed;
}

// Sets the node's fill, border, focus ring and corners. The hover and focus springs are keyed by
// the widget id, so it has to run each frame for them to move.
void paint_well(welmo_core::context::Context& ctx, std::uint32_t node, welmo_core::id::WidgetId id,
                const welmo_theme::tokens::ThemeTokens& theme, bool disabled, bool hovered, bool focused,
                bool invalid) {
  if (node >= ctx.nodes.size()) return;
  const float opacity = disabled ? theme.disabled_opacity : 1.0f;
  const basic::SpringParams sp =
      theme.reduced_motion ? basic::SpringParams{120.0f, 1.0f} : basic::SpringParams{theme.spring_micro};
  // A disabled widget still animates, towards 0, so a highlight fades out instead of vanishing.
  const float hover =
      ctx.springs.animate(id, text_field::kHoverChannel, (!disabled && hovered) ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  const float focus =
      ctx.springs.animate(id, text_field::kFocusChannel, (!disabled && focused) ? 1.0f : 0.0f, sp.omega0, sp.zeta);
  std::uint32_t border = 0;
  // The error colour replaces the hover and focus blend completely.
  if (invalid) {
    border = theme.crimson.dot;
  } else {
    const bool light = (static_cast<std::uint8_t>(theme.variant) & 1u) != 0;
    const std::uint32_t rest = light ? rgba(15, 23, 42, 0x18) : rgba(255, 255, 255, 0x12);
    const std::uint32_t hot = light ? rgba(15, 23, 42, 0x36) : rgba(255, 255, 255, 0x2A);
    // Hover is blended first and focus over it, so at full focus the accent colour hides the hover
    // state.
    border = mix(mix(rest, hot, hover), with_alpha(theme.accent_glacial, 0xD2), focus);
  }
  welmo_core::context::Node& n = ctx.nodes[node];
  n.fill_colour = welmo_math::color::scale_alpha(theme.bg_well_recessed, opacity);
  n.border_colour = welmo_math::color::scale_alpha(border, opacity);
  n.border_width = 1.0f;
  n.paint_flags |= kWellFlags;
  // The ring outlasts the focus itself until the spring has fallen to 0.15.
  if (!disabled && (focused || focus > 0.15f)) n.paint_flags |= basic::kNodeFocusRing;
  if (welmo_core::context::NodeStyle* sty = ctx.style_mut(node)) {
    const float rad = theme.squircle_radii[2];
    sty->corner_radii = {rad, rad, rad, rad};
    sty->third_colour = theme.rim_well_inner_dark;
  }
}

void type_chars(text_input_state::TextInputState& st, std::span<const std::uint32_t> chars, EditFrame& f) {
  if (!f.editable) return;
  for (const std::uint32_t ch : chars) {
    // Drops control characters, including DEL and the range up to 0x9F. Enter therefore gets into
    // the text as a key event, not as a character.
    if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) continue;
    if (st.max_chars) {
      const std::uint64_t limit = *st.max_chars;
      // The byte length bounds the char count: no count needed while it is short.
      if (st.buffer.len() >= limit) {
        // Selected characters are taken off the count because typing replaces them. With a limit
        // of 5, "héllo" is 6 bytes and 5 characters: a new one is refused, but accepted once two
        // are selected.
        if (st.buffer.char_count() - selected_chars(st) >= limit) continue;
      }
    }
    st.buffer.type_char(static_cast<char32_t>(ch));
    f.changed = true;
    f.keyboard_input = true;
  }
}

// Returns true when the key was handled, even if nothing changed, and false when the caller should
// leave it to others.
bool shared_key(text_input_state::TextInputState& st, const welmo_core::keys::KeyEvent& e,
                const std::optional<std::string>& paste, EditFrame& f) {
  const bool cmd = command_held(e.modifiers);
  const bool shift = (e.modifiers.shift & 1) != 0;
  const bool editable = f.editable;
  switch (e.key.kind) {
    case KeyKind::kBackspace:
    case KeyKind::kDelete: {
      if (!editable) return false;
      const bool back = e.key.kind == KeyKind::kBackspace;
      if (cmd) {
        // With Ctrl an existing selection is deleted as it is. Otherwise the caret first extends a
        // selection to the word boundary, and that is deleted.
        if (!st.buffer.delete_selection()) {
          if (back) {
            st.buffer.move_word_left(true);
          } else {
            st.buffer.move_word_right(true);
          }
          (void)st.buffer.delete_selection();
        }
      } else if (back) {
        st.buffer.delete_backward();
      } else {
        st.buffer.delete_forward();
      }
      f.changed = true;
      return true;
    }
    case KeyKind::kLeft:
      if (cmd) {
        st.buffer.move_word_left(shift);
      } else {
        st.buffer.move_left(shift);
      }
      return true;
    case KeyKind::kRight:
      if (cmd) {
        st.buffer.move_word_right(shift);
      } else {
        st.buffer.move_right(shift);
      }
      return true;
    case KeyKind::kHome:
      (void)st.buffer.set_cursor(0, shift);
      return true;
    case KeyKind::kEnd:
      (void)st.buffer.set_cursor(st.buffer.len(), shift);
      return true;
    case KeyKind::kLetterA:
      // Without Ctrl a letter key is not handled, since its character arrives through type_chars.
      if (!cmd) return false;
      st.buffer.select_all();
      return true;
    case KeyKind::kLetterC:
      // A masked field never hands its text out.
      if (cmd && !f.masked) {
        // With nothing selected, publish stays unset and the clipboard keeps its content.
        if (std::optional<std::string> sel = st.buffer.selected_text()) f.publish = std::move(sel);
        return true;
      }
      // In a masked field Ctrl+C is still consumed, without copying.
      return cmd;
    case KeyKind::kLetterV: {
      if (!cmd || !editable) return false;
      if (paste) {
        std::string_view text = *paste;
        if (st.max_chars) {
          // Signed, because the text may already exceed the limit. With a limit of 10, 8
          // characters and 3 of them selected, 5 may be pasted; zero or less pastes nothing.
          const auto room = static_cast<std::int64_t>(*st.max_chars) -
                            static_cast<std::int64_t>(st.buffer.char_count() - selected_chars(st));
          // The room is in characters and is turned into a byte offset, so the cut falls between
          // characters.
          text = room > 0 ? text.substr(0, ti::byte_of_char(text, static_cast<std::uint64_t>(room)))
                          : std::string_view{};
        }
        if (!text.empty()) {
          st.buffer.replace_selection(text);
          f.changed = true;
        }
      }
      return true;
    }
    case KeyKind::kLetterX: {
      if (!cmd || !editable) return false;
      std::optional<std::string> sel = st.buffer.selected_text();
      if (sel) {
        // Cutting in a masked field deletes the selection but hands out no text.
        if (!f.masked) f.publish = std::move(sel);
        // The buffer call comes first in the ||, here and for undo and redo, so an earlier change
        // in the frame does not skip it.
        f.changed = st.buffer.delete_selection() || f.changed;
      }
      return true;
    }
    case KeyKind::kLetterY:
      if (!cmd || !editable) return false;
      f.changed = st.buffer.redo() || f.changed;
      return true;
    case KeyKind::kLetterZ:
      if (!cmd || !editable) return false;
      // Ctrl+Shift+Z does the same as Ctrl+Y.
      f.changed = (shift ? st.buffer.redo() : st.buffer.undo()) || f.changed;
      return true;
    default:
      return false;
  }
}

}  // namespace welmo_widgets::text_edit
