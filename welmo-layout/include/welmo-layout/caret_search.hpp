#pragma once
// The byte offset of a text nearest to a pointer distance, found with
// O(log n) prefix measurements. Callers bring their own boundary rule (which
// offsets a caret may take), so fields with different cluster rules share
// one search.

#include <cmath>
#include <cstddef>

namespace welmo_layout::caret_search {

// d: the pointer's distance from the text start, in the units width_before
// measures. width_before(b) is the width of the text's first b bytes;
// back_to_boundary(p) the last boundary at or before p; next_boundary(p) the
// first boundary after p (at most length). Returns a boundary.
template <class WidthBefore, class BackToBoundary, class NextBoundary>
[[nodiscard]] std::size_t offset_for_distance(std::size_t length, float d, WidthBefore&& width_before,
                                              BackToBoundary&& back_to_boundary, NextBoundary&& next_boundary) {
  if (length == 0 || !(d > 0.0f)) return 0;
  if (d >= width_before(length)) return length;
  std::size_t lo = 0;
  std::size_t hi = length;
  float lo_width = 0.0f;
  while (lo < hi) {
    std::size_t b = back_to_boundary(lo + (hi - lo) / 2);
    if (b <= lo) {
      // The middle lies in lo's own cluster: probe the next boundary
      // instead of ending the search there, or a long cluster right after
      // lo would stop it early and leave the caret a cluster off.
      b = next_boundary(lo);
      if (b >= hi) break;
    }
    const float w = width_before(b);
    if (d > w) {
      lo = b;
      lo_width = w;
    } else {
      hi = b;
    }
  }
  const std::size_t next = next_boundary(lo);
  if (next > lo && next <= length && std::fabs(width_before(next) - d) < std::fabs(d - lo_width)) return next;
  return lo;
}

}  // namespace welmo_layout::caret_search
