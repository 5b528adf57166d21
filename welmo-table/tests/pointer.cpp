/*
 * Checks which row, if any, the pointer belongs to, when the table takes focus, and when a popup
 * takes the pointer away. The tests place the pointer through the harness and then run a frame,
 * because the table reads input while mega_table runs and reports it in that frame's response.
 * Positions are derived from the table's rectangle, which is known one frame late, so the pointer
 * tests lay out twice first. Window arithmetic and covered_by are called directly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace pointer_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

class TablePointer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 5; ++i) rows.push_back({std::to_string(i)});
    model.rows = rows;
    frame();
    frame();  // the table's rectangle comes from the previous frame
    // The five rows take 140 px, so this stops a test early if the layout leaves too little room
    // for them.
    ASSERT_GT(state.table_rect[3], 200.0f);
  }
  // Input set before the call is consumed by this frame, and the response returned is that frame's
  // own.
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // 5 px below the top edge of the row, clear of the border. Rows past the last one are allowed
  // and give points in the space below.
  float row_y(float row) const { return state.body_top() + 28.0f * row + 5.0f; }

  WidgetHarness h;
  VecModel model;
  MegaTableState state = MegaTableState::make({ColumnSpec::make("c", 100.0f)}, 5, 28.0);
};

TEST_F(TablePointer, HoveredRowAndScrollbarStrip) {
  h.hover(50.0f, row_y(2));
  EXPECT_EQ(frame().hovered_row, 2u);
  // Below the last row the last row is hovered.
  h.hover(50.0f, row_y(15));
  EXPECT_EQ(frame().hovered_row, 4u);
  // The header hovers no row, nor does the scrollbar strip.
  h.hover(50.0f, state.table_rect[1] + 3.0f);
  EXPECT_FALSE(frame().hovered_row);
  // 5 px in from the right edge is on the scrollbar strip, although the height is that of row 1.
  h.hover(state.table_rect[0] + state.table_rect[2] - 5.0f, row_y(1));
  EXPECT_FALSE(frame().hovered_row);
}

// Unlike hovering, a file drop over the header has a row, the first. Below the rows it goes to the
// last one, and without hovered files there is no drop row at all.
TEST_F(TablePointer, FileDropRow) {
  h.ctx().hovered_files = {"/tmp/a.png"};
  h.hover(50.0f, state.table_rect[1] + 3.0f);  // over the header
  EXPECT_EQ(frame().file_drop_row, 0u);
  h.hover(50.0f, row_y(15));
  MegaTableResponse r = frame();
  EXPECT_EQ(r.file_drop_row, 4u);
  h.hover(50.0f, row_y(3));
  EXPECT_EQ(frame().file_drop_row, 3u);
  h.ctx().hovered_files.clear();
  EXPECT_FALSE(frame().file_drop_row);
}

TEST_F(TablePointer, PressesFocusTheTable) {
  EXPECT_FALSE(state.focused);
  // Focus is not tied to the primary button, and the release must not take it away again.
  h.press(50.0f, row_y(1), 1);  // secondary button
  frame();
  EXPECT_TRUE(state.focused);
  h.release(50.0f, row_y(1), 1);
  frame();
  EXPECT_TRUE(state.focused);
}

TEST(TablePointerTv, FocusedWhenNothingElseIs) {
  HarnessOptions o;
  // With form factor 3 the first frame is enough to focus the table; no press is needed.
  o.form_factor = 3;
  WidgetHarness h(o);
  VecModel model({{"a"}});
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 100.0f)}, 1, 28.0);
  h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); });
  EXPECT_TRUE(s.focused);
}

TEST(VisibleWindow, FirstAndEndRows) {
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 100.0f)}, 100, 28.0);
  // A 28 px row is 1792 units. The window starts 5 units into row 10 and, being five rows high,
  // ends 5 units into row 15, so six rows show. The end is exclusive: 16.
  s.scroll_y = 1792 * 10 + 5;
  s.visible_window(1792 * 5);
  EXPECT_EQ(s.first_visible_row, 10u);
  EXPECT_EQ(s.last_visible_row, 16u);
  s.scroll_y = 0;
  s.visible_window(1792 * 5);
  EXPECT_EQ(s.first_visible_row, 0u);
  // Scrolled far past the 100 rows, the window still holds the last row, 99 up to 100, rather than
  // an empty or reversed range.
  s.scroll_y = 1792LL * 1000;
  s.visible_window(1792 * 5);
  EXPECT_EQ(s.first_visible_row, 99u);
  EXPECT_EQ(s.last_visible_row, 100u);
}

TEST(CoveredBy, OwnAndUnknownIdsNeverCover) {
  WidgetHarness h;
  // 0 stands for no widget, 5 is the asking widget itself, and 12345 belongs to no node of the
  // context.
  EXPECT_FALSE(covered_by(h.ctx(), 5, 0));
  EXPECT_FALSE(covered_by(h.ctx(), 5, 5));
  EXPECT_FALSE(covered_by(h.ctx(), 5, 12345));
}

}  // namespace pointer_test

namespace pointer_test {

TEST(TablePointerPopups, AnOpenPopupOfTheTableKeepsThePointer) {
  WidgetHarness h;
  VecModel model({{"a"}, {"b"}});
  MegaTableState s = MegaTableState::make({ColumnSpec::make("c", 100.0f)}, 2, 28.0);
  std::uint64_t popup = 0;
  auto frame = [&] {
    h.frame([&](welmo_core::context::Context& ctx) {
      (void)mega_table(s, ctx, h.theme(), model, h.engine());
      welmo_layout::style::LayoutStyle style;
      style.width = welmo_layout::style::SizeSpec::px(120.0f);
      style.height = welmo_layout::style::SizeSpec::px(80.0f);
      style.position = welmo_layout::style::Position::Absolute;
      const std::uint32_t n =
          ctx.begin_container("menu", welmo_core::context::WidgetKind::Popover, style, welmo_core::context::kPopupLayer);
      // The id outlives the frame, while the node index n belongs to this frame's node list. The
      // id is therefore what the test keeps and later hands to the table.
      popup = ctx.nodes[n].id;
      ctx.set_node_position(n, 20.0f, 60.0f);
      ctx.end_container();
    });
  };
  frame();
  frame();
  const auto* r = h.ctx().prev_rect_of(popup);
  ASSERT_NE(r, nullptr);
  const float px = r->rect[0] + r->rect[2] / 2.0f;
  const float py = r->rect[1] + r->rect[3] / 2.0f;
  // The popup's centre must lie inside the table; otherwise the table would lose the pointer for
  // lying elsewhere and the test would prove nothing.
  ASSERT_LT(px, s.table_rect[0] + s.table_rect[2]);
  ASSERT_LT(py, s.table_rect[1] + s.table_rect[3]);
  h.hover(px, py);
  frame();
  EXPECT_TRUE(s.hovered);  // a closed menu takes nothing
  // The popup was there in the earlier frames too. What changes the result is that the table now
  // has its menu marked open and knows the menu's node.
  s.column_menu_open = true;
  s.column_menu_node = popup;
  frame();
  EXPECT_FALSE(s.hovered);
  // Outside the popup the table has the pointer again.
  h.hover(px, r->rect[1] + r->rect[3] + 40.0f);
  frame();
  EXPECT_TRUE(s.hovered);
}

}  // namespace pointer_test
