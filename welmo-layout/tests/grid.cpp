// Grid containers: cell placement with the occupancy bitmap, track sizing,
// automatic repetition, spanning items, distribution, subgrids and
// right-to-left placement.
#include <gtest/gtest.h>

#include <vector>

#include "layout_builders.hpp"

namespace grid_test {

using namespace layout_test;

// Grid inputs of one child, in the order the rows below list them: spans first, then starts,
// column before row. Starts count from 1 and 0 leaves the axis to automatic placement; a span of 0
// takes one cell, so `one` ends up as 1 by 1.
struct Item {
  std::uint16_t col_span = 0;
  std::uint16_t row_span = 0;
  std::int16_t col_start = 0;
  std::int16_t row_start = 0;
};

// An expected placement, counted from 0 and with the row first, unlike Item. An Item {0, 0, 2, 1}
// (column 2, row 1) therefore becomes the Cell {0, 1, 1, 1}.
struct Cell {
  std::uint64_t row, column, column_span, row_span;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct PlacementCase {
  const char* name;
  std::uint64_t columns;
  // Matters to column flow: three items in three columns would fit one row, but a hint of 2 makes
  // them run down two rows first. With 0, five items in two columns use ceil(5 / 2) = 3 rows.
  std::uint64_t row_hint;
  // 0 places row by row, 1 column by column, 2 row by row while going back to fill earlier holes.
  std::uint8_t flow;
  std::vector<Item> items;
  // Parallel to items: entry i belongs to item i, whatever order the cells were taken in.
  std::vector<Cell> want;
  std::uint64_t want_rows;
};

TEST(GridPlacement, Table) {
  const Item one{};
  // The less obvious rows: in "dense flow" the last item returns to row 0, column 2, which the
  // two-column item had skipped; plain row flow continues after that item at row 1, column 2. A
  // start at column 3 with a span of 2 would need a fourth column, so it shifts to index 1. In
  // "automatic items avoid explicit ones" the first item gets column 1 because the explicit cell
  // is reserved first, although it is listed later.
  const PlacementCase cases[] = {
      {"row flow fills rows left to right", 3, 0, 0, {one, one, one, one, one, one},
       {{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}},
       2},
      {"a span wider than the grid is cut", 3, 0, 0, {{5, 0, 0, 0}}, {{0, 0, 3, 1}}, 1},
      {"row flow leaves a hole before a wide item", 3, 0, 0, {one, one, {2, 0, 0, 0}, one},
       {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 2, 1}, {1, 2, 1, 1}},
       2},
      {"dense flow fills the hole", 3, 0, 2, {one, one, {2, 0, 0, 0}, one},
       {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 2, 1}, {0, 2, 1, 1}},
       2},
      {"column flow of five in two columns", 2, 0, 1, {one, one, one, one, one},
       {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}},
       3},
      {"column flow with a row hint", 3, 2, 1, {one, one, one},
       {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}},
       2},
      {"only the column start: the first free row", 3, 0, 0,
       {{0, 0, 2, 1}, {0, 0, 2, 0}},
       {{0, 1, 1, 1}, {1, 1, 1, 1}},
       2},
      {"only the row start: first free cell of that row", 2, 0, 0,
       {{0, 0, 1, 2}, {0, 0, 0, 2}, {0, 0, 0, 2}},
       {{1, 0, 1, 1}, {1, 1, 1, 1}, {2, 0, 1, 1}},
       3},
      {"a start column too far right moves left", 3, 0, 0, {{2, 0, 3, 1}}, {{0, 1, 2, 1}}, 1},
      {"explicit items may overlap", 2, 0, 0, {{0, 0, 1, 1}, {0, 0, 1, 1}},
       {{0, 0, 1, 1}, {0, 0, 1, 1}},
       1},
      {"automatic items avoid explicit ones", 2, 0, 0, {one, {0, 0, 1, 1}, one},
       {{0, 1, 1, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}},
       2},
      {"row spans raise the row count", 2, 0, 0, {{0, 3, 0, 0}, one},
       {{0, 0, 1, 3}, {0, 1, 1, 1}},
       3},
      {"negative lines place automatically", 2, 0, 0, {{0, 0, -1, -4}, one},
       {{0, 0, 1, 1}, {0, 1, 1, 1}},
       1},
  };
  for (const PlacementCase& c : cases) {
    // A fresh tree for each case, so neither nodes nor scratch lists carry over.
    Tree f;
    const auto root = f.add(welmo_layout::tree::kNone, grid(100, 100));
    // place_grid_items takes no list of nodes: it reads its children from scratch_children, which
    // has to be filled by hand here because no solve runs.
    f.t.scratch_children.clear();
    for (const Item& it : c.items) {
      welmo_layout::style::LayoutStyle s;
      s.grid_span = {it.col_span, it.row_span};
      s.grid_column_start = it.col_start;
      s.grid_row_start = it.row_start;
      f.t.scratch_children.push_back(f.add(root, s));
    }
    // This call fills scratch_grid_placements, so it has to come before the checks below.
    EXPECT_EQ(f.t.place_grid_items(c.columns, c.row_hint, c.flow), c.want_rows) << c.name;
    // Fatal on a mismatch, since the loop below indexes the placements up to want.size().
    ASSERT_EQ(f.t.scratch_grid_placements.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const tree::GridPlacement& p = f.t.scratch_grid_placements[i];
      // The extra parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ((Cell{p.row, p.column, p.column_span, p.row_span}), c.want[i])
          << c.name << " item " << i;
    }
  }
}

