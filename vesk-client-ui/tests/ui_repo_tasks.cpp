// The workspace view loads, the rescan gate, the repository queries, the
// banner's server trust and the focused dialogs' loads, against the
// reference server on a workspace whose state reaches it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ops_workspace.hpp"
#include "ui_task_fixture.hpp"
#include "vesk-client-ui/commands/repo.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-client/records/credentials.hpp"
#include "vesk-client/token_protection.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/lock_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/shelf.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client_ui::ui {
namespace ui_repo_tasks_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using vesk_client::test_support::GrpcReply;
using vesk_client::test_support::SeedChange;
using vesk_client::test_support::SeedKind;

// Checks the workspace loads and repository commands from two sides: the event or result that
// comes back, and the requests the server recorded. The fixture seeds revisions, saves a workspace
// that points at the server and clears the record, so calls() sees only what the test itself
// caused. Tasks run through the bridge, while the cmd_ functions are run directly. The tests of
// the rescan gate, the depot rows and the labels are pure and need no server.
const std::string kGetLog = "/vesk.rpc.v1.RepoService/GetLog";
const std::string kDiffRevisions = "/vesk.rpc.v1.RepoService/DiffRevisions";
const std::string kListLocks = "/vesk.rpc.v1.LockService/ListLocks";
const std::string kListShelves = "/vesk.rpc.v1.ShelfService/ListShelves";

// The gate keeps two flags: running while a rescan is under way, and wanted when a change arrives
// during it. Both methods return the root to scan now, or nothing. One change starts a scan, two
// more only set wanted, and the end of the scan starts a single follow-up.
TEST(RescanGate, ChangesDuringARescanBringExactlyOneMore) {
  const std::optional<std::string> root = "/ws";
  RescanGate gate;
  EXPECT_EQ(gate.on_changed(root, "/elsewhere"), std::nullopt);  // another folder starts nothing
  // A refused change must not mark the gate as running, or the next real change would only be
  // remembered and never start a scan.
  EXPECT_FALSE(gate.running);
  EXPECT_EQ(gate.on_changed(root, "/ws"), "/ws");
  EXPECT_EQ(gate.on_changed(root, "/ws"), std::nullopt);
  EXPECT_EQ(gate.on_changed(root, "/ws"), std::nullopt);
  EXPECT_TRUE(gate.wanted);
  // The rescan ends (failed or not): one follow-up for both changes.
  EXPECT_EQ(gate.on_rescanned(root), "/ws");
  // The follow-up counts as running at once, while the wish is used up. Changes from here on ask
  // for another one.
  EXPECT_TRUE(gate.running);
  EXPECT_FALSE(gate.wanted);
  // Nothing changed during the follow-up, so the gate comes to rest instead of scanning again.
  EXPECT_EQ(gate.on_rescanned(root), std::nullopt);
  EXPECT_FALSE(gate.running);

  // Without a workspace root nothing starts and the wish stays.
  EXPECT_EQ(gate.on_changed(std::nullopt, "/ws"), std::nullopt);
  EXPECT_EQ(gate.on_changed(root, "/ws"), "/ws");
  EXPECT_EQ(gate.on_changed(root, "/ws"), std::nullopt);
  EXPECT_EQ(gate.on_rescanned(std::nullopt), std::nullopt);
  // The finished scan is no longer running, but the wish is kept, so the next call with a root,
  // on_rescanned() below, starts the scan that was still owed.
  EXPECT_FALSE(gate.running);
  EXPECT_TRUE(gate.wanted);
  EXPECT_EQ(gate.on_rescanned(root), "/ws");
}

