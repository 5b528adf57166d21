/*
 * Checks the four built-in token sets, the table that describes their named fields, and the
 * listing of differences between two sets. The sets are built once as constants; a test that needs
 * a changed set copies one first, so no test affects another. Spot checks read tokens by name
 * through the table, so a wrong name, type or offset there shows up in the value tests too. The
 * difference listing doubles as an equality check for whole sets, but it covers named tokens only
 * and tolerates tiny float differences, which is why the variant, form factor and extra-effects
 * bytes are compared directly.
 */
#include "welmo-theme/tokens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "token_support.hpp"

namespace tokens_test {

using theme_test::field;
using theme_test::shown;
using welmo_theme::tokens::ColorBlindMode;
using welmo_theme::tokens::FormFactor;
using welmo_theme::tokens::theme_overrides;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::ThemeVariant;
using welmo_theme::tokens::token_fields;
using welmo_theme::tokens::TokenField;
using welmo_theme::tokens::TokenType;

// Namespace-scope constants are ready before a test body runs and keep their addresses, so the
// case tables below can hold plain pointers to them.
const ThemeTokens kDark = ThemeTokens::dark();
const ThemeTokens kLight = ThemeTokens::light();
const ThemeTokens kHc = ThemeTokens::base_variant(ThemeVariant::HighContrast);
const ThemeTokens kHcLight = ThemeTokens::base_variant(ThemeVariant::HighContrastLight);

// Each row looks a token up by its flattened name and compares its text, so numbers, flags and
// colours share one table. Colours are stored with red in the lowest byte and alpha in the
// highest: the stored value 0xff0e0c0b reads as #0b0c0eff. A changed default has to be changed
// here as well.
TEST(ThemeDefaults, SpotValuesOfTheFourSets) {
  struct Case {
    const ThemeTokens* set;
    const char* set_name;
    std::string_view token;
    std::string_view text;
  };
  const Case cases[] = {
      {&kDark, "dark", "is_high_contrast", "false"},
      {&kDark, "dark", "bg_canvas", "#0b0c0eff"},
      {&kDark, "dark", "glass_surface_2.shadow_offset_y", "2.5"},
      {&kDark, "dark", "glass_floating.rim_nadir", "#c3daf53a"},
      {&kDark, "dark", "glass_floating.shadow_alpha", "176"},
      {&kDark, "dark", "glass_surface_0.noise_dither_strength", "0.65"},
      {&kDark, "dark", "crimson.glass_tint", "#f871711e"},
      {&kDark, "dark", "chart_series.7", "#f87171ff"},
      {&kDark, "dark", "control_heights.3", "36"},
      {&kDark, "dark", "spring_spatial.zeta", "0.94"},
      {&kDark, "dark", "enable_liquid_glass", "true"},
      {&kDark, "dark", "glass_liquid.vibrancy_saturation", "1.62"},
      {&kDark, "dark", "space_scale.5", "32"},

      {&kLight, "light", "bg_canvas", "#eef1f5ff"},
      {&kLight, "light", "glass_surface_1.shadow_offset_y", "1.5"},
      {&kLight, "light", "glass_floating.shadow_alpha", "56"},
      {&kLight, "light", "glass_floating.fill_bottom", "#f4f8fea2"},
      {&kLight, "light", "glacial_info.rim_tint", "#0284c740"},
      {&kLight, "light", "ink_on_pearl", "#ffffffff"},
      {&kLight, "light", "glass_liquid.adaptive_luma", "0.14"},
      {&kLight, "light", "line_height_ratio", "1.35"},

      {&kHc, "high contrast", "is_high_contrast", "true"},
      {&kHc, "high contrast", "bg_canvas", "#040506ff"},
      {&kHc, "high contrast", "glass_floating.fill_top", "#121418ff"},
      {&kHc, "high contrast", "glass_floating.shadow_alpha", "176"},  // kept from dark
      {&kHc, "high contrast", "glass_surface_1.rim_nadir", "#ffffff40"},
      {&kHc, "high contrast", "chart_series.0", "#58a6ffff"},  // kept from dark
      {&kHc, "high contrast", "accent_glacial", "#70b8ffff"},
      {&kHc, "high contrast", "link_color", "#93c5fdff"},
      {&kHc, "high contrast", "focus_ring_width", "2.5"},
      {&kHc, "high contrast", "disabled_opacity", "0.55"},
      {&kHc, "high contrast", "enable_liquid_glass", "false"},
      {&kHc, "high contrast", "enable_frosted_backdrop", "true"},
      {&kHc, "high contrast", "glass_liquid.bevel_width_px", "1"},
      {&kHc, "high contrast", "glass_liquid.refraction_px", "0"},
      {&kHc, "high contrast", "glass_liquid.scale_factor", "1"},
      {&kHc, "high contrast", "spring_micro.omega0", "56"},
      {&kHc, "high contrast", "spring_spatial.zeta", "0.94"},

      {&kHcLight, "high-contrast light", "bg_canvas", "#fcfdffff"},
      {&kHcLight, "high-contrast light", "glass_surface_3.rim_nadir", "#0f172ac0"},
      {&kHcLight, "high-contrast light", "glass_floating.shadow_alpha", "56"},  // kept from light
      {&kHcLight, "high-contrast light", "amber.rim_tint", "#92400480"},
      {&kHcLight, "high-contrast light", "ink_primary", "#000000ff"},
      {&kHcLight, "high-contrast light", "code_bg", "#e2e8f0e6"},  // kept from light
      {&kHcLight, "high-contrast light", "glass_liquid.blur_spread", "1"},
      {&kHcLight, "high-contrast light", "glass_liquid.scale_factor", "1"},
      {&kHcLight, "high-contrast light", "spring_snappy.omega0", "42"},
  };
  // One expectation serves all rows, so the set name and token in the message are what identify a
  // failing row.
  for (const Case& c : cases) EXPECT_EQ(shown(*c.set, c.token), c.text) << c.set_name << " " << c.token;
}

// The variant, form factor and extra-effects bytes have no entry in the token table, so the spot
// checks above cannot reach them and they are read as members here.
TEST(ThemeDefaults, UnnamedBytesAgreeWithTheFlags) {
  struct Case {
    const ThemeTokens* set;
    ThemeVariant variant;
    bool extra_effects;
  };
  const Case cases[] = {{&kDark, ThemeVariant::Dark, true},
                        {&kLight, ThemeVariant::Light, true},
                        {&kHc, ThemeVariant::HighContrast, false},
                        {&kHcLight, ThemeVariant::HighContrastLight, false}};
  for (const Case& c : cases) {
    const auto v = static_cast<int>(c.variant);
    SCOPED_TRACE(v);
    EXPECT_EQ(c.set->variant, c.variant);
    // Ties the numbering of the variants to the flag: bit 1 stands for high contrast, and bit 0 is
    // taken over as it is. High-contrast light is 3, giving 2 * 1 + 1 = 3; a high-contrast set
    // numbered 0 or 1 would fail. Reordering the enumerators breaks this.
    EXPECT_EQ(v, 2 * c.set->is_high_contrast + (v & 1));
    EXPECT_EQ(c.set->extra_effects, c.extra_effects);
    EXPECT_EQ(c.set->form_factor, FormFactor::Desktop);
    EXPECT_EQ(c.set->color_blind_mode, ColorBlindMode::None);
    // The rule runs one way only: high contrast implies no liquid glass, while the other sets are
    // left alone by this check.
    if (c.set->is_high_contrast) {
      EXPECT_FALSE(c.set->enable_liquid_glass);
    }
  }
}

// The flag can add high contrast but not remove it: variants 2 and 3 stay as they are when it is
// false. An unknown number is treated as dark first and then follows the flag, so 9 gives dark, or
// high contrast when the flag is set.
TEST(ThemeDefaults, BaseVariantPicksTheSetOfVariantAndFlag) {
  struct Case {
    // Kept as a raw number so that a row can hold a value with no enumerator, such as 9; it is
    // cast just before the call.
    std::uint8_t variant;
    bool high_contrast;
    ThemeVariant expected;
  };
  const Case cases[] = {
      {0, false, ThemeVariant::Dark},
      {1, false, ThemeVariant::Light},
      {2, false, ThemeVariant::HighContrast},
      {3, false, ThemeVariant::HighContrastLight},
      {0, true, ThemeVariant::HighContrast},
      {1, true, ThemeVariant::HighContrastLight},
      {2, true, ThemeVariant::HighContrast},
      {9, false, ThemeVariant::Dark},  // no such variant
      {9, true, ThemeVariant::HighContrast},
  };
  for (const Case& c : cases) {
    // The conversion to int matters for the message: a std::uint8_t would be streamed as a
    // character, and 0 to 9 are unprintable ones.
    SCOPED_TRACE(::testing::Message() << int{c.variant} << " " << c.high_contrast);
    const ThemeTokens t = ThemeTokens::base_variant(static_cast<ThemeVariant>(c.variant), c.high_contrast);
    EXPECT_EQ(t.variant, c.expected);
    const ThemeTokens& expected = c.expected == ThemeVariant::Dark    ? kDark
                                  : c.expected == ThemeVariant::Light ? kLight
                                  : c.expected == ThemeVariant::HighContrast ? kHc
                                                                             : kHcLight;
    // An empty listing shows that the named tokens match. It says nothing about the variant byte,
    // so the check of t.variant above is needed as well.
    EXPECT_TRUE(theme_overrides(t, expected).empty());
  }
  // Leaving the flag out must give the same result as passing false.
  EXPECT_TRUE(theme_overrides(ThemeTokens::base_variant(ThemeVariant::Dark), kDark).empty());
  EXPECT_TRUE(theme_overrides(ThemeTokens::base_variant(ThemeVariant::Light), kLight).empty());
}

// Position in the table is part of its contract, because the override listing comes out in table
// order. Adding a token changes the total, the colour count if it is a colour, and the index of
// each anchor behind it.
TEST(ThemeFields, TableHoldsEveryTokenOnceInOrder) {
  const auto fields = token_fields();
  std::set<std::string_view> names;
  std::size_t colors = 0;
  for (const TokenField& f : fields) {
    // insert reports false in second when the name is already in the set, so a duplicate is
    // reported by name and the loop goes on.
    EXPECT_TRUE(names.insert(f.name).second) << "twice: " << f.name;
    // The comparison adds 1 for a colour and 0 for anything else.
    colors += f.type == TokenType::Color;
  }
  EXPECT_EQ(colors, 72u);
  EXPECT_EQ(fields.size(), 142u);
  // Anchors of the token-table order.
  const std::vector<std::pair<std::size_t, std::string_view>> anchors = {
      {0, "is_high_contrast"},       {3, "reduced_transparency"},     {4, "bg_canvas"},
      {10, "glass_surface_0.fill_top"}, {49, "glass_floating.noise_dither_strength"},
      {50, "ink_primary"},           {58, "emerald.dot"},             {74, "overlay_scrim"},
      {79, "chart_series.0"},        {87, "focus_ring_color"},        {97, "control_heights.0"},
      {113, "disabled_opacity"},     {114, "spring_micro.omega0"},    {120, "enable_frosted_backdrop"},
      {122, "glass_liquid.vibrancy_saturation"}, {130, "font_sizes.0"}, {141, "space_scale.5"},
  };
  // Anchors sit at the borders of groups, so a missing or extra entry shifts the next one. The
  // eight chart colours start at 79, for example, which puts focus_ring_color at 79 + 8 = 87.
  for (const auto& [i, name] : anchors) EXPECT_EQ(fields[i].name, name) << i;
  EXPECT_EQ(field("glass_floating.shadow_alpha").type, TokenType::Byte);
  EXPECT_EQ(field("color_blind_mode").type, TokenType::ColorBlindMode);
  EXPECT_EQ(field("enable_liquid_glass").type, TokenType::Flag);
}

// Changing one token through the table must show up as that token alone: the
// accessors reach distinct fields and the names match them.
TEST(ThemeFields, EachAccessorReachesItsOwnField) {
  // Every pass starts from a fresh copy of the dark set, so a change made for one token cannot
  // show up in the listing of the next. Each branch has to produce a value that really differs
  // from the dark one.
  for (const TokenField& f : token_fields()) {
    ThemeTokens t = kDark;
    switch (f.type) {
      case TokenType::Flag:
        f.ref<bool>(t) = !f.ref<bool>(t);
        break;
      case TokenType::ColorBlindMode:
        // The dark set has the mode None, so any other mode counts as a change.
        f.ref<ColorBlindMode>(t) = ColorBlindMode::Tritanopia;
        break;
      case TokenType::Color:
        // Flips the lowest alpha bit, turning ff into fe. An exclusive or differs from the old
        // value whatever that was, and no other channel is touched.
        f.ref<std::uint32_t>(t) ^= 0x01000000u;
        break;
      case TokenType::Float:
        // A step of 1 is far above the listing's tolerance of 1e-5, so it cannot be swallowed as
        // rounding.
        f.ref<float>(t) += 1;
        break;
      case TokenType::Byte:
        // At 255 the byte wraps to 0, which is still a different value.
        ++f.ref<std::uint8_t>(t);
        break;
    }
    const auto list = theme_overrides(t, kDark);
    // This one has to be fatal, since the next line reads the first element of the list.
    ASSERT_EQ(list.size(), 1u) << f.name;
    EXPECT_EQ(list[0].name, f.name);
    // The three unnamed bytes stay out of reach.
    EXPECT_EQ(t.variant, kDark.variant) << f.name;
    EXPECT_EQ(t.form_factor, kDark.form_factor) << f.name;
    EXPECT_EQ(t.extra_effects, kDark.extra_effects) << f.name;
  }
}

// The statement runs in a child process that is expected to die with this message, so the test
// program itself carries on. bg_canvas is a colour, and asking for it as a float must stop the
// program instead of reinterpreting its bytes.
TEST(ThemeFieldsDeathTest, ReadingATokenAsAnotherTypeAborts) {
  ThemeTokens t = kDark;
  EXPECT_DEATH((void)field("bg_canvas").ref<float>(t), "theme token read as another type");
}

TEST(ThemeOverrides, EqualSetsGiveNothing) {
  EXPECT_TRUE(theme_overrides(kDark, kDark).empty());
  // Compares against a newly built set, so two calls of the factory must agree token by token.
  EXPECT_TRUE(theme_overrides(kLight, ThemeTokens::light()).empty());
  // Only named tokens count: the unnamed bytes are never listed.
  ThemeTokens t = kDark;
  t.variant = ThemeVariant::Light;
  t.extra_effects = false;
  t.form_factor = FormFactor::Tv;
  EXPECT_TRUE(theme_overrides(t, kDark).empty());
}

// Each row changes one token on a copy of its base and gives the whole expected line. Listed
// colours drop the alpha digits when alpha is 255, unlike the test helper shown, which writes
// eight digits every time. Floats are written without an exponent and without a needless fraction.
TEST(ThemeOverrides, ValueTexts) {
  struct Case {
    const char* what;
    // A lambda without captures converts to a plain function pointer, so each row can carry its
    // own change.
    void (*change)(ThemeTokens&);
    const ThemeTokens* base;
    std::string_view line;
  };
  const Case cases[] = {
      {"whole float", [](ThemeTokens& t) { t.row_height = 30; }, &kDark, "row_height=30"},
      {"short decimal", [](ThemeTokens& t) { t.glass_liquid.blur_spread = 0.65f; }, &kLight,
       "glass_liquid.blur_spread=0.65"},
      {"no exponent", [](ThemeTokens& t) { t.font_sizes[0] = 0.0001f; }, &kDark, "font_sizes.0=0.0001"},
      {"infinity", [](ThemeTokens& t) { t.text_scale = std::numeric_limits<float>::infinity(); }, &kDark,
       "text_scale=inf"},
      {"negative infinity", [](ThemeTokens& t) { t.density_scale = -std::numeric_limits<float>::infinity(); },
       &kDark, "density_scale=-inf"},
      {"alpha below 255", [](ThemeTokens& t) { t.bg_canvas = 0x800e0c0bu; }, &kDark, "bg_canvas=#0b0c0e80"},
      {"alpha back to 255", [](ThemeTokens& t) { t.bg_canvas = 0xff0e0c0bu; }, nullptr, "bg_canvas=#0b0c0e"},
      {"flag", [](ThemeTokens& t) { t.reduced_motion = true; }, &kDark, "reduced_motion=true"},
      {"flag cleared", [](ThemeTokens& t) { t.enable_liquid_glass = false; }, &kDark, "enable_liquid_glass=false"},
      {"colour-blind mode", [](ThemeTokens& t) { t.color_blind_mode = ColorBlindMode::Protanopia; }, &kDark,
       "color_blind_mode=protanopia"},
      {"shadow alpha", [](ThemeTokens& t) { t.glass_surface_1.shadow_alpha = 200; }, &kDark,
       "glass_surface_1.shadow_alpha=200"},
  };
  // Base for the row whose pointer is null. The dark canvas is already opaque, so setting alpha to
  // 255 there would change nothing and give an empty list; starting from alpha 0x80 makes it a
  // real change.
  ThemeTokens translucent = kDark;
  translucent.bg_canvas = 0x800e0c0bu;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ThemeTokens& base = c.base ? *c.base : translucent;
    ThemeTokens t = base;
    c.change(t);
    const auto list = theme_overrides(t, base);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list[0].name) + "=" + list[0].value, c.line);
  }
}

