/*
 * Writes a packfile as a header, a run of frames and, at sealing, an index with a digest over
 * everything before it. The writer keeps three things in step: the logical end of the pack, the
 * list of frames and a running hash of the bytes. Small frames gather in a buffer; large ones and
 * batches go straight to the file once that buffer is flushed, so file order matches the recorded
 * offsets. A batch is written first and hashed second, and both halves must be done before
 * sealing. A poisoned writer refuses further frames and sealing.
 */
#include "vesk-cas/pack.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "oslayer/bytes.hpp"
#include "oslayer/dirs.hpp"
#include "oslayer/events.hpp"
#include "oslayer/file.hpp"
#include "oslayer/parallel.hpp"
#include "oslayer/random.hpp"
#include "vesk-cas/pack_reader.hpp"

namespace vesk_cas::pack {

namespace {

using oslayer::file::Bytes;
using oslayer::file::File;
using oslayer::file::OpenMode;
using oslayer::bytes::store_le16;
using oslayer::bytes::store_le32;
using oslayer::bytes::store_le64;
using vesk_core::error::CoreError;
using vesk_core::fail;

// Bytes of a run written before the disk is asked to start on them.
constexpr std::uint64_t kWritebackSlice = 1u << 20;
constexpr std::string_view kHealthyStream = "healthy PackWriter stream";
constexpr std::string_view kPoisonedPrior = "poisoned after prior partial write failure";
constexpr std::string_view kPoisonedSeal = "poisoned after partial write failure";

// The magic fills bytes 0 to 7 and the version bytes 8 and 9; the rest stays zero from the value
// initialisation.
std::array<std::uint8_t, kPackHeaderLen> pack_header_bytes() {
  std::array<std::uint8_t, kPackHeaderLen> h{};
  std::memcpy(h.data(), kPackMagic.data(), kPackMagic.size());
  store_le16(h.data() + 8, kPackVersion);
  return h;
}

CoreError io(oslayer::IoError e) { return CoreError::from_io(std::move(e)); }

// Digits only and within u32; leading zeros are fine.
std::optional<std::uint32_t> parse_u32_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return std::uint32_t(v);
}

bool is_hex_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

CoreResult<void> check_frame_fields(std::uint8_t codec_byte, std::uint32_t raw_len,
                                    std::uint64_t n) {
  // This test comes first because the frame header and the index hold the length in 32 bits, and
  // later code narrows it without another look.
  if (n > std::numeric_limits<std::uint32_t>::max())
    return fail(CoreError::invalid_argument("Chunk payload exceeds u32"));
  if (raw_len > kMaxDecompressedChunkBytes)
    return fail(CoreError::invalid_argument(
        fmt::format("Chunk raw_len {} exceeds MAX_DECOMPRESSED_CHUNK_BYTES ({})", raw_len,
                    kMaxDecompressedChunkBytes)));
  if (n > kMaxPackFrameBytes)
    return fail(CoreError::invalid_argument(fmt::format(
        "Chunk frame payload {} exceeds MAX_PACK_FRAME_BYTES ({})", n, kMaxPackFrameBytes)));
  if (codec_byte == 0 && n != raw_len)
    return fail(CoreError::invalid_argument(
        fmt::format("Raw chunk comp_len ({}) must equal raw_len ({})", n, raw_len)));

  return {};
}

location::ChunkLocation location_of(const PackEntry& e, PackId pack_id, std::uint32_t pack_epoch) {
  return location::ChunkLocation{
      .frame_offset = e.frame_offset,
      .pack_id = pack_id,
      .pack_epoch = pack_epoch,
      .raw_len = e.raw_len,
      .comp_len = e.comp_len,
      .compressed = e.compression != Compression::Raw,
  };
}

}  // namespace

