#include "welmo-core/id_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <unordered_set>

namespace id_table_test {

using welmo_core::id_table::IdSet;
using welmo_core::id_table::IdTable;
using welmo_core::id_table::RecordedIdSet;
using welmo_core::id_table::mix_id;

// Keys whose home slot in a table of the given capacity is `home`.
std::vector<std::uint64_t> keys_with_home(std::size_t capacity, std::size_t home, std::size_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k = 1; out.size() < n; ++k) {
    if ((mix_id(k) & (capacity - 1)) == home) out.push_back(k);
  }
  return out;
}

TEST(IdTable, CapacityIsAPowerOfTwoOfAtLeastSixteen) {
  EXPECT_EQ(IdTable::with_capacity(0).capacity(), 16u);
  EXPECT_EQ(IdTable::with_capacity(17).capacity(), 32u);
  EXPECT_EQ(IdTable::with_capacity(512).capacity(), 512u);
  const IdTable t = IdTable::with_capacity(100);
  EXPECT_EQ(t.mask, 127u);
  EXPECT_EQ(t.stamp, 1u);
}

TEST(IdTable, InsertOverwritesAndZeroIsAnOrdinaryKey) {
  IdTable t = IdTable::with_capacity(16);
  t.insert(0, 5);
  t.insert(42, 1);
  t.insert(42, 2);
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.get(42), 2u);
  EXPECT_EQ(t.get(0), 5u);
  EXPECT_FALSE(t.get(43).has_value());
}

TEST(IdTable, GrowsAtTheTwelfthInsertIntoSixteenSlots) {
  IdTable t = IdTable::with_capacity(16);
  for (std::uint64_t k = 1; k <= 11; ++k) t.insert(k, static_cast<std::uint32_t>(k));
  EXPECT_EQ(t.capacity(), 16u);  // 10 x 10 + 10 = 110 < 112
  t.insert(12, 12);
  EXPECT_EQ(t.capacity(), 32u);  // 11 x 10 + 10 = 120 >= 112
  EXPECT_EQ(t.count, 12u);
  for (std::uint64_t k = 1; k <= 12; ++k) EXPECT_EQ(t.get(k), k);
  // Overwriting a present key never grows, even at the threshold.
  IdTable full = IdTable::with_capacity(16);
  for (std::uint64_t k = 1; k <= 11; ++k) full.insert(k, 0);
  full.insert(5, 9);
  EXPECT_EQ(full.capacity(), 16u);
}

TEST(IdTable, DeletedSlotsDoNotEndAProbe) {
  IdTable t = IdTable::with_capacity(16);
  const auto keys = keys_with_home(16, 3, 3);
  for (std::size_t i = 0; i < keys.size(); ++i) t.insert(keys[i], static_cast<std::uint32_t>(i));
  ASSERT_TRUE(t.remove(keys[0]));
  EXPECT_FALSE(t.remove(keys[0]));
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.deleted, 1u);
  EXPECT_FALSE(t.get(keys[0]).has_value());
  EXPECT_EQ(t.get(keys[1]), 1u);
  EXPECT_EQ(t.get(keys[2]), 2u);
  // A new key with the same home reuses the deleted slot.
  const auto more = keys_with_home(16, 3, 4);
  t.insert(more[3], 7);
  EXPECT_EQ(t.deleted, 0u);
  EXPECT_EQ(t.slots[3].key, more[3]);
  EXPECT_EQ(t.get(keys[2]), 2u);
}

TEST(IdTable, MostlyDeletedTableRebuildsAtTheSameCapacity) {
  IdTable t = IdTable::with_capacity(16);
  for (std::uint64_t k = 1; k <= 11; ++k) t.insert(k, static_cast<std::uint32_t>(k));
  for (std::uint64_t k = 1; k <= 9; ++k) t.remove(k);
  ASSERT_EQ(t.count, 2u);
  ASSERT_EQ(t.deleted, 9u);
  t.insert(100, 100);  // (9 + 2) x 10 + 10 >= 112, but 2 x 2 + 2 < 16
  EXPECT_EQ(t.capacity(), 16u);
  EXPECT_EQ(t.deleted, 0u);
  EXPECT_EQ(t.count, 3u);
  EXPECT_EQ(t.stamp, 1u);
  EXPECT_EQ(t.get(10), 10u);
  EXPECT_EQ(t.get(11), 11u);
  EXPECT_EQ(t.get(100), 100u);
}

