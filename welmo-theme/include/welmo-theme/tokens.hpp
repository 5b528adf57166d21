#pragma once
// The theme's token record: the one place every widget, the runner and the
// developer tools take colours, glass materials, sizes, radii, spring
// constants and accessibility flags from.
//
// Every leaf value has a flattened name, its group and field joined by a dot
// ("glass_surface_0.fill_top", "spring_micro.omega0") or a list name and an
// index ("font_sizes.0"). token_fields() lists them once, in token-table
// order, with their type and place in the record; the override list, theme
// blending and the token editor walk that table instead of naming fields
// again. Three bytes have no name and are never listed: `variant`,
// `form_factor` and `extra_effects`.
//
// Colours are packed 32-bit sRGB with straight alpha, red in bits 0-7, green
// 8-15, blue 16-23, alpha 24-31 (in memory R, G, B, A). Sizes are logical
// pixels; scales are plain factors; opacities and strengths are 0..1.
//
// This `GlassSurface` is a theme material level; welmo_core's display-list
// GlassSurface (a surface drawn this frame) is a different record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "oslayer/invariant.hpp"

namespace welmo_theme::tokens {

// Always 2 x is_high_contrast + (1 when the palette is light).
enum class ThemeVariant : std::uint8_t { Dark = 0, Light = 1, HighContrast = 2, HighContrastLight = 3 };
enum class ColorBlindMode : std::uint8_t { None = 0, Protanopia = 1, Deuteranopia = 2, Tritanopia = 3 };
// The same values as the run options' form factor (4 there means automatic).
enum class FormFactor : std::uint8_t { Desktop = 0, Phone = 1, Tablet = 2, Tv = 3 };

// "none", "protanopia", "deuteranopia", "tritanopia"; "none" for a byte
// outside the enum.
[[nodiscard]] std::string_view color_blind_mode_name(ColorBlindMode mode) noexcept;

// One glass material level.
struct GlassSurface {
  std::uint32_t fill_top = 0;     // top of the vertical fill gradient
  std::uint32_t fill_bottom = 0;  // bottom of the gradient
  std::uint32_t rim_zenith = 0;   // upper rim highlight
  std::uint32_t rim_nadir = 0;    // lower rim
  float shadow_sigma = 0;         // blur radius of the drop shadow
  float shadow_offset_y = 0;      // downward offset of the shadow
  std::uint8_t shadow_alpha = 0;  // 0..255 opacity of the shadow
  float noise_dither_strength = 0;
  friend bool operator==(const GlassSurface&, const GlassSurface&) = default;
};

// One status colour family.
struct StatusTone {
  std::uint32_t dot = 0;         // solid indicator
  std::uint32_t text = 0;        // text on glass
  std::uint32_t glass_tint = 0;  // translucent fill tint
  std::uint32_t rim_tint = 0;    // translucent rim tint
  friend bool operator==(const StatusTone&, const StatusTone&) = default;
};

// The liquid-glass material (the `glass_liquid` group).
struct DavazeZirov {
  float vibrancy_saturation = 0;
  float refraction_px = 0;
  float dispersion_px = 0;
  float bevel_width_px = 0;
  float fresnel_gain = 0;
  float adaptive_luma = 0;
  float scale_factor = 0;
  float blur_spread = 0;
  friend bool operator==(const DavazeZirov&, const DavazeZirov&) = default;
};

// A spring of the animations: natural angular frequency and damping ratio.
struct SpringParams {
  float omega0 = 0;
  float zeta = 0;
  friend bool operator==(const SpringParams&, const SpringParams&) = default;
};

// A value-initialised record is all zeros; the real sets come from dark(),
// light() and base_variant(). Fields are in token-table order; the five
// leading bytes are the variant and the accessibility flags.
struct ThemeTokens {
  ThemeVariant variant = ThemeVariant::Dark;
  bool is_high_contrast = false;
  ColorBlindMode color_blind_mode = ColorBlindMode::None;
  bool reduced_motion = false;        // transitions skipped, springs stiffened
  bool reduced_transparency = false;  // translucent glass drawn solid

  std::uint32_t bg_canvas = 0;
  std::uint32_t bg_well_recessed = 0;
  std::uint32_t rim_well_inner_dark = 0;
  std::uint32_t rim_outer_abyss = 0;
  std::uint32_t border_hairline = 0;
  std::uint32_t border_row_whisper = 0;

  GlassSurface glass_surface_0;  // flattest
  GlassSurface glass_surface_1;
  GlassSurface glass_surface_2;
  GlassSurface glass_surface_3;
  GlassSurface glass_floating;

  std::uint32_t ink_primary = 0;
  std::uint32_t ink_secondary = 0;
  std::uint32_t ink_muted = 0;
  std::uint32_t ink_disabled = 0;
  std::uint32_t ink_on_pearl = 0;  // ink on pearl and accent fills

  std::uint32_t accent_ash_pearl = 0;
  std::uint32_t accent_glacial = 0;
  std::uint32_t accent_glacial_glow = 0;

  StatusTone emerald;       // success
  StatusTone amber;         // warning
  StatusTone crimson;       // danger
  StatusTone glacial_info;  // information

  std::uint32_t overlay_scrim = 0;
  std::uint32_t tooltip_bg = 0;
  std::uint32_t tooltip_fg = 0;

  std::uint32_t diff_added_bg = 0;
  std::uint32_t diff_removed_bg = 0;

  std::array<std::uint32_t, 8> chart_series{};

  std::uint32_t focus_ring_color = 0;
  float focus_ring_width = 0;

