// Sixteen inputs at once, one per 32-bit lane of the AVX-512 registers, with
// the native rotate. Built for AVX-512F per function, so the rest of the
// program runs on any x86-64 CPU; the dispatcher calls this only where the
// CPU and the operating system support AVX-512F (and so AVX2, the fallback
// for the inputs left over).
#include "blake3_impl.hpp"

#if defined(__x86_64__) || defined(__i386__)

// g++ 12's AVX-512 intrinsics start from a deliberately undefined register
// and then warn that it may be used uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#define VESK_AVX512 __attribute__((target("avx512f")))

namespace vesk_core::hash::blake3 {

namespace {

VESK_AVX512 inline void g(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i x, __m512i y) {
  a = _mm512_add_epi32(_mm512_add_epi32(a, b), x);
  d = _mm512_ror_epi32(_mm512_xor_si512(d, a), 16);
  c = _mm512_add_epi32(c, d);
  b = _mm512_ror_epi32(_mm512_xor_si512(b, c), 12);
  a = _mm512_add_epi32(_mm512_add_epi32(a, b), y);
  d = _mm512_ror_epi32(_mm512_xor_si512(d, a), 8);
  c = _mm512_add_epi32(c, d);
  b = _mm512_ror_epi32(_mm512_xor_si512(b, c), 7);
}

template <std::size_t R>
VESK_AVX512 inline void round_fn(__m512i v[16], const __m512i m[16]) {
  constexpr auto s = msg_schedule[R];
  g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
  g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
  g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
  g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
  g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
  g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
  g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
  g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// Sixteen rows of sixteen words in, columns out: r[w] then holds word w of
// every row. First 4 x 4 transposes inside each 128-bit lane of every group
// of four rows, then the 128-bit lanes are transposed across the groups.
VESK_AVX512 inline void transpose16(__m512i r[16]) {
  __m512i u[16];  // u[4 * g + k]: lane L holds word 4L + k of rows 4g .. 4g + 3
  for (std::size_t g = 0; g < 4; ++g) {
    const __m512i* x = r + 4 * g;
    const __m512i t0 = _mm512_unpacklo_epi32(x[0], x[1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[0], x[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[2], x[3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[2], x[3]);
    u[4 * g + 0] = _mm512_unpacklo_epi64(t0, t2);
    u[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
    u[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
    u[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const __m512i ab_lo = _mm512_shuffle_i32x4(u[k], u[4 + k], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i ab_hi = _mm512_shuffle_i32x4(u[k], u[4 + k], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i cd_lo = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i cd_hi = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], _MM_SHUFFLE(3, 2, 3, 2));
    r[k] = _mm512_shuffle_i32x4(ab_lo, cd_lo, _MM_SHUFFLE(2, 0, 2, 0));
    r[4 + k] = _mm512_shuffle_i32x4(ab_lo, cd_lo, _MM_SHUFFLE(3, 1, 3, 1));
    r[8 + k] = _mm512_shuffle_i32x4(ab_hi, cd_hi, _MM_SHUFFLE(2, 0, 2, 0));
    r[12 + k] = _mm512_shuffle_i32x4(ab_hi, cd_hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

VESK_AVX512 void hash16(const std::uint8_t* input, std::size_t blocks, const std::uint32_t key[8],
                        std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                        std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  const std::size_t stride = blocks * block_len;
  __m512i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm512_set1_epi32(static_cast<int>(key[i]));
  alignas(64) std::uint32_t lo[16], hi[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = counter_low(c);
    hi[i] = counter_high(c);
  }
  const __m512i ctr_lo = _mm512_load_si512(lo);
  const __m512i ctr_hi = _mm512_load_si512(hi);
  std::uint8_t block_flags = static_cast<std::uint8_t>(flags | flags_start);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags = static_cast<std::uint8_t>(block_flags | flags_end);
    __m512i m[16];
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t* p = input + i * stride + b * block_len;
      // Sixteen inputs a chunk apart are more streams than the hardware
      // prefetcher follows well; ask for each a few blocks ahead.
      _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
      m[i] = _mm512_loadu_si512(p);
    }
    transpose16(m);
    __m512i v[16] = {
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
        _mm512_set1_epi32(static_cast<int>(iv[0])), _mm512_set1_epi32(static_cast<int>(iv[1])),
        _mm512_set1_epi32(static_cast<int>(iv[2])), _mm512_set1_epi32(static_cast<int>(iv[3])),
        ctr_lo, ctr_hi, _mm512_set1_epi32(static_cast<int>(block_len)),
        _mm512_set1_epi32(block_flags),
    };
    round_fn<0>(v, m);
    round_fn<1>(v, m);
    round_fn<2>(v, m);
    round_fn<3>(v, m);
    round_fn<4>(v, m);
    round_fn<5>(v, m);
    round_fn<6>(v, m);
    for (std::size_t i = 0; i < 8; ++i) h[i] = _mm512_xor_si512(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Word w of every input's chaining value is in h[w]; write them input by input.
  alignas(64) std::uint32_t words[8][16];
  for (std::size_t w = 0; w < 8; ++w) _mm512_store_si512(words[w], h[w]);
  for (std::size_t i = 0; i < 16; ++i)
    for (std::size_t w = 0; w < 8; ++w) store_le32(out + 32 * i + 4 * w, words[w][i]);
}

}  // namespace

void hash_many_avx512(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  while (count >= 16) {
    hash16(input, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    input += 16 * blocks * block_len;
    if (increment_counter) counter += 16;
    out += 16 * 32;
    count -= 16;
  }
  if (count > 0)
    hash_many_avx2(input, count, blocks, key, counter, increment_counter, flags, flags_start,
                   flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
