// The title bar's compact menu and workspace switcher as the popover draws
// them: both layouts row by row, the mounted roots they list and what a
// click reports.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "oslayer/env.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "welmo-core/keys.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/menus.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/anchored_popover.hpp"

namespace vesk_client_ui::app {
namespace app_menus_test {

using test_support::ClientDriver;
using ui::menus::CompactMenuEntry;
using ui::menus::CompactMenuInputs;
using ui::menus::SwitcherAction;
using ui::menus::WorkspaceSwitcherInputs;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;

// A node's text may live in either of two arenas, so the second is asked only when the first
// resolves to nothing. Text that is empty in both comes back as an empty string. The result is a
// copy, so callers can keep it across frames.
std::string text_of(const WidgetHarness& h, const Node& n) {
  const auto& arenas = h.ctx().arenas.arenas;
  std::string_view t = arenas[0].resolve(n.text);
  if (t.empty()) t = arenas[1].resolve(n.text);
  return std::string(t);
}

// The popover's rows in order: a Button's text, "[title]" for a label and
// "--" for a divider.
std::vector<std::string> rows(const WidgetHarness& h) {
  std::vector<std::string> out;
  // This flag goes up at the first Popover node and is not lowered again, so every later node in
  // the list counts as a row. That fits these tests because their frames draw nothing after the
  // popovers. With two popovers open, the rows of both would run together.
  bool in_popover = false;
  for (const Node& n : h.ctx().nodes) {
    if (n.kind == WidgetKind::Popover) in_popover = true;
    if (!in_popover) continue;
    if (n.kind == WidgetKind::Button) out.push_back(text_of(h, n));
    if (n.kind == WidgetKind::Label) out.push_back("[" + text_of(h, n) + "]");
    if (n.kind == WidgetKind::Divider) out.push_back("--");
  }
  return out;
}

// The count drops only after kind and text have both matched, because && stops at the first false
// test. With "Game" and nth 1, the first match lowers nth to 0 and is passed over, and the second
// is returned. The pointer leads into the context's own node list, so the tests take the id or
// centre from it before running another frame and look the row up again afterwards.
const Node* button(const WidgetHarness& h, std::string_view text, std::size_t nth = 0) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Button && text_of(h, n) == text && nth-- == 0) return &n;
  return nullptr;
}

// Joins two worlds: the driver supplies a real ClientApp for its state, while the menus are drawn
// by a separate widget harness. The driver itself is not stepped in these tests, so the app
// changes only through what a test sets and what the menu code does.
class MenusTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the set-up, and GoogleTest then skips the test body, so no test runs
  // with a null driver.
  void SetUp() override {
    auto made = ClientDriver::make(home_.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
  }
  ClientApp& app() { return driver_->app(); }

  // One frame of the compact menu; the inputs as the frame builds them.
  CompactMenuInputs menu_frame(bool past_sign_in) {
    CompactMenuInputs in;
    in.past_sign_in = past_sign_in;
    in.theme = &h_.theme();
    in.measurer = &h_.engine();
    in.texts = ui::menus::compact_menu_texts(app().portuguese);
    // The list is cut in two ways: at the number of mounted roots and at the menu's own limit.
    // Seven mounted roots therefore give the five rows Game1 to Game5, in mounted order.
    for (std::size_t i = 0; i < app().mounted_roots.size() && i < ui::menus::kMenuRecentRoots; ++i)
      in.recent_roots.push_back(app().mounted_roots[i]);
    in.app = &app();
    (void)h_.frame([&](welmo_core::context::Context& ctx) {
      // A fresh true for each frame, so nothing the popover does to it carries over. The layout
      // tests can draw the menu again and again without reopening it.
      bool open = true;
      (void)welmo_widgets::overlays::anchored_popover(ctx, h_.theme(), ui::menus::kCompactMenuPopover, open,
                                                      {20, 10, 40, 30}, ui::menus::title_bar_popup_options(),
                                                      [&](welmo_core::context::Context& c) { ui::menus::workspace_menu(in, c); });
    });
    // The menu body receives these inputs by reference and writes the user's choice into them. The
    // returned copy is therefore also the result of the frame: entry_chosen, entry and root_chosen
    // are read from it.
    return in;
  }

  // The switcher's counterpart of menu_frame, with its own limit on recent roots and its choice
  // reported in the action field.
  WorkspaceSwitcherInputs switcher_frame() {
    WorkspaceSwitcherInputs in;
    in.workspace_root = app().workspace_root;
    in.theme = &h_.theme();
    in.measurer = &h_.engine();
    in.app = &app();
    for (std::size_t i = 0; i < app().mounted_roots.size() && i < ui::menus::kSwitcherRecentRoots; ++i)
      in.recent_roots.push_back(app().mounted_roots[i]);
    (void)h_.frame([&](welmo_core::context::Context& ctx) {
      bool open = true;
      (void)welmo_widgets::overlays::anchored_popover(ctx, h_.theme(), ui::menus::kSwitcherPopover, open,
                                                      {20, 10, 40, 30}, ui::menus::title_bar_popup_options(),
                                                      [&](welmo_core::context::Context& c) { ui::menus::workspace_context_menu(in, c); });
    });
    return in;
  }

  // Members are destroyed in reverse order, so the driver goes before the directory object it was
  // made with.
  vesk_testing::TempDir home_{"vesk-client-menus"};
  std::unique_ptr<ClientDriver> driver_;
  // Has to stay above the harness: members are initialised in the order of their declaration, and
  // the harness is built from these options.
  welmo_testkit::HarnessOptions options_{.width = 1000.0f, .height = 800.0f};
  WidgetHarness h_{options_};
};

