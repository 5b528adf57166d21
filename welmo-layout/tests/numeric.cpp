// The saturating conversions: every hostile float gets a defined answer
// (this program runs under UBSan, which traps a plain out-of-range cast).
#include "oslayer/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace numeric_test {

namespace nm = oslayer::numeric;

// Checks numeric conversions and saturating arithmetic against expected values written out by
// hand, and rounding against the standard library. The SatCast tests take floats, doubles and then
// integers through the truncating, rounding, floor and ceil forms, SatArith pushes add, subtract
// and multiply past both ends of a type, and FiniteOr covers the fallback value. RoundAway has no
// table of answers: its inputs go through one helper that uses std::round as the reference. The
// tests share only the two constants here and can run in any order.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(SatCast, HostileFloatsToInt32) {
  struct Case {
    float in;
    std::int32_t trunc;
    std::int32_t rounded;
  };
  // The two expected columns differ only where a fraction reaches one half: 2.5 truncates to 2 but
  // rounds to 3. 0.49999997f is the float just below 0.5; adding 0.5 to it in float gives exactly
  // 1, so rounding by add-and-floor would return 1, not 0.
  const Case cases[] = {
      {nan, 0, 0},
      {-nan, 0, 0},
      {inf, INT32_MAX, INT32_MAX},
      {-inf, INT32_MIN, INT32_MIN},
      {3e9f, INT32_MAX, INT32_MAX},
      {-3e9f, INT32_MIN, INT32_MIN},
      {2147483648.0f, INT32_MAX, INT32_MAX},  // 2^31: first value out of range
      {-2147483648.0f, INT32_MIN, INT32_MIN},
      {2147483520.0f, 2147483520, 2147483520},  // largest float below 2^31
      {std::numeric_limits<float>::max(), INT32_MAX, INT32_MAX},
      {std::numeric_limits<float>::denorm_min(), 0, 0},
      {-0.0f, 0, 0},
      {2.5f, 2, 3},
      {-2.5f, -2, -3},
      {0.49999997f, 0, 0},
      {-1.7f, -1, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nm::sat_cast<std::int32_t>(c.in), c.trunc) << c.in;
    EXPECT_EQ(nm::sat_round<std::int32_t>(c.in), c.rounded) << c.in;
  }
}

