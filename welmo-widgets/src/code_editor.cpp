/*
 * Implements the editing and derived data behind a code editor: edits at several cursors, line
 * operations, completions, the mask that tells code from comments and literals, and syntax spans.
 * Positions are byte offsets into the gap buffer, which holds the primary cursor, while the others
 * sit in extra_cursors. Edits go through the buffer and change its revision. The mask and the
 * spans remember the revision, identity and language they were built for, and on the next update
 * they rescan from the change where they can or rebuild in full.
 */
#include "welmo-widgets/code_editor.hpp"

#include <algorithm>

#include "code_editor_frame.hpp"
#include "text_scan.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-widgets/basic/mru.hpp"
#include "welmo-widgets/text_find.hpp"

namespace welmo_widgets::code_editor {

namespace {

using gap_buffer::GapBuffer;

// A cursor taken out of its home while the list is sorted by position. The entry number is what
// lets it find its way back afterwards.
struct CursorSlot {
  std::size_t entry = 0;  // 0 the primary cursor, 1.. the extra cursors in order
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> anchor;
};

void load_slot(gap_buffer::GapBuffer& buffer, const CursorSlot& slot) {
  // The anchor is written last, so the slot's own value stands whatever moving the cursor does to
  // the selection.
  buffer.set_cursor(slot.cursor, false);
  buffer.set_anchor(slot.anchor);
}

// Goes through signed arithmetic and stops at 0: shifted(5, -8) is 0 rather than a huge unsigned
// number. There is no upper limit here, so callers that need one clamp to the length themselves.
std::uint64_t shifted(std::uint64_t value, std::int64_t by) {
  const std::int64_t v = static_cast<std::int64_t>(value) + by;
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Runs `edit(buffer, j)` at every cursor, j being the cursor's place in
// text order, from the last cursor to the first in one undo group, then
// moves every cursor by the length changes of the edits before it.
template <class Edit>
bool edit_at_cursors(CodeEditorState& state, Edit&& edit) {
  gap_buffer::GapBuffer& buffer = state.buffer;
  // Success is judged by the revision, so an edit that leaves it unchanged reports false.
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
  // Stable, so cursors at the same offset keep their order, with the primary before the extras.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const CursorSlot& a, const CursorSlot& b) { return a.cursor < b.cursor; });
  std::vector<std::int64_t> deltas(slots.size(), 0);
  buffer.begin_group();
  // Going from the last cursor to the first keeps the offsets of the cursors still waiting valid,
  // since text changes only behind them. The group around the loop makes the edits one undo step.
  for (std::size_t k = slots.size(); k-- > 0;) {
    load_slot(buffer, slots[k]);
    const auto before = static_cast<std::int64_t>(buffer.len());
    edit(buffer, k);
    deltas[k] = static_cast<std::int64_t>(buffer.len()) - before;
    // This position is right only for the moment: edits at earlier cursors are still to come and
    // will move it. The pass below adds their effect.
    slots[k].cursor = buffer.cursor();
    slots[k].anchor = buffer.anchor();
  }
  buffer.end_group();
  // Adds up the length changes in text order. Inserting "ab" at 3 and 7 first leaves the cursors
  // at 5 and 9 with a delta of 2 each; the first stays at 5, and the second gets the 2 bytes
  // inserted before it and ends at 11.
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k].cursor = shifted(slots[k].cursor, sum);
    if (slots[k].anchor) slots[k].anchor = shifted(*slots[k].anchor, sum);
    sum += deltas[k];
  }
  // Back to the order by entry, so that slot 0 is the primary again and the others return to their
  // old places in extra_cursors. Entries are unique, so stability is not needed.
  std::sort(slots.begin(), slots.end(), [](const CursorSlot& a, const CursorSlot& b) { return a.entry < b.entry; });
  load_slot(buffer, slots[0]);
  for (std::size_t k = 1; k < slots.size(); ++k) {
    state.extra_cursors[k - 1] = ExtraCursor{slots[k].cursor, slots[k].anchor};
  }
  state.sticky_x.reset();
  return buffer.revision() != revision;
}

}  // namespace

