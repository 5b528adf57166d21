#pragma once
// The five status tones of badges, progress fills and notices, and the
// theme colours each one draws with.

#include <cstdint>

#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::basic {

enum class Tone : std::uint8_t { Neutral = 0, Success = 1, Warning = 2, Error = 3, Info = 4 };

struct ToneColours {
  std::uint32_t dot = 0;   // solid indicator
  std::uint32_t text = 0;  // text on the tinted fill
  std::uint32_t fill = 0;  // translucent tint
  std::uint32_t rim = 0;
};

// A tone outside the five draws as Neutral. Neutral is the muted ink on a
// slate tint (light themes) or a white one (dark themes).
[[nodiscard]] ToneColours tone_colours(const welmo_theme::tokens::ThemeTokens& theme, Tone tone) noexcept;

}  // namespace welmo_widgets::basic
