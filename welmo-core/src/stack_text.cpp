#include "welmo-core/stack_text.hpp"

#include <algorithm>
#include <cstring>

namespace welmo_core::stack_text {

bool StackText::write_str(std::string_view s) noexcept {
  if (s.size() > kCapacity - len_) return false;
  if (!s.empty()) std::memcpy(buf_.data() + len_, s.data(), s.size());
  len_ += static_cast<std::uint8_t>(s.size());
  return true;
}

bool StackText::write_char(char32_t c) noexcept {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  char bytes[4];
  std::size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return write_str({bytes, n});
}

bool key_needs_escape(std::string_view key) noexcept {
  return std::ranges::any_of(key, [](char c) {
    return c == '\n' || c == '\r' || c == '#' || c == ';' || c == '=' || c == '[' || c == '\\' || c == ']';
  });
}

bool value_needs_escape(std::string_view value) noexcept {
  return std::ranges::any_of(value, [](char c) { return c == '\n' || c == '\r' || c == '\\'; });
}

}  // namespace welmo_core::stack_text
