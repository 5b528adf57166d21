// The workspace file watcher on real inotify, with bounded waits, and the
// on-start work that starts it: what changes on disk becomes one
// WorkspaceChanged per burst, the workspace's own bookkeeping never does,
// and the watcher follows the open workspace.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/workspace_watch.hpp"
#include "vesk-client-ui/ui/watch_tasks.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace app_watch_test {

using namespace std::chrono_literals;
using test_support::RecordingClient;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The WorkspaceChanged events a window would see, with when they came.
struct Arrivals {
  // The time is when the test took the event off the bridge, not when it was posted, so it can lag
  // by about one 5 ms poll.
  std::vector<std::pair<std::string, Clock::time_point>> changes;
};

// Drains the bridge for `period`, as frames would, keeping the
// WorkspaceChanged events.
void collect(ClientApp& app, Arrivals& out, std::chrono::milliseconds period) {
  // Draining empties the bridge, and whatever is not a WorkspaceChanged is thrown away here. An
  // event posted after the last drain stays on the bridge and shows up in the next call, which is
  // why tests that need a quiet start collect once beforehand.
  const auto until = Clock::now() + period;
  while (Clock::now() < until) {
    for (ui::BridgeEvent& event : app.bridge.drain()) {
      if (auto* changed = std::get_if<ui::event::WorkspaceChanged>(&event))
        out.changes.emplace_back(changed->root, Clock::now());
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Each test gets its own home and workspace folder. Clients are locals of the tests, so they and
// their watchers are gone before the temporary folders are removed.
class AppWatchTest : public ::testing::Test {
 protected:
  // The folders exist before any watcher starts, so making them is no event. `.VESK` and `.git2`
  // are near misses of the two bookkeeping names; having `.VESK` beside `.vesk` needs a file
  // system that tells case apart.
  void SetUp() override {
    fs::create_directories(ws_ / ".vesk");
    fs::create_directories(ws_ / ".git");
    fs::create_directories(ws_ / "sub/.git");
    fs::create_directories(ws_ / ".VESK");
    fs::create_directories(ws_ / ".git2");
    vesk_testing::write_file(ws_ / "file.txt", "one");
    // The source of the later rename out of `.git`; without it that case would throw.
    vesk_testing::write_file(ws_ / ".git/x", "x");
  }
  // The debounce is set through a free function rather than on a client, so a short window chosen
  // by one test would reach the next one if it were not put back here.
  void TearDown() override { ui::set_workspace_watch_debounce(std::nullopt); }

  // A client whose tasks run (the recorder only keeps their names).
  std::unique_ptr<RecordingClient> running_client(std::optional<std::string> root) {
    LaunchOptions launch;
    launch.workspace_root = std::move(root);
    auto made = RecordingClient::make(home_.path(), launch);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and null returned. Callers must assert on the pointer before using it.
    EXPECT_TRUE(made.has_value()) << made.error();
    if (!made) return nullptr;
    (*made)->app().task_recorder = nullptr;
    return std::move(*made);
  }

  vesk_testing::TempDir home_{"vesk-app-watch-home"};
  vesk_testing::TempDir dir_{"vesk-app-watch"};
  // Built from dir_, so it has to be declared after it.
  fs::path ws_ = dir_ / "ws";
};

// Runs with the default window, as nothing sets the debounce. The second save comes 60 ms after
// the first, so the lower bound of 340 ms puts the event at least some 280 ms after that second
// save. Collecting for 1200 ms goes past the upper bound, so a second event would be caught too.
TEST_F(AppWatchTest, TwoSavesWithinTheWindowGiveOneChangeAfterIt) {
  auto client = running_client(ws_.string());
  ASSERT_TRUE(client);
  ClientApp& app = client->app();
  app.watch_workspace();
  ASSERT_NE(app.workspace_watch, nullptr);

  // Taken before the write, so the measured delay includes the write itself.
  const auto first_save = Clock::now();
  vesk_testing::write_file(ws_ / "file.txt", "two");
  std::this_thread::sleep_for(60ms);
  vesk_testing::write_file(ws_ / "file.txt", "three");
  Arrivals seen;
  collect(app, seen, 1200ms);
  // Fatal, because the next lines index the first entry.
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes[0].first, ws_.string());
  const auto after = seen.changes[0].second - first_save;
  EXPECT_GE(after, 340ms);
  EXPECT_LT(after, 1000ms);
}

// One watcher serves the whole table, so the cases run in order and share the folder: the rename
// uses up `.git/x`, and the folder made by the last case is written to again after the loop.
TEST_F(AppWatchTest, OnlyChangesOutsideTheBookkeepingFoldersCount) {
  // The window is not what this is about: a short one keeps the table quick.
  ui::set_workspace_watch_debounce(40ms);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool counts;
  };
  const std::vector<Case> cases = {
      {"under .vesk", [](const fs::path& ws) { vesk_testing::write_file(ws / ".vesk/state.db", "s"); }, false},
      // Another window's operation: the workspace's operation log.
      {"the operation log", [](const fs::path& ws) { vesk_testing::write_file(ws / ".vesk/oplog.mdb", "o"); }, true},
      {"sub/.git/index", [](const fs::path& ws) { vesk_testing::write_file(ws / "sub/.git/index", "i"); }, false},
      {"rename .git/x to x", [](const fs::path& ws) { fs::rename(ws / ".git/x", ws / "x"); }, true},
      {"under .VESK", [](const fs::path& ws) { vesk_testing::write_file(ws / ".VESK/f", "f"); }, true},
      {"under .git2", [](const fs::path& ws) { vesk_testing::write_file(ws / ".git2/f", "f"); }, true},
      {"read and open only", [](const fs::path& ws) { (void)vesk_testing::read_file(ws / "file.txt"); }, false},
      {"a folder made later", [](const fs::path& ws) {
         // The pause gives the watcher time to take on the new folders before the file is written.
         // It is longer than the 40 ms window, so this case may yield more than one event; the
         // loop therefore asks only whether any came.
         fs::create_directories(ws / "later/deeper");
         std::this_thread::sleep_for(100ms);
         vesk_testing::write_file(ws / "later/deeper/f", "f");
       }, true},
  };
  auto client = running_client(ws_.string());
  ASSERT_TRUE(client);
  ClientApp& app = client->app();
  app.watch_workspace();
  ASSERT_NE(app.workspace_watch, nullptr);
  for (const Case& c : cases) {
    // 80 ms is twice the window, enough for a burst from the previous case to close and be thrown
    // away with `before`.
    Arrivals before;
    collect(app, before, 80ms);  // nothing left over from the last case
    c.change(ws_);
    Arrivals seen;
    // Some six windows long: time for a change that counts to arrive, and for one that should not
    // count to betray itself.
    collect(app, seen, 250ms);
    EXPECT_EQ(!seen.changes.empty(), c.counts) << c.what;
  }
  // The folder made later is watched: a change in it alone counts.
  Arrivals quiet;
  collect(app, quiet, 80ms);
  // The file already exists, so nothing changes in the parent folders. Only a watch on
  // `later/deeper` itself can report this write.
  vesk_testing::write_file(ws_ / "later/deeper/f", "again");
  Arrivals seen;
  collect(app, seen, 400ms);
  EXPECT_EQ(seen.changes.size(), 1u);
}

// Calls the filter directly with made-up items; the `/w` paths need not exist. One path outside
// the bookkeeping folders is enough: a rename from `/w/.git/x` to `/w/x` counts, one from
// `/w/.git/x` to `/w/.vesk/x` does not. `my.git` counts because a component must match in full,
// not just at its end.
TEST_F(AppWatchTest, TheFilterLooksAtWholeComponentsOfEveryPath) {
  using oslayer::watch::Change;
  using oslayer::watch::ChangeKind;
  using oslayer::watch::DeliveryError;
  struct Case {
    oslayer::watch::WatchItem item;
    bool relevant;
  };
  // An item without paths has nothing outside the bookkeeping folders and does not count, nor does
  // a delivery error. Access is ignored whatever the path, or reading a file would look like a
  // change to it.
  const std::vector<Case> cases = {
      {Change{ChangeKind::Modify, {"/w/a.txt"}}, true},
      {Change{ChangeKind::Modify, {"/w/.vesk/db"}}, false},
      {Change{ChangeKind::Modify, {"/w/deep/er/.git/index"}}, false},
      {Change{ChangeKind::Rename, {"/w/.git/x", "/w/x"}}, true},
      {Change{ChangeKind::Rename, {"/w/.git/x", "/w/.vesk/x"}}, false},
      {Change{ChangeKind::Create, {"/w/.vesk"}}, false},
      {Change{ChangeKind::Modify, {"/w/.VESK/f"}}, true},
      {Change{ChangeKind::Modify, {"/w/.git2/f"}}, true},
      {Change{ChangeKind::Modify, {"/w/my.git/f"}}, true},
      {Change{ChangeKind::Access, {"/w/a.txt"}}, false},
      {Change{ChangeKind::Attributes, {"/w/a.txt"}}, true},
      {Change{ChangeKind::Modify, {}}, false},
      {DeliveryError{"overflow"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(workspace_change_relevant(cases[i].item), cases[i].relevant) << "case " << i;
}

TEST_F(AppWatchTest, AnUnchangedRootKeepsItsForwarderAndASwitchEndsTheOldOne) {
  fs::create_directories(dir_ / "other");
  auto client = running_client(ws_.string());
  ASSERT_TRUE(client);
  ClientApp& app = client->app();
  app.watch_workspace();
  ASSERT_NE(app.workspace_watch, nullptr);
  WorkspaceWatch* first = app.workspace_watch.get();
  // A copy of the shared pointer, so the test is an owner itself. It keeps the flag readable after
  // the slot is replaced, when `first` may no longer be used, and it means a use count of 1 says
  // that everyone else has let go.
  const auto old_stop = first->signals.stop;
  app.watch_workspace();
  // The same object, not merely an equal one: a second call for the same root must not restart the
  // watch.
  EXPECT_EQ(app.workspace_watch.get(), first);
  // The watcher's callback and the forwarder hold the signals besides the slot.
  EXPECT_GE(old_stop.use_count(), 3);

  app.workspace_root = (dir_ / "other").string();
  app.watch_workspace();
  ASSERT_NE(app.workspace_watch, nullptr);
  EXPECT_EQ(app.workspace_watch->root, (dir_ / "other").string());
  // The flag is raised within the call that switches roots; the forwarder's own end, on another
  // thread, is waited for below.
  EXPECT_TRUE(old_stop->load());
  // The old forwarder ends at once: it lets go of its copy of the signals.
  const auto deadline = Clock::now() + 5s;
  while (old_stop.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(old_stop.use_count(), 1);

  // The old root's changes reach nobody; the new root's do.
  vesk_testing::write_file(ws_ / "file.txt", "after the switch");
  Arrivals seen;
  // Also shows that the switch itself posts no change. `seen` is used again below, which works
  // because it was just found empty.
  collect(app, seen, 700ms);
  EXPECT_TRUE(seen.changes.empty());
  vesk_testing::write_file(dir_ / "other/new.txt", "n");
  collect(app, seen, 900ms);
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_EQ(seen.changes[0].first, (dir_ / "other").string());
}

// The recorder stays in place here, so submitted tasks are only noted and no forwarder or poller
// runs. The test walks one client through four roots in turn: a folder, a file, a folder whose
// watch fails, and none.
TEST_F(AppWatchTest, OneForwarderPerWatchedRootAndAPollerForWhatCannotBeWatched) {
  auto made = RecordingClient::make(home_.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  ClientApp& app = (*made)->app();
  auto& bridge = (*made)->bridge();

  app.workspace_root = ws_.string();
  app.watch_workspace();
  app.watch_workspace();
  EXPECT_EQ(bridge.submits("task_watch_workspace"), 1u);
  ASSERT_NE(bridge.last("task_watch_workspace"), nullptr);
  EXPECT_EQ(bridge.last("task_watch_workspace")->arg("root"), ws_.string());
  EXPECT_EQ(bridge.last("task_watch_workspace")->count, TaskCount::Detached);

  // A root that is no folder: unwatched, nothing submitted or reported.
  bridge.clear();
  // The baseline for the notices: the file root must add none, the failed watch exactly one.
  const auto notes = app.notifications.items.size();
  app.workspace_root = (ws_ / "file.txt").string();
  app.watch_workspace();
  EXPECT_EQ(app.workspace_watch, nullptr);
  EXPECT_EQ(bridge.submits(), 0u);
  EXPECT_EQ(app.notifications.items.size(), notes);
  // A folder the watcher cannot take: polled instead, once, and said so.
  {
    oslayer::fault::Guard faults;
    // Makes the watch call fail, so the slot is filled without a watcher and marked as polling.
    faults.arm(oslayer::fault::Op::Watch, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull));
    app.workspace_root = ws_.string();
    app.watch_workspace();
    ASSERT_NE(app.workspace_watch, nullptr);
    EXPECT_EQ(app.workspace_watch->watcher, nullptr);
    EXPECT_TRUE(app.workspace_watch->polling);
  }
  // Outside the block with the armed fault, yet still no watch is submitted: the root is
  // unchanged, so the slot keeps its poller. The counts below run from the clear() above and cover
  // both calls, hence one poll task and one notice.
  app.watch_workspace();
  EXPECT_EQ(bridge.submits("task_watch_workspace"), 0u);
  EXPECT_EQ(bridge.submits("task_poll_workspace"), 1u);
  ASSERT_NE(bridge.last("task_poll_workspace"), nullptr);
  // Recorded arguments are text, so the interval is compared as a string.
  EXPECT_EQ(bridge.last("task_poll_workspace")->arg("interval"), "30");
  EXPECT_EQ(app.notifications.items.size(), notes + 1);

  app.workspace_root.reset();
  app.watch_workspace();
  EXPECT_EQ(app.workspace_watch, nullptr);
}

// on_start's submissions in order, with the variables of the case in force
// while it runs.
std::vector<std::string> on_start_tasks(RecordingClient& client, const fs::path& home,
                                        const std::vector<std::pair<std::string, std::string>>& variables) {
  // Both variables are removed first because either could keep the periodic update check from
  // starting; a case then adds back just what it is about.
  oslayer::env::VariableMap vars = test_support::isolated_environment(home);
  vars.erase("WELMO_HEADLESS");
  vars.erase("VESK_DISABLE_AUTO_UPDATE");
  for (const auto& [name, value] : variables) vars[name] = value;
  // Has to live until on_start has returned, since the variables are read while it runs.
  oslayer::env::ScopedVariables scope(std::move(vars));
  // Drops what was submitted while the client was being made, so the names returned are those of
  // on_start alone.
  client.bridge().clear();
  client.app().on_start(0, {});
  return client.bridge().names();
}

TEST_F(AppWatchTest, OnStartRunsItsStepsInOrder) {
  LaunchOptions launch;
  launch.workspace_root = ws_.string();
  auto made = RecordingClient::make(home_.path(), launch);
  ASSERT_TRUE(made.has_value()) << made.error();
  const std::vector<std::string> names = on_start_tasks(**made, home_.path(), {});
  const std::vector<std::string> expected = {
      "task_watch_workspace",    "task_lock_queue_load",    "task_lock_queue_drain",
      "task_mounted_workspaces", "task_shell_status",       "task_agent_status",
      "task_status_scan",        "task_load_history",       "task_load_depot_listing",
      "task_list_shelves",       "task_list_locks",         "task_refresh_commit_graph",
      "task_refresh_conflicts",  "task_lock_queue_snapshot", "task_load_oplog",
      "periodic_update_check",
  };
  // Compares the whole list, so a step added, dropped, repeated or moved fails here.
  EXPECT_EQ(names, expected);
  // Starting with a workspace drains the lock queue, so the drain time is stamped with the current
  // time.
  EXPECT_EQ((*made)->app().last_lock_drain_seconds, (*made)->app().now_seconds);
}

TEST_F(AppWatchTest, ThePeriodicCheckStaysOffForAnyHeadlessValueAndTheDisablingFlag) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    bool started;
  };
  // For WELMO_HEADLESS it is enough to be set, even to "0" or to nothing. The disabling flag is
  // read for its value instead: " YES " counts despite its spaces and capitals, while "on" does
  // not.
  const std::vector<Case> cases = {
      {{}, true},
      {{{"WELMO_HEADLESS", "0"}}, false},
      {{{"WELMO_HEADLESS", ""}}, false},
      {{{"VESK_DISABLE_AUTO_UPDATE", " YES "}}, false},
      {{{"VESK_DISABLE_AUTO_UPDATE", "on"}}, true},
      {{{"VESK_UPDATE_REEXEC", "true"}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new client per case, so nothing one on_start leaves behind can affect the next.
    auto made = RecordingClient::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    const std::vector<std::string> names = on_start_tasks(**made, home_.path(), cases[i].variables);
    EXPECT_EQ(std::count(names.begin(), names.end(), "periodic_update_check"), cases[i].started ? 1 : 0)
        << "case " << i;
  }
}

TEST_F(AppWatchTest, WithoutAWorkspaceTheQueueEmptiesAndNothingIsWatchedOrDrained) {
  auto made = RecordingClient::make(home_.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  ClientApp& app = (*made)->app();
  // Blank rows put in beforehand, so that the empty lists checked below are the result of clearing
  // and not of never having been filled.
  app.lock_queue.resize(2);
  app.conflicts.resize(1);
  const std::vector<std::string> names = on_start_tasks(**made, home_.path(), {{"WELMO_HEADLESS", "1"}});
  EXPECT_TRUE(app.lock_queue.empty());
  EXPECT_EQ(app.workspace_watch, nullptr);
  EXPECT_EQ(std::count(names.begin(), names.end(), "task_watch_workspace"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "task_lock_queue_drain"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "task_lock_queue_load"), 0);
  // Still zero, as no drain was started.
  EXPECT_EQ(app.last_lock_drain_seconds, 0u);
  // Without a workspace the list is cleared on the spot and no task is submitted.
  app.load_conflicts();
  EXPECT_TRUE(app.conflicts.empty());
  EXPECT_EQ((*made)->bridge().submits("task_load_conflicts"), 0u);
}

}  // namespace app_watch_test
}  // namespace vesk_client_ui::app
