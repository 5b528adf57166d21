// The focused context dialog through the whole client: a ClientDriver in
// dialog mode, its tasks recorded instead of run.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "oslayer/dialogs.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/frame_start.hpp"

namespace vesk_client_ui::app {
namespace dialog_frame_test {

using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

// Runs the dialog window inside a full client and checks its frame: page choice, context rows,
// first loads, status line and footer buttons. Each test calls start, which builds a new client,
// then steps to draw; before that, and after the driver is reset, the accessors have nothing to
// refer to. Tasks are recorded and never finish, so an operation stays busy until a test ends it,
// and a status arrives only as a delivered event. Some tests call the page functions on a bare
// app, or check real effects such as a started process or drawn pixels.
class DialogFrameTest : public ::testing::Test {
 protected:
  // A dialog of `kind` (none: no --dialog) on `targets`, with `root` as the
  // open workspace when given.
  void start(std::optional<std::string> kind, std::vector<std::string> targets = {},
             std::optional<std::string> root = std::nullopt, oslayer::env::VariableMap extra = {}) {
    LaunchOptions launch;
    launch.dialog = std::move(kind);
    // Copied before the list is moved on the next line; afterwards there would be no first element
    // to read.
    if (!targets.empty()) launch.first_target = targets.front();
    launch.targets = std::move(targets);
    launch.workspace_root = std::move(root);
    // Tasks are recorded, so a dialog can ask for a commit, a scan or a clone without any of them
    // running.
    auto made = ClientDriver::make(home_.path(), std::move(launch), std::move(extra),
                                   DriverOptions{.width = 760, .height = 600, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  // The folder name holds a space on purpose, which shows whether a path is handed on whole.
  // Calling this again is harmless, as a folder that exists already is kept.
  std::string workspace() {
    const std::filesystem::path w = home_.path() / "Studio Project";
    std::filesystem::create_directories(w);
    return w.string();
  }
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }

  // Declared before the driver, so it is destroyed after it and the client never outlives the
  // object that holds its home folder.
  vesk_testing::TempDir home_{"vesk-dialog-frame"};
  std::unique_ptr<ClientDriver> driver_;
};

TEST(DialogKind, LowersOnlyAsciiLettersAndDefaultsToCommit) {
  // A launch without a kind opens the commit page.
  EXPECT_EQ(ui::context_dialog::dialog_kind(std::nullopt), "commit");
  EXPECT_EQ(ui::context_dialog::dialog_kind("LOCK"), "lock");
  EXPECT_EQ(ui::context_dialog::dialog_kind("Repo-Browser"), "repo-browser");
  // The first letter is not ASCII and keeps its case, while "DIT" becomes "dit".
  EXPECT_EQ(ui::context_dialog::dialog_kind("ÉDIT"), "Édit");
  EXPECT_FALSE(ui::context_dialog::has_page("unlock"));
  // The page lookup is exact: it expects a kind already lowered by dialog_kind, so "Lock" finds
  // nothing.
  EXPECT_FALSE(ui::context_dialog::has_page("Lock"));
  EXPECT_TRUE(ui::context_dialog::has_page("repo-browser"));
}

TEST_F(DialogFrameTest, KindInAnyCaseOpensItsPageUnderTheUpperCasedBadge) {
  for (const char* kind : {"LOCK", "Lock", "lock"}) {
    SCOPED_TRACE(kind);
    start(kind, {"/studio/hero.psd"});
    driver().step();
    EXPECT_TRUE(has("LOCK", WidgetKind::Badge));
    EXPECT_TRUE(has("Exclusive Asset Lock", WidgetKind::Label));
    // This text belongs to the fallback, so its absence shows that a real page was chosen.
    EXPECT_FALSE(driver().snapshot_has_text("Context action"));
    // Takes the old client down before the next one is built in the same home folder.
    driver_.reset();
  }
}

TEST_F(DialogFrameTest, KindWithoutAPageShowsTheFallbackText) {
  start("unlock", {"/studio/Art/hero.psd"});
  driver().step();
  // The fallback names both the kind and the target, so an unknown action can still be recognised.
  EXPECT_TRUE(has("Context action `unlock` is ready for `/studio/Art/hero.psd`.", WidgetKind::Label));
  EXPECT_TRUE(has("UNLOCK", WidgetKind::Badge));
  EXPECT_FALSE(has("Exclusive Asset Lock"));
}

TEST_F(DialogFrameTest, NoTargetNoWorkspaceShowsDotAsTheOnlyContextRow) {
  start("commit");
  driver().step();
  // With neither target nor workspace the path shown is ".", which counts as a real path and keeps
  // Open Folder enabled.
  EXPECT_EQ(ui::context_dialog::display_target(app()), ".");
  EXPECT_TRUE(has("Target"));
  EXPECT_TRUE(has("."));
  EXPECT_FALSE(has("Workspace"));
  EXPECT_FALSE(has("Branch"));
  EXPECT_TRUE(has("No Workspace", WidgetKind::Label));
  const auto* open_folder = driver().find("Open Folder", WidgetKind::Button);
  ASSERT_NE(open_folder, nullptr);
  EXPECT_EQ(open_folder->disabled, 0) << "\".\" is not blank";
  // The start's refresh asks for what needs no workspace; nothing asks
  // for a workspace's data.
  for (const TaskRecord& task : bridge().tasks())
    EXPECT_FALSE(task.arg("root").has_value()) << "no workspace: no loads, now or later: " << task.name;
  // Marked as loaded although nothing was asked for, so a later frame does not try again.
  EXPECT_TRUE(app().dialog_loaded);
}

TEST_F(DialogFrameTest, TargetRowOnlyWhenItDiffersFromTheRootAndBranchRowOnceAStatusArrives) {
  const std::string root = workspace();
  // The target equals the workspace root, so showing both rows would say the same thing twice.
  start("info", {root}, root);
  driver().step();
  EXPECT_FALSE(has("Target"));
  EXPECT_TRUE(has("Workspace"));
  EXPECT_TRUE(has(root));
  EXPECT_TRUE(has("Studio Project", WidgetKind::Label)) << "the folder name in the header";
  EXPECT_FALSE(has("Branch"));

  commands::WorkspaceStatusView view;
  // Base revision and branch are joined in one row: 7 and "main" become "main (r7)".
  view.base_rev = 7;
  view.branch_path = "main";
  bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
  driver().step();
  EXPECT_TRUE(has("Branch"));
  EXPECT_TRUE(has("main (r7)"));

  // The other half of the rule: a new client whose target lies below the root does show the Target
  // row.
  driver_.reset();
  start("info", {root + "/Art/hero.psd"}, root);
  driver().step();
  EXPECT_TRUE(has("Target"));
  EXPECT_TRUE(has(root + "/Art/hero.psd"));
}

TEST_F(DialogFrameTest, OneTimeLoadsStartOnceOnTheFirstFrameWithTheirCopies) {
  const std::string root = workspace();
  const std::string target = root + "/Art/hero.psd";
  struct Case {
    const char* kind;
    const char* task;
    std::vector<std::pair<std::string, std::string>> args;
  };
  // Each kind sends only what its load needs: blame and info the target, undo the root, props both
  // and a flag. "BLAME" in capitals shows that the load is chosen from the lowered kind.
  const std::vector<Case> cases = {
      {"props", "task_props_dialog_load", {{"root", root}, {"target", target}, {"show_inherited", "true"}}},
      {"BLAME", "task_dialog_blame", {{"target", target}}},
      {"info", "task_dialog_node_info", {{"target", target}}},
      {"undo", "task_dialog_oplog", {{"root", root}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    start(c.kind, {target}, root);
    // Many frames for one kind; the rule is the same for all.
    const int frames = std::string_view(c.kind) == "props" ? 60 : 5;
    for (int i = 0; i < frames; ++i) driver().step();
    // All the frames together lead to a single submit; a load tied to drawing would give one for
    // each frame.
    ASSERT_EQ(bridge().submits(c.task), 1u);
    EXPECT_EQ(bridge().last(c.task)->args, c.args);
    EXPECT_TRUE(app().busy) << "begun before the task, ended only by its event";
    driver_.reset();
  }
}

TEST_F(DialogFrameTest, LogAndGraphLoadTheDiffOnlyForASelectedRevision) {
  const std::string root = workspace();
  for (const char* kind : {"log", "graph"}) {
    SCOPED_TRACE(kind);
    start(kind, {}, root);
    for (int i = 0; i < 10; ++i) driver().step();
    // With no revision selected there is nothing to compare, however many frames are drawn.
    EXPECT_EQ(bridge().submits("task_revision_diff"), 0u);
    driver_.reset();
  }
  // A revision selected before the first dialog frame is loaded once.
  LaunchOptions launch;
  launch.dialog = "graph";
  launch.workspace_root = root;
  // Built without a driver, because the revision has to be selected before any frame has a chance
  // to run the loads.
  auto made = app::ClientApp::make(launch);
  ASSERT_TRUE(made.has_value());
  (*made)->selected_revision = 12;
  (*made)->launch.dialog = "graph";
  // Attached to the bare app, so the submits of the direct calls below can be counted.
  test_support::RecordingBridge recorder(**made);
  ui::context_dialog::start_dialog_loads(**made, "graph");
  // The second call must add nothing, which is why exactly one submit is expected.
  ui::context_dialog::start_dialog_loads(**made, "graph");
  ASSERT_EQ(recorder.submits("task_revision_diff"), 1u);
  EXPECT_EQ(recorder.last("task_revision_diff")->arg("rev"), "12");
}

TEST_F(DialogFrameTest, SpinnerWhileBusyAndTheStatusTextStays) {
  start("commit");
  driver().step();
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Spinner), 0u);
  app().begin_busy("Committing");
  // Busy is a count, not a flag: after two begins, the first end leaves one operation running and
  // the spinner stays; the second removes it.
  app().begin_busy("Second");
  app().status_text = "Commit: working";
  driver().step();
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Spinner), 1u);
  app().end_busy();
  driver().step();
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Spinner), 1u) << "one operation still runs";
  app().end_busy();
  driver().step();
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Spinner), 0u);
  // Ending the operations clears the spinner but not the text.
  EXPECT_TRUE(has("Commit: working", WidgetKind::Label));
}

