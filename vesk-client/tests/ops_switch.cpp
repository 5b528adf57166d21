/*
 * Tests updating a workspace to the head and switching it to another branch or revision, from the
 * requests sent to the files and state left on disk. The update and switch_to helpers clear the
 * recorded calls first, so a test can count streams afterwards and tell whether the tree came as a
 * delta or as a snapshot. In between, local edits are parked in a folder below .vesk, the tree is
 * changed and the edits are restored or merged. The tests follow them through that path when it
 * works, when a stream, a rename or a restore fails, and when a link lies in the way.
 */
#include "vesk-client/ops/switch.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "support/checkout_fixture.hpp"
#include "support/recorded_snapshots.hpp"
#include "support/reference_server_fixture.hpp"
#include "vesk-cas/chunk_cache.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/sync/tree_sync.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-client/workspace/paths.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"
#include "vesk-client/workspace/undo.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-core/pb/message.hpp"
#include "vesk-core/rpc/ref.hpp"
#include "vesk-core/rpc/ref_responses.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-testing/files.hpp"

namespace vesk_client::ops {
namespace ops_switch_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using test_support::SeedChange;
using test_support::SeedKind;
using ByteVec = std::vector<std::uint8_t>;

// The counts of these two streams show which way an operation took; the tests usually expect one
// call to one of them and none to the other.
const std::string kSnapshot = "/vesk.rpc.v1.RepoService/StreamTreeSnapshot";
const std::string kDelta = "/vesk.rpc.v1.RepoService/StreamTreeDelta";
const std::string kResolve = "/vesk.rpc.v1.RefService/ResolveRef";
const std::string kHead = "/vesk.rpc.v1.RepoService/GetHead";

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
SeedChange put(std::string path, std::string_view content) {
  return SeedChange{std::move(path), SeedKind::File, false, bytes_of(content)};
}
// Also used with a folder path, as in remove("old"), to take away the files below it.
SeedChange remove(std::string path) {
  SeedChange c;
  c.path = std::move(path);
  c.remove = true;
  return c;
}
// The target goes to the server as given, so it may be an absolute path outside the workspace; the
// tests with links rely on that.
SeedChange link(std::string path, std::string target) {
  SeedChange c;
  c.path = std::move(path);
  c.kind = SeedKind::Symlink;
  c.symlink_target = std::move(target);
  return c;
}
// Every file below the folder with its bytes, links as their targets.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  // A map keyed by relative path makes two listings comparable whatever order the directory
  // iteration gives.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string rel = fs::relative(e.path(), folder).generic_string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be listed with its target's bytes.
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = vesk_testing::read_file(e.path());
    else out[rel] = "folder";
  }
  return out;
}
// The entry of a file the user added at `rel`, of `size` bytes.
workspace::WorkspaceEntrySnapshot added_entry(const std::string& rel, std::uint64_t size) {
  // The entry has no manifest, so there is no base content to find for it. The size should match
  // the file written beside it, for example 11 for "my version\n".
  workspace::WorkspaceEntrySnapshot added;
  added.rel_path = rel;
  added.repo_path = "/" + rel;
  vesk_core::records::NodeKind::File f;
  f.logical_size = size;
  added.kind = vesk_core::records::NodeKind(f);
  added.scheduled_state = "added";
  return added;
}
// Binary content: a zero byte up front.
std::string binary(std::string_view tag) { return std::string("\0BIN ", 5) + std::string(tag); }

// Has no constructor or data of its own, so the fixture's checkout result can be wrapped by plain
// aggregate initialisation.
struct Workspace : test_support::CheckedOutWorkspace {
  // Lists what is left of the parking area. A missing area gives an empty list, just like an empty
  // one, so a test need not tell the two apart.
  std::vector<std::string> parking_folders() const {
    std::vector<std::string> out;
    const fs::path dir = root / ".vesk" / kTmpSyncDirName;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
};

class SwitchTest : public test_support::CheckoutFixture {
 public:
  // Hides the fixture's function of the same name in order to return the extended type; the
  // qualified call inside is needed, or it would call itself.
  Workspace checkout(const std::string& name, std::optional<std::uint64_t> rev = std::nullopt,
                     const std::string& branch = "main") {
    return Workspace{CheckoutFixture::checkout(name, rev, branch)};
  }

  vesk_core::CoreResult<SwitchResult> update(const Workspace& ws) {
    // Cleared right before the operation so that the checkout's own streams do not count.
    server_->grpc().clear_recorded();
    return run(sync_to_head(rt_, ws.root, std::nullopt, transport_));
  }
  // With neither a branch nor a revision, the workspace moves to the head of its own branch. Some
  // tests use that form as an update that accepts hooks.
  vesk_core::CoreResult<SwitchResult> switch_to(const Workspace& ws, std::optional<std::string> branch,
                                                std::optional<std::uint64_t> rev = std::nullopt,
                                                SwitchHooks hooks = {}) {
    server_->grpc().clear_recorded();
    return run(switch_branch(rt_, ws.root, std::move(branch), rev, transport_, std::move(hooks)));
  }

