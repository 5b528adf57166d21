// Row kernels and eight-pixel fills in their scalar, 4-wide (SSE2), AVX2
// and, for the row kernels, AVX-512 (the mask rows with VBMI) forms. The
// wide forms blend in 16-bit lanes with the same round255 as the scalar
// code. The 8- and 16-wide blocks and the 4-pixel solid step saturate each
// channel where the 4-wide row blend and single pixels carry into
// 0xFFFFFFFF; only data that is not premultiplied shows the difference.
#include "rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "oslayer/cpu_features.hpp"
#include "oslayer/invariant.hpp"
#include "sdf.hpp"
#include "tile.hpp"
#include "welmo-math/scalar.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define WELMO_CPU_AVX2 __attribute__((target("avx2")))
#define WELMO_CPU_FMA __attribute__((target("avx2,fma")))
#define WELMO_CPU_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define WELMO_CPU_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif

namespace welmo_cpu::tile {
namespace {

namespace cpu = oslayer::cpu_features;
using kernels::clamp01;

using welmo_math::scalar::kInv65535;

// Source-over with a known k = 255 - source alpha, one pixel, carrying like
// blend_over.
std::uint32_t over_k(std::uint32_t d, std::uint32_t s, std::uint32_t k) noexcept {
  const std::uint32_t b = round255((d & 0xFF) * k), g = round255(((d >> 8) & 0xFF) * k);
  const std::uint32_t r = round255(((d >> 16) & 0xFF) * k), a = round255((d >> 24) * k);
  const std::uint64_t sum = std::uint64_t{s} + (b | (g << 8) | (r << 16) | (a << 24));
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

// The mask pixel of a straight colour with effective alpha e.
std::uint32_t mask_source(std::uint32_t colour, std::uint32_t e) noexcept {
  const std::uint32_t r = floor255((colour & 0xFF) * e), g = floor255(((colour >> 8) & 0xFF) * e);
  const std::uint32_t b = floor255(((colour >> 16) & 0xFF) * e);
  return (e << 24) | (r << 16) | (g << 8) | b;
}

void mask_pixels(std::uint32_t* row, const std::uint8_t* mask, std::size_t from, std::size_t to,
                 std::uint32_t colour) noexcept {
  const std::uint32_t alpha = colour >> 24;
  for (std::size_t i = from; i < to; ++i) {
    if (mask[i] == 0) continue;
    const std::uint32_t e = floor255(mask[i] * alpha);
    if (e == 0) continue;
    const std::uint32_t s = mask_source(colour, e);
    row[i] = e == 255 ? s : over_k(row[i], s, 255 - e);
  }
}

// Per-pixel straight colour of a gradient interior, as the kernel computes
// it with coverage 1, packed.
struct GradientLane {
  kernels::Rgba c1, c2;
  float opacity;
  bool dither;
};

GradientLane gradient_lane(const raster_cmd::RasterCmd& cmd) noexcept {
  return {{cmd.color[0] * kInv65535, cmd.color[1] * kInv65535, cmd.color[2] * kInv65535, cmd.color[3] * kInv65535},
          sdf::second_colour(cmd),
          cmd.opacity,
          (cmd.flags & welmo_math::draw_cmd::RasterFlags::kDither) != 0};
}

std::uint32_t gradient_pixel(const GradientLane& g, float t, float px, float py, float amplitude) noexcept {
  float r = g.c1.r + (g.c2.r - g.c1.r) * t, gg = g.c1.g + (g.c2.g - g.c1.g) * t;
  float b = g.c1.b + (g.c2.b - g.c1.b) * t;
  const float a = g.c1.a + (g.c2.a - g.c1.a) * t;
  if (g.dither) {
    const float delta = amplitude * 1.5f * (kernels::ign(px, py) - 0.5f);
    r = clamp01(r + delta);
    gg = clamp01(gg + delta);
    b = clamp01(b + delta);
  }
  const float alpha = a * g.opacity;
  if (!(alpha > 0.0f)) return 0;
  return pack_pixel({r * a * g.opacity, gg * a * g.opacity, b * a * g.opacity, alpha});
}

#if defined(__x86_64__)

// ---- SSE2, four pixels ----

// k of each 32-bit lane (low byte) spread over the four 16-bit channels of
// the pixels 0, 1 (lo) and 2, 3 (hi).
inline void spread4(__m128i k, __m128i& lo, __m128i& hi) noexcept {
  const __m128i a = _mm_unpacklo_epi32(k, k), b = _mm_unpackhi_epi32(k, k);
  lo = _mm_or_si128(a, _mm_slli_epi32(a, 16));
  hi = _mm_or_si128(b, _mm_slli_epi32(b, 16));
}

inline __m128i round255_16(__m128i t) noexcept {
  const __m128i u = _mm_add_epi16(t, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(u, _mm_srli_epi16(u, 8)), 8);
}

// round255(d * k) per channel, packed back into pixels.
inline __m128i scale4(__m128i d, __m128i k) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i klo, khi;
  spread4(k, klo, khi);
  const __m128i lo = round255_16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), klo));
  const __m128i hi = round255_16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), khi));
  return _mm_packus_epi16(lo, hi);
}

