#pragma once
// Chunk compression: whether a chunk is worth compressing, zstd frames made
// and read with contexts kept per thread, and decoding a stored or received
// payload back into exactly the chunk's bytes.

#include <cstdint>

namespace vesk_cdc::compress {

// The largest chunk that is decoded (16 MiB).
inline constexpr std::uint32_t MAX_DECOMPRESSED_CHUNK_BYTES = 16'777'216;
// The largest stored payload of one frame (128 MiB).
inline constexpr std::uint32_t MAX_PACK_FRAME_BYTES = 134'217'728;

}  // namespace vesk_cdc::compress

namespace vesk_cdc {
using compress::MAX_DECOMPRESSED_CHUNK_BYTES;
using compress::MAX_PACK_FRAME_BYTES;
}  // namespace vesk_cdc
