// The four cards of the preferences body through the whole client: caps and
// diff tools, workflow and notifications, commit templates and the
// workspace presets on temporary workspaces.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/difftool/settings.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::app {
namespace prefs_sections_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;
using welmo_widgets::toasts::ToastSeverity;

// Runs the whole client on a temporary home folder and checks the preferences page through its
// widgets, the app's state, the files written and the tasks handed to a recording bridge. A test
// must call start() first: it creates the driver that the other helpers dereference, opens the
// page and clears away what the launch left behind. After that a test changes a field or clicks,
// steps a frame so the page is drawn again, and then looks at the result. Texts set directly on an
// input don't count as user edits, while clicks and keys do.
class PrefsSectionsTest : public ::testing::Test {
 protected:
  // The driver is left in a member and not returned because ASSERT_TRUE can only be used in a
  // function returning void.
  void start(bool workspace = true, std::uint32_t width = 1360, bool notifications_open = false,
             bool headless = true) {
    LaunchOptions launch;
    if (workspace) {
      // The folder is made before the launch, so the workspace root exists by the time the client
      // is given it.
      fs::create_directories(root_);
      launch.workspace_root = root_.string();
    }
    auto made = ClientDriver::make(home_.path(), std::move(launch), {},
                                   DriverOptions{.width = width, .height = 1400, .record_tasks = true, .headless_variable = headless});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // These are set before the first step, so the first frame is already signed in with the
    // preferences page showing.
    app().signed_in_override = true;
    app().settings_open = true;
    app().settings_tab = 1;
    app().prefs_resilience_open = notifications_open;
    // Stepping before the loop means that anything the first frame marks as busy is ended too. The
    // loop repeats end_busy until the flag reads false, so several pending operations are covered.
    driver().step();
    while (app().busy) app().end_busy();
    // Draws the page again without the busy state, which would otherwise block the preset cards.
    driver().step();
    // Drops what was recorded during the launch, so submits() counts from zero in each test.
    bridge().clear();
  }
  // Replaces the text without going through the keyboard, so the copy isn't marked as changed,
  // then draws a frame so the badge and slider follow.
  void upload(std::string_view text) {
    app().upload_limit_input.set_text(text);
    driver().step();
  }
  // Counts toasts of one severity that contain the text. The empty default is found in any string,
  // so it counts them all.
  std::size_t toasts(ToastSeverity severity, std::string_view text = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(text) != std::string::npos) ++n;
    return n;
  }
  // Binary mode keeps line endings as they are on disk. A file that can't be opened reads as an
  // empty string, not as a failure.
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  test_support::RecordingBridge& bridge() { return *driver_->bridge(); }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  bool unsaved() { return driver_->find("Unsaved changes", WidgetKind::Badge) != nullptr; }
  // An absent slider, or one without a range, gives nullopt, so a test that expects 0.0 fails
  // instead of passing by accident.
  std::optional<double> slider(std::string_view id) {
    for (const auto& node : driver().of_kind(WidgetKind::Slider))
      if (node.name == id && node.range) return node.range->value;
    return std::nullopt;
  }

  // Declared first because root_ is built from it, and destroyed last, so the driver is gone
  // before the folder is removed.
  vesk_testing::TempDir home_{"vesk-prefs-sections"};
  // The space in the folder name is carried into the toast and the task argument that tests
  // compare with this path.
  fs::path root_ = home_.path() / "Studio Project";
  std::unique_ptr<ClientDriver> driver_;
};

// ---- caps and diff tools ----

