/*
 * Tests the state that MegaTableState::make builds from columns, a row count and a row height in
 * pixels, and how intake adapts it when the model's row count changes. Heights are kept as
 * integers in 1/64 pixel, so 28 pixels read as 1792. The view, the heights and the cursor rows
 * have to agree on the number of displayed rows.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace state_test {

using namespace welmo_table::table;
using welmo_table::testing::columns;

TEST(MegaTableState, StartsWithPerColumnArraysAndDefaults) {
  const MegaTableState s = MegaTableState::make(columns(3), 10, 28.0);
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(s.filters.size(), 3u);
  EXPECT_EQ(s.footer_texts.size(), 3u);
  EXPECT_EQ(s.measured_widths.size(), 3u);
  EXPECT_EQ(s.header_springs.pulse.size(), 3u);
  EXPECT_EQ(s.header_springs.pulse[0].value, 1.0f);
  EXPECT_EQ(s.heights.default_height(), 28 * 64);
  EXPECT_EQ(s.heights.row_count(), 10u);
  EXPECT_TRUE(s.view.is_identity());
  EXPECT_EQ(s.view.display_count(), 10u);
  EXPECT_EQ(s.primary_sort_direction, kSortNone);
  EXPECT_TRUE(s.aggregates_stale);
  EXPECT_TRUE(s.auto_resort);
  EXPECT_FALSE(s.persist_key);
  EXPECT_EQ(s.empty_title, "No rows to display");
  EXPECT_EQ(s.table_id, "MegaTable");
  EXPECT_EQ(s.color_pick, (std::array<std::uint8_t, 4>{0x58, 0xA6, 0xFF, 0xFF}));
  EXPECT_EQ(s.row_actions_reveal.value, 1.0f);
  EXPECT_EQ(s.editor_shake.omega, 18.0f);
  EXPECT_GE(s.draw_list.capacity(), 2048u);
  EXPECT_GE(s.visible_columns.capacity(), 16u);
  EXPECT_GE(s.text_scratch.capacity(), 4096u);

  const MegaTableState none = MegaTableState::make({}, 0, 28.0);
  EXPECT_TRUE(none.column_order.empty());
  EXPECT_TRUE(none.filters.empty());
}

TEST(MegaTableState, RowHeightIsRaisedToOnePixel) {
  struct Case {
    double px;
    std::int64_t want;
  };
  // 0.5 pixel would be 32 units and is raised to 64, as are NaN and negative heights. 28.01 gives
  // 1792.64 and becomes 1793, and a height too large for the integer saturates.
  const Case cases[] = {{0.5, 64}, {std::nan(""), 64}, {-3.0, 64}, {22.0, 1408}, {28.01, 1793}, {1e300, INT64_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(MegaTableState::make(columns(1), 5, c.px).heights.default_height(), c.want) << c.px;
  }
}

TEST(MegaTableState, DensityOutsideItsTableReadsClamped) {
  MegaTableState s = MegaTableState::make(columns(1), 0, 28.0);
  // Three densities exist; any higher value reads the last one.
  const std::pair<std::uint8_t, float> cases[] = {{0, 22.0f}, {1, 28.0f}, {2, 36.0f}, {3, 36.0f}, {255, 36.0f}};
  for (const auto& [density, px] : cases) {
    s.density = density;
    EXPECT_EQ(s.density_row_height(), px) << int{density};
  }
}

TEST(Intake, FollowsTheModelRowCount) {
  MegaTableState s = MegaTableState::make(columns(1), 10, 28.0);
  s.cursor_row = 8;
  s.anchor_row = 9;
  s.range_anchor = RowCol{2, 0};
  // Rows 8 and 9 are gone, so both move to the last row, 4. The range anchor in row 2 still exists
  // and stays.
  s.intake(5);
  EXPECT_EQ(s.view.display_count(), 5u);
  EXPECT_EQ(s.heights.row_count(), 5u);
  EXPECT_EQ(s.cursor_row, 4u);
  EXPECT_EQ(s.anchor_row, 4u);
  EXPECT_TRUE(s.range_anchor);
  // An empty table has no last row to move to, so the positions are cleared.
  s.intake(0);
  EXPECT_FALSE(s.cursor_row);
  EXPECT_FALSE(s.anchor_row);
  EXPECT_FALSE(s.range_anchor);
  EXPECT_FALSE(s.range_cursor);

  // A sorted or filtered view keeps its own length.
  s.install_view(IndexView::from_indices({3, 1}, 4), 4);
  // The heights follow the two displayed rows, not the model's 100.
  s.intake(100);
  EXPECT_EQ(s.heights.row_count(), 2u);
}

}  // namespace state_test
