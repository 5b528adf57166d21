/*
 * Runs the style editor window in a widget harness against theme tokens the test owns and checks
 * that clicks and typed numbers change those tokens, and that labels, colours and exports follow.
 * Rig draws the window over its live tokens; a test sets or clicks something, lets frames pass,
 * then reads the tokens, the node list or the clipboard. An edit made straight to live reaches the
 * window at its next frame. The last test goes through devtools_frame with the harness's own theme
 * instead.
 */
#include "welmo-widgets/devtools/style_editor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "welmo-core/accessibility.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-theme/presets.hpp"
#include "welmo-widgets/basic/numeric_entry.hpp"
#include "welmo-widgets/devtools/devtools.hpp"
#include "welmo-widgets/window.hpp"

namespace devtools_style_test {

using namespace welmo_widgets::devtools;
using welmo_core::context::Context;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_theme::tokens::ThemeVariant;

// Alpha times k/256, rounded, with the colour bytes kept. For an opaque tone and the low badge's
// fill, (255 * 46 + 128) >> 8 = 46.
constexpr std::uint32_t alpha_k(std::uint32_t c, std::uint32_t k) {
  return (c & 0xFFFFFFu) | ((((c >> 24) * k + 128) >> 8) << 24);
}

// The style window over live tokens the test owns, made tall enough that
// the whole token editor shows without scrolling.
struct Rig {
  explicit Rig(ThemeTokens start = ThemeTokens::dark()) : live(start) {
    // Written before the first frame, so the window starts from this rectangle. It ends at x 670
    // and y 1390, inside the 1000 by 1400 harness.
    h.ctx().memory.set_rect(welmo_widgets::window::section_name(kStyleWindowId), "rect", {300, 10, 370, 1380});
  }
  WidgetHarness h{[] {
    HarnessOptions o;
    o.width = 1000;
    o.height = 1400;
    return o;
  }()};
  ThemeTokens live;
  bool open = true;

