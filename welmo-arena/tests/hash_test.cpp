#include "welmo-arena/hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace hash_test {

using welmo_arena::hash::fold_mul;
using welmo_arena::hash::hash_bytes;

constexpr std::uint64_t kRoot = 0x517cc1b727220a95ULL;

TEST(HashBytes, PublishedVectorsAreByteExact) {
  EXPECT_EQ(hash_bytes("abc", 0), 0x60a6c22d4cde567eULL);
  EXPECT_EQ(hash_bytes("abc", kRoot), 0xba85517a9cea8539ULL);
  EXPECT_EQ(hash_bytes("", 0), 0x146a6b2ea9984c76ULL);
}

// Byte i of the message is (7 i + 3) mod 256; the expected values come from an
// independent implementation of the algorithm text. Each length takes another
// path: 1-3 bytes, the 4..16 two-word read (q = 0, 4, 8), the 16-byte loop, and
// the three-lane 48-byte loop once or twice before the overlapping tail read.
TEST(HashBytes, EveryLengthPathMatchesReference) {
  struct Case {
    std::size_t n;
    std::uint64_t seed0;
    std::uint64_t seed_root;
  };
  const Case cases[] = {
      {1, 0xb85f8d22777ac82dULL, 0x66bbabce1b89d924ULL},   {2, 0xe20e2587ea613a69ULL, 0x208ccddb80b3de7cULL},
      {3, 0x4a24bb2582579051ULL, 0xfb94c9863515de58ULL},   {4, 0xebcb597bee4412bdULL, 0xab02bcff6c90c9c3ULL},
      {7, 0x5564ff89608f2123ULL, 0xb06a0930f6c2af8aULL},   {8, 0xdf0b2cbefadd4ccaULL, 0x2867f4017aea488eULL},
      {15, 0xdd775fc5dd8121d9ULL, 0xc8fbae924f1c57afULL},  {16, 0x65582e9eee65ae62ULL, 0x110104ef577f4de9ULL},
      {17, 0x48aa3dea4657867cULL, 0x8ee920e7383a63e6ULL},  {32, 0xa31054bfbec306a6ULL, 0x1a729cf787115cbdULL},
      {33, 0x9d3130845731d3f1ULL, 0xfa07dafb79074a68ULL},  {48, 0xd78603a2b36dd61bULL, 0xaf1c655de6f55df7ULL},
      {49, 0x1181f2ead1a622b3ULL, 0x9e194d25ddefa95cULL},  {96, 0xb5a7634bccde05c5ULL, 0x685c57d0df869082ULL},
      {97, 0x87fa566862c1136fULL, 0xc5d3a6697046e65cULL},  {200, 0x461c51aa7b40f1b9ULL, 0xa8358a2bb7a24414ULL},
  };
  std::string msg(200, '\0');
  for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>((i * 7 + 3) & 0xff);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string_view v(msg.data(), c.n);
    EXPECT_EQ(hash_bytes(v, 0), c.seed0);
    EXPECT_EQ(hash_bytes(v, kRoot), c.seed_root);
  }
}

TEST(HashBytes, ReadsOnlyTheGivenBytes) {
  // The same 17 bytes at another address, followed by different bytes, hash
  // alike: the overlapping tail read stays inside the input.
  std::string a = "0123456789abcdefgXXXXXXXX";
  std::string b = "..0123456789abcdefgYYYYYY";
  EXPECT_EQ(hash_bytes(std::string_view(a).substr(0, 17), 9), hash_bytes(std::string_view(b).substr(2, 17), 9));
}

TEST(FoldMul, XorsTheHalvesOfTheFullProduct) {
  EXPECT_EQ(fold_mul(0, 12345), 0u);
  EXPECT_EQ(fold_mul(3, 5), 15u);
  // 2^63 * 4 = 2^65: low half 0, high half 2.
  EXPECT_EQ(fold_mul(1ULL << 63, 4), 2u);
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1: high = 2^64 - 2, low = 1.
  EXPECT_EQ(fold_mul(~0ULL, ~0ULL), (~0ULL - 1) ^ 1ULL);
}

// Values computed apart from this code with 128-bit integers, so the tags,
// the field fold and the finish are all pinned.
TEST(MapHash, FoldsTaggedFieldsAndFinishes) {
  using welmo_arena::hash::MapHash;
  EXPECT_EQ(MapHash{}.u16(5).u32(384).finish(), 0xf246814007c12423ULL);
  EXPECT_EQ(MapHash{}.u16(4).u32(0x41).u32(640).u8(2).finish(), 0x37c120166136af41ULL);
  // Equal values under different type tags hash apart.
  EXPECT_EQ(MapHash{}.u64(7).finish(), 0xbb158e24f141b21cULL);
  EXPECT_EQ(MapHash{}.word(7).finish(), 0xb29e836a70293912ULL);
}

}  // namespace hash_test
