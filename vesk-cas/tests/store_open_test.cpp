// Opening a content store: configuration checks, the folder lock between
// processes, clean-up, pack numbering, the choice of index generation, and
// recovery from every damaged state the store can be left in. Stores are set
// up with the real writers (packs, index generations, journals), and every
// chunk that was acknowledged is read back and hash-checked after reopening.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-cas/parity.hpp"
#include "store_internal.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace store_open_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::location::ChunkLocation;
using vesk_cas::mmap_index::IndexEntry;
using vesk_cas::hot_journal::JournalRecord;
using vesk_cas::mmap_index::MmapIndex;
using vesk_cas::pack::PackWriter;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreErrorKind;
using Bytes = std::vector<std::uint8_t>;

// What a test remembers of a chunk it handed to a writer: the hash is taken over the raw bytes and
// the location is the one the writer returned. It still describes the chunk as first written, even
// if a reopened store has since put a copy in another pack.
struct StoredChunk {
  Blake3Hash hash;
  Bytes raw;
  ChunkLocation location;
};

// Chunks are kept in append order, so chunks[i] is the frame written i-th and its location gives
// the offset at which a test can damage that frame.
struct WrittenPack {
  fs::path path;
  std::vector<StoredChunk> chunks;

  // Pairs each hash with its location in the form an index generation takes; records() below
  // builds the same pairs for the journal. A test picks one or the other to decide which of the
  // two knows the pack.
  std::vector<IndexEntry> index_entries() const {
    std::vector<IndexEntry> out;
    for (const auto& c : chunks) out.push_back({c.hash, c.location});
    return out;
  }
  std::vector<JournalRecord> records() const {
    std::vector<JournalRecord> out;
    for (const auto& c : chunks) out.push_back({c.hash, c.location});
    return out;
  }
};

// The same seed and index give the same bytes and so the same hash, which lets two packs hold
// identical chunks. The low 16 bits of the seed go into the first two bytes and the length is 64 +
// i, so seed 2 with i = 1 gives 65 bytes starting 02 00 01.
Bytes chunk_bytes(std::uint32_t seed, std::size_t i) {
  Bytes b = vesk_testing::pattern_bytes(64 + i);
  b[0] = std::uint8_t(seed);
  b[1] = std::uint8_t(seed >> 8);
  b[2] = std::uint8_t(i);
  return b;
}

std::vector<std::uint8_t> file_bytes(const fs::path& p) { return vesk_testing::read_bytes(p); }

// XOR with a nonzero mask changes the byte whatever it was, and the file keeps its length.
// ASSERT_LT leaves this helper alone, not the calling test, so an offset past the end records a
// failure and the file stays as it was.
void flip_byte(const fs::path& p, std::uint64_t offset) {
  Bytes b = file_bytes(p);
  ASSERT_LT(offset, b.size());
  b[offset] ^= 0x5A;
  vesk_testing::write_file(p, b);
}

// GoogleTest builds a new fixture object for each test, so no two tests share a folder. The
// members are initialised in declaration order, each path from the one before it. Nothing here
// creates root, which lets a test check whether opening did.
class StoreOpen : public ::testing::Test {
 public:
  vesk_testing::TempDir dir{"cas-open"};
  fs::path root = dir.path() / "store";
  fs::path packs = root / "packs";
  fs::path index_dir = root / "index";

  // Turns off synced writes and leaves the other settings at their defaults.
  static CasConfig config() {
    CasConfig c;
    c.sync_writes = false;
    return c;
  }

  // With a zero timeout a folder that is still held fails at once. Tests that reopen a store
  // therefore have to drop the earlier one first.
  vesk_core::CoreResult<std::shared_ptr<CasStore>> open() { return CasStore::open(root, config(), 0ms); }

  // A failed open is recorded as a non-fatal failure and comes back as nullptr, so callers need
  // ASSERT_TRUE on the result before they dereference it.
  std::shared_ptr<CasStore> open_ok() {
    auto s = open();
    if (!s) ADD_FAILURE() << s.error().to_string();
    return s ? *s : nullptr;
  }

  // `count` uncompressed chunks written into a pack of the store's folder.
  WrittenPack write_pack(std::uint32_t epoch, std::uint32_t id, std::size_t count, bool seal,
                         std::uint32_t seed = 0) {
    // Packs are usually written before any store has been opened, so the folder may not exist yet.
    fs::create_directories(packs);
    auto w = PackWriter::create(packs, epoch, id, false);
    // Setup errors are thrown because this method returns a value, and the fatal ASSERT macros
    // work only in functions returning void.
    if (!w) throw std::runtime_error(w.error().to_string());
    WrittenPack out;
    for (std::size_t i = 0; i < count; ++i) {
      // Seed 0 stands for the pack id, so packs with different small ids hold different chunks.
      // Passing another pack's id as the seed repeats that pack's chunks: pack 3 written with seed
      // 2 has the chunks of pack 2.
      Bytes raw = chunk_bytes(seed ? seed : id, i);
      // Hashed and appended before the push_back below moves the bytes out of raw.
      const Blake3Hash h = vesk_core::hash::blake3_digest(raw);
      auto loc = w->append(h, 0, std::uint32_t(raw.size()), raw);
      if (!loc) throw std::runtime_error(loc.error().to_string());
      out.chunks.push_back({h, std::move(raw), *loc});
    }
    // Flushed whether or not the pack gets sealed, so an unsealed pack has its frames in the file
    // once the writer is gone, like the pack of a process that stopped after writing them.
    if (!w->flush()) throw std::runtime_error("flush");
    if (seal && !w->seal()) throw std::runtime_error("seal");
    out.path = w->path();
    return out;
  }

  // An empty entry list is allowed and gives a generation that knows no chunk. Being void, the
  // method can use ASSERT_TRUE, but a failure ends only this call and the test runs on.
  void write_generation(std::uint64_t generation, const std::vector<IndexEntry>& entries) {
    fs::create_directories(index_dir);
    auto idx = MmapIndex::write_generation(index_dir, generation, std::span<const IndexEntry>(entries),
                                           entries.size());
    ASSERT_TRUE(idx) << idx.error().to_string();
  }

