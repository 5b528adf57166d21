/*
 * Tests the server step of the status operation against a test server whose answers can be
 * scripted, failed or held back. The helper fetch copies the stored state into a member, lets the
 * test edit that copy, runs the step and returns the items; the edited state and the number of
 * meta saves stay behind in members for the checks to read. Two longer tests look at timing: that
 * the four calls wait on the server together, and that a late role save does not undo a commit
 * made meanwhile. Anything scripted must be restored before the next fetch, because the server
 * keeps it.
 */
#include "vesk-client/ops/status.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/checkout_fixture.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"

namespace vesk_client::ops {
namespace ops_status_test {

namespace vr = vesk_core::rpc;
using test_support::CheckedOutWorkspace;
using test_support::GrpcReply;
using test_support::seed_put;

// These full gRPC method paths serve two purposes: they select the call to script, fail or hold,
// and they filter the recorded calls when a test counts or decodes requests.
const std::string kWhoAmI = "/vesk.rpc.v1.AuthService/WhoAmI";
const std::string kListLocks = "/vesk.rpc.v1.LockService/ListLocks";
const std::string kPresence = "/vesk.rpc.v1.LockService/ListTeamPresence";
const std::string kHead = "/vesk.rpc.v1.RepoService/GetHead";

// Copies the bytes, so the result does not depend on the lifetime of the vector passed in.
vesk_core::pb::Bytes bytes_of(const std::vector<std::uint8_t>& v) { return vesk_core::pb::Bytes::copy_of(std::span(v)); }

class StatusTest : public test_support::CheckoutFixture {
 public:
  // The revision is seeded before the checkout so that the workspace tracks a.txt, and r1_ stays
  // the head that the unscripted GetHead calls report. The workspace is an optional because it can
  // only be made once the server has something to check out.
  void SetUp() override {
    r1_ = server_->seed_revision({seed_put("a.txt", "a\n")});
    ws_.emplace(checkout("ws"));
  }
  // Scripts one successful answer for the method; the message is encoded here, so the client
  // decodes it as it would a real one.
  template <class M>
  void script(const std::string& method, const M& message) {
    server_->grpc().script(method, GrpcReply::message(vesk_core::pb::encode_to_vector(message)));
  }
  // Status 14 is gRPC's UNAVAILABLE, the code a client sees for a server that is down.
  void fail(const std::string& method) { server_->grpc().script(method, GrpcReply::status(14, "down for the test")); }

  // The status's server step on the workspace's state as stored, with the
  // state edited first; counts the meta saves.
  ServerStatusItems fetch(const std::function<void(workspace::WorkspaceState&)>& edit = {}) {
    // Only this copy is edited; the store keeps what was saved last. A test can therefore tell a
    // real save from a change in memory by reading ws_->state() again afterwards.
    state_ = ws_->state();
    if (edit) edit(state_);
    // The offline test has destroyed the server by the time it gets here, hence the check.
    // Clearing the record makes later counts cover this fetch alone.
    if (server_) server_->grpc().clear_recorded();
    saves_ = 0;
    ServerStatusItems items;
    // A step that appended its rows, or left them alone when ListLocks fails, would let this row
    // through to the checks that expect an exact or empty list.
    items.lock_rows.push_back({"/stale", "x", "ws-x", 1, ""});  // filled afresh
    run(fetch_server_status(state_, ws_->store, items, transport_,
                            [this](const workspace::WorkspaceStore& store, const workspace::WorkspaceState& s) {
                              // Counted before the save runs, so a save that fails counts too.
                              ++saves_;
                              return workspace::save_meta(store, s);
                            }));
    return items;
  }

  test_support::SeededRevision r1_;
  std::optional<CheckedOutWorkspace> ws_;
  // Holds the state as the last fetch left it, including role and organisation changes made by the
  // step.
  workspace::WorkspaceState state_;
  int saves_ = 0;
};

TEST_F(StatusTest, RequestsCarryTheBranchName) {
  // The second branch points at the same revision, so the expected head is the same for each row
  // below and only the name sent differs.
  server_->set_branch_head("feature/ui", r1_.rev);
  struct Row {
    std::string branch_path;
    std::string sent;
  };
  // Blanks and outer slashes are cut off and inner slashes stay: "/feature/ui/" is sent as
  // "feature/ui". A path with nothing left, such as "" or "/", becomes "main".
  for (const Row& row : {Row{"", "main"}, Row{"/", "main"}, Row{" /main/ ", "main"}, Row{"/feature/ui/", "feature/ui"}}) {
    SCOPED_TRACE(row.branch_path);
    const auto items = fetch([&](auto& s) { s.branch_path = row.branch_path; });
    EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(r1_.rev));
    const auto locks = requests<vr::ListLocksRequest>(kListLocks);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].path, "/");
    // The branch is an optional field in this request; comparing with a filled optional also fails
    // if the field was left out.
    EXPECT_EQ(locks[0].branch, std::optional<std::string>(row.sent));
    const auto heads = requests<vr::GetHeadRequest>(kHead);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].path, "/");
    EXPECT_EQ(heads[0].branch, row.sent);
    const auto presence = requests<vr::ListTeamPresenceRequest>(kPresence);
    ASSERT_EQ(presence.size(), 1u);
    EXPECT_EQ(presence[0].path, "/");
    for (const auto& c : server_->grpc().recorded()) {
      if (c.method == kWhoAmI) {
        // The recorded message is the raw encoding, and a request without any field set encodes to
        // zero bytes.
        EXPECT_TRUE(c.messages.at(0).empty());
      }
    }
    EXPECT_EQ(calls(kWhoAmI), 1u);
  }
}

