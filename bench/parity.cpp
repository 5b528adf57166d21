// Parity files of sealed packs: the whole write_parity (one sequential read of
// the pack, block hashes, P/Q per group, the file's own digest, fsync and
// rename) on packs in the page cache, and its two kernels alone. Each run
// prints the time per GiB of pack ("s_per_GiB") beside the throughput.
//
//   bench-parity                     Google Benchmark runs (256 MiB and 1 GiB packs)
//   bench-parity --pack FILE         write FILE's parity once and print the rate
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "vesk-cas/parity.hpp"
#include "vesk-core/hash.hpp"
#include "vesk-testing/splitmix.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kGib = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t kBlock = vesk_cas::parity::kParityBlockSize;

void report_per_gib(benchmark::State& state, std::uint64_t pack_bytes) {
  const double total = double(state.iterations()) * double(pack_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  // Seconds per GiB of pack: the counter is inverted from GiB per second.
  state.counters["s_per_GiB"] =
      benchmark::Counter(total / kGib, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A random pack of range(0) MiB written once, then its parity file rewritten.
void BM_WriteParity(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const fs::path dir = fs::temp_directory_path() / "vesk-bench-parity";
  fs::create_directories(dir);
  const fs::path pack = dir / "pack-000001-00000001-000000000000.pack";
  {
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    const auto piece = vesk_testing::splitmix_bytes(64 << 20, 7);
    for (std::uint64_t done = 0; done < size; done += piece.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(piece.size(), size - done);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    }
  }
  for (auto _ : state) {
    auto r = vesk_cas::parity::write_parity(pack);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
  }
  report_per_gib(state, size);
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteParity)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The P/Q kernel alone: 16 blocks multiplied into Q (and XORed into P).
void BM_GroupSyndromes(benchmark::State& state) {
  const auto data = vesk_testing::splitmix_bytes(16 * kBlock, 3);
  std::vector<std::uint8_t> p(kBlock), q(kBlock);
  std::uint8_t coefficient = 1;
  for (auto _ : state) {
    std::fill(p.begin(), p.end(), 0);
    std::fill(q.begin(), q.end(), 0);
    coefficient = 1;
    for (std::size_t j = 0; j < 16; ++j) {
      const std::span<const std::uint8_t> block(data.data() + j * kBlock, kBlock);
      vesk_cas::parity::gf_mul_accumulate(p, block, 1);
      vesk_cas::parity::gf_mul_accumulate(q, block, coefficient);
      coefficient = std::uint8_t((coefficient << 1) ^ ((coefficient & 0x80) ? 0x1D : 0));
    }
    benchmark::DoNotOptimize(q.data());
  }
  report_per_gib(state, data.size());
}
BENCHMARK(BM_GroupSyndromes);

// The block hashes alone, for the share of BLAKE3 in the whole.
void BM_BlockHashes(benchmark::State& state) {
  const auto data = vesk_testing::splitmix_bytes(16 * kBlock, 4);
  for (auto _ : state) {
    for (std::size_t j = 0; j < 16; ++j) {
      auto h = vesk_core::hash::blake3_digest(std::span<const std::uint8_t>(data.data() + j * kBlock, kBlock));
      benchmark::DoNotOptimize(h);
    }
  }
  report_per_gib(state, data.size());
}
BENCHMARK(BM_BlockHashes);

int pack_main(const char* file) {
  const auto start = std::chrono::steady_clock::now();
  auto r = vesk_cas::parity::write_parity(file);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "bench-parity: %s\n", r.error().to_string().c_str());
    return 1;
  }
  const double gib = double(fs::file_size(file)) / kGib;
  std::printf("%s  %.3f GiB  %.3f s  %.3f s/GiB  %.2f GiB/s\n", r->string().c_str(), gib, secs,
              gib > 0 ? secs / gib : 0.0, secs > 0 ? gib / secs : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--pack") == 0) return pack_main(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
