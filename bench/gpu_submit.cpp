// Submitting a display list of 10k primitives through the GPU back end on the
// recording device: per changed frame (cull, content hash, primitive upload,
// classification and batching, present) and per unchanged frame (the skip
// path). There is no public reference for this path; the target is under
// 1 ms per changed frame, and "ratio" is that target over the measured time
// (1 or more meets it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "oslayer/d3d11/standin.hpp"
#include "welmo-hal/d3d11.hpp"

namespace {

namespace standin = oslayer::d3d11::standin;
constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr double kTargetUs = 1000.0;
double g_changed_ns = 0, g_skip_ns = 0;

// A UI-like mix: mostly plain shapes and glyph runs, some images and
// subpixel text, in bands so runs form as they would in a real frame.
std::vector<welmo_math::draw_cmd::DrawCmd> display_list(std::size_t n) {
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& c = cmds[i];
    const float x = static_cast<float>((i * 37) % (kW - 40)), y = static_cast<float>((i * 13) % (kH - 20));
    c.bounds[0] = x;
    c.bounds[1] = y;
    c.bounds[2] = x + 40;
    c.bounds[3] = y + 20;
    c.clip[2] = kW;
    c.clip[3] = kH;
    c.colour = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    c.extra[2] = c.extra[3] = 1;
    switch ((i / 16) % 8) {
      case 0: case 1: case 2: c.flags = static_cast<std::uint32_t>(i % 3); break;    // shapes
      case 3: case 4: c.flags = 4; break;                                            // glyphs
      case 5: c.flags = 6; c.colour2 = static_cast<std::uint32_t>(1 + i / 128 % 4); break;  // images
      case 6: c.flags = 5 | 0x10000; break;                                          // subpixel text
      default: c.flags = 0 | 0x80; break;                                            // effects
    }
  }
  return cmds;
}

struct Fixture {
  standin::Session session;
  std::unique_ptr<welmo_hal::d3d11::D3d11Backend> backend;
  std::vector<welmo_math::draw_cmd::DrawCmd> cmds = display_list(10000);
  Fixture() {
    // Off-screen: the stand-in window keeps a copy of every presented frame,
    // which is the recording device's cost, not the submission's.
    auto b = welmo_hal::d3d11::create_d3d11_backend(false, nullptr, kW, kH);
    if (!b) {
      std::fprintf(stderr, "%s\n", b.error().text().c_str());
      std::exit(1);
    }
    backend = std::move(*b);
  }
};

void ChangedFrame(benchmark::State& state) {
  Fixture f;
  welmo_hal::backend::FrameInput frame;
  frame.commands = f.cmds;
  std::uint32_t tick = 0;
  std::uint64_t draws = 0;
  for (auto _ : state) {
    f.cmds[0].colour = ++tick;  // a new hash every frame
    if (!f.backend->render(frame, welmo_hal::backend::MeshLayer{})) state.SkipWithError("render failed");
    draws += f.backend->frame_stats().draw_calls;
    if (tick % 16 == 0) {
      state.PauseTiming();
      standin::clear_trace();
      state.ResumeTiming();
    }
  }
  state.counters["draw_calls"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
}
BENCHMARK(ChangedFrame)->Name("changed_frame_10k")->Unit(benchmark::kMicrosecond);

void SkippedFrame(benchmark::State& state) {
  Fixture f;
  welmo_hal::backend::FrameInput frame;
  frame.commands = f.cmds;
  if (!f.backend->render(frame, welmo_hal::backend::MeshLayer{})) state.SkipWithError("render failed");
  std::uint32_t n = 0;
  for (auto _ : state) {
    if (!f.backend->render(frame, welmo_hal::backend::MeshLayer{})) state.SkipWithError("render failed");
    if (++n % 256 == 0) {
      state.PauseTiming();
      standin::clear_trace();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(SkippedFrame)->Name("skipped_frame_10k")->Unit(benchmark::kMicrosecond);

class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      const double ns = r.GetAdjustedRealTime() * 1000.0;  // reported in us
      if (name.starts_with("changed_frame")) g_changed_ns = ns;
      if (name.starts_with("skipped_frame")) g_skip_ns = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("changed frame: %.1f us (target < %.0f us)\n", g_changed_ns / 1000.0, kTargetUs);
  std::printf("skipped frame: %.1f us\n", g_skip_ns / 1000.0);
  std::printf("ratio: %.3f\n", g_changed_ns > 0 ? kTargetUs * 1000.0 / g_changed_ns : 0.0);
  return 0;
}
