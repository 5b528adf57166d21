// Saving modified files into the chunk store and writing them back: the path
// check and its refusals (links out of the workspace included), one file's
// backup with its batches and its change detection, the parallel backup of
// several files, and restores that never replace a file with wrong content.

#include "vesk-oplog/backup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "oslayer/attributes.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace backup_test {

namespace fs = std::filesystem;
namespace bk = vesk_oplog::backup;
using namespace std::chrono_literals;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_core::hash::Blake3Hash;
using vesk_core::records::ChunkDescriptor;
using vesk_core::error::CoreErrorKind;
using vesk_core::oplog_records::DirtyBlobBackup;
using vesk_core::oplog_records::WorkspaceSnapshot;
using vesk_testing::read_bytes;
using vesk_testing::read_file;
using vesk_testing::write_file;
using Bytes = std::vector<std::uint8_t>;

// Xorshift generator: the same size and seed give the same bytes on each run. The added constant
// gives seed 0 a nonzero start, as a zero state would produce nothing but zeros.
Bytes random_bytes(std::size_t n, std::uint64_t seed) {
  Bytes out(n);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x1234567;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// A failed open is recorded as a test failure and returned as null, so callers assert the pointer
// before they use it.
std::shared_ptr<CasStore> open_store(const fs::path& root) {
  CasConfig config;
  config.sync_writes = false;
  auto store = CasStore::open(root, config, 1s);
  if (!store) ADD_FAILURE() << store.error().to_string();
  return store.value_or(nullptr);
}

// Files left in a folder tree, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // A link to a folder counts as a folder here and is neither listed nor entered, while a
    // dangling link would be listed.
    if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).generic_string());
  }
  // Directory iteration has no defined order; sorting lets callers compare with a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

// A chunk store that records what a backup asks of it and keeps the chunks
// in memory.
struct RecordingStore {
  // Guards the maps, the lists and the flush count, because a backup of several files may call in
  // from several threads. The contains counter is atomic instead, as it is raised before the lock
  // is taken.
  std::mutex mutex;
  std::map<Blake3Hash, Bytes> chunks;
  std::vector<std::size_t> batch_sizes;
  std::vector<std::uint64_t> batch_bytes;
  std::atomic<int> contains_calls{0};
  int flushes = 0;
  std::function<void()> on_first_contains;  // runs once, before the first answer
  std::once_flag first_contains;
  bool fail_flush = false;

  // The callbacks hold a pointer to this object, so it must outlive the returned operations and
  // must not move.
  bk::BackupChunkStore ops() {
    return {
        .contains =
            [this](const Blake3Hash& h) {
              ++contains_calls;
              // Runs before the mutex is taken, so the hook can do slow file work. Concurrent
              // callers wait in call_once until it has finished, so no presence answer is given
              // before the hook is done.
              if (on_first_contains) std::call_once(first_contains, on_first_contains);
              std::lock_guard lock(mutex);
              return chunks.contains(h);
            },
        .put = [this](std::span<const vesk_cas::store::ChunkToPut> batch) -> vesk_core::CoreResult<void> {
          std::lock_guard lock(mutex);
          std::uint64_t total = 0;
          for (const auto& c : batch) {
            // The bytes are copied because the batch only lends a view of them. A hash already
            // present keeps its first copy, yet the batch totals below still count the chunk.
            chunks.emplace(c.hash, Bytes(c.bytes.begin(), c.bytes.end()));
            total += c.bytes.size();
          }
          batch_sizes.push_back(batch.size());
          batch_bytes.push_back(total);
          return {};
        },
        .flush = [this]() -> vesk_core::CoreResult<void> {
          std::lock_guard lock(mutex);
          ++flushes;
          // The count was raised before this refusal, so a failed flush is counted as well.
          if (fail_flush) return vesk_core::fail(vesk_core::error::CoreError::database("flush refused"));
          return {};
        },
        .insert_frames = {},  // backups store their own chunks, never received frames
    };
  }
};

class Backup : public ::testing::Test {
 protected:
  // Declared before root and outside, whose initializers use it. The two folders are siblings, so
  // "../outside" seen from root names a real place a bad path could reach.
  vesk_testing::TempDir dir{"vesk-backup"};
  fs::path root = dir / "ws";
  fs::path outside = dir / "outside";
  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(outside);
  }
};

