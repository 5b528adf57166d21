// The cherry-pick of one server revision into real workspaces: what it asks
// the server, what it writes and records, the refusals that change nothing,
// and the texts the command gives.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace ui_cherry_pick_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Runs a cherry-pick against the fixture's server and a workspace on disk, then checks it from
// three sides: the recorded requests, the files on disk and the stored entries and operations. The
// fixture seeds a base and a picked revision and records the workspace as an unedited copy of the
// base. A test then bends one part of that, such as a local edit, a placeholder or a scripted
// reply, and runs the pick. Scripted replies are put back with restore before a later step needs
// the real answer. These paths pick which recorded calls are read and which replies are replaced.
const std::string kGetLog = "/vesk.rpc.v1.RepoService/GetLog";
const std::string kDiffRevisions = "/vesk.rpc.v1.RepoService/DiffRevisions";
const std::string kCommitSession = "/vesk.rpc.v1.TransferService/CommitSession";

// r1 has a.txt and b.txt; the picked revision, on "feature" from r1,
// changes both, adds c.txt and deletes d.txt.
class CherryPickTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  // The order matters: the two revisions are seeded first because their numbers go into the state,
  // the entries are added after the reset and written by save(), and the recorded calls are
  // cleared last. Without that last step, set-up traffic could mix with the calls that the tests
  // count or read by index.
  void SetUp() override {
    base_ = server_->seed_revision({file("a.txt", "one\ntwo\nthree\n"), file("b.txt", "b\n"), file("d.txt", "d\n")}).rev;
    // The entry for d.txt is spelled out because file() leaves the deletion flag false; here it is
    // true and there is no content.
    picked_ = server_->seed_revision({file("a.txt", "one\nTWO\nthree\n"), file("b.txt", "b2\n"), file("c.txt", "c\n"),
                                      SeedChange{"d.txt", SeedKind::File, true, {}}},
                                     "feature", "Hero pass")
                  .rev;
    reset_state();
    state.base_rev = base_;
    // Both byte arguments equal the base revision's content, so the pick starts from files without
    // local edits. The conflict test overwrites a.txt afterwards.
    tracked_file("a.txt", {bytes_of("one\ntwo\nthree\n")}, "clean", bytes_of("one\ntwo\nthree\n"));
    tracked_file("b.txt", {bytes_of("b\n")}, "clean", bytes_of("b\n"));
    tracked_file("d.txt", {bytes_of("d\n")}, "clean", bytes_of("d\n"));
    save();
    server_->grpc().clear_recorded();
  }
  static SeedChange file(std::string path, std::string_view content) {
    return SeedChange{std::move(path), SeedKind::File, false, bytes_of(content)};
  }
  std::string root() const { return workspace_dir().string(); }
  std::string read(const std::string& rel) const { return vesk_testing::read_file(workspace_dir() / rel); }
  // symlink_status does not follow links, so a dangling link left under the name would still count
  // as present.
  bool on_disk(const std::string& rel) const { return fs::exists(fs::symlink_status(workspace_dir() / rel)); }
  std::string scheduled(const std::string& rel) const {
    const auto s = stored();
    const auto it = s.entries.find(rel);
    return it == s.entries.end() ? "<none>" : it->second.scheduled_state;
  }
  // Goes through the command, so error() and the value are the texts a user reads.
  // EntriesOfWrittenFiles calls the operation directly instead, because it needs the structured
  // outcome and the no_commit switch.
  CommandResult<std::string> pick(std::uint64_t rev) { return run(cmd_cherry_pick(rt_, root(), rev, transport_)); }
  // Replaces the server's diff with a chosen list of paths and change letters, which lets a test
  // send path spellings that no seeded revision has. An empty list gives a valid reply with no
  // changes.
  void script_changes(const std::vector<std::pair<std::string, std::string>>& changes) {
    rpc::DiffRevisionsResponse reply;
    for (const auto& [path, kind] : changes) {
      rpc::DiffChange change;
      change.path = path;
      change.change_kind = kind;
      change.kind = 1;
      reply.changes.push_back(change);
    }
    server_->grpc().script(kDiffRevisions, GrpcReply::message(vesk_core::pb::encode_to_vector(reply)));
  }

  std::uint64_t base_ = 0;
  std::uint64_t picked_ = 0;
};

