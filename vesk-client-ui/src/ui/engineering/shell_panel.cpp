// The Explorer integration panel: what the shell extension's status says,
// and its install, uninstall and open-workspace actions.

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/local_panels.hpp"
#include "vesk-client-ui/ui/shell_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

namespace shell_panel_impl {

using vesk_welmo_common::icons::AppIcon;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::label_styled;

// The text fields are views and must outlive the tile, which holds for literals and other
// long-lived text. `value` owns its string because it is usually formatted on the spot and a view
// of that temporary would dangle. `icon` is a plain number that status_tile casts to AppIcon.
struct Tile {
  std::string_view id;
  std::string_view icon_id;
  std::uint8_t icon;
  std::uint8_t tone;
  std::string_view label;
  std::string value;
  bool value_hover = false;  // the value is also the label's hover text
};

// Fixes the font, letter spacing and remaining label options, so callers choose just the size and
// colour. The response is returned because status_tile attaches hover text to it.
welmo_core::context::Response plain_label(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                          std::string_view text, float size, std::uint32_t colour,
                                          welmo_layout::text_sizer::TextSizer& measurer) {
  return label_styled(ctx, theme, text, 0, local_layout::twice_scaled(size, theme.text_scale), -0.005f, colour, false,
                      0.0f, 0.0f, measurer);
}

// Draws one card with an icon tile on the left and a label over its value on the right. `share` is
// a percentage of the row's width, 50 for two tiles a row.
void status_tile(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, const Tile& tile, float share,
                 welmo_layout::text_sizer::TextSizer& measurer) {
  LayoutStyle style = local_layout::row(10.0f);
  style.width = SizeSpec::percent(share);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  // A zero basis with grow 1 shares the row's width evenly instead of by content, and the zero
  // minimum width lets a tile with a long value, such as a DLL path, shrink rather than push its
  // neighbour out.
  style.flex_basis = SizeSpec::px(0.0f);
  style.min_width = 0.0f;
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  welmo_widgets::basic::card_container(ctx, theme, tile.id, style, true, [&](Context& c) {
    vesk_welmo_common::widgets::icon_tile(c, theme, tile.icon_id, static_cast<AppIcon>(tile.icon), tile.tone, 34.0f,
                                          measurer);
    LayoutStyle column;
    column.mode = LayoutMode::Column;
    column.gap = 2.0f;
    column.flex_grow = 1.0f;
    column.flex_shrink = 1.0f;
    // The text column needs its own zero minimum too; otherwise a long value could hold the column
    // at its content width inside a card that has shrunk.
    column.min_width = 0.0f;
    const Container text(c, fmt::format("{}_txt", tile.id), WidgetKind::Column, column);
    (void)plain_label(c, theme, tile.label, 12.5f, theme.ink_primary, measurer);
    // The response is kept so the hover text can be tied to the value line rather than to the
    // whole card.
    const auto value = plain_label(c, theme, tile.value, 11.0f, theme.ink_secondary, measurer);
    if (tile.value_hover) vesk_welmo_common::widgets::hover_text(c, theme, value, tile.value, measurer);
  });
}

// The title and the restart flag are copied at the click; the busy label
// goes up before the task is handed over.
void start_shell_task(app::ClientApp& app, std::string_view name) {
  // An owned string, because it is used twice: copied into the task's arguments, then moved into
  // the spawned task. The arguments are built before the callback runs, so the move cannot empty
  // the copy they hold. Each call moves it once, as just one branch is taken.
  std::string title(shell_task_title(app.portuguese));
  const bool restart = app.shell_restart_explorer;
  app.begin_busy_task();
  app.submit({std::string(name), {{"title", title}, {"restart_explorer", restart ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               // The callback captures locals by reference, so it depends on being run before
               // start_shell_task returns. The last branch takes every name that the two tests do
               // not match, so a new action needs its own test here or it would start the
               // uninstall.
               auto& runtime = app.bridge.runtime();
               if (name == "task_shell_install_essential")
                 app.bridge.spawn(task_shell_install_essential(runtime, std::move(title), restart));
               else if (name == "task_shell_install_all")
                 app.bridge.spawn(task_shell_install_all(runtime, std::move(title), restart));
               else
                 app.bridge.spawn(task_shell_uninstall(runtime, std::move(title), restart));
             });
}

}  // namespace shell_panel_impl

// Draws the panel from the app's stored shell status and starts work on a click. The order is
// header row, two rows of tiles, the restart toggle and the action buttons. The toggle is handed
// `app.shell_restart_explorer`, the same flag that start_shell_task reads at the click, so its
// current setting applies to installs and uninstalls alike.
void shell_integration_panel(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, app::ClientApp& app) {
  using namespace shell_panel_impl;
  namespace kit = vesk_welmo_common::widgets;
  const ShellStatus& status = app.shell_status;
  {
    // The enclosing braces close this row before the tiles are drawn; without them the tiles would
    // become children of the header.
    const Container header(ctx, "shell_ext_hdr", WidgetKind::Row, local_layout::row(8.0f));
    (void)vesk_welmo_common::icons::icon(ctx, "shell_ext_ic", static_cast<AppIcon>(25), theme.accent_glacial, 16.0f);
    (void)plain_label(ctx, theme,
                      app.localized("Windows Explorer Icons & Right-Click Menu",
                                    "Ícones e Menu de Contexto do Windows Explorer"),
                      13.5f, theme.ink_primary, measurer);
    (void)welmo_widgets::basic::badge(
        ctx, theme,
        status.installed ? app.localized("Installed", "Instalado") : app.localized("Not Installed", "Não Instalado"),
        status.installed ? welmo_widgets::basic::Tone::Success : welmo_widgets::basic::Tone::Neutral, 0.0f, false,
        false, measurer);
  }
  // Decides two things in the table below: whether the DLL tile shows path and size or a dash, and
  // whether it gets hover text. A bare dash therefore has no tooltip.
  const bool has_dll = !status.dll_path.empty();
  // The order matters, because entries are laid out in pairs: platform and overlays on the first
  // row, DLL and menu on the second. The two numbers in each entry are the icon and the tone; for
  // the menu tile the tone switches between 1 and 0 with the registration state.
  const Tile tiles[] = {
      {"shell_tile_platform", "sh_plat_ic", 50, 4, app.localized("Platform", "Plataforma"),
       fmt::format("{} · {}", status.platform, app.localized("Explorer Shell Extension", "Extensão Explorer Shell"))},
      {"shell_tile_overlays", "sh_ovl_ic", 24, 1, app.localized("Overlay Icon Slots", "Slots de Ícones"),
       fmt::format("{} {}", status.registry_overlays_count,
                   app.localized("icon slots registered", "slots de ícones registrados"))},
      {"shell_tile_dll", "sh_dll_ic", 48, 2, app.localized("Shell Extension DLL", "DLL da Extensão"),
       has_dll ? fmt::format("{} ({})", status.dll_path, welmo::formats::ByteSize{status.dll_size_bytes})
               : std::string("—"),
       has_dll},
      {"shell_tile_menu", "sh_menu_ic", 40, static_cast<std::uint8_t>(status.registry_context_menu_ok ? 1 : 0),
       app.localized("Right-Click Menu", "Menu de Contexto"),
       std::string(status.registry_context_menu_ok
                       ? app.localized("Registered in Context Menu", "Registrado no Menu de Contexto")
                       : app.localized("Not registered yet", "Ainda não registrado"))},
  };
  // Row 0 takes tiles 0 and 1, row 1 takes tiles 2 and 3. The bound of 2 is tied to the four
  // entries above: adding tiles means changing it as well, and removing one would make the second
  // index run past the array.
  for (std::size_t r = 0; r < 2; ++r) {
    const Container tile_row(ctx, fmt::format("shell_tiles_{}", r), WidgetKind::Row, local_layout::row(10.0f));
    status_tile(ctx, theme, tiles[2 * r], 50.0f, measurer);
    status_tile(ctx, theme, tiles[2 * r + 1], 50.0f, measurer);
  }
  (void)kit::toggle_card(ctx, theme, "shell_restart_tc",
                         app.localized("Restart Windows Explorer Automatically",
                                       "Reiniciar Windows Explorer Automaticamente"),
                         app.localized("Refreshes status icon overlays immediately after install or uninstall",
                                       "Atualiza os ícones de status imediatamente após instalar ou desinstalar"),
                         app.shell_restart_explorer, measurer);

  // Stays open to the end of the function, so the Open Workspace button further down joins the
  // same row as the task buttons.
  const Container buttons(ctx, "shell_ext_actions", WidgetKind::Row, local_layout::row(8.0f));
  struct Action {
    std::string_view label;
    kit::ButtonVariant variant;
    // Passed on as the task name and compared as text in start_shell_task, so both places must
    // spell it alike.
    std::string_view task;
  };
  const Action actions[] = {
      {app.localized("Install Recommended (Essential Icons)", "Instalar Recomendado (Ícones Essenciais)"),
       kit::ButtonVariant::Pearl, "task_shell_install_essential"},
      {app.localized("Install All Icon Slots", "Instalar Todos os Ícones"), kit::ButtonVariant::Glass,
       "task_shell_install_all"},
      {app.localized("Uninstall", "Desinstalar"), kit::ButtonVariant::Danger, "task_shell_uninstall"},
  };
  const std::string_view in_progress = app.localized("Operation in progress...", "Operação em andamento...");
  // `app.busy` is read afresh for each button, as a click handled earlier in the loop may have
  // changed it. In the click test, action_button comes before the busy check, so a button is still
  // drawn while a task is running, just disabled with the reason attached.
  for (const Action& action : actions) {
    kit::ActionButton button = kit::ActionButton::make(action.label).variant(action.variant).size(kit::ButtonSize::Regular);
    if (app.busy) button = button.disabled_reason(in_progress);
    // One task a click: the first clicked this frame wins.
    if (kit::action_button(ctx, theme, button, measurer).clicked && !app.busy) start_shell_task(app, action.task);
  }
  // The workspace test comes first and short-circuits: with no workspace the button is not drawn,
  // and the optional is not dereferenced in the body. This button does not depend on `app.busy`,
  // so the folder can be opened while a shell task runs.
  if (app.workspace_root &&
      kit::action_button(ctx, theme,
                         kit::ActionButton::make(app.localized("Open Workspace", "Abrir Workspace"))
                             .variant(kit::ButtonVariant::Quiet)
                             .size(kit::ButtonSize::Regular)
                             .theme_icon(58),
                         measurer)
          .clicked) {
    const std::filesystem::path root(*app.workspace_root);
    // A failure to open Explorer surfaces as an error toast in the user's language; success needs
    // no message because the window itself appears.
    if (const auto opened = vesk_client::shell::open_in_explorer(root); !opened)
      kit::notifications::push_error(app.notifications, opened.error(), app.portuguese ? 1 : 0);
  }
}

}  // namespace vesk_client_ui::ui::engineering
