// Column widths, case-insensitive search and the built-in text estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welmo-layout/text_util.hpp"
#include "welmo-layout/types.hpp"

namespace text_test {

using namespace welmo_layout;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The randomised tests' source of inputs, the same on every run.
struct XorShift {
  std::uint64_t x;
  std::uint64_t operator()() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

TEST(TextDisplayWidth, Table) {
  struct Case {
    std::uint32_t cp, column, want;
  };
  const Case cases[] = {
      {'\t', 0, 4},   {'\t', 1, 3},    {'\t', 2, 2},    {'\t', 3, 1},     {'\t', 4, 4},
      {'\t', 0xFFFFFFFFu, 1},
      {'a', 0, 1},    {0x0301, 0, 0},  {0x4E2D, 0, 2},  {0x1F600, 0, 2},  {0x1F300, 0, 2},
      {0, 0, 0},      {0x1F, 0, 0},    {0x7F, 0, 0},    {0x9F, 0, 0},     {0xA0, 0, 1},
      {0x200B, 0, 0}, {0x200E, 0, 1},  {0xFEFF, 0, 0},  {0xFE0F, 0, 0},   {0xFE10, 0, 2},
      {0xAC00, 0, 2}, {0xD7A4, 0, 1},  {0xFF01, 0, 2},  {0xFF61, 0, 1},   {0x1FB00, 0, 1},
      {0x2FFFD, 0, 2}, {0x2FFFE, 0, 1}, {0x10FFFF, 0, 1}, {0xFFFFFFFFu, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(welmo_layout::text_util::text_display_width(c.cp, c.column), c.want) << std::hex << c.cp << " @" << c.column;
  }
}

TEST(ContainsIgnoreCase, Table) {
  struct Case {
    std::string text, pattern;
    bool want;
  };
  const Case cases[] = {
      {"HELLO WORLD", "world", true},
      {"hello", "HELLO", true},
      {"abc", "abcd", false},
      {"", "", true},
      {"anything", "", true},
      {"", "a", false},
      {"[\\]^_`", "{|}~\x7f", false},  // only A-Z fold, not the neighbours
      {"@[", "`{", false},
      {"@@@@@@@@[[[[[[[[", "````````{{{{{{{{", false},  // the same bytes on the 16-byte path
      {"@@@@@@@@ZZZZZZZZ", "@@@@@@@@zzzzzzzz", true},
      {"xxTHE QUICK BROWN FOX JUMPS", "the quick brown fox", true},        // 19 bytes, overlap
      {"xxTHE QUICK BROWN FOX JUMPS", "the quick brown fix", false},       // differs in the tail
      {"The Quick Brown Fox Jumps Over", "quick brown fox jumps over", true},  // two blocks
      {"0123456789abcdefXYZ", "0123456789ABCDEFxyz", true},
      {"0123456789abcdefXY", "0123456789ABCDEFxyz", false},
      {"\xC3\x84PFEL", "\xC3\xA4pfel", true},  // Ä / ä
      {"stra\xC3\x9F" "e", "STRASSE", false},  // ß lower-cases to itself, no folding to ss
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", true},  // İ lowers to i + combining dot
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89", true},  // ΣΩ / σω
      {"abc\xFF" "DEF", "\xFF" "def", true},  // stray bytes are kept and compared as bytes
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD1\x81\xD0\xBA\xD0\xB2", true},
      // Matches start at characters of the text: the combining dot of İ's
      // two-character lower case is not a match on its own, but a pattern
      // may end inside that form.
      {"x\xC4\xB0y", "\xCC\x87y", false},
      {"x\xC4\xB0y", "xi", true},
      {"\xC4\xB0\xC4\xB0", "i\xCC\x87i", true},
      {"\xC3\x84pfel und Birne", "BIRNE", true},  // ASCII pattern, non-ASCII text
      {"\xC3\x84pfel", "\xC3\xA4pfelx", false},  // pattern longer than what is left
      {"\xC3\xA4\xC3\xA4\xC3\xA4" "b", "\xC3\x84\xC3\x84" "B", true},  // a retry after a partial match
      // The Kelvin sign lowers to an ASCII "k": in a short text, in a long
      // text's first sixteen bytes and past them.
      {"x\xE2\x84\xAA", "XK", true},
      {"\xE2\x84\xAA" "abcdefghijklmnopqrstuvwxyz", "ka", true},
      {"abcdefghijlmnopqrstuvwxyz0123456789\xE2\x84\xAA", "9k", true},
      {"abcdefghijlmnopqrstuvwxyz0123456789\xE2\x84\xAA", "9kx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(welmo_layout::text_util::contains_ignore_case(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
    EXPECT_EQ(text_util::IgnoreCaseNeedle(c.pattern).found_in(c.text), c.want) << c.text << " / " << c.pattern;
  }
}

// The prepared needle answers as contains_ignore_case for texts of every
// length around its sixteen lanes, made of the bytes beside A-Z, digits and
// a few non-ASCII characters (the Kelvin sign lowers to "k"). Each text sits
// in a buffer of exactly its size, so a read past its end is caught.
TEST(IgnoreCaseNeedle, AgreesWithContainsIgnoreCase) {
  const std::vector<std::string> pieces = {"a", "A", "k", "K", "z", "Z", "@", "[", "`", "{", "0",
                                           "\xE2\x84\xAA" /* Kelvin sign */, "\xC3\xA9", "\xC3\x89"};
  XorShift next{0x9E3779B97F4A7C15ull};
  const auto random_text = [&](std::size_t pieces_wanted, bool ascii_only) {
    std::string t;
    while (t.size() < pieces_wanted) {
      const std::string& p = pieces[next() % (ascii_only ? 11 : pieces.size())];
      t += p;
    }
    return t;
  };
  for (int round = 0; round < 4000; ++round) {
    const bool ascii = next() % 4 != 0;
    const std::string text = random_text(next() % 41, ascii);
    std::string pattern;
    if (next() % 2 == 0 && !text.empty()) {
      // A piece of the text, in other cases, sometimes with a byte changed.
      const std::size_t at = next() % text.size();
      pattern = text.substr(at, 1 + next() % 20);
      for (char& c : pattern) {
        if (next() % 2 == 0) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      }
      if (next() % 3 == 0) pattern[next() % pattern.size()] = "aK@[`{0"[next() % 7];
    } else {
      pattern = random_text(next() % 6, true);
    }
    const auto exact = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
    std::memcpy(exact.get(), text.data(), text.size());
    const std::string_view view(exact.get(), text.size());
    const text_util::IgnoreCaseNeedle needle(pattern);
    const bool want = text_util::contains_ignore_case(view, pattern);
    EXPECT_EQ(needle.found_in(view), want) << "text \"" << text << "\" pattern \"" << pattern << "\"";
    // The same text with room after it that holds leftovers: the pattern's
    // own bytes, upper-case letters and bytes outside ASCII, none of which
    // may change the answer.
    const std::size_t room = std::max(text.size(), text_util::IgnoreCaseNeedle::kLanes);
    const auto padded = std::make_unique<char[]>(room);
    std::memcpy(padded.get(), text.data(), text.size());
    for (std::size_t i = text.size(); i < room; ++i) {
      const std::uint64_t pick = next() % 4;
      padded[i] = pick == 0 && !pattern.empty() ? pattern[next() % pattern.size()]
                  : pick == 1                   ? static_cast<char>('A' + next() % 26)
                  : pick == 2                   ? static_cast<char>(0x80 + next() % 128)
                                                : '\0';
    }
    EXPECT_EQ(needle.found_in(std::string_view(padded.get(), text.size()), room), want)
        << "padded text \"" << text << "\" pattern \"" << pattern << "\"";
  }
}

// Many short texts tested at once, each in its own slot of a strided
// buffer with leftovers after it (the pattern's bytes, capitals, bytes
// outside ASCII), answer as each on its own: texts ending in the pattern
// or holding it across their sixteenth byte, two texts of a pair that
// differ in length and in answer, lengths of 0, an odd count, a filter's
// whole step of 32, patterns longer than any text, patterns whose bytes
// all have the 0x20 bit or not, and bytes that differ from the pattern's
// in that bit alone without being their other case ("\x11" against "1").
TEST(IgnoreCaseNeedle, ManyShortTextsAnswerAsEachAlone) {
  constexpr std::size_t kStride = 40;
  constexpr std::size_t kLanes = text_util::IgnoreCaseNeedle::kLanes;
  XorShift next{0x2545F4914F6CDD1Dull};
  const char* const patterns[] = {"le12", "LE12", "k", "9", "e1", "abcdefghijklmnop", "abcdefghijklmnopq", "\x40z",
                                  "fILe1234567890123", "a_b", "k@", "1e9"};
  const std::string pieces[] = {"a",    "B",    "k",   "L",   "e",   "1",   "2",
                                "9",    "@",    "[",   "`",   "{",   "_",   "\x11",
                                "\x12", "\x19", "\x7F", "file", "LE12", "le1", "\xE2\x84\xAA" /* Kelvin sign */,
                                "\xC3\xA9"};
  for (const char* pattern : patterns) {
    const text_util::IgnoreCaseNeedle needle(pattern);
    ASSERT_TRUE(needle.reads_lanes());
    for (int round = 0; round < 300; ++round) {
      const std::size_t count = round % 3 == 0 ? 32 : 1 + next() % 32;
      std::vector<char> buffer(32 * kStride);
      std::uint8_t lens[32] = {};
      std::vector<std::string> texts(count);
      for (std::size_t i = 0; i < count; ++i) {
        std::string& t = texts[i];
        const std::size_t want = next() % (kLanes + 1);
        while (t.size() < want) t += pieces[next() % std::size(pieces)];
        if (next() % 4 == 0) {
          // The pattern placed to end the text, or to cross its last byte.
          const std::string p = pattern;
          const std::size_t at = t.size() >= p.size() ? t.size() - p.size() : 0;
          t = t.substr(0, at) + p;
        }
        t.resize(std::min(t.size(), kLanes));
        lens[i] = static_cast<std::uint8_t>(t.size());
        char* slot = buffer.data() + i * kStride;
        std::memcpy(slot, t.data(), t.size());
        for (std::size_t k = t.size(); k < kStride; ++k) {
          const std::uint64_t pick = next() % 3;
          slot[k] = pick == 0 ? pattern[next() % std::strlen(pattern)]
                    : pick == 1 ? static_cast<char>('A' + next() % 26)
                                : static_cast<char>(0x80 + next() % 128);
        }
      }
      const std::uint32_t found = needle.found_in_lanes_each(buffer.data(), kStride, lens, count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ((found >> i) & 1u, text_util::contains_ignore_case(texts[i], pattern) ? 1u : 0u)
            << "text \"" << texts[i] << "\" (" << i << " of " << count << ") pattern \"" << pattern << "\"";
      }
      if (count < 32) {
        EXPECT_EQ(found >> count, 0u);
      }
    }
  }
}

// Texts of 8 bytes and more with patterns of up to 8 bytes take the
// word-at-a-time path: every start position, the positions near the end
// (read from the text's last word) and the bytes beside A-Z are compared
// with a byte-by-byte reference.
TEST(ContainsIgnoreCase, ShortPatternsAgreeWithBytewiseSearch) {
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  const auto first_at = [&](std::string_view text, std::string_view pattern) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < pattern.size() && fold(text[i + k]) == fold(pattern[k])) ++k;
      if (k == pattern.size()) return i;
    }
    return std::nullopt;
  };
  const auto reference = [&](std::string_view text, std::string_view pattern) {
    return first_at(text, pattern).has_value();
  };
  const std::string base = "file1234567AbZ@[`{z.Q";
  for (std::size_t len = 8; len <= base.size(); ++len) {
    const std::string text = base.substr(0, len);
    for (std::size_t n = 1; n <= 8; ++n) {
      for (std::size_t at = 0; at + n <= len; ++at) {
        std::string hit = text.substr(at, n);
        for (char& c : hit) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : fold(c);
        EXPECT_TRUE(welmo_layout::text_util::contains_ignore_case(text, hit)) << text << " / " << hit;
        const auto range = text_util::find_ignore_case(text, hit);
        ASSERT_TRUE(range.has_value()) << text << " / " << hit;
        EXPECT_EQ(range->first, first_at(text, hit)) << text << " / " << hit;
        EXPECT_EQ(range->second, range->first + n);
        // The same pattern with its last byte changed to A-Z's neighbours.
        for (const char other : {'@', '[', '`', '{', '#'}) {
          std::string miss = hit;
          miss.back() = other;
          EXPECT_EQ(welmo_layout::text_util::contains_ignore_case(text, miss), reference(text, miss)) << text << " / " << miss;
        }
      }
    }
  }
}

// The range form starts on a char boundary of the text and covers whole text
// chars, also where one char lowers to several.
TEST(FindIgnoreCase, Ranges) {
  using Range = std::pair<std::size_t, std::size_t>;
  struct Case {
    std::string_view text;
    std::string_view pattern;
    std::optional<Range> want;
  };
  const Case cases[] = {
      {"Read Me", "me", Range{5, 7}},
      {"Read Me", "", Range{0, 0}},
      {"", "", Range{0, 0}},
      {"", "a", std::nullopt},
      {"\xC3\x9F", "SS", std::nullopt},                    // ß lowers to itself
      {"\xC3\xA0" "b", "\xC3\x80" "B", Range{0, 3}},       // àb / ÀB
      {"\xC3\x80" "B", "\xC3\xA0" "b", Range{0, 3}},
      {"x\xC4\xB0y", "i\xCC\x87" "Y", Range{1, 4}},        // İ's two-char form, then y
      {"x\xC4\xB0y", "xi", Range{0, 3}},                   // ends inside İ's form: all of İ
      {"abcdefghijklmnopqrstuvwxyz-ABC", "Z-a", Range{25, 28}},
      {"longer than sixteen bytes, Needle", "NEEDLE", Range{27, 33}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_util::find_ignore_case(c.text, c.pattern), c.want) << c.text << " / " << c.pattern;
  }
}

TEST(ContainsIgnoreCase, LowerCaseTableCoversLatinGreekCyrillic) {
  EXPECT_EQ(welmo_layout::text_util::to_lower_full("\xC3\x80\xC3\x9E\xCE\x91\xD0\x81\xD4\xB1"),
            "\xC3\xA0\xC3\xBE\xCE\xB1\xD1\x91\xD5\xA1");  // ÀÞΑЁԱ
  EXPECT_EQ(welmo_layout::text_util::to_lower_full("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret, 4-byte form
  EXPECT_EQ(welmo_layout::text_util::to_lower_full("ABC"), "abc");
}

struct Est {
  const char* what;
  std::string text;
  float size;
  float wrap;
  float want_columns;
  std::uint32_t want_lines;
};

void check(const Est& c) {
  const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics(c.text, c.size, c.wrap);
  const float s = (c.size > 0 && std::isfinite(c.size)) ? c.size : 14.0f;
  EXPECT_FLOAT_EQ(m.width, c.want_columns * 0.56f * s) << c.what;
  EXPECT_EQ(m.line_count, c.want_lines) << c.what;
  EXPECT_FLOAT_EQ(m.height, static_cast<float>(c.want_lines) * std::ceil(1.35f * s)) << c.what;
}

TEST(EstimateTextMetrics, AbcAtSizeTen) {
  const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics("abc", 10, -1);
  EXPECT_FLOAT_EQ(m.width, 16.8f);
  EXPECT_FLOAT_EQ(m.height, 14.0f);
  EXPECT_EQ(m.line_count, 1u);
  EXPECT_FLOAT_EQ(m.ascent, 8.2f);
  EXPECT_FLOAT_EQ(m.descent, 2.2f);
  EXPECT_FLOAT_EQ(m.cap_height, 7.2f);
}

TEST(EstimateTextMetrics, BadSizesMeasureAsFourteen) {
  for (float size : {0.0f, -3.0f, inf, -inf, nan}) {
    const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics("ab", size, -1);
    EXPECT_FLOAT_EQ(m.width, 2 * 0.56f * 14) << size;
    EXPECT_FLOAT_EQ(m.height, 19.0f) << size;
    EXPECT_FLOAT_EQ(m.ascent, 0.82f * 14) << size;
  }
}

TEST(EstimateTextMetrics, WithoutWrapping) {
  const Est cases[] = {
      {"empty", "", 10, -1, 0, 1},
      {"tab runs to column 4", "a\tb", 10, -1, 5, 1},
      {"two ideographs", "\xE4\xB8\xAD\xE6\x96\x87", 10, -1, 4, 1},
      {"combining accent", "e\xCC\x81", 10, -1, 1, 1},
      {"two line feeds", "a\n\nb", 10, -1, 1, 3},
      {"trailing line feed", "abc\n", 10, -1, 3, 2},
      {"widest line wins, tabs per line", "ab\tc\nabcdefg", 10, -1, 7, 2},
      {"carriage return is zero wide", "ab\r\ncd", 10, -1, 2, 2},
      {"stray byte is one column", "a\xFF" "b", 10, -1, 3, 1},
      {"negative wrap does not wrap", "aaaa bbbb", 10, -5, 9, 1},
      {"infinite wrap does not wrap", "aaaa bbbb", 10, inf, 9, 1},
      {"NaN wrap does not wrap", "aaaa bbbb", 10, nan, 9, 1},
  };
  for (const Est& c : cases) check(c);
}

// Every length across the 8-byte steps, as a view into a longer run of
// letters (a read past the view's end would count them), with one byte at
// each position that ends the printable run: a control character and a NUL
// (no columns), a two-byte letter (one column).
TEST(EstimateTextMetrics, RunsEndWhereTheTextOrThePrintableBytesEnd) {
  const std::string letters(40, 'a');
  for (std::size_t n = 0; n <= 19; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {  // at == n: no special byte
      struct Special {
        std::string_view bytes;
        float columns;
      };
      for (const Special sp : {Special{"\x01", 0}, Special{std::string_view("\0", 1), 0}, Special{"\xC3\xA9", 1}}) {
        if (at == n && sp.columns != 0) continue;
        std::string text = letters;
        float want = static_cast<float>(n);
        std::size_t len = n;
        if (at < n) {
          text.replace(at, 1, sp.bytes);
          want += sp.columns - 1;
          len += sp.bytes.size() - 1;
        }
        const std::string_view view(text.data(), len);
        const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics(view, 10, -1);
        EXPECT_FLOAT_EQ(m.width, want * 0.56f * 10) << "length " << n << ", special at " << at;
        EXPECT_EQ(m.line_count, 1u);
      }
    }
  }
}

TEST(EstimateTextMetrics, WithWrapping) {
  const float col = 0.56f * 10;  // wrap widths below sit half a column into the limit
  const Est cases[] = {
      {"two words at 6 columns", "aaaa bbbb", 10, 6.5f * col, 4, 2},
      {"long word broken 4/4/2", "abcdefghij", 10, 4.5f * col, 4, 3},
      {"blank dropped at the break", "ab cd", 10, 3.5f * col, 2, 2},
      {"words that fit stay together", "ab cd", 10, 5.5f * col, 5, 1},
      {"zero wrap width: one column per line", "abc", 10, 0.0f, 1, 3},
      {"negative zero also wraps", "abc", 10, -0.0f, 1, 3},
      {"below one column counts as one", "ab", 10, 0.3f * col, 1, 2},
      {"trailing blanks do not widen a worded line", "ab     ", 10, 4.5f * col, 2, 1},
      {"a line of only blanks counts them up to the limit", "       ", 10, 4.5f * col, 4, 1},
      {"paragraphs start new lines", "ab\ncd ef", 10, 5.5f * col, 5, 2},
      {"empty text", "", 10, 3.5f * col, 0, 1},
      {"wide characters break between characters", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 10,
       4.5f * col, 4, 2},
      {"a wide character wider than the limit still takes a line", "\xE4\xB8\xAD\xE6\x96\x87", 10,
       1.5f * col, 2, 2},
      {"word after a broken word continues its last line", "abcdefg hi", 10, 4.5f * col, 4, 3},
      {"tab in a run counts from the column reached", "a\tb", 10, 8.5f * col, 5, 1},
      {"leading blanks that do not fit are dropped", "   abcd", 10, 4.5f * col, 4, 1},
      {"huge wrap width saturates", "aaaa bbbb", 10, 3e38f, 9, 1},
      {"word of exactly two lines breaks evenly", "abcdefgh", 10, 4.5f * col, 4, 2},
      {"one column: every character of a long word on its own line",
       "Changelist", 10, 1.0f, 1, 10},
      {"letters after a wide character start a new line", "a\xE4\xB8\xAD" "bcdef", 10, 2.5f * col, 2, 5},
      {"letters after a wide character over the limit", "\xE4\xB8\xAD" "abc", 10, 1.5f * col, 2, 4},
  };
  for (const Est& c : cases) check(c);
}

TEST(BuiltinTextSizer, WrapsOnlyWhenAsked) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::text_sizer::TextSizer& as_sizer = sizer;
  const float col = 0.56f * 10;
  EXPECT_EQ(as_sizer.measure("aaaa bbbb", 3, 10, false, 6.5f * col).line_count, 1u);
  EXPECT_EQ(as_sizer.measure("aaaa bbbb", 3, 10, true, 6.5f * col).line_count, 2u);
  EXPECT_EQ(as_sizer.measure("aaaa bbbb", 3, 10, true, -1).line_count, 1u);
  EXPECT_EQ(as_sizer.measure("abc", 0, 10, true, 0.0f).line_count, 3u);
  EXPECT_EQ(as_sizer.measure("abc", 0, 10, false, 0.0f), welmo_layout::types::estimate_text_metrics("abc", 10, -1));
}

// A short printable label is settled without the column walk, and at 14 px
// from factors folded at build time: each must give the bits the walk gives
// for a text of the same columns (a zero-width control byte sends it there),
// through the estimate and through the sizer alike.
TEST(EstimateTextMetrics, ShortLabelsMeasureAsTheColumnWalkDoes) {
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_layout::text_sizer::TextSizer& as_sizer = sizer;
  volatile float fourteen = 14.0f;  // not folded in the test itself
  const float sizes[] = {fourteen, 14.000001f, 13.999999f, 10.0f, 13.5f, 0.001f, 3e38f, 0.0f, -14.0f, nan, inf};
  const std::pair<std::string_view, std::string_view> same_columns[] = {
      {"a", "a\x01"},         {"ab", "\x01" "ab"},     {"abc", "ab\x01" "c"},  {"tick", "ti\x01" "ck"},
      {"tick 1", "tick 1\x01"}, {"abcdefg", "abcdefg\x01"}, {"~ !", "~ !\x01"},
      {"a", "\xC3\xA9"},       {"ab", "a\x7f" "b"},      {"abcdef", "abc\x1f" "def"},
  };
  const auto bits = [](const welmo_layout::text_sizer::TextMetrics& m) {
    return std::array<std::uint32_t, 6>{std::bit_cast<std::uint32_t>(m.width),  std::bit_cast<std::uint32_t>(m.height),
                                        std::bit_cast<std::uint32_t>(m.ascent), std::bit_cast<std::uint32_t>(m.descent),
                                        std::bit_cast<std::uint32_t>(m.cap_height), m.line_count};
  };
  for (const float size : sizes) {
    for (const auto& [label, walked] : same_columns) {
      const auto want = bits(welmo_layout::types::estimate_text_metrics(walked, size, -1));
      // The control byte at the start, middle or end keeps the walked text off the short way.
      EXPECT_EQ(bits(as_sizer.measure(walked, 0, size, false, 5.0f)), want) << label << " at " << size;
      EXPECT_EQ(bits(welmo_layout::types::estimate_text_metrics(label, size, -1)), want) << label << " at " << size;
      EXPECT_EQ(bits(as_sizer.measure(label, 0, size, false, 5.0f)), want) << label << " at " << size;
      EXPECT_EQ(bits(as_sizer.measure(label, 0, size, true, -1.0f)), want) << label << " at " << size;
      EXPECT_EQ(bits(as_sizer.measure(label, 0, size, true, nan)), want) << label << " at " << size;
      // A wrapping measure takes the walk: at 0 one column a line.
      EXPECT_EQ(as_sizer.measure(label, 0, size, true, 0.0f), welmo_layout::types::estimate_text_metrics(label, size, 0.0f))
          << label << " at " << size;
    }
  }
  // The 14 px factors as the metrics define them.
  const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics("tick 1", fourteen, -1);
  EXPECT_EQ(m.width, 6.0f * (0.56f * fourteen));
  EXPECT_EQ(m.height, std::ceil(1.35f * fourteen));
  EXPECT_EQ(m.ascent, 0.82f * fourteen);
  EXPECT_EQ(m.descent, 0.22f * fourteen);
  EXPECT_EQ(m.cap_height, 0.72f * fourteen);
}

}  // namespace text_test

namespace text_test {
TEST(LowerChar, OneAndSeveral) {
  std::uint32_t out[3] = {};
  ASSERT_EQ(text_util::lower_char(0x212A, out), 1);  // Kelvin sign
  EXPECT_EQ(out[0], U'k');
  ASSERT_EQ(text_util::lower_char(0x130, out), 2);  // İ
  EXPECT_EQ(out[0], U'i');
  EXPECT_EQ(out[1], 0x307u);
  ASSERT_EQ(text_util::lower_char(U'5', out), 1);
  EXPECT_EQ(out[0], U'5');
}

TEST(UpperChar, OneAndSeveral) {
  std::uint32_t out[3] = {};
  ASSERT_EQ(text_util::upper_char(0xDF, out), 2);  // sharp s
  EXPECT_EQ(out[0], U'S');
  EXPECT_EQ(out[1], U'S');
  ASSERT_EQ(text_util::upper_char(0xE9, out), 1);  // e acute
  EXPECT_EQ(out[0], 0xC9u);
  ASSERT_EQ(text_util::upper_char(0x390, out), 3);  // iota with dialytika and tonos
  ASSERT_EQ(text_util::upper_char(U'q', out), 1);
  EXPECT_EQ(out[0], U'Q');
  ASSERT_EQ(text_util::upper_char(U'Q', out), 1);
  EXPECT_EQ(out[0], U'Q');
}
}  // namespace text_test
