/*
 * Drives the table's filter row as a user would, with presses, typing and keys, then checks the
 * table state and what the engine drew. Input given to the harness takes effect in the next
 * frame(), so each step is input, frame, check. Box positions come from filter_box_hits, which
 * drawing fills in, so SetUp runs frames before a test can press anything.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace filter_row_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

class FilterRow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"apple", "bob", "kiwi", " a "}) model.rows.push_back({n, "x", "y"});
    state = MegaTableState::make(
        {ColumnSpec::make("a", 120.0f), ColumnSpec::make("b", 120.0f), ColumnSpec::make("c", 120.0f)}, 4, 28.0);
    state.columns[2].filterable = false;
    state.filter_row_shown = true;
    frame();
    frame();
    ASSERT_EQ(state.filter_box_hits.size(), 2u) << "a column that is not filterable has no box";
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Returns a reference into a list that frames refresh, so copy the box to use it after another
  // frame. EXPECT_NE does not stop the function, so the column must have a box.
  const FilterBoxHit& box(std::size_t column) {
    const auto it = std::find_if(state.filter_box_hits.begin(), state.filter_box_hits.end(),
                                 [&](const FilterBoxHit& b) { return b.column == column; });
    EXPECT_NE(it, state.filter_box_hits.end());
    return *it;
  }
  // Press and release get a frame each, so the table sees the button go down and then up.
  void press_at(float x, float y) {
    h.press(x, y);
    frame();
    h.release(x, y);
    frame();
  }
  void open_box(std::size_t column) {
    const FilterBoxHit& b = box(column);
    press_at(b.x + 5.0f, b.y + b.height / 2);
    ASSERT_EQ(state.filter_edit_column, column);
  }
  // Null when the column has no filter. Fetch it again after each frame, as typing may replace or
  // remove the filter.
  const ColumnFilter* filter(std::size_t c) { return state.filters[c] ? &*state.filters[c] : nullptr; }
  // Keeps the order of drawing and points into the engine's list, so read the results before the
  // next frame.
  std::vector<const welmo_testkit::RecordingEngine::Drawn*> drawn(std::string_view text) {
    std::vector<const welmo_testkit::RecordingEngine::Drawn*> out;
    for (const auto& d : h.engine().drawn) {
      if (d.text == text) out.push_back(&d);
    }
    return out;
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(FilterRow, TypingSetsATextFilterAtOnce) {
  open_box(0);
  h.type("   ");
  frame();
  EXPECT_EQ(filter(0), nullptr) << "white space alone is no filter";
  EXPECT_EQ(state.view.display_count(), 4u);
  // The three blanks set no filter but are still in the edit buffer, so each needs its own
  // backspace.
  h.key(keys::kBackspace);
  h.key(keys::kBackspace);
  h.key(keys::kBackspace);
  frame();
  h.type(" a ");
  frame();
  ASSERT_NE(filter(0), nullptr);
  // The filter stores the text untrimmed, though matching trims it: "a" is found in "apple" and "
  // a ".
  EXPECT_EQ(std::get<TextFilter>(*filter(0)).text, " a ");
  EXPECT_EQ(state.view.display_count(), 2u) << "the view is rebuilt in the same frame";
  // Backspace down to nothing removes the filter in the frame of the last one.
  h.key(keys::kBackspace);
  frame();
  ASSERT_NE(filter(0), nullptr);
  EXPECT_EQ(std::get<TextFilter>(*filter(0)).text, " a");
  h.key(keys::kBackspace);
  h.key(keys::kBackspace);
  frame();
  EXPECT_EQ(filter(0), nullptr);
  EXPECT_EQ(state.view.display_count(), 4u);
}

TEST_F(FilterRow, CaretKeysAreInertAndEnterEnds) {
  open_box(0);
  h.type("ap");
  frame();
  // The buffer is edited only at its end. Had Home moved a caret, the next "p" would give "pap"
  // instead of "app".
  for (std::uint8_t k : {keys::kLeft, keys::kRight, keys::kHome, keys::kEnd, keys::kDelete}) h.key(k);
  h.type("p");
  frame();
  EXPECT_EQ(state.filter_edit_text, "app");
  h.paste("le");
  frame();
  EXPECT_EQ(std::get<TextFilter>(*filter(0)).text, "apple");
  EXPECT_EQ(state.view.display_count(), 1u);
  h.key(keys::kEnter);
  frame();
  EXPECT_FALSE(state.filter_edit_column);
  EXPECT_EQ(std::get<TextFilter>(*filter(0)).text, "apple") << "ending the edit keeps the filter";
  // Reopening starts from the filter's text.
  open_box(0);
  EXPECT_EQ(state.filter_edit_text, "apple");
  h.key(keys::kEscape);
  frame();
  EXPECT_FALSE(state.filter_edit_column);
}

TEST_F(FilterRow, OtherFiltersShowThePlaceholderInTheActiveColours) {
  state.set_column_filter(1, ColumnFilter{ValuesFilter{{"x"}}});
  frame();
  const auto& theme = h.theme();
  const auto placeholders = drawn("Filter...");
  // Two matches after several frames: the engine's list holds just the latest frame.
  ASSERT_EQ(placeholders.size(), 2u);
  // Box order follows the header: column 0 plain, column 1 active.
  EXPECT_EQ(placeholders[0]->run.colour, theme.ink_muted);
  EXPECT_EQ(placeholders[1]->run.colour, theme.ink_primary);
  open_box(1);
  EXPECT_EQ(state.filter_edit_text, "") << "a values filter opens with an empty buffer";
  h.type("q");
  frame();
  // Typing replaces the values filter with a text filter; a column holds one filter at a time.
  EXPECT_TRUE(std::holds_alternative<TextFilter>(*filter(1)));
}

TEST_F(FilterRow, PressesAboveEndEditingAndBetweenBoxesDoNot) {
  open_box(0);
  // Copies, because the presses below run frames that refresh the hit list.
  const FilterBoxHit a = box(0);
  const FilterBoxHit b = box(1);
  // Halfway between the right edge of box 0 and the left edge of box 1, so neither is hit and the
  // edit goes on.
  press_at((a.x + a.width + b.x) / 2, a.y + a.height / 2);  // the gap
  EXPECT_EQ(state.filter_edit_column, 0u);
  press_at(b.x + 5.0f, b.y + 3.0f);  // another box switches
  EXPECT_EQ(state.filter_edit_column, 1u);
  press_at(a.x + 5.0f, a.y - 10.0f);  // the header
  EXPECT_FALSE(state.filter_edit_column);
}

}  // namespace filter_row_test
