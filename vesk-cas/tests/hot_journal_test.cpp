/*
 * Exercises the journal that records where chunks lie, comparing the file on disk byte for byte
 * with journals that the helpers build by hand. Such a file is a 16-byte header, holding the magic
 * and the generation, followed by 64-byte records. Two ways of opening it are set against each
 * other: the strict one leaves the file unchanged and asks for a rebuild when it finds damage,
 * while the repairing one keeps the good prefix and cuts the rest. Since records(n) is a prefix of
 * records(m) for a larger m, a test can tell exactly how many records survived. Write, sync, open
 * and rename errors come from armed fault scripts.
 */
#include "vesk-cas/hot_journal.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/bytes.hpp"
#include "oslayer/fault.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_cas::hot_journal {
namespace hot_journal_test {

namespace fs = std::filesystem;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_core::hash::blake3_digest;
using vesk_core::error::CoreErrorKind;
using vesk_testing::CapturedEvents;
using vesk_testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGen = 7;

// Every third record, starting with 0, is stored as is with equal lengths; the others claim half
// the raw length. Record 1 has raw_len 100 + 37 = 137 and comp_len 68, which the damage table
// expects to see in a warning. The values depend on i alone, so two calls yield equal records, and
// the smallest frame_offset is 12.
JournalRecord record(std::uint64_t i) {
  const bool compressed = i % 3 != 0;
  const auto raw = static_cast<std::uint32_t>(100 + i * 37);
  return JournalRecord{
      .hash = blake3_digest(fmt::format("chunk-{}", i)),
      .location = location::ChunkLocation{.frame_offset = 12 + i * 1000,
                                .pack_id = static_cast<std::uint32_t>(i % 5),
                                .pack_epoch = static_cast<std::uint32_t>(2 + i % 2),
                                .raw_len = raw,
                                .comp_len = compressed ? raw / 2 : raw,
                                .compressed = compressed}};
}

std::vector<JournalRecord> records(std::uint64_t n) {
  std::vector<JournalRecord> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(record(i));
  return out;
}

// The generation follows the eight magic bytes with its lowest byte first, so generation 7 gives
// 07 and then seven zero bytes.
Bytes header_bytes(std::uint64_t generation) {
  Bytes out = {'V', 'E', 'S', 'K', 'W', 'A', 'L', '1'};
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(generation >> (8 * i)));
  return out;
}

