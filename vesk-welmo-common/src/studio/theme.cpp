/*
 * Turns the stored preferences into theme tokens, window backdrop requests, a clear colour and
 * status texts. A theme or accent preview in the state takes precedence over the stored choice
 * when tokens are built, while the status text and the cycling functions use stored values only.
 * The state also remembers the last resolved theme and the last requests sent, so repeated calls
 * with unchanged input do little work. The cycling functions advance one preference and save at
 * once; the changed id then misses the cache on the next theme_from_prefs call.
 */
#include "vesk-welmo-common/studio/theme.hpp"

#include <array>
#include <bit>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "welmo-math/color.hpp"

namespace vesk_welmo_common::studio {

namespace {

namespace presets = welmo_theme::presets;
using presets::GlassPreset;
using welmo_core::frame_start::PlatformRequest;
using welmo_theme::tokens::ThemeTokens;

struct GlassCycleEntry {
  std::string_view id;
  std::string_view label;
};
// Array order is the cycling order. The id is what gets stored in the preferences, the label is
// what the cycling function returns.
constexpr std::array<GlassCycleEntry, 6> kGlassCycle{{
    {"standard", "Standard"},
    {"clear_crystal", "Clear Crystal"},
    {"deep_smoked", "Deep Smoked"},
    {"iridescent_prism", "Prism"},
    {"frosted_toolbar", "Frosted"},
    {"off", "Off"},
}};

// Red sits in the lowest byte and alpha in the highest: rgba(6, 78, 59, 255) is 0xFF3B4E06.
// Arguments must be within 0 to 255, because nothing masks a larger value out of its neighbour's
// byte.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// (c x own + target x (256 - own) + 128) / 256 per byte, alpha included.
std::uint32_t keep(std::uint32_t c, std::uint32_t own, std::uint32_t target) {
  // The mixer takes the target's weight, hence 256 - own. With own 192, a byte of 100 and a target
  // of 19 give (19200 + 1216 + 128) / 256, which is 80.
  return welmo_math::color::mix_rgba8(c, target, 256 - own);
}

// Light rows: secondary, muted and status texts pulled toward darker
// targets so they stay legible on the bright canvas.
void blend_light_inks(ThemeTokens& t) {
  // A smaller weight pulls harder: 184 keeps about 72 percent of the original colour, 159 only
  // about 62 percent.
  t.ink_secondary = keep(t.ink_secondary, 184, rgba(28, 38, 52, 255));
  t.ink_muted = keep(t.ink_muted, 169, rgba(44, 56, 74, 255));
  t.emerald.text = keep(t.emerald.text, 159, rgba(6, 78, 59, 255));
  t.amber.text = keep(t.amber.text, 174, rgba(120, 53, 15, 255));
  t.crimson.text = keep(t.crimson.text, 192, rgba(136, 19, 55, 255));
}

// The scale is compared by its bits, so a NaN still matches itself; with == it would miss the
// cache on every call. Zero and minus zero count as different, which costs only a recomputation.
bool same_key(const ThemeCacheEntry& e, std::string_view theme_id, std::string_view glass,
              const std::optional<std::string>& accent, float text_scale, bool reduced_transparency) {
  return e.theme_id == theme_id && e.glass_preset == glass && e.accent_id == accent &&
         std::bit_cast<std::uint32_t>(e.text_scale) == std::bit_cast<std::uint32_t>(text_scale) &&
         e.reduced_transparency == reduced_transparency;
}

}  // namespace

// From current, only text_scale and reduced_transparency enter the cache key. If the result comes
// to depend on another of its fields, that field must join the key, or a hit will return outdated
// tokens.
FrameTheme theme_from_prefs(StudioState& state, const ThemeTokens* current) {
  const std::string& theme_id = state.theme_preview ? *state.theme_preview : state.prefs.theme_id;
  // The accent preview has two levels. An unset outer optional means no preview; a set outer one
  // holding an empty inner one previews the theme's own accent, overriding a stored accent.
  const std::optional<std::string>& accent = state.accent_preview ? *state.accent_preview : state.prefs.accent_id;
  const float text_scale = current ? current->text_scale : 0.0f;
  const bool reduced_transparency = current ? current->reduced_transparency : false;
  const std::string& glass = state.prefs.glass_preset;

  if (state.theme_cache &&
      same_key(*state.theme_cache, theme_id, glass, accent, text_scale, reduced_transparency)) {
    ++state.theme_cache->hits;
    return {state.theme_cache->preset, state.theme_cache->tokens};
  }

  const presets::ThemePreset preset =
      presets::resolve_theme_preset(theme_id, accent ? std::optional<std::string_view>(*accent) : std::nullopt);
  ThemeTokens tokens = presets::theme_from_preset(preset, current, presets::parse_glass_preset(glass));
  // High contrast inks are left exactly as the preset gives them.
  if (!tokens.is_high_contrast) {
    if (preset.is_light) {
      blend_light_inks(tokens);
    } else {
      // Muted text a little toward the primary ink: the dark rows' muted
      // grey is otherwise too faint at small sizes.
      tokens.ink_muted = keep(tokens.ink_muted, 225, tokens.ink_primary);
    }
  }
  // Stored after the ink blending, so a hit returns finished tokens and never blends twice. There
  // is one entry only: moving between a preview and the stored theme recomputes at each switch.
  state.theme_cache = ThemeCacheEntry{theme_id, glass, accent, text_scale, reduced_transparency, preset, tokens, 0};
  return {preset, tokens};
}

void apply_window_backdrop(StudioState& state, welmo_core::context::Context& ctx,
                           const presets::ThemePreset& preset) {
  const std::uint8_t dark = preset.is_light ? 0 : 1;
  if (dark != state.last_dark_mode) {
    state.last_dark_mode = dark;
    ctx.platform_requests.push_back(PlatformRequest::make(welmo_core::frame_start::kRequestDarkMode, dark));
  }
  const welmo_core::frame_start::Backdrop material = backdrop_material(state.prefs.backdrop_kind());
  // The sent flag makes the first request go out even when the wanted material equals the value
  // the field starts with.
  if (!state.backdrop_request.sent || material != state.backdrop_request.material) {
    state.backdrop_request = {true, material};
    ctx.platform_requests.push_back(PlatformRequest::make(welmo_core::frame_start::kRequestBackdrop,
                                                          static_cast<std::uint8_t>(material)));
  }
}

std::uint32_t backdrop_clear_color(const StudioState& state, const ThemeTokens& tokens,
                                   const presets::ThemePreset& preset) noexcept {
  const std::uint32_t rgb = tokens.bg_canvas & 0x00FFFFFFu;
  std::uint32_t alpha = 255;
  // The canvas stays opaque under reduced transparency, high contrast or no backdrop. Otherwise
  // alpha drops so that the window material can show through: a dark canvas of 0xFF201810 becomes
  // 0xC8201810.
  if (!tokens.reduced_transparency && !preset.is_high_contrast && state.prefs.backdrop_kind() != BackdropKind::None)
    alpha = preset.is_light ? 216 : 200;
  return rgb | (alpha << 24);
}

std::string_view glass_status_label(GlassPreset material, bool portuguese) noexcept {
  switch (material) {
    case GlassPreset::ClearCrystal: return portuguese ? "Cristal" : "Crystal";
    case GlassPreset::IridescentPrism: return portuguese ? "Prisma" : "Prism";
    case GlassPreset::DeepSmoked: return portuguese ? "Fumê" : "Smoked";
    case GlassPreset::FrostedToolbar: return portuguese ? "Fosco" : "Frosted";
    case GlassPreset::FrostedCard: return portuguese ? "Cartão Fosco" : "Frosted Card";
    case GlassPreset::Off: return portuguese ? "Sólido" : "Solid";
    case GlassPreset::Standard: break;
  }
  return portuguese ? "Vidro" : "Glass";
}

std::string_view backdrop_display_name(BackdropKind kind, bool portuguese) noexcept {
  switch (kind) {
    case BackdropKind::Acrylic: return "Acrylic";
    case BackdropKind::Tabbed: return "Tabbed";
    case BackdropKind::None: return portuguese ? "Nenhum" : "None";
    case BackdropKind::Mica: break;
  }
  return "Mica";
}

std::string theme_status_label(const StudioState& state, bool portuguese) {
  const VeskUiPrefs& p = state.prefs;
  const presets::ThemePreset preset = presets::resolve_theme_preset(
      p.theme_id, p.accent_id ? std::optional<std::string_view>(*p.accent_id) : std::nullopt);
  return fmt::format("{} · {} · {}", preset.display_name,
                     glass_status_label(presets::parse_glass_preset(p.glass_preset), portuguese),
                     backdrop_display_name(p.backdrop_kind(), portuguese));
}

// The last theme wraps to the first. An id not in the table is treated as if the first theme were
// current, so the second is chosen; the table therefore needs at least two entries.
std::string_view cycle_theme(StudioState& state) {
  const auto table = presets::theme_presets();
  std::size_t next = 1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (oslayer::text::eq_ignore_ascii_case(state.prefs.theme_id, table[i].id)) {
      next = (i + 1) % table.size();
      break;
    }
  }
  state.prefs.theme_id = table[next].id;
  save_ui_prefs(state.prefs);
  return table[next].display_name;
}

// From "off" at index 5, (5 + 1) % 6 leads back to "standard"; an unknown id moves on to
// "clear_crystal".
std::string_view cycle_glass_preset(StudioState& state) {
  std::size_t next = 1;
  for (std::size_t i = 0; i < kGlassCycle.size(); ++i) {
    if (oslayer::text::eq_ignore_ascii_case(state.prefs.glass_preset, kGlassCycle[i].id)) {
      next = (i + 1) % kGlassCycle.size();
      break;
    }
  }
  state.prefs.glass_preset = kGlassCycle[next].id;
  save_ui_prefs(state.prefs);
  return kGlassCycle[next].label;
}

std::string_view cycle_backdrop(StudioState& state) {
  // Relies on the four kinds being numbered 0 to 3. Going through backdrop_kind means that unknown
  // stored text advances from Mica.
  const auto next = static_cast<BackdropKind>((static_cast<std::uint8_t>(state.prefs.backdrop_kind()) + 1) % 4);
  state.prefs.set_backdrop(next);
  save_ui_prefs(state.prefs);
  return backdrop_display_name(next, false);
}

}  // namespace vesk_welmo_common::studio
