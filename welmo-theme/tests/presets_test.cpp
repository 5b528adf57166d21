/*
 * Checks how a preset name, an accent name and a glass choice become a full token set. Lookup by
 * id yields a preset with 16 palette slots, an accent replaces three of them, and
 * theme_from_preset derives the tokens, carrying user settings over from an optional previous set.
 * The tests cover the name rules, invariants over all combinations, exact values for a few
 * presets, and the contrast of the derived colours as measured by the theme_test oracle. Two tests
 * also print figures, which inform the reader but do not decide the result.
 */
#include "welmo-theme/presets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "contrast_oracle.hpp"
#include "welmo-theme/palette.hpp"

namespace presets_test {

using theme_test::rgba;
using welmo_theme::presets::accent_presets;
using welmo_theme::tokens::ColorBlindMode;
using welmo_theme::tokens::DavazeZirov;
using welmo_theme::tokens::FormFactor;
using welmo_theme::presets::GlassPreset;
using welmo_theme::presets::parse_glass_preset;
using welmo_theme::presets::resolve_theme_preset;
using welmo_theme::presets::theme_from_preset;
using welmo_theme::presets::theme_presets;
using welmo_theme::presets::ThemePreset;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::ThemeVariant;

// Lists the glass presets that the combination tests loop over. A new enumerator has to be added
// here by hand to be covered.
constexpr GlassPreset kAllGlass[] = {GlassPreset::Standard,        GlassPreset::ClearCrystal,
                                     GlassPreset::IridescentPrism, GlassPreset::DeepSmoked,
                                     GlassPreset::FrostedToolbar,  GlassPreset::FrostedCard,
                                     GlassPreset::Off};

// The row that glass_liquid must hold whenever a set is opaque, through high contrast or reduced
// transparency.
const DavazeZirov kOffRow{1, 0, 0, 1, 0, 0, 1, 1};

// Compares field by field with exact float equality, which suits values copied from a table. A
// field added to the struct is not compared until it is listed here.
bool same(const DavazeZirov& a, const DavazeZirov& b) {
  return a.vibrancy_saturation == b.vibrancy_saturation && a.refraction_px == b.refraction_px &&
         a.dispersion_px == b.dispersion_px && a.bevel_width_px == b.bevel_width_px &&
         a.fresnel_gain == b.fresnel_gain && a.adaptive_luma == b.adaptive_luma &&
         a.scale_factor == b.scale_factor && a.blur_spread == b.blur_spread;
}

// Returns pointers into the given set, so that set must outlive the vector; do not pass a
// temporary and keep the result.
std::vector<const welmo_theme::tokens::GlassSurface*> glass_groups(const ThemeTokens& t) {
  return {&t.glass_surface_0, &t.glass_surface_1, &t.glass_surface_2, &t.glass_surface_3, &t.glass_floating};
}

TEST(ThemePresetLookup, ResolutionTable) {
  // Both counts are pinned, so adding or removing a preset means updating this test as well.
  ASSERT_EQ(theme_presets().size(), 16u);
  ASSERT_EQ(accent_presets().size(), 10u);
  // The first preset doubles as the fallback for unknown theme ids, so its position in the list
  // matters.
  const ThemePreset& obsidian = theme_presets()[0];
  ASSERT_EQ(obsidian.id, "obsidian");
  struct Case {
    std::string_view theme;
    std::optional<std::string_view> accent;
    std::string_view want_id;
    std::optional<std::string_view> want_accent;  // none: the preset's own slots
  };
  // Ids match without regard to case but otherwise exactly: a space in place of the hyphen, or at
  // the end, leads to the fallback. An empty, unknown or "default" accent keeps the preset's own
  // slots, and a known accent is applied even when the theme itself fell back to obsidian.
  const Case cases[] = {
      {"Tokyo-Night", std::nullopt, "tokyo-night", std::nullopt},
      {"TOKYO-NIGHT", "", "tokyo-night", std::nullopt},
      {"tokyo night", std::nullopt, "obsidian", std::nullopt},
      {"", std::nullopt, "obsidian", std::nullopt},
      {"no-such-theme", "rose", "obsidian", "rose"},
      {"nord", "DEFAULT", "nord", std::nullopt},
      {"nord", "Default", "nord", std::nullopt},
      {"nord", "plum", "nord", std::nullopt},
      {"nord", "Rose", "nord", "rose"},
      {"High-Contrast-Light", "LIME", "high-contrast-light", "lime"},
      {"polar-light ", std::nullopt, "obsidian", std::nullopt},  // no trimming of ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theme << " / " << c.accent.value_or("(none)"));
    const ThemePreset got = resolve_theme_preset(c.theme, c.accent);
    // The expected values come from the list entry itself, so the test does not repeat the
    // palettes and stays valid when a colour is retuned.
    const ThemePreset* own = welmo_theme::presets::find_theme_preset(theme_presets(), c.want_id);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(got.id, own->id);
    EXPECT_EQ(got.display_name, own->display_name);
    EXPECT_EQ(got.is_light, own->is_light);
    EXPECT_EQ(got.is_high_contrast, own->is_high_contrast);
    for (std::size_t slot = 0; slot < 16; ++slot) {
      // Slots 10 to 12 are the ones an accent replaces, and they are compared with the accent
      // entry below. The other 13 must stay as the preset has them.
      if (c.want_accent && (slot == 10 || slot == 11 || slot == 12)) continue;
      EXPECT_EQ(got.palette[slot], own->palette[slot]) << slot;
    }
    if (c.want_accent) {
      const welmo_theme::presets::AccentPreset* a = welmo_theme::presets::find_accent_preset(accent_presets(), *c.want_accent);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(got.palette[10], a->accent);
      EXPECT_EQ(got.palette[11], a->on_accent);
      EXPECT_EQ(got.palette[12], a->accent_soft);
    }
  }
  // A prefix is not a match, and the lookup reports a miss with a null pointer instead of a
  // fallback; falling back is left to resolve_theme_preset.
  EXPECT_EQ(welmo_theme::presets::find_accent_preset(accent_presets(), "ros"), nullptr);
  EXPECT_EQ(welmo_theme::presets::find_accent_preset(accent_presets(), "Rose")->accent, rgba(0xf43f5eff));
  EXPECT_EQ(welmo_theme::presets::find_theme_preset(theme_presets(), "rose-pine")->display_name, "Ros\u00e9 Pine");
  // An empty list is valid input and finds nothing.
  EXPECT_EQ(welmo_theme::presets::find_theme_preset({}, "obsidian"), nullptr);
}

TEST(GlassPresetNames, AliasesTrimAndFallBackToStandard) {
  struct Case {
    std::string_view text;
    GlassPreset want;
  };
  // Case and surrounding white space are ignored, and hyphens and underscores are both accepted
  // between words, but an inner space is not. The bare word "frosted" selects the toolbar variant,
  // while "card" selects the card. There is no error value: unknown and empty text gives Standard.
  const Case cases[] = {
      {" Frosted-Card ", GlassPreset::FrostedCard},
      {"\u00a0card\u3000", GlassPreset::FrostedCard},  // Unicode white space trimmed
      {"FROSTED_CARD", GlassPreset::FrostedCard},
      {"subtle", GlassPreset::FrostedToolbar},
      {"frosted", GlassPreset::FrostedToolbar},
      {"Frosted-Toolbar", GlassPreset::FrostedToolbar},
      {"off", GlassPreset::Off},
      {"\tNone\n", GlassPreset::Off},
      {"disabled", GlassPreset::Off},
      {"clear", GlassPreset::ClearCrystal},
      {"ClearCrystal", GlassPreset::ClearCrystal},
      {"clear_crystal", GlassPreset::ClearCrystal},
      {"prism", GlassPreset::IridescentPrism},
      {"iridescent-prism", GlassPreset::IridescentPrism},
      {"smoked", GlassPreset::DeepSmoked},
      {"deep_smoked", GlassPreset::DeepSmoked},
      {"glass", GlassPreset::Standard},
      {"standard", GlassPreset::Standard},
      {"", GlassPreset::Standard},
      {"frosted card", GlassPreset::Standard},
      {"cl ear", GlassPreset::Standard},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_glass_preset(c.text), c.want) << '"' << c.text << '"';
}

// Every preset x accent (and none) x glass preset x {no previous set,
// previous with reduced transparency, previous with a colour-blind mode}.
TEST(ThemeFromPreset, EveryCombinationKeepsTheInvariants) {
  // The flags are set on otherwise default sets, one per set, so a failure points to a single
  // setting.
  ThemeTokens reduced = ThemeTokens::dark();
  reduced.reduced_transparency = true;
  ThemeTokens color_blind = ThemeTokens::light();
  color_blind.color_blind_mode = ColorBlindMode::Deuteranopia;
  const ThemeTokens* previous_sets[] = {nullptr, &reduced, &color_blind};

  // The leading empty entry stands for no accent. The vector holds views of the ids and not
  // copies, so the id text must outlive it.
  std::vector<std::optional<std::string_view>> accents = {std::nullopt};
  for (const auto& a : accent_presets()) accents.emplace_back(a.id);

  for (const ThemePreset& base : theme_presets()) {
    for (const auto& accent : accents) {
      const ThemePreset preset = resolve_theme_preset(base.id, accent);
      // 16 presets, 11 accent choices, 7 glass presets and 3 previous sets make 3696 derivations,
      // which is why the trace names all four.
      for (GlassPreset glass : kAllGlass) {
        for (const ThemeTokens* previous : previous_sets) {
          SCOPED_TRACE(testing::Message() << base.id << " accent " << accent.value_or("-") << " glass "
                                          << int(glass) << " previous " << (previous ? "set" : "none"));
          const ThemeTokens t = theme_from_preset(preset, previous, glass);
          // Pins the numbering of the variants: dark is 0, light 1, high contrast 2 and high
          // contrast light 3. Reordering the enum breaks this sum.
          EXPECT_EQ(static_cast<int>(t.variant), 2 * t.is_high_contrast + preset.is_light);
          EXPECT_EQ(t.is_high_contrast, preset.is_high_contrast);
          EXPECT_EQ(t.extra_effects, !t.is_high_contrast);
          if (t.is_high_contrast) {
            EXPECT_FALSE(t.enable_liquid_glass);
          }
          // Either condition forces opaque surfaces and overrides the requested glass preset. Only
          // when neither holds does the choice of Off decide whether liquid glass is enabled.
          const bool opaque = t.is_high_contrast || t.reduced_transparency;
          if (opaque) {
            EXPECT_FALSE(t.enable_liquid_glass);
            EXPECT_TRUE(same(t.glass_liquid, kOffRow));
            for (const auto* g : glass_groups(t)) {
              EXPECT_EQ(g->fill_top >> 24, 0xFFu);
              EXPECT_EQ(g->fill_bottom >> 24, 0xFFu);
            }
          } else {
            EXPECT_EQ(t.enable_liquid_glass, glass != GlassPreset::Off);
          }
          // Reduced transparency goes further than high contrast: it also turns off the frosted
          // backdrop and makes the tooltip and code backgrounds opaque.
          if (t.reduced_transparency) {
            EXPECT_FALSE(t.enable_frosted_backdrop);
            EXPECT_EQ(t.tooltip_bg >> 24, 0xFFu);
            EXPECT_EQ(t.code_bg >> 24, 0xFFu);
          }
          EXPECT_EQ(t.form_factor, FormFactor::Desktop);
          // The accent slot is taken over as it is, without contrast repair. Link and caret
          // colours are the ones held to a contrast target further down.
          EXPECT_EQ(t.accent_glacial, preset.palette[10]);
        }
      }
    }
  }
}

TEST(ThemeFromPreset, HighContrastPresetsAreOpaqueWhateverTheGlass) {
  // Runs without a previous set, so that opacity here can come only from the preset being high
  // contrast.
  for (std::string_view id : {"high-contrast", "high-contrast-light"}) {
    for (GlassPreset glass : kAllGlass) {
      SCOPED_TRACE(testing::Message() << id << " glass " << int(glass));
      const ThemeTokens t = theme_from_preset(resolve_theme_preset(id, std::nullopt), nullptr, glass);
      EXPECT_FALSE(t.enable_liquid_glass);
      EXPECT_TRUE(same(t.glass_liquid, kOffRow));
      EXPECT_TRUE(t.enable_frosted_backdrop);  // only reduced transparency turns it off
      // The rim takes palette slot 6 unchanged; {} as the accent means none.
      EXPECT_EQ(t.glass_surface_0.rim_zenith, resolve_theme_preset(id, {}).palette[6]);
      EXPECT_EQ(t.disabled_opacity, 0.55f);
      EXPECT_EQ(t.focus_ring_width, 2.5f);
      EXPECT_EQ(t.focus_ring_color >> 24, 0xFFu);
    }
  }
}

TEST(ThemeFromPreset, PreviousSetWithReducedTransparency) {
  // The previous set is light and the preset dark: the accessibility flag must carry over while
  // the colours come from the new preset.
  ThemeTokens previous = ThemeTokens::light();
  previous.reduced_transparency = true;
  const ThemeTokens t =
      theme_from_preset(resolve_theme_preset("obsidian", std::nullopt), &previous, GlassPreset::IridescentPrism);
  EXPECT_TRUE(t.reduced_transparency);
  EXPECT_FALSE(t.enable_frosted_backdrop);
  EXPECT_FALSE(t.enable_liquid_glass);
  EXPECT_TRUE(same(t.glass_liquid, kOffRow));
  // Same RGB as in the translucent obsidian set, with alpha raised to 0xff: the tooltip has 0xf4
  // there and the code background 0xeb.
  EXPECT_EQ(t.tooltip_bg, rgba(0x1a1e25ff));
  EXPECT_EQ(t.code_bg, rgba(0x101215ff));
  // The opaque glass column, with the dark shadows of an opaque set.
  EXPECT_EQ(t.glass_surface_0.fill_top, rgba(0x0e1013ff));
  EXPECT_EQ(t.glass_surface_3.fill_bottom, rgba(0x1b1e24ff));
  // The floating shadow has sigma 18 here, against 34 when obsidian is translucent.
  EXPECT_EQ(t.glass_floating.shadow_sigma, 18.0f);
  EXPECT_EQ(t.glass_floating.shadow_alpha, 192);
  EXPECT_EQ(t.glass_floating.noise_dither_strength, 0.72f);
}

TEST(ThemeFromPreset, WithoutPreviousSetAndWithOne) {
  const ThemePreset obsidian = resolve_theme_preset("obsidian", std::nullopt);
  const ThemeTokens fresh = theme_from_preset(obsidian, nullptr, GlassPreset::Standard);
  const ThemeTokens dark = ThemeTokens::dark();
  EXPECT_EQ(fresh.form_factor, FormFactor::Desktop);
  EXPECT_EQ(fresh.color_blind_mode, ColorBlindMode::None);
  EXPECT_FALSE(fresh.reduced_motion);
  EXPECT_FALSE(fresh.reduced_transparency);
  EXPECT_TRUE(fresh.enable_frosted_backdrop);
  // Without a previous set, sizes and fonts come from the defaults, which ThemeTokens::dark() also
  // holds.
  EXPECT_EQ(fresh.control_heights, dark.control_heights);
  EXPECT_EQ(fresh.row_height, dark.row_height);
  EXPECT_EQ(fresh.font_sizes, dark.font_sizes);
  EXPECT_TRUE(same(fresh.glass_liquid, dark.glass_liquid));  // standard, dark
  // A damping ratio just below 1 lets the spring overshoot slightly; with reduced motion it
  // becomes exactly 1, as checked below.
  EXPECT_EQ(fresh.spring_spatial.zeta, 0.94f);
  // Spot values of the derivation on obsidian.
  EXPECT_EQ(fresh.bg_canvas, rgba(0x14161aff));
  EXPECT_EQ(fresh.border_row_whisper, rgba(0x252a3360));
  EXPECT_EQ(fresh.rim_outer_abyss, rgba(0x39414fbe));
  EXPECT_EQ(fresh.rim_well_inner_dark, rgba(0x000000aa));
  // Alpha 0x8c is 140 of 255, or about 0.55. The light preset at the end of this test uses the
  // same alpha.
  EXPECT_EQ(fresh.ink_disabled, rgba(0x6f7c8f8c));
  EXPECT_EQ(fresh.code_bg, rgba(0x101215eb));
  EXPECT_EQ(fresh.glass_surface_0.fill_top, rgba(0x0e1013c4));
  EXPECT_EQ(fresh.glass_surface_1.shadow_offset_y, 2.0f);
  EXPECT_EQ(fresh.glass_floating.shadow_sigma, 34.0f);
  EXPECT_EQ(fresh.scrollbar_thumb >> 24, 0x34u);
  EXPECT_EQ(fresh.chart_series, dark.chart_series);
  EXPECT_EQ(fresh.tooltip_bg, rgba(0x1a1e25f4));

  ThemeTokens previous = ThemeTokens::light();
  // Set through the method and not the field, so that the sizes that depend on the form factor
  // change with it; the checks below compare those sizes.
  previous.set_form_factor(FormFactor::Phone);
  previous.reduced_motion = true;
  // Turned off without reduced transparency, to show that the user's own choice is kept and not
  // reset to the default.
  previous.enable_frosted_backdrop = false;
  const ThemeTokens carried = theme_from_preset(obsidian, &previous, GlassPreset::Standard);
  EXPECT_EQ(carried.form_factor, FormFactor::Phone);
  EXPECT_EQ(carried.control_heights, previous.control_heights);
  EXPECT_EQ(carried.text_scale, previous.text_scale);
  EXPECT_TRUE(carried.reduced_motion);
  EXPECT_FALSE(carried.enable_frosted_backdrop);
  // Reduced motion puts all three springs on the same stiff setting. With zeta 1 they are
  // critically damped and settle without overshoot.
  for (const auto* s : {&carried.spring_micro, &carried.spring_snappy, &carried.spring_spatial}) {
    EXPECT_EQ(s->omega0, 120.0f);
    EXPECT_EQ(s->zeta, 1.0f);
  }
  const ThemeTokens light = theme_from_preset(resolve_theme_preset("polar-light", {}), nullptr, GlassPreset::Standard);
  EXPECT_EQ(light.variant, ThemeVariant::Light);
  EXPECT_EQ(light.glass_liquid.vibrancy_saturation, 1.56f);
  EXPECT_EQ(light.chart_series, ThemeTokens::light().chart_series);
  EXPECT_EQ(light.ink_disabled >> 24, 0x8cu);
}

TEST(ThemeFromPreset, ColorBlindModesReplaceStatusAndChartButNotTheAccent) {
  // The mode is carried over from the previous set, and the status and chart colours below follow
  // from it.
  ThemeTokens previous = ThemeTokens::dark();
  previous.color_blind_mode = ColorBlindMode::Protanopia;
  const ThemeTokens sky = theme_from_preset(resolve_theme_preset("midnight", "sky"), &previous, GlassPreset::Standard);
  EXPECT_EQ(sky.glacial_info.dot, rgba(0x4098ffff));
  EXPECT_EQ(sky.glacial_info.text, rgba(0x93d5fdff));
  EXPECT_EQ(sky.emerald.rim_tint, rgba(0x38e0d048));
  EXPECT_EQ(sky.chart_series[7], rgba(0xbae6fdff));

  const ThemeTokens rose = theme_from_preset(resolve_theme_preset("midnight", "rose"), &previous, GlassPreset::Standard);
  // Makes sure the two sets really differ; if they were equal, the loop below would have nothing
  // to inspect and would pass.
  EXPECT_NE(rose.accent_glacial, sky.accent_glacial);
  for (const auto& o : welmo_theme::tokens::theme_overrides(rose, sky)) {
    const std::string_view n = o.name;
    // Matching by prefix also catches the names of parts, such as the text or dot of a tone.
    EXPECT_FALSE(n.starts_with("emerald") || n.starts_with("amber") || n.starts_with("crimson") ||
                 n.starts_with("glacial_info") || n.starts_with("chart_series"))
        << n;
  }

  // Assigning a whole new set also clears the earlier colour-blind mode, so only Tritanopia is in
  // effect from here on.
  previous = ThemeTokens::light();
  previous.color_blind_mode = ColorBlindMode::Tritanopia;
  const ThemeTokens tri = theme_from_preset(resolve_theme_preset("catppuccin-latte", {}), &previous, GlassPreset::Off);
  EXPECT_EQ(tri.glacial_info.text, rgba(0x1c2c98ff));
  EXPECT_EQ(tri.crimson.glass_tint, rgba(0xd55e001c));
  EXPECT_EQ(tri.chart_series[0], rgba(0x009248ff));
  EXPECT_FALSE(tri.enable_liquid_glass);
}

// The colours the derivation repairs, each with its background and targets.
struct Enforced {
  const char* name;
  std::uint32_t color, background;
  double ratio, lc;
};

// The targets here restate those of the derivation, so a change to one has to be made in both.
// Most rise with high contrast, from 4.5 and Lc 55 to 7 and Lc 75, while ink_secondary and
// caret_color keep the same targets in either case.
std::vector<Enforced> enforced_tokens(const ThemeTokens& t, const ThemePreset& p) {
  const bool hc = p.is_high_contrast;
  const double r = hc ? 7 : 4.5, lc = hc ? 75 : 55;
  const double status_r = hc ? 7 : 4.5, status_lc = hc ? 75 : 55;
  // Slot 4 may be translucent, so the selection is flattened onto slot 0 first; the text is read
  // against that mixture.
  const std::uint32_t selection_bg = theme_test::over_opaque(p.palette[4], p.palette[0]);
  // The focus ring is measured with its alpha forced to 0xff, which checks the colour itself and
  // not its blend with the surface.
  return {
      {"ink_primary", t.ink_primary, p.palette[0], r, lc},
      {"ink_secondary", t.ink_secondary, p.palette[1], 4.5, 50},
      {"border_hairline", t.border_hairline, p.palette[1], hc ? 4.5 : 2.2, hc ? 55.0 : 28.0},
      {"selection_fg", t.selection_fg, selection_bg, r, lc},
      {"caret_color", t.caret_color, p.palette[0], 3, 45},
      {"link_color", t.link_color, p.palette[0], r, lc},
      {"focus_ring_color", t.focus_ring_color | 0xFF000000u, p.palette[1], hc ? 4.5 : 3, 45},
      {"emerald.text", t.emerald.text, p.palette[1], status_r, status_lc},
      {"amber.text", t.amber.text, p.palette[1], status_r, status_lc},
      {"crimson.text", t.crimson.text, p.palette[1], status_r, status_lc},
      {"glacial_info.text", t.glacial_info.text, p.palette[1], status_r, status_lc},
  };
}

// Every repaired colour of every preset and accent reaches its ratio and Lc,
// measured with the double-precision oracle. A miss is only allowed where
// the repair had no way to reach it: then the result is pure white or black.
TEST(ThemeFromPreset, EnforcedContrastOnEveryPresetAndAccent) {
  std::vector<std::optional<std::string_view>> accents = {std::nullopt};
  for (const auto& a : accent_presets()) accents.emplace_back(a.id);
  int misses = 0;
  for (const ThemePreset& base : theme_presets()) {
    for (const auto& accent : accents) {
      // An accent replaces only slots 10 to 12, so the backgrounds in slots 0, 1 and 4 are the
      // same for each accent of a preset.
      const ThemePreset p = resolve_theme_preset(base.id, accent);
      const ThemeTokens t = theme_from_preset(p, nullptr, GlassPreset::Standard);
      for (const Enforced& e : enforced_tokens(t, p)) {
        const double ratio = theme_test::wcag(e.color, e.background);
        // Lc is negative for light text on a dark background, so its magnitude is compared with
        // the target.
        const double lc = std::fabs(theme_test::apca(e.color, e.background));
        // Both measures must pass. The small margins absorb the difference between the float
        // arithmetic of the palette and the double arithmetic of the oracle.
        if (ratio >= e.ratio - 1e-3 && lc >= e.lc - 0.05) continue;
        ++misses;
        // The string views are copied into std::string because %s needs a terminating null; the
        // temporaries live until the call has finished.
        std::printf("  %-20s %-8s %-18s %s on %s: %.2f : 1, Lc %.1f (wants %.1f, %.0f)\n", std::string(p.id).c_str(),
                    std::string(accent.value_or("-")).c_str(), e.name, welmo_math::color::color_to_hex(e.color).c_str(),
                    welmo_math::color::color_to_hex(e.background).c_str(), ratio, lc, e.ratio, e.lc);
        // A miss is printed in any case but fails the test only if the colour is not pure white or
        // black, for then a further lightness step was still open.
        EXPECT_TRUE(e.color == 0xFFFFFFFFu || e.color == 0xFF000000u)
            << p.id << " " << accent.value_or("-") << " " << e.name << " misses its target with a repairable colour";
      }
    }
  }
  std::printf("enforced colours missing their target: %d\n", misses);
}

TEST(ThemeFromPreset, ReportInkOnCanvasPerPreset) {
  std::printf("%-20s %8s %8s %6s\n", "preset", "WCAG", "APCA", "target");
  for (const ThemePreset& p : theme_presets()) {
    // Measures the finished tokens against each other, ink on canvas, where the test above takes
    // its backgrounds from the palette slots.
    const ThemeTokens t = theme_from_preset(p, nullptr, GlassPreset::Standard);
    const double ratio = theme_test::wcag(t.ink_primary, t.bg_canvas);
    const double lc = theme_test::apca(t.ink_primary, t.bg_canvas);
    const double target = p.is_high_contrast ? 7 : 4.5;
    std::printf("%-20s %8.2f %8.1f %6.1f\n", std::string(p.id).c_str(), ratio, lc, target);
    // Stricter than the test above: pure white or black is no excuse here, so the main text of
    // each preset has to reach both targets.
    EXPECT_GE(ratio, target - 1e-3) << p.id;
    EXPECT_GE(std::fabs(lc), (p.is_high_contrast ? 75 : 55) - 0.05) << p.id;
  }
}

}  // namespace presets_test
