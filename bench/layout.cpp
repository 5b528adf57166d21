// The layout solve on synthetic frames of 1k, 5k and 10k nodes: nested rows and
// columns of labels (some wrapping, measured through BuiltinTextSizer), a grid
// per panel, and sticky section headers inside a scrolling list. Every
// iteration rebuilds the frame untimed, as the Context does, and times one
// compute_layout: once with the frame rebuilt as it was (the tree takes its
// last solve), once with every label's text changed (a full solve). After the
// runs it prints "us per solve (N nodes): X" for each size and case.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run_benchmarks.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"

namespace {

using namespace welmo_layout;

// Sets the three fields every node here needs and leaves the rest at their defaults for the caller
// to change.
welmo_layout::style::LayoutStyle style_of(welmo_layout::style::LayoutMode mode, welmo_layout::style::SizeSpec w, welmo_layout::style::SizeSpec h) {
  welmo_layout::style::LayoutStyle s;
  s.mode = mode;
  s.width = w;
  s.height = h;
  return s;
}

// build_frame indexes both arrays with % 8, so a new label means a new entry in each and a new
// divisor there.
const char* const kLabels[] = {
    "Assets/Characters/Hero/hero_diffuse.png", "Locked by mira", "12.4 MB",
    "Changelist 4821: retarget the run cycle and fix the foot sliding on slopes",
    "Modified", "Textures", "main", "Shelved changes waiting for review by the art leads",
};

// Entry by entry the same length as in kLabels, so the width derived from the length stays equal
// and only the text differs. Each entry must also differ from its partner, which is why "12.4 MB"
// turns to lower case here.
const char* const kLabelsUpper[] = {
    "ASSETS/CHARACTERS/HERO/HERO_DIFFUSE.PNG", "LOCKED BY MIRA", "12.4 mb",
    "CHANGELIST 4821: RETARGET THE RUN CYCLE AND FIX THE FOOT SLIDING ON SLOPES",
    "MODIFIED", "TEXTURES", "MAIN", "SHELVED CHANGES WAITING FOR REVIEW BY THE ART LEADS",
};

// A client-like frame of about `target` nodes; `variant` changes the text of
// every label (one of two spellings of equal length).
void build_frame(welmo_layout::tree::LayoutTree& t, std::uint32_t target, std::uint32_t variant = 0) {
  const char* const* labels = variant % 2 == 0 ? kLabels : kLabelsUpper;
  // Empties the tree but keeps the object, so run() can hand the same tree to every solve. Parents
  // are appended before their children, because append_node needs the parent's index.
  t.clear();
  welmo_layout::style::LayoutStyle root_style = style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::fill());
  const auto root = t.append_node(welmo_layout::tree::kNone, root_style, 0, 0);

