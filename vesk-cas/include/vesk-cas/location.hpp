#pragma once
// ChunkLocation: where one chunk's frame lives. Index slots and hot-journal
// records store it in the same 25-byte form at bytes 32..57 of a 64-byte
// record, behind the chunk's 32-byte hash:
//
//   record bytes | field
//   32..36       | pack_id      u32 LE
//   36..44       | frame_offset u64 LE (not 8-aligned within the record)
//   44..48       | comp_len     u32 LE
//   48..52       | raw_len      u32 LE
//   52..56       | pack_epoch   u32 LE
//   56           | compression byte: 0 raw, 1 zstd
//
// A stored location is handed to callers only when it is valid (is_valid).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "oslayer/bytes.hpp"
#include "vesk-cdc/compress.hpp"

namespace vesk_cas::location {

// Every pack starts with a 12-byte header, so no frame can start earlier.
inline constexpr std::uint64_t kMinFrameOffset = 12;

// Offset of the location value inside a 64-byte index slot or journal record.
inline constexpr std::size_t kLocationValueOffset = 32;
// Its length, compression byte included.
inline constexpr std::size_t kLocationValueLen = 25;

struct ChunkLocation {
  std::uint64_t frame_offset = 0;
  std::uint32_t pack_id = 0;
  std::uint32_t pack_epoch = 0;
  std::uint32_t raw_len = 0;
  std::uint32_t comp_len = 0;
  bool compressed = false;

  friend bool operator==(const ChunkLocation&, const ChunkLocation&) = default;

  // The rules a stored location must meet (the codec byte is checked when it
  // is read, see decode_location_value).
  bool is_valid() const {
    return frame_offset >= kMinFrameOffset &&
           comp_len <= vesk_cdc::compress::kMaxPackFrameBytes &&
           raw_len <= vesk_cdc::compress::kMaxDecompressedChunkBytes &&
           (compressed || comp_len == raw_len);
  }
};

// Writes the 25-byte location value (record bytes 32..57) into `out`.
inline void encode_location_value(const ChunkLocation& loc,
                                  std::span<std::uint8_t, kLocationValueLen> out) {
  std::uint8_t* p = out.data();
  oslayer::bytes::store_le32(p + 0, loc.pack_id);
  oslayer::bytes::store_le64(p + 4, loc.frame_offset);
  oslayer::bytes::store_le32(p + 12, loc.comp_len);
  oslayer::bytes::store_le32(p + 16, loc.raw_len);
  oslayer::bytes::store_le32(p + 20, loc.pack_epoch);
  p[24] = loc.compressed ? 1 : 0;
}

// Reads a 25-byte location value; absent when the codec byte is not 0 or 1
// or the location breaks a validity rule.
inline std::optional<ChunkLocation> decode_location_value(
    std::span<const std::uint8_t, kLocationValueLen> in) {
  const std::uint8_t* p = in.data();
  const std::uint8_t codec = p[24];
  if (codec > 1) return std::nullopt;
  ChunkLocation loc{
      .frame_offset = oslayer::bytes::load_le64(p + 4),
      .pack_id = oslayer::bytes::load_le32(p + 0),
      .pack_epoch = oslayer::bytes::load_le32(p + 20),
      .raw_len = oslayer::bytes::load_le32(p + 16),
      .comp_len = oslayer::bytes::load_le32(p + 12),
      .compressed = codec == 1,
  };
  if (!loc.is_valid()) return std::nullopt;
  return loc;
}

}  // namespace vesk_cas::location
