// The branch commands and the commit graph on a workspace checked out from
// the reference server: what they send, the texts they give, and the
// refusal of a conflict marked resolved with its markers still in it.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/reference_server_fixture.hpp"
#include "vesk-client-ui/commands/local_diff.hpp"
#include "vesk-client-ui/commands/v2.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/checkout.hpp"
#include "vesk-client/ops/mod.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_branches_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Full gRPC paths, package and service, then method. They serve both to script replies and to pick
// out recorded calls, and calls() compares them exactly.
const std::string kCreateBranch = "/vesk.rpc.v1.RefService/CreateBranch";
const std::string kGetCommitGraph = "/vesk.rpc.v1.RefService/GetCommitGraph";
const std::string kListTrashRefs = "/vesk.rpc.v1.RefService/ListTrashRefs";

// Copies the characters as bytes through the view's range, so no terminating NUL ends up in the
// seeded file.
SeedChange put(std::string path, std::string_view content) {
  return SeedChange{std::move(path), SeedKind::File, false, std::vector<std::uint8_t>(content.begin(), content.end())};
}

// Decodes the first message of a recorded call. A failed decode marks the test as failed and
// returns an empty M, since the fatal checks cannot be used in a function that returns a value.
template <class M>
M sent_as(const vesk_client::test_support::RecordedCall& call) {
  auto decoded = vesk_core::pb::decode<M>(vesk_core::pb::Bytes(call.messages.at(0)));
  EXPECT_TRUE(decoded.has_value());
  return decoded ? *decoded : M{};
}

// Three text files that main and "feature" both changed since r1.
class BranchCommandsTest : public vesk_client::test_support::ReferenceFixture {
 public:
  // The order matters: r1 is the common base, then both branches change the same three files, so a
  // later merge conflicts in all of them. Login comes before the checkout and uses the same
  // transport. A fatal failure here keeps the test body from running.
  void SetUp() override {
    server_->seed_revision({put("a.txt", "base\n"), put("b.txt", "base\n"), put("c.txt", "base\n")});
    feature_rev_ = server_->seed_revision({put("a.txt", "feature\n"), put("b.txt", "feature\n"), put("c.txt", "feature\n")},
                                          "feature")
                       .rev;
    main_rev_ = server_->seed_revision({put("a.txt", "main\n"), put("b.txt", "main\n"), put("c.txt", "main\n")}).rev;
    auto login = run(vesk_client::ops::connect_and_login(origin(), vesk_client::test_support::kReferenceUser,
                                                         vesk_client::test_support::kReferencePassword, "", true,
                                                         false, transport_));
    ASSERT_TRUE(login) << login.error().to_string();
    auto checked_out = run(cmd_checkout(rt_, origin() + "/repos/studio", root(), true, {}, transport_));
    ASSERT_TRUE(checked_out) << checked_out.error();
  }

  // The port is asked from the running server, so no fixed port is needed.
  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server_->tls_port()); }
  std::string root() const { return (dir_ / "ws").string(); }
  std::string read(const std::string& rel) const { return vesk_testing::read_file(fs::path(root()) / rel); }
  void write(const std::string& rel, std::string_view content) const {
    vesk_testing::write_file(fs::path(root()) / rel, content);
  }

  vesk_client::workspace::WorkspaceState state() const {
    auto store = vesk_client::workspace::open_workspace_store_shared(root());
    EXPECT_TRUE(store) << store.error().to_string();
    if (!store) return {};
    auto loaded = vesk_client::workspace::load_state(**store);
    EXPECT_TRUE(loaded) << loaded.error().to_string();
    return loaded ? *loaded : vesk_client::workspace::WorkspaceState{};
  }
  // Loads the whole state with its tracked part, changes one field and saves both back, so the
  // rest of the checkout stays as it was. A fatal check in here leaves this helper only; the
  // calling test goes on.
  void set_branch_path(std::string path) const {
    auto store = vesk_client::workspace::open_workspace_store_shared(root());
    ASSERT_TRUE(store);
    auto loaded = vesk_client::workspace::load_tracked_state(**store);
    ASSERT_TRUE(loaded);
    loaded->state.branch_path = std::move(path);
    ASSERT_TRUE(vesk_client::workspace::save_state(**store, loaded->state, loaded->tracked));
  }
  std::string scheduled(const std::string& rel) const {
    const auto s = state();
    const auto it = s.entries.find(rel);
    return it == s.entries.end() ? "<none>" : it->second.scheduled_state;
  }
  // Keeps the order in which the calls were recorded. It sees everything since the last
  // clear_recorded, so a test that counts calls clears the record first.
  std::vector<vesk_client::test_support::RecordedCall> calls(const std::string& method) const {
    std::vector<vesk_client::test_support::RecordedCall> out;
    for (auto& c : server_->grpc().recorded())
      if (c.method == method) out.push_back(std::move(c));
    return out;
  }

  // Shared by the login in SetUp and the commands of the tests.
  vesk_client::transport::Transport transport_;
  // The heads after seeding. The expected texts are built from these, so they do not depend on how
  // the server numbers revisions.
  std::uint64_t feature_rev_ = 0;
  std::uint64_t main_rev_ = 0;
};

