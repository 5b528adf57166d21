// The backdrop blur pyramid: 5-tap downsample and 8-tap upsample passes,
// scalar and eight-pixel AVX2 forms, and the build over the reduced planes.
#include "blur.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "oslayer/cpu_features.hpp"
#include "pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
// Compiles single functions for AVX2 while the rest of the file keeps the build's baseline
// instruction set. Such a function may run only after a runtime check; here that is wide_columns
// returning nonzero.
#define WELMO_CPU_AVX2 __attribute__((target("avx2")))
#endif

namespace welmo_cpu::blur {
namespace {

namespace cpu = oslayer::cpu_features;

// One axis of a bilinear tap: the two source indices and the weight of the
// second, 0..256.
struct Axis {
  std::uint32_t i0 = 0, i1 = 0, f = 0;
};

// The fraction rounded to 1/256 with halves upward, as floor((floor(f 512) + 1) / 2):
// exactly the 16.16 fixed-point rounding inside the plane, and the same
// formula at its edges (f + 0.5 in float could round a hair below a half up).
inline std::uint32_t weight_of(float frac) noexcept {
  // Expects a fraction in [0, 1). For example 0.25 gives q = 128 and weight 64, while 0.999 gives
  // q = 511 and weight 256, which puts the whole tap on the second index.
  const std::uint32_t q = static_cast<std::uint32_t>(frac * 512.0f);
  return std::min<std::uint32_t>((q + 1) >> 1, 256);
}

// Clamps the position to the plane, so taps past an edge repeat the edge pixel. With size 4, t =
// 2.75 gives i0 = 2, i1 = 3, f = 192, and t = -0.5 gives pixel 0 with f = 0. A size of 0 would
// wrap in size - 1; consistent() rejects such planes before any tap is made.
inline Axis axis_of(float t, std::uint32_t size) noexcept {
  const float last = static_cast<float>(size - 1);
  t = t > 0.0f ? (t < last ? t : last) : 0.0f;  // NaN gives 0
  const float fl = std::floor(t);
  Axis a;
  a.i0 = static_cast<std::uint32_t>(fl);
  // At the last pixel both indices coincide, so the neighbour read stays inside the plane.
  a.i1 = std::min(a.i0 + 1, size - 1);
  a.f = weight_of(t - fl);
  return a;
}

struct Px4 {
  std::uint32_t c[4] = {};
};

// Blends four neighbouring pixels, one byte channel at a time. Both axes must have been built
// against this plane's own width and height, because the indices are not checked again here.
inline Px4 tap(const SrcPlane& s, const Axis& ax, const Axis& ay) noexcept {
  const std::uint32_t* r0 = s.pixels + std::size_t{ay.i0} * s.stride;
  const std::uint32_t* r1 = s.pixels + std::size_t{ay.i1} * s.stride;
  const std::uint32_t p00 = r0[ax.i0], p10 = r0[ax.i1], p01 = r1[ax.i0], p11 = r1[ax.i1];
  // The four weights add up to 65536. A channel sum therefore peaks at 255 x 65536 + 32768, which
  // fits 32 bits, and the shift by 16 yields a rounded value of at most 255.
  const std::uint32_t w00 = (256 - ax.f) * (256 - ay.f), w10 = ax.f * (256 - ay.f);
  const std::uint32_t w01 = (256 - ax.f) * ay.f, w11 = ax.f * ay.f;
  Px4 out;
  for (int k = 0; k < 4; ++k) {
    const int sh = 8 * k;
    out.c[k] = (((p00 >> sh) & 255) * w00 + ((p10 >> sh) & 255) * w10 + ((p01 >> sh) & 255) * w01 +
                ((p11 >> sh) & 255) * w11 + 32768) >>
               16;
  }
  return out;
}

// Does no masking: a channel above 255 would spill into the next one. The rounding in the pixel
// functions keeps them within a byte.
inline std::uint32_t pack(const std::uint32_t* c) noexcept { return c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24); }

// Overflow-checked a * b + c.
bool fits(std::size_t a, std::size_t b, std::size_t c, std::size_t& out) noexcept {
  std::size_t m = 0;
  // On a false return `out` holds no usable value, so callers test the result before they read it.
  if (__builtin_mul_overflow(a, b, &m)) return false;
  return !__builtin_add_overflow(m, c, &out);
}

// The gate for a whole pass: once it succeeds, the pixel loops index without further bounds
// checks.
bool consistent(const SrcPlane& src, std::size_t dst_len, std::uint32_t dst_w, std::uint32_t dst_h,
                std::size_t dst_stride, const PassRect& r) noexcept {
  if (src.pixels == nullptr || src.width == 0 || src.height == 0 || dst_w == 0 || dst_h == 0) return false;
  if (src.stride < src.width || dst_stride < dst_w) return false;
  // Rejecting empty and reversed rectangles here also keeps the row subtraction below from
  // wrapping.
  if (r.col_end > dst_w || r.row_end > dst_h || r.col_start >= r.col_end || r.row_start >= r.row_end) return false;
  std::size_t need = 0;
  // The last source row needs only its width, not a full stride: stride 10, width 8 and height 3
  // need 2 x 10 + 8 = 28 pixels. The destination is held to full strides for its rows.
  if (!fits(src.stride, src.height - 1, src.width, need) || src.len < need) return false;
  if (!fits(dst_stride, r.row_end - r.row_start, 0, need) || dst_len < need) return false;
  return true;
}

float tap_offset(float offset, float fallback) noexcept {
  // Finiteness is tested first so that NaN and infinities take the fallback instead of going
  // through the clamp. The fallback itself is returned unclamped.
  return std::isfinite(offset) ? std::min(std::max(offset, 0.25f), 8.0f) : fallback;
}

// The y terms of one destination row.
struct RowTaps {
  // Shared by the whole row, since y does not change along it. m2 and p2 stay zero for a
  // downsample, which does not read them.
  Axis c, m1, p1, m2, p2;  // y, y - s, y + s, y - 2s, y + 2s
};

RowTaps row_taps(float y, float s, std::uint32_t h, bool up) noexcept {
  RowTaps t;
  t.c = axis_of(y, h);
  t.m1 = axis_of(y - s, h);
  t.p1 = axis_of(y + s, h);
  if (up) {
    t.m2 = axis_of(y - 2.0f * s, h);
    t.p2 = axis_of(y + 2.0f * s, h);
  }
  return t;
}

// Maps a destination pixel centre to source coordinates, where whole numbers are pixel centres. At
// a ratio of 2, column 0 lands on 0.5, midway between source columns 0 and 1, and column 3 lands
// on 6.5.
inline float column_pos(std::uint32_t j, float rx) noexcept { return (static_cast<float>(j) + 0.5f) * rx - 0.5f; }

// Weighs the centre tap 4 and the four diagonal taps 1 apiece, for a total of 8. With a centre of
// 100 and diagonals of 101, (400 + 404 + 4) >> 3 gives 101. The taps are already rounded to bytes
// before this sum, and down_x8 must round at the same two places to match.
std::uint32_t down_pixel(const SrcPlane& src, const RowTaps& t, float x, float s) noexcept {
  const Axis xc = axis_of(x, src.width), xm = axis_of(x - s, src.width), xp = axis_of(x + s, src.width);
  const Px4 c = tap(src, xc, t.c), a = tap(src, xm, t.m1), b = tap(src, xp, t.m1), d = tap(src, xm, t.p1),
            e = tap(src, xp, t.p1);
  std::uint32_t out[4];
  for (int k = 0; k < 4; ++k) out[k] = (4 * c.c[k] + a.c[k] + b.c[k] + d.c[k] + e.c[k] + 4) >> 3;
  return pack(out);
}

// Has no centre tap: four taps at distance 2s along the axes weigh 1 and four diagonal ones at
// distance s weigh 2, for a total of 12. Adding 6 before the division rounds to nearest, and full
// white stays at 3066 / 12 = 255.
std::uint32_t up_pixel(const SrcPlane& src, const RowTaps& t, float x, float s) noexcept {
  const std::uint32_t w = src.width;
  const Axis xc = axis_of(x, w), xm1 = axis_of(x - s, w), xp1 = axis_of(x + s, w);
  const Axis xm2 = axis_of(x - 2.0f * s, w), xp2 = axis_of(x + 2.0f * s, w);
  const Px4 l = tap(src, xm2, t.c), r = tap(src, xp2, t.c), u = tap(src, xc, t.m2), dn = tap(src, xc, t.p2);
  const Px4 a = tap(src, xm1, t.m1), b = tap(src, xp1, t.m1), c = tap(src, xm1, t.p1), d = tap(src, xp1, t.p1);
  std::uint32_t out[4];
  for (int k = 0; k < 4; ++k) {
    out[k] = (l.c[k] + r.c[k] + u.c[k] + dn.c[k] + 2 * (a.c[k] + b.c[k] + c.c[k] + d.c[k]) + 6) / 12;
  }
  return pack(out);
}

#if defined(__x86_64__)

// Eight x positions of one row. The y axis stays a scalar Axis because the lanes share it.
struct Axis8 {
  __m256i i0, i1, f;
};

WELMO_CPU_AVX2 inline Axis8 axis8(__m256 t, std::uint32_t size) {
  const __m256 last = _mm256_set1_ps(static_cast<float>(size - 1));
  // The operand order matters: max_ps returns its second operand when either is NaN, so the zero
  // has to come second to match axis_of.
  t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), last);  // max_ps gives 0 for NaN
  const __m256 fl = _mm256_floor_ps(t);
  Axis8 a;
  a.i0 = _mm256_cvttps_epi32(fl);
  a.i1 = _mm256_min_epi32(_mm256_add_epi32(a.i0, _mm256_set1_epi32(1)), _mm256_set1_epi32(static_cast<int>(size - 1)));
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(t, fl), _mm256_set1_ps(512.0f)));
  a.f = _mm256_min_epi32(_mm256_srli_epi32(_mm256_add_epi32(q, _mm256_set1_epi32(1)), 1), _mm256_set1_epi32(256));
  return a;
}

