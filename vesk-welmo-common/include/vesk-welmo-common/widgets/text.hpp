#pragma once
// The kit's small texts and the two text helpers the screens use everywhere.
//
// Every kit text size is a nominal size scaled by the theme's text scale
// (welmo_widgets::basic::font_size_from: rounded, at least 9, 9 when the
// scale is not finite). A kit label is one text node whose id derives from
// its text in the current scope, with 2 px of padding and nothing behind it.
// Text lengths here are counted in Unicode scalar values (a byte that is not
// valid UTF-8 counts as one), never in bytes.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

// The kit's size for a nominal size under the theme's text scale.
[[nodiscard]] float kit_text_size(const welmo_theme::tokens::ThemeTokens& theme, float nominal) noexcept;

// The kit's text weights, the numbers its widgets choose for their texts.
inline constexpr std::uint16_t kKitRegular = 0;
inline constexpr std::uint16_t kKitMedium = 1;
inline constexpr std::uint16_t kKitBold = 2;
inline constexpr std::uint16_t kKitLight = 3;
inline constexpr std::uint16_t kKitDetail = 4;  // technical details, with monospace

// The Welmo weight index of a kit weight (0 regular, 1 medium, 2 bold):
// light and the details' text read as regular. The face follows from the
// weight and the monospace flag when the text is drawn (face_for), never
// from the number alone.
[[nodiscard]] std::uint16_t kit_font(std::uint16_t weight) noexcept;

struct KitLabel {
  float size = 11.5f;  // nominal
  std::uint32_t colour = 0;
  std::uint16_t weight = kKitRegular;  // a kit weight, drawn through kit_font
  float letter_spacing = 0.0f;
  bool monospace = false;  // the monospaced face
  // Broken into lines at the width the enclosing containers leave.
  bool wrap = false;
};

welmo_core::context::Response kit_label(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                        std::string_view text, const KitLabel& look,
                                        welmo_layout::text_sizer::TextSizer& measurer);

// Nominal 11.5, ink_primary, weight 2.
welmo_core::context::Response caption_text(welmo_core::context::Context& ctx,
                                           const welmo_theme::tokens::ThemeTokens& theme, std::string_view text,
                                           welmo_layout::text_sizer::TextSizer& measurer,
                                           std::source_location loc = std::source_location::current());

// The characters a line of wrapped_text holds at this width: 28..180.
[[nodiscard]] std::size_t wrapped_line_limit(const welmo_theme::tokens::ThemeTokens& theme, float width) noexcept;

// A paragraph of secondary text (nominal 11.5, weight 0): one label when the
// text fits a line, otherwise one label per line, the words filled in
// greedily. A word longer than a line stands alone and is never broken.
void wrapped_text(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                  std::string_view text, float width, welmo_layout::text_sizer::TextSizer& measurer,
                  std::source_location loc = std::source_location::current());

// wrapped_text at the viewport width less 160, kept within 260..1080.
void wide_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view text,
               welmo_layout::text_sizer::TextSizer& measurer,
               std::source_location loc = std::source_location::current());

// The first n characters, followed by "…" when anything was cut off.
[[nodiscard]] std::string ellipsize(std::string_view text, std::size_t n);

// The byte count in binary units ("1023 B", "1.5 KiB", "1.12 MiB").
[[nodiscard]] std::string format_byte_size(std::uint64_t bytes);

}  // namespace vesk_welmo_common::widgets
