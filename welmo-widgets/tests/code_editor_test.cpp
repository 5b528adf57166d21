/*
 * Checks the code editor's state and its editing functions directly, without a window or frames. A
 * state is built from text and a caret offset, one operation runs, and then the text, caret,
 * anchor, extra cursors or undo records are compared. Offsets are byte positions, so the expected
 * numbers can be counted from the string literals. The cases lean on two shared rules: an
 * operation over several cursors or lines is undone by a single undo, and a refused operation
 * returns false. The same state is shared by the free functions and the member functions tried
 * here.
 */
#include "welmo-widgets/code_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace code_editor_test {

namespace ce = welmo_widgets::code_editor;

// The extra cursors are stored in the order given, neither sorted nor merged, and carry no anchor.
// Passing false to set_cursor moves the caret without selecting; a later call with true extends a
// selection from there, which is how the selection cases are set up.
ce::CodeEditorState editor(std::string_view text, std::uint64_t cursor, std::vector<std::uint64_t> extras = {}) {
  ce::CodeEditorState s = ce::CodeEditorState::with_text(text);
  s.buffer.set_cursor(cursor, false);
  for (const std::uint64_t e : extras) s.extra_cursors.push_back(ce::ExtraCursor{e, std::nullopt});
  return s;
}

// Keeps the order of the list, which need not be text order, and leaves out the primary caret,
// which lives in the buffer.
std::vector<std::uint64_t> extra_positions(const ce::CodeEditorState& s) {
  std::vector<std::uint64_t> out;
  for (const ce::ExtraCursor& c : s.extra_cursors) out.push_back(c.cursor);
  return out;
}

TEST(CodeEditorState, StartsAsDocumented) {
  const ce::CodeEditorState s = ce::CodeEditorState::with_text("ab\ncd");
  EXPECT_EQ(s.buffer.text(), "ab\ncd");
  // The caret starts behind the last byte, so a case that needs it elsewhere has to move it.
  EXPECT_EQ(s.buffer.cursor(), 5u);
  EXPECT_EQ(s.find_input.placeholder, "Find...");
  EXPECT_EQ(s.replace_input.placeholder, "Replace...");
  EXPECT_GE(s.rows.capacity(), 64u);
  EXPECT_TRUE(s.show_line_numbers);
  EXPECT_TRUE(s.replace_open);
  EXPECT_EQ(s.matches_options, 255);
}

TEST(MultiCursor, InsertAtEveryCursorUndoesAsOne) {
  // Both offsets refer to the text before the insertion. The extra cursor at 10 ends at 14: two
  // bytes for its own "XY" and two for the one inserted before it at 2.
  ce::CodeEditorState s = editor("abcdefghijkl", 2, {10});
  EXPECT_TRUE(ce::insert_at_cursors(s, "XY"));
  EXPECT_EQ(s.buffer.text(), "abXYcdefghijXYkl");
  EXPECT_EQ(s.buffer.cursor(), 4u);
  EXPECT_EQ(extra_positions(s), (std::vector<std::uint64_t>{14}));
  EXPECT_TRUE(s.buffer.undo());
  EXPECT_EQ(s.buffer.text(), "abcdefghijkl");

  // Extra cursors before the primary one, out of order.
  ce::CodeEditorState t = editor("aaaa", 4, {2, 0});
  EXPECT_TRUE(ce::insert_at_cursors(t, "-"));
  EXPECT_EQ(t.buffer.text(), "-aa-aa-");
  EXPECT_EQ(t.buffer.cursor(), 7u);
  // The list keeps its order while the positions shift: the cursor from 2 moves by its own dash
  // and the one at 0, giving 4, and the one from 0 moves to 1. The primary passes three dashes, 4
  // to 7.
  EXPECT_EQ(extra_positions(t), (std::vector<std::uint64_t>{4, 1}));
  EXPECT_TRUE(t.buffer.undo());
  EXPECT_EQ(t.buffer.text(), "aaaa");
  // Nothing is left to undo, so the three insertions were stored as one record.
  EXPECT_FALSE(t.buffer.undo());
}

