// The client frame under the test driver, with scripted input: the title
// bar by window width and sign-in state, the status bar's texts, the rail's
// clicks, dialog mode and the caption buttons, the lock-queue timer; and the
// shortcut and rail rules as one table each.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/shortcuts.hpp"
#include "vesk-client-ui/preview/records.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-core/frame_start.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/input.hpp"

namespace vesk_client_ui::app {
namespace app_frame_test {

using test_support::ClientDriver;
using test_support::RecordingBridge;
using welmo_core::input::InputEvent;
using welmo_core::keys::Key;
using welmo_core::keys::KeyEvent;
using welmo_core::keys::Modifiers;
namespace input_event = welmo_core::input::event;
namespace fs = welmo_core::frame_start;

// The first two fields are used as Ctrl and Shift here; the last two stay zero throughout these
// tests.
constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{1, 0, 0, 0};
constexpr Modifiers kCtrlShift{1, 1, 0, 0};

// For ASCII characters. Where char is signed, a negative one would widen to a huge code point.
Key ch(char c) { return Key{welmo_core::keys::kCharacter, 0, static_cast<std::uint32_t>(c)}; }
// For keys that their kind alone identifies, such as Enter and Escape, so the number and the code
// point stay zero.
Key named(std::uint8_t kind) { return Key{kind, 0, 0}; }
Key f5() { return Key{welmo_core::keys::kFunction, 5, 0}; }

// ---- the rules as tables ----

struct ShortcutCase {
  // All rows share one loop, so this text is what tells a failing row from the others.
  const char* what;
  // The state before the keys. The loop copies it, because apply_shortcuts changes the view in
  // place.
  ShortcutView view;
  ShortcutContext context;
  // Handed over in one call, as the key events of a single frame. That is how a row can set two
  // shortcuts against each other.
  std::vector<KeyEvent> keys;
  // Expected afterwards.
  ShortcutView after;
  // What apply_shortcuts returns rather than writes into the view. An empty value expects no flag
  // and the default focus.
  ShortcutActions actions;
};

// Past sign-in, full client, a workspace open, nothing over the page.
ShortcutContext signed_in() {
  // Both flags matter: without workspace_open Ctrl+Z does nothing, and a default context serves as
  // the signed-out one.
  ShortcutContext c;
  c.past_sign_in = true;
  c.workspace_open = true;
  return c;
}

// The third field marks a press. The row for a released key builds its event by hand with 0 there.
KeyEvent press(Modifiers m, Key k) { return KeyEvent{m, k, 1}; }

// Actions with one flag set.
ShortcutActions with(bool ShortcutActions::*flag) {
  // The pointer to member lets the caller name the flag. It covers the bool fields; focus holds an
  // id and needs a value of its own.
  ShortcutActions a;
  a.*flag = true;
  return a;
}

// Every other field keeps its default, so a row that expects page(n) also expects the overlays and
// artist mode to be off.
ShortcutView page(std::uint8_t p) {
  ShortcutView v;
  v.page = p;
  return v;
}

// Each row runs on its own copy of the view, and all five view fields and six action fields are
// compared. A row therefore also checks what its keys must leave alone, and a new view or action
// field needs its own line in the loop.
TEST(ClientShortcuts, TheRulesInTheirOrder) {
  ShortcutContext typing = signed_in();
  typing.typing = true;
  ShortcutContext no_workspace = signed_in();
  no_workspace.workspace_open = false;
  // Left at its defaults, which the signed-out rows rely on to mean that sign-in is not done.
  ShortcutContext signed_out;
  ShortcutContext dialog = signed_in();
  dialog.dialog_mode = true;
  ShortcutContext dialog_typing = dialog;
  dialog_typing.typing = true;
  ShortcutContext with_field = signed_in();
  // Any nonzero id would do: it stands for the field the page drew and has to come back unchanged
  // in the focus action. The row without it expects no focus at all.
  with_field.search_field = 77;
  ShortcutView palette_open = page(0);
  palette_open.palette_open = true;
  ShortcutView artist = page(0);
  artist.artist_mode = true;
  ShortcutView settings = page(0);
  settings.settings_open = true;
  // Only about_open is set; the row that uses it checks that opening the palette clears this flag.
  ShortcutView settings_about = page(0);
  settings_about.about_open = true;
  // The expected result of Ctrl+, from page 0: settings open and the palette shut, whichever of
  // the two was open before.
  ShortcutView settings_opened = settings;
  ShortcutView settings_after_escape = page(0);

  const ShortcutActions redo = with(&ShortcutActions::redo);
  const ShortcutActions undo = with(&ShortcutActions::undo);
  const ShortcutActions commit = with(&ShortcutActions::commit);
  const ShortcutActions close = with(&ShortcutActions::close_window);
  const ShortcutActions refresh = with(&ShortcutActions::refresh);
  // Built by a lambda because focus is an id, which the flag helper cannot set.
  const auto focus77 = [] {
    ShortcutActions a;
    a.focus = 77;
    return a;
  }();

  // A digit is not the page number: in these rows Ctrl+3 gives page 3, Ctrl+6 page 2, Ctrl+9 page
  // 4, Ctrl+5 page 8 and Ctrl+1 page 0. With Ctrl+5 and Ctrl+2 in one frame the result is page 8,
  // although 2 was pressed last, so the order of the events does not decide.
  const std::vector<ShortcutCase> cases = {
      {"Ctrl+3", page(0), signed_in(), {press(kCtrl, ch('3'))}, page(3), {}},
      {"Ctrl+6", page(0), signed_in(), {press(kCtrl, ch('6'))}, page(2), {}},
      {"Ctrl+9", page(0), signed_in(), {press(kCtrl, ch('9'))}, page(4), {}},
      {"Ctrl+5 then Ctrl+2: the higher digit wins", page(0), signed_in(),
       {press(kCtrl, ch('5')), press(kCtrl, ch('2'))}, page(8), {}},
      {"a digit leaves artist mode and settings", [] {
         // The page is 0 before and after Ctrl+1, so this row turns on the two flags alone.
         ShortcutView v = page(0);
         v.artist_mode = true;
         v.settings_open = true;
         return v;
       }(), signed_in(), {press(kCtrl, ch('1'))}, page(0), {}},
      {"Ctrl+1 with Shift is no digit shortcut", page(3), signed_in(), {press(kCtrlShift, ch('1'))}, page(3), {}},
      {"Ctrl+Shift+Z with Ctrl+Z: redo only", page(0), signed_in(),
       {press(kCtrl, ch('z')), press(kCtrlShift, ch('Z'))}, page(0), redo},
      {"Ctrl+Y", page(0), signed_in(), {press(kCtrl, ch('y'))}, page(0), redo},
      {"Ctrl+Z", page(0), signed_in(), {press(kCtrl, ch('z'))}, page(0), undo},
      {"Ctrl+Z while typing", page(0), typing, {press(kCtrl, ch('z'))}, page(0), {}},
      {"Ctrl+Y while typing", page(0), typing, {press(kCtrl, ch('y'))}, page(0), {}},
      {"Ctrl+Z with the palette open", palette_open, signed_in(), {press(kCtrl, ch('z'))}, palette_open, {}},
      {"Ctrl+Z without a workspace", page(0), no_workspace, {press(kCtrl, ch('z'))}, page(0), {}},
      {"Ctrl+Enter on page 0, typing", page(0), typing, {press(kCtrl, named(welmo_core::keys::kEnter))}, page(0),
       commit},
      {"Ctrl+Enter on page 1", page(1), signed_in(), {press(kCtrl, named(welmo_core::keys::kEnter))}, page(1), {}},
      {"Ctrl+Enter in artist mode", artist, signed_in(), {press(kCtrl, named(welmo_core::keys::kEnter))}, artist, {}},
      {"Enter alone", page(0), signed_in(), {press(kNone, named(welmo_core::keys::kEnter))}, page(0), {}},
      {"Ctrl+F on page 0", page(0), with_field, {press(kCtrl, ch('f'))}, page(0), focus77},
      {"Ctrl+F on page 0 before its field was drawn", page(0), signed_in(), {press(kCtrl, ch('f'))}, page(0), {}},
      {"F5", page(0), signed_in(), {press(kNone, f5())}, page(0), refresh},
      {"Ctrl+Shift+M", page(2), signed_in(), {press(kCtrlShift, ch('m'))}, [] {
         // Entering artist mode keeps the page underneath, here page 2.
         ShortcutView v = page(2);
         v.artist_mode = true;
         return v;
       }(), {}},
      {"Ctrl+K opens the palette and closes About", settings_about, signed_in(), {press(kCtrl, ch('k'))}, [] {
         // about_open is back at its default here, which is the half of the row that checks the
         // closing.
         ShortcutView v = page(0);
         v.palette_open = true;
         return v;
       }(), {}},
      {"Ctrl+, opens settings, closing the palette", palette_open, signed_in(), {press(kCtrl, ch(','))},
       settings_opened, {}},
      {"Escape leaves settings", settings, signed_in(), {press(kNone, named(welmo_core::keys::kEscape))},
       settings_after_escape, {}},
      {"Shift+Escape does not", settings, signed_in(), {press(kCtrlShift, named(welmo_core::keys::kEscape))},
       settings, {}},
      // Before sign-in only Ctrl+, and the Escapes act.
      {"signed out: F5, Ctrl+K, Ctrl+1, Ctrl+Z, Ctrl+Shift+M", page(0), signed_out,
       {press(kNone, f5()), press(kCtrl, ch('k')), press(kCtrl, ch('1')), press(kCtrl, ch('z')),
        press(kCtrlShift, ch('m'))},
       page(0), {}},
      {"signed out: Ctrl+, then Escape", page(0), signed_out,
       {press(kCtrl, ch(',')), press(kNone, named(welmo_core::keys::kEscape))}, page(0), {}},
      {"signed out: Ctrl+,", page(0), signed_out, {press(kCtrl, ch(','))}, settings_opened, {}},
      // Dialog mode.
      {"dialog: Escape closes", page(0), dialog, {press(kNone, named(welmo_core::keys::kEscape))}, page(0), close},
      {"dialog: not while typing", page(0), dialog_typing, {press(kNone, named(welmo_core::keys::kEscape))}, page(0),
       {}},
      {"dialog: no settings, pages or undo", page(0), dialog,
       {press(kCtrl, ch(',')), press(kCtrl, ch('3')), press(kCtrl, ch('z'))}, page(0), {}},
      {"dialog: F5 still refreshes", page(0), dialog, {press(kNone, f5())}, page(0), refresh},
      {"a released key does nothing", page(0), signed_in(), {KeyEvent{kCtrl, ch('3'), 0}}, page(0), {}},
  };
  for (const ShortcutCase& c : cases) {
    // The row is const and the call writes to its view argument, so it gets a copy.
    ShortcutView view = c.view;
    const ShortcutActions actions = apply_shortcuts(view, c.context, c.keys);
    // These checks are non-fatal, so one run reports every field and every row that differs.
    EXPECT_EQ(view.page, c.after.page) << c.what;
    EXPECT_EQ(view.settings_open, c.after.settings_open) << c.what;
    EXPECT_EQ(view.palette_open, c.after.palette_open) << c.what;
    EXPECT_EQ(view.about_open, c.after.about_open) << c.what;
    EXPECT_EQ(view.artist_mode, c.after.artist_mode) << c.what;
    EXPECT_EQ(actions.refresh, c.actions.refresh) << c.what;
    EXPECT_EQ(actions.undo, c.actions.undo) << c.what;
    EXPECT_EQ(actions.redo, c.actions.redo) << c.what;
    EXPECT_EQ(actions.commit, c.actions.commit) << c.what;
    EXPECT_EQ(actions.close_window, c.actions.close_window) << c.what;
    EXPECT_EQ(actions.focus, c.actions.focus) << c.what;
  }
}

// The rail's functions are called directly, without a frame. By the rows below, the groups are 0
// Changes, 1 History, 2 Assets, 3 Team and 4 Local.
TEST(ClientShortcuts, RailClicksSelectionAndBadges) {
  struct Click {
    const char* what;
    ShortcutView before;
    std::size_t group;
    // Expected after the click, as is the artist flag that follows.
    std::uint8_t page;
    bool artist;
  };
  // Artist mode lies over page 4, so the rows can tell whether a click changes the page, the mode
  // or both.
  ShortcutView artist = page(4);
  artist.artist_mode = true;
  ShortcutView settings = page(2);
  settings.settings_open = true;
  // A click on the group that already holds the page keeps that page, while a click from elsewhere
  // goes to the group's own landing page. History shows the difference: page 2 stays on
  // kPageHistory, but a click from artist mode on page 4 lands on kPageBranches.
  const std::vector<Click> clicks = {
      {"Team from page 0", page(0), 3, kPageLocks, false},
      {"Changes on page 6 stays", page(6), 0, kPageConflicts, false},
      {"History on page 2 stays", page(2), 1, kPageHistory, false},
      {"History from artist mode", artist, 1, kPageBranches, false},
      {"Assets in artist mode changes nothing", artist, 2, 4, true},
      {"Assets from page 0", page(0), 2, kPageDepot, false},
      {"Local from page 9", page(9), 4, kPageVfs, false},
      {"History from settings keeps page 2", settings, 1, kPageHistory, false},
  };
  for (const Click& c : clicks) {
    ShortcutView view = c.before;
    rail_group_clicked(view, c.group);
    EXPECT_EQ(view.page, c.page) << c.what;
    EXPECT_EQ(view.artist_mode, c.artist) << c.what;
    // Holds for every row, whether or not settings were open before: a rail click leaves the
    // settings page.
    EXPECT_FALSE(view.settings_open) << c.what;
  }

  using Selection = std::array<bool, kRailGroups>;
  // The array has one entry per group in rail order, so page 6 lights Changes and page 5 lights
  // Team.
  EXPECT_EQ(rail_selection(page(6)), (Selection{true, false, false, false, false}));
  EXPECT_EQ(rail_selection(page(5)), (Selection{false, false, false, true, false}));
  EXPECT_EQ(rail_selection(artist), (Selection{false, false, true, false, false}));
  // Nothing is lit while settings are open, although page 2 underneath belongs to History.
  EXPECT_EQ(rail_selection(settings), Selection{});
  EXPECT_EQ(rail_selection(page(kPageEmbeddedSettings)), Selection{});

  // With the second flag set, the first one still changes the value: 3 against 2 here, and 4
  // against 1 for the team badge. With neither flag there is no badge at all, which is different
  // from a badge of zero.
  EXPECT_EQ(changes_badge(true, true), 3);
  EXPECT_EQ(changes_badge(false, true), 2);
  EXPECT_EQ(changes_badge(false, false), std::nullopt);
  EXPECT_EQ(team_badge(true, true), 4);
  EXPECT_EQ(team_badge(false, true), 1);
  EXPECT_EQ(team_badge(false, false), std::nullopt);
}

// Checks that typing is told from the kind of the focused node, not from a list of known fields,
// so a new text field needs no registration.
TEST(ClientShortcuts, TypingIsFocusOnAnyTextEntry) {
  using welmo_core::context::WidgetKind;
  auto ctx = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  // The nodes below are added to this open frame, and the lookups run before it is ended.
  ctx.begin_frame({}, 1.0f / 120.0f);
  const auto add = [&](welmo_core::id::WidgetId id, WidgetKind kind) {
    (void)ctx.create_node(id, kind, {}, welmo_layout::style::LayoutStyle{}, 10.0f, 10.0f, {}, 1, 0, 1,
                          welmo_core::context::kInFlow);
  };
  add(11, WidgetKind::TextInput);  // any field, a page's unnamed one included
  add(12, WidgetKind::CodeEditor);
  add(13, WidgetKind::Button);
  // The focused id and the expected answer. The button 13 is a node of the wrong kind, 14 has no
  // node and 0 means no focus; all three give 0.
  const std::pair<welmo_core::id::WidgetId, welmo_core::id::WidgetId> cases[] = {
      {11, 11}, {12, 12}, {13, 0}, {14, 0}, {0, 0}};
  for (const auto& [focused, expected] : cases) {
    ctx.input.focused = focused;
    EXPECT_EQ(focused_text_entry(ctx), expected) << focused;
  }
}

// ---- the frame under the driver ----

class AppFrameTest : public ::testing::Test {
 protected:
  // A driver of this width whose tasks are recorded; the state is set after
  // the start, so nothing real runs.
  void start(std::uint32_t width = 1360, LaunchOptions launch = {}) {
    // The recorder was built on the client's app, so it has to go before the driver that owns that
    // app. This matters when one test starts several clients in a row, as the title bar test does.
    recorder_.reset();
    driver_.reset();
    // The home directory belongs to the fixture, so a second start in the same test runs on the
    // same folder.
    auto made = ClientDriver::make(home_.path(), std::move(launch), {}, width, 860);
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    // Comes last because it needs the app of the new driver.
    recorder_ = std::make_unique<RecordingBridge>(app());
  }
  void TearDown() override {
    // The same order as in start: the recorder first, then the app it is attached to.
    recorder_.reset();
    driver_.reset();
  }
  // This and the two accessors below dereference their pointers, so a test must call start first.
  ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  RecordingBridge& bridge() { return *recorder_; }

