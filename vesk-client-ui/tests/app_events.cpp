// Bridge results as ClientApp::poll_bridge applies them, injected through
// the recording bridge as the tasks would send them, and the tasks that the
// application submits in answer, recorded instead of run; sign-out and the
// self-update flow's state machine and banner.

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/update_flow.hpp"
#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client-ui/ui/engineering/page_logic.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/text.hpp"

namespace vesk_client_ui::app {
namespace app_events_test {

namespace fs = std::filesystem;
namespace event = ui::event;
using test_support::RecordingClient;
using ui::depot_tree::fnv1a64;

// Only the revision and the branch are set. The list of changes stays empty, so a summary made
// from this view ends in "0 pending".
std::unique_ptr<commands::WorkspaceStatusView> status_view(std::uint64_t rev, std::string branch) {
  auto view = std::make_unique<commands::WorkspaceStatusView>();
  view->base_rev = rev;
  view->branch_path = std::move(branch);
  return view;
}

// The changed-path count is the value the history sparkline is drawn from, so the tests set it
// next to the revision.
commands::HistoryRow history_row(std::uint64_t rev, std::uint64_t changed) {
  commands::HistoryRow row;
  row.rev = rev;
  row.changed_paths_count = changed;
  return row;
}

commands::DepotRow depot_row(std::string path, std::string kind) {
  commands::DepotRow row;
  row.path = std::move(path);
  row.kind = std::move(kind);
  return row;
}

// An empty diff text stands for a change without readable lines; the diff view then shows a note
// in its place.
commands::RevisionDiffRow diff_row(std::string kind, std::string path, std::uint64_t old_size, std::uint64_t new_size,
                                   std::string diff) {
  commands::RevisionDiffRow row;
  row.change_kind = std::move(kind);
  row.path = std::move(path);
  row.old_size = old_size;
  row.new_size = new_size;
  row.unified_text_diff = std::move(diff);
  return row;
}

// The checksum is fixed, so a test can check that it travels from the offer into the download
// task's arguments. The address is optional because an offer may come without a usable installer.
vesk_client::updater::UpdateCheckResult offer(std::string version, std::optional<std::string> url) {
  vesk_client::updater::UpdateCheckResult result;
  result.feed.version = std::move(version);
  result.installer_url = std::move(url);
  result.installer_sha256 = "ab12";
  return result;
}

// The installer path is only compared as a task argument. Tasks are recorded here and not run, so
// no such file needs to exist.
ui::DownloadedUpdate downloaded(std::string version) {
  ui::DownloadedUpdate update;
  update.version = std::move(version);
  update.installer_path = "/tmp/vesk-setup";
  return update;
}

// Each test delivers results to a real ClientApp and then reads two things: the application's
// fields and the list of tasks it submitted in answer. With no task running, a test decides alone
// which results arrive and in which order.
class AppEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  // Builds a new client on the same home directory. Fields, notifications and recorded tasks start
  // afresh, but files such as saved logins stay, which matters to tests that call this more than
  // once. The old client is destroyed first, so two never share the directory.
  void make(oslayer::env::VariableMap extra) {
    client_.reset();
    auto made = RecordingClient::make(home_.path(), {}, std::move(extra));
    ASSERT_TRUE(made.has_value()) << made.error();
    client_ = std::move(*made);
    // Starts without an open workspace, so a result that would refresh one submits nothing unless
    // the test opens a workspace itself.
    app().workspace_root.reset();
  }
  ClientApp& app() { return client_->app(); }
  test_support::RecordingBridge& bridge() { return client_->bridge(); }
  // Names a directory without creating it. Some cases depend on its absence; tests that need it on
  // disk create it themselves.
  std::string root() const { return (home_.path() / "Game").string(); }
  // Gives an empty string when there is no notification, so a comparison fails with a readable
  // message where back() on an empty list would be undefined.
  std::string last_note() const {
    const auto& items = client_->app().notifications.items;
    return items.empty() ? std::string() : items.back().text;
  }

