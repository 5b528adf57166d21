#pragma once
// Pack files: the append-only files that hold chunk payloads, and the writer
// that creates, fills and seals one. Reading packs back is pack_reader.hpp.
//
// Name: "pack-{epoch:06}-{id:08}-{12 hex}.pack". All integers little-endian.
//
// Header (12 bytes):
//   0   8  magic "VESKPACK"
//   8   2  format version u16 (1 or 2; new packs are 2)
//   10  2  reserved, written 0, ignored
//
// Version-2 frame, back to back from offset 12 (a frame's offset is that of
// its header):
//   0   4  tag "VKF2"
//   4   1  codec byte (0 raw, 1 zstd)
//   5   4  raw_len u32 (<= 16 MiB)
//   9   4  comp_len u32 (<= 128 MiB; == raw_len when raw)
//   13  4  checksum: first 4 bytes of BLAKE3("VESKFRM2" || bytes 0..13 || payload)
//   17  n  payload
// Version-1 frame (read only): codec u8 | raw_len u32 | comp_len u32 | payload.
//
// Sealed tail, after the last frame:
//   index_offset  53 x count  entries: hash32 | frame_offset u64 | raw_len u32 |
//                                      comp_len u32 | codec u8 | reserved u32 (0)
//                 8           count u64
//                 8           index_offset u64
//                 32          BLAKE3 of every byte before the digest
// so a sealed pack is exactly index_offset + 53 x count + 48 bytes long.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-cas/location.hpp"

namespace vesk_cas::pack {

using vesk_core::hash::Blake3Hash;
using vesk_core::hash::Compression;
using vesk_core::CoreResult;

using PackId = std::uint32_t;

inline constexpr std::array<std::uint8_t, 8> kPackMagic = {'V', 'E', 'S', 'K', 'P', 'A', 'C', 'K'};
inline constexpr std::array<std::uint8_t, 4> kFrameTag = {'V', 'K', 'F', '2'};
// Fed to the frame checksum ahead of the frame; never written.
inline constexpr std::string_view kFrameChecksumDomain = "VESKFRM2";

inline constexpr std::uint16_t kPackVersion = 2;
inline constexpr std::uint16_t kMaxPackVersion = 2;
inline constexpr std::size_t kPackHeaderLen = 12;
inline constexpr std::size_t kFrameHeaderLenV1 = 9;
inline constexpr std::size_t kFrameHeaderLenV2 = 17;
inline constexpr std::size_t kIndexEntryLen = 53;
// count + index_offset + digest.
inline constexpr std::size_t kSealedTailLen = 48;
inline constexpr std::size_t kSealedDigestLen = 32;
// Header plus an empty sealed tail.
inline constexpr std::size_t kMinSealedPackLen = kPackHeaderLen + kSealedTailLen;

using vesk_cdc::compress::kMaxDecompressedChunkBytes;
using vesk_cdc::compress::kMaxPackFrameBytes;
using location::kMinFrameOffset;
static_assert(kMinFrameOffset == kPackHeaderLen);

inline constexpr std::size_t kWriteBufferCapacity = 262'144;
// A payload this large makes a frame that does not fit the buffer; it is
// written straight to the file.
inline constexpr std::size_t kDirectWritePayload = kWriteBufferCapacity - kFrameHeaderLenV2 + 1;

inline constexpr std::string_view kEventTarget = "vesk_cas::pack";

// One frame of a pack, as the sealed index lists it.
struct PackEntry {
  Blake3Hash hash;
  std::uint64_t frame_offset = 0;
  std::uint32_t raw_len = 0;
  std::uint32_t comp_len = 0;
  Compression compression = Compression::Raw;

