/*
 * Shares lengths out among items or tracks that have bounds, using plain loops over spans the
 * caller owns. One routine grows flexible items by weight, one takes an overflow away by shrink
 * factor and size, and one spreads a missing size evenly over tracks. All three work in passes:
 * whatever a bound holds back goes to the others in the next pass. The number of passes is capped
 * by the number of items, and small tolerances keep rounding errors from causing more.
 */
#include "welmo-layout/length.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace welmo_layout::length {

namespace {

constexpr float kChangeTolerance = 1e-4f;  // a change or room left that counts
constexpr float kStallTolerance = 1e-5f;   // a pass that gave nothing more

float lo_of(const FlexItem& it) { return std::isfinite(it.min) ? it.min : 0.0f; }
float hi_of(const FlexItem& it) {
  const float lo = lo_of(it);
  // The minimum wins over a smaller maximum, and a NaN maximum pins the item to its minimum.
  return std::isnan(it.max) ? lo : (it.max > lo ? it.max : lo);
}
float clamp_item(const FlexItem& it, float v) {
  const float lo = lo_of(it);
  if (std::isnan(v)) return lo;
  const float hi = hi_of(it);
  return v < lo ? lo : (v > hi ? hi : v);
}
bool usable_factor(float f) { return f > 0.0f && std::isfinite(f); }

}  // namespace

// Example: 300 free, weights 1 and 2, and a minimum of 150 on the first. Pass one gives 150 and
// 200, which is 50 too much, so the first is frozen and the second gets the remaining 150.
void resolve_flexible_lengths(std::span<FlexItem> items, float free_space) {
  float x = free_space;
  for (std::size_t pass = 0; pass < items.size(); ++pass) {
    float w = 0.0f;
    for (const FlexItem& it : items) {
      if (!it.frozen) w += it.weight;
    }
    // Also ends on a NaN sum: there is no share to hand out.
    if (!(w > 0.0f)) return;

    // x changes while items are being frozen, so the raw shares must keep using the space this
    // pass began with.
    const float pass_space = x;
    const auto unclamped = [&](const FlexItem& it) { return it.weight / w * pass_space + it.base; };
    bool any_clamped = false;
    float violation = 0.0f;
    for (FlexItem& it : items) {
      if (it.frozen) continue;
      const float raw = unclamped(it);
      it.target = clamp_item(it, raw);
      const float diff = it.target - raw;
      if (std::fabs(diff) > kChangeTolerance) any_clamped = true;
      violation += diff;
    }
    // When raises and cuts cancel out, the targets already add up to the space and nothing needs
    // freezing.
    if (!any_clamped || std::fabs(violation) <= kChangeTolerance) return;

    // Freeze the items held by the bound that caused the violation: their
    // minimum when the total grew, their maximum when it shrank.
    for (FlexItem& it : items) {
      if (it.frozen) continue;
      const float raw = unclamped(it);
      const bool held = violation > 0.0f ? it.target > raw + kChangeTolerance
                                         : it.target < raw - kChangeTolerance;
      if (held) {
        it.frozen = 1;
        x -= it.target - it.base;
      }
    }
  }
}

// Larger items give up more: sizes 300 and 100 with equal factors and an overflow of 40 lose 30
// and 10.
void shrink_to_fit(std::span<const style::LayoutStyle> styles, std::span<const std::uint32_t> items,
                   std::span<float> sizes, std::size_t start, std::size_t end, float overflow,
                   bool horizontal) {
  const std::size_t limit = std::min(items.size(), sizes.size());
  if (end > limit) end = limit;
  if (start >= end) return;

  const auto shrink_of = [&](std::size_t i) -> float {
    const std::uint32_t node = items[i];
    if (node >= styles.size()) return 0.0f;
    const float f = styles[node].flex_shrink;
    return usable_factor(f) ? f : 0.0f;
  };
  const auto floor_of = [&](std::size_t i) -> float {
    // Reads the style without a range check, so call it only after shrink_of returned a nonzero
    // factor. Here a maximum below the minimum wins.
    const style::LayoutStyle& s = styles[items[i]];
    const float mn = horizontal ? s.min_width : s.min_height;
    const float mx = horizontal ? s.max_width : s.max_height;
    const float lo = std::isfinite(mn) ? mn : 0.0f;
    return mx < lo ? mx : lo;
  };
  const auto positive = [](float v) { return v > 0.0f ? v : 0.0f; };

  float c = overflow;
  for (std::size_t pass = 0; pass < end - start && c > kChangeTolerance; ++pass) {
    float o = 0.0f;
    for (std::size_t i = start; i < end; ++i) {
      const float f = shrink_of(i);
      if (f == 0.0f) continue;
      if (sizes[i] > floor_of(i) + kChangeTolerance) o += f * positive(sizes[i]);
    }
    if (!(o > 0.0f)) return;

    float given = 0.0f;
    for (std::size_t i = start; i < end; ++i) {
      const float f = shrink_of(i);
      if (f == 0.0f) continue;
      const float room = positive(sizes[i] - floor_of(i));
      if (!(room > kChangeTolerance)) continue;
      const float share = f * positive(sizes[i]) / o * c;
      const float l = share < room ? share : room;
      sizes[i] -= l;
      given += l;
    }
    if (!(given > kStallTolerance)) return;
    c -= given;
  }
}

// Sizes 50 and 50, limits 60 and infinity, gap 10 and a wanted size of 200 lack 90. The first
// track takes 10 and the second 45, then 35 more, which ends at 60 and 130.
void spread_over_tracks(std::span<float> sizes, std::span<const float> limits, float size,
                        float gap) {
  const std::size_t n = sizes.size();
  if (n == 0) return;
  const auto limit_of = [&](std::size_t i) {
    return i < limits.size() ? limits[i] : std::numeric_limits<float>::infinity();
  };
  float covered = gap * static_cast<float>(n - 1);
  for (float v : sizes) covered += v;
  float missing = size - covered;
  for (std::size_t pass = 0; pass < n && missing > kChangeTolerance; ++pass) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (limit_of(i) - sizes[i] > kChangeTolerance) ++k;
    }
    if (k == 0) return;
    const float each = missing / static_cast<float>(k);
    float total = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float room = limit_of(i) - sizes[i];
      if (!(room > kChangeTolerance)) continue;
      const float grow = each < room ? each : room;
      sizes[i] += grow;
      total += grow;
    }
    missing -= total;
    if (!(total > kStallTolerance)) return;
  }
}

}  // namespace welmo_layout::length
