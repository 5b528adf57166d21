// Decoding a payload of any content under any announced length never
// misbehaves and never hands back a chunk of another length; compressing any
// bytes and decoding the result gives the bytes back.
//
// Input: flags byte (bit 0 compressed, bit 1 full 32-bit length, bit 2
// raw-only), then the little-endian u32 length, then the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk-cdc/compress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk_cdc::compress;
  if (size < 5) return 0;
  const std::uint8_t flags = data[0];
  std::uint32_t raw_len = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 |
                          std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 24;
  // Mostly small lengths, so runs stay fast; the full range checks the limit.
  if ((flags & 2) == 0) raw_len %= 1u << 20;
  const std::span<const std::uint8_t> payload(data + 5, size - 5);
  const bool compressed = (flags & 1) != 0;

  auto decoded = decode_chunk_payload(compressed, payload, raw_len);
  if (decoded) {
    if (decoded->size() != raw_len || raw_len > kMaxDecompressedChunkBytes) std::abort();
    if (!compressed && !std::equal(decoded->begin(), decoded->end(), payload.begin())) std::abort();
  } else {
    (void)decoded.error().to_string();
  }

  const ChunkPayload packed = compress_chunk(payload, (flags & 4) != 0);
  if (!packed.compressed && packed.payload().data() != payload.data()) std::abort();
  auto back = decode_chunk_payload(packed.compressed, packed.payload(), static_cast<std::uint32_t>(payload.size()));
  if (payload.size() <= kMaxDecompressedChunkBytes) {
    if (!back || !std::equal(back->begin(), back->end(), payload.begin(), payload.end())) std::abort();
  }
  (void)looks_incompressible(payload);
  return 0;
}