  // Names are listed in the order of the calls, which matters: the target is resolved first and
  // the old base after it.
  std::vector<std::string> resolved_names() const {
    std::vector<std::string> out;
    for (const auto& r : requests<vr::ResolveRefRequest>(kResolve)) out.push_back(r.ref_name);
    return out;
  }
};

TEST_F(SwitchTest, OneWorkspaceCommitsTheOtherUpdatesThroughTheDelta) {
  server_->seed_revision({put("docs/readme.txt", "hello\n"), put("art/hero.bin", binary("v1"))});
  Workspace a = checkout("a");
  // Both workspaces are checked out before the commit, which leaves this one a revision behind.
  Workspace b = checkout("b");

  a.write("docs/readme.txt", "hello from a\n");
  CommitOptions options;
  options.message = "edit readme";
  auto committed = run(commit_changelist(rt_, a.root, options, transport_));
  ASSERT_TRUE(committed) << committed.error().to_string();

  // Read before the update moves it on; the old number is needed for the expected request name and
  // for going back later.
  const std::uint64_t old_base = b.state().base_rev;
  auto updated = update(b);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->first, committed->new_rev);
  // The second value counts the changed files: one here, and zero for the repeated update below.
  EXPECT_EQ(updated->second, 1u);
  EXPECT_EQ(calls(kDelta), 1u);
  EXPECT_EQ(calls(kSnapshot), 0u);
  // The branch gives the target revision, then the old base is resolved under its own name before
  // a delta is requested.
  EXPECT_EQ(resolved_names(), (std::vector<std::string>{"main", fmt::format("r{}", old_base)}));
  EXPECT_EQ(b.read("docs/readme.txt"), "hello from a\n");
  EXPECT_TRUE(b.status().empty());
  EXPECT_EQ(b.commands().size(), 1u);
  EXPECT_EQ(b.commands().front(), "vesk update");
  EXPECT_TRUE(b.parking_folders().empty());
  const auto state = b.state();
  EXPECT_EQ(state.base_rev, committed->new_rev);
  EXPECT_EQ(state.branch_path, "main");

  // At the head already: one ResolveRef, still the delta.
  auto again = update(b);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->second, 0u);
  // The target equals the base, so one answer serves for both and the base is not asked for
  // separately.
  EXPECT_EQ(resolved_names(), std::vector<std::string>{"main"});
  EXPECT_EQ(calls(kDelta), 1u);
  // An update that changes no file still leaves a record.
  EXPECT_EQ(b.commands().size(), 2u);

  // A given revision is resolved as "r{n}"; a blank branch stays but records a switch.
  auto back = switch_to(b, " ", old_base);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->first, old_base);
  // Only the first name is compared, as that is the target; the given revision takes the place of
  // the branch name.
  EXPECT_EQ(resolved_names().front(), fmt::format("r{}", old_base));
  EXPECT_EQ(b.read("docs/readme.txt"), "hello\n");
  // The newest record comes first in this list.
  EXPECT_EQ(b.commands().front(), "vesk switch main -> main");
}

TEST_F(SwitchTest, DecisionBetweenDeltaAndSnapshot) {
  // Only a.txt changes in the next revision; keep.txt stays the same, so the final checks also
  // show that a file without a server change survives both paths.
  const auto r1 = server_->seed_revision({put("a.txt", "one\n"), put("keep.txt", "same\n")});
  server_->seed_revision({put("a.txt", "two\n")});
  const std::uint64_t head = server_->head();

  // Each row saves a workspace state with one condition for the delta broken, or makes the base
  // lookup fail, and names the path expected.
  struct Row {
    const char* name;
    std::function<void(Workspace&, workspace::WorkspaceState&)> spoil;
    bool delta;
    // Defaulted because only the last row needs the server to fail.
    bool fail_base_resolve = false;
  };
  const std::vector<Row> rows = {
      {"every condition holds", [](Workspace&, workspace::WorkspaceState&) {}, true},
      {"base revision 0", [](Workspace&, workspace::WorkspaceState& s) { s.base_rev = 0; }, false},
      {"no root id", [](Workspace&, workspace::WorkspaceState& s) { s.base_root_node_rev_id.reset(); }, false},
      {"fingerprint changed",
       [](Workspace&, workspace::WorkspaceState& s) { s.authz_fingerprint = vesk_core::hash::blake3_digest("old rules"); },
       false},
      {"fingerprint only on the server", [](Workspace&, workspace::WorkspaceState& s) { s.authz_fingerprint.reset(); },
       false},
      {"root mismatch",
       [](Workspace&, workspace::WorkspaceState& s) { s.base_root_node_rev_id = vesk_core::hash::blake3_digest("x"); },
       false},
      {"dehydrated entry became an ordinary file",
       [](Workspace& ws, workspace::WorkspaceState& s) {
         // The entry claims to be a placeholder while an ordinary file lies on disk. That
         // disagreement is enough to give up the delta.
         auto& e = s.entries.at("keep.txt");
         e.is_dehydrated = true;
         (void)ws;
       },
       false},
      {"second ResolveRef fails", [](Workspace&, workspace::WorkspaceState&) {}, false, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Each row needs its own checkout at the first revision, because the update moves the base to
    // the head.
    Workspace ws = checkout(fmt::format("row{}", n++), r1.rev);
    auto s = ws.state();
    ASSERT_EQ(s.base_rev, r1.rev) << row.name;
    row.spoil(ws, s);
    // Saved before the update, which reads the state from the store and would not see a change
    // made only in memory.
    ws.save(s);
    if (row.fail_base_resolve) {
      // This handler answers ResolveRef for any name, so it has to supply the branch's answer
      // itself. Only the name of the old base gets status 5, gRPC's NOT_FOUND.
      server_->grpc().handle(kResolve, [&](const test_support::RecordedCall& call) {
        auto req = vesk_core::pb::decode<vr::ResolveRefRequest>(vesk_core::pb::Bytes::copy_of(call.messages.at(0)));
        if (req && req->ref_name == fmt::format("r{}", r1.rev))
          return test_support::GrpcReply::status(5, "revision not found");
        vr::ResolveRefResponse resp;
        resp.resolved_kind = "branch";
        resp.resolved_name = "main";
        resp.rev = head;
        return test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(resp));
      });
    }
    auto updated = update(ws);
    // Removed before the assertions, so that a failing one does not leave the handler installed.
    if (row.fail_base_resolve) server_->grpc().clear(kResolve);
    ASSERT_TRUE(updated) << row.name << ": " << updated.error().to_string();
    EXPECT_EQ(calls(kDelta), row.delta ? 1u : 0u) << row.name;
    // Failing to look up the base is no error for the user: the snapshot is taken instead, and the
    // result below is the same on either path.
    EXPECT_EQ(calls(kSnapshot), row.delta ? 0u : 1u) << row.name;
    EXPECT_EQ(updated->first, head) << row.name;
    EXPECT_EQ(ws.read("a.txt"), "two\n") << row.name;
    EXPECT_EQ(ws.read("keep.txt"), "same\n") << row.name;
    EXPECT_EQ(ws.state().base_rev, head) << row.name;
  }
}

