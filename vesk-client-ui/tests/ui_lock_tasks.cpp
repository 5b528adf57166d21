// The lock, unlock, watch, listing and queue tasks through the bridge on a
// workspace of the reference server: their texts, the queue they show while
// a lock waits, the pause flag, the counters, and the queue tasks' fallbacks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::ui {
namespace ui_lock_tasks_test {

namespace fs = std::filesystem;
using vesk_client::records::PendingLockRequest;
using vesk_client::runtime::Task;
using vesk_client::test_support::GrpcReply;

// Runs lock, unlock, watch, listing and queue tasks against a reference server and checks the
// events the bridge hands back. Plain tasks go through finished(), which returns their
// OperationFinished; the submit_ functions get the bridge and a counter, and until() collects what
// they post. Each workspace test puts its files in place with track() and then calls save() before
// the first task, since tasks are given just the root path. Replies scripted on kAcquire or kWatch
// stand in for the server's own answer until restore() is called for that method.
constexpr const char* kAcquire = "/vesk.rpc.v1.LockService/AcquireLock";
constexpr const char* kWatch = "/vesk.rpc.v1.LockService/WatchLock";

// Fixture shared by the tests below. Tasks use task_transport_, apart from whatever the base class
// holds, and the bridge, transport and counters are made anew for each test.
class LockTasksTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  std::string root() const { return workspace_dir().string(); }
  // A tracked, read-only file.
  void track(const std::string& rel) {
    // The content differs from file to file because it contains the path, for example "content of
    // a.psd".
    vesk_testing::write_file(workspace_dir() / rel, "content of " + rel);
    // A failed ASSERT here leaves track() only, so the calling test would go on without the entry
    // being made.
    ASSERT_TRUE(oslayer::attributes::set_file_readonly(workspace_dir() / rel, true));
    entry(rel, NodeKind(NodeKind::File{}));
  }
  // Takes the task by value and moves it on, so a task can be run once. Whether the operation
  // failed is told by the outcome inside the event, not by a missing event.
  event::OperationFinished finished(Task<BridgeEvent> task) {
    return test_support::event_of<event::OperationFinished>(bridge_, std::move(task));
  }
  // Folds success and failure into one string, so a table needs a single text column. An outcome
  // holding the error "Not found: Not tracked: x.psd" becomes "error: Not found: Not tracked:
  // x.psd".
  static std::string text_of(const event::OperationFinished& done) {
    return done.outcome ? *done.outcome : "error: " + done.outcome.error();
  }
  // Drains until an event of type E arrives: all events so far.
  template <class E>
  std::vector<BridgeEvent> until() {
    // The emptiness check must come first, because back() on an empty vector is undefined. Only
    // the last event is tested, so callers read the match from events.back() after asserting that
    // something arrived.
    return test_support::drain_until(bridge_, [](const std::vector<BridgeEvent>& events) {
      return !events.empty() && std::holds_alternative<E>(events.back());
    });
  }
  // Scripts the reply of the next watch. It has to be called before the task runs, and the test
  // that uses it restores the method at its end.
  void answer_watch(bool registered) {
    server_->grpc().script(kWatch, GrpcReply::message(vesk_core::pb::encode_to_vector(
                                       vesk_core::rpc::WatchLockResponse{.registered = registered})));
  }

  // Members are destroyed in reverse order, so the bridge, declared first, goes after the
  // transport and the counters its tasks were given. Moving it below them would reverse that.
  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport task_transport_;
  // One counter for reads and one for writes, each passed to the submit_ calls of its kind. Tests
  // expect it to be back at zero once the closing event has been drained.
  InFlightCounter reads_ = make_in_flight_counter();
  InFlightCounter writes_ = make_in_flight_counter();
};

