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

#include "vesk-client-ui/ui/depot_tree.hpp"

namespace {

namespace tree = vesk_client_ui::ui::depot_tree;

constexpr std::string_view kFolders[] = {"Content", "Art",     "Characters", "Environment", "Props",  "Maps",
                                         "Audio",   "Shaders", "Textures",   "Materials",   "Meshes", "Blueprints",
                                         "UI",      "Fx",      "Levels",     "Source"};
constexpr std::string_view kStems[] = {"rock", "tree", "crate", "door", "lamp", "wall", "floor", "barrel",
                                       "fence", "banner", "statue", "bridge", "cliff", "torch"};
constexpr std::string_view kExtensions[] = {"png", "uasset", "wav", "obj", "psd", "json", "umap", "tga", "md"};

// Deterministic: the same N gives the same listing. One file in a hundred
// carries "Hero" in its name, the selective query's target.
std::vector<std::string> generate_paths(std::size_t n) {
  std::mt19937_64 rng(20261229);
  std::vector<std::string> paths;
  paths.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t depth = 3 + rng() % 6;
    std::string path = "/";
    for (std::size_t d = 0; d + 1 < depth; ++d) {
      path += kFolders[rng() % std::size(kFolders)];
      path += std::to_string(rng() % 4);
      path += '/';
    }
    path += (rng() % 100 == 0) ? "Hero_" : "";
    path += kStems[rng() % std::size(kStems)];
    path += '_';
    path += std::to_string(i);
    path += '.';
    path += kExtensions[rng() % std::size(kExtensions)];
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<tree::DepotEntryView> views_of(const std::vector<std::string>& paths) {
  std::vector<tree::DepotEntryView> entries;
  entries.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    entries.push_back(tree::DepotEntryView{paths[i], "file", std::nullopt, (i % 7) * 1024});
  return entries;
}

// The ids of every folder of the listing: the tree fully expanded.
std::unordered_set<std::uint64_t> all_folders(const std::vector<std::string>& paths) {
  std::unordered_set<std::uint64_t> ids;
  for (const std::string& p : paths) {
    const std::string_view path = std::string_view(p).substr(1);
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      ids.insert(tree::fnv1a64(path.substr(0, slash)));
  }
  return ids;
}

int generate(std::size_t n) {
  for (const std::string& path : generate_paths(n)) std::fwrite((path + "\n").data(), 1, path.size() + 1, stdout);
  return 0;
}

int time_file(const char* file, std::string_view query, std::string_view mode) {
  std::ifstream in(file);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  const std::vector<tree::DepotEntryView> entries = views_of(paths);
  const std::unordered_set<std::uint64_t> expanded =
      mode == "expanded" ? all_folders(paths) : std::unordered_set<std::uint64_t>{};
  std::vector<double> ms;
  std::size_t rows = 0;
  for (int run = 0; run < 15; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const tree::DepotTreeRows result = tree::filter_depot_entries(entries, expanded, query, std::nullopt);
    const auto end = std::chrono::steady_clock::now();
    rows = result.rows.size();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f %zu\n", ms[ms.size() / 2], rows);
  return 0;
}

void BM_Rebuild(benchmark::State& state) {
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
BENCHMARK(BM_Rebuild)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) return generate(std::strtoull(argv[2], nullptr, 10));
  if (argc == 5 && std::strcmp(argv[1], "--time") == 0) return time_file(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
