// The header-only primitives every layer shares: byte order, UTF-8, text, invariants.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/bytes.hpp"
#include "oslayer/invariant.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-testing/splitmix.hpp"

namespace primitives_test {

namespace bytes = oslayer::bytes;
namespace utf8 = oslayer::utf8;

TEST(Bytes, LoadsAndStoresBothOrdersAtAnyAlignment) {
  std::array<std::uint8_t, 11> buf{};
  for (std::size_t off = 0; off < 3; ++off) {
    bytes::store_le64(buf.data() + off, 0x0102030405060708ull);
    EXPECT_EQ(buf[off], 0x08);
    EXPECT_EQ(buf[off + 7], 0x01);
    EXPECT_EQ(bytes::load_le64(buf.data() + off), 0x0102030405060708ull);
    EXPECT_EQ(bytes::load_be64(buf.data() + off), 0x0807060504030201ull);
    bytes::store_be32(buf.data() + off, 0xA1B2C3D4u);
    EXPECT_EQ(buf[off], 0xA1);
    EXPECT_EQ(bytes::load_be32(buf.data() + off), 0xA1B2C3D4u);
    EXPECT_EQ(bytes::load_le32(buf.data() + off), 0xD4C3B2A1u);
    bytes::store_le16(buf.data() + off, 0xBEEF);
    EXPECT_EQ(buf[off], 0xEF);
    EXPECT_EQ(bytes::load_be16(buf.data() + off), 0xEFBE);
  }
}

TEST(Utf8, ChecksWellFormedSequencesOnly) {
  struct Case {
    std::string bytes;
    bool ok;
    std::size_t valid_up_to;
    int error_len;  // -1: cut off at the end
  };
  const Case cases[] = {
      {"", true, 0, 0},
      {"plain ascii", true, 11, 0},
      {"\xC3\xA9t\xC3\xA9", true, 5, 0},
      {"\xE2\x82\xAC", true, 3, 0},
      {"\xF0\x9F\x98\x80", true, 4, 0},
      {"\xF4\x8F\xBF\xBF", true, 4, 0},          // U+10FFFF
      {"a\xC0\x80", false, 1, 1},                // overlong NUL
      {"\xC1\xBF", false, 0, 1},                 // overlong
      {"\xE0\x80\x80", false, 0, 1},             // overlong three-byte
      {"\xED\xA0\x80", false, 0, 1},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false, 0, 1},         // above U+10FFFF
      {"\xF5\x80", false, 0, 1},
      {"\x80", false, 0, 1},                     // lone continuation
      {"ab\xE2\x82", false, 2, -1},              // cut off
      {"\xE2\x28\xA1", false, 0, 1},             // bad second byte
      {"\xF0\x9F\x98\x28", false, 0, 3},         // bad fourth byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const utf8::Check got = utf8::check(c.bytes);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.valid_up_to, c.valid_up_to);
    if (!c.ok) {
      if (c.error_len < 0) {
        EXPECT_FALSE(got.error_len.has_value());
      } else {
        ASSERT_TRUE(got.error_len.has_value());
        EXPECT_EQ(*got.error_len, c.error_len);
      }
    }
  }
}

TEST(Utf8, EncodeAndDecodeRoundTripEveryScalar) {
  char buf[4];
  for (char32_t cp = 0; cp <= 0x110000; ++cp) {
    const std::size_t n = utf8::encode(cp, buf);
    if (utf8::is_surrogate(cp) || cp > utf8::kMaxCodePoint) {
      EXPECT_EQ(n, 0u) << std::hex << static_cast<std::uint32_t>(cp);
      continue;
    }
    ASSERT_GE(n, 1u);
    const auto* p = reinterpret_cast<const unsigned char*>(buf);
    std::size_t len = 0;
    ASSERT_EQ(utf8::decode(p, p + n, &len), static_cast<std::int32_t>(cp));
    ASSERT_EQ(len, n);
    ASSERT_TRUE(utf8::is_valid(std::string_view(buf, n)));
  }
  std::string s;
  EXPECT_TRUE(utf8::append(s, U'é'));
  EXPECT_FALSE(utf8::append(s, 0xDC00));
  EXPECT_EQ(s, "\xC3\xA9");
}

TEST(InvariantDeathTest, NamesTheFunctionAndReason) {
  EXPECT_DEATH(OSLAYER_INVARIANT(1 + 1 == 3, "arithmetic still works"),
               "internal invariant broken at .*primitives.cpp.*arithmetic still works");
}

}  // namespace primitives_test

namespace primitives_test {

TEST(Utf8, NextStepsOverInvalidBytesOneAtATime) {
  const std::string s = "a\xC3\xA9\xFF\xE2\x82";
  std::size_t pos = 0;
  EXPECT_EQ(oslayer::utf8::next(s, pos), 'a');
  EXPECT_EQ(oslayer::utf8::next(s, pos), 0xE9u);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(oslayer::utf8::next(s, pos), oslayer::utf8::kInvalid);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(oslayer::utf8::next(s, pos), oslayer::utf8::kInvalid);  // cut off
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(oslayer::utf8::next(s, pos), oslayer::utf8::kInvalid);
  EXPECT_EQ(pos, 6u);
}

}  // namespace primitives_test

