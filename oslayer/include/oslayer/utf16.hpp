#pragma once
// UTF-16 to and from UTF-8, the one converter for every wide text the layer
// hands out or takes in (registry REG_SZ data, module names, window titles,
// clipboard text). Invalid UTF-8 and unpaired surrogates become U+FFFD, so a
// conversion never fails and never drops the rest of the text.
//
//   to_units("a€")            u"a€" (no terminating zero)
//   from_units(u"a\xD800")     "a\uFFFD"
//   from_zstring(p)            the units before the first zero unit
//   length(p)                  units before the first zero unit (0 for null)
//
// Header-only so every layer can use it without a link edge.

#include <cstddef>
#include <string>
#include <string_view>

#include "oslayer/utf8.hpp"

namespace oslayer::utf16 {

constexpr bool is_high_surrogate(char32_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

inline std::size_t length(const char16_t* p) noexcept {
  std::size_t n = 0;
  if (p != nullptr)
    while (p[n] != 0) ++n;
  return n;
}

// Appends the units of one scalar value (a surrogate pair above U+FFFF).
inline void append(std::u16string& out, char32_t cp) {
  if (!utf8::is_scalar(cp)) cp = utf8::kReplacement;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

inline std::u16string to_units(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::next(text, pos);
    append(out, cp == utf8::kInvalid ? utf8::kReplacement : cp);
  }
  return out;
}

// The code point starting at units[i], advancing i past it (a pair counts as
// one; an unpaired surrogate gives U+FFFD).
inline char32_t next(std::u16string_view units, std::size_t& i) noexcept {
  const char32_t u = units[i++];
  if (is_high_surrogate(u) && i < units.size() && is_low_surrogate(units[i])) {
    return 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(units[i++]) - 0xDC00);
  }
  return utf8::is_surrogate(u) ? utf8::kReplacement : u;
}

inline std::string from_units(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  std::size_t i = 0;
  while (i < units.size()) utf8::append(out, next(units, i));
  return out;
}

inline std::string from_zstring(const char16_t* p) { return p == nullptr ? std::string() : from_units({p, length(p)}); }

}  // namespace oslayer::utf16
