// The two Team pages through the whole client: locks, queued requests and
// shelves put in place as their loads deliver them, the tasks recorded, the
// user's clicks and keys, and a tour of both pages at the split's two widths.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "oslayer/process.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/theme.hpp"

namespace vesk_client_ui::app {
namespace eng_team_pages_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::ops::LockRow;
using vesk_core::rpc::ShelfRecord;
using welmo_core::context::WidgetKind;
using welmo_widgets::toasts::ToastSeverity;

// These are the values that app().page takes for the two pages.
constexpr std::uint8_t kShelvesPage = 4;
constexpr std::uint8_t kLocksPage = 5;

// Workspace and comment are the same in each row, so rows differ by path and owner alone.
LockRow lock(std::string path, std::string owner) {
  return LockRow{std::move(path), std::move(owner), "ws-1", 0, "wip"};
}

// The branch, revision and description are filled in so that a card has ordinary texts; a test
// that needs a blank one overwrites the field before delivery.
ShelfRecord shelf(std::string id, std::string owner, std::uint64_t bytes, std::string description = "Hero pass") {
  ShelfRecord s;
  s.shelf_id = std::move(id);
  s.owner = std::move(owner);
  s.total_delta_bytes = bytes;
  s.description = std::move(description);
  s.branch_path = "/main";
  s.base_rev = 3;
  return s;
}

// Tests name just the options they change. Designated initializers must follow the declaration
// order, so width comes before page in such a list.
struct Start {
  std::uint32_t width = 1360;
  bool workspace = true;
  // Browse ignores its scripted answers while this is on, so the test of the file dialog has to
  // turn it off.
  bool headless_variable = true;
  std::uint8_t page = kLocksPage;
};

// Each test calls start() first, since the driver does not exist before it. Load results are
// handed in through the bridge, frames are stepped, and widgets are then found by name. Clicks
// leave recorded task submissions, and the tests themselves end the busy state those clicks begin.
class EngTeamPagesTest : public ::testing::Test {
 protected:
  // The folders and the recorder must be in place before the client is made, because PATH is set
  // to the bin folder and Open in Explorer has to find the recorder there.
  void start(Start options = {}) {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(rec_);
    fs::create_directories(root_ / "Art");
    std::ofstream(root_ / "Art" / "x.psd") << "psd";
    vesk_testing::write_recorder(home_.path() / "bin" / "explorer", rec_ / "explorer");
    LaunchOptions launch;
    if (options.workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = options.width,
                                                 .height = 820,
                                                 .record_tasks = true,
                                                 .headless_variable = options.headless_variable});
    // The result holds either a driver or an error, so it is checked before the driver is moved
    // out.
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // Sign-in and page are set before the first step, so the first frame already draws the page
    // under test.
    app().signed_in_override = true;
    app().page = options.page;
    driver().step();
    // The launch's own loads are not what these tests look at.
    while (app().busy) app().end_busy();
    driver().step();
    // Dropping the recorded tasks and opens lets a test count submissions from zero.
    bridge().clear();
    (void)oslayer::process::take_recorded_opens();
  }
  // Replaces the lock list as a finished load would. The frames afterwards bring the widgets up to
  // date, so a caller can look for them at once.
  void locks(std::vector<LockRow> rows) {
    bridge().deliver(ui::event::LocksLoaded{std::move(rows)});
    frames(2);
  }
  void shelves(std::vector<ShelfRecord> rows) {
    bridge().deliver(ui::event::ShelvesLoaded{std::move(rows)});
    frames(2);
  }
  // A status of one modified file by `user`: the composer's Save needs changes.
  void status(std::string user = "") {
    commands::WorkspaceStatusView view;
    view.root = root_.string();
    // This name decides what counts as Mine. Left empty, no shelf is the user's.
    view.username = std::move(user);
    vesk_client::workspace::StatusRow row;
    row.path = "Art/x.psd";
    row.status = "modified";
    view.changes.push_back(row);
    bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(std::move(view))});
    frames(2);
    // Whatever the new status made the client submit is dropped, so later counts hold just what
    // the test itself caused.
    bridge().clear();
  }
  // Two queued requests, in the workspace's file and in the list.
  std::vector<std::string> queue_two() {
    using vesk_client::records::PendingLockAction;
    // The release comes first in the list and the acquire second, which is the order of the rows
    // and of their Cancel buttons.
    const PendingLockAction release{PendingLockAction::Release{false, ""}};
    const PendingLockAction acquire{PendingLockAction::Acquire{"", false}};
    // Enqueuing writes the request to the workspace's file and returns the record with its id. The
    // fifth argument is the server-updating flag: true here, false for the second request, so both
    // state badges appear.
    auto first = vesk_client::records::enqueue_pending_lock(root_, "Content/Hero.uasset", "/Content/Hero.uasset",
                                                            release, true, std::nullopt);
    auto second = vesk_client::records::enqueue_pending_lock(root_, "Content/Map.umap", "/Content/Map.umap", acquire,
                                                             false, std::nullopt);
    EXPECT_TRUE(first && second);
    // Raised on the copy in memory alone, before delivery, so the row reads "attempt #4" while the
    // file keeps what was enqueued.
    first->attempts = 4;
    bridge().deliver(ui::event::LockQueueLoaded{{*first, *second}});
    frames(2);
    return {first->id, second->id};
  }
  // Returns the raw text, so an id can be searched for without going through the code that parses
  // the file. A missing file reads as an empty string.
  std::string queue_file() {
    std::ifstream in(vesk_client::records::pending_locks_path(root_));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) driver_->step();
  }
  // The optional kind tells a button from other widgets with the same name. The step after the
  // click lets the page show its effect before the caller looks.
  void click(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    ASSERT_TRUE(driver_->click(name, kind)) << name;
    driver_->step();
  }
  // The key goes to whatever holds the focus, so a field has to be focused first.
  void press(std::uint8_t key, welmo_core::keys::Modifiers mods = {}) {
    driver_->key(key, mods);
    driver_->step();
  }
  // A click on the `index`th text field inside the named card.
  void focus_field(std::string_view card, std::size_t index) {
    // The text fields carry no name that is used here, so they are picked by position inside a
    // named card.
    const auto* box = driver_->find(card);
    ASSERT_NE(box, nullptr) << card;
    const auto r = box->rect;
    std::vector<welmo_platform::a11y::A11yNode> fields;
    for (const auto& n : driver_->of_kind(WidgetKind::TextInput)) {
      // Rectangles are x, y, width and height. A field belongs to the card if its centre lies
      // inside: a card at x 10 with width 300 takes centres from 10 to 310, edges included.
      const float cx = n.rect[0] + n.rect[2] / 2, cy = n.rect[1] + n.rect[3] / 2;
      if (cx >= r[0] && cx <= r[0] + r[2] && cy >= r[1] && cy <= r[1] + r[3]) fields.push_back(n);
    }
    // Checked before indexing, so a card with too few fields fails with its name.
    ASSERT_GT(fields.size(), index) << card;
    driver_->click_at(fields[index]);
    driver_->step();
  }
  // An empty text matches every toast of the severity, because finding an empty string succeeds at
  // position 0. The count covers all toasts still in the list, including those from earlier steps
  // of the test.
  std::size_t toasts(ToastSeverity severity, std::string_view text = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(text) != std::string::npos) ++n;
    return n;
  }
  std::size_t named(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->all(name, kind).size();
  }
  // A disabled button is not found under the kind Button, so a false result with that kind also
  // serves as the check that an action is disabled.
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }

  // The order of these members matters. The two paths are built from home_, so it must come first;
  // driver_ comes last and is therefore destroyed first, while the temporary folder still exists.
  vesk_testing::TempDir home_{"vesk-eng-team"};
  // The space in the name runs through the paths given to explorer and through the queue file's
  // path.
  fs::path root_ = home_.path() / "Studio Project";
  fs::path rec_ = home_.path() / "rec";
  std::unique_ptr<ClientDriver> driver_;
};

