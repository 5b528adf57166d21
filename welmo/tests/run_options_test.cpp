/*
 * Checks how environment variables become window options, a form factor and a dark or light
 * preference. The table tests install a variable map through ScopedVariables, call the reader
 * while that scope is alive, and compare one result. Rows without a value leave the key out and
 * expect the fallback, so they rely on the scope hiding whatever the machine itself has set. Bad
 * input is not reported as an error: it gives the same answer as a missing variable.
 */
#include "welmo/run_options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "oslayer/env.hpp"

namespace run_options_test {

using oslayer::env::ScopedVariables;
using oslayer::env::VariableMap;
using welmo_core::frame_start::Backdrop;
using welmo::run_options::DarkPreference;
using welmo::run_options::WindowOptions;
using welmo_theme::tokens::FormFactor;
using welmo_theme::tokens::ThemeVariant;

// Names match without regard to case and after trimming white space at both ends, but blanks
// inside a name are kept, so "li ght" is unknown. Unknown names and invalid UTF-8 give Dark, the
// same as no value.
TEST(RunOptions, ThemeFromTheEnvironment) {
  struct Case {
    // nullopt means the variable is absent, which is not the same as present but empty.
    std::optional<std::string> value;
    ThemeVariant theme;
  };
  const Case cases[] = {
      {std::nullopt, ThemeVariant::Dark},
      {" Polar ", ThemeVariant::Light},
      {"light", ThemeVariant::Light},
      {"\u3000Light\u00a0", ThemeVariant::Light},  // Unicode white space trimmed
      {"DARK", ThemeVariant::Dark},
      {"obsidian", ThemeVariant::Dark},
      {"HighContrast", ThemeVariant::HighContrast},
      {"hc", ThemeVariant::HighContrast},
      {"high_contrast", ThemeVariant::HighContrast},
      {"HC_LIGHT", ThemeVariant::HighContrastLight},
      {"high_contrast_light", ThemeVariant::HighContrastLight},
      {"HighContrastLight", ThemeVariant::HighContrastLight},
      {"li ght", ThemeVariant::Dark},
      {"light\xff", ThemeVariant::Dark},  // not UTF-8: unset
      {"\xc3\x28light", ThemeVariant::Dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    VariableMap vars;
    if (c.value) vars["WELMO_THEME"] = *c.value;
    // The scope lasts to the end of this pass, so it covers the from_env call below and is gone
    // before the next row installs its own.
    ScopedVariables scope(std::move(vars));
    EXPECT_EQ(WindowOptions::from_env().theme, c.theme);
  }
}

// The number is trimmed, may carry one leading plus and must otherwise be decimal digits. Overflow
// is not clamped: 18446744073709551615 is accepted, and one more gives no value.
TEST(RunOptions, HeadlessFramesFromTheEnvironment) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::string> value;
    // A count of 0 is a real answer and differs from nullopt, so "0" and an unset variable must
    // not be merged.
    std::optional<std::uint64_t> frames;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"0", 0},
      {"+12", 12},
      {" 7 ", 7},
      {"18446744073709551615", max},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"12\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    VariableMap vars;
    if (c.value) vars["WELMO_HEADLESS_FRAMES"] = *c.value;
    ScopedVariables scope(std::move(vars));
    EXPECT_EQ(WindowOptions::from_env().headless_frames, c.frames);
  }
}

