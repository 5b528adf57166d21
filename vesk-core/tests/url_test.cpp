#include "vesk-core/url.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace url_test {

using vesk_core::url::describe;
using vesk_core::url::HostKind;
using vesk_core::url::parse;
using vesk_core::url::ParseError;

std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char e = field[++i];
    if (e == 't') out.push_back('\t');
    else if (e == 'n') out.push_back('\n');
    else if (e == 'r') out.push_back('\r');
    else if (e == 'x' && i + 2 < field.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', pos);
    fields.push_back(unescape(std::string_view(line).substr(pos, tab == std::string::npos ? std::string::npos : tab - pos)));
    if (tab == std::string::npos) return fields;
    pos = tab + 1;
  }
}

std::string show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 0xF];
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// The answers of Node.js's WHATWG URL class for awkward inputs and seeded
// mutations of them (written by vesk-core/tools/url-oracle.mjs). Hosts that
// libidn2 refuses while the standard maps them are marked "idn2" there and
// must be refused here as invalid international domain names.
TEST(UrlOracle, AgreesWithTheWhatwgUrlOfNodeJs) {
  std::ifstream in(std::string(VESK_TEST_DATA_DIR) + "/url-oracle.txt");
  ASSERT_TRUE(in) << "url-oracle.txt missing";
  std::string line;
  std::size_t cases = 0;
  std::vector<std::string> mismatches;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = split_tabs(line);
    ASSERT_GE(f.size(), 2u) << line;
    ++cases;
    const auto url = parse(f[1]);
    const std::string where = "input \"" + show(f[1]) + "\": ";
    if (f[0] == "fail") {
      if (url) mismatches.push_back(where + "Node.js refuses it, we give " + show(url->href()));
      continue;
    }
    ASSERT_GE(f.size(), 7u) << line;
    if (f[0] == "idn2") {
      if (url || url.error() != ParseError::InvalidInternationalDomainName)
        mismatches.push_back(where + "libidn2 should refuse its host (" + (f.size() > 7 ? f[7] : "") + "), we give " +
                             (url ? show(url->href()) : std::string(describe(url.error()))));
      continue;
    }
    if (!url) {
      mismatches.push_back(where + "Node.js gives " + show(f[2]) + ", we fail with " + std::string(describe(url.error())));
      continue;
    }
    // What the parser writes, it reads back unchanged (origins are parsed again when connecting).
    if (const auto again = parse(url->href()); !again || again->href() != url->href()) {
      mismatches.push_back(where + "href " + show(url->href()) + " does not parse back to itself");
      continue;
    }
    const std::string port = url->port ? std::to_string(*url->port) : "";
    const std::string ours[] = {url->href(), url->host.value_or(""), port, url->path, url->search()};
    const char* names[] = {"href", "hostname", "port", "pathname", "search"};
    // A "node" line: Node.js departs from the standard in the path, so only
    // the path (and with it the href) may differ, and it must.
    const bool departs = f[0] == "node";
    for (std::size_t i = departs ? 1 : 0; i < 5; ++i) {
      if ((ours[i] != f[2 + i]) != (departs && i == 3)) {
        mismatches.push_back(where + names[i] + " \"" + show(ours[i]) + "\", Node.js \"" + show(f[2 + i]) + "\"" +
                             (departs ? " (" + f[7] + ")" : ""));
        break;
      }
    }
  }
  EXPECT_GT(cases, 3000u);
  std::ostringstream report;
  for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) report << mismatches[i] << "\n";
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << cases << " cases differ:\n" << report.str();
}

