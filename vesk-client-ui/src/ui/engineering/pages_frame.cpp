// The engineering pages frame: the stage column, the dispatch on the page,
// and the glue of the Changes, Revision Log and Depot Browser pages.

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/docking.hpp"
#include "ui/page_layout.hpp"

namespace vesk_client_ui::ui::engineering {

using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
namespace notifications = vesk_welmo_common::widgets::notifications;

namespace pages_frame_impl {

// The embedded images the pages' cards draw, loaded once.
constexpr std::array<std::uint8_t, 6> kPageImages{0, 4, 6, 7, 9, 10};
// An index into the embedded images. It is also listed in kPageImages, so engineering_pages has
// asked for it to be loaded before the changes list draws it.
constexpr std::uint8_t kCleanTreeImage = 6;
// Compared with theme.variant cast to an integer, so it has to follow that enum: if the variants
// are renumbered, page_illustration blanks its pictures under another theme.
constexpr std::uint8_t kDarkHighContrastKind = 2;
// The files panel's least height under the composer in a narrow window.
constexpr float kStackedPanelMinHeight = 360.0f;

// Style for a box that takes the space its siblings leave. The zero basis with grow 1 means its
// content does not count towards its starting size, and in a row it stands in for the 100% width,
// so the files panel gets what the composer leaves rather than asking for the full width. No
// height is set, and callers that need one add it.
LayoutStyle fill_rest(LayoutMode mode, float gap) {
  LayoutStyle style;
  style.mode = mode;
  style.width = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.flex_basis = SizeSpec::px(0.0f);
  style.gap = gap;
  return style;
}

// Folder or Terminal on the workspace root; a failure is one notification.
void run_on_root(app::ClientApp& app, vesk_client::shell::ActionResult (*action)(const std::filesystem::path&)) {
  // Without a workspace the click does nothing and shows no message. Both buttons are drawn only
  // when a workspace is open, so this is a guard for other callers.
  if (!app.workspace_root) return;
  if (auto done = action(std::filesystem::path(*app.workspace_root)); !done)
    notifications::push_error(app.notifications, done.error(), app.portuguese ? 1 : 0);
}

// Draws the buttons at the end of the Changes header. changes_page passes it to
// page_section_header as a callback, so the buttons are laid out wherever the header invokes it.
void changes_header_actions(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  const std::string_view busy_reason = app.localized("Operation in progress...", "Operação em andamento...");
  ActionButton reconcile = ActionButton::make(app.localized("Reconcile...", "Reconciliar..."))
                               .size(ButtonSize::Compact)
                               .icon(AppIcon::Refresh)
                               .tooltip(app.localized("Scan disk for offline edits, new files, deletes, and "
                                                      "BLAKE3-matched renames",
                                                      "Escanear disco por edições offline, novos arquivos, exclusões "
                                                      "e renomeações BLAKE3"));
  // app.busy disables the two buttons that start an operation, this one and Revert Unchanged, and
  // gives both the same reason. Folder and Terminal stay enabled while an operation runs.
  if (app.busy) reconcile = reconcile.disabled_reason(busy_reason);
  if (action_button(ctx, theme, reconcile, env.measurer).clicked) app.start_offline_scan();
  ActionButton revert = ActionButton::make(app.localized("Revert Unchanged", "Reverter Iguais"))
                            .variant(ButtonVariant::Quiet)
                            .size(ButtonSize::Compact)
                            .tooltip(app.localized("Revert files whose bytes still match the base revision",
                                                   "Reverter arquivos cujo conteúdo ainda é igual à revisão base"));
  if (app.busy) revert = revert.disabled_reason(busy_reason);
  if (action_button(ctx, theme, revert, env.measurer).clicked) app.start_revert_unchanged();
  if (action_button(ctx, theme,
                    ActionButton::make(app.localized("Folder", "Pasta"))
                        .variant(ButtonVariant::Quiet)
                        .size(ButtonSize::Compact)
                        .icon(AppIcon::FolderOpenAlt),
                    env.measurer)
          .clicked)
    run_on_root(app, vesk_client::shell::open_in_explorer);
  if (action_button(ctx, theme,
                    ActionButton::make("Terminal").variant(ButtonVariant::Quiet).size(ButtonSize::Compact),
                    env.measurer)
          .clicked)
    run_on_root(app, vesk_client::shell::open_terminal);
}

// The clean-tree illustration as the changes list draws it; absent under
// the dark high-contrast theme or without the image.
vesk_welmo_common::widgets::ImageRecord clean_tree_image(app::ClientApp& app, welmo::frame::FrameEnv& env,
                                                         const ThemeTokens& theme) {
  return page_illustration(app, env, theme, kCleanTreeImage);
}

// A file double-clicked in the list: media in artist mode, else its diff.
void open_activated(app::ClientApp& app, const std::string& path) {
  // The path is relative to the workspace. The diff takes it as it is, while open_in_artist_mode
  // first joins it to the workspace root and can fail there with a notification.
  if (!is_media_path(path)) {
    app.start_local_diff(path);
    return;
  }
  open_in_artist_mode(app, path);
}

// Works through the states in order: no workspace gives the start page, no status gives an error
// or a loading card, and otherwise the full page is drawn. Everything after the second early
// return may rely on both app.workspace_root and app.status being set.
void changes_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  if (!app.workspace_root) {
    welmo_widgets::basic::card_container(ctx, theme, "ws_empty_card", fill_column(14.0f, 20.0f), false,
                                         [&](welmo_core::context::Context&) { workspace_start_page(app, env, theme); });
    return;
  }
  // A status already held wins over an error: with both set, the page keeps showing the status.
  // The error strip appears just when there is nothing else to draw, and the loading card when
  // there is neither.
  if (!app.status) {
    if (app.status_error) {
      // The strip receives app as well as these two values. Passing copies keeps the error and the
      // root readable even if an action in the strip resets app.status_error or changes
      // app.workspace_root while it is being drawn.
      const vesk_welmo_common::widgets::ErrorSummary error = *app.status_error;
      const std::string root = *app.workspace_root;
      workspace_error_strip(ctx, 10.0f, theme, app, root, env.measurer, error);
    } else {
      vesk_welmo_common::widgets::loading_card(ctx, theme, "ws_loading_card",
                                               app.localized("Loading workspace...", "Carregando workspace..."), "",
                                               env.measurer);
    }
    return;
  }
  const commands::WorkspaceStatusView& status = *app.status;
  if (app.last_checkout) post_checkout_banner(app, env, theme, app.last_checkout->first, app.last_checkout->second);

