// The UI actions on the recording bridge: which tasks each submits, with
// which inputs, busy labels and immediate state; the busy bookkeeping; the
// view maintenance that screens ask for every frame.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "oslayer/dialogs.hpp"
#include "vesk-client/records/registry_file.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-text/image_store.hpp"

namespace vesk_client_ui::app {
namespace app_actions_test {

namespace fs = std::filesystem;
using test_support::RecordingClient;
using vesk_welmo_common::widgets::Severity;

// The loads that run with or without a workspace. The order counts, since the tests compare whole
// sequences.
const std::vector<std::string> kAlwaysLoads = {"task_mounted_workspaces", "task_shell_status", "task_agent_status"};
// The nine loads added once a workspace is open. With the three above they make the 12 submits
// that several tests expect, so a new load changes those numbers too.
const std::vector<std::string> kWorkspaceLoads = {
    "task_status_scan",          "task_load_history",      "task_load_depot_listing",
    "task_list_shelves",         "task_list_locks",        "task_refresh_commit_graph",
    "task_refresh_conflicts",    "task_lock_queue_snapshot", "task_load_oplog"};

class AppActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RecordingClient::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    client_ = std::move(*made);
    // Each test starts with no workspace and an empty record, whatever creating the client set or
    // submitted.
    app().workspace_root.reset();
    bridge().clear();
  }
  ClientApp& app() { return client_->app(); }
  test_support::RecordingBridge& bridge() { return client_->bridge(); }
  // The fixture creates no folder at this path; OpenWorkspace counts on that when it expects no
  // watch task.
  std::string game_root() const { return (home_.path() / "studio" / "Game").string(); }

  // The last notification's text and severity.
  std::pair<std::string, Severity> last_note() {
    // With no notification the pair is empty, so a test fails on the comparison and never reads
    // the back of an empty list.
    if (app().notifications.items.empty()) return {"", Severity::Neutral};
    const auto& toast = app().notifications.items.back();
    return {toast.text, toast.severity};
  }

  static ui::DownloadedUpdate downloaded(std::string version) {
    ui::DownloadedUpdate update;
    update.version = std::move(version);
    return update;
  }
  static commands::DepotRow entry(std::string path, std::string kind) {
    commands::DepotRow row;
    row.path = std::move(path);
    row.kind = std::move(kind);
    return row;
  }

  static commands::WorkspaceStatusView with_changes(std::vector<std::string> states) {
    commands::WorkspaceStatusView view;
    // The rows are named file0, file1 and so on, one for each state, in the order given.
    for (std::size_t i = 0; i < states.size(); ++i) {
      vesk_client::workspace::StatusRow row;
      row.path = "file" + std::to_string(i);
      row.status = states[i];
      view.changes.push_back(std::move(row));
    }
    return view;
  }

  // Declared before client_, so it is destroyed after it and the client never outlives its home
  // folder object.
  vesk_testing::TempDir home_{"vesk-app-actions"};
  std::unique_ptr<RecordingClient> client_;
};

