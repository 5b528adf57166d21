// The tracked-file change check's digest of one 1 GiB file (read in blocks,
// each hashed on the data-parallel pool) against `b3sum --num-threads 1` on
// the same file, both from a warm page cache. Prints each time and, last,
// "ratio: X" = b3sum time / ours (higher is better).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vesk-client/workspace/file_hash.hpp"

namespace {

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("vesk-tracked-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "big.bin";
  {
    // Incompressible-looking content, so neither side gets a shortcut.
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::ofstream out(path, std::ios::binary);
    for (int mib = 0; mib < 1024; ++mib) {
      for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
      }
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string reference = "b3sum --num-threads 1 --no-names '" + path.string() + "' >/dev/null";
  std::string digest;
  const double ours = best_of(3, [&] {
    auto h = vesk_client::workspace::hash_file_blake3(path);
    if (h) digest = h->to_hex();
    return h.has_value();
  });
  const double theirs = best_of(3, [&] { return std::system(reference.c_str()) == 0; });
  std::filesystem::remove_all(dir);
  if (ours <= 0 || theirs <= 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("digest: %s\n", digest.c_str());
  std::printf("ours: %.3f s\nb3sum --num-threads 1: %.3f s\n", ours, theirs);
  std::printf("ratio: %.2f\n", theirs / ours);
  return 0;
}
