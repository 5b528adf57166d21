/*
 * Checks the blend between two token sets and the stepper that plays such a blend over time.
 * Colours are first converted to an Oklab cache for each side and blended from there, while the
 * plain sets supply the remaining values; a small helper joins the two steps for most tests.
 * Results that must reproduce a set exactly, such as both ends of a blend and a finished
 * transition, are compared bit for bit, and values in between mostly within a small tolerance. The
 * stepper is tied to the blend by comparing its current set with a direct blend at the eased
 * progress.
 */
#include "welmo-theme/transition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "contrast_oracle.hpp"
#include "welmo-theme/presets.hpp"

namespace transition_test {

using theme_test::rgba;
using welmo_theme::presets::GlassPreset;
using welmo_theme::transition::lerp_theme;
using welmo_theme::palette::theme_colors_to_oklab;
using welmo_theme::palette::ThemeOklabCache;
using welmo_theme::tokens::ThemeTokens;
using welmo_theme::transition::ThemeTransition;
using welmo_theme::tokens::ThemeVariant;
using welmo_theme::tokens::token_fields;
using welmo_theme::tokens::TokenField;
using welmo_theme::tokens::TokenType;
namespace transition = welmo_theme::transition;

// Serves both as an unusable blend factor or time step and as a broken token value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Number of bytes to compare for a token. Flags, the colour-blind mode and byte tokens fall under
// the default and count as one byte.
std::size_t size_of(TokenType type) {
  switch (type) {
    case TokenType::Color:
      return 4;
    case TokenType::Float:
      return sizeof(float);
    default:
      return 1;
  }
}

// Every named token and the three unnamed bytes, compared bit for bit.
::testing::AssertionResult identical(const ThemeTokens& a, const ThemeTokens& b) {
  // Going through the table instead of comparing the whole struct at once keeps padding bytes out,
  // as their content is unspecified. Comparing bytes also means that 0 and -0 count as different,
  // and a NaN equals one with the same bits.
  for (const TokenField& f : token_fields()) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a) + f.offset;
    const auto* pb = reinterpret_cast<const unsigned char*>(&b) + f.offset;
    if (std::memcmp(pa, pb, size_of(f.type)) != 0) return ::testing::AssertionFailure() << f.name << " differs";
  }
  if (a.variant != b.variant || a.form_factor != b.form_factor || a.extra_effects != b.extra_effects)
    return ::testing::AssertionFailure() << "an unnamed byte differs";
  return ::testing::AssertionSuccess();
}

// Builds a set from a preset id. The previous set hands user settings on to the new one: its
// reduced_transparency is what makes the result a set with reduced transparency.
ThemeTokens from_preset(std::string_view id, const ThemeTokens* previous = nullptr,
                        GlassPreset glass = GlassPreset::Standard) {
  return welmo_theme::presets::theme_from_preset(welmo_theme::presets::resolve_theme_preset(id, std::nullopt), previous, glass);
}

// Each cache must come from the set passed in the same position, since one blend takes its colours
// from the caches and other values from the sets.
ThemeTokens blend(const ThemeTokens& a, const ThemeTokens& b, float t) {
  return lerp_theme(theme_colors_to_oklab(a), theme_colors_to_oklab(b), a, b, t);
}

// Largest difference in any of the four 8-bit channels. The bytes are converted to int before
// subtracting, because unsigned subtraction would wrap for a negative result. For 0xff0e0c0b and
// 0xff0e0c0d the result is 2.
int channel_step(std::uint32_t x, std::uint32_t y) {
  int worst = 0;
  for (int ch = 0; ch < 4; ++ch)
    worst = std::max(worst, std::abs(static_cast<int>((x >> (8 * ch)) & 0xFF) - static_cast<int>((y >> (8 * ch)) & 0xFF)));
  return worst;
}

