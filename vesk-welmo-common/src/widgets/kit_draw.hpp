#pragma once
// Drawing helpers the kit's widgets share: colours at an alpha and the
// integer blend, a node dressed in a given fill, gradient and rims, the
// press and hover scale of the kit's clickable surfaces, the layout styles
// the widgets repeat, and part ids built on the stack.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/card.hpp"

namespace vesk_welmo_common::widgets::kit_draw {

inline constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
inline constexpr std::uint8_t kCursorPointer = 1;

// c with its alpha byte replaced (a above 255 counts as 255).
[[nodiscard]] constexpr std::uint32_t with_alpha(std::uint32_t c, std::uint32_t a) noexcept {
  return (c & 0x00FFFFFFu) | ((a < 255u ? a : 255u) << 24);
}

// blend(x × p, y × (256 − p)): each byte (x·p + y·(256 − p) + 128) / 256.
[[nodiscard]] constexpr std::uint32_t blend(std::uint32_t x, std::uint32_t p, std::uint32_t y) noexcept {
  return welmo_math::color::mix_rgba8(x, y, 256u - (p < 256u ? p : 256u));
}

// Whether the enclosing enabled scope says disabled.
[[nodiscard]] inline bool scope_disabled(const welmo_core::context::Context& ctx) noexcept {
  return !ctx.enabled_stack.empty() && ctx.enabled_stack.back() == 0;
}

// Finite with a positive width and height.
[[nodiscard]] bool usable_box(const welmo_core::context::Box& b) noexcept;

// Last frame's layout rectangle of an id (logical), zero when it had none.
[[nodiscard]] welmo_core::context::Box last_layout_box(const welmo_core::context::Context& ctx,
                                                       welmo_core::id::WidgetId id) noexcept;

// How a kit surface is painted by the node itself.
struct Surface {
  std::uint32_t fill = 0;
  std::optional<std::uint32_t> gradient_end;  // vertical, top to bottom
  std::uint32_t border = 0;
  float border_width = 0;
  std::optional<std::uint32_t> rim;  // second border colour, towards the bottom
  float radius = 0;
};

// Gives the node the surface; a border of width 0 or a clear colour draws
// none.
void dress(welmo_core::context::Context& ctx, std::uint32_t node, const Surface& s);

// The press and hover scale spring of the kit's clickable surfaces (channel
// kPressScaleChannel of the response's id): towards 0.965 pressed, 1.015
// hovered, else 1.
[[nodiscard]] float press_scale(welmo_core::context::Context& ctx, const welmo_core::context::Response& r);

// A plain plate the node would paint as its background.
struct Plate {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  std::uint32_t border = 0;
  float border_width = 0;
  float radius = 0;  // logical pixels
};

// While the scale is away from 1, the node's own background is cleared and
// the plate painted instead as one command scaled about the rectangle's
// centre (device pixels).
void paint_plate(welmo_core::context::Context& ctx, std::uint32_t node, const welmo_core::context::Box& rect,
                 const Plate& p, float scale);

// A container style: direction, gap, cross-axis alignment, fill width.
[[nodiscard]] welmo_layout::style::LayoutStyle flow(welmo_layout::style::LayoutMode mode, float gap,
                                                    welmo_layout::style::Align align, bool full_width);
[[nodiscard]] inline welmo_layout::style::LayoutStyle row(float gap, welmo_layout::style::Align align,
                                                          bool full_width = false) {
  return flow(welmo_layout::style::LayoutMode::Row, gap, align, full_width);
}
[[nodiscard]] inline welmo_layout::style::LayoutStyle column(float gap, welmo_layout::style::Align align,
                                                             bool full_width = false) {
  return flow(welmo_layout::style::LayoutMode::Column, gap, align, full_width);
}

// The kit card surface: welmo's card without the liquid-glass request (no
// frosted backdrop, no glass flags).
template <class Content>
void kit_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
              const welmo_layout::style::LayoutStyle& style, Content&& content) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, false, std::forward<Content>(content));
}

// A widget's part id, its id followed by a suffix (and a number), on the
// stack for the usual short ids so a widget drawn every frame allocates
// nothing for it.
class PartId {
 public:
  PartId(std::string_view id, std::string_view suffix);
  PartId(std::string_view id, std::string_view suffix, std::uint64_t number);
  PartId(const PartId&) = delete;
  PartId& operator=(const PartId&) = delete;

  [[nodiscard]] std::string_view view() const noexcept { return view_; }
  operator std::string_view() const noexcept { return view_; }  // NOLINT: reads as the text

 private:
  void set(std::string_view a, std::string_view b, std::string_view c);

  std::array<char, 112> buf_{};
  std::string spilled_;
  std::string_view view_;
};

}  // namespace vesk_welmo_common::widgets::kit_draw
