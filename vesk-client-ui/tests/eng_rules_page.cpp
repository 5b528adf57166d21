// The Ignore Rules page through the whole client on a temporary workspace:
// the counters, the unsaved marker, Save (button and Ctrl+S) and Reload,
// the presets, and the offline policy sandbox below them.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-widgets/basic/tone.hpp"

namespace vesk_client_ui::app {
namespace eng_rules_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;
using welmo_widgets::toasts::ToastSeverity;

// Each test drives a real client through `driver_`, which is null until `start` or `open_sandbox`
// has run, so one of them comes first in every test. The helpers then change a client field or
// send input, step the driver to draw a new frame, and read the result back from the drawn page,
// the app's fields or the file on disk. A change without a step in between leaves the page checks
// looking at the old frame.
class EngRulesPageTest : public ::testing::Test {
 protected:
  // The `ASSERT_TRUE` inside needs a function that returns void, so the driver is stored in the
  // member and not returned.
  void start(std::uint32_t width = 1360, std::uint32_t height = 820) {
    auto made = ClientDriver::on_workspace(home_.path(), root_,
                                           DriverOptions{.width = width, .height = height, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // The page is chosen by number and not by a click. Page 7 is the one under test, and
    // `TheVfsSegmentSwitchesPages` leaves it for 8.
    app().page = 7;
    // One frame is drawn on the new page before the busy state is ended. The loop repeats until
    // `busy` reads false, however many calls that takes, and the bridge is cleared last so that it
    // holds nothing from the startup.
    driver().step();
    while (app().busy) app().end_busy();
    driver().step();
    bridge().clear();
  }
  void set_text(std::string_view text) {
    // The text replaces the editor's whole content without keystrokes and without touching the
    // file, which is why the unsaved marker appears after it. The step lets counters, rows and
    // marker catch up.
    app().ignore_rules_editor = app().ignore_rules_editor.with_new_text(std::string(text));
    driver().step();
  }
  // Sends one chord as a press and a release in the same step, with Ctrl and Shift given only as
  // modifier flags. The character stays as passed, so Ctrl+Shift+S arrives as a lowercase 's' with
  // both flags set. The second step draws what the chord changed.
  void ctrl_key(char c, bool shift = false) {
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key k{welmo_core::keys::kCharacter, 0, static_cast<std::uint32_t>(c)};
    const welmo_core::keys::Modifiers mods{.ctrl = 1, .shift = static_cast<std::uint8_t>(shift ? 1 : 0)};
    driver().step({ev::KeyPressed{k, mods}, ev::KeyReleased{k, mods}});
    driver().step();
  }
  std::string file() {
    // Binary mode keeps line endings as they are on disk, so the comparisons are byte for byte. A
    // missing file reads as an empty string, the same as an empty one, so tests for absence use
    // `fs::exists` instead.
    std::ifstream in(root_ / ".veskignore", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // An empty `text` is found at position 0 of any string, so the default counts every toast of
  // that severity.
  std::size_t toasts(ToastSeverity severity, std::string_view text = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(text) != std::string::npos) ++n;
    return n;
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  // Reads the marker off the drawn badge and not from a client field, so it also covers the
  // drawing of it.
  bool unsaved() { return driver_->find("Unsaved", WidgetKind::Badge) != nullptr; }
  bool has(std::string_view name, std::optional<WidgetKind> kind = std::nullopt) {
    return driver_->find(name, kind) != nullptr;
  }
  // A client tall enough for the open sandbox, trying `policy`.
  void open_sandbox(std::string_view policy) {
    // The sandbox fields are set after `start`, because `start` replaces the driver and with it
    // the app that holds them.
    start(1360, 820);
    app().policy_sandbox_open = true;
    app().access_rules_editor = app().access_rules_editor.with_new_text(std::string(policy));
    // Until the opening section stops moving the button: counted in frames,
    // since the opening runs on frame time.
    std::optional<std::array<float, 4>> last;
    // Settled means the same rectangle in two frames running. `last` begins empty and an empty
    // optional equals no rectangle, so the first sighting never counts: tops of 500, 480, 480
    // settle on the third frame. A frame without the button returns false and leaves `last` alone.
    const bool settled = driver().step_frames_until(
        [&] {
          const auto* button = driver_->find("Simulate", WidgetKind::Button);
          if (button == nullptr) return false;
          const bool still = last == button->rect;
          last = button->rect;
          return still;
        },
        600);
    ASSERT_TRUE(settled) << "the Simulate button still moves after 600 frames";
  }
  std::size_t editors() { return driver_->of_kind(WidgetKind::CodeEditor).size(); }
  // Returns false if no button could be clicked, so callers wrap it in `ASSERT_TRUE`. The step
  // after the click gives the page a frame to show the result.
  bool simulate() {
    if (!driver_->click("Simulate", WidgetKind::Button)) return false;
    driver().step();
    return true;
  }
  // Whether the badge's rectangle in the last CPU frame shows the tone's dot.
  bool badge_in_tone(std::string_view text, welmo_widgets::basic::Tone tone) {
    // A missing badge gives false, just like a badge in another tone. A false result therefore
    // says nothing about the tone unless the badge is known to be there.
    const auto* badge = driver_->find(text, WidgetKind::Badge);
    if (badge == nullptr) return false;
    // The theme the frame draws with: the runner's, as the appearance picks it.
    const welmo_theme::tokens::ThemeTokens theme =
        vesk_welmo_common::studio::theme_from_prefs(app().appearance, &driver_->runner().tokens()).tokens;
    return driver_->rect_holds_colour(badge->rect, welmo_widgets::basic::tone_colours(theme, tone).dot, 40);
  }
  // The permission badges, left to right, each granted (emerald) or not
  // (neutral).
  std::vector<std::pair<std::string, bool>> permission_badges(const std::vector<std::string>& names) {
    // The order comes from the screen and not from `names`: each badge is stored with its left
    // edge and sorted on it. A name with no badge is skipped, so the result is shorter and its
    // comparison with the full expected list fails.
    std::vector<std::pair<float, std::pair<std::string, bool>>> found;
    for (const std::string& name : names) {
      const auto* badge = driver_->find(name, WidgetKind::Badge);
      if (badge == nullptr) continue;
      const float x = badge->rect[0];
      const bool granted = badge_in_tone(name, welmo_widgets::basic::Tone::Success);
      // Exactly one of the two tones must match. A badge showing neither colour, or both, is
      // reported here by name and does not pass silently as not granted.
      EXPECT_NE(granted, badge_in_tone(name, welmo_widgets::basic::Tone::Neutral)) << name;
      found.push_back({x, {name, granted}});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, bool>> out;
    for (auto& [x, badge] : found) out.push_back(std::move(badge));
    return out;
  }

  // Members are built in this order and destroyed in reverse: `root_` needs the path of `home_`,
  // and the driver goes away before the temporary directory it works in.
  vesk_testing::TempDir home_{"vesk-eng-rules"};
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

// "a\n" counts as 1 line and 2 characters: the newline is a character, but it opens no second
// line. Empty text has 0 lines, not 1. The label has no singular form, hence "1 lines".
TEST_F(EngRulesPageTest, CountersFollowTheEditorText) {
  start();
  set_text("a\n");
  EXPECT_TRUE(text("1 lines · 2 chars"));
  EXPECT_TRUE(text("1 active rules"));
  set_text("");
  EXPECT_TRUE(text("0 lines · 0 chars"));
  EXPECT_TRUE(text("0 active rules"));
}

TEST_F(EngRulesPageTest, CtrlSSavesAndClearsTheMarkerCtrlShiftSDoesNot) {
  start();
  set_text("build/\n");
  EXPECT_TRUE(unsaved());
  // The chord that must not save goes first, while there is no file yet. After a real save, the
  // missing file could no longer prove anything.
  ctrl_key('s', true);
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
  EXPECT_TRUE(unsaved());
  ctrl_key('s');
  EXPECT_EQ(file(), "build/\n");
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, "Saved workspace ignore rules"), 1u);
}

// Ctrl+S saves the ignore rules from the page, but not while the policy
// sandbox's editor has the keys: its text is not the ignore file's.
TEST_F(EngRulesPageTest, CtrlSInThePolicyEditorDoesNotSaveTheIgnoreRules) {
  open_sandbox("[paths.\"/\"]\n");
  set_text("build/\n");
  // The nodes are held by value, so both rectangles stay usable after the clicks and steps below.
  const std::vector<welmo_platform::a11y::A11yNode> editors = driver().of_kind(WidgetKind::CodeEditor);
  ASSERT_EQ(editors.size(), 2u);
  // The lower editor is the sandbox's.
  const auto lower = editors[0].rect[1] > editors[1].rect[1] ? editors[0] : editors[1];
  // `rect[1]` is the top edge and grows downwards, so the editor with the larger value is the
  // lower one. Comparing positions keeps the test independent of the order in which the editors
  // are listed.
  const auto upper = editors[0].rect[1] > editors[1].rect[1] ? editors[1] : editors[0];
  driver().click_at(lower);
  driver().step();
  ASSERT_NE(app().text_focus_id, 0u) << "the policy editor holds the keys";
  ctrl_key('s');
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
  EXPECT_TRUE(unsaved());
  // The same chord from the upper editor does save, which shows that the focus made the difference
  // above and not a shortcut that never works.
  driver().click_at(upper);
  driver().step();
  ctrl_key('s');
  EXPECT_EQ(file(), "build/\n");
  EXPECT_FALSE(unsaved());
}

TEST_F(EngRulesPageTest, AFailedWriteKeepsTheMarker) {
  start();
  set_text("build/\n");
  oslayer::fault::Guard faults;
  // The fault sits on the rename, so this also relies on the save reaching its target through one.
  // A save that wrote the file directly would not meet the fault, and the file would exist at the
  // end.
  faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1000));
  ASSERT_TRUE(driver().click("Save Rules"));
  driver().step();
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_TRUE(unsaved());
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
}

// With nothing on disk to read, Reload keeps the editor's text and takes it as the new saved
// state, so the marker goes away although the test never saves.
TEST_F(EngRulesPageTest, ReloadWithoutAFileKeepsTheTextAsSaved) {
  start();
  set_text("keep/\n");
  ASSERT_TRUE(unsaved());
  ASSERT_TRUE(driver().click("Reload"));
  driver().step();
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "keep/\n");
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Info, "Reloaded"), 1u);
}

