#pragma once
// One dialog page through the whole client: a ClientDriver in dialog mode
// on a temporary workspace folder, its tasks recorded instead of run.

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
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app::dialog_page_fixture {

using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;

class DialogPageTest : public ::testing::Test {
 protected:
  // A dialog of `kind` on `targets`, with `root` as the open workspace.
  void start(std::string kind, std::vector<std::string> targets = {},
             std::optional<std::string> root = std::nullopt) {
    driver_.reset();
    LaunchOptions launch;
    launch.dialog = std::move(kind);
    if (!targets.empty()) launch.first_target = targets.front();
    launch.targets = std::move(targets);
    launch.workspace_root = std::move(root);
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = 760, .height = 640, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    driver_->step();
    // The start's refresh and loads never finish here: their busy labels
    // go, and their records.
    while (app().busy) app().end_busy();
    bridge().clear();
    driver_->step();
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  std::string workspace() {
    const std::filesystem::path w = home_.path() / "Studio Project";
    std::filesystem::create_directories(w);
    return w.string();
  }
  // Whether the last frame drew the button and it takes clicks. A disabled
  // button is not listed as one (the kit's shows its label, disabled; the
  // Welmo one is left out of the tree).
  bool enabled(std::string_view label) {
    const auto* node = driver_->find(label, WidgetKind::Button);
    return node && node->disabled == 0;
  }
  bool disabled(std::string_view label) { return !enabled(label); }
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  // One frame with a press and release of Enter (or the keypad's).
  void enter(welmo_core::keys::Modifiers mods, bool keypad = false) {
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key k = keypad ? welmo_core::keys::Key{welmo_core::keys::kKeyCode, 0,
                                                                    welmo_core::keys::kNumpadEnter}
                                           : welmo_core::keys::Key{welmo_core::keys::kEnter, 0, 0};
    driver_->step({ev::KeyPressed{k, mods}, ev::KeyReleased{k, mods}});
  }

  vesk_testing::TempDir home_{"vesk-dialog-page"};
  std::unique_ptr<ClientDriver> driver_;
};

inline welmo_core::keys::Modifiers mods(bool ctrl, bool shift = false, bool alt = false) {
  welmo_core::keys::Modifiers m;
  m.ctrl = ctrl ? 1 : 0;
  m.shift = shift ? 1 : 0;
  m.alt = alt ? 1 : 0;
  return m;
}

}  // namespace vesk_client_ui::app::dialog_page_fixture