TEST(IdTable, ClearMovesTheStampByTwo) {
  IdTable t = IdTable::with_capacity(16);
  t.insert(1, 1);
  t.insert(2, 2);
  t.remove(1);
  t.clear();
  EXPECT_EQ(t.stamp, 3u);
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.deleted, 0u);
  // The old deleted slot (stamp 2) must not read as live under stamp 3.
  EXPECT_FALSE(t.get(1).has_value());
  EXPECT_FALSE(t.get(2).has_value());
  for (std::uint64_t k = 1; k <= 11; ++k) t.insert(k, 0);
  EXPECT_EQ(t.capacity(), 16u);
  EXPECT_EQ(t.count, 11u);
}

TEST(IdTable, StampWrapClearsEverySlot) {
  struct Case {
    std::uint32_t start;
    std::uint32_t after_first;
  };
  for (const Case c : {Case{0xFFFFFFFDu, 0xFFFFFFFFu}, Case{0xFFFFFFFEu, 1}, Case{0xFFFFFFFFu, 1}}) {
    SCOPED_TRACE(c.start);
    IdTable t = IdTable::with_capacity(16);
    t.stamp = c.start;
    t.insert(7, 70);
    t.insert(8, 80);
    ASSERT_EQ(t.get(7), 70u);
    t.clear();
    EXPECT_EQ(t.stamp, c.after_first);
    if (c.after_first == 1) {
      for (const auto& s : t.slots) EXPECT_EQ(s.slot_stamp, 0u);
    }
    EXPECT_FALSE(t.get(7).has_value());
    t.insert(7, 71);
    EXPECT_EQ(t.get(7), 71u);
    EXPECT_FALSE(t.get(8).has_value());
  }
}

TEST(IdTable, RemoveAtTheLastStampKeepsLaterKeysReachable) {
  IdTable t = IdTable::with_capacity(16);
  t.stamp = 0xFFFFFFFFu;
  const auto keys = keys_with_home(16, 5, 3);
  for (std::size_t i = 0; i < keys.size(); ++i) t.insert(keys[i], static_cast<std::uint32_t>(i));
  ASSERT_TRUE(t.remove(keys[0]));
  EXPECT_FALSE(t.get(keys[0]).has_value());
  EXPECT_EQ(t.get(keys[1]), 1u);
  EXPECT_EQ(t.get(keys[2]), 2u);
  EXPECT_EQ(t.count, 2u);
}

TEST(IdTable, AgreesWithAStandardMapUnderRandomUse) {
  std::mt19937_64 rng(7);
  IdTable t = IdTable::with_capacity(16);
  std::unordered_map<std::uint64_t, std::uint32_t> model;
  for (int op = 0; op < 20000; ++op) {
    const std::uint64_t key = rng() % 300;
    switch (rng() % 10) {
      case 0:
      case 1:
        EXPECT_EQ(t.remove(key), model.erase(key) == 1);
        break;
      case 2:
        if (rng() % 50 == 0) {
          t.clear();
          model.clear();
        }
        break;
      default: {
        const auto v = static_cast<std::uint32_t>(rng());
        t.insert(key, v);
        model[key] = v;
      }
    }
    ASSERT_EQ(t.count, model.size());
    ASSERT_LT((t.count + t.deleted) * 10, t.capacity() * 7);
  }
  for (std::uint64_t k = 0; k < 300; ++k) {
    auto it = model.find(k);
    if (it == model.end()) {
      EXPECT_FALSE(t.get(k).has_value());
    } else {
      EXPECT_EQ(t.get(k), it->second);
    }
  }
}

TEST(IdSet, RecordsMembershipWithTheSameRules) {
  IdSet s = IdSet::with_capacity(16);
  EXPECT_TRUE(s.insert(9));
  EXPECT_FALSE(s.insert(9));
  EXPECT_TRUE(s.contains(9));
  for (std::uint64_t k = 100; k < 111; ++k) s.insert(k);
  EXPECT_EQ(s.capacity(), 32u);
  EXPECT_TRUE(s.remove(9));
  EXPECT_FALSE(s.contains(9));
  s.clear();
  EXPECT_EQ(s.stamp, 3u);
  EXPECT_FALSE(s.contains(100));
}

