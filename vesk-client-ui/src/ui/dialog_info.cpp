// The info dialog page: the display target's repository metadata.
#include <array>
#include <string>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/property_list.hpp"

namespace vesk_client_ui::ui::context_dialog {

// Draws a page title with a small button beside it and returns true in the pass where that button
// is clicked. The caller decides what the click does. row_id names the container, so two such rows
// on one page need different ids.
bool title_with_button(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       welmo_layout::text_sizer::TextSizer& measurer, std::string_view row_id, std::string_view title,
                       std::string_view button) {
  namespace basic = welmo_widgets::basic;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.gap = 8.0f;
  row.align_items = welmo_layout::style::Align::Center;
  (void)ctx.begin_container(row_id, welmo_core::context::WidgetKind::Row, row, welmo_core::context::kInheritLayer);
  dialog_page_title(ctx, theme, title, measurer);
  basic::ButtonOptions options;
  options.size = 1;
  options.variant = basic::ButtonVariant::Ghost;
  welmo_core::context::Response r;
  // The click is kept in a local because the row has to be closed before returning; an early
  // return here would leave the container open for the widgets that follow.
  const bool clicked = basic::button(r, ctx, theme, button, options, measurer).clicked;
  ctx.end_container();
  return clicked;
}

// The refresh button is drawn before the metadata is tested, so a load can be started while the
// page still shows its loading text.
void info_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view target) {
  namespace basic = welmo_widgets::basic;
  // Never disabled and not guarded: every click is one more load.
  if (title_with_button(ctx, theme, measurer, "dlg_info_top",
                        app.localized("Repository Node Info", "Informações do Nó no Repositório"),
                        app.localized("Refresh Info", "Atualizar Info"))) {
    // target is a view, so the path is copied into a string that can be moved into the task.
    std::string path(target);
    app.begin_busy_task();
    // The submitted parameters take their value from path before the lambda moves it. The capture
    // is by reference, so the lambda has to run while this block is still active.
    app.submit({"task_info_dialog_refresh", {{"target", path}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_info_dialog_refresh(std::move(path))); });
  }

  // An empty node_info means there is nothing to show yet. The return keeps the dereference below
  // from running on an empty optional.
  if (!app.node_info) {
    (void)basic::label_styled(ctx, theme, app.localized("Loading node metadata...", "Carregando metadados do nó..."),
                              0, basic::font_size_from(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false,
                              0.0f, 0.0f, measurer);
    return;
  }
  // A reference, not a copy: the views taken from info below depend on app.node_info staying
  // unchanged until the list is drawn.
  const commands::NodeInfo& info = *app.node_info;
  // The formatted texts are named locals so that they live until property_list returns; a row
  // holding a view of a temporary would be left dangling. Revision 42 becomes "r42".
  const std::string rev = fmt::format("r{}", info.rev);
  const std::string created = fmt::format("r{}", info.created_rev);
  const std::string size = vesk_welmo_common::widgets::format_byte_size(info.logical_size);
  // With no lock owner the row shows the localized "Unlocked" text instead of being left out, so
  // the list keeps the same rows for every node.
  const std::string_view owner = info.lock_owner ? std::string_view(*info.lock_owner)
                                                 : app.localized("Unlocked", "Destravado");
  // The array size has to follow the number of rows: a ninth row does not compile until the 8 is
  // raised, and a removed row would leave an empty one at the end.
  const std::array<welmo_widgets::property_list::PropertyListRow, 8> rows{{
      {app.localized("Path", "Caminho"), info.path},
      {app.localized("Node ID", "ID do Nó"), info.node_id},
      {app.localized("Kind", "Tipo"), info.kind},
      {app.localized("Revision", "Revisão"), rev},
      {app.localized("Created Rev", "Revisão Criada"), created},
      {app.localized("Logical Size", "Tamanho Lógico"), size},
      {app.localized("Lock Owner", "Dono da Trava"), owner},
      {app.localized("Lock Policy", "Política de Trava"), info.lock_policy},
  }};
  const std::array<welmo_widgets::property_list::PropertyListSection, 1> sections{
      {{app.localized("Node Metadata", "Metadados do Nó"), rows}}};
  welmo_widgets::property_list::property_list(ctx, theme, "dlg_info_props", sections, {}, measurer);
}

}  // namespace vesk_client_ui::ui::context_dialog
