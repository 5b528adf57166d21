#include "welmo-platform/pump_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pump_helpers_test {

using namespace welmo_platform::pump_helpers;

struct UrlCase {
  std::string url;
  bool opens;
};

// The table the native layer reruns: both platform layers share this check.
std::vector<UrlCase> url_cases() {
  std::string longest = "https://" + std::string(kMaxUrlBytes - 8, 'a');
  std::string too_long = longest + "a";
  return {
      {"h", false},  // one byte is long enough but is no scheme
      {longest, true},
      {too_long, false},
      {"http://x", true},
      {"HTTPS://x", true},
      {"MAILTO:a", true},
      {"mailto:someone@example.com", true},
      {"https://x\ty", false},
      {" https://x", false},
      {"https://x ", false},
      {"https://x\xC2\xA0", false},  // a no-break space at the end
      {"https:/x", false},
      {"https://", false},
      {"mailto:", false},
      {"https://x\xC3", false},  // cut UTF-8 sequence
      {"https://\xFF\xFE", false},
      {"ftp://x", false},
      {"javascript:alert(1)", false},
      {"https://x\x7F", false},
      {"", false},
      {"https//x", false},
  };
}

TEST(UrlCheck, AcceptsOnlyWebAndMailSchemesInCleanText) {
  for (const UrlCase& c : url_cases()) {
    EXPECT_EQ(url_may_open(c.url), c.opens) << c.url.substr(0, 40) << " (" << c.url.size() << " bytes)";
  }
}

TEST(PhysicalSizes, RoundHalfAwayFromZeroAtLeastOneAndCapped) {
  EXPECT_EQ(physical_extent(101.0f, 1.5f), 152u);
  EXPECT_EQ(physical_extent(1.0f, 1.5f), 2u);
  EXPECT_EQ(physical_extent(0.0f, 2.0f), 1u);
  EXPECT_EQ(physical_extent(std::nanf(""), 1.0f), 1u);
  EXPECT_EQ(physical_extent(-5.0f, 1.0f), 1u);
  EXPECT_EQ(physical_extent(std::numeric_limits<float>::infinity(), 1.0f), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(logical_extent(0.0f), 1u);
  EXPECT_EQ(logical_extent(2.5f), 3u);
  EXPECT_EQ(logical_position(std::nanf("")), 0);
  EXPECT_EQ(logical_position(-2.5f), -3);
  EXPECT_EQ(logical_position(1e20f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(logical_position(-1e20f), std::numeric_limits<std::int32_t>::min());
}

}  // namespace pump_helpers_test
