// The unicode module against the Unicode character database: the generated
// property tables at every code point, and the grapheme boundaries on the
// database's own test cases where our compact tables agree with it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "unicode_data_files.hpp"
#include "welmo-text/unicode.hpp"

namespace unicode_conformance_test {

namespace u = welmo_text::unicode;
using u::GraphemeBreak;
using unicode_test::kCodePointCount;

TEST(UnicodeTables, GeneratedPropertiesAgreeWithTheDatabaseEverywhere) {
  const std::vector<bool> alphabetic = unicode_test::property_set("DerivedCoreProperties.txt", {"Alphabetic"});
  const std::vector<bool> numeric =
      unicode_test::property_set("extracted/DerivedGeneralCategory.txt", {"Nd", "Nl", "No"});
  const std::vector<bool> white_space = unicode_test::property_set("PropList.txt", {"White_Space"});
  const std::vector<bool> uppercase = unicode_test::property_set("DerivedCoreProperties.txt", {"Uppercase"});
  const std::vector<bool> lowercase = unicode_test::property_set("DerivedCoreProperties.txt", {"Lowercase"});
  std::size_t mismatches = 0;
  for (char32_t c = 0; c < kCodePointCount; ++c) {
    const bool ok = u::is_alphabetic(c) == alphabetic[c] && u::is_numeric(c) == numeric[c] &&
                    u::is_white_space(c) == white_space[c] && u::is_uppercase(c) == uppercase[c] &&
                    u::is_lowercase(c) == lowercase[c];
    if (!ok && ++mismatches <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_FALSE(u::is_alphabetic(0x110000));
  EXPECT_FALSE(u::is_numeric(0xFFFFFFFF));
  EXPECT_FALSE(u::is_uppercase(0x110000));
}

// The class the database gives each code point, in our numbering: the
// Grapheme_Cluster_Break value, or ExtendedPictographic for an Other with
// that emoji property.
std::vector<GraphemeBreak> database_grapheme_classes() {
  static const std::map<std::string_view, GraphemeBreak> kNames = {
      {"CR", GraphemeBreak::CR},
      {"LF", GraphemeBreak::LF},
      {"Control", GraphemeBreak::Control},
      {"Extend", GraphemeBreak::Extend},
      {"ZWJ", GraphemeBreak::ZWJ},
      {"Regional_Indicator", GraphemeBreak::RegionalIndicator},
      {"Prepend", GraphemeBreak::Prepend},
      {"SpacingMark", GraphemeBreak::SpacingMark},
      {"L", GraphemeBreak::L},
      {"V", GraphemeBreak::V},
      {"T", GraphemeBreak::T},
      {"LV", GraphemeBreak::LV},
      {"LVT", GraphemeBreak::LVT},
  };
  std::vector<GraphemeBreak> classes(kCodePointCount, GraphemeBreak::Other);
  unicode_test::for_each_range(unicode_test::data_file("auxiliary/GraphemeBreakProperty.txt"), false,
                               [&](char32_t lo, char32_t hi, std::string_view value) {
                                 const auto it = kNames.find(value);
                                 if (it == kNames.end()) {
                                   ADD_FAILURE() << "unknown class " << value;
                                   return;
                                 }
                                 for (char32_t c = lo; c <= hi; ++c) classes[c] = it->second;
                               });
  const std::vector<bool> pictographic =
      unicode_test::property_set("emoji/emoji-data.txt", {"Extended_Pictographic"});
  for (char32_t c = 0; c < kCodePointCount; ++c) {
    if (pictographic[c] && classes[c] == GraphemeBreak::Other) classes[c] = GraphemeBreak::ExtendedPictographic;
  }
  return classes;
}

// Whether the Indic conjunct rule, newer than the test file, joins a pair of
// the sequence.
bool conjunct_rule_applies(const std::vector<char32_t>& cps) {
  int state = 0;
  for (const char32_t c : cps) {
    const u::IndicConjunctBreak k = u::indic_conjunct_break(c);
    if (state == 2 && k == u::IndicConjunctBreak::Consonant) return true;
    switch (k) {
      case u::IndicConjunctBreak::Consonant: state = 1; break;
      case u::IndicConjunctBreak::Linker: state = state == 0 ? 0 : 2; break;
      case u::IndicConjunctBreak::Extend: break;
      case u::IndicConjunctBreak::None: state = 0; break;
    }
  }
  return false;
}

TEST(GraphemeConformance, DatabaseTestCasesWhereOurTablesAgree) {
  const std::vector<GraphemeBreak> expected_class = database_grapheme_classes();
  const std::string file = unicode_test::data_file("auxiliary/GraphemeBreakTest.txt");
  std::size_t checked = 0;
  std::size_t skipped_for_class = 0;
  std::size_t skipped_for_conjunct = 0;
  for (std::string_view line : unicode_test::lines(file)) {
    line = unicode_test::trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // "÷ 0061 × 0308 ÷": the marks stand between the code points.
    std::vector<char32_t> cps;
    std::vector<std::size_t> expected;
    std::string text;
    bool agrees = true;
    for (std::string_view token : unicode_test::split(line, ' ')) {
      if (token.empty() || token == "\xC3\x97") continue;  // ×
      if (token == "\xC3\xB7") {                          // ÷
        if (!text.empty()) expected.push_back(text.size());
        continue;
      }
      const char32_t c = unicode_test::hex(token);
      cps.push_back(c);
      oslayer::utf8::append(text, c);
      agrees = agrees && u::grapheme_break(c) == expected_class[c];
    }
    if (!agrees) {
      ++skipped_for_class;
      continue;
    }
    if (conjunct_rule_applies(cps)) {
      ++skipped_for_conjunct;
      continue;
    }
    ++checked;
    std::vector<std::size_t> forward;
    for (std::size_t p = 0; p < text.size();) forward.push_back(p = u::next_grapheme_boundary(text, p));
    EXPECT_EQ(forward, expected) << line;
    std::vector<std::size_t> backward;
    for (std::size_t p = text.size(); p > 0; p = u::prev_grapheme_boundary(text, p)) {
      backward.insert(backward.begin(), p);
    }
    EXPECT_EQ(backward, expected) << line << " (walking back)";
  }
  // Pinned: a table edit that changes which database cases apply must show up
  // here. Every sample code point of the 15.0 file has our class, and none of
  // its cases joins an Indic conjunct.
  EXPECT_EQ(skipped_for_class, 0u);
  EXPECT_EQ(skipped_for_conjunct, 0u);
  EXPECT_EQ(checked, 602u);
}

}  // namespace unicode_conformance_test
