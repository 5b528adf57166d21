// Grapheme cluster boundaries and the character properties behind them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oslayer/utf8.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/unicode.hpp"

namespace unicode_grapheme_test {

namespace u = welmo_text::unicode;

std::string utf8(std::u32string_view cps) {
  std::string out;
  for (const char32_t c : cps) oslayer::utf8::append(out, c);
  return out;
}

std::vector<std::size_t> forward_boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p < text.size();) out.push_back(p = u::next_grapheme_boundary(text, p));
  return out;
}

std::vector<std::size_t> backward_boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t p = text.size(); p > 0; p = u::prev_grapheme_boundary(text, p)) out.insert(out.begin(), p);
  return out;
}

struct ClusterCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> boundaries;  // every boundary after 0
};

TEST(GraphemeBoundaries, ClustersOfTheRules) {
  const std::string flag_a = utf8(U"\U0001F1E6");
  const ClusterCase cases[] = {
      {"e + combining acute", utf8(U"e\u0301"), {3}},
      {"CR LF", "\r\n", {2}},
      {"LF CR", "\n\r", {1, 2}},
      {"mark after CR", utf8(U"\r\u0301"), {1, 3}},
      {"two flags", utf8(U"\U0001F1E6\U0001F1E7\U0001F1E8\U0001F1E9"), {8, 16}},
      {"three indicators", flag_a + flag_a + flag_a, {8, 12}},
      {"indicator then letter", flag_a + "a", {4, 5}},
      {"family", utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467"), {18}},
      {"skin tone", utf8(U"\U0001F44D\U0001F3FD"), {8}},
      {"ZWJ after a letter", utf8(U"a\u200D\U0001F469"), {4, 8}},
      {"Devanagari conjunct", utf8(U"\u0915\u094D\u0937"), {9}},
      {"conjunct through a nukta", utf8(U"\u0915\u093C\u094D\u0937"), {12}},
      {"virama without a consonant before", utf8(U"a\u094D\u0937"), {4, 7}},
      {"consonant with a spacing vowel", utf8(U"\u0915\u093E"), {6}},
      {"Hangul L V T", utf8(U"\u1100\u1161\u11A8"), {9}},
      {"Hangul LV T, LVT V", utf8(U"\uAC00\u11A8\uAC01\u1161"), {6, 9, 12}},
      {"prepend", utf8(U"\u0600a"), {3}},
      {"prepend before a control", utf8(U"\u0600\n"), {2, 3}},
      {"plain ASCII", "ab c", {1, 2, 3, 4}},
      {"invalid bytes, each its own character", "a\xFF" "b\xE2\x82", {1, 2, 3, 4, 5}},
      {"mark after an invalid byte", "\xFF\xCC\x81", {3}},
      {"encoded surrogate", "\xED\xA0\x80" "a", {1, 2, 3, 4}},
  };
  for (const ClusterCase& c : cases) {
    EXPECT_EQ(forward_boundaries(c.text), c.boundaries) << c.name;
    EXPECT_EQ(backward_boundaries(c.text), c.boundaries) << c.name << " (walking back)";
  }
}

TEST(GraphemeBoundaries, EndsAndPositionsPastThem) {
  EXPECT_EQ(u::next_grapheme_boundary("", 0), 0u);
  EXPECT_EQ(u::next_grapheme_boundary("ab", 2), 2u);
  EXPECT_EQ(u::next_grapheme_boundary("ab", 9), 2u);
  EXPECT_EQ(u::prev_grapheme_boundary("", 5), 0u);
  EXPECT_EQ(u::prev_grapheme_boundary("ab", 9), 1u);
  EXPECT_EQ(u::nearest_grapheme_boundary("ab", 9), 2u);
  // The view's end is the text's end: a mark cut by it is no mark, and the
  // bytes after it in memory are never read.
  const std::string text = utf8(U"e\u0301");
  EXPECT_EQ(u::next_grapheme_boundary(std::string_view(text).substr(0, 2), 0), 1u);
}

TEST(GraphemeBoundaries, PrevAcrossLongRegionalIndicatorRuns) {
  std::string flags;
  for (int i = 0; i < 200; ++i) flags += utf8(U"\U0001F1E6");
  EXPECT_EQ(u::prev_grapheme_boundary(flags, 800), 792u);
  EXPECT_EQ(u::prev_grapheme_boundary(flags, 796), 792u);  // inside a flag
  EXPECT_EQ(u::prev_grapheme_boundary(flags, 794), 784u);  // inside a character: from its start
  EXPECT_EQ(u::prev_grapheme_boundary(flags, 8), 0u);
  // An odd start moves every pair by one indicator.
  const std::string shifted = "x" + flags;
  EXPECT_EQ(u::prev_grapheme_boundary(shifted, 801), 793u);
  const std::string odd = utf8(U"\U0001F1E6") + flags;
  EXPECT_EQ(u::prev_grapheme_boundary(odd, 804), 800u);
}

TEST(GraphemeBoundaries, PrevInsideACharacterStartsFromItsStart) {
  const std::string text = utf8(U"a\u20ACb");  // € takes bytes 1..3
  EXPECT_EQ(u::prev_grapheme_boundary(text, 2), 0u);
  EXPECT_EQ(u::prev_grapheme_boundary(text, 4), 1u);
}

TEST(GraphemeBoundaries, NearestBoundary) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t nearest;
  };
  const std::string marks = utf8(U"ae\u0301\u0301z");  // clusters [0,1) [1,6) [6,7)
  const Case cases[] = {
      // Positions inside a character count as its start.
      {utf8(U"\U0001F600"), 2, 0},
      {utf8(U"\U0001F600"), 3, 0},
      {utf8(U"a\U0001F600"), 4, 1},
      {marks, 2, 1},
      {marks, 3, 1},  // inside the first mark
      {marks, 4, 6},
      {marks, 6, 6},
      {marks, 0, 0},
      {marks, 99, 7},
      {"ab" + utf8(U"\U0001F600"), 5, 2},
      {utf8(U"e\U000E0100\U000E0100z"), 7, 9},  // inside the second selector: from its start, 5
      {utf8(U"e\U000E0100\U000E0100z"), 4, 0},  // inside the first: from 1
      {utf8(U"ab\u0301\u0301\u0301c"), 5, 1},  // cluster [1, 8), from 4
      {utf8(U"ab\u0301\u0301\u0301c"), 6, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(u::nearest_grapheme_boundary(c.text, c.pos), c.nearest) << c.pos;
}

// Characters of every class, a few invalid byte sequences among them, drawn at
// random: walking back must find exactly the boundaries walking forward finds.
TEST(GraphemeBoundaries, BackwardWalkAgreesWithForwardOnRandomText) {
  const std::string pieces[] = {
      "a",  " ",  "\r", "\n", "\x01", utf8(U"\u0301"), utf8(U"\u200D"), utf8(U"\U0001F1E6"), utf8(U"\U0001F1E7"),
      utf8(U"\u0600"), utf8(U"\u0903"), utf8(U"\u1100"), utf8(U"\u1161"), utf8(U"\u11A8"), utf8(U"\uAC00"),
      utf8(U"\uAC01"), utf8(U"\U0001F469"), utf8(U"\u0915"), utf8(U"\u094D"), utf8(U"\u093C"), utf8(U"\u05D0"),
      "\xFF", "\xC3", "\x80",
  };
  std::uint64_t seed = 67;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const std::uint64_t count = vesk_testing::splitmix64(seed) % 24;
    for (std::uint64_t i = 0; i < count; ++i) text += pieces[vesk_testing::splitmix64(seed) % std::size(pieces)];
    const std::vector<std::size_t> forward = forward_boundaries(text);
    ASSERT_EQ(backward_boundaries(text), forward) << ::testing::PrintToString(text);
    std::size_t before = 0;
    for (const std::size_t b : forward) {
      ASSERT_GT(b, before);
      for (std::size_t p = before + 1; p < b; ++p) {
        if (oslayer::utf8::char_start(text, p) != p) continue;
        ASSERT_EQ(u::prev_grapheme_boundary(text, p), before) << ::testing::PrintToString(text) << " at " << p;
      }
      before = b;
    }
  }
}

