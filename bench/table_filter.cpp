// A Text column filter over 1M table rows, as typing into the filter row
// does: every row's cell asked of the model, its canonical text built and
// searched without regard to case. The model keeps its rows, as the
// client's models do, and copies a row's text into the cell it is asked for.
//   bench-table_filter                        Google Benchmark runs
//   bench-table_filter --lines FILE           write the rows' texts, one a line
//   bench-table_filter --filter NEEDLE FILE   load FILE's lines as the rows,
//                                             filter once, print the row count
// bench/table_filter.sh times --filter beside `grep -F -i -c` on the same file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "run_benchmarks.hpp"
#include "support/table_models.hpp"
#include "welmo-table/table.hpp"

namespace {

using namespace welmo_table::table;
using welmo_table::testing::GeneratedModel;
using welmo_table::testing::LinesModel;

constexpr std::uint64_t kRows = 1000000;
constexpr std::size_t kColumn = 0;

// The generated model's "file{n}" column, one text a line.
std::string generated_lines() {
  fmt::memory_buffer lines;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    GeneratedModel::format_cell(r, kColumn, lines);
    lines.push_back('\n');
  }
  return fmt::to_string(lines);
}

std::uint64_t filter_once(LinesModel& model, FrameArena& arena, const char* needle) {
  MegaTableState s = MegaTableState::make({ColumnSpec::make("name", 100.0f)}, model.row_count(), 28.0);
  s.set_column_filter(kColumn, TextFilter{needle});
  s.refilter(model, arena);
  return s.view.display_count();
}

int write_lines(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const std::string lines = generated_lines();
  const bool written = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
  return std::fclose(f) == 0 && written ? 0 : 1;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "rb"), &std::fclose);
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(f.get());
  if (size < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string text;
  bool complete = false;
  // Not cleared first: the read writes every byte.
  text.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* p, std::size_t n) {
    complete = std::fread(p, 1, n, f.get()) == n;
    return n;
  });
  if (!complete) return std::nullopt;
  return text;
}

void BM_TextFilter(benchmark::State& st) {
  LinesModel model(generated_lines());
  FrameArena arena = make_scratch_arena();
  for (auto _ : st) benchmark::DoNotOptimize(filter_once(model, arena, "LE12"));
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_TextFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--lines") == 0) return write_lines(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--filter") == 0) {
    std::optional<std::string> lines = read_file(argv[3]);
    if (!lines) {
      std::fprintf(stderr, "cannot read %s\n", argv[3]);
      return 1;
    }
    LinesModel model(std::move(*lines));
    FrameArena arena = make_scratch_arena();
    std::printf("%llu\n", static_cast<unsigned long long>(filter_once(model, arena, argv[2])));
    return 0;
  }
  return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1;
}
