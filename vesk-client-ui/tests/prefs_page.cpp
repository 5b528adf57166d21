// The preferences page through the whole client with a temporary
// configuration folder: the tabs and back button, Save by button and
// Ctrl+S, a failed write, Reset Defaults, the embedded variant and a tour
// of pictures.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "oslayer/io_error.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/prefs/prefs.hpp"
#include "vesk-client/sync/rate_limiter.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/keys.hpp"

namespace vesk_client_ui::app {
namespace prefs_page_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using test_support::DriverOptions;
using welmo_core::context::WidgetKind;
using welmo_widgets::toasts::ToastSeverity;

// Caps are typed in MB/s while the limiters report bytes per second, so a cap of 25 is expected as
// 25 * 1048576 = 26214400.
constexpr std::uint64_t kMiB = 1048576;

class PrefsPageTest : public ::testing::Test {
 protected:
  // Must run first in each test, since the accessors below dereference driver_. It opens the
  // settings directly through the app's fields, draws a frame, ends whatever left the client busy
  // and draws once more, so a test begins on an idle page.
  void start(bool signed_in = true, std::uint32_t tab = 1, std::uint32_t width = 1360) {
    auto made = ClientDriver::make(home_.path(), {}, {}, DriverOptions{.width = width, .height = 900, .record_tasks = true});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    app().signed_in_override = signed_in;
    app().settings_open = true;
    app().settings_tab = tab;
    driver().step();
    while (app().busy) app().end_busy();
    driver().step();
  }
  // Fills the fields directly instead of typing into them, and therefore raises the dirty flag
  // itself. Nothing is parsed or saved here; the step only draws the page with the new texts.
  void caps(std::string_view up, std::string_view down, std::string_view tool = "mirvex") {
    app().upload_limit_input.set_text(up);
    app().download_limit_input.set_text(down);
    app().diff_tool_input.set_text(tool);
    app().preferences_dirty = true;
    driver().step();
  }
  // Press and release go into one frame. The second frame lets the tree show the outcome, because
  // text() and unsaved() read what was last drawn.
  void ctrl_key(char c, welmo_core::keys::Modifiers mods = {.ctrl = 1}) {
    namespace ev = welmo_core::input::event;
    const welmo_core::keys::Key k{welmo_core::keys::kCharacter, 0, static_cast<std::uint32_t>(c)};
    driver().step({ev::KeyPressed{k, mods}, ev::KeyReleased{k, mods}});
    driver().step();
  }
  fs::path prefs_file() const { return home_.path() / "config" / vesk_client::prefs::kPrefsFileName; }
  // A file that cannot be opened reads as an empty string, so a caller comparing contents first
  // has to check that the text is not empty.
  std::string file_text() const {
    std::ifstream in(prefs_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // An empty text matches every toast of the severity, because find then returns 0. Returning a
  // count lets a test demand exactly one toast and so catch duplicates.
  std::size_t toasts(ToastSeverity severity, std::string_view text = {}) const {
    std::size_t n = 0;
    for (const auto& toast : driver_->app().notifications.items)
      if (toast.severity == severity && toast.text.find(text) != std::string::npos) ++n;
    return n;
  }
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  bool text(std::string_view t) { return driver_->snapshot_has_text(t); }
  bool unsaved() { return driver_->find("Unsaved changes", WidgetKind::Badge) != nullptr; }

  // Declared before driver_, so it is destroyed after it and the folder outlives the client
  // working in it.
  vesk_testing::TempDir home_{"vesk-prefs-page"};
  std::unique_ptr<ClientDriver> driver_;
};

TEST_F(PrefsPageTest, SaveWritesTheFileAppliesTheCapsAndClearsTheBadge) {
  start();
  // The blanks and the plus sign are deliberate: they must be accepted and dropped, giving 25, 8
  // and "meld" below.
  caps(" 25 ", "+8", " meld ");
  ASSERT_TRUE(unsaved());
  ASSERT_TRUE(driver().click("Save Preferences"));
  driver().step();
  ASSERT_TRUE(fs::exists(prefs_file()));
  // Loads the stored preferences afresh, so the comparison covers the round trip through the file
  // and not just the working copy.
  const auto stored = vesk_client::prefs::load_client_preferences();
  EXPECT_EQ(stored, app().client_prefs);
  EXPECT_EQ(stored.upload_limit_mbps, 25u);
  EXPECT_EQ(stored.download_limit_mbps, 8u);
  EXPECT_EQ(stored.default_diff_tool, "meld");
  EXPECT_EQ(vesk_client::sync::upload_rate_limiter().rate(), 25 * kMiB);
  EXPECT_EQ(vesk_client::prefs::bandwidth_caps().rate(), 8 * kMiB);
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(toasts(ToastSeverity::Success, fmt::format("Saved preferences to {}", prefs_file().string())), 1u);

  // The largest cap, with a blank tool field keeping the stored tool.
  caps("4294967295", "0", "   ");
  ctrl_key('s');
  const auto again = vesk_client::prefs::load_client_preferences();
  EXPECT_EQ(again.upload_limit_mbps, 4294967295u);
  EXPECT_EQ(again.default_diff_tool, "meld");
  // The product is 4503599626321920, which needs 64 bits; in 32 bits it would wrap to 4293918720.
  EXPECT_EQ(vesk_client::sync::upload_rate_limiter().rate(), 4294967295ull * kMiB);
  EXPECT_FALSE(unsaved());
}

TEST_F(PrefsPageTest, OnlyCtrlAloneSavesAndOnlyWhileTheBodyIsDrawn) {
  start();
  caps("3", "4");
  const struct {
    const char* what;
    welmo_core::keys::Modifiers mods;
    std::uint32_t tab;
  } refused[] = {{"Ctrl+Shift+S", {.ctrl = 1, .shift = 1}, 1},
                 {"Ctrl+Alt+S", {.ctrl = 1, .alt = 1}, 1},
                 {"Ctrl+S on the Appearance tab", {.ctrl = 1}, 0},
                 {"Ctrl+S on the About tab", {.ctrl = 1}, 2}};
  // The refused cases come before the accepted one because the only sign of a save is that the
  // file exists, and none exists at the start.
  for (const auto& c : refused) {
    app().settings_tab = c.tab;
    driver().step();
    ctrl_key('s', c.mods);
    EXPECT_FALSE(fs::exists(prefs_file())) << c.what;
  }
  // The same unsaved caps are now saved by plain Ctrl+S on tab 1, which shows that the modifiers
  // or the tab held the earlier attempts back, not a lack of changes.
  app().settings_tab = 1;
  driver().step();
  ctrl_key('s');
  EXPECT_TRUE(fs::exists(prefs_file()));
}

TEST_F(PrefsPageTest, AnInvalidCapShowsOneMessageAndBlocksSaving) {
  start();
  // Both caps are invalid, yet only the upload message may show. Once upload becomes 12 further
  // down, the download message takes its place.
  caps("abc", "-1");
  EXPECT_TRUE(text("Upload cap must be a non-negative whole number (0 = unlimited)"));
  EXPECT_FALSE(text("Download cap must be a non-negative whole number (0 = unlimited)"));
  ctrl_key('s');
  const auto* save = driver().find("Save Preferences");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->disabled, 1);
  // The click itself is delivered even though the button is disabled; what counts is that no file
  // appears after it.
  ASSERT_TRUE(driver().click("Save Preferences"));
  EXPECT_FALSE(fs::exists(prefs_file()));
  caps("12", "-1");
  EXPECT_FALSE(text("Upload cap must be a non-negative whole number (0 = unlimited)"));
  EXPECT_TRUE(text("Download cap must be a non-negative whole number (0 = unlimited)"));
  ctrl_key('s');
  EXPECT_FALSE(fs::exists(prefs_file()));
  // 12 is valid on its own, but the bad download cap stops the whole save, so not even the valid
  // half reaches client_prefs.
  EXPECT_EQ(app().client_prefs.upload_limit_mbps, 0u) << "the working copy is not touched";
}

TEST_F(PrefsPageTest, AFailedWriteKeepsTheBadgeAndTheOldFile) {
  start();
  caps("5", "5");
  ctrl_key('s');
  const std::string before = file_text();
  ASSERT_FALSE(before.empty());
  caps("7", "7");
  {
    // The fault lasts only for this block, so the second click on Save further down meets a
    // working rename.
    oslayer::fault::Guard faults;
    faults.arm(oslayer::fault::Op::Rename, oslayer::fault::Script().fail(oslayer::win_error::kAccessDenied, 1000));
    ASSERT_TRUE(driver().click("Save Preferences"));
    driver().step();
  }
  EXPECT_EQ(toasts(ToastSeverity::Error), 1u);
  EXPECT_TRUE(unsaved());
  EXPECT_EQ(file_text(), before);
  // The limiter still runs at the first save's 5 * 1048576 = 5242880, although the field already
  // reads 7.
  EXPECT_EQ(vesk_client::sync::upload_rate_limiter().rate(), 5 * kMiB) << "caps apply only after a write";
  // Nothing is typed again: the fields kept their 7 through the failure, so a second click is
  // enough.
  ASSERT_TRUE(driver().click("Save Preferences"));
  driver().step();
  EXPECT_FALSE(unsaved());
  EXPECT_EQ(vesk_client::prefs::load_client_preferences().upload_limit_mbps, 7u);
}

TEST_F(PrefsPageTest, ResetDefaultsRefillsTheFieldsAndWritesNothing) {
  start();
  app().client_prefs.auto_lock_on_edit = false;
  app().client_prefs.focus_assist_notifications = true;
  app().client_prefs.commit_templates.clear();
  caps("9", "11", "meld");
  // caps() raised this flag. Lowering it here means the badge expected after the reset can only
  // come from the reset itself.
  app().preferences_dirty = false;
  driver().step();
  ASSERT_TRUE(text("Focus Assist · 3/3"));
  ASSERT_TRUE(driver().click("Reset Defaults"));
  driver().step();
  EXPECT_EQ(app().upload_limit_input.buffer.text(), "0");
  EXPECT_EQ(app().download_limit_input.buffer.text(), "0");
  EXPECT_EQ(app().diff_tool_input.buffer.text(), "mirvex");
  EXPECT_EQ(app().client_prefs, vesk_client::records::default_preferences());
  EXPECT_TRUE(unsaved());
  EXPECT_FALSE(fs::exists(prefs_file()));
  EXPECT_TRUE(text("Updated KZR assets:")) << "the templates follow the working copy before Save";
  EXPECT_TRUE(text("3/3 alerts active")) << "so does the collapsed section's summary";
}

TEST_F(PrefsPageTest, TabsClampBackLabelFollowsTheSessionAndBackCloses) {
  // Tab 7 does not exist. The page draws the last tab, About, but the stored number stays 7 until
  // a tab is clicked.
  start(/*signed_in=*/false, /*tab=*/7);
  EXPECT_TRUE(text("Vesk Client")) << "the About card";
  EXPECT_FALSE(text("Save Preferences"));
  EXPECT_EQ(app().settings_tab, 7u);
  EXPECT_TRUE(text("← Back to Sign In"));
  app().signed_in_override = true;
  driver().step();
  EXPECT_TRUE(text("← Back to Workspace"));
  ASSERT_TRUE(driver().click("Workflow & Diff Tools"));
  EXPECT_EQ(app().settings_tab, 1u);
  driver().step();
  EXPECT_TRUE(text("Save Preferences"));
  ASSERT_TRUE(driver().click("← Back to Workspace"));
  EXPECT_FALSE(app().settings_open);
  EXPECT_EQ(app().settings_tab, 1u) << "kept for the next opening";
}

TEST_F(PrefsPageTest, ALanguageSwitchOnTheAppearanceTabAppliesTheTextsAtOnce) {
  start(true, 0);
  ASSERT_FALSE(app().portuguese);
  ASSERT_TRUE(driver().click("Português (BR)"));
  EXPECT_TRUE(app().portuguese);
  // Checked before another step, so a language applied only in the following frame would fail
  // here.
  EXPECT_EQ(app().applied_language, kLanguagePortuguese) << "in the frame of the click";
  driver().step();
  EXPECT_TRUE(text("Configurações"));
  EXPECT_TRUE(text("Aparência & Idioma"));
}

TEST_F(PrefsPageTest, DarkHighContrastDropsTheAboutArtworkOnly) {
  start(true, 2);
  driver().step();
  // The baseline for the count below, taken while the artwork is still drawn.
  const std::size_t with_art = driver().frame_nodes_of_kind(WidgetKind::Custom);
  app().appearance.prefs.theme_id = "high-contrast";
  // The theme id is changed behind the settings page's back, so the cached theme is dropped with
  // it to have the next frame use the new id.
  app().appearance.theme_cache.reset();
  driver().step();
  driver().step();
  EXPECT_TRUE(text("Vesk Client"));
  // Adding one on the left avoids an unsigned subtraction: with 2 nodes before, exactly 1 must
  // remain.
  EXPECT_EQ(driver().frame_nodes_of_kind(WidgetKind::Custom) + 1, with_art) << "the artwork alone goes";
  EXPECT_GE(driver().frame_nodes_of_kind(WidgetKind::Custom), 1u) << "the brand badge stays";
}

TEST_F(PrefsPageTest, TheEmbeddedVariantShowsTheSameWorkingCopyAndSavesWithCtrlS) {
  start();
  caps("42", "0");
  ASSERT_TRUE(text("42 MB/s"));
  // Only the view changes here. The unsaved 42 lives in the app's fields, so page 9 has to show it
  // with the badge still up.
  app().settings_open = false;
  app().page = 9;
  driver().step();
  driver().step();
  EXPECT_TRUE(text("Workspace & Client Preferences"));
  EXPECT_TRUE(text("42 MB/s"));
  EXPECT_TRUE(unsaved());
  EXPECT_FALSE(text("Appearance & Language")) << "no tabs here";
  ctrl_key('s');
  EXPECT_EQ(vesk_client::prefs::load_client_preferences().upload_limit_mbps, 42u);
  EXPECT_FALSE(unsaved());
}

// One picture per tab and of the embedded page, in the test's build folder,
// by eye; each must hold more than one colour.
TEST_F(PrefsPageTest, TourPictures) {
  start();
  const struct {
    std::uint32_t tab;
    bool embedded;
    const char* name;
  } shots[] = {{0, false, "appearance"}, {1, false, "preferences"}, {2, false, "about"}, {1, true, "embedded"}};
  for (const auto& shot : shots) {
    app().settings_open = !shot.embedded;
    app().settings_tab = shot.tab;
    // The page number matters for the embedded shot, where the settings are closed; the other
    // shots draw the settings by tab.
    app().page = shot.embedded ? 9 : 0;
    for (int i = 0; i < 12; ++i) driver().step();  // the tab indicator settles
    EXPECT_TRUE(driver().write_cpu_frame_png(fs::path(VESK_TEST_BINARY_DIR) / fmt::format("prefs-tour-{}.png", shot.name)))
        << shot.name;
  }
}

}  // namespace prefs_page_test
}  // namespace vesk_client_ui::app
