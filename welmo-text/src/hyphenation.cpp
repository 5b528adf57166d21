// English hyphenation by Liang's pattern method with a small built-in set of
// TeX-style patterns. Works in fixed buffers sized for the longest word.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "unicode_internal.hpp"
#include "welmo-text/unicode.hpp"

namespace welmo_text::unicode {
namespace {

// The dotted word ("." + word + ".") of the longest word, and one level per gap.
constexpr std::size_t kBufferSize = kMaxHyphenationWord + 3;
constexpr std::size_t kMaxPatternLetters = 16;

// A pattern as the algorithm uses it: its letters (dots included, digits
// removed) and its level array, entry k for the gap before letter k.
struct HyphenationPattern {
  char letters[kMaxPatternLetters] = {};
  std::uint8_t letter_count = 0;
  std::uint8_t levels[kMaxPatternLetters + 2] = {};
  std::uint8_t level_count = 0;
};

constexpr HyphenationPattern parse_pattern(std::string_view text) {
  HyphenationPattern p;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      p.levels[p.letter_count] = static_cast<std::uint8_t>(c - '0');
    } else {
      if (p.letter_count == kMaxPatternLetters) throw "pattern longer than 16 letters";
      p.letters[p.letter_count++] = c;
    }
  }
  p.level_count = static_cast<std::uint8_t>(p.letter_count + 1);
  // The doubled-consonant patterns ("2bb1" and its kind) keep the pair together
  // and allow the break one letter further on, after the letter that follows
  // the pair, not directly after it.
  if (text.size() == 4 && text[0] == '2' && text[3] == '1' && text[1] == text[2]) {
    p.levels[0] = 2;
    p.levels[1] = 0;
    p.levels[2] = 0;
    p.levels[3] = 1;
    p.level_count = 4;
  }
  return p;
}

constexpr std::string_view kListedPatterns[] = {
    ".ach4", ".ad4der", ".an3ti", ".be5",   ".co4",    ".con3",   ".de5",   ".dis3",   ".ex3",  ".in3",
    ".inter3", ".mis3", ".non3",  ".over3", ".pre3",   ".pro3",   ".re5",   ".sub3",   ".super3", ".trans3",
    ".un3",  ".under3", "able.",  "1able",  "1ment",   "1ness",   "1tion",  "1sion",   "1ing.", "1ings.",
    "1ful",  "1less",   "1ous",   "1tive",  "1ity",    "1ize",    "1ise",   "1phy",    "1gra",  "1log",
    "2bb1",  "2dd1",    "2ff1",   "2gg1",   "2ll1",    "2mm1",    "2nn1",   "2pp1",    "2rr1",  "2ss1",
    "2tt1",  "4ck",     "4sh",    "4ch",    "4th",     "4ph",     "4qu",    "4st",     "2ed.",  "2es.",
    "2ly.",
};
constexpr std::string_view kConsonants = "bcdfghlmnprstv";
constexpr std::string_view kVowels = "aeiou";
constexpr std::size_t kPatternCount = std::size(kListedPatterns) + kConsonants.size() * kVowels.size();

// The patterns in their fixed order: the listed ones, then "1" + consonant +
// vowel for every consonant and vowel above.
constexpr auto kPatterns = [] {
  std::array<HyphenationPattern, kPatternCount> table{};
  std::size_t i = 0;
  for (const std::string_view text : kListedPatterns) table[i++] = parse_pattern(text);
  for (const char c : kConsonants) {
    for (const char v : kVowels) {
      const char text[] = {'1', c, v};
      table[i++] = parse_pattern(std::string_view(text, 3));
    }
  }
  return table;
}();
static_assert(kPatternCount == 131);

}  // namespace

void hyphenate_word(std::string_view word, std::size_t left_min, std::size_t right_min,
                    std::vector<std::size_t>& out) {
  out.clear();
  const std::size_t n = word.size();
  if (left_min > n || right_min > n - left_min || n > kMaxHyphenationWord) return;
  if (!std::all_of(word.begin(), word.end(), is_ascii_letter)) return;

  char dotted[kBufferSize];
  dotted[0] = '.';
  for (std::size_t i = 0; i < n; ++i) dotted[i + 1] = static_cast<char>(word[i] | 0x20);
  dotted[n + 1] = '.';
  const std::size_t m = n + 2;

  std::uint8_t level[kBufferSize] = {};
  for (const HyphenationPattern& p : kPatterns) {
    const std::size_t len = p.letter_count;
    if (len == 0 || len > m) continue;
    for (std::size_t d = 0; d + len <= m; ++d) {
      if (std::memcmp(dotted + d, p.letters, len) != 0) continue;
      for (std::size_t j = 0; j < p.level_count && d + j < kBufferSize; ++j) {
        level[d + j] = std::max(level[d + j], p.levels[j]);
      }
    }
  }

  // level[r + 1] is the gap before byte r + 1 of the dotted word, that is after
  // r bytes of the word.
  const std::size_t first = std::max<std::size_t>(left_min, 2);
  const std::size_t tail = std::max<std::size_t>(right_min, 2);
  for (std::size_t r = first; r + tail <= n; ++r) {
    if (level[r + 1] % 2 == 1) out.push_back(r);
  }
}

}  // namespace welmo_text::unicode
