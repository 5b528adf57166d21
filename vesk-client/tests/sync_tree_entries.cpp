/*
 * Checks the two steps that turn a server's tree entries into workspace state and files on disk.
 * apply_node_entry takes one entry at a time, records it in the state, makes folders, links and
 * empty files at once, and queues files with content as pending or as placeholders.
 * missing_manifest_batches lists the manifest hashes that the pending files still need, and
 * write_content then works off the queues using the chunk store and the manifest lookup. Within a
 * fixture test, the calls share one state and one output, so the order of entries matters.
 */
#include "vesk-client/sync/tree_entries.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "oslayer/clock.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::sync::tree_entries {
namespace sync_tree_entries_test {

namespace fs = std::filesystem;
namespace rpc = vesk_core::rpc;
using namespace std::chrono_literals;
using vesk_core::error::CoreErrorKind;
using vesk_core::pb::Bytes;
using vesk_core::records::LockPolicy;
using vesk_core::records::NodeKind;

// Hashes the characters alone, with no terminator, so hash_of("") is the hash of empty input,
// which an empty file's manifest must carry.
Blake3Hash hash_of(std::string_view s) {
  return vesk_core::hash::blake3_digest(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Kind 1 is a file, 2 a folder and 3 a symlink; the tests use 0 and 7 as kinds to be skipped.
// Other fields keep their defaults, so node(path, 1) is a file with no manifest hash and size 0.
rpc::NodeEntry node(std::string path, std::int32_t kind) {
  rpc::NodeEntry e;
  e.path = std::move(path);
  e.kind = kind;
  return e;
}

// With a manifest hash set, the file is not written by apply_node_entry but waits in `pending`, or
// in `placeholders` if it is also marked evicted.
rpc::NodeEntry file_node(std::string path, const Blake3Hash& manifest, std::uint64_t size) {
  rpc::NodeEntry e = node(std::move(path), 1);
  e.manifest_hash = Bytes::of(manifest);
  e.logical_size = size;
  return e;
}

// A fresh workspace, store and state for each test. The store and the "outside" folder lie beside
// the workspace root, not in it, so a write that leaves the root can be seen.
class TreeEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_cas::store::CasConfig config;
    config.sync_writes = false;
    auto opened = vesk_cas::store::CasStore::open(dir_.path() / "store", config, 1s);
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    // canonical() needs an existing path and resolves any links in it, so base_ and root_ name the
    // real location and a link met below the root comes from an entry.
    base_ = fs::canonical(dir_.path());
    root_ = base_ / "ws";
    // Known bytes in the metadata folder, read back after the refusals to show that no entry
    // reached them.
    vesk_testing::write_file(root_ / ".vesk" / "workspace.mdb", "db");
    fs::create_directories(base_ / "outside");
  }

  // Results add up in state_ and out_ over all calls of a test; a check on a count must allow for
  // what earlier calls left there.
  CoreResult<void> apply(const rpc::NodeEntry& e) { return apply_node_entry(root_, *store_, state_, e, out_); }

  // Members are destroyed in reverse order, so the fixture lets go of store_ before the directory
  // that holds its files is destroyed.
  vesk_testing::TempDir dir_;
  std::shared_ptr<vesk_cas::store::CasStore> store_;
  fs::path base_;
  fs::path root_;
  workspace::WorkspaceState state_;
  ConvertedEntries out_;
};

TEST_F(TreeEntries, ConvertsEachKindAndSkipsWhatIsNotATreeNode) {
  const Blake3Hash content = hash_of("manifest");
  // Set beforehand so that the removal by /old.txt can be seen; otherwise the policy would be
  // absent whether or not the entry dropped it.
  state_.lock_policies["old.txt"] = LockPolicy::Required;

  rpc::NodeEntry id16 = file_node("/art/hero.psd", content, 10);
  // Sixteen bytes read as a big-endian number: the last two, 1 and 2, give 0x0102. The 15-byte id
  // below is not an error but yields node id 0.
  id16.node_id = Bytes::copy_of(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
  id16.explicit_props = {{"mime", Bytes::copy_of(std::vector<std::uint8_t>{1})},
                         {"mime", Bytes::copy_of(std::vector<std::uint8_t>{2})}};
  rpc::NodeEntry id15 = file_node("/old.txt", content, 10);
  id15.node_id = Bytes::copy_of(std::vector<std::uint8_t>(15, 0xff));
  id15.effective_lock_policy = 9;  // out of range: None, which drops the old policy
  rpc::NodeEntry required = file_node("/locked.bin", content, 10);
  required.effective_lock_policy = 3;
  required.effective_hydration = 1;
  rpc::NodeEntry evicted = file_node("/gone.bin", content, 4096);
  evicted.evicted = rpc::EvictionMetadata{};
  // A size but no manifest hash: there is no content to ask for, so the file becomes a
  // placeholder. /empty.txt, with no hash and size 0, is instead written at once.
  rpc::NodeEntry no_hash_sized = node("/sized.bin", 1);
  no_hash_sized.logical_size = 77;
  rpc::NodeEntry link = node("/docs/link", 3);
  link.symlink_target = "../art";

  const rpc::NodeEntry entries[] = {
      node("/", 2),          node("  /  ", 2), node("/odd", 7), node("/zero", 0), id16, id15, required, evicted,
      no_hash_sized,         node("/empty.txt", 1), node("/docs", 2), link,
  };
  for (const rpc::NodeEntry& e : entries) {
    SCOPED_TRACE(e.path);
    auto r = apply(e);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }

  // Twelve entries less the two roots and the kinds 7 and 0 leave 8. Skipped entries still return
  // success, which the loop above asserts.
  EXPECT_EQ(out_.applied, 8u);  // before the re-syncs below
  EXPECT_FALSE(state_.entries.contains("odd"));
  EXPECT_FALSE(state_.entries.contains("zero"));
  EXPECT_FALSE(fs::exists(root_ / "odd"));

  const auto& hero = state_.entries.at("art/hero.psd");
  EXPECT_EQ(hero.repo_path, "/art/hero.psd");
  EXPECT_EQ(hero.node_id, 0x0102u);
  EXPECT_EQ(hero.properties.at("mime"), std::vector<std::uint8_t>{2});
  EXPECT_EQ(hero.changelist_id, "default");
  EXPECT_EQ(hero.scheduled_state, "clean");
  EXPECT_EQ(hero.kind, NodeKind(NodeKind::File{content, 10, false, std::nullopt}));
  EXPECT_EQ(state_.entries.at("old.txt").node_id, 0u);
  EXPECT_FALSE(state_.lock_policies.contains("old.txt"));
  EXPECT_EQ(state_.lock_policies.at("locked.bin"), LockPolicy::Required);
  EXPECT_TRUE(state_.entries.at("locked.bin").is_pinned);
  EXPECT_FALSE(hero.is_pinned);

  // Pending files keep entry order: hero.psd, old.txt, locked.bin. Only the last has lock policy
  // 3, hence readonly at index 2 and not at 0.
  ASSERT_EQ(out_.pending.size(), 3u);
  EXPECT_EQ(out_.pending[2].rel_path, "locked.bin");
  EXPECT_TRUE(out_.pending[2].readonly);
  EXPECT_FALSE(out_.pending[0].readonly);
  ASSERT_EQ(out_.placeholders.size(), 2u);
  EXPECT_EQ(out_.placeholders[0].rel_path, "gone.bin");
  EXPECT_EQ(out_.placeholders[0].logical_size, 4096u);
  EXPECT_EQ(out_.placeholders[1].rel_path, "sized.bin");

  // Written at once: the empty file with its empty manifest, the folder, the link.
  EXPECT_EQ(vesk_testing::read_file(root_ / "empty.txt"), "");
  const auto& empty = state_.manifests.at("empty.txt");
  EXPECT_EQ(empty.total_size(), 0u);
  EXPECT_EQ(empty.whole_file_blake3(), hash_of(""));
  EXPECT_TRUE(fs::is_directory(root_ / "docs"));
  EXPECT_EQ(fs::read_symlink(root_ / "docs" / "link"), fs::path("../art"));
  EXPECT_EQ(state_.entries.at("docs/link").kind, NodeKind(NodeKind::Symlink{"../art"}));
  // A later sync replaces the link itself rather than following it.
  rpc::NodeEntry relinked = link;
  relinked.symlink_target = "../elsewhere";
  ASSERT_TRUE(apply(relinked));
  EXPECT_EQ(fs::read_symlink(root_ / "docs" / "link"), fs::path("../elsewhere"));
  ASSERT_TRUE(apply(node("/docs/link", 1)));
  // symlink_status does not follow links, so this holds only if the link itself gave way to a
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / "docs" / "link")));
  // Content waits for its manifests; nothing else was created.
  EXPECT_FALSE(fs::exists(root_ / "art" / "hero.psd"));
  EXPECT_FALSE(fs::exists(root_ / "gone.bin"));
}

