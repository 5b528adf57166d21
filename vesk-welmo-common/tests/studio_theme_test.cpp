/*
 * Checks how saved preferences and previews become a frame's theme, backdrop requests, clear
 * colour and status label, and how the cycle functions step and save a preference. A StudioState
 * carries the preferences, the theme memo and what the window was last told, so tests that call
 * repeatedly on one state depend on the order of the calls. Expected blends come from raw_tokens
 * and blended, which work them out apart from theme_from_prefs. The request test drains the
 * Context's list after each frame, so a comparison sees that frame's requests alone.
 */
#include "vesk-welmo-common/studio/theme.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/env.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace studio_theme_test {

namespace presets = welmo_theme::presets;
using namespace vesk_welmo_common::studio;
using welmo_core::context::Context;
using welmo_theme::tokens::ThemeTokens;

// Members are initialised in declaration order, so tmp exists when vars reads its path; swapping
// them would read an unbuilt member. Destruction runs the other way, vars before tmp.
struct Saved {
  vesk_testing::TempDir tmp{"vesk-ui-theme"};
  oslayer::env::ScopedVariables vars{{{"VESK_CONFIG_DIR", tmp.path().string()}}};
};

// Byte i counts from the low end, 0 to 3: channel(0xAABBCCDD, 0) is 0xDD and channel(0xAABBCCDD,
// 3) is 0xAA.
std::uint8_t channel(std::uint32_t c, int i) { return static_cast<std::uint8_t>(c >> (8 * i)); }

// (c x w + t x (256 - w) + 128) / 256 for each of the four bytes.
std::uint32_t blended(std::uint32_t c, std::uint32_t w, std::array<std::uint32_t, 4> t) {
  std::uint32_t out = 0;
  // Adding 128 rounds to nearest: c = 100, w = 184, t = 28 gives (18400 + 2016 + 128) / 256 = 80.
  // With w <= 256 and t <= 255 the quotient stays at or below 255, so no byte spills into the
  // next.
  for (int i = 0; i < 4; ++i) out |= ((channel(c, i) * w + t[i] * (256 - w) + 128) / 256) << (8 * i);
  return out;
}
// Takes the target as a packed colour. The braced list of four values can only form the array, so
// the call reaches the overload above and not this one again.
std::uint32_t blended(std::uint32_t c, std::uint32_t w, std::uint32_t t) {
  return blended(c, w, {channel(t, 0), channel(t, 1), channel(t, 2), channel(t, 3)});
}

// The reference for the blend test: the preset's tokens with no accent chosen and Standard glass,
// taken before theme_from_prefs adjusts them.
ThemeTokens raw_tokens(std::string_view id, const ThemeTokens* current = nullptr) {
  return presets::theme_from_preset(presets::resolve_theme_preset(id, std::nullopt), current,
                                    presets::GlassPreset::Standard);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> take_requests(Context& ctx) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  for (const auto& r : ctx.platform_requests) out.emplace_back(r.kind, r.arg);
  ctx.platform_requests.clear();
  return out;
}

TEST(ThemeFromPrefs, MemoKeysOnExactInputs) {
  StudioState s;
  ThemeTokens current = ThemeTokens::dark();
  current.text_scale = 1.0f;
  current.density_scale = 1.0f;

  // The capital matters later: the first change below alters nothing but the case of this id.
  s.prefs.theme_id = "Midnight";
  const FrameTheme first = theme_from_prefs(s, &current);
  EXPECT_EQ(first.preset.id, "midnight") << "looked up ignoring case";
  EXPECT_EQ(first.tokens.density_scale, 1.0f);

  // Outside the key: a hit returns the tokens built before.
  current.density_scale = 1.5f;
  EXPECT_EQ(theme_from_prefs(s, &current).tokens.density_scale, 1.0f);

  // The changes pile up on one state, so each entry differs from the inputs the entry before it
  // left, and their order matters.
  struct Change {
    const char* name;
    void (*apply)(StudioState&, ThemeTokens&);
  };
  const Change changes[] = {
      {"theme id case", [](StudioState& st, ThemeTokens&) { st.prefs.theme_id = "midnight"; }},
      {"text scale by one ulp",
       [](StudioState&, ThemeTokens& t) { t.text_scale = std::nextafter(t.text_scale, 2.0f); }},
      {"reduced transparency", [](StudioState&, ThemeTokens& t) { t.reduced_transparency = true; }},
      {"glass id spelling", [](StudioState& st, ThemeTokens&) { st.prefs.glass_preset = "Standard"; }},
      {"accent", [](StudioState& st, ThemeTokens&) { st.prefs.accent_id = "sky"; }},
      {"accent preview of none", [](StudioState& st, ThemeTokens&) { st.accent_preview.emplace(); }},
      {"theme preview", [](StudioState& st, ThemeTokens&) { st.theme_preview = "nord"; }},
      {"preview cleared", [](StudioState& st, ThemeTokens&) {
         // With both previews gone the inputs equal those of the accent step again. A rebuild is
         // still expected, so tokens from two rebuilds earlier must not come back.
         st.theme_preview.reset();
         st.accent_preview.reset();
       }},
  };
  // Density is the probe: it reaches the tokens but is not in the key, so it shows which call
  // built them. The eight rounds use 1.75 to 3.5 in steps of 0.25, exact in binary, so EXPECT_EQ
  // is fair.
  float density = 1.5f;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    density += 0.25f;
    current.density_scale = density;
    c.apply(s, current);
    EXPECT_EQ(theme_from_prefs(s, &current).tokens.density_scale, density) << "rebuilt";
    // No round uses 9, so a second rebuild would show up here as 9.
    current.density_scale = 9.0f;
    EXPECT_EQ(theme_from_prefs(s, &current).tokens.density_scale, density) << "then remembered";
    // The count is 1 in each round, not a running total, because a rebuild starts it again.
    EXPECT_EQ(s.theme_cache->hits, 1u) << "one frame served from the memo since the rebuild";
  }

  // Without current tokens the key takes 0 for both.
  StudioState bare;
  const FrameTheme none = theme_from_prefs(bare, nullptr);
  ASSERT_TRUE(bare.theme_cache.has_value());
  // Comparing the bits tells +0 from -0, which == on floats would not.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bare.theme_cache->text_scale), 0u);
  EXPECT_EQ(none.preset.id, "midnight");
}

