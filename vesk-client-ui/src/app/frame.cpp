// The client window, one frame at a time: the housekeeping before anything
// is drawn, the global shortcuts, then the full client (title bar, body row
// with the activity rail and the current page, status bar, modal layer,
// toasts) or, in dialog mode, the focused context dialog under a slim bar.
// Also the on-start work that needs the window.

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/env.hpp"
#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/app/shortcuts.hpp"
#include "vesk-client-ui/preview/slot.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client-ui/ui/update_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-client/updater/installer.hpp"
#include "vesk-client/updater/state.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/status_bar.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/tone.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/chrome.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/toasts.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::app {
namespace client_frame {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;
using welmo_theme::tokens::ThemeTokens;

// An English / Portuguese pair.
struct Pair {
  std::string_view en;
  std::string_view pt;
  // The language is chosen at each call and nothing is cached, so a change of app.portuguese shows
  // the next time the text is drawn. The result views a string literal here and may be held as
  // long as needed.
  [[nodiscard]] std::string_view in(bool portuguese) const { return portuguese ? pt : en; }
};

constexpr Pair kIdle{"Idle", "Ocioso"};
constexpr Pair kLastAnswer{"Last server answer", "Última resposta do servidor"};
constexpr Pair kNotReached{"Server not reached", "Servidor não alcançado"};
constexpr Pair kStatusIdle{"Status (Idle)", "Status (Ocioso)"};
constexpr Pair kOpenFolder{"Click to open folder", "Clique para abrir a pasta"};
constexpr Pair kWorking{"Working...", "Processando..."};
constexpr Pair kCurrentTask{"Current task", "Tarefa atual"};
constexpr Pair kCurrentTasks{"Current tasks", "Tarefas atuais"};
constexpr Pair kLocksQueued{"lock(s) queued", "trava(s) na fila"};
constexpr Pair kMinimize{"Minimize", "Minimizar"};
constexpr Pair kMaximize{"Maximize", "Maximizar"};
constexpr Pair kRestore{"Restore", "Restaurar"};
constexpr Pair kClose{"Close", "Fechar"};
constexpr Pair kSearchCommands{"Search Vesk commands...", "Pesquisar comandos Vesk..."};
constexpr Pair kPaletteTip{"Open Command Palette (Ctrl+K)", "Abrir Paleta de Comandos (Ctrl+K)"};
constexpr Pair kSwitcherTip{"Switch workspace, clone, join invite, or open folder/terminal",
                            "Trocar workspace, clonar, entrar por convite ou abrir pasta/terminal"};
constexpr Pair kGetLatest{"Get Latest", "Atualizar"};
constexpr Pair kWaitReason{"Wait for the current operation to finish", "Aguarde a operação atual terminar"};
constexpr Pair kSyncTip{"Sync / Pull Latest Revision from Server", "Sincronizar / Baixar Última Revisão do Servidor"};
constexpr Pair kRefreshTip{"Reload Workspace Status (F5)", "Recarregar Status (F5)"};
constexpr Pair kSettingsTip{"Settings & Preferences (Ctrl+,)", "Configurações e Preferências (Ctrl+,)"};
constexpr Pair kSignIn{"Sign In", "Entrar"};
constexpr Pair kSignInTip{"Go to Sign In screen", "Ir para a tela de Login"};
constexpr Pair kCreateAccount{"Create Account", "Criar Conta"};
constexpr Pair kCreateAccountTip{"Open the dedicated account registration screen",
                                 "Abrir a tela dedicada de cadastro de conta"};
constexpr Pair kAvatarTip{"User Profile & Account", "Perfil e Conta do Usuário"};
constexpr Pair kAccountTip{"Profile, Avatar & Sign Out", "Perfil, Avatar e Sair"};
constexpr std::string_view kVersionText = "v1.0.0";
constexpr std::string_view kMenuTip = "Menu";

// The rail: id, label, hover text and icon of the five groups, then the
// settings item.
struct RailText {
  std::string_view id;
  Pair label;
  Pair hover;
  AppIcon icon;
};
// The position in this table is the group's index: draw_rail pairs entry i with selected[i] and
// badges[i], and hands the clicked index to rail_group_clicked. Moving an entry here alone would
// give a group another group's dot and target. The key names in the hover texts are plain text;
// the keys themselves are handled through apply_shortcuts, so both have to change together.
constexpr std::array<RailText, kRailGroups> kRailGroupTexts{{
    {"vesk_rail_changes",
     {"Changes", "Alterações"},
     {"Pending Changelists & Conflicts (Ctrl+1)", "Changelists Pendentes & Conflitos (Ctrl+1)"},
     AppIcon::FolderOpen},
    {"vesk_rail_history",
     {"History", "Histórico"},
     {"Branches, Commit Graph & Revision Log (Ctrl+2)", "Branches, Grafo & Histórico de Revisões (Ctrl+2)"},
     AppIcon::Branch},
    {"vesk_rail_assets",
     {"Assets", "Assets"},
     {"Depot Browser & Artist Media Studio (Ctrl+3)", "Navegador Depot & Estúdio de Mídia (Ctrl+3)"},
     AppIcon::Layers},
    {"vesk_rail_team",
     {"Team", "Equipe"},
     {"Exclusive Binary Locks & Shelves (Ctrl+4)", "Travas Binárias & Shelves (Ctrl+4)"},
     AppIcon::Lock},
    {"vesk_rail_local",
     {"Local", "Local"},
     {"On-Demand VFS, Ignore Rules & Explorer Shell (Ctrl+5)", "VFS Sob Demanda, Regras de Ignore & Explorer (Ctrl+5)"},
     AppIcon::Drive},
}};
constexpr RailText kRailSettings{"vesk_rail_settings",
                                 {"Settings", "Config."},
                                 {"Appearance, Diff Tools & About (Ctrl+,)",
                                  "Aparência, Ferramentas de Diff & Sobre (Ctrl+,)"},
                                 AppIcon::Settings};

// Window widths from which the title bar shows more.
constexpr float kAccountWidth = 640.0f;
// Each width is compared with >=, and the parts come in one after the other. A window 800 wide has
// the account part and Get Latest, lacks the product mark and its title, and gets the 220 command
// centre; at 1120 the command centre grows to 340.
constexpr float kSyncWidth = 760.0f;
constexpr float kBrandWidth = 820.0f;
constexpr float kWideCommandCentreWidth = 1120.0f;


// Full-size column for both window modes. dialog_mode also starts its body style from this one and
// overrides the height, so a field added here reaches that body too.
welmo_layout::style::LayoutStyle root_style() {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::percent(100.0f);
  return style;
}

// The row has no height of its own: it grows and shrinks to what the title bar, the panel and the
// status bar leave in the column.
welmo_layout::style::LayoutStyle body_row_style() {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Row;
  style.width = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  return style;
}

// Opens the window's outermost container and leaves it open. The caller must close it with its own
// end_container, after everything that belongs inside. The clear colour is set on the node itself,
// together with the flag that marks it as filled.
void open_root(Context& ctx, std::string_view id, std::uint32_t clear_colour) {
  const std::uint32_t node = ctx.begin_container(id, WidgetKind::Panel, root_style(), welmo_core::context::kInheritLayer);
  ctx.nodes[node].fill_colour = clear_colour;
  ctx.nodes[node].paint_flags |= welmo_widgets::basic::kNodeFill;
}

// The number is cast to a Tone with no range check, so callers must pass one that the enum has.
// The rail's badges and the title bar's status dot both get their colours here, and so follow the
// theme.
std::uint32_t status_colour(const ThemeTokens& theme, std::uint8_t tone) {
  return welmo_widgets::basic::tone_colours(theme, static_cast<welmo_widgets::basic::Tone>(tone)).dot;
}

// The last component of the root as text; none when it is not valid text.
std::optional<std::string> folder_name(const std::optional<std::string>& root) {
  // "C:/work/game" gives "game". A root that ends in a separator, such as "C:/" or
  // "C:/work/game/", has an empty last component and gives none. The status bar then shows the
  // whole root, while the title bar leaves out the switcher and shows the search placeholder.
  if (!root) return std::nullopt;
  std::string name = std::filesystem::path(*root).filename().string();
  if (name.empty() || !oslayer::utf8::is_valid(name)) return std::nullopt;
  return name;
}

void title_label(Context& ctx, const ThemeTokens& theme, std::string_view text,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  const float size = welmo_widgets::basic::font_size_from(12.0f, theme.text_scale);
  (void)welmo_widgets::basic::label_styled(ctx, theme, text, 2, size, -0.008f, theme.ink_primary, false, 0.0f, 0.0f,
                                           measurer);
}

// Shared by the full client and dialog mode. A press does not act on the window here: it becomes a
// platform request queued on the context, and a frame without a press queues nothing. The
// maximized state picks what the middle button asks for.
void caption_buttons(Context& ctx, const ThemeTokens& theme, bool maximized, bool pt,
                     welmo_layout::text_sizer::TextSizer& measurer) {
  const welmo_widgets::chrome::CaptionTooltips tips{kMinimize.in(pt), kMaximize.in(pt), kRestore.in(pt), kClose.in(pt)};
  const auto action = welmo_widgets::chrome::caption_button_group(ctx, theme, 36.0f, maximized, tips, measurer);
  if (auto request = welmo_widgets::chrome::caption_request(action, maximized))
    ctx.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(*request));
}

