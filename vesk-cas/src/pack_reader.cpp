/*
 * Opens packfiles, tells sealed from unsealed ones and gets their frames back. For a sealed pack
 * the trailer leads to the index, and a scan checks the digest over the file before it reads that
 * index. For an unsealed pack, or when salvaging, the frames are walked from the header on, each
 * decoded and hashed, with a search past damaged bytes. Inspecting, probing and salvaging leave
 * the file as it is; scanning may cut the tail off an unsealed pack. Single frames are read by
 * location, and their payload comes back still encoded for a separate decoding step.
 */
#include "vesk-cas/pack_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "oslayer/bytes.hpp"
#include "oslayer/events.hpp"
#include "vesk-cdc/compress.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_cas::pack {

namespace {

using oslayer::file::OpenMode;
using oslayer::bytes::load_le16;
using oslayer::bytes::load_le32;
using oslayer::bytes::load_le64;
using vesk_core::error::CoreError;
using vesk_core::fail;

constexpr std::size_t kReadPiece = 64 * 1024;
// A sealed scan never reserves more than this many entries up front, whatever
// the trailer claims.
constexpr std::uint64_t kMaxReservedEntries = 1'000'000;

// Version 1 has a codec and two lengths, 9 bytes; version 2 adds a 4-byte tag in front and a
// 4-byte checksum behind.
std::size_t frame_header_len(std::uint16_t version) {
  return version == 1 ? kFrameHeaderLenV1 : kFrameHeaderLenV2;
}

CoreError bad_version(std::uint16_t version) {
  return CoreError::integrity_mismatch(fmt::format("pack version 1..={}", kMaxPackVersion),
                                       fmt::format("version {}", version));
}

// Sequential reads through a 64 KiB buffer on top of positional reads.
class BufferedReader {
 public:
  BufferedReader(const File& file, std::uint64_t start) : file_(file), pos_(start) {
    buf_.resize(kReadPiece);
  }

  // Reads go on from `start`; the buffer is kept.
  void seek(std::uint64_t start) {
    // Equal head and tail mean an empty buffer, so the next read loads from the new position.
    head_ = tail_ = 0;
    pos_ = start;
  }

  // Fills dst completely or fails. After a failure part of dst may be written and the position may
  // have moved, so a caller that goes on must seek first, as walk_frames does.
  oslayer::IoResult<void> read_exact(std::span<std::uint8_t> dst) {
    while (!dst.empty()) {
      if (head_ == tail_) {
        // Large reads bypass the buffer.
        if (dst.size() >= buf_.size()) {
          // Reached only with an empty buffer, so no buffered bytes are skipped. For a 100 KiB
          // read with 10 KiB buffered, those are copied first and the other 90 KiB go straight
          // into dst.
          auto r = file_.read_exact_at(dst, pos_);
          if (!r) return r;
          pos_ += dst.size();
          return {};
        }
        auto n = file_.read_at(buf_, pos_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0)
          return std::unexpected(oslayer::IoError::with_text(oslayer::IoErrorKind::UnexpectedEof,
                                                             "failed to fill whole buffer"));
        head_ = 0;
        tail_ = *n;
        pos_ += *n;
      }
      const std::size_t take = std::min(dst.size(), tail_ - head_);
      std::memcpy(dst.data(), buf_.data() + head_, take);
      head_ += take;
      dst = dst.subspan(take);
    }
    return {};
  }

