/*
 * Runs create_and_switch_branch against the fixture's server and checks what it leaves behind: the
 * outcome, the files, the saved workspace state, the recorded commands and the requests sent. A
 * test first calls seed(), which fixes the two revisions, then checks out a workspace, alters it
 * and switches through switch_in(). That helper forgets earlier requests, so the request counts
 * describe the switch alone. Those counts tell the direct path from the fallback to switch_branch.
 * The later tests cover failures around parking, the recorded snapshots and the notice to the
 * agent.
 */
#include "vesk-client/ops/branch.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "oslayer/fault.hpp"
#include "support/checkout_fixture.hpp"
#include "support/fake_agent.hpp"
#include "support/recorded_snapshots.hpp"
#include "vesk-client/ops/shelves.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/ipc/ipc.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_branch_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using test_support::CheckedOutWorkspace;
using test_support::seed_put;
using vesk_core::error::CoreErrorKind;

// Full gRPC method paths, used as keys to pick recorded calls. They have to match the service
// names exactly, since took_switch_path() compares a count and a wrong path would not show up as
// an error there.
const std::string kResolve = "/vesk.rpc.v1.RefService/ResolveRef";
const std::string kCreateBranch = "/vesk.rpc.v1.RefService/CreateBranch";
const std::string kHead = "/vesk.rpc.v1.RepoService/GetHead";

// Shared ground for the switch tests: two known revisions, one call that runs the switch, and two
// questions asked of the recorded requests.
class BranchTest : public test_support::CheckoutFixture {
 public:
  // r1: a.txt and b.txt on main; r2: a.txt changed on main; "feature" at r2.
  void seed() {
    // The revisions differ in a.txt alone. An edit to b.txt therefore does not collide with the
    // move from r1 to r2, and a switch between them counts one modified file.
    r1_ = server_->seed_revision({seed_put("a.txt", "a1\n"), seed_put("b.txt", "b1\n")}).rev;
    r2_ = server_->seed_revision({seed_put("a.txt", "a2\n")}).rev;
    server_->set_branch_head("feature", r2_);
  }
  // Runs the switch to its end and hands back the result, errors included, so that a test can
  // check failures too. The workspace is read again through ws afterwards.
  vesk_core::CoreResult<BranchSwitchOutcome> switch_in(const CheckedOutWorkspace& ws, std::string branch,
                                                       SwitchBranchOptions options) {
    // The checkout before this talks to the same server. Without the clearing, its requests would
    // be counted as the switch's own and took_switch_path() could give the wrong answer.
    server_->grpc().clear_recorded();
    return run(create_and_switch_branch(rt_, ws.root, std::move(branch), std::move(options), transport_));
  }
  // Gives the names in the order they were recorded and exactly as sent, so a name such as
  // "/topic/" still shows its slashes.
  std::vector<std::string> resolved_names() const {
    std::vector<std::string> out;
    for (const auto& r : requests<vr::ResolveRefRequest>(kResolve)) out.push_back(r.ref_name);
    return out;
  }
  // switch_branch asks for the head again: one GetHead call means the
  // direct path.
  bool took_switch_path() const { return calls(kHead) > 1; }

  // Both stay 0 until seed() has run, so a checkout at r1_ or r2_ has to come after it.
  std::uint64_t r1_ = 0, r2_ = 0;
};

