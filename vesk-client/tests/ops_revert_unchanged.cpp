// The revert of unchanged files on real workspaces against the reference
// server over TLS: the pass-over rules per entry, the releases through the
// lock queue (also with the server stopped), and a commit that finishes
// while a release waits in the queue.

#include "vesk-client/ops/revert_unchanged.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "vesk-client/transport/connection.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/revert.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of RevertUnchangedOutcome. Moved into the test namespace below, it would no longer be found for
// failure messages.
void PrintTo(const RevertUnchangedOutcome& o, std::ostream* out) {
  *out << fmt::format("reverted [{}] released [{}] kept {}", fmt::join(o.reverted, ", "), fmt::join(o.released, ", "),
                      o.kept);
}

namespace ops_revert_unchanged_test {

namespace fs = std::filesystem;
using test_support::GrpcReply;
using vesk_core::records::LockPolicy;

// The full gRPC method path. It is the key under which calls are counted, and under which the last
// test scripts and restores the reply.
const std::string kRelease = "/vesk.rpc.v1.LockService/ReleaseLock";
// Twelve bytes, as is the "BASE CONTENT" that the tests write for an edit of equal size. A change
// of length here has to be made there too, or those cases would be told apart by size alone.
const std::string kBase = "base content";

// Tests change the in-memory state through these helpers and then call save(). The operations read
// the stored workspace, so a change made after save() is not seen by them.
class RevertUnchangedTest : public test_support::OpsWorkspaceTest {
 public:
  RevertUnchangedTest() {
    // Short retry delays and polling keep the tests that wait on the lock queue quick. The tests
    // that spawn the operation themselves must pass these settings too.
    fast.delays_ms = {20, 20, 20, 20, 20, 20};
    fast.poll_interval = std::chrono::milliseconds(5);
  }

  fs::path local(const std::string& rel) const { return workspace_dir() / rel; }
  // False also when the attributes can't be read, so an expected false says nothing about whether
  // the file is there.
  bool readonly(const std::string& rel) const {
    auto a = oslayer::attributes::get_attributes(local(rel), false);
    return a && a->readonly;
  }
  // A tracked file holding kBase on disk, with its manifest.
  Entry& base_file(const std::string& rel, std::string scheduled = "clean") {
    // Returns the entry inside the state, so a test can go on to set its changelist, lock or
    // properties before save().
    return tracked_file(rel, {bytes_of(kBase)}, std::move(scheduled), bytes_of(kBase));
  }
  // Holds the server's lock of the entry as this workspace would.
  void hold_lock(Entry& e) {
    // The same token goes to the server and into the entry, under this workspace's id, so both
    // sides agree on who holds the lock. The server must be running at this point; tests that stop
    // it do so afterwards.
    e.lock_token = server_->seed_lock(e.repo_path, test_support::kReferenceUser, state.workspace_id);
    e.lock_owner = test_support::kReferenceUser;
  }
  // Blocks until the operation has ended, including its wait for a queued release. Tests that have
  // to act during that wait spawn revert_unchanged instead.
  vesk_core::CoreResult<RevertUnchangedOutcome> revert(std::optional<std::string> filter, bool release) {
    return run(revert_unchanged(workspace_dir(), std::move(filter), release, transport_, fast));
  }
  // Loads the queue file anew at each call, so it shows what a running operation has added or
  // removed meanwhile.
  std::vector<records::PendingLockRequest> queued() const {
    return records::PendingLockQueueFile::load(records::pending_locks_path(workspace_dir())).requests;
  }

