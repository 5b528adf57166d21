/*
 * Drives the table's find bar with keys and clicks and checks matches, cursor, scrolling and drawn
 * text. Input queued on the harness is handled when frame() runs the table, so a test queues
 * events, calls frame() and then reads the state kept between frames. The fixture hands over a
 * table that already has the focus, and open_with() starts from there. Some checks need one more
 * frame, because drawing can lag the state by one.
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

namespace find_bar_test {

using namespace welmo_table::table;
using welmo_arena::interval_set::Range;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// The flags are positional: ctrl is first, shift second, meta fourth.
constexpr keys::Modifiers kShift{0, 1, 0, 0};
constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kMeta{0, 0, 0, 1};
constexpr keys::Modifiers kCtrlShift{1, 1, 0, 0};

class FindBar : public ::testing::Test {
 protected:
  void SetUp() override { start(40, 28.0); }
  // Every eighth row holds "hit": rows 0, 8, 16, 24, 32.
  void start(std::size_t rows, double row_height) {
    // A test may call start() again after SetUp(), so the old rows must go or the new ones would
    // be appended.
    model.rows.clear();
    for (std::size_t i = 0; i < rows; ++i) model.rows.push_back({i % 8 == 0 ? "hit" + std::to_string(i) : "row"});
    state = MegaTableState::make({ColumnSpec::make("a", 200.0f)}, rows, row_height);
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
  void open_with(std::string_view query) {
    h.key(keys::kCharacter, kCtrl, U'f');
    frame();
    ASSERT_TRUE(state.find_open);
    h.type(query);
    frame();
    frame();
  }
  void click_button(std::size_t b) {
    const auto [x, y, w, hh] = state.find_buttons[b];
    // A button without width has not been laid out. The assertion leaves only this helper, so the
    // calling test runs on after a failure.
    ASSERT_GT(w, 0.0f);
    h.press(x + w / 2, y + hh / 2);
    frame();
    h.release(x + w / 2, y + hh / 2);
    frame();
  }
  bool drawn(std::string_view text) {
    return std::any_of(h.engine().drawn.begin(), h.engine().drawn.end(), [&](const auto& d) { return d.text == text; });
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(FindBar, NextAndPreviousWrapAndSelectTheMatch) {
  open_with("hit");
  ASSERT_EQ(state.find_matches, (std::vector<std::uint64_t>{0, 8, 16, 24, 32}));
  EXPECT_TRUE(drawn("1/5"));
  // Set by hand to the last of five matches, so that a single Enter has to wrap.
  state.find_current = 4;
  h.key(keys::kEnter);
  frame();
  EXPECT_EQ(state.find_current, 0u) << "next on the last goes to the first";
  EXPECT_EQ(state.cursor_row, 0u);
  h.key(keys::kEnter, kShift);
  frame();
  EXPECT_EQ(state.find_current, 4u) << "previous on the first goes to the last";
  EXPECT_EQ(state.cursor_row, 32u);
  EXPECT_EQ(state.selection.ranges(), (std::vector<Range>{{32, 32}}));
  frame();
  EXPECT_TRUE(drawn("5/5"));
  click_button(1);  // the "next" button
  EXPECT_EQ(state.cursor_row, 0u);
  click_button(0);
  EXPECT_EQ(state.cursor_row, 32u);
  // The last match's row lies inside the body after the jump.
  const std::int64_t body = static_cast<std::int64_t>(state.bands.band(Band::Body) * 64.0f);
  EXPECT_GE(state.heights.row_top(32), state.scroll_y);
  // The top of row 33 is the bottom edge of row 32. Offsets count 64ths of a pixel, hence the
  // factor on the body height.
  EXPECT_LE(state.heights.row_top(33), state.scroll_y + body);
  EXPECT_EQ(state.scroll_y, state.scroll_y_target);
}

TEST_F(FindBar, NoMatchesChangeNothing) {
  open_with("zzz");
  EXPECT_TRUE(state.find_matches.empty());
  // Any row but 0 will do: a jump to a default match would then show.
  state.cursor_row = 3;
  h.key(keys::kEnter);
  h.key(keys::kEnter, kShift);
  frame();
  EXPECT_EQ(state.cursor_row, 3u);
  EXPECT_TRUE(drawn("0/0"));
}

TEST_F(FindBar, FilteringToMatchesAndClosing) {
  open_with("hit");
  click_button(3);  // "Filter"
  EXPECT_TRUE(state.find_filters_rows);
  EXPECT_EQ(state.view.display_count(), 5u);
  click_button(2);  // "Aa": case matters now, still five
  EXPECT_TRUE(state.find_case_sensitive);
  click_button(4);  // close
  EXPECT_FALSE(state.find_open);
  EXPECT_FALSE(state.find_filters_rows);
  EXPECT_EQ(state.view.display_count(), 40u);
  EXPECT_TRUE(state.find_query.empty());
}

TEST_F(FindBar, OnlyExactlyCtrlOrMetaToggles) {
  h.key(keys::kCharacter, kCtrlShift, U'f');
  frame();
  EXPECT_FALSE(state.find_open);
  h.key(keys::kCharacter, kMeta, U'f');
  frame();
  EXPECT_TRUE(state.find_open);
  frame();  // the band is laid out from the next frame on
  EXPECT_TRUE(drawn("Find in table... (Enter/Shift+Enter, Esc to close)"));
  h.key(keys::kEscape);
  frame();
  EXPECT_FALSE(state.find_open);
}

TEST_F(FindBar, EditsOfAFrameSearchOnce) {
  open_with("hi");
  const std::uint64_t runs = state.find_generation;
  h.type("tx");
  h.key(keys::kBackspace);
  h.key(keys::kLeft);
  h.key(keys::kDelete);  // typing comes first: "hitxt", then "hitx", then "hit"
  // This "t" is queued after the keys yet joins the text ahead of them. Left then puts the caret
  // before the "x", which gives Delete something to remove.
  h.type("t");
  frame();
  EXPECT_EQ(state.find_query, "hit");
  EXPECT_EQ(state.find_generation, runs + 1);
  EXPECT_EQ(state.find_matches.size(), 5u);
}

TEST_F(FindBar, AShortTableScrollsToTheTop) {
  start(5, 20.0);
  // Must follow start(), which replaces the state. The five rows need just 100 px, so the jump to
  // row 0 has to bring both offsets back from 640 to 0.
  state.scroll_y = state.scroll_y_target = 640;
  open_with("hit");
  h.key(keys::kEnter);
  frame();
  EXPECT_EQ(state.scroll_y, 0);
  EXPECT_EQ(state.scroll_y_target, 0);
}

}  // namespace find_bar_test
