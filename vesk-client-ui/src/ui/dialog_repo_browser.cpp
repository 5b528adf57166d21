// The repository browser dialog page: the depot listing as a searchable
// folder tree and the selected item's path. It starts no task.
#include <string>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/virtual_views/list_view.hpp"

namespace vesk_client_ui::ui::context_dialog {

void repo_browser_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                         welmo::frame::FrameEnv& host) {
  dialog_page_title(ctx, theme, app.localized("Repository Browser", "Navegador do Repositório"), measurer);
  if (welmo_widgets::entry_fields::search_field(ctx, app.depot_filter_input, "dlg_repo_search", theme,
                                                static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                                measurer))
    app.apply_depot_filter();
  // A search that keeps nothing leaves the rows empty, and this asks again
  // each frame; apply_depot_filter's memo answers an unchanged one at once.
  if (app.depot_rows.empty() && !app.depot_entries.empty()) app.apply_depot_filter();

  const welmo_widgets::basic::TextDrawer painter(host.measurer);
  const welmo_widgets::virtual_views::list_view::ListViewResponse response =
      welmo_widgets::virtual_views::list_view::list_view(app.depot_list, ctx, theme, app.depot_rows, host.measurer,
                                                         &painter);
  engineering::apply_depot_tree_response(app, response.toggled);
  if (app.depot_selected_path)
    (void)welmo_widgets::property_list::property_row(
        ctx, theme, app.localized("Selected Depot Path", "Caminho Selecionado no Depot"), *app.depot_selected_path,
        measurer);
}

}  // namespace vesk_client_ui::ui::context_dialog