// A journal file built by hand: the header, then each record's 64 bytes.
Bytes journal_bytes(std::uint64_t generation, std::uint64_t n) {
  Bytes out = header_bytes(generation);
  for (const auto& r : records(n)) {
    const auto b = encode_journal_record(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Re-signs record `index` after a hand edit, so only the edited rule fails.
void reseal_record(Bytes& file, std::size_t index) {
  // The checksum covers the first 60 bytes of the record and fills its last four. For index 1 the
  // record starts at 16 + 64 = 80 and the checksum is written at 140.
  std::uint8_t* rec = file.data() + kJournalHeaderLen + index * kJournalRecordLen;
  oslayer::bytes::store_le32(rec + 60, journal_record_checksum(std::span<const std::uint8_t, 60>(rec, 60)));
}

// Opens the journal with the repairing replay, so the call may itself create or cut the file; a
// test that needs the bytes from before the repair must read them first. A failed replay is
// recorded as a test failure and gives an empty list. The journal object is gone by the time the
// caller has the records.
std::vector<JournalRecord> replayed(const fs::path& dir, std::uint64_t generation) {
  auto r = replay_hot_journal(dir, generation);
  if (!r) ADD_FAILURE() << r.error().to_string();
  return r ? r->records : std::vector<JournalRecord>{};
}

// Null means either an error or a request to rebuild. The pointer leads into r, so the result must
// stay alive in a named variable for as long as the pointer is used.
ReplayedJournal* opened(CoreResult<StrictOpen>& r) {
  if (!r) return nullptr;
  return std::get_if<ReplayedJournal>(&*r);
}

// An error is not a rebuild request: it gives false, just as a journal that opened does.
bool rebuild_needed(const CoreResult<StrictOpen>& r) {
  return r && std::holds_alternative<RebuildNeeded>(*r);
}

class HotJournalTest : public ::testing::Test {
 protected:
  fs::path index_dir() const { return dir_ / "index"; }
  fs::path journal_path() const { return index_dir() / "hot-journal.wal"; }
  void write_journal(const Bytes& bytes) const { vesk_testing::write_file(journal_path(), bytes); }
  Bytes journal_on_disk() const { return vesk_testing::read_bytes(journal_path()); }

  TempDir dir_;
  oslayer::fault::Guard faults_;
};

TEST_F(HotJournalTest, RecordLayoutAndChecksumAreByteExact) {
  // The offset and the pack numbers are made of distinct bytes, so swapped fields or a wrong byte
  // order would show. comp_len 1234 is 0x04D2 and must be stored as D2 04 00 00.
  const JournalRecord r{.hash = blake3_digest("x"),
                        .location = location::ChunkLocation{.frame_offset = 0x0102030405060708ULL,
                                                  .pack_id = 0x11223344,
                                                  .pack_epoch = 0x55667788,
                                                  .raw_len = 5000,
                                                  .comp_len = 1234,
                                                  .compressed = true}};
  const auto b = encode_journal_record(r);
  EXPECT_TRUE(std::equal(r.hash.bytes.begin(), r.hash.bytes.end(), b.begin()));
  // Bytes 0 to 31 are the hash, 32 to 59 the value and 60 to 63 the checksum. The damage helpers
  // further down rely on the same layout: frame_offset at 36, comp_len at 44 and the codec byte at
  // 56.
  const Bytes value(b.begin() + 32, b.begin() + 60);
  const Bytes expected_value = {0x44, 0x33, 0x22, 0x11,                          // pack_id
                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // frame_offset
                                0xD2, 0x04, 0x00, 0x00,                          // comp_len 1234
                                0x88, 0x13, 0x00, 0x00,                          // raw_len 5000
                                0x88, 0x77, 0x66, 0x55,                          // pack_epoch
                                0x01,                                            // zstd
                                0x00, 0x00, 0x00};
  EXPECT_EQ(value, expected_value);

  // The checksum: BLAKE3 over the unwritten domain text then bytes 0..60,
  // first four digest bytes kept in digest order.
  Bytes signed_bytes = {'V', 'E', 'S', 'K', 'W', 'A', 'L', '_', 'R', 'E', 'C', '_', 'V', '1'};
  signed_bytes.insert(signed_bytes.end(), b.begin(), b.begin() + 60);
  const auto digest = blake3_digest(signed_bytes);
  EXPECT_TRUE(std::equal(b.begin() + 60, b.end(), digest.bytes.begin()));
  // The checksum is the first four digest bytes loaded as a little-endian number. Storing it with
  // store_le32, as reseal_record does, puts the bytes back in digest order.
  EXPECT_EQ(journal_record_checksum(std::span(b).first<60>()),
            oslayer::bytes::load_le32(digest.bytes.data()));
}

TEST_F(HotJournalTest, EveryRecordSurvivesACleanClose) {
  const auto want = records(300);
  {
    auto r = replay_hot_journal(index_dir(), kGen);  // creates the folder and the journal
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->records.empty());
    EXPECT_EQ(r->journal.generation(), kGen);
    // Two appends, the first without a sync, must leave the same bytes as one hand-built file,
    // with no gap or second header between them. The block ends before the disk is read, so the
    // journal object is already destroyed by then.
    ASSERT_TRUE(append_journal_records(r->journal, std::span(want).first(1), false));
    ASSERT_TRUE(append_journal_records(r->journal, std::span(want).subspan(1), true));
  }
  EXPECT_EQ(journal_on_disk(), journal_bytes(kGen, 300));
  EXPECT_EQ(replayed(index_dir(), kGen), want);

  auto strict = open_hot_journal_strict(index_dir(), kGen);
  auto* j = opened(strict);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->records, want);
  EXPECT_EQ(j->journal.path(), journal_path());

  // The strict journal appends after what it replayed.
  auto more = records(302);
  // records(302) begins with the same 300 records, so only its last two are appended and the
  // replay must equal the whole list.
  ASSERT_TRUE(append_journal_records(j->journal, std::span(more).subspan(300), true));
  EXPECT_EQ(replayed(index_dir(), kGen), more);
}

TEST_F(HotJournalTest, AppendsInBatchesOf128WithOneFlush) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  faults_.arm(Op::Write, Script().on_path("hot-journal"));
  faults_.arm(Op::Fsync, Script().on_path("hot-journal"));
  // 300 records need three writes, 128 + 128 + 44, and the one sync serves the whole call rather
  // than each batch. Scripts without a failure in them only count the calls whose path matches.
  ASSERT_TRUE(append_journal_records(r->journal, records(300), true));
  EXPECT_EQ(oslayer::fault::hits(Op::Write), 3u);
  EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 1u);

  // Arming again starts the counters afresh: a full batch of 128 then counts as one write, not as
  // the fourth.
  faults_.arm(Op::Write, Script().on_path("hot-journal"));
  faults_.arm(Op::Fsync, Script().on_path("hot-journal"));
  ASSERT_TRUE(append_journal_records(r->journal, records(128), false));
  EXPECT_EQ(oslayer::fault::hits(Op::Write), 1u);
  EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 0u);
  // An empty append writes nothing and skips the sync even when one is asked for, so both counters
  // stay where they were.
  ASSERT_TRUE(append_journal_records(r->journal, {}, true));
  EXPECT_EQ(oslayer::fault::hits(Op::Write), 1u);
  EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 0u);
}

