// Processor-specific variants of the tile fill and the pixel read-out. Each
// is compiled for its instruction set per function, so the rest of the
// program runs on any x86-64 processor; callers pick one by the active
// processor features.
#include <algorithm>
#include <cstring>

#include "oslayer/cpu_features.hpp"
#include "tile.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
// A function marked with one of these macros may run only where the processor has those features;
// elsewhere it stops on an illegal instruction. active_fill_tile and read_pixels_wide test for
// them first.
#define WELMO_CPU_AVX2 __attribute__((target("avx2")))
#define WELMO_CPU_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#endif

namespace welmo_cpu::tile {
namespace {

namespace cpu = oslayer::cpu_features;

// Bytes B, G, R, A of each word to R, G, B, A.
inline void swap_one(std::uint32_t v, std::uint8_t* out) noexcept {
  // Shifting the value rather than copying its bytes makes the result independent of byte order:
  // 0xFF112233 is written as 11 22 33 FF.
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

// Fills all 16 by 16 pixels, even for a tile narrowed by the frame's edge.
void fill_tile_generic(std::uint32_t* tile, std::uint32_t value) noexcept { std::fill_n(tile, 256, value); }

#if defined(__x86_64__)

WELMO_CPU_AVX2 void fill_tile_avx2(std::uint32_t* tile, std::uint32_t value) noexcept {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  // These are aligned stores, so `tile` must lie on a 32-byte boundary, and on a 64-byte one for
  // the AVX-512 variant.
  for (int i = 0; i < 256; i += 8) _mm256_store_si256(reinterpret_cast<__m256i*>(tile + i), v);
}

WELMO_CPU_AVX512 void fill_tile_avx512(std::uint32_t* tile, std::uint32_t value) noexcept {
  const __m512i v = _mm512_set1_epi32(static_cast<int>(value));
  for (int i = 0; i < 256; i += 16) _mm512_store_si512(reinterpret_cast<__m512i*>(tile + i), v);
}

WELMO_CPU_AVX2 void read_pixels_avx2(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept {
  // The shuffle works within each 128-bit lane, so the same 16 indices are given twice.
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                        2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  // Only whole blocks of 8 pixels are converted; with a count of 20, the last 4 are left
  // unwritten.
  const std::size_t blocks = count / 8;
  std::size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b * 8));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b * 8 + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b * 32), _mm256_shuffle_epi8(x, swap));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b * 32 + 32), _mm256_shuffle_epi8(y, swap));
  }
  // An odd block count leaves one block after the pairs: 24 pixels are one pair and this single
  // block.
  if (b < blocks) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b * 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + b * 32), _mm256_shuffle_epi8(x, swap));
  }
}

WELMO_CPU_AVX512 void read_pixels_avx512(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept {
  // One four-word pattern is repeated in all four lanes. The 512-bit byte shuffle belongs to
  // AVX-512BW, so the base set alone is not enough.
  const __m512i swap = _mm512_set4_epi32(0x0F0C0D0E, 0x0B08090A, 0x07040506, 0x03000102);
  for (std::size_t i = 0; i + 16 <= count; i += 16) {
    const __m512i x = _mm512_loadu_si512(src + i);
    _mm512_storeu_si512(dst + i * 4, _mm512_shuffle_epi8(x, swap));
  }
}

#else

void fill_tile_avx2(std::uint32_t* tile, std::uint32_t value) noexcept { fill_tile_generic(tile, value); }
void fill_tile_avx512(std::uint32_t* tile, std::uint32_t value) noexcept { fill_tile_generic(tile, value); }
void read_pixels_avx2(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept {
  for (std::size_t i = 0; i < count; ++i) swap_one(src[i], dst + 4 * i);
}
void read_pixels_avx512(const std::uint32_t* src, std::size_t count, std::uint8_t* dst) noexcept {
  read_pixels_avx2(src, count, dst);
}

#endif

FillTileFn active_fill_tile() noexcept {
  // Tried from the widest down, because a processor with AVX-512 also reports AVX2.
  if (cpu::has(cpu::kAvx512)) return fill_tile_avx512;
  if (cpu::has(cpu::kAvx2)) return fill_tile_avx2;
  return fill_tile_generic;
}

// Returns how many pixels were converted, and the caller must do the rest. For 29 pixels the
// AVX-512 route does 16 and the AVX2 route 24; the two are not combined.
std::size_t read_pixels_wide(const std::uint32_t* src, std::size_t n, std::uint8_t* dst) noexcept {
  if (n >= 16 && cpu::has(cpu::kAvx512)) {
    read_pixels_avx512(src, n / 16 * 16, dst);
    return n / 16 * 16;
  }
  if (n >= 8 && cpu::has(cpu::kAvx2)) {
    read_pixels_avx2(src, n / 8 * 8, dst);
    return n / 8 * 8;
  }
  return 0;
}

}  // namespace welmo_cpu::tile

namespace welmo_cpu::renderer {

void CpuRenderer::read_pixels(std::vector<std::uint8_t>& out) const {
  const std::size_t n = pixels.size();
  out.resize(4 * n);
  if (n == 0) return;
  const std::uint32_t* src = pixels.data();
  std::uint8_t* dst = out.data();
  const std::size_t wide = tile::read_pixels_wide(src, n, dst);
  // Finishes the tail, or the whole image when no wide route applied and `wide` is 0.
  for (std::size_t i = wide; i < n; ++i) tile::swap_one(src[i], dst + 4 * i);
}

}  // namespace welmo_cpu::renderer

// Built in one unit with the other kernel files: the target attributes stay
// this file's own.
#undef WELMO_CPU_AVX2
#undef WELMO_CPU_AVX512