  // A workspace with a status of user "ana": past sign-in.
  void open_workspace(std::uint64_t base = 12, std::optional<std::uint64_t> head = 15) {
    // Sets the fields directly instead of going through the app's own open_workspace. The folder
    // name becomes the "game" of the switcher, and the default revisions 12 and 15 give its "r12"
    // and the "+3" of the sync button.
    app().workspace_root = (home_.path() / "game").string();
    commands::WorkspaceStatusView status;
    status.username = "ana";
    status.branch_path = "main";
    status.base_rev = base;
    status.server_head_rev = head;
    app().status = std::move(status);
  }

  void frames(int n = 2, std::vector<InputEvent> events = {}) {
    // The events go into the first frame only; the rest run without input. One frame runs even
    // when n is 0.
    driver().step(std::move(events));
    for (int i = 1; i < n; ++i) driver().step();
  }

  // Looks in a fresh snapshot and returns the first node of that name, so with duplicates the tree
  // order decides. The names cover visible labels as well as ids such as client_cmd_center.
  std::optional<welmo_platform::a11y::A11yNode> node(std::string_view name) {
    const auto tree = driver().snapshot();
    if (!tree) return std::nullopt;
    for (const auto& n : tree->nodes) {
      if (n.name == name) return n;
    }
    return std::nullopt;
  }
  bool has(std::string_view name) { return node(name).has_value(); }