  // Declared before client_, so it is destroyed after it and the directory outlives the client
  // that uses it.
  vesk_testing::TempDir home_{"vesk-app-events"};
  std::unique_ptr<RecordingClient> client_;
};

TEST_F(AppEventsTest, RecordingBridgeRecordsInsteadOfRunning) {
  bool started = false;
  // The second argument is the work itself. It would set the flag if it ran, so a flag that is
  // still false proves the bridge only noted the name and the arguments.
  app().submit({"task_example", {{"root", "/w"}}, TaskCount::Reads}, [&] { started = true; });
  EXPECT_FALSE(started);
  ASSERT_EQ(bridge().submits("task_example"), 1u);
  EXPECT_EQ(bridge().last("task_example")->arg("root"), "/w");
  EXPECT_FALSE(bridge().last("task_example")->arg("missing").has_value());
  bridge().clear();
  EXPECT_EQ(bridge().submits(), 0u);
}

// Each of the 35 results once, with one busy operation running before it:
// whether it ends that operation, and what it writes.
TEST_F(AppEventsTest, EachResultAppliedByTag) {
  struct Case {
    // The position of the result in the BridgeEvent variant, compared with index() before
    // delivery. Reordering the variant breaks these numbers.
    std::size_t tag;
    // True where the result closes a busy operation. One is open before delivery, so the count
    // falls to 0 for true and stays at 1 for false, before any refresh is added.
    bool ends_busy;
    // May be left empty, in which case the loop skips it.
    std::function<void(ClientApp&)> setup;
    // A function that makes the event, not the event itself: some results own a unique_ptr and
    // cannot be copied, while filling the vector from a braced list copies its elements.
    std::function<ui::BridgeEvent()> make;
    std::function<void(ClientApp&, test_support::RecordingBridge&)> check;
  };
  const std::string game = root();
  const std::vector<Case> cases = {
      {0, true, [](ClientApp& a) { a.page_errors[0] = {}; },
       [] { return ui::BridgeEvent(event::StatusLoaded{status_view(3, "main")}); },
       [](ClientApp& a, auto&) {
         EXPECT_EQ(a.status_text, "r3 · main · 0 pending");
         EXPECT_FALSE(a.page_errors.contains(0));
         ASSERT_TRUE(a.status.has_value());
       }},
      {1, false, [](ClientApp& a) { a.page_errors[2] = {}; },
       [] {
         return ui::BridgeEvent(event::HistoryLoaded{std::vector{history_row(12, 0), history_row(11, 2), history_row(10, 5)}});
       },
       [](ClientApp& a, auto&) {
         // The first row of the list becomes the selected revision.
         EXPECT_EQ(a.selected_revision, 12u);
         // The sparkline runs from oldest to newest, so the counts 0, 2, 5 are reversed to 5, 2,
         // 0. The zero is then raised to 1, which gives 5, 2, 1.
         EXPECT_EQ(a.history_spark, (std::vector<float>{5.0f, 2.0f, 1.0f}));
         EXPECT_EQ(a.history.size(), 3u);
         EXPECT_FALSE(a.page_errors.contains(2));
       }},
      {2, false, {},
       [] {
         return ui::BridgeEvent(event::DepotListingLoaded{std::vector{
             depot_row("/art/hero.png", "file"), depot_row("readme.txt", "file"), depot_row("tools", "dir")}});
       },
       [](ClientApp& a, auto&) {
         // What opens is the first path component, stored as a hash: "/art/hero.png" opens "art"
         // and the directory "tools" opens itself. The top-level file "readme.txt" opens nothing.
         const std::unordered_set<std::uint64_t> top{fnv1a64("art"), fnv1a64("tools")};
         EXPECT_EQ(a.depot_expanded, top);
         EXPECT_EQ(a.assets_expanded, top);
         EXPECT_EQ(a.depot_index.at("/tools"), 2u) << "keyed by the paths' one form";
         EXPECT_FALSE(a.depot_rows.empty());
         EXPECT_FALSE(a.assets_rows.empty());
       }},
      {3, false, {}, [] { return ui::BridgeEvent(event::ShelvesLoaded{std::vector<vesk_core::rpc::ShelfRecord>(1)}); },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.shelves.size(), 1u); }},
      {4, false, {}, [] { return ui::BridgeEvent(event::LocksLoaded{std::vector<vesk_client::ops::LockRow>(2)}); },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.locks.size(), 2u); }},
      {5, true, {},
       [] {
         return ui::BridgeEvent(event::RevisionDiffLoaded{std::vector{diff_row("M", "a.txt", 10, 12, "-a\n+b"),
                                                                      diff_row("A", "b.bin", 0, 2048, "")}});
       },
       [](ClientApp& a, auto&) {
         using vesk_welmo_common::widgets::format_byte_size;
         // The first diff has no newline at its end, so one is added before the blank line that
         // separates the files. The second diff is empty, so the note takes its place. Sizes go
         // through format_byte_size to keep the expectation independent of its wording.
         EXPECT_EQ(a.revision_diff_view.buffer.text(),
                   fmt::format("=== [M] a.txt ({} -> {}) ===\n-a\n+b\n\n=== [A] b.bin ({} -> {}) ===\n"
                               "(binary or metadata change)\n\n",
                               format_byte_size(10), format_byte_size(12), format_byte_size(0), format_byte_size(2048)));
         EXPECT_EQ(a.revision_changes.size(), 2u);
         EXPECT_TRUE(a.revision_diff_view.read_only);
       }},
      {6, true, {}, [] { return ui::BridgeEvent(event::NodeInfoLoaded{commands::NodeInfo{}}); },
       [](ClientApp& a, auto&) { EXPECT_TRUE(a.node_info.has_value()); }},
      {7, true, {},
       [] {
         // The expected line shows fixed columns: the number right-aligned in four places, the
         // revision left-aligned in six, the author in twelve, then the text.
         commands::BlameRow line;
         line.line_number = 7;
         line.rev = 12;
         line.author = "ana";
         line.text = "x";
         return ui::BridgeEvent(event::BlameLoaded{std::vector{line}});
       },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.blame_view.buffer.text(), "   7 | r12    | ana          | x\n"); }},
      {8, true, {},
       [] {
         return ui::BridgeEvent(
             event::TargetEntriesLoaded{std::vector<std::pair<std::string, std::string>>{{"vesk:lock", "on"}}});
       },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.target_entries.size(), 1u); }},
      {9, false, {},
       [] {
         // This result has two cases because its flag decides whether it ends the busy operation:
         // false leaves it open here, while true in the next case closes it. The failed load in
         // that next case raises no notification.
         return ui::BridgeEvent(
             event::OplogLoaded{false, std::vector<vesk_core::oplog_records::WorkspaceOperation>(3)});
       },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.oplog_entries.size(), 3u); }},
      {9, true, {},
       [] { return ui::BridgeEvent(event::OplogLoaded{true, std::unexpected(std::string("gone"))}); },
       [](ClientApp& a, auto&) { EXPECT_TRUE(a.notifications.items.empty()); }},
      {10, false, {},
       [] {
         commands::AgentStatus status;
         status.online = true;
         status.pid = 42;
         return ui::BridgeEvent(event::AgentStatusLoaded{status});
       },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.agent_status->pid, 42u); }},
      {11, true,
       [&](ClientApp& a) {
         // With a workspace open, a finished commit also asks for a refresh; without one the task
         // count checked below would stay at zero.
         a.workspace_root = game;
         a.commit_message_input.set_text("msg");
         a.commit_all_message_input.set_text("all");
       },
       [] { return ui::BridgeEvent(event::OperationFinished{true, "Commit", std::string("Committed r5")}); },
       [](ClientApp& a, test_support::RecordingBridge& b) {
         EXPECT_EQ(a.commit_message_input.buffer.text(), "");
         EXPECT_EQ(a.commit_all_message_input.buffer.text(), "");
         EXPECT_EQ(a.status_text, "Committed r5") << "the result stays through the refresh it asks for";
         EXPECT_TRUE(a.status_ok);
         EXPECT_FALSE(a.status_failed);
         EXPECT_EQ(a.notifications.items.back().text, "Commit — Committed r5");
         // One full refresh submits 12 tasks. The same number is expected for a ready account and
         // for a processed lock queue, so adding a task to the refresh means changing it in all
         // three places.
         EXPECT_EQ(b.submits(), 12u);
       }},
      {12, true, {},
       [] {
         // The role is empty on purpose: the account and the notification must both show "member"
         // instead.
         return ui::BridgeEvent(
             event::SignInFinished{commands::SignedIn{"ana", ""}, "https://one.example:7443"});
       },
       [](ClientApp& a, auto&) {
         EXPECT_EQ(a.signed_in_account, (SignedInAccount{"https://one.example:7443", "ana", "member"}));
         EXPECT_EQ(a.notifications.items.back().text, "Signed In — ana (member)");
         EXPECT_FALSE(a.sign_in_modal_open);
       }},
      {13, true, {},
       [] {
         ui::ShellStatus status;
         status.installed = true;
         return ui::BridgeEvent(event::ShellActionFinished{"Shell", status, std::string("Installed")});
       },
       [](ClientApp& a, auto&) {
         EXPECT_TRUE(a.shell_status.installed);
         EXPECT_EQ(a.status_text, "Installed");
       }},
      {14, true, {},
       [] { return ui::BridgeEvent(event::UpdateCheckFinished{vesk_client::updater::UpdateCheckResult{}}); },
       [](ClientApp& a, auto&) {
         EXPECT_TRUE(a.update_check.has_value());
         EXPECT_TRUE(a.show_update_check);
       }},
      {15, false, {}, [] { return ui::BridgeEvent(event::AvatarLoaded{"ana", "h1", 1, {1, 2, 3, 4}}); },
       [](ClientApp& a, auto&) {
         // The image is queued in pending_avatars at this point; applying the result does no more
         // than that with it.
         ASSERT_EQ(a.pending_avatars.size(), 1u);
         EXPECT_EQ(a.pending_avatars[0].username, "ana");
       }},
      {16, false, [](ClientApp& a) { a.page_errors[1] = {}; },
       [] {
         vesk_client::ops::CommitGraphView graph;
         graph.trash_refs.resize(2);
         return ui::BridgeEvent(event::CommitGraphLoaded{graph});
       },
       [](ClientApp& a, auto&) {
         // The graph is kept whole, and its trash references also go into a list of their own.
         EXPECT_TRUE(a.commit_graph.has_value());
         EXPECT_EQ(a.trash_refs.size(), 2u);
         EXPECT_FALSE(a.page_errors.contains(1));
       }},
      {17, true, [&](ClientApp& a) { a.workspace_root = game; },
       [] { return ui::BridgeEvent(event::AccountReady{std::pair(std::string(), std::string("Welcome"))}); },
       [&](ClientApp& a, test_support::RecordingBridge& b) {
         EXPECT_EQ(b.submits(), 12u);  // an empty root refreshes the open workspace
         EXPECT_EQ(a.workspace_root, game);
         EXPECT_EQ(a.status_text, "Welcome");
         EXPECT_EQ(a.notifications.items.back().text, "Account Ready — Welcome");
       }},
      {18, true, {},
       [&] { return ui::BridgeEvent(event::CheckoutFinished{game, std::string("Checked out")}); },
       [&](ClientApp& a, test_support::RecordingBridge& b) {
         // The event's root becomes the open workspace, although none was open before. Opening it
         // starts the refresh and also one drain of the lock queue.
         EXPECT_EQ(a.workspace_root, game);
         EXPECT_EQ(a.last_checkout, std::pair(game, std::string("Checked out")));
         EXPECT_TRUE(a.status_ok);
         EXPECT_EQ(a.status_text, "Checked out");
         EXPECT_EQ(b.submits("task_lock_queue_drain"), 1u);
         EXPECT_EQ(a.notifications.items.back().text, "Checkout Complete — Checked out");
       }},
      {19, false,
       [](ClientApp& a) {
         // Seeds a choice and a preview for one path. A new conflict list makes both stale, so a
         // good load has to drop them; a failed one keeps the previews, as FailuresKeepTheData
         // checks.
         a.conflict_selection["a"] = "mine";
         a.snapshot_columns["a"] = {};
       },
       [] { return ui::BridgeEvent(event::ConflictsLoaded{std::vector<commands::ConflictRow>(1)}); },
       [](ClientApp& a, auto&) {
         EXPECT_EQ(a.conflicts.size(), 1u);
         EXPECT_TRUE(a.conflict_selection.empty());
         EXPECT_TRUE(a.snapshot_columns.empty());
       }},
      {20, false, [](ClientApp& a) { a.local_diff_path = "a.txt"; },
       [] { return ui::BridgeEvent(event::LocalDiffLoaded{"a.txt", std::string("+x\n")}); },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.local_diff_view.buffer.text(), "+x\n"); }},
      {21, false, {},
       [] { return ui::BridgeEvent(event::PreviewLoaded{true, std::make_unique<preview::AssetPreview>()}); },
       [](ClientApp& a, auto&) {
         // Previews are queued together with the event's flag, here true, so the consumer of the
         // queue still has it.
         ASSERT_EQ(a.pending_previews.size(), 1u);
         EXPECT_TRUE(a.pending_previews[0].second);
       }},
      {22, false, {},
       [] {
         ui::ShellStatus status;
         status.dll_path = "/lib/x.so";
         return ui::BridgeEvent(event::ShellStatusLoaded{status});
       },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.shell_status.dll_path, "/lib/x.so"); }},
      {23, false, {},
       [&] {
         return ui::BridgeEvent(event::MountedWorkspacesLoaded{{home_.path().string(), game}});
       },
       [&](ClientApp& a, auto&) {
         EXPECT_EQ(a.mounted_roots, (std::vector<std::string>{home_.path().string(), game}));
         EXPECT_TRUE(a.mounted_root_set.contains(game));
         // Each root is looked up on disk: the home directory exists, while the game directory was
         // never created, so its entry is false.
         EXPECT_EQ(a.recent_is_dir, (std::map<std::string, bool>{{home_.path().string(), true}, {game, false}}));
       }},
      {24, false, [&](ClientApp& a) { a.workspace_root = game; },
       [&] { return ui::BridgeEvent(event::WorkspaceChanged{game}); },
       [&](ClientApp& a, test_support::RecordingBridge& b) {
         // The changed root equals the open one, so a single status rescan starts. It does not
         // count as a busy operation and leaves the running one open.
         EXPECT_TRUE(a.rescan_running);
         EXPECT_EQ(b.names(), std::vector<std::string>{"task_status_rescan"});
         EXPECT_EQ(b.tasks()[0].arg("root"), game);
       }},
      {25, false, [](ClientApp& a) { a.rescan_running = true; },
       [] { return ui::BridgeEvent(event::StatusRescanned{status_view(8, "dev")}); },
       [](ClientApp& a, auto&) {
         // A rescan's result ends the rescan and rewrites the summary line just as a full status
         // load does.
         EXPECT_FALSE(a.rescan_running);
         EXPECT_EQ(a.status_text, "r8 · dev · 0 pending");
       }},
      {26, true, {},
       [] { return ui::BridgeEvent(event::OfflineScanFinished{vesk_client::workspace::StatusSummary{}}); },
       [](ClientApp& a, auto&) {
         EXPECT_TRUE(a.offline_scan.has_value());
         EXPECT_TRUE(a.show_reconcile);
       }},
      {27, true, {},
       [] {
         vesk_client::ops::MergePreview preview;
         preview.source_branch = "feature/x";
         return ui::BridgeEvent(event::MergePreviewLoaded{preview});
       },
       [](ClientApp& a, auto&) {
         // The source branch comes from the preview itself, so the merge window matches the branch
         // that was compared.
         EXPECT_EQ(a.merge_source, "feature/x");
         EXPECT_TRUE(a.show_merge);
       }},
      {28, false, {},
       [] { return ui::BridgeEvent(event::LockQueueLoaded{std::vector<vesk_client::records::PendingLockRequest>(2)}); },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.lock_queue.size(), 2u); }},
      {29, false, [](ClientApp& a) { a.lock_queue.resize(3); },
       [] { return ui::BridgeEvent(event::LockQueueProcessed{0, std::vector<vesk_client::records::PendingLockRequest>(1)}); },
       [](ClientApp& a, test_support::RecordingBridge& b) {
         // Zero completed operations means there is no news: the list is replaced by the one row
         // received, but there is no notification and no refresh.
         EXPECT_EQ(a.lock_queue.size(), 1u);
         EXPECT_TRUE(a.notifications.items.empty());
         EXPECT_EQ(b.submits(), 0u);
       }},
      {30, false, {}, [] { return ui::BridgeEvent(event::UpdateAvailable{offer("1.2.3", "https://feed/setup")}); },
       [](ClientApp& a, test_support::RecordingBridge& b) {
         // The offer moves the state straight to downloading and submits a single task. That task
         // carries the address and the checksum from the offer.
         EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(a.pending_update));
         EXPECT_EQ(a.download_version, "1.2.3");
         ASSERT_EQ(b.names(), std::vector<std::string>{"download_update"});
         EXPECT_EQ(b.tasks()[0].arg("url"), "https://feed/setup");
         EXPECT_EQ(b.tasks()[0].arg("sha256"), "ab12");
       }},
      {31, false,
       [](ClientApp& a) {
         // Progress belongs to a version, so the state and the version are both set to match the
         // event delivered below.
         a.pending_update = UpdateDownloading{};
         a.download_version = "1.2.3";
       },
       [] { return ui::BridgeEvent(event::UpdateDownloadProgress{40, "1.2.3"}); },
       [](ClientApp& a, auto&) { EXPECT_EQ(a.download_percent, 40); }},
      {32, false, [](ClientApp& a) { a.rescan_again = true; },
       [] { return ui::BridgeEvent(event::UpdateDownloaded{downloaded("1.2.3")}); },
       [](ClientApp& a, test_support::RecordingBridge& b) {
         // The running operation holds the install.
         EXPECT_TRUE(std::holds_alternative<ui::DownloadedUpdate>(a.pending_update));
         // Once the installer is there, update_busy goes up and the wish for another rescan is
         // dropped, so no further work is queued while the current operation finishes.
         EXPECT_TRUE(a.update_busy->load());
         EXPECT_FALSE(a.rescan_again);
         EXPECT_EQ(b.submits(), 0u);
       }},
      {33, false, [](ClientApp& a) { a.pending_update = UpdateInstalling{"1.2.3"}; },
       [] { return ui::BridgeEvent(event::UpdateFailed{"1.2.3", "boom"}); },
       [](ClientApp& a, auto&) {
         // The state goes back to none even from installing, and the notification names the
         // version that failed.
         EXPECT_TRUE(std::holds_alternative<std::monostate>(a.pending_update));
         EXPECT_EQ(a.notifications.items.back().text, "Update Error — v1.2.3: boom");
       }},
      {34, false, {}, [] { return ui::BridgeEvent(event::UpdateInstallerLaunched{}); },
       [](ClientApp& a, auto&) { EXPECT_TRUE(a.quit_requested); }},
      {35, false,
       [&](ClientApp& a) {
         // Sets up a listing with one folder and one file below it, which the folder's new listing
         // will replace.
         a.workspace_root = game;
         (void)a.merge_depot_listing("", {depot_row("/art", "dir"), depot_row("/art/old.png", "file")});
         a.depot_folders_asked = {"art", "tools"};
         // Counts tasks, not folders. Two folders were asked for, yet the one result below answers
         // both and lowers the count from 2 to 1.
         a.depot_folder_tasks = 2;
       },
       [&] {
         // One result carries a good listing and a failed one, so each folder's outcome has to be
         // handled separately.
         std::vector<commands::DepotFolderListing> folders;
         folders.push_back({"art", std::vector{depot_row("/art/hero.png", "file")}});
         folders.push_back({"tools", std::unexpected(std::string("path not found: /tools"))});
         return ui::BridgeEvent(event::DepotFoldersLoaded{game, 0, std::move(folders)});
       },
       [](ClientApp& a, auto&) {
         // The folder's listing replaces what was below it; a failure is
         // the page's error and is not asked again.
         EXPECT_TRUE(a.depot_index.contains("/art/hero.png"));
         EXPECT_FALSE(a.depot_index.contains("/art/old.png"));
         // The two entries left are "/art" and "/art/hero.png". The failed folder adds nothing.
         EXPECT_EQ(a.depot_entries.size(), 2u);
         EXPECT_TRUE(a.depot_folders_asked.empty());
         EXPECT_EQ(a.depot_folder_tasks, 1u);
         EXPECT_TRUE(a.page_errors.contains(3));
       }},
      {36, false,
       [](ClientApp& a) {
         // The pick keeps a function for the chosen path, so the code that receives the event need
         // not know which field asked for it.
         a.pending_pick = ClientApp::PathPick{
             true, "Pick", std::nullopt, {},
             [](ClientApp& app, const fs::path& chosen) { app.preview_path_a = chosen.string(); }};
         // Set to the same serial that the event carries, which ties the answer to this request.
         a.pick_serial = 4;
       },
       [] { return ui::BridgeEvent(event::PathChosen{4, "/picked", std::nullopt}); },
       [](ClientApp& a, auto&) {
         EXPECT_EQ(a.preview_path_a, "/picked");
         EXPECT_FALSE(a.pending_pick);
       }},
  };
  // A set, because one tag has two cases and must still count once in the comparison after the
  // loop.
  std::set<std::size_t> tags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // A new client for each case, so errors, lists and notifications from one result cannot
    // satisfy the checks of another.
    make({});
    if (c.setup) c.setup(app());
    // Opened after the setup, so every case starts its delivery with at least this one operation
    // running.
    app().begin_busy("running");
    ui::BridgeEvent e = c.make();
    // Stops at the first case whose event is not the alternative its tag names, before wrong
    // expectations are applied to it.
    ASSERT_EQ(e.index(), c.tag);
    tags.insert(c.tag);
    // Drops what the setup may have submitted. The checks then see just the tasks that the result
    // itself caused.
    bridge().clear();
    bridge().deliver(std::move(e));
    // A refresh opens a busy operation of its own, which has to be added. For the commit case the
    // running one ends and the status scan begins, so 0 + 1 = 1.
    const bool refreshed = bridge().submits("task_status_scan") == 1u;
    EXPECT_EQ(app().busy_count, (c.ends_busy ? 0u : 1u) + (refreshed ? 1u : 0u));
    c.check(app(), bridge());
  }
  // Compares the tags seen with the size of the variant. A new result type without a case in the
  // table makes this fail.
  EXPECT_EQ(tags.size(), std::variant_size_v<ui::BridgeEvent>);
}

