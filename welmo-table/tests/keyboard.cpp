#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace keyboard_test {

using namespace welmo_table::table;
using welmo_arena::interval_set::Range;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

constexpr keys::Modifiers kShift{0, 1, 0, 0};
constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kCtrlShift{1, 1, 0, 0};

class TableKeys : public ::testing::Test {
 protected:
  void SetUp() override { start(20, 28.0); }
  void start(std::size_t rows, double row_height) {
    model.rows.clear();
    for (std::size_t i = 0; i < rows; ++i) model.rows.push_back({"a" + std::to_string(i), "b" + std::to_string(i)});
    state = MegaTableState::make({ColumnSpec::make("a", 100.0f), ColumnSpec::make("b", 100.0f)}, rows, row_height);
    frame();
    h.ctx().input.focused = state.node_id;
    frame();
    ASSERT_TRUE(state.focused);
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  MegaTableResponse key(std::uint8_t kind, keys::Modifiers mods = {}, std::uint32_t code = 0) {
    h.key(kind, mods, code);
    return frame();
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(TableKeys, ShiftDownExtendsThenDownCollapses) {
  state.cursor_row = 5;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(key(keys::kDown, kShift).selection_changed);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{5, 8}}));
  EXPECT_EQ(state.anchor_row, 5u);
  key(keys::kNavDown);  // the second set of direction keys acts alike
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{9, 9}}));
  EXPECT_EQ(state.cursor_row, 9u);
}

TEST_F(TableKeys, DownOnTheLastRowStopsTheScan) {
  state.cursor_row = 19;
  h.key(keys::kDown);
  h.key(keys::kUp);  // not examined: Down was taken first
  const auto r = frame();
  EXPECT_FALSE(r.selection_changed);
  EXPECT_EQ(state.cursor_row, 19u);
}

TEST_F(TableKeys, PageDownInABodySmallerThanARowMovesOne) {
  start(20, 2000.0);
  state.cursor_row = 3;
  key(keys::kPageDown);
  EXPECT_EQ(state.cursor_row, 4u);
  // The new row is brought into view through the target only: its bottom
  // meets the body's bottom.
  const auto body = static_cast<std::int64_t>(state.bands.band(Band::Body) * 64.0f);
  EXPECT_NEAR(static_cast<double>(state.scroll_y_target),
              static_cast<double>(state.heights.row_top(5) - body), 64.0);
}

TEST_F(TableKeys, LeftOnADeepChildGoesToItsParent) {
  model.depth = {0, 1, 2, 2, 2};
  model.children = {true, true, false, false, false};
  state.cursor_row = 4;
  key(keys::kLeft);
  EXPECT_EQ(state.cursor_row, 1u);
  // Right on a collapsed parent in the first column asks for the toggle.
  model.calls.clear();
  key(keys::kRight);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"toggle 1 false"}));
  // On an expanded parent Right moves the column cursor instead.
  model.expanded = {false, true};
  model.calls.clear();
  key(keys::kRight);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_EQ(state.cursor_column, 1u);
}

TEST_F(TableKeys, F2OnAToggleCommitsTheExactFlip) {
  model.rows[2][1] = "TRUE";
  model.editors[{2, 1}] = ToggleEditor{};
  state.cursor_row = 2;
  state.cursor_column = 1;
  key(keys::kFunction, {}, 2);
  EXPECT_EQ(model.calls.back(), "set 2 1 true");
  model.rows[2][1] = "true";
  key(keys::kKeyCode, {}, keys::kNumpadEnter);  // keypad Enter is Enter
  EXPECT_EQ(model.calls.back(), "set 2 1 false");
}

TEST_F(TableKeys, FindBarMakesTheKeysInert) {
  state.cursor_row = 3;
  state.find_open = true;
  h.ctx().clipboard_out = "before";
  for (const auto& [kind, mods] : std::vector<std::pair<std::uint8_t, keys::Modifiers>>{
           {keys::kDown, {}}, {keys::kLetterA, kCtrl}, {keys::kLetterC, kCtrl}}) {
    EXPECT_FALSE(key(kind, mods).selection_changed);
  }
  EXPECT_EQ(state.cursor_row, 3u);
  EXPECT_TRUE(state.selection.empty());
  EXPECT_EQ(h.ctx().clipboard_out, "before");
}

