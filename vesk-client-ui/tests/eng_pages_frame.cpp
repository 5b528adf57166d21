// The engineering pages through the whole client: a ClientDriver with its
// tasks recorded, the status delivered as the status task would, and the
// user's clicks at the drawn widgets.

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "welmo-core/id.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::app {
namespace eng_pages_frame_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::workspace::StatusRow;
using welmo_core::context::WidgetKind;

// Drives the whole client through a ClientDriver and checks what it draws, which tasks it submits
// and which programs it starts. Each test calls start() to build a client over a temporary home,
// then usually load() to deliver a status through the recording bridge. It then sets app() fields
// or clicks widgets, and steps a frame so that the change is drawn before it looks. Tasks are
// recorded and not run, so a test ends the busy state itself and supplies results by hand. Both
// start() and load() finish by clearing the bridge, which leaves only the test's own tasks to
// count.
StatusRow change(std::string path, std::string status, std::optional<std::string> owner = std::nullopt,
                 std::string changelist = "default") {
  StatusRow row;
  row.path = std::move(path);
  row.status = std::move(status);
  row.changelist_id = std::move(changelist);
  row.lock_owner = std::move(owner);
  return row;
}

// driver_ is null until start() has run, and the helpers use it unchecked, so start() comes first
// in each test. An ASSERT inside a helper returns from that helper only; the test body goes on.
class EngPagesTest : public ::testing::Test {
 protected:
  // A client at this width with the workspace open (or none), past sign-in,
  // its tasks recorded; recorders for the file manager and the terminal on
  // a PATH of their own unless `tools` is false.
  void start(std::uint32_t width = 1360, bool workspace = true, bool tools = true) {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(rec_);
    fs::create_directories(root_ / "Art");
    std::ofstream(root_ / "Art" / "hero.png") << "png";
    // Left out, these two make the same clicks fail: PATH holds only this bin folder, so programs
    // installed on the machine are not found in their place.
    if (tools) {
      vesk_testing::write_recorder(home_.path() / "bin" / "explorer", rec_ / "explorer");
      vesk_testing::write_recorder(home_.path() / "bin" / "wt.exe", rec_ / "wt");
    }
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = width, .height = 820, .record_tasks = true});
    // Has to stand before the move below, which takes the driver out of a result that may hold an
    // error.
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // Set before the first step, so that even the first frame is past sign-in.
    app().signed_in_override = true;
    driver().step();
    // Drops what the client submitted while starting, so that counts begin at zero.
    bridge().clear();
  }
  // The status task's result with these changes.
  void load(std::vector<StatusRow> rows, std::optional<std::uint64_t> head = std::nullopt,
            bool head_amended = false, bool vfs = false) {
    commands::WorkspaceStatusView view;
    view.root = root_.string();
    view.branch_path = "main";
    // Tests that pass a head of 5 are therefore level with the server, neither behind nor ahead.
    view.base_rev = 5;
    view.server_head_rev = head;
    // A head comes from the server's part of the status.
    if (head) view.server_reached = true;
    view.head_amended = head_amended;
    view.vfs_enabled = vfs;
    view.changes = std::move(rows);
    // The view moves into the event, so its fields must all be set before this line.
    bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    // Two frames run before a test looks at the result, and the clear after them drops any task
    // the new status set off.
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
  // Press and release on the named node, then one more frame for what the
  // click started to be drawn.
  void click(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }
  void double_click(std::string_view name) {
    const auto* node = driver_->find(name);
    ASSERT_NE(node, nullptr) << name;
    // Copied because the clicks drive the client on, and the node pointer belongs to the frame
    // found above. Both clicks go to the same rectangle with no step of our own between them.
    const auto copy = *node;
    driver_->click_at(copy);
    driver_->click_at(copy);
    driver_->step();
  }
  // Counts the error toasts held at this moment and resets nothing, so a test with several
  // failures expects a running total: 1, then 2.
  std::size_t errors() const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == welmo_widgets::toasts::ToastSeverity::Error) ++n;
    return n;
  }
  // Matches any part of any toast still held, so a check that a text is absent has to come before
  // the action that produces it.
  bool notified(std::string_view text) const {
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Last frame's rectangle of the node named `name` (containers are named
  // by their ids); none when the frame has no such node.
  std::optional<std::array<float, 4>> rect_of(std::string_view name) {
    const auto* node = driver_->find(name);
    if (node == nullptr) return std::nullopt;
    return node->rect;
  }
  // Whether the badge's rectangle in the last CPU frame shows the tone's
  // dot colour, in the theme the client draws its frame with (its preset's,
  // not the runner's base set).
  bool badge_in_tone(std::string_view text, welmo_widgets::basic::Tone tone) {
    const auto* badge = driver_->find(text, WidgetKind::Badge);
    // A missing badge gives false just like a wrong colour, which is why the tests pair a negative
    // check with has() or with a positive one on the same badge.
    if (badge == nullptr) return false;
    const auto rect = badge->rect;
    const auto& cache = app().appearance.theme_cache;
    const welmo_theme::tokens::ThemeTokens theme = cache ? cache->tokens : driver_->runner().tokens();
    return driver_->rect_holds_colour(rect, welmo_widgets::basic::tone_colours(theme, tone).dot, 40);
  }
  // The last CPU frame as a PNG file in the test's build folder.
  void save_png(const std::string& name) {
    const auto pixels = driver_->cpu_pixels();
    // Without a CPU frame no file is written and the test does not fail.
    if (!pixels) return;
    const auto [w, h] = driver_->cpu_extent();
    using namespace vesk_testing::png_writer;
    // Four bytes make a pixel: 8 bits a channel in colour type 6, which is RGBA in PNG. The row
    // length handed to the scanlines is therefore w * 4.
    const Buffer file = png({ihdr(w, h, 8, 6), chunk("IDAT", zlib(unfiltered_scanlines(*pixels, w * 4))), iend()});
    std::ofstream(fs::path(VESK_TEST_BINARY_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::optional<std::string> recorded(const char* program) {
    // Waits because the recorder is a separate process that may write its file after the click has
    // returned.
    return vesk_testing::wait_record(rec_ / program);
  }

  // Order matters here: root_ and rec_ are built from home_, so it is declared first. driver_
  // comes last and is destroyed first, which ends the client before its folder goes away.
  vesk_testing::TempDir home_{"vesk-eng-pages"};
  fs::path root_ = home_.path() / "Studio Project";
  fs::path rec_ = home_.path() / "rec";
  std::unique_ptr<ClientDriver> driver_;
};

// ---- the Changes page's states ----

TEST_F(EngPagesTest, NoRootShowsTheStartCard) {
  start(1360, false);
  EXPECT_TRUE(rect_of("ws_empty_card"));
  EXPECT_FALSE(has("Loading workspace..."));
}

TEST_F(EngPagesTest, RootWithoutStatusIsLoadingThenTheErrorStripItsRetryAndClose) {
  // No load() follows, and the recorded status task brings no result, so the page stays in its
  // loading state.
  start();
  EXPECT_TRUE(has("Loading workspace..."));

  app().status_error = vesk_welmo_common::widgets::ErrorSummary{
      "Workspace unavailable", "The workspace database is locked", "", vesk_welmo_common::widgets::RecoveryAction::None};
  driver().step();
  EXPECT_FALSE(has("Loading workspace..."));
  EXPECT_TRUE(driver().snapshot_has_text("Workspace unavailable"));
  EXPECT_TRUE(has("Selected Workspace Folder"));

  // Retry drops the error and asks again. With still no status, the page falls back to the loading
  // text and not to an empty list.
  click("Retry", WidgetKind::Button);
  EXPECT_FALSE(app().status_error);
  EXPECT_EQ(bridge().submits("task_mounted_workspaces"), 1u);
  EXPECT_TRUE(has("Loading workspace..."));

  app().status_error = vesk_welmo_common::widgets::ErrorSummary{"Workspace unavailable", "locked", "",
                                                                vesk_welmo_common::widgets::RecoveryAction::None};
  driver().step();
  click("Close Workspace", WidgetKind::Button);
  EXPECT_FALSE(app().workspace_root);
  EXPECT_FALSE(app().status_error);
  EXPECT_TRUE(rect_of("ws_empty_card"));
}

TEST_F(EngPagesTest, HeaderCountsAndTheConflictsSegment) {
  start();
  // All three rows count in the header, the untracked one and the unknown word included. With no
  // conflict the segment shows its bare name, without a zero.
  load({change("a.png", "untracked"), change("b.png", "Added"), change("c.txt", "weird")});
  EXPECT_TRUE(has("Modified (3)"));
  EXPECT_TRUE(has("Conflicts"));
  EXPECT_FALSE(driver().snapshot_has_text("Conflicts (0)"));
  click("Conflicts");
  EXPECT_EQ(app().page, 6);
}

// A base amended on the server shows the banner above the composer, and an
// on-demand workspace without a running agent colours the mode badge.
TEST_F(EngPagesTest, TheAmendedBaseBannerAndTheModeWarningFollowTheStatus) {
  start();
  load({change("a.txt", "modified")}, 5);
  EXPECT_FALSE(driver().snapshot_has_text("HEAD r5 was amended remotely"));
  // The head is r5 in both loads, equal to the base, so the banner comes from the amended flag and
  // not from a newer revision.
  load({change("a.txt", "modified")}, 5, true, true);
  EXPECT_TRUE(driver().snapshot_has_text("HEAD r5 was amended remotely"));
  EXPECT_TRUE(has("Sync Now"));
  const auto* mode = driver().find("On-Demand VFS", WidgetKind::Badge);
  ASSERT_NE(mode, nullptr);
  const welmo_theme::tokens::ThemeTokens theme =
      vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver().runner().tokens()).tokens;
  EXPECT_TRUE(driver().rect_holds_colour(
      mode->rect, welmo_widgets::basic::tone_colours(theme, welmo_widgets::basic::Tone::Warning).dot, 40))
      << "no agent runs: the mode badge warns";
}

TEST_F(EngPagesTest, FolderAndTerminalOpenTheRoot) {
  start();
  load({change("a.txt", "modified")});
  click("Folder", WidgetKind::Button);
  // The recorder writes one argument a line. The root's name contains a blank, so a single line
  // shows that the path arrived as one argument.
  EXPECT_EQ(recorded("explorer"), root_.string() + "\n");
  click("Terminal", WidgetKind::Button);
  EXPECT_EQ(recorded("wt"), fmt::format("-d\n{}\n", root_.string()));
  EXPECT_EQ(errors(), 0u);
}

TEST_F(EngPagesTest, FolderAndTerminalWithoutTheirProgramsNotifyOnce) {
  start(1360, true, false);
  load({change("a.txt", "modified")});
  click("Folder", WidgetKind::Button);
  EXPECT_EQ(errors(), 1u);
  click("Terminal", WidgetKind::Button);
  // A running total: one toast from each button, none repeated by the frames in between.
  EXPECT_EQ(errors(), 2u);
}

TEST_F(EngPagesTest, AFilterHidingTheSelectionClearsPathAndRow) {
  start();
  load({change("Art/a.png", "modified"), change("Docs/b.txt", "modified")});
  app().selected_change_path = "Docs/b.txt";
  app().selected_change_row = 1;
  // "art" matches Art/a.png without regard to case and hides Docs/b.txt, the selected row. The
  // index has to go with the path, since it counts visible rows and would now point past the only
  // one left.
  app().changes_filter_input.set_text("art");
  driver().step();
  EXPECT_FALSE(app().selected_change_path);
  EXPECT_FALSE(app().selected_change_row);
}

// ---- the changes list ----

TEST_F(EngPagesTest, BadgeCountsAndTheFilteredOutState) {
  start();
  load({});
  driver().step();
  EXPECT_TRUE(has("0 / 0", WidgetKind::Badge));
  EXPECT_FALSE(badge_in_tone("0 / 0", welmo_widgets::basic::Tone::Info));
  EXPECT_TRUE(badge_in_tone("0 / 0", welmo_widgets::basic::Tone::Success)) << "emerald when there is nothing";
  EXPECT_TRUE(has("Working tree is clean"));

  std::vector<StatusRow> rows;
  // The first three files go to Art and the other seven to Docs, so the filter below shows "3 /
  // 10".
  for (int i = 0; i < 10; ++i) rows.push_back(change(fmt::format("{}/f{}.txt", i < 3 ? "Art" : "Docs", i), "modified"));
  load(rows);
  app().changes_filter_input.set_text("art/");
  driver().step();
  driver().step();
  EXPECT_TRUE(badge_in_tone("3 / 10", welmo_widgets::basic::Tone::Info));
  EXPECT_FALSE(badge_in_tone("3 / 10", welmo_widgets::basic::Tone::Success));

  app().changes_filter_input.set_text("nothing-like-this");
  driver().step();
  EXPECT_TRUE(has("No files match the current filter"));
  click("Clear Filter", WidgetKind::Button);
  EXPECT_EQ(app().changes_filter_input.buffer.text(), "");
}

TEST_F(EngPagesTest, CleanTreeIllustrationExceptUnderDarkHighContrast) {
  start();
  load({});
  driver().step();
  const std::size_t with_art = driver().frame_nodes_of_kind(WidgetKind::Custom);
  app().appearance.prefs.theme_id = "high-contrast";
  // The cache holds tokens made for the earlier preset, so it is dropped together with the change
  // of theme id.
  app().appearance.theme_cache.reset();
  driver().step();
  driver().step();
  EXPECT_TRUE(has("Working tree is clean"));
  // One is added on the left because the counts are unsigned, and taking one from a zero on the
  // right would wrap.
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Custom) + 1, with_art) << "the illustration alone goes";
}