 private:
  const File& file_;
  std::vector<std::uint8_t> buf_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::uint64_t pos_;  // file offset of buf_[tail_]
};

struct FrameHeader {
  std::uint8_t codec = 0;
  std::uint32_t raw_len = 0;
  std::uint32_t comp_len = 0;
  std::uint32_t checksum = 0;  // version 2 only
};

FrameHeader decode_frame_header(std::uint16_t version, const std::uint8_t* h) {
  if (version == 1) return {h[0], load_le32(h + 1), load_le32(h + 5), 0};
  return {h[4], load_le32(h + 5), load_le32(h + 9), load_le32(h + 13)};
}

// The frame at `pos`, read through `reader` (positioned there) and checked:
// tag, metadata, bounds, checksum, and that the payload decodes.
enum class FrameCheck { Good, Torn, Bad };

// out is set only for Good. Torn means that the bytes run out before the frame does, as an
// interrupted write leaves them; Bad means that the bytes there are wrong or cannot be read. end
// is already set once the lengths pass their limits, so it marks a usable frame end only together
// with Good.
FrameCheck check_frame_at(BufferedReader& reader, std::uint16_t version, std::uint64_t pos,
                          std::uint64_t len, std::vector<std::uint8_t>& payload, PackEntry& out,
                          std::uint64_t& end) {
  const std::size_t s = frame_header_len(version);
  std::uint8_t header[kFrameHeaderLenV2];
  if (pos + s > len) {
    // Too short for a header: torn when what is there starts like one.
    const std::size_t have = std::size_t(len - pos);
    if (version == 1) return FrameCheck::Torn;
    if (!reader.read_exact(std::span(header, have))) return FrameCheck::Bad;
    const std::size_t tag = std::min(have, kFrameTag.size());
    return std::memcmp(header, kFrameTag.data(), tag) == 0 ? FrameCheck::Torn : FrameCheck::Bad;
  }
  if (!reader.read_exact(std::span(header, s))) return FrameCheck::Bad;
  if (version == 2 && std::memcmp(header, kFrameTag.data(), kFrameTag.size()) != 0)
    return FrameCheck::Bad;
  const FrameHeader fh = decode_frame_header(version, header);
  if (fh.codec > 1) return FrameCheck::Bad;
  const Compression k = static_cast<Compression>(fh.codec);
  if (!check_frame_meta(k, fh.raw_len, fh.comp_len, pos)) return FrameCheck::Bad;
  // pos + s <= len and comp_len <= 128 MiB, so this cannot overflow u64.
  end = pos + s + fh.comp_len;
  // Tested before the payload buffer is sized. Torn is not final: walk_frames searches on, and a
  // good frame further along turns this one into damage.
  if (end > len) return FrameCheck::Torn;
  payload.resize(fh.comp_len);
  if (!reader.read_exact(payload)) return FrameCheck::Bad;
  if (version == 2 &&
      pack_frame_checksum(std::span<const std::uint8_t, 13>(header, 13), payload) != fh.checksum)
    return FrameCheck::Bad;
  auto chunk = decode_frame_payload(k, payload, fh.raw_len);
  if (!chunk) return FrameCheck::Bad;
  // Frames do not store the chunk's hash, so it is computed from the decoded bytes; this is how
  // entries are rebuilt without an index.
  out = PackEntry{vesk_core::hash::blake3_digest(*chunk), pos, fh.raw_len, fh.comp_len, k};
  return FrameCheck::Good;
}

// The next offset after `from` (and below `len`) where a frame tag starts.
std::optional<std::uint64_t> find_frame_tag(const File& file, std::uint64_t from,
                                            std::uint64_t len, std::vector<std::uint8_t>& piece) {
  piece.resize(kReadPiece);
  // Pieces overlap by one byte less than the tag, so a tag split across two pieces is seen whole
  // in the second.
  const std::size_t overlap = kFrameTag.size() - 1;
  for (std::uint64_t at = from; at < len;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), len - at));
    if (!read_exact_at(file, std::span(piece).first(n), at)) return std::nullopt;
    const auto hit = std::search(piece.begin(), piece.begin() + std::ptrdiff_t(n),
                                 kFrameTag.begin(), kFrameTag.end());
    if (hit != piece.begin() + std::ptrdiff_t(n)) return at + std::uint64_t(hit - piece.begin());
    // Leaving here matters: stepping back by the overlap at the end of the range would read the
    // same last bytes forever.
    if (at + n >= len) break;
    at += n - overlap;
  }
  return std::nullopt;
}

struct FrameWalk {
  std::vector<PackEntry> entries;
  std::uint64_t valid_end = kPackHeaderLen;  // end of the last good frame
  bool skipped = false;                       // bad bytes lie before valid_end
  bool torn_tail = true;                      // what follows valid_end is a torn frame
};

// Past damage in a version-1 pack: the first hint after `pos` whose frame
// checks out and holds the recorded chunk.
std::optional<std::uint64_t> next_confirmed_hint(BufferedReader& reader, std::span<const FrameHint> hints,
                                                 std::uint64_t pos, std::uint64_t len,
                                                 std::vector<std::uint8_t>& payload) {
  // Strictly after pos, so the walk moves forward. The hints must be sorted by offset for this
  // search.
  auto at = std::upper_bound(hints.begin(), hints.end(), pos,
                             [](std::uint64_t p, const FrameHint& h) { return p < h.offset; });
  for (; at != hints.end(); ++at) {
    if (at->offset >= len) break;
    PackEntry entry;
    std::uint64_t end = 0;
    reader.seek(at->offset);
    if (check_frame_at(reader, 1, at->offset, len, payload, entry, end) == FrameCheck::Good && entry.hash == at->hash)
      return at->offset;
  }
  return std::nullopt;
}