// At the ends the result must be a copy of the input and not a conversion to Oklab and back, which
// may move a channel by one. A factor below 0 or NaN gives the first set, one above 1 the second.
TEST(LerpTheme, ExactAtTheEnds) {
  const ThemeTokens a = from_preset("polar-light");
  const ThemeTokens b = from_preset("high-contrast");
  EXPECT_TRUE(identical(blend(a, b, 0), a));
  EXPECT_TRUE(identical(blend(a, b, kNaN), a));
  EXPECT_TRUE(identical(blend(a, b, -0.5f), a));
  EXPECT_TRUE(identical(blend(a, b, 1), b));
  EXPECT_TRUE(identical(blend(a, b, 1.5f), b));
}

TEST(LerpTheme, SetBlendedWithItselfStaysPut) {
  // Used only as the previous set further down, so that a set with reduced transparency is among
  // those tested.
  ThemeTokens reduced = ThemeTokens::dark();
  reduced.reduced_transparency = true;
  const ThemeTokens sets[] = {ThemeTokens::dark(), ThemeTokens::light(),
                              ThemeTokens::base_variant(ThemeVariant::HighContrastLight), from_preset("dracula"),
                              from_preset("catppuccin-latte", &reduced)};
  for (const ThemeTokens& s : sets) {
    for (float t : {0.25f, 0.5f, 0.8f}) {
      SCOPED_TRACE(testing::Message() << "t " << t);
      const ThemeTokens m = blend(s, s, t);
      for (const TokenField& f : token_fields()) {
        switch (f.type) {
          case TokenType::Color:
            // One step per channel is allowed for rounding on the way through Oklab.
            EXPECT_LE(channel_step(f.ref<std::uint32_t>(m), f.ref<std::uint32_t>(s)), 1) << f.name;
            break;
          case TokenType::Float:
            // Exact equality restricts the formula: a + (b - a) * t returns a when both sides are
            // equal, while a * (1 - t) + b * t can be off by a rounding error.
            EXPECT_EQ(f.ref<float>(m), f.ref<float>(s)) << f.name;
            break;
          case TokenType::Byte:
            EXPECT_EQ(f.ref<std::uint8_t>(m), f.ref<std::uint8_t>(s)) << f.name;
            break;
          case TokenType::Flag:
            EXPECT_EQ(f.ref<bool>(m), f.ref<bool>(s)) << f.name;
            break;
          case TokenType::ColorBlindMode:
            EXPECT_EQ(f.ref<welmo_theme::tokens::ColorBlindMode>(m), f.ref<welmo_theme::tokens::ColorBlindMode>(s)) << f.name;
            break;
        }
      }
    }
  }
}

// Flags and enumerations cannot take values in between, so they change over together. The midpoint
// itself already belongs to the target: 0.499 still shows the light side, 0.5 the high-contrast
// one.
TEST(LerpTheme, FlagsSwitchAtTheMidpointWhileValuesMove) {
  const ThemeTokens light = from_preset("polar-light");
  const ThemeTokens hc = from_preset("high-contrast");
  ThemeTokens tv_target = hc;
  // Without this both sides would be Desktop, and the switch of the form factor could not be seen.
  tv_target.set_form_factor(welmo_theme::tokens::FormFactor::Tv);
  const ThemeTokens before = blend(light, tv_target, 0.499f);
  const ThemeTokens after = blend(light, tv_target, 0.5f);
  EXPECT_EQ(before.variant, ThemeVariant::Light);
  EXPECT_FALSE(before.is_high_contrast);
  EXPECT_TRUE(before.enable_liquid_glass);
  EXPECT_TRUE(before.extra_effects);
  EXPECT_EQ(before.form_factor, welmo_theme::tokens::FormFactor::Desktop);
  EXPECT_EQ(after.variant, ThemeVariant::HighContrast);
  EXPECT_TRUE(after.is_high_contrast);
  EXPECT_FALSE(after.enable_liquid_glass);
  EXPECT_FALSE(after.extra_effects);
  EXPECT_EQ(after.form_factor, welmo_theme::tokens::FormFactor::Tv);
  // Colours and sizes move continuously across the switch.
  EXPECT_LE(channel_step(before.bg_canvas, after.bg_canvas), 2);
  EXPECT_LE(channel_step(before.ink_primary, after.ink_primary), 2);
  // The two factors are 0.001 apart, so a value blended linearly moves by a thousandth of its
  // span. A jump at the midpoint would go well beyond these tolerances.
  EXPECT_NEAR(before.disabled_opacity, after.disabled_opacity, 1e-3f);
  EXPECT_NEAR(after.disabled_opacity, 0.5f, 1e-6f);
  EXPECT_NEAR(before.row_height, after.row_height, 0.05f);
  // The liquid glass fades towards the neutral material of the opaque side.
  EXPECT_NEAR(after.glass_liquid.refraction_px, light.glass_liquid.refraction_px * 0.5f, 1e-4f);
}

