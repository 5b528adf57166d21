// Welmo frame build without rendering, side by side with Dear ImGui building
// the same screen: panels of 50 labels and buttons each, every panel a
// scrolling child window. Welmo runs begin_frame, the widget calls and
// end_frame with the built-in text estimate (layout, clips, focus,
// relocation, damage, previous-frame table); ImGui runs NewFrame, the widgets
// and Render with no rendering back end (its draw lists are built and
// dropped) on a fixed display size and its built-in font atlas, built once.
// Each is timed for 1k, 5k and 20k items, on a steady screen (every frame the
// same) and on one whose labels change every frame; Welmo also with 1,000
// labels changing a frame on the 5k and 20k screens (exactly 1,000, spread
// over the screen), whose cost over the steady frame is printed per changed
// node. The time column is
// microseconds per frame; every case runs a few times and the median counts.
// Prints, last, "ratio: X" = ImGui time / Welmo time for the steady 5k screen.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/style_table.hpp"
#include "welmo-layout/types.hpp"

namespace {

using namespace welmo_core;

constexpr std::size_t kPerPanel = 50;
constexpr std::size_t kChangedNodes = 1000;

struct Screen {
  explicit Screen(std::size_t nodes) {
    // One node per label plus one per panel and the root.
    const std::size_t leaves = nodes - 1 - nodes / (kPerPanel + 1);
    for (std::size_t i = 0; i < leaves; ++i) labels.push_back("item " + std::to_string(i));
    changes.assign(leaves, 0);
    for (std::size_t i = 0; i < 4; ++i) tick_labels.push_back("tick " + std::to_string(i));
    label.kind = welmo_core::context::WidgetKind::Label;
    button.kind = welmo_core::context::WidgetKind::Button;
    button.interactive = 1;
    button.focusable = 1;
    // Fixed styles, interned once as a widget with a fixed style does.
    label.style_handle = welmo_layout::style_table::intern(label.style);
    button.style_handle = welmo_layout::style_table::intern(button.style);
    panel.mode = welmo_layout::style::LayoutMode::Column;
    panel.overflow_y = welmo_layout::style::Overflow::Scroll;
    panel.height = welmo_layout::style::SizeSpec::px(400);
  }

  // Which labels swap their word each frame, chosen before the frames so
  // that every case pays the same to ask: every other one on a changing
  // screen, or exactly `count` (all of them if fewer) spread evenly over
  // the screen, label i where i * count / labels steps up.
  void change_every_other() {
    for (std::size_t i = 0; i < labels.size(); ++i) changes[i] = i % 2 == 0 ? 1 : 0;
  }
  void change_exactly(std::size_t count) {
    const std::size_t all = labels.size();
    for (std::size_t i = 0; i < all; ++i) changes[i] = count >= all || (i + 1) * count / all != i * count / all ? 1 : 0;
  }
  std::size_t changed_labels() const { return static_cast<std::size_t>(std::count(changes.begin(), changes.end(), 1)); }

  void frame(welmo_core::context::Context& ctx, std::uint64_t n) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i % kPerPanel == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, panel, context::kInheritLayer);
      }
      const bool is_button = i % 5 == 0;
      const std::string_view text = changes[i] != 0 ? tick_labels[(n + i) % 4] : labels[i];
      ctx.add_leaf(labels[i], text, is_button ? button : label, sizer);
    }
    ctx.end_container();
    ctx.end_frame(nullptr);
  }

  welmo_layout::types::BuiltinTextSizer sizer;
  std::vector<std::string> labels;
  std::vector<std::string> tick_labels;
  std::vector<unsigned char> changes;
  welmo_core::context::LeafOptions label;
  welmo_core::context::LeafOptions button;
  welmo_layout::style::LayoutStyle panel;
};

void run(benchmark::State& state, bool changing) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  welmo_core::context::Context ctx = welmo_core::context::Context::make(1920, 1080, 1.0f);
  Screen screen(nodes);
  if (changing) screen.change_every_other();
  std::uint64_t n = 0;
  for (int i = 0; i < 3; ++i) screen.frame(ctx, n++);  // warm the lists and tables
  for (auto _ : state) screen.frame(ctx, n++);
  state.counters["nodes"] = static_cast<double>(ctx.stats.nodes);
  // Of the last frame: the layout solve's share of the frame.
  state.counters["layout_us"] = static_cast<double>(ctx.stats.layout_us);
  state.counters["frame_us"] = static_cast<double>(ctx.stats.frame_us);
}

