// The Revision Log page's sections: the strip with the search, the selected
// revision's author and actions and the revision chips; the card with the
// revision table beside the timeline; and the diff preview of the selection.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/history_logic.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/revision_label_row.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "welmo-table/table.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/image_view.hpp"
#include "welmo-widgets/timeline.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

namespace history_page_impl {

using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;

constexpr std::uint8_t kCopyThemeIcon = 16;
constexpr float kAvatarSide = 22.0f;

LayoutStyle card_column(float padding, float gap) {
  LayoutStyle style = full_column(gap);
  style.padding = {padding, padding, padding, padding};
  return style;
}

// A card that fills its pane of the split.
LayoutStyle pane_card(LayoutMode mode) {
  LayoutStyle style = card_column(10.0f, 10.0f);
  // Set after card_column, so the caller's mode replaces the one that came with the column style.
  style.mode = mode;
  style.height = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  return style;
}

// A share of the card's width, its full height.
LayoutStyle share(LayoutMode mode, float percent) {
  LayoutStyle style;
  style.mode = mode;
  style.width = SizeSpec::percent(percent);
  style.height = SizeSpec::percent(100.0f);
  // The two shares, 62 and 38, already make 100 percent, and the card adds a gap of 10 between
  // them. Shrinking, with a minimum width of zero, lets them give up that space instead of running
  // past the card.
  style.flex_shrink = 1.0f;
  style.min_width = 0.0f;
  return style;
}

// The sizes passed in on this page come from diff_preview_sizes and already hold the text scale.
void text(Context& ctx, const ThemeTokens& theme, std::string_view s, std::uint16_t weight, float size,
          float spacing, std::uint32_t colour, TextSizer& measurer) {
  (void)welmo_widgets::basic::label_styled(ctx, theme, s, weight, size, spacing, colour, false, 0, 0, measurer);
}

// The lines of a message after its first, one label each, under the
// summary row; nothing for a message of one line.
void revision_message_body(Context& ctx, const ThemeTokens& theme, std::string_view rest,
                           const DiffPreviewSizes& sizes, TextSizer& measurer) {
  while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
  // Checked after the leading line breaks are stripped, so a message that ends in blank lines
  // opens no empty container and adds no extra gap to the card.
  if (rest.empty()) return;
  const Container body(ctx, "hist_diff_message", WidgetKind::Column, full_column(2.0f));
  // Lines may repeat: each takes its place's id, not its text's.
  for (std::uint64_t i = 0; !rest.empty(); ++i) {
    const welmo_widgets::basic::IdScope scope(ctx, i);
    text(ctx, theme, table_models::message_first_line(rest), 0, sizes.author, 0, theme.ink_secondary, measurer);
    // The loop ends only when this leaves nothing, so it relies on message_rest returning a
    // shorter text on each pass.
    rest = table_models::message_rest(rest);
  }
}

void author_avatar(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::uint32_t image) {
  bool found = false;
  const welmo_widgets::basic::ImageSource source = app::client_frame::store_image(app, env.images, image, found);
  // When the store reports no image for this id, nothing is drawn and the author badge stands
  // alone in the row.
  if (!found) return;
  (void)welmo_widgets::image_view::image_view(env.ctx, theme, "hist_author_avatar", source, kAvatarSide, kAvatarSide,
                                              welmo_widgets::image_view::ImageFit::Cover, 0xFFFFFFFFu,
                                              kAvatarSide / 2.0f, env.measurer);
}

}  // namespace history_page_impl

// Draws the search field, then the author, then the actions for the selection. The author and
// avatar are handed in, while the selected revision, the busy flag and the filter text are read
// from app. Without a selection both buttons are left out, but the chips below are still drawn.
void history_revision_strip(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view author,
                            std::optional<std::uint32_t> avatar) {
  using namespace history_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  welmo_widgets::basic::card_container(ctx, theme, "hist_dag_strip", card_column(10.0f, 8.0f), false, [&](Context&) {
    {
      const Container row(ctx, "hist_strip_row", WidgetKind::Row, full_row(8.0f));
      (void)welmo_widgets::entry_fields::search_field(ctx, app.history_filter_input, "hist_search_in", theme,
                                                      static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                      1.0f, measurer);
      if (!author.empty()) {
        // The avatar is tied to the name: with an empty author it is not drawn even when an image
        // id is given.
        if (avatar) author_avatar(app, env, theme, *avatar);
        (void)welmo_widgets::basic::badge(ctx, theme, author, Tone::Neutral, 0, false, false, measurer);
      }
      if (app.selected_revision) {
        // A copy of the number, so the button's text, the load call and the copied label all speak
        // of the same revision throughout this block.
        const std::uint64_t rev = *app.selected_revision;
        // The button keeps a view of its label: the text outlives it.
        const std::string load_label = fmt::format("{} r{}", app.localized("Load Diff", "Carregar Diff"), rev);
        ActionButton load = ActionButton::make(load_label)
                                .variant(ButtonVariant::Pearl)
                                .size(ButtonSize::Regular);
        // The busy state only changes how the button looks and explains itself here; the click is
        // tested against app.busy again below, so a second load isn't started while one runs.
        if (app.busy) load = load.disabled_reason(app.localized("Loading...", "Carregando..."));
        // This button calls the loader directly, unlike the table and the timeline, which only
        // record a revision in diff_request for their caller to act on.
        if (action_button(ctx, theme, load, measurer).clicked && !app.busy) app.load_revision_diff(rev);
        // Serves as both the button's label and the copied text, so the clipboard gets the "r"
        // too: revision 42 is copied as "r42". Like load_label, it must outlive the button that
        // views it.
        const std::string label = fmt::format("r{}", rev);
        if (action_button(ctx, theme,
                          ActionButton::make(label)
                              .variant(ButtonVariant::Quiet)
                              .size(ButtonSize::Regular)
                              .theme_icon(kCopyThemeIcon)
                              .tooltip(app.localized("Copy revision number", "Copiar número da revisão")),
                          measurer)
                .clicked)
          (void)copy_to_clipboard(app.notifications, label, app.localized("Copied", "Copiado"), app.portuguese);
      }
    }
    // The chips are given the whole of app.history, not the filtered rows that the table and
    // timeline receive.
    revision_label_row::revision_label_row(ctx, theme, app.history, app.selected_revision, measurer);
  });
}