TEST(GridPlacement, EmptyListUsesNoRows) {
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(4);
  t.scratch_children.clear();
  EXPECT_EQ(t.place_grid_items(3, 0, 0), 0u);
  EXPECT_TRUE(t.scratch_grid_placements.empty());
}

// 500 one-cell items in 7 columns take 71 full rows (497 cells) and 3 cells of a 72nd. Index 499
// is thus at row 71, column 2. Items this small leave no holes, so dense flow gives the same cells
// as row flow.
TEST(GridPlacement, ManyItemsGrowTheBitmapPastItsFirstWords) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, grid(100, 100));
  f.t.scratch_children.clear();
  for (int i = 0; i < 500; ++i) f.t.scratch_children.push_back(f.add(root, {}));
  EXPECT_EQ(f.t.place_grid_items(7, 0, 2), 72u);  // ceil(500 / 7)
  const tree::GridPlacement& last = f.t.scratch_grid_placements.back();
  EXPECT_EQ(last.row, 71u);
  EXPECT_EQ(last.column, 499u % 7);
}

// An item of fixed size: it gives its column a known content width and keeps its own size when the
// track is larger.
welmo_layout::style::LayoutStyle cell(float w, float h) { return boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(w), welmo_layout::style::SizeSpec::px(h)); }
// An item without a size of its own. It takes the width of its column, so its rectangle shows what
// a track was resolved to.
welmo_layout::style::LayoutStyle stretched() {
  welmo_layout::style::LayoutStyle s = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
  s.align_self = welmo_layout::style::Align::Stretch;
  return s;
}

// Seven items go round three columns, so column 0 holds items 0, 3 and 6. The widths come to 38,
// 43 and 28, which puts the columns at 0, 38 and 81.
TEST(GridLayout, ColumnsAsWideAsTheirWidestItem) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(500, 500);
  g.grid_columns = 3;
  const auto root = f.add(welmo_layout::tree::kNone, g);
  const float widths[] = {10, 40, 20, 30, 15, 25, 35};
  std::vector<std::uint32_t> items;
  for (float w : widths) {
    welmo_layout::style::LayoutStyle s = cell(w, 10);
    // Left 1 and right 2: both count towards the column's width (the + 3 below), but only the left
    // one shifts the item within it (the + 1).
    s.margin = {1, 0, 2, 0};
    items.push_back(f.add(root, s));
  }
  f.solve();
  // Columns: max(10, 30, 35) + 3, max(40, 15) + 3, max(20, 25) + 3.
  const float col_x[] = {0, 38, 81};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(f.r(items[i]).x, col_x[i % 3] + 1) << i;
    EXPECT_EQ(f.r(items[i]).y, static_cast<float>(i / 3) * 10) << i;
  }
  // Intrinsic size: three columns, three rows.
  EXPECT_EQ(f.t.content_size[root], (welmo_layout::units::Size{38 + 43 + 28, 30}));
}

