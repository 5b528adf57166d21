/*
 * Tests merge_branch on checked-out workspaces against the reference server. A merge finds the
 * common base, asks for the changes from the base to the source head, applies them to the local
 * files, records the operation, and then commits unless told not to or stopped by conflicts. The
 * tests seed a source branch, edit the workspace, run the merge, and check files, entry states,
 * recorded snapshots and requests. Some replace a server reply by a scripted one to reach cases
 * that seeding would not give.
 */
#include "vesk-client/ops/merge.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "support/recorded_snapshots.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_merge_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using test_support::CheckedOutWorkspace;
using test_support::seed_put;
using vesk_core::error::CoreErrorKind;

const std::string kFindMergeBase = "/vesk.rpc.v1.RefService/FindMergeBase";
const std::string kDiff = "/vesk.rpc.v1.RepoService/DiffRevisions";
const std::string kCommit = "/vesk.rpc.v1.TransferService/CommitSession";
const std::string kFileRange = "/vesk.rpc.v1.RepoService/GetFileRange";

constexpr const char* kText = "one\ntwo\nthree\nfour\nfive\n";

test_support::SeedChange seed_bytes(std::string path, std::vector<std::uint8_t> bytes) {
  return test_support::SeedChange{std::move(path), test_support::SeedKind::File, false, std::move(bytes)};
}
test_support::SeedChange seed_remove(std::string path) {
  test_support::SeedChange c;
  c.path = std::move(path);
  c.remove = true;
  return c;
}
// The NUL bytes make the content binary, and the tag makes versions of equal length differ.
std::vector<std::uint8_t> binary(std::uint8_t tag) { return {0x89, 'P', 'N', 'G', 0, tag, 0, 1, 2, 3}; }

class MergeTest : public test_support::CheckoutFixture {
 public:
  // r1 on main: a.txt, keep.txt, gone.txt, art/hero.bin; the workspace is
  // checked out there.
  CheckedOutWorkspace seeded(const std::string& name = "ws") {
    // The revision is kept in r1_, since it is the merge base the tests expect later.
    r1_ = server_->seed_revision({seed_put("a.txt", kText), seed_put("keep.txt", "keep\n"),
                                  seed_put("gone.txt", "gone\n"), seed_bytes("art/hero.bin", binary(1))})
              .rev;
    return checkout(name);
  }
  // Clears the log first, so the calls made by the checkout are not counted as calls of the merge.
  vesk_core::CoreResult<MergeOutcome> merge(const CheckedOutWorkspace& ws, std::string source, MergeOptions o = {}) {
    server_->grpc().clear_recorded();
    return run(merge_branch(rt_, ws.root, std::move(source), std::move(o), transport_));
  }
  // The scripted reply answers this method in place of the server until restore() is called for
  // it.
  template <class M>
  void script(const std::string& method, const M& message) {
    server_->grpc().script(method, test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(message)));
  }

  std::uint64_t r1_ = 0;
};

TEST_F(MergeTest, AppliesEveryKindOfChangeWithoutCommitting) {
  auto ws = seeded();
  const auto r2 = server_->seed_revision({seed_put("a.txt", "one\ntwo\nthree\nfour\nFIVE\n"),
                                          seed_put("levels/new.txt", "new level\n"), seed_remove("gone.txt")},
                                         "dev")
                      .rev;
  ws.write("a.txt", "ONE\ntwo\nthree\nfour\nfive\n");
  const auto before = ws.state();

  // Spaces and slashes around the branch name are dropped, so the outcome, the request and the
  // recorded command all say "dev".
  auto merged = merge(ws, " /dev/ ", {.no_commit = true});
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(merged->source_branch, "dev");
  EXPECT_EQ(merged->source_rev, r2);
  EXPECT_EQ(merged->merge_base, r1_);
  EXPECT_TRUE(merged->conflicts.empty());
  EXPECT_FALSE(merged->committed_rev);
  EXPECT_EQ(calls(kCommit), 0u);

  // Both revisions travel; the diff runs from the base to the source head.
  const auto bases = requests<vr::FindMergeBaseRequest>(kFindMergeBase);
  ASSERT_EQ(bases.size(), 1u);
  // The workspace's own branch goes first and the source second, each with the revision it stands
  // at.
  EXPECT_EQ(bases[0].ref_a, "main");
  EXPECT_EQ(bases[0].ref_b, "dev");
  EXPECT_EQ(bases[0].rev_a, std::optional<std::uint64_t>(r1_));
  EXPECT_EQ(bases[0].rev_b, std::optional<std::uint64_t>(r2));
  const auto diffs = requests<vr::DiffRevisionsRequest>(kDiff);
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].path, "/");
  EXPECT_EQ(diffs[0].from_rev, r1_);
  EXPECT_EQ(diffs[0].to_rev, r2);
  EXPECT_FALSE(diffs[0].include_text_diff);

  EXPECT_EQ(ws.read("a.txt"), "ONE\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_EQ(ws.scheduled("a.txt"), "modified");
  EXPECT_EQ(ws.read("levels/new.txt"), "new level\n");
  const auto state = ws.state();
  const auto& added = state.entries.at("levels/new.txt");
  EXPECT_EQ(added.scheduled_state, "added");
  EXPECT_EQ(added.changelist_id, "default");
  EXPECT_EQ(added.repo_path, "/levels/new.txt");
  // A file not yet committed has node id 0, unlike the entries that came with the checkout.
  EXPECT_EQ(added.node_id, 0u);
  // A deletion only marks the entry: the file stays.
  EXPECT_EQ(ws.read("gone.txt"), "gone\n");
  EXPECT_EQ(ws.scheduled("gone.txt"), "deleted");
  EXPECT_EQ(ws.scheduled("keep.txt"), "clean");
  ASSERT_FALSE(ws.commands().empty());
  // Commands are listed newest first, so index 0 is the merge as long as no commit follows it.
  EXPECT_EQ(ws.commands()[0], "vesk merge dev");
  // The record holds the state before, the edited file backed up, and after.
  const auto recorded = test_support::newest_recorded(ws.store);
  // Only a.txt needs a backup: it is the one existing file whose bytes are replaced, while
  // gone.txt is merely marked.
  test_support::expect_snapshot_of(recorded.pre, before, {"a.txt"});
  test_support::expect_snapshot_of(recorded.post, state);
  // Manifests still describe the checked-out revision, since nothing was committed.
  EXPECT_EQ(state.manifests, before.manifests);
}

