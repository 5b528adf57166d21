// Status scan benchmark.
//   bench-status --generate DIR COUNT   writes COUNT small files in folders of 1,000
//   bench-status --scan DIR TOUCHED [REFERENCE]   tracks every file of DIR
//       (outside .git), warms the stat cache, then times a status scan plus
//       the untracked listing with nothing changed; then moves the last-write
//       time of the files listed in TOUCHED (one path per line, relative) and
//       times the same scan again, without cache writes, so each run hashes
//       them anew. Prints "nochange: S" and "touched: S" (median seconds of
//       BENCH_RUNS); with a REFERENCE shell command, also that command's
//       medians ("reference nochange: S", "reference touched: S"), run after
//       each of our runs
//       and "scan peak above state: KIB", the peak resident size the scans
//       reached above what the tracked state and the cache already held.
//   bench-status --prepare DIR   makes DIR a workspace as bench-ui_status does
//       and brings its stat cache up to date
//   bench-status --first DIR     what a user's first refresh costs: opens the
//       workspace database, loads the state (tracked rows into the compact
//       table) and the stat cache by the table's ids, as the status command
//       does, and answers one status (tracked scan and untracked listing,
//       cache updates saved)
// Without arguments it runs the Google Benchmark of a 10,000-file tree.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "status_tree.hpp"
#include "vesk-client/workspace/db.hpp"
#include "vesk-client/workspace/status.hpp"
#include "vesk-client/workspace/store.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;

using status_bench::generate;
using status_bench::track_tree;

struct InMemoryCache {
  ws::StatCache rows;
  ws::StatCacheIo io() {
    return {.load = [this]() -> vesk_core::CoreResult<ws::StatCache> { return rows; },
            .save = [this](const ws::StatCacheUpdates& u) -> vesk_core::CoreResult<void> {
              for (const auto& [p, e] : u) rows[p] = e;
              return {};
            }};
  }
};

// One refresh: tracked entries and untracked files, the walk beside the checks,
// over the compact table the status command holds.
std::size_t refresh(const fs::path& dir, const ws::TrackedTable& state, InMemoryCache& cache, bool update) {
  auto changed = ws::scan_with_untracked(dir, state, update, std::nullopt, cache.io());
  if (!changed) {
    fmt::print(stderr, "scan failed: {}\n", changed.error().to_string());
    std::exit(1);
  }
  return changed->entries.size() + changed->untracked.size();
}

struct Medians {
  double ours = 0;
  double reference = 0;  // 0 without a reference command
};

double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// BENCH_RUNS rounds of our refresh and, when given, one run of the reference
// command after it: taking turns puts a change in the machine's load on both.
Medians median_seconds(const fs::path& dir, const ws::TrackedTable& state, InMemoryCache& cache,
                       const char* reference) {
  const char* env = std::getenv("BENCH_RUNS");
  const int runs = env ? std::max(1, std::atoi(env)) : 5;
  std::vector<double> ours;
  std::vector<double> theirs;
  const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(refresh(dir, state, cache, false));
    ours.push_back(seconds_since(start));
    if (reference == nullptr) continue;
    start = std::chrono::steady_clock::now();
    if (std::system(reference) != 0) {
      fmt::print(stderr, "reference command failed: {}\n", reference);
      std::exit(1);
    }
    theirs.push_back(seconds_since(start));
  }
  return {median_of(std::move(ours)), theirs.empty() ? 0.0 : median_of(std::move(theirs))};
}

// The process's resident size and its peak since the last reset, in KiB.
std::size_t proc_status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// Starts a new peak from the current resident size (Linux 4.0 and later).
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

int scan_main(const fs::path& dir, const fs::path& touched_list, const char* reference) {
  const ws::TrackedTable state = [&] {
    const ws::WorkspaceState whole = track_tree(dir);
    return ws::TrackedTable::from_maps(whole.entries, whole.manifests);
  }();
  InMemoryCache cache;
  refresh(dir, state, cache, true);  // warm: every row written
  // What the scans add on top of the tracked state and the cache, which the
  // client holds between scans anyway.
  const bool peak_reset = reset_peak_rss();
  const std::size_t rss_before = proc_status_kib("VmRSS:");
  fmt::print("tracked: {} entries\n", state.entry_count());
  {
    // Where the time goes: the tracked-entry scan and the untracked walk alone.
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ws::status_scan_with(dir, state, false, std::nullopt, cache.io()));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ws::list_untracked(dir, state));
    auto t2 = std::chrono::steady_clock::now();
    fmt::print("parts: tracked {:.4f} s, untracked {:.4f} s\n", std::chrono::duration<double>(t1 - t0).count(),
               std::chrono::duration<double>(t2 - t1).count());
  }
  const Medians clean = median_seconds(dir, state, cache, reference);
  fmt::print("nochange: {:.4f}\n", clean.ours);
  if (reference != nullptr) fmt::print("reference nochange: {:.4f}\n", clean.reference);

  std::ifstream list(touched_list);
  std::size_t touched = 0;
  const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  for (std::string line; std::getline(list, line);) {
    if (line.empty()) continue;
    fs::last_write_time(dir / line, past);
    ++touched;
  }
  fmt::print("touched files: {}\n", touched);
  const Medians touched_times = median_seconds(dir, state, cache, reference);
  fmt::print("touched: {:.4f}\n", touched_times.ours);
  if (reference != nullptr) fmt::print("reference touched: {:.4f}\n", touched_times.reference);
  if (peak_reset) {
    const std::size_t peak = proc_status_kib("VmHWM:");
    fmt::print("scan peak above state: {}\n", peak > rss_before ? peak - rss_before : 0);
  }
  return 0;
}

