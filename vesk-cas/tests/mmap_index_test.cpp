/*
 * Checks a file-backed hash table of chunk locations from both sides: tables written by
 * MmapIndex::write_generation are read back and compared, and tables built or damaged by hand are
 * given to open_mmap_index. Test data is a pure function of an index, so key(i) and
 * location_for(i) give the expected answer again wherever it is needed. A damage test builds or
 * copies a table, edits bytes, calls reseal if the digest check should still pass, and only then
 * writes and opens the file. Failing file operations are scripted through oslayer::fault, and
 * CapturedEvents is created after the index is open, so it sees just the lookups and iteration
 * that follow.
 */
#include "vesk-cas/mmap_index.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/bytes.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cas::mmap_index {
namespace mmap_index_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreError;
using vesk_core::error::CoreErrorKind;
using vesk_testing::CapturedEvents;
using vesk_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTarget = "vesk_cas::mmap_index";

// The same i gives the same hash in every call, so tests recompute a key instead of keeping it. An
// i at or above the number of entries written serves as a key that is absent.
Blake3Hash key(std::uint64_t i) { return blake3_digest(fmt::format("chunk-{}", i)); }

// The result has to satisfy the decoder's rules, or lookups would answer absent. Offsets start at
// 12, the lowest one accepted, and an uncompressed entry has equal lengths. For example, i = 1
// gives offset 112 and both lengths 1001, while i = 2 is compressed with lengths 1002 and 501.
location::ChunkLocation location_for(std::uint64_t i) {
  const bool compressed = i % 2 == 0;
  const auto raw = static_cast<std::uint32_t>(1000 + i % 5000);
  return location::ChunkLocation{.frame_offset = 12 + i * 100,
                       .pack_id = static_cast<std::uint32_t>(i % 7),
                       .pack_epoch = 3,
                       .raw_len = raw,
                       .comp_len = compressed ? raw / 2 : raw,
                       .compressed = compressed};
}

std::vector<IndexEntry> entries(std::uint64_t n) {
  std::vector<IndexEntry> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back({key(i), location_for(i)});
  return out;
}

// The order of directory iteration is unspecified, so the names are sorted to allow comparison
// with a fixed list. A missing folder makes the iterator throw, so a call also demands that the
// folder exists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A hash whose start slot in a table of `capacity` slots is `slot`.
Blake3Hash hash_at_slot(std::uint64_t slot, std::uint64_t capacity, std::uint8_t tag = 0) {
  // Different tags give different hashes for the same slot, which is how tests get collisions and
  // absent keys with a chosen start.
  Blake3Hash h = blake3_digest(fmt::format("probe-{}-{}", slot, tag));
  // The start slot is the first eight hash bytes, little-endian, masked with capacity - 1.
  // Clearing those low bits and setting them to the slot fixes the start and leaves the other bits
  // as hashed. This needs a power-of-two capacity and a slot below it.
  const std::uint64_t start = (oslayer::bytes::load_le64(h.bytes.data()) & ~(capacity - 1)) | slot;
  oslayer::bytes::store_le64(h.bytes.data(), start);
  return h;
}

// A 32-byte header comes first, then slots of 64 bytes. Slot 513 therefore begins at 32 + 64 * 513
// = 32864.
std::size_t slot_offset(std::uint64_t slot) { return 32 + 64 * slot; }

// Recomputes the trailer so that a hand-edited table passes the digest check.
void reseal(Bytes& file) {
  // The trailer is the last 32 bytes and is not part of its own digest. The file must be at least
  // that long, and any edit after this call makes the digest wrong again.
  const std::size_t data_len = file.size() - 32;
  const auto digest = blake3_digest(std::span<const std::uint8_t>(file.data(), data_len));
  std::memcpy(file.data() + data_len, digest.bytes.data(), 32);
}

void put_u64(Bytes& file, std::size_t at, std::uint64_t v) { oslayer::bytes::store_le64(file.data() + at, v); }
void put_u32(Bytes& file, std::size_t at, std::uint32_t v) { oslayer::bytes::store_le32(file.data() + at, v); }