TEST_F(TreeEntries, RefusesHostilePathsBeforeTouchingTheDisk) {
  // An earlier entry may point a link outside; a later one must not write through it.
  rpc::NodeEntry escape = node("/escape", 3);
  escape.symlink_target = (base_ / "outside").string();
  ASSERT_TRUE(apply(escape));
  rpc::NodeEntry meta = node("/meta", 3);
  // A relative target, which from the root leads into the metadata folder. Making the link is
  // allowed; the case /meta/workspace.mdb then checks that nothing is written through it.
  meta.symlink_target = ".vesk";
  ASSERT_TRUE(apply(meta));
  rpc::NodeEntry short_hash = node("/short.bin", 1);
  short_hash.manifest_hash = Bytes::copy_of(std::vector<std::uint8_t>(31, 1));

  struct Case {
    rpc::NodeEntry entry;
    CoreErrorKind kind;
  };
  const Case cases[] = {
      {node("../x", 2), CoreErrorKind::InvalidPath},
      {node("a/../../x", 2), CoreErrorKind::InvalidPath},
      {node("..\\x", 2), CoreErrorKind::InvalidPath},
      {node("a\\b", 2), CoreErrorKind::InvalidPath},
      {node("C:/x", 2), CoreErrorKind::InvalidPath},
      {node(".vesk/workspace.mdb", 1), CoreErrorKind::InvalidPath},
      {node(".VESK/oplog.mdb", 1), CoreErrorKind::InvalidPath},
      {node("/escape/dir", 2), CoreErrorKind::InvalidPath},
      {node("/escape/empty.txt", 1), CoreErrorKind::InvalidPath},
      {node("/escape/link", 3), CoreErrorKind::InvalidPath},
      {node("/meta/workspace.mdb", 1), CoreErrorKind::InvalidPath},
      {short_hash, CoreErrorKind::InvalidArgument},
  };
  // Taken after the two links were applied, so the later comparison shows that no refused entry
  // was counted.
  const std::size_t applied = out_.applied;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.path);
    auto r = apply(c.entry);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  }
  EXPECT_NE(apply(short_hash).error().to_string().find("Expected 32-byte BLAKE3 hash, got 31 bytes"),
            std::string::npos);
  EXPECT_EQ(out_.applied, applied);
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_EQ(vesk_testing::read_file(root_ / ".vesk" / "workspace.mdb"), "db");
  EXPECT_EQ(fs::directory_iterator(root_ / ".vesk")->path().filename(), "workspace.mdb");
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(TreeEntries, WritesPlaceholdersAndPendingFilesWithRowsInListOrder) {
  // The wall clock far past the files' stamps, so that each written file has
  // settled and gets its row: which rows come back, in which order, is seen.
  const oslayer::clock::ScopedWallClockShift settled(std::chrono::seconds(30));
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  const Blake3Hash chunk = vesk_core::hash::blake3_digest(bytes);
  const vesk_cas::store::ChunkToPut put[] = {{chunk, bytes}};
  ASSERT_TRUE(store_->put(put, /*raw_only=*/true));
  ASSERT_TRUE(store_->flush());
  // The file is a single chunk, so the chunk's hash is also the whole-file hash.
  vesk_core::records::FileManifestFlat flat{3, chunk, {{chunk, 0, 3}}};
  const vesk_core::records::FileManifest manifest(flat);
  materialize::ManifestLookup lookup;
  // Keyed by the manifest's own hash, the same value the entries below carry; write_content finds
  // the manifest by it and the bytes in the store.
  lookup.emplace(manifest.hash(), vesk_cdc::wire_manifest::WireManifest{manifest, flat.chunks});

  rpc::NodeEntry locked = file_node("/b/locked.txt", manifest.hash(), 3);
  locked.effective_lock_policy = 3;
  // The claimed size, 1,048,576 bytes, differs from the manifest's 3, so the file size alone tells
  // a placeholder from written content.
  rpc::NodeEntry evicted = file_node("/gone.bin", manifest.hash(), 1 << 20);
  evicted.evicted = rpc::EvictionMetadata{};
  for (const rpc::NodeEntry& e : {file_node("/a.txt", manifest.hash(), 3), locked, evicted}) ASSERT_TRUE(apply(e));

  auto rows = write_content(root_, *store_, state_, out_, lookup);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  // Two rows for three files: the placeholder gets none.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].first, "a.txt");
  EXPECT_EQ((*rows)[1].first, "b/locked.txt");
  EXPECT_EQ(vesk_testing::read_file(root_ / "b" / "locked.txt"), "abc");
  // Lock policy 3 travels through the pending file's readonly flag to the attribute on disk.
  EXPECT_TRUE(oslayer::attributes::get_attributes(root_ / "b" / "locked.txt")->readonly);
  EXPECT_EQ(fs::file_size(root_ / "gone.bin"), 1u << 20);
  EXPECT_EQ(state_.manifests.at("a.txt"), manifest);

  // A hash the lookup lacks fails the step.
  out_.pending.push_back({"c.txt", "/c.txt", hash_of("unknown"), false});
  auto failed = write_content(root_, *store_, state_, out_, lookup);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::NotFound);
}