TEST_F(EngPagesTest, ListUpToFourHundredRowsThenTheTableAndTheCompactViewEvenEmpty) {
  start();
  std::vector<StatusRow> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(change(fmt::format("Art/f{:03}.txt", i), "modified"));
  load(rows);
  EXPECT_TRUE(has("Changelist · Lock")) << "the list view's header";
  // The 401st row is the one that tips the page from the list to the table.
  rows.push_back(change("Art/f400.txt", "modified"));
  load(rows);
  EXPECT_FALSE(has("Changelist · Lock"));

  load({});
  // The compact view keeps its table for an empty listing, so the clean-tree message belongs to
  // the list view only.
  app().changes_view = 1;
  driver().step();
  EXPECT_FALSE(has("Working tree is clean"));
}

TEST_F(EngPagesTest, CopyNotifiesOnlyWhenTheClipboardTookThePath) {
  start();
  load({change("/Art/hero.png", "modified")});
  app().selected_change_path = "/Art/hero.png";
  driver().step();
  // The failing copy goes first: notified() searches all toasts held, and after a successful copy
  // the text would already be there.
  driver().display().set_clipboard_busy(true);
  click("Copy", WidgetKind::Button);
  EXPECT_FALSE(notified("Path Copied"));
  EXPECT_EQ(errors(), 1u);
  driver().display().set_clipboard_busy(false);
  click("Copy", WidgetKind::Button);
  EXPECT_TRUE(notified("Path Copied"));
  EXPECT_EQ(driver().clipboard(), "/Art/hero.png") << "copied as stored";
}