TEST(ThemeFromPrefs, PreviewsAccentsAndUnknownIds) {
  StudioState s;
  s.prefs.theme_id = "no-such-theme";
  EXPECT_EQ(theme_from_prefs(s, nullptr).preset.id, "obsidian");

  s.prefs.theme_id = "nord";
  s.prefs.accent_id = "rose";
  const std::uint32_t nord_accent = presets::resolve_theme_preset("nord", std::nullopt).palette[presets::kSlotAccent];
  const std::uint32_t rose = presets::resolve_theme_preset("nord", "rose").palette[presets::kSlotAccent];
  // Were the two accents equal, the checks below could not tell the saved accent from the theme's
  // own.
  ASSERT_NE(nord_accent, rose);
  EXPECT_EQ(theme_from_prefs(s, nullptr).preset.palette[presets::kSlotAccent], rose);

  // The outer optional is now engaged and the inner one empty. That hides the saved rose, whereas
  // reset() further down brings it back.
  s.accent_preview.emplace();  // a preview of no accent
  EXPECT_EQ(theme_from_prefs(s, nullptr).preset.palette[presets::kSlotAccent], nord_accent);
  s.accent_preview.emplace("DEFAULT");
  EXPECT_EQ(theme_from_prefs(s, nullptr).preset.palette[presets::kSlotAccent], nord_accent);
  s.accent_preview.reset();
  // A theme preview replaces the saved theme only; the saved accent is still laid over it, hence
  // dracula with rose.
  s.theme_preview = "dracula";
  const FrameTheme t = theme_from_prefs(s, nullptr);
  EXPECT_EQ(t.preset.id, "dracula");
  EXPECT_EQ(t.preset.palette[presets::kSlotAccent], rose);
}