// A valid table of `capacity` slots holding the given entries at their start
// slots (or the next free one), built by hand.
Bytes hand_made_table(std::uint64_t capacity, const std::vector<IndexEntry>& items, std::uint64_t generation = 1) {
  // Header and trailer take 32 bytes each, together the size of one slot, hence capacity + 1.
  // Starting from zeros leaves unused slots in the empty state.
  Bytes file(64 * (capacity + 1), 0);
  std::memcpy(file.data(), "VESKIDX2", 8);
  put_u64(file, 8, generation);
  put_u64(file, 16, capacity);
  // The count is simply the number of items. Repeated hashes are not merged here, so each would
  // take a slot of its own.
  put_u64(file, 24, items.size());
  for (const IndexEntry& e : items) {
    // Linear probing that wraps at the end of the table. The walk stops only at a slot whose state
    // byte is 0, so there must be no more items than slots, or it would never end.
    std::uint64_t slot = oslayer::bytes::load_le64(e.hash.bytes.data()) & (capacity - 1);
    while (file[slot_offset(slot) + 57] != 0) slot = (slot + 1) & (capacity - 1);
    std::uint8_t* s = file.data() + slot_offset(slot);
    std::memcpy(s, e.hash.bytes.data(), 32);
    location::encode_location_value(e.location, std::span<std::uint8_t, 25>(s + 32, 25));
    // State 1 marks the slot as occupied. It has to be set before the next item is placed, because
    // the probe above reads it to find free slots.
    s[57] = 1;
  }
  reseal(file);
  return file;
}

// Gives each test its own temporary folder. The index folder inside it is not created here, so the
// first write_generation of a test has to create it.
class MmapIndexTest : public ::testing::Test {
 protected:
  fs::path index_dir() const { return dir_.path() / "index"; }
  fs::path write_file(std::string_view name, const Bytes& bytes) {
    const fs::path p = dir_.path() / name;
    vesk_testing::write_file(p, bytes);
    return p;
  }
  // Every call writes to the same file name, so a test that loops lets the previous index go out
  // of scope before the next call.
  MmapIndex open_hand_made(const Bytes& bytes) {
    auto opened = open_mmap_index(write_file("hand.idx", bytes));
    // ASSERT_TRUE cannot be used in a function that returns a value, since it expands to a plain
    // return. The streamed error() is evaluated only when the check fails.
    EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
    return std::move(opened).value();
  }

  TempDir dir_;
  // Declared after dir_, so it is destroyed before the temporary folder is.
  oslayer::fault::Guard faults_;
};

TEST_F(MmapIndexTest, WrittenGenerationAnswersEveryKeyAndIteratesEachOnce) {
  const auto items = entries(1000);
  // Twice 1000 is 2000, and the next power of two is the 2048 slots expected below.
  auto written = MmapIndex::write_generation(index_dir(), 7, items, items.size());
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  // The generation is padded with zeros to ten digits in the file name.
  EXPECT_EQ(written->path(), index_dir() / "global-0000000007.idx");
  EXPECT_EQ(names_in(index_dir()), std::vector<std::string>{"global-0000000007.idx"});

  // The writer's own view and a fresh, fully checked opening agree.
  auto reopened = open_mmap_index(written->path());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  for (const MmapIndex* index : {&*written, &*reopened}) {
    EXPECT_EQ(index->generation(), 7u);
    EXPECT_EQ(index->capacity(), 2048u);
    EXPECT_EQ(index->count(), 1000u);
    for (const IndexEntry& e : items) ASSERT_EQ(index->get(e.hash), e.location);
    // Entries use 0 to 999, so this is the first index that was never stored.
    EXPECT_EQ(index->get(key(1000)), std::nullopt);

    // emplace reports false for a hash that is already in the map, so a slot yielded twice fails
    // at once. The size check afterwards catches entries that were left out.
    std::map<Blake3Hash, location::ChunkLocation> seen;
    auto it = index->iter();
    while (auto e = it.next()) EXPECT_TRUE(seen.emplace(e->hash, e->location).second);
    ASSERT_EQ(seen.size(), items.size());
    for (const IndexEntry& e : items) EXPECT_EQ(seen.at(e.hash), e.location);
  }
}

