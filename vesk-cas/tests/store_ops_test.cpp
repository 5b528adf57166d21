// Chunk operations of an open store: storing with deduplication, the frame
// refusals, concurrent stores, verified reads and the quarantine lifecycle,
// checkpoints into new index generations (and their rollback), retired index
// files, and sealing the active pack when the store is closed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "vesk-cas/hot_journal.hpp"
#include "vesk-cas/mmap_index.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-cas/parity.hpp"
#include "store_internal.hpp"
#include "vesk-cas/store.hpp"
#include "vesk-testing/captured_events.hpp"
#include "vesk-testing/eventually.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace store_ops_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oslayer::fault::Op;
using oslayer::fault::Script;
using vesk_cas::store::CasConfig;
using vesk_cas::store::CasStore;
using vesk_cas::store::ChunkToPut;
using vesk_cas::store::PreparedChunk;
using vesk_core::hash::Blake3Hash;
using vesk_core::error::CoreErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Test data with its key: make_chunk fills the bytes and hashes them, so a test can look a chunk
// up by hash and compare what comes back with bytes. to_put turns a list of these into the store's
// input, and expect_reads_back checks the same list after it was stored.
struct Chunk {
  Bytes bytes;
  Blake3Hash hash;
};

// Pseudo-random but reproducible bytes; `compressible` repeats the seed's 8 bytes.
Chunk make_chunk(std::uint32_t seed, std::size_t len = 4096, bool compressible = false) {
  Chunk c;
  c.bytes.resize(len);
  // The product wraps in 64 bits. The added 1 gives seed 0 the state 1; from a state of 0 the
  // shifts and XORs below would yield nothing but zeros.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < len; ++i) {
    if (compressible) {
      // x does not change in this branch, so byte i is byte i % 8 of x: bytes 0, 8 and 16 are
      // equal, and the data repeats every 8 bytes.
      c.bytes[i] = static_cast<std::uint8_t>(x >> (8 * (i % 8)));
    } else {
      // One xorshift step per byte, of which only the low 8 bits are kept. The state carries over
      // to the next byte, so the data has no short repeat for a compressor to use.
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c.bytes[i] = static_cast<std::uint8_t>(x);
    }
  }
  // Taken last, over the finished bytes. The store verifies content against this hash on reads, so
  // bytes changed later would no longer match.
  c.hash = vesk_core::hash::blake3_digest(c.bytes);
  return c;
}

// Uses the seeds first to first + n - 1, so calls whose results must be distinct need ranges that
// don't overlap. Chunks at even positions are compressible and those at odd positions are not,
// which gives a list of two or more both kinds.
std::vector<Chunk> make_chunks(std::uint32_t first, std::size_t n, std::size_t len = 4096) {
  std::vector<Chunk> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(make_chunk(first + static_cast<std::uint32_t>(i), len, i % 2 == 0));
  }
  return out;
}

std::vector<ChunkToPut> to_put(const std::vector<Chunk>& chunks) {
  std::vector<ChunkToPut> out;
  for (const Chunk& c : chunks) out.push_back({c.hash, c.bytes});
  return out;
}

// Turns synced writes off for tests that don't depend on them; the other settings keep their
// defaults. Tests that hold or fail a sync use syncing_config instead.
CasConfig small_config() {
  CasConfig c;
  c.sync_writes = false;
  return c;
}

// A failed open is recorded as a test failure and gives null, so callers must check the pointer
// before they use it.
std::shared_ptr<CasStore> open_store(const fs::path& root, const CasConfig& config = small_config()) {
  auto store = CasStore::open(root, config, 1s);
  if (!store) ADD_FAILURE() << store.error().to_string();
  return store ? *store : nullptr;
}

void expect_reads_back(CasStore& store, const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) {
    auto got = store.read_chunk(c.hash);
    // The assertion leaves only this helper, not the calling test: the remaining chunks of the
    // list are skipped, while the test itself goes on. It also guards the dereference on the next
    // line.
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.bytes);
  }
}

// Looks at the directory itself and not below it, in no defined order. The name must end in the
// suffix, so a file renamed to something longer, such as an index with .obsolete. and more
// appended, no longer counts as .idx.
std::vector<fs::path> files_in(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().string().ends_with(suffix)) out.push_back(e.path());
  }
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flips one byte inside the stored payload of a chunk that the hot map knows.
void corrupt_frame(const CasStore& store, const Blake3Hash& hash) {
  // A checkpoint empties the hot map, so this works only before one. A test that damages a chunk
  // after a checkpoint has to take its location from the index.
  const auto loc = internal_state(store).hot_map().get(hash);
  ASSERT_TRUE(loc);
  const auto info = internal_state(store).pack_table().info(loc->pack_id);
  ASSERT_TRUE(info);
  std::fstream f(info->path, std::ios::in | std::ios::out | std::ios::binary);
  // Goes past the frame header and the first payload byte, so the header stays intact and the
  // damage lies in the content. The payload must hold at least two bytes.
  const auto at = static_cast<std::streamoff>(loc->frame_offset + vesk_cas::pack::kFrameHeaderLenV2 + 1);
  f.seekg(at);
  char b = 0;
  f.read(&b, 1);
  // Flipping a bit changes the byte whatever its value was, which writing a fixed value would not
  // ensure. A second call on the same frame would undo the first.
  b = static_cast<char>(b ^ 0x40);
  // The read moved the position on by one, and a file stream needs a seek between reading and
  // writing.
  f.seekp(at);
  f.write(&b, 1);
}