TEST_F(SwitchTest, LocalEditsCarriedAcrossAnUpdate) {
  const std::string three = "line one\nline two\nline three\n";
  const auto r1 = server_->seed_revision({
      put("bin/same.bin", binary("base")),        // local edit equal to theirs
      put("bin/untouched.bin", binary("base")),   // only local changed
      put("bin/both.PSD", binary("base")),        // both changed
      put("txt/clean_merge.txt", three),          // text, clean merge
      put("txt/conflict.txt", three),             // text, conflicting merge
      put("txt/base_from_server.txt", three),     // text whose base chunks are not local
      put("txt/turns_binary.txt", three),         // text becomes binary on the server
      put("gone/deleted.txt", "delete me\n"),     // deleted locally
  });
  // Checked out at the first revision, so the next seed becomes the server's side of each merge.
  Workspace ws = checkout("ws", r1.rev);
  server_->seed_revision({
      put("bin/same.bin", binary("new")),
      put("bin/both.PSD", binary("theirs")),
      put("txt/clean_merge.txt", "line one\nline two\nline three THEIRS\n"),
      put("txt/conflict.txt", "line one\nline two THEIRS\nline three\n"),
      put("txt/base_from_server.txt", "line one\nline two\nline three THEIRS\n"),
      put("txt/turns_binary.txt", binary("now binary")),
      put("gone/deleted.txt", "changed on the server\n"),
      put("added.txt", "server version\n"),
  });

  ws.write("bin/same.bin", binary("new"));
  ws.write("bin/untouched.bin", binary("mine"));
  ws.write("bin/both.PSD", binary("mine"));
  // Mine is on line one and theirs on line three, with line two unchanged between them, so the
  // sides merge. In the next file both change line two, which cannot merge.
  ws.write("txt/clean_merge.txt", "line one MINE\nline two\nline three\n");
  ws.write("txt/conflict.txt", "line one\nline two MINE\nline three\n");
  ws.write("txt/base_from_server.txt", "line one MINE\nline two\nline three\n");
  ws.write("txt/turns_binary.txt", "line one\nmy text edit\nline three\n");
  // A local delete needs both parts: the file gone from disk and the entry marked "deleted"
  // further down.
  fs::remove(ws / "gone/deleted.txt");
  ws.write("added.txt", "my version\n");
  auto s = ws.state();
  s.entries.at("gone/deleted.txt").scheduled_state = "deleted";
  // A chunk the cache never had: the base must come from the server.
  auto& manifest = std::get<vesk_core::records::FileManifest::Flat>(s.manifests.at("txt/base_from_server.txt").value);
  manifest.chunks.at(0).chunk_hash = vesk_core::hash::blake3_digest("not in the cache");
  const workspace::WorkspaceEntrySnapshot added = added_entry("added.txt", 11);
  s.entries["added.txt"] = added;
  // A scheduled move: the file at its new path, the entry naming it there.
  workspace::WorkspaceEntrySnapshot moved = added;
  // Copied from the added entry, whose 11 bytes also fit "moved text\n".
  moved.rel_path = "moved/dst.txt";
  // Still names the old place in the repository; the update is expected to change it to the new
  // path.
  moved.repo_path = "/old/src.txt";
  moved.scheduled_state = "moved";
  moved.moved_from = "old/src.txt";
  s.entries["moved/dst.txt"] = moved;
  ws.write("moved/dst.txt", "moved text\n");
  ws.save(s);

  auto updated = update(ws);
  ASSERT_TRUE(updated) << updated.error().to_string();
  // None of the prepared edits, not even the altered manifest, counts as a reason to leave the
  // delta path.
  EXPECT_EQ(calls(kDelta), 1u);

  // Equal to theirs: no trace.
  EXPECT_EQ(ws.read("bin/same.bin"), binary("new"));
  // An edit with the server's new bytes is no conflict, and no side file or conflict record may
  // remain to suggest one.
  EXPECT_EQ(ws.scheduled("bin/same.bin"), "clean");
  EXPECT_FALSE(fs::exists(ws / "bin/same.bin.theirs"));
  EXPECT_FALSE(workspace::load_conflict_meta(ws.root, "bin/same.bin").has_value());
  // Theirs equal to base: the local edit stays, "modified".
  EXPECT_EQ(ws.read("bin/untouched.bin"), binary("mine"));
  // The server did not touch this file, so the edit is simply still pending against the new base.
  EXPECT_EQ(ws.scheduled("bin/untouched.bin"), "modified");
  // Both changed: local in place, theirs beside it, the three sides recorded.
  EXPECT_EQ(ws.read("bin/both.PSD"), binary("mine"));
  EXPECT_EQ(ws.read("bin/both.PSD.theirs"), binary("theirs"));
  EXPECT_EQ(ws.scheduled("bin/both.PSD"), "conflicted");
  const auto side = workspace::load_conflict_meta(ws.root, "bin/both.PSD");
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(side->base_rev, r1.rev);
  // The recorded copy keeps the file's extension, including its upper case.
  EXPECT_EQ(side->local_path.filename(), "local.PSD");
  EXPECT_EQ(vesk_testing::read_file(side->local_path), binary("mine"));
  EXPECT_EQ(vesk_testing::read_file(side->remote_path), binary("theirs"));
  EXPECT_EQ(vesk_testing::read_file(side->base_path), binary("base"));
  // Text merged three-way.
  EXPECT_EQ(ws.read("txt/clean_merge.txt"), "line one MINE\nline two\nline three THEIRS\n");
  EXPECT_EQ(ws.scheduled("txt/clean_merge.txt"), "modified");
  EXPECT_EQ(ws.read("txt/base_from_server.txt"), "line one MINE\nline two\nline three THEIRS\n");
  // Only the files without local chunks ask the server (the move has no manifest at all).
  std::vector<std::string> asked;
  // Node information is the way to base content that is missing locally, so these requests show
  // which files needed it.
  for (const auto& info : requests<vr::GetNodeInfoRequest>("/vesk.rpc.v1.RepoService/GetNodeInfo")) {
    asked.push_back(info.path);
    // The base is asked for at the old revision; asking at the new one would return the server's
    // side instead.
    EXPECT_EQ(info.rev, r1.rev);
  }
  // The move is asked for under its old repository path, since the old revision knows nothing of
  // the new one.
  EXPECT_EQ(asked, (std::vector<std::string>{"/old/src.txt", s.entries.at("txt/base_from_server.txt").repo_path}));
  const std::string conflicted = ws.read("txt/conflict.txt");
  EXPECT_TRUE(workspace::has_conflict_markers(std::span(reinterpret_cast<const std::uint8_t*>(conflicted.data()),
                                                        conflicted.size())))
      << conflicted;
  // Both versions of the line must be in the file, so the user loses neither by resolving the
  // conflict.
  EXPECT_NE(conflicted.find("MINE"), std::string::npos);
  EXPECT_NE(conflicted.find("THEIRS"), std::string::npos);
  EXPECT_EQ(ws.scheduled("txt/conflict.txt"), "conflicted");
  // The new version turned binary: the text edit written back, theirs beside it.
  EXPECT_EQ(ws.read("txt/turns_binary.txt"), "line one\nmy text edit\nline three\n");
  // No text merge is possible against binary content, so this edit is treated like a binary
  // conflict.
  EXPECT_EQ(ws.read("txt/turns_binary.txt.theirs"), binary("now binary"));
  EXPECT_EQ(ws.scheduled("txt/turns_binary.txt"), "conflicted");
  // Deleted locally: stays deleted.
  EXPECT_FALSE(fs::exists(ws / "gone/deleted.txt"));
  // The server changed this file meanwhile, but that does not bring it back.
  EXPECT_EQ(ws.scheduled("gone/deleted.txt"), "deleted");
  // Added locally where the tree also has the path: compared with an empty base.
  EXPECT_EQ(ws.scheduled("added.txt"), "conflicted");
  // With an empty base both versions count as additions; whatever the merge makes of them, the
  // local text must be in it.
  EXPECT_NE(ws.read("added.txt").find("my version"), std::string::npos);

  // The move is kept, its entry now named by its own path.
  EXPECT_EQ(ws.read("moved/dst.txt"), "moved text\n");
  const auto after = ws.state();
  EXPECT_EQ(after.entries.at("moved/dst.txt").scheduled_state, "moved");
  EXPECT_EQ(after.entries.at("moved/dst.txt").repo_path, "/moved/dst.txt");
  EXPECT_EQ(after.entries.at("moved/dst.txt").moved_from, "old/src.txt");

  EXPECT_TRUE(ws.parking_folders().empty());
  // However many edits were carried over, the whole update is one record.
  EXPECT_EQ(ws.commands(), std::vector<std::string>{"vesk update"});
}

