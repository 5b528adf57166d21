// Portable BLAKE3 compression: the reference for the SIMD paths and the
// fallback on CPUs without them.
#include "blake3_impl.hpp"

namespace vesk_core::hash::blake3 {

namespace {

// Mixes two message words into four state words by add, xor and rotate. Each line reads what the
// one before it wrote, so the order is fixed; the unsigned additions wrap modulo 2^32 by design.
inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

template <std::size_t R>
inline void round_fn(std::uint32_t* s, const std::uint32_t* m) {
  // A template so every message index is a constant.
  constexpr auto w = msg_schedule[R];
  // The state is a 4x4 matrix stored by rows. These four calls mix its columns and touch disjoint
  // words, which is what lets the SIMD code run them in parallel.
  g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
  g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
  g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
  g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
  // The diagonals follow the columns and read their results, so the two groups can't be swapped.
  g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
  g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
  g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
  g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
}

inline void compress_state(std::uint32_t s[16], const std::uint32_t cv[8],
                           const std::uint8_t block[block_len], std::uint8_t len,
                           std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  // Message words are little-endian whatever the host's byte order.
  for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  for (std::size_t i = 0; i < 8; ++i) s[i] = cv[i];
  // The lower half of the state holds four IV words, then the counter, block length and flags, so
  // equal blocks at different positions or in different roles compress differently.
  s[8] = iv[0];
  s[9] = iv[1];
  s[10] = iv[2];
  s[11] = iv[3];
  s[12] = counter_low(counter);
  s[13] = counter_high(counter);
  s[14] = len;
  s[15] = flags;
  round_fn<0>(s, m);
  round_fn<1>(s, m);
  round_fn<2>(s, m);
  round_fn<3>(s, m);
  round_fn<4>(s, m);
  round_fn<5>(s, m);
  round_fn<6>(s, m);
}

}  // namespace

void compress_portable(std::uint32_t cv[8], const std::uint8_t block[block_len], std::uint8_t len,
                       std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t s[16];
  compress_state(s, cv, block, len, counter, flags);
  // Folds the two halves of the state together. The old cv was copied into s beforehand, so
  // overwriting it in place loses nothing.
  for (std::size_t i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

void hash_many_portable(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cv[8];
    // Each input starts afresh from the key, so the inputs don't depend on one another.
    std::memcpy(cv, key, sizeof cv);
    const std::uint8_t* p = input + i * blocks * block_len;
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t f = flags;
      // With blocks == 1 both conditions hold, and the single block gets flags_start and flags_end
      // together.
      if (b == 0) f |= flags_start;
      if (b + 1 == blocks) f |= flags_end;
      // The length is always 64, since inputs here are whole blocks.
      compress_portable(cv, p + b * block_len, block_len, c, f);
    }
    for (std::size_t w = 0; w < 8; ++w) store_le32(out + 32 * i + 4 * w, cv[w]);
  }
}

}  // namespace vesk_core::hash::blake3
