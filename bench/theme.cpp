// Theme derivation and transitions: building the token set of every one of
// the 16 presets, and the per-frame blend of a running transition (light
// preset to the high-contrast one, caches built once as the runner does).
// The per-frame budget: well under 50 us. There is no public reference tool
// for this, so no ratio is printed; after the runs it prints
// "us theme_from_preset (16 presets): X", "us theme_from_preset (one preset): X",
// "us lerp_theme per frame: X" and "us transition start (two Oklab caches): X".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "ratio_reporter.hpp"
#include "welmo-theme/palette.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-theme/transition.hpp"

namespace {

using namespace welmo_theme;

void BM_ThemeFromPresetAll(benchmark::State& state) {
  for (auto _ : state) {
    for (const welmo_theme::presets::ThemePreset& p : welmo_theme::presets::theme_presets()) {
      welmo_theme::tokens::ThemeTokens t = welmo_theme::presets::theme_from_preset(p, nullptr, welmo_theme::presets::GlassPreset::Standard);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * welmo_theme::presets::theme_presets().size()));
}
BENCHMARK(BM_ThemeFromPresetAll)->Unit(benchmark::kMicrosecond);

void BM_LerpThemeFrame(benchmark::State& state) {
  const welmo_theme::tokens::ThemeTokens from = welmo_theme::presets::theme_from_preset(welmo_theme::presets::resolve_theme_preset("polar-light", std::nullopt), nullptr,
                                             welmo_theme::presets::GlassPreset::Standard);
  const welmo_theme::tokens::ThemeTokens to = welmo_theme::presets::theme_from_preset(welmo_theme::presets::resolve_theme_preset("high-contrast", std::nullopt), nullptr,
                                           welmo_theme::presets::GlassPreset::Standard);
  const welmo_theme::palette::ThemeOklabCache cf = welmo_theme::palette::theme_colors_to_oklab(from), ct = welmo_theme::palette::theme_colors_to_oklab(to);
  float t = 0.01f;
  for (auto _ : state) {
    welmo_theme::tokens::ThemeTokens m = welmo_theme::transition::lerp_theme(cf, ct, from, to, transition::ease(t));
    benchmark::DoNotOptimize(m);
    t += 0.0137f;
    if (t >= 0.99f) t = 0.01f;
  }
}
BENCHMARK(BM_LerpThemeFrame)->Unit(benchmark::kMicrosecond);

void BM_TransitionStart(benchmark::State& state) {
  const welmo_theme::tokens::ThemeTokens from = welmo_theme::tokens::ThemeTokens::dark();
  const welmo_theme::tokens::ThemeTokens to = welmo_theme::tokens::ThemeTokens::light();
  for (auto _ : state) {
    welmo_theme::palette::ThemeOklabCache a = welmo_theme::palette::theme_colors_to_oklab(from), b = welmo_theme::palette::theme_colors_to_oklab(to);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TransitionStart)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  const double all_presets_us = reporter.time("BM_ThemeFromPresetAll");
  const double lerp_us = reporter.time("BM_LerpThemeFrame");
  const double start_us = reporter.time("BM_TransitionStart");
  std::printf("us theme_from_preset (16 presets): %.1f\n", all_presets_us);
  std::printf("us theme_from_preset (one preset): %.2f\n", all_presets_us / 16);
  std::printf("us lerp_theme per frame: %.2f\n", lerp_us);
  std::printf("us transition start (two Oklab caches): %.2f\n", start_us);
  return 0;
}