TEST_F(BranchCommandsTest, ABranchStartsFromTheBaseAsTypedOrElseTheCurrentBranch) {
  set_branch_path("");  // reads as "main"
  // The name is trimmed before it is sent. A base of blanks counts as none and becomes the current
  // branch, while one with other text goes out untouched, outer spaces included.
  struct Row {
    const char* name;
    std::optional<std::string> base;
    const char* sent_name;
    const char* sent_base;
  };
  const Row rows[] = {
      {"  art-pass ", std::nullopt, "art-pass", "main"},
      {"rig-pass", std::string(" \t "), "rig-pass", "main"},
      {"from-feature", std::string("feature"), "from-feature", "feature"},
      {"spaced", std::string(" feature "), "spaced", " feature "},  // the server reads it its own way
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the count of one below would include the calls of the earlier rows.
    server_->grpc().clear_recorded();
    auto created = run(cmd_create_branch(root(), row.name, row.base, "  for the art pass ", transport_));
    const auto sent = calls(kCreateBranch);
    ASSERT_EQ(sent.size(), 1u);
    const auto request = sent_as<rpc::CreateBranchRequest>(sent[0]);
    EXPECT_EQ(request.name, row.sent_name);
    EXPECT_EQ(request.source_branch, row.sent_base);
    EXPECT_EQ(request.description, "for the art pass");
    // The request leaves the revision open, so the new branch's head shows which revision the
    // server took from the base.
    EXPECT_EQ(request.source_rev, std::nullopt);
    EXPECT_EQ(request.protection, std::nullopt);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, row.sent_name);
    // The view makes this a comparison of text and not of pointers. The row with " feature " also
    // expects the feature head, so the server does find the branch despite the spaces.
    EXPECT_EQ(created->head_rev, std::string_view(row.sent_base) == "main" ? main_rev_ : feature_rev_);
    EXPECT_EQ(created->description, "for the art pass");
    // The workspace stays on main: creating a branch does not switch to it.
    EXPECT_FALSE(created->is_current);
    EXPECT_FALSE(created->is_protected());
    EXPECT_TRUE(created->allowed_writers().empty());
  }

  // The answer names the branch the workspace is on: that one is current.
  rpc::BranchInfo answer;
  // The reply is scripted, so the check does not depend on what the server does with a name it
  // already has. Only the name is set, and that alone makes the result current.
  answer.name = "main";
  server_->grpc().script(kCreateBranch, GrpcReply::message(vesk_core::pb::encode_to_vector(answer)));
  auto current = run(cmd_create_branch(root(), "main", std::nullopt, "", transport_));
  ASSERT_TRUE(current) << current.error();
  EXPECT_TRUE(current->is_current);
}

