#pragma once
// What the developer tools' sources share: their section headings and value
// rows, the alpha rule of their overlay colours, the look of their small
// coloured leaves, and texts built in fixed buffers.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::devtools::detail {

// The colour with its alpha byte A replaced by (A x k + 128) >> 8.
[[nodiscard]] constexpr std::uint32_t alpha_k(std::uint32_t colour, std::uint32_t k) noexcept {
  const std::uint32_t a = ((colour >> 24) * k + 128) >> 8;
  return (colour & 0x00FFFFFFu) | (a > 255 ? 0xFF000000u : a << 24);
}

// The colour with its alpha byte replaced by `alpha`.
[[nodiscard]] constexpr std::uint32_t with_alpha(std::uint32_t colour, std::uint32_t alpha) noexcept {
  return (colour & 0x00FFFFFFu) | (alpha & 0xFFu) << 24;
}

// A section heading: muted, small, widely spaced.
void heading(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view text,
             welmo_layout::text_sizer::TextSizer& measurer, std::uint16_t weight = 0);

// A label and its value in one row of their own, pushed apart (a metric_row
// in a Row container: two rows with equal texts never share an id); the
// value as a count, or with at most two decimals and a suffix.
void value_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
               std::string_view value, welmo_layout::text_sizer::TextSizer& measurer);
void count_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
               std::uint64_t value, welmo_layout::text_sizer::TextSizer& measurer);
void decimal_row(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 std::string_view label, float value, std::string_view suffix,
                 welmo_layout::text_sizer::TextSizer& measurer);

// Full width, content high; a column or a row of the given gap.
[[nodiscard]] welmo_layout::style::LayoutStyle panel_style();
[[nodiscard]] welmo_layout::style::LayoutStyle row_of(float gap);
// A column that takes the rest of a window's body and scrolls vertically.
[[nodiscard]] welmo_layout::style::LayoutStyle scroller_style(float gap);

// The colours, border and corner radius of a small badge, tag or row leaf.
struct LeafLook {
  std::uint32_t text = 0;
  std::uint32_t fill = 0;
  std::uint32_t border = 0;
  float border_width = 0.0f;
  float radius = 0.0f;
};
void dress(welmo_core::context::Context& ctx, std::uint32_t node, const LeafLook& look);

// A text assembled in N bytes: a piece that does not fit is cut at the end,
// never inside a character.
template <std::size_t N>
class CutText {
 public:
  CutText& add(std::string_view piece) noexcept {
    std::size_t take = std::min(N - len_, piece.size());
    if (take < piece.size()) {
      while (take > 0 && (static_cast<unsigned char>(piece[take]) & 0xC0u) == 0x80u) --take;
    }
    std::copy_n(piece.data(), take, buf_.data() + len_);
    len_ += take;
    return *this;
  }
  [[nodiscard]] std::string_view view() const noexcept { return {buf_.data(), len_}; }

 private:
  std::array<char, N> buf_{};
  std::size_t len_ = 0;
};

// Formats into a reused text (its capacity kept, so a steady panel does not
// allocate) and returns a view of it.
template <typename... Args>
std::string_view format_into(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  out.clear();
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
  return out;
}

}  // namespace welmo_widgets::devtools::detail