// The rows share one workspace and run in order, so later rows build on earlier ones: a.psd is
// locked by the first and unlocked by the fifth, e.psd by the fourth and sixth, and the seventh
// releases b.psd and c.psd from the second.
TEST_F(LockTasksTest, LockAndUnlockTasksCountWhatTheCommandReturns) {
  for (const char* f : {"a.psd", "b.psd", "c.psd", "d.psd", "e.psd"}) track(f);
  save();
  struct Case {
    const char* name;
    // A factory rather than a task, so each task is created only when the loop reaches its row,
    // after the earlier ones have finished.
    std::function<Task<BridgeEvent>()> task;
    const char* title;
    const char* text;
  };
  // The artist tasks count "asset(s)" and the others "path(s)". The dialog tasks take no title and
  // report "Lock" or "Unlock"; the rest hand back the title they were given, in whichever
  // language. An empty selection is a success with a count of 0.
  const std::vector<Case> cases = {
      {"artist lock", [&] { return task_artist_lock(root(), "a.psd", "Travar Asset", task_transport_); },
       "Travar Asset", "Locked 1 asset(s)"},
      {"dialog lock of three",
       [&] { return task_dialog_lock(root(), {"b.psd", "c.psd", "d.psd"}, "paint", false, task_transport_); }, "Lock",
       "Locked 3 path(s)"},
      {"dialog lock of none", [&] { return task_dialog_lock(root(), {}, "", false, task_transport_); }, "Lock",
       "Locked 0 path(s)"},
      {"file details lock", [&] { return task_file_details_lock(root(), "e.psd", "Travar", task_transport_); },
       "Travar", "Locked 1 path(s)"},
      {"modal unlock", [&] { return task_modal_unlock(root(), "a.psd", "", false, "Destravar", task_transport_); },
       "Destravar", "Unlocked 1 path(s)"},
      {"artist unlock", [&] { return task_artist_unlock(root(), "e.psd", "Unlock Asset", task_transport_); },
       "Unlock Asset", "Unlocked 1 asset(s)"},
      {"dialog unlock", [&] { return task_dialog_unlock(root(), {"b.psd", "c.psd"}, false, task_transport_); },
       "Unlock", "Unlocked 2 path(s)"},
      {"lock of an untracked file", [&] { return task_file_details_lock(root(), "x.psd", "Lock", task_transport_); },
       "Lock", "error: Not found: Not tracked: x.psd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto done = finished(c.task());
    // A refresh is asked for in every row, including the empty selection and the failed lock.
    EXPECT_TRUE(done.refresh);
    EXPECT_EQ(done.title, c.title);
    EXPECT_EQ(text_of(done), c.text);
  }
  // Of b, c and d, locked together, only d.psd was never unlocked. The server is asked with a
  // leading "/", while the tasks take paths relative to the root.
  EXPECT_TRUE(server_->lock_of("/d.psd"));
  EXPECT_FALSE(server_->lock_of("/a.psd"));
}

// The same server reply is worded in two ways. The dialog task reports the flag as a plain
// success, true or false, while the other two turn false into an error. For true, task_watch_lock
// shows the text passed in instead of the flag.
TEST_F(LockTasksTest, AWatchTheServerDidNotRegisterIsNoPromise) {
  track("a.psd");
  save();
  struct Case {
    bool registered;
    std::function<Task<BridgeEvent>()> task;
    const char* title;
    const char* text;
  };
  // The Portuguese success text, as the last row spells out. Passing it with a reply of false
  // proves that it is not shown unless the server registered the watch.
  const std::string fixed(watch_lock_success_text(true));
  const std::vector<Case> cases = {
      {false, [&] { return task_dialog_watch_lock(root(), "a.psd", task_transport_); }, "Watch Lock",
       "Watch registered: false"},
      {false, [&] { return task_watch_lock(root(), "a.psd", fixed, "Vigiar Trava", task_transport_); },
       "Vigiar Trava", "error: Watch registered: false"},
      {false, [&] { return task_artist_watch_lock(root(), "a.psd", fixed, "Watch Lock", task_transport_); },
       "Watch Lock", "error: Watch registered: false"},
      {true, [&] { return task_dialog_watch_lock(root(), "a.psd", task_transport_); }, "Watch Lock",
       "Watch registered: true"},
      {true, [&] { return task_watch_lock(root(), "a.psd", fixed, "Vigiar Trava", task_transport_); },
       "Vigiar Trava", "Vigilância ativa — você será avisado quando destravar."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Scripted anew for each row, before the task is created, so the reply matches the row's flag.
    answer_watch(c.registered);
    const auto done = finished(c.task());
    // Unlike the lock and unlock tasks, a watch asks for no refresh, whatever the server answered.
    EXPECT_FALSE(done.refresh);
    EXPECT_EQ(done.title, c.title);
    EXPECT_EQ(text_of(done), c.text);
  }
  server_->restore(kWatch);
}

// Follows one request through a server outage: acquire fails, the request is queued and shown, the
// server comes back, a retry gets the lock, and the queue ends up empty.
TEST_F(LockTasksTest, AWaitingLockShowsTheQueueBeforeItEnds) {
  track("a.psd");
  save();
  // Status 14 is gRPC's UNAVAILABLE. It makes the request wait in the queue instead of ending the
  // task with an error.
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  vesk_client::lock_queue::RetrySettings fast;
  // Every retry delay is 20 ms, so the lock is taken soon after the server is restored and the
  // test does not wait out real delays.
  fast.delays_ms.fill(20);
  fast.poll_interval = std::chrono::milliseconds(5);
  // Shared ownership lets the running task and the test hold the same flag. It stays false here,
  // so only the retry can end the wait.
  const auto pause = std::make_shared<std::atomic<bool>>(false);
  submit_lock_selected_changes(bridge_, writes_, root(), "a.psd", "Travar", pause, task_transport_, fast);

  auto events = until<event::LockQueueLoaded>();
  ASSERT_FALSE(events.empty());
  // This refers into events, so the checks on it must come before events is assigned again below.
  const auto& waiting = std::get<event::LockQueueLoaded>(events.back()).requests;
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].rel_path, "a.psd");
  // Restored only after the queue event was seen. Doing it earlier could let the first attempt
  // succeed, and then no queue would be shown.
  server_->restore(kAcquire);

  events = until<event::OperationFinished>();
  ASSERT_FALSE(events.empty());
  const auto& done = std::get<event::OperationFinished>(events.back());
  EXPECT_EQ(done.title, "Travar");
  EXPECT_EQ(text_of(done), "Locked 1 path(s)");
  // The write count is already released when the finishing event can be read.
  EXPECT_EQ(writes_->load(), 0u);
  // A served request is also gone from the queue on disk, not just from the event.
  EXPECT_TRUE(vesk_client::records::load_pending_requests(workspace_dir()).empty());
  EXPECT_TRUE(server_->lock_of("/a.psd"));
}

