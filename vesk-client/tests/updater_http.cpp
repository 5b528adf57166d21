#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_test_server.hpp"
#include "vesk-client/runtime/runtime.hpp"
#include "vesk-client/updater/check.hpp"
#include "vesk-client/updater/http.hpp"

namespace updater_http_test {

namespace up = vesk_client::updater;
using vesk_client::runtime::Runtime;
using vesk_client::runtime::Task;
using vesk_client::test_support::HttpTestServer;
using vesk_core::error::CoreErrorKind;

TEST(UpdaterUrlPolicy, SchemesAndLoopbackHosts) {
  struct Row {
    std::string text;
    CoreErrorKind kind;  // InvalidArgument, AccessDenied, or Io for "accepted"
    std::string message;
    std::string href;  // of an accepted address
  };
  const auto ok = CoreErrorKind::Io;
  const std::vector<Row> rows = {
      {"  https://Updates.Example/feed.json  ", ok, "", "https://updates.example/feed.json"},
      {"  ftp://updates.example/feed.json  ", CoreErrorKind::InvalidArgument, "Unsupported update URL scheme 'ftp'", ""},
      {"file:///etc/passwd", CoreErrorKind::InvalidArgument, "Unsupported update URL scheme 'file'", ""},
      {"http://localhost:8080/f", ok, "", "http://localhost:8080/f"},
      {"http://LOCALHOST/f", ok, "", "http://localhost/f"},
      {"http://127.0.0.1/f", ok, "", "http://127.0.0.1/f"},
      {"http://127.1:80/f", ok, "", "http://127.0.0.1/f"},
      {"http://[::1]:9/f", ok, "", "http://[::1]:9/f"},
      {"http://127.0.0.2/f", CoreErrorKind::AccessDenied, "Refusing insecure non-HTTPS update URL: http://127.0.0.2/f",
       ""},
      {" http://updates.example/f", CoreErrorKind::AccessDenied,
       "Refusing insecure non-HTTPS update URL:  http://updates.example/f", ""},
      {"http://localhost.example/f", CoreErrorKind::AccessDenied,
       "Refusing insecure non-HTTPS update URL: http://localhost.example/f", ""},
      {" https:// ", CoreErrorKind::InvalidArgument, "Invalid update URL ' https:// ': empty host", ""},
      {"feed.json", CoreErrorKind::InvalidArgument, "Invalid update URL 'feed.json': ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto url = up::require_https_update_url(row.text);
    if (row.kind == ok) {
      ASSERT_TRUE(url.has_value()) << url.error().to_string();
      EXPECT_EQ(url->href(), row.href);
    } else {
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().kind(), row.kind);
      EXPECT_TRUE(std::string(url.error().message()).starts_with(row.message)) << url.error().message();
    }
  }
}

TEST(UpdaterUrlPolicy, RedirectDecision) {
  const auto parse = [](std::string_view s) { return *vesk_core::url::parse(s); };
  EXPECT_EQ(up::decide_update_redirect(parse("https://a.example/"), 1), std::nullopt);
  EXPECT_EQ(up::decide_update_redirect(parse("https://a.example/"), 9), std::nullopt);
  EXPECT_EQ(up::decide_update_redirect(parse("https://a.example/"), 10), up::kTooManyRedirects);
  EXPECT_EQ(up::decide_update_redirect(parse("http://localhost/"), 3), std::nullopt);
  EXPECT_EQ(up::decide_update_redirect(parse("http://a.example/"), 3), up::kBlockedRedirect);
  EXPECT_EQ(up::decide_update_redirect(parse("http://127.0.0.2/"), 3), up::kBlockedRedirect);
  EXPECT_EQ(up::decide_update_redirect(parse("ftp://a.example/"), 3), up::kBlockedRedirect);
}

struct Fetched {
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string url;
  std::string body;
  std::size_t chunks = 0;
};

Task<std::expected<Fetched, std::string>> fetch(up::UpdateHttpClient client, std::string address) {
  auto url = vesk_core::url::parse(address);
  if (!url) co_return std::unexpected(std::string("bad test address"));
  auto response = co_await client.get(*url);
  if (!response) co_return std::unexpected(response.error());
  Fetched out{response->status(), response->content_length(), response->url(), {}, 0};
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::unexpected("body: " + chunk.error());
    if (!*chunk) break;
    out.body.append(reinterpret_cast<const char*>((*chunk)->data()), (*chunk)->size());
    ++out.chunks;
  }
  co_return out;
}

class UpdaterHttp : public ::testing::Test {
 protected:
  void SetUp() override { up::set_update_trust_roots_file(vesk_client::test_support::test_ca_file()); }
  void TearDown() override { up::set_update_trust_roots_file({}); }

  std::expected<Fetched, std::string> get(const std::string& address, std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto client = up::update_http_client(timeout);
    EXPECT_TRUE(client.has_value());
    return rt_.block_on(fetch(*client, address));
  }

