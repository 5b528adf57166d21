// The reconcile of offline edits on a real workspace: one arrangement of
// work done on disk (an edit, a move, a move with an edit, a deletion, new
// files and a link), reconciled with different options; the auto-lock
// against the reference server over TLS.

#include "vesk-client/ops/reconcile.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "vesk-client/ops/commit.hpp"
#include "vesk-client/transport/connection.hpp"
#include "support/ops_workspace.hpp"
#include "support/recorded_snapshots.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-client/records/pending_locks.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {

// GoogleTest finds this through the namespace of the printed type, so it stands outside the nested
// test namespace. A failed comparison then shows text such as "'default' 1M 4A 2D 1R (0 locks)
// []".
void PrintTo(const ReconcileOutcome& o, std::ostream* out) {
  *out << fmt::format("'{}' {}M {}A {}D {}R ({} locks) [{}]", o.changelist_id, o.modified, o.added, o.deleted, o.moved,
                      o.locked, fmt::join(o.warnings, " | "));
}

namespace ops_reconcile_test {

namespace fs = std::filesystem;
using vesk_core::error::CoreError;
using vesk_core::hash::Blake3Hash;

const std::string kAcquire = "/vesk.rpc.v1.LockService/AcquireLock";

class ReconcileTest : public test_support::OpsWorkspaceTest {
 public:
  ReconcileTest() {
    // Short delays and a short poll keep the tests quick when a lock request has to wait in the
    // queue and be tried again.
    fast.delays_ms = {20, 20, 20, 20, 20, 20};
    fast.poll_interval = std::chrono::milliseconds(5);
  }

  fs::path local(const std::string& rel) const { return workspace_dir() / rel; }
  // Leaves a tracked entry with a manifest as well as the file on disk. The returned reference
  // points into the state in memory, so changes made through it must come before save() to reach
  // the stored workspace.
  Entry& base(const std::string& rel, const std::string& content, std::string scheduled = "clean") {
    return tracked_file(rel, {bytes_of(content)}, std::move(scheduled), bytes_of(content));
  }

  // The workspace as the last sync left it, then the work done offline:
  //   edit.txt      clean, edited                     -> modified
  //   already.txt   already modified, edited again    -> not reported
  //   old/name.bin  renamed to new/name.bin           -> moved
  //   changed.bin   renamed to changed2.bin, edited   -> deleted + added
  //   gone.txt      deleted                           -> deleted
  //   fresh.txt     new file                          -> added
  //   link          new link                          -> added
  //   kept.txt      untouched
  void arrange(bool moved_locked = true) {
    // Tests arrange the workspace again for each case, so whatever an earlier case left on disk
    // goes first. The metadata folder has to stay, or the directory would no longer be a
    // workspace.
    for (const auto& item : fs::directory_iterator(workspace_dir()))
      if (item.path().filename() != workspace::kMetadataDirName) fs::remove_all(item.path());
    reset_state();
    base("edit.txt", "edit v1").is_dehydrated = true;
    base("already.txt", "already v1", "modified");
    Entry& moving = base("old/name.bin", "moving content");
    // The node id and the property are marks that a move has to carry to the new path, where a
    // test looks for them.
    moving.node_id = 77;
    moving.properties["vesk:note"] = bytes_of("keep");
    // With a token the moved file counts as already locked. The auto-lock tests leave it out, so
    // that the move needs a lock of its own. The token is written to the state only and the server
    // is not told of it.
    if (moved_locked) {
      moving.lock_token = "lk-moved";
      moving.lock_owner = test_support::kReferenceUser;
    }
    base("changed.bin", "changing content");
    base("gone.txt", "gone content");
    base("kept.txt", "kept");
    // The save has to come before the work on disk: the stored state describes the files as they
    // were, and the reconcile finds the differences from it.
    save();

    // The new text is 15 bytes against the 7 of "edit v1", so the edit also shows in the file's
    // size and not just in its time.
    vesk_testing::write_file(local("edit.txt"), "edit v2, longer");
    vesk_testing::write_file(local("already.txt"), "already v1, edited again");
    // A rename does not create the target's parent folder. The bytes stay the same, which is what
    // lets the new path be recognised as the old file moved.
    fs::create_directories(local("new"));
    fs::rename(local("old/name.bin"), local("new/name.bin"));
    // Here the content changes along with the name, so the two paths cannot be paired by content
    // and end as one deletion and one addition.
    fs::remove(local("changed.bin"));
    vesk_testing::write_file(local("changed2.bin"), "changing content, edited");
    fs::remove(local("gone.txt"));
    vesk_testing::write_file(local("fresh.txt"), "fresh!");
    // A failed ASSERT returns from this function only; the calling test would carry on.
    ASSERT_TRUE(workspace::write_symlink(local("link"), "kept.txt"));
  }

