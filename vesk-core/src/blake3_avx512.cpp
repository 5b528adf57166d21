// Sixteen inputs at once, one per 32-bit lane of the AVX-512 registers. With
// 32 vector registers the state and the transposed message both stay in
// registers, and the rotations are single instructions. Built for AVX-512 per
// function; the dispatcher calls it only where the CPU (and the OS) has it.
#include "blake3_impl.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

// g++ 12's AVX-512 headers pass a deliberately undefined register to the
// unpack and shuffle builtins, which it then reports, where they are inlined, as
// (maybe) uninitialised (fixed in later releases).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define VESK_AVX512 __attribute__((target("avx512f,avx512vl,avx2,sse4.1")))

namespace vesk_core::hash::blake3 {

namespace {

VESK_AVX512 inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
VESK_AVX512 inline __m512i xor_(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }

VESK_AVX512 inline void g(__m512i& a, __m512i& b, __m512i& c, __m512i& d, __m512i x, __m512i y) {
  a = add(add(a, b), x);
  d = _mm512_ror_epi32(xor_(d, a), 16);
  c = add(c, d);
  b = _mm512_ror_epi32(xor_(b, c), 12);
  a = add(add(a, b), y);
  d = _mm512_ror_epi32(xor_(d, a), 8);
  c = add(c, d);
  b = _mm512_ror_epi32(xor_(b, c), 7);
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

// Sixteen rows of sixteen words in, columns out: v[w] then holds word w of
// every row. Pairs of rows are interleaved by words, then by word pairs (each
// 128-bit lane k of a result then holds word 4k+j of four rows), and the
// 128-bit lanes are finally gathered across the four groups of rows.
VESK_AVX512 inline void transpose16(__m512i v[16]) {
  __m512i q[16];
  for (std::size_t gi = 0; gi < 4; ++gi) {
    __m512i* r = v + 4 * gi;
    const __m512i ab_lo = _mm512_unpacklo_epi32(r[0], r[1]);
    const __m512i ab_hi = _mm512_unpackhi_epi32(r[0], r[1]);
    const __m512i cd_lo = _mm512_unpacklo_epi32(r[2], r[3]);
    const __m512i cd_hi = _mm512_unpackhi_epi32(r[2], r[3]);
    // q[4 * j + gi]: word 4k+j of rows 4gi..4gi+3 in 128-bit lane k.
    q[0 + gi] = _mm512_unpacklo_epi64(ab_lo, cd_lo);
    q[4 + gi] = _mm512_unpackhi_epi64(ab_lo, cd_lo);
    q[8 + gi] = _mm512_unpacklo_epi64(ab_hi, cd_hi);
    q[12 + gi] = _mm512_unpackhi_epi64(ab_hi, cd_hi);
  }
  for (std::size_t j = 0; j < 4; ++j) {
    const __m512i* g4 = q + 4 * j;
    const __m512i t0 = _mm512_shuffle_i32x4(g4[0], g4[1], 0x44);  // lanes 0,1 of groups 0 and 1
    const __m512i t1 = _mm512_shuffle_i32x4(g4[0], g4[1], 0xEE);  // lanes 2,3 of groups 0 and 1
    const __m512i u0 = _mm512_shuffle_i32x4(g4[2], g4[3], 0x44);
    const __m512i u1 = _mm512_shuffle_i32x4(g4[2], g4[3], 0xEE);
    v[0 + j] = _mm512_shuffle_i32x4(t0, u0, 0x88);   // lane 0 of each group
    v[4 + j] = _mm512_shuffle_i32x4(t0, u0, 0xDD);   // lane 1
    v[8 + j] = _mm512_shuffle_i32x4(t1, u1, 0x88);   // lane 2
    v[12 + j] = _mm512_shuffle_i32x4(t1, u1, 0xDD);  // lane 3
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
      // prefetcher follows; ask for each a few blocks ahead, and for the same
      // block of the next sixteen inputs (beyond the last input it fetches
      // nothing anyone reads, which costs little and never faults).
      _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p + 16 * stride), _MM_HINT_T1);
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
    for (std::size_t i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    block_flags = flags;
  }
  // Back to one row per input; the upper eight words of each row are unused.
  __m512i rows[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  for (std::size_t i = 8; i < 16; ++i) rows[i] = _mm512_setzero_si512();
  transpose16(rows);
  for (std::size_t i = 0; i < 16; ++i)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), _mm512_castsi512_si256(rows[i]));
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

#pragma GCC diagnostic pop

#endif