  // The journal carries the generation it belongs to. Tests give it the number of the index beside
  // it when the pair should be accepted as it stands, and a different one to imitate a switch
  // between generations that was cut short.
  void write_journal(std::uint64_t generation, const std::vector<JournalRecord>& records) {
    fs::create_directories(index_dir);
    auto j = vesk_cas::hot_journal::create_hot_journal(index_dir / "hot-journal.wal", generation);
    ASSERT_TRUE(j) << j.error().to_string();
    ASSERT_TRUE(vesk_cas::hot_journal::append_journal_records(*j, records, false));
  }

  // A healthy store: one sealed pack indexed by generation 1, one unsealed
  // pack known through the journal.
  struct Healthy {
    // Four chunks in pack 1, found through the index.
    WrittenPack sealed;
    // Three chunks in pack 2, found only through the journal until a checkpoint or a rebuild
    // indexes them.
    WrittenPack active;
  };
  // The braced initialiser runs left to right, so pack 1 is written before pack 2. Index and
  // journal both get generation 1, which is what lets the store open without a rebuild; the next
  // free pack id is then 3.
  Healthy write_healthy() {
    Healthy h{write_pack(1, 1, 4, true), write_pack(1, 2, 3, false)};
    write_generation(1, h.sealed.index_entries());
    write_journal(1, h.active.records());
    return h;
  }

  // Sorted because directory_iterator promises no order, so that tests can compare whole lists. A
  // folder that does not exist gives the same empty list as an empty one.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Finds the chunk through the store's hot map or index, reads its frame from
// the pack the table names and checks the bytes' hash.
::testing::AssertionResult readable(const CasStore& store, const StoredChunk& c) {
  // The hot map holds what the journal added after the last generation, so it is asked first and
  // the index only when it has no entry.
  std::optional<ChunkLocation> loc = internal_state(store).hot_map().get(c.hash);
  if (!loc) loc = internal_state(store).index_handle()->get(c.hash);
  if (!loc) return ::testing::AssertionFailure() << "chunk " << c.hash.short_hex() << " not located";
  // The path comes from the store's own table and not from the pack the test wrote, because a
  // rebuild may serve the chunk from another copy or from a pack it salvaged the frame into.
  const auto info = internal_state(store).pack_table().info(loc->pack_id);
  if (!info) return ::testing::AssertionFailure() << "pack " << loc->pack_id << " not registered";
  auto file = oslayer::file::File::open(info->path, oslayer::file::OpenMode::ReadOnly);
  if (!file) return ::testing::AssertionFailure() << file.error().text;
  auto payload = vesk_cas::pack::read_pack_frame(*file, info->version, *loc);
  if (!payload) return ::testing::AssertionFailure() << payload.error().to_string();
  // The location says whether the payload was compressed and how long the raw bytes must be, so
  // both are needed to decode it.
  auto raw = vesk_cas::pack::decode_frame_payload(
      loc->compressed ? vesk_core::hash::Compression::Zstd : vesk_core::hash::Compression::Raw, *payload, loc->raw_len);
  if (!raw) return ::testing::AssertionFailure() << raw.error().to_string();
  // Hashing the decoded bytes is the real test: a location that leads to some other intact frame
  // gets through every step above and fails here.
  if (vesk_core::hash::blake3_digest(*raw) != c.hash) return ::testing::AssertionFailure() << "hash differs";
  return ::testing::AssertionSuccess();
}

// Uses the non-fatal EXPECT, so one run reports each unreadable chunk of the pack and not just the
// first.
void expect_all_readable(const CasStore& store, const WrittenPack& pack) {
  for (const auto& c : pack.chunks) EXPECT_TRUE(readable(store, c)) << pack.path.filename();
}

// Tells only whether a location is known, not whether the bytes behind it can be read. Tests use
// it for the opposite of readable(): a lost chunk must have no entry left in either the hot map or
// the index.
bool located(const CasStore& store, const Blake3Hash& h) {
  return internal_state(store).hot_map().contains(h) || internal_state(store).index_handle()->get(h).has_value();
}

// ---- configuration ------------------------------------------------------------------

TEST(CasConfigValidate, ChecksTargetFirstThenThreshold) {
  // One configuration and its expected outcome. The row with target 0 and a NaN threshold breaks
  // both rules and expects the target message, which pins the order of the checks. Negative zero
  // is accepted because it compares equal to 0.0.
  struct Case {
    std::uint64_t target;
    double threshold;
    const char* error_prefix;  // nullptr: accepted
  };
  const char* target_msg = "CasConfig::pack_target_bytes must be greater than 0";
  const char* threshold_msg = "CasConfig::dead_chunk_compact_threshold must be finite within [0.0, 1.0], got ";
  const Case cases[] = {
      {0, 0.25, target_msg},
      {0, std::nan(""), target_msg},
      {1, -0.0, nullptr},
      {1, 0.0, nullptr},
      {1, 1.0, nullptr},
      {1, std::nan(""), threshold_msg},
      {1, std::numeric_limits<double>::infinity(), threshold_msg},
      {1, -0.5, threshold_msg},
      {1, 1.5, threshold_msg},
  };
  for (const Case& c : cases) {
    CasConfig cfg;
    cfg.pack_target_bytes = c.target;
    cfg.dead_chunk_compact_threshold = c.threshold;
    auto r = cfg.validate();
    SCOPED_TRACE(testing::Message() << c.target << " " << c.threshold);
    if (!c.error_prefix) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
    // Only the start is compared, because the message ends with the rejected number and the text
    // of NaN or infinity is not what this table is about.
    EXPECT_TRUE(std::string(r.error().message()).starts_with(c.error_prefix)) << r.error().message();
  }
  // 1.5 has an exact binary form and a short text, so here the whole message can be compared,
  // number included.
  CasConfig half;
  half.dead_chunk_compact_threshold = 1.5;
  EXPECT_EQ(half.validate().error().message(),
            "CasConfig::dead_chunk_compact_threshold must be finite within [0.0, 1.0], got 1.5");
  EXPECT_TRUE(CasConfig::defaults().validate());
  // 1,073,741,824 is 1024 * 1024 * 1024, one GiB.
  EXPECT_EQ(CasConfig::defaults().pack_target_bytes, 1'073'741'824u);
  EXPECT_TRUE(CasConfig::defaults().sync_writes);
  EXPECT_FALSE(CasConfig::defaults().parity_sidecars);
}

TEST_F(StoreOpen, InvalidConfigFailsBeforeTouchingTheFolder) {
  CasConfig cfg = config();
  cfg.pack_target_bytes = 0;
  auto s = CasStore::open(root, cfg, 0ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), CoreErrorKind::InvalidArgument);
  // The root folder was never created, so its absence shows that validation comes before any
  // folder or lock file is made.
  EXPECT_FALSE(fs::exists(root));
}

// ---- fresh folder ---------------------------------------------------------------------

TEST_F(StoreOpen, FreshFolderOpensEmptyTwice) {
  // The first round creates the folder and the second opens what the first left behind. The store
  // goes out of scope at the end of each round, which frees the folder for the next open.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_directory(packs));
    EXPECT_TRUE(fs::is_directory(index_dir));
    // The quarantine folder is not part of the basic layout; other tests see it appear once a pack
    // has to be set aside.
    EXPECT_FALSE(fs::exists(root / "quarantine"));
    EXPECT_TRUE(fs::exists(root / ".cas.lock"));
    EXPECT_EQ(names_in(index_dir), std::vector<std::string>{"hot-journal.wal"});
    // An empty journal of generation 0: the header alone.
    const Bytes journal = file_bytes(index_dir / "hot-journal.wal");
    ASSERT_EQ(journal.size(), 16u);
    // The generation fills the last 8 of the 16 header bytes, and all of them are zero here.
    EXPECT_EQ(std::vector<std::uint8_t>(journal.begin() + 8, journal.end()), Bytes(8, 0));
    // Generation 0 is the empty index a store starts with. No .idx file stands for it, as the
    // listing above shows, so the first generation written to disk is number 1.
    EXPECT_EQ(internal_state(*store).index_handle()->generation(), 0u);
    EXPECT_EQ(internal_state(*store).index_handle()->count(), 0u);
    EXPECT_TRUE(internal_state(*store).hot_map().empty());
    EXPECT_TRUE(internal_state(*store).quarantine_map().empty());
    EXPECT_EQ(internal_state(*store).pack_epoch(), 1u);
    EXPECT_EQ(internal_state(*store).next_pack_id(), 1u);
  }
}

