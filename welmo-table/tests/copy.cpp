/*
 * Calls copy_rows directly on a table state and compares the text it leaves in the context's
 * outgoing clipboard, without running any frame. The cases cover row selections, cell ranges,
 * empty selections and the row limit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"

namespace copy_test {

using namespace welmo_table::table;
using welmo_core::context::Context;
using welmo_table::testing::VecModel;

class CopyRows : public ::testing::Test {
 protected:
  Context ctx = Context::make(800.0f, 600.0f, 1.0f);
  // Row 1 holds a tab and a line feed inside its cells, to show that they are copied without
  // quoting or escaping.
  VecModel model{{{"a0", "b0", "c0"}, {"a1", "b\t1", "c\n1"}, {"a2", "b2", "c2"}}};
  MegaTableState state = MegaTableState::make(
      {ColumnSpec::make("A", 80.0f), ColumnSpec::make("B", 80.0f), ColumnSpec::make("C", 80.0f)}, 3, 28.0);
};

TEST_F(CopyRows, SelectedRowsAreTabSeparatedAndRaw) {
  // Both ends of the range are included, so this selects rows 0 and 1.
  state.selection.insert(0, 1);
  state.copy_rows(ctx, model, false);
  EXPECT_EQ(ctx.clipboard_out, "a0\tb0\tc0\na1\tb\t1\tc\n1");
  EXPECT_EQ(state.copy_flash, 1.0f);
  EXPECT_EQ(state.copied_timer, 1.2f);
}

TEST_F(CopyRows, HeaderLineEndsInALineFeed) {
  state.selection.insert(2, 2);
  // Display order C, A, B with B hidden leaves C and A, in the header and in the row.
  state.column_order = {2, 0, 1};
  state.columns[1].visible = false;
  state.copy_rows(ctx, model, true);
  EXPECT_EQ(ctx.clipboard_out, "C\tA\nc2\ta2");
}

TEST_F(CopyRows, NoSelectionLeavesTheClipboardAndFeedbackAlone) {
  ctx.clipboard_out = "before";
  state.copy_rows(ctx, model, true);
  EXPECT_EQ(ctx.clipboard_out, "before");
  EXPECT_EQ(state.copy_flash, 0.0f);
  EXPECT_EQ(state.copied_timer, 0.0f);

  // A selection wholly past the last row copies nothing either.
  state.selection.insert(5, 9);
  state.copy_rows(ctx, model, false);
  EXPECT_EQ(ctx.clipboard_out, "before");
}

TEST_F(CopyRows, CellRangeCopiesTheRectangle) {
  // Mode 2 copies a cell range and ignores the row selection, which is empty here. The anchor lies
  // below and right of the cursor, so the corners must be put in order: rows 1 to 2, columns 1 to
  // 2.
  state.selection_mode = 2;
  state.range_anchor = RowCol{2, 2};
  state.range_cursor = RowCol{1, 1};
  state.copy_rows(ctx, model, false);
  EXPECT_EQ(ctx.clipboard_out, "b\t1\tc\n1\nb2\tc2");

  // Without a cursor the anchor alone is copied; positions past the last
  // row or column are limited.
  state.range_anchor = RowCol{9, 9};
  state.range_cursor = RowCol{2, 2};
  state.copy_rows(ctx, model, false);
  EXPECT_EQ(ctx.clipboard_out, "c2");
}

TEST(CopyRowsLimit, AtMost50000Rows) {
  std::vector<std::vector<std::string>> rows(60000, std::vector<std::string>{"x"});
  VecModel model(rows);
  MegaTableState state = MegaTableState::make({ColumnSpec::make("A", 80.0f)}, 60000, 28.0);
  state.selection.insert(0, 59999);
  Context ctx = Context::make(800.0f, 600.0f, 1.0f);
  state.copy_rows(ctx, model, false);
  ASSERT_TRUE(ctx.clipboard_out.has_value());
  // One byte per row plus 49999 line feeds makes 99999.
  EXPECT_EQ(ctx.clipboard_out->size(), 50000u * 2 - 1);
  // Rows past the limit are not even read from the model.
  EXPECT_EQ(model.total_cell_calls(), 50000u);
}

}  // namespace copy_test