// The failure side: list results set their page's key and keep their data;
// the others notify and keep theirs; nothing clears what it would replace.
TEST_F(AppEventsTest, FailuresKeepTheData) {
  const std::string error = "connection refused";
  // One element in each list is enough: a handler that emptied its list on failure would change
  // the size from 1 to 0.
  app().history = {history_row(1, 1)};
  app().shelves.resize(1);
  app().locks.resize(1);
  app().conflicts.resize(1);
  app().depot_entries = {depot_row("a", "file")};
  app().commit_graph = vesk_client::ops::CommitGraphView{};
  app().snapshot_columns["a"] = {};
  bridge().deliver(event::HistoryLoaded{std::unexpected(error)}, event::DepotListingLoaded{std::unexpected(error)},
                   event::ShelvesLoaded{std::unexpected(error)}, event::LocksLoaded{std::unexpected(error)},
                   event::CommitGraphLoaded{std::unexpected(error)}, event::ConflictsLoaded{std::unexpected(error)});
  EXPECT_EQ(app().page_errors.size(), 6u);
  // The key is converted to int for the message because a std::uint8_t would print as a character.
  for (std::uint8_t key : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(app().page_errors.contains(key)) << int(key);
  EXPECT_EQ(app().history.size(), 1u);
  EXPECT_EQ(app().shelves.size(), 1u);
  EXPECT_EQ(app().locks.size(), 1u);
  EXPECT_EQ(app().conflicts.size(), 1u);
  EXPECT_EQ(app().snapshot_columns.size(), 1u);  // a failed scan keeps the previews
  EXPECT_EQ(app().depot_entries.size(), 1u);
  EXPECT_TRUE(app().commit_graph.has_value());
  // These six failures are reported on their pages only, so none of them may also raise a
  // notification.
  EXPECT_TRUE(app().notifications.items.empty());

  app().node_info = commands::NodeInfo{};
  // with_new_text returns a new view, so the result has to be assigned back for the old text to be
  // in place.
  app().blame_view = app().blame_view.with_new_text("old blame");
  bridge().deliver(event::RevisionDiffLoaded{std::unexpected(error)}, event::NodeInfoLoaded{std::unexpected(error)},
                   event::BlameLoaded{std::unexpected(error)}, event::TargetEntriesLoaded{std::unexpected(error)},
                   event::UpdateCheckFinished{std::unexpected(error)},
                   event::OfflineScanFinished{std::unexpected(error)},
                   event::MergePreviewLoaded{std::unexpected(error)});
  EXPECT_TRUE(app().node_info.has_value());
  EXPECT_EQ(app().blame_view.buffer.text(), "old blame");
  // The windows for the update check, the reconcile and the merge open for a good result; a
  // failure must not open them with nothing to show.
  EXPECT_FALSE(app().show_update_check);
  EXPECT_FALSE(app().show_reconcile);
  EXPECT_FALSE(app().show_merge);
  // One alert per failure; the same text repeated is one toast.
  EXPECT_FALSE(app().notifications.items.empty());

  // Two results of one list in one drain: in arrival order.
  bridge().deliver(event::HistoryLoaded{std::vector{history_row(9, 1)}}, event::HistoryLoaded{std::unexpected(error)});
  // The good list arrives first and is kept; the failure after it adds the page error. In the
  // opposite order the good result would come last and clear that error.
  ASSERT_EQ(app().history.size(), 1u);
  EXPECT_EQ(app().history[0].rev, 9u);
  EXPECT_TRUE(app().page_errors.contains(2));
}

TEST_F(AppEventsTest, OperationFailureThenStatusFailure) {
  app().status_error = ErrorSummary{"old", "", "", {}};
  bridge().deliver(event::OperationFinished{false, "Undo", std::unexpected(std::string("disk full"))});
  EXPECT_TRUE(app().status_failed);
  // A failed operation writes the status line but does not touch the stored status error. Only the
  // failed status load below replaces it.
  EXPECT_EQ(app().status_error->title, "old");
  EXPECT_TRUE(app().status_text.starts_with("Undo: ")) << app().status_text;

  bridge().deliver(event::StatusLoaded{std::unexpected(std::string("disk full"))});
  ASSERT_TRUE(app().status_error.has_value());
  EXPECT_NE(app().status_error->title, "old");
  EXPECT_EQ(app().status_text, fmt::format("{}: {}", app().status_error->title, app().status_error->details));
  EXPECT_TRUE(app().status_failed);
}

TEST_F(AppEventsTest, VersionRefusalStartsOneCheckPerEventUnlessDisabled) {
  // The refusal is recognised inside a longer message: the code stands between other text here.
  const std::string refusal = "rpc failed: ERR_CLIENT_VERSION_TOO_OLD (need 2.0)";
  bridge().deliver(event::StatusLoaded{std::unexpected(refusal)});
  EXPECT_EQ(bridge().submits(), 0u);  // the isolated environment disables automatic updates

  // A new client is needed to switch automatic updates on, because the variable is passed in when
  // the client is made.
  make({{"VESK_DISABLE_AUTO_UPDATE", "0"}});
  // Two of the three failures carry the refusal, one from an operation and one from a status load.
  // Each starts a check and the unrelated failure starts none, so two are expected.
  bridge().deliver(event::OperationFinished{false, "Commit", std::unexpected(refusal)},
                   event::StatusLoaded{std::unexpected(refusal)},
                   event::OperationFinished{false, "Commit", std::unexpected(std::string("other"))});
  EXPECT_EQ(bridge().names(), (std::vector<std::string>{"refresh_update_state", "refresh_update_state"}));
  // Under way: no further check.
  bridge().clear();
  // With an update already downloading, another refusal would only ask for what is on its way.
  app().pending_update = UpdateDownloading{};
  bridge().deliver(event::StatusLoaded{std::unexpected(refusal)});
  EXPECT_EQ(bridge().submits(), 0u);
}

TEST_F(AppEventsTest, InputsClearedByOperationTitle) {
  struct Case {
    std::string title;
    // Pointers to members name the fields without an application object, so one table serves for
    // filling, reading and comparing them.
    std::vector<TextInputState ClientApp::*> cleared;
  };
  const std::vector<TextInputState ClientApp::*> all = {
      &ClientApp::commit_message_input, &ClientApp::commit_all_message_input, &ClientApp::branch_name_input,
      &ClientApp::branch_description_input, &ClientApp::tag_name_input, &ClientApp::shelve_description_input};
  const auto commit = std::vector{&ClientApp::commit_message_input, &ClientApp::commit_all_message_input};
  // The title is the key, and it is matched exactly. The Portuguese titles work while the
  // application is in English, and "commit" in lower case clears nothing.
  const std::vector<Case> cases = {
      {"Commit", commit},
      {"Amend", commit},
      {"Commitar", commit},
      {"Emendar", commit},
      {"Create Branch", {&ClientApp::branch_name_input, &ClientApp::branch_description_input}},
      {"Criar Tag", {&ClientApp::tag_name_input}},
      {"Salvar em Shelf", {&ClientApp::shelve_description_input}},
      {"commit", {}},
      {"Undo", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Fills all six fields before each title, because the previous round may have emptied some.
    for (auto field : all) (app().*field).set_text("typed");
    bridge().deliver(event::OperationFinished{false, c.title, std::string("done")});
    // Checks the fields that must survive as well as those that must be cleared, so a title that
    // clears too much also fails.
    for (auto field : all) {
      const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), field) != c.cleared.end();
      EXPECT_EQ((app().*field).buffer.text(), cleared ? "" : "typed");
    }
  }
}