// ---- lock-a-file form ----

TEST_F(EngTeamPagesTest, BrowseFillsTheRepositoryPathOnlyBelowTheRoot) {
  start({.headless_variable = false});
  fs::create_directories(root_ / "Levels");
  const fs::path sibling = home_.path() / "Studio Project-old" / "A.umap";
  // Each Browse click takes the next answer: a file below the root, one in a folder whose name
  // merely starts like the root's, and an empty answer for a cancelled dialog. The last must leave
  // the field as it was.
  oslayer::dialogs::script_answers({{root_ / "Levels" / "A.umap"}, {sibling}, {}});
  click("Browse...");
  EXPECT_EQ(app().asset_path_input.buffer.text(), "/Levels/A.umap");
  click("Browse...");
  EXPECT_EQ(app().asset_path_input.buffer.text(), sibling.string()) << "a folder sharing the root's prefix";
  click("Browse...");  // cancelled
  EXPECT_EQ(app().asset_path_input.buffer.text(), sibling.string());
}

TEST_F(EngTeamPagesTest, BrowseWhileHeadlessChangesNothing) {
  start();
  // An answer is ready, so the field staying empty shows that the dialog was not consulted, rather
  // than that it had nothing to give.
  oslayer::dialogs::script_answers({{root_ / "Art" / "x.psd"}});
  click("Browse...");
  EXPECT_EQ(app().asset_path_input.buffer.text(), "");
}