TEST_F(MergeTest, CommitsTheMergeWithTheRightMessageAndParents) {
  struct Row {
    const char* source;
    MergeOptions options;
    std::string message;  // {} filled with the source revision
    bool second_parent;
  };
  // A squash keeps the changes but drops the source as second parent, and it has its own default
  // wording. A given message is used as it stands: "my words" has no placeholder, so the revision
  // passed to format is ignored.
  const std::vector<Row> rows = {
      {"dev", {}, "Merge branch 'dev' (r{}) into 'main'", true},
      {"dev-squash", {.squash = true}, "Squash merge branch 'dev-squash' (r{}) into 'main'", false},
      {"dev-told", {.message = "my words"}, "my words", true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    // Main is seeded once; later rows check out a fresh workspace on top of the commits made by
    // the rows before.
    if (n == 0) r1_ = server_->seed_revision({seed_put("a.txt", kText)}).rev;
    auto ws = checkout(fmt::format("ws{}", n));
    const auto source_rev =
        server_->seed_revision({seed_put(fmt::format("from-{}.txt", row.source), "theirs\n")}, row.source).rev;
    // Read after the source branch is seeded, so a higher revision afterwards can only come from
    // the merge commit.
    const auto head_before = server_->head();
    auto merged = merge(ws, row.source, row.options);
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(merged->squash, row.options.squash);
    ASSERT_TRUE(merged->committed_rev);
    EXPECT_EQ(*merged->committed_rev, server_->head());
    EXPECT_GT(*merged->committed_rev, head_before);
    const auto commits = requests<vr::CommitSessionRequest>(kCommit);
    ASSERT_EQ(commits.size(), 1u);
    // The pattern comes from the table at run time, so fmt::runtime is needed to turn off the
    // compile-time check of the format string.
    EXPECT_EQ(commits[0].message, fmt::format(fmt::runtime(row.message), source_rev));
    EXPECT_EQ(commits[0].extra_parent_revs,
              row.second_parent ? std::vector<std::uint64_t>{source_rev} : std::vector<std::uint64_t>{});
    const auto commands = ws.commands();
    ASSERT_GE(commands.size(), 2u);
    // The commit is recorded after the merge and takes index 0, which moves the merge to index 1.
    EXPECT_EQ(commands[1], fmt::format("vesk merge {}", row.source));
    EXPECT_EQ(ws.scheduled(fmt::format("from-{}.txt", row.source)), "clean");
    ++n;
  }
}

TEST_F(MergeTest, ConflictsLeaveSideFilesAndNoCommit) {
  auto ws = seeded();
  // Both files now have three different versions: the base, this one on the branch, and the local
  // edits made below.
  server_->seed_revision({seed_put("a.txt", "one\nTHEIRS\nthree\nfour\nfive\n"), seed_bytes("art/hero.bin", binary(3))},
                         "dev");
  ws.write("a.txt", "one\nMINE\nthree\nfour\nfive\n");
  // The length of 10 is needed because the literal contains a NUL byte, at which a plain C string
  // would end. 0x89, "PNG", NUL, 0x02 and "mine" make 4 + 2 + 4 bytes.
  vesk_testing::write_file(ws / "art/hero.bin", std::string("\x89PNG\0\x02mine", 10));
  const auto before = ws.state();

  // No option holds back the commit here, so its absence is due to the conflicts alone.
  auto merged = merge(ws, "dev");
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(merged->conflicts, (std::vector<std::string>{"a.txt", "art/hero.bin"}));
  EXPECT_FALSE(merged->committed_rev);
  EXPECT_EQ(calls(kCommit), 0u);

  const std::string text = ws.read("a.txt");
  EXPECT_NE(text.find("<<<<<<<"), std::string::npos);
  EXPECT_NE(text.find("MINE"), std::string::npos);
  EXPECT_NE(text.find("THEIRS"), std::string::npos);
  EXPECT_EQ(ws.scheduled("a.txt"), "conflicted");
  EXPECT_TRUE(workspace::load_conflict_meta(ws.root, "a.txt"));

  // The binary keeps the local bytes; the source version sits beside it.
  EXPECT_EQ(ws.read("art/hero.bin"), std::string("\x89PNG\0\x02mine", 10));
  const auto theirs = binary(3);
  EXPECT_EQ(ws.read("art/hero.bin.theirs"), std::string(theirs.begin(), theirs.end()));
  EXPECT_EQ(ws.scheduled("art/hero.bin"), "conflicted");
  EXPECT_TRUE(workspace::load_conflict_meta(ws.root, "art/hero.bin"));
  EXPECT_EQ(ws.commands()[0], "vesk merge dev");
  const auto recorded = test_support::newest_recorded(ws.store);
  // The binary is in the backup list too, although its local bytes stay in place.
  test_support::expect_snapshot_of(recorded.pre, before, {"a.txt", "art/hero.bin"});
  test_support::expect_snapshot_of(recorded.post, ws.state());
}

TEST_F(MergeTest, SameContentStaysAndTheirsOnlyChangesAreTaken) {
  auto ws = seeded();
  server_->seed_revision({seed_put("keep.txt", "same\n"), seed_put("a.txt", "one\ntwo\nthree\nfour\nFIVE\n")}, "dev");
  // Both sides turned "keep\n" into "same\n", so there is nothing to merge. The local a.txt still
  // equals the base and simply takes the branch's version.
  ws.write("keep.txt", "same\n");
  auto merged = merge(ws, "dev", {.no_commit = true});
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_TRUE(merged->conflicts.empty());
  // Identical: untouched, the entry as the scan sees it (its state unchanged).
  EXPECT_EQ(ws.scheduled("keep.txt"), "clean");
  EXPECT_EQ(ws.read("keep.txt"), "same\n");
  EXPECT_EQ(ws.read("a.txt"), "one\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_EQ(ws.scheduled("a.txt"), "modified");
}

TEST_F(MergeTest, NoBaseFoundMergesAgainstEmptyBases) {
  auto ws = seeded();
  const auto r2 = server_->seed_revision({seed_put("a.txt", "theirs a\n")}, "dev").rev;
  ws.write("a.txt", "mine a\n");
  // The reply carries base_rev 9 along with found = false; the number must be ignored, and the
  // merge then uses 0 as its base.
  script(kFindMergeBase, vr::FindMergeBaseResponse{.found = false, .base_rev = 9, .rev_a = 1, .rev_b = 2});

  auto merged = merge(ws, "dev", {.no_commit = true});
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(merged->merge_base, 0u);
  const auto diffs = requests<vr::DiffRevisionsRequest>(kDiff);
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].from_rev, 0u);
  EXPECT_EQ(diffs[0].to_rev, r2);
  // Every file of the source is processed; no base is read.
  EXPECT_EQ(calls(kFileRange), 4u);
  // Without a base, differing content conflicts as a whole. The other three files equal their
  // local copies and stay untouched.
  EXPECT_EQ(merged->conflicts, (std::vector<std::string>{"a.txt"}));
  EXPECT_NE(ws.read("a.txt").find("mine a"), std::string::npos);
  EXPECT_NE(ws.read("a.txt").find("theirs a"), std::string::npos);
  EXPECT_EQ(ws.read("gone.txt"), "gone\n");
  EXPECT_EQ(ws.scheduled("gone.txt"), "clean");
}

