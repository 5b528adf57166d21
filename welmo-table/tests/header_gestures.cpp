/*
 * Plays pointer gestures on the column headers and checks sorting, resizing, auto-fit, reordering,
 * pinning, the column menu and the drag visuals. The fixture lays out four columns of 100 px, and
 * its helpers read positions from header_cells, which reflect the last rendered frame. Tests that
 * change widths or pins directly therefore render before they aim at a cell. Press, movement and
 * release go into separate frames, and rest() lets time pass so that two gestures do not merge
 * into a double click. Whether a layout change was stored shows in the revision of the context's
 * memory.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace header_gestures_test {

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
    // Layout changes are stored under this key, which is what makes the revision checks possible.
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
  // The reference points into header_cells, so read it before the next frame. A column that is not
  // there yields the first cell, and header_cells must not be empty.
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
    // Four quarter steps with a frame after each, so that the table sees the pointer travel
    // instead of jumping to the end.
    for (int i = 1; i <= 4; ++i) {
      h.hover(x0 + (x1 - x0) * static_cast<float>(i) / 4.0f, header_y());
      frame();
    }
    h.release(x1, header_y());
    frame();
  }
  // Tests compare the value before and after a gesture: a rise means something was written to
  // memory.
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
  // Read from the very frame that handles the release; the next response would no longer carry the
  // event.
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
  // Far past the left end: 100 - 300 would be negative, so the width stops at the column's
  // minimum.
  drag(edge(0), edge(0) - 300.0f);
  EXPECT_FLOAT_EQ(state.columns[0].width, state.columns[0].min_width);
  EXPECT_GT(revision(), before);
  // Without the pause the next press on the same edge could count as a double click and fit the
  // column instead of resizing it.
  rest();
  drag(edge(0), edge(0) + 40.0f);
  EXPECT_FLOAT_EQ(state.columns[0].width, state.columns[0].min_width + 40.0f);
  EXPECT_TRUE(state.sort_keys.empty());  // a resize is no click
}

TEST_F(HeaderGestures, EdgePressesWithinTheDoubleClickTimeAutoFit) {
  state.columns[2].width = 300.0f;
  // The edge moves from 300 to 500 with the new width, and edge() knows that only after a render.
  frame();
  frame();
  const float x = edge(2);
  h.press(x, header_y());
  frame();
  h.release(x, header_y());
  frame();
  // No rest() before this press, so it falls within the double-click time.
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
  // Column 3 starts at 300, so the pointer is let go at 302, in its left half, and column 1 lands
  // before it.
  drag(mid(1), cell(3).x_logical + 2.0f);
  EXPECT_EQ(state.column_order, (std::vector<std::size_t>{0, 2, 1, 3}));
  EXPECT_GT(revision(), before);
  rest();
  // On its own slot nothing changes and nothing is persisted.
  before = revision();
  // Column 1 now starts at 200. The pointer goes from 250 to 208, too far for a click, so this is
  // a real drag that ends where it began.
  drag(mid(1), cell(1).x_logical + 8.0f);
  EXPECT_EQ(state.column_order, (std::vector<std::size_t>{0, 2, 1, 3}));
  EXPECT_EQ(revision(), before);
  rest();
  // A centre column dropped over the gutter pins it left.
  state.gutter_shown = true;
  // Showing the gutter shifts the cells, and mid() needs their new places.
  frame();
  frame();
  drag(mid(3), state.table_rect[0] + 10.0f);
  EXPECT_EQ(state.columns[3].pin, 1u);
  rest();
  // Cancel mid-drag: nothing changes.
  const auto order = state.column_order;
  h.press(mid(0), header_y());
  frame();
  // Far enough to turn the press into a drag, which the assertion confirms before it is cancelled.
  h.hover(mid(0) + 150.0f, header_y());
  frame();
  ASSERT_TRUE(state.column_drag);
  h.key(welmo_core::keys::kEscape);
  frame();
  EXPECT_FALSE(state.column_drag);
  // The button is still down after Escape. Its release must neither drop the column nor count as a
  // click.
  h.release(mid(0) + 150.0f, header_y());
  frame();
  EXPECT_EQ(state.column_order, order);
  EXPECT_EQ(state.columns[0].pin, 0u);
}

TEST_F(HeaderGestures, DragPreviewSlidesTheNeighbourAside) {
  const float x0 = mid(1);
  // Taken before the press, while the cells are at rest and none has slid aside.
  const float to = cell(3).x_logical + 2.0f;
  h.press(x0, header_y());
  frame();
  for (int i = 1; i <= 4; ++i) {
    h.hover(x0 + (to - x0) * static_cast<float>(i) / 4.0f, header_y());
    frame();
  }
  for (int i = 0; i < 120; ++i) frame();
  // A reference, so the checks after the release see the values of the later frames.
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
  // Inside the body, well below the headers, where a double click on an edge would fit the column.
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
  // The last argument chooses the secondary button; it has to be the same for the release.
  h.press(mid(2), header_y(), 1);
  frame();
  h.release(mid(2), header_y(), 1);
  const auto r = frame();
  EXPECT_TRUE(state.column_menu_open);
  ASSERT_TRUE(r.context_request);
  EXPECT_EQ(r.context_request->target, ContextRequest::Target::Header);
  EXPECT_EQ(r.context_request->column, 2u);
}

TEST_F(HeaderGestures, DraggedColumnShowsItsDropSlotAndGhost) {
  const float x0 = mid(1);
  const float to = cell(3).x_logical + 2.0f;
  h.press(x0, header_y());
  frame();
  for (int i = 1; i <= 4; ++i) {
    h.hover(x0 + (to - x0) * static_cast<float>(i) / 4.0f, header_y());
    frame();
  }
  const auto& t = h.theme();
  auto verticals = [&](std::uint32_t colour) {
    std::vector<welmo_math::draw_cmd::DrawCmd> out;
    for (const auto& d : state.draw_list) {
      // A line whose two ends share one x and which starts at the table's top; the colour then
      // tells the glow from the core line.
      if (d.flags == 7 && d.colour == colour && d.extra[0] == d.extra[2] && d.extra[1] == state.table_rect[1]) {
        out.push_back(d);
      }
    }
    return out;
  };
  // The indicator sits where the drop itself would put the column.
  const auto slot = state.drop_slot(1, to);
  ASSERT_TRUE(slot);
  const auto glow = verticals(t.accent_glacial_glow);
  const auto line = verticals(t.accent_glacial);
  ASSERT_EQ(glow.size(), 1u);
  ASSERT_EQ(line.size(), 1u);
  // The indicator is snapped to whole pixels, the slot is not.
  EXPECT_FLOAT_EQ(glow[0].extra[0], std::round(slot->x));
  EXPECT_FLOAT_EQ(glow[0].shape[0], 4.5f);
  EXPECT_FLOAT_EQ(line[0].shape[0], 2.0f);

  // The ghost: the column's width, centred on the pointer, on the header.
  const auto ghost = std::find_if(state.draw_list.begin(), state.draw_list.end(),
                                  [](const auto& d) { return d.flags == 1233; });
  ASSERT_NE(ghost, state.draw_list.end());
  // Centred on the pointer: half of the 100 px width lies to its left.
  EXPECT_FLOAT_EQ(ghost->bounds[0], to - 50.0f);
  EXPECT_FLOAT_EQ(ghost->bounds[2] - ghost->bounds[0], 100.0f);
  EXPECT_FLOAT_EQ(ghost->bounds[1], state.table_rect[1] + 1.0f);
  EXPECT_FLOAT_EQ(ghost->bounds[3] - ghost->bounds[1], 26.0f);
  const auto& drawn = h.engine().drawn;
  // The header cell may draw the same "B" earlier, so the search runs backwards and finds the
  // ghost's label, drawn last.
  const auto label = std::find_if(drawn.rbegin(), drawn.rend(), [](const auto& d) { return d.text == "B"; });
  ASSERT_NE(label, drawn.rend());
  // The label starts 10 px inside the ghost: to - 50 + 10.
  EXPECT_FLOAT_EQ(label->run.position[0], to - 40.0f);

  h.release(to, header_y());
  frame();
  EXPECT_TRUE(verticals(t.accent_glacial_glow).empty());
  EXPECT_EQ(std::count_if(state.draw_list.begin(), state.draw_list.end(), [](const auto& d) { return d.flags == 1233; }), 0);
}

TEST_F(HeaderGestures, TheColumnGhostKeepsWithinItsBounds) {
  struct Case {
    float width;    // the column's
    float pointer;  // x
    float left;     // the ghost's, device px
    float ghost;    // its width
  };
  // The table is 800 wide: at most 480 (60 %), at least 48.
  const std::vector<Case> cases = {
      {100.0f, 400.0f, 350.0f, 100.0f},
      {700.0f, 400.0f, 160.0f, 480.0f},
      {20.0f, 400.0f, 376.0f, 48.0f},
      {100.0f, 790.0f, 700.0f, 100.0f},  // kept inside on the right
      {100.0f, 5.0f, 0.0f, 100.0f},      // and on the left
  };
  for (const Case& c : cases) {
    state.columns[0].width = c.width;
    // Lowered so that the column's own minimum cannot widen the 20 px case and hide the ghost's
    // limit of 48.
    state.columns[0].min_width = 10.0f;
    // Starts the drag directly in the state, without a press, so only the ghost's placement is
    // tested. The reset below keeps it out of the next case.
    state.column_drag = 0;
    h.hover(c.pointer, header_y());
    frame();
    const auto ghost = std::find_if(state.draw_list.begin(), state.draw_list.end(),
                                    [](const auto& d) { return d.flags == 1233; });
    ASSERT_NE(ghost, state.draw_list.end()) << c.width;
    EXPECT_FLOAT_EQ(ghost->bounds[0], c.left) << c.width << " at " << c.pointer;
    EXPECT_FLOAT_EQ(ghost->bounds[2] - ghost->bounds[0], c.ghost) << c.width;
    state.column_drag.reset();
  }
}

}  // namespace header_gestures_test