TEST(StoreOps, StoresOnceWithinAndAcrossBatchesAndReadsBack) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);

  const auto chunks = make_chunks(1, 6);
  auto batch = to_put(chunks);
  batch.push_back(batch[2]);  // repeated within the batch
  // put returns how many chunks it newly stored, so an empty batch succeeds with 0.
  EXPECT_EQ(store->put({}, false).value(), 0u);
  EXPECT_FALSE(store->contains(chunks[0].hash));

  // Seven entries but six distinct hashes: the repeated batch[2] is stored once and counted once.
  EXPECT_EQ(store->put(batch, false).value(), 6u);
  for (const Chunk& c : chunks) EXPECT_TRUE(store->contains(c.hash));
  EXPECT_EQ(store->put(batch, false).value(), 0u);
  // Prepared frames go through the same checks against what is stored.
  auto prepared = vesk_cdc::compress::compress_chunks(to_put(chunks), true).value();
  EXPECT_EQ(store->insert_frame(prepared).value(), 0u);

  const auto more = make_chunks(100, 3);
  auto mixed = to_put(more);
  mixed.push_back(batch[0]);
  // Four entries, of which batch[0] is already stored, leave three new ones.
  EXPECT_EQ(store->put(mixed, true).value(), 3u);

  expect_reads_back(*store, chunks);
  expect_reads_back(*store, more);

  // Several at once come back in the order asked, serially and in parallel.
  for (std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{9}}) {
    std::vector<Blake3Hash> hashes;
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < n; ++i) {
      // For n = 9 this asks for chunks 5, 3, 1, 5, 3 at the even places and more 1, 0, 2, 1 at the
      // odd ones. Some hashes repeat, so the result must have one entry per request and not one
      // per distinct hash.
      const Chunk& c = i % 2 ? more[i % 3] : chunks[5 - i % 6];
      hashes.push_back(c.hash);
      expected.push_back(c.bytes);
    }
    auto got = store->read_chunks(hashes);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, expected) << n;
  }

  std::unordered_set<Blake3Hash> missing;
  const Chunk absent_a = make_chunk(900), absent_b = make_chunk(901);
  std::vector<Blake3Hash> probe{chunks[0].hash, absent_a.hash, absent_b.hash, absent_a.hash};
  // Of the four probes, chunks[0] is stored, absent_b is excluded by the second argument and
  // absent_a occurs twice, which leaves absent_a once in the set.
  store->collect_missing(probe, {absent_b.hash}, missing);
  EXPECT_EQ(missing, (std::unordered_set<Blake3Hash>{absent_a.hash}));

  // After a reopen the replayed journal knows everything (the pack was sealed at close).
  store.reset();
  // The old store is released before this line because the assignment alone would open the new one
  // while the old one was still open on the same directory.
  store = open_store(dir.path());
  ASSERT_TRUE(store);
  expect_reads_back(*store, chunks);
  // Deduplication works from the replayed entries too: nothing of the old batch is written again.
  EXPECT_EQ(store->put(batch, false).value(), 0u);
}

TEST(StoreOps, RefusesOversizedChunksAndMalformedFrames) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);

  // Exactly 16 MiB is the largest length accepted, and one byte more is refused, so the two chunks
  // stand on either side of the limit.
  const Chunk exact = make_chunk(7, 16'777'216, true);
  const Chunk over = make_chunk(8, 16'777'217, true);
  const Chunk small = make_chunk(9);
  auto refused = store->put(std::vector<ChunkToPut>{{small.hash, small.bytes}, {over.hash, over.bytes}}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::InvalidArgument);
  EXPECT_EQ(refused.error().message(), "Chunk length 16777217 exceeds MAX_DECOMPRESSED_CHUNK_BYTES");
  // The valid chunk came first in the refused batch, so its absence shows that one oversized chunk
  // keeps the whole batch out.
  EXPECT_FALSE(store->contains(small.hash));
  EXPECT_EQ(store->put(std::vector<ChunkToPut>{{exact.hash, exact.bytes}}, false).value(), 1u);
  expect_reads_back(*store, {exact});

  const Bytes ten(10, 1);
  // 128 MiB is 134217728 bytes, so this is one byte over the limit.
  const Bytes big_payload(134'217'729, 0);
  struct Case {
    const char* name;
    PreparedChunk frame;
    std::string message;
  };
  // Each frame breaks one limit and keeps within the others, so the message shows which check
  // refused it. The second, for instance, declares a harmless raw_len of 100 so that only its
  // payload is too long. Compressed payloads go in the fourth field, raw ones in the fifth.
  const Case cases[] = {
      {"raw_len over 16 MiB", {small.hash, 16'777'217, true, ten, {}},
       "Chunk raw_len 16777217 exceeds MAX_DECOMPRESSED_CHUNK_BYTES (16777216)"},
      {"payload over 128 MiB", {small.hash, 100, true, big_payload, {}},
       "Chunk payload length 134217729 exceeds MAX_PACK_FRAME_BYTES (134217728)"},
      {"raw length mismatch", {small.hash, 11, false, {}, ten},
       "Raw chunk comp_len (10) must equal raw_len (11)"},
  };
  const auto good = vesk_cdc::compress::compress_chunks(std::vector<ChunkToPut>{{small.hash, small.bytes}}, true).value();
  for (const Case& c : cases) {
    // The bad frame comes second: the good one before it must not be stored either.
    std::vector<PreparedChunk> frames;
    frames.push_back({good[0].hash, good[0].raw_len, false, {}, good[0].raw});
    frames.push_back({c.frame.hash, c.frame.raw_len, c.frame.compressed, c.frame.frame, c.frame.raw});
    auto r = store->insert_frame(frames);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::InvalidArgument) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // Both frames carry small's hash, so this one lookup covers the good frame as well as the bad
    // one.
    EXPECT_FALSE(store->contains(small.hash)) << c.name;
  }
}

