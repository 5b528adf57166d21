#pragma once
// Decoding throughput over a corpus of image files held in memory: best of
// a few rounds, each decoding the corpus enough times to hold a sizeable
// amount of pixels.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vesk_bench {

inline constexpr std::uint64_t kMinPixelBytes = 50'000'000;
inline constexpr int kRounds = 5;

struct Corpus {
  std::vector<std::vector<std::uint8_t>> files;
  std::uint64_t pixel_bytes = 0;  // decoded RGBA bytes of one pass over `files`
};

// MB/s of decoded pixels, best of kRounds rounds of `repeats` passes.
// `decode` returns the decoded byte count of one file, 0 on failure; a
// failure while timing ends `program` with an error.
template <typename Decode>
double best_mb_per_s(const Corpus& corpus, int repeats, const char* program, Decode decode) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::uint64_t checksum = 0;
    const auto start = Clock::now();
    for (int r = 0; r < repeats; ++r)
      for (const auto& f : corpus.files) checksum += decode(f);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (checksum != corpus.pixel_bytes * static_cast<std::uint64_t>(repeats)) {
      std::fprintf(stderr, "%s: a decode failed during timing\n", program);
      std::exit(1);
    }
    best = std::max(best, static_cast<double>(checksum) / 1e6 / seconds);
  }
  return best;
}

}  // namespace vesk_bench