std::vector<FrameHint> sorted_hints(std::span<const FrameHint> hints) {
  std::vector<FrameHint> out(hints.begin(), hints.end());
  std::sort(out.begin(), out.end(), [](const FrameHint& a, const FrameHint& b) { return a.offset < b.offset; });
  return out;
}

// Every frame between offset 12 and `len` that checks out. Past a bad frame
// the walk looks for the next frame tag and goes on from the first frame there
// that checks out (frames carry their own lengths, but a damaged length field
// cannot be trusted). Version-1 frames have no tag: their walk goes on at the
// next hint (sorted by offset) confirmed by its chunk's hash, or stops.
FrameWalk walk_frames(const File& file, std::uint16_t version, std::uint64_t len, std::span<const FrameHint> hints) {
  FrameWalk walk;
  std::vector<std::uint8_t> payload;
  std::uint64_t pos = kPackHeaderLen;
  BufferedReader reader(file, pos);
  std::vector<std::uint8_t> search;
  bool after_bad = false;
  // Take a good frame from 12 to 129, a bad one at 129 and a tag at 400 that opens a good frame
  // ending at 500. The walk then returns two entries, valid_end 500 and skipped set.
  while (pos < len) {
    PackEntry entry;
    std::uint64_t end = 0;
    FrameCheck check = check_frame_at(reader, version, pos, len, payload, entry, end);
    // Without a checksum a damaged raw payload still reads: a recorded
    // frame that no longer holds its chunk is damage.
    if (check == FrameCheck::Good && version == 1 && !hints.empty()) {
      const auto hint = std::lower_bound(hints.begin(), hints.end(), pos,
                                         [](const FrameHint& h, std::uint64_t p) { return h.offset < p; });
      if (hint != hints.end() && hint->offset == pos && hint->hash != entry.hash) check = FrameCheck::Bad;
    }
    if (check == FrameCheck::Good) {
      walk.entries.push_back(entry);
      // Bad bytes count as skipped once a good frame follows them; until then they may be just the
      // tail.
      if (after_bad) walk.skipped = true;
      after_bad = false;
      walk.valid_end = end;
      walk.torn_tail = true;
      pos = end;
      continue;
    }
    // The first failure after valid_end decides what the tail is; later tries start at candidates
    // inside that tail and say nothing about it.
    if (!after_bad) walk.torn_tail = check == FrameCheck::Torn;
    after_bad = true;
    const auto next = version == 1 ? next_confirmed_hint(reader, hints, pos, len, payload)
                                   : find_frame_tag(file, pos + 1, len, search);
    if (!next) break;
    pos = *next;
    reader.seek(pos);
  }
  return walk;
}

// Expects a trailer marked sealed. A matching digest shows that the bytes are as they were
// written, not that the entries make sense, so each entry is still held to the frame limits.
CoreResult<std::vector<PackEntry>> read_sealed_index(const File& file, std::uint16_t version,
                                                     const PackTrailer& trailer) {
  std::vector<PackEntry> entries;
  entries.reserve(std::min(trailer.count, kMaxReservedEntries));
  BufferedReader reader(file, trailer.index_offset);
  const std::uint64_t s = frame_header_len(version);
  std::uint8_t raw[kIndexEntryLen];
  for (std::uint64_t i = 0; i < trailer.count; ++i) {
    VESK_TRY_IO(reader.read_exact(raw));
    PackEntry e;
    std::memcpy(e.hash.bytes.data(), raw, Blake3Hash::size);
    e.frame_offset = load_le64(raw + 32);
    e.raw_len = load_le32(raw + 40);
    e.comp_len = load_le32(raw + 44);
    e.compression = VESK_TRY(vesk_core::hash::compression_from_byte(raw[48]));
    VESK_TRY(check_frame_meta(e.compression, e.raw_len, e.comp_len, e.frame_offset));
    std::uint64_t payload_start = 0;
    std::uint64_t frame_end = 0;
    // Without the overflow test an offset ten below 2^64 plus a 17-byte header would wrap to 7 and
    // could pass the bound below.
    if (__builtin_add_overflow(e.frame_offset, s, &payload_start) ||
        __builtin_add_overflow(payload_start, std::uint64_t(e.comp_len), &frame_end))
      return fail(CoreError::integrity_mismatch(
          "non-overflowing frame bounds",
          fmt::format("offset={}, comp_len={}", e.frame_offset, e.comp_len)));
    if (frame_end > trailer.index_offset)
      return fail(CoreError::integrity_mismatch(
          fmt::format("frame end <= index_offset ({})", trailer.index_offset),
          fmt::format("frame_end={}", frame_end)));
    entries.push_back(e);
  }
  return entries;
}

