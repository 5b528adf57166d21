/*
 * Filters and hashes draw lists, works out pixel regions, swaps colour channels and builds a noise
 * texture on the CPU. Culling, region hashing and backdrop sizing start from the same value, the
 * command's bounds cut by its clip, so a change to visible_box moves the three together. The
 * hashes chain fold over 32-bit words and therefore depend on order. Results leave through the
 * return value or a caller's buffer, and no state is kept between calls. The red-blue swap has
 * three versions with equal output, one of which is picked at run time from the CPU's features.
 */
#include "welmo-hal/helpers.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "oslayer/cpu_features.hpp"
#include "oslayer/numeric.hpp"

namespace welmo_hal::helpers {
namespace {

using oslayer::numeric::sat_cast;

// A finite value above zero; denormals count.
bool positive(float v) noexcept { return std::isfinite(v) && v > 0.0f; }

bool finite4(const float (&v)[4]) noexcept {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// max and min that ignore one NaN operand, and give the bounds value when the
// result is still NaN.
float max_or_bound(float bound, float clip) noexcept {
  // fmax returns the other operand when one is NaN, so a NaN clip edge leaves the bounds edge
  // uncut. That matters to callers such as hash_region, which do not test for finite values first.
  const float m = std::fmax(bound, clip);
  return std::isnan(m) ? bound : m;
}
float min_or_bound(float bound, float clip) noexcept {
  const float m = std::fmin(bound, clip);
  return std::isnan(m) ? bound : m;
}

// The edges may be inverted: bounds 0..10 with a clip of 20..30 give x0 = 20 and x1 = 10. Code
// that needs a non-empty box has to test for it, as keep does.
struct Box {
  float x0, y0, x1, y1;
};

// The part of a command that its clip leaves visible.
Box visible_box(const DrawCmd& c) noexcept {
  return {max_or_bound(c.bounds[0], c.clip[0]), max_or_bound(c.bounds[1], c.clip[1]),
          min_or_bound(c.bounds[2], c.clip[2]), min_or_bound(c.bounds[3], c.clip[3])};
}

// Copying through memcpy avoids aliasing and alignment trouble. The hashes pass i from 0 to 19, so
// DrawCmd must span at least 80 bytes. Raw bits are compared, so 0.0 and -0.0 give different
// words.
std::uint32_t word(const DrawCmd& c, std::size_t i) noexcept {
  std::uint32_t w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&c) + 4 * i, 4);
  return w;
}

// One xor-then-multiply step in the FNV-1a order, but over a whole 32-bit word instead of a byte,
// so results differ from a bytewise FNV-1a. The product wraps modulo 2^64.
constexpr std::uint64_t fold(std::uint64_t h, std::uint32_t w) noexcept { return (h ^ w) * kFnvPrime; }

// Whether the command's paint can leave anything on the target at all.
bool has_content(const DrawCmd& c) noexcept {
  const float opacity = c.extra[3];
  const std::uint32_t alpha = c.colour >> 24;
  switch (c.flags & 0xFu) {
    case 0: {
      if (!positive(opacity)) return false;
      // Written as a negated test so that a NaN border width counts as a border and the command is
      // kept.
      const bool border = (c.value3 >> 24) != 0 && !(c.extra[0] <= 0.0f);
      return alpha != 0 || (c.flags & 0x31103F20u) != 0 || border;
    }
    // These kinds use the extra slots for atlas coordinates, so extra[3] is no opacity here and
    // the colour's alpha decides alone.
    case 4:
    case 5:
    case 6:
      return alpha != 0;
    // The stroke's width sits in shape[0] and its opacity factor in shape[1]; if either is zero
    // the coverage is zero.
    case 7:
      return positive(c.shape[1]) && positive(c.shape[0]);
    case 9:
      return positive(opacity) && positive(c.extra[2]);
    // The four control points fill shape and extra, which pushes the opacity into value3 and the
    // width into colour2, both stored as float bits.
    case 10:
      return positive(std::bit_cast<float>(c.value3)) && positive(std::bit_cast<float>(c.colour2));
    default:  // 1, 2, 3, 8, 11..15
      return positive(opacity);
  }
}

bool keep(const DrawCmd& c, float width, float height) noexcept {
  if (!finite4(c.bounds) || !(c.bounds[2] - c.bounds[0] > 0.0f) || !(c.bounds[3] - c.bounds[1] > 0.0f)) return false;
  if (!finite4(c.clip) || !(c.clip[2] - c.clip[0] > 0.0f) || !(c.clip[3] - c.clip[1] > 0.0f)) return false;
  const Box box = visible_box(c);
  const float bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  // Two finite edges can lie further apart than a float can hold, which makes the difference
  // infinite, so the size is tested again after the edges were.
  if (!std::isfinite(bw) || !std::isfinite(bh) || !(bw > 0.0f) || !(bh > 0.0f)) return false;
  if (!has_content(c)) return false;
  // A box that merely touches the target's border, such as x0 == width, covers no pixel and is
  // dropped.
  return !(box.x0 >= width || box.y0 >= height || box.x1 <= 0.0f || box.y1 <= 0.0f);
}

// Widening to 64 bits before subtracting keeps x1 - x0 from overflowing. An inverted rectangle
// counts as area 0, and the largest product still fits the unsigned result.
std::uint64_t rect_area(const PixelRect& r) noexcept {
  const std::int64_t w = std::max<std::int64_t>(0, std::int64_t{r.x1} - r.x0);
  const std::int64_t h = std::max<std::int64_t>(0, std::int64_t{r.y1} - r.y0);
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

// Constant-time removal that fills the gap with the last element, so order is lost and index i
// afterwards names a different entry or the end. The index must be valid.
void remove_at(std::vector<PixelRect>& v, std::size_t i) {
  v[i] = v.back();
  v.pop_back();
}

// The shuffle that swaps bytes 0 and 2 of every 4-byte pixel of a 16-byte lane.
#define WELMO_HAL_RB_SHUFFLE 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15

// The four bytes are read before the first is written, so src and dst may be the same buffer.
void swap_pixels(const std::uint8_t* s, std::uint8_t* d, std::size_t pixels) noexcept {
  for (std::size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    const std::uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
    d[0] = b2;
    d[1] = b1;
    d[2] = b0;
    d[3] = b3;
  }
}

// The shorter span decides, rounded down to whole pixels: sizes 10 and 16 give 8. Bytes of dst
// past that point stay untouched.
std::size_t whole_pixel_bytes(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept {
  return std::min(src.size(), dst.size()) & ~std::size_t{3};
}

}  // namespace

// Survivors keep their order, which matters for drawing. The output is cleared first, so commands
// must not view the same vector.
void cull_draw_list(std::span<const DrawCmd> commands, float width, float height, std::vector<DrawCmd>& out) {
  out.clear();
  out.reserve(commands.size());
  for (const DrawCmd& c : commands)
    if (keep(c, width, height)) out.push_back(c);
}

std::uint64_t hash_draw_list(std::span<const DrawCmd> commands) noexcept {
  // Mixing the count into the start value separates lists of different length from the outset.
  std::uint64_t h = kFnvOffset ^ static_cast<std::uint64_t>(commands.size());
  for (const DrawCmd& c : commands)
    for (std::size_t i = 0; i < 20; ++i) h = fold(h, word(c, i));
  return h;
}

// Vertices and indices get separate hashes, so a change in one leaves the other's value alone.
// Hashing named fields keeps other bytes of a vertex out of the result.
std::pair<std::uint64_t, std::uint64_t> hash_mesh_buffers(std::span<const MeshVertex> vertices,
                                                          std::span<const std::uint32_t> indices) noexcept {
  std::uint64_t hv = kFnvOffset ^ static_cast<std::uint64_t>(vertices.size());
  for (const MeshVertex& v : vertices) {
    hv = fold(hv, std::bit_cast<std::uint32_t>(v.x));
    hv = fold(hv, std::bit_cast<std::uint32_t>(v.y));
    hv = fold(hv, std::bit_cast<std::uint32_t>(v.u));
    hv = fold(hv, std::bit_cast<std::uint32_t>(v.v));
    hv = fold(hv, v.colour);
  }
  std::uint64_t hi = kFnvOffset ^ static_cast<std::uint64_t>(indices.size());
  for (std::uint32_t i : indices) hi = fold(hi, i);
  return {hv, hi};
}

std::uint64_t hash_region(std::span<const DrawCmd> commands, PixelRect region, std::uint32_t seed, float pointer_x,
                          float pointer_y, float time_secs) noexcept {
  // Colour and flag words first, then geometry, then parameters.
  static constexpr std::uint8_t kOrder[20] = {12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19};
  std::uint64_t h = (kFnvOffset ^ seed) * kFnvPrime;
  const float rx0 = static_cast<float>(region.x0), ry0 = static_cast<float>(region.y0);
  const float rx1 = static_cast<float>(region.x1), ry1 = static_cast<float>(region.y1);
  bool pointer = false, animated = false;
  for (const DrawCmd& c : commands) {
    const Box box = visible_box(c);
    // A box that only touches the region is skipped. NaN fails these comparisons, so it cannot by
    // itself exclude a command; in doubt the command is hashed.
    if (box.x1 <= rx0 || box.y1 <= ry0 || rx1 <= box.x0 || ry1 <= box.y0) continue;
    for (std::uint8_t i : kOrder) h = fold(h, word(c, i));
    pointer |= (c.flags & 0x1000u) != 0;
    animated |= (c.flags & (0x800u | 0x2000u | 0x1000000u)) != 0;
  }
  // The pointer, and below it the time, enter the hash only if an overlapping command carries a
  // matching flag. Otherwise the hash stays equal while the pointer moves or time passes.
  if (pointer) {
    h = fold(h, std::bit_cast<std::uint32_t>(pointer_x));
    h = fold(h, std::bit_cast<std::uint32_t>(pointer_y));
  }
  if (animated) h = fold(h, std::bit_cast<std::uint32_t>(time_secs));
  return h;
}

void merge_rects(std::span<const PixelRect> rects, std::uint32_t width, std::uint32_t height,
                 std::vector<PixelRect>& out) {
  out.clear();
  if (width == 0 || height == 0 || rects.empty()) return;
  // Sizes beyond the signed range saturate instead of turning negative, which std::clamp needs for
  // a valid upper bound.
  const std::int32_t w = sat_cast<std::int32_t>(width), h = sat_cast<std::int32_t>(height);
  for (const PixelRect& r : rects) {
    if (r.x1 < 0 || r.y1 < 0) continue;
    PixelRect c{std::clamp(r.x0, 0, w), std::clamp(r.y0, 0, h), std::min(r.x1, w), std::min(r.y1, h)};
    if (c.x1 <= c.x0 || c.y1 <= c.y0) continue;
    bool absorbed = false;
    std::size_t i = 0;
    while (i < out.size()) {
      const PixelRect e = out[i];
      if (e.x0 <= c.x0 && e.y0 <= c.y0 && e.x1 >= c.x1 && e.y1 >= c.y1) {
        absorbed = true;
        break;
      }
      if (c.x0 <= e.x0 && c.y0 <= e.y0 && c.x1 >= e.x1 && c.y1 >= e.y1) {
        remove_at(out, i);
        i = 0;
        continue;
      }
      // Touching edges count here, while the overlap test below is strict, so neighbours can join
      // as well.
      if (c.x0 <= e.x1 && e.x0 <= c.x1 && c.y0 <= e.y1 && e.y0 <= c.y1) {
        const PixelRect u{std::min(c.x0, e.x0), std::min(c.y0, e.y0), std::max(c.x1, e.x1), std::max(c.y1, e.y1)};
        const bool overlap = e.x0 < c.x1 && e.x1 > c.x0 && e.y0 < c.y1 && e.y1 > c.y0;
        // Two 10x10 squares side by side have a union of 200 against 200 + 64 and merge; touching
        // only at a corner the union is 400 and they stay apart.
        const std::uint64_t slack = overlap ? 256 : 64;
        if (rect_area(u) <= rect_area(c) + rect_area(e) + slack) {
          remove_at(out, i);
          c = u;
          // The grown rectangle may now reach entries already passed, so the scan starts over. It
          // ends because a restart follows a removal from the list.
          i = 0;
          continue;
        }
      }
      ++i;
    }
    // If the rectangle lies inside an entry it is dropped, even after swallowing others, since
    // that entry covers their union too.
    if (!absorbed) out.push_back(c);
  }
}

PixelRect backdrop_region(std::span<const DrawCmd> commands, float spread, std::uint32_t width,
                          std::uint32_t height) noexcept {
  // std::clamp would pass a NaN spread through; ceil and the saturating
  // conversion then turn it into 0.
  const float clamped = std::isnan(spread) ? spread : std::clamp(spread, 0.5f, 3.5f);
  // The clamp gives a margin from 12 (0.5 * 24) to 84 (3.5 * 24) pixels.
  std::int32_t margin = oslayer::numeric::sat_ceil<std::int32_t>(clamped * 24.0f);
  for (const DrawCmd& c : commands)
    if ((c.flags & 0x100000u) != 0) margin = std::max(margin, 48);

  const std::int64_t w = sat_cast<std::int32_t>(std::max<std::uint32_t>(width, 1));
  const std::int64_t h = sat_cast<std::int32_t>(std::max<std::uint32_t>(height, 1));
  // Starting inverted lets the first command set the edges, and an empty list stays inverted,
  // which the fallback below turns into the whole target.
  std::int64_t rx0 = w, ry0 = h, rx1 = 0, ry1 = 0;
  for (const DrawCmd& c : commands) {
    const Box box = visible_box(c);
    const std::int64_t x0 = oslayer::numeric::sat_floor<std::int32_t>(box.x0);
    const std::int64_t y0 = oslayer::numeric::sat_floor<std::int32_t>(box.y0);
    const std::int64_t x1 = oslayer::numeric::sat_ceil<std::int32_t>(box.x1);
    const std::int64_t y1 = oslayer::numeric::sat_ceil<std::int32_t>(box.y1);
    // 64-bit sums cannot overflow when the margin meets a saturated edge. With margin 12, a box
    // from 100.5 to 199.2 becomes 88 to 212.
    rx0 = std::min(rx0, std::clamp<std::int64_t>(x0 - margin, 0, w));
    ry0 = std::min(ry0, std::clamp<std::int64_t>(y0 - margin, 0, h));
    rx1 = std::max(rx1, std::clamp<std::int64_t>(x1 + margin, 0, w));
    ry1 = std::max(ry1, std::clamp<std::int64_t>(y1 + margin, 0, h));
  }
  if (rx1 <= rx0 || ry1 <= ry0) return {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  return {static_cast<std::int32_t>(rx0), static_cast<std::int32_t>(ry0), static_cast<std::int32_t>(rx1),
          static_cast<std::int32_t>(ry1)};
}

void swap_red_blue_scalar(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept {
  swap_pixels(src.data(), dst.data(), whole_pixel_bytes(src, dst) / 4);
}

// Runs only on a CPU with SSSE3; swap_red_blue checks that before calling. The attribute enables
// the instructions for this function alone.
__attribute__((target("ssse3"))) void swap_red_blue_ssse3(std::span<const std::uint8_t> src,
                                                           std::span<std::uint8_t> dst) noexcept {
  const std::size_t n = whole_pixel_bytes(src, dst);
  const std::uint8_t* s = src.data();
  std::uint8_t* d = dst.data();
  const __m128i mask = _mm_setr_epi8(WELMO_HAL_RB_SHUFFLE);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_shuffle_epi8(a, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), _mm_shuffle_epi8(b, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), _mm_shuffle_epi8(c, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), _mm_shuffle_epi8(e, mask));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_shuffle_epi8(a, mask));
  }
  // The scalar loop takes the rest: for n = 100 the loops above handle 64 and 2 * 16 bytes,
  // leaving one pixel here.
  swap_pixels(s + i, d + i, (n - i) / 4);
}

__attribute__((target("avx2"))) void swap_red_blue_avx2(std::span<const std::uint8_t> src,
                                                         std::span<std::uint8_t> dst) noexcept {
  const std::size_t n = whole_pixel_bytes(src, dst);
  const std::uint8_t* s = src.data();
  std::uint8_t* d = dst.data();
  // The pattern appears twice because the AVX2 byte shuffle works within each 128-bit half
  // separately.
  const __m256i mask = _mm256_setr_epi8(WELMO_HAL_RB_SHUFFLE, WELMO_HAL_RB_SHUFFLE);
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_shuffle_epi8(a, mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), _mm256_shuffle_epi8(b, mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), _mm256_shuffle_epi8(c, mask));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), _mm256_shuffle_epi8(e, mask));
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_shuffle_epi8(a, mask));
  }
  swap_pixels(s + i, d + i, (n - i) / 4);
}

