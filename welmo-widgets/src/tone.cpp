/*
 * Picks the dot, text, glass and rim colours of a tone from the theme.
 */
#include "welmo-widgets/basic/tone.hpp"

namespace welmo_widgets::basic {

ToneColours tone_colours(const welmo_theme::tokens::ThemeTokens& theme, Tone tone) noexcept {
  const auto from = [](const welmo_theme::tokens::StatusTone& t) {
    return ToneColours{t.dot, t.text, t.glass_tint, t.rim_tint};
  };
  // Neutral has no status entry in the theme; it leaves the switch and is built below from muted
  // inks and a tint that depends on the light bit of the variant.
  switch (tone) {
    case Tone::Success: return from(theme.emerald);
    case Tone::Warning: return from(theme.amber);
    case Tone::Error: return from(theme.crimson);
    case Tone::Info: return from(theme.glacial_info);
    case Tone::Neutral: break;
  }
  const bool light = (static_cast<std::uint8_t>(theme.variant) & 1) != 0;
  return {theme.ink_muted, theme.ink_secondary, light ? 0x0C2A170Fu : 0x10FFFFFFu,
          light ? 0x1A2A170Fu : 0x24FFFFFFu};
}

}  // namespace welmo_widgets::basic
