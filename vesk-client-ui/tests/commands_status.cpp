// The workspace status command against the reference server and a scripted
// file-system agent, on a checked-out workspace with changed and untracked
// files.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/checkout_fixture.hpp"
#include "support/fake_agent.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client/ops/status.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-core/ipc/ipc.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/auth_responses.hpp"
#include "vesk-core/rpc/lock.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::commands {
namespace commands_status_test {

namespace fs = std::filesystem;
namespace ipc = vesk_core::ipc;
namespace vr = vesk_core::rpc;
using vesk_client::test_support::CheckedOutWorkspace;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::seed_put;
using vesk_client::workspace::StatusRow;
using vesk_vfs::testing::Answer;
using vesk_vfs::testing::FakeAgent;

// Full method paths under which the rows script a reply with grpc().script(); the end of each row
// hands both to restore().
const std::string kWhoAmI = "/vesk.rpc.v1.AuthService/WhoAmI";
const std::string kHead = "/vesk.rpc.v1.RepoService/GetHead";

// Builds a successful agent reply around one dirty-path list. With the defaults (tracked, not
// overflowed, no delay) it is a hint the command can use; a row flips one argument to make the
// hint unusable or late.
Answer dirty_answer(std::vector<std::string> paths, bool tracked = true, bool overflowed = false,
                    std::chrono::milliseconds delay = {}) {
  ipc::QueryDirtyPathsResponse dirty;
  dirty.tracked = tracked;
  dirty.overflowed = overflowed;
  dirty.dirty_rel_paths = std::move(paths);
  return Answer::reply(ipc::IpcResponse{.ok = true, .payload = dirty}, delay);
}

// Expected row for an edited tracked file. Rows are compared whole, so the changelist "default"
// and the empty fourth field are part of the expectation, not filler.
StatusRow changed(std::string path, std::string status = "modified") {
  return {std::move(path), std::move(status), "default", std::nullopt};
}
// Sets the path alone and leans on StatusRow's default values for the status and changelist. A
// change to those defaults changes what the expected lists below mean.
StatusRow untracked(std::string path) {
  StatusRow row;  // "untracked" in the default changelist
  row.path = std::move(path);
  return row;
}

// Holds one checked-out workspace with five local differences and runs the status command on it. A
// test points the client at an agent name through environment(), calls status(), and compares the
// view with the files SetUp wrote and with the state stored in the workspace.
class StatusCommandTest : public vesk_client::test_support::CheckoutFixture {
 public:
  void SetUp() override {
    // The revision has to exist before the checkout, which takes its files and its base revision
    // from it.
    server_->seed_revision({seed_put("Art/Hero.psd", "hero\n"), seed_put("a.txt", "a\n"), seed_put("b.txt", "b\n")});
    ws_.emplace(checkout("ws"));
    // The new text differs from the seeded text in length as well as in content, for example
    // "edited a.txt" against "a\n".
    for (const char* rel : {"Art/Hero.psd", "a.txt", "b.txt"}) ws_->write(rel, std::string("edited ") + rel);
    // "A.txt" differs from the tracked "a.txt" in case alone, and "a" is a prefix of it. Both must
    // be listed as untracked files of their own, which needs a file system that tells upper and
    // lower case apart.
    ws_->write("A.txt", "new");
    ws_->write("a", "new");
  }