  const ChangeCounts counts = change_counts(status);
  // The segments are string views into these two strings, so both must live until the header is
  // drawn. The modified count is shown even at zero, the conflict count is not: 12 changes and no
  // conflicts give "Modified (12)" and "Conflicts".
  const std::string modified =
      fmt::format("{} ({})", app.localized("Modified", "Modificados"), counts.total);
  const std::string conflicts =
      app.conflicts.empty() ? std::string(app.localized("Conflicts", "Conflitos"))
                            : fmt::format("{} ({})", app.localized("Conflicts", "Conflitos"), app.conflicts.size());
  const std::array<std::string_view, 2> segments{modified, conflicts};
  // Segment 0 stands for this page. Choosing segment 1 stores the page number of the conflicts
  // workbench, and the dispatch acts on it the next time it runs; the rest of this page is still
  // drawn in the current frame.
  std::size_t segment = 0;
  if (page_section_header(ctx, theme, "ws_changes_hdr", AppIcon::FolderOpen, app.localized("Changes", "Alterações"),
                          segments, segment, env.measurer, [&] { changes_header_actions(app, env, theme); }) &&
      segment == 1)
    app.page = 6;

  workspace_status_strip(app, env, theme, counts);

  const float width = ctx.viewport[0];
  const bool row = main_split_is_row(width);
  // The list writes a double-clicked path here through a pointer, and it is opened after the split
  // has closed. Opening can switch to artist mode or start a diff, so it waits until the rows are
  // no longer being drawn.
  std::optional<std::string> activated;
  // Taken before the split opens, at the same level of the id stack and from the same label, so
  // that it names the split itself. Computed inside the body or from a changed label, it would no
  // longer find last frame's rectangle, and the stacked panel would stay at its least height.
  const welmo_core::id::WidgetId split_id = ctx.id_stack.labelled_id("ws_studio_main_split");
  // Both layouts run this one body, so the composer and the files panel have the same content side
  // by side and stacked. What differs is the sizes chosen from the viewport width and the
  // container around them.
  auto split_body = [&](welmo_core::context::Context&) {
    {
      LayoutStyle composer;
      composer.mode = LayoutMode::Column;
      composer.padding = {12.0f, 12.0f, 12.0f, 12.0f};
      // A width means the composer is a fixed column as tall as the split. No width means it spans
      // the split and takes the height of its content, which is what makes the stacked layout need
      // scrolling.
      if (const auto w = composer_width(width)) {
        composer.width = SizeSpec::px(*w);
        composer.height = SizeSpec::percent(100.0f);
      } else {
        composer.width = SizeSpec::percent(100.0f);
        composer.height = SizeSpec::automatic();
      }
      // The inputs hold a pointer to the status's changelists, not a copy, so app.status has to
      // stay in place until commit_page is done with them.
      const CommitPageInputs inputs{counts.tracked, counts.untracked.size(), status.base_rev, &status.changelists,
                                    counts.conflicted, counts.untracked, status.head_amended};
      welmo_widgets::basic::card_container(
          ctx, theme, "ws_commit_composer", composer, false,
          [&](welmo_core::context::Context&) { commit_page(app, env, theme, inputs); });
    }

    const std::string query = app.changes_filter_input.buffer.text();
    const std::optional<std::string_view> changelist =
        app.selected_changelist ? std::optional<std::string_view>(*app.selected_changelist) : std::nullopt;
    const std::vector<const ChangeRow*> visible = table_models::filter_change_rows(status.changes, query, changelist);
    const ChangeRow* selected = repair_change_selection(visible, {app.selected_change_path, app.selected_change_row});
    // The list gets a pointer to this copy rather than to the row inside status.changes, so
    // reading the selected row does not depend on that vector staying as it is. No selection
    // becomes a null pointer.
    const std::optional<ChangeRow> selected_copy = selected ? std::optional(*selected) : std::nullopt;

    LayoutStyle panel = fill_rest(LayoutMode::Column, 8.0f);
    panel.height = SizeSpec::percent(100.0f);
    panel.padding = {10.0f, 10.0f, 10.0f, 10.0f};
    if (!row) {
      // Under the composer, as tall as the split shows (last frame's
      // height): the split scrolls down to it, and its rows scroll inside.
      float shown = kStackedPanelMinHeight;
      // The rectangle is in scaled pixels and the style in unscaled ones, hence the division. A
      // split 1200 high at scale 2 gives 600, which is used; one 500 high gives 250, so the
      // minimum of 360 holds. On the first frame there is no rectangle and 360 is used too. The
      // finite check keeps an infinite height out of the layout.
      if (const auto* r = ctx.prev_rect_of(split_id); r != nullptr) {
        const float s = ctx.scale > 0 ? ctx.scale : 1.0f;
        if (std::isfinite(r->rect[3])) shown = std::max(shown, r->rect[3] / s);
      }
      // Growing and shrinking are switched off so that the panel keeps exactly the height computed
      // above. If it could shrink, it would be squeezed into the window and the split would have
      // nothing to scroll.
      panel.flex_grow = 0.0f;
      panel.flex_shrink = 0.0f;
      panel.flex_basis = SizeSpec::automatic();
      panel.height = SizeSpec::px(shown);
    }
    welmo_widgets::basic::card_container(ctx, theme, "ws_files_studio_panel", panel, false,
                                         [&](welmo_core::context::Context& c) {
                                           changes_list(c, theme, env.measurer, app,
                                                        ChangesListArgs{visible, counts.total,
                                                                        selected_copy ? &*selected_copy : nullptr,
                                                                        &activated, clean_tree_image(app, env, theme)});
                                         });
  };
  if (row) {
    // The container is open for as long as this object lives, so the body has to be called inside
    // this block to land in the row.
    const Container split(ctx, "ws_studio_main_split", WidgetKind::Row, fill_rest(LayoutMode::Row, 10.0f));
    split_body(ctx);
  } else {
    // Stacked, the composer keeps its whole height and the list its own:
    // together they are taller than a short window, so the split scrolls.
    LayoutStyle stacked = fill_rest(LayoutMode::Column, 10.0f);
    stacked.height = SizeSpec::percent(100.0f);
    welmo_widgets::basic::scroll_area::scroll_area(ctx, "ws_studio_main_split", theme, stacked, false,
                                                   welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                                                   split_body);
  }
  if (activated) open_activated(app, *activated);
}

void revision_log_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  const std::array<std::string_view, 2> segments{app.localized("Branches & Graph", "Branches & Grafo"),
                                                 app.localized("Revision Log", "Log de Revisões")};
  // Segment 1 stands for this page, and segment 0 leads to the branches graph, which is page 1 in
  // the dispatch.
  std::size_t segment = 1;
  if (page_section_header(ctx, theme, "hist_page_hdr", AppIcon::History, app.localized("History", "Histórico"),
                          segments, segment, env.measurer) &&
      segment == 0)
    app.page = 1;
  page_error_card(app, kHistorySlot, "hist_err_banner", env, theme);