// The predicates of one frame.
struct FrameFacts {
  bool past_sign_in = false;
  bool modal_open = false;
  bool typing = false;
  std::optional<std::string> account;
};

// A new modal's flag has to be added to this list, or the shortcuts will run as if no modal were
// open. Settings and the palette are absent because run_shortcuts passes them separately, in the
// ShortcutView; the about box is in both.
bool modal_open(const ClientApp& app) {
  return app.checkout_modal_open || app.sign_in_modal_open || app.invite_modal_open || app.shell_modal_open ||
         app.profile_modal_open || app.confirm_revert_file_open || app.confirm_delete_shelf_open ||
         app.confirm_unlock_open || app.confirm_cherry_pick_open || app.promote_shelf_modal_open ||
         app.confirm_conflict_open || app.confirm_ignore_preset_open || app.commit_all_modal_open ||
         app.show_reconcile || app.new_changelist_modal_open || app.show_merge || app.appearance.about_open;
}

// Taken once, before the shortcuts run, and then used for the whole frame. The focus test relies
// on text_focus_id, which frame() records after drawing, so it compares the current focus with the
// text entry that held it at the end of the previous frame.
FrameFacts frame_facts(const ClientApp& app, const Context& ctx) {
  FrameFacts facts;
  facts.past_sign_in = app.past_sign_in();
  facts.modal_open = modal_open(app);
  // Any text entry holding the focus counts: a shortcut must never take a
  // key that edits a field (Ctrl+Z in a field undoes its text, not a
  // workspace operation).
  facts.typing = ctx.input.focused != 0 && ctx.input.focused == app.text_focus_id;
  facts.account = app.current_user_name();
  return facts;
}

// Gives the widget id that the visible page's filter field last recorded, for the shortcut that
// moves the focus there. Artist mode is tested first because app.page still holds an engineering
// page while it is on. Pages without a filter field give 0.
welmo_core::id::WidgetId search_field(const ClientApp& app) {
  if (app.artist_mode) return app.assets_filter_input.last_id;
  switch (app.page) {
    case kPageChanges: return app.changes_filter_input.last_id;
    case kPageBranches: return app.graph_filter_input.last_id;
    case kPageHistory: return app.history_filter_input.last_id;
    case kPageDepot: return app.depot_filter_input.last_id;
    case kPageShelves: return app.shelves_filter_input.last_id;
    case kPageLocks: return app.locks_filter_input.last_id;
    default: return 0;
  }
}