// The same screen in ImGui: one full-display window holding a child window of
// 400 px per panel, labels as Text and every fifth item a Button.
struct ImGuiScreen {
  explicit ImGuiScreen(std::size_t nodes) : screen(nodes) {
    for (std::size_t i = 0; i < screen.labels.size(); i += kPerPanel) panel_names.push_back("panel " + std::to_string(i));
    IMGUI_CHECKVERSION();
    ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~ImGuiScreen() { ImGui::DestroyContext(ctx); }
  ImGuiScreen(const ImGuiScreen&) = delete;
  ImGuiScreen& operator=(const ImGuiScreen&) = delete;

  void frame(std::uint64_t n, bool changing) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    const auto& labels = screen.labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i % kPerPanel == 0) {
        if (i != 0) ImGui::EndChild();
        ImGui::BeginChild(panel_names[i / kPerPanel].c_str(), ImVec2(0, 400), true);
      }
      const std::string& text = changing && i % 2 == 0 ? screen.tick_labels[(n + i) % 4] : labels[i];
      ImGui::PushID(static_cast<int>(i));
      if (i % 5 == 0) {
        ImGui::Button(text.c_str());
      } else {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
      }
      ImGui::PopID();
    }
    if (!labels.empty()) ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }

  Screen screen;
  std::vector<std::string> panel_names;
  ImGuiContext* ctx = nullptr;
};

void run_imgui(benchmark::State& state, bool changing) {
  ImGuiScreen s(static_cast<std::size_t>(state.range(0)));
  std::uint64_t n = 0;
  for (int i = 0; i < 3; ++i) s.frame(n++, changing);
  for (auto _ : state) s.frame(n++, changing);
}

// 1,000 labels of the screen change every frame.
void BM_FrameSparse(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  welmo_core::context::Context ctx = welmo_core::context::Context::make(1920, 1080, 1.0f);
  Screen screen(nodes);
  screen.change_exactly(kChangedNodes);
  std::uint64_t n = 0;
  for (int i = 0; i < 3; ++i) screen.frame(ctx, n++);
  for (auto _ : state) screen.frame(ctx, n++);
  state.counters["changed"] = static_cast<double>(screen.changed_labels());
}

void BM_FrameSteady(benchmark::State& state) { run(state, false); }
void BM_FrameChanging(benchmark::State& state) { run(state, true); }
void BM_ImGuiSteady(benchmark::State& state) { run_imgui(state, false); }
void BM_ImGuiChanging(benchmark::State& state) { run_imgui(state, true); }

constexpr int kRepetitions = 5;
BENCHMARK(BM_FrameSteady)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_FrameChanging)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_FrameSparse)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ImGuiSteady)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
BENCHMARK(BM_ImGuiChanging)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);

// Keeps every repetition's time per iteration (microseconds) by case, and
// the library's own median where only aggregates are reported
// (--benchmark_report_aggregates_only), so the figures never read 0.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times[name].push_back(r.GetAdjustedRealTime());
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = times.find(name);
    if (it == times.end() || it->second.empty()) {
      const auto m = medians.find(name);
      return m != medians.end() ? m->second : 0.0;
    }
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
  }
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  MedianReporter reporter;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("median us per frame        welmo    imgui\n");
  for (const char* what : {"Steady", "Changing"}) {
    for (const char* n : {"1000", "5000", "20000"}) {
      const double w = reporter.median(std::string("BM_Frame") + what + "/" + n);
      const double g = reporter.median(std::string("BM_ImGui") + what + "/" + n);
      std::printf("%-9s %6s items   %8.1f %8.1f\n", what, n, w, g);
    }
  }
  for (const char* n : {"5000", "20000"}) {
    const double sparse = reporter.median(std::string("BM_FrameSparse/") + n);
    const double steady = reporter.median(std::string("BM_FrameSteady/") + n);
    std::printf("%zu of %5s changing  %8.1f us, %.3f us per changed node over the steady frame\n", kChangedNodes, n,
                sparse, (sparse - steady) / static_cast<double>(kChangedNodes));
  }
  const double w = reporter.median("BM_FrameSteady/5000");
  const double g = reporter.median("BM_ImGuiSteady/5000");
  std::printf("ratio: %.3f\n", w > 0 ? g / w : 0.0);
  return 0;
}