  // The pointer rests on the named node until its hover text shows.
  void hover(std::string_view name) {
    const auto target = node(name);
    ASSERT_TRUE(target.has_value()) << name;
    // The rectangle is x, y, width and height, so the middle is the origin plus half the size.
    driver().step({InputEvent(input_event::PointerMoved{target->rect[0] + target->rect[2] / 2,
                                                        target->rect[1] + target->rect[3] / 2})});
    // The pointer stays where it was while these frames let the hover delay run out.
    for (int i = 0; i < 60; ++i) driver().step();
  }

  // A left click in the middle of the named node.
  void click(std::string_view name) {
    const auto target = node(name);
    ASSERT_TRUE(target.has_value()) << name;
    const float x = target->rect[0] + target->rect[2] / 2;
    const float y = target->rect[1] + target->rect[3] / 2;
    // Move, press and release each get a frame of their own, so the button is hovered before it is
    // pressed and pressed before it is released. The last step draws what the click changed, so a
    // test can look at the tree at once.
    driver().step({InputEvent(input_event::PointerMoved{x, y})});
    driver().step({InputEvent(input_event::PointerPressed{1, 0, x, y})});
    driver().step({InputEvent(input_event::PointerReleased{0, x, y})});
    driver().step();
  }

  // All the presses land in one frame, and no release events follow.
  void keys(std::vector<std::pair<Modifiers, Key>> pressed) {
    std::vector<InputEvent> events;
    // The event takes the key before the modifiers, the reverse of the pair.
    for (const auto& [m, k] : pressed) events.emplace_back(input_event::KeyPressed{k, m});
    driver().step(std::move(events));
  }

