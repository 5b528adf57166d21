#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client/updater/feed.hpp"

namespace updater_feed_test {

using vesk_client::records::ReleaseFeed;
using vesk_client::records::ReleaseNotesLocale;
using vesk_client::records::ReleasePlatformAsset;
using vesk_client::updater::parse_release_feed;
using vesk_core::error::CoreErrorKind;

struct FeedRow {
  const char* name;
  std::string json;
  std::string error_prefix;  // empty: the document parses
  std::function<void(const ReleaseFeed&)> check;
};

std::string twenty_line_body() {
  std::string body;
  for (int i = 1; i <= 20; ++i) body += "- word" + std::to_string(i) + "\n";
  return body;
}

TEST(UpdaterFeed, DialectsConversionAndErrors) {
  const std::vector<FeedRow> rows = {
      {"invalid UTF-8 becomes U+FFFD", "{\"version\":\"1.0.0\",\"product\":\"A\xff" "B\"}", "",
       [](const ReleaseFeed& f) { EXPECT_EQ(f.product, "A\xEF\xBF\xBD" "B"); }},
      {"empty object lacks the version", "{}", "Invalid release feed JSON: ", nullptr},
      {"not JSON", "{\"version\":", "Invalid release feed JSON: ", nullptr},
      {"a number is no feed", "42", "Invalid release feed JSON: ", nullptr},
      {"platforms wins over installer",
       R"({"version":"1.2.0","platforms":{},"installer":{"download_url":"https://h/i.msi"}})", "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.version, "1.2.0");
         EXPECT_TRUE(f.platforms.empty());
         EXPECT_EQ(f.channel, "");  // read as given: no defaults of the compact form
         EXPECT_EQ(f.schema_version, 1u);
       }},
      {"full form is not normalised", R"({"version":" v1.2.0 ","channel":"beta","mandatory":true})", "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.version, " v1.2.0 ");
         EXPECT_TRUE(f.mandatory);
       }},
      {"repeated key keeps the last value", R"({"version":"1.0.0","version":"2.0.0"})", "",
       [](const ReleaseFeed& f) { EXPECT_EQ(f.version, "2.0.0"); }},
      {"array reads positionally", R"([7,"Vesk","stable","3.0.0","2026-01-01",true,"","",{},{},[]])", "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.schema_version, 7u);
         EXPECT_EQ(f.version, "3.0.0");
         EXPECT_TRUE(f.mandatory);
       }},
      {"compact v2.0.1 example", R"({"tag_name":"v2.0.1","installer":{"download_url":"https://h/Vesk.msi"}})", "",
       [](const ReleaseFeed& f) {
         ReleaseFeed want;
         want.schema_version = 1;
         want.product = "Vesk";
         want.channel = "stable";
         want.version = "2.0.1";
         want.min_os = "Windows 10 x64";
         want.notes_url = vesk_client::updater::release_notes_url();
         want.platforms["windows-x86_64"] = ReleasePlatformAsset{"msi", "https://h/Vesk.msi", "", 0, std::nullopt};
         want.notes["en"] = ReleaseNotesLocale{"Vesk v2.0.1", {}, {}, {}};
         EXPECT_EQ(f, want);
         EXPECT_TRUE(f.notes_url.starts_with("https://"));
         EXPECT_TRUE(f.notes_url.ends_with("/vesk/releases/"));
       }},
      {"blank version falls back to the tag", R"({"version":"  ","tag_name":"vv3","asset":{"download_url":"u"}})", "",
       [](const ReleaseFeed& f) { EXPECT_EQ(f.version, "3"); }},
      {"version wins over the tag", R"({"version":"VV1.4.0","tag_name":"v9","asset":{"download_url":"u"}})", "",
       [](const ReleaseFeed& f) { EXPECT_EQ(f.version, "1.4.0"); }},
      {"both blank", R"({"version":" ","tag_name":"","asset":{"download_url":"u"}})",
       "Worker release feed did not include a version", nullptr},
      {"only v characters", R"({"version":"vVv","asset":{"download_url":"u"}})",
       "Worker release feed did not include a version", nullptr},
      {"installer before asset",
       R"({"version":"1","installer":{"download_url":"https://h/i","kind":"exe","size":5,"sha256":"AB"},)"
       R"("asset":{"download_url":"https://h/a"}})",
       "",
       [](const ReleaseFeed& f) {
         const auto& p = f.platforms.at("windows-x86_64");
         EXPECT_EQ(p.url, "https://h/i");
         EXPECT_EQ(p.kind, "exe");
         EXPECT_EQ(p.size_bytes, 5u);
         EXPECT_EQ(p.sha256, "AB");
         EXPECT_EQ(f.platforms.size(), 1u);
       }},
      {"twenty lines give twelve highlights",
       R"({"version":"1","asset":{"download_url":"u"},"body":)" + [] {
         std::string b = twenty_line_body();
         std::string esc;
         for (char c : b) esc += c == '\n' ? std::string("\\n") : std::string(1, c);
         return "\"" + esc + "\"}";
       }(),
       "",
       [](const ReleaseFeed& f) {
         const auto& h = f.notes.at("en").highlights;
         ASSERT_EQ(h.size(), 12u);
         EXPECT_EQ(h.front(), "word1");
         EXPECT_EQ(h.back(), "word12");
       }},
      {"bullets, CRLF and blank lines",
       R"({"version":"1","asset":{"download_url":"u"},"body":"\r\n  * - first \r\n\r\n**second\n -\n"})", "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.notes.at("en").highlights, (std::vector<std::string>{"first", "second"}));
       }},
      {"blank body takes the release name",
       R"({"version":"1","asset":{"download_url":"u"},"body":"\n  \n","release_name":"  Big  "})", "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.notes.at("en").highlights, (std::vector<std::string>{"Big"}));
         EXPECT_EQ(f.notes.at("en").headline, "  Big  ");
       }},
      {"asset without download_url", R"({"version":"1","asset":{"kind":"msi"}})", "Invalid worker release JSON: ",
       nullptr},
      {"compact defaults keep given values",
       R"({"version":"1","schema_version":4,"product":"P","channel":"c","published_at":"t","asset":{"download_url":"u","kind":" "}})",
       "",
       [](const ReleaseFeed& f) {
         EXPECT_EQ(f.schema_version, 4u);
         EXPECT_EQ(f.product, "P");
         EXPECT_EQ(f.channel, "c");
         EXPECT_EQ(f.published_at, "t");
         EXPECT_EQ(f.platforms.at("windows-x86_64").kind, "msi");
       }},
      {"null signature is none",
       R"({"version":"1","platforms":{"windows-x86_64":{"url":"u","signature_ed25519":null}}})", "",
       [](const ReleaseFeed& f) { EXPECT_FALSE(f.platforms.at("windows-x86_64").signature_ed25519); }},
      {"null size_bytes is an error", R"({"version":"1","platforms":{"windows-x86_64":{"url":"u","size_bytes":null}}})",
       "Invalid release feed JSON: ", nullptr},
      {"platform without url", R"({"version":"1","platforms":{"w":{"kind":"msi"}}})", "Invalid release feed JSON: ",
       nullptr},
      {"history item without version", R"({"version":"1","history":[{"published_at":"x"}]})",
       "Invalid release feed JSON: ", nullptr},
  };
  for (const FeedRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto feed = parse_release_feed(std::string_view(row.json));
    if (row.error_prefix.empty()) {
      ASSERT_TRUE(feed.has_value()) << feed.error().to_string();
      if (row.check) row.check(*feed);
    } else {
      ASSERT_FALSE(feed.has_value());
      EXPECT_EQ(feed.error().kind(), CoreErrorKind::InvalidArgument);
      EXPECT_TRUE(std::string(feed.error().message()).starts_with(row.error_prefix)) << feed.error().message();
    }
  }
}

}  // namespace updater_feed_test