TEST(RunOptions, EveryOtherFieldKeepsItsDefault) {
  // The form factor is set to "tv" on purpose: from_env must still report the automatic value,
  // because that variable is not read at this stage.
  ScopedVariables scope({{"WELMO_THEME", "light"}, {"WELMO_FORM_FACTOR", "tv"}, {"WELMO_HEADLESS_FRAMES", "3"}});
  const WindowOptions o = WindowOptions::from_env();
  EXPECT_EQ(o.title, "Welmo");
  EXPECT_EQ(o.inner_size.width, 1280u);
  EXPECT_EQ(o.inner_size.height, 760u);
  EXPECT_EQ(o.min_inner_size.width, 0u);
  EXPECT_EQ(o.memory_flush_ms, 250u);
  EXPECT_EQ(o.backdrop, Backdrop::Mica);
  EXPECT_EQ(o.form_factor, welmo::run_options::kFormFactorAuto);  // read later, by resolve_form_factor
  // Each operand is true when its field holds something, so a single filled field fails the whole
  // line.
  EXPECT_FALSE(o.memory_path || o.icon || o.placement_key || o.asset_root || o.scale_factor || o.position);
  EXPECT_TRUE(o.resizable && o.dark_mode && o.defer_gpu_init && o.decorations && o.devtools && o.power_saving);
  EXPECT_FALSE(o.maximized || o.custom_titlebar || o.custom_caption_buttons || o.follow_system_theme ||
               o.software_rendering || o.transparent || o.always_on_top || o.haptics || o.ui_sounds ||
               o.asset_hot_reload);
}

// with_size raises a zero dimension to 1, while with_min_size keeps zero. A field that no builder
// in the chain names, such as the flush interval, keeps its default.
TEST(RunOptions, BuildersReplaceOneField) {
  ScopedVariables scope({});
  const WindowOptions o = WindowOptions::from_env()
                              .with_title("Vesk")
                              .with_size(0, 0)
                              .with_min_size(0, 0)
                              .with_theme(ThemeVariant::HighContrastLight)
                              .with_backdrop(Backdrop::Tabbed)
                              .with_memory_path("ui.ini")
                              .with_placement_key("main");
  EXPECT_EQ(o.title, "Vesk");
  EXPECT_EQ(o.inner_size.width, 1u);
  EXPECT_EQ(o.inner_size.height, 1u);
  EXPECT_EQ(o.min_inner_size.width, 0u);
  EXPECT_EQ(o.min_inner_size.height, 0u);
  EXPECT_EQ(o.theme, ThemeVariant::HighContrastLight);
  EXPECT_EQ(o.backdrop, Backdrop::Tabbed);
  EXPECT_EQ(o.memory_path, std::filesystem::path("ui.ini"));
  EXPECT_EQ(o.placement_key, "main");
  EXPECT_EQ(o.memory_flush_ms, 250u);

  // The two dimensions are raised separately: (0, 500) becomes 1 by 500, and a minimum of (320, 0)
  // stays as given.
  const WindowOptions sized = WindowOptions{}.with_size(0, 500).with_min_size(320, 0);
  EXPECT_EQ(sized.inner_size.width, 1u);
  EXPECT_EQ(sized.inner_size.height, 500u);
  EXPECT_EQ(sized.min_inner_size.width, 320u);
  EXPECT_EQ(sized.min_inner_size.height, 0u);
}

// In these rows the variable is consulted for option 4 alone. Options 0, 2 and 3 name a form
// factor outright, and 9 gives Desktop even though the variable says "tv". Unknown or non-UTF-8
// text also gives Desktop.
TEST(RunOptions, FormFactorResolution) {
  struct Case {
    std::uint8_t option;
    std::optional<std::string> env;
    FormFactor resolved;
  };
  const Case cases[] = {
      {4, "TV", FormFactor::Tv},
      {4, "phone", FormFactor::Phone},
      {4, " Tablet ", FormFactor::Tablet},
      {4, "desktop", FormFactor::Desktop},
      {4, "watch", FormFactor::Desktop},
      {4, std::nullopt, FormFactor::Desktop},
      {4, "tv\xff", FormFactor::Desktop},
      {2, "tv", FormFactor::Tablet},  // an explicit choice ignores the variable
      {0, "phone", FormFactor::Desktop},
      {3, std::nullopt, FormFactor::Tv},
      {9, "tv", FormFactor::Desktop},  // names no form factor
  };
  for (const Case& c : cases) {
    // The braces turn the uint8_t into an int, which would otherwise be streamed as a character.
    SCOPED_TRACE(::testing::Message() << int{c.option} << " " << c.env.value_or("(unset)"));
    VariableMap vars;
    if (c.env) vars["WELMO_FORM_FACTOR"] = *c.env;
    ScopedVariables scope(std::move(vars));
    EXPECT_EQ(welmo::run_options::resolve_form_factor(c.option), c.resolved);
  }
}

