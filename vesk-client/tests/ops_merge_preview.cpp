/*
 * Checks what merge_preview reports about merging a source branch into the workspace's current
 * branch, and which server calls it makes to learn it. It resolves the source head, then the
 * current head, then asks for the merge base; after that two diffs from the base and the lock list
 * run at the same time. The source diff supplies the rows, the current diff marks overlaps and the
 * locks add owners. The tests share one seeded history, and script, fail or hold single server
 * methods to pin down results, failure handling and call order.
 */
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "vesk-client/ops/merge.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/history_responses.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"

namespace vesk_client::ops {
namespace ops_merge_preview_test {

namespace vr = vesk_core::rpc;
using test_support::CheckedOutWorkspace;
using test_support::GrpcReply;
using test_support::RecordedCall;
using test_support::seed_put;
using vesk_core::error::CoreErrorKind;

// Full gRPC method paths. They select the method to script, hold or restore, and are the keys by
// which recorded calls are counted.
const std::string kResolve = "/vesk.rpc.v1.RefService/ResolveRef";
const std::string kFindMergeBase = "/vesk.rpc.v1.RefService/FindMergeBase";
const std::string kDiff = "/vesk.rpc.v1.RepoService/DiffRevisions";
const std::string kListLocks = "/vesk.rpc.v1.LockService/ListLocks";

test_support::SeedChange seed_remove(std::string path) {
  test_support::SeedChange c;
  c.path = std::move(path);
  c.remove = true;
  return c;
}

// Sets up three revisions, three locks and a checkout for each test. The tests rely on r1_ < r2_ <
// r3_: dev is seeded before main moves on, which gives the edge cases a base that lies above the
// source head.
class MergePreviewTest : public test_support::CheckoutFixture {
 public:
  // r1 on main; "dev" from r1 changes files of every sort (r2); main moves
  // on (r3) and the workspace is checked out there. Locks: the workspace's
  // user on /a.txt (main), bob on /shared.txt (dev) and on /docs/a.txt.
  void SetUp() override {
    r1_ = server_->seed_revision({seed_put("a.txt", "a"), seed_put("shared.txt", "s"), seed_put("docs/a.txt", "d"),
                                  seed_put("Docs/A.txt", "D"), seed_put("old.txt", "o")})
              .rev;
    r2_ = server_->seed_revision({seed_put("a.txt", "a2"), seed_put("shared.txt", "dev"), seed_put("Docs/A.txt", "D2"),
                                  seed_put("art/Hero.FBX", "f"), seed_put("maps/x.umap", "m"),
                                  seed_put("pkg/a.uasset", "u"), seed_put("README", "r"), seed_put(".png", "p"),
                                  seed_put("levels/l.txt", "l"), seed_remove("old.txt")},
                                 "dev")
              .rev;
    r3_ = server_->seed_revision({seed_put("shared.txt", "main"), seed_put("docs/a.txt", "d3")}).rev;
    // The user is added before lock() asks for a token in his name.
    server_->add_user("bob", "pw");
    lock("alice", "/a.txt", "main");
    lock("bob", "/shared.txt", "dev");
    lock("bob", "/docs/a.txt", "main");
    // Checked out last, so that the workspace stands at r3_. The member is optional because it
    // can't be built until the server has been seeded.
    ws_.emplace(checkout("ws"));
  }
  void lock(const std::string& user, const std::string& path, const std::string& branch) {
    // The request names no owner. The owner follows from the token, so each user gets a client of
    // their own.
    auto locks = clients(test_support::Link::Tls, server_->issue_token(user)).locks;
    auto taken = run(locks.acquire_lock({.repo_path = path, .workspace_id = "ws-" + user, .branch = branch}));
    ASSERT_TRUE(taken && taken->message.acquired);
  }
  vesk_core::CoreResult<MergePreview> preview(const std::string& source = "dev") {
    // Forgets earlier calls, so counts and requests read after a preview belong to that preview
    // alone.
    server_->grpc().clear_recorded();
    return run(merge_preview(ws_->root, source, transport_));
  }