  std::uint32_t selection_bg = 0;
  std::uint32_t selection_fg = 0;
  std::uint32_t caret_color = 0;
  std::uint32_t scrollbar_track = 0;
  std::uint32_t scrollbar_thumb = 0;
  std::uint32_t scrollbar_thumb_hover = 0;
  std::uint32_t link_color = 0;
  std::uint32_t code_bg = 0;

  std::array<float, 4> control_heights{};  // by size index, smallest first
  std::array<float, 4> squircle_radii{};
  float radius_popover = 0;
  float radius_modal = 0;
  float menu_bar_height = 0;
  float window_title_height = 0;
  float row_height = 0;
  float text_scale = 0;      // multiplier of all font sizes
  float density_scale = 0;   // UI density multiplier
  float tv_focus_scale = 0;  // scale of a focused control on a tv
  float disabled_opacity = 0;

  SpringParams spring_micro;
  SpringParams spring_snappy;
  SpringParams spring_spatial;

  bool enable_frosted_backdrop = false;
  bool enable_liquid_glass = false;

  DavazeZirov glass_liquid;

  std::array<float, 5> font_sizes{};
  float line_height_ratio = 0;
  std::array<float, 6> space_scale{};

  FormFactor form_factor = FormFactor::Desktop;  // changed only by set_form_factor
  bool extra_effects = false;                    // false in the high-contrast sets

  [[nodiscard]] static ThemeTokens dark() noexcept;
  [[nodiscard]] static ThemeTokens light() noexcept;
  // The default set of a variant: dark, light, high contrast (from dark) or
  // high-contrast light (from light). The flag asks for the high-contrast
  // set of a dark or light variant; a byte outside the enum counts as dark.
  // Other parts of the UI call this the tokens "for a mode".
  [[nodiscard]] static ThemeTokens base_variant(ThemeVariant variant, bool high_contrast = false) noexcept;

  // Switches to another form factor: leaves the old one (restoring the
  // metrics it changed) and enters the new one. Setting the current form
  // factor again changes nothing; density_scale is never touched.
  void set_form_factor(FormFactor to) noexcept;

  // Makes `accent` the accent colour, opaque, moving its lightness first when
  // it does not reach the required contrast ratio against bg_canvas (7 for
  // the high-contrast sets, else 4.5); the glow, focus ring, selection,
  // caret and link colours follow it. No other token changes.
  void set_accent(std::uint32_t accent) noexcept;
  // A copy of these tokens with set_accent applied.
  [[nodiscard]] ThemeTokens with_accent(std::uint32_t accent) const noexcept;

  // Token by token; a NaN token never equals itself.
  friend bool operator==(const ThemeTokens&, const ThemeTokens&) = default;
};

// ---------------------------------------------------------------------------
// The field table

enum class TokenType : std::uint8_t {
  Flag,            // bool
  ColorBlindMode,  // ColorBlindMode
  Color,           // std::uint32_t
  Float,           // float
  Byte,            // std::uint8_t (the glass shadow alphas)
};

template <class T>
inline constexpr bool kIsTokenStorage =
    std::is_same_v<T, bool> || std::is_same_v<T, ColorBlindMode> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, float> || std::is_same_v<T, std::uint8_t>;

template <class T>
constexpr TokenType token_type_of() noexcept {
  if constexpr (std::is_same_v<T, bool>) return TokenType::Flag;
  else if constexpr (std::is_same_v<T, ColorBlindMode>) return TokenType::ColorBlindMode;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return TokenType::Color;
  else if constexpr (std::is_same_v<T, float>) return TokenType::Float;
  else return TokenType::Byte;
}

// One named token: its flattened name, its type and its byte offset in
// ThemeTokens. ref<T>() reaches the field; T must be the storage type of
// `type` (asking for another type is a broken invariant).
struct TokenField {
  std::string_view name;
  TokenType type;
  std::uint16_t offset;

  template <class T>
    requires kIsTokenStorage<T>
  [[nodiscard]] T& ref(ThemeTokens& tokens) const noexcept {
    OSLAYER_INVARIANT(type == token_type_of<T>(), "theme token read as another type");
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&tokens) + offset);
  }
  template <class T>
    requires kIsTokenStorage<T>
  [[nodiscard]] const T& ref(const ThemeTokens& tokens) const noexcept {
    OSLAYER_INVARIANT(type == token_type_of<T>(), "theme token read as another type");
    return *reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&tokens) + offset);
  }
};

// Every named token, in token-table order (72 of them are colours).
[[nodiscard]] std::span<const TokenField> token_fields() noexcept;
inline constexpr std::size_t kColorTokenCount = 72;
// The colour tokens alone, in token-table order.
[[nodiscard]] std::span<const TokenField, kColorTokenCount> color_token_fields() noexcept;

// ---------------------------------------------------------------------------
// Overrides

struct TokenOverride {
  std::string_view name;  // the table's name (static storage)
  std::string value;      // current's value as text
};

// One entry for every token of `current` that differs from `base`, in
// token-table order. Colours differ in any bit and are written #rrggbb
// (alpha 255) or #rrggbbaa; floats differ when |current - base| > 1e-5 (so
// NaN on either side never does) and are written as the shortest text that
// reads back to the same float, without exponent ("inf", "-inf" for the
// infinities); bytes are written in decimal, flags "true" or "false", the
// colour-blind mode by its name.
[[nodiscard]] std::vector<TokenOverride> theme_overrides(const ThemeTokens& current, const ThemeTokens& base);

// The override list as exported text: the header line
// "// Welmo ThemeTokens Overrides", then one "name=value" line per entry,
// every line ended by a line feed.
[[nodiscard]] std::string overrides_text(std::span<const TokenOverride> overrides);

}  // namespace welmo_theme::tokens
