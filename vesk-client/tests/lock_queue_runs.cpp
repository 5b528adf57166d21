// Lock and unlock runs and the queue drain against the reference server
// over TLS, with real workspaces; the server is stopped and started again,
// or scripted, to make the passing failures.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/attributes.hpp"
#include "oslayer/fault.hpp"
#include "vesk-client/transport/connection.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client/lock_queue/queue.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"

// Removes a queued request from another process, as a second client window would.
VESK_TEST_HELPER(remove_request) {
  // Exit code 0 means that the request was there and has been removed. An error and an id that was
  // not found both give 1, so the parent can tell a real removal from a call that did nothing.
  auto removed = vesk_client::records::remove_pending_lock(args.at(0), args.at(1));
  return removed && *removed ? 0 : 1;
}

namespace vesk_client::lock_queue {
namespace lock_queue_runs_test {

using test_support::GrpcReply;
using vesk_core::rpc::AcquireLockRequest;
using vesk_core::rpc::LockInfo;
using vesk_core::rpc::ReleaseLockRequest;

// These full gRPC method paths are the keys for scripting a reply and for looking up the recorded
// calls.
const std::string kAcquire = "/vesk.rpc.v1.LockService/AcquireLock";
const std::string kRelease = "/vesk.rpc.v1.LockService/ReleaseLock";
const std::string kPresence = "/vesk.rpc.v1.LockService/PublishPresence";

// The operations get a directory, not the in-memory state, so a test fills state through track()
// or by hand, calls save(), and only then starts a run. Results are checked in three places: the
// state on disk, the queue file and the server's own lock table.
class LockRunTest : public test_support::OpsWorkspaceTest {
 public:
  LockRunTest() {
    // With all slots equal, the wait is the same whatever the attempt number. Tests that need a
    // long or zero wait overwrite the slots before they start a run.
    fast.delays_ms = {20, 20, 20, 20, 20, 20};
    fast.poll_interval = std::chrono::milliseconds(5);
  }

  std::filesystem::path local(const std::string& rel) const { return workspace_dir() / rel; }
  // A tracked, read-only file.
  void track(const std::string& rel, std::optional<vesk_core::records::LockPolicy> policy = std::nullopt) {
    // The content has to be written before the file is made read-only.
    vesk_testing::write_file(local(rel), "content of " + rel);
    // A failed ASSERT leaves this helper but not the test, so the entry below would then be
    // missing.
    ASSERT_TRUE(oslayer::attributes::set_file_readonly(local(rel), true));
    entry(rel, NodeKind(NodeKind::File{}));
    if (policy) state.lock_policies[rel] = *policy;
  }
  // Also false when the attributes can't be read, so a missing file counts as not writable.
  bool writable(const std::string& rel) const {
    auto a = oslayer::attributes::get_attributes(local(rel));
    return a && !a->readonly;
  }

  // Takes workspace-relative names and blocks until the run ends, including its waits and retries.
  // The on_queued callback is therefore a test's way to act in the middle of a run.
  vesk_core::CoreResult<std::vector<LockInfo>> lock(std::vector<std::string> rels, LockQueueOptions options = {},
                                                    OnQueued on_queued = {}, std::string comment = "paint",
                                                    bool steal = false) {
    std::vector<std::filesystem::path> paths;
    for (const auto& r : rels) paths.push_back(local(r));
    return run(lock_paths(workspace_dir(), std::move(paths), std::move(comment), steal, std::move(options),
                          std::move(on_queued), transport_, fast));
  }
  // The release reason is always "done", which the unlock test looks for in the request.
  vesk_core::CoreResult<std::vector<std::string>> unlock(std::vector<std::string> rels, LockQueueOptions options = {},
                                                         bool force_break = false) {
    std::vector<std::filesystem::path> paths;
    for (const auto& r : rels) paths.push_back(local(r));
    return run(unlock_paths(workspace_dir(), std::move(paths), force_break, "done", std::move(options), transport_,
                            fast));
  }
  // On an error the test is marked failed and an empty report is returned, so the caller's count
  // checks still run.
  LockQueueDrainReport drain_queue() {
    auto report = run(LockQueue::drain(workspace_dir(), transport_, fast));
    EXPECT_TRUE(report) << report.error().to_string();
    return report ? *report : LockQueueDrainReport{};
  }

