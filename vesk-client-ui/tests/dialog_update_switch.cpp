// The update and switch pages: the sync's target and busy label from the
// field, and the switch's copies taken at the click.

#include <string>

#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"

namespace vesk_client_ui::app {
namespace dialog_update_switch_test {

using dialog_page_fixture::DialogPageTest;
using welmo_core::context::WidgetKind;

// Checks the update and switch pages by filling their fields, stepping a frame, clicking the
// button and comparing the recorded submission. Each round of a loop calls start again, and the
// bridge then holds one submission of the task, so rounds do not add up. Both pages are also
// started without a root, where the hint reports the missing workspace.
class UpdatePageTest : public DialogPageTest {};

TEST_F(UpdatePageTest, TheFieldPicksTheTargetAndTheBusyLabel) {
  const std::string root = workspace();
  // An unset target means the sync goes to the latest head. Blank text and text that is not a
  // number both end there without an error, while " 42 " is trimmed to "42" and names r42 in the
  // label.
  const struct {
    const char* field;
    bool portuguese;
    std::optional<std::string> target;
    const char* label;
  } cases[] = {
      {"", false, std::nullopt, "Syncing workspace to latest HEAD..."},
      {"   ", false, std::nullopt, "Syncing workspace to latest HEAD..."},
      {"abc", false, std::nullopt, "Syncing workspace to latest HEAD..."},
      {" 42 ", false, "42", "Syncing workspace to r42..."},
      {" 42 ", true, "42", "Sincronizando workspace para r42..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    start("update", {}, root);
    app().portuguese = c.portuguese;
    app().checkout_revision_input.set_text(c.field);
    driver().step();
    ASSERT_TRUE(driver().click(c.portuguese ? "Sincronizar" : "Sync / Update", WidgetKind::Button));
    ASSERT_EQ(bridge().submits("task_sync_to_head"), 1u);
    // The argument may be absent, so it is turned into an optional string: a missing target then
    // compares equal to nullopt and stays distinct from an empty one.
    const auto target = bridge().last("task_sync_to_head")->arg("target");
    EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.target);
    ASSERT_FALSE(app().busy_labels.empty());
    EXPECT_EQ(app().busy_labels.back(), c.label);
    EXPECT_EQ(app().checkout_revision_input.buffer.text(), c.field) << "the field keeps its text";
  }
}

TEST_F(UpdatePageTest, AnyBusyOperationReadsSyncing) {
  start("update", {}, workspace());
  EXPECT_TRUE(enabled("Sync / Update"));
  // The label is a lock's on purpose: the hint still reads "Syncing...", so it depends on the busy
  // state and not on which operation runs.
  app().begin_busy("Locking Art/hero.psd...");
  driver().step();
  EXPECT_TRUE(disabled("Sync / Update"));
  EXPECT_TRUE(has("Syncing...", WidgetKind::Label)) << "the hint line";
  start("update");
  EXPECT_TRUE(has("No workspace detected", WidgetKind::Label));
}

class SwitchPageTest : public DialogPageTest {};

TEST_F(SwitchPageTest, SendsTheUntrimmedNameAndAutoStashAsReadAtTheClick) {
  const std::string root = workspace();
  for (const bool stash : {true, false}) {
    SCOPED_TRACE(stash);
    start("switch", {}, root);
    app().branch_name_input.set_text("  feature/hero ");
    // Set after start, so the submitted "true" or "false" must come from the current value.
    app().auto_stash = stash;
    driver().step();
    ASSERT_TRUE(driver().click("Switch Branch", WidgetKind::Button));
    ASSERT_EQ(bridge().submits("task_dialog_switch_branch"), 1u);
    EXPECT_EQ(bridge().last("task_dialog_switch_branch")->args,
              (std::vector<std::pair<std::string, std::string>>{
                  {"root", root}, {"branch", "  feature/hero "}, {"auto_stash", stash ? "true" : "false"}}));
    EXPECT_TRUE(app().busy);
  }
}

TEST_F(SwitchPageTest, ABlankNameDisablesTheButtonWithItsHint) {
  start("switch", {}, workspace());
  // Spaces alone count as no name, but spaces around a real name do not disable the button.
  app().branch_name_input.set_text("   ");
  driver().step();
  EXPECT_TRUE(disabled("Switch Branch"));
  EXPECT_TRUE(has("Enter target branch name first", WidgetKind::Label));
  app().branch_name_input.set_text(" main ");
  driver().step();
  EXPECT_TRUE(enabled("Switch Branch"));
  EXPECT_FALSE(has("Enter target branch name first", WidgetKind::Label));
  start("switch");
  // The name is valid here, so the hint can only come from the missing workspace.
  app().branch_name_input.set_text("main");
  driver().step();
  EXPECT_TRUE(has("No workspace detected", WidgetKind::Label));
}

}  // namespace dialog_update_switch_test
}  // namespace vesk_client_ui::app
