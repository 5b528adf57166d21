#pragma once
// Helpers shared by the table's batch operations.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "oslayer/numeric.hpp"
#include "oslayer/text.hpp"
#include "welmo-layout/text_util.hpp"

namespace welmo_table::table::detail {

inline constexpr std::uint8_t kCursorHand = 1;
// The cell editor's text starts this far in from the cell's edge.
inline constexpr float kEditorTextInset = 6.0f;

// Pixels in the 1/64 units of the row positions; NaN gives 0.
[[nodiscard]] inline std::int64_t units_of(double px) noexcept {
  return oslayer::numeric::sat_round<std::int64_t>(px * 64.0);
}

// Unicode white space off both ends.
inline std::string_view trim(std::string_view s) { return oslayer::text::trim_unicode_space(s); }

// The find bar's substring match, shared by find and the cell highlight.
inline bool find_contains(std::string_view text, std::string_view needle, bool case_sensitive) {
  if (case_sensitive) return text.find(needle) != std::string_view::npos;
  return welmo_layout::text_util::contains_ignore_case(text, needle);
}

// Appends at most `limit` bytes of a text's natural-order key: comparing two
// full keys byte by byte (a key that is a prefix of the other is less) gives
// exactly compare_natural's order. ASCII letters are folded; a digit run is
// written as one byte 0x30 + min(significant digits, 9) (a digit, so it
// orders against other bytes as the digit itself would), for 9 or more the
// count in 4 bytes big-endian, the significant digits, and the run's whole
// length in 4 bytes big-endian (fewer leading zeros first).
void append_natural_key(std::string_view text, std::size_t limit, std::string& out);

}  // namespace welmo_table::table::detail
