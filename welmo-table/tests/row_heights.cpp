#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace row_heights_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

HarnessOptions fake_text() {
  HarnessOptions o;
  o.fake_measurer = true;  // 7 px a byte at 12.5
  return o;
}

class RowHeights : public ::testing::Test {
 protected:
  void start(std::vector<std::vector<std::string>> rows, bool wrap) {
    model.rows = std::move(rows);
    ColumnSpec a = ColumnSpec::make("a", 100.0f);
    a.wrap = wrap;
    state = MegaTableState::make({a, ColumnSpec::make("b", 100.0f)}, model.rows.size(), 28.0);
    frame();
    frame();
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  float border_y(std::uint64_t row) const {
    return state.body_top() + static_cast<float>(state.heights.row_top(row + 1)) / 64.0f;
  }

  WidgetHarness h{fake_text()};
  VecModel model;
  MegaTableState state;
};

TEST_F(RowHeights, BorderDragClampsAndDoubleClickResets) {
  std::vector<std::vector<std::string>> rows(10, {"x", "y"});
  start(rows, false);
  state.rows_resizable = true;
  for (const auto& [dy, want] : std::vector<std::pair<float, float>>{{500.0f, 240.0f}, {-500.0f, 16.0f}}) {
    const float y = border_y(4);
    h.press(50.0f, y);
    frame();
    ASSERT_TRUE(state.row_resizing);
    h.hover(50.0f, y + dy);
    const auto r = frame();
    ASSERT_TRUE(r.row_height_changed);
    EXPECT_EQ(r.row_height_changed->display_row, 4u);
    EXPECT_FLOAT_EQ(r.row_height_changed->height, want);
    EXPECT_EQ(state.heights.height_of(4), static_cast<std::int64_t>(want * 64.0f));
    EXPECT_FALSE(r.row_clicked);
    h.release(50.0f, y + dy);
    frame();
    EXPECT_FALSE(state.row_resizing);
    h.advance([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }, 1.0f);
  }
  // Two presses on the border within 0.4 s: the row's own height goes.
  const float y = border_y(4);
  h.press(50.0f, y);
  frame();
  h.release(50.0f, y);
  frame();
  h.press(50.0f, y);
  const auto r = frame();
  ASSERT_TRUE(r.row_height_changed);
  EXPECT_FLOAT_EQ(r.row_height_changed->height, 28.0f);
  EXPECT_EQ(state.heights.height_of(4), 28 * 64);
}

TEST_F(RowHeights, WrappedLinesSetTheVisibleRows) {
  std::vector<std::vector<std::string>> rows = {{"aaaa bbbb cccc dddd eeee ffff", "y"}, {"short", "y"}};
  for (int i = 0; i < 2000; ++i) rows.push_back({"aaaa bbbb cccc", "y"});
  start(rows, true);
  EXPECT_EQ(state.heights.height_of(0), std::llround(68.48 * 64.0));  // 8 + 3 x 20.16
  EXPECT_EQ(state.heights.height_of(1), 28 * 64);
  EXPECT_EQ(state.heights.height_of(2), std::llround((8.0 + 2 * 20.16) * 64.0));
  // Rows below the window were not measured.
  EXPECT_EQ(state.heights.height_of(1999), 28 * 64);
  EXPECT_LT(model.cell_calls[0], 200u);

  // At rest nothing is measured: the wrap column is read as often as the
  // other column (by the painter only). The taller rows shrank the window
  // once, which is measured again in the next frame.
  frame();
  model.cell_calls.clear();
  frame();
  EXPECT_EQ(model.cell_calls[0], model.cell_calls[1]);
}

// The wrap column holds one value of each kind whose counted text is not
// its label alone; the labels wrap to three lines, so a kind read by its
// label shows as a wrong height (the value with delta's label is its first
// text: each of its texts fits one line, both together take two).
class KindsModel : public VecModel {
 public:
  struct Row {
    CellKind kind = CellKind::Text;
    std::string label = "aaaa bbbb cccc dddd eeee";
    std::vector<float> series{};
    std::vector<std::string> tags{};
    std::string second{};
    std::uint8_t value = 0;
    std::uint8_t maximum = 0;
  };
  std::vector<Row> values;

  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    if (column != 0 || row >= values.size()) return VecModel::cell(row, column, arena);
    ++cell_calls[column];
    const Row& r = values[row];
    CellValue v = CellValue::of_kind(r.kind, make_cell_text(arena, r.label));
    v.set_extras().series = r.series;
    tag_cells_.clear();
    for (const auto& t : r.tags) tag_cells_.push_back({make_cell_text(arena, t), 0});
    v.set_extras().tags = tag_cells_;
    v.set_extras().second = make_cell_text(arena, r.second);
    v.param0 = r.value;
    v.param1 = r.maximum;
    return v;
  }

 private:
  std::vector<CellTag> tag_cells_;
};

TEST(RowHeightKinds, EachKindCountsItsOwnText) {
  // Column a is 100 wide: text wraps at 82 px, 11 bytes of the fake measurer.
  struct Case {
    const char* name;
    KindsModel::Row row;
    std::uint32_t lines;
  };
  const std::vector<Case> cases = {
      {"sparkline: the last value, one word", {.kind = CellKind::Sparkline, .series = {1.0f, 2.5f}}, 1},
      {"sparkline without values: one line", {.kind = CellKind::Sparkline}, 1},
      {"tags joined by comma and blank", {.kind = CellKind::Tags, .tags = {"aaaa", "bbbb", "cccc"}}, 2},
      {"no tags", {.kind = CellKind::Tags}, 1},
      {"value with delta: first (second)", {.kind = CellKind::ValueDelta, .label = "aaaa bbbb", .second = "cccc dddd"}, 2},
      {"rating: value/maximum", {.kind = CellKind::Rating, .value = 3, .maximum = 5}, 1},
  };
  WidgetHarness h{fake_text()};
  KindsModel model;
  for (const Case& c : cases) {
    model.values.push_back(c.row);
    model.rows.push_back({"", "y"});
  }
  ColumnSpec a = ColumnSpec::make("a", 100.0f);
  a.wrap = true;
  MegaTableState state = MegaTableState::make({a, ColumnSpec::make("b", 100.0f)}, model.rows.size(), 28.0);
  for (int i = 0; i < 2; ++i) {
    h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double height = cases[i].lines >= 2 ? 8.0 + cases[i].lines * 20.16 : 28.0;
    EXPECT_EQ(state.heights.height_of(i), std::llround(height * 64.0)) << cases[i].name;
  }
}

TEST(WrappedLines, CountsByWordsAndBreaks) {
  WidgetHarness h(fake_text());
  struct Case {
    const char* text;
    float width;
    std::uint32_t lines;
  };
  for (const Case& c : std::vector<Case>{{"", 80.0f, 1},
                                         {"abc", 3.0f, 1},
                                         {"averyveryverylongword", 40.0f, 1},
                                         {"aaaa bbbb cccc", 70.0f, 2},
                                         {"a\n\nb", 80.0f, 3},
                                         {"aa  bb\tcc", 1000.0f, 1}}) {
    EXPECT_EQ(wrapped_line_count(c.text, c.width, 12.5f, h.engine()), c.lines) << c.text;
  }
}

}  // namespace row_heights_test