TEST_F(EngTeamPagesTest, EnterWithoutModifiersInEitherFieldLocksOnce) {
  using welmo_core::keys::kEnter;
  start();
  EXPECT_TRUE(text("Pick a file or enter a repository path to lock"));
  // Field 0 is the repository path and field 1 the comment.
  focus_field("locks_toolbar_card", 0);
  press(kEnter);
  EXPECT_EQ(bridge().submits("task_lock_from_locks_page"), 0u) << "the reason blocks Enter";

  // The two fields are treated differently on submit: the path loses its outer spaces, while the
  // comment keeps its trailing one.
  app().asset_path_input.set_text("  /Art/Hero.psd  ");
  app().lock_reason_input.set_text("retouch ");
  frames(1);
  // Enter with Shift or Ctrl must not submit, so the count is still zero before the plain Enter.
  press(kEnter, {.shift = 1});
  press(kEnter, {.ctrl = 1});
  EXPECT_EQ(bridge().submits("task_lock_from_locks_page"), 0u);
  press(kEnter);
  // Asserted, because the task pointer taken next is used without a check.
  ASSERT_EQ(bridge().submits("task_lock_from_locks_page"), 1u);
  const auto* task = bridge().last("task_lock_from_locks_page");
  EXPECT_EQ(task->arg("path"), "/Art/Hero.psd");
  EXPECT_EQ(task->arg("comment"), "retouch ");
  EXPECT_EQ(task->arg("title"), "Lock");
  EXPECT_EQ(app().busy_labels.back(), "Locking /Art/Hero.psd...");
  // The submission above left the client busy, and that alone blocks this second Enter; both
  // fields still hold valid text.
  press(kEnter);
  EXPECT_EQ(bridge().submits("task_lock_from_locks_page"), 1u) << "busy: Enter no longer submits";

  while (app().busy) app().end_busy();
  // A frame has to pass after the busy state ends, so that the form is enabled again when the
  // field is clicked.
  frames(1);
  focus_field("locks_toolbar_card", 1);
  press(kEnter);
  EXPECT_EQ(bridge().submits("task_lock_from_locks_page"), 2u) << "the comment field submits too";
}

TEST_F(EngTeamPagesTest, LockFileCarriesTheStealChoiceOfTheClick) {
  start();
  app().asset_path_input.set_text("/Art/x.psd");
  frames(1);
  click("Lock File");
  ASSERT_EQ(bridge().submits("task_lock_from_locks_page"), 1u);
  // Switched on after the click. The task already recorded must keep "false", which shows that the
  // choice is read when the button is pressed.
  app().lock_steal_force = true;
  frames(1);
  EXPECT_EQ(bridge().last("task_lock_from_locks_page")->arg("steal"), "false");
  EXPECT_TRUE(text("Steal/Force ON"));
  while (app().busy) app().end_busy();
  frames(1);
  // The same click now carries "true", since the option was on beforehand.
  click("Lock File");
  EXPECT_EQ(bridge().last("task_lock_from_locks_page")->arg("steal"), "true");
}