  vesk_core::CoreResult<ReconcileOutcome> reconcile(ReconcileOptions options) {
    return run(reconcile_workspace(workspace_dir(), std::move(options), transport_, fast));
  }

  lock_queue::RetrySettings fast;
};

// Starts from the default options, so a case spells out just what it changes.
ReconcileOptions options_with(std::function<void(ReconcileOptions&)> change) {
  auto o = ReconcileOptions::default_view();
  change(o);
  return o;
}

struct Case {
  const char* name;
  ReconcileOptions options;
  std::string changelist;
  std::uint64_t modified, added, deleted, moved;
  // Scheduled state per path afterwards; "" for no entry.
  std::map<std::string, std::string> states;
};

// The stored state right after arrange(), before any reconcile: "new/name.bin" has no entry
// although the file is on disk. A path used in a case must be listed here, because the test looks
// up its former state with at(), which throws for a missing key.
const std::map<std::string, std::string> kUntouched = {
    {"edit.txt", "clean"},     {"already.txt", "modified"}, {"old/name.bin", "clean"}, {"new/name.bin", ""},
    {"changed.bin", "clean"},  {"changed2.bin", ""},        {"gone.txt", "clean"},     {"fresh.txt", ""},
    {"link", ""},              {"kept.txt", "clean"},       {"new", ""}};
// These states give the counts 1, 4, 2 and 1 of a full run. Modified is edit.txt; added are
// changed2.bin, fresh.txt, link and the folder new; deleted are changed.bin and gone.txt; moved is
// new/name.bin. already.txt is not counted, as it was modified before.
const std::map<std::string, std::string> kEverything = {
    {"edit.txt", "modified"},  {"already.txt", "modified"}, {"old/name.bin", ""},      {"new/name.bin", "moved"},
    {"changed.bin", "deleted"}, {"changed2.bin", "added"},  {"gone.txt", "deleted"},   {"fresh.txt", "added"},
    {"link", "added"},         {"kept.txt", "clean"},       {"new", "added"}};

// The first map is taken by value, so the shared constant it is copied from stays unchanged.
std::map<std::string, std::string> with(std::map<std::string, std::string> states,
                                        const std::map<std::string, std::string>& changes) {
  for (const auto& [path, value] : changes) states[path] = value;
  return states;
}

TEST_F(ReconcileTest, TheOptionsPickWhatIsReconciledAndWhere) {
  // The folder a file moved or came into is new too: it is added with it.
  const std::map<std::string, std::string> moved_only =
      with(kUntouched, {{"old/name.bin", ""}, {"new/name.bin", "moved"}, {"new", "added"}});
  // Naming either side of a move selects the whole move. Naming the folder "new" selects neither
  // the file inside it nor the folder, so that case adds fresh.txt alone. With the scope "new" the
  // old side is out of view: the file counts as added, and with its folder that makes 2.
  const std::vector<Case> cases = {
      {"everything into default", ReconcileOptions::default_view(), "default", 1, 4, 2, 1, kEverything},
      {"a blank target is default", options_with([](auto& o) { o.target_changelist = " \t "; }), "default", 1, 4, 2,
       1, kEverything},
      {"a new target changelist", options_with([](auto& o) { o.target_changelist = "  offline "; }), "offline", 1, 4,
       2, 1, kEverything},
      {"paths naming a move's new side", options_with([](auto& o) { o.selected_paths = {{"new/name.bin"}}; }),
       "default", 0, 1, 0, 1, moved_only},
      {"paths naming a move's old side", options_with([](auto& o) { o.selected_paths = {{"old/name.bin"}}; }),
       "default", 0, 1, 0, 1, moved_only},
      {"paths written with back-slashes", options_with([](auto& o) { o.selected_paths = {{"old\\name.bin"}}; }),
       "default", 0, 1, 0, 1, moved_only},
      {"paths match exactly", options_with([](auto& o) { o.selected_paths = {{"edit.txt", "gone.txt", "fresh.txt", "new"}}; }),
       "default", 1, 1, 1, 0,
       with(kUntouched, {{"edit.txt", "modified"}, {"gone.txt", "deleted"}, {"fresh.txt", "added"}})},
      {"every flag off", options_with([](auto& o) {
         o.include_modified = o.include_untracked = o.include_missing = o.include_moved = false;
       }),
       "default", 0, 0, 0, 0, kUntouched},
      {"only files gone", options_with([](auto& o) {
         // With moves left out, the missing old/name.bin is still one half of a move and does not
         // turn into a deletion, so only changed.bin and gone.txt are counted.
         o.include_modified = o.include_untracked = o.include_moved = false;
       }),
       "default", 0, 0, 2, 0, with(kUntouched, {{"changed.bin", "deleted"}, {"gone.txt", "deleted"}})},
      {"a scope that holds only a move's new side", options_with([](auto& o) { o.scope = "new"; }), "default", 0, 2,
       0, 0, with(kUntouched, {{"new/name.bin", "added"}, {"new", "added"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reconcile saves its result, so each case needs the workspace put back first.
    arrange();
    const auto ops_before = operations().size();
    auto outcome = reconcile(c.options);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(*outcome, (ReconcileOutcome{c.changelist, {}, c.modified, c.added, c.deleted, c.moved, 0}));
    // An operation is recorded even when every flag is off and nothing changes.
    ASSERT_EQ(operations().size(), ops_before + 1);
    EXPECT_EQ(operations().at(0).command_invoked, kReconcileCommand);

    const auto after = stored();
    // The record holds the whole state before and after.
    const auto recorded = test_support::newest_recorded(store_);
    // The state in memory is still the one arrange() saved, so it stands for the workspace before
    // the reconcile.
    test_support::expect_snapshot_of(recorded.pre, state);
    test_support::expect_snapshot_of(recorded.post, after);
    for (const auto& [path, expected] : c.states) {
      SCOPED_TRACE(path);
      const auto found = after.entries.find(path);
      if (expected.empty()) {
        EXPECT_EQ(found, after.entries.end());
        continue;
      }
      ASSERT_NE(found, after.entries.end());
      EXPECT_EQ(found->second.scheduled_state, expected);
      // Reconciled entries land in the target; the others stay where they were.
      const bool reconciled = expected != kUntouched.at(path) && path != "already.txt";
      EXPECT_EQ(found->second.changelist_id, reconciled ? c.changelist : "default");
    }
    if (c.changelist == "default") {
      // A blank target creates no changelist: the default one is still the only one.
      EXPECT_EQ(after.changelists, (std::map<std::string, std::string>{{"default", "Default Changelist"}}));
    } else {
      EXPECT_EQ(after.changelists.at(c.changelist), "Reconciled offline work (offline)");
    }
  }
}

// Applied to the compact table, a classification makes the same entries,
// manifests, changelists, counts and locks to take as on the state's maps,
// nested new folders and a folder standing where a file was included.
TEST_F(ReconcileTest, TheTableFormAppliesWhatTheMapFormApplies) {
  arrange();
  base("art/was_file", "a file once");
  save();
  // The file has to go before a folder can take its name. The stored state still tracks
  // art/was_file as a file, so adding inside.txt meets an old entry where its parent folder
  // belongs.
  fs::remove(local("art/was_file"));
  vesk_testing::write_file(local("art/was_file/inside.txt"), "now a folder");
  vesk_testing::write_file(local("deep/er/still/new.txt"), "nested");
  // Both forms get this one classification, so a difference between them can only come from the
  // applying.
  const auto summary = workspace::classify_entries(workspace_dir(), std::nullopt);
  ASSERT_TRUE(summary) << summary.error().to_string();
  const std::vector<ReconcileOptions> options = {
      ReconcileOptions::default_view(),
      options_with([](auto& o) { o.target_changelist = "offline"; }),
      options_with([](auto& o) { o.selected_paths = {{"old\\name.bin", "deep/er/still/new.txt"}}; }),
      options_with([](auto& o) { o.auto_lock = true; }),
  };
  for (const auto& option : options) {
    // Applying changes its arguments in place, so each option starts from fresh copies.
    workspace::WorkspaceState maps = stored();
    workspace::WorkspaceState bare = maps;
    // The table must be built before the maps are emptied, since it is filled from them.
    auto table = workspace::TrackedTable::from_maps(bare.entries, bare.manifests);
    bare.entries.clear();
    bare.manifests.clear();
    auto by_maps = apply_reconcile(workspace_dir(), maps, *summary, option);
    auto by_table = apply_reconcile(workspace_dir(), bare, table, *summary, option);
    ASSERT_TRUE(by_maps && by_table);
    EXPECT_EQ(by_table->outcome, by_maps->outcome);
    EXPECT_EQ(by_table->to_lock, by_maps->to_lock);
    EXPECT_EQ(table.entries(), maps.entries);
    EXPECT_EQ(table.manifests(), maps.manifests);
    EXPECT_EQ(bare.changelists, maps.changelists);
    // New entries belong in the table; the table form must not put them into the state's own map.
    EXPECT_TRUE(bare.entries.empty());
  }
  // The cases above reach the folder entries.
  workspace::WorkspaceState maps = stored();
  ASSERT_TRUE(apply_reconcile(workspace_dir(), maps, *summary, ReconcileOptions::default_view()));
  EXPECT_TRUE(maps.entries.contains("deep/er/still"));
  // The path that was tracked as a clean file now has an entry scheduled as added, because a
  // folder stands there.
  EXPECT_EQ(maps.entries.at("art/was_file").scheduled_state, "added");
}

TEST_F(ReconcileTest, EntriesCarryWhatTheyKeepAndWhatIsNewOnDisk) {
  arrange();
  const auto moved_manifest = state.manifests.at("old/name.bin");
  auto outcome = reconcile(ReconcileOptions::default_view());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  const auto after = stored();

  const auto& edited = after.entries.at("edit.txt");
  // arrange() set this flag on the entry; the edited file has its content on disk, so the flag
  // must be gone.
  EXPECT_FALSE(edited.is_dehydrated);

  const auto& moved = after.entries.at("new/name.bin");
  EXPECT_EQ(moved.rel_path, "new/name.bin");
  EXPECT_EQ(moved.repo_path, "/new/name.bin");
  EXPECT_EQ(moved.moved_from, "old/name.bin");
  EXPECT_EQ(moved.node_id, 77u);
  EXPECT_EQ(moved.lock_token, "lk-moved");
  EXPECT_EQ(moved.lock_owner, test_support::kReferenceUser);
  EXPECT_EQ(moved.properties.at("vesk:note"), bytes_of("keep"));
  EXPECT_EQ(moved.kind, state.entries.at("old/name.bin").kind);
  // The manifest goes with the file to its new key unchanged, and the old key disappears.
  EXPECT_EQ(after.manifests.at("new/name.bin"), moved_manifest);
  EXPECT_FALSE(after.manifests.contains("old/name.bin"));

  // The edited move keeps nothing of the old entry.
  const auto& changed = after.entries.at("changed2.bin");
  EXPECT_EQ(changed.node_id, 0u);
  // The size is that of "changing content, edited", 24 bytes. The hash keeps its default value, so
  // the reconcile does not fill it in.
  EXPECT_EQ(changed.kind, NodeKind(NodeKind::File{Blake3Hash{}, 24, false, std::nullopt}));

  const auto& fresh = after.entries.at("fresh.txt");
  EXPECT_EQ(fresh.repo_path, "/fresh.txt");
  EXPECT_EQ(fresh.kind, NodeKind(NodeKind::File{Blake3Hash{}, 6, false, std::nullopt}));
  EXPECT_FALSE(fresh.lock_token);
  EXPECT_FALSE(fresh.moved_from);
  EXPECT_TRUE(fresh.properties.empty());
  EXPECT_FALSE(after.manifests.contains("fresh.txt"));
  // The entry holds the link's target text and not the kind or size of the file it points to.
  EXPECT_EQ(after.entries.at("link").kind, NodeKind(NodeKind::Symlink{"kept.txt"}));

  // Nothing on disk was touched.
  EXPECT_EQ(vesk_testing::read_file(local("new/name.bin")), "moving content");
  EXPECT_FALSE(fs::exists(local("gone.txt")));
}

// A folder of files made offline, found by a real scan: the folders get
// entries of their own with the files, and a commit brings the whole tree to
// the server, after which the workspace is clean.
TEST_F(ReconcileTest, ANewFolderOfFilesIsReconciledAndCommittedWhole) {
  for (const auto& item : fs::directory_iterator(workspace_dir()))
    if (item.path().filename() != workspace::kMetadataDirName) fs::remove_all(item.path());
  // Nothing is tracked after this, so whatever the scan finds below is new.
  reset_state();
  save();
  vesk_testing::write_file(local("levels/forest/a.txt"), "tree a\n");
  vesk_testing::write_file(local("levels/forest/deep/b.txt"), "tree b\n");

  auto outcome = reconcile(ReconcileOptions::default_view());
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // Two files and the three folders that hold them: levels, levels/forest and levels/forest/deep.
  EXPECT_EQ(outcome->added, 5u);
  const auto after = stored();
  for (const char* folder : {"levels", "levels/forest", "levels/forest/deep"}) {
    ASSERT_TRUE(after.entries.contains(folder)) << folder;
    EXPECT_EQ(after.entries.at(folder).kind, NodeKind(NodeKind::Directory{})) << folder;
    EXPECT_EQ(after.entries.at(folder).scheduled_state, "added") << folder;
  }

  CommitOptions commit;
  commit.message = "offline levels";
  auto committed = run(commit_changelist(rt_, workspace_dir(), std::move(commit), transport_));
  ASSERT_TRUE(committed) << committed.error().to_string();
  EXPECT_EQ(server_->paths(committed->new_rev),
            (std::vector<std::string>{"levels", "levels/forest", "levels/forest/a.txt", "levels/forest/deep",
                                      "levels/forest/deep/b.txt"}));
  auto classified = workspace::classify_entries(workspace_dir(), std::nullopt);
  ASSERT_TRUE(classified) << classified.error().to_string();
  // No changes are left, so the entries stored by the commit, folders included, agree with what is
  // on disk.
  EXPECT_EQ(classified->total_changes(), 0u);
}

TEST_F(ReconcileTest, NewItemsTakeTheirKindFromDiskAndBadNamesEndTheApply) {
  fs::create_directories(local("newdir"));
  vesk_testing::write_file(local("file.bin"), "12345");
  ASSERT_TRUE(workspace::write_symlink(local("ln"), "file.bin"));
  struct Row {
    const char* path;
    std::optional<NodeKind> kind;  // none: passed over
  };
  const std::vector<Row> rows = {
      {"newdir", NodeKind(NodeKind::Directory{})},
      {"file.bin", NodeKind(NodeKind::File{Blake3Hash{}, 5, false, std::nullopt})},
      {"ln", NodeKind(NodeKind::Symlink{"file.bin"})},
      {"vanished.bin", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    workspace::WorkspaceState s;
    workspace::StatusSummary summary;
    // A summary made by hand can name a path that is not on disk, as when a file disappears
    // between the scan and the apply. "vanished.bin" is then passed over: the call succeeds, the
    // count is 0 and no entry appears.
    summary.untracked = {row.path};
    auto applied = apply_reconcile(workspace_dir(), s, summary, ReconcileOptions::default_view());
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(applied->outcome.added, row.kind ? 1u : 0u);
    if (row.kind) {
      // The link is not followed: "ln" must be a symlink naming "file.bin", not a file of 5 bytes.
      EXPECT_EQ(s.entries.at(row.path).kind, *row.kind);
      EXPECT_EQ(s.entries.at(row.path).scheduled_state, "added");
    } else {
      EXPECT_TRUE(s.entries.empty());
    }
  }

  for (const bool as_move : {false, true}) {
    SCOPED_TRACE(as_move ? "moved to a bad name" : "added under a bad name");
    workspace::WorkspaceState s;
    Entry tracked;
    tracked.rel_path = "file.bin";
    // This tracked entry is the source for the move case, so that the new name is the one thing
    // wrong with it.
    s.entries["file.bin"] = tracked;
    workspace::StatusSummary summary;
    // A name this file system allows but no repository path does.
    vesk_testing::write_file(local("bad\\name.bin"), "12345");
    if (as_move)
      summary.moved = {{"file.bin", "bad\\name.bin", 5}};
    else
      summary.untracked = {"bad\\name.bin"};
    EXPECT_FALSE(apply_reconcile(workspace_dir(), s, summary, ReconcileOptions::default_view()));
  }
}

TEST_F(ReconcileTest, ABadNewNameFailsTheReconcileWithoutSavingOrRecording) {
  arrange();
  // In a file name on disk the back-slash is an ordinary character and makes the name invalid,
  // unlike in selected_paths, where it is read as a separator.
  vesk_testing::write_file(local("bad\\name.bin"), "12345");
  const auto ops_before = operations().size();
  auto outcome = reconcile(ReconcileOptions::default_view());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
  EXPECT_EQ(operations().size(), ops_before);
  // The valid changes found in the same run, such as the edit to edit.txt, are not kept either:
  // one bad name stops the whole reconcile.
  EXPECT_EQ(stored().entries, state.entries);
}

TEST_F(ReconcileTest, AutoLockTakesOnlyUnlockedModifiedAndMovedFiles) {
  arrange(/*moved_locked=*/false);
  Entry& held = base("held.txt", "held v1");
  // The token comes from the server, so the workspace and the server agree that held.txt is
  // already locked by this user.
  held.lock_token = server_->seed_lock("/held.txt", test_support::kReferenceUser, state.workspace_id);
  held.lock_owner = test_support::kReferenceUser;
  save();
  vesk_testing::write_file(local("held.txt"), "held v2, edited");
  server_->grpc().clear_recorded();

  auto outcome = reconcile(options_with([](auto& o) { o.auto_lock = true; }));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->modified, 2u);
  // Modified are edit.txt and held.txt, but held.txt has its lock already. The two locks taken are
  // for edit.txt and the moved file.
  EXPECT_EQ(outcome->locked, 2u);
  EXPECT_TRUE(outcome->warnings.empty());
  std::vector<std::string> asked;
  for (const auto& call : calls(kAcquire)) {
    const auto request = decoded<vesk_core::rpc::AcquireLockRequest>(call);
    asked.push_back(request.repo_path);
    EXPECT_EQ(request.comment, "Reconcile auto-lock");
    EXPECT_FALSE(request.steal);
  }
  // The move asks for a lock on its new path. Added and deleted files are not asked for, nor is
  // already.txt, whose change was known before.
  EXPECT_EQ(asked, (std::vector<std::string>{"/edit.txt", "/new/name.bin"}));
  const auto after = stored();
  for (const char* path : {"edit.txt", "new/name.bin"}) {
    SCOPED_TRACE(path);
    // The stored token must be the server's own, which shows that the granted locks were saved to
    // the workspace.
    EXPECT_EQ(after.entries.at(path).lock_token, server_->lock_of(std::string("/") + path)->token);
  }
  EXPECT_EQ(after.entries.at("new/name.bin").scheduled_state, "moved");
  EXPECT_EQ(after.entries.at("held.txt").scheduled_state, "modified");
}

TEST_F(ReconcileTest, AnAutoLockThatMeetsAPassingFailureWaitsInTheQueue) {
  arrange(/*moved_locked=*/false);
  // Status 14 is gRPC's UNAVAILABLE, a failure that may pass. It is expected to put the request in
  // the queue, where a refusal would end the run.
  server_->grpc().script(kAcquire, test_support::GrpcReply::status(14, "down"));
  // Runs in the background, because the test has to look at the queue and end the failure while
  // the reconcile is still waiting.
  auto reconciling = rt_.spawn(
      reconcile_workspace(workspace_dir(), options_with([](auto& o) { o.auto_lock = true; }), transport_, fast));
  // Waits until the request is stored, so that at(0) below has an element to return.
  ASSERT_TRUE(vesk_testing::eventually([&] { return !records::load_pending_requests(workspace_dir()).empty(); }));
  const auto request = records::load_pending_requests(workspace_dir()).at(0);
  EXPECT_EQ(request.rel_path, "edit.txt");
  EXPECT_EQ(request.action, (records::PendingLockAction{records::PendingLockAcquire{"Reconcile auto-lock", false}}));
  // The reconcile is saved before the wait.
  EXPECT_EQ(stored().entries.at("new/name.bin").scheduled_state, "moved");

  server_->restore(kAcquire);
  // The wait is bounded, because get() alone would block for good if the reconcile never finished.
  ASSERT_EQ(reconciling.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto outcome = reconciling.get();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The request that had to wait and the one after it, for the moved file, both succeed once the
  // server answers again.
  EXPECT_EQ(outcome->locked, 2u);
  EXPECT_TRUE(outcome->warnings.empty());
  EXPECT_TRUE(records::load_pending_requests(workspace_dir()).empty());
}

TEST_F(ReconcileTest, AFileLockedByAnotherGivesOneWarningAndTheReconcileStands) {
  arrange(/*moved_locked=*/false);
  // The lock is known to the server only. The workspace state says nothing of it, so the reconcile
  // learns of it from the refusal.
  server_->seed_lock("/edit.txt", "bob", "ws-b");
  // The time the lock was taken is part of the expected warning and is set on the server's side,
  // so it is read from there.
  const auto holder = *server_->lock_of("/edit.txt");
  server_->grpc().clear_recorded();
  const auto ops_before = operations().size();

  auto outcome = reconcile(options_with([](auto& o) { o.auto_lock = true; }));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->warnings,
            std::vector<std::string>{
                "Auto-lock warning: " + CoreError::locked("bob", "ws-b", holder.acquired_at_utc).to_string()});
  EXPECT_EQ(outcome->locked, 0u);
  EXPECT_EQ(outcome->modified, 1u);
  EXPECT_EQ(outcome->moved, 1u);
  EXPECT_EQ(calls(kAcquire).size(), 1u);  // the refusal ends the run
  // The refused lock does not undo the reconcile: its operation is in the log and the edit is
  // stored as modified, just without a token.
  EXPECT_EQ(operations().size(), ops_before + 1);
  const auto after = stored();
  EXPECT_EQ(after.entries.at("edit.txt").scheduled_state, "modified");
  EXPECT_FALSE(after.entries.at("edit.txt").lock_token);
  // The moved file has no token either, because the run ended at edit.txt before its turn came.
  EXPECT_FALSE(after.entries.at("new/name.bin").lock_token);
}

}  // namespace ops_reconcile_test
}  // namespace vesk_client::ops