  // The client's environment with the agent pipe named `agent`.
  oslayer::env::VariableMap environment(const std::string& agent) const {
    // Configuration, cache and local data go below the fixture's own directory, so a run neither
    // reads nor changes the settings of the person running it. The probe target is on the loopback
    // interface for the same reason.
    return {{"VESK_CONFIG_DIR", (dir_ / "config").string()},
            {"VESK_CACHE_DIR", (dir_ / "cache").string()},
            {"LOCALAPPDATA", (dir_ / "local").string()},
            {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"},
            {"VESK_AGENT_IPC", agent}};
  }

  // Runs the command to its end on the fixture's runtime. Without with_server the view holds the
  // local part alone.
  CommandResult<WorkspaceStatusView> status(bool with_server) {
    return run(cmd_workspace_status(rt_, ws_->root.string(), with_server, transport_));
  }

  // Looks once through the requests the agent has recorded so far, so false means "not yet" while
  // a notice may still be on its way.
  static bool notified(const FakeAgent& agent) {
    for (const auto& r : agent.requests())
      if (std::holds_alternative<ipc::NotifyPathsChangedRequest>(r.payload)) return true;
    return false;
  }
  // The notice may be read after the command stopped waiting for it.
  static bool eventually_notified(const FakeAgent& agent) {
    // Polls every 5 ms and gives up after 10 s. The steady clock keeps the deadline unaffected by
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!notified(agent) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Looks once more, so a notice that arrived between the last poll and the deadline still
    // counts.
    return notified(agent);
  }

  // Optional because the checkout can be made only in SetUp, once the server holds the seeded
  // revision.
  std::optional<CheckedOutWorkspace> ws_;
  // Counts the agent names handed out, for rows with and without an agent, so no row can reach the
  // agent name of an earlier one.
  int agents_ = 0;
};

TEST_F(StatusCommandTest, TheAgentHintTheScanAndTheServerPart) {
  // Sorted by byte value, not by letter: "A.txt" precedes "Art/Hero.psd" because "." is below "r",
  // and upper case precedes lower case. Since whole vectors are compared, the order is part of the
  // test.
  const std::vector<StatusRow> full_scan = {untracked("A.txt"), changed("Art/Hero.psd"), untracked("a"),
                                            changed("a.txt"), changed("b.txt")};
  // What a hint naming just the hero file gives. The edits to a.txt and b.txt are missing although
  // they are on disk, while both untracked files are still found: the hint narrows which tracked
  // files are examined, not the search for new ones.
  const std::vector<StatusRow> hinted_scan = {untracked("A.txt"), changed("Art/Hero.psd"), untracked("a")};
  enum class Agent { Absent, Answering };
  // One scenario: setup runs before the command and check after it. The agent pointer given to
  // check is null in the rows marked Absent.
  struct Row {
    const char* name;
    Agent agent;
    std::vector<Answer> answers;  // each connection takes the next
    bool with_server;
    std::function<void(StatusCommandTest&)> setup;
    std::function<void(const WorkspaceStatusView&, StatusCommandTest&, const FakeAgent*)> check;
  };
  const auto no_setup = [](StatusCommandTest&) {};
  // Shared by the rows in which no usable hint arrives, whether the agent is absent, late,
  // overflowed or not tracking the workspace. All of them must end in the same full scan.
  const auto local_scan = [&](const WorkspaceStatusView& v, StatusCommandTest&, const FakeAgent* agent) {
    // The unusable answers name just "a.txt". Had one been believed, the hero file and b.txt would
    // be missing here.
    EXPECT_EQ(v.changes, full_scan);
    // An agent that gave no usable hint must still be told of changed paths. With no agent there
    // is nobody to record the notice.
    if (agent) {
      EXPECT_TRUE(eventually_notified(*agent));
    }
    EXPECT_FALSE(v.server_head_rev);
    EXPECT_FALSE(v.up_to_date);
    // The field has three values: empty when the server was not asked, false when it was asked in
    // vain, true when it answered.
    EXPECT_EQ(v.server_reached, std::nullopt) << "the server was not asked";
  };
  // The slow agent needs two answers because it is asked twice: once by the direct hint call in
  // the loop, once by the command itself. The other agent rows skip the direct call and have one.
  const std::vector<Row> rows = {
      {"no agent", Agent::Absent, {}, false, no_setup, local_scan},
      {"an agent slower than the bound", Agent::Answering,
       {dirty_answer({"a.txt"}, true, false, std::chrono::milliseconds(200)),
        dirty_answer({"a.txt"}, true, false, std::chrono::milliseconds(200))},
       false, no_setup, local_scan},
      {"an overflowed answer", Agent::Answering, {dirty_answer({"a.txt"}, true, true)}, false, no_setup, local_scan},
      {"a workspace the agent does not track", Agent::Answering, {dirty_answer({"a.txt"}, false)}, false, no_setup,
       local_scan},
      {"an upper-case dirty path", Agent::Answering, {dirty_answer({"ART/HERO.PSD"})}, false, no_setup,
       [&](const WorkspaceStatusView& v, StatusCommandTest&, const FakeAgent* agent) {
         // The hint "ART/HERO.PSD" finds the entry tracked as "Art/Hero.psd", and the row carries
         // the tracked spelling. Matching by exact case would drop the edit from the list.
         EXPECT_EQ(v.changes, hinted_scan);
         // A hint that could be used brings no change notice, unlike the fallback rows.
         EXPECT_FALSE(notified(*agent));
       }},
      {"a dirty path as tracked", Agent::Answering, {dirty_answer({"Art/Hero.psd"})}, false, no_setup,
       [&](const WorkspaceStatusView& v, StatusCommandTest&, const FakeAgent* agent) {
         EXPECT_EQ(v.changes, hinted_scan);
         EXPECT_FALSE(notified(*agent));
       }},
      {"the server at the base", Agent::Absent, {}, true,
       [](StatusCommandTest& t) {
         // Taken on the workspace's branch, as another user's client does.
         t.server_->add_user("bob", "pw");
         auto locks = t.clients(vesk_client::test_support::Link::Tls, t.server_->issue_token("bob")).locks;
         auto taken = t.run(locks.acquire_lock(
             {.repo_path = "/b.txt", .workspace_id = "ws-b", .comment = "paint", .branch = "main"}));
         // A failed ASSERT inside a lambda leaves the lambda alone, so the row would go on to run
         // the command and its check.
         ASSERT_TRUE(taken && taken->message.acquired);
       },
       [&](const WorkspaceStatusView& v, StatusCommandTest& t, const FakeAgent*) {
         const auto stored = t.ws_->state();
         EXPECT_EQ(v.changes, full_scan);
         EXPECT_EQ(v.server_head_rev, std::optional<std::uint64_t>(stored.base_rev));
         EXPECT_TRUE(v.up_to_date);
         EXPECT_EQ(v.server_reached, std::optional<bool>(true));
         EXPECT_FALSE(v.head_amended);
         // The time of the lock is set by the server and cannot be predicted, so the expected row
         // takes it from the server's own record. The next line guards that access.
         const auto held = t.server_->lock_of("/b.txt");
         ASSERT_TRUE(held);
         const std::vector<vesk_client::ops::LockRow> locks = {
             {.repo_path = "/b.txt", .owner = "bob", .workspace_id = "ws-b", .acquired_at_utc = held->acquired_at_utc,
              .comment = "paint"}};
         EXPECT_EQ(v.locks, locks);
         EXPECT_EQ(v.effective_role, "writer");
       }},
      {"an all-zero root at the base", Agent::Absent, {}, true,
       [](StatusCommandTest& t) {
         // Equal to the stored root, but zero: no root at all.
         auto s = t.ws_->state();
         // Stored root and server root are both made zero here, and the revision numbers agree
         // too. A plain comparison would call this up to date, yet the check expects false.
         s.base_root_node_rev_id = vesk_core::hash::Blake3Hash{};
         t.ws_->save(s);
         vr::GetHeadResponse head;
         head.head_rev = s.base_rev;
         // 32 bytes is the length of a BLAKE3 hash, so the reply is well formed and its value
         // alone marks it as no root.
         head.root_node_rev_id = vesk_core::pb::Bytes::copy_of(std::vector<std::uint8_t>(32, 0));
         t.server_->grpc().script(kHead, GrpcReply::message(vesk_core::pb::encode_to_vector(head)));
       },
       [&](const WorkspaceStatusView& v, StatusCommandTest& t, const FakeAgent*) {
         EXPECT_EQ(v.server_head_rev, std::optional<std::uint64_t>(t.ws_->state().base_rev));
         EXPECT_FALSE(v.up_to_date);
         EXPECT_FALSE(v.head_amended) << "a zero root names no other tree";
       }},
      {"the base revision amended on the server", Agent::Absent, {}, true,
       [](StatusCommandTest& t) {
         vr::GetHeadResponse head;
         // The revision number equals the base and only the tree differs, which is how an amended
         // revision shows itself: an equal number is not enough to be up to date.
         head.head_rev = t.ws_->state().base_rev;
         head.root_node_rev_id = vesk_core::pb::Bytes::copy_of(std::vector<std::uint8_t>(32, 7));
         t.server_->grpc().script(kHead, GrpcReply::message(vesk_core::pb::encode_to_vector(head)));
       },
       [&](const WorkspaceStatusView& v, StatusCommandTest&, const FakeAgent*) {
         EXPECT_FALSE(v.up_to_date);
         EXPECT_TRUE(v.head_amended);
         EXPECT_EQ(v.server_reached, std::optional<bool>(true));
       }},
      {"an empty role and organisation", Agent::Absent, {}, true,
       [](StatusCommandTest& t) {
         auto s = t.ws_->state();
         // Two stored values meet an empty reply, and they are treated differently: the stored
         // role survives, the stored organisation is cleared.
         s.effective_role = "lead";
         s.server_org = "Studio";
         t.ws_->save(s);
         t.server_->grpc().script(kWhoAmI, GrpcReply::message(vesk_core::pb::encode_to_vector(vr::WhoAmIResponse{})));
       },
       [&](const WorkspaceStatusView& v, StatusCommandTest& t, const FakeAgent*) {
         EXPECT_EQ(v.effective_role, "lead");
         EXPECT_FALSE(v.server_org);
         // Read back from the workspace, to show that the command saved the cleared organisation
         // and did not merely leave it out of the view.
         const auto stored = t.ws_->state();
         EXPECT_EQ(stored.effective_role, "lead");
         EXPECT_FALSE(stored.server_org);
       }},
      {"the server stopped", Agent::Absent, {}, true, [](StatusCommandTest& t) { t.stop(); },
       [&](const WorkspaceStatusView& v, StatusCommandTest& t, const FakeAgent*) {
         // An unreachable server costs the server part alone; the command still succeeds and lists
         // the local changes.
         EXPECT_EQ(v.changes, full_scan);
         EXPECT_FALSE(v.server_head_rev);
         EXPECT_FALSE(v.up_to_date);
         EXPECT_TRUE(v.locks.empty());
         EXPECT_TRUE(v.presence.empty());
         EXPECT_EQ(v.server_reached, std::optional<bool>(false));
         // Starts the server again with the same certificate, as the loop still calls restore() on
         // it after this check.
         t.start(t.cert_);
       }},
  };
  // The rows share one workspace and one server. State that a setup saves stays for the rows after
  // it, so the order of the table matters when a row is added or moved.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The process id keeps test processes running side by side apart, the counter keeps the rows
    // apart.
    const std::string name = fmt::format("vesk-ui-status-{}-{}", ::getpid(), agents_++);
    std::optional<FakeAgent> agent;
    if (row.agent == Agent::Answering) {
      // The agent exists and has its answers queued before any client code runs, so the first
      // connection already finds one.
      agent.emplace(name);
      for (const Answer& a : row.answers) agent->push(a);
    }
    // Holds until the end of this iteration, covering the setup, the hint call and the command.
    const oslayer::env::ScopedVariables env{environment(name)};
    row.setup(*this);

    // The test for Absent comes first because those rows have no answers, and front() on an empty
    // list is undefined. Agents that answer at once are skipped, which leaves their single answer
    // for the command.
    if (row.agent == Agent::Absent || row.answers.front().delay > vesk_client::ops::kDirtyHintBound) {
      // What a refresh waits for the agent before it scans: the bound, not the agent.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(run(vesk_client::ops::dirty_path_hint(ws_->root)));
      // 200 ms is the slow agent's delay, so finishing sooner shows that the call gave up at its
      // bound and did not wait for the answer.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    }
    auto view = status(row.with_server);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->root, ws_->root.string());
    EXPECT_EQ(view->tracked_count, ws_->state().entries.size());
    row.check(*view, *this, agent ? &*agent : nullptr);
    // Undoes scripted replies, so the next row gets the server's real ones. Both methods are
    // restored without asking whether the row scripted them.
    for (const auto& m : {kWhoAmI, kHead}) server_->restore(m);
  }
}

TEST_F(StatusCommandTest, TheUntrackedListStopsAt10000) {
  // Together with "A.txt" and "a" from SetUp this makes 10,003 untracked files, three more than
  // the limit named in the test.
  for (int i = 0; i < 10'001; ++i) vesk_testing::write_file(ws_->root / "many" / fmt::format("f{:05}", i), "x");
  // No agent listens under this name, so the list comes from a full scan.
  const oslayer::env::ScopedVariables env{environment(fmt::format("vesk-ui-status-none-{}", ::getpid()))};
  auto view = status(false);
  ASSERT_TRUE(view) << view.error();
  std::size_t listed = 0;
  // The comparison adds 1 or 0, which counts the untracked rows apart from the modified ones.
  for (const auto& c : view->changes) listed += c.status == "untracked";
  EXPECT_EQ(listed, vesk_client::workspace::kUntrackedRowLimit);
  // The limit counts untracked rows alone. Modified files are listed in addition, giving 10,003
  // rows for a limit of 10,000, so a flood of new files cannot hide an edit.
  EXPECT_EQ(view->changes.size(), listed + 3);  // the three edited files
}

}  // namespace commands_status_test
}  // namespace vesk_client_ui::commands