struct Px8 {
  __m256i c[4];
};

// The vector twin of tap: same weights, same rounding. The gathers do no bounds checks and rely on
// axis8 having clamped the indices; their scale of 4 is the byte size of a pixel.
WELMO_CPU_AVX2 inline Px8 tap8(const SrcPlane& s, const Axis8& ax, const Axis& ay) {
  const int* r0 = reinterpret_cast<const int*>(s.pixels + std::size_t{ay.i0} * s.stride);
  const int* r1 = reinterpret_cast<const int*>(s.pixels + std::size_t{ay.i1} * s.stride);
  const __m256i p00 = _mm256_i32gather_epi32(r0, ax.i0, 4), p10 = _mm256_i32gather_epi32(r0, ax.i1, 4);
  const __m256i p01 = _mm256_i32gather_epi32(r1, ax.i0, 4), p11 = _mm256_i32gather_epi32(r1, ax.i1, 4);
  const __m256i k256 = _mm256_set1_epi32(256);
  const __m256i fy = _mm256_set1_epi32(static_cast<int>(ay.f)), gy = _mm256_set1_epi32(static_cast<int>(256 - ay.f));
  const __m256i gx = _mm256_sub_epi32(k256, ax.f);
  const __m256i w00 = _mm256_mullo_epi32(gx, gy), w10 = _mm256_mullo_epi32(ax.f, gy);
  const __m256i w01 = _mm256_mullo_epi32(gx, fy), w11 = _mm256_mullo_epi32(ax.f, fy);
  const __m256i mask = _mm256_set1_epi32(255), half = _mm256_set1_epi32(32768);
  Px8 out;
  for (int k = 0; k < 4; ++k) {
    const __m128i sh = _mm_cvtsi32_si128(8 * k);
#define WELMO_BLUR_CH(p) _mm256_and_si256(_mm256_srl_epi32(p, sh), mask)
    __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(WELMO_BLUR_CH(p00), w00), _mm256_mullo_epi32(WELMO_BLUR_CH(p10), w10));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(WELMO_BLUR_CH(p01), w01));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(WELMO_BLUR_CH(p11), w11));
    out.c[k] = _mm256_srli_epi32(_mm256_add_epi32(sum, half), 16);
