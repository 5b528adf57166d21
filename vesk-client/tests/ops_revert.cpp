/*
 * Runs revert_files against a seeded workspace and checks what it leaves behind on disk, in the
 * stored state, in the operation log and in the requests the test server received. A test first
 * fills the in-memory state and the disk, then calls the fixture's revert(), which saves that
 * state, clears the recorded requests and runs the operation to its end. Destroying server_ before
 * the run gives the offline cases, which show what can be restored from local manifests and chunks
 * alone. Tables of rows share one workspace, so their loops reset the state before setting up a
 * row, and compare log or request counts with those taken just before the run.
 */
#include "vesk-client/ops/revert.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "oslayer/env.hpp"
#include "support/fake_agent.hpp"
#include "support/ops_workspace.hpp"
#include "vesk-client/ops/props.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/undo.hpp"
#include "vesk-core/rpc/repo.hpp"
#include "vesk-core/rpc/repo_responses.hpp"
#include "vesk-core/rpc/transfer.hpp"

namespace vesk_client::ops {
namespace ops_revert_test {

namespace fs = std::filesystem;
namespace vr = vesk_core::rpc;
using vesk_core::error::CoreErrorKind;
using vesk_core::records::LockPolicy;

// Full gRPC method paths. Recorded requests are looked up by them and a scripted answer is planted
// under one, so they must match the service exactly: with a misspelt path, a check that no such
// call was made would pass without testing anything.
constexpr const char* kNodeInfoMethod = "/vesk.rpc.v1.RepoService/GetNodeInfo";
constexpr const char* kManifestMethod = "/vesk.rpc.v1.RepoService/GetFileManifest";
constexpr const char* kDownloadMethod = "/vesk.rpc.v1.TransferService/DownloadChunks";

using Chunks = std::vector<std::vector<std::uint8_t>>;

// Adds disk helpers and the revert() runner to the shared workspace fixture. They are public
// because the table lambdas call them through a RevertTest reference, where protected access from
// a test's derived class would not compile.
class RevertTest : public test_support::OpsWorkspaceTest {
 public:
  // A file made of a single chunk that holds the whole text.
  static Chunks one(std::string_view text) { return {bytes_of(text)}; }

  // Everything but the metadata folder goes, so each case starts bare.
  void clear_workspace() {
    for (const auto& item : fs::directory_iterator(workspace_dir())) {
      if (item.path().filename() == ".vesk") continue;
      // A file restored under a Required policy without a lock is left read-only, so the write bit
      // is put back before removal. Links are skipped because fs::permissions follows them and
      // throws when the target is already gone.
      if (!fs::is_symlink(item.path())) fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
      fs::remove_all(item.path());
    }
  }
  // Touches the disk only. The path stays untracked, or counts as edited, unless the test also
  // describes it through entry() or tracked_file().
  void write(const std::string& rel, std::string_view text) {
    vesk_testing::write_file(workspace_dir() / rel, text);
  }
  // Gives none when nothing is at the path, which lets the tables tell a missing file from an
  // empty one.
  std::optional<std::string> read(const std::string& rel) const {
    std::error_code ec;
    // symlink_status looks at the path itself, so a dangling link still counts as present. With
    // the error code, a path that cannot be examined reads as absent instead of throwing.
    if (!fs::exists(fs::symlink_status(workspace_dir() / rel, ec))) return std::nullopt;
    return vesk_testing::read_file(workspace_dir() / rel);
  }
  // Looks at the owner's write bit, not at whether this process could write, so the answer is the
  // same when the tests run as root.
  bool writable(const std::string& rel) const {
    return (fs::status(workspace_dir() / rel).permissions() & fs::perms::owner_write) != fs::perms::none;
  }