// Frames received from the network are stored from views into the receive
// buffer, compressed and raw alike, and go through the same checks.
TEST(StoreOps, StoresReceivedFramesFromSharedBuffers) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const Chunk zipped = make_chunk(7, 8192, true);
  const Chunk plain = make_chunk(8, 4096);
  const auto prepared =
      vesk_cdc::compress::compress_chunks(std::vector<ChunkToPut>{{zipped.hash, zipped.bytes}}, false).value();
  // Without this check the test could pass with two raw frames and never reach the compressed
  // case.
  ASSERT_TRUE(prepared[0].compressed);

  // One buffer holding both payloads back to back, as a message would.
  Bytes received(prepared[0].frame.begin(), prepared[0].frame.end());
  received.insert(received.end(), plain.bytes.begin(), plain.bytes.end());
  // Taken after the last insert, since growing the vector may move its storage. The spans own
  // nothing, so received must stay alive and unchanged until both calls below are done.
  const std::span<const std::uint8_t> all(received);
  const std::size_t split = prepared[0].frame.size();
  const std::vector<vesk_cas::store::ReceivedFrame> frames{
      {zipped.hash, 8192, true, all.first(split)},
      {plain.hash, 4096, false, all.subspan(split)},
  };
  EXPECT_EQ(store->insert_frame(frames).value(), 2u);
  EXPECT_EQ(store->insert_frame(frames).value(), 0u);
  expect_reads_back(*store, std::vector<Chunk>{zipped, plain});

  const Chunk other = make_chunk(9, 100);
  // The two entries differ only in the declared length: 100 matches the payload, 101 does not. The
  // first would be accepted on its own.
  const std::vector<vesk_cas::store::ReceivedFrame> bad{
      {other.hash, 100, false, std::span<const std::uint8_t>(other.bytes)},
      {other.hash, 101, false, std::span<const std::uint8_t>(other.bytes)},
  };
  auto r = store->insert_frame(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Raw chunk comp_len (100) must equal raw_len (101)");
  EXPECT_FALSE(store->contains(other.hash));
}

TEST(StoreOps, ConcurrentStoresWriteEachChunkOnceAcrossRotations) {
  vesk_testing::TempDir dir;
  CasConfig config = small_config();
  // The odd chunks alone bring 4 x 30 x 4096 = 491520 incompressible bytes, about 7.5 times this
  // target, which is where the expectation of more than four packs at the end comes from.
  config.pack_target_bytes = 64 * 1024;  // several rotations per thread
  auto store = open_store(dir.path(), config);
  ASSERT_TRUE(store);

  const auto shared = make_chunks(5000, 8);
  std::vector<std::vector<Chunk>> per_thread;
  // Seeds 1000 to 1059, 2000 to 2059 and so on stay clear of the shared 5000 to 5007, so the
  // number of distinct chunks is known exactly.
  for (std::uint32_t t = 0; t < 4; ++t) per_thread.push_back(make_chunks(1000 * (t + 1), 60));
  // Each thread adds to its own element and the vector is not resized, so no lock is needed. The
  // sums are read after the joins.
  std::vector<std::size_t> written(per_thread.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < per_thread.size(); ++t) {
    threads.emplace_back([&, t] {
      // Steps of 10 divide the 60 chunks evenly, so i + 10 never passes the end of the list.
      for (std::size_t i = 0; i < per_thread[t].size(); i += 10) {
        std::vector<Chunk> batch(per_thread[t].begin() + static_cast<std::ptrdiff_t>(i),
                                 per_thread[t].begin() + static_cast<std::ptrdiff_t>(i + 10));
        batch.insert(batch.end(), shared.begin(), shared.end());
        // A failed put adds a million, which pushes the total far above the expected 248 and so
        // carries the error out of the thread.
        written[t] += store->put(to_put(batch), false).value_or(1'000'000);
        // Readers run beside the writers.
        auto got = store->read_chunks(std::vector<Blake3Hash>{batch[0].hash, batch[3].hash,
                                                              batch[7].hash, shared[1].hash});
        // All four hashes were in the batch whose put has just returned, so they must be readable,
        // even shared[1], which another thread may have been the one to store.
        if (!got) written[t] += 1'000'000;
      }
    });
  }
  for (auto& th : threads) th.join();
  std::size_t total = 0;
  for (std::size_t w : written) total += w;
  // 240 own chunks plus 8 shared ones. The shared ones are submitted 24 times, six times by each
  // of four threads, yet may be counted only once.
  EXPECT_EQ(total, 4 * 60 + shared.size());
  for (const auto& chunks : per_thread) expect_reads_back(*store, chunks);
  expect_reads_back(*store, shared);

  // Every pack but the active one was sealed at its rotation.
  std::size_t unsealed = 0;
  for (const fs::path& p : files_in(store->packs_dir(), ".pack")) {
    if (!vesk_cas::pack::pack_seal_state(p).value().sealed) ++unsealed;
  }
  EXPECT_EQ(unsealed, 1u);
  EXPECT_GT(files_in(store->packs_dir(), ".pack").size(), 4u);
}