TEST_F(MmapIndexTest, FileLayoutIsByteExact) {
  // A hash starting 01 02 lands in slot 513 of 1,024.
  Blake3Hash h = key(1);
  h.bytes[0] = 0x01;
  h.bytes[1] = 0x02;
  // With bytes 2 to 7 zero, the first eight bytes read as 0x0201 = 513, already below the
  // capacity, so the mask leaves the value unchanged.
  std::fill(h.bytes.begin() + 2, h.bytes.begin() + 8, 0);
  // Nearly every multi-byte value has distinct bytes, so swapped fields or a wrong byte order show
  // up in the comparison.
  const location::ChunkLocation loc{.frame_offset = 0x0102030405060708ull,
                          .pack_id = 0x11223344,
                          .pack_epoch = 0x55667788,
                          .raw_len = 0x00100000,
                          .comp_len = 0x00012345,
                          .compressed = true};
  auto written = MmapIndex::write_generation(index_dir(), 12345678901ull, std::vector<IndexEntry>{{h, loc}}, 1);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  // Eleven digits are kept whole: ten is the minimum width, not a limit.
  EXPECT_EQ(written->path().filename(), "global-12345678901.idx");

  const Bytes file = vesk_testing::read_bytes(written->path());
  // 64 * (1024 + 1) bytes, as one entry still gets the smallest table of 1024 slots.
  ASSERT_EQ(file.size(), 65600u);
  Bytes header(32, 0);
  std::memcpy(header.data(), "VESKIDX2", 8);
  put_u64(header, 8, 12345678901ull);
  put_u64(header, 16, 1024);
  put_u64(header, 24, 1);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 32), header);

  Bytes slot(64, 0);
  std::memcpy(slot.data(), h.bytes.data(), 32);
  // The stored order differs from the order of the struct's members: pack id, frame offset,
  // compressed length, raw length, epoch, then the compression flag. The state byte follows at 57,
  // and bytes 58 to 63 stay zero.
  put_u32(slot, 32, 0x11223344);
  put_u64(slot, 36, 0x0102030405060708ull);
  put_u32(slot, 44, 0x00012345);
  put_u32(slot, 48, 0x00100000);
  put_u32(slot, 52, 0x55667788);
  slot[56] = 1;
  slot[57] = 1;
  const auto at = file.begin() + static_cast<std::ptrdiff_t>(slot_offset(513));
  EXPECT_EQ(Bytes(at, at + 64), slot);
  // Every other slot is all zero.
  for (std::uint64_t i = 0; i < 1024; ++i) {
    if (i == 513) continue;
    const auto s = file.begin() + static_cast<std::ptrdiff_t>(slot_offset(i));
    ASSERT_TRUE(std::all_of(s, s + 64, [](std::uint8_t b) { return b == 0; })) << i;
  }

  const auto digest = blake3_digest(std::span<const std::uint8_t>(file.data(), file.size() - 32));
  EXPECT_TRUE(std::equal(digest.bytes.begin(), digest.bytes.end(), file.end() - 32));
}

TEST_F(MmapIndexTest, CapacityIsTheSmallestPowerOfTwoForTwiceTheLargerCount) {
  struct Case {
    std::uint64_t distinct;
    std::uint64_t expected_count;
    std::uint64_t capacity;
  };
  // The pairs sit on the edges of the rule. 512 doubled is exactly 1024 and stays there, while 513
  // needs 1026 and so gets 2048. The last two show that either number can decide: 513 expected
  // beats 10 keys, and 1025 keys beat 0 expected, needing 2050 and so 4096.
  const Case cases[] = {
      {0, 0, 1024}, {512, 512, 1024}, {513, 513, 2048}, {10, 513, 2048}, {1025, 0, 4096},
  };
  std::uint64_t generation = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} keys, expected {}", c.distinct, c.expected_count));
    // A new generation for each case gives it a file of its own instead of replacing the one
    // before.
    auto written = MmapIndex::write_generation(index_dir(), generation++, entries(c.distinct), c.expected_count);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(written->capacity(), c.capacity);
    // The count comes from the keys actually stored, never from the expected number, which only
    // influences the size.
    EXPECT_EQ(written->count(), c.distinct);
    EXPECT_EQ(fs::file_size(written->path()), 64 * (c.capacity + 1));
  }
}

// Reports 10 entries but yields `n`; records the folder's names at every step.
class UnderReportingSource final : public IndexEntrySource {
 public:
  UnderReportingSource(fs::path dir, std::uint64_t n) : dir_(std::move(dir)), n_(n) {}
  std::uint64_t reported_len() const override { return 10; }
  std::optional<IndexEntry> next() override {
    // The listing throws if the folder is missing, so the writer must have created it before it
    // asks for the first entry.
    const auto names = names_in(dir_);
    staged_names.insert(names.begin(), names.end());
    // The end of the source is the last moment before the writer finishes, so this listing shows
    // which staged file is about to be renamed.
    if (i_ == n_) {
      final_staged = names_in(dir_);
      return std::nullopt;
    }
    const std::uint64_t i = i_++;
    return IndexEntry{key(i), location_for(i)};
  }
  std::set<std::string> staged_names;
  std::vector<std::string> final_staged;