TEST_F(EngRulesPageTest, ReloadOfAFileThatIsNotUtf8IsAnErrorAndChangesNothing) {
  start();
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text. The space after `\xfe` also ends the
  // escape: 'b', 'a' and 'd' are hex digits and would otherwise be read as part of it. The
  // temporary stream closes at the end of the statement, so the bytes are on disk before Reload is
  // clicked.
  std::ofstream(root_ / ".veskignore", std::ios::binary) << "\xff\xfe bad\n";
  set_text("mine/\n");
  ASSERT_TRUE(driver().click("Reload"));
  driver().step();
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "mine/\n");
  EXPECT_TRUE(unsaved());
}

TEST_F(EngRulesPageTest, TheVfsSegmentSwitchesPages) {
  start();
  ASSERT_TRUE(driver().click("VFS & Explorer Shell"));
  driver().step();
  EXPECT_EQ(app().page, 8);
}

TEST_F(EngRulesPageTest, PortugueseTextsOfThePage) {
  start();
  app().portuguese = true;
  // Two lines of 2 and 4 characters, newlines included, give the 6 expected below. The comment
  // line counts as a line but not as an active rule, so one rule remains.
  set_text("a\n# b\n");
  driver().step();
  EXPECT_TRUE(text("Regras de Ignore (.veskignore)"));
  EXPECT_TRUE(text("VFS & Explorer Shell")) << "one text in both languages";
  EXPECT_TRUE(text("2 linhas · 6 caract."));
  EXPECT_TRUE(text("1 regras ativas"));
  EXPECT_TRUE(text("Recarregar"));
  EXPECT_TRUE(text("Salvar Regras"));
  EXPECT_TRUE(text("Modelos Prontos"));
  EXPECT_TRUE(text("Código & Artefatos de Build"));
  EXPECT_TRUE(has("Avançado: Simulador Offline de Permissões (PBAC)", WidgetKind::Button));
  EXPECT_TRUE(text("Teste Offline"));
}

