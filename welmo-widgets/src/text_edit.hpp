#pragma once
// The edits the one-line text field and the text area share: the frame's
// typed characters within the field's limit, and the keys of deletion,
// motion along a line, selection, the clipboard and the history.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "welmo-core/context.hpp"
#include "welmo-core/input.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::text_edit {

// What one frame's edits did, and what they may do.
struct EditFrame {
  bool editable = false;
  bool masked = false;
  // The text changed.
  bool changed = false;
  // A key or a typed character reached the field.
  bool keyboard_input = false;
  // The text for the clipboard (copy or cut).
  std::optional<std::string> publish;
};

// The typed characters, control characters skipped; none beyond the
// state's character limit.
void type_chars(text_input_state::TextInputState& st, std::span<const std::uint32_t> chars, EditFrame& f);

// One key press of the keys the fields share: Backspace and Delete (a word
// with Ctrl), Left and Right (a word with Ctrl), Home and End, and Ctrl with
// A, C, V, X, Y and Z. `paste` is the clipboard's text when known. True when
// the key was one of these and acted.
bool shared_key(text_input_state::TextInputState& st, const welmo_core::keys::KeyEvent& e,
                const std::optional<std::string>& paste, EditFrame& f);

// The pointer's part in a focused field: a press over it at `offset` puts
// the caret there (extends the selection with Shift, selects the word on a
// double click and everything on a triple one); a drag extends the
// selection to `offset_now()`; the release ends the drag. True when a
// press or a drag moved the caret.
template <class OffsetNow>
bool pointer_select(text_input_state::TextInputState& st, const welmo_core::input::Input& in, bool over,
                    OffsetNow&& offset_now) {
  bool moved = false;
  if (in.button_pressed[0] && over) {
    const std::uint64_t p = offset_now();
    if (in.click_count == 2) {
      const auto [a, b] = st.buffer.word_range_at(p);
      st.buffer.set_anchor(a);
      (void)st.buffer.set_cursor(b, true);
      st.drag_selecting = false;
    } else if (in.click_count >= 3) {
      st.buffer.select_all();
      st.drag_selecting = false;
    } else if ((in.modifiers.shift & 1) != 0) {
      if (!st.buffer.anchor()) st.buffer.set_anchor(st.buffer.cursor());
      (void)st.buffer.set_cursor(p, true);
      st.drag_selecting = true;
    } else {
      (void)st.buffer.set_cursor(p, false);
      st.buffer.set_anchor(st.buffer.cursor());
      st.drag_selecting = true;
    }
    moved = true;
  } else if (st.drag_selecting && in.button_down[0]) {
    (void)st.buffer.set_cursor(offset_now(), true);
    moved = true;
  }
  if (in.button_released[0] || !in.button_down[0]) {
    if (st.drag_selecting && st.buffer.anchor() == st.buffer.cursor()) st.buffer.set_anchor(std::nullopt);
    st.drag_selecting = false;
  }
  return moved;
}

// The field's context menu while it is open (`menu_open`), at the press
// point; true when its action changed the text.
bool context_menu(text_input_state::TextInputState& st, welmo_core::context::Context& ctx,
                  const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                  bool editable, bool masked);

// The field's well on `node`: the recessed fill, a hairline that warms on
// hover and turns to the accent with focus (crimson while invalid), the
// focus ring and the rounded corners; the hover and focus springs run on
// `id`'s channels 0 and 1.
void paint_well(welmo_core::context::Context& ctx, std::uint32_t node, welmo_core::id::WidgetId id,
                const welmo_theme::tokens::ThemeTokens& theme, bool disabled, bool hovered, bool focused, bool invalid);

}  // namespace welmo_widgets::text_edit