  // The report collects requests across frames, so the list grows through a test. That is why
  // later checks look at the last entry instead of the whole list.
  std::vector<std::uint8_t> requests() {
    std::vector<std::uint8_t> kinds;
    for (const auto& r : driver().report().requests) {
      // Kinds above kRequestQuit are left out, so the tests compare only the window requests up to
      // that value.
      if (r.kind <= fs::kRequestQuit) kinds.push_back(r.kind);
    }
    return kinds;
  }

  // Declared first and so destroyed last: the folder outlives the client that works in it.
  vesk_testing::TempDir home_{"vesk-app-frame"};
  std::unique_ptr<ClientDriver> driver_;
  std::unique_ptr<RecordingBridge> recorder_;
};

// Each pair of neighbouring rows sits on a threshold: the account appears at 640, not at 639, then
// the sync buttons by 760 and the brand by 820.
TEST_F(AppFrameTest, TheTitleBarShowsMoreAsTheWindowWidens) {
  struct Width {
    std::uint32_t width;
    bool account;
    bool sync;
    bool brand;
    // The preferred width of the command centre, used below as the upper limit of its size.
    float command_centre;
  };
  const std::vector<Width> widths = {
      {639, false, false, false, 220.0f}, {640, true, false, false, 220.0f}, {760, true, true, false, 220.0f},
      {820, true, true, true, 220.0f},    {1120, true, true, true, 340.0f},
  };
  for (const Width& w : widths) {
    // A new client for each width, so the workspace has to be set again each time.
    start(w.width);
    open_workspace();
    frames();
    const std::string at = "at " + std::to_string(w.width);
    EXPECT_TRUE(has("Menu")) << at;
    EXPECT_TRUE(has("game · main · r12 ▾")) << at;
    EXPECT_EQ(has("ana"), w.account) << at;
    EXPECT_EQ(has("Get Latest (+3)"), w.sync) << at;
    EXPECT_EQ(has("Reload Workspace Status (F5)"), w.sync) << at;
    EXPECT_EQ(has("Vesk Client"), w.brand) << at;
    EXPECT_TRUE(has("Close")) << at;
    // However much the bar holds, the caption buttons stay in the window.
    for (const char* caption : {"Minimize", "Maximize", "Close"}) {
      const auto button = node(caption);
      ASSERT_TRUE(button.has_value()) << caption << " " << at;
      EXPECT_GE(button->rect[0], 0.0f) << caption << " " << at;
      // Half a pixel of slack allows for rounding in the layout.
      EXPECT_LE(button->rect[0] + button->rect[2], static_cast<float>(w.width) + 0.5f) << caption << " " << at;
    }
    const auto centre = node("client_cmd_center");
    ASSERT_TRUE(centre.has_value()) << at;
    // The pill is 36 % of the window, within 180 and its preferred width.
    EXPECT_FLOAT_EQ(centre->rect[2], std::clamp(0.36f * static_cast<float>(w.width), 180.0f, w.command_centre))
        << at;
  }
}

TEST_F(AppFrameTest, BeforeSignInTheBarOffersTheAccountScreens) {
  start();
  frames();
  EXPECT_TRUE(has("Create Account"));
  // The bar's own: the sign-in stage below it has a "Sign In" of its own.
  const auto in_bar = [&](std::string_view name) {
    const auto tree = driver().snapshot();
    for (const auto& n : tree->nodes)
      if (n.name == name && n.rect[1] + n.rect[3] <= 40.0f) return true;
    return false;
  };
  // The bar offers the screen that is not showing, so its own "Sign In" appears only after the
  // switch to registration.
  EXPECT_FALSE(in_bar("Sign In"));
  EXPECT_TRUE(has("Settings & Preferences (Ctrl+,)"));
  EXPECT_FALSE(has("client_cmd_center"));
  EXPECT_FALSE(has("vesk_client_activity_bar"));
  EXPECT_TRUE(has("client_auth_stage_scroll"));

  click("Create Account");
  EXPECT_TRUE(app().register_screen);
  EXPECT_TRUE(in_bar("Sign In"));
  // The click takes the first node of this name in the tree, and the flag below shows that it led
  // back to the sign-in screen.
  click("Sign In");
  EXPECT_FALSE(app().register_screen);
  click("Settings & Preferences (Ctrl+,)");
  EXPECT_TRUE(app().settings_open);
  EXPECT_TRUE(has("client_settings_page_scroll"));

  // A workspace opened without signing in: still no switcher or command centre.
  app().settings_open = false;
  // Only the folder is set, with no status and so no user name. An open folder alone must not
  // count as being signed in.
  app().workspace_root = (home_.path() / "game").string();
  frames();
  EXPECT_FALSE(has("game ▾"));
  EXPECT_FALSE(has("client_cmd_center"));
  EXPECT_FALSE(has("Get Latest"));
  EXPECT_TRUE(has("Settings & Preferences (Ctrl+,)"));
}

TEST_F(AppFrameTest, TheSyncButtonCountsWhatIsBehindAndWaitsWhileBusy) {
  start();
  open_workspace(12, 15);
  frames();
  EXPECT_TRUE(has("Get Latest (+3)"));

  // The local revision is now ahead of the server's. An unsigned 12 - 15 would wrap to a huge
  // number, so the label must fall back to the plain text.
  open_workspace(15, 12);
  frames();
  EXPECT_TRUE(has("Get Latest"));
  EXPECT_FALSE(has("Get Latest (+0)"));

  // Busy: the sync button is disabled with its reason, the refresh is not.
  app().begin_busy("L1");
  app().begin_busy("L2");
  frames();
  const auto sync = node("Get Latest");
  ASSERT_TRUE(sync.has_value());
  EXPECT_NE(sync->disabled, 0);
  // A disabled button still has to answer the pointer, because its hover text is where the reason
  // is given.
  hover("Get Latest");
  EXPECT_TRUE(has("Wait for the current operation to finish"));
  const auto refresh = node("Reload Workspace Status (F5)");
  ASSERT_TRUE(refresh.has_value());
  EXPECT_EQ(refresh->disabled, 0);
  click("Reload Workspace Status (F5)");
  // Asks for at least one submit, since the reload is not the only thing that may list the mounted
  // workspaces.
  EXPECT_GE(bridge().submits("task_mounted_workspaces"), 1u);
}

TEST_F(AppFrameTest, TheStatusBarNamesTheTasksAndTheQueuedLocks) {
  start();
  open_workspace();
  app().begin_busy("L1");
  app().begin_busy("L2");
  frames();
  // The bar shows one label and counts the rest: two tasks make "L1 (+1)". The hover text gives
  // the full total of 2 with both names.
  EXPECT_TRUE(has("L1 (+1)"));
  hover("L1 (+1)");
  EXPECT_TRUE(has("Current tasks (2): L1 · L2"));

  // One end for each of the two begins. The labels and the flag are then also set by hand, so the
  // idle text below starts from a known state.
  app().end_busy();
  app().end_busy();
  app().busy_labels.clear();
  app().busy = false;
  app().status_text = "Ready";
  // Default entries are enough, as the text depends on the length of the queue alone.
  app().lock_queue.resize(2);
  app().last_lock_drain_seconds = ~std::uint64_t{0};  // no drain in this frame
  frames();
  EXPECT_TRUE(has("Ready · 2 lock(s) queued"));
  EXPECT_TRUE(has("Local")) << "a status, but no server answer yet";
  // A workspace status by itself reads "Local"; it takes a server answer to make it "Online", and
  // one failed call takes that back.
  app().note_server_contact(true);
  frames();
  EXPECT_TRUE(has("Online"));
  app().note_server_contact(false);
  frames();
  EXPECT_TRUE(has("Local")) << "the last call did not get through";
  EXPECT_FALSE(has("Online"));
}

// The badge's hover text says when the server last answered, or since
// when it has not; nothing before any call.
TEST(ConnectionBadge, WordsTonesAndHoverTexts) {
  // Declared before the client, so the folder is removed after the client is gone.
  const vesk_testing::TempDir home("vesk-badge");
  auto made = test_support::RecordingClient::make(home.path());
  ASSERT_TRUE(made.has_value()) << made.error();
  ClientApp& app = (*made)->app();
  // Clears whatever the start left behind. With no workspace, status or contact, the badge has to
  // be idle with an empty hover text.
  app.workspace_root.reset();
  app.status.reset();
  app.server_contact.reset();
  EXPECT_EQ(connection_badge(app).text, "Idle");
  EXPECT_EQ(connection_badge(app).tone, 0);
  EXPECT_EQ(connection_badge(app).hover, "");
  app.workspace_root = "/ws";
  app.status = commands::WorkspaceStatusView{};
  EXPECT_EQ(connection_badge(app).text, "Local");
  EXPECT_EQ(connection_badge(app).tone, 4);
  // The fields are whether the last call got through, when it was made, and when the server last
  // answered. With the clock at 1000 below, an answer at 990 reads as 10s ago.
  app.server_contact = ClientApp::ServerContact{true, 990, 990};
  app.now_seconds = 1000;
  ConnectionBadge b = connection_badge(app);
  EXPECT_EQ(b.text, "Online");
  EXPECT_EQ(b.tone, 1);
  EXPECT_TRUE(b.online);
  EXPECT_EQ(b.hover, "Last server answer: 10s ago");
  // The failed call at 995 is 5 seconds old and reads "just now"; the last answer at 880 is 120
  // seconds old and reads "2m ago".
  app.server_contact = ClientApp::ServerContact{false, 995, 880};
  b = connection_badge(app);
  EXPECT_EQ(b.text, "Local");
  EXPECT_EQ(b.hover, "Server not reached: just now · Last server answer: 2m ago");
  // A last answer of 0 means there has been none, so that half of the text is left out instead of
  // showing an enormous age.
  app.server_contact = ClientApp::ServerContact{false, 995, 0};
  EXPECT_EQ(connection_badge(app).hover, "Server not reached: just now");
  // The texts are built on each call, so a change of language shows at once.
  app.portuguese = true;
  EXPECT_EQ(connection_badge(app).hover, "Servidor não alcançado: agora");
}

// The seconds the app's clock reads in the lock-queue test, stepped by hand:
// the wall clock would move on by a second now and then between frames.
std::uint64_t lock_test_seconds = 0;

TEST_F(AppFrameTest, TheLockQueueIsDrainedEveryThreeSecondsAtMost) {
  start();
  open_workspace();
  lock_test_seconds = 1'000'000;
  // The lambda reads the variable each time the app asks for the time, so a plain assignment below
  // moves the clock for the next frame.
  app().clock_seconds = [] { return lock_test_seconds; };
  app().lock_queue.resize(1);
  // One frame carries the new clock into now_seconds, which the times below are measured from.
  frames(1);
  const std::uint64_t now = app().now_seconds;
  ASSERT_EQ(now, lock_test_seconds);
  // The last drain 3 s ago: one drain now, then none in the frames of the
  // same second, nor two seconds on.
  app().last_lock_drain_seconds = now - 3;
  // Drops anything the first frame submitted, so the counts start at zero.
  bridge().clear();
  // The first of these frames drains and sets the last drain to now; the other four find a gap of
  // 0 seconds.
  frames(5);
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 1u);
  EXPECT_EQ(app().last_lock_drain_seconds, now);
  // A gap of 2 seconds is still too short, so the count stays at 1.
  lock_test_seconds = now + 2;
  frames(3);
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 1u);
  // Three seconds after it, the next.
  lock_test_seconds = now + 3;
  // The gap is now exactly 3 seconds, which is enough. The count goes to 2 because the bridge was
  // not cleared in between.
  frames(2);
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 2u);
  EXPECT_EQ(app().last_lock_drain_seconds, now + 3);

  // Never while an installer waits or runs; a running download does not block.
  for (PendingUpdate update : {PendingUpdate(ui::DownloadedUpdate{}), PendingUpdate(UpdateInstalling{"1.2.3"})}) {
    app().pending_update = update;
    // Puts the last drain far in the past, so the interval cannot be what holds the queue back;
    // the pending update alone has to do it.
    app().last_lock_drain_seconds = 0;
    bridge().clear();
    frames(2);
    EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 0u);
  }
  // The last drain is still 0, as the loop above let none through, so a drain is due in the first
  // frame. The second frame falls in the same second and adds none.
  app().pending_update = UpdateDownloading{};
  bridge().clear();
  frames(2);
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 1u);

  // An empty queue or no workspace: nothing.
  app().pending_update = std::monostate{};
  app().lock_queue.clear();
  // The previous case moved this on when it drained. Without the reset the interval would hide
  // whether the empty queue is respected.
  app().last_lock_drain_seconds = 0;
  bridge().clear();
  frames(2);
  EXPECT_EQ(bridge().submits("task_lock_queue_drain"), 0u);
}