// Joins the listing with the locks by path. Rows keep the order of the nodes, and a node without a
// lock has no owner rather than an empty name.
TEST(DepotRows, TheLaterLockOfAPathNamesTheOwner) {
  rpc::NodeEntry a;
  a.path = "/a.png";
  rpc::NodeEntry b;
  b.path = "/b.png";
  // A node of kind 2 comes out as a row of kind "dir", which is checked below.
  b.kind = 2;
  struct Case {
    std::vector<std::pair<std::string, std::string>> locks;  // path, owner in reply order
    std::optional<std::string> a_owner;
    std::optional<std::string> b_owner;
  };
  // In the third case "/a.png" is first bob's and then ann's, so ann is shown, with cy's lock on
  // the other path in between making no difference. Swapping the two entries would show bob.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"/a.png", "ann"}, {"/a.png", "bob"}}, "bob", std::nullopt},
      {{{"/a.png", "bob"}, {"/b.png", "cy"}, {"/a.png", "ann"}}, "ann", "cy"},
      // One form of the path, its case kept: "a.png" is "/a.png", "/A.png" is not.
      {{{"/A.png", "ann"}, {"a.png", "bob"}}, "bob", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<rpc::LockInfo> locks;
    // The locks are added in the order of the table, because that order decides which owner wins.
    for (const auto& [path, owner] : c.locks) {
      rpc::LockInfo lock;
      lock.repo_path = path;
      lock.owner = owner;
      locks.push_back(lock);
    }
    const auto rows = commands::depot_rows({a, b}, locks);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "/a.png");
    EXPECT_EQ(rows[0].lock_owner, c.a_owner);
    EXPECT_EQ(rows[1].kind, "dir");
    EXPECT_EQ(rows[1].lock_owner, c.b_owner);
  }
}

// "/studio/hero" is shortened to "hero". The root "/" has no last component, so it is shown whole
// instead of leaving the name blank.
TEST(RepoTaskLabels, TheRefreshNamesTheRootsLastComponent) {
  EXPECT_EQ(refresh_busy_label("/studio/hero", false), "Refreshing workspace hero...");
  EXPECT_EQ(refresh_busy_label("/studio/hero", true), "Atualizando workspace hero...");
  EXPECT_EQ(refresh_busy_label("/", false), "Refreshing workspace /...");
  EXPECT_EQ(revision_diff_busy_label(42, false), "Loading diff for r42...");
  EXPECT_EQ(revision_diff_busy_label(42, true), "Carregando diff de r42...");
}

// Fixture whose server already holds two seeded revisions: the first adds art/hero.png and
// notes.txt, the second changes notes.txt only. The tests rely on this for their row counts and
// diffs.
class RepoTasksTest : public vesk_client::test_support::OpsWorkspaceTest {
 public:
  void SetUp() override {
    server_->seed_revision({SeedChange{"art/hero.png", SeedKind::File, false, bytes_of("hero")},
                            SeedChange{"notes.txt", SeedKind::File, false, bytes_of("one\n")}});
    server_->seed_revision({SeedChange{"notes.txt", SeedKind::File, false, bytes_of("one\ntwo\n")}});
    reset_state();
    save();
    // Must come last in the setup, so that requests made while preparing are not counted by tests
    // that expect exactly one call.
    server_->grpc().clear_recorded();
  }
  std::string root() const { return workspace_dir().string(); }
  vesk_client::runtime::Runtime& rt() { return bridge_.runtime(); }

  // Runs one task on the bridge and returns its event as type E. The error of a failed load is
  // inside that event, so callers check the result member themselves.
  template <class E>
  E expect(vesk_client::runtime::Task<BridgeEvent> task) {
    return test_support::event_of<E>(bridge_, std::move(task));
  }
  BridgeEvent next_event() {
    auto events = test_support::drain_until(bridge_, [](const std::vector<BridgeEvent>& e) { return !e.empty(); });
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? BridgeEvent(event::UpdateInstallerLaunched{}) : std::move(events.front());
  }

  // The file that holds the saved logins. The trust test removes it between rows and compares its
  // bytes.
  fs::path credentials_file() const {
    return vesk_client::token_protection::client_config_dir() / vesk_client::records::kCredentialsFileName;
  }

  // The bridge outlives the transport its tasks use.
  ClientBridge bridge_ = test_support::quiet_bridge();
  vesk_client::transport::Transport task_transport_;
};