  // Reads the file anew on each call. A request that a finished run has removed must therefore be
  // captured from inside on_queued.
  std::vector<records::PendingLockRequest> queued() const { return records::load_pending_requests(workspace_dir()); }
  // A new request starts at one attempt, and a different count needs the second write. The
  // returned record is from before that write, so its attempts field still holds the first value;
  // callers should rely on its id.
  records::PendingLockRequest enqueue(const std::string& rel, records::PendingLockAction action,
                                      std::uint32_t attempts = 1) {
    auto r = records::enqueue_pending_lock(workspace_dir(), rel, "/" + rel, action, false, "earlier");
    EXPECT_TRUE(r) << r.error().to_string();
    if (r && attempts != 1) {
      EXPECT_TRUE(records::update_pending_lock(workspace_dir(), r->id, attempts, false, "earlier"));
    }
    return r ? *r : records::PendingLockRequest{};
  }


  // No value means that the entry holds no lock; a path without an entry throws from at().
  std::optional<std::string> stored_token(const std::string& rel) const { return stored().entries.at(rel).lock_token; }

  RetrySettings fast;
};

TEST_F(LockRunTest, PathsLockedAtFirstQueueNothingAndPublishOnce) {
  track("a.psd");
  track("art/b.psd");
  save();
  auto locks = lock({"a.psd", "art/b.psd"}, {}, {}, "paint", false);
  ASSERT_TRUE(locks) << locks.error().to_string();
  ASSERT_EQ(locks->size(), 2u);
  // Success at the first try must not even create the queue file.
  EXPECT_FALSE(std::filesystem::exists(records::pending_locks_path(workspace_dir())));
  // The index ties each path to its place in the result, so the locks must come back in the order
  // of the arguments.
  for (const auto& [i, rel] : {std::pair{0, "a.psd"}, {1, "art/b.psd"}}) {
    SCOPED_TRACE(rel);
    const auto held = server_->lock_of(std::string("/") + rel);
    ASSERT_TRUE(held);
    EXPECT_EQ((*locks)[i].token, held->token);
    EXPECT_EQ(held->owner, test_support::kReferenceUser);
    EXPECT_EQ(held->branch, "main");
    const auto e = stored().entries.at(rel);
    EXPECT_EQ(e.lock_token, held->token);
    EXPECT_EQ(e.lock_owner, test_support::kReferenceUser);
    EXPECT_TRUE(writable(rel));
  }
  const auto acquires = calls(kAcquire);
  ASSERT_EQ(acquires.size(), 2u);
  const auto request = decoded<AcquireLockRequest>(acquires[0]);
  EXPECT_EQ(request.repo_path, "/a.psd");
  EXPECT_EQ(request.workspace_id, state.workspace_id);
  EXPECT_EQ(request.comment, "paint");
  EXPECT_FALSE(request.steal);
  // The comment was "paint", yet the reason stays empty because this is not a steal.
  EXPECT_EQ(request.steal_reason, "");
  EXPECT_EQ(request.scope, 0);
  EXPECT_EQ(request.branch, "main");
  // One publish covers the whole run: two locks, one presence call.
  EXPECT_EQ(calls(kPresence).size(), 1u);
  EXPECT_TRUE(server_->presence(test_support::kReferenceUser, state.workspace_id));
}

TEST_F(LockRunTest, AStealSendsTheCommentAsItsReasonAndTakesTheLock) {
  track("a.psd");
  save();
  server_->add_user("bob", "pw");
  // Bob holds the lock first, so a plain acquire would be refused.
  server_->seed_lock("/a.psd", "bob", "ws-b");
  auto locks = lock({"a.psd"}, {}, {}, "urgent fix", true);
  ASSERT_TRUE(locks) << locks.error().to_string();
  const auto request = decoded<AcquireLockRequest>(calls(kAcquire).at(0));
  EXPECT_TRUE(request.steal);
  // The one comment argument also travels as the steal reason.
  EXPECT_EQ(request.steal_reason, "urgent fix");
  EXPECT_EQ(server_->lock_of("/a.psd")->owner, test_support::kReferenceUser);
}

TEST_F(LockRunTest, AServerDownAtFirstIsQueuedThenRetriedOnceBack) {
  track("a.psd");
  save();
  stop();
  std::vector<records::PendingLockRequest> seen;
  // The callback runs after the request is on disk and before the retry. It takes its copy of the
  // queue there and brings the server back with the same certificate. The check on server_ keeps a
  // further call from starting a second server.
  auto locks = lock({"a.psd"}, {}, [&] {
    seen = queued();
    if (!server_) start(cert_);
  });
  ASSERT_TRUE(locks) << locks.error().to_string();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rel_path, "a.psd");
  EXPECT_EQ(seen[0].repo_path, "/a.psd");
  // The failed first try is already counted when the request is queued.
  EXPECT_EQ(seen[0].attempts, 1u);
  EXPECT_TRUE(seen[0].last_error && !seen[0].last_error->empty());
  EXPECT_FALSE(seen[0].server_updating);
  EXPECT_EQ(seen[0].action, (records::PendingLockAction{records::PendingLockAcquire{"paint", false}}));
  // The retry that succeeds takes the request out of the queue.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(stored_token("a.psd"), server_->lock_of("/a.psd")->token);
}

TEST_F(LockRunTest, AnUpdatingServerMarksTheQueuedRequest) {
  track("a.psd");
  save();
  // The two ways a server announces an update must have the same effect. In the second round this
  // user already holds the lock, and the run still asks the server.
  for (const bool header : {false, true}) {
    SCOPED_TRACE(header ? "draining header" : "updating code");
    if (header)
      server_->drain(kAcquire);
    else
      server_->grpc().script(kAcquire, GrpcReply::status(14, "ERR_SERVER_UPDATING: back soon"));
    std::vector<records::PendingLockRequest> seen;
    auto locks = lock({"a.psd"}, {}, [&] {
      seen = queued();
      // Without this, each retry would meet the same answer and the run would not end.
      server_->restore(kAcquire);
    });
    ASSERT_TRUE(locks) << locks.error().to_string();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].server_updating);
    EXPECT_TRUE(queued().empty());
  }
}

