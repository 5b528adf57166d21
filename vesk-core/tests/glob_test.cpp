/*
 * Pins how glob patterns are matched, one pattern at a time and in a set. PropertyGlob compiles a
 * pattern with kPropertyGlobOptions and tests it against whole candidate strings, then checks
 * which patterns are refused. GlobSet feeds patterns to a Builder, which is consumed by build, and
 * expects back the positions of the matching patterns in add order. The last test ties the two
 * together by using separately compiled globs as the reference for the set's answers.
 */
#include "vesk-core/glob.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace glob_test {

using vesk_core::glob::Glob;
using vesk_core::glob::GlobOptions;
using vesk_core::glob::GlobSet;
using vesk_core::glob::kPropertyGlobOptions;

// Both texts are std::string because one row holds a NUL byte, which a C string would cut short at
// "a".
struct MatchCase {
  std::string pattern;
  std::string candidate;
  bool matches;
};

TEST(PropertyGlob, DialectTable) {
  const MatchCase cases[] = {
      // "*" and "?" cross "/".
      {"*.tmp", "a/b/c.tmp", true},
      {"*.tmp", "c.tmp", true},
      {"a?b", "a/b", true},
      {"?", "/", true},
      {"*", "", true},
      {"build/**", "build/x.obj", true},
      {"build/**", "build", false},
      {"build/**", "x.obj", false},
      {"Textures/**/*.tga", "Textures/a/b/c.tga", true},
      {"Textures/**/*.tga", "Textures/c.tga", true},
      {"**/build", "build", true},
      {"**/build", "a/b/build", true},
      {"**/build/**", "a/build/x", true},
      // Case-sensitive.
      {"*.PSD", "a.psd", false},
      {"*.psd", "a.psd", true},
      // The backslash is an ordinary character.
      {"a\\b", "a\\b", true},
      {"a\\*", "a\\xyz", true},
      {"\\[x]", "\\x", true},
      {"{a,b}.txt", "b.txt", true},
      {"{a,b}.txt", "c.txt", false},
      {"[!a]", "/", true},
      {"", "", true},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"line\nbreak*", "line\nbreak\nmore", true},
  };
  for (const MatchCase& c : cases) {
    const auto glob = Glob::compile(c.pattern, kPropertyGlobOptions);
    // The streamed error() is evaluated just when the assertion fails, so it is not reached on a
    // compiled glob.
    ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << glob.error().to_string();
    EXPECT_EQ(glob->matches(c.candidate), c.matches) << c.pattern << " vs " << c.candidate << " via " << glob->regex();
  }
}

TEST(PropertyGlob, MalformedPatternsAreRefused) {
  // "}{" fails for its unclosed opening brace, since a lone "}" is accepted below. "[b-a]" is a
  // range that runs backwards, and the byte 0xFF cannot occur in UTF-8.
  for (const char* bad : {"[", "a[b", "{a", "}{", "[b-a]", "\xff*"}) {
    const auto glob = Glob::compile(bad, kPropertyGlobOptions);
    EXPECT_FALSE(glob.has_value()) << bad;
  }
  // A stray closing brace is a plain character.
  EXPECT_TRUE(Glob::compile("a}", kPropertyGlobOptions).has_value());
}

TEST(GlobSet, ReturnsEveryMatchInAddOrder) {
  GlobSet::Builder builder(GlobOptions{.literal_separator = true, .ascii_case_insensitive = true});
  ASSERT_TRUE(builder.add("**").has_value());
  ASSERT_TRUE(builder.add("a/*").has_value());
  EXPECT_FALSE(builder.add("[").has_value());  // refused, takes no position
  ASSERT_TRUE(builder.add("**/*.TXT").has_value());
  ASSERT_TRUE(builder.add("b/**").has_value());
  EXPECT_EQ(builder.size(), 4u);
  const auto set = std::move(builder).build();
  ASSERT_TRUE(set.has_value()) << set.error().to_string();
  EXPECT_EQ(set->matches("a/b.txt"), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(set->matches("b/c"), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(set->matches("a/b/c"), (std::vector<std::size_t>{0}));

  const auto empty = GlobSet::Builder(kPropertyGlobOptions).build();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->matches("x").empty());
  EXPECT_TRUE(GlobSet().matches("x").empty());
}

// The set answers exactly what each glob answers on its own, also with many
// patterns at once.
TEST(GlobSet, AgreesWithSingleGlobs) {
  const GlobOptions options{.literal_separator = true, .ascii_case_insensitive = true};
  std::vector<std::string> patterns;
  for (int i = 0; i < 300; ++i) {
    patterns.push_back(fmt::format("d{}/**/*{}.[a-f]*", i % 17, i));
    patterns.push_back(fmt::format("**/{{x,y}}{}?", i));
  }
  GlobSet::Builder builder(options);
  std::vector<Glob> singles;
  for (const auto& p : patterns) {
    ASSERT_TRUE(builder.add(p).has_value()) << p;
    // Dereferenced without a check because add has just accepted the same text under the same
    // options.
    singles.push_back(*Glob::compile(p, options));
  }
  const auto set = std::move(builder).build();
  ASSERT_TRUE(set.has_value()) << set.error().to_string();
  for (int i = 0; i < 400; i += 7) {
    for (const std::string& candidate :
         {fmt::format("d{}/a/b/z{}.c1", i % 17, i), fmt::format("q/y{}z", i), fmt::format("D{}/{}.E", i % 17, i)}) {
      // Filled with k ascending, so comparing the vectors checks the order of the positions as
      // well as their values.
      std::vector<std::size_t> expected;
      for (std::size_t k = 0; k < singles.size(); ++k) {
        if (singles[k].matches(candidate)) expected.push_back(k);
      }
      EXPECT_EQ(set->matches(candidate), expected) << candidate;
    }
  }
}

}  // namespace glob_test
