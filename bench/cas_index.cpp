// Chunk index lookups on a 10-million-entry generation (a 2 GiB table of
// 2^25 slots), on one thread and on every core, hits and misses; plus the
// full-check opening of that file and the writing of a 1-million-entry
// generation. Lookups per second are the items_per_second counter.
//
//   bench-cas_index [Google Benchmark flags]
//
// The generation is written once per run into a folder under the system
// temporary folder (VESK_BENCH_DIR overrides it) and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vesk-cas/mmap_index.hpp"
#include "vesk-testing/splitmix.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_cas::location::ChunkLocation;
using vesk_cas::mmap_index::IndexEntry;
using vesk_cas::mmap_index::MmapIndex;

constexpr std::uint64_t kEntries = 10'000'000;

// Chunk hashes are uniformly distributed; random bytes model them.
std::vector<IndexEntry> make_entries(std::uint64_t n, std::uint64_t seed) {
  std::vector<IndexEntry> out(n);
  std::uint64_t x = seed;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::size_t w = 0; w < 4; ++w) {
      const std::uint64_t v = vesk_testing::splitmix64(x);
      std::memcpy(out[i].hash.bytes.data() + 8 * w, &v, 8);
    }
    out[i].location = ChunkLocation{.frame_offset = 12 + i * 64,
                                    .pack_id = static_cast<std::uint32_t>(i / 16384),
                                    .pack_epoch = 1,
                                    .raw_len = 65536,
                                    .comp_len = 40000,
                                    .compressed = true};
  }
  return out;
}

fs::path bench_root() {
  const char* env = std::getenv("VESK_BENCH_DIR");
  const fs::path base = env != nullptr && *env != '\0' ? fs::path(env) : fs::temp_directory_path();
  return base / ("vesk-bench-cas-index-" + std::to_string(::getpid()));
}

struct Generation {
  fs::path root;
  std::vector<IndexEntry> entries;
  std::vector<vesk_core::hash::Blake3Hash> misses;
  std::unique_ptr<MmapIndex> index;

  Generation() : root(bench_root()) {
    entries = make_entries(kEntries, 1);
    for (const IndexEntry& e : make_entries(1'000'000, 2)) misses.push_back(e.hash);
    auto written = MmapIndex::write_generation(root / "index", 1, entries, entries.size());
    if (!written) {
      std::fprintf(stderr, "bench-cas_index: writing the generation failed: %s\n",
                   written.error().to_string().c_str());
      std::exit(1);
    }
    // A full-check opening, as the store does; it also brings the table into memory.
    auto opened = vesk_cas::mmap_index::open_mmap_index(written->path());
    if (!opened) {
      std::fprintf(stderr, "bench-cas_index: opening failed: %s\n", opened.error().to_string().c_str());
      std::exit(1);
    }
    index = std::make_unique<MmapIndex>(std::move(*opened));
  }
  ~Generation() {
    index.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Generation& generation() {
  static Generation g;
  return g;
}

void BM_LookupHit(benchmark::State& state) {
  Generation& g = generation();
  const std::size_t n = g.entries.size();
  // The keys are random, so walking them in order still hits random slots;
  // only the table's memory traffic is measured, not that of the key list.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7'919'993 % n;
  std::uint64_t found = 0;
  for (auto _ : state) {
    found += g.index->get(g.entries[i].hash).has_value();
    if (++i == n) i = 0;
  }
  if (found != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a stored key was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupHit)->Threads(1)->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))->UseRealTime();

void BM_LookupMiss(benchmark::State& state) {
  Generation& g = generation();
  const std::size_t n = g.misses.size();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 104'729 % n;
  std::uint64_t found = 0;
  for (auto _ : state) {
    found += g.index->get(g.misses[i]).has_value();
    if (++i == n) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupMiss)->Threads(1)->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))->UseRealTime();

void BM_OpenWithFullCheck(benchmark::State& state) {
  Generation& g = generation();
  for (auto _ : state) {
    auto opened = vesk_cas::mmap_index::open_mmap_index(g.index->path());
    if (!opened) state.SkipWithError(opened.error().to_string().c_str());
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(g.index->path())));
}
BENCHMARK(BM_OpenWithFullCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriteGeneration1M(benchmark::State& state) {
  Generation& g = generation();
  const std::vector<IndexEntry> entries(g.entries.begin(), g.entries.begin() + 1'000'000);
  std::uint64_t gen = 100;
  for (auto _ : state) {
    auto written = MmapIndex::write_generation(g.root / "write", gen++, entries, entries.size());
    if (!written) state.SkipWithError(written.error().to_string().c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_WriteGeneration1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