// len must be at least the digest's length, which a sealed trailer guarantees. Everything in front
// of the stored digest is hashed, index and count included, as PackWriter::seal hashes it.
CoreResult<void> check_sealed_digest(const File& file, std::uint64_t len,
                                     const Blake3Hash& stored) {
  vesk_core::hash::Blake3Hasher hasher;
  std::vector<std::uint8_t> piece(kReadPiece);
  const std::uint64_t end = len - kSealedDigestLen;
  for (std::uint64_t at = 0; at < end;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), end - at));
    VESK_TRY(read_exact_at(file, std::span(piece).first(n), at));
    hasher.update(std::span<const std::uint8_t>(piece).first(n));
    at += n;
  }
  const Blake3Hash computed = hasher.finalize();
  if (computed != stored)
    return fail(CoreError::integrity_mismatch(stored.to_hex(), computed.to_hex()));
  return {};
}

struct OpenedPack {
  File file;
  std::uint64_t len = 0;
  std::uint16_t version = 0;
  PackTrailer trailer;
};

// Reads just the header and the trailer. A sealed trailer here says that the sizes add up, not
// that the digest matches.
CoreResult<OpenedPack> open_pack(const std::filesystem::path& path, OpenMode mode) {
  OpenedPack p;
  p.file = VESK_TRY_IO(File::open(path, mode));
  p.len = VESK_TRY_IO(p.file.size());
  p.version = VESK_TRY(parse_pack_header(p.file, p.len));
  p.trailer = VESK_TRY(read_pack_trailer(p.file, p.len));
  return p;
}

// Whether the bytes from `from` to `len` are the start of the sealed tail
// PackWriter::seal writes for exactly these entries: a seal cut short.
CoreResult<bool> is_torn_seal(const File& file, std::span<const PackEntry> entries,
                              std::uint64_t from, std::uint64_t len) {
  const std::uint64_t have = len - from;
  const std::uint64_t region_len = kIndexEntryLen * std::uint64_t(entries.size()) + 16;
  if (have >= region_len + kSealedDigestLen) return false;
  std::vector<std::uint8_t> expected(region_len);
  std::uint8_t* q = expected.data();
  for (const PackEntry& e : entries) {
    std::memcpy(q, e.hash.bytes.data(), Blake3Hash::size);
    oslayer::bytes::store_le64(q + 32, e.frame_offset);
    oslayer::bytes::store_le32(q + 40, e.raw_len);
    oslayer::bytes::store_le32(q + 44, e.comp_len);
    q[48] = static_cast<std::uint8_t>(e.compression);
    oslayer::bytes::store_le32(q + 49, 0);
    q += kIndexEntryLen;
  }
  oslayer::bytes::store_le64(q, entries.size());
  oslayer::bytes::store_le64(q + 8, from);
  // At most the index region is compared; bytes that reach into the digest are not. With one entry
  // and 40 bytes left, those 40 are held against the first 40 of the 69 expected.
  std::vector<std::uint8_t> actual(std::size_t(std::min(have, region_len)));
  VESK_TRY(read_exact_at(file, actual, from));
  return std::equal(actual.begin(), actual.end(), expected.begin());
}

}  // namespace

// Goes on after short reads. Running out of file is reported as an integrity mismatch instead of
// an I/O error, with the bytes still wanted and the offset where they should have been.
CoreResult<void> read_exact_at(const File& file, std::span<std::uint8_t> dst,
                               std::uint64_t offset) {
  while (!dst.empty()) {
    const std::size_t n = VESK_TRY_IO(file.read_at(dst, offset));
    if (n == 0)
      return fail(CoreError::integrity_mismatch(
          fmt::format("{} bytes at offset {}", dst.size(), offset), "unexpected EOF"));
    dst = dst.subspan(n);
    offset += n;
  }
  return {};
}

