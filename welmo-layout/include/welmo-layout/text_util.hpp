#pragma once
// Small text helpers used without the text system: monospace column widths
// and the case-insensitive substring test of filter fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace welmo_layout::text_util {

// Columns a code point takes at the given column: a tab runs to the next
// multiple of 4; control, combining and invisible characters take 0; wide East
// Asian and emoji ranges take 2; everything else 1.
std::uint32_t text_display_width(std::uint32_t code_point, std::uint32_t column);

// The first case-insensitive occurrence of `pattern` in `text`, as a byte
// range (end exclusive) starting on a char boundary of the text. Pure ASCII
// folds only A-Z; anything else is compared after the full Unicode lower-case
// mapping of both strings (the range then covers whole text chars). An empty
// pattern is found at (0, 0).
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_ignore_case(
    std::string_view text, std::string_view pattern);

// Whether find_ignore_case finds the pattern.
[[nodiscard]] bool contains_ignore_case(std::string_view text, std::string_view pattern);

// A pattern made ready once for contains_ignore_case over many texts, as a
// filter asks it of every row: found_in(text) gives the same answer. An
// ASCII pattern is folded once and sought sixteen start positions at a
// time in ASCII texts; every other text or pattern goes the general way.
class IgnoreCaseNeedle {
 public:
  explicit IgnoreCaseNeedle(std::string_view pattern);

  [[nodiscard]] bool found_in(std::string_view text) const;
  [[nodiscard]] std::string_view pattern() const noexcept { return pattern_; }

 private:
  static constexpr std::size_t kLanes = 16;

  // Texts longer than the lanes, sixteen starts at a time.
  [[nodiscard]] bool found_in_long(std::string_view text) const;

  std::string pattern_;
  std::string folded_;  // A-Z lowered; only used for an ASCII pattern
  bool ascii_ = false;
  // Byte k of the folded pattern in all sixteen lanes, for its first
  // sixteen bytes; the last byte's lanes in [kLanes].
  alignas(16) std::uint8_t lanes_[kLanes + 1][kLanes] = {};
};

// The full Unicode lower-case mapping of one code point: 1 to 3 code points
// written to `out`, their count returned (a code point without a mapping
// maps to itself).
std::uint8_t lower_char(std::uint32_t cp, std::uint32_t out[3]);
// The full Unicode upper-case mapping of one code point (ß gives "SS").
std::uint8_t upper_char(std::uint32_t cp, std::uint32_t out[3]);

// The full Unicode lower-case mapping of a UTF-8 text (one character may become
// several). Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower_full(std::string_view text);

}  // namespace welmo_layout::text_util