#undef WELMO_BLUR_CH
  }
  return out;
}

WELMO_CPU_AVX2 inline __m256i pack8(const __m256i* c) {
  __m256i v = c[0];
  v = _mm256_or_si256(v, _mm256_slli_epi32(c[1], 8));
  v = _mm256_or_si256(v, _mm256_slli_epi32(c[2], 16));
  return _mm256_or_si256(v, _mm256_slli_epi32(c[3], 24));
}

// Lane positions as the scalar loop computes them, (j + 0.5) rx - 0.5,
// so both forms give the same bytes.
WELMO_CPU_AVX2 inline __m256 lane_pos(std::uint32_t j0, float rx) {
  // Multiply and subtract stay separate steps. A fused multiply-add would round once instead of
  // twice and could move a weight away from the scalar result. With j0 = 8 and rx = 2 the lanes
  // are 16.5, 18.5, up to 30.5.
  const __m256 j = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(j0)),
                                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  return _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(j, _mm256_set1_ps(0.5f)), _mm256_set1_ps(rx)),
                       _mm256_set1_ps(0.5f));
}

// `n` must be a multiple of 8, since a step stores eight pixels whatever remains. `out` already
// points at column j0, so it is indexed by j while the position uses j0 + j.
WELMO_CPU_AVX2 void down_x8(const SrcPlane& src, std::uint32_t* out, std::uint32_t n, std::uint32_t j0,
                            const RowTaps& t, float rx, float s) {
  const __m256 vs = _mm256_set1_ps(s);
  for (std::uint32_t j = 0; j < n; j += 8) {
    const __m256 x = lane_pos(j0 + j, rx);
    const Axis8 xc = axis8(x, src.width), xm = axis8(_mm256_sub_ps(x, vs), src.width),
                xp = axis8(_mm256_add_ps(x, vs), src.width);
    const Px8 c = tap8(src, xc, t.c), a = tap8(src, xm, t.m1), b = tap8(src, xp, t.m1), d = tap8(src, xm, t.p1),
              e = tap8(src, xp, t.p1);
    __m256i res[4];
    for (int k = 0; k < 4; ++k) {
      __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(c.c[k], 2), _mm256_add_epi32(a.c[k], b.c[k]));
      sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_add_epi32(d.c[k], e.c[k]), _mm256_set1_epi32(4)));
      res[k] = _mm256_srli_epi32(sum, 3);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), pack8(res));
  }
}

