// Content store throughput for 64 KiB chunks: CasStore::put + flush into a
// fresh store, and read_chunks of everything stored, with one thread or many.
//
//   bench-cas [Google Benchmark flags]
//   bench-cas --run DIR MIB THREADS [--no-sync]
//       stores MIB MiB of incompressible 64 KiB chunks into a new store in DIR
//       (THREADS callers, batches of 64), flushes, reopens and reads them all
//       back; prints "put: {MiB/s}" and "read: {MiB/s}". Hashes are computed
//       before the clock starts (callers of put supply them).
//   bench-cas --emit MIB
//       writes the same chunk bytes to standard output (for the dd reference).
//
// The Google Benchmark runs use a folder under the system temporary folder
// (VESK_BENCH_DIR overrides it), removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/parallel.hpp"
#include "vesk-cas/store.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_core::hash::Blake3Hash;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kBatch = 64;
constexpr std::size_t kPoolChunks = 256;  // 16 MiB of random bytes, stamped per chunk

// Chunk i: a window of the random pool with i stamped into its first bytes.
struct Source {
  std::vector<std::uint8_t> pool;
  Source() : pool(kPoolChunks * kChunk) {
    std::uint64_t x = 0x243F6A8885A308D3ull;
    for (auto& b : pool) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<std::uint8_t>(x >> 24);
    }
  }
  void fill(std::uint64_t i, std::uint8_t* out) const {
    std::memcpy(out, pool.data() + (i % kPoolChunks) * kChunk, kChunk);
    std::memcpy(out, &i, sizeof i);
  }
};

std::vector<Blake3Hash> hashes_of(const Source& src, std::size_t n) {
  auto out = oslayer::parallel::map_index(n, [&](std::size_t i) {
    std::vector<std::uint8_t> buf(kChunk);
    src.fill(i, buf.data());
    return vesk_core::hash::blake3_digest(buf);
  });
  if (!out) throw std::runtime_error("hashing failed");
  return std::move(*out);
}

std::shared_ptr<CasStore> open_or_die(const fs::path& dir, bool sync) {
  CasConfig config;
  config.sync_writes = sync;
  auto store = CasStore::open(dir, config, std::chrono::seconds(10));
  if (!store) throw std::runtime_error(store.error().to_string());
  return *store;
}

// Threads take batches in turn; each batch is its own put call.
void run_threads(std::size_t threads, std::size_t n, const std::function<void(std::size_t)>& batch) {
  std::vector<std::thread> pool;
  const std::size_t batches = (n + kBatch - 1) / kBatch;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t b = t; b < batches; b += threads) batch(b);
    });
  }
  for (auto& th : pool) th.join();
}

void put_all(CasStore& store, const Source& src, const std::vector<Blake3Hash>& hashes,
             std::size_t threads) {
  run_threads(threads, hashes.size(), [&](std::size_t b) {
    const std::size_t first = b * kBatch;
    const std::size_t count = std::min(kBatch, hashes.size() - first);
    // One buffer per writer, filled afresh for each batch as a reader filling
    // its read buffer would; a zeroed new one per batch cost more than the fill.
    thread_local std::vector<std::uint8_t> buf;
    buf.resize(kBatch * kChunk);
    std::vector<ChunkToPut> chunks;
    for (std::size_t i = 0; i < count; ++i) {
      src.fill(first + i, buf.data() + i * kChunk);
      chunks.push_back({hashes[first + i], {buf.data() + i * kChunk, kChunk}});
    }
    auto put = store.put(chunks, false);
    if (!put || *put != count) throw std::runtime_error("put failed");
  });
  if (!store.flush()) throw std::runtime_error("flush failed");
}

void read_all(CasStore& store, const std::vector<Blake3Hash>& hashes, std::size_t threads) {
  run_threads(threads, hashes.size(), [&](std::size_t b) {
    const std::size_t first = b * kBatch;
    const std::size_t count = std::min(kBatch, hashes.size() - first);
    auto got = store.read_chunks(std::span(hashes).subspan(first, count));
    if (!got) throw std::runtime_error(got.error().to_string());
  });
}

double mib_per_s(std::size_t chunks, Clock::duration d) {
  const double secs = std::chrono::duration<double>(d).count();
  return static_cast<double>(chunks * kChunk) / 1048576.0 / secs;
}

int run_main(const fs::path& dir, std::size_t mib, std::size_t threads, bool sync) {
  const Source src;
  const std::size_t n = mib * 1048576 / kChunk;
  const auto hashes = hashes_of(src, n);
  fs::remove_all(dir);
  double put_rate = 0;
  {
    auto store = open_or_die(dir, sync);
    const auto t0 = Clock::now();
    put_all(*store, src, hashes, threads);
    put_rate = mib_per_s(n, Clock::now() - t0);
  }
  auto store = open_or_die(dir, sync);
  const auto t0 = Clock::now();
  read_all(*store, hashes, threads);
  const double read_rate = mib_per_s(n, Clock::now() - t0);
  std::printf("put: %.1f\nread: %.1f\n", put_rate, read_rate);
  store.reset();
  fs::remove_all(dir);
  return 0;
}

fs::path bench_dir() {
  const char* env = std::getenv("VESK_BENCH_DIR");
  fs::path base = env ? fs::path(env) : fs::temp_directory_path();
  return base / ("vesk-bench-cas-" + std::to_string(getpid()));
}

// 64 MiB per iteration into a fresh store; Arg: threads (0 = all cores).
void BM_PutFlush(benchmark::State& state) {
  const Source src;
  const auto hashes = hashes_of(src, 1024);
  const std::size_t threads =
      state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
  const fs::path dir = bench_dir();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    auto store = open_or_die(dir, true);
    state.ResumeTiming();
    put_all(*store, src, hashes, threads);
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hashes.size() * kChunk));
}
BENCHMARK(BM_PutFlush)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadChunks(benchmark::State& state) {
  const Source src;
  const auto hashes = hashes_of(src, 1024);
  const std::size_t threads =
      state.range(0) == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(state.range(0));
  const fs::path dir = bench_dir();
  fs::remove_all(dir);
  { auto store = open_or_die(dir, false); put_all(*store, src, hashes, 1); }
  auto store = open_or_die(dir, false);
  for (auto _ : state) read_all(*store, hashes, threads);
  store.reset();
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hashes.size() * kChunk));
}
BENCHMARK(BM_ReadChunks)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int emit_main(std::size_t mib) {
  const Source src;
  std::vector<std::uint8_t> buf(kChunk);
  for (std::size_t i = 0; i < mib * 1048576 / kChunk; ++i) {
    src.fill(i, buf.data());
    if (std::fwrite(buf.data(), 1, kChunk, stdout) != kChunk) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) {
    return emit_main(std::strtoull(argv[2], nullptr, 10));
  }
  if (argc >= 5 && std::strcmp(argv[1], "--run") == 0) {
    const bool sync = !(argc >= 6 && std::strcmp(argv[5], "--no-sync") == 0);
    try {
      return run_main(argv[2], std::strtoull(argv[3], nullptr, 10),
                      std::max<std::size_t>(1, std::strtoull(argv[4], nullptr, 10)), sync);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench-cas: %s\n", e.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