  // Read from the first row, so app.history must be ordered newest first. An empty history gives
  // no value.
  const std::optional<std::uint64_t> newest =
      app.history.empty() ? std::nullopt : std::optional(app.history.front().rev);
  // Stays null when nothing is selected or when the selected revision is not among the loaded
  // rows. This first lookup serves the author and avatar in the strip.
  const commands::HistoryRow* selected_row = nullptr;
  if (app.selected_revision)
    for (const commands::HistoryRow& row : app.history)
      if (row.rev == *app.selected_revision) {
        selected_row = &row;
        break;
      }
  const std::string author = selected_row ? std::string(oslayer::text::trim_unicode_space(selected_row->author))
                                          : std::string();
  // The name was trimmed above, so an author made of spaces counts as none and no avatar is
  // requested for it.
  const std::optional<std::uint32_t> avatar =
      author.empty() ? std::nullopt : app.fetch_avatar(author, env.images);
  // Remembered so that the diff is loaded when the strip changes the selection, not on each frame.
  // Moving from 41 to 42 loads 42; an unchanged or cleared selection loads nothing.
  const std::optional<std::uint64_t> before = app.selected_revision;
  history_revision_strip(app, env, theme, author, avatar);
  if (app.selected_revision && app.selected_revision != before) app.load_revision_diff(*app.selected_revision);