void swap_red_blue(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) noexcept {
  namespace cpu = oslayer::cpu_features;
  // The widest version is tested first; with the order reversed, a CPU that has both features
  // would stop at SSSE3.
  if (cpu::has(cpu::kAvx2)) {
    swap_red_blue_avx2(src, dst);
  } else if (cpu::has(cpu::kSsse3)) {
    swap_red_blue_ssse3(src, dst);
  } else {
    swap_red_blue_scalar(src, dst);
  }
}

std::vector<std::uint8_t> make_noise_texture() {
  const auto frac = [](float t) { return t - std::trunc(t); };
  // Interleaved gradient noise, scaled to a byte. At (1, 0) the inner value is 0.0671, times 52.98
  // gives 3.5557, and the fraction 0.5557 becomes 142.
  const auto q = [&](float u, float v) {
    const float n = std::clamp(frac(52.982918f * frac(0.06711056f * u + 0.00583715f * v)), 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::clamp(std::round(n * 255.0f), 0.0f, 255.0f));
  };
  std::vector<std::uint8_t> out(kNoiseBytes);
  for (std::uint32_t y = 0; y < kNoiseSize; ++y) {
    for (std::uint32_t x = 0; x < kNoiseSize; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      std::uint8_t* p = out.data() + (y * kNoiseSize + x) * 4;
      p[0] = q(fx, fy);
      // The second and third channels evaluate the same formula at shifted positions, so the three
      // do not carry the same value per texel.
      p[1] = q(fx + 17.0f, fy + 31.0f);
      p[2] = q(fx + 43.0f, fy + 11.0f);
      p[3] = 255;
    }
  }
  return out;
}

}  // namespace welmo_hal::helpers