// When only the target has reduced transparency, the fill alpha climbs in a straight line from its
// starting value to 255.
TEST(LerpTheme, ReducedTransparencyTurningOnMakesTheGlassOpaque) {
  const ThemeTokens start = from_preset("nord");
  ThemeTokens previous = start;
  previous.reduced_transparency = true;
  const ThemeTokens target = from_preset("nord", &previous);
  ASSERT_TRUE(target.reduced_transparency);
  // The caches depend only on the sets and not on the factor, so one pair serves all steps and,
  // swapped along with the sets, the way back.
  const ThemeOklabCache cs = theme_colors_to_oklab(start), ct = theme_colors_to_oklab(target);
  for (float t : {0.25f, 0.5f, 0.999f}) {
    const ThemeTokens m = lerp_theme(cs, ct, start, target, t);
    const welmo_theme::tokens::GlassSurface* got[] = {&m.glass_surface_0, &m.glass_surface_1, &m.glass_surface_2,
                                              &m.glass_surface_3, &m.glass_floating};
    const welmo_theme::tokens::GlassSurface* from[] = {&start.glass_surface_0, &start.glass_surface_1,
                                               &start.glass_surface_2, &start.glass_surface_3,
                                               &start.glass_floating};
    for (int g = 0; g < 5; ++g) {
      SCOPED_TRACE(testing::Message() << "t " << t << " group " << g);
      const float a = static_cast<float>(from[g]->fill_top >> 24);
      // A starting alpha of 100, for instance, gives 100 + 155 * 0.25 = 138.75 at a quarter of the
      // way, stored as 139.
      EXPECT_EQ(got[g]->fill_top >> 24, static_cast<std::uint32_t>(std::round(a + (255 - a) * t)));
      // At 0.999 at most 0.255 is missing from 255, which rounds away, so the fill is fully opaque
      // just before the target set takes over.
      if (t > 0.99f) {
        EXPECT_EQ(got[g]->fill_bottom >> 24, 255u);
      }
    }
  }
  // The other way round is an ordinary blend: alpha comes from the colours.
  const ThemeTokens back = lerp_theme(ct, cs, target, start, 0.5f);
  EXPECT_LT(back.glass_surface_0.fill_top >> 24, 255u);
}