// The count rises in the submit call itself and falls before the event can be drained, so whoever
// handles the event already sees the load as finished.
TEST_F(RepoTasksTest, EachCountedLoadHoldsOneReadUntilJustBeforeItsEvent) {
  struct Load {
    const char* name;
    std::function<void(const InFlightCounter&)> submit;
    // Position of the expected event in the BridgeEvent variant. Inserting or reordering
    // alternatives there means changing these numbers.
    std::size_t event_index;
  };
  // The operation log is the one load here that takes no transport.
  const std::vector<Load> loads = {
      {"status", [&](auto& c) { submit_status_scan(bridge_, c, root(), task_transport_); }, 0},
      {"history", [&](auto& c) { submit_history(bridge_, c, root(), task_transport_); }, 1},
      {"depot", [&](auto& c) { submit_depot_listing(bridge_, c, root(), task_transport_); }, 2},
      {"shelves", [&](auto& c) { submit_list_shelves(bridge_, c, root(), task_transport_); }, 3},
      {"oplog", [&](auto& c) { submit_oplog_load(bridge_, c, root()); }, 9},
      {"graph", [&](auto& c) { submit_commit_graph(bridge_, c, root(), task_transport_); }, 16},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    // A new counter for each load, so a count left over from one row cannot hide or cause a
    // failure in the next.
    const auto reads = make_in_flight_counter();
    load.submit(reads);
    // Read straight after submitting, before any event is drained.
    EXPECT_EQ(reads->load(), 1u);
    auto e = next_event();
    EXPECT_EQ(e.index(), load.event_index);
    EXPECT_EQ(reads->load(), 0u);
  }
}

TEST_F(RepoTasksTest, TheLoadsAskWhatTheScreensShow) {
  auto history = expect<event::HistoryLoaded>(task_load_history(root(), task_transport_));
  ASSERT_TRUE(history.rows) << history.rows.error();
  const auto log = calls(kGetLog);
  // Exactly one request: the screen's history is fetched with a single call for the whole
  // repository, details included.
  ASSERT_EQ(log.size(), 1u);
  const auto request = decoded<rpc::GetLogRequest>(log[0]);
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(request.limit, kHistoryLoadLimit);
  EXPECT_TRUE(request.include_details);
  // Three rows for two seeded revisions, because r0 is listed as well.
  ASSERT_EQ(history.rows->size(), 3u);
  EXPECT_EQ(history.rows->front().rev, 2u);  // the server's order, newest first

  auto depot = expect<event::DepotListingLoaded>(task_load_depot_listing(root(), task_transport_));
  ASSERT_TRUE(depot.rows) << depot.rows.error();
  EXPECT_FALSE(depot.rows->empty());

  // r0's changes are asked as r0 to r0; r2's as r1 to r2.
  for (const std::uint64_t rev : {std::uint64_t{0}, std::uint64_t{2}}) {
    // Cleared in each round, so the single recorded call belongs to the revision being asked for.
    server_->grpc().clear_recorded();
    auto diff = expect<event::RevisionDiffLoaded>(task_revision_diff(root(), rev, task_transport_));
    ASSERT_TRUE(diff.rows) << diff.rows.error();
    const auto sent = calls(kDiffRevisions);
    ASSERT_EQ(sent.size(), 1u);
    const auto d = decoded<rpc::DiffRevisionsRequest>(sent[0]);
    // Revision 0 has no predecessor, and since the number is unsigned, 0 - 1 would wrap to the
    // largest value. It is therefore compared with itself, while 2 is asked as 1 to 2.
    EXPECT_EQ(d.from_rev, rev == 0 ? 0u : rev - 1);
    EXPECT_EQ(d.to_rev, rev);
    EXPECT_TRUE(d.include_text_diff);
    if (rev == 2) {
      // The second seeded revision touched only notes.txt, so art/hero.png must not appear.
      ASSERT_EQ(diff.rows->size(), 1u);
      EXPECT_EQ(diff.rows->front().path, "/notes.txt");
    }
  }

  server_->grpc().clear_recorded();
  state.branch_path = "/main";
  // The task gets only the root path, so the new branch has to be saved before it can show up in
  // the request.
  save();
  auto shelves = expect<event::ShelvesLoaded>(task_list_shelves(root(), task_transport_));
  ASSERT_TRUE(shelves.shelves) << shelves.shelves.error();
  const auto listed = calls(kListShelves);
  ASSERT_EQ(listed.size(), 1u);
  const auto l = decoded<rpc::ListShelvesRequest>(listed[0]);
  EXPECT_EQ(l.branch_path, "/main");
  // The optional text is left out of the request altogether, not sent as an empty string.
  EXPECT_EQ(l.option_text, std::nullopt);
}

