// Four inputs at once, one per 32-bit lane of the SSE registers. Built for
// SSE4.1 per function; the dispatcher calls it only where the CPU has it.
#include "blake3_impl.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define VESK_SSE41 __attribute__((target("sse4.1")))

namespace vesk_core::hash::blake3 {

namespace {

VESK_SSE41 inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
VESK_SSE41 inline __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

VESK_SSE41 inline __m128i rot16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
VESK_SSE41 inline __m128i rot12(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
VESK_SSE41 inline __m128i rot8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
VESK_SSE41 inline __m128i rot7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

VESK_SSE41 inline void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i x, __m128i y) {
  a = add(add(a, b), x);
  d = rot16(xor_(d, a));
  c = add(c, d);
  b = rot12(xor_(b, c));
  a = add(add(a, b), y);
  d = rot8(xor_(d, a));
  c = add(c, d);
  b = rot7(xor_(b, c));
}

template <std::size_t R>
VESK_SSE41 inline void round_fn(__m128i v[16], const __m128i m[16]) {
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

// Rows of four words in, columns out.
VESK_SSE41 inline void transpose4(__m128i v[4]) {
  const __m128i ab_01 = _mm_unpacklo_epi32(v[0], v[1]);
  const __m128i ab_23 = _mm_unpackhi_epi32(v[0], v[1]);
  const __m128i cd_01 = _mm_unpacklo_epi32(v[2], v[3]);
  const __m128i cd_23 = _mm_unpackhi_epi32(v[2], v[3]);
  v[0] = _mm_unpacklo_epi64(ab_01, cd_01);
  v[1] = _mm_unpackhi_epi64(ab_01, cd_01);
  v[2] = _mm_unpacklo_epi64(ab_23, cd_23);
  v[3] = _mm_unpackhi_epi64(ab_23, cd_23);
}

VESK_SSE41 inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VESK_SSE41 void hash4(const std::uint8_t* input, std::size_t blocks, const std::uint32_t key[8],
                      std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  const std::size_t stride = blocks * block_len;
  __m128i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  alignas(16) std::uint32_t lo[4], hi[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = counter_low(c);
    hi[i] = counter_high(c);
  }
  const __m128i ctr_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i ctr_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  std::uint8_t block_flags = static_cast<std::uint8_t>(flags | flags_start);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags = static_cast<std::uint8_t>(block_flags | flags_end);
    __m128i m[16];
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < 4; ++i) m[4 * q + i] = load(input + i * stride + b * block_len + 16 * q);
      transpose4(m + 4 * q);
    }
    __m128i v[16] = {
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
        _mm_set1_epi32(static_cast<int>(iv[0])), _mm_set1_epi32(static_cast<int>(iv[1])),
        _mm_set1_epi32(static_cast<int>(iv[2])), _mm_set1_epi32(static_cast<int>(iv[3])),
        ctr_lo, ctr_hi, _mm_set1_epi32(static_cast<int>(block_len)), _mm_set1_epi32(block_flags),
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
  transpose4(h);
  transpose4(h + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[4 + i]);
  }
}

}  // namespace

void hash_many_sse41(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out) {
  while (count >= 4) {
    hash4(input, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    input += 4 * blocks * block_len;
    if (increment_counter) counter += 4;
    out += 4 * 32;
    count -= 4;
  }
  if (count > 0)
    hash_many_portable(input, count, blocks, key, counter, increment_counter, flags, flags_start,
                       flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
