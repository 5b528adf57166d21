// The command palette's ranking per keystroke over 500 and 10,000 entries,
// fuzzy_match per call, and one list/tree view frame at 1k and 1M rows
// (logic and command emission, no rasteriser). There is no outside
// reference for these, so no ratio is printed.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fmt/format.h"
#include "ratio_reporter.hpp"
#include "run_text_engine.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/virtual_views/list_view.hpp"
#include "welmo-widgets/virtual_views/palette_model.hpp"

namespace {

namespace pm = welmo_widgets::virtual_views::palette_model;
namespace lv = welmo_widgets::virtual_views::list_view;
namespace ls = welmo_widgets::virtual_views::list_state;

// The two words step at different rates, so pairs repeat only after 144 entries, and the trailing
// index keeps every label distinct. Entry 14 is "Commit Workspace 14" with id "cmd14", and has a
// shortcut because 14 is a multiple of 7.
std::vector<pm::PaletteEntry> make_entries(std::size_t n) {
  static const char* const kWords[] = {"Refresh", "Workspace", "Commit", "Changes", "Update", "Lock",
                                       "Unlock",  "History",   "Open",   "Asset",   "Revert", "Shelve"};
  std::vector<pm::PaletteEntry> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back({fmt::format("cmd{}", i),
                 fmt::format("{} {} {}", kWords[i % 12], kWords[(i / 12) % 12], i), i % 7 == 0 ? "Ctrl+K" : ""});
  }
  return v;
}

// Typing "refresh" one char at a time; every keystroke re-ranks.
void BM_RankPerKeystroke(benchmark::State& st) {
  const auto entries = make_entries(static_cast<std::size_t>(st.range(0)));
  auto s = pm::CommandPaletteState::make();
  // These ids exist at both entry counts, since make_entries numbers them from cmd0 up.
  s.recent_ids = {"cmd3", "cmd40", "cmd7"};
  const std::string word = "refresh";
  std::size_t k = 0;
  for (auto _ : st) {
    // The prefix length cycles from 1 to 7: k = 0 gives "r", k = 6 gives "refresh" and k = 7
    // starts over at "r". The reported time is therefore an average over short and long filters.
    const std::string_view filter = std::string_view(word).substr(0, 1 + k % word.size());
    ++k;
    benchmark::DoNotOptimize(pm::rank_entries(s, entries, pm::PaletteMode::All, filter));
  }
}
BENCHMARK(BM_RankPerKeystroke)->ArgName("entries")->Arg(500)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FuzzyMatch(benchmark::State& st) {
  std::vector<std::uint64_t> pos;
  // Allocated once outside the loop, so this set-up is not part of the time per call.
  pos.reserve(16);
  for (auto _ : st) benchmark::DoNotOptimize(pm::fuzzy_match("Refresh Workspace History 4711", "rwh", pos));
}
BENCHMARK(BM_FuzzyMatch)->Unit(benchmark::kNanosecond);

using vesk_bench::RunEngine;

void BM_ListFrame(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  std::vector<ls::ListRow> rows(n);
  std::vector<std::string> labels(n);
  for (std::size_t i = 0; i < n; ++i) {
    labels[i] = fmt::format("Asset {}", i);
    rows[i].label = labels[i];
    // The product is computed in 64 bits and doesn't wrap at a million rows, so keys are distinct,
    // and the 1 added keeps row 0 from having key 0.
    rows[i].key = i * 2654435761u + 1;
    // Depths run 0, 1, 2, 3 and repeat, so every four rows form one chain whose last row is the
    // leaf.
    rows[i].depth = static_cast<std::uint16_t>(i % 4);
    rows[i].has_children = i % 4 != 3;
    rows[i].expanded = true;
  }
  auto ctx = welmo_core::context::Context::make(1920.0f, 1080.0f, 1.0f);
  const auto theme = welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark);
  RunEngine engine;
  const welmo_widgets::basic::TextDrawer drawer(engine);
  auto state = ls::ListViewState::make();
  state.highlight_query = "set 1";
  state.show_checkboxes = true;
  // Selects 20 rows from the middle, which needs at least 40 rows to stay in range.
  for (std::size_t i = n / 2; i < n / 2 + 20; ++i) state.selected_keys.push_back(rows[i].key);
  state.scroll_offset = static_cast<std::int64_t>(n / 2) * 26 * 64;
  // One whole frame, with the list drawn between begin_frame and end_frame. state and ctx are
  // captured by reference and carry over from frame to frame.
  auto frame = [&] {
    ctx.begin_frame({}, 1.0f / 120.0f);
    benchmark::DoNotOptimize(lv::list_view(state, ctx, theme, rows, engine, &drawer));
    ctx.end_frame(&engine);
  };
  // Three untimed frames first, so that work done only in the opening frames stays out of the
  // result.
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : st) frame();
  // Read after the last frame, this shows whether the number of draw commands depends on the row
  // count.
  st.counters["cmds"] = static_cast<double>(state.draw_list.size());
}
BENCHMARK(BM_ListFrame)->ArgName("rows")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  for (const auto& [name, t] : reporter.times) {
    // Names carry their argument, as in "BM_ListFrame/rows:1000", so they are matched by prefix.
    // These units repeat the Unit() of each registration and must change with it. Any other name
    // is labelled as a keystroke.
    const char* unit = name.starts_with("BM_FuzzyMatch") ? "ns per call"
                       : name.starts_with("BM_ListFrame") ? "us per frame"
                                                          : "us per keystroke";
    std::printf("%s: %.3f %s\n", name.c_str(), t, unit);
  }
  return 0;
}