// ---- the folder lock between processes -------------------------------------------------

VESK_TEST_HELPER(hold_store) {
  // Runs in the child process. It reports how the open went and then blocks in receive(), which
  // keeps the store alive and the folder locked until the parent sends something. The exit code
  // repeats the outcome for the parent's wait().
  CasConfig cfg;
  cfg.sync_writes = false;
  auto store = CasStore::open(args.at(0), cfg, 0ms);
  link.send(store ? "open" : "failed: " + store.error().to_string());
  link.receive();
  return store ? 0 : 1;
}

TEST_F(StoreOpen, SecondProcessWaitsForTheTimeoutThenFails) {
  auto child = vesk_testing::ChildProcess::spawn_self("hold_store", {root.string()});
  // Waiting for this message makes sure the child holds the lock before the clock starts;
  // otherwise the parent might win the folder itself.
  ASSERT_EQ(child.receive(), "open");

  const auto started = std::chrono::steady_clock::now();
  auto second = CasStore::open(root, config(), 500ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(second.error().message(),
            fmt::format("CAS store `{}` is locked by another Vesk process", root.string()));
  // The lower bound sits 20 ms under the 500 ms timeout to allow for timer rounding, and the upper
  // bound is wide so that a busy machine does not fail the test.
  EXPECT_GE(waited, 480ms);
  EXPECT_LT(waited, 5s);

  // A zero timeout still tries once.
  auto immediate = CasStore::open(root, config(), 0ms);
  ASSERT_FALSE(immediate);
  EXPECT_EQ(immediate.error().kind(), CoreErrorKind::Database);

  child.send("go");
  // The child has exited by the time wait() returns, so the next open finds the lock released and
  // does not race with it.
  EXPECT_EQ(child.wait(), 0);
  const auto after = std::chrono::steady_clock::now();
  auto third = CasStore::open(root, config(), 500ms);
  ASSERT_TRUE(third) << third.error().to_string();
  // Staying below the 500 ms timeout shows that a free folder is taken without sitting out the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - after, 400ms);
}

// The lock also shuts out a second store within the same process. It lasts as long as the store
// object: resetting the last shared_ptr frees the folder, and the next open succeeds even with a
// zero timeout.
TEST_F(StoreOpen, OneProcessHoldsTheFolderUntilTheStoreGoes) {
  auto first = open_ok();
  ASSERT_TRUE(first);
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), CoreErrorKind::Database);
  first.reset();
  EXPECT_TRUE(open());
}

// ---- clean-up and numbering ---------------------------------------------------------------

TEST_F(StoreOpen, RemovesStagingLeftoversAndKeepsOtherFiles) {
  const WrittenPack sealed = write_pack(1, 3, 2, true);
  const std::string pack_name = sealed.path.filename().string();
  vesk_testing::write_file(packs / (pack_name + ".tmp"), "staged");
  // Id 9 lies above the real pack's 3, so counting this file would make the next id 10 instead of
  // 4.
  vesk_testing::write_file(packs / "pack-000001-00000009-aaaaaaaaaaaa.obsolete.pack", "old");
  vesk_testing::write_file(packs / "notes.txt", "keep me");
  vesk_testing::write_file(packs / (pack_name + ".parity"), "parity stays");
  vesk_testing::write_file(index_dir / "global-0000000004.idx.tmp", "staged");
  vesk_testing::write_file(index_dir / "hot-journal.wal.tmp", "staged");
  vesk_testing::write_file(index_dir / "keep.dat", "keep");

  auto store = open_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(names_in(packs), (std::vector<std::string>{"notes.txt", pack_name, pack_name + ".parity"}));
  // Checked by suffix and not as a whole list, because the open puts index files of its own into
  // this folder.
  const auto idx = names_in(index_dir);
  for (const auto& n : idx) EXPECT_FALSE(n.ends_with(".tmp")) << n;
  EXPECT_NE(std::find(idx.begin(), idx.end(), "keep.dat"), idx.end());
  expect_all_readable(*store, sealed);
  // The obsolete file's id does not count: it was removed before numbering.
  EXPECT_EQ(internal_state(*store).next_pack_id(), 4u);
}

