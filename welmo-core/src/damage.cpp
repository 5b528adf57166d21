#include "welmo-core/damage.hpp"

#include "oslayer/invariant.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "oslayer/numeric.hpp"

namespace welmo_core::damage {
namespace {

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_cast;
using oslayer::numeric::sat_sub;

constexpr std::uint64_t kMillion = 1'000'000;
constexpr float kMoveEpsilon = 0.01f;

bool finite_rect(const DamageItem& it) noexcept {
  return std::isfinite(it.x) && std::isfinite(it.y) && std::isfinite(it.width) && std::isfinite(it.height);
}

// Both non-finite counts as equal, so a node that keeps a broken rectangle
// does not read as changed every frame. In line: it runs for every item of
// every frame, and the equal case is four compares.
[[gnu::always_inline]] inline bool same_rect(const DamageItem& a, const DamageItem& b) noexcept {
  // Equal components cover every finite pair (NaN never compares equal), so
  // the finiteness test only runs for rectangles that differ. The four
  // compares at once where the target has them (the same ordered compare).
#if defined(__SSE2__)
  static_assert(offsetof(DamageItem, height) == 3 * sizeof(float));
  if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&a.x), _mm_loadu_ps(&b.x))) == 0xF) return true;
#else
  if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) return true;
#endif
  return !finite_rect(a) && !finite_rect(b);
}

[[gnu::always_inline]] inline bool identical(const DamageItem& a, const DamageItem& b) noexcept {
  return a.id == b.id && a.content_hash == b.content_hash && same_rect(a, b);
}

// Items whose bytes are equal are identical: equal rectangle bits either
// compare equal or hold a NaN, and then both rectangles are non-finite,
// which same_rect counts as equal. (The converse fails only for -0 against
// 0, which the item-by-item compare settles.)
static_assert(sizeof(DamageItem) == 4 * sizeof(float) + 2 * sizeof(std::uint64_t), "DamageItem has no padding to compare");
// Items compared as bytes a run at a time: a steady frame's lists are
// equal throughout, and the library's compare takes 32 bytes or more a
// step. Large enough for the call to vanish in the run, small enough
// that a run with a difference costs little more to go through one by one.
constexpr std::size_t kByteRun = 256;

// How many leading items of a and b are identical, up to m.
std::size_t identical_prefix(const DamageItem* a, const DamageItem* b, std::size_t m) noexcept {
  std::size_t k = 0;
  while (k < m) {
    const std::size_t run = std::min(m - k, kByteRun);
    if (std::memcmp(a + k, b + k, run * sizeof(DamageItem)) == 0) {
      k += run;
      continue;
    }
    const std::size_t end = k + run;
    while (k < end && identical(a[k], b[k])) ++k;
    if (k < end) break;
  }
  return k;
}

std::int32_t window_extent(std::uint32_t v) noexcept { return sat_cast<std::int32_t>(v); }

// clamp(floor(v), 0, max) and clamp(ceil(v), 0, max) as pixels, for a
// finite or infinite v and a whole max of at most 2^31, without the
// library's rounding: v held to [0, max] first rounds to the same pixel (0
// and max are whole), and there truncation to 64 bits is exact and is the
// floor; the ceiling is one more for a fraction.
[[gnu::always_inline]] inline std::int32_t floor_px(float v, float max) noexcept {
  return sat_cast<std::int32_t>(static_cast<std::int64_t>(std::min(std::max(v, 0.0f), max)));
}
[[gnu::always_inline]] inline std::int32_t ceil_px(float v, float max) noexcept {
  v = std::min(std::max(v, 0.0f), max);
  std::int64_t t = static_cast<std::int64_t>(v);
  if (static_cast<float>(t) < v) ++t;
  return sat_cast<std::int32_t>(t);
}

