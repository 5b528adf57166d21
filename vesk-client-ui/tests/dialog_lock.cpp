// The lock page: which paths each action sends, the presets, the notice of
// the steal flag and the reasons.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_page_fixture.hpp"

namespace vesk_client_ui::app {
namespace dialog_lock_test {

using dialog_page_fixture::DialogPageTest;
using welmo_core::context::WidgetKind;

// Drives the lock page through its three actions, the comment presets and the steal switch, and
// checks the arguments each action submits. Tasks are only recorded, so the page stays busy after
// an action until the test calls end_busy, which has to happen before the next button can be
// clicked. Values set on the app directly need a step before the page shows them.
class LockPageTest : public DialogPageTest {};

TEST_F(LockPageTest, LockAndUnlockSendEveryTargetInOrderAndWatchOnlyTheFirst) {
  const std::string root = workspace();
  // Out of alphabetical order on purpose: a list sorted on the way to the task would no longer
  // match.
  const std::vector<std::string> targets{root + "/b.psd", root + "/a.psd", root + "/c.psd"};
  start("lock", targets, root);
  app().lock_reason_input.set_text("Hero pass");
  driver().step();
  ASSERT_TRUE(driver().click("Acquire Lock", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_lock"), 1u);
  // The task takes its paths as one text, separated by line breaks, with none after the last.
  const std::string joined = targets[0] + "\n" + targets[1] + "\n" + targets[2];
  EXPECT_EQ(bridge().last("task_dialog_lock")->args,
            (std::vector<std::pair<std::string, std::string>>{
                {"root", root}, {"paths", joined}, {"comment", "Hero pass"}, {"steal", "false"}}));
  EXPECT_TRUE(app().busy);
  EXPECT_EQ(app().lock_reason_input.buffer.text(), "Hero pass") << "the comment stays";

  // Ends what the lock began; while busy, Unlock would be disabled and the click below would fail.
  app().end_busy();
  app().lock_steal_force = true;
  driver().step();
  ASSERT_TRUE(driver().click("Unlock", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_unlock"), 1u);
  EXPECT_EQ(bridge().last("task_dialog_unlock")->arg("paths"), joined);
  // The flag that steals a lock when locking is sent as force when unlocking.
  EXPECT_EQ(bridge().last("task_dialog_unlock")->arg("force"), "true");

  app().end_busy();
  driver().step();
  ASSERT_TRUE(driver().click("Watch Lock", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_watch_lock"), 1u);
  // Of the three targets only the first is watched, under "path" and not "paths".
  EXPECT_EQ(bridge().last("task_dialog_watch_lock")->args,
            (std::vector<std::pair<std::string, std::string>>{{"root", root}, {"path", targets[0]}}));
}

TEST_F(LockPageTest, WithoutTargetsTheRootAloneAndAnEmptyCommentIsSentEmpty) {
  const std::string root = workspace();
  start("lock", {}, root);
  ASSERT_TRUE(driver().click("Acquire Lock", WidgetKind::Button));
  ASSERT_EQ(bridge().submits("task_dialog_lock"), 1u);
  // The root takes the place of the missing targets, with no line break added.
  EXPECT_EQ(bridge().last("task_dialog_lock")->arg("paths"), root);
  // The argument is present and empty, which is not the same as being left out.
  EXPECT_EQ(bridge().last("task_dialog_lock")->arg("comment"), "");
}

TEST_F(LockPageTest, APresetReplacesTheCommentAndTheStealFlagSwitchesTheNotice) {
  start("lock", {}, workspace());
  app().lock_reason_input.set_text("typed by hand");
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("Safe Exclusive Lock"));
  ASSERT_TRUE(driver().click("+ VFX Pass", WidgetKind::Button));
  // The preset's text goes in without the "+ " of its button, and nothing typed before remains.
  EXPECT_EQ(app().lock_reason_input.buffer.text(), "VFX Pass");
  for (const char* preset : {"+ Retexturing", "+ Animation Fix", "+ Level Assembly"})
    EXPECT_TRUE(has(preset, WidgetKind::Button)) << preset;

  ASSERT_TRUE(driver().click("Steal / Force Break existing lock"));
  EXPECT_TRUE(app().lock_steal_force);
  // The click has set the flag; the notice changes only once a new frame is drawn.
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("Force / Steal Mode Active"));
  EXPECT_FALSE(driver().snapshot_has_text("Safe Exclusive Lock"));
}

TEST_F(LockPageTest, NoWorkspaceThenBusyDisableTheThreeActions) {
  // A target alone is not enough: without an open workspace all three actions are disabled.
  start("lock", {"/studio/hero.psd"});
  for (const char* action : {"Acquire Lock", "Unlock", "Watch Lock"}) EXPECT_TRUE(disabled(action)) << action;
  // Clicking a disabled button reports failure, and the count below confirms that no task slipped
  // through.
  EXPECT_FALSE(driver().click("Acquire Lock", WidgetKind::Button));
  EXPECT_EQ(bridge().submits(), 0u);

  // This time a workspace is open, so busy is the only thing left to disable the actions.
  start("lock", {}, workspace());
  app().begin_busy("other");
  driver().step();
  for (const char* action : {"Acquire Lock", "Unlock", "Watch Lock"}) EXPECT_TRUE(disabled(action)) << action;
}

}  // namespace dialog_lock_test
}  // namespace vesk_client_ui::app