// Layout: tag in bytes 0 to 3, codec at 4, raw length at 5, payload length at 9, checksum at 13,
// numbers little-endian. The payload length is narrowed to 32 bits without a check here, so it
// must be checked beforehand, as append does.
FrameHeaderBytes pack_frame_header(std::uint8_t codec_byte, std::uint32_t raw_len,
                              std::span<const std::uint8_t> payload) {
  FrameHeaderBytes header{};
  std::memcpy(header.data(), kFrameTag.data(), kFrameTag.size());
  header[4] = codec_byte;
  store_le32(header.data() + 5, raw_len);
  store_le32(header.data() + 9, std::uint32_t(payload.size()));
  store_le32(header.data() + 13,
             pack_frame_checksum(std::span<const std::uint8_t, 13>(header.data(), 13), payload));
  return header;
}

// Epoch 3 and id 42 give pack-000003-00000042- followed by 12 hex digits and .pack. The widths are
// minimums, so larger numbers lengthen the name instead of being cut.
std::string pack_file_name(std::uint32_t pack_epoch, PackId pack_id) {
  // The first six bytes of a fresh v4 UUID are its first 12 hex digits.
  const std::string uuid = oslayer::random::uuid_v4_simple();
  return fmt::format("pack-{:06}-{:08}-{}.pack", pack_epoch, pack_id, uuid.substr(0, 12));
}

// Accepts what pack_file_name makes and looser forms too: number widths and the count of hex
// digits are not enforced, so pack-3-42-ab.pack gives epoch 3 and id 42. Any other shape gives
// nullopt.
std::optional<PackName> parse_pack_file_name(std::string_view name) {
  constexpr std::string_view prefix = "pack-";
  constexpr std::string_view suffix = ".pack";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t a = rest.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = rest.find('-', a + 1);
  if (b == std::string_view::npos || rest.find('-', b + 1) != std::string_view::npos)
    return std::nullopt;
  const auto epoch = parse_u32_digits(rest.substr(0, a));
  const auto id = parse_u32_digits(rest.substr(a + 1, b - a - 1));
  if (!epoch || !id || !is_hex_digits(rest.substr(b + 1))) return std::nullopt;
  return PackName{*epoch, *id};
}

// Keeps the first four digest bytes as a little-endian number. The domain string sets this value
// apart from a plain BLAKE3 hash of the same bytes. Writer and reader share this function, so a
// change here makes existing version-2 frames fail their check.
std::uint32_t pack_frame_checksum(std::span<const std::uint8_t, 13> header_prefix,
                                  std::span<const std::uint8_t> payload) {
  vesk_core::hash::Blake3Hasher h;
  h.update(kFrameChecksumDomain);
  h.update(header_prefix);
  h.update(payload);
  const Blake3Hash d = h.finalize();
  return oslayer::bytes::load_le32(d.bytes.data());
}

// While the writer is not poisoned, the file ends at offset minus buffer.size() between calls, and
// the file position stands there too. The writes below carry no offset of their own, so whatever
// moves the position must put it back.
struct PackWriter::State {
  std::filesystem::path path;
  std::filesystem::path dir;
  File file;
  std::vector<std::uint8_t> buffer;
  std::vector<PackEntry> entries;
  // Has taken in the pack's bytes from 0 up to offset, except between write_frames and
  // finish_frames, when it lags by that batch.
  vesk_core::hash::Blake3Hasher hasher;
  // Logical end of the pack: it counts buffered bytes that the file does not hold yet.
  std::uint64_t offset = kPackHeaderLen;
  PackId pack_id = 0;
  std::uint32_t pack_epoch = 0;
  // A resumed version-1 pack is only sealed: its frames have another header.
  std::uint16_t version = kPackVersion;
  bool sync = false;
  bool sealed = false;
  // Set by finish_frames too, which may run beside write_frames.
  std::atomic<bool> poisoned = false;