TEST(ManifestBatches, AsksForEachUnknownHashOnceInBatchesOf256) {
  materialize::ManifestLookup lookup;
  const Blake3Hash known = hash_of("known");
  // An empty manifest will do, as the batching is checked by hash and not by content.
  lookup.emplace(known, vesk_cdc::wire_manifest::WireManifest{});

  struct Case {
    const char* name;
    std::size_t files;
    bool shared;  // every file has the same manifest
    std::vector<std::size_t> sizes;
  };
  // 600 distinct hashes split as 256 + 256 + 88. Exactly 256 must not leave an empty batch behind,
  // and no files must give no batch at all.
  const Case cases[] = {
      {"600 distinct", 600, false, {256, 256, 88}},
      {"600 sharing one", 600, true, {1}},
      {"exactly 256", 256, false, {256}},
      {"none", 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<materialize::PendingFile> pending;
    for (std::size_t i = 0; i < c.files; ++i) {
      const Blake3Hash h = c.shared ? hash_of("shared") : hash_of("file " + std::to_string(i));
      pending.push_back({"f" + std::to_string(i), "/f" + std::to_string(i), h, false});
      // Each file is paired with one whose manifest is already known, so 600 files make 1,200
      // pending rows, half of which must not be asked for.
      pending.push_back({"k" + std::to_string(i), "/k" + std::to_string(i), known, false});
    }
    const auto batches = missing_manifest_batches(pending, lookup);
    std::vector<std::size_t> sizes;
    std::unordered_set<Blake3Hash> all;
    for (const auto& b : batches) {
      sizes.push_back(b.size());
      all.insert(b.begin(), b.end());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_FALSE(all.contains(known));
    // The set drops repeats while `sizes` counts them, so the two checks together show that no
    // hash is asked for twice, even across batches.
    EXPECT_EQ(all.size(), c.shared ? std::min<std::size_t>(c.files, 1) : c.files);
  }
}

}  // namespace sync_tree_entries_test
}  // namespace vesk_client::sync::tree_entries