// ---- resolve_backup_path ---------------------------------------------------------

TEST_F(Backup, ResolveRefusesEveryPathThatIsNotAPlainRelativeName) {
  struct Case {
    std::string rel;
    const char* message;  // nullptr: accepted
    const char* resolved = "";
  };
  // The placeholder is filled with the case's path at comparison time. As the pattern comes from
  // the table, it goes through fmt::runtime there.
  constexpr const char* invalid = "Invalid relative workspace path '{}'";
  constexpr const char* absolute = "Absolute path not allowed in workspace backup/restore: '{}'";
  constexpr const char* component = "Disallowed path component in workspace backup/restore: '{}'";
  // Both slashes separate components. A drive such as "C:" is refused at the front but accepted as
  // a later name in "dir/C:", and "." is refused at the front but dropped inside, so "a/./b"
  // becomes "a/b". The embedded null needs the explicit length 3, or the string would end after
  // "a".
  const Case cases[] = {
      {"", invalid},
      {std::string("a\0b", 3), invalid},
      {"/etc/passwd", absolute},
      {"\\a\\b", absolute},
      {"\\\\server\\share\\x", absolute},
      {"\\\\?\\C:\\x", absolute},
      {"..", component},
      {"a/../b", component},
      {"a\\..\\..\\x", component},
      {"a/..", component},
      {".", component},
      {"./a", component},
      {".\\a", component},
      {"C:x", component},
      {"c:/x", component},
      {"C:\\Windows", component},
      {"a/./b", nullptr, "a/b"},
      {"a//b", nullptr, "a/b"},
      {"a\\b\\c.txt", nullptr, "a/b/c.txt"},
      {"a/", nullptr, "a"},
      {".hidden/..x", nullptr, ".hidden/..x"},
      {"dir/C:", nullptr, "dir/C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = bk::resolve_backup_path(root, c.rel);
    if (c.message == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, root / c.resolved);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
      EXPECT_EQ(r.error().message(), fmt::format(fmt::runtime(c.message), c.rel));
      EXPECT_EQ(r.error().to_string(), "Invalid path: " + std::string(r.error().message()));
    }
  }
}

// A path may name things that do not exist yet, so the link check works on the nearest part that
// does. For "out/new/deeper/file" that part is "out", which leads outside, so the path is refused
// although nothing below it exists.
TEST_F(Backup, ResolveChecksTheDeepestExistingPartForLinksOutOfTheWorkspace) {
  fs::create_directories(root / "sub");
  write_file(outside / "secret", "x");
  fs::create_symlink(outside, root / "out");
  fs::create_symlink(root / "sub", root / "in");
  fs::create_symlink(outside / "secret", root / "file-out");
  fs::create_symlink(outside / "missing", root / "dangling");
  struct Case {
    const char* rel;
    bool escapes;
  };
  const Case cases[] = {
      {"out", true},
      {"out/secret", true},
      {"out/new/deeper/file", true},
      {"file-out", true},
      {"in/x", false},
      {"in", false},
      {"sub/new/folder/file", false},  // nearest existing ancestor is inside
      {"not-yet/there", false},
      {"dangling", false},  // the link itself is replaced, nothing is written through it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto r = bk::resolve_backup_path(root, c.rel);
    if (c.escapes) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), fmt::format("Path escapes workspace via symlink: '{}'", c.rel));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, root / c.rel);  // links are not resolved in the result
    }
  }
  // A root reached through a link compares by what it resolves to.
  fs::create_symlink(root, dir / "root-link");
  // Compared as plain text, the target of "in" lies under root and not under "root-link", so this
  // would be refused if the root were not resolved first.
  EXPECT_TRUE(bk::resolve_backup_path(dir / "root-link", "in/x").has_value());
  EXPECT_FALSE(bk::resolve_backup_path(dir / "root-link", "out/x").has_value());
}