  // Runs one revert to completion. Relative paths are taken from the workspace root, and the hooks
  // let a test step in while the run is under way.
  vesk_core::CoreResult<std::vector<std::string>> revert(const std::vector<std::string>& rel_paths,
                                                         bool revert_all = false, RevertHooks hooks = {}) {
    // revert_files is given the workspace path and not the fixture's state, so changes made to
    // `state` must be stored first. This also overwrites whatever another operation stored since
    // `state` was last loaded.
    save();
    // Requests made while seeding must not count as the run's own. Offline tests have already
    // destroyed the server, hence the check.
    if (server_) server_->grpc().clear_recorded();
    std::vector<std::string> local;
    // "art" becomes the workspace path followed by "/art", and "" becomes the workspace root
    // itself. A path that starts with "/" goes through unchanged, which is how a row names
    // something outside the workspace.
    for (const auto& p : rel_paths) local.push_back(p.starts_with("/") ? p : (workspace_dir() / p).string());
    return run(revert_files(rt_, workspace_dir(), std::move(local), revert_all, transport_, std::move(hooks)));
  }
  // Dereferences server_, so it may be called only while the server exists.
  std::size_t server_calls() const { return server_->grpc().recorded().size(); }
};

TEST_F(RevertTest, TargetsAndKindsOfChangeAreRestored) {
  // One case: how to seed the workspace, what to revert, and what must be true afterwards. The
  // defaults describe a successful run that records an operation and keeps its entries.
  struct Row {
    const char* name;
    std::function<void(RevertTest&)> setup;
    std::vector<std::string> paths;  // workspace paths ("" the root), or absolute local paths
    bool revert_all = false;
    // None means the run must succeed and its result is compared with `reverted`; otherwise only
    // the kind of the error is checked.
    std::optional<CoreErrorKind> error{};
    // Compared as an ordered list. It holds the paths after the revert, so an undone move appears
    // under its source name.
    std::vector<std::string> reverted{};
    // Whether exactly one operation is logged. Naming an untracked file reverts nothing yet still
    // logs one, while revert-all with nothing changed logs none. A row with false must also leave
    // the stored state as it was.
    bool recorded = true;
    bool forgets = false;  // the reverted paths leave the state
    // Disk after the run: text, or none for nothing at the path.
    std::map<std::string, std::optional<std::string>> disk{};
    // Runs last, for what the other fields cannot express, such as lock policies, permissions or
    // link targets.
    std::function<void(RevertTest&)> check{};
  };
  const std::string outside = (dir_ / "elsewhere.txt").string();
  const Row rows[] = {
      {.name = "revert-all with nothing changed",
       .setup = [](RevertTest& t) { t.tracked_file("a.txt", one("base a"), "clean", t.bytes_of("base a")); },
       .paths = {},
       .revert_all = true,
       .reverted = {},
       .recorded = false,
       .disk = {{"a.txt", "base a"}}},
      {.name = "a folder reverts every entry below it",
       .setup =
           [](RevertTest& t) {
             // The state says clean while the disk holds an edit: the base content must come back
             // whatever the recorded state says.
             t.tracked_file("art/a.png", one("base art a"), "clean", t.bytes_of("edited"));
             t.tracked_file("art/b.png", one("base art b"), "clean", t.bytes_of("base art b"));
             // Shares the letters "art" with the folder but does not lie below it, so matching
             // targets by plain string prefix would wrongly revert this file.
             t.tracked_file("artwork.png", one("base artwork"), "modified", t.bytes_of("edited artwork"));
           },
       .paths = {"art"},
       .reverted = {"art/a.png", "art/b.png"},
       .disk = {{"art/a.png", "base art a"}, {"art/b.png", "base art b"}, {"artwork.png", "edited artwork"}}},
      {.name = "the root reverts every entry",
       .setup =
           [](RevertTest& t) {
             t.tracked_file("a.txt", one("base a"), "modified", t.bytes_of("edited a"));
             // Unchanged, yet expected in the result: naming a path or the root takes in clean
             // entries too, unlike revert-all with nothing changed.
             t.tracked_file("sub/b.txt", one("base b"), "clean", t.bytes_of("base b"));
           },
       .paths = {""},
       .reverted = {"a.txt", "sub/b.txt"},
       .disk = {{"a.txt", "base a"}, {"sub/b.txt", "base b"}}},
      {.name = "an untracked file reverts nothing",
       .setup = [](RevertTest& t) { t.write("loose.txt", "mine"); },
       .paths = {"loose.txt"},
       .reverted = {},
       .disk = {{"loose.txt", "mine"}}},
      {.name = "a path outside the workspace",
       .setup = [](RevertTest& t) { t.tracked_file("a.txt", one("base a"), "modified", t.bytes_of("edited a")); },
       .paths = {outside},
       .error = CoreErrorKind::InvalidPath,
       .recorded = false,
       .disk = {{"a.txt", "edited a"}}},
      {.name = "a scheduled add is forgotten and its file kept",
       .setup =
           [](RevertTest& t) {
             t.write("new.txt", "brand new");
             t.entry("new.txt", {}, "added");
             // A manifest is planted as well, so the check can see that it leaves the state
             // together with the entry.
             t.state.manifests["new.txt"] = {};
           },
       .paths = {"new.txt"},
       .reverted = {"new.txt"},
       .forgets = true,
       .disk = {{"new.txt", "brand new"}},
       .check =
           [](RevertTest& t) {
             const auto after = t.stored();
             EXPECT_FALSE(after.entries.contains("new.txt"));
             EXPECT_FALSE(after.manifests.contains("new.txt"));
           }},
      {.name = "a move is undone",
       .setup =
           [](RevertTest& t) {
             // Tracked under the new name with its source in moved_from. The revert is asked for
             // by the new name and reports the old one.
             auto& e = t.tracked_file("new/name.txt", one("moved content"), "moved", t.bytes_of("moved content"));
             e.moved_from = "old.txt";
             e.node_id = 42;
             // Policies are keyed by path, so this one has to follow the file back to old.txt.
             t.state.lock_policies["new/name.txt"] = LockPolicy::Advisory;
           },
       .paths = {"new/name.txt"},
       .reverted = {"old.txt"},
       .disk = {{"old.txt", "moved content"}, {"new/name.txt", std::nullopt}},
       .check =
           [](RevertTest& t) {
             const auto after = t.stored();
             EXPECT_FALSE(after.entries.contains("new/name.txt"));
             EXPECT_FALSE(after.manifests.contains("new/name.txt"));
             // The entry is re-keyed rather than made afresh: both path fields name the source
             // again, while the node id 42 survives.
             const auto& e = after.entries.at("old.txt");
             EXPECT_EQ(e.rel_path, "old.txt");
             EXPECT_EQ(e.repo_path, "/old.txt");
             EXPECT_EQ(e.node_id, 42u);
             EXPECT_FALSE(e.moved_from.has_value());
             EXPECT_TRUE(after.manifests.contains("old.txt"));
             EXPECT_EQ(after.lock_policies.at("old.txt"), LockPolicy::Advisory);
           }},
      // Two names that differ in case are two files here: the moved-to one
      // goes like any other.
      {.name = "a case-only move",
       .setup =
           [](RevertTest& t) {
             t.tracked_file("Art.png", one("pixels"), "moved", t.bytes_of("pixels")).moved_from = "art.png";
           },
       .paths = {"Art.png"},
       .reverted = {"art.png"},
       .disk = {{"art.png", "pixels"}, {"Art.png", std::nullopt}}},
      {.name = "a move from an invalid source leaves the moved file",
       .setup =
           [](RevertTest& t) {
             // Joined to the workspace root, this source would land outside it. The error has to
             // come while kept.txt is still in place and before anything is logged.
             t.tracked_file("kept.txt", one("moved"), "moved", t.bytes_of("moved")).moved_from = "../escape.txt";
           },
       .paths = {"kept.txt"},
       .error = CoreErrorKind::InvalidPath,
       .recorded = false,
       .disk = {{"kept.txt", "moved"}}},
      {.name = "Required without a lock is read-only",
       .setup =
           [](RevertTest& t) {
             // The file is absent from disk, so the read-only bit checked below can only come from
             // the restore itself.
             t.tracked_file("locked.psd", one("layers"), "deleted", std::nullopt);
             t.state.lock_policies["locked.psd"] = LockPolicy::Required;
           },
       .paths = {"locked.psd"},
       .reverted = {"locked.psd"},
       .disk = {{"locked.psd", "layers"}},
       .check = [](RevertTest& t) { EXPECT_FALSE(t.writable("locked.psd")); }},
      {.name = "Required with a lock is writable",
       .setup =
           [](RevertTest& t) {
             // The same policy, but the held lock token makes the restored file writable, and the
             // token must outlast the revert.
             t.tracked_file("locked.psd", one("layers"), "modified", t.bytes_of("edited")).lock_token = "tok";
             t.state.lock_policies["locked.psd"] = LockPolicy::Required;
           },
       .paths = {"locked.psd"},
       .reverted = {"locked.psd"},
       .disk = {{"locked.psd", "layers"}},
       .check =
           [](RevertTest& t) {
             EXPECT_TRUE(t.writable("locked.psd"));
             EXPECT_EQ(t.stored().entries.at("locked.psd").lock_token, "tok");
           }},
      {.name = "an empty file without a manifest",
       .setup = [](RevertTest& t) { t.entry("empty.txt", {}, "deleted"); },
       .paths = {"empty.txt"},
       .reverted = {"empty.txt"},
       .disk = {{"empty.txt", ""}}},
      {.name = "deleted files, missing folders and links come back",
       .setup =
           [](RevertTest& t) {
             // Neither the file nor its parent folders exist, so the restore has to create
             // gone/deep first.
             t.tracked_file("gone/deep/file.txt", one("deep"), "deleted", std::nullopt);
             t.entry("folder/inner", test_support::OpsWorkspaceTest::NodeKind(NodeKind::Directory{}));
             // The target is relative to the link's own folder, here the workspace root. Reading
             // "link" gives "deep" only if both the link and the file it points to came back.
             t.entry("link", test_support::OpsWorkspaceTest::NodeKind(NodeKind::Symlink{"gone/deep/file.txt"}));
           },
       .paths = {""},
       .reverted = {"folder/inner", "gone/deep/file.txt", "link"},
       .disk = {{"gone/deep/file.txt", "deep"}, {"link", "deep"}},
       .check =
           [](RevertTest& t) {
             EXPECT_TRUE(fs::is_directory(t.workspace_dir() / "folder/inner"));
             // Compares the link's own text, so a target rewritten as an absolute path would fail
             // here even though it resolves to the same file.
             EXPECT_EQ(fs::read_symlink(t.workspace_dir() / "link"), "gone/deep/file.txt");
           }},
  };
  // Rows run in order in one workspace. A failed ASSERT leaves the whole test body, so the rows
  // after it do not run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clear_workspace();
    reset_state();
    row.setup(*this);
    // Stored here already so that `before` is the very state the run will read; revert() then
    // saves the same state again.
    save();
    const auto before = stored();
    const auto ops_before = operations().size();

    auto reverted = revert(row.paths, row.revert_all);
    if (row.error) {
      ASSERT_FALSE(reverted);
      EXPECT_EQ(reverted.error().kind(), *row.error) << reverted.error().to_string();
    } else {
      ASSERT_TRUE(reverted) << reverted.error().to_string();
      EXPECT_EQ(*reverted, row.reverted);
    }
    // Every target here is restored from local data.
    EXPECT_EQ(server_calls(), 0u);
    const auto ops = operations();
    ASSERT_EQ(ops.size(), ops_before + (row.recorded ? 1 : 0));
    if (row.recorded) {
      EXPECT_EQ(ops.front().command_invoked, "vesk revert");
    }
    const auto after = stored();
    if (!row.recorded) {
      EXPECT_EQ(after, before);
    }
    // Forgotten paths have no entry left to look up. The conditional yields a temporary copy,
    // which the range-for keeps alive for the whole loop.
    for (const auto& path : row.forgets ? std::vector<std::string>{} : row.reverted) {
      ASSERT_TRUE(after.entries.contains(path)) << path;
      EXPECT_EQ(after.entries.at(path).scheduled_state, "clean") << path;
      EXPECT_EQ(after.entries.at(path).changelist_id, "default") << path;
    }
    // Optionals are compared, so an expected none demands that nothing is left at the path.
    for (const auto& [path, text] : row.disk) EXPECT_EQ(read(path), text) << path;
    if (row.check) row.check(*this);
  }
}

// BLAKE3 digest as a plain byte vector, the form in which the requested hashes are gathered for
// comparison.
std::vector<std::uint8_t> raw_hash(const std::vector<std::uint8_t>& content) {
  const auto d = vesk_core::hash::blake3_digest(content);
  return {d.bytes.begin(), d.bytes.end()};
}

// The hashes the run asked DownloadChunks for, sorted.
std::vector<std::vector<std::uint8_t>> downloaded(const RevertTest& t) {
  std::vector<std::vector<std::uint8_t>> asked;
  for (const auto& call : t.calls(kDownloadMethod))
    for (const auto& hash : RevertTest::decoded<vr::DownloadChunksRequest>(call).chunk_hashes)
      asked.emplace_back(hash.data(), hash.data() + hash.size());
  // Sorting leaves open how the hashes were ordered or split over requests. Duplicates are kept,
  // so fetching a chunk twice would still fail a comparison.
  std::ranges::sort(asked);
  return asked;
}

TEST_F(RevertTest, TargetsRestoredFromLocalDataNeedNoServer) {
  for (const bool server_up : {true, false}) {
    SCOPED_TRACE(server_up ? "server up" : "server stopped");
    // The seeding below dereferences server_, so a server must exist even in the pass that goes on
    // to stop it.
    if (!server_) start();
    clear_workspace();
    reset_state();
    tracked_file("a.txt", one("base a"), "modified", bytes_of("edited a"));
    // Two chunks held locally, with the file gone from disk: they must be joined in manifest order
    // to give "one two".
    tracked_file("b/c.bin", {bytes_of("one "), bytes_of("two")}, "deleted", std::nullopt);
    // An entry with neither a manifest nor content is restored as an empty file, and the text
    // written next must not survive.
    entry("empty.txt", {}, "modified");
    write("empty.txt", "not empty any more");
    save();
    server_->grpc().clear_recorded();
    // Stopped only after seeding. From here any attempt to reach the server would fail, so success
    // shows that none was needed.
    if (!server_up) server_.reset();
    auto reverted = revert({""});
    ASSERT_TRUE(reverted) << reverted.error().to_string();
    EXPECT_EQ(*reverted, (std::vector<std::string>{"a.txt", "b/c.bin", "empty.txt"}));
    EXPECT_EQ(read("a.txt"), "base a");
    EXPECT_EQ(read("b/c.bin"), "one two");
    EXPECT_EQ(read("empty.txt"), "");
    if (server_) {
      EXPECT_EQ(server_calls(), 0u);
    }
  }
}

TEST_F(RevertTest, MissingChunksOfALocalManifestAreDownloadedByHashOnly) {
  const Chunks chunks = {bytes_of("first chunk "), bytes_of("second chunk "), bytes_of("third chunk")};
  // The server gets the same three chunks, so those missing locally can be served by their hashes.
  state.base_rev = server_->seed_revision({{.path = "big.bin", .chunks = chunks}}).rev;
  // The flags say which chunks the local store holds: the first is there, the second and third are
  // not.
  tracked_file("big.bin", chunks, "modified", bytes_of("edited big"), std::vector<bool>{true, false, false});
  auto reverted = revert({"big.bin"});
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  EXPECT_EQ(read("big.bin"), "first chunk second chunk third chunk");
  // Only the two missing chunks may be requested; asking for the first as well would give three
  // hashes and fail.
  auto expected = std::vector{raw_hash(chunks[1]), raw_hash(chunks[2])};
  std::ranges::sort(expected);
  EXPECT_EQ(downloaded(*this), expected);
  // The local manifest already names the chunk hashes, so neither the node nor the manifest has to
  // be looked up.
  EXPECT_TRUE(calls(kNodeInfoMethod).empty());
  EXPECT_TRUE(calls(kManifestMethod).empty());
}

TEST_F(RevertTest, AFileWithoutALocalManifestComesFromItsNodeAtTheBaseRevision) {
  const auto seeded = server_->seed_revision({{.path = "art/remote.txt", .bytes = bytes_of("remote base")}});
  // A later revision with different text. Had the revert read the head instead of base_rev, the
  // file would say "newer head".
  server_->seed_revision({{.path = "art/remote.txt", .bytes = bytes_of("newer head")}});
  state.base_rev = seeded.rev;
  NodeKind::File f;
  // A size without a manifest rules out the empty file that can be restored locally, so the server
  // must be asked. 11 is the length of "remote base".
  f.logical_size = 11;
  entry("art/remote.txt", NodeKind(f), "modified").changelist_id = "cl-3";
  state.changelists["cl-3"] = "Three";
  write("art/remote.txt", "edited remote");
  // Restorable from local data, so one run has to combine both sources.
  tracked_file("local.txt", one("base local"), "modified", bytes_of("edited local"));

  auto reverted = revert({""});
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  EXPECT_EQ(*reverted, (std::vector<std::string>{"art/remote.txt", "local.txt"}));
  EXPECT_EQ(read("art/remote.txt"), "remote base");
  EXPECT_EQ(read("local.txt"), "base local");

  // The requests form a chain: the node at the base revision gives the manifest hash, the manifest
  // gives the chunk hashes, and those are downloaded. local.txt must add nothing to it, hence
  // exactly one node and one manifest request.
  const auto node_calls = calls(kNodeInfoMethod);
  ASSERT_EQ(node_calls.size(), 1u);
  const auto node = decoded<vr::GetNodeInfoRequest>(node_calls.front());
  EXPECT_EQ(node.rev, seeded.rev);
  EXPECT_EQ(node.path, "/art/remote.txt");
  const auto manifest_calls = calls(kManifestMethod);
  ASSERT_EQ(manifest_calls.size(), 1u);
  const auto manifest = decoded<vr::GetFileManifestRequest>(manifest_calls.front());
  const auto served = server_->file(seeded.rev, "art/remote.txt");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(manifest.manifest_hash, vesk_core::pb::Bytes::copy_of(std::span(served->manifest_hash)));
  EXPECT_TRUE(manifest.option_flag);
  EXPECT_EQ(downloaded(*this), served->chunk_hashes);

  const auto after = stored();
  const auto& e = after.entries.at("art/remote.txt");
  EXPECT_EQ(e.scheduled_state, "clean");
  EXPECT_EQ(e.changelist_id, "default");
  ASSERT_TRUE(after.manifests.contains("art/remote.txt"));
  // The fetched manifest is kept in the state, and hashing it must give the very hash the server
  // named.
  const auto stored_hash = after.manifests.at("art/remote.txt").hash();
  EXPECT_EQ(std::vector<std::uint8_t>(stored_hash.bytes.begin(), stored_hash.bytes.end()), served->manifest_hash);
  // Files written by the revert have not settled: no stat row trusts them
  // (an edit within their time-stamp tick would hide), the next scan hashes.
  const auto cache = workspace::load_stat_cache(store_);
  ASSERT_TRUE(cache.has_value());
  EXPECT_FALSE(cache->contains("art/remote.txt"));
  EXPECT_FALSE(cache->contains("local.txt"));
}

TEST_F(RevertTest, WithoutTheServerAFileThatNeedsItFailsBeforeAnyFileIsTouched) {
  // Could be restored without the server. That it keeps its edit shows the needs of the whole run
  // are settled before the first file is written.
  tracked_file("local.txt", one("base local"), "modified", bytes_of("edited local"));
  NodeKind::File f;
  f.logical_size = 11;
  entry("remote.txt", NodeKind(f), "modified");
  write("remote.txt", "edited remote");
  save();
  const auto before = stored();
  server_.reset();
  auto reverted = revert({""});
  ASSERT_FALSE(reverted);
  // The plan itself needs a connection here, so the failure is Network; the offline cases that
  // fail after a finished plan report NotFound.
  EXPECT_EQ(reverted.error().kind(), CoreErrorKind::Network) << reverted.error().to_string();
  EXPECT_EQ(read("local.txt"), "edited local");
  EXPECT_EQ(read("remote.txt"), "edited remote");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(operations().empty());
}

// The plan found every chunk locally, so no connection was made; a chunk the
// store then quarantines (another task read it damaged) cannot be fetched.
TEST_F(RevertTest, AChunkQuarantinedAfterAnOfflinePlanIsNotFound) {
  // The text is searched for in the pack files, so it has to lie there uncompressed and be found
  // nowhere else.
  const std::string lost = "the base of lost.txt, stored raw";
  tracked_file("kept.txt", one("base kept"), "modified", bytes_of("edited kept"));
  tracked_file("lost.txt", one(lost), "modified", bytes_of("edited lost"));
  save();
  server_.reset();
  RevertHooks hooks;
  // Called between planning and writing. It captures by reference, which is fine because it runs
  // inside the revert() call below.
  hooks.after_plan = [&] {
    // One byte of the chunk's stored copy flipped, then read once.
    bool flipped = false;
    for (const auto& pack : fs::directory_iterator(cas_->packs_dir())) {
      const auto bytes = vesk_testing::read_file(pack.path());
      const auto at = bytes.find(lost);
      if (at == std::string::npos) continue;
      std::fstream file(pack.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(at));
      // Flips a single bit: the leading "t" (0x74) becomes "T" (0x54). The length stays the same,
      // so only the chunk's hash can reveal the damage.
      file.put(static_cast<char>(bytes[at] ^ 0x20));
      flipped = file.good();
    }
    // An ASSERT in a lambda returns from the lambda alone, so the revert would carry on and the
    // checks after it would fail as well.
    ASSERT_TRUE(flipped);
    const auto hash = vesk_core::hash::blake3_digest(bytes_of(lost));
    // This read finds the damage and triggers the quarantine, after which the store no longer
    // admits to holding the chunk. The stream was closed at the end of its loop pass, so the
    // changed byte is already in the file.
    ASSERT_FALSE(cas_->read_chunk(hash));
    ASSERT_FALSE(cas_->contains(hash));
  };
  auto reverted = revert({"kept.txt", "lost.txt"}, false, std::move(hooks));
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(reverted.error().to_string(),
            "Not found: " + fmt::format(kOfflineMissingChunks, "lost.txt"));
  // The file that cannot be restored keeps its edit. Nothing is asserted about kept.txt, whose
  // turn may come first.
  EXPECT_EQ(read("lost.txt"), "edited lost");
  EXPECT_TRUE(operations().empty());
}

// A move undone onto its source, which a later add has taken: the move's
// target writes the content back there, and the source, now an entry the
// plan made for the add never held, needs the server, which is not there.
// What the first target wrote stays; nothing is saved or recorded.
TEST_F(RevertTest, AnAddOnAnUndoneMovesSourceNeedsTheServerForItsSecondTurn) {
  tracked_file("new.txt", one("moved content"), "moved", bytes_of("moved content")).moved_from = "old.txt";
  entry("old.txt", {}, "added");
  write("old.txt", "a new file under the old name");
  save();
  const auto before = stored();
  server_.reset();
  // new.txt comes first, both as listed and by name, so the move is undone before old.txt has its
  // turn.
  auto reverted = revert({"new.txt", "old.txt"});
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(reverted.error().to_string(), "Not found: " + fmt::format(kOfflineMissingManifest, "old.txt"));
  EXPECT_EQ(read("old.txt"), "moved content");
  EXPECT_EQ(read("new.txt"), std::nullopt);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(operations().empty());
}

TEST_F(RevertTest, AServerNodeWithoutContentIsNotFound) {
  struct Row {
    const char* name;
    vr::GetNodeInfoResponse answer;
    std::string message;
  };
  // An entry that exists but carries no manifest hash, as opposed to the row whose answer has no
  // entry at all.
  vr::NodeEntry no_manifest;
  no_manifest.path = "remote.txt";
  const Row rows[] = {
      {"no entry", vr::GetNodeInfoResponse{.rev = 3}, "Not found: No clean server revision entry for '/remote.txt' at r3"},
      {"no manifest hash", vr::GetNodeInfoResponse{.rev = 3, .entry = no_manifest},
       "Not found: Server entry 'remote.txt' missing manifest hash"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset_state();
    // Shows up in the first row's message as "r3".
    state.base_rev = 3;
    NodeKind::File f;
    f.logical_size = 11;
    entry("remote.txt", NodeKind(f), "modified");
    write("remote.txt", "edited remote");
    // The scripted answer stands in for the server's own, since a seeded file would come with a
    // manifest hash.
    server_->grpc().script(kNodeInfoMethod,
                           test_support::GrpcReply::message(vesk_core::pb::encode_to_vector(row.answer)));
    auto reverted = revert({"remote.txt"});
    ASSERT_FALSE(reverted);
    EXPECT_EQ(reverted.error().to_string(), row.message);
    EXPECT_EQ(read("remote.txt"), "edited remote");
    EXPECT_TRUE(operations().empty());
  }
}

TEST_F(RevertTest, UndoBringsBackTheRevertedEdits) {
  tracked_file("a.txt", one("base a"), "modified", bytes_of("my edit of a"));
  tracked_file("b.txt", one("base b"), "deleted", std::nullopt);
  entry("c.txt", {}, "added").changelist_id = "cl-3";
  state.changelists["cl-3"] = "Three";
  write("c.txt", "new c");
  save();
  const auto before = stored();
  auto reverted = revert({""});
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  EXPECT_EQ(read("a.txt"), "base a");
  EXPECT_EQ(read("b.txt"), "base b");
  const auto record = operations().front();
  ASSERT_EQ(record.command_invoked, "vesk revert");
  // The snapshot taken before the revert must match the old entries and also point to backups of
  // the local content that undo puts back.
  auto pre = store_.oplog->load_snapshot(record.pre_tree_snapshot);
  ASSERT_TRUE(pre.has_value());
  EXPECT_EQ(pre->entries, before.entries);
  ASSERT_TRUE(pre->dirty_blobs.contains("a.txt"));
  // "my edit of a" is 12 bytes long, so the backup holds the edit and not the 6 bytes of "base a".
  EXPECT_EQ(pre->dirty_blobs.at("a.txt").size, 12u);
  // Backed up although the revert leaves the file of a scheduled add on disk.
  EXPECT_TRUE(pre->dirty_blobs.contains("c.txt"));
  EXPECT_FALSE(pre->dirty_blobs.contains("b.txt"));  // nothing on disk to save

  // No operation is named; the log holds just the revert, so that is the one undone.
  auto undone = workspace::undo_operation(workspace_dir(), std::nullopt);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(read("a.txt"), "my edit of a");
  EXPECT_EQ(read("c.txt"), "new c");
  EXPECT_EQ(stored().entries, before.entries);
}

// The log holds, byte for byte, what the map form of the stored state gives
// before (with the backups taken) and after.
TEST_F(RevertTest, TheLoggedSnapshotsAreThoseOfTheStoredStateBeforeAndAfter) {
  // The state mixes an edit, an add in its own changelist, a moved folder with a file in it and a
  // locked clean file, so the snapshots cover entries that change in different ways and one that
  // needs no restoring.
  tracked_file("a.txt", one("base a"), "modified", bytes_of("my edit of a"));
  entry("c.txt", {}, "added").changelist_id = "cl-3";
  state.changelists["cl-3"] = "Three";
  write("c.txt", "new c");
  entry("newdir", NodeKind(NodeKind::Directory{}), "moved").moved_from = "olddir";
  tracked_file("newdir/m.txt", one("content m"), "moved", bytes_of("content m")).moved_from = "olddir/m.txt";
  tracked_file("z/kept.txt", one("kept"), "clean", bytes_of("kept")).lock_token = "tok";
  save();
  const auto before = stored();
  auto reverted = revert({""});
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  const auto record = operations().front();
  const auto pre = store_.oplog->load_snapshot_value(record.pre_tree_snapshot);
  const auto post = store_.oplog->load_snapshot_value(record.post_tree_snapshot);
  ASSERT_TRUE(pre && post);
  // The backups cannot be derived from the stored state, so they are taken from the logged
  // snapshot itself and put into the expected one. That alone would hide a missing backup, hence
  // the separate check for a.txt.
  const auto saved = vesk_oplog::oplog::decode_oplog_value(*pre);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->dirty_blobs.contains("a.txt"));
  const auto want_pre = vesk_oplog::oplog::encode_oplog_value(before.take_snapshot(saved->dirty_blobs));
  const auto want_post = vesk_oplog::oplog::encode_oplog_value(stored().take_snapshot());
  ASSERT_TRUE(want_pre && want_post);
  // Compares encoded bytes rather than decoded values, so a difference in field order or form also
  // fails.
  EXPECT_EQ(*pre, *want_pre);
  EXPECT_EQ(*post, *want_post);
  const auto after = stored();
  EXPECT_TRUE(after.entries.contains("olddir/m.txt"));
  EXPECT_TRUE(after.manifests.contains("olddir/m.txt"));
  EXPECT_FALSE(after.manifests.contains("newdir/m.txt"));
  EXPECT_FALSE(after.entries.contains("c.txt"));
}

TEST_F(RevertTest, UndoingAFolderMoveKeepsWhatTheStateDoesNotTrack) {
  for (const bool untracked_inside : {true, false}) {
    SCOPED_TRACE(untracked_inside ? "an untracked file inside" : "only tracked content");
    clear_workspace();
    reset_state();
    entry("newdir", NodeKind(NodeKind::Directory{}), "moved").moved_from = "olddir";
    tracked_file("newdir/a.txt", one("content a"), "moved", bytes_of("content a")).moved_from = "olddir/a.txt";
    tracked_file("newdir/sub/b.txt", one("content b"), "moved", bytes_of("content b")).moved_from = "olddir/sub/b.txt";
    // Entered after its own child, while the expected result lists parents before children: the
    // order of seeding must not matter.
    entry("newdir/sub", NodeKind(NodeKind::Directory{}), "moved").moved_from = "olddir/sub";
    // The state knows nothing of this file, so the revert must neither delete it nor carry it to
    // olddir.
    if (untracked_inside) write("newdir/sub/notes.txt", "my notes");

    auto reverted = revert({"newdir"});
    ASSERT_TRUE(reverted) << reverted.error().to_string();
    EXPECT_EQ(*reverted, (std::vector<std::string>{"olddir", "olddir/a.txt", "olddir/sub", "olddir/sub/b.txt"}));
    EXPECT_EQ(read("olddir/a.txt"), "content a");
    EXPECT_EQ(read("olddir/sub/b.txt"), "content b");
    EXPECT_EQ(read("newdir/a.txt"), std::nullopt);
    EXPECT_EQ(read("newdir/sub/b.txt"), std::nullopt);
    if (untracked_inside) {
      // The untracked file keeps newdir/sub alive. Without it the emptied folders go too, up to
      // newdir itself.
      EXPECT_EQ(read("newdir/sub/notes.txt"), "my notes");
    } else {
      EXPECT_FALSE(fs::exists(workspace_dir() / "newdir"));
    }
    const auto after = stored();
    for (const auto& [path, e] : after.entries) EXPECT_FALSE(path.starts_with("newdir")) << path;
  }
}

// A property set on the workspace root (a lock-policy preset sets one) makes
// the root an entry of its own: reverting everything goes past it.
TEST_F(RevertTest, RevertingEverythingWithAPropertyOnTheRoot) {
  tracked_file("a.txt", one("base a"), "modified", bytes_of("edited a"));
  save();
  ASSERT_TRUE(run(set_property(workspace_dir(), std::nullopt, std::nullopt, "vesk:note", "x", transport_)));
  // revert() saves the fixture's `state`, which would wipe out the root entry that set_property
  // has just stored; loading it back keeps it.
  state = stored();
  ASSERT_TRUE(state.entries.contains(""));
  const auto reverted = revert({}, true);
  ASSERT_TRUE(reverted) << reverted.error().to_string();
  EXPECT_EQ(read("a.txt"), "base a");
  // Searches for the file instead of comparing the whole result, leaving open whether the root's
  // own entry is reported.
  EXPECT_TRUE(std::ranges::find(*reverted, "a.txt") != reverted->end());
  EXPECT_TRUE(fs::is_directory(workspace_dir()));
  EXPECT_EQ(stored().entries.at("a.txt").scheduled_state, "clean");
}

TEST_F(RevertTest, OnlyARevertOfEverythingTellsTheAgent) {
  // The process id keeps test processes running at the same time from sharing one agent endpoint.
  vesk_vfs::testing::FakeAgent agent(fmt::format("vesk-revert-agent-{}", ::getpid()));
  // Points the configuration and cache folders into the test's directory and the agent address at
  // the fake. Declared after the agent, so the old variables return before the agent goes away.
  const oslayer::env::ScopedVariables env{oslayer::env::VariableMap{{"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                                                    {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                                                    {"LOCALAPPDATA", (dir_ / "local").string()},
                                                                    {"VESK_AGENT_IPC", agent.name()}}};
  struct Row {
    const char* name;
    bool changed;
    std::vector<std::string> paths;
    bool revert_all;
    // How many requests the agent must receive from this run. Empty paths without revert_all count
    // as reverting everything, and revert_all overrides given paths.
    std::size_t told;
  };
  const Row rows[] = {
      {"revert-all, nothing changed", false, {}, true, 0},
      {"revert-all", true, {}, true, 1},
      {"no paths", true, {}, false, 1},
      {"revert-all wins over paths", true, {"a.txt"}, true, 1},
      {"given paths", true, {"a.txt"}, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clear_workspace();
    reset_state();
    // Recorded as clean in both cases: the change exists only on disk, so the run has to find it
    // there.
    tracked_file("a.txt", one("base a"), "clean", bytes_of(row.changed ? "edited a" : "base a"));
    const auto told_before = agent.requests().size();
    auto reverted = revert(row.paths, row.revert_all);
    ASSERT_TRUE(reverted) << reverted.error().to_string();
    EXPECT_EQ(reverted->size(), row.changed ? 1u : 0u);
    if (row.told) {
      // The frame may be read after the notice stopped waiting for the answer.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polls for up to ten seconds and stops at the first new request, so a notice that never
      // comes fails the count below instead of hanging the test.
      while (agent.requests().size() == told_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One agent serves all the rows, so only the growth since told_before belongs to this run.
    EXPECT_EQ(agent.requests().size() - told_before, row.told);
  }
}

}  // namespace ops_revert_test
}  // namespace vesk_client::ops
