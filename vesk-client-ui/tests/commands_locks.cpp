// The lock and unlock commands against the reference server: target forms,
// the rows they give, the reporter while a request waits in the queue, and
// their errors as text. The queue's own loop (delays, cancelling, pausing)
// is the lock queue's and tested there.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_locks_test {

namespace fs = std::filesystem;
using vesk_client::ops::LockRow;
using vesk_client::records::PendingLockRequest;

// Adds tracked files to the workspace fixture. track() changes only the state in memory, so a test
// must call save() before it runs a command.
class LockCommandsTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  fs::path local(const std::string& rel) const { return workspace_dir() / rel; }
  // A tracked, read-only file.
  void track(const std::string& rel) {
    // The content has to be written before the file is made read-only, since a later write would
    // be refused.
    vesk_testing::write_file(local(rel), "content of " + rel);
    ASSERT_TRUE(oslayer::attributes::set_file_readonly(local(rel), true));
    entry(rel, NodeKind(NodeKind::File{}));
  }
  std::string root() const { return workspace_dir().string(); }
};

// Keeps what each call handed over.
class RecordingReporter : public LockProgressReporter {
 public:
  // The callback lets a test act in the middle of a waiting request: start the server or raise the
  // pause flag at the moment a failed attempt is reported.
  explicit RecordingReporter(std::function<void()> on_call) : on_call_(std::move(on_call)) {}
  void queue_loaded(std::vector<PendingLockRequest> requests) override {
    // Stored before the callback runs, so that a callback counting the calls already sees the
    // current one.
    calls.push_back(std::move(requests));
    on_call_();
  }
  std::vector<std::vector<PendingLockRequest>> calls;

 private:
  std::function<void()> on_call_;
};

TEST_F(LockCommandsTest, EveryFormOfATargetLocksTheSameFile) {
  track("a.psd");
  save();
  // The local path, a repository path in both separator forms, a relative path.
  auto rows = run(lock_paths(root(), {local("a.psd").string(), "/a.psd", "\\a.psd", " a.psd "}, "paint", false,
                             transport_));
  ASSERT_TRUE(rows) << rows.error();
  const auto held = server_->lock_of("/a.psd");
  ASSERT_TRUE(held);
  // The time of the lock is taken from the server's own record, as the test cannot know it
  // beforehand.
  const LockRow expected{.repo_path = "/a.psd",
                         .owner = vesk_client::test_support::kReferenceUser,
                         .workspace_id = state.workspace_id,
                         .acquired_at_utc = held->acquired_at_utc,
                         .comment = "paint"};
  // Four targets naming one file give four equal rows: duplicates are neither merged nor refused,
  // although the lock is held already from the second target on.
  EXPECT_EQ(*rows, std::vector<LockRow>(4, expected));
  // The token must reach the stored workspace state as well as the server, and the file must
  // become writable.
  EXPECT_EQ(stored().entries.at("a.psd").lock_token, held->token);
  EXPECT_FALSE(oslayer::attributes::get_attributes(local("a.psd"))->readonly);

  auto released = run(cmd_unlock(root(), {"/a.psd"}, false, "", transport_));
  ASSERT_TRUE(released) << released.error();
  // Unlocking answers with the workspace path, without the leading slash that the lock rows carry.
  EXPECT_EQ(*released, std::vector<std::string>{"a.psd"});
  EXPECT_FALSE(server_->lock_of("/a.psd"));
}

