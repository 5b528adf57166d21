/*
 * Runs one fixed pseudo-random sequence of operations on a KeyMap and on a std::map, and requires
 * both to agree on size, on lookups and on what an erase reports. The table starts small and the
 * hash collides heavily, so growth, probing and removal all meet under load.
 */
#include "welmo-text/key_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "vesk-testing/splitmix.hpp"

namespace key_map_test {

// Few distinct hashes, so that probe chains are long, cross each other and
// wrap around the end of the slot array.
struct ClumpedHash {
  // At most 14 distinct values arise: seven multiples, each with or without the added 5. Key 9
  // gives 2 times the constant plus 5, and so does key 30.
  std::uint64_t operator()(std::uint32_t k) const { return (k % 7) * 0x9E3779B97F4A7C15ULL + (k % 3 == 0 ? 5 : 0); }
};

// Random inserts, replacements, erases and erase_if against an ordered map.
TEST(KeyMap, AgreesWithAReferenceMapUnderChurn) {
  auto map = welmo_text::key_map::KeyMap<std::uint32_t, std::uint64_t, ClumpedHash>::with_capacity(4);
  std::map<std::uint32_t, std::uint64_t> reference;
  std::uint64_t state = 42;
  for (int step = 0; step < 20000; ++step) {
    const std::uint64_t r = vesk_testing::splitmix64(state);
    const auto key = static_cast<std::uint32_t>(r % 97);
    // The top four bits choose the operation: ten values in sixteen insert, five erase one key,
    // and one runs erase_if.
    switch (r >> 60) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
        map.insert_or_assign(key, r);
        reference[key] = r;
        break;
      case 15: {
        const std::uint32_t residue = key % 5;
        map.erase_if([&](std::uint32_t k, std::uint64_t v) { return k % 5 == residue || v % 4 == 0; });
        std::erase_if(reference, [&](const auto& kv) { return kv.first % 5 == residue || kv.second % 4 == 0; });
        break;
      }
      default:
        ASSERT_EQ(map.erase(key), reference.erase(key) == 1);
        break;
    }
    ASSERT_EQ(map.size(), reference.size());
    if (step % 97 == 0) {
      for (std::uint32_t k = 0; k < 97; ++k) {
        const std::uint64_t* found = map.find(k);
        const auto it = reference.find(k);
        ASSERT_EQ(found != nullptr, it != reference.end()) << k;
        if (found) {
          ASSERT_EQ(*found, it->second);
        }
      }
    }
  }
  std::size_t visited = 0;
  map.for_each([&](std::uint32_t k, std::uint64_t& v) {
    ++visited;
    EXPECT_EQ(reference.at(k), v);
  });
  EXPECT_EQ(visited, reference.size());
  map.clear();
  EXPECT_TRUE(map.empty());
  // With an empty reference, key 0 stands in, because begin() could not be dereferenced.
  EXPECT_EQ(map.find(reference.empty() ? 0 : reference.begin()->first), nullptr);
}

}  // namespace key_map_test