// Follows up_pixel tap for tap, under the same rule for `n` as down_x8. A change to the weights or
// the rounding in one has to be made in the other.
WELMO_CPU_AVX2 void up_x8(const SrcPlane& src, std::uint32_t* out, std::uint32_t n, std::uint32_t j0,
                          const RowTaps& t, float rx, float s) {
  const __m256 vs = _mm256_set1_ps(s), v2s = _mm256_set1_ps(2.0f * s);
  const std::uint32_t w = src.width;
  for (std::uint32_t j = 0; j < n; j += 8) {
    const __m256 x = lane_pos(j0 + j, rx);
    const Axis8 xc = axis8(x, w), xm1 = axis8(_mm256_sub_ps(x, vs), w), xp1 = axis8(_mm256_add_ps(x, vs), w);
    const Axis8 xm2 = axis8(_mm256_sub_ps(x, v2s), w), xp2 = axis8(_mm256_add_ps(x, v2s), w);
    const Px8 l = tap8(src, xm2, t.c), r = tap8(src, xp2, t.c), u = tap8(src, xc, t.m2), dn = tap8(src, xc, t.p2);
    const Px8 a = tap8(src, xm1, t.m1), b = tap8(src, xp1, t.m1), c = tap8(src, xm1, t.p1), d = tap8(src, xp1, t.p1);
    __m256i res[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i axial = _mm256_add_epi32(_mm256_add_epi32(l.c[k], r.c[k]), _mm256_add_epi32(u.c[k], dn.c[k]));
      const __m256i diag = _mm256_add_epi32(_mm256_add_epi32(a.c[k], b.c[k]), _mm256_add_epi32(c.c[k], d.c[k]));
      const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(axial, _mm256_slli_epi32(diag, 1)), _mm256_set1_epi32(6));
      // (sum + 6) / 12 for every sum up to 12 x 255.
      res[k] = _mm256_srli_epi32(_mm256_mullo_epi32(sum, _mm256_set1_epi32(21846)), 18);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), pack8(res));
  }
}