TEST_F(BranchCommandsTest, SwitchingParksTheEditsWhenAskedAndReportsTheMove) {
  write("a.txt", "local edit\n");
  // The local edit would be in the way of a switch, so this call asks for it to be put aside. The
  // name is trimmed here as well.
  auto created = run(cmd_switch_branch(rt_, root(), "  topic ", /*create=*/true, /*auto_stash=*/true, transport_));
  ASSERT_TRUE(created) << created.error();
  // A new branch starts at the revision the workspace is on, so both numbers are the same and no
  // file is added, changed or deleted.
  EXPECT_EQ(*created, fmt::format("Switched to 'topic' (r{0} -> r{0}, +0 ~0 -0)", main_rev_));
  EXPECT_EQ(server_->head("topic"), main_rev_);
  EXPECT_EQ(read("a.txt"), "main\n") << "the edit went into a shelf";

  // The edit is already on the shelf and the files are clean, so this switch needs no stashing.
  // All three seeded files differ between the branches, hence ~3.
  auto switched = run(cmd_switch_branch(rt_, root(), " feature", false, false, transport_));
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(*switched, fmt::format("Switched to 'feature' (r{} -> r{}, +0 ~3 -0)", main_rev_, feature_rev_));
  EXPECT_EQ(read("b.txt"), "feature\n");

  // Without the create flag an unknown name is an error, and the text must name the branch.
  auto missing = run(cmd_switch_branch(rt_, root(), "nowhere", false, false, transport_));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nowhere"), std::string::npos) << missing.error();
}

// One outcome is filled step by step. The committed revision adds "at r9" to the clean text;
// conflicts then replace that text altogether, although the revision is still set.
TEST(MergeOutcomeText, SaysWhatTheOutcomeHolds) {
  vesk_client::ops::MergeOutcome outcome;
  outcome.source_branch = "feature";
  outcome.source_rev = 7;
  EXPECT_EQ(merge_outcome_text(outcome), "Merged 'feature' (r7) cleanly");
  outcome.committed_rev = 9;
  EXPECT_EQ(merge_outcome_text(outcome), "Merged 'feature' (r7) cleanly at r9");
  outcome.conflicts = {"a.txt", "b.txt", "c.txt"};
  EXPECT_EQ(merge_outcome_text(outcome), "Merge completed with 3 conflict(s) — open Conflicts Workbench to resolve");
}

