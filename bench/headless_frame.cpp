// One window frame through the whole runner, headless: a screen of about 200
// nodes (panels of labels and buttons, as welmo_frame builds its own) at
// 1280 x 760, drawn by the CPU renderer. Three cases: an undamaged frame (the
// same screen again), a caret blink (one small node toggles) and a full frame
// (a full redraw every frame), and the undamaged screen again with the
// developer tools open (their telemetry and metrics windows redraw every
// frame). Prints the median build, layout, raster and total microseconds
// per case against the 8.33 ms budget of a 120 Hz frame.
// There is no public reference for this, so no ratio line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-widgets/devtools/devtools.hpp"
#include "welmo/runner.hpp"

namespace {

using namespace welmo_core;

constexpr std::size_t kPerPanel = 20;
constexpr std::size_t kLeaves = 190;

enum class Case : std::uint8_t { Undamaged, CaretBlink, Full, Devtools };

class ScreenApp final : public welmo::runner::WelmoApp {
 public:
  explicit ScreenApp(const Case* which) : which_(which) {
    for (std::size_t i = 0; i < kLeaves; ++i) labels_.push_back("item " + std::to_string(i));
    label_.kind = welmo_core::context::WidgetKind::Label;
    button_.kind = welmo_core::context::WidgetKind::Button;
    button_.interactive = 1;
    button_.focusable = 1;
    panel_.mode = welmo_layout::style::LayoutMode::Column;
    panel_.overflow_y = welmo_layout::style::Overflow::Scroll;
    panel_.height = welmo_layout::style::SizeSpec::px(240);
  }
  void on_start(std::uintptr_t, welmo_platform::WindowAlive) override {}
  void frame(welmo::frame::FrameEnv& env) override {
    welmo_core::context::Context& ctx = env.ctx;
    ++n_;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (i % kPerPanel == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, panel_, context::kInheritLayer);
      }
      ctx.add_leaf(labels_[i], labels_[i], i % 5 == 0 ? button_ : label_, sizer_);
    }
    ctx.end_container();
    if (*which_ == Case::CaretBlink) ctx.add_leaf("caret", n_ % 2 == 0 ? "|" : " ", label_, sizer_);
    if (*which_ == Case::Full) {
      welmo_core::frame_start::RunnerCommand full;
      full.kind = welmo_core::frame_start::RunnerCommand::Kind::FullRedraw;
      ctx.runner_commands.push_back(full);
    }
  }

 private:
  const Case* which_;
  std::uint64_t n_ = 0;
  welmo_layout::types::BuiltinTextSizer sizer_;
  std::vector<std::string> labels_;
  welmo_core::context::LeafOptions label_;
  welmo_core::context::LeafOptions button_;
  welmo_layout::style::LayoutStyle panel_;
};

struct Figures {
  std::vector<double> build, layout, raster, total;
};
std::map<Case, Figures> g_figures;

void run(benchmark::State& state, Case which) {
  Case current = which;
  welmo::run_options::WindowOptions options;
  options.inner_size = {1280, 760};
  options.software_rendering = true;
  welmo::runner::RunnerSeams seams;
  const auto tools = welmo_widgets::devtools::install_devtools(seams.hooks);
  tools->open = which == Case::Devtools;
  auto runner = welmo::runner::Runner::make(std::make_unique<ScreenApp>(&current), options, std::move(seams));
  runner->on_window_attached({welmo_hal::backend::SurfaceHandle::kNone, 0, 0}, 1280, 760, 1.0f, 0, nullptr);
  for (int i = 0; i < 4; ++i) (void)runner->redraw(1.0f / 120.0f);
  Figures& f = g_figures[which];
  for (auto _ : state) {
    const auto out = runner->redraw(1.0f / 120.0f);
    benchmark::DoNotOptimize(out.state);
    const auto& s = runner->frame_stats();
    f.build.push_back(s.build_us);
    f.layout.push_back(static_cast<double>(s.layout_us));
    f.raster.push_back(static_cast<double>(s.raster_us));
    f.total.push_back(static_cast<double>(s.build_us) + s.present_us);
  }
}

void BM_Undamaged(benchmark::State& state) { run(state, Case::Undamaged); }
void BM_CaretBlink(benchmark::State& state) { run(state, Case::CaretBlink); }
void BM_Full(benchmark::State& state) { run(state, Case::Full); }
BENCHMARK(BM_Undamaged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaretBlink)->Unit(benchmark::kMicrosecond);
void BM_Devtools(benchmark::State& state) { run(state, Case::Devtools); }
BENCHMARK(BM_Full)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Devtools)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  std::printf("median us per frame at 1280 x 760 (budget 8333)\n");
  std::printf("%-12s %8s %8s %8s %8s\n", "case", "build", "layout", "raster", "total");
  const std::pair<Case, const char*> names[] = {
      {Case::Undamaged, "undamaged"}, {Case::CaretBlink, "caret blink"}, {Case::Full, "full"},
      {Case::Devtools, "devtools"}};
  for (const auto& [c, name] : names) {
    const Figures& f = g_figures[c];
    std::printf("%-12s %8.0f %8.0f %8.0f %8.0f\n", name, median(f.build), median(f.layout), median(f.raster),
                median(f.total));
  }
  return 0;
}