// The store stops at any byte of a write: whatever part of the last record
// reached the file, both replays keep exactly the records before it.
TEST_F(HotJournalTest, CutInsideTheLastRecordKeepsEveryEarlierRecord) {
  const Bytes full = journal_bytes(kGen, 4);
  // Three whole records end at 16 + 3 * 64 = 208. The loop covers file lengths 208 to 271, one
  // byte short of the fourth record's end. At 208 nothing is torn, so that pass alone must open
  // strictly and without a warning.
  const std::size_t last = kJournalHeaderLen + 3 * kJournalRecordLen;
  const auto want = records(3);
  for (std::size_t cut = last; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes torn(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));

    // The strict open has to come first: the repairing replay shortens the file to 208 bytes,
    // after which there is no damage left to find.
    write_journal(torn);
    CapturedEvents strict_events;
    auto strict = open_hot_journal_strict(index_dir(), kGen);
    if (cut == last) {
      ASSERT_NE(opened(strict), nullptr);
      EXPECT_EQ(opened(strict)->records, want);
    } else {
      EXPECT_TRUE(rebuild_needed(strict));
      EXPECT_EQ(journal_on_disk(), torn);  // left as it is
      ASSERT_EQ(strict_events.warnings(kEventTarget).size(), 1u);
      EXPECT_EQ(*strict_events.warnings()[0].field("valid_bytes"), std::to_string(last));
      EXPECT_EQ(*strict_events.warnings()[0].field("file_len"), std::to_string(cut));
    }

    CapturedEvents events;
    EXPECT_EQ(replayed(index_dir(), kGen), want);
    EXPECT_EQ(journal_on_disk(), Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(last)));
    EXPECT_EQ(events.warnings(kEventTarget).size(), cut == last ? 0u : 1u);
  }
}

// One journal file and what both ways of opening it must do with it. The two strict flags differ
// on purpose: an empty file, a short header, another magic or another generation asks for a
// rebuild without a warning, while damage after a good header also logs one.
struct Damage {
  const char* name;
  Bytes file;
  std::size_t kept;               // records both replays keep
  std::size_t repaired_len;       // file length after the repairing replay
  std::vector<const char*> warnings;  // the repairing replay's, in order
  // (field, value) pairs the first warning must carry
  std::vector<std::pair<const char*, std::string>> fields;
  bool strict_rebuild;
  bool strict_warns;
};

Bytes flipped_bit_in_second_of_five() {
  Bytes b = journal_bytes(kGen, 5);
  // Byte 40 of the second record lies inside frame_offset, at file position 16 + 64 + 40 = 120.
  // The stored checksum is left alone, so the checksum test fails, and the three intact records
  // after it are given up as well.
  b[kJournalHeaderLen + kJournalRecordLen + 40] ^= 0x10;
  return b;
}

