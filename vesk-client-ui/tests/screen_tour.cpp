// The screen tour: the whole client on the CPU renderer, on a demo workspace
// of the reference server with pending changes and two conflicts, visits
// every page, tab, menu and modal, the settings, the artist view and the
// sign-in stage, at the window's default and minimum widths, in English and
// Portuguese, on a dark and a light theme. Each frame lands in this test's
// build folder as tour-{language}-{theme}-{width}-{scene}.png and is
// checked: texts fit their boxes, cards and clips; interactive elements of
// one layer do not overlap; no glyph is the missing-glyph box; the
// monospaced face only where a text asks for it; overlays hide what lies
// under them (drawn over two pages, their surfaces show the page only as a
// frosted trace); badge dots in their tone; no field framed twice; nothing
// squeezed below its minimum width; no English placeholder in Portuguese;
// and the same frame drawn again gives the same pixels.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oslayer/clock.hpp"
#include "screen_tour/checks.hpp"
#include "support/checkout_fixture.hpp"
#include "support/client_driver.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client/ops/branch.hpp"
#include "vesk-client/ops/commit.hpp"
#include "vesk-client/ops/switch.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-core/frame_start.hpp"

namespace vesk_client_ui::app {
namespace screen_tour_test {

namespace fs = std::filesystem;
using test_support::ClientDriver;
using vesk_client::test_support::seed_put;
using welmo_core::context::WidgetKind;

// A 32 x 32 gradient as the demo's splash image.
std::string splash_png() {
  using namespace vesk_testing::png_writer;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) rgba.insert(rgba.end(), {static_cast<std::uint8_t>(8 * x), 111, 219, 255});
  const Buffer file = png({ihdr(32, 32, 8, 6), chunk("IDAT", zlib(unfiltered_scanlines(rgba, 32 * 4))), iend()});
  return std::string(file.begin(), file.end());
}

void write_png(const fs::path& path, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
               std::uint32_t height) {
  using namespace vesk_testing::png_writer;
  const Buffer file =
      png({ihdr(width, height, 8, 6), chunk("IDAT", zlib(unfiltered_scanlines(rgba, std::size_t{width} * 4))), iend()});
  vesk_testing::write_file(path, std::string(file.begin(), file.end()));
}

struct Look {
  const char* language;  // "en" or "pt"
  const char* theme;     // a theme preset id
  const char* name;      // "dark" or "light"
  std::uint32_t width;
  std::uint32_t height;
};

class ScreenTour : public vesk_client::test_support::CheckoutFixture {
 protected:
  // The demo repository, a teammate's commit to two of its files and this
  // workspace's own edits of the same two, brought up to date: two
  // conflicts and one plain pending change.
  vesk_client::test_support::CheckedOutWorkspace demo() {
    server_->seed_revision({seed_put("README.md", "# Studio demo\n\nA small repository for trying the client.\n"),
                            seed_put("src/main.cpp", "int main() { return 0; }\n"),
                            seed_put("art/splash.png", splash_png()),
                            seed_put("docs/level.txt", "spawn = 1\nenemies = 4\n"),
                            seed_put("docs/notes.txt", "boss = none\n")});
    const auto teammate = checkout("teammate");
    auto ws = checkout("workspace");
    teammate.write("docs/level.txt", "spawn = 2\nenemies = 4\n");
    teammate.write("docs/notes.txt", "boss = dragon\n");
    vesk_client::ops::CommitOptions options;
    options.message = "Rework the first level";
    auto committed = run(vesk_client::ops::commit_changelist(rt_, teammate.root, options, transport_));
    EXPECT_TRUE(committed) << committed.error().to_string();
    ws.write("docs/level.txt", "spawn = 3\nenemies = 4\n");
    ws.write("docs/notes.txt", "boss = golem\n");
    auto updated = run(vesk_client::ops::sync_to_head(rt_, ws.root, std::nullopt, transport_));
    EXPECT_TRUE(updated) << updated.error().to_string();
    ws.write("src/main.cpp", "int main() { return 1; }\n");

    return ws;
  }