TEST_F(EngPagesTest, ExplorerJoinsBelowTheRootAndRefusesEscapes) {
  start();
  load({change("/Art/hero.png", "modified"), change("../x", "modified"), change("a/../../b", "modified"),
        change("C:\\x", "modified")});
  // The leading slash is stored with the path. Explorer reads it as relative to the root, whereas
  // Copy hands it over unchanged.
  app().selected_change_path = "/Art/hero.png";
  driver().step();
  click("Explorer", WidgetKind::Button);
  EXPECT_EQ(recorded("explorer"), fmt::format("/select,{}\n", (root_ / "Art" / "hero.png").string()));
  EXPECT_EQ(errors(), 0u);

  std::size_t expected = 0;
  for (const char* bad : {"../x", "a/../../b", "C:\\x"}) {
    SCOPED_TRACE(bad);
    // Removes the record of the accepted path, which would otherwise make the check for a started
    // program fail.
    fs::remove(rec_ / "explorer");
    app().selected_change_path = bad;
    driver().step();
    click("Explorer", WidgetKind::Button);
    // Errors add up over the loop, so each refused path must bring exactly one more: 1, 2, 3.
    EXPECT_EQ(errors(), ++expected);
    EXPECT_FALSE(fs::exists(rec_ / "explorer"));
  }
}