// Packed 32-bit sum, 0xFFFFFFFF where it carries out of the top byte.
inline __m128i add_carry4(__m128i s, __m128i v) noexcept {
  const __m128i sum = _mm_add_epi32(s, v);
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i carried = _mm_cmpgt_epi32(_mm_xor_si128(s, bias), _mm_xor_si128(sum, bias));
  return _mm_or_si128(sum, carried);
}

void blend4(std::uint32_t* dst, const std::uint32_t* src) noexcept {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i sa = _mm_srli_epi32(s, 24);
  const __m128i k = _mm_sub_epi32(_mm_set1_epi32(255), sa);
  __m128i out = add_carry4(s, scale4(d, k));
  const __m128i opaque = _mm_cmpeq_epi32(sa, _mm_set1_epi32(255));
  const __m128i clear = _mm_cmpeq_epi32(sa, _mm_setzero_si128());
  out = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, out));
  out = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}

void solid4(std::uint32_t* row, __m128i colour, __m128i k) noexcept {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_adds_epu8(colour, scale4(d, k)));
}

// ---- AVX2, eight pixels ----

WELMO_CPU_AVX2 inline __m256i round255_16x(__m256i t) noexcept {
  const __m256i u = _mm256_add_epi16(t, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_add_epi16(u, _mm256_srli_epi16(u, 8)), 8);
}

// round255(d * k) per channel with k in the low byte of each 32-bit lane.
WELMO_CPU_AVX2 inline __m256i scale8(__m256i d, __m256i k) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo_mask = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1,  //
                                           0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1);
  const __m256i hi_mask = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1,  //
                                           8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1);
  const __m256i lo = round255_16x(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_shuffle_epi8(k, lo_mask)));
  const __m256i hi = round255_16x(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_shuffle_epi8(k, hi_mask)));
  return _mm256_packus_epi16(lo, hi);
}

WELMO_CPU_AVX2 void blend8(std::uint32_t* dst, const std::uint32_t* src) noexcept {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  const __m256i k = _mm256_sub_epi32(_mm256_set1_epi32(255), _mm256_srli_epi32(s, 24));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_adds_epu8(s, scale8(d, k)));
}

WELMO_CPU_AVX2 void solid_avx2(std::uint32_t* row, std::size_t count, std::uint32_t colour) noexcept {
  const __m256i c = _mm256_set1_epi32(static_cast<int>(colour));
  const __m256i k = _mm256_set1_epi32(static_cast<int>(255 - (colour >> 24)));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), _mm256_adds_epu8(c, scale8(d, k)));
  }
  if (count - i > 3) {
    solid4(row + i, _mm_set1_epi32(static_cast<int>(colour)), _mm_set1_epi32(static_cast<int>(255 - (colour >> 24))));
    i += 4;
  }
  for (; i < count; ++i) row[i] = over_k(row[i], colour, 255 - (colour >> 24));
}

WELMO_CPU_AVX2 void fill16_avx2(std::uint32_t* row, std::uint32_t colour) noexcept {
  const __m256i c = _mm256_set1_epi32(static_cast<int>(colour));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 8), c);
}

WELMO_CPU_AVX2 inline __m256i f255(__m256i t) noexcept {
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), _mm256_set1_epi32(1)), 8);
}

WELMO_CPU_AVX2 inline __m128i f255_16(__m128i t) noexcept {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(1)), 8);
}