// The reference server lists its entries without a leading "/" and keeps
// its locks with one: the owner is found all the same, on the locked file
// and on nothing else.
TEST_F(RepoTasksTest, TheServersOwnListingAndLocksMeetAtOnePathForm) {
  // Taken on the workspace's branch, as another user's client does.
  server_->add_user("ann", "pw");
  // A client with ann's own token, so the lock belongs to someone other than the workspace's user.
  auto lock_service = clients(vesk_client::test_support::Link::Tls, server_->issue_token("ann")).locks;
  auto taken = run(lock_service.acquire_lock(
      {.repo_path = "/notes.txt", .workspace_id = "ws-ann", .comment = "", .branch = "main"}));
  ASSERT_TRUE(taken && taken->message.acquired);
  // Confirms the premise: the server stores the lock with a leading "/", while the listing below
  // names the same file without one.
  ASSERT_EQ(server_->locks().front().repo_path, "/notes.txt");
  auto listing = expect<event::DepotListingLoaded>(task_load_depot_listing(root(), task_transport_));
  ASSERT_TRUE(listing.rows) << listing.rows.error();
  std::map<std::string, std::optional<std::string>> owners;
  for (const auto& row : *listing.rows) owners[row.path] = row.lock_owner;
  ASSERT_TRUE(owners.contains("notes.txt")) << "the listing's own form";
  EXPECT_EQ(owners["notes.txt"], std::optional<std::string>("ann"));
  // Presence is checked first because operator[] on a map inserts a missing key with an empty
  // value, which would let the next check pass for an entry that was never listed.
  ASSERT_TRUE(owners.contains("art"));
  EXPECT_EQ(owners["art"], std::nullopt);
}

TEST_F(RepoTasksTest, FailedLocksLeaveOwnersOutAndRefusedInputsAskNothing) {
  // The owner is found by the listing's own path text.
  rpc::ListLocksResponse locks;
  // Two locks on one path, ann's and then bob's. The later one must name the owner, here in a
  // reply that comes over the wire.
  locks.locks.resize(2);
  locks.locks[0].repo_path = "notes.txt";
  locks.locks[0].owner = "ann";
  locks.locks[1].repo_path = "notes.txt";
  locks.locks[1].owner = "bob";
  server_->grpc().script(kListLocks, GrpcReply::message(vesk_core::pb::encode_to_vector(locks)));
  auto with_locks = run(commands::cmd_repo_info(root(), std::nullopt, true, transport_));
  ASSERT_TRUE(with_locks) << with_locks.error();
  bool owned = false;
  // Collects over all rows, so one row owned by bob is enough and its place in the listing does
  // not matter.
  for (const auto& row : *with_locks) owned |= row.lock_owner == std::optional<std::string>("bob");
  EXPECT_TRUE(owned);
  server_->restore(kListLocks);

  // Only the lock call fails; the listing itself still works. Owners are an addition, so their
  // failure must not cost the user the rows.
  server_->fail_with_kind(kListLocks, 14, "locks are down", "Network");
  auto without = run(commands::cmd_repo_info(root(), std::nullopt, true, transport_));
  ASSERT_TRUE(without) << without.error();
  // The same number of rows as with locks, so nothing was dropped along with the owners.
  EXPECT_EQ(without->size(), with_locks->size());
  for (const auto& row : *without) EXPECT_EQ(row.lock_owner, std::nullopt) << row.path;

  server_->grpc().clear_recorded();
  // A path with ".." is refused on the client. The record was cleared just before, so the empty
  // list of calls shows that the refusal came before any request.
  auto refused = run(commands::cmd_history(root(), std::string("a/../b"), 80, transport_));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Invalid path:"), std::string::npos) << refused.error();
  EXPECT_TRUE(calls(kGetLog).empty());

  // Outside a workspace: the store's error, and no call at all.
  server_->grpc().clear_recorded();
  const fs::path elsewhere = dir_ / "not-a-workspace";
  fs::create_directories(elsewhere);
  auto none = run(commands::cmd_list_shelves(elsewhere.string(), transport_));
  EXPECT_FALSE(none);
  // Looks at the whole record rather than one method, so no other call may have gone out either.
  EXPECT_TRUE(server_->grpc().recorded().empty());
}

