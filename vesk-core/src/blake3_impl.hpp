#pragma once
// BLAKE3 internals shared by the portable, SSE4.1, AVX2 and AVX-512 compressors and the
// tree code in blake3.cpp. Not part of the public interface.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "oslayer/bytes.hpp"

namespace vesk_core::hash::blake3 {

inline constexpr std::size_t block_len = 64;
inline constexpr std::size_t chunk_len = 1024;
inline constexpr std::size_t blocks_per_chunk = chunk_len / block_len;
inline constexpr std::size_t max_depth = 54;  // 2^64 bytes / 2^10 bytes per chunk

enum Flags : std::uint8_t {
  chunk_start = 1 << 0,
  chunk_end = 1 << 1,
  parent = 1 << 2,
  root = 1 << 3,
};

inline constexpr std::array<std::uint32_t, 8> iv = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

// Word order of the message for each of the seven rounds: round r+1 reads the
// words of round r through the fixed permutation.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> msg_schedule = [] {
  constexpr std::array<std::uint8_t, 16> perm = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r)
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  return s;
}();

using oslayer::bytes::load_le32;
using oslayer::bytes::store_le32;

inline std::uint32_t counter_low(std::uint64_t c) { return static_cast<std::uint32_t>(c); }
inline std::uint32_t counter_high(std::uint64_t c) { return static_cast<std::uint32_t>(c >> 32); }

// One compression; cv is replaced by the first eight output words. On the
// active backend's single-block path (AVX-512VL where the sixteen-way kernel
// is active, SSE4.1 where the four- or eight-way one is, else the portable
// code).
void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[block_len], std::uint8_t len,
                       std::uint64_t counter, std::uint8_t flags);
void compress_portable(std::uint32_t cv[8], const std::uint8_t block[block_len], std::uint8_t len,
                       std::uint64_t counter, std::uint8_t flags);

// Hashes `count` inputs laid out back to back, each `blocks` whole blocks long,
// and writes one 32-byte chaining value per input to out. Input i is hashed with
// counter + i when increment_counter is set (chunks), else with counter
// (parent nodes). The first block of each input gets flags_start, the last flags_end.
using HashManyFn = void (*)(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter,
                            bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                            std::uint8_t flags_end, std::uint8_t* out);

void hash_many_portable(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out);
// The SSE4.1 and AVX2 kernels are x86-64 assembly.
#if defined(__x86_64__)
void hash_many_sse41(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out);
// One compression with the state's rows in SSE registers.
void compress_sse41(std::uint32_t cv[8], const std::uint8_t block[block_len], std::uint8_t len,
                    std::uint64_t counter, std::uint8_t flags);
void hash_many_avx512(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
#endif

#if defined(__x86_64__)
// An assembly kernel: `Lanes` inputs laid out back to back, each `blocks` (>= 1)
// whole blocks long. counters holds the lanes' counter low words, then their
// high words; flags is flags | flags_start << 8 | flags_end << 16.
using LaneKernelFn = void (*)(const std::uint8_t* input, std::size_t blocks,
                              const std::uint32_t key[8], const std::uint32_t* counters,
                              std::uint32_t flags, std::uint8_t* out);

// hash_many over a kernel: whole groups of `Lanes` inputs through it. Of the
// rest, half a group of inputs or more, each up to a chunk long, go through
// it once, copied into lanes padded with zeros: that costs one pass of the
// kernel, where the narrower paths took two or three, and the portable one
// (block by block) several times more. Fewer go through `rest`.
template <std::size_t Lanes>
void hash_many_lanes(LaneKernelFn kernel, HashManyFn rest, const std::uint8_t* input,
                     std::size_t count, std::size_t blocks, const std::uint32_t key[8],
                     std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  const std::uint32_t packed_flags = static_cast<std::uint32_t>(flags) |
                                     static_cast<std::uint32_t>(flags_start) << 8 |
                                     static_cast<std::uint32_t>(flags_end) << 16;
  alignas(32) std::uint32_t counters[2 * Lanes];
  const auto set_counters = [&] {
    for (std::size_t i = 0; i < Lanes; ++i) {
      const std::uint64_t c = counter + (increment_counter ? i : 0);
      counters[i] = counter_low(c);
      counters[Lanes + i] = counter_high(c);
    }
  };
  while (count >= Lanes && blocks > 0) {
    set_counters();
    kernel(input, blocks, key, counters, packed_flags, out);
    input += Lanes * blocks * block_len;
    if (increment_counter) counter += Lanes;
    out += Lanes * 32;
    count -= Lanes;
  }
  if (2 * count >= Lanes && blocks > 0 && blocks <= blocks_per_chunk) {
    alignas(32) std::uint8_t padded[Lanes * chunk_len];
    alignas(32) std::uint8_t cvs[Lanes * 32];
    const std::size_t used = count * blocks * block_len;
    std::memcpy(padded, input, used);
    std::memset(padded + used, 0, (Lanes - count) * blocks * block_len);
    set_counters();
    kernel(padded, blocks, key, counters, packed_flags, cvs);
    std::memcpy(out, cvs, count * 32);
    return;
  }
  if (count > 0)
    rest(input, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
         out);
}
#endif

enum class Backend : std::uint8_t { Portable, Sse41, Avx2, Avx512 };

// The widest backend this CPU supports.
Backend detected_backend();
// The backend in use (detected at first use unless forced).
Backend active_backend();
HashManyFn active_hash_many();
// Lanes of the active backend, for sizing batches.
std::size_t active_degree();
// Forces a backend (tests compare every path); false when the CPU lacks it.
bool force_backend(Backend backend);

}  // namespace vesk_core::hash::blake3
