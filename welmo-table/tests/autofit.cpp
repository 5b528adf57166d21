/*
 * Checks the sizes and positions the table state derives from measured text, and the springs
 * behind the tree chevrons. The tests call MegaTableState's methods directly on a small model and
 * run no frame. The fake measurer makes a text's width proportional to its byte count, so each
 * expected number can be worked out by hand.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace autofit_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::FakeMeasurer;

// The fake advances 7 px per byte at 12.5 px.
float fake_width(std::size_t bytes, float size) { return 7.0f * size / 12.5f * static_cast<float>(bytes); }

// The low minimum of 24 px keeps the floor from hiding a narrow fitted width.
MegaTableState one_column(std::string label, std::size_t rows) {
  ColumnSpec c = ColumnSpec::make(std::move(label), 100.0f);
  c.min_width = 24.0f;
  return MegaTableState::make({c}, rows, 28.0);
}

TEST(AutoFit, LabelKindsAndLimits) {
  FakeMeasurer fake;
  FrameArena arena = make_scratch_arena();
  {
    VecModel model;
    MegaTableState s = one_column("Name", 0);
    s.auto_fit_column(0, 400.0f, arena, model, fake);
    // Without rows the label alone decides: 4 x 7 x 11.5 / 12.5 = 25.76, plus 40 is 65.76, rounded
    // up to 66.
    EXPECT_EQ(s.columns[0].width, std::ceil(fake_width(4, 11.5f) + 40.0f));
  }
  {
    // A 5-star rating needs 5 x 14 + 24; the label alone is narrower.
    VecModel model({{"3/5"}});
    model.kinds = {static_cast<std::uint8_t>(CellKind::Rating)};
    // The fit takes the number of stars from param1, so the override sets it to 5 on each cell it
    // returns.
    struct RatingModel : VecModel {
      using VecModel::VecModel;
      CellValue cell(std::size_t row, std::size_t column, FrameArena& a) override {
        CellValue v = VecModel::cell(row, column, a);
        v.param1 = 5;
        return v;
      }
    } rating({{"3/5"}});
    // The derived model is a separate object and needs the column kinds set again.
    rating.kinds = model.kinds;
    MegaTableState s = one_column("", 1);
    s.auto_fit_column(0, 400.0f, arena, rating, fake);
    EXPECT_EQ(s.columns[0].width, 94.0f);
  }
  {
    VecModel model({{std::string(300, 'x')}});
    MegaTableState s = one_column("c", 1);
    s.auto_fit_column(0, 400.0f, arena, model, fake);
    // 300 bytes at 7 px are 2100 px of text, so the width stops at the 640 px cap.
    EXPECT_EQ(s.columns[0].width, 640.0f);
    s.columns[0].min_width = 700.0f;
    s.auto_fit_column(0, 400.0f, arena, model, fake);
    // The minimum is stronger than the cap: 700 wins over 640.
    EXPECT_EQ(s.columns[0].width, 700.0f);
  }
  {
    // Number cells measure at 12 px, weight 1.
    VecModel model({{"123456789012"}});
    model.kinds = {static_cast<std::uint8_t>(CellKind::Number)};
    MegaTableState s = one_column("", 1);
    s.auto_fit_column(0, 400.0f, arena, model, fake);
    // 12 x 7 x 12 / 12.5 = 80.64, plus 26 is 106.64, rounded up to 107. At the text size of 12.5
    // px it would be 110.
    EXPECT_EQ(s.columns[0].width, std::ceil(fake_width(12, 12.0f) + 26.0f));
  }
}

// Each case fits one column of a one-row model with empty labels, so the cell and its indent
// decide the width.
TEST(AutoFit, TreeIndentOnlyInTheTreeColumn) {
  FakeMeasurer fake;
  FrameArena arena = make_scratch_arena();
  struct Case {
    std::uint8_t depth;
    bool children;
    std::size_t column;
    float want;
  };
  // Cell "ab" needs 14 + 26 = 40 px.
  const Case cases[] = {
      {0, false, 0, 40.0f},  // top level without children: no indent
      {0, true, 0, 62.0f},   // + 22 for the expander
      {2, false, 0, 94.0f},  // + 2 x 16 + 22
      {2, true, 1, 40.0f},   // not the tree column
  };
  for (const auto& c : cases) {
    VecModel model(std::vector<std::vector<std::string>>{{"ab", "ab"}});
    model.depth = {c.depth};
    model.children = {c.children};
    ColumnSpec a = ColumnSpec::make("", 80.0f);
    a.min_width = 24.0f;
    MegaTableState s = MegaTableState::make({a, a}, 1, 28.0);
    s.auto_fit_column(c.column, 400.0f, arena, model, fake);
    EXPECT_EQ(s.columns[c.column].width, c.want) << int(c.depth) << c.children << c.column;
  }
  // With a left-pinned column, that one holds the tree.
  ColumnSpec a = ColumnSpec::make("", 80.0f);
  MegaTableState s = MegaTableState::make({a, a}, 0, 28.0);
  // Pinning column 1 to the left moves the tree away from column 0, so the tree column must be
  // looked up and not taken to be the first.
  s.columns[1].pin = 1;
  EXPECT_TRUE(s.is_tree_column(1));
  EXPECT_FALSE(s.is_tree_column(0));
}

TEST(AutoFit, ReadsOnlyTheSampledRows) {
  FakeMeasurer fake;
  FrameArena arena = make_scratch_arena();
  std::vector<std::vector<std::string>> rows(10000, std::vector<std::string>{"v", "w"});
  VecModel model(rows);
  ColumnSpec c = ColumnSpec::make("c", 80.0f);
  MegaTableState s = MegaTableState::make({c, c}, 10000, 28.0);
  // Scroll offsets count 1/64 px: 5000 rows of 28 px put the view in the middle of the table.
  s.scroll_y = 5000LL * 28 * 64;
  s.auto_fit_all_columns(28.0f * 200.0f, arena, model, fake);
  // 96 cells are read per column out of 10000, although the view passed in spans 200 rows.
  EXPECT_EQ(model.cell_calls[0], 16u + 64u + 16u);
  EXPECT_EQ(model.cell_calls[1], 16u + 64u + 16u);

  // A hidden column is left alone by the fit of all columns.
  model.cell_calls.clear();
  s.columns[1].visible = false;
  s.auto_fit_all_columns(400.0f, arena, model, fake);
  EXPECT_EQ(model.cell_calls.count(1), 0u);
}

TEST(ChevronAngle, SpringsAndTheirLimit) {
  MegaTableState s = one_column("c", 0);
  const float quarter = 1.5707964f;
  // A key first seen closed is at rest at once and needs no further frames.
  EXPECT_FALSE(s.chevron_angle(7, false, 0.016f, false).moving);
  const ChevronAngle opening = s.chevron_angle(7, true, 0.016f, false);
  EXPECT_TRUE(opening.moving);
  EXPECT_GT(opening.angle, 0.0f);
  EXPECT_LT(opening.angle, quarter);
  // The last argument skips the motion: the spring is put on its target and reports that it has
  // stopped.
  const ChevronAngle snapped = s.chevron_angle(7, true, 0.016f, true);
  EXPECT_FALSE(snapped.moving);
  EXPECT_EQ(snapped.angle, quarter);
  EXPECT_EQ(s.chevrons[0].spring.value, quarter);

  // 63 more keys, with key 7 already there, fill all 64 slots.
  for (std::uint64_t k = 100; k < 163; ++k) (void)s.chevron_angle(k, false, 0.016f, false);
  ASSERT_EQ(s.chevrons.size(), 64u);
  (void)s.chevron_angle(64 * 5 + 3, true, 0.016f, false);  // the 65th key
  EXPECT_EQ(s.chevrons.size(), 64u);
  EXPECT_EQ(s.chevrons.capacity(), 64u);
  // Key 64 x 5 + 3 = 323 finds no free slot and takes slot 323 mod 64 = 3 from the key that held
  // it.
  EXPECT_EQ(s.chevrons[3].key, 64u * 5 + 3);
  // The new key starts on its target; it neither inherits the old key's angle nor swings open.
  EXPECT_EQ(s.chevrons[3].spring.value, quarter);
}

TEST(CaretFromX, NeverInsideAJoinedSequence) {
  FakeMeasurer fake;  // 7 px per byte at 12.5
  MegaTableState s = one_column("c", 0);
  s.edit_cell_rect = {100.0f, 0.0f, 300.0f, 28.0f};
  // Text starts 6 px inside the cell being edited: 100 + 6.
  const float origin = 106.0f;
  // "a", woman + skin tone + ZWJ + laptop, "b", e + combining acute.
  s.edit_buffer = "a\U0001F469\U0001F3FD\u200D\U0001F4BB" "be\u0301";
  // Byte offsets: "a" ends at 1, the joined emoji at 16, "b" at 17 and the accented e at 20.
  const std::size_t emoji_end = 1 + 4 + 4 + 3 + 4;
  ASSERT_EQ(s.edit_buffer.size(), emoji_end + 1 + 3);
  EXPECT_EQ(s.caret_from_x(50.0f, 12.5f, fake), 0u);
  EXPECT_EQ(s.caret_from_x(origin + 1000.0f, 12.5f, fake), s.edit_buffer.size());
  // The sweep runs two bytes' width past the 20-byte text, so it covers the clamp at the end as
  // well.
  for (float x = origin; x < origin + 7.0f * 22; x += 1.0f) {
    const std::size_t at = s.caret_from_x(x, 12.5f, fake);
    EXPECT_TRUE(at == 0 || at == 1 || at == emoji_end || at == emoji_end + 1 || at == s.edit_buffer.size())
        << "x " << x << " gave " << at;
  }
  // Nearest boundary: just past the middle of "b" goes after it.
  EXPECT_EQ(s.caret_from_x(origin + 7.0f * (emoji_end + 0.6f), 12.5f, fake), emoji_end + 1);
  // "b" spans 112 to 119 px from the origin with its middle at 115.5; 16.4 x 7 = 114.8 falls
  // before it, 16.6 x 7 = 116.2 after it.
  EXPECT_EQ(s.caret_from_x(origin + 7.0f * (emoji_end + 0.4f), 12.5f, fake), emoji_end);
  s.edit_buffer.clear();
  EXPECT_EQ(s.caret_from_x(origin + 10.0f, 12.5f, fake), 0u);
}

}  // namespace autofit_test