// Addresses reach logs and error texts; a password written into one must not.
TEST(WithoutUserinfo, CutsTheUserinfoWhereTheParserFindsIt) {
  struct Case {
    std::string_view input;
    std::string_view shown;
  } cases[] = {
      {"https://u:p@127.0.0.1:7443", "https://127.0.0.1:7443"},
      {"https://user:5ecret@host:7443/repos/x?repo=y#f", "https://host:7443/repos/x?repo=y#f"},
      {"quic://u:p@h", "quic://h"},
      {"vesk+tls://only-user@h/a@b", "vesk+tls://h/a@b"},
      {"https://a@b@host/x", "https://host/x"},  // the last "@" ends it
      {"https:\\\\u:p@h\\x", "https:\\\\h\\x"},  // special schemes take backslashes too
      {"https:u:p@h", "https:h"},                // and no slashes at all
      {"HTTPS://u:p@h", "HTTPS://h"},
      {"https://u:p@h:99999", "https://h:99999"},  // no URL (port), still cut
      {"https://u:p@", "https://"},
      {"//u:p@h/x", "//h/x"},  // no scheme
      {"  https://u:p@h  ", "  https://h  "},
      {"ht\ttps://u:p@h", "https://h"},
      {"https://h/x?u:p@y", "https://h/x?u:p@y"},  // not the authority
      {"foo:/u:p@h", "foo:/u:p@h"},                // a path, not an authority
      {"mailto:a@b", "mailto:a@b"},
      {"file://u@h/x", "file://u@h/x"},
      {"", ""},
      {"no address", "no address"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk_core::url::without_userinfo(c.input), c.shown) << c.input;
}

// Over every input of the oracle: what the parser reads from the cut text
// is the same URL without its user name and password.
TEST(WithoutUserinfo, LeavesTheRestOfEveryOracleUrlAlone) {
  std::ifstream in(std::string(VESK_TEST_DATA_DIR) + "/url-oracle.txt");
  ASSERT_TRUE(in) << "url-oracle.txt missing";
  std::string line;
  std::size_t with_userinfo = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = split_tabs(line);
    ASSERT_GE(f.size(), 2u) << line;
    const auto url = parse(f[1]);
    if (!url) continue;
    const std::string cut = vesk_core::url::without_userinfo(f[1]);
    const auto again = parse(cut);
    ASSERT_TRUE(again.has_value()) << show(f[1]) << " -> " << show(cut);
    if (!url->username.empty() || !url->password.empty()) ++with_userinfo;
    EXPECT_EQ(again->username, "") << show(f[1]);
    EXPECT_EQ(again->password, "") << show(f[1]);
    auto expected = *url;
    expected.username.clear();
    expected.password.clear();
    EXPECT_EQ(again->href(), expected.href()) << show(f[1]) << " -> " << show(cut);
  }
  EXPECT_GT(with_userinfo, 0u);
}

TEST(UrlParse, FailuresCarryTheirDescription) {
  struct Case {
    std::string input;
    ParseError error;
    std::string_view text;
  } cases[] = {
      {"https://", ParseError::EmptyHost, "empty host"},
      {"https://user@/x", ParseError::EmptyHost, "empty host"},
      {"quic://:7444", ParseError::EmptyHost, "empty host"},
      {"https://\xE2\x98\x83.com", ParseError::InvalidInternationalDomainName, "invalid international domain name"},
      {"https://%C2%AD", ParseError::InvalidInternationalDomainName, "invalid international domain name"},
      // The standard maps this to "xn--~-9fa", an A-label that would not parse again.
      {"https://\xC3\xA9~", ParseError::InvalidInternationalDomainName, "invalid international domain name"},
      {"https://h:99999999999", ParseError::InvalidPort, "invalid port number"},
      {"quic://h:7z", ParseError::InvalidPort, "invalid port number"},
      {"https://1.2.3.4.5", ParseError::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://0x100000000", ParseError::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://[::1", ParseError::InvalidIpv6Address, "invalid IPv6 address"},
      {"quic://[1::1::1]", ParseError::InvalidIpv6Address, "invalid IPv6 address"},
      {"https://a<b", ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"https://a%00b", ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"quic://exa[mple", ParseError::InvalidDomainCharacter, "invalid domain character"},
      {"localhost", ParseError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"/x", ParseError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"https://h/\xFF", ParseError::InvalidUtf8, "invalid UTF-8"},
      {"https://h\xC3", ParseError::InvalidUtf8, "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
    EXPECT_EQ(describe(url.error()), c.text) << c.input;
  }
  EXPECT_EQ(describe(ParseError::Overflow), "URLs more than 4 GB are not supported");
}

TEST(UrlParse, HugeAndHostileInputsStayLinearAndSafe) {
  const std::string mib(1 << 20, 'A');
  auto ascii = parse("https://" + mib + "/x");
  ASSERT_TRUE(ascii.has_value());
  EXPECT_EQ(ascii->host, std::string(1 << 20, 'a'));
  EXPECT_EQ(ascii->host_kind, HostKind::Domain);

  std::string accented;
  for (int i = 0; i < (1 << 19); ++i) accented += "\xC3\xA9";
  auto idn = parse("https://" + accented);
  ASSERT_FALSE(idn.has_value());
  EXPECT_EQ(idn.error(), ParseError::InvalidInternationalDomainName);

  auto opaque = parse("quic://" + mib);
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->host->size(), mib.size());

  auto port = parse("https://h:" + std::string(1 << 20, '9'));
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), ParseError::InvalidPort);
  auto zeros = parse("https://h:" + std::string(1 << 20, '0') + "7443");
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->port, 7443);

  auto v4 = parse("https://0x" + std::string(1 << 20, 'f'));
  ASSERT_FALSE(v4.has_value());
  EXPECT_EQ(v4.error(), ParseError::InvalidIpv4Address);

  // Many "@" re-read the authority once each, never from the start.
  std::string ats = "https://";
  for (int i = 0; i < 100000; ++i) ats += "u@";
  auto creds = parse(ats + "h/");
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(creds->host, "h");

  const std::string with_nul("\0https://h/a\0b?c\0#\0x\0", 21);
  auto nul = parse(with_nul);
  ASSERT_TRUE(nul.has_value());
  EXPECT_EQ(nul->href(), "https://h/a%00b?c%00#%00x");
}