TEST(SatCast, HostileDoublesToEveryWidth) {
  // 9.3e18 lies above 2^63 but below 2^64, so it overflows int64 yet fits uint64; 1.9e19 overflows
  // both.
  const double hostile[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 9.3e18, -9.3e18,
                            1.9e19, -1.0, -0.5, 0.5, 65535.5, 4294967296.0};
  for (double x : hostile) {
    // Only the absence of a UBSan trap and the range matter here.
    (void)nm::sat_cast<std::int8_t>(x);
    (void)nm::sat_cast<std::uint8_t>(x);
    (void)nm::sat_round<std::int16_t>(x);
    (void)nm::sat_round<std::uint16_t>(x);
    (void)nm::sat_floor<std::uint32_t>(x);
    (void)nm::sat_ceil<std::int64_t>(x);
    (void)nm::sat_round<std::uint64_t>(x);
  }
  EXPECT_EQ(nm::sat_cast<std::int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(nm::sat_cast<std::int64_t>(-9.3e18), INT64_MIN);
  // -2^63 is exact in a double, so this is the lowest input that needs no clamping.
  EXPECT_EQ(nm::sat_cast<std::int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(nm::sat_cast<std::uint64_t>(1.9e19), UINT64_MAX);
  EXPECT_EQ(nm::sat_cast<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(nm::sat_cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(nm::sat_cast<std::uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(nm::sat_cast<std::uint32_t>(4294967295.0), UINT32_MAX);
  // Rounding gives 65536, one past the limit, so an input must be judged by its rounded value;
  // 254.5 below lands on 255 and just fits.
  EXPECT_EQ(nm::sat_round<std::uint16_t>(65535.5), 65535);
  EXPECT_EQ(nm::sat_round<std::uint8_t>(254.5), 255);
  EXPECT_EQ(nm::sat_cast<std::int8_t>(-128.9), -128);
  EXPECT_EQ(nm::sat_floor<std::int32_t>(-0.5f), -1);
  EXPECT_EQ(nm::sat_ceil<std::int32_t>(0.25f), 1);
}

TEST(SatCast, IntegerNarrowing) {
  // Keeping only the low 16 bits would give 70000 - 65536 = 4464.
  EXPECT_EQ(nm::sat_cast<std::int16_t>(std::int64_t{70000}), INT16_MAX);
  EXPECT_EQ(nm::sat_cast<std::int16_t>(std::int64_t{-70000}), INT16_MIN);
  EXPECT_EQ(nm::sat_cast<std::uint32_t>(std::int64_t{-1}), 0u);
  EXPECT_EQ(nm::sat_cast<std::int32_t>(std::uint64_t{UINT64_MAX}), INT32_MAX);
  EXPECT_EQ(nm::sat_cast<std::uint8_t>(200), 200);
}

TEST(SatArith, ClampsAtTheRange) {
  EXPECT_EQ(nm::sat_add<std::int64_t>(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(nm::sat_add<std::int64_t>(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(nm::sat_sub<std::int64_t>(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(nm::sat_sub<std::int64_t>(INT64_MAX, -1), INT64_MAX);
  EXPECT_EQ(nm::sat_sub<std::uint32_t>(1u, 2u), 0u);
  EXPECT_EQ(nm::sat_add<std::uint16_t>(65000, 1000), 65535);
  // The product is -2^32, whose low 32 bits are all zero, so a wrapped result would be 0 and show
  // no sign of overflow.
  EXPECT_EQ(nm::sat_mul<std::int32_t>(-65536, 65536), INT32_MIN);
  EXPECT_EQ(nm::sat_mul<std::int32_t>(-65536, -65536), INT32_MAX);
  EXPECT_EQ(nm::sat_add<std::int32_t>(5, -7), -2);
}

TEST(FiniteOr, ReplacesNanAndInfinities) {
  EXPECT_EQ(nm::finite_or(nan, 1.0f), 1.0f);
  EXPECT_EQ(nm::finite_or(inf, 2.0f), 2.0f);
  EXPECT_EQ(nm::finite_or(-inf, 2.0f), 2.0f);
  EXPECT_EQ(nm::finite_or(-3.5f, 2.0f), -3.5f);
}

// The same bits as std::round: halves away from zero, the sign of a zero
// result, the last values with a fraction, and what passes through.
template <class F>
void expect_rounds_like_std(F x) {
  const F ours = nm::round_away(x);
  const F std_round = std::round(x);
  // NaN compares unequal even to itself, so it needs its own check; its sign and payload are not
  // compared.
  if (std::isnan(std_round)) {
    EXPECT_TRUE(std::isnan(ours)) << x;
    return;
  }
  EXPECT_EQ(ours, std_round) << x;
  // -0.0 == 0.0 holds, so the equality above cannot tell that -0.3 must round to negative zero.
  EXPECT_EQ(std::signbit(ours), std::signbit(std_round)) << x;
}

TEST(RoundAway, MatchesStdRoundToTheBit) {
  // 8388607.5 is 2^23 - 0.5, the largest float with a fraction. 16777215 is already whole, but
  // adding 0.5 to it would round up to 16777216.
  const float floats[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49999997f, -0.49999997f,
                          -0.3f, 0.3f, 8388607.5f, -8388607.5f, 8388608.0f, 16777215.0f, 1e20f, -1e20f,
                          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), inf, -inf, nan, 123.75f, -123.25f};
  for (const float x : floats) expect_rounds_like_std(x);
  const double doubles[] = {0.0, -0.0, 0.5, -0.5, 2.5, -2.5, 0.49999999999999994, 4503599627370495.5,
                            -4503599627370495.5, 4503599627370496.0, 1e300, HUGE_VAL, -HUGE_VAL, std::nan(""),
                            832.0000000001, -0.7};
  for (const double x : doubles) expect_rounds_like_std(x);
  // Every quarter step across a span of pen positions, as text layout gives them.
  for (int q = -4000; q <= 4000; ++q) expect_rounds_like_std(static_cast<float>(q) * 0.25f + 0.125f * (q % 3));
}

}  // namespace numeric_test