TEST(MultiCursor, InsertEachInTextOrder) {
  const std::vector<std::string> three = {"1", "2", "3"};
  // The primary caret is last in the text but is not an extra cursor, so handing out the strings
  // in list order would put "1" in the wrong place. By position, 0 gets "1", 2 gets "2" and 5 gets
  // "3".
  ce::CodeEditorState s = editor("a b c", 5, {0, 2});
  EXPECT_TRUE(ce::insert_each_at_cursors(s, three));
  EXPECT_EQ(s.buffer.text(), "1a 2b c3");

  // Fewer texts than cursors: every cursor gets all of them, line by line.
  const std::vector<std::string> two = {"x", "y"};
  ce::CodeEditorState t = editor("ab", 0, {1, 2});
  EXPECT_TRUE(ce::insert_each_at_cursors(t, two));
  EXPECT_EQ(t.buffer.text(), "x\nyax\nybx\ny");
  EXPECT_TRUE(t.buffer.undo());
  EXPECT_EQ(t.buffer.text(), "ab");
}

TEST(MultiCursor, DeletionsAndTyping) {
  // The primary caret at 0 has nothing before it and stays, while the extra one removes "b" and
  // moves from 2 to 1. One cursor without work does not stop the others.
  ce::CodeEditorState s = editor("abc", 0, {2});
  EXPECT_TRUE(ce::backspace_at_cursors(s));
  EXPECT_EQ(s.buffer.text(), "ac");
  EXPECT_EQ(s.buffer.cursor(), 0u);
  EXPECT_EQ(extra_positions(s), (std::vector<std::uint64_t>{1}));

  // Forward deletion takes the byte after each cursor, "a" at 0 and "c" at 2, both counted in the
  // old text.
  ce::CodeEditorState d = editor("abcd", 0, {2});
  EXPECT_TRUE(ce::delete_at_cursors(d));
  EXPECT_EQ(d.buffer.text(), "bd");

  // The flag picks the direction: true deletes back from the caret, false deletes forward. Either
  // way the space between the words survives.
  ce::CodeEditorState w = editor("foo bar", 7);
  EXPECT_TRUE(ce::delete_word_at_cursors(w, true));
  EXPECT_EQ(w.buffer.text(), "foo ");
  ce::CodeEditorState wf = editor("foo bar", 0);
  EXPECT_TRUE(ce::delete_word_at_cursors(wf, false));
  EXPECT_EQ(wf.buffer.text(), " bar");

  struct Case {
    std::string_view text;
    std::uint64_t cursor;
    std::string_view typed;
    bool overwrite;
    std::string_view want;
  };
  // Each row gives the text, the caret, what is typed, the overwrite flag and the expected text.
  // Overwriting "abc" at 1 with "xy" consumes "bc"; without the flag both letters are kept.
  const Case cases[] = {
      {"abc", 1, "xy", true, "axy"},
      {"abc", 1, "xy", false, "axybc"},
      {"ab\ncd", 1, "xyz", true, "axyz\ncd"},  // not past the line end
      {"abc", 1, "x\ny", true, "ax\nybc"},     // a line break never overwrites
  };
  for (const Case& c : cases) {
    ce::CodeEditorState t = editor(c.text, c.cursor);
    EXPECT_TRUE(ce::type_at_cursors(t, c.typed, c.overwrite));
    EXPECT_EQ(t.buffer.text(), c.want) << c.text << " + " << c.typed;
  }
  // Each cursor overwrites on its own line: 1 replaces "b" and 4 replaces "d".
  ce::CodeEditorState m = editor("ab\ncd", 1, {4});
  EXPECT_TRUE(ce::type_at_cursors(m, "Z", true));
  EXPECT_EQ(m.buffer.text(), "aZ\ncZ");
}