TEST_F(LockTasksTest, ThePauseFlagKeepsTheRequestAndADrainThatFailsShowsTheQueue) {
  track("a.psd");
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  vesk_client::lock_queue::RetrySettings slow;
  // 600000 ms is ten minutes, so no retry is due while the test runs. The 5 ms poll lets the
  // waiting task notice the pause flag long before that.
  slow.delays_ms.fill(600000);
  slow.poll_interval = std::chrono::milliseconds(5);
  const auto pause = std::make_shared<std::atomic<bool>>(false);
  submit_lock_from_locks_page(bridge_, writes_, root(), "a.psd", "paint", "Lock", pause, false, task_transport_,
                              slow);
  // Waiting for this event first makes sure the flag is set on a request that is already queued.
  ASSERT_FALSE(until<event::LockQueueLoaded>().empty());
  pause->store(true);  // an update was downloaded while the request waits
  auto events = until<event::OperationFinished>();
  ASSERT_FALSE(events.empty());
  const auto& kept = std::get<event::OperationFinished>(events.back());
  // Pausing ends the task with an error outcome, yet the request itself stays in the queue file,
  // which is read back below.
  ASSERT_FALSE(kept.outcome);
  EXPECT_NE(kept.outcome.error().find("Lock request kept in queue"), std::string::npos) << kept.outcome.error();
  EXPECT_EQ(writes_->load(), 0u);
  const auto queued = vesk_client::records::load_pending_requests(workspace_dir());
  ASSERT_EQ(queued.size(), 1u);

  // The queue file alone, beside no workspace database: the drain fails and
  // the queue is read again.
  const fs::path broken = dir_ / "broken";
  fs::create_directories(broken / ".vesk");
  fs::copy_file(vesk_client::records::pending_locks_path(workspace_dir()),
                vesk_client::records::pending_locks_path(broken));
  submit_lock_queue_drain(bridge_, writes_, broken.string(), task_transport_, slow);
  events = until<event::LockQueueProcessed>();
  ASSERT_FALSE(events.empty());
  const auto& failed = std::get<event::LockQueueProcessed>(events.back());
  EXPECT_EQ(failed.completed, 0u);
  // Whole records are compared, so the failed drain must report the request exactly as it was
  // stored.
  EXPECT_EQ(failed.pending, queued);

  // With the server back the drain serves the request.
  server_->restore(kAcquire);
  // The settings still carry the ten-minute delay; the drain serves the request without waiting
  // for it.
  submit_lock_queue_drain(bridge_, writes_, root(), task_transport_, slow);
  events = until<event::LockQueueProcessed>();
  ASSERT_FALSE(events.empty());
  const auto& served = std::get<event::LockQueueProcessed>(events.back());
  EXPECT_EQ(served.completed, 1u);
  EXPECT_TRUE(served.pending.empty());
  EXPECT_EQ(writes_->load(), 0u);
}

