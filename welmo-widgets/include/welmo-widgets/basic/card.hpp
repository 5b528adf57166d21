#pragma once
// Containers: the framed glass card that lights up under the pointer and
// the plain column. Each opens its node, runs the caller's content with the
// Context (the content's nodes become its children) and closes it again.

#include <cstdint>
#include <string_view>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace welmo_widgets::basic {

// Paint bits of a card's backdrop.
inline constexpr std::uint32_t kNodeFrostedBackdrop = 0x400;
inline constexpr std::uint32_t kNodeLiquidGlass = 0x100000;

// Decorates the just opened card node: glass fill, hover glow unless
// something on a higher layer covers it, focus ring and emphasis, and the
// backdrop bits. Used by card_container between opening and the content.
void decorate_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::uint32_t node,
                   bool glass);

template <class Content>
void card_container(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                    const welmo_layout::style::LayoutStyle& style, bool glass, Content&& content) {
  const Container card(ctx, id, welmo_core::context::WidgetKind::Card, style);
  decorate_card(ctx, theme, card.node, glass);
  std::forward<Content>(content)(ctx);
}

// The column's style: full parent width, content height, vertical, the gap
// and cross-axis alignment given.
[[nodiscard]] welmo_layout::style::LayoutStyle column_style(float gap, std::uint8_t cross_align) noexcept;

template <class Content>
void column_container(welmo_core::context::Context& ctx, float gap, std::uint8_t cross_align, Content&& content) {
  const Container column(ctx, {}, welmo_core::context::WidgetKind::Column, column_style(gap, cross_align));
  std::forward<Content>(content)(ctx);
}

}  // namespace welmo_widgets::basic