// One block of eight mask bytes (`bytes`, pixel i in byte i) over row[0..8),
// or over its first `lanes` pixels only. Every product of two bytes fits 16
// bits, so the weights are computed eight to a 128-bit register.
WELMO_CPU_AVX2 inline void mask_block8(std::uint32_t* row, std::uint64_t bytes, std::uint32_t colour,
                                       int lanes) noexcept {
  const __m128i m = _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(bytes)));
  const __m128i e = f255_16(_mm_mullo_epi16(m, _mm_set1_epi16(static_cast<short>(colour >> 24))));
  const __m128i r = f255_16(_mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(colour & 0xFF)), e));
  const __m128i g = f255_16(_mm_mullo_epi16(_mm_set1_epi16(static_cast<short>((colour >> 8) & 0xFF)), e));
  const __m128i b = f255_16(_mm_mullo_epi16(_mm_set1_epi16(static_cast<short>((colour >> 16) & 0xFF)), e));
  // Pixel words B, G, R, A from the low byte up.
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
  const __m128i ra = _mm_or_si128(r, _mm_slli_epi16(e, 8));
  const __m256i src = _mm256_set_m128i(_mm_unpackhi_epi16(bg, ra), _mm_unpacklo_epi16(bg, ra));
  const __m256i k = _mm256_cvtepu16_epi32(_mm_sub_epi16(_mm_set1_epi16(255), e));
  if (lanes == 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_adds_epu8(src, scale8(d, k)));
    return;
  }
  const __m256i live =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  int* p = reinterpret_cast<int*>(row);
  const __m256i d = _mm256_maskload_epi32(p, live);
  _mm256_maskstore_epi32(p, live, _mm256_adds_epu8(src, scale8(d, k)));
}

// Blocks of 8 over [from, to), the last one partial; blocks whose mask is
// all zero are skipped.
WELMO_CPU_AVX2 void mask_avx2(std::uint32_t* row, const std::uint8_t* mask, std::size_t from, std::size_t to,
                              std::uint32_t colour) noexcept {
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, mask + i, 8);
    if (bytes != 0) mask_block8(row + i, bytes, colour, 8);
  }
  if (i < to) {
    std::uint64_t bytes = 0;
    for (std::size_t k = i; k < to; ++k) bytes |= std::uint64_t{mask[k]} << (8 * (k - i));
    if (bytes != 0) mask_block8(row + i, bytes, colour, static_cast<int>(to - i));
  }
}

// ---- AVX-512, sixteen pixels ----

// The unmasked AVX-512 intrinsics of g++ 12 pass a self-initialised
// "undefined" vector as their unused merge source, which its
// -Wmaybe-uninitialized reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

WELMO_CPU_AVX512 inline __m512i round255_16z(__m512i t) noexcept {
  const __m512i u = _mm512_add_epi16(t, _mm512_set1_epi16(128));
  return _mm512_srli_epi16(_mm512_add_epi16(u, _mm512_srli_epi16(u, 8)), 8);
}

// scale8 over sixteen pixels: the byte shuffles and unpacks work in 128-bit
// lanes, so each lane repeats the eight-pixel pattern.
WELMO_CPU_AVX512 inline __m512i scale16(__m512i d, __m512i k) noexcept {
  const __m512i zero = _mm512_setzero_si512();
  // Per 128-bit lane: pixel 0's k over its four 16-bit channels, then pixel
  // 1's (lo); pixels 2 and 3 (hi).
  const __m512i lo_mask = _mm512_set4_epi32(static_cast<int>(0xFF04FF04u), static_cast<int>(0xFF04FF04u),
                                            static_cast<int>(0xFF00FF00u), static_cast<int>(0xFF00FF00u));
  const __m512i hi_mask = _mm512_set4_epi32(static_cast<int>(0xFF0CFF0Cu), static_cast<int>(0xFF0CFF0Cu),
                                            static_cast<int>(0xFF08FF08u), static_cast<int>(0xFF08FF08u));
  const __m512i lo = round255_16z(_mm512_mullo_epi16(_mm512_unpacklo_epi8(d, zero), _mm512_shuffle_epi8(k, lo_mask)));
  const __m512i hi = round255_16z(_mm512_mullo_epi16(_mm512_unpackhi_epi8(d, zero), _mm512_shuffle_epi8(k, hi_mask)));
  return _mm512_packus_epi16(lo, hi);
}

WELMO_CPU_AVX512 void blend_avx512(std::uint32_t* dst, const std::uint32_t* src, std::size_t count) noexcept {
  for (std::size_t i = 0; i + 16 <= count; i += 16) {
    const __m512i s = _mm512_loadu_si512(src + i);
    const __m512i d = _mm512_loadu_si512(dst + i);
    const __m512i k = _mm512_sub_epi32(_mm512_set1_epi32(255), _mm512_srli_epi32(s, 24));
    _mm512_storeu_si512(dst + i, _mm512_adds_epu8(s, scale16(d, k)));
  }
}

WELMO_CPU_AVX512 void solid16_avx512(std::uint32_t* row, std::uint32_t colour) noexcept {
  const __m512i c = _mm512_set1_epi32(static_cast<int>(colour));
  const __m512i k = _mm512_set1_epi32(static_cast<int>(255 - (colour >> 24)));
  _mm512_storeu_si512(row, _mm512_adds_epu8(c, scale16(_mm512_loadu_si512(row), k)));
}

WELMO_CPU_AVX2 inline __m256i f255_16x(__m256i t) noexcept {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), _mm256_set1_epi16(1)), 8);
}

