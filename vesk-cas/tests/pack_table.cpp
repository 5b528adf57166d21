// The pack table: capacity, clock eviction, registration, and many readers
// sharing handles while others evict and re-register.

#include "vesk-cas/pack_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "pack_fixture.hpp"
#include "vesk-cas/pack_reader.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace pack_table_test {

using vesk_cas::pack_table::CachedPackHandle;
using vesk_cas::pack_table::PackInfo;
using vesk_cas::pack_table::PackTable;
using vesk_cas::pack_table::SharedCachedHandle;

SharedCachedHandle bare_handle() { return std::make_shared<CachedPackHandle>(nullptr, 2); }

// Ids 0..capacity-1, all cached and referenced.
void fill(PackTable& t) {
  for (std::uint32_t id = 0; id < t.capacity(); ++id) t.cache_handle(id, bare_handle());
}

bool cached(const PackTable& t, std::uint32_t id) {
  // A hit sets the referenced flag: call this only where that does not matter.
  return t.cached_handle(id) != nullptr;
}

TEST(PackTable, CapacityIsAtLeastSixteen) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {10, 16}, {16, 16}, {17, 17}, {128, 128}};
  for (auto [requested, capacity] : cases) EXPECT_EQ(PackTable(requested).capacity(), capacity);
}

TEST(PackTable, AllReferencedEvictsTheFirstInOrderAfterClearingFlags) {
  PackTable t(16);
  std::vector<SharedCachedHandle> handles;
  for (std::uint32_t id = 0; id < 16; ++id) {
    handles.push_back(bare_handle());
    t.cache_handle(id, handles.back());
  }
  t.cache_handle(100, bare_handle());
  EXPECT_EQ(t.cached_count(), 16u);
  // The first sweep cleared every flag; the second chose the first entry.
  for (std::uint32_t id = 1; id < 16; ++id) EXPECT_FALSE(handles[id]->referenced.load()) << id;
  EXPECT_FALSE(cached(t, 0));
  EXPECT_TRUE(cached(t, 100));
}

TEST(PackTable, ARecentReadEarnsASecondChance) {
  PackTable t(16);
  fill(t);
  t.cache_handle(100, bare_handle());  // evicts 0, clears 1..15
  ASSERT_FALSE(cached(t, 0));
  // 1 is read again before the next eviction: it is passed by, 2 goes.
  ASSERT_NE(t.cached_handle(1), nullptr);
  t.cache_handle(101, bare_handle());
  EXPECT_TRUE(cached(t, 1));
  EXPECT_FALSE(cached(t, 2));
  EXPECT_EQ(t.cached_count(), 16u);
}

TEST(PackTable, ReplacingACachedIdEvictsNothing) {
  PackTable t(16);
  fill(t);
  auto fresh = bare_handle();
  t.cache_handle(5, fresh);
  EXPECT_EQ(t.cached_count(), 16u);
  EXPECT_EQ(t.cached_handle(5), fresh);
  for (std::uint32_t id = 0; id < 16; ++id) EXPECT_TRUE(cached(t, id)) << id;
}

TEST(PackTable, AnUnreferencedEntryGoesInTheFirstSweep) {
  PackTable t(16);
  fill(t);
  for (std::uint32_t id = 1; id < 16; ++id) t.cached_handle(id)->referenced = false;
  auto first = t.cached_handle(0);
  t.cache_handle(200, bare_handle());
  EXPECT_EQ(t.cached_count(), 16u);
  EXPECT_FALSE(first->referenced.load());  // passed by, flag cleared
  EXPECT_FALSE(cached(t, 1));
  EXPECT_TRUE(cached(t, 0));
  EXPECT_TRUE(cached(t, 2));
}

