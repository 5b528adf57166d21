// The shell-integration tasks through the bridge, on the file-backed
// registry stand-in of a temporary data folder: the action's text, the
// status read after it (after a failure and a throwing action too), and the
// status tasks with and without the client-activity lock.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/helpers.hpp"
#include "vesk-client-ui/ui/shell_tasks.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui {
namespace ui_shell_tasks_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_client::runtime::Task;

class ShellTasks : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(home_.path() / "tools"); }

  event::ShellActionFinished action(Task<BridgeEvent> task) {
    return test_support::event_of<event::ShellActionFinished>(bridge_, std::move(task));
  }
  ShellStatus status(Task<BridgeEvent> task) {
    return test_support::event_of<event::ShellStatusLoaded>(bridge_, std::move(task)).status;
  }
  fs::path library() const { return home_.path() / "config" / "bin" / "vesk-shell.dll"; }

  vesk_testing::TempDir home_{"vesk-shell-tasks"};
  oslayer::env::ScopedVariables env_{{{"HOME", home_.path().string()},
                                      {"LOCALAPPDATA", (home_.path() / "local").string()},
                                      {"VESK_CONFIG_DIR", (home_.path() / "config").string()},
                                      {"PATH", (home_.path() / "tools").string()}}};
  oslayer::fault::Guard faults_;
  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(ShellTasks, InstallThenUninstallSendTheMessageAndTheStatusAfterIt) {
  auto& rt = bridge_.runtime();
  const std::string title(shell_task_title(false));
  EXPECT_EQ(shell_task_title(true), "Integração Shell");

  struct Case {
    const char* name;
    Task<BridgeEvent> (*task)(vesk_client::runtime::Runtime&, std::string, bool);
    bool installed;
    std::uint64_t overlays;
    std::string_view message;
  };
  const Case cases[] = {
      {"all nine", task_shell_install_all, true, 9, shell::kInstalledMessage},
      {"uninstall", task_shell_uninstall, false, 0, shell::kUninstalledMessage},
      {"essential", task_shell_install_essential, true, 5, shell::kInstalledMessage},
      {"modal uninstall", task_shell_uninstall_modal, false, 0, shell::kUninstalledMessage},
      {"modal install", task_shell_install_modal, true, 5, shell::kInstalledMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = action(c.task(rt, title, false));
    EXPECT_EQ(done.title, title);
    ASSERT_TRUE(done.outcome.has_value()) << done.outcome.error();
    EXPECT_EQ(*done.outcome, c.message);
    EXPECT_EQ(done.status.installed, c.installed);
    EXPECT_EQ(done.status.registry_overlays_count, c.overlays);
    EXPECT_EQ(done.status, shell::shell_status());
  }
}

TEST_F(ShellTasks, AFailedInstallSendsOnlyTheOutermostMessageAndTheStatusReadAfterIt) {
  faults_.arm(Op::RegistrySetValue, Script().fail(5));
  auto done = action(task_shell_install_all(bridge_.runtime(), "Shell Integration", false));
  ASSERT_FALSE(done.outcome.has_value());
  // No ": RegSetValueExW failed ..." cause after it.
  EXPECT_EQ(done.outcome.error(), "Failed to register the shell extension");
  EXPECT_FALSE(done.status.installed);
  EXPECT_EQ(done.status.dll_path, library().string());
  EXPECT_EQ(done.status.platform, "windows");
}

TEST_F(ShellTasks, AThrowingActionStillSendsTheCurrentStatus) {
  ASSERT_TRUE(commands::shell_install_blocking(false, true).has_value());
  auto done = action(task_shell_action(bridge_.runtime(), "Shell Integration",
                                       []() -> commands::CommandResult<shell::ShellActionResult> {
                                         throw std::runtime_error("the action fell over");
                                       }));
  ASSERT_FALSE(done.outcome.has_value());
  EXPECT_EQ(done.outcome.error(), "the action fell over");
  EXPECT_TRUE(done.status.installed);
  EXPECT_EQ(done.status.registry_overlays_count, 5u);
}

TEST_F(ShellTasks, StatusTasksSendTheStatusAlsoWithoutTheActivityLock) {
  ASSERT_TRUE(commands::shell_install_blocking(false, false).has_value());
  const ShellStatus expected = shell::shell_status();
  ASSERT_TRUE(expected.installed);
  auto& rt = bridge_.runtime();
  EXPECT_EQ(status(task_shell_status(rt)), expected);
  EXPECT_EQ(status(task_shell_status_menu(rt)), expected);
  EXPECT_EQ(status(task_shell_status_modal(rt)), expected);

  // The lock file cannot be opened: the read goes ahead.
  faults_.arm(Op::Open, Script().fail(5, 100).on_path("client-activity.lock"));
  EXPECT_EQ(status(task_shell_status(rt)), expected);
}

TEST(ShellTaskStatus, TheEmptyStatusHasNoTextNumberOrFlag) {
  const ShellStatus empty = empty_shell_status();
  EXPECT_EQ(empty, (ShellStatus{"", false, "", false, 0, "", false, 0}));
}

}  // namespace ui_shell_tasks_test
}  // namespace vesk_client_ui::ui
