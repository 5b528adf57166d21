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
// node.
//
// Other work on this machine slows every frame for stretches of a few
// milliseconds to seconds, and not both libraries by the same factor, so a
// figure that sets one case against another comes from cases timed in the
// same moment: every case keeps its screen and context for the whole run,
// and the cases run back to back in rounds of a fraction of a second (the
// order reversed every other round), each frame timed on its own and a
// case's figure in a round the median of its frames. Each round prints its
// figures: Welmo's and ImGui's steady 5k frames and their ratio, Welmo's
// steady 20k frame over its 5k one, the cost per changed node at 5k and 20k
// (the sparse frame over the steady one), and a register-only loop timed
// before and after the round, which shows a round the machine slowed. Then
// the median over the rounds of each case's microseconds per frame and of
// each per-round figure, and last "ratio: X", the median of the rounds'
// ImGui / Welmo steady 5k frames (higher is better for Welmo).
// WELMO_BENCH_ROUNDS sets the rounds (5), WELMO_BENCH_FRAMES the frames
// timed per case and round (15). For a profiler, WELMO_BENCH_ONLY=steady,
// sparse or changing with WELMO_BENCH_NODES (5000) runs that one Welmo case
// alone: Screen::frame called WELMO_BENCH_FRAMES times after the warm-up,
// with no timing and no output.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sample_stats.hpp"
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

  // Every case keeps its own context for the whole run, so each frame makes
  // its own current.
  void frame(std::uint64_t n, bool changing) {
    ImGui::SetCurrentContext(ctx);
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

using Clock = std::chrono::steady_clock;
using vesk_bench::env_count;
using vesk_bench::median;

enum class Library { Welmo, ImGui };
// Sparse: exactly kChangedNodes labels change a frame (Welmo only).
enum class Screenful { Steady, Changing, Sparse };

// One case with its screen and context kept from the first frame to the
// last, warmed once so that its lists and tables are built.
struct Case {
  Library library;
  Screenful screenful;
  std::size_t nodes;
  std::function<void()> frame;
  std::size_t changed = 0;  // labels changing a frame
  std::vector<double> round_us;  // the median frame of each round
};

Case make_case(Library library, Screenful screenful, std::size_t nodes) {
  Case c{library, screenful, nodes, {}, 0, {}};
  if (library == Library::Welmo) {
    auto screen = std::make_shared<Screen>(nodes);
    if (screenful == Screenful::Changing) screen->change_every_other();
    if (screenful == Screenful::Sparse) screen->change_exactly(kChangedNodes);
    c.changed = screen->changed_labels();
    auto ctx = std::make_shared<welmo_core::context::Context>(welmo_core::context::Context::make(1920, 1080, 1.0f));
    c.frame = [screen, ctx, n = std::uint64_t{0}]() mutable { screen->frame(*ctx, n++); };
  } else {
    auto screen = std::make_shared<ImGuiScreen>(nodes);
    const bool changing = screenful == Screenful::Changing;
    c.frame = [screen, changing, n = std::uint64_t{0}]() mutable { screen->frame(n++, changing); };
  }
  for (int i = 0; i < 3; ++i) c.frame();
  return c;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The median of `frames` frames each timed alone, after untimed ones: a case
// that follows another takes several frames (about eight, at 5k as at 20k)
// to come back to its own steady time.
constexpr int kWarmFrames = 10;

double time_frames(Case& c, std::size_t frames) {
  for (int i = 0; i < kWarmFrames; ++i) c.frame();
  std::vector<double> us;
  us.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto start = Clock::now();
    c.frame();
    us.push_back(micros(Clock::now() - start));
  }
  return median(std::move(us));
}

// Eight rotate-xor-add chains that stay in registers, timed before and
// after each round: they touch no memory and keep every integer unit busy,
// so they slow when the core is shared with other work, as in the stretches
// in which frames of both libraries run slower (a single chain, bound by its
// own latency, does not).
inline void canary_step(std::uint64_t& x) {
  x = ((x << 7) | (x >> 57)) ^ (x + 0x9e3779b97f4a7c15u);
  asm volatile("" : "+r"(x));
}

double canary_us() {
  std::vector<double> us;
  for (int run = 0; run < 5; ++run) {
    std::uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    const auto start = Clock::now();
    for (int i = 0; i < 100'000; ++i) {
      canary_step(a), canary_step(b), canary_step(c), canary_step(d);
      canary_step(e), canary_step(f), canary_step(g), canary_step(h);
    }
    us.push_back(micros(Clock::now() - start));
    benchmark::DoNotOptimize(a ^ b ^ c ^ d ^ e ^ f ^ g ^ h);
  }
  return median(std::move(us));
}

// Per-round figures of one round, and the cost per changed node: the sparse
// frame over the steady one of the same round.
struct Round {
  double welmo_5k = 0, imgui_5k = 0, welmo_20k = 0;
  double ratio = 0, scale = 0, per_node_5k = 0, per_node_20k = 0;
  double canary_before = 0, canary_after = 0;
};

}  // namespace

