/*
 * Draws two workspace menus row by row into a Context and reports clicks by writing into the
 * caller's inputs struct; no action is started here. Both menus go through row for clickable
 * lines, small_label for headings and root_rows for workspace folders. The compact menu looks up
 * its entry texts in in.texts by entry code, apart from the Sign In row shown before sign-in,
 * while the context menu picks a language from a Pair as it draws. Nothing here clears an earlier
 * choice, so the caller has to reset the result fields between passes.
 */
#include "vesk-client-ui/ui/menus.hpp"

#include <cmath>
#include <filesystem>

#include "oslayer/utf8.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_popovers.hpp"

namespace vesk_client_ui::ui::menus {

namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_theme::tokens::ThemeTokens;

// The Pairs below view string literals, which live for the whole program, so in() can hand out a
// view without copying.
struct Pair {
  std::string_view en;
  std::string_view pt;
  [[nodiscard]] std::string_view in(bool portuguese) const noexcept { return portuguese ? pt : en; }
};

// The order is part of the contract: compact_menu_texts keeps it, and workspace_menu looks texts
// up by the numeric value of CompactMenuEntry. Moving a row without moving its enumerator puts one
// entry's words on another's action. A missing row still compiles and leaves an empty text at the
// end.
constexpr std::array<Pair, kCompactMenuEntries> kEntryTexts{{
    {"Open Workspace...", "Abrir Workspace..."},
    {"Checkout / Clone...", "Clonar Repositório..."},
    {"Reload Workspace Status", "Recarregar Status"},
    {"Sync Workspace to Latest", "Sincronizar para Última Revisão"},
    {"Shell Integration...", "Integração Shell..."},
    {"Check for Updates", "Verificar Atualizações"},
    {"Settings & Preferences", "Configurações e Preferências"},
    {"About Vesk Client", "Sobre o Vesk Client"},
    {"Profile & Avatar...", "Perfil e Avatar..."},
    {"Join via Invite Link...", "Entrar via Link de Convite..."},
    {"Sign In / Switch Account...", "Entrar / Trocar Conta..."},
    {"Create Account / Register", "Criar Conta / Cadastrar-se"},
    {"Sign Out", "Sair da Conta"},
}};
// Replaces the table's longer "Sign In / Switch Account..." while in.past_sign_in is false, when
// there is no account to switch from.
constexpr Pair kStartSignIn{"Sign In", "Entrar"};
constexpr Pair kRecentWorkspaces{"Recent Workspaces", "Workspaces Recentes"};
constexpr Pair kOpenInExplorer{"Open Workspace Folder in Explorer", "Abrir Pasta no Explorer"};
constexpr Pair kOpenTerminal{"Open Terminal Here", "Abrir Terminal Aqui"};
constexpr Pair kOpenLocalFolder{"Open Local Folder...", "Abrir Pasta Local..."};
constexpr Pair kCloneRepository{"Clone / Checkout Repository...", "Clonar Repositório..."};
constexpr Pair kJoinByInvite{"Join via Invite Link...", "Entrar via Link de Convite..."};

// Scales 10.5 by the theme and rounds to a whole size, never below 9: scale 1.0 gives 11, scale
// 1.5 gives 16, scale 0.5 gives 5 and so 9. A NaN or infinite scale also gives 9 instead of
// reaching the layout.
float small_font(const ThemeTokens& theme) noexcept {
  return std::isfinite(theme.text_scale) ? std::max(std::round(10.5f * theme.text_scale), 9.0f) : 9.0f;
}

// A Label of the section-title or path-line look: padding 2, no fill,
// ink_secondary.
void small_label(Context& ctx, const ThemeTokens& theme, std::string_view text, std::uint16_t weight,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  welmo_core::context::LeafOptions lo;
  lo.kind = WidgetKind::Label;
  lo.style.padding = {2, 2, 2, 2};
  lo.font_size = small_font(theme);
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, text, lo, measurer);
  // The returned index is checked before it is used on ctx.nodes, so a leaf that got no node is
  // left unstyled instead of being read out of range.
  if (r.node >= ctx.nodes.size()) return;
  ctx.set_node_text_style(r.node, weight, small_font(theme), 0.0f, 0, measurer);
  welmo_core::context::Node& n = ctx.nodes[r.node];
  n.fill_colour = 0;
  n.text_colour = theme.ink_secondary;
}

bool row(Context& ctx, const ThemeTokens& theme, std::string_view text, bool selected,
         welmo_layout::text_sizer::TextSizer& measurer) {
  return welmo_widgets::text_popovers::menu_item(ctx, theme, text, selected, measurer).clicked;
}

// The mounted roots' rows, each in an id scope of its whole text so equal
// labels stay separate rows; the open one (byte-equal) selected.
void root_rows(Context& ctx, const ThemeTokens& theme, const std::vector<std::string>& roots,
               const std::optional<std::string>& open_root, std::optional<std::string>& chosen,
               welmo_layout::text_sizer::TextSizer& measurer) {
  for (const std::string& root : roots) {
    ctx.push_id(root);
    // With no open workspace no row is selected. The comparison is on the whole path, so two
    // folders that share a last name are not both marked.
    const bool selected = open_root && *open_root == root;
    // Written on a click alone, so the caller's value survives a pass without one. The row shows
    // the short label, but the full path is what gets reported.
    if (row(ctx, theme, root_label(root), selected, measurer)) chosen = root;
    ctx.pop_id();
  }
}

}  // namespace

std::array<std::string, kCompactMenuEntries> compact_menu_texts(bool portuguese) {
  std::array<std::string, kCompactMenuEntries> out;
  for (std::size_t i = 0; i < kCompactMenuEntries; ++i) out[i] = std::string(kEntryTexts[i].in(portuguese));
  return out;
}