TEST_F(TableKeys, SelectAllAndTheTwoCopies) {
  EXPECT_TRUE(key(keys::kLetterA, kCtrl).selection_changed);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{0, 19}}));
  state.selection.clear();
  state.selection.insert(1, 1);
  key(keys::kLetterC, kCtrl);
  EXPECT_EQ(h.ctx().clipboard_out, "a1\tb1");
  key(keys::kLetterC, kCtrlShift);
  EXPECT_EQ(h.ctx().clipboard_out, "a\tb\na1\tb1");
}

TEST_F(TableKeys, StarExpandsAllOnce) {
  key(keys::kCharacter, {}, U'*');
  EXPECT_EQ(model.calls, (std::vector<std::string>{"expand_all"}));
  key(keys::kCharacter, kCtrlShift, U'E');
  EXPECT_EQ(model.calls, (std::vector<std::string>{"expand_all", "expand_all"}));
}

TEST_F(TableKeys, TakenDirectionsDropTheContextsDirectionalMove) {
  state.cursor_row = 5;
  // The remote's direction keys ask the Context for a directional focus
  // move; the table takes them, so the move must not leave the table.
  for (const std::uint8_t kind : {keys::kNavDown, keys::kNavUp, keys::kNavRight}) {
    h.key(kind);
    std::uint8_t pending = 0;
    h.frame([&](welmo_core::context::Context& ctx) {
      (void)mega_table(state, ctx, h.theme(), model, h.engine());
      pending = ctx.input.nav_direction;
    });
    EXPECT_EQ(pending, welmo_core::input::kNoDirection) << int{kind};
  }
  EXPECT_EQ(state.cursor_row, 5u);
  EXPECT_EQ(state.cursor_column, 1u);
  // With the find bar open the table takes no direction, and the move stays.
  state.find_open = true;
  h.key(keys::kNavDown);
  std::uint8_t pending = welmo_core::input::kNoDirection;
  h.frame([&](welmo_core::context::Context& ctx) {
    (void)mega_table(state, ctx, h.theme(), model, h.engine());
    pending = ctx.input.nav_direction;
  });
  EXPECT_EQ(pending, welmo_core::input::kDown);
}

// Tab walks the cells of a row and on to the next row without the focus
// leaving the table for the button beside it; a Tab the table does not take
// (its find bar is open) moves the focus on as usual.
TEST_F(TableKeys, TabThroughARowKeepsTheFocus) {
  start(3, 28.0);
  welmo_core::id::WidgetId button = 0;
  const auto table_and_button = [&] {
    h.frame([&](welmo_core::context::Context& ctx) {
      (void)mega_table(state, ctx, h.theme(), model, h.engine());
      welmo_core::context::LeafOptions o;
      o.kind = welmo_core::context::WidgetKind::Button;
      o.interactive = 1;
      o.focusable = 1;
      button = ctx.add_leaf("after", "After", o, h.engine()).id;
    });
  };
  table_and_button();
  table_and_button();
  state.cursor_row = 0;
  state.cursor_column = 0;
  struct Step {
    keys::Modifiers mods;
    std::uint64_t row;
    std::size_t column;
  };
  const Step steps[] = {{{}, 0, 1}, {{}, 1, 0}, {{}, 1, 1}, {kShift, 1, 0}, {kShift, 0, 1}};
  for (const Step& st : steps) {
    h.key(keys::kTab, st.mods);
    table_and_button();
    EXPECT_EQ(h.ctx().input.focused, state.node_id) << st.row << "," << st.column;
    EXPECT_EQ(state.cursor_row, st.row);
    EXPECT_EQ(state.cursor_column, st.column);
    // The next frame still gives the table the keys.
    table_and_button();
    EXPECT_TRUE(state.focused);
  }
  state.find_open = true;
  h.key(keys::kTab);
  table_and_button();
  EXPECT_NE(button, 0u);
  EXPECT_EQ(h.ctx().input.focused, button);
  EXPECT_EQ(state.cursor_column, 1u);
}

}  // namespace keyboard_test
