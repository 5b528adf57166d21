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
// 0 or 1 and its location is valid. Anything after the first record that is not
// kept is a torn tail: the repairing replay cuts it off (with a warning), the
// strict replay asks for an index rebuild and leaves the file alone.
//
// Diagnostic events: WARN, target "vesk_cas::hot_journal".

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
  HotJournal(std::optional<oslayer::file::File> file, std::filesystem::path path,
             std::uint64_t generation)
      : file_(std::move(file)), path_(std::move(path)), generation_(generation) {}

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

 private:
  friend CoreResult<void> append_journal_records(HotJournal& journal,
                                                 std::span<const JournalRecord> records,
                                                 bool sync);

  std::optional<oslayer::file::File> file_;
  std::filesystem::path path_;
  std::uint64_t generation_ = 0;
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
// after the last good record. Returns the journal open for appending with the
// records kept.
CoreResult<ReplayedJournal> replay_hot_journal(const std::filesystem::path& index_dir,
                                               std::uint64_t generation);

// Opens the journal as the store does at start-up: nothing is repaired. Any
// doubt about the file (missing, short, foreign header, a torn tail) gives
// RebuildNeeded; errors are only failures to take the length or to reopen.
CoreResult<StrictOpen> open_hot_journal_strict(const std::filesystem::path& index_dir,
                                               std::uint64_t generation);

// Appends records in writes of up to 128 records; with `sync` one flush to
// disk after the last write. An empty batch is a no-op, even without a handle.
// A failed write is returned at once; batches already written stay.
CoreResult<void> append_journal_records(HotJournal& journal, std::span<const JournalRecord> records,
                                        bool sync);

// Writes a fresh header at `path` (replacing any file there) and opens it for
// appending. The header is always synced.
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
