// Outer box shadows eight pixels at a time (AVX2) or four (SSE2), computing
// exactly what the per-pixel kernel computes: the same error-function and
// exponential approximations, operation for operation, so both routes give
// the same bytes.
#include <cmath>
#include <cstdint>

#include "kernels.hpp"
#include "rows.hpp"
#include "welmo-math/scalar.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
// Turns on AVX2 for one function at a time, so the rest of the file still builds for the x86-64
// baseline. A function marked this way may only run on a CPU with AVX2. The attribute names avx2
// and not fma, so it does not itself let the compiler fuse a multiply and an add, which would
// round differently from separate steps.
#define WELMO_CPU_AVX2 __attribute__((target("avx2")))
#endif

namespace welmo_cpu::tile {
namespace {

using welmo_math::scalar::kInv65535;

// The row's two corner candidates (left, right of the centre), limited.
struct Candidates {
  // Limited radii in pixels. Lanes with qx below zero use left, the others, including qx of
  // exactly zero, use right.
  float left, right;
};
// qy is constant along a row, so the top or bottom pair of corners is chosen once here and only
// the left or right choice is left to the lanes. A negative qy takes radii 0 and 1, while zero or
// more takes radii 3 and 2, so a row exactly through the centre uses the bottom pair.
Candidates candidates(const kernels::ShadowParams& sp, float qy) noexcept {
  const float l = qy < 0.0f ? sp.radii[0] : sp.radii[3];
  const float r = qy < 0.0f ? sp.radii[1] : sp.radii[2];
  return {kernels::shadow_corner_limit(l, sp.hw, sp.hh), kernels::shadow_corner_limit(r, sp.hw, sp.hh)};
}

}  // namespace

#if defined(__x86_64__)
namespace {

// Vector forms of fast_exp_neg and erf_as for any lane width: V is the
// register type, the Ops struct the intrinsics.
struct Ops4 {
  using V = __m128;
  static V set(float v) { return _mm_set1_ps(v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  // When either operand is NaN, the min and max instructions return the second one, so operand
  // order matters. clamp01_v relies on this: max(x, 0) turns a NaN lane into 0.
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  static V sqrt(V a) { return _mm_sqrt_ps(a); }
  // Comparisons give a mask of all ones or all zeros per lane, and a NaN operand gives zeros for
  // lt, le and gt alike.
  static V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
  static V le(V a, V b) { return _mm_cmple_ps(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V band(V a, V b) { return _mm_and_ps(a, b); }
  static V bor(V a, V b) { return _mm_or_ps(a, b); }
  // The complement falls on the first operand: the result is ~a & b. With a = -0.0f, whose only
  // set bit is the sign, this yields the absolute value of b.
  static V andnot(V a, V b) { return _mm_andnot_ps(a, b); }
  static V bxor(V a, V b) { return _mm_xor_ps(a, b); }
  // Blends with plain bit logic because SSE2 has no blend instruction. Each lane of m must
  // therefore be all ones or all zeros, as the comparisons produce; a partial mask would mix the
  // bits of a and b.
  static V select(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
  // Truncation; only used on positive values, where it is the floor.
  static V trunc(V a) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(a)); }
  // Builds 2^-n by subtracting n from the exponent field of 1.0f. For n = 3 that is 0x3F800000 -
  // 0x01800000 = 0x3E000000, which is 0.125. It holds for whole n from 0 to 126; beyond that the
  // exponent field runs out. exp_neg feeds it at most 29 in the lanes whose result it keeps.
  static V pow2_neg(V n) {
    const __m128i e = _mm_sub_epi32(_mm_set1_epi32(0x3F800000), _mm_slli_epi32(_mm_cvttps_epi32(n), 23));
    return _mm_castsi128_ps(e);
  }
};

// Must offer the same member names and per-lane results as Ops4, because the shared body below is
// written once against both. Each member carries the AVX2 attribute, since the 256-bit intrinsics
// can only be used in a function that enables them.
struct Ops8 {
  using V = __m256;
  WELMO_CPU_AVX2 static V set(float v) { return _mm256_set1_ps(v); }
  WELMO_CPU_AVX2 static V add(V a, V b) { return _mm256_add_ps(a, b); }
  WELMO_CPU_AVX2 static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  WELMO_CPU_AVX2 static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  WELMO_CPU_AVX2 static V div(V a, V b) { return _mm256_div_ps(a, b); }
  WELMO_CPU_AVX2 static V min(V a, V b) { return _mm256_min_ps(a, b); }
  WELMO_CPU_AVX2 static V max(V a, V b) { return _mm256_max_ps(a, b); }
  WELMO_CPU_AVX2 static V sqrt(V a) { return _mm256_sqrt_ps(a); }
  // The ordered, quiet predicates are false for NaN, which matches the SSE comparisons of Ops4.
  WELMO_CPU_AVX2 static V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  WELMO_CPU_AVX2 static V le(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  WELMO_CPU_AVX2 static V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  WELMO_CPU_AVX2 static V band(V a, V b) { return _mm256_and_ps(a, b); }
  WELMO_CPU_AVX2 static V bor(V a, V b) { return _mm256_or_ps(a, b); }
  WELMO_CPU_AVX2 static V andnot(V a, V b) { return _mm256_andnot_ps(a, b); }
  WELMO_CPU_AVX2 static V bxor(V a, V b) { return _mm256_xor_ps(a, b); }
  // blendv takes the value for a clear mask first, hence the swapped arguments, and it tests only
  // the sign bit of each lane. For full comparison masks the result equals that of Ops4.
  WELMO_CPU_AVX2 static V select(V m, V a, V b) { return _mm256_blendv_ps(b, a, m); }
  WELMO_CPU_AVX2 static V trunc(V a) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(a)); }
  // Same exponent arithmetic as in Ops4. The 256-bit integer shift and subtraction need AVX2, not
  // just AVX.
  WELMO_CPU_AVX2 static V pow2_neg(V n) {
    const __m256i e =
        _mm256_sub_epi32(_mm256_set1_epi32(0x3F800000), _mm256_slli_epi32(_mm256_cvttps_epi32(n), 23));
    return _mm256_castsi256_ps(e);
  }
};

// exp_neg splits x into n * ln 2 + r, evaluates a polynomial for e^-r and scales it by 2^-n. For x
// = 1, n is 1, r about 0.307, and 0.7358 / 2 gives 0.3679. All lanes run the whole calculation and
// masks then pick: 1 for finite x up to 0, and 0 from 20 upwards, for infinities and for NaN.
// erf_v works on |x| and puts the sign back, as erf is odd. axis_v is the blurred coverage of the
// span -h to h at q: near 1 deep inside a wide span, about 0.5 at its edge. Comments inside the
// macro must be block comments, because a line comment would swallow the continued lines.
#define WELMO_SHADOW_BODY(ATTR)                                                                                      \
  template <class O>                                                                                               \
  ATTR typename O::V exp_neg(typename O::V x) {                                                                    \
    using V = typename O::V;                                                                                       \
    const V zero = O::set(0.0f), one = O::set(1.0f);                                                               \
    const V sign = O::set(-0.0f);                                                                                  \
    const V finite = O::lt(O::andnot(sign, x), O::set(INFINITY));                                                  \
    const V in_range = O::band(finite, O::lt(x, O::set(20.0f)));                                                   \
    const V positive = O::gt(x, zero);                                                                             \
    const V n = O::trunc(O::add(O::mul(x, O::set(1.442695f)), O::set(0.5f)));                                      \
    const V small_n = O::le(n, O::set(29.0f));                                                                     \
    const V r = O::sub(x, O::mul(n, O::set(0.6931472f)));                                                          \
    V p = O::sub(O::set(0.041666668f), O::mul(O::set(0.008333334f), r));                                           \
    p = O::sub(O::set(0.16666667f), O::mul(r, p));                                                                 \
    p = O::sub(O::set(0.5f), O::mul(r, p));                                                                        \
    p = O::sub(one, O::mul(r, p));                                                                                 \
    p = O::sub(one, O::mul(r, p));                                                                                 \
    const V n_safe = O::select(O::band(positive, small_n), n, zero);                                               \
    const V v = O::max(O::mul(O::pow2_neg(n_safe), p), zero);                                                      \
    const V pos = O::select(small_n, v, zero);                                                                     \
    return O::select(in_range, O::select(positive, pos, one), zero);                                               \
  }                                                                                                                \
  template <class O>                                                                                               \
  ATTR typename O::V erf_v(typename O::V x) {                                                                      \
    using V = typename O::V;                                                                                       \
    const V sign = O::set(-0.0f);                                                                                  \
    const V ax = O::andnot(sign, x);                                                                               \
    const V t = O::div(O::set(1.0f), O::add(O::set(1.0f), O::mul(O::set(0.3275911f), ax)));                        \
    V p = O::add(O::set(-1.453152f), O::mul(t, O::set(1.0614054f)));                                               \
    p = O::add(O::set(1.4214137f), O::mul(t, p));                                                                  \
    p = O::add(O::set(-0.28449672f), O::mul(t, p));                                                                \
    p = O::add(O::set(0.2548296f), O::mul(t, p));                                                                  \
    const V y = O::sub(O::set(1.0f), O::mul(O::mul(t, p), exp_neg<O>(O::mul(x, x))));                             \
    return O::bor(O::andnot(sign, y), O::band(sign, x));                                                           \
  }                                                                                                                \
  template <class O>                                                                                               \
  ATTR typename O::V axis_v(typename O::V h, typename O::V q, typename O::V s) {                                   \
    return O::mul(O::set(0.5f), O::sub(erf_v<O>(O::mul(O::sub(h, q), s)),                                          \
                                       erf_v<O>(O::mul(O::sub(O::bxor(O::set(-0.0f), h), q), s))));               \
  }                                                                                                                \
  template <class O>                                                                                               \
  ATTR typename O::V clamp01_v(typename O::V x) {                                                                  \
    return O::min(O::max(x, O::set(0.0f)), O::set(1.0f));                                                          \
  }                                                                                                                \
  /* The shadow's premultiplied alpha for the lanes at qx, row qy. */                                              \
  template <class O>                                                                                               \
  ATTR typename O::V shadow_k(const kernels::ShadowParams& sp, const Candidates& cand, typename O::V qx, float qy,  \
                              float ka) {                                                                          \
    using V = typename O::V;                                                                                       \
    const V s = O::set(sp.s), hw = O::set(sp.hw), hh = O::set(sp.hh), zero = O::set(0.0f);                         \
    const V vqy = O::set(qy);                                                                                      \
    V S;                                                                                                           \
    if (cand.left <= 0.5f && cand.right <= 0.5f) {                                                                 \
      const V sy = axis_v<O>(hh, vqy, s);                                                                          \
      S = O::mul(axis_v<O>(hw, qx, s), sy);                                                                        \
    } else {                                                                                                       \
      const V r = O::select(O::lt(qx, zero), O::set(cand.left), O::set(cand.right));                               \
      const V narrow = O::gt(r, O::set(0.5f));                                                                     \
      const V aqx = O::andnot(O::set(-0.0f), qx);                                                                  \
      const V aqy = O::set(std::fabs(qy));                                                                         \
      const V ey = O::min(O::max(O::sub(aqy, O::sub(hh, r)), zero), r);                                            \
      const V ex = O::min(O::max(O::sub(aqx, O::sub(hw, r)), zero), r);                                            \
      const V cw = O::sqrt(O::max(O::sub(O::mul(r, r), O::mul(ey, ey)), zero));                                    \
      const V ch = O::sqrt(O::max(O::sub(O::mul(r, r), O::mul(ex, ex)), zero));                                    \
      const V w2 = O::select(narrow, O::sub(hw, O::sub(r, cw)), hw);                                               \
      const V h2 = O::select(narrow, O::sub(hh, O::sub(r, ch)), hh);                                               \
      S = O::mul(axis_v<O>(w2, qx, s), axis_v<O>(h2, vqy, s));                                                     \
    }                                                                                                              \
    return clamp01_v<O>(O::mul(clamp01_v<O>(S), O::set(ka)));                                                     \
  }

// The copy with an empty attribute, used with Ops4. It needs nothing beyond SSE2, which x86-64
// guarantees.
WELMO_SHADOW_BODY()
namespace avx2 {
// The target attribute cannot depend on a template parameter, so the body is expanded a second
// time. Inside this namespace the unqualified helper calls find these copies first, which keeps
// the whole call chain compiled for AVX2.
WELMO_SHADOW_BODY(WELMO_CPU_AVX2)
}
#undef WELMO_SHADOW_BODY

}  // namespace
#endif

namespace {

// k holds n premultiplied alphas. The colour is multiplied by k here, and each word comes out as
// alpha, red, green, blue from the high byte down. With k = 0.25 and a pure red of full strength,
// 0.25 * 255 + 0.5 truncates to 64, giving 0x40400000.
void pack(std::uint32_t* out, const float* k, int n, const raster_cmd::RasterCmd& cmd) noexcept {
  const float cr = cmd.color[0] * kInv65535, cg = cmd.color[1] * kInv65535, cb = cmd.color[2] * kInv65535;
  // Adding 0.5 before the truncating cast rounds to the nearest byte, and the clamp keeps the
  // result within 0 to 255 so that it cannot spill into the neighbouring channel.
  const auto byte = [](float v) { return static_cast<std::uint32_t>(kernels::clamp01(v) * 255.0f + 0.5f); };
  for (int i = 0; i < n; ++i) {
    // Only the upper bound is applied to alpha, so k must not be negative; the vector callers
    // clamp it beforehand.
    const float a = k[i] < 1.0f ? k[i] : 1.0f;
    out[i] = (static_cast<std::uint32_t>(a * 255.0f + 0.5f) << 24) | (byte(cr * k[i]) << 16) |
             (byte(cg * k[i]) << 8) | byte(cb * k[i]);
  }
}

}  // namespace

#if defined(__x86_64__)
// Writes eight words for the points px to px + 7 on row py. The caller must know that the CPU has
// AVX2. out needs no vector alignment, because pack stores one word at a time.
WELMO_CPU_AVX2 void shade_shadow_x8(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept {
  const kernels::ShadowParams sp = kernels::shadow_params(cmd);
  const float qy = py - cmd.center[1];
  const Candidates cand = candidates(sp, qy);
  // setr lists lanes from the lowest up, so lane i ends up in k[i] and out[i].
  const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  // The lane offset is added to px before the centre is subtracted. Folding px minus the centre
  // first could round differently and change the bytes.
  const __m256 qx = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(px), lanes), _mm256_set1_ps(cmd.center[0]));
  // _mm256_store_ps requires a 32-byte aligned address and may fault on any other.
  alignas(32) float k[8];
  // With both radii at most 0.5 the shadow is the product of two axis coverages. Otherwise each
  // axis is shortened by the corner arc at the pixel's position along the other axis. With hw =
  // 50, hh = 20, r = 10 and qy = 18, the row lies ey = 8 into the corner, the arc leaves sqrt(100
  // - 64) = 6, and the half width becomes 50 - (10 - 6) = 46. Lanes whose own radius is at most
  // 0.5 keep the full size. ka is 1 here because alpha and opacity follow separately.
  _mm256_store_ps(k, avx2::shadow_k<Ops8>(sp, cand, qx, qy, 1.0f));
  // The kernel multiplies by the colour's alpha and the opacity in turn.
  const float a = cmd.color[3] * kInv65535, o = cmd.opacity;
  // Evaluated left to right as (v * a) * o. Combining a * o first could round differently.
  for (float& v : k) v = kernels::clamp01(v * a * o);
  pack(out, k, 8, cmd);
}

// The four-pixel form of the same steps, for the points px to px + 3. It uses SSE2 only, so it
// needs no CPU check on x86-64.
void shade_shadow_x4(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept {
  const kernels::ShadowParams sp = kernels::shadow_params(cmd);
  const float qy = py - cmd.center[1];
  const Candidates cand = candidates(sp, qy);
  const __m128 qx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(px), _mm_setr_ps(0, 1, 2, 3)), _mm_set1_ps(cmd.center[0]));
  alignas(16) float k[4];
  // Without the avx2 qualifier this names the baseline copy of shadow_k. The store needs the
  // 16-byte alignment given to k.
  _mm_store_ps(k, shadow_k<Ops4>(sp, cand, qx, qy, 1.0f));
  const float a = cmd.color[3] * kInv65535, o = cmd.opacity;
  for (float& v : k) v = kernels::clamp01(v * a * o);
  pack(out, k, 4, cmd);
}
#else
// Without x86-64 vectors, the per-pixel kernel is run once for each of the eight points, keeping
// the signature and the number of words written.
void shade_shadow_x8(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept {
  for (int i = 0; i < 8; ++i) {
    const kernels::Rgba c = kernels::shade_shadow(cmd, px + static_cast<float>(i), py);
    float k = c.a;
    // Only the kernel's alpha is kept; pack derives the colour bytes from it and cmd.color, as in
    // the vector route. It takes an array, so the single value is passed by address with a count
    // of 1.
    pack(out + i, &k, 1, cmd);
  }
}
void shade_shadow_x4(std::uint32_t* out, float px, float py, const raster_cmd::RasterCmd& cmd) noexcept {
  for (int i = 0; i < 4; ++i) {
    const kernels::Rgba c = kernels::shade_shadow(cmd, px + static_cast<float>(i), py);
    float k = c.a;
    pack(out + i, &k, 1, cmd);
  }
}
#endif

}  // namespace welmo_cpu::tile
