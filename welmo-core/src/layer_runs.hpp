// Ordering a list of node or record indices by (layer mode, layer, index)
// without a sort, for the lists the frame orders every frame: they ascend
// by index and their layers come in a few runs, since a window's or popup's
// subtree lies together in tree order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace welmo_core::layer_runs {

// Moves whole runs of one key into key order, a key's runs keeping their
// order, and returns true; returns false, leaving the list in some order
// of its elements, when it does not ascend or has more than kMaxRuns runs
// (the caller then sorts). `key(i)` is (layer mode << 16) | layer of index
// i. Linear in the list for a bounded number of runs; ascending indices
// make the result the one sorting by (key, index) gives.
template <class Key>
[[nodiscard]] bool order_by_runs(std::vector<std::uint64_t>& indices, const Key& key) {
  constexpr std::size_t kMaxRuns = 32;
  struct Run {
    std::uint32_t key = 0;
    std::size_t end = 0;  // one past the run's last position, in the ordered prefix
  };
  std::array<Run, kMaxRuns> ordered{};
  std::size_t runs = 0;
  const std::size_t n = indices.size();
  for (std::size_t start = 0; start < n;) {
    const std::uint32_t k = key(indices[start]);
    std::size_t end = start + 1;
    while (end < n && indices[end] > indices[end - 1] && key(indices[end]) == k) ++end;
    if (end < n && indices[end] <= indices[end - 1]) return false;
    if (runs == kMaxRuns) return false;
    // After the last ordered run whose key is not above this one's: an
    // equal key keeps the earlier (lower) indices first.
    std::size_t at = runs;
    while (at > 0 && ordered[at - 1].key > k) --at;
    const std::size_t from = at == 0 ? 0 : ordered[at - 1].end;
    const std::size_t length = end - start;
    std::rotate(indices.begin() + static_cast<std::ptrdiff_t>(from), indices.begin() + static_cast<std::ptrdiff_t>(start),
                indices.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t r = runs; r > at; --r) {
      ordered[r] = ordered[r - 1];
      ordered[r].end += length;
    }
    ordered[at] = {k, from + length};
    ++runs;
    // Equal neighbours are one run from here on.
    if (at > 0 && ordered[at - 1].key == k) {
      ordered[at - 1].end = ordered[at].end;
      for (std::size_t r = at; r + 1 < runs; ++r) ordered[r] = ordered[r + 1];
      --runs;
    }
    start = end;
  }
  return true;
}

}  // namespace welmo_core::layer_runs