  const std::string filter = history_filter_text(app.history_filter_input.buffer.text());
  // These are pointers into app.history, so the history must not be replaced until the top card
  // has drawn them.
  const std::vector<const commands::HistoryRow*> visible = visible_history(app.history, filter);
  bool clear = false;
  if (!filter.empty()) history_filter_strip(ctx, 8.0f, theme, app, visible.size(), app.history.size(), env.measurer, clear);

  // Re-find the selection: the strip may have moved it.
  selected_row = nullptr;
  if (app.selected_revision)
    for (const commands::HistoryRow& row : app.history)
      if (row.rev == *app.selected_revision) {
        selected_row = &row;
        break;
      }

  // A request made in the top card is held back until both halves of the split are drawn. Loading
  // at once could change the history or the selection under the row pointers still in use.
  std::optional<std::uint64_t> diff_request;
  // The split works on a copy that is stored back at the end, which is how a moved splitter is
  // kept for the next frame. A change made to app.eng_split_vertical in between would be
  // overwritten.
  welmo_widgets::docking::DockLayout layout = app.eng_split_vertical;
  {
    const Container area(ctx, "hist_area", WidgetKind::Column, fill_rest(LayoutMode::Column, 0.0f));
    // The calls have a fixed order: open the area, draw the first pane, the splitter, the second
    // pane, then close the area. The frame returned here belongs to the splitter call, and closing
    // must come before the container around it ends.
    const auto frame = welmo_widgets::docking::dock_area(layout, ctx, "hist_split");
    history_top_card(app, env, theme, visible, diff_request);
    // The filter is emptied after the top card is drawn, so the strip's counts and the listed rows
    // agree within this frame. The full list returns on the next one.
    if (clear) app.history_filter_input.set_text("");
    (void)layout.splitter(ctx, theme, env.measurer, frame);
    // Read after the splitter has run, so a collapse made in this frame already hides the preview.
    if (!layout.collapsed) revision_diff_preview(app, env, theme, selected_row, newest);
    welmo_widgets::docking::dock_area_end(layout, ctx);
  }
  app.eng_split_vertical = layout;
  if (diff_request) app.load_revision_diff(*diff_request);
}

