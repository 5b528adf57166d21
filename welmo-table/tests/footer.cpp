/*
 * Checks the summary text that compute_footer() writes for a column, without rendering a frame.
 * Each test pairs a small or generated model with a state from state_with(), computes the footer
 * on a scratch arena and reads footer_texts by column. The rows summarised depend on the selection
 * and on the filtered view, so tests change those and compute again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace footer_test {

using namespace welmo_table::table;
using welmo_table::testing::GeneratedModel;
using welmo_table::testing::VecModel;

// Makes one column per aggregate, so the index in footer_texts is the index in the list passed in.
MegaTableState state_with(std::vector<Aggregate> aggregates, std::size_t rows) {
  std::vector<ColumnSpec> cols;
  for (std::size_t i = 0; i < aggregates.size(); ++i) {
    cols.push_back(ColumnSpec::make("c" + std::to_string(i), 80.0f));
    cols.back().aggregate = aggregates[i];
  }
  return MegaTableState::make(std::move(cols), rows, 28.0);
}

// The footer text of one column holding `texts` under one aggregate.
std::string footer_of(Aggregate agg, std::vector<std::string> texts) {
  VecModel m = VecModel::column(std::move(texts));
  MegaTableState s = state_with({agg}, m.rows.size());
  FrameArena arena = make_scratch_arena();
  s.compute_footer(m, arena);
  // Computing the footer also clears the flag that asks for it.
  EXPECT_FALSE(s.aggregates_stale);
  return s.footer_texts.at(0);
}

TEST(ComputeFooter, AggregateTexts) {
  struct Case {
    Aggregate agg;
    std::vector<std::string> texts;
    std::string want;
  };
  // Text that is no number is left out of the average's divisor too: 10, 20 and "abc" give 30 / 2
  // = 15. Four values have the median (2 + 3) / 2 = 2.5. Distinct tells "a" from "A" and counts
  // the empty text, while blanks alone are empty to CountNonEmpty. 0.125 is exact in binary, and
  // the tie ends on the even digit.
  const Case cases[] = {
      {Aggregate::None, {"1"}, ""},
      {Aggregate::Count, {"a", "", "b"}, "n=3"},
      {Aggregate::CountNonEmpty, {"a", "   ", "", "b"}, "non-empty 2"},
      {Aggregate::Distinct, {"a", "A", "a", ""}, "uniq 3"},
      {Aggregate::Sum, {"1.5", "x", "$2"}, "\xCE\xA3 3.50"},
      {Aggregate::Average, {"10", "20", "abc"}, "\xCE\xBC 15.00"},
      {Aggregate::Median, {"1", "3", "2", "10"}, "med 2.50"},
      {Aggregate::Median, {"5"}, "med 5.00"},
      {Aggregate::Min, {"4", "-2.5", "x"}, "min -2.50"},
      {Aggregate::Max, {"4", "12 MB", "x"}, "max 12.00"},
      {Aggregate::Min, {"a", "b"}, ""},
      {Aggregate::Max, {}, ""},
      {Aggregate::Sum, {"0.125"}, "\xCE\xA3 0.12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(footer_of(c.agg, c.texts), c.want) << static_cast<int>(c.agg) << " " << c.want;
  }
}

TEST(ComputeFooter, LargeTablesReadTheFirst100000RowsAndSayWhat) {
  GeneratedModel m(250000);
  MegaTableState s = state_with({Aggregate::Count, Aggregate::Sum, Aggregate::Distinct}, 250000);
  FrameArena arena = make_scratch_arena();
  s.compute_footer(m, arena);
  // The row count is known without reading cells, so it carries no "~" even here.
  EXPECT_EQ(s.footer_texts[0], "n=250000");
  ASSERT_TRUE(s.footer_texts[1].starts_with("~\xCE\xA3 ")) << s.footer_texts[1];
  EXPECT_EQ(s.footer_texts[2], "~uniq 8");
}

TEST(ComputeFooter, TwoSelectedRowsAreSummarisedAloneOneIsNot) {
  VecModel m = VecModel::column({"1", "2", "3", "4"});
  MegaTableState s = state_with({Aggregate::Sum}, 4);
  FrameArena arena = make_scratch_arena();
  s.selection.insert(2, 2);
  s.compute_footer(m, arena);
  EXPECT_EQ(s.footer_texts[0], "\xCE\xA3 10.00");
  // Rows 0 and 2 are now selected: 1 + 3 = 4.
  s.selection.insert(0, 0);
  s.compute_footer(m, arena);
  EXPECT_EQ(s.footer_texts[0], "\xCE\xA3 4.00");
  // Ranges reaching past the rows are clamped.
  s.selection.clear();
  // The range spans 48 rows, so it counts as a selection although clamping leaves row 3 alone:
  // 4.00 and not the 10.00 of the whole table.
  s.selection.insert(3, 50);
  s.compute_footer(m, arena);
  EXPECT_EQ(s.footer_texts[0], "\xCE\xA3 4.00");
}

TEST(ComputeFooter, ModelFooterWinsEvenWithoutAggregate) {
  VecModel m = VecModel::column({"1", "2"});
  m.rows[0].push_back("x");
  m.rows[1].push_back("y");
  m.footers[0] = "total by the model, longer than 23 bytes";
  m.footers[1] = "own";
  MegaTableState s = state_with({Aggregate::Sum, Aggregate::None}, 2);
  FrameArena arena = make_scratch_arena();
  s.compute_footer(m, arena);
  EXPECT_EQ(s.footer_texts[0], "total by the model, longer than 23 bytes");
  EXPECT_EQ(s.footer_texts[1], "own");
}

TEST(ComputeFooter, SummarisesTheCurrentView) {
  VecModel m = VecModel::column({"1", "20", "300"});
  MegaTableState s = state_with({Aggregate::Sum}, 3);
  FrameArena arena = make_scratch_arena();
  // A lower bound of 10 with no upper one drops "1" and leaves 20 + 300. The filter reaches the
  // view through refilter(), which also marks the footer stale.
  s.set_column_filter(0, RangeFilter{10.0, {}});
  s.refilter(m, arena);
  EXPECT_TRUE(s.aggregates_stale);
  s.compute_footer(m, arena);
  EXPECT_EQ(s.footer_texts[0], "\xCE\xA3 320.00");
}

}  // namespace footer_test