TEST_F(StoreOpen, NumbersNewPacksAfterEveryPackIncludingQuarantinedOnes) {
  write_pack(2, 5, 1, true);
  fs::create_directories(root / "quarantine");
  vesk_testing::write_file(root / "quarantine" / vesk_cas::pack::pack_file_name(7, 11), "damaged");
  // The suffix after .pack keeps this from being a pack name. If it were counted, the epoch would
  // become 9 and the next id 41.
  vesk_testing::write_file(root / "quarantine" / (vesk_cas::pack::pack_file_name(9, 40) + ".1234"), "not a pack name");
  auto store = open_ok();
  ASSERT_TRUE(store);
  // Epoch and id each follow the largest value found in the two folders: the epoch is max(2, 7) =
  // 7 and the next id is max(5, 11) + 1 = 12.
  EXPECT_EQ(internal_state(*store).pack_epoch(), 7u);
  EXPECT_EQ(internal_state(*store).next_pack_id(), 12u);
}

TEST_F(StoreOpen, PackIdSpaceLimits) {
  {
    // This is one below the largest 32-bit id, so exactly one number is left to hand out. The
    // inner scope closes the store before the loop below opens the folder again.
    write_pack(1, 4'294'967'294u, 1, true);
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(internal_state(*store).next_pack_id(), 4'294'967'295u);
  }
  struct Case {
    const char* folder;
  };
  // The last id blocks opening from either folder, since a quarantined number may not be used
  // again.
  for (const Case c : {Case{"packs"}, Case{"quarantine"}}) {
    SCOPED_TRACE(c.folder);
    const fs::path last = root / c.folder / vesk_cas::pack::pack_file_name(1, 4'294'967'295u);
    vesk_testing::write_file(last, "the last id");
    // The second attempt shows that a failed open lets go of the lock. A folder still held would
    // give the same Database kind, so it is the message that tells the two apart.
    for (int round = 0; round < 2; ++round) {
      auto s = open();
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().kind(), CoreErrorKind::Database);
      EXPECT_EQ(s.error().message(), "PackId space exhausted (u32::MAX)");
    }
    // Removed so that in the next pass the quarantined file alone causes the error.
    fs::remove(last);
  }
}

// ---- index choice ---------------------------------------------------------------------------

TEST_F(StoreOpen, ChoosesTheLargestGenerationAndRemovesTheOthers) {
  // The pack's chunks are listed only in generation 12. Generation 3 is empty, so an open that
  // picked it would not have them in its index.
  const WrittenPack sealed = write_pack(1, 1, 3, true);
  write_generation(3, {});
  // Generation 12 written without leading zeros.
  write_generation(12, sealed.index_entries());
  fs::rename(index_dir / "global-0000000012.idx", index_dir / "global-12.idx");
  write_journal(12, {});
  vesk_testing::write_file(index_dir / "global-0000000012.idx.obsolete.0123456789abcdef0123456789abcdef", "retired");

  auto store = open_ok();
  ASSERT_TRUE(store);
  // The journal names generation 12 too, so the pair is accepted as it is; a rebuild would have
  // moved the number on to 13.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 12u);
  expect_all_readable(*store, sealed);
  const auto names = names_in(index_dir);
  EXPECT_EQ(std::count(names.begin(), names.end(), "global-0000000003.idx"), 0);
  // The chosen file keeps the name it was found under and is not renamed to the padded form.
  EXPECT_EQ(std::count(names.begin(), names.end(), "global-12.idx"), 1);
  // A retired generation left by a process that died before deleting it goes too.
  EXPECT_EQ(std::count(names.begin(), names.end(),
                       "global-0000000012.idx.obsolete.0123456789abcdef0123456789abcdef"),
            0);
}

// ---- recovery -------------------------------------------------------------------------------

TEST_F(StoreOpen, HealthyStoreRecoversWithoutRebuilding) {
  const Healthy h = write_healthy();
  vesk_testing::CapturedEvents events;
  auto store = open_ok();
  ASSERT_TRUE(store);
  // A rebuild writes a new generation, so an unchanged number shows that none took place.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 1u);
  // The three journaled chunks are back in the hot map, while the four of the sealed pack are
  // served by the index.
  EXPECT_EQ(internal_state(*store).hot_map().size(), h.active.chunks.size());
  expect_all_readable(*store, h.sealed);
  expect_all_readable(*store, h.active);
  EXPECT_TRUE(events.warnings("vesk_cas").empty());
  EXPECT_EQ(internal_state(*store).next_pack_id(), 3u);
}

// Each case damages a healthy store the way an interrupted process or a bad
// disk leaves it; the next open must find every acknowledged chunk again.
TEST_F(StoreOpen, RecoversEveryAcknowledgedChunk) {
  // The damage is a plain function pointer, so the lambdas cannot capture and get the fixture as a
  // parameter. In this table the rebuilt generation is one above the highest index file found,
  // even a damaged one: with the index deleted 0 + 1 = 1, with the journal deleted 1 + 1 = 2, with
  // a damaged generation 2 it is 3.
  struct Case {
    const char* name;
    void (*damage)(StoreOpen& t, const Healthy& h);
    std::uint64_t generation_after;
    const char* warning;  // nullptr: none from vesk_cas
  };
  const Case cases[] = {
      {"index deleted",
       [](StoreOpen& t, const Healthy&) { fs::remove(t.index_dir / "global-0000000001.idx"); }, 1, nullptr},
      {"journal deleted",
       [](StoreOpen& t, const Healthy&) { fs::remove(t.index_dir / "hot-journal.wal"); }, 2, nullptr},
      {"newer generation with a damaged trailer",
       [](StoreOpen& t, const Healthy& h) {
         // Generation 1 is still intact beside the damaged file, yet the expected outcome is a
         // rebuild from the packs and not a return to the older index.
         t.write_generation(2, h.sealed.index_entries());
         const fs::path p = t.index_dir / "global-0000000002.idx";
         flip_byte(p, fs::file_size(p) - 1);
       },
       3, "Existing CAS mmap index failed integrity check; rebuilding from packfiles"},
      {"new generation in place, journal not yet reset",
       [](StoreOpen& t, const Healthy& h) {
         // Generation 2 lists the chunks of both packs, as if the journal had been folded in,
         // while the journal still names generation 1. The mismatch has to end in a rebuild to 3,
         // without a warning.
         auto all = h.sealed.index_entries();
         for (auto& e : h.active.index_entries()) all.push_back(e);
         t.write_generation(2, all);
       },
       3, nullptr},
      {"journal record torn in half",
       [](StoreOpen& t, const Healthy&) {
         // The stream is a temporary, so it is flushed and closed at the end of the statement,
         // before the store opens. Records take 64 bytes each, so these 11 extra bytes cannot form
         // a whole one.
         std::ofstream(t.index_dir / "hot-journal.wal", std::ios::app | std::ios::binary) << "torn record";
       },
       2, nullptr},
      {"sealed pack unknown to index and journal",
       [](StoreOpen& t, const Healthy&) { t.write_pack(1, 3, 2, true); }, 2,
       "Sealed packfile contains chunks absent from mmap index and WAL; falling back to full pack index rebuild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root; the stores of the previous pass went out of scope with
    // its loop body.
    fs::remove_all(root);
    const Healthy h = write_healthy();
    c.damage(*this, h);
    vesk_testing::CapturedEvents events;
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(internal_state(*store).index_handle()->generation(), c.generation_after);
    expect_all_readable(*store, h.sealed);
    expect_all_readable(*store, h.active);
    const auto warnings = events.warnings("vesk_cas");
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, c.warning);
    } else {
      // The streamed text is evaluated only when the expectation fails, that is when there is at
      // least one warning, so warnings[0] is not read from an empty list.
      EXPECT_TRUE(warnings.empty()) << warnings[0].message;
    }
    // Only the chosen generation is left, and a rebuilt store opens cleanly.
    const auto gens = names_in(index_dir);
    EXPECT_EQ(std::count_if(gens.begin(), gens.end(), [](const std::string& n) { return n.ends_with(".idx"); }),
              1);
    // The folder has to be released before it can be opened again with a zero timeout.
    store.reset();
    auto again = open_ok();
    ASSERT_TRUE(again);
    // An unchanged generation on the second open shows that the first one left a matching index
    // and journal behind, so the rebuild is not repeated at each start.
    EXPECT_EQ(internal_state(*again).index_handle()->generation(), c.generation_after);
    expect_all_readable(*again, h.sealed);
    expect_all_readable(*again, h.active);
  }
}

TEST_F(StoreOpen, DamagedIndexWarningNamesTheFile) {
  const Healthy h = write_healthy();
  const fs::path p = index_dir / "global-0000000001.idx";
  flip_byte(p, fs::file_size(p) - 1);
  vesk_testing::CapturedEvents events;
  auto store = open_ok();
  ASSERT_TRUE(store);
  const auto w = events.warnings("vesk_cas");
  ASSERT_EQ(w.size(), 1u);
  // Checked fatally because the next line dereferences the pointer.
  ASSERT_NE(w[0].field("index"), nullptr);
  EXPECT_EQ(*w[0].field("index"), p.string());
  EXPECT_NE(w[0].field("error"), nullptr);
  // The damaged file still counts for numbering: the rebuilt index becomes 1 + 1 = 2, so it does
  // not share a name with the file it replaces, which is then removed.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 2u);
  EXPECT_FALSE(fs::exists(p));
  expect_all_readable(*store, h.sealed);
  expect_all_readable(*store, h.active);
}

TEST_F(StoreOpen, UnsealedPackWithTornTailIsCutAndJournaledAgain) {
  // Frames 0 and 1 were journaled; frame 2 reached the pack but not the
  // journal; a fourth frame was cut short by the crash; and one journal
  // record points past the pack's end (its frame never reached the disk).
  const WrittenPack sealed = write_pack(1, 1, 2, true);
  const WrittenPack active = write_pack(1, 2, 3, false);
  // Measured before the torn bytes are added, so it marks the end of frame 2, where the cut must
  // fall.
  const std::uint64_t good_len = fs::file_size(active.path);
  std::ofstream(active.path, std::ios::app | std::ios::binary) << "VKF2\x00partial";
  write_generation(1, sealed.index_entries());
  auto records = active.records();
  // Takes frame 2 out of the journal; from here on only the pack itself knows about it.
  records.pop_back();
  const Blake3Hash lost = vesk_core::hash::blake3_digest(std::string_view("never written"));
  // Borrows a real location so that everything but the offset is plausible. The frame would start
  // 100 bytes after the last good one ends, so no data can back the record.
  ChunkLocation beyond = active.chunks[2].location;
  beyond.frame_offset = good_len + 100;
  records.push_back({lost, beyond});
  write_journal(1, records);

  auto store = open_ok();
  ASSERT_TRUE(store);
  // All of this is settled against the existing index, without writing a new generation.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 1u);
  EXPECT_EQ(fs::file_size(active.path), good_len);
  expect_all_readable(*store, sealed);
  expect_all_readable(*store, active);
  EXPECT_FALSE(located(*store, lost));
  // The frame only the pack knew was journaled: three records plus the new one.
  EXPECT_EQ(fs::file_size(index_dir / "hot-journal.wal"), 16u + 64u * 4);
}

TEST_F(StoreOpen, RecordedFrameThatLooksTornIsSetAsideBeforeTheCut) {
  // The last frame's length field was damaged so that the frame seems to run
  // past the end, as a torn write would; but the journal recorded the frame
  // complete, so the bytes go to quarantine before they are cut.
  const Healthy h = write_healthy();
  const StoredChunk& last = h.active.chunks.back();
  flip_byte(h.active.path, last.location.frame_offset + 12);
  // Read after the damage, since the quarantined copy must match the pack as the store found it.
  const Bytes damaged = file_bytes(h.active.path);

  auto store = open_ok();
  ASSERT_TRUE(store);
  // The pack now ends where the damaged frame began, so the frames before it keep their offsets
  // and stay readable in place.
  EXPECT_EQ(fs::file_size(h.active.path), last.location.frame_offset);
  // The copy is the whole pack and not just the bytes that were cut off.
  EXPECT_EQ(file_bytes(root / "quarantine" / h.active.path.filename()), damaged);
  expect_all_readable(*store, h.sealed);
  // Stops one short of the end, because the last chunk is the damaged one.
  for (std::size_t i = 0; i + 1 < h.active.chunks.size(); ++i) EXPECT_TRUE(readable(*store, h.active.chunks[i]));
  EXPECT_FALSE(located(*store, last.hash));

  // A torn frame nobody recorded is cut without a copy.
  fs::remove_all(root);
  const Healthy fresh = write_healthy();
  const std::uint64_t good_len = fs::file_size(fresh.active.path);
  std::ofstream(fresh.active.path, std::ios::app | std::ios::binary) << "VKF2\x01partial";
  store = open_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(fs::file_size(fresh.active.path), good_len);
  // With no journal record for the torn bytes, no acknowledged chunk can be in them, so the
  // quarantine folder is not even created.
  EXPECT_FALSE(fs::exists(root / "quarantine"));
}

TEST_F(StoreOpen, LeftoversOfEarlierProcessesAreTidiedAtTheNextCheckpoint) {
  // Two unsealed packs of killed writers (one with a damaged frame between
  // good ones), a sealed pack without a parity file, and a retired
  // generation a process died before deleting.
  const WrittenPack sealed = write_pack(1, 1, 3, true);
  const WrittenPack left = write_pack(1, 2, 3, false);
  const WrittenPack damaged = write_pack(1, 3, 3, false);
  // Hits the middle frame of three, so good frames lie on both sides and the scan has to get past
  // the damage to find frame 2.
  flip_byte(damaged.path, damaged.chunks[1].location.frame_offset + 20);
  auto all = sealed.index_entries();
  write_generation(1, all);
  // The journal lists the frames of both unsealed packs, including the one just damaged.
  auto records = left.records();
  for (const auto& r : damaged.records()) records.push_back(r);
  write_journal(1, records);
  vesk_testing::write_file(index_dir / "global-0000000000.idx.obsolete.0123456789abcdef0123456789abcdef", "retired");

  CasConfig cfg = config();
  // Parity files are off by default; with them on, the sealed pack that has none must get one as
  // well.
  cfg.parity_sidecars = true;
  auto store = CasStore::open(root, cfg, 0ms);
  ASSERT_TRUE(store) << store.error().to_string();
  // Opening alone removes the retired generation. The index stays at generation 1, so neither the
  // unsealed packs nor the damaged frame led to a rebuild.
  EXPECT_EQ(names_in(index_dir), (std::vector<std::string>{"global-0000000001.idx", "hot-journal.wal"}));
  // This is a copy: the pack also stays in the packs folder, where the loop below finds it sealed.
  EXPECT_TRUE(fs::exists(root / "quarantine" / damaged.path.filename()));
  // Sealing the leftover packs and writing the parity files is left to the checkpoint, so the
  // checks on them come after it.
  ASSERT_TRUE(internal_state(**store).checkpoint());

  for (const WrittenPack* p : {&sealed, &left, &damaged}) {
    SCOPED_TRACE(p->path.filename().string());
    auto probe = vesk_cas::pack::probe_pack(p->path);
    ASSERT_TRUE(probe) << probe.error().to_string();
    EXPECT_TRUE(probe->sealed());
    EXPECT_TRUE(fs::exists(vesk_cas::parity::parity_path_for(p->path)));
    // Sealed in place: the frames kept their offsets and the digest holds.
    auto scan = vesk_cas::pack::inspect_pack(p->path);
    ASSERT_TRUE(scan) << scan.error().to_string();
  }
  // The arrow goes through the result to the shared_ptr, so this drops the store and its lock and
  // leaves the result object itself in place.
  store->reset();
  auto again = CasStore::open(root, cfg, 0ms);
  ASSERT_TRUE(again);
  expect_all_readable(**again, sealed);
  expect_all_readable(**again, left);
  EXPECT_TRUE(readable(**again, damaged.chunks[0]));
  EXPECT_TRUE(readable(**again, damaged.chunks[2]));
  // Goes through the store's public read, which must report an error for the damaged frame and not
  // hand back wrong bytes.
  EXPECT_FALSE((*again)->read_chunk(damaged.chunks[1].hash));
}

TEST_F(StoreOpen, SealedPackKnownOnlyThroughTheJournalIsKept) {
  // A pack sealed by a rotation after its records were journaled, before any
  // checkpoint folded them into a generation.
  const WrittenPack indexed = write_pack(1, 1, 2, true);
  const WrittenPack rotated = write_pack(1, 2, 3, true);
  write_generation(1, indexed.index_entries());
  write_journal(1, rotated.records());
  vesk_testing::CapturedEvents events;
  auto store = open_ok();
  ASSERT_TRUE(store);
  // A sealed pack outside the index is no reason to rebuild as long as the journal knows its
  // chunks. Only a pack unknown to both makes the open fall back to a full rebuild.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 1u);
  EXPECT_EQ(internal_state(*store).hot_map().size(), rotated.chunks.size());
  expect_all_readable(*store, indexed);
  expect_all_readable(*store, rotated);
  EXPECT_TRUE(events.warnings("vesk_cas").empty());
}

TEST_F(StoreOpen, JournalRecordsOfVanishedPacksAreDropped) {
  const Healthy h = write_healthy();
  const WrittenPack gone = write_pack(1, 9, 2, false);
  auto records = h.active.records();
  for (const auto& r : gone.records()) records.push_back(r);
  // Written while the pack still exists, so the records are genuine; only the removal that follows
  // leaves them pointing at nothing.
  write_journal(1, records);
  fs::remove(gone.path);

  auto store = open_ok();
  ASSERT_TRUE(store);
  // Losing a pack's file costs only its own records. The index is kept and the other journaled
  // chunks stay readable.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 1u);
  expect_all_readable(*store, h.active);
  for (const auto& c : gone.chunks) EXPECT_FALSE(located(*store, c.hash));
}

// Journal and index agree on generation 0, so the two do not contradict each other. What calls for
// a rebuild is that a pack exists while both are empty; the result is generation 0 + 1 = 1.
TEST_F(StoreOpen, EmptyIndexAndJournalWithPacksRebuilds) {
  const WrittenPack sealed = write_pack(1, 1, 3, true);
  write_journal(0, {});
  auto store = open_ok();
  ASSERT_TRUE(store);
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), 1u);
  expect_all_readable(*store, sealed);
}