 private:
  fs::path dir_;
  std::uint64_t n_;
  std::uint64_t i_ = 0;
};

TEST_F(MmapIndexTest, GrowsThroughANewStagedFileWhenTheSourceYieldsMore) {
  // 10 reported and 10 expected entries lead to a first table of 1024 slots. The 600 that arrive
  // need 1200, so the writer must move to 2048 slots while it is still reading.
  UnderReportingSource source(index_dir(), 600);
  auto written = MmapIndex::write_generation(index_dir(), 3, source, 10);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(written->capacity(), 2048u);
  EXPECT_EQ(written->count(), 600u);
  // Only the grown file was left to be renamed; the first one went at growth.
  EXPECT_EQ(source.staged_names,
            (std::set<std::string>{"global-0000000003.1.idx.tmp", "global-0000000003.idx.tmp"}));
  EXPECT_EQ(source.final_staged, std::vector<std::string>{"global-0000000003.1.idx.tmp"});
  EXPECT_EQ(names_in(index_dir()), std::vector<std::string>{"global-0000000003.idx"});
  // Start slots depend on the capacity, so entries taken in before the growth must have been
  // placed anew in the larger table to be found here.
  for (std::uint64_t i = 0; i < 600; ++i) ASSERT_EQ(written->get(key(i)), location_for(i));
  EXPECT_TRUE(open_mmap_index(written->path()).has_value());
}

TEST_F(MmapIndexTest, ARepeatedKeyKeepsItsLaterLocationAndCountsOnce) {
  std::vector<IndexEntry> items = entries(3);
  // Four entries but three distinct keys: the last one replaces the location that entry 1 stored
  // earlier.
  items.push_back({key(1), location_for(99)});
  auto written = MmapIndex::write_generation(index_dir(), 1, items, items.size());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->count(), 3u);
  EXPECT_EQ(written->get(key(1)), location_for(99));
  std::size_t yielded = 0;
  auto it = written->iter();
  while (it.next()) ++yielded;
  EXPECT_EQ(yielded, 3u);
}

TEST_F(MmapIndexTest, AFailedWriteRemovesItsStagedFilesAndKeepsTheCurrentGeneration) {
  // The failing writes below use the same generation number, so a rename that went through would
  // replace this very file.
  auto current = MmapIndex::write_generation(index_dir(), 4, entries(5), 5);
  ASSERT_TRUE(current.has_value());
  const Bytes before = vesk_testing::read_bytes(current->path());

  struct Case {
    const char* name;
    Op op;
    Script script;
  };
  // The first four scripts fail the first call of their operation. The last lets one mapping pass
  // and fails the second, the one for the grown table, when two staged files may be involved.
  const Case cases[] = {
      {"rename", Op::Rename, Script().fail(oslayer::win_error::kDiskFull)},
      {"flush", Op::Fsync, Script().fail(oslayer::win_error::kDiskFull)},
      {"map", Op::Mmap, Script().fail(oslayer::win_error::kDiskFull)},
      {"open", Op::Open, Script().fail(oslayer::win_error::kAccessDenied)},
      {"map at growth", Op::Mmap, Script().pass(1).fail(oslayer::win_error::kDiskFull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends the guard's life before the folder and the current file are read
      // back.
      oslayer::fault::Guard faults;
      faults.arm(c.op, c.script);
      // 600 entries exceed what the first table takes, so the growth step is reached in the case
      // that needs it.
      UnderReportingSource source(index_dir(), 600);
      auto r = MmapIndex::write_generation(index_dir(), 4, source, 0);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), CoreErrorKind::Io) << r.error().to_string();
    }
    EXPECT_EQ(names_in(index_dir()), std::vector<std::string>{"global-0000000004.idx"});
    EXPECT_EQ(vesk_testing::read_bytes(current->path()), before);
    // The index in use still answers.
    EXPECT_EQ(current->get(key(2)), location_for(2));
  }
}

TEST_F(MmapIndexTest, EmptyIndexHasNothing) {
  // The path is only a name here: no file is created. With no slots there is nothing to probe, so
  // lookups and iteration must end at once.
  const MmapIndex empty = MmapIndex::empty(index_dir() / "global-0000000000.idx");
  EXPECT_EQ(empty.generation(), 0u);
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_EQ(empty.path().filename(), "global-0000000000.idx");
  EXPECT_EQ(empty.get(key(0)), std::nullopt);
  EXPECT_EQ(empty.iter().next(), std::nullopt);
  EXPECT_FALSE(fs::exists(empty.path()));
}

