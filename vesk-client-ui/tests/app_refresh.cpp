// The actions on the real bridge, against a workspace checked out from the
// in-process reference server: a refresh fills every page through its
// tasks and ends its busy label; a commit's result refreshes the history.

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"

namespace vesk_client_ui::app {
namespace app_refresh_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;

class RefreshTest : public vesk_client::test_support::CheckoutFixture {};

TEST_F(RefreshTest, RefreshFillsThePagesAndACommitRefreshesAgain) {
  server_->seed_revision({seed_put("Art/Hero.psd", "hero\n"), seed_put("readme.txt", "hello\n")});
  const auto ws = checkout("game");
  LaunchOptions launch;
  launch.workspace_root = ws.root.string();
  // The checkout's folders, and the local data folder whose key its saved
  // token is protected with.
  auto driver = ClientDriver::make(dir_ / "home", launch,
                                   {{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                    {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                    {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}});
  ASSERT_TRUE(driver.has_value()) << driver.error();
  ClientDriver& d = **driver;
  ClientApp& app = d.app();
  const auto settled = [&] {
    return !app.busy && app.reads_in_flight->load() == 0 && app.writes_in_flight->load() == 0;
  };

  app.open_workspace(ws.root.string());
  EXPECT_TRUE(app.busy);
  // A read's count drops when its task ends, a step before the UI applies
  // what it loaded: wait for the graph as for the other pages.
  ASSERT_TRUE(d.step_until([&] {
    return settled() && !app.history.empty() && !app.depot_entries.empty() && app.commit_graph.has_value();
  })) << app.status_text;
  EXPECT_TRUE(app.busy_labels.empty());
  EXPECT_TRUE(app.page_errors.empty()) << app.page_errors.begin()->second.details;
  EXPECT_EQ(app.status_text, "r1 · main · 0 pending");
  EXPECT_EQ(app.history.front().rev, 1u);
  EXPECT_EQ(app.history_spark.size(), app.history.size());
  const std::size_t revisions = app.history.size();
  EXPECT_TRUE(app.depot_index.contains("/Art") || app.depot_index.contains("Art")) << app.depot_entries.size();
  EXPECT_FALSE(app.depot_rows.empty());
  EXPECT_FALSE(app.depot_expanded.empty());
  EXPECT_TRUE(app.commit_graph.has_value());

  std::ofstream(ws.root / "readme.txt") << "hello again\n";
  app.refresh_workspace();
  ASSERT_TRUE(d.step_until([&] { return settled() && app.status && !app.status->changes.empty(); }))
      << app.status_text;
  app.start_commit("second");
  ASSERT_TRUE(d.step_until([&] { return settled() && app.history.size() == revisions + 1; })) << app.status_text;
  EXPECT_TRUE(app.status_ok);
  EXPECT_FALSE(app.status_failed);
  EXPECT_EQ(app.history.front().rev, 2u);
  ASSERT_TRUE(app.status.has_value());
  EXPECT_EQ(app.status->base_rev, 2u);
  // The commit's result stays on the status line through its refresh.
  EXPECT_TRUE(d.snapshot_has_text("Committed r2")) << app.status_text;
}

}  // namespace app_refresh_test
}  // namespace vesk_client_ui::app
