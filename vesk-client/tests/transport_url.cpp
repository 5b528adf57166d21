/*
 * Runs tables of URL texts through parse_server_url, parse_repo_url and is_loopback_url and
 * compares the results with expected values. The two parsers return either an endpoint or an
 * error, so their loops first assert which of the two came back and then read it. Accepted rows
 * check the normalised origin, path, transport or slug; refused rows check the error kind and the
 * whole message, so rewording a message breaks these tests. is_loopback_url has no error result: a
 * text it cannot parse counts as not loopback.
 */
#include "vesk-client/transport/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace transport_url_test {

using vesk_client::transport::is_loopback_url;
using vesk_client::transport::parse_repo_url;
using vesk_client::transport::parse_server_url;
using vesk_core::error::CoreErrorKind;

TEST(ParseServerUrl, OriginPathAndTransport) {
  struct Case {
    std::string_view url;
    std::string_view origin;
    // Dot segments are resolved and a trailing slash is dropped: in /a/./b/../c/ the "." vanishes,
    // ".." cancels b, and /a/c remains. Percent escapes stay encoded, and an empty path becomes
    // "/".
    std::string_view repo_path;
    bool is_quic;
  } cases[] = {
      {"https://Example.COM", "https://example.com:7443", "/", false},
      {"https://example.com", "https://example.com:7443", "/", false},
      {"quic://Example.COM", "quic://Example.COM:7444", "/", true},
      {"vesk://Example.COM", "vesk://Example.COM:7443", "/", false},
      {"vesk+tls://Host", "vesk+tls://Host:7443", "/", false},
      {"vesk+quic://Host", "vesk+quic://Host:7444", "/", true},
      {"QUIC://h", "quic://h:7444", "/", true},
      {"https://h:443", "https://h:7443", "/", false},
      {"quic://h:443", "quic://h:443", "/", true},
      {"https://h:9000", "https://h:9000", "/", false},
      {"https://[2001:DB8:0:0::1]:8443/x", "https://[2001:db8::1]:8443", "/x", false},
      {"quic://[0:0::1]", "quic://[::1]:7444", "/", true},
      {"https://0x7f.1", "https://127.0.0.1:7443", "/", false},
      {"https://user:pw@h:7443/a/b?x=1#f", "https://h:7443", "/a/b", false},
      {"https://h/a/b", "https://h:7443", "/a/b", false},
      {"https://h/a/./b/../c/", "https://h:7443", "/a/c", false},
      {" https://h\t/x \n", "https://h:7443", "/x", false},
      {"https://h/a%20b", "https://h:7443", "/a%20b", false},
      {"https://h\\a\\b", "https://h:7443", "/a/b", false},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_server_url(c.url);
    // The streamed error() is evaluated only when the assertion fails, so it is not called on a
    // successful result. A failed ASSERT also ends the test, leaving the later rows unchecked.
    ASSERT_TRUE(endpoint.has_value()) << c.url << ": " << endpoint.error().to_string();
    EXPECT_EQ(endpoint->origin, c.origin) << c.url;
    EXPECT_EQ(endpoint->repo_path, c.repo_path) << c.url;
    EXPECT_EQ(endpoint->is_quic, c.is_quic) << c.url;
  }
}

