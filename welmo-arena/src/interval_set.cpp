#include "welmo-arena/interval_set.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace welmo_arena::interval_set {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// + 1 that stays at the largest value, so a range ending there never wraps
// round to touch 0.
constexpr std::uint64_t succ(std::uint64_t v) noexcept { return v == kMax ? kMax : v + 1; }

}  // namespace

std::size_t IntervalSet::partition_point(std::uint64_t v) const noexcept {
  const auto it = std::partition_point(ranges_.begin(), ranges_.end(), [v](const Range& r) { return r.end < v; });
  return static_cast<std::size_t>(it - ranges_.begin());
}

bool IntervalSet::contains(std::uint64_t v) const noexcept {
  const std::size_t i = partition_point(v);
  return i < ranges_.size() && ranges_[i].start <= v;
}

void IntervalSet::insert(std::uint64_t a, std::uint64_t b) {
  if (b < a) return;
  const auto first = ranges_.begin();
  // Ranges ending before a - 1 stay left; a range ending at a - 1 touches.
  const auto lo = std::partition_point(first, ranges_.end(), [a](const Range& r) { return succ(r.end) < a; });
  // Ranges starting at or before b + 1 overlap or touch.
  const auto hi = std::partition_point(lo, ranges_.end(), [b](const Range& r) { return r.start <= succ(b); });
  if (lo == hi) {
    ranges_.insert(lo, Range{a, b});
    return;
  }
  const Range joined{std::min(a, lo->start), std::max(b, std::prev(hi)->end)};
  *lo = joined;
  ranges_.erase(std::next(lo), hi);
}

void IntervalSet::remove(std::uint64_t a, std::uint64_t b) {
  if (b < a || ranges_.empty()) return;
  const auto lo = std::partition_point(ranges_.begin(), ranges_.end(), [a](const Range& r) { return r.end < a; });
  const auto hi = std::partition_point(lo, ranges_.end(), [b](const Range& r) { return r.start <= b; });
  if (lo == hi) return;
  const Range first = *lo;
  const Range last = *std::prev(hi);
  // a > first.start implies a > 0 and b < last.end implies b < max, so the
  // pieces' bounds never wrap.
  std::array<Range, 2> pieces{};
  std::size_t n = 0;
  if (first.start < a) pieces[n++] = Range{first.start, a - 1};
  if (b < last.end) pieces[n++] = Range{b + 1, last.end};

  const auto affected = hi - lo;
  if (affected == 1 && n == 2) {
    lo->end = a - 1;
    ranges_.insert(std::next(lo), pieces[1]);
  } else if (affected == 1 && n == 1) {
    *lo = pieces[0];
  } else {
    const auto at = ranges_.erase(lo, hi);
    ranges_.insert(at, pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void IntervalSet::toggle(std::uint64_t i) {
  if (contains(i)) {
    remove(i, i);
  } else {
    insert(i, i);
  }
}

}  // namespace welmo_arena::interval_set
