// One data-table frame (the table's logic and its draw commands, no
// rasteriser) of 8 columns over generated rows in a 1080p window, at 1k, 1M,
// 10M and 1B rows, with uniform rows and with 1 % of the rows at their own
// height (up to 10M rows: a billion-row tree of 10M own heights is a memory
// test, not a frame test). Prints the time per frame of each and, last,
// "ratio: X" = time at 1k / time at 10M (uniform): how flat the frame cost
// stays as the row count grows.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"
#include "run_text_engine.hpp"
#include "support/table_models.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/tokens.hpp"

namespace {

using namespace welmo_table::table;
using welmo_table::testing::GeneratedModel;

constexpr std::size_t kColumns = 8;

// Eight columns over the generated model's three, cycling.
class EightColumns final : public TableModel {
 public:
  explicit EightColumns(std::uint64_t rows) : base_(rows) {}
  std::size_t row_count() override { return base_.row_count(); }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    return base_.cell_text(row, column % GeneratedModel::kColumns, arena);
  }
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    return base_.cell(row, column % GeneratedModel::kColumns, arena);
  }

 private:
  GeneratedModel base_;
};

using vesk_bench::RunEngine;

struct Rig {
  Rig(std::uint64_t rows, bool custom)
      : ctx(welmo_core::context::Context::make(1920.0f, 1080.0f, 1.0f)),
        theme(welmo_theme::tokens::ThemeTokens::base_variant(welmo_theme::tokens::ThemeVariant::Dark)),
        model(rows),
        state(MegaTableState::make(columns(), rows, 28.0)) {
    if (custom) {
      std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
      std::uint64_t seed = 7;
      for (std::uint64_t i = 0; i < rows / 100; ++i) {
        pairs.emplace_back(vesk_testing::splitmix64(seed) % rows,
                           (20 + static_cast<std::int64_t>(vesk_testing::splitmix64(seed) % 60)) * 64);
      }
      state.heights.set_heights(pairs);
    }
    state.selection.insert(rows / 2, rows / 2 + 5);
    for (int i = 0; i < 3; ++i) frame();
    // Half way down, settled.
    state.scroll_y = state.scroll_y_target = state.bands.scroll_max_y / 2;
    for (int i = 0; i < 3; ++i) frame();
  }
  static std::vector<ColumnSpec> columns() {
    std::vector<ColumnSpec> c;
    for (std::size_t i = 0; i < kColumns; ++i) c.push_back(ColumnSpec::make("c" + std::to_string(i), 180.0f));
    return c;
  }
  void frame() {
    ctx.begin_frame({}, 1.0f / 120.0f);
    benchmark::DoNotOptimize(mega_table(state, ctx, theme, model, engine));
    ctx.end_frame(&engine);
  }

  welmo_core::context::Context ctx;
  welmo_theme::tokens::ThemeTokens theme;
  RunEngine engine;
  EightColumns model;
  MegaTableState state;
};

void BM_TableFrame(benchmark::State& st) {
  Rig rig(static_cast<std::uint64_t>(st.range(0)), st.range(1) != 0);
  for (auto _ : st) rig.frame();
  st.counters["rows_drawn"] =
      static_cast<double>(rig.state.last_visible_row - rig.state.first_visible_row);
}
BENCHMARK(BM_TableFrame)
    ->ArgNames({"rows", "custom"})
    ->Args({1000, 0})
    ->Args({1000000, 0})
    ->Args({10000000, 0})
    ->Args({1000000000, 0})
    ->Args({1000, 1})
    ->Args({1000000, 1})
    ->Args({10000000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  vesk_bench::RatioReporter reporter;
  if (!vesk_bench::run_benchmarks(argc, argv, reporter)) return 1;
  for (const auto& [name, t] : reporter.times) std::printf("%s: %.1f us per frame\n", name.c_str(), t);
  std::printf("ratio: %.3f\n", reporter.ratio("BM_TableFrame/rows:1000/custom:0", "BM_TableFrame/rows:10000000/custom:0"));
  return 0;
}
