// The rasteriser's row kernels per processor variant against pixman, and a
// scene of rounded rectangles, gradients and A8 glyph masks against cairo
// image surfaces, both single-threaded on equal areas:
//   blend_row_over  vs  pixman OVER a8r8g8b8 onto a8r8g8b8
//   fill_row_solid  vs  pixman OVER of a solid fill
//   fill_row_mask   vs  pixman OVER of a solid source through an a8 mask
// Counters report Gpixel/s. Prints, last, "ratio: X": pixman's time divided
// by ours for blend_row_over on AVX2 (higher is better).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "oslayer/cpu_features.hpp"
#include "ratio_reporter.hpp"
#include "rows.hpp"
#include "tile.hpp"
#include "ui_scene.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/renderer.hpp"

namespace {

namespace cpu = oslayer::cpu_features;
namespace tile = welmo_cpu::tile;
using cpu::Level;

// BM_Pixman and the row kernels both cover these 65,536 pixels an iteration, so their times divide
// directly into a ratio. kW also serves as the byte stride of the A8 mask, which pixman needs as a
// multiple of 4.
constexpr int kW = 256, kH = 256;  // 64 Ki pixels an iteration

std::vector<std::uint32_t> premultiplied(std::uint64_t seed) {
  std::vector<std::uint32_t> v(kW * kH);
  for (auto& p : v) {
    const auto r = static_cast<std::uint32_t>(vesk_testing::splitmix64(seed));
    const std::uint32_t a = r % 4 == 0 ? 255 : (r >> 8) & 0xFF;
    // The modulo holds each channel at or below alpha, as premultiplied pixels require: with a =
    // 100, a byte of 230 becomes 230 % 101 = 28.
    const auto c = [&](int s) { return a == 0 ? 0u : ((r >> s) & 0xFF) % (a + 1); };
    p = (a << 24) | (c(16) << 16) | (c(20) << 8) | c(24);
  }
  return v;
}

std::vector<std::uint8_t> coverage_mask() {
  std::vector<std::uint8_t> m(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Glyph-like: mostly empty or full, soft at the strokes.
      const int v = ((x * 7 + y * 3) % 23) * 40 - 300;
      // The remainder runs from 0 to 22, so v spans -300 to 580 and needs the clamp before the
      // cast to a byte. Remainders 0 to 7 give 0, 8 to 13 give 20 to 220 in steps of 40, and 14 to
      // 22 give 255.
      m[y * kW + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return m;
}

// Call this after the timing loop, when iterations() holds the final count. The product is in
// double from its first factor on, so no integer overflows; 1000 iterations make 0.065536 Gpixel
// before the library divides by time.
void pixels_counter(benchmark::State& state) {
  state.counters["Gpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e9,
                                                  benchmark::Counter::kIsRate);
}

// Runs the body with the processor features cut to `level`.
struct Forced {
  // The destructor clears the forced level even when the request was refused, so an early return
  // leaves nothing forced for the next benchmark.
  explicit Forced(Level level) : ok(cpu::force_level(level)) {}
  ~Forced() { cpu::clear_forced_level(); }
  bool ok;
};

template <class F>
void ours(benchmark::State& state, Level level, F&& body) {
  Forced forced(level);
  if (!forced.ok) {
    // RatioReporter stores no time for a run that ends in an error, so a ratio that names it
    // prints as 0.000.
    state.SkipWithError("the processor lacks this level");
    return;
  }
  for (auto _ : state) body();
  pixels_counter(state);
}

void BM_BlendRowOver(benchmark::State& state, Level level) {
  // Both buffers are filled before the timing starts. dst is not refilled between iterations: from
  // the second one on, src is blended over the previous result.
  auto dst = premultiplied(1);
  const auto src = premultiplied(2);
  ours(state, level, [&] {
    for (int y = 0; y < kH; ++y) tile::blend_row_over(&dst[y * kW], kW, &src[y * kW], kW);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_FillRowSolid(benchmark::State& state, Level level) {
  auto dst = premultiplied(3);
  ours(state, level, [&] {
    for (int y = 0; y < kH; ++y) tile::fill_row_solid(&dst[y * kW], kW, 0xC0604020u);
    benchmark::DoNotOptimize(dst.data());
  });
}

void BM_FillRowMask(benchmark::State& state, Level level) {
  auto dst = premultiplied(4);
  const auto mask = coverage_mask();
  ours(state, level, [&] {
    for (int y = 0; y < kH; ++y) tile::fill_row_mask(&dst[y * kW], kW, &mask[y * kW], kW, 0xE0308040u);
    benchmark::DoNotOptimize(dst.data());
  });
}

struct PixmanImage {
  pixman_image_t* image = nullptr;
  ~PixmanImage() {
    if (image != nullptr) pixman_image_unref(image);
  }
};

void BM_Pixman(benchmark::State& state, int which) {
  auto dst_bits = premultiplied(5);
  auto src_bits = premultiplied(6);
  auto mask_bits = coverage_mask();
  // The image works on the vector's memory in place, with its stride in bytes. The vectors are
  // declared before the images, so the images are released first.
  PixmanImage dst{pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dst_bits.data(), kW * 4)};
  PixmanImage src;
  PixmanImage mask;
  if (which == 0) {
    src.image = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src_bits.data(), kW * 4);
  } else {
    // 0xC0604020 premultiplied, and the mask's straight colour 0xE0308040.
    const pixman_color_t solid = which == 1 ? pixman_color_t{0x6060, 0x4040, 0x2020, 0xC0C0}
                                            : pixman_color_t{0x3535, 0x7070, 0x2A2A, 0xE0E0};
    // A solid fill has no bounds and covers whatever area is composited. Channels are 16 bits
    // wide, with each byte repeated: 0xC0 becomes 0xC0C0.
    src.image = pixman_image_create_solid_fill(&solid);
  }
  if (which == 2) {
    // The cast only satisfies the parameter type; the data stay one byte a pixel, hence a stride
    // of kW and not kW * 4.
    mask.image = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<std::uint32_t*>(mask_bits.data()), kW);
  }
  for (auto _ : state) {
    // For cases 0 and 1 mask.image is still null, which pixman takes as no mask.
    pixman_image_composite32(PIXMAN_OP_OVER, src.image, mask.image, dst.image, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst_bits.data());
  }
  pixels_counter(state);
}

// ---- the scene ----

constexpr int kSceneW = 512, kSceneH = 384;
constexpr int kAtlasW = 256, kAtlasH = 64;

using vesk_bench::ui_scene::Item;
using enum vesk_bench::ui_scene::Kind;

// Rounded rectangles, linear gradients and glyphs.
std::vector<Item> scene_items() {
  std::vector<Item> items;
  // The fixed seed gives both scene benchmarks the same items. Moving a draw to another place in
  // the loop changes the scene for both.
  std::uint64_t s = 99;
  const auto next = [&](int n) { return static_cast<float>(vesk_testing::splitmix64(s) % static_cast<std::uint64_t>(n)); };
  for (int i = 0; i < 300; ++i) {
    // Of every ten items two are rectangles, one is a gradient and seven are glyphs: 60, 30 and
    // 210 of the 300.
    const auto kind = i % 10 < 2 ? kRect : (i % 10 < 3 ? kLinear : kGlyph);
    Item it{};
    it.kind = kind;
    if (kind == kGlyph) {
      // The margins keep glyphs inside the frame: at most 499 + 9 = 508 of 512 across and 367 + 13
      // = 380 of 384 down.
      it.x = next(kSceneW - 12);
      it.y = next(kSceneH - 16);
      it.w = 9;
      it.h = 13;
      it.u = next(kAtlasW - 10);
      it.v = next(kAtlasH - 14);
    } else {
      // The fractions put edges between whole pixels. Unlike the glyphs, these shapes can pass the
      // frame's edge, up to 471.5 + 139 = 610.5 against 512, and need clipping.
      it.x = next(kSceneW - 40) + 0.5f;
      it.y = next(kSceneH - 30) + 0.25f;
      it.w = 20 + next(120);
      it.h = 16 + next(60);
      it.r = 2 + next(10);
    }
    it.colour = 0xFF000000u | static_cast<std::uint32_t>(vesk_testing::splitmix64(s) & 0xFFFFFF);
    it.colour2 = 0xFF000000u | static_cast<std::uint32_t>(vesk_testing::splitmix64(s) & 0xFFFFFF);
    items.push_back(it);
  }
  return items;
}

std::vector<std::uint8_t> glyph_atlas() { return vesk_bench::ui_scene::glyph_atlas(kAtlasW, kAtlasH); }

void BM_SceneOurs(benchmark::State& state) {
  const auto items = scene_items();
  const auto atlas = glyph_atlas();
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds;
  for (const Item& it : items) cmds.push_back(vesk_bench::ui_scene::command(it, kAtlasW, kAtlasH));
  welmo_cpu::renderer::CpuRenderer r = welmo_cpu::renderer::CpuRenderer::make(kSceneW, kSceneH);
  const welmo_cpu::renderer::AtlasViews views{{atlas.data(), atlas.size(), kAtlasW, kAtlasH}, {}};
  const std::vector<welmo_core::damage::DamageRect> damage = {{0, 0, kSceneW, kSceneH}};
  for (auto _ : state) {
    tile::render_tiles(r, cmds, damage, 0xFF202020u, views, {}, {}, nullptr, false);
    benchmark::DoNotOptimize(r.pixels.data());
  }
  // pixels_counter assumes 256 x 256, so the scene counts its own area. Overlapping items add
  // nothing to it.
  state.counters["Gpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSceneW * kSceneH / 1e9,
                                                  benchmark::Counter::kIsRate);
}

void BM_SceneCairo(benchmark::State& state) {
  vesk_bench::ui_scene::run_cairo(state, scene_items(), kSceneW, kSceneH, glyph_atlas(), kAtlasW, kAtlasH);
  state.counters["Gpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSceneW * kSceneH / 1e9,
                                                  benchmark::Counter::kIsRate);
}

// The capture name becomes part of the run's name, as in "BM_BlendRowOver/Avx2", and main looks
// runs up by that text; rename both together.
BENCHMARK_CAPTURE(BM_BlendRowOver, Scalar, Level::Scalar);
BENCHMARK_CAPTURE(BM_BlendRowOver, Wide4, Level::Wide4);
BENCHMARK_CAPTURE(BM_BlendRowOver, Avx2, Level::Avx2);
BENCHMARK_CAPTURE(BM_Pixman, Over, 0);
BENCHMARK_CAPTURE(BM_FillRowSolid, Scalar, Level::Scalar);
BENCHMARK_CAPTURE(BM_FillRowSolid, Wide4, Level::Wide4);
BENCHMARK_CAPTURE(BM_FillRowSolid, Avx2, Level::Avx2);
BENCHMARK_CAPTURE(BM_Pixman, Solid, 1);
BENCHMARK_CAPTURE(BM_FillRowMask, Scalar, Level::Scalar);
BENCHMARK_CAPTURE(BM_FillRowMask, Avx2, Level::Avx2);
BENCHMARK_CAPTURE(BM_Pixman, Mask, 2);
// The reporter keeps times in each benchmark's own unit and divides them as they are, so the two
// scene runs must share one.
BENCHMARK(BM_SceneOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneCairo)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  std::printf("ratio fill_row_solid Avx2 (pixman / ours): %.3f\n",
              reporter.ratio("BM_Pixman/Solid", "BM_FillRowSolid/Avx2"));
  std::printf("ratio fill_row_mask Avx2 (pixman / ours): %.3f\n",
              reporter.ratio("BM_Pixman/Mask", "BM_FillRowMask/Avx2"));
  std::printf("ratio scene (cairo / ours, one thread): %.3f\n", reporter.ratio("BM_SceneCairo", "BM_SceneOurs"));
  std::printf("ratio: %.3f\n", reporter.ratio("BM_Pixman/Over", "BM_BlendRowOver/Avx2"));
  return 0;
}