TEST_F(MenusTest, StartLayoutAtTheSignInScreen) {
  (void)menu_frame(false);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Sign In", "Create Account / Register", "--", "Settings & Preferences",
                                                "About Vesk Client"}));
  // The sign-in row is selected while neither settings nor registration shows.
  const Node* sign_in = button(h_, "Sign In");
  ASSERT_NE(sign_in, nullptr);
  // Byte 2 of a row's mode bytes is where these tests read its selected state, 1 for selected and
  // 0 for not.
  EXPECT_EQ(h_.ctx().style_of(*sign_in).mode_bytes[2], 1);
  app().register_screen = true;
  (void)menu_frame(false);
  // Looked up anew, since the frame just drawn has replaced the nodes of the one before. Raising
  // register_screen moves the selection from one row to the other, so exactly one of the two is
  // marked.
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Sign In")).mode_bytes[2], 0);
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Create Account / Register")).mode_bytes[2], 1);
  // The texts are fetched from the app's language on each menu_frame, so flipping the flag is
  // enough for the next frame to show the other language.
  app().portuguese = true;
  (void)menu_frame(false);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Entrar", "Criar Conta / Cadastrar-se", "--",
                                                "Configurações e Preferências", "Sobre o Vesk Client"}));
}

TEST_F(MenusTest, FullLayoutWithAndWithoutAWorkspace) {
  (void)menu_frame(true);
  // With no mounted root there is no recent section, and with no workspace there are no rows to
  // reload or sync it. Both kinds of row appear in the second half, once roots and a workspace are
  // set.
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Open Workspace...", "Join via Invite Link...", "Checkout / Clone...",
                                                "--", "Sign In / Switch Account...", "Profile & Avatar...",
                                                "Sign Out", "--", "Shell Integration...", "Check for Updates", "--",
                                                "Settings & Preferences", "About Vesk Client"}));

  // Each root gets its own parent and its own last component, for example /studio/ws3/Game3. The
  // expected rows thus show that only the last component is used as the label.
  for (int i = 1; i <= 7; ++i) app().mounted_roots.push_back("/studio/ws" + std::to_string(i) + "/Game" + std::to_string(i));
  app().workspace_root = "/studio/ws2/Game2";
  app().portuguese = true;
  (void)menu_frame(true);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{
                          "Abrir Workspace...", "Entrar via Link de Convite...", "Clonar Repositório...", "--",
                          "[Workspaces Recentes]", "Game1", "Game2", "Game3", "Game4", "Game5", "--",
                          "Recarregar Status", "Sincronizar para Última Revisão", "--", "Entrar / Trocar Conta...",
                          "Perfil e Avatar...", "Sair da Conta", "--", "Integração Shell...", "Verificar Atualizações",
                          "--", "Configurações e Preferências", "Sobre o Vesk Client"}));
  // The workspace root /studio/ws2/Game2 equals the second mounted root, so that row alone is
  // expected to be marked among the two checked.
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Game2")).mode_bytes[2], 1);
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Game1")).mode_bytes[2], 0);
}