  Runtime rt_{2};
};

TEST_F(UpdaterHttp, BodiesHeadersAndUserAgent) {
  HttpTestServer server;
  server.respond("/len", 200, "hello feed");
  server.respond("/nolen", 200, std::string(100000, 'x'), false);
  server.respond("/missing", 404, "gone");

  auto with_length = get(server.url("/len?x=1"));
  ASSERT_TRUE(with_length.has_value()) << with_length.error();
  EXPECT_EQ(with_length->status, 200);
  EXPECT_EQ(with_length->length, 10u);
  EXPECT_EQ(with_length->body, "hello feed");
  EXPECT_EQ(server.last_request("/len")->header("User-Agent"), "Vesk/1.0.0");
  EXPECT_EQ(server.last_request("/len")->method, "GET");

  auto without = get(server.url("/nolen"));
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(without->length, std::nullopt);
  EXPECT_EQ(without->body.size(), 100000u);

  auto missing = get(server.url("/missing"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
}

TEST_F(UpdaterHttp, RedirectChains) {
  HttpTestServer server;
  server.respond("/end", 200, "arrived");
  // /a9 -> /a8 -> ... -> /a1 -> /end: nine redirects, ten requests.
  for (int i = 1; i <= 10; ++i) {
    const std::string next = i == 1 ? "/end" : "/a" + std::to_string(i - 1);
    // Relative and absolute targets alike.
    server.redirect("/a" + std::to_string(i), i % 2 == 0 ? next : server.url(next), i % 3 == 0 ? 307 : 302);
  }
  auto nine = get(server.url("/a9"));
  ASSERT_TRUE(nine.has_value()) << nine.error();
  EXPECT_EQ(nine->body, "arrived");
  EXPECT_EQ(nine->url, server.url("/end"));
  EXPECT_EQ(server.total(), 10u);

  auto ten = get(server.url("/a10"));
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error(), up::kTooManyRedirects);
  EXPECT_EQ(server.total(), 20u);
  EXPECT_EQ(server.count("/end"), 1u);
}

TEST_F(UpdaterHttp, RedirectsKeepToHttpsOrTheLocalMachine) {
  HttpTestServer tls(HttpTestServer::Options{"127.0.0.1", true});
  HttpTestServer plain;
  tls.respond("/feed", 200, "secure");
  tls.redirect("/away", "http://updates.example/feed");
  tls.redirect("/down", "http://127.0.0.2:" + std::to_string(plain.port()) + "/feed");
  plain.redirect("/up", tls.url("/feed"));
  plain.redirect("/ftp", "ftp://127.0.0.1/feed");

  auto secure = get(tls.url("/feed"));
  ASSERT_TRUE(secure.has_value()) << secure.error();
  EXPECT_EQ(secure->body, "secure");

  for (const char* path : {"/away", "/down"}) {
    auto r = get(tls.url(path));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), up::kBlockedRedirect);
  }
  auto ftp = get(plain.url("/ftp"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error(), up::kBlockedRedirect);
  EXPECT_EQ(plain.count("/feed"), 0u);

  auto up_to_tls = get("http://localhost:" + std::to_string(plain.port()) + "/up");
  ASSERT_TRUE(up_to_tls.has_value()) << up_to_tls.error();
  EXPECT_EQ(up_to_tls->body, "secure");
  EXPECT_EQ(tls.count("/feed"), 2u);
}

TEST_F(UpdaterHttp, TransportFailures) {
  // The test CA is not trusted: the handshake fails.
  HttpTestServer tls(HttpTestServer::Options{"127.0.0.1", true});
  tls.respond("/feed", 200, "secure");
  up::set_update_trust_roots_file({});
  auto untrusted = get(tls.url("/feed"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_FALSE(untrusted.error().empty());

  // A server that stops answering runs into the whole-request time-out.
  HttpTestServer slow;
  slow.route("/slow", [](const auto&, auto& w) {
    w.head(200, 10);
    w.write("12345");
    w.pause(std::chrono::milliseconds(2500));
    w.write("67890");
  });
  auto timed_out = get(slow.url("/slow"), std::chrono::seconds(1));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_NE(timed_out.error().find("body: "), std::string::npos) << timed_out.error();
}

// The policy runs before any request: nothing reaches a server on 127.0.0.2.
TEST_F(UpdaterHttp, RefusedAddressIsNeverRequested) {
  HttpTestServer other(HttpTestServer::Options{"127.0.0.2", false});
  other.respond("/feed", 200, R"({"version":"9.9.9"})");
  auto client = up::update_http_client(std::chrono::seconds(15));
  ASSERT_TRUE(client.has_value());
  auto r = rt_.block_on(up::fetch_update_feed(*client, other.url("/feed")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_EQ(other.total(), 0u);
}

}  // namespace updater_http_test