// The set's insert has its own probe, which hands a deleted slot on the way
// or a table due to grow to the general one: inserts, removals and clears in
// any order must leave exactly the members a standard set holds, each once.
TEST(IdSet, AgreesWithAStandardSetUnderRandomUse) {
  std::mt19937_64 rng(11);
  IdSet s = IdSet::with_capacity(16);
  std::unordered_set<std::uint64_t> model;
  for (int op = 0; op < 20000; ++op) {
    const std::uint64_t key = rng() % 300;
    switch (rng() % 10) {
      case 0:
      case 1:
        ASSERT_EQ(s.remove(key), model.erase(key) == 1);
        break;
      case 2:
        if (rng() % 50 == 0) {
          s.clear();
          model.clear();
        }
        break;
      default:
        ASSERT_EQ(s.insert(key), model.insert(key).second) << key;
    }
    ASSERT_EQ(s.count, model.size());
    ASSERT_LT((s.count + s.deleted) * 10, s.capacity() * 7);
  }
  for (std::uint64_t k = 0; k < 300; ++k) EXPECT_EQ(s.contains(k), model.contains(k)) << k;
}

// Restamping keeps every entry findable under a stamp moved on as by a
// clear (wrapping around as a clear does), forgets what an earlier stamp
// left behind, and refuses a table with deleted slots, whose marks the new
// stamp would read as empty.
TEST(IdTable, RestampKeepsTheEntriesUnderTheNextStamp) {
  struct Case {
    const char* name;
    std::uint32_t start_stamp;
    bool remove_one;
    bool kept;
    std::uint32_t want_stamp;
  };
  const Case cases[] = {
      {"stamp after one clear", 3, false, true, 5},
      {"stamp one below the last", 0xFFFFFFFDu, false, true, 0xFFFFFFFFu},
      {"last stamp, which wraps", 0xFFFFFFFFu, false, true, 1},
      {"deleted slot", 3, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdTable t = IdTable::with_capacity(16);
    // A key of stamp 1, which neither a clear nor a restamp revives.
    t.insert(99, 9);
    t.clear();
    t.stamp = c.start_stamp;
    // Three keys on one home slot, so lookups walk a probe chain.
    const std::vector<std::uint64_t> keys = keys_with_home(16, 5, 3);
    for (std::uint32_t i = 0; i < keys.size(); ++i) t.insert(keys[i], i);
    if (c.remove_one) t.remove(keys[0]);
    const std::uint64_t count = t.count;
    const std::uint64_t writes = t.writes;
    EXPECT_EQ(t.restamp(), c.kept);
    EXPECT_EQ(t.stamp, c.want_stamp);
    EXPECT_EQ(t.count, count);
    EXPECT_EQ(t.writes, c.kept ? writes + 1 : writes);
    for (std::uint32_t i = c.remove_one ? 1 : 0; i < keys.size(); ++i) EXPECT_EQ(t.get(keys[i]), i);
    EXPECT_FALSE(t.get(99).has_value());
    if (c.remove_one) {
      EXPECT_FALSE(t.get(keys[0]).has_value());
    }
    t.insert(99, 7);
    EXPECT_EQ(t.get(99), 7u);
  }
}

// The set a frame records answers as the table filled in the same order
// would, after questions between records and after clears that are followed
// by as many records as before (a table kept by its count alone would then
// answer with the ids of the frame before).
TEST(RecordedIdSet, AnswersForTheIdsRecordedSinceTheLastClear) {
  RecordedIdSet s = RecordedIdSet::with_capacity(4);
  EXPECT_FALSE(s.contains(1));
  s.insert(1);
  s.insert(2);
  EXPECT_TRUE(s.contains(1));
  s.insert(3);  // after a question
  s.insert(2);  // twice
  EXPECT_TRUE(s.contains(3));
  EXPECT_EQ(s.set().count, 3u);
  s.clear();
  EXPECT_FALSE(s.contains(1));
  for (std::uint64_t k : {7u, 8u, 9u, 10u}) s.insert(k);
  for (std::uint64_t k : {1u, 2u, 3u}) EXPECT_FALSE(s.contains(k)) << k;
  for (std::uint64_t k : {7u, 8u, 9u, 10u}) EXPECT_TRUE(s.contains(k)) << k;
  // More ids than the capacity it was made with, with a clear between
  // questions that is not followed by a question.
  s.clear();
  s.insert(50);
  s.clear();
  for (std::uint64_t k = 100; k < 140; ++k) s.insert(k);
  EXPECT_FALSE(s.contains(50));
  for (std::uint64_t k = 100; k < 140; ++k) EXPECT_TRUE(s.contains(k)) << k;
  EXPECT_EQ(s.set().count, 40u);
}

}  // namespace id_table_test