TEST_F(BranchCommandsTest, AConflictedMergeIsASuccessAndMarkersBlockAResolveAsWorking) {
  // Conflicts are part of a successful result, so a caller has to read the text, not just the
  // success, to learn of them.
  auto merged = run(cmd_merge_branch(rt_, root(), "  feature ", false, transport_));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(*merged, "Merge completed with 3 conflict(s) — open Conflicts Workbench to resolve");
  // Fatal, because the refusal below proves nothing unless the merge really left markers in the
  // file.
  ASSERT_NE(read("a.txt").find("<<<<<<<"), std::string::npos);

  // The refusal comes before any change of state, so the file stays scheduled as conflicted and
  // can be resolved later.
  auto refused = run(cmd_resolve_conflict(root(), "a.txt", "working"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to mark `a.txt` resolved: residual conflict markers (`<<<<<<<`) detected!");
  EXPECT_EQ(scheduled("a.txt"), "conflicted") << "nothing was resolved";

  // One rule for the workbench and the refusal: a file that is not UTF-8
  // (Latin-1 "é") holds no markers for either, so "Mark Resolved", which
  // the workbench offers for it, is not refused.
  const std::string latin1 = "caf\xE9\n<<<<<<< mine\nmain\n=======\nfeature\n>>>>>>> theirs\n";
  write("b.txt", latin1);
  const auto listed = list_conflicts_for_ui(root());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  // a.txt and c.txt still have what the merge wrote, so the rewritten b.txt is the one row without
  // markers.
  for (const ConflictRow& row : *listed) EXPECT_EQ(row.has_markers, row.path != "b.txt") << row.path;
  auto offered = run(cmd_resolve_conflict(root(), "b.txt", "working"));
  EXPECT_EQ(offered ? *offered : offered.error(), "Resolved `b.txt` using `working`");
  // Resolving as "working" keeps the file byte for byte; the text is not converted.
  EXPECT_EQ(read("b.txt"), latin1);

  // A FIFO where the working file was is opened without waiting for a
  // writer: the check answers at once and the resolve goes on.
  fs::remove(root() + "/c.txt");
  // mkfifo fails if the name exists, which is why the file is removed first. An ordinary open for
  // reading would block here, as nothing writes to the FIFO.
  ASSERT_EQ(::mkfifo((root() + "/c.txt").c_str(), 0600), 0);
  auto fifo = run(cmd_resolve_conflict(root(), "c.txt", "working"));
  EXPECT_EQ(fifo ? *fifo : fifo.error(), "Resolved `c.txt` using `working`");

  // Only the exact word is checked; other modes are resolve_conflict's.
  struct Row {
    const char* path;
    const char* mode;
    std::string result;
  };
  // The rows run in order on one workspace. The unknown mode fails and leaves a.txt in conflict,
  // so the second row still has something to resolve. c.txt was resolved through the FIFO above,
  // so a second attempt finds no conflict. Path and mode are repeated in the text as they were
  // typed.
  const Row rows[] = {
      {"a.txt", "bogus", "Invalid argument: Invalid conflict resolution mode 'bogus' (expected mine, theirs, working, or base)"},
      {"/a.txt", "Working", "Resolved `/a.txt` using `Working`"},
      {"c.txt", "working", "Invalid argument: No active conflict on 'c.txt' to resolve"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.path, row.mode));
    auto resolved = run(cmd_resolve_conflict(root(), row.path, row.mode));
    // Takes the text or the error, whichever there is, so one comparison serves rows that succeed
    // and rows that fail.
    EXPECT_EQ(resolved ? *resolved : resolved.error(), row.result);
  }
  EXPECT_NE(read("a.txt").find("<<<<<<<"), std::string::npos) << "kept as it was";
}

TEST_F(BranchCommandsTest, TheGraphKeepsTheServersOrderAndStandsWithoutItsTrash) {
  set_branch_path("");  // reads as "main"
  rpc::GetCommitGraphResponse graph;
  // No listed branch has this name, so the value must come straight from the reply.
  graph.default_branch = "trunk";
  // The names are in no sorted order, so sorting on the way would show. "Main" and "main" differ
  // in case alone, and just the exact match may be marked current.
  for (const char* name : {"zeta", "Main", "main"}) {
    rpc::BranchInfo b;
    b.name = name;
    b.head_rev = 3;
    graph.branches.push_back(b);
  }
  // Sits on the first branch only. The rule's first flag makes is_protected() true, and its list
  // is what allowed_writers() returns.
  graph.branches[0].protection = rpc::BranchProtectionRule{true, false, true, false, {"lead"}};
  rpc::TagInfo tag;
  tag.name = "v1";
  tag.target_rev = 2;
  tag.message = "first";
  tag.tagger = "alice";
  tag.created_at_utc = 1700000000;
  tag.immutable = true;
  graph.tags = {tag};
  // Fills the lists with differing values, so a mix-up of heads, tags and paths shows in the
  // comparison below. The count of changed paths is 4 with a single sample path, so it cannot be
  // derived from the samples.
  rpc::RevisionInfo merge;
  merge.rev = 3;
  merge.author = "alice";
  merge.message = "merge";
  merge.branch = "main";
  merge.parent_revs = {2, 1};
  merge.branch_heads = {"main"};
  merge.tags = {"v2"};
  merge.sample_paths = {"a.txt"};
  merge.changed_paths_count = 4;
  merge.amend_count = 1;
  merge.reverts_rev = 1;
  // Nothing but the number is set, to show that a revision without parents comes through with an
  // empty list.
  rpc::RevisionInfo first;
  first.rev = 1;
  graph.revisions = {merge, first};
  server_->grpc().script(kGetCommitGraph, GrpcReply::message(vesk_core::pb::encode_to_vector(graph)));

  rpc::ListTrashRefsResponse trash;
  // t-2 comes before t-1, so the bin too must keep the order of the reply.
  trash.items = {rpc::TrashRefInfo{"t-2", "branch", "old", 1, "bob", 10, 20},
                 rpc::TrashRefInfo{"t-1", "tag", "v0", 1, "ann", 5, 15}};
  server_->grpc().script(kListTrashRefs, GrpcReply::message(vesk_core::pb::encode_to_vector(trash)));

  auto loaded = run(cmd_load_commit_graph(root(), 120, transport_));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->default_branch, "trunk");
  EXPECT_EQ(loaded->current_branch, "main");
  ASSERT_EQ(loaded->branches.size(), 3u);
  EXPECT_EQ(loaded->branches[0].name, "zeta");
  EXPECT_TRUE(loaded->branches[0].is_protected());
  EXPECT_EQ(loaded->branches[0].allowed_writers(), std::vector<std::string>{"lead"});
  EXPECT_EQ((std::vector<bool>{loaded->branches[0].is_current, loaded->branches[1].is_current,
                               loaded->branches[2].is_current}),
            (std::vector<bool>{false, false, true}));
  EXPECT_EQ(loaded->tags, std::vector<vesk_client::ops::TagView>({{"v1", 2, "first", "alice", 1700000000, true}}));
  ASSERT_EQ(loaded->revisions.size(), 2u);
  // Compares the whole view at once. The time is 0 because the scripted revision sets none, and
  // the parents stay as 2, 1 and are not sorted.
  EXPECT_EQ(loaded->revisions[0],
            (vesk_client::ops::RevisionView{3, "alice", 0, "merge", "main", {2, 1}, {"main"}, {"v2"}, {"a.txt"}, 4, 1}));
  EXPECT_TRUE(loaded->revisions[1].parent_revs.empty());
  ASSERT_EQ(loaded->trash_refs.size(), 2u);
  EXPECT_EQ(loaded->trash_refs[0], (vesk_client::ops::TrashRefView{"t-2", "branch", "old", 1, "bob", 10, 20}));
  EXPECT_EQ(loaded->trash_refs[1].trash_id, "t-1");
  const auto asked = calls(kGetCommitGraph);
  ASSERT_EQ(asked.size(), 1u);
  const auto request = sent_as<rpc::GetCommitGraphRequest>(asked[0]);
  // The limit given to the command reaches the server as it is, and the option text is left empty.
  EXPECT_EQ(request.option_text, "");
  EXPECT_EQ(request.limit, 120u);

  // A trash bin that cannot be listed leaves the graph whole.
  server_->grpc().script(kListTrashRefs, GrpcReply::status(14, "trash is offline"));
  auto without_trash = run(cmd_load_commit_graph(root(), 120, transport_));
  ASSERT_TRUE(without_trash) << without_trash.error();
  EXPECT_EQ(without_trash->branches, loaded->branches);
  EXPECT_EQ(without_trash->revisions, loaded->revisions);
  EXPECT_TRUE(without_trash->trash_refs.empty());

  // A graph that cannot be had is the failure, and the trash is not asked.
  server_->grpc().clear_recorded();
  // Status 7 is PERMISSION_DENIED. The record was cleared just before, because the two earlier
  // loads did ask for the trash and would spoil the check for no calls.
  server_->grpc().script(kGetCommitGraph, GrpcReply::status(7, "no graph for you"));
  auto failed = run(cmd_load_commit_graph(root(), 120, transport_));
  ASSERT_FALSE(failed);
  // The server's own message must reach the caller inside the error text.
  EXPECT_NE(failed.error().find("no graph for you"), std::string::npos) << failed.error();
  EXPECT_TRUE(calls(kListTrashRefs).empty());
}

// Nothing is scripted here, so the graph comes from the seeded server and the branch from the
// state the checkout wrote.
TEST_F(BranchCommandsTest, TheRealServersGraphNamesTheWorkspacesBranch) {
  auto loaded = run(cmd_load_commit_graph(root(), 120, transport_));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->default_branch, "main");
  EXPECT_EQ(loaded->current_branch, "main");
  // Collecting the names proves two things in one comparison: that exactly one branch is current,
  // and that it is main.
  std::vector<std::string> current;
  for (const auto& b : loaded->branches)
    if (b.is_current) current.push_back(b.name);
  EXPECT_EQ(current, std::vector<std::string>{"main"});
  EXPECT_FALSE(loaded->revisions.empty());
}

}  // namespace commands_branches_test
}  // namespace vesk_client_ui::commands
