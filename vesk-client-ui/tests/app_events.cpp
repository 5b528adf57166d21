// Bridge results as ClientApp::poll_bridge applies them, injected through
// the recording bridge as the tasks would send them, and the tasks that the
// application submits in answer, recorded instead of run.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace app_events_test {

using test_support::RecordingClient;

class AppEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = RecordingClient::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    client_ = std::move(*made);
  }
  ClientApp& app() { return client_->app(); }
  test_support::RecordingBridge& bridge() { return client_->bridge(); }

  static commands::WorkspaceStatusView status_view(std::uint64_t rev, std::string branch) {
    commands::WorkspaceStatusView view;
    view.base_rev = rev;
    view.branch_path = std::move(branch);
    return view;
  }

  vesk_testing::TempDir home_{"vesk-app-events"};
  std::unique_ptr<RecordingClient> client_;
};

TEST_F(AppEventsTest, RecordingBridgeRecordsInsteadOfRunningAndInjectsResults) {
  bool started = false;
  app().submit({"task_example", {{"root", "/w"}}, TaskCount::Reads}, [&] { started = true; });
  EXPECT_FALSE(started);
  ASSERT_EQ(bridge().submits(), 1u);
  EXPECT_EQ(bridge().submits("task_example"), 1u);
  ASSERT_NE(bridge().last("task_example"), nullptr);
  EXPECT_EQ(bridge().last("task_example")->arg("root"), "/w");
  EXPECT_EQ(bridge().last("task_example")->count, TaskCount::Reads);
  EXPECT_FALSE(bridge().last("task_example")->arg("missing").has_value());

  // Two results in one drain: applied in arrival order.
  bridge().deliver(ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(status_view(3, "main"))},
                   ui::event::StatusLoaded{std::make_unique<commands::WorkspaceStatusView>(status_view(4, "dev"))});
  ASSERT_TRUE(app().status.has_value());
  EXPECT_EQ(app().status->base_rev, 4u);
  EXPECT_EQ(app().status_text, "r4 · dev · 0 pending");

  bridge().clear();
  EXPECT_EQ(bridge().submits(), 0u);
}

}  // namespace app_events_test
}  // namespace vesk_client_ui::app