TEST_F(LockRunTest, FailFastEndsAtTheFirstFailureAndLeavesTheQueueAlone) {
  track("a.psd");
  save();
  // An unrelated request makes sure that the queue file exists, so the byte comparison below can
  // show a rewrite as well as an added request.
  enqueue("other.psd", {records::PendingLockRelease{false, ""}});
  const auto before = vesk_testing::read_file(records::pending_locks_path(workspace_dir()));
  // Status 14 is UNAVAILABLE in gRPC. The text matches no special phrase, so the failure is
  // transient and would be queued and retried without fail-fast.
  server_->grpc().script(kAcquire, GrpcReply::status(14, "try later"));
  int queued_calls = 0;
  // The options are no pause flag and fail-fast on.
  auto locks = lock({"a.psd"}, {nullptr, true}, [&] { ++queued_calls; });
  ASSERT_FALSE(locks);
  EXPECT_EQ(locks.error().kind(), vesk_core::error::CoreErrorKind::Network);
  EXPECT_NE(locks.error().to_string().find("try later"), std::string::npos);
  EXPECT_EQ(queued_calls, 0);
  EXPECT_EQ(vesk_testing::read_file(records::pending_locks_path(workspace_dir())), before);
  EXPECT_EQ(calls(kAcquire).size(), 1u);
  EXPECT_TRUE(calls(kPresence).empty());
}

TEST_F(LockRunTest, APermanentFailureIsNotQueued) {
  track("a.psd");
  save();
  // The status code is the same as for the retried failures; the text alone makes this one
  // permanent.
  server_->grpc().script(kAcquire, GrpcReply::status(14, "ERR_CLIENT_VERSION_TOO_OLD"));
  auto locks = lock({"a.psd"});
  ASSERT_FALSE(locks);
  EXPECT_NE(locks.error().to_string().find("ERR_CLIENT_VERSION_TOO_OLD"), std::string::npos);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(calls(kAcquire).size(), 1u);
}