TEST_F(StoreOpen, CorruptSealedPackIsQuarantinedDuringRebuild) {
  // The same chunk lives in a good pack as well; it must stay readable.
  const WrittenPack good = write_pack(1, 1, 3, true);
  const WrittenPack bad = write_pack(1, 2, 3, true);
  const WrittenPack copy = write_pack(1, 3, 3, true, /*seed=*/2);  // same chunks as `bad`
  const WrittenPack bad2 = write_pack(1, 4, 2, true);
  const Bytes bad_before = file_bytes(bad.path);
  // One frame is damaged in each of the two packs. All chunks of the first also live in the copy,
  // while those of the second exist nowhere else, so only there does a chunk get lost.
  flip_byte(bad.path, bad.chunks[0].location.frame_offset + 20);
  flip_byte(bad2.path, bad2.chunks[1].location.frame_offset + 20);
  // A file of the second pack's name is already in quarantine.
  const fs::path qdir = root / "quarantine";
  // Takes the name the second pack would get in quarantine, so that moving it there must choose
  // another name and not overwrite this file.
  vesk_testing::write_file(qdir / bad2.path.filename(), "an earlier copy");
  vesk_testing::write_file(packs / (bad.path.filename().string() + ".parity"), "parity");

  vesk_testing::CapturedEvents events;
  auto store = open_ok();
  ASSERT_TRUE(store);
  expect_all_readable(*store, good);
  expect_all_readable(*store, copy);
  // The intact frame of the second pack was salvaged into a new pack, the
  // damaged one is gone.
  EXPECT_TRUE(readable(*store, bad2.chunks[0]));
  EXPECT_FALSE(located(*store, bad2.chunks[1].hash));

  // Moved, not deleted: the damaged bytes are kept for inspection.
  EXPECT_FALSE(fs::exists(bad.path));
  EXPECT_FALSE(fs::exists(bad2.path));
  ASSERT_TRUE(fs::exists(qdir / bad.path.filename()));
  Bytes moved = file_bytes(qdir / bad.path.filename());
  // Only the size is compared, because the quarantined pack carries the flipped byte and differs
  // from the bytes read before the damage.
  EXPECT_EQ(moved.size(), bad_before.size());
  // The parity file is not moved along with its pack.
  EXPECT_TRUE(fs::exists(packs / (bad.path.filename().string() + ".parity")));
  EXPECT_EQ(vesk_testing::read_file(qdir / bad2.path.filename()), "an earlier copy");
  const auto qnames = names_in(qdir);
  const std::string prefix = bad2.path.filename().string() + ".";
  // Looks for the pack's name, a dot and exactly 32 lowercase hex digits. The search for any other
  // character starts behind the prefix, because the pack name itself contains letters that are not
  // hex digits.
  const auto suffixed = std::count_if(qnames.begin(), qnames.end(), [&](const std::string& n) {
    return n.starts_with(prefix) && n.size() == prefix.size() + 32 &&
           n.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
  });
  EXPECT_EQ(suffixed, 1);

  const auto warnings = events.matching("Quarantining sealed packfile that failed integrity verification during index rebuild",
                                        "vesk_cas");
  ASSERT_EQ(warnings.size(), 2u);
  // Packs are met in listing order, so find the warning by its pack.
  const auto& w = *warnings[0].field("pack") == bad.path.string() ? warnings[0] : warnings[1];
  EXPECT_EQ(*w.field("pack"), bad.path.string());
  EXPECT_EQ(*w.field("quarantine"), (qdir / bad.path.filename()).string());
  EXPECT_NE(w.field("error"), nullptr);

  // Quarantined numbers still count (the salvaged frame took number 5), and
  // the next open needs no rebuild.
  EXPECT_EQ(internal_state(*store).next_pack_id(), 6u);
  // Remembered to show that the salvaged pack was indexed for good: the second open must accept
  // this same generation.
  const auto generation = internal_state(*store).index_handle()->generation();
  store.reset();
  auto again = open_ok();
  ASSERT_TRUE(again);
  EXPECT_EQ(internal_state(*again).index_handle()->generation(), generation);
  expect_all_readable(*again, copy);
}