  lock_queue::RetrySettings fast;
};

enum class Kind { File, Symlink, Folder };
// What the test leaves on disk, against an entry that still records the base content or the first
// link target.
enum class Disk { Base, SameSizeOtherBytes, Longer, Missing, EmptyReadonly, OtherTarget };

// The defaults describe a clean, unlocked, unchanged file in the default changelist, for which
// nothing is expected to happen. Each row states only what differs from that, in its setup as in
// its expected result.
struct Row {
  const char* name;
  std::string scheduled = "clean";
  std::string changelist = "default";
  Kind kind = Kind::File;
  Disk disk = Disk::Base;
  bool locked = false;
  // Without a value the path gets no lock policy at all, which is a case of its own beside
  // Required and Advisory.
  std::optional<LockPolicy> policy = std::nullopt;
  bool manifest = true;
  bool empty = false;       // recorded size 0, no manifest
  bool dehydrated = false;  // a placeholder (recorded size stays that of kBase)
  bool release = true;
  std::optional<std::string> filter = std::nullopt;
  // expected
  bool reverted = false;
  bool released = false;
  // Counts entries that had something to revert but were left alone. An entry merely passed over,
  // such as a clean unlocked one or one outside the filter, adds nothing.
  std::uint64_t kept = 0;
  // Without a value the attribute is not checked. With policy Required the file ends read-only
  // once no lock is held; while the lock stays, or under Advisory, it ends writable.
  std::optional<bool> readonly_after = std::nullopt;
};

TEST_F(RevertUnchangedTest, EachEntryIsRevertedKeptOrPassedOverByItsStateAndDisk) {
  // An entry is a candidate when it is modified, sits outside the default changelist or holds a
  // lock. That is why an edit to a clean, unlocked file in the default changelist counts as 0, not
  // as kept. A candidate whose disk content differs from its base, or can't be compared for want
  // of a manifest, is kept. A missing file is kept when modified or locked, but passed over when
  // only its changelist differs. Entries scheduled as added, deleted, moved or conflicted are kept
  // whatever the disk holds.
  const std::vector<Row> rows = {
      {.name = "modified but equal", .scheduled = "modified", .reverted = true},
      {.name = "clean unlocked default"},
      {.name = "clean unlocked default, edited", .disk = Disk::Longer},
      {.name = "clean in another changelist", .changelist = "art", .reverted = true},
      {.name = "locked without edit, Required, release",
       .locked = true, .policy = LockPolicy::Required, .reverted = true, .released = true, .readonly_after = true},
      {.name = "locked without edit, Advisory, release",
       .locked = true, .policy = LockPolicy::Advisory, .reverted = true, .released = true, .readonly_after = false},
      {.name = "locked Required, release off",
       .locked = true, .policy = LockPolicy::Required, .release = false, .reverted = true, .readonly_after = false},
      {.name = "unlocked Required in another changelist, release off",
       .changelist = "art", .policy = LockPolicy::Required, .release = false, .reverted = true,
       .readonly_after = true},
      {.name = "empty file recorded empty", .scheduled = "modified", .manifest = false, .empty = true,
       .reverted = true},
      {.name = "same size, different bytes", .scheduled = "modified", .disk = Disk::SameSizeOtherBytes, .kept = 1},
      {.name = "longer on disk", .scheduled = "modified", .disk = Disk::Longer, .kept = 1},
      {.name = "same size, no manifest", .scheduled = "modified", .manifest = false, .kept = 1},
      {.name = "missing, modified", .scheduled = "modified", .disk = Disk::Missing, .kept = 1},
      {.name = "missing, clean unlocked elsewhere", .changelist = "art", .disk = Disk::Missing},
      {.name = "missing, clean locked", .disk = Disk::Missing, .locked = true, .kept = 1},
      {.name = "other changelist than the filter", .scheduled = "modified", .changelist = "art",
       .filter = "other"},
      {.name = "changelist of the filter", .scheduled = "modified", .changelist = "art", .filter = "art",
       .reverted = true},
      {.name = "default entry, other filter", .changelist = "default", .locked = true, .filter = "art"},
      {.name = "scheduled added", .scheduled = "added", .kept = 1},
      {.name = "scheduled deleted", .scheduled = "deleted", .disk = Disk::Missing, .kept = 1},
      {.name = "scheduled moved", .scheduled = "moved", .kept = 1},
      {.name = "conflicted", .scheduled = "conflicted", .kept = 1},
      {.name = "link unchanged", .changelist = "art", .kind = Kind::Symlink, .reverted = true},
      {.name = "link retargeted", .changelist = "art", .kind = Kind::Symlink, .disk = Disk::OtherTarget, .kept = 1},
      {.name = "folder", .changelist = "art", .kind = Kind::Folder, .reverted = true},
      {.name = "placeholder still dehydrated", .changelist = "art", .disk = Disk::EmptyReadonly,
       .dehydrated = true, .reverted = true},
      {.name = "emptied file, not a placeholder", .scheduled = "modified", .disk = Disk::EmptyReadonly,
       .kept = 1},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has a folder of its own, row0/item, row1/item and so on, so files left on disk by
    // earlier rows don't get in the way.
    const std::string rel = fmt::format("row{}/item", index++);
    // The outcome covers the whole workspace, so entries of earlier rows would show up in this
    // row's lists and count.
    reset_state();
    state.changelists["art"] = "Art";
    Entry* e = nullptr;
    if (row.kind == Kind::Symlink) {
      // The entry records target.bin in both cases; only the link on disk differs for the
      // retargeted row.
      ASSERT_TRUE(workspace::write_symlink(local(rel), row.disk == Disk::OtherTarget ? "elsewhere" : "target.bin"));
      e = &entry(rel, NodeKind(NodeKind::Symlink{"target.bin"}), row.scheduled);
    } else if (row.kind == Kind::Folder) {
      fs::create_directories(local(rel));
      e = &entry(rel, NodeKind(NodeKind::Directory{}), row.scheduled);
    } else if (row.empty) {
      vesk_testing::write_file(local(rel), "");
      e = &entry(rel, NodeKind(NodeKind::File{}), row.scheduled);
    } else {
      e = &base_file(rel, row.scheduled);
      // Drops the manifest that base_file made but leaves the recorded size, so the sizes agree
      // and there is nothing to compare the bytes with.
      if (!row.manifest) state.manifests.erase(rel);
      switch (row.disk) {
        case Disk::SameSizeOtherBytes: vesk_testing::write_file(local(rel), "BASE CONTENT"); break;
        case Disk::Longer: vesk_testing::write_file(local(rel), kBase + "!"); break;
        case Disk::Missing: fs::remove(local(rel)); break;
        case Disk::EmptyReadonly:
          vesk_testing::write_file(local(rel), "");
          // Empty and read-only is how a placeholder looks on disk. Two rows share this look, and
          // the dehydrated flag on the entry decides that one is unchanged and the other emptied.
          ASSERT_TRUE(oslayer::attributes::set_file_readonly(local(rel), true));
          break;
        default: break;
      }
    }
    e->changelist_id = row.changelist;
    e->is_dehydrated = row.dehydrated;
    if (row.locked) hold_lock(*e);
    if (row.policy) state.lock_policies[rel] = *row.policy;
    // Copied after the last change to the entry, so it holds what the operation starts from,
    // including the token that the release request must carry.
    const Entry before = *e;
    save();
    // The recorded calls add up over the rows; without this the second row that releases a lock
    // would count two calls.
    server_->grpc().clear_recorded();
    const auto ops_before = operations().size();

    auto outcome = revert(row.filter, row.release);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->reverted, row.reverted ? std::vector<std::string>{rel} : std::vector<std::string>{});
    EXPECT_EQ(outcome->released, row.released ? std::vector<std::string>{rel} : std::vector<std::string>{});
    EXPECT_EQ(outcome->kept, row.kept);
    // A run that reverts adds exactly one logged operation, also when it releases a lock as well;
    // a run that reverts nothing adds none.
    EXPECT_EQ(operations().size(), ops_before + (row.reverted ? 1 : 0));
    if (row.reverted) {
      EXPECT_EQ(operations().at(0).command_invoked, kRevertUnchangedCommand);
    }

    const auto after = stored().entries.at(rel);
    // A reverted entry ends clean and back in the default changelist. Any other keeps both values,
    // so a kept file in "art" stays in "art".
    EXPECT_EQ(after.scheduled_state, row.reverted ? "clean" : before.scheduled_state);
    EXPECT_EQ(after.changelist_id, row.reverted ? "default" : before.changelist_id);
    if (row.locked) {
      // The token in the workspace and the lock on the server must go together. With release off,
      // the entry is reverted and both stay.
      EXPECT_EQ(after.lock_token.has_value(), !row.released);
      EXPECT_EQ(server_->lock_of(e->repo_path).has_value(), !row.released);
    }
    EXPECT_EQ(calls(kRelease).size(), row.released ? 1u : 0u);
    if (row.released) {
      const auto request = decoded<vesk_core::rpc::ReleaseLockRequest>(calls(kRelease).at(0));
      // The server's path is the workspace path with a leading slash: row4/item is released as
      // /row4/item.
      EXPECT_EQ(request.repo_path, "/" + rel);
      EXPECT_EQ(request.token, *before.lock_token);
      EXPECT_EQ(request.reason, "revert --unchanged");
      // The workspace gives back its own lock by token, so it has no need to break one by force.
      EXPECT_FALSE(request.force_break);
    }
    if (row.readonly_after) {
      EXPECT_EQ(readonly(rel), *row.readonly_after);
    }
  }
}