  WidgetHarness::Body body() {
    return [this](Context& c) { style_physics_editor(c, live, open, h.engine()); };
  }
  void frame() { h.frame(body()); }
  void settle() { h.advance(body(), 0.5f); }
  void click(std::string_view text) {
    const auto c = h.centre_of(text);
    ASSERT_TRUE(c) << text;
    h.click(body(), (*c)[0], (*c)[1]);
  }
  [[nodiscard]] const welmo_core::context::NodeStyle& style_of(std::string_view text) const {
    const auto* n = h.find_node(text);
    EXPECT_NE(n, nullptr) << text;
    static const welmo_core::context::NodeStyle kNone{};
    return n != nullptr ? h.ctx().style_of(*n) : kNone;
  }
  // The value a slider (found by its id text) shows.
  [[nodiscard]] double slider_value(std::string_view id) const {
    // -1 stands for a slider without a value; the values the tests compare with are not negative,
    // so it cannot match by chance.
    return welmo_core::accessibility::decode_access_values(style_of(id).access_values).value.value_or(-1);
  }
  // Types a number into a slider's inline entry and commits it.
  void type_into(std::string_view id, std::string_view number) {
    const auto* n = h.find_node(id);
    ASSERT_NE(n, nullptr) << id;
    // The id is copied out before the double-click, because later frames rebuild the node list
    // that n points into, while the id is still needed to find the entry's state.
    const welmo_core::id::WidgetId slider = n->id;
    const auto at = h.centre(slider);
    ASSERT_TRUE(at);
    h.double_click(body(), (*at)[0], (*at)[1]);
    frame();
    const auto* entry = h.ctx().state_map.get<welmo_widgets::basic::numeric_entry::NumericEntryState>(
        slider, welmo_widgets::basic::numeric_entry::kNumericEntryKey);
    ASSERT_TRUE(entry != nullptr && entry->active) << id;
    h.type(number);
    frame();
    h.key(welmo_core::keys::kEnter);
    frame();
  }
  [[nodiscard]] std::string clipboard() const { return h.ctx().clipboard_out.value_or("(none)"); }
};

// Finds the first badge whose text starts with the prefix and returns a copy, or an empty string
// if there is none. A node's text may live in either of two arenas, so the second is tried when
// the first resolves to nothing.
std::string badge_of(Rig& rig) {
  for (const char* prefix : {"WCAG "}) {
    for (const auto& n : rig.h.ctx().nodes) {
      if (n.kind != welmo_core::context::WidgetKind::Badge) continue;
      const auto& a = rig.h.ctx().arenas.arenas;
      std::string_view t = a[0].resolve(n.text);
      if (t.empty()) t = a[1].resolve(n.text);
      if (t.starts_with(prefix)) return std::string(t);
    }
  }
  return {};
}

TEST(TokenEditorContrast, TheBadgeGradesInkAgainstTheCanvas) {
  EXPECT_NEAR(wcag_contrast_ratio(0xFF000000u, 0xFFFFFFFFu), 21.0f, 1e-5f);
  EXPECT_EQ(wcag_contrast_ratio(0x00FFFFFFu, 0xFFFFFFFFu), 1.0f) << "alpha is ignored";
  // The limits belong to the higher grade: 4.5 is already AA and 7.0 AAA, while 4.49 must not be
  // rounded up into AA.
  const std::pair<float, std::string_view> grades[] = {{4.4f, "Low"}, {4.49f, "Low"}, {4.5f, "AA"},
                                                       {6.99f, "AA"}, {7.0f, "AAA"},  {21.0f, "AAA"}};
  for (const auto& [ratio, grade] : grades) EXPECT_EQ(contrast_grade(ratio), grade) << ratio;

  struct Case {
    ThemeTokens tokens;
    std::string text;
  };
  ThemeTokens low = ThemeTokens::dark();
  low.ink_primary = 0xFF6E6E6Eu;  // a mid grey on the dark canvas
  const float r_low = wcag_contrast_ratio(low.ink_primary, low.bg_canvas);
  ASSERT_LT(r_low, 4.5f);
  ASSERT_GT(r_low, 3.5f);
  const Case cases[] = {
      {ThemeTokens::dark(), "WCAG 17.94:1 AAA / Acc 7.75:1"},
      {ThemeTokens::light(), "WCAG 16.3:1 AAA / Acc 4.56:1"},
      {low, ""},
  };
  for (const Case& c : cases) {
    Rig rig(c.tokens);
    rig.settle();
    const std::string text = badge_of(rig);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    const auto* n = rig.h.find_node(text);
    ASSERT_NE(n, nullptr) << text;
    const bool is_low = text.find(":1 Low /") != std::string::npos;
    // Compares addresses to recognise the third case, which works because c is a reference into
    // cases; a copy would never match.
    EXPECT_EQ(is_low, &c == &cases[2]) << text;
    const std::uint32_t tone = is_low ? c.tokens.amber.dot : c.tokens.emerald.dot;
    EXPECT_EQ(n->text_colour, tone);
    EXPECT_EQ(n->fill_colour, alpha_k(tone, is_low ? 46 : 41)) << "the fuller fill when low";
    EXPECT_EQ(n->border_colour, alpha_k(tone, 115));
  }
}

TEST(TokenEditorAccent, RgbValuesRoundHalfAwayFromZeroAndTheSliderStoresThem) {
  struct Case {
    float r, g, b;
    std::uint32_t want;
  };
  // The low byte is red, so 12.49, 0.5 and 1.5 become 0x0C, 0x01 and 0x02 from the right. The
  // halves 12.5 and 0.5 tell this rounding from half-to-even, which would give 12 and 0. Values
  // outside 0 to 255 are clamped and NaN counts as 0.
  const Case cases[] = {{255.4f, 0, 0, 0xFF0000FFu},
                        {12.5f, 0, 0, 0xFF00000Du},
                        {12.49f, 0.5f, 1.5f, 0xFF02010Cu},
                        {300, -4, NAN, 0xFF0000FFu}};
  for (const Case& c : cases) EXPECT_EQ(accent_from_rgb(c.r, c.g, c.b), c.want) << c.r;

  for (const auto& [typed, red] : {std::pair<const char*, std::uint32_t>{"255.4", 255}, {"12.5", 13}}) {
    Rig rig;
    rig.live.accent_glacial = (rig.live.accent_glacial & 0x00FFFFFFu) | 0x80000000u;  // half transparent
    rig.settle();
    rig.type_into("acc_r", typed);
    EXPECT_EQ(rig.live.accent_glacial & 0xFFu, red) << typed;
    EXPECT_EQ(rig.live.accent_glacial >> 24, 0xFFu) << "any accent change makes it opaque";
    // The derived tokens follow, as with_accent derives them.
    const ThemeTokens expect = ThemeTokens::dark().with_accent(rig.live.accent_glacial);
    EXPECT_EQ(rig.live.accent_glacial_glow, expect.accent_glacial_glow);
    EXPECT_EQ(rig.live.focus_ring_color, expect.focus_ring_color);
  }
}

TEST(TokenEditorAccent, OklchChromaIsLimitedToTheGamutAndAGreyKeepsHueZero) {
  Rig rig;
  rig.settle();
  rig.type_into("ok_c", "0.32");
  // Reads the accent back through linear sRGB and Oklab, so the numbers are those of the stored
  // 8-bit colour, not the typed ones.
  const auto stored = [&] {
    return welmo_math::color::oklab_to_oklch(
        welmo_math::color::linear_to_oklab(welmo_math::color::LinearRgba::from_rgba8(rig.live.accent_glacial)));
  };
  const auto lch = stored();
  EXPECT_LT(lch.c, 0.31f) << "a #58A6FF-like blue cannot hold 0.32 in sRGB";
  // The stored colour sits on the gamut's edge: a little more chroma at its
  // lightness and hue leaves sRGB.
  const float rad = lch.h * 0.017453292f;
  // Builds Oklab a and b from chroma and hue. The conversion must return unclamped channels, or
  // the gamut check could not see a value below 0 or above 1.
  const auto beyond = welmo_math::color::oklab_to_linear(
      {lch.l, (lch.c + 0.01f) * std::cos(rad), (lch.c + 0.01f) * std::sin(rad), 1.0f});
  EXPECT_TRUE(beyond.r > 1.0f || beyond.g > 1.0f || beyond.b > 1.0f || beyond.r < 0.0f || beyond.g < 0.0f ||
              beyond.b < 0.0f);
  rig.frame();
  // Exact equality holds only if the slider derives its value from the same stored colour instead
  // of keeping the typed 0.32.
  EXPECT_EQ(rig.slider_value("ok_c"), static_cast<double>(lch.c)) << "the slider shows the stored chroma";

  // A grey: moving the hue stores a grey again and the hue reads 0.
  Rig grey;
  // A grey has no meaningful hue, and a computed one would be rounding noise. The editor is
  // expected to show 0, and a typed 200 must leave the three channels equal.
  grey.live.set_accent(0xFF9A9A9Au);
  grey.settle();
  EXPECT_EQ(grey.slider_value("ok_h"), 0.0);
  grey.type_into("ok_h", "200");
  grey.frame();
  const std::uint32_t a = grey.live.accent_glacial;
  EXPECT_EQ(a & 0xFF, (a >> 8) & 0xFF);
  EXPECT_EQ(a & 0xFF, (a >> 16) & 0xFF);
  EXPECT_EQ(grey.slider_value("ok_h"), 0.0);
}

TEST(TokenEditorLayout, LiquidGlassRowsFollowTheCheckboxAndSizesFollowTextScale) {
  Rig rig;
  rig.settle();
  ASSERT_TRUE(rig.live.enable_liquid_glass);
  ASSERT_NE(rig.h.find_node("Blur Spread"), nullptr);
  const float refraction = rig.live.glass_liquid.refraction_px;
  rig.click("Liquid Glass");
  EXPECT_FALSE(rig.live.enable_liquid_glass);
  EXPECT_EQ(rig.h.find_node("Blur Spread"), nullptr) << "hidden in the frame of the click";
  EXPECT_EQ(rig.h.find_node("Glass Preset"), nullptr);
  EXPECT_EQ(rig.live.glass_liquid.refraction_px, refraction) << "the values stay";

  EXPECT_EQ(rig.style_of("TYPOGRAPHY & DENSITY").font_size, 12.0f);
  EXPECT_EQ(rig.style_of("THEME MODE").font_size, 12.0f);
  EXPECT_EQ(rig.style_of("OKLCH L").font_size, 13.0f);
  // At 0.6 the sizes would be 12 * 0.6 = 7.2 and 13 * 0.6 = 7.8, both under the expected floor of
  // 9; NaN must land on the floor as well.
  for (const float scale : {0.6f, 0.5f, NAN}) {
    rig.live.text_scale = scale;
    rig.frame();
    for (const char* text : {"TYPOGRAPHY & DENSITY", "THEME MODE", "OKLCH L", "Radius Lg"}) {
      EXPECT_EQ(rig.style_of(text).font_size, 9.0f) << text << " at " << scale;
    }
  }
}

TEST(StyleEditorExport, OverridesAndJsonTexts) {
  Rig rig;
  rig.settle();
  rig.click("Copy Overrides");
  EXPECT_EQ(rig.clipboard(), "// Welmo ThemeTokens Overrides\n");
  // As the "Text Scale" slider leaves it (its binding is the one "Red" uses).
  rig.live.text_scale = 1.2f;
  rig.settle();
  rig.click("Copy Overrides");
  EXPECT_EQ(rig.clipboard(), "// Welmo ThemeTokens Overrides\ntext_scale=1.2\n");

  Rig dark;
  dark.settle();
  dark.click("Copy JSON");
  // The hex text lists red first, while the token stores red in its low byte, so #58A6FF has the
  // colour bytes 0xFFA658 in the token.
  EXPECT_EQ(dark.clipboard(),
            R"({"mode":"dark","accent_glacial":"#58A6FF","text_scale":1.000,"density_scale":1.000,)"
            R"("window_title_height":32.0,"enable_frosted_backdrop":true,"enable_liquid_glass":true})");

  // The mode names and the fixed decimals.
  ThemeTokens t = ThemeTokens::base_variant(ThemeVariant::HighContrastLight);
  t.text_scale = 1.23456f;
  t.window_title_height = 28.04f;
  // The scales print with three decimals and the height with one: 1.23456 gives 1.235 and 28.04
  // gives 28.0.
  const std::string json = theme_json_export(t);
  EXPECT_NE(json.find(R"("mode":"high_contrast_light")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("text_scale":1.235,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("window_title_height":28.0,)"), std::string::npos) << json;
  // An accent set by hand is an override of the mode's defaults.
  ThemeTokens accented = ThemeTokens::light().with_accent(0xFF2020C0u);
  // The leading newline and the equals sign tie the search to this token's own line, so
  // accent_glacial_glow cannot match.
  EXPECT_NE(theme_overrides_export(accented).find("\naccent_glacial="), std::string::npos);
}

TEST(StyleEditorExport, CopiedShowsFromTheNextFrameFor1Point4SecondsWhileAskingForFrames) {
  Rig rig;
  rig.settle();
  const auto c = rig.h.centre_of("Copy JSON");
  ASSERT_TRUE(c);
  // Presses and releases by hand so the test stops exactly on the release frame, whose elapsed
  // time is the start of the 1.4 s.
  rig.h.press((*c)[0], (*c)[1]);
  rig.frame();
  rig.h.release((*c)[0], (*c)[1]);
  rig.frame();
  const double clicked_at = rig.h.ctx().elapsed;
  EXPECT_EQ(rig.h.find_node("Copied!"), nullptr) << "not in the frame of the click";
  // Zeroed so that the check after the next frame sees just what that one frame asks for.
  rig.h.ctx().wants_another_frame = 0;
  rig.frame();
  EXPECT_NE(rig.h.find_node("Copied!"), nullptr);
  EXPECT_EQ(rig.h.ctx().wants_another_frame, 1);
  // Shown until 1.4 s of Context time after the click, and gone after.
  while (rig.h.ctx().elapsed + 1.0 / 120 < clicked_at + 1.39) rig.frame();
  EXPECT_NE(rig.h.find_node("Copied!"), nullptr);
  // The loop stops no earlier than 1.39 - 1/120, about 1.382 s after the click, so 0.05 s more
  // reaches about 1.43 s and passes the limit.
  rig.h.advance(rig.body(), 0.05f);
  EXPECT_EQ(rig.h.find_node("Copied!"), nullptr);
}

// A reset or a mode change brings the mode's own defaults, with the form
// factor's metrics and reduced motion of the window kept.
TEST(StyleEditorModes, ResetKeepsTheFormFactorAndReducedMotion) {
  using welmo_theme::tokens::FormFactor;
  ThemeTokens start = ThemeTokens::dark();
  start.set_form_factor(FormFactor::Tv);
  start.reduced_motion = true;
  start.spring_micro = start.spring_snappy = start.spring_spatial = {120, 1};
  Rig rig(start);
  rig.settle();
  // A changed accent gives the reset something to undo; without it, a reset that did nothing would
  // pass.
  rig.live.accent_glacial = 0xFF00FF00u;
  rig.click("Reset Mode Defaults");
  // Rebuilds the tokens the reset should give, springs included, so an empty override list against
  // it covers more than the fields checked one by one.
  ThemeTokens want = ThemeTokens::dark();
  want.set_form_factor(FormFactor::Tv);
  want.reduced_motion = true;
  want.spring_micro = want.spring_snappy = want.spring_spatial = {120, 1};
  EXPECT_EQ(rig.live.form_factor, FormFactor::Tv);
  EXPECT_TRUE(rig.live.reduced_motion);
  EXPECT_TRUE(welmo_theme::tokens::theme_overrides(rig.live, want).empty())
      << welmo_theme::tokens::overrides_text(welmo_theme::tokens::theme_overrides(rig.live, want));
  rig.settle();
  rig.click("Light");
  EXPECT_EQ(rig.live.variant, ThemeVariant::Light);
  EXPECT_EQ(rig.live.form_factor, FormFactor::Tv);
  EXPECT_TRUE(rig.live.reduced_motion);
}

TEST(StyleEditorModes, HcLightShowsAsHighContrastAndModeChangesReplaceTheTokens) {
  Rig rig(ThemeTokens::base_variant(ThemeVariant::HighContrastLight));
  rig.settle();
  // Byte 2 of the mode bytes is read as the selected flag. The HC Light tag is a separate node
  // that shows the same state through its colours.
  EXPECT_EQ(rig.style_of("HighContrast").mode_bytes[2], 1) << "HC Light selects HighContrast";
  const auto* tag = rig.h.find_node("HC Light");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->text_colour, rig.live.accent_glacial);
  EXPECT_EQ(tag->fill_colour, rig.live.accent_glacial_glow);