TEST_F(StatusTest, EachAnswerFillsItsOwnPart) {
  // Locks of the workspace's branch, taken as other users do; one of another branch is not listed.
  for (const auto& [user, path, workspace, comment, branch] :
       {std::tuple{"bob", "/b.psd", "ws-b", "paint", "main"}, std::tuple{"carol", "/a.psd", "ws-c", "", "main"},
        std::tuple{"carol", "/dev.psd", "ws-c", "", "dev"}}) {
    // Each lock is taken through a client holding that user's own token, so the owner in the list
    // comes from the server's view of the caller and not from a request field.
    server_->add_user(user, "pw");
    auto locks = clients(test_support::Link::Tls, server_->issue_token(user)).locks;
    auto taken = run(locks.acquire_lock(
        {.repo_path = path, .workspace_id = workspace, .comment = comment, .branch = branch}));
    // The call can succeed while the lock is refused, so both the result and the acquired flag are
    // tested.
    ASSERT_TRUE(taken && taken->message.acquired);
  }

  // One case: setup changes what the server answers, edit changes the state in memory before the
  // calls, and check sees the items, the resulting state and the save count. An empty edit is
  // allowed, since fetch tests it before calling.
  struct Row {
    const char* name;
    std::function<void(StatusTest&)> setup;
    std::function<void(workspace::WorkspaceState&)> edit;
    std::function<void(const ServerStatusItems&, const workspace::WorkspaceState&, int saves)> check;
  };
  const auto head_answer = [](std::uint64_t rev, std::vector<std::uint8_t> root) {
    vr::GetHeadResponse h;
    h.head_rev = rev;
    h.root_node_rev_id = bytes_of(root);
    return h;
  };
  // Differs from the 0x17 bytes of stored_root, so a comparison of the two must report a mismatch.
  const std::vector<std::uint8_t> other_root(32, 0x42);
  const std::vector<std::uint8_t> zero_root(32, 0);
  // Puts the workspace at revision 5 with a root of 32 bytes of 0x17. The rows that use it vary
  // the server's revision and root; a mismatch is expected only for revision 5 with a full-length,
  // non-zero, different root.
  const auto stored_root = [&](workspace::WorkspaceState& s) {
    s.base_rev = 5;
    s.base_root_node_rev_id = vesk_core::hash::Blake3Hash{};
    s.base_root_node_rev_id->bytes.fill(0x17);
  };
  const std::vector<Row> rows = {
      {"everything answered",
       [](StatusTest&) {},
       [](auto& s) { s.effective_role = "writer"; },
       [&](const ServerStatusItems& items, const workspace::WorkspaceState&, int saves) {
         EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(r1_.rev));
         // Three locks were taken, but the one on "dev" belongs to another branch than the
         // workspace's.
         ASSERT_EQ(items.lock_rows.size(), 2u);
         EXPECT_EQ(items.lock_rows[0].repo_path, "/b.psd");
         EXPECT_EQ(items.lock_rows[0].owner, "bob");
         EXPECT_EQ(items.lock_rows[0].workspace_id, "ws-b");
         EXPECT_EQ(items.lock_rows[0].comment, "paint");
         EXPECT_EQ(items.lock_rows[1].repo_path, "/a.psd");
         EXPECT_TRUE(items.presence_rows.empty());
         EXPECT_FALSE(items.root_mismatch);
         // The edit already set the role the server reports for this user, so nothing differs and
         // no save is made.
         EXPECT_EQ(saves, 0);
       }},
      {"who and presence fail",
       [](StatusTest& t) {
         t.fail(kWhoAmI);
         t.fail(kPresence);
       },
       [](auto& s) {
         s.effective_role = "viewer";
         s.server_org = "Studio";
       },
       [&](const ServerStatusItems& items, const workspace::WorkspaceState& s, int saves) {
         EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(r1_.rev));
         EXPECT_EQ(items.lock_rows.size(), 2u);
         EXPECT_TRUE(items.presence_rows.empty());
         // A failed WhoAmI must not be read as an empty answer: the known role and organisation
         // stay, and nothing is saved.
         EXPECT_EQ(s.effective_role, "viewer");
         EXPECT_EQ(s.server_org, std::optional<std::string>("Studio"));
         EXPECT_EQ(saves, 0);
       }},
      {"head and locks fail, presence answers",
       [](StatusTest& t) {
         t.fail(kHead);
         t.fail(kListLocks);
         vr::ListTeamPresenceResponse p;
         p.items.push_back({.user = "bob", .workspace_id = "ws-b", .branch_path = "main", .changelist_id = "cl-2",
                            .changelist_description = "Props", .repo_path = "/b.psd", .state = "editing",
                            .updated_at_utc = 9});
         t.script(kPresence, p);
       },
       {},
       [&](const ServerStatusItems& items, const workspace::WorkspaceState&, int) {
         // A failed GetHead leaves the head unset instead of 0, so it cannot be mistaken for a
         // revision.
         EXPECT_FALSE(items.server_head_rev);
         EXPECT_TRUE(items.lock_rows.empty());
         ASSERT_EQ(items.presence_rows.size(), 1u);
         // The row takes six of the answer's values; the branch path and the update time have no
         // place in it.
         EXPECT_EQ(items.presence_rows[0], (PresenceRow{"bob", "ws-b", "cl-2", "Props", "/b.psd", "editing"}));
       }},
      {"same revision, same root",
       [&](StatusTest& t) {
         std::vector<std::uint8_t> same(32, 0x17);
         t.script(kHead, head_answer(5, same));
       },
       stored_root,
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) {
         EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(5));
         EXPECT_FALSE(items.root_mismatch);
       }},
      {"same revision, other root",
       [&](StatusTest& t) { t.script(kHead, head_answer(5, other_root)); }, stored_root,
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) { EXPECT_TRUE(items.root_mismatch); }},
      {"same revision, all-zero root",
       [&](StatusTest& t) { t.script(kHead, head_answer(5, zero_root)); }, stored_root,
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) { EXPECT_FALSE(items.root_mismatch); }},
      {"same revision, a root of 31 bytes",
       [&](StatusTest& t) { t.script(kHead, head_answer(5, std::vector<std::uint8_t>(31, 0x42))); }, stored_root,
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) {
         // A root of the wrong length counts as no root at all, yet the revision from the same
         // answer is still used.
         EXPECT_FALSE(items.root_mismatch);
         EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(5));
       }},
      {"another revision, other root",
       [&](StatusTest& t) { t.script(kHead, head_answer(6, other_root)); }, stored_root,
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) { EXPECT_FALSE(items.root_mismatch); }},
      {"empty role and organisation",
       [](StatusTest& t) { t.script(kWhoAmI, vr::WhoAmIResponse{}); },
       [](auto& s) {
         s.effective_role = "writer";
         s.server_org = "Studio";
       },
       [&](const ServerStatusItems&, const workspace::WorkspaceState& s, int saves) {
         // The two empty values are treated differently: an empty role keeps "writer", while an
         // empty organisation clears "Studio". The cleared organisation alone is enough for one
         // save.
         EXPECT_EQ(s.effective_role, "writer");
         EXPECT_FALSE(s.server_org);
         EXPECT_EQ(saves, 1);
         // The store had an empty role before the fetch, so finding "writer" here shows that the
         // state in memory was what got saved.
         const auto stored = ws_->state();
         EXPECT_EQ(stored.effective_role, "writer");
         EXPECT_FALSE(stored.server_org);
       }},
      {"same role and organisation",
       [](StatusTest& t) { t.script(kWhoAmI, vr::WhoAmIResponse{.effective_role = "writer", .server_org = "Studio"}); },
       [](auto& s) {
         s.effective_role = "writer";
         s.server_org = "Studio";
       },
       [](const ServerStatusItems&, const workspace::WorkspaceState&, int saves) { EXPECT_EQ(saves, 0); }},
      {"a new role and organisation",
       [](StatusTest& t) { t.script(kWhoAmI, vr::WhoAmIResponse{.effective_role = "admin", .server_org = "Big Co"}); },
       [](auto& s) {
         s.effective_role = "writer";
         s.server_org.reset();
       },
       [&](const ServerStatusItems&, const workspace::WorkspaceState& s, int saves) {
         EXPECT_EQ(s.effective_role, "admin");
         EXPECT_EQ(s.server_org, std::optional<std::string>("Big Co"));
         // Role and organisation both changed, and they go out in a single save.
         EXPECT_EQ(saves, 1);
         EXPECT_EQ(ws_->state().effective_role, "admin");
       }},
      {"locks in the server's order, duplicates kept",
       [](StatusTest& t) {
         vr::ListLocksResponse l;
         for (const auto* path : {"/z.psd", "/a.psd", "/z.psd"})
           l.locks.push_back({.repo_path = path, .token = "lk", .owner = "dan", .workspace_id = "ws-d",
                              .acquired_at_utc = -3, .comment = "c"});
         t.script(kListLocks, l);
       },
       {},
       [](const ServerStatusItems& items, const workspace::WorkspaceState&, int) {
         // The negative time arrives unchanged, and the lock token is not part of the row. Sorting
         // or removing duplicates would break this comparison.
         const std::vector<LockRow> expected = {{"/z.psd", "dan", "ws-d", -3, "c"},
                                                {"/a.psd", "dan", "ws-d", -3, "c"},
                                                {"/z.psd", "dan", "ws-d", -3, "c"}};
         EXPECT_EQ(items.lock_rows, expected);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the stored state as the checkout left it.
    auto fresh = ws_->state();
    // Earlier rows may have saved a role or organisation to the store, and those would leak into
    // this one.
    fresh.effective_role.clear();
    fresh.server_org.reset();
    ws_->save(fresh);
    row.setup(*this);
    const auto items = fetch(row.edit);
    // A failed ASSERT inside a check returns from that lambda only, so the restore below still
    // runs and the next row meets an unscripted server.
    row.check(items, state_, saves_);
    for (const auto& m : {kWhoAmI, kListLocks, kPresence, kHead}) server_->restore(m);
  }
}

