/*
 * Describes the members of ThemeTokens as a table of name, type tag and byte offset, so that other
 * code can walk the tokens without naming them. The macros build that table at compile time, and a
 * second table of colours is filtered from it. theme_overrides walks the full table, compares two
 * token sets field by field and turns each difference into a name and a text value, which
 * overrides_text joins into lines. Reads go through the tag, so a table entry must state the
 * member's real type.
 */
#include "welmo-theme/tokens.hpp"

#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "welmo-core/stack_text.hpp"
#include "welmo-math/color.hpp"

namespace welmo_theme::tokens {
namespace {

static_assert(std::is_standard_layout_v<ThemeTokens>, "token offsets need a standard-layout record");
// The field helper narrows offsets to 16 bits; this bound ensures that no offset is cut off.
static_assert(sizeof(ThemeTokens) <= 0xFFFF);
// WT_AT adds i * sizeof(T) to the start of the list, which is right only if the array holds its
// elements without extra space.
static_assert(sizeof(std::array<float, 4>) == 4 * sizeof(float), "list elements are found by stride");

// T is spelled out in the table and becomes the type tag. The tag later decides how the bytes at
// the offset are read, so it has to agree with the declared type of the member.
template <class T>
constexpr TokenField field(std::string_view name, std::size_t offset) {
  return {name, token_type_of<T>(), static_cast<std::uint16_t>(offset)};
}

// A plain or grouped member: its name is its spelling ("glass_surface_0.fill_top").
#define WT_FIELD(T, member) field<T>(#member, offsetof(ThemeTokens, member))
// One element of a list member: "chart_series.3".
#define WT_AT(T, list, i) field<T>(#list "." #i, offsetof(ThemeTokens, list) + (i) * sizeof(T))
// Expands to the eight tokens of one surface. The group name is substituted before WT_FIELD turns
// it into text, which is how the full dotted name ends up in the table.
#define WT_GLASS(g)                                                                                     \
  WT_FIELD(std::uint32_t, g.fill_top), WT_FIELD(std::uint32_t, g.fill_bottom),                          \
      WT_FIELD(std::uint32_t, g.rim_zenith), WT_FIELD(std::uint32_t, g.rim_nadir),                      \
      WT_FIELD(float, g.shadow_sigma), WT_FIELD(float, g.shadow_offset_y),                              \
      WT_FIELD(std::uint8_t, g.shadow_alpha), WT_FIELD(float, g.noise_dither_strength)
#define WT_TONE(g)                                                                                      \
  WT_FIELD(std::uint32_t, g.dot), WT_FIELD(std::uint32_t, g.text), WT_FIELD(std::uint32_t, g.glass_tint), \
      WT_FIELD(std::uint32_t, g.rim_tint)
#define WT_SPRING(g) WT_FIELD(float, g.omega0), WT_FIELD(float, g.zeta)

using Color = std::uint32_t;

// The token table, in its binding order.
constexpr TokenField kFields[] = {
    WT_FIELD(bool, is_high_contrast),
    WT_FIELD(ColorBlindMode, color_blind_mode),
    WT_FIELD(bool, reduced_motion),
    WT_FIELD(bool, reduced_transparency),

    WT_FIELD(Color, bg_canvas),
    WT_FIELD(Color, bg_well_recessed),
    WT_FIELD(Color, rim_well_inner_dark),
    WT_FIELD(Color, rim_outer_abyss),
    WT_FIELD(Color, border_hairline),
    WT_FIELD(Color, border_row_whisper),

    WT_GLASS(glass_surface_0),
    WT_GLASS(glass_surface_1),
    WT_GLASS(glass_surface_2),
    WT_GLASS(glass_surface_3),
    WT_GLASS(glass_floating),

    WT_FIELD(Color, ink_primary),
    WT_FIELD(Color, ink_secondary),
    WT_FIELD(Color, ink_muted),
    WT_FIELD(Color, ink_disabled),
    WT_FIELD(Color, ink_on_pearl),

    WT_FIELD(Color, accent_ash_pearl),
    WT_FIELD(Color, accent_glacial),
    WT_FIELD(Color, accent_glacial_glow),

    WT_TONE(emerald),
    WT_TONE(amber),
    WT_TONE(crimson),
    WT_TONE(glacial_info),

    WT_FIELD(Color, overlay_scrim),
    WT_FIELD(Color, tooltip_bg),
    WT_FIELD(Color, tooltip_fg),

    WT_FIELD(Color, diff_added_bg),
    WT_FIELD(Color, diff_removed_bg),

    WT_AT(Color, chart_series, 0),
    WT_AT(Color, chart_series, 1),
    WT_AT(Color, chart_series, 2),
    WT_AT(Color, chart_series, 3),
    WT_AT(Color, chart_series, 4),
    WT_AT(Color, chart_series, 5),
    WT_AT(Color, chart_series, 6),
    WT_AT(Color, chart_series, 7),

    WT_FIELD(Color, focus_ring_color),
    WT_FIELD(float, focus_ring_width),

    WT_FIELD(Color, selection_bg),
    WT_FIELD(Color, selection_fg),
    WT_FIELD(Color, caret_color),
    WT_FIELD(Color, scrollbar_track),
    WT_FIELD(Color, scrollbar_thumb),
    WT_FIELD(Color, scrollbar_thumb_hover),
    WT_FIELD(Color, link_color),
    WT_FIELD(Color, code_bg),

    WT_AT(float, control_heights, 0),
    WT_AT(float, control_heights, 1),
    WT_AT(float, control_heights, 2),
    WT_AT(float, control_heights, 3),
    WT_AT(float, squircle_radii, 0),
    WT_AT(float, squircle_radii, 1),
    WT_AT(float, squircle_radii, 2),
    WT_AT(float, squircle_radii, 3),
    WT_FIELD(float, radius_popover),
    WT_FIELD(float, radius_modal),
    WT_FIELD(float, menu_bar_height),
    WT_FIELD(float, window_title_height),
    WT_FIELD(float, row_height),
    WT_FIELD(float, text_scale),
    WT_FIELD(float, density_scale),
    WT_FIELD(float, tv_focus_scale),
    WT_FIELD(float, disabled_opacity),

    WT_SPRING(spring_micro),
    WT_SPRING(spring_snappy),
    WT_SPRING(spring_spatial),

    WT_FIELD(bool, enable_frosted_backdrop),
    WT_FIELD(bool, enable_liquid_glass),

    WT_FIELD(float, glass_liquid.vibrancy_saturation),
    WT_FIELD(float, glass_liquid.refraction_px),
    WT_FIELD(float, glass_liquid.dispersion_px),
    WT_FIELD(float, glass_liquid.bevel_width_px),
    WT_FIELD(float, glass_liquid.fresnel_gain),
    WT_FIELD(float, glass_liquid.adaptive_luma),
    WT_FIELD(float, glass_liquid.scale_factor),
    WT_FIELD(float, glass_liquid.blur_spread),

    WT_AT(float, font_sizes, 0),
    WT_AT(float, font_sizes, 1),
    WT_AT(float, font_sizes, 2),
    WT_AT(float, font_sizes, 3),
    WT_AT(float, font_sizes, 4),
    WT_FIELD(float, line_height_ratio),
    WT_AT(float, space_scale, 0),
    WT_AT(float, space_scale, 1),
    WT_AT(float, space_scale, 2),
    WT_AT(float, space_scale, 3),
    WT_AT(float, space_scale, 4),
    WT_AT(float, space_scale, 5),
};

#undef WT_SPRING
#undef WT_TONE
#undef WT_GLASS
#undef WT_AT
#undef WT_FIELD

// Keeps the order of the full table. Since this runs at compile time, one colour too many would
// write past the array and stop the build, so kColorTokenCount has to change along with the table.
constexpr auto kColorFields = [] {
  std::array<TokenField, kColorTokenCount> out{};
  std::size_t n = 0;
  for (const TokenField& f : kFields)
    if (f.type == TokenType::Color) out[n++] = f;
  return out;
}();
// With too few colours the last entry keeps its empty name and this fails; it also fails if
// another colour is placed after code_bg. The count is 6 canvas, 20 glass, 5 ink, 3 accent, 16
// status, 3 overlay, 2 diff, 8 chart, 1 focus and 8 text and scrolling colours.
static_assert(kColorFields.back().name == "code_bg", "the table holds exactly 72 colours");

// Whether a token of `a` counts as changed against `b` in the override list.
bool differs(const TokenField& f, const ThemeTokens& a, const ThemeTokens& b) {
  // There is no default case, so a compiler that warns about unhandled enum values can point out a
  // newly added type here and in value_text.
  switch (f.type) {
    case TokenType::Flag:
      return f.ref<bool>(a) != f.ref<bool>(b);
    case TokenType::ColorBlindMode:
      return f.ref<ColorBlindMode>(a) != f.ref<ColorBlindMode>(b);
    case TokenType::Color:
      // Compares the packed value exactly, so a change in alpha alone counts as a difference.
      return f.ref<std::uint32_t>(a) != f.ref<std::uint32_t>(b);
    case TokenType::Float:
      // In double the difference is exact. False for NaN on either side and
      // for two equal infinities.
      return std::fabs(double{f.ref<float>(a)} - double{f.ref<float>(b)}) > 1e-5;
    case TokenType::Byte:
      return f.ref<std::uint8_t>(a) != f.ref<std::uint8_t>(b);
  }
  return false;
}

std::string value_text(const TokenField& f, const ThemeTokens& t) {
  switch (f.type) {
    case TokenType::Flag:
      return f.ref<bool>(t) ? "true" : "false";
    case TokenType::ColorBlindMode:
      return std::string(color_blind_mode_name(f.ref<ColorBlindMode>(t)));
    case TokenType::Color:
      return welmo_math::color::color_to_hex(f.ref<std::uint32_t>(t));
    case TokenType::Float:
      // The view points into a temporary, so it is copied into a string within the same
      // expression, before the temporary goes away.
      return std::string(welmo_core::stack_text::format_f32(f.ref<float>(t)).view());
    case TokenType::Byte:
      // fmt prints an unsigned char as a number, so a shadow alpha of 108 becomes "108" and not a
      // letter.
      return fmt::format("{}", f.ref<std::uint8_t>(t));
  }
  return {};
}

}  // namespace

std::string_view color_blind_mode_name(ColorBlindMode mode) noexcept {
  switch (mode) {
    case ColorBlindMode::None:
      return "none";
    case ColorBlindMode::Protanopia:
      return "protanopia";
    case ColorBlindMode::Deuteranopia:
      return "deuteranopia";
    case ColorBlindMode::Tritanopia:
      return "tritanopia";
  }
  // Reached for a value outside the enum, which is thus reported like None.
  return "none";
}

// The table is static, so the span and the names in it stay valid for the whole run. The position
// of an entry is part of the binding order, so inserting one shifts those after it.
std::span<const TokenField> token_fields() noexcept { return kFields; }

std::span<const TokenField, kColorTokenCount> color_token_fields() noexcept { return kColorFields; }

// Lists the differing tokens in table order with the values of current; base serves for comparison
// alone. Members without a table entry, such as variant and form_factor, are not compared, so sets
// that differ just there give an empty list.
std::vector<TokenOverride> theme_overrides(const ThemeTokens& current, const ThemeTokens& base) {
  std::vector<TokenOverride> out;
  for (const TokenField& f : kFields)
    if (differs(f, current, base)) out.push_back({f.name, value_text(f, current)});
  return out;
}

// Writes a heading and then one line per override, such as reduced_motion=true. An empty list
// yields the heading by itself. Names and values are written as they are, without quoting.
std::string overrides_text(std::span<const TokenOverride> overrides) {
  std::string out = "// Welmo ThemeTokens Overrides\n";
  for (const TokenOverride& o : overrides) {
    out += o.name;
    out += '=';
    out += o.value;
    out += '\n';
  }
  return out;
}

}  // namespace welmo_theme::tokens
