// BLAKE3 throughput. Run without arguments for the Google Benchmark cases;
// `bench-blake3 --digest FILE [--parallel]` hashes a mapped file and prints the
// digest like b3sum does, for the side-by-side script bench/blake3.sh.
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "oslayer/file.hpp"
#include "oslayer/mmap.hpp"
#include "vesk-core/hash.hpp"

namespace {

std::vector<std::uint8_t> make_input(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  return d;
}

void BM_Digest(benchmark::State& state) {
  const auto data = make_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesk_core::hash::blake3_digest(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Digest)->Arg(64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_DigestParallel(benchmark::State& state) {
  const auto data = make_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesk_core::hash::blake3_digest_parallel(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DigestParallel)->Arg(1 << 20)->Arg(16 << 20)->Arg(256 << 20)->UseRealTime();

// A file streamed through the hasher in 64 KiB blocks.
void BM_HasherStream64K(benchmark::State& state) {
  const auto data = make_input(16 << 20);
  for (auto _ : state) {
    vesk_core::hash::Blake3Hasher h;
    for (std::size_t pos = 0; pos < data.size(); pos += 64 << 10)
      h.update(std::span(data).subspan(pos, 64 << 10));
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_HasherStream64K);

// Pieces that leave the chunk counter anywhere: a short header before each
// 64 KiB payload (as a frame checksum hashes them), or content-defined
// chunks of varied length fed to a whole-file hash.
void BM_HasherOffEdge(benchmark::State& state) {
  const auto data = make_input(16 << 20);
  const std::size_t header = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    vesk_core::hash::Blake3Hasher h;
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < data.size(); ++k) {
      const std::size_t n = header > 0 ? (k % 2 == 0 ? header : 64 << 10) : 150000 + (k * 77777) % 200000;
      const std::size_t take = std::min(n, data.size() - pos);
      h.update(std::span(data).subspan(pos, take));
      pos += take;
    }
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_HasherOffEdge)->Arg(13)->Arg(0);

int digest_file(const char* path, bool parallel) {
  // The mapping call every whole-file hash of the client reads through.
  auto file = oslayer::file::File::open(path, oslayer::file::OpenMode::ReadOnly);
  vesk_core::hash::Blake3Hasher hasher;
  auto read = file ? oslayer::mmap::read_once(*file, 0,
                                              parallel ? oslayer::mmap::Readers::AllCores : oslayer::mmap::Readers::One,
                                              [&](std::span<const std::uint8_t> piece) {
                                                if (parallel)
                                                  hasher.update_parallel(piece);
                                                else
                                                  hasher.update(piece);
                                              })
                   : std::unexpected(file.error());
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", path, read.error().text.c_str());
    return 1;
  }
  fmt::print("{}  {}\n", hasher.finalize().to_hex(), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--digest") == 0)
    return digest_file(argv[2], argc >= 4 && std::strcmp(argv[3], "--parallel") == 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