TEST_F(EngTeamPagesTest, NoWorkspaceDisablesBrowseAndLock) {
  // The path is filled in, so the missing workspace is the only reason left for the form to be
  // disabled.
  start({.workspace = false});
  app().asset_path_input.set_text("/Art/x.psd");
  frames(1);
  EXPECT_FALSE(has("Browse...", WidgetKind::Button));
  EXPECT_FALSE(has("Lock File", WidgetKind::Button));
  EXPECT_TRUE(text("Open a workspace first"));
}

// ---- queued lock requests ----

TEST_F(EngTeamPagesTest, QueueRowsCancelAndRetry) {
  start();
  // With an empty queue the card is absent, not drawn empty.
  EXPECT_FALSE(has("pending_lock_queue_card"));
  const auto ids = queue_two();
  EXPECT_TRUE(has("pending_lock_queue_card"));
  EXPECT_TRUE(text("2 Queued Lock Request(s)"));
  EXPECT_TRUE(has("UNLOCK", WidgetKind::Badge));
  EXPECT_TRUE(has("LOCK", WidgetKind::Badge));
  EXPECT_TRUE(has("Server Updating", WidgetKind::Badge));
  EXPECT_TRUE(has("Server Offline", WidgetKind::Badge));
  EXPECT_TRUE(text("Content/Hero.uasset  (attempt #4)"));

  // The periodic retry (every 3 s of wall time since the last drain) stays
  // out of the count however long the frames above took: Retry's own
  // drain starts the next 3 s.
  app().last_lock_drain_seconds = std::numeric_limits<std::uint64_t>::max();
  // Any drain submitted by the frames so far is dropped, leaving the one that Retry Now causes.
  bridge().clear();
  click("Retry Now");
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 1u);

  // The buttons come in row order, so the first one cancels the request with ids[0].
  const auto cancels = driver().all("Cancel", WidgetKind::Button);
  ASSERT_EQ(cancels.size(), 2u);
  driver().click_at(cancels[0]);
  frames(1);
  ASSERT_EQ(app().lock_queue.size(), 1u);
  EXPECT_EQ(app().lock_queue[0].id, ids[1]);
  // The cancel has to reach the file as well as the list, or the request would return with the
  // next load. The other request must survive the rewrite.
  EXPECT_EQ(queue_file().find(ids[0]), std::string::npos);
  EXPECT_NE(queue_file().find(ids[1]), std::string::npos);
  EXPECT_TRUE(text("1 Queued Lock Request(s)"));

  // One row is left, so the name alone now picks the right button.
  click("Cancel", WidgetKind::Button);
  EXPECT_TRUE(app().lock_queue.empty());
  EXPECT_FALSE(has("pending_lock_queue_card")) << "the last cancel removes the card";
}

TEST_F(EngTeamPagesTest, QueueInPortuguese) {
  start();
  // Set before the queue is delivered, so the frames stepped there already draw the Portuguese
  // texts.
  app().portuguese = true;
  (void)queue_two();
  EXPECT_TRUE(text("2 Solicitação(ões) de Trava na Fila"));
  EXPECT_TRUE(has("DESTRAVAR", WidgetKind::Badge));
  EXPECT_TRUE(has("Servidor Atualizando", WidgetKind::Badge));
  EXPECT_TRUE(text("Content/Hero.uasset  (tentativa #4)"));
  EXPECT_EQ(named("Cancelar", WidgetKind::Button), 2u);
}

TEST_F(EngTeamPagesTest, FailedCancelKeepsBothRowsAndTheFile) {
  start();
  (void)queue_two();
  const std::string before = queue_file();
  {
    // Renames of the queue file fail with a full disk while the guard lives. The cancel has to run
    // inside this block; the frame after it runs without the fault.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Rename,
               oslayer::fault::Script().fail(oslayer::win_error::kDiskFull).on_path("pending-locks"));
    const auto cancels = driver().all("Cancel", WidgetKind::Button);
    ASSERT_EQ(cancels.size(), 2u);
    driver().click_at(cancels[1]);
  }
  frames(1);
  // The row may leave the list only once the file has been rewritten. Here that fails, so the
  // list, both buttons and the file's text stay as they were, and one error tells the user.
  EXPECT_EQ(app().lock_queue.size(), 2u);
  EXPECT_EQ(named("Cancel", WidgetKind::Button), 2u);
  EXPECT_EQ(queue_file(), before);
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
}