TEST_F(LockCommandsTest, TheReporterHearsTheQueueAfterEachFailedAttempt) {
  track("a.psd");
  save();
  stop();
  // Declared before it is assigned because the callback reads the variable through a reference.
  // The reporter is complete by the time a command calls it, and capturing by reference avoids a
  // shared pointer that owns itself.
  std::shared_ptr<RecordingReporter> reporter;
  reporter = std::make_shared<RecordingReporter>([&] {
    // Attempts one and two meet a stopped server. It comes back during the second report, so the
    // third attempt succeeds and no third report is made.
    if (reporter->calls.size() == 2) start(cert_);
  });
  vesk_client::lock_queue::RetrySettings fast;
  // All retry delays are cut to 20 ms, so that two failures and the retries after them take little
  // time.
  fast.delays_ms.fill(20);
  fast.poll_interval = std::chrono::milliseconds(5);
  auto rows = run(lock_paths_reporting(reporter, root(), {"a.psd"}, "paint", false, nullptr, transport_, fast));
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_EQ(reporter->calls.size(), 2u);
  for (std::uint32_t attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto& requests = reporter->calls[attempt - 1];
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rel_path, "a.psd");
    // The count already includes the attempt that has just failed, so the first report says 1 and
    // the second 2.
    EXPECT_EQ(requests[0].attempts, attempt);
  }
  // A request that was served must leave the stored queue, or a later drain would send it again.
  EXPECT_TRUE(vesk_client::records::load_pending_requests(workspace_dir()).empty());
  EXPECT_EQ(server_->lock_of("/a.psd")->token, stored().entries.at("a.psd").lock_token);
}

// Targets are handled in order and the first failure ends the call. The lock taken on a.psd before
// b.psd failed is kept, and c.psd is never reached.
TEST_F(LockCommandsTest, FailuresComeBackAsTheirDisplayTexts) {
  track("a.psd");
  track("c.psd");
  save();
  // The file exists on disk but has no entry, so the error can only be about tracking.
  vesk_testing::write_file(local("b.psd"), "not tracked");
  auto untracked = run(lock_paths(root(), {"a.psd", "b.psd", "c.psd"}, "", false, transport_));
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error(), "Not found: Not tracked: b.psd");
  EXPECT_TRUE(server_->lock_of("/a.psd"));
  EXPECT_FALSE(server_->lock_of("/c.psd"));

  server_->add_user("bob", "pw");
  server_->seed_lock("/c.psd", "bob", "ws-b");
  auto held = run(lock_paths(root(), {"c.psd"}, "", false, transport_));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), fmt::format("Path is locked by bob in workspace 'ws-b' (since {})",
                                      server_->lock_of("/c.psd")->acquired_at_utc));
}

TEST_F(LockCommandsTest, ADrainReportsWhatItServedAndTheQueueItLeft) {
  track("a.psd");
  save();
  // An empty queue is a success with nothing completed, not an error.
  auto empty = run(cmd_drain_lock_queue(root(), transport_));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->completed, 0u);
  EXPECT_TRUE(empty->pending.empty());

  // A request left waiting by a run the pause flag ended.
  constexpr const char* kAcquire = "/vesk.rpc.v1.LockService/AcquireLock";
  // Status 14 is gRPC's UNAVAILABLE, a failure worth retrying, so the request stays in the queue.
  // The scripted answer holds until restore() brings the real method back.
  server_->grpc().script(kAcquire, vesk_client::test_support::GrpcReply::status(14, "down"));
  const auto pause = std::make_shared<std::atomic<bool>>(false);
  vesk_client::lock_queue::RetrySettings slow;
  // Ten minutes between attempts means that the second never comes by itself. The run can end only
  // through the pause flag, which is looked at every 5 ms.
  slow.delays_ms.fill(600000);
  slow.poll_interval = std::chrono::milliseconds(5);
  auto reporter = std::make_shared<RecordingReporter>([&] { pause->store(true); });
  // The paused call returns a failure, yet its request stays stored for a later drain.
  ASSERT_FALSE(run(lock_paths_reporting(reporter, root(), {"a.psd"}, "", false, pause, transport_, slow)));
  ASSERT_EQ(vesk_client::records::load_pending_requests(workspace_dir()).size(), 1u);

  // Still failing: kept, one attempt more.
  auto kept = run(cmd_drain_lock_queue(root(), transport_, slow));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->completed, 0u);
  ASSERT_EQ(kept->pending.size(), 1u);
  // One attempt from the paused run and one from this drain. The drain tries once and returns
  // instead of waiting out the ten minutes.
  EXPECT_EQ(kept->pending[0].attempts, 2u);

  server_->restore(kAcquire);
  auto served = run(cmd_drain_lock_queue(root(), transport_, slow));
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->completed, 1u);
  EXPECT_TRUE(served->pending.empty());
  EXPECT_TRUE(server_->lock_of("/a.psd"));
}

}  // namespace commands_locks_test
}  // namespace vesk_client_ui::commands