TEST_F(RepoTasksTest, TrustChangesOnlyTheServersTwoFieldsAndDropsItsChannel) {
  // Each field set here has a value of its own, so the comparison of whole records below notices a
  // field that was changed or lost by accident.
  vesk_client::records::SavedCredential saved;
  saved.username = "ann";
  saved.access_token = "token-1";
  saved.effective_role = "admin";
  saved.server_org = "studio";
  saved.pinned_cert_sha256 = "ab12";
  saved.cert_pem_path = "/etc/ca.pem";
  struct Case {
    const char* address;
    const char* saved_under;  // none: no login is saved
  };
  const Case cases[] = {
      {" https://x:1/ ", "https://x:1"},
      {" https://X:1/some/path ", "https://x:1"},
      {"srv/ ", "srv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Starts each row without the previous row's logins, which the count of two below depends on.
    fs::remove(credentials_file());
    ASSERT_TRUE(vesk_client::transport::save_credential(c.saved_under, saved));
    // A second server with the same data serves as a control: trusting the first must leave it
    // untouched.
    ASSERT_TRUE(vesk_client::transport::save_credential("https://other:2", saved));
    run(commands::cmd_trust_server(c.address, transport_));
    const auto after = vesk_client::transport::load_credentials();
    ASSERT_EQ(after.servers.size(), 2u);
    auto expected = saved;
    // The pinned certificate is cleared and insecure TLS switched on. These are the two fields
    // that may change; the token, role and certificate path stay.
    expected.pinned_cert_sha256.reset();
    expected.insecure_tls = true;
    EXPECT_EQ(after.servers.at(c.saved_under), expected);
    EXPECT_EQ(after.servers.at("https://other:2"), saved);
  }

  // No login for the workspace's server: the file stays byte for byte, the
  // channel still goes, and the retry's scan asks the server.
  ASSERT_TRUE(run(commands::cmd_history(root(), std::nullopt, 1, task_transport_)));
  // Without a cached channel, the later check that trusting a server drops it would prove nothing.
  ASSERT_GE(task_transport_.cached_channels(), 1u);
  const std::string before = vesk_testing::read_file(credentials_file());
  // The origin is padded with a space and a "/" on purpose, so it has to be normalised here as
  // well. The event is a normal StatusLoaded, as from any other scan.
  auto status = expect<event::StatusLoaded>(task_trust_server_and_rescan(rt(), " " + state.server_origin + "/ ",
                                                                         root(), task_transport_));
  EXPECT_TRUE(status.status) << status.status.error();
  EXPECT_EQ(vesk_testing::read_file(credentials_file()), before);

  // The server's channels go, one for each runtime that made one (the
  // test's and the bridge's, which ran the rescan); no other was cached.
  ASSERT_TRUE(run(commands::cmd_history(root(), std::nullopt, 1, task_transport_)));
  ASSERT_GE(task_transport_.cached_channels(), 1u);
  run(commands::cmd_trust_server(state.server_origin, task_transport_));
  // Unlike the task above, this command does not rescan, so no new channel is made after the drop
  // and the count can be checked against zero.
  EXPECT_EQ(task_transport_.cached_channels(), 0u);

  // A blank address changes nothing and drops nothing.
  ASSERT_TRUE(run(commands::cmd_history(root(), std::nullopt, 1, task_transport_)));
  // Remembered instead of assumed to be one, since the cache may hold a channel for each runtime.
  const std::size_t kept = task_transport_.cached_channels();
  run(commands::cmd_trust_server(" \t ", task_transport_));
  EXPECT_EQ(task_transport_.cached_channels(), kept);
  EXPECT_EQ(vesk_testing::read_file(credentials_file()), before);
}

TEST_F(RepoTasksTest, DialogLoadsReadTheirTargetAndEndWithOneEvent) {
  vesk_testing::write_file(workspace_dir() / "art" / "hero.png", "hero");
  // Properties are set on three levels, the root, the folder art and the file in it, so that own
  // and inherited values can be told apart.
  auto& folder = entry("art", NodeKind(NodeKind::Directory{}));
  folder.properties["vesk:lock-policy"] = bytes_of("required");
  auto& hero = entry("art/hero.png", NodeKind(NodeKind::File{}));
  hero.properties["owner"] = bytes_of("ann");
  auto& top = entry("", NodeKind(NodeKind::Directory{}));
  top.properties["studio"] = bytes_of("north");
  save();

  // Without a target the load reads the workspace root. The result has only the root's own
  // property and nothing from the entries below it.
  auto at_root = expect<event::TargetEntriesLoaded>(task_props_dialog_load(root(), std::nullopt, false));
  ASSERT_TRUE(at_root.properties) << at_root.properties.error();
  const std::vector<std::pair<std::string, std::string>> root_props = {{"studio", "north"}};
  EXPECT_EQ(*at_root.properties, root_props);

  const std::string target = (workspace_dir() / "art" / "hero.png").string();
  auto own = expect<event::TargetEntriesLoaded>(task_props_dialog_show_inherited(root(), target, false));
  ASSERT_TRUE(own.properties) << own.properties.error();
  auto inherited = expect<event::TargetEntriesLoaded>(task_props_dialog_show_inherited(root(), target, true));
  ASSERT_TRUE(inherited.properties) << inherited.properties.error();
  // The file's own list has fewer entries, because the inherited one adds what its parent folders
  // set.
  EXPECT_GT(inherited.properties->size(), own.properties->size());
  auto reloaded = expect<event::TargetEntriesLoaded>(task_props_dialog_reload(root(), target, true));
  // A reload with the flag on gives the same list, so the dialog keeps its inherited view after
  // reloading.
  EXPECT_EQ(reloaded.properties, inherited.properties);

  // The undo dialog: at most 25, flagged as its own; the refresh: 30, unflagged.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(store_.oplog->record(fmt::format("vesk test {}", i), state.take_snapshot(), state.take_snapshot(),
                                     std::nullopt, false));
  }
  auto dialog = expect<event::OplogLoaded>(task_dialog_oplog(root()));
  // Both loads answer with the same event type, so this flag is what tells the dialog's result
  // from that of the refresh.
  EXPECT_TRUE(dialog.ends_busy);
  ASSERT_TRUE(dialog.operations) << dialog.operations.error();
  EXPECT_EQ(dialog.operations->size(), kDialogOplogLimit);
  auto refresh = expect<event::OplogLoaded>(task_load_oplog(rt(), root()));
  EXPECT_FALSE(refresh.ends_busy);
  ASSERT_TRUE(refresh.operations) << refresh.operations.error();
  EXPECT_EQ(refresh.operations->size(), kRefreshOplogLimit);

  // A path the server does not know: the error text, in its one event.
  vesk_testing::write_file(workspace_dir() / "draft.txt", "local only");
  auto unknown = expect<event::NodeInfoLoaded>(task_dialog_node_info((workspace_dir() / "draft.txt").string(),
                                                                      task_transport_));
  // The file exists on disk, but the server has never seen it. The failure must come as text
  // inside NodeInfoLoaded, as the dialog gets no second event.
  ASSERT_FALSE(unknown.info);
  EXPECT_FALSE(unknown.info.error().empty());
  // The target is an absolute local path, which the task has to map to the repository path before
  // asking.
  auto known = expect<event::NodeInfoLoaded>(task_info_dialog_refresh(target, task_transport_));
  ASSERT_TRUE(known.info) << known.info.error();
  EXPECT_EQ(known.info->path, "art/hero.png");  // as the server names it
  auto blame = expect<event::BlameLoaded>(task_blame_reload((workspace_dir() / "notes.txt").string(), task_transport_));
  EXPECT_TRUE(blame.lines) << blame.lines.error();
}

}  // namespace ui_repo_tasks_test
}  // namespace vesk_client_ui::ui
