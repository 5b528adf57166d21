// Models that break their contract (rows out of range, a row count that
// changes between calls, NaN and infinite values, huge texts) must never
// crash sorting, filtering, find or the footer; the sanitizers watch.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-table/table.hpp"

namespace hostile_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;

// Sparkline values that are NaN or infinite, and series the model keeps.
class NanModel : public VecModel {
 public:
  std::vector<float> series = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    CellValue v = VecModel::cell(row, column, arena);
    if (column == 1) {
      v.kind = static_cast<std::uint8_t>(CellKind::Sparkline);
      v.set_extras().series = std::span<const float>(series.data(), row % 3 == 0 ? 0 : series.size());
    }
    return v;
  }
};

TEST(HostileModel, NeverCrashesBatchOperations) {
  std::uint64_t seed = 99;
  const std::string texts[] = {"NaN", "nan", "inf", "-inf", "1e309", "", "  ", "$", "%", "1,2,3",
                               std::string(300, '9'), "\xFF\xFE", "\xC3", "-0", "file10", "File2"};
  NanModel m;
  for (int r = 0; r < 700; ++r) {
    m.rows.push_back({texts[vesk_testing::splitmix64(seed) % std::size(texts)], "x",
                      texts[vesk_testing::splitmix64(seed) % std::size(texts)]});
    if (r % 5 == 0) m.rows.back().resize(1);  // short rows: columns out of range
  }
  m.depth.assign(700, 0);
  for (std::size_t r = 0; r < 700; r += 3) m.depth[r] = 1;
  // A row count that jumps around between calls, sometimes past the rows.
  std::uint64_t count_seed = 5;
  m.count_hook = [&] { return static_cast<std::size_t>(vesk_testing::splitmix64(count_seed) % 1400); };

  std::vector<ColumnSpec> cols;
  for (int i = 0; i < 3; ++i) {
    cols.push_back(ColumnSpec::make("c", 60.0f));
    cols.back().aggregate = static_cast<Aggregate>(i * 3 + 2);
  }
  cols.push_back(ColumnSpec::make("never answered", 60.0f));
  cols.back().aggregate = Aggregate::Median;
  MegaTableState s = MegaTableState::make(std::move(cols), 10, 28.0);
  // A view that names rows the model does not have, and a selection past it.
  s.install_view(IndexView::from_indices({5, 4000000000u, 7, 1399}, 1400), 1400);
  s.selection.insert(0, 1u << 30);
  s.cursor_row = 3;
  FrameArena arena = make_scratch_arena();

  for (int round = 0; round < 20; ++round) {
    s.sort_keys = {{static_cast<std::size_t>(round % 5), round % 2 == 0}, {2, true}, {999, false}};
    s.apply_sort(m, arena);
    if (round % 3 == 0) s.set_column_filter(static_cast<std::size_t>(round % 4), TextFilter{"9"});
    if (round % 4 == 1) s.set_column_filter(2, RangeFilter{std::nan(""), 1e300});
    if (round % 5 == 2) s.set_column_filter(0, ValuesFilter{{"NaN", ""}});
    s.refilter(m, arena);
    s.find_query = round % 2 ? "nan" : "\xC3";
    s.find_filters_rows = round % 3 == 1;
    s.find_rows(m, arena);
    s.compute_footer(m, arena);
    s.intake(m.row_count());
    if (round % 6 == 5) s.clear_filters();
    ASSERT_LE(s.heights.row_count(), s.view.display_count());
    for (const std::uint64_t d : s.find_matches) ASSERT_LT(d, std::max<std::uint64_t>(s.view.display_count(), 1400));
  }
  EXPECT_EQ(s.footer_texts.size(), 4u);
}

}  // namespace hostile_test
