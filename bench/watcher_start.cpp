// The recursive folder watch's start on its own, for bench/watcher.sh to time
// against inotifywait as whole processes:
//
//   bench-watcher_start --tree DIR N   makes N folders below DIR (100 per level)
//   bench-watcher_start DIR            prints "MS FOLDERS": one start of the watch
//
// Without arguments it is a Google Benchmark program over a 1,000-folder tree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oslayer/watch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// N folders: 100 per level, depth as needed ("d0/d17/d3").
int make_tree(const fs::path& root, std::uint64_t n) {
  fs::create_directories(root);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::vector<std::string> parts;
    for (std::uint64_t k = i;; k /= 100) {
      std::string part = std::to_string(k % 100);
      part.insert(part.begin(), 'd');
      parts.push_back(std::move(part));
      if (k < 100) break;
    }
    fs::path folder = root;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) folder /= *it;
    fs::create_directories(folder);
  }
  return 0;
}

int time_start(const fs::path& root) {
  const auto start = Clock::now();
  auto watcher = oslayer::watch::RecursiveWatcher::start(root, [](const oslayer::watch::WatchItem&) {});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!watcher) {
    std::fprintf(stderr, "watch failed: %s\n", watcher.error().text.c_str());
    return 1;
  }
  std::printf("%.3f %zu\n", ms, (*watcher)->watched_folders());
  return 0;
}

void BM_WatchStart(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "vesk-bench-watcher-start-1k";
  if (!fs::exists(root)) make_tree(root, 1000);
  for (auto _ : state) {
    auto watcher = oslayer::watch::RecursiveWatcher::start(root, [](const oslayer::watch::WatchItem&) {});
    benchmark::DoNotOptimize(watcher);
  }
}
BENCHMARK(BM_WatchStart)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--tree") == 0) return make_tree(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 2 && argv[1][0] != '-') return time_start(argv[1]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
