// The undo page: which button waits for what, the revert's copies and the
// operation rows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"

namespace vesk_client_ui::app {
namespace dialog_undo_test {

using dialog_page_fixture::DialogPageTest;
using welmo_core::context::WidgetKind;

// Drives the undo page frame by frame and checks what it draws and what it submits. A test opens
// the page with start, writes directly into the fields of app(), steps the driver so the page is
// drawn from those values, then clicks a button or looks for text. Clicks are judged by the task
// name and arguments that the bridge recorded. Starting without a root gives a page that has no
// workspace.
class UndoPageTest : public DialogPageTest {};

vesk_core::oplog_records::WorkspaceOperation op(std::uint64_t id, std::int64_t at, std::string command) {
  vesk_core::oplog_records::WorkspaceOperation o;
  o.op_id = id;
  o.timestamp_utc = at;
  o.command_invoked = std::move(command);
  return o;
}

TEST_F(UndoPageTest, AnEmptyLogStopsUndoOnlyAndRedoStillRuns) {
  const std::string root = workspace();
  start("undo", {}, root);
  EXPECT_TRUE(disabled("Undo Last Action"));
  ASSERT_TRUE(driver().click("Redo Action", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_redo"), 1u);
  EXPECT_EQ(bridge().last("task_dialog_redo")->arg("root"), root);

  // The click on redo leaves an operation running, and a busy page keeps undo disabled, so the
  // busy state has to end before the new log entry can enable the button.
  app().end_busy();
  app().oplog_entries = {op(17, 1'700'000'000, "vesk add Art/hero.psd")};
  driver().step();
  ASSERT_TRUE(driver().click("Undo Last Action", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_undo"), 1u);
  driver().step();
  EXPECT_TRUE(disabled("Undo Last Action")) << "busy from the first click on";
  EXPECT_FALSE(driver().click("Undo Last Action", WidgetKind::Button));
  EXPECT_EQ(bridge().submits("task_dialog_undo"), 1u);
}

TEST_F(UndoPageTest, RevertSendsTheRevisionAndTheReasonAsTyped) {
  const std::string root = workspace();
  start("undo", {}, root);
  EXPECT_TRUE(has("Enter a revision number (e.g. 42) to revert", WidgetKind::Label));
  EXPECT_TRUE(disabled("Revert Revision"));
  app().revert_revision_input.set_text("0");
  driver().step();
  EXPECT_TRUE(has("Revision must be a positive whole number", WidgetKind::Label));

  // The revision is normalised and the reason is not: " +42 " is submitted as "42", while the
  // reason keeps its outer spaces.
  app().revert_revision_input.set_text(" +42 ");
  app().repo_undo_reason_input.set_text("  broke the build ");
  driver().step();
  ASSERT_TRUE(driver().click("Revert Revision", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_repo_undo"), 1u);
  EXPECT_EQ(bridge().last("task_repo_undo")->args,
            (std::vector<std::pair<std::string, std::string>>{
                {"root", root}, {"revision", "42"}, {"reason", "  broke the build "}}));
  EXPECT_EQ(app().revert_revision_input.buffer.text(), " +42 ") << "the fields keep their texts";

  // With no root, the missing workspace takes the place of the number hint, even for "abc".
  start("undo");
  app().revert_revision_input.set_text("abc");
  driver().step();
  EXPECT_TRUE(has("No workspace detected", WidgetKind::Label)) << "the text is not judged";
  EXPECT_FALSE(has("Revision must be a positive whole number", WidgetKind::Label));
}

TEST_F(UndoPageTest, RowsShowTheOperationAndHowLongAgo) {
  start("undo", {}, workspace());
  const auto now = static_cast<std::int64_t>(app().now_seconds);
  // Ages round down to whole units: 90 s gives 1m, and 7200 s is exactly 2h.
  app().oplog_entries = {op(17, now - 90, "vesk lock Art/hero.psd"), op(16, now - 7200, "vesk add Art")};
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("#17 \u00B7 1m ago"));
  EXPECT_TRUE(driver().snapshot_has_text("vesk lock Art/hero.psd"));
  EXPECT_TRUE(driver().snapshot_has_text("#16 \u00B7 2h ago"));
}

}  // namespace dialog_undo_test
}  // namespace vesk_client_ui::app
