#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace filter_test {

using namespace welmo_table::table;
using welmo_table::testing::columns;
using welmo_table::testing::display_order;
using welmo_table::testing::GeneratedModel;
using welmo_table::testing::LinesModel;
using welmo_table::testing::VecModel;

TEST(CellNumber, KeepsDigitsSignsAndPoints) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"12 MB", 12},     {"$1,234.50", 1234.5}, {"version 1.2.3", {}}, {"  -7 ", -7}, {"+3", 3},
      {"+-3", {}},       {"abc", {}},           {"-", {}},            {".", {}},     {"", {}},
      {"1e5", 15},       {"5.", 5},             {"1-2", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_number(c.text), c.want) << c.text;
  EXPECT_EQ(cell_number(std::string(65, '9')), std::nullopt);
}

TEST(MatchesFilter, EveryVariant) {
  struct Case {
    const char* what;
    ColumnFilter filter;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"blank text filter passes all", TextFilter{"   "}, "anything", true},
      {"text ignores ASCII case", TextFilter{"ab"}, "xABy", true},
      {"text is trimmed", TextFilter{"  ab "}, "xaby", true},
      {"text misses", TextFilter{"ab"}, "a b", false},
      {"text lower case finds upper case", TextFilter{"\xC3\xA4pfel"}, "GR\xC3\x9C" "NE \xC3\x84PFEL", true},
      {"text Greek", TextFilter{"\xCF\x83\xCF\x89"}, "\xCE\xA3\xCE\xA9", true},
      {"range min passes equal", RangeFilter{10.0, {}}, "10", true},
      {"range min passes units", RangeFilter{10.0, {}}, "12 MB", true},
      {"range min rejects below", RangeFilter{10.0, {}}, "9.99", false},
      {"range rejects no digits", RangeFilter{10.0, {}}, "n/a", false},
      {"range max", RangeFilter{{}, 5.0}, "5", true},
      {"range max rejects", RangeFilter{{}, 5.0}, "5.01", false},
      {"range both", RangeFilter{1.0, 2.0}, "$1.50", true},
      {"values ignore ASCII case", ValuesFilter{{"Open", "Closed"}}, "open", true},
      {"values upper", ValuesFilter{{"Open", "Closed"}}, "CLOSED", true},
      {"values are not trimmed", ValuesFilter{{"Open", "Closed"}}, "Open ", false},
      {"values non-ASCII exact", ValuesFilter{{"\xC3\x84"}}, "\xC3\xA4", false},
      {"empty values pass all", ValuesFilter{}, "whatever", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_filter(c.filter, c.text), c.want) << c.what;
}

TEST(Refilter, ColumnFiltersAndFindFilterMustBothPass) {
  VecModel m({{"open", "alpha"}, {"closed", "beta"}, {"open", "gamma"}, {"Open", "ALPHABET"}});
  MegaTableState s = MegaTableState::make(columns(2), 4, 28.0);
  FrameArena arena = make_scratch_arena();
  s.set_column_filter(0, ValuesFilter{{"open"}});
  EXPECT_TRUE(s.refilter_requested);
  s.find_filters_rows = true;
  s.find_query = " alpha ";
  s.refilter(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{0, 3}));

  // Find without filtering does not hide rows.
  s.find_filters_rows = false;
  s.refilter(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{0, 2, 3}));

  // Clearing restores the full view, sorted when keys exist.
  s.filter_edit_column = 0;
  s.filter_edit_text = "ope";
  s.sort_keys = {{1, true}};
  s.clear_filters();
  EXPECT_TRUE(s.refilter_requested);
  EXPECT_FALSE(s.filter_edit_column);
  EXPECT_TRUE(s.filter_edit_text.empty());
  s.refilter(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{2, 1, 3, 0}));
  s.sort_keys.clear();
  s.refilter(m, arena);
  EXPECT_TRUE(s.view.is_identity());
}

