/*
 * Decides where a UTF-8 string may be split so that combining marks, modifiers and joined
 * sequences stay whole. is_extending judges a single code point; is_cluster_boundary looks at the
 * code points on both sides of a byte offset, and the two walks, back to a cluster's start or
 * forward to its end, follow the same rule. Both walks return the text's size for an offset at or
 * past the end.
 */
#include "welmo-table/text_units.hpp"

namespace welmo_table::text_units {

using oslayer::utf8::char_start;
using oslayer::utf8::kInvalid;

bool is_extending(char32_t cp) noexcept {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == kZeroWidthJoiner;
}

bool is_cluster_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return pos <= text.size();
  if (char_start(text, pos) != pos) return false;
  std::size_t after = pos;
  const std::uint32_t next = oslayer::utf8::next(text, after);
  // Invalid bytes extend nothing, so a split before them is allowed.
  if (next != kInvalid && is_extending(static_cast<char32_t>(next))) return false;
  std::size_t before = pos;
  return oslayer::utf8::prev(text, before) != kZeroWidthJoiner;
}

std::size_t cluster_start(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  pos = char_start(text, pos);
  // prev moves pos back one character per turn; offset 0 ends the loop at the latest.
  while (pos > 0 && !is_cluster_boundary(text, pos)) {
    (void)oslayer::utf8::prev(text, pos);
  }
  return pos;
}

std::size_t next_grapheme_end(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  std::uint32_t prev_cp = 0;
  if (char_start(text, pos) != pos) {
    // Inside a character: step to its end and treat it as taken.
    std::size_t start = char_start(text, pos);
    prev_cp = oslayer::utf8::next(text, start);
    pos = start;
  } else {
    prev_cp = oslayer::utf8::next(text, pos);
  }
  while (pos < text.size()) {
    std::size_t after = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, after);
    // A joiner takes in whatever follows it, even a character that extends nothing itself.
    const bool joins = prev_cp == kZeroWidthJoiner || (cp != kInvalid && is_extending(static_cast<char32_t>(cp)));
    if (!joins) break;
    prev_cp = cp;
    pos = after;
  }
  return pos;
}

}  // namespace welmo_table::text_units
