// The conflicts workbench end to end, on the reference server with the
// client's real bridge: two workspaces edit one text file, the second's
// update leaves a conflict with its three sides and markers, and taking the
// server's version from the workbench resolves it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/switch.hpp"
#include "vesk-client/workspace/conflicts.hpp"

namespace vesk_client_ui::app {
namespace conflicts_end_to_end_test {

using test_support::ClientDriver;
using vesk_client::test_support::seed_put;
using welmo_core::context::WidgetKind;

class ConflictsEndToEndTest : public vesk_client::test_support::CheckoutFixture {
 protected:
  ClientDriver* start(const vesk_client::test_support::CheckedOutWorkspace& ws) {
    LaunchOptions launch;
    launch.workspace_root = ws.root.string();
    auto made = ClientDriver::make(dir_ / "home", launch,
                                   {{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                    {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                    {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}});
    if (!made.has_value()) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    driver_ = std::move(*made);
    return driver_.get();
  }
  bool badge(std::string_view text) { return driver_->find(text, WidgetKind::Badge) != nullptr; }

  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(ConflictsEndToEndTest, AnUpdateConflictIsListedAndAcceptTheirsResolvesIt) {
  constexpr std::string_view kFile = "Source/level.txt";
  server_->seed_revision({seed_put(std::string(kFile), "spawn = 1\nenemies = 4\nboss = none\n")});
  const auto a = checkout("a");
  const auto b = checkout("b");

  a.write(kFile, "spawn = 2\nenemies = 4\nboss = none\n");
  vesk_client::ops::CommitOptions options;
  options.message = "move the spawn";
  auto committed = run(vesk_client::ops::commit_changelist(rt_, a.root, options, transport_));
  ASSERT_TRUE(committed) << committed.error().to_string();

  b.write(kFile, "spawn = 3\nenemies = 4\nboss = none\n");
  auto updated = run(vesk_client::ops::sync_to_head(rt_, b.root, std::nullopt, transport_));
  ASSERT_TRUE(updated) << updated.error().to_string();
  ASSERT_EQ(b.scheduled(std::string(kFile)), "conflicted");
  ASSERT_TRUE(vesk_client::workspace::load_conflict_meta(b.root, kFile).has_value()) << "the three sides are kept";

  ClientDriver* started = start(b);
  ASSERT_NE(started, nullptr);
  ClientDriver& d = *started;
  ASSERT_TRUE(d.step_until([&] { return d.app().status_text.starts_with("r2 · main"); }, std::chrono::seconds(10)))
      << d.app().status_text;
  d.app().page = 6;
  d.step();
  ASSERT_TRUE(d.click("Rescan Conflicts", WidgetKind::Button));
  ASSERT_TRUE(d.step_until([&] { return badge("3-WAY READY") && badge("MARKERS PENDING"); },
                           std::chrono::seconds(10)));
  EXPECT_TRUE(badge("1 conflicted"));
  EXPECT_TRUE(d.snapshot_has_text(kFile));
  // The markers keep Mark Resolved away: a plain disabled button leaves the tree.
  EXPECT_TRUE(d.snapshot_has_text("Remove <<<<<<< conflict markers from this file before marking resolved"));

  ASSERT_TRUE(d.click("Accept Theirs (Server)", WidgetKind::Button));
  d.step();
  ASSERT_TRUE(d.app().confirm_conflict_open);
  ASSERT_TRUE(d.step_until([&] { return d.find("Accept Theirs", WidgetKind::Button) != nullptr; }));
  d.step();
  ASSERT_TRUE(d.click("Accept Theirs", WidgetKind::Button));
  ASSERT_TRUE(d.step_until([&] { return d.find("conflicts_empty_card") != nullptr && !d.app().busy; },
                           std::chrono::seconds(15)))
      << d.app().status_text;
  EXPECT_TRUE(d.app().conflicts.empty());
  EXPECT_TRUE(badge("0 conflicted"));
  EXPECT_EQ(b.read(kFile), "spawn = 2\nenemies = 4\nboss = none\n") << "the server's version";
  EXPECT_FALSE(vesk_client::workspace::load_conflict_meta(b.root, kFile).has_value());
}

}  // namespace conflicts_end_to_end_test
}  // namespace vesk_client_ui::app