  // Picking the selected segment changes nothing.
  rig.live.text_scale = 1.5f;
  rig.click("HighContrast");
  EXPECT_EQ(rig.live.variant, ThemeVariant::HighContrastLight);
  EXPECT_EQ(rig.live.text_scale, 1.5f);
  // Reset restores this mode's own defaults, not those of HighContrast.
  rig.settle();
  rig.click("Reset Mode Defaults");
  EXPECT_EQ(rig.live.variant, ThemeVariant::HighContrastLight);
  EXPECT_TRUE(welmo_theme::tokens::theme_overrides(rig.live, ThemeTokens::base_variant(ThemeVariant::HighContrastLight))
                  .empty());

  rig.settle();
  rig.click("Dark");
  EXPECT_TRUE(welmo_theme::tokens::theme_overrides(rig.live, ThemeTokens::dark()).empty());
  rig.settle();
  EXPECT_EQ(rig.style_of("Dark").mode_bytes[2], 1);
  tag = rig.h.find_node("HC Light");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->text_colour, rig.live.ink_secondary);
  rig.click("HC Light");
  EXPECT_EQ(rig.live.variant, ThemeVariant::HighContrastLight);
}

TEST(StyleEditorPresets, PresetsApplyTheirRowOrAreRefusedWhereGlassMustStayOpaque) {
  struct Case {
    ThemeVariant variant;
    std::string_view button;
    float refraction;
    float dispersion;
  };
  const Case applied[] = {{ThemeVariant::Dark, "Standard", 30, 2.6f},
                          {ThemeVariant::Light, "Standard", 28, 2.2f},
                          {ThemeVariant::Dark, "Crystal", 36, 3.6f},
                          {ThemeVariant::Light, "Card", 28, 0}};
  for (const Case& c : applied) {
    Rig rig(ThemeTokens::base_variant(c.variant));
    // Cleared so that the numbers checked below come from the preset's row and not from the
    // variant's defaults.
    rig.live.glass_liquid = {};
    rig.settle();
    rig.click(c.button);
    EXPECT_TRUE(rig.live.enable_liquid_glass);
    EXPECT_EQ(rig.live.glass_liquid.refraction_px, c.refraction) << c.button;
    EXPECT_EQ(rig.live.glass_liquid.dispersion_px, c.dispersion) << c.button;
    EXPECT_EQ(rig.live.glass_liquid.scale_factor, 1.0f);
  }

  // Reduced transparency, a high-contrast variant or the high-contrast flag:
  // liquid glass goes off with the off row, and the row disappears.
  const auto off = welmo_theme::presets::glass_material(welmo_theme::presets::GlassPreset::Off, false);
  for (int k = 0; k < 3; ++k) {
    // k = 0 is Dark with reduced transparency, k = 1 the HighContrast variant with its flag, and k
    // = 2 Dark with the flag alone, so the flag is also tested without the variant.
    ThemeTokens t = ThemeTokens::base_variant(k == 1 ? ThemeVariant::HighContrast : ThemeVariant::Dark);
    t.reduced_transparency = k == 0;
    t.is_high_contrast = k != 0;
    // The preset row shows only while liquid glass is on, so it has to be on for Prism to be
    // clickable.
    t.enable_liquid_glass = true;  // switched on by hand
    Rig rig(t);
    rig.settle();
    ASSERT_NE(rig.h.find_node("Glass Preset"), nullptr) << k;
    rig.click("Prism");
    EXPECT_FALSE(rig.live.enable_liquid_glass) << k;
    EXPECT_EQ(rig.live.glass_liquid.refraction_px, off.refraction_px);
    EXPECT_EQ(rig.live.glass_liquid.bevel_width_px, off.bevel_width_px);
    rig.frame();
    EXPECT_EQ(rig.h.find_node("Glass Preset"), nullptr) << k;
  }
}