TEST(ChangeCase, OneRecordAndSelection) {
  // With no selection and the line flag false, the whole text is converted, not just the word at
  // the caret. Case number 5 joins words with underscores and also splits "fooBar" at its capital.
  ce::CodeEditorState s = editor("fooBar baz", 3);
  const std::size_t records = s.buffer.undo_stack().size();
  EXPECT_TRUE(ce::change_case(s, false, 5));
  EXPECT_EQ(s.buffer.text(), "foo_bar_baz");
  EXPECT_EQ(s.buffer.cursor(), 3u);
  EXPECT_FALSE(s.buffer.anchor().has_value());
  EXPECT_EQ(s.buffer.undo_stack().size(), records + 1);
  EXPECT_TRUE(s.buffer.undo());
  EXPECT_EQ(s.buffer.text(), "fooBar baz");

  // Already lower case: no change and no record.
  ce::CodeEditorState l = editor("already lower", 0);
  const std::size_t before = l.buffer.undo_stack().size();
  EXPECT_FALSE(ce::change_case(l, false, 1));
  EXPECT_EQ(l.buffer.undo_stack().size(), before);

  // A selection is converted and stays selected over the new text.
  ce::CodeEditorState sel = editor("x stra\xC3\x9F" "e y", 2);
  sel.buffer.set_cursor(9, true);
  EXPECT_TRUE(ce::change_case(sel, false, 0));
  EXPECT_EQ(sel.buffer.text(), "x STRASSE y");
  EXPECT_EQ(sel.buffer.anchor(), 2u);
  // The sharp s is two bytes and becomes "SS", also two, so the converted selection still ends at
  // 9.
  EXPECT_EQ(sel.buffer.cursor(), 9u);

  // Without alphanumerics the range becomes empty, as one undoable edit.
  ce::CodeEditorState p = editor("a -- b", 2);
  p.buffer.set_cursor(4, true);
  EXPECT_TRUE(ce::change_case(p, false, 7));
  EXPECT_EQ(p.buffer.text(), "a  b");
  EXPECT_TRUE(p.buffer.undo());
  EXPECT_EQ(p.buffer.text(), "a -- b");

  // Whole lines; a selection ending at a line start leaves that line out.
  ce::CodeEditorState w = editor("ab\ncd\nef", 1);
  w.buffer.set_cursor(6, true);
  EXPECT_TRUE(ce::change_case(w, true, 0));
  EXPECT_EQ(w.buffer.text(), "AB\nCD\nef");

  ce::CodeEditorState ro = editor("abc", 0);
  ro.read_only = true;
  EXPECT_FALSE(ce::change_case(ro, false, 0));
  EXPECT_EQ(ro.buffer.text(), "abc");
}

}  // namespace code_editor_test

