// A Text column filter over 1M generated table rows, as typing into the
// filter row does: every row's cell asked of the model, its canonical text
// built and searched without regard to case.
//   bench-table_filter                        Google Benchmark runs
//   bench-table_filter --lines FILE           write the filtered column, one a line
//   bench-table_filter --filter NEEDLE        filter once, print the row count
// bench/table_filter.sh times --filter beside `grep -F -i -c`.
#include <cstdio>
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
constexpr std::size_t kColumn = 0;

MegaTableState make_state() {
  std::vector<ColumnSpec> cols;
  for (std::size_t i = 0; i < GeneratedModel::kColumns; ++i) cols.push_back(ColumnSpec::make("c", 100.0f));
  return MegaTableState::make(std::move(cols), kRows, 28.0);
}

std::uint64_t filter_once(GeneratedModel& model, FrameArena& arena, const char* needle) {
  MegaTableState s = make_state();
  s.set_column_filter(kColumn, TextFilter{needle});
  s.refilter(model, arena);
  return s.view.display_count();
}

int write_lines(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  fmt::memory_buffer line;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    line.clear();
    GeneratedModel::format_cell(r, kColumn, line);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

void BM_TextFilter(benchmark::State& st) {
  GeneratedModel model(kRows);
  FrameArena arena = make_scratch_arena();
  for (auto _ : st) benchmark::DoNotOptimize(filter_once(model, arena, "LE12"));
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_TextFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--lines") == 0) return write_lines(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--filter") == 0) {
    GeneratedModel model(kRows);
    FrameArena arena = make_scratch_arena();
    std::printf("%llu\n", static_cast<unsigned long long>(filter_once(model, arena, argv[2])));
    return 0;
  }
  return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1;
}