TEST_F(DialogFrameTest, StatusLineColourFollowsTheOutcome) {
  start("commit");
  app().status_text = "Commit: server refused";
  app().status_failed = true;
  driver().step();
  driver().step();
  const auto* label = driver().find("Commit: server refused", WidgetKind::Label);
  ASSERT_NE(label, nullptr);
  // The theme the client's frame draws with: the runner's, dressed by the
  // appearance preferences.
  const welmo_theme::tokens::ThemeTokens theme =
      vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver().runner().tokens()).tokens;
  ASSERT_TRUE(driver().cpu_pixels().has_value());
  const auto [width, height] = driver().cpu_extent();
  // A rect holds x, y, width and height, so y plus height is the label's lower edge.
  EXPECT_LE(label->rect[1] + label->rect[3], static_cast<float>(height)) << "the status line is inside the window";
  EXPECT_TRUE(driver().rect_holds_colour(label->rect, theme.crimson.dot, 40));

  // A success in emerald, the failure's crimson gone.
  app().status_failed = false;
  // The text is left as it was, so only the two outcome flags can change the colour.
  app().status_ok = true;
  driver().step();
  driver().step();
  // Looked up again because new frames have been drawn since; the earlier pointer belongs to an
  // older one.
  label = driver().find("Commit: server refused", WidgetKind::Label);
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(driver().rect_holds_colour(label->rect, theme.crimson.dot, 12));
}

