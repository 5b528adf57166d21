/*
 * Checks what one frame of the table does around its drawing: handing changes to the model,
 * reporting events, keeping per-column arrays in step, restoring the layout and advancing
 * animations. MegaTable::show() draws and leaves requests pending in the state, and post_frame()
 * then passes them to the model. The first test calls the two by hand, the others go through
 * mega_table(), which returns the frame's response. The model logs its calls as text, so their
 * order can be compared.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace frame_test {

using namespace welmo_table::table;
using welmo_table::testing::VecModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

MegaTableState three_columns(std::size_t rows) {
  return MegaTableState::make(
      {ColumnSpec::make("a", 80.0f), ColumnSpec::make("b", 80.0f), ColumnSpec::make("c", 80.0f)}, rows, 28.0);
}

// Cells count up row by row, so row 1, column 2 holds "6".
VecModel three_rows() { return VecModel({{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}}); }

TEST(PostFrame, ModelChangesComeAfterTheFrameInOrder) {
  WidgetHarness h;
  VecModel model = three_rows();
  MegaTableState s = three_columns(3);
  std::vector<std::string> during_show;
  h.frame([&](welmo_core::context::Context& ctx) {
    // Queued as move, toggle, expand, the reverse of the order expected below. The order therefore
    // belongs to post_frame() and not to the caller.
    s.pending_move = PendingMove{{2}, 0};
    s.pending_toggle = PendingToggle{1, true};
    s.pending_tree_request = kExpandAll;
    MegaTable::show(s, ctx, h.theme(), model, h.engine());
    // Copied between the two calls; the log read after post_frame() could not tell which of them
    // reached the model.
    during_show = model.calls;
    MegaTable::post_frame(s, model);
  });
  EXPECT_TRUE(during_show.empty());
  EXPECT_EQ(model.calls, (std::vector<std::string>{"expand_all", "toggle 1 true", "move 2 -> 0"}));
  EXPECT_FALSE(s.pending_move || s.pending_toggle);
  EXPECT_EQ(s.pending_tree_request, kNoTreeRequest);
  EXPECT_TRUE(s.aggregates_stale);

  // The next frame has nothing left to hand over.
  model.calls.clear();
  h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); });
  EXPECT_TRUE(model.calls.empty());
}

TEST(PostFrame, RejectedEditReopensAcceptedEditReports) {
  WidgetHarness h;
  VecModel model = three_rows();
  model.reject_edits_with = "not a number";
  MegaTableState s = three_columns(3);
  s.open_editor(1, 2, "6", CellEditor{TextEditor{}});
  s.edit_buffer = "six";
  // Closing does not call the model yet. The edit waits for the next frame, which is where the
  // model can reject it.
  s.close_editor();
  MegaTableResponse r;
  h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(s, ctx, h.theme(), model, h.engine()); });
  EXPECT_EQ(model.calls, (std::vector<std::string>{"set 1 2 six"}));
  EXPECT_EQ(s.edit_cell, (ModelCell{1, 2}));
  EXPECT_EQ(s.edit_buffer, "six");
  // The editor reopens with the caret behind the rejected text, three characters long.
  EXPECT_EQ(s.edit_caret, 3u);
  EXPECT_EQ(s.edit_error, "not a number");
  // Still exactly the starting kick, since no animation step has run on it so far.
  EXPECT_EQ(s.editor_shake.velocity, 14.0f);
  EXPECT_FALSE(s.editor_shake.settled);
  EXPECT_FALSE(r.edit_committed);

  model.reject_edits_with.reset();
  // The rejected editor is open on the same cell, so replacing the text is enough for a second
  // try.
  s.edit_buffer = "66";
  s.close_editor();
  h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(s, ctx, h.theme(), model, h.engine()); });
  EXPECT_EQ(r.edit_committed, (ModelCell{1, 2}));
  EXPECT_EQ(model.rows[1][2], "66");
  EXPECT_FALSE(s.edit_error);
  EXPECT_EQ(s.cell_flash, 1.0f);
  EXPECT_EQ(s.flash_cell, (ModelCell{1, 2}));
}

TEST(Show, AnIdleFrameReportsNothing) {
  WidgetHarness h;
  VecModel model = three_rows();
  MegaTableState s = three_columns(3);
  // Left over from an earlier frame, as it were; a frame has to start from an empty response or
  // these would be reported again.
  s.response.row_clicked = 1;
  s.response.selection_changed = true;
  MegaTableResponse r;
  h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(s, ctx, h.theme(), model, h.engine()); });
  EXPECT_FALSE(r.hovered_row);  // the pointer is outside the window
  EXPECT_FALSE(r.row_clicked || r.edit_committed || r.sort_changed || r.context_request || r.file_drop_row);
  EXPECT_FALSE(r.selection_changed || r.reached_end || r.filters_cleared || r.exported);
}

TEST(Show, ColumnArraysFollowTheColumns) {
  WidgetHarness h;
  VecModel model = three_rows();
  MegaTableState s = three_columns(3);
  s.column_order = {2, 0, 1};
  auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); }); };
  frame();
  // Cleared by hand so that the flag seen below can only come from the removed column.
  s.aggregates_stale = false;
  s.columns.pop_back();
  frame();
  EXPECT_EQ(s.filters.size(), 2u);
  EXPECT_EQ(s.footer_texts.size(), 2u);
  EXPECT_EQ(s.header_springs.hover.size(), 2u);
  EXPECT_EQ(s.header_springs.pulse.size(), 2u);
  EXPECT_EQ(s.measured_widths.size(), 2u);
  EXPECT_TRUE(s.aggregates_stale);
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{0, 1}));

  s.columns.push_back(ColumnSpec::make("c", 80.0f));
  // Not a permutation of three columns: 0 appears twice and 1 is absent. The frame has to repair
  // it before using it as indices.
  s.column_order = {0, 0, 2};
  frame();
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{0, 1, 2}));
  // A new column's pulse starts at its resting value of 1, so it does not animate on arrival.
  EXPECT_EQ(s.header_springs.pulse.back().value, 1.0f);
}

TEST(Show, RestoresThePersistedLayoutOnce) {
  WidgetHarness h;
  VecModel model = three_rows();
  MegaTableState s = three_columns(3);
  s.persist_key = "t";
  h.ctx().memory.set("t", "col_order", "2,1,0");
  auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); }); };
  frame();
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{2, 1, 0}));
  // The stored order is still "2,1,0", so restoring on a second frame would undo this change.
  s.column_order = {0, 1, 2};
  frame();
  EXPECT_EQ(s.column_order, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Show, FrameStepIsClamped) {
  struct Case {
    float frame_seconds;
    float want;
  };
  // Steps are held between 1/240 s and 0.05 s: 0.5 comes down to 0.05, 0.001 goes up to about
  // 0.0042, and 0.02 passes unchanged.
  const Case cases[] = {{0.5f, 0.05f}, {0.001f, 1.0f / 240.0f}, {0.02f, 0.02f}};
  for (const auto& c : cases) {
    HarnessOptions o;
    o.dt = c.frame_seconds;
    WidgetHarness h(o);
    VecModel model = three_rows();
    MegaTableState s = three_columns(3);
    auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); }); };
    frame();
    // At time zero there is no earlier frame to measure from, so the fallback step applies and one
    // more frame is needed.
    if (h.ctx().elapsed == 0.0) {
      EXPECT_EQ(s.frame_dt, kFallbackDt);
      frame();
    }
    frame();
    EXPECT_NEAR(s.frame_dt, c.want, 1e-4f) << c.frame_seconds;
  }
}

TEST(Show, FadesAndReducedMotion) {
  HarnessOptions o;
  // The longest step the clamp lets through, so each frame counts in full.
  o.dt = 0.05f;
  WidgetHarness h(o);
  VecModel model = three_rows();
  MegaTableState s = three_columns(3);
  auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(s, ctx, h.theme(), model, h.engine()); }); };
  frame();
  frame();
  s.cell_flash = 1.0f;
  s.flash_cell = ModelCell{0, 0};
  s.copy_flash = 1.0f;
  s.copied_timer = 1.2f;
  int frames = 0;
  // The limit of 100 ends the loop if the flash does not fade. After eight frames 1 - 8 x 0.11 =
  // 0.12 is left, and the ninth brings it down to 0.01, which is taken as zero.
  while (s.cell_flash > 0.0f && frames < 100) {
    frame();
    ++frames;
  }
  // 2.2 x 0.05 per frame: cleared once 0.99 is used up, on the 9th frame.
  EXPECT_EQ(frames, 9);
  EXPECT_FALSE(s.flash_cell);
  EXPECT_NEAR(s.copied_timer, 1.2f - 9 * 0.05f, 1e-4f);

  h.theme().reduced_motion = true;
  s.editor_shake.velocity = 14.0f;
  // Marked as moving; a spring flagged as settled could be skipped, and the check would prove
  // nothing.
  s.editor_shake.settled = 0;
  // A header spring on its way (the pulse of a header click) rests at once.
  s.header_springs.pulse[1].value = 0.5f;
  s.header_springs.pulse[1].settled = 0;
  s.focus_ring[2].target = 40.0f;
  s.focus_ring[2].settled = 0;
  frame();
  EXPECT_EQ(s.editor_shake.velocity, 0.0f);
  EXPECT_EQ(s.header_springs.pulse[1].value, 1.0f);
  EXPECT_EQ(s.focus_ring[2].value, 40.0f);
}

}  // namespace frame_test