// Copies the navigation state out so that the shortcut and rail logic can work on plain values
// without the app. The initialiser goes by position, so its order must match the fields of
// ShortcutView.
ShortcutView view_of(const ClientApp& app) {
  return ShortcutView{app.settings_open, app.palette.open, app.appearance.about_open, app.artist_mode, app.page};
}

// The counterpart of view_of. Both must cover the same fields: one that is read there but not
// written here would lose whatever a shortcut or a rail click changed in it.
void set_view(ClientApp& app, const ShortcutView& view) {
  app.settings_open = view.settings_open;
  app.palette.open = view.palette_open;
  app.appearance.about_open = view.about_open;
  app.artist_mode = view.artist_mode;
  app.page = view.page;
}

// Runs before anything is drawn, so a page or panel opened by a key appears in the same frame.
// apply_shortcuts only decides: it changes the local view and returns the actions wanted, and the
// lines below carry them out on the app.
void run_shortcuts(ClientApp& app, Context& ctx, const FrameFacts& facts) {
  ShortcutView view = view_of(app);
  ShortcutContext context;
  context.past_sign_in = facts.past_sign_in;
  context.dialog_mode = app.launch.dialog.has_value();
  context.modal_open = facts.modal_open;
  context.typing = facts.typing;
  context.workspace_open = app.workspace_root.has_value();
  context.search_field = search_field(app);
  const ShortcutActions actions = apply_shortcuts(view, context, ctx.input.key_events);
  // The view is written back before the actions, so that refresh, undo, redo and commit run with
  // the navigation state the keys asked for.
  set_view(app, view);
  // The focus is optional: none leaves it where it is, which differs from an id of 0, the value
  // that stands for no focused widget in frame_facts.
  if (actions.focus) ctx.input.focused = *actions.focus;
  if (actions.close_window)
    ctx.platform_requests.push_back(welmo_core::frame_start::PlatformRequest::make(
        welmo_core::frame_start::kRequestClose));
  if (actions.refresh) app.refresh_workspace();
  if (actions.redo) app.start_redo();
  if (actions.undo) app.start_undo();
  // Only what the Commit button would do: while a commit runs (busy) a
  // second press would commit every pending change, the first having
  // emptied the checked set.
  if (actions.commit && !ui::engineering::commit_page_reason(app))
    app.start_commit(app.commit_message_input.buffer.text());
}

// A failure to open the folder does not interrupt the frame. It becomes an error notification in
// the interface language, which the toasts at the end of the frame draw from the same list.
void open_folder(ClientApp& app, const std::string& root) {
  if (auto opened = vesk_client::shell::open_in_explorer(root); !opened)
    vesk_welmo_common::widgets::notifications::push_error(app.notifications, opened.error(),
                                                          app.portuguese ? kLanguagePortuguese : kLanguageEnglish);
}

// ---- status bar ----

void draw_status_bar(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme,
                     const std::optional<std::string>& folder) {
  const bool pt = app.portuguese;
  vesk_welmo_common::widgets::StatusBarModel bar;
  bar.id_base = "client";
  bar.busy = app.busy;
  // With "Ready" as the status text and two queued locks this gives "Ready · 2 lock(s) queued". It
  // is used only while nothing runs; during work the task labels take its place and the queue's
  // length is not shown.
  const std::string status_line =
      app.lock_queue.empty() ? app.status_text
                             : fmt::format("{} · {} {}", app.status_text, app.lock_queue.size(), kLocksQueued.in(pt));
  std::string main_text;
  std::string hover;
  if (!app.busy) {
    main_text = status_line;
    hover = fmt::format("{}: {}", kStatusIdle.in(pt), status_line);
  } else if (app.busy_labels.empty()) {
    // Work can be in progress without a label, and front() on an empty list would be undefined, so
    // this case has to come before the two that read the labels.
    main_text = std::string(kWorking.in(pt));
    hover = fmt::format("{}: {}", kCurrentTask.in(pt), kWorking.in(pt));
  } else if (app.busy_labels.size() == 1) {
    main_text = app.busy_labels.front();
    hover = fmt::format("{}: {}", kCurrentTask.in(pt), app.busy_labels.front());
  } else {
    // The bar names the first task and counts the others, while the hover text lists them all:
    // tasks A, B and C give "A (+2)" and "Current tasks (3): A · B · C".
    main_text = fmt::format("{} (+{})", app.busy_labels.front(), app.busy_labels.size() - 1);
    hover = fmt::format("{} ({}): {}", kCurrentTasks.in(pt), app.busy_labels.size(),
                        fmt::join(app.busy_labels, " · "));
  }
  bar.activity_text = main_text;
  bar.activity_hover = hover;
  const ConnectionBadge connection = connection_badge(app);
  bar.status_text = connection.text;
  bar.status_tone = connection.tone;
  bar.status_hover = connection.hover;
  bar.status_sizing_text = kOnlineText;
  const std::string theme_label = vesk_welmo_common::studio::theme_status_label(app.appearance, pt);
  bar.theme_label = theme_label;
  bar.backend_name = env.backend_name;
  bar.version_text = kVersionText;
  bar.portuguese = pt;
  std::string dir;
  std::string dir_hover;
  // Without a workspace the folder fields stay unset. When the folder's name could not be had, the
  // whole root stands in for it, and the hover text has the full path in either case.
  if (app.workspace_root) {
    dir = folder.value_or(*app.workspace_root);
    dir_hover = fmt::format("{} — {}", *app.workspace_root, kOpenFolder.in(pt));
    bar.workspace_dir = dir;
    bar.workspace_dir_hover = dir_hover;
  }
  const auto clicks = vesk_welmo_common::widgets::status_bar(env.ctx, theme, bar, env.measurer);
  if (clicks.theme) {
    // Opens settings on its first tab and closes the about box and the palette, so that neither
    // stays open over it.
    app.settings_tab = 0;
    app.settings_open = true;
    app.appearance.about_open = false;
    app.palette.open = false;
  }
  if (clicks.version) app.appearance.about_open = true;
  // The workspace is tested again because the root is dereferenced here, whatever the bar reports.
  if (clicks.folder && app.workspace_root) open_folder(app, *app.workspace_root);
}