// Blocks of sixteen mask bytes over [0, count), count a multiple of 16; a
// block whose bytes are all zero is skipped. The weights are computed
// sixteen to a 256-bit register of 16-bit lanes, narrowed to bytes, and one
// byte permutation (VBMI) interleaves the B, G, R and A planes into pixels.
WELMO_CPU_VBMI void mask_avx512(std::uint32_t* row, const std::uint8_t* mask, std::size_t count,
                                std::uint32_t colour) noexcept {
  const __m256i alpha = _mm256_set1_epi16(static_cast<short>(colour >> 24));
  const __m256i red = _mm256_set1_epi16(static_cast<short>(colour & 0xFF));
  const __m256i green = _mm256_set1_epi16(static_cast<short>((colour >> 8) & 0xFF));
  const __m256i blue = _mm256_set1_epi16(static_cast<short>((colour >> 16) & 0xFF));
  // Output byte 4i + c takes plane c's byte i (planes B, G, R, A at 0, 16, 32, 48).
  alignas(64) std::uint8_t order[64];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) order[4 * i + c] = static_cast<std::uint8_t>(16 * c + i);
  const __m512i interleave = _mm512_load_si512(order);
  for (std::size_t i = 0; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
    if (_mm_testz_si128(bytes, bytes) != 0) continue;
    const __m256i e = f255_16x(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(bytes), alpha));
    const __m256i r = f255_16x(_mm256_mullo_epi16(red, e));
    const __m256i g = f255_16x(_mm256_mullo_epi16(green, e));
    const __m256i b = f255_16x(_mm256_mullo_epi16(blue, e));
    const __m512i planes = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_set_m128i(_mm256_cvtepi16_epi8(g), _mm256_cvtepi16_epi8(b))),
        _mm256_set_m128i(_mm256_cvtepi16_epi8(e), _mm256_cvtepi16_epi8(r)), 1);
    const __m512i src = _mm512_permutexvar_epi8(interleave, planes);
    const __m512i k = _mm512_cvtepu16_epi32(_mm256_sub_epi16(_mm256_set1_epi16(255), e));
    const __m512i d = _mm512_loadu_si512(row + i);
    _mm512_storeu_si512(row + i, _mm512_adds_epu8(src, scale16(d, k)));
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

WELMO_CPU_AVX2 inline __m256i pack8(__m256i r, __m256i g, __m256i b, __m256i a) noexcept {
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                         _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
}

// trunc(clamp(v, 0, 1) * 255 + 0.5); NaN gives 0.
WELMO_CPU_AVX2 inline __m256i byte8(__m256 v) noexcept {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}
WELMO_CPU_FMA inline __m256i byte8_fma(__m256 v) noexcept {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(c, _mm256_set1_ps(255.0f), _mm256_set1_ps(0.5f)));
}

WELMO_CPU_AVX2 inline __m256 fract8(__m256 v) noexcept {
  return _mm256_sub_ps(v, _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

// ign of the eight centres (x + i, y).
WELMO_CPU_AVX2 inline __m256 ign8(__m256 px, float y) noexcept {
  const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.06711056f), px), _mm256_set1_ps(0.00583715f * y));
  return fract8(_mm256_mul_ps(_mm256_set1_ps(52.982918f), fract8(inner)));
}

