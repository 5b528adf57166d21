/*
 * Writes files into a workspace from chunks in a local store and checks the stat cache row each
 * one yields. A test first calls add(), which puts the chunks in the store and their manifest in
 * the batch, then write_one(), which stages the file, commits it and reads its row. Both work on
 * the same store, manifest lookup and workspace root, so a hash that was never added is missing
 * for the writer too. Besides the normal write, the tests cover a file too fresh for a row and
 * targets that must be refused.
 */
#include "vesk-client/sync/materialize.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/attributes.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/files.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client::sync::materialize {
namespace sync_materialize_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_cas::store::CasStore;
using vesk_core::error::CoreErrorKind;
using vesk_core::records::ChunkDescriptor;
using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each test gets a new store and an empty workspace, with the store kept beside the workspace and
// not inside it.
class MaterializeBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    vesk_cas::store::CasConfig config;
    config.sync_writes = false;
    auto opened = CasStore::open(dir_.path() / "store", config, 1s);
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    // Resolved first, because a temporary directory may itself lie behind a symlink. The only
    // links on the way to a target are then the ones a test creates.
    root_ = fs::canonical(dir_.path()) / "ws";
    fs::create_directories(root_ / ".vesk");
  }

  // Stores `chunks` and adds their manifest to the batch; returns its hash.
  Blake3Hash add(const std::vector<std::string>& chunks) {
    vesk_core::records::FileManifestFlat flat;
    std::vector<Bytes> owned;
    for (const std::string& c : chunks) owned.push_back(text_bytes(c));
    std::vector<vesk_cas::store::ChunkToPut> put;
    Bytes content;
    for (const Bytes& c : owned) {
      const Blake3Hash h = vesk_core::hash::blake3_digest(c);
      // The offset is the content length before this chunk is appended. For "layer one " and
      // "layer two" the offsets are 0 and 10, and the total becomes 19.
      flat.chunks.push_back({h, content.size(), static_cast<std::uint32_t>(c.size())});
      content.insert(content.end(), c.begin(), c.end());
      put.push_back({h, c});
    }
    // A file without chunks skips the store. Its manifest then has size 0 and the hash of empty
    // content.
    if (!put.empty()) {
      EXPECT_TRUE(store_->put(put, /*raw_only=*/true));
      EXPECT_TRUE(store_->flush());
    }
    flat.total_size = content.size();
    flat.whole_file_blake3 = vesk_core::hash::blake3_digest(content);
    vesk_cdc::wire_manifest::WireManifest wire{vesk_core::records::FileManifest(flat), flat.chunks};
    // The hash is taken before the manifest is moved into the lookup, since the moved-from value
    // can't be relied on afterwards.
    const Blake3Hash key = wire.manifest.hash();
    batch_.insert_or_assign(key, std::move(wire));
    return key;
  }

  // One item through a batch of its own: staged, committed, its row read
  // with the batch's clock at `now` (by default read long after the write,
  // so that the file has settled).
  CoreResult<std::optional<std::pair<std::string, workspace::StatCacheEntry>>> write_one(
      const PendingFile& item, std::optional<unsigned __int128> now = std::nullopt) {
    // A batch of one slot, so the item's index is 0.
    vesk_cas::materialize::MaterializeBatch writes(1);
    const fs::path target = VESK_TRY(materialize_batch_file(root_, item, batch_, *store_, writes, 0));
    // The row is read from the file at its target path, so the commit has to come before it. An
    // error in staging or committing returns early and no row is asked for.
    VESK_TRY(writes.commit());
    // The default clock is ten seconds ahead, 10'000'000'000 ns.
    return batch_file_row(target, item, batch_, now ? *now : workspace::unix_now_nanos() + 10'000'000'000u);
  }

  vesk_testing::TempDir dir_;
  std::shared_ptr<CasStore> store_;
  fs::path root_;
  // Manifests by their hash, filled by add(). It stands for what the server sent, and
  // materialize_batch_file finds an item's chunks through it.
  ManifestLookup batch_;
};