TEST_F(SwitchTest, SnapshotSwitchCarriesMarksAndClearsWhatLeftTheTree) {
  server_->seed_revision({put("shared/hero.txt", "hero\n"), put("old/only/deep/clean.txt", "clean\n"),
                          put("old/readonly.bin", binary("ro")), put("old/changed.txt", "v1\n"),
                          put("old/only/other.txt", "x\n")});
  Workspace ws = checkout("ws");
  // The feature branch, made from main, without the old folders.
  const auto feature = server_->seed_revision({remove("old"), put("ui/panel.txt", "panel\n")}, "feature/ui");

  auto s = ws.state();
  // Changelist, pin and lock are marks on the local entry. A snapshot rebuilds the entries from
  // the server's tree, so they have to be copied over by path.
  auto& hero = s.entries.at("shared/hero.txt");
  hero.changelist_id = "cl-1";
  hero.is_pinned = true;
  hero.lock_token = "tok-1";
  hero.lock_owner = "alice";
  // A fingerprint the server does not report forces the snapshot.
  s.authz_fingerprint = vesk_core::hash::blake3_digest("rules of another time");
  ws.save(s);
  // On Windows the read-only attribute can make a delete fail, so the clean-up has to cope with
  // it.
  ASSERT_TRUE(workspace::set_file_readonly(ws / "old/readonly.bin", true));
  // The one edited file below the folder that is about to go.
  ws.write("old/changed.txt", "my edit\n");

  auto switched = switch_to(ws, " /feature/ui/ ");
  ASSERT_TRUE(switched) << switched.error().to_string();
  // Blanks and outer slashes around the given name are dropped before it is used.
  EXPECT_EQ(switched->first, feature.rev);
  EXPECT_EQ(calls(kSnapshot), 1u);
  EXPECT_EQ(calls(kDelta), 0u);
  // The name travels whole.
  EXPECT_EQ(resolved_names(), std::vector<std::string>{"feature/ui"});
  const auto heads = requests<vr::GetHeadRequest>(kHead);
  // Guards the call to front below, which is undefined on an empty vector.
  ASSERT_FALSE(heads.empty());
  EXPECT_EQ(heads.front().branch, "feature/ui");

  const auto after = ws.state();
  EXPECT_EQ(after.branch_path, "feature/ui");
  EXPECT_EQ(after.base_rev, feature.rev);
  // The made-up fingerprint must not stay, or the next update would be forced into a snapshot
  // again.
  EXPECT_NE(after.authz_fingerprint, s.authz_fingerprint);
  const auto& carried = after.entries.at("shared/hero.txt");
  EXPECT_EQ(carried.changelist_id, "cl-1");
  EXPECT_TRUE(carried.is_pinned);
  EXPECT_EQ(carried.lock_token, "tok-1");
  EXPECT_EQ(carried.lock_owner, "alice");
  EXPECT_EQ(ws.read("ui/panel.txt"), "panel\n");
  // Clean files gone from the tree are deleted (read-only too), emptied folders removed.
  EXPECT_FALSE(fs::exists(ws / "old/only/deep/clean.txt"));
  EXPECT_FALSE(fs::exists(ws / "old/readonly.bin"));
  EXPECT_FALSE(fs::exists(ws / "old/only"));
  // The locally changed file stays, still tracked, flagged.
  EXPECT_EQ(ws.read("old/changed.txt"), "my edit\n");
  EXPECT_EQ(after.entries.at("old/changed.txt").scheduled_state, "conflicted");
  // The folder still holds the edited file, so it is not empty and must not be removed with its
  // subfolder.
  EXPECT_TRUE(fs::exists(ws / "old"));
  EXPECT_EQ(ws.commands(), std::vector<std::string>{"vesk switch main -> feature/ui"});

  // Undo puts the previous branch and the local edit back.
  auto undone = workspace::undo_operation(ws.root, std::nullopt);
  ASSERT_TRUE(undone) << undone.error().to_string();
  const auto restored = ws.state();
  EXPECT_EQ(restored.branch_path, "main");
  EXPECT_EQ(restored.base_rev, s.base_rev);
  EXPECT_EQ(ws.read("old/changed.txt"), "my edit\n");
  EXPECT_EQ(restored.entries.at("shared/hero.txt").changelist_id, "cl-1");
}