// Device pixels covered by a float rectangle, clipped to the window. In
// line, the sizes first: most items of a frame lie clipped away with a zero
// size, and two compares settle those (a NaN size fails them as well).
[[gnu::always_inline]] inline std::optional<DamageRect> pixel_rect(float x, float y, float w, float h,
                                                                   std::uint32_t win_w, std::uint32_t win_h) noexcept {
  if (!(w > 0.0f) || !(h > 0.0f) || win_w == 0 || win_h == 0) return std::nullopt;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  const float max_x = static_cast<float>(window_extent(win_w));
  const float max_y = static_cast<float>(window_extent(win_h));
  const DamageRect r{floor_px(x, max_x), floor_px(y, max_y), ceil_px(x + w, max_x), ceil_px(y + h, max_y)};
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return std::nullopt;
  return r;
}

[[gnu::always_inline]] inline std::optional<DamageRect> item_rect(const DamageItem& it, std::uint32_t w,
                                                                   std::uint32_t h) noexcept {
  return pixel_rect(it.x, it.y, it.width, it.height, w, h);
}

DamageRect unite(DamageRect a, DamageRect b) noexcept {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool near(DamageRect r, DamageRect q, std::int32_t m) noexcept {
  return r.x0 <= sat_add(q.x1, m) && r.x1 >= sat_sub(q.x0, m) && r.y0 <= sat_add(q.y1, m) &&
         r.y1 >= sat_sub(q.y0, m);
}

DamageRect whole_window(std::uint32_t w, std::uint32_t h) noexcept {
  return {0, 0, window_extent(w), window_extent(h)};
}

// In line: the fallback merge of a full rectangle list weighs every entry,
// twice, for each rectangle it places.
[[gnu::always_inline]] inline std::uint64_t area_of(DamageRect r) noexcept {
  const std::int64_t w = std::max<std::int64_t>(0, std::int64_t{r.x1} - r.x0);
  const std::int64_t h = std::max<std::int64_t>(0, std::int64_t{r.y1} - r.y0);
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

std::uint64_t frame_area_of(std::uint32_t w, std::uint32_t h) noexcept {
  return std::uint64_t{std::max<std::uint32_t>(w, 1)} * std::uint64_t{std::max<std::uint32_t>(h, 1)};
}

std::uint64_t sum_areas(const std::vector<DamageRect>& rects) noexcept {
  std::uint64_t sum = 0;
  for (const DamageRect& r : rects) sum = sat_add(sum, area_of(r));
  return sum;
}

std::uint32_t ppm_of(std::uint64_t damaged, std::uint64_t frame) noexcept {
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(damaged, kMillion, &scaled)) scaled = std::numeric_limits<std::uint64_t>::max();
  return sat_cast<std::uint32_t>(scaled / frame);
}

void bump(std::uint32_t& counter) noexcept {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// A reach edge held to 32 bits: one beyond that range reaches every entry
// on its side either way.
[[maybe_unused]] std::int32_t sat32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// area_of(unite(q, r)) - area_of(q) for a non-empty r: the union is r
// itself for an empty q (whose area is 0), else the bounding box.
[[gnu::always_inline]] inline std::uint64_t growth_of(const DamageRect& q, const DamageRect& r,
                                                      std::uint64_t r_area) noexcept {
  if (q.empty()) return r_area;
  const std::int64_t w = std::int64_t{std::max(q.x1, r.x1)} - std::min(q.x0, r.x0);
  const std::int64_t h = std::int64_t{std::max(q.y1, r.y1)} - std::min(q.y0, r.y0);
  const std::uint64_t own =
      static_cast<std::uint64_t>(std::int64_t{q.x1} - q.x0) * static_cast<std::uint64_t>(std::int64_t{q.y1} - q.y0);
  return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) - own;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WELMO_DAMAGE_WIDE_SCAN 1
// The full list's first pass eight entries a step where the processor has
// the 256-bit integer operations, edges side by side: the reach test in 32
// bits with the edges saturated (sat32), and the sizes of a non-empty entry
// and of its union with r, which fit 32 bits unsigned, multiplied in 64; a
// step with an empty entry goes one by one. The entries come out of the
// transpose as 0 2 4 6 | 1 3 5 7; reach and growth are read back in list
// order. Returns where it stopped: the first entry in reach, or the first
// not weighed.
[[gnu::target("avx2")]] std::size_t scan_full_list_wide(const DamageRect* list, std::size_t count,
                                                         const std::array<std::int32_t, 4>& e, const DamageRect& r,
                                                         std::uint64_t r_area, std::size_t& best,
                                                         std::uint64_t& best_growth) noexcept {
  const __m256i v_e0 = _mm256_set1_epi32(e[0]), v_e1 = _mm256_set1_epi32(e[1]);
  const __m256i v_e2 = _mm256_set1_epi32(e[2]), v_e3 = _mm256_set1_epi32(e[3]);
  const __m256i v_rx0 = _mm256_set1_epi32(r.x0), v_ry0 = _mm256_set1_epi32(r.y0);
  const __m256i v_rx1 = _mm256_set1_epi32(r.x1), v_ry1 = _mm256_set1_epi32(r.y1);
  // Lane k of the transposed vectors holds entry kEntryOf[k] of the step.
  constexpr std::size_t kEntryOf[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const auto* at = reinterpret_cast<const __m256i*>(list + i);
    const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
    const __m256i c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
    const __m256i ab_lo = _mm256_unpacklo_epi32(a, b), cd_lo = _mm256_unpacklo_epi32(c, d);
    const __m256i ab_hi = _mm256_unpackhi_epi32(a, b), cd_hi = _mm256_unpackhi_epi32(c, d);
    const __m256i x0 = _mm256_unpacklo_epi64(ab_lo, cd_lo), y0 = _mm256_unpackhi_epi64(ab_lo, cd_lo);
    const __m256i x1 = _mm256_unpacklo_epi64(ab_hi, cd_hi), y1 = _mm256_unpackhi_epi64(ab_hi, cd_hi);
    const __m256i out_of_reach =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(v_e0, x1), _mm256_cmpgt_epi32(x0, v_e2)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(v_e1, y1), _mm256_cmpgt_epi32(y0, v_e3)));
    const unsigned lanes_in_reach =
        ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(out_of_reach))) & 0xFFu;
    if (lanes_in_reach != 0) {
      std::size_t first = 8;
      for (std::size_t k = 0; k < 8; ++k)
        if ((lanes_in_reach >> k) & 1u) first = std::min(first, kEntryOf[k]);
      return i + first;
    }
    const __m256i filled = _mm256_and_si256(_mm256_cmpgt_epi32(x1, x0), _mm256_cmpgt_epi32(y1, y0));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(filled)) != 0xFF) {
      for (std::size_t k = i; k < i + 8; ++k) {
        const std::uint64_t g = growth_of(list[k], r, r_area);
        if (g < best_growth) best_growth = g, best = k;
      }
      continue;
    }
    const __m256i w = _mm256_sub_epi32(x1, x0), h = _mm256_sub_epi32(y1, y0);
    const __m256i uw = _mm256_sub_epi32(_mm256_max_epi32(x1, v_rx1), _mm256_min_epi32(x0, v_rx0));
    const __m256i uh = _mm256_sub_epi32(_mm256_max_epi32(y1, v_ry1), _mm256_min_epi32(y0, v_ry0));
    const __m256i even = _mm256_sub_epi64(_mm256_mul_epu32(uw, uh), _mm256_mul_epu32(w, h));
    const __m256i odd = _mm256_sub_epi64(_mm256_mul_epu32(_mm256_srli_epi64(uw, 32), _mm256_srli_epi64(uh, 32)),
                                         _mm256_mul_epu32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(h, 32)));
    // even holds lanes 0 2 4 6 (entries 0 4 1 5), odd lanes 1 3 5 7 (2 6 3 7).
    alignas(32) std::uint64_t ge[4], go[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ge), even);
    _mm256_store_si256(reinterpret_cast<__m256i*>(go), odd);
    const std::uint64_t in_order[8] = {ge[0], ge[2], go[0], go[2], ge[1], ge[3], go[1], go[3]};
    for (std::size_t k = 0; k < 8; ++k)
      if (in_order[k] < best_growth) best_growth = in_order[k], best = i + k;
  }
  return i;
}
#endif