TEST_F(PrefsSectionsTest, CapBadgesSlidersAndFieldErrorsFollowTheText) {
  start();
  const struct {
    std::string_view text;
    std::string_view badge;
    // The slider ends at 500, so "1000" keeps its full number on the badge while the slider rests
    // at its end. Unreadable text puts the slider at 0 just as "0" does, but only the unreadable
    // text shows the field error.
    double slider;
    bool error;
  } cases[] = {{"1000", "1000 MB/s", 500.0, false},
               {"+25", "25 MB/s", 25.0, false},
               {"abc", "Unlimited", 0.0, true},
               {"", "Unlimited", 0.0, true},
               {"0", "Unlimited", 0.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    upload(c.text);
    const auto* badge = driver().find(c.badge, WidgetKind::Badge);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(slider("pref_up_slider"), c.slider);
    EXPECT_EQ(text("Enter integer >= 0"), c.error);
  }
  EXPECT_FALSE(unsaved()) << "only the user's edits mark the copy";
}

TEST_F(PrefsSectionsTest, MovingTheSliderWritesAWholeValueAndMarksTheCopy) {
  start();
  // Starts above the slider's range, so the click has to bring the value down to 500 or less.
  upload("1000");
  ASSERT_TRUE(driver().click("pref_up_slider", WidgetKind::Slider));
  EXPECT_TRUE(unsaved());
  const std::string clicked = app().upload_limit_input.buffer.text();
  // Digits only: a fraction, sign or unit would fail here, before stoul quietly reads just the
  // leading number.
  EXPECT_EQ(clicked.find_first_not_of("0123456789"), std::string::npos) << clicked;
  EXPECT_LE(std::stoul(clicked), 500u);
  // End and Home reach the slider because the click before them gave it the focus.
  driver().key(welmo_core::keys::kEnd);
  driver().step();
  EXPECT_EQ(app().upload_limit_input.buffer.text(), "500");
  driver().key(welmo_core::keys::kHome);
  driver().step();
  EXPECT_EQ(app().upload_limit_input.buffer.text(), "0");
}

TEST_F(PrefsSectionsTest, FieldsCarryTheirEnglishAccessibleNames) {
  start();
  app().portuguese = true;
  driver().step();
  driver().step();
  // The page is in Portuguese by now, yet the fields are still found by their English names, so
  // lookups by these names don't depend on the language.
  EXPECT_NE(driver().find("Upload MB/s cap"), nullptr);
  EXPECT_NE(driver().find("Download MB/s cap"), nullptr);
}

TEST_F(PrefsSectionsTest, PortugueseLabelsWithEnglishFormatsAndNotificationBodies) {
  start();
  app().portuguese = true;
  upload("1000");
  driver().step();
  for (const char* shown : {"Salvar Preferências", "Fluxo de Trabalho & Modo Offline",
                            "Limites de Banda & Roteamento de Diff/Merge", "Templates de Mensagem de Commit",
                            "Presets 1-Clique de Workspace (.veskignore & Política de Travas)", "Ilimitado", "1000 MB/s",
                            "Usar no Commit →", "3/3 alertas ativos"})
    EXPECT_TRUE(text(shown)) << shown;
  ASSERT_TRUE(driver().click("Beyond Compare"));
  ASSERT_FALSE(app().notifications.items.empty());
  // The toast's title is translated while its body stays English, so both languages are looked for
  // in one string.
  const std::string& toast = app().notifications.items.back().text;
  EXPECT_NE(toast.find("Ferramenta Diff/Merge"), std::string::npos) << toast;
  EXPECT_NE(toast.find("Configured "), std::string::npos) << toast;
}

// The highlighted preset's fill, read off the frame: the button holding the
// default "mirvex" against one that does not, then the other way round.
TEST_F(PrefsSectionsTest, ThePresetNamedByTheTrimmedFieldIsHighlighted) {
  start();
  // Samples one pixel 3 in from the button's left edge and halfway down, to read the fill and not
  // the label. For a rect at 100, 40 with height 20 that is x = 103, y = 50.
  const auto fill = [&](std::string_view label) {
    const auto* node = driver().find(label);
    EXPECT_NE(node, nullptr) << label;
    // The lambda returns a value, so it can't use ASSERT; it reports with EXPECT and gives back
    // black instead of dereferencing null.
    if (node == nullptr) return std::array<std::uint8_t, 3>{};
    const auto pixels = driver().cpu_pixels();
    const auto [w, h] = driver().cpu_extent();
    const auto x = static_cast<std::size_t>(node->rect[0] + 3.0f);
    const auto y = static_cast<std::size_t>(node->rect[1] + node->rect[3] / 2.0f);
    EXPECT_TRUE(pixels && x < w && y < h);
    if (!pixels || x >= w || y >= h) return std::array<std::uint8_t, 3>{};
    // Pixels lie row by row, four bytes each, of which the first three are compared. In a frame
    // 1360 wide, x = 103 and y = 50 give (50 * 1360 + 103) * 4 = 272412.
    const std::size_t at = (y * w + x) * 4;
    return std::array<std::uint8_t, 3>{(*pixels)[at], (*pixels)[at + 1], (*pixels)[at + 2]};
  };
  // Several frames and not one, so that a change of colour has time to finish before pixels are
  // read.
  const auto settle = [&] {
    for (int i = 0; i < 12; ++i) driver().step();
  };
  // The glass behind a plain button shades a little along the row.
  const auto near = [](const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b) {
    // A channel may differ by up to 4: 120 and 124 match, 120 and 125 don't.
    for (std::size_t i = 0; i < 3; ++i)
      if (std::abs(int(a[i]) - int(b[i])) > 4) return false;
    return true;
  };
  settle();
  const auto lit = fill("Mirvex");
  const auto plain = fill("P4Merge");
  // The two fills must differ to begin with, or the checks after the change would pass even if the
  // highlight never moved.
  ASSERT_FALSE(near(lit, plain));
  app().diff_tool_input.set_text(" P4MERGE ");
  settle();
  EXPECT_TRUE(near(fill("P4Merge"), lit));
  EXPECT_TRUE(near(fill("Mirvex"), plain));
}

TEST_F(PrefsSectionsTest, APresetConfiguresTheToolAtOnceAndLeavesTheBadge) {
  start();
  ASSERT_TRUE(driver().click("VS Code"));
  driver().step();
  EXPECT_EQ(app().diff_tool_input.buffer.text(), "code");
  EXPECT_EQ(app().client_prefs.default_diff_tool, "code");
  // The choice is already on disk under the temporary home, so there is nothing left to save and
  // no unsaved mark follows.
  EXPECT_TRUE(fs::exists(home_.path() / "config" / vesk_client::difftool::kDiffToolFileName));
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, "Configured "), 1u);
  EXPECT_TRUE(text("→ code")) << "the .cpp card falls back to the new tool";
}