// ---- team locks ----

TEST_F(EngTeamPagesTest, OwnerFilterBadgeAndSelectionRepair) {
  start();
  EXPECT_TRUE(has("locks_empty_art_card"));
  EXPECT_FALSE(has("locks_table_card"));
  std::vector<LockRow> rows;
  // Rows 0 and 1 belong to Ana, rows 2 to 6 to bo.
  for (int i = 0; i < 7; ++i) rows.push_back(lock(fmt::format("/Art/{}.psd", i), i < 2 ? "Ana" : "bo"));
  locks(rows);
  EXPECT_TRUE(has("locks_table_card"));
  EXPECT_FALSE(has("locks_empty_art_card"));
  EXPECT_TRUE(has("7 / 7", WidgetKind::Badge));

  // Index 5 is valid among seven rows. The filter then leaves none, and the frames must clear the
  // selection, because the action row would otherwise point past the end.
  app().selected_lock_row = 5;
  app().locks_owner_filter = 1;  // Mine, with no user name known
  frames(2);
  EXPECT_TRUE(has("0 / 7", WidgetKind::Badge));
  EXPECT_EQ(app().selected_lock_row, std::nullopt) << "index 5 with no row left";
  EXPECT_FALSE(has("Watch Lock", WidgetKind::Button)) << "no selection: the actions are disabled";

  app().locks_owner_filter = 9;  // clamps to Others: all without a user name
  frames(2);
  EXPECT_TRUE(has("7 / 7", WidgetKind::Badge));
  // Trimmed and with case ignored, the search is /art/6, which is found in /Art/6.psd alone. The
  // badge shows the matching rows first and then all seven.
  app().locks_filter_input.set_text("  /ART/6 ");
  frames(2);
  EXPECT_TRUE(has("1 / 7", WidgetKind::Badge));
}

TEST_F(EngTeamPagesTest, SelectedLockActions) {
  start();
  // The first path starts with two slashes to show the difference between the actions: copying and
  // watching pass it on as stored, while opening it resolves to the file below the root. The
  // second path climbs out of the workspace.
  locks({lock("//Art/x.psd", "Ana"), lock("../x", "Bo")});
  app().selected_lock_row = 0;
  frames(1);
  click("Copy Path");
  EXPECT_EQ(driver().clipboard(), "//Art/x.psd");
  EXPECT_EQ(toasts(ToastSeverity::Success, "Path Copied"), 1u);
  // The clipboard now refuses the copy. The count of success toasts must stay at one, so the
  // message depends on the result and not on the click.
  driver().display().set_clipboard_busy(true);
  click("Copy Path");
  driver().display().set_clipboard_busy(false);
  EXPECT_EQ(toasts(ToastSeverity::Success, "Path Copied"), 1u) << "no success for a clipboard that refused";

  click("Open in Explorer");
  // The recorder runs as a process of its own, so its output is waited for and not read at once.
  EXPECT_EQ(vesk_testing::wait_record(rec_ / "explorer"), "/select," + (root_ / "Art" / "x.psd").string() + "\n");

  // The force choice is copied into the pending unlock when the button is pressed. The click opens
  // the confirmation and keeps the path for it.
  app().lock_steal_force = true;
  click("Unlock Selected");
  EXPECT_TRUE(app().confirm_unlock_open);
  EXPECT_EQ(app().pending_unlock_path, "//Art/x.psd");
  EXPECT_TRUE(app().pending_unlock_force);
  // The dialog is closed by hand and a frame stepped, so the next click reaches the page.
  app().confirm_unlock_open = false;
  frames(1);

  click("Watch Lock");
  ASSERT_EQ(bridge().submits("task_watch_lock"), 1u);
  EXPECT_EQ(bridge().last("task_watch_lock")->arg("path"), "//Art/x.psd");
  EXPECT_EQ(bridge().last("task_watch_lock")->arg("title"), "Watch Lock");
  EXPECT_TRUE(app().busy);
  while (app().busy) app().end_busy();

  // With the old record removed, a file at this place could come only from a new launch.
  fs::remove(rec_ / "explorer");
  app().selected_lock_row = 1;
  frames(1);
  // Compared with a count taken just before, because earlier steps may have left errors of their
  // own.
  const std::size_t errors = toasts(ToastSeverity::Error);
  click("Open in Explorer");
  EXPECT_EQ(toasts(ToastSeverity::Error), errors + 1);
  EXPECT_FALSE(fs::exists(rec_ / "explorer")) << "a path leaving the workspace opens nothing";
}