#endif

template <bool Up>
void run_pass(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w, std::uint32_t dst_h,
              std::size_t dst_stride, const PassRect& rect, float s) noexcept {
  if (!consistent(src, dst_len, dst_w, dst_h, dst_stride, rect)) return;
  // The ratios come from the full plane sizes, not from the rectangle, so a band or partial pass
  // samples exactly where a full pass would.
  const float rx = static_cast<float>(src.width) / static_cast<float>(dst_w);
  const float ry = static_cast<float>(src.height) / static_cast<float>(dst_h);
  const std::uint32_t n = rect.col_end - rect.col_start;
  const std::uint32_t wide = wide_columns(n);
  for (std::uint32_t i = rect.row_start; i < rect.row_end; ++i) {
    const RowTaps t = row_taps((static_cast<float>(i) + 0.5f) * ry - 0.5f, s, src.height, Up);
    // Rows count from rect.row_start because `dst` begins there, while columns remain absolute
    // within the row.
    std::uint32_t* row = dst + std::size_t{i - rect.row_start} * dst_stride;
#if defined(__x86_64__)
    if (wide != 0) {
      if constexpr (Up) {
        up_x8(src, row + rect.col_start, wide, rect.col_start, t, rx, s);
      } else {
        down_x8(src, row + rect.col_start, wide, rect.col_start, t, rx, s);
      }
    }
#endif
    // Finishes what the wide form left: of 21 columns, 16 go wide and 5 come here. Where `wide` is
    // 0 this loop draws the whole row.
    for (std::uint32_t j = rect.col_start + wide; j < rect.col_end; ++j) {
      const float x = column_pos(j, rx);
      row[j] = Up ? up_pixel(src, t, x, s) : down_pixel(src, t, x, s);
    }
  }
}

bool long_enough(std::size_t dst_len, std::size_t stride, std::uint32_t row_end) noexcept {
  std::size_t need = 0;
  return fits(stride, row_end, 0, need) && dst_len >= need;
}

template <bool Up>
void band(const BlurPassArgs& a, std::size_t k) noexcept {
  // Computed in size_t so that a large k cannot wrap in 32 bits. For rows 5 to 40 the bands are
  // [5, 21), [21, 37) and [37, 40), and k = 3 returns without writing.
  const std::size_t first = std::size_t{a.rect.row_start} + k * kBandRows;
  if (first >= a.rect.row_end) return;
  const std::uint32_t r0 = static_cast<std::uint32_t>(first);
  const std::uint32_t r1 = std::min<std::uint32_t>(a.rect.row_end, r0 + kBandRows);
  if (!long_enough(a.dst_len, a.dst_stride, r1)) return;
  const PassRect rect{a.rect.col_start, a.rect.col_end, r0, r1};
  // Passes on just this band's rows, so bands write disjoint memory and can run in parallel.
  // BlurPassArgs has no fallback field, hence the fixed 1.5; offsets taken from plan_pyramid are
  // finite and do not reach it.
  run_pass<Up>(a.src, a.dst + std::size_t{r0} * a.dst_stride, std::size_t{r1 - r0} * a.dst_stride, a.dst_w, a.dst_h,
               a.dst_stride, rect, tap_offset(a.offset, 1.5f));
}

}  // namespace