TEST_F(DialogFrameTest, OpenFullAppRefreshesOnceAndTheFullClientFollows) {
  const std::string root = workspace();
  start("undo", {}, root);
  driver().step();
  // Forgets the load that the undo dialog made on opening, so what follows counts only the
  // button's refresh.
  bridge().clear();
  ASSERT_TRUE(driver().click("Open Full App", WidgetKind::Button));
  // Clearing the launch kind is what turns the dialog into the full client; the next step then
  // draws the other layout.
  EXPECT_FALSE(app().launch.dialog.has_value());
  EXPECT_EQ(bridge().submits("task_mounted_workspaces"), 1u) << "one refresh";
  EXPECT_EQ(bridge().submits("task_status_scan"), 1u);
  driver().step();
  EXPECT_TRUE(driver().snapshot_has_text("v1.0.0")) << "the full client's status bar";
  EXPECT_FALSE(has("dlg_header_card"));
  EXPECT_FALSE(has("Open Full App"));
  EXPECT_TRUE(app().dialog_loaded);
  // In the full client this key must neither ask for a close nor end the program.
  driver().key(welmo_core::keys::kEscape);
  for (const auto& request : driver().report().requests)
    EXPECT_NE(request.kind, welmo_core::frame_start::kRequestClose) << "Escape closes only dialogs";
  EXPECT_FALSE(driver().report().exit_requested);
}