WELMO_CPU_AVX2 inline __m256 lanes(float x) noexcept {
  return _mm256_add_ps(_mm256_set1_ps(x), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
}

WELMO_CPU_AVX2 inline __m256 clamp8(__m256 v) noexcept {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}
WELMO_CPU_AVX2 inline __m256 lerp8(float a, float b, __m256 t) noexcept {
  return _mm256_add_ps(_mm256_set1_ps(a), _mm256_mul_ps(_mm256_set1_ps(b - a), t));
}
WELMO_CPU_FMA inline __m256 lerp8_fma(float a, float b, __m256 t) noexcept {
  return _mm256_fmadd_ps(t, _mm256_set1_ps(b - a), _mm256_set1_ps(a));
}
// (c a) o, the kernel's premultiplication with coverage 1.
WELMO_CPU_AVX2 inline __m256 premul8(__m256 c, __m256 a, __m256 o) noexcept {
  return _mm256_mul_ps(_mm256_mul_ps(c, a), o);
}

// The interior pixels of a gradient for eight values of t; `kFma` picks the
// fused blends and conversions.
// `cov` (edge runs) scales each lane as the kernel does, before the opacity;
// interior runs pass none, as coverage 1 changes no product.
template <bool kFma>
WELMO_CPU_FMA inline void gradient8(std::uint32_t* out, __m256 t, __m256 px, float y, const GradientLane& g,
                                    float amplitude, const __m256* cov = nullptr) noexcept {
  __m256 r, gg, b, a;
  if constexpr (kFma) {
    r = lerp8_fma(g.c1.r, g.c2.r, t);
    gg = lerp8_fma(g.c1.g, g.c2.g, t);
    b = lerp8_fma(g.c1.b, g.c2.b, t);
    a = lerp8_fma(g.c1.a, g.c2.a, t);
  } else {
    r = lerp8(g.c1.r, g.c2.r, t);
    gg = lerp8(g.c1.g, g.c2.g, t);
    b = lerp8(g.c1.b, g.c2.b, t);
    a = lerp8(g.c1.a, g.c2.a, t);
  }
  if (g.dither) {
    const __m256 delta =
        _mm256_mul_ps(_mm256_set1_ps(amplitude * 1.5f), _mm256_sub_ps(ign8(px, y), _mm256_set1_ps(0.5f)));
    r = clamp8(_mm256_add_ps(r, delta));
    gg = clamp8(_mm256_add_ps(gg, delta));
    b = clamp8(_mm256_add_ps(b, delta));
  }
  const __m256 o = _mm256_set1_ps(g.opacity);
  if (cov != nullptr) {
    r = _mm256_mul_ps(r, a);
    gg = _mm256_mul_ps(gg, a);
    b = _mm256_mul_ps(b, a);
    // The kernel's ((c a) cov) o and (a cov) o.
    a = _mm256_mul_ps(a, *cov);
    const __m256 alpha = _mm256_mul_ps(a, o);
    __m256i px8;
    if constexpr (kFma) {
      px8 = pack8(byte8_fma(premul8(r, *cov, o)), byte8_fma(premul8(gg, *cov, o)), byte8_fma(premul8(b, *cov, o)),
                  byte8_fma(alpha));
    } else {
      px8 = pack8(byte8(premul8(r, *cov, o)), byte8(premul8(gg, *cov, o)), byte8(premul8(b, *cov, o)), byte8(alpha));
    }
    const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(alpha, _mm256_setzero_ps(), _CMP_GT_OQ));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(px8, keep));
    return;
  }
  const __m256 alpha = _mm256_mul_ps(a, o);
  __m256i px8;
  if constexpr (kFma) {
    px8 = pack8(byte8_fma(premul8(r, a, o)), byte8_fma(premul8(gg, a, o)), byte8_fma(premul8(b, a, o)),
                byte8_fma(alpha));
  } else {
    px8 = pack8(byte8(premul8(r, a, o)), byte8(premul8(gg, a, o)), byte8(premul8(b, a, o)), byte8(alpha));
  }
  // A pixel without alpha contributes nothing, as in the kernel.
  const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(alpha, _mm256_setzero_ps(), _CMP_GT_OQ));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(px8, keep));
}

#endif  // __x86_64__

}  // namespace

// ---- the row kernels -------------------------------------------------------

void fill_row_solid(std::uint32_t* row, std::size_t count, std::uint32_t colour) noexcept {
  const std::uint32_t alpha = colour >> 24;
  if (count == 0 || alpha == 0) return;
#if defined(__x86_64__)
  const bool avx2 = cpu::has(cpu::kAvx2);
  if (alpha == 255) {
    if (count == 16 && avx2) {
      fill16_avx2(row, colour);
    } else {
      std::fill_n(row, count, colour);
    }
    return;
  }
  if (count == 16 && cpu::has(cpu::kAvx512)) {
    solid16_avx512(row, colour);
    return;
  }
  if (avx2) {
    solid_avx2(row, count, colour);
    return;
  }
  std::size_t i = 0;
  if (cpu::has(cpu::kWide4)) {
    const __m128i c = _mm_set1_epi32(static_cast<int>(colour));
    const __m128i k = _mm_set1_epi32(static_cast<int>(255 - alpha));
    for (; i + 4 <= count; i += 4) solid4(row + i, c, k);
  }
  for (; i < count; ++i) row[i] = over_k(row[i], colour, 255 - alpha);
#else
  if (alpha == 255) {
    std::fill_n(row, count, colour);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) row[i] = over_k(row[i], colour, 255 - alpha);
#endif
}

void fill_row_mask(std::uint32_t* row, std::size_t row_len, const std::uint8_t* mask, std::size_t mask_len,
                   std::uint32_t colour) noexcept {
  const std::size_t n = std::min(row_len, mask_len);
  if ((colour >> 24) == 0 || n == 0) return;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (n > 15 && cpu::has(cpu::kAvx512Vbmi)) {
    i = n / 16 * 16;
    mask_avx512(row, mask, i, colour);
  }
  if (cpu::has(cpu::kAvx2)) {
    mask_avx2(row, mask, i, n, colour);
    return;
  }
#endif
  mask_pixels(row, mask, i, n, colour);
}

