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
