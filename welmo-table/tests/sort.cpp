/*
 * Tests sorting from a single cell up to the whole table. sort_value_of turns a cell's text into a
 * number or a text, compare_natural orders two texts, and append_natural_key must give byte
 * strings in that same order. The table tests set sort_keys directly or through toggle_sort and
 * header_click, and apply_sort then reads the cells of a VecModel and rebuilds the view. Results
 * are read back with display_order, so the expected lists hold model row numbers in display order.
 * In a sort key the first value is the column and the second is true for descending.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "table_internal.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-table/table.hpp"

namespace sort_test {

using namespace welmo_table::table;
using welmo_table::testing::columns;
using welmo_table::testing::display_order;
using welmo_table::testing::VecModel;

TEST(SortValue, NumbersAndTexts) {
  struct Case {
    std::string text;
    std::optional<double> number;
  };
  // Digit separators, surrounding spaces, a leading currency sign and a trailing percent sign do
  // not stop a text from being a number, but units, exponents and doubled signs do. Length counts
  // as well: 64 digits are still a number, 65 are a text. The pound and yen literals are split in
  // two because a hex escape would otherwise take the digits after it as part of itself.
  const Case cases[] = {
      {"1,200", 1200},   {"$15", 15},       {"99%", 99},       {"2_000", 2000},    {"-3.5", -3.5},
      {"  42  ", 42},    {"\xE2\x82\xAC 7", 7}, {"\xC2\xA3" "3.25", 3.25}, {"\xC2\xA5" "100 %", 100},
      {"+5", 5},         {".5", 0.5},       {"1-2", {}},       {"1.2.3", {}},      {"12 MB", {}},
      {"1e5", {}},       {".", {}},         {"+-5", {}},       {"--5", {}},        {"", {}},
      {"%", {}},         {"$", {}},         {"abc", {}},       {std::string(65, '1'), {}},
      {std::string(64, '1'), 1.1111111111111111e63},
  };
  // Backs the values too long to be stored inline, so as_text must get the same string that
  // sort_value_of was given. It is reused over all the cases.
  std::string shared;
  for (const Case& c : cases) {
    const SortValue v = sort_value_of(c.text, shared);
    if (c.number) {
      // Asserted rather than expected, so that as_number is not called on a value holding a text.
      ASSERT_EQ(v.tag(), SortValue::kNumber) << c.text;
      EXPECT_DOUBLE_EQ(v.as_number(), *c.number) << c.text;
    } else {
      EXPECT_NE(v.tag(), SortValue::kNumber) << c.text;
      EXPECT_EQ(v.as_text(shared), c.text) << "a text value keeps the canonical text untrimmed";
    }
  }
  const SortValue long_text = sort_value_of(std::string(30, 'q'), shared);
  EXPECT_EQ(long_text.tag(), SortValue::kShared);
  EXPECT_EQ(long_text.as_text(shared), std::string(30, 'q'));
  EXPECT_EQ(sort_value_of(std::string(24, 'q'), shared).tag(), SortValue::kInline);
}

TEST(CompareNatural, Order) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Digit runs compare by value, so file2 comes before file10; when the values are equal, fewer
  // leading zeros come first, so a1 precedes a01. ASCII letters compare without case, and the last
  // row shows the folding is to lower case: "_" (0x5F) lies below "a" (0x61) but would lie above
  // "A" (0x41).
  const Case cases[] = {
      {"file2", "file10", -1}, {"File2", "file2", 0},   {"a1", "a01", -1},  {"Apple", "banana", -1},
      {"", "", 0},             {"", "a", -1},           {"a", "", 1},       {"abc", "abcd", -1},
      {"x007", "x7", 1},       {"x10y2", "x10y10", -1}, {"99", "100", -1},  {"0", "00", -1},
      {"a\xC3\xA9", "a\xC3\x89", 1},  // non-ASCII bytes compare as bytes
      {"Z", "a", 1},           {"_", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_natural(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign exactly, since a sort needs a consistent order.
    // The results are compared with -1, 0 and 1 themselves, not just by sign.
    EXPECT_EQ(compare_natural(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

// The sort compares natural-order keys byte by byte; they must order texts
// exactly as compare_natural does.
TEST(CompareNatural, KeysOrderAsTheComparison) {
  std::uint64_t seed = 21;
  // Pieces join into new digit runs, for example "0", "00" and "1" into "0001", which exercises
  // leading zeros and runs of many lengths. The NUL piece needs its explicit length, as a view
  // made from the bare literal would be empty.
  const std::string_view pieces[] = {"a", "A", "b", "Z", "_", "0", "00", "1", "01", "9", "10", "123456789",
                                     "0000000001", "99999999999", ".", "\xC3\xA9", std::string_view("\0", 1), " "};
  auto random_text = [&] {
    std::string t;
    // Zero to five pieces, so empty texts are compared too.
    const std::uint64_t parts = vesk_testing::splitmix64(seed) % 6;
    for (std::uint64_t i = 0; i < parts; ++i) t += pieces[vesk_testing::splitmix64(seed) % std::size(pieces)];
    return t;
  };
  // std::string::compare promises only the sign of its result, so both sides are reduced to -1, 0
  // or 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = random_text();
    const std::string b = random_text();
    std::string ka;
    std::string kb;
    welmo_table::table::detail::append_natural_key(a, SIZE_MAX, ka);
    welmo_table::table::detail::append_natural_key(b, SIZE_MAX, kb);
    ASSERT_EQ(sign(ka.compare(kb)), sign(compare_natural(a, b))) << "'" << a << "' vs '" << b << "'";
  }
}

TEST(ApplySort, LongTextsAndMixedValuesMatchTheComparison) {
  // Texts that share long prefixes, numbers and empty cells: the sorted
  // order must be the one the value comparison defines.
  std::uint64_t seed = 5;
  // The first two stems differ only in case, so they tie when given equal suffixes, and their 27
  // shared bytes push the difference far into the text. Numeric stems stay numbers with a suffix:
  // "12" and "7" make 127.
  const char* stems[] = {"asset/textures/rock_albedo_", "Asset/Textures/rock_albedo_", "asset/meshes/", "",
                         "12", "-3.5", "$1,000", "file"};
  VecModel m;
  for (int i = 0; i < 3000; ++i) {
    std::string t = stems[vesk_testing::splitmix64(seed) % std::size(stems)];
    // About half the rows get no suffix, so each stem repeats many times and ties are common.
    if (vesk_testing::splitmix64(seed) % 2) t += std::to_string(vesk_testing::splitmix64(seed) % 300);
    m.rows.push_back({t});
  }
  for (const bool desc : {false, true}) {
    MegaTableState s = MegaTableState::make(columns(1), m.rows.size(), 28.0);
    s.sort_keys = {{0, desc}};
    FrameArena arena = make_scratch_arena();
    s.apply_sort(m, arena);
    const auto order = display_order(s);
    std::string shared;
    // Checking neighbours is enough: if each adjacent pair is in order, so is the whole list.
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::string& x = m.rows[order[i - 1]][0];
      const std::string& y = m.rows[order[i]][0];
      const SortValue vx = sort_value_of(x, shared);
      const SortValue vy = sort_value_of(y, shared);
      int r = 0;
      // Restates the expected rule without the sort's keys: numbers by value, a number before a
      // text, and two texts in natural order.
      if (vx.tag() == SortValue::kNumber && vy.tag() == SortValue::kNumber) {
        r = vx.as_number() < vy.as_number() ? -1 : (vx.as_number() > vy.as_number() ? 1 : 0);
      } else if (vx.tag() == SortValue::kNumber || vy.tag() == SortValue::kNumber) {
        r = vx.tag() == SortValue::kNumber ? -1 : 1;
      } else {
        r = compare_natural(vx.as_text(shared), vy.as_text(shared));
      }
      // Only the comparison is reversed. Equal rows must still have rising model rows, so a
      // descending result is not the ascending one read backwards.
      if (desc) r = -r;
      ASSERT_TRUE(r < 0 || (r == 0 && order[i - 1] < order[i])) << x << " | " << y << (desc ? " desc" : " asc");
    }
  }
}

// Clicks on one column go through descending, ascending and off. No rows are needed, as only the
// keys and flags are examined.
TEST(ToggleSort, CyclesWithAndWithoutShift) {
  MegaTableState s = MegaTableState::make(columns(3), 0, 28.0);
  s.toggle_sort(1, false);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{1, true}}));
  EXPECT_EQ(s.primary_sort_direction, kSortDescending);
  EXPECT_TRUE(s.sort_pending);
  s.toggle_sort(1, false);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{1, false}}));
  EXPECT_EQ(s.primary_sort_direction, kSortAscending);
  EXPECT_FALSE(s.response.sort_cleared);
  s.toggle_sort(1, false);
  EXPECT_TRUE(s.sort_keys.empty());
  EXPECT_EQ(s.primary_sort_direction, kSortNone);
  // The value is the column whose key was removed, not a count.
  EXPECT_EQ(s.response.sort_cleared, 1u);

  s = MegaTableState::make(columns(3), 0, 28.0);
  s.toggle_sort(0, false);
  // With shift the new key goes after the existing one; further shift clicks cycle that key alone
  // and leave column 0 as it was.
  s.toggle_sort(2, true);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{0, true}, {2, true}}));
  s.toggle_sort(2, true);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{0, true}, {2, false}}));
  s.toggle_sort(2, true);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{0, true}}));
  EXPECT_EQ(s.response.sort_cleared, 2u);
  // A plain click on another column replaces several keys.
  s.toggle_sort(2, true);
  s.toggle_sort(1, false);
  EXPECT_EQ(s.sort_keys, (std::vector<SortKey>{{1, true}}));
  EXPECT_EQ(s.primary_sort_column, 1u);
}

TEST(HeaderClick, SortsAtOnceAndReportsTheKey) {
  VecModel m = VecModel::column({"b", "c", "a"});
  MegaTableState s = MegaTableState::make(columns(1), 3, 28.0);
  FrameArena arena = make_scratch_arena();
  // The first click sorts descending: c, b, a are rows 1, 0, 2.
  s.header_click(0, false, m, arena);
  EXPECT_EQ(s.response.header_clicked, 0u);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_EQ(s.response.sort_changed, (MegaTableResponse::SortChange{0, true}));
  EXPECT_FALSE(s.sort_pending);

  // When the application sorts, the click only records the keys.
  MegaTableState app = MegaTableState::make(columns(1), 3, 28.0);
  app.auto_resort = false;
  app.header_click(0, false, m, arena);
  EXPECT_TRUE(app.sort_pending);
  EXPECT_TRUE(app.view.is_identity());
  EXPECT_EQ(app.response.sort_changed, (MegaTableResponse::SortChange{0, true}));

  // An unsortable or missing column only reports the click.
  s.columns[0].sortable = false;
  s.response = {};
  s.header_click(0, false, m, arena);
  EXPECT_EQ(s.sort_keys.size(), 1u);
  // The table has one column, so index 7 is missing, yet it is reported as clicked.
  s.header_click(7, false, m, arena);
  EXPECT_EQ(s.response.header_clicked, 7u);
}

TEST(ApplySort, TiesKeepModelOrderInBothDirections) {
  // Rows 2 and 5 are equal; numbers sort before texts ascending.
  VecModel m = VecModel::column({"b", "10", "x", "9", "z", "x"});
  for (const bool desc : {false, true}) {
    MegaTableState s = MegaTableState::make(columns(1), 6, 28.0);
    s.sort_keys = {{0, desc}};
    FrameArena arena = make_scratch_arena();
    s.apply_sort(m, arena);
    // Ascending reads 9, 10, b, x, x, z and descending z, x, x, b, 10, 9. Row 2 precedes row 5 in
    // both.
    const std::vector<std::uint64_t> want =
        desc ? std::vector<std::uint64_t>{4, 2, 5, 0, 1, 3} : std::vector<std::uint64_t>{3, 1, 0, 2, 5, 4};
    EXPECT_EQ(display_order(s), want) << (desc ? "descending" : "ascending");
    EXPECT_TRUE(s.aggregates_stale);
  }
}

TEST(ApplySort, SecondKeyBreaksTiesAndMissingColumnsAreIgnored) {
  VecModel m({{"a", "2"}, {"b", "1"}, {"a", "1"}, {"b", "3"}});
  MegaTableState s = MegaTableState::make(columns(2), 4, 28.0);
  FrameArena arena = make_scratch_arena();
  // Column 9 does not exist and its key is skipped. Column 0 then groups the rows as a (0, 2) and
  // b (1, 3), and column 1 descending puts row 0 ("2") before 2 ("1") and row 3 ("3") before 1
  // ("1").
  s.sort_keys = {{9, false}, {0, false}, {1, true}};
  s.apply_sort(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{0, 2, 3, 1}));

  // With no usable key left the rows return to model order; the previous sort does not linger.
  s.sort_keys = {{9, false}};
  s.apply_sort(m, arena);
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{0, 1, 2, 3}));

  // No keys: back to the identity.
  s.sort_keys.clear();
  s.apply_sort(m, arena);
  EXPECT_TRUE(s.view.is_identity());
}

TEST(ApplySort, TreeRowsMoveWithTheirParent) {
  VecModel m = VecModel::column({"A", "a1", "a2", "B", "b1"});
  m.depth = {0, 1, 1, 0, 1};
  m.children = {true, false, false, true, false};
  MegaTableState s = MegaTableState::make(columns(1), 5, 28.0);
  FrameArena arena = make_scratch_arena();
  s.sort_keys = {{0, true}};
  s.apply_sort(m, arena);
  // Although the sort is descending, a1 stays before a2: the children travel as a block in model
  // order.
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{3, 4, 0, 1, 2}));  // B, b1, A, a1, a2
}

TEST(ApplySort, OneRowOrNoneIsNotSorted) {
  VecModel m = VecModel::column({"only"});
  MegaTableState s = MegaTableState::make(columns(1), 1, 28.0);
  FrameArena arena = make_scratch_arena();
  s.sort_keys = {{0, true}};
  s.apply_sort(m, arena);
  EXPECT_TRUE(s.view.is_identity());
  // The model is not even read when there is nothing to reorder.
  EXPECT_EQ(m.total_cell_calls(), 0u);
}

TEST(Refilter, WithSortKeysSortsExactlyOnce) {
  VecModel m({{"keep", "3"}, {"drop", "1"}, {"keep", "2"}, {"keep", "1"}, {"drop", "0"}});
  MegaTableState s = MegaTableState::make(columns(2), 5, 28.0);
  FrameArena arena = make_scratch_arena();
  s.sort_keys = {{1, false}};
  s.set_column_filter(0, TextFilter{"keep"});
  s.apply_sort(m, arena);  // a filter is active: the view comes from refilter
  // Column 1 holds 1, 2 and 3 in rows 3, 2 and 0. A second sort reading the cells again would
  // raise that column's count above 3.
  EXPECT_EQ(display_order(s), (std::vector<std::uint64_t>{3, 2, 0}));
  EXPECT_FALSE(s.refilter_requested);
  EXPECT_EQ(m.cell_calls[0], 5u);  // every row tested once
  EXPECT_EQ(m.cell_calls[1], 3u);  // the rows that passed, read once by one sort
}

}  // namespace sort_test
