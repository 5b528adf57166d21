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

// At most two decimals, trailing zeros dropped, no negative zero; a
// non-finite x shows 0. The suffix follows; the whole is cut at 32 bytes,
// and a cut through a multi-byte character of the suffix gives "0".
std::string_view format_decimal(DecimalBuffer& buf, float x, std::string_view suffix = {}) noexcept;
// "#RRGGBB", with "AA" appended when asked; upper-case digits.
std::string_view format_hex_color(HexColorBuffer& buf, std::uint32_t colour, bool with_alpha) noexcept;
// Decimal digits with a leading minus; INT64_MIN prints correctly.
std::string_view format_int(IntBuffer& buf, std::int64_t n) noexcept;

}  // namespace welmo_widgets::basic