// Holds the first group that reaches its sync until the test opens it.
struct SyncGate {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool reached = false;
  bool open = false;
  void hold() {
    std::unique_lock g(m);
    // Only the first call waits. Later ones pass at once, even while the gate is shut, so a second
    // group is never stopped here.
    if (calls++ != 0) return;
    reached = true;
    cv.notify_all();
    // Waiting gives up the mutex, which lets wait_reached and release take it. The condition is
    // checked before sleeping, so a release that came first is not lost.
    cv.wait(g, [&] { return open; });
  }
  // Returns at once if a group is already at the gate, so it doesn't matter which thread gets
  // there first.
  void wait_reached() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return reached; });
  }
  // Must be called before the held thread is joined, or the join would never return. The gate does
  // not shut again.
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
};

CasConfig syncing_config() {
  CasConfig c;
  c.sync_writes = true;
  return c;
}

// Whether some pack file holds the bytes (a raw frame's payload).
bool in_a_pack(const CasStore& store, const Bytes& bytes) {
  // Sees only what has reached the files and finds only payloads stored raw, so callers look for
  // incompressible chunks.
  const std::string wanted(bytes.begin(), bytes.end());
  for (const fs::path& p : files_in(store.packs_dir(), ".pack")) {
    // Binary mode keeps Windows from translating line ends, which could alter the bytes being
    // searched for.
    std::ifstream in(p, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}).find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST(StoreOps, TheNextGroupWritesWhileTheLastOneSyncs) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  SyncGate gate;
  // Set before either thread starts, so that the first group is sure to meet the gate.
  internal_state(*store).before_group_sync = [&] { gate.hold(); };
  const Chunk a = make_chunk(1), b = make_chunk(2);
  std::atomic<int> returned{0};
  std::thread first([&] {
    // An error becomes 9, which fails the comparison instead of reading a value that isn't there.
    EXPECT_EQ(store->put(to_put({a}), true).value_or(9), 1u);
    ++returned;
  });
  // The second put may start only when the first group is already at its sync. Started earlier, it
  // could join that group, and there would be no next group to watch.
  gate.wait_reached();
  std::thread second([&] {
    EXPECT_EQ(store->put(to_put({b}), true).value_or(9), 1u);
    ++returned;
  });
  // The second group's frame is written while the first one's sync holds...
  EXPECT_TRUE(vesk_testing::eventually([&] { return in_a_pack(*store, b.bytes); }));
  // ...but neither caller returns, nor is either chunk found, before the
  // sync that covers it.
  EXPECT_EQ(returned.load(), 0);
  EXPECT_FALSE(store->contains(a.hash));
  // The bytes of b are in the file by now, yet it must not be found: a chunk becomes visible after
  // its sync, not after its write.
  EXPECT_FALSE(store->contains(b.hash));
  gate.release();
  first.join();
  second.join();
  expect_reads_back(*store, {a, b});
  store.reset();
  store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  expect_reads_back(*store, {a, b});
}