TEST_F(EngPagesTest, AddAndLockNameThePathInTheirBusyLabels) {
  start();
  load({change("Art/x.png", "untracked"), change("Art/y.png", "modified")});
  app().selected_change_path = "Art/x.png";
  driver().step();
  click("Add", WidgetKind::Button);
  ASSERT_EQ(app().busy_labels.size(), 1u);
  EXPECT_EQ(app().busy_labels.back(), "Adding Art/x.png...");
  const TaskRecord* add = bridge().last("task_add_files");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->arg("path"), "Art/x.png");
  EXPECT_EQ(add->arg("root"), root_.string());
  // Nothing else ends the busy state, as the task is only recorded. Left on, it would switch Lock
  // off with "Operation in progress...".
  app().end_busy();

  app().selected_change_path = "Art/y.png";
  driver().step();
  click("Lock", WidgetKind::Button);
  EXPECT_EQ(app().busy_labels.back(), "Locking Art/y.png...");
  const TaskRecord* lock = bridge().last("task_lock_selected_changes");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->arg("path"), "Art/y.png");
  EXPECT_EQ(lock->count, TaskCount::Writes);
}

TEST_F(EngPagesTest, UnlockAndRevertOnlyAskForTheirConfirmation) {
  start();
  load({change("Art/l.png", "modified", "ana")});
  app().selected_change_path = "Art/l.png";
  // The force choice is taken over into pending_unlock_force at the click, so the confirmation
  // carries it along with the path.
  app().lock_steal_force = true;
  driver().step();
  click("Unlock", WidgetKind::Button);
  EXPECT_EQ(app().pending_unlock_path, "Art/l.png");
  EXPECT_TRUE(app().pending_unlock_force);
  EXPECT_TRUE(app().confirm_unlock_open);
  // Closes the first dialog by hand before going on to Revert, which opens its own.
  app().confirm_unlock_open = false;
  driver().step();
  click("Revert", WidgetKind::Button);
  EXPECT_EQ(app().pending_revert_path, "Art/l.png");
  EXPECT_TRUE(app().confirm_revert_file_open);
  // Counts submits of every task: up to the confirmation, both buttons only fill in pending fields
  // and open a dialog.
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(EngPagesTest, DiffTogglesTheOpenPanelAndATableClickFollowsIt) {
  start();
  load({change("a.txt", "modified"), change("b.txt", "modified")});
  app().selected_change_path = "a.txt";
  driver().step();
  click("Diff", WidgetKind::Button);
  ASSERT_NE(bridge().last("task_local_diff"), nullptr);
  EXPECT_EQ(bridge().last("task_local_diff")->arg("path"), "a.txt");
  EXPECT_TRUE(app().local_diff_open);
  EXPECT_TRUE(has("Local Diff: a.txt"));
  click("Diff", WidgetKind::Button);
  EXPECT_FALSE(app().local_diff_open);

  // Opens the panel again without a click, so that the task found after the clear can only come
  // from choosing the other row.
  app().start_local_diff("a.txt");
  driver().step();
  bridge().clear();
  click("b.txt");
  EXPECT_EQ(app().selected_change_path, "b.txt");
  ASSERT_NE(bridge().last("task_local_diff"), nullptr);
  EXPECT_EQ(bridge().last("task_local_diff")->arg("path"), "b.txt");

  app().changes_view = 1;  // the table follows the same rule
  driver().step();
  driver().step();
  bridge().clear();
  // Cells are named by row and column from zero, so this is a.txt. The table sets the row index
  // along with the path.
  click("Row 0, Col 1 (Path)");
  EXPECT_EQ(app().selected_change_path, "a.txt");
  EXPECT_EQ(app().selected_change_row, 0u);
  ASSERT_NE(bridge().last("task_local_diff"), nullptr);
  EXPECT_EQ(bridge().last("task_local_diff")->arg("path"), "a.txt");
}

// ---- change rows ----

TEST_F(EngPagesTest, RowCellsByState) {
  start();
  // The four rows differ in what their last cell offers. Untracked and conflicted rows show Add
  // and Resolve Conflict in place of the lock badge, so the owners bo and cy do not appear and
  // only ana does. The first row's blank changelist reads as "default", and its path is drawn with
  // forward slashes while the switch keeps the stored backslashes.
  load({change("Art\\Tex\\rock.png", "modified", std::nullopt, "   "), change("New.psd", "UNTRACKED", "bo"),
        change("Map.omap", "Conflicted", "cy"), change("Hero.fbx", "modified", "ana", " x ")});
  EXPECT_TRUE(has("Art/Tex/"));
  EXPECT_TRUE(has("rock.png"));
  EXPECT_TRUE(has("default"));
  EXPECT_TRUE(has(" x "));
  EXPECT_TRUE(has("Select Art\\Tex\\rock.png"));
  EXPECT_FALSE(has("Select New.psd")) << "no switch on an untracked row";
  EXPECT_TRUE(has("+ Add", WidgetKind::Button));
  EXPECT_TRUE(has("Resolve Conflict", WidgetKind::Button));
  EXPECT_FALSE(has("Locked: bo"));
  EXPECT_FALSE(has("Locked: cy"));
  EXPECT_TRUE(has("Locked: ana", WidgetKind::Badge));

  app().portuguese = true;
  driver().step();
  EXPECT_TRUE(has("Trava: ana", WidgetKind::Badge));
  app().portuguese = false;

  app().begin_busy("Working");
  driver().step();
  // Disabled while busy, and resting the pointer on it says why.
  EXPECT_EQ(driver().find("+ Add", WidgetKind::Button), nullptr);
  const auto add = driver().disabled_buttons("+ Add");
  ASSERT_EQ(add.size(), 1u);
  driver().hover_at(add[0]);
  // The hint may take a while to appear over a resting pointer, so frames run until it does, 120
  // at most.
  EXPECT_TRUE(driver().step_frames_until([&] { return driver().snapshot_has_text("Busy..."); }, 120));
  // Unlike + Add, Resolve Conflict stays usable during a running operation.
  const auto* resolve = driver().find("Resolve Conflict", WidgetKind::Button);
  ASSERT_NE(resolve, nullptr);
  EXPECT_EQ(resolve->disabled, 0);
}

TEST_F(EngPagesTest, RowActionsSwitchClickAndDoubleClick) {
  start();
  // The order is relied on below: X.PNG is row 3 and Makefile row 4, counted from zero.
  load({change("Art/a.txt", "modified"), change("Art/New.png", "untracked"), change("Map.omap", "conflicted"),
        change("X.PNG", "modified"), change("Makefile", "modified")});
  const auto* sw = driver().find("Select Art/a.txt");
  ASSERT_NE(sw, nullptr);
  // The switch only marks the file for the commit. The selected path is a separate state, set by a
  // click on the row itself.
  driver().click_at(*sw);
  driver().step();
  EXPECT_TRUE(app().commit_selection.contains("Art/a.txt"));
  EXPECT_FALSE(app().selected_change_path) << "the switch does not select";

  click("+ Add", WidgetKind::Button);
  // The row's button submits a task of its own, not the task_add_files that the Add button above
  // the list uses.
  ASSERT_NE(bridge().last("task_add_file_from_row"), nullptr);
  EXPECT_EQ(bridge().last("task_add_file_from_row")->arg("path"), "Art/New.png");
  EXPECT_EQ(app().busy_labels.back(), "Adding Art/New.png...");
  app().end_busy();

  click("Resolve Conflict", WidgetKind::Button);
  EXPECT_EQ(app().page, 6);
  // Goes back to the Changes page and draws it, since the rows clicked next exist only there.
  app().page = 0;
  driver().step();

  click("Makefile");
  EXPECT_EQ(app().selected_change_path, "Makefile");
  EXPECT_EQ(app().selected_change_row, 4u);
  // Drops what the single click may have started, so the diff found below belongs to the double
  // click.
  bridge().clear();
  double_click("Makefile");
  ASSERT_NE(bridge().last("task_local_diff"), nullptr) << "no extension: a local diff";

  // A media extension, matched without case, sends the double click to the artist preview with the
  // full path below the root, where Makefile got a diff.
  double_click("X.PNG");
  EXPECT_EQ(app().selected_change_path, "X.PNG");
  EXPECT_TRUE(app().artist_mode);
  EXPECT_EQ(app().preview_path_a, (root_ / "X.PNG").string());
  // The artist page takes the reload request in its next frame.
  const app::TaskRecord* load = bridge().last("task_load_preview");
  ASSERT_TRUE(app().reload_a || load != nullptr);
  if (load != nullptr) {
    EXPECT_EQ(load->args.front().second, (root_ / "X.PNG").string());
  }
  EXPECT_EQ(app().page, 0) << "leaving artist mode returns to the page";

  // The table hands a double-clicked row back the same way.
  app().artist_mode = false;
  // Both results of the first double click are undone, so the table has to set them again itself.
  app().preview_path_a.reset();
  app().changes_view = 1;
  driver().step();
  driver().step();
  double_click("Row 3, Col 1 (Path)");
  EXPECT_TRUE(app().artist_mode);
  EXPECT_EQ(app().preview_path_a, (root_ / "X.PNG").string());
}

// ---- local diff panel ----

TEST_F(EngPagesTest, LocalDiffExternalToolCloseAndNoPath) {
  start();
  load({change("a.txt", "modified")});
  // Opens the panel with no path chosen. The external tool is still started, with an empty path
  // argument.
  app().local_diff_open = true;
  driver().step();
  EXPECT_TRUE(has("Local Diff: "));
  click("External Diff", WidgetKind::Button);
  const TaskRecord* tool = bridge().last("task_open_diff_tool");
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->arg("path"), "");
  EXPECT_EQ(tool->arg("title"), "Diff Tool");
  EXPECT_EQ(app().busy_labels.back(), "Running background task...");
  driver().step();
  // Looked up by name alone: a disabled button is not found under WidgetKind::Button, as the + Add
  // check in RowCellsByState shows.
  const auto* external = driver().find("External Diff");
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->disabled, 1) << "Busy...";
  app().end_busy();

  app().start_local_diff("a.txt");
  // Kept to compare after closing: Close only lowers the open flag, while the path and the diff
  // text stay.
  const std::string text = app().local_diff_view.buffer.text();
  driver().step();
  bridge().clear();
  click("External Diff", WidgetKind::Button);
  ASSERT_NE(bridge().last("task_open_diff_tool"), nullptr);
  EXPECT_EQ(bridge().last("task_open_diff_tool")->arg("path"), "a.txt");
  app().end_busy();
  driver().step();
  click("Close", WidgetKind::Button);
  EXPECT_FALSE(app().local_diff_open);
  EXPECT_EQ(app().local_diff_path, "a.txt");
  EXPECT_EQ(app().local_diff_view.buffer.text(), text);
}