int main() {
  const std::size_t round_count = env_count("WELMO_BENCH_ROUNDS", 5);
  const std::size_t frames = env_count("WELMO_BENCH_FRAMES", 15);
  if (const char* only = std::getenv("WELMO_BENCH_ONLY"); only != nullptr) {
    const std::string which = only;
    const Screenful screenful = which == "sparse" ? Screenful::Sparse
                                : which == "changing" ? Screenful::Changing
                                                      : Screenful::Steady;
    Case c = make_case(Library::Welmo, screenful, env_count("WELMO_BENCH_NODES", 5000));
    for (int i = 0; i < kWarmFrames; ++i) c.frame();
    for (std::size_t i = 0; i < frames; ++i) c.frame();
    return 0;
  }
  // The cases that make up the per-round figures first and next to the ones
  // they are set against, then the rest.
  std::vector<Case> cases;
  using Spec = std::tuple<Library, Screenful, std::size_t>;
  for (const auto& [library, screenful, nodes] : std::initializer_list<Spec>{
           {Library::Welmo, Screenful::Sparse, 5000},
           {Library::Welmo, Screenful::Steady, 5000},
           {Library::ImGui, Screenful::Steady, 5000},
           {Library::Welmo, Screenful::Steady, 20000},
           {Library::Welmo, Screenful::Sparse, 20000},
           {Library::ImGui, Screenful::Steady, 20000},
           {Library::Welmo, Screenful::Steady, 1000},
           {Library::ImGui, Screenful::Steady, 1000},
           {Library::Welmo, Screenful::Changing, 1000},
           {Library::ImGui, Screenful::Changing, 1000},
           {Library::Welmo, Screenful::Changing, 5000},
           {Library::ImGui, Screenful::Changing, 5000},
           {Library::Welmo, Screenful::Changing, 20000},
           {Library::ImGui, Screenful::Changing, 20000},
       }) {
    cases.push_back(make_case(library, screenful, nodes));
  }
  const auto find = [&](Library library, Screenful screenful, std::size_t nodes) -> Case& {
    for (Case& c : cases) {
      if (c.library == library && c.screenful == screenful && c.nodes == nodes) return c;
    }
    std::abort();
  };
  Case& welmo_5k = find(Library::Welmo, Screenful::Steady, 5000);
  Case& imgui_5k = find(Library::ImGui, Screenful::Steady, 5000);
  Case& welmo_20k = find(Library::Welmo, Screenful::Steady, 20000);
  Case& sparse_5k = find(Library::Welmo, Screenful::Sparse, 5000);
  Case& sparse_20k = find(Library::Welmo, Screenful::Sparse, 20000);

  std::printf("%zu rounds of %zu frames a case; us per frame, median of the round's frames\n", round_count, frames);
  std::printf("round  welmo 5k  imgui 5k  ratio  welmo 20k  20k/5k  us/changed 5k    20k  canary us before / after\n");
  std::vector<Round> rounds;
  for (std::size_t r = 0; r < round_count; ++r) {
    Round round;
    round.canary_before = canary_us();
    // Reversed every other round, so that no case always runs first or
    // always after the same neighbour.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Case& c = cases[r % 2 == 0 ? i : cases.size() - 1 - i];
      c.round_us.push_back(time_frames(c, frames));
    }
    round.canary_after = canary_us();
    round.welmo_5k = welmo_5k.round_us.back();
    round.imgui_5k = imgui_5k.round_us.back();
    round.welmo_20k = welmo_20k.round_us.back();
    round.ratio = round.welmo_5k > 0 ? round.imgui_5k / round.welmo_5k : 0;
    round.scale = round.welmo_5k > 0 ? round.welmo_20k / round.welmo_5k : 0;
    round.per_node_5k = (sparse_5k.round_us.back() - round.welmo_5k) / static_cast<double>(sparse_5k.changed);
    round.per_node_20k = (sparse_20k.round_us.back() - round.welmo_20k) / static_cast<double>(sparse_20k.changed);
    std::printf("%5zu  %8.1f  %8.1f  %5.3f  %9.1f  %6.2f  %13.3f  %5.3f  %16.0f / %.0f\n", r + 1, round.welmo_5k,
                round.imgui_5k, round.ratio, round.welmo_20k, round.scale, round.per_node_5k, round.per_node_20k,
                round.canary_before, round.canary_after);
    rounds.push_back(round);
  }
  const auto over_rounds = [&](double Round::*field) {
    std::vector<double> v;
    for (const Round& r : rounds) v.push_back(r.*field);
    return median(std::move(v));
  };

  std::printf("median us per frame        welmo    imgui\n");
  for (const auto& [screenful, what] :
       {std::pair{Screenful::Steady, "Steady"}, std::pair{Screenful::Changing, "Changing"}}) {
    for (const std::size_t n : {1000u, 5000u, 20000u}) {
      const double w = median(find(Library::Welmo, screenful, n).round_us);
      const double g = median(find(Library::ImGui, screenful, n).round_us);
      std::printf("%-9s %6zu items   %8.1f %8.1f\n", what, n, w, g);
    }
  }
  for (const auto& [sparse, per_node] :
       {std::pair{&sparse_5k, &Round::per_node_5k}, std::pair{&sparse_20k, &Round::per_node_20k}}) {
    std::printf("%zu of %5zu changing  %8.1f us, %.3f us per changed node over the steady frame\n", sparse->changed,
                sparse->nodes, median(sparse->round_us), over_rounds(per_node));
  }
  std::printf("welmo steady 20000 / 5000 items: %.2f\n", over_rounds(&Round::scale));
  std::printf("ratio: %.3f\n", over_rounds(&Round::ratio));
  return 0;
}
