#pragma once
// Small text helpers used without the text system: monospace column widths
// and the case-insensitive substring test of filter fields.

#include <cstdint>
#include <string>
#include <string_view>

namespace welmo_layout::text_util {

// Columns a code point takes at the given column: a tab runs to the next
// multiple of 4; control, combining and invisible characters take 0; wide East
// Asian and emoji ranges take 2; everything else 1.
std::uint32_t text_display_width(std::uint32_t code_point, std::uint32_t column);

// Case-insensitive substring test. Pure ASCII folds only A-Z; anything else is
// compared after the full Unicode lower-case mapping of both strings.
bool contains_ignore_case(std::string_view text, std::string_view pattern);

// The full Unicode lower-case mapping of a UTF-8 text (one character may become
// several). Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower_full(std::string_view text);

}  // namespace welmo_layout::text_util

namespace welmo_layout {
using text_util::contains_ignore_case;
using text_util::text_display_width;
using text_util::to_lower_full;
}  // namespace welmo_layout