Bytes with_codec_byte(std::uint8_t codec) {
  Bytes b = journal_bytes(kGen, 3);
  // With the record resealed its checksum agrees again, so the refusal has to come from decoding
  // the codec byte.
  b[kJournalHeaderLen + kJournalRecordLen + 56] = codec;
  reseal_record(b, 1);
  return b;
}

Bytes with_frame_offset(std::uint64_t offset) {
  Bytes b = journal_bytes(kGen, 3);
  // frame_offset starts at 36, after the 32-byte hash and the 4-byte pack_id. The resealed record
  // still decodes, so it is the bounds rule that must refuse it.
  oslayer::bytes::store_le64(b.data() + kJournalHeaderLen + kJournalRecordLen + 36, offset);
  reseal_record(b, 1);
  return b;
}

// A stored-as-is record whose lengths differ breaks the slot rules too.
Bytes raw_record_with_other_comp_len() {
  Bytes b = journal_bytes(kGen, 1);  // record 0 is stored as is
  // comp_len drops from 100 to 99 while raw_len stays 100. No record precedes this one, so nothing
  // is kept and the repaired file is just its header.
  oslayer::bytes::store_le32(b.data() + kJournalHeaderLen + 44, 99);
  reseal_record(b, 0);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first 24 bytes of a fourth record reached the file, the rest of its
// room did not.
Bytes torn_fourth_record_then_zeros() {
  Bytes b = journal_bytes(kGen, 4);
  // The file ends at 208 + 24 + 40 + 128 = 400 bytes, exactly six record slots after the header.
  // Its length therefore gives no sign of the tear; only the failed checksum of the fourth slot
  // does.
  b.resize(kJournalHeaderLen + 3 * kJournalRecordLen + 24);
  return concat(b, Bytes(40 + 2 * kJournalRecordLen, 0));
}

// The repairing replay must log these texts word for word. SHORT and MAGIC stand alone, because
// the whole file is reset, while a message about a bad record is followed by TRAILING for the cut.
const char* const SHORT = "HotJournal shorter than 16-byte header; resetting WAL";
const char* const MAGIC = "HotJournal magic mismatch or unreadable header; resetting WAL";
const char* const CHECKSUM = "HotJournal record checksum mismatch; truncating tail";
const char* const DECODE = "HotJournal record decode failed; truncating tail";
const char* const BOUNDS = "HotJournal recovered out-of-bounds record; truncating tail";
const char* const TRAILING = "Truncating trailing corrupt/partial HotJournal WAL bytes";

std::vector<Damage> damage_cases() {
  // In the rows below, the repaired length is 16 bytes of header plus 64 for each kept record: one
  // record gives 80 and three give 208. Where a row expects an offset field, it is the start of
  // the first bad record and so equals that length. A header that is missing, short or of another
  // magic or generation keeps no records and is replaced by a fresh one.
  Bytes other_magic = journal_bytes(kGen, 2);
  other_magic[7] = '2';
  return {
      {"Empty", {}, 0, 16, {}, {}, true, false},
      {"TenBytes", Bytes(10, 0xAB), 0, 16, {SHORT}, {{"file_len", "10"}}, true, false},
      {"HeaderOnly", header_bytes(kGen), 0, 16, {}, {}, false, false},
      {"TenTrailingBytes", concat(journal_bytes(kGen, 3), Bytes(10, 0xEE)), 3, 208, {TRAILING},
       {{"valid_bytes", "208"}, {"file_len", "218"}}, true, true},
      {"FlippedBitInSecondOfFive", flipped_bit_in_second_of_five(), 1, 80, {CHECKSUM, TRAILING},
       {{"offset", "80"}}, true, true},
      {"CodecByteTwo", with_codec_byte(2), 1, 80, {DECODE, TRAILING}, {{"offset", "80"}}, true, true},
      {"FrameOffsetFive", with_frame_offset(5), 1, 80, {BOUNDS, TRAILING},
       {{"offset", "80"}, {"frame_offset", "5"}, {"raw_len", "137"}, {"comp_len", "68"}}, true, true},
      {"RawWithOtherLength", raw_record_with_other_comp_len(), 0, 16, {BOUNDS, TRAILING},
       {{"offset", "16"}, {"comp_len", "99"}, {"raw_len", "100"}}, true, true},
      // Zeros end the journal only when nothing but zeros follows them.
      {"ZerosThenAByte", concat(journal_bytes(kGen, 3), concat(Bytes(200, 0), Bytes(1, 0xEE))), 3, 208,
       {CHECKSUM, TRAILING}, {{"offset", "208"}}, true, true},
      {"TornRecordThenZeros", torn_fourth_record_then_zeros(), 3, 208, {CHECKSUM, TRAILING},
       {{"offset", "208"}}, true, true},
      {"OtherGeneration", journal_bytes(kGen + 1, 3), 0, 16, {}, {}, true, false},
      {"OtherMagic", other_magic, 0, 16, {MAGIC}, {}, true, false},
  };
}

class HotJournalDamage : public HotJournalTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(HotJournalDamage, StrictAsksForRebuildAndRepairKeepsTheGoodPrefix) {
  const Damage& c = GetParam();
  const auto want = records(c.kept);

  write_journal(c.file);
  {
    CapturedEvents events;
    auto strict = open_hot_journal_strict(index_dir(), kGen);
    ASSERT_TRUE(strict) << strict.error().to_string();
    if (c.strict_rebuild) {
      EXPECT_TRUE(rebuild_needed(strict));
    } else {
      ASSERT_NE(opened(strict), nullptr);
      EXPECT_EQ(opened(strict)->records, want);
    }
    EXPECT_EQ(events.warnings(kEventTarget).size(), c.strict_warns ? 1u : 0u);
  }
  EXPECT_EQ(journal_on_disk(), c.file);  // the strict replay repairs nothing

  CapturedEvents events;
  EXPECT_EQ(replayed(index_dir(), kGen), want);
  const auto on_disk = journal_on_disk();
  ASSERT_EQ(on_disk.size(), c.repaired_len);
  // The repaired file must equal a fresh journal with the kept records, under kGen even where the
  // damaged file carried kGen + 1.
  const Bytes expected_prefix = c.kept == 0 ? header_bytes(kGen) : journal_bytes(kGen, c.kept);
  EXPECT_EQ(on_disk, expected_prefix);

  const auto warnings = events.warnings(kEventTarget);
  ASSERT_EQ(warnings.size(), c.warnings.size());
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i].message, c.warnings[i]);
    ASSERT_NE(warnings[i].field("path"), nullptr);
    EXPECT_EQ(*warnings[i].field("path"), journal_path().string());
  }
  // These fields belong to the first warning. A row without warnings lists no fields either, so
  // warnings[0] is not touched when the list is empty.
  for (const auto& [name, value] : c.fields) {
    ASSERT_NE(warnings[0].field(name), nullptr) << name;
    EXPECT_EQ(*warnings[0].field(name), value) << name;
  }
  if (c.warnings.size() == 2) {  // a bad record, then the cut after it
    EXPECT_EQ(*warnings[1].field("valid_bytes"), std::to_string(c.repaired_len));
    EXPECT_EQ(*warnings[1].field("file_len"), std::to_string(c.file.size()));
  }

  // The repaired journal now opens strictly.
  auto strict = open_hot_journal_strict(index_dir(), kGen);
  ASSERT_NE(opened(strict), nullptr);
  EXPECT_EQ(opened(strict)->records, want);
}

