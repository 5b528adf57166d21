#pragma once
// Small decorative widgets the screens and cards combine: a rounded tile
// holding an application icon in a status tone, the same tile chosen from a
// file name's extension, the product mark (or a brand image in its place),
// a ring of 80 dots that shows a fraction, and a page's header row.
//
// Tile tones: 0 ink_secondary, 1 emerald.dot, 2 amber.dot, 3 crimson.dot,
// 4 accent_glacial (any other value draws as 0).

#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/node_style.hpp"

namespace vesk_welmo_common::widgets {

// An optional image of a card, badge or About surface: where image_view
// finds it, and its size in pixels (for the aspect). An absent one draws
// nothing.
struct ImageRecord {
  bool present = false;
  welmo_widgets::basic::ImageSource source;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

[[nodiscard]] std::uint32_t tile_tone_colour(const welmo_theme::tokens::ThemeTokens& theme, std::uint8_t tone) noexcept;

// A size x size badge with the icon (id + "_ic") at max(0.56 size, 14).
void icon_tile(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
               icons::AppIcon icon, std::uint8_t tone, float size, welmo_layout::text_sizer::TextSizer& measurer,
               std::source_location loc = std::source_location::current());

struct FileTypeLook {
  icons::AppIcon icon = icons::AppIcon::DocumentAlt;
  std::uint8_t tone = 0;
  friend bool operator==(const FileTypeLook&, const FileTypeLook&) = default;
};

// By the text after the last "." (the whole name without one, nothing after
// a final "."), ASCII letters folded: images, audio and 3D scenes get their
// icon and tone, everything else the document icon in tone 0.
[[nodiscard]] FileTypeLook file_type_look(std::string_view file_name) noexcept;

void file_type_tile(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                    std::string_view id, std::string_view file_name, float size,
                    welmo_layout::text_sizer::TextSizer& measurer,
                    std::source_location loc = std::source_location::current());

// Paints a present brand image as the badge: the id, the image and the side
// a. A screen that draws its textures itself hands one in; without one the
// badge is an image view.
using BrandPainter = std::function<void(welmo_core::context::Context& ctx, std::string_view id,
                                        const ImageRecord& brand, float size)>;

// The brand image as an a x a image when present, else the product mark
// (a badge holding the ProductMark icon, id + "_mark").
void brand_badge(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 const ImageRecord& brand, std::string_view id, float size,
                 welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());
// The same, a present image drawn by `painter` (an empty one: the image view).
void brand_badge(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 const BrandPainter& painter, const ImageRecord& brand, std::string_view id, float size,
                 welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

inline constexpr std::uint32_t kDonutDots = 80;

// Dots lit for a fraction: round(clamp(f, 0, 1) x 80); none for NaN.
[[nodiscard]] std::uint32_t donut_lit_dots(float fraction) noexcept;

// A size x size leaf painted, from its second frame, with 80 dots on a ring
// (the first at the top, clockwise): the lit ones in `colour` drifting
// towards accent_ash_pearl, each with a halo, the rest faint. The value text
// in the middle is the caller's.
void donut_ring(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                float fraction, float size, std::uint32_t colour, welmo_layout::text_sizer::TextSizer& measurer,
                std::source_location loc = std::source_location::current());

// A full-width row: a 38 px icon tile, the title and, when not empty, the
// subtitle.
void page_header(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                 icons::AppIcon icon, std::uint8_t tone, std::string_view title, std::string_view subtitle,
                 welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