void blend_row_over(std::uint32_t* dst, std::size_t dst_len, const std::uint32_t* src, std::size_t src_len) noexcept {
  const std::size_t n = std::min(dst_len, src_len);
  std::size_t i = 0;
#if defined(__x86_64__)
  if (n > 15 && cpu::has(cpu::kAvx512)) {
    i = n / 16 * 16;
    blend_avx512(dst, src, i);
  }
  if (n - i >= 8 && cpu::has(cpu::kAvx2)) {
    for (; i + 8 <= n; i += 8) blend8(dst + i, src + i);
  }
  if (cpu::has(cpu::kWide4)) {
    for (; i + 4 <= n; i += 4) blend4(dst + i, src + i);
  }
#endif
  for (; i < n; ++i) dst[i] = blend_over(dst[i], src[i]);
}

// ---- eight-pixel fills -------------------------------------------------------

#if defined(__x86_64__)

// The linear gradient's t at the eight centres from x; `kFma` fuses the
// multiply-adds.
template <bool kFma>
WELMO_CPU_FMA inline __m256 linear_t8(__m256 px, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y,
                                      float scale) noexcept {
  const __m256 dx = _mm256_sub_ps(px, _mm256_set1_ps(cmd.center[0]));
  const __m256 dy = _mm256_set1_ps((y - cmd.center[1]) * dir_y);
  __m256 v, u;
  if constexpr (kFma) {
    v = _mm256_fmadd_ps(dx, _mm256_set1_ps(dir_x), dy);
    u = _mm256_fmadd_ps(v, _mm256_set1_ps(scale), _mm256_set1_ps(0.5f));
  } else {
    v = _mm256_add_ps(_mm256_mul_ps(dx, _mm256_set1_ps(dir_x)), dy);
    u = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(scale)), _mm256_set1_ps(0.5f));
  }
  return _mm256_min_ps(_mm256_max_ps(u, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

WELMO_CPU_AVX2 void fill_round_rect_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd,
                                       const std::array<float, 4>& radii) noexcept {
  alignas(32) float d[8];
  sdf::span_coverage_avx2(d, x, y, cmd.center[0], cmd.center[1], cmd.half_size[0], cmd.half_size[1], radii,
                          (cmd.flags & welmo_math::draw_cmd::RasterFlags::kSquircle) != 0);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 cov = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(0.5f), _mm256_load_ps(d)), zero),
                                   _mm256_set1_ps(1.0f));
  const float a = cmd.color[3] * kInv65535;
  const __m256 o = _mm256_set1_ps(cmd.opacity);
  const __m256 alpha = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(a), cov), o);
  __m256i ch[3];
  for (int i = 0; i < 3; ++i) {
    ch[i] = byte8(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(cmd.color[i] * kInv65535 * a), cov), o));
  }
  const __m256i px = pack8(ch[0], ch[1], ch[2], byte8(alpha));
  const __m256i keep = _mm256_castps_si256(_mm256_cmp_ps(alpha, zero, _CMP_GT_OQ));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(px, keep));
}

WELMO_CPU_AVX2 void fill_linear_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x,
                                   float dir_y, float scale, float dither_amplitude) noexcept {
  const __m256 px = lanes(x);
  const __m256 t = linear_t8<false>(px, y, cmd, dir_x, dir_y, scale);
  gradient8<false>(out, t, px, y, gradient_lane(cmd), dither_amplitude);
}

WELMO_CPU_FMA void fill_linear_x8_fma(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x,
                                      float dir_y, float scale, float dither_amplitude) noexcept {
  const __m256 px = lanes(x);
  const __m256 t = linear_t8<true>(px, y, cmd, dir_x, dir_y, scale);
  gradient8<true>(out, t, px, y, gradient_lane(cmd), dither_amplitude);
}

namespace {
// The centred radial gradient's t at the eight centres px.
WELMO_CPU_AVX2 inline __m256 radial_t8(__m256 px, float y, const raster_cmd::RasterCmd& cmd) noexcept {
  const __m256 qx = _mm256_mul_ps(_mm256_set1_ps(cmd.inv_half_size[0]), _mm256_sub_ps(px, _mm256_set1_ps(cmd.center[0])));
  const float qy = cmd.inv_half_size[1] * (y - cmd.center[1]);
  const __m256 len = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(qx, qx), _mm256_set1_ps(qy * qy)));
  return _mm256_min_ps(len, _mm256_set1_ps(1.0f));
}
}  // namespace

WELMO_CPU_AVX2 void fill_radial_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd,
                                   float dither_amplitude) noexcept {
  const __m256 px = lanes(x);
  gradient8<false>(out, radial_t8(px, y, cmd), px, y, gradient_lane(cmd), dither_amplitude);
}

