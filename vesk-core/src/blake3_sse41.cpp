// Four inputs at once, one per 32-bit lane of the SSE registers. The kernel is
// hand-scheduled assembly (blake3_sse41_kernel.S), like the AVX2 one; the
// dispatcher calls this only where the CPU has SSE4.1. Beside it, one block
// at a time with the state's four rows in four registers, for the blocks the
// tree hashes alone (a chunk's first bytes behind an update that began off
// its boundary, its last ones, the parents above a batch).
#include "blake3_impl.hpp"

#if defined(__x86_64__)

#include <smmintrin.h>

extern "C" void vesk_blake3_hash4_sse41(const std::uint8_t* input, std::size_t blocks,
                                        const std::uint32_t key[8], const std::uint32_t* counters,
                                        std::uint32_t flags, std::uint8_t* out);

namespace vesk_core::hash::blake3 {

namespace {

#define VESK_SSE41 __attribute__((target("sse4.1")))

VESK_SSE41 inline __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VESK_SSE41 inline __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VESK_SSE41 inline __m128i rotr12(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
VESK_SSE41 inline __m128i rotr7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// The four G functions of a column (or, diagonalised, a diagonal) step.
VESK_SSE41 inline void g4(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x, __m128i y) {
  a = _mm_add_epi32(_mm_add_epi32(a, b), x);
  d = rotr16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr12(_mm_xor_si128(b, c));
  a = _mm_add_epi32(_mm_add_epi32(a, b), y);
  d = rotr8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotr7(_mm_xor_si128(b, c));
}

}  // namespace

VESK_SSE41 void compress_sse41(std::uint32_t cv[8], const std::uint8_t block[block_len],
                               std::uint8_t len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  __m128i c = _mm_setr_epi32(static_cast<int>(iv[0]), static_cast<int>(iv[1]),
                             static_cast<int>(iv[2]), static_cast<int>(iv[3]));
  __m128i d = _mm_setr_epi32(static_cast<int>(counter_low(counter)),
                             static_cast<int>(counter_high(counter)), len, flags);
  const auto word = [&](std::uint8_t i) { return static_cast<int>(m[i]); };
  for (const auto& w : msg_schedule) {
    g4(a, b, c, d, _mm_setr_epi32(word(w[0]), word(w[2]), word(w[4]), word(w[6])),
       _mm_setr_epi32(word(w[1]), word(w[3]), word(w[5]), word(w[7])));
    // Diagonals: row i turned left by i lanes.
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 1, 0, 3));
    g4(a, b, c, d, _mm_setr_epi32(word(w[8]), word(w[10]), word(w[12]), word(w[14])),
       _mm_setr_epi32(word(w[9]), word(w[11]), word(w[13]), word(w[15])));
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm_shuffle_epi32(d, _MM_SHUFFLE(0, 3, 2, 1));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), _mm_xor_si128(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), _mm_xor_si128(b, d));
}

#undef VESK_SSE41

void hash_many_sse41(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out) {
  hash_many_lanes<4>(vesk_blake3_hash4_sse41, hash_many_portable, input, count, blocks, key,
                     counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