// Whether q lies within the reach edges e0..e3 (r's edges pushed out by a
// margin of zero or more, as add_rect works them out).
[[gnu::always_inline]] inline bool in_reach(std::int64_t e0, std::int64_t e1, std::int64_t e2, std::int64_t e3,
                                            const DamageRect& q) noexcept {
  return e0 <= q.x1 && e2 >= q.x0 && e1 <= q.y1 && e3 >= q.y0;
}

// The first entry from `from` on within reach of the edges e (r's pushed
// out by a margin of zero or more, as add_rect works them out), or count.
// Four entries a step where the target has it, with the edges saturated to
// 32 bits: an edge beyond that range reaches every entry on its side, in
// 64 bits as well.
std::size_t first_in_reach(const DamageRect* list, std::size_t from, std::size_t count,
                           const std::array<std::int64_t, 4>& e) noexcept {
  std::size_t i = from;
#if defined(__SSE2__)
  if (i + 4 <= count) {
    // Lanes x0 y0 x1 y1 of an entry are out of reach where x0 > e2,
    // y0 > e3, e0 > x1 or e1 > y1.
    const __m128i above = _mm_setr_epi32(sat32(e[2]), sat32(e[3]), std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::max());
    const __m128i below = _mm_setr_epi32(std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::min(), sat32(e[0]), sat32(e[1]));
    const auto out = [&](std::size_t k) {
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + k));
      return _mm_or_si128(_mm_cmpgt_epi32(q, above), _mm_cmpgt_epi32(below, q));
    };
    for (; i + 4 <= count; i += 4) {
      // An entry is in reach when all four of its lanes pass; the step
      // goes on while every entry has a failing lane.
      const int a = _mm_movemask_ps(_mm_castsi128_ps(out(i)));
      const int b = _mm_movemask_ps(_mm_castsi128_ps(out(i + 1)));
      const int c = _mm_movemask_ps(_mm_castsi128_ps(out(i + 2)));
      const int d = _mm_movemask_ps(_mm_castsi128_ps(out(i + 3)));
      if (a == 0) return i;
      if (b == 0) return i + 1;
      if (c == 0) return i + 2;
      if (d == 0) return i + 3;
    }
  }
