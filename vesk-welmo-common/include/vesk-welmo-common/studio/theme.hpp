#pragma once
// The frame's theme and the window behind it, from the appearance choices of
// StudioState: once per frame theme_from_prefs gives the preset row (accent
// applied) and its tokens from a one-entry memo, apply_window_backdrop tells
// the platform the dark-mode flag and backdrop material when they change, and
// backdrop_clear_color is the colour the frame is cleared with. The cycle
// operations step through the preset tables for the command centre and save.
//
// Theme ids, accents and glass presets are the theme module's tables
// (welmo_theme::presets): the 16 themes in cycling order, the 10 accents and
// the glass aliases. The six glass presets the user cycles through:
//
//   standard -> clear_crystal -> deep_smoked -> iridescent_prism -> frosted_toolbar -> off -> standard

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk-welmo-common/studio/prefs.hpp"
#include "welmo-core/context.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_welmo_common::studio {

struct FrameTheme {
  welmo_theme::presets::ThemePreset preset;  // with the accent applied
  welmo_theme::tokens::ThemeTokens tokens;
};

// The theme of this frame: the previews when set, else the saved choices;
// `current` (may be null) lends its text scale, reduced transparency and the
// other settings theme_from_preset keeps. Rebuilt only when the theme id,
// glass preset id, accent (texts compared byte for byte), text scale (bit for
// bit) or reduced transparency differ from the memo's.
[[nodiscard]] FrameTheme theme_from_prefs(StudioState& state, const welmo_theme::tokens::ThemeTokens* current);

// Queues PlatformRequest 15 (1 dark, 0 light) and 16 (the backdrop material)
// into the context, each only when it differs from what was sent last.
void apply_window_backdrop(StudioState& state, welmo_core::context::Context& ctx,
                           const welmo_theme::presets::ThemePreset& preset);

// bg_canvas's colour; opaque with reduced transparency, a high-contrast row or
// no backdrop, else alpha 216 (light) or 200 (dark) so the backdrop shows.
[[nodiscard]] std::uint32_t backdrop_clear_color(const StudioState& state, const welmo_theme::tokens::ThemeTokens& tokens,
                                                 const welmo_theme::presets::ThemePreset& preset) noexcept;

// "Midnight · Glass · Mica": the saved theme's name, the glass material's
// label and the backdrop's name, in English or Portuguese.
[[nodiscard]] std::string theme_status_label(const StudioState& state, bool portuguese);

// The glass material's label ("Glass" / "Vidro" ...) and the backdrop's name.
[[nodiscard]] std::string_view glass_status_label(welmo_theme::presets::GlassPreset material, bool portuguese) noexcept;
[[nodiscard]] std::string_view backdrop_display_name(BackdropKind kind, bool portuguese) noexcept;

// Each sets the next preset, saves the preferences and returns the new
// preset's English name. Theme and glass ids match a table entry ignoring
// ASCII case (nothing trimmed); one that matches none moves to the table's
// second entry. The backdrop steps mica, acrylic, tabbed, none, mica.
std::string_view cycle_theme(StudioState& state);
std::string_view cycle_glass_preset(StudioState& state);
std::string_view cycle_backdrop(StudioState& state);

}  // namespace vesk_welmo_common::studio