// ---- activity rail and pages ----

void draw_rail(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  // Drawn before dispatch_page, so a clicked group's page already appears in this frame. The
  // rail's own highlight was computed before the click and follows in the next one.
  const bool pt = app.portuguese;
  ShortcutView view = view_of(app);
  const auto selected = rail_selection(view);
  // One entry for each group, in the order of kRailGroupTexts. An entry without a value means no
  // dot; a value is the tone of the dot. Only the first and the fourth group can have one, from
  // pending changes or conflicts and from locks or shelves.
  const std::optional<std::uint8_t> badges[kRailGroups] = {
      changes_badge(!app.conflicts.empty(), app.status && !app.status->changes.empty()),
      std::nullopt,
      std::nullopt,
      team_badge(!app.locks.empty(), !app.shelves.empty()),
      std::nullopt,
  };
  std::array<vesk_welmo_common::widgets::RailItem, kRailGroups> groups;
  for (std::size_t i = 0; i < kRailGroups; ++i) {
    const RailText& text = kRailGroupTexts[i];
    groups[i].id = text.id;
    groups[i].label = text.label.in(pt);
    groups[i].hover = text.hover.in(pt);
    groups[i].icon = text.icon;
    groups[i].dot = badges[i].has_value();
    groups[i].dot_color = badges[i] ? status_colour(theme, *badges[i]) : 0;
    groups[i].active = selected[i];
  }
  const std::array<vesk_welmo_common::widgets::RailItem, 1> bottom{{{kRailSettings.id, kRailSettings.label.in(pt),
                                                                     kRailSettings.hover.in(pt), kRailSettings.icon,
                                                                     false, 0, app.settings_open, true}}};
  const auto result =
      vesk_welmo_common::widgets::activity_rail(env.ctx, theme, "vesk_client_activity_bar", groups, bottom, env.measurer);
  if (result.top_clicked) {
    // The click is applied to the local view first, by the same kind of navigation rule the
    // shortcuts use, and then copied back whole. The settings item only flips its flag and leaves
    // the page underneath as it was.
    rail_group_clicked(view, result.top_index);
    set_view(app, view);
  }
  if (result.bottom_clicked) app.settings_open = !app.settings_open;
}

// The order of the tests is the precedence. Settings come first so that they can be opened before
// signing in; the sign-in stage then hides both work areas, whatever page or mode is still stored.
void dispatch_page(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme, bool past) {
  if (app.settings_open) {
    ui::preferences::settings_page_scroll(app, env, theme);
  } else if (!past) {
    ui::onboarding::auth_stage_scroll(app, env, theme);
  } else if (app.artist_mode) {
    ui::artist::artist_page(app, env, theme);
  } else {
    ui::engineering::engineering_pages(app, env, theme);
  }
}

// ---- title bar ----

welmo_widgets::basic::ImageSource store_image(ClientApp& app, welmo_text::image_store::ImageStore& images,
                                              std::uint32_t image_id, bool& found) {
  // Builds a source that refers to the image by key in app.frame_images, and fills that entry from
  // the store's current texture, coordinates and size. When the lookup fails the source is still
  // returned, but without a fresh entry, so callers must check found before they draw it.
  welmo_widgets::basic::ImageSource source;
  source.tag = welmo_widgets::basic::ImageSource::Tag::Registered;
  source.image.key = image_id;
  source.image.registry = &app.frame_images;
  found = false;
  if (auto info = images.lookup(image_id)) {
    app.frame_images.entries[image_id] =
        welmo_widgets::basic::ImageEntry{{info->uv.u_min, info->uv.v_min, info->uv.u_max, info->uv.v_max}, info->texture, info->w,
                                         info->h};
    found = true;
  }
  return source;
}