std::uint32_t wide_columns(std::uint32_t n) noexcept {
#if defined(__x86_64__)
  // The processor is asked at run time, and this result is what keeps the AVX2 functions from
  // running without support.
  if (n >= 8 && cpu::has(cpu::kAvx2)) return n / 8 * 8;
#endif
  return 0;
}

void blur_downsample(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                     std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset,
                     float fallback) noexcept {
  run_pass<false>(src, dst, dst_len, dst_w, dst_h, dst_stride, rect, tap_offset(offset, fallback));
}

void blur_upsample(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                   std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset) noexcept {
  run_pass<true>(src, dst, dst_len, dst_w, dst_h, dst_stride, rect, tap_offset(offset, 1.5f));
}

void blur_downsample_rows(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                          std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset,
                          float fallback) noexcept {
  // These checks come before the pointer arithmetic: with row_start below row_end and the length
  // sufficient, `at` cannot exceed dst_len and the subtraction below cannot wrap.
  if (dst == nullptr || !long_enough(dst_len, dst_stride, rect.row_end) || rect.row_start >= rect.row_end) return;
  const std::size_t at = std::size_t{rect.row_start} * dst_stride;
  blur_downsample(src, dst + at, dst_len - at, dst_w, dst_h, dst_stride, rect, offset, fallback);
}

void blur_upsample_rows(const SrcPlane& src, std::uint32_t* dst, std::size_t dst_len, std::uint32_t dst_w,
                        std::uint32_t dst_h, std::size_t dst_stride, const PassRect& rect, float offset) noexcept {
  if (dst == nullptr || !long_enough(dst_len, dst_stride, rect.row_end) || rect.row_start >= rect.row_end) return;
  const std::size_t at = std::size_t{rect.row_start} * dst_stride;
  blur_upsample(src, dst + at, dst_len - at, dst_w, dst_h, dst_stride, rect, offset);
}

void blur_downsample_chunk(const BlurPassArgs& args, std::size_t k) noexcept { band<false>(args, k); }
void blur_upsample_chunk(const BlurPassArgs& args, std::size_t k) noexcept { band<true>(args, k); }

// Derives the tap distances and the margins that cover them. `m` bounds the furthest upsample tap,
// at twice the offset; `q` bounds a downsample's reach plus 2 pixels of slack. A spread of 1 gives
// offsets 1 and 1.5, m = 3 and q = 4; the largest, 3.5, gives 5.25, m = 11 and q = 8. A spread
// that is not finite counts as 1.
PyramidPlan plan_pyramid(float spread, bool bevel) noexcept {
  const float b = std::isfinite(spread) ? std::clamp(spread, 0.2f, 3.5f) : 1.0f;
  PyramidPlan p;
  p.first = b;
  p.later = 1.5f * b;
  p.m = static_cast<std::int32_t>(std::ceil(p.later + p.later));
  p.q = static_cast<std::int32_t>(std::ceil(p.later)) + 2;
  p.eighth = b > 1.35f && bevel;
  return p;
}

