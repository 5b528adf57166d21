#pragma once
// Google Benchmark runs kept by name, so a side-by-side program can print
// the ratio of each pair after the console report.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vesk_bench {

// Keeps each run's time per iteration so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `ref` over time of `mine`; 0 when either did not run.
  [[nodiscard]] double ratio(const std::string& ref, const std::string& mine) const {
    const auto a = times.find(ref), b = times.find(mine);
    return a != times.end() && b != times.end() && b->second > 0 ? a->second / b->second : 0.0;
  }

  std::map<std::string, double> times;
};

// Runs the benchmarks the command line selects into `reporter`; false when
// the command line holds an argument the library does not know.
inline bool run_benchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace vesk_bench
