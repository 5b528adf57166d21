#pragma once
// The hot journal: "hot-journal.wal" in the store's index folder records where
// each chunk stored since the last index generation lives, so the store can
// rebuild its in-memory hot map after a restart without scanning packs.
//
// All integers little-endian.
//
// Header (16 bytes):
//   0   8  magic "VESKWAL1"
//   8   8  generation u64: the index generation this journal extends
//
// Records, back to back after the header (64 bytes each):
//   0   32 chunk hash
//   32  4  pack_id u32           ChunkLocation value: the same places
//   36  8  frame_offset u64      as in an index slot (location.hpp)
//   44  4  comp_len u32
//   48  4  raw_len u32
//   52  4  pack_epoch u32
//   56  1  codec byte (0 raw, 1 zstd)
//   57  3  zero (not checked when read)
//   60  4  checksum u32: first 4 bytes (LE) of BLAKE3("VESKWAL_REC_V1" || bytes 0..60)
//
// A record is kept on replay only when its checksum matches, its codec byte is
// 0 or 1 and its location is valid. Zero bytes to the end of the file after the
// last kept record are unused room a syncing writer reserved ahead of its
// appends (an all-zero record never checks out): the journal ends there. Any
// other bytes after the first record that is not kept are a torn tail: the
// repairing replay cuts it off (with a warning), the strict replay asks for an
// index rebuild and leaves the file alone.
//
// Diagnostic events: WARN, target "vesk_cas::hot_journal".

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "oslayer/file.hpp"
#include "vesk-cas/location.hpp"
#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cas::hot_journal {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

inline constexpr std::array<std::uint8_t, 8> kJournalMagic = {'V', 'E', 'S', 'K', 'W', 'A', 'L', '1'};
// Fed to the record checksum ahead of the record; never written.
inline constexpr std::string_view kRecordChecksumDomain = "VESKWAL_REC_V1";
inline constexpr std::string_view kJournalFileName = "hot-journal.wal";

inline constexpr std::size_t kJournalHeaderLen = 16;
inline constexpr std::size_t kJournalRecordLen = 64;
// Record bytes covered by the checksum.
inline constexpr std::size_t kRecordCheckedLen = 60;
inline constexpr std::size_t kRecordCodecOffset = 56;
inline constexpr std::size_t kRecordChecksumOffset = 60;
// Records per write: 8 KiB.
inline constexpr std::size_t kAppendBatchRecords = 128;
// Zeroed room a reserving journal writes past its last record when an append
// runs past the room it had: 256 KiB, 4096 records.
inline constexpr std::size_t kJournalReserveBytes = 4096 * kJournalRecordLen;
inline constexpr std::size_t kReplayReadBuffer = 64 * 1024;

inline constexpr std::string_view kEventTarget = "vesk_cas::hot_journal";
inline constexpr std::string_view kHandleMissing = "HotJournal file handle missing";

static_assert(location::kLocationValueOffset + location::kLocationValueLen ==
              kRecordCodecOffset + 1);

// One record in memory: a chunk and where its frame lives.
struct JournalRecord {
  Blake3Hash hash;
  location::ChunkLocation location;
  friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
};

// The open journal. Used by one thread at a time (the store's journal lock);
// nothing here locks.
class HotJournal {
 public:
  // `end`: where the next record goes (the file position); `file_len`: the
  // file's length, zeroed room after `end` included.
  HotJournal(std::optional<oslayer::file::File> file, std::filesystem::path path,
             std::uint64_t generation, std::uint64_t end = 0, std::uint64_t file_len = 0)
      : file_(std::move(file)), path_(std::move(path)), generation_(generation), end_(end),
        file_len_(std::max(end, file_len)) {}

  // Flushes appended records to disk. Without a handle: Database
  // "HotJournal file handle missing".
  CoreResult<void> sync();

  // Replaces the journal with an empty one (header only) for `generation`,
  // through "hot-journal.wal.tmp" and a rename. On failure the old journal
  // stays, with its old generation (and open again when possible); when only
  // the final reopen fails the journal is left without a handle.
  CoreResult<void> reset(std::uint64_t generation, bool sync);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t generation() const { return generation_; }
  bool has_handle() const { return file_.has_value(); }
  // Where the next record goes.
  std::uint64_t end() const { return end_; }

  // A syncing append that runs past the file's end also writes
  // kJournalReserveBytes of zeros after its records, under the same sync.
  // The appends that follow overwrite that room, so their syncs flush data
  // only: the file's size, and so its metadata, does not change. Off by
  // default; kept across resets.
  void set_reserve(bool on) { reserve_ = on; }

 private:
  friend CoreResult<void> append_journal_records(HotJournal& journal,
                                                 std::span<const JournalRecord> records,
                                                 bool sync);

  std::optional<oslayer::file::File> file_;
  std::filesystem::path path_;
  std::uint64_t generation_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t file_len_ = 0;
  bool reserve_ = false;
};

// A journal opened by a replay, with the records it held.
struct ReplayedJournal {
  HotJournal journal;
  std::vector<JournalRecord> records;
};

// The strict replay's answer when the journal cannot be trusted as it is: the
// caller rebuilds the index from the packs.
struct RebuildNeeded {
  friend bool operator==(const RebuildNeeded&, const RebuildNeeded&) = default;
};

using StrictOpen = std::variant<ReplayedJournal, RebuildNeeded>;

// Opens `index_dir`/hot-journal.wal (creating the folder), repairing as it
// goes: a missing, empty, short or foreign journal (other magic or another
// generation) is recreated empty for `generation`; a torn tail is truncated
// after the last good record, a zeroed one is kept. Returns the journal open
// for appending after the last record kept, with the records kept.
CoreResult<ReplayedJournal> replay_hot_journal(const std::filesystem::path& index_dir,
                                               std::uint64_t generation);

// Opens the journal as the store does at start-up: nothing is repaired. Any
// doubt about the file (missing, short, foreign header, a torn tail that is
// not all zeros) gives RebuildNeeded; errors are only failures to take the
// length or to reopen.
CoreResult<StrictOpen> open_hot_journal_strict(const std::filesystem::path& index_dir,
                                               std::uint64_t generation);

// Appends records in writes of up to 128 records; with `sync` one flush of
// the file's data to disk after the last write (and of its size when that
// changed). An empty batch is a no-op, even without a handle. A failed write
// is returned at once; batches already written stay.
CoreResult<void> append_journal_records(HotJournal& journal, std::span<const JournalRecord> records,
                                        bool sync);

// Writes a fresh header at `path` (replacing any file there) and opens it for
// appending after it. The header is always synced.
CoreResult<HotJournal> create_hot_journal(const std::filesystem::path& path,
                                          std::uint64_t generation);

// Creates or truncates `path` to hold only the 16-byte header; with `sync` the
// file and its folder are flushed.
CoreResult<void> write_journal_header(const std::filesystem::path& path, std::uint64_t generation,
                                      bool sync);

// The checksum stored at record bytes 60..64.
std::uint32_t journal_record_checksum(std::span<const std::uint8_t, kRecordCheckedLen> record);

// The 64 stored bytes of a record, checksum included.
std::array<std::uint8_t, kJournalRecordLen> encode_journal_record(const JournalRecord& record);

}  // namespace vesk_cas::hot_journal