TEST_F(CherryPickTest, ACleanPickWritesRemovesRecordsOnceAndCommits) {
  auto picked = pick(picked_);
  ASSERT_TRUE(picked) << picked.error();
  const auto log = calls(kGetLog);
  // One log request must be enough: the range starts and ends at the picked revision and the limit
  // is 1.
  ASSERT_EQ(log.size(), 1u);
  const auto asked = decoded<rpc::GetLogRequest>(log[0]);
  EXPECT_EQ(asked.path, "/");
  EXPECT_EQ(asked.from_rev, picked_);
  EXPECT_EQ(asked.to_rev, picked_);
  EXPECT_EQ(asked.limit, 1u);
  const auto diff = decoded<rpc::DiffRevisionsRequest>(calls(kDiffRevisions).at(0));
  EXPECT_EQ(diff.from_rev, base_);  // the first parent
  EXPECT_EQ(diff.to_rev, picked_);
  EXPECT_FALSE(diff.include_text_diff);

  EXPECT_EQ(read("a.txt"), "one\nTWO\nthree\n");
  EXPECT_EQ(read("b.txt"), "b2\n");
  EXPECT_EQ(read("c.txt"), "c\n");
  EXPECT_FALSE(on_disk("d.txt"));
  const auto ops = operations();
  ASSERT_FALSE(ops.empty());
  std::size_t records = 0;
  // Each comparison adds 0 or 1, so the sum counts the operations recorded under this command
  // line. Four changed paths must still give a single record.
  for (const auto& op : ops) records += op.command_invoked == fmt::format("vesk cherry-pick r{}", picked_);
  EXPECT_EQ(records, 1u);
  const std::uint64_t committed = server_->head();
  // The commit makes a revision newer than the picked one, and the text names that new number, not
  // the source's.
  EXPECT_GT(committed, picked_);
  EXPECT_EQ(*picked, fmt::format("Cherry-picked r{} cleanly as r{}", picked_, committed));
  const auto c = server_->file(committed, "c.txt");
  ASSERT_TRUE(c);
}

TEST_F(CherryPickTest, AConflictStillAppliesTheOtherFilesAndCommitsNothing) {
  // The second line now differs on all three sides: "two" in the base, "TWO" in the picked
  // revision and "MINE" on disk. No side can be taken silently, so a.txt has to conflict.
  vesk_testing::write_file(workspace_dir() / "a.txt", "one\nMINE\nthree\n");
  auto picked = pick(picked_);
  // A conflict is a successful result with its own text, not an error.
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked,
            fmt::format("Cherry-picked r{} with 1 conflict(s) — resolve in Conflicts Workbench", picked_));
  EXPECT_EQ(read("b.txt"), "b2\n");
  EXPECT_EQ(read("c.txt"), "c\n");
  EXPECT_NE(read("a.txt").find("<<<<<<<"), std::string::npos);
  // One conflicted file holds back the whole commit, although b.txt and c.txt were applied without
  // trouble.
  EXPECT_TRUE(calls(kCommitSession).empty());
}

TEST_F(CherryPickTest, EntriesOfWrittenFiles) {
  // b.txt is a clean placeholder: overwritten without a merge. c.txt is
  // missing: a new "added" entry in "default".
  state.entries.at("b.txt").is_dehydrated = true;
  // These bytes match neither the base nor the picked content. Treated as a local edit they would
  // conflict, so the empty conflict list below shows that the placeholder flag was honoured.
  vesk_testing::write_file(workspace_dir() / "b.txt", "placeholder");
  save();
  // With no_commit the scheduled states stay in the store, where they can be read, and
  // committed_rev stays empty.
  auto picked = vesk_client::ops::cherry_pick(rt_, workspace_dir(), picked_, /*no_commit=*/true, transport_);
  auto outcome = run(std::move(picked));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(outcome->conflicts.empty());
  EXPECT_EQ(outcome->committed_rev, std::nullopt);
  EXPECT_EQ(read("b.txt"), "b2\n");
  const auto after = stored();
  EXPECT_EQ(after.entries.at("b.txt").scheduled_state, "modified");
  EXPECT_FALSE(after.entries.at("b.txt").is_dehydrated);
  const auto& added = after.entries.at("c.txt");
  EXPECT_EQ(added.scheduled_state, "added");
  EXPECT_EQ(added.changelist_id, "default");
  // The entry's key has no leading slash, while its repo_path does.
  EXPECT_EQ(added.repo_path, "/c.txt");
  EXPECT_EQ(after.entries.at("a.txt").scheduled_state, "modified");
  EXPECT_EQ(after.entries.at("d.txt").scheduled_state, "deleted");
}

