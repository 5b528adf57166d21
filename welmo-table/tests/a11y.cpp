// The table's accessibility nodes as the platform's snapshot reads them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-platform/a11y.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/headless_harness.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace a11y_test {

using namespace welmo_table::table;
using welmo_core::context::WidgetKind;
using welmo_platform::a11y::A11yNode;
using welmo_platform::a11y::A11ySnapshot;
using welmo_table::testing::VecModel;
using welmo_testkit::WidgetHarness;

constexpr auto kind_of(WidgetKind k) { return static_cast<std::uint8_t>(k); }

// Name (text), Done (check box), Size (number), 23 rows; Size is the row
// number, so a descending sort shows model row 22 - d at display row d.
VecModel files() {
  VecModel m;
  for (std::size_t i = 0; i < 23; ++i) m.rows.push_back({"n" + std::to_string(i), "", std::to_string(i)});
  m.kinds = {0, static_cast<std::uint8_t>(CellKind::Check), 0};
  // The first parameter is the check state: 1 on odd rows, 0 on even ones.
  for (std::size_t i = 0; i < 23; ++i) m.params[{i, 1}] = {static_cast<std::uint8_t>(i % 2), 0};
  return m;
}

std::vector<ColumnSpec> file_columns() {
  return {ColumnSpec::make("Name", 120.0f), ColumnSpec::make("Done", 80.0f), ColumnSpec::make("Size", 100.0f)};
}

// Reads the tree after a descending sort on Size, so each name has to carry both the display row
// and the model row behind it: display row 5 is 22 - 5 = 17.
TEST(TableA11y, HeadlessSnapshotNamesHeadersRowsAndCells) {
  VecModel model = files();
  MegaTableState state = MegaTableState::make(file_columns(), 23, 28.0);
  state.sort_keys = {{2, true}};
  state.sort_pending = true;
  welmo::run_options::WindowOptions options;
  options.inner_size = {640, 480};
  welmo_testkit::headless_harness::HeadlessHarness h(
      [&](welmo::frame::FrameEnv& env) { (void)mega_table(state, env.ctx, env.theme, model, env.measurer); }, options);
  h.step({}).step({});
  h.run();

  const A11yNode* size = h.find_node("Col 2: Size (sorted descending)");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->kind, kind_of(WidgetKind::Column));
  EXPECT_NE(h.find_node("Col 0: Name"), nullptr);  // no key, no suffix
  EXPECT_EQ(h.find_node("Col 0: Name (sorted ascending)"), nullptr);

  const A11yNode* row = h.find_node("Row 5 (source 17)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, kind_of(WidgetKind::Row));
  EXPECT_EQ(row->expanded, 2);  // a leaf has no expanded state

  const A11yNode* name = h.find_node("Row 5, Col 0 (Name)");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->kind, kind_of(WidgetKind::Label));
  EXPECT_EQ(name->value_text, "n17");
  EXPECT_EQ(name->toggled, 2);  // a text cell has no toggle
  // The parent is an optional index into the report's nodes, so it must be present before the next
  // line dereferences it.
  ASSERT_TRUE(name->parent);
  EXPECT_EQ(h.report().a11y->nodes[*name->parent].name, "Row 5 (source 17)");

  const A11yNode* done = h.find_node("Row 5, Col 1 (Done)");  // model row 17: checked
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->kind, kind_of(WidgetKind::Checkbox));
  EXPECT_EQ(done->toggled, 1);
  const A11yNode* open = h.find_node("Row 4, Col 1 (Done)");  // model row 18
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->toggled, 0);

  // Placed over what they describe: the cell's box inside the table.
  EXPECT_FLOAT_EQ(name->rect[0], 0.0f);
  EXPECT_FLOAT_EQ(name->rect[2], 120.0f);
  EXPECT_FLOAT_EQ(name->rect[3], 28.0f);
  EXPECT_FLOAT_EQ(done->rect[0], 120.0f);
  EXPECT_FLOAT_EQ(name->rect[1], row->rect[1]);
  // The Size header starts after Name and Done: 120 + 80 = 200.
  EXPECT_FLOAT_EQ(size->rect[0], 200.0f);
}

// Keeps one table state and one model across frames, so a test can change either between two calls
// of frame and compare the snapshots.
struct A11yRig {
  A11yRig() : state(MegaTableState::make(file_columns(), 23, 28.0)), model(files()) {}
  A11ySnapshot frame(bool hidden = false) {
    h.frame([&](welmo_core::context::Context& ctx) {
      // The marker is pushed before the table is built and popped after it, which leaves the stack
      // balanced for the next frame.
      if (hidden) ctx.marker_stack.push_back(1);
      (void)mega_table(state, ctx, h.theme(), model, h.engine());
      if (hidden) ctx.marker_stack.pop_back();
    });
    return welmo_platform::a11y::a11y_snapshot("t", h.ctx());
  }
  // The result points into the snapshot's own node list, or is null when no name matches exactly.
  // The snapshot must outlive it, so callers keep the snapshot in a variable first.
  static const A11yNode* find(const A11ySnapshot& s, std::string_view name) {
    const auto it = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const A11yNode& n) { return n.name == name; });
    return it == s.nodes.end() ? nullptr : &*it;
  }
  // The prefix "Row " matches row nodes and cell nodes alike, since a cell is named "Row 5, Col 0
  // (Name)". The prefix "Col " matches column headers alone.
  static std::size_t count_prefix(const A11ySnapshot& s, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(s.nodes.begin(), s.nodes.end(), [&](const A11yNode& n) { return n.name.starts_with(prefix); }));
  }
  WidgetHarness h;
  MegaTableState state;
  VecModel model;
};

