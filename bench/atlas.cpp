// Glyph atlas packing: 10k mask-plane insertions of random glyph sizes into a
// fresh atlas, for text-sized glyphs (4-48 texels a side, which fit without
// eviction) and for mixed sizes (1-200, which fill the plane and evict,
// repack and reset). Each insertion is timed on its own. After the runs it
// prints, per size range, the fill ratio at the end, the microseconds per
// insertion and the slowest insertion that repacked. No reference tool:
// informational.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "run_benchmarks.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/atlas.hpp"

namespace {

using welmo_text::atlas::GlyphAtlas;
using welmo_text::atlas::kPlaneSide;
using welmo_text::atlas::PlaneKind;

constexpr int kInserts = 10'000;

struct Figures {
  double fill = 0;
  double us_per_insert = 0;
  double worst_repack_us = 0;
  std::uint64_t repacks = 0;
  std::uint64_t evictions = 0;
  std::uint32_t resets = 0;
};
Figures g_figures[2];
const std::uint32_t kMaxSide[2] = {48, 200};
const std::uint32_t kMinSide[2] = {4, 1};

void BM_AtlasInsert(benchmark::State& state) {
  const int range = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> bytes(std::size_t{200} * 200, 0x80);
  Figures f;
  double total_us = 0;
  std::int64_t inserts = 0;
  for (auto _ : state) {
    GlyphAtlas atlas = GlyphAtlas::make();
    std::uint64_t seed = 0xa71a5;
    for (int i = 0; i < kInserts; ++i) {
      const std::uint32_t span = kMaxSide[range] - kMinSide[range] + 1;
      const auto w = static_cast<std::uint32_t>(vesk_testing::splitmix64(seed) % span + kMinSide[range]);
      const auto h = static_cast<std::uint32_t>(vesk_testing::splitmix64(seed) % span + kMinSide[range]);
      const std::uint64_t repacks = atlas.repacks();
      const auto start = std::chrono::steady_clock::now();
      const auto uv = atlas.insert_mask(static_cast<std::uint64_t>(i) + 1, w, h, bytes);
      const auto end = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(uv);
      const double us = std::chrono::duration<double, std::micro>(end - start).count();
      total_us += us;
      ++inserts;
      if (atlas.repacks() != repacks) f.worst_repack_us = std::max(f.worst_repack_us, us);
      // The owner drains the reports after every insertion.
      atlas.freed_keys(PlaneKind::Mask).clear();
      atlas.moved(PlaneKind::Mask).clear();
      atlas.dirty(PlaneKind::Mask).clear();
    }
    f.fill = static_cast<double>(atlas.mask().used_texels) / (double{kPlaneSide} * kPlaneSide);
    f.repacks = atlas.repacks();
    f.evictions = atlas.evictions();
    f.resets = atlas.glyph_epoch() - 1;
  }
  f.us_per_insert = inserts > 0 ? total_us / static_cast<double>(inserts) : 0;
  state.counters["us_per_insert"] = f.us_per_insert;
  state.counters["fill"] = f.fill;
  g_figures[range] = f;
}
BENCHMARK(BM_AtlasInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  for (int r = 0; r < 2; ++r) {
    const Figures& f = g_figures[r];
    std::printf("sides %u-%u: fill ratio %.3f, us per insert %.3f, worst repack us %.1f "
                "(repacks %llu, evictions %llu, resets %u)\n",
                kMinSide[r], kMaxSide[r], f.fill, f.us_per_insert, f.worst_repack_us,
                static_cast<unsigned long long>(f.repacks), static_cast<unsigned long long>(f.evictions), f.resets);
  }
  return 0;
}