TEST_F(AppFrameTest, RailClicksAndShortcutsReachTheApplication) {
  start();
  open_workspace();
  frames();
  ASSERT_TRUE(has("vesk_client_activity_bar"));
  click("Exclusive Binary Locks & Shelves (Ctrl+4)");
  EXPECT_EQ(app().page, kPageLocks);
  // A page of the Changes group that is not its landing page, so the click shows that the group
  // keeps the page it already holds.
  app().page = kPageConflicts;
  frames();
  click("Pending Changelists & Conflicts (Ctrl+1)");
  EXPECT_EQ(app().page, kPageConflicts);
  click("Appearance, Diff Tools & About (Ctrl+,)");
  EXPECT_TRUE(app().settings_open);
  EXPECT_TRUE(has("client_settings_page_scroll"));

  // Settings are still open from the click above, so one digit has to change the page and close
  // them.
  keys({{kCtrl, ch('3')}});
  EXPECT_EQ(app().page, kPageDepot);
  EXPECT_FALSE(app().settings_open);

  // Earlier clicks may have submitted tasks; the exact count below is for this key press.
  bridge().clear();
  keys({{kCtrl, ch('z')}});
  EXPECT_EQ(bridge().submits("task_undo"), 1u);
  // Focus in a text field the last frame drew (the field of a page not
  // drawn here stands in for any of them): Ctrl+Z stays the field's.
  bridge().clear();
  app().text_focus_id = 4242;
  driver().runner().context().input.focused = 4242;
  keys({{kCtrl, ch('z')}});
  EXPECT_EQ(bridge().submits("task_undo"), 0u);
}

