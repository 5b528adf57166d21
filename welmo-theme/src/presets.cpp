// Preset tables and the derivation of a token set from a preset.

#include "welmo-theme/presets.hpp"

#include <algorithm>

#include "oslayer/bytes.hpp"
#include "oslayer/text.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/palette.hpp"

namespace welmo_theme::presets {
namespace {

using Color = std::uint32_t;

// Colours below are written #rrggbbaa as hex literals; the record keeps them
// with red in the low byte.
constexpr Color c(std::uint32_t rrggbbaa) { return oslayer::bytes::byteswap(rrggbbaa); }

// id, display name, palette slots 0-7 and 8-15, light, high contrast
constexpr ThemePreset kPresets[] = {
    {"obsidian", "Obsidian",
     {c(0x14161aff), c(0x0e1013ff), c(0x1b1e24ff), c(0x242932ff), c(0x38bdf838), c(0x252a33ff), c(0x39414fff), c(0xe6edf3ff),
      c(0xa8b4c4ff), c(0x6f7c8fff), c(0x38bdf8ff), c(0x0b0f17ff), c(0x38bdf82c), c(0x22c55eff), c(0xf59e0bff), c(0xef4444ff)},
     false, false},
    {"obsidian-ash", "Obsidian Ash",
     {c(0x0b0c0eff), c(0x0f1115ff), c(0x171a20ff), c(0x20252eff), c(0x58a6ff38), c(0x232831ff), c(0x373f4dff), c(0xeef2f6ff),
      c(0xa8b3c2ff), c(0x707c8cff), c(0x58a6ffff), c(0x0a0e16ff), c(0x58a6ff2c), c(0x34d399ff), c(0xfbbf24ff), c(0xf87171ff)},
     false, false},
    {"midnight", "Midnight",
     {c(0x0a0e17ff), c(0x0d121dff), c(0x151c2cff), c(0x1e293eff), c(0x38bdf838), c(0x212d44ff), c(0x344566ff), c(0xe8f0fcff),
      c(0xa0b2ceff), c(0x6b7e9cff), c(0x38bdf8ff), c(0x090f18ff), c(0x38bdf82c), c(0x22c55eff), c(0xf59e0bff), c(0xf43f5eff)},
     false, false},
    {"tokyo-night", "Tokyo Night",
     {c(0x1a1b26ff), c(0x16161eff), c(0x24283bff), c(0x2f3549ff), c(0x7aa2f73c), c(0x2f334dff), c(0x414868ff), c(0xc0caf5ff),
      c(0x9aa5ceff), c(0x6c769eff), c(0x7aa2f7ff), c(0x16161eff), c(0x7aa2f72e), c(0x9ece6aff), c(0xe0af68ff), c(0xf7768eff)},
     false, false},
    {"catppuccin-mocha", "Catppuccin Mocha",
     {c(0x1e1e2eff), c(0x181825ff), c(0x313244ff), c(0x45475aff), c(0x89b4fa3c), c(0x383a4eff), c(0x585b70ff), c(0xcdd6f4ff),
      c(0xa6adc8ff), c(0x7f849cff), c(0x89b4faff), c(0x181825ff), c(0x89b4fa2e), c(0xa6e3a1ff), c(0xf9e2afff), c(0xf38ba8ff)},
     false, false},
    {"nord", "Nord",
     {c(0x2e3440ff), c(0x242933ff), c(0x3b4252ff), c(0x434c5eff), c(0x88c0d040), c(0x434c5eff), c(0x5e6a81ff), c(0xeceff4ff),
      c(0xd8dee9ff), c(0x94a3b8ff), c(0x88c0d0ff), c(0x242933ff), c(0x88c0d02e), c(0xa3be8cff), c(0xebcb8bff), c(0xbf616aff)},
     false, false},
    {"dracula", "Dracula",
     {c(0x282a36ff), c(0x21222cff), c(0x343746ff), c(0x44475aff), c(0xbd93f93e), c(0x44475aff), c(0x6272a4ff), c(0xf8f8f2ff),
      c(0xc4c8daff), c(0x8a95b8ff), c(0xbd93f9ff), c(0x21222cff), c(0xbd93f92e), c(0x50fa7bff), c(0xffb86cff), c(0xff5555ff)},
     false, false},
    {"kanagawa-wave", "Kanagawa Wave",
     {c(0x1f1f28ff), c(0x16161dff), c(0x2a2a37ff), c(0x363646ff), c(0x7e9cd83e), c(0x363646ff), c(0x54546dff), c(0xdcd7baff),
      c(0xbeb9a0ff), c(0x878678ff), c(0x7e9cd8ff), c(0x16161dff), c(0x7e9cd82e), c(0x98bb6cff), c(0xe6c384ff), c(0xe46876ff)},
     false, false},
    {"rose-pine", "Rosé Pine",
     {c(0x191724ff), c(0x1f1d2eff), c(0x26233aff), c(0x322f4aff), c(0xc4a7e73c), c(0x393552ff), c(0x524f67ff), c(0xe0def4ff),
      c(0xafabc8ff), c(0x908caaff), c(0xc4a7e7ff), c(0x191724ff), c(0xc4a7e72e), c(0x9ccfd8ff), c(0xf6c177ff), c(0xeb6f92ff)},
     false, false},
    {"one-dark-pro", "One Dark Pro",
     {c(0x282c34ff), c(0x21252bff), c(0x323842ff), c(0x3e4451ff), c(0x61afef3c), c(0x383e4aff), c(0x4f5868ff), c(0xd7dae0ff),
      c(0xabb2bfff), c(0x7d8696ff), c(0x61afefff), c(0x21252bff), c(0x61afef2e), c(0x98c379ff), c(0xe5c07bff), c(0xe06c75ff)},
     false, false},
    {"gruvbox-dark", "Gruvbox Dark",
     {c(0x282828ff), c(0x1d2021ff), c(0x3c3836ff), c(0x504945ff), c(0xfabd2f38), c(0x443f3cff), c(0x665c54ff), c(0xebdbb2ff),
      c(0xd5c4a1ff), c(0xa89984ff), c(0xfabd2fff), c(0x1d2021ff), c(0xfabd2f2e), c(0xb8bb26ff), c(0xfe8019ff), c(0xfb4934ff)},
     false, false},
    {"github-dark-dimmed", "GitHub Dimmed",
     {c(0x22272eff), c(0x1c2128ff), c(0x2d333bff), c(0x373e47ff), c(0x539bf53c), c(0x373e47ff), c(0x545d68ff), c(0xcdd9e5ff),
      c(0xa0aebcff), c(0x768390ff), c(0x539bf5ff), c(0x1c2128ff), c(0x539bf52e), c(0x57ab5aff), c(0xc69026ff), c(0xe5534bff)},
     false, false},
    {"high-contrast", "High Contrast",
     {c(0x000000ff), c(0x0a0c10ff), c(0x161a22ff), c(0x262c3aff), c(0x6ed2ff56), c(0x8492a8ff), c(0xf0f4f8ff), c(0xffffffff),
      c(0xe2e8f0ff), c(0xc2ccdaff), c(0x6ed2ffff), c(0x000000ff), c(0x6ed2ff40), c(0x4ade80ff), c(0xfde047ff), c(0xff7070ff)},
     false, true},
    {"polar-light", "Polar Light",
     {c(0xf8fafcff), c(0xf1f5f9ff), c(0xffffffff), c(0xe2e8f0ff), c(0x2563eb28), c(0xd6dee8ff), c(0xa4b2c4ff), c(0x0f172aff),
      c(0x334155ff), c(0x64748bff), c(0x0284c7ff), c(0xffffffff), c(0x0284c724), c(0x16a34aff), c(0xd97706ff), c(0xdc2626ff)},
     true, false},
    {"catppuccin-latte", "Catppuccin Latte",
     {c(0xeff1f5ff), c(0xe6e9efff), c(0xffffffff), c(0xd6dae4ff), c(0x1e66f52a), c(0xccd0daff), c(0x9ca0b0ff), c(0x4c4f69ff),
      c(0x5c5f77ff), c(0x7c7f93ff), c(0x1e66f5ff), c(0xffffffff), c(0x1e66f524), c(0x40a02bff), c(0xdf8e1dff), c(0xd20f39ff)},
     true, false},
    {"high-contrast-light", "High Contrast Light",
     {c(0xffffffff), c(0xf6f8faff), c(0xffffffff), c(0xe2e8f0ff), c(0x0048a830), c(0x475569ff), c(0x0f172aff), c(0x000000ff),
      c(0x141c28ff), c(0x334155ff), c(0x0052b4ff), c(0xffffffff), c(0x0052b428), c(0x0c7032ff), c(0x9a4e00ff), c(0xb4101cff)},
     true, true},
};

// id, display name, accent (slot 10), ink on accent (11), soft accent (12)
constexpr AccentPreset kAccents[] = {
    {"sky", "Sky", c(0x38bdf8ff), c(0x0b0f17ff), c(0x38bdf82c)},
    {"emerald", "Emerald", c(0x10b981ff), c(0x06140fff), c(0x10b9812c)},
    {"amber", "Amber", c(0xf59e0bff), c(0x180f04ff), c(0xf59e0b2c)},
    {"rose", "Rose", c(0xf43f5eff), c(0xfff5f7ff), c(0xf43f5e2c)},
    {"violet", "Violet", c(0x8b5cf6ff), c(0xf8fafcff), c(0x8b5cf62c)},
    {"teal", "Teal", c(0x14b8a6ff), c(0x061413ff), c(0x14b8a62c)},
    {"indigo", "Indigo", c(0x6366f1ff), c(0xf8fafcff), c(0x6366f12c)},
    {"orange", "Orange", c(0xf97316ff), c(0x170c05ff), c(0xf973162c)},
    {"crimson", "Crimson", c(0xef4444ff), c(0xfff5f5ff), c(0xef44442c)},
    {"lime", "Lime", c(0x84cc16ff), c(0x0f1705ff), c(0x84cc162c)},
};

// One fixed replacement for the colours that carry meaning: the chart plus the four status
// families. Step 9 of theme_from_preset copies a whole set over the derived values, so a new
// status family there needs a member here and a value in each row of kColorBlind.
struct ColorBlindSet {
  std::array<Color, 8> chart;
  tokens::StatusTone emerald, amber, crimson, glacial_info;  // dot, text, glass tint, rim tint
};

// Two rows per kind of colour blindness, light before dark. The rows are picked through the four
// index constants below, so moving a row means changing its constant too. The tint alphas are
// written out here because these tones bypass derive_status_tone.
constexpr ColorBlindSet kColorBlind[] = {
    {{c(0x0058c4ff), c(0xa66200ff), c(0x008e7cff), c(0xc45600ff), c(0xa41860ff), c(0x0269a4ff), c(0x7c1448ff), c(0x1d4ed8ff)}, {c(0x008e7cff), c(0x005244ff), c(0x009e731a), c(0x008e7c48)}, {c(0xc47800ff), c(0x703e00ff), c(0xe69f001a), c(0xc4780048)}, {c(0xa41860ff), c(0x7c1448ff), c(0xcc79a71c), c(0xa418604c)}, {c(0x0058c4ff), c(0x003e8eff), c(0x0072b21a), c(0x0058c448)}},  // protanopia or deuteranopia, light
    {{c(0x4098ffff), c(0xfde047ff), c(0x38e0d0ff), c(0xfb923cff), c(0xd84e80ff), c(0x93c5fdff), c(0xf9a8d4ff), c(0xbae6fdff)}, {c(0x38e0d0ff), c(0x6eeee0ff), c(0x38e0d01c), c(0x38e0d048)}, {c(0xfde047ff), c(0xfef08aff), c(0xfde0471c), c(0xfde04748)}, {c(0xd84e80ff), c(0xf9a8d4ff), c(0xd84e8020), c(0xd84e8050)}, {c(0x4098ffff), c(0x93d5fdff), c(0x4098ff1c), c(0x4098ff48)}},  // protanopia or deuteranopia, dark
    {{c(0x009248ff), c(0xc02a18ff), c(0x1c30e0ff), c(0xa65c00ff), c(0x026c4cff), c(0x991414ff), c(0x025890ff), c(0x783008ff)}, {c(0x00a854ff), c(0x02522aff), c(0x10b9691a), c(0x00924848)}, {c(0xa65c00ff), c(0x703800ff), c(0xe69f001a), c(0xa65c0048)}, {c(0xc02a18ff), c(0x8c180cff), c(0xd55e001c), c(0xc02a184c)}, {c(0x1c30e0ff), c(0x1c2c98ff), c(0x4f5cf11a), c(0x1c30e048)}},  // tritanopia, light
    {{c(0x38e86cff), c(0xfb7160ff), c(0x5288ffff), c(0xfde047ff), c(0x6ee7b7ff), c(0xf87171ff), c(0x93c5fdff), c(0xfcd34dff)}, {c(0x38e86cff), c(0x86efacff), c(0x38e86c1c), c(0x38e86c48)}, {c(0xfde047ff), c(0xfef08aff), c(0xfde0471c), c(0xfde04748)}, {c(0xfb7160ff), c(0xfea89cff), c(0xfb71601e), c(0xfb71604c)}, {c(0x5288ffff), c(0x93c5fdff), c(0x5288ff1e), c(0x5288ff48)}},  // tritanopia, dark
};
constexpr std::size_t kRedGreenLight = 0, kRedGreenDark = 1, kBlueYellowLight = 2, kBlueYellowDark = 3;

// Pairs a material with its on/off switch, so that glass_material and glass_enabled read the same
// row and cannot drift apart.
struct GlassRow {
  tokens::DavazeZirov material;
  bool enabled;
};

// vibrancy, refraction, dispersion, bevel, fresnel, adaptive luma, scale, blur spread
constexpr GlassRow kStandardLight{{1.56f, 28, 2.2f, 22, 1.12f, 0.14f, 1, 0.62f}, true};
// Has to stand before kGlassRows, which copies it into its first row.
constexpr GlassRow kStandardDark{{1.62f, 30, 2.6f, 22, 1.22f, 0.1f, 1, 0.65f}, true};
// Indexed by the numeric value of GlassPreset, so the row order must follow the enum and a new
// preset needs its row at the matching place. The first row's material is not read, since
// glass_material handles Standard itself, but its enabled flag is what glass_enabled returns for
// Standard.
constexpr GlassRow kGlassRows[] = {
    kStandardDark,  // Standard: replaced by the light or dark row
    {{1.65f, 36, 3.6f, 24, 1.38f, 0, 1, 0.2f}, true},      // ClearCrystal
    {{1.92f, 36, 6.2f, 26, 1.48f, 0.04f, 1, 0.52f}, true},  // IridescentPrism
    {{1.44f, 18, 1.6f, 18, 0.88f, 0.34f, 1, 1.15f}, true},  // DeepSmoked
    {{1.35f, 14, 1, 14, 0.78f, 0.16f, 1, 0.85f}, true},     // FrostedToolbar
    {{1.55f, 28, 0, 24, 1.18f, 0.22f, 1, 0.72f}, true},     // FrostedCard
    {{1, 0, 0, 1, 0, 0, 1, 1}, false},                      // Off
};

// Swaps the alpha and keeps the colour. Red sits in the low byte, so alpha is the top one: slot 5
// of Obsidian, #252a33ff, is stored as 0xff332a25 and with alpha 0x60 becomes 0x60332a25. The old
// alpha is dropped, not multiplied in.
constexpr Color with_alpha(Color color, std::uint32_t alpha) { return (color & 0x00FFFFFFu) | alpha << 24; }

// Blends in OKLCH, unlike byte_mix, which works on the sRGB bytes. Callers that need a certain
// opacity wrap the result in with_alpha, so a translucent input such as slot 12 does not decide
// the opacity of a glass fill.
Color mix(Color x, Color y, float t) { return welmo_math::color::lerp_color_oklch(x, y, t); }

// Per-channel sRGB blend (w1 x a + w2 x b + 128) div 256 of the colour bytes.
Color byte_mix(Color a, std::uint32_t wa, Color b, std::uint32_t wb, std::uint32_t alpha) {
  // Starting with the alpha in place and the three colour bytes at zero lets the loop OR each
  // channel in. The alphas of a and b are ignored.
  Color out = alpha << 24;
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t ca = (a >> (8 * i)) & 0xFF, cb = (b >> (8 * i)) & 0xFF;
    // The weights must add up to 256, as 192 + 64 and 166 + 90 do. The largest result is then (256
    // * 255 + 128) >> 8 = 255; a bigger sum could spill into the next channel. For Polar Light's
    // code background, red is (192 * 241 + 64 * 248 + 128) >> 8 = 243.
    out |= ((wa * ca + wb * cb + 128) >> 8) << (8 * i);
  }
  return out;
}

// Writes the colour half of a surface; set_shadow writes the rest. theme_from_preset calls both
// for each of the five surfaces, so that no glass value is left over from the defaults.
void set_glass(tokens::GlassSurface& g, Color top, Color bottom, Color zenith, Color nadir) {
  g.fill_top = top;
  g.fill_bottom = bottom;
  g.rim_zenith = zenith;
  g.rim_nadir = nadir;
}

// The order of the three floats matters, as the compiler cannot tell them apart: sigma, vertical
// offset, then dither after the alpha. The alpha is a byte from 0 to 255, not a fraction.
void set_shadow(tokens::GlassSurface& g, float sigma, float offset_y, std::uint8_t alpha, float dither) {
  g.shadow_sigma = sigma;
  g.shadow_offset_y = offset_y;
  g.shadow_alpha = alpha;
  g.noise_dither_strength = dither;
}

}  // namespace

