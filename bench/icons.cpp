// The theme icons' static painter over the whole set: every one of the 94
// icons painted once per iteration, as a frame full of icon widgets would.
// There is no public reference tool for this, so no ratio is printed; after
// the runs it prints "us paint_icon (94 icons): X" and
// "us paint_icon_transition (94 cross-fades): X".
#include <benchmark/benchmark.h>

#include <cstdio>

#include "ratio_reporter.hpp"
#include "welmo-theme/icons.hpp"

namespace {

using namespace welmo_theme::icons;

void BM_PaintIconAll(benchmark::State& state) {
  const IconRect clip{0, 0, 1920, 1080};
  float x = 0.25f;
  for (auto _ : state) {
    for (int i = 0; i < kIconCount; ++i) {
      IconCmds c = paint_icon(static_cast<IconId>(i), {x + static_cast<float>(i) * 20, 40.5f, 16, 16}, clip,
                              0xFFFFFFFFu, 1.25f, IconWeight::Regular);
      benchmark::DoNotOptimize(c);
    }
    x = x > 10 ? 0.25f : x + 0.37f;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kIconCount);
}
BENCHMARK(BM_PaintIconAll)->Unit(benchmark::kMicrosecond);

void BM_PaintIconTransitionAll(benchmark::State& state) {
  const IconRect clip{0, 0, 1920, 1080};
  float p = 0.05f;
  for (auto _ : state) {
    for (int i = 0; i < kIconCount; ++i) {
      IconCmds c = paint_icon_transition(static_cast<IconId>(i), static_cast<IconId>((i + 7) % kIconCount),
                                         {static_cast<float>(i) * 20, 40.5f, 16, 16}, clip, 0xFFFFFFFFu, 1.25f,
                                         IconWeight::Regular, p);
      benchmark::DoNotOptimize(c);
    }
    p = p > 0.9f ? 0.05f : p + 0.07f;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kIconCount);
}
BENCHMARK(BM_PaintIconTransitionAll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  const double static_us = reporter.time("BM_PaintIconAll");
  const double transition_us = reporter.time("BM_PaintIconTransitionAll");
  std::printf("us paint_icon (94 icons): %.2f\n", static_us);
  std::printf("us paint_icon_transition (94 cross-fades): %.2f\n", transition_us);
  return 0;
}