TEST_F(AppEventsTest, DerivedTextsAndExpansion) {
  // The sparkline takes the first 12 rows, reversed.
  std::vector<commands::HistoryRow> rows;
  // Row i has revision 100 - i and i changed paths. The first 12 rows give counts 0 to 11;
  // reversed, the front is 11 and the back is the zero, drawn as 1.
  for (std::uint64_t i = 0; i < 15; ++i) rows.push_back(history_row(100 - i, i));
  bridge().deliver(event::HistoryLoaded{rows});
  ASSERT_EQ(app().history_spark.size(), 12u);
  EXPECT_EQ(app().history_spark.front(), 11.0f);
  EXPECT_EQ(app().history_spark.back(), 1.0f);
  bridge().deliver(event::HistoryLoaded{std::vector<commands::HistoryRow>{}});
  EXPECT_TRUE(app().history_spark.empty());
  EXPECT_EQ(app().selected_revision, 100u);  // a selection stays

  // Expansion only while nothing is expanded.
  bridge().deliver(event::DepotListingLoaded{std::vector{depot_row("//art/a.png", "file")}});
  // The doubled slash at the start is ignored, so the folder is the same "art" as in a path with
  // one slash or none.
  EXPECT_EQ(app().depot_expanded, (std::unordered_set<std::uint64_t>{fnv1a64("art")}));
  app().depot_expanded = {fnv1a64("art")};
  // "art" is already expanded, so the new listing must not add "maps" and disturb what the user
  // has opened.
  bridge().deliver(event::DepotListingLoaded{std::vector{depot_row("maps/m.umap", "file")}});
  EXPECT_EQ(app().depot_expanded, (std::unordered_set<std::uint64_t>{fnv1a64("art")}));

  // Both results are successful but empty. The views then show a sentence, so an empty answer does
  // not look like one that never came.
  bridge().deliver(event::RevisionDiffLoaded{std::vector<commands::RevisionDiffRow>{}},
                   event::BlameLoaded{std::vector<commands::BlameRow>{}});
  EXPECT_EQ(app().revision_diff_view.buffer.text(), "# No changes found for selected revision.");
  EXPECT_EQ(app().blame_view.buffer.text(), "# No blame lines available.");
  bridge().deliver(event::RevisionDiffLoaded{std::vector{diff_row("M", "t", 1, 1, "x\n")}});
  // This diff already ends in a newline. No second one is added to it, so one blank line follows
  // the text here just as it does after a diff without a final newline.
  EXPECT_TRUE(app().revision_diff_view.buffer.text().ends_with("===\nx\n\n"));

  // A local diff for an earlier request is dropped; an error is redacted.
  app().local_diff_path = "new.txt";
  // Stands for the diff now on screen. The answer for "old.txt" does not match the requested path
  // and must leave this text alone.
  app().local_diff_view = app().local_diff_view.with_new_text("mine");
  bridge().deliver(event::LocalDiffLoaded{"old.txt", std::string("stale")});
  EXPECT_EQ(app().local_diff_view.buffer.text(), "mine");
  // Built from the prefix constant, so the text has the shape of an access token and the redaction
  // in the error message applies to it.
  const std::string token = std::string(vesk_core::rpc::kAccessTokenPrefix) + "0123456789abcdef0123456789abcdef";
  bridge().deliver(event::LocalDiffLoaded{"new.txt", std::unexpected("denied for " + token)});
  EXPECT_TRUE(app().local_diff_view.buffer.text().starts_with("# Error loading local diff: denied for "));
  EXPECT_EQ(app().local_diff_view.buffer.text().find(token), std::string::npos);
}

