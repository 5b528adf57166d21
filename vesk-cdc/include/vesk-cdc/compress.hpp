#pragma once
// Chunk compression: whether a chunk is worth compressing, zstd frames made
// and read with contexts kept per thread (level 3, no dictionary, one frame
// per chunk), and decoding a stored or received payload back into exactly the
// chunk's bytes. Decoding never allocates more than the chunk's announced
// length, so a payload cannot make us reserve memory it does not pay for.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vesk-core/error.hpp"
#include "vesk-core/hash.hpp"

namespace vesk_cdc::compress {

using vesk_core::hash::Blake3Hash;
using vesk_core::CoreResult;

// The largest chunk that is decoded (16 MiB).
inline constexpr std::uint32_t kMaxDecompressedChunkBytes = 16'777'216;
// The largest stored payload of one frame (128 MiB).
inline constexpr std::uint32_t kMaxPackFrameBytes = 134'217'728;

// The zstd level of every compressed chunk.
inline constexpr int kZstdLevel = 3;

// What compress_chunk decided. A raw payload refers to the caller's bytes.
struct ChunkPayload {
  bool compressed = false;
  std::vector<std::uint8_t> frame;    // the zstd frame, when compressed
  std::span<const std::uint8_t> raw;  // the chunk itself, when not

  std::span<const std::uint8_t> payload() const {
    return compressed ? std::span<const std::uint8_t>(frame) : raw;
  }
};

// A chunk ready to be written as a frame. When not compressed, the payload is
// the caller's buffer, which must outlive this value.
struct PreparedChunk {
  Blake3Hash hash;
  std::uint32_t raw_len = 0;
  bool compressed = false;
  std::vector<std::uint8_t> frame;    // the zstd frame, when compressed
  std::span<const std::uint8_t> raw;  // the chunk itself, when not

  std::span<const std::uint8_t> payload() const {
    return compressed ? std::span<const std::uint8_t>(frame) : raw;
  }
};

// One chunk handed to compress_chunks; `raw_only` keeps this chunk raw even
// when the call compresses the others (a list may mix files of known
// compressed formats with others).
struct ChunkToPrepare {
  Blake3Hash hash;
  std::span<const std::uint8_t> bytes;
  bool raw_only = false;
};

// One frame received from the server or a peer.
struct ReceivedFrame {
  Blake3Hash hash;
  std::uint32_t raw_len = 0;
  bool compressed = false;
  std::span<const std::uint8_t> payload;
};

// The keep-or-not policy: raw below 128 bytes, when raw_only is set, for known
// compressed formats, for high-entropy bytes, and when zstd does not get the
// chunk strictly below 94 % of its length. Never fails.
ChunkPayload compress_chunk(std::span<const std::uint8_t> chunk, bool raw_only);

// True when the sampled byte entropy exceeds 7.82 bits per byte (never for
// fewer than 512 bytes).
bool looks_incompressible(std::span<const std::uint8_t> bytes);

// One zstd frame of the bytes, or the compressor's error text.
std::expected<std::vector<std::uint8_t>, std::string> compress_with_thread_ctx(
    std::span<const std::uint8_t> bytes);

// One chunk prepared on the calling thread, kept raw when raw_only or its own
// raw_only is set. A chunk of 4 GiB or more: InvalidArgument.
CoreResult<PreparedChunk> prepare_chunk(const ChunkToPrepare& chunk, bool raw_only);

// Every chunk prepared on the data-parallel pool; results in input order. A
// chunk is kept raw when the call's or its own raw_only is set.
// A chunk of 4 GiB or more: InvalidArgument.
CoreResult<std::vector<PreparedChunk>> compress_chunks(std::span<const ChunkToPrepare> chunks,
                                                       bool raw_only);

// At most `capacity` decompressed bytes; a payload that would give more fails.
std::expected<std::vector<std::uint8_t>, std::string> decompress_with_thread_ctx(
    std::span<const std::uint8_t> payload, std::size_t capacity);

// Exactly raw_len bytes, else IntegrityMismatch.
CoreResult<std::vector<std::uint8_t>> zstd_decompress_exact(std::span<const std::uint8_t> payload,
                                                            std::uint32_t raw_len);

// The chunk bytes of a stored or received payload; raw_len above 16 MiB is
// refused before anything is decoded or allocated.
CoreResult<std::vector<std::uint8_t>> decode_chunk_payload(bool compressed,
                                                           std::span<const std::uint8_t> payload,
                                                           std::uint32_t raw_len);

CoreResult<void> verify_chunk_hash(const Blake3Hash& expected, std::span<const std::uint8_t> bytes);

// Decodes and hashes every frame on the pool; the first failure found.
CoreResult<void> decode_and_verify_frames(std::span<const ReceivedFrame> frames);

}  // namespace vesk_cdc::compress