// The results match a test for an absolute difference greater than 1e-5: exactly 1e-5 is not
// listed, 1.1e-5 is. A difference involving NaN compares false, and so does infinity minus itself,
// while infinity against 1 or against negative infinity is listed.
TEST(ThemeOverrides, FloatsWithinToleranceOrNotANumberAreNotListed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float base, current;
    bool listed;
  };
  const Case cases[] = {
      {30, 30.000008f, false}, {0, 1e-5f, false},   {0, -1e-5f, false}, {0, 1.1e-5f, true},
      {1, nan, false},         {nan, 1, false},     {nan, nan, false},  {inf, inf, false},
      {1, inf, true},          {-inf, inf, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << " -> " << c.current);
    ThemeTokens base = kDark;
    ThemeTokens t = kDark;
    // radius_modal serves as a sample float. Both sides are set, because some rows need a base
    // value that the dark set does not have.
    base.radius_modal = c.base;
    t.radius_modal = c.current;
    EXPECT_EQ(theme_overrides(t, base).size(), c.listed ? 1u : 0u);
  }
}

// The assignments below do not follow table order, yet the text must, since the listing sees only
// the two finished sets.
TEST(ThemeOverrides, ListFollowsTokenTableOrderAndExportsAsText) {
  ThemeTokens t = kDark;
  t.space_scale[5] = 40;  // last in the table
  t.color_blind_mode = ColorBlindMode::Deuteranopia;
  t.chart_series[2] = 0xff000000u;
  t.is_high_contrast = true;  // first in the table
  const auto list = theme_overrides(t, kDark);
  EXPECT_EQ(welmo_theme::tokens::overrides_text(list),
            "// Welmo ThemeTokens Overrides\n"
            "is_high_contrast=true\n"
            "color_blind_mode=deuteranopia\n"
            "chart_series.2=#000000\n"
            "space_scale.5=40\n");
  // The header line is written even when there is nothing to list.
  EXPECT_EQ(welmo_theme::tokens::overrides_text({}), "// Welmo ThemeTokens Overrides\n");
}

TEST(ThemeOverrides, LightAgainstDarkListsOnlyWhatDiffers) {
  const auto list = theme_overrides(kLight, kDark);
  std::set<std::string_view> names;
  // The names are held as views, so the list must stay alive as long as the set does.
  for (const auto& o : list) names.insert(o.name);
  EXPECT_TRUE(names.contains("bg_canvas"));
  EXPECT_TRUE(names.contains("glass_floating.shadow_alpha"));
  EXPECT_TRUE(names.contains("glass_surface_1.shadow_offset_y"));
  EXPECT_FALSE(names.contains("control_heights.0"));  // equal metrics
  EXPECT_FALSE(names.contains("spring_micro.omega0"));
  EXPECT_FALSE(names.contains("glass_surface_1.shadow_sigma"));  // 3 in both
}

}  // namespace tokens_test