  CoreResult<void> check_appendable() const {
    if (sealed) return fail(CoreError::invalid_argument("PackWriter already sealed"));
    if (version != kPackVersion)
      return fail(CoreError::invalid_argument(
          fmt::format("A version {} packfile is only sealed; new frames go into version {} packs", version,
                      kPackVersion)));
    if (poisoned)
      return fail(CoreError::integrity_mismatch(std::string(kHealthyStream), std::string(kPoisonedPrior)));
    return {};
  }

  // Cuts the file back to `len` after a failed write; true when both the
  // seek and the truncation worked.
  bool roll_back_to(std::uint64_t len) {
    // Both steps are tried even if the first fails. Truncation does not move the file position, so
    // without the seek the next write would land past the new end and leave a gap.
    const bool seeked = file.seek(len).has_value();
    const bool cut = file.set_len(len).has_value();
    return seeked && cut;
  }

  // offset does not change here, since it already counts the buffered bytes. With offset 1012 and
  // 1000 bytes buffered the file ends at 12, and a failed write is cut back to that.
  CoreResult<void> flush_buffer() {
    if (buffer.empty()) return {};
    if (poisoned)
      return fail(CoreError::integrity_mismatch(std::string(kHealthyStream),
                                                std::string(kPoisonedPrior)));
    if (auto w = file.write_all(buffer); !w) {
      // Whatever part of the buffer reached the file is cut off again; the
      // frames stay buffered but the writer never writes again.
      roll_back_to(offset - buffer.size());
      poisoned = true;
      return fail(io(std::move(w).error()));
    }
    buffer.clear();
    return {};
  }
};

PackWriter::PackWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackWriter::PackWriter(PackWriter&&) noexcept = default;
// A defaulted assignment would delete the old State without running ~PackWriter, and frames still
// in its buffer would be lost. Moving it into a local writer lets that destructor flush them.
PackWriter& PackWriter::operator=(PackWriter&& other) noexcept {
  if (this != &other) {
    PackWriter old(std::move(*this));  // the replaced writer is released first
    state_ = std::move(other.state_);
  }
  return *this;
}

// Flushes but neither seals nor syncs, so the pack stays an unsealed one that resume can take up.
// A moved-from writer has no State and is skipped. A failed flush is only logged here; call flush
// or seal to get the error.
PackWriter::~PackWriter() {
  if (!state_ || state_->sealed || state_->poisoned || state_->buffer.empty()) return;
  if (auto r = state_->flush_buffer(); !r) {
    oslayer::events::warn(kEventTarget, "Failed to flush buffered PackWriter frames on drop",
                          {oslayer::events::field("pack", state_->path.string()),
                           oslayer::events::field("error", r.error().to_string())});
  }
}

CoreResult<PackWriter> PackWriter::create(const std::filesystem::path& packs_dir,
                                          std::uint32_t pack_epoch, PackId pack_id,
                                          bool sync_writes) {
  VESK_TRY_IO(oslayer::dirs::create_dir_all(packs_dir));
  auto state = std::make_unique<State>();
  state->dir = packs_dir;
  state->path = packs_dir / pack_file_name(pack_epoch, pack_id);
  state->file = VESK_TRY_IO(File::open(state->path, OpenMode::CreateNew));

  const auto header = pack_header_bytes();
  auto written = state->file.write_all(header);
  if (written && sync_writes) {
    written = state->file.sync_all();
    if (written) written = oslayer::file::sync_dir(packs_dir);
  }
  if (!written) {
    // A header-less or unsynced file must not be mistaken for a pack later.
    (void)state->file.close();
    if (auto rm = oslayer::file::remove_file(state->path);
        !rm && rm.error().kind != oslayer::IoErrorKind::NotFound) {
      oslayer::events::warn(kEventTarget,
                            "Failed to remove partial Packfile after header write failure",
                            {oslayer::events::field("pack", state->path.string()),
                             oslayer::events::field("error", rm.error().text)});
    }
    return fail(io(std::move(written).error()));
  }

  state->hasher.update(header);
  state->offset = kPackHeaderLen;
  state->buffer.reserve(kWriteBufferCapacity);
  state->pack_id = pack_id;
  state->pack_epoch = pack_epoch;
  state->sync = sync_writes;
  return PackWriter(std::move(state));
}

