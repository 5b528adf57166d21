#pragma once
// The colour arithmetic behind the theme: luminance and contrast measures,
// alpha compositing, contrast repair by moving a colour's OKLCH lightness,
// the four-colour status families, and the conversion of a token set's 72
// colours to Oklab that theme transitions blend in.
//
// Linear channels come from welmo_math's 256-entry sRGB table. These WCAG
// measures use that table (threshold 0.04045); the token editor's badge has
// its own, older luminance function on purpose.

#include <array>
#include <cstdint>
#include <optional>

#include "welmo-math/color.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_theme::palette {

using welmo_math::color::Oklab;

// Relative luminance 0.2126 R + 0.7152 G + 0.0722 B of the linear channels;
// alpha is ignored.
[[nodiscard]] float relative_luminance(std::uint32_t color) noexcept;
// WCAG contrast ratio (larger + 0.05) / (smaller + 0.05) of two colours'
// luminances, alpha ignored: 1..21.
[[nodiscard]] float contrast_ratio(std::uint32_t a, std::uint32_t b) noexcept;
// APCA lightness contrast Lc of text on a background, alpha ignored:
// positive for dark text on a light background, negative the other way.
[[nodiscard]] float apca_contrast(std::uint32_t text, std::uint32_t background) noexcept;

// Source-over with straight alpha. A transparent source leaves the
// destination as it is; over a transparent destination the source comes out.
[[nodiscard]] std::uint32_t composite_over(std::uint32_t source, std::uint32_t destination) noexcept;

// Whether `color` (composited over the background first when not opaque)
// reaches both the WCAG ratio and the APCA |Lc| against `background`.
[[nodiscard]] bool meets_contrast(std::uint32_t color, std::uint32_t background, float min_ratio,
                                  float min_lc) noexcept;

// `color` when it already meets the contrast, bit for bit; else the first of
// 20 lightness steps (towards light on a dark background, towards dark on a
// light one, keeping chroma, hue and the alpha byte) that meets it; else the
// best of the candidates tried, or pure white or black when that does better.
// Never a colour with a lower ratio than the input.
[[nodiscard]] std::uint32_t ensure_contrast(std::uint32_t color, std::uint32_t background, float min_ratio,
                                            float min_lc) noexcept;

// A status family from its base colour: the base as dot, translucent tints of
// it, and a text colour one lightness step away from the base, repaired to
// read on `background` (7 : 1 and Lc 75 for high contrast, else 4.5 and 55).
[[nodiscard]] tokens::StatusTone derive_status_tone(std::uint32_t base, bool light, bool high_contrast,
                                            std::uint32_t background) noexcept;

enum class Direction : std::uint8_t { Lighter, Darker };

struct LightnessMatch {
  float lightness = 0;      // OKLCH lightness of the colour
  std::uint32_t color = 0;  // opaque
};

// An opaque colour of the given chroma and hue whose luminance is near
// `target` and whose WCAG ratio against `background` reaches `min_ratio`,
// nudging the lightness in `direction` at most 16 times; none when the
// target lies outside 0..1 or no lightness short of the end works.
[[nodiscard]] std::optional<LightnessMatch> find_lightness_for_luminance(float target, float chroma, float hue,
                                                                         std::uint32_t background, float min_ratio,
                                                                         Direction direction) noexcept;

// One Oklab colour per colour token, in color_token_fields() order.
struct ThemeOklabCache {
  std::array<Oklab, tokens::kColorTokenCount> colors{};
};

[[nodiscard]] ThemeOklabCache theme_colors_to_oklab(const tokens::ThemeTokens& tokens) noexcept;

// The Oklab form of a packed colour (through the sRGB table).
[[nodiscard]] Oklab to_oklab(std::uint32_t color) noexcept;

}  // namespace welmo_theme::palette