// The records of a delta update and of a snapshot switch hold the whole
// state before (with backups of the edited files) and after.
TEST_F(SwitchTest, RecordsTheStateBeforeAndAfter) {
  server_->seed_revision({put("keep/hero.txt", "hero\n"), put("keep/edit.txt", "v1\n"), put("old/gone.txt", "g\n")});
  Workspace ws = checkout("ws");
  // This goes to main and gives the first round of the loop its delta; the next seed makes the
  // branch for the second round.
  server_->seed_revision({put("keep/new.txt", "new\n")});
  server_->seed_revision({remove("old"), put("ui/panel.txt", "panel\n")}, "feature/ui");

  auto s = ws.state();
  auto& hero = s.entries.at("keep/hero.txt");
  hero.changelist_id = "cl-1";
  hero.is_pinned = true;
  hero.lock_token = "tok-1";
  hero.lock_owner = "alice";
  // The changelist is given a name in the state as well, so the comparison of whole states covers
  // more than the entries.
  s.changelists["cl-1"] = "art pass";
  ws.save(s);
  ws.write("keep/edit.txt", "my edit\n");

  // Both rounds use the same workspace, so the snapshot switch starts from the state the delta
  // update left. The edited file goes through both.
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "snapshot switch" : "delta update");
    if (snapshot) {
      // A fingerprint the server does not report forces the snapshot.
      auto unknown = ws.state();
      unknown.authz_fingerprint = vesk_core::hash::blake3_digest("rules of another time");
      ws.save(unknown);
    }
    // Taken after the fingerprint was changed, since the record must match the state the operation
    // actually started from.
    const auto before = ws.state();
    auto done = snapshot ? switch_to(ws, "feature/ui") : update(ws);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(calls(snapshot ? kSnapshot : kDelta), 1u);
    const auto recorded = test_support::newest_recorded(ws.store);
    // The listed file is the one with a local edit and so the one whose backup is expected before
    // the change; the state afterwards is compared without such a list.
    test_support::expect_snapshot_of(recorded.pre, before, {"keep/edit.txt"});
    test_support::expect_snapshot_of(recorded.post, ws.state());
    // Makes sure the operation changed the entries, as the two comparisons alone would also pass
    // for one that did nothing.
    EXPECT_NE(recorded.pre.entries, recorded.post.entries);
  }
  EXPECT_EQ(ws.read("keep/edit.txt"), "my edit\n");
}

TEST_F(SwitchTest, FailuresPutEveryEditBack) {
  server_->seed_revision({put("a.bin", binary("a")), put("b.bin", binary("b")), put("t.txt", "text\n"),
                          put("more/c.txt", "c\n"), put("more/d.txt", "d\n")});
  Workspace ws = checkout("ws");
  // One of the edited files and two unedited ones change, which gives the stream several entries
  // to be cut off between.
  server_->seed_revision({put("t.txt", "server text\n"), put("more/c.txt", "c2\n"), put("more/d.txt", "d2\n")});
  ws.write("a.bin", binary("mine a"));
  ws.write("b.bin", binary("mine b"));
  ws.write("t.txt", "my text\n");
  // Reads the database file as raw bytes, so any rewrite that alters it shows, even where the
  // decoded state would look the same.
  const auto database = [&] { return vesk_testing::read_file(ws / ".vesk" / workspace::kWorkspaceDbFileName); };
  const auto commands_before = ws.commands();
  // The condition shared by the failures here: edits in place, no parking folder, an unchanged
  // database and no new record.
  const auto all_back = [&](const std::string& what, const std::string& db) {
    EXPECT_EQ(ws.read("a.bin"), binary("mine a")) << what;
    EXPECT_EQ(ws.read("b.bin"), binary("mine b")) << what;
    EXPECT_EQ(ws.read("t.txt"), "my text\n") << what;
    EXPECT_TRUE(ws.parking_folders().empty()) << what;
    EXPECT_EQ(database(), db) << what << ": the workspace database changed";
    EXPECT_EQ(ws.commands(), commands_before) << what;
  };

  // The tree stream fails after two messages, on either path.
  struct Stream {
    const char* name;
    std::string method;
    bool force_snapshot;
  };
  const auto original = ws.state();
  // With one entry in each message, the stream breaks after some of the tree has arrived but
  // before the end.
  server_->set_entries_per_message(1);
  for (const Stream& st : {Stream{"delta", kDelta, false}, Stream{"snapshot", kSnapshot, true}}) {
    auto s = original;
    // Without a root id the delta is ruled out, so the same failure is met on the snapshot path.
    if (st.force_snapshot) s.base_root_node_rev_id.reset();
    ws.save(s);
    // Read after the save just before it, which itself writes to the file.
    const std::string db = database();
    server_->fail_stream_after(st.method, 2, 14, "tree stream broke");
    auto failed = update(ws);
    // Restored before the assertion, so that a failure here does not leave the broken stream in
    // place.
    server_->restore(st.method);
    ASSERT_FALSE(failed) << st.name;
    EXPECT_EQ(failed.error().kind(), vesk_core::error::CoreErrorKind::Network) << st.name;
    // One call means that a broken stream is neither repeated nor replaced by the other kind
    // within the same update.
    EXPECT_EQ(calls(st.method), 1u) << st.name;
    all_back(st.name, db);
  }
  ws.save(original);
  const std::string db = database();

  auto unknown = switch_to(ws, "no-such-branch");
  ASSERT_FALSE(unknown);
  // The name is settled before any tree data is requested, so an unknown branch costs no stream.
  EXPECT_EQ(calls(kDelta) + calls(kSnapshot), 0u);
  all_back("unknown branch", db);

  auto invalid = switch_to(ws, "bad..name");
  ASSERT_FALSE(invalid);
  // The two dots make the name invalid, and that is found locally.
  EXPECT_EQ(calls(kResolve), 0u) << "refused before any server call";
  all_back("invalid name", db);
}

