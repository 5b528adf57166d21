#pragma once
// The transfer benchmarks' shared setup: a scratch folder per run, and the
// reference server seeded with 1 MiB chunks, half of them text that zstd
// shrinks and half noise that is stored raw.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/reference_server.hpp"
#include "vesk-core/hash.hpp"

namespace transfer_seed {

inline constexpr std::size_t kChunk = 1u << 20;
// Chunks per seeded file: the server writes a revision's chunks in one go.
inline constexpr std::size_t kChunksPerFile = 64;

inline std::filesystem::path bench_dir(std::string_view name) {
  const char* env = std::getenv("VESK_BENCH_DIR");
  const std::filesystem::path base = env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
  return base / ("vesk-bench-" + std::string(name) + "-" + std::to_string(getpid()));
}

// Chunk `i`: even ones text of 16 letters, odd ones xorshift noise; the
// first four bytes are the index, so no two chunks are equal.
inline std::vector<std::uint8_t> chunk_bytes(std::uint32_t i) {
  std::vector<std::uint8_t> out(kChunk);
  std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (i % 2 == 0) {
      out[k] = static_cast<std::uint8_t>('a' + (k / 7 + i) % 16);
    } else {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out[k] = static_cast<std::uint8_t>(x);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(i >> (8 * k));
  return out;
}

// Seeds `count` chunks in files of kChunksPerFile and returns their hashes in
// order; `each` sees every chunk before it goes to the server.
template <class Each>
std::vector<vesk_core::hash::Blake3Hash> seed(vesk_client::test_support::ReferenceServer& server,
                                              std::size_t count, Each&& each) {
  std::vector<vesk_core::hash::Blake3Hash> hashes;
  for (std::size_t file = 0; file * kChunksPerFile < count; ++file) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t i = file * kChunksPerFile; i < std::min(count, (file + 1) * kChunksPerFile); ++i) {
      chunks.push_back(chunk_bytes(static_cast<std::uint32_t>(i)));
      hashes.push_back(vesk_core::hash::blake3_digest(chunks.back()));
      each(chunks.back());
    }
    server.seed_revision({{.path = "f" + std::to_string(file) + ".bin", .chunks = std::move(chunks)}});
  }
  return hashes;
}

inline double mib_per_s(std::uint64_t bytes, std::chrono::steady_clock::duration d) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

}  // namespace transfer_seed
