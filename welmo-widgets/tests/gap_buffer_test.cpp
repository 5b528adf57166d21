/*
 * Tests a UTF-8 text buffer in two ways: small cases with hand-computed byte offsets, and long
 * random runs against a plain std::string that gets the same operations. In the random runs the
 * model_ helpers work out where the buffer should snap a position, and expect_same compares
 * length, text, line index and cursor after every step. The undo run also keeps whole-text
 * snapshots that mirror the buffer's undo and redo stacks. The generators have fixed seeds, so a
 * failing step number can be reached again. The last test checks that a reported change is enough
 * to rebuild the new text from the old one.
 */
#include "welmo-widgets/gap_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gap_buffer_test {

using welmo_widgets::gap_buffer::GapBuffer;

// Builds the expected line index by a full scan. There is a first line even in empty text, and a
// final line feed opens one more, empty line: "a\n" gives {0, 2}.
std::vector<std::uint64_t> line_starts_of(const std::string& s) {
  std::vector<std::uint64_t> out{0};
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n') out.push_back(i + 1);
  return out;
}

TEST(GapBuffer, NewBufferAndGrowth) {
  GapBuffer b;
  EXPECT_EQ(b.len(), 0u);
  EXPECT_EQ(b.line_count(), 1u);
  EXPECT_EQ(b.line_start(0), 0u);
  EXPECT_EQ(b.line_end(0), 0u);
  EXPECT_EQ(b.line(0), "");
  EXPECT_EQ(b.physical_size(), 64u);
  // 64 bytes fill the first allocation exactly, and the 65th makes it double. The same edge is
  // tried again at 128, this time with insertions away from the end.
  for (int i = 0; i < 64; ++i) b.insert_at(b.len(), "x");
  EXPECT_EQ(b.physical_size(), 64u);
  b.insert_at(b.len(), "x");
  EXPECT_EQ(b.physical_size(), 128u);
  while (b.len() < 128) b.insert_at(0, "y");
  EXPECT_EQ(b.physical_size(), 128u);
  b.insert_at(3, "z");
  EXPECT_EQ(b.physical_size(), 256u);

  GapBuffer big;
  // Doubling 64 would not hold 300 bytes, so the buffer takes just the size it needs.
  big.insert_at(0, std::string(300, 'a'));
  EXPECT_EQ(big.physical_size(), 300u);

  // Loading text is not an edit: the revision stays 0 and there is nothing to undo. The cursor
  // starts at the end, which later tests rely on.
  const GapBuffer f = GapBuffer::from_str("hello");
  EXPECT_EQ(f.cursor(), 5u);
  EXPECT_EQ(f.revision(), 0u);
  EXPECT_TRUE(f.undo_stack().empty());
}