TEST(StyleEditorWindow, TheDevtoolsFrameShowsItOverTheLiveTokens) {
  WidgetHarness h([] {
    HarnessOptions o;
    o.width = 1280;
    o.height = 800;
    return o;
  }());
  DevtoolsState st = DevtoolsState::make();
  st.open = true;
  // The metrics and runtime windows stay closed so that their texts cannot answer the lookups
  // below.
  st.metrics_open = false;
  st.runtime_open = false;
  st.style_open = true;
  welmo::frame::FrameStats stats;
  welmo::frame::HalInfo hal;
  const auto body = [&](Context& c) {
    devtools_frame(
        st, {.ctx = c, .theme = h.theme(), .measurer = h.engine(), .dt = 1.0f / 120, .stats = stats, .hal = hal});
  };
  h.advance(body, 0.5f);
  EXPECT_NE(h.find_node(kStyleWindowTitle), nullptr);
  // The editor writes the runner's live tokens.
  const auto c = h.centre_of("Reset Mode Defaults");
  ASSERT_TRUE(c);
  // Written into the harness theme itself, so the reset has a value to undo and the check shows
  // that the editor works on these same tokens, not on a copy.
  h.theme().text_scale = 1.7f;
  h.click(body, (*c)[0], (*c)[1]);
  EXPECT_EQ(h.theme().text_scale, ThemeTokens::dark().text_scale);
}

}  // namespace devtools_style_test
