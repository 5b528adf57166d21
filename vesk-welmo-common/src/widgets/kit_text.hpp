#pragma once
// Character counting and word splitting the kit's text helpers and the
// redaction filter share. Characters are Unicode scalar values (a byte that
// does not start a well-formed UTF-8 sequence counts as one); words are the
// runs between Unicode white space.

#include <cstddef>
#include <string_view>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_welmo_common::widgets::kit_text {

[[nodiscard]] inline std::size_t char_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) (void)oslayer::utf8::next(text, pos);
  return n;
}

// Where character n starts; text.size() when the text has n characters or
// fewer.
[[nodiscard]] inline std::size_t byte_offset_of_char(std::string_view text, std::size_t n) noexcept {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) (void)oslayer::utf8::next(text, pos);
  return pos;
}

// Calls f with each word in order; leading, trailing and repeated white
// space yield no empty words.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size()) {
      const std::size_t k = oslayer::text::leading_space_len(text.substr(pos));
      if (k == 0) break;
      pos += k;
    }
    const std::size_t start = pos;
    // Space characters begin with an ASCII byte or a lead byte, never a
    // continuation byte, so a byte-wise scan finds every one.
    while (pos < text.size() && oslayer::text::leading_space_len(text.substr(pos)) == 0) ++pos;
    if (pos > start) f(text.substr(start, pos - start));
  }
}

}  // namespace vesk_welmo_common::widgets::kit_text
