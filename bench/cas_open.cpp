// Opening a content store: with a good index and journal (the journal, the
// unsealed pack and each sealed pack's first and last hash are read), and the
// full rebuild that reads every frame of every pack when the index is gone.
// The store holds 64 sealed packs of 1024 chunks of 4 KiB plus one unsealed
// pack of 1024 chunks known through the journal.
//
//   bench-cas_open [Google Benchmark flags]
//
// The store is written once per run into a folder under the system temporary
// folder (VESK_BENCH_DIR overrides it) and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack.hpp"
#include "vesk-cas/store.hpp"

namespace {

namespace fs = std::filesystem;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::mmap_index::IndexEntry;
using vesk_cas::hot_journal::JournalRecord;

constexpr std::uint32_t kSealedPacks = 64;
constexpr std::uint32_t kChunksPerPack = 1024;
constexpr std::size_t kChunkBytes = 4096;

struct Fixture {
  fs::path root;
  fs::path saved_index;  // a copy of the good generation and journal

  Fixture() {
    const char* base = std::getenv("VESK_BENCH_DIR");
    root = fs::path(base ? base : fs::temp_directory_path().string()) /
           ("vesk-bench-cas-open-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path packs = root / "packs";
    const fs::path index = root / "index";
    fs::create_directories(packs);
    fs::create_directories(index);

    std::vector<std::uint8_t> raw(kChunkBytes);
    std::vector<IndexEntry> entries;
    std::vector<JournalRecord> records;
    std::uint64_t serial = 0;
    for (std::uint32_t id = 1; id <= kSealedPacks + 1; ++id) {
      auto w = vesk_cas::pack::PackWriter::create(packs, 1, id, false);
      if (!w) throw std::runtime_error(w.error().to_string());
      for (std::uint32_t i = 0; i < kChunksPerPack; ++i, ++serial) {
        for (std::size_t b = 0; b < 8; ++b) raw[b] = std::uint8_t(serial >> (8 * b));
        const auto hash = vesk_core::hash::blake3_digest(raw);
        auto loc = w->append(hash, 0, std::uint32_t(raw.size()), raw);
        if (!loc) throw std::runtime_error(loc.error().to_string());
        if (id <= kSealedPacks) {
          entries.push_back({hash, *loc});
        } else {
          records.push_back({hash, *loc});
        }
      }
      if (!w->flush()) throw std::runtime_error("flush");
      if (id <= kSealedPacks && !w->seal()) throw std::runtime_error("seal");
    }
    if (!vesk_cas::mmap_index::MmapIndex::write_generation(index, 1, std::span<const IndexEntry>(entries),
                                               entries.size())) {
      throw std::runtime_error("write_generation");
    }
    auto journal = vesk_cas::hot_journal::create_hot_journal(index / "hot-journal.wal", 1);
    if (!journal || !vesk_cas::hot_journal::append_journal_records(*journal, records, false)) {
      throw std::runtime_error("journal");
    }
    saved_index = root.string() + "-index";
    fs::remove_all(saved_index);
    fs::copy(index, saved_index);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(saved_index, ec);
  }

  void restore_index() {
    fs::remove_all(root / "index");
    fs::copy(saved_index, root / "index");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

CasConfig config() {
  CasConfig c;
  c.sync_writes = false;
  return c;
}

void open_once(benchmark::State& state) {
  auto store = CasStore::open(fixture().root, config(), std::chrono::milliseconds(0));
  if (!store) state.SkipWithError(store.error().to_string().c_str());
  benchmark::DoNotOptimize(store);
}

void BM_OpenWithGoodIndex(benchmark::State& state) {
  fixture().restore_index();
  for (auto _ : state) open_once(state);
  state.counters["packs"] = kSealedPacks + 1;
}
BENCHMARK(BM_OpenWithGoodIndex)->Unit(benchmark::kMillisecond);

void BM_OpenWithFullRebuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fixture().restore_index();
    fs::remove(fixture().root / "index" / vesk_cas::mmap_index::index_file_name(1));
    state.ResumeTiming();
    open_once(state);
  }
  state.counters["packs"] = kSealedPacks + 1;
}
BENCHMARK(BM_OpenWithFullRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