// Each row gets its own workspace, an optional setup, one switch, a check of the path taken and an
// optional closer check. The rows share one server, so a branch that one row creates is still
// there for the rows after it; that is why the two creating rows use different names.
TEST_F(BranchTest, EdgeTable) {
  struct Row {
    const char* name;
    std::string branch;
    SwitchBranchOptions options;
    std::function<void(CheckedOutWorkspace&)> setup;
    bool switch_path;
    // An ASSERT in one of these lambdas leaves that lambda alone; the loop then goes on with the
    // next row.
    std::function<void(const CheckedOutWorkspace&, const BranchSwitchOutcome&, BranchTest&)> check;
    bool at_head = false;  // the workspace starts at r2 rather than r1
  };
  // Rewrites the saved state and leaves the files alone, so the workspace looks as if it had no
  // base revision.
  const auto base_rev_zero = [](CheckedOutWorkspace& ws) {
    auto s = ws.state();
    s.base_rev = 0;
    ws.save(s);
  };
  // The table is built while r1_ and r2_ are still 0. The checks reach the revisions through their
  // BranchTest argument when they run, after seed(); copying the numbers into a row here would
  // freeze them at 0.
  const std::vector<Row> rows = {
      {"park without changes parks nothing",
       "feature",
       {.park_local_edits = true},
       nullptr,
       false,
       [](const CheckedOutWorkspace& ws, const BranchSwitchOutcome& o, BranchTest& t) {
         EXPECT_FALSE(o.parked_shelf_id);
         // Compares the whole outcome in one go: r1 to r2 with one modified file. delta_extra is
         // taken from the outcome itself, so this comparison says nothing about its value.
         EXPECT_EQ(o, (BranchSwitchOutcome{"feature", std::nullopt, t.r1_, t.r2_, 0, 1, 0, o.delta_extra, true, false}));
         EXPECT_EQ(ws.read("a.txt"), "a2\n");
         EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk switch main -> feature"}));
         EXPECT_EQ(ws.state().branch_path, "feature");
         EXPECT_EQ(ws.state().base_rev, t.r2_);
       }},
      {"park with changes shelves them locally",
       "feature",
       {.park_local_edits = true},
       [](CheckedOutWorkspace& ws) { ws.write("b.txt", "b local\n"); },
       false,
       [](const CheckedOutWorkspace& ws, const BranchSwitchOutcome& o, BranchTest&) {
         // The lines below dereference the id, so the check has to stop here when it is empty.
         ASSERT_TRUE(o.parked_shelf_id);
         // A local shelf id is the prefix and eight lowercase hex digits, for example
         // local-shelf-0a1b2c3d.
         EXPECT_TRUE(std::regex_match(*o.parked_shelf_id, std::regex("local-shelf-[0-9a-f]{8}")));
         // Parking took the edit out of the working file, so b.txt is back at its base content
         // after the switch.
         EXPECT_EQ(ws.read("b.txt"), "b1\n");
         const auto shelf = vesk_testing::read_file(local_shelf_path(ws.root, *o.parked_shelf_id));
         EXPECT_NE(shelf.find("\"b.txt\""), std::string::npos);
         EXPECT_EQ(shelf.find("Auto-stash"), std::string::npos);
         // The list runs from newest to oldest. Read from the end: the shelving's own revert, the
         // shelve entry, the revert that sweeps up after it, then the switch.
         EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk switch main -> feature", "vesk revert",
                                                           fmt::format("vesk shelve {}", *o.parked_shelf_id),
                                                           "vesk revert"}));
       }},
      {"changes without parking take the switch path",
       "feature",
       {},
       [](CheckedOutWorkspace& ws) { ws.write("b.txt", "b local\n"); },
       true,
       [](const CheckedOutWorkspace& ws, const BranchSwitchOutcome& o, BranchTest& t) {
         // Nothing is parked here. The edit survives because b.txt is the same in r1 and r2, and
         // the one modified file is a.txt.
         EXPECT_FALSE(o.parked_shelf_id);
         EXPECT_EQ(o.to_rev, t.r2_);
         EXPECT_EQ(o.added, 0u);
         EXPECT_EQ(o.removed, 0u);
         EXPECT_EQ(o.modified, 1u);
         EXPECT_EQ(o.delta_extra, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
         EXPECT_EQ(ws.read("b.txt"), "b local\n");
         EXPECT_EQ(ws.read("a.txt"), "a2\n");
         EXPECT_EQ(ws.state().branch_path, "feature");
       }},
      {"base revision 0", "feature", {}, base_rev_zero, true,
       [](const CheckedOutWorkspace&, const BranchSwitchOutcome& o, BranchTest&) { EXPECT_FALSE(o.had_base); }},
      {"no root id",
       "feature",
       {},
       [](CheckedOutWorkspace& ws) {
         auto s = ws.state();
         // Without the root id of the base the direct path is not taken, although the base
         // revision itself is still set.
         s.base_root_node_rev_id.reset();
         ws.save(s);
       },
       true,
       nullptr},
      {"a changed fingerprint",
       "feature",
       {},
       [](CheckedOutWorkspace& ws) {
         auto s = ws.state();
         // The digest of an unrelated text stands in for rules that differ from the server's. A
         // mismatch is enough to send the switch down the other path.
         s.authz_fingerprint = vesk_core::hash::blake3_digest(std::string_view("other rules"));
         ws.save(s);
       },
       true,
       nullptr},
      {"the same revision needs no second ResolveRef",
       "feature",
       {},
       nullptr,
       false,
       [](const CheckedOutWorkspace& ws, const BranchSwitchOutcome& o, BranchTest& t) {
         // The workspace starts at r2 and feature is at r2 as well. One lookup answers for both
         // ends, no file changes, and the switch is still recorded as a command.
         EXPECT_EQ(t.resolved_names(), std::vector<std::string>{"feature"});
         EXPECT_FALSE(o.detached);
         EXPECT_EQ(o, (BranchSwitchOutcome{"feature", std::nullopt, t.r2_, t.r2_, 0, 0, 0, o.delta_extra, true, false}));
         EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk switch main -> feature"}));
       },
       true},
      {"a revision target is detached",
       "r1",
       {},
       nullptr,
       true,  // the server has no access-rules fingerprint for a revision name
       [](const CheckedOutWorkspace&, const BranchSwitchOutcome& o, BranchTest& t) {
         // The workspace already stands at r1, so no files come or go. What changes is that the
         // target is a revision name, which makes the result detached.
         EXPECT_TRUE(o.detached);
         EXPECT_EQ(o.branch, "r1");
         EXPECT_EQ(o.to_rev, t.r1_);
         EXPECT_EQ(o.added, 0u);
         EXPECT_EQ(o.removed, 0u);
       }},
      {"another revision resolves the base",
       "feature",
       {.detach = true},
       nullptr,
       false,
       [](const CheckedOutWorkspace&, const BranchSwitchOutcome& o, BranchTest& t) {
         // The target resolves to r2 while the base is r1, so the base is looked up too, by its
         // revision name. The detach option marks the outcome as detached even though the target
         // is a branch.
         EXPECT_EQ(t.resolved_names(), (std::vector<std::string>{"feature", fmt::format("r{}", t.r1_)}));
         EXPECT_TRUE(o.detached);
       }},
      {"create from the current branch",
       "/topic/",
       {.create = true},
       nullptr,
       false,
       [](const CheckedOutWorkspace& ws, const BranchSwitchOutcome& o, BranchTest& t) {
         // The first lookup carries the name as typed, while the create request and the outcome
         // carry it without the outer slashes. The source is the workspace's branch, not its
         // revision: main is at r2, so a workspace at r1 moves forward to r2.
         const auto sent = t.requests<vr::CreateBranchRequest>(kCreateBranch);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].name, "topic");
         EXPECT_EQ(sent[0].source_branch, "main");
         EXPECT_FALSE(sent[0].source_rev);
         EXPECT_EQ(t.resolved_names().at(0), "/topic/");
         EXPECT_EQ(o.branch, "topic");
         EXPECT_EQ(o.to_rev, t.r2_);
         EXPECT_EQ(t.server_->head("topic"), t.r2_);
         EXPECT_EQ(ws.read("a.txt"), "a2\n");
       }},
      {"create from a start point",
       "topic2",
       {.start_point = "old", .create = true},
       nullptr,
       false,
       [](const CheckedOutWorkspace&, const BranchSwitchOutcome& o, BranchTest& t) {
         // The start point replaces the current branch as the source. "old" is at r1, so the new
         // branch begins there and the workspace's revision does not change, unlike in the row
         // before.
         EXPECT_EQ(t.requests<vr::CreateBranchRequest>(kCreateBranch).at(0).source_branch, "old");
         EXPECT_EQ(o.to_rev, t.r1_);
         EXPECT_FALSE(o.detached);
       }},
  };
  seed();
  // Gives the start point row a branch whose head differs from main's; with both at r2 the row
  // could not tell which source was used.
  server_->set_branch_head("old", r1_);
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A running number gives each row a directory of its own, so edits and state from one row do
    // not reach another.
    auto ws = checkout(fmt::format("row{}", n++), row.at_head ? r2_ : r1_);
    if (row.setup) row.setup(ws);
    auto outcome = switch_in(ws, row.branch, row.options);
    // Ends the whole test, since the lines below dereference the outcome.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(took_switch_path(), row.switch_path);
    if (row.check) row.check(ws, *outcome, *this);
  }
}