namespace code_editor_test {

TEST(LineCommands, JoinLines) {
  // The blanks around the line break shrink to one space, and those after "bar" go too. The caret
  // ends behind the joined text, at 7.
  ce::CodeEditorState s = editor("foo  \n    bar  ", 1);
  EXPECT_TRUE(s.join_lines());
  EXPECT_EQ(s.buffer.text(), "foo bar");
  EXPECT_EQ(s.buffer.cursor(), 7u);

  // Joining with a blank line just removes that line; no space is left behind "foo".
  ce::CodeEditorState blank = editor("foo\n   \nx", 0);
  EXPECT_TRUE(blank.join_lines());
  EXPECT_EQ(blank.buffer.text(), "foo\nx");

  // The selection covers all three lines, so both breaks are joined in one call, and the carriage
  // returns go with the line feeds.
  ce::CodeEditorState sel = editor("a\r\nb\r\n  c", 0);
  sel.buffer.set_cursor(9, true);
  EXPECT_TRUE(sel.join_lines());
  EXPECT_EQ(sel.buffer.text(), "a b c");

  ce::CodeEditorState last = editor("a\nb", 3);
  EXPECT_FALSE(last.join_lines());
  EXPECT_EQ(last.buffer.text(), "a\nb");
  ce::CodeEditorState ro = editor("a\nb", 0);
  ro.read_only = true;
  EXPECT_FALSE(ro.join_lines());
}

TEST(LineCommands, DeleteLine) {
  // The last line has no line feed of its own, so the one before it must go as well, or an empty
  // line would remain.
  ce::CodeEditorState s = editor("aaa\nbb\ncccc", 10);  // line 2, column 3
  EXPECT_TRUE(s.delete_line());
  EXPECT_EQ(s.buffer.text(), "aaa\nbb");
  EXPECT_EQ(s.buffer.cursor(), 6u);  // end of the new last line

  ce::CodeEditorState m = editor("aaa\nbb\ncccc", 5);  // line 1, column 1
  EXPECT_TRUE(m.delete_line());
  EXPECT_EQ(m.buffer.text(), "aaa\ncccc");
  // The caret keeps column 1 on the line that moved up: that line starts at 4, so 4 + 1 = 5.
  EXPECT_EQ(m.buffer.cursor(), 5u);

  // An empty text has no line to delete and reports false, while a single line with content is
  // emptied and reports true.
  ce::CodeEditorState only = editor("", 0);
  EXPECT_FALSE(only.delete_line());
  ce::CodeEditorState one = editor("xyz", 1);
  EXPECT_TRUE(one.delete_line());
  EXPECT_EQ(one.buffer.text(), "");
}

TEST(LineCommands, MoveLines) {
  ce::CodeEditorState s = editor("l0\nl1\nl2\nl3\nl4", 6);
  s.buffer.set_cursor(12, true);  // line 2 column 0 to line 4 column 0
  EXPECT_TRUE(s.move_lines(true));
  EXPECT_EQ(s.buffer.text(), "l0\nl2\nl3\nl1\nl4");
  EXPECT_EQ(s.buffer.anchor(), 3u);
  EXPECT_EQ(s.buffer.cursor(), 9u);
  EXPECT_TRUE(s.buffer.undo());
  EXPECT_EQ(s.buffer.text(), "l0\nl1\nl2\nl3\nl4");

  ce::CodeEditorState d = editor("a\nbb\nc", 1);
  // The caret travels with its line: "a" now starts at 3, and column 1 there is offset 4.
  EXPECT_TRUE(d.move_lines(false));
  EXPECT_EQ(d.buffer.text(), "bb\na\nc");
  EXPECT_EQ(d.buffer.cursor(), 4u);
  EXPECT_FALSE(d.buffer.anchor().has_value());

  ce::CodeEditorState top = editor("a\nb", 0);
  EXPECT_FALSE(top.move_lines(true));
  ce::CodeEditorState bottom = editor("a\nb", 3);
  EXPECT_FALSE(bottom.move_lines(false));
}

TEST(LineCommands, Duplicate) {
  ce::CodeEditorState s = editor("abc", 1);
  // Without a selection the line is copied below itself and the caret goes to the same column of
  // the copy, 4 + 1 = 5.
  EXPECT_TRUE(s.duplicate());
  EXPECT_EQ(s.buffer.text(), "abc\nabc");
  EXPECT_EQ(s.buffer.cursor(), 5u);

  // A selection is copied directly behind itself, and the copy becomes the selection, 3 to 5.
  ce::CodeEditorState sel = editor("xaby", 1);
  sel.buffer.set_cursor(3, true);
  EXPECT_TRUE(sel.duplicate());
  EXPECT_EQ(sel.buffer.text(), "xababy");
  EXPECT_EQ(sel.buffer.anchor(), 3u);
  EXPECT_EQ(sel.buffer.cursor(), 5u);
}

TEST(LineCommands, SelectAllOccurrencesCapsTheCursors) {
  std::string text;
  for (int i = 0; i < 2500; ++i) text += "word ";
  // A caret inside a word with no selection is enough to pick the word. There are 2500 matches,
  // more than the limit allows.
  ce::CodeEditorState s = editor(text, 1);
  EXPECT_EQ(s.select_all_occurrences(), ce::kMaxOccurrenceCursors);
  EXPECT_EQ(s.extra_cursors.size(), ce::kMaxOccurrenceCursors - 1);
  EXPECT_EQ(s.buffer.anchor(), 0u);
  EXPECT_EQ(s.buffer.cursor(), 4u);
  // The limit counts the primary caret, so the last extra cursor is occurrence 1999 counted from
  // 0. Each "word " is 5 bytes, which puts its anchor at 9995 and its caret at 9999.
  EXPECT_EQ(s.extra_cursors.back(), (ce::ExtraCursor{1999 * 5 + 4, 1999 * 5}));

  // No word at the caret leaves just the primary cursor, hence a count of 1.
  ce::CodeEditorState none = editor("  ", 1);
  EXPECT_EQ(none.select_all_occurrences(), 1u);
}

TEST(LineCommands, PasteAtCursors) {
  // Three lines for three cursors are dealt out one each. When the counts differ, as in the next
  // block, every cursor gets the whole text.
  ce::CodeEditorState s = editor("a\nb\nc", 1, {3, 5});
  s.insert_at_cursors("1\n2\n3");
  EXPECT_EQ(s.buffer.text(), "a1\nb2\nc3");

  ce::CodeEditorState t = editor("a\nb\nc", 1, {3, 5});
  t.insert_at_cursors("x\ny");
  EXPECT_EQ(t.buffer.text(), "ax\ny\nbx\ny\ncx\ny");

  // A single cursor takes the text as it is, line break included.
  ce::CodeEditorState one = editor("ab", 1);
  one.insert_at_cursors("1\n2");
  EXPECT_EQ(one.buffer.text(), "a1\n2b");
}

TEST(LineCommands, OverwriteTyping) {
  ce::CodeEditorState s = editor("abc", 1);
  s.type_text("xy", true);
  EXPECT_EQ(s.buffer.text(), "axy");
  // At a line end there is nothing to overwrite, so the text is inserted.
  ce::CodeEditorState end = editor("ab\ncd", 2);
  end.type_text("xy", true);
  EXPECT_EQ(end.buffer.text(), "abxy\ncd");
  // The carriage return counts as part of the line end: only "b" is replaced and the pair of break
  // bytes stays whole.
  ce::CodeEditorState cr = editor("ab\r\ncd", 1);
  cr.type_text("xyz", true);
  EXPECT_EQ(cr.buffer.text(), "axyz\r\ncd");
}

TEST(LineCommands, CodeMask) {
  using sx = welmo_widgets::syntax::SyntaxLanguage;
  // Turns the mask into one digit per byte, 1 for code and 0 for strings and comments, so the
  // expected strings line up with the source text.
  const auto mask = [](std::string_view text, sx language) {
    std::string out;
    for (const std::uint8_t b : ce::code_mask_of(text, language)) out += b ? '1' : '0';
    return out;
  };
  EXPECT_EQ(mask("x='a' ", sx::Rust), "110001");
  // A single quote that is not closed as a character literal stays code in Rust.
  EXPECT_EQ(mask("'a b", sx::Rust), "1111");
  EXPECT_EQ(mask("'\\n'x", sx::Rust), "00001");
  // The comment ends before the line feed, which counts as code again. The same text style with
  // slashes on the next line is all code, as Python does not start comments that way.
  EXPECT_EQ(mask("a # b\nc", sx::Python), "1100011");
  EXPECT_EQ(mask("a // b\nc", sx::Python), "11111111");
  EXPECT_EQ(mask("a//b\nc", sx::TypeScript), "100011");
  EXPECT_EQ(mask("/* x */y", sx::GLSL), "00000001");
  // The escaped quote in the middle does not end the string; only the later one does, so "c" alone
  // is code.
  EXPECT_EQ(mask("\"a\\\"b\"c", sx::JSON), "0000001");
  EXPECT_EQ(mask("'ab\nc", sx::Python), "00001");  // the line feed ends the string, masked

  ce::CodeEditorState s = editor("x # y", 0);
  s.language = sx::Python;
  s.update_code_mask();
  EXPECT_EQ(s.code_mask, (std::vector<std::uint8_t>{1, 1, 0, 0, 0}));
  const std::uint64_t revision = s.code_mask_revision;
  s.update_code_mask();
  // With text and language unchanged, a second update leaves the revision as it was.
  EXPECT_EQ(s.code_mask_revision, revision);
}

TEST(LineCommands, WholeWordMatch) {
  ce::CodeEditorState s = editor("", 0);
  // While whole_word is off any range passes, even one that ends inside a word.
  EXPECT_TRUE(s.is_whole_word_match("foobar", 0, 3));
  s.whole_word = true;
  EXPECT_FALSE(s.is_whole_word_match("foobar", 0, 3));
  // An underscore counts as part of a word, and so does the two-byte letter in the last check,
  // while a dot ends one.
  EXPECT_FALSE(s.is_whole_word_match("_foo", 1, 4));
  EXPECT_TRUE(s.is_whole_word_match("foo.bar", 0, 3));
  EXPECT_FALSE(s.is_whole_word_match("\xC3\xA9" "foo", 2, 5));
}

TEST(LineCommands, Completions) {
  ce::CodeEditorState s = editor("process = 1\npr", 14);
  s.language = welmo_widgets::syntax::SyntaxLanguage::Python;
  s.update_completions(false);
  ASSERT_TRUE(s.completion_open);
  EXPECT_EQ(s.completion_prefix_len, 2u);
  EXPECT_EQ(s.completions.front().text, "print");
  // Index 1 is "process", taken from the text itself. It replaces the two-byte prefix that starts
  // at 12, so the caret ends at 12 + 7 = 19.
  EXPECT_TRUE(s.accept_completion(1));
  EXPECT_EQ(s.buffer.text(), "process = 1\nprocess");
  EXPECT_EQ(s.buffer.cursor(), 19u);
  EXPECT_FALSE(s.completion_open);
  EXPECT_TRUE(s.completions.empty());
  // Accepting closed and emptied the list, so index 0 is no longer valid and the call is refused.
  EXPECT_FALSE(s.accept_completion(0));

  s.autocomplete = false;
  s.completion_open = true;
  // With autocomplete off, an update closes a list that was open, even when called with true.
  s.update_completions(true);
  EXPECT_FALSE(s.completion_open);
}

}  // namespace code_editor_test