// Starts with the cursor at the end of the text. The reserved capacities only avoid early
// reallocations and set no limit.
CodeEditorState CodeEditorState::with_text(std::string_view text) {
  CodeEditorState state;
  state.buffer = gap_buffer::GapBuffer::from_str(text);
  state.buffer.set_cursor(state.buffer.len(), false);
  state.find_input = text_input_state::TextInputState::with_placeholder("Find...");
  state.replace_input = text_input_state::TextInputState::with_placeholder("Replace...");
  state.rows.reserve(64);
  state.draw_cmds.reserve(128);
  return state;
}

// Carries over the settings assigned here and takes the rest, including the buffer and the
// cursors, from with_text. A setting added to the state must be added here too if it is to survive
// a change of text.
CodeEditorState CodeEditorState::with_new_text(std::string_view text) const {
  CodeEditorState next = with_text(text);
  next.show_line_numbers = show_line_numbers;
  next.soft_wrap = soft_wrap;
  next.read_only = read_only;
  next.language = language;
  next.tab_width = tab_width;
  next.show_minimap = show_minimap;
  next.sticky_header = sticky_header;
  next.show_whitespace = show_whitespace;
  next.indent_guides = indent_guides;
  next.ruler_column = ruler_column;
  return next;
}

void ClipboardHistory::push(std::string_view text) {
  // Copying nothing leaves the history as it is.
  if (text.empty()) return;
  basic::push_recent(entries, std::string(text), limit, basic::MruRule::FirstEqual);
}

// Replaces the selection at each cursor, or inserts where there is none. The function does not
// look at read_only; the member function of the same name checks it before calling.
bool insert_at_cursors(CodeEditorState& state, std::string_view text) {
  return edit_at_cursors(state, [&](gap_buffer::GapBuffer& b, std::size_t) { b.replace_selection(text); });
}

// Text j goes to the cursor that is j-th in the text, not j-th in extra_cursors, so the first text
// lands at the topmost cursor even when that is not the primary.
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
  return edit_at_cursors(state, [&](gap_buffer::GapBuffer& b, std::size_t j) { b.replace_selection(texts[j]); });
}

bool type_at_cursors(CodeEditorState& state, std::string_view text, bool overwrite) {
  // Text with a line break is inserted even in overwrite mode, so pressing Enter does not eat
  // characters.
  const bool over = overwrite && text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos;
  // Counted in characters, not bytes: typing a two-byte letter over "abc" covers just the "a".
  const std::uint64_t chars = over ? text_input::count_chars(text) : 0;
  return edit_at_cursors(state, [&](gap_buffer::GapBuffer& b, std::size_t) {
    if (over && chars > 0 && !has_selection(b)) {
      const std::uint64_t start = b.cursor();
      // Overwriting stops at the end of the line, and the next step also leaves out a carriage
      // return, so the line ending survives. If nothing remains to cover, end equals start and the
      // text is simply inserted.
      const std::uint64_t line_end = b.line_end(b.line_col_of(start).first);
      std::string_view rest = b.slice(start, line_end);
      if (const std::size_t cr = rest.find('\r'); cr != std::string_view::npos) rest = rest.substr(0, cr);
      const std::uint64_t end = start + text_input::byte_of_char(rest, chars);
      if (end > start) {
        // Selecting the covered characters lets replace_selection below remove and insert in one
        // go.
        b.set_cursor(end, false);
        b.set_anchor(start);
      }
    }
    b.replace_selection(text);
  });
}

bool delete_word_at_cursors(CodeEditorState& state, bool backward) {
  return edit_at_cursors(state, [&](gap_buffer::GapBuffer& b, std::size_t) {
    // Without a selection, the word is selected by an extending move and then deleted. An existing
    // selection is deleted as it is, without growing to a word.
    if (!has_selection(b)) backward ? b.move_word_left(true) : b.move_word_right(true);
    b.delete_selection();
  });
}

