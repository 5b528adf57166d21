/*
 * Keeps an append-only journal of chunk locations: a 16-byte header with a generation, then
 * fixed-length records with a checksum each. Appends write encoded records at end_, and replay
 * reads them back in order up to the first that does not decode. Replay repairs the file by
 * truncating it or starting afresh, while the strict open leaves its bytes alone and asks for a
 * rebuild. end_ marks where the next record goes and file_len_ how far the file is known to reach;
 * zeros between them are reserved room, which both openers accept as a regular end.
 */
#include "vesk-cas/hot_journal.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "oslayer/bytes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "vesk-cas/files.hpp"

namespace vesk_cas::hot_journal {

namespace {

using oslayer::IoError;
using oslayer::IoErrorKind;
using oslayer::IoResult;
using oslayer::events::field;
using oslayer::file::File;
using oslayer::file::OpenMode;
using vesk_core::error::CoreError;
using vesk_core::fail;

CoreError io(IoError e) { return CoreError::from_io(std::move(e)); }

std::filesystem::path journal_path_in(const std::filesystem::path& index_dir) {
  return index_dir / kJournalFileName;
}

// The journal is only ever appended to; a read-write handle positioned after
// the last record stands in for an append handle (only this thread writes it).
IoResult<File> open_for_append(const std::filesystem::path& path, std::uint64_t end) {
  auto file = File::open(path, OpenMode::ReadWrite);
  if (!file) return file;
  if (auto at = file->seek(end); !at) return std::unexpected(at.error());
  return file;
}

// Whether every byte of [from, to) reads as zero: the room a reserving
// writer left. A read failure counts as not zero.
bool zeros_from(const File& file, std::uint64_t from, std::uint64_t to) {
  // At most one read buffer, less for a short tail. With from equal to to, nothing is read and the
  // answer is true.
  std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(kReplayReadBuffer, to - from)));
  while (from < to) {
    const auto n = std::size_t(std::min<std::uint64_t>(piece.size(), to - from));
    const auto bytes = std::span(piece).first(n);
    if (!file.read_exact_at(bytes, from)) return false;
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; })) return false;
    from += n;
  }
  return true;
}

// The magic sits at offset 0 and the little-endian generation at offset 8, where header_matches
// and header_generation look for them.
std::array<std::uint8_t, kJournalHeaderLen> encode_header(std::uint64_t generation) {
  std::array<std::uint8_t, kJournalHeaderLen> out{};
  std::memcpy(out.data(), kJournalMagic.data(), kJournalMagic.size());
  oslayer::bytes::store_le64(out.data() + 8, generation);
  return out;
}

// Replay words its warning by the verdict; the strict open only asks whether it is Good.
enum class Verdict { Good, BadChecksum, BadCodec, OutOfBounds };

// record is filled only for Good and the three raw fields only for OutOfBounds; otherwise they
// keep their defaults.
struct Decoded {
  Verdict verdict = Verdict::Good;
  JournalRecord record;
  // The stored fields, for the out-of-bounds warning.
  std::uint32_t raw_len = 0;
  std::uint32_t comp_len = 0;
  std::uint64_t frame_offset = 0;
};

// Checks in the order the warnings name them: checksum, codec byte, location.
Decoded decode_record(std::span<const std::uint8_t, kJournalRecordLen> bytes) {
  Decoded out;
  const std::uint32_t stored = oslayer::bytes::load_le32(bytes.data() + kRecordChecksumOffset);
  // Comes first because the other fields mean nothing until the checksum has matched; a record
  // written only in part is normally stopped here.
  if (journal_record_checksum(bytes.first<kRecordCheckedLen>()) != stored) {
    out.verdict = Verdict::BadChecksum;
    return out;
  }
  // Only 0 and 1 pass. With the codec settled here, a later refusal by decode_location_value can
  // be reported as a location out of bounds.
  if (bytes[kRecordCodecOffset] > 1) {
    out.verdict = Verdict::BadCodec;
    return out;
  }
  const auto value =
      bytes.subspan<location::kLocationValueOffset, location::kLocationValueLen>();
  const auto loc = location::decode_location_value(value);
  if (!loc) {
    // The decoder returned no values, so the fields are read straight from their offsets within
    // the location value: 4 for the frame offset, 12 and 16 for the compressed and raw lengths.
    const std::uint8_t* p = value.data();
    out.verdict = Verdict::OutOfBounds;
    out.frame_offset = oslayer::bytes::load_le64(p + 4);
    out.comp_len = oslayer::bytes::load_le32(p + 12);
    out.raw_len = oslayer::bytes::load_le32(p + 16);
    return out;
  }
  std::memcpy(out.record.hash.bytes.data(), bytes.data(), Blake3Hash::size);
  out.record.location = *loc;
  return out;
}

