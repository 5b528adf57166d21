// The Ignore Rules page through the whole client on a temporary workspace:
// the counters, the unsaved marker, Save (button and Ctrl+S) and Reload.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app {
namespace eng_rules_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;
using welmo_widgets::toasts::ToastSeverity;

class EngRulesPageTest : public ::testing::Test {
 protected:
  void start(std::uint32_t width = 1360) {
    fs::create_directories(root_);
    LaunchOptions launch;
    launch.workspace_root = root_.string();
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = width, .height = 820, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = true;
    app().page = 7;
    driver().step();
    while (app().busy) app().end_busy();
    driver().step();
    bridge().clear();
  }
  void set_text(std::string_view text) {
    app().ignore_rules_editor = app().ignore_rules_editor.with_new_text(std::string(text));
    driver().step();
  }
  void ctrl_key(char c, bool shift = false) {
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key k{welmo_core::keys::kCharacter, 0, static_cast<std::uint32_t>(c)};
    const welmo_core::keys::Modifiers mods{.ctrl = 1, .shift = static_cast<std::uint8_t>(shift ? 1 : 0)};
    driver().step({ev::KeyPressed{k, mods}, ev::KeyReleased{k, mods}});
    driver().step();
  }
  std::string file() {
    std::ifstream in(root_ / ".veskignore", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t toasts(ToastSeverity severity, std::string_view text = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(text) != std::string::npos) ++n;
    return n;
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  bool unsaved() { return driver_->find("Unsaved", WidgetKind::Badge) != nullptr; }

  vesk_testing::TempDir home_{"vesk-eng-rules"};
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(EngRulesPageTest, CountersFollowTheEditorText) {
  start();
  set_text("a\n");
  EXPECT_TRUE(text("1 lines · 2 chars"));
  EXPECT_TRUE(text("1 active rules"));
  set_text("");
  EXPECT_TRUE(text("0 lines · 0 chars"));
  EXPECT_TRUE(text("0 active rules"));
}

TEST_F(EngRulesPageTest, CtrlSSavesAndClearsTheMarkerCtrlShiftSDoesNot) {
  start();
  set_text("build/\n");
  EXPECT_TRUE(unsaved());
  ctrl_key('s', true);
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
  EXPECT_TRUE(unsaved());
  ctrl_key('s');
  EXPECT_EQ(file(), "build/\n");
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, "Saved workspace ignore rules"), 1u);
}

TEST_F(EngRulesPageTest, AFailedWriteKeepsTheMarker) {
  start();
  set_text("build/\n");
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1000));
  ASSERT_TRUE(driver().click("Save Rules"));
  driver().step();
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_TRUE(unsaved());
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
}

TEST_F(EngRulesPageTest, ReloadWithoutAFileKeepsTheTextAsSaved) {
  start();
  set_text("keep/\n");
  ASSERT_TRUE(unsaved());
  ASSERT_TRUE(driver().click("Reload"));
  driver().step();
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "keep/\n");
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Info, "Reloaded"), 1u);
}

TEST_F(EngRulesPageTest, ReloadOfAFileThatIsNotUtf8IsAnErrorAndChangesNothing) {
  start();
  std::ofstream(root_ / ".veskignore", std::ios::binary) << "\xff\xfe bad\n";
  set_text("mine/\n");
  ASSERT_TRUE(driver().click("Reload"));
  driver().step();
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "mine/\n");
  EXPECT_TRUE(unsaved());
}

TEST_F(EngRulesPageTest, TheVfsSegmentSwitchesPages) {
  start();
  ASSERT_TRUE(driver().click("VFS & Explorer Shell"));
  driver().step();
  EXPECT_EQ(app().page, 8);
}

TEST_F(EngRulesPageTest, APresetIsAppliedAtOnceOnlyWithoutAFile) {
  start();
  ASSERT_TRUE(driver().click("Code & Build Artifacts"));
  driver().step();
  EXPECT_EQ(file(), vesk_client::prefs::ignore_template_for_preset("code"));
  EXPECT_TRUE(text("9 lines · 102 chars"));
  EXPECT_TRUE(text("8 active rules"));
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, (root_ / ".veskignore").string()), 1u);
  EXPECT_EQ(toasts(ToastSeverity::Success, "`code`"), 1u);
  EXPECT_FALSE(app().confirm_ignore_preset_open);

  std::ofstream(root_ / ".veskignore", std::ios::binary) << "mine/\n";
  set_text("edited/\n");
  ASSERT_TRUE(driver().click("Code & Build Artifacts"));
  EXPECT_EQ(app().pending_ignore_preset, "code");
  EXPECT_TRUE(app().confirm_ignore_preset_open);
  EXPECT_EQ(file(), "mine/\n");
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "edited/\n");
}

TEST_F(EngRulesPageTest, PatternRowsNameDirectoriesAndGlobs) {
  start();
  set_text("# c\nSaved/\n*.tmp\n");
  EXPECT_TRUE(driver().find("Dir", WidgetKind::Badge) != nullptr);
  EXPECT_TRUE(driver().find("Glob", WidgetKind::Badge) != nullptr);
  EXPECT_TRUE(text("Saved/"));
  EXPECT_FALSE(text("No active exclude rules yet"));
  set_text("# only\n");
  EXPECT_TRUE(text("No active exclude rules yet — add patterns or apply a preset."));
}

}  // namespace eng_rules_page_test
}  // namespace vesk_client_ui::app
