/*
 * Checks how clicks turn into selected rows, cursor, anchor and reported events. The first group
 * calls the selection rules directly on a bare state; the second sends presses and releases
 * through a harness, so hit testing decides whether a point means a row, an expander, a row
 * action, the gutter or a drag handle. Selected rows are kept as sorted, inclusive ranges. The
 * anchor is where a shift click extends from, the cursor is the row last acted on. In BodyClicks
 * most events belong to the press frame, so tests name the frame they read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace selection_test {

using namespace welmo_table::table;
using welmo_arena::interval_set::Range;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

MegaTableState three_columns(std::size_t rows) {
  MegaTableState s = MegaTableState::make(
      {ColumnSpec::make("a", 100.0f), ColumnSpec::make("b", 100.0f), ColumnSpec::make("c", 100.0f)}, rows, 28.0);
  // Normally layout_header_cells fills this list. The rule tests run no layout, so it is given by
  // hand.
  s.visible_columns = {0, 1, 2};
  return s;
}

struct Click {
  std::uint64_t row;
  bool shift;
  bool ctrl;
};

TEST(SelectionRules, ClicksByModeAndModifiers) {
  // The clicks are applied in order to a fresh state of ten rows, and the result is compared after
  // the last one. The optional cursor stands for a position reached without a click.
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::optional<std::uint64_t> cursor;  // set before the clicks, as the keyboard does
    std::vector<Click> clicks;
    std::vector<Range> selected;
    std::optional<std::uint64_t> anchor;
  };
  // A shift click replaces the range instead of adding to it: 3, shift 7, shift 1 gives 1 to 3,
  // not 1 to 7, and the anchor stays at 3. A ctrl click toggles its row and becomes the anchor, so
  // removing 4 from 2 to 6 leaves two ranges. Without an anchor, shift extends from the cursor,
  // which then becomes the anchor.
  const std::vector<Case> cases = {
      {"shift extends from the anchor", 1, {}, {{3, false, false}, {7, true, false}}, {{3, 7}}, 3},
      {"shift back over the anchor", 1, {}, {{3, false, false}, {7, true, false}, {1, true, false}}, {{1, 3}}, 3},
      {"ctrl splits a range", 1, {}, {{2, false, false}, {6, true, false}, {4, false, true}}, {{2, 3}, {5, 6}}, 4},
      {"shift from the keyboard's cursor", 1, 5, {{8, true, false}}, {{5, 8}}, 5},
      {"single mode ignores shift", 0, {}, {{3, false, false}, {7, true, false}}, {{7, 7}}, 7},
      {"mode 3 is single too", 3, {}, {{2, false, false}, {4, false, true}}, {{4, 4}}, 4},
  };
  for (const Case& c : cases) {
    MegaTableState s = three_columns(10);
    s.selection_mode = c.mode;
    s.cursor_row = c.cursor;
    for (const Click& k : c.clicks) s.click_select(k.row, 0, k.shift, k.ctrl);
    EXPECT_EQ(s.selection.ranges(), c.selected) << c.name;
    EXPECT_EQ(s.anchor_row, c.anchor) << c.name;
    EXPECT_EQ(s.cursor_row, c.clicks.back().row) << c.name;
    EXPECT_TRUE(s.response.selection_changed) << c.name;
  }
}

TEST(SelectionRules, CellRangeDragAndShift) {
  MegaTableState s = three_columns(10);
  s.selection_mode = 2;
  // In mode 2 a plain click sets both corners of a cell range and starts the drag; the drag moves
  // the cursor corner only.
  s.click_select(2, 2, false, false);
  EXPECT_TRUE(s.drag_select);
  s.drag_select_to(5, 0);
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{2, 5}}));
  // The corners keep the order in which they were made, here from column 2 back to column 0, while
  // the selected rows are sorted.
  EXPECT_EQ(s.range_anchor, (RowCol{2, 2}));
  EXPECT_EQ(s.range_cursor, (RowCol{5, 0}));
  // Shift keeps the anchor corner and leaves the anchor row alone.
  s.anchor_row = 9;
  s.click_select(0, 1, true, false);
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{0, 2}}));
  EXPECT_EQ(s.range_anchor, (RowCol{2, 2}));
  EXPECT_EQ(s.range_cursor, (RowCol{0, 1}));
  EXPECT_EQ(s.anchor_row, 9u);
}

TEST(SelectionRules, SelectAllGutterAndContext) {
  MegaTableState s = three_columns(10);
  s.selection.insert(0, 9);
  // With all ten rows selected the press clears the selection; with row 9 missing it selects
  // everything. Neither press gives the table a cursor row.
  s.select_all_press();
  EXPECT_TRUE(s.selection.empty());
  s.selection.insert(0, 8);
  s.selection_mode = 0;  // not consulted
  s.select_all_press();
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{0, 9}}));
  EXPECT_FALSE(s.cursor_row);

  s.gutter_toggle(4);
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{0, 3}, {5, 9}}));
  EXPECT_EQ(s.cursor_row, 4u);
  EXPECT_EQ(s.anchor_row, 4u);

  // Cleared so that the final check speaks for the two context_select calls alone.
  s.response = {};
  s.context_select(6);  // selected: kept
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{0, 3}, {5, 9}}));
  s.context_select(4);  // not selected: replaced
  EXPECT_EQ(s.selection.ranges(), (std::vector<Range>{{4, 4}}));
  EXPECT_EQ(s.cursor_row, 4u);
  EXPECT_FALSE(s.response.selection_changed);
}

// A table of three columns in a harness, clicked with the pointer.
class BodyClicks : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // Builds the harness here because its options are fixed at construction. The rows are appended
  // to the model while the state is made for eight, so a test should run this just once; SetUp
  // already does.
  void start(HarnessOptions o) {
    h = std::make_unique<WidgetHarness>(o);
    for (int i = 0; i < 8; ++i) model.rows.push_back({"a" + std::to_string(i), "b", "c"});
    frame();
    frame();
    ASSERT_GT(state.table_rect[3], 200.0f);
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h->frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h->theme(), model, h->engine()); });
    return r;
  }
  float row_y(float row) const { return state.body_top() + 28.0f * row + 10.0f; }
  // The column's left edge in logical px from the last layout; header cells store device px, hence
  // the division. A column without a cell gives 0.
  float cell_x(std::size_t column) const {
    for (const HeaderCell& c : state.header_cells) {
      if (c.column == column) return c.x_device / h->ctx().scale;
    }
    return 0.0f;
  }
  // Press and release; the response of the press frame, or of the release
  // frame with `on_release`.
  MegaTableResponse click(float x, float y, std::uint8_t button = 0, bool on_release = false) {
    // Two frames pass, one for each half of the click. Two calls in a row can therefore count as a
    // double click, and tests that do not want that advance the clock between them.
    h->press(x, y, button);
    MegaTableResponse pressed = frame();
    h->release(x, y, button);
    MegaTableResponse released = frame();
    return on_release ? released : pressed;
  }

  std::unique_ptr<WidgetHarness> h;
  VecModel model;
  MegaTableState state = three_columns(8);
};

TEST_F(BodyClicks, PlainClickSelectsAndReportsTheCell) {
  const auto r = click(cell_x(1) + 30.0f, row_y(3));
  EXPECT_EQ(r.row_clicked, 3u);
  EXPECT_EQ(r.cell_clicked, (ModelCell{3, 1}));
  EXPECT_TRUE(r.selection_changed);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{3, 3}}));
  EXPECT_EQ(state.cursor_row, 3u);
  EXPECT_EQ(state.cursor_column, 1u);
}

TEST_F(BodyClicks, InteractiveCellsFillTheirFields) {
  // The kinds go by column: a stays plain while b and c become interactive. The model logs what
  // the table asks of it, and the last entry of calls is the newest request.
  model.kinds = {0, 9, 16};
  model.params[{2, 1}] = {0, 0};  // box off
  model.params[{2, 2}] = {0, 5};  // rating out of 5
  auto r = click(cell_x(1) + 10.0f, row_y(2));
  EXPECT_EQ(model.calls.back(), "set 2 1 true");
  EXPECT_EQ(r.row_clicked, 2u);  // and the row is still selected
  EXPECT_TRUE(state.selection.contains(2));
  // The rating starts 8 px into the cell and each step is 14 px wide. 2.5 steps in is the middle
  // of the third, so the value is 3.
  r = click(cell_x(2) + 8.0f + 14.0f * 2.5f, row_y(2));
  ASSERT_TRUE(r.rating_changed);
  EXPECT_EQ(r.rating_changed->cell, (ModelCell{2, 2}));
  EXPECT_EQ(r.rating_changed->value, 3u);
  EXPECT_EQ(model.calls.back(), "set 2 2 3");

  model.kinds = {0, 13, 14};
  r = click(cell_x(1) + 20.0f, row_y(4));
  EXPECT_EQ(r.link_clicked, (ModelCell{4, 1}));
  // One second separates the clicks, since both fall on row 4 and would otherwise form a double
  // click.
  h->advance([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h->theme(), model, h->engine()); }, 1.0f);
  r = click(cell_x(2) + 20.0f, row_y(4));
  EXPECT_EQ(r.button_clicked, (ModelCell{4, 2}));
}

TEST_F(BodyClicks, DoubleClickVersusPressesOnDifferentCells) {
  model.editable = true;
  auto body = [&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h->theme(), model, h->engine()); };
  (void)click(cell_x(0) + 20.0f, row_y(1));
  // 0.3 s is still within the double-click time. Both presses hit row 1 but different columns,
  // which is enough for the row event and not for opening the editor.
  h->advance(body, 0.3f);
  auto r = click(cell_x(2) + 20.0f, row_y(1));
  EXPECT_EQ(r.row_double_clicked, 1u);
  EXPECT_FALSE(state.edit_cell);  // a row double click only

  // The pause ends the previous pair, so the next two presses are counted by themselves. Both hit
  // the same cell, and that starts editing.
  h->advance(body, 1.0f);
  (void)click(cell_x(0) + 20.0f, row_y(5));
  h->advance(body, 0.1f);
  r = click(cell_x(0) + 20.0f, row_y(5));
  EXPECT_EQ(r.row_double_clicked, 5u);
  ASSERT_TRUE(state.edit_cell);
  EXPECT_EQ(*state.edit_cell, (ModelCell{5, 0}));
}

TEST_F(BodyClicks, GroupHeaderAndExpander) {
  // A group header takes the click anywhere along the row: the model is asked to close the group,
  // and no row click is reported.
  model.group_labels[0] = "Group";
  auto r = click(cell_x(1) + 20.0f, row_y(0));
  EXPECT_FALSE(r.row_clicked);
  EXPECT_EQ(model.calls.back(), "toggle 0 false");

  model.depth = {0, 0, 2};
  model.children = {false, false, true};
  // The expander starts 6 px into the cell, after 32 px of indent for depth 2. 9 px further is on
  // it; 2 px before it is ordinary cell area and clicks the row.
  const float ex = cell_x(0) + 6.0f + 32.0f;
  r = click(ex + 9.0f, row_y(2));
  EXPECT_FALSE(r.row_clicked);
  EXPECT_EQ(model.calls.back(), "toggle 2 false");
  r = click(ex - 2.0f, row_y(2));
  EXPECT_EQ(r.row_clicked, 2u);
}

TEST_F(BodyClicks, SecondaryClickKeepsOrReplacesWithoutSelectionChanged) {
  state.context_menu_enabled = true;
  state.selection.insert(2, 4);
  // The context request comes with the release, so the release frame's response is read. Row 3
  // lies inside the selection, which is therefore kept whole.
  auto r = click(cell_x(1) + 20.0f, row_y(3), 1, true);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{2, 4}}));
  ASSERT_TRUE(r.context_request);
  EXPECT_EQ(r.context_request->model_row, 3u);
  EXPECT_EQ(r.context_request->column, 1u);
  EXPECT_TRUE(state.context_menu_open);
  EXPECT_FALSE(r.selection_changed);
  // The open menu lies over the rows below the click; Escape closes it.
  h->key(welmo_core::keys::kEscape);
  frame();
  ASSERT_FALSE(state.context_menu_open);
  r = click(cell_x(1) + 20.0f, row_y(6), 1, true);
  // Row 6 was not selected, so it replaces the selection and becomes the anchor, yet
  // selection_changed stays false and no primary click is reported.
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{6, 6}}));
  EXPECT_EQ(state.anchor_row, 6u);
  EXPECT_FALSE(r.selection_changed);
  EXPECT_FALSE(r.row_clicked);

  h->key(welmo_core::keys::kEscape);
  frame();
  r = click(cell_x(1) + 20.0f, row_y(5), 2, true);
  EXPECT_EQ(r.row_middle_clicked, 5u);
}

TEST_F(BodyClicks, RowActionsAndTheGutter) {
  state.row_actions = {{11, 1}, {22, 2}, {33, 3}};
  const float right = state.table_rect[0] + state.table_rect[2];
  // The scrollbar strip takes 16 px on the right. The block of actions before it is 78 px wide:
  // three buttons of 24 px and 6 px of padding.
  const float left = right - 16.0f - 78.0f;
  state.selection.insert(1, 1);
  h->hover(left + 6.0f, row_y(3));
  frame();
  EXPECT_EQ(state.hovered_row_action, 0u);
  // 27 px into the block is 3 px into the second button, which covers 24 to 48, so the action with
  // id 22 is reported. The click stops there: row 3 is not selected and row 1 stays so.
  auto r = click(left + 24.0f + 3.0f, row_y(3));
  ASSERT_TRUE(r.row_action_clicked);
  EXPECT_EQ(r.row_action_clicked->row, 3u);
  EXPECT_EQ(r.row_action_clicked->action, 22u);
  EXPECT_FALSE(r.row_clicked);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{1, 1}}));
  h->hover(right - 16.0f - 3.0f, row_y(3));  // the block's last 6 px
  frame();
  EXPECT_FALSE(state.hovered_row_action);

  // Held on an action the button shrinks to 0.88; released it springs back.
  h->press(left + 6.0f, row_y(3));
  // The press scale is a spring, so it needs frames to settle. Sixty bring it within 0.001 of its
  // goal, both here and after the release.
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_NEAR(state.row_action_press, 0.88f, 1e-3f);
  h->release(left + 6.0f, row_y(3));
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_NEAR(state.row_action_press, 1.0f, 1e-3f);

  state.gutter_shown = true;
  // The gutter needs one layout before it can be clicked. A gutter click toggles its row and keeps
  // the others, so row 1 remains selected beside row 4.
  frame();
  r = click(state.table_rect[0] + 10.0f, row_y(4));
  EXPECT_TRUE(r.selection_changed);
  EXPECT_FALSE(r.row_clicked);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{1, 1}, {4, 4}}));
}

TEST_F(BodyClicks, RowDragDropsIntoThePendingMove) {
  state.row_drag_handles = true;
  // 5 px from the left edge is on the drag handle, so the press starts a row drag. The frame after
  // the hover lets the table see the new position before the button is released.
  h->press(state.table_rect[0] + 5.0f, row_y(1));
  frame();
  EXPECT_EQ(state.row_drag, 1u);
  h->hover(state.table_rect[0] + 5.0f, row_y(4));
  frame();
  h->release(state.table_rect[0] + 5.0f, row_y(4));
  // The drop is handled in the release frame: the response names source and target, and the model
  // has been asked to make the same move.
  const auto r = frame();
  ASSERT_TRUE(r.rows_moved);
  EXPECT_EQ(r.rows_moved->row, 1u);
  EXPECT_EQ(r.rows_moved->target, 4u);
  EXPECT_EQ(model.calls.back(), "move 1 -> 4");

  // A drop on the dragged row itself moves nothing.
  model.calls.clear();
  h->press(state.table_rect[0] + 5.0f, row_y(2));
  frame();
  h->release(state.table_rect[0] + 5.0f, row_y(2));
  EXPECT_FALSE(frame().rows_moved);
  EXPECT_TRUE(model.calls.empty());
}

TEST(BodyClicksPhone, ThePressAloneDoesNothingUntilTheRelease) {
  HarnessOptions o;
  // With form factor 1 the click counts at the release, unlike in BodyClicks, where the press
  // frame already selects and reports the row.
  o.form_factor = 1;
  WidgetHarness h(o);
  VecModel model = VecModel::column({"a", "b", "c", "d"});
  MegaTableState state = MegaTableState::make({ColumnSpec::make("c", 200.0f)}, 4, 28.0);
  auto frame = [&] {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  };
  frame();
  frame();
  const float y = state.body_top() + 28.0f * 2 + 10.0f;
  h.press(50.0f, y);
  // The press frame must leave the selection empty as well as report nothing; both come together
  // in the release frame.
  auto r = frame();
  EXPECT_FALSE(r.row_clicked);
  EXPECT_TRUE(state.selection.empty());
  h.release(50.0f, y);
  r = frame();
  EXPECT_EQ(r.row_clicked, 2u);
  EXPECT_TRUE(state.selection.contains(2));
}

}  // namespace selection_test
