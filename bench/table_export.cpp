// CSV export of 1M generated table rows of 8 columns into one string, as
// "Export Selection" does with every row selected.
//   bench-table_export                 Google Benchmark runs
//   bench-table_export --csv FILE      write the export (no header) to FILE
//   bench-table_export --export        export once, print the byte count
// bench/table_export.sh times --export beside sqlite3 writing the same rows.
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
constexpr std::size_t kColumns = 8;

// Eight columns over the generated model's three, cycling.
class EightColumns final : public TableModel {
 public:
  std::size_t row_count() override { return base_.row_count(); }
  CellText cell_text(std::size_t row, std::size_t column, FrameArena& arena) override {
    return base_.cell_text(row, column % GeneratedModel::kColumns, arena);
  }
  CellValue cell(std::size_t row, std::size_t column, FrameArena& arena) override {
    return base_.cell(row, column % GeneratedModel::kColumns, arena);
  }

 private:
  GeneratedModel base_{kRows};
};

std::string export_once(EightColumns& model, FrameArena& arena) {
  std::vector<ColumnSpec> cols;
  for (std::size_t i = 0; i < kColumns; ++i) cols.push_back(ColumnSpec::make("c" + std::to_string(i), 100.0f));
  const MegaTableState s = MegaTableState::make(std::move(cols), kRows, 28.0);
  ExportOptions options;
  options.line_ending = "\n";
  return export_to_string(s, model, ExportFormat::Csv, options, false, false, arena);
}

void BM_CsvExport(benchmark::State& st) {
  EightColumns model;
  FrameArena arena = make_scratch_arena();
  for (auto _ : st) benchmark::DoNotOptimize(export_once(model, arena).size());
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  EightColumns model;
  FrameArena arena = make_scratch_arena();
  if (argc >= 3 && std::strcmp(argv[1], "--csv") == 0) {
    const std::string text = export_once(model, arena);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--export") == 0) {
    std::printf("%zu\n", export_once(model, arena).size());
    return 0;
  }
  return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1;
}