void title_bar(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme, const FrameFacts& facts,
               const std::optional<std::string>& folder, std::optional<std::uint32_t> avatar) {
  Context& ctx = env.ctx;
  const bool pt = app.portuguese;
  const float width = ctx.viewport[0];
  const bool workspace = app.workspace_root.has_value();
  const bool past = facts.past_sign_in;

  // With folder "game", branch "main" and base revision 40 the label reads "game · main · r40 ▾".
  // Before a status has arrived it is only the folder's name, and with no folder name it stays
  // empty, which hides the switcher below.
  std::string switcher_label;
  if (folder && app.status) {
    switcher_label = fmt::format("{} · {} · r{} ▾", *folder, app.status->branch_path, app.status->base_rev);
  } else if (folder) {
    switcher_label = fmt::format("{} ▾", *folder);
  }
  // With base revision 40 and server head 43 this is 3, and the button reads "Get Latest (+3)".
  // The revisions are unsigned, so a head below the base would wrap to a huge number; the
  // comparison leaves 0 in that case, and also when the head is not known.
  std::uint64_t behind = 0;
  if (app.status && app.status->server_head_rev && *app.status->server_head_rev >= app.status->base_rev)
    behind = *app.status->server_head_rev - app.status->base_rev;

  (void)welmo_widgets::chrome::begin_bar(ctx, "client_studio_titlebar", 36.0f, theme, false, {8, 0, 0, 0}, 6.0f);

  const auto menu = vesk_welmo_common::widgets::icon_button(ctx, theme, "client_compact_menu_btn", AppIcon::Menu,
                                                            ButtonVariant::Pearl, ButtonSize::XLarge,
                                                            app.compact_menu_open, std::nullopt, kMenuTip, env.measurer);
  if (menu.clicked) app.compact_menu_open = !app.compact_menu_open;
  // Stored every frame, open or not, because full_client places the menu at this rectangle right
  // after the title bar and the button moves with the layout.
  app.compact_menu_anchor = menu.rect;

  // What lies between the menu and the caption buttons gives way in a
  // narrow window, cut at its end, so the caption buttons stay on screen.
  welmo_layout::style::LayoutStyle middle;
  middle.mode = welmo_layout::style::LayoutMode::Row;
  middle.height = welmo_layout::style::SizeSpec::percent(100.0f);
  middle.flex_grow = 1.0f;
  middle.flex_shrink = 1.0f;
  middle.flex_basis = welmo_layout::style::SizeSpec::px(0.0f);
  middle.min_width = 0.0f;
  middle.gap = 6.0f;
  middle.align_items = welmo_layout::style::Align::Center;
  middle.overflow_x = welmo_layout::style::Overflow::Hidden;
  (void)ctx.begin_container("client_tb_main", welmo_core::context::WidgetKind::Row, middle,
                            welmo_core::context::kInheritLayer);

  // The product mark's texture is made once, whatever the width.
  const auto mark = vesk_welmo_common::icons::embedded_image_texture(
      app.embedded_images, vesk_welmo_common::icons::kProductMarkImage, env.images);
  // The picture can be missing on two grounds: the embedded image gave no texture, or the store
  // does not find its id. In both cases the record stays marked as not present, and the badge and
  // the title are still drawn.
  if (width >= kBrandWidth) {
    vesk_welmo_common::widgets::ImageRecord brand;
    if (mark.present) {
      bool found = false;
      brand.source = store_image(app, env.images, mark.image_id, found);
      brand.present = found;
      brand.width = mark.width;
      brand.height = mark.height;
    }
    vesk_welmo_common::widgets::brand_badge(ctx, theme, brand, "cli_tb_brand", 20.0f, env.measurer);
    title_label(ctx, theme, "Vesk Client", env.measurer);
  }

  // The button's rectangle is the switcher's anchor. When the button is not drawn, the anchor
  // keeps the rectangle of the last time it was.
  if (workspace && past && !switcher_label.empty()) {
    welmo_widgets::basic::ButtonOptions options;
    options.size = 0;
    options.variant = app.switcher_open ? welmo_widgets::basic::ButtonVariant::Accent
                                        : welmo_widgets::basic::ButtonVariant::Glass;
    options.hover_text = kSwitcherTip.in(pt);
    welmo_core::context::Response switcher;
    (void)welmo_widgets::basic::button(switcher, ctx, theme, switcher_label, options, env.measurer);
    if (switcher.clicked) app.switcher_open = !app.switcher_open;
    app.switcher_anchor = switcher.rect;
  }

  (void)welmo_widgets::chrome::window_drag_area(ctx, "client_tb_drag_l", env.maximized, env.measurer);

  if (past) {
    welmo_widgets::chrome::TitleBarOptions centre;
    centre.id = "client_cmd_center";
    // The folder's name serves as the text when there is one. Otherwise the search prompt is shown
    // and marked as a placeholder, so the two fields must be decided by the same test.
    centre.display_text = folder ? std::string_view(*folder) : kSearchCommands.in(pt);
    centre.text_is_placeholder = !folder.has_value();
    centre.shortcut_hint = "Ctrl+K";
    centre.tooltip = kPaletteTip.in(pt);
    centre.preferred_width = width >= kWideCommandCentreWidth ? 340.0f : 220.0f;
    // Uses connection_badge, as the status bar does, so both agree on what counts as online.
    // Signed in with no workspace and no connection, there is no dot at all.
    if (connection_badge(app).online) {
      centre.has_status_dot = true;
      centre.status_dot_colour = status_colour(theme, 1);
    } else if (workspace) {
      centre.has_status_dot = true;
      centre.status_dot_colour = status_colour(theme, 2);
    }
    if (welmo_widgets::chrome::title_bar(ctx, theme, centre, env.measurer).clicked) app.palette.open = true;
  }

  (void)welmo_widgets::chrome::window_drag_area(ctx, "client_tb_drag_r", env.maximized, env.measurer);

  // A signed-in user in a window under 760 wide gets neither branch. The settings button in the
  // other one depends on the sign-in alone, so it stays at any width: the rail, which has the
  // other settings item, is not drawn before sign-in.
  if (workspace && width >= kSyncWidth && past) {
    const std::string sync_label = behind > 0 ? fmt::format("{} (+{})", kGetLatest.in(pt), behind)
                                              : std::string(kGetLatest.in(pt));
    ActionButton sync = ActionButton::make(sync_label)
                            .size(ButtonSize::Compact)
                            .icon(AppIcon::Download)
                            .variant(behind > 0 ? ButtonVariant::Accent : ButtonVariant::Glass)
                            .tooltip(kSyncTip.in(pt));
    // Only Get Latest is tied to app.busy. The refresh button beside it has no such condition.
    if (app.busy) sync = sync.disabled_reason(kWaitReason.in(pt));
    if (vesk_welmo_common::widgets::action_button(ctx, theme, sync, env.measurer).clicked) app.start_sync_to_head();
    if (vesk_welmo_common::widgets::theme_icon_button(ctx, theme, "client_tb_refresh", 28, ButtonVariant::Pearl,
                                                      ButtonSize::XLarge, std::nullopt, kRefreshTip.in(pt),
                                                      env.measurer)
            .clicked)
      app.refresh_workspace();
  } else if (!past) {
    if (vesk_welmo_common::widgets::icon_button(ctx, theme, "client_tb_loggedout_settings", AppIcon::Settings,
                                                ButtonVariant::Pearl, ButtonSize::XLarge, app.settings_open,
                                                std::nullopt, kSettingsTip.in(pt), env.measurer)
            .clicked)
      app.settings_open = !app.settings_open;
  }

  if (width >= kAccountWidth) {
    if (!facts.account) {
      // A single button offers the way to the other screen: back to sign-in from registration or
      // settings, and otherwise on to registration. Both clicks also clear settings_open, because
      // dispatch_page puts settings before the sign-in stage and would go on showing them.
      if (app.register_screen || app.settings_open) {
        const ActionButton sign_in = ActionButton::make(kSignIn.in(pt))
                                         .size(ButtonSize::Compact)
                                         .variant(ButtonVariant::Quiet)
                                         .icon(AppIcon::SignIn)
                                         .tooltip(kSignInTip.in(pt));
        if (vesk_welmo_common::widgets::action_button(ctx, theme, sign_in, env.measurer).clicked) {
          app.register_screen = false;
          app.settings_open = false;
        }
      } else {
        const ActionButton create = ActionButton::make(kCreateAccount.in(pt))
                                        .size(ButtonSize::Compact)
                                        .variant(ButtonVariant::Quiet)
                                        .icon(AppIcon::UserAdd)
                                        .tooltip(kCreateAccountTip.in(pt));
        if (vesk_welmo_common::widgets::action_button(ctx, theme, create, env.measurer).clicked) {
          app.register_screen = true;
          app.settings_open = false;
        }
      }
    } else {
      // The picture is drawn only if its texture is still found in the store. The button with the
      // user's name is drawn in any case, so the profile can be reached without a picture.
      if (avatar) {
        bool found = false;
        const auto source = store_image(app, env.images, *avatar, found);
        if (found) {
          const auto avatar = welmo_widgets::image_view::image_view(
              ctx, theme, "client_tb_avatar", source, 22.0f, 22.0f, welmo_widgets::image_view::ImageFit::Cover,
              welmo_widgets::image_view::kNoTint, 11.0f, env.measurer);
          vesk_welmo_common::widgets::hover_text(ctx, theme, avatar.response, kAvatarTip.in(pt), env.measurer);
          if (avatar.response.clicked) app.profile_modal_open = true;
        }
      }
      welmo_widgets::basic::ButtonOptions options;
      options.size = 0;
      options.variant = welmo_widgets::basic::ButtonVariant::Ghost;
      options.hover_text = kAccountTip.in(pt);
      welmo_core::context::Response account;
      (void)welmo_widgets::basic::button(account, ctx, theme, *facts.account, options, env.measurer);
      if (account.clicked) app.profile_modal_open = true;
    }
  }

  // Closes the clipped middle part first, so the caption buttons are its siblings and are not cut
  // with it. The second end_container closes the bar itself.
  ctx.end_container();
  caption_buttons(ctx, theme, env.maximized, pt, env.measurer);
  ctx.end_container();
}