// Sequential reads through a 64 KiB buffer.
class BufferedReader {
 public:
  // Holds a reference: the file must outlive the reader, and its position must not be moved by
  // others between reads.
  explicit BufferedReader(File& file) : file_(file), buffer_(kReplayReadBuffer) {}

  IoResult<void> read_exact(std::span<std::uint8_t> out) {
    // Drains the buffer, then refills it, so a record may straddle two fills: with 10 bytes left
    // and 30 wanted, 10 are copied, the buffer is refilled and the other 20 follow. On an error,
    // out may already be partly overwritten.
    while (!out.empty()) {
      if (pos_ == end_) {
        auto n = file_.read(buffer_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0)
          return std::unexpected(
              IoError::with_text(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
        pos_ = 0;
        end_ = *n;
      }
      const std::size_t take = std::min(out.size(), end_ - pos_);
      std::memcpy(out.data(), buffer_.data() + pos_, take);
      pos_ += take;
      out = out.subspan(take);
    }
    return {};
  }

 private:
  File& file_;
  std::vector<std::uint8_t> buffer_;
  // The unread bytes are [pos_, end_) of buffer_; when both are equal, a refill is due.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Replaces whatever is at path with an empty, synced journal and returns it without records.
CoreResult<ReplayedJournal> fresh_journal(const std::filesystem::path& path,
                                          std::uint64_t generation) {
  auto journal = VESK_TRY(create_hot_journal(path, generation));
  return ReplayedJournal{std::move(journal), {}};
}

bool header_matches(std::span<const std::uint8_t, kJournalHeaderLen> header) {
  return std::equal(kJournalMagic.begin(), kJournalMagic.end(), header.begin());
}

std::uint64_t header_generation(std::span<const std::uint8_t, kJournalHeaderLen> header) {
  return oslayer::bytes::load_le64(header.data() + 8);
}

}  // namespace

// The first four bytes of a BLAKE3 digest, read as little-endian. The domain string is hashed
// ahead of the record, so changing it would make existing records fail their check.
std::uint32_t journal_record_checksum(std::span<const std::uint8_t, kRecordCheckedLen> record) {
  vesk_core::hash::Blake3Hasher hasher;
  hasher.update(kRecordChecksumDomain);
  hasher.update(record);
  return oslayer::bytes::load_le32(hasher.finalize().data());
}

std::array<std::uint8_t, kJournalRecordLen> encode_journal_record(const JournalRecord& record) {
  // Starts as zeros, so a byte that neither the hash nor the location fills still has a fixed
  // value under the checksum.
  std::array<std::uint8_t, kJournalRecordLen> out{};
  std::memcpy(out.data(), record.hash.data(), Blake3Hash::size);
  location::encode_location_value(record.location,
                        std::span(out).subspan<location::kLocationValueOffset,
                                               location::kLocationValueLen>());
  // Computed last, because it covers the bytes put in place above.
  oslayer::bytes::store_le32(out.data() + kRecordChecksumOffset,
                              journal_record_checksum(std::span(out).first<kRecordCheckedLen>()));
  return out;
}

// CreateAlways drops any earlier content, so the path must be one whose content may be lost: a
// journal being started over or the temporary of a reset.
CoreResult<void> write_journal_header(const std::filesystem::path& path, std::uint64_t generation,
                                      bool sync) {
  File file = VESK_TRY_IO(File::open(path, OpenMode::CreateAlways));
  VESK_TRY_IO(file.write_all(encode_header(generation)));
  if (!sync) {
    VESK_TRY_IO(file.close());
    return {};
  }
  // The file goes first, then its folder: on POSIX systems syncing a new file does not by itself
  // make its directory entry durable.
  VESK_TRY_IO(file.sync_all());
  VESK_TRY_IO(file.close());
  // A bare file name has no parent path; its entry lives in the current folder.
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  VESK_TRY_IO(oslayer::file::sync_dir(dir));
  return {};
}

// The header is durable before a handle is given out. Both lengths start at the end of the header,
// so there is no reserved room yet.
CoreResult<HotJournal> create_hot_journal(const std::filesystem::path& path,
                                          std::uint64_t generation) {
  VESK_TRY(write_journal_header(path, generation, true));
  File file = VESK_TRY_IO(open_for_append(path, kJournalHeaderLen));
  return HotJournal(std::move(file), path, generation, kJournalHeaderLen, kJournalHeaderLen);
}

// Encodes the records into a stack buffer and writes them batch by batch, with at most one sync at
// the end. Without sync the records are written but not yet durable; HotJournal::sync can make
// them so later. An empty span returns before the handle is even looked at.
CoreResult<void> append_journal_records(HotJournal& journal, std::span<const JournalRecord> records,
                                        bool sync) {
  if (records.empty()) return {};
  if (!journal.file_) return fail(CoreError::database(std::string(kHandleMissing)));
  std::array<std::uint8_t, kAppendBatchRecords * kJournalRecordLen> batch;
  while (!records.empty()) {
    // One record more than kAppendBatchRecords makes two writes: a full batch and a batch of one.
    const std::size_t k = std::min(records.size(), kAppendBatchRecords);
    for (std::size_t i = 0; i < k; ++i) {
      const auto bytes = encode_journal_record(records[i]);
      std::memcpy(batch.data() + i * kJournalRecordLen, bytes.data(), bytes.size());
    }
    if (auto w = journal.file_->write_all(std::span(batch).first(k * kJournalRecordLen)); !w) {
      // The next append goes where this one stopped, as a plain append would.
      if (auto at = journal.file_->position()) journal.end_ = *at;
      // If the position could not be read, end_ stays behind the last batch that was written
      // whole.
      journal.file_len_ = std::max(journal.file_len_, journal.end_);
      return fail(io(std::move(w).error()));
    }
    journal.end_ += k * kJournalRecordLen;
    records = records.subspan(k);
  }
  if (!sync) {
    journal.file_len_ = std::max(journal.file_len_, journal.end_);
    return {};
  }
  // Example: with file_len_ at 4900 and end_ now at 5000, zeros go in from 5000 on and file_len_
  // becomes 5000 + kJournalReserveBytes. Later appends overwrite those zeros and leave the size
  // alone until end_ passes file_len_ again. The zeros are written at an explicit offset, since
  // the next write_all has to continue at end_.
  if (journal.reserve_ && journal.end_ > journal.file_len_) {
    // The file grew, so this sync commits its size anyway: it commits the
    // room for the next appends with it. Room that cannot be written is only
    // missed; the records are synced all the same.
    static const std::vector<std::uint8_t> zeros(kJournalReserveBytes);
    journal.file_len_ = journal.file_->write_all_at(zeros, journal.end_)
                            ? journal.end_ + kJournalReserveBytes
                            : journal.end_;
  }
  journal.file_len_ = std::max(journal.file_len_, journal.end_);
  // The data and, when it changed, the size: nothing else of the inode is
  // needed to read the records back.
  VESK_TRY_IO(journal.file_->sync_data());
  return {};
}

// Makes earlier appends without sync durable. It reserves no room and leaves end_ and file_len_ as
// they are.
CoreResult<void> HotJournal::sync() {
  if (!file_) return fail(CoreError::database(std::string(kHandleMissing)));
  VESK_TRY_IO(file_->sync_data());
  return {};
}

// Swaps in an empty journal of the given generation. The new header is built under a temporary
// name beside the journal, so a failure before the move leaves the old file and its handle in use.
CoreResult<void> HotJournal::reset(std::uint64_t generation, bool sync) {
  std::filesystem::path tmp = path_;
  // Replaces only the last extension: a.wal gives a.wal.tmp in the same folder.
  tmp.replace_extension("wal.tmp");
  files::TempFileGuard guard(tmp);
  VESK_TRY(write_journal_header(tmp, generation, sync));

  // Dropped before the move, since a handle kept across it would still refer to the old file and
  // not to its replacement.
  file_.reset();
  // move_replace also syncs the folder, which covers the folder sync a synced
  // reset asks for.
  if (auto moved = oslayer::file::move_replace(tmp, path_); !moved) {
    guard.release();
    // The old journal is still in place, so appending resumes at the old end_. Should the
    // reopening fail too, file_ stays empty and later appends and syncs return the missing-handle
    // error; the caller gets the error of the move either way.
    if (auto reopened = open_for_append(path_, end_)) file_ = std::move(*reopened);
    return fail(io(std::move(moved).error()));
  }
  guard.disarm();

  // The old file's room went with it.
  end_ = kJournalHeaderLen;
  file_len_ = kJournalHeaderLen;
  File file = VESK_TRY_IO(open_for_append(path_, end_));
  file_ = std::move(file);
  generation_ = generation;
  return {};
}

// Returns the longest run of good records from the start and a journal ready to append behind
// them. A missing or empty file, a bad header or another generation gives a fresh journal with no
// records.
CoreResult<ReplayedJournal> replay_hot_journal(const std::filesystem::path& index_dir,
                                               std::uint64_t generation) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(index_dir));
  const auto path = journal_path_in(index_dir);
  const std::string path_text = path.string();