// Random hostile paths: whatever is accepted and restored lands inside the root.
TEST_F(Backup, HostileRelativePathsNeverWriteOutsideTheRoot) {
  // One link is absolute and one relative; the relative one resolves from root, the folder that
  // holds it, and so reaches the same outside folder.
  fs::create_symlink(outside, root / "link");
  fs::create_symlink("../outside", root / "rel-link");
  fs::create_directories(root / "d");
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  write_file(root / "seed.txt", "restored content");
  // This one valid backup is reused under each random name, so a restore always has real content
  // to write and only the path decides where it goes.
  auto seed = bk::backup_dirty_file(root, *store, "seed.txt");
  ASSERT_TRUE(seed.has_value() && seed->has_value());
  ASSERT_TRUE(store->flush().has_value());

  const std::vector<std::string> tokens = {"..", ".", "a", "d", "link", "rel-link", "C:", "c:", "~",
                                           "", " ", "x.txt", "...", ".vesk", "\\", "/", "//"};
  // The standard fixes the output of mt19937, so a path that fails here comes up again on the next
  // run.
  std::mt19937 rng(20261219);
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::string rel;
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < parts; ++p) {
      if (p > 0) rel += (rng() % 2) ? "/" : "\\";
      // Some tokens are empty or are separators themselves, so joins also give doubled and mixed
      // separators: "a", "/" and an empty token make "a/", and a further "/" with "d" makes
      // "a//d".
      rel += tokens[rng() % tokens.size()];
    }
    auto resolved = bk::resolve_backup_path(root, rel);
    if (!resolved) continue;
    ++accepted;
    const fs::path lexical = resolved->lexically_relative(root);
    // lexically_relative gives an empty path when the two have no relation and a leading ".." when
    // the result lies outside root.
    EXPECT_FALSE(lexical.empty() || *lexical.begin() == "..") << rel;
    WorkspaceSnapshot snapshot;
    DirtyBlobBackup b = **seed;
    b.rel_path = rel;
    snapshot.dirty_blobs.emplace(rel, b);
    (void)bk::restore_dirty_files(root, snapshot, *store);  // may fail on a folder in the way
  }
  // Keeps the test from passing for the wrong reason: if nearly all paths were refused, an empty
  // outside folder would prove little.
  EXPECT_GT(accepted, 20);
  // The streamed text is evaluated only when the expectation fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(files_under(outside).empty()) << files_under(outside).front();
}

// ---- backup_dirty_file -----------------------------------------------------------

