// The VFS page through the whole client: agent statuses delivered as the
// status task would, the tasks recorded, and the user's clicks.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace eng_vfs_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

commands::AgentStatus agent(bool online, std::uint64_t used, std::uint64_t max, std::string dir = "/tmp/vesk-cache") {
  commands::AgentStatus status;
  status.cache_dir = std::move(dir);
  status.cache_used_bytes = used;
  status.cache_max_bytes = max;
  status.cached_chunks = 12;
  status.mounted_workspaces = 1;
  status.pid = 4242;
  status.online = online;
  return status;
}

class EngVfsPageTest : public ::testing::Test {
 protected:
  // A client on the VFS page, past sign-in, its tasks recorded; a
  // recording `vesk` on its PATH when `tool` is set.
  void start(bool workspace = true, bool tool = false) {
    fs::create_directories(home_.path() / "bin");
    fs::create_directories(root_);
    if (tool) vesk_testing::write_recorder(home_.path() / "bin" / "vesk.exe", home_.path() / "vesk.rec");
    LaunchOptions launch;
    if (workspace) launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {{"PATH", (home_.path() / "bin").string()}},
                                   DriverOptions{.width = 1360, .height = 820, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    app().page = 8;
    app().agent_status.reset();
    driver().step();
    // The launch's own status load is not what these tests look at.
    while (app().busy) app().end_busy();
    driver().step();
    bridge().clear();
  }
  void status(const commands::AgentStatus& s) {
    bridge().deliver(ui::event::AgentStatusLoaded{s});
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
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  std::size_t toasts(welmo_widgets::toasts::ToastSeverity severity, std::string_view title = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(title) != std::string::npos) ++n;
    return n;
  }

  vesk_testing::TempDir home_{"vesk-eng-vfs"};
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(EngVfsPageTest, NoStatusIsStoppedWithTheNoticeAndNoCacheRow) {
  start();
  EXPECT_TRUE(has("Stopped", WidgetKind::Badge));
  EXPECT_TRUE(has("vfs_stopped_notice"));
  EXPECT_FALSE(has("vfs_donut_card"));
  EXPECT_FALSE(has("vfs_cache_bar"));
  EXPECT_FALSE(text("% used"));
  EXPECT_TRUE(text("Start VFS Agent"));
  EXPECT_TRUE(text("Start the VFS Agent first to prune cache") || text("Prune Cache"));
  driver().click("Prune Cache");
  driver().click("Download All Offline (Hydrate)");
  driver().step();
  EXPECT_EQ(bridge().submits(), 0u) << "both disabled while stopped";
  EXPECT_FALSE(app().busy);
}

TEST_F(EngVfsPageTest, StatusRowsAndTheUsageBadge) {
  start();
  // A stopped agent's status is kept by the card as it stands.
  app().agent_status = agent(false, 50, 100);
  driver().step();
  EXPECT_TRUE(has("Stopped", WidgetKind::Badge));
  EXPECT_TRUE(has("vfs_stopped_notice"));
  EXPECT_EQ(driver().all("vfs_donut_card").size(), 1u);
  EXPECT_EQ(driver().all("vfs_agent_card").size(), 1u);
  EXPECT_TRUE(text("50%"));
  EXPECT_TRUE(has("vfs_cache_dir_strip"));

  status(agent(true, 5, 0));
  EXPECT_TRUE(has("Running", WidgetKind::Badge));
  EXPECT_FALSE(has("vfs_stopped_notice"));
  EXPECT_FALSE(text("Start VFS Agent"));
  EXPECT_TRUE(text("0%"));
  EXPECT_FALSE(text("0% used")) << "no usage badge without a maximum";

  status(agent(true, 300, 100, "   "));
  EXPECT_TRUE(text("100%"));
  EXPECT_TRUE(text("100% used"));
  EXPECT_FALSE(has("vfs_cache_dir_strip")) << "a blank folder has no strip";
}

TEST_F(EngVfsPageTest, RunningWithoutAWorkspacePrunesAnEmptyListAndCannotHydrate) {
  start(false);
  status(agent(true, 1, 10));
  driver().click("Download All Offline (Hydrate)");
  driver().step();
  EXPECT_EQ(bridge().submits("task_vfs_hydrate"), 0u);
  ASSERT_TRUE(driver().click("Prune Cache"));
  driver().step();
  ASSERT_EQ(bridge().submits("task_vfs_prune"), 1u);
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("paths"), "[]");
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("title"), "VFS Prune");
  EXPECT_TRUE(app().busy);
}

TEST_F(EngVfsPageTest, HydrateAndPruneNameTheRoot) {
  start();
  status(agent(true, 1, 10));
  ASSERT_TRUE(driver().click("Download All Offline (Hydrate)"));
  driver().step();
  ASSERT_EQ(bridge().submits("task_vfs_hydrate"), 1u);
  EXPECT_EQ(bridge().last("task_vfs_hydrate")->arg("root"), root_.string());
  app().end_busy();
  driver().step();
  ASSERT_FALSE(app().busy) << app().busy_labels.size();
  ASSERT_TRUE(driver().click("Prune Cache"));
  driver().step();
  EXPECT_EQ(bridge().last("task_vfs_prune")->arg("paths"), "[" + root_.string() + "]");
}

TEST_F(EngVfsPageTest, StartRunsTheAgentProgramThenToastsAndRefreshes) {
  start(true, true);
  ASSERT_TRUE(driver().click("Start VFS Agent"));
  driver().step();
  EXPECT_EQ(vesk_testing::wait_record(home_.path() / "vesk.rec"), "agent\nstart\n");
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Success, "VFS Agent"), 1u);
  EXPECT_GE(bridge().submits("task_agent_status"), 1u) << "the refresh asks for the agent's status";
}

TEST_F(EngVfsPageTest, StartWithoutTheProgramIsAnError) {
  start(true, false);
  ASSERT_TRUE(driver().click("Start VFS Agent"));
  driver().step();
  EXPECT_EQ(toasts(welmo_widgets::toasts::ToastSeverity::Error), 1u);
}

TEST_F(EngVfsPageTest, TheIgnoreRulesSegmentSwitchesPages) {
  start();
  ASSERT_TRUE(driver().click("Ignore Rules (.veskignore)"));
  driver().step();
  EXPECT_EQ(app().page, 7);
}

}  // namespace eng_vfs_page_test
}  // namespace vesk_client_ui::app