// The runs: the eight-pixel fills above blended in turn, their colours
// read once.
WELMO_CPU_FMA void blend_linear_run_fma(std::uint32_t* row, std::size_t count, float x, float y,
                                        const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y, float scale,
                                        float dither_amplitude) noexcept {
  const GradientLane g = gradient_lane(cmd);
  alignas(32) std::uint32_t out[8];
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 px = lanes(x + static_cast<float>(i));
    gradient8<true>(out, linear_t8<true>(px, y, cmd, dir_x, dir_y, scale), px, y, g, dither_amplitude);
    blend8(row + i, out);
  }
}

WELMO_CPU_AVX2 void blend_radial_run(std::uint32_t* row, std::size_t count, float x, float y, const raster_cmd::RasterCmd& cmd,
                                     float dither_amplitude) noexcept {
  const GradientLane g = gradient_lane(cmd);
  alignas(32) std::uint32_t out[8];
  for (std::size_t i = 0; i < count; i += 8) {
    const __m256 px = lanes(x + static_cast<float>(i));
    gradient8<false>(out, radial_t8(px, y, cmd), px, y, g, dither_amplitude);
    blend8(row + i, out);
  }
}

// ---- gradient edges --------------------------------------------------------

namespace {

// Coverage of eight centres (x + i, y) by the command's rounded box.
WELMO_CPU_AVX2 inline __m256 coverage8(float x, float y, const raster_cmd::RasterCmd& cmd, const std::array<float, 4>& radii) noexcept {
  alignas(32) float d[8];
  sdf::span_coverage_avx2(d, x, y, cmd.center[0], cmd.center[1], cmd.half_size[0], cmd.half_size[1], radii,
                          (cmd.flags & welmo_math::draw_cmd::RasterFlags::kSquircle) != 0);
  return _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(0.5f), _mm256_load_ps(d)), _mm256_setzero_ps()),
                       _mm256_set1_ps(1.0f));
}

}  // namespace

WELMO_CPU_AVX2 void fill_linear_edge_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x,
                                        float dir_y, float scale, float dither_amplitude,
                                        const std::array<float, 4>& radii) noexcept {
  const __m256 cov = coverage8(x, y, cmd, radii);
  const __m256 px = lanes(x);
  const __m256 t = linear_t8<false>(px, y, cmd, dir_x, dir_y, scale);
  gradient8<false>(out, t, px, y, gradient_lane(cmd), dither_amplitude, &cov);
}

WELMO_CPU_FMA void fill_linear_edge_x8_fma(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x,
                                           float dir_y, float scale, float dither_amplitude,
                                           const std::array<float, 4>& radii) noexcept {
  const __m256 cov = coverage8(x, y, cmd, radii);
  const __m256 px = lanes(x);
  const __m256 t = linear_t8<true>(px, y, cmd, dir_x, dir_y, scale);
  gradient8<true>(out, t, px, y, gradient_lane(cmd), dither_amplitude, &cov);
}

WELMO_CPU_AVX2 void fill_radial_edge_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd,
                                        float dither_amplitude, const std::array<float, 4>& radii) noexcept {
  const __m256 cov = coverage8(x, y, cmd, radii);
  const __m256 px = lanes(x);
  gradient8<false>(out, radial_t8(px, y, cmd), px, y, gradient_lane(cmd), dither_amplitude, &cov);
}

#else

void fill_round_rect_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd,
                        const std::array<float, 4>& radii) noexcept {
  float d[8];
  sdf::span_coverage_128(d, x, y, cmd.center[0], cmd.center[1], cmd.half_size[0], cmd.half_size[1], radii,
                         (cmd.flags & welmo_math::draw_cmd::RasterFlags::kSquircle) != 0);
  const float a = cmd.color[3] * kInv65535, o = cmd.opacity;
  for (int i = 0; i < 8; ++i) {
    const float cov = clamp01(0.5f - d[i]);
    const float alpha = a * cov * o;
    out[i] = alpha > 0.0f ? pack_pixel({cmd.color[0] * kInv65535 * a * cov * o, cmd.color[1] * kInv65535 * a * cov * o,
                                        cmd.color[2] * kInv65535 * a * cov * o, alpha})
                          : 0;
  }
}
void fill_linear_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y, float scale,
                    float dither_amplitude) noexcept {
  fill_linear_x4(out, x, y, cmd, dir_x, dir_y, scale, dither_amplitude);
  fill_linear_x4(out + 4, x + 4, y, cmd, dir_x, dir_y, scale, dither_amplitude);
}
void fill_linear_x8_fma(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y,
                        float scale, float dither_amplitude) noexcept {
  fill_linear_x8(out, x, y, cmd, dir_x, dir_y, scale, dither_amplitude);
}
void fill_radial_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dither_amplitude) noexcept {
  fill_radial_x4(out, x, y, cmd, dither_amplitude);
  fill_radial_x4(out + 4, x + 4, y, cmd, dither_amplitude);
}

