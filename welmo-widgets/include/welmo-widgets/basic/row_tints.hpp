#pragma once
// The tints of selected and hovered rows that the list views, the data table
// and the palette share, derived from the theme once a frame: the selection
// band's fill and rim alphas and the hover tint with its alphas, by theme
// mode and high contrast.

#include <cstdint>

#include "welmo-math/color.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic::row_tints {

struct RowTints {
  std::uint32_t selected_fill = 0;  // accent at alpha 23 dark, 24 light, 52 high contrast
  std::uint32_t selected_rim = 0;   // accent at alpha 56 dark, 58 light, 136 high contrast
  std::uint32_t hover_base = 0;     // white on dark themes, #0F172A on light ones, alpha 0
  std::uint32_t hover_fill_alpha = 0;  // 10; 28 light or 32 dark in high contrast
  std::uint32_t hover_rim_alpha = 0;   // 15 dark, 18 light, 84 high contrast
};

[[nodiscard]] constexpr bool is_light(const welmo_theme::tokens::ThemeTokens& t) noexcept {
  return (static_cast<std::uint8_t>(t.variant) & 1) != 0;
}
[[nodiscard]] constexpr bool is_high_contrast(const welmo_theme::tokens::ThemeTokens& t) noexcept {
  return static_cast<std::uint8_t>(t.variant) >= 2 || t.is_high_contrast;
}

// A colour with its alpha byte replaced.
[[nodiscard]] constexpr std::uint32_t with_alpha(std::uint32_t c, std::uint32_t a) noexcept {
  return (c & 0x00FFFFFFu) | ((a < 255 ? a : 255u) << 24);
}

[[nodiscard]] constexpr RowTints row_tints(const welmo_theme::tokens::ThemeTokens& t) noexcept {
  const bool hc = is_high_contrast(t);
  const bool light = is_light(t);
  RowTints r;
  r.selected_fill = with_alpha(t.accent_glacial, hc ? 52 : light ? 24 : 23);
  r.selected_rim = with_alpha(t.accent_glacial, hc ? 136 : light ? 58 : 56);
  r.hover_base = light ? 0x002A170Fu : 0x00FFFFFFu;
  r.hover_fill_alpha = hc ? (light ? 28 : 32) : 10;
  r.hover_rim_alpha = hc ? 84 : light ? 18 : 15;
  return r;
}

// The hover tint at an alpha, scaled by the hover amount h (0..1) with the
// shared alpha scaling.
[[nodiscard]] constexpr std::uint32_t hover_colour(const RowTints& r, std::uint32_t alpha, float h) noexcept {
  const std::uint32_t c = with_alpha(r.hover_base, alpha);
  const std::uint32_t a = ((c >> 24) * welmo_math::color::weight8(h) + 128) >> 8;
  return (c & 0x00FFFFFFu) | ((a < 255 ? a : 255u) << 24);
}

}  // namespace welmo_widgets::basic::row_tints