// Between 0 and 1 each colour counts in proportion to its alpha. Fully transparent blue therefore
// adds nothing, and the mix is pure red with only the alpha growing, to 128 at the halfway point.
// Without that weighting the mix would pass through purple.
TEST(LerpColorOklab, PremultipliedInsideAndStraightOutside) {
  // rgba takes its digits as red, green, blue, alpha, whereas the packed result has red in the
  // lowest byte and alpha in the highest.
  const welmo_math::color::Oklab clear_blue = welmo_theme::palette::to_oklab(rgba(0x0000ff00));
  const welmo_math::color::Oklab red = welmo_theme::palette::to_oklab(rgba(0xff0000ff));
  for (float t : {0.1f, 0.5f, 0.9f}) {
    const std::uint32_t c = transition::lerp_color_oklab(clear_blue, red, t);
    EXPECT_EQ(c & 0x00FFFFFFu, 0x0000FFu) << t;  // red's channels, no blue hue
    EXPECT_EQ(c >> 24, static_cast<std::uint32_t>(std::round(t * 255))) << t;
  }
  EXPECT_EQ(transition::lerp_color_oklab(red, red, 0), 0xFF0000FFu);
  // Both alphas are 0 here, so there is no weight to divide by when the colour is taken out of its
  // premultiplied form; the alpha must still come out as 0.
  EXPECT_EQ(transition::lerp_color_oklab(clear_blue, clear_blue, 0.5f) >> 24, 0u);
  // Outside 0..1 the blend is straight and a vanishing alpha is transparent black.
  EXPECT_EQ(transition::lerp_color_oklab(clear_blue, clear_blue, 2), 0u);
  // Going straight on past the first end gives an alpha of 1 + (0 - 1) * -1 = 2, which has to be
  // limited to 1 before it is packed.
  EXPECT_EQ(transition::lerp_color_oklab(red, clear_blue, -1) >> 24, 255u);
}

TEST(LerpLiquidGlass, EndsAndNonFiniteValues) {
  const welmo_theme::tokens::DavazeZirov a{1.62f, 30, 2.6f, 22, 1.22f, 0.1f, 1, 0.65f};
  // The initialisers go by member order: the second value is refraction_px and the fourth
  // bevel_width_px. At the midpoint the bevel is therefore (22 + 1) / 2 = 11.5.
  const welmo_theme::tokens::DavazeZirov b{1, 0, 0, 1, 0, 0, 1, 1};
  EXPECT_EQ(transition::lerp_liquid_glass(a, b, 0).refraction_px, 30);
  EXPECT_EQ(transition::lerp_liquid_glass(a, b, kNaN).refraction_px, 30);
  EXPECT_EQ(transition::lerp_liquid_glass(a, b, 1).refraction_px, 0);
  EXPECT_NEAR(transition::lerp_liquid_glass(a, b, 0.5f).bevel_width_px, 11.5f, 1e-5f);
  welmo_theme::tokens::DavazeZirov broken = a;
  // Plain arithmetic would carry a NaN or an infinity into the result. Each field is replaced on
  // its own, so one broken value does not affect its neighbours.
  broken.refraction_px = kNaN;
  broken.bevel_width_px = std::numeric_limits<float>::infinity();
  welmo_theme::tokens::DavazeZirov both = broken;
  const auto m = transition::lerp_liquid_glass(broken, b, 0.5f);
  EXPECT_EQ(m.refraction_px, 0);  // the other side's value
  EXPECT_EQ(m.bevel_width_px, 1);
  const auto n = transition::lerp_liquid_glass(broken, both, 0.5f);
  EXPECT_EQ(n.refraction_px, 0);  // neutral
  EXPECT_EQ(n.bevel_width_px, 1);
}

// Limits apply to the blended result. Where both sides hold the same bad value, the result is the
// limit itself, such as 1 for a height of -3 or 10 for a zeta of 40.
TEST(LerpTheme, BlendedValuesAreKeptInRange) {
  ThemeTokens a = ThemeTokens::dark();
  ThemeTokens b = ThemeTokens::dark();
  a.control_heights[0] = b.control_heights[0] = -3;
  a.text_scale = b.text_scale = 0;
  a.spring_micro = b.spring_micro = {0, 40};
  a.disabled_opacity = b.disabled_opacity = 2;
  a.font_sizes[0] = 0;
  // Only one side is changed here; the dark set has 3, so the midpoint is -0.5 and is raised to 0.
  // The offset below has no such limit and stays negative.
  a.glass_surface_1.shadow_sigma = -4;
  a.glass_surface_1.shadow_offset_y = -4;
  a.glass_surface_1.shadow_alpha = 250;
  b.glass_surface_1.shadow_alpha = 255;
  const ThemeTokens m = blend(a, b, 0.5f);
  EXPECT_EQ(m.control_heights[0], 1);
  EXPECT_EQ(m.text_scale, 0.1f);
  EXPECT_EQ(m.spring_micro.omega0, 0.1f);
  EXPECT_EQ(m.spring_micro.zeta, 10);
  EXPECT_EQ(m.disabled_opacity, 1);
  EXPECT_EQ(m.font_sizes[0], 5.5f);
  EXPECT_EQ(m.glass_surface_1.shadow_sigma, 0);
  EXPECT_EQ(m.glass_surface_1.shadow_offset_y, -1);  // no bound
  // Halfway between 250 and 255 is 252.5, and the half is rounded up.
  EXPECT_EQ(m.glass_surface_1.shadow_alpha, 253);
}