// The order matters: the title bar writes the anchors and flips the open flags that the two menus
// read next, so a menu opens in the frame of the click and at the button's current place. The
// modal layer and the toasts come after the root is closed and so take no room in its column.
void full_client(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme, std::uint32_t clear_colour,
                 const FrameFacts& facts) {
  Context& ctx = env.ctx;
  const std::optional<std::string> folder = folder_name(app.workspace_root);
  open_root(ctx, "client_root", clear_colour);
  std::optional<std::uint32_t> avatar;
  if (facts.account) avatar = app.fetch_avatar(*facts.account, env.images);
  title_bar(app, env, theme, facts, folder, avatar);
  // The compact menu and the workspace switcher, anchored on their title-bar
  // buttons (device pixels there, logical here), then what they deferred;
  // the mandatory-update panel follows them.
  const auto logical = [&](const welmo_core::context::Box& b) {
    // At a scale of 1.5 a button at 300 device pixels gives an anchor at 200. A scale that is zero
    // or less counts as 1, which avoids the division by zero.
    const float s = ctx.scale > 0 ? ctx.scale : 1.0f;
    return welmo_widgets::overlays::AnchorRect{b[0] / s, b[1] / s, b[2] / s, b[3] / s};
  };
  app.compact_menu(ctx, theme, env.measurer, logical(app.compact_menu_anchor));
  app.workspace_switcher(ctx, theme, env.measurer, logical(app.switcher_anchor));
  app.run_menu_deferred();
  app.mandatory_update_panel(env);
  ctx.begin_container("client_body_row", WidgetKind::Panel, body_row_style(), welmo_core::context::kInheritLayer);
  // The rail needs both the sign-in and a workspace. Without it the page is the row's only
  // content.
  if (facts.past_sign_in && app.workspace_root) draw_rail(app, env, theme);
  dispatch_page(app, env, theme, facts.past_sign_in);
  ctx.end_container();
  draw_status_bar(app, env, theme, folder);
  ctx.end_container();
  app.show_modal(env, theme);
  welmo_widgets::toasts::toasts(app.notifications, ctx, theme, env.dt, env.measurer);
}

// "Vesk — NAME" with the ASCII letters of the dialog's name upper-cased.
std::string dialog_title(const std::optional<std::string>& dialog) {
  // "checkout" gives "Vesk — CHECKOUT". Bytes outside a to z are left alone, so the multi-byte
  // characters of a UTF-8 name stay whole. A missing or empty name gives the product name by
  // itself.
  if (!dialog || dialog->empty()) return "Vesk";
  std::string name = *dialog;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("Vesk — {}", name);
}