// Turns the first rows into timeline items and maps a click back to a revision. Any click on an
// item asks for the diff, even on the revision already selected with its diff loaded, which a
// single click in the table would not do.
void history_timeline(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                      std::span<const commands::HistoryRow* const> rows, std::optional<std::uint64_t>& diff_request) {
  // Kept in a named local until the timeline is drawn, since the items built below are filled from
  // its fields.
  const std::vector<HistoryTimelineEntry> entries =
      history_timeline_entries(rows, app.selected_revision, app::now_signed(app), app.portuguese);
  std::vector<welmo_widgets::timeline::TimelineItem> items;
  items.reserve(entries.size());
  for (const HistoryTimelineEntry& e : entries)
    items.push_back({.description = e.body, .time = e.time, .title = e.heading,
                     .icon = welmo_widgets::timeline::kTimelineNoIcon, .tone = e.tone});
  const std::optional<std::size_t> clicked =
      welmo_widgets::timeline::timeline(env.ctx, theme, "hist_timeline", items, env.measurer);
  // Entries are made from the front of rows in the same order, without skipping any, so the item's
  // index is also the row's index. Filtering or reordering the entries would make a click select
  // the wrong revision.
  if (clicked && *clicked < rows.size()) {
    app.selected_revision = rows[*clicked]->rev;
    diff_request = app.selected_revision;
  }
}

// Draws the table on the left and the scrolling timeline on the right, both over the same rows.
// The timeline writes its click to the selection at once, while the table's clicks are held until
// the card is done. The caller gets at most one revision to load through diff_request, whichever
// side was clicked.
void history_top_card(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                      std::span<const commands::HistoryRow* const> rows, std::optional<std::uint64_t>& diff_request) {
  using namespace history_page_impl;
  auto& ctx = env.ctx;
  // Declared outside the card so that the clicks survive the drawing lambda and can be applied
  // once it has returned.
  HistoryTableClicks clicks;
  welmo_widgets::basic::card_container(ctx, theme, "hist_top_card", pane_card(LayoutMode::Row), false, [&](Context&) {
    {
      const Container table(ctx, "hist_tbl_wrap", WidgetKind::Column, share(LayoutMode::Column, 62.0f));
      // The model gets its own list of pointers, but the rows they point to are not copied. They
      // must stay in place until the table has been drawn and its response read.
      table_models::HistoryRowsModel model(std::vector<const commands::HistoryRow*>(rows.begin(), rows.end()),
                                           app::now_signed(app), app.portuguese);
      const welmo_table::table::MegaTableResponse response =
          welmo_table::table::mega_table(app.history_table, ctx, theme, model, env.measurer);
      // The response's row numbers are used as indexes into rows, so the model must show the rows
      // in the order it was given them.
      clicks = {response.row_clicked, response.row_double_clicked};
      // The cell shows a message's first line; the hover shows all of it.
      if (response.hovered_row && *response.hovered_row < rows.size()) {
        // The bounds test above guards this index. The hover text is added only if the message
        // goes on past its first line, as the cell shows a one-line message already.
        const std::string_view message = rows[*response.hovered_row]->message;
        if (!table_models::message_rest(message).empty())
          vesk_welmo_common::widgets::hover_text_for_node(ctx, theme, table.node, message, env.measurer);
      }
    }
    LayoutStyle timeline = share(LayoutMode::Column, 38.0f);
    // Only the timeline's pane scrolls, and only up and down; content wider than the pane is cut
    // off at its edge.
    timeline.scroll_y = 1;
    timeline.overflow_x = welmo_layout::style::Overflow::Hidden;
    timeline.overflow_y = welmo_layout::style::Overflow::Scroll;
    welmo_widgets::basic::scroll_area::scroll_area(
        ctx, "hist_timeline_scroll", theme, timeline, false,
        welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
        [&](Context&) { history_timeline(app, env, theme, rows, diff_request); });
  });
  // Applied last, so the timeline was drawn with the selection as it stood before this table
  // click, and a table click wins over a timeline click made in the same frame. An empty change
  // list counts as no diff loaded, so a click on the selected row then asks for it again.
  apply_history_table_clicks(rows, clicks, !app.revision_changes.empty(), app.selected_revision, diff_request);
}

