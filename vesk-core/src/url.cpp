// The basic URL parser's state machine (without a base URL or state
// override), the serialiser and form-urlencoded decoding.
//
// The machine runs over bytes, not code points: every decision is on an ASCII
// byte, UTF-8 continuation bytes are never ASCII, and every byte of a
// non-ASCII code point is percent-encoded wherever the standard encodes that
// code point, so the result is the same.

#include "vesk-core/url.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "url_internal.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_core::url {
namespace {

using detail::kC0ControlSet;
using detail::kFragmentSet;
using detail::kPathSet;
using detail::kQuerySet;
using detail::kSpecialQuerySet;
using detail::kUserinfoSet;
using detail::percent_encode;
using detail::percent_encode_byte;
using oslayer::text::ascii_lower;
using oslayer::text::eq_ignore_ascii_case;

constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool is_single_dot(std::string_view s) { return s == "." || eq_ignore_ascii_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || eq_ignore_ascii_case(s, ".%2e") || eq_ignore_ascii_case(s, "%2e.") ||
         eq_ignore_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Leading and trailing C0 controls and spaces trimmed, tabs and line breaks
// inside dropped.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  std::expected<Url, ParseError> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  std::string_view remaining() const {
    const std::size_t from = static_cast<std::size_t>(p_ + 1);
    return from <= in_.size() ? std::string_view(in_).substr(from) : std::string_view{};
  }
  bool special() const { return special_; }
  // "/" always ends a path segment; "\" too in a special URL.
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  void shorten_path() {
    std::string& path = url_.path;
    if (url_.scheme == "file" && path.size() == 3 && path[0] == '/' &&
        is_windows_drive_letter(std::string_view(path).substr(1), true))
      return;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
  }
  void push_segment(std::string_view segment) {
    url_.path += '/';
    url_.path += segment;
  }

  std::expected<void, ParseError> set_host(std::string_view text) {
    auto host = detail::parse_host(text, special_);
    if (!host) return std::unexpected(host.error());
    url_.host = std::move(host->serialized);
    url_.host_kind = host->kind;
    return {};
  }

  std::string in_;
  std::ptrdiff_t p_ = 0;
  Url url_;
  bool special_ = false;
};

std::expected<Url, ParseError> Parser::run() {
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  for (;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (!is_ascii_alpha(c)) return std::unexpected(ParseError::RelativeUrlWithoutBase);
        buffer.push_back(ascii_lower(static_cast<char>(c)));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url_.scheme = std::move(buffer);
          buffer.clear();
          special_ = is_special_scheme(url_.scheme);
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // Without a scheme the text is relative, and there is no base.
          return std::unexpected(ParseError::RelativeUrlWithoutBase);
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/')) ++p_;
        else --p_;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(static_cast<unsigned char>(b), kUserinfoSet,
                                password_token_seen ? url_.password : url_.username);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          // Credentials without a host.
          if (at_sign_seen && buffer.empty()) return std::unexpected(ParseError::EmptyHost);
          p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(ParseError::EmptyHost);
          if (auto r = set_host(buffer); !r) return std::unexpected(r.error());
          buffer.clear();
          state = State::Port;
        } else if (ends_authority(c)) {
          --p_;
          if (special_ && buffer.empty()) return std::unexpected(ParseError::EmptyHost);
          if (auto r = set_host(buffer); !r) return std::unexpected(r.error());
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            const std::size_t first = buffer.find_first_not_of('0');
            std::uint32_t port = 0;
            if (first != std::string::npos) {
              if (buffer.size() - first > 5) return std::unexpected(ParseError::InvalidPort);
              for (std::size_t i = first; i < buffer.size(); ++i) port = port * 10 + static_cast<std::uint32_t>(buffer[i] - '0');
            }
            if (port > 65535) return std::unexpected(ParseError::InvalidPort);
            if (default_port(url_.scheme) == port) url_.port.reset();
            else url_.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          return std::unexpected(ParseError::InvalidPort);
        }
        break;

      case State::File:
        url_.host = std::string();
        url_.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer)) {
            // "file://c:/x": the drive letter starts the path; buffer carries it there.
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host = std::string();
            url_.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            if (auto r = set_host(buffer); !r) return std::unexpected(r.error());
            if (url_.host == "localhost") {
              url_.host = std::string();
              url_.host_kind = HostKind::Empty;
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!is_slash(c)) push_segment("");
          } else if (is_single_dot(buffer)) {
            if (!is_slash(c)) push_segment("");
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            push_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          percent_encode_byte(static_cast<unsigned char>(c), kPathSet, buffer);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          percent_encode_byte(static_cast<unsigned char>(c), kC0ControlSet, url_.path);
        }
        break;

      case State::Query:
        if (c == kEof || c == '#') {
          percent_encode(buffer, special_ ? kSpecialQuerySet : kQuerySet, *url_.query);
          buffer.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_byte(static_cast<unsigned char>(c), kFragmentSet, *url_.fragment);
        break;
    }
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  return std::move(url_);
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::EmptyHost: return "empty host";
    case ParseError::InvalidInternationalDomainName: return "invalid international domain name";
    case ParseError::InvalidPort: return "invalid port number";
    case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
    case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
    case ParseError::InvalidDomainCharacter: return "invalid domain character";
    case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
    case ParseError::Overflow: return "URLs more than 4 GB are not supported";
    case ParseError::InvalidUtf8: return "invalid UTF-8";
  }
  return "invalid URL";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, ParseError> parse(std::string_view input) {
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ParseError::Overflow);
  if (!oslayer::utf8::is_valid(input)) return std::unexpected(ParseError::InvalidUtf8);
  return Parser(preprocess(input)).run();
}

std::string without_userinfo(std::string_view input) {
  // Tabs and line breaks inside are dropped first, as the parser drops them.
  std::string text;
  text.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  std::size_t pos = 0;
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 0x20) ++pos;
  std::size_t start = std::string::npos;
  bool special = false;
  std::size_t i = pos;
  if (i < text.size() && is_ascii_alpha(static_cast<unsigned char>(text[i]))) {
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') break;
      ++i;
    }
  }
  if (i > pos && i < text.size() && text[i] == ':') {
    std::string scheme = text.substr(pos, i - pos);
    for (char& c : scheme) c = ascii_lower(c);
    special = is_special_scheme(scheme);
    ++i;
    if (scheme == "file") {
      // A file URL's host has no userinfo.
    } else if (special) {
      // Any slashes, or none: "https:u@h" is https://h/ with a user name.
      while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
      start = i;
    } else if (text.compare(i, 2, "//") == 0) {
      start = i + 2;
    }
  } else if (text.compare(pos, 2, "//") == 0) {
    // No scheme: no URL, but what follows the slashes reads as an address.
    start = pos + 2;
  }
  if (start == std::string::npos) return text;
  const std::size_t end = std::min(text.find_first_of(special ? "/\\?#" : "/?#", start), text.size());
  const std::size_t at = std::string_view(text).substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return text;
  text.erase(start, at + 1);
  return text;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = oslayer::text::hex_value(text[i + 1]);
      const int lo = oslayer::text::hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view piece) {
    std::string plus_as_space(piece);
    for (char& c : plus_as_space)
      if (c == '+') c = ' ';
    return codec::utf8::to_lossy(percent_decode(plus_as_space));
  };
  std::size_t pos = 0;
  while (pos <= input.size()) {
    std::size_t amp = input.find('&', pos);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view piece = input.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) pairs.emplace_back(decode(piece), std::string());
    else pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace vesk_core::url