// GoogleTest builds the test names from Damage::name, so the names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HotJournalDamage, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Zeros after the last record are the room a reserving writer left: both
// replays end the journal there without a warning, leave the file as it is,
// and the next append goes after the last record.
TEST_F(HotJournalTest, ZeroedTailEndsTheJournal) {
  struct Case {
    const char* name;
    std::size_t zeros;
  };
  // After 208 bytes of header and records, the files are 464, 256 and 209 bytes long. The last two
  // have less zeroed room than one record needs, so the later append must overwrite the zeros and
  // also lengthen the file to 272 bytes; the first file stays at 464.
  const Case cases[] = {{"whole records", 4 * kJournalRecordLen}, {"part of a record", 48}, {"one byte", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = concat(journal_bytes(kGen, 3), Bytes(c.zeros, 0));
    write_journal(file);
    CapturedEvents events;
    {
      auto strict = open_hot_journal_strict(index_dir(), kGen);
      ASSERT_NE(opened(strict), nullptr);
      EXPECT_EQ(opened(strict)->records, records(3));
      // end() must stop after the last record, at 208, and not at the file's length, or the next
      // append would leave zeros between records.
      EXPECT_EQ(opened(strict)->journal.end(), journal_bytes(kGen, 3).size());
    }
    {
      auto r = replay_hot_journal(index_dir(), kGen);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->records, records(3));
      EXPECT_EQ(journal_on_disk(), file);
      const auto four = records(4);
      ASSERT_TRUE(append_journal_records(r->journal, std::span(four).subspan(3), false));
    }
    EXPECT_EQ(events.warnings(kEventTarget).size(), 0u);
    const Bytes appended = journal_bytes(kGen, 4);
    const Bytes on_disk = journal_on_disk();
    ASSERT_EQ(on_disk.size(), std::max(file.size(), appended.size()));
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), on_disk.begin()));
    EXPECT_EQ(replayed(index_dir(), kGen), records(4));
  }
}

