// The title bar's compact menu and workspace switcher as the popover draws
// them: both layouts row by row, the mounted roots they list and what a
// click reports.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_driver.hpp"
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

const Node* button(const WidgetHarness& h, std::string_view text, std::size_t nth = 0) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Button && text_of(h, n) == text && nth-- == 0) return &n;
  return nullptr;
}

class MenusTest : public ::testing::Test {
 protected:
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
    for (std::size_t i = 0; i < app().mounted_roots.size() && i < ui::menus::kMenuRecentRoots; ++i)
      in.recent_roots.push_back(app().mounted_roots[i]);
    in.app = &app();
    (void)h_.frame([&](welmo_core::context::Context& ctx) {
      bool open = true;
      (void)welmo_widgets::overlays::anchored_popover(ctx, h_.theme(), ui::menus::kCompactMenuPopover, open,
                                                      {20, 10, 40, 30}, ui::menus::title_bar_popup_options(),
                                                      [&](welmo_core::context::Context& c) { ui::menus::workspace_menu(in, c); });
    });
    return in;
  }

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

  vesk_testing::TempDir home_{"vesk-client-menus"};
  std::unique_ptr<ClientDriver> driver_;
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
  EXPECT_EQ(h_.ctx().style_of(*sign_in).mode_bytes[2], 1);
  app().register_screen = true;
  (void)menu_frame(false);
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Sign In")).mode_bytes[2], 0);
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Create Account / Register")).mode_bytes[2], 1);
  app().portuguese = true;
  (void)menu_frame(false);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Entrar", "Criar Conta / Cadastrar-se", "--",
                                                "Configurações e Preferências", "Sobre o Vesk Client"}));
}

TEST_F(MenusTest, FullLayoutWithAndWithoutAWorkspace) {
  (void)menu_frame(true);
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"Open Workspace...", "Join via Invite Link...", "Checkout / Clone...",
                                                "--", "Sign In / Switch Account...", "Profile & Avatar...",
                                                "Sign Out", "--", "Shell Integration...", "Check for Updates", "--",
                                                "Settings & Preferences", "About Vesk Client"}));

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
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Game2")).mode_bytes[2], 1);
  EXPECT_EQ(h_.ctx().style_of(*button(h_, "Game1")).mode_bytes[2], 0);
}

TEST_F(MenusTest, RootsWithEqualNamesAreSeparateRowsAndOnlyAByteEqualRootIsSelected) {
  app().mounted_roots = {"/a/Game", "/b/Game", "/"};
  app().workspace_root = "/A/Game";
  (void)menu_frame(true);
  const Node* first = button(h_, "Game", 0);
  const Node* second = button(h_, "Game", 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(h_.ctx().style_of(*first).mode_bytes[2], 0);  // differs in letter case only
  EXPECT_NE(button(h_, "/"), nullptr);                    // no last component: the whole root
  // A click on the second reports its whole root.
  const auto centre = h_.centre(second->id);
  ASSERT_TRUE(centre.has_value());
  h_.press((*centre)[0], (*centre)[1]);
  (void)menu_frame(true);
  h_.release((*centre)[0], (*centre)[1]);
  const CompactMenuInputs in = menu_frame(true);
  EXPECT_EQ(in.root_chosen, std::optional<std::string>("/b/Game"));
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
  EXPECT_TRUE(in.entry_chosen);
  EXPECT_EQ(in.entry, CompactMenuEntry::ShellIntegration);
}

TEST_F(MenusTest, SwitcherLayouts) {
  app().workspace_root = "/studio/ws3/Game3";
  (void)switcher_frame();
  EXPECT_EQ(rows(h_), (std::vector<std::string>{"[/studio/ws3/Game3]", "Open Workspace Folder in Explorer",
                                                "Open Terminal Here", "--", "Open Local Folder...",
                                                "Clone / Checkout Repository...", "Join via Invite Link..."}));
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
  EXPECT_EQ(in.action, std::optional(SwitcherAction::CloneRepository));
}

}  // namespace app_menus_test
}  // namespace vesk_client_ui::app