TEST_F(DialogFrameTest, CloseAsksTheWindowToClose) {
  start("commit");
  driver().step();
  ASSERT_TRUE(driver().click("Close", WidgetKind::Button));
  bool close = false;
  for (const auto& request : driver().report().requests) close |= request.kind == welmo_core::frame_start::kRequestClose;
  EXPECT_TRUE(close);
  // The close has to reach the run loop too, not only stand in the list of requests.
  EXPECT_TRUE(driver().report().exit_requested);
}

TEST_F(DialogFrameTest, OpenFolderHandsThePathToExplorerAsOneArgument) {
  const std::string root = workspace();
  // The only folder on the client's PATH, so the name "explorer" can resolve to nothing but the
  // recorder written there.
  const std::filesystem::path bin = home_.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path record = home_.path() / "explorer.args";
  vesk_testing::write_recorder(bin / "explorer", record);
  // The target does not exist on disk, which must not matter, as the workspace root is what gets
  // opened.
  start("lock", {root + "/missing.psd"}, root, {{"PATH", bin.string()}});
  driver().step();
  ASSERT_TRUE(driver().click("Open Folder", WidgetKind::Button));
  // The recorder is a separate process, so its file may appear some time after the click.
  const std::optional<std::string> args = vesk_testing::wait_record(record);
  ASSERT_TRUE(args.has_value());
  // The root contains "Studio Project"; split at the space, it would not be recorded as this one
  // line.
  EXPECT_EQ(*args, root + "\n") << "the workspace root, not the target, in one argument";
  for (const auto& toast : app().notifications.items) EXPECT_EQ(toast.text.find("Explorer"), std::string::npos);
}

TEST_F(DialogFrameTest, OpenFolderWithoutExplorerOnThePathNotifiesTheFailure) {
  // An empty folder as the whole PATH makes the start fail whatever the machine has installed.
  const std::filesystem::path empty_bin = home_.path() / "empty-bin";
  std::filesystem::create_directories(empty_bin);
  start("commit", {}, std::nullopt, {{"PATH", empty_bin.string()}});
  driver().step();
  ASSERT_TRUE(driver().click("Open Folder", WidgetKind::Button));
  // Exactly one notice, checked before the first item is read.
  ASSERT_EQ(app().notifications.items.size(), 1u);
  // Only the opening words are fixed; the reason after them may differ between systems.
  EXPECT_NE(app().notifications.items.front().text.find("Failed to open Explorer: "), std::string::npos)
      << app().notifications.items.front().text;
}

TEST_F(DialogFrameTest, PickersAnswerFromTheScriptOnlyWithoutTheHeadlessVariable) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless);
    LaunchOptions launch;
    launch.dialog = "checkout";
    auto made = ClientDriver::make(home_.path(), launch, {}, DriverOptions{.headless_variable = headless});
    ASSERT_TRUE(made.has_value()) << made.error();
    (void)oslayer::dialogs::take_shown_count();
    // The shown count has just been taken, so it starts from zero for this round and either check
    // below counts this picker alone.
    oslayer::dialogs::script_answers({{home_.path() / "Projects"}});
    const auto picked = vesk_client::shell::pick_folder_dialog("Select Destination", std::nullopt);
    if (headless) {
      EXPECT_FALSE(picked.has_value());
      EXPECT_EQ(oslayer::dialogs::take_shown_count(), 0u);
      // The answer was never used, so it is removed; otherwise it would still be waiting in the
      // next round.
      oslayer::dialogs::script_answers({});
    } else {
      EXPECT_EQ(picked, home_.path() / "Projects");
      EXPECT_EQ(oslayer::dialogs::take_shown_count(), 1u);
    }
  }
}

}  // namespace dialog_frame_test
}  // namespace vesk_client_ui::app
