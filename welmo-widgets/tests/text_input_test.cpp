/*
 * Checks how pixel positions map to byte offsets in text fields, and how text is tab-expanded,
 * masked, wrapped, folded and navigated by row. A fake measurer with fixed widths stands in for a
 * real font, so expected values can be worked out by hand at 10 px a char. Offsets count bytes and
 * fall between grapheme clusters, while tab columns count chars. The layout tests fill a buffer
 * and run layout_rows before they read rows, hit-test points or move the cursor vertically.
 */
#include "welmo-widgets/text_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "oslayer/utf8.hpp"

namespace text_input_test {

namespace ti = welmo_widgets::text_input;

// Every char advances `advance` px except combining accents (none) and M
// (`m_width`); independent of the font size, so tests read in pixels.
class CharMeasurer final : public welmo_layout::text_sizer::TextSizer {
 public:
  float advance = 10.0f;
  // Separate from `advance` so that a test can tell a width computed from M alone from one
  // measured over the text.
  float m_width = 10.0f;
  int calls = 0;
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId, float, bool, float) override {
    ++calls;
    float w = 0.0f;
    // No increment here: utf8::next moves `p` past each code point.
    for (std::size_t p = 0; p < text.size();) {
      const std::uint32_t cp = oslayer::utf8::next(text, p);
      if (cp >= 0x300 && cp <= 0x36F) continue;
      w += cp == 'M' ? m_width : advance;
    }
    return {w, 10.0f, 8.0f, 2.0f, 7.0f, 1};
  }
};

TEST(OffsetForX, StopsAtGraphemeBoundariesNearestTheLaterOnTies) {
  CharMeasurer m;
  EXPECT_EQ(ti::offset_for_x("ab", 100.0f, 13.0f, m), 2u);
  EXPECT_EQ(ti::offset_for_x("ab", 0.0f, 13.0f, m), 0u);
  EXPECT_EQ(ti::offset_for_x("", 5.0f, 13.0f, m), 0u);
  EXPECT_EQ(ti::offset_for_x("abcd", 14.0f, 13.0f, m), 1u);
  EXPECT_EQ(ti::offset_for_x("abcd", 15.0f, 13.0f, m), 2u);  // half-way goes to the later stop
  EXPECT_EQ(ti::offset_for_x("abcd", 16.0f, 13.0f, m), 2u);
  // e + U+0301 is one cluster: no stop between the two code points.
  const std::string s = "xe\xCC\x81y";
  // Offset 2 lies between the e and its accent; the stops are 0, 1, 4 and 5. The sweep in half
  // pixels covers the ties as well.
  for (float x = 0.0f; x <= 40.0f; x += 0.5f) EXPECT_NE(ti::offset_for_x(s, x, 13.0f, m), 2u) << x;
  EXPECT_EQ(ti::offset_for_x(s, 16.0f, 13.0f, m), 4u);
}

TEST(OffsetForX, MeasuresLogarithmicallyManyPrefixes) {
  CharMeasurer m;
  const std::string s(1024, 'a');
  (void)ti::offset_for_x(s, 5003.0f, 13.0f, m);
  // Halving 1024 stops takes about 10 measurements, so 16 leaves some slack while a char-by-char
  // scan would fail.
  EXPECT_LT(m.calls, 16);
}