// ---- Revision Log and Depot Browser ----

TEST_F(EngPagesTest, RevisionFilterStripAndItsClear) {
  start();
  load({});
  for (std::uint64_t rev : {120u, 12u, 3u}) {
    commands::HistoryRow row;
    row.rev = rev;
    row.author = "ana";
    row.message = "work";
    app().history.push_back(row);
  }
  app().page = 2;
  driver().step();
  EXPECT_FALSE(has("Clear Filter", WidgetKind::Button)) << "no strip for an empty filter";
  app().history_filter_input.set_text("  ");
  driver().step();
  EXPECT_FALSE(has("Clear Filter", WidgetKind::Button)) << "nor for a blank one";
  // Matches r120 and r12 but not r3, hence "2 / 3 revisions".
  app().history_filter_input.set_text("r12");
  driver().step();
  driver().step();
  EXPECT_TRUE(badge_in_tone("2 / 3 revisions", welmo_widgets::basic::Tone::Info));
  app().history_filter_input.set_text("zzz");
  driver().step();
  driver().step();
  EXPECT_TRUE(has("0 / 3 revisions", WidgetKind::Badge));
  EXPECT_FALSE(badge_in_tone("0 / 3 revisions", welmo_widgets::basic::Tone::Info)) << "amber when none shows";
  click("Clear Filter", WidgetKind::Button);
  EXPECT_EQ(app().history_filter_input.buffer.text(), "");
  click("Branches & Graph");
  EXPECT_EQ(app().page, 1);
}

