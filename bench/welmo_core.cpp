// Welmo core hot paths: the label hash (throughput over typical label sizes)
// and IdTable against std::unordered_map for the per-frame pattern of
// lookups, inserts and a clear per frame. After the runs it prints the
// unordered_map time divided by ours for each pair ("ratio ...: X", higher is
// better).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ratio_reporter.hpp"
#include "welmo-arena/hash.hpp"
#include "welmo-core/id_table.hpp"

namespace {

// Size of the key set in the lookup, miss, frame and clear pairs, so both sides of a ratio do the
// same number of operations.
constexpr std::size_t kKeys = 2000;  // a busy frame's widget count

// The same n and seed give the same keys on each call, which is how the two benchmarks of a pair
// work on identical input without sharing state.
std::vector<std::uint64_t> make_keys(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> keys(n);
  // Setting the low bit makes every key odd, so 0 never occurs as a key. A draw of 6 becomes 7, as
  // does a draw of 7; duplicates are not filtered out.
  for (auto& k : keys) k = rng() | 1;
  return keys;
}

void BM_HashBytes(benchmark::State& state) {
  const auto len = static_cast<std::size_t>(state.range(0));
  std::string label(len, 'x');
  // 7 and 26 share no factor, so the text runs through all 26 letters before repeating: a, h, o,
  // v, c and so on.
  for (std::size_t i = 0; i < len; ++i) label[i] = static_cast<char>('a' + (i * 7) % 26);
  std::uint64_t seed = 0x517cc1b727220a95ULL;
  for (auto _ : state) {
    // Each result is the seed of the next call, so a call can't start before the last one has
    // finished and none can be moved out of the loop. The figure is therefore the latency of
    // chained calls.
    seed = welmo_arena::hash::hash_bytes(label, seed);
    benchmark::DoNotOptimize(seed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}
// Each Arg becomes a suffix of the reported name, as in BM_HashBytes/64, and main reads the length
// back from it.
BENCHMARK(BM_HashBytes)->Arg(8)->Arg(16)->Arg(24)->Arg(48)->Arg(64)->Arg(4096);

void BM_Lookup_IdTable(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 1);
  auto table = welmo_core::id_table::IdTable::with_capacity(2048);
  for (std::size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<std::uint32_t>(i));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // A miss adds 0, as in the unordered_map loop. With distinct keys that are all found, the sum
    // is 0 + 1 + ... + 1999 = 1999000.
    for (auto k : keys) sum += table.get(k).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_Lookup_IdTable);

void BM_Lookup_UnorderedMap(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 1);
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  // Room for 2048 elements is reserved up front, so filling in the 2000 keys causes no rehash.
  map.reserve(2048);
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<std::uint32_t>(i);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (auto k : keys) {
      auto it = map.find(k);
      sum += it == map.end() ? 0 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_Lookup_UnorderedMap);

void BM_Miss_IdTable(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 1);
  // A second seed gives unrelated 64-bit keys, so a match with the stored ones is practically
  // impossible. Nothing checks this: found is only kept alive, not compared with 0.
  const auto misses = make_keys(kKeys, 2);
  auto table = welmo_core::id_table::IdTable::with_capacity(2048);
  for (std::size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<std::uint32_t>(i));
  for (auto _ : state) {
    std::uint64_t found = 0;
    for (auto k : misses) found += table.get(k).has_value();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * misses.size()));
}
BENCHMARK(BM_Miss_IdTable);

void BM_Miss_UnorderedMap(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 1);
  const auto misses = make_keys(kKeys, 2);
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  map.reserve(2048);
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<std::uint32_t>(i);
  for (auto _ : state) {
    std::uint64_t found = 0;
    for (auto k : misses) found += map.count(k);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * misses.size()));
}
BENCHMARK(BM_Miss_UnorderedMap);

// One frame of a per-frame table: empty it, insert every widget, look each up.
void BM_Frame_IdTable(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 3);
  // Built once outside the loop, so the frames reuse one table and its construction is not timed.
  auto table = welmo_core::id_table::IdTable::with_capacity(2048);
  for (auto _ : state) {
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<std::uint32_t>(i));
    std::uint64_t sum = 0;
    for (auto k : keys) sum += table.get(k).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  // A key counts as one item per frame although it is both inserted and looked up: 2000 items an
  // iteration, not 4000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_Frame_IdTable);

void BM_Frame_UnorderedMap(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 3);
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  map.reserve(4096);
  for (auto _ : state) {
    // Clearing frees a node per element, and the inserts below allocate them again, so each frame
    // after the first pays for both.
    map.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<std::uint32_t>(i);
    std::uint64_t sum = 0;
    for (auto k : keys) {
      auto it = map.find(k);
      sum += it == map.end() ? 0 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_Frame_UnorderedMap);

// Emptying a table holding a frame's entries, alone.
void BM_Clear_IdTable(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 4);
  auto table = welmo_core::id_table::IdTable::with_capacity(2048);
  for (std::size_t i = 0; i < keys.size(); ++i) table.insert(keys[i], static_cast<std::uint32_t>(i));
  for (auto _ : state) {
    table.clear();
    benchmark::DoNotOptimize(table.stamp);
    // Only the count is put back; the keys are inserted once, before the loop. This needs count
    // and stamp to stay accessible members of the table.
    table.count = keys.size();  // as if refilled: the next clear does the same work
  }
}
BENCHMARK(BM_Clear_IdTable);

void BM_Clear_UnorderedMap(benchmark::State& state) {
  const auto keys = make_keys(kKeys, 4);
  std::unordered_map<std::uint64_t, std::uint32_t> full;
  full.reserve(4096);
  for (std::size_t i = 0; i < keys.size(); ++i) full[keys[i]] = static_cast<std::uint32_t>(i);
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  map.reserve(4096);
  for (auto _ : state) {
    state.PauseTiming();
    // The refill copies the untouched full map with the timer paused, so only the clear is
    // measured.
    map = full;
    state.ResumeTiming();
    map.clear();
    benchmark::DoNotOptimize(map.size());
  }
}
BENCHMARK(BM_Clear_UnorderedMap);


}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;

  // The names are assembled from these words, "Lookup" giving BM_Lookup_IdTable. A benchmark
  // renamed without changing this list loses its ratio line with no error.
  for (const char* what : {"Lookup", "Miss", "Frame", "Clear"}) {
    const std::string ours = std::string("BM_") + what + "_IdTable";
    const std::string ref = std::string("BM_") + what + "_UnorderedMap";
    auto a = reporter.times.find(ours);
    auto b = reporter.times.find(ref);
    // Either name may be absent, for instance when a filter selects only some benchmarks; that
    // pair is then skipped. The last test prevents division by zero. Times of 10 and 30 print
    // 3.000.
    if (a != reporter.times.end() && b != reporter.times.end() && a->second > 0) {
      std::printf("ratio IdTable vs unordered_map %s: %.3f\n", what, b->second / a->second);
    }
  }
  for (const auto& [name, t] : reporter.times) {
    if (name.rfind("BM_HashBytes/", 0) == 0 && t > 0) {
      // "BM_HashBytes/" is 13 characters long, so the rest of the name is the length in bytes.
      // Bytes per nanosecond equal GB/s: 64 bytes in 8 ns is 8.000.
      const double len = std::stod(name.substr(13));
      std::printf("hash_bytes %s bytes: %.2f ns per call, %.3f GB/s\n", name.substr(13).c_str(), t, len / t);
    }
  }
  return 0;
}
