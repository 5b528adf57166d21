#pragma once
// What the side-by-side programs that run their own rounds share: a count
// read from the environment and the median of the rounds' figures.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace vesk_bench {

// The median (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The positive count in the environment variable `name`, else `fallback`.
inline std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  const std::size_t n = v ? std::strtoull(v, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace vesk_bench