TEST_F(EngRulesPageTest, APresetIsAppliedAtOnceOnlyWithoutAFile) {
  start();
  ASSERT_TRUE(driver().click("Code & Build Artifacts"));
  driver().step();
  // The expected text comes from the client's own template function, so this line proves only that
  // the template was written unchanged. The fixed counts below pin its size: 9 lines, 8 of them
  // active rules.
  EXPECT_EQ(file(), vesk_client::prefs::ignore_template_for_preset("code"));
  EXPECT_TRUE(text("9 lines · 102 chars"));
  EXPECT_TRUE(text("8 active rules"));
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, (root_ / ".veskignore").string()), 1u);
  EXPECT_EQ(toasts(ToastSeverity::Success, "`code`"), 1u);
  EXPECT_FALSE(app().confirm_ignore_preset_open);

  // The file, the editor and the preset now hold three different texts, so an overwrite of either
  // of the first two would show. With a file present, the click only records the preset and opens
  // the question.
  std::ofstream(root_ / ".veskignore", std::ios::binary) << "mine/\n";
  set_text("edited/\n");
  ASSERT_TRUE(driver().click("Code & Build Artifacts"));
  EXPECT_EQ(app().pending_ignore_preset, "code");
  EXPECT_TRUE(app().confirm_ignore_preset_open);
  EXPECT_EQ(file(), "mine/\n");
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "edited/\n");
}