TEST_F(LockRunTest, APauseFlagAlreadySetMakesNoServerCall) {
  track("a.psd");
  // Gives the unlock half a lock to release, so that the empty list of release calls means
  // something.
  state.entries.at("a.psd").lock_token = "lk-1";
  save();
  const auto pause = std::make_shared<std::atomic<bool>>(true);
  auto locked = lock({"a.psd"}, {pause, false});
  ASSERT_FALSE(locked);
  // A pause is reported as a Network error, and lock and unlock runs each take the text from their
  // own table.
  EXPECT_EQ(locked.error(), vesk_core::error::CoreError::network(kLockRunTexts.paused));
  auto released = unlock({"a.psd"}, {pause, false});
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error(), vesk_core::error::CoreError::network(kUnlockRunTexts.paused));
  EXPECT_TRUE(calls(kAcquire).empty());
  EXPECT_TRUE(calls(kRelease).empty());
  EXPECT_TRUE(queued().empty());
}

TEST_F(LockRunTest, APauseWhileWaitingKeepsTheRequestQueued) {
  track("a.psd");
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  const auto pause = std::make_shared<std::atomic<bool>>(false);
  // Ten minutes in each slot, so only the pause can end the wait in reasonable time.
  fast.delays_ms.fill(600000);
  auto locked = lock({"a.psd"}, {pause, false}, [&] { pause->store(true); });
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), vesk_core::error::CoreError::network(kLockRunTexts.kept));
  // The request stays with its one counted attempt, ready for a later drain.
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].attempts, 1u);
}

TEST_F(LockRunTest, ARequestRemovedByAnotherProcessEndsTheWait) {
  track("a.psd");
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  fast.delays_ms.fill(600000);
  // The poll interval bounds how soon the removal is noticed.
  fast.poll_interval = std::chrono::milliseconds(120);
  std::optional<vesk_testing::ChildProcess> child;
  const auto start = std::chrono::steady_clock::now();
  // The child is started but not waited for here, so the run goes on into its wait while the other
  // process removes the request. The id is read before the child starts, when the request is still
  // there.
  auto locked = lock({"a.psd"}, {}, [&] {
    child.emplace(vesk_testing::ChildProcess::spawn_self("remove_request",
                                                          {workspace_dir().string(), queued().at(0).id}));
  });
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), vesk_core::error::CoreError::network(kLockRunTexts.cancelled));
  ASSERT_TRUE(child);
  // Exit code 0 proves that the child removed the request, so the cancelled outcome has the
  // intended cause.
  EXPECT_EQ(child->wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // a guard, not the delay
  EXPECT_TRUE(queued().empty());
  // The first try is the only call: a cancelled wait must not lead to a retry.
  EXPECT_EQ(calls(kAcquire).size(), 1u);
}