// The user's path: a click on a row's cell in the table selects that lock
// for the action row.
TEST_F(EngTeamPagesTest, AClickOnALockRowSelectsItForTheActions) {
  start();
  locks({lock("//Art/x.psd", "Ana"), lock("//Art/y.psd", "Bo")});
  EXPECT_FALSE(has("Copy Path", WidgetKind::Button)) << "nothing selected yet";
  // A cell's name gives its row, column and heading. Its value is checked before the click, so a
  // change in row order would not pass unnoticed.
  const auto* cell = driver().find("Row 1, Col 0 (Path)");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->value_text, std::optional<std::string>("//Art/y.psd"));
  driver().click_at(*cell);
  frames(1);
  EXPECT_EQ(app().selected_lock_row, std::optional<std::size_t>(1));
  click("Copy Path");
  EXPECT_EQ(driver().clipboard(), "//Art/y.psd");

  // A different column and an earlier row: a click anywhere along these cells selects the row, and
  // the new selection replaces the old one.
  const auto* other = driver().find("Row 0, Col 1 (Owner)");
  ASSERT_NE(other, nullptr);
  driver().click_at(*other);
  frames(1);
  EXPECT_EQ(app().selected_lock_row, std::optional<std::size_t>(0));
  click("Copy Path");
  EXPECT_EQ(driver().clipboard(), "//Art/x.psd");
}

// ---- shelves ----

TEST_F(EngTeamPagesTest, ShelfCardTextsAndActions) {
  start({.page = kShelvesPage});
  // The three owners cover one ASCII letter, one letter outside ASCII and no owner at all. The
  // first shelf's description is only spaces, so its title falls back.
  std::vector<ShelfRecord> rows{shelf("S1", "a", 1536, "   "), shelf("S2", "é", 10), shelf("S3", "", 10)};
  rows[0].branch_path = "";
  rows[0].base_rev = 7;
  rows[0].mutated_count = 3;
  // The address is present, so the button is drawn, but its scheme is not one the client opens.
  // The click must end in an error with no recorded open.
  rows[0].ci_url = "ftp://x";
  shelves(rows);
  for (const char* id : {"shelf_card_S1", "shelf_card_S2", "shelf_card_S3"}) EXPECT_TRUE(has(id)) << id;
  EXPECT_TRUE(has("A", WidgetKind::Badge));
  EXPECT_TRUE(has("é", WidgetKind::Badge));
  EXPECT_TRUE(has("??", WidgetKind::Badge));
  EXPECT_TRUE(has("main · r7", WidgetKind::Badge));
  EXPECT_TRUE(text("3 files (1.5 KiB)"));
  EXPECT_TRUE(has("(untitled shelf)", WidgetKind::Badge));
  EXPECT_TRUE(has("Not run", WidgetKind::Badge));
  EXPECT_EQ(named("Open CI", WidgetKind::Button), 1u) << "only the shelf with a CI address";

  click("Open CI", WidgetKind::Button);
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_TRUE(oslayer::process::take_recorded_opens().empty());

  const auto promotes = driver().all("Promote to Commit", WidgetKind::Button);
  ASSERT_EQ(promotes.size(), 3u);
  // Promoting selects the shelf and opens the dialog with a message. The blank description makes
  // that message "Promote shelf S1".
  driver().click_at(promotes[0]);
  frames(1);
  EXPECT_TRUE(app().promote_shelf_modal_open);
  EXPECT_EQ(app().pending_promote_shelf, "S1");
  EXPECT_EQ(app().promote_message_input.buffer.text(), "Promote shelf S1");
  EXPECT_EQ(app().selected_shelf, "S1");
}

