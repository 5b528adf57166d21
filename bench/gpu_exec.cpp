// The 1920 x 1080 UI frame of the whole-frame benchmarks (boxes, gradients,
// glyphs, shadows and images) drawn by the GPU back end on the executing
// Direct3D stand-in, one thread, and by the CPU rasteriser on one thread.
// No public tool executes these programs, so the ratio is against our own
// bound for the opt-in mode: "ratio" is 2 s over the executor's frame time
// (1 or more meets it). Shadows are drawn by the general primitive program.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "oslayer/d3d11/standin.hpp"
#include "ratio_reporter.hpp"
#include "tile.hpp"
#include "ui_scene.hpp"
#include "welmo-cpu/renderer.hpp"
#include "welmo-hal/d3d11.hpp"
#include "welmo-hal/frame.hpp"

namespace {

namespace standin = oslayer::d3d11::standin;
using welmo_math::draw_cmd::DrawCmd;

constexpr int kW = 1920, kH = 1080;
constexpr int kAtlasW = 2048, kAtlasH = 2048;
constexpr std::uint32_t kClear = 0xFF202020u;
constexpr double kBoundSeconds = 2.0;

struct Scene {
  std::vector<DrawCmd> cmds;
  std::vector<std::uint8_t> glyphs = vesk_bench::ui_scene::glyph_atlas(kAtlasW, kAtlasH);
  std::vector<std::uint8_t> images = vesk_bench::ui_scene::image_atlas();
  Scene() {
    for (const auto& it : vesk_bench::ui_scene::ui_frame_items(kW, kH, kAtlasW, kAtlasH))
      cmds.push_back(vesk_bench::ui_scene::command(it, kAtlasW, kAtlasH));
  }
};

const Scene& scene() {
  static const Scene s;
  return s;
}

void BM_Executor(benchmark::State& state) {
  const Scene& s = scene();
  standin::Session session;
  auto config = standin::config();
  config.execute = true;
  config.bands = 1;
  standin::configure(config);
  // Off-screen: a window's swap chain would copy every frame it shows.
  auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
  if (!b) {
    state.SkipWithError(b.error().text().c_str());
    return;
  }
  const welmo_hal::helpers::PixelRect glyph_all[] = {{0, 0, kAtlasW, kAtlasH}};
  const welmo_hal::helpers::PixelRect image_all[] = {{0, 0, 256, 256}};
  const welmo_hal::helpers::PixelRect damage[] = {{0, 0, kW, kH}};
  welmo_hal::backend::FrameInput f;
  f.commands = s.cmds;
  f.damage = damage;
  f.glyph = {s.glyphs, kAtlasW, kAtlasH, glyph_all};
  f.color = {s.images, 256, 256, image_all};
  f.clear_color = kClear;
  // The first frame uploads the atlases; the timed ones draw the same list
  // again (its damage keeps them from being skipped).
  if (!(*b)->render(f, welmo_hal::backend::MeshLayer{})) state.SkipWithError("render failed");
  f.glyph.dirty = {};
  f.color.dirty = {};
  for (auto _ : state) {
    if (!(*b)->render(f, welmo_hal::backend::MeshLayer{})) state.SkipWithError("render failed");
    standin::clear_trace();
  }
  state.counters["draw_calls"] = (*b)->frame_stats().draw_calls;
}

void BM_CpuRasteriser(benchmark::State& state) {
  const Scene& s = scene();
  const welmo_cpu::renderer::AtlasViews views{{s.glyphs.data(), s.glyphs.size(), kAtlasW, kAtlasH},
                                              {s.images.data(), s.images.size(), 256, 256}};
  auto r = welmo_cpu::renderer::CpuRenderer::make(kW, kH);
  const std::vector<welmo_core::damage::DamageRect> full = {{0, 0, kW, kH}};
  for (auto _ : state) {
    welmo_cpu::tile::render_tiles(r, s.cmds, full, kClear, views, {}, {}, nullptr, false);
    benchmark::DoNotOptimize(r.pixels.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("UiFrame/Executor/OneThread", BM_Executor)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);
  benchmark::RegisterBenchmark("UiFrame/CpuRasteriser/OneThread", BM_CpuRasteriser)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  const double executor_ms = reporter.time("UiFrame/Executor/OneThread/iterations:5/real_time");
  const double cpu_ms = reporter.time("UiFrame/CpuRasteriser/OneThread/real_time");
  std::printf("executor: %.1f ms per frame\ncpu rasteriser: %.2f ms per frame\n", executor_ms, cpu_ms);
  std::printf("ratio: %.3f\n", executor_ms > 0 ? kBoundSeconds * 1000.0 / executor_ms : 0.0);
  return 0;
}
