// Welmo frame build without rendering: begin_frame, the widget calls of a
// screen of panels full of labels and buttons, end_frame with the built-in
// text estimate (layout, clips, focus, relocation, damage, previous-frame
// table). Reports microseconds per frame for 1k, 5k and 20k nodes, for a
// steady screen (every frame the same) and for one whose labels change every
// frame (every item damaged, the previous-frame table rebuilt). The time
// column is microseconds per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace {

using namespace welmo_core;

constexpr std::size_t kPerPanel = 50;

struct Screen {
  explicit Screen(std::size_t nodes) {
    // One node per label plus one per panel and the root.
    const std::size_t leaves = nodes - 1 - nodes / (kPerPanel + 1);
    for (std::size_t i = 0; i < leaves; ++i) labels.push_back("item " + std::to_string(i));
    for (std::size_t i = 0; i < 4; ++i) tick_labels.push_back("tick " + std::to_string(i));
    label.kind = WidgetKind::Label;
    button.kind = WidgetKind::Button;
    button.interactive = 1;
    button.focusable = 1;
    panel.mode = welmo_layout::LayoutMode::Column;
    panel.overflow_y = welmo_layout::Overflow::Scroll;
    panel.height = welmo_layout::SizeSpec::px(400);
  }

  void frame(Context& ctx, std::uint64_t n, bool changing) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i % kPerPanel == 0) {
        if (i != 0) ctx.end_container();
        ctx.begin_container({}, WidgetKind::Panel, panel, context::kInheritLayer);
      }
      const bool is_button = i % 5 == 0;
      // A changing screen swaps one word per label every frame.
      const std::string_view text = changing && i % 2 == 0 ? tick_labels[(n + i) % 4] : labels[i];
      ctx.add_leaf(labels[i], text, is_button ? button : label, sizer);
    }
    ctx.end_container();
    ctx.end_frame(nullptr);
  }

  welmo_layout::BuiltinTextSizer sizer;
  std::vector<std::string> labels;
  std::vector<std::string> tick_labels;
  LeafOptions label;
  LeafOptions button;
  welmo_layout::LayoutStyle panel;
};

void run(benchmark::State& state, bool changing) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  Context ctx = Context::make(1920, 1080, 1.0f);
  Screen screen(nodes);
  std::uint64_t n = 0;
  for (int i = 0; i < 3; ++i) screen.frame(ctx, n++, changing);  // warm the lists and tables
  for (auto _ : state) screen.frame(ctx, n++, changing);
  state.counters["nodes"] = static_cast<double>(ctx.stats.nodes);
  // Of the last frame: the layout solve's share of the frame.
  state.counters["layout_us"] = static_cast<double>(ctx.stats.layout_us);
  state.counters["frame_us"] = static_cast<double>(ctx.stats.frame_us);
}

void BM_FrameSteady(benchmark::State& state) { run(state, false); }
void BM_FrameChanging(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_FrameSteady)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameChanging)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