TEST_F(MenusTest, RootsWithEqualNamesAreSeparateRowsAndOnlyAByteEqualRootIsSelected) {
  // Three awkward roots at once: two share the last component, one has none, and the current
  // workspace matches the first only if letter case is ignored.
  app().mounted_roots = {"/a/Game", "/b/Game", "/"};
  app().workspace_root = "/A/Game";
  (void)menu_frame(true);
  const Node* first = button(h_, "Game", 0);
  const Node* second = button(h_, "Game", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The ids must differ although the texts are equal. With a shared id a click could not be told
  // apart between /a/Game and /b/Game.
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(h_.ctx().style_of(*first).mode_bytes[2], 0);  // differs in letter case only
  EXPECT_NE(button(h_, "/"), nullptr);                    // no last component: the whole root
  // A click on the second reports its whole root.
  const auto centre = h_.centre(second->id);
  ASSERT_TRUE(centre.has_value());
  // A click takes two frames: one sees the press and the next sees the release. The choice is
  // reported in the frame that sees the release, so only the inputs of the last menu_frame are
  // kept.
  h_.press((*centre)[0], (*centre)[1]);
  (void)menu_frame(true);
  h_.release((*centre)[0], (*centre)[1]);
  const CompactMenuInputs in = menu_frame(true);
  EXPECT_EQ(in.root_chosen, std::optional<std::string>("/b/Game"));
  // A root and an entry are reported through separate fields, and choosing a root must leave the
  // entry flag down.
  EXPECT_FALSE(in.entry_chosen);
}

TEST_F(MenusTest, AClickedEntryReportsItsCode) {
  (void)menu_frame(true);
  const Node* shell = button(h_, "Shell Integration...");
  ASSERT_NE(shell, nullptr);
  const auto centre = h_.centre(shell->id);
  ASSERT_TRUE(centre.has_value());
  h_.press((*centre)[0], (*centre)[1]);
  (void)menu_frame(true);
  h_.release((*centre)[0], (*centre)[1]);
  const CompactMenuInputs in = menu_frame(true);
  // The flag is checked before the code, since entry means something only when entry_chosen is
  // set.
  EXPECT_TRUE(in.entry_chosen);
  EXPECT_EQ(in.entry, CompactMenuEntry::ShellIntegration);
}

TEST_F(MenusTest, SwitcherLayouts) {
  app().workspace_root = "/studio/ws3/Game3";
  (void)switcher_frame();
  // A workspace with no mounted roots: its full path heads the list as a label, and the recent
  // section with its divider is left out.
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"[/studio/ws3/Game3]", "Open Workspace Folder in Explorer",
                                                "Open Terminal Here", "--", "Open Local Folder...",
                                                "Clone / Checkout Repository...", "Join via Invite Link..."}));
  // Eight roots against the switcher's limit leave six rows, Game1 to Game6, one more than the
  // compact menu shows. The current workspace is the third of them, so its row is the marked one.
  for (int i = 1; i <= 8; ++i) app().mounted_roots.push_back("/studio/ws" + std::to_string(i) + "/Game" + std::to_string(i));
  app().portuguese = true;
  (void)switcher_frame();
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"[/studio/ws3/Game3]", "Abrir Pasta no Explorer", "Abrir Terminal Aqui",
                                                "--", "[Workspaces Recentes]", "Game1", "Game2", "Game3", "Game4",
                                                "Game5", "Game6", "--", "Abrir Pasta Local...", "Clonar Repositório...",
                                                "Entrar via Link de Convite..."}));
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Game3")).mode_bytes[2], 1);
  // Without a workspace: no path line, no Explorer or terminal rows.
  app().workspace_root.reset();
  // Without this the recent section would still be listed, as it depends on the mounted roots and
  // not on the current workspace.
  app().mounted_roots.clear();
  app().portuguese = false;
  (void)switcher_frame();
  const Node* clone = button(h_, "Clone / Checkout Repository...");
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Open Local Folder...", "Clone / Checkout Repository...",
                                                "Join via Invite Link..."}));
  const auto centre = h_.centre(clone->id);
  ASSERT_TRUE(centre.has_value());
  h_.press((*centre)[0], (*centre)[1]);
  (void)switcher_frame();
  h_.release((*centre)[0], (*centre)[1]);
  const WorkspaceSwitcherInputs in = switcher_frame();
  // The action is an optional, so comparing with a filled one also fails when the click chose
  // nothing.
  EXPECT_EQ(in.action, std::optional(SwitcherAction::CloneRepository));
}


