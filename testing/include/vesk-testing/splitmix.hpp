#pragma once
// splitmix64: the same pseudo-random stream on every machine, for test data
// and benchmark inputs that must not change between runs. Header-only, so the
// benchmarks (built without the test libraries) can use it too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk_testing {

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// n bytes of the stream seeded with `seed`, each value stored little-endian.
inline std::vector<std::uint8_t> splitmix_bytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t z = splitmix64(state);
    std::memcpy(out.data() + i, &z, n - i < 8 ? n - i : 8);
  }
  return out;
}

}  // namespace vesk_testing