TEST_F(PrefsSectionsTest, RoutingCardsReadTheKeyThenTheDottedKeyThenTheFallback) {
  start();
  for (const char* tool : {"→ internal-preview", "→ mirvex", "→ internal-waveform"}) EXPECT_TRUE(text(tool)) << tool;
  // One key has its dot and the other doesn't, so both lookups are used; .uasset gets no entry and
  // has to fall back.
  app().client_prefs.external_tools = {{".png", "dotted-png"}, {"cpp", "plain-cpp"}};
  driver().step();
  EXPECT_TRUE(text("→ dotted-png"));
  EXPECT_TRUE(text("→ plain-cpp"));
  EXPECT_TRUE(text("→ mirvex")) << ".uasset falls back to the default tool";
}

TEST_F(PrefsSectionsTest, BrowseInAHeadlessRunChangesNothing) {
  start();
  (void)oslayer::dialogs::take_shown_count();
  // An answer is queued although none should be asked for: if a dialog were requested, this path
  // would land in the field and fail the check below.
  oslayer::dialogs::script_answers({{"/opt/tools/bin/meld"}});
  ASSERT_TRUE(driver().click("Browse..."));
  driver().step();
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 0u) << "no dialog opens";
  // Takes back the unused answer, which could otherwise be given to a later test in the same
  // process.
  oslayer::dialogs::script_answers({});
  EXPECT_EQ(app().diff_tool_input.buffer.text(), "mirvex");
  EXPECT_FALSE(unsaved());
}

TEST_F(PrefsSectionsTest, APathChosenWithBrowseFillsTheFieldAndMarksTheCopy) {
  start(true, 1360, false, /*headless=*/false);
  (void)oslayer::dialogs::take_shown_count();
  oslayer::dialogs::script_answers({{"/opt/tools/bin/meld"}});
  ASSERT_TRUE(driver().click("Browse..."));
  driver().step();
  // Exactly one dialog was asked for, counted from the reset just before the answer was scripted.
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 1u);
  EXPECT_EQ(app().diff_tool_input.buffer.text(), "/opt/tools/bin/meld");
  EXPECT_EQ(app().client_prefs.default_diff_tool, "mirvex") << "the working copy waits for Save";
  EXPECT_TRUE(unsaved());
}

// ---- workflow and notifications ----

