// The GPU back end's per-frame helpers: the display-list hash on 10k
// commands, and the red/blue swap of a 1920 x 1080 read-back beside pixman's
// a8r8g8b8 -> a8b8g8r8 SRC composite of the same frame.
// Prints, last, "ratio: X" = pixman time / our swap time (higher is better).

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "welmo-hal/helpers.hpp"

namespace {

// One frame is 1920 x 1080 x 4 = 8,294,400 bytes, and each pixman row stride below is kWidth * 4 =
// 7680 bytes.
constexpr int kWidth = 1920, kHeight = 1080;
// Written by Collect while the benchmarks report and read by main afterwards; a benchmark that was
// filtered out leaves its 0.
double g_ours_ns = 0, g_pixman_ns = 0;

// Fills the frame with the same pattern on every call: bytes 7, 38, 69, 100 for the first pixel.
// Neighbouring bytes differ, so a channel moved to the wrong place changes the output.
std::vector<std::uint8_t> frame() {
  std::vector<std::uint8_t> f(std::size_t{kWidth} * kHeight * 4);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return f;
}

void HashDrawList10k(benchmark::State& state) {
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds(10000);
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    cmds[i].bounds[2] = static_cast<float>(i);
    // The product is cut to 32 bits: i = 2 gives 5308871522 - 4294967296 = 1013904226. The
    // multiplier is odd, so all 10,000 colours differ.
    cmds[i].colour = static_cast<std::uint32_t>(i * 2654435761u);
  }
  for (auto _ : state) benchmark::DoNotOptimize(welmo_hal::helpers::hash_draw_list(cmds));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(cmds.size() * sizeof(welmo_math::draw_cmd::DrawCmd)));
}
BENCHMARK(HashDrawList10k);

void SwapRedBlue1080p(benchmark::State& state) {
  const std::vector<std::uint8_t> src = frame();
  // Allocated before the loop, so that neither this benchmark nor the pixman one times its
  // allocations.
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    welmo_hal::helpers::swap_red_blue(src, dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
// Collect finds this run by its "ours/" prefix, so a new name must keep it.
BENCHMARK(SwapRedBlue1080p)->Name("ours/swap_red_blue_1080p");

void Pixman1080p(benchmark::State& state) {
  std::vector<std::uint8_t> src = frame();
  std::vector<std::uint8_t> dst(src.size());
  // pixman works directly on the vectors' memory, so both vectors must outlive the images; the
  // unref calls below do not free the pixels.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                               reinterpret_cast<std::uint32_t*>(src.data()), kWidth * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight,
                                               reinterpret_cast<std::uint32_t*>(dst.data()), kWidth * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(Pixman1080p)->Name("pixman/src_a8r8g8b8_to_a8b8g8r8_1080p");

// Keeps the per-iteration times of the two swap benchmarks.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      // This time is in the run's own unit. Both swaps keep the default of nanoseconds, which main
      // relies on when it divides by 1000.
      const double ns = r.GetAdjustedRealTime();
      if (name.starts_with("ours/")) g_ours_ns = ns;
      if (name.starts_with("pixman/")) g_pixman_ns = ns;
    }
    // The base class still has to print the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Same bytes as pixman, checked once before timing.
  {
    std::vector<std::uint8_t> src = frame(), ours(src.size()), theirs(src.size());
    welmo_hal::helpers::swap_red_blue(src, ours);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<std::uint32_t*>(src.data()), kWidth * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight,
                                                 reinterpret_cast<std::uint32_t*>(theirs.data()), kWidth * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(s);
    pixman_image_unref(d);
    // A single differing byte ends the program with status 1 before anything is timed.
    if (ours != theirs) {
      std::fprintf(stderr, "swap_red_blue and pixman disagree\n");
      return 1;
    }
  }
  // Initialize removes the flags it knows from argv, so what remains can be reported as
  // unrecognised.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("ours swap: %.1f us/frame\n", g_ours_ns / 1000.0);
  std::printf("pixman swap: %.1f us/frame\n", g_pixman_ns / 1000.0);
  // 3,000,000 ns for pixman against 1,500,000 ns for ours prints 2.000; without a time for ours it
  // prints 0.000 instead of dividing by zero.
  std::printf("ratio: %.3f\n", g_ours_ns > 0 ? g_pixman_ns / g_ours_ns : 0.0);
  return 0;
}