  std::uint64_t r1_ = 0, r2_ = 0, r3_ = 0;
  std::optional<CheckedOutWorkspace> ws_;
};

// The defaults describe a plain row: not locked, not binary, changed on the source only. An
// overlap has to spell out `binary` too, as `both` comes last.
MergePreviewRow row(std::string path, std::string kind, std::optional<std::string> owner = std::nullopt,
                    bool binary = false, bool both = false) {
  return {std::move(path), std::move(kind), std::move(owner), binary, both};
}

TEST_F(MergePreviewTest, RowsMarkOverlapsBinariesAndLocks) {
  // Local edits never count as the current side.
  ws_->write("Docs/A.txt", "local edit");
  // The blanks and the trailing slash are dropped before the name is used: the result and the
  // ResolveRef request both say "dev".
  auto got = preview(" dev/ ");
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->source_branch, "dev");
  EXPECT_EQ(got->current_branch, "main");
  EXPECT_EQ(got->merge_base, r1_);
  EXPECT_EQ(got->source_rev, r2_);
  EXPECT_EQ(got->current_rev, r3_);
  // A plain difference of revision numbers, not a count of the commits on dev.
  EXPECT_EQ(got->revs_ahead, r2_ - r1_);
  // Folders are left out; paths compare byte for byte (Docs/A.txt against
  // docs/a.txt); the own lock shows but is not counted; a dev-branch lock counts.
  const std::vector<MergePreviewRow> expected = {
      row("/.png", "A"),
      row("/Docs/A.txt", "M"),
      row("/README", "A"),
      row("/a.txt", "M", "alice"),
      row("/art/Hero.FBX", "A", std::nullopt, true),
      row("/levels/l.txt", "A"),
      row("/maps/x.umap", "A", std::nullopt, true),
      row("/old.txt", "D"),
      row("/pkg/a.uasset", "A", std::nullopt, true),
      row("/shared.txt", "M", "bob", false, true),
  };
  // The comparison includes the order, which is by byte value: '.' before capitals, capitals
  // before small letters. It also pins the binary mark: the capitals in Hero.FBX don't matter,
  // while a file named just ".png" is not taken as binary.
  EXPECT_EQ(got->rows, expected);
  EXPECT_EQ(got->overlap_count, 1u);
  // Of the three locks only one counts: the lock on /a.txt is the user's own, and /docs/a.txt has
  // no row because dev doesn't change it.
  EXPECT_EQ(got->locked_by_others, 1u);

  const auto resolves = requests<vr::ResolveRefRequest>(kResolve);
  ASSERT_EQ(resolves.size(), 2u);
  EXPECT_EQ(resolves[0].ref_name, "dev");
  EXPECT_EQ(resolves[1].ref_name, "main");
  const auto bases = requests<vr::FindMergeBaseRequest>(kFindMergeBase);
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(bases[0].ref_a, "main");
  EXPECT_EQ(bases[0].ref_b, "dev");
  // The base is asked for by branch name, current branch first, with both revision fields left
  // unset.
  EXPECT_FALSE(bases[0].rev_a);
  EXPECT_FALSE(bases[0].rev_b);
  auto diffs = requests<vr::DiffRevisionsRequest>(kDiff);
  ASSERT_EQ(diffs.size(), 2u);
  // The two diffs are sent together, so their arrival order varies. Sorting by to_rev puts the
  // source side (r2_) before the current side (r3_).
  std::sort(diffs.begin(), diffs.end(), [](const auto& x, const auto& y) { return x.to_rev < y.to_rev; });
  EXPECT_EQ(diffs[0].path, "/");
  EXPECT_EQ(diffs[0].from_rev, r1_);
  EXPECT_EQ(diffs[0].to_rev, r2_);
  // The preview needs only paths and change kinds, so no text diff is requested.
  EXPECT_FALSE(diffs[0].include_text_diff);
  EXPECT_EQ(diffs[1].to_rev, r3_);
  const auto locks = requests<vr::ListLocksRequest>(kListLocks);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].path, "/");
  // No branch filter: the rows above need the lock taken on main as well as the one taken on dev.
  EXPECT_FALSE(locks[0].branch);
}