// Rows are filtered in steps; whatever the step, each row is kept exactly
// when every column's filter passes its canonical text, and a later
// column is asked only of the rows the earlier ones kept. The texts mix
// short ASCII, case, non-ASCII, labels too long to be inline, an inline
// label that holds the needle past the sixteen bytes read at once, and
// check cells whose canonical text is composed; 77 rows end inside a step.
TEST(Refilter, StepsKeepTheRowsEachFilterPasses) {
  const char* const texts[] = {"abc",  "xABy", "zzz", "a quite long name with AB past the inline room",
                               "", "\xC3\x84" "ab", "ab\xE2\x84\xAA", "nothing here at all, and long enough too",
                               "twenty bytes with AB"};
  constexpr std::size_t kTexts = std::size(texts);
  VecModel m;
  for (std::size_t r = 0; r < 77; ++r) {
    m.rows.push_back({texts[(r * 5) % kTexts], r % 3 == 0 ? "" : "tick"});
    m.params[{r, 1}] = {static_cast<std::uint8_t>(r % 2), 0};
  }
  m.kinds = {0, static_cast<std::uint8_t>(CellKind::Check)};
  MegaTableState s = MegaTableState::make(columns(2), m.rows.size(), 28.0);
  FrameArena arena = make_scratch_arena();
  const ColumnFilter first = TextFilter{"Ab"};
  const ColumnFilter second = TextFilter{"k (TRUE"};
  s.set_column_filter(0, first);
  s.set_column_filter(1, second);
  s.refilter(m, arena);

  std::vector<std::uint64_t> want;
  std::size_t passed_first = 0;
  std::string scratch;
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    if (!matches_filter(first, m.cell(r, 0, arena).plain_text(scratch))) continue;
    ++passed_first;
    if (matches_filter(second, m.cell(r, 1, arena).plain_text(scratch))) want.push_back(r);
  }
  ASSERT_GT(want.size(), 3u);
  ASSERT_LT(want.size(), passed_first);
  EXPECT_EQ(display_order(s), want);
  // The reference loop above asked as many again.
  EXPECT_EQ(m.cell_calls[0], 2 * m.rows.size());
  EXPECT_EQ(m.cell_calls[1], 2 * passed_first);
}

// A model that writes each label in its room and then gives a shorter
// length, as one that formats in place may: the bytes past the text hold
// the needle, a part of it, or bytes outside ASCII, and must not make a row
// pass.
class LeftoverModel : public TableModel {
 public:
  static constexpr std::size_t kLengths[] = {0, 2, 4, 5, 6, 9, 16, 17, 3};
  std::size_t row_count() override { return 3 * 32 + 5; }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    return cell(row, column, arena).label;
  }
  CellValue cell(std::size_t row, std::size_t /*column*/, FrameArena& /*arena*/) override {
    CellValue v;
    // "LE12" lies in bytes 2 to 5, and again in 15 to 18, which none of the
    // lengths reaches.
    static constexpr char kRoom[CellText::kInlineCapacity + 1] = "abLE12\xC3\x84le1-xyzLE12abcd";
    std::memcpy(v.label.inline_room(), kRoom, CellText::kInlineCapacity);
    v.label.set_inline_size(kLengths[row % std::size(kLengths)]);
    return v;
  }
};

TEST(Refilter, BytesPastALabelsLengthAreNotItsText) {
  LeftoverModel m;
  MegaTableState s = MegaTableState::make(columns(1), m.row_count(), 28.0);
  FrameArena arena = make_scratch_arena();
  const ColumnFilter filter = TextFilter{"le12"};
  s.set_column_filter(0, filter);
  s.refilter(m, arena);
  std::vector<std::uint64_t> want;
  std::string scratch;
  for (std::size_t r = 0; r < m.row_count(); ++r) {
    if (matches_filter(filter, m.cell(r, 0, arena).plain_text(scratch))) want.push_back(r);
  }
  ASSERT_GT(want.size(), 3u);
  ASSERT_LT(want.size(), m.row_count() / 2);
  EXPECT_EQ(display_order(s), want);
}

// The filter benchmark's model: its rows are the text's lines, whatever
// their length and wherever they end against its blocks of 64 bytes.
TEST(LinesModel, RowsAreTheLinesOfTheText) {
  std::string many;
  for (std::size_t i = 0; i < 200; ++i) many += std::string(i * 7 % 31, static_cast<char>('a' + i % 26)) + "\n";
  const std::string cases[] = {"", "a", "a\n", "\n", "a\n\nb", many, many + "tail", std::string(64, '\n')};
  FrameArena arena = make_scratch_arena();
  for (const std::string& text : cases) {
    std::vector<std::string> want;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      want.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    LinesModel m(text);
    ASSERT_EQ(m.row_count(), want.size()) << text;
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(m.cell(r, 0, arena).label.view(), want[r]) << r;
      EXPECT_EQ(m.cell_text(r, 0, arena).view(), want[r]) << r;
    }
    EXPECT_TRUE(m.cell(want.size(), 0, arena).label.view().empty());
    EXPECT_TRUE(m.cell(0, 1, arena).label.view().empty());
  }
}