// An unsealed pack holds no digest, so the whole file is read again to rebuild the running hash.
// The entries are taken as given and end up in the index, so they must describe the frames really
// in the file.
CoreResult<PackWriter> PackWriter::resume(const std::filesystem::path& path,
                                          std::uint32_t pack_epoch, PackId pack_id,
                                          std::vector<PackEntry> entries, bool sync_writes) {
  auto state = std::make_unique<State>();
  state->dir = path.parent_path();
  state->path = path;
  state->file = VESK_TRY_IO(File::open(path, OpenMode::ReadWrite));
  const std::uint64_t len = VESK_TRY_IO(state->file.size());
  // A version-1 pack is taken up to be sealed in place: the sealed tail is
  // the same in both versions.
  state->version = VESK_TRY(parse_pack_header(state->file, len));
  // The digest covers every byte before it, damaged ones between frames too.
  std::vector<std::uint8_t> piece(kWriteBufferCapacity);
  for (std::uint64_t at = 0; at < len;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), len - at));
    VESK_TRY(read_exact_at(state->file, std::span(piece).first(n), at));
    state->hasher.update(std::span<const std::uint8_t>(piece).first(n));
    at += n;
  }
  // The reads above pass their own offsets, so the position for the coming writes is set here.
  VESK_TRY_IO(state->file.seek(len));
  state->offset = len;
  state->entries = std::move(entries);
  state->buffer.reserve(kWriteBufferCapacity);
  state->pack_id = pack_id;
  state->pack_epoch = pack_epoch;
  state->sync = sync_writes;
  return PackWriter(std::move(state));
}

// The returned location may point at bytes still in the buffer: until a flush they cannot be read
// from the file. Even on a syncing writer append itself does not sync.
CoreResult<location::ChunkLocation> PackWriter::append(const Blake3Hash& hash, std::uint8_t codec_byte,
                                             std::uint32_t raw_len,
                                             std::span<const std::uint8_t> payload) {
  State& s = *state_;
  VESK_TRY(s.check_appendable());
  VESK_TRY(check_frame_fields(codec_byte, raw_len, payload.size()));
  const std::uint64_t n = payload.size();
  const FrameHeaderBytes header = pack_frame_header(codec_byte, raw_len, payload);

  const std::uint64_t frame_start = s.offset;
  if (n >= kDirectWritePayload) {
    VESK_TRY(s.flush_buffer());
    const Bytes parts[2] = {Bytes(header), payload};
    if (auto w = s.file.write_all_vectored(parts); !w) {
      // A torn frame is cut off; only when that fails is the file's end unknown.
      if (!s.roll_back_to(frame_start)) s.poisoned = true;
      return fail(io(std::move(w).error()));
    }
  } else {
    if (s.buffer.size() + n + kFrameHeaderLenV2 > kWriteBufferCapacity)
      VESK_TRY(s.flush_buffer());
    s.buffer.insert(s.buffer.end(), header.begin(), header.end());
    s.buffer.insert(s.buffer.end(), payload.begin(), payload.end());
  }

  // Offset, digest and entries change only after the write worked, so a direct write that fails
  // and is cut off leaves the writer ready for the next frame.
  s.offset += kFrameHeaderLenV2 + n;
  s.hasher.update(header);
  s.hasher.update(payload);
  const Compression compression = codec_byte == 0 ? Compression::Raw : Compression::Zstd;
  s.entries.push_back(PackEntry{hash, frame_start, raw_len, std::uint32_t(n), compression});
  return location::ChunkLocation{
      .frame_offset = frame_start,
      .pack_id = s.pack_id,
      .pack_epoch = s.pack_epoch,
      .raw_len = raw_len,
      .comp_len = std::uint32_t(n),
      .compressed = codec_byte != 0,
  };
}

