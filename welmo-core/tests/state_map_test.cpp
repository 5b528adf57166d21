/*
 * Drives StateMap through typed get, get_or_default, insert and collect, and checks how entries
 * are keyed, aged and released. An entry is found by id, tag and value type together, and it
 * carries the frame number that the map held when it was last created or refreshed. Tests
 * therefore set map.frame before touching entries and then pass collect a current frame and an age
 * limit. Tracked keeps static instance counts, so the last test can tell whether values held by
 * the map are released.
 */
#include "welmo-core/state_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace state_map_test {

using welmo_core::state_map::StateMap;

// Counts live instances so every boxed value is seen destroyed exactly once.
struct Tracked {
  // Static, so the counts outlast a test; the test that reads them zeroes them before making any
  // instance.
  static inline int live = 0;
  static inline int destroyed = 0;
  std::vector<std::string> samples;
  int value = 0;
  Tracked() { ++live; }
  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& o) : samples(o.samples), value(o.value) { ++live; }
  // A move adds a live instance because the moved-from object still runs its own destructor and
  // subtracts one. Assignment neither starts nor ends an object, so the defaulted operators leave
  // the counts alone.
  Tracked(Tracked&& o) noexcept : samples(std::move(o.samples)), value(o.value) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  Tracked& operator=(Tracked&&) noexcept = default;
  ~Tracked() {
    --live;
    ++destroyed;
  }
};

// The default of 7 is non-zero so that a default-constructed value can be told apart from zeroed
// storage.
struct OtherState {
  int value = 7;
};

struct Collapse {  // one float, but a type of its own
  float progress = 0.0f;
};

TEST(StateMap, SeparatesEntriesByTypeAndTag) {
  StateMap map;
  map.get_or_default<float>(10, 0) = 1.5f;
  map.get_or_default<bool>(10, 0) = true;
  map.get_or_default<float>(10, 1) = 2.5f;
  map.get_or_default<Collapse>(10, 0).progress = 3.5f;
  EXPECT_EQ(map.len(), 4u);
  EXPECT_EQ(*map.get<float>(10, 0), 1.5f);
  EXPECT_EQ(*map.get<float>(10, 1), 2.5f);
  EXPECT_TRUE(*map.get<bool>(10, 0));
  EXPECT_EQ(map.get<Collapse>(10, 0)->progress, 3.5f);
  EXPECT_EQ(map.get<std::uint64_t>(10, 0), nullptr);
  EXPECT_EQ(map.get<float>(11, 0), nullptr);
  EXPECT_EQ(map.len(), 4u) << "get creates nothing";

  // Same key twice in one frame: the same value, nothing new made.
  float& a = map.get_or_default<float>(10, 0);
  float& b = map.get_or_default<float>(10, 0);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(map.len(), 4u);
}

TEST(StateMap, InsertReturnsThePreviousValueOfTheSameType) {
  StateMap map;
  EXPECT_FALSE(map.insert(1, 0, OtherState{1}).has_value());
  const auto prev = map.insert(1, 0, OtherState{2});
  ASSERT_TRUE(prev.has_value());
  EXPECT_EQ(prev->value, 1);
  EXPECT_EQ(map.get<OtherState>(1, 0)->value, 2);

  map.get_or_default<std::uint64_t>(2, 0) = 41;
  const auto inl = map.insert<std::uint64_t>(2, 0, 42);
  ASSERT_TRUE(inl.has_value());
  EXPECT_EQ(*inl, 41u);

  const auto def = map.insert(3, 0, [] {
    OtherState s;
    s.value = 9;
    return s;
  }());
  EXPECT_FALSE(def.has_value());
  map.get_or_default<OtherState>(4, 0);
  const auto after_default = map.insert(4, 0, OtherState{5});
  ASSERT_TRUE(after_default.has_value());
  EXPECT_EQ(after_default->value, 7) << "the default made by get_or_default";
}

TEST(StateMap, CollectsByAgeAndOnlyGetOrDefaultAndInsertRefresh) {
  StateMap map;
  map.frame = 100;
  map.get_or_default<bool>(1, 0);
  map.insert<float>(2, 0, 1.0f);
  map.frame = 1000;
  map.get_or_default<bool>(3, 0);  // later than the collection frame: age 0
  map.frame = 100;
  map.get_or_default<bool>(4, 0);

  // Entry 4 is read with get every frame, which does not keep it alive.
  for (std::uint64_t f = 101; f <= 700; ++f) ASSERT_NE(map.get<bool>(4, 0), nullptr);

  // Entries 1, 2 and 4 were stamped at frame 100, so at 700 their age is exactly 600 and they
  // stay; at 701 it is 601 and they go. The limit is the greatest age still kept.
  map.collect(700, 600);
  EXPECT_EQ(map.len(), 4u);
  EXPECT_EQ(map.evicted_total(), 0u);
  map.collect(701, 600);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.evicted_total(), 3u);
  EXPECT_NE(map.get<bool>(3, 0), nullptr);

  StateMap empty;
  empty.collect(5000, 0);
  EXPECT_EQ(empty.evicted_total(), 0u);
}

TEST(StateMap, EvictedTotalSaturates) {
  StateMap map;
  // Starts one below the maximum, so three evictions would wrap an unsigned counter to 1; it must
  // stop at the maximum instead.
  map.set_evicted_total(std::numeric_limits<std::uint64_t>::max() - 1);
  map.get_or_default<bool>(1, 0);
  map.get_or_default<bool>(2, 0);
  map.get_or_default<bool>(3, 0);
  map.frame = 0;
  map.collect(10, 1);
  EXPECT_EQ(map.evicted_total(), std::numeric_limits<std::uint64_t>::max());
  map.get_or_default<bool>(1, 0);
  map.collect(20, 1);
  EXPECT_EQ(map.evicted_total(), std::numeric_limits<std::uint64_t>::max());
}

TEST(StateMap, BoxedValuesAreDestroyedExactlyOnce) {
  Tracked::live = 0;
  Tracked::destroyed = 0;
  {
    StateMap map;
    map.get_or_default<Tracked>(1, 0).samples.assign(100, std::string(64, 'x'));
    map.insert(2, 0, Tracked{3});               // temporary + boxed copy
    auto prev = map.insert(2, 0, Tracked{4});   // old box moved out
    ASSERT_TRUE(prev.has_value());
    EXPECT_EQ(prev->value, 3);
    // The returned old value is a live Tracked of its own, so it must go before live is compared
    // with the three entries in the map.
    prev.reset();
    map.get_or_default<Tracked>(3, 0);
    map.frame = 1000;
    map.get_or_default<Tracked>(3, 0);
    EXPECT_EQ(Tracked::live, 3);
    map.collect(1000, 10);  // removes 1 and 2
    EXPECT_EQ(Tracked::live, 1);
    map.get_or_default<Tracked>(5, 0).samples.push_back("kept until the map goes");
  }
  EXPECT_EQ(Tracked::live, 0) << "the map's destruction releases what is left";
}

}  // namespace state_map_test