// A bad address gives InvalidArgument, a bad path segment InvalidPath. Without "//", the text
// before the first colon is read as the scheme: host:7443 is refused for scheme 'host', while
// quic:host passes the scheme check and fails for its missing host.
TEST(ParseServerUrl, RefusalsWithTheirTexts) {
  struct Case {
    std::string url;
    CoreErrorKind kind;
    std::string text;
  } cases[] = {
      {"http://h", CoreErrorKind::InvalidArgument,
       "Invalid argument: Unsupported Vesk URL scheme 'http' (use https:// or quic://)"},
      {"host:7443", CoreErrorKind::InvalidArgument,
       "Invalid argument: Unsupported Vesk URL scheme 'host' (use https:// or quic://)"},
      {"quic:host", CoreErrorKind::InvalidArgument, "Invalid argument: Missing host in Vesk URL"},
      {"quic:///x", CoreErrorKind::InvalidArgument, "Invalid argument: Missing host in Vesk URL"},
      {"host", CoreErrorKind::InvalidArgument, "Invalid argument: Invalid Vesk URL 'host': relative URL without a base"},
      {"", CoreErrorKind::InvalidArgument, "Invalid argument: Invalid Vesk URL '': relative URL without a base"},
      {"https://h:99999999999", CoreErrorKind::InvalidArgument,
       "Invalid argument: Invalid Vesk URL 'https://h:99999999999': invalid port number"},
      {"https://", CoreErrorKind::InvalidArgument, "Invalid argument: Invalid Vesk URL 'https://': empty host"},
      // A password written into the address never reaches the text.
      {"https://ana:5ecret@h:99999999999", CoreErrorKind::InvalidArgument,
       "Invalid argument: Invalid Vesk URL 'https://h:99999999999': invalid port number"},
      {"https://a\xE2\x98\x83", CoreErrorKind::InvalidArgument,
       "Invalid argument: Invalid Vesk URL 'https://a\xE2\x98\x83': invalid international domain name"},
      {std::string("https://a\0b", 11), CoreErrorKind::InvalidArgument,
       std::string("Invalid argument: Invalid Vesk URL 'https://a") + '\0' + "b': invalid domain character"},
      // The text is quoted as UTF-8 even when the input was not.
      {"https://h/\xFF", CoreErrorKind::InvalidArgument,
       "Invalid argument: Invalid Vesk URL 'https://h/\xEF\xBF\xBD': invalid UTF-8"},
      {"https://h/CON/x", CoreErrorKind::InvalidPath,
       "Invalid path: Segment 'CON' uses reserved Windows device name: /CON/x"},
      {"https://h/a:b", CoreErrorKind::InvalidPath,
       "Invalid path: Segment 'a:b' contains illegal or control character: /a:b"},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_server_url(c.url);
    ASSERT_FALSE(endpoint.has_value()) << c.url;
    EXPECT_EQ(endpoint.error().kind(), c.kind) << c.url;
    EXPECT_EQ(endpoint.error().to_string(), c.text) << c.url;
  }
}

TEST(ParseServerUrl, HugeInputsGiveAnswersNotCrashes) {
  // 1 << 20 is 1,048,576 characters. A quic host of that length is accepted and comes back in
  // full.
  const std::string host(1 << 20, 'h');
  const auto big = parse_server_url("quic://" + host);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->origin, "quic://" + host + ":7444");

  const auto port = parse_server_url("https://h:" + std::string(1 << 20, '7'));
  ASSERT_FALSE(port.has_value());
  // Only the end of the message is compared; how the long address is quoted before it is left
  // open.
  EXPECT_TRUE(port.error().to_string().ends_with("': invalid port number"));
}

