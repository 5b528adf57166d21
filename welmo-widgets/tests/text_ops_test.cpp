#include "welmo-widgets/text_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace to = welmo_widgets::text_ops;

TEST(SplitWords, HumpsAcronymsAndSeparators) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(to::split_words("parseHTTPResponse2x"), (Words{"parse", "HTTP", "Response2x"}));
  EXPECT_EQ(to::split_words("HTTPServer"), (Words{"HTTP", "Server"}));
  EXPECT_EQ(to::split_words("foo_bar-baz qux"), (Words{"foo", "bar", "baz", "qux"}));
  EXPECT_EQ(to::split_words("v2Beta"), (Words{"v2", "Beta"}));
  EXPECT_EQ(to::split_words("\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9"), (Words{"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}));
  EXPECT_EQ(to::split_words("-- __ !!"), Words{});
}

TEST(ConvertCase, EveryStyle) {
  struct Case {
    std::string_view text;
    std::uint8_t code;
    std::string_view want;
  };
  const Case cases[] = {
      {"Stra\xC3\x9F" "e", 0, "STRASSE"},
      {"\xC3\x9F", 0, "SS"},
      {"HeLLo \xC3\x89T\xC3\x89", 1, "hello \xC3\xA9t\xC3\xA9"},
      {"Hello", 2, "hELLO"},
      {"hello WORLD-wide", 3, "Hello World-Wide"},
      {"HELLO. world! ok?", 4, "Hello. World! Ok?"},
      {"123abc", 4, "123Abc"},
      {"one\ntwo", 4, "One\nTwo"},
      {"parseHTTPResponse2x", 5, "parse_http_response2x"},
      {"parseHTTPResponse2x", 6, "PARSE_HTTP_RESPONSE2X"},
      {"parseHTTPResponse2x", 7, "parse-http-response2x"},
      {"foo_bar-baz qux", 8, "FOO-BAR-BAZ-QUX"},
      {"parseHTTPResponse2x", 9, "ParseHttpResponse2x"},
      {"parseHTTPResponse2x", 10, "parseHttpResponse2x"},
      {"foo_bar-baz qux", 11, "foo.bar.baz.qux"},
      {"foo_bar-baz qux", 12, "foo/bar/baz/qux"},
      {"parseHTTPResponse2x", 13, "Parse-Http-Response2x"},
      {"hello world", 14, "hElLo wOrLd"},
      {"abc", 99, "ABC"},
      {"-- !!", 5, ""},
      {"-- !!", 13, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to::convert_case(c.text, c.code), c.want) << c.text << " code " << int(c.code);
  }
}

}  // namespace
