#pragma once
// Parity files: written beside a sealed pack ("<pack file name>.parity"), they
// hold a BLAKE3 hash of every 64 KiB block of the pack and, for every group of
// 16 blocks, the two RAID-6 syndromes P and Q over GF(2^8) (polynomial 0x11D,
// generator 2). Nothing here reads them back; the layout is fixed so that a
// later verifier or repair tool can rely on every byte.
//
// The pack is cut into 65,536-byte blocks from offset 0, the last padded with
// zeros; block b is member j = b mod 16 of group b / 16. The last group may be
// short: missing members count as zero blocks.
//   P = D0 ^ D1 ^ ... ^ Dk-1
//   Q = g0*D0 ^ g1*D1 ^ ... ^ gk-1*Dk-1,  gj = 2^j (1, 2, 4, ..., 128, 29, ..., 38)
//
// Layout (integers little-endian):
//   0    8   magic "VSKPAR02"
//   8    8   pack length u64
//   16   4   block size u32 (65,536)
//   20   4   data blocks per group u32 (16)
//   24   4   parity blocks per group u32 (2)
//   28   8   blocks u64 (ceil(pack length / 65,536))
//   36   8   groups u64 (ceil(blocks / 16))
//   44   32 x blocks   BLAKE3 of each padded block, in block order
//   then per group: BLAKE3(P) 32 | BLAKE3(Q) 32 | P 65,536 | Q 65,536
//   end  32  BLAKE3 of every byte before it
// so a parity file is 44 + 32 x blocks + 131,136 x groups + 32 bytes long.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vesk-core/error.hpp"

namespace vesk_cas::parity {

using vesk_core::CoreResult;

inline constexpr std::array<std::uint8_t, 8> kParityMagic = {'V', 'S', 'K', 'P', 'A', 'R', '0', '2'};
inline constexpr std::string_view kParitySuffix = ".parity";

inline constexpr std::uint32_t kParityBlockSize = 65'536;
inline constexpr std::uint32_t kDataBlocksPerGroup = 16;
inline constexpr std::uint32_t kParityBlocksPerGroup = 2;
inline constexpr std::size_t kParityHeaderLen = 44;
inline constexpr std::size_t kParityDigestLen = 32;
// BLAKE3(P), BLAKE3(Q), P, Q.
inline constexpr std::size_t kParityGroupLen = 2 * 32 + 2 * std::size_t{kParityBlockSize};

// Length of the parity file of a pack of `pack_len` bytes.
std::uint64_t parity_file_len(std::uint64_t pack_len);

// The pack's path with ".parity" appended to its file name.
std::filesystem::path parity_path_for(const std::filesystem::path& pack_path);

// Writes the parity file of a sealed pack through a temporary sibling and an
// atomic replacement, and returns its path. On any failure the temporary file
// is removed and an older parity file stays as it was.
CoreResult<std::filesystem::path> write_parity(const std::filesystem::path& pack_path);

// destination[i] ^= c * source[i] over GF(2^8), for i below the shorter length.
void gf_mul_accumulate(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                       std::uint8_t c);

}  // namespace vesk_cas::parity
