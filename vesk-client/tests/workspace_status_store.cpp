// The status and add entry points on a real workspace database.
#include <gtest/gtest.h>

#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/ignore.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "workspace_status_support.hpp"

namespace workspace_status_store_test {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
using status_test::Workspace;
using vesk_testing::write_file;

TEST(WorkspaceStatusOnStore, AddSavesRecordsAndTheScanKeepsTheStatCache) {
  Workspace w;
  {
    // The handle lives only in this block. add_files below gets just the root path, so the tracked
    // state has to reach it through the database.
    auto store = ws::create_workspace_store(w.dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().to_string();
    w.track_file("clean.txt", "committed");
    // Thirty seconds back takes the fresh file out of the settle window; the stat-cache check
    // further down counts on a row for it.
    w.age("clean.txt");
    ASSERT_TRUE(ws::save_state(*store, w.state).has_value());
  }
  write_file(w.path("art/new.png"), "png");
  const std::vector<fs::path> paths{w.path("art/new.png")};
  auto added = ws::add_files(w.dir.path(), paths, false);
  ASSERT_TRUE(added.has_value()) << added.error().to_string();
  // Adding one file also schedules its untracked parent folder, listed before it.
  EXPECT_EQ(*added, (std::vector<std::string>{"art", "art/new.png"}));

  auto store = ws::open_workspace_store(w.dir.path()).value();
  // Loaded anew because w.state still holds clean.txt alone.
  const ws::WorkspaceState state = ws::load_state(store).value();
  EXPECT_EQ(state.entries.at("art/new.png").scheduled_state, "added");
  const auto ops = store.oplog->list_operations(10).value();
  // With a limit of 10, a second operation would show up: save_state above must not have logged
  // one.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].command_invoked, "vesk add");

  auto changed = ws::status_scan(w.dir.path(), state, true);
  ASSERT_TRUE(changed.has_value()) << changed.error().to_string();
  std::vector<std::string> got;
  for (const auto& e : *changed) got.push_back(e.path + ":" + e.status);
  // clean.txt is tracked too, but unchanged, so it must not appear.
  EXPECT_EQ(got, (std::vector<std::string>{"art:added", "art/new.png:added"}));
  EXPECT_EQ(ws::load_stat_cache(store).value().count("clean.txt"), 1u) << "the refreshed row reached the database";

  // Written after the add, so its folder is tracked while the file is not.
  write_file(w.path("art/loose.txt"), "l");
  const ws::StatusSummary summary = ws::classify_entries(w.dir.path(), std::nullopt).value();
  EXPECT_EQ(summary.untracked, std::vector<std::string>{"art/loose.txt"});
  EXPECT_TRUE(ws::local_path_properties(w.dir.path(), w.path("clean.txt").native(), true).value().empty());
}

}  // namespace workspace_status_store_test