TEST_F(StatusTest, AnUnreachableServerGivesTheOfflineStatus) {
  // The port has to be read before the server is destroyed; the origin built from it then leads to
  // a port where the test server no longer listens.
  const auto port = server_->tls_port();
  server_.reset();
  const auto items = fetch([&](auto& s) { s.server_origin = fmt::format("https://127.0.0.1:{}", port); });
  EXPECT_TRUE(items.lock_rows.empty());
  EXPECT_TRUE(items.presence_rows.empty());
  EXPECT_FALSE(items.server_head_rev);
  EXPECT_FALSE(items.root_mismatch);
  // No answer means no new role, so the stored state is left alone.
  EXPECT_EQ(saves_, 0);
  start();  // the fixture's teardown expects a server
}

TEST_F(StatusTest, TheFourCallsAreInFlightTogether) {
  // Answers are held until the four methods have arrived. Calls made one after another could not
  // meet this, since the first would still be waiting for its answer.
  server_->hold_until_all_arrived({kWhoAmI, kListLocks, kPresence, kHead});
  const auto items = fetch();
  EXPECT_TRUE(server_->all_arrived_together());
  EXPECT_EQ(items.server_head_rev, std::optional<std::uint64_t>(r1_.rev));
}

TEST_F(StatusTest, ARoleSaveKeepsTheBaseACommitSavedDuringTheCalls) {
  // The stored role differs from the server's, so the answer is saved.
  auto stale = ws_->state();
  stale.effective_role = "viewer";
  ws_->save(stale);
  ws_->write("a.txt", "edited while the status waits\n");

  // Taken before the commit, so this copy carries the old base revision. Saving it whole at the
  // end would roll the workspace back behind the commit.
  state_ = ws_->state();
  ServerStatusItems items;
  // Holding WhoAmI keeps the step from reaching its save until the commit is done.
  server_->hold(kWhoAmI, true);
  auto fetching = rt_.spawn(fetch_server_status(state_, ws_->store, items, transport_));
  // Waiting until the call has reached the server makes sure the status is under way before the
  // commit starts.
  ASSERT_TRUE(server_->grpc().wait_for_held(kWhoAmI, 1));

  CommitOptions options;
  options.message = "while the status waits";
  auto committed = run(commit_changelist(rt_, ws_->root, std::move(options), transport_));
  ASSERT_TRUE(committed) << committed.error().to_string();
  // Released only after the commit has saved its state, which fixes the order: commit first, role
  // save second.
  server_->grpc().release(kWhoAmI);
  // The spawned task works on state_ and items, so it must finish before either is read or goes
  // away.
  fetching.get();

  const auto stored = ws_->state();
  EXPECT_EQ(stored.effective_role, "writer");
  EXPECT_EQ(stored.base_rev, committed->new_rev);
  // Shows that the copy in memory really was out of date, without which the check before it would
  // prove little.
  EXPECT_NE(stored.base_rev, state_.base_rev);
  // The entry's state from the commit has to survive as well, not just the base revision.
  EXPECT_EQ(stored.entries.at("a.txt").scheduled_state, "clean");
}

}  // namespace ops_status_test
}  // namespace vesk_client::ops