TEST_F(PrefsSectionsTest, FocusAssistChangesTheSummaryMarksTheCopyAndIsSaved) {
  // Open from the first frame: the header's own click is the section's.
  start(true, 1360, /*notifications_open=*/true);
  EXPECT_TRUE(text("3/3 alerts active"));
  // The body takes clicks once it has slid open.
  ASSERT_TRUE(driver().step_until([&] {
    // A click during the slide may not be taken, so it is repeated until the setting turns on.
    // Testing the setting in the same condition stops the clicks at once; one more would turn it
    // off again.
    return driver().click("Focus Assist (suppress non-critical notifications in fullscreen)") &&
           app().client_prefs.focus_assist_notifications;
  }));
  driver().step();
  EXPECT_TRUE(text("Focus Assist · 3/3"));
  EXPECT_TRUE(app().client_prefs.focus_assist_notifications);
  EXPECT_TRUE(unsaved());
  ASSERT_TRUE(driver().click("Save Preferences"));
  driver().step();
  // Loads the preferences afresh instead of reading the app's copy, which shows that Save reached
  // storage.
  EXPECT_TRUE(vesk_client::prefs::load_client_preferences().focus_assist_notifications);
}

TEST_F(PrefsSectionsTest, AToggleFlippedTwiceKeepsTheBadge) {
  start();
  ASSERT_TRUE(driver().click("Smart Offline Queue", WidgetKind::Toggle));
  driver().step();
  EXPECT_FALSE(app().client_prefs.offline_queue_enabled);
  ASSERT_TRUE(driver().click("Smart Offline Queue", WidgetKind::Toggle));
  driver().step();
  EXPECT_TRUE(app().client_prefs.offline_queue_enabled);
  // The value is back where it began, yet the mark stays: it records that the user made an edit,
  // not that the copy differs from the saved one.
  EXPECT_TRUE(unsaved());
}

TEST_F(PrefsSectionsTest, ToggleCardsStackBelow980) {
  for (const std::uint32_t width : {979u, 980u}) {
    SCOPED_TRACE(width);
    // The old client must be gone before start() builds the next one, or two would be alive on the
    // same home folder.
    driver_.reset();
    start(true, width);
    const auto* first = driver().find("Auto-Lock Binary Assets", WidgetKind::Toggle);
    ASSERT_NE(first, nullptr);
    // Copied out before the next lookup, so nothing depends on the first pointer staying valid.
    const float first_y = first->rect[1];
    const auto* second = driver().find("Smart Offline Queue", WidgetKind::Toggle);
    ASSERT_NE(second, nullptr);
    // 980 is the first width with both cards in one row: equal tops are expected there, and
    // different ones at 979.
    EXPECT_EQ(second->rect[1] == first_y, width >= 980);
  }
}

// ---- commit templates ----

TEST_F(PrefsSectionsTest, DefaultTemplatesLoadTheWholeBodyIntoTheCommitBox) {
  start();
  for (const char* shown : {"KZR Asset Update", "Gameplay / C++ Change", "Level / World Partition",
                            "Updated KZR assets:", "Implemented gameplay update:", "Updated level actors & lighting:"})
    EXPECT_TRUE(text(shown)) << shown;
  // Text already in the box shows that a template replaces it and isn't added to it.
  app().commit_message_input.set_text("typed before");
  const auto before = app().client_prefs;
  const auto buttons = driver().all("Use in Commit →");
  ASSERT_EQ(buttons.size(), 3u);
  // The three buttons share one label, so they are told apart by position; the first belongs to
  // the KZR template.
  driver().click_at(buttons[0]);
  const std::string body = app().client_prefs.commit_templates.at(0).body;
  // The card shows only the body's first line, so this ending proves that the whole body was
  // loaded.
  EXPECT_TRUE(body.ends_with("\n- "));
  EXPECT_EQ(app().commit_message_input.buffer.text(), body);
  EXPECT_FALSE(app().settings_open);
  EXPECT_EQ(app().page, 0);
  EXPECT_EQ(toasts(ToastSeverity::Success, "Loaded into commit box: `KZR Asset Update`"), 1u);
  EXPECT_EQ(app().client_prefs, before);
  EXPECT_FALSE(app().preferences_dirty);
}

