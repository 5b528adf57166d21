#pragma once
// The Google Benchmark main loop every benchmark program runs before it
// prints its own summary lines.

#include <benchmark/benchmark.h>

namespace vesk_bench {

// Runs the benchmarks the command line selects, into `reporter` when given
// (the console otherwise); false when the command line holds an argument the
// library does not know.
inline bool run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  return true;
}

inline bool run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  return run_benchmarks(argc, argv, &reporter);
}

}  // namespace vesk_bench
