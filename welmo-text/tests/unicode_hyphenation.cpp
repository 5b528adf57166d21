// English hyphenation points from the built-in patterns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "welmo-text/unicode.hpp"

namespace unicode_hyphenation_test {

namespace u = welmo_text::unicode;

std::vector<std::size_t> points(std::string_view word, std::size_t left = 2, std::size_t right = 2) {
  std::vector<std::size_t> out{99};  // stale content must go
  u::hyphenate_word(word, left, right, out);
  return out;
}

std::string letters(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "hyphenation";
  s.resize(n);
  return s;
}

TEST(Hyphenation, PointsOfWords) {
  struct Case {
    std::string word;
    std::size_t left;
    std::size_t right;
    std::vector<std::size_t> points;
  };
  const Case cases[] = {
      {"hyphenation", 2, 2, {3, 5, 7}},  // hyp-he-na-tion
      {"Happiness", 2, 2, {3, 5}},       // Hap-pi-ness: the doubled p stays together
      {"HYPHENATION", 2, 2, {3, 5, 7}},
      {"hyphenation", 4, 2, {5, 7}},
      {"hyphenation", 2, 5, {3, 5}},
      {"hyphenation", 0, 0, {3, 5, 7}},  // never fewer than two bytes on either side
      {"hyphenation", 6, 6, {}},         // 12 > 11 bytes
      {"co-op", 2, 2, {}},
      {"abc1def", 2, 2, {}},
      {"caf\xC3\xA9s", 2, 2, {}},
      {"abc", 2, 2, {}},
      {"", 0, 0, {}},
      {letters(65), 2, 2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(points(c.word, c.left, c.right), c.points) << c.word;
}

TEST(Hyphenation, LongestWordIsHyphenatedWithinItsBounds) {
  const std::string word = letters(u::kMaxHyphenationWord);
  const std::vector<std::size_t> p = points(word);
  ASSERT_FALSE(p.empty());
  EXPECT_GE(p.front(), 2u);
  EXPECT_LE(p.back(), word.size() - 2);
  // The repeated word breaks where the word alone does.
  EXPECT_EQ(std::vector<std::size_t>(p.begin(), p.begin() + 3), (std::vector<std::size_t>{3, 5, 7}));
}

}  // namespace unicode_hyphenation_test