// The fixed extent ties the declaration to the table: adding or removing a row does not compile
// until the 16 here and in the header is changed as well. The table is static, so the span stays
// valid for the whole run.
std::span<const ThemePreset, 16> theme_presets() noexcept { return kPresets; }
std::span<const AccentPreset, 10> accent_presets() noexcept { return kAccents; }

// A linear search in which the first match wins, so a repeated id would hide the later row. The
// pointer leads into the caller's table, not into the span, and is good for as long as that table
// lives.
const ThemePreset* find_theme_preset(std::span<const ThemePreset> table, std::string_view id) noexcept {
  for (const ThemePreset& p : table)
    if (oslayer::text::eq_ignore_ascii_case(p.id, id)) return &p;
  // Null tells the caller that the id is unknown; resolve_theme_preset turns that into a fallback.
  return nullptr;
}

// Works like find_theme_preset, but here a null result makes resolve_theme_preset leave the
// theme's own accent alone.
const AccentPreset* find_accent_preset(std::span<const AccentPreset> table, std::string_view id) noexcept {
  for (const AccentPreset& a : table)
    if (oslayer::text::eq_ignore_ascii_case(a.id, id)) return &a;
  return nullptr;
}

// Cannot fail: unknown ids fall back instead of being reported. The result is a copy, so
// recolouring it leaves the table as it is. "nord" with "rose" gives the Nord palette with slots
// 10 to 12 replaced, while slot 4, the selection background, keeps Nord's own #88c0d040.
ThemePreset resolve_theme_preset(std::string_view theme_id, std::optional<std::string_view> accent_id) noexcept {
  const ThemePreset* found = find_theme_preset(kPresets, theme_id);
  // The first row of the table is the fallback, so changing the table's order would also change
  // what an unknown theme id yields.
  ThemePreset preset = found ? *found : kPresets[0];
  // The presence test has to come first, since the later two read through the optional. An absent
  // accent, an empty one and "default" in any ASCII case mean the same: keep the theme's accent.
  if (accent_id && !accent_id->empty() && !oslayer::text::eq_ignore_ascii_case(*accent_id, "default")) {
    if (const AccentPreset* accent = find_accent_preset(kAccents, *accent_id)) {
      // The three slots change together because the ink in slot 11 is chosen to be read on the
      // accent in slot 10, and slot 12 is the same accent with a low alpha.
      preset.palette[kSlotAccent] = accent->accent;
      preset.palette[kSlotOnAccent] = accent->on_accent;
      preset.palette[kSlotAccentSoft] = accent->accent_soft;
    }
  }
  return preset;
}