  std::vector<JournalRecord> records;
  // p is the offset just after the last good record. It moves only when a record is accepted, so
  // it serves as the append position and as the length to truncate to.
  std::uint64_t p = kJournalHeaderLen;
  std::uint64_t len = 0;
  {
    auto opened = File::open(path, OpenMode::ReadOnly);
    if (!opened) {
      if (opened.error().kind == IoErrorKind::NotFound) return fresh_journal(path, generation);
      return fail(io(std::move(opened).error()));
    }
    File file = std::move(*opened);
    len = VESK_TRY_IO(file.size());
    if (len == 0) return fresh_journal(path, generation);
    if (len < kJournalHeaderLen) {
      oslayer::events::warn(kEventTarget, "HotJournal shorter than 16-byte header; resetting WAL",
                            {field("path", path_text), field("file_len", len)});
      return fresh_journal(path, generation);
    }

    BufferedReader reader(file);
    // Zeros from a record's start to the end: room a reserving writer left.
    bool room = false;
    std::array<std::uint8_t, kJournalHeaderLen> header{};
    if (!reader.read_exact(header) || !header_matches(header)) {
      oslayer::events::warn(kEventTarget,
                            "HotJournal magic mismatch or unreadable header; resetting WAL",
                            {field("path", path_text)});
      return fresh_journal(path, generation);
    }
    // The header is intact but belongs to another generation, so its records are dropped without a
    // warning.
    if (header_generation(header) != generation) return fresh_journal(path, generation);

    std::array<std::uint8_t, kJournalRecordLen> bytes{};
    // Only whole records are read; a remainder shorter than one record is judged after the loop.
    while (p + kJournalRecordLen <= len) {
      if (auto r = reader.read_exact(bytes); !r) {
        oslayer::events::warn(kEventTarget, "HotJournal read interrupted; truncating tail",
                              {field("path", path_text), field("offset", p),
                               field("error", r.error().text)});
        break;
      }
      const Decoded d = decode_record(bytes);
      if (d.verdict == Verdict::BadChecksum) {
        // Reserved room shows up here as a checksum mismatch. Only if everything up to the end of
        // the file is zero does it count as room; one nonzero byte makes the tail corrupt.
        if (zeros_from(file, p, len)) {
          room = true;
          break;
        }
        oslayer::events::warn(kEventTarget, "HotJournal record checksum mismatch; truncating tail",
                              {field("path", path_text), field("offset", p)});
        break;
      }
      if (d.verdict == Verdict::BadCodec) {
        oslayer::events::warn(kEventTarget, "HotJournal record decode failed; truncating tail",
                              {field("path", path_text), field("offset", p)});
        break;
      }
      if (d.verdict == Verdict::OutOfBounds) {
        oslayer::events::warn(
            kEventTarget, "HotJournal recovered out-of-bounds record; truncating tail",
            {field("path", path_text), field("offset", p), field("raw_len", d.raw_len),
             field("comp_len", d.comp_len), field("frame_offset", d.frame_offset)});
        break;
      }
      records.push_back(d.record);
      p += kJournalRecordLen;
    }
    // A crash while the room was written may leave less than a record of it.
    if (!room && p < len && p + kJournalRecordLen > len) room = zeros_from(file, p, len);
    // The room is kept rather than cut off: end_ becomes p and file_len_ stays at len, so the next
    // appends fill the zeros.
    if (room) {
      File append = VESK_TRY_IO(open_for_append(path, p));
      return ReplayedJournal{HotJournal(std::move(append), path, generation, p, len), std::move(records)};
    }
  }