TEST_F(MmapIndexTest, OpeningChecksEveryPartOfTheFile) {
  auto written = MmapIndex::write_generation(index_dir(), 9, entries(20), 20);
  ASSERT_TRUE(written.has_value());
  const Bytes good = vesk_testing::read_bytes(written->path());
  ASSERT_EQ(good.size(), 65600u);

  // A digest mismatch reports the stored trailer as expected and the recomputed digest as actual.
  // These two helpers derive both from the edited bytes.
  auto digest_of = [](const Bytes& b) {
    return blake3_digest(std::span<const std::uint8_t>(b.data(), b.size() - 32)).to_hex();
  };
  auto trailer_of = [](const Bytes& b) {
    Blake3Hash t;
    std::memcpy(t.bytes.data(), b.data() + b.size() - 32, 32);
    return t.to_hex();
  };
  auto edited = [&](auto&& edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // XOR with a non-zero mask always changes the byte, whatever it held before.
  auto flipped = [&](std::size_t at) { return edited([&](Bytes& b) { b[at] ^= 0x40; }); };

  struct Case {
    std::string name;
    Bytes bytes;
    std::string expected;
    std::string actual;
  };
  // The edits are not resealed, yet they report header or length errors, so those checks come
  // before the digest. 64 bytes is the minimum length, and a file cut to that size fails on its
  // declared capacity instead. The last three are about overflow: 2^58 slots of 64 bytes are 2^64
  // bytes, too many for 64 bits. With 2^58 - 1 slots the header and slots still fit at 2^64 - 32,
  // but adding the trailer reaches 2^64.
  std::vector<Case> cases = {
      {"63 bytes", Bytes(good.begin(), good.begin() + 63), "VESKIDX2 header and BLAKE3 trailer", "63 bytes"},
      {"empty file", Bytes{}, "VESKIDX2 header and BLAKE3 trailer", "0 bytes"},
      {"older magic digit", edited([](Bytes& b) { b[7] = '1'; }), "VESKIDX2", "VESKIDX1"},
      {"magic digit 0", edited([](Bytes& b) { b[7] = '0'; }), "VESKIDX2", "VESKIDX0"},
      {"foreign magic", edited([](Bytes& b) { std::memcpy(b.data(), "VESKWAL1", 8); }), "VESKIDX2", "VESKWAL1"},
      {"magic with invalid UTF-8", edited([](Bytes& b) { std::memcpy(b.data(), "\xFFVESK\xE2\x82X", 8); }),
       "VESKIDX2", "\xEF\xBF\xBDVESK\xEF\xBF\xBDX"},
      {"capacity 1000", edited([](Bytes& b) { put_u64(b, 16, 1000); }), "valid power-of-two VESKIDX2 of 64064 bytes",
       "cap=1000, count=20, len=65600"},
      {"capacity 0", edited([](Bytes& b) { put_u64(b, 16, 0); }), "valid power-of-two VESKIDX2 of 64 bytes",
       "cap=0, count=20, len=65600"},
      {"count above capacity", edited([](Bytes& b) { put_u64(b, 24, 1025); }),
       "valid power-of-two VESKIDX2 of 65600 bytes", "cap=1024, count=1025, len=65600"},
      {"one byte longer", edited([](Bytes& b) { b.push_back(0); }), "valid power-of-two VESKIDX2 of 65600 bytes",
       "cap=1024, count=20, len=65601"},
      {"torn tail", Bytes(good.begin(), good.end() - 7), "valid power-of-two VESKIDX2 of 65600 bytes",
       "cap=1024, count=20, len=65593"},
      {"cut after the header", Bytes(good.begin(), good.begin() + 64), "valid power-of-two VESKIDX2 of 65600 bytes",
       "cap=1024, count=20, len=64"},
      {"capacity 2^58", edited([](Bytes& b) { put_u64(b, 16, std::uint64_t{1} << 58); }),
       "non-overflowing VESKIDX2 data length", "288230376151711744"},
      {"capacity 2^64-1", edited([](Bytes& b) { put_u64(b, 16, ~std::uint64_t{0}); }),
       "non-overflowing VESKIDX2 data length", "18446744073709551615"},
      {"capacity 2^58-1", edited([](Bytes& b) { put_u64(b, 16, (std::uint64_t{1} << 58) - 1); }),
       "non-overflowing VESKIDX2 file length", "288230376151711743"},
  };
  // Any changed byte of the generation, a slot or the trailer fails the digest.
  for (std::size_t at : {std::size_t{8}, std::size_t{15}, slot_offset(0), slot_offset(700) + 57,
                         slot_offset(1023) + 63, good.size() - 32, good.size() - 1}) {
    // Offsets 8 and 15 are the two ends of the generation, which no structural check limits, so
    // only the digest can notice the change.
    Bytes b = flipped(at);
    cases.push_back({fmt::format("byte {} changed", at), b, trailer_of(b), digest_of(b)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_mmap_index(write_file("case.idx", c.bytes));
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().kind(), CoreErrorKind::IntegrityMismatch) << r.error().to_string();
    const auto* m = r.error().get<CoreError::IntegrityMismatch>();
    EXPECT_EQ(m->expected, c.expected);
    EXPECT_EQ(m->actual, c.actual);
  }
}

TEST_F(MmapIndexTest, OpeningRefusesNewerFormatsAndReportsIoErrors) {
  auto written = MmapIndex::write_generation(index_dir(), 2, entries(1), 1);
  ASSERT_TRUE(written.has_value());
  for (char digit : {'3', '9'}) {
    Bytes b = vesk_testing::read_bytes(written->path());
    // Byte 7 is the version digit of the magic. Higher digits give an unsupported version, while
    // the lower ones in the previous test count as an integrity mismatch. The trailer is now
    // stale, so the version must be judged before the digest.
    b[7] = static_cast<std::uint8_t>(digit);
    auto r = open_mmap_index(write_file("newer.idx", b));
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().kind(), CoreErrorKind::UnsupportedFormatVersion);
    const auto* v = r.error().get<CoreError::UnsupportedFormatVersion>();
    EXPECT_EQ(v->what, "CAS mmap index");
    EXPECT_EQ(v->found, static_cast<std::uint32_t>(digit - '0'));
    EXPECT_EQ(v->min_supported, 2u);
    EXPECT_EQ(v->max_supported, 2u);
  }

  auto missing = open_mmap_index(dir_.path() / "absent.idx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);

  // The file itself is valid, so the error can only come from the scripted mapping failure.
  faults_.arm(Op::Mmap, Script().fail(oslayer::win_error::kAccessDenied));
  auto unmapped = open_mmap_index(written->path());
  ASSERT_FALSE(unmapped.has_value());
  EXPECT_EQ(unmapped.error().kind(), CoreErrorKind::Io);
}

TEST_F(MmapIndexTest, ACorruptStateOnTheProbePathAnswersAbsentWithOneWarning) {
  constexpr std::uint64_t cap = 1024;
  const Blake3Hash behind = hash_at_slot(40, cap);          // its probe meets slot 40 first
  const Blake3Hash elsewhere = hash_at_slot(300, cap, 1);   // unaffected
  const Blake3Hash at_corrupt = hash_at_slot(41, cap, 2);   // stored just past the corrupt slot
  Bytes file = hand_made_table(cap, {{behind, location_for(1)}, {elsewhere, location_for(2)}, {at_corrupt, location_for(3)}});
  // Makes sure the entry really sits in slot 40 before its state is overwritten.
  ASSERT_EQ(file[slot_offset(40) + 57], 1);
  // 0 means empty and 1 occupied, so 7 is neither. The hash in the slot still matches, which shows
  // that the state is examined before the entry is accepted.
  file[slot_offset(40) + 57] = 7;
  reseal(file);
  const MmapIndex index = open_hand_made(file);

  CapturedEvents events;
  EXPECT_EQ(index.get(behind), std::nullopt);
  auto warnings = events.warnings(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Corrupt slot state byte encountered during MmapIndex::get");
  EXPECT_EQ(*warnings[0].field("slot"), "40");
  EXPECT_EQ(*warnings[0].field("state"), "7");

  events.clear();
  EXPECT_EQ(index.get(elsewhere), location_for(2));
  // This probe starts at slot 41 and never meets slot 40, so it neither fails nor warns.
  EXPECT_EQ(index.get(at_corrupt), location_for(3));
  EXPECT_EQ(events.size(), 0u);

  std::vector<Blake3Hash> yielded;
  auto it = index.iter();
  while (auto e = it.next()) yielded.push_back(e->hash);
  // Iteration follows slot order, not the order of insertion: slot 41 comes before slot 300.
  EXPECT_EQ(yielded, (std::vector<Blake3Hash>{at_corrupt, elsewhere}));
  warnings = events.warnings(kTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Skipping slot with corrupt state byte while iterating MmapIndex");
  EXPECT_EQ(*warnings[0].field("slot"), "40");
  EXPECT_EQ(*warnings[0].field("state"), "7");
}

TEST_F(MmapIndexTest, InvalidLocationsAreSilentForLookupsAndWarnedWhileIterating) {
  constexpr std::uint64_t cap = 1024;
  struct Case {
    const char* name;
    std::size_t at;      // slot byte
    std::uint32_t value; // written as u32 (u64 for the frame offset), or a byte at 56
  };
  // Each value lies just outside a rule of the location decoder. The third works because entry 1
  // is stored raw with both lengths 1001, so 999 breaks their equality.
  const Case cases[] = {
      {"frame offset 11", 36, 11},
      {"raw_len above 16 MiB", 48, 16'777'217},
      {"raw with comp_len != raw_len", 44, 999},
      {"compression byte 2", 56, 2},
      {"comp_len above 128 MiB", 44, 134'217'729},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Blake3Hash bad = hash_at_slot(10, cap);
    const Blake3Hash good = hash_at_slot(11, cap, 1);
    location::ChunkLocation raw_loc = location_for(1);  // odd: stored raw
    // Both entries are valid at first. Slot 10 is damaged afterwards, and its neighbour in slot 11
    // shows that one bad slot does not affect the next.
    Bytes file = hand_made_table(cap, {{bad, raw_loc}, {good, location_for(2)}});
    const std::size_t s = slot_offset(10);
    // The frame offset is eight bytes wide and the flag one byte. The remaining fields are four
    // bytes, so the width must follow the position.
    if (c.at == 36) put_u64(file, s + 36, c.value);
    else if (c.at == 56) file[s + 56] = static_cast<std::uint8_t>(c.value);
    else put_u32(file, s + c.at, c.value);
    reseal(file);
    const MmapIndex index = open_hand_made(file);
    EXPECT_EQ(decode_index_slot(std::span<const std::uint8_t>(file.data() + s, 64)), std::nullopt);

    CapturedEvents events;
    // The hash matches and the state is 1, but the location does not decode, so the answer is
    // absent without an event.
    EXPECT_EQ(index.get(bad), std::nullopt);
    EXPECT_EQ(index.get(good), location_for(2));
    EXPECT_EQ(events.size(), 0u);

    auto it = index.iter();
    // One call to next passes over slot 10, leaves a warning, and returns the entry of slot 11.
    auto first = it.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->hash, good);
    EXPECT_EQ(it.next(), std::nullopt);
    auto warnings = events.warnings(kTarget);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Skipping corrupt occupied slot while iterating MmapIndex");
    EXPECT_EQ(*warnings[0].field("slot"), "10");
  }
}

TEST(DecodeIndexSlot, AcceptsTheLimitsAndNothingBeyond) {
  auto slot_with = [](const location::ChunkLocation& loc) {
    // Hash and state stay zero, as only the 25 location bytes at offset 32 matter to the decoder.
    Bytes s(64, 0);
    location::encode_location_value(loc, std::span<std::uint8_t, 25>(s.data() + 32, 25));
    return s;
  };
  // The limits are inclusive: offset 12, 16 MiB raw and 128 MiB compressed all pass. Pack id and
  // epoch may use their full range, and a compressed length may exceed the raw one.
  const location::ChunkLocation at_limits{.frame_offset = 12,
                                .pack_id = 0xFFFFFFFF,
                                .pack_epoch = 0xFFFFFFFF,
                                .raw_len = 16'777'216,
                                .comp_len = 134'217'728,
                                .compressed = true};
  EXPECT_EQ(decode_index_slot(slot_with(at_limits)), at_limits);
  const location::ChunkLocation raw{.frame_offset = 12, .pack_id = 1, .pack_epoch = 1, .raw_len = 5, .comp_len = 5, .compressed = false};
  EXPECT_EQ(decode_index_slot(slot_with(raw)), raw);
  // The state byte is not looked at.
  Bytes any_state = slot_with(raw);
  // Callers have to check the state themselves before they use a decoded location.
  any_state[57] = 0xEE;
  EXPECT_EQ(decode_index_slot(any_state), raw);
  // 63 bytes are refused although the location itself lies completely within them.
  Bytes short_slot = slot_with(raw);
  short_slot.pop_back();
  EXPECT_EQ(decode_index_slot(short_slot), std::nullopt);
}

TEST_F(MmapIndexTest, AFullTableEndsTheProbeAfterCapacitySlots) {
  // Opening accepts any power of two; this table has no empty slot at all.
  constexpr std::uint64_t cap = 4;
  std::vector<IndexEntry> items;
  // Each hash starts at its own slot, so the four items fill the table without collisions.
  for (std::uint64_t i = 0; i < cap; ++i) items.push_back({hash_at_slot(i, cap), location_for(i)});
  const MmapIndex index = open_hand_made(hand_made_table(cap, items));
  EXPECT_EQ(index.count(), cap);
  for (const IndexEntry& e : items) EXPECT_EQ(index.get(e.hash), e.location);
  CapturedEvents events;
  // Tag 9 gives hashes that are not stored. Without an empty slot to stop at, the probe must give
  // up after four steps, or it would circle forever.
  for (std::uint64_t i = 0; i < cap; ++i) EXPECT_EQ(index.get(hash_at_slot(i, cap, 9)), std::nullopt);
  EXPECT_EQ(events.size(), 0u);
}

TEST_F(MmapIndexTest, ConcurrentLookupsSeeTheSameAnswers) {
  const auto items = entries(20000);
  auto written = MmapIndex::write_generation(index_dir(), 1, items, items.size());
  ASSERT_TRUE(written.has_value());
  // A 4 MiB table: its trailer was hashed on the pool and must equal the
  // one-pass digest.
  const Bytes file = vesk_testing::read_bytes(written->path());
  // 20000 entries need 40000 slots, rounded up to 65536, which makes 4 MiB plus 64 bytes.
  ASSERT_GT(file.size(), 1u << 20);
  const auto one_pass = blake3_digest(std::span<const std::uint8_t>(file.data(), file.size() - 32));
  EXPECT_TRUE(std::equal(one_pass.bytes.begin(), one_pass.bytes.end(), file.end() - 32));
  EXPECT_TRUE(open_mmap_index(written->path()).has_value());

  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element. The vector must not be
  // resized while they run.
  std::vector<std::size_t> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      // Starting at t with a step of 3 makes the threads overlap: threads 0, 3 and 6 read many of
      // the same keys at the same time.
      for (std::size_t i = t; i < items.size(); i += 3)
        if (written->get(items[i].hash) != items[i].location) ++wrong[t];
      // The iterator holds a position, so each thread takes its own and only the index is shared.
      auto it = written->iter();
      std::size_t n = 0;
      while (it.next()) ++n;
      if (n != items.size()) ++wrong[t];
    });
  }
  // The threads refer to locals of this test, so they must be joined before the counters are read
  // and the index is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<std::size_t>(wrong.size(), 0));
}

