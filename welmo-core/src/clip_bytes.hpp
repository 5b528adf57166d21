// Whether a layout style scrolls or hides its overflow, as the node append
// and the clip pass both ask for every node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "welmo-layout/style.hpp"

namespace welmo_core::context::clip_bytes {

// Any of the four bytes not zero (Visible is 0 and every other overflow
// value cuts). While the scroll flags and the overflows each lie side by
// side, as they do, a pair is one two-byte load; a style laid out otherwise
// takes the bytes one by one.
[[gnu::always_inline]] inline bool scrolls_or_cuts(const welmo_layout::style::LayoutStyle& s) {
  using welmo_layout::style::LayoutStyle;
  using welmo_layout::style::Overflow;
  static_assert(static_cast<std::uint8_t>(Overflow::Visible) == 0);
  if constexpr (sizeof(Overflow) == 1 && offsetof(LayoutStyle, scroll_y) == offsetof(LayoutStyle, scroll_x) + 1 &&
                offsetof(LayoutStyle, overflow_y) == offsetof(LayoutStyle, overflow_x) + 1) {
    const char* const bytes = reinterpret_cast<const char*>(&s);
    std::uint16_t scroll, overflow;
    std::memcpy(&scroll, bytes + offsetof(LayoutStyle, scroll_x), sizeof(scroll));
    std::memcpy(&overflow, bytes + offsetof(LayoutStyle, overflow_x), sizeof(overflow));
    return (scroll | overflow) != 0;
  } else {
    return (s.scroll_x | s.scroll_y | static_cast<std::uint8_t>(s.overflow_x) |
            static_cast<std::uint8_t>(s.overflow_y)) != 0;
  }
}

}  // namespace welmo_core::context::clip_bytes
