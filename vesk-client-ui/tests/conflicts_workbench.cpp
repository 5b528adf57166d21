// The conflicts workbench through the whole client: a ClientDriver with its
// tasks recorded, the scan's entries delivered as the scan task would, and
// the user's clicks at the drawn widgets.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/theme.hpp"

namespace vesk_client_ui::app {
namespace conflicts_workbench_test {

namespace fs = std::filesystem;
using commands::ConflictRow;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

ConflictRow conflict(std::string path, bool sides, bool markers, std::string tool = "kdiff3") {
  ConflictRow row;
  row.path = std::move(path);
  row.local_path = "/nowhere/" + row.path;
  row.merge_tool = std::move(tool);
  row.has_side_files = sides;
  row.has_markers = markers;
  return row;
}

vesk_client::ops::LockRow lock(std::string path, std::string comment = "") {
  vesk_client::ops::LockRow row;
  row.repo_path = std::move(path);
  row.owner = "ana";
  row.comment = std::move(comment);
  return row;
}

class WorkbenchTest : public ::testing::Test {
 protected:
  void start(bool workspace = true) {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(rec_);
    fs::create_directories(root_ / "Art");
    std::ofstream(root_ / "Art" / "hero.png") << "png";
    vesk_testing::write_recorder(home_.path() / "bin" / "explorer", rec_ / "explorer");
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = 1360, .height = 900, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    driver().step();
    if (workspace) {
      commands::WorkspaceStatusView view;
      view.root = root_.string();
      view.branch_path = "main";
      bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    }
    app().page = 6;
    driver().step();
    bridge().clear();
  }
  void show(std::vector<ConflictRow> rows) {
    bridge().deliver(ui::event::ConflictsLoaded{std::move(rows)});
    driver().step();
    driver().step();
    bridge().clear();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  // A press that may find the button disabled.
  void try_click(std::string_view name) {
    (void)driver_->click(name, WidgetKind::Button);
    driver_->step();
  }
  void click(std::string_view name, std::optional<WidgetKind> kind = WidgetKind::Button) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }

  // The theme the frame draws with: the runner's, as the appearance picks it.
  welmo_theme::tokens::ThemeTokens theme() {
    return vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver_->runner().tokens()).tokens;
  }
  // The steps the stepper draws as done: each done step has its check icon
  // just left of its label, in emerald, and its label in emerald ink.
  std::size_t done_steps() {
    const welmo_theme::tokens::ThemeTokens t = theme();
    std::size_t done = 0;
    for (const char* label : {"1. Scan Conflicts", "2. Compare 3-Way", "3. Resolve", "4. Commit"}) {
      const auto* node = driver_->find(label);
      EXPECT_NE(node, nullptr) << label;
      if (node == nullptr) continue;
      const auto& r = node->rect;
      const bool icon = driver_->rect_holds_colour({r[0] - 24.0f, r[1], 22.0f, r[3]}, t.emerald.dot, 12);
      const bool ink = driver_->rect_holds_colour(r, t.emerald.text, 12);
      EXPECT_EQ(icon, ink) << label;
      if (icon) ++done;
    }
    return done;
  }

  vesk_testing::TempDir home_{"vesk-conflicts"};
  fs::path root_ = home_.path() / "Studio Project";
  fs::path rec_ = home_.path() / "rec";
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(WorkbenchTest, BadgesCountsAndDistinctCardIds) {
  start();
  EXPECT_TRUE(has("conflicts_empty_card"));
  EXPECT_TRUE(has("0 conflicted", WidgetKind::Badge));

  const std::string prefix = "Art/" + std::string(200, 'a');
  show({conflict(prefix + "/one.txt", false, true), conflict(prefix + "/two.txt", true, false)});
  EXPECT_TRUE(has("conflict_card_" + prefix + "/one.txt"));
  EXPECT_TRUE(has("conflict_card_" + prefix + "/two.txt"));
  EXPECT_TRUE(has("2 conflicted", WidgetKind::Badge));
  EXPECT_TRUE(has("MARKERS PENDING", WidgetKind::Badge));
  EXPECT_TRUE(has("3-WAY READY", WidgetKind::Badge));
  EXPECT_FALSE(has("conflicts_empty_card"));

  show({conflict("a.txt", false, true), conflict("b.txt", false, false)});

  click("Modified (0)", std::nullopt);
  EXPECT_EQ(app().page, 0u);
}

// The step by what the drawn frame shows: nothing left (Commit is current),
// any entry with its three sides (Compare is), else Resolve is.
TEST_F(WorkbenchTest, TheStepperShowsTheStepOfTheList) {
  start();
  const struct {
    std::vector<ConflictRow> rows;
    std::size_t done;
  } cases[] = {
      {{}, 3},
      {{conflict("a.txt", false, true), conflict("b.png", true, false)}, 1},
      {{conflict("a.txt", false, true), conflict("c.txt", false, false)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    show(c.rows);
    EXPECT_EQ(done_steps(), c.done);
  }
}

TEST_F(WorkbenchTest, EachActionRecordsItsTask) {
  start();
  show({conflict("//Art/hero.png", true, false)});

  click("Accept Mine (Local)");
  ASSERT_TRUE(app().pending_conflict_choice);
  EXPECT_EQ(app().pending_conflict_choice->side, "mine");
  EXPECT_TRUE(app().confirm_conflict_open);
  app().confirm_conflict_open = false;
  app().pending_conflict_choice.reset();
  driver().step();

  click("Accept Base");
  const TaskRecord* base = bridge().last("task_resolve_conflict");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->arg("mode"), "base");
  EXPECT_EQ(base->arg("path"), "//Art/hero.png");
  EXPECT_EQ(base->arg("root"), root_.string());
  app().end_busy();
  driver().step();

  click("Mark Resolved");
  const TaskRecord* working = bridge().last("task_resolve_conflict_working");
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working->arg("mode"), "working");
  app().end_busy();
  driver().step();

  click("Merge in kdiff3");
  const TaskRecord* merge = bridge().last("task_conflict_merge_tool");
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->arg("busy"), "Waiting for merge tool on //Art/hero.png...");
  EXPECT_EQ(app().busy_labels.back(), "Waiting for merge tool on //Art/hero.png...");
  driver().step();

