#pragma once
// The one strict UTF-8 decoder of the Welmo text and layout components.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace welmo_layout::utf8 {

inline constexpr std::uint32_t INVALID = 0xFFFFFFFFu;

// Decodes the code point at pos and advances pos past it. A byte that does not
// start a well-formed sequence (overlong forms, surrogates and values beyond
// U+10FFFF included) yields INVALID and advances by one byte.
inline std::uint32_t decode(std::string_view s, std::size_t& pos) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::size_t n = s.size();
  const std::uint8_t c0 = b(pos);
  if (c0 < 0x80) {
    ++pos;
    return c0;
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return INVALID;
  }
  if (n - pos < len) {
    ++pos;
    return INVALID;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t ci = b(pos + i);
    const std::uint8_t l = i == 1 ? lo : 0x80;
    const std::uint8_t h = i == 1 ? hi : 0xBF;
    if (ci < l || ci > h) {
      ++pos;
      return INVALID;
    }
    cp = (cp << 6) | (ci & 0x3F);
  }
  pos += len;
  return cp;
}

inline bool is_valid(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (decode(s, pos) == INVALID) return false;
  }
  return true;
}

inline void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace welmo_layout::utf8
