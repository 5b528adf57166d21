/*
 * Runs the text helpers on literal strings: splitting into words, converting case by a numeric
 * style code, and completing the identifier that ends at a cursor. The joined styles expect the
 * same word boundaries as the splitter, so a change to splitting shows in both tests. Cursors and
 * prefix lengths count UTF-8 bytes, which is why a cursor can land inside an accented letter.
 */
#include "welmo-widgets/text_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_ops_test {

namespace to = welmo_widgets::text_ops;

// In a run of capitals the last one belongs to the next word if a small letter follows, so
// "HTTPServer" breaks before the S. Digits stay with the word before them, and a capital after a
// digit starts a new one.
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
  // The first literal is written in two pieces because a hex escape takes every hex digit after
  // it, and the final "e" would be read as part of the escape. Code 99 has no style of its own and
  // falls back to the result of code 0.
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
    // The code is cast to int because a stream prints an 8-bit integer as a character.
    EXPECT_EQ(to::convert_case(c.text, c.code), c.want) << c.text << " code " << int(c.code);
  }
}

}  // namespace text_ops_test

namespace text_ops_test {

std::vector<std::string> texts(const to::Completions& c) {
  std::vector<std::string> out;
  for (const to::CompletionItem& i : c.items) out.push_back(i.text + "/" + std::string(i.kind));
  return out;
}

// Lower ranks are better: 0 is a prefix in the same case, 1 a prefix once case is ignored, 2 a
// match further inside. Text equal to the prefix gets no rank, since accepting it would add
// nothing.
TEST(Completion, RankAndPrefix) {
  EXPECT_EQ(to::match_rank("print", "pr"), 0);
  EXPECT_EQ(to::match_rank("Print", "pr"), 1);
  EXPECT_EQ(to::match_rank("sprint", "PR"), 2);
  EXPECT_EQ(to::match_rank("raise", "pr"), std::nullopt);
  EXPECT_EQ(to::match_rank("pr", "pr"), std::nullopt);
  EXPECT_EQ(to::match_rank("anything", ""), 1);
  EXPECT_EQ(to::identifier_prefix("let foo_1 = x", 9), "foo_1");
  EXPECT_EQ(to::identifier_prefix("ab", 99), "ab");
  EXPECT_EQ(to::identifier_prefix("a \xC3\xA9", 3), "");  // inside a char: moved back
}

TEST(Completion, CandidatesInOrder) {
  const std::string py = "process = 1\npr";
  const to::Completions p = to::completion_candidates(py, py.size(), 5, to::kMaxCompletions, false);
  EXPECT_EQ(p.prefix_len, 2u);
  // Both candidates have rank 0 for "pr", so this order shows the keyword going ahead of the
  // document word.
  EXPECT_EQ(texts(p), (std::vector<std::string>{"print/Key", "process/Word"}));

  const std::string rs = "St";
  const to::Completions r = to::completion_candidates(rs, 2, 1, to::kMaxCompletions, false);
  ASSERT_GE(r.items.size(), 4u);
  // "String" matches "St" exactly and beats the lower-case entries of rank 1. Within that rank the
  // snippet precedes the keywords, and "struct" stays in the list twice because its two entries
  // differ in kind.
  EXPECT_EQ(texts(r)[0], "String/Key");
  EXPECT_EQ(texts(r)[1], "struct/Snippet");
  EXPECT_EQ(texts(r)[2], "static/Key");
  EXPECT_EQ(texts(r)[3], "struct/Key");
  EXPECT_EQ(r.items[1].detail, "Struct");

  // A word equal to a keyword is listed once; one that occurs only as the
  // typed prefix is not offered, the same word elsewhere is.
  const std::string doc = "let lettuce = 1;\nlet";
  EXPECT_EQ(texts(to::completion_candidates(doc, doc.size(), 1, 12, false)), (std::vector<std::string>{"lettuce/Word"}));
  // With the last argument false, a single typed character offers nothing; with it true, even an
  // empty prefix does.
  EXPECT_TRUE(to::completion_candidates("p", 1, 5, 12, false).items.empty());
  EXPECT_FALSE(to::completion_candidates("", 0, 5, 100, true).items.empty());
}

TEST(Completion, DocumentWindowAndCollectLimit) {
  std::vector<std::string> lines(600, "x");
  lines[99] = "zzA";
  lines[148] = "zzB";
  lines[149] = "zzC";
  lines[599] = "zzD";
  lines[399] = "zz";
  std::string text;
  std::uint64_t cursor = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
    if (i == 399) cursor = text.size();
  }
  const to::Completions c = to::completion_candidates(text, cursor, 0, 100, false);
  EXPECT_EQ(texts(c), (std::vector<std::string>{"zzC/Word", "zzD/Word"}));
  EXPECT_EQ(c.items[0].detail, "L150");

  // There are 400 matching words and room for 1000 is asked for, yet 250 come back: the caller's
  // maximum is not the only limit.
  std::string many = "zz";
  for (int i = 0; i < 400; ++i) many += "\nzz" + std::to_string(i);
  EXPECT_EQ(to::completion_candidates(many, 2, 0, 1000, false).items.size(), 250u);
}

}  // namespace text_ops_test
