#include "oslayer/modules.hpp"
#include "welmo-text/wrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "welmo-text/text_system.hpp"

namespace wrap_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace wrap_test

namespace wrap_test {

using namespace welmo_text::text_system;
using welmo_text::wrap::can_break_between;
using welmo_text::wrap::is_cjk;

constexpr float kSize = 20;

struct Span {
  std::uint64_t start, end;
  std::uint8_t hyphenated;
  friend bool operator==(const Span&, const Span&) = default;
};

std::vector<Span> spans(const TextSystem& ts) {
  std::vector<Span> out;
  for (const WrappedLine& l : ts.lines()) out.push_back({l.start, l.end, l.hyphenated});
  return out;
}

// Width of a text in one line, as wrapping measures it.
float width_of(TextSystem& ts, std::string_view text) {
  ts.wrap_text(text, 0, kSize, false, 0);
  return ts.lines()[0].width;
}

TEST(WrapText, Paragraphs) {
  TextSystem ts = TextSystem::make();
  const float lh = line_height(ts.line_metrics(0, kSize), kSize);
  ts.wrap_text("", 0, kSize, true, 100);
  ASSERT_EQ(ts.lines().size(), 1u);
  EXPECT_EQ(ts.lines()[0].width, 0);
  EXPECT_EQ(ts.lines()[0].line_height, lh);
  ts.wrap_text("a\n", 0, kSize, true, 100);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 1, 0}, {2, 2, 0}}));
  ts.wrap_text("a\r\nb", 0, kSize, true, 100);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 1, 0}, {3, 4, 0}}));
  EXPECT_EQ(ts.lines()[0].paragraph_end, 1u);
  // A carriage return alone breaks nothing.
  ts.wrap_text("a\rb", 0, kSize, false, 0);
  EXPECT_EQ(ts.lines().size(), 1u);
}

TEST(WrapText, NoLimitMeansOneLinePerParagraph) {
  TextSystem ts = TextSystem::make();
  const std::string text = "one two three four five six\nseven";
  struct Case {
    bool wrap;
    float limit;
  };
  for (const Case c : {Case{false, 10}, Case{true, 0}, Case{true, -5},
                       Case{true, std::numeric_limits<float>::quiet_NaN()},
                       Case{true, std::numeric_limits<float>::infinity()}}) {
    ts.wrap_text(text, 0, kSize, c.wrap, c.limit);
    EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 27, 0}, {28, 33, 0}})) << c.wrap << " " << c.limit;
  }
}

TEST(WrapText, BreaksAtSpacesWithoutTheirWidth) {
  TextSystem ts = TextSystem::make();
  const float alpha = width_of(ts, "alpha");
  const float whole = width_of(ts, "alpha beta");
  const float beta = width_of(ts, "beta");
  ts.wrap_text("alpha beta", 0, kSize, true, whole - 1);
  ASSERT_EQ(spans(ts), (std::vector<Span>{{0, 5, 0}, {6, 10, 0}}));
  EXPECT_FLOAT_EQ(ts.lines()[0].width, alpha);
  EXPECT_FLOAT_EQ(ts.lines()[1].width, beta);
}

TEST(WrapText, BreakOpportunities) {
  struct Case {
    std::uint32_t a, b;
    bool allowed;
  };
  const Case cases[] = {
      {'-', '1', false},   {'-', 'a', true},      {0x2212, '7', false}, {'/', 'x', true},
      {'-', ' ', false},   {' ', 'a', true},      {'a', 'b', false},    {0xA0, 'a', false},
      {'a', 0xA0, false},  {'\n', 0xA0, true},    {0xAD, 'x', true},    {0x4E00, ',', false},
      {'(', 0x4E00, false}, {0x4E00, 0x4E01, true}, {0x4E00, 'a', true},  {0x3001, 0x4E00, true},
      {0x4E00, 0x3002, false}, {0x300C, 0x4E00, false}, {0x4E00, '\r', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(can_break_between(c.a, c.b), c.allowed) << std::hex << c.a << " " << c.b;
  }
  EXPECT_TRUE(is_cjk(0xAC00));
  EXPECT_TRUE(is_cjk(0x20000));
  EXPECT_FALSE(is_cjk(0x3000));
  EXPECT_FALSE(is_cjk('a'));

  // In a paragraph: the hyphen before a digit holds, before a letter breaks.
  TextSystem ts = TextSystem::make();
  const float limit = width_of(ts, "ab-1") + 0.5f;
  ts.wrap_text("ab-cd", 0, kSize, true, limit);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 3, 0}, {3, 5, 0}}));
  ts.wrap_text("ab-12", 0, kSize, true, limit);  // split where the width runs out
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 4, 0}, {4, 5, 0}}));
}

TEST(WrapText, SoftHyphenDrawsAndCountsTheHyphen) {
  TextSystem ts = TextSystem::make();
  const std::string text = "aaaa\u00ADbbbb";
  const float hyphen = width_of(ts, "-");
  const float first = width_of(ts, "aaaa");
  ts.wrap_text(text, 0, kSize, true, first + hyphen + 0.5f);
  ASSERT_GE(ts.lines().size(), 2u);
  EXPECT_EQ(ts.lines()[0].start, 0u);
  EXPECT_EQ(ts.lines()[0].end, 6u);
  EXPECT_EQ(ts.lines()[0].hyphenated, 1);
  EXPECT_FLOAT_EQ(ts.lines()[0].width, first + hyphen);
  EXPECT_EQ(ts.lines()[1].start, 6u);
}

TEST(WrapText, LongWordsHyphenateShortOnesBreakAtGraphemes) {
  TextSystem ts = TextSystem::make();
  const std::string word = "hyphenation";
  const float hyphen = width_of(ts, "-");
  const float limit = width_of(ts, "hyphen") + hyphen + 0.5f;
  std::vector<std::size_t> points;
  welmo_text::unicode::hyphenate_word(word, 2, 2, points);
  ASSERT_FALSE(points.empty());
  std::size_t want = 0;  // the last point whose head and hyphen fit
  for (const std::size_t p : points) {
    if (width_of(ts, word.substr(0, p)) + hyphen <= limit) want = p;
  }
  ASSERT_GT(want, 0u);
  const float want_width = width_of(ts, word.substr(0, want)) + hyphen;
  ts.wrap_text(word, 0, kSize, true, limit);
  ASSERT_GE(ts.lines().size(), 2u);
  EXPECT_EQ(ts.lines()[0].hyphenated, 1);
  EXPECT_EQ(ts.lines()[0].end, want);
  EXPECT_FLOAT_EQ(ts.lines()[0].width, want_width);
  EXPECT_EQ(ts.lines()[1].start, want);

  // Four bytes: never hyphenated, split where the width runs out.
  ts.wrap_text("abcd", 0, kSize, true, width_of(ts, "ab") + 0.5f);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 2, 0}, {2, 4, 0}}));
}

TEST(WrapText, OnePixelGivesOneCodePointPerLine) {
  TextSystem ts = TextSystem::make();
  ts.wrap_text("abc", 0, kSize, true, 1);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}));
  // b + U+0301 is one cluster (bytes 1..4); at the mark's offset 2 the
  // boundary before b (1) is nearer than the one after the mark (4), and the
  // line must hold one code point, so the mark is cut off its base.
  ts.wrap_text("ab\u0301", 0, kSize, true, 1);
  EXPECT_EQ(spans(ts), (std::vector<Span>{{0, 1, 0}, {1, 2, 0}, {2, 4, 0}}));
}

}  // namespace wrap_test
