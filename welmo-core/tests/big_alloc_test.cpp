// The big lists' storage: small and big lists both hold their elements at
// their alignment, keep them as they grow across the threshold and shrink
// back, and big lists start at distances that differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "welmo-core/big_alloc.hpp"

namespace big_alloc_test {

using welmo_core::big_alloc::kThreshold;
using welmo_core::big_alloc::Vector;

struct alignas(64) Record {
  std::uint64_t value = 0;
  std::uint8_t rest[56]{};
};

TEST(BigAlloc, ListsKeepTheirElementsAcrossTheThreshold) {
  Vector<Record> list;
  const std::size_t big = 3 * kThreshold / sizeof(Record);
  for (std::size_t i = 0; i < big; ++i) {
    list.push_back({});
    list.back().value = i * 7 + 1;
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % alignof(Record), 0u);
  }
  ASSERT_GE(list.capacity() * sizeof(Record), kThreshold);
  for (std::size_t i = 0; i < big; i += 997) EXPECT_EQ(list[i].value, i * 7 + 1);
  list.resize(10);
  list.shrink_to_fit();
  ASSERT_LT(list.capacity() * sizeof(Record), kThreshold);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(list[i].value, i * 7 + 1);
  Vector<Record> copy = list;
  EXPECT_EQ(copy.size(), 10u);
}

TEST(BigAlloc, BigListsStartAtDifferentDistancesFromTheirPages) {
  constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
  std::vector<Vector<std::uint64_t>> lists(8);
  std::set<std::uintptr_t> distances;
  for (auto& l : lists) {
    l.resize(kThreshold / sizeof(std::uint64_t), 5);
    const auto at = reinterpret_cast<std::uintptr_t>(l.data());
    EXPECT_EQ(at % 64, 0u);
    distances.insert(at % kPage);
    EXPECT_EQ(l.back(), 5u);
  }
  EXPECT_EQ(distances.size(), lists.size());
}

}  // namespace big_alloc_test