TEST_F(EngPagesTest, MediaStudioKeepsTheDepotPage) {
  start();
  load({});
  app().page = 3;
  driver().step();
  click("Media Studio");
  EXPECT_TRUE(app().artist_mode);
  // Artist mode is a flag beside the page number, so the depot page is still the current one when
  // the mode ends.
  EXPECT_EQ(app().page, 3);
}

TEST_F(EngPagesTest, AFreshDepotListingIsFilteredAtOnceUnlessAFilterIsTyped) {
  start();
  load({});
  commands::DepotRow entry;
  entry.path = "/Art/hero.png";
  entry.kind = "file";
  // Only the raw entries are set. depot_rows, which the page lists, is filled from them in a later
  // frame, and only while the filter is blank.
  app().depot_entries = {entry};
  app().depot_filter_input.set_text("zzz");
  app().page = 3;
  driver().step();
  EXPECT_TRUE(app().depot_rows.empty()) << "a typed filter waits for its own apply";
  app().depot_filter_input.set_text("  ");
  driver().step();
  EXPECT_FALSE(app().depot_rows.empty());
  EXPECT_TRUE(has("Assets"));
}

TEST_F(EngPagesTest, PortugueseTextsOfTheChangesPage) {
  start();
  load({change("a.txt", "modified")});
  // The language is read as each frame is drawn, so switching a running client takes effect with
  // the next step.
  app().portuguese = true;
  app().local_diff_open = true;
  app().local_diff_path = "a.txt";
  driver().step();
  EXPECT_TRUE(has("Modificados (1)"));
  EXPECT_TRUE(has("Conflitos"));
  EXPECT_TRUE(has("Arquivos Modificados e Novos"));
  EXPECT_TRUE(has("Diff Local: a.txt"));
  EXPECT_TRUE(has("Fechar", WidgetKind::Button));
}