// The name is checked before anything is done. With parking asked for and an edit present, a later
// check would already have shelved b.txt; here no request goes out, no command is recorded and the
// edit stays in place.
TEST_F(BranchTest, InvalidNameIsRefusedBeforeTheServer) {
  seed();
  auto ws = checkout("ws", r1_);
  ws.write("b.txt", "b local\n");
  auto outcome = switch_in(ws, "bad..name", {.create = true, .park_local_edits = true});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().to_string().find("illegal sequence"), std::string::npos) << outcome.error().to_string();
  EXPECT_TRUE(server_->grpc().recorded().empty());
  EXPECT_TRUE(ws.commands().empty());
  EXPECT_EQ(ws.read("b.txt"), "b local\n");
}

// Parking comes before the name is looked up, so a lookup that fails finds the edits already
// shelved. The error has to leave that shelf usable.
TEST_F(BranchTest, UnknownBranchFailsAfterParking) {
  seed();
  auto ws = checkout("ws", r1_);
  ws.write("b.txt", "b local\n");
  auto outcome = switch_in(ws, "nowhere", {.park_local_edits = true});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), CoreErrorKind::NotFound) << outcome.error().to_string();
  // The edits stay in the shelf, which brings them back.
  EXPECT_EQ(ws.read("b.txt"), "b1\n");
  const auto commands = ws.commands();
  // No switch is recorded, which leaves the two reverts with the shelve entry between them at
  // index 1.
  ASSERT_EQ(commands.size(), 3u);
  // Cuts the 12 characters of the command prefix, leaving the shelf id; a failed switch returns no
  // outcome to read it from.
  const std::string id = commands.at(1).substr(std::string("vesk shelve ").size());
  auto applied = run(unshelve(rt_, ws.root, id, transport_));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(ws.read("b.txt"), "b local\n");
}

