#pragma once
// The cards the screens put their content in: loading and empty-state
// cards, a toggle card for an on/off preference, selectable option cards,
// the hero banner and hero card at the top of a page, and a step indicator.
// They keep nothing between frames and report interaction through their
// result.
//
// The kit card surface (loading, empty state, toggle, stepper) is the Welmo
// card without the liquid-glass request: the glass_surface_1 gradient, rim,
// shadow and radius_popover corners, hover from last frame's rectangle, the
// focus emphasis, and no frosted backdrop. The option cards and hero
// surfaces draw their own plates.
//
// Images are hidden under the high-contrast dark mode (only there). A badge
// of tone 5 is no badge; tones 0..4 are the Welmo badge's, never live.

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

inline constexpr std::uint8_t kNoBadge = 5;

struct CardBadge {
  std::string_view text;
  std::uint8_t tone = kNoBadge;
};

// A spinner beside the title and, when not empty, the subtitle.
void loading_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                  std::string_view id, std::string_view title, std::string_view subtitle,
                  welmo_layout::text_sizer::TextSizer& measurer,
                  std::source_location loc = std::source_location::current());

// An illustration (id + "_spot"), the title, the body wrapped at 420 and an
// optional button; true in the frame the button was clicked.
bool empty_state_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                      std::string_view id, const ImageRecord& illustration, std::string_view title,
                      std::string_view body, std::optional<std::string_view> action_label,
                      welmo_layout::text_sizer::TextSizer& measurer,
                      std::source_location loc = std::source_location::current());

// The Welmo notice banner (theme icon in its orb) inside a kit card; true
// when its action was clicked.
bool empty_state(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 std::string_view id, std::uint8_t theme_icon, std::string_view title, std::string_view body,
                 std::optional<std::string_view> action_label, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

// The kit switch bound to `flag` (named by the title) beside the title and
// description; true only in the frame the switch flipped the flag.
bool toggle_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 std::string_view id, std::string_view title, std::string_view description, bool& flag,
                 welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

// The whole card is the button: icon (id + "_ic"), title, badge and
// description, scaled by the kit's press spring. The caller tests clicked.
welmo_core::context::Response choice_card(welmo_core::context::Context& ctx,
                                          const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                          icons::AppIcon icon, std::string_view title, std::string_view description,
                                          const CardBadge& badge, bool selected,
                                          welmo_layout::text_sizer::TextSizer& measurer,
                                          std::source_location loc = std::source_location::current());

// A full-width option with an image (id + "_img"), the title and badge and a
// bullet line per entry, named by `accessible_text`; true when clicked.
bool radio_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                const ImageRecord& image, std::string_view title, const CardBadge& badge,
                std::span<const std::string_view> bullet_lines, std::string_view accessible_text, bool selected,
                welmo_layout::text_sizer::TextSizer& measurer,
                std::source_location loc = std::source_location::current());

// The product mark (id + "_emblem"), the title and badge, and the subtitle;
// from the second frame two accent decorations within last frame's
// rectangle.
void hero_banner(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                 std::string_view id, std::string_view title, std::string_view subtitle, const CardBadge& badge,
                 welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

// Artwork across the card (id + "_art"), then the brand badge (id +
// "_brand"), the title and badge, and the body.
void hero_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
               const ImageRecord& art, const ImageRecord& brand, std::string_view title, std::string_view body,
               const CardBadge& badge, welmo_layout::text_sizer::TextSizer& measurer,
               std::source_location loc = std::source_location::current());

// "1. Label → 2. Label …": steps before `current` done (a check icon, id +
// "_done_" + k), the current one in primary ink, the rest secondary.
void stepper(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
             std::span<const std::string_view> steps, std::size_t current,
             welmo_layout::text_sizer::TextSizer& measurer,
             std::source_location loc = std::source_location::current());

// The widths the hero texts and art take: from last frame's width of the
// surface (0 when it had none) and the viewport width.
[[nodiscard]] float hero_banner_text_width(float last_width, float viewport_width) noexcept;
[[nodiscard]] float hero_card_text_width(float last_width, float viewport_width) noexcept;
[[nodiscard]] float hero_card_art_width(float last_width, float viewport_width) noexcept;

}  // namespace vesk_welmo_common::widgets