ws::StatCacheIo store_io(const ws::WorkspaceStore& store) {
  return {.load = [&store]() { return ws::load_stat_cache(store); },
          .save = [&store](const ws::StatCacheUpdates& u) { return ws::save_stat_cache(store, u, {}); }};
}

template <class T>
T or_exit(vesk_core::CoreResult<T> r, const char* what) {
  if (!r) {
    fmt::print(stderr, "{} failed: {}\n", what, r.error().to_string());
    std::exit(1);
  }
  return std::move(*r);
}
int prepare_main(const fs::path& dir) {
  if (!status_bench::prepare_workspace(dir)) return 1;
  const ws::WorkspaceStore store = or_exit(ws::open_workspace_store(dir), "open");
  const ws::WorkspaceState state = or_exit(ws::load_state(store), "load");
  (void)or_exit(ws::scan_with_untracked(dir, state, true, std::nullopt, store_io(store)), "warm scan");
  fmt::print("prepared: {} entries\n", state.entries.size());
  return 0;
}

int first_main(const fs::path& dir) {
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  const ws::WorkspaceStore store = or_exit(ws::open_workspace_store(dir), "open");
  const auto t1 = clock::now();
  // As the client's status command reads them: the state, its tracked rows
  // in the compact table and the stat cache by the table's ids.
  const ws::TrackedState state = or_exit(ws::load_tracked_state(store, /*with_stat_cache=*/true), "load");
  const ws::TrackedStatCache& cache = state.stat_cache;
  const auto t2 = clock::now();
  const std::size_t rss_loaded = proc_status_kib("VmRSS:");
  const std::function<vesk_core::CoreResult<void>(const ws::StatCacheUpdates&)> save =
      [&store](const ws::StatCacheUpdates& u) { return ws::save_stat_cache(store, u, {}); };
  const auto found =
      or_exit(ws::scan_with_untracked(dir, state.tracked, cache, true, std::nullopt, save), "scan");
  const auto t3 = clock::now();
  const auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  fmt::print("first: {} tracked, {} changed, {} untracked\n", state.tracked.entry_count(), found.entries.size(),
             found.untracked.size());
  fmt::print("first parts: open {:.4f} s, state and stat cache {:.4f} s, scan {:.4f} s\n", s(t0, t1), s(t1, t2),
             s(t2, t3));
  fmt::print("first resident: after load {} KiB, after scan {} KiB, peak {} KiB\n", rss_loaded,
             proc_status_kib("VmRSS:"), proc_status_kib("VmHWM:"));
  // Where the resident size is: the heap and stacks, or mapped files (the
  // program and the workspace database).
  fmt::print("first resident after scan: anonymous {} KiB, files {} KiB\n", proc_status_kib("RssAnon:"),
             proc_status_kib("RssFile:"));
  // The answer is out here; what the process then spends freeing the state
  // is in its wall time, not in this figure.
  fmt::print("answer after: {:.4f}\n", s(t0, t3));
  std::fflush(stdout);
  return 0;
}

void BM_StatusRefresh10k(benchmark::State& bs) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("vesk-status-bench-{}", ::getpid());
  generate(dir, 10'000);
  const ws::WorkspaceState whole = track_tree(dir);
  const ws::TrackedTable state = ws::TrackedTable::from_maps(whole.entries, whole.manifests);
  InMemoryCache cache;
  refresh(dir, state, cache, true);
  for (auto _ : bs) benchmark::DoNotOptimize(refresh(dir, state, cache, false));
  fs::remove_all(dir);
}
BENCHMARK(BM_StatusRefresh10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--generate") == 0) {
    generate(argv[2], std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--scan") == 0)
    return scan_main(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "--prepare") == 0) return prepare_main(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--first") == 0) return first_main(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