TEST_F(MergePreviewTest, EdgeCases) {
  // A source with nothing since the base.
  server_->set_branch_head("same", r1_);
  auto none = preview("same");
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->overlap_count, 0u);
  EXPECT_EQ(none->locked_by_others, 0u);
  EXPECT_EQ(none->revs_ahead, 0u);

  // A base above the source head never wraps.
  vr::FindMergeBaseResponse base{.found = false, .base_rev = r3_, .rev_a = 0, .rev_b = 0};
  // The scripted base r3_ is greater than the source head r2_. Revision numbers are unsigned, so a
  // bare r2_ - r3_ would wrap to a huge value; the expected result is 0.
  server_->grpc().script(kFindMergeBase, GrpcReply::message(vesk_core::pb::encode_to_vector(base)));
  auto above = preview();
  ASSERT_TRUE(above) << above.error().to_string();
  EXPECT_EQ(above->merge_base, r3_);  // taken as sent, `found` unread
  EXPECT_EQ(above->revs_ahead, 0u);
  // The next preview needs the server's real merge base again.
  server_->restore(kFindMergeBase);

  // The current branch with no server-side change since the base.
  server_->set_branch_head("quiet", r1_);
  auto s = ws_->state();
  // The current branch comes from the saved workspace state, so changing it there is enough. The
  // base of "quiet" and dev is r1_, also the head of "quiet", which leaves the current side
  // without changes; the edit to shared.txt must not add one.
  s.branch_path = "quiet";
  ws_->save(s);
  ws_->write("shared.txt", "local edit");
  auto quiet = preview();
  ASSERT_TRUE(quiet) << quiet.error().to_string();
  EXPECT_EQ(quiet->current_branch, "quiet");
  EXPECT_EQ(quiet->overlap_count, 0u);
  for (const auto& r : quiet->rows) EXPECT_FALSE(r.changed_on_both) << r.path;
}

// Shows which of the parallel calls the preview can do without. A failed source diff fails it all,
// since the rows come from there; a failed current diff or lock list only costs the marks it would
// have supplied.
TEST_F(MergePreviewTest, MemberFailures) {
  // Each DiffRevisions side answered on its own: the source side lists one
  // change, the current side the same path, unless told to fail.
  const auto diffs = [this](bool fail_source, bool fail_current) {
    // The handler runs after this lambda has returned, so the two flags are captured by copy.
    server_->grpc().handle(kDiff, [=, this](const RecordedCall& call) {
      auto req = vesk_core::pb::decode<vr::DiffRevisionsRequest>(vesk_core::pb::Bytes::copy_of(call.messages.at(0)));
      // The sides differ in their target revision: r2_ is the source, and whatever else arrives is
      // treated as the current side.
      const bool source_side = req && req->to_rev == r2_;
      if (source_side ? fail_source : fail_current) return GrpcReply::status(14, "diff down");
      vr::DiffRevisionsResponse r;
      r.changes.push_back({.path = "/shared.txt", .change_kind = "M", .kind = 1});
      return GrpcReply::message(vesk_core::pb::encode_to_vector(r));
    });
  };

  // The reference case with all calls answered: both sides list the same path, so the row is an
  // overlap and carries its lock owner.
  diffs(false, false);
  auto all = preview();
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->rows, (std::vector<MergePreviewRow>{row("/shared.txt", "M", "bob", false, true)}));

  diffs(true, false);
  auto source_down = preview();
  ASSERT_FALSE(source_down);
  // The status 14 from the server reaches the caller as a Network error.
  EXPECT_EQ(source_down.error().kind(), CoreErrorKind::Network) << source_down.error().to_string();

  diffs(false, true);
  auto current_down = preview();
  ASSERT_TRUE(current_down) << current_down.error().to_string();
  // The row and its owner stay, but without the current side's list nothing can be marked as an
  // overlap.
  EXPECT_EQ(current_down->rows, (std::vector<MergePreviewRow>{row("/shared.txt", "M", "bob")}));
  EXPECT_EQ(current_down->overlap_count, 0u);
  EXPECT_EQ(current_down->locked_by_others, 1u);

  // Both diffs answer again, so the next result shows the effect of the lock failure alone: the
  // overlap mark stays and the owner is gone.
  diffs(false, false);
  server_->grpc().script(kListLocks, GrpcReply::status(14, "locks down"));
  auto locks_down = preview();
  ASSERT_TRUE(locks_down) << locks_down.error().to_string();
  EXPECT_EQ(locks_down->rows, (std::vector<MergePreviewRow>{row("/shared.txt", "M", std::nullopt, false, true)}));
  EXPECT_EQ(locks_down->locked_by_others, 0u);

  // A failing head lookup ends it before any member runs.
  server_->restore(kListLocks);
  auto unknown = preview("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), CoreErrorKind::NotFound) << unknown.error().to_string();
  EXPECT_EQ(calls(kFindMergeBase), 0u);
  EXPECT_EQ(calls(kDiff), 0u);
}