TEST_F(Backup, BackupThenModifyThenRestoreGivesTheOriginalBytes) {
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  struct File {
    const char* rel;
    Bytes content;
  };
  // The set covers no chunks, tiny content and several chunks, plus one name with a backslash.
  // That name is passed to the backup as it stands, while the test writes and reads the file under
  // its forward-slash form.
  const File files[] = {
      {"empty.bin", {}},
      {"small.txt", Bytes{'h', 'i', '\n'}},
      {"art/mesh.bin", random_bytes(700'000, 1)},  // several chunks
      {"art\\tex.bin", random_bytes(20'000, 2)},
  };
  std::vector<std::string> paths;
  for (const File& f : files) {
    std::string generic = f.rel;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    write_file(root / generic, f.content);
    paths.emplace_back(f.rel);
  }
  auto backups = bk::backup_dirty_files(root, paths, *store);
  ASSERT_TRUE(backups.has_value()) << backups.error().to_string();
  ASSERT_EQ(backups->size(), 4u);

  const DirtyBlobBackup& empty = backups->at("empty.bin");
  EXPECT_EQ(empty.size, 0u);
  // An empty file still gets a flat manifest, just one without chunks.
  ASSERT_NE(empty.manifest.flat(), nullptr);
  EXPECT_TRUE(empty.manifest.flat()->chunks.empty());
  const DirtyBlobBackup& mesh = backups->at("art/mesh.bin");
  EXPECT_EQ(mesh.size, 700'000u);
  EXPECT_EQ(mesh.whole_blake3, vesk_core::hash::blake3_digest(files[2].content));
  EXPECT_GT(mesh.manifest.flat()->chunks.size(), 2u);
  EXPECT_TRUE(mesh.leaves.empty());
  EXPECT_EQ(backups->at("art\\tex.bin").rel_path, "art\\tex.bin");  // kept as given

  // Each file gets different bytes, so the comparison at the end can only succeed if the restore
  // really wrote it.
  for (const File& f : files) {
    std::string generic = f.rel;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    write_file(root / generic, "overwritten by an operation");
  }
  fs::remove_all(root / "art");  // folders come back too

  WorkspaceSnapshot snapshot;
  snapshot.dirty_blobs = *backups;
  auto written = bk::restore_dirty_files(root, snapshot, *store);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  // Key order: "art/mesh.bin" < "art\tex.bin" < "empty.bin" < "small.txt".
  EXPECT_EQ(*written, (std::vector<fs::path>{root / "art/mesh.bin", root / "art/tex.bin", root / "empty.bin",
                                             root / "small.txt"}));
  for (const File& f : files) {
    std::string generic = f.rel;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    EXPECT_EQ(read_bytes(root / generic), f.content) << f.rel;
  }
  // An exact listing also shows that no temporary file stayed behind and that the backslash name
  // landed inside the "art" folder.
  EXPECT_EQ(files_under(root), (std::vector<std::string>{"art/mesh.bin", "art/tex.bin", "empty.bin", "small.txt"}));
}

// Two outcomes are kept apart: a folder or a missing file is a success with an empty result, while
// a forbidden path is an InvalidPath error.
TEST_F(Backup, NothingIsSavedForFoldersMissingFilesAndRefusedPaths) {
  fs::create_directories(root / "folder");
  RecordingStore rec;
  const auto ops = rec.ops();
  for (const char* rel : {"folder", "gone.txt", "folder/gone"}) {
    auto r = bk::backup_dirty_file(root, ops, rel);
    ASSERT_TRUE(r.has_value()) << rel;
    EXPECT_FALSE(r->has_value()) << rel;
  }
  // The file really exists, so "../outside/x" is refused for its path and not because there is
  // nothing to read.
  write_file(outside / "x", "outside");
  for (const char* rel : {"/etc/passwd", "../outside/x", "C:/x"}) {
    auto r = bk::backup_dirty_file(root, ops, rel);
    ASSERT_FALSE(r.has_value()) << rel;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
  }
  // Neither outcome may reach the store, not even with a presence question.
  EXPECT_EQ(rec.contains_calls.load(), 0);
  EXPECT_TRUE(rec.batch_sizes.empty());
}

TEST_F(Backup, EmptyFilesAndFilesAlreadyStoredPutNothing) {
  write_file(root / "empty", "");
  write_file(root / "big.bin", random_bytes(300'000, 3));
  RecordingStore rec;
  const auto ops = rec.ops();

  auto empty = bk::backup_dirty_file(root, ops, "empty");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ((*empty)->size, 0u);
  // The digest of no bytes is recorded, so an empty file is a full backup record and not a skipped
  // one.
  EXPECT_EQ((*empty)->whole_blake3, vesk_core::hash::blake3_digest(Bytes{}));
  EXPECT_TRUE(rec.batch_sizes.empty());

  auto first = bk::backup_dirty_file(root, ops, "big.bin");
  ASSERT_TRUE(first.has_value() && first->has_value());
  // 300,000 bytes stay far below the batch limit, so all chunks arrive together. Random content
  // makes repeated chunks practically impossible, which lets the batch size equal the manifest's
  // chunk count.
  ASSERT_EQ(rec.batch_sizes.size(), 1u);
  EXPECT_EQ(rec.batch_sizes[0], (*first)->manifest.flat()->chunks.size());
  EXPECT_EQ(rec.batch_bytes[0], 300'000u);

  auto again = bk::backup_dirty_file(root, ops, "big.bin");
  ASSERT_TRUE(again.has_value() && again->has_value());
  // Unchanged content has to give an equal record, even though nothing is put the second time.
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(rec.batch_sizes.size(), 1u);  // every chunk was present
}

// Calls store_missing_chunks directly with hand-made descriptors, so the chunk sizes are exact and
// do not depend on where the chunker cuts.
TEST_F(Backup, MissingChunksGoToTheStoreInBatchesClosedAtSixteenMebibytes) {
  struct Case {
    std::size_t chunks;
    std::uint32_t chunk_len;
    std::vector<std::size_t> batches;
  };
  // A batch closes once its total reaches 16 MiB, or 16,777,216 bytes. Sixteen chunks of 1 MiB
  // reach it exactly, as do 256 of 64 KiB, and 1000 of those leave 232 after three full batches.
  // With chunks of 5,000,000 bytes, three make 15,000,000 and stay open, the fourth closes the
  // batch at 20,000,000, and the fifth goes alone.
  const Case cases[] = {
      {40, 1u << 20, {16, 16, 8}},
      {1000, 64u << 10, {256, 256, 256, 232}},
      {3, 7'000'000, {3}},  // 21 MB: the chunk that passes 16 MiB stays in its batch
      {5, 5'000'000, {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunks);
    const Bytes content = random_bytes(c.chunks * c.chunk_len, c.chunks);
    write_file(root / "big.bin", content);
    std::vector<ChunkDescriptor> missing;
    // The descriptors cover the file from start to end without gaps, each offset being the index
    // times the chunk length.
    for (std::size_t i = 0; i < c.chunks; ++i) {
      const std::uint64_t off = i * std::uint64_t{c.chunk_len};
      missing.push_back({vesk_core::hash::blake3_digest(std::span(content).subspan(off, c.chunk_len)), off, c.chunk_len});
    }
    RecordingStore rec;
    auto r = bk::store_missing_chunks(root / "big.bin", missing, rec.ops());
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(rec.batch_sizes, c.batches);
    // Before its last chunk a batch was still under the limit, so it can pass the limit by less
    // than one chunk.
    for (std::uint64_t bytes : rec.batch_bytes) EXPECT_LT(bytes, bk::kPutBatchBytes + c.chunk_len);
    // Holds because the random chunks all differ; equal ones would share a single map entry.
    EXPECT_EQ(rec.chunks.size(), c.chunks);
  }
}

TEST_F(Backup, AFileThatChangesWhileItIsSavedFails) {
  const Bytes original = random_bytes(200'000, 4);
  write_file(root / "f.bin", original);
  // Chunked up front, so the test knows the hash and length of the first chunk, which the mismatch
  // error has to name.
  const auto described = vesk_cdc::manifest::build_chunk_leaf(root / "f.bin");
  ASSERT_TRUE(described.has_value());
  const Blake3Hash first_chunk = described->chunks.front().chunk_hash;

  struct Case {
    const char* what;
    Bytes replacement;
    CoreErrorKind kind;
  };
  // Flipping all bits changes each byte but not the length, so the read-back succeeds and only the
  // hash can reveal the change.
  Bytes flipped = original;
  for (auto& b : flipped) b ^= 0xFF;
  const Case cases[] = {
      {"same length, other bytes", flipped, CoreErrorKind::IntegrityMismatch},
      {"shorter", Bytes(original.begin(), original.begin() + 1000), CoreErrorKind::Io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hook of the previous case has replaced the file, so it is put back before each case.
    write_file(root / "f.bin", original);
    // A new store for each case, since its hook fires only once and leftover chunks could hide the
    // read-back.
    RecordingStore rec;
    // The presence test runs between chunking and the read-back.
    rec.on_first_contains = [&] { write_file(root / "f.bin", c.replacement); };
    auto r = bk::backup_dirty_file(root, rec.ops(), "f.bin");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    if (c.kind == CoreErrorKind::IntegrityMismatch) {
      const auto* m = r.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
      ASSERT_NE(m, nullptr);
      // The expected hash comes from the first chunking and the actual one from the new bytes over
      // the same length, so the error belongs to the very first chunk read back.
      EXPECT_EQ(m->expected, first_chunk.to_hex());
      EXPECT_EQ(m->actual,
                vesk_core::hash::blake3_digest(std::span(flipped).first(described->chunks.front().uncompressed_len)).to_hex());
    }
  }
}

// ---- backup_dirty_files ----------------------------------------------------------

TEST_F(Backup, BackingUpSeveralFilesFlushesOnceAndCollectsInPathOrder) {
  fs::create_directories(root / "folder");
  write_file(root / "a.txt", "alpha");
  write_file(root / "b.txt", "beta");

  RecordingStore rec;
  const auto ops = rec.ops();
  // With no paths at all the call returns an empty result and does not flush.
  auto none = bk::backup_dirty_files(root, {}, ops);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(rec.flushes, 0);

  const std::vector<std::string> skipped = {"folder", "missing.txt"};
  auto empty = bk::backup_dirty_files(root, skipped, ops);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // A list with paths does flush, even though none of them gave anything to save.
  EXPECT_EQ(rec.flushes, 1);

  // The result is keyed by path, so naming "b.txt" twice gives one entry and the size is 2, not 3.
  const std::vector<std::string> twice = {"b.txt", "a.txt", "b.txt"};
  auto both = bk::backup_dirty_files(root, twice, ops);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), 2u);
  EXPECT_EQ(both->at("a.txt").whole_blake3, vesk_core::hash::blake3_digest("alpha"));
  EXPECT_EQ(rec.flushes, 2);

  // The first failure in path order, after the flush.
  const std::vector<std::string> bad = {"a.txt", "/abs", "../x"};
  // Path order here means the order of the given list: sorted by bytes, "../x" would come before
  // "/abs", yet the error reported is the one for "/abs".
  auto refused = bk::backup_dirty_files(root, bad, ops);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Absolute path not allowed in workspace backup/restore: '/abs'");
  // The flush ran although two of the three paths had failed.
  EXPECT_EQ(rec.flushes, 3);

  // The file itself is saved without trouble, so the error can only come from the flush: no backup
  // is reported before the store has confirmed it.
  rec.fail_flush = true;
  const std::vector<std::string> one = {"a.txt"};
  auto unflushed = bk::backup_dirty_files(root, one, ops);
  ASSERT_FALSE(unflushed.has_value());
  EXPECT_EQ(unflushed.error().to_string(), "Database error: flush refused");
}

// ---- restore_dirty_files ---------------------------------------------------------

TEST_F(Backup, RestoreReplacesReadOnlyTargetsAndCreatesMissingFolders) {
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  write_file(root / "ro.txt", "saved");
  write_file(root / "deep/new/file.txt", "deep");
  const std::vector<std::string> paths = {"ro.txt", "deep/new/file.txt"};
  auto backups = bk::backup_dirty_files(root, paths, *store);
  ASSERT_TRUE(backups.has_value());

  write_file(root / "ro.txt", "changed");
  // Set after the file is changed, as the test could not write to it afterwards. The restore then
  // meets a target that refuses plain writes.
  ASSERT_TRUE(oslayer::attributes::set_readonly(root / "ro.txt", true).has_value());
  // Removes both folder levels, so the restore has to create "deep" and "new" before it can write
  // the file.
  fs::remove_all(root / "deep");
  WorkspaceSnapshot snapshot;
  snapshot.dirty_blobs = *backups;
  auto written = bk::restore_dirty_files(root, snapshot, *store);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(read_file(root / "ro.txt"), "saved");
  EXPECT_EQ(read_file(root / "deep/new/file.txt"), "deep");
  // The exact listing shows that replacing the read-only file left no second copy beside it.
  EXPECT_EQ(files_under(root), (std::vector<std::string>{"deep/new/file.txt", "ro.txt"}));
}

// Each case damages a different part of a valid backup, and the target must keep its current
// content in all of them.
TEST_F(Backup, RestoreNeverReplacesATargetWithWrongOrUnreadableContent) {
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  write_file(root / "f.txt", "the saved content");
  auto saved = bk::backup_dirty_file(root, *store, "f.txt");
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  // Differs from the saved text, so any replacement of the target would show.
  write_file(root / "f.txt", "current");

  // The manifest and its chunks stay valid here, so the content can be rebuilt in full and is
  // refused by the comparison with the recorded whole-file hash.
  DirtyBlobBackup wrong_hash = **saved;
  wrong_hash.whole_blake3 = vesk_core::hash::blake3_digest("something else");
  // The manifest is consistent in itself, but "abcde" was never put into the store, so reading its
  // chunk fails.
  DirtyBlobBackup unknown_chunk = **saved;
  unknown_chunk.manifest.value.emplace<vesk_core::records::FileManifest::Flat>(vesk_core::records::FileManifest::Flat{
      .total_size = 5,
      .whole_file_blake3 = vesk_core::hash::blake3_digest("abcde"),
      .chunks = {ChunkDescriptor{vesk_core::hash::blake3_digest("abcde"), 0, 5}}});
  // The manifest points to a leaf by hash, while the leaves copied from the small saved file hold
  // no such leaf.
  DirtyBlobBackup two_level_without_leaf = **saved;
  two_level_without_leaf.manifest.value.emplace<vesk_core::records::FileManifest::TwoLevel>(
      vesk_core::records::FileManifest::TwoLevel{.total_size = 5,
                                        .whole_file_blake3 = {},
                                        .leaves = {{vesk_core::hash::blake3_digest("leaf"), 0, 5, 1}}});
  struct Case {
    const char* what;
    DirtyBlobBackup backup;
    CoreErrorKind kind;
  };
  const Case cases[] = {
      {"hash mismatch", wrong_hash, CoreErrorKind::IntegrityMismatch},
      {"chunk not in the store", unknown_chunk, CoreErrorKind::NotFound},
      {"leaf missing", two_level_without_leaf, CoreErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkspaceSnapshot snapshot;
    snapshot.dirty_blobs.emplace("f.txt", c.backup);
    auto r = bk::restore_dirty_files(root, snapshot, *store);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
    EXPECT_EQ(read_file(root / "f.txt"), "current");
    EXPECT_EQ(files_under(root), std::vector<std::string>{"f.txt"});  // no staging file left
  }
  // The first case is run again to look inside the error: expected is the hash recorded in the
  // backup, actual the hash of the bytes that were rebuilt.
  const DirtyBlobBackup& b = cases[0].backup;
  WorkspaceSnapshot snapshot;
  snapshot.dirty_blobs.emplace("f.txt", b);
  const auto r = bk::restore_dirty_files(root, snapshot, *store);
  const auto* m = r.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->expected, b.whole_blake3.to_hex());
  EXPECT_EQ(m->actual, vesk_core::hash::blake3_digest("the saved content").to_hex());
}

// A restore is not undone as a whole: files written before the failure keep their restored
// content.
TEST_F(Backup, EarlierFilesStayWrittenWhenALaterOneFails) {
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  write_file(root / "a.txt", "a saved");
  auto a = bk::backup_dirty_file(root, *store, "a.txt");
  ASSERT_TRUE(a.has_value() && a->has_value());
  write_file(root / "a.txt", "a now");
  WorkspaceSnapshot snapshot;
  snapshot.dirty_blobs.emplace("a.txt", **a);
  DirtyBlobBackup escape = **a;
  // The path comes from this field and not from the map key: the key "b" alone would be a valid
  // name, yet the restore is refused.
  escape.rel_path = "../outside/a.txt";
  // The key sorts after "a.txt", so the good file is restored before this entry fails.
  snapshot.dirty_blobs.emplace("b", escape);
  auto r = bk::restore_dirty_files(root, snapshot, *store);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidPath);
  EXPECT_EQ(read_file(root / "a.txt"), "a saved");
  EXPECT_TRUE(files_under(outside).empty());
}

// Restoring follows a two-level manifest through the backup's own leaves.
TEST_F(Backup, RestoreRebuildsATwoLevelManifestFromItsLeaves) {
  auto store = open_store(dir / "cas");
  ASSERT_TRUE(store);
  // One leaf holds at most kLeafMaxChunks chunks, so ten more force a second leaf and with it the
  // two-level form. Chunks of 8 bytes keep the file small in spite of their number.
  const std::size_t n = vesk_cdc::manifest::kLeafMaxChunks + 10;
  const Bytes content = random_bytes(n * 8, 9);
  std::vector<ChunkDescriptor> descriptors;
  std::vector<vesk_cas::store::ChunkToPut> puts;
  for (std::size_t i = 0; i < n; ++i) {
    const auto piece = std::span(content).subspan(i * 8, 8);
    descriptors.push_back({vesk_core::hash::blake3_digest(piece), i * 8, 8});
    // The entry holds a view into content, which therefore has to stay alive and unchanged until
    // the put is done.
    puts.push_back({descriptors.back().chunk_hash, piece});
  }
  ASSERT_TRUE(store->put(puts, false).has_value());
  auto refs = vesk_cdc::manifest::build_leaf_refs(descriptors, content.size(), vesk_core::hash::blake3_digest(content));
  ASSERT_TRUE(refs.has_value()) << refs.error().to_string();
  // Checked first, because with a flat manifest the restore would pass without ever using a leaf.
  ASSERT_TRUE(refs->manifest.is_two_level());

  DirtyBlobBackup b;
  b.rel_path = "two/level.bin";
  b.manifest = refs->manifest;
  // Only the chunks were put into the store, so the restore has to find the leaves in the backup
  // record itself.
  b.leaves = refs->leaves;
  b.whole_blake3 = vesk_core::hash::blake3_digest(content);
  b.size = content.size();
  WorkspaceSnapshot snapshot;
  snapshot.dirty_blobs.emplace(b.rel_path, b);
  auto r = bk::restore_dirty_files(root, snapshot, *store);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(read_bytes(root / "two/level.bin"), content);
}

}  // namespace backup_test
