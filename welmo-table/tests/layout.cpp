/*
 * Checks how a table state splits its rectangle into bands and side regions, and where header
 * cells land in them. No frame is run: table_of writes the rectangle by hand, then a test calls
 * layout_bands and, for cells, layout_header_cells after it, because the cells start from the
 * regions the first call leaves in the state. Results stay in that same state, so a test can
 * change a setting and lay out again. Scroll ranges count 1/64 px, other lengths logical or device
 * px.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "welmo-table/table.hpp"

namespace layout_test {

using namespace welmo_table::table;

// A pins list shorter than widths leaves the remaining columns at pin 0, so {} means that none is
// pinned. The rectangle starts at (10, 20), not at zero, so a missing origin in a result shows up.
MegaTableState table_of(std::vector<float> widths, std::vector<std::uint8_t> pins, std::size_t rows = 0) {
  std::vector<ColumnSpec> cols;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    cols.push_back(ColumnSpec::make("c" + std::to_string(i), widths[i]));
    cols.back().pin = i < pins.size() ? pins[i] : 0;
  }
  MegaTableState s = MegaTableState::make(std::move(cols), rows, 28.0);
  s.table_rect = {10.0f, 20.0f, 600.0f, 400.0f};
  return s;
}

TEST(LayoutBands, HeightsAndScrollRanges) {
  MegaTableState s = table_of({100.0f}, {}, 100);
  s.footer_shown = true;
  s.filter_row_shown = true;
  s.pinned_top.assign(10, 0);
  // Ten pinned rows give a band of only six, 168 px. With the 28 px header and two bands of 26 px,
  // the body keeps 400 - 248 = 152 px, which is the height taken off the scroll range.
  s.layout_bands(1.0f, 1.0f);
  EXPECT_EQ(s.bands.band(Band::Header), 28.0f);
  EXPECT_EQ(s.bands.band(Band::TopPinned), 6 * 28.0f);
  EXPECT_EQ(s.bands.band(Band::Body), 400.0f - 28 - 26 - 168 - 26);
  EXPECT_EQ(s.bands.scroll_max_y, 100 * 28 * 64 - 152 * 64);
  EXPECT_EQ(s.bands.device_y[static_cast<std::size_t>(Band::Body)], 20.0f + 28 + 26 + 168);

  // Bands that take the whole height still leave a 32 px body.
  s.table_rect[3] = 100.0f;
  s.layout_bands(1.0f, 1.0f);
  EXPECT_EQ(s.bands.band(Band::Body), 32.0f);
  EXPECT_EQ(s.bands.scroll_max_y, 100 * 28 * 64 - 32 * 64);

  // A short table does not scroll; a broken header setting gives 20 px.
  MegaTableState few = table_of({100.0f}, {}, 2);
  few.header_height_factor = -1.0f;
  few.layout_bands(1.0f, 1.0f);
  EXPECT_FALSE(few.bands.scrolls_y);
  EXPECT_EQ(few.bands.scroll_max_y, 0);
  EXPECT_EQ(few.bands.band(Band::Header), 20.0f);

  // Card mode keeps the find bar and caption only.
  s.card_mode = true;
  s.find_open = true;
  s.gutter_shown = true;
  s.layout_bands(1.0f, 1.0f);
  EXPECT_EQ(s.bands.band(Band::FindBar), 32.0f);
  EXPECT_EQ(s.bands.band(Band::Header) + s.bands.band(Band::Footer) + s.bands.band(Band::TopPinned), 0.0f);
  EXPECT_EQ(s.bands.gutter, 0.0f);
}

TEST(LayoutBands, Regions) {
  // Pin 3 counts as right.
  MegaTableState s = table_of({100.0f, 50.0f, 70.0f, 30.0f}, {1, 0, 3, 0});
  s.gutter_shown = true;
  // The 32 px gutter comes before the left region's 100 px column. The centre holds columns 1 and
  // 3, 50 + 30 = 80 px, which fit, so nothing scrolls sideways.
  s.layout_bands(1.0f, 1.0f);
  EXPECT_EQ(s.bands.regions[kRegionLeft].end, 10.0f + 32 + 100);
  EXPECT_EQ(s.bands.regions[kRegionRight].start, 610.0f - 70);
  EXPECT_EQ(s.bands.centre_content_width, 80.0f);
  EXPECT_EQ(s.bands.scroll_max_x, 0);

  // Narrower than its pinned columns: no centre viewport.
  s.table_rect[2] = 150.0f;
  s.layout_bands(1.0f, 1.0f);
  EXPECT_EQ(s.bands.regions[kRegionRight].start, s.bands.regions[kRegionLeft].end);
  EXPECT_EQ(s.bands.scroll_max_x, 80 * 64);
}

TEST(HeaderCells, DeviceRoundingScrollAndDrag) {
  MegaTableState s = table_of({101.0f, 101.0f, 60.0f}, {0, 0, 1});
  s.table_rect = {0.0f, 0.0f, 600.0f, 400.0f};
  s.layout_bands(1.0f, 1.5f);
  // At scale 1.5 a width of 101 is 151.5 device px and rounds to 152, and the next cell starts at
  // that rounded edge, so neighbours neither overlap nor leave a gap.
  s.layout_header_cells(1.5f);
  ASSERT_EQ(s.header_cells.size(), 3u);
  const float centre = s.bands.regions[kRegionCentre].device_start;
  EXPECT_EQ(centre, 90.0f);
  EXPECT_EQ(s.header_cells[0].width_device, 152.0f);
  EXPECT_EQ(s.header_cells[1].x_device, centre + 152.0f);
  EXPECT_EQ(s.header_cells[2].region, kRegionLeft);
  EXPECT_EQ(s.header_cells[2].x_device, 0.0f);
  EXPECT_EQ(s.visible_columns, (std::vector<std::size_t>{2, 0, 1}));
  EXPECT_EQ(s.header_cells[0].clip_rect.x, centre);

  // Scrolled 100 px at 1.5: the first centre column moves 150 device px;
  // the pinned column stays.
  s.scroll_x = 100 * 64;
  s.header_springs.drag_offset[1].value = 10.0f;
  s.layout_header_cells(1.5f);
  EXPECT_EQ(s.header_cells[0].x_device, centre - 150.0f);
  EXPECT_EQ(s.header_cells[1].x_device, centre - 150.0f + 152.0f + 15.0f);
  // The logical position is built from unrounded widths, 60 - 100 + 101 + 10 = 71, while the
  // device position above uses 152 and the drag offset times 1.5.
  EXPECT_EQ(s.header_cells[1].x_logical, 60.0f - 100.0f + 101.0f + 10.0f);
  EXPECT_EQ(s.header_cells[2].x_device, 0.0f);

  // Hidden and out-of-range columns get no cell.
  s.columns[0].visible = false;
  s.column_order = {0, 1, 7, 2};
  s.layout_header_cells(1.5f);
  EXPECT_EQ(s.header_cells.size(), 2u);
}

}  // namespace layout_test