TEST(CharacterProperties, GraphemeAndConjunctClasses) {
  using GB = u::GraphemeBreak;
  using InCB = u::IndicConjunctBreak;
  struct Case {
    char32_t cp;
    GB gb;
    InCB incb;
  };
  const Case cases[] = {
      {'a', GB::Other, InCB::None},          {'\n', GB::LF, InCB::None},
      {'\r', GB::CR, InCB::None},            {0x7F, GB::Control, InCB::None},
      {0x2028, GB::Control, InCB::None},     {0x0301, GB::Extend, InCB::Extend},
      {0x200D, GB::ZWJ, InCB::Extend},       {0x1F1FF, GB::RegionalIndicator, InCB::None},
      {0x0903, GB::SpacingMark, InCB::None}, {0x110BD, GB::Prepend, InCB::None},
      {0xA97C, GB::L, InCB::None},           {0xD7C6, GB::V, InCB::None},
      {0xD7FB, GB::T, InCB::None},           {0xAC1C, GB::LV, InCB::None},
      {0xD7A3, GB::LVT, InCB::None},         {0x00A9, GB::ExtendedPictographic, InCB::None},
      {0x1FAFF, GB::ExtendedPictographic, InCB::None}, {0x094D, GB::Extend, InCB::Linker},
      {0x0937, GB::Other, InCB::Consonant},  {0x17A2, GB::Other, InCB::Consonant},
      {0x1F3FB, GB::Extend, InCB::Extend},   {0xE01EF, GB::Extend, InCB::Extend},
      {0xE01F0, GB::Other, InCB::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u::grapheme_break(c.cp), c.gb) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(u::indic_conjunct_break(c.cp), c.incb) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace unicode_grapheme_test