TEST_F(MergeTest, NothingToMergeIsRecordedThenRefusedByTheCommit) {
  auto ws = seeded();
  // The branch head is the very revision checked out, so the diff is empty. The merge is still
  // recorded before the commit refuses it, which is why the command is listed despite the error.
  server_->set_branch_head("dev", r1_);
  auto merged = merge(ws, "dev");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message(), kNothingToCommit);
  EXPECT_EQ(ws.commands()[0], "vesk merge dev");
}

TEST_F(MergeTest, IntoItselfIsRefusedBeforeAnyCall) {
  auto ws = seeded();
  auto s = ws.state();
  // The stored branch path has a leading slash and the source name below has none; they must still
  // be recognised as the same branch.
  s.branch_path = "/main";
  ws.save(s);
  const auto before = ws.commands();
  auto merged = merge(ws, "main");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_EQ(merged.error().message(), "Cannot merge branch 'main' into itself");
  // merge() cleared the log, so an empty one means that not even the base was asked for.
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_EQ(ws.commands(), before);
}

TEST_F(MergeTest, HostileChangePathsWriteNothing) {
  // The paths climb out of the root directly or through a folder, name the workspace database, or
  // spell the .vesk folder in other case, which is the same folder on a case-insensitive file
  // system.
  for (const std::string hostile : {"/../x", "/.vesk/workspace.mdb", "/a/../../x", "/.VESK/made"}) {
    SCOPED_TRACE(hostile);
    // Uses r1_ from the previous pass, before seeded() changes it: the first name is "ws0" and
    // later ones carry a newer revision, so names never repeat.
    const std::string name = fmt::format("ws{}", r1_);
    auto ws = seeded(name);
    server_->seed_revision({seed_put("x", "evil\n"), seed_put("harmless.txt", "fine\n")}, "dev" + name);
    const auto mdb = vesk_testing::read_file(ws.root / ".vesk" / "workspace.mdb");
    vr::DiffRevisionsResponse diff;
    // The harmless change comes first on purpose. That it is not written either shows that every
    // path is checked before any file is touched.
    diff.changes.push_back({.path = "/harmless.txt", .change_kind = "A", .kind = 1});
    diff.changes.push_back({.path = hostile, .change_kind = "M", .kind = 1});
    script(kDiff, diff);

    auto merged = merge(ws, "dev" + name);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind(), CoreErrorKind::InvalidPath) << merged.error().to_string();
    EXPECT_FALSE(ws.exists("harmless.txt"));
    EXPECT_FALSE(fs::exists(ws.root.parent_path() / "x"));
    EXPECT_FALSE(ws.exists(".vesk/made"));
    EXPECT_EQ(vesk_testing::read_file(ws.root / ".vesk" / "workspace.mdb"), mdb);
    // Without this the scripted diff would stay in force for the next path.
    server_->restore(kDiff);
  }
}

