#pragma once
// The built-in theme presets (a 16-colour palette each), the accents that
// replace a preset's accent colours, the glass presets that pick the
// liquid-glass material, and the derivation of a complete token set from
// them. The application's appearance preferences store a theme id, an accent
// id and a glass preset name; resolve_theme_preset, parse_glass_preset and
// theme_from_preset turn them into the tokens it shows, in that order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "welmo-theme/tokens.hpp"

namespace welmo_theme::presets {

// Palette slots by role.
enum PaletteSlot : std::uint8_t {
  kSlotCanvas = 0,
  kSlotWell = 1,  // also the background most text is checked against
  kSlotSurface = 2,
  kSlotRaised = 3,
  kSlotSelection = 4,  // translucent accent
  kSlotBorder = 5,
  kSlotBorderStrong = 6,
  kSlotInkPrimary = 7,
  kSlotInkSecondary = 8,
  kSlotInkMuted = 9,
  kSlotAccent = 10,
  kSlotOnAccent = 11,  // ink on accent and pearl fills
  kSlotAccentSoft = 12,
  kSlotSuccess = 13,
  kSlotWarning = 14,
  kSlotDanger = 15,
};

struct ThemePreset {
  std::string_view id;
  std::string_view display_name;
  std::array<std::uint32_t, 16> palette{};
  bool is_light = false;
  bool is_high_contrast = false;

  // 2 x is_high_contrast + is_light: the run options' initial theme.
  [[nodiscard]] constexpr tokens::ThemeVariant variant() const noexcept {
    return static_cast<tokens::ThemeVariant>(2 * is_high_contrast + is_light);
  }
};

// Replaces palette slots 10, 11 and 12 of a preset.
struct AccentPreset {
  std::string_view id;
  std::string_view display_name;
  std::uint32_t accent = 0;
  std::uint32_t on_accent = 0;
  std::uint32_t accent_soft = 0;
};

enum class GlassPreset : std::uint8_t {
  Standard = 0,
  ClearCrystal = 1,
  IridescentPrism = 2,
  DeepSmoked = 3,
  FrostedToolbar = 4,
  FrostedCard = 5,
  Off = 6,
};

// The 16 presets and the 10 accents, in table order ("obsidian" first).
[[nodiscard]] std::span<const ThemePreset, 16> theme_presets() noexcept;
[[nodiscard]] std::span<const AccentPreset, 10> accent_presets() noexcept;

// The first entry whose id equals `id` ignoring ASCII case, or null.
[[nodiscard]] const ThemePreset* find_theme_preset(std::span<const ThemePreset> table, std::string_view id) noexcept;
[[nodiscard]] const AccentPreset* find_accent_preset(std::span<const AccentPreset> table,
                                                     std::string_view id) noexcept;

// The preset named by `theme_id` (ASCII case ignored), else "obsidian"; an
// accent id other than none, empty or "default" replaces slots 10-12 with
// that accent's colours when it names one.
[[nodiscard]] ThemePreset resolve_theme_preset(std::string_view theme_id,
                                               std::optional<std::string_view> accent_id) noexcept;

// The liquid-glass material of a glass preset: Standard has a light and a
// dark row, Off holds the values of the opaque sets; a byte outside the enum
// reads as Standard. Whether the preset turns liquid glass on (all but Off).
[[nodiscard]] tokens::DavazeZirov glass_material(GlassPreset preset, bool light) noexcept;
[[nodiscard]] bool glass_enabled(GlassPreset preset) noexcept;

// Trimmed of Unicode white space and ASCII-lower-cased, then matched against
// the preset names and their aliases; anything else is Standard.
[[nodiscard]] GlassPreset parse_glass_preset(std::string_view text) noexcept;

// A complete token set from a resolved preset. From `previous` (may be null)
// it keeps the metrics, type sizes, form factor and accessibility flags; a
// high-contrast preset or a previous set with reduced transparency gets
// opaque glass and no liquid glass whatever `glass` says.
[[nodiscard]] tokens::ThemeTokens theme_from_preset(const ThemePreset& preset, const tokens::ThemeTokens* previous,
                                            GlassPreset glass) noexcept;

}  // namespace welmo_theme::presets
