#pragma once
// The developer tools' "Style & Physics Editor": a floating window that edits
// the application's live ThemeTokens while it runs. It switches the theme
// mode (to that mode's default set), hosts the token editor (the accent in
// OKLCH and RGB with its WCAG contrast grade, typography and density, corner
// radii, spring frequencies, the backdrop switches and the liquid-glass
// material), applies the glass presets, resets the mode's defaults, and
// copies the tokens that differ from the mode's defaults, or a short JSON
// summary, to the clipboard.
//
// Every control writes straight into the live record during the frame; the
// rest of the interface draws with the change from the next frame on.

#include <cstdint>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace welmo_widgets::devtools {

using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;

// "STYLEED" and a 1 byte: the state map's id of the time until which
// "Copied!" shows (Context time, seconds, float).
inline constexpr std::uint64_t kStyleEditorKey = 0x5354594C45454401ULL;
inline constexpr float kCopiedSeconds = 1.4f;

inline constexpr std::string_view kStyleWindowId = "devtools_style";
inline constexpr std::string_view kStyleWindowTitle = "Style & Physics Editor";
inline constexpr std::string_view kOverridesHeader = "// Welmo ThemeTokens Overrides";

// The token editor: edits `live` in place, drawing into the current parent.
void theme_token_editor(Context& ctx, ThemeTokens& live, welmo_layout::text_sizer::TextSizer& measurer);
inline void theme_token_editor_body(Context& ctx, ThemeTokens& live, welmo_layout::text_sizer::TextSizer& measurer) {
  theme_token_editor(ctx, live, measurer);
}

// The WCAG 2 contrast ratio of two packed colours (alpha ignored), in 32-bit
// floats with the linearisation threshold 0.03928 of the WCAG text; the
// palette's own ratio uses the sRGB threshold 0.04045 and differs slightly.
[[nodiscard]] float wcag_contrast_ratio(std::uint32_t a, std::uint32_t b) noexcept;
// "AAA" from 7, "AA" from 4.5, else "Low".
[[nodiscard]] std::string_view contrast_grade(float ratio) noexcept;

// The accent the OKLCH sliders ask for (lightness, chroma, hue in degrees),
// limited to the sRGB gamut, opaque; and the one the RGB sliders ask for
// (each value rounded half away from zero and clamped to 0..255).
[[nodiscard]] std::uint32_t accent_from_oklch(float l, float c, float h) noexcept;
[[nodiscard]] std::uint32_t accent_from_rgb(float r, float g, float b) noexcept;

// What the style window hands its body: the copy its widgets draw with, the
// live tokens, the two export requests and the time "Copied!" shows until.
struct StyleEditorEnv {
  ThemeTokens& copy;
  ThemeTokens& live;
  bool& copy_overrides;
  bool& copy_json;
  float copied_until = 0.0f;
};
using StylePanelInputs = StyleEditorEnv;

// The body: the mode selector and the "HC Light" tag, the token editor in a
// scroll area, the export row and (with liquid glass on) the glass presets.
void style_panel_body(Context& ctx, const StyleEditorEnv& env, welmo_layout::text_sizer::TextSizer& measurer);

// The window while `open` is set (its close button clears it), then the
// export the body asked for.
void style_physics_editor(Context& ctx, ThemeTokens& live, bool& open, welmo_layout::text_sizer::TextSizer& measurer);
inline void devtools_style_window(Context& ctx, ThemeTokens& live, bool& open,
                                  welmo_layout::text_sizer::TextSizer& measurer) {
  style_physics_editor(ctx, live, open, measurer);
}

// The exports: the header line and one "name=value" line per token that
// differs from the mode's default set; and the one-line JSON summary.
[[nodiscard]] std::string theme_overrides_export(const ThemeTokens& tokens);
[[nodiscard]] std::string theme_json_export(const ThemeTokens& tokens);

}  // namespace welmo_widgets::devtools
