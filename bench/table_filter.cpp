// A Text column filter over 1M table rows, as typing into the filter row
// does: every row's cell asked of the model, its canonical text built and
// searched without regard to case. The model keeps its rows, as the
// client's models do, and copies a row's text into the cell it is asked for.
//   bench-table_filter                        Google Benchmark runs
//   bench-table_filter --lines FILE           write the rows' texts, one a line
//   bench-table_filter --filter NEEDLE FILE   load FILE's lines as the rows,
//                                             filter once, print the row count
// bench/table_filter.sh times --filter beside `grep -F -i -c` on the same file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A file's bytes mapped for reading, as grep reads them from the page cache.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    } else if (::fstat(fd, &st) == 0) {
      empty_ = true;
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }

  [[nodiscard]] bool readable() const { return data_ != nullptr || empty_; }
  [[nodiscard]] std::string_view text() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool empty_ = false;
};

void BM_TextFilter(benchmark::State& st) {
  const std::string lines = generated_lines();
  LinesModel model(lines);
  FrameArena arena = make_scratch_arena();
  for (auto _ : st) benchmark::DoNotOptimize(filter_once(model, arena, "LE12"));
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_TextFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--lines") == 0) return write_lines(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--filter") == 0) {
    const MappedFile file(argv[3]);
    if (!file.readable()) {
      std::fprintf(stderr, "cannot read %s\n", argv[3]);
      return 1;
    }
    LinesModel model(file.text());
    FrameArena arena = make_scratch_arena();
    std::printf("%llu\n", static_cast<unsigned long long>(filter_once(model, arena, argv[2])));
    return 0;
  }
  return vesk_bench::run_benchmarks(argc, argv) ? 0 : 1;
}
