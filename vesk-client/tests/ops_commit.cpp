/*
 * Runs commit_changelist against a reference server and checks what a commit leaves behind: the
 * request on the wire, the stored workspace state and the operation log. A test edits state in
 * memory, commit() saves it and runs the operation on the workspace folder, and the result is read
 * back through stored(), last_request() and last_command(). Some tests let the server answer by
 * itself, while others script its reply to fix the revision or the failure. The remaining tests
 * cover path selection, undo of a commit and the time bound of the notice to the agent.
 */
#include "vesk-client/ops/commit.hpp"

#include <chrono>
#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "oslayer/env.hpp"
#include "support/fake_agent.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/workspace/add.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/undo.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/transfer.hpp"
#include "vesk-core/rpc/transfer_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_commit_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using vesk_core::oplog_records::WorkspaceEntrySnapshot;
using vesk_core::records::NodeKind;
using ByteVec = std::vector<std::uint8_t>;

constexpr const char* kCommitMethod = "/vesk.rpc.v1.TransferService/CommitSession";

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

class CommitTest : public test_support::ReferenceFixture {
 public:
  // The store is made once per test, before the first reset_state(). EXPECT is used because
  // GoogleTest's fatal ASSERT macros cannot be used in a constructor.
  CommitTest() {
    auto created = workspace::create_workspace_store(workspace_dir());
    EXPECT_TRUE(created.has_value()) << created.error().to_string();
    store_ = std::move(*created);
    reset_state();
  }

  // Replaces just the in-memory state, so table tests can start each row from the same point. The
  // store keeps what the previous row left there until the next save(). The base revision is the
  // server's current head, which a commit answered by the server itself has to build on.
  void reset_state() {
    state = {};
    state.workspace_id = "ws-0000cafe";
    state.server_origin = fmt::format("https://127.0.0.1:{}", server_->tls_port());
    state.accept_self_signed = true;
    state.repo_slug = test_support::kReferenceSlug;
    state.auth_token = server_->issue_token();
    state.branch_path = "/main";
    state.base_rev = server_->head();
    state.changelists = {{"default", "Default Changelist"}};
  }

  // Records a file entry and, when content is given, writes it to disk too. With nullopt the entry
  // exists but nothing is written, which is how a tracked file that is missing on disk is set up.
  // The returned reference points into state.entries, so callers can set a lock token or
  // changelist on it, but it must not be used after state is replaced.
  WorkspaceEntrySnapshot& file(const std::string& rel, std::optional<std::string_view> content,
                               std::string scheduled = "added") {
    if (content) vesk_testing::write_file(workspace_dir() / rel, std::span<const std::uint8_t>(bytes_of(*content)));
    NodeKind::File f;
    // The manifest hash keeps its default value here; the first test checks that a commit fills it
    // in.
    f.logical_size = content ? content->size() : 0;
    return entry(rel, NodeKind(f), std::move(scheduled));
  }
  WorkspaceEntrySnapshot& entry(const std::string& rel, NodeKind kind, std::string scheduled) {
    WorkspaceEntrySnapshot e;
    e.rel_path = rel;
    e.repo_path = "/" + rel;
    e.kind = std::move(kind);
    e.scheduled_state = std::move(scheduled);
    // An entry already stored under this path is replaced as a whole, so its old lock token,
    // changelist or move source does not carry over.
    return state.entries.insert_or_assign(rel, std::move(e)).first->second;
  }
  // A fatal assertion leaves just this function. The calling test goes on, with the failure
  // recorded.
  void save() { ASSERT_TRUE(workspace::save_state(store_, state).has_value()); }

  // The operation is given the folder and not the state object, so state has to be saved first for
  // the edits to count. Clearing the recorded calls makes the request helpers see this commit
  // alone. The member state is not refreshed afterwards; a test that goes on from the result must
  // assign stored() to it.
  vesk_core::CoreResult<CommitOutcome> commit(CommitOptions options) {
    save();
    server_->grpc().clear_recorded();
    return run(commit_changelist(rt_, workspace_dir(), std::move(options), transport_));
  }
  static CommitOptions message(std::string text) {
    CommitOptions o;
    o.message = std::move(text);
    return o;
  }