TEST_F(PrefsSectionsTest, WithoutAWorkspaceTemplatesAndPresetsAreDisabled) {
  start(false);
  EXPECT_TRUE(text("Open a workspace first to apply presets"));
  // The templates' buttons are there for a reader, disabled, and resting the
  // pointer on one says why.
  EXPECT_TRUE(driver().all("Use in Commit →").empty()) << "none a user can press";
  const auto use = driver().disabled_buttons("Use in Commit →");
  ASSERT_EQ(use.size(), 3u);
  driver().hover_at(use[0]);
  // The reason may take a while to appear under a resting pointer, so up to 120 frames are allowed
  // for it.
  EXPECT_TRUE(driver().step_frames_until(
      [&] { return text("Open a workspace first to use commit templates"); }, 120));
  // These clicks do find their buttons, unlike the template ones, so the proof that they are
  // blocked is that no task starts.
  ASSERT_TRUE(driver().click("Code .veskignore"));
  ASSERT_TRUE(driver().click("Art / DCC Lock-Policy"));
  driver().step();
  EXPECT_TRUE(bridge().submits() == 0u);
  EXPECT_TRUE(app().settings_open);
}

// ---- workspace presets ----

TEST_F(PrefsSectionsTest, AnIgnorePresetIsWrittenAtOnceWithoutAFile) {
  start();
  ASSERT_TRUE(driver().click("Code .veskignore"));
  driver().step();
  const fs::path file = root_ / ".veskignore";
  const std::string_view want = vesk_client::prefs::ignore_template_for_preset("code");
  EXPECT_EQ(read(file), want);
  EXPECT_EQ(app().ignore_rules_editor.buffer.text(), want) << "the editor reloaded";
  EXPECT_EQ(toasts(ToastSeverity::Success, fmt::format("Applied `code` .veskignore preset to {}", file.string())), 1u);
  EXPECT_FALSE(app().confirm_ignore_preset_open);
}

TEST_F(PrefsSectionsTest, AnExistingIgnoreFileAsksFirst) {
  start();
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // click. It has to come after start(), which creates the folder.
  std::ofstream(root_ / ".veskignore", std::ios::binary) << "mine/\n";
  ASSERT_TRUE(driver().click("Code .veskignore"));
  EXPECT_EQ(app().pending_ignore_preset, "code");
  EXPECT_TRUE(app().confirm_ignore_preset_open);
  // Until the user confirms, the choice is only held as pending and the file keeps its old
  // content.
  EXPECT_EQ(read(root_ / ".veskignore"), "mine/\n");
  // The confirmation then replaces the whole file.
  ASSERT_TRUE(driver().step_until([&] { return driver().find("Apply Preset") != nullptr; }));
  ASSERT_TRUE(driver().step_until([&] {
    return driver().click("Apply Preset") && !app().confirm_ignore_preset_open;
  }));
  EXPECT_EQ(read(root_ / ".veskignore"), vesk_client::prefs::ignore_template_for_preset("code"));
  EXPECT_EQ(app().pending_ignore_preset, std::nullopt);
}

TEST_F(PrefsSectionsTest, ALockPolicyPresetStartsOneTaskAndBlocksEveryCard) {
  start();
  ASSERT_TRUE(driver().click("Art / DCC Lock-Policy"));
  driver().step();
  // front() on an empty list is undefined, so the count is asserted first.
  ASSERT_EQ(bridge().submits(), 1u);
  const TaskRecord& task = bridge().tasks().front();
  EXPECT_EQ(task.name, "task_apply_lock_policy_preset");
  EXPECT_EQ(task.arg("root"), root_.string());
  EXPECT_EQ(task.arg("preset"), "art-dcc");
  EXPECT_EQ(task.arg("title"), "Lock Policy");
  // The recording bridge only notes the task and nothing here finishes it, so the client stays
  // busy for the clicks that follow.
  EXPECT_TRUE(app().busy);
  EXPECT_TRUE(text("Operation in progress..."));
  ASSERT_TRUE(driver().click("Ostrel Binary Lock-Policy"));
  ASSERT_TRUE(driver().click("Code .veskignore"));
  driver().step();
  EXPECT_EQ(bridge().submits(), 1u);
  // An ignore preset writes a file instead of submitting a task, so the count alone wouldn't show
  // that it was blocked.
  EXPECT_FALSE(fs::exists(root_ / ".veskignore"));
}

}  // namespace prefs_sections_test
}  // namespace vesk_client_ui::app