TEST_F(RevertUnchangedTest, ARevertedFileGetsAStatRowWithItsManifestHash) {
  base_file("a.bin", "modified");
  // Still long enough for a row (see SameTickEditsAreNeverHiddenByARow).
  fs::last_write_time(local("a.bin"), fs::file_time_type::clock::now() - std::chrono::seconds(10));
  save();
  auto outcome = revert(std::nullopt, true);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  auto rows = workspace::load_stat_cache(store_);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->contains("a.bin"));
  EXPECT_EQ(rows->at("a.bin").size, kBase.size());
  // The expected hash comes from the test's own manifest, made before the operation ran, not from
  // what the operation stored.
  EXPECT_EQ(rows->at("a.bin").manifest_whole_hash, state.manifests.at("a.bin").whole_file_blake3());
}

// The log holds, byte for byte, what the map form of the stored state gives
// before and after.
TEST_F(RevertUnchangedTest, TheLoggedSnapshotsAreThoseOfTheStoredStateBeforeAndAfter) {
  // Only a.bin is to be reverted. The added file and the clean one with a property are there so
  // that the snapshots also cover entries the operation leaves alone.
  base_file("a.bin", "modified").changelist_id = "cl-2";
  state.changelists["cl-2"] = "Two";
  base_file("b.bin", "added");
  base_file("c/d.bin").properties["vesk:mime"] = bytes_of("x");
  save();
  // Loaded back from the store, not taken from the test's own state, because the logged snapshot
  // has to match the stored form.
  const auto before = workspace::load_state(store_);
  ASSERT_TRUE(before);
  auto outcome = revert(std::nullopt, false);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->reverted, std::vector<std::string>{"a.bin"});
  const auto after = workspace::load_state(store_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->entries.at("a.bin").changelist_id, "default");
  const auto ops = store_.oplog->list_operations(1);
  ASSERT_TRUE(ops && ops->size() == 1u);
  const auto pre = store_.oplog->load_snapshot_value(ops->front().pre_tree_snapshot);
  const auto post = store_.oplog->load_snapshot_value(ops->front().post_tree_snapshot);
  const auto want_pre = vesk_oplog::oplog::encode_oplog_value(before->take_snapshot());
  const auto want_post = vesk_oplog::oplog::encode_oplog_value(after->take_snapshot());
  ASSERT_TRUE(pre && post && want_pre && want_post);
  // Comparing encoded bytes also catches a difference in encoding that would vanish once both
  // sides were decoded.
  EXPECT_EQ(*pre, *want_pre);
  EXPECT_EQ(*post, *want_post);
}