TEST_F(AppFrameTest, ArrivedAvatarsAndPreviewsBecomeTexturesOnce) {
  start();
  frames(1);
  // 16 by 16 pixels at four bytes each need 1024 bytes. The second avatar brings 7 and a new hash,
  // so accepting it would show in the stored entry.
  ui::event::AvatarLoaded good{"ana", "h1", 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)};
  ui::event::AvatarLoaded refused{"ana", "h2", 16, std::vector<std::uint8_t>(7, 0)};
  app().pending_avatars.push_back(good);
  frames(1);
  ASSERT_TRUE(app().avatar_textures.contains("ana"));
  // A copy, not a reference, so the later comparison covers both the hash and the texture as they
  // were now.
  const auto first = app().avatar_textures.at("ana");
  EXPECT_EQ(first.first, "h1");
  EXPECT_TRUE(app().pending_avatars.empty());
  // A buffer of the wrong length is dropped; the user keeps the picture.
  app().pending_avatars.push_back(refused);
  frames(1);
  EXPECT_EQ(app().avatar_textures.at("ana"), first);

  // The path is copied into the first field before it is moved into the second; the other way
  // round would leave path empty.
  const auto preview = [](std::string path, std::string kind, std::optional<std::string> text) {
    auto p = std::make_unique<preview::AssetPreview>();
    p->path = path;
    p->requested_path = std::move(path);
    p->kind = std::move(kind);
    p->text = std::move(text);
    return p;
  };
  // Arriving previews are matched against these wanted paths, so they have to be set before the
  // results are queued.
  app().preview_path_a = "a.obj";
  app().preview_path_b = "b.wav";
  app().artist_view_mode = 0;
  // The result of a request that is no longer wanted. It leaves the queue like the others but must
  // not fill the slot.
  app().pending_previews.emplace_back(preview("stale.obj", "3d", "old"), true);
  app().pending_previews.emplace_back(preview("a.obj", "3d", "v 0 0 0"), true);
  app().pending_previews.emplace_back(preview("b.wav", "audio", std::nullopt), false);
  frames(1);
  EXPECT_TRUE(app().pending_previews.empty());
  EXPECT_EQ(app().preview_a.requested_path, "a.obj");
  // The kind on the primary side picks the view: "3d" gives mode 2, "audio" gives 3, and "text"
  // takes it from 2 back to 0.
  EXPECT_EQ(app().artist_view_mode, 2);
  EXPECT_EQ(app().text_preview_view.buffer.text(), "v 0 0 0");
  EXPECT_EQ(app().preview_b.requested_path, "b.wav");
  EXPECT_EQ(app().artist_view_mode, 2) << "the comparison side leaves the mode";

  // Another kind on the primary side leaves the 3D view; audio selects its own.
  app().preview_path_a = "notes.md";
  app().pending_previews.emplace_back(preview("notes.md", "text", "# notes"), true);
  frames(1);
  EXPECT_EQ(app().artist_view_mode, 0);
  EXPECT_EQ(app().text_preview_view.buffer.text(), "# notes");
  app().preview_path_a = "hit.wav";
  app().pending_previews.emplace_back(preview("hit.wav", "audio", std::nullopt), true);
  frames(1);
  EXPECT_EQ(app().artist_view_mode, 3);
}

