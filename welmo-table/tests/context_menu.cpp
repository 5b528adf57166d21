/*
 * Drives the table's context, aggregate and column menus through a widget harness, then checks the
 * table state, the node rectangles, the drawn commands and the clipboard. The popup tests set a
 * menu's open state and position directly, run frames, send pointer or key input and read back
 * what changed. Item commands are also run without the pointer, by calling the action between the
 * table's show and post-frame steps. Input sent to the harness is handled by the next frame, and a
 * menu has no rectangle until a frame has laid it out, so the number and order of frame() calls
 * matter throughout.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/text_popovers.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace context_menu_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// Holds one harness, model and table state for each test. The harness outlives a call to start(),
// so a test that calls start() again gets new rows and a new state but keeps the same context and
// input.
class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override { start(4, {"a", "b", "c"}); }
  // Cell text is the column name followed by the row index, so start(4, {"a", "b", "c"}) puts "b2"
  // at row 2, column 1. Expected clipboard strings such as "a49999" rest on this.
  void start(std::size_t rows, const std::vector<std::string>& names) {
    model.rows.clear();
    for (std::size_t i = 0; i < rows; ++i) {
      std::vector<std::string> row;
      for (const auto& n : names) row.push_back(n + std::to_string(i));
      model.rows.push_back(row);
    }
    std::vector<ColumnSpec> specs;
    for (const auto& n : names) specs.push_back(ColumnSpec::make(n, 100.0f));
    state = MegaTableState::make(std::move(specs), rows, 28.0);
    state.context_menu_enabled = true;
    // Two frames let the second one use the rectangles laid out by the first, so tests begin with
    // a settled table.
    frame();
    frame();
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Runs a menu item inside a frame, as a click would.
  MegaTableResponse act(std::string_view item, std::size_t column = 1) {
    // The target is always body row 0; only the column varies. The open flag is left alone, so no
    // popup needs to be on screen for the action to run.
    state.context_target = ContextRequest{ContextRequest::Target::Body, column, 0, 0};
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) {
      MegaTable::show(state, ctx, h.theme(), model, h.engine());
      // The action has to run between show and post_frame, because the response is copied after
      // post_frame and must already hold what the action reported.
      state.context_menu_action(item, ctx, model, h.engine());
      MegaTable::post_frame(state, model);
      r = state.response;
    });
    return r;
  }
  void open_menu(float x = 60.0f, float y = 120.0f) {
    // Targets column 1 at row 0, which is why the click test further down expects the sort on
    // column 1.
    state.context_target = ContextRequest{ContextRequest::Target::Body, 1, 0, 0};
    state.context_menu_open = true;
    state.context_menu_pos = {x, y};
  }
  const welmo_core::context::Node* menu_node() {
    auto& ctx = h.ctx();
    for (const auto& n : ctx.nodes) {
      if (n.id == state.context_menu_node) return &n;
    }
    return nullptr;
  }

  WidgetHarness h;
  VecModel model;
  MegaTableState state;
};

TEST_F(ContextMenu, ItemsFollowTheSortAndThePin) {
  state.context_target = ContextRequest{ContextRequest::Target::Body, 1, 0, 0};
  const std::vector<std::string_view> plain = {"Sort Asc",   "Sort Desc",   "Copy Cell",  "Copy Row",
                                               "Copy Row with Headers",     "Copy Column", "Export Selection",
                                               "Pin Left",   "Pin Right",   "Fit Column", "Hide Column",
                                               "Auto-Fit All Columns",      "Toggle Filter Row"};
  EXPECT_EQ(state.context_menu_items(), plain);
  // The sort is on column 0 while the menu's target is column 1: "Clear Sort" appears for a sort
  // on another column too. It goes in at index 2, which turns 13 items into 14.
  state.sort_keys = {SortKey{0, false}};
  auto sorted = state.context_menu_items();
  ASSERT_EQ(sorted.size(), 14u);
  EXPECT_EQ(sorted[2], "Clear Sort");
  // With the sort gone the pin entries are back at indexes 7 and 8, the two the loop below cuts
  // out. A remaining "Clear Sort" would push them to 8 and 9.
  state.sort_keys.clear();
  struct Case {
    std::uint8_t pin;
    std::vector<std::string_view> pins;
  };
  // Pin 1 is left and 2 is right. A pinned column is offered the opposite side and "Unpin", never
  // the side it is already on, so the menu length stays the same.
  const Case cases[] = {{1, {"Pin Right", "Unpin"}}, {2, {"Pin Left", "Unpin"}}};
  for (const auto& c : cases) {
    state.columns[1].pin = c.pin;
    const auto items = state.context_menu_items();
    EXPECT_EQ(std::vector<std::string_view>(items.begin() + 7, items.begin() + 9), c.pins);
  }
}

TEST_F(ContextMenu, SortAndClearSort) {
  // Starts with three sort keys to show that sorting from the menu replaces the whole list: only
  // {2, true} remains, where true means descending.
  state.sort_keys = {SortKey{0, false}, SortKey{1, true}, SortKey{2, false}};
  auto r = act("Sort Desc", 2);
  EXPECT_EQ(state.sort_keys, (std::vector<SortKey>{{2, true}}));
  ASSERT_TRUE(r.sort_changed);
  EXPECT_EQ(r.sort_changed->column, 2u);
  r = act("Clear Sort", 2);
  // The response names the column the menu was opened on, although the clear empties the entire
  // key list.
  EXPECT_EQ(r.sort_cleared, 2u);
  EXPECT_TRUE(state.sort_keys.empty());
  EXPECT_EQ(state.context_menu_items().size(), 13u);
}

TEST_F(ContextMenu, CopyColumnStopsAtFiftyThousandRows) {
  // More rows than the limit of 50000, so the copy has to stop early. Rows 0 to 49999 are written,
  // joined by 49999 line feeds with none after the last row.
  start(60000, {"a", "b"});
  act("Copy Column", 0);
  ASSERT_TRUE(h.ctx().clipboard_out);
  const std::string& text = *h.ctx().clipboard_out;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 49999);
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.ends_with("\na49999"));
  EXPECT_GT(state.copied_timer, 0.0f);
}

TEST_F(ContextMenu, ExportAndCopyCell) {
  // A value starting with "=" shows the difference between the two commands: the export puts an
  // apostrophe before it, while "Copy Cell" gives the text unchanged. Both act on row 0, column 1.
  model.rows[0][1] = "=SUM(A1)";
  const auto r = act("Export Selection");
  EXPECT_TRUE(r.exported);
  ASSERT_TRUE(h.ctx().clipboard_out);
  // No row is selected beforehand, yet the export still writes the header line and the target
  // row's value.
  EXPECT_TRUE(h.ctx().clipboard_out->starts_with("a,b,c\n")) << *h.ctx().clipboard_out;
  EXPECT_NE(h.ctx().clipboard_out->find("'=SUM(A1)"), std::string::npos) << "formulas are guarded";
  act("Copy Cell");
  EXPECT_EQ(h.ctx().clipboard_out, "=SUM(A1)");
}

TEST_F(ContextMenu, HidingTheLastVisibleColumnIsRefused) {
  start(3, {"a"});
  // The table has a single column, so hiding it would leave nothing visible. The action leaves the
  // flag as it was, and the pin and filter commands after it still work on that column.
  act("Hide Column", 0);
  EXPECT_TRUE(state.columns[0].visible);
  act("Pin Left", 0);
  EXPECT_EQ(state.columns[0].pin, 1);
  act("Toggle Filter Row", 0);
  EXPECT_TRUE(state.filter_row_shown);
}

TEST_F(ContextMenu, PopupFrameOpensClosesAndClicks) {
  open_menu();
  // The press is far from the menu, but without a rectangle it cannot count as outside, so the
  // menu has to survive it. The same press closes the menu at the end of this test, once a
  // rectangle exists.
  h.press(700.0f, 500.0f);  // in the menu's first frame: no rectangle yet
  frame();
  EXPECT_TRUE(state.context_menu_open);
  h.release(700.0f, 500.0f);
  frame();
  const auto* r = h.ctx().prev_rect_of(state.context_menu_node);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->rect[2], 220.0f, 0.5f);
  // Escape with Ctrl held closes nothing; a plain Escape closes.
  h.key(keys::kEscape, {1, 0, 0, 0});
  frame();
  EXPECT_TRUE(state.context_menu_open);
  h.key(keys::kEscape);
  frame();
  EXPECT_FALSE(state.context_menu_open);
  // Closing also resets the node id to 0, so the id tells whether the menu is on screen.
  EXPECT_EQ(state.context_menu_node, 0u);

  // A click on the first item sorts ascending by the target's column.
  open_menu();
  frame();
  frame();
  r = h.ctx().prev_rect_of(state.context_menu_node);
  ASSERT_NE(r, nullptr);
  const float x = r->rect[0] + 40.0f;
  // Skips 6 px of padding and goes 13 px further, which lands inside the first item, "Sort Asc".
  const float y = r->rect[1] + 6.0f + 13.0f;
  // Hover, press and release each get their own frame, so the table sees a full click. The command
  // fires in the release frame, and that frame's response is the one to read.
  h.hover(x, y);
  frame();
  h.press(x, y);
  frame();
  h.release(x, y);
  const auto resp = frame();
  ASSERT_TRUE(resp.sort_changed);
  EXPECT_EQ(resp.sort_changed->column, 1u);
  EXPECT_FALSE(state.context_menu_open);

  // A press outside an established menu closes it.
  open_menu();
  frame();
  frame();
  // The press alone closes the menu; no release is needed.
  h.press(700.0f, 500.0f);
  frame();
  EXPECT_FALSE(state.context_menu_open);
}

// The table's menus are overlays like any other: a popover opened above the
// context menu takes Escape first, and only the next Escape closes the menu.
TEST_F(ContextMenu, EscapeGoesToTheOverlayOnTop) {
  bool popover_open = false;
  // Submits the table first and the popover second in the same context. The popover's flag is
  // captured by reference, so closing it on Escape shows up in the test's own variable.
  const auto frame_with_popover = [&] {
    h.frame([&](welmo_core::context::Context& ctx) {
      (void)mega_table(state, ctx, h.theme(), model, h.engine());
      (void)welmo_widgets::text_popovers::popover(ctx, h.theme(), popover_open, 300.0f, 300.0f, [&] {
        welmo_core::context::LeafOptions o;
        o.interactive = 1;
        (void)ctx.add_leaf("pop_item", "Item", o, h.engine());
      });
    });
  };
  open_menu();
  frame_with_popover();
  frame_with_popover();
  ASSERT_NE(h.ctx().prev_rect_of(state.context_menu_node), nullptr);
  // Opened only after the menu has been laid out, so the popover is the newer overlay and lies
  // above it.
  popover_open = true;
  frame_with_popover();
  frame_with_popover();
  h.key(keys::kEscape);
  frame_with_popover();
  // One Escape must close exactly one overlay. If both flags were false here, the key would have
  // been handled twice.
  EXPECT_FALSE(popover_open);
  EXPECT_TRUE(state.context_menu_open) << "Escape reached the menu under the popover";
  // Let the popover fade out, then Escape is the menu's.
  for (int i = 0; i < 60; ++i) frame_with_popover();
  h.key(keys::kEscape);
  frame_with_popover();
  EXPECT_FALSE(state.context_menu_open);
}

TEST_F(ContextMenu, AggregateMenuChoosesTheFooterKind) {
  auto open_for = [&](std::size_t column) {
    // The optional column doubles as the open flag: a value means open, empty means closed. Column
    // 0 is therefore a valid open menu, as the last part of this test relies on.
    state.aggregate_menu_column = column;
    state.aggregate_menu_pos = {80.0f, 60.0f};
    frame();
    frame();
  };
  auto choose = [&](std::size_t item) {
    const auto* r = h.ctx().prev_rect_of(state.aggregate_menu_node);
    // A fatal assertion inside a lambda returns from the lambda only, so the test body would carry
    // on after a failure here.
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->rect[2], 168.0f, 0.5f);
    const float x = r->rect[0] + 40.0f;
    // Items are 26 px high below 6 px of padding, and 12 px more lands inside the chosen one. For
    // item 6 that is 6 + 156 + 12 = 174 px below the menu's top.
    const float y = r->rect[1] + 6.0f + 26.0f * static_cast<float>(item) + 12.0f;
    h.hover(x, y);
    frame();
    h.press(x, y);
    frame();
    h.release(x, y);
    frame();
  };
  open_for(1);
  choose(6);
  EXPECT_EQ(state.columns[1].aggregate, Aggregate::Median);
  EXPECT_FALSE(state.aggregate_menu_column);
  // The current kind again still asks for the footer to be computed.
  open_for(1);
  // Cleared by hand so that only the second choice can set it again. The aggregate itself does not
  // change this time, which makes the flag the sole evidence that the choice was handled.
  state.aggregates_stale = false;
  choose(6);
  EXPECT_TRUE(state.aggregates_stale);
  EXPECT_FALSE(state.aggregate_menu_column);
  // Escape with Shift keeps it; a plain Escape closes it.
  open_for(0);
  h.key(keys::kEscape, {0, 1, 0, 0});
  frame();
  EXPECT_TRUE(state.aggregate_menu_column);
  h.key(keys::kEscape);
  frame();
  EXPECT_FALSE(state.aggregate_menu_column);
  EXPECT_EQ(state.aggregate_menu_node, 0u);
}

TEST_F(ContextMenu, ColumnMenuKeysResetAndTheHeader) {
  start(3, {"a", "b", "c", "d", "e"});
  // Focus is set directly because no click on the table precedes the key presses.
  h.ctx().input.focused = state.node_id;
  state.column_menu_open = true;
  state.column_menu_pos = {100.0f, 40.0f};
  // Row 4 is the last of five, so one Down has to wrap to 0 and one Up has to wrap back to 4.
  state.column_menu_highlight = 4;
  frame();
  h.key(keys::kDown);
  frame();
  EXPECT_EQ(state.column_menu_highlight, 0u) << "Down wraps";
  h.key(keys::kUp);
  frame();
  EXPECT_EQ(state.column_menu_highlight, 4u);
  h.key(keys::kSpace, {0, 1, 0, 0});
  frame();
  EXPECT_TRUE(state.columns[4].visible) << "Shift+Space does nothing";
  h.key(keys::kSpace);
  frame();
  // Space toggles the highlighted row, here column 4. It stays hidden until the reset below, which
  // has to show it again.
  EXPECT_FALSE(state.columns[4].visible);
  EXPECT_TRUE(state.column_menu_open) << "actions keep the menu open";

  // "Reset Layout" restores order, visibility and pins and clears the sort,
  // keeping the widths; nothing is sorted in that frame.
  state.columns[1].width = 77.0f;
  state.columns[2].pin = 1;
  // Lists model column indexes in display order, here fully reversed. After the reset it must read
  // 0 to 4 again.
  state.column_order = {4, 3, 2, 1, 0};
  state.sort_keys = {SortKey{0, true}};
  frame();
  frame();
  const auto* r = h.ctx().prev_rect_of(state.column_menu_node);
  ASSERT_NE(r, nullptr);
  EXPECT_NEAR(r->rect[2], 264.0f, 0.5f);
  // "Reset Layout" is in the right half of the menu's top row. Three quarters of a 264 px menu is
  // 198 px from its left edge, well inside that half.
  const float x = r->rect[0] + r->rect[2] * 0.75f;
  const float y = r->rect[1] + 6.0f + 12.0f;
  h.hover(x, y);
  frame();
  h.press(x, y);
  frame();
  h.release(x, y);
  frame();
  EXPECT_EQ(state.column_order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(state.columns[4].visible);
  EXPECT_EQ(state.columns[2].pin, 0);
  EXPECT_TRUE(state.sort_keys.empty());
  // The width set above survives the reset, unlike the order, visibility, pins and sort.
  EXPECT_EQ(state.columns[1].width, 77.0f);
  EXPECT_TRUE(state.column_menu_open);

  // A secondary press on the header band keeps it; one in the body closes it.
  const float header_y = state.bands.device_y[static_cast<std::size_t>(Band::Header)] + 4.0f;
  // The last argument, 1, is the secondary button. The x of 700 lies to the right of both the menu
  // and the five columns, so only the header band can be what keeps the menu open.
  h.press(700.0f, header_y, 1);
  frame();
  h.release(700.0f, header_y, 1);
  frame();
  EXPECT_TRUE(state.column_menu_open);
  h.key(keys::kBrowserBack);
  frame();
  EXPECT_FALSE(state.column_menu_open) << "Back closes the column menu";
}

TEST_F(ContextMenu, ColumnMenuPinButtonCycles) {
  state.column_menu_open = true;
  state.column_menu_pos = {100.0f, 40.0f};
  frame();
  frame();
  // The first column's pin button is the first pin label the menu draws.
  const auto pin_button = [&]() -> std::optional<std::array<float, 2>> {
    // Searches the text drawn in the last frame. This works because no column name or cell text in
    // the fixture is exactly a dot, "L" or "R"; a column named "L" would be found by mistake.
    for (const auto& d : h.engine().drawn) {
      if (d.text == "\u00B7" || d.text == "L" || d.text == "R") {
        // Aims at the centre of the label: its position plus half its size on both axes.
        return std::array<float, 2>{d.run.position[0] + d.run.size[0] / 2.0f, d.run.position[1] + d.run.size[1] / 2.0f};
      }
    }
    return std::nullopt;
  };
  // The pin starts at 0, so three clicks go to left (1), right (2) and back to none (0). The
  // button is looked up again on every turn because its label changes with the pin.
  for (const std::uint8_t want : {1, 2, 0}) {
    const auto at = pin_button();
    ASSERT_TRUE(at);
    h.hover((*at)[0], (*at)[1]);
    frame();
    h.press((*at)[0], (*at)[1]);
    frame();
    h.release((*at)[0], (*at)[1]);
    frame();
    EXPECT_EQ(state.columns[0].pin, want);
    EXPECT_TRUE(state.column_menu_open);
  }
}

// The drawn check box of each column menu row, in display order: its
// command (the 13-px square) and whether a mark follows it.
struct DrawnCheck {
  welmo_math::draw_cmd::DrawCmd box;
  bool marked;
};
// Works on the recorded draw commands, not on the widget nodes, so it checks what is painted.
std::vector<DrawnCheck> drawn_checks(WidgetHarness& h) {
  std::vector<DrawnCheck> out;
  const auto& cmds = h.ctx().recorded_cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const auto& b = cmds[k].bounds;
    // Bounds are left, top, right and bottom, so a box is any command whose width and height are
    // both 13 px within 0.01. Everything else is skipped.
    if (std::fabs(b[2] - b[0] - 13.0f) > 0.01f || std::fabs(b[3] - b[1] - 13.0f) > 0.01f) continue;
    // A mark must be the very next command, have the accent colour and stay within the box's left
    // and right edges, give or take 0.5 px. The check on k + 1 keeps the last command from reading
    // past the end.
    const bool marked = k + 1 < cmds.size() && cmds[k + 1].colour == h.theme().accent_glacial &&
                        cmds[k + 1].bounds[0] >= b[0] - 0.5f && cmds[k + 1].bounds[2] <= b[2] + 0.5f;
    out.push_back(DrawnCheck{cmds[k], marked});
  }
  // Sorts by top edge so that index i is the i-th row from the top, whatever order the commands
  // were recorded in.
  std::sort(out.begin(), out.end(), [](const DrawnCheck& a, const DrawnCheck& c) { return a.box.bounds[1] < c.box.bounds[1]; });
  return out;
}

TEST_F(ContextMenu, ColumnMenuDrawsCheckBoxesAndTheDisabledRow) {
  // Leaves column 0 as the only visible one, which is what makes its row disabled.
  state.columns[1].visible = false;
  state.columns[2].visible = false;
  state.column_menu_open = true;
  state.column_menu_pos = {100.0f, 40.0f};
  frame();
  frame();
  frame();
  const auto& theme = h.theme();
  auto checks = drawn_checks(h);
  ASSERT_EQ(checks.size(), 3u);
  // In a box command value3 is the border colour and colour is the fill. A checked box has the
  // accent border; an unchecked one has the hairline border and the recessed fill.
  EXPECT_EQ(checks[0].box.value3, theme.accent_glacial);
  EXPECT_TRUE(checks[0].marked) << "a shown column carries the check mark";
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(checks[i].box.value3, theme.border_hairline);
    EXPECT_EQ(checks[i].box.colour, theme.bg_well_recessed);
    EXPECT_FALSE(checks[i].marked) << i;
  }
  // The only shown column's row is disabled: not-allowed cursor, and its row
  // is exactly one control height.
  const auto& ctx = h.ctx();
  // Collects the menu's rows by widget kind, in the order the nodes were added. Entry 0 is
  // therefore the first column's row.
  std::vector<std::uint32_t> rows;
  for (std::uint32_t i = 0; i < ctx.nodes.size(); ++i) {
    if (ctx.nodes[i].kind == welmo_core::context::WidgetKind::Checkbox) rows.push_back(i);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(ctx.nodes[rows[0]].cursor, 5);
  // Cursor 1 belongs to a row that can be clicked. Hidden columns keep it, since showing them is
  // always allowed.
  EXPECT_EQ(ctx.nodes[rows[1]].cursor, 1);
  const auto* r0 = h.ctx().prev_rect_of(ctx.nodes[rows[0]].id);
  ASSERT_NE(r0, nullptr);
  EXPECT_FLOAT_EQ(r0->rect[3], theme.control_heights[1]);
  EXPECT_FLOAT_EQ(ctx.style_of(ctx.nodes[rows[0]]).letter_spacing, -0.005f);

  // Showing a hidden column enables both rows.
  state.columns[1].visible = true;
  frame();
  frame();
  for (const auto& n : h.ctx().nodes) {
    if (n.kind == welmo_core::context::WidgetKind::Checkbox) {
      EXPECT_EQ(n.cursor, 1);
    }
  }
  checks = drawn_checks(h);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1].box.value3, theme.accent_glacial);
  EXPECT_TRUE(checks[1].marked);
}

// The highlight bar of the column menu, found by its accent border.
std::optional<welmo_math::draw_cmd::DrawCmd> highlight_bar(WidgetHarness& h, const MegaTableState& state) {
  // The highlight border is the accent colour at alpha 64. The full accent also borders checked
  // boxes, so the alpha is what tells the bar from them.
  const std::uint32_t border = welmo_widgets::basic::row_tints::with_alpha(h.theme().accent_glacial, 64);
  (void)state;
  for (const auto& c : h.ctx().recorded_cmds) {
    if (c.value3 == border) return c;
  }
  return std::nullopt;
}

TEST_F(ContextMenu, ColumnMenuHighlightBarGlidesToTheHighlightedRow) {
  h.ctx().input.focused = state.node_id;
  state.column_menu_open = true;
  state.column_menu_pos = {100.0f, 40.0f};
  // Let the menu finish opening (it slides while it fades in).
  for (int i = 0; i < 200; ++i) frame();
  // Gives the top edge of the i-th checkbox row from the latest layout, or -1 when there is no
  // such row, which no real row position would match.
  const auto row_top = [&](std::size_t i) {
    std::vector<float> tops;
    const auto& ctx = h.ctx();
    for (const auto& n : ctx.nodes) {
      if (n.kind != welmo_core::context::WidgetKind::Checkbox) continue;
      if (const auto* r = ctx.prev_rect_of(n.id)) tops.push_back(r->rect[1]);
    }
    return i < tops.size() ? tops[i] : -1.0f;
  };
  auto bar = highlight_bar(h, state);
  ASSERT_TRUE(bar);
  // No key has been pressed yet, so the bar rests on row 0 and the animated value equals the drawn
  // position.
  EXPECT_NEAR(state.column_menu_highlight_anim.value, row_top(0), 0.01f);
  EXPECT_NEAR(bar->bounds[1], row_top(0), 0.01f);
  EXPECT_FLOAT_EQ(bar->bounds[3] - bar->bounds[1], h.theme().control_heights[1]);
  const auto* menu = h.ctx().prev_rect_of(state.column_menu_node);
  ASSERT_NE(menu, nullptr);
  // The bar is inset 6 px on either side, hence 12 px narrower than the menu: 252 px for a menu of
  // 264.
  EXPECT_FLOAT_EQ(bar->bounds[0], menu->rect[0] + 6.0f);
  EXPECT_FLOAT_EQ(bar->bounds[2] - bar->bounds[0], menu->rect[2] - 12.0f);

  // Down moves it on the spring: part way after a frame, there after many.
  h.key(keys::kDown);
  frame();
  frame();
  const float target = row_top(1);
  const float mid = state.column_menu_highlight_anim.value;
  // Strictly between the two rows, which rules out both a jump straight to the target and a bar
  // that has not started moving.
  EXPECT_GT(mid, row_top(0));
  EXPECT_LT(mid, target);
  for (int i = 0; i < 200; ++i) frame();
  EXPECT_NEAR(state.column_menu_highlight_anim.value, target, 0.5f);
  bar = highlight_bar(h, state);
  ASSERT_TRUE(bar);
  EXPECT_NEAR(bar->bounds[1], target, 0.5f);
}

TEST(ContextMenuScroll, ColumnMenuScrollsFromElevenColumns) {
  struct Case {
    float viewport;
    std::size_t columns;
    float max_height;  // 0: not limited
  };
  // Ten columns are not limited even in a viewport only 150 px high; the eleventh brings the limit
  // in. That limit is 180 px in the low viewport, more than its height, and 420 px in the one 1000
  // px high.
  for (const Case c : {Case{150.0f, 10, 0.0f}, Case{150.0f, 11, 180.0f}, Case{1000.0f, 20, 420.0f}}) {
    SCOPED_TRACE(testing::Message() << c.viewport << " high, " << c.columns << " columns");
    WidgetHarness h(HarnessOptions{.height = c.viewport});
    std::vector<ColumnSpec> specs;
    std::vector<std::string> row;
    for (std::size_t i = 0; i < c.columns; ++i) {
      specs.push_back(ColumnSpec::make("c" + std::to_string(i), 60.0f));
      row.push_back("v");
    }
    VecModel model({row});
    MegaTableState state = MegaTableState::make(std::move(specs), 1, 28.0);
    auto frame = [&] { h.frame([&](auto& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }); };
    frame();
    state.column_menu_open = true;
    state.column_menu_pos = {10.0f, 10.0f};
    for (int i = 0; i < 4; ++i) frame();
    const auto* r = h.ctx().prev_rect_of(state.column_menu_node);
    ASSERT_NE(r, nullptr);
    // Full height without scrolling: 12 and 48 px of fixed space plus the rows with 2 px between
    // them. The last row has no gap after it, hence the final minus 2. With 10 columns and control
    // height H this is 78 + 10H.
    const float rows = 12.0f + 48.0f + static_cast<float>(c.columns) * (h.theme().control_heights[1] + 2.0f) - 2.0f;
    if (c.max_height > 0.0f) {
      EXPECT_FLOAT_EQ(r->rect[3], c.max_height);
    } else {
      // Shows that the 180 px limit of the eleven-column case is not applied at ten.
      EXPECT_GT(r->rect[3], 180.0f);
      EXPECT_NEAR(r->rect[3], rows, 1.0f);
    }
  }
}

TEST(ContextMenuMotion, ReducedMotionOpensInPlaceAtFullOpacity) {
  WidgetHarness h(HarnessOptions{.reduced_motion = true});
  VecModel model({{"a"}, {"b"}});
  MegaTableState state = MegaTableState::make({ColumnSpec::make("a", 100.0f)}, 2, 28.0);
  auto frame = [&] { h.frame([&](auto& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }); };
  frame();
  state.context_menu_open = true;
  state.context_menu_pos = {50.0f, 80.0f};
  frame();
  // Already 1 in the frame that opens the menu, so there is no fade to wait for.
  EXPECT_EQ(state.context_menu_anim.value, 1.0f);
  frame();
  const auto* r = h.ctx().prev_rect_of(state.context_menu_node);
  ASSERT_NE(r, nullptr);
  // The top edge equals the requested y, so no slide offset is added either.
  EXPECT_NEAR(r->rect[1], 80.0f, 0.5f);
}

TEST(ContextMenuIds, DifferBetweenTwoTables) {
  WidgetHarness h;
  VecModel model({{"a"}, {"b"}});
  MegaTableState one = MegaTableState::make({ColumnSpec::make("a", 100.0f)}, 2, 28.0);
  MegaTableState two = MegaTableState::make({ColumnSpec::make("a", 100.0f)}, 2, 28.0);
  // The two tables are otherwise identical, with their menus open at the same place in one
  // context. The table id is the only thing that can keep their node ids apart.
  two.table_id = "Other";
  for (MegaTableState* s : {&one, &two}) {
    s->context_menu_open = true;
    s->context_menu_pos = {10.0f, 10.0f};
  }
  h.frame([&](auto& ctx) {
    (void)mega_table(one, ctx, h.theme(), model, h.engine());
    (void)mega_table(two, ctx, h.theme(), model, h.engine());
  });
  EXPECT_NE(one.context_menu_node, 0u);
  EXPECT_NE(two.context_menu_node, 0u);
  EXPECT_NE(one.context_menu_node, two.context_menu_node);
}

}  // namespace context_menu_test