bool backspace_at_cursors(CodeEditorState& state) {
  return edit_at_cursors(state, [](gap_buffer::GapBuffer& b, std::size_t) { b.delete_backward(); });
}

bool delete_at_cursors(CodeEditorState& state) {
  return edit_at_cursors(state, [](gap_buffer::GapBuffer& b, std::size_t) { b.delete_forward(); });
}

// Works on the primary selection, or on the whole text when nothing is selected; whole_lines has
// an effect only with a selection. It returns false when the buffer is read-only or the conversion
// changes nothing.
bool change_case(CodeEditorState& state, bool whole_lines, std::uint8_t code) {
  if (state.read_only) return false;
  gap_buffer::GapBuffer& b = state.buffer;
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
  // A copy, because the text is still compared after the conversion and a view should not be tied
  // to a buffer about to change.
  const std::string old_text(b.slice(start, end));
  const std::string new_text = text_ops::convert_case(old_text, code);
  // Leaving before the replace avoids a new revision, and with it a rebuild of the cached data,
  // for text already in the wanted case.
  if (new_text == old_text) return false;
  const std::uint64_t old_cursor = b.cursor();
  b.replace_range(start, end, new_text);
  if (selected) {
    // Measured with the new text's size, as a conversion may change the length. The result is
    // selected, so another conversion can follow at once.
    b.set_cursor(start + new_text.size(), false);
    b.set_anchor(start);
  } else {
    b.set_cursor(std::min(old_cursor, b.len()), false);
    b.set_anchor(std::nullopt);
  }
  state.sticky_x.reset();
  return true;
}

namespace {

// The line feed is left out on purpose of the set: callers split at it first, and the carriage
// return counts as blank so that it goes with the trailing space.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The selection ordered, or the cursor twice.
std::pair<std::uint64_t, std::uint64_t> selection_or_cursor(const gap_buffer::GapBuffer& b) {
  // Both ends are clamped to the length. Without an anchor the pair is the cursor twice, which
  // callers read as no selection.
  const std::uint64_t c = std::min(b.cursor(), b.len());
  const std::uint64_t a = std::min(b.anchor().value_or(c), b.len());
  return {std::min(a, c), std::max(a, c)};
}

}  // namespace

