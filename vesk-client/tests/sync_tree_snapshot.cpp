// The tree snapshot against the reference server: a whole revision synced
// into an empty workspace over TLS and over QUIC, the edge cases of the
// stream as one table, the manifest batching, the head check, and hostile
// servers (paths leaving the workspace, a chunk of bare entries), and the
// table form of the sync against the map form.
#include "vesk-client/sync/tree_sync.hpp"

#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/clock.hpp"
#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/tree_sync_fixture.hpp"
#include "vesk-cdc/wire_manifest.hpp"
#include "vesk-client/sync/server_manifest.hpp"
#include "vesk-client/workspace/conflicts.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/tracked_snapshot.hpp"

namespace vesk_client::sync::tree_sync {
namespace sync_tree_snapshot_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using test_support::encoded;
using test_support::GrpcBytes;
using test_support::GrpcReply;
using test_support::Link;
using test_support::node;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreErrorKind;
using vesk_core::pb::Bytes;
using vesk_core::records::LockPolicy;
using ByteVec = std::vector<std::uint8_t>;

Blake3Hash hash_of(std::string_view s) {
  return vesk_core::hash::blake3_digest(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

rpc::TreeSnapshotChunk chunk(std::uint64_t rev, std::vector<rpc::NodeEntry> entries) {
  rpc::TreeSnapshotChunk c;
  c.rev = rev;
  c.entries = std::move(entries);
  return c;
}

rpc::NodeEntry file_node(std::string path, std::optional<Blake3Hash> manifest, std::uint64_t size) {
  rpc::NodeEntry e = node(std::move(path), 1);
  if (manifest) e.manifest_hash = Bytes::of(*manifest);
  e.logical_size = size;
  return e;
}

rpc::NodeEntry link_node(std::string path, std::string target) {
  rpc::NodeEntry e = node(std::move(path), 3);
  e.symlink_target = std::move(target);
  return e;
}

bool writable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
}

class SnapshotTest : public test_support::TreeSyncFixture {
 protected:
  // The one-chunk manifest of `content` (its chunk put in the store), named
  // by the hash it really has.
  rpc::FileManifest manifest_of(std::string_view content) {
    const ByteVec bytes = bytes_of(content);
    const Blake3Hash chunk_hash = vesk_core::hash::blake3_digest(bytes);
    EXPECT_TRUE(store_->put(std::vector<vesk_cas::store::ChunkToPut>{{chunk_hash, bytes}}, false));
    rpc::FileManifest m;
    m.total_size = bytes.size();
    rpc::ChunkDescriptor d;
    d.chunk_hash = Bytes::of(chunk_hash);
    d.uncompressed_len = static_cast<std::uint32_t>(bytes.size());
    m.chunks.push_back(std::move(d));
    m.whole_file_blake3 = Bytes::of(chunk_hash);
    m.manifest_hash = Bytes::of(vesk_cdc::wire_manifest::from_wire(m).value().manifest.hash());
    return m;
  }
  static Blake3Hash hash_of_manifest(const rpc::FileManifest& m) { return m.manifest_hash.to_hash().value(); }

  // GetFileManifestsBatch answers each asked hash that `by_hash` holds with
  // that manifest, named by the asked hash, recording each request's size.
  // Honest servers map each manifest under its own hash.
  void answer_manifests(std::vector<std::pair<Blake3Hash, rpc::FileManifest>> by_hash) {
    std::unordered_map<Blake3Hash, rpc::FileManifest> table(by_hash.begin(), by_hash.end());
    server_->grpc().handle(test_support::kBatchMethod, [this, table = std::move(table)](
                                                           const test_support::RecordedCall& call) {
      auto req = vesk_core::pb::decode<rpc::GetFileManifestsBatchRequest>(
          Bytes::copy_of(std::span<const std::uint8_t>(call.messages.at(0))));
      rpc::GetFileManifestsBatchResponse answer;
      std::lock_guard lock(mutex_);
      batch_sizes_.push_back(req ? req->manifest_hashes.size() : 0);
      if (!req) return GrpcReply::message(encoded(answer));
      flags_.push_back(req->option_flag);
      for (const Bytes& h : req->manifest_hashes) {
        const auto hash = h.to_hash();
        const auto found = hash ? table.find(*hash) : table.end();
        if (found == table.end()) continue;
        rpc::FileManifest m = found->second;
        m.manifest_hash = h;
        answer.manifests.push_back(std::move(m));
      }
      return GrpcReply::message(encoded(answer));
    });
  }
  void answer_manifests_honestly(const std::vector<rpc::FileManifest>& manifests) {
    std::vector<std::pair<Blake3Hash, rpc::FileManifest>> by_hash;
    for (const auto& m : manifests) by_hash.emplace_back(hash_of_manifest(m), m);
    answer_manifests(std::move(by_hash));
  }

  std::mutex mutex_;
  std::vector<std::size_t> batch_sizes_;
  std::vector<bool> flags_;
};

class SnapshotEndToEnd : public SnapshotTest, public ::testing::WithParamInterface<Link> {};

TEST_P(SnapshotEndToEnd, FillsAnEmptyWorkspaceThatThenScansClean) {
  std::string hero(20'000, 'h');
  for (std::size_t i = 0; i < hero.size(); ++i) hero[i] = static_cast<char>('a' + (i * 7919) % 26);
  const auto seeded = server_->seed_revision({
      {.path = "art/hero.psd", .bytes = bytes_of(hero)},
      {.path = "empty.txt"},
      {.path = "levels", .kind = test_support::SeedKind::Directory},
      {.path = "latest", .kind = test_support::SeedKind::Symlink, .symlink_target = "art/hero.psd"},
      {.path = "big/evicted.bin", .bytes = ByteVec(5'000, 9)},
      {.path = "locked.bin", .bytes = bytes_of("locked content"), .lock_policy = 3},
      {.path = "pinned.bin", .bytes = bytes_of("pinned content"), .hydration = 1},
  });
  server_->mark_evicted("big/evicted.bin");
  server_->grpc().clear_recorded();

  auto applied = snapshot(seeded.rev, GetParam());
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(*applied, state_.entries.size());
  EXPECT_EQ(state_.base_rev, seeded.rev);
  ASSERT_TRUE(state_.base_root_node_rev_id.has_value());
  EXPECT_EQ(ByteVec(state_.base_root_node_rev_id->bytes.begin(), state_.base_root_node_rev_id->bytes.end()),
            seeded.root_node_id);

  EXPECT_EQ(vesk_testing::read_file(root_ / "art/hero.psd"), hero);
  EXPECT_EQ(fs::file_size(root_ / "empty.txt"), 0u);
  EXPECT_TRUE(fs::is_directory(root_ / "levels"));
  EXPECT_EQ(fs::read_symlink(root_ / "latest"), "art/hero.psd");
  // The evicted file is a placeholder of its size; its content never travelled.
  EXPECT_EQ(vesk_testing::read_bytes(root_ / "big/evicted.bin"), ByteVec(5'000, 0));
  EXPECT_FALSE(store_->contains(vesk_core::hash::blake3_digest(ByteVec(5'000, 9))));
  EXPECT_FALSE(writable(root_ / "locked.bin"));
  EXPECT_TRUE(writable(root_ / "pinned.bin"));
  EXPECT_EQ(state_.lock_policies.at("locked.bin"), LockPolicy::Required);
  EXPECT_TRUE(state_.entries.at("pinned.bin").is_pinned);
  EXPECT_FALSE(state_.entries.at("locked.bin").is_pinned);
  for (const auto& [rel, entry] : state_.entries) {
    EXPECT_EQ(entry.changelist_id, "default") << rel;
    EXPECT_FALSE(entry.is_dehydrated) << rel;
  }

  // No rows: every file was written just now, and an edit within its
  // time-stamp tick would hide behind one. The scan below hashes them.
  EXPECT_TRUE(stat_rows().empty());

  workspace::StatCacheIo io;
  io.load = [this]() -> vesk_core::CoreResult<workspace::StatCache> { return workspace::load_stat_cache(workspace_); };
  auto scan = workspace::status_scan(root_, state_, false, io);
  ASSERT_TRUE(scan) << scan.error().to_string();
  std::vector<std::string> changed;
  for (const auto& e : *scan) changed.push_back(e.path + " " + e.status);
  EXPECT_EQ(changed, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, SnapshotEndToEnd, ::testing::Values(Link::Tls, Link::Quic), test_support::link_name);

TEST_F(SnapshotTest, StreamEdgeCases) {
  const Blake3Hash flat_empty = hash_of("");
  rpc::NodeEntry id15 = file_node("id15", std::nullopt, 0);
  id15.node_id = Bytes::copy_of(ByteVec(15, 0xff));
  rpc::NodeEntry id16 = file_node("id16", std::nullopt, 0);
  ByteVec one(16, 0);
  one[15] = 1;
  id16.node_id = Bytes::copy_of(one);
  rpc::NodeEntry policy9 = file_node("old.txt", std::nullopt, 0);
  policy9.effective_lock_policy = 9;
  policy9.effective_hydration = 2;
  rpc::NodeEntry required = file_node("r.txt", std::nullopt, 0);
  required.effective_lock_policy = 3;
  rpc::NodeEntry props = file_node("p.txt", std::nullopt, 0);
  props.explicit_props = {{"mime", Bytes::copy_of(ByteVec{1})}, {"mime", Bytes::copy_of(ByteVec{2})}};
  rpc::NodeEntry short_hash = file_node("short.bin", std::nullopt, 4);
  short_hash.manifest_hash = Bytes::copy_of(ByteVec(31, 1));
  const Blake3Hash unknown = hash_of("never answered");

  struct Case {
    const char* name;
    std::optional<std::uint64_t> rev;
    std::vector<rpc::TreeSnapshotChunk> chunks;
    std::uint64_t applied = 0;
    std::string error;  // to_string() of the expected failure, "" for success
    std::function<void(SnapshotTest&)> check;
    bool omit_manifests = false;
    std::function<void(SnapshotTest&)> setup = nullptr;  // what the disk holds before
  };
  std::vector<Case> cases;
  cases.push_back({"an empty stream", 7, {}, 0, "", [](SnapshotTest& t) {
                     EXPECT_EQ(t.state_.base_rev, 7u);
                     EXPECT_EQ(t.calls(test_support::kHeadMethod), 1u);
                     EXPECT_EQ(t.stat_rows().size(), 1u);  // the row saved before, untouched
                   }});
  // Entries keep the repository path in the one form requests carry, with
  // its leading "/", whichever form the server sent.
  cases.push_back({"root entries skipped, ends trimmed", 3,
                   {chunk(2, {node("/", 2), node(" / ", 2)}), chunk(3, {node("\t/dir/sub/ ", 2), node("dir/two", 2)})},
                   2, "",
                   [](SnapshotTest& t) {
                     EXPECT_EQ(t.state_.base_rev, 3u);
                     EXPECT_TRUE(fs::is_directory(t.root_ / "dir/sub"));
                     EXPECT_EQ(t.state_.entries.at("dir/sub").repo_path, "/dir/sub");
                     EXPECT_EQ(t.state_.entries.at("dir/two").repo_path, "/dir/two");
                   }});
  cases.push_back({"node ids of 15 and 16 bytes", 1, {chunk(1, {id15, id16})}, 2, "", [](SnapshotTest& t) {
                     EXPECT_EQ(t.state_.entries.at("id15").node_id, 0u);
                     EXPECT_EQ(t.state_.entries.at("id16").node_id, 1u);
                   }});
  cases.push_back({"kind 7 skipped", 1, {chunk(1, {node("odd", 7), node("zero", 0)})}, 0, "", [](SnapshotTest& t) {
                     EXPECT_TRUE(t.state_.entries.empty());
                     EXPECT_FALSE(fs::exists(t.root_ / "odd"));
                   }});
  cases.push_back({"lock policy 9 removes the old one, 3 is read-only", 1, {chunk(1, {policy9, required})}, 2, "",
                   [](SnapshotTest& t) {
                     EXPECT_FALSE(t.state_.lock_policies.contains("old.txt"));
                     EXPECT_EQ(t.state_.lock_policies.at("r.txt"), LockPolicy::Required);
                     EXPECT_FALSE(writable(t.root_ / "r.txt"));
                     EXPECT_TRUE(writable(t.root_ / "old.txt"));
                     EXPECT_FALSE(t.state_.entries.at("old.txt").is_pinned);
                   }});
  cases.push_back({"a later property wins", 1, {chunk(1, {props})}, 1, "", [](SnapshotTest& t) {
                     EXPECT_EQ(t.state_.entries.at("p.txt").properties.at("mime"), ByteVec{2});
                   }});
  cases.push_back({"a zero-size file without manifest", 1, {chunk(1, {file_node("e.txt", std::nullopt, 0)})}, 1, "",
                   [&](SnapshotTest& t) {
                     EXPECT_EQ(fs::file_size(t.root_ / "e.txt"), 0u);
                     const auto& m = t.state_.manifests.at("e.txt");
                     ASSERT_NE(m.flat(), nullptr);
                     EXPECT_TRUE(m.flat()->chunks.empty());
                     EXPECT_EQ(m.flat()->total_size, 0u);
                     EXPECT_EQ(m.whole_file_blake3(), flat_empty);
                     EXPECT_EQ(t.stat_rows().size(), 1u);  // no row of its own
                   }});
  // A revision that puts a link where a local folder stands: the folder's
  // empty folders go and the link takes its place; what the user kept there
  // is moved into the path's conflict side folder, never lost.
  const auto folder_became_link = [](SnapshotTest& t) {
    EXPECT_TRUE(fs::is_symlink(t.root_ / "dir/docs"));
    EXPECT_EQ(fs::read_symlink(t.root_ / "dir/docs"), "../keep.txt");
    EXPECT_TRUE(std::holds_alternative<vesk_core::records::NodeKind::Symlink>(t.state_.entries.at("dir/docs").kind.value));
  };
  cases.push_back({"a local folder replaced by a link", 1, {chunk(1, {node("dir", 2), link_node("dir/docs", "../keep.txt")})},
                   2, "", folder_became_link, false,
                   [](SnapshotTest& t) { fs::create_directories(t.root_ / "dir/docs/sub/deeper"); }});
  cases.push_back({"a local folder holding the user's file replaced by a link", 1,
                   {chunk(1, {node("dir", 2), link_node("dir/docs", "../keep.txt")})}, 2, "",
                   [&](SnapshotTest& t) {
                     folder_became_link(t);
                     const fs::path aside = workspace::conflict_sidecar_dir(t.root_, "dir/docs");
                     EXPECT_EQ(vesk_testing::read_file(aside / "local" / "sub" / "mine.txt"), "mine");
                     fs::remove_all(aside);
                   },
                   false, [](SnapshotTest& t) { vesk_testing::write_file(t.root_ / "dir/docs/sub/mine.txt", "mine"); }});
  cases.push_back({"a 31-byte manifest hash", 1, {chunk(1, {short_hash})}, 0,
                   "Invalid argument: Expected 32-byte BLAKE3 hash, got 31 bytes", nullptr});
  cases.push_back({"a manifest the batch leaves out", 1, {chunk(1, {file_node("gone.bin", unknown, 4)})}, 0,
                   fmt::format("Not found: Manifest {} missing from server batch", unknown.to_hex()), nullptr, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = {};
    state_.workspace_id = "ws-00000001";
    state_.lock_policies["old.txt"] = LockPolicy::Required;
    fs::remove_all(root_ / "dir");
    const std::vector<std::pair<std::string, workspace::StatCacheEntry>> earlier{{"before.txt", {}}};
    ASSERT_TRUE(workspace::save_stat_cache(workspace_, earlier, {}));
    if (c.setup) c.setup(*this);
    script_snapshot(c.chunks);
    if (c.omit_manifests) {
      server_->grpc().script(test_support::kBatchMethod, GrpcReply::message(encoded(rpc::GetFileManifestsBatchResponse{})));
    } else {
      server_->restore(test_support::kBatchMethod);
    }
    server_->grpc().clear_recorded();
    auto r = snapshot(c.rev);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.applied);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    if (c.check) c.check(*this);
    for (const char* f : {"id15", "id16", "old.txt", "r.txt", "p.txt", "e.txt"}) {
      if (fs::exists(root_ / f)) {
        fs::permissions(root_ / f, fs::perms::owner_write, fs::perm_options::add);
        fs::remove(root_ / f);
      }
    }
  }
}

TEST_F(SnapshotTest, AsksEachUnknownManifestOnceInBatchesOf256) {
  // The wall clock far past the files' stamps, so that each written file has
  // settled and gets its row: which rows are saved is seen.
  const oslayer::clock::ScopedWallClockShift settled(std::chrono::seconds(30));
  std::vector<rpc::FileManifest> manifests;
  for (int i = 0; i < 600; ++i) manifests.push_back(manifest_of(fmt::format("m{}", i)));
  manifests.push_back(manifest_of("one"));
  answer_manifests_honestly(manifests);
  struct Case {
    const char* name;
    std::size_t files;
    bool shared;
    std::vector<std::size_t> batches;
  };
  const Case cases[] = {
      {"600 distinct", 600, false, {88, 256, 256}},
      {"600 sharing one", 600, true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rpc::NodeEntry> entries;
    for (std::size_t i = 0; i < c.files; ++i) {
      const rpc::FileManifest& m = c.shared ? manifests.back() : manifests[i];
      entries.push_back(file_node(fmt::format("{}/f{}", c.shared ? "s" : "d", i), hash_of_manifest(m), m.total_size));
    }
    script_snapshot({chunk(1, entries)});
    batch_sizes_.clear();
    flags_.clear();
    server_->grpc().clear_recorded();
    auto r = snapshot(1);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.files);
    std::ranges::sort(batch_sizes_);
    EXPECT_EQ(batch_sizes_, c.batches);
    EXPECT_TRUE(std::ranges::all_of(flags_, [](bool f) { return f; }));
    // Every chunk was in the store already: nothing downloaded.
    EXPECT_EQ(calls(test_support::kDownloadMethod), 0u);
    EXPECT_EQ(vesk_testing::read_file(root_ / (c.shared ? "s/f599" : "d/f599")), c.shared ? "one" : "m599");
    EXPECT_EQ(stat_rows().size(), c.files + (c.shared ? 600 : 0));
  }
}

TEST_F(SnapshotTest, HeadCheckDecidesTheBaseRootId) {
  const Blake3Hash before = hash_of("before");
  const Blake3Hash head_root = hash_of("head root");
  struct Case {
    const char* name;
    std::optional<rpc::GetHeadResponse> head;  // nullopt: the call fails
    std::optional<Blake3Hash> expected;
  };
  rpc::GetHeadResponse same;
  same.head_rev = 4;
  same.root_node_rev_id = Bytes::of(head_root);
  rpc::GetHeadResponse other = same;
  other.head_rev = 5;
  rpc::GetHeadResponse short_id = same;
  short_id.root_node_rev_id = Bytes::copy_of(ByteVec(31, 3));
  const Case cases[] = {
      {"same revision, 32-byte id", same, head_root},
      {"another revision", other, std::nullopt},
      {"same revision, 31-byte id", short_id, before},
      {"the call fails", std::nullopt, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.base_root_node_rev_id = before;
    script_snapshot({chunk(4, {})});
    server_->grpc().script(test_support::kHeadMethod,
                           c.head ? GrpcReply::message(encoded(*c.head)) : GrpcReply::status(14, "head failed"));
    server_->grpc().clear_recorded();
    auto r = snapshot(std::nullopt);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(state_.base_rev, 4u);
    EXPECT_EQ(state_.base_root_node_rev_id, c.expected);
    // The branch name travels in the head request.
    for (const auto& call : server_->grpc().recorded()) {
      if (call.method != test_support::kHeadMethod) continue;
      auto req = vesk_core::pb::decode<rpc::GetHeadRequest>(Bytes::copy_of(std::span<const std::uint8_t>(call.messages.at(0))));
      ASSERT_TRUE(req);
      EXPECT_EQ(req->path, "/");
      EXPECT_EQ(req->branch, "main");
    }
  }
}

TEST_F(SnapshotTest, StreamFailureChangesNothing) {
  server_->seed_revision({{.path = "a.txt", .bytes = bytes_of("a")}});
  server_->fail_stream_after(test_support::kSnapshotMethod, 0, 14, "snapshot failed");
  state_.base_rev = 9;
  auto r = snapshot(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(state_.base_rev, 9u);
  EXPECT_TRUE(state_.entries.empty());
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
}

// The files of a sync are put in place together, after one sync of their
// data: a failure on the way leaves each file with its old or its whole new
// content, no temporary file, and the stat rows as they were.
TEST_F(SnapshotTest, FailureWhilePuttingFilesInPlaceLeavesOldOrWholeFilesAndNoNewRows) {
  // As above: every written file would get its row, so none new is seen.
  const oslayer::clock::ScopedWallClockShift settled(std::chrono::seconds(30));
  const std::vector<std::string> paths = {"a/one.txt", "a/two.txt", "b/three.txt"};
  std::vector<test_support::SeedChange> v1;
  std::vector<test_support::SeedChange> v2;
  for (const std::string& p : paths) {
    v1.push_back({.path = p, .bytes = bytes_of(p + " first")});
    v2.push_back({.path = p, .bytes = bytes_of(p + " second, longer")});
  }
  const auto first = server_->seed_revision(v1);
  ASSERT_TRUE(snapshot(first.rev));
  const auto rows_before = stat_rows();
  ASSERT_EQ(rows_before.size(), paths.size());
  const auto second = server_->seed_revision(v2);

  using oslayer::fault::Op;
  using oslayer::fault::Script;
  struct Case {
    const char* what;
    Op op;
    Script script;
    std::optional<std::string> refused;  // the file whose rename fails; none: every file stays old
  };
  const std::string in_root = root_.string();
  // Folders are renamed into at once, so a refused rename stops only those
  // not yet started: the other files may be old or new.
  const Case cases[] = {
      {"the data sync fails", Op::Fsync, Script().fail(oslayer::win_error::kDiskFull).on_path(in_root), std::nullopt},
      {"a rename fails", Op::Rename, Script().fail(oslayer::win_error::kAccessDenied).on_path("two.txt"),
       "a/two.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oslayer::fault::Guard faults;
    faults.arm(c.op, c.script);
    auto r = snapshot(second.rev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Io) << r.error().to_string();
    for (const std::string& p : paths) {
      const std::string now = vesk_testing::read_file(root_ / p);
      if (!c.refused || p == *c.refused) {
        EXPECT_EQ(now, p + " first");
      } else if (now != p + " second, longer") {
        EXPECT_EQ(now, p + " first");
      }
    }
    for (const auto& [path, kind] : tree_of(root_)) {
      EXPECT_EQ(path.find(".vesk-hydrate-"), std::string::npos) << path;
    }
    EXPECT_EQ(stat_rows(), rows_before);
  }

  ASSERT_TRUE(snapshot(second.rev));
  for (const std::string& p : paths) EXPECT_EQ(vesk_testing::read_file(root_ / p), p + " second, longer");
  EXPECT_NE(stat_rows(), rows_before);
}

// Each of these fails with InvalidPath; the folder outside the workspace
// and the workspace databases are byte-for-byte as before.
TEST_F(SnapshotTest, RefusesHostilePaths) {
  const rpc::FileManifest payload = manifest_of("payload");
  answer_manifests_honestly({payload});
  const Blake3Hash some = hash_of_manifest(payload);
  struct Case {
    const char* name;
    std::vector<rpc::NodeEntry> entries;
    const char* planted = nullptr;  // a folder the entries must not make
  };
  const std::string out = outside_.string();
  const Case cases[] = {
      {"parent", {file_node("../x", std::nullopt, 0)}},
      {"parent inside", {file_node("a/../../x", std::nullopt, 0)}},
      {"backslash parent", {file_node("..\\x", std::nullopt, 0)}},
      {"backslash", {file_node("a\\b", std::nullopt, 0)}},
      {"drive", {file_node("C:/x", std::nullopt, 0)}},
      {"metadata db", {file_node(".vesk/workspace.mdb", std::nullopt, 0)}},
      {"metadata any case", {file_node(".VESK/oplog.mdb", some, 7)}},
      {"metadata with a long s", {file_node(".ve\u017Fk/workspace.mdb", some, 7)}, ".ve\u017Fk"},
      {"metadata with the Kelvin sign", {file_node(".ves\u212A/workspace.mdb", std::nullopt, 0)}, ".ves\u212A"},
      {"metadata's short name", {file_node("VESK~1/workspace.mdb", some, 7)}, "VESK~1"},
      {"a workspace planted below", {node("sub", 2), file_node("sub/.vesk/workspace.mdb", some, 7)}, "sub/.vesk"},
      {"a planted folder below", {node("art/.Vesk", 2)}, "art"},
      {"below a link pointing outside", {link_node("ln", out), file_node("ln/x", std::nullopt, 0)}},
      {"content below a link pointing outside", {link_node("ln2", out), file_node("ln2/y", some, 7)}},
      {"a link put at the parent of a file", {file_node("d/f", some, 7), link_node("d", out)}},
      {"a folder below a link", {link_node("ln3", out), node("ln3/sub", 2)}},
  };
  const auto before_outside = tree_of(outside_);
  const auto db = vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb");
  const auto oplog = vesk_testing::read_bytes(root_ / ".vesk/oplog.mdb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_snapshot({chunk(1, c.entries)});
    auto r = snapshot(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath) << r.error().to_string();
    EXPECT_EQ(tree_of(outside_), before_outside);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb"), db);
    EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/oplog.mdb"), oplog);
    if (c.planted != nullptr) {
      EXPECT_FALSE(fs::exists(root_ / c.planted));
    }
  }
}

// A batch answer under the asked hash whose content hashes otherwise is
// refused naming both hashes, with nothing written; the honest answer to the
// same snapshot then goes through. The shelf and single-manifest readers use
// the same check (vesk-cdc's wire_manifest).
TEST_F(SnapshotTest, ManifestUnderAnotherHashIsRefused) {
  const rpc::FileManifest honest = manifest_of("the bytes the node names");
  const rpc::FileManifest other = manifest_of("bytes under another name");
  const Blake3Hash asked = hash_of_manifest(honest);
  script_snapshot({chunk(1, {file_node("art/f.bin", asked, honest.total_size)})});
  answer_manifests({{asked, other}});
  const auto before = tree_of(root_);
  const auto db = vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb");

  auto r = snapshot(1);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch) << r.error().to_string();
  const auto* mismatch = r.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->expected, asked.to_hex());
  EXPECT_EQ(mismatch->actual, hash_of_manifest(other).to_hex());
  EXPECT_EQ(tree_of(root_), before);
  EXPECT_EQ(vesk_testing::read_bytes(root_ / ".vesk/workspace.mdb"), db);

  answer_manifests_honestly({honest});
  auto retried = snapshot(1);
  ASSERT_TRUE(retried) << retried.error().to_string();
  EXPECT_EQ(vesk_testing::read_file(root_ / "art/f.bin"), "the bytes the node names");
}

// A chunk made of empty entries asks the decoder for far more memory than it
// carries; the decoder's budget refuses it and nothing is written.
// 20,000 bare entries (two bytes each, the densest a chunk can be): within
// the decode budget the message's own shape gives, and every one of them is
// the root, which the sync skips.
TEST_F(SnapshotTest, ChunkOfBareEntriesDecodesAndAppliesNothing) {
  GrpcReply reply;
  GrpcBytes bare;
  for (int i = 0; i < 20'000; ++i) {
    bare.push_back(0x12);  // field 2, length-delimited
    bare.push_back(0x00);  // an empty NodeEntry
  }
  reply.messages.push_back(std::move(bare));
  server_->grpc().script(test_support::kSnapshotMethod, std::move(reply));
  state_.base_rev = 2;
  auto r = snapshot(std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(state_.entries.empty());
  EXPECT_EQ(tree_of(root_).size(), tree_of(root_ / ".vesk").size() + 1);  // only .vesk and its files
}

TEST_F(SnapshotTest, ChunkOfTenThousandRealEntriesSyncs) {
  // A chunk of 10,000 real entries (the fields a server fills for a folder)
  // is within the budget. They name one folder, so the disk sees one mkdir:
  // the decode is what is measured here.
  std::vector<rpc::NodeEntry> folders;
  for (int i = 0; i < 10'000; ++i) {
    rpc::NodeEntry e = node(fmt::format("/levels/forest/area_{:05}", 0), 2);
    e.name = fmt::format("area_{:05}", i);
    ByteVec id(16, 0x5a);
    id[15] = static_cast<std::uint8_t>(i);
    e.node_id = Bytes::copy_of(id);
    e.created_rev = 1'000 + static_cast<std::uint64_t>(i);
    e.modified_utc = 1'766'880'000'000 + i;
    folders.push_back(std::move(e));
  }
  script_snapshot({chunk(3, folders)});
  auto many = snapshot(std::nullopt);
  ASSERT_TRUE(many) << many.error().to_string();
  EXPECT_EQ(*many, 10'000u);
  EXPECT_TRUE(fs::is_directory(root_ / "levels/forest/area_00000"));
  EXPECT_EQ(state_.entries.size(), 1u);
}

// The table form of the sync against the map form, over the same streams
// and the same starting folder: the same result or error, files, stat rows,
// lock policies and base, its table what the maps hold, and the checkout's
// logged snapshot the same bytes. The scripted streams come out of path
// order ("a-b" sorts before "a/b"), name paths twice, and include refusals.
TEST_F(SnapshotTest, TheTableFormLeavesWhatTheMapFormLeaves) {
  const rpc::FileManifest one = manifest_of("first content");
  const rpc::FileManifest two = manifest_of("second, other content");
  const auto seeded = server_->seed_revision({
      {.path = "art/hero.psd", .bytes = bytes_of("hero bytes")},
      {.path = "art-notes.txt", .bytes = bytes_of("notes")},
      {.path = "empty.txt"},
      {.path = "levels", .kind = test_support::SeedKind::Directory},
      {.path = "latest", .kind = test_support::SeedKind::Symlink, .symlink_target = "art/hero.psd"},
      {.path = "big/evicted.bin", .bytes = ByteVec(3'000, 9)},
      {.path = "locked.bin", .bytes = bytes_of("locked content"), .lock_policy = 3},
      {.path = "pinned.bin", .bytes = bytes_of("pinned content"), .hydration = 1},
  });
  server_->mark_evicted("big/evicted.bin");
  rpc::NodeEntry with_props = file_node("p.txt", std::nullopt, 0);
  with_props.explicit_props = {{"mime", Bytes::copy_of(ByteVec{1})}, {"kind", Bytes::copy_of(ByteVec{2})}};
  rpc::NodeEntry short_hash = file_node("short.bin", std::nullopt, 4);
  short_hash.manifest_hash = Bytes::copy_of(ByteVec(31, 1));
  rpc::NodeEntry dup_again = node("dup", 2);
  dup_again.explicit_props = {{"later", Bytes::copy_of(ByteVec{3})}};
  rpc::NodeEntry required = file_node("r/locked.bin", hash_of_manifest(two), 21);
  required.effective_lock_policy = 3;

  struct Case {
    const char* name;
    std::vector<rpc::TreeSnapshotChunk> chunks;  // none: the reference server's own stream
    std::optional<std::uint64_t> rev;
    std::string outcome;
  };
  const Case cases[] = {
      {"the reference server's revision", {}, seeded.rev, "applied 10"},
      {"out of path order, with repeats",
       {chunk(4, {node("a/b", 2), file_node("a-b", hash_of_manifest(one), 13), node("dup", 2), required, with_props}),
        chunk(4, {dup_again, file_node("z/two", hash_of_manifest(two), 21), link_node("a/ln", "../a-b"),
                  file_node("gone", std::nullopt, 9), file_node("e", std::nullopt, 0), file_node("e", std::nullopt, 0)})},
       std::nullopt, "applied 11"},
      {"a path leaving the workspace", {chunk(4, {node("fine", 2), file_node("../x", std::nullopt, 0)})}, 4,
       "Invalid path: Refused server path '../x'"},
      {"a 31-byte manifest hash", {chunk(4, {node("d", 2), short_hash})}, 4,
       "Invalid argument: Expected 32-byte BLAKE3 hash, got 31 bytes"},
  };

  const auto start = [this] {
    for (const auto& item : fs::directory_iterator(root_)) {
      if (item.path().filename() != workspace::kMetadataDirName) fs::remove_all(item.path());
    }
    std::vector<std::string> rows;
    for (const auto& [k, v] : stat_rows()) rows.push_back(k);
    const std::vector<std::pair<std::string, workspace::StatCacheEntry>> earlier{{"before.txt", {}}};
    ASSERT_TRUE(workspace::save_stat_cache(workspace_, earlier, rows));
    state_ = {};
    state_.workspace_id = "ws-00000001";
    state_.branch_path = "/main";
    state_.lock_policies["old.txt"] = LockPolicy::Required;
    state_.changelists.emplace(workspace::kDefaultChangelistId, workspace::kDefaultChangelistDescription);
  };
  // The files outside the databases, and the stat rows without their times
  // (the files are written anew for each form).
  const auto files_now = [this] {
    auto files = tree_of(root_);
    std::erase_if(files, [](const auto& f) { return f.first.starts_with(workspace::kMetadataDirName); });
    return files;
  };
  const auto rows_now = [this] {
    std::vector<std::string> rows;
    for (const auto& [k, v] : stat_rows()) rows.push_back(fmt::format("{} {} {}", k, v.size, v.manifest_whole_hash.to_hex()));
    return rows;
  };
  const auto outcome = [](const vesk_core::CoreResult<std::uint64_t>& r) {
    return r ? fmt::format("applied {}", *r) : r.error().to_string();
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = [&] {
      if (c.chunks.empty()) {
        server_->restore(test_support::kSnapshotMethod);
        server_->restore(test_support::kBatchMethod);
      } else {
        script_snapshot(c.chunks);
        answer_manifests_honestly({one, two});
      }
    };
    start();
    script();
    const std::string by_maps = outcome(snapshot(c.rev));
    EXPECT_EQ(by_maps, c.outcome);
    const auto files = files_now();
    const auto rows = rows_now();
    const workspace::WorkspaceState maps = state_;

    start();
    script();
    workspace::TrackedTable table;
    const std::string by_table =
        outcome(run(sync::tree_sync::sync_snapshot(rt_, client(), *store_, workspace_, state_, table, c.rev)));
    EXPECT_EQ(by_table, by_maps);
    EXPECT_TRUE(state_.entries.empty());
    EXPECT_TRUE(state_.manifests.empty());
    EXPECT_EQ(files_now(), files);
    EXPECT_EQ(rows_now(), rows);
    EXPECT_EQ(state_.lock_policies, maps.lock_policies);
    EXPECT_EQ(state_.base_rev, maps.base_rev);
    EXPECT_EQ(state_.base_root_node_rev_id, maps.base_root_node_rev_id);
    if (by_maps.starts_with("applied")) {
      EXPECT_FALSE(maps.entries.empty());
      EXPECT_EQ(table, workspace::TrackedTable::from_maps(maps.entries, maps.manifests));
      EXPECT_EQ(table.entries(), maps.entries);
      EXPECT_EQ(table.manifests(), maps.manifests);
      const auto logged = workspace::encode_tracked_snapshot_record(state_, table);
      const auto want = vesk_oplog::oplog::encode_oplog_value(maps.take_snapshot());
      ASSERT_TRUE(logged && want);
      EXPECT_EQ(logged->value, *want);
    } else {
      EXPECT_TRUE(table.empty());
    }
  }
}

// A two-level manifest that names only its leaves: the batch answers them
// in any order, and the chunk list is joined by hash in the manifest's order.
TEST(LeafJoin, JoinsLeavesByHashInTheManifestsOrder) {
  const auto leaf = [](std::string_view name, std::uint64_t offset) {
    rpc::FileManifest m;
    m.manifest_hash = Bytes::of(hash_of(name));
    rpc::ChunkDescriptor d;
    d.chunk_hash = Bytes::of(hash_of(fmt::format("chunk of {}", name)));
    d.logical_offset = offset;
    d.uncompressed_len = 10;
    m.chunks = {d, d};
    m.chunks[1].logical_offset = offset + 10;
    return m;
  };
  const rpc::FileManifest a = leaf("a", 0), b = leaf("b", 20), c = leaf("c", 40), other = leaf("other", 0);
  const std::vector<Bytes> asked = {a.manifest_hash, b.manifest_hash, c.manifest_hash};
  rpc::FileManifest short_hash = a;
  short_hash.manifest_hash = Bytes::copy_of(std::string_view("short"));
  struct Case {
    const char* name;
    std::vector<rpc::FileManifest> answers;
    const char* error;  // nullptr: joined as a, b, c
  };
  const Case cases[] = {
      {"in order", {a, b, c}, nullptr},
      {"shuffled", {c, a, b}, nullptr},
      {"with answers not asked for", {other, b, short_hash, c, a}, nullptr},
      {"a leaf missing", {c, a}, "Not found: Leaf manifest {} of 'art/big.bin' is missing from the server's answer"},
      {"a leaf twice", {a, b, b, c}, "Invalid argument: Leaf manifest {} of 'art/big.bin' was answered more than once"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto joined = sync::join_leaf_chunks(asked, row.answers, "art/big.bin");
    if (row.error == nullptr) {
      ASSERT_TRUE(joined) << joined.error().to_string();
      ASSERT_EQ(joined->size(), 6u);
      for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(joined->at(i).logical_offset, 10 * i);
    } else {
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error().to_string(), fmt::format(fmt::runtime(row.error), hash_of("b").to_hex()));
    }
  }
  const std::vector<Bytes> bad = {a.manifest_hash, Bytes::copy_of(std::string_view("x"))};
  EXPECT_FALSE(sync::join_leaf_chunks(bad, std::vector<rpc::FileManifest>{a}, "f"));
}

// 9,000 chunks of six bytes: three leaves (4,096, 4,096 and 808 chunks).
std::vector<ByteVec> three_leaf_pieces() {
  std::vector<ByteVec> pieces;
  for (int i = 0; i < 9'000; ++i) pieces.push_back(bytes_of(fmt::format("{:05}|", i)));
  return pieces;
}

TEST_F(SnapshotTest, AManifestAnsweredByItsLeavesIsJoinedByHash) {
  const auto pieces = three_leaf_pieces();
  ByteVec whole;
  for (const auto& p : pieces) whole.insert(whole.end(), p.begin(), p.end());
  const auto seeded = server_->seed_revision({{.path = "art/big.bin", .chunks = pieces}});
  ASSERT_TRUE(server_->file(seeded.rev, "art/big.bin")->two_level);
  server_->answer_leaves_only(true);
  auto r = snapshot(std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(vesk_testing::read_bytes(root_ / "art/big.bin"), whole);
}

}  // namespace sync_tree_snapshot_test
}  // namespace vesk_client::sync::tree_sync