// The revert after parking only sweeps up what the shelving left; when it
// fails the switch still goes on. It is failed at its first store commit:
// a probe workspace shelved alone tells how many commits the shelving makes.
TEST_F(BranchTest, AFailingRevertAfterParkingDoesNotStopTheSwitch) {
  seed();
  // Faults are tied to this path, so syncs of other files neither use up the count nor fail.
  const auto db_of = [](const CheckedOutWorkspace& w) {
    return (w.root / workspace::kMetadataDirName / workspace::kWorkspaceDbFileName).string();
  };
  std::uint64_t shelve_commits = 0;
  {
    auto probe = checkout("probe", r1_);
    probe.write("b.txt", "b local\n");
    oslayer::fault::Guard faults;
    // The pass count is far above what a shelving needs, so nothing fails here and the script
    // serves as a counter.
    faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().pass(1'000'000).on_path(db_of(probe)));
    // This has to do the same work as the parking inside the switch, with the same edit and
    // description, or the count would not carry over to the second workspace.
    auto shelved = run(shelve(rt_, probe.root, std::nullopt, fmt::format(kAutoStashDescription, "feature"),
                              /*local_only=*/true, transport_));
    ASSERT_TRUE(shelved.has_value()) << shelved.error().to_string();
    shelve_commits = oslayer::fault::hits(oslayer::fault::Op::Fsync);
  }
  // With a count of 0 the fault below would hit the shelving itself, and the test would be about
  // something else.
  ASSERT_GT(shelve_commits, 0u);

  auto ws = checkout("ws", r1_);
  ws.write("b.txt", "b local\n");
  oslayer::fault::Guard faults;
  // If the shelving makes 3 commits, the first 3 pass and the 4th, which belongs to the revert,
  // fails with a full disk.
  faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script()
                                            .pass(static_cast<std::uint32_t>(shelve_commits))
                                            .fail(oslayer::win_error::kDiskFull)
                                            .on_path(db_of(ws)));
  auto outcome = switch_in(ws, "feature", {.park_local_edits = true});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // Proves that a sync beyond the shelving's was tried. Otherwise the test could pass without any
  // failure having happened.
  EXPECT_GT(oslayer::fault::hits(oslayer::fault::Op::Fsync), shelve_commits) << "the failure was reached";
  ASSERT_TRUE(outcome->parked_shelf_id);
  EXPECT_EQ(outcome->branch, "feature");
  EXPECT_EQ(outcome->to_rev, r2_);
  EXPECT_EQ(ws.read("a.txt"), "a2\n");
  EXPECT_EQ(ws.read("b.txt"), "b1\n");
  EXPECT_EQ(ws.state().branch_path, "feature");
  // The failed revert records nothing; the shelving's own revert and the
  // switch are there.
  EXPECT_EQ(ws.commands(), (std::vector<std::string>{"vesk switch main -> feature",
                                                      fmt::format("vesk shelve {}", *outcome->parked_shelf_id),
                                                      "vesk revert"}));
  // Replaces the failing script with an empty one, so that the unshelve can commit.
  faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script());
  auto applied = run(unshelve(rt_, ws.root, *outcome->parked_shelf_id, transport_));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(ws.read("b.txt"), "b local\n");
}

