#pragma once
// A focused context dialog under the test driver, its tasks recorded
// instead of run, for the tests of the dialog pages.
//
//   start("props", {target}, workspace());
//   driver().step();
//   driver().click("Reload", WidgetKind::Button);
//   bridge().last("task_props_dialog_reload")->arg("show_inherited")

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::test_support {

class DialogPageTest : public ::testing::Test {
 protected:
  // A dialog of `kind` on `targets`, with `root` as the open workspace
  // when given. Without `headless_variable` the native pickers answer from
  // oslayer::dialogs::script_answers.
  void start(std::string kind, std::vector<std::string> targets = {}, std::optional<std::string> root = std::nullopt,
             bool headless_variable = true) {
    driver_.reset();
    app::LaunchOptions launch;
    launch.dialog = std::move(kind);
    if (!targets.empty()) launch.first_target = targets.front();
    launch.targets = std::move(targets);
    launch.workspace_root = std::move(root);
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = 900, .height = 760, .record_tasks = true,
                                                 .headless_variable = headless_variable});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
  }
  app::ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  RecordingBridge& bridge() { return *driver_->bridge(); }
  std::string workspace() {
    const std::filesystem::path w = home_.path() / "Studio Project";
    std::filesystem::create_directories(w);
    return w.string();
  }
  bool has(std::string_view name, std::optional<welmo_core::context::WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  // Whether an enabled button of that label is drawn: a disabled one is
  // not listed in the accessibility tree, as it takes no input.
  bool enabled(std::string_view label) {
    const auto* node = driver_->find(label, welmo_core::context::WidgetKind::Button);
    return node != nullptr && node->disabled == 0;
  }
  // Ends every busy operation (the workspace refresh's among them).
  void idle() {
    while (app().busy) app().end_busy();
  }
  // The first node whose value text is `value` (a table cell's text).
  std::optional<welmo_platform::a11y::A11yNode> with_value(std::string_view value) {
    const auto snapshot = driver_->snapshot();
    for (const auto& node : snapshot->nodes)
      if (node.value_text == value) return node;
    return std::nullopt;
  }

  vesk_testing::TempDir home_{"vesk-dialog-page"};
  std::unique_ptr<ClientDriver> driver_;
};

}  // namespace vesk_client_ui::test_support
