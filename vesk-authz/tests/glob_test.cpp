#include "vesk-authz/glob.hpp"

#include <gtest/gtest.h>

namespace glob_test {

using vesk_authz::glob::compile_authz_glob;
using vesk_authz::glob::normalize_authz_pattern;

struct MatchCase {
  const char* pattern;
  const char* candidate;
  bool matches;
};

TEST(AuthzGlob, DialectTable) {
  const MatchCase cases[] = {
      // "*" stays in its folder; "**/" crosses folders.
      {"*.psd", "hero.psd", true},
      {"*.psd", "art/hero.psd", false},
      {"**/*.psd", "hero.psd", true},
      {"**/*.psd", "a/b/c/hero.psd", true},
      {"**/*.psd", "a/hero.psd.bak", false},
      // A trailing "/**" takes everything below the folder, not the folder.
      {"a/**", "a/b", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**", "ab/c", false},
      // "/**/" in the middle: zero or more folders.
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**/b", "a/xb", false},
      {"a/**/**/b", "a/b", true},
      {"**", "x", true},
      {"**", "a/b/c", true},
      // "**" inside a segment is one star.
      {"a**b", "axxb", true},
      {"a**b", "ax/xb", false},
      {"**b", "xb", true},
      {"**b", "x/b", false},
      {"a/b**", "a/bc", true},
      {"a/b**", "a/b/c", false},
      {"?.txt", "a.txt", true},
      {"a?b", "a/b", false},
      {"a?b", "a\u00e9b", true},  // one character, not one byte
      // Whole-candidate match.
      {"art", "art/x", false},
      {"art", "xart", false},
      // ASCII letters fold, other characters do not.
      {"*.PSD", "Hero.psd", true},
      {"STRASSE", "strasse", true},
      {"\u00c9.txt", "\u00e9.txt", false},
      {"\u00e9.TXT", "\u00e9.txt", true},
      // Classes, ranges and negation, folded as well.
      {"[a-c].txt", "B.txt", true},
      {"[a-c].txt", "d.txt", false},
      {"[!a-c].txt", "b.txt", false},
      {"[!a-c].txt", "D.txt", true},
      {"[^a].txt", "A.txt", false},
      {"[X-Z]", "y", true},
      {"[]a].txt", "].txt", true},
      {"[a-].txt", "-.txt", true},
      {"[\u00e0-\u00e9]", "\u00e8", true},
      {"[\u00e0-\u00e9]", "\u00c8", false},
      // Alternatives; a comma outside braces is a plain character.
      {"{foo,bar}/*.png", "BAR/x.png", true},
      {"{foo,bar}/*.png", "baz/x.png", false},
      {"{a,{b,c}d}", "cd", true},
      {"x,y", "x,y", true},
      {"a}b", "a}b", true},
      // Regular-expression characters are plain.
      {"a+b(c)$.txt", "a+b(c)$.txt", true},
      {"a.b", "axb", false},
      {"a|b", "a", false},
  };
  for (const MatchCase& c : cases) {
    const auto glob = compile_authz_glob(c.pattern);
    ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << glob.error().to_string();
    EXPECT_EQ(glob->matches(c.candidate), c.matches) << c.pattern << " vs " << c.candidate << " via " << glob->regex();
  }
}

TEST(AuthzGlob, MalformedPatternsDoNotCompile) {
  for (const char* bad : {"[abc", "art/[", "[]", "[!]", "{a,b", "{", "a/{b,{c}", "[z-a]"}) {
    const auto glob = compile_authz_glob(bad);
    ASSERT_FALSE(glob.has_value()) << bad;
    EXPECT_FALSE(glob.error().message().empty()) << bad;
  }
}

TEST(AuthzGlob, NormalizedKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"  /Art\\x/*.psd ", "Art/x/*.psd"},
      {"///", ""},
      {"\\\\a\\", "a/"},
      {"\u3000a b\u00a0", "a b"},
      {"**/*.psd", "**/*.psd"},
  };
  for (const auto& [key, normal] : cases) EXPECT_EQ(normalize_authz_pattern(key), normal) << key;
}

}  // namespace glob_test