void depot_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  const std::array<std::string_view, 2> segments{app.localized("Depot Browser", "Navegador Depot"),
                                                 app.localized("Media Studio", "Estúdio de Mídia")};
  std::size_t segment = 0;
  // Unlike the other headers, this one leaves app.page alone: the second segment turns on artist
  // mode, and the depot stays the selected engineering page.
  if (page_section_header(ctx, theme, "assets_depot_hdr", AppIcon::Layers, "Assets", segments, segment,
                          env.measurer) &&
      segment == 1)
    app.artist_mode = true;

  const DepotCounts counts = app.depot_entry_counts();
  const std::string breadcrumb = depot_breadcrumb(app.depot_selected_path);
  depot_header(app, env, theme, breadcrumb, counts);
  page_error_card(app, kDepotSlot, "depot_err_banner", env, theme);
  // Fills the rows when entries are present but none has been listed yet. It must run before
  // depot_browser draws them. The filter has to be blank, because with a filter typed an empty
  // list may simply mean no match, and the filter would then be applied again on each frame.
  if (app.depot_rows.empty() && !app.depot_entries.empty() &&
      oslayer::text::trim_unicode_space(app.depot_filter_input.buffer.text()).empty())
    app.apply_depot_filter();

  // Same copy and write-back as in revision_log_page, but on the depot's own split state, so the
  // two pages keep separate splitter positions.
  welmo_widgets::docking::DockLayout layout = app.eng_split_a;
  {
    const Container area(ctx, "depot_area", WidgetKind::Row, fill_rest(LayoutMode::Row, 0.0f));
    const auto frame = welmo_widgets::docking::dock_area(layout, ctx, "depot_split");
    depot_browser(app, env, theme);
    (void)layout.splitter(ctx, theme, env.measurer, frame);
    if (!layout.collapsed) file_details_panel(app, env, theme);
    welmo_widgets::docking::dock_area_end(layout, ctx);
  }
  app.eng_split_a = layout;
}

}  // namespace pages_frame_impl

vesk_welmo_common::widgets::ImageRecord page_illustration(app::ClientApp& app, welmo::frame::FrameEnv& env,
                                                          const ThemeTokens& theme, std::uint8_t image) {
  // An empty record stands for "no picture". Callers pass it on as it is instead of testing the
  // theme themselves.
  if (static_cast<std::uint8_t>(theme.variant) == pages_frame_impl::kDarkHighContrastKind) return {};
  return embedded_image_record(app, env, image);
}

void open_in_artist_mode(app::ClientApp& app, std::string_view path) {
  if (!app.workspace_root) return;
  // The join can refuse a path. The error is then shown and none of the artist state below is
  // touched, so the current preview stays.
  auto local = join_workspace_path(*app.workspace_root, path);
  if (!local) {
    notifications::push_error(app.notifications, local.error(), app.portuguese ? 1 : 0);
    return;
  }
  app.preview_path_a = local->string();
  // Setting the path alone does not ask for a load; this flag does, also when the same file is
  // opened again. The view mode is reset as well, so a mode left from earlier use does not carry
  // over.
  app.reload_a = true;
  app.artist_mode = true;
  app.artist_view_mode = 0;
}

void engineering_pages(app::ClientApp& app, welmo::frame::FrameEnv& env, const ThemeTokens& theme) {
  using namespace pages_frame_impl;
  // Runs before the dispatch so that the images are requested before a page draws them. An image
  // newly used by a page has to be added to kPageImages.
  vesk_welmo_common::icons::preload_embedded_images(app.embedded_images, kPageImages, env.images);
  const Container stage(env.ctx, "eng_stage", WidgetKind::Column, fill_column(10.0f, 14.0f));
  // These numbers are the values that the headers of the pages write to app.page, such as 6 for
  // conflicts and 8 for the VFS page. Renumbering a case means changing those assignments too. An
  // unknown number falls back to the Changes page.
  switch (app.page) {
    case 0: changes_page(app, env, theme); break;
    case 1: branches_graph_scroll(app, env, theme); break;
    case 2: revision_log_page(app, env, theme); break;
    case 3: depot_page(app, env, theme); break;
    case 4: shelves_wip_page(app, env, theme); break;
    case 5: binary_locks_page(app, env, theme); break;
    case 6: conflicts_workbench(app, env, theme); break;
    case 7: ignore_rules_page(app, env, theme); break;
    case 8: vfs_page(app, env, theme); break;
    case 9: settings_body_embedded(app, env, theme); break;
    default: changes_page(app, env, theme); break;
  }
}

}  // namespace vesk_client_ui::ui::engineering