TEST_F(AppFrameTest, CtrlFFocusesTheSearchFieldOfThePage) {
  start();
  open_workspace();
  frames();
  // As if the pages had drawn their fields.
  TextInputState* fields[] = {&app().changes_filter_input, &app().graph_filter_input,  &app().history_filter_input,
                              &app().depot_filter_input,   &app().shelves_filter_input, &app().locks_filter_input};
  // The position in the array is the page number, so each field gets an id that tells its page:
  // page 3 expects 903.
  for (std::size_t i = 0; i < std::size(fields); ++i) fields[i]->last_id = 900 + i;
  // Lies outside 900 to 905, so it cannot be mistaken for the field of a page.
  app().assets_filter_input.last_id = 990;
  // A reference to the live focus: writing 0 clears it before each press, and reading it shows
  // what the shortcut set.
  auto& focused = driver().runner().context().input.focused;
  for (std::uint8_t p = 0; p <= kPageEmbeddedSettings; ++p) {
    app().page = p;
    focused = 0;
    keys({{kCtrl, ch('f')}});
    // Pages from 6 up have no field in this list, so the focus has to stay at 0 there.
    EXPECT_EQ(focused, p < 6 ? 900 + p : 0u) << "page " << int(p);
  }
  // The page is still the last one of the loop, which has no field of its own, so the focus has to
  // come from artist mode.
  app().artist_mode = true;
  focused = 0;
  keys({{kCtrl, ch('f')}});
  EXPECT_EQ(focused, 990u);
}