// n columns have n - 1 gaps, hence one gap is added to both sides of the division below. Repeat 2
// keeps the empty third column: each is (330 - 20) / 3 = 103.33 wide and the second starts at
// 113.33. Repeat 1 drops it: two columns of (330 - 10) / 2 = 160, the second at 170. Five children
// occupy all three columns, so there both modes would have nothing to drop.
TEST(GridLayout, AutoRepeatCounts) {
  struct Case {
    std::uint8_t repeat;
    int children;
    std::vector<float> want_x;
  };
  // Content 330, gap 10, minimum 100: floor(340 / 110) = 3 columns.
  const Case cases[] = {
      {2, 2, {0, 113.333336f}},
      {1, 2, {0, 170}},
      {1, 5, {0, 113.333336f, 226.66667f, 0, 113.333336f}},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle g = grid(330, 300);
    g.gap = 10;
    g.grid_auto_repeat = c.repeat;
    g.grid_auto_min = 100;
    const auto root = f.add(welmo_layout::tree::kNone, g);
    std::vector<std::uint32_t> items;
    for (int i = 0; i < c.children; ++i) items.push_back(f.add(root, cell(10, 10)));
    f.solve();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Thirds have no exact float value, hence the tolerance. The repeat is widened to int
      // because a std::uint8_t would print as a character.
      EXPECT_NEAR(f.r(items[i]).x, c.want_x[i], 1e-3) << int{c.repeat} << " item " << i;
    }
  }
}

TEST(GridLayout, TemplateTracks) {
  struct Case {
    const char* name;
    float width;
    float gap;
    // The first number selects the sizing. 0 is a fixed width (50 here), 1 a share of the free
    // space by weight, 2 sizes to the content, and 3 does so between a minimum and a maximum. In
    // the first case the flexible column gets 200 - 10 - 50 = 140.
    std::vector<welmo_layout::style::GridTrack> columns;
    std::vector<float> want_x;
    std::vector<float> want_w;
  };
  const Case cases[] = {
      {"fixed and flexible", 200, 10, {{0, 50, 0}, {1, 1, 0}}, {0, 60}, {50, 140}},
      {"weights 1 and 3", 400, 0, {{1, 1, 0}, {1, 3, 0}}, {0, 100}, {100, 300}},
      {"bounded column keeps its minimum", 400, 0, {{3, 70, 90}, {2, 0, 0}}, {0, 70}, {70, 0}},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle g = grid(c.width, 100);
    g.gap = c.gap;
    const auto root = f.add(welmo_layout::tree::kNone, g);
    // The second list is the row template; left empty, rows are sized without one.
    ASSERT_TRUE(f.t.set_grid_template(root, c.columns, {}));
    std::vector<std::uint32_t> items;
    // One item per column, so item i sits in column i and reports that track's position and width.
    for (std::size_t i = 0; i < c.columns.size(); ++i) items.push_back(f.add(root, stretched()));
    f.solve();
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_NEAR(f.r(items[i]).x, c.want_x[i], 1e-4) << c.name << " item " << i;
      EXPECT_NEAR(f.r(items[i]).width, c.want_w[i], 1e-4) << c.name << " item " << i;
    }
  }
}

// By weight alone the columns would be 100 and 300. The 150 wide item sets a floor under the
// first, and the second gets what remains, 400 - 150 = 250.
TEST(GridLayout, MinimumContributionBeatsTheFlexShare) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(400, 100);
  const auto root = f.add(welmo_layout::tree::kNone, g);
  const welmo_layout::style::GridTrack tracks[] = {{1, 1, 0}, {1, 3, 0}};
  ASSERT_TRUE(f.t.set_grid_template(root, tracks, {}));
  const auto a = f.add(root, cell(150, 10));
  const auto b = f.add(root, stretched());
  f.solve();
  EXPECT_EQ(f.r(a).width, 150);
  EXPECT_EQ(f.r(b).x, 150);
  EXPECT_EQ(f.r(b).width, 250);
}

// The wide item needs 300 where its columns offer 100 + 50, so 150 must be added. Split evenly,
// that gives 175 and 125. With the first column capped at 120 it can take only 20, and the other
// 130 go to the second, making 180. The total is 300 both times.
TEST(GridLayout, SpanningItemSpreadsOverItsColumns) {
  struct Case {
    std::vector<welmo_layout::style::GridTrack> columns;
    float want_second_x;
  };
  const Case cases[] = {
      {{}, 175},                          // 100 + 50 grow by 75 each
      {{{3, 0, 120}, {2, 0, 0}}, 120},    // the first stops at 120, the rest goes right
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle g = grid(600, 100);
    g.grid_columns = 2;
    const auto root = f.add(welmo_layout::tree::kNone, g);
    // Without a template, the two columns come from grid_columns alone.
    if (!c.columns.empty()) {
      ASSERT_TRUE(f.t.set_grid_template(root, c.columns, {}));
    }
    f.add(root, cell(100, 10));
    const auto second = f.add(root, cell(50, 10));
    welmo_layout::style::LayoutStyle wide = cell(300, 10);
    // The first row is already full, so the item spans both columns of the second row, at y = 10.
    wide.grid_span = {2, 1};
    const auto spanning = f.add(root, wide);
    f.solve();
    EXPECT_EQ(f.r(second).x, c.want_second_x);
    EXPECT_EQ(f.r(spanning).y, 10);
    EXPECT_EQ(f.t.content_size[root].width, 300);
  }
}

