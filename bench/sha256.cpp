// File SHA-256 of the updater. Run without arguments for the Google Benchmark
// case; `bench-sha256 --digest FILE` hashes the file with sha256_file_hex and
// prints the digest like sha256sum does, for the side-by-side script
// bench/sha256.sh.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vesk-client/updater/signature.hpp"

namespace {

int digest_file(const char* path) {
  auto digest = vesk_client::updater::sha256_file_hex(path);
  if (!digest) {
    fmt::print(stderr, "{}\n", digest.error().to_string());
    return 1;
  }
  fmt::print("{}  {}\n", digest->sha256_hex, path);
  return 0;
}

void BM_Sha256File(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "vesk-bench-sha256-64m.bin";
  const std::size_t size = 64u << 20;
  {
    std::vector<char> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  }
  for (auto _ : state) {
    auto digest = vesk_client::updater::sha256_file_hex(path);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--digest") == 0) return digest_file(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
