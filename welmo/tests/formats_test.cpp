/*
 * Checks the texts that RelativeTime and ByteSize give when formatted, the times in English and
 * Portuguese. The tables put values on both sides of a unit's border, since that is where a wrong
 * comparison or rounding shows. Further tests cover times ahead of the clock, unknown timestamps,
 * differences too large for 64 bits, and writing into a longer text or an existing buffer.
 */
#include "welmo/formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace formats_test {

using welmo::formats::ByteSize;
using welmo::formats::RelativeTime;

std::string en(std::int64_t timestamp, std::int64_t now) { return fmt::format("{}", RelativeTime{timestamp, now, false}); }
std::string pt(std::int64_t timestamp, std::int64_t now) { return fmt::format("{}", RelativeTime{timestamp, now, true}); }

TEST(RelativeTime, PastBordersInBothLanguages) {
  constexpr std::int64_t t0 = 1'700'000'000;
  struct Case {
    std::int64_t d;
    const char* english;
    const char* portuguese;
  };
  // Each unit is cut, not rounded: 3599 s is 59 full minutes. A month counts as 30 days and a year
  // as 365, so 31535999 s, one second short of a year, is 12 months and not 1 year.
  const Case cases[] = {
      {0, "just now", "agora"},
      {9, "just now", "agora"},
      {10, "10s ago", "há 10s"},
      {59, "59s ago", "há 59s"},
      {60, "1m ago", "há 1m"},
      {3599, "59m ago", "há 59m"},
      {3600, "1h ago", "há 1h"},
      {86399, "23h ago", "há 23h"},
      {86400, "1d ago", "há 1d"},
      {2591999, "29d ago", "há 29d"},
      {2592000, "1mo ago", "há 1 mês"},
      {5183999, "1mo ago", "há 1 mês"},
      {5184000, "2mo ago", "há 2 meses"},
      {31535999, "12mo ago", "há 12 meses"},
      {31536000, "1y ago", "há 1 ano"},
      {63071999, "1y ago", "há 1 ano"},
      {63072000, "2y ago", "há 2 anos"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en(t0, t0 + c.d), c.english) << c.d;
    EXPECT_EQ(pt(t0, t0 + c.d), c.portuguese) << c.d;
  }
}

TEST(RelativeTime, FutureStaysInDays) {
  constexpr std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t ahead;
    const char* english;
    const char* portuguese;
  };
  // Less than a minute ahead counts as now, and days are the largest unit: 400 days stay 400d
  // where the past would say 1y.
  const Case cases[] = {
      {1, "just now", "agora"},
      {59, "just now", "agora"},
      {60, "in 1m", "em 1m"},
      {3599, "in 59m", "em 59m"},
      {3600, "in 1h", "em 1h"},
      {86400, "in 1d", "em 1d"},
      {400 * 86400, "in 400d", "em 400d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en(now + c.ahead, now), c.english) << c.ahead;
    EXPECT_EQ(pt(now + c.ahead, now), c.portuguese) << c.ahead;
  }
}

TEST(RelativeTime, UnknownTimestampsAndExtremeClocks) {
  // A timestamp of 0 or below means unknown and gives a dash; 1 is the smallest that counts as a
  // time.
  EXPECT_EQ(en(0, 1'700'000'000), "—");
  EXPECT_EQ(pt(0, 1'700'000'000), "—");
  EXPECT_EQ(en(-5, 10), "—");
  EXPECT_EQ(en(1, 1), "just now");
  EXPECT_EQ(pt(1, 1), "agora");

  // A hostile clock: the difference saturates instead of overflowing.
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  // 1 minus the lowest value does not fit, so the difference stays at 9223372036854775807 s;
  // divided by 86400 that is 106751991167300 full days.
  EXPECT_EQ(en(1, lo), "in 106751991167300d");
  EXPECT_EQ(pt(hi, lo), "em 106751991167300d");
  EXPECT_EQ(en(1, hi), "292471208677y ago");
  EXPECT_EQ(pt(1, hi), "há 292471208677 anos");
}

TEST(ByteSize, BinaryUnits) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  // KiB has one decimal, larger units two. The unit is chosen before rounding, so 1048575 is
  // 1023.999 KiB and prints as 1024.0 KiB. TiB is the last unit: 2^50 stays 1024.00 TiB.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.00 MiB"},
      {1179648, "1.12 MiB"},  // exactly 1.125: the tie goes to the even digit
      {1572864, "1.50 MiB"},
      {1073741824, "1.00 GiB"},
      {std::uint64_t{1} << 40, "1.00 TiB"},
      {std::uint64_t{1} << 50, "1024.00 TiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt::format("{}", ByteSize{c.n}), c.text) << c.n;
}

TEST(Formats, EmbedInLargerTextsAndSinks) {
  EXPECT_EQ(fmt::format("edited {} ({})", RelativeTime{100, 400, false}, ByteSize{1536}), "edited 5m ago (1.5 KiB)");
  fmt::memory_buffer buf;
  welmo::formats::format_byte_size(2048, fmt::appender(buf));
  welmo::formats::format_relative_time({100, 100 + 7200, true}, fmt::appender(buf));
  EXPECT_EQ(fmt::to_string(buf), "2.0 KiBhá 2h");
}

}  // namespace formats_test