  ClientDriver* start(const vesk_client::test_support::CheckedOutWorkspace& ws, const Look& look) {
    look_ = look;
    fs::create_directories(dir_ / "config");
    vesk_testing::write_file(dir_ / "config" / "ui_prefs.json",
                             fmt::format(R"({{"theme_id":"{}","locale":"{}"}})", look.theme,
                                         std::string_view(look.language) == "pt" ? "pt-br" : "en"));
    LaunchOptions launch;
    launch.workspace_root = ws.root.string();
    oslayer::env::VariableMap vars{{"LOCALAPPDATA", oslayer::env::local_app_data().string()},
                                   {"VESK_CONFIG_DIR", (dir_ / "config").string()},
                                   {"VESK_CACHE_DIR", (dir_ / "cache").string()},
                                   {"VESK_P2P_PROBE_TARGET", "127.0.0.1:9"}};
    auto made = ClientDriver::make(dir_ / "home", std::move(launch), std::move(vars),
                                   test_support::DriverOptions{.width = look.width, .height = look.height});
    if (!made.has_value()) {
      ADD_FAILURE() << made.error();
      return nullptr;
    }
    driver_ = std::move(*made);
    // Still frames: springs land at once and nothing blinks or pulses (the
    // frame theme is built again to take the system's setting).
    driver_->runner().set_high_contrast(false, true);
    app().appearance.theme_cache.reset();
    checker_ = std::make_unique<screen_tour::FrameChecker>(driver_->runner());
    return driver_.get();
  }

  ClientApp& app() { return driver_->app(); }
  bool pt() const { return std::string_view(look_.language) == "pt"; }

