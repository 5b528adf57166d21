// Eight inputs at once, one per 32-bit lane of the AVX2 registers. Built for
// AVX2 per function, so the rest of the program runs on any x86-64 CPU; the
// dispatcher calls this only where the CPU has AVX2.
#include "blake3_impl.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define VESK_AVX2 __attribute__((target("avx2")))

namespace vesk_core::hash::blake3 {

namespace {

VESK_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
VESK_AVX2 inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }

VESK_AVX2 inline __m256i rot16(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0,
                                                3, 2, 13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6,
                                                1, 0, 3, 2));
}
VESK_AVX2 inline __m256i rot12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
VESK_AVX2 inline __m256i rot8(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3,
                                                2, 1, 12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5,
                                                0, 3, 2, 1));
}
VESK_AVX2 inline __m256i rot7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

VESK_AVX2 inline void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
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
VESK_AVX2 inline void round_fn(__m256i v[16], const __m256i m[16]) {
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

// Rows of eight words in, columns out: v[w] then holds word w of every row.
VESK_AVX2 inline void transpose8(__m256i v[8]) {
  const __m256i ab_0145 = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i ab_2367 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i cd_0145 = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i cd_2367 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i ef_0145 = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i ef_2367 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i gh_0145 = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i gh_2367 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i abcd_04 = _mm256_unpacklo_epi64(ab_0145, cd_0145);
  const __m256i abcd_15 = _mm256_unpackhi_epi64(ab_0145, cd_0145);
  const __m256i abcd_26 = _mm256_unpacklo_epi64(ab_2367, cd_2367);
  const __m256i abcd_37 = _mm256_unpackhi_epi64(ab_2367, cd_2367);
  const __m256i efgh_04 = _mm256_unpacklo_epi64(ef_0145, gh_0145);
  const __m256i efgh_15 = _mm256_unpackhi_epi64(ef_0145, gh_0145);
  const __m256i efgh_26 = _mm256_unpacklo_epi64(ef_2367, gh_2367);
  const __m256i efgh_37 = _mm256_unpackhi_epi64(ef_2367, gh_2367);
  v[0] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x20);
  v[4] = _mm256_permute2x128_si256(abcd_04, efgh_04, 0x31);
  v[1] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x20);
  v[5] = _mm256_permute2x128_si256(abcd_15, efgh_15, 0x31);
  v[2] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x20);
  v[6] = _mm256_permute2x128_si256(abcd_26, efgh_26, 0x31);
  v[3] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x20);
  v[7] = _mm256_permute2x128_si256(abcd_37, efgh_37, 0x31);
}

VESK_AVX2 inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VESK_AVX2 void hash8(const std::uint8_t* input, std::size_t blocks, const std::uint32_t key[8],
                     std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  const std::size_t stride = blocks * block_len;
  __m256i h[8];
  for (std::size_t i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  alignas(32) std::uint32_t lo[8], hi[8];
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t c = counter + (increment_counter ? i : 0);
    lo[i] = counter_low(c);
    hi[i] = counter_high(c);
  }
  const __m256i ctr_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i ctr_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi));
  std::uint8_t block_flags = static_cast<std::uint8_t>(flags | flags_start);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b + 1 == blocks) block_flags = static_cast<std::uint8_t>(block_flags | flags_end);
    __m256i m[16];
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t* p = input + i * stride + b * block_len;
      // Eight inputs a chunk apart are more streams than the hardware
      // prefetcher follows well; ask for each a few blocks ahead.
      _mm_prefetch(reinterpret_cast<const char*>(p + 256), _MM_HINT_T0);
      m[i] = load(p);
      m[8 + i] = load(p + 32);
    }
    transpose8(m);
    transpose8(m + 8);
    __m256i v[16] = {
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
        _mm256_set1_epi32(static_cast<int>(iv[0])), _mm256_set1_epi32(static_cast<int>(iv[1])),
        _mm256_set1_epi32(static_cast<int>(iv[2])), _mm256_set1_epi32(static_cast<int>(iv[3])),
        ctr_lo, ctr_hi, _mm256_set1_epi32(static_cast<int>(block_len)),
        _mm256_set1_epi32(block_flags),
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
  transpose8(h);
  for (std::size_t i = 0; i < 8; ++i)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
}

}  // namespace

void hash_many_avx2(const std::uint8_t* input, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  while (count >= 8) {
    hash8(input, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    input += 8 * blocks * block_len;
    if (increment_counter) counter += 8;
    out += 8 * 32;
    count -= 8;
  }
  if (count > 0)
    hash_many_sse41(input, count, blocks, key, counter, increment_counter, flags, flags_start,
                    flags_end, out);
}

}  // namespace vesk_core::hash::blake3

#endif
