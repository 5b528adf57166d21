// A writer process killed with SIGKILL at random points: every chunk whose
// flush it acknowledged must read back verified after the store is reopened,
// across pack rotations, checkpoints and repeated crashes of the same folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store_internal.hpp"
#include "oslayer/fault.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace store_crash_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_core::hash::Blake3Hash;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunksPerBatch = 6;

// The chunk with this seed; the parent rebuilds it to check what it reads.
Bytes chunk_bytes(std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  const std::size_t len = 1024 + (seed % 13) * 997;
  Bytes out(len);
  for (std::size_t i = 0; i < len; ++i) {
    if (seed % 3 == 0) {
      out[i] = static_cast<std::uint8_t>(x >> (8 * (i % 8)));  // compresses
    } else {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out[i] = static_cast<std::uint8_t>(x);
    }
  }
  return out;
}

CasConfig crash_config() {
  CasConfig c;
  c.pack_target_bytes = 96 * 1024;    // frequent rotations
  c.journal_checkpoint_entries = 40;  // a checkpoint every few batches
  c.sync_writes = true;
  return c;
}

// args: store root, first seed, writer threads. Each thread stores batches
// of consecutive seeds from its own range, flushes each, and reports
// "ack {first seed} {count}" once the flush returned.
VESK_TEST_HELPER(cas_crash_writer) {
  if (args.size() != 3) return 2;
  auto store = CasStore::open(args[0], crash_config(), 10s);
  if (!store) {
    link.send("error " + store.error().to_string());
    return 3;
  }
  const std::uint64_t first_seed = std::stoull(args[1]);
  const int threads = std::stoi(args[2]);
  std::mutex link_mutex;
  const auto send = [&](const std::string& line) {
    std::lock_guard guard(link_mutex);
    link.send(line);
  };
  std::atomic<int> failed{0};
  const auto write = [&](std::uint64_t seed) {
    while (true) {
      std::vector<Bytes> bytes;
      std::vector<ChunkToPut> batch;
      for (std::uint32_t i = 0; i < kChunksPerBatch; ++i) bytes.push_back(chunk_bytes(seed + i));
      for (const Bytes& b : bytes) batch.push_back({vesk_core::hash::blake3_digest(b), b});
      auto put = (*store)->put(batch, seed % 2 == 0);
      if (!put) {
        send("error " + put.error().to_string());
        failed = 4;
        return;
      }
      if (auto flushed = (*store)->flush(); !flushed) {
        send("error " + flushed.error().to_string());
        failed = 5;
        return;
      }
      send("ack " + std::to_string(seed) + " " + std::to_string(kChunksPerBatch));
      seed += kChunksPerBatch;
    }
  };
  send("ready");
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) writers.emplace_back(write, first_seed + std::uint64_t(t) * 100'000);
  for (std::thread& w : writers) w.join();
  return failed.load();
}

void survive_sigkill_rounds(int threads, int rounds) {
  vesk_testing::TempDir dir;
  std::mt19937 rng(0x5eed + threads);
  std::vector<std::uint64_t> acked;  // seeds
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t first_seed = std::uint64_t(round + 1) * 1'000'000;
    auto child = vesk_testing::ChildProcess::spawn_self(
        "cas_crash_writer", {dir.path().string(), std::to_string(first_seed), std::to_string(threads)});
    const auto ready = child.receive(30s);
    ASSERT_EQ(ready, std::optional<std::string>("ready")) << "round " << round;
    const auto take_ack = [&](const std::string& line) {
      ASSERT_TRUE(line.starts_with("ack ")) << line;
      const auto space = line.find(' ', 4);
      const std::uint64_t seed = std::stoull(line.substr(4, space - 4));
      const std::uint64_t count = std::stoull(line.substr(space + 1));
      for (std::uint64_t i = 0; i < count; ++i) acked.push_back(seed + i);
    };
    // Killed at a random point once the writers are under way.
    const auto first = child.receive(30s);
    ASSERT_TRUE(first) << "round " << round;
    take_ack(*first);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40'000));
    child.kill(9);
    // Lines the child wrote before it died are still in the pipe.
    while (auto line = child.receive(2s)) take_ack(*line);
    EXPECT_EQ(child.wait(), 128 + 9) << "round " << round;

    auto store = CasStore::open(dir.path(), crash_config(), 10s);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error().to_string();
    std::vector<Blake3Hash> hashes;
    std::vector<Bytes> expected;
    for (std::uint64_t s : acked) {
      expected.push_back(chunk_bytes(s));
      hashes.push_back(vesk_core::hash::blake3_digest(expected.back()));
    }
    auto got = (*store)->read_chunks(hashes);
    ASSERT_TRUE(got) << "round " << round << ": " << got.error().to_string();
    ASSERT_EQ(*got, expected) << "round " << round;
    EXPECT_TRUE(internal_state(**store).quarantine_map().empty()) << "round " << round;
  }
  // The runs got far enough to rotate packs and write index generations.
  auto store = CasStore::open(dir.path(), crash_config(), 10s);
  ASSERT_TRUE(store);
  auto& state = internal_state(**store);
  EXPECT_GT(state.index_handle()->generation(), 0u);
  EXPECT_GT(state.next_pack_id(), 2u);
  std::cout << "acknowledged chunks: " << acked.size()
            << ", index generation: " << state.index_handle()->generation() << "\n";

  // Nothing the crashes left piles up: after this open's checkpoint every
  // pack is sealed and the index folder holds the current generation only.
  ASSERT_TRUE(state.checkpoint());
  for (const auto& e : fs::directory_iterator(dir.path() / "packs")) {
    // A writer killed before its pack had a header leaves a stub that holds
    // nothing and keeps its number taken; the open skips it.
    if (e.path().extension() != ".pack" || fs::file_size(e.path()) < vesk_cas::pack::kPackHeaderLen) continue;
    auto probe = vesk_cas::pack::probe_pack(e.path());
    ASSERT_TRUE(probe) << e.path() << ": " << probe.error().to_string();
    EXPECT_TRUE(probe->sealed()) << e.path();
  }
  std::vector<std::string> index_files;
  for (const auto& e : fs::directory_iterator(dir.path() / "index")) index_files.push_back(e.path().filename().string());
  std::sort(index_files.begin(), index_files.end());
  EXPECT_EQ(index_files, (std::vector<std::string>{vesk_cas::mmap_index::index_file_name(state.index_handle()->generation()),
                                                   "hot-journal.wal"}));
  EXPECT_FALSE(fs::exists(dir.path() / "quarantine"));
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the journal's records end: a syncing store keeps zeroed room after them.
std::uint64_t journal_records_end(const fs::path& journal) {
  const Bytes bytes = file_bytes(journal);
  constexpr std::size_t kRecord = vesk_cas::hot_journal::kJournalRecordLen;
  std::size_t end = vesk_cas::hot_journal::kJournalHeaderLen;
  while (end + kRecord <= bytes.size() &&
         std::any_of(bytes.begin() + std::ptrdiff_t(end), bytes.begin() + std::ptrdiff_t(end + kRecord),
                     [](std::uint8_t b) { return b != 0; }))
    end += kRecord;
  return end;
}