TEST(ThemeFromPrefs, LegibilityBlends) {
  const ThemeTokens current = ThemeTokens::dark();
  for (std::string_view id : {"polar-light", "catppuccin-latte"}) {
    SCOPED_TRACE(id);
    StudioState s;
    s.prefs.theme_id = std::string(id);
    // Both sides get the same current tokens, so a difference between raw and t comes from the
    // preferences path alone.
    const ThemeTokens raw = raw_tokens(id, &current);
    const ThemeTokens t = theme_from_prefs(s, &current).tokens;
    // The weight is the share of the raw colour kept: 184 / 256 is about 72 %, the rest coming
    // from a fixed dark ink. Each text colour has its own weight and target.
    EXPECT_EQ(t.ink_secondary, blended(raw.ink_secondary, 184, {28, 38, 52, 255}));
    EXPECT_EQ(t.ink_muted, blended(raw.ink_muted, 169, {44, 56, 74, 255}));
    EXPECT_EQ(t.emerald.text, blended(raw.emerald.text, 159, {6, 78, 59, 255}));
    EXPECT_EQ(t.amber.text, blended(raw.amber.text, 174, {120, 53, 15, 255}));
    EXPECT_EQ(t.crimson.text, blended(raw.crimson.text, 192, {136, 19, 55, 255}));
    EXPECT_EQ(t.ink_primary, raw.ink_primary);
    // Guards against a blend that changes nothing, which the equalities above could let through.
    EXPECT_NE(t.ink_secondary, raw.ink_secondary);
  }
  // High contrast wins over lightness: the light variant is left unblended too.
  for (std::string_view id : {"high-contrast", "high-contrast-light"}) {
    SCOPED_TRACE(id);
    StudioState s;
    s.prefs.theme_id = std::string(id);
    const ThemeTokens raw = raw_tokens(id, &current);
    const ThemeTokens t = theme_from_prefs(s, &current).tokens;
    EXPECT_TRUE(t.is_high_contrast);
    EXPECT_EQ(t.ink_secondary, raw.ink_secondary);
    EXPECT_EQ(t.ink_muted, raw.ink_muted);
    EXPECT_EQ(t.crimson.text, raw.crimson.text);
  }
  StudioState dark;
  dark.prefs.theme_id = "tokyo-night";
  const ThemeTokens raw = raw_tokens("tokyo-night", &current);
  const ThemeTokens t = theme_from_prefs(dark, &current).tokens;
  // On this dark theme only the muted ink moves, keeping 225 / 256 of itself and taking the rest
  // from the theme's own primary ink.
  EXPECT_EQ(t.ink_muted, blended(raw.ink_muted, 225, raw.ink_primary));
  EXPECT_NE(t.ink_muted, raw.ink_muted);
  EXPECT_EQ(t.ink_secondary, raw.ink_secondary);
  EXPECT_EQ(t.emerald.text, raw.emerald.text);
}

TEST(WindowBackdrop, RequestsGoOutOnlyOnChange) {
  using R = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  Context ctx = Context::make(800, 600, 1);
  StudioState s;
  // One frame in the order that matters: the theme is resolved first, since the backdrop call
  // needs its preset, then the requests are drained.
  auto frame = [&] {
    const FrameTheme t = theme_from_prefs(s, nullptr);
    apply_window_backdrop(s, ctx, t.preset);
    return take_requests(ctx);
  };
  // Kind 15 carries 1 for a dark theme and 0 for a light one; kind 16 carries the material: 0
  // none, 1 mica, 2 acrylic, 3 tabbed.
  EXPECT_EQ(frame(), (R{{15, 1}, {16, 1}})) << "the first frame tells both";
  EXPECT_EQ(frame(), R{});
  s.prefs.theme_id = "polar-light";
  EXPECT_EQ(frame(), (R{{15, 0}}));
  s.prefs.theme_id = "catppuccin-latte";
  EXPECT_EQ(frame(), R{}) << "still light";
  s.prefs.backdrop = "acrylic";
  EXPECT_EQ(frame(), (R{{16, 2}}));
  // Case and outer spaces do not count as a change of material.
  s.prefs.backdrop = " ACRYLIC ";
  EXPECT_EQ(frame(), R{});
  s.prefs.backdrop = "tabbed";
  EXPECT_EQ(frame(), (R{{16, 3}}));
  s.prefs.backdrop = "none";
  // The previewed theme drives the window as a saved one would: nord is dark, so 15 goes back to 1
  // in the same frame as the new material.
  s.theme_preview = "nord";
  EXPECT_EQ(frame(), (R{{15, 1}, {16, 0}}));

  // Material 0 still goes out first when nothing was sent yet.
  StudioState opaque;
  opaque.prefs.backdrop = "off";
  opaque.prefs.theme_id = "high-contrast-light";
  // The same Context was already told material 0 above, yet it is sent again: what was sent is
  // remembered per StudioState.
  apply_window_backdrop(opaque, ctx, theme_from_prefs(opaque, nullptr).preset);
  EXPECT_EQ(take_requests(ctx), (R{{15, 0}, {16, 0}}));
}

TEST(WindowBackdrop, ClearColourAlpha) {
  struct Case {
    const char* theme;
    const char* backdrop;
    bool reduced_transparency;
    std::uint32_t alpha;
  };
  // Alpha is 200 on a dark theme and 216 on a light one. High contrast, no material or reduced
  // transparency each make it 255 on their own.
  const Case cases[] = {
      {"midnight", "mica", false, 200},       {"polar-light", "acrylic", false, 216},
      {"high-contrast", "mica", false, 255},  {"high-contrast-light", "tabbed", false, 255},
      {"midnight", "none", false, 255},       {"polar-light", "Off", false, 255},
      {"midnight", "mica", true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.backdrop);
    StudioState s;
    s.prefs.theme_id = c.theme;
    s.prefs.backdrop = c.backdrop;
    ThemeTokens current = ThemeTokens::dark();
    current.reduced_transparency = c.reduced_transparency;
    const FrameTheme t = theme_from_prefs(s, &current);
    const std::uint32_t clear = backdrop_clear_color(s, t.tokens, t.preset);
    EXPECT_EQ(clear >> 24, c.alpha);
    // Alpha sits in the top byte; the lower three must remain the canvas colour.
    EXPECT_EQ(clear & 0xFFFFFFu, t.tokens.bg_canvas & 0xFFFFFFu);
  }
}