// A reserving journal's first syncing append writes zeroed room after its
// records under its one sync; appends into the room leave the file's length
// alone, and one that runs past it makes new room.
TEST_F(HotJournalTest, ReservingJournalAppendsIntoZeroedRoom) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  r->journal.set_reserve(true);
  // Ten records more than the reserved bytes can hold. The room laid out by the first append ends
  // only three records further on, so the last append has to run past it.
  const auto want = records(kJournalReserveBytes / kJournalRecordLen + 10);
  const auto room_len = [](std::size_t n) {
    return kJournalHeaderLen + n * kJournalRecordLen + kJournalReserveBytes;
  };

  faults_.arm(Op::Fsync, Script().on_path("hot-journal"));
  ASSERT_TRUE(append_journal_records(r->journal, std::span(want).first(3), true));
  EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 1u);
  EXPECT_EQ(journal_on_disk(), concat(journal_bytes(kGen, 3), Bytes(kJournalReserveBytes, 0)));

  // Into the room, synced or not: the length stays.
  ASSERT_TRUE(append_journal_records(r->journal, std::span(want).subspan(3, 2), false));
  ASSERT_TRUE(append_journal_records(r->journal, std::span(want).subspan(5, 100), true));
  // Still room_len(3), although 105 records are now in the file: the room was laid out after the
  // third record and is used up from the front.
  EXPECT_EQ(fs::file_size(journal_path()), room_len(3));
  EXPECT_EQ(replayed(index_dir(), kGen), std::vector(want.begin(), want.begin() + 105));

  // Past the room: new room after the last record.
  ASSERT_TRUE(append_journal_records(r->journal, std::span(want).subspan(105), true));
  EXPECT_EQ(fs::file_size(journal_path()), room_len(want.size()));
  EXPECT_EQ(replayed(index_dir(), kGen), want);
  auto strict = open_hot_journal_strict(index_dir(), kGen);
  ASSERT_NE(opened(strict), nullptr);
  EXPECT_EQ(opened(strict)->records, want);

  // A reset drops the room with the old records; the setting stays.
  ASSERT_TRUE(r->journal.reset(kGen + 1, true));
  EXPECT_EQ(journal_on_disk(), header_bytes(kGen + 1));
  ASSERT_TRUE(append_journal_records(r->journal, std::span(want).first(2), true));
  EXPECT_EQ(journal_on_disk(), concat(journal_bytes(kGen + 1, 2), Bytes(kJournalReserveBytes, 0)));
}

// Room that cannot be written is only missed: the records are synced all the
// same, and the next syncing append tries again.
TEST_F(HotJournalTest, RoomThatCannotBeWrittenLeavesTheAppendWhole) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  r->journal.set_reserve(true);
  // The first write carries the records and passes; the second, for the room, meets a full disk.
  // The append must still report success, with its one sync done and no zeros in the file.
  faults_.arm(Op::Write, Script().on_path("hot-journal").pass(1).fail(oslayer::win_error::kDiskFull, 1));
  faults_.arm(Op::Fsync, Script().on_path("hot-journal"));
  ASSERT_TRUE(append_journal_records(r->journal, records(3), true));
  EXPECT_EQ(oslayer::fault::hits(Op::Fsync), 1u);
  oslayer::fault::disarm(Op::Write);
  EXPECT_EQ(journal_on_disk(), journal_bytes(kGen, 3));

  const auto four = records(4);
  ASSERT_TRUE(append_journal_records(r->journal, std::span(four).subspan(3), true));
  EXPECT_EQ(journal_on_disk(), concat(journal_bytes(kGen, 4), Bytes(kJournalReserveBytes, 0)));
  EXPECT_EQ(replayed(index_dir(), kGen), four);
}

