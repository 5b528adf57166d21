/*
 * Builds input states around a gap buffer and replaces their text, dropping the selection anchor
 * whenever a text is set.
 */
#include "welmo-widgets/text_input_state.hpp"

namespace welmo_widgets::text_input_state {

TextInputState TextInputState::with_placeholder(std::string_view placeholder) {
  TextInputState s;
  s.placeholder = std::string(placeholder);
  s.draw_scratch.reserve(16);
  return s;
}

TextInputState TextInputState::with_text(std::string_view text, std::string_view placeholder) {
  TextInputState s = with_placeholder(placeholder);
  s.buffer = gap_buffer::GapBuffer::from_str(text);
  return s;
}

void TextInputState::set_text(std::string_view text) {
  // Without this test, setting the text already held would refill the buffer and scroll back to
  // the left edge.
  if (buffer.text() != text) {
    buffer.clear();
    if (!text.empty()) buffer.replace_selection(text);
    scroll_x = 0.0f;
  }
  buffer.set_anchor(std::nullopt);
}

}  // namespace welmo_widgets::text_input_state