TEST(Refilter, SelectionAndCursorFollowTheModelRows) {
  VecModel m = VecModel::column({"a", "b", "a", "b", "a"});
  MegaTableState s = MegaTableState::make(columns(1), 5, 28.0);
  FrameArena arena = make_scratch_arena();
  s.selection.insert(1, 2);
  s.cursor_row = 3;  // a "b" row: hidden by the filter
  s.set_column_filter(0, TextFilter{"a"});
  s.refilter(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{0, 2, 4}));
  IntervalSet want;
  want.insert(1, 1);  // model row 2 is now display row 1
  EXPECT_EQ(s.selection, want);
  EXPECT_EQ(s.cursor_row, std::nullopt);
  EXPECT_EQ(s.heights.row_count(), 3u);
}

TEST(SetColumnFilter, BeyondTheLastColumnChangesNothing) {
  MegaTableState s = MegaTableState::make(columns(2), 0, 28.0);
  s.set_column_filter(5, TextFilter{"x"});
  EXPECT_FALSE(s.refilter_requested);
  EXPECT_FALSE(s.filters_active());
  ASSERT_EQ(s.filters.size(), 2u);
}

TEST(FindRows, ScansAtMost200000RowsAndMarksTruncated) {
  GeneratedModel m(250000);
  MegaTableState s = MegaTableState::make(columns(3), 250000, 28.0);
  FrameArena arena = make_scratch_arena();
  s.find_query = "script";  // category of every row r with r % 8 == 3
  s.find_rows(m, arena);
  EXPECT_TRUE(s.find_truncated);
  EXPECT_EQ(s.find_matches.size(), 200000u / 8);
  EXPECT_EQ(s.find_matches.front(), 3u);
  EXPECT_LT(s.find_matches.back(), 200000u);
  EXPECT_FALSE(s.research_requested);
}

TEST(FindRows, JumpsToTheFirstMatch) {
  VecModel m;
  for (int i = 0; i < 100; ++i) m.rows.push_back({i == 7 || i == 30 ? "needle" : "hay"});
  MegaTableState s = MegaTableState::make(columns(1), 100, 28.0);
  s.last_table_height = 600.0f;
  s.last_body_height = 500.0f;
  s.scroll_velocity_y = 12.0f;
  FrameArena arena = make_scratch_arena();
  s.find_query = "NEEDLE";
  s.find_rows(m, arena);
  EXPECT_EQ(s.find_matches, (std::vector<std::uint64_t>{7, 30}));
  EXPECT_EQ(s.scroll_y, 7 * 28 * 64);
  EXPECT_EQ(s.scroll_y_target, 7 * 28 * 64);
  EXPECT_EQ(s.scroll_velocity_y, 0.0f);

  s.find_case_sensitive = true;
  s.find_rows(m, arena);
  EXPECT_TRUE(s.find_matches.empty());

  s.find_query = "   ";
  s.find_filters_rows = true;
  s.find_rows(m, arena);
  EXPECT_TRUE(s.find_matches.empty());
  EXPECT_TRUE(s.refilter_requested);
}

TEST(FindRows, AMatchOnTheLastRowLiesInsideTheBody) {
  VecModel m;
  for (int i = 0; i < 1000; ++i) m.rows.push_back({i == 999 ? "last" : "row"});
  MegaTableState s = MegaTableState::make(columns(1), 1000, 28.0);
  // A table of 600 px whose find bar, header and footer leave a 480 px body.
  s.last_table_height = 600.0f;
  s.last_body_height = 480.0f;
  FrameArena arena = make_scratch_arena();
  s.find_query = "last";
  s.find_rows(m, arena);
  ASSERT_EQ(s.find_matches, (std::vector<std::uint64_t>{999}));
  const std::int64_t top = s.heights.row_top(999);
  const std::int64_t bottom = top + s.heights.height_of(999);
  EXPECT_GE(top, s.scroll_y);
  EXPECT_LE(bottom, s.scroll_y + 480 * 64);
  EXPECT_EQ(s.scroll_y, s.heights.total_height() - 480 * 64);

  // Content below 200 px never scrolls.
  VecModel few = VecModel::column({"a", "b", "last"});
  MegaTableState t = MegaTableState::make(columns(1), 3, 28.0);
  t.scroll_y = 999;
  t.find_query = "last";
  t.find_rows(few, arena);
  EXPECT_EQ(t.scroll_y, 0);
}

}  // namespace filter_test