TEST_F(StoreOpen, PackCutOffBeforeItsHeaderDoesNotBlockOpening) {
  // A process killed between creating a pack and writing its header.
  struct Case {
    std::size_t len;
    bool drop_index;
  };
  // Covers an empty file and a partly written header, and with the index removed also the path on
  // which the store rebuilds from its packs.
  for (const Case c : {Case{0, false}, Case{5, false}, Case{0, true}}) {
    SCOPED_TRACE(testing::Message() << c.len << " " << c.drop_index);
    fs::remove_all(root);
    const Healthy h = write_healthy();
    if (c.drop_index) fs::remove(index_dir / "global-0000000001.idx");
    // Id 7 lies above the healthy packs' 1 and 2. Its number comes from the file name, so the stub
    // counts although it has no header, and the next id is 8.
    const fs::path stub = packs / vesk_cas::pack::pack_file_name(1, 7);
    vesk_testing::write_file(stub, std::string(c.len, 'V'));
    vesk_testing::CapturedEvents events;
    auto store = open_ok();
    ASSERT_TRUE(store);
    expect_all_readable(*store, h.sealed);
    expect_all_readable(*store, h.active);
    // The stub is skipped and left where it is, neither deleted nor moved to quarantine.
    EXPECT_TRUE(fs::exists(stub));
    EXPECT_EQ(internal_state(*store).next_pack_id(), 8u);
    const auto w = events.matching("Skipping packfile shorter than its header", "vesk_cas");
    // Exactly one warning is expected even in the case where the packs are scanned for a rebuild.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(*w[0].field("pack"), stub.string());
  }
}