// Shows the selected revision's summary and message over the change badges and the diff viewer. A
// null selection drops only the summary and the message: the badges, the copy button and the
// viewer depend on app.revision_changes and app.revision_diff_view, not on the selected row.
void revision_diff_preview(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme,
                           const commands::HistoryRow* selected, std::optional<std::uint64_t> newest) {
  using namespace history_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  const DiffPreviewSizes sizes = diff_preview_sizes(theme.text_scale);
  // Set inside the card's lambda and acted on after it, so the diff's text is fetched and copied
  // once the card is complete.
  bool copy = false;
  welmo_widgets::basic::card_container(ctx, theme, "hist_diff_card", pane_card(LayoutMode::Column), false, [&](Context&) {
    if (selected) {
      const Container row(ctx, "hist_diff_summary", WidgetKind::Row, full_row(8.0f));
      (void)welmo_widgets::basic::badge(ctx, theme, fmt::format("r{}", selected->rev), Tone::Info, 0, false, false,
                                        measurer);
      if (newest == selected->rev)
        (void)welmo_widgets::basic::badge(ctx, theme, "HEAD", Tone::Success, 0, false, false, measurer);
      // An empty message shows as "(no message)" here, and the body below then adds no lines.
      text(ctx, theme, revision_first_line(selected->message), 0, sizes.message, -0.005f, theme.ink_primary, measurer);
      text(ctx, theme,
           fmt::format("{} \u00B7 {}", selected->author,
                       welmo::formats::RelativeTime{selected->timestamp_utc, app::now_signed(app), app.portuguese}),
           1, sizes.author, 0, theme.ink_secondary, measurer);
    }
    // A second test of the same pointer, because the summary row's container has to close first.
    // Inside the block above, the message lines would become items of that row instead of standing
    // beneath it.
    if (selected) revision_message_body(ctx, theme, table_models::message_rest(selected->message), sizes, measurer);
    {
      const Container row(ctx, "hist_diff_row", WidgetKind::Row, full_row(8.0f));
      text(ctx, theme, app.localized("Revision Diff Preview", "Preview de Diff da Revisão"), 2, sizes.title, 0,
           theme.ink_secondary, measurer);
      // Badges stop at kDiffChangeBadges, the same limit more_changes_label subtracts, so the
      // badges shown plus the number in the "+N" label add up to the full count. The two must keep
      // using one constant.
      const std::size_t shown = std::min(app.revision_changes.size(), kDiffChangeBadges);
      for (std::size_t i = 0; i < shown; ++i) {
        const commands::RevisionDiffRow& change = app.revision_changes[i];
        (void)welmo_widgets::basic::badge(ctx, theme, fmt::format("{}: {}", change.change_kind, change.path),
                                          status_color(change.change_kind), 0, false, false, measurer);
      }
      if (const auto more = more_changes_label(app.revision_changes.size(), app.portuguese))
        (void)welmo_widgets::basic::badge(ctx, theme, *more, Tone::Neutral, 0, false, false, measurer);
      copy = action_button(ctx, theme,
                           ActionButton::make(app.localized("Copy Diff", "Copiar Diff"))
                               .variant(ButtonVariant::Quiet)
                               .size(ButtonSize::Compact)
                               .icon(vesk_welmo_common::icons::AppIcon::Copy),
                           measurer)
                 .clicked;
    }
    LayoutStyle viewer;
    viewer.mode = LayoutMode::Column;
    viewer.width = SizeSpec::percent(100.0f);
    // A zero basis with growth gives the viewer the height left under the rows above it. Sized by
    // its content, a long diff would ask for far more room than the card has.
    viewer.flex_basis = SizeSpec::px(0.0f);
    viewer.flex_grow = 1.0f;
    viewer.flex_shrink = 1.0f;
    const Container box(ctx, "hist_diff_viewer_box", WidgetKind::Column, viewer);
    const welmo_widgets::basic::TextDrawer painter(measurer);
    (void)welmo_widgets::code_editor::code_editor(ctx, app.revision_diff_view, theme, "hist_diff_viewer", measurer,
                                                  painter);
  });
  if (copy) {
    // Taken from the viewer's own buffer, so the copy holds the text on display. The notice counts
    // its lines with diff_line_count, which reports 0 for an empty diff.
    const std::string diff = app.revision_diff_view.buffer.text();
    (void)copy_to_clipboard(app.notifications, diff, app.localized("Diff Copied", "Diff Copiado"),
                            fmt::format("{} {}", diff_line_count(diff), app.localized("line(s)", "linha(s)")),
                            app.portuguese);
  }
}

}  // namespace vesk_client_ui::ui::engineering