TEST(PackTable, RegistrationAndClearing) {
  vesk_testing::TempDir dir;
  const auto pack = pack_fixture::write_pack(dir / "packs", pack_fixture::chunks(2), true, 7);
  PackTable t(128);
  EXPECT_FALSE(t.info(7));
  auto unknown = t.read_handle(7);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, nullptr);

  t.register_pack(7, PackInfo{pack.path, 1, 2});
  EXPECT_EQ(t.info(7)->path, pack.path);
  EXPECT_EQ(t.cached_count(), 0u);  // registering never opens the file
  auto opened = t.read_handle(7);
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_NE(*opened, nullptr);
  EXPECT_EQ((*opened)->version, 2u);
  EXPECT_TRUE((*opened)->referenced.load());
  EXPECT_EQ(*t.read_handle(7), *opened);  // the cached one, no second open

  // Re-registering without a file drops the cached handle; a reader still
  // holding it finishes its read.
  SharedCachedHandle held = *opened;
  t.register_pack(7, PackInfo{pack.path, 1, 2});
  EXPECT_EQ(t.cached_handle(7), nullptr);
  auto payload = vesk_cas::pack::read_pack_frame(*held->file, held->version, pack.locations[1]);
  ASSERT_TRUE(payload) << payload.error().to_string();

  // Registering with a file caches it under the info's version, referenced.
  auto file = oslayer::file::File::open(pack.path, oslayer::file::OpenMode::ReadOnly);
  ASSERT_TRUE(file);
  auto shared = std::make_shared<const oslayer::file::File>(std::move(*file));
  t.register_pack(7, PackInfo{pack.path, 1, 1}, shared);
  auto entry = t.cached_handle(7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->file, shared);
  EXPECT_EQ(entry->version, 1u);
  EXPECT_TRUE(entry->referenced.load());

  t.clear_handles();
  EXPECT_EQ(t.cached_count(), 0u);
  EXPECT_TRUE(t.info(7));

  // A registered pack whose file is gone fails to open with an I/O error.
  t.register_pack(8, PackInfo{dir / "packs" / "gone.pack", 1, 2});
  auto gone = t.read_handle(8);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), vesk_core::error::CoreErrorKind::Io);
}

// Readers on many threads read and verify frames through the table while
// another thread re-registers packs and clears the cache. Every read must
// return the right bytes and the cache must never exceed its capacity.
TEST(PackTableStress, ReadersAndEvictionsShareHandles) {
  vesk_testing::TempDir dir;
  constexpr std::uint32_t kPacks = 40;
  constexpr std::size_t kChunks = 6;
  struct Pack {
    pack_fixture::WrittenPack written;
    std::vector<pack_fixture::Chunk> chunks;
  };
  std::vector<Pack> packs;
  PackTable table(16);
  for (std::uint32_t id = 0; id < kPacks; ++id) {
    auto cs = pack_fixture::chunks(kChunks);
    for (auto& c : cs)
      if (!c.zstd) c.raw[1] = std::uint8_t(id);
    packs.push_back({pack_fixture::write_pack(dir / "packs", cs, id % 2 == 0, id), cs});
    table.register_pack(id, PackInfo{packs.back().written.path, 1, 2});
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::size_t> max_seen{0};
  const auto reader = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t id = rng() % kPacks;
      const std::size_t c = rng() % kChunks;
      auto handle = table.read_handle(id);
      if (!handle || !*handle) {
        ++failures;
        continue;
      }
      const auto& loc = packs[id].written.locations[c];
      auto payload = vesk_cas::pack::read_pack_frame(*(*handle)->file, (*handle)->version, loc);
      if (!payload) {
        ++failures;
        continue;
      }
      auto raw = vesk_cas::pack::decode_frame_payload(
          loc.compressed ? vesk_core::hash::Compression::Zstd : vesk_core::hash::Compression::Raw, *payload,
          loc.raw_len);
      if (!raw || *raw != packs[id].chunks[c].raw) ++failures;
      ++reads;
      const std::size_t n = table.cached_count();
      std::size_t seen = max_seen.load();
      while (n > seen && !max_seen.compare_exchange_weak(seen, n)) {
      }
    }
  };
  std::thread churn([&] {
    std::mt19937 rng(99);
    for (unsigned round = 0; !stop.load(); ++round) {
      const std::uint32_t id = rng() % kPacks;
      if (round % 50 == 49) {
        table.clear_handles();
      } else if (round % 3 == 0) {
        auto f = oslayer::file::File::open(packs[id].written.path, oslayer::file::OpenMode::ReadOnly);
        if (f)
          table.register_pack(id, PackInfo{packs[id].written.path, 1, 2},
                              std::make_shared<const oslayer::file::File>(std::move(*f)));
      } else {
        table.register_pack(id, PackInfo{packs[id].written.path, 1, 2});
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < 8; ++t) readers.emplace_back(reader, t + 1);
  for (auto& r : readers) r.join();
  stop = true;
  churn.join();

  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(reads.load(), 8u * 2000u);
  EXPECT_LE(max_seen.load(), 16u);
  EXPECT_LE(table.cached_count(), 16u);
}

}  // namespace pack_table_test