TEST_F(CherryPickTest, RefusalsComeBeforeAnythingChanges) {
  // r0: refused before any store opens (there is none here).
  auto r0 = run(cmd_cherry_pick(rt_, (dir_ / "nowhere").string(), 0, transport_));
  // The folder does not exist, so getting the r0 text instead of a missing-workspace error proves
  // that the revision is checked first.
  ASSERT_FALSE(r0);
  EXPECT_EQ(r0.error(), "Invalid argument: Cannot cherry-pick initial revision r0");

  // A log without the revision: not found, before any file changes.
  server_->grpc().script(kGetLog, GrpcReply::message(vesk_core::pb::encode_to_vector(rpc::GetLogResponse{})));
  auto unknown = pick(picked_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), fmt::format("Not found: Revision r{} not found", picked_));
  EXPECT_EQ(read("b.txt"), "b\n");
  server_->restore(kGetLog);

  // A hostile path anywhere in the diff: no file changes, nothing recorded.
  const auto before = operations().size();
  for (const char* hostile : {"../x", "/.vesk/x"}) {
    SCOPED_TRACE(hostile);
    // The good path comes first on purpose: if paths were checked one by one while applying, b.txt
    // would already hold "b2" when the second one is refused.
    script_changes({{"/b.txt", "M"}, {hostile, "A"}});
    auto refused = pick(picked_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Invalid path"), std::string::npos) << refused.error();
    EXPECT_EQ(read("b.txt"), "b\n");
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_EQ(operations().size(), before);
  }
}

TEST_F(CherryPickTest, BasesSkippedPathsEmptyRevisionsAndRefusedCommits) {
  // No parents: the revision before is the base. "/" is skipped.
  rpc::GetLogResponse log;
  // The added revision gets only a number and a message, so its parents stay empty.
  log.revisions.resize(1);
  log.revisions[0].rev = picked_;
  log.revisions[0].message = "no parents";
  server_->grpc().script(kGetLog, GrpcReply::message(vesk_core::pb::encode_to_vector(log)));
  // The root is padded with blanks here and must still be recognised and skipped, not refused as a
  // bad path.
  script_changes({{" / ", "M"}, {"/c.txt", "A"}});
  auto picked = pick(picked_);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(decoded<rpc::DiffRevisionsRequest>(calls(kDiffRevisions).at(0)).from_rev, picked_ - 1);
  EXPECT_EQ(read("c.txt"), "c\n");
  server_->restore(kGetLog);

  // Nothing to apply: the commit has nothing to send, which is still clean.
  server_->grpc().clear_recorded();
  script_changes({});
  auto empty = pick(picked_);
  ASSERT_TRUE(empty) << empty.error();
  // No revision was made, so the text ends without the "as r..." part.
  EXPECT_EQ(*empty, fmt::format("Cherry-picked r{} cleanly", picked_));

  // A commit the server refuses is told; the applied file stays.
  server_->restore(kDiffRevisions);
  server_->fail_with_kind(kCommitSession, 9, "branch is frozen", "AccessDenied");
  auto refused = pick(picked_);
  ASSERT_FALSE(refused);
  // Only the start is compared because the reason for the failure follows it. The prefix tells the
  // user that the pick itself was applied.
  EXPECT_TRUE(refused.error().starts_with(fmt::format("Cherry-picked r{}, but the commit failed: ", picked_)))
      << refused.error();
  EXPECT_EQ(read("b.txt"), "b2\n");
}

}  // namespace ui_cherry_pick_test
}  // namespace vesk_client_ui::commands