TEST_F(StoreOpen, PackWithDamagedHeaderIsSetAsideAndItsFramesSalvaged) {
  // This pack is in neither the index nor a journal, so its chunks can come back only from the
  // frames in the file.
  const WrittenPack active = write_pack(1, 1, 2, false);
  const WrittenPack other = write_pack(1, 2, 2, true);
  write_generation(1, other.index_entries());
  // A foreign header makes the pack unreadable as a whole; its frames are not.
  flip_byte(active.path, 0);
  const Bytes damaged = file_bytes(active.path);
  vesk_testing::CapturedEvents events;
  auto store = open_ok();
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(active.path));
  EXPECT_EQ(file_bytes(root / "quarantine" / active.path.filename()), damaged);
  // The chunks are found although their pack has left the folder, which works because readable()
  // follows the location the store now gives and not the one first written.
  expect_all_readable(*store, active);
  expect_all_readable(*store, other);
  EXPECT_EQ(events.matching("Quarantining packfile whose header failed verification", "vesk_cas").size(), 1u);
  store.reset();
  auto again = open_ok();
  ASSERT_TRUE(again);
  // The salvaged frames have to last beyond the store that recovered them, so they are read once
  // more after a reopen.
  expect_all_readable(*again, active);
}

TEST_F(StoreOpen, IndexOfAnotherFormatVersionFailsAndIsLeftAlone) {
  write_generation(1, {});
  const fs::path p = index_dir / "global-0000000001.idx";
  Bytes b = file_bytes(p);
  // Changes only the last character of the eight-byte magic. Unlike a flipped trailer byte, which
  // leads to a rebuild, another version must stop the open, so the file comes through unchanged.
  b[7] = '3';  // "VESKIDX3"
  vesk_testing::write_file(p, b);
  auto s = open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
  EXPECT_EQ(file_bytes(p), b);
}

