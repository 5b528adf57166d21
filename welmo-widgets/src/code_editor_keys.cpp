// Typing and key commands of the code editor body.

#include <algorithm>
#include <string>

#include "code_editor_frame.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-widgets/text_ops.hpp"

namespace welmo_widgets::code_editor {

namespace {

using welmo_core::keys::KeyEvent;
namespace keys = welmo_core::keys;
using gap_buffer::GapBuffer;

// Both ends are clamped to the text length and come back in ascending order, whichever way the
// selection was made: cursor 3 with anchor 8 gives {3, 8}. Without an anchor the range is empty
// and sits at the caret, so callers can use it with or without a selection.
std::pair<std::uint64_t, std::uint64_t> selection_bounds(const GapBuffer& b) noexcept {
  const std::uint64_t len = b.len();
  const std::uint64_t c = std::min(b.cursor(), len);
  const std::uint64_t a = std::min(b.anchor().value_or(c), len);
  return {std::min(a, c), std::max(a, c)};
}

// '\0' means the character opens no pair. Quotes and backticks are their own closers. Rust gets
// none for the single quote, because a lone one also starts a lifetime such as 'a.
char closer_of(char32_t c, syntax::SyntaxLanguage language) noexcept {
  switch (c) {
    case U'(': return ')';
    case U'[': return ']';
    case U'{': return '}';
    case U'"': return '"';
    case U'`': return '`';
    case U'\'': return language == syntax::SyntaxLanguage::Rust ? '\0' : '\'';
    default: return '\0';
  }
}

// Closers that are not inserted again when the same character already stands right after the
// caret.
bool stepped_over(char32_t c) noexcept {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'`' || c == U'}';
}

// A pair for Backspace: two single quotes count in every language.
bool deletable_pair(char before, char at) noexcept {
  return (before == '(' && at == ')') || (before == '[' && at == ']') || (before == '{' && at == '}') ||
         (before == '"' && at == '"') || (before == '`' && at == '`') || (before == '\'' && at == '\'');
}

bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }

// ASCII only. While completions follow typing, any other character closes the list instead of
// narrowing it.
bool word_char(char32_t c) noexcept {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

std::uint64_t caret_line(const GapBuffer& b) noexcept { return b.line_col_of(b.cursor()).first; }

// The first non-blank byte of a line, or its end.
std::uint64_t first_non_blank(GapBuffer& b, std::uint64_t line) {
  const std::uint64_t s = b.line_start(line);
  const std::string_view t = b.line(line);
  std::uint64_t i = 0;
  while (i < t.size() && is_space_or_tab(t[i])) ++i;
  return s + i;
}

// A jump rather than an extension: the selection goes, and so does the remembered x that vertical
// moves aim for, since it belonged to the old place.
void place_caret(CodeEditorState& st, std::uint64_t pos) {
  st.buffer.set_cursor(pos, false);
  st.buffer.set_anchor(std::nullopt);
  st.sticky_x.reset();
}

// Inserts one typed character. The cases are tried in a fixed order: several cursors, pairing
// switched off, wrapping a selection, stepping over a closer, opening a pair, and plain typing
// last. An earlier case returns before the later ones are looked at.
void type_one(CodeEditorState& st, char32_t c) {
  std::string text;
  oslayer::utf8::append(text, c);
  GapBuffer& b = st.buffer;
  if (!st.extra_cursors.empty()) {
    (void)type_at_cursors(st, text, st.overwrite);
    return;
  }
  if (!st.auto_close_pairs) {
    st.type_text(text, st.overwrite);
    return;
  }
  const char closer = closer_of(c, st.language);
  if (has_selection(b)) {
    if (closer == '\0') {
      st.type_text(text, st.overwrite);
      return;
    }
    // Typing an opener over a selection wraps it. With "ab" selected at 4..6, '(' gives "(ab)",
    // and the selection is put back on the inner text with anchor 5 and cursor 7. The inner text
    // is copied into a string first, because the replacement changes the buffer the slice looks
    // into.
    const auto [start, end] = selection_bounds(b);
    const std::string inner(b.slice(start, end));
    std::string wrapped = text;
    wrapped += inner;
    wrapped += closer;
    b.replace_range(start, end, wrapped);
    const std::uint64_t anchor = start + text.size();
    b.set_cursor(anchor + inner.size(), false);
    b.set_anchor(anchor);
    st.sticky_x.reset();
    return;
  }
  const std::uint64_t caret = b.cursor();
  // This has to come before the pairing below: a quote is both opener and closer, so typing the
  // second quote of "" would otherwise start another pair instead of moving past the one already
  // there.
  if (stepped_over(c) && caret < b.len()) {
    const std::string_view at = b.slice(caret, std::min<std::uint64_t>(caret + text.size(), b.len()));
    if (at == text) {
      b.set_anchor(std::nullopt);
      b.move_right(false);
      st.sticky_x.reset();
      return;
    }
  }
  if (closer != '\0') {
    // Opener, closer and the step back form one group, leaving the caret between the two
    // characters.
    b.begin_group();
    b.type_char(c);
    b.type_char(static_cast<char32_t>(closer));
    b.move_left(false);
    b.end_group();
    st.sticky_x.reset();
    return;
  }
  st.type_text(text, st.overwrite);
}

// The new line repeats the blanks that stand before the caret, not those of the whole line, so a
// break inside the indentation carries over only the part to its left. One more level is added
// after an opening bracket or, in Python, after a colon.
void newline(CodeEditorState& st) {
  GapBuffer& b = st.buffer;
  if (!st.extra_cursors.empty()) {
    (void)type_at_cursors(st, "\n", st.overwrite);
    return;
  }
  // The whole text is read below as a single view, so the buffer is materialized before that slice
  // is taken.
  b.materialize();
  const std::uint64_t caret = std::min(b.cursor(), b.len());
  const std::uint64_t line_start = b.line_start(b.line_col_of(caret).first);
  const std::string_view text = b.slice(0, b.len());
  const std::string_view before_caret = text.substr(line_start, caret - line_start);
  std::size_t ind = 0;
  while (ind < before_caret.size() && is_space_or_tab(before_caret[ind])) ++ind;
  // An owned copy, because its size is still needed to place the caret after the edit has changed
  // the buffer behind the views.
  const std::string indentation(before_caret.substr(0, ind));
  const char before = caret > 0 ? text[caret - 1] : '\0';
  const char after = caret < text.size() ? text[caret] : '\0';
  // Only brackets that touch the caret on both sides count, and only while pairs are closed
  // automatically.
  const bool between = st.auto_close_pairs && ((before == '(' && after == ')') || (before == '[' && after == ']') ||
                                               (before == '{' && after == '}'));
  // Trailing blanks and a carriage return are ignored when looking for the opener, so "if x: "
  // still indents the next line. The trimming affects this test only; the text keeps its blanks.
  std::string_view trimmed = before_caret;
  while (!trimmed.empty() && (is_space_or_tab(trimmed.back()) || trimmed.back() == '\r')) trimmed.remove_suffix(1);
  const char last = trimmed.empty() ? '\0' : trimmed.back();
  const bool opens = last == '{' || last == '(' || last == '[' ||
                     (st.language == syntax::SyntaxLanguage::Python && last == ':');
  const std::string extra = (opens || between) ? std::string(indent_unit(st.tab_width), ' ') : std::string();
  std::string insert = "\n" + indentation + extra;
  // The closing bracket moves to a line of its own at the old indentation, and the caret goes to
  // the end of the indented line between. With "  {}", the caret at 3, nothing selected and a unit
  // of 4, the caret lands at 3 + 1 + 2 + 4 = 10, just before the second line break.
  if (between) {
    insert += "\n";
    insert += indentation;
    b.begin_group();
    b.replace_selection(insert);
    b.set_cursor(caret + 1 + indentation.size() + extra.size(), false);
    b.end_group();
  } else {
    b.replace_selection(insert);
  }
  st.sticky_x.reset();
  st.close_completions();
}

// Tab with a selection or Shift+Tab: every touched line gains or loses one
// indentation level.
bool block_indent(CodeEditorState& st, bool outdent) {
  GapBuffer& b = st.buffer;
  const bool selected = has_selection(b);
  // Remembered so that the selection can be rebuilt in the same direction, with the caret at the
  // end it had before.
  const bool anchor_first = selected && *b.anchor() < b.cursor();
  auto [start, end] = selection_bounds(b);
  const std::uint64_t first = b.line_col_of(start).first;
  // A following line is taken in as soon as the selection's end reaches its start, even when the
  // end stands at column 0.
  std::uint64_t last = first;
  while (last + 1 < b.line_count() && b.line_start(last + 1) <= end) ++last;
  const std::uint32_t unit = indent_unit(st.tab_width);
  const std::string spaces(unit, ' ');
  // delta sums the bytes gained or lost over all the lines and moves the selection's end;
  // start_shift holds the first line's share alone and moves its start. Indenting two lines by 4
  // turns a selection of 2..12 into 6..20.
  std::int64_t delta = 0;
  std::int64_t start_shift = 0;
  const std::uint64_t revision = b.revision();
  b.begin_group();
  for (std::uint64_t line = first; line <= last; ++line) {
    // Looked up again for each line, because the edits to the lines above have already moved this
    // one. The line numbers themselves hold, as only blanks within a line are added or removed.
    const std::uint64_t ls = b.line_start(line);
    if (outdent) {
      const std::string_view t = b.line(line);
      std::uint64_t removed = 0;
      // One leading tab counts as a full level. Otherwise up to one unit of spaces goes, so a line
      // indented by 2 with a unit of 4 loses just those 2.
      if (!t.empty() && t[0] == '\t') {
        removed = 1;
      } else {
        while (removed < unit && removed < t.size() && t[removed] == ' ') ++removed;
      }
      if (removed == 0) continue;
      b.replace_range(ls, ls + removed, {});
      // The start moves back no further than its own line's beginning: at column 1 with 4 spaces
      // removed it shifts by 1, not 4.
      if (line == first) start_shift = -static_cast<std::int64_t>(std::min(removed, start - ls));
      delta -= static_cast<std::int64_t>(removed);
    } else {
      b.replace_range(ls, ls, spaces);
      if (line == first) start_shift = unit;
      delta += unit;
    }
  }
  b.end_group();
  // No line was edited, for example when outdenting lines without leading blanks, so caret and
  // selection stay as they were.
  if (b.revision() == revision) return false;
  const std::uint64_t len = b.len();
  // The sum is done in signed numbers and then clamped to 0..len, since an unsigned position would
  // wrap around when the shift is larger than the position.
  const auto moved = [&](std::uint64_t v, std::int64_t by) {
    const std::int64_t r = static_cast<std::int64_t>(v) + by;
    return std::min<std::uint64_t>(r < 0 ? 0 : static_cast<std::uint64_t>(r), len);
  };
  if (selected) {
    const std::uint64_t s2 = moved(start, start_shift);
    const std::uint64_t e2 = moved(end, delta);
    if (anchor_first) {
      b.set_cursor(e2, false);
      b.set_anchor(s2);
    } else {
      b.set_cursor(s2, false);
      b.set_anchor(e2);
    }
    b.amend_last_record();
  } else {
    b.set_anchor(std::nullopt);
    b.set_cursor(moved(end, delta), false);
  }
  st.sticky_x.reset();
  return true;
}

// Works in two passes: the first decides the direction for the whole block, the second edits. A
// single non-blank line without a marker makes every non-blank line gain one, so "a" and "// b"
// become "// a" and "// // b", and the next toggle brings both back.
bool toggle_comment(CodeEditorState& st) {
  GapBuffer& b = st.buffer;
  const bool python = st.language == syntax::SyntaxLanguage::Python;
  // Detection uses the bare marker, so "//x" counts as commented. Insertion uses the form with a
  // space, and removal tries that form first so the space goes with it.
  const std::string_view prefix = python ? "# " : "// ";
  const std::string_view marker = python ? "#" : "//";
  const auto [start, end] = selection_bounds(b);
  const std::uint64_t first = b.line_col_of(start).first;
  const std::uint64_t last = b.line_col_of(end).first;
  const auto rest_of = [&](std::uint64_t line) {
    const std::string_view t = b.line(line);
    std::size_t i = 0;
    while (i < t.size() && is_space_or_tab(t[i])) ++i;
    return t.substr(i);
  };
  bool comment = false;
  for (std::uint64_t line = first; line <= last; ++line) {
    const std::string_view r = rest_of(line);
    // A line holding only blanks, or blanks and the carriage return of a CRLF ending, has no say
    // in the direction and gets no marker.
    if (!r.empty() && r != "\r" && !r.starts_with(marker)) comment = true;
  }
  const std::uint64_t revision = b.revision();
  b.begin_group();
  for (std::uint64_t line = first; line <= last; ++line) {
    // The marker goes after the indentation, so the code keeps its column. The position is worked
    // out per line because earlier insertions shift the later lines.
    const std::uint64_t at = first_non_blank(b, line);
    const std::string_view r = rest_of(line);
    if (comment) {
      if (!r.empty() && r != "\r") b.replace_range(at, at, prefix);
    } else if (r.starts_with(prefix)) {
      b.replace_range(at, at + prefix.size(), {});
    } else if (r.starts_with(marker)) {
      b.replace_range(at, at + marker.size(), {});
    }
  }
  b.end_group();
  st.sticky_x.reset();
  return b.revision() != revision;
}

// An empty selection leaves both the history and the outgoing clipboard alone. The history takes
// the text first, as the string is moved away right after.
void copy_selection(CodeEditorState& st, FrameEnv& env) {
  std::optional<std::string> sel = st.buffer.selected_text();
  if (!sel || sel->empty()) return;
  st.clipboard_history.push(*sel);
  env.ctx.clipboard_out = std::move(sel);
}

// The first use only selects the word at the caret. Later uses add one extra cursor per call, each
// selecting the next match: in "ab ab ab" with 0..2 selected, the matches at 3 and 6 follow, and a
// further call wraps to 0 and adds nothing.
void add_next_occurrence(CodeEditorState& st) {
  GapBuffer& b = st.buffer;
  if (!has_selection(b)) {
    const auto [ws, we] = b.word_range_at(b.cursor());
    if (we > ws) {
      b.set_cursor(we, false);
      b.set_anchor(ws);
    }
    return;
  }
  b.materialize();
  const std::string_view text = b.slice(0, b.len());
  const auto [s0, e0] = selection_bounds(b);
  const std::string_view q = text.substr(s0, e0 - s0);
  // The search resumes from the most recently added cursor, or from the main one while there are
  // no others. If the main anchor lies further on, it starts there.
  std::uint64_t p = st.extra_cursors.empty() ? b.cursor() : st.extra_cursors.back().cursor;
  if (b.anchor() && *b.anchor() > p) p = *b.anchor();
  std::size_t found = p <= text.size() ? text.find(q, p) : std::string_view::npos;
  // Nothing further on, so the search wraps to the start of the text.
  if (found == std::string_view::npos) found = text.find(q);
  if (found == std::string_view::npos) return;
  const ExtraCursor next{found + q.size(), found};
  // After a wrap the match may be the main selection or one that already has a cursor. Neither is
  // added again, so no two cursors share the same range.
  if (found == s0 && found + q.size() == e0) return;
  if (std::find(st.extra_cursors.begin(), st.extra_cursors.end(), next) != st.extra_cursors.end()) return;
  st.extra_cursors.push_back(next);
}

// Up or Down with Command and Alt: a cursor at the caret's column on the
// neighbouring line.
void add_cursor_vertical(CodeEditorState& st, bool up) {
  GapBuffer& b = st.buffer;
  const auto [line, col] = b.line_col_of(b.cursor());
  // The first line has no neighbour above and the last none below. Stopping here also keeps line -
  // 1 from wrapping at 0.
  if (up ? line == 0 : line + 1 >= b.line_count()) return;
  const std::uint64_t pos = b.pos_at_line_col(up ? line - 1 : line + 1, col);
  for (const ExtraCursor& e : st.extra_cursors)
    if (e.cursor == pos) return;
  st.extra_cursors.push_back(ExtraCursor{pos, std::nullopt});
}

void go_to_line_start(CodeEditorState& st, std::optional<std::uint64_t> line) {
  if (!line) return;
  place_caret(st, st.buffer.line_start(*line));
  st.extra_cursors.clear();
}

void diagnostic_step(CodeEditorState& st, bool previous) {
  if (st.diagnostics.empty()) return;
  const std::uint64_t l = caret_line(st.buffer);
  const Diagnostic* pick = nullptr;
  if (previous) {
    for (auto it = st.diagnostics.rbegin(); it != st.diagnostics.rend(); ++it) {
      if (it->line < l) {
        pick = &*it;
        break;
      }
    }
    if (pick == nullptr) pick = &st.diagnostics.back();
  } else {
    for (const Diagnostic& d : st.diagnostics) {
      if (d.line > l) {
        pick = &d;
        break;
      }
    }
    if (pick == nullptr) pick = &st.diagnostics.front();
  }
  place_caret(st, st.buffer.pos_at_line_col(pick->line, pick->column));
}

// Only a fold that starts on the caret's line responds. The layout key is overwritten with all
// ones so the layout built for the old fold state is not taken as current.
bool toggle_fold_at_caret(CodeEditorState& st) {
  const std::uint64_t l = caret_line(st.buffer);
  for (text_input::FoldRange& f : st.folds) {
    if (f.start_line == l) {
      f.folded = !f.folded;
      st.layout_key = ~std::uint64_t{0};
      return true;
    }
  }
  return false;
}

}  // namespace

// Lets the chord switch match one value, whether a key arrives as a letter kind or as a character:
// 'K' becomes 'k'. Characters that are not capitals pass through unchanged, which is how '/' and
// '[' reach their commands.
char32_t key_letter(const welmo_core::keys::Key& key) noexcept {
  switch (key.kind) {
    case keys::kLetterA: return U'a';
    case keys::kLetterC: return U'c';
    case keys::kLetterK: return U'k';
    case keys::kLetterV: return U'v';
    case keys::kLetterX: return U'x';
    case keys::kLetterY: return U'y';
    case keys::kLetterZ: return U'z';
    case keys::kCharacter: {
      const char32_t c = key.code;
      return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
    }
    default: return 0;
  }
}

// Insert is handled first, so characters typed in the same frame already follow the new mode. Then
// come the typed characters, and last the remaining key events in order. A key that was acted on
// is consumed; later steps skip consumed events.
KeyOutcome editor_keys(CodeEditorState& st, FrameEnv& env) {
  KeyOutcome out;
  auto& in = env.ctx.input;
  GapBuffer& b = st.buffer;
  const bool locked = env.locked;

  // Insert flips overwrite once per press.
  if (!locked) {
    for (std::size_t k = 0; k < in.key_events.size(); ++k) {
      const KeyEvent& e = in.key_events[k];
      if (e.pressed == 0 || in.is_consumed(k) || e.key.kind != keys::kInsert) continue;
      if ((e.modifiers.ctrl & 1) || (e.modifiers.alt & 1) || (e.modifiers.win & 1)) continue;
      // While the completion list shows, the flip is skipped and the event left unconsumed; if the
      // list is still open in the main loop below, it swallows the key there.
      if (st.completion_open && !st.completions.empty()) continue;
      st.overwrite = !st.overwrite;
      in.consume_key(k);
    }
  }

  // Typed characters.
  if (!locked) {
    for (const std::uint32_t ch : in.chars) {
      // Drops control characters, both below 0x20 and in 0x7F..0x9F, but lets the line feed
      // through as typed text.
      if ((ch < 0x20 && ch != 0x0A) || (ch >= 0x7F && ch <= 0x9F)) continue;
      type_one(st, static_cast<char32_t>(ch));
      out.changed = true;
      if (st.autocomplete && (st.complete_while_typing || st.completion_open)) {
        if (word_char(ch)) {
          st.update_completions(false);
        } else {
          st.close_completions();
        }
      }
    }
  }

  const float font = env.font;
  auto& measurer = env.measurer;
  for (std::size_t k = 0; k < in.key_events.size(); ++k) {
    const KeyEvent e = in.key_events[k];
    if (e.pressed == 0 || in.is_consumed(k)) continue;
    const bool cmd = command_held(e.modifiers);
    const bool shift = (e.modifiers.shift & 1) != 0;
    const bool alt = (e.modifiers.alt & 1) != 0;
    // The state before the command. Comparing against it afterwards shows what changed, which is
    // why most commands' return values are ignored.
    const std::uint64_t revision = b.revision();
    const std::uint64_t caret_before = b.cursor();
    const std::optional<std::uint64_t> anchor_before = b.anchor();
    const bool enter = e.key.kind == keys::kEnter || (e.key.kind == keys::kKeyCode && e.key.code == keys::kNumpadEnter);
    // Stays true unless a branch declines the key. A declined key is not consumed and sets no
    // outcome flags.
    bool handled = true;
    bool forced_change = false;

    // An open completion list sees the key first. Keys it has no use for fall through to the
    // normal commands.
    if (st.completion_open && !st.completions.empty()) {
      const std::uint64_t n = st.completions.size();
      bool done = true;
      if (e.key.kind == keys::kUp) {
        // Wraps upwards and also repairs an index beyond the end: with 5 entries, 0 goes to 4, and
        // a leftover 9 is cut to 5 and then becomes 4.
        st.completion_selected = (st.completion_selected == 0 ? n : std::min(st.completion_selected, n)) - 1;
      } else if (e.key.kind == keys::kDown) {
        st.completion_selected = (st.completion_selected + 1) % n;
      } else if ((e.key.kind == keys::kTab || enter) && !locked) {
        (void)st.accept_completion(static_cast<std::size_t>(std::min(st.completion_selected, n - 1)));
      } else if (e.key.kind == keys::kEscape) {
        st.close_completions();
      } else if (e.key.kind == keys::kInsert) {
      } else {
        done = false;
      }
      if (done) {
        in.consume_key(k);
        if (b.revision() != revision) out.changed = true;
        continue;
      }
    }

    const char32_t letter = key_letter(e.key);
    switch (e.key.kind) {
      case keys::kTab:
        if (locked) {
          handled = false;
        } else if (st.inline_suggestion && st.inline_suggestion_at == b.cursor() && b.len() > 0) {
          // Reached only while the caret is still where the suggestion was made for; otherwise Tab
          // indents. Being tested before the selection and Shift, a suggestion at the caret wins
          // over block indentation.
          b.replace_selection(*st.inline_suggestion);
          st.inline_suggestion.reset();
        } else if (has_selection(b) || shift) {
          (void)block_indent(st, shift);
        } else {
          b.replace_selection(std::string(indent_unit(st.tab_width), ' '));
        }
        break;
      case keys::kSpace:
        if (cmd && !alt && st.autocomplete) {
          st.update_completions(true);
        } else {
          handled = false;
        }
        break;
      case keys::kEscape:
        // With the find bar open, Escape belongs to the bar, so the key is left unconsumed here.
        if (st.find_open) {
          handled = false;
        } else {
          st.extra_cursors.clear();
          st.inline_suggestion.reset();
          st.close_completions();
        }
        break;
      case keys::kBackspace:
        if (locked) {
          handled = false;
          break;
        }
        // Backspace reports a change even where nothing was left to delete.
        forced_change = true;
        if (cmd) {
          (void)delete_word_at_cursors(st, true);
        } else {
          bool paired = false;
          if (st.auto_close_pairs && st.extra_cursors.empty() && !has_selection(b)) {
            // An empty pair goes as a whole: in "f()" with the caret at 2, bytes 1..3 are removed
            // and the caret ends at 1. The bounds check guarantees a character on each side before
            // the slice is taken.
            const std::uint64_t c = b.cursor();
            if (c > 0 && c < b.len()) {
              const std::string_view two = b.slice(c - 1, c + 1);
              if (two.size() == 2 && deletable_pair(two[0], two[1])) {
                b.replace_range(c - 1, c + 1, {});
                b.set_cursor(c - 1, false);
                paired = true;
              }
            }
          }
          if (!paired) (void)backspace_at_cursors(st);
        }
        // Runs after the deletion, so the list is matched against the shortened word.
        if (st.completion_open) st.update_completions(false);
        break;
      case keys::kDelete:
        if (locked) {
          handled = false;
        } else if (cmd) {
          (void)delete_word_at_cursors(st, false);
        } else {
          (void)delete_at_cursors(st);
        }
        break;
      case keys::kLeft:
      case keys::kRight: {
        const bool left = e.key.kind == keys::kLeft;
        if (cmd) {
          left ? b.move_word_left(shift) : b.move_word_right(shift);
        } else {
          left ? b.move_left(shift) : b.move_right(shift);
        }
        st.sticky_x.reset();
        st.close_completions();
        break;
      }
      case keys::kUp:
      case keys::kDown: {
        const bool up = e.key.kind == keys::kUp;
        // Alt alone moves the lines, Command with Alt adds a cursor, and everything else, Command
        // alone included, moves the caret.
        if (!cmd && alt) {
          if (locked) {
            handled = false;
          } else {
            (void)st.move_lines(up);
          }
        } else if (cmd && alt) {
          add_cursor_vertical(st, up);
        } else {
          (void)st.move_vertical(up ? -1 : 1, shift, font, measurer);
        }
        break;
      }
      case keys::kHome: {
        std::uint64_t target = 0;
        if (!cmd) {
          const std::uint64_t line = caret_line(b);
          const std::uint64_t ls = b.line_start(line);
          target = ls;
          // Home alternates between the first non-blank and column 0: in "    x" it goes to column
          // 4 from anywhere else on the line, and from column 4 to 0.
          if (st.smart_home) {
            const std::uint64_t fnb = first_non_blank(b, line);
            target = b.cursor() == fnb ? ls : fnb;
          }
        }
        (void)b.set_cursor(target, shift);
        st.sticky_x.reset();
        st.close_completions();
        break;
      }
      case keys::kEnd:
        (void)b.set_cursor(cmd ? b.len() : b.line_end(caret_line(b)), shift);
        st.sticky_x.reset();
        st.close_completions();
        break;
      case keys::kPageUp:
      case keys::kPageDown: {
        // A page is one row less than what is visible, so a row of context remains: 30 rows move
        // the caret by 29. Raising the count to at least 1 keeps the distance from going negative
        // when no rows are visible.
        const auto v = static_cast<std::int64_t>(std::max<std::uint64_t>(env.geo.visible_rows, 1));
        (void)st.move_vertical(e.key.kind == keys::kPageUp ? -(v - 1) : v - 1, shift, font, measurer);
        break;
      }
      case keys::kFunction:
        if (e.key.fkey == 2) {
          const std::uint64_t l = caret_line(b);
          if (cmd) {
            // A toggle: when the insertion reports that the line was already marked, the mark is
            // removed.
            if (!st.bookmarks.insert(l)) (void)st.bookmarks.remove(l);
          } else if (shift) {
            go_to_line_start(st, text_find::prev_marked_line(st.bookmarks, l));
          } else {
            go_to_line_start(st, text_find::next_marked_line(st.bookmarks, l));
          }
        } else if (e.key.fkey == 8 && !st.diagnostics.empty()) {
          diagnostic_step(st, shift);
        } else {
          handled = false;
        }
        break;
      default:
        // Tested here because Enter can arrive as its own kind or as the numpad's key code, and
        // neither has a case above. It also comes before the chord test, so modifiers do not stop
        // it from breaking the line.
        if (enter) {
          if (locked) {
            handled = false;
          } else {
            newline(st);
          }
          break;
        }
        // Without Command a letter key is no command; its text arrives through the typed
        // characters instead.
        if (!cmd || letter == 0) {
          handled = false;
          break;
        }
        switch (letter) {
          case U'k':
            if (shift && !locked) {
              (void)st.delete_line();
            } else {
              handled = false;
            }
            break;
          case U'l':
            if (shift) {
              (void)st.select_all_occurrences();
            } else {
              handled = false;
            }
            break;
          case U'u':
            if (locked) {
              handled = false;
            } else {
              (void)change_case(st, false, static_cast<std::uint8_t>(shift ? text_ops::CaseStyle::Lower
                                                                           : text_ops::CaseStyle::Upper));
            }
            break;
          case U'/':
            if (locked) {
              handled = false;
            } else {
              (void)toggle_comment(st);
            }
            break;
          case U'j':
            if (locked) {
              handled = false;
            } else {
              (void)st.join_lines();
            }
            break;
          case U'a':
            b.select_all();
            st.extra_cursors.clear();
            break;
          case U'c':
            copy_selection(st, env);
            break;
          case U'x':
            if (locked) {
              handled = false;
            } else if (has_selection(b)) {
              // The copy has to come first, as the deletion takes away the text it reads.
              copy_selection(st, env);
              (void)b.delete_selection();
            }
            break;
          case U'v':
            if (locked) {
              handled = false;
            } else if (env.ctx.clipboard_in) {
              st.insert_at_cursors(*env.ctx.clipboard_in);
            }
            break;
          case U'y':
            if (locked) {
              handled = false;
            } else {
              (void)b.redo();
            }
            break;
          case U'z':
            if (locked) {
              handled = false;
            } else {
              (void)(shift ? b.redo() : b.undo());
            }
            break;
          case U'[':
          // The same key may report either bracket once Shift is held. A Shift chord is consumed
          // even when no fold starts on this line, while one without Shift is passed on. Folding
          // leaves the text alone, so it also works while locked.
          case U'{':
            if (shift && toggle_fold_at_caret(st)) {
              out.layout_stale = true;
            } else {
              handled = shift;
            }
            break;
          case U'd':
            if (shift) {
              if (locked) {
                handled = false;
              } else {
                (void)st.duplicate();
              }
            } else {
              add_next_occurrence(st);
            }
            break;
          default:
            handled = false;
            break;
        }
        break;
    }
    if (!handled) continue;
    in.consume_key(k);
    if (b.revision() != revision || forced_change) out.changed = true;
    if (b.cursor() != caret_before || b.anchor() != anchor_before) {
      out.caret_moved = true;
      // Vertical moves keep the remembered x, so the caret can return to its column after crossing
      // a shorter line. Any other key that moves the caret drops it.
      if (e.key.kind != keys::kUp && e.key.kind != keys::kDown && e.key.kind != keys::kPageUp &&
          e.key.kind != keys::kPageDown)
        st.sticky_x.reset();
    }
  }
  // Covers vertical keys that edit, such as Alt+Up moving lines: after a text change the
  // remembered x may no longer fit.
  if (out.changed) st.sticky_x.reset();
  return out;
}

}  // namespace welmo_widgets::code_editor