TEST_F(HotJournalTest, MissingJournal) {
  // The strict open answers a missing journal with a rebuild request and creates nothing, not even
  // the folder. The repairing replay then creates both without logging anything.
  auto strict = open_hot_journal_strict(index_dir(), kGen);
  EXPECT_TRUE(rebuild_needed(strict));
  EXPECT_FALSE(fs::exists(index_dir()));

  CapturedEvents events;
  EXPECT_TRUE(replayed(index_dir(), kGen).empty());
  EXPECT_EQ(journal_on_disk(), header_bytes(kGen));
  EXPECT_EQ(events.size(), 0u);
}

// Only a journal that is not there is recreated; a journal that cannot be
// opened for another reason is left alone and the error returned.
TEST_F(HotJournalTest, OpenErrorsOtherThanMissingAreReturned) {
  write_journal(journal_bytes(kGen, 2));
  // Armed after the journal is written, so the replay is what meets the refusal. If this error
  // were taken for a missing file, the two records would be replaced by an empty journal.
  faults_.arm(Op::Open, Script().fail(oslayer::win_error::kAccessDenied));
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Io);
  oslayer::fault::disarm(Op::Open);
  EXPECT_EQ(journal_on_disk(), journal_bytes(kGen, 2));
}

// A write that fails halfway through a batch leaves the earlier batches and a
// part of the failed one; the next open treats that part as a torn tail.
TEST_F(HotJournalTest, FailedAppendLeavesATornTailThatReplayCuts) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  faults_.arm(Op::Write, Script().on_path("hot-journal").pass(1).short_write(100).fail(
                             oslayer::win_error::kDiskFull));
  // The 200 records go out as 128 and 72. The first write passes and the second stops after 100
  // bytes, which is one whole record of 64 and 36 bytes of the next. The replay therefore keeps
  // 128 + 1 = 129 records and cuts off those 36 bytes.
  auto appended = append_journal_records(r->journal, records(200), true);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind(), CoreErrorKind::Io);
  oslayer::fault::disarm(Op::Write);
  EXPECT_EQ(journal_on_disk().size(), 16u + 128 * 64 + 100);

  EXPECT_TRUE(rebuild_needed(open_hot_journal_strict(index_dir(), kGen)));
  EXPECT_EQ(replayed(index_dir(), kGen), records(129));
  EXPECT_EQ(journal_on_disk().size(), 16u + 129 * 64);
}

TEST_F(HotJournalTest, ResetLeavesOnlyTheNewHeader) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  ASSERT_TRUE(append_journal_records(r->journal, records(10), false));
  faults_.arm(Op::Fsync, Script());
  // The new header is staged in hot-journal.wal.tmp and renamed over the journal, so the old
  // records go in one step and the staged name must be free afterwards.
  ASSERT_TRUE(r->journal.reset(kGen + 1, true));
  EXPECT_GE(oslayer::fault::hits(Op::Fsync), 2u);  // the staged header and the folder
  EXPECT_EQ(r->journal.generation(), kGen + 1);
  EXPECT_EQ(journal_on_disk(), header_bytes(kGen + 1));
  EXPECT_FALSE(fs::exists(index_dir() / "hot-journal.wal.tmp"));

  ASSERT_TRUE(append_journal_records(r->journal, records(2), true));
  EXPECT_EQ(replayed(index_dir(), kGen + 1), records(2));

  ASSERT_TRUE(r->journal.reset(kGen + 2, false));
  EXPECT_EQ(journal_on_disk(), header_bytes(kGen + 2));
}