TEST(GapBuffer, LineIndexFollowsInsertionsAndRemovals) {
  GapBuffer b;
  b.insert_at(0, "a\nb\nc");
  EXPECT_EQ(b.line_starts(), (std::vector<std::uint64_t>{0, 2, 4}));
  // Removes "\nb". The line start at 2 goes with its line feed, and the one at 4 moves down by two
  // bytes to 2.
  b.remove_range(1, 3);
  EXPECT_EQ(b.line_starts(), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(b.text(), "a\nc");

  GapBuffer c = GapBuffer::from_str("ab\ncd");
  // Removes "b\n". The start at 3 equals the end of the range but must still go, because the line
  // feed that made it, at 2, is removed.
  c.remove_range(1, 3);  // the range ends at a line start
  EXPECT_EQ(c.line_count(), 1u);
  EXPECT_EQ(c.text(), "acd");

  GapBuffer d = GapBuffer::from_str("one\r\ntwo");
  EXPECT_EQ(d.line(5), "two");
  EXPECT_EQ(d.line(0), "one\r");
  EXPECT_EQ(d.line_end(1), d.len());
  EXPECT_EQ(d.line_col_of(6), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(d.pos_at_line_col(0, 99), 4u);  // cut at the line feed
  EXPECT_EQ(d.pos_at_line_col(9, 2), 7u);
}

TEST(GapBuffer, PositionsSnapToCharBoundaries) {
  GapBuffer b = GapBuffer::from_str("caf\xC3\xA9!");  // café!
  // The é covers bytes 3 and 4, so position 4 snaps back to 3 and the X lands in front of it.
  b.insert_at(4, "X");  // inside the two-byte é
  EXPECT_EQ(b.text(), "cafX\xC3\xA9!");
  EXPECT_EQ(b.char_count(), 6u);
  // The é now covers bytes 4 and 5: the start 5 snaps back to 4, and the end 99 is cut to the
  // length, 7.
  EXPECT_EQ(b.slice(5, 99), "\xC3\xA9!");
  char win[64];
  EXPECT_EQ(b.copy_window(5, 7, win), "\xC3\xA9!");  // the start snaps back to the char
  EXPECT_EQ(b.copy_window(4, 5, win), "");            // the end snaps to an empty range

  // e + combining acute: the nearer cluster boundary, the earlier on a tie.
  GapBuffer c = GapBuffer::from_str("ae\xCC\x81\xCC\x81z");
  // The cluster of e and its two marks runs from byte 1 to byte 6. Offset 2 is one byte from the
  // near end and four from the far one.
  EXPECT_EQ(c.set_cursor(2, false), 1u);
  EXPECT_EQ(c.set_cursor(3, false), 1u);  // inside the mark: snapped to 2 first
  // Offset 4 is three bytes from 1 but two from 6, so the cursor goes forward.
  EXPECT_EQ(c.set_cursor(4, false), 6u);
  c.move_left(false);
  EXPECT_EQ(c.cursor(), 1u);
  c.move_right(false);
  EXPECT_EQ(c.cursor(), 6u);
}

TEST(GapBuffer, SelectionEditsAndMotions) {
  GapBuffer b = GapBuffer::from_str("hello");
  b.set_cursor(1, false);
  b.set_cursor(4, true);
  // Replacing a selection with nothing is not a deletion: the text and the selection both stay as
  // they were.
  b.replace_selection("");
  EXPECT_EQ(b.text(), "hello");
  EXPECT_EQ(b.selected_text(), "ell");
  // Without extending, the move drops the selection and steps one character from the cursor, 4 to
  // 3, instead of jumping to the selection's start at 1.
  b.move_left(false);
  EXPECT_FALSE(b.anchor().has_value());
  EXPECT_EQ(b.cursor(), 3u);
  // An anchor at the cursor selects nothing, so the deletion reports false, yet it still clears
  // the anchor.
  b.set_anchor(3);
  EXPECT_FALSE(b.delete_selection());
  EXPECT_FALSE(b.anchor().has_value());

  GapBuffer w = GapBuffer::from_str("foo.bar baz");
  w.set_cursor(0, false);
  std::vector<std::uint64_t> stops;
  // Moves to the right stop at the end of each run, and the full stop is a run of its own. From 7
  // the space is skipped together with the word after it, giving 11.
  for (int i = 0; i < 4; ++i) {
    w.move_word_right(false);
    stops.push_back(w.cursor());
  }
  EXPECT_EQ(stops, (std::vector<std::uint64_t>{3, 4, 7, 11}));
  stops.clear();
  // Moves to the left stop at the start of each run. From 8 the space is passed over and the next
  // stop is 4, the start of "bar".
  for (int i = 0; i < 4; ++i) {
    w.move_word_left(false);
    stops.push_back(w.cursor());
  }
  EXPECT_EQ(stops, (std::vector<std::uint64_t>{8, 4, 3, 0}));

  GapBuffer r = GapBuffer::from_str("foo bar");
  // Position 7 is the end of the text, where no character follows, so the word before it is taken.
  EXPECT_EQ(r.word_range_at(7), (std::pair<std::uint64_t, std::uint64_t>{4, 7}));
  GapBuffer s = GapBuffer::from_str("a  b");
  // On a blank the range is the whole run of blanks, here both spaces.
  EXPECT_EQ(s.word_range_at(1), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
}

// Clusters and word classes follow the Unicode properties.
TEST(GapBuffer, UnicodeClustersAndWordClasses) {
  // Two flags: each caret step crosses one pair of regional indicators.
  const std::string flags = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // DE FR
  // Each indicator is four bytes and each flag eight, so the cursor starts at 16 and should stop
  // at 8 and 0, not at 12 or 4.
  GapBuffer f = GapBuffer::from_str(flags);
  f.move_left(false);
  EXPECT_EQ(f.cursor(), 8u);
  f.move_left(false);
  EXPECT_EQ(f.cursor(), 0u);
  f.move_right(false);
  EXPECT_EQ(f.cursor(), 8u);

  // A Devanagari conjunct (ka, virama, ssa) goes in one deletion either way.
  const std::string ksha = "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7";
  GapBuffer d = GapBuffer::from_str("a" + ksha + "b");
  // The conjunct is three characters of three bytes each and follows the one-byte "a", so it ends
  // at 1 + 9 = 10.
  d.set_cursor(10, false);
  d.delete_backward();
  EXPECT_EQ(d.text(), "ab");
  GapBuffer e = GapBuffer::from_str("a" + ksha + "b");
  e.set_cursor(1, false);
  e.delete_forward();
  EXPECT_EQ(e.text(), "ab");

  // The classes, as the table uses them, are 0 for spaces, 1 for letters, digits and other
  // numerics, 2 for punctuation and 3 for the remaining symbols and marks.
  struct Case {
    char32_t ch;
    std::uint8_t cls;
  };
  const Case cases[] = {
      {U'\u0416', 1},  // Cyrillic Zhe
      {U'\u05D0', 1},  // Hebrew alef
      {U'\u4E2D', 1},  // a CJK ideograph
      {U'\u0663', 1},  // Arabic-Indic digit three
      {U'\u0967', 1},  // Devanagari digit one
      {U'\u00BD', 1},  // one half: numeric
      {U'\u093E', 1},  // a Devanagari vowel sign is alphabetic
      {U'\u0301', 3},  // a combining accent is not
      {U'\u3000', 0},  // ideographic space
      {U'\u202F', 0},
      {U'\u00A7', 2},  // section sign
      {U'\u3001', 2},  // ideographic comma
      {U'\u2192', 3},  // an arrow
      {U'\U0001F600', 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(welmo_widgets::gap_buffer::word_char_class(c.ch), c.cls) << std::hex << static_cast<std::uint32_t>(c.ch);
  }
  // A word of Devanagari letters and vowel signs is one word.
  GapBuffer w = GapBuffer::from_str("\xE0\xA4\x95\xE0\xA4\xBE\xE0\xA4\xAE x");
  EXPECT_EQ(w.word_range_at(0), (std::pair<std::uint64_t, std::uint64_t>{0, 9}));
}

TEST(GapBuffer, CacheCapacityIsCutBackWhenFarTooLarge) {
  GapBuffer b = GapBuffer::from_str(std::string(100, 'a'));
  b.reserve_cache_for_test(1000);
  b.insert_at(0, "");  // nothing changes
  b.remove_range(0, 0);
  // This insertion and the removal after it change the text and put it back to 100 bytes, so the
  // capacity can be compared with the original length.
  b.insert_at(0, "b");
  b.remove_range(0, 1);
  b.materialize();
  EXPECT_EQ(b.cache_capacity(), 100u);

  GapBuffer k = GapBuffer::from_str(std::string(200, 'a'));
  // A capacity of 300 for 200 bytes is kept, while 1000 for 100 bytes above is cut to the length.
  // Some slack is allowed so that small edits need not reallocate.
  k.reserve_cache_for_test(300);
  k.insert_at(0, "b");
  k.remove_range(0, 1);
  k.materialize();
  EXPECT_EQ(k.cache_capacity(), 300u);
}

// Snaps like the buffer does, on a plain string.
std::size_t model_snap(const std::string& s, std::size_t p) {
  // A position past the end becomes the size, which is a boundary itself. The loop then steps back
  // over continuation bytes, those of the form 10xxxxxx: in "é", position 1 becomes 0.
  p = std::min(p, s.size());
  while (p > 0 && p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

// Gives the start of the character before p, or 0 at the start of the text. From the end of a
// three-byte "€" it goes from 3 to 0. p must not exceed the size.
std::size_t model_prev(const std::string& s, std::size_t p) {
  if (p == 0) return 0;
  --p;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

// Gives the end of the character at p, and the size when p is already at or past the end.
std::size_t model_next(const std::string& s, std::size_t p) {
  if (p >= s.size()) return s.size();
  ++p;
  while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) ++p;
  return p;
}

// A failed ASSERT returns from this helper but not from its caller, so the random tests wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop at the first bad step.
void expect_same(GapBuffer& b, const std::string& model, int step) {
  ASSERT_EQ(b.len(), model.size()) << "step " << step;
  ASSERT_EQ(b.text(), model) << "step " << step;
  ASSERT_EQ(b.line_starts(), line_starts_of(model)) << "step " << step;
  ASSERT_LE(b.cursor(), b.len()) << "step " << step;
  ASSERT_EQ(model_snap(model, b.cursor()), b.cursor()) << "cursor inside a char at step " << step;
}

// Pieces without combining marks or CR, so clusters are single chars.
const char* const kPieces[] = {"a", "Z", "_", " ", "\n", ".", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                               "word", "two\nlines", "\xE6\x97\xA5\xE6\x9C\xAC"};

TEST(GapBuffer, RawOperationsMatchAStringModel) {
  std::mt19937_64 rng(1234);
  GapBuffer b;
  std::string model;
  for (int step = 0; step < 50000; ++step) {
    // Up to two bytes past the end, and possibly inside a character, so that both cutting and
    // snapping are exercised.
    const std::size_t pos = rng() % (model.size() + 3);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string piece = kPieces[rng() % std::size(kPieces)];
        b.insert_at(pos, piece);
        model.insert(model_snap(model, pos), piece);
        break;
      }
      case 2: {
        // Both ends are snapped separately. A range that lies inside one character therefore
        // becomes empty, and nothing may be taken: 0 to 1 in "é" snaps to 0 and 0.
        const std::size_t end = pos + rng() % 8;
        const std::size_t s = model_snap(model, pos);
        const std::size_t e = model_snap(model, end);
        const std::string taken = b.take_range(pos, end);
        const std::string expected = e > s ? model.substr(s, e - s) : std::string();
        ASSERT_EQ(taken, expected) << "step " << step;
        if (e > s) model.erase(s, e - s);
        break;
      }
      default: {
        // Takes about 700 bytes from the front of a long text, which keeps each full comparison
        // affordable. Byte 700 may fall inside a character, so the model snaps it too.
        if (model.size() > 1500) {
          b.remove_range(0, 700);
          model.erase(0, model_snap(model, 700));
        } else {
          const auto lc = b.line_col_of(pos);
          const std::size_t p = std::min(pos, model.size());
          const auto starts = line_starts_of(model);
          // Finds the first line start beyond p; the line before it holds p. With starts {0, 2}
          // and p = 2, that is the end of the list, so the index is 1.
          const auto it = std::upper_bound(starts.begin(), starts.end(), p);
          ASSERT_EQ(lc.first, static_cast<std::uint64_t>(it - starts.begin() - 1));
          // Going to line and column and back must return the same position, snapped to a
          // character.
          ASSERT_EQ(b.pos_at_line_col(lc.first, lc.second), model_snap(model, p)) << "step " << step;
        }
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(b, model, step));
  }
}

TEST(GapBuffer, EditsUndoAndRedoMatchAStringModel) {
  std::mt19937_64 rng(99);
  GapBuffer b;
  std::string model;
  std::size_t cursor = 0;
  std::optional<std::size_t> anchor;  // undo and redo can bring a selection back
  // Removes a non-empty selection the way every edit does; true when it did.
  auto cut_selection = [&]() {
    // An anchor equal to the cursor is an empty selection, and the caller then carries on with its
    // ordinary edit.
    if (!anchor || *anchor == cursor) return false;
    const std::size_t lo = std::min(*anchor, cursor);
    model.erase(lo, std::max(*anchor, cursor) - lo);
    cursor = lo;
    return true;
  };
  std::vector<std::string> undo_model;  // the text before each undo record
  std::vector<std::string> redo_model;
  double now = 0.0;
  // Mirrors the rule for undo records. An unchanged revision means that nothing was edited, so
  // neither stack may move. A real change stores the earlier text, drops the oldest of more than
  // 512 records and discards what could be redone.
  auto record = [&](const std::string& before, std::uint64_t rev_before) {
    if (b.revision() == rev_before) return;
    undo_model.push_back(before);
    if (undo_model.size() > 512) undo_model.erase(undo_model.begin());
    redo_model.clear();
  };
  for (int step = 0; step < 50000; ++step) {
    // A pause between all edits: no record merges, one record per change.
    now += 1.0;
    b.note_frame_time(now);
    // The text and revision must be taken before the operation, since record() needs the state
    // from before it.
    const std::string before = model;
    const std::uint64_t rev = b.revision();
    const unsigned op = static_cast<unsigned>(rng() % 10);
    bool keep_anchor = false;
    SCOPED_TRACE(testing::Message() << "op " << op);
    switch (op) {
      case 0: {  // type a char at the caret
        const char32_t chars[] = {U'a', U' ', U'.', U'\n', U'\u00E9', U'\u20AC', U'\U0001F600'};
        const char32_t ch = chars[rng() % std::size(chars)];
        b.type_char(ch);
        std::string enc;
        if (ch < 0x80) {
          enc = static_cast<char>(ch);
        } else if (ch == U'\u00E9') {
          enc = "\xC3\xA9";
        } else if (ch == U'\u20AC') {
          enc = "\xE2\x82\xAC";
        } else {
          enc = "\xF0\x9F\x98\x80";
        }
        // The selection goes first because that moves the cursor to its lower end, where the new
        // character belongs.
        cut_selection();
        model.insert(cursor, enc);
        cursor += enc.size();
        break;
      }
      case 1: {  // paste, replacing any selection
        const std::string piece = kPieces[rng() % std::size(kPieces)];
        b.replace_selection(piece);
        // None of the pieces is empty, so the case where an empty replacement leaves the selection
        // alone does not come up here.
        cut_selection();
        model.insert(cursor, piece);
        cursor += piece.size();
        break;
      }
      case 2: {  // replace a random range
        const std::size_t x = rng() % (model.size() + 2);
        const std::size_t y = x + rng() % 6;
        // One time in three the replacement is empty, which makes the operation a deletion, or
        // nothing at all when the snapped range is empty too.
        const std::string piece = rng() % 3 == 0 ? std::string() : kPieces[rng() % std::size(kPieces)];
        b.replace_range(x, y, piece);
        const std::size_t s = model_snap(model, x);
        const std::size_t e = model_snap(model, y);
        if (!(piece.empty() && s == e)) {
          model.replace(s, e - s, piece);
          // After a replacement the cursor stands behind the new text, wherever it was before.
          cursor = s + piece.size();
        } else {
          keep_anchor = true;  // an empty replacement of an empty range changes nothing
        }
        break;
      }
      case 3: {  // select a range and delete it
        const std::size_t x = rng() % (model.size() + 1);
        b.set_cursor(x, false);
        cursor = model_snap(model, x);
        const std::size_t y = rng() % (model.size() + 1);
        b.set_cursor(y, true);
        // Clusters in this text are single characters, so the buffer's cluster snapping and
        // model_snap must agree. If both positions snap to the same place, nothing is deleted and
        // no record is made.
        const std::size_t c2 = model_snap(model, y);
        b.delete_selection();
        if (c2 != cursor) {
          const std::size_t s = std::min(cursor, c2);
          model.erase(s, std::max(cursor, c2) - s);
          cursor = s;
        } else {
          cursor = c2;
        }
        break;
      }
      case 4:
        b.delete_backward();
        // With a selection, the key removes that and nothing more; without one it removes the
        // character before the cursor, if there is one.
        if (cut_selection()) break;
        if (cursor > 0) {
          const std::size_t q = model_prev(model, cursor);
          model.erase(q, cursor - q);
          cursor = q;
        }
        break;
      case 5:
        b.delete_forward();
        if (cut_selection()) break;
        // Deleting forward leaves the cursor where it is, and at the end of the text it does
        // nothing.
        if (cursor < model.size()) model.erase(cursor, model_next(model, cursor) - cursor);
        break;
      case 6: {  // move the caret (and so, at the next edit, the gap)
        const std::size_t x = rng() % (model.size() + 4);
        b.set_cursor(x, false);
        cursor = model_snap(model, x);
        if (rng() % 2) {
          b.move_left(false);
          cursor = model_prev(model, cursor);
        } else {
          b.move_right(false);
          cursor = model_next(model, cursor);
        }
        break;
      }
      case 7:
      case 8:
        // The current text moves to the redo side and the latest snapshot becomes the model. When
        // the buffer has nothing to undo, the model's stack must be empty as well.
        if (b.undo()) {
          ASSERT_FALSE(undo_model.empty()) << "step " << step;
          redo_model.push_back(model);
          model = undo_model.back();
          undo_model.pop_back();
        } else {
          ASSERT_TRUE(undo_model.empty()) << "step " << step;
        }
        // The model does not predict where undo leaves the cursor, so it takes over the buffer's
        // position. expect_same still checks that this lies within the text and on a character
        // boundary.
        cursor = b.cursor();
        break;
      default:
        if (b.redo()) {
          ASSERT_FALSE(redo_model.empty()) << "step " << step;
          undo_model.push_back(model);
          if (undo_model.size() > 512) undo_model.erase(undo_model.begin());
          model = redo_model.back();
          redo_model.pop_back();
        } else {
          ASSERT_TRUE(redo_model.empty()) << "step " << step;
        }
        cursor = b.cursor();
        break;
    }
    if (op <= 6) {
      record(before, rev);
      // Edits and plain cursor moves end the selection. The flag covers the one exception, a
      // replacement that does nothing.
      if (!keep_anchor) anchor.reset();
    } else {
      anchor = b.anchor();
    }
    if (model.size() > 1200) {  // keep the text short: one recorded clear
      // Reads the revision afresh, because the operation of this step has already been recorded.
      // The clear must add a record of its own, with the text as it stood just before it.
      const std::uint64_t r = b.revision();
      const std::string kept = model;
      b.clear();
      model.clear();
      cursor = 0;
      anchor.reset();
      record(kept, r);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(b, model, step));
    ASSERT_EQ(b.cursor(), cursor) << "step " << step;
    // Comparing sizes after each step catches a record that was merged, missing or superfluous
    // before any undo reaches it.
    ASSERT_EQ(b.undo_stack().size(), undo_model.size()) << "step " << step;
    ASSERT_EQ(b.redo_stack().size(), redo_model.size()) << "step " << step;
  }
}

// The change since a revision: one stretch that holds every edit after it,
// such that the old text with that stretch replaced is the new text; nothing
// for another buffer (a copy too), a revision the log no longer reaches, or
// one still to come.
TEST(GapBuffer, ChangesSinceCoverEveryLaterEdit) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    GapBuffer b = GapBuffer::from_str("first line\nsecond line\nthird\n");
    // These edits come before the revision is noted, so the log holds entries that the answer must
    // leave out.
    for (int i = 0; i < 5; ++i) b.replace_range(rng() % (b.len() + 1), rng() % (b.len() + 1), "x");
    const std::string before = b.text();
    const std::uint64_t revision = b.revision();
    // There may be no edits at all, and an empty text put in place of an empty range changes
    // nothing. The reported change must then be empty.
    for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
      const std::uint64_t a = rng() % (b.len() + 1);
      const std::uint64_t e = std::min<std::uint64_t>(b.len(), a + rng() % 5);
      b.replace_range(a, e, std::string(rng() % 3, 'y') + (rng() % 2 == 0 ? "\n" : ""));
    }
    const auto change = b.changes_since(b.identity(), revision);
    ASSERT_TRUE(change);
    const std::string after = b.text();
    ASSERT_LE(change->start, change->old_end);
    ASSERT_LE(change->old_end, before.size());
    ASSERT_LE(change->new_end, after.size());
    // Keeps the old text on both sides of the stretch and takes the middle from the new text. If
    // "abcd" became "ayycd", then start 1, old_end 2 and new_end 3 give "a" + "yy" + "cd".
    const std::string rebuilt = before.substr(0, change->start) +
                                after.substr(change->start, change->new_end - change->start) +
                                before.substr(change->old_end);
    ASSERT_EQ(rebuilt, after) << round;
    if (b.revision() == revision) {
      EXPECT_TRUE(change->empty());
    }
  }

  GapBuffer b = GapBuffer::from_str("abc");
  EXPECT_EQ(b.changes_since(b.identity(), 0), welmo_widgets::gap_buffer::TextChange{});
  EXPECT_FALSE(b.changes_since(b.identity(), 1)) << "a revision still to come";
  // A copy has an identity of its own even while its text is equal, so a revision number from one
  // buffer cannot be used with the other.
  const GapBuffer copy = b;
  EXPECT_NE(copy.identity(), b.identity());
  EXPECT_FALSE(b.changes_since(copy.identity(), 0));
  // Makes more edits than the log keeps, so revision 0 drops out of reach while the last five
  // edits can still be reported.
  for (std::size_t i = 0; i < welmo_widgets::gap_buffer::kEditLogLimit + 10; ++i) b.replace_range(0, 0, "z");
  EXPECT_FALSE(b.changes_since(b.identity(), 0)) << "older than the log";
  EXPECT_TRUE(b.changes_since(b.identity(), b.revision() - 5));
}

}  // namespace gap_buffer_test
