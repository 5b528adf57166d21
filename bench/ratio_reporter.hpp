#pragma once
// Google Benchmark runs kept by name, so a program can print its figures, and
// a side-by-side one the ratio of each pair, after the console report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "run_benchmarks.hpp"

namespace vesk_bench {

// Keeps each run's time per iteration (in the benchmark's unit) so main can
// print figures and ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
        samples[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration of the run named `name`; 0 when it did not run.
  [[nodiscard]] double time(const std::string& name) const {
    const auto t = times.find(name);
    return t != times.end() ? t->second : 0.0;
  }

  // Time of `ref` over time of `mine`; 0 when either did not run.
  [[nodiscard]] double ratio(const std::string& ref, const std::string& mine) const {
    const auto a = times.find(ref), b = times.find(mine);
    return a != times.end() && b != times.end() && b->second > 0 ? a->second / b->second : 0.0;
  }

  // The median of every repetition of the run named `name` (with its
  // "/repeats:N" suffix); 0 when it did not run.
  [[nodiscard]] double median(const std::string& name) const {
    const auto s = samples.find(name);
    if (s == samples.end() || s->second.empty()) return 0.0;
    std::vector<double> v = s->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::map<std::string, double> times;  // the last repetition
  std::map<std::string, std::vector<double>> samples;
};

}  // namespace vesk_bench