TEST_F(EngPagesTest, PageErrorCardRecoveryDismissAndDetails) {
  start();
  load({});
  app().page = 3;
  // Errors are kept by page number, as are the opened details, so this card belongs to page 3
  // alone.
  app().page_errors[3] = vesk_welmo_common::widgets::ErrorSummary{
      "Depot listing failed", "The server did not answer", "timeout after 30 s",
      vesk_welmo_common::widgets::RecoveryAction::Retry};
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("Depot listing failed"));
  bridge().clear();
  click("Retry", WidgetKind::Button);
  EXPECT_EQ(bridge().submits("task_mounted_workspaces"), 1u) << "the retry action refreshes";
  EXPECT_TRUE(app().page_errors.contains(3)) << "a recovery keeps the error until the next load";

  click("Technical details");
  EXPECT_TRUE(app().page_error_details_open.contains(3));

  const auto* dismiss = driver().find("Dismiss");
  ASSERT_NE(dismiss, nullptr);
  driver().click_at(*dismiss);
  driver().step();
  EXPECT_FALSE(app().page_errors.contains(3));
  EXPECT_FALSE(driver().snapshot_has_text("Depot listing failed"));
}

TEST_F(EngPagesTest, EachPageDrawsItsOwnHeader) {
  start();
  load({});
  const char* headers[] = {"ws_changes_hdr", "hist_page_hdr", "assets_depot_hdr"};
  // Pages other than 0, 2 and 3 must show none of the three headers, which the same comparisons
  // cover.
  for (std::uint8_t page = 0; page < 10; ++page) {
    // Cast because a std::uint8_t would be printed as a character and not as a number.
    SCOPED_TRACE(static_cast<int>(page));
    app().page = page;
    driver().step();
    EXPECT_EQ(has(headers[0]), page == 0);
    EXPECT_EQ(has(headers[1]), page == 2);
    EXPECT_EQ(has(headers[2]), page == 3);
  }
}

