// The log dialog page: the revision history as a table and the diff load
// of the selected revision.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/basic/button.hpp"

namespace vesk_client_ui::ui::context_dialog {

// Returns without drawing when no revision is selected. Otherwise the number is copied once, so
// the caption and the diff load cannot differ: "Load Diff" with revision 7 gives "Load Diff r7".
void selected_revision_button(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                              std::string_view verb) {
  if (!app.selected_revision) return;
  const std::uint64_t rev = *app.selected_revision;
  welmo_widgets::basic::ButtonOptions options;
  options.size = 1;
  options.variant = welmo_widgets::basic::ButtonVariant::Glass;
  welmo_core::context::Response r;
  if (welmo_widgets::basic::button(r, ctx, theme, fmt::format("{} r{}", verb, rev), options, measurer).clicked)
    app.load_revision_diff(rev);
}

void log_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                welmo::frame::FrameEnv& host) {
  dialog_page_title(ctx, theme, app.localized("Revision Log", "Histórico de Revisões"), measurer);
  // Pointers to the history rows, in history order, spare copying them. app.history must stay
  // unchanged while the model uses them.
  std::vector<const commands::HistoryRow*> rows;
  rows.reserve(app.history.size());
  for (const commands::HistoryRow& row : app.history) rows.push_back(&row);
  ui::table_models::HistoryRowsModel model(std::move(rows), app::now_signed(app), app.portuguese);
  const welmo_table::table::MegaTableResponse response =
      welmo_table::table::mega_table(app.history_table, ctx, theme, model, host.measurer);
  // The row number is used only if it is present and within the history; what gets stored is that
  // row's revision number, not its index.
  if (response.row_clicked && *response.row_clicked < app.history.size())
    app.selected_revision = app.history[*response.row_clicked].rev;
  // Comes after the selection is updated, so a row clicked in this pass already appears in the
  // button's caption.
  selected_revision_button(app, ctx, theme, measurer, app.localized("Load Diff", "Carregar Diff"));
}

}  // namespace vesk_client_ui::ui::context_dialog
