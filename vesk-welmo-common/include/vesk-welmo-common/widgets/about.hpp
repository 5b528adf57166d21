#pragma once
// What the client tells the user it is: the About modal over the main
// window and the About card of the preferences page's "About" tab. Both
// show the product name, tagline, client version, the engine's version, the
// licence line and the website, and offer to copy a one-line version text
// and to open the website; the modal adds Close.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "vesk-welmo-common/studio/prefs.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::widgets {

// A text in both of the client's languages.
struct TextPair {
  std::string_view english;
  std::string_view portuguese;
  [[nodiscard]] std::string_view in(std::uint8_t language) const noexcept { return language != 0 ? portuguese : english; }
};

// What the callers pass.
inline constexpr std::string_view kAboutProductName = "Vesk Client";
inline constexpr TextPair kAboutTagline{"Centralized Version Control Workstation for Massive Binaries",
                                        "Estação de Controle de Versão Centralizado para Binários Massivos"};
inline constexpr std::string_view kAboutClientVersion = "1.0.0";

// Fixed here.
inline constexpr std::string_view kWelmoEngineVersion = "1.1.0";
inline constexpr std::string_view kAboutOsWord = "windows";
inline constexpr std::string_view kAboutArchWord = "x86_64";
inline constexpr TextPair kAboutLicence{"© Vesk Studio. All rights reserved.",
                                        "© Vesk Studio. Todos os direitos reservados."};
inline constexpr std::string_view kAboutWebsite = "https://vesk.dev";
// The version text with the callers' values.
inline constexpr std::string_view kAboutVersionText = "Vesk Client v1.0.0 · Welmo 1.1.0 · windows/x86_64";

struct AboutData {
  std::string_view product_name = kAboutProductName;
  TextPair tagline = kAboutTagline;
  std::string_view client_version = kAboutClientVersion;
  std::uint8_t language = 0;  // 0 English, 1 Brazilian Portuguese
};

// "{product} v{version} · Welmo 1.1.0 · windows/x86_64", the same in both
// languages: what Copy Version Info puts on the clipboard.
[[nodiscard]] std::string about_version_text(std::string_view product_name, std::string_view client_version);

// The modal's content: name, tagline, the four rows between dividers, and
// Copy Version Info, Open Website and Close (which sets `close_requested`).
void about_box(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, float gap,
               welmo_layout::style::Align cross_align, const AboutData& about, bool& close_requested,
               welmo_layout::text_sizer::TextSizer& measurer,
               std::source_location loc = std::source_location::current());

// The modal "vesk_about_modal" (480 wide, draggable title, close button,
// closed by Escape or a press outside) while StudioState::about_open is set;
// every way of closing it clears the flag, and a closed modal is not drawn.
void about_modal(studio::StudioState& state, welmo_core::context::Context& ctx,
                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view product_name, TextPair tagline,
                 std::string_view client_version, std::uint8_t language, welmo_layout::text_sizer::TextSizer& measurer,
                 std::source_location loc = std::source_location::current());

// The preferences page's card "vesk_about_inline_card": the hero artwork
// (hidden under the dark high-contrast mode), the brand badge, name and
// tagline, the four rows, Copy Version Info and Open Website.
void about_inline_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       const ImageRecord& hero_art, const ImageRecord& brand, std::string_view product_name,
                       TextPair tagline, std::string_view client_version, std::uint8_t language,
                       welmo_layout::text_sizer::TextSizer& measurer,
                       std::source_location loc = std::source_location::current());
// The same, the brand image handed with `painter` to the brand badge.
void about_inline_card(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       const BrandPainter& painter, const ImageRecord& hero_art, const ImageRecord& brand,
                       std::string_view product_name, TextPair tagline, std::string_view client_version,
                       std::uint8_t language, welmo_layout::text_sizer::TextSizer& measurer,
                       std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