CoreResult<void> PackWriter::append_frames(std::span<const HeadedFrame> frames,
                                           std::vector<location::ChunkLocation>& out) {
  VESK_TRY(write_frames(frames, out));
  return finish_frames(frames);
}

// Writes the batch and records it, but leaves the digest to finish_frames. That call changes just
// the hasher and the atomic flag and syncs the file, so it may run beside the next write_frames.
// No append or seal may come between the two halves, since both feed the hasher.
CoreResult<void> PackWriter::write_frames(std::span<const HeadedFrame> frames,
                                          std::vector<location::ChunkLocation>& out) {
  State& s = *state_;
  VESK_TRY(s.check_appendable());
  // The whole batch is checked before anything of it is written. The headers go out as given, so
  // each must carry the same codec and lengths as its frame's fields, which go into the index.
  for (const HeadedFrame& f : frames) {
    VESK_TRY(check_frame_fields(f.codec_byte, f.raw_len, f.payload.size()));
  }
  VESK_TRY(s.flush_buffer());

  const std::uint64_t run_start = s.offset;
  std::vector<Bytes> parts;
  parts.reserve(frames.size() * 2);
  // A syncing writer hands the run to the disk a slice at a time, so the
  // disk writes the first frames while the later ones are still copied in
  // and the sync that follows waits for less.
  std::size_t slice_start = 0;
  std::uint64_t slice_bytes = 0;
  const auto write_slice = [&]() -> oslayer::IoResult<void> {
    const auto slice = std::span<const Bytes>(parts).subspan(slice_start);
    if (slice.empty()) return {};
    if (auto w = s.file.write_all_vectored(slice); !w) return w;
    slice_start = parts.size();
    slice_bytes = 0;
    // Only a hint: a write-back failure shows in the sync.
    if (s.sync) (void)s.file.start_writeback();
    return {};
  };
  oslayer::IoResult<void> written;
  for (const HeadedFrame& f : frames) {
    parts.push_back(Bytes(f.header));
    parts.push_back(f.payload);
    slice_bytes += f.header.size() + f.payload.size();
    // With 400 KiB frames the third brings the slice to about 1200 KiB, over the 1 MiB mark, and
    // it is written. Without sync the whole batch goes out in one call after the loop.
    if (s.sync && slice_bytes >= kWritebackSlice && !(written = write_slice())) break;
  }
  if (written) written = write_slice();
  // Going back to run_start drops slices already written too. Entries and offset have not moved
  // yet, so a cut that works leaves no trace of the batch.
  if (!written) {
    // Torn frames are cut off; only when that fails is the file's end unknown.
    if (!s.roll_back_to(run_start)) s.poisoned = true;
    return fail(io(std::move(written).error()));
  }
  const std::size_t first_entry = s.entries.size();
  for (const HeadedFrame& f : frames) {
    const auto n = std::uint32_t(f.payload.size());
    const Compression compression = f.codec_byte == 0 ? Compression::Raw : Compression::Zstd;
    s.entries.push_back(PackEntry{f.hash, s.offset, f.raw_len, n, compression});
    s.offset += kFrameHeaderLenV2 + n;
  }
  for (std::size_t i = first_entry; i < s.entries.size(); ++i) {
    out.push_back(location_of(s.entries[i], s.pack_id, s.pack_epoch));
  }
  return {};
}

// Must get the same frames as write_frames, once and in the same order, or the digest that seal
// stores will not match the file.
CoreResult<void> PackWriter::finish_frames(std::span<const HeadedFrame> frames) {
  State& s = *state_;
  // The digest reads only memory, so it needs not wait for the disk.
  auto feed = [&] {
    for (const HeadedFrame& f : frames) {
      s.hasher.update(f.header);
      s.hasher.update(f.payload);
    }
  };
  if (!s.sync) {
    feed();
    return {};
  }
  oslayer::IoResult<void> synced;
  // The file's size is the only metadata appended frames need on disk.
  if (auto ran = oslayer::parallel::invoke(feed, [&] { synced = s.file.sync_data(); }); !ran) {
    // The digest may have missed bytes: the pack must not be sealed with it.
    s.poisoned = true;
    return fail(io(std::move(ran).error()));
  }
  if (!synced) return fail(io(std::move(synced).error()));
  return {};
}

