#pragma once
// URLs as the WHATWG URL Standard's basic URL parser reads them, without a
// base URL: what browsers and the Node.js `URL` class make of a typed address.
// Server addresses, invite links and update feeds are all read here, so every
// part of the client agrees on what a URL names.
//
//   auto url = vesk_core::url::parse(" HTTPS://Example.COM:443/a/../b?q=1 ");
//   // url->scheme "https", url->host "example.com", no port, url->path "/b",
//   // url->query "q=1", url->href() "https://example.com/b?q=1"
//
// What the parser does, in order: leading and trailing C0 controls and spaces
// are trimmed and every tab, LF and CR inside is dropped; the scheme is
// lower-cased; the special schemes (ftp, file, http, https, ws, wss) get a
// domain host that is percent-decoded, mapped by IDNA (UTS #46,
// non-transitional) and checked for forbidden code points, or an IPv4
// address in any of its number forms ("0x7f.1" is 127.0.0.1); other schemes
// keep an opaque host as written, percent-encoding controls and non-ASCII;
// an IPv6 host (any scheme) is kept in its compressed lower-case form in
// brackets; a port equal to the scheme's default is dropped; dot segments
// of the path are resolved and the path, query and fragment are
// percent-encoded with the standard's sets.
//
// The IDNA mapping is libidn2's. It applies IDNA2008's code-point and hyphen
// rules after the UTS #46 mapping, so it refuses some hosts that the
// standard maps (U+2603, "--" in the third and fourth place of a label, a
// label that starts or ends with "-" beside a non-ASCII label, a label of
// more than 63 characters); it never maps a host differently. An ASCII host
// without an "xn--" label never reaches it: the standard reduces that case
// to lower-casing.
//
// The input must be UTF-8; bytes that are not are refused rather than
// replaced, so a URL never names something other than what was written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core::url {

enum class HostKind : std::uint8_t {
  Domain,  // an ASCII domain, after IDNA
  Ipv4,    // serialised as four decimal numbers
  Ipv6,    // serialised in brackets
  Opaque,  // the host of a non-special URL, percent-encoded
  Empty,   // "" (a file URL, or "quic:///x")
};

struct Url {
  std::string scheme;    // lower case, without the ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<std::string> host;  // serialised; none when the URL has no authority
  HostKind host_kind = HostKind::Empty;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised: "/a/b", "" for no segments, or the opaque path
  bool opaque_path = false;           // "mailto:x", "quic:host": a path that is not a list
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool is_special() const;
  // The whole URL in its standard serialisation.
  std::string href() const;
  // "?" and the query, or "" when the query is absent or empty (as the
  // standard's URL API gives it).
  std::string search() const;
};

enum class ParseError : std::uint8_t {
  EmptyHost,
  InvalidInternationalDomainName,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  Overflow,
  InvalidUtf8,
};

// "empty host", "invalid port number", ...: the text a user sees.
std::string_view describe(ParseError error);

[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input);

// 21, 80, 443, 80, 443 for ftp, http, https, ws, wss; none for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The name-value pairs of an application/x-www-form-urlencoded text (a URL
// query): split at "&", empty pieces skipped, the name ending at the first
// "=", "+" read as a space, percent escapes decoded, and the bytes read as
// UTF-8 with U+FFFD for what is not.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The text without the user name and password of its authority
// ("https://u:p@h/x" gives "https://h/x"), for texts that a user or a log
// sees. The authority is found as the parser finds it (after the scheme
// and, for special schemes, any slashes; the userinfo ending at its last
// "@"), so a text that is no valid URL ("https://u:p@h:99999") loses them
// too, and so does a text of no scheme that starts with "//". Tabs and line
// breaks inside are dropped, as the parser drops them. A text without an
// authority ("mailto:a@b") keeps the rest as it is.
std::string without_userinfo(std::string_view text);

// "%" and two hexadecimal digits become that byte; a "%" without them stays.
std::string percent_decode(std::string_view text);

}  // namespace vesk_core::url
