// The agent's status command and tasks against the fake agent (no agent, a
// reply of another kind, an agent with three workspaces), the hydrate and
// prune tasks with the requests the agent recorded, the mounted-workspace
// list, and the manual update's refusals before any request.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_agent.hpp"
#include "oslayer/env.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client-ui/commands/system.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/agent_tasks.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui {
namespace ui_agent_tasks_test {

namespace fs = std::filesystem;
namespace ipc = vesk_core::ipc;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;

class AgentTasks : public ::testing::Test {
 protected:
  commands::AgentStatus status() {
    return test_support::event_of<event::AgentStatusLoaded>(bridge_, task_agent_status(bridge_.runtime())).status;
  }
  // Keeps the order of arrival and drops requests of other kinds, such as status queries, so that
  // a test can index the control requests directly.
  std::vector<ipc::VfsControlRequest> sent() const {
    std::vector<ipc::VfsControlRequest> out;
    for (const auto& r : agent_.requests())
      if (const auto* c = std::get_if<ipc::VfsControlRequest>(&r.payload)) out.push_back(*c);
    return out;
  }
  // Sets the cache folder alone and leaves the other fields at their defaults. The folder is
  // looked up at the call, so it follows the variables in force at that moment.
  commands::AgentStatus offline() const {
    return {.cache_dir = vesk_cas::chunk_cache::chunk_cache_dir().string()};
  }

  // The whole environment a scope sets, with the agent's pipe named `pipe`.
  oslayer::env::VariableMap environment(const std::string& pipe) const {
    return {{"VESK_AGENT_IPC", pipe},
            {"VESK_CONFIG_DIR", (dir_.path() / "config").string()},
            {"LOCALAPPDATA", (dir_.path() / "local").string()},
            {"VESK_CACHE_DIR", (dir_.path() / "cache").string()}};
  }

