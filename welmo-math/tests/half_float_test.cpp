#include "welmo-math/half_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

namespace half_float_test {

using welmo_math::half_float::f32_to_f16;
using welmo_math::half_float::HalfTable;
using welmo_math::half_float::kSrgb8ToLinearF16;
using welmo_math::half_float::kUnorm8ToF16;

// The compiler's own binary16 type is the reference: its conversions from
// float round to nearest with ties to even.
float half_value(std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }
std::uint16_t reference_f16(float f) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(f)); }
std::uint16_t nearest_f16(double d) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(d)); }
bool is_nan_f16(std::uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0; }

// Placed first so that, run in order, the threads race to build the tables.
TEST(HalfFloatTables, FirstUseFromManyThreadsBuildsOneTable) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<const HalfTable*> srgb(kThreads), unorm(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      srgb[t] = &kSrgb8ToLinearF16.table();
      unorm[t] = &kUnorm8ToF16.table();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(srgb[t], srgb[0]);
    EXPECT_EQ(unorm[t], unorm[0]);
  }
  EXPECT_NE(srgb[0], unorm[0]);
  EXPECT_EQ((*srgb[0])[255], 0x3C00u);
  EXPECT_EQ((*unorm[0])[128], 0x3804u);
}

TEST(HalfFloatConversion, EveryHalfValueRoundTrips) {
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const auto bits = static_cast<std::uint16_t>(h);
    const float f = half_value(bits);
    const std::uint16_t got = f32_to_f16(f);
    if (std::isnan(f)) {
      ASSERT_TRUE(is_nan_f16(got)) << std::hex << h;
      ASSERT_EQ(got & 0x8000u, bits & 0x8000u) << std::hex << h;
    } else {
      ASSERT_EQ(got, bits) << std::hex << h;
      ASSERT_EQ(got, reference_f16(f)) << std::hex << h;
    }
  }
}

// Between every pair of neighbouring halves: just below the midpoint rounds
// down and just above rounds up, as the reference does; the midpoint itself
// rounds away from zero, where the reference would pick the even neighbour.
TEST(HalfFloatConversion, MidpointsRoundAwayFromZero) {
  for (std::uint16_t h = 0; h < 0x7C00; ++h) {
    const float lo = half_value(h);
    // Past the largest finite half the next step is 65536, which is infinity.
    const float hi = h == 0x7BFF ? 65536.0f : half_value(static_cast<std::uint16_t>(h + 1));
    const float mid = static_cast<float>((static_cast<double>(lo) + hi) / 2);  // exact in float
    const float below = std::nextafter(mid, lo);
    const float above = std::nextafter(mid, hi);
    const auto up = static_cast<std::uint16_t>(h + 1);

    ASSERT_EQ(f32_to_f16(mid), up) << std::hex << h;
    ASSERT_EQ(f32_to_f16(below), h) << std::hex << h;
    ASSERT_EQ(f32_to_f16(above), up) << std::hex << h;
    ASSERT_EQ(f32_to_f16(below), reference_f16(below)) << std::hex << h;
    ASSERT_EQ(f32_to_f16(above), reference_f16(above)) << std::hex << h;
    if ((h & 1u) != 0) {
      ASSERT_EQ(f32_to_f16(mid), reference_f16(mid)) << std::hex << h;
    }

    ASSERT_EQ(f32_to_f16(-mid), up | 0x8000u) << std::hex << h;
    ASSERT_EQ(f32_to_f16(-below), h | 0x8000u) << std::hex << h;
  }
}

TEST(HalfFloatConversion, SpecialValues) {
  struct Case {
    const char* name;
    float in;
    std::uint16_t out;
  } cases[] = {
      {"+0", 0.0f, 0x0000},
      {"-0", -0.0f, 0x8000},
      {"one", 1.0f, 0x3C00},
      {"largest finite half", 65504.0f, 0x7BFF},
      {"smallest normal half", 0x1p-14f, 0x0400},
      {"smallest subnormal half", 0x1p-24f, 0x0001},
      {"a quarter of the smallest subnormal", 0x1p-26f, 0x0000},
      {"float subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
      {"negative float subnormal", -std::numeric_limits<float>::denorm_min(), 0x8000},
      {"largest float", std::numeric_limits<float>::max(), 0x7C00},
      {"-65520", -65520.0f, 0xFC00},
      {"+inf", std::numeric_limits<float>::infinity(), 0x7C00},
      {"-inf", -std::numeric_limits<float>::infinity(), 0xFC00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_to_f16(c.in), c.out) << c.name;
  }
  // A NaN whose payload sits only in the bits that are dropped must not
  // become an infinity.
  for (std::uint32_t bits : {0x7F800001u, 0xFF800001u, 0x7FC00000u, 0x7FFFFFFFu}) {
    const std::uint16_t got = f32_to_f16(std::bit_cast<float>(bits));
    EXPECT_TRUE(is_nan_f16(got)) << std::hex << bits;
    EXPECT_EQ(got & 0x8000u, (bits >> 16) & 0x8000u) << std::hex << bits;
  }
}

TEST(HalfFloatTables, NamedEntries) {
  const HalfTable& srgb = kSrgb8ToLinearF16.table();
  const HalfTable& unorm = kUnorm8ToF16.table();
  EXPECT_EQ(srgb[0], 0x0000u);
  EXPECT_EQ(unorm[0], 0x0000u);
  EXPECT_EQ(srgb[255], 0x3C00u);
  EXPECT_EQ(unorm[255], 0x3C00u);
  EXPECT_EQ(unorm[128], 0x3804u);
  // 10 / 255 = 0.0392 lies on the linear segment, 11 / 255 = 0.0431 on the
  // power curve; the two formulas differ clearly at 11.
  EXPECT_EQ(srgb[10], nearest_f16(10.0 / 255.0 / 12.92));
  EXPECT_EQ(srgb[11], nearest_f16(std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4)));
  EXPECT_NE(srgb[11], nearest_f16(11.0 / 255.0 / 12.92));
  for (std::uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(kSrgb8ToLinearF16[static_cast<std::uint8_t>(i)], srgb[i]);
    EXPECT_EQ(kUnorm8ToF16[static_cast<std::uint8_t>(i)], unorm[i]);
  }
}

// Every entry is the half nearest to the exact value, and both tables rise
// strictly, so no two channel values collapse into one.
TEST(HalfFloatTables, EntriesAreNearestToTheExactValues) {
  const HalfTable& srgb = kSrgb8ToLinearF16.table();
  const HalfTable& unorm = kUnorm8ToF16.table();
  for (int i = 0; i < 256; ++i) {
    const double c = i / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    EXPECT_EQ(unorm[i], nearest_f16(c)) << i;
    EXPECT_EQ(srgb[i], nearest_f16(linear)) << i;
    if (i > 0) {
      EXPECT_GT(srgb[i], srgb[i - 1]) << i;
      EXPECT_GT(unorm[i], unorm[i - 1]) << i;
      EXPECT_GE(srgb[i], 0x0400u) << "entry " << i << " is not a normal half";
    }
  }
}

}  // namespace half_float_test