TEST_F(MergeTest, ALinkOnTheWayIsRefused) {
  auto ws = seeded();
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  // "levels" lies inside the workspace by name but leads out of it, so a write that followed the
  // link would create outside/a.txt.
  fs::create_directory_symlink(outside, ws.root / "levels");
  server_->seed_revision({seed_put("levels/a.txt", "evil\n")}, "dev");
  auto merged = merge(ws, "dev");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), CoreErrorKind::InvalidPath);
  EXPECT_FALSE(fs::exists(outside / "a.txt"));
}

TEST_F(MergeTest, ADehydratedCleanFileKeepsItsIdentityAndLock) {
  auto ws = seeded();
  auto s = ws.state();
  // The reference points into `s`, so all edits must be made before `s` is saved; the node id is
  // copied out for the later comparison.
  auto& entry = s.entries.at("keep.txt");
  entry.is_dehydrated = true;
  entry.lock_token = "lk-held";
  entry.lock_owner = "alice";
  entry.properties["vesk:note"] = {'x'};
  const auto node_id = entry.node_id;
  ASSERT_NE(node_id, 0u);
  ws.save(s);
  server_->seed_revision({seed_put("keep.txt", "theirs keep\n")}, "dev");

  auto merged = merge(ws, "dev", {.no_commit = true});
  ASSERT_TRUE(merged) << merged.error().to_string();
  // The branch's content is now on disk, so the entry must stop being marked as dehydrated.
  EXPECT_EQ(ws.read("keep.txt"), "theirs keep\n");
  // The entry is updated in place and not rebuilt: a new one would have node id 0, as an added
  // file does, and would lose the lock and the properties.
  const auto after = ws.state().entries.at("keep.txt");
  EXPECT_EQ(after.scheduled_state, "modified");
  EXPECT_FALSE(after.is_dehydrated);
  EXPECT_EQ(after.node_id, node_id);
  EXPECT_EQ(after.lock_token, std::optional<std::string>("lk-held"));
  EXPECT_EQ(after.lock_owner, std::optional<std::string>("alice"));
  EXPECT_EQ(after.properties.count("vesk:note"), 1u);
}

}  // namespace ops_merge_test
}  // namespace vesk_client::ops