// Sources are asked in a fixed order, WELMO_THEME, then GTK_THEME, then COLORFGBG, and the first
// that gives a clear answer wins. WELMO_THEME counts here just for light and dark; "hc" and
// "polar" pass the question on. GTK_THEME is matched by its ending, with case respected, so
// "Adwaita-Dark" also passes it on.
TEST(RunOptions, DarkPreferenceFromTheDesktop) {
  struct Case {
    const char* what;
    VariableMap vars;
    DarkPreference expected;
  };
  // COLORFGBG is judged by the number after its last semicolon: 7 is Dark and 8 is Light, so
  // "15;default;0" is Dark. Without a semicolon, or when that part is empty, negative, a word or
  // 2^32 and above, the answer is Unknown.
  const Case cases[] = {
      {"nothing set", {}, DarkPreference::Unknown},
      {"welmo light", {{"WELMO_THEME", " light "}}, DarkPreference::Light},
      {"welmo DARK wins over gtk", {{"WELMO_THEME", "DARK"}, {"GTK_THEME", "Yaru:light"}}, DarkPreference::Dark},
      {"welmo hc goes on", {{"WELMO_THEME", "hc"}, {"GTK_THEME", "Yaru:light"}}, DarkPreference::Light},
      {"welmo polar goes on", {{"WELMO_THEME", "polar"}}, DarkPreference::Unknown},
      {"gtk :dark", {{"GTK_THEME", "Adwaita:dark"}}, DarkPreference::Dark},
      {"gtk -dark", {{"GTK_THEME", "Adwaita-dark"}}, DarkPreference::Dark},
      {"gtk dark", {{"GTK_THEME", "dark"}}, DarkPreference::Dark},
      {"gtk -light", {{"GTK_THEME", "Breeze-light"}}, DarkPreference::Light},
      {"gtk :light", {{"GTK_THEME", "Yaru:light"}}, DarkPreference::Light},
      {"gtk -Dark matches no suffix", {{"GTK_THEME", "Adwaita-Dark"}}, DarkPreference::Unknown},
      {"gtk -Dark falls through to the terminal",
       {{"GTK_THEME", "Adwaita-Dark"}, {"COLORFGBG", "0;15"}},
       DarkPreference::Light},
      {"gtk plain name", {{"GTK_THEME", "Adwaita"}, {"COLORFGBG", "15;0"}}, DarkPreference::Dark},
      {"fgbg 15;0", {{"COLORFGBG", "15;0"}}, DarkPreference::Dark},
      {"fgbg 0;15", {{"COLORFGBG", "0;15"}}, DarkPreference::Light},
      {"fgbg 15;default;0", {{"COLORFGBG", "15;default;0"}}, DarkPreference::Dark},
      {"fgbg 15", {{"COLORFGBG", "15"}}, DarkPreference::Unknown},
      {"fgbg 15;", {{"COLORFGBG", "15;"}}, DarkPreference::Unknown},
      {"fgbg 0;7 blanks", {{"COLORFGBG", "0; 7 "}}, DarkPreference::Dark},
      {"fgbg 0;+8", {{"COLORFGBG", "0;+8"}}, DarkPreference::Light},
      {"fgbg 0;-1", {{"COLORFGBG", "0;-1"}}, DarkPreference::Unknown},
      {"fgbg 0;default", {{"COLORFGBG", "0;default"}}, DarkPreference::Unknown},
      {"fgbg past u32", {{"COLORFGBG", "0;4294967296"}}, DarkPreference::Unknown},
      {"fgbg not UTF-8", {{"COLORFGBG", "15;0\xff"}}, DarkPreference::Unknown},
  };
  for (const Case& c : cases) {
    // The label names the row in a failure message, since several rows expect the same preference.
    SCOPED_TRACE(c.what);
    ScopedVariables scope(c.vars);
    EXPECT_EQ(welmo::run_options::detect_dark_preference(), c.expected);
  }
}

}  // namespace run_options_test