// A failed sync fails the groups written beside it: the second skipped the
// chunk the first was storing, and its pages may have been in that sync.
TEST(StoreOps, AFailedSyncFailsTheGroupsWrittenBesideIt) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  SyncGate gate;
  internal_state(*store).before_group_sync = [&] { gate.hold(); };
  const Chunk shared = make_chunk(10), own = make_chunk(11);
  // Both start as successes, so the failure checks below can pass only if the threads stored an
  // error. They are read after the joins, so no lock is needed.
  vesk_core::CoreResult<std::size_t> first_result = 0u, second_result = 0u;
  std::thread first([&] { first_result = store->put(to_put({shared}), true); });
  gate.wait_reached();
  std::thread second([&] { second_result = store->put(to_put({shared, own}), true); });
  // Makes sure that the second group has been written before the fault is armed and the gate
  // opens; otherwise it might be written after the failed sync and not be affected by it.
  EXPECT_TRUE(vesk_testing::eventually([&] { return in_a_pack(*store, own.bytes); }));
  {
    oslayer::fault::Guard faults;
    // Armed while the first group still waits ahead of its sync. Only one sync fails, so the
    // second put's error has to come from the other group's failure and not from a failed sync of
    // its own.
    faults.arm(Op::Fsync, Script().fail(oslayer::win_error::kDiskFull, 1));
    gate.release();
    first.join();
    second.join();
  }
  // The caller whose sync failed gets the I/O error itself; the one beside it gets a database
  // error that points to another thread.
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error().kind(), CoreErrorKind::Io) << first_result.error().to_string();
  ASSERT_FALSE(second_result);
  EXPECT_EQ(second_result.error().to_string(), "Database error: Store sync failed in another thread");
  // Neither chunk may stay known. If one did, the retry below would skip it as already stored and
  // return less than 2.
  EXPECT_FALSE(store->contains(shared.hash));
  EXPECT_FALSE(store->contains(own.hash));

  // Stored again, both are kept, across a reopen too.
  EXPECT_EQ(store->put(to_put({shared, own}), true).value_or(9), 2u);
  store.reset();
  store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  expect_reads_back(*store, {shared, own});
}

// A put hands its first chunk to the disk before the rest. When the rest
// cannot be written, the put fails, the chunk already written stays stored
// (and in the pack's digest), and a retry stores the rest.
TEST(StoreOps, AFailedWriteOfALaterPieceKeepsTheWrittenOnes) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  // 1.5 MiB of raw frames: more than one write whatever the pieces.
  const std::vector<Chunk> chunks = make_chunks(100, 24, 64 * 1024);
  {
    oslayer::fault::Guard faults;
    // The pack's header and the first write pass; the second one fails.
    faults.arm(Op::Write, Script().pass(2).fail(oslayer::win_error::kDiskFull).on_path(".pack"));
    // Storing raw matters here: half of these chunks are compressible and would otherwise shrink
    // well below the 1.5 MiB that forces a second write.
    auto put = store->put(to_put(chunks), true);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind(), CoreErrorKind::Io) << put.error().to_string();
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The first write held chunk 0 alone, so it is the only one kept.
    EXPECT_EQ(store->contains(chunks[i].hash), i == 0) << "chunk " << i;
  }
  // Chunk 0 is recognized as stored, which leaves 23 of the 24 to write.
  EXPECT_EQ(store->put(to_put(chunks), true).value_or(99), chunks.size() - 1);
  store.reset();
  store = open_store(dir.path(), syncing_config());
  ASSERT_TRUE(store);
  expect_reads_back(*store, chunks);
  // The sealed pack's digest covered every frame: nothing was set aside.
  EXPECT_TRUE(!fs::exists(store->quarantine_dir()) || fs::is_empty(store->quarantine_dir()));
}

TEST(StoreOps, CorruptChunkIsQuarantinedUntilStoredAgain) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const auto chunks = make_chunks(20, 2);
  ASSERT_EQ(store->put(to_put(chunks), true).value(), 2u);
  ASSERT_TRUE(store->flush());
  corrupt_frame(*store, chunks[0].hash);

  // The damage is found by reading: this call checks the content, reports the mismatch and puts
  // the chunk in quarantine, in memory and in the JSON file.
  auto first = store->read_chunk(chunks[0].hash);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), CoreErrorKind::IntegrityMismatch);
  EXPECT_FALSE(store->contains(chunks[0].hash));
  const fs::path qfile = dir.path() / "quarantine.json";
  const std::string text = read_text(qfile);
  EXPECT_NE(text.find("\"schema_version\": 1"), std::string::npos) << text;
  EXPECT_NE(text.find(chunks[0].hash.to_hex()), std::string::npos) << text;

  auto second = store->read_chunk(chunks[0].hash);
  ASSERT_FALSE(second);
  const auto* mismatch = second.error().get<vesk_core::error::CoreError::IntegrityMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->expected, chunks[0].hash.to_hex());
  // The word stands where a computed hash would be, which tells a refusal because of the
  // quarantine from a fresh mismatch.
  EXPECT_EQ(mismatch->actual, "quarantined");
  // The other chunk of the same pack is unaffected.
  expect_reads_back(*store, {chunks[1]});

  std::unordered_set<Blake3Hash> missing;
  store->collect_missing(std::vector<Blake3Hash>{chunks[0].hash, chunks[1].hash}, {}, missing);
  // A quarantined chunk counts as missing although its frame is still in the pack, so a caller
  // will ask for it again.
  EXPECT_EQ(missing, (std::unordered_set<Blake3Hash>{chunks[0].hash}));

  // Returns 1 and not 0: deduplication must not skip a quarantined chunk, or it could never be
  // repaired. Storing it also takes its hash out of the file.
  EXPECT_EQ(store->put(to_put({chunks[0]}), false).value(), 1u);
  EXPECT_EQ(read_text(qfile).find(chunks[0].hash.to_hex()), std::string::npos);
  expect_reads_back(*store, {chunks[0]});

  // The quarantine survives a reopen.
  corrupt_frame(*store, chunks[1].hash);
  // This read is what puts the chunk in quarantine; the damage alone would go unnoticed until
  // then.
  EXPECT_FALSE(store->read_chunk(chunks[1].hash));
  store.reset();
  store = open_store(dir.path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(internal_state(*store).quarantine_map().contains(chunks[1].hash));
  EXPECT_FALSE(store->contains(chunks[1].hash));
}

