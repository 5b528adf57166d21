// Sorting a data table of 1M generated rows by one column, canonical-text
// extraction included, as a header click does.
//   bench-table_sort                       Google Benchmark runs
//   bench-table_sort --lines COLUMN FILE   write the column's texts, one a line
//   bench-table_sort --sort COLUMN [--print]
//                                          sort once; --print writes the texts
//                                          in the sorted order
// bench/table_sort.sh times --sort beside `sort -V` (file names) and
// `sort -n` (numbers) on the same lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "run_benchmarks.hpp"
#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace {

using namespace welmo_table::table;
using welmo_table::testing::GeneratedModel;

constexpr std::uint64_t kRows = 1000000;

MegaTableState make_state(std::size_t column) {
  std::vector<ColumnSpec> cols;
  for (std::size_t i = 0; i < GeneratedModel::kColumns; ++i) cols.push_back(ColumnSpec::make("c", 100.0f));
  MegaTableState s = MegaTableState::make(std::move(cols), kRows, 28.0);
  s.sort_keys = {{column, false}};
  return s;
}

int write_lines(std::size_t column, const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  fmt::memory_buffer line;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    line.clear();
    GeneratedModel::format_cell(r, column, line);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int sort_once(std::size_t column, bool print) {
  GeneratedModel model(kRows);
  MegaTableState s = make_state(column);
  FrameArena arena = make_scratch_arena();
  s.apply_sort(model, arena);
  if (print) {
    fmt::memory_buffer line;
    for (std::uint64_t d = 0; d < s.view.display_count(); ++d) {
      line.clear();
      GeneratedModel::format_cell(*s.view.model_row(d), column, line);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
  return s.view.display_count() == kRows ? 0 : 1;
}

void BM_ApplySort(benchmark::State& st) {
  const auto column = static_cast<std::size_t>(st.range(0));
  GeneratedModel model(kRows);
  FrameArena arena = make_scratch_arena();
  for (auto _ : st) {
    MegaTableState s = make_state(column);
    s.apply_sort(model, arena);
    benchmark::DoNotOptimize(s.view.indices().data());
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_ApplySort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--lines") == 0) return write_lines(std::strtoul(argv[2], nullptr, 10), argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--sort") == 0) {
    return sort_once(std::strtoul(argv[2], nullptr, 10), argc >= 4 && std::strcmp(argv[3], "--print") == 0);
  }
  return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1;
}