TEST_F(EngTeamPagesTest, CopyUnshelveAndDelete) {
  start({.page = kShelvesPage});
  shelves({shelf("S1", "Ana", 10), shelf("S2", "Bo", 10)});
  // The left edge of a card: the selected border is the accent colour.
  const auto accent_edge = [&](std::string_view card) {
    const auto* node = driver().find(card);
    EXPECT_NE(node, nullptr) << card;
    if (node == nullptr) return false;
    const auto theme = vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver().runner().tokens()).tokens;
    // The strip is three wide and starts 20 below the card's top, so it lies on the left border
    // and clear of the corner.
    return driver().rect_holds_colour({node->rect[0], node->rect[1] + 20.0f, 3.0f, 20.0f}, theme.accent_ash_pearl, 70);
  };
  EXPECT_TRUE(accent_edge("shelf_card_S1")) << "no selection: the first card is selected";
  EXPECT_FALSE(accent_edge("shelf_card_S2"));
  const auto copies = driver().all("Copy ID", WidgetKind::Button);
  ASSERT_EQ(copies.size(), 2u);
  // The second card is used so that a wrong selection would show: S2 reaches the clipboard while
  // the border stays on S1.
  driver().click_at(copies[1]);
  frames(1);
  EXPECT_EQ(driver().clipboard(), "S2");
  EXPECT_EQ(toasts(ToastSeverity::Success, "Shelf ID Copied"), 1u);
  EXPECT_EQ(app().selected_shelf, std::nullopt) << "Copy ID leaves the selection";
  EXPECT_TRUE(accent_edge("shelf_card_S1"));

  const auto deletes = driver().all("Delete", WidgetKind::Button);
  ASSERT_EQ(deletes.size(), 2u);
  // Unlike Copy ID, Delete selects its shelf. It only opens the confirmation and keeps the id for
  // it.
  driver().click_at(deletes[1]);
  frames(1);
  EXPECT_TRUE(app().confirm_delete_shelf_open);
  EXPECT_EQ(app().pending_delete_shelf, "S2");
  EXPECT_EQ(app().selected_shelf, "S2");
  // Closed before the borders are read again, so the dialog does not cover the cards.
  app().confirm_delete_shelf_open = false;
  frames(1);
  EXPECT_TRUE(accent_edge("shelf_card_S2"));
  EXPECT_FALSE(accent_edge("shelf_card_S1"));

  const auto unshelves = driver().all("Unshelve", WidgetKind::Button);
  ASSERT_EQ(unshelves.size(), 2u);
  // S2 is selected at this point, yet the task must carry S1: the button acts on its own card, not
  // on the selection.
  driver().click_at(unshelves[0]);
  frames(1);
  ASSERT_EQ(bridge().submits("task_unshelve"), 1u);
  EXPECT_EQ(bridge().last("task_unshelve")->arg("shelf_id"), "S1");
  EXPECT_EQ(bridge().last("task_unshelve")->arg("title"), "Unshelve");
  EXPECT_TRUE(app().busy);
  EXPECT_EQ(named("Unshelve", WidgetKind::Button), 0u) << "busy disables the workspace actions";
}

TEST_F(EngTeamPagesTest, EmptyListOffersClearFilterOnlyWhileFiltered) {
  start({.page = kShelvesPage});
  EXPECT_TRUE(has("shelves_empty_card"));
  EXPECT_FALSE(has("Clear Filter", WidgetKind::Button));
  shelves({shelf("S1", "Ana", 10)});
  // The segment and the search text are each tried alone, because either one must bring up Clear
  // Filter and be reset by it.
  app().shelves_filter = 1;  // Mine, with no status user
  frames(2);
  EXPECT_TRUE(has("shelves_empty_card"));
  click("Clear Filter", WidgetKind::Button);
  frames(1);
  EXPECT_EQ(app().shelves_filter, 0);
  EXPECT_TRUE(has("shelf_card_S1"));
  app().shelves_filter_input.set_text("nothing");
  frames(2);
  click("Clear Filter", WidgetKind::Button);
  frames(1);
  EXPECT_EQ(app().shelves_filter_input.buffer.text(), "");
  EXPECT_TRUE(has("shelf_card_S1"));
}