void dialog_mode(ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme, std::uint32_t clear_colour) {
  Context& ctx = env.ctx;
  open_root(ctx, "client_dlg_root", clear_colour);
  (void)welmo_widgets::chrome::begin_bar(ctx, "dlg_titlebar", 36.0f, theme, false, {12, 0, 0, 0}, 6.0f);
  title_label(ctx, theme, dialog_title(app.launch.dialog), env.measurer);
  (void)welmo_widgets::chrome::window_drag_area(ctx, "dlg_drag", env.maximized, env.measurer);
  caption_buttons(ctx, theme, env.maximized, app.portuguese, env.measurer);
  ctx.end_container();
  app.mandatory_update_panel(env);
  // The dialog fills what the bar and the panel leave.
  welmo_layout::style::LayoutStyle body = root_style();
  // root_style asks for the full height, which would leave no account of the bar and the panel
  // above. An automatic height with grow and shrink takes the remainder instead.
  body.height = SizeSpec::automatic();
  body.flex_grow = 1.0f;
  body.flex_shrink = 1.0f;
  ctx.begin_container("client_dlg_body", WidgetKind::Panel, body, welmo_core::context::kInheritLayer);
  ui::context_dialog::context_dialog_frame(app, env, theme);
  ctx.end_container();
  ctx.end_container();
  welmo_widgets::toasts::toasts(app.notifications, ctx, theme, env.dt, env.measurer);
}

// Avatar images that arrived become textures, once each; a refused image
// leaves the user's earlier texture.
void register_avatars(ClientApp& app, welmo_text::image_store::ImageStore& images) {
  // The list is taken over whole and the member cleared, since a moved-from vector is valid but
  // not guaranteed to be empty. An image is thus handled in one frame only.
  std::vector<ui::event::AvatarLoaded> arrived = std::move(app.pending_avatars);
  app.pending_avatars.clear();
  for (ui::event::AvatarLoaded& avatar : arrived) {
    // The new texture is registered before the old one is released, so a refusal leaves the map
    // and its texture untouched. The image is square: side is both width and height. Each map
    // value holds the picture's hash first and the texture's id second, and the id is what gets
    // released.
    const welmo_text::image_store::Registered registered = images.insert_rgba8(avatar.side, avatar.side, avatar.rgba);
    if (!registered.ok) continue;
    // The texture it replaces (the drawn default, or an older picture) goes.
    if (auto old = app.avatar_textures.find(avatar.username); old != app.avatar_textures.end())
      (void)images.release(old->second.second);
    app.avatar_textures.insert_or_assign(avatar.username, std::pair{std::move(avatar.hash), registered.image_id});
  }
}

// Previews that arrived go to their side while that side still asks for
// their path; the text view and the artist view mode always follow a
// primary one.
void apply_previews(ClientApp& app, welmo_text::image_store::ImageStore& images) {
  auto arrived = std::move(app.pending_previews);
  app.pending_previews.clear();
  for (auto& [loaded, primary] : arrived) {
    if (!loaded) continue;
    const std::optional<std::string>& wanted = primary ? app.preview_path_a : app.preview_path_b;
    // Loading takes time and the selection can move on meanwhile. If A was asked for and the user
    // has since chosen B, the result for A is dropped here, before a texture is made for it.
    if (!wanted || *wanted != loaded->requested_path) continue;
    preview::PreviewSlot slot = preview::preview_texture_upload(std::move(*loaded), &images);
    if (primary) {
      if (slot.text) app.text_preview_view = app.text_preview_view.with_new_text(*slot.text);
      // A 3d preview sets view mode 2 and audio sets 3. Any other kind resets the mode to 0 only
      // if it was 2 or 3, so another mode survives a change between ordinary files. The kind has
      // to be read before the slot is moved into place below.
      if (slot.kind == "3d") {
        app.artist_view_mode = 2;
      } else if (slot.kind == "audio") {
        app.artist_view_mode = 3;
      } else if (app.artist_view_mode == 2 || app.artist_view_mode == 3) {
        app.artist_view_mode = 0;
      }
      preview::replace_slot(app.preview_a, std::move(slot), &images);
    } else {
      preview::replace_slot(app.preview_b, std::move(slot), &images);
    }
  }
}

}  // namespace client_frame

ConnectionBadge connection_badge(const ClientApp& app) {
  using client_frame::kIdle;
  const bool pt = app.portuguese;
  ConnectionBadge badge;
  const auto& contact = app.server_contact;
  // Being online takes both a loaded status and a last contact that reached the server. With a
  // workspace but without one of these the badge reads "Local"; without a workspace it is idle.
  badge.online = app.status && contact && contact->reached;
  if (badge.online) {
    badge.text = kOnlineText;
    badge.tone = 1;
  } else if (app.workspace_root) {
    badge.text = "Local";
    badge.tone = 4;
  } else {
    badge.text = kIdle.in(pt);
  }
  // Before the first contact there is nothing to tell about the server, so the hover text stays
  // empty.
  if (!contact) return badge;
  const std::int64_t now = now_signed(app);
  const auto at = [&](std::uint64_t seconds) {
    // The times are unsigned and the formatter takes signed ones. Clamping to the largest signed
    // value first keeps an oversized time from turning negative in the cast.
    return welmo::formats::RelativeTime{static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max())), now,
                                        pt};
  };
  const std::string last_answer =
      contact->answered_at == 0
          ? std::string()
          : fmt::format("{}: {}", client_frame::kLastAnswer.in(pt), at(contact->answered_at));
  if (contact->reached) {
    badge.hover = last_answer;
  } else {
    // When the last attempt failed, the time shown first is that of the attempt, and the last
    // answer, if there was one, follows it. The two can lie far apart.
    badge.hover = fmt::format("{}: {}", client_frame::kNotReached.in(pt), at(contact->checked_at));
    if (!last_answer.empty()) badge.hover += fmt::format(" · {}", last_answer);
  }
  return badge;
}

void ClientApp::on_start(std::uintptr_t window, welmo_platform::WindowAlive alive) {
  // The bridge gets the window before any task is submitted, so that work finishing early can
  // already ask for a repaint.
  bridge.set_repaint(window, std::move(alive));
  vesk_client::updater::updater_startup();
  watch_workspace();
  load_lock_queue();
  drain_lock_queue();
  refresh_workspace();
  // Any WELMO_HEADLESS at all, "0" too, keeps a scripted run off the feed.
  if (!vesk_client::updater::auto_update_disabled() && !oslayer::env::variable("WELMO_HEADLESS")) {
    submit({"periodic_update_check", {}, TaskCount::Detached}, [&] {
      bridge.spawn_detached(ui::periodic_update_check(bridge.event_sender(), bridge.wake_handle(), bridge.wake_callback()));
    });
  }
}

