/*
 * Checks how GapBuffer groups edits into undo records, and how TextInputState starts out and is
 * refilled. The tests edit a buffer, then read the sizes of its two stacks or unwind it through
 * undo_all, which lists the text after each undo, newest edit first. Time reaches the buffer
 * through note_frame_time, so a pause in typing is simulated by noting a later time between two
 * calls of type.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "welmo-widgets/gap_buffer.hpp"
#include "welmo-widgets/text_input_state.hpp"

namespace edit_history_test {

using welmo_widgets::gap_buffer::GapBuffer;
using welmo_widgets::text_input_state::TextInputState;

void type(GapBuffer& b, std::u32string_view text) {
  for (const char32_t c : text) b.type_char(c);
}

// Undoes everything, collecting the text after each step.
std::vector<std::string> undo_all(GapBuffer& b) {
  std::vector<std::string> texts;
  while (b.undo()) texts.push_back(b.text());
  return texts;
}

// "hello world" makes three records, "hello", the space and "world", so undoing leaves "hello ",
// then "hello", then nothing.
TEST(EditHistory, TypedRunsMergeByClass) {
  GapBuffer b;
  b.note_frame_time(1.0);
  type(b, U"hello world");
  EXPECT_EQ(undo_all(b), (std::vector<std::string>{"hello ", "hello", ""}));

  GapBuffer nl;
  type(nl, U"a\nb");
  EXPECT_EQ(nl.undo_stack().size(), 3u) << "a line feed ends the run";

  GapBuffer paused;
  paused.note_frame_time(1.0);
  type(paused, U"ab");
  // The 0.8 s gap splits letters that would otherwise form one run.
  paused.note_frame_time(1.8);
  type(paused, U"cd");
  EXPECT_EQ(undo_all(paused), (std::vector<std::string>{"ab", ""}));

  GapBuffer long_run;
  // A record holds at most 128 characters, so 200 split into 128 and 72.
  type(long_run, std::u32string(200, U'x'));
  ASSERT_EQ(long_run.undo_stack().size(), 2u);
  EXPECT_EQ(long_run.undo_stack().front().text.size(), 128u);

  GapBuffer paste;
  paste.replace_selection("pasted");
  paste.type_char(U'x');
  EXPECT_EQ(paste.undo_stack().size(), 2u);
}

TEST(EditHistory, BackspaceRunsMergeUntilALineFeed) {
  GapBuffer b = GapBuffer::from_str("xy\nabcdefghij");
  for (int i = 0; i < 10; ++i) b.delete_backward();
  EXPECT_EQ(b.text(), "xy\n");
  EXPECT_EQ(b.undo_stack().size(), 1u);
  b.delete_backward();  // removes the line feed: a record of its own
  EXPECT_EQ(b.undo_stack().size(), 2u);
  EXPECT_EQ(undo_all(b), (std::vector<std::string>{"xy\n", "xy\nabcdefghij"}));
  // The caret returns to the end: 3 characters up to the line feed plus 10 letters make 13.
  EXPECT_EQ(b.cursor(), 13u);
}

TEST(EditHistory, LimitAndRedoRules) {
  GapBuffer b;
  // Of 600 records the oldest 88 are dropped, so undoing the other 512 still leaves 88 letters.
  for (int i = 0; i < 600; ++i) b.replace_selection("z");
  EXPECT_EQ(b.undo_stack().size(), 512u);
  EXPECT_EQ(undo_all(b).back(), std::string(88, 'z'));

  GapBuffer r = GapBuffer::from_str("abc");
  r.set_cursor(1, false);
  // The second argument extends the selection, so "bc" is selected and the X replaces it; one undo
  // must bring back both the text and the selection.
  r.set_cursor(3, true);
  r.type_char(U'X');
  ASSERT_TRUE(r.undo());
  EXPECT_EQ(r.text(), "abc");
  EXPECT_EQ(r.cursor(), 3u);
  EXPECT_EQ(r.anchor(), 1u) << "the selection comes back";
  ASSERT_TRUE(r.redo());
  ASSERT_TRUE(r.undo());
  EXPECT_EQ(r.text(), "abc");
  EXPECT_EQ(r.cursor(), 3u);
  EXPECT_EQ(r.redo_stack().size(), 1u);
  r.type_char(U'q');
  EXPECT_TRUE(r.redo_stack().empty()) << "a new edit empties the redo stack";
  EXPECT_FALSE(r.redo());
}

TEST(EditHistory, Groups) {
  GapBuffer b = GapBuffer::from_str("hello");
  b.begin_group();
  EXPECT_EQ(b.end_group(), 0u);
  EXPECT_TRUE(b.undo_stack().empty()) << "an empty group pushes nothing";
  EXPECT_EQ(b.end_group(), 0u);

  b.set_cursor(0, false);
  b.begin_group();
  b.replace_selection(">");
  // Moving the caret before the group closes changes the record's cursor_after from 1 to 3.
  b.set_cursor(3, false);
  EXPECT_EQ(b.end_group(), 0u);
  ASSERT_EQ(b.undo_stack().size(), 1u);
  EXPECT_EQ(b.undo_stack().back().cursor_after, 3u) << "one edit takes the caret at the close";

  b.set_cursor(1, false);
  b.set_cursor(3, true);
  b.begin_group();
  EXPECT_EQ(b.begin_group(), 2u);
  b.replace_range(0, 1, "[");
  // Index 6 is the end of "[hello". Both replacements become one record, pushed when the outer
  // group closes at depth 0.
  b.replace_range(6, 6, "]");
  EXPECT_EQ(b.end_group(), 1u);
  EXPECT_EQ(b.end_group(), 0u);
  EXPECT_EQ(b.text(), "[hello]");
  ASSERT_EQ(b.undo_stack().size(), 2u);
  ASSERT_TRUE(b.undo());
  EXPECT_EQ(b.text(), ">hello");
  EXPECT_EQ(b.cursor(), 3u);
  EXPECT_EQ(b.anchor(), 1u);
  ASSERT_TRUE(b.redo());
  EXPECT_EQ(b.text(), "[hello]");
}

TEST(TextInputState, Construction) {
  const TextInputState empty = TextInputState::with_placeholder("");
  EXPECT_EQ(empty.buffer.len(), 0u);
  EXPECT_EQ(empty.placeholder, "");
  EXPECT_EQ(empty.draw_scratch.capacity(), 16u);
  EXPECT_EQ(empty.cached_revision, ~std::uint64_t{0});
  EXPECT_NE(empty.cached_revision, empty.buffer.revision()) << "the first draw always measures";
  EXPECT_EQ(empty.cached_scroll_bits, ~std::uint32_t{0});
  EXPECT_EQ(empty.leading_icon, 94);
  EXPECT_EQ(empty.trailing_icon, 94);

  const TextInputState filter = TextInputState::with_text("", "Filter properties\xE2\x80\xA6");
  EXPECT_EQ(filter.buffer.text(), "");
  EXPECT_EQ(filter.placeholder, "Filter properties\xE2\x80\xA6");

  TextInputState named = TextInputState::with_text("abc", "Rename...");
  EXPECT_EQ(named.buffer.cursor(), 3u);
  named.scroll_x = 12.0f;
  // Refilling resets the scroll offset and stays undoable, as two records.
  named.set_text("xyz");
  EXPECT_EQ(named.buffer.text(), "xyz");
  EXPECT_EQ(named.scroll_x, 0.0f);
  EXPECT_EQ(named.buffer.undo_stack().size(), 2u) << "a Delete, then an Insert";
}

}  // namespace edit_history_test