TEST_F(SwitchTest, TextEditsComeBackWhenAFailedFetchAlreadyReplacedThem) {
  server_->seed_revision({put("t.txt", "base text\n"), put("p.bin", binary("p"))});
  Workspace ws = checkout("ws");
  // The new revision changes the edited text file and adds late.bin, the file that will fail.
  server_->seed_revision({put("t.txt", "server text\n"), put("zz/late.bin", binary("late"))});
  ws.write("t.txt", "my text\n");
  ws.write("p.bin", binary("mine p"));
  auto s = ws.state();
  s.base_root_node_rev_id.reset();  // the snapshot rewrites every file
  ws.save(s);
  const std::string db = vesk_testing::read_file(ws / ".vesk" / workspace::kWorkspaceDbFileName);

  // The tree is written, all but one file, which cannot be put in place.
  oslayer::fault::Guard faults;
  // Up to 1000 renames involving late.bin are refused, so a handful of retries would not get it in
  // place. Other files are written normally, t.txt among them.
  faults.arm(oslayer::fault::Op::Rename,
             oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1000).on_path("late.bin"));
  auto failed = update(ws);
  ASSERT_FALSE(failed);
  // The server's version may already have been at this path, so the edit must be put back over it
  // and not just left alone.
  EXPECT_EQ(ws.read("t.txt"), "my text\n");
  EXPECT_EQ(ws.read("p.bin"), binary("mine p"));
  EXPECT_TRUE(ws.parking_folders().empty());
  // Files were written, but the state is saved only for a finished tree; the workspace still
  // counts as being at its old base.
  EXPECT_EQ(vesk_testing::read_file(ws / ".vesk" / workspace::kWorkspaceDbFileName), db);
}