// The depot header's counts are kept between frames: every change of the
// listing (a folder's listing merged, a new workspace listing, the depot
// dropped) counts again, an unchanged one answers the same.
TEST_F(AppEventsTest, DepotCountsFollowTheListing) {
  // Copies the three counts into an array, which googletest can compare and print as one value.
  const auto counts = [&] {
    const ui::engineering::DepotCounts c = app().depot_entry_counts();
    return std::array<std::uint64_t, 3>{c.files, c.total_size, c.locked};
  };
  app().workspace_root = root();
  commands::DepotRow sized = depot_row("/art/a.png", "file");
  sized.logical_size = 100;
  // The empty path stands for the top of the depot. Of the two rows only the file is counted,
  // which gives one file of 100 bytes.
  ASSERT_TRUE(app().merge_depot_listing("", {depot_row("/art", "dir"), sized}));
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 100, 0}));
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 100, 0}));

  commands::DepotRow locked = depot_row("/art/b.png", "file");
  locked.logical_size = 20;
  locked.lock_owner = "ana";
  // Merging "art" replaces what was below it instead of adding to it: the two files make 100 + 20
  // = 120 bytes, not 220, and the row with an owner counts as locked.
  ASSERT_TRUE(app().merge_depot_listing("art", {sized, locked}));
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{2, 120, 1}));
  // Leaving a file out of the folder's new listing removes it from the counts, so 20 bytes and the
  // one lock remain.
  ASSERT_TRUE(app().merge_depot_listing("art", {locked}));
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 20, 1}));

  // A workspace listing replaces all that was merged before. Its row has no size set, so it counts
  // as one file of 0 bytes.
  bridge().deliver(event::DepotListingLoaded{std::vector{depot_row("maps/m.umap", "file")}});
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{1, 0, 0}));
  app().drop_depot();
  EXPECT_EQ(counts(), (std::array<std::uint64_t, 3>{0, 0, 0}));
}

TEST_F(AppEventsTest, RescanCoalescesChangesIntoOneFollowUp) {
  app().workspace_root = root();
  // A change below the open root but reported under another root is not this workspace's and
  // starts nothing.
  bridge().deliver(event::WorkspaceChanged{root() + "/other"});
  EXPECT_EQ(bridge().submits(), 0u);
  EXPECT_FALSE(app().rescan_running);

  // The first change starts the rescan. The other three arrive while it runs and together leave a
  // single wish, rescan_again.
  bridge().deliver(event::WorkspaceChanged{root()}, event::WorkspaceChanged{root()}, event::WorkspaceChanged{root()},
                   event::WorkspaceChanged{root()});
  EXPECT_EQ(bridge().names(), std::vector<std::string>{"task_status_rescan"});
  EXPECT_TRUE(app().rescan_again);

  // Even a failed rescan serves the wish, since the later changes have still not been looked at.
  // The failure itself raises no notification.
  bridge().deliver(event::StatusRescanned{std::unexpected(std::string("scan failed"))});
  EXPECT_EQ(bridge().names(), (std::vector<std::string>{"task_status_rescan", "task_status_rescan_again"}));
  EXPECT_TRUE(app().rescan_running);
  EXPECT_FALSE(app().rescan_again);
  EXPECT_TRUE(app().notifications.items.empty());

  // No wish is left, so the chain ends here with two submits in all. The busy count is 0 because
  // rescans are never counted in it.
  bridge().deliver(event::StatusRescanned{status_view(2, "main")});
  EXPECT_FALSE(app().rescan_running);
  EXPECT_EQ(bridge().submits(), 2u);
  EXPECT_EQ(app().busy_count, 0u);

  // A wish with no workspace open stays.
  app().rescan_running = true;
  // Sets up a wish without a workspace to rescan: the running flag must still go down, and the
  // wish is neither served nor lost.
  app().rescan_again = true;
  app().workspace_root.reset();
  bridge().deliver(event::StatusRescanned{std::unexpected(std::string("x"))});
  EXPECT_FALSE(app().rescan_running);
  EXPECT_TRUE(app().rescan_again);
}

// Lost events are answered with one full refresh, not a rescan; a watch
// limit reached later starts the poller beside the watcher, once.
TEST_F(AppEventsTest, LostWatcherEventsRefreshEverythingAndAWatchLimitStartsThePoller) {
  fs::create_directories(root());
  app().workspace_root = root();
  event::WorkspaceChanged lost{root()};
  // The flag says that some changes went unreported, so the status alone is not enough: the
  // history is loaded again as well.
  lost.events_lost = true;
  bridge().deliver(std::move(lost));
  EXPECT_EQ(bridge().submits("task_status_rescan"), 0u);
  EXPECT_EQ(bridge().submits("task_status_scan"), 1u);
  EXPECT_EQ(bridge().submits("task_load_history"), 1u);
  EXPECT_FALSE(app().rescan_running);

  app().watch_workspace();
  ASSERT_NE(app().workspace_watch, nullptr);
  bridge().clear();
  const auto notes = app().notifications.items.size();
  // The same limit is reported twice. The first report starts the poller, the notification and a
  // rescan; the second finds the poller running and only adds the wish for another rescan, so each
  // count below stays at one.
  for (int i = 0; i < 2; ++i) {
    event::WorkspaceChanged limit{root()};
    limit.watch_limit = true;
    bridge().deliver(std::move(limit));
  }
  EXPECT_EQ(bridge().submits("task_poll_workspace"), 1u);
  EXPECT_TRUE(app().workspace_watch->polling);
  ASSERT_EQ(app().notifications.items.size(), notes + 1);
  // The notification names the Linux kernel setting that limits inotify watches per user, so the
  // reader learns what to raise.
  EXPECT_NE(app().notifications.items.back().text.find("fs.inotify.max_user_watches"), std::string::npos);
  EXPECT_EQ(bridge().submits("task_status_rescan"), 1u) << "the change itself still rescans";
}