// These limits are shared by the frame walk, the sealed index and single reads. They run before a
// payload buffer is sized, so a damaged length cannot ask for more than kMaxPackFrameBytes. An
// offset inside the pack header is refused as well.
CoreResult<void> check_frame_meta(Compression compression, std::uint32_t raw_len,
                                  std::uint32_t comp_len, std::uint64_t frame_offset) {
  if (frame_offset < kMinFrameOffset)
    return fail(CoreError::integrity_mismatch(fmt::format("frame_offset >= {}", kMinFrameOffset),
                                              fmt::format("frame_offset={}", frame_offset)));
  if (raw_len > kMaxDecompressedChunkBytes)
    return fail(CoreError::integrity_mismatch(
        fmt::format("raw_len <= {}", kMaxDecompressedChunkBytes),
        fmt::format("raw_len={}", raw_len)));
  if (comp_len > kMaxPackFrameBytes)
    return fail(CoreError::integrity_mismatch(fmt::format("comp_len <= {}", kMaxPackFrameBytes),
                                              fmt::format("comp_len={}", comp_len)));
  if (compression == Compression::Raw && comp_len != raw_len)
    return fail(CoreError::integrity_mismatch(fmt::format("raw comp_len == raw_len ({})", raw_len),
                                              fmt::format("comp_len={}", comp_len)));
  return {};
}

CoreResult<std::uint16_t> parse_pack_header(const File& file, std::uint64_t file_len) {
  if (file_len < kPackHeaderLen)
    return fail(CoreError::integrity_mismatch("at least 12-byte VESKPACK header",
                                              fmt::format("{} bytes", file_len)));
  std::uint8_t h[kPackHeaderLen];
  VESK_TRY_IO(file.read_exact_at(h, 0));
  if (std::memcmp(h, kPackMagic.data(), kPackMagic.size()) != 0)
    return fail(CoreError::integrity_mismatch("VESKPACK magic",
                                              vesk_core::codec::utf8::to_lossy(std::span(h, kPackMagic.size()))));
  const std::uint16_t version = load_le16(h + 8);
  // Version 0 is reported as damage, a version above the highest known one as an unsupported
  // format, so callers can tell a newer pack from a broken one.
  if (version == 0) return fail(bad_version(0));
  if (version > kMaxPackVersion)
    return fail(CoreError::unsupported_format_version("CAS packfile", version, 1, kMaxPackVersion));
  return version;
}

// A file too short for a seal is no error and comes back as an unsealed trailer. Count and index
// offset may hold arbitrary payload bytes when sealed is false, so test that first.
CoreResult<PackTrailer> read_pack_trailer(const File& file, std::uint64_t file_len) {
  PackTrailer t;
  if (file_len < kMinSealedPackLen) return t;
  std::uint8_t tail[kSealedTailLen];
  VESK_TRY_IO(file.read_exact_at(tail, file_len - kSealedTailLen));
  t.count = load_le64(tail);
  t.index_offset = load_le64(tail + 8);
  std::memcpy(t.digest.bytes.data(), tail + 16, Blake3Hash::size);

  std::uint64_t index_len = 0;
  std::uint64_t index_end = 0;
  // These numbers may be any bytes of an unsealed pack, so a sum that wraps means not sealed
  // rather than an error.
  if (__builtin_mul_overflow(t.count, std::uint64_t(kIndexEntryLen), &index_len) ||
      __builtin_add_overflow(t.index_offset, index_len, &index_end) ||
      index_end >= std::numeric_limits<std::uint64_t>::max() - kSealedTailLen)
    return t;
  // Sealed means that index offset, entries and tail add up exactly to the file length: 129 + 53 +
  // 48 = 230 for one entry. The digest is left to check_sealed_digest.
  t.sealed = t.index_offset >= kMinFrameOffset && index_end + kSealedTailLen == file_len;
  return t;
}