TEST_F(SwitchTest, ParkedNamesNeverCollide) {
  server_->seed_revision({put("x/one.bin", binary("1")), put("y/two.bin", binary("2")), put("z.txt", "z\n")});
  Workspace ws = checkout("ws");
  server_->seed_revision({put("z.txt", "z2\n")});
  // Two edits in different folders, which will be given the same parked name.
  ws.write("x/one.bin", binary("mine 1"));
  ws.write("y/two.bin", binary("mine 2"));
  // A parking folder a killed run left behind is not touched.
  ws.write(".vesk/tmp-sync/0123456789abcdef0123456789abcdef/abc.mine", "rescued");

  SwitchHooks hooks;
  // The hook offers one name for both edits. Using it twice would let the second overwrite the
  // first, so a different name has to be found.
  hooks.parked_name = [](std::string_view) { return std::string("same.mine"); };
  auto updated = switch_to(ws, std::nullopt, std::nullopt, hooks);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(ws.read("x/one.bin"), binary("mine 1"));
  EXPECT_EQ(ws.read("y/two.bin"), binary("mine 2"));
  // The server changed only z.txt, so both binaries are plain edits against the new base, each
  // with its own content.
  EXPECT_EQ(ws.scheduled("x/one.bin"), "modified");
  EXPECT_EQ(ws.scheduled("y/two.bin"), "modified");
  EXPECT_EQ(ws.read("z.txt"), "z2\n");
  // The update removed the folder it made itself, and only the one left behind earlier remains.
  EXPECT_EQ(ws.parking_folders(), std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(ws.read(".vesk/tmp-sync/0123456789abcdef0123456789abcdef/abc.mine"), "rescued");
}

// A server whose next revision puts a link where the restore of a local
// edit writes or deletes: nothing outside the workspace changes, on the
// delta and the snapshot path alike. A link on the way to the edit refuses
// the restore (InvalidPath, the entry marked); a link named like a side file
// is replaced by the side file, never written through.
TEST_F(SwitchTest, HostileLinksNeverLetTheRestoreReachOutside) {
  // Lies beside the workspaces in the test's own folder, so a write through a link can be noticed
  // without touching anything else.
  const fs::path outside = dir_ / "outside";
  vesk_testing::write_file(outside / "f.txt", "outside f\n");
  vesk_testing::write_file(outside / "target.bin", "outside target\n");
  // Compared after each run; the listing covers names, contents and link targets, so new, changed
  // and deleted files all show.
  const auto before = contents_of(outside);
  const std::string target = (outside / "target.bin").string();
  // One case: base is checked out, edit is made locally, and next is the server's revision that
  // brings the link.
  struct Case {
    const char* name;
    std::vector<SeedChange> base;
    std::function<void(Workspace&)> edit;
    std::vector<SeedChange> next;
    bool refused;  // InvalidPath, else the update succeeds
    std::function<void(const Workspace&)> check;
  };
  const std::vector<Case> cases = {
      {"a deleted edit below a folder that became a link",
       {put("d1/f.txt", "f\n")},
       [](Workspace& ws) {
         // The whole folder goes, which lets the server's link take its name without a local file
         // in the way.
         fs::remove_all(ws / "d1");
         auto s = ws.state();
         s.entries.at("d1/f.txt").scheduled_state = "deleted";
         ws.save(s);
       },
       {remove("d1"), link("d1", outside.string())},
       true,
       [](const Workspace& ws) { EXPECT_EQ(ws.state().entries.at("d1/f.txt").scheduled_state, "conflicted"); }},
      {"a binary edit whose side file the server made a link",
       {put("x.bin", binary("base"))},
       [](Workspace& ws) { ws.write("x.bin", binary("mine")); },
       {put("x.bin", binary("theirs")), link("x.bin.theirs", target)},
       false,
       [](const Workspace& ws) {
         EXPECT_EQ(ws.read("x.bin"), binary("mine"));
         // The link itself must be gone. Writing through it would have given the same content when
         // read, but changed the file outside.
         EXPECT_FALSE(fs::is_symlink(ws / "x.bin.theirs"));
         EXPECT_EQ(ws.read("x.bin.theirs"), binary("theirs"));
       }},
      {"a text edit turned binary whose side file the server made a link",
       {put("t.txt", "text\n")},
       [](Workspace& ws) { ws.write("t.txt", "my text\n"); },
       {put("t.txt", binary("now binary")), link("t.txt.theirs", target)},
       false,
       [](const Workspace& ws) {
         EXPECT_EQ(ws.read("t.txt"), "my text\n");
         EXPECT_FALSE(fs::is_symlink(ws / "t.txt.theirs"));
         EXPECT_EQ(ws.read("t.txt.theirs"), binary("now binary"));
       }},
      {"an added text edit whose path the server made a link",
       {put("keep.txt", "k\n")},
       [](Workspace& ws) {
         ws.write("added.txt", "my added text\n");
         auto s = ws.state();
         // The size 14 is the length of "my added text\n".
         s.entries["added.txt"] = added_entry("added.txt", 14);
         ws.save(s);
       },
       {link("added.txt", (outside / "f.txt").string())},
       false,
       [](const Workspace& ws) {
         EXPECT_FALSE(fs::is_symlink(ws / "added.txt"));
         // The text behind the link must not be taken as the server's side of a merge and so be
         // copied into the workspace.
         EXPECT_EQ(ws.read("added.txt").find("outside"), std::string::npos) << ws.read("added.txt");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Cases share one server, so revisions pile up; each checks out its own base by number, and
    // the update then goes to the revision seeded last.
    const auto base = server_->seed_revision(c.base);
    server_->seed_revision(c.next);
    for (const bool snapshot : {false, true}) {
      SCOPED_TRACE(fmt::format("{} ({})", c.name, snapshot ? "snapshot" : "delta"));
      Workspace ws = checkout(fmt::format("hostile{}", n++), base.rev);
      c.edit(ws);
      if (snapshot) {
        auto s = ws.state();
        // Rules out the delta, so the second round meets the same link on the snapshot path.
        s.base_root_node_rev_id.reset();
        ws.save(s);
      }
      auto updated = update(ws);
      // Checked for refused cases too: the tree was fetched, and the refusal comes from restoring
      // the edit, not from an earlier step.
      EXPECT_EQ(calls(snapshot ? kSnapshot : kDelta), 1u);
      if (c.refused) {
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath) << updated.error().to_string();
      } else {
        ASSERT_TRUE(updated) << updated.error().to_string();
      }
      EXPECT_EQ(contents_of(outside), before);
      c.check(ws);
    }
  }
}

// A link that appears on the way to an edit just before its restore (the
// hook plays the part of whatever put it there): no edit goes through it;
// each stays in the parking folder, which stays, and is marked. Alone, each
// kind of edit meets the refused restore itself; together, the second is
// only recovered after the first one's failure.
TEST_F(SwitchTest, EditsWhosePathNowLeadsThroughALinkStayParked) {
  struct Case {
    const char* name;
    bool text;
    bool binary;
  };
  int n = 0;
  for (const Case& c : {Case{"a text edit alone", true, false}, Case{"a binary edit alone", false, true},
                        Case{"both kinds", true, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path outside = dir_ / fmt::format("outside{}", n);
    fs::create_directories(outside);
    server_->seed_revision({put("d/t.txt", "text\n"), put("d/b.bin", binary("base")), put("other.txt", "o\n")});
    Workspace ws = checkout(fmt::format("ws{}", n));
    // The number changes the content in each round, for example "o0" and then "o1", so there is
    // something to update. The files with edits stay the same on the server.
    server_->seed_revision({put("other.txt", fmt::format("o{}\n", n))});
    ++n;
    if (c.text) ws.write("d/t.txt", "my text\n");
    if (c.binary) ws.write("d/b.bin", binary("mine"));
    SwitchHooks hooks;
    // Runs before a restore and swaps the real folder for a link at the first chance. The check
    // for an existing link makes later calls do nothing, so the folder is moved only once.
    hooks.before_restore = [&](std::string_view) -> vesk_core::CoreResult<void> {
      if (!fs::is_symlink(ws / "d")) {
        fs::rename(ws / "d", outside.string() + "-moved-away");
        fs::create_directory_symlink(outside, ws / "d");
      }
      return {};
    };
    auto updated = switch_to(ws, std::nullopt, std::nullopt, hooks);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), vesk_core::error::CoreErrorKind::InvalidPath) << updated.error().to_string();
    // Neither edit may have been written through the link.
    EXPECT_TRUE(fs::is_empty(outside));
    const auto parked = ws.parking_folders();
    // The folder normally disappears after an operation, but here it holds the only copy of the
    // edits and must stay.
    ASSERT_EQ(parked.size(), 1u);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(ws / ".vesk" / kTmpSyncDirName / parked[0]))
      kept.push_back(vesk_testing::read_file(e.path()));
    // Directory iteration has no fixed order, so the contents are sorted before they are compared.
    std::ranges::sort(kept);
    std::vector<std::string> expected;
    // The binary content begins with a zero byte and so sorts before the text, which is why it is
    // added first.
    if (c.binary) expected.push_back(binary("mine"));
    if (c.text) expected.push_back("my text\n");
    EXPECT_EQ(kept, expected);
    const auto state = ws.state();
    // An entry without an edit stays "clean", although its folder has become a link as well.
    EXPECT_EQ(state.entries.at("d/t.txt").scheduled_state, c.text ? "conflicted" : "clean");
    EXPECT_EQ(state.entries.at("d/b.bin").scheduled_state, c.binary ? "conflicted" : "clean");
  }
}

// "theirs" takes the side file only as a file of its own: a link named like
// one is never read, so nothing from outside comes into the workspace.
TEST_F(SwitchTest, ResolveNeverReadsThroughALinkNamedLikeASideFile) {
  const fs::path outside = dir_ / "outside";
  vesk_testing::write_file(outside / "secret.bin", "outside secret\n");
  // The link is part of the checked-out tree and has exactly the name a side file for r.bin would
  // have.
  server_->seed_revision({put("r.bin", binary("mine")), link("r.bin.theirs", (outside / "secret.bin").string())});
  Workspace ws = checkout("ws");
  auto s = ws.state();
  // Marked by hand, because no update ran that could have made a real conflict with a real side
  // file.
  s.entries.at("r.bin").scheduled_state = "conflicted";
  ws.save(s);
  auto resolved = workspace::resolve_conflict(ws.root, (ws.root / "r.bin").string(), "theirs");
  ASSERT_FALSE(resolved);
  // The link counts as no side file at all, hence the same kind of error as for a missing one.
  EXPECT_EQ(resolved.error().kind(), vesk_core::error::CoreErrorKind::NotFound) << resolved.error().to_string();
  // The refusal comes before the local file is touched.
  EXPECT_EQ(ws.read("r.bin"), binary("mine"));
  EXPECT_EQ(vesk_testing::read_file(outside / "secret.bin"), "outside secret\n");
}

TEST_F(SwitchTest, RestoreFailureStillSavesAndRecordsTheSwitch) {
  server_->seed_revision({put("a.bin", binary("a")), put("b.bin", binary("b")), put("t.txt", "one\ntwo\n")});
  Workspace ws = checkout("ws");
  const auto before = ws.state();
  // The branch changes b.bin and t.txt but not a.bin, so without the failure a.bin would have been
  // restored as a simple edit.
  const auto feature = server_->seed_revision({put("b.bin", binary("b theirs")), put("t.txt", "one\ntwo\nthree\n")},
                                              "feature");
  ws.write("a.bin", binary("mine a"));
  ws.write("b.bin", binary("mine b"));
  ws.write("t.txt", "zero\none\ntwo\n");

  SwitchHooks hooks;
  hooks.before_restore = [](std::string_view rel) -> vesk_core::CoreResult<void> {
    // Refuses a single file. The edits to the other two must then be brought back without their
    // usual restore.
    if (rel == "a.bin") return std::unexpected(vesk_core::error::CoreError::vfs("restore refused by the test"));
    return {};
  };
  auto switched = switch_to(ws, "feature", std::nullopt, hooks);
  ASSERT_FALSE(switched);
  // The caller gets the message of the restore that failed, and not one from the recovery after
  // it.
  EXPECT_EQ(switched.error().to_string().find("restore refused by the test") != std::string::npos, true)
      << switched.error().to_string();
  // Every edit is back, the state saved on the new branch, one record.
  EXPECT_EQ(ws.read("a.bin"), binary("mine a"));
  EXPECT_EQ(ws.read("b.bin"), binary("mine b"));
  // The added first line and the server's added last line could have been merged. After a failure
  // the edit is put back as it was, so "three" is missing here.
  EXPECT_EQ(ws.read("t.txt"), "zero\none\ntwo\n");
  EXPECT_TRUE(ws.parking_folders().empty());
  const auto after = ws.state();
  EXPECT_EQ(after.branch_path, "feature");
  // The tree on disk is already that of the branch, so the saved base has to say so; keeping the
  // old one would make state and files disagree.
  EXPECT_EQ(after.base_rev, feature.rev);
  // After the failure the three edits are marked for the user to look at, even a.bin, which has no
  // change on the server.
  EXPECT_EQ(after.entries.at("a.bin").scheduled_state, "conflicted");
  EXPECT_EQ(after.entries.at("b.bin").scheduled_state, "conflicted");
  EXPECT_EQ(after.entries.at("t.txt").scheduled_state, "conflicted");
  EXPECT_EQ(ws.commands(), std::vector<std::string>{"vesk switch main -> feature"});

  // The failed switch left a complete record, so it can be undone like a successful one.
  auto undone = workspace::undo_operation(ws.root, std::nullopt);
  ASSERT_TRUE(undone) << undone.error().to_string();
  const auto restored = ws.state();
  EXPECT_EQ(restored.branch_path, before.branch_path);
  EXPECT_EQ(restored.base_rev, before.base_rev);
  // Undo brings the old branch and base back while keeping the edits made before the switch.
  EXPECT_EQ(ws.read("a.bin"), binary("mine a"));
  EXPECT_EQ(ws.read("b.bin"), binary("mine b"));
  EXPECT_EQ(ws.read("t.txt"), "zero\none\ntwo\n");
}

}  // namespace ops_switch_test
}  // namespace vesk_client::ops