TEST_F(LockRunTest, ARequestGoneAtItsUpdateEndsTheRunCancelledByUser) {
  track("a.psd");
  state.entries.at("a.psd").lock_token = "lk-1";
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  server_->grpc().script(kRelease, GrpcReply::status(14, "down"));
  // A zero delay ends the wait without looking at the queue; the next
  // failure's update finds the request gone.
  fast.delays_ms.fill(0);
  auto locked = lock({"a.psd"}, {}, [&] { (void)records::remove_pending_lock(workspace_dir(), queued().at(0).id); });
  ASSERT_FALSE(locked);
  // This text differs from the one for a removal seen during the wait, which keeps the two ways of
  // ending apart.
  EXPECT_EQ(locked.error(), vesk_core::error::CoreError::network(kLockRunTexts.vanished));
  // One call before the request was queued, and one after the zero delay whose failure led to the
  // update.
  EXPECT_EQ(calls(kAcquire).size(), 2u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(LockRunTest, ALockHeldByAnotherEndsTheRunAndKeepsTheEarlierLocks) {
  track("a.psd");
  track("b.psd");
  track("c.psd");
  save();
  // The middle path is the blocked one, so the test sees a path before the failure and one after
  // it.
  server_->seed_lock("/b.psd", "bob", "ws-b");
  const std::int64_t since = server_->lock_of("/b.psd")->acquired_at_utc;
  auto locks = lock({"a.psd", "b.psd", "c.psd"});
  ASSERT_FALSE(locks);
  // The whole error is compared, so the holder, its workspace and the time of the lock must come
  // through from the server.
  EXPECT_EQ(locks.error(), vesk_core::error::CoreError::locked("bob", "ws-b", since));
  // Each lock is kept once granted: a.psd is saved on disk although the run as a whole fails.
  EXPECT_EQ(stored_token("a.psd"), server_->lock_of("/a.psd")->token);
  EXPECT_FALSE(stored_token("b.psd"));
  EXPECT_FALSE(stored_token("c.psd"));
  // Work stops at the refused path, so c.psd gets no lock.
  EXPECT_FALSE(server_->lock_of("/c.psd"));
  EXPECT_TRUE(queued().empty());
  // A failed run publishes no presence, even with one lock gained.
  EXPECT_TRUE(calls(kPresence).empty());
}

TEST_F(LockRunTest, PathsOutsideOrUntrackedEndTheRun) {
  track("a.psd");
  save();
  // The file exists on disk but has no entry, so it is refused for being untracked and not for
  // being absent.
  vesk_testing::write_file(local("loose.psd"), "x");
  auto untracked = lock({"a.psd", "loose.psd"});
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error(), vesk_core::error::CoreError::not_found("Not tracked: loose.psd"));
  EXPECT_EQ(stored_token("a.psd"), server_->lock_of("/a.psd")->token);  // served before it: saved

  // The lock() helper puts each name under the workspace, so this case calls lock_paths directly.
  // The file is created so that its absence can't be the reason for the refusal.
  std::vector<std::filesystem::path> outside{dir_ / "elsewhere.psd"};
  vesk_testing::write_file(outside[0], "x");
  auto refused = run(lock_paths(workspace_dir(), outside, "", false, {}, {}, transport_, fast));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(queued().empty());
}

TEST_F(LockRunTest, ARefusedAttributeChangeStillSavesTheGrantedLock) {
  track("a.psd");
  save();
  oslayer::fault::Guard faults;
  // The fault hits only the attribute change of this one file, after the server has granted the
  // lock.
  faults.arm(oslayer::fault::Op::Attributes,
             oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied).on_path(local("a.psd").native()));
  auto locks = lock({"a.psd"});
  ASSERT_FALSE(locks);
  // Here the I/O error ends the run. In a drain the same failure defers the queued request, as a
  // later test shows.
  EXPECT_EQ(locks.error().kind(), vesk_core::error::CoreErrorKind::Io);
  const auto held = server_->lock_of("/a.psd");
  ASSERT_TRUE(held);
  const auto e = stored().entries.at("a.psd");
  // The token must reach the disk before the attribute change is tried. Otherwise the server would
  // hold a lock whose token the workspace does not know, and a later unlock could not send it.
  EXPECT_EQ(e.lock_token, held->token);
  EXPECT_EQ(e.lock_owner, held->owner);
  EXPECT_TRUE(calls(kPresence).empty());
}