// The direct path records the whole state before and after, marks included.
TEST_F(BranchTest, DirectPathRecordsTheStateBeforeAndAfter) {
  seed();
  auto ws = checkout("ws", r1_);
  auto s = ws.state();
  auto& b = s.entries.at("b.txt");
  // Marks the file that the switch leaves unchanged, so that losing a mark while the state is
  // rebuilt would show.
  b.changelist_id = "cl-1";
  b.lock_token = "tok-1";
  b.lock_owner = "alice";
  s.changelists["cl-1"] = "art pass";
  ws.save(s);
  // Read back after the save, so the comparison is with what the store holds and not with the copy
  // edited here.
  const auto before = ws.state();
  auto outcome = switch_in(ws, "feature", {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_FALSE(took_switch_path());
  const auto recorded = test_support::newest_recorded(ws.store);
  EXPECT_EQ(recorded.op.command_invoked, "vesk switch main -> feature");
  test_support::expect_snapshot_of(recorded.pre, before);
  test_support::expect_snapshot_of(recorded.post, ws.state());
  EXPECT_EQ(recorded.post.entries.at("b.txt").lock_token, "tok-1");
  // Guards against one snapshot being recorded twice: the entry of a.txt has to differ between the
  // two.
  EXPECT_NE(recorded.pre.entries, recorded.post.entries);
}

TEST_F(BranchTest, DirectPathTellsTheAgentAboutTheWholeWorkspace) {
  seed();
  auto ws = checkout("ws", r1_);
  // The process id keeps the endpoint names of test runs going on at the same time apart.
  vesk_vfs::testing::FakeAgent agent(fmt::format("vesk-branch-agent-{}", ::getpid()));
  // Points the client at the fake agent, and its config and cache at the test directory, for as
  // long as env lives. It has to be in place before the switch.
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                                    {"LOCALAPPDATA", (dir_ / "local").string()},
                                                                    {"VESK_AGENT_IPC", agent.name()}}};
  auto outcome = switch_in(ws, "feature", {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_FALSE(took_switch_path());
  // The frame may be read after the notice stopped waiting for the answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for at most 10 seconds. When time runs out the loop just ends, and the size check below
  // reports the missing notice.
  while (agent.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto told = agent.requests();
  ASSERT_EQ(told.size(), 1u);
  // The pointer leads into told, which therefore has to outlive it. It is null when the agent was
  // sent another kind of request.
  const auto* notice = std::get_if<vesk_core::ipc::NotifyPathsChangedRequest>(&told[0].payload);
  ASSERT_NE(notice, nullptr);
  // An empty path list is how the notice stands for the whole workspace rather than for single
  // files.
  EXPECT_TRUE(notice->rel_paths.empty());
}

}  // namespace ops_branch_test
}  // namespace vesk_client::ops