TEST_F(AppEventsTest, LockQueueServedInBothLanguages) {
  app().workspace_root = root();
  // A count above zero means locks have changed on the server, so besides the notification the
  // open workspace gets a full refresh.
  bridge().deliver(event::LockQueueProcessed{2, {}});
  EXPECT_EQ(last_note(), "Lock Queue — 2 queued lock operation(s) completed automatically");
  EXPECT_EQ(bridge().submits(), 12u);

  app().portuguese = true;
  bridge().deliver(event::LockQueueProcessed{3, {}});
  EXPECT_EQ(last_note(), "Fila de Travas — 3 operação(ões) de trava na fila concluída(s) automaticamente");
}

TEST_F(AppEventsTest, SignInShowsTheAccountOfTheServerSignedInTo) {
  const auto save = [](const std::string& server, const std::string& user, const std::string& role) {
    vesk_client::records::SavedCredential credential;
    credential.username = user;
    credential.access_token = std::string(vesk_core::rpc::kAccessTokenPrefix) + "abc";
    credential.effective_role = role;
    ASSERT_TRUE(vesk_client::transport::save_credential(server, credential).has_value());
  };
  // Alice's server sorts before Bob's, so taking the first saved login, as start-up does, would
  // show the wrong account.
  save("https://a.example:7443", "alice", "admin");
  save("https://b.example:7443", "bob", "write");
  // The address field changed while the sign-in ran.
  app().sign_in_url_input.set_text("https://typed-later:7443");
  bridge().deliver(event::SignInFinished{commands::SignedIn{"bob", "write"}, "https://b.example:7443"});
  // The server comes from the event, not from the field that has changed since. Both address
  // fields are then set to it, which overwrites the address typed later.
  EXPECT_EQ(app().signed_in_account, (SignedInAccount{"https://b.example:7443", "bob", "write"}));
  EXPECT_EQ(app().server_url_input.buffer.text(), "https://b.example:7443");
  EXPECT_EQ(app().sign_in_url_input.buffer.text(), "https://b.example:7443");
  EXPECT_EQ(last_note(), "Signed In — bob (write)");

  // A saved login without a role: "member", as the sign-in's own role says,
  // not the "write" a start-up reload assumes.
  save("https://d.example:7443", "dan", "  ");
  bridge().deliver(event::SignInFinished{commands::SignedIn{"dan", "member"}, "https://d.example:7443"});
  EXPECT_EQ(app().signed_in_account, (SignedInAccount{"https://d.example:7443", "dan", "member"}));
  EXPECT_EQ(last_note(), "Signed In — dan (member)");

  // A role that is a token shows as "member".
  bridge().deliver(event::SignInFinished{
      commands::SignedIn{"carol", std::string(vesk_core::rpc::kAccessTokenPrefix) + "x"}, "https://c.example:7443"});
  EXPECT_EQ(last_note(), "Signed In — carol (member)");
  // No saved login for that server: the account signed in to stays.
  EXPECT_EQ(app().signed_in_account, (SignedInAccount{"https://c.example:7443", "carol", "member"}));

  // A failure: the banner's description and the status line, no toast.
  const std::size_t toasts = app().notifications.items.size();
  // Opened beforehand to show that a new failure folds the details away again.
  app().sign_in_details_open = true;
  bridge().deliver(event::SignInFinished{std::unexpected(std::string("invalid credentials")), "https://b.example:7443"});
  ASSERT_TRUE(app().sign_in_error.has_value());
  EXPECT_FALSE(app().sign_in_details_open);
  EXPECT_EQ(app().status_text, fmt::format("{}: {}", app().sign_in_error->title, app().sign_in_error->details));
  EXPECT_EQ(app().notifications.items.size(), toasts);
}

// A good sign-in after a failed one: the status line shows the new result,
// not the old failure.
TEST_F(AppEventsTest, AGoodSignInReplacesTheFailureOnTheStatusLine) {
  bridge().deliver(event::SignInFinished{std::unexpected(std::string("Authentication failed: invalid credentials")),
                                         "https://b.example:7443"});
  // The raw message is turned into a title and details for the line, so the test looks for the
  // title and not for the text it sent.
  ASSERT_TRUE(app().status_text.starts_with("Authentication required: ")) << app().status_text;
  bridge().deliver(event::SignInFinished{commands::SignedIn{"bob", "write"}, "https://b.example:7443"});
  // The status line joins title and account with a colon, while the notification for the same
  // sign-in uses a dash.
  EXPECT_EQ(app().status_text, "Signed In: bob (write)");
  EXPECT_FALSE(app().sign_in_error.has_value());
}

// A lock refused because the reader holds it in another workspace: the
// status line and the toast say "you" and when, and blame no teammate.
TEST_F(AppEventsTest, ALockRefusalOfTheUsersOwnLockSaysYouAndWhen) {
  // The signed-in name equals the holder named in the refusal. That match is what turns the holder
  // into "you" in the texts below.
  app().signed_in_account = SignedInAccount{"https://a:7443", "ana", "write"};
  app().now_seconds = 1700007200;
  // The refusal is made by the core's own error type, so the test follows its text format. The
  // lock is 3600 seconds older than the clock set above, hence "1h ago".
  const std::string refused =
      vesk_core::error::CoreError::locked("ana", "ana-laptop", 1700007200 - 3600).to_string();
  bridge().deliver(event::OperationFinished{false, "Lock", std::unexpected(refused)});
  EXPECT_EQ(app().status_text,
            "Lock: Path is locked by you in workspace 'ana-laptop' (locked 1h ago)");
  ASSERT_FALSE(app().notifications.items.empty());
  const std::string& toast = app().notifications.items.back().text;
  EXPECT_NE(toast.find("File is locked by you in another workspace"), std::string::npos) << toast;
  EXPECT_EQ(toast.find("teammate"), std::string::npos) << toast;
  // The raw time is 1700007200 - 3600 = 1700003600; it must have been replaced by the age.
  EXPECT_EQ(toast.find("1700003600"), std::string::npos) << "no raw time: " << toast;
}

// A joined or registered account is the invite's server's, even where an
// earlier saved login sorts first.
TEST_F(AppEventsTest, AnAccountReadyShowsTheAccountOfItsServer) {
  const auto save = [](const std::string& server, const std::string& user) {
    vesk_client::records::SavedCredential credential;
    credential.username = user;
    credential.access_token = std::string(vesk_core::rpc::kAccessTokenPrefix) + "abc";
    ASSERT_TRUE(vesk_client::transport::save_credential(server, credential).has_value());
  };
  save("https://a.example:7443", "alice");
  save("https://b.example:7443", "bob");
  // The empty root means that no workspace comes with the account, so the result only has to
  // choose the login to show.
  event::AccountReady ready{std::pair(std::string(), std::string("Welcome"))};
  // Set after construction, since the braces above fill the result part only. It selects Bob's
  // login.
  ready.server = "https://b.example:7443";
  bridge().deliver(std::move(ready));
  ASSERT_TRUE(app().signed_in_account.has_value());
  EXPECT_EQ(app().signed_in_account->user_name, "bob");
  EXPECT_EQ(app().signed_in_account->server, "https://b.example:7443");
  EXPECT_EQ(app().status_text, "Welcome");
}

// The status line keeps an operation's result through the refresh the
// result asks for; a later load of the summary needs a result-free line.
TEST_F(AppEventsTest, AResultStaysOnTheStatusLineThroughItsRefresh) {
  fs::create_directories(root());
  app().workspace_root = root();
  bridge().deliver(event::OperationFinished{true, "Commit", std::string("Committed r5")});
  EXPECT_EQ(app().status_text, "Committed r5");
  EXPECT_EQ(bridge().submits("task_status_scan"), 1u) << "the refresh it asks for";
  bridge().deliver(event::StatusLoaded{status_view(5, "main")});
  EXPECT_EQ(app().status_text, "Committed r5");
  // A rescan may also arrive in between, caused by the commit's own file changes; it must not
  // replace the result either.
  bridge().deliver(event::StatusRescanned{status_view(5, "main")});
  EXPECT_EQ(app().status_text, "Committed r5");
  // The user's own refresh: the label, then the summary.
  app().refresh_workspace();
  // The label uses the last component of the root, "Game", and not the whole path. Writing it also
  // gives up the earlier result, so the next load may show its summary.
  EXPECT_EQ(app().status_text, "Refreshing workspace Game...");
  bridge().deliver(event::StatusLoaded{status_view(5, "main")});
  EXPECT_EQ(app().status_text, "r5 · main · 0 pending");
}