TEST(ExpandTabs, StopsAndWidths) {
  struct Case {
    std::string_view text;
    std::uint64_t start;
    std::uint32_t width;
    std::string_view out;
    std::uint64_t end;
  };
  // Tabs run to the next multiple of the width: in "ab\tc" from column 1, the tab sits at column 3
  // and takes one space, and c ends at 5. Width 0 acts as 1, and width 20 gives 8 columns a tab.
  const Case cases[] = {
      {"\t", 3, 4, " ", 4},
      {"a\tb\t", 0, 0, "a b ", 4},
      {"\t\t", 0, 20, std::string_view("                ", 16), 16},
      {"ab\tc", 1, 4, "ab c", 5},
      {"\xC3\xA9\t", 0, 4, "\xC3\xA9   ", 4},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(ti::expand_tabs(c.text, c.start, c.width, out), c.end) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
  std::string out = "junk";
  // Without a tab nothing is written and the old contents are cleared, so an empty output means
  // the text can be used as it is. The end column still counts chars: 5 + 2 = 7, though é is two
  // bytes.
  EXPECT_EQ(ti::expand_tabs("a\xC3\xA9", 5, 4, out), 7u);
  EXPECT_TRUE(out.empty());
}

TEST(MeasureWithTabs, MeasuresTheExpansion) {
  CharMeasurer m;
  std::string scratch;
  const ti::TabMeasure a = ti::measure_with_tabs("a\tb", 0, 4, scratch, 13.0f, m);
  EXPECT_EQ(a.end_col, 5u);
  EXPECT_FLOAT_EQ(a.width, 50.0f);
  // No tab here, so the scratch stays empty and the width has to come from the text itself: 3
  // chars, 30 px.
  const ti::TabMeasure b = ti::measure_with_tabs("abc", 2, 4, scratch, 13.0f, m);
  EXPECT_EQ(b.end_col, 5u);
  EXPECT_FLOAT_EQ(b.width, 30.0f);
  const ti::TabMeasure c = ti::measure_with_tabs("", 2, 4, scratch, 13.0f, m);
  EXPECT_EQ(c.end_col, 2u);
  EXPECT_FLOAT_EQ(c.width, 0.0f);
}

TEST(BulletMask, ShortFormCapsAtEightyFive) {
  const std::string hundred(100, 'x');
  ti::ShortMaskBuffer buf;
  const std::string_view s = ti::bullet_mask_short(buf, hundred);
  // A bullet is 3 bytes, so 85 whole bullets make 255 bytes and none is cut in half.
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(ti::count_chars(s), 85u);
  EXPECT_EQ(ti::bullet_mask_short(buf, "a\xC3\xA9\xE2\x82\xAC"), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  std::string mask = "old";
  ti::bullet_mask(100, mask);
  EXPECT_EQ(mask.size(), 300u);
  EXPECT_EQ(ti::count_chars(mask), 100u);
  ti::bullet_mask(0, mask);
  EXPECT_TRUE(mask.empty());
}

TEST(TextInputHitTest, MapsMaskCharsToTextBytes) {
  CharMeasurer m;
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é, € : 1, 2 and 3 bytes
  std::string mask;
  ti::bullet_mask(3, mask);
  // At 20 px the hit is after the second bullet, mask byte 6. That is two chars, which in the text
  // end at byte 1 + 2 = 3.
  EXPECT_EQ(ti::text_input_hit_test(true, 13.0f, 20.0f, text, mask, 0.0f, m), 3u);  // after é
  EXPECT_EQ(ti::text_input_hit_test(true, 13.0f, -4.0f, text, mask, 0.0f, m), 0u);
  EXPECT_EQ(ti::text_input_hit_test(true, 13.0f, 99.0f, text, mask, 0.0f, m), text.size());
  // A mask longer than the text (stale) lands at the text's end.
  std::string long_mask;
  ti::bullet_mask(6, long_mask);
  EXPECT_EQ(ti::text_input_hit_test(true, 13.0f, 50.0f, text, long_mask, 0.0f, m), text.size());
  // The scroll shifts the point before measuring.
  EXPECT_EQ(ti::text_input_hit_test(false, 13.0f, 0.0f, "abcd", "abcd", 20.0f, m), 2u);
  EXPECT_EQ(ti::text_input_hit_test(false, 13.0f, 12.0f, text, text, 0.0f, m), 1u);
}

TEST(LineColInText, CountsLineFeedsBeforeThePosition) {
  const ti::LineCol a = ti::line_col_in_text("ab\ncd\nef", 7);
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(a.line_start, 6u);
  EXPECT_EQ(a.column, 1u);
  // A position past the end is clamped to the text's length, here 2.
  const ti::LineCol b = ti::line_col_in_text("ab", 99);
  EXPECT_EQ(b.line, 0u);
  EXPECT_EQ(b.column, 2u);
}

TEST(HitTestLine, WalksTabbedRows) {
  CharMeasurer m;
  std::string scratch;
  // "a\tb" at tab width 4: a 0..10, tab 10..40, b 40..50.
  struct Case {
    float x;
    std::uint64_t want;
  };
  // 25 is the middle of the tab, and the tie goes to its far side, offset 2; 5 is the same case
  // for the a.
  const Case cases[] = {{-3.0f, 0}, {4.0f, 0}, {5.0f, 1}, {24.0f, 1}, {25.0f, 2}, {44.0f, 2}, {46.0f, 3}, {90.0f, 3}};
  for (const Case& c : cases) EXPECT_EQ(ti::hit_test_line("a\tb", 4, scratch, c.x, 13.0f, m), c.want) << c.x;
}

// Only the buffer is filled; rows exist once layout_rows has run.
ti::TextLayoutState layout_of(std::string_view text) {
  ti::TextLayoutState s;
  s.buffer = welmo_widgets::gap_buffer::GapBuffer::from_str(text);
  return s;
}

TEST(LayoutRows, WrapsAfterTheLastSpaceOrAtTheMeasuredOffset) {
  CharMeasurer m;
  ti::TextLayoutState s = layout_of("alpha beta gamma");
  s.soft_wrap = true;
  s.layout_rows(120.0f, 13.0f, m);  // "alpha beta g" fits
  ASSERT_EQ(s.rows.size(), 2u);
  // 12 chars fit, but the row breaks after the space at byte 10, so it ends at 11. The last field
  // is true only on the first row of a line.
  EXPECT_EQ(s.rows[0], (ti::VisualRow{0, 0, 11, true}));
  EXPECT_EQ(s.rows[1], (ti::VisualRow{0, 11, 16, false}));

  ti::TextLayoutState n = layout_of("abcdefgh");
  n.soft_wrap = true;
  n.layout_rows(30.0f, 13.0f, m);
  ASSERT_EQ(n.rows.size(), 3u);
  EXPECT_EQ(n.rows[0].end, 3u);
  EXPECT_EQ(n.rows[2], (ti::VisualRow{0, 6, 8, false}));

  // Nothing fits: one char per row all the same.
  CharMeasurer wide;
  wide.advance = 100.0f;
  ti::TextLayoutState w = layout_of("abc\n\nd");
  w.soft_wrap = true;
  w.layout_rows(30.0f, 13.0f, wide);
  ASSERT_EQ(w.rows.size(), 5u);
  EXPECT_EQ(w.rows[1], (ti::VisualRow{0, 1, 2, false}));
  // The empty line still gets a row of its own, starting and ending at byte 4.
  EXPECT_EQ(w.rows[3], (ti::VisualRow{1, 4, 4, true}));
  EXPECT_EQ(w.layout_wrap_width, 30);
}

TEST(LayoutRows, NarrowWidthsAndFoldsAndTheArithmeticWidth) {
  CharMeasurer m;
  ti::TextLayoutState s = layout_of("abcdefgh\nx");
  s.soft_wrap = true;
  s.layout_rows(24.0f, 13.0f, m);
  EXPECT_EQ(s.rows.size(), 2u);
  // At 24 px wrapping is given up although soft_wrap is set: one row per line, and -1 as the wrap
  // width.
  EXPECT_EQ(s.layout_wrap_width, -1);

  ti::TextLayoutState f = layout_of("0\n1\n2\n3\n4\n5\n6");
  f.folds.push_back({2, 5, true});
  f.layout_rows(500.0f, 13.0f, m);
  ASSERT_EQ(f.rows.size(), 4u);
  EXPECT_EQ(f.rows[2].line, 2u);
  EXPECT_EQ(f.rows[3].line, 6u);

  ti::TextLayoutState a = layout_of(std::string(100, 'q'));
  m.m_width = 7.0f;
  a.layout_rows(500.0f, 13.0f, m);
  // 100 chars times the 7 px M; measuring the q's would have given 1000.
  EXPECT_FLOAT_EQ(a.max_line_width, 700.0f);
  m.m_width = 3.0f;
  // Text and width have not changed, so without spoiling the key the next call would keep the old
  // layout and ignore the new M width.
  a.layout_key = ~std::uint64_t{0};
  a.layout_rows(500.0f, 13.0f, m);
  // A 3 px M would give 300, but the result does not go below 4 px a char here.
  EXPECT_FLOAT_EQ(a.max_line_width, 400.0f);

  // Same revision and width: the rows are kept as they are.
  a.rows.clear();
  a.layout_rows(500.0f, 13.0f, m);
  EXPECT_TRUE(a.rows.empty());
}

TEST(HitTestPoint, ClampsToRowsAndRowStarts) {
  CharMeasurer m;
  ti::TextLayoutState s = layout_of("abc\ndefgh");
  s.layout_rows(500.0f, 13.0f, m);
  const std::string text = s.buffer.text();
  // x is 90 px into the row, past its end, so the hit is the end of "defgh", 4 + 5 = 9.
  EXPECT_EQ(s.hit_test_point(text, 100.0f, 500.0f, 10.0f, 0.0f, 20.0f, 13.0f, m), 9u);  // below: last row
  EXPECT_EQ(s.hit_test_point(text, 0.0f, 25.0f, 10.0f, 0.0f, 20.0f, 13.0f, m), 4u);    // left: row start
  EXPECT_EQ(s.hit_test_point(text, 26.0f, 5.0f, 10.0f, 0.0f, 20.0f, 13.0f, m), 2u);
  s.scroll_x = 20.0f;
  // The scroll is added after the left edge is taken off: 10 - 10 + 20 = 20 px, two chars into the
  // row that starts at 4.
  EXPECT_EQ(s.hit_test_point(text, 10.0f, 25.0f, 10.0f, 0.0f, 20.0f, 13.0f, m), 6u);
  ti::TextLayoutState empty;
  EXPECT_EQ(empty.hit_test_point("", 5.0f, 5.0f, 0.0f, 0.0f, 20.0f, 13.0f, m), 0u);
}

TEST(MoveVertical, KeepsTheRememberedX) {
  CharMeasurer m;
  ti::TextLayoutState s = layout_of("abcdefgh\nab\nabcdefgh");
  s.layout_rows(500.0f, 13.0f, m);
  (void)s.buffer.set_cursor(6, false);
  EXPECT_EQ(s.move_vertical(1, false, 13.0f, m), 11u);  // end of the short line
  // The short line did not overwrite the remembered 60 px, so the cursor lands at 12 + 6.
  EXPECT_EQ(s.move_vertical(1, false, 13.0f, m), 18u);  // back at x = 60
  EXPECT_FALSE(s.buffer.anchor().has_value());
  // Moving up 5 rows stops at the first. Extending the selection sets the anchor where the cursor
  // was, at 18.
  EXPECT_EQ(s.move_vertical(-5, true, 13.0f, m), 6u);
  EXPECT_EQ(s.buffer.anchor(), std::optional<std::uint64_t>(18));
}

}  // namespace text_input_test
