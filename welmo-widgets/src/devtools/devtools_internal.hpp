#pragma once
// What the developer tools' sources share: their section headings, the
// alpha rule of their overlay colours and reused format buffers.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::devtools::detail {

// The colour with its alpha byte A replaced by (A x k + 128) >> 8.
[[nodiscard]] constexpr std::uint32_t alpha_k(std::uint32_t colour, std::uint32_t k) noexcept {
  const std::uint32_t a = ((colour >> 24) * k + 128) >> 8;
  return (colour & 0x00FFFFFFu) | (a > 255 ? 0xFF000000u : a << 24);
}

// A section heading: muted, small, widely spaced.
void heading(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view text,
             welmo_layout::text_sizer::TextSizer& measurer);

// Formats into a reused text (its capacity kept, so a steady panel does not
// allocate) and returns a view of it.
template <typename... Args>
std::string_view format_into(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  out.clear();
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  return out;
}

}  // namespace welmo_widgets::devtools::detail