  // Loads afresh from the store, so checks see what was persisted and not the test's own copy. A
  // failed load is reported and yields an empty state.
  workspace::WorkspaceState stored() const {
    auto s = workspace::load_state(store_);
    EXPECT_TRUE(s.has_value()) << s.error().to_string();
    return s ? *s : workspace::WorkspaceState{};
  }
  // Keeps the encoded bytes of the first message in each commit call, so a test can look at the
  // wire form as well as at the decoded request.
  std::vector<std::string> commit_requests_raw() const {
    std::vector<std::string> out;
    for (const auto& call : server_->grpc().recorded())
      if (call.method == kCommitMethod) out.emplace_back(call.messages.at(0).begin(), call.messages.at(0).end());
    return out;
  }
  // Decodes the newest commit request. When there is none, or it does not decode, the failure is
  // recorded and a default request comes back, so the caller's field checks still run without
  // touching an empty vector.
  vr::CommitSessionRequest last_request() const {
    const auto raw = commit_requests_raw();
    EXPECT_FALSE(raw.empty());
    if (raw.empty()) return {};
    auto r = vesk_core::pb::decode<vr::CommitSessionRequest>(vesk_core::pb::Bytes::copy_of(std::string_view(raw.back())));
    EXPECT_TRUE(r.has_value());
    return r ? *r : vr::CommitSessionRequest{};
  }
  // Asks the log for one operation, the newest, and gives the command line recorded with it.
  std::string last_command() const {
    auto ops = store_.oplog->list_operations(1);
    EXPECT_TRUE(ops.has_value());
    return ops && !ops->empty() ? ops->front().command_invoked : std::string();
  }
  // The server answers the commit with this response instead of its own.
  void answer_commit(const vr::CommitResponse& response) {
    // The scripted reply stands in for the server's own handling, so the revision it names need
    // not exist there. Tests that use it check the client's side and do not compare with the
    // server's head.
    server_->grpc().script(kCommitMethod,
                           test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(response)));
  }

  // The test's working copy. It differs from the stored state from the first edit until save() or
  // commit(), and again once a commit has changed the store.
  workspace::WorkspaceState state;
  workspace::WorkspaceStore store_;
  transport::Transport transport_;
};