// A repo query parameter wins over the path and leaves the path whole: /@a?Repo=b gives slug b and
// path /@a. Its name matches in any letter case, and only the first one counts, so repo=&repo=d
// gives no slug. A blank value falls back to the path: %20+ decodes to two spaces, and /@a then
// supplies a. The /repos/ prefix, in contrast, is case-sensitive.
TEST(ParseRepoUrl, SlugFromQueryOrPath) {
  struct Case {
    std::string_view url;
    std::optional<std::string> slug;
    std::string_view repo_path;
  } cases[] = {
      {"https://h/@Team/art", "team", "/art"},
      {"https://h/repos/team", "team", "/"},
      {"https://h/team", std::nullopt, "/team"},
      {"https://h/repos/", std::nullopt, "/repos"},
      {"https://h/Repos/team", std::nullopt, "/Repos/team"},
      {"https://h/@a?Repo=b", "b", "/@a"},
      {"https://h/@a?repo=%20+", "a", "/"},
      {"https://h/x?repo=c&repo=d", "c", "/x"},
      {"https://h/x?a=1&REPO=Big-One", "big-one", "/x"},
      {"https://h/x?repo=&repo=d", std::nullopt, "/x"},
      {"https://h/x?repository=d", std::nullopt, "/x"},
      {"https://h\\@team\\sub", "team", "/sub"},
      {"quic://H/@team/a/b/", "team", "/a/b"},
      {"https://u:p@h//@t?x=1#frag", "t", "/"},
      {"vesk://h/@t/a%20b", "t", "/a%20b"},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_repo_url(c.url);
    ASSERT_TRUE(endpoint.has_value()) << c.url << ": " << endpoint.error().to_string();
    EXPECT_EQ(endpoint->repo_slug, c.slug) << c.url;
    EXPECT_EQ(endpoint->repo_path, c.repo_path) << c.url;
  }
  // The loop above does not look at origin or transport, so one address checks them here: the
  // scheme is lowered, the host keeps its case and the written port 9 stays.
  const auto full = parse_repo_url("QUIC://Host:9/@Team/art");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->origin, "quic://Host:9");
  EXPECT_TRUE(full->is_quic);
}

// The slug is judged after decoding, which is why a%20b is reported as 'a b'. A bare /@ is an
// error, although /repos/ with nothing behind it is merely a path without a slug. The path error
// quotes the full path, with /@t still in front.
TEST(ParseRepoUrl, RefusalsWithTheirTexts) {
  struct Case {
    std::string_view url;
    CoreErrorKind kind;
    std::string_view text;
  } cases[] = {
      {"https://h/@", CoreErrorKind::InvalidArgument, "Invalid argument: Repository slug cannot be empty"},
      {"https://h/repos/api", CoreErrorKind::InvalidArgument, "Invalid argument: Repository slug 'api' is reserved"},
      {"https://h/?repo=a%20b", CoreErrorKind::InvalidArgument,
       "Invalid argument: Repository slug 'a b' contains invalid characters (allowed: a-z, 0-9, '-', '_')"},
      {"https://h/@t/CON", CoreErrorKind::InvalidPath,
       "Invalid path: Segment 'CON' uses reserved Windows device name: /@t/CON"},
      {"http://h/@t", CoreErrorKind::InvalidArgument,
       "Invalid argument: Unsupported Vesk URL scheme 'http' (use https:// or quic://)"},
      {"h/@t", CoreErrorKind::InvalidArgument, "Invalid argument: Invalid Vesk URL 'h/@t': relative URL without a base"},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_repo_url(c.url);
    ASSERT_FALSE(endpoint.has_value()) << c.url;
    EXPECT_EQ(endpoint.error().kind(), c.kind) << c.url;
    EXPECT_EQ(endpoint.error().to_string(), c.text) << c.url;
  }
}

TEST(IsLoopbackUrl, HostsAndUnparsableTexts) {
  struct Case {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://localhost:8443", true},
      {"http://LOCALHOST/", true},
      {"https://127.0.0.1", true},
      {"https://[::1]:443/x", true},
      {"grpc://user:pw@localhost:50051", true},
      {"quic://LocalHost", true},
      {"https://127.1", true},
      {"https://0x7f000001", true},
      {"https://[0:0::1]", true},
      {"https://127.0.0.2", false},
      {"https://localhost.example.com", false},
      {"https://localhost.", false},
      {"https://example.com/localhost", false},
      {"localhost:8443", false},
      {"localhost", false},
      {"", false},
      {"https://", false},
      {"https://:443", false},
      {"https://[::1", false},
      {"https://localhost:99999", false},
      {"https://local host", false},
      {"quic:///localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.expected) << c.url;
}

}  // namespace transport_url_test