// The server's answers as the status and the page loads report them.
TEST_F(AppEventsTest, TheServersAnswersAreNotedWithTheirTime) {
  fs::create_directories(root());
  app().workspace_root = root();
  // The clock is set by hand before each delivery, so the times stored below are exact.
  app().now_seconds = 1000;
  auto answered = status_view(1, "main");
  answered->server_reached = true;
  answered->server_head_rev = 4;
  bridge().deliver(event::StatusLoaded{std::move(answered)});
  // The values are whether the last attempt got an answer, when that attempt was, and when an
  // answer last came. After this load both times are 1000.
  EXPECT_EQ(app().server_contact, (ClientApp::ServerContact{true, 1000, 1000}));
  EXPECT_EQ(app().status_refreshed_at, 1000u);
  // A rescan asks nothing: the head it learnt stays.
  app().now_seconds = 1010;
  // This view says nothing about the server, so the head revision 4 is carried over from the
  // earlier status and the time of contact stays at 1000. Only the time of the refresh moves on.
  bridge().deliver(event::StatusRescanned{status_view(1, "main")});
  EXPECT_EQ(app().status->server_head_rev, std::optional<std::uint64_t>(4));
  EXPECT_EQ(app().server_contact->checked_at, 1000u);
  EXPECT_EQ(app().status_refreshed_at, 1010u);
  // A history load that could not reach the server; a failure the server
  // sent is an answer.
  app().now_seconds = 1020;
  bridge().deliver(event::HistoryLoaded{std::unexpected(std::string(
      "Network / RPC error: Cannot connect to 127.0.0.1:9: connection refused (os error 111)."))});
  // The attempt at 1020 is noted as failed, while the last answer stays at 1000, so the age of the
  // last good contact is not lost.
  EXPECT_EQ(app().server_contact, (ClientApp::ServerContact{false, 1020, 1000}));
  app().now_seconds = 1030;
  bridge().deliver(event::HistoryLoaded{std::unexpected(std::string("Access denied (PBAC): read"))});
  // A refusal proves that the server was reached, so both times move to 1030 although the load
  // itself failed.
  EXPECT_EQ(app().server_contact, (ClientApp::ServerContact{true, 1030, 1030}));
  // A status that asked and got no answer.
  app().now_seconds = 1040;
  auto unanswered = status_view(1, "main");
  // An explicit false says that the server was asked and did not answer. This differs from the
  // rescan above, which left the value unset, and here the known head is dropped.
  unanswered->server_reached = false;
  bridge().deliver(event::StatusLoaded{std::move(unanswered)});
  EXPECT_FALSE(app().server_contact->reached);
  EXPECT_EQ(app().status->server_head_rev, std::nullopt) << "no head when the server did not answer";
}

// The notification titles of the results, in Portuguese.
TEST_F(AppEventsTest, PortugueseNotificationTitles) {
  // Pairs a result with the complete notification text, so the title, the dash and the detail are
  // all checked.
  struct Case {
    std::function<ui::BridgeEvent()> make;
    std::string note;
  };
  const std::string game = root();
  const std::vector<Case> cases = {
      {[] { return ui::BridgeEvent(event::SignInFinished{commands::SignedIn{"ana", "admin"}, ""}); },
       "Conectado — ana (admin)"},
      {[] { return ui::BridgeEvent(event::AccountReady{std::pair(std::string(), std::string("Bem-vinda"))}); },
       "Conta Pronta — Bem-vinda"},
      {[&] { return ui::BridgeEvent(event::CheckoutFinished{game, std::string("Pronto")}); },
       "Clone Concluído — Pronto"},
      {[] { return ui::BridgeEvent(event::UpdateFailed{"2.0.0", "falhou"}); }, "Erro na Atualização — v2.0.0: falhou"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    make({});
    // Setting the flag is enough, since the titles are chosen when the result is applied.
    app().portuguese = true;
    bridge().deliver(c.make());
    EXPECT_EQ(last_note(), c.note);
  }
  app().local_diff_path = "a";
  bridge().deliver(event::LocalDiffLoaded{"a", std::unexpected(std::string("x"))});
  EXPECT_EQ(app().local_diff_view.buffer.text(), "# Erro ao carregar diff local: x");
}

TEST_F(AppEventsTest, AccountAndCheckoutFailuresShowTitleAndDetail) {
  bridge().deliver(event::AccountReady{std::unexpected(std::string("username taken"))});
  ASSERT_TRUE(app().account_error.has_value());
  EXPECT_EQ(app().status_text, fmt::format("{}: {}", app().account_error->title, app().account_error->details));
  bridge().deliver(event::CheckoutFinished{"/x", std::unexpected(std::string("no space"))});
  ASSERT_TRUE(app().checkout_error.has_value());
  EXPECT_TRUE(app().status_failed);
  // The failed checkout names "/x", but the root must not become the open workspace.
  EXPECT_FALSE(app().workspace_root.has_value());
  // Neither failure raises a notification; each has a stored error and the status line to show it.
  EXPECT_TRUE(app().notifications.items.empty());
}

TEST_F(AppEventsTest, SignOutClearsTheSessionInBothLanguages) {
  // Runs once with a saved login on disk and once without. The outcome must be the same, so a
  // missing login does not count as a failure to remove one.
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file);
    make({});
    if (with_file) {
      vesk_client::records::SavedCredential credential;
      credential.username = "ana";
      credential.access_token = "vesk_tok_abc";
      ASSERT_TRUE(vesk_client::transport::save_credential("https://a:7443", credential).has_value());
    }
    app().portuguese = true;
    app().signed_in_account = SignedInAccount{"https://a:7443", "ana", "write"};
    fs::create_directories(root());
    app().workspace_root = root();
    app().watch_workspace();
    ASSERT_NE(app().workspace_watch, nullptr);
    // From here on, one value is put into each kind of session state. A field that sign_out failed
    // to reset would then show up, where an untouched one would pass by being empty already.
    app().status = commands::WorkspaceStatusView{};
    app().history.resize(2);
    app().depot_expanded.insert(1);
    app().rescan_running = true;
    app().sign_in_modal_open = true;
    app().palette.open = true;
    app().preview_path_a = "a.png";
    app().snapshot_columns["Art/Hero.psd"] = {};  // a conflict card's preview
    app().sign_out();
    EXPECT_FALSE(app().signed_in_account.has_value());
    EXPECT_FALSE(app().workspace_root.has_value());
    EXPECT_EQ(app().workspace_watch, nullptr);
    EXPECT_FALSE(app().status.has_value());
    EXPECT_TRUE(app().history.empty());
    EXPECT_TRUE(app().depot_expanded.empty());
    EXPECT_FALSE(app().rescan_running);
    EXPECT_FALSE(app().sign_in_modal_open);
    EXPECT_FALSE(app().palette.open);
    EXPECT_FALSE(app().preview_path_a.has_value());
    EXPECT_TRUE(app().snapshot_columns.empty());
    // Reads the logins from disk again, which shows that the login is gone there and not only from
    // the application's fields.
    EXPECT_TRUE(vesk_client::transport::load_credentials().servers.empty());
    EXPECT_EQ(app().status_text, "Desconectado — faça login para continuar");
    ASSERT_EQ(app().notifications.items.size(), 1u);
    EXPECT_EQ(app().notifications.items[0].text, "Desconectado — Sua sessão local foi encerrada.");
  }
  app().portuguese = false;
  // Signing out again with no account is allowed and still gives the line and the notification,
  // now in English.
  app().sign_out();
  EXPECT_EQ(app().status_text, "Signed out — sign in to continue");
  EXPECT_EQ(last_note(), "Signed Out — Your local session has been cleared.");

  // A saved login that cannot be removed: the session still ends, and the
  // notice says the login is still there instead of "cleared".
  make({});
  vesk_client::records::SavedCredential credential;
  credential.username = "ana";
  credential.access_token = "vesk_tok_abc";
  ASSERT_TRUE(vesk_client::transport::save_credential("https://a:7443", credential).has_value());
  app().signed_in_account = SignedInAccount{"https://a:7443", "ana", "write"};
  {
    // The guard lives in a block of its own, so the fault is lifted at its end and the later
    // reading of the logins works on an undisturbed disk.
    oslayer::fault::Guard faults;
    // Makes removing a file fail with access denied, which is the step that would delete the saved
    // login.
    faults.arm(oslayer::fault::Op::Remove, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1));
    app().sign_out();
  }
  EXPECT_FALSE(app().signed_in_account.has_value());
  EXPECT_EQ(app().status_text, "Signed out — sign in to continue");
  // The failure text takes the place of the usual sentence in the one notification; it is not a
  // second message beside it.
  ASSERT_EQ(app().notifications.items.size(), 1u);
  EXPECT_TRUE(last_note().starts_with("Signed Out — The saved login could not be removed: ")) << last_note();
  EXPECT_EQ(app().notifications.items[0].severity, vesk_welmo_common::widgets::Severity::Error);
  EXPECT_EQ(vesk_client::transport::load_credentials().servers.size(), 1u);
}