  // Busy: the resolutions and the merge wait; Explorer does not.
  bridge().clear();
  try_click("Accept Base");
  try_click("Merge in kdiff3");
  EXPECT_EQ(bridge().submits(), 0u);
  click("Open in Explorer");
  EXPECT_EQ(vesk_testing::wait_record(rec_ / "explorer"),
            fmt::format("/select,{}\n", (root_ / "Art" / "hero.png").string()));
}

TEST_F(WorkbenchTest, MarkersBlockMarkResolvedAndToolsWithoutAProgramAskForSettings) {
  start();
  show({conflict("a.txt", false, true, "internal-preview")});
  EXPECT_TRUE(has("Remove <<<<<<< conflict markers from this file before marking resolved"));
  try_click("Mark Resolved");
  EXPECT_EQ(bridge().submits(), 0u);

  for (const char* tool : {"builtin", " "}) {
    show({conflict("a.txt", false, false, tool)});
    EXPECT_TRUE(has("Configure Merge Tool →", WidgetKind::Button)) << tool;
  }
  show({conflict("a.txt", false, false, "Internal-thing")});
  EXPECT_TRUE(has("Merge in Internal-thing", WidgetKind::Button));
  show({conflict("a.txt", false, false, "internal-preview")});
  click("Configure Merge Tool →");
  EXPECT_EQ(app().settings_tab, 1u);
}

TEST_F(WorkbenchTest, WithoutAWorkspaceOnlyTheMergeButtonShowsAndDoesNothing) {
  start(false);
  app().conflicts = {conflict("a.txt", false, false)};
  driver().step();
  EXPECT_FALSE(has("Accept Base", WidgetKind::Button));
  try_click("Rescan Conflicts");
  try_click("Merge in kdiff3");
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(WorkbenchTest, LocksCardListsSixAndUnlockAsksWithForce) {
  start();
  std::vector<vesk_client::ops::LockRow> locks;
  for (int i = 0; i < 7; ++i) locks.push_back(lock(fmt::format("Art/l{}.png", i), i == 0 ? "  " : "wip"));
  app().locks = locks;
  app().lock_steal_force = true;
  driver().step();
  EXPECT_TRUE(has("conflicts_empty_card"));
  EXPECT_TRUE(has("7 Active Locks", WidgetKind::Badge));
  EXPECT_TRUE(has("Art/l5.png"));
  EXPECT_FALSE(has("Art/l6.png"));
  EXPECT_FALSE(has("  ", WidgetKind::Badge));
  EXPECT_TRUE(has("wip", WidgetKind::Badge));

  click("Unlock");
  EXPECT_TRUE(app().confirm_unlock_open);
  EXPECT_TRUE(app().pending_unlock_force);
  EXPECT_EQ(app().pending_unlock_path, "Art/l0.png");
  driver().step();
  EXPECT_TRUE(has("Force-Break Lock?"));
  EXPECT_TRUE(has("Force Unlock", WidgetKind::Button));
}

// The screenshot tour's picture of the workbench with two conflicts, one
// of them with its three-way preview.
TEST_F(WorkbenchTest, TourShotWithTwoConflicts) {
  start();
  app().locks = {lock("Art/hero.png", "retouching")};
  show({conflict("Art/hero.png", true, false), conflict("Source/level.txt", false, true)});
  driver().step();
  // The three columns share the card's row, whatever their lines' lengths:
  // their title badges stand at equal steps, the last inside the window.
  std::vector<float> lefts;
  for (const char* title : {"MINE", "BASE", "THEIRS"}) {
    const auto* node = driver().find(title, WidgetKind::Badge);
    ASSERT_NE(node, nullptr) << title;
    lefts.push_back(node->rect[0]);
  }
  EXPECT_NEAR(lefts[1] - lefts[0], lefts[2] - lefts[1], 2.0f);
  EXPECT_LT(lefts[2] + (lefts[1] - lefts[0]), 1360.0f);
  EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / "conflicts-tour.png"));
}

}  // namespace conflicts_workbench_test
}  // namespace vesk_client_ui::app
