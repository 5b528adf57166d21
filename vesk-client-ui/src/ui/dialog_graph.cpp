// The graph dialog page: the newest revisions as chips and a timeline,
// and the diff of the selected one.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/revision_label_row.hpp"
#include "welmo-widgets/timeline.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::context_dialog {

// Builds the timeline entries from the front of history, at most kGraphTimelineItems of them and
// fewer when the history is shorter. An empty history gives an empty vector, which graph_dialog
// takes as the sign to leave the timeline out.
std::vector<GraphTimelineEntry> graph_timeline_entries(std::span<const commands::HistoryRow> history,
                                                       std::int64_t now, bool portuguese) {
  // The same now goes into each RelativeTime, so the ages in one list are measured from one
  // moment. A row with reverts_rev set gets tone 2, the others tone 4.
  std::vector<GraphTimelineEntry> items;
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

// The chips come before the button, so the button reads app.selected_revision as it stands once
// the chip row has run.
void graph_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  welmo::frame::FrameEnv& host) {
  dialog_page_title(ctx, theme, app.localized("Revision DAG & Diff", "Grafo de Revisões & Diff"), measurer);
  revision_label_row::revision_label_row(ctx, theme, app.history, app.selected_revision, measurer);
  selected_revision_button(app, ctx, theme, measurer, app.localized("Inspect", "Inspecionar"));
  const std::vector<GraphTimelineEntry> entries =
      graph_timeline_entries(app.history, app::now_signed(app), app.portuguese);
  // The entries vector outlives the timeline call, so the items stay valid even where they refer
  // to its strings.
  if (!entries.empty()) {
    std::vector<welmo_widgets::timeline::TimelineItem> items;
    items.reserve(entries.size());
    for (const GraphTimelineEntry& e : entries)
      items.push_back({.description = e.detail, .time = e.time, .title = e.title,
                       .icon = welmo_widgets::timeline::kTimelineNoIcon, .tone = e.tone});
    (void)welmo_widgets::timeline::timeline(ctx, theme, "dlg_graph_timeline", items, measurer);
  }
  // Drawn outside the check above, so the diff keeps its place on the page when there is no
  // history.
  dialog_text_view(ctx, theme, app.revision_diff_view, "dlg_graph_diff", host);
}

}  // namespace vesk_client_ui::ui::context_dialog