// Two commits in a row: the first adds everything, the second starts from the state the first one
// stored. That shows the stored state is complete enough to commit from again.
TEST_F(CommitTest, EditsAddsDeletesAndMovesReachTheServer) {
  // This adds a record and makes no folder. The folder appears on disk when art/hero.bin is
  // written into it.
  entry("art", NodeKind(NodeKind::Directory{}), "added");
  file("art/hero.bin", std::string(70'000, 'h'));
  file("notes.txt", "notes\n");
  file("keep.txt", "keep v1\n");
  // Still long enough for a stat row after the commit; notes.txt, written a
  // moment ago, gets none (an edit within its time-stamp tick would hide).
  fs::last_write_time(workspace_dir() / "keep.txt", fs::file_time_type::clock::now() - std::chrono::seconds(10));
  // The blanks around the text are deliberate: both the logged command and the request must carry
  // "first pass" without them.
  auto first = commit(message("  first pass \n"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->new_rev, server_->head());
  EXPECT_EQ(first->amend_count, 0u);
  EXPECT_EQ(server_->paths(first->new_rev),
            (std::vector<std::string>{"art", "art/hero.bin", "keep.txt", "notes.txt"}));
  EXPECT_EQ(last_command(), "vesk commit -m \"first pass\"");
  EXPECT_EQ(last_request().message, "first pass");

  auto after = stored();
  EXPECT_EQ(after.base_rev, first->new_rev);
  ASSERT_TRUE(after.base_root_node_rev_id.has_value());
  // The outcome gives the root id as hex text and the state holds it as a digest, so the digest is
  // converted before comparing.
  EXPECT_EQ(after.base_root_node_rev_id->to_hex(), first->new_root_node_rev_id);
  // A finished commit leaves no upload session behind; the failure test further down shows when
  // one is kept.
  EXPECT_FALSE(after.pending_upload_session.has_value());
  for (const auto& [path, e] : after.entries) {
    SCOPED_TRACE(path);
    EXPECT_EQ(e.scheduled_state, "clean");
    EXPECT_EQ(e.changelist_id, "default");
  }
  const auto served = server_->file(first->new_rev, "keep.txt");
  ASSERT_TRUE(served.has_value());
  // std::get throws if the entry is no longer a file. The hash was left at its default when the
  // entry was made, so its match with the server's shows that the commit wrote it back. The size
  // is 8 because "keep v1\n" is seven characters and a line feed.
  const auto& kept = std::get<NodeKind::File>(after.entries.at("keep.txt").kind.value);
  EXPECT_EQ(ByteVec(kept.manifest_hash.bytes.begin(), kept.manifest_hash.bytes.end()), served->manifest_hash);
  EXPECT_EQ(kept.logical_size, 8u);
  EXPECT_TRUE(workspace::load_stat_cache(store_)->contains("keep.txt"));
  EXPECT_FALSE(workspace::load_stat_cache(store_)->contains("notes.txt"));

  // Edit, delete, move and add on top of the new head.
  state = after;
  // The new text is 16 bytes against the 8 recorded in the entry. The entry's size is left alone
  // on purpose, and the server must still report 16 after the commit.
  vesk_testing::write_file(workspace_dir() / "keep.txt", std::span<const std::uint8_t>(bytes_of("keep v2, longer\n")));
  state.entries.at("keep.txt").scheduled_state = "modified";
  fs::remove(workspace_dir() / "notes.txt");
  state.entries.at("notes.txt").scheduled_state = "deleted";
  fs::rename(workspace_dir() / "art/hero.bin", workspace_dir() / "art/hero-v2.bin");
  // Taking the node out of the map allows its key to be changed while the rest of the entry, such
  // as the manifest hash, stays as it was. The node has to be inserted again below, or the entry
  // is lost when the handle goes out of scope.
  auto moved = state.entries.extract("art/hero.bin");
  moved.key() = "art/hero-v2.bin";
  moved.mapped().rel_path = "art/hero-v2.bin";
  moved.mapped().repo_path = "/art/hero-v2.bin";
  moved.mapped().scheduled_state = "moved";
  // The old path is what ties the moved entry to the file the server already has; without it the
  // entry would carry no trace of where it came from.
  moved.mapped().moved_from = "art/hero.bin";
  state.entries.insert(std::move(moved));
  // Manifests are keyed by path like the entries, so the move has to be made here too. The value
  // is copied before the old key is erased.
  state.manifests["art/hero-v2.bin"] = state.manifests.at("art/hero.bin");
  state.manifests.erase("art/hero.bin");
  file("new.txt", "brand new\n");

  auto second = commit(message("second"));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->new_rev, server_->head());
  EXPECT_EQ(server_->paths(second->new_rev),
            (std::vector<std::string>{"art", "art/hero-v2.bin", "keep.txt", "new.txt"}));
  EXPECT_EQ(server_->file(second->new_rev, "keep.txt")->size, 16u);
  // A move leaves the content alone, so the hash under the new path in the second revision equals
  // the one under the old path in the first.
  EXPECT_EQ(server_->file(second->new_rev, "art/hero-v2.bin")->manifest_hash,
            server_->file(first->new_rev, "art/hero.bin")->manifest_hash);

  after = stored();
  // A committed deletion must vanish from the entries, the manifests and the stat cache alike. A
  // row left in one of them would describe a file that the new base no longer has.
  EXPECT_FALSE(after.entries.contains("notes.txt"));
  EXPECT_FALSE(after.manifests.contains("notes.txt"));
  EXPECT_FALSE(workspace::load_stat_cache(store_)->contains("notes.txt"));
  // The move source is dropped once the move is committed, since the new base revision already has
  // the file at its new path.
  EXPECT_FALSE(after.entries.at("art/hero-v2.bin").moved_from.has_value());
  EXPECT_EQ(after.entries.at("art/hero-v2.bin").scheduled_state, "clean");
}

// A workspace made the way a user gets one: created, then filled by a tree
// snapshot of a seeded revision. Its edits, additions, deletions and moves
// are committed with the agent listening, and a second workspace's snapshot
// of the new head holds exactly the changed tree.
TEST_F(CommitTest, ASyncedWorkspaceCommitsAndASecondWorkspaceSeesTheChanges) {
  std::string hero(70'000, 'h');
  // Since 7919 leaves 15 when divided by 26, the text starts a, p, e, t and repeats after 26
  // bytes. Unlike a run of one letter, it shows content that was put back at a wrong offset,
  // unless the shift is a multiple of 26.
  for (std::size_t i = 0; i < hero.size(); ++i) hero[i] = static_cast<char>('a' + (i * 7919) % 26);
  // The levels folder is empty, so it has to be seeded by name. The art folder comes with the file
  // inside it.
  const auto seeded = server_->seed_revision({
      {.path = "art/hero.bin", .bytes = bytes_of(hero)},
      {.path = "notes.txt", .bytes = bytes_of("notes\n")},
      {.path = "keep.txt", .bytes = bytes_of("keep v1\n")},
      {.path = "levels", .kind = test_support::SeedKind::Directory},
  });
  vesk_cas::store::CasConfig cas_config;
  cas_config.sync_writes = false;
  auto cas = vesk_cas::store::CasStore::open(dir_ / "cas-first", cas_config, std::chrono::seconds(5));
  ASSERT_TRUE(cas) << cas.error().to_string();
  // Fills one workspace from one revision. The chunk store, workspace store and state are
  // parameters so that both workspaces go through the same steps with nothing shared between them
  // on the client side.
  const auto snapshot_into = [&](vesk_cas::store::CasStore& chunks, const workspace::WorkspaceStore& ws,
                                 workspace::WorkspaceState& into, std::uint64_t rev) {
    transport::ServerClient client(channel(test_support::Link::Tls), "https://127.0.0.1", server_->issue_token(),
                                   std::string(test_support::kReferenceSlug), observed_);
    return run(sync::tree_sync::sync_snapshot(rt_, std::move(client), chunks, ws, into, rev));
  };
  // The first star unwraps the result and the second follows the pointer to the store it holds.
  auto synced = snapshot_into(**cas, store_, state, seeded.rev);
  ASSERT_TRUE(synced) << synced.error().to_string();
  ASSERT_EQ(state.base_rev, seeded.rev);
  EXPECT_EQ(vesk_testing::read_file(workspace_dir() / "art/hero.bin"), hero);
  save();

  // The process id in the name keeps test runs going on at the same time from reaching each
  // other's agent. The agent is declared before the environment, so it is still there when the
  // variables' scope ends.
  vesk_vfs::testing::FakeAgent agent(fmt::format("vesk-commit-e2e-agent-{}", ::getpid()));
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                                    {"LOCALAPPDATA", (dir_ / "local").string()},
                                                                    {"VESK_AGENT_IPC", agent.name()}}};
  // Edit on disk only (the scan finds it), delete as `vesk rm` does, move
  // as `vesk mv` does, and add through `vesk add`.
  vesk_testing::write_file(workspace_dir() / "keep.txt", std::span<const std::uint8_t>(bytes_of("keep v2, longer\n")));
  fs::remove(workspace_dir() / "notes.txt");
  state.entries.at("notes.txt").scheduled_state = "deleted";
  fs::rename(workspace_dir() / "art/hero.bin", workspace_dir() / "art/hero-v2.bin");
  auto moved = state.entries.extract("art/hero.bin");
  moved.key() = "art/hero-v2.bin";
  moved.mapped().rel_path = "art/hero-v2.bin";
  moved.mapped().repo_path = "/art/hero-v2.bin";
  moved.mapped().scheduled_state = "moved";
  moved.mapped().moved_from = "art/hero.bin";
  state.entries.insert(std::move(moved));
  state.manifests["art/hero-v2.bin"] = state.manifests.at("art/hero.bin");
  state.manifests.erase("art/hero.bin");
  // Saved here because add_files gets the folder and works on the stored state. Without this the
  // deletion and the move would not be in the state it extends.
  save();
  vesk_testing::write_file(workspace_dir() / "levels/new.txt", std::span<const std::uint8_t>(bytes_of("brand new\n")));
  const std::vector<fs::path> to_add{workspace_dir() / "levels/new.txt"};
  auto added = workspace::add_files(workspace_dir(), to_add, false);
  ASSERT_TRUE(added) << added.error().to_string();
  // Needed because commit() begins by saving state. The copy from before add_files has no entry
  // for levels/new.txt and would overwrite the one just stored.
  state = stored();

  auto committed = commit(message("synced edits"));
  ASSERT_TRUE(committed) << committed.error().to_string();
  EXPECT_EQ(committed->new_rev, server_->head());
  EXPECT_GT(committed->new_rev, seeded.rev);
  EXPECT_EQ(last_command(), "vesk commit -m \"synced edits\"");
  // Counted since the agent was created, so adding and committing together account for exactly one
  // request.
  EXPECT_EQ(agent.requests().size(), 1u);
  const auto after = stored();
  EXPECT_EQ(after.base_rev, committed->new_rev);
  for (const auto& [path, e] : after.entries) EXPECT_EQ(e.scheduled_state, "clean") << path;

  // A second workspace, its own chunk store, synced from the new head.
  const fs::path second_dir = fs::canonical(dir_.path()) / "second";
  fs::create_directories(second_dir);
  auto second_store = workspace::create_workspace_store(second_dir);
  ASSERT_TRUE(second_store) << second_store.error().to_string();
  auto second_cas = vesk_cas::store::CasStore::open(dir_ / "cas-second", cas_config, std::chrono::seconds(5));
  ASSERT_TRUE(second_cas) << second_cas.error().to_string();
  // No origin, repository or token is set, because snapshot_into builds its client from its own
  // values and not from the state.
  workspace::WorkspaceState second;
  second.workspace_id = "ws-0000beef";
  second.branch_path = "/main";
  auto second_synced = snapshot_into(**second_cas, *second_store, second, committed->new_rev);
  ASSERT_TRUE(second_synced) << second_synced.error().to_string();
  EXPECT_EQ(second.base_rev, committed->new_rev);
  std::vector<std::string> tree;
  for (const auto& [rel, e] : second.entries) tree.push_back(rel);
  // The list is in path order, as the entries are iterated, and holds folders as well as files.
  // The old names notes.txt and art/hero.bin must be missing from it.
  EXPECT_EQ(tree, (std::vector<std::string>{"art", "art/hero-v2.bin", "keep.txt", "levels", "levels/new.txt"}));
  EXPECT_EQ(vesk_testing::read_file(second_dir / "art/hero-v2.bin"), hero);
  EXPECT_EQ(vesk_testing::read_file(second_dir / "keep.txt"), "keep v2, longer\n");
  EXPECT_EQ(vesk_testing::read_file(second_dir / "levels/new.txt"), "brand new\n");
  EXPECT_FALSE(fs::exists(second_dir / "notes.txt"));
  EXPECT_FALSE(fs::exists(second_dir / "art/hero.bin"));
}

// Entries that an older client stored with the server's path form (no
// leading "/") are sent in the normal form; the reference server, as a strict
// one may, refuses any other.
TEST_F(CommitTest, RepositoryPathsAreSentInTheirNormalForm) {
  // Overrides the "/levels/a.txt" that file() has just filled in.
  file("levels/a.txt", "a\n").repo_path = "levels/a.txt";
  // Recorded after the file inside it, yet the request must list the folder first: "/levels" comes
  // before "/levels/a.txt".
  entry("levels", NodeKind(NodeKind::Directory{}), "added").repo_path = "levels";
  auto committed = commit(message("old paths"));
  ASSERT_TRUE(committed) << committed.error().to_string();
  std::vector<std::string> paths;
  for (const auto& m : last_request().mutations) paths.push_back(m.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/levels", "/levels/a.txt"}));
}

// Sends commits that differ in branch path, amend, message and known root, and compares the
// request field by field. The server's answer is scripted, so base revision 4 and the parent
// revisions need not exist there.
TEST_F(CommitTest, TheRequestFollowsTheOptionsAndTheState) {
  // The first five fields are input; branch and command are the values expected in the request and
  // in the log.
  struct Row {
    const char* name;
    const char* branch_path;
    bool amend;
    const char* message;
    bool with_root;
    const char* branch;
    const char* command;
  };
  // Blanks and slashes around the branch path are dropped and an empty rest becomes main, so " / "
  // gives main and " /feature/ui/ " gives feature/ui, with the inner slash kept. Just the nested
  // row combines amend with an empty message, which makes it the one that must set keep_message.
  const Row rows[] = {
      {"empty branch path", "", false, "m", false, "main", R"(vesk commit -m "m")"},
      {"slash only", "/", false, "m", true, "main", R"(vesk commit -m "m")"},
      {"spaced slash", " / ", true, "m", false, "main", R"(vesk commit --amend -m "m")"},
      {"nested", " /feature/ui/ ", true, "", true, "feature/ui", R"(vesk commit --amend -m "")"},
      // The recorded command reads back as the message typed.
      {"quotes and lines", "", false, "fix \"x\" -m \"y\"\nsecond line\\", false, "main",
       R"(vesk commit -m "fix \"x\" -m \"y\"\nsecond line\\")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    // Above zero because some rows amend, and an amend on base revision 0 is refused before the
    // server is asked.
    state.base_rev = 4;
    state.branch_path = row.branch_path;
    if (row.with_root) state.base_root_node_rev_id = vesk_core::hash::blake3_digest(std::string_view("root"));
    // Two of the three files share the token t1. The request must list it once, giving t1, t2 for
    // three mutations.
    file("a.txt", "a\n", "modified").lock_token = "t1";
    file("b.txt", "b\n", "modified").lock_token = "t2";
    file("c.txt", "c\n", "modified").lock_token = "t1";
    answer_commit(vr::CommitResponse{.new_rev = 5, .amend_count = row.amend ? 2u : 0u});
    CommitOptions options = message(row.message);
    options.amend = row.amend;
    // Deliberately not in ascending order: the request must keep the order given.
    options.parent_revs = {3, 1};
    auto outcome = commit(options);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // An answer without a root id is reported as 64 zeros, the hex form of an all-zero 32-byte
    // digest.
    EXPECT_EQ(outcome->new_root_node_rev_id, std::string(64, '0'));
    EXPECT_EQ(outcome->amend_count, row.amend ? 2u : 0u);
    EXPECT_EQ(last_command(), row.command);

    const auto raw = commit_requests_raw();
    ASSERT_EQ(raw.size(), 1u);
    // In the protobuf encoding the tag byte is the field number shifted left by three plus the
    // wire type: 11 * 8 + 0 = 88, or 0x58. The 0x01 after it is the value true.
    EXPECT_NE(raw[0].find("\x58\x01"), std::string::npos) << "field 11 as true";
    const auto request = last_request();
    EXPECT_EQ(request.base_rev, 4u);
    EXPECT_EQ(request.branch, row.branch);
    EXPECT_EQ(request.commit_mode, row.amend ? 1 : 0);
    EXPECT_TRUE(request.option_flag);
    EXPECT_EQ(request.keep_message, row.amend && std::string_view(row.message).empty());
    EXPECT_EQ(request.base_root_node_rev_id.has_value(), row.with_root);
    EXPECT_EQ(request.lock_tokens, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(request.extra_parent_revs, (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(request.workspace_id, "ws-0000cafe");
    // The changed files go through an upload session before the commit call, which then names that
    // session.
    EXPECT_FALSE(request.upload_session_id.empty());
    EXPECT_EQ(request.mutations.size(), 3u);

    // The response named no root: the state keeps the one it had.
    const auto after = stored();
    EXPECT_EQ(after.base_rev, 5u);
    EXPECT_EQ(after.base_root_node_rev_id.has_value(), row.with_root);
  }
}

// The one entry is unchanged, so the new message is the whole amend. No content has to be pushed,
// and the request carries neither a session nor mutations nor manifests.
TEST_F(CommitTest, AnAmendOfTheMessageAloneSendsAnEmptySession) {
  state.base_rev = 3;
  file("a.txt", "a\n", "clean");
  answer_commit(vr::CommitResponse{.new_rev = 3, .amend_count = 1});
  CommitOptions options = message("better words");
  options.amend = true;
  auto outcome = commit(options);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(outcome->committed_paths.empty());
  for (const auto& call : server_->grpc().recorded())
    EXPECT_EQ(call.method, kCommitMethod) << "no push for an amend of the message";
  // Also guards the loop above, which would pass with no recorded call at all: last_request()
  // fails if no commit was sent.
  const auto request = last_request();
  EXPECT_TRUE(request.upload_session_id.empty());
  EXPECT_TRUE(request.mutations.empty());
  EXPECT_TRUE(request.manifests.empty());
  EXPECT_EQ(request.commit_mode, 1);
  EXPECT_FALSE(request.keep_message);
  EXPECT_EQ(last_command(), "vesk commit --amend -m \"better words\"");
}

// Each row must fail with its exact text, before a request goes out and before the stored entries
// change.
TEST_F(CommitTest, LocalRefusalsComeBeforeAnyServerCall) {
  struct Row {
    const char* name;
    std::uint64_t base_rev;
    const char* scheduled;  // of the one file; "lost": a clean entry missing on disk
    bool amend;
    const char* message;
    std::string error;
  };
  // The first row has a modified file, so its refusal comes from base revision 0 and not from a
  // lack of work. The last row shows that a message of blanks counts as none, so an amend with
  // nothing modified has nothing to do.
  const Row rows[] = {
      {"amend of r0", 0, "modified", true, "m",
       "Invalid argument: Cannot amend initial revision r0; create r1 with a normal commit first"},
      {"conflicted", 0, "conflicted", false, "m", "Merge/tree conflict at x.txt: Resolve conflict before committing"},
      {"missing", 0, "lost", false, "m",
       std::string("Merge/tree conflict at x.txt: ") + kTrackedFileMissingOnCommit},
      {"nothing to commit", 0, "clean", false, "m", "Invalid argument: Nothing modified or scheduled to commit"},
      {"nothing to amend", 2, "clean", true, "  ",
       "Invalid argument: Nothing to amend: modify files or provide a new commit message (-m)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    state.base_rev = row.base_rev;
    const bool lost = std::string_view(row.scheduled) == "lost";
    // Clears what the previous row left on disk. Otherwise the "lost" row, which writes no file,
    // would find the old one there. Removing a file that does not exist is no error.
    fs::remove(workspace_dir() / "x.txt");
    file("x.txt", lost ? std::nullopt : std::optional<std::string_view>("x\n"), lost ? "clean" : row.scheduled);
    CommitOptions options = message(row.message);
    options.amend = row.amend;
    auto outcome = commit(options);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), row.error);
    // commit() cleared the record just before the operation ran, so an empty list means the
    // refusal was made locally.
    EXPECT_TRUE(server_->grpc().recorded().empty());
    EXPECT_EQ(stored().entries, state.entries) << "nothing written";
  }
}

// A filter matches the path itself or anything below it, with the match ending at a slash: "art"
// takes "art/x" but not "artwork.png". An empty string selects everything, while an empty list
// selects nothing. A commit given an empty list still takes all entries, so that case has to be
// told apart before this function is asked.
TEST(CommitPathSelected, FolderPrefixesAndEmptyPaths) {
  const struct {
    std::vector<std::string> filter;
    const char* path;
    bool selected;
  } rows[] = {
      {{"art"}, "art", true},        {{"art"}, "art/x", true},          {{"art"}, "artwork.png", false},
      {{"art/x"}, "art", false},     {{""}, "anything/at/all", true},   {{"a", "b"}, "b/c", true},
      {{}, "art", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(commit_path_selected(row.path, row.filter), row.selected);
  }
}

TEST_F(CommitTest, FiltersPickTheCommittedEntries) {
  struct Row {
    const char* name;
    std::optional<std::vector<std::string>> paths;  // workspace paths, made local below
    std::optional<std::string> changelist;
    std::vector<std::string> committed;
  };
  // When both filters are given, an entry has to pass both: art holds a.png and b.png, cl-3 holds
  // b.png and cl.txt, and art/b.png alone is in the two.
  const Row rows[] = {
      {"a folder", std::vector<std::string>{"art"}, std::nullopt, {"art/a.png", "art/b.png"}},
      {"no filter", std::nullopt, std::nullopt, {"art/a.png", "art/b.png", "artwork.png", "cl.txt"}},
      {"an empty list", std::vector<std::string>{}, std::nullopt, {"art/a.png", "art/b.png", "artwork.png", "cl.txt"}},
      {"a changelist", std::nullopt, "cl-3", {"art/b.png", "cl.txt"}},
      {"both", std::vector<std::string>{"art"}, "cl-3", {"art/b.png"}},
  };
  // The agent is told only when no filter is in force.
  vesk_vfs::testing::FakeAgent agent(fmt::format("vesk-commit-agent-{}", ::getpid()));
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                                    {"LOCALAPPDATA", (dir_ / "local").string()},
                                                                    {"VESK_AGENT_IPC", agent.name()}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    state.changelists["cl-3"] = "Three";
    for (const char* p : {"art/a.png", "art/b.png", "artwork.png", "cl.txt"}) {
      fs::remove(workspace_dir() / p);
      file(p, p);
    }
    state.entries.at("art/b.png").changelist_id = "cl-3";
    state.entries.at("cl.txt").changelist_id = "cl-3";
    answer_commit(vr::CommitResponse{.new_rev = 9});
    CommitOptions options = message("m");
    options.changelist = row.changelist;
    if (row.paths) {
      // Makes the optional hold an empty list before paths are added, so the row with an empty
      // list is passed as a list and not as a missing one.
      options.paths.emplace();
      for (const auto& p : *row.paths) options.paths->push_back((workspace_dir() / p).string());
    }
    // One agent serves all rows and its requests add up, so the check below uses the difference.
    const auto told_before = agent.requests().size();
    auto outcome = commit(options);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->committed_paths, row.committed);
    const bool filtered = row.changelist || (row.paths && !row.paths->empty());
    if (!filtered) {
      // The frame may be read after the notice stopped waiting for the answer.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (agent.requests().size() == told_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(agent.requests().size() - told_before, filtered ? 0u : 1u);
    const auto after = stored();
    // Entries outside the filter must stay scheduled as "added", ready for a later commit.
    for (const auto& [path, e] : after.entries) {
      const bool committed = std::ranges::find(row.committed, path) != row.committed.end();
      EXPECT_EQ(e.scheduled_state, committed ? "clean" : "added") << path;
    }
  }
}

// The missing and the conflicted entry would each refuse a commit that included them. With the
// filter on art they are not part of the commit and must not stop it.
TEST_F(CommitTest, AMissingOrConflictedEntryOutsideTheFilterDoesNotBlock) {
  file("art/a.png", "a");
  file("lost.txt", std::nullopt, "clean");
  file("odd.txt", "o", "conflicted");
  answer_commit(vr::CommitResponse{.new_rev = 1});
  CommitOptions options = message("m");
  options.paths = std::vector<std::string>{(workspace_dir() / "art").string()};
  auto outcome = commit(options);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->committed_paths, (std::vector<std::string>{"art/a.png"}));

  // The options were copied into the first call, so they can be changed and used again. A path
  // outside the workspace is an error of its own kind and not a filter that matches nothing.
  options.paths = std::vector<std::string>{(dir_ / "elsewhere").string()};
  auto outside = commit(options);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath);
}

// The release pass runs first and leaves req.bin read-only. The second pass therefore also covers
// setting the file up again.
TEST_F(CommitTest, LocksAreClearedAndRequiredFilesMadeReadOnlyUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep_locks" : "release");
    reset_state();
    fs::permissions(workspace_dir(), fs::perms::owner_all, fs::perm_options::add);
    // Makes the file writable again, as the previous pass may have left it read-only and file() is
    // about to write to it.
    if (fs::exists(workspace_dir() / "req.bin")) (void)workspace::set_file_readonly(workspace_dir() / "req.bin", false);
    auto& e = file("req.bin", "required content");
    e.lock_token = "tok";
    e.lock_owner = "alice";
    state.lock_policies["req.bin"] = vesk_core::records::LockPolicy::Required;
    answer_commit(vr::CommitResponse{.new_rev = 2});
    CommitOptions options = message("m");
    options.keep_locks = keep;
    auto outcome = commit(options);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(last_request().keep_locks, keep);
    const auto after = stored().entries.at("req.bin");
    EXPECT_EQ(after.lock_token.has_value(), keep);
    EXPECT_EQ(after.lock_owner.has_value(), keep);
    auto attributes = oslayer::attributes::get_attributes(workspace_dir() / "req.bin");
    ASSERT_TRUE(attributes.has_value());
    // Giving up the lock makes a file with the Required policy read-only. While the lock is kept,
    // the file stays writable.
    EXPECT_EQ(attributes->readonly, !keep);
  }
}

// The contents are pushed before the commit call, so an upload session already exists when that
// call fails. The tests check whether the session stays in the stored state, and that entries and
// base revision do not move.
TEST_F(CommitTest, AFailedCommitCallKeepsTheEntriesAndHandlesTheUploadSession) {
  struct Row {
    const char* name;
    int code;
    const char* kind;  // "": a plain status
    bool session_kept;
    std::string error;
  };
  // A network failure and a revision conflict keep the session, while denied access drops it. The
  // conflict text is built from the two revision values sent with the error: expected 4 and actual
  // 6 become r4 and r6. An empty error means the text is not compared.
  const Row rows[] = {
      {"network", 14, "", true, ""},
      {"access denied", 7, "", false, ""},
      {"revision conflict", 10, "revision_conflict", true, "Revision conflict: expected base r4, current HEAD is r6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    state.base_rev = 4;
    fs::remove(workspace_dir() / "a.txt");
    file("a.txt", "a\n", "modified");
    if (std::string_view(row.kind).empty())
      server_->grpc().script(kCommitMethod, test_support::GrpcReply::status(row.code, "refused by the test"));
    else
      server_->fail_with_kind(kCommitMethod, row.code, "stale", row.kind,
                              {{"x-vesk-expected-rev", "4"}, {"x-vesk-actual-rev", "6"}});
    auto outcome = commit(message("m"));
    ASSERT_FALSE(outcome);
    if (!row.error.empty()) {
      EXPECT_EQ(outcome.error().to_string(), row.error);
    }
    const auto after = stored();
    EXPECT_EQ(after.pending_upload_session.has_value(), row.session_kept);
    EXPECT_EQ(after.base_rev, 4u);
    EXPECT_EQ(after.entries, state.entries);
    // Takes the scripted failure away, so the next row starts from the server's normal behaviour.
    server_->restore(kCommitMethod);
  }
}

TEST_F(CommitTest, UndoAfterACommitPutsTheWorkspaceBack) {
  state.changelists["cl-3"] = "Three";
  file("a.txt", "a\n").changelist_id = "cl-3";
  file("b.txt", "b\n");
  save();
  // Taken from the store before the commit; the state after the undo is compared with this copy.
  const auto before = stored();
  auto committed = commit(message("first"));
  ASSERT_TRUE(committed) << committed.error().to_string();
  auto ops = store_.oplog->list_operations(1);
  ASSERT_TRUE(ops.has_value() && ops->size() == 1u);
  // A copy, because the undo adds an operation of its own and this record is still needed for the
  // checks after it.
  const auto commit_record = ops->front();

  // Changes made since, outside the log, are undone with it.
  auto later = stored();
  later.branch_path = "/elsewhere";
  later.changelists.erase("cl-3");
  ASSERT_TRUE(workspace::save_state(store_, later).has_value());

  // No operation is named, so the newest is undone. That is the commit, since the save just above
  // went around the log.
  auto undone = workspace::undo_operation(workspace_dir(), std::nullopt);
  ASSERT_TRUE(undone) << undone.error().to_string();
  // The undo is logged as a separate operation that points back at the commit by id, and the
  // commit's own record stays in the log.
  EXPECT_EQ(undone->command_invoked, fmt::format("vesk undo #{}", commit_record.op_id));
  EXPECT_EQ(undone->reverses_op_id, commit_record.op_id);
  const auto after = stored();
  EXPECT_EQ(after.base_rev, before.base_rev);
  EXPECT_EQ(after.branch_path, "/main");
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_EQ(after.changelists, before.changelists);

  EXPECT_EQ(describe_reversed_operation(workspace_dir(), *undone), "vesk commit -m \"first\"");
  EXPECT_EQ(describe_reversed_operation(workspace_dir(), commit_record), "vesk commit -m \"first\"");
  // With an id that has no record in the log, the description falls back to the command of the
  // operation itself.
  auto orphan = *undone;
  orphan.reverses_op_id = 999;
  EXPECT_EQ(describe_reversed_operation(workspace_dir(), orphan), undone->command_invoked);
}

// The log holds, byte for byte, what the map form of the stored state gives
// before and after: the operation never builds those maps itself.
TEST_F(CommitTest, TheLoggedSnapshotsAreThoseOfTheStoredStateBeforeAndAfter) {
  state.changelists["cl-3"] = "Three";
  file("a.txt", "a\n").changelist_id = "cl-3";
  file("b/c.txt", "c\n").lock_token = "tok-1";
  file("kept.txt", "k\n", "clean").properties["vesk:mime"] = bytes_of("text/plain");
  save();
  // Encoded before the commit, as the stored state changes with it. commit() saves the same state
  // once more, so this remains the value the log must hold as the earlier snapshot.
  const auto before = vesk_oplog::oplog::encode_oplog_value(stored().take_snapshot());
  ASSERT_TRUE(before);
  auto committed = commit(message("logged"));
  ASSERT_TRUE(committed) << committed.error().to_string();
  const auto after = vesk_oplog::oplog::encode_oplog_value(stored().take_snapshot());
  ASSERT_TRUE(after);
  auto ops = store_.oplog->list_operations(1);
  ASSERT_TRUE(ops.has_value() && ops->size() == 1u);
  // The operation record holds references to the two snapshots, and the values are loaded through
  // them.
  const auto pre = store_.oplog->load_snapshot_value(ops->front().pre_tree_snapshot);
  const auto post = store_.oplog->load_snapshot_value(ops->front().post_tree_snapshot);
  ASSERT_TRUE(pre && post);
  EXPECT_EQ(*pre, *before);
  EXPECT_EQ(*post, *after);
  // The committed file leaves cl-3 for the default changelist, while the unchanged file, which was
  // not part of the commit, keeps its property.
  EXPECT_EQ(stored().entries.at("a.txt").changelist_id, "default");
  EXPECT_EQ(stored().entries.at("kept.txt").properties.size(), 1u);
}

// Covers a name nobody listens on, an agent that answers and one that is held back. The notice
// must return soon in all three cases, so that a commit does not hang on the agent.
TEST(NotifyStatusPaths, EndsWithinItsBoundWhateverTheAgentDoes) {
  enum class Agent { None, Answering, Silent };
  for (const Agent kind : {Agent::None, Agent::Answering, Agent::Silent}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string name = fmt::format("vesk-notify-test-{}-{}", ::getpid(), static_cast<int>(kind));
    std::optional<vesk_vfs::testing::FakeAgent> agent;
    if (kind != Agent::None) agent.emplace(name);
    // Must come before the notice is sent, or the agent could answer it.
    if (kind == Agent::Silent) agent->hold();
    const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_AGENT_IPC", name}}};
    // Declared after the agent and the environment, so the runtime is destroyed before both.
    runtime::Runtime rt{1};
    const auto start = std::chrono::steady_clock::now();
    rt.block_on(notify_status_paths("/work/ws", {"a.txt"}));
    // A failure guard only: the bound itself is 35 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the agent's own limit is 5 s";
    if (kind == Agent::Answering) {
      const auto requests = agent->requests();
      ASSERT_EQ(requests.size(), 1u);
    }
    if (agent) agent->release();
  }
}

}  // namespace ops_commit_test
}  // namespace vesk_client::ops
