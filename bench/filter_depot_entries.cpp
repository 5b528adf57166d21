// The depot browser's tree rebuild over synthetic depot listings. Without
// arguments: the Google Benchmark cases on 100k paths.
//   bench-filter_depot_entries --generate N       N paths of depth 3 to 8, one a line
//   bench-filter_depot_entries --time FILE QUERY expanded|collapsed
//       the median milliseconds of one rebuild over the file's paths
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "depot_listing.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"

namespace {

namespace tree = vesk_client_ui::ui::depot_tree;
using vesk_bench::all_folders;
using vesk_bench::generate_paths;
using vesk_bench::views_of;

int generate(std::size_t n) {
  // The length counts the path plus its newline. The joined temporary string lives until the end
  // of the whole statement, so its data stays valid during the write.
  for (const std::string& path : generate_paths(n)) std::fwrite((path + "\n").data(), 1, path.size() + 1, stdout);
  return 0;
}

int time_file(const char* file, std::string_view query, std::string_view mode) {
  std::ifstream in(file);
  std::vector<std::string> paths;
  // All paths are read before views_of runs, and the vector is left unchanged afterwards, so
  // anything the entries refer to in it stays in place.
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  const std::vector<tree::DepotEntryView> entries = views_of(paths);
  // Any mode other than the exact word "expanded" gives the empty set, which is how "collapsed"
  // works.
  const std::unordered_set<std::uint64_t> expanded =
      mode == "expanded" ? all_folders(paths) : std::unordered_set<std::uint64_t>{};
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int run = 0; run < 15; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // The result is destroyed at the end of the loop body, after the end time is taken, so freeing
    // the rows is not part of the measurement. In BM_Rebuild it is, because the whole loop body is
    // timed there.
    const tree::DepotTreeRows result = tree::filter_depot_entries(entries, expanded, query, std::nullopt);
    const auto end = std::chrono::steady_clock::now();
    rows = result.rows.size();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 15 sorted runs, index 7 has seven times on each side, so it is the true median. The row
  // count is that of the last run.
  std::printf("%.3f %zu\n", ms[ms.size() / 2], rows);
  return 0;
}

void BM_Rebuild(benchmark::State& state) {
  // Google Benchmark may call this function several times per case while it settles the iteration
  // count. The statics make the listing once and share it between the cases; the two below are
  // built from paths, so it has to come first.
  static const std::vector<std::string> paths = generate_paths(100000);
  static const std::vector<tree::DepotEntryView> entries = views_of(paths);
  static const std::unordered_set<std::uint64_t> everything = all_folders(paths);
  const bool expanded = state.range(0) != 0;
  const std::string_view query = state.range(1) != 0 ? "hero" : "";
  const std::unordered_set<std::uint64_t> none;
  for (auto _ : state) {
    tree::DepotTreeRows rows = tree::filter_depot_entries(entries, expanded ? everything : none, query, std::nullopt);
    benchmark::DoNotOptimize(rows);
  }
}
// Four cases: the first argument opens all folders or none, the second sets the query to "hero" or
// leaves it empty.
BENCHMARK(BM_Rebuild)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each mode needs its exact argument count; anything else falls through to Google Benchmark.
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return generate(std::strtoull(argv[2], nullptr, 10));
  if (argc == 5 && std::strcmp(argv[1], "--time") == 0) return time_file(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