#endif
  for (; i < count; ++i)
    if (in_reach(e[0], e[1], e[2], e[3], list[i])) return i;
  return count;
}

}  // namespace

std::uint64_t area(DamageRect r) noexcept { return area_of(r); }

DamageTracker DamageTracker::make() {
  DamageTracker t;
  t.prev_items.reserve(256);
  t.rects.reserve(64);
  t.repaint_rects.reserve(kRepaintCapacity);
  t.matched.reserve(256);
  return t;
}

void DamageTracker::add_rect(DamageRect r) {
  if (r.empty()) return;
  bounds = unite(bounds, r);

  // Merging grows r, which can bring entries already passed into reach, so
  // scan again until a whole scan merges nothing.
  //
  // With a margin of zero or more, near(r, q) is r's edges pushed out by
  // the margin reaching q's, in 64 bits: r's edges are 32-bit values, so
  // the saturation of near's 32-bit sums never decides it. Those edges are
  // worked out once per merge rather than per entry.
  const std::int32_t m = merge_margin;
  const auto reach = [&](DamageRect q) {
    return std::array<std::int64_t, 4>{std::int64_t{q.x0} - m, std::int64_t{q.y0} - m, std::int64_t{q.x1} + m,
                                       std::int64_t{q.y1} + m};
  };
  std::array<std::int64_t, 4> e = reach(r);
  const auto close_to = [&](const DamageRect& q) {
    return m >= 0 ? in_reach(e[0], e[1], e[2], e[3], q) : near(r, q, m);
  };
  std::size_t start = 0;
  if (rects.size() >= kMaxRects && m >= 0) {
    // A full list: the first pass weighs each entry's growth as it goes,
    // for the least-growth merge below, which is what happens when that
    // pass merges nothing (any merge makes room). At the first entry in
    // reach the pass goes on as the merging pass from there. Everything
    // the pass compares with is held in locals, so that it stays in
    // registers.
    const std::int64_t e0 = e[0], e1 = e[1], e2 = e[2], e3 = e[3];
    const std::uint64_t r_area = area_of(r);
    const DamageRect* const list = rects.data();
    const std::size_t count = rects.size();
    std::size_t best = 0;
    std::uint64_t best_growth = std::numeric_limits<std::uint64_t>::max();
    const auto growth_of = [&](const DamageRect& q) { return damage::growth_of(q, r, r_area); };
    const auto weigh = [&](std::uint64_t growth, std::size_t at) {
      if (growth < best_growth) {
        best_growth = growth;
        best = at;
      }
    };
    std::size_t i = 0;
#if defined(WELMO_DAMAGE_WIDE_SCAN)
    // Eight entries a step where the processor has it (checked once); the
    // loop below takes the entries after the last step, or all of them, in
    // the same order.
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
      i = scan_full_list_wide(list, count, {sat32(e0), sat32(e1), sat32(e2), sat32(e3)}, r, r_area, best,
                              best_growth);
    }
#endif
    for (; i < count; ++i) {
      const DamageRect q = list[i];
      if (in_reach(e0, e1, e2, e3, q)) break;
      weigh(growth_of(q), i);
    }
    if (i == count) {
      rects[best] = unite(rects[best], r);
      return;
    }
    start = i;
  }
  bool merged_any = true;
  while (merged_any && !rects.empty()) {
    merged_any = false;
    for (std::size_t i = start; i < rects.size();) {
      if (m >= 0) {
        i = first_in_reach(rects.data(), i, rects.size(), e);
        if (i == rects.size()) break;
      } else if (!close_to(rects[i])) {
        ++i;
        continue;
      }
      const DamageRect& q = rects[i];
      r = unite(r, q);
      e = reach(r);
      rects[i] = rects.back();
      rects.pop_back();
      merged_any = true;
    }
    start = 0;
  }
  if (rects.size() < kMaxRects) {
    rects.push_back(r);
    return;
  }
  std::size_t best = 0;
  std::uint64_t best_growth = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const std::uint64_t growth = area_of(unite(rects[i], r)) - area_of(rects[i]);
    if (growth < best_growth) {
      best_growth = growth;
      best = i;
    }
  }
  rects[best] = unite(rects[best], r);
}

