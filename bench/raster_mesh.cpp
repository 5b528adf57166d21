// Triangle meshes on the CPU rasteriser against cairo: 20 000 solid-colour
// triangles on a 1920 x 1080 frame, ours on one thread and on the full
// raster pool, cairo filling each triangle on an image surface without
// anti-aliasing on one thread. Each iteration clears the frame first, both
// sides alike. Prints, last, "ratio: X": cairo's time divided by ours on
// one thread (higher is better).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "tile.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/renderer.hpp"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kTriangles = 20000;

// Each triangle owns three consecutive vertices and the indices simply count up, which lets
// BM_Cairo walk the vertices without reading the indices.
struct Triangles {
  std::vector<welmo_math::mesh::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};

// Triangles of 8 to 72 px across, spread over the frame; a quarter of them
// translucent. Colours R in the low byte.
const Triangles& triangles() {
  // Built once, on the first call, and shared afterwards, so both renderers draw the same
  // triangles. The benchmarks call this before their loops, which keeps the construction out of
  // the timing.
  static const Triangles t = [] {
    Triangles out;
    std::uint64_t s = 2026;
    const auto next = [&] { return vesk_testing::splitmix64(s); };
    for (int i = 0; i < kTriangles; ++i) {
      const float cx = static_cast<float>(next() % kW), cy = static_cast<float>(next() % kH);
      const float size = 8.0f + static_cast<float>(next() % 64);
      const std::uint64_t c = next();
      const std::uint32_t alpha = c % 4 == 0 ? 160u : 255u;
      const std::uint32_t colour = static_cast<std::uint32_t>(c & 0xFFFFFFu) | (alpha << 24);
      for (int k = 0; k < 3; ++k) {
        // Each corner lands within half of size from the centre: a draw of 250 with size 40 gives
        // (0.25 - 0.5) * 40 = -10. Corners are independent, so triangles come in either winding,
        // can be thin slivers and may cross the frame's edge.
        const float dx = (static_cast<float>(next() % 1000) / 1000.0f - 0.5f) * size;
        const float dy = (static_cast<float>(next() % 1000) / 1000.0f - 0.5f) * size;
        out.vertices.push_back({cx + dx, cy + dy, 0, 0, colour});
      }
      const auto b = static_cast<std::uint32_t>(3 * i);
      out.indices.insert(out.indices.end(), {0 + b, 1 + b, 2 + b});
    }
    return out;
  }();
  return t;
}

void BM_Ours(benchmark::State& state, bool pool) {
  const Triangles& t = triangles();
  welmo_math::mesh::MeshItem draw{};
  draw.vertex_count = static_cast<std::uint32_t>(t.vertices.size());
  draw.index_count = static_cast<std::uint32_t>(t.indices.size());
  // The first two clip entries stay 0 from the initialiser, so the clip spans the whole frame.
  draw.clip[2] = kW;
  draw.clip[3] = kH;
  // The batch is given a pointer to draw, which therefore has to live until the loop ends.
  const welmo_cpu::renderer::MeshBatch batch{t.vertices, t.indices, {}, {&draw, 1}, 0};
  welmo_cpu::renderer::CpuRenderer r = welmo_cpu::renderer::CpuRenderer::make(kW, kH);
  const std::vector<welmo_core::damage::DamageRect> damage = {{0, 0, kW, kH}};
  for (auto _ : state) {
    welmo_cpu::tile::render_tiles(r, {}, damage, 0xFF202020u, {}, {}, {}, &batch, pool);
    benchmark::DoNotOptimize(r.pixels.data());
  }
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTriangles, benchmark::Counter::kIsRate);
}

void BM_Cairo(benchmark::State& state) {
  const Triangles& t = triangles();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (auto _ : state) {
    // The operator is context state and is still OVER from the previous iteration, so it is set
    // again for the clear.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0, 1);
    cairo_paint(cr);
    // Needed for the translucent quarter: under SOURCE they would replace what lies below them
    // instead of blending with it.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (std::size_t i = 0; i + 2 < t.vertices.size(); i += 3) {
      // All three corners carry the same colour, so the first one's is enough. An alpha byte of
      // 160 becomes 160 / 255, about 0.63.
      const std::uint32_t c = t.vertices[i].colour;
      cairo_set_source_rgba(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
                            (c >> 24) / 255.0);
      cairo_move_to(cr, t.vertices[i].x, t.vertices[i].y);
      cairo_line_to(cr, t.vertices[i + 1].x, t.vertices[i + 1].y);
      cairo_line_to(cr, t.vertices[i + 2].x, t.vertices[i + 2].y);
      cairo_close_path(cr);
      // Filling also clears the path, so the next triangle starts from an empty one. One fill per
      // triangle keeps its own colour and the drawing order where triangles overlap.
      cairo_fill(cr);
    }
    // Cairo requires a flush before the pixel data are accessed directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTriangles, benchmark::Counter::kIsRate);
}

// All three runs share the millisecond unit, because the ratios divide the reported times without
// converting them.
BENCHMARK_CAPTURE(BM_Ours, OneThread, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, Pool, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cairo)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  // The reporter compares wall-clock time, so the work of the pool's threads shows up as a shorter
  // iteration. If a filter leaves out either run, the ratio prints as 0.000.
  std::printf("ratio pool (cairo / ours, full pool): %.3f\n", reporter.ratio("BM_Cairo", "BM_Ours/Pool"));
  std::printf("ratio: %.3f\n", reporter.ratio("BM_Cairo", "BM_Ours/OneThread"));
  return 0;
}
