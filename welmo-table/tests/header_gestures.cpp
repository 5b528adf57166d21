#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;

class HeaderGestures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) model.rows.push_back({"a", "b", "c", "d"});
    std::vector<ColumnSpec> cols;
    for (const char* l : {"A", "B", "C", "D"}) cols.push_back(ColumnSpec::make(l, 100.0f));
    state = MegaTableState::make(std::move(cols), 5, 28.0);
    state.persist_key = "t";
    frame();
    frame();
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  void rest(float seconds = 1.0f) {
    h.advance([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }, seconds);
  }
  const HeaderCell& cell(std::size_t column) const {
    for (const HeaderCell& c : state.header_cells) {
      if (c.column == column) return c;
    }
    return state.header_cells.front();
  }
  float mid(std::size_t column) const { return cell(column).x_logical + cell(column).width_logical * 0.5f; }
  float edge(std::size_t column) const { return cell(column).x_logical + cell(column).width_logical; }
  float header_y() const { return state.table_rect[1] + 8.0f; }
  // Press at x0, move to x1 over frames, release there.
  void drag(float x0, float x1) {
    h.press(x0, header_y());
    frame();
    for (int i = 1; i <= 4; ++i) {
      h.hover(x0 + (x1 - x0) * static_cast<float>(i) / 4.0f, header_y());
      frame();
    }
    h.release(x1, header_y());
    frame();
  }
  std::uint64_t revision() { return h.ctx().memory.revision; }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(HeaderGestures, ClicksCycleTheSortAndASmallMoveIsAClick) {
  drag(mid(1), mid(1) + 5.0f);  // less than 6 px: a click
  ASSERT_EQ(state.sort_keys.size(), 1u);
  EXPECT_EQ(state.primary_sort_direction, kSortDescending);
  rest();
  h.press(mid(1), header_y());
  frame();
  h.release(mid(1), header_y());
  EXPECT_TRUE(frame().sort_changed);
  EXPECT_EQ(state.primary_sort_direction, kSortAscending);
  rest();
  h.press(mid(1), header_y());
  frame();
  h.release(mid(1), header_y());
  EXPECT_EQ(frame().sort_cleared, 1u);
  EXPECT_TRUE(state.sort_keys.empty());
}

TEST_F(HeaderGestures, ResizeClampsAndPersists) {
  const std::uint64_t before = revision();
  drag(edge(0), edge(0) - 300.0f);
  EXPECT_FLOAT_EQ(state.columns[0].width, state.columns[0].min_width);
  EXPECT_GT(revision(), before);
  rest();
  drag(edge(0), edge(0) + 40.0f);
  EXPECT_FLOAT_EQ(state.columns[0].width, state.columns[0].min_width + 40.0f);
  EXPECT_TRUE(state.sort_keys.empty());  // a resize is no click
}

TEST_F(HeaderGestures, EdgePressesWithinTheDoubleClickTimeAutoFit) {
  state.columns[2].width = 300.0f;
  frame();
  frame();
  const float x = edge(2);
  h.press(x, header_y());
  frame();
  h.release(x, header_y());
  frame();
  h.press(x, header_y());
  frame();
  h.release(x, header_y());
  frame();
  EXPECT_LT(state.columns[2].width, 300.0f);  // fitted to "c"
  EXPECT_FALSE(state.column_resize);
}

TEST_F(HeaderGestures, DropsReorderPinAndCancel) {
  // The second of four dropped before the fourth: 0, 2, 1, 3.
  std::uint64_t before = revision();
  drag(mid(1), cell(3).x_logical + 2.0f);
  EXPECT_EQ(state.column_order, (std::vector<std::size_t>{0, 2, 1, 3}));
  EXPECT_GT(revision(), before);
  rest();
  // On its own slot nothing changes and nothing is persisted.
  before = revision();
  drag(mid(1), cell(1).x_logical + 8.0f);
  EXPECT_EQ(state.column_order, (std::vector<std::size_t>{0, 2, 1, 3}));
  EXPECT_EQ(revision(), before);
  rest();
  // A centre column dropped over the gutter pins it left.
  state.gutter_shown = true;
  frame();
  frame();
  drag(mid(3), state.table_rect[0] + 10.0f);
  EXPECT_EQ(state.columns[3].pin, 1u);
  rest();
  // Cancel mid-drag: nothing changes.
  const auto order = state.column_order;
  h.press(mid(0), header_y());
  frame();
  h.hover(mid(0) + 150.0f, header_y());
  frame();
  ASSERT_TRUE(state.column_drag);
  h.key(welmo_core::keys::kEscape);
  frame();
  EXPECT_FALSE(state.column_drag);
  h.release(mid(0) + 150.0f, header_y());
  frame();
  EXPECT_EQ(state.column_order, order);
  EXPECT_EQ(state.columns[0].pin, 0u);
}

TEST_F(HeaderGestures, DragPreviewSlidesTheNeighbourAside) {
  const float x0 = mid(1);
  const float to = cell(3).x_logical + 2.0f;
  h.press(x0, header_y());
  frame();
  for (int i = 1; i <= 4; ++i) {
    h.hover(x0 + (to - x0) * static_cast<float>(i) / 4.0f, header_y());
    frame();
  }
  for (int i = 0; i < 120; ++i) frame();
  const auto& off = state.header_springs.drag_offset;
  EXPECT_NEAR(off[0].value, 0.0f, 1e-3f);
  EXPECT_NEAR(off[2].value, -100.0f, 0.5f);  // the third slides left by the dragged width
  EXPECT_NEAR(off[3].value, 0.0f, 1e-3f);
  h.release(to, header_y());
  for (int i = 0; i < 240; ++i) frame();
  EXPECT_NEAR(off[2].value, 0.0f, 0.5f);  // back once the drag ended
}

TEST_F(HeaderGestures, PinDividerDoubleClickUnpins) {
  state.columns[0].pin = 1;
  frame();
  frame();
  const float x = state.bands.regions[kRegionLeft].end;
  const float y = state.body_top() + 40.0f;
  const std::uint64_t before = revision();
  h.press(x, y);
  frame();
  h.release(x, y);
  frame();
  h.press(x, y);
  frame();
  h.release(x, y);
  frame();
  EXPECT_EQ(state.columns[0].pin, 0u);
  EXPECT_GT(revision(), before);
}

TEST_F(HeaderGestures, SecondaryClickOpensTheColumnMenu) {
  h.press(mid(2), header_y(), 1);
  frame();
  h.release(mid(2), header_y(), 1);
  const auto r = frame();
  EXPECT_TRUE(state.column_menu_open);
  ASSERT_TRUE(r.context_request);
  EXPECT_EQ(r.context_request->target, ContextRequest::Target::Header);
  EXPECT_EQ(r.context_request->column, 2u);
}

}  // namespace