void DamageTracker::invalidate_rect(DamageRect r, std::uint32_t width, std::uint32_t height) {
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, window_extent(width));
  r.y1 = std::min(r.y1, window_extent(height));
  if (r.empty()) return;
  add_rect(r);

  frame_area = frame_area_of(width, height);
  damaged_area = std::min(sum_areas(rects), frame_area);
  damage_ppm = ppm_of(damaged_area, frame_area);
  if (!full_frame && damage_ppm > full_threshold_ppm) {
    rects.assign(1, whole_window(width, height));
    bounds = rects.front();
    damage_ppm = static_cast<std::uint32_t>(kMillion);
    damaged_area = frame_area;
    full_frame = true;
  }
}

void DamageTracker::update(std::span<const DamageItem> items, std::uint32_t width, std::uint32_t height) {
  OSLAYER_INVARIANT(!prev_lent, "the last changed items are still lent to the caller");
  // Keeping the old list when nothing was reported means a pure reordering
  // is compared against the old order again next frame.
  if (compare_items(items, width, height)) prev_items.assign(items.begin(), items.end());
}

void DamageTracker::update_lending(std::vector<DamageItem>& items, std::uint32_t width, std::uint32_t height) {
  // Still lent: the list was not changed since (reclaim comes first), so it
  // is the last items as they were, and the caller keeps it.
  if (prev_lent) {
    prev_items.assign(items.begin(), items.end());
    prev_lent = false;
  }
  if (compare_items(items, width, height)) prev_lent = true;
}

