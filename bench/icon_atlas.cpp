// The application icon atlas, built once per window on its first frame: the
// culled build (each shape evaluated only where its coverage can be above 0)
// against the build that evaluates every shape at every sample. No public
// tool builds this atlas, so the figure is absolute: the culled build must
// stay within 50 ms on the development machine. After the runs it prints the
// median of each, whether their bytes match, and the bound's verdict.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ratio_reporter.hpp"
#include "vesk-welmo-common/icons/atlas.hpp"

namespace {

using namespace vesk_welmo_common::icons;

constexpr double kBoundMs = 50.0;

void BM_AtlasCulled(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> a = render_icon_atlas();
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_AtlasCulled)->Unit(benchmark::kMillisecond)->Repetitions(9);

void BM_AtlasUnculled(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> a = render_icon_atlas_unculled();
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_AtlasUnculled)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  const double culled = reporter.median("BM_AtlasCulled/repeats:9");
  const double unculled = reporter.median("BM_AtlasUnculled/repeats:5");
  const bool same = render_icon_atlas() == render_icon_atlas_unculled();
  std::printf("ms culled atlas build (median): %.2f\n", culled);
  std::printf("ms unculled atlas build (median): %.2f\n", unculled);
  std::printf("bytes match: %s\n", same ? "yes" : "NO");
  const bool within = culled > 0 && culled <= kBoundMs;
  std::printf("bound %.0f ms: %s\n", kBoundMs, within ? "met" : "MISSED");
  return same && within ? 0 : 1;
}