  vesk_testing::TempDir dir_{"vesk-agent-tasks"};
  // The process id keeps test processes that run at the same time off each other's pipe.
  FakeAgent agent_{fmt::format("vesk-ui-agent-{}", ::getpid())};
  // Has to stay below dir_ and agent_, as its initialiser reads both. Members go in reverse order,
  // so the variables are restored while the folder and the agent still exist.
  oslayer::env::ScopedVariables env_{environment(agent_.name())};
  ClientBridge bridge_ = test_support::quiet_bridge();
};

TEST_F(AgentTasks, TheStatusIsTheAgentsOrTheOfflineOne) {
  // Each answer is pushed before the status() call that uses it up.
  ipc::AgentStatusResponse reply{.pid = 4242, .cache_dir = "/agent/cache", .cache_used_bytes = 10,
                                 .cache_max_bytes = 100, .cached_chunks = 7};
  // Three default entries are enough, as the status carries just their number, the 3 in the
  // expected value.
  reply.workspaces.resize(3);
  agent_.push(Answer::reply({.ok = true, .payload = reply}));
  EXPECT_EQ(status(), (commands::AgentStatus{"/agent/cache", 10, 100, 7, 3, 4242, true}));

  // A reply of another kind, a refusal, and no agent at all look the same.
  agent_.push(Answer::reply({.ok = true, .payload = ipc::VfsControlResponse{.files_affected = 1}}));
  EXPECT_EQ(status(), offline());
  agent_.push(Answer::reply({.ok = false, .error = "busy"}));
  EXPECT_EQ(status(), offline());
  // Replaces the pipe's name and repeats the same folders, so offline() still names the same cache
  // folder and the comparison below turns on the missing agent alone.
  const oslayer::env::ScopedVariables no_agent{environment(agent_.name() + "-absent")};
  EXPECT_EQ(status(), offline());
  // Rules out that the comparisons above held merely because both sides had an empty folder.
  EXPECT_FALSE(offline().cache_dir.empty());
}

TEST_F(AgentTasks, HydrateAndPruneSendTheirRequestsAndCounts) {
  // Both answers are queued up front and taken in order: the hydrate gets 0, the prune 12. A count
  // of 0 is still a success with its own text.
  agent_.push(Answer::reply({.ok = true, .payload = ipc::VfsControlResponse{.files_affected = 0}}));
  agent_.push(Answer::reply({.ok = true, .payload = ipc::VfsControlResponse{.files_affected = 12}}));
  auto hydrated = test_support::event_of<event::OperationFinished>(
      bridge_, task_vfs_hydrate(std::string(vfs_hydrate_task_title(false)), "/ws/root"));
  EXPECT_TRUE(hydrated.refresh);
  EXPECT_EQ(hydrated.title, "VFS Hydrate");
  EXPECT_EQ(hydrated.outcome, Outcome<std::string>("Hydrated 0 file(s)"));
  auto pruned = test_support::event_of<event::OperationFinished>(
      bridge_, task_vfs_prune(std::string(vfs_prune_task_title(true)), {}));
  // The flag changes the title's language, while the outcome text stays English.
  EXPECT_EQ(pruned.title, "Limpeza VFS");
  EXPECT_EQ(pruned.outcome, Outcome<std::string>("Pruned 12 VFS entries"));

  const auto requests = sent();
  // An assertion, since the lines below index both entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].op, ipc::VfsOp::Hydrate);
  EXPECT_EQ(requests[0].paths, std::vector<std::string>{"/ws/root"});
  EXPECT_EQ(requests[1].op, ipc::VfsOp::Prune);
  // An empty path list goes to the agent as it is, with no root filled in.
  EXPECT_TRUE(requests[1].paths.empty());

  // Another reply kind is the command's error text.
  agent_.push(Answer::reply({.ok = true, .payload = ipc::AgentStatusResponse{}}));
  auto refused = test_support::event_of<event::OperationFinished>(bridge_, task_vfs_prune("VFS Prune", {"/ws"}));
  // std::unexpect builds the error side, so the same words as a success text would not compare
  // equal.
  EXPECT_EQ(refused.outcome, Outcome<std::string>(std::unexpect, "Network / RPC error: Unexpected IPC response"));
}

TEST_F(AgentTasks, MountedWorkspacesAreTheCommandsList) {
  auto loaded =
      test_support::event_of<event::MountedWorkspacesLoaded>(bridge_, task_mounted_workspaces(bridge_.runtime()));
  // The expected value comes from the command itself, so this checks that the task passes the list
  // on unchanged, whatever it holds.
  EXPECT_EQ(loaded.roots, commands::mounted_workspace_roots());
}

TEST_F(AgentTasks, AManualUpdateWithoutAChecksumIsRefusedBeforeAnyRequest) {
  // Nothing listens on port 9: a request would fail with another text.
  for (const std::optional<std::string>& sha : {std::optional<std::string>{}, std::optional<std::string>{"abc"}}) {
    auto done = test_support::event_of<event::OperationFinished>(
        bridge_, task_manual_update_download(bridge_.runtime(), "https://127.0.0.1:9/Vesk-2.0.0-x64.msi", "2.0.0",
                                             std::string(update_installer_launched_text(false)),
                                             std::string(updater_task_title(false)), sha, std::nullopt));
    // Unlike the hydrate above, a refused update asks for no refresh.
    EXPECT_FALSE(done.refresh);
    EXPECT_EQ(done.title, "Updater");
    ASSERT_FALSE(done.outcome.has_value());
    // Only the end is compared, which leaves room for a prefix such as the one in the prune's
    // error text.
    EXPECT_TRUE(done.outcome.error().ends_with("Refusing update download without a valid 64-hex SHA-256 checksum"))
        << done.outcome.error();
  }
  EXPECT_EQ(updater_task_title(true), "Atualizador");
  EXPECT_EQ(update_installer_launched_text(true), "Instalador de atualização iniciado.");
}

// Of the six reports three get through: 0, the first 5 and 100. The second 5 is a repeat, and 3
// and 97 are no multiples of five; 97 is not rounded down either, or 95 would be in the list.
TEST(UpdateProgress, OnlyNewMultiplesOfFiveAreSent) {
  ClientBridge bridge = test_support::quiet_bridge();
  UpdateProgressReporter reporter(bridge.event_sender(), "2.0.0", bridge.wake_handle(), bridge.wake_callback());
  for (std::uint8_t p : {0, 3, 5, 5, 97, 100}) reporter.report({.stage = "downloading", .percent = p});
  std::vector<unsigned> sent;
  for (auto& e : bridge.drain()) {
    auto* progress = std::get_if<event::UpdateDownloadProgress>(&e);
    // Any other kind of event ends the test here, before the null pointer is used.
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->version, "2.0.0");
    sent.push_back(progress->percent);
  }
  EXPECT_EQ(sent, (std::vector<unsigned>{0, 5, 100}));
}

}  // namespace ui_agent_tasks_test
}  // namespace vesk_client_ui::ui
