/*
 * Checks highlight_syntax and its word lists on small source texts. test_theme gives five token
 * classes a colour number each, the one-letter constants repeat those numbers, and the table
 * compares whole span lists, so a wrong range, a wrong class or a surplus span fails alike. A
 * second test asks is_keyword and is_builtin_type directly.
 */
#include "welmo-widgets/syntax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syntax_test {

namespace sx = welmo_widgets::syntax;
using sx::SyntaxLanguage;

// Distinct colours per class, so the spans say what they found.
welmo_theme::tokens::ThemeTokens test_theme() {
  welmo_theme::tokens::ThemeTokens t{};
  t.ink_muted = 1;
  t.accent_glacial = 2;
  t.glacial_info.text = 3;
  t.emerald.text = 4;
  t.amber.text = 5;
  return t;
}

// These must equal the colours set in test_theme, as a span carries the theme's colour and not a
// class.
constexpr std::uint32_t C = 1, K = 2, T = 3, S = 4, N = 5;

TEST(HighlightSyntax, Table) {
  struct Case {
    const char* name;
    SyntaxLanguage language;
    std::string_view text;
    std::vector<sx::SyntaxSpan> want;
  };
  // Spans are byte ranges with the end left out: in "x = 1 # note" the 1 is {4, 5} and the comment
  // {6, 12}, stopping before the line feed. A number takes in dots but no sign, so 1..2 is one
  // span while 1e-3 gives 1e and 3. The non-ASCII bytes and "fn" are separate literals because the
  // f would be read as one more hex digit.
  const Case cases[] = {
      {"plain", SyntaxLanguage::Plain, "let x = 1 // c", {}},
      {"python comment", SyntaxLanguage::Python, "x = 1 # note\ny", {{4, 5, N}, {6, 12, C}}},
      {"rust attribute", SyntaxLanguage::Rust, "#[test]", {}},
      {"rust lifetime", SyntaxLanguage::Rust, "&'static str", {{2, 8, K}, {9, 12, T}}},
      {"rust small ints", SyntaxLanguage::Rust, "u8 i8 Foo_bar _ self Self", {{0, 2, T}, {3, 5, T}, {16, 20, K}, {21, 25, T}}},
      {"escaped quote", SyntaxLanguage::Rust, R"(a "x\"y" b)", {{2, 8, S}}},
      {"unterminated string", SyntaxLanguage::TypeScript, "\"abc\nlet", {{0, 4, S}, {5, 8, K}}},
      {"unterminated block", SyntaxLanguage::GLSL, "int /* a\nb", {{0, 3, T}, {4, 10, C}}},
      {"block does not close itself", SyntaxLanguage::WGSL, "/*/ x */ fn", {{0, 8, C}, {9, 11, K}}},
      {"line comment", SyntaxLanguage::TypeScript, "x // y\nvoid", {{2, 6, C}, {7, 11, T}}},
      {"no slash comment in python", SyntaxLanguage::Python, "a // b", {}},
      {"no slash comment in json", SyntaxLanguage::JSON, "// null", {{3, 7, K}}},
      {"numbers", SyntaxLanguage::Rust, "1..2 0x1F 1e-3", {{0, 4, N}, {5, 9, N}, {10, 12, N}, {13, 14, N}}},
      {"non-ASCII skipped", SyntaxLanguage::Rust, "\xC3\xA9" "fn", {{2, 4, K}}},
      {"json single quote", SyntaxLanguage::JSON, "'x'", {{0, 3, S}}},
      {"rust single quote", SyntaxLanguage::Rust, "'x'", {}},
      {"glsl void keyword", SyntaxLanguage::GLSL, "void", {{0, 4, K}}},
      {"empty", SyntaxLanguage::Rust, "", {}},
  };
  const auto theme = test_theme();
  for (const Case& c : cases) {
    std::vector<sx::SyntaxSpan> out = {{0, 1, 9}};  // an earlier list is cleared
    sx::highlight_syntax(c.text, c.language, theme, out);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

TEST(HighlightSyntax, WordListsPerLanguage) {
  EXPECT_TRUE(sx::is_keyword(SyntaxLanguage::Python, "continue"));
  EXPECT_TRUE(sx::is_builtin_type(SyntaxLanguage::GLSL, "sampler2D"));
  EXPECT_TRUE(sx::is_builtin_type(SyntaxLanguage::WGSL, "texture_2d"));
  EXPECT_TRUE(sx::is_keyword(SyntaxLanguage::TypeScript, "interface"));
  EXPECT_FALSE(sx::is_keyword(SyntaxLanguage::JSON, "let"));
  EXPECT_FALSE(sx::is_builtin_type(SyntaxLanguage::JSON, "bool"));
  EXPECT_FALSE(sx::is_keyword(SyntaxLanguage::Plain, "if"));
  // Lookup minds the case, so a capital letter is enough to miss.
  EXPECT_FALSE(sx::is_keyword(SyntaxLanguage::Rust, "If"));
}

}  // namespace syntax_test