TEST(ThemeStatusLabel, NamesTheSavedChoices) {
  StudioState s;
  EXPECT_EQ(theme_status_label(s, false), "Midnight · Glass · Mica");
  // The flag translates Glass and None, while theme names, Mica and Tabbed read the same in both
  // languages.
  EXPECT_EQ(theme_status_label(s, true), "Midnight · Vidro · Mica");
  s.prefs.backdrop = "none";
  EXPECT_EQ(theme_status_label(s, true), "Midnight · Vidro · Nenhum");
  EXPECT_EQ(theme_status_label(s, false), "Midnight · Glass · None");

  s.theme_preview = "nord";  // previews are not the saved choice
  s.prefs.theme_id = "ROSE-PINE";
  // The glass id is matched despite the spaces, the capitals and a hyphen in place of the
  // underscore.
  s.prefs.glass_preset = " Deep-Smoked ";
  s.prefs.backdrop = "tabbed";
  EXPECT_EQ(theme_status_label(s, true), "Rosé Pine · Fumê · Tabbed");
  s.prefs.theme_id = "bogus";
  s.prefs.glass_preset = "frosted_card";
  EXPECT_EQ(theme_status_label(s, false), "Obsidian · Frosted Card · Tabbed");
  // An unknown glass id is labelled like the standard one, as an unknown theme falls back to
  // Obsidian.
  s.prefs.glass_preset = "whatever";
  EXPECT_EQ(theme_status_label(s, false), "Obsidian · Glass · Tabbed");
}

TEST(Cycles, StepThroughTheTablesAndSave) {
  // Must come before the first cycle call: the cycles write the preferences out, and this points
  // the configuration directory at a temporary one.
  Saved saved;
  struct Case {
    std::string_view (*cycle)(StudioState&);
    std::string VeskUiPrefs::*field;
    const char* from;
    const char* to;
    const char* returned;
  };
  // An unknown value steps as if from obsidian, standard or mica, so it lands on the entry after
  // that. Theme ids are not trimmed, so " nord" counts as unknown, while " Tabbed " is recognised
  // as a backdrop.
  const Case cases[] = {
      {cycle_theme, &VeskUiPrefs::theme_id, "Midnight", "tokyo-night", "Tokyo Night"},
      {cycle_theme, &VeskUiPrefs::theme_id, "high-contrast-light", "obsidian", "Obsidian"},
      {cycle_theme, &VeskUiPrefs::theme_id, "no-such-theme", "obsidian-ash", "Obsidian Ash"},
      {cycle_theme, &VeskUiPrefs::theme_id, " nord", "obsidian-ash", "Obsidian Ash"},
      {cycle_theme, &VeskUiPrefs::theme_id, "catppuccin-latte", "high-contrast-light", "High Contrast Light"},
      {cycle_glass_preset, &VeskUiPrefs::glass_preset, "off", "standard", "Standard"},
      {cycle_glass_preset, &VeskUiPrefs::glass_preset, "bogus", "clear_crystal", "Clear Crystal"},
      {cycle_glass_preset, &VeskUiPrefs::glass_preset, "clear", "clear_crystal", "Clear Crystal"},
      {cycle_glass_preset, &VeskUiPrefs::glass_preset, "DEEP_SMOKED", "iridescent_prism", "Prism"},
      {cycle_glass_preset, &VeskUiPrefs::glass_preset, "frosted_toolbar", "off", "Off"},
      {cycle_backdrop, &VeskUiPrefs::backdrop, "none", "mica", "Mica"},
      {cycle_backdrop, &VeskUiPrefs::backdrop, "mica", "acrylic", "Acrylic"},
      {cycle_backdrop, &VeskUiPrefs::backdrop, " Tabbed ", "none", "None"},
      {cycle_backdrop, &VeskUiPrefs::backdrop, "glass", "acrylic", "Acrylic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    StudioState s;
    // The returned names stay English even under this locale: the backdrop case expects None, not
    // Nenhum.
    s.prefs.locale = "pt-br";
    s.prefs.*(c.field) = c.from;
    EXPECT_EQ(c.cycle(s), c.returned);
    EXPECT_EQ(s.prefs.*(c.field), c.to);
    // Compares the whole record read back, so the locale has to survive the save along with the
    // stepped field.
    EXPECT_EQ(load_ui_prefs(), s.prefs) << "saved";
  }
}

}  // namespace studio_theme_test
