// The preferences page's frame-free rules, as tables.

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk-client-ui/ui/preferences/preferences.hpp"
#include "welmo-core/input.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::ui::preferences {
namespace prefs_rules_test {

using welmo_widgets::basic::Tone;

// Checks the rules of the preferences page as plain function calls, mostly from tables of input
// and wanted result, with no client started or frame drawn. An empty optional from the cap parser
// stands for text that can't be read, and the error and badge rules take that same optional, so
// their tests build it by hand. The tests share no state and can run in any order.
TEST(PrefsRules, ParseCapAcceptsWholeNumbersWithAnOptionalPlus) {
  const struct {
    std::string_view text;
    // nullopt means the text is refused, which stays distinct from 0, a cap that parses.
    // 4294967295 is the largest 32-bit value; one more is refused, not wrapped round to 0.
    std::optional<std::uint32_t> want;
  } cases[] = {
      {" 25 ", 25u},
      {"+8", 8u},
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"\u00a0 12\u3000", 12u},  // Unicode spaces are trimmed too
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"2.5", std::nullopt},
      {"1e3", std::nullopt},
      {"12 MB", std::nullopt},
      {"1 2", std::nullopt},
      {"\u0663", std::nullopt},  // Arabic-Indic three
      {"\uff11", std::nullopt},  // full-width one
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The quotes keep an empty or blank case visible in the failure output.
  for (const auto& c : cases) EXPECT_EQ(parse_cap(c.text), c.want) << "'" << c.text << "'";
}

TEST(PrefsRules, TheUploadMessageWinsAndTheDownloadOneFollowsOnceUploadReads) {
  const std::optional<std::uint32_t> bad;
  const std::optional<std::uint32_t> good = 5u;
  EXPECT_EQ(cap_error(bad, bad, false), "Upload cap must be a non-negative whole number (0 = unlimited)");
  EXPECT_EQ(cap_error(good, bad, false), "Download cap must be a non-negative whole number (0 = unlimited)");
  EXPECT_EQ(cap_error(bad, good, true), "Limite de upload deve ser um número inteiro >= 0 (0 = ilimitado)");
  EXPECT_EQ(cap_error(good, bad, true), "Limite de download deve ser um número inteiro >= 0 (0 = ilimitado)");
  EXPECT_EQ(cap_error(good, good, false), std::nullopt);
}

TEST(PrefsRules, CapBadgesAndSliderTexts) {
  EXPECT_EQ(cap_badge(1000u, false), (CapBadge{"1000 MB/s", Tone::Warning}));
  EXPECT_EQ(cap_badge(25u, true), (CapBadge{"25 MB/s", Tone::Warning}));
  EXPECT_EQ(cap_badge(0u, false), (CapBadge{"Unlimited", Tone::Success}));
  // An unreadable cap gets the same badge as 0; the message from cap_error is what tells the two
  // apart.
  EXPECT_EQ(cap_badge(std::nullopt, false), (CapBadge{"Unlimited", Tone::Success}));
  EXPECT_EQ(cap_badge(std::nullopt, true), (CapBadge{"Ilimitado", Tone::Success}));

  const struct {
    // Positions are rounded to the nearest whole number and held to 0..500: 499.6 gives 500, -3
    // gives 0 and 612 gives 500. A half goes up, so 250.5 gives 251, where rounding to even would
    // give 250.
    float position;
    std::string_view text;
  } slides[] = {{499.6f, "500"}, {499.4f, "499"}, {0.4f, "0"}, {-3.0f, "0"}, {612.0f, "500"}, {250.5f, "251"}};
  for (const auto& s : slides) EXPECT_EQ(slider_cap_text(s.position), s.text) << s.position;
}

TEST(PrefsRules, PresetHighlightTrimsAndFoldsAsciiCaseOnly) {
  EXPECT_TRUE(preset_highlighted(" P4MERGE ", "p4merge"));
  EXPECT_TRUE(preset_highlighted("BComp", "bcomp"));
  // The whole text must match, so a name that merely contains the other one, or a path ending in
  // it, doesn't light the preset.
  EXPECT_FALSE(preset_highlighted("code", "vscode"));
  EXPECT_FALSE(preset_highlighted("/usr/bin/p4merge", "p4merge"));
  EXPECT_FALSE(preset_highlighted("p4merge2", "p4merge"));
  EXPECT_FALSE(preset_highlighted("", "mirvex"));
}

TEST(PrefsRules, TemplateFirstLines) {
  EXPECT_EQ(template_first_line("Updated KZR assets:\n- "), "Updated KZR assets:");
  EXPECT_EQ(template_first_line("one line"), "one line");
  // Only the line feed ends the line, so the carriage return of a Windows line ending stays in the
  // result.
  EXPECT_EQ(template_first_line("windows\r\nnext"), "windows\r");
  EXPECT_EQ(template_first_line("\nbody"), "");
}

TEST(PrefsRules, RoutingTakesTheKeyThenTheDottedKeyThenTheFallback) {
  const std::map<std::string, std::string> both{{"png", "plain"}, {".png", "dotted"}};
  const std::map<std::string, std::string> dotted{{".png", "dotted"}};
  EXPECT_EQ(routed_tool(both, "png", ".png", "internal-preview"), "plain");
  EXPECT_EQ(routed_tool(dotted, "png", ".png", "internal-preview"), "dotted");
  EXPECT_EQ(routed_tool({}, "png", ".png", "internal-preview"), "internal-preview");
}

TEST(PrefsRules, PresetsAreBlockedWithoutAWorkspaceFirstThenWhileBusy) {
  // Both reasons hold here, no workspace and busy, which is what proves the order.
  EXPECT_EQ(presets_reason(false, true, false), "Open a workspace first to apply presets");
  EXPECT_EQ(presets_reason(true, true, false), "Operation in progress...");
  EXPECT_EQ(presets_reason(true, true, true), "Operação em andamento...");
  EXPECT_EQ(presets_reason(true, false, false), std::nullopt);
}

TEST(PrefsRules, TheSaveShortcutIsSWithCtrlAlone) {
  namespace keys = welmo_core::keys;
  const struct {
    // The letter's case doesn't matter but the Shift modifier does: 'S' with Ctrl alone matches,
    // 's' with Ctrl and Shift doesn't.
    std::uint32_t code;
    keys::Modifiers mods;
    bool want;
  } cases[] = {
      {'s', {.ctrl = 1}, true},
      {'S', {.ctrl = 1}, true},
      {'s', {.ctrl = 1, .shift = 1}, false},
      {'s', {.ctrl = 1, .alt = 1}, false},
      {'s', {.ctrl = 1, .win = 1}, false},
      {'s', {}, false},
      {'d', {.ctrl = 1}, false},
  };
  for (const auto& c : cases) {
    // A fresh input for each case keeps an earlier key press from satisfying a later one.
    welmo_core::input::Input input = welmo_core::input::Input::make();
    input.push_key(keys::Key{keys::kCharacter, 0, c.code}, c.mods, false, 0);
    EXPECT_EQ(save_shortcut_pressed(input), c.want) << static_cast<char>(c.code);
  }
}

}  // namespace prefs_rules_test
}  // namespace vesk_client_ui::ui::preferences