TEST_F(AppFrameTest, DialogModeHasNoRailStatusBarOrModalLayer) {
  LaunchOptions launch;
  launch.dialog = "props";
  start(760, launch);
  // The rail is also missing before sign-in. With a workspace open, its absence below comes from
  // dialog mode.
  open_workspace();
  frames();
  EXPECT_TRUE(has("Vesk — PROPS"));
  EXPECT_FALSE(has("vesk_client_activity_bar"));
  EXPECT_FALSE(has("client_studio_statusbar"));
  EXPECT_FALSE(has("client_studio_titlebar"));

  keys({{kNone, named(welmo_core::keys::kEscape)}});
  // The whole list is compared, so Escape has to ask for the close exactly once and for nothing
  // else.
  EXPECT_EQ(requests(), std::vector<std::uint8_t>{fs::kRequestClose});
}

// A loaded picture for one side, as the preview task hands it over.
std::pair<std::unique_ptr<preview::AssetPreview>, bool> picture_for(std::string path, bool primary) {
  auto loaded = std::make_unique<preview::AssetPreview>();
  // Copied here and moved on the next line, so both fields hold the path; the frame needs the
  // requested one to match the slot.
  loaded->path = path;
  loaded->requested_path = std::move(path);
  loaded->kind = "image";
  loaded->extension = "png";
  // 4 by 4 pixels at four bytes each, so the 64 bytes fit the stated size.
  loaded->image = preview::PreviewImage{std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4};
  return {std::move(loaded), primary};
}

TEST_F(AppFrameTest, PreviewTexturesGoBackToTheStoreAsSlotsChangeOrEmpty) {
  start();
  open_workspace();
  frames(1);
  const auto& standalone = [&]() -> const auto& { return driver().runner().images().standalone(); };
  // The store may hold other pictures already, so the checks below count from this number.
  const std::size_t before = standalone().size();

  // Loads through the frame on both sides: each slot keeps one texture.
  for (int i = 0; i < 250; ++i) {
    // New names in each round make every load replace the one before it. Textures that were not
    // handed back would add up to 500 after the 250 rounds instead of 2.
    const std::string a = "art/a" + std::to_string(i) + ".png";
    const std::string b = "art/b" + std::to_string(i) + ".png";
    app().preview_path_a = a;
    app().preview_path_b = b;
    app().pending_previews.push_back(picture_for(a, true));
    app().pending_previews.push_back(picture_for(b, false));
    frames(1);
  }
  ASSERT_TRUE(app().preview_a.texture.has_value());
  ASSERT_TRUE(app().preview_b.texture.has_value());
  EXPECT_EQ(standalone().size(), before + 2);

  // Another workspace drops both slots and their textures.
  app().open_workspace((home_.path() / "other").string());
  // The textures are counted after one more frame, so the release need not happen within the call
  // that switches the workspace.
  frames(1);
  EXPECT_FALSE(app().preview_a.has_preview());
  EXPECT_FALSE(app().preview_b.has_preview());
  EXPECT_EQ(standalone().size(), before);
}

TEST_F(AppFrameTest, CaptionButtonsAskForTheirWindowRequests) {
  start();
  frames();
  click("Minimize");
  click("Maximize");
  // Both clicks are in the list, in their order, since requests add up across frames.
  EXPECT_EQ(requests(), (std::vector<std::uint8_t>{fs::kRequestMinimize, fs::kRequestMaximize}));
  frames();
  // The driver carries out the maximize request, and the button is then called "Restore". The
  // check is fatal because the next click looks for that name.
  ASSERT_TRUE(driver().report().maximized);
  click("Restore");
  EXPECT_EQ(requests().back(), fs::kRequestRestore);
  click("Close");
  EXPECT_EQ(requests().back(), fs::kRequestClose);
  // Set on the app directly, with no click: the frame has to turn the flag into a quit request.
  app().quit_requested = true;
  frames(2);
  EXPECT_EQ(requests().back(), fs::kRequestQuit);
}

}  // namespace app_frame_test
}  // namespace vesk_client_ui::app