// The frame's part: the two popovers under their buttons, then the
// deferred actions, as the title bar runs them.
class TitleBarMenusTest : public MenusTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: app() reaches through the driver that it creates, and the
    // recorder is built on that app.
    MenusTest::SetUp();
    recorder_ = std::make_unique<test_support::RecordingBridge>(app());
  }
  // The recorder is attached to the app, so it is released here while the app still exists.
  void TearDown() override { recorder_.reset(); }

  // The values are left, top, width and height. The menu button covers x 20 to 60 and the
  // workspace button x 200 to 360, so a point on one is never on the other.
  static constexpr welmo_widgets::overlays::AnchorRect kMenuButton{20, 10, 40, 30};
  static constexpr welmo_widgets::overlays::AnchorRect kWorkspaceButton{200, 10, 160, 30};

  // The order matters: both popovers are drawn first and may leave requests on the app, then
  // run_menu_deferred carries them out once for the frame. Run earlier, it would act on a choice
  // one frame late.
  WidgetHarness::Body body() {
    return [this](welmo_core::context::Context& ctx) {
      app().compact_menu(ctx, h_.theme(), h_.engine(), kMenuButton);
      app().workspace_switcher(ctx, h_.theme(), h_.engine(), kWorkspaceButton);
      app().run_menu_deferred();
    };
  }
  // False means that the row is missing or has no place on screen. True says only that the click
  // was delivered, so the tests check its effect for themselves.
  bool click(std::string_view text) {
    const Node* n = button(h_, text);
    if (n == nullptr) return false;
    const auto c = h_.centre(n->id);
    if (!c) return false;
    (void)h_.click(body(), (*c)[0], (*c)[1]);
    return true;
  }

  std::unique_ptr<test_support::RecordingBridge> recorder_;
};

TEST_F(TitleBarMenusTest, OutsidePressClosesTheMenuAndAPressOnItsButtonDoesNot) {
  app().compact_menu_open = true;
  (void)h_.settle(body());
  // The point (25, 15) lies inside the button's rect. The real button toggles the menu on its own
  // click, so if this press closed the menu, that click would open it again.
  h_.press(kMenuButton[0] + 5, kMenuButton[1] + 5);
  (void)h_.frame(body());
  EXPECT_TRUE(app().compact_menu_open);
  h_.release(kMenuButton[0] + 5, kMenuButton[1] + 5);
  (void)h_.frame(body());
  // Still inside the 1000 by 800 window, but clear of the menu and its button. The earlier release
  // matters, as it makes this a new press.
  h_.press(900, 700);
  (void)h_.frame(body());
  EXPECT_FALSE(app().compact_menu_open);
  // Escape closes the switcher.
  app().workspace_root = "/studio/Game";
  app().switcher_open = true;
  (void)h_.settle(body());
  h_.key(welmo_core::keys::kEscape);
  (void)h_.frame(body());
  EXPECT_FALSE(app().switcher_open);
}

TEST_F(TitleBarMenusTest, AnEmptyAnchorDrawsNothingAndKeepsTheFlag) {
  app().compact_menu_open = true;
  (void)h_.frame([this](welmo_core::context::Context& ctx) {
    // The third value is the width, here 0, as for a button that takes up no room. The popover has
    // nothing to hang from in this frame, but the wish to have it open must survive.
    app().compact_menu(ctx, h_.theme(), h_.engine(), {20, 10, 0, 30});
  });
  EXPECT_TRUE(app().compact_menu_open);
  EXPECT_TRUE(rows(h_).empty());
}

TEST_F(TitleBarMenusTest, BothPopoversAskingForTheFolderPickerOpenOne) {
  // The dialogs count only where they would show (and answer from a script:
  // without one the client would ask for a typed path instead).
  oslayer::env::ScopedVariables shown(oslayer::env::VariableMap{{"WELMO_HEADLESS", "0"}});
  oslayer::dialogs::script_answers({});
  // Puts the menu into the layout for signed-in users, the one that has the "Open Workspace..."
  // row.
  app().signed_in_override = true;
  app().compact_menu_open = true;
  // Kept down while the menu is settled and pressed, and raised only for the release. Both
  // requests then fall into the same frame, which is the case under test.
  bool switcher_asks = false;
  const WidgetHarness::Body frame = [&](welmo_core::context::Context& ctx) {
    app().compact_menu(ctx, h_.theme(), h_.engine(), kMenuButton);
    // The switcher's "Open Local Folder..." chosen in the same frame.
    if (switcher_asks) app().menu_pick_folder = true;
    app().run_menu_deferred();
  };
  (void)h_.settle(frame);
  (void)oslayer::dialogs::take_shown_count();
  const Node* row = button(h_, "Open Workspace...");
  ASSERT_NE(row, nullptr);
  const auto c = h_.centre(row->id);
  ASSERT_TRUE(c.has_value());
  h_.press((*c)[0], (*c)[1]);
  (void)h_.frame(frame);
  switcher_asks = true;
  h_.release((*c)[0], (*c)[1]);
  (void)h_.frame(frame);
  // The count was taken once before the click, so dialogs from the settling frames are not in it.
  // Two requests in one frame end as one dialog, and the lowered flag keeps the next frame from
  // asking again.
  EXPECT_EQ(oslayer::dialogs::take_shown_count(), 1u);
  EXPECT_FALSE(app().compact_menu_open);
  EXPECT_FALSE(app().menu_pick_folder);
}

