// Damage tracking per frame for 100 and 10k items in a 1920 x 1080 window:
// a quiet frame (nothing changed), 1% of the items repainted, one item
// inserted in the middle and removed again, and the first and last items
// trading places (the id pass then runs over the whole list). Changing
// scenarios alternate between two lists, so every timed update sees a
// difference and keeps a new previous list. After the runs it prints
// "us per update (<scenario>, N items): X" for each pair.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "run_benchmarks.hpp"
#include "welmo-core/damage.hpp"

namespace {

using welmo_core::damage::DamageItem;
using welmo_core::damage::DamageTracker;

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;

std::vector<DamageItem> make_items(std::size_t n) {
  std::vector<DamageItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto col = static_cast<float>(i % 80);
    const auto row = static_cast<float>((i / 80) % 60);
    items[i] = DamageItem{col * 24.0f, row * 18.0f, 20.0f, 16.0f, 0x9e3779b97f4a7c15ULL * (i + 1),
                          0x2545f4914f6cdd1dULL ^ i};
  }
  return items;
}

enum Scenario { kQuiet, kOnePercent, kInsertMiddle, kSwapEnds, kScenarios };
const char* const kNames[] = {"quiet", "1% repainted", "insert in the middle", "first and last swapped"};

std::vector<DamageItem> variant(const std::vector<DamageItem>& base, int scenario) {
  std::vector<DamageItem> v = base;
  switch (scenario) {
    case kOnePercent:
      for (std::size_t i = 0; i < v.size(); i += 100) v[i].content_hash ^= 0xff;
      break;
    case kInsertMiddle:
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), DamageItem{900, 500, 30, 20, 12345, 1});
      break;
    case kSwapEnds: std::swap(v.front(), v.back()); break;
    default: break;
  }
  return v;
}

double g_us[kScenarios][2] = {};

void BM_DamageUpdate(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int scenario = static_cast<int>(state.range(1));
  const auto a = make_items(n);
  const auto b = variant(a, scenario);
  DamageTracker t = DamageTracker::make();
  t.update(a, kW, kH);  // the forced first frame
  bool flip = false;
  double total_us = 0;
  std::int64_t updates = 0;
  for (auto _ : state) {
    flip = !flip;
    const auto& items = (scenario == kQuiet || !flip) ? a : b;
    const auto start = std::chrono::steady_clock::now();
    t.update(items, kW, kH);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(t.rects.data());
    total_us += std::chrono::duration<double, std::micro>(end - start).count();
    ++updates;
  }
  const double us = updates > 0 ? total_us / static_cast<double>(updates) : 0;
  state.counters["us_per_update"] = us;
  state.counters["rects"] = static_cast<double>(t.rects.size());
  g_us[scenario][n <= 100 ? 0 : 1] = us;
}
BENCHMARK(BM_DamageUpdate)
    ->ArgsProduct({{100, 10'000}, {kQuiet, kOnePercent, kInsertMiddle, kSwapEnds}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  const int sizes[] = {100, 10'000};
  for (int s = 0; s < kScenarios; ++s)
    for (int i = 0; i < 2; ++i) std::printf("us per update (%s, %d items): %.2f\n", kNames[s], sizes[i], g_us[s][i]);
  return 0;
}
