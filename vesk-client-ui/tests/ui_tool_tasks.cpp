// The diff, merge and conflict tasks through the bridge: the join-failure
// texts of the blocking-pool tasks, the diff tool's failure as the
// command's text under the captured title, and the tools' runs and the
// resolve modes in a workspace with fake tools on a temporary PATH.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/fake_tool_world.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client/difftool/merge.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"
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

// ---- with fake tools ----

using vesk_client::test_support::kBaseText;
using vesk_client::test_support::kClean;

class ToolTaskRuns : public ::testing::Test, protected vesk_client::test_support::FakeToolWorld {
 protected:
  ToolTaskRuns() : FakeToolWorld("vesk-tool-task-runs") {}

  event::OperationFinished run(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<event::OperationFinished>(bridge_, std::move(task));
  }
  bool has_arg(std::string_view arg) const {
    const auto a = argv();
    return std::find(a.begin(), a.end(), arg) != a.end();
  }

  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(ToolTaskRuns, TheDiffToolOpensWithoutTheStructuralFlagAndAMissingFileStartsNothing) {
  track("art/hero.png", "modified");
  vesk_testing::write_file(root_ / "art/hero.png", "working bytes");
  install_tool("mirvex.exe", root_ / "art/hero.png");
  auto opened = run(task_open_diff_tool(root_.string(), "art/hero.png", std::string(diff_tool_task_title(false))));
  EXPECT_FALSE(opened.refresh);
  EXPECT_EQ(opened.title, "Diff Tool");
  ASSERT_TRUE(opened.outcome.has_value()) << opened.outcome.error();
  EXPECT_EQ(*opened.outcome, "Opened mirvex");
  ASSERT_TRUE(vesk_testing::eventually([&] { return tool_started(); }));
  EXPECT_FALSE(has_arg("--ast"));
  EXPECT_TRUE(has_arg((root_ / "art/hero.png").string()));

  fs::remove(dir_ / "ctl/argv");
  fs::remove_all(dir_ / "tmp/vesk-mirvex");
  track("art/gone.png");
  auto missing = run(task_open_diff_tool(root_.string(), "art/gone.png", std::string(diff_tool_task_title(false))));
  EXPECT_FALSE(missing.refresh);
  ASSERT_FALSE(missing.outcome.has_value());
  EXPECT_NE(missing.outcome.error().find("Local file not found: "), std::string::npos) << missing.outcome.error();
  EXPECT_FALSE(fs::exists(dir_ / "tmp/vesk-mirvex"));
  EXPECT_FALSE(tool_started());
}

// The workbench's run (by repository path) and the resolve dialog's (by the
// local file), with the tool saving a clean file or leaving the markers.
TEST_F(ToolTaskRuns, MergeToolRunsReportWhetherTheConflictWasResolved) {
  struct Case {
    bool clean;
    bool workbench;
    std::string text;
  };
  const std::string rel = "Art/Props/chair.fbx";
  const Case cases[] = {
      {true, true, fmt::format("Resolved {} via mirvex", rel)},
      {false, true, std::string(vesk_client::difftool::kResidualMarkersMessage)},
      {true, false, "Merge tool finished (true)"},
      {false, false, "Merge tool finished (false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("clean {} workbench {}", c.clean, c.workbench));
    const fs::path working = text_conflict(rel);
    install_tool("mirvex.exe", working);
    fs::remove(dir_ / "ctl/argv");
    fs::remove(dir_ / "ctl/result");
    if (c.clean) set_result(kClean);
    auto done = c.workbench ? run(task_conflict_merge_tool(root_.string(), rel,
                                                           std::string(conflict_merge_tool_task_title(false))))
                            : run(task_launch_merge_tool(root_.string(), working.string()));
    EXPECT_TRUE(done.refresh);
    EXPECT_EQ(done.title, c.workbench ? "External Merge Tool" : "Merge Tool");
    ASSERT_TRUE(done.outcome.has_value()) << done.outcome.error();
    EXPECT_EQ(*done.outcome, c.text);
    // The repository path joined below the root with the native separator.
    EXPECT_TRUE(has_arg(working.string()));
    EXPECT_EQ(working, root_ / "Art" / "Props" / "chair.fbx");
    EXPECT_EQ(scheduled(rel), c.clean ? "modified" : "conflicted");
  }
}

TEST_F(ToolTaskRuns, TheFourResolveModes) {
  struct Case {
    const char* mode;
    std::string_view after;  // the working file once resolved
  };
  const Case cases[] = {{"base", kBaseText}, {"working", kClean}, {"mine", "mine\n"}, {"theirs", "theirs\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string rel = fmt::format("art/{}.txt", c.mode);
    const fs::path working = text_conflict(rel);
    const std::string mode = c.mode;
    const std::string title(resolve_task_title(false));
    if (mode == "working") {
      // Still marked: refused, and nothing resolved.
      auto refused = run(task_resolve_conflict_working(root_.string(), rel, title));
      ASSERT_FALSE(refused.outcome.has_value());
      EXPECT_EQ(refused.outcome.error(),
                fmt::format("Refusing to mark `{}` resolved: residual conflict markers (`<<<<<<<`) detected!", rel));
      EXPECT_EQ(scheduled(rel), "conflicted");
      vesk_testing::write_file(working, kClean);
    }
    auto done = mode == "base"      ? run(task_resolve_conflict(root_.string(), rel, title))
                : mode == "working" ? run(task_resolve_conflict_working(root_.string(), rel, title))
                                    : run(task_modal_resolve_conflict(root_.string(), rel, mode,
                                                                      std::string(modal_resolve_task_title(false))));
    EXPECT_TRUE(done.refresh);
    ASSERT_TRUE(done.outcome.has_value()) << done.outcome.error();
    EXPECT_EQ(*done.outcome, fmt::format("Resolved `{}` using `{}`", rel, mode));
    EXPECT_EQ(vesk_testing::read_file(working), c.after);
    EXPECT_NE(scheduled(rel), "conflicted");
  }
}

}  // namespace ui_tool_tasks_test
}  // namespace vesk_client_ui::ui
