#pragma once
// Number texts written into the caller's fixed buffer: a frame of sliders,
// progress bars and inspectors formats its values without allocating. Each
// returns a view into its buffer, valid while the buffer is.

#include <array>
#include <cstdint>
#include <string_view>

namespace welmo_widgets::basic {

using DecimalBuffer = std::array<char, 32>;
using HexColorBuffer = std::array<char, 9>;
using IntBuffer = std::array<char, 24>;
using WidgetIdBuffer = std::array<char, 18>;

// At most two decimals, trailing zeros dropped, no negative zero; a
// non-finite x shows 0. The suffix follows; the whole is cut at 32 bytes,
// and a cut through a multi-byte character of the suffix gives "0".
std::string_view format_decimal(DecimalBuffer& buf, float x, std::string_view suffix = {}) noexcept;
// "#RRGGBB", with "AA" appended when asked; upper-case digits.
std::string_view format_hex_color(HexColorBuffer& buf, std::uint32_t colour, bool with_alpha) noexcept;
// Decimal digits with a leading minus; INT64_MIN prints correctly.
std::string_view format_int(IntBuffer& buf, std::int64_t n) noexcept;
// A counter through format_int: values above INT64_MAX show as INT64_MAX.
std::string_view format_count(IntBuffer& buf, std::uint64_t n) noexcept;
// "0x" and exactly 16 upper-case hexadecimal digits, leading zeros kept.
std::string_view format_widget_id(WidgetIdBuffer& buf, std::uint64_t id) noexcept;
// Its other name.
inline std::string_view format_hex_id(WidgetIdBuffer& buf, std::uint64_t id) noexcept {
  return format_widget_id(buf, id);
}

}  // namespace welmo_widgets::basic
