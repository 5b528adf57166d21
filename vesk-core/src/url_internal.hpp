#pragma once
// Pieces of the URL parser shared by url.cpp (the state machine) and
// url_host.cpp (host parsing).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vesk-core/url.hpp"

namespace vesk_core::url::detail {

// A percent-encode set over ASCII; every byte from 0x80 up is always in it,
// so encoding byte by byte gives the standard's UTF-8 percent-encoding.
class EncodeSet {
 public:
  constexpr EncodeSet() = default;
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char c : chars) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr bool contains(unsigned char b) const {
    if (b >= 0x80) return true;
    return ((b < 64 ? lo_ >> b : hi_ >> (b - 64)) & 1u) != 0;
  }
  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (unsigned b = 0; b < 0x20; ++b) s.add(static_cast<unsigned char>(b));
    s.add(0x7F);
    return s;
  }

 private:
  constexpr void add(unsigned char b) {
    if (b < 64) lo_ |= std::uint64_t{1} << b;
    else hi_ |= std::uint64_t{1} << (b - 64);
  }
  std::uint64_t lo_ = 0;
  std::uint64_t hi_ = 0;
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");

inline void percent_encode_byte(unsigned char b, const EncodeSet& set, std::string& out) {
  if (!set.contains(b)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

inline void percent_encode(std::string_view text, const EncodeSet& set, std::string& out) {
  for (char c : text) percent_encode_byte(static_cast<unsigned char>(c), set, out);
}

struct ParsedHost {
  std::string serialized;
  HostKind kind = HostKind::Empty;
};

// The standard's host parser: `input` is the raw host text between the
// authority's delimiters (valid UTF-8). `special` selects domain parsing.
std::expected<ParsedHost, ParseError> parse_host(std::string_view input, bool special);

}  // namespace vesk_core::url::detail