namespace {

// Half-open and signed, so that subtracting a margin may go below zero before it is clamped.
struct Range {
  std::int64_t a = 0, b = 0;
  [[nodiscard]] bool empty() const noexcept { return b <= a; }
};

// The next plane's target from a range of the plane above it, widened by
// what its upsample reads.
Range reduce(Range r, std::int64_t m, std::int64_t size) noexcept {
  // With m = 3 and a size of 500, [100, 201) becomes [46, 105): halved outward to [50, 101), then
  // widened by 4 on both sides.
  return {std::max<std::int64_t>(r.a / 2 - (m + 1), 0), std::min<std::int64_t>((r.b + 1) / 2 + m + 1, size)};
}

// `t` widened to what a downsample over `d` (one plane down) reads.
Range widen(Range t, Range d, std::int64_t q, std::int64_t size) noexcept {
  // With q = 4 and a size of 500, t = [46, 105) and d = [20, 60) give [36, 124): the doubled range
  // with its margin reaches further than `t` on both sides.
  return {std::min(t.a, std::max<std::int64_t>(2 * d.a - q, 0)), std::min(size, std::max(t.b, 2 * d.b + q))};
}

// A view that owns nothing. It points into the renderer's storage, which must not be resized while
// a build runs.
struct PlaneRef {
  std::uint32_t* pixels;
  std::size_t len;
  std::uint32_t w, h;
  std::size_t stride;
  [[nodiscard]] SrcPlane src() const noexcept { return {pixels, len, w, h, stride}; }
};

struct Pass {
  bool up;
  SrcPlane src;
  PlaneRef dst;
  Range cols, rows;
  float offset, fallback;
};

// Restores the type of the pool's untyped context. The pair and the arguments it points to live in
// one iteration of build_backdrop's loop, so no band may outlive its parallel_for call.
void band_job(void* context, std::size_t k) {
  const auto& p = *static_cast<const std::pair<const BlurPassArgs*, bool>*>(context);
  if (p.second) {
    blur_upsample_chunk(*p.first, k);
  } else {
    blur_downsample_chunk(*p.first, k);
  }
}

}  // namespace