// A step of 0.026 seconds advances the progress by 0.1, so a full run takes 0.26 seconds. step
// returns false while nothing is running.
TEST(ThemeTransitionStepper, ProgressRateAndEnd) {
  const ThemeTokens a = from_preset("obsidian");
  const ThemeTokens b = from_preset("catppuccin-latte");
  ThemeTransition tr(a);
  EXPECT_FALSE(tr.step(0.016f));  // nothing runs
  tr.start(b, false);
  ASSERT_TRUE(tr.running());
  EXPECT_TRUE(tr.step(0.026f));
  EXPECT_NEAR(tr.progress(), 0.1f, 1e-6f);
  // The blend gets the eased progress, not the raw one, so the two must not be mixed up when
  // comparing.
  EXPECT_TRUE(identical(tr.current(), blend(a, b, transition::ease(tr.progress()))));
  for (int frame = 2; frame <= 9; ++frame) tr.step(0.026f);
  EXPECT_TRUE(tr.running());
  tr.step(0.026f);  // the tenth frame ends it
  EXPECT_FALSE(tr.running());
  EXPECT_TRUE(identical(tr.current(), b));

  // Starting again after the end begins at progress 0. The second argument of step scales the
  // time: 0.026 * 0.5 is half a step, or 0.05.
  tr.start(a, false);
  tr.step(0.026f, 0.5f);
  EXPECT_NEAR(tr.progress(), 0.05f, 1e-6f);
  EXPECT_EQ(transition::ease(0.5f), 0.5f);
  // Both values fit the curve 3t² - 2t³: for 0.1 that is 0.03 - 0.002 = 0.028, and the midpoint
  // maps to itself.
  EXPECT_NEAR(transition::ease(0.1f), 0.028f, 1e-6f);
}

// A time step that is zero, negative, NaN or infinite finishes the run instead of leaving it stuck
// halfway. step still returns true then, because the current set has changed.
TEST(ThemeTransitionStepper, LandsAtOnce) {
  const ThemeTokens a = ThemeTokens::dark();
  const ThemeTokens b = ThemeTokens::light();
  for (float dt : {0.0f, -0.01f, kNaN, std::numeric_limits<float>::infinity()}) {
    ThemeTransition tr(a);
    tr.start(b, false);
    EXPECT_TRUE(tr.step(dt)) << dt;
    EXPECT_FALSE(tr.running()) << dt;
    EXPECT_TRUE(identical(tr.current(), b));
  }
  ThemeTransition immediate(a);
  // With the second argument true, start itself puts the target in place and no step is needed.
  immediate.start(b, true);
  EXPECT_FALSE(immediate.running());
  EXPECT_TRUE(identical(immediate.current(), b));

  // Reduced motion on either side is enough to skip the animation, so both directions are tried:
  // into a set with the setting and out of one.
  ThemeTokens calm = b;
  calm.reduced_motion = true;
  ThemeTransition to_calm(a);
  to_calm.start(calm, false);
  EXPECT_FALSE(to_calm.running());
  EXPECT_TRUE(identical(to_calm.current(), calm));
  ThemeTransition from_calm(calm);
  from_calm.start(a, false);
  EXPECT_FALSE(from_calm.running());
  EXPECT_TRUE(identical(from_calm.current(), a));
}

}  // namespace transition_test