TEST_F(EngTeamPagesTest, SaveCurrentToShelfKeepsLocalEditsOnAFreshClient) {
  start({.page = kShelvesPage});
  EXPECT_TRUE(text("No modified files in workspace to shelve"));
  // One modified file makes saving possible; before this the page gives the reason it is not.
  status();
  app().shelve_description_input.set_text(" wip ");
  frames(1);
  click("Save Current to Shelf");
  ASSERT_EQ(bridge().submits("task_shelve_from_page"), 1u);
  const auto* task = bridge().last("task_shelve_from_page");
  EXPECT_EQ(task->arg("keep_local_edits"), "true");
  EXPECT_EQ(task->arg("local_only"), "false");
  // The description is passed on with its outer spaces, as the lock comment is.
  EXPECT_EQ(task->arg("description"), " wip ");
  EXPECT_EQ(task->arg("title"), "Shelve");
  EXPECT_TRUE(app().busy);
}

// ---- team sidebar ----

TEST_F(EngTeamPagesTest, SidebarSizesAndCollaborators) {
  start({.page = kShelvesPage});
  // All three size figures start at zero.
  EXPECT_EQ(named("0 B"), 3u);
  EXPECT_TRUE(text("No active shelf owners yet."));

  status("Cy");
  // 5u << 20 is 5 MiB, so two such shelves make 10.00 MiB. The user Cy owns none of them, which
  // leaves Mine as the only zero. Ana and ana count as one author, giving two with Bo.
  shelves({shelf("S1", "Ana", 5u << 20), shelf("S2", "ana", 5u << 20), shelf("S3", "Bo", 0)});
  EXPECT_TRUE(text("10.00 MiB"));
  EXPECT_EQ(named("0 B"), 1u) << "Mine";
  EXPECT_TRUE(has("Ana", WidgetKind::Badge));
  EXPECT_FALSE(has("ana", WidgetKind::Badge));
  EXPECT_TRUE(has("Bo", WidgetKind::Badge));
  EXPECT_TRUE(has("3 · 10.00 MiB · 2 authors", WidgetKind::Badge));

  // Five different owners, one more than the sidebar shows; the fifth, Ed, is left out.
  shelves({shelf("S1", "Ana", 1), shelf("S2", "Bo", 1), shelf("S3", "Cy", 1), shelf("S4", "Di", 1),
           shelf("S5", "Ed", 1)});
  EXPECT_TRUE(has("Di", WidgetKind::Badge));
  EXPECT_FALSE(has("Ed", WidgetKind::Badge)) << "four collaborator badges at most";
}

TEST_F(EngTeamPagesTest, SidebarOnlyFrom980Wide) {
  // The two widths lie on either side of the limit. The cards must be there at both; only the
  // sidebar depends on the width.
  for (const std::uint32_t width : {979u, 980u}) {
    SCOPED_TRACE(width);
    start({.width = width, .page = kShelvesPage});
    EXPECT_EQ(named("shelves_team_sidebar"), width >= 980 ? 1u : 0u);
    EXPECT_TRUE(has("shelves_cards_scroll"));
    // The old client is gone before the next start() makes another on the same home folder.
    driver_.reset();
  }
}

// ---- tour ----

TEST_F(EngTeamPagesTest, TourOfBothPagesAtBothWidths) {
  // Each width gives one picture per page, written to the test's build folder under a name with
  // the width. The checks cover only that the frames were written, not how they look.
  for (const std::uint32_t width : {979u, 980u}) {
    start({.width = width});
    (void)queue_two();
    locks({lock("/Art/Hero.psd", "Ana"), lock("/Audio/Theme.wav", "Bo")});
    app().selected_lock_row = 0;
    frames(2);
    EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("team-locks-{}.png", width)));
    app().page = kShelvesPage;
    // With Ana as the user, the sidebar has a share of her own to draw: 3 MiB against the 1536
    // bytes of Bo's shelf, whose empty description also puts an untitled card in the picture.
    status("Ana");
    shelves({shelf("S1", "Ana", 3u << 20), shelf("S2", "Bo", 1536, "")});
    frames(2);
    EXPECT_TRUE(
        driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("team-shelves-{}.png", width)));
    driver_.reset();
  }
}

}  // namespace eng_team_pages_test
}  // namespace vesk_client_ui::app