// ---- the persisted quarantine ---------------------------------------------------------------

TEST_F(StoreOpen, LoadsQuarantineEntriesAndSkipsBadKeys) {
  const Blake3Hash a = vesk_core::hash::blake3_digest(std::string_view("a"));
  const Blake3Hash b = vesk_core::hash::blake3_digest(std::string_view("b"));
  // Expected is the number of valid hashes among the keys. The rows show that a key that is no
  // hash is skipped, that schema_version may be absent, and that entries are found inside a nested
  // array as well.
  struct Case {
    std::string text;
    std::size_t expected;
  };
  const Case cases[] = {
      {fmt::format("{{\n  \"schema_version\": 1,\n  \"chunks\": {{\n    \"{}\": 1700000000,\n    \"xyz\": 5,\n"
                   "    \"{}\": 1700000001\n  }}\n}}",
                   a.to_hex(), b.to_hex()),
       2},
      {fmt::format("{{\"chunks\":{{\"{}\":1}},\"other\":[1,2]}}", a.to_hex()), 1},
      {fmt::format("[0,{{\"{}\":1}}]", b.to_hex()), 1},
      {"{}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vesk_testing::write_file(root / "quarantine.json", c.text);
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_EQ(internal_state(*store).quarantine_map().size(), c.expected);
  }
  vesk_testing::write_file(root / "quarantine.json",
                           fmt::format("{{\"schema_version\":1,\"chunks\":{{\"{}\":1700000000}}}}", a.to_hex()));
  auto store = open_ok();
  ASSERT_TRUE(store);
  // The stored number is kept as the value for the hash, beyond the mere fact that the chunk is
  // listed.
  EXPECT_EQ(internal_state(*store).quarantine_map().get(a), 1'700'000'000);
}

TEST_F(StoreOpen, RefusesNewerQuarantineSchema) {
  vesk_testing::write_file(root / "quarantine.json", "{\"schema_version\":2,\"chunks\":{}}");
  auto s = open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
  const auto* v = s.error().get<vesk_core::error::CoreError::UnsupportedFormatVersion>();
  // Fatal, because the lines below read through the pointer.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->what, "CAS quarantine.json");
  EXPECT_EQ(v->found, 2u);
  EXPECT_EQ(v->min_supported, 1u);
  EXPECT_EQ(v->max_supported, 1u);
  // Left in place: a newer client may still read it.
  EXPECT_TRUE(fs::exists(root / "quarantine.json"));
}

TEST_F(StoreOpen, CorruptQuarantineIsSetAsideNotOverwritten) {
  // The first text breaks off after the opening brace. The second is complete but repeats a key,
  // which counts as corrupt too and is not settled by taking one of the two values.
  struct Case {
    const char* text;
  };
  for (const Case c : {Case{"{"}, Case{"{\"schema_version\":1,\"schema_version\":1}"}}) {
    SCOPED_TRACE(c.text);
    fs::remove_all(root);
    vesk_testing::write_file(root / "quarantine.json", c.text);
    vesk_testing::CapturedEvents events;
    auto store = open_ok();
    ASSERT_TRUE(store);
    EXPECT_TRUE(internal_state(*store).quarantine_map().empty());

    EXPECT_FALSE(fs::exists(root / "quarantine.json"));
    std::vector<fs::path> aside;
    // The name ends in a part the test cannot foresee, so the file is searched for by its prefix,
    // and exactly one match is expected.
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().starts_with("quarantine.json.corrupt.")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(vesk_testing::read_file(aside[0]), c.text);
    const auto w = events.matching("Quarantined corrupt CAS quarantine.json", "vesk_cas");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(*w[0].field("quarantined"), aside[0].string());
    EXPECT_EQ(*w[0].field("path"), (root / "quarantine.json").string());

    store.reset();
    auto next = open_ok();
    ASSERT_TRUE(next);
    // With the corrupt file moved away the next open starts from an empty quarantine, and the file
    // set aside keeps its original text.
    EXPECT_TRUE(internal_state(*next).quarantine_map().empty());
    EXPECT_EQ(vesk_testing::read_file(aside[0]), c.text);
  }
}

}  // namespace store_open_test
