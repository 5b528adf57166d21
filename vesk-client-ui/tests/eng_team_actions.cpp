// The team pages' actions on a whole client: cancel of a queued lock
// request against the workspace's queue file, and the folder view of a
// lock's path.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/team_actions.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui::engineering {
namespace eng_team_actions_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using vesk_client::records::PendingLockAction;

class TeamActionsTest : public ::testing::Test {
 protected:
  // The recorder has to be in place before the client uses it. `PATH` holds only the `bin`
  // directory, so the name `explorer` resolves to the recorder, which writes its record into
  // `rec_`.
  void SetUp() override {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(rec_);
    fs::create_directories(root_);
    vesk_testing::write_recorder(home_.path() / "bin" / "explorer", rec_ / "explorer");
    app::LaunchOptions launch;
    launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = 1360, .height = 820, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    driver_->step();
  }
  app::ClientApp& app() { return driver_->app(); }
  // Two queued requests, in the file and in the list.
  void queue_two() {
    // The enqueue calls get the workspace root and not the client, so they write the file but
    // cannot reach its list. The list is filled by hand from the returned entries, once both are
    // known to exist.
    const PendingLockAction acquire{PendingLockAction::Acquire{"", false}};
    auto first = vesk_client::records::enqueue_pending_lock(root_, "Content/Hero.uasset", "/Content/Hero.uasset",
                                                            acquire, false, std::nullopt);
    auto second = vesk_client::records::enqueue_pending_lock(root_, "Content/Map.umap", "/Content/Map.umap", acquire,
                                                             true, std::nullopt);
    ASSERT_TRUE(first && second);
    app().lock_queue = {*first, *second};
  }
  std::string queue_file() {
    // A queue file that cannot be opened reads as an empty string.
    std::ifstream in(vesk_client::records::pending_locks_path(root_));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // `root_` and `rec_` are built from `home_`, which must stay first. The driver is last and so is
  // destroyed before the directory.
  vesk_testing::TempDir home_{"vesk-team-actions"};
  fs::path root_ = home_.path() / "Studio Project";
  fs::path rec_ = home_.path() / "rec";
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(TeamActionsTest, CancelRemovesTheRequestFromFileAndList) {
  queue_two();
  // The ids are copied because the cancel changes the list they come from. Success is silent: no
  // notification is expected.
  const std::string gone = app().lock_queue[0].id;
  const std::string kept = app().lock_queue[1].id;
  cancel_queued_lock(app(), gone);
  ASSERT_EQ(app().lock_queue.size(), 1u);
  EXPECT_EQ(app().lock_queue[0].id, kept);
  const std::string file = queue_file();
  EXPECT_EQ(file.find(gone), std::string::npos);
  EXPECT_NE(file.find(kept), std::string::npos);
  EXPECT_TRUE(app().notifications.is_empty());
}

TEST_F(TeamActionsTest, FailedCancelKeepsRowsAndFileAndSaysSo) {
  queue_two();
  const std::string before = queue_file();
  {
    oslayer::fault::Guard faults;
    // The fault hits only renames on the queue file's path, and the guard is gone before the file
    // is read back. A failed write must leave list and file in step, with both requests in each,
    // and raise one notification.
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kDiskFull).on_path("pending-locks"));
    cancel_queued_lock(app(), app().lock_queue[0].id);
  }
  EXPECT_EQ(app().lock_queue.size(), 2u);
  EXPECT_EQ(queue_file(), before);
  EXPECT_EQ(app().notifications.items.size(), 1u);
}

TEST_F(TeamActionsTest, ExplorerOpensOnlyBelowTheRoot) {
  // The path climbs out of the workspace, so the action refuses with one notification and the
  // recorder leaves no record.
  open_lock_in_explorer(app(), "../x");
  EXPECT_EQ(app().notifications.items.size(), 1u);
  EXPECT_FALSE(fs::exists(rec_ / "explorer"));

  fs::create_directories(root_ / "Art");
  std::ofstream(root_ / "Art" / "x.psd") << "psd";
  // The leading slashes are dropped and the rest is joined to the root, so `//Art/x.psd` becomes
  // `Art/x.psd` below "Studio Project". The recorder is a separate process, hence the wait for its
  // record, which must hold one `/select,` argument with the space in the path intact.
  open_lock_in_explorer(app(), "//Art/x.psd");
  EXPECT_EQ(vesk_testing::wait_record(rec_ / "explorer"), "/select," + (root_ / "Art" / "x.psd").string() + "\n");
}

}  // namespace eng_team_actions_test
}  // namespace vesk_client_ui::ui::engineering