TEST(StoreOps, MissingChunksFailWithNotFoundAndStopSerialReads) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const auto chunks = make_chunks(30, 2);
  ASSERT_EQ(store->put(to_put(chunks), true).value(), 2u);
  // Damaged but not yet read, so it isn't in quarantine. Whether it turns up there later shows
  // whether a read got as far as this chunk.
  corrupt_frame(*store, chunks[1].hash);
  const Chunk absent = make_chunk(31'000);

  auto one = store->read_chunk(absent.hash);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), CoreErrorKind::NotFound);
  EXPECT_EQ(one.error().message(), "Chunk " + absent.hash.to_hex());
  EXPECT_EQ(one.error().to_string(), "Not found: Chunk " + absent.hash.to_hex());

  // The corrupt third chunk would be quarantined if it were read.
  auto three = store->read_chunks(std::vector<Blake3Hash>{chunks[0].hash, absent.hash, chunks[1].hash});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "Chunk " + absent.hash.to_hex());
  // The absent second hash ended the call, so the damaged third one was never read.
  EXPECT_FALSE(internal_state(*store).quarantine_map().contains(chunks[1].hash));

  auto four = store->read_chunks(
      std::vector<Blake3Hash>{chunks[0].hash, chunks[0].hash, chunks[1].hash, chunks[0].hash});
  // No hash is absent this time, so the damaged chunk is reached, and its error becomes the result
  // of the whole call although the other three requests are good.
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().kind(), CoreErrorKind::IntegrityMismatch);
}

TEST(StoreOps, FlushCheckpointsAtTheThreshold) {
  vesk_testing::TempDir dir;
  CasConfig config = small_config();
  // Seven entries followed by a flush stay below this limit and leave the index alone; the eighth
  // makes the next flush write a new generation.
  config.journal_checkpoint_entries = 8;
  auto store = open_store(dir.path(), config);
  ASSERT_TRUE(store);
  const std::uint64_t g0 = internal_state(*store).index_handle()->generation();

  const auto first = make_chunks(40, 7);
  ASSERT_EQ(store->put(to_put(first), false).value(), 7u);
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), g0);
  EXPECT_EQ(internal_state(*store).hot_map().size(), 7u);

  const auto second = make_chunks(60, 1);
  ASSERT_EQ(store->put(to_put(second), false).value(), 1u);
  // Listed before the flush, while the pack is still active, so that the same file can be checked
  // for its seal afterwards.
  const auto pack_paths = files_in(store->packs_dir(), ".pack");
  ASSERT_EQ(pack_paths.size(), 1u);
  ASSERT_TRUE(store->flush());

  auto index = internal_state(*store).index_handle();
  EXPECT_EQ(index->generation(), g0 + 1);
  // All 7 + 1 entries have moved from the hot map into the index.
  EXPECT_EQ(index->count(), 8u);
  EXPECT_TRUE(internal_state(*store).hot_map().empty());
  EXPECT_TRUE(vesk_cas::pack::pack_seal_state(pack_paths[0]).value().sealed);
  const fs::path journal = store->index_dir() / vesk_cas::hot_journal::kJournalFileName;
  // Only the header is left: the entries now live in the index and need no replay.
  EXPECT_EQ(fs::file_size(journal), vesk_cas::hot_journal::kJournalHeaderLen);
  expect_reads_back(*store, first);

  // A chunk re-stored after the checkpoint (here: after quarantine) moves to
  // its new location in the next generation; with no active pack the
  // checkpoint only writes the generation.
  const Blake3Hash moved = first[2].hash;
  const auto old_loc = index->get(moved).value();
  {
    // The hot map is empty after the checkpoint, so corrupt_frame can't find this chunk. Its
    // location comes from the index instead.
    const auto info = internal_state(*store).pack_table().info(old_loc.pack_id).value();
    std::fstream f(info.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(old_loc.frame_offset + 20));
    f.put('\x5a');
  }
  EXPECT_FALSE(store->read_chunk(moved));
  ASSERT_EQ(store->put(to_put({first[2]}), false).value(), 1u);
  const auto new_loc = internal_state(*store).hot_map().get(moved).value();
  // The frame is written anew rather than mended in place, so the old location still points at the
  // damaged bytes.
  EXPECT_NE(new_loc, old_loc);
  ASSERT_TRUE(internal_state(*store).checkpoint());
  // The first of these two checkpoints moves the new location into generation g0 + 2; the second
  // has nothing new to add and still makes g0 + 3.
  ASSERT_TRUE(internal_state(*store).checkpoint());
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), g0 + 3);
  // When the index and the hot map both know a hash, the hot map's location must win. With the old
  // one kept, the chunk would fail to read again.
  EXPECT_EQ(internal_state(*store).index_handle()->get(moved), new_loc);
  expect_reads_back(*store, first);

  // Only the current generation's file is left.
  const auto idx = files_in(store->index_dir(), ".idx");
  // The handle taken earlier still refers to generation g0 + 1, but that doesn't keep its file in
  // the directory. Renamed leftovers would not end in .idx, which is why the retired list is
  // checked as well.
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0].filename().string(), vesk_cas::mmap_index::index_file_name(g0 + 3));
  EXPECT_TRUE(internal_state(*store).retired_files().empty());

  store.reset();
  store = open_store(dir.path(), config);
  ASSERT_TRUE(store);
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), g0 + 3);
  expect_reads_back(*store, first);
  expect_reads_back(*store, second);
}