// Two columns leave 60 free. Center starts at 30, so the last is at 50. SpaceAround puts 15 at the
// edges and 30 between: 15 + 20 + 30 = 65. SpaceEvenly makes three gaps of 20: 20 + 20 + 20 = 60.
// A single column under SpaceBetween has no gap to widen and stays at 0.
TEST(GridLayout, DistributionOfColumnsAndRows) {
  struct Case {
    welmo_layout::style::Distribution justify;
    int columns;
    float want_last_x;
  };
  // Columns of 20 in 100: free 100 - 20n.
  const Case cases[] = {
      {welmo_layout::style::Distribution::SpaceBetween, 1, 0}, {welmo_layout::style::Distribution::SpaceBetween, 3, 80},
      {welmo_layout::style::Distribution::Center, 2, 50},      {welmo_layout::style::Distribution::End, 2, 80},
      {welmo_layout::style::Distribution::SpaceAround, 2, 65}, {welmo_layout::style::Distribution::SpaceEvenly, 2, 60},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle g = grid(100, 100);
    g.grid_columns = static_cast<std::uint16_t>(c.columns);
    g.justify_content = c.justify;
    g.align_content = c.justify;
    const auto root = f.add(welmo_layout::tree::kNone, g);
    std::uint32_t last = welmo_layout::tree::kNone;
    for (int i = 0; i < c.columns; ++i) last = f.add(root, cell(20, 20));
    f.solve();
    EXPECT_EQ(f.r(last).x, c.want_last_x) << static_cast<int>(c.justify) << " " << c.columns;
  }
  // Rows distribute by align_content the same way.
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(100, 100);
  g.grid_columns = 1;
  g.align_content = welmo_layout::style::Distribution::End;
  const auto root = f.add(welmo_layout::tree::kNone, g);
  const auto a = f.add(root, cell(20, 20));
  f.solve();
  EXPECT_EQ(f.r(a).y, 80);
}

// The padding leaves 190 from x = 5, so the right edge is 195. Column one is 53 wide, margin
// included, and lies against that edge; the second ends at 195 - 53 = 142. The margin remains on
// the physical right.
TEST(GridLayout, RtlStartsAtTheRightEdge) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(200, 100);
  g.grid_columns = 2;
  g.rtl = 1;
  g.padding = {5, 0, 5, 0};
  const auto root = f.add(welmo_layout::tree::kNone, g);
  welmo_layout::style::LayoutStyle first = cell(50, 10);
  first.margin.right = 3;
  const auto a = f.add(root, first);
  const auto b = f.add(root, cell(40, 10));
  f.solve();
  EXPECT_EQ(f.r(a).x, 5 + 190 - 3 - 50);
  EXPECT_EQ(f.r(b).x, 5 + 190 - 53 - 40);
}

TEST(GridLayout, CellAlignmentAndRelativeItems) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(300, 100);
  const welmo_layout::style::GridTrack tracks[] = {{0, 100, 0}, {0, 100, 0}, {0, 100, 0}};
  const welmo_layout::style::GridTrack rows[] = {{0, 50, 0}};
  const auto root = f.add(welmo_layout::tree::kNone, g);
  ASSERT_TRUE(f.t.set_grid_template(root, tracks, rows));
  // Centred across a column of 100: (100 - 20) / 2 = 40. At the end of a row of 50: 50 - 10 = 40.
  welmo_layout::style::LayoutStyle centred = cell(20, 10);
  centred.justify_self = welmo_layout::style::Align::Center;
  centred.align_self = welmo_layout::style::Align::End;
  const auto a = f.add(root, centred);
  // With both insets set the left one wins: the cell starts at 100 and the item moves to 105.
  welmo_layout::style::LayoutStyle both = cell(20, 10);
  both.position = welmo_layout::style::Position::Relative;
  both.inset_left = 5;
  both.inset_right = 20;
  const auto b = f.add(root, both);
  // A right inset alone moves the item left, from its cell at 200 to 180.
  welmo_layout::style::LayoutStyle right_only = cell(20, 10);
  right_only.position = welmo_layout::style::Position::Relative;
  right_only.inset_right = 20;
  const auto c = f.add(root, right_only);
  f.solve();
  EXPECT_EQ(f.r(a), (welmo_layout::units::Rect{40, 40, 20, 10}));
  EXPECT_EQ(f.r(b).x, 105);
  EXPECT_EQ(f.r(c).x, 180);
}