void DamageTracker::update_patched(std::vector<DamageItem>& items, std::span<const std::uint32_t> slots,
                                   std::span<const DamageItem> old, std::span<const std::uint32_t> no_id,
                                   std::uint32_t width, std::uint32_t height) {
  OSLAYER_INVARIANT(slots.size() == old.size(), "one replaced item per listed slot");
  // The first and last slot whose item changed, and whether each changed
  // one kept its place and id: then the full compare would find these
  // pairs and nothing else, unless an item without an id lies between
  // them (its identity pass damages those).
  std::size_t first = items.size();
  std::size_t last = 0;
  bool in_place = true;
  for (std::size_t j = 0; j < slots.size(); ++j) {
    const DamageItem& it = items[slots[j]];
    if (identical(old[j], it)) continue;
    first = std::min<std::size_t>(first, slots[j]);
    last = slots[j];
    if (old[j].id == 0 || old[j].id != it.id) in_place = false;
  }
  if (in_place && first <= last) {
    const auto z = std::lower_bound(no_id.begin(), no_id.end(), first);
    if (z != no_id.end() && *z <= last) in_place = false;
  }
  // The list as it was before the listed slots were written.
  const auto keep_old = [&] {
    prev_items.assign(items.begin(), items.end());
    for (std::size_t j = 0; j < slots.size(); ++j) prev_items[slots[j]] = old[j];
    prev_lent = false;
  };
  // A list with nothing written over is the last update's: while the
  // tracker's own list holds those very items, there is nothing to find.
  const bool own_is_these = !prev_lent && slots.empty() && own_is_last_;
  if (!(prev_lent || own_is_these) || force_full || !in_place) {
    // The tracker's own list is the one to compare against.
    if (prev_lent) keep_old();
    update_lending(items, width, height);
    return;
  }
  const Patch patch{slots, old};
  // Nothing reported: the last changed items stay those compared against.
  if (!compare_items(items, width, height, &patch) && prev_lent) keep_old();
}

void DamageTracker::reclaim(std::vector<DamageItem>& items) {
  if (!prev_lent) return;
  prev_items.swap(items);
  prev_lent = false;
}

bool DamageTracker::compare_items(std::span<const DamageItem> items, std::uint32_t width, std::uint32_t height,
                                  const Patch* patch) {
  rects.clear();
  bounds = {};
  std::uint8_t state = 0;
  std::uint32_t why = patch == nullptr && items.size() != prev_items.size() ? reason::kCountChanged : 0;
  std::uint32_t changed = 0;
  bool many = false;
  const bool forced = force_full;
  // Whether the items are the ones compared against, item for item.
  bool same_lists = false;

  // In line at both calls (a changed item of every frame takes it); the
  // attribute in this place, as [[gnu::always_inline]] there would name
  // the operator's type.
  auto damage_pair = [&](const DamageItem& old_item, const DamageItem& new_item) __attribute__((always_inline)) {
    // A change in place (its content, the usual change): components equal
    // as floats round to one pixel rectangle and differ by zeros, so the
    // union is that rectangle and neither move nor resize is reported.
#if defined(__SSE2__)
    const bool in_place = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(&old_item.x), _mm_loadu_ps(&new_item.x))) == 0xF;
#else
    const bool in_place = old_item.x == new_item.x && old_item.y == new_item.y && old_item.width == new_item.width &&
                          old_item.height == new_item.height;
#endif
    if (in_place) {
      if (const auto b = item_rect(new_item, width, height)) add_rect(*b);
      if (old_item.content_hash != new_item.content_hash) why |= reason::kContent;
      bump(changed);
      return;
    }
    const auto a = item_rect(old_item, width, height);
    const auto b = item_rect(new_item, width, height);
    // Neither on the window (the common case of a change out of sight):
    // the empty union would change nothing, so the call is spared.
    if (a || b) add_rect(unite(a.value_or(DamageRect{}), b.value_or(DamageRect{})));