  friend bool operator==(const PackEntry&, const PackEntry&) = default;
};

struct PackName {
  std::uint32_t pack_epoch = 0;
  PackId pack_id = 0;
  friend bool operator==(const PackName&, const PackName&) = default;
};

// A fresh name with 48 new random bits.
std::string pack_file_name(std::uint32_t pack_epoch, PackId pack_id);
// (epoch, id) of a pack name; nullopt for any other name.
std::optional<PackName> parse_pack_file_name(std::string_view file_name);

// The frame checksum over header bytes 0..13 and the payload.
std::uint32_t pack_frame_checksum(std::span<const std::uint8_t, 13> header_prefix,
                                  std::span<const std::uint8_t> payload);

using FrameHeaderBytes = std::array<std::uint8_t, kFrameHeaderLenV2>;

// The frame header for a payload, its checksum included. Needs no writer, so
// callers build headers beforehand, in parallel and outside any lock.
FrameHeaderBytes pack_frame_header(std::uint8_t codec_byte, std::uint32_t raw_len,
                              std::span<const std::uint8_t> payload);

// One frame for PackWriter::append_frames, its header built by pack_frame_header.
struct HeadedFrame {
  Blake3Hash hash;
  std::uint8_t codec_byte = 0;
  std::uint32_t raw_len = 0;
  std::span<const std::uint8_t> payload;
  FrameHeaderBytes header{};
};

// The writer of the store's one open pack. Not shared between threads, but
// for finish_frames.
//
// healthy -> poisoned: a failed buffer write, a direct frame write whose
//                      rollback failed, a failed index/digest/sync at seal.
// healthy -> sealed:   a successful seal.
// Neither state leads back.
class PackWriter {
 public:
  static CoreResult<PackWriter> create(const std::filesystem::path& packs_dir,
                                       std::uint32_t pack_epoch, PackId pack_id,
                                       bool sync_writes);
  // Takes up an unsealed pack left by an earlier writer, to seal it in
  // place: `entries` are its frames (as a scan found them). New frames go
  // after its last byte in a pack of the current version; a version-1 pack
  // takes none (append fails InvalidArgument) and is only sealed.
  static CoreResult<PackWriter> resume(const std::filesystem::path& path, std::uint32_t pack_epoch,
                                       PackId pack_id, std::vector<PackEntry> entries,
                                       bool sync_writes);

  PackWriter(PackWriter&&) noexcept;
  PackWriter& operator=(PackWriter&&) noexcept;
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;
  // Flushes a healthy writer's buffered frames; an unsealed pack stays on disk.
  ~PackWriter();

  CoreResult<location::ChunkLocation> append(const Blake3Hash& hash, std::uint8_t codec_byte,
                                   std::uint32_t raw_len, std::span<const std::uint8_t> payload);
  // Appends the frames in order with vectored writes straight from their
  // payloads, then makes them durable as flush does. The pack digest is fed
  // while the sync runs. On a failed write nothing of the frames stays in the
  // pack (or the writer is poisoned); on a failed sync they stay, as after
  // append and a failed flush. `out` receives one location per frame.
  CoreResult<void> append_frames(std::span<const HeadedFrame> frames,
                                 std::vector<location::ChunkLocation>& out);
  // append_frames in two steps, so that the next frames can be written while
  // earlier ones sync. write_frames writes and places them (a failed write
  // leaves nothing of them, as above); finish_frames then feeds them to the
  // pack digest and syncs. Every written run is finished once, in the order
  // written, before the seal. finish_frames may run on another thread beside
  // write_frames of later frames (and flush), but beside no other call.
  CoreResult<void> write_frames(std::span<const HeadedFrame> frames, std::vector<location::ChunkLocation>& out);
  CoreResult<void> finish_frames(std::span<const HeadedFrame> frames);
  CoreResult<void> flush_buffer();
  // flush_buffer, then a sync to disk when the writer syncs.
  CoreResult<void> flush();
  CoreResult<std::vector<PackEntry>> seal();

  const std::filesystem::path& path() const;
  PackId pack_id() const;
  std::uint32_t pack_epoch() const;
  std::uint16_t version() const;
  // Logical length: bytes written plus bytes buffered.
  std::uint64_t offset() const;
  std::size_t buffered_bytes() const;
  const std::vector<PackEntry>& entries() const;
  bool is_sealed() const;
  bool is_poisoned() const;

  struct State;

 private:
  explicit PackWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk_cas::pack