// Proves the call order by holding replies on the server. Each next hold is set before the
// previous call is released; otherwise a quick client could get past the point to be observed.
TEST_F(MergePreviewTest, HeadsAndBaseOneAfterAnotherThenTheThreeTogether) {
  auto& grpc = server_->grpc();
  grpc.clear_recorded();
  server_->hold(kResolve, true);
  // The preview blocks while its calls are held, so it runs on another thread and this one does
  // the releasing.
  auto running = std::async(std::launch::async, [&] { return run(merge_preview(ws_->root, "dev", transport_)); });

  ASSERT_TRUE(grpc.wait_for_held(kResolve, 1));
  // The first lookup is still unanswered, so a second recorded call would mean that the heads are
  // resolved in parallel.
  EXPECT_EQ(grpc.recorded().size(), 1u);
  server_->hold(kFindMergeBase, true);
  grpc.release(kResolve);
  // The hold is still on and catches the second lookup too. Counting two recorded calls makes sure
  // that the one waited for next is really the second.
  ASSERT_TRUE(grpc.wait_until([](const auto& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == kResolve; }) == 2;
  }));
  ASSERT_TRUE(grpc.wait_for_held(kResolve, 1));
  EXPECT_EQ(calls(kFindMergeBase), 0u);
  // Lifted before the release, so that no further lookup is caught.
  server_->hold(kResolve, false);
  grpc.release(kResolve);

  ASSERT_TRUE(grpc.wait_for_held(kFindMergeBase, 1));
  EXPECT_EQ(calls(kResolve), 2u);
  EXPECT_EQ(calls(kDiff), 0u);
  // kDiff stands twice because one diff is sent for each side. All three calls must have arrived
  // before they are answered, which a client that sends them one by one can't achieve.
  server_->hold_until_all_arrived({kDiff, kDiff, kListLocks});
  server_->hold(kFindMergeBase, false);
  grpc.release(kFindMergeBase);

  // Waits for the preview to finish; only then are its result and the record of arrivals complete.
  auto got = running.get();
  EXPECT_TRUE(server_->all_arrived_together());
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->overlap_count, 1u);
  const auto resolves = requests<vr::ResolveRefRequest>(kResolve);
  ASSERT_EQ(resolves.size(), 2u);
  EXPECT_EQ(resolves[0].ref_name, "dev");
  EXPECT_EQ(resolves[1].ref_name, "main");
}

}  // namespace ops_merge_preview_test
}  // namespace vesk_client::ops