CoreResult<void> PackWriter::flush_buffer() { return state_->flush_buffer(); }

CoreResult<void> PackWriter::flush() {
  VESK_TRY(state_->flush_buffer());
  if (state_->sync) VESK_TRY_IO(state_->file.sync_all());
  return {};
}

std::uint16_t PackWriter::version() const { return state_->version; }

// Writes the index, its entry count, its offset and the digest. A second call on a sealed writer
// returns the entries again and writes nothing.
CoreResult<std::vector<PackEntry>> PackWriter::seal() {
  State& s = *state_;
  if (s.sealed) return s.entries;
  if (s.poisoned)
    return fail(CoreError::integrity_mismatch(std::string(kHealthyStream),
                                              std::string(kPoisonedSeal)));
  VESK_TRY(s.flush_buffer());

  // The flush above makes offset equal to the real file end. One 100-byte raw frame gives an index
  // at 129; 53 bytes of entry, 16 of count and offset and 32 of digest end the file at 230.
  const std::uint64_t index_offset = s.offset;
  std::vector<std::uint8_t> region(kIndexEntryLen * s.entries.size() + 16);
  std::uint8_t* p = region.data();
  for (const PackEntry& e : s.entries) {
    // The reader loads these fields at the same positions, and its is_torn_seal rebuilds the same
    // bytes to recognise a seal cut short, so the layouts must change together.
    std::memcpy(p, e.hash.bytes.data(), Blake3Hash::size);
    store_le64(p + 32, e.frame_offset);
    store_le32(p + 40, e.raw_len);
    store_le32(p + 44, e.comp_len);
    p[48] = static_cast<std::uint8_t>(e.compression);
    store_le32(p + 49, 0);
    p += kIndexEntryLen;
  }
  store_le64(p, s.entries.size());
  store_le64(p + 8, index_offset);

  if (auto w = s.file.write_all(region); !w) {
    s.roll_back_to(index_offset);
    s.poisoned = true;
    return fail(io(std::move(w).error()));
  }
  s.offset += region.size();
  s.hasher.update(region);
  const Blake3Hash digest = s.hasher.finalize();

  auto done = s.file.write_all(digest.bytes);
  if (done && s.sync) done = s.file.sync_all();
  if (!done) {
    // Back to an unsealed pack that still holds every frame.
    s.roll_back_to(index_offset);
    s.offset = index_offset;
    s.poisoned = true;
    return fail(io(std::move(done).error()));
  }
  s.offset += kSealedDigestLen;
  if (s.sync) {
    if (auto d = oslayer::file::sync_dir(s.dir); !d) {
      // The file is complete and sealed; nothing may be appended behind its
      // digest, so the writer takes no more frames.
      s.poisoned = true;
      return fail(io(std::move(d).error()));
    }
  }
  s.sealed = true;
  return s.entries;
}

const std::filesystem::path& PackWriter::path() const { return state_->path; }
PackId PackWriter::pack_id() const { return state_->pack_id; }
std::uint32_t PackWriter::pack_epoch() const { return state_->pack_epoch; }
std::uint64_t PackWriter::offset() const { return state_->offset; }
std::size_t PackWriter::buffered_bytes() const { return state_->buffer.size(); }
const std::vector<PackEntry>& PackWriter::entries() const { return state_->entries; }
bool PackWriter::is_sealed() const { return state_->sealed; }
bool PackWriter::is_poisoned() const { return state_->poisoned; }

}  // namespace vesk_cas::pack