  welmo_layout::style::LayoutStyle rail = style_of(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::px(56), welmo_layout::style::SizeSpec::fill());
  rail.gap = 4;
  const auto side = t.append_node(root, rail, 0, 0);
  // Together with the root, the rail and the list, these eight squares make 11 nodes before the
  // first section.
  for (int i = 0; i < 8; ++i) t.append_node(side, style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(40), welmo_layout::style::SizeSpec::px(40)), 0, 0);

  welmo_layout::style::LayoutStyle list_style = style_of(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::fill());
  list_style.scroll_y = 1;
  list_style.padding = {8, 8, 8, 8};
  list_style.gap = 2;
  const auto list = t.append_node(root, list_style, 0, 0);
  // The list is scrolled well past its first sections, so the sticky headers have work to do. Even
  // the smallest frame has more than enough content for this offset.
  t.set_scroll_offset(list, 0, 1200.5f);

  std::uint32_t label = 0;
  // A full section is 87 nodes: 3 for the section, header and title, 60 in rows, 17 in the grid
  // and 7 in the chips. The inner loops also stop at the target, but only between whole rows or
  // thumbnails, so the count runs slightly over: a target of 1000 ends at 1003.
  while (t.node_count() < target) {
    welmo_layout::style::LayoutStyle section_style = style_of(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
    section_style.align_items = welmo_layout::style::Align::Stretch;
    const auto section = t.append_node(list, section_style, 0, 0);

    welmo_layout::style::LayoutStyle header = style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::px(28));
    header.position = welmo_layout::style::Position::Sticky;
    header.inset_top = 0.0f;
    header.align_items = welmo_layout::style::Align::Center;
    const auto h = t.append_node(section, header, 0, 0);
    const auto title = t.append_node(h, style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic()), 120, 17);
    // The title's text follows the variant too, while its given size of 120 x 17 stays the same.
    t.set_text(title, variant % 2 == 0 ? "Section" : "SECTION", 2, 13);

    for (int r = 0; r < 12 && t.node_count() < target; ++r) {
      welmo_layout::style::LayoutStyle row_style = style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
      row_style.gap = 8;
      row_style.padding = {6, 3, 6, 3};
      row_style.align_items = welmo_layout::style::Align::Baseline;
      const auto row = t.append_node(section, row_style, 0, 0);
      t.append_node(row, style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(16), welmo_layout::style::SizeSpec::px(16)), 0, 0);
      // The first cell fills the row and wraps its text, so its height can depend on its width;
      // the other two size themselves and truncate. Baseline alignment then has to line up cells
      // of different heights.
      for (int c = 0; c < 3; ++c) {
        welmo_layout::style::LayoutStyle cell = style_of(welmo_layout::style::LayoutMode::Row, c == 0 ? welmo_layout::style::SizeSpec::fill() : welmo_layout::style::SizeSpec::automatic(),
                                    welmo_layout::style::SizeSpec::automatic());
        cell.text_wrap = c == 0 ? welmo_layout::style::TextWrap::Wrap : welmo_layout::style::TextWrap::Truncate;
        cell.flex_shrink = 1;
        // The counter runs on across rows and sections. Three cells per row against eight labels
        // puts every label in the wrapping first column over eight rows: 0, 3, 6, 1, 4, 7, 2, 5.
        const char* text = labels[label++ % 8];
        // The width is 7.3 per character, so "Modified" with 8 characters gets 58.4.
        const auto n = t.append_node(row, cell, 7.3f * static_cast<float>(std::char_traits<char>::length(text)), 17);
        t.set_text(n, text, 0, 13);
      }
    }

    // A small grid of thumbnails per section, with a wrapping flow below.
    welmo_layout::style::LayoutStyle grid = style_of(welmo_layout::style::LayoutMode::Grid, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
    grid.grid_auto_repeat = 1;
    grid.grid_auto_min = 96;
    grid.gap = 6;
    const auto g = t.append_node(section, grid, 0, 0);
    // Each thumbnail adds two nodes, itself and the fixed 64 x 48 box inside it.
    for (int i = 0; i < 8 && t.node_count() < target; ++i) {
      welmo_layout::style::LayoutStyle thumb = style_of(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::px(72));
      thumb.align_self = welmo_layout::style::Align::Stretch;
      const auto th = t.append_node(g, thumb, 0, 0);
      t.append_node(th, style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(64), welmo_layout::style::SizeSpec::px(48)), 0, 0);
    }
    welmo_layout::style::LayoutStyle chips = style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(), welmo_layout::style::SizeSpec::automatic());
    chips.wrap = 1;
    chips.gap = 4;
    const auto w = t.append_node(section, chips, 0, 0);
    for (int i = 0; i < 6 && t.node_count() < target; ++i) {
      const auto chip = t.append_node(w, style_of(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic()), 60 + 9.0f * static_cast<float>(i), 20);
      // Reads onwards from the current label without advancing the counter, so the next section's
      // rows start where this one's rows ended. The widths given grow from 60 to 105.
      t.set_text(chip, labels[(label + static_cast<std::uint32_t>(i)) % 8], 0, 12);
    }
  }
}

// First index: 0 for unchanged frames, 1 for changed labels. Second index: the size, in the order
// of the sizes array in main. A case that never ran stays 0.
double g_us_per_solve[2][3] = {};

void run(benchmark::State& state, bool changing) {
  const auto target = static_cast<std::uint32_t>(state.range(0));
  // One tree for all iterations, since the unchanged case depends on the tree still having its
  // last solve. A new tree per iteration would make every solve a full one.
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(1024);
  welmo_layout::types::BuiltinTextSizer sizer;
  double total_us = 0;
  std::int64_t solves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Passing the solve count flips the spelling each time (0, 1, 0, 1), so every solve sees texts
    // that differ from the previous one. The unchanged case always passes 0.
    build_frame(t, target, changing ? static_cast<std::uint32_t>(solves) : 0);
    state.ResumeTiming();
    // A separate clock around compute_layout alone keeps the cost of pausing and resuming the
    // benchmark timer out of the printed figure.
    const auto start = std::chrono::steady_clock::now();
    t.compute_layout(1920, 1080, 1.25f, &sizer);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(t.rect.data());
    total_us += std::chrono::duration<double, std::micro>(end - start).count();
    ++solves;
  }
  // A mean over this call's solves, including the first one on the new tree.
  const double us = solves > 0 ? total_us / static_cast<double>(solves) : 0;
  state.counters["nodes"] = static_cast<double>(t.node_count());
  state.counters["us_per_solve"] = us;
  // Chosen by the target, not by the real node count: the 1000 case builds 1003 nodes and would
  // otherwise land in slot 1.
  const int slot = target <= 1000 ? 0 : (target <= 5000 ? 1 : 2);
  // Every call overwrites the slot, so main prints the result of the last one.
  g_us_per_solve[changing ? 1 : 0][slot] = us;
}

void BM_ComputeLayout(benchmark::State& state) { run(state, false); }
void BM_ComputeLayoutLabelsChanged(benchmark::State& state) { run(state, true); }
// These sizes must agree with the limits used for the slot in run() and with the sizes array in
// main.
BENCHMARK(BM_ComputeLayout)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeLayoutLabelsChanged)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!vesk_bench::run_benchmarks(argc, argv)) return 1;
  const int sizes[] = {1000, 5000, 10000};
  // The loops follow the layout of g_us_per_solve, unchanged frames first; a benchmark left out by
  // a filter prints 0.0.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 3; ++i) {
      std::printf("us per solve (%d nodes, %s): %.1f\n", sizes[i], c == 0 ? "unchanged" : "labels changed",
                  g_us_per_solve[c][i]);
    }
  }
  return 0;
}
