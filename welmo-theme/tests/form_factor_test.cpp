/*
 * Checks what set_form_factor does to a theme's metrics when it enters, re-enters and leaves the
 * desktop, phone, tablet and tv form factors. Most tests send a theme through a path of form
 * factors with switched() and compare the result with a reference theme; an empty theme_overrides
 * list is their sign that the two agree. The rest pin exact numbers for the touch minimums, for
 * their division by the density and for metrics that are not numbers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "token_support.hpp"
#include "welmo-theme/tokens.hpp"

namespace form_factor_test {

using theme_test::float_at;
using welmo_theme::tokens::FormFactor;
using welmo_theme::tokens::theme_overrides;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::ThemeVariant;

// The metrics a form factor changes, tv_focus_scale included.
constexpr std::array<std::string_view, 15> kMetrics = {
    "control_heights.0", "control_heights.1", "control_heights.2", "control_heights.3", "squircle_radii.0",
    "squircle_radii.1",  "squircle_radii.2",  "squircle_radii.3",  "radius_popover",    "radius_modal",
    "menu_bar_height",   "window_title_height", "row_height",      "text_scale",        "tv_focus_scale",
};

// Takes the theme by value, so the caller's copy stays as the reference to compare with. The path
// is applied in order, each step starting from the result of the one before.
ThemeTokens switched(ThemeTokens t, std::initializer_list<FormFactor> path) {
  for (const FormFactor f : path) t.set_form_factor(f);
  return t;
}

TEST(FormFactor, SettingTheCurrentOneAgainChangesNothing) {
  ThemeTokens desktop = ThemeTokens::dark();
  desktop.row_height = 99;  // an edit a re-entry must not undo
  EXPECT_TRUE(theme_overrides(switched(desktop, {FormFactor::Desktop}), desktop).empty());

  for (const FormFactor f : {FormFactor::Phone, FormFactor::Tablet, FormFactor::Tv}) {
    ThemeTokens t = switched(ThemeTokens::dark(), {f});
    // Edited after the switch, so a second switch that applied the form factor again would be seen
    // to change it.
    t.row_height = 99;
    const ThemeTokens again = switched(t, {f});
    EXPECT_TRUE(theme_overrides(again, t).empty()) << static_cast<int>(f);
    EXPECT_EQ(again.form_factor, f);
  }
}

TEST(FormFactor, TvScalesAndComesBackWithinFloatPrecision) {
  ThemeTokens start = ThemeTokens::light();
  ThemeTokens tv = switched(start, {FormFactor::Tv});
  EXPECT_EQ(tv.form_factor, FormFactor::Tv);
  EXPECT_FLOAT_EQ(tv.control_heights[0], 27.5f);
  EXPECT_FLOAT_EQ(tv.text_scale, 1.25f);
  EXPECT_FLOAT_EQ(tv.tv_focus_scale, 1.05f);
  EXPECT_EQ(tv.density_scale, 1.0f);  // never touched
  // The font sizes stay as they were, so the larger tv text comes from text_scale alone.
  EXPECT_EQ(tv.font_sizes, start.font_sizes);

  ThemeTokens back = switched(tv, {FormFactor::Desktop});
  EXPECT_EQ(back.form_factor, FormFactor::Desktop);
  // Compared with EXPECT_FLOAT_EQ, which allows a few units in the last place, because scaling up
  // and back down may round.
  for (const std::string_view m : kMetrics) EXPECT_FLOAT_EQ(float_at(back, m), float_at(start, m)) << m;
  EXPECT_TRUE(theme_overrides(back, start).empty());
}

// A touch form factor raises a metric to its minimum and leaves a larger one alone, so the
// expected numbers mix minimums with the variant's own values.
TEST(FormFactor, TouchMinimums) {
  const ThemeTokens phone = switched(ThemeTokens::dark(), {FormFactor::Phone});
  EXPECT_EQ(phone.control_heights, (std::array<float, 4>{38, 44, 48, 56}));
  // 6.25 is above the minimum of 6 that the last test finds for this slot, so it is kept.
  EXPECT_EQ(phone.squircle_radii, (std::array<float, 4>{6.25f, 7.5f, 8.75f, 11.25f}));
  EXPECT_EQ(phone.radius_popover, 13);  // already above 12
  EXPECT_EQ(phone.radius_modal, 16);
  EXPECT_EQ(phone.menu_bar_height, 48);
  EXPECT_EQ(phone.window_title_height, 48);
  EXPECT_EQ(phone.row_height, 48);
  EXPECT_FLOAT_EQ(phone.text_scale, 1.10f);
  EXPECT_EQ(phone.tv_focus_scale, 1);

  // Leaving the phone restores the variant's defaults before the tablet's
  // minimums apply, so the phone's text scale does not carry over.
  const ThemeTokens tablet = switched(phone, {FormFactor::Tablet});
  EXPECT_FLOAT_EQ(tablet.text_scale, 1.05f);
  EXPECT_TRUE(theme_overrides(tablet, switched(ThemeTokens::dark(), {FormFactor::Tablet})).empty());

  // From tv straight to a touch form factor: the tv scaling is undone first.
  EXPECT_TRUE(theme_overrides(switched(ThemeTokens::dark(), {FormFactor::Tv, FormFactor::Phone}), phone).empty());
}

// A finite positive density divides the minimums: at 2, 38 becomes 19 and 48 becomes 24. Zero,
// negative, NaN and infinite densities count as 1 here.
TEST(FormFactor, DensityDividesTheTouchMinimums) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float density;
    std::array<float, 4> heights;
    float bars;
  };
  const Case cases[] = {
      {1, {38, 44, 48, 56}, 48},   {0, {38, 44, 48, 56}, 48}, {-2, {38, 44, 48, 56}, 48},
      {nan, {38, 44, 48, 56}, 48}, {inf, {38, 44, 48, 56}, 48}, {2, {19, 22, 24, 28}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    ThemeTokens t = ThemeTokens::dark();
    t.density_scale = c.density;
    // Small starting metrics, so the minimums themselves show.
    t.control_heights = {1, 1, 1, 1};
    t.menu_bar_height = t.window_title_height = t.row_height = 1;
    t.set_form_factor(FormFactor::Tablet);
    EXPECT_EQ(t.control_heights, c.heights);
    EXPECT_EQ(t.menu_bar_height, c.bars);
    EXPECT_EQ(t.row_height, c.bars);
    // The switch must leave the density itself alone, even an unusable one. NaN differs from
    // itself, so it needs its own test.
    EXPECT_TRUE(std::isnan(c.density) ? std::isnan(t.density_scale) : t.density_scale == c.density);
  }
}

TEST(FormFactor, LeavingTouchRestoresTheOwnVariantsDefaults) {
  for (const ThemeVariant v : {ThemeVariant::Dark, ThemeVariant::Light, ThemeVariant::HighContrast,
                               ThemeVariant::HighContrastLight}) {
    SCOPED_TRACE(static_cast<int>(v));
    // Taken before the switch, so it holds the defaults that leaving the phone must bring back for
    // this variant.
    const ThemeTokens base = ThemeTokens::base_variant(v);
    ThemeTokens t = switched(base, {FormFactor::Phone});
    t.text_scale = 3;  // lost on leaving: the metrics come from the defaults
    t = switched(t, {FormFactor::Desktop});
    EXPECT_TRUE(theme_overrides(t, base).empty());
    EXPECT_EQ(t.form_factor, FormFactor::Desktop);
  }
}

// The order of a comparison matters here: std::max(NaN, 48) returns NaN, while std::max(48, NaN)
// returns 48. The metric must end at the minimum.
TEST(FormFactor, ANotANumberMetricGetsTheTouchMinimum) {
  ThemeTokens t = ThemeTokens::dark();
  t.row_height = std::numeric_limits<float>::quiet_NaN();
  t.squircle_radii[0] = std::numeric_limits<float>::quiet_NaN();
  t.set_form_factor(FormFactor::Phone);
  EXPECT_EQ(t.row_height, 48);
  EXPECT_EQ(t.squircle_radii[0], 6);
}

}  // namespace form_factor_test