TEST(TableA11y, TreeRowsSelectionAndStableIds) {
  A11yRig rig;
  // Both lists are indexed by model row and need an entry for each of the 23 rows.
  rig.model.children.assign(23, false);
  rig.model.expanded.assign(23, false);
  rig.model.children[3] = true;                                // collapsed parent
  rig.model.children[4] = true;
  rig.model.expanded[4] = true;                                // expanded parent
  // The range includes both ends, so this selects row 4 alone; row 3 has to report selected as 0.
  rig.state.selection.insert(4, 4);
  rig.frame();
  // This is the second frame; its ids are compared with those of the third one below.
  const A11ySnapshot first = rig.frame();
  const A11yNode* collapsed = A11yRig::find(first, "Row 3 (source 3)");
  ASSERT_NE(collapsed, nullptr);
  EXPECT_EQ(collapsed->kind, kind_of(WidgetKind::Tree));
  EXPECT_EQ(collapsed->expanded, 0);
  EXPECT_EQ(collapsed->selected, 0);
  const A11yNode* opened = A11yRig::find(first, "Row 4 (source 4)");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->expanded, 1);
  EXPECT_EQ(opened->selected, 1);

  // The same rows and cells keep their ids from frame to frame.
  const A11ySnapshot second = rig.frame();
  for (const char* n : {"Row 3 (source 3)", "Row 3, Col 2 (Size)", "Col 1: Done"}) {
    ASSERT_NE(A11yRig::find(first, n), nullptr) << n;
    ASSERT_NE(A11yRig::find(second, n), nullptr) << n;
    // Ids are compared by name because a node's place in the list may differ between snapshots.
    EXPECT_EQ(A11yRig::find(first, n)->id, A11yRig::find(second, n)->id) << n;
  }
  // The nodes are listed as interactive, yet none of them takes the
  // pointer from the table: the table's own node is the one hovered.
  rig.h.hover(60.0f, 60.0f);
  // The hovered node is found from rectangles laid out by an earlier frame, so the pointer gets
  // two frames to take effect.
  rig.frame();
  rig.frame();
  EXPECT_TRUE(rig.state.hovered);
  EXPECT_EQ(rig.h.ctx().input.hovered, rig.state.node_id);
}

// The first check shows that the same rig does give row nodes, without which the zero counts after
// it would prove nothing.
TEST(TableA11y, NothingWhenSwitchedOffOrHidden) {
  A11yRig rig;
  rig.frame();
  EXPECT_GT(A11yRig::count_prefix(rig.frame(), "Row "), 0u);
  const A11ySnapshot hidden = rig.frame(true);
  EXPECT_EQ(A11yRig::count_prefix(hidden, "Row "), 0u);
  EXPECT_EQ(A11yRig::count_prefix(hidden, "Col "), 0u);
  EXPECT_TRUE(rig.state.row_records.empty());  // nor does the body collect records
  // The table is shown again here, so the missing nodes come from the flag and not from the
  // marker.
  rig.state.a11y_enabled = false;
  const A11ySnapshot off = rig.frame();
  EXPECT_EQ(A11yRig::count_prefix(off, "Row "), 0u);
  EXPECT_EQ(A11yRig::count_prefix(off, "Col "), 0u);
}

// Fills a card view with more rows than the cap of 48 and checks that the nodes stop there.
TEST(TableA11y, CardsGiveRowNodesOnlyAndAtMost48) {
  A11yRig rig;
  rig.state = MegaTableState::make(file_columns(), 23, 4.0);  // small rows: all 23 in view
  // A threshold far above the table's width forces the card layout, which is asserted before
  // anything is counted.
  rig.state.card_threshold = 10000.0f;
  // With 200 rows in the model and rows 4 px high, the view has more than 48 rows to offer.
  for (std::size_t i = 23; i < 200; ++i) rig.model.rows.push_back({"n", "", "0"});
  rig.frame();
  const A11ySnapshot s = rig.frame();
  ASSERT_TRUE(rig.state.card_mode);
  EXPECT_EQ(A11yRig::count_prefix(s, "Col "), 0u);
  EXPECT_EQ(A11yRig::count_prefix(s, "Row "), 48u);
  const A11yNode* row = A11yRig::find(s, "Row 0 (source 0)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, kind_of(WidgetKind::Row));
  // Without cell nodes, the count for "Row " above is a count of rows alone.
  EXPECT_TRUE(std::none_of(s.nodes.begin(), s.nodes.end(), [](const A11yNode& n) { return n.name.find(", Col ") != std::string::npos; }));
}

}  // namespace a11y_test
