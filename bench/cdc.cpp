// Content-defined chunking hot paths: the cut loop of both parameter classes,
// the segmented in-memory path, and a whole file cut and hashed (chunk hashes
// and the whole-file hash) as a commit does it.
//
//   bench-cdc                               Google Benchmark runs
//   bench-cdc --digest FILE [--threads N]   chunk and hash FILE once with at
//                                           most N pool threads (default: all)
//                                           and print its manifest hash; the
//                                           side-by-side script times this
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk-cdc/fastcdc.hpp"
#include "vesk-cdc/manifest.hpp"
#include "vesk-testing/splitmix.hpp"

namespace {

void BM_CutMedium(benchmark::State& state) {
  const auto data = vesk_testing::splitmix_bytes(32 << 20, 1);
  for (auto _ : state) {
    auto spans = vesk_cdc::fastcdc::fastcdc_cut(data, 0, data.size(), vesk_cdc::fastcdc::kMediumParams);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CutMedium)->Unit(benchmark::kMillisecond);

void BM_CutLarge(benchmark::State& state) {
  const auto data = vesk_testing::splitmix_bytes(32 << 20, 2);
  for (auto _ : state) {
    auto spans = vesk_cdc::fastcdc::fastcdc_cut(data, 0, data.size(), vesk_cdc::fastcdc::kLargeParams);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CutLarge)->Unit(benchmark::kMillisecond);

void BM_ChunkBufferSegmented(benchmark::State& state) {
  const auto data = vesk_testing::splitmix_bytes(256 << 20, 3);
  for (auto _ : state) {
    auto spans = vesk_cdc::fastcdc::chunk_buffer(data);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ChunkBufferSegmented)->Unit(benchmark::kMillisecond);

// A 256 MiB file (segmented, large class) in the page cache, cut and hashed.
void BM_BuildChunkLeaf(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "vesk-bench-cdc-256m.bin";
  {
    const auto data = vesk_testing::splitmix_bytes(256 << 20, 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::optional<tbb::global_control> limit;
  if (state.range(0) > 0) {
    limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  }
  for (auto _ : state) {
    auto r = vesk_cdc::manifest::build_chunk_leaf(path);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (256 << 20)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_BuildChunkLeaf)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int digest_main(const char* file, long threads) {
  std::optional<tbb::global_control> limit;
  if (threads > 0) {
    limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  }
  const auto start = std::chrono::steady_clock::now();
  auto r = vesk_cdc::manifest::build_chunk_leaf(file);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "bench-cdc: %s\n", r.error().to_string().c_str());
    return 1;
  }
  const double mb = double(r->manifest.total_size()) / 1e6;
  std::printf("%s  %zu chunks  %.1f MB/s\n", r->manifest_hash.to_hex().c_str(), r->chunks.size(),
              mb / secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--digest") == 0) {
    long threads = 0;
    if (argc >= 5 && std::strcmp(argv[3], "--threads") == 0) threads = std::strtol(argv[4], nullptr, 10);
    return digest_main(argv[2], threads);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