TEST_F(MmapIndexTest, RefusesCapacitiesThatCannotBeBuilt) {
  // Claims a length but yields nothing, so a refusal must come from the reported or expected
  // number alone.
  struct HugeSource final : IndexEntrySource {
    std::uint64_t len;
    explicit HugeSource(std::uint64_t l) : len(l) {}
    std::uint64_t reported_len() const override { return len; }
    std::optional<IndexEntry> next() override { return std::nullopt; }
  };
  struct Case {
    std::uint64_t reported;
    std::uint64_t expected;
    std::string message;
  };
  // Three different limits: 2^63 doubled no longer fits in 64 bits. 2^62 + 1 doubled is 2^63 + 2,
  // and the next power of two would be 2^64. 2^58 doubled gives a valid capacity of 2^59, but at
  // 64 bytes a slot the file length overflows.
  const Case cases[] = {
      {std::uint64_t{1} << 63, 0, "Index capacity overflow"},
      {0, (std::uint64_t{1} << 62) + 1, "Index capacity overflow"},
      {std::uint64_t{1} << 58, 0, "Index capacity overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HugeSource source(c.reported);
    auto r = MmapIndex::write_generation(index_dir(), 1, source, c.expected);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument);
    EXPECT_EQ(r.error().message(), c.message);
    // No staged file is left behind. The folder itself must exist by now, as listing a missing one
    // would throw.
    EXPECT_TRUE(names_in(index_dir()).empty());
  }
}

}  // namespace mmap_index_test
}  // namespace vesk_cas::mmap_index