TEST_F(LockRunTest, UnlockReleasesClearsAndMakesRequiredFilesReadOnly) {
  track("a.psd", vesk_core::records::LockPolicy::Required);
  track("b.psd", vesk_core::records::LockPolicy::Required);
  track("c.psd", vesk_core::records::LockPolicy::Advisory);
  save();
  ASSERT_TRUE(lock({"a.psd", "c.psd"}));
  // Bob owns this lock on the server while the local state gets a token that does not match, which
  // makes the server answer that nothing was released.
  server_->seed_lock("/b.psd", "bob", "ws-b");
  {
    // Edits a fresh copy from disk. The fixture's own state is from before the lock run, and
    // saving that would drop the tokens just stored.
    auto s = stored();
    s.entries.at("b.psd").lock_token = "lk-forged";
    ASSERT_TRUE(workspace::save_state(store_, s));
  }
  // Drops the calls of the lock run, so the counts and positions below belong to the unlock alone.
  server_->grpc().clear_recorded();
  auto released = unlock({"a.psd", "b.psd", "c.psd"});
  ASSERT_TRUE(released) << released.error().to_string();
  // The unreleased path is left out of the result without failing the run, and the path after it
  // is still handled.
  EXPECT_EQ(*released, (std::vector<std::string>{"a.psd", "c.psd"}));
  const auto after = stored();
  EXPECT_FALSE(after.entries.at("a.psd").lock_token);
  EXPECT_FALSE(after.entries.at("a.psd").lock_owner);
  EXPECT_EQ(after.entries.at("b.psd").lock_token, "lk-forged");  // answered released false: kept
  EXPECT_FALSE(after.entries.at("c.psd").lock_token);
  EXPECT_FALSE(writable("a.psd"));
  EXPECT_FALSE(writable("b.psd"));  // not released: untouched
  EXPECT_TRUE(writable("c.psd"));  // not Required: left as the lock made it
  // What remains is bob's lock.
  EXPECT_EQ(server_->locks().size(), 1u);
  // Index 1 is the second argument, since releases go out in argument order.
  const auto request = decoded<ReleaseLockRequest>(calls(kRelease).at(1));
  EXPECT_EQ(request.repo_path, "/b.psd");
  EXPECT_EQ(request.token, "lk-forged");
  EXPECT_EQ(request.reason, "done");
  EXPECT_EQ(calls(kPresence).size(), 1u);
}

TEST_F(LockRunTest, AnotherOperationsSaveDuringTheWaitSurvivesTheLockSave) {
  track("a.psd");
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  // A short real wait, long enough to show that the state on disk may change between two attempts.
  fast.delays_ms.fill(50);
  bool changed = false;
  auto locks = lock({"a.psd"}, {}, [&] {
    // Guards against a second call, which would repeat the edit.
    if (changed) return;
    changed = true;
    // What a commit that finished meanwhile leaves: a new base, a new
    // clean entry, an edited one.
    auto s = stored();
    // These are values the lock run did not read at its start. If it wrote back its early copy of
    // the state, all three would be lost; it must set its lock fields on the current state
    // instead.
    s.base_rev = 7;
    s.entries.at("a.psd").scheduled_state = "modified";
    Entry added;
    added.rel_path = "new.txt";
    added.repo_path = "/new.txt";
    added.kind = NodeKind(NodeKind::File{});
    added.scheduled_state = "clean";
    s.entries.emplace("new.txt", added);
    EXPECT_TRUE(workspace::save_state(store_, s));
    // Restored after the save, so the attempt that succeeds comes after the other change is on
    // disk.
    server_->restore(kAcquire);
  });
  ASSERT_TRUE(locks) << locks.error().to_string();
  const auto after = stored();
  EXPECT_EQ(after.base_rev, 7u);
  EXPECT_TRUE(after.entries.contains("new.txt"));
  EXPECT_EQ(after.entries.at("a.psd").scheduled_state, "modified");
  EXPECT_EQ(after.entries.at("a.psd").lock_token, server_->lock_of("/a.psd")->token);
}