TEST_F(LockTasksTest, QueueReadsNeverFail) {
  save();
  submit_lock_queue_refresh(bridge_, reads_, root());
  auto events = until<event::LockQueueLoaded>();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<event::LockQueueLoaded>(events[0]).requests.empty());

  // The reader is passed in, so the test can make it throw. The exception becomes an empty queue.
  // The lambda needs its written return type, because a body that only throws would be deduced as
  // void.
  auto thrown = run(read_queue_blocking(rt_, []() -> std::vector<PendingLockRequest> {
    throw std::runtime_error("queue file gone bad");
  }));
  EXPECT_TRUE(thrown.empty());
  EXPECT_EQ(reads_->load(), 0u);
}

TEST_F(LockTasksTest, LocksAreListedFromAUrlOrFromAWorkspace) {
  track("a.psd");
  save();
  submit_list_locks(bridge_, reads_, root(), task_transport_);
  auto events = until<event::LocksLoaded>();
  ASSERT_EQ(events.size(), 1u);
  const auto& none = std::get<event::LocksLoaded>(events[0]).locks;
  // No locks is a successful empty list, distinct from the error that a folder outside a workspace
  // gives below.
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  server_->add_user("bob", "pw");
  // Placed on the server directly under another user and workspace, so the listing must show locks
  // that are not the caller's own.
  server_->seed_lock("/a.psd", "bob", "ws-b");
  // A URL needs no workspace: only the saved login of its origin.
  const std::string origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
  ASSERT_TRUE(run(vesk_client::ops::connect_and_login(origin, vesk_client::test_support::kReferenceUser,
                                                      vesk_client::test_support::kReferencePassword, "", true, false,
                                                      task_transport_)));
  // The address is the origin, "/repos/" and the repository's slug. The login above has to come
  // first, as it saves the credential for this origin.
  submit_list_locks(bridge_, reads_, origin + "/repos/" + vesk_client::test_support::kReferenceSlug, task_transport_);
  events = until<event::LocksLoaded>();
  ASSERT_EQ(events.size(), 1u);
  const auto& listed = std::get<event::LocksLoaded>(events[0]).locks;
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].repo_path, "/a.psd");
  EXPECT_EQ((*listed)[0].owner, "bob");
  EXPECT_EQ((*listed)[0].workspace_id, "ws-b");
  EXPECT_EQ((*listed)[0].acquired_at_utc, server_->lock_of("/a.psd")->acquired_at_utc);

  // The folder exists but holds no workspace, so the failure comes from that and not from a
  // missing path. It still arrives as one LocksLoaded event, with the error inside.
  fs::create_directories(dir_ / "elsewhere");
  submit_list_locks(bridge_, reads_, (dir_ / "elsewhere").string(), task_transport_);
  events = until<event::LocksLoaded>();
  ASSERT_EQ(events.size(), 1u);
  const auto& gone = std::get<event::LocksLoaded>(events[0]).locks;
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("Not inside a Vesk workspace"), std::string::npos) << gone.error();
  EXPECT_EQ(reads_->load(), 0u);
}

}  // namespace ui_lock_tasks_test
}  // namespace vesk_client_ui::ui