// args: store root. Stores and flushes one batch (seeds 0..5), reports where
// the journal's records end then, stores a second batch (seeds 6..11) without a
// flush, counting the syncs of that put, and waits to be killed.
VESK_TEST_HELPER(cas_unflushed_writer) {
  if (args.size() != 1) return 2;
  auto store = CasStore::open(args[0], CasConfig{}, 10s);
  if (!store) return 3;
  const auto put_seeds = [&](std::uint64_t first) {
    std::vector<Bytes> bytes;
    std::vector<ChunkToPut> batch;
    for (std::uint64_t s = first; s < first + kChunksPerBatch; ++s) bytes.push_back(chunk_bytes(s));
    for (const Bytes& b : bytes) batch.push_back({vesk_core::hash::blake3_digest(b), b});
    auto put = (*store)->put(batch, false);
    return put && *put == kChunksPerBatch;
  };
  if (!put_seeds(0) || !(*store)->flush()) return 4;
  const auto journal = fs::path(args[0]) / "index" / vesk_cas::hot_journal::kJournalFileName;
  const auto flushed_len = journal_records_end(journal);
  oslayer::fault::Guard faults;
  faults.arm(oslayer::fault::Op::Fsync, oslayer::fault::Script().pass(1'000));
  if (!put_seeds(kChunksPerBatch)) return 5;
  link.send("ack " + std::to_string(flushed_len) + " " + std::to_string(oslayer::fault::hits(oslayer::fault::Op::Fsync)));
  std::this_thread::sleep_for(60s);
  return 6;
}

// A put's frames are durable in their pack: should the journal records it
// appended be lost, the next open finds the frames in the unsealed pack again.
// Its pack and its journal records are each synced once.
TEST(StoreCrash, PutSurvivesTheLossOfItsJournalRecords) {
  vesk_testing::TempDir dir;
  auto child = vesk_testing::ChildProcess::spawn_self("cas_unflushed_writer", {dir.path().string()});
  const auto ack = child.receive(30s);
  ASSERT_TRUE(ack && ack->starts_with("ack ")) << ack.value_or("(nothing)");
  child.kill(9);
  EXPECT_EQ(child.wait(), 128 + 9);
  std::uint64_t flushed_len = 0;
  std::uint64_t syncs = 0;
  ASSERT_EQ(std::sscanf(ack->c_str(), "ack %lu %lu", &flushed_len, &syncs), 2);
  EXPECT_EQ(syncs, 2u);
  // As a power cut would leave it: the unsynced records never reached the
  // disk, and the room they were written into reads as zeros again.
  const auto journal = dir.path() / "index" / vesk_cas::hot_journal::kJournalFileName;
  ASSERT_GT(journal_records_end(journal), flushed_len);
  const auto journal_len = fs::file_size(journal);
  {
    std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(flushed_len));
    const Bytes zeros(journal_len - flushed_len);
    f.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size()));
  }
  ASSERT_EQ(fs::file_size(journal), journal_len);

  auto store = CasStore::open(dir.path(), CasConfig{}, 10s);
  ASSERT_TRUE(store) << store.error().to_string();
  std::vector<Blake3Hash> hashes;
  std::vector<Bytes> expected;
  for (std::uint64_t s = 0; s < 2 * kChunksPerBatch; ++s) {
    expected.push_back(chunk_bytes(s));
    hashes.push_back(vesk_core::hash::blake3_digest(expected.back()));
  }
  auto got = (*store)->read_chunks(hashes);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, expected);
}

TEST(StoreCrash, AcknowledgedChunksSurviveSigkill) { survive_sigkill_rounds(1, 50); }

TEST(StoreCrash, AcknowledgedChunksOfFourWritersSurviveSigkill) { survive_sigkill_rounds(4, 50); }

}  // namespace store_crash_test
