#pragma once
// UTF-8 text as code points for the find engine and the case styles, which
// step a character at a time; a malformed sequence reads as U+FFFD.

#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"

namespace welmo_widgets::text_chars {

inline constexpr char32_t kReplacementChar = 0xFFFD;

inline std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    out.push_back(cp == oslayer::utf8::kInvalid ? kReplacementChar : cp);
  }
  return out;
}

}  // namespace welmo_widgets::text_chars