TEST(GridLayout, RowsGrowByWeightAndByWrappedHeight) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(100, 200);
  const auto root = f.add(welmo_layout::tree::kNone, g);
  // A fixed column: an automatic one would widen to the text's one-line width.
  const welmo_layout::style::GridTrack tracks[] = {{0, 100, 0}};
  ASSERT_TRUE(f.t.set_grid_template(root, tracks, {}));
  welmo_layout::style::LayoutStyle text = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
  text.text_wrap = welmo_layout::style::TextWrap::Wrap;
  // Stretching binds the text to the column's 100, the width at which 250 wraps to three lines of
  // 20.
  text.justify_self = welmo_layout::style::Align::Stretch;
  const auto leaf = f.add(root, text, 250, 20);  // three lines at 100
  welmo_layout::style::LayoutStyle weighted = cell(10, 10);
  weighted.grid_row_weight = 1;
  const auto w = f.add(root, weighted);
  f.solve();
  EXPECT_EQ(f.r(leaf).height, 60);
  EXPECT_EQ(f.r(w).y, 60);
  // The weighted row takes the rest: 200 - 60 = 140; the item keeps its size.
  EXPECT_EQ(f.r(w).height, 10);
}

// The subgrid starts at the parent's second column, 40 + 7 = 47, and reuses the widths 60 and 80
// instead of sizing columns from its own 10 wide children. Had its own gap of 50 counted, the
// second child would be at 157 rather than 114.
TEST(GridLayout, SubgridTakesItsParentsSpannedColumns) {
  Tree f;
  welmo_layout::style::LayoutStyle g = grid(400, 200);
  g.column_gap = 7;
  g.align_items = welmo_layout::style::Align::Stretch;
  const auto root = f.add(welmo_layout::tree::kNone, g);
  const welmo_layout::style::GridTrack tracks[] = {{0, 40, 0}, {0, 60, 0}, {0, 80, 0}};
  ASSERT_TRUE(f.t.set_grid_template(root, tracks, {}));
  welmo_layout::style::LayoutStyle sub = boxed(welmo_layout::style::LayoutMode::Grid, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
  sub.subgrid = 1;
  sub.gap = 50;  // the parent's column gap is used instead
  sub.grid_column_start = 2;
  sub.grid_span = {2, 1};
  const auto s = f.add(root, sub);
  const auto x = f.add(s, cell(10, 10));
  const auto y = f.add(s, cell(10, 10));
  f.solve();
  // The inherited widths are stored as a slice of shared_floats, given by offset and count. The
  // pointer and the count are checked fatally before the slice is read.
  const welmo_layout::tree::ContentRecord* rec = f.t.content_record_of(s);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->shared_float_count, 2u);
  EXPECT_EQ(f.t.shared_floats[rec->shared_float_offset], 60);
  EXPECT_EQ(f.t.shared_floats[rec->shared_float_offset + 1], 80);
  EXPECT_EQ(f.r(s).x, 47);
  EXPECT_EQ(f.r(s).width, 147);  // 60 + 7 + 80
  EXPECT_EQ(f.r(x).x, 47);
  EXPECT_EQ(f.r(y).x, 47 + 60 + 7);
  // Equal rows show that the subgrid really has two columns; with one, the second child would be
  // on the next row.
  EXPECT_EQ(f.r(y).y, f.r(x).y);
}

// Only the padding is left, 4 + 4 on each axis. If the 50 by 50 overlay child counted, the size
// would be 58 by 58.
TEST(GridLayout, EmptyGridMeasuresNothing) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, column(300, 300));
  welmo_layout::style::LayoutStyle g = boxed(welmo_layout::style::LayoutMode::Grid, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
  g.padding = {4, 4, 4, 4};
  const auto empty = f.add(root, g);
  welmo_layout::style::LayoutStyle floating = px(50, 50);
  floating.overlay = 1;
  f.add(empty, floating);  // out of flow: the grid still has no items
  f.solve();
  EXPECT_EQ(f.t.content_size[empty], (welmo_layout::units::Size{8, 8}));
  // With no items whose wrapping could change the height, the flag must stay clear.
  EXPECT_EQ(f.t.node_state[empty].flags & welmo_layout::tree::kWidthDependentHeight, 0);
}

}  // namespace grid_test