void ClientApp::load_lock_queue() {
  if (!workspace_root) {
    lock_queue.clear();
    return;
  }
  // The closure borrows this local by reference and moves it into the task, so it must run before
  // submit returns. The copy also leaves workspace_root itself intact. The same holds for the
  // other tasks started this way.
  std::string root = *workspace_root;
  submit({"task_lock_queue_load", {{"root", root}}, TaskCount::Reads},
         [&] { ui::submit_lock_queue_load(bridge, reads_in_flight, std::move(root)); });
}

void ClientApp::drain_lock_queue() {
  // Queued locks are not sent while a downloaded update is waiting, nor without a workspace.
  if (std::holds_alternative<ui::DownloadedUpdate>(pending_update) || !workspace_root) return;
  // Stamping the time here makes the retry in frame() count from this attempt: after a drain at
  // second 100 the next one comes at 103 at the earliest.
  last_lock_drain_seconds = now_seconds;
  std::string root = *workspace_root;
  submit({"task_lock_queue_drain", {{"root", root}}, TaskCount::Writes},
         [&] { ui::submit_lock_queue_drain(bridge, writes_in_flight, std::move(root)); });
}

void ClientApp::load_conflicts() {
  if (!workspace_root) {
    // Without a workspace the old conflicts are dropped, or the rail would go on showing a badge
    // for a workspace that is no longer open. The task itself is handed no counter of work in
    // flight, unlike the two lock queue tasks.
    conflicts.clear();
    return;
  }
  std::string root = *workspace_root;
  submit({"task_load_conflicts", {{"root", root}}, TaskCount::None},
         [&] { bridge.spawn(ui::task_load_conflicts(bridge.runtime(), std::move(root))); });
}

void ClientApp::frame(welmo::frame::FrameEnv& env) {
  welmo_core::context::Context& ctx = env.ctx;
  icon_atlas.ensure(env.images);
  // The image store belongs to the frame's environment, so the pointer is renewed each frame, and
  // before poll_bridge, so that whatever it handles finds the current store.
  slot_images = &env.images;
  // The clock is read once and the result used for the whole frame, so ages and intervals agree
  // with each other. Setting clock_seconds replaces the system time with a chosen one.
  now_seconds = clock_seconds != nullptr ? clock_seconds() : vesk_client::transport::unix_now_secs();
  poll_bridge();
  start_update_install();
  if (quit_requested)
    ctx.platform_requests.push_back(
        welmo_core::frame_start::PlatformRequest::make(welmo_core::frame_start::kRequestQuit));

  // A queue of lock requests is retried every 3 s at most, while no
  // installer waits or runs.
  const bool update_blocks = std::holds_alternative<ui::DownloadedUpdate>(pending_update) ||
                             std::holds_alternative<UpdateInstalling>(pending_update);
  // If the clock has been set back, say from 100 to 50, the unsigned difference would wrap and
  // look like a very long wait; it counts as 0 instead.
  const std::uint64_t since = now_seconds >= last_lock_drain_seconds ? now_seconds - last_lock_drain_seconds : 0;
  if (!lock_queue.empty() && !update_blocks && since >= 3 && workspace_root) {
    // Stamped before the task is submitted. The queue is still full in the next frames, and
    // without the stamp each of them would submit another drain.
    last_lock_drain_seconds = now_seconds;
    std::string root = *workspace_root;
    submit({"task_lock_queue_drain", {{"root", root}}, TaskCount::Writes},
           [&] { ui::submit_lock_queue_drain(bridge, writes_in_flight, std::move(root)); });
  }
  apply_language_texts();
  client_frame::register_avatars(*this, env.images);
  client_frame::apply_previews(*this, env.images);

  // The preferences are applied on top of the theme that came with the environment, so this has to
  // read env.theme before it is overwritten below.
  const vesk_welmo_common::studio::FrameTheme frame_theme = vesk_welmo_common::studio::theme_from_prefs(appearance, &env.theme);
  vesk_welmo_common::studio::apply_window_backdrop(appearance, ctx, frame_theme.preset);
  const std::uint32_t clear_colour =
      vesk_welmo_common::studio::backdrop_clear_color(appearance, frame_theme.tokens, frame_theme.preset);
  // Everything drawn below, the pages included, takes this frame's theme.
  env.theme = frame_theme.tokens;
  const welmo_theme::tokens::ThemeTokens& theme = env.theme;
  // The appearance's reduced motion too, beside the system's.
  ctx.springs.reduced_motion = ctx.springs.reduced_motion || theme.reduced_motion;

  // Taken before the shortcuts, and passed on to the drawing as well: both work from the same
  // sign-in state and account, even if a shortcut changes something in between.
  const client_frame::FrameFacts facts = client_frame::frame_facts(*this, ctx);
  client_frame::run_shortcuts(*this, ctx, facts);
  if (launch.dialog) {
    client_frame::dialog_mode(*this, env, theme, clear_colour);
  } else {
    client_frame::full_client(*this, env, theme, clear_colour, facts);
  }
  // Outside the choice of mode, so the prompt is available in the full client and in dialog mode
  // alike.
  path_prompt(env, theme);
  // Read after everything is drawn, when the frame's text entries and the focus are settled. The
  // next frame's frame_facts uses it to tell typing from a shortcut, so moving it before the
  // drawing would make that test lag by a frame.
  text_focus_id = focused_text_entry(ctx);
  // The folder listings this frame's trees wait for.
  load_depot_folders();
}

}  // namespace vesk_client_ui::app
