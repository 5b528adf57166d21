// The row height tree beside the naive answer (a prefix array of every
// row's top and std::upper_bound), on 10M rows of which 1% have their own
// height: row_top and row_at of random rows and positions, and set_heights
// of 100k pairs. The counters report the bytes each side holds.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "run_benchmarks.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-table/height_tree.hpp"

namespace {

using welmo_table::height_tree::HeightTree;

constexpr std::uint64_t kRows = 10000000;
// 1792 per row. Ten million such rows add up to 17,920,000,000, which is past 32 bits, hence the
// 64-bit heights and tops.
constexpr std::int64_t kDefault = 28 * 64;

// Heights fall in 64 to 8063, so no row is empty. A row can be drawn more than once. The tree and
// naive sides pass the same count and seed to work from the same pairs.
std::vector<std::pair<std::uint64_t, std::int64_t>> changed_rows(std::size_t count, std::uint64_t seed) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    pairs.emplace_back(vesk_testing::splitmix64(seed) % kRows,
                       64 + static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % 8000));
  }
  return pairs;
}

const HeightTree& tree() {
  // Built on the first call and then shared; the benchmarks call this before their loops, so the
  // build is not timed.
  static const HeightTree t = [] {
    HeightTree h(kRows, kDefault);
    h.set_heights(changed_rows(kRows / 100, 1));
    return h;
  }();
  return t;
}

// tops[r] = top of row r, tops[kRows] = total.
const std::vector<std::int64_t>& naive() {
  static const std::vector<std::int64_t> tops = [] {
    std::vector<std::int64_t> h(kRows, kDefault);
    // When a row occurs twice, the later pair wins.
    for (const auto& [r, v] : changed_rows(kRows / 100, 1)) h[r] = v;
    std::vector<std::int64_t> p(kRows + 1, 0);
    // Heights 1792, 64, 1792 give tops 0, 1792, 1856, 3648.
    for (std::uint64_t i = 0; i < kRows; ++i) p[i + 1] = p[i] + h[i];
    return p;
  }();
  return tops;
}

void BM_TreeRowTop(benchmark::State& st) {
  const HeightTree& t = tree();
  std::uint64_t seed = 3;
  for (auto _ : st) benchmark::DoNotOptimize(t.row_top(vesk_testing::splitmix64(seed) % kRows));
  st.counters["bytes"] = static_cast<double>(t.memory_bytes());
}
BENCHMARK(BM_TreeRowTop);

void BM_NaiveRowTop(benchmark::State& st) {
  const auto& p = naive();
  // The same starting seed as the tree benchmark; both loops also pay for drawing the random row.
  std::uint64_t seed = 3;
  for (auto _ : st) benchmark::DoNotOptimize(p[vesk_testing::splitmix64(seed) % kRows]);
  // 10,000,001 entries of 8 bytes, or 80,000,008 bytes.
  st.counters["bytes"] = static_cast<double>(p.size() * sizeof(std::int64_t));
}
BENCHMARK(BM_NaiveRowTop);

void BM_TreeRowAt(benchmark::State& st) {
  const HeightTree& t = tree();
  const auto total = static_cast<std::uint64_t>(t.total_height());
  std::uint64_t seed = 4;
  // The remainder keeps the position in 0 to total - 1, so it lies inside some row.
  for (auto _ : st) benchmark::DoNotOptimize(t.row_at(static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % total)));
  st.counters["bytes"] = static_cast<double>(t.memory_bytes());
}
BENCHMARK(BM_TreeRowAt);

void BM_NaiveRowAt(benchmark::State& st) {
  const auto& p = naive();
  const auto total = static_cast<std::uint64_t>(p.back());
  std::uint64_t seed = 4;
  for (auto _ : st) {
    const auto y = static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % total);
    // upper_bound finds the first top above y, and the row before it holds y. With tops 0, 1792,
    // 1856, y = 1792 stops at index 2 and gives row 1.
    benchmark::DoNotOptimize(std::upper_bound(p.begin(), p.end(), y) - p.begin() - 1);
  }
  st.counters["bytes"] = static_cast<double>(p.size() * sizeof(std::int64_t));
}
BENCHMARK(BM_NaiveRowAt);

void BM_TreeSetHeights100k(benchmark::State& st) {
  const auto pairs = changed_rows(100000, 9);
  for (auto _ : st) {
    // A new tree per iteration, so its construction is timed too, as the two vectors are on the
    // naive side.
    HeightTree t(kRows, kDefault);
    t.set_heights(pairs);
    benchmark::DoNotOptimize(t.total_height());
  }
}
BENCHMARK(BM_TreeSetHeights100k)->Unit(benchmark::kMillisecond);

// The naive side must rebuild its prefix array after the heights change.
void BM_NaiveSetHeights100k(benchmark::State& st) {
  const auto pairs = changed_rows(100000, 9);
  for (auto _ : st) {
    std::vector<std::int64_t> h(kRows, kDefault);
    for (const auto& [r, v] : pairs) h[r] = v;
    std::vector<std::int64_t> p(kRows + 1, 0);
    for (std::uint64_t i = 0; i < kRows; ++i) p[i + 1] = p[i] + h[i];
    // The last entry depends on every height, so the compiler must keep the whole sum.
    benchmark::DoNotOptimize(p.back());
  }
}
BENCHMARK(BM_NaiveSetHeights100k)->Unit(benchmark::kMillisecond);

}  // namespace

// run_benchmarks returns true on success, which becomes exit status 0.
int main(int argc, char** argv) { return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1; }