// Standard is the one preset whose material depends on the theme being light; the others ignore
// the light argument.
tokens::DavazeZirov glass_material(GlassPreset preset, bool light) noexcept {
  const auto i = static_cast<std::size_t>(preset);
  // The cast to an unsigned index lets one bound check catch every value outside the table,
  // including a negative one, which wraps to a huge number. Such values get the Standard material.
  if (preset == GlassPreset::Standard || i >= std::size(kGlassRows)) {
    return (light ? kStandardLight : kStandardDark).material;
  }
  return kGlassRows[i].material;
}

bool glass_enabled(GlassPreset preset) noexcept {
  const auto i = static_cast<std::size_t>(preset);
  // An unknown value counts as enabled, which matches glass_material giving it the Standard
  // material. The bound is tested first, so the table is not read with an index past its end.
  return i >= std::size(kGlassRows) || kGlassRows[i].enabled;
}

// Maps a free-form setting to a preset. " Frosted-Card " gives FrostedCard, but "clear crystal"
// with an inner space is not in the list and gives Standard, as do "standard" itself and an empty
// text. The caller cannot tell a misspelling from a wish for Standard.
GlassPreset parse_glass_preset(std::string_view text) noexcept {
  struct Alias {
    std::string_view name;
    GlassPreset preset;
  };
  // Separators are not normalised, so each accepted spelling has its own entry. Plain "frosted"
  // means the toolbar material, not the card.
  static constexpr Alias kAliases[] = {
      {"off", GlassPreset::Off},
      {"none", GlassPreset::Off},
      {"disabled", GlassPreset::Off},
      {"clear", GlassPreset::ClearCrystal},
      {"clearcrystal", GlassPreset::ClearCrystal},
      {"clear_crystal", GlassPreset::ClearCrystal},
      {"clear-crystal", GlassPreset::ClearCrystal},
      {"prism", GlassPreset::IridescentPrism},
      {"iridescent", GlassPreset::IridescentPrism},
      {"iridescent_prism", GlassPreset::IridescentPrism},
      {"iridescent-prism", GlassPreset::IridescentPrism},
      {"smoked", GlassPreset::DeepSmoked},
      {"deepsmoked", GlassPreset::DeepSmoked},
      {"deep_smoked", GlassPreset::DeepSmoked},
      {"deep-smoked", GlassPreset::DeepSmoked},
      {"frosted", GlassPreset::FrostedToolbar},
      {"frosted_toolbar", GlassPreset::FrostedToolbar},
      {"frosted-toolbar", GlassPreset::FrostedToolbar},
      {"subtle", GlassPreset::FrostedToolbar},
      {"card", GlassPreset::FrostedCard},
      {"frosted_card", GlassPreset::FrostedCard},
      {"frosted-card", GlassPreset::FrostedCard},
  };
  // Comparing ignoring ASCII case is the same as lower-casing first.
  const std::string_view trimmed = oslayer::text::trim_unicode_space(text);
  for (const Alias& a : kAliases)
    if (oslayer::text::eq_ignore_ascii_case(trimmed, a.name)) return a.preset;
  return GlassPreset::Standard;
}