// Takes the last path component: "/work/game" gives "game". A path with a trailing separator, such
// as "/work/game/", has an empty last component, so the whole text is returned; the same happens
// when the name is not valid UTF-8.
std::string root_label(std::string_view root) {
  const std::string name = std::filesystem::path(std::string(root)).filename().string();
  if (name.empty() || !oslayer::utf8::is_valid(name)) return std::string(root);
  return name;
}

// Starts from the defaults and overrides six fields, so options not named here follow whatever
// PopupOptions::defaults gives.
welmo_widgets::overlays::PopupOptions title_bar_popup_options() noexcept {
  welmo_widgets::overlays::PopupOptions o = welmo_widgets::overlays::PopupOptions::defaults();
  o.caret = 1;
  o.open_on_hover = 0;
  o.close_on_outside_press = 1;
  o.close_on_escape = 1;
  o.motion = 1;
  o.placement = welmo_widgets::overlays::PopupPlacement::BelowStart;
  return o;
}

// The theme, measurer and app pointers are dereferenced at once and must not be null. The menu has
// two shapes, chosen by in.past_sign_in, followed by the Settings and About rows that both share.
void workspace_menu(CompactMenuInputs& in, Context& ctx) {
  const ThemeTokens& theme = *in.theme;
  welmo_layout::text_sizer::TextSizer& m = *in.measurer;
  const app::ClientApp& app = *in.app;
  const auto entry = [&](CompactMenuEntry code, std::string_view text, bool selected = false) {
    if (row(ctx, theme, text, selected, m)) {
      in.entry_chosen = true;
      in.entry = code;
    }
  };
  const auto text = [&](CompactMenuEntry code) -> std::string_view {
    return in.texts[static_cast<std::size_t>(code)];
  };
  const auto divider = [&] { welmo_widgets::basic::hairline_divider(ctx, theme, m); };

  if (in.past_sign_in) {
    entry(CompactMenuEntry::OpenWorkspace, text(CompactMenuEntry::OpenWorkspace));
    entry(CompactMenuEntry::JoinInvite, text(CompactMenuEntry::JoinInvite));
    entry(CompactMenuEntry::CheckoutClone, text(CompactMenuEntry::CheckoutClone));
    if (!in.recent_roots.empty()) {
      divider();
      small_label(ctx, theme, kRecentWorkspaces.in(app.portuguese), 0, m);
      root_rows(ctx, theme, in.recent_roots, app.workspace_root, in.root_chosen, m);
    }
    // Reload and sync act on an open workspace, so these rows and their divider are left out when
    // there is none.
    if (app.workspace_root) {
      divider();
      entry(CompactMenuEntry::ReloadStatus, text(CompactMenuEntry::ReloadStatus));
      entry(CompactMenuEntry::SyncToLatest, text(CompactMenuEntry::SyncToLatest));
    }
    divider();
    entry(CompactMenuEntry::SignIn, text(CompactMenuEntry::SignIn));
    entry(CompactMenuEntry::ProfileAvatar, text(CompactMenuEntry::ProfileAvatar));
    entry(CompactMenuEntry::SignOut, text(CompactMenuEntry::SignOut));
    divider();
    entry(CompactMenuEntry::ShellIntegration, text(CompactMenuEntry::ShellIntegration));
    entry(CompactMenuEntry::CheckForUpdates, text(CompactMenuEntry::CheckForUpdates));
  } else {
    // At most one row is marked among Sign In, Register and Settings: an open settings screen
    // unmarks the first two, and otherwise register_screen decides between them.
    entry(CompactMenuEntry::SignIn, kStartSignIn.in(app.portuguese), !app.settings_open && !app.register_screen);
    entry(CompactMenuEntry::Register, text(CompactMenuEntry::Register), !app.settings_open && app.register_screen);
  }
  divider();
  entry(CompactMenuEntry::Settings, text(CompactMenuEntry::Settings), app.settings_open);
  entry(CompactMenuEntry::About, text(CompactMenuEntry::About));
}

// Reports an action in in.action and a picked folder in in.root_chosen, two separate results that
// the caller reads separately. Each optional section closes with its own divider, so none is left
// over when a section is absent.
void workspace_context_menu(WorkspaceSwitcherInputs& in, Context& ctx) {
  const ThemeTokens& theme = *in.theme;
  welmo_layout::text_sizer::TextSizer& m = *in.measurer;
  const bool pt = in.app->portuguese;
  const auto action = [&](SwitcherAction code, const Pair& text) {
    if (row(ctx, theme, text.in(pt), false, m)) in.action = code;
  };
  if (in.workspace_root) {
    small_label(ctx, theme, *in.workspace_root, 1, m);
    action(SwitcherAction::OpenInExplorer, kOpenInExplorer);
    action(SwitcherAction::OpenTerminal, kOpenTerminal);
    welmo_widgets::basic::hairline_divider(ctx, theme, m);
  }
  if (!in.recent_roots.empty()) {
    small_label(ctx, theme, kRecentWorkspaces.in(pt), 2, m);
    root_rows(ctx, theme, in.recent_roots, in.workspace_root, in.root_chosen, m);
    welmo_widgets::basic::hairline_divider(ctx, theme, m);
  }
  action(SwitcherAction::OpenLocalFolder, kOpenLocalFolder);
  action(SwitcherAction::CloneRepository, kCloneRepository);
  action(SwitcherAction::JoinByInvite, kJoinByInvite);
}

}  // namespace vesk_client_ui::ui::menus