// Works out ranges backwards and then filters forwards: from the region it finds what the half
// plane must hold, then what the smaller planes must supply, and runs just those rectangles. An
// empty region or a pixel buffer that is too small returns a report with 0 passes.
BuildReport build_backdrop(renderer::CpuRenderer& r, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                           std::int32_t y1, bool bevel, bool allow_parallel) {
  BuildReport report;
  const std::int64_t W = r.width, H = r.height;
  if (W == 0 || H == 0 || r.pixels.size() < static_cast<std::size_t>(W * H)) return report;
  // The upper bound is not raised to 0: a region wholly left of the frame gives cx1 <= cx0 and
  // returns below.
  const std::int64_t cx0 = std::clamp<std::int64_t>(x0, 0, W), cx1 = std::min<std::int64_t>(x1, W);
  const std::int64_t cy0 = std::clamp<std::int64_t>(y0, 0, H), cy1 = std::min<std::int64_t>(y1, H);
  if (cx0 >= cx1 || cy0 >= cy1) return report;

  const PyramidPlan plan = plan_pyramid(r.glass_optics2.lg_blur_spread, bevel);
  // Sizes round down but stay at least 1, so a frame 5 wide has planes of 2, 1 and 1 columns.
  const std::int64_t hw = std::max<std::int64_t>(W >> 1, 1), hh = std::max<std::int64_t>(H >> 1, 1);
  const std::int64_t qw = std::max<std::int64_t>(W >> 2, 1), qh = std::max<std::int64_t>(H >> 2, 1);
  const std::int64_t ew = std::max<std::int64_t>(W >> 3, 1), eh = std::max<std::int64_t>(H >> 3, 1);

  // The halved region plus one pixel on each side: columns [100, 301) become [49, 152).
  const Range th_c{std::max<std::int64_t>(cx0 / 2 - 1, 0), std::min<std::int64_t>((cx1 + 1) / 2 + 1, hw)};
  const Range th_r{std::max<std::int64_t>(cy0 / 2 - 1, 0), std::min<std::int64_t>((cy1 + 1) / 2 + 1, hh)};
  const Range tq_c = reduce(th_c, plan.m, qw), tq_r = reduce(th_r, plan.m, qh);
  Range te_c{}, te_r{};
  Range dq_c = tq_c, dq_r = tq_r;
  if (plan.eighth) {
    te_c = reduce(tq_c, plan.m, ew);
    te_r = reduce(tq_r, plan.m, eh);
    // With an eighth plane, the quarter plane's downsample must also cover what the eighth's
    // downsample reads, beyond the part the last upsample needs.
    dq_c = widen(tq_c, te_c, plan.q, qw);
    dq_r = widen(tq_r, te_r, plan.q, qh);
  }
  const Range dh_c = widen(th_c, dq_c, plan.q, hw), dh_r = widen(th_r, dq_r, plan.q, hh);
  // Stopping on empty ranges, together with the clamping above, makes the later casts to unsigned
  // valid.
  if (th_c.empty() || th_r.empty() || dh_c.empty() || dh_r.empty() || dq_c.empty() || dq_r.empty()) return report;
  if (plan.eighth && (te_c.empty() || te_r.empty())) return report;

  const PlaneRef frame{r.pixels.data(), r.pixels.size(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                       static_cast<std::size_t>(W)};
  const PlaneRef half{r.half_plane.data(), r.half_plane.size(), static_cast<std::uint32_t>(hw),
                      static_cast<std::uint32_t>(hh), r.half_stride};
  const PlaneRef quarter{r.quarter_plane.data(), r.quarter_plane.size(), static_cast<std::uint32_t>(qw),
                         static_cast<std::uint32_t>(qh), r.quarter_stride};
  const PlaneRef eighth{r.eighth_plane.data(), r.eighth_plane.size(), static_cast<std::uint32_t>(ew),
                        static_cast<std::uint32_t>(eh), r.eighth_stride};

  // Order matters, since a pass reads what the one before it wrote. The half and quarter planes
  // are reused: upsamples overwrite their downsampled content once it has been read. There are 3
  // passes without the eighth plane and 5 with it.
  Pass passes[5];
  int n = 0;
  passes[n++] = {false, frame.src(), half, dh_c, dh_r, plan.first, 1.0f};
  passes[n++] = {false, half.src(), quarter, dq_c, dq_r, plan.later, 1.5f};
  if (plan.eighth) {
    passes[n++] = {false, quarter.src(), eighth, te_c, te_r, plan.later, 1.5f};
    passes[n++] = {true, eighth.src(), quarter, tq_c, tq_r, plan.later, 1.5f};
  }
  passes[n++] = {true, quarter.src(), half, th_c, th_r, plan.later, 1.5f};

  constexpr std::int64_t kPoolFrom = 32767;
  // Judged by the clamped region's area in frame pixels: 256 x 128 = 32768 is pooled, one pixel
  // less is not.
  report.pooled = allow_parallel && (cx1 - cx0) * (cy1 - cy0) > kPoolFrom;
  for (int i = 0; i < n; ++i) {
    const Pass& p = passes[i];
    const PassRect rect{static_cast<std::uint32_t>(p.cols.a), static_cast<std::uint32_t>(p.cols.b),
                        static_cast<std::uint32_t>(p.rows.a), static_cast<std::uint32_t>(p.rows.b)};
    if (report.pooled) {
      const BlurPassArgs args{p.src, p.dst.pixels, p.dst.len, p.dst.w, p.dst.h, p.dst.stride, rect, p.offset};
      std::pair<const BlurPassArgs*, bool> ctx{&args, p.up};
      // Rounds up so a short last band is counted: 35 rows make 3 bands. Only the bands of one
      // pass run side by side; the passes themselves stay in sequence.
      const std::size_t bands = (rect.row_end - rect.row_start + kBandRows - 1) / kBandRows;
      pool::parallel_for(pool::raster_pool(), bands, band_job, &ctx);
    } else if (p.up) {
      blur_upsample_rows(p.src, p.dst.pixels, p.dst.len, p.dst.w, p.dst.h, p.dst.stride, rect, p.offset);
    } else {
      blur_downsample_rows(p.src, p.dst.pixels, p.dst.len, p.dst.w, p.dst.h, p.dst.stride, rect, p.offset,
                           p.fallback);
    }
    ++report.passes;
  }
  return report;
}

}  // namespace welmo_cpu::blur