#if defined(__SSE2__)
    // The four differences at once, the same float subtractions and
    // ordered compares (a NaN difference is over the epsilon in neither).
    const __m128 diff = _mm_sub_ps(_mm_loadu_ps(&old_item.x), _mm_loadu_ps(&new_item.x));
    const int over = _mm_movemask_ps(
        _mm_cmpgt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), diff), _mm_set1_ps(kMoveEpsilon)));
    if (over & 0x3) why |= reason::kMoved;
    if (over & 0xC) why |= reason::kResized;
#else
    if (std::fabs(old_item.x - new_item.x) > kMoveEpsilon || std::fabs(old_item.y - new_item.y) > kMoveEpsilon)
      why |= reason::kMoved;
    if (std::fabs(old_item.width - new_item.width) > kMoveEpsilon ||
        std::fabs(old_item.height - new_item.height) > kMoveEpsilon)
      why |= reason::kResized;
#endif
    if (old_item.content_hash != new_item.content_hash) why |= reason::kContent;
    bump(changed);
  };
  auto damage_one = [&](const DamageItem& it) {
    if (const auto r = item_rect(it, width, height)) add_rect(*r);
    why |= reason::kAddedRemoved;
    bump(changed);
  };

  if (forced) {
    force_full = false;
    state = 3;
    why |= reason::kFull;
    if (window_extent(width) >= 1 && window_extent(height) >= 1) {
      rects.push_back(whole_window(width, height));
      bounds = rects.front();
    }
    changed = sat_cast<std::uint32_t>(items.size());
    many = items.size() > kManyChanges;
  } else {
    if (patch != nullptr) {
      // Only the listed items can differ, each from the one it replaced, in
      // its own place and with its own id (update_patched sees to that):
      // the changes in place below, pair by pair in list order.
      bool any = false;
      for (std::size_t j = 0; j < patch->slots.size(); ++j) {
        const DamageItem& old_item = patch->old[j];
        const DamageItem& it = items[patch->slots[j]];
        if (identical(old_item, it)) continue;
        damage_pair(old_item, it);
        any = true;
      }
      if (any) many = changed > kManyChanges;
      same_lists = !any;
    } else {
      const std::size_t n_old = prev_items.size();
      const std::size_t n_new = items.size();
      const std::size_t m = std::min(n_old, n_new);
      const std::size_t prefix = identical_prefix(prev_items.data(), items.data(), m);
      same_lists = prefix == m && n_old == n_new;
      std::size_t suffix = 0;
      if (prefix < m)
        while (prefix + suffix < m && identical(prev_items[n_old - 1 - suffix], items[n_new - 1 - suffix])) ++suffix;
      const std::size_t old_mid = n_old - prefix - suffix;
      const std::size_t new_mid = n_new - prefix - suffix;

      if (old_mid != 0 || new_mid != 0) {
        const DamageItem* olds = prev_items.data() + prefix;
        const DamageItem* news = items.data() + prefix;
        const std::size_t both = std::min(old_mid, new_mid);

        bool structural = false;
        for (std::size_t i = 0; i < both; ++i) {
          if (olds[i].id == 0 || olds[i].id != news[i].id) {
            structural = true;
            continue;
          }
          if (olds[i].content_hash != news[i].content_hash || !same_rect(olds[i], news[i]))
            damage_pair(olds[i], news[i]);
        }

        if (structural || old_mid != new_mid) {
          // The old items matched in place, marked only when the identity
          // pass needs them (a frame whose ids all stay in place never does).
          matched.assign(old_mid, 0);
          for (std::size_t i = 0; i < both; ++i) {
            if (olds[i].id != 0 && olds[i].id == news[i].id) matched[i] = 1;
          }
          id_index.clear();
          if ((std::uint64_t{old_mid} + 1) * 10 >= std::uint64_t{id_index.capacity()} * 7)
            id_index = id_table::IdTable::with_capacity(std::max<std::size_t>(64, std::bit_ceil(2 * old_mid + 2)));
          for (std::size_t i = 0; i < old_mid; ++i) {
            // The first of several old items with one id keeps the entry.
            if (matched[i] == 0 && olds[i].id != 0 && !id_index.contains(olds[i].id))
              id_index.insert(olds[i].id, static_cast<std::uint32_t>(i));
          }
          for (std::size_t j = 0; j < new_mid; ++j) {
            const DamageItem& it = news[j];
            if (j < both && olds[j].id != 0 && olds[j].id == it.id) continue;  // matched in place
            const auto found = it.id == 0 ? std::nullopt : id_index.get(it.id);
            if (!found || matched[*found] != 0) {
              damage_one(it);
              continue;
            }
            matched[*found] = 1;
            const DamageItem& old_item = olds[*found];
            if (old_item.content_hash != it.content_hash || !same_rect(old_item, it)) damage_pair(old_item, it);
          }
          for (std::size_t i = 0; i < old_mid; ++i)
            if (matched[i] == 0) damage_one(olds[i]);
        }
        many = changed > kManyChanges;
      }
    }

    for (const FloatRect& q : repaint_rects)
      if (const auto r = pixel_rect(q[0], q[1], q[2], q[3], width, height)) add_rect(*r);
  }
  repaint_rects.clear();

  frame_area = frame_area_of(width, height);
  damaged_area = std::min(sum_areas(rects), frame_area);
  damage_ppm = ppm_of(damaged_area, frame_area);

  if (forced) {
    full_frame = true;
  } else if (!rects.empty() && damage_ppm > full_threshold_ppm) {
    if (window_extent(width) < 1 || window_extent(height) < 1) {
      rects.clear();
      bounds = {};
      damaged_area = 0;
      damage_ppm = 0;
      full_frame = false;
    } else {
      rects.assign(1, whole_window(width, height));
      bounds = rects.front();
      damage_ppm = static_cast<std::uint32_t>(kMillion);
      damaged_area = frame_area;
      full_frame = true;
    }
  } else {
    full_frame = false;
  }

  if (state == 0 && !rects.empty()) state = 1;
  changed_items = changed;
  reasons = why;
  // Reported items are kept (or lent) as they are; unreported ones leave
  // the list compared against, which holds them only if they were it.
  own_is_last_ = why != 0 || same_lists;
  damage_state = state;
  many_changes = many;

  return why != 0;
}