TEST_F(LockRunTest, ACommitFinishedDuringTheWaitKeepsItsStateAfterTheLockSave) {
  track("a.psd");
  vesk_testing::write_file(local("new.txt"), "fresh");
  NodeKind::File added;
  // Matches the five bytes of "fresh".
  added.logical_size = 5;
  entry("new.txt", NodeKind(added), "added");
  save();
  server_->grpc().script(kAcquire, GrpcReply::status(14, "down"));
  std::promise<void> queued_once;
  std::atomic<bool> told{false};
  const OnQueued on_queued = [&] {
    // A promise may be set only once and throws the second time. The exchange lets just the first
    // call through, however many failures follow.
    if (!told.exchange(true)) queued_once.set_value();
  };
  // Spawned rather than run, so the commit below can work on the same workspace while this run
  // keeps retrying.
  auto lock_run = rt_.spawn(lock_paths(workspace_dir(), {local("a.psd")}, "paint", false, {}, on_queued, transport_, fast));
  // Waiting here makes sure that the lock run has failed once and is queued before the commit
  // starts.
  ASSERT_EQ(queued_once.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  ops::CommitOptions options;
  options.message = "add new";
  // Acquire still fails during the commit, so the lock can't be granted before the commit has
  // finished.
  auto committed = run(ops::commit_changelist(rt_, workspace_dir(), std::move(options), transport_));
  server_->restore(kAcquire);
  // Collected before the assertions below: the run's callback uses locals of this test, so a
  // failed check must not leave the test while the run is still going.
  auto locks = lock_run.get();
  ASSERT_TRUE(committed) << committed.error().to_string();
  ASSERT_TRUE(locks) << locks.error().to_string();

  const auto after = stored();
  // The revision, the clean entry and the manifest come from the commit, the token from the lock
  // run. Both sets must be present in the one saved state.
  EXPECT_EQ(after.base_rev, committed->new_rev);
  ASSERT_TRUE(after.entries.contains("new.txt"));
  EXPECT_EQ(after.entries.at("new.txt").scheduled_state, "clean");
  EXPECT_TRUE(after.manifests.contains("new.txt"));
  EXPECT_EQ(after.entries.at("a.psd").lock_token, server_->lock_of("/a.psd")->token);
}

// ---- drain ----------------------------------------------------------------------

TEST_F(LockRunTest, AnEmptyQueueDrainsWithoutOpeningTheDatabase) {
  // A directory with no workspace in it, so opening the database would fail or leave a trace.
  vesk_testing::TempDir bare{"vesk-lock-bare"};
  auto report = run(LockQueue::drain(bare.path(), transport_, fast));
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->failed.empty());
  EXPECT_EQ(report->completed, 0u);
  EXPECT_EQ(report->deferred, 0u);
  EXPECT_FALSE(std::filesystem::exists(bare / ".vesk"));
  // With a request there, the missing database is the error and the queue stays.
  ASSERT_TRUE(records::enqueue_pending_lock(bare.path(), "a", "/a", {records::PendingLockAcquire{}}, false, "x"));
  // Called directly because drain_queue() would count the expected error as a test failure.
  EXPECT_FALSE(run(LockQueue::drain(bare.path(), transport_, fast)));
  EXPECT_EQ(records::load_pending_requests(bare.path()).size(), 1u);
}

TEST_F(LockRunTest, ADrainWorksEachRequestOnceInFileOrder) {
  track("a.psd");
  track("b.psd");
  track("c.psd");
  track("d.psd");
  state.entries.at("b.psd").lock_token = "lk-forged";
  save();
  server_->seed_lock("/a.psd", "bob", "ws-b");
  server_->seed_lock("/b.psd", "bob", "ws-b");
  const std::int64_t since = server_->lock_of("/a.psd")->acquired_at_utc;
  // Four requests give two failures and two completions. A lock held by another and an untracked
  // path fail, while the release and the free lock complete. Each kind is followed by another
  // request, so one failure must not stop the drain.
  enqueue("a.psd", {records::PendingLockAcquire{"x", false}});  // now held by bob
  enqueue("b.psd", {records::PendingLockRelease{false, ""}});   // answered released false
  enqueue("gone.psd", {records::PendingLockAcquire{}});          // no longer tracked
  enqueue("c.psd", {records::PendingLockAcquire{"y", false}});
  const LockQueueDrainReport report = drain_queue();
  ASSERT_EQ(report.failed.size(), 2u);
  // A failure is reported as the relative path and the error text.
  EXPECT_EQ(report.failed[0],
            (std::pair<std::string, std::string>{"a.psd", vesk_core::error::CoreError::locked("bob", "ws-b", since)
                                                              .to_string()}));
  EXPECT_EQ(report.failed[1].first, "gone.psd");
  EXPECT_EQ(report.failed[1].second, vesk_core::error::CoreError::not_found("Not tracked: gone.psd").to_string());
  EXPECT_EQ(report.completed, 2u);
  EXPECT_EQ(report.deferred, 0u);
  // Permanent failures leave the queue too; only their report remains.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(stored_token("c.psd"), server_->lock_of("/c.psd")->token);
  // The request counts as completed, yet the local token stays, just as in an unlock run that is
  // answered the same way.
  EXPECT_EQ(stored_token("b.psd"), "lk-forged");
  // Tracked but not queued: a drain does not touch it.
  EXPECT_FALSE(server_->lock_of("/d.psd"));
  // Worked in file order, one attempt each.
  const auto acquires = calls(kAcquire);
  // Three acquire requests but two calls, since the untracked path is refused before the server is
  // asked.
  ASSERT_EQ(acquires.size(), 2u);
  EXPECT_EQ(decoded<AcquireLockRequest>(acquires[0]).repo_path, "/a.psd");
  EXPECT_EQ(decoded<AcquireLockRequest>(acquires[1]).repo_path, "/c.psd");
}

