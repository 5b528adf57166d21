// The workspace watcher: how long the recursive watch takes to start on a
// folder tree, what a burst of writes becomes on the client's side, and what
// the watcher's callback costs per change. Modes used by bench/watcher.sh:
//
//   bench-watcher --burst DIR N       writes N files into the watched tree at once
//                                     and prints "EVENTS CHANGES NS_PER_CHANGE":
//                                     WorkspaceChanged events the client got,
//                                     changes the watcher delivered and the
//                                     callback's time per change
//
// Without a mode it is a Google Benchmark program timing the start on a tree
// of 1,000 folders. The start against inotifywait is bench-watcher_start's:
// a program of the watcher alone, so its process costs what the watcher
// costs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "oslayer/env.hpp"
#include "oslayer/file.hpp"
#include "oslayer/watch.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/workspace_watch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_files(const fs::path& folder, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    static constexpr std::uint8_t kByte[1] = {'x'};
    auto file = oslayer::file::File::open(folder / ("f" + std::to_string(i) + ".bin"), oslayer::file::OpenMode::CreateAlways);
    if (file) (void)file->write_all(kByte);
  }
}

int burst(const fs::path& root, std::uint64_t n) {
  const fs::path home = fs::temp_directory_path() / "vesk-bench-watcher-home";
  fs::create_directories(home);
  oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"HOME", home.string()},
                                                              {"VESK_CONFIG_DIR", (home / "config").string()},
                                                              {"VESK_CACHE_DIR", (home / "cache").string()},
                                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                                              {"VESK_DISABLE_AUTO_UPDATE", "1"},
                                                              {"WELMO_HEADLESS", "1"}});
  // The callback's cost: the client's filter over every change delivered.
  std::atomic<std::uint64_t> changes{0};
  std::atomic<std::uint64_t> spent_ns{0};
  auto probe = oslayer::watch::RecursiveWatcher::start(root, [&](const oslayer::watch::WatchItem& item) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(vesk_client_ui::app::workspace_change_relevant(item));
    spent_ns += static_cast<std::uint64_t>(std::chrono::nanoseconds(Clock::now() - t0).count());
    ++changes;
  }, {.skip_names = {".vesk", ".git"}});
  if (!probe) return 1;

  vesk_client_ui::app::LaunchOptions launch;
  launch.workspace_root = root.string();
  auto app = vesk_client_ui::app::ClientApp::make(launch);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  (*app)->watch_workspace();
  if (!(*app)->workspace_watch) return 1;
  const fs::path target = root / "burst";
  fs::create_directories(target);
  // Let the folder's own creation settle into its event first.
  std::uint64_t events = 0;
  const auto drain_for = [&](std::chrono::milliseconds period) {
    const auto until = Clock::now() + period;
    std::uint64_t seen = 0;
    while (Clock::now() < until) {
      for (auto& event : (*app)->bridge.drain())
        if (std::holds_alternative<vesk_client_ui::ui::event::WorkspaceChanged>(event)) ++seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen;
  };
  (void)drain_for(std::chrono::milliseconds(800));
  changes = 0;
  spent_ns = 0;
  write_files(target, n);
  events = drain_for(std::chrono::milliseconds(1500));
  (*probe)->stop();
  const std::uint64_t c = changes.load();
  std::printf("%llu %llu %.1f\n", static_cast<unsigned long long>(events), static_cast<unsigned long long>(c),
              c == 0 ? 0.0 : static_cast<double>(spent_ns.load()) / static_cast<double>(c));
  return 0;
}

void BM_WatchStart(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / "vesk-bench-watcher-1k";
  if (!fs::exists(root)) {
    for (int i = 0; i < 1000; ++i) fs::create_directories(root / ("d" + std::to_string(i / 100)) / ("d" + std::to_string(i % 100)));
  }
  for (auto _ : state) {
    auto watcher = oslayer::watch::RecursiveWatcher::start(root, [](const oslayer::watch::WatchItem&) {});
    benchmark::DoNotOptimize(watcher);
  }
}
BENCHMARK(BM_WatchStart)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--burst") == 0) return burst(argv[2], std::strtoull(argv[3], nullptr, 10));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