  // Cuts the file back to the good records and syncs the new length, so the refused bytes cannot
  // follow records appended later.
  if (p < len) {
    oslayer::events::warn(kEventTarget, "Truncating trailing corrupt/partial HotJournal WAL bytes",
                          {field("path", path_text), field("valid_bytes", p),
                           field("file_len", len)});
    File file = VESK_TRY_IO(File::open(path, OpenMode::ReadWrite));
    VESK_TRY_IO(file.set_len(p));
    VESK_TRY_IO(file.sync_all());
  }
  File file = VESK_TRY_IO(open_for_append(path, p));
  return ReplayedJournal{HotJournal(std::move(file), path, generation, p, p), std::move(records)};
}

// Accepts the journal only if it is whole: an unopenable file, a bad header, another generation or
// a nonzero tail gives RebuildNeeded. Unlike replay it creates no folder and neither truncates nor
// resets the file.
CoreResult<StrictOpen> open_hot_journal_strict(const std::filesystem::path& index_dir,
                                               std::uint64_t generation) {
  const auto path = journal_path_in(index_dir);
  std::vector<JournalRecord> records;
  std::uint64_t p = kJournalHeaderLen;
  std::uint64_t len = 0;
  bool torn = false;
  {
    auto opened = File::open(path, OpenMode::ReadOnly);
    if (!opened) return RebuildNeeded{};
    File file = std::move(*opened);
    len = VESK_TRY_IO(file.size());
    if (len < kJournalHeaderLen) return RebuildNeeded{};
    std::array<std::uint8_t, kJournalHeaderLen> header{};
    if (!file.read_exact_at(header, 0) || !header_matches(header) ||
        header_generation(header) != generation)
      return RebuildNeeded{};

    std::array<std::uint8_t, kJournalRecordLen> bytes{};
    while (p + kJournalRecordLen <= len) {
      // Reading stops at the first failure without a verdict of its own; the test of the remaining
      // bytes below decides between reserved room and damage.
      if (!file.read_exact_at(bytes, p)) break;
      const Decoded d = decode_record(bytes);
      if (d.verdict != Verdict::Good) break;
      records.push_back(d.record);
      p += kJournalRecordLen;
    }
    // Zeros after the last record are room a reserving writer left.
    torn = p < len && !zeros_from(file, p, len);
  }
  if (torn) {
    oslayer::events::warn(
        kEventTarget,
        "HotJournal WAL contains truncated or corrupt trailing bytes; forcing full index rebuild "
        "from packfiles",
        {field("path", path.string()), field("valid_bytes", p), field("file_len", len)});
    return RebuildNeeded{};
  }
  File file = VESK_TRY_IO(open_for_append(path, p));
  return ReplayedJournal{HotJournal(std::move(file), path, generation, p, len), std::move(records)};
}

}  // namespace vesk_cas::hot_journal