void add_repaint_rect(DamageTracker& tracker, FloatRect r) {
  for (const float v : r)
    if (!std::isfinite(v)) return;
  if (!(r[2] > 0.0f) || !(r[3] > 0.0f)) return;

  auto unite_f = [](const FloatRect& a, const FloatRect& b) {
    const float x0 = std::min(a[0], b[0]);
    const float y0 = std::min(a[1], b[1]);
    const float x1 = std::max(a[0] + a[2], b[0] + b[2]);
    const float y1 = std::max(a[1] + a[3], b[1] + b[3]);
    return FloatRect{x0, y0, x1 - x0, y1 - y0};
  };
  auto area_f = [](const FloatRect& a) { return static_cast<double>(a[2]) * static_cast<double>(a[3]); };

  const float m = static_cast<float>(tracker.merge_margin);
  for (FloatRect& q : tracker.repaint_rects) {
    if (r[0] <= q[0] + q[2] + m && r[0] + r[2] >= q[0] - m && r[1] <= q[1] + q[3] + m &&
        r[1] + r[3] >= q[1] - m) {
      q = unite_f(q, r);
      return;
    }
  }
  if (tracker.repaint_rects.size() < kRepaintCapacity) {
    tracker.repaint_rects.push_back(r);
    return;
  }
  std::size_t best = 0;
  double best_growth = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < tracker.repaint_rects.size(); ++i) {
    const double growth = area_f(unite_f(tracker.repaint_rects[i], r)) - area_f(tracker.repaint_rects[i]);
    if (growth < best_growth) {
      best_growth = growth;
      best = i;
    }
  }
  tracker.repaint_rects[best] = unite_f(tracker.repaint_rects[best], r);
}

}  // namespace welmo_core::damage
#undef WELMO_DAMAGE_WIDE_SCAN