// Only "not there" counts as absent: a lookup that fails otherwise may hide
// a file, so the preset neither writes nor asks.
TEST_F(EngRulesPageTest, APresetWhoseFileLookupFailsIsAnErrorAndWritesNothing) {
  start();
  set_text("mine/\n");
  {
    oslayer::fault::Guard faults;
    // The fault is limited to paths matching the ignore file, and the guard's life ends with the
    // braces, right after the frame that handles the click.
    faults.arm(oslayer::fault::Op::Stat,
               oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1000).on_path(".veskignore"));
    ASSERT_TRUE(driver().click("Code & Build Artifacts"));
    driver().step();
  }
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_EQ(toasts(ToastSeverity::Success), 0u);
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
  EXPECT_FALSE(app().confirm_ignore_preset_open);
  EXPECT_EQ(app().pending_ignore_preset, std::nullopt);
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), "mine/\n");
  EXPECT_TRUE(unsaved());
}

TEST_F(EngRulesPageTest, PatternRowsNameDirectoriesAndGlobs) {
  start();
  // The comment line is no rule, the trailing slash makes `Saved/` a directory and the star makes
  // `*.tmp` a glob. Text with nothing but a comment then counts as having no rules, and the
  // placeholder returns.
  set_text("# c\nSaved/\n*.tmp\n");
  EXPECT_TRUE(driver().find("Dir", WidgetKind::Badge) != nullptr);
  EXPECT_TRUE(driver().find("Glob", WidgetKind::Badge) != nullptr);
  EXPECT_TRUE(text("Saved/"));
  EXPECT_FALSE(text("No active exclude rules yet"));
  set_text("# only\n");
  EXPECT_TRUE(text("No active exclude rules yet — add patterns or apply a preset."));
}

// ---- the offline policy sandbox ----

const std::vector<std::string> kPermissions{"Read", "Lock", "Shelve", "Write", "Admin"};
// Gives alice three of the five permissions: the badges expected for "rls" are Read, Lock and
// Shelve, while Write and Admin stay neutral.
constexpr std::string_view kRlsPolicy = "[paths.\"/\"]\n\"alice\" = \"rls\"\n";
// Names only bob, so a simulation for alice finds no grant and the effective value is "-",
// whatever bob may do.
constexpr std::string_view kNothingPolicy = "[paths.\"/\"]\n\"bob\" = \"rwla\"\n";

TEST_F(EngRulesPageTest, AClosedSandboxDrawsOnlyItsHeader) {
  start();
  // A blank user name would bring up the hint in an open sandbox, so its absence below is due to
  // the section being closed.
  app().access_test_user_input.set_text(" ");
  driver().step();
  EXPECT_TRUE(has("Advanced: Offline Permission (PBAC) Policy Sandbox", WidgetKind::Button));
  EXPECT_TRUE(text("Offline Test Tool"));
  EXPECT_FALSE(text("Test Username"));
  EXPECT_EQ(editors(), 1u) << "only the ignore rules' editor";
  EXPECT_FALSE(text("Simulate"));
  EXPECT_FALSE(text("Enter both a username and a path to simulate"));
}

