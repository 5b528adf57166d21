/*
 * Checks a text buffer with a fixed capacity of 128 bytes, along with the helpers for escaping,
 * float formatting and ASCII case folding. Strings, characters and formatted output follow one
 * rule: a write that does not fit is refused and leaves the earlier contents unchanged. Tests
 * therefore fill the buffer close to its limit, attempt one write and compare the whole view with
 * what was there before.
 */
#include "welmo-core/stack_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "vesk-testing/counting_allocator.hpp"
#include "vesk-testing/splitmix.hpp"

namespace stack_text_test {

using welmo_core::stack_text::eq_ignore_ascii_case;
using welmo_core::stack_text::format_f32;
using welmo_core::stack_text::key_needs_escape;
using welmo_core::stack_text::StackText;
using welmo_core::stack_text::value_needs_escape;

// One string is exactly at the capacity and the other a single byte over it.
const std::string k128(128, 'a');
const std::string k129(129, 'a');

// Each byte is written and checked separately, so n must not exceed 128. EXPECT is used because
// ASSERT needs a function that returns void.
StackText filled(std::size_t n) {
  StackText t;
  for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(t.write_str("x"));
  return t;
}

TEST(StackText, StringWritesFitWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::size_t prefill;
    std::string_view text;
    bool fits;
  };
  const Case cases[] = {
      {"exactly 128 bytes", 0, k128, true},
      {"129 bytes", 0, k129, false},
      {"the last free byte", 127, "z", true},
      {"one byte too many", 128, "z", false},
      {"two bytes into one", 127, "yz", false},
      {"nothing into a full buffer", 128, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackText t = filled(c.prefill);
    const std::string before(t.view());
    EXPECT_EQ(t.write_str(c.text), c.fits);
    EXPECT_EQ(t.view(), c.fits ? before + std::string(c.text) : before);
  }
}

TEST(StackText, CharactersAreWrittenAsWholeUtf8Sequences) {
  struct Case {
    const char* name;
    std::size_t prefill;
    char32_t c;
    std::string_view bytes;  // empty: refused
  };
  // At the limit, 125 + 3 = 128 bytes fit, while 126 + 3 and 125 + 4 both make 129 and are refused
  // whole, so no partial sequence is left at the end.
  const Case cases[] = {
      {"ascii", 0, U'a', "a"},
      {"two bytes", 0, U'\u00e9', "\xc3\xa9"},
      {"three bytes", 0, U'\u20ac', "\xe2\x82\xac"},
      {"four bytes", 0, U'\U0001F600', "\xf0\x9f\x98\x80"},
      {"three bytes ending at the limit", 125, U'\u20ac', "\xe2\x82\xac"},
      {"three bytes crossing the limit", 126, U'\u20ac', ""},
      {"four bytes crossing the limit", 125, U'\U0001F600', ""},
      {"a surrogate is not a character", 0, char32_t{0xD800}, ""},
      {"past the last code point", 0, char32_t{0x110000}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackText t = filled(c.prefill);
    const std::string before(t.view());
    EXPECT_EQ(t.write_char(c.c), !c.bytes.empty());
    EXPECT_EQ(t.view(), before + std::string(c.bytes));
  }
}

TEST(StackText, FormattingIsAllOrNothingAndDoesNotAllocate) {
  StackText t;
  const long before = vesk_testing::allocations::count();
  EXPECT_TRUE(t.format("{},{},{},{}", 10.5f, -3.25f, 1280.0f, 720.0f));
  // The count is compared before the text is checked, which leaves just the format call in
  // between.
  EXPECT_EQ(vesk_testing::allocations::count(), before);
  EXPECT_EQ(t.view(), "10.5,-3.25,1280,720");

  StackText full = filled(120);
  EXPECT_TRUE(full.format("{}", 12345678));  // 8 bytes: exactly the rest
  EXPECT_EQ(full.size(), 128u);
  StackText near_full = filled(120);
  // Nine digits do not fit in the eight free bytes, and none of the first eight may remain.
  EXPECT_FALSE(near_full.format("{}", 123456789));
  EXPECT_EQ(near_full.view(), std::string(120, 'x'));
  near_full.clear();
  EXPECT_EQ(near_full.size(), 0u);
}

TEST(StackText, EscapeTests) {
  struct Case {
    std::string_view text;
    // Values need escaping for a backslash, line feed or carriage return. Keys need it for those
    // and also for =, ;, #, [ and ].
    bool key, value;
  };
  const Case cases[] = {
      {"plain_key", false, false},
      {"", false, false},
      {"a=b", true, false},
      {"x;y", true, false},
      {"#comment", true, false},
      {"[section", true, false},
      {"end]", true, false},
      {"back\\slash", true, true},
      {"line\nfeed", true, true},
      {"carriage\rreturn", true, true},
      {"spaces, commas, 1.5", false, false},
      {"caf\xc3\xa9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_needs_escape(c.text), c.key) << c.text;
    EXPECT_EQ(value_needs_escape(c.text), c.value) << c.text;
  }
}

// Zeros pad the shortest digits that identify the float, not its exact value: the largest float is
// 34028235 followed by 31 zeros, and the smallest subnormal has 44 zeros between the point and its
// 1.
TEST(FormatF32, ShortestDigitsInFixedNotation) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    std::string_view text;
  };
  const Case cases[] = {
      {30.0f, "30"},
      {0.65f, "0.65"},
      {0.0001f, "0.0001"},
      {1e-5f, "0.00001"},
      {-3.25f, "-3.25"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {16777216.0f, "16777216"},
      {3e10f, "30000000000"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nanf(""), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.v).view(), c.text) << c.text;
}

TEST(FormatF32, EveryTextReadsBackAsTheSameFloat) {
  std::uint64_t state = 82;
  for (int i = 0; i < 20000; ++i) {
    // The low 32 bits are taken as a float's bit pattern, which reaches subnormals and extreme
    // exponents. The fixed seed repeats the same sequence on every run.
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(vesk_testing::splitmix64(state)));
    if (!std::isfinite(v)) continue;
    const StackText t = format_f32(v);
    const std::string_view s = t.view();
    ASSERT_EQ(s.find('e'), std::string_view::npos) << s;
    float back = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
    // The end pointer must reach the end of the text, since from_chars also succeeds when it
    // parses just a leading part.
    ASSERT_TRUE(ec == std::errc{} && ptr == s.data() + s.size()) << s;
    // Comparing bits tells -0 from 0, which == would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << s;
  }
}

TEST(EqIgnoreAsciiCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(eq_ignore_ascii_case("HighContrast", "highcontrast"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
  EXPECT_FALSE(eq_ignore_ascii_case("dark", "dark "));
  EXPECT_FALSE(eq_ignore_ascii_case("[", "{"));  // 0x5B is not a letter
  // The second bytes, 0x89 and 0xA9, differ by 0x20 just as ASCII letter cases do, so folding by
  // that bit alone would wrongly match them.
  EXPECT_FALSE(eq_ignore_ascii_case("\xc3\x89", "\xc3\xa9"));  // no Unicode folding
}

}  // namespace stack_text_test
