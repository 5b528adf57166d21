// The history dialog pages: the revision log as a table, the line-by-line
// blame, and the revision graph (chips, timeline and the selected diff).
// They only read what the loads put into the application state.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "vesk-client-ui/ui/revision_label_row.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/timeline.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_history_detail {

namespace basic = welmo_widgets::basic;

// "{verb} r{}" for the selected revision; a click loads its diff.
void selected_revision_button(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                              std::string_view verb) {
  // Without a selection no button is drawn, so log_dialog and graph_dialog can call this without
  // testing for one first.
  if (!app.selected_revision) return;
  // The caption and the load use this one value: with the verb "Inspect" and revision 42 the
  // button reads "Inspect r42" and a click passes 42 to load_revision_diff.
  const std::uint64_t rev = *app.selected_revision;
  basic::ButtonOptions options;
  options.size = 1;
  options.variant = basic::ButtonVariant::Glass;
  welmo_core::context::Response r;
  if (basic::button(r, ctx, theme, fmt::format("{} r{}", verb, rev), options, measurer).clicked)
    app.load_revision_diff(rev);
}

// The editor takes the whole height of its parent, so it sits in a box
// that fills what the page leaves of the body card.
void text_view(Context& ctx, const ThemeTokens& theme, welmo_widgets::code_editor::CodeEditorState& view,
               std::string_view id, welmo::frame::FrameEnv& host) {
  welmo_layout::style::LayoutStyle box;
  box.mode = welmo_layout::style::LayoutMode::Column;
  box.width = welmo_layout::style::SizeSpec::percent(100.0f);
  // A basis of zero with a grow factor of 1 takes the height from the space left over, not from
  // the text. If the column has 500 px and its other items use 120, the box gets 380 however long
  // the text is.
  box.flex_basis = welmo_layout::style::SizeSpec::px(0.0f);
  box.flex_grow = 1.0f;
  box.flex_shrink = 1.0f;
  (void)ctx.begin_container("", welmo_core::context::WidgetKind::Column, box, welmo_core::context::kInheritLayer);
  // The painter is built on the same measurer that the editor receives, so drawing and layout work
  // from the same text sizes.
  const basic::TextDrawer painter(host.measurer);
  (void)welmo_widgets::code_editor::code_editor(ctx, view, theme, id, host.measurer, painter);
  // Pairs with begin_container above; without it, later widgets would land inside this box.
  ctx.end_container();
}

}  // namespace dialog_history_detail

// Works on a prefix of history and keeps its order. The row count is settled first, so the reserve
// is exact and the index stays in range.
std::vector<GraphTimelineEntry> graph_timeline_entries(std::span<const commands::HistoryRow> history,
                                                       std::int64_t now, bool portuguese) {
  std::vector<GraphTimelineEntry> items;
  // The smaller of the two sizes wins: with three revisions and a larger limit n is 3, and with
  // none the loop does not run.
  const std::size_t n = std::min(history.size(), kGraphTimelineItems);
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const commands::HistoryRow& row = history[i];
    items.push_back({row.message, fmt::format("{}", welmo::formats::RelativeTime{row.timestamp_utc, now, portuguese}),
                     fmt::format("r{} \u00B7 {}", row.rev, row.author),
                     static_cast<std::uint8_t>(row.reverts_rev ? 2 : 4)});
  }
  return items;
}

// The table, the selection and the load button work in that order: a row click stores a revision
// number in app.selected_revision, and the button below reads it in the same pass.
void log_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                welmo::frame::FrameEnv& host) {
  namespace d = dialog_history_detail;
  dialog_page_title(ctx, theme, app.localized("Revision Log", "Histórico de Revisões"), measurer);
  // The model gets pointers into app.history instead of copies, so the history must not be changed
  // while the model is in use. The pointers follow history order, which lets a clicked row number
  // serve as a history index below.
  std::vector<const commands::HistoryRow*> rows;
  rows.reserve(app.history.size());
  for (const commands::HistoryRow& row : app.history) rows.push_back(&row);
  ui::table_models::HistoryRowsModel model(std::move(rows), app::now_signed(app), app.portuguese);
  const welmo_table::table::MegaTableResponse response =
      welmo_table::table::mega_table(app.history_table, ctx, theme, model, host.measurer);
  // The optional is tested before it is read, and the index is then checked against the history
  // size. The stored value is the revision and not the row: a click on row 5 selects
  // app.history[5].rev.
  if (response.row_clicked && *response.row_clicked < app.history.size())
    app.selected_revision = app.history[*response.row_clicked].rev;
  d::selected_revision_button(app, ctx, theme, measurer, app.localized("Load Diff", "Carregar Diff"));
}

// Shows app.blame_view and starts its reload for target. The editor is drawn whether or not the
// button was clicked, so the present text stays up when a reload begins.
void blame_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view target, welmo::frame::FrameEnv& host) {
  namespace d = dialog_history_detail;
  if (title_with_button(ctx, theme, measurer, "dlg_blame_top",
                        app.localized("Line-by-Line Blame", "Autoria Linha por Linha (Blame)"),
                        app.localized("Reload Blame", "Recarregar Blame"))) {
    // An owned copy, because target is only a view and the spawned task gets a string of its own.
    std::string path(target);
    app.begin_busy_task();
    // The parameter list is built from path before submit runs, so the move inside the lambda
    // comes after that use. The lambda captures path by reference and must therefore run before
    // this block ends.
    app.submit({"task_blame_reload", {{"target", path}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_blame_reload(std::move(path))); });
  }
  d::text_view(ctx, theme, app.blame_view, "dlg_blame_ed", host);
}

// The chips, the button, the timeline and the diff share app.history and app.selected_revision.
// Drawing the page loads nothing; a load starts from a click on the button.
void graph_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  welmo::frame::FrameEnv& host) {
  namespace d = dialog_history_detail;
  dialog_page_title(ctx, theme, app.localized("Revision DAG & Diff", "Grafo de Revisões & Diff"), measurer);
  revision_label_row::revision_label_row(ctx, theme, app.history, app.selected_revision, measurer);
  d::selected_revision_button(app, ctx, theme, measurer, app.localized("Inspect", "Inspecionar"));
  // Kept in a named local until the timeline has been drawn, because the items below are filled
  // from its strings.
  const std::vector<GraphTimelineEntry> entries =
      graph_timeline_entries(app.history, app::now_signed(app), app.portuguese);
  // An empty history leaves out the timeline widget altogether, while the diff below is still
  // drawn.
  if (!entries.empty()) {
    std::vector<welmo_widgets::timeline::TimelineItem> items;
    items.reserve(entries.size());
    for (const GraphTimelineEntry& e : entries)
      items.push_back({.description = e.detail, .time = e.time, .title = e.title,
                       .icon = welmo_widgets::timeline::kTimelineNoIcon, .tone = e.tone});
    (void)welmo_widgets::timeline::timeline(ctx, theme, "dlg_graph_timeline", items, measurer);
  }
  d::text_view(ctx, theme, app.revision_diff_view, "dlg_graph_diff", host);
}

}  // namespace vesk_client_ui::ui::context_dialog