#endif

void fill_linear_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dir_x, float dir_y, float scale,
                    float dither_amplitude) noexcept {
  const GradientLane g = gradient_lane(cmd);
  const float dy = (y - cmd.center[1]) * dir_y;
  for (int i = 0; i < 4; ++i) {
    const float px = x + static_cast<float>(i);
    const float t = clamp01(((px - cmd.center[0]) * dir_x + dy) * scale + 0.5f);
    out[i] = gradient_pixel(g, t, px, y, dither_amplitude);
  }
}

void fill_radial_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, float dither_amplitude) noexcept {
  const GradientLane g = gradient_lane(cmd);
  const float qy = cmd.inv_half_size[1] * (y - cmd.center[1]);
  for (int i = 0; i < 4; ++i) {
    const float px = x + static_cast<float>(i);
    const float qx = cmd.inv_half_size[0] * (px - cmd.center[0]);
    out[i] = gradient_pixel(g, kernels::min_num(std::sqrt(qx * qx + qy * qy), 1.0f), px, y, dither_amplitude);
  }
}

// ---- edge spans ------------------------------------------------------------

void shade_edge_span(const EdgeSpan& span, std::uint32_t* tile, std::int64_t start, std::int64_t end) noexcept {
  if (start >= end) return;
  OSLAYER_INVARIANT(start >= 0 && end <= 16, "edge span outside its tile row");
  const raster_cmd::RasterCmd& cmd = *span.cmd;
  std::uint32_t* row = tile + span.row * 16;
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  const float y = span.y;
  // Rows outside the bounds or the clip go through the kernel, which tests
  // every pixel against both.
  if (!(span.border <= 0.0f) || !(c[1] <= y && y < c[3] && b[1] <= y && y < b[3])) {
    for (std::int64_t i = start; i < end; ++i) {
      kernels::RasterImage slot = span.image_atlas;
      const kernels::Rgba v =
          kernels::shade_span(cmd, static_cast<float>(span.x0 + i) + 0.5f, y, *span.shade, slot);
      if (v.a > 0.0f) row[i] = blend_over(row[i], pack_pixel(v));
    }
    return;
  }
  const bool squircle = (cmd.flags & welmo_math::draw_cmd::RasterFlags::kSquircle) != 0;
  const float left = kernels::max_num(b[0], c[0]), right = kernels::min_num(b[2], c[2]);
  std::int64_t i = start;
  const auto centre = [&](std::int64_t k) { return static_cast<float>(span.x0 + k) + 0.5f; };
#if defined(__x86_64__)
  // Blocks of 8 whose centres all lie inside the bounds and the clip.
  if (end - i >= 8 && cpu::has(cpu::kAvx2) && left <= centre(i) && centre(i + 7) < right) {
    alignas(32) std::uint32_t px[8];
    for (; i + 8 <= end && centre(i + 7) < right; i += 8) {
      OSLAYER_INVARIANT(i <= 8, "eight-pixel block past the tile row");
      fill_round_rect_x8(px, centre(i), y, cmd, span.radii);
      blend_row_over(row + i, 8, px, 8);
    }
  }
#endif
  const float a = span.colour.a;
  const float o = cmd.opacity;
  while (i < end) {
    float d[8];
    sdf::span_coverage(d, centre(i), y, cmd.center[0], cmd.center[1], cmd.half_size[0], cmd.half_size[1], span.radii,
                       squircle);
    const std::int64_t run = std::min<std::int64_t>(8, end - i);
    for (std::int64_t k = 0; k < run; ++k) {
      const float x = centre(i + k);
      if (!(left <= x && x < right)) continue;
      const float cov = clamp01(0.5f - d[k]);
      if (!(cov > 0.0f)) continue;
      const float alpha = a * cov * o;
      if (!(alpha > 0.0f)) continue;
      const std::uint32_t p = pack_pixel({span.colour.r * a * cov * o, span.colour.g * a * cov * o,
                                          span.colour.b * a * cov * o, alpha});
      row[i + k] = blend_over(row[i + k], p);
    }
    i += run;
  }
}

}  // namespace welmo_cpu::tile

// Built in one unit with the other kernel files: the target attributes stay
// this file's own.
#undef WELMO_CPU_AVX2
#undef WELMO_CPU_FMA
#undef WELMO_CPU_AVX512
#undef WELMO_CPU_VBMI