TEST_F(LockRunTest, ADeferredRequestCountsItsAttemptsAndTheLatestError) {
  track("a.psd");
  save();
  // Starts at 4 so that the three drains below must add to the stored count: 4 + 3 = 7.
  const auto request = enqueue("a.psd", {records::PendingLockAcquire{"x", false}}, 4);
  // Granted each time, then the read-only change fails with I/O: transient.
  const std::int32_t codes[] = {oslayer::win_error::kAccessDenied, oslayer::win_error::kDiskFull,
                                32};
  std::string last;
  for (const std::int32_t code : codes) {
    // Created anew in each round, so the former fault is gone before the next one is armed.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Attributes, oslayer::fault::Script().fail(code).on_path(local("a.psd").native()));
    const LockQueueDrainReport report = drain_queue();
    EXPECT_EQ(report.deferred, 1u);
    EXPECT_EQ(report.completed, 0u);
    EXPECT_TRUE(report.failed.empty());
    // Each code gives its own error, and the value left after the loop is the text the queue must
    // hold.
    last = vesk_core::error::CoreError::from_io(oslayer::fault::injected_error(code)).to_string();
  }
  const auto after = queued();
  ASSERT_EQ(after.size(), 1u);
  // The same id shows that the request was updated in place, not queued again.
  EXPECT_EQ(after[0].id, request.id);
  EXPECT_EQ(after[0].attempts, 7u);
  EXPECT_EQ(after[0].last_error, last);
  EXPECT_FALSE(after[0].server_updating);
  // The lock the server granted is known locally all along.
  EXPECT_EQ(stored_token("a.psd"), server_->lock_of("/a.psd")->token);
}

TEST_F(LockRunTest, ADrainTogglesServerUpdatingWithTheLatestFailure) {
  track("a.psd");
  track("b.psd");
  save();
  enqueue("a.psd", {records::PendingLockAcquire{}});
  // Starts at the largest uint32, where one more attempt would wrap to 0 if the count did not
  // saturate.
  enqueue("b.psd", {records::PendingLockAcquire{}}, std::numeric_limits<std::uint32_t>::max());
  struct Step {
    GrpcReply reply;
    bool updating;
  };
  // On, off and on again: the flag follows the latest failure and does not stick once set.
  const Step steps[] = {{GrpcReply::status(14, "ERR_SERVER_UPDATING"), true},
                        {GrpcReply::status(14, "connection reset"), false},
                        {GrpcReply::status(14, "ERR_SERVER_UPDATING"), true}};
  std::uint32_t expected_attempts = 1;
  for (const Step& step : steps) {
    // One script answers both requests of the drain, which is why both are deferred.
    server_->grpc().script(kAcquire, step.reply);
    const LockQueueDrainReport report = drain_queue();
    EXPECT_EQ(report.deferred, 2u);
    // Each drain adds one attempt, so a.psd goes from 1 to 2, 3 and 4.
    ++expected_attempts;
    const auto after = queued();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].rel_path, "a.psd");  // file order kept
    EXPECT_EQ(after[0].attempts, expected_attempts);
    EXPECT_EQ(after[1].attempts, std::numeric_limits<std::uint32_t>::max());  // saturated
    for (const auto& r : after) EXPECT_EQ(r.server_updating, step.updating);
  }
  server_->restore(kAcquire);
  const LockQueueDrainReport report = drain_queue();
  // The request with the largest attempt count completes as well, so a high count does not make a
  // drain give up.
  EXPECT_EQ(report.completed, 2u);
  EXPECT_TRUE(queued().empty());
}

}  // namespace lock_queue_runs_test
}  // namespace vesk_client::lock_queue