  // Frames until nothing is under way, then the frame is checked and saved.
  void visit(const std::string& scene, screen_tour::SceneRules rules = {}) {
    SCOPED_TRACE(scene);
    // At least one frame of the new state before asking whether it settled.
    driver_->step();
    const bool settled = driver_->step_frames_until(
        [&] {
          const auto& c = driver_->runner().context();
          return c.repaint_requested == 0 && c.wants_another_frame == 0 && !app().busy &&
                 app().reads_in_flight->load() == 0;
        },
        240);
    // Widgets that place their drawings by last frame's layout draw them a
    // frame late, and a spring may ask for no frame while it lands: frames
    // until two in a row show the same picture.
    std::optional<std::vector<std::uint8_t>> last = driver_->cpu_pixels();
    bool still = false;
    for (int k = 0; k < 60 && !still; ++k) {
      driver_->step();
      auto now = driver_->cpu_pixels();
      still = now == last;
      last = std::move(now);
    }
    EXPECT_TRUE((settled && still) || rules.moving) << scene << " never settled";
    // Ages ("10s ago") follow the clock: the frame on screen and the same
    // state drawn again fall in one second, or they differ by its tick. The
    // redraw reads the wall clock set back to when the shown frame read it,
    // and a pair that still straddles a tick on a loaded machine is drawn
    // once more; a real ghost differs both times.
    const auto second = [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
    const std::string name = fmt::format("tour-{}-{}-{}-{}", look_.language, look_.name, look_.width, scene);
    const auto& cache = app().appearance.theme_cache;
    screen_tour::Findings found;
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (const auto now = second(); second() == now;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::int64_t shown_at = oslayer::clock::unix_now_nanos();
      driver_->step();
      const oslayer::clock::ScopedWallClockShift back(
          std::chrono::nanoseconds(shown_at - oslayer::clock::unix_now_nanos()));
      found = checker_->check(*driver_, cache ? cache->tokens : driver_->runner().tokens(), rules);
      if (!checker_->redrawn_differs()) break;
    }
    const fs::path folder(VESK_TEST_BINARY_DIR);
    if (checker_->redrawn_differs()) {
      // What the screen showed, beside the same state drawn whole.
      EXPECT_TRUE(driver_->write_cpu_frame_png(folder / (name + "-redrawn.png")));
      write_png(folder / (name + ".png"), checker_->shown(), look_.width, look_.height);
    } else {
      EXPECT_TRUE(driver_->write_cpu_frame_png(folder / (name + ".png")));
    }
    for (const std::string& f : found) ADD_FAILURE() << name << ": " << f;
  }

  // Every view of a signed-in client on the demo workspace.
  void tour() {
    ClientDriver& d = *driver_;
    ASSERT_TRUE(d.step_until([&] { return app().status && app().status_text.find("r2") != std::string::npos; },
                             std::chrono::seconds(30)))
        << app().status_text;
    app().load_conflicts();
    const struct {
      const char* scene;
      std::uint8_t page;
    } pages[] = {{"changes", 0},       {"history-branches", 1}, {"history-log", 2},  {"assets-depot", 3},
                 {"team-shelves", 4},  {"team-locks", 5},       {"conflicts", 6},    {"local-ignore-rules", 7},
                 {"local-vfs", 8},     {"local-settings", 9}};
    for (const auto& p : pages) {
      app().page = p.page;
      visit(p.scene);
      if (p.page == 3) depot_search_keeps_its_width();
    }
    // The collapsed sections that open into more controls.
    app().page = 5;
    app().lock_adv_opts_open = true;
    visit("team-locks-override");
    app().lock_adv_opts_open = false;
    app().page = 7;
    app().policy_sandbox_open = true;
    visit("local-ignore-rules-sandbox");
    app().policy_sandbox_open = false;
    app().page = 0;
    app().settings_open = true;
    for (std::uint32_t tab = 0; tab < 3; ++tab) {
      app().settings_tab = tab;
      visit(fmt::format("settings-{}", tab));
    }
    app().settings_open = false;
    app().artist_mode = true;
    visit("artist");
    app().artist_mode = false;

    // In Portuguese the fields' placeholders are Portuguese too.
    const auto english_hidden = [&](const char* english) {
      screen_tour::SceneRules rules;
      if (pt()) rules.hidden_text = english;
      return rules;
    };
    const auto overlay = [&](const char* scene, bool& flag, screen_tour::SceneRules rules = {}) {
      flag = true;
      // Each overlay also over another page: what of the page reads through
      // its surface.
      rules.page_under = [&, page = app().page](bool other) { app().page = other ? std::uint8_t{7} : page; };
      visit(scene, std::move(rules));
      flag = false;
      d.step();
    };
    overlay("menu", app().compact_menu_open);
    overlay("switcher", app().switcher_open);
    overlay("about", app().appearance.about_open);
    overlay("profile", app().profile_modal_open);
    overlay("join", app().invite_modal_open);
    overlay("clone", app().checkout_modal_open);
    overlay("sign-in", app().sign_in_modal_open);
    overlay("shell", app().shell_modal_open);
    overlay("new-changelist", app().new_changelist_modal_open);
    overlay("commit-all", app().commit_all_modal_open);
    overlay("confirm-revert-all", app().confirm_revert_all_open);
    overlay("confirm-ignore-preset", app().confirm_ignore_preset_open);
    // Each confirmation with the target it asks about.
    const auto confirmation = [&](const char* scene, bool& flag, auto& pending, auto target,
                                  screen_tour::SceneRules rules = {}) {
      pending = std::move(target);
      overlay(scene, flag, std::move(rules));
      pending.reset();
    };
    confirmation("confirm-revert-file", app().confirm_revert_file_open, app().pending_revert_path,
                 std::string("src/main.cpp"));
    confirmation("confirm-delete-shelf", app().confirm_delete_shelf_open, app().pending_delete_shelf,
                 std::string("shelf-7"));
    confirmation("confirm-unlock", app().confirm_unlock_open, app().pending_unlock_path,
                 std::string("art/splash.png"));
    confirmation("confirm-trash-branch", app().confirm_trash_branch_open, app().pending_trash_branch,
                 std::string("feature/tour"));
    confirmation("confirm-cherry-pick", app().confirm_cherry_pick_open, app().pending_cherry_pick_rev,
                 std::uint64_t{2});
    confirmation("confirm-conflict", app().confirm_conflict_open, app().pending_conflict_choice,
                 ConflictChoice{"docs/level.txt", "mine"});
    confirmation("promote-shelf", app().promote_shelf_modal_open, app().pending_promote_shelf,
                 std::string("shelf-7"), english_hidden("Commit message for promoted shelf..."));
    app().palette.open = true;
    screen_tour::SceneRules palette = english_hidden("Type a command...");
    palette.page_under = [&](bool other) { app().page = other ? std::uint8_t{7} : std::uint8_t{0}; };
    visit("palette", std::move(palette));
    app().palette.open = false;
    d.step();

    // Liquid glass off: the menu is opaque.
    app().appearance.prefs.glass_preset = "off";
    overlay("menu-glass-off", app().compact_menu_open);
    app().appearance.prefs.glass_preset = "standard";

    // A failure's toast says what failed.
    vesk_welmo_common::widgets::notifications::push_error(app().notifications,
                                                          "Authentication failed: invalid username or password",
                                                          pt() ? 1 : 0);
    screen_tour::SceneRules toast;
    toast.shown_text = "invalid username or password";
    toast.shown_in = WidgetKind::Toast;
    toast.moving = true;  // the toast's countdown bar
    visit("toast", toast);
    app().notifications.clear();

    commit_through_the_composer();

    // Signed out: the sign-in stage, its failed sign-in and the register page.
    app().sign_out();
    ASSERT_TRUE(d.step_frames_until([&] { return !app().past_sign_in(); }, 60));
    app().notifications.clear();
    visit("stage-sign-in");
    app().sign_in_url_input.set_text(fmt::format("https://127.0.0.1:{}", server_->tls_port()));
    app().sign_in_user_input.set_text("alice");
    app().sign_in_password_input.set_text("wrong horse");
    d.step();
    // The card's button, not the segment of the same name above it; in a
    // short window the stage first scrolls it into view.
    const auto sign_in_button = [&] {
      const auto buttons = d.all(pt() ? "Entrar" : "Sign In", WidgetKind::Button);
      return buttons.empty() ? std::optional<welmo_platform::a11y::A11yNode>{} : buttons.back();
    };
    scroll_into_view(sign_in_button);
    ASSERT_TRUE(sign_in_button());
    d.click_at(*sign_in_button());
    ASSERT_TRUE(d.step_until([&] { return app().sign_in_error.has_value(); }, std::chrono::seconds(20)))
        << app().status_text;
    screen_tour::SceneRules failed;
    // Refused credentials get the sign-in card, whose advice says what failed.
    failed.shown_text = pt() ? "as credenciais foram recusadas" : "credentials were rejected";
    failed.shown_in = WidgetKind::Alert;
    visit("stage-sign-in-failed", failed);
    app().register_screen = true;
    visit("stage-register");
  }

  // Wheel notches over the node's column until it lies between the title
  // bar and the status bar, as a user scrolls to what they press.
  void scroll_into_view(const std::function<std::optional<welmo_platform::a11y::A11yNode>()>& node) {
    namespace ev = welmo_core::input::event;
    // One wheel notch as the platform reports it: 48 px in 1/64 px.
    constexpr std::int64_t kNotch = 48 * 64;
    const float bottom = static_cast<float>(look_.height) - 40;
    for (int k = 0; k < 30; ++k) {
      const auto n = node();
      if (!n) return;
      const std::int64_t dy = n->rect[1] < 48 ? kNotch : n->rect[1] + n->rect[3] > bottom ? -kNotch : 0;
      if (dy == 0) return;
      const float x = std::clamp(n->rect[0] + n->rect[2] / 2, 100.0f, static_cast<float>(look_.width) - 20);
      const float y = static_cast<float>(look_.height) / 2;
      driver_->step({ev::PointerMoved{x, y}, ev::Scroll{x, y, 0, dy}});
      driver_->step();
    }
  }
  // The node of this name and kind, pressed once in view.
  bool press(std::string_view name, std::optional<WidgetKind> kind = {}) {
    const auto find = [&] {
      const auto* n = driver_->find(name, kind);
      return n ? std::optional(*n) : std::nullopt;
    };
    scroll_into_view(find);
    const auto n = find();
    if (!n) return false;
    driver_->click_at(*n);
    return true;
  }

  // The depot's search field keeps a usable width beside the type filter's
  // labels, whatever the language and the window's width.
  void depot_search_keeps_its_width() {
    const auto* field = driver_->find(app().depot_filter_input.placeholder, WidgetKind::TextInput);
    ASSERT_NE(field, nullptr) << "no depot search field";
    // The text's node sits in the frame that draws the field with its icon.
    const auto& ctx = driver_->runner().context();
    std::optional<float> drawn;
    for (std::size_t i = 0; i < ctx.nodes.size() && i < ctx.prev_rects.size(); ++i) {
      const auto& r = ctx.prev_rects[i].rect;
      if (ctx.nodes[i].kind == WidgetKind::TextInput && ctx.nodes[i].parent < ctx.prev_rects.size() &&
          std::abs(r[0] - field->rect[0]) < 0.5f && std::abs(r[1] - field->rect[1]) < 0.5f)
        drawn = ctx.prev_rects[ctx.nodes[i].parent].rect[2];
    }
    ASSERT_TRUE(drawn.has_value()) << "no frame around the depot search field";
    EXPECT_GE(*drawn, 180.0f) << "the depot search field is drawn " << *drawn << " px wide";
  }

  // The message typed, one change picked and Submit pressed, as a user
  // commits; then the composer again, its field in one frame with nothing
  // left under it.
  void commit_through_the_composer() {
    ClientDriver& d = *driver_;
    app().page = 0;
    d.step();
    ASSERT_TRUE(press(app().commit_message_input.placeholder, WidgetKind::TextInput)) << "no commit message field";
    d.type("Return one from main");
    ASSERT_TRUE(press("Select src/main.cpp"));
    d.step();
    ASSERT_TRUE(press(pt() ? "Enviar (1 sel.)" : "Submit (1 selected)", WidgetKind::Button));
    ASSERT_TRUE(d.step_until(
        [&] { return !app().busy && app().status_text.find("r3") != std::string::npos; }, std::chrono::seconds(30)))
        << app().status_text;
    app().notifications.clear();
    // The pointer off the button, or its tooltip covers the composer.
    namespace ev = welmo_core::input::event;
    d.step({ev::PointerMoved{static_cast<float>(look_.width) - 24, static_cast<float>(look_.height) / 2}});
    visit("changes-committed");
  }

  std::string toasts() const {
    std::string out;
    for (const auto& t : driver_->app().notifications.items) out += "\n  toast: " + t.text;
    return out;
  }

  // History on a second branch, then back on main: the branch cards and the
  // glass under them show the branch of now, nothing of the one before.
  void switch_branch_and_back() {
    ClientDriver& d = *driver_;
    app().page = 1;
    const char* switch_label = pt() ? "Trocar" : "Switch Branch";
    for (const char* branch : {"feature/tour", "main"}) {
      SCOPED_TRACE(branch);
      ASSERT_TRUE(d.step_until([&] { return d.find(switch_label, WidgetKind::Button) != nullptr; },
                               std::chrono::seconds(20)));
      // The branch cards sit below the new-branch form.
      ASSERT_TRUE(press(switch_label, WidgetKind::Button));
      ASSERT_TRUE(d.step_until([&] { return !app().busy && app().status && app().status->branch_path == branch; },
                               std::chrono::seconds(30)))
          << app().status_text << toasts();
      app().notifications.clear();
      visit(fmt::format("history-branches-on-{}", std::string_view(branch) == "main" ? "main-again" : "feature"));
    }
  }

  // A clean workspace beside a teammate's second branch: a branch switch
  // moves no edits and meets no conflict.
  vesk_client::test_support::CheckedOutWorkspace two_branches() {
    server_->seed_revision({seed_put("README.md", "# Studio demo\n"), seed_put("docs/level.txt", "spawn = 1\n")});
    const auto teammate = checkout("teammate");
    vesk_client::ops::SwitchBranchOptions branch;
    branch.create = true;
    auto created =
        run(vesk_client::ops::create_and_switch_branch(rt_, teammate.root, "feature/tour", branch, transport_));
    EXPECT_TRUE(created) << created.error().to_string();
    return checkout("workspace");
  }

  void run_tour(const Look& look) {
    const auto ws = demo();
    ASSERT_NE(start(ws, look), nullptr);
    tour();
  }

  Look look_{};
  std::unique_ptr<ClientDriver> driver_;
  std::unique_ptr<screen_tour::FrameChecker> checker_;
};

// The two widths of the Parts: the window's default size and its minimum.
// One test each, so that they run side by side.
constexpr Look kEnglishDark{"en", "midnight", "dark", 1360, 860};
constexpr Look kPortugueseLight{"pt", "polar-light", "light", 1360, 860};

Look narrow(Look look) {
  look.width = 980;
  look.height = 640;
  return look;
}
Look with(Look look, const char* language) {
  look.language = language;
  return look;
}

TEST_F(ScreenTour, EnglishDarkDefaultWidth) { run_tour(kEnglishDark); }

// The glass under the branch cards after a switch and back shows the
// branch of now, nothing of the one before.
TEST_F(ScreenTour, ABranchSwitchAndBackLeavesNoCopyOfTheOtherBranch) {
  const auto ws = two_branches();
  ASSERT_NE(start(ws, kEnglishDark), nullptr);
  ASSERT_TRUE(driver_->step_until([&] { return app().status.has_value() && !app().busy; }, std::chrono::seconds(30)))
      << app().status_text;
  app().page = 1;
  visit("history-branches-on-main");
  switch_branch_and_back();
}
TEST_F(ScreenTour, EnglishDarkMinimumWidth) { run_tour(narrow(kEnglishDark)); }
TEST_F(ScreenTour, PortugueseDarkDefaultWidth) { run_tour(with(kEnglishDark, "pt")); }
TEST_F(ScreenTour, PortugueseDarkMinimumWidth) { run_tour(narrow(with(kEnglishDark, "pt"))); }
TEST_F(ScreenTour, EnglishLightDefaultWidth) { run_tour(with(kPortugueseLight, "en")); }
TEST_F(ScreenTour, EnglishLightMinimumWidth) { run_tour(narrow(with(kPortugueseLight, "en"))); }
TEST_F(ScreenTour, PortugueseLightDefaultWidth) { run_tour(kPortugueseLight); }
TEST_F(ScreenTour, PortugueseLightMinimumWidth) { run_tour(narrow(kPortugueseLight)); }

}  // namespace screen_tour_test
}  // namespace vesk_client_ui::app