TEST_F(TitleBarMenusTest, EntriesTakeEffectWhenChosen) {
  app().signed_in_override = true;
  // The cases share one app and the modals they open are not closed in between. Each check
  // therefore looks at the flag that its own row raises, and a new case should not rely on the
  // others being down.
  const struct {
    std::string_view row;
    std::function<bool(ClientApp&, test_support::RecordingBridge&)> effect;
  } cases[] = {
      {"Checkout / Clone...", [](ClientApp& a, auto&) { return a.checkout_modal_open; }},
      {"Shell Integration...",
       [](ClientApp& a, auto& b) { return a.shell_modal_open && b.submits("task_shell_status_menu") == 1; }},
      {"Check for Updates",
       [](ClientApp& a, auto& b) {
         return b.submits("task_check_updates_menu") == 1 && !a.busy_labels.empty() &&
                a.busy_labels.back() == "Running background task...";
       }},
      {"Settings & Preferences", [](ClientApp& a, auto&) { return a.settings_open && !a.appearance.about_open; }},
      {"About Vesk Client", [](ClientApp& a, auto&) { return a.appearance.about_open; }},
      {"Profile & Avatar...", [](ClientApp& a, auto&) { return a.profile_modal_open; }},
      {"Join via Invite Link...", [](ClientApp& a, auto&) { return a.invite_modal_open; }},
      {"Sign In / Switch Account...", [](ClientApp& a, auto&) { return a.sign_in_modal_open; }},
  };
  for (const auto& c : cases) {
    // Choosing a row closes the menu, so each case has to open it again. The recorder is emptied
    // too, which lets the checks for exactly one submit count this row alone.
    app().compact_menu_open = true;
    recorder_->clear();
    (void)h_.settle(body());
    ASSERT_TRUE(click(c.row)) << c.row;
    EXPECT_FALSE(app().compact_menu_open) << c.row;
    EXPECT_TRUE(c.effect(app(), *recorder_)) << c.row;
  }
  // The start layout's rows switch the sign-in screen's form.
  app().signed_in_override = false;
  // Raised on purpose: choosing a sign-in form has to leave the settings page as well, or the form
  // would stay hidden behind it.
  app().settings_open = true;
  app().compact_menu_open = true;
  (void)h_.settle(body());
  ASSERT_TRUE(click("Create Account / Register"));
  EXPECT_TRUE(app().register_screen);
  EXPECT_FALSE(app().settings_open);
  app().compact_menu_open = true;
  (void)h_.settle(body());
  ASSERT_TRUE(click("Sign In"));
  EXPECT_FALSE(app().register_screen);
}

TEST_F(TitleBarMenusTest, AChosenRootIsOpenedAndLeavesTheSettingsPage) {
  app().signed_in_override = true;
  app().mounted_roots = {"/studio/a/Game", "/studio/b/Tools"};
  app().settings_open = true;
  app().switcher_open = true;
  (void)h_.settle(body());
  ASSERT_TRUE(click("Tools"));
  EXPECT_FALSE(app().switcher_open);
  EXPECT_FALSE(app().settings_open);
  // The row shows only "Tools", but the workspace becomes the whole root it stands for.
  EXPECT_EQ(app().workspace_root, std::optional<std::string>("/studio/b/Tools"));
}

TEST_F(TitleBarMenusTest, ATerminalThatCannotStartIsAnErrorNotification) {
  // No terminal program on an empty PATH.
  oslayer::env::ScopedVariables no_path(oslayer::env::VariableMap{{"PATH", ""}});
  app().signed_in_override = true;
  // The terminal row is listed only when there is a workspace. This one is a real directory, which
  // leaves the empty PATH as the reason for the failure.
  app().workspace_root = home_.path().string();
  app().switcher_open = true;
  (void)h_.settle(body());
  // Compared as a difference, so notifications that were there before the click do not matter.
  const std::size_t before = app().notifications.items.size();
  ASSERT_TRUE(click("Open Terminal Here"));
  EXPECT_FALSE(app().switcher_open);
  ASSERT_EQ(app().notifications.items.size(), before + 1);
  EXPECT_EQ(app().notifications.items.back().severity, welmo_widgets::toasts::ToastSeverity::Error);
}

}  // namespace app_menus_test
}  // namespace vesk_client_ui::app