TEST_F(MaterializeBatch, WritesTheFileAndGivesItsRowUnderTheRelativePath) {
  struct Case {
    const char* rel;
    std::vector<std::string> chunks;
    bool readonly;
  };
  // The cases cover two chunks joined in order, a read-only file in directories that don't exist
  // yet, and an empty file.
  const Case cases[] = {
      {"hero.psd", {"layer one ", "layer two"}, false},
      {"art/deep/locked.bin", {"required"}, true},
      {"empty.txt", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const Blake3Hash hash = add(c.chunks);
    // The repository path has a leading slash and the relative path has none. The key check below
    // tells which of them the row is stored under.
    auto row = write_one({c.rel, std::string("/") + c.rel, hash, c.readonly});
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    ASSERT_TRUE(row->has_value());

    std::string expected;
    for (const std::string& s : c.chunks) expected += s;
    EXPECT_EQ(vesk_testing::read_file(root_ / c.rel), expected);
    const auto attrs = oslayer::attributes::get_attributes(root_ / c.rel, false);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->readonly, c.readonly);

    // Two layers to unwrap: the result, and the optional inside it that is empty when the file
    // gets no row.
    const auto& [key, entry] = **row;
    EXPECT_EQ(key, c.rel);
    EXPECT_EQ(entry.size, expected.size());
    EXPECT_EQ(entry.manifest_whole_hash, batch_.at(hash).manifest.whole_file_blake3());
    // The row is the file's own stamp, so a later scan trusts it.
    const workspace::StatCacheEntry stamp = workspace::stat_cache_entry_from_metadata(*attrs);
    EXPECT_EQ(entry.mtime_ns, stamp.mtime_ns);
    EXPECT_EQ(entry.ctime_ns, stamp.ctime_ns);
  }
}

// Within its time-stamp tick a file can be written again without its size
// or times changing: a row stored for it then would say clean for good.
TEST_F(MaterializeBatch, AFileThatHasNotSettledGetsNoRow) {
  const Blake3Hash hash = add({"fresh content"});
  // Read before the write, so that to the batch the file looks just written.
  const unsigned __int128 before = workspace::unix_now_nanos();
  auto row = write_one({"fresh.txt", "/fresh.txt", hash, false}, before);
  ASSERT_TRUE(row.has_value()) << row.error().to_string();
  // Having no row is not an error: the result holds an empty optional, and the content is in place
  // all the same.
  EXPECT_FALSE(row->has_value());
  EXPECT_EQ(vesk_testing::read_file(root_ / "fresh.txt"), "fresh content");
}

TEST_F(MaterializeBatch, RefusesWithoutWritingAnything) {
  // Beside the workspace root, so a write through the link "escape" would leave the workspace. The
  // link "meta" stays inside it but leads to .vesk.
  const fs::path outside = fs::canonical(dir_.path()) / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root_ / "escape");
  fs::create_directory_symlink(root_ / ".vesk", root_ / "meta");
  // The path cases use a manifest that is in the batch, so that the path is the only reason left
  // to refuse them.
  const Blake3Hash known = add({"content"});
  const Blake3Hash unknown = vesk_core::hash::blake3_digest(text_bytes("not in the batch"));

  struct Case {
    const char* rel;
    Blake3Hash hash;
    CoreErrorKind kind;
    std::string message;  // empty: not checked
  };
  // "escape/new/x.bin" adds a directory that doesn't exist behind the link. It must not be created
  // either, which the check that outside is still empty would show.
  const Case cases[] = {
      {"absent.bin", unknown, CoreErrorKind::NotFound,
       "Manifest " + unknown.to_hex() + " missing from server batch"},
      {"escape/x.bin", known, CoreErrorKind::InvalidPath, ""},
      {"escape/new/x.bin", known, CoreErrorKind::InvalidPath, ""},
      {"meta/workspace.mdb", known, CoreErrorKind::InvalidPath, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto row = write_one({c.rel, std::string("/") + c.rel, c.hash, false});
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_NE(row.error().to_string().find(c.message), std::string::npos) << row.error().to_string();
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "absent.bin"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(root_ / ".vesk"));
}

}  // namespace sync_materialize_test
}  // namespace vesk_client::sync::materialize