TEST_F(AppActionsTest, RefreshSubmitsTheLoadsInOrder) {
  // Without a workspace the global loads go out silently, with no busy label.
  app().refresh_workspace();
  EXPECT_EQ(bridge().names(), kAlwaysLoads);
  EXPECT_TRUE(app().busy_labels.empty());
  EXPECT_FALSE(app().busy);

  bridge().clear();
  app().workspace_root = game_root();
  app().refresh_workspace();
  std::vector<std::string> expected = kAlwaysLoads;
  expected.insert(expected.end(), kWorkspaceLoads.begin(), kWorkspaceLoads.end());
  EXPECT_EQ(bridge().names(), expected);
  // Starts at 3 to skip the loads that belong to no workspace; the rest must carry the root and
  // count as reads.
  for (std::size_t i = 3; i < bridge().tasks().size(); ++i) {
    EXPECT_EQ(bridge().tasks()[i].arg("root"), game_root()) << bridge().tasks()[i].name;
    EXPECT_EQ(bridge().tasks()[i].count, TaskCount::Reads) << bridge().tasks()[i].name;
  }
  // Twelve tasks share one label, named after the last part of the root path.
  EXPECT_EQ(app().busy_labels, std::vector<std::string>{"Refreshing workspace Game..."});
  EXPECT_EQ(app().status_text, "Refreshing workspace Game...");

  // While an update waits to install or installs, nothing at all.
  for (PendingUpdate pending : {PendingUpdate(downloaded("1.2.3")),
                                PendingUpdate(UpdateInstalling{"1.2.3"})}) {
    bridge().clear();
    app().pending_update = std::move(pending);
    app().refresh_workspace();
    EXPECT_EQ(bridge().submits(), 0u);
    // The 1 is left from the refresh above, whose work was never reported finished. clear()
    // empties only the bridge's record, so a count of 2 would mean that the blocked refresh still
    // added a label.
    EXPECT_EQ(app().busy_count, 1u);
  }
  bridge().clear();
  // A download in progress does not block: all 3 + 9 loads go out again.
  app().pending_update = UpdateDownloading{};
  app().refresh_workspace();
  EXPECT_EQ(bridge().submits(), 12u);

  // Once the download's result is applied.
  bridge().deliver(ui::event::UpdateDownloaded{downloaded("1.2.4")});
  // Delivering the result moved the app from downloading to waiting for the install, so the same
  // call that submitted 12 tasks now submits none.
  bridge().clear();
  app().refresh_workspace();
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(AppActionsTest, OpenWorkspaceDropsTheLastWorkspacesDataDrainsAndRefreshes) {
  // Every field gets a value other than its empty state first; otherwise the checks below would
  // pass even if open_workspace cleared nothing.
  app().history.push_back({});
  app().history_spark = {1.0f};
  app().page_errors[2] = {};
  app().depot_expanded.insert(7);
  app().assets_expanded.insert(7);
  app().local_diff_path = "a.txt";
  app().local_diff_open = true;
  app().selected_revision = 4;
  app().status = commands::WorkspaceStatusView{};
  app().commit_selection = {"x"};
  app().selected_changelist = "art";
  app().preview_path_a = "a.png";
  // A recognisable clock value, which must turn up again as the time of the last lock drain.
  app().now_seconds = 77;

  app().open_workspace(game_root());
  EXPECT_EQ(app().workspace_root, game_root());
  EXPECT_TRUE(app().history.empty());
  EXPECT_TRUE(app().history_spark.empty());
  EXPECT_TRUE(app().page_errors.empty());
  EXPECT_TRUE(app().depot_expanded.empty());
  EXPECT_TRUE(app().assets_expanded.empty());
  EXPECT_FALSE(app().local_diff_path.has_value());
  EXPECT_FALSE(app().local_diff_open);
  EXPECT_FALSE(app().selected_revision.has_value());
  EXPECT_FALSE(app().status.has_value());
  EXPECT_TRUE(app().commit_selection.empty());
  EXPECT_FALSE(app().selected_changelist.has_value());
  EXPECT_FALSE(app().preview_path_a.has_value());
  EXPECT_EQ(app().last_lock_drain_seconds, 77u);

  // The root is no folder here, so nothing watches it; its lock queue loads.
  ASSERT_EQ(bridge().submits(), 14u);
  EXPECT_EQ(bridge().tasks()[0].name, "task_lock_queue_load");
  EXPECT_EQ(bridge().tasks()[1].name, "task_lock_queue_drain");
  EXPECT_EQ(bridge().tasks()[1].count, TaskCount::Writes);
  EXPECT_EQ(bridge().tasks()[1].arg("root"), game_root());
  // Index 5 follows from the order: the queue load and the drain, then the three global loads,
  // then the first workspace load. The total of 14 is those two plus the 12 of a refresh.
  EXPECT_EQ(bridge().tasks()[5].name, "task_status_scan");

  // A downloaded update: no drain, and the refresh does nothing.
  bridge().clear();
  // Opening still loads the lock queue in this state, so the one remaining task shows that only
  // the drain and the refresh are held back.
  app().pending_update = downloaded("1.2.3");
  app().open_workspace(game_root());
  EXPECT_EQ(bridge().names(), std::vector<std::string>{"task_lock_queue_load"});
}

TEST_F(AppActionsTest, ErrorActionsByKind) {
  app().workspace_root = game_root();
  struct Case {
    std::uint8_t kind;
    std::string first_task;  // "" for none
    std::uint8_t page;
  };
  // Each row gives the error kind, the first task expected and the page shown afterwards. Kind 3
  // is left out because its result depends on the server address; the next test covers it.
  const std::vector<Case> cases = {
      {0, "", 0},  {1, "task_mounted_workspaces", 0}, {2, "", 0},  {4, "task_sync_to_head", 0},
      {5, "", 6},  {6, "", 0},                         {7, "", 9},  {8, "", 8},
      {9, "", 0},  {10, "", 0},                        {255, "", 0},
  };
  for (const Case& c : cases) {
    bridge().clear();
    // Reset on each pass, so a page change or an opened dialog can't leak from one kind into the
    // next.
    app().page = 0;
    app().artist_mode = true;
    app().sign_in_modal_open = false;
    app().run_error_action(c.kind);
    SCOPED_TRACE(static_cast<int>(c.kind));
    if (c.first_task.empty()) {
      EXPECT_EQ(bridge().submits(), 0u);
    } else {
      // At least one, because an action may start several tasks: kind 1 begins with the first load
      // of a refresh. The assert also guards the read of tasks()[0].
      ASSERT_GE(bridge().submits(), 1u);
      EXPECT_EQ(bridge().tasks()[0].name, c.first_task);
    }
    EXPECT_EQ(app().page, c.page);
    // Artist mode was on before the call, so this shows that going to another page turns it off
    // and staying on page 0 leaves it alone.
    EXPECT_EQ(app().artist_mode, c.page == 0);
    // Kind 2 is the one row that opens the sign-in dialog, and it submits nothing.
    EXPECT_EQ(app().sign_in_modal_open, c.kind == 2);
  }
}

TEST_F(AppActionsTest, TrustAndRetryTakesTheStatusServerElseTheSignInAddress) {
  app().workspace_root = game_root();
  // Spaces only, with no status set, so neither source gives a server.
  app().sign_in_url_input.set_text("   ");
  app().run_error_action(3);
  // A blank address: the refresh instead.
  EXPECT_EQ(bridge().submits(), 12u);
  EXPECT_EQ(bridge().submits("task_trust_server_and_rescan"), 0u);

  bridge().clear();
  // The spaces around the address must be gone in the submitted argument.
  app().sign_in_url_input.set_text(" https://typed:7443 ");
  app().run_error_action(3);
  ASSERT_EQ(bridge().names(), std::vector<std::string>{"task_trust_server_and_rescan"});
  EXPECT_EQ(bridge().tasks()[0].arg("server"), "https://typed:7443");
  EXPECT_EQ(app().busy_labels.back(), "Running background task...");

  bridge().clear();
  commands::WorkspaceStatusView view;
  // The typed address is still in the field, so this step proves which one wins: the status server
  // is used even though both are present.
  view.server_origin = "https://status:7443";
  app().status = view;
  app().run_error_action(3);
  // Checked before the pointer is followed below; last() is null when no such task was recorded.
  ASSERT_NE(bridge().last("task_trust_server_and_rescan"), nullptr);
  EXPECT_EQ(bridge().last("task_trust_server_and_rescan")->arg("server"), "https://status:7443");
  EXPECT_EQ(bridge().last("task_trust_server_and_rescan")->arg("root"), game_root());
}

TEST_F(AppActionsTest, CommitChecks) {
  app().start_commit("message");  // no workspace: nothing
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_TRUE(app().notifications.items.empty());

  app().workspace_root = game_root();
  // Spaces count as no message, so nothing is submitted and a warning appears.
  app().start_commit("   ");
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_EQ(last_note(), std::pair(std::string("Commit — Enter a commit message first"), Severity::Warning));

  // With untracked files alone there is nothing to commit yet; the step below shows that a single
  // modified file is enough to let the commit through.
  app().status = with_changes({"untracked", "untracked"});
  app().start_commit("add art");
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_EQ(last_note().first,
            "Commit — Only untracked files exist — click 'Add All New Files' before committing.");

  app().status = with_changes({"untracked", "modified"});
  // Given out of order on purpose: the task must receive the paths sorted and joined by newlines.
  app().commit_selection = {"b.txt", "a.txt"};
  app().keep_locks = true;
  app().start_commit("add art");
  ASSERT_EQ(bridge().submits("task_commit"), 1u);
  const TaskRecord& commit = *bridge().last("task_commit");
  EXPECT_EQ(commit.arg("paths"), "a.txt\nb.txt");
  EXPECT_EQ(commit.arg("message"), "add art");
  EXPECT_EQ(commit.arg("title"), "Commit");
  EXPECT_EQ(commit.arg("keep_locks"), "true");
  // The selection is emptied as soon as the task is submitted; no result has been delivered at
  // this point.
  EXPECT_TRUE(app().commit_selection.empty());
  EXPECT_EQ(app().busy_labels.back(), "Committing changes to server...");

  // An amend may go without a message, and skips the untracked check.
  app().amend_last_commit = true;
  app().status = with_changes({"untracked"});
  app().start_commit("  ");
  // Two, because the bridge was not cleared since the first commit.
  ASSERT_EQ(bridge().submits("task_commit"), 2u);
  // The blank message is sent as no value, not as an empty text.
  EXPECT_FALSE(bridge().last("task_commit")->arg("message").has_value());
  EXPECT_EQ(bridge().last("task_commit")->arg("title"), "Amend");
  EXPECT_EQ(app().busy_labels.back(), "Amending last commit...");
}

TEST_F(AppActionsTest, SyncTargetAndLabels) {
  app().workspace_root = game_root();
  // A leading plus and surrounding spaces are accepted. Trailing letters, a minus sign, an empty
  // field and 18446744073709551616, which is 2^64 and one too many for 64 bits, all give no
  // target.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"+42", "42"}, {" 42 ", "42"}, {"42a", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"18446744073709551616", std::nullopt}};
  for (const auto& [text, target] : cases) {
    bridge().clear();
    app().checkout_revision_input.set_text(text);
    app().start_sync_to_head();
    // Text that can't be read does not stop the sync: it still submits one task, without a target.
    ASSERT_EQ(bridge().submits(), 1u) << text;
    const TaskRecord& task = bridge().tasks()[0];
    EXPECT_EQ(task.name, "task_sync_to_head");
    EXPECT_EQ(task.arg("target"), target) << text;
    EXPECT_EQ(task.arg("title"), "Update");
    // The label is built from the number that was read, so "+42" shows as r42.
    EXPECT_EQ(app().busy_labels.back(),
              target ? "Syncing workspace to r" + *target + "..." : std::string("Syncing workspace to latest HEAD..."));
  }
}

TEST_F(AppActionsTest, TaskActionsWithTheirLabelsAndImmediateState) {
  // Nothing without a workspace, but a preview.
  app().start_undo();
  app().start_redo();
  app().load_revision_diff(3);
  app().start_revert_unchanged();
  app().start_merge_preview("dev");
  app().start_offline_scan();
  app().start_local_diff("a.txt");
  app().load_commit_graph();
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_FALSE(app().busy);
  app().load_preview(false, "/art/b.png");
  EXPECT_EQ(bridge().names(), std::vector<std::string>{"task_load_preview"});
  // The preview runs without a workspace, so the task has no root to carry.
  EXPECT_FALSE(bridge().tasks()[0].arg("root").has_value());
  // False selects the second of the two preview sides, whose path and loading flag are set before
  // any result arrives.
  EXPECT_EQ(app().preview_path_b, "/art/b.png");
  EXPECT_TRUE(app().preview_b.loading);

  bridge().clear();
  app().workspace_root = game_root();
  // Set before the actions run, since the labels and titles are chosen when a task is submitted.
  app().portuguese = true;
  app().selected_changelist = "lighting";
  // A result left from an earlier preview, there to prove that starting a new one drops it.
  app().merge_preview = vesk_client::ops::MergePreview{};
  app().start_undo();
  app().start_redo();
  app().load_revision_diff(12);
  app().start_revert_unchanged();
  app().start_merge_preview("feature/x");
  app().start_offline_scan();
  app().start_local_diff("a.txt");
  app().load_commit_graph();
  EXPECT_EQ(bridge().names(),
            (std::vector<std::string>{"task_undo", "task_redo", "task_revision_diff", "task_revert_unchanged",
                                      "task_merge_preview", "task_offline_scan", "task_local_diff",
                                      "task_load_commit_graph"}));
  // Eight tasks but six labels: the local diff and the commit graph run without one. The preview
  // from the first half added none either, or it would head this list.
  EXPECT_EQ(app().busy_labels,
            (std::vector<std::string>{"Desfazendo última ação do workspace...", "Refazendo ação do workspace...",
                                      "Carregando diff de r12...", "Revertendo arquivos sem alteração...",
                                      "Calculando prévia de merge para feature/x...",
                                      "Escaneando alterações offline..."}));
  EXPECT_EQ(bridge().last("task_undo")->arg("title"), "Desfazer");
  EXPECT_EQ(bridge().last("task_revert_unchanged")->arg("changelist"), "lighting");
  EXPECT_EQ(bridge().last("task_revision_diff")->arg("rev"), "12");
  EXPECT_EQ(app().merge_source, "feature/x");
  EXPECT_FALSE(app().merge_preview.has_value());
  EXPECT_EQ(app().changelist_name_input.buffer.text(), "lighting");
  EXPECT_EQ(app().local_diff_path, "a.txt");
  EXPECT_TRUE(app().local_diff_open);
  // The diff view shows a placeholder at once, in the UI language, until the task's result
  // replaces it.
  EXPECT_EQ(app().local_diff_view.buffer.text(), "# Carregando diff local...");
}

TEST_F(AppActionsTest, AvatarFetchedOncePerUserWithADrawnDefaultMeanwhile) {
  welmo_text::image_store::ImageStore images = welmo_text::image_store::ImageStore::make();
  // A blank name is no user, so there is neither a picture nor a fetch.
  EXPECT_FALSE(app().fetch_avatar("   ", images).has_value());
  // Without a workspace: the default, and no fetch yet.
  const std::optional<std::uint32_t> drawn = app().fetch_avatar(" ana ", images);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(bridge().submits(), 0u);

  app().workspace_root = game_root();
  // The same image as for " ana " above, so the name is trimmed before it is used as the key.
  EXPECT_EQ(app().fetch_avatar("ana", images), drawn);
  EXPECT_EQ(app().fetch_avatar("ana", images), drawn);
  // Two calls with a workspace open but a single fetch: screens may ask every frame, and a pending
  // user must not be requested again.
  ASSERT_EQ(bridge().submits("task_fetch_avatar"), 1u);
  EXPECT_EQ(bridge().tasks()[0].arg("user"), "ana");
  EXPECT_FALSE(bridge().tasks()[0].arg("known_hash").has_value());
}

TEST_F(AppActionsTest, BusyLabelsOldestFirst) {
  app().begin_busy("one");
  // A blank label is replaced by "Working..." so that the list never shows an empty line;
  // begin_busy_task brings its own default text.
  app().begin_busy_owned("   ");
  app().begin_busy_task();
  EXPECT_EQ(app().busy_labels, (std::vector<std::string>{"one", "Working...", "Running background task..."}));
  EXPECT_EQ(app().busy_count, 3u);
  app().end_busy();
  // end_busy drops the oldest entry, whichever task has actually finished, so "one" goes first.
  EXPECT_EQ(app().busy_labels, (std::vector<std::string>{"Working...", "Running background task..."}));
  EXPECT_TRUE(app().busy);
  app().end_busy();
  app().end_busy();
  EXPECT_TRUE(app().busy_labels.empty());
  EXPECT_FALSE(app().busy);
  // One end too many must leave the count at 0 and not carry it below.
  app().end_busy();
  EXPECT_EQ(app().busy_count, 0u);
  EXPECT_FALSE(app().busy);

  EXPECT_EQ(app().localized("Ready", ""), "Ready");
  app().portuguese = true;
  EXPECT_EQ(app().localized("Ready", "Pronto"), "Pronto");
}

TEST_F(AppActionsTest, FolderAnswerCachedForTheTrimmedText) {
  const fs::path folder = home_.path() / "checkout";
  fs::create_directories(folder);
  EXPECT_FALSE(app().folder_has_entries("   "));
  // This first question stores the answer "empty" for the path; the file below is written only
  // afterwards.
  EXPECT_FALSE(app().folder_has_entries(folder.string()));
  std::ofstream(folder / "x.txt") << "x";
  // The same text, trimmed: the cached answer, not the file system.
  EXPECT_FALSE(app().folder_has_entries("  " + folder.string() + "  "));
  // Asking about another path replaces the stored answer, which is why the next line looks at the
  // disk again and finds x.txt.
  EXPECT_FALSE(app().folder_has_entries((folder / "missing").string()));
  EXPECT_TRUE(app().folder_has_entries(folder.string()));
  // A path to a file is answered with false, as only a folder can have entries.
  EXPECT_FALSE(app().folder_has_entries((folder / "x.txt").string()));
}

TEST_F(AppActionsTest, LoginFormUserAndSignInQueries) {
  EXPECT_FALSE(app().past_sign_in());
  EXPECT_FALSE(app().current_user_name().has_value());

  // Leftovers of a failed sign-in, all of which the reset has to remove.
  app().sign_in_error = ErrorSummary{};
  app().sign_in_details_open = true;
  app().sign_in_password_input.set_text("secret");
  // The sign-in address is blank, so the reset falls back to the other server field and trims it.
  app().sign_in_url_input.set_text("  ");
  app().server_url_input.set_text(" https://typed:7443 ");
  app().reset_login_form();
  EXPECT_FALSE(app().sign_in_error.has_value());
  EXPECT_FALSE(app().sign_in_details_open);
  EXPECT_EQ(app().sign_in_password_input.buffer.text(), "");
  EXPECT_EQ(app().sign_in_url_input.buffer.text(), "https://typed:7443");
  EXPECT_TRUE(app().sign_in_modal_open);

  commands::WorkspaceStatusView view;
  view.server_origin = "https://status:7443";
  view.username = "ana";
  app().status = view;
  app().reset_login_form();
  // The field already holds the typed address here, and the status server replaces it.
  EXPECT_EQ(app().sign_in_url_input.buffer.text(), "https://status:7443");
  EXPECT_EQ(app().sign_in_user_input.buffer.text(), "ana");
  EXPECT_TRUE(app().past_sign_in());
  EXPECT_EQ(app().current_user_name(), "ana");

  // A status name of spaces only counts as missing, so the signed-in account's name is used
  // instead.
  app().status->username = "  ";
  app().signed_in_account = SignedInAccount{"https://s", "bob", "write"};
  EXPECT_EQ(app().current_user_name(), "bob");

  // Both overlays are open first, to show that opening the settings closes them.
  app().palette.open = true;
  app().appearance.about_open = true;
  app().open_settings();
  EXPECT_FALSE(app().appearance.about_open);
  EXPECT_TRUE(app().settings_open);
  EXPECT_FALSE(app().palette.open);
}

TEST_F(AppActionsTest, ChangedOnlyAssetsWithoutStatusShowNothing) {
  app().depot_entries = {entry("/art/hero.png", "file"), entry("/art", "dir")};
  app().apply_depot_filter();
  app().apply_assets_filter();
  // Shows that the listing does produce rows, so the empty result below comes from the
  // changed-only filter and not from missing data.
  EXPECT_FALSE(app().depot_rows.empty());
  EXPECT_FALSE(app().assets_rows.empty());
  app().assets_changed_only = true;
  app().apply_assets_filter();
  // Without a status nothing is known to have changed, so the filter shows no rows instead of all
  // of them.
  EXPECT_TRUE(app().assets_rows.empty());
  EXPECT_TRUE(app().assets_tree.row_paths().empty());

  // With a status, only the changed entry (and its folder).
  app().status = with_changes({"modified"});
  // The helper names its row file0; the path has to match a depot entry for the filter to find it.
  app().status->changes[0].path = "/art/hero.png";
  // Folders are keyed by a hash of the path without its leading slash, so "art" here belongs to
  // the row "/art".
  app().assets_expanded.insert(ui::depot_tree::fnv1a64("art"));
  app().apply_assets_filter();
  // The folder comes before its file although the listing gave them the other way round.
  EXPECT_EQ(app().assets_tree.row_paths(), (std::vector<std::string>{"/art", "/art/hero.png"}));
}

// The folder picker's answer opens the workspace holding it, else the
// folder itself: never the current folder's or a registered workspace.
TEST(AppActionsPicker, ChosenFolderOpensItsWorkspaceOrItself) {
  vesk_testing::TempDir home("vesk-app-picker");
  // Makes its own client instead of using the fixture, because it needs a different WELMO_HEADLESS
  // value.
  auto made = RecordingClient::make(home.path(), {}, {{"WELMO_HEADLESS", "0"}});
  ASSERT_TRUE(made.has_value()) << made.error();
  ClientApp& app = (*made)->app();
  // Made canonical so that the comparisons below hold even if the temporary folder is reached
  // through a symbolic link.
  const fs::path game = fs::canonical(home.path()) / "Game";
  const fs::path other = fs::canonical(home.path()) / "Other";
  fs::create_directories(game / "Art" / "Props");
  fs::create_directories(other);
  // Game alone gets a workspace store. It is registered as well, so that opening Other below would
  // go wrong if the picker fell back to a registered workspace.
  ASSERT_TRUE(vesk_client::workspace::create_workspace_store(game).has_value());
  ASSERT_TRUE(vesk_client::records::register_mounted_workspace(game).has_value());

  // One answer per dialog, in order: a folder two levels inside Game, a folder outside any
  // workspace, and an empty answer for cancel.
  oslayer::dialogs::script_answers({{game / "Art" / "Props"}, {other}, {}});
  (void)oslayer::dialogs::take_shown_count();
  app.pick_workspace_folder();
  // Art/Props was chosen, and the search upwards ends at Game, which holds the store.
  EXPECT_EQ(app.workspace_root, game.string());
  app.pick_workspace_folder();
  EXPECT_EQ(app.workspace_root, other.string());
  (*made)->bridge().clear();
  // Error kind 9 opens the same picker and uses up the third answer.
  app.run_error_action(9);  // cancelled
  EXPECT_EQ(app.workspace_root, other.string());
  EXPECT_EQ((*made)->bridge().submits(), 0u);
  // Two direct picks and the error action make three; the count was taken once before them, so
  // earlier dialogs are not included.
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 3u);
}

}  // namespace app_actions_test
}  // namespace vesk_client_ui::app
