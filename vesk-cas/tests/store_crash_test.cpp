// A writer process killed with SIGKILL at random points: every chunk whose
// flush it acknowledged must read back verified after the store is reopened,
// across pack rotations, checkpoints and repeated crashes of the same folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store_internal.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/child_process.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk_cas::CasConfig;
using vesk_cas::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_core::Blake3Hash;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t CHUNKS_PER_BATCH = 6;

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

// args: store root, first seed. Stores batches of consecutive seeds, flushes
// each, and reports "ack {first seed} {count}" once the flush returned.
VESK_TEST_HELPER(cas_crash_writer) {
  if (args.size() != 2) return 2;
  auto store = CasStore::open(args[0], crash_config(), 10s);
  if (!store) {
    link.send("error " + store.error().to_string());
    return 3;
  }
  std::uint64_t seed = std::stoull(args[1]);
  link.send("ready");
  while (true) {
    std::vector<Bytes> bytes;
    std::vector<ChunkToPut> batch;
    for (std::uint32_t i = 0; i < CHUNKS_PER_BATCH; ++i) bytes.push_back(chunk_bytes(seed + i));
    for (const Bytes& b : bytes) batch.push_back({vesk_core::blake3_digest(b), b});
    auto put = (*store)->put(batch, seed % 2 == 0);
    if (!put) {
      link.send("error " + put.error().to_string());
      return 4;
    }
    if (auto flushed = (*store)->flush(); !flushed) {
      link.send("error " + flushed.error().to_string());
      return 5;
    }
    link.send("ack " + std::to_string(seed) + " " + std::to_string(CHUNKS_PER_BATCH));
    seed += CHUNKS_PER_BATCH;
  }
}

TEST(StoreCrash, AcknowledgedChunksSurviveSigkill) {
  vesk_testing::TempDir dir;
  std::mt19937 rng(0x5eed);
  std::vector<std::uint64_t> acked;  // seeds
  constexpr int ROUNDS = 50;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::uint64_t first_seed = std::uint64_t(round + 1) * 1'000'000;
    auto child = vesk_testing::ChildProcess::spawn_self(
        "cas_crash_writer", {dir.path().string(), std::to_string(first_seed)});
    const auto ready = child.receive(30s);
    ASSERT_EQ(ready, std::optional<std::string>("ready")) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40'000));
    child.kill(9);
    // Lines the child wrote before it died are still in the pipe.
    while (auto line = child.receive(2s)) {
      ASSERT_TRUE(line->starts_with("ack ")) << *line;
      const auto space = line->find(' ', 4);
      const std::uint64_t seed = std::stoull(line->substr(4, space - 4));
      const std::uint64_t count = std::stoull(line->substr(space + 1));
      for (std::uint64_t i = 0; i < count; ++i) acked.push_back(seed + i);
    }
    EXPECT_EQ(child.wait(), 128 + 9) << "round " << round;

    auto store = CasStore::open(dir.path(), crash_config(), 10s);
    ASSERT_TRUE(store) << "round " << round << ": " << store.error().to_string();
    std::vector<Blake3Hash> hashes;
    std::vector<Bytes> expected;
    for (std::uint64_t s : acked) {
      expected.push_back(chunk_bytes(s));
      hashes.push_back(vesk_core::blake3_digest(expected.back()));
    }
    auto got = (*store)->read_chunks(hashes);
    ASSERT_TRUE(got) << "round " << round << ": " << got.error().to_string();
    ASSERT_EQ(*got, expected) << "round " << round;
    EXPECT_TRUE(internal_state(**store).quarantine_map().empty()) << "round " << round;
  }
  // The runs got far enough to rotate packs and write index generations.
  auto store = CasStore::open(dir.path(), crash_config(), 10s);
  ASSERT_TRUE(store);
  EXPECT_GT(internal_state(**store).index_handle()->generation(), 0u);
  EXPECT_GT(internal_state(**store).next_pack_id(), 2u);
  std::cout << "acknowledged chunks: " << acked.size()
            << ", index generation: " << internal_state(**store).index_handle()->generation() << "\n";
}

}  // namespace
