// The diff, merge and conflict tasks through the bridge: the join-failure
// texts of the blocking-pool tasks, and the diff tool's failure as the
// command's text under the captured title.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui {
namespace ui_tool_tasks_test {

namespace fs = std::filesystem;

class ToolTasks : public ::testing::Test {
 protected:
  vesk_testing::TempDir dir_{"vesk-tool-tasks"};
  oslayer::env::ScopedVariables env_{{{"HOME", dir_.path().string()},
                                      {"LOCALAPPDATA", (dir_.path() / "local").string()},
                                      {"VESK_CONFIG_DIR", (dir_.path() / "config").string()},
                                      {"PATH", (dir_.path() / "tools").string()}}};
  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(ToolTasks, BlockingJobsThatThrowStillSendTheirEvents) {
  auto& rt = bridge_.runtime();
  auto conflicts = test_support::event_of<event::ConflictsLoaded>(
      bridge_, task_load_conflicts(rt, "/ws", []() -> commands::CommandResult<std::vector<commands::ConflictRow>> {
        throw std::runtime_error("database went away");
      }));
  ASSERT_FALSE(conflicts.conflicts.has_value());
  EXPECT_EQ(conflicts.conflicts.error(), "Conflicts worker failed: database went away");

  auto diff = test_support::event_of<event::LocalDiffLoaded>(
      bridge_, task_local_diff(rt, "Art/hero.txt", "/ws", []() -> commands::CommandResult<std::string> {
        throw std::runtime_error("read failed");
      }));
  EXPECT_EQ(diff.path, "Art/hero.txt");
  ASSERT_FALSE(diff.diff.has_value());
  EXPECT_EQ(diff.diff.error(), "Local diff worker failed: read failed");

  // A completed job's result goes into the event unchanged.
  auto listed = test_support::event_of<event::ConflictsLoaded>(
      bridge_, task_load_conflicts(rt, "/ws", [] {
        return commands::CommandResult<std::vector<commands::ConflictRow>>(std::unexpect, "Not a workspace");
      }));
  EXPECT_EQ(listed.conflicts.error(), "Not a workspace");
}

TEST_F(ToolTasks, TheDiffToolsFailureIsTheCommandsTextUnderTheTitle) {
  // No workspace and no tool: an error, refresh clear, nothing written.
  fs::create_directories(dir_.path() / "ws");
  auto done = test_support::event_of<event::OperationFinished>(
      bridge_, task_open_diff_tool((dir_.path() / "ws").string(), "gone.txt", std::string(diff_tool_task_title(true))));
  EXPECT_FALSE(done.refresh);
  EXPECT_EQ(done.title, "Ferramenta Diff");
  ASSERT_FALSE(done.outcome.has_value());
  EXPECT_FALSE(done.outcome.error().empty());
  EXPECT_TRUE(fs::is_empty(dir_.path() / "ws"));
}

}  // namespace ui_tool_tasks_test
}  // namespace vesk_client_ui::ui