// Derives a full token set in numbered steps whose order matters. Step 1 must come first because
// later steps read the reduced_transparency, reduced_motion and color_blind_mode it sets; step 6
// uses the ink from step 5; step 9 overwrites results of steps 7 and 8. The preset need not come
// from the table. A null previous means there is nothing to carry over.
tokens::ThemeTokens theme_from_preset(const ThemePreset& preset, const tokens::ThemeTokens* previous, GlassPreset glass) noexcept {
  const auto& P = preset.palette;
  const bool light = preset.is_light;
  const bool hc = preset.is_high_contrast;
  const tokens::ThemeTokens defaults = light ? tokens::ThemeTokens::light() : tokens::ThemeTokens::dark();
  // Starting from a full default set means that a token no step below assigns still has a sensible
  // light or dark value. The untouched defaults are kept for the chart in step 8.
  tokens::ThemeTokens t = defaults;

  // 1. What the previous set carries over: sizes and the user's accessibility wishes.
  if (previous) {
    // Colours are deliberately absent from this list, since they must come from the new preset.
    // The result is built in a separate local record, so previous may point to the very set the
    // caller is about to replace.
    const tokens::ThemeTokens& p = *previous;
    t.control_heights = p.control_heights;
    t.squircle_radii = p.squircle_radii;
    t.radius_popover = p.radius_popover;
    t.radius_modal = p.radius_modal;
    t.menu_bar_height = p.menu_bar_height;
    t.window_title_height = p.window_title_height;
    t.row_height = p.row_height;
    t.text_scale = p.text_scale;
    t.density_scale = p.density_scale;
    t.tv_focus_scale = p.tv_focus_scale;
    t.font_sizes = p.font_sizes;
    t.line_height_ratio = p.line_height_ratio;
    t.space_scale = p.space_scale;
    t.form_factor = p.form_factor;
    t.color_blind_mode = p.color_blind_mode;
    t.reduced_motion = p.reduced_motion;
    t.reduced_transparency = p.reduced_transparency;
    // Frosting needs transparency, so the flag is carried over only while reduced_transparency is
    // off.
    t.enable_frosted_backdrop = p.enable_frosted_backdrop && !p.reduced_transparency;
  } else {
    // Without a previous set these are written out, so the result does not hinge on what light()
    // or dark() put there.
    t.form_factor = tokens::FormFactor::Desktop;
    t.color_blind_mode = tokens::ColorBlindMode::None;
    t.reduced_motion = false;
    t.reduced_transparency = false;
    t.enable_frosted_backdrop = true;
  }
  // High contrast makes the glass opaque without setting reduced_transparency. The code background
  // and the tooltip in steps 6 and 8 test the flag itself, so they do not follow this value.
  const bool opaque = hc || t.reduced_transparency;

  // 2. Identity and flags.
  t.variant = preset.variant();
  t.is_high_contrast = hc;
  t.disabled_opacity = hc ? 0.55f : 0.45f;
  t.extra_effects = !hc;
  t.focus_ring_width = hc ? 2.5f : 2.0f;

  // 3. Canvas.
  t.bg_canvas = P[0];
  t.bg_well_recessed = P[1];
  // Starts between the two border slots and is then adjusted against the well, slot 1. The last
  // two arguments are the contrast targets, like ratio and lc in step 5, and are set much lower
  // outside high contrast so that hairlines stay quiet.
  t.border_hairline = hc ? palette::ensure_contrast(mix(P[5], P[6], 0.55f), P[1], 4.5f, 55)
                         : palette::ensure_contrast(mix(P[5], P[6], 0.55f), P[1], 2.2f, 28);
  // The high-contrast test comes first in these nested choices, so a preset that is both light and
  // high contrast gets 0xa0 here, not 0x78.
  t.border_row_whisper = with_alpha(P[5], hc ? 0xa0 : light ? 0x78 : 0x60);
  t.rim_well_inner_dark = hc ? (light ? c(0x0f172a60) : c(0x000000d2)) : (light ? c(0x0f172a2a) : c(0x000000aa));
  t.rim_outer_abyss = with_alpha(P[6], hc ? 0xdc : light ? 0x50 : 0xbe);

  // 4. Glass: fills and rims, then shadows.
  if (opaque) {
    // Alpha is forced to 0xff on every fill in this branch, even where the palette slot is already
    // solid, so opacity does not depend on what the preset holds. The rims come straight from the
    // border slots.
    set_glass(t.glass_surface_0, with_alpha(P[1], 0xff), with_alpha(mix(P[1], P[0], 0.25f), 0xff), P[6], P[5]);
    set_glass(t.glass_surface_1, with_alpha(mix(P[1], P[2], 0.55f), 0xff), with_alpha(P[1], 0xff), P[6], P[5]);
    set_glass(t.glass_surface_2, with_alpha(P[2], 0xff), with_alpha(mix(P[2], P[1], 0.35f), 0xff), P[6], P[5]);
    set_glass(t.glass_surface_3, with_alpha(P[3], 0xff), with_alpha(P[2], 0xff), P[6], P[5]);
    set_glass(t.glass_floating, with_alpha(P[2], 0xff), with_alpha(mix(P[1], P[2], 0.65f), 0xff), P[6], P[5]);
  } else if (light) {
    // The fills are translucent, for example 0xd2 = 210 of 255, about 82%. The rims are a
    // near-white upper edge and a faint dark lower one.
    set_glass(t.glass_surface_0, with_alpha(P[1], 0xd2), with_alpha(mix(P[1], P[0], 0.25f), 0xce), c(0xffffffe6),
              c(0x0f172a14));
    set_glass(t.glass_surface_1, with_alpha(mix(P[1], P[2], 0.55f), 0xba), with_alpha(P[1], 0xb8), c(0xfffffff2),
              c(0x0f172a1a));
    set_glass(t.glass_surface_2, with_alpha(P[2], 0xd8), with_alpha(mix(P[2], P[1], 0.35f), 0xd6), c(0xfffffffa),
              c(0x0f172a22));
    set_glass(t.glass_surface_3, with_alpha(P[3], 0xf0), with_alpha(P[2], 0xee), c(0xffffffff), c(0x0f172a28));
    // The floating surface is by far the most see-through, with 0x3e (about 24%) at the top and
    // 0x28 (about 16%) at the bottom. It also takes colour from slots 10 and 12, so a changed
    // accent shows in it.
    set_glass(t.glass_floating, with_alpha(mix(c(0xffffffff), P[2], 0.3f), 0x3e),
              with_alpha(mix(P[1], P[12], 0.14f), 0x28), c(0xffffffff), with_alpha(mix(P[10], c(0xffffffff), 0.65f), 0xb6));
  } else {
    // On dark themes the upper rim is a weak white whose alpha climbs from 0x1c to 0x4c over
    // surfaces 0 to 3, which sets higher surfaces apart.
    set_glass(t.glass_surface_0, with_alpha(P[1], 0xc4), with_alpha(mix(P[1], P[0], 0.25f), 0xc0), c(0xffffff1c),
              with_alpha(P[5], 0x6e));
    set_glass(t.glass_surface_1, with_alpha(mix(P[1], P[2], 0.55f), 0xb2), with_alpha(P[1], 0xae), c(0xffffff2c),
              c(0xffffff0e));
    set_glass(t.glass_surface_2, with_alpha(P[2], 0xc0), with_alpha(mix(P[2], P[1], 0.35f), 0xbc), c(0xffffff3c),
              c(0xffffff12));
    set_glass(t.glass_surface_3, with_alpha(P[3], 0xd4), with_alpha(P[2], 0xd0), c(0xffffff4c), c(0xffffff16));
    set_glass(t.glass_floating, with_alpha(mix(P[2], P[12], 0.14f), 0x2e), with_alpha(P[1], 0x1e), c(0xfffffffa),
              with_alpha(mix(P[10], c(0xffffffff), 0.52f), 0x7a));
  }
  // The stronger dither for floating glass applies only when it is see-through; an opaque one gets
  // the same value as the other surfaces.
  const float dither = light ? 0.5f : 0.72f;
  const float floating_dither = opaque ? dither : light ? 0.55f : 0.85f;
  // The lowest surface casts no shadow, but the call is still needed to set its dither and to
  // clear any default shadow.
  set_shadow(t.glass_surface_0, 0, 0, 0, dither);
  // The shadow alphas are the same in both branches. Opaque sets have a smaller sigma, most
  // clearly on the floating surface: 18 instead of 28 or 34.
  if (opaque) {
    set_shadow(t.glass_surface_1, 2.5f, 1.5f, light ? 24 : 108, dither);
    set_shadow(t.glass_surface_2, 3.5f, 2, light ? 30 : 122, dither);
    set_shadow(t.glass_surface_3, 4.5f, 2.5f, light ? 36 : 138, dither);
    set_shadow(t.glass_floating, 18, 10, light ? 68 : 192, floating_dither);
  } else {
    set_shadow(t.glass_surface_1, 3, light ? 1.5f : 2.0f, light ? 24 : 108, dither);
    set_shadow(t.glass_surface_2, 4, 2.5f, light ? 30 : 122, dither);
    set_shadow(t.glass_surface_3, 5.5f, 3, light ? 36 : 138, dither);
    set_shadow(t.glass_floating, light ? 28.0f : 34.0f, light ? 11.0f : 14.0f, light ? 68 : 192, floating_dither);
  }

  // 5. Ink and accents.
  const float ratio = hc ? 7.0f : 4.5f;
  const float lc = hc ? 75.0f : 55.0f;
  // Primary ink is checked against the canvas and secondary ink against the well, the latter with
  // fixed targets that high contrast does not raise. The muted ink below is taken from the palette
  // as it is.
  t.ink_primary = palette::ensure_contrast(P[7], P[0], ratio, lc);
  t.ink_secondary = palette::ensure_contrast(P[8], P[1], 4.5f, 50);
  t.ink_muted = P[9];
  // Scales the slot's own alpha by 141/256 or 166/256 with rounding. A solid slot gives (255 * 141
  // + 128) >> 8 = 140, or 165 in high contrast, so the product fits the alpha byte.
  t.ink_disabled = with_alpha(P[9], ((P[9] >> 24) * (hc ? 166u : 141u) + 128) >> 8);
  t.ink_on_pearl = P[11];
  t.accent_ash_pearl = P[10];
  t.accent_glacial = P[10];
  t.accent_glacial_glow = P[12];

  // 6. Text and scrolling.
  t.selection_bg = P[4];
  // The selection colour is translucent, so contrast is measured against what it looks like on the
  // canvas, not against the raw slot. It starts from the adjusted ink_primary and changes with it.
  t.selection_fg = palette::ensure_contrast(t.ink_primary, palette::composite_over(P[4], P[0]), ratio, lc);
  t.caret_color = palette::ensure_contrast(P[10], P[0], 3, 45);
  t.link_color = palette::ensure_contrast(P[10], P[0], ratio, lc);
  // Contrast is settled before the alpha is replaced, so outside high contrast the ring is drawn
  // at 0xdc (about 86%) of a colour that was checked without that fading.
  t.focus_ring_color = hc ? with_alpha(palette::ensure_contrast(P[10], P[1], 4.5f, 45), 0xff)
                          : with_alpha(palette::ensure_contrast(P[10], P[1], 3, 45), 0xdc);
  // Track, thumb and hovered thumb share the primary ink and differ in alpha alone, rising in that
  // order. This makes them dark on light themes and light on dark ones without extra palette
  // slots.
  t.scrollbar_track = with_alpha(t.ink_primary, hc ? 0x18 : light ? 0x0a : 0x08);
  t.scrollbar_thumb = with_alpha(t.ink_primary, hc ? 0x80 : light ? 0x38 : 0x34);
  t.scrollbar_thumb_hover = with_alpha(t.ink_primary, hc ? 0xb4 : light ? 0x60 : 0x5c);
  const std::uint32_t code_alpha = t.reduced_transparency ? 0xff : 0xeb;
  // The well colour dominates, with 3/4 on light themes and about 65% on dark ones. Both weight
  // pairs add up to 256, as byte_mix requires.
  t.code_bg = light ? byte_mix(P[1], 192, P[0], 64, code_alpha) : byte_mix(P[1], 166, P[0], 90, code_alpha);

  // 7. Status families, read against the well.
  t.emerald = palette::derive_status_tone(P[13], light, hc, P[1]);
  t.amber = palette::derive_status_tone(P[14], light, hc, P[1]);
  t.crimson = palette::derive_status_tone(P[15], light, hc, P[1]);
  // The information tone comes from the accent, slot 10, so choosing another accent recolours it,
  // while the three families above stay with the theme.
  t.glacial_info = palette::derive_status_tone(P[10], light, hc, P[1]);

  // 8. Overlays, diff and chart, fixed per variant.
  struct Fixed {
    Color scrim, tooltip_bg, tooltip_fg, added, removed;
  };
  // Indexed by the numeric value of the variant, so the rows must keep the enum's order and a new
  // variant needs a row of its own.
  static constexpr Fixed kFixed[] = {
      {c(0x040508a8), c(0x1a1e25f4), c(0xf4f5f7ff), c(0x10b98122), c(0xf8717122)},  // dark
      {c(0x0f172a5c), c(0xfcfdfff8), c(0x111418ff), c(0x10b98120), c(0xef444420)},  // light
      {c(0x000000d2), c(0x0e1014ff), c(0xffffffff), c(0x10b98140), c(0xf8717140)},  // high contrast
      {c(0x0f172a8c), c(0xffffffff), c(0x000000ff), c(0x05966930), c(0xdc262630)},  // high-contrast light
  };
  const Fixed& fixed = kFixed[static_cast<std::size_t>(t.variant)];
  t.overlay_scrim = fixed.scrim;
  t.tooltip_bg = t.reduced_transparency ? with_alpha(fixed.tooltip_bg, 0xff) : fixed.tooltip_bg;
  t.tooltip_fg = fixed.tooltip_fg;
  t.diff_added_bg = fixed.added;
  t.diff_removed_bg = fixed.removed;
  // The chart follows neither the preset nor the previous set: it depends on light or dark alone,
  // until step 9 replaces it.
  t.chart_series = defaults.chart_series;

  // 9. Colour-blind modes replace the chart and every status family.
  if (t.color_blind_mode != tokens::ColorBlindMode::None) {
    // Protanopia and deuteranopia share the red-green rows. High contrast has no rows of its own
    // and uses the light or dark one, and the information tone no longer follows the accent.
    const bool blue_yellow = t.color_blind_mode == tokens::ColorBlindMode::Tritanopia;
    const ColorBlindSet& set = kColorBlind[blue_yellow ? (light ? kBlueYellowLight : kBlueYellowDark)
                                                       : (light ? kRedGreenLight : kRedGreenDark)];
    t.chart_series = set.chart;
    t.emerald = set.emerald;
    t.amber = set.amber;
    t.crimson = set.crimson;
    t.glacial_info = set.glacial_info;
  }

  // 10. Liquid glass; opaque sets get none.
  const GlassPreset chosen = opaque ? GlassPreset::Off : glass;
  // Material and switch are both taken from the chosen preset, so an opaque set gets the neutral
  // Off row together with a false flag, whatever glass the caller asked for.
  t.glass_liquid = glass_material(chosen, light);
  t.enable_liquid_glass = glass_enabled(chosen);

  // 11. Springs: reduced motion makes them all stiff and critically damped.
  if (t.reduced_motion) {
    // The pair is omega0 and zeta. A zeta of 1 is critical damping, which settles without
    // overshoot, and the high omega0 makes the motion very short.
    t.spring_micro = t.spring_snappy = t.spring_spatial = {120, 1};
  } else {
    // From micro to spatial the springs get slower. The last one has a zeta just under 1 and may
    // therefore overshoot very slightly.
    t.spring_micro = {56, 1};
    t.spring_snappy = {42, 1};
    t.spring_spatial = {30, 0.94f};
  }
  return t;
}

}  // namespace welmo_theme::presets
