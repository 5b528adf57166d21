#include "vesk-core/version.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk_core::version {
namespace version_test {

TEST(Version, ReadsRelaxedTexts) {
  struct Case {
    std::string text;
    Version want;
  };
  const std::string twenty_nines(20, '9');
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, ""}},
      {"v1.2.3", {1, 2, 3, ""}},
      {"V1.2.3", {1, 2, 3, ""}},
      {"vv1.2.3", {1, 2, 3, ""}},
      {"  1.2.3 \n", {1, 2, 3, ""}},
      {"1.2.3+build.5", {1, 2, 3, ""}},
      {"1", {1, 0, 0, ""}},
      {"1.2", {1, 2, 0, ""}},
      {"01.002.3", {1, 2, 3, ""}},
      {"+1.2.3", {1, 2, 3, ""}},
      {"+1.2.3+meta", {1, 2, 3, ""}},
      {"1.0.0-beta-2", {1, 0, 0, "beta-2"}},
      {"1.0.0-", {1, 0, 0, ""}},
      {"1.0.0-rc.1+build.1", {1, 0, 0, "rc.1"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, ""}},
      {"1.0.0-" + twenty_nines, {1, 0, 0, twenty_nines}},
  };
  for (const Case& c : cases) {
    const auto got = parse_version(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Version, RefusalsCarryTheTextAsPassed) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string twenty_nines(20, '9');
  const Case cases[] = {
      {"1.2.3.4", "Invalid SemVer '1.2.3.4' (too many segments)"},
      {"1.x", "Invalid SemVer minor in '1.x'"},
      {"1.2.x", "Invalid SemVer patch in '1.2.x'"},
      {"1..2", "Invalid SemVer minor in '1..2'"},
      {"1.2.", "Invalid SemVer patch in '1.2.'"},
      {"", "Invalid SemVer ''"},
      {"v", "Invalid SemVer 'v'"},
      {"-beta", "Invalid SemVer '-beta'"},
      {"x.1", "Invalid SemVer 'x.1'"},
      {"+", "Invalid SemVer '+'"},
      {" 1 .2", "Invalid SemVer ' 1 .2'"},
      {"1.-2", "Invalid SemVer minor in '1.-2'"},
      {"1.x.3.4", "Invalid SemVer minor in '1.x.3.4'"},
      {twenty_nines, "Invalid SemVer '" + twenty_nines + "'"},
      {"18446744073709551616", "Invalid SemVer '18446744073709551616'"},
  };
  for (const Case& c : cases) {
    const auto got = parse_version(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), error::CoreErrorKind::InvalidArgument);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(Version, PrecedenceChainSortsInOrder) {
  const std::vector<std::string> chain = {
      "0.9.9",          "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",   "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1-0",
      "1.0.1",          "1.2.0",        "1.10.0",        "2.0.0",
  };
  std::vector<std::string> shuffled = chain;
  std::mt19937 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::sort(shuffled.begin(), shuffled.end(), [](const std::string& a, const std::string& b) {
    return *compare_versions(a, b) == std::strong_ordering::less;
  });
  EXPECT_EQ(shuffled, chain);
  // Every pair, both ways: a total order that agrees with the chain.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      EXPECT_EQ(*compare_versions(chain[i], chain[j]), i <=> j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Version, EqualitiesAndUnreadableTexts) {
  struct Case {
    std::string a;
    std::string b;
    std::optional<std::strong_ordering> want;
  };
  const std::string twenty_nines(20, '9');
  const Case cases[] = {
      {"1.0.0-rc.1+build.1", "1.0.0-rc.1+build.2", std::strong_ordering::equal},
      {"1.0.0-", "1.0.0", std::strong_ordering::equal},
      {"v1.2", "1.2.0", std::strong_ordering::equal},
      {"1.0.0-alpha.01", "1.0.0-alpha.1", std::strong_ordering::equal},
      // Too big for a number, so compared as text: after every number.
      {"1.0.0-" + twenty_nines, "1.0.0-18446744073709551615", std::strong_ordering::greater},
      {"1.0.0-" + twenty_nines, "1.0.0-a", std::strong_ordering::less},
      {"1.0.0-a", "1.0.0-a.b", std::strong_ordering::less},
      {"1.0.0-ab", "1.0.0-a", std::strong_ordering::greater},
      {"1.0.0-B", "1.0.0-a", std::strong_ordering::less},  // byte order
      {"1.2.3", "junk", std::nullopt},
      {"junk", "1.2.3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Version, IsNewerOnlyWhenStrictlyGreater) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.4", true},       {"1.2.3", "1.2.3", false},  {"1.2.4", "1.2.3", false},
      {"1.2.3", "not a version", false}, {"not a version", "9.9.9", false},
      {"1.0.0-rc.1", "1.0.0", true},  {"1.0.0", "1.0.0-rc.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

}  // namespace version_test
}  // namespace vesk_core::version