// The file system keeps its time stamps in ticks: an edit within the tick of
// the last write can leave size and times as they were. An operation that
// hashed or wrote a file stores its stat-cache row only once the file has
// settled, as the scan does; otherwise such an edit, made right after the
// operation, would read as clean for good. Each operation here sees a file
// written within the tick, then the same-size edit keeps the time stamp, and
// the scan's change test (two seconds later) must find it.
TEST_F(RevertUnchangedTest, SameTickEditsAreNeverHiddenByARow) {
  struct Row {
    const char* name;
    std::function<vesk_core::CoreResult<void>()> operation;
  };
  const Row rows[] = {
      {"revert --unchanged",
       [&]() -> vesk_core::CoreResult<void> {
         // The content equals the base, so this operation only hashes the file. Its stamp is then
         // set half a second ahead, so the file can't count as settled when the operation looks at
         // it.
         base_file("f.bin", "modified");
         save();
         // Written a moment ago, as far as the operation's clock goes.
         fs::last_write_time(local("f.bin"), fs::file_time_type::clock::now() + std::chrono::milliseconds(500));
         VESK_TRY(revert(std::nullopt, false));
         return {};
       }},
      {"commit",
       [&]() -> vesk_core::CoreResult<void> {
         base_file("f.bin", "modified");
         save();
         // Same length as the base but other bytes, so the commit has a real change to send.
         vesk_testing::write_file(local("f.bin"), "BASE content");
         fs::last_write_time(local("f.bin"), fs::file_time_type::clock::now() + std::chrono::milliseconds(500));
         CommitOptions options;
         options.message = "m";
         VESK_TRY(run(commit_changelist(rt_, workspace_dir(), std::move(options), transport_)));
         return {};
       }},
      {"revert",
       [&]() -> vesk_core::CoreResult<void> {
         base_file("f.bin", "modified");
         save();
         // The content must differ from the base so that the revert has to write the file; that
         // write gives it a fresh stamp, and none is set here.
         vesk_testing::write_file(local("f.bin"), "edited, longer content");
         VESK_TRY(run(revert_files(rt_, workspace_dir(), {local("f.bin").string()}, false, transport_)));
         return {};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    fs::remove_all(local("f.bin"));
    // Clears the stat-cache row of f.bin, so that a row found later can only come from the
    // operation under test.
    ASSERT_TRUE(workspace::save_stat_cache(store_, {}, std::vector<std::string>{"f.bin"}));
    auto done = row.operation();
    ASSERT_TRUE(done) << done.error().to_string();

    const auto written = fs::last_write_time(local("f.bin"));
    std::string content = vesk_testing::read_file(local("f.bin"));
    // An empty file would leave no byte to edit, and the check below would prove nothing.
    ASSERT_FALSE(content.empty());
    // Changes every byte and keeps the length: "base content" becomes twelve times x, and an x
    // would become y.
    for (char& c : content) c = c == 'x' ? 'y' : 'x';
    {
      // Opening for both reading and writing overwrites in place without truncating. The inner
      // block closes the stream before the stamp is put back; a later flush would move the stamp
      // again.
      std::fstream same_file(local("f.bin"), std::ios::in | std::ios::out | std::ios::binary);
      same_file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    fs::last_write_time(local("f.bin"), written);

    const auto after = stored();
    auto rows_now = workspace::load_stat_cache(store_);
    ASSERT_TRUE(rows_now);
    // No row is a good result: the change test then gets a null pointer and has no cached row to
    // trust.
    const auto found = rows_now->find("f.bin");
    const auto meta = oslayer::attributes::get_attributes(local("f.bin"), false);
    ASSERT_TRUE(meta);
    // Three seconds after the file's own stamp, so the test gets past the settle time without
    // sleeping. The sum is made in 128 bits and can't overflow.
    const unsigned __int128 later = static_cast<unsigned __int128>(meta->mtime_ns) + 3'000'000'000;
    const auto change =
        workspace::entry_content_changed(local("f.bin"), after.entries.at("f.bin"), &after.manifests.at("f.bin"),
                                         found == rows_now->end() ? nullptr : &found->second, later);
    EXPECT_TRUE(change.changed);
  }
}

TEST_F(RevertUnchangedTest, NothingUnchangedWritesNothingAndCallsNoServer) {
  base_file("edited.bin", "modified");
  vesk_testing::write_file(local("edited.bin"), "BASE CONTENT");
  // Locked but edited: although release is asked for, the lock must stay, as the entry is not
  // reverted.
  hold_lock(base_file("locked-edited.bin"));
  vesk_testing::write_file(local("locked-edited.bin"), "other, longer content");
  base_file("clean.bin");
  base_file("new.bin", "added");
  save();
  server_->grpc().clear_recorded();
  const auto ops_before = operations().size();
  const auto database = workspace_dir() / workspace::kMetadataDirName / workspace::kWorkspaceDbFile;
  // Read after save(), so that any later difference comes from the operation.
  const auto bytes_before = vesk_testing::read_bytes(database);

  auto outcome = revert(std::nullopt, true);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The three kept entries are the two edited files and the added one; clean.bin is passed over
  // and not counted.
  EXPECT_EQ(*outcome, (RevertUnchangedOutcome{{}, {}, 3}));
  EXPECT_EQ(operations().size(), ops_before);
  EXPECT_EQ(vesk_testing::read_bytes(database), bytes_before);  // no write transaction at all
  // Stricter than counting releases: not a single call of any kind may reach the server.
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_TRUE(server_->lock_of("/locked-edited.bin"));
}

TEST_F(RevertUnchangedTest, AReleaseWaitsInTheQueueWhileTheServerIsDownAndEndsOnceItIsBack) {
  Entry& e = base_file("a.psd");
  e.changelist_id = "art";
  state.changelists["art"] = "Art";
  hold_lock(e);
  state.lock_policies["a.psd"] = LockPolicy::Required;
  save();
  stop();
  // Spawned, because with the server down the operation doesn't return until its release has left
  // the queue.
  auto reverting = rt_.spawn(revert_unchanged(workspace_dir(), std::nullopt, true, transport_, fast));

  ASSERT_TRUE(vesk_testing::eventually([&] { return !queued().empty(); }));
  const auto request = queued().at(0);
  EXPECT_EQ(request.rel_path, "a.psd");
  EXPECT_EQ(request.repo_path, "/a.psd");
  EXPECT_EQ(request.action,
            (records::PendingLockAction{records::PendingLockRelease{false, "revert --unchanged"}}));
  // The revert stands before the release is done.
  const auto waiting = stored();
  // The test waited only for the queued request, so this holds only if the reverted state is
  // stored before the request is queued.
  EXPECT_EQ(waiting.entries.at("a.psd").scheduled_state, "clean");
  EXPECT_EQ(waiting.entries.at("a.psd").changelist_id, "default");
  // The token stays until the server has confirmed the release; the retry still needs it.
  EXPECT_TRUE(waiting.entries.at("a.psd").lock_token);
  EXPECT_EQ(operations().at(0).command_invoked, kRevertUnchangedCommand);
  // The file is read-only already, though the token is still stored: a lock about to be released
  // no longer makes it writable.
  EXPECT_TRUE(readonly("a.psd"));

  start(cert_);
  // The time limit turns a hang into a failed check; get() alone would block without end.
  ASSERT_EQ(reverting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto outcome = reverting.get();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->reverted, std::vector<std::string>{"a.psd"});
  EXPECT_EQ(outcome->released, std::vector<std::string>{"a.psd"});
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(server_->lock_of("/a.psd"));
  EXPECT_FALSE(stored().entries.at("a.psd").lock_token);
}

TEST_F(RevertUnchangedTest, RemovingTheQueuedReleaseEndsTheWaitAndKeepsTheRevert) {
  Entry& e = base_file("a.psd", "modified");
  hold_lock(e);
  save();
  stop();
  auto reverting = rt_.spawn(revert_unchanged(workspace_dir(), std::nullopt, true, transport_, fast));

  ASSERT_TRUE(vesk_testing::eventually([&] { return !queued().empty(); }));
  // Taking the request out of the queue file is how a waiting release is cancelled. The operation
  // notices that its request is gone and ends with success, with the path missing from the
  // released list.
  ASSERT_TRUE(records::remove_pending_lock(workspace_dir(), queued().at(0).id));
  ASSERT_EQ(reverting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto outcome = reverting.get();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->reverted, std::vector<std::string>{"a.psd"});
  EXPECT_TRUE(outcome->released.empty());
  EXPECT_TRUE(queued().empty());
  const auto after = stored().entries.at("a.psd");
  EXPECT_EQ(after.scheduled_state, "clean");
  EXPECT_TRUE(after.lock_token);  // never released
}

TEST_F(RevertUnchangedTest, ACommitFinishedWhileTheReleaseWaitsKeepsItsBaseAndEntries) {
  hold_lock(base_file("a.psd", "modified"));
  vesk_testing::write_file(local("new.txt"), "fresh");
  NodeKind::File added;
  // The length of "fresh". The entry starts without a manifest; the commit has to add one, which
  // is checked at the end.
  added.logical_size = 5;
  entry("new.txt", NodeKind(added), "added");
  save();
  // Status 14 is gRPC's UNAVAILABLE, which keeps the release waiting for a retry. Only this method
  // fails, so the commit can still use the server, which it could not after stop().
  server_->grpc().script(kRelease, GrpcReply::status(14, "down"));
  auto reverting = rt_.spawn(revert_unchanged(workspace_dir(), std::nullopt, true, transport_, fast));
  // Once the request is queued, the revert is stored and waiting, so the commit below surely runs
  // in the middle of it.
  ASSERT_TRUE(vesk_testing::eventually([&] { return !queued().empty(); }));

  CommitOptions options;
  options.message = "add new";
  auto committed = run(commit_changelist(rt_, workspace_dir(), std::move(options), transport_));
  // Restored before any check of the commit's result, because a failed ASSERT returns at once and
  // would leave the spawned operation waiting on a release that can't succeed.
  server_->restore(kRelease);
  ASSERT_EQ(reverting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto outcome = reverting.get();
  ASSERT_TRUE(committed) << committed.error().to_string();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->released, std::vector<std::string>{"a.psd"});

  const auto after = stored();
  // After the release the operation writes the workspace once more. It has to apply that to the
  // state stored by then; writing back the one from before the wait would undo the new base
  // revision and turn new.txt back into an added file.
  EXPECT_EQ(after.base_rev, committed->new_rev);
  ASSERT_TRUE(after.entries.contains("new.txt"));
  EXPECT_EQ(after.entries.at("new.txt").scheduled_state, "clean");
  EXPECT_TRUE(after.manifests.contains("new.txt"));
  EXPECT_EQ(after.entries.at("a.psd").scheduled_state, "clean");
  EXPECT_FALSE(after.entries.at("a.psd").lock_token);
}

}  // namespace ops_revert_unchanged_test
}  // namespace vesk_client::ops
