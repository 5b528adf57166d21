#include "welmo-widgets/code_editor.hpp"

#include <algorithm>

#include "oslayer/utf8.hpp"

namespace welmo_widgets::code_editor {

namespace {

using gap_buffer::GapBuffer;

struct CursorSlot {
  std::size_t entry = 0;  // 0 the primary cursor, 1.. the extra cursors in order
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> anchor;
};

bool has_selection(const GapBuffer& buffer) {
  return buffer.anchor().has_value() && *buffer.anchor() != buffer.cursor();
}

void load_slot(GapBuffer& buffer, const CursorSlot& slot) {
  buffer.set_cursor(slot.cursor, false);
  buffer.set_anchor(slot.anchor);
}

std::uint64_t shifted(std::uint64_t value, std::int64_t by) {
  const std::int64_t v = static_cast<std::int64_t>(value) + by;
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Runs `edit(buffer, j)` at every cursor, j being the cursor's place in
// text order, from the last cursor to the first in one undo group, then
// moves every cursor by the length changes of the edits before it.
template <class Edit>
bool edit_at_cursors(CodeEditorState& state, Edit&& edit) {
  GapBuffer& buffer = state.buffer;
  const std::uint64_t revision = buffer.revision();
  if (state.extra_cursors.empty()) {
    edit(buffer, std::size_t{0});
    return buffer.revision() != revision;
  }
  std::vector<CursorSlot> slots;
  slots.reserve(state.extra_cursors.size() + 1);
  slots.push_back(CursorSlot{0, buffer.cursor(), buffer.anchor()});
  for (std::size_t i = 0; i < state.extra_cursors.size(); ++i) {
    slots.push_back(CursorSlot{i + 1, state.extra_cursors[i].cursor, state.extra_cursors[i].anchor});
  }
  std::stable_sort(slots.begin(), slots.end(),
                   [](const CursorSlot& a, const CursorSlot& b) { return a.cursor < b.cursor; });
  std::vector<std::int64_t> deltas(slots.size(), 0);
  buffer.begin_group();
  for (std::size_t k = slots.size(); k-- > 0;) {
    load_slot(buffer, slots[k]);
    const auto before = static_cast<std::int64_t>(buffer.len());
    edit(buffer, k);
    deltas[k] = static_cast<std::int64_t>(buffer.len()) - before;
    slots[k].cursor = buffer.cursor();
    slots[k].anchor = buffer.anchor();
  }
  buffer.end_group();
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k].cursor = shifted(slots[k].cursor, sum);
    if (slots[k].anchor) slots[k].anchor = shifted(*slots[k].anchor, sum);
    sum += deltas[k];
  }
  std::sort(slots.begin(), slots.end(), [](const CursorSlot& a, const CursorSlot& b) { return a.entry < b.entry; });
  load_slot(buffer, slots[0]);
  for (std::size_t k = 1; k < slots.size(); ++k) {
    state.extra_cursors[k - 1] = ExtraCursor{slots[k].cursor, slots[k].anchor};
  }
  state.sticky_x.reset();
  return buffer.revision() != revision;
}

}  // namespace

CodeEditorState CodeEditorState::with_text(std::string_view text) {
  CodeEditorState state;
  state.buffer = GapBuffer::from_str(text);
  state.buffer.set_cursor(state.buffer.len(), false);
  state.find_input = text_input_state::TextInputState::with_placeholder("Find...");
  state.replace_input = text_input_state::TextInputState::with_placeholder("Replace...");
  state.rows.reserve(64);
  state.draw_cmds.reserve(128);
  return state;
}

bool insert_at_cursors(CodeEditorState& state, std::string_view text) {
  return edit_at_cursors(state, [&](GapBuffer& b, std::size_t) { b.replace_selection(text); });
}

bool insert_each_at_cursors(CodeEditorState& state, std::span<const std::string> texts) {
  const std::size_t cursors = state.extra_cursors.size() + 1;
  if (texts.size() < cursors) {
    // Too few texts for the cursors: every cursor gets them all, one per
    // line, rather than some cursors nothing.
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += texts[i];
    }
    return insert_at_cursors(state, joined);
  }
  return edit_at_cursors(state, [&](GapBuffer& b, std::size_t j) { b.replace_selection(texts[j]); });
}

bool type_at_cursors(CodeEditorState& state, std::string_view text, bool overwrite) {
  const bool over = overwrite && text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos;
  const std::uint64_t chars = over ? text_input::count_chars(text) : 0;
  return edit_at_cursors(state, [&](GapBuffer& b, std::size_t) {
    if (over && chars > 0) {
      const std::uint64_t anchor = b.anchor().value_or(b.cursor());
      const std::uint64_t line_end = b.line_end(b.line_col_of(b.cursor()).first);
      const std::string_view rest = b.slice(b.cursor(), line_end);
      const std::uint64_t end = b.cursor() + text_input::byte_of_char(rest, chars);
      b.set_cursor(end, false);
      b.set_anchor(anchor);
    }
    b.replace_selection(text);
  });
}

bool delete_word_at_cursors(CodeEditorState& state, bool backward) {
  return edit_at_cursors(state, [&](GapBuffer& b, std::size_t) {
    if (!has_selection(b)) backward ? b.move_word_left(true) : b.move_word_right(true);
    b.delete_selection();
  });
}

bool backspace_at_cursors(CodeEditorState& state) {
  return edit_at_cursors(state, [](GapBuffer& b, std::size_t) { b.delete_backward(); });
}

bool delete_at_cursors(CodeEditorState& state) {
  return edit_at_cursors(state, [](GapBuffer& b, std::size_t) { b.delete_forward(); });
}

bool change_case(CodeEditorState& state, bool whole_lines, std::uint8_t code) {
  if (state.read_only) return false;
  GapBuffer& b = state.buffer;
  const std::uint64_t len = b.len();
  const bool selected = has_selection(b);
  std::uint64_t start = 0;
  std::uint64_t end = len;
  if (selected) {
    const std::uint64_t a = std::min(*b.anchor(), len);
    const std::uint64_t c = std::min(b.cursor(), len);
    start = std::min(a, c);
    end = std::max(a, c);
    if (whole_lines) {
      const std::uint64_t first = b.line_col_of(start).first;
      std::uint64_t last = b.line_col_of(end).first;
      // A selection ending at the very start of a later line leaves it out.
      if (last > first && b.line_start(last) == end) --last;
      start = b.line_start(first);
      end = b.line_end(last);
    }
  }
  const std::string old_text(b.slice(start, end));
  const std::string new_text = text_ops::convert_case(old_text, code);
  if (new_text == old_text) return false;
  const std::uint64_t old_cursor = b.cursor();
  b.replace_range(start, end, new_text);
  if (selected) {
    b.set_cursor(start + new_text.size(), false);
    b.set_anchor(start);
  } else {
    b.set_cursor(std::min(old_cursor, b.len()), false);
    b.set_anchor(std::nullopt);
  }
  state.sticky_x.reset();
  return true;
}

}  // namespace welmo_widgets::code_editor
