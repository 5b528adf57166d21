#pragma once
// Geometry records of the layout and its two exact-unit conversions: 1/64-pixel
// fixed point (scroll offsets, exact comparisons) and device-pixel snapping.
// Layout positions are logical pixels; the display scale only enters through
// snapping.

#include <cmath>
#include <cstdint>
#include <limits>

#include "oslayer/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo_layout::units {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Size {
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // Exact float equality: a NaN component never compares equal.
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A pair of 1/64-pixel counts.
struct Fixed2 {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Fixed2&, const Fixed2&) = default;
};

// round-half-away-from-zero(v * 64); non-finite gives 0, beyond i64 saturates.
inline std::int64_t to_fixed64(float v) noexcept {
  if (!std::isfinite(v)) return 0;
  // v * 64 is exact in double, so the only rounding is the one we ask for;
  // round_away gives std::round's result without the library call the solve
  // would make for every scrolled box.
  return oslayer::numeric::sat_cast<std::int64_t>(oslayer::numeric::round_away(static_cast<double>(v) * 64.0));
}

inline float from_fixed64(std::int64_t v) noexcept {
  return static_cast<float>(v) * 0.015625f;
}

// The same rules for 64-bit positions (long scroll extents, summed offsets).
inline std::int64_t to_fixed64_f64(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  return oslayer::numeric::sat_cast<std::int64_t>(oslayer::numeric::round_away(v * 64.0));
}

inline double from_fixed64_f64(std::int64_t v) noexcept { return static_cast<double>(v) * 0.015625; }

// Sums of 1/64 counts saturate instead of wrapping.
inline std::int64_t add_fixed64(std::int64_t a, std::int64_t b) noexcept { return oslayer::numeric::sat_add(a, b); }

// Device-pixel snapping of a logical box: with s = max(scale, 0.25) the edges
// become floor(v * s + 0.5); width and height are the edge differences, at
// least 0. All zero when the scale is not a positive finite number or any
// input or intermediate value is not finite.
// std::floor of four values at once, exactly: the solve snaps every box, and
// without SSE4.1 each scalar floor is a long instruction sequence.
inline void floor4(const float (&in)[4], float (&out)[4]) noexcept {
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(in);
  __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
  // Truncation went up for negative non-integers: one less.
  t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
  // From 2^23 up every float is integral; NaN and infinities stay as they are.
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(8388608.0f));
  const __m128 f = _mm_or_ps(_mm_and_ps(small, t), _mm_andnot_ps(small, v));
  // floor(-0.0) is -0.0: keep the sign bit of a zero input.
  _mm_storeu_ps(out, _mm_or_ps(f, _mm_and_ps(v, _mm_set1_ps(-0.0f))));
#else
  for (int i = 0; i < 4; ++i) out[i] = std::floor(in[i]);
#endif
}

inline Rect snap_to_pixels(const Rect& r, float scale) noexcept {
  if (!(scale > 0.0f) || !std::isfinite(scale)) return {};
  const float s = scale < 0.25f ? 0.25f : scale;
  const float edges[4] = {r.x * s + 0.5f, r.y * s + 0.5f, (r.x + r.width) * s + 0.5f,
                          (r.y + r.height) * s + 0.5f};
  float snapped[4];
  floor4(edges, snapped);
  const float x0 = snapped[0];
  const float y0 = snapped[1];
  const float x1 = snapped[2];
  const float y1 = snapped[3];
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return {};
  const float w = x1 - x0;
  const float h = y1 - y0;
  if (!std::isfinite(w) || !std::isfinite(h)) return {};
  return {x0, y0, w > 0.0f ? w : 0.0f, h > 0.0f ? h : 0.0f};
}

// Non-finite or negative values become 0.
// Two comparisons: NaN fails both, +infinity fails the second.
inline float sanitize(float v) noexcept {
  return (v > 0.0f && v <= std::numeric_limits<float>::max()) ? v : 0.0f;
}

// sanitize of both sides at once, without a branch: every append of every
// frame cleans its measured size, and two lanes of one compare pair cost
// less than four compares and their jumps.
inline Size sanitize_size(float width, float height) noexcept {
#if defined(__SSE2__)
  const __m128 v = _mm_unpacklo_ps(_mm_set_ss(width), _mm_set_ss(height));
  const __m128 keep = _mm_and_ps(_mm_cmplt_ps(_mm_setzero_ps(), v),
                                 _mm_cmple_ps(v, _mm_set1_ps(std::numeric_limits<float>::max())));
  const __m128 clean = _mm_and_ps(v, keep);
  Size out;
  static_assert(sizeof(Size) == 8);
  _mm_storel_pi(reinterpret_cast<__m64*>(&out), clean);
  return out;
#else
  return {sanitize(width), sanitize(height)};
#endif
}

}  // namespace welmo_layout::units