// Returns the payload as stored; decode_frame_payload turns it into the chunk. Nothing here
// compares the chunk's hash.
CoreResult<std::vector<std::uint8_t>> read_pack_frame(const File& file, std::uint16_t version,
                                                      const location::ChunkLocation& loc) {
  if (version != 1 && version != 2) return fail(bad_version(version));
  const Compression k = loc.compressed ? Compression::Zstd : Compression::Raw;
  VESK_TRY(check_frame_meta(k, loc.raw_len, loc.comp_len, loc.frame_offset));

  const std::size_t s = frame_header_len(version);
  std::uint8_t header[kFrameHeaderLenV2];
  VESK_TRY(read_exact_at(file, std::span(header, s), loc.frame_offset));
  if (version == 2 && std::memcmp(header, kFrameTag.data(), kFrameTag.size()) != 0)
    return fail(CoreError::integrity_mismatch("VKF2 frame magic",
                                              vesk_core::codec::utf8::to_lossy(std::span(header, kFrameTag.size()))));
  const FrameHeader fh = decode_frame_header(version, header);
  const std::uint8_t loc_codec = loc.compressed ? 1 : 0;
  // The header on disk must agree with the location, so a stale location or a damaged header fails
  // before the payload is read.
  if (fh.codec != loc_codec || fh.raw_len != loc.raw_len || fh.comp_len != loc.comp_len)
    return fail(CoreError::integrity_mismatch(
        fmt::format("frame metadata comp={}, raw={}, len={}", loc_codec, loc.raw_len, loc.comp_len),
        fmt::format("comp={}, raw={}, len={}", fh.codec, fh.raw_len, fh.comp_len)));

  std::vector<std::uint8_t> payload(loc.comp_len);
  VESK_TRY(read_exact_at(file, payload, loc.frame_offset + s));
  if (version == 2) {
    const std::uint32_t computed =
        pack_frame_checksum(std::span<const std::uint8_t, 13>(header, 13), payload);
    if (computed != fh.checksum)
      return fail(CoreError::integrity_mismatch(fmt::format("frame tag 0x{:08x}", fh.checksum),
                                                fmt::format("0x{:08x}", computed)));
  }
  return payload;
}

CoreResult<std::vector<std::uint8_t>> decode_frame_payload(Compression compression,
                                                           std::span<const std::uint8_t> payload,
                                                           std::uint32_t raw_len) {
  return vesk_cdc::compress::decode_chunk_payload(compression == Compression::Zstd, payload,
                                                  raw_len);
}

// Never changes the file. For a sealed pack a wrong digest is an error and the hints are not used;
// for an unsealed one, damage is reported in the scan instead.
CoreResult<PackScan> inspect_pack(const std::filesystem::path& path, std::span<const FrameHint> hints) {
  OpenedPack p = VESK_TRY(open_pack(path, OpenMode::ReadOnly));
  PackScan scan;
  scan.version = p.version;
  scan.file_len = p.len;
  if (p.trailer.sealed) {
    VESK_TRY(check_sealed_digest(p.file, p.len, p.trailer.digest));
    scan.entries = VESK_TRY(read_sealed_index(p.file, p.version, p.trailer));
    scan.sealed = true;
    scan.valid_end = p.len;
    return scan;
  }
  FrameWalk walk = walk_frames(p.file, p.version, p.len, sorted_hints(hints));
  scan.entries = std::move(walk.entries);
  scan.valid_end = walk.valid_end;
  // The tail is in order when nothing follows the last good frame, when a torn frame does, or when
  // a seal was cut short; other leftovers are damage.
  bool clean_tail = walk.valid_end == p.len || walk.torn_tail;
  if (!clean_tail) clean_tail = VESK_TRY(is_torn_seal(p.file, scan.entries, walk.valid_end, p.len));
  scan.damaged = walk.skipped || !clean_tail;
  return scan;
}

// Cuts off what follows the last good frame of an unsealed pack. A callback is called before the
// cut, for a torn tail as well as for damage, and its error stops the cut. Without a callback, a
// torn tail is cut and a damaged pack is left alone.
CoreResult<PackScan> scan_pack(const std::filesystem::path& path, const SetAside& set_aside,
                               std::span<const FrameHint> hints) {
  PackScan scan = VESK_TRY(inspect_pack(path, hints));
  if (scan.sealed || (!scan.damaged && scan.valid_end == scan.file_len)) return scan;
  if (set_aside) {
    VESK_TRY(set_aside(scan));
  } else if (scan.damaged) {
    // Damaged bytes are kept elsewhere before anything is cut, or nothing is.
    return scan;
  }
  if (scan.valid_end == scan.file_len) return scan;
  auto file = VESK_TRY_IO(File::open(path, OpenMode::ReadWrite));
  // A cut must not change what the file is: damaged bytes after the header
  // can make the shortened file end in what reads as a sealed pack's tail,
  // which the next open would take for a broken seal and set the whole pack
  // aside. Such a pack keeps its tail (already set aside); its frames read.
  if (VESK_TRY(read_pack_trailer(file, scan.valid_end)).sealed) return scan;
  oslayer::events::warn(kEventTarget,
                        "Truncating incomplete/corrupt trailing bytes from unsealed Packfile",
                        {oslayer::events::field("valid_bytes", scan.valid_end),
                         oslayer::events::field("file_len", scan.file_len)});
  VESK_TRY_IO(file.set_len(scan.valid_end));
  VESK_TRY_IO(file.sync_all());
  // damaged stays set after the cut, so the caller still learns of it.
  scan.file_len = scan.valid_end;
  return scan;
}