// One opening serves every case: the section's opening is many frames.
TEST_F(EngRulesPageTest, SandboxHintErrorAndEvaluationsInBothLanguages) {
  // The table header lacks its closing bracket and the key has no value, so this policy cannot be
  // parsed.
  open_sandbox("[paths.\"/\"\nalice = ");
  EXPECT_TRUE(text("Local sandbox for testing authz.toml rules offline — live server permissions are managed in "
                   "Vesk Server."));
  EXPECT_TRUE(text("Test Path"));
  EXPECT_EQ(editors(), 2u) << "the policy editor below the ignore rules' one";
  EXPECT_FALSE(text("Policy Syntax Error")) << "a fresh client has no result";
  EXPECT_FALSE(text("Effective: rls"));
  // The rectangle is copied while the button can be found. The loop below accepts a disabled
  // button that `find` no longer returns, so it clicks by coordinates. The centre is left plus
  // half the width and top plus half the height: {100, 40, 80, 20} gives (140, 50).
  const auto rect = driver().find("Simulate", WidgetKind::Button)->rect;
  namespace ev = welmo_core::input::event;
  const float x = rect[0] + rect[2] / 2, y = rect[1] + rect[3] / 2;

  // Blank after trimming: no simulation, the hint on the button.
  for (const auto& [user, path] : {std::pair{"alice", "   "}, std::pair{"\t", "/Content/a.txt"}}) {
    app().access_test_user_input.set_text(user);
    app().access_test_path_input.set_text(path);
    driver().step();
    const auto* simulate = driver().find("Simulate", WidgetKind::Button);
    EXPECT_TRUE(simulate == nullptr || simulate->disabled != 0) << user << "|" << path;
    driver().step({ev::PointerPressed{1, 0, x, y}});
    driver().step({ev::PointerReleased{0, x, y}});
    driver().step();
    // `std::monostate` is the state before any simulation. Had the click got through, the variant
    // would hold an error or an evaluation.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(app().policy_sandbox_result));
  }
  // The last case left a blank user name, so the button still refuses. The pointer now rests on it
  // for 60 frames before the hint is looked for.
  driver().step({ev::PointerMoved{x, y}});
  for (int i = 0; i < 60; ++i) driver().step();
  EXPECT_TRUE(text("Enter both a username and a path to simulate"));

  app().access_test_user_input.set_text("alice");
  app().access_test_path_input.set_text("/Content/Characters/Hero.uasset");
  driver().step();
  // Other widgets may have a Dismiss of their own, so the test compares the count before and after
  // and does not expect zero.
  const std::size_t dismiss_before = driver().all("Dismiss").size();
  ASSERT_TRUE(simulate());
  EXPECT_TRUE(text("Policy Syntax Error"));
  EXPECT_EQ(driver().of_kind(WidgetKind::Alert).size(), 1u);
  EXPECT_FALSE(has("Read", WidgetKind::Badge)) << "no permission badges with an error";
  EXPECT_EQ(driver().all("Dismiss").size(), dismiss_before) << "the chip cannot be dismissed";
  ASSERT_TRUE(std::holds_alternative<ui::engineering::PolicySyntaxError>(app().policy_sandbox_result));

  app().access_rules_editor = app().access_rules_editor.with_new_text(std::string(kRlsPolicy));
  driver().step();
  ASSERT_TRUE(simulate());
  driver().step();
  EXPECT_FALSE(text("Policy Syntax Error"));
  EXPECT_TRUE(has("Effective: rls", WidgetKind::Badge));
  EXPECT_TRUE(badge_in_tone("Effective: rls", welmo_widgets::basic::Tone::Info));
  const std::vector<std::pair<std::string, bool>> rls{
      {"Read", true}, {"Lock", true}, {"Shelve", true}, {"Write", false}, {"Admin", false}};
  EXPECT_EQ(permission_badges(kPermissions), rls);

  app().access_rules_editor = app().access_rules_editor.with_new_text(std::string(kNothingPolicy));
  driver().step();
  ASSERT_TRUE(simulate());
  driver().step();
  EXPECT_TRUE(has("Effective: -", WidgetKind::Badge));
  const std::vector<std::pair<std::string, bool>> english{
      {"Read", false}, {"Lock", false}, {"Shelve", false}, {"Write", false}, {"Admin", false}};
  EXPECT_EQ(permission_badges(kPermissions), english);

  // No new simulation is run: the stored result has to be drawn again in the other language.
  app().portuguese = true;
  driver().step();
  driver().step();
  EXPECT_TRUE(has("Efetivo: -", WidgetKind::Badge));
  const std::vector<std::pair<std::string, bool>> portuguese{
      {"Ler", false}, {"Travar", false}, {"Shelf", false}, {"Gravar", false}, {"Admin", false}};
  // Badges are looked up by their drawn text, so the translated names are passed in. With the
  // English ones only "Admin", the same in both languages, would be found.
  EXPECT_EQ(permission_badges({"Ler", "Travar", "Shelf", "Gravar", "Admin"}), portuguese);
}

}  // namespace eng_rules_page_test
}  // namespace vesk_client_ui::app
