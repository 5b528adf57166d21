// The client's side of the bridge: the busy labels, and counted submission
// (the in-flight counters across abandoned and failing tasks, and the
// client-activity lock taken off the workers).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/busy.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/updater/activity_lock.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui {
namespace ui_bridge_test {

using vesk_client::runtime::Task;

// ---- busy labels ---------------------------------------------------------------------

TEST(BusyState, LabelsCountAndFlag) {
  {
    SCOPED_TRACE("blank labels");
    BusyState busy;
    // A label of nothing but whitespace is replaced by a default in the language the flag selects,
    // through either way of adding one.
    busy.begin("   ", false);
    busy.begin_owned("\t \n", true);
    EXPECT_EQ(busy.labels, (std::vector<std::string>{"Working...", "Processando..."}));
    EXPECT_EQ(busy.count, 2u);
    EXPECT_TRUE(busy.busy);
  }
  {
    SCOPED_TRACE("a padded word is kept whole");
    BusyState busy;
    // Trimming only decides whether a label is blank. The stored text keeps its padding.
    busy.begin("  Syncing  ", false);
    EXPECT_EQ(busy.labels, std::vector<std::string>{"  Syncing  "});
  }
  {
    SCOPED_TRACE("the oldest label goes first; at 0 every label goes");
    BusyState busy;
    busy.begin("A", false);
    busy.begin_owned("B", false);
    busy.end();
    EXPECT_EQ(busy.labels, std::vector<std::string>{"B"});
    EXPECT_TRUE(busy.busy);
    // This puts two labels against a count of 1. The next `end` takes the count to 0 and must
    // clear the whole list, not just its front, or a label would stay while nothing runs.
    busy.labels.push_back("left over");
    busy.end();
    EXPECT_EQ(busy.count, 0u);
    EXPECT_TRUE(busy.labels.empty());
    EXPECT_FALSE(busy.busy);
    busy.end();  // never below 0
    EXPECT_EQ(busy.count, 0u);
    EXPECT_FALSE(busy.busy);
  }
  {
    SCOPED_TRACE("the count saturates");
    BusyState busy;
    // One more `begin` would wrap the count to 0, which reads as idle while work is running, so it
    // must stay at the maximum.
    busy.count = std::numeric_limits<std::uint64_t>::max();
    busy.begin("X", false);
    EXPECT_EQ(busy.count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(busy.busy);
  }
}

// ---- counted submission --------------------------------------------------------------

std::vector<BridgeEvent> drain_until(ClientBridge& bridge, std::size_t n,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Polls the bridge until `n` events have arrived or the limit passes. On a timeout it returns
  // what it has, so callers check the size. It can also return more than `n`, since a drained
  // batch is taken whole.
  std::vector<BridgeEvent> all;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
    for (BridgeEvent& e : bridge.drain()) all.push_back(std::move(e));
    if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

ClientBridge make_bridge() {
  // The callback does nothing, so these tests learn of events by draining.
  auto made = ClientBridge::make([](std::uintptr_t) {});
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

Task<BridgeEvent> finished(std::string title) {
  // The title is taken by value and so lives in the coroutine's frame, valid however late the task
  // runs.
  co_return event::OperationFinished{.refresh = false, .title = std::move(title), .outcome = std::string("done")};
}

// What a task body over a blocking command does with a job that throws.
struct ThrowingJob {
  int operator()() const { throw std::runtime_error("decoder blew up"); }
};
Task<commands::CommandResult<int>> blocking_command(vesk_client::runtime::Runtime& runtime) {
  // An exception in the job comes back here as an error value and is turned into the command's
  // error. The runtime is held by reference and must outlive the task.
  auto done = co_await runtime.run_blocking(ThrowingJob{});
  if (!done) co_return std::unexpected("worker failed: " + done.error());
  co_return *done;
}
Task<commands::CommandResult<int>> throwing_command() {
  // The `co_return` below is never reached, but it makes this a coroutine. Without it the
  // exception would leave the call itself, and there would be no task to submit.
  throw std::runtime_error("command threw");
  co_return 0;
}
Task<BridgeEvent> task_over(Task<commands::CommandResult<int>> command) {
  // `caught` turns an exception from the command into an error result, so the code below builds an
  // event in both cases.
  auto r = co_await caught(std::move(command));
  event::OperationFinished done{.refresh = true, .title = "T", .outcome = {}};
  if (r) {
    done.outcome = std::to_string(*r);
  } else {
    done.outcome = std::unexpected(r.error());
  }
  co_return done;
}

std::string error_of(const BridgeEvent& e) {
  // Another event type or a success gives a marker text, so a wrong event shows up as a mismatch
  // in the comparison.
  const auto* done = std::get_if<event::OperationFinished>(&e);
  if (!done || done->outcome) return "(not a failure)";
  return done->outcome.error();
}

class CountedTaskTest : public ::testing::Test {
 public:
  // Declared before `env_`, which is built from its path and is destroyed before it. The variables
  // are set before a test body forks a child, so the child inherits the same directories.
  vesk_testing::TempDir dir_{"vesk-ui-bridge"};
  oslayer::env::ScopedVariables env_{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_.path() / "config").string()},
                                                               {"VESK_CACHE_DIR", (dir_.path() / "cache").string()}}};
};

// Another client installing an update: it holds the lock exclusively, says
// "held", and lets go when told.
vesk_testing::ChildProcess installing_client() {
  return vesk_testing::ChildProcess::fork([](vesk_testing::ChildLink& link) {
    // The result is checked twice: once for an error and once for a lock actually held. Failing
    // either, the child exits with 1 and never sends "held".
    auto held = vesk_client::updater::ClientActivityLock::try_acquire_exclusive();
    if (!held || !*held) return 1;
    link.send("held");
    // Blocks until the parent sends something, whatever its text. The lock is released when `held`
    // goes out of scope on return.
    link.receive();
    return 0;
  });
}

TEST_F(CountedTaskTest, AFailingTaskStillSendsItsEventAndLowersItsCounter) {
  ClientBridge bridge = make_bridge();
  const InFlightCounter reads = make_in_flight_counter();
  submit_counted(bridge, reads, task_over(blocking_command(bridge.runtime())));
  submit_counted(bridge, reads, task_over(throwing_command()));
  const auto events = drain_until(bridge, 2);
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::string> errors{error_of(events[0]), error_of(events[1])};
  // The two tasks may finish in either order.
  std::ranges::sort(errors);
  EXPECT_EQ(errors, (std::vector<std::string>{"command threw", "worker failed: decoder blew up"}));
  EXPECT_EQ(reads->load(), 0u) << "lowered before the events were sent";
}

TEST_F(CountedTaskTest, TwelveTasksWaitingOnTheActivityLockLeaveTheWorkersFree) {
  // The child is forked before the bridge exists, since a fork copies only the calling thread and
  // not the runtime's workers.
  vesk_testing::ChildProcess installer = installing_client();
  ASSERT_EQ(installer.receive(), "held");

  ClientBridge bridge = make_bridge();
  const InFlightCounter reads = make_in_flight_counter();
  for (int i = 0; i < 12; ++i) submit_counted(bridge, reads, finished("load " + std::to_string(i)));
  // The counter goes up at submission, so it reads 12 although no load can run yet.
  EXPECT_EQ(reads->load(), 12u);
  // A plain `spawn` does not wait for the lock. If the twelve waits sat on the workers, this task
  // would not get through.
  bridge.spawn(finished("uncounted"));
  const auto first = drain_until(bridge, 1);
  ASSERT_EQ(first.size(), 1u) << "an uncounted task is not held up";
  EXPECT_EQ(std::get<event::OperationFinished>(first[0]).title, "uncounted");
  // Allows time for a load that wrongly ignored the lock to show its event.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(bridge.drain().empty()) << "the counted loads wait for the installer";
  EXPECT_EQ(reads->load(), 12u);

  installer.send("go");
  EXPECT_EQ(installer.wait(), 0);
  // Nothing is drained in between, so the counters must come down without the receiver's help.
  EXPECT_TRUE(wait_for([&] { return reads->load() == 0; })) << "back at 0 before any event is drained";
  EXPECT_EQ(drain_until(bridge, 12).size(), 12u);
}

// The window closes while loads wait for an installing client's lock: the
// bridge goes at once, and the loads are abandoned as their waits end,
// touching nothing that went with it.
TEST_F(CountedTaskTest, DroppingTheBridgeWhileTasksWaitOnTheActivityLockNeverWaitsForThem) {
  vesk_testing::ChildProcess installer = installing_client();
  ASSERT_EQ(installer.receive(), "held");

  // Held in an optional so that the bridge can be destroyed at a chosen point in the test.
  std::optional<ClientBridge> bridge(make_bridge());
  const InFlightCounter reads = make_in_flight_counter();
  for (int i = 0; i < 4; ++i) submit_counted(*bridge, reads, finished("load " + std::to_string(i)));
  EXPECT_EQ(reads->load(), 4u);
  // The bridge is dropped on another thread so that the test can put a limit on how long it takes.
  auto dropped = std::async(std::launch::async, [&bridge] { bridge.reset(); });
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the close waited for the loads";
  EXPECT_EQ(reads->load(), 4u) << "their waits go on";

  installer.send("go");
  EXPECT_EQ(installer.wait(), 0);
  // With the bridge gone no event can be drained, so the counter is the one sign that the loads
  // have ended.
  EXPECT_TRUE(wait_for([&] { return reads->load() == 0; })) << "each load abandoned once its wait ended";
}

class AbandonedTaskTest : public vesk_client::test_support::OpsWorkspaceTest {};

TEST_F(AbandonedTaskTest, ATaskParkedOnAServerCallWhenTheBridgeGoesLeavesItsCounterAtZero) {
  save();
  constexpr const char* kRepoUndo = "/vesk.rpc.v1.AdminService/RepoUndo";
  // The hold is set before the task is submitted. Otherwise the call could be answered before the
  // bridge is dropped.
  server_->hold(kRepoUndo, true);
  const InFlightCounter writes = make_in_flight_counter();
  std::optional<ClientBridge> bridge(make_bridge());
  std::optional<vesk_client::transport::Transport> transport(std::in_place);
  // The lambda captures nothing, because captures live in the closure object and not in the
  // coroutine's frame. The root is copied into the frame, while the transport stays a reference.
  auto undo = [](vesk_client::transport::Transport& t, std::string root) -> Task<BridgeEvent> {
    auto r = co_await commands::cmd_repo_undo(std::move(root), 1, "", t);
    co_return event::OperationFinished{.refresh = true, .title = "Repo Undo", .outcome = r ? "undone" : r.error()};
  };
  submit_counted(*bridge, writes, undo(*transport, workspace_dir().string()));
  // Waits until the call has reached the server, so the task is surely suspended in it when the
  // bridge goes.
  ASSERT_TRUE(server_->grpc().wait_for_held(kRepoUndo, 1));
  EXPECT_EQ(writes->load(), 1u);

  // The transport goes first, while the suspended task still refers to it, so abandoning the task
  // must not depend on it.
  transport.reset();
  bridge.reset();
  // Read at once, with no polling: a task parked on a server call is gone when `reset` returns,
  // unlike the lock waits in the test above.
  EXPECT_EQ(writes->load(), 0u) << "the abandoned task's guard went with its frame";
  server_->hold(kRepoUndo, false);
  server_->grpc().release_all();
}

}  // namespace ui_bridge_test
}  // namespace vesk_client_ui::ui
