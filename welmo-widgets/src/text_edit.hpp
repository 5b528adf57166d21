#pragma once
// The edits the one-line text field and the text area share: the frame's
// typed characters within the field's limit, and the keys of deletion,
// motion along a line, selection, the clipboard and the history.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "welmo-core/context.hpp"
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

// The field's well on `node`: the recessed fill, a hairline that warms on
// hover and turns to the accent with focus (crimson while invalid), the
// focus ring and the rounded corners; the hover and focus springs run on
// `id`'s channels 0 and 1.
void paint_well(welmo_core::context::Context& ctx, std::uint32_t node, welmo_core::id::WidgetId id,
                const welmo_theme::tokens::ThemeTokens& theme, bool disabled, bool hovered, bool focused, bool invalid);

}  // namespace welmo_widgets::text_edit