// Joins the lines touched by the selection, or the cursor's line with the one below it, in one
// replacement. It returns false if there is no line below to join.
bool CodeEditorState::join_lines() {
  if (read_only) return false;
  gap_buffer::GapBuffer& b = buffer;
  b.materialize();
  const auto [start, end] = selection_or_cursor(b);
  const std::uint64_t a = b.line_col_of(start).first;
  std::uint64_t last = b.line_col_of(end).first;
  if (last == a) last = a + 1;
  if (last >= b.line_count()) return false;
  const std::uint64_t from = b.line_start(a);
  const std::uint64_t to = b.line_end(last);
  const std::string original(b.slice(from, to));
  std::string joined;
  std::size_t pos = 0;
  bool first = true;
  // The comparison includes the size because the last line may be empty: after a closing line feed
  // pos equals the size, and one more empty piece is handled before the loop ends.
  while (pos <= original.size()) {
    const std::size_t nl = original.find('\n', pos);
    std::string_view piece =
        std::string_view(original).substr(pos, (nl == std::string::npos ? original.size() : nl) - pos);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (first) {
      // Only the end is trimmed here, so the first line keeps its indentation. The later pieces
      // are trimmed on both sides, and blank ones are dropped.
      joined = trim_end(piece);
      first = false;
    } else if (const std::string_view t = trim(piece); !t.empty()) {
      // One space goes between pieces, and none at the front when the first line was blank: "foo
      // ", "" and "  bar" join to "foo bar", and a blank line followed by "bar" gives "bar".
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
      joined += t;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  b.replace_range(from, to, joined);
  b.set_cursor(from + joined.size(), false);
  sticky_x.reset();
  return true;
}

// Removes the line of the primary cursor and keeps the column as far as the line that takes its
// place allows.
bool CodeEditorState::delete_line() {
  if (read_only) return false;
  gap_buffer::GapBuffer& b = buffer;
  const auto [line, column] = b.line_col_of(b.cursor());
  std::uint64_t start = b.line_start(line);
  std::uint64_t end = b.line_end(line);
  std::uint64_t target = line;
  if (line + 1 < b.line_count()) {
    // Takes the line's own line feed along, and the following line moves up to the same number.
    end += 1;
  } else if (line > 0) {
    // The last line has no line feed after it, so the one before it goes instead. In "ab\ncd" with
    // the cursor on "cd", the range is 2 to 5 and "ab" remains.
    start = b.line_end(line - 1);
    target = line - 1;
  }
  // This happens when the text is one empty line, where there is nothing to delete. A single line
  // with content is emptied instead.
  if (start == end) return false;
  b.replace_range(start, end, "");
  const std::uint64_t line_len = b.line_end(target) - b.line_start(target);
  b.set_cursor(b.line_start(target) + std::min(column, line_len), false);
  sticky_x.reset();
  return true;
}

bool CodeEditorState::move_lines(bool up) {
  if (read_only) return false;
  gap_buffer::GapBuffer& b = buffer;
  b.materialize();
  const auto [start, end] = selection_or_cursor(b);
  const bool selected = start != end;
  const std::uint64_t first = b.line_col_of(start).first;
  std::uint64_t last = b.line_col_of(end).first;
  // A selection that ends at the start of a line does not move that line, the same rule as in
  // change_case.
  if (selected && last > first && b.line_start(last) == end) --last;
  const std::string block(b.slice(b.line_start(first), b.line_end(last)));
  const std::uint64_t old_cursor = b.cursor();
  const std::optional<std::uint64_t> old_anchor = b.anchor();
  std::int64_t shift = 0;
  if (up) {
    if (first == 0) return false;
    const std::uint64_t above = first - 1;
    const std::string other(b.slice(b.line_start(above), b.line_end(above)));
    // Both parts are swapped in one replacement with a line feed between them, so the length and
    // the number of lines stay the same, whether or not the text ends in a line feed.
    b.replace_range(b.line_start(above), b.line_end(last), block + "\n" + other);
    // The block moves by the length of the neighbour plus its line feed. Moving "b" up in "aa\nb"
    // shifts by -3, so a cursor at 3 goes to 0; moving down uses the same distance forwards.
    shift = -static_cast<std::int64_t>(other.size() + 1);
  } else {
    if (last + 1 >= b.line_count()) return false;
    const std::uint64_t below = last + 1;
    const std::string other(b.slice(b.line_start(below), b.line_end(below)));
    b.replace_range(b.line_start(first), b.line_end(below), other + "\n" + block);
    shift = static_cast<std::int64_t>(other.size() + 1);
  }
  const std::uint64_t len = b.len();
  const auto moved = [&](std::uint64_t p) { return std::min(shifted(p, shift), len); };
  b.set_cursor(moved(old_cursor), false);
  if (selected && old_anchor) b.set_anchor(moved(*old_anchor));
  sticky_x.reset();
  return true;
}

// With a selection and no extra cursors, the selected text is repeated right after itself.
// Otherwise the line of the primary cursor is copied below.
bool CodeEditorState::duplicate() {
  if (read_only) return false;
  gap_buffer::GapBuffer& b = buffer;
  const auto [start, end] = selection_or_cursor(b);
  if (extra_cursors.empty() && start != end) {
    const std::string copy(b.slice(start, end));
    b.replace_range(end, end, copy);
    // Selects the new copy, so that duplicating again adds the next one after it.
    b.set_cursor(end + copy.size(), false);
    b.set_anchor(end);
    sticky_x.reset();
    return true;
  }
  const auto [line, column] = b.line_col_of(b.cursor());
  const std::uint64_t line_start = b.line_start(line);
  const std::uint64_t line_end = b.line_end(line);
  const std::string text(b.slice(line_start, line_end));
  // The line feed goes before the copy, which also works on a last line that has none of its own.
  b.replace_range(line_end, line_end, "\n" + text);
  // Keeps the column on the copy: for "abc" at offset 0 with the cursor in column 2, the copy
  // starts at 4 and the cursor goes to 6.
  b.set_cursor(line_end + 1 + std::min<std::uint64_t>(column, text.size()), false);
  sticky_x.reset();
  return true;
}

// Changes cursors, not text, so it needs no read_only check, and returns the number of cursors
// there are afterwards.
std::size_t CodeEditorState::select_all_occurrences() {
  gap_buffer::GapBuffer& b = buffer;
  auto [start, end] = selection_or_cursor(b);
  if (start == end) {
    // With nothing selected, the word at the cursor is taken and selected. If there is no word
    // either, the cursors stay as they are.
    const auto [ws, we] = b.word_range_at(b.cursor());
    if (ws == we) return extra_cursors.size() + 1;
    start = ws;
    end = we;
    b.set_cursor(ws, false);
    b.set_cursor(we, true);
  }
  b.materialize();
  const std::string needle(b.slice(start, end));
  const std::string_view text = b.slice(0, b.len());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
  std::size_t pos = 0;
  while (found.size() < kMaxOccurrenceCursors) {
    const std::size_t at = text.find(needle, pos);
    if (at == std::string_view::npos) break;
    found.emplace_back(at, at + needle.size());
    // Continues behind the match, so matches do not overlap: "aa" in "aaaa" is found at 0 and 2.
    // The needle is not empty here, which is what keeps the search moving forward.
    pos = at + needle.size();
  }
  if (found.empty()) return extra_cursors.size() + 1;
  // The first occurrence in the text becomes the primary cursor, even if the selection was on a
  // later one. Each cursor sits at the end of its match with the anchor at the start.
  b.set_cursor(found.front().second, false);
  b.set_anchor(found.front().first);
  extra_cursors.clear();
  for (std::size_t i = 1; i < found.size(); ++i) extra_cursors.push_back(ExtraCursor{found[i].second, found[i].first});
  return extra_cursors.size() + 1;
}

void CodeEditorState::insert_at_cursors(std::string_view text) {
  if (read_only) return;
  if (extra_cursors.empty() || text.find('\n') == std::string_view::npos) {
    // The qualification is required: inside the class the plain name finds the member function,
    // which hides the free one.
    code_editor::insert_at_cursors(*this, text);
    return;
  }
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Three lines pasted at three cursors give one line to each, from top to bottom; with any other
  // count each cursor gets the whole text. A closing line feed counts as one more, empty line.
  if (lines.size() == extra_cursors.size() + 1) {
    insert_each_at_cursors(*this, lines);
  } else {
    code_editor::insert_at_cursors(*this, text);
  }
}

void CodeEditorState::type_text(std::string_view text, bool overwrite_mode) {
  if (read_only) return;
  type_at_cursors(*this, text, overwrite_mode);
}

// The four fields are reset together, so a prefix length from an old list cannot be applied to a
// later one.
void CodeEditorState::close_completions() {
  completion_open = false;
  completion_selected = 0;
  completions.clear();
  completion_prefix_len = 0;
}

bool CodeEditorState::accept_completion(std::size_t index) {
  if (read_only || !completion_open || index >= completions.size()) return false;
  const std::uint64_t c = buffer.cursor();
  // Replaces the typed prefix in front of the cursor: with the cursor at 10 and a prefix of 3,
  // bytes 7 to 10 give way, and a 5 byte insert leaves the cursor at 12. The prefix length comes
  // from the last update_completions, so the cursor must not have moved since. A prefix longer
  // than the text before the cursor starts at 0.
  const std::uint64_t s = c > completion_prefix_len ? c - completion_prefix_len : 0;
  const std::string insert = completions[index].insert;
  buffer.replace_range(s, c, insert);
  buffer.set_cursor(s + insert.size(), false);
  close_completions();
  sticky_x.reset();
  return true;
}

// Recomputes the list for the present cursor. The popup is open exactly when candidates were
// found, and the choice goes back to the first, since an old index may mean another entry.
void CodeEditorState::update_completions(bool explicit_request) {
  if (!autocomplete || read_only) {
    close_completions();
    return;
  }
  buffer.materialize();
  text_ops::Completions found =
      text_ops::completion_candidates(buffer.slice(0, buffer.len()), buffer.cursor(), static_cast<std::uint8_t>(language),
                                      text_ops::kMaxCompletions, explicit_request);
  completion_prefix_len = found.prefix_len;
  completions = std::move(found.items);
  completion_open = !completions.empty();
  completion_selected = 0;
}

std::vector<std::uint8_t> code_mask_of(std::string_view text, syntax::SyntaxLanguage language) {
  std::vector<std::uint8_t> mask;
  code_mask_into(text, language, mask);
  return mask;
}

namespace {

using text_scan::LineState;
using text_scan::Mode;

// The end of a string literal of the mask's rules, whose body starts at `j`:
// after its closing quote, after the line feed that ends it unclosed, or at
// the end; a backslash takes the next byte with it.
std::size_t mask_quoted_end(std::string_view text, std::size_t j, char quote) noexcept {
  const std::size_t n = text.size();
  while (j < n) {
    if (text[j] == '\\') {
      // The limit covers a backslash as the last byte. In "a\"b" with its quotes, scanning from 1
      // jumps from the backslash at 2 to 4 and returns 6, just past the closing quote. An escaped
      // line feed is skipped likewise and does not end the literal.
      j = std::min(n, j + 2);
      continue;
    }
    const char d = text[j++];
    if (d == quote || d == '\n') break;
  }
  return j;
}

// The mask pass from `from`, where the scan is in `state`, to the end of the
// text or to the line start at which `lines` stops it. It writes every byte
// it passes: 1 for code, 0 inside comments and literals (a comment or
// literal it stops inside is cleared to its end).
template <class OnLine>
void scan_mask(std::string_view text, syntax::SyntaxLanguage language, std::size_t from, LineState state,
               text_scan::Lines<OnLine>& lines, std::uint8_t* mask) {
  using syntax::SyntaxLanguage;
  const std::size_t n = text.size();
  // JSON has no comments in this mask, and Python has its own form, tested below.
  const bool slash_comments = language != SyntaxLanguage::JSON && language != SyntaxLanguage::Python;
  const auto clear = [&](std::size_t a, std::size_t b) { std::fill(mask + a, mask + b, std::uint8_t{0}); };
  // Only a character literal broken by a line feed leaves a step to finish.
  const std::optional<std::size_t> start =
      text_scan::resume(text, from, state, lines, mask_quoted_end,
                        [&](std::size_t a, std::size_t b, Mode) { clear(a, b); });
  // No start means that nothing is left to scan.
  if (!start) return;
  std::size_t i = *start;
  while (i < n) {
    const char c = text[i];
    std::size_t end = i + 1;
    // The mode tells the line tracker what a step was inside of, for line starts that fall within
    // it.
    Mode mode = Mode::kNormal;
    const bool line_comment = (language == SyntaxLanguage::Python && c == '#') ||
                              (slash_comments && c == '/' && i + 1 < n && text[i + 1] == '/');
    if (line_comment) {
      const std::size_t nl = text.find('\n', i);
      // The line feed is not part of the comment, so the next step marks it as code. An unclosed
      // string, by contrast, includes its line feed.
      end = nl == std::string_view::npos ? n : nl;
      clear(i, end);
    } else if (slash_comments && c == '/' && i + 1 < n && text[i + 1] == '*') {
      end = text_scan::comment_end(text, i + 2);
      clear(i, end);
      mode = Mode::kBlockComment;
    } else if (c == '\'' && language == SyntaxLanguage::Rust) {
      // Only 'x' and '\x' are character literals; any other quote is a
      // lifetime or label and stays code.
      std::size_t len = 0;
      // 'x' is 3 bytes and '\n' is 4, and both are cleared as a whole. In 'a without a closing
      // quote neither test holds, so just the quote is marked as code and the scan goes on with
      // the next byte.
      if (i + 2 < n && text[i + 1] != '\\' && text[i + 2] == '\'') len = 3;
      if (i + 3 < n && text[i + 1] == '\\' && text[i + 3] == '\'') len = 4;
      if (len > 0) {
        end = i + len;
        clear(i, end);
      } else {
        mask[i] = 1;
      }
    } else if (c == '"' || c == '\'') {
      end = mask_quoted_end(text, i + 1, c);
      clear(i, end);
      mode = c == '"' ? Mode::kDoubleQuoted : Mode::kSingleQuoted;
    } else {
      mask[i] = 1;
    }
    // A step always ends past i, so the scan moves on until the tracker stops it or the text ends.
    if (lines.passed(end, mode)) return;
    i = end;
  }
}

// The mask and line states of the whole text.
void mask_lines(std::string_view text, std::span<const std::uint64_t> line_starts, syntax::SyntaxLanguage language,
                std::vector<std::uint8_t>& mask, std::vector<LineState>& states) {
  mask.assign(text.size(), 1);
  states.assign(line_starts.size(), LineState{});
  const auto record = [&](std::size_t line, LineState state) {
    states[line] = state;
    // Returning false means do not stop, so a full scan runs to the end.
    return false;
  };
  text_scan::Lines lines(line_starts, 1, record);
  scan_mask(text, language, 0, LineState{}, lines, mask.data());
}

// The mask and line states after `change`, from the old ones.
void update_mask_lines(std::string_view text, std::span<const std::uint64_t> line_starts,
                       syntax::SyntaxLanguage language, const gap_buffer::TextChange& change,
                       std::vector<std::uint8_t>& mask, std::vector<LineState>& states) {
  // The changed bytes' places first; the rescan then writes every byte from
  // where it begins to where it stops, and the rest are the old ones.
  const auto at = mask.begin() + static_cast<std::ptrdiff_t>(change.start);
  // Shifts the old mask so that bytes behind the change line up again. For a change at 4 whose end
  // went from 6 to 9, was is 2 and now is 5, so 3 entries go in at index 6. With equal lengths
  // nothing has to move.
  const std::uint64_t was = change.old_end - change.start;
  const std::uint64_t now = change.new_end - change.start;
  if (now < was) {
    mask.erase(at + static_cast<std::ptrdiff_t>(now), at + static_cast<std::ptrdiff_t>(was));
  } else if (now > was) {
    mask.insert(at + static_cast<std::ptrdiff_t>(was), now - was, std::uint8_t{1});
  }
  // Built from the old line states, and written back by finish after the scan. The scan between
  // the two must use the same start and state.
  text_scan::Resume resume(line_starts, change, states);
  auto lines = resume.lines();
  scan_mask(text, language, resume.from(), resume.state(), lines, mask.data());
  resume.finish(states);
}

}  // namespace

// Computes the mask without line states: no line starts are given and the callback never stops the
// scan. The caller's vector is reused, which saves an allocation on repeated calls.
void code_mask_into(std::string_view text, syntax::SyntaxLanguage language, std::vector<std::uint8_t>& mask) {
  const auto never = [](std::size_t, LineState) { return false; };
  text_scan::Lines lines({}, 0, never);
  mask.assign(text.size(), 1);
  scan_mask(text, language, 0, LineState{}, lines, mask.data());
}

void CodeEditorState::update_code_mask() {
  // The revision alone is not enough: another buffer may have the same number, and another
  // language gives another mask for the same text.
  if (code_mask_revision == buffer.revision() && code_mask_identity == buffer.identity() &&
      code_mask_language == static_cast<std::uint8_t>(language)) {
    return;
  }
  buffer.materialize();
  const std::string_view text = buffer.slice(0, buffer.len());
  // A partial update needs line states from the same language, and the buffer must still be able
  // to describe the change. Otherwise the optional is empty and the mask is rebuilt.
  const std::optional<gap_buffer::TextChange> change =
      code_mask_language == static_cast<std::uint8_t>(language) && mask_line_states.size() > 0
          ? buffer.changes_since(code_mask_identity, code_mask_revision)
          : std::nullopt;
  // Checks that the old mask fits the text before the change: with 103 bytes now and an end that
  // went from 6 to 9, it must have 100 entries. Adding before subtracting keeps the unsigned sum
  // from wrapping.
  if (change && code_mask.size() == text.size() + change->old_end - change->new_end) {
    update_mask_lines(text, buffer.line_starts(), language, *change, code_mask, mask_line_states);
  } else {
    mask_lines(text, buffer.line_starts(), language, code_mask, mask_line_states);
  }
  code_mask_revision = buffer.revision();
  code_mask_identity = buffer.identity();
  code_mask_language = static_cast<std::uint8_t>(language);
}

void CodeEditorState::update_syntax_spans(const welmo_theme::tokens::ThemeTokens& theme) {
  // The colours are folded into the cache key, so a theme change rebuilds the spans even if the
  // text is the same. A further theme colour used for the spans has to be mixed in here as well.
  const std::uint64_t colours =
      welmo_arena::hash::mix(welmo_arena::hash::mix(welmo_arena::hash::mix(theme.ink_muted, theme.emerald.text),
                                                    welmo_arena::hash::mix(theme.amber.text, theme.accent_glacial)),
                             theme.glacial_info.text);
  const bool same_kind = spans_language == static_cast<std::uint8_t>(language) && spans_colours == colours;
  if (same_kind && spans_revision == buffer.revision() && spans_identity == buffer.identity()) return;
  buffer.materialize();
  const std::string_view text = buffer.slice(0, buffer.len());
  const std::optional<gap_buffer::TextChange> change =
      same_kind && !syntax_line_states.empty() ? buffer.changes_since(spans_identity, spans_revision) : std::nullopt;
  // With a known change, the old spans and line states are updated in place; without one, both are
  // built anew from the whole text.
  if (change) {
    syntax::update_syntax_lines(text, buffer.line_starts(), language, theme, *change, syntax_spans, syntax_line_states);
  } else {
    syntax::highlight_syntax_lines(text, buffer.line_starts(), language, theme, syntax_spans, syntax_line_states);
  }
  spans_revision = buffer.revision();
  spans_identity = buffer.identity();
  spans_colours = colours;
  spans_language = static_cast<std::uint8_t>(language);
}

// Looks only at the characters next to the match, not at the match itself. They are decoded as
// UTF-8, so a letter of several bytes counts as one. For "cat" in "concat" the character before is
// "n", so it fails; the start and end of the text count as word limits.
bool CodeEditorState::is_whole_word_match(std::string_view text, std::uint64_t start, std::uint64_t end) const {
  if (!whole_word) return true;
  if (start > 0 && start <= text.size()) {
    std::size_t at = static_cast<std::size_t>(start);
    if (text_find::is_word_char(oslayer::utf8::prev(text, at))) return false;
  }
  if (end < text.size()) {
    std::size_t at = static_cast<std::size_t>(end);
    if (text_find::is_word_char(oslayer::utf8::next(text, at))) return false;
  }
  return true;
}

}  // namespace welmo_widgets::code_editor
