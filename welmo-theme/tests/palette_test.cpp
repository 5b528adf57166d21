/*
 * Checks the colour arithmetic behind the theme: compositing, the WCAG ratio and the APCA Lc
 * value, contrast repair, status tones, the luminance search, accent changes and the Oklab cache.
 * Results are compared with exact packed colours or measured with the theme_test oracle. Colour
 * literals are written as RRGGBBAA and pass through rgba, which yields a packed word with alpha in
 * the top byte. The tests share only constants and small helpers, so they can run in any order.
 */
#include "welmo-theme/palette.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "contrast_oracle.hpp"
#include "welmo-math/color.hpp"

namespace palette_test {

using theme_test::rgba;
using welmo_theme::palette::composite_over;
using welmo_theme::palette::ensure_contrast;
using welmo_theme::palette::meets_contrast;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::tokens::ThemeVariant;
namespace palette = welmo_theme::palette;

// Already in packed form, unlike the literals given to rgba: the top byte is alpha, so opaque
// black is 0xFF000000 here but rgba(0x000000ff) elsewhere.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Oklab lightness runs from 0 for black to 1 for white. For a grey it is the cube root of linear
// luminance, so 0x777777 with luminance 0.184 sits near 0.57.
float oklab_l(std::uint32_t c) { return palette::to_oklab(c).l; }

TEST(CompositeOver, Table) {
  struct Case {
    std::uint32_t src, dst, want;
  };
  // Red at alpha 0x80 over opaque blue keeps 255 x 128 / 255 = 128 (0x80) of red and 255 x 127 /
  // 255 = 127 (0x7f) of blue. In the last row alpha is 128 + 128 x 127 / 255 = 191.75, stored as
  // 192 (0xc0), and white contributes 255 x 128 / 191.75, stored as 170 (0xaa).
  const Case cases[] = {
      // A transparent source leaves any destination exactly as it is.
      {rgba(0xff000000), rgba(0x12345678), rgba(0x12345678)},
      {rgba(0xffffff00), rgba(0x00000000), rgba(0x00000000)},
      // An opaque source replaces it.
      {rgba(0x336699ff), rgba(0x12345678), rgba(0x336699ff)},
      // Over an opaque destination: integer rounding per channel.
      {rgba(0xff000080), rgba(0x0000ffff), rgba(0x80007fff)},
      {rgba(0xffffff01), rgba(0x000000ff), rgba(0x010101ff)},
      // Over a transparent destination the source comes out unchanged.
      {rgba(0x3c8a1f40), rgba(0x00000000), rgba(0x3c8a1f40)},
      {rgba(0xfe0102c8), rgba(0xffffff00), rgba(0xfe0102c8)},
      // Both translucent: alpha 0.502 + 0.502 x 0.498 = 0.752.
      {rgba(0xffffff80), rgba(0x00000080), rgba(0xaaaaaac0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " over " << c.dst);
    EXPECT_EQ(composite_over(c.src, c.dst), c.want);
  }
}

TEST(ContrastMeasures, AgreeWithTheOracle) {
  const std::uint32_t colours[] = {kWhite,         kBlack,         rgba(0x777777ff), rgba(0x58a6ffff),
                                   rgba(0x0e1013ff), rgba(0xe6edf3ff), rgba(0xf59e0bff), rgba(0x0c7032ff)};
  // Runs all 64 ordered pairs, because APCA gives a different value when text and background swap
  // places. Pairs of equal colours cover the case without contrast.
  for (std::uint32_t a : colours) {
    for (std::uint32_t b : colours) {
      SCOPED_TRACE(testing::Message() << std::hex << a << " on " << b);
      EXPECT_NEAR(palette::contrast_ratio(a, b), theme_test::wcag(a, b), 1e-3);
      EXPECT_NEAR(palette::apca_contrast(a, b), theme_test::apca(a, b), 0.05);
    }
  }
  // The upper limit of the WCAG formula: (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_NEAR(palette::contrast_ratio(kWhite, kBlack), 21.0f, 1e-4f);
  // APCA's reference figures for black on white and white on black.
  EXPECT_NEAR(palette::apca_contrast(kBlack, kWhite), 106.04f, 0.05f);
  // Light text on a dark background gives a negative Lc, so a comparison with a positive threshold
  // has to use the magnitude.
  EXPECT_NEAR(palette::apca_contrast(kWhite, kBlack), -107.88f, 0.05f);
  EXPECT_EQ(palette::apca_contrast(rgba(0x777777ff), rgba(0x777777ff)), 0.0f);
}

// The last two arguments are the minimum ratio and the minimum Lc. Passing 0 for Lc leaves the
// ratio alone to decide.
TEST(MeetsContrast, CompositesTranslucentColoursAndNeedsBothMeasures) {
  EXPECT_TRUE(meets_contrast(kWhite, kBlack, 7, 75));
  // Faint white over black is a dark grey as drawn.
  EXPECT_FALSE(meets_contrast(rgba(0xffffff20), kBlack, 4.5f, 0));
  // At alpha 0xe0 the drawn colour is the grey 0xe0e0e0, about 15.9 : 1 on black, while alpha 0x20
  // gives 0x202020 and only about 1.3 : 1.
  EXPECT_TRUE(meets_contrast(rgba(0xffffffe0), kBlack, 4.5f, 0));
  // #767676 on white passes WCAG 4.5 (4.54) but not Lc 75.
  EXPECT_TRUE(meets_contrast(rgba(0x767676ff), kWhite, 4.5f, 55));
  EXPECT_FALSE(meets_contrast(rgba(0x767676ff), kWhite, 4.5f, 75));
}

// A passing colour must skip the repair altogether: a trip through Oklab could move a channel by a
// step, and flattening onto the background would lose the alphas 0xc0 and 0xe0.
TEST(EnsureContrast, PassingColoursComeBackBitForBit) {
  const std::uint32_t passing[] = {rgba(0xe6edf3ff), rgba(0xe6edf3c0), rgba(0x58a6ffe0)};
  for (std::uint32_t c : passing) {
    // Confirms the premise first, since a colour that fails the targets may rightly come back
    // changed.
    ASSERT_TRUE(meets_contrast(c, rgba(0x0e1013ff), 3, 30));
    EXPECT_EQ(ensure_contrast(c, rgba(0x0e1013ff), 3, 30), c);
  }
}

TEST(EnsureContrast, NeverWorseAndMovesTheRightWay) {
  const std::uint32_t backgrounds[] = {rgba(0x0e1013ff), rgba(0x282a36ff), rgba(0x777777ff), rgba(0xb0b0b0ff),
                                       rgba(0xf1f5f9ff), kWhite};
  const std::uint32_t colours[] = {rgba(0x6f7c8fff), rgba(0x39414fff), rgba(0x38bdf8ff), rgba(0x777777ff),
                                   rgba(0xd6dee8ff), rgba(0xff555580), rgba(0x0284c7ff), rgba(0x20c020ff)};
  for (std::uint32_t bg : backgrounds) {
    // The midpoint decides which direction the checks below expect. 0x777777 has a lightness near
    // 0.57, so it counts as light and repaired colours must get darker on it.
    const bool dark_bg = oklab_l(bg) < 0.5f;
    for (std::uint32_t c : colours) {
      for (float ratio : {3.0f, 4.5f, 7.0f}) {
        SCOPED_TRACE(testing::Message() << std::hex << c << " on " << bg << std::dec << " ratio " << ratio);
        const std::uint32_t got = ensure_contrast(c, bg, ratio, 45);
        // Both colours are flattened onto the background before measuring, because 0xff555580 is
        // translucent and its contrast depends on what shows through.
        const double before = theme_test::wcag(theme_test::over_opaque(c, bg), bg);
        const double after = theme_test::wcag(theme_test::over_opaque(got, bg), bg);
        EXPECT_GE(after, before - 1e-3);
        // Pure white and black are the last resort when no step reaches the target. They are
        // opaque and lie at lightness 1 and 0, so the alpha and range checks below do not apply to
        // them.
        if (got == kWhite || got == kBlack) continue;
        if (got != c) {
          // Lightness only moves away from the background, never past 0.98
          // on the light side, and the alpha byte is kept.
          EXPECT_EQ(got >> 24, c >> 24);
          if (dark_bg) {
            // Strictly greater: a colour that was changed at all must have gained lightness. The
            // upper bound of 0.985 leaves a little room above the 0.98 limit for 8-bit rounding.
            EXPECT_GT(oklab_l(got), oklab_l(c));
            EXPECT_LE(oklab_l(got), 0.985f);
          } else {
            EXPECT_LT(oklab_l(got), oklab_l(c));
            EXPECT_GE(oklab_l(got), 0.075f);
          }
        }
      }
    }
  }
}

TEST(EnsureContrast, UnfixableGreyEndsAtWhiteOrBlack) {
  // No lightness step of a grey reaches 21 : 1 on mid grey, and Lb < 0.5
  // here, so the steps go light and end at pure white, which does better.
  const std::uint32_t bg = rgba(0x777777ff);
  ASSERT_LT(oklab_l(bg), 0.6f);
  const std::uint32_t got = ensure_contrast(rgba(0x787878ff), bg, 21, 0);
  // No colour reaches 21 on this grey: white gives about 4.48 : 1 and black about 4.69 : 1. The
  // check therefore asks for one of the two ends, not for a ratio.
  EXPECT_TRUE(got == kWhite || got == kBlack) << std::hex << got;
  const std::uint32_t dark = ensure_contrast(rgba(0x303030ff), kWhite, 21, 0);
  // Against white, 21 : 1 is met by pure black alone, so the result is known exactly here.
  EXPECT_EQ(dark, kBlack);
}

TEST(DeriveStatusTone, ShiftsLightnessAndRepairsText) {
  const std::uint32_t light_bg = rgba(0xf1f5f9ff), dark_bg = rgba(0x0e1013ff);
  // A very dark base on a light palette cannot darken by 0.085, so it lightens.
  const std::uint32_t very_dark = rgba(0x030303ff);
  const welmo_theme::tokens::StatusTone t = welmo_theme::palette::derive_status_tone(very_dark, true, false, light_bg);
  // 0x030303 has a lightness of about 0.097, so darkening by 0.085 would leave about 0.012.
  // Lightening by the same amount gives about 0.18, well past the 0.147 tested here.
  EXPECT_GT(oklab_l(t.text), oklab_l(very_dark) + 0.05f);
  EXPECT_EQ(t.dot, very_dark);
  // The tints keep the RGB of the base and differ only in alpha; the lightness shift and the
  // contrast repair affect the text colour alone.
  EXPECT_EQ(t.glass_tint, rgba(0x0303031c));
  EXPECT_EQ(t.rim_tint, rgba(0x03030344));

  struct Case {
    std::uint32_t base, bg;
    bool light, hc;
    double ratio;
  };
  const Case cases[] = {
      {rgba(0x22c55eff), dark_bg, false, false, 4.5}, {rgba(0x22c55eff), dark_bg, false, true, 7},
      {rgba(0x16a34aff), light_bg, true, false, 4.5}, {rgba(0xd97706ff), light_bg, true, true, 7},
      {rgba(0xfafafaff), dark_bg, false, false, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base);
    const welmo_theme::tokens::StatusTone tone = welmo_theme::palette::derive_status_tone(c.base, c.light, c.hc, c.bg);
    // The ratio is measured on the final text colour, after the lightness shift, so it also covers
    // the repair that follows the shift.
    EXPECT_GE(theme_test::wcag(tone.text, c.bg), c.ratio - 1e-3);
    EXPECT_EQ(tone.glass_tint >> 24, c.hc ? 0x24u : 0x1cu);
    EXPECT_EQ(tone.rim_tint >> 24, c.hc ? 0x80u : 0x44u);
    EXPECT_EQ(tone.text >> 24, 0xFFu);
  }
  // Near white on a dark palette would pass 0.98, so it darkens.
  const welmo_theme::tokens::StatusTone w = welmo_theme::palette::derive_status_tone(rgba(0xfafafaff), false, false, dark_bg);
  EXPECT_LT(oklab_l(w.text), oklab_l(rgba(0xfafafaff)));
}

TEST(FindLightnessForLuminance, TargetsAndGivingUp) {
  using palette::Direction;
  // Luminance lies between 0 and 1, so targets of 1.2 and -0.1 cannot be met, and NaN must also
  // end without a result.
  EXPECT_FALSE(palette::find_lightness_for_luminance(1.2f, 0.1f, 200, kBlack, 4.5f, Direction::Lighter));
  EXPECT_FALSE(palette::find_lightness_for_luminance(-0.1f, 0.1f, 200, kWhite, 4.5f, Direction::Darker));
  EXPECT_FALSE(palette::find_lightness_for_luminance(NAN, 0.1f, 200, kWhite, 4.5f, Direction::Darker));

  const std::uint32_t bg = rgba(0x14161aff);
  const float yb = palette::relative_luminance(bg);
  // Solves the WCAG formula for the lighter colour. With a background luminance of about 0.008 the
  // target is 4.5 x 0.058 - 0.05, or about 0.211.
  const float target = 4.5f * (yb + 0.05f) - 0.05f;
  const auto hit = palette::find_lightness_for_luminance(target, 0.12f, 230, bg, 4.5f, Direction::Lighter);
  ASSERT_TRUE(hit);
  EXPECT_GE(theme_test::wcag(hit->color, bg), 4.5 - 1e-3);
  // The ratio above is the strict condition. Luminance only has to land near the target, as the
  // colour is rounded to 8 bits per channel.
  EXPECT_NEAR(theme_test::luminance(hit->color), target, 0.03);
  EXPECT_EQ(hit->color >> 24, 0xFFu);
  // 21 : 1 against a dark grey needs white itself, which is never reached.
  EXPECT_FALSE(palette::find_lightness_for_luminance(0.9f, 0, 0, bg, 21, Direction::Lighter));
}

// Collects the names of tokens that differ between the two sets. A set makes the comparison
// independent of the order in which the overrides are listed.
std::set<std::string> changed_tokens(const ThemeTokens& after, const ThemeTokens& before) {
  std::set<std::string> out;
  for (const auto& o : welmo_theme::tokens::theme_overrides(after, before)) out.emplace(o.name);
  return out;
}

TEST(SetAccent, PassingAccentIsMadeOpaqueAndOnlyAccentTokensChange) {
  const ThemeTokens dark = ThemeTokens::dark();
  const std::uint32_t accent = rgba(0x7aa2f780);  // 7.6 : 1 on the dark canvas
  ASSERT_GE(theme_test::wcag(accent, dark.bg_canvas), 4.5);
  const ThemeTokens t = dark.with_accent(accent);
  EXPECT_EQ(t.accent_glacial, rgba(0x7aa2f7ff));
  // The alpha 0x80 of the input is dropped, and each derived token gets its own: 0x38 for the
  // glow, 0xeb for the focus ring and 0x48 for the selection.
  EXPECT_EQ(t.accent_glacial_glow, rgba(0x7aa2f738));
  EXPECT_EQ(t.focus_ring_color, rgba(0x7aa2f7eb));
  EXPECT_EQ(t.selection_bg, rgba(0x7aa2f748));
  EXPECT_EQ(t.caret_color, rgba(0x7aa2f7ff));
  EXPECT_EQ(t.link_color, rgba(0x7aa2f7ff));
  const std::set<std::string> want = {"accent_glacial", "accent_glacial_glow", "focus_ring_color",
                                      "selection_bg",   "caret_color",         "link_color"};
  EXPECT_EQ(changed_tokens(t, dark), want);
  // with_accent leaves its source alone.
  EXPECT_EQ(changed_tokens(dark, ThemeTokens::dark()), std::set<std::string>{});
}

TEST(SetAccent, WeakAccentsAreMovedToTheRequiredRatio) {
  struct Case {
    ThemeTokens set;
    std::uint32_t accent;
    double ratio;
  };
  const Case cases[] = {
      {ThemeTokens::dark(), rgba(0x1e3a8aff), 4.5},
      {ThemeTokens::light(), rgba(0x38bdf8ff), 4.5},
      {ThemeTokens::base_variant(ThemeVariant::HighContrast), rgba(0x2563ebff), 7},
      {ThemeTokens::base_variant(ThemeVariant::HighContrastLight), rgba(0x58a6ffff), 7},
      // A pure white canvas puts the lighter target above 1: only darker works.
      {[] {
         // The lambda edits a local copy and is called at once, so the table row holds a complete
         // set. The lighter target on this canvas is 4.5 x 1.05 - 0.05 = 4.675.
         ThemeTokens t = ThemeTokens::light();
         t.bg_canvas = kWhite;
         return t;
       }(),
       rgba(0xbbbbbbff), 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.accent);
    // Makes sure the accent starts out too weak; otherwise the row would pass without any
    // adjustment taking place.
    ASSERT_LT(theme_test::wcag(c.accent, c.set.bg_canvas), c.ratio);
    const ThemeTokens t = c.set.with_accent(c.accent);
    EXPECT_GE(theme_test::wcag(t.accent_glacial, t.bg_canvas), c.ratio - 1e-3);
    EXPECT_EQ(t.accent_glacial >> 24, 0xFFu);
    EXPECT_EQ(t.link_color, t.accent_glacial);
  }
  ThemeTokens white_canvas = ThemeTokens::light();
  white_canvas.bg_canvas = kWhite;
  const ThemeTokens t = white_canvas.with_accent(rgba(0xbbbbbbff));
  // Darker needs a luminance of at most 1.05 / 4.5 - 0.05, about 0.183, and 0xbbbbbb starts near
  // 0.497.
  EXPECT_LT(theme_test::luminance(t.accent_glacial), theme_test::luminance(rgba(0xbbbbbbff)));
}

TEST(OklabCache, FollowsTheColourTokensAndRoundTrips) {
  ThemeTokens t = ThemeTokens::dark();
  t.bg_canvas = kWhite;
  // Built after bg_canvas is changed, so that the first entry must show the white of this set and
  // not the dark default.
  const welmo_theme::palette::ThemeOklabCache cache = welmo_theme::palette::theme_colors_to_oklab(t);
  // Cache entries are matched to tokens by position alone. This pins position 0 before colors[0]
  // is read as the canvas; reordering the field list breaks the test here.
  ASSERT_EQ(welmo_theme::tokens::color_token_fields()[0].name, "bg_canvas");
  const welmo_math::color::Oklab white = cache.colors[0];
  EXPECT_NEAR(white.l, 1.0f, 1e-4f);
  EXPECT_NEAR(white.a, 0.0f, 1e-4f);
  EXPECT_NEAR(white.b, 0.0f, 1e-4f);
  EXPECT_EQ(white.alpha, 1.0f);
  EXPECT_EQ(welmo_math::color::oklab_to_rgba8(white), kWhite);
  // Every token comes back within one 8-bit step per channel.
  const auto fields = welmo_theme::tokens::color_token_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::uint32_t want = fields[i].ref<std::uint32_t>(t);
    const std::uint32_t got = welmo_math::color::oklab_to_rgba8(cache.colors[i]);
    for (int ch = 0; ch < 4; ++ch) {
      // The bytes are cast to int before subtracting, since an unsigned difference of 0 - 1 would
      // wrap to a huge value instead of -1.
      const int d = static_cast<int>((got >> (8 * ch)) & 0xFF) - static_cast<int>((want >> (8 * ch)) & 0xFF);
      EXPECT_LE(std::abs(d), 1) << fields[i].name;
    }
  }
}

}  // namespace palette_test
