#include "welmo-widgets/code_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ce = welmo_widgets::code_editor;

ce::CodeEditorState editor(std::string_view text, std::uint64_t cursor, std::vector<std::uint64_t> extras = {}) {
  ce::CodeEditorState s = ce::CodeEditorState::with_text(text);
  s.buffer.set_cursor(cursor, false);
  for (const std::uint64_t e : extras) s.extra_cursors.push_back(ce::ExtraCursor{e, std::nullopt});
  return s;
}

std::vector<std::uint64_t> extra_positions(const ce::CodeEditorState& s) {
  std::vector<std::uint64_t> out;
  for (const ce::ExtraCursor& c : s.extra_cursors) out.push_back(c.cursor);
  return out;
}

TEST(CodeEditorState, StartsAsDocumented) {
  const ce::CodeEditorState s = ce::CodeEditorState::with_text("ab\ncd");
  EXPECT_EQ(s.buffer.text(), "ab\ncd");
  EXPECT_EQ(s.buffer.cursor(), 5u);
  EXPECT_EQ(s.find_input.placeholder, "Find...");
  EXPECT_EQ(s.replace_input.placeholder, "Replace...");
  EXPECT_GE(s.rows.capacity(), 64u);
  EXPECT_TRUE(s.show_line_numbers);
  EXPECT_TRUE(s.replace_open);
  EXPECT_EQ(s.matches_options, 255);
}

TEST(MultiCursor, InsertAtEveryCursorUndoesAsOne) {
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
  EXPECT_EQ(extra_positions(t), (std::vector<std::uint64_t>{4, 1}));
  EXPECT_TRUE(t.buffer.undo());
  EXPECT_EQ(t.buffer.text(), "aaaa");
  EXPECT_FALSE(t.buffer.undo());
}

TEST(MultiCursor, InsertEachInTextOrder) {
  const std::vector<std::string> three = {"1", "2", "3"};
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
  ce::CodeEditorState s = editor("abc", 0, {2});
  EXPECT_TRUE(ce::backspace_at_cursors(s));
  EXPECT_EQ(s.buffer.text(), "ac");
  EXPECT_EQ(s.buffer.cursor(), 0u);
  EXPECT_EQ(extra_positions(s), (std::vector<std::uint64_t>{1}));

  ce::CodeEditorState d = editor("abcd", 0, {2});
  EXPECT_TRUE(ce::delete_at_cursors(d));
  EXPECT_EQ(d.buffer.text(), "bd");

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
  ce::CodeEditorState m = editor("ab\ncd", 1, {4});
  EXPECT_TRUE(ce::type_at_cursors(m, "Z", true));
  EXPECT_EQ(m.buffer.text(), "aZ\ncZ");
}

TEST(ChangeCase, OneRecordAndSelection) {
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

}  // namespace
