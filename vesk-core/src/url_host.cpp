// Host parsing of the URL parser: domains (percent-decoding, IDNA, forbidden
// code points), IPv4 in every number form, IPv6, and opaque hosts.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <idn2.h>

#include "oslayer/text.hpp"
#include "url_internal.hpp"
#include "vesk-core/codec/utf8.hpp"

namespace vesk_core::url::detail {
namespace {

using oslayer::text::ascii_lower;
using oslayer::text::hex_value;

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_code_point(std::string_view s) {
  for (char c : s)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && oslayer::text::eq_ignore_ascii_case(label.substr(0, 4), "xn--");
}

// Parts of a dotted text, as the standard's "strictly split" gives them.
template <class Fn>
void for_each_label(std::string_view s, Fn&& fn) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t dot = s.find('.', pos);
    if (dot == std::string_view::npos) {
      fn(s.substr(pos));
      return;
    }
    fn(s.substr(pos, dot - pos));
    pos = dot + 1;
  }
}

// Values past 2^32 never make a valid address; saturate well above that so a
// part of a million digits cannot overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// The standard's IPv4 number parser: decimal, "0x" hexadecimal, or "0"
// octal. Nothing for a text that is no such number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

bool ends_in_number(std::string_view input) {
  if (input.ends_with('.')) {
    if (input.size() == 1) return false;  // "." strictly splits into two empty parts
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  if (input.ends_with('.') && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  bool ok = true;
  for_each_label(input, [&](std::string_view part) {
    if (!ok) return;
    if (count == numbers.size()) {
      ok = false;
      return;
    }
    const auto n = parse_ipv4_number(part);
    if (!n) {
      ok = false;
      return;
    }
    numbers[count++] = *n;
  });
  if (!ok) return std::unexpected(ParseError::InvalidIpv4Address);
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::unexpected(ParseError::InvalidIpv4Address);
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(ParseError::InvalidIpv4Address);
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The standard's IPv6 parser, over the text between the brackets.
std::expected<Ipv6, ParseError> parse_ipv6(std::string_view input) {
  const auto failure = std::unexpected(ParseError::InvalidIpv6Address);
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return failure;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return failure;
    if (at(p) == ':') {
      if (compress) return failure;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return failure;
      p -= length;
      if (piece > 6) return failure;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return failure;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return failure;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return failure;  // no leading zeros
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return failure;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return failure;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return failure;
    } else if (at(p) != -1) {
      return failure;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure;
  }
  return address;
}

// Compressed lower-case form: the first longest run of two or more zero
// pieces becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// The standard's "domain to ASCII" (not strict). `domain` is valid UTF-8.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  // An ASCII forbidden code point survives the mapping unchanged and makes
  // the host fail below anyway; finding it first gives the precise reason.
  if (has_forbidden_domain_code_point(domain)) return std::unexpected(ParseError::InvalidDomainCharacter);
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  if (ascii) for_each_label(domain, [&](std::string_view label) { punycode = punycode || starts_with_xn(label); });
  std::string result;
  if (ascii && !punycode) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    const std::string input(domain);  // libidn2 takes a NUL-terminated text
    char* out = nullptr;
    // libidn2's A-label round trip (on by default) refuses labels such as
    // "é~" that the standard maps to "xn--~-9fa": libidn2 could not read
    // that A-label back, and an origin must parse again to itself.
    const int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    const std::unique_ptr<char, Idn2Free> owned(out);
    if (rc != IDN2_OK || out == nullptr) return std::unexpected(ParseError::InvalidInternationalDomainName);
    result = out;
  }
  if (result.empty()) return std::unexpected(ParseError::InvalidInternationalDomainName);
  return result;
}

}  // namespace

std::expected<ParsedHost, ParseError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(ParseError::InvalidIpv6Address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return ParsedHost{serialize_ipv6(*address), HostKind::Ipv6};
  }
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
        return std::unexpected(ParseError::InvalidDomainCharacter);
    ParsedHost host;
    host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    percent_encode(input, kC0ControlSet, host.serialized);
    return host;
  }
  // Percent-decoding may leave bytes that are not UTF-8; they become U+FFFD,
  // which IDNA then refuses.
  const std::string domain = codec::utf8::to_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  if (has_forbidden_domain_code_point(*ascii)) return std::unexpected(ParseError::InvalidDomainCharacter);
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return ParsedHost{serialize_ipv4(*v4), HostKind::Ipv4};
  }
  return ParsedHost{std::move(*ascii), HostKind::Domain};
}

}  // namespace vesk_core::url::detail