TEST(UrlParse, FieldsOfAServerAddress) {
  auto url = parse(" \tQUIC://User:P%40ss@Build-01:7444/a/./b/../c?repo=x#top\n");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "quic");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "P%40ss");
  EXPECT_EQ(url->host, "Build-01");
  EXPECT_EQ(url->host_kind, HostKind::Opaque);
  EXPECT_EQ(url->port, 7444);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "repo=x");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_FALSE(url->is_special());

  auto bare = parse("quic:Build-01");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->host.has_value());
  EXPECT_TRUE(bare->opaque_path);
  EXPECT_EQ(bare->path, "Build-01");

  auto empty_host = parse("quic:///x");
  ASSERT_TRUE(empty_host.has_value());
  EXPECT_EQ(empty_host->host, "");
  EXPECT_EQ(empty_host->host_kind, HostKind::Empty);

  auto v6 = parse("https://[2001:DB8:0:0:0:0:0:1]:443");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "[2001:db8::1]");
  EXPECT_EQ(v6->host_kind, HostKind::Ipv6);
  EXPECT_FALSE(v6->port.has_value());
}

// Where Node.js 20 departs from the standard (the "node" lines of the
// oracle), the standard's answer, spelled out.
TEST(UrlParse, DotSegmentsResolveAsTheStandardSays) {
  struct Case {
    std::string_view input;
    std::string_view href;
  } cases[] = {
      {"quic://h/..", "quic://h/"},
      {"quic://h/./..", "quic://h/"},
      {"a:/..", "a:/"},
      {"https://h/a/.0/b/../c", "https://h/a/.0/c"},
      {"https://h//.:/..", "https://h//"},
      {"file:////.:/..", "file:////"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(FormUrlencoded, PairsAsTheStandardDecodesThem) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view query;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"&&", {}},
      {"repo=a", {{"repo", "a"}}},
      {"a=1&&b=2+3&c&=d", {{"a", "1"}, {"b", "2 3"}, {"c", ""}, {"", "d"}}},
      {"x=a=b", {{"x", "a=b"}}},
      {"%72epo=%41%zz%4", {{"repo", "A%zz%4"}}},
      {"n=%C3%A9%2B", {{"n", "\xC3\xA9+"}}},
      {"n=%FF", {{"n", "\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk_core::url::parse_form_urlencoded(c.query), c.pairs) << c.query;
}

}  // namespace url_test