// Gets out what it can: apart from a failed size query, problems yield fewer entries, not an
// error. version may be null; otherwise it receives the version used for the walk.
CoreResult<std::vector<PackEntry>> salvage_pack_frames(const File& file, std::uint16_t* version) {
  const std::uint64_t len = VESK_TRY_IO(file.size());
  if (version) *version = kPackVersion;
  if (len <= kPackHeaderLen) return std::vector<PackEntry>{};
  std::optional<std::uint16_t> v;
  if (auto parsed = parse_pack_header(file, len)) {
    v = *parsed;
  } else {
    std::uint8_t field[2];
    // The magic may be damaged while the version field at byte 8 still reads 1 or 2.
    if (read_exact_at(file, field, 8) && (load_le16(field) == 1 || load_le16(field) == 2)) v = load_le16(field);
  }
  // The frames end where a readable sealed tail says its index begins; the
  // index's entries (those that read) name frames to go on from past damage.
  std::uint64_t frames_end = len;
  std::vector<FrameHint> hints;
  if (const auto trailer = read_pack_trailer(file, len); trailer && trailer->sealed) {
    // Without this bound the walk would take the index for damaged frames. The digest is not
    // checked here, so the index itself may be damaged.
    frames_end = trailer->index_offset;
    std::uint8_t raw[kIndexEntryLen];
    for (std::uint64_t i = 0; i < std::min(trailer->count, kMaxReservedEntries); ++i) {
      if (!read_exact_at(file, raw, trailer->index_offset + i * kIndexEntryLen)) break;
      FrameHint h;
      std::memcpy(h.hash.bytes.data(), raw, Blake3Hash::size);
      h.offset = load_le64(raw + 32);
      hints.push_back(h);
    }
  }
  hints = sorted_hints(hints);
  const auto walk = [&](std::uint16_t at) { return walk_frames(file, at, frames_end, hints).entries; };
  if (v) {
    if (version) *version = *v;
    return walk(*v);
  }
  // No version to go by: the one whose frames are found.
  auto v2 = walk(2);
  auto v1 = walk(1);
  // A tie goes to version 2, also when neither walk finds a frame.
  const bool first = v1.size() > v2.size();
  if (version) *version = first ? 1 : 2;
  return first ? std::move(v1) : std::move(v2);
}

// Reads only the header, the trailer and up to two hashes, without checking the digest, so the
// cost does not grow with the pack.
CoreResult<PackProbe> probe_pack(const std::filesystem::path& path) {
  OpenedPack p = VESK_TRY(open_pack(path, OpenMode::ReadOnly));
  PackProbe probe;
  probe.version = p.version;
  if (!p.trailer.sealed) {
    probe.state = ProbeUnsealed{};
  } else if (p.trailer.count == 0) {
    probe.state = ProbeSealedEmpty{};
  } else {
    // The count is at least 1 here, so count - 1 cannot wrap; with one entry both hashes are the
    // same.
    ProbeSealedWithEntries ends;
    VESK_TRY(read_exact_at(p.file, ends.first_hash.bytes, p.trailer.index_offset));
    VESK_TRY(read_exact_at(p.file, ends.last_hash.bytes,
                           p.trailer.index_offset + kIndexEntryLen * (p.trailer.count - 1)));
    probe.state = ends;
  }
  return probe;
}

CoreResult<PackSealState> pack_seal_state(const std::filesystem::path& path) {
  OpenedPack p = VESK_TRY(open_pack(path, OpenMode::ReadOnly));
  return PackSealState{p.version, p.trailer.sealed};
}

}  // namespace vesk_cas::pack