namespace primitives_test {

// Walking back visits exactly the characters walking forward does, on any
// bytes; char_start maps every position to the start of its character.
TEST(Utf8, PrevAndCharStartMirrorNext) {
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xC3",
                                "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"};
  std::uint64_t state = 79;
  for (int round = 0; round < 500; ++round) {
    std::string s;
    const std::uint64_t n = vesk_testing::splitmix64(state) % 12;
    for (std::uint64_t i = 0; i < n; ++i) s += pieces[vesk_testing::splitmix64(state) % std::size(pieces)];

    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> cps;
    for (std::size_t pos = 0; pos < s.size();) {
      starts.push_back(pos);
      cps.push_back(utf8::next(s, pos));
    }
    std::size_t k = starts.size();
    for (std::size_t pos = s.size(); pos > 0;) {
      ASSERT_GT(k, 0u);
      --k;
      const std::uint32_t cp = utf8::prev(s, pos);
      ASSERT_EQ(pos, starts[k]) << ::testing::PrintToString(s);
      ASSERT_EQ(cp, cps[k]);
    }
    ASSERT_EQ(k, 0u);

    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
      for (std::size_t p = starts[i]; p < end; ++p) ASSERT_EQ(utf8::char_start(s, p), starts[i]);
    }
    ASSERT_EQ(utf8::char_start(s, s.size() + 3), s.size() + 3);
  }
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b"},
      {"\u00a0x\u3000", "x"},          // no-break and ideographic space
      {"\u0085\u2028\u2029\u202f", ""}, // next line, line and paragraph separators
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\xff \xc2", "\xff \xc2"},          // invalid bytes stay, a cut-off sequence too
      {"\xe2\x80 x", "\xe2\x80 x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(oslayer::text::trim_unicode_space(c.in), c.out);
}

TEST(Text, FindsAFoldedNeedleInAnyAsciiCase) {
  struct Case {
    std::string_view text, folded;
    bool found;
  };
  const Case cases[] = {
      {"Art/Hero.PNG", "hero", true},  {"Art/Hero.PNG", ".png", true}, {"Art/Hero.PNG", "png!", false},
      {"hHhHero", "hero", true},       {"HEHEHERO", "hero", true},     {"abc", "", true},
      {"", "a", false},                {"ab", "abc", false},           {"xÃy", "Ã", true},
      {"xÃ©y", "Ã", false},  // only ASCII letters fold
      {"a-b", "-b", true},             {"tail", "il", true},           {"tai", "il", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(oslayer::text::contains_folded_ascii(c.text, c.folded), c.found) << c.text << " / " << c.folded;
}

// Every answer is std::string_view::find's: a table of edges (needles at
// the ends, across the sixteen-byte steps, longer than the text, a text of
// one letter that sends the scan to its fallback), then random texts over a
// small alphabet so first and last bytes keep matching.
TEST(Text, FindBytesAgreesWithFind) {
  const std::string run(5000, 'a');
  const std::string run_b = run + "b";
  const std::string run_aba = run + "aba";  // every start a candidate: the fallback finds it
  const std::string long_text = std::string(40, 'x') + "needle" + std::string(40, 'y');
  const struct {
    std::string_view haystack, needle;
  } cases[] = {
      {"", ""},          {"abc", ""},       {"", "a"},          {"abc", "abcd"},   {"abc", "abc"},
      {"abc", "c"},      {"abc", "bc"},     {"abcabc", "ca"},   {"aXb", "ab"},     {long_text, "needle"},
      {long_text, "y"},  {long_text, "xn"}, {long_text, "yy"},  {long_text, "ez"}, {run_b, "ab"},
      {run_b, "aab"},    {run, "aab"},      {run_b, std::string_view(run_b).substr(4000)},
      {run, "aba"},      {run_aba, "aba"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oslayer::text::find_bytes(c.haystack, c.needle), c.haystack.find(c.needle))
        << c.haystack.size() << " / " << c.needle.size();
  std::uint64_t state = 7;
  for (int round = 0; round < 2000; ++round) {
    std::string haystack(vesk_testing::splitmix64(state) % 200, 'a');
    for (char& ch : haystack) ch = static_cast<char>('a' + vesk_testing::splitmix64(state) % 3);
    std::string needle(1 + vesk_testing::splitmix64(state) % 6, 'a');
    for (char& ch : needle) ch = static_cast<char>('a' + vesk_testing::splitmix64(state) % 3);
    ASSERT_EQ(oslayer::text::find_bytes(haystack, needle), std::string_view(haystack).find(needle))
        << haystack << " / " << needle;
  }
}

}  // namespace primitives_test