// The whole flow: offer, progress, download, the wait for idle, install,
// launch; and a failure back to none.
TEST_F(AppEventsTest, SelfUpdateStateMachineAndBanner) {
  const auto heading = [&] {
    auto texts = update_flow::banner_texts(app());
    return texts ? texts->heading : std::string("(none)");
  };
  // An address made of blanks counts as none: no download starts and no banner appears.
  bridge().deliver(event::UpdateAvailable{offer("1.2.3", "   ")});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(app().pending_update));
  EXPECT_EQ(heading(), "(none)");

  // The first offer starts the download. The second finds it under way and is ignored, although
  // its version is newer.
  bridge().deliver(event::UpdateAvailable{offer("1.2.3", "https://feed/a")},
                   event::UpdateAvailable{offer("1.2.4", "https://feed/b")});
  EXPECT_EQ(bridge().names(), std::vector<std::string>{"download_update"});
  EXPECT_EQ(app().download_version, "1.2.3");

  // The last report is for another version, so the percentage stays at 15 and does not jump to 50.
  bridge().deliver(event::UpdateDownloadProgress{5, "1.2.3"}, event::UpdateDownloadProgress{10, "1.2.3"},
                   event::UpdateDownloadProgress{15, "1.2.3"}, event::UpdateDownloadProgress{50, "1.2.4"});
  EXPECT_EQ(app().download_percent, 15);
  EXPECT_EQ(heading(), "[15%] Downloading Mandatory Update v1.2.3");

  // A running rescan alone holds the install; a commit in flight too.
  app().rescan_running = true;
  fs::create_directories(root());
  app().workspace_root = root();
  app().watch_workspace();
  ASSERT_NE(app().workspace_watch, nullptr);
  app().start_commit("fix");
  // Forgets the commit's own submit, so the later checks count only what the update flow causes.
  bridge().clear();
  bridge().deliver(event::UpdateDownloaded{downloaded("1.2.3")});
  EXPECT_TRUE(std::holds_alternative<ui::DownloadedUpdate>(app().pending_update));
  // The watcher is stopped while the install waits, so new file changes cannot start more rescans
  // and put off the idle moment.
  EXPECT_EQ(app().workspace_watch, nullptr);
  EXPECT_EQ(heading(), "[Draining] Waiting for Active Operations to Finish v1.2.3");
  // The body lists the work still running as numbers of reads and writes, which tells the user
  // what the install is waiting for.
  EXPECT_EQ(update_flow::banner_texts(app())->body,
            "Reads: 1 · Writes: 1 — Vesk Client will close, upgrade silently, and reopen automatically once idle.");
  // The commit ends, but the rescan is still marked as running, so the state must remain at
  // downloaded.
  bridge().deliver(event::OperationFinished{false, "Commit", std::string("Committed r2")});
  EXPECT_TRUE(std::holds_alternative<ui::DownloadedUpdate>(app().pending_update));
  EXPECT_EQ(bridge().submits(), 0u);  // the refresh does nothing once downloaded
  app().rescan_running = false;
  // Isolates the second condition: the rescan is over, and one write in flight is enough to make
  // the call do nothing.
  app().writes_in_flight->store(1);
  app().start_update_install();
  EXPECT_TRUE(std::holds_alternative<ui::DownloadedUpdate>(app().pending_update));
  app().writes_in_flight->store(0);
  app().start_update_install();
  ASSERT_TRUE(std::holds_alternative<UpdateInstalling>(app().pending_update));
  EXPECT_EQ(heading(), "[Installing] Applying Mandatory Update v1.2.3...");
  ASSERT_EQ(bridge().names(), std::vector<std::string>{"install_update"});
  EXPECT_EQ(bridge().tasks()[0].arg("installer"), "/tmp/vesk-setup");
  // The reopened client gets every argument after the program's name.
  std::string args;
  // The arguments are joined with newlines and not with blanks, so an argument that contains a
  // blank, such as a path, stays in one piece.
  for (const std::string& arg : oslayer::env::command_line_args()) args += (args.empty() ? "" : "\n") + arg;
  EXPECT_EQ(bridge().tasks()[0].arg("args"), args);
  // The state is already installing, so a second call must not submit another install task.
  app().start_update_install();
  EXPECT_EQ(bridge().submits(), 1u);

  bridge().deliver(event::UpdateInstallerLaunched{});
  EXPECT_TRUE(app().quit_requested);

  // A failure from any state: none, the notice, the flag down, the open
  // workspace watched again.
  bridge().clear();
  bridge().deliver(event::UpdateFailed{"1.2.3", "checksum mismatch"});
  // The watcher was stopped when the download arrived. Since the workspace is still open, giving
  // up the update has to start it again, with its task.
  EXPECT_NE(app().workspace_watch, nullptr);
  EXPECT_EQ(bridge().names(), std::vector<std::string>{"task_watch_workspace"});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(app().pending_update));
  EXPECT_FALSE(app().update_busy->load());
  EXPECT_EQ(last_note(), "Update Error — v1.2.3: checksum mismatch");
  EXPECT_EQ(heading(), "(none)");

  app().portuguese = true;
  // Only the state and the percentage are set again; the version in the heading is the 1.2.3 kept
  // from the earlier download.
  app().pending_update = UpdateDownloading{};
  app().download_percent = 0;
  EXPECT_EQ(heading(), "[0%] Baixando Atualização Obrigatória v1.2.3");
}

}  // namespace app_events_test
}  // namespace vesk_client_ui::app

namespace vesk_client_ui::app {
namespace app_events_test {

// In the window: the banner under the title bar, and the install started by
// the first frame at which nothing runs.
TEST(AppEventsFrame, BannerShownAndInstallStartedByTheFrame) {
  vesk_testing::TempDir home("vesk-app-events-frame");
  auto made = test_support::ClientDriver::make(home.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  test_support::ClientDriver& d = **made;
  // Takes over the tasks of the driver's application, so the install is recorded and not carried
  // out. It refers to that application and is declared after the driver, so it is destroyed first.
  test_support::RecordingBridge bridge(d.app());
  // Puts the application directly into the middle of a download; how it gets there is the subject
  // of the state machine test.
  d.app().pending_update = UpdateDownloading{};
  d.app().download_version = "1.2.3";
  d.app().download_percent = 15;
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("[15%] Downloading Mandatory Update v1.2.3"));

  // One busy operation keeps the install waiting, so the frame below can show the draining banner.
  d.app().begin_busy("Committing changes to server...");
  bridge.deliver(event::UpdateDownloaded{downloaded("1.2.3")});
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("[Draining] Waiting for Active Operations to Finish v1.2.3"));
  EXPECT_EQ(bridge.submits("install_update"), 0u);
  // Nothing is delivered after this and start_update_install is not called here: the next frame
  // must notice by itself that the client is idle.
  d.app().end_busy();
  d.step();
  EXPECT_EQ(bridge.submits("install_update"), 1u);
  EXPECT_TRUE(std::holds_alternative<UpdateInstalling>(d.app().pending_update));
  d.step();
  EXPECT_TRUE(d.snapshot_has_text("[Installing] Applying Mandatory Update v1.2.3..."));

  // Launched: the quit request on this frame and every later one.
  bridge.deliver(event::UpdateInstallerLaunched{});
  // Counts the quit requests in the driver's report so far, so a growing number shows that the
  // request is repeated.
  const auto quits = [&] {
    return std::count_if(d.report().requests.begin(), d.report().requests.end(),
                         [](const auto& r) { return r.kind == welmo_core::frame_start::kRequestQuit; });
  };
  // Taken before the two steps, so the comparison measures only their requests: one per frame, two
  // in all.
  const auto before = quits();
  d.step();
  d.step();
  EXPECT_EQ(quits(), before + 2);
  EXPECT_TRUE(d.report().exit_requested);
}

}  // namespace app_events_test
}  // namespace vesk_client_ui::app
