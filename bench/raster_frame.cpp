// Whole CPU-rasteriser frames at 1920 x 1080: a UI frame with full damage,
// the same with about 5 % damage, the UI under four bevelled glass panels
// (backdrop builds), and a 20 000-triangle mesh; each on one thread and on
// the full raster pool, per processor variant. Reports the renderer's own
// frame_micros beside Google Benchmark's wall time. Last it prints
// "ratio: X": cairo's single-thread time for the UI scene restricted to
// rounded rectangles, gradients and A8 glyph masks, divided by ours on one
// thread for the same commands (higher is better).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "oslayer/cpu_features.hpp"
#include "ratio_reporter.hpp"
#include "tile.hpp"
#include "ui_scene.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/renderer.hpp"

namespace {

namespace cpu = oslayer::cpu_features;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr int kW = 1920, kH = 1080;
constexpr int kAtlasW = 2048, kAtlasH = 2048;

// The restricted scene keeps the kinds cairo draws, kRect to kGlyph.
using vesk_bench::ui_scene::Item;
using vesk_bench::ui_scene::Kind;
using enum vesk_bench::ui_scene::Kind;

std::vector<Item> ui_items() { return vesk_bench::ui_scene::ui_frame_items(kW, kH, kAtlasW, kAtlasH); }

// Built once and kept, because the atlas views in BM_Frame hold raw pointers into it.
const std::vector<std::uint8_t>& glyph_atlas() {
  static const std::vector<std::uint8_t> a = vesk_bench::ui_scene::glyph_atlas(kAtlasW, kAtlasH);
  return a;
}

const std::vector<std::uint8_t>& image_atlas() {
  static const std::vector<std::uint8_t> a = vesk_bench::ui_scene::image_atlas();
  return a;
}

// Keeps the items' order, which is the order they are handed to the renderer. The restricted list
// relies on the order of the Kind enumerators: whatever comes after kGlyph is dropped, so a kind
// added before it would enter the cairo comparison.
std::vector<DrawCmd> commands(const std::vector<Item>& items, bool restricted) {
  std::vector<DrawCmd> cmds;
  for (const Item& it : items) {
    if (restricted && it.kind > kGlyph) continue;
    cmds.push_back(vesk_bench::ui_scene::command(it, kAtlasW, kAtlasH));
  }
  return cmds;
}

const std::vector<DrawCmd>& ui_scene() {
  static const std::vector<DrawCmd> s = commands(ui_items(), false);
  return s;
}

const std::vector<DrawCmd>& glass_scene() {
  static const std::vector<DrawCmd> s = [] {
    // Starts from a copy of the UI scene and appends the panels, so that they come last and have
    // the UI behind them.
    std::vector<DrawCmd> out = ui_scene();
    const std::uint32_t bevel = ShadeMode::kRoundRect | RasterFlags::kGlass | RasterFlags::kGlassBevel;
    // Left, top, right and bottom in pixels; the first panel is 500 x 360. The four do not overlap
    // one another.
    const float boxes[4][4] = {{120, 100, 620, 460}, {760, 140, 1200, 420}, {1300, 500, 1800, 980}, {200, 600, 900, 1000}};
    for (const auto& b : boxes) {
      DrawCmd c{};
      for (int i = 0; i < 4; ++i) c.bounds[i] = b[i];
      // A clip far larger than the frame, so it cuts nothing off the panels.
      c.clip[0] = c.clip[1] = -1e9f;
      c.clip[2] = c.clip[3] = 1e9f;
      for (float& r : c.shape) r = 24;
      // White with a top byte, the alpha, of 0x50: 80 of 255, or about 31 %.
      c.colour = 0x50FFFFFFu;
      c.flags = bevel;
      c.extra[3] = 1;
      out.push_back(c);
    }
    return out;
  }();
  return s;
}

struct Mesh {
  std::vector<welmo_math::mesh::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  welmo_math::mesh::MeshItem draw{};
};

const Mesh& mesh() {
  static const Mesh m = [] {
    Mesh out;
    // A fixed seed gives the same mesh in every run, so times can be compared between runs.
    std::uint64_t s = 77;
    const auto next = [&] { return vesk_testing::splitmix64(s); };
    for (int i = 0; i < 20000; ++i) {
      const float cx = static_cast<float>(next() % kW), cy = static_cast<float>(next() % kH);
      const float size = 8.0f + static_cast<float>(next() % 64);
      const std::uint64_t c = next();
      // The low 24 bits are the colour and the top byte the alpha. Draws divisible by 4, about a
      // quarter, get 160 and need blending; the others are opaque at 255.
      const std::uint32_t colour = static_cast<std::uint32_t>(c & 0xFFFFFFu) | ((c % 4 == 0 ? 160u : 255u) << 24);
      for (int k = 0; k < 3; ++k) {
        // Moves a corner by up to half of `size`, which is 8 to 71, from the centre: with size 40,
        // a draw of 750 gives +10. Triangles near an edge may reach outside the frame.
        const float dx = (static_cast<float>(next() % 1000) / 1000.0f - 0.5f) * size;
        const float dy = (static_cast<float>(next() % 1000) / 1000.0f - 0.5f) * size;
        out.vertices.push_back({cx + dx, cy + dy, 0, 0, colour});
      }
      // No vertex is shared: triangle i owns 3i to 3i + 2, so triangle 2 uses 6, 7 and 8. That
      // makes 60,000 vertices and as many indices.
      const auto b = static_cast<std::uint32_t>(3 * i);
      out.indices.insert(out.indices.end(), {b, b + 1, b + 2});
    }
    out.draw.vertex_count = static_cast<std::uint32_t>(out.vertices.size());
    out.draw.index_count = static_cast<std::uint32_t>(out.indices.size());
    // The other two clip values stay 0 from the initialiser, so the clip is exactly the frame.
    out.draw.clip[2] = kW;
    out.draw.clip[3] = kH;
    return out;
  }();
  return m;
}

enum Scene { kUiFull, kUiDamage5, kGlassPanels, kMesh, kUiRestricted };

// Draws one scene at one processor level, on one thread or on the pool. Scenes and atlases are
// statics made before the timed loop, while each call makes its own renderer.
void BM_Frame(benchmark::State& state, Scene scene, bool pool, cpu::Level level) {
  // The level is a process-wide setting, so it is forced before any drawing and cleared after the
  // loop; otherwise it would carry over into whatever runs next.
  if (!cpu::force_level(level)) {
    state.SkipWithError("the processor lacks this level");
    return;
  }
  static const std::vector<DrawCmd> restricted = commands(ui_items(), true);
  const std::vector<DrawCmd>* list = &ui_scene();
  if (scene == kGlassPanels) list = &glass_scene();
  if (scene == kUiRestricted) list = &restricted;
  // The mesh scene has no draw commands; its content goes in through the batch, which the other
  // scenes pass as null.
  std::span<const DrawCmd> cmds = scene == kMesh ? std::span<const DrawCmd>{} : std::span<const DrawCmd>(*list);
  const Mesh& m = mesh();
  const welmo_cpu::renderer::MeshBatch batch{m.vertices, m.indices, {}, {&m.draw, 1}, 0};
  const welmo_cpu::renderer::AtlasViews views{{glyph_atlas().data(), glyph_atlas().size(), kAtlasW, kAtlasH},
                                    {image_atlas().data(), image_atlas().size(), 256, 256}};
  welmo_cpu::renderer::CpuRenderer r = welmo_cpu::renderer::CpuRenderer::make(kW, kH);
  const std::vector<welmo_core::damage::DamageRect> full = {{0, 0, kW, kH}};
  // About 5 % of the frame: a text field's line and its caret area.
  const std::vector<welmo_core::damage::DamageRect> small = {{740, 420, 1170, 660}};
  const auto frame = [&](std::span<const welmo_core::damage::DamageRect> damage) {
    welmo_cpu::tile::render_tiles(r, cmds, damage, 0xFF202020u, views, {}, {}, scene == kMesh ? &batch : nullptr, pool);
  };
  // An untimed full frame. It gives the 5 % case a complete picture to update and keeps the new
  // renderer's first-frame work out of the measurement.
  frame(full);
  std::uint64_t micros = 0;
  for (auto _ : state) {
    // The small rectangle spans 430 x 240 pixels, 103,200 of 2,073,600, or just under 5 %.
    frame(scene == kUiDamage5 ? std::span(small) : std::span(full));
    micros += r.stats.frame_micros;
    benchmark::DoNotOptimize(r.pixels.data());
  }
  cpu::clear_forced_level();
  // The mean of the renderer's own time per frame; the max keeps the divisor from being 0. The
  // backdrop count below is not averaged but read once, after the last frame.
  state.counters["frame_micros"] = static_cast<double>(micros) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["backdrop_builds"] = r.stats.backdrop_builds;
}

void BM_CairoUiRestricted(benchmark::State& state) {
  vesk_bench::ui_scene::run_cairo(state, ui_items(), kW, kH, glyph_atlas(), kAtlasW, kAtlasH);
}

// The names become part of the benchmark ids, so changing one breaks any command-line filter that
// uses it.
const char* level_name(cpu::Level l) {
  switch (l) {
    case cpu::Level::Scalar: return "Scalar";
    case cpu::Level::Wide4: return "Wide4";
    case cpu::Level::Avx2: return "Avx2";
    case cpu::Level::Avx2Fma: return "Avx2Fma";
    case cpu::Level::Avx512: return "Avx512";
    case cpu::Level::Avx512Vbmi: return "Avx512Vbmi";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<Scene, const char*> scenes[] = {
      {kUiFull, "UiFull"}, {kUiDamage5, "UiDamage5"}, {kGlassPanels, "GlassPanels"}, {kMesh, "Mesh20k"}};
  for (const auto& [scene, name] : scenes) {
    for (const cpu::Level level : {cpu::Level::Scalar, cpu::Level::Avx2, cpu::Level::Avx2Fma}) {
      for (const bool pool : {false, true}) {
        // Gives ids such as "Frame/UiFull/Avx2/Pool". Four scenes, three levels and two thread
        // settings make 24 benchmarks.
        const std::string id = std::string("Frame/") + name + "/" + level_name(level) + (pool ? "/Pool" : "/OneThread");
        // Wall time is what counts here, because work on pool threads does not show in the main
        // thread's CPU time. UseRealTime also adds "/real_time" to the reported name.
        benchmark::RegisterBenchmark(id.c_str(), BM_Frame, scene, pool, level)->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
  }
  // Runs on one thread because cairo does. At a processor level below Avx2Fma it is skipped with
  // an error.
  benchmark::RegisterBenchmark("Restricted/Ours/OneThread", BM_Frame, kUiRestricted, false, cpu::Level::Avx2Fma)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Restricted/Cairo", BM_CairoUiRestricted)->Unit(benchmark::kMillisecond)->UseRealTime();
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  // The names have to match the registered ones exactly, with the added "/real_time". Cairo's time
  // is on top: 30 ms against 10 ms of ours gives 3.000.
  std::printf("ratio: %.3f\n", reporter.ratio("Restricted/Cairo/real_time", "Restricted/Ours/OneThread/real_time"));
  return 0;
}