TEST(StoreOps, FailedJournalResetRollsBackTheNewGeneration) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const auto chunks = make_chunks(70, 5);
  ASSERT_EQ(store->put(to_put(chunks), false).value(), 5u);
  const std::uint64_t g0 = internal_state(*store).index_handle()->generation();
  {
    oslayer::fault::Guard faults;
    // Lets the new index file be written but keeps the journal from being replaced. The count of
    // 50 leaves room for repeated tries to fail too.
    faults.arm(Op::Rename, Script().fail(oslayer::win_error::kAccessDenied, 50).on_path("hot-journal"));
    auto r = internal_state(*store).checkpoint();
    ASSERT_FALSE(r);
  }
  // Index and journal must agree: the journal still holds the five entries, so the old generation
  // and the full hot map have to stay in force together.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), g0);
  EXPECT_EQ(internal_state(*store).hot_map().size(), 5u);
  EXPECT_FALSE(fs::exists(store->index_dir() / vesk_cas::mmap_index::index_file_name(g0 + 1)));
  expect_reads_back(*store, chunks);

  // The store goes on: more chunks, a checkpoint that works, and a reopen.
  const auto more = make_chunks(80, 2);
  ASSERT_EQ(store->put(to_put(more), false).value(), 2u);
  ASSERT_TRUE(internal_state(*store).checkpoint());
  // The rolled back number is used again, which is why the file of the failed try had to be gone.
  EXPECT_EQ(internal_state(*store).index_handle()->generation(), g0 + 1);
  store.reset();
  store = open_store(dir.path());
  ASSERT_TRUE(store);
  expect_reads_back(*store, chunks);
  expect_reads_back(*store, more);
}

TEST(StoreOps, RetiredIndexFileThatCannotBeRemovedIsPurgedLater) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  ASSERT_EQ(store->put(to_put(make_chunks(90, 3)), false).value(), 3u);
  ASSERT_TRUE(internal_state(*store).checkpoint());
  const std::uint64_t g1 = internal_state(*store).index_handle()->generation();
  // A reader still holding the old generation keeps using it.
  const auto reader_copy = internal_state(*store).index_handle();
  const auto more = make_chunks(95, 2);
  ASSERT_EQ(store->put(to_put(more), false).value(), 2u);
  {
    oslayer::fault::Guard faults;
    // Only the deletion of the renamed file fails. The checkpoint must still succeed, since the
    // new generation is in place and the leftover just waits in the retired list.
    faults.arm(Op::Remove, Script().fail(oslayer::win_error::kAccessDenied, 10).on_path(".obsolete."));
    ASSERT_TRUE(internal_state(*store).checkpoint());
  }
  const auto retired = internal_state(*store).retired_files();
  ASSERT_EQ(retired.size(), 1u);
  const std::string name = retired[0].filename().string();
  const std::string prefix = vesk_cas::mmap_index::index_file_name(g1) + ".obsolete.";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const std::string suffix = name.substr(prefix.size());
  // The suffix is 32 lowercase hex digits, that is 16 bytes, added after the old file name.
  EXPECT_EQ(suffix.size(), 32u);
  EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
  EXPECT_TRUE(fs::exists(retired[0]));
  EXPECT_EQ(reader_copy->generation(), g1);
  // Still three entries and not five: the old handle keeps its own view although its file was
  // renamed under it.
  EXPECT_EQ(reader_copy->count(), 3u);

  // The fault has ended with its scope, so the removal now works, even with reader_copy still
  // holding the old generation.
  internal_state(*store).purge_retired_files();
  EXPECT_TRUE(internal_state(*store).retired_files().empty());
  EXPECT_FALSE(fs::exists(retired[0]));
}

