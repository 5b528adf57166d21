/*
 * Checks two groups of functions against fixed expectations: those that write numbers, colours and
 * ids as text, and those that turn pointer motion into scroll speeds. The formatters take a buffer
 * from the caller and return text that is compared with a literal, and one buffer serves several
 * calls in a row because its earlier content is no longer needed. The kinetic functions are called
 * with explicit time steps, so their results do not depend on a clock.
 */
#include "welmo-widgets/basic/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "welmo-widgets/basic/kinetic.hpp"

namespace format_test {

using namespace welmo_widgets::basic;

// NaN, infinity and values that round to zero all print as a plain "0", with no minus sign for
// -0.004f. The nearest float to 123456.785 is 123456.78125, hence "123456.78".
TEST(FormatDecimal, RoundsToTwoDecimalsWithoutTrailingZeros) {
  struct Case {
    float x;
    const char* text;
  } cases[] = {
      {2.0f, "2"},
      {1.5f, "1.5"},
      {1.25f, "1.25"},
      {0.05f, "0.05"},
      {1.0f / 3.0f, "0.33"},
      {1.999f, "2"},
      {0.004f, "0"},
      {-0.004f, "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
      {-2.5f, "-2.5"},
      {123456.785f, "123456.78"},
      {0.0f, "0"},
      {3e38f, "184467440737095516.15"},  // the hundredths count saturates
  };
  for (const Case& c : cases) {
    DecimalBuffer buf;
    EXPECT_EQ(format_decimal(buf, c.x), c.text) << c.x;
  }
}

TEST(FormatDecimal, SuffixIsCutAtTheBufferWithoutSplittingCharacters) {
  DecimalBuffer buf;
  EXPECT_EQ(format_decimal(buf, 50.0f, " %"), "50 %");
  // One digit and 31 bytes of suffix make exactly 32, the most the buffer gives back.
  const std::string fits(31, 'x');
  EXPECT_EQ(format_decimal(buf, 1.0f, fits), "1" + fits);
  EXPECT_EQ(format_decimal(buf, 1.0f, fits + "yz"), "1" + fits);  // plain bytes are simply cut
  // "é" is two bytes; the cut at 32 falls between them.
  EXPECT_EQ(format_decimal(buf, 1.0f, std::string(30, 'x') + "\xC3\xA9"), "0");
}

TEST(FormatHexColor, SixOrEightUpperCaseDigits) {
  HexColorBuffer buf;
  // The lowest byte is printed first: 0x80FF0000 gives 00, 00, FF and then 80. The flag decides
  // whether the top byte is printed at all.
  EXPECT_EQ(format_hex_color(buf, 0x80FF0000u, true), "#0000FF80");
  EXPECT_EQ(format_hex_color(buf, 0x80FF0000u, false), "#0000FF");
  EXPECT_EQ(format_hex_color(buf, 0x0000ABCDu, true), "#CDAB0000");
}

TEST(FormatInt, EveryRangeEndPrints) {
  IntBuffer buf;
  EXPECT_EQ(format_int(buf, 0), "0");
  EXPECT_EQ(format_int(buf, -7), "-7");
  // The magnitude of this value is one more than the largest int64, so it cannot be printed by
  // negating it first.
  EXPECT_EQ(format_int(buf, std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(format_int(buf, std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(FormatCountAndWidgetId, CountsSaturateAndIdsKeepSixteenDigits) {
  IntBuffer buf;
  EXPECT_EQ(format_count(buf, 0), "0");
  EXPECT_EQ(format_count(buf, 1234567), "1234567");
  // 2^63 is the first count above the int64 range and already prints as the int64 maximum.
  EXPECT_EQ(format_count(buf, std::uint64_t{1} << 63), "9223372036854775807");
  EXPECT_EQ(format_count(buf, std::numeric_limits<std::uint64_t>::max()), "9223372036854775807");
  WidgetIdBuffer id;
  EXPECT_EQ(format_widget_id(id, 0), "0x0000000000000000");
  EXPECT_EQ(format_widget_id(id, std::numeric_limits<std::uint64_t>::max()), "0xFFFFFFFFFFFFFFFF");
  EXPECT_EQ(format_widget_id(id, 0x2Au), "0x000000000000002A");
  EXPECT_EQ(format_widget_id(id, 0x0123456789ABCDEFu), "0x0123456789ABCDEF");
}

TEST(Kinetic, FlingAndDragGainVectors) {
  struct Fling {
    float estimate, velocity;
  } flings[] = {{10, 0}, {400, 110}, {3000, 1350}, {14000, 3750}, {-3000, -1350}, {NAN, 0}};
  for (const Fling& f : flings) EXPECT_FLOAT_EQ(kinetic::fling(f.estimate), f.velocity) << f.estimate;
  const float dt = 1.0f / 100.0f;
  EXPECT_FLOAT_EQ(kinetic::drag_gain(1.0f, 0.0f, dt), 0.7f);  // 100 units per second
  EXPECT_NEAR(kinetic::drag_gain(23.8f, 0.0f, dt), 1.435f, 5e-4f);
  EXPECT_NEAR(kinetic::drag_gain(41.4f, 0.0f, dt), 2.145f, 5e-4f);
  EXPECT_NEAR(kinetic::drag_gain(0.0f, 400.0f, dt), 2.145f, 5e-4f);
  EXPECT_EQ(kinetic::drag_gain(0.0f, 0.0f, dt), 0.0f);
}

TEST(Kinetic, EstimateFollowsDragsAndDecaysWhenStill) {
  float e = 0;
  // Ten units in a sixtieth of a second is 600 units per second, and a second of such steps brings
  // the estimate there.
  for (int i = 0; i < 60; ++i) e = kinetic::filter_velocity(e, 10.0f, 1.0f / 60.0f);
  EXPECT_NEAR(e, 600.0f, 1.0f);
  const float still = kinetic::filter_velocity(e, 0.0f, 1.0f / 60.0f);
  EXPECT_NEAR(still, e * std::exp(-4.5f / 60.0f), 1e-3f);
  // The raw speed of 1e6 / 0.05 is held to 14000 before it is blended in, with a weight of 1 -
  // exp(-22 * 0.05).
  EXPECT_FLOAT_EQ(kinetic::filter_velocity(0, 1e6f, 0.05f), (1.0f - std::exp(-1.1f)) * 14000.0f);  // bounded
  // Decay: a fling slows less than ordinary motion at speed, and both stop.
  EXPECT_GT(kinetic::decay(2000.0f, true, 0.1f), kinetic::decay(2000.0f, false, 0.1f));
  EXPECT_EQ(kinetic::decay(0.4f, false, 0.01f), 0.0f);
}

}  // namespace format_test