TEST_F(HotJournalTest, FailedResetKeepsTheOldJournal) {
  struct Case {
    const char* name;
    Op op;
    Script script;
  };
  // Each row stops the reset at a later step: writing the staged header, syncing it, renaming it.
  // The first two scripts match only the staged file's path, so the journal itself is not hit.
  const Case cases[] = {
      {"staging header cannot be written", Op::Write,
       Script().on_path("wal.tmp").fail(oslayer::win_error::kDiskFull)},
      {"staging header cannot be synced", Op::Fsync,
       Script().on_path("wal.tmp").fail(oslayer::win_error::kDiskFull)},
      {"rename refused", Op::Rename, Script().fail(oslayer::win_error::kAccessDenied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts without an index folder. The journal object of the row before was local to
    // its pass and is already destroyed here.
    fs::remove_all(index_dir());
    auto r = replay_hot_journal(index_dir(), kGen);
    ASSERT_TRUE(r);
    ASSERT_TRUE(append_journal_records(r->journal, records(3), false));

    faults_.arm(c.op, c.script);
    auto reset = r->journal.reset(kGen + 1, true);
    // Disarmed before the checks, because the append at the end of the row has to reach the disk.
    oslayer::fault::disarm_all();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), CoreErrorKind::Io);
    // Generation, handle and append position must all still belong to the old file, or the next
    // append would go to the wrong place or be refused.
    EXPECT_EQ(r->journal.generation(), kGen);
    EXPECT_TRUE(r->journal.has_handle());
    EXPECT_FALSE(fs::exists(index_dir() / "hot-journal.wal.tmp"));
    EXPECT_EQ(journal_on_disk(), journal_bytes(kGen, 3));

    // Still the same journal: appends go after the old records.
    const auto four = records(4);
    ASSERT_TRUE(append_journal_records(r->journal, std::span(four).subspan(3), true));
    EXPECT_EQ(replayed(index_dir(), kGen), records(4));
  }
}

TEST_F(HotJournalTest, JournalWithoutHandleRefusesUntilAResetSucceeds) {
  auto r = replay_hot_journal(index_dir(), kGen);
  ASSERT_TRUE(r);
  // The staged header opens; reopening the renamed journal does not.
  faults_.arm(Op::Open, Script().pass(1).fail(oslayer::win_error::kSharingViolation));
  auto reset = r->journal.reset(kGen + 1, false);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), CoreErrorKind::Io);
  // Here the failure comes after the rename: the disk already has the new generation, but the
  // object has no file to write to. Later writes and syncs must then be refused with a Database
  // error instead of seeming to succeed.
  EXPECT_FALSE(r->journal.has_handle());
  EXPECT_EQ(journal_on_disk(), header_bytes(kGen + 1));  // the rename did happen

  for (auto result : {append_journal_records(r->journal, records(1), false), r->journal.sync()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreErrorKind::Database);
    EXPECT_EQ(result.error().message(), "HotJournal file handle missing");
  }
  // With no records there is nothing to write, so the missing handle does not matter and the call
  // succeeds.
  EXPECT_TRUE(append_journal_records(r->journal, {}, true));

  // Another reset stages, renames and opens a new file, which gives the journal its handle back.
  ASSERT_TRUE(r->journal.reset(kGen + 2, true));
  EXPECT_TRUE(r->journal.has_handle());
  ASSERT_TRUE(append_journal_records(r->journal, records(1), true));
  EXPECT_TRUE(r->journal.sync());
  EXPECT_EQ(replayed(index_dir(), kGen + 2), records(1));
}

TEST_F(HotJournalTest, CreateAndHeaderWriteReplaceAnyFile) {
  write_journal(journal_bytes(kGen, 3));
  auto created = create_hot_journal(journal_path(), 42);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->generation(), 42u);
  EXPECT_EQ(journal_on_disk(), header_bytes(42));

  // All eight generation bytes are 0xFF, so a value cut to 32 bits on its way to the file would
  // show.
  ASSERT_TRUE(write_journal_header(journal_path(), 0xFFFFFFFFFFFFFFFFULL, false));
  EXPECT_EQ(journal_on_disk(), header_bytes(0xFFFFFFFFFFFFFFFFULL));

  // Writing a header does not create folders, unlike replay_hot_journal; a missing parent comes
  // back as an Io error.
  auto missing_dir = write_journal_header(dir_ / "absent" / "hot-journal.wal", 1, true);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), CoreErrorKind::Io);
}

}  // namespace hot_journal_test
}  // namespace vesk_cas::hot_journal