// ---- layout at the breakpoints ----

TEST_F(EngPagesTest, ComposerBesideOrAboveTheListAtTheBreakpoints) {
  // One width on each side of both breakpoints, the same values the Layout test uses for the bare
  // functions.
  const struct {
    std::uint32_t width;
    std::optional<float> composer;  // none: full width, above the list
  } cases[] = {{899, std::nullopt}, {900, 312.0f}, {1179, 312.0f}, {1180, 360.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    start(c.width);
    load({change("a.txt", "modified")});
    const auto composer = rect_of("ws_commit_composer");
    const auto panel = rect_of("ws_files_studio_panel");
    ASSERT_TRUE(composer && panel);
    // Rectangles are in scaled pixels and the expected widths are not, so the composer's width is
    // divided by the scale. The comparison with the panel needs no such step, as both sides are
    // scaled alike.
    const float scale = driver().runner().context().scale;
    if (c.composer) {
      EXPECT_NEAR((*composer)[2] / scale, *c.composer, 0.5f);
      EXPECT_LT((*composer)[0], (*panel)[0]) << "side by side";
    } else {
      EXPECT_NEAR((*composer)[2], (*panel)[2], 0.5f) << "the whole width";
      EXPECT_LT((*composer)[1], (*panel)[1]) << "above the list";
    }
    // The picture is written for looking at; nothing here compares it.
    save_png(fmt::format("eng_changes_{}.png", c.width));
    // Ends this client before the next start(), which builds a new one over the same home folder
    // before it replaces driver_. Without the reset, two clients would share that folder for a
    // moment.
    driver_.reset();
  }
}

}  // namespace eng_pages_frame_test
}  // namespace vesk_client_ui::app
