#pragma once
// Test support: deterministic data and straightforward, byte-at-a-time
// transcriptions of the cutting and segmentation rules, used as oracles for
// the optimised code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "vesk-cdc/fastcdc.hpp"
#include "vesk-testing/splitmix.hpp"

namespace vesk_cdc::testing {

inline std::vector<fastcdc::ChunkSpan> reference_cut(std::span<const std::uint8_t> data,
                                                     std::uint64_t start, std::uint64_t end,
                                                     const fastcdc::ChunkerParams& p) {
  std::vector<fastcdc::ChunkSpan> spans;
  std::uint64_t pos = start;
  while (pos < end) {
    const std::uint64_t r = end - pos;
    std::uint64_t len = 0;
    if (r <= p.min_size) {
      len = r;
    } else {
      const std::uint64_t bound = r < p.max_size ? r : p.max_size;
      const std::uint64_t normal = p.avg_size < bound ? p.avg_size : bound;
      std::uint64_t h = 0;
      std::uint64_t i = p.min_size;
      for (; i < normal && len == 0; ++i) {
        h = (h << 1) + fastcdc::kGear[data[pos + i]];
        if ((h & p.mask_s) == 0) len = i + 1;
      }
      for (; i < bound && len == 0; ++i) {
        h = (h << 1) + fastcdc::kGear[data[pos + i]];
        if ((h & p.mask_l) == 0) len = i + 1;
      }
      if (len == 0) len = bound;
    }
    spans.push_back({pos, len});
    pos += len;
  }
  return spans;
}

// One pass from the start of the data, no pieces, no shortcuts.
inline std::vector<std::uint64_t> reference_boundaries(std::span<const std::uint8_t> data) {
  std::vector<std::uint64_t> out;
  const std::uint64_t n = data.size();
  if (n < fastcdc::kSegmentMinDataLen) return out;
  const std::uint64_t d = fastcdc::kSegmentMinDistance;
  std::uint64_t h = 0;
  std::uint64_t last = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    h = (h << 1) + fastcdc::kGear[data[i]];
    const std::uint64_t c = i + 1;
    if (i >= d && (h & fastcdc::kSegmentMask) == 0 && c - last >= d && n - c >= d) {
      out.push_back(c);
      last = c;
    }
  }
  return out;
}

// Checks the chunk-size and coverage rules of a span list over [0, n) with
// the given segment boundaries; returns an empty string or what broke.
inline std::string check_spans(const std::vector<fastcdc::ChunkSpan>& spans, std::uint64_t n,
                               const fastcdc::ChunkerParams& p,
                               const std::vector<std::uint64_t>& boundaries = {}) {
  std::uint64_t expected = 0;
  std::size_t next_boundary = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const auto& s = spans[k];
    if (s.offset != expected) return "gap or overlap at span " + std::to_string(k);
    if (s.length == 0 || s.length > p.max_size) return "bad length at span " + std::to_string(k);
    const std::uint64_t end = s.offset + s.length;
    while (next_boundary < boundaries.size() && boundaries[next_boundary] < end) {
      if (boundaries[next_boundary] > s.offset) return "span crosses boundary at " + std::to_string(k);
      ++next_boundary;
    }
    const bool ends_segment = end == n || (next_boundary < boundaries.size() &&
                                           boundaries[next_boundary] == end);
    if (!ends_segment && s.length < p.min_size + 1) return "short span " + std::to_string(k);
    expected = end;
  }
  if (expected != n) return "spans cover " + std::to_string(expected) + " bytes";
  return {};
}

// The 64-byte window that ends at the first position of a pseudo-random
// stream where the gear hash has no bit of the segment mask set. Planted into
// zero bytes (which never produce a candidate by themselves) it makes a
// segment candidate exactly where a test wants one.
inline std::vector<std::uint8_t> segment_hit_window() {
  const auto stream = vesk_testing::splitmix_bytes(64 << 20, 99);
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    h = (h << 1) + fastcdc::kGear[stream[i]];
    if (i >= 63 && (h & fastcdc::kSegmentMask) == 0) {
      return {stream.begin() + static_cast<std::ptrdiff_t>(i - 63),
              stream.begin() + static_cast<std::ptrdiff_t>(i + 1)};
    }
  }
  return {};
}

// Zero bytes with a planted candidate ending at each given position.
inline std::vector<std::uint8_t> zeros_with_candidates(std::uint64_t size,
                                                       const std::vector<std::uint64_t>& at) {
  static const std::vector<std::uint8_t> window = segment_hit_window();
  std::vector<std::uint8_t> data(size, 0);
  for (std::uint64_t b : at) std::memcpy(data.data() + b - 64, window.data(), 64);
  return data;
}

}  // namespace vesk_cdc::testing
