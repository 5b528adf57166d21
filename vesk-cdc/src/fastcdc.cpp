#include "vesk-cdc/fastcdc.hpp"

#include <algorithm>

#include "oslayer/invariant.hpp"
#include "pool.hpp"

namespace vesk_cdc::fastcdc {

namespace {

// One gear step over data[i] with a test of `mask`; true when i is the last
// byte of the chunk.
inline bool step(std::uint64_t& h, const std::uint8_t* data, std::size_t i, std::uint64_t mask) {
  h = (h << 1) + kGear[data[i]];
  return (h & mask) == 0;
}

// Scans data[i, stop) with `mask`; returns the chunk length on a hit, else 0
// (i is left at stop). Four bytes per iteration, tested after each byte.
inline std::size_t scan(std::uint64_t& h, const std::uint8_t* data, std::size_t& i,
                        std::size_t stop, std::uint64_t mask) {
  while (i + 4 <= stop) {
    if (step(h, data, i, mask)) return i + 1;
    if (step(h, data, i + 1, mask)) return i + 2;
    if (step(h, data, i + 2, mask)) return i + 3;
    if (step(h, data, i + 3, mask)) return i + 4;
    i += 4;
  }
  for (; i < stop; ++i) {
    if (step(h, data, i, mask)) return i + 1;
  }
  return 0;
}

std::vector<std::uint64_t> accept_candidates(const std::vector<std::vector<std::uint64_t>>& pieces,
                                             std::uint64_t n) {
  std::vector<std::uint64_t> accepted;
  std::uint64_t last = 0;
  for (const auto& candidates : pieces) {
    for (std::uint64_t c : candidates) {
      if (c - last >= kSegmentMinDistance && c <= n && n - c >= kSegmentMinDistance) {
        accepted.push_back(c);
        last = c;
      }
    }
  }
  return accepted;
}

}  // namespace

std::size_t next_chunk_len(std::span<const std::uint8_t> rest, const ChunkerParams& params) {
  const std::size_t r = rest.size();
  if (r <= params.min_size) return r;
  const std::size_t bound = std::min<std::size_t>(params.max_size, r);
  const std::size_t normal = std::min<std::size_t>(params.avg_size, bound);
  const std::uint8_t* data = rest.data();
  std::uint64_t h = 0;
  std::size_t i = params.min_size;
  if (std::size_t len = scan(h, data, i, normal, params.mask_s)) return len;
  if (std::size_t len = scan(h, data, i, bound, params.mask_l)) return len;
  return bound;
}

std::vector<ChunkSpan> fastcdc_cut(std::span<const std::uint8_t> data, std::uint64_t start,
                                   std::uint64_t end, const ChunkerParams& params) {
  OSLAYER_INVARIANT(end <= data.size() && start <= end, "range outside the data");
  std::vector<ChunkSpan> spans;
  if (params.avg_size > 0) spans.reserve((end - start) / params.avg_size + 2);
  std::uint64_t pos = start;
  while (pos < end) {
    const std::size_t len = next_chunk_len(data.subspan(pos, end - pos), params);
    spans.push_back({pos, len});
    pos += len;
  }
  return spans;
}

std::vector<std::uint64_t> segment_candidates(std::span<const std::uint8_t> data,
                                              std::uint64_t piece_start,
                                              std::uint64_t piece_end) {
  OSLAYER_INVARIANT(piece_end <= data.size() && piece_start <= piece_end, "piece outside the data");
  std::vector<std::uint64_t> candidates;
  // No position below 32 MiB is tested, and the hash at the first tested
  // position only depends on the 64 bytes before it.
  const std::uint64_t first = std::max(piece_start, kSegmentMinDistance);
  if (first >= piece_end) return candidates;
  std::uint64_t h = 0;
  for (std::uint64_t j = first - 64; j < first; ++j) h = (h << 1) + kGear[data[j]];
  const std::uint8_t* d = data.data();
  for (std::uint64_t i = first; i < piece_end; ++i) {
    h = (h << 1) + kGear[d[i]];
    if ((h & kSegmentMask) == 0) candidates.push_back(i + 1);
  }
  return candidates;
}

std::vector<std::uint64_t> segment_boundaries(std::span<const std::uint8_t> data) {
  const std::uint64_t n = data.size();
  if (n < kSegmentMinDataLen) return {};
  const std::size_t pieces = (n + kSegmentPieceLen - 1) / kSegmentPieceLen;
  std::vector<std::vector<std::uint64_t>> candidates(pieces);
  const auto done = pool::for_each_index(pieces, [&](std::size_t k) {
    const std::uint64_t start = k * kSegmentPieceLen;
    candidates[k] = segment_candidates(data, start, std::min(n, start + kSegmentPieceLen));
  });
  // The tasks only fail when our own code throws (out of memory): nothing
  // sensible can continue from there.
  if (!done) oslayer::invariant::fail(done.error().text);
  return accept_candidates(candidates, n);
}

std::vector<ChunkSpan> chunk_buffer(std::span<const std::uint8_t> data) {
  const std::uint64_t n = data.size();
  if (n == 0) return {};
  if (n <= kSingleChunkMaxLen) return {ChunkSpan{0, n}};
  if (n < kSegmentMinDataLen) return fastcdc_cut(data, 0, n, params_for_len(n));

  std::vector<std::uint64_t> starts{0};
  for (std::uint64_t b : segment_boundaries(data)) starts.push_back(b);
  std::vector<std::vector<ChunkSpan>> per_segment(starts.size());
  const auto done = pool::for_each_index(starts.size(), [&](std::size_t k) {
    const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : n;
    per_segment[k] = fastcdc_cut(data, starts[k], end, kLargeParams);
  });
  // The tasks only fail when our own code throws (out of memory): nothing
  // sensible can continue from there.
  if (!done) oslayer::invariant::fail(done.error().text);
  std::size_t total = 0;
  for (const auto& s : per_segment) total += s.size();
  std::vector<ChunkSpan> spans;
  spans.reserve(total);
  for (const auto& s : per_segment) spans.insert(spans.end(), s.begin(), s.end());
  return spans;
}

SegmentSplitter::SegmentSplitter(std::uint64_t total_size)
    : total_(total_size), hash_from_(kSegmentMinDistance - 64) {}

void SegmentSplitter::feed(std::span<const std::uint8_t> bytes,
                           std::deque<std::uint64_t>& boundaries) {
  const std::uint64_t base = pos_;
  const std::uint64_t end = base + bytes.size();
  pos_ = end;
  if (total_ < kSegmentMinDataLen) return;
  // The last position p whose boundary p + 1 still leaves 32 MiB to the end.
  const std::uint64_t last_testable = total_ - kSegmentMinDistance - 1;
  const std::uint8_t* d = bytes.data();
  std::uint64_t p = std::max(base, hash_from_);
  while (p < end && p <= last_testable) {
    // b - last >= 32 MiB with b = p + 1; and p >= 32 MiB.
    const std::uint64_t first_testable =
        std::max(kSegmentMinDistance, last_ + kSegmentMinDistance - 1);
    std::uint64_t h = hash_;
    const std::uint64_t warm_end = std::min(end, first_testable);
    for (; p < warm_end; ++p) h = (h << 1) + kGear[d[p - base]];
    const std::uint64_t test_end = std::min(end, last_testable + 1);
    bool accepted = false;
    for (; p < test_end; ++p) {
      h = (h << 1) + kGear[d[p - base]];
      if ((h & kSegmentMask) == 0) {
        last_ = p + 1;
        boundaries.push_back(last_);
        accepted = true;
        break;
      }
    }
    if (!accepted) {
      hash_ = h;
      hash_from_ = p;
      break;
    }
    // Restart the hash 64 bytes before the next position that could be
    // accepted.
    hash_ = 0;
    hash_from_ = last_ + kSegmentMinDistance - 1 - 64;
    p = std::max(p + 1, hash_from_);
  }
  if (p > last_testable) hash_from_ = UINT64_MAX;
}

}  // namespace vesk_cdc::fastcdc