TEST(StoreOps, ClosingSealsTheActivePackWithParity) {
  vesk_testing::TempDir dir;
  CasConfig config = small_config();
  config.parity_sidecars = true;
  const auto chunks = make_chunks(110, 4);
  {
    // The store lives only in this block. Its destruction at the end is the close that seals the
    // pack, with no flush or checkpoint called.
    auto store = open_store(dir.path(), config);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->put(to_put(chunks), false).value(), 4u);
  }
  // Built from the directory because the store that could name its packs folder is gone by now.
  const auto packs = files_in(dir.path() / "packs", ".pack");
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_TRUE(vesk_cas::pack::pack_seal_state(packs[0]).value().sealed);
  EXPECT_TRUE(fs::exists(vesk_cas::parity::parity_path_for(packs[0])));

  auto store = open_store(dir.path(), config);
  ASSERT_TRUE(store);
  expect_reads_back(*store, chunks);
  // The sealed pack is not written to again: new chunks start a new pack.
  ASSERT_EQ(store->put(to_put(make_chunks(120, 1)), false).value(), 1u);
  EXPECT_EQ(files_in(store->packs_dir(), ".pack").size(), 2u);
}

TEST(StoreOps, ParityFailureIsLoggedAndTheSealStands) {
  vesk_testing::TempDir dir;
  CasConfig config = small_config();
  config.parity_sidecars = true;
  // A single frame is past this target, so storing the second chunk rotates the pack and seals the
  // first one while the fault is armed.
  config.pack_target_bytes = 1;  // every frame in a pack of its own
  auto store = open_store(dir.path(), config);
  ASSERT_TRUE(store);
  const auto chunks = make_chunks(130, 2);
  vesk_testing::CapturedEvents events;
  {
    oslayer::fault::Guard faults;
    faults.arm(Op::Open, Script().fail(oslayer::win_error::kAccessDenied, 10).on_path(".parity"));
    ASSERT_EQ(store->put(to_put(chunks), false).value(), 2u);
  }
  const auto warned = events.matching("Failed generating Reed-Solomon parity sidecar for sealed packfile",
                                      "vesk_cas");
  // One warning for two packs: the second pack is still active, so no parity has been tried for it
  // yet.
  ASSERT_EQ(warned.size(), 1u);
  // No checkpoint has run, so the hot map still has the chunk's location and leads to the path of
  // its pack.
  const auto first_pack = internal_state(*store).pack_table().info(internal_state(*store).hot_map().get(chunks[0].hash)->pack_id)->path;
  EXPECT_TRUE(events.with_field("pack", first_pack.string()));
  // The pack stays sealed and readable without its sidecar; the parity failure does not reach the
  // caller of put either.
  EXPECT_TRUE(vesk_cas::pack::pack_seal_state(first_pack).value().sealed);
  EXPECT_FALSE(fs::exists(vesk_cas::parity::parity_path_for(first_pack)));
  expect_reads_back(*store, chunks);
}

}  // namespace store_ops_test

namespace store_ops_test {

TEST(StoreOps, QuarantineWriteFailureIsLoggedAndKeptInMemory) {
  vesk_testing::TempDir dir;
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  const auto chunks = make_chunks(140, 1);
  ASSERT_EQ(store->put(to_put(chunks), true).value(), 1u);
  corrupt_frame(*store, chunks[0].hash);
  vesk_testing::CapturedEvents events;
  {
    oslayer::fault::Guard faults;
    faults.arm(Op::Open, Script().fail(oslayer::win_error::kPathNotFound, 10).on_path("quarantine.json"));
    // The read fails because of the damaged chunk, with or without the fault. That the quarantine
    // file could not be written shows only in the log.
    EXPECT_FALSE(store->read_chunk(chunks[0].hash));
  }
  const auto warned = events.matching("Failed persisting CAS quarantine state", "vesk_cas");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(events.with_field("path", (dir.path() / "quarantine.json").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "quarantine.json"));
  // The entry in memory alone is enough to keep the chunk out of reach for as long as this store
  // is open.
  EXPECT_TRUE(internal_state(*store).quarantine_map().contains(chunks[0].hash));
  EXPECT_FALSE(store->contains(chunks[0].hash));
}

}  // namespace store_ops_test

namespace store_ops_test {

TEST(StoreOps, NoPackIdLeftFailsTheStore) {
  vesk_testing::TempDir dir;
  fs::create_directories(dir.path() / "packs");
  {
    // Plants a pack with the last id but one, so that the next id is the 32-bit maximum without
    // four billion packs being made. The writer is sealed and gone before the store opens the
    // directory.
    auto last = vesk_cas::pack::PackWriter::create(dir.path() / "packs", 1, 0xFFFF'FFFEu, false);
    ASSERT_TRUE(last);
    ASSERT_TRUE(last->seal());
  }
  auto store = open_store(dir.path());
  ASSERT_TRUE(store);
  // One above the highest id on disk: 0xFFFFFFFE + 1. This value marks the end and is not given to
  // a pack.
  ASSERT_EQ(internal_state(*store).next_pack_id(), 0xFFFF'FFFFu);
  const auto chunks = make_chunks(150, 1);
  // The store opens normally with no ids left; the error appears only when a chunk needs a new
  // pack.
  auto r = store->put(to_put(chunks), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Database);
  EXPECT_EQ(r.error().message(), "PackId space exhausted (u32::MAX)");
  EXPECT_FALSE(store->contains(chunks[0].hash));
}

}  // namespace store_ops_test
