// The changes list of the Changes page: its header, search and actions on
// the selected file, the rows as a list (up to 400) or as the data table,
// the empty states and the local diff panel under it.

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/table_models.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/entry_fields.hpp"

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
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::IdScope;
using welmo_widgets::basic::label_styled;

namespace changes_list_impl {

// These two values are the ones this file passes as the fourth argument of label_styled.
constexpr std::uint16_t kListRegular = 0;
constexpr std::uint16_t kListSemibold = 2;

// The common base of the rows here: full width, height from the content, children centred
// vertically. Callers adjust the returned copy, as action_row does with wrap and change_row with
// padding.
LayoutStyle row_style(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Row;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::automatic();
  style.gap = gap;
  style.align_items = welmo_layout::style::Align::Center;
  return style;
}

// An empty container that takes the free width of its row and so pushes what follows to the far
// end. It draws nothing, but it needs an id of its own among its siblings.
void grow_spacer(Context& ctx, std::string_view id) {
  LayoutStyle spacer;
  spacer.flex_grow = 1.0f;
  ctx.begin_container(id, WidgetKind::Row, spacer, welmo_core::context::kInheritLayer);
  ctx.end_container();
}

// Takes the button by value and returns it unchanged when there is no reason, so a builder chain
// can be wrapped without a separate if for each action.
ActionButton with_reason(ActionButton button, const std::optional<std::string_view>& reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

// A task record of the add of one listed path, as the bar's Add and a row's
// "+ Add" hand it to the bridge.
void start_add(app::ClientApp& app, std::string_view path, bool from_row) {
  if (!app.workspace_root) return;
  // The busy label is set before the task is submitted and names the path being added.
  app.begin_busy_owned(busy_path_label(app.localized("Adding", "Adicionando"), path));
  std::string root = *app.workspace_root;
  std::string owned(path);
  std::string title(ui::add_task_title(app.portuguese));
  // The flag selects the record's name here and the task function below; the two have to stay
  // paired.
  app.submit({from_row ? "task_add_file_from_row" : "task_add_files",
              {{"root", root}, {"path", owned}, {"title", title}},
              app::TaskCount::None},
             [&] {
               // Only the chosen branch is evaluated, so the strings are moved once. Both
               // functions must give types that the conditional can unite.
               auto task = from_row ? ui::task_add_file_from_row(app.bridge.runtime(), std::move(root),
                                                                 std::move(owned), std::move(title))
                                    : ui::task_add_files(app.bridge.runtime(), std::move(root), std::move(owned),
                                                         std::move(title));
               app.bridge.spawn(std::move(task));
             });
}

// Unlike the add, this is submitted as a counted write. The counter writes_in_flight and
// update_busy go to submit_lock_selected_changes, which takes the bridge itself, so there is no
// spawn here.
void start_lock(app::ClientApp& app, std::string_view path) {
  if (!app.workspace_root) return;
  app.begin_busy_owned(busy_path_label(app.localized("Locking", "Travando"), path));
  std::string root = *app.workspace_root;
  std::string owned(path);
  std::string title(ui::lock_task_title(app.portuguese));
  app.submit({"task_lock_selected_changes", {{"root", root}, {"path", owned}, {"title", title}}, app::TaskCount::Writes},
             [&] {
               ui::submit_lock_selected_changes(app.bridge, app.writes_in_flight, std::move(root), std::move(owned),
                                                std::move(title), app.update_busy);
             });
}

// A row picked in the list or the table: the selection, and an open diff
// follows it.
void select_row(app::ClientApp& app, std::size_t index, std::string_view path) {
  // Index and path are stored together, but the list highlights by path, so the mark stays with
  // the file when a filter moves it to another position.
  app.selected_change_row = index;
  app.selected_change_path = std::string(path);
  if (app.local_diff_open) app.start_local_diff(std::string(path));
}

// Draws the search field and the actions for the selected file. What is visible or disabled comes
// from changes_actions; this function only maps a click to its effect. selected may be null, so
// each handler that uses the path tests it again.
void action_row(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, app::ClientApp& app,
                const ChangeRow* selected) {
  // Wraps: beside a narrow list the actions move under the search field
  // instead of running past the card's edge.
  LayoutStyle style = row_style(6.0f);
  style.wrap = 1;
  const Container row(ctx, "ws_files_actions", WidgetKind::Row, style);
  (void)welmo_widgets::entry_fields::search_field(ctx, app.changes_filter_input, "ws_status_search", theme,
                                                  static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                  1.0f, measurer);
  const ChangesActions actions = changes_actions(selected, app.busy, app.portuguese);
  // An owned copy, empty when nothing is selected. The handlers below pass it on only after
  // testing selected, so an empty path is not sent.
  const std::string path = selected ? selected->path : std::string();

  if (actions.resolve.visible) {
    const auto r = action_button(ctx, theme,
                                 ActionButton::make(app.localized("Resolve →", "Resolver →"))
                                     .variant(ButtonVariant::Accent)
                                     .size(ButtonSize::Compact)
                                     .icon(AppIcon::Warning),
                                 measurer);
    // The same page number that a row's Resolve Conflict button leads to; the two must change
    // together.
    if (r.clicked) app.page = 6;
  }
  if (actions.add.visible) {
    const auto r = action_button(
        ctx, theme,
        with_reason(ActionButton::make(app.localized("Add", "Adicionar"))
                        .variant(ButtonVariant::Accent)
                        .size(ButtonSize::Compact)
                        .icon(AppIcon::Plus)
                        .tooltip(app.localized("Track this new file so it can be committed",
                                               "Rastrear este arquivo novo para poder commitar")),
                    actions.add.reason),
        measurer);
    if (r.clicked && selected) start_add(app, path, false);
  }
  // Lock and Unlock share one place in the bar and one disabled reason, so exactly one of them is
  // drawn.
  if (actions.unlock) {
    const auto r = action_button(ctx, theme,
                                 with_reason(ActionButton::make(app.localized("Unlock", "Destravar"))
                                                 .size(ButtonSize::Compact)
                                                 .icon(AppIcon::Unlock),
                                             actions.lock.reason),
                                 measurer);
    // Nothing is unlocked here. The path and the force setting are stored as they are at the
    // click, and the confirmation is opened, so a later change of selection does not alter what is
    // being confirmed.
    if (r.clicked && selected) {
      app.pending_unlock_path = path;
      app.pending_unlock_force = app.lock_steal_force;
      app.confirm_unlock_open = true;
    }
  } else {
    const auto r = action_button(
        ctx, theme,
        with_reason(ActionButton::make(app.localized("Lock", "Travar")).size(ButtonSize::Compact).icon(AppIcon::Lock),
                    actions.lock.reason),
        measurer);
    if (r.clicked && selected) start_lock(app, path);
  }
  // True only when the open panel shows the selected file. With the panel on a.txt and b.txt
  // selected, the button is not highlighted and a click loads b.txt; with a.txt selected, the
  // click closes the panel.
  const bool diff_shown = selected && app.local_diff_open && app.local_diff_path == selected->path;
  {
    const auto r = action_button(ctx, theme,
                                 with_reason(ActionButton::make("Diff")
                                                 .variant(diff_shown ? ButtonVariant::Accent : ButtonVariant::Glass)
                                                 .size(ButtonSize::Compact),
                                             actions.diff.reason),
                                 measurer);
    if (r.clicked && selected) {
      if (diff_shown) {
        app.local_diff_open = false;
      } else {
        app.start_local_diff(path);
      }
    }
  }
  {
    const auto r = action_button(
        ctx, theme,
        with_reason(ActionButton::make(app.localized("Copy", "Copiar"))
                        .variant(ButtonVariant::Quiet)
                        .size(ButtonSize::Compact)
                        .icon(AppIcon::Copy)
                        .tooltip(app.localized("Copy repository path to clipboard",
                                               "Copiar caminho do arquivo para a área de transferência")),
                    actions.copy.reason),
        measurer);
    if (r.clicked && selected) (void)copy_path_to_clipboard(app.notifications, path, app.portuguese);
  }
  {
    const auto r = action_button(ctx, theme,
                                 with_reason(ActionButton::make("Explorer")
                                                 .variant(ButtonVariant::Quiet)
                                                 .size(ButtonSize::Compact)
                                                 .icon(AppIcon::FolderOpenAlt),
                                             actions.explorer.reason),
                                 measurer);
    if (r.clicked && selected) reveal_repo_path(app, path);
  }
  {
    const auto r = action_button(ctx, theme,
                                 with_reason(ActionButton::make(app.localized("Revert", "Reverter"))
                                                 .variant(ButtonVariant::Danger)
                                                 .size(ButtonSize::Compact),
                                             actions.revert.reason),
                                 measurer);
    // As with Unlock, the click only records the path and opens a confirmation; the file is not
    // touched here.
    if (r.clicked && selected) {
      app.pending_revert_path = path;
      app.confirm_revert_file_open = true;
    }
  }
  {
    const auto r = action_button(
        ctx, theme,
        with_reason(ActionButton::make(app.localized("Preview", "Visualizar"))
                        .variant(ButtonVariant::Pearl)
                        .size(ButtonSize::Compact)
                        .tooltip(app.localized("Open this file in Artist Media Studio",
                                               "Abrir este arquivo no Estúdio de Mídia Artista")),
                    actions.preview.reason),
        measurer);
    if (r.clicked && selected) open_in_artist_mode(app, path);
  }
}

// Draws the column titles and the line below them. It stands outside the scroll area, so the
// titles stay in place while the rows move.
void list_header(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const app::ClientApp& app) {
  const float scale = theme.text_scale;
  {
    const Container header(ctx, "ws_list_hdr", WidgetKind::Row, row_style(8.0f));
    (void)label_styled(ctx, theme, "Status", kListSemibold, font_size_from(11.0f, scale), 0.0f, theme.ink_secondary,
                       false, 0.0f, 0.0f, measurer);
    // A fixed gap between the first two titles. The growing spacer further on takes the remaining
    // width and pushes the last title to the far end.
    LayoutStyle fixed;
    fixed.width = SizeSpec::px(54.0f);
    ctx.begin_container("ws_hdr_sp1", WidgetKind::Row, fixed, welmo_core::context::kInheritLayer);
    ctx.end_container();
    (void)label_styled(ctx, theme, app.localized("Path", "Caminho"), kListRegular,
                       font_size_from(font_size_from(11.0f, scale), scale), -0.005f, theme.ink_secondary, false, 0.0f,
                       0.0f, measurer);
    grow_spacer(ctx, "ws_hdr_sp2");
    (void)label_styled(ctx, theme, app.localized("Changelist · Lock", "Changelist · Trava"), kListSemibold,
                       font_size_from(11.0f, scale), 0.0f, theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  }
  welmo_widgets::basic::hairline_divider(ctx, theme, measurer);
}

// Draws one file as a clickable row with its own controls. Selection is applied to app directly,
// while add, resolve and activation are only reported through the pointers in args, each of which
// may be null. The index must lie within args.rows.
void change_row(Context& ctx, const ThemeTokens& theme, TextSizer& measurer, const ChangeRowsArgs& args,
                std::size_t i) {
  app::ClientApp& app = *args.app;
  const ChangeRow& change = *args.rows[i];
  LayoutStyle style = row_style(10.0f);
  style.padding = {10.0f, 6.0f, 10.0f, 6.0f};
  // The id is built from the position, so row 3 is "ws_frow_3" whichever file it shows. Padding is
  // set before the container is opened because the style is handed over there.
  const Container row(ctx, fmt::format("ws_frow_{}", i), WidgetKind::Button, style);
  // The row itself is the click target; its controls take their own.
  ctx.set_focusable(row.node);
  const welmo_core::id::WidgetId row_id = ctx.nodes[row.node].id;
  // The row's interaction is taken here, before its controls are drawn, but the response is acted
  // on at the very end.
  const welmo_core::context::Response response = ctx.interact(row_id, row.node, true, false);
  {
    // Compared by path, not by index, so a selection that is no longer in the list highlights
    // nothing.
    const bool selected = app.selected_change_path && *app.selected_change_path == change.path;
    welmo_core::context::Node& n = ctx.nodes[row.node];
    if (selected) {
      n.fill_colour = welmo_widgets::basic::row_tints::with_alpha(theme.accent_ash_pearl, 0x1A);
      n.border_colour = theme.accent_ash_pearl;
      n.border_width = 2.0f;
    } else {
      // Hover changes the fill only of rows that are not selected; a selected row keeps its
      // accent.
      n.fill_colour = ctx.is_hot(row_id) ? theme.glass_surface_2.fill_top : theme.glass_surface_1.fill_top;
      n.border_colour = welmo_widgets::basic::row_tints::with_alpha(theme.border_hairline, 0x2C);
      n.border_width = 1.0f;
    }
    n.text_colour = theme.ink_primary;
    // The style may be absent, so the pointer is tested before the corners are set.
    if (welmo_core::context::NodeStyle* s = ctx.style_mut(row.node)) s->corner_radii = {9.0f, 9.0f, 9.0f, 9.0f};
  }

  const bool untracked = state_is(change.status, "untracked");
  const bool conflicted = state_is(change.status, "conflicted");
  // An untracked file gets no commit switch; its row offers "+ Add" further on instead.
  if (!untracked) {
    const IdScope scope(ctx, fmt::format("chk_{}", i));
    // The switch works on a local copy of the membership, and the set changes only when the switch
    // was activated. Membership is kept by path, so a tick survives filtering and reordering.
    bool on = app.commit_selection.contains(change.path);
    welmo_core::context::Response out;
    const auto sw = welmo_widgets::basic::toggle_switch(out, ctx, theme, "", on,
                                                        welmo_widgets::basic::SwitchOptions::defaults(), measurer);
    // The switch has an empty visible label, so this name is what tells an accessibility tool
    // which file it belongs to.
    ctx.set_accessible_name(sw.node, fmt::format("Select {}", change.path));
    if (sw.activated) {
      if (on) {
        app.commit_selection.insert(change.path);
      } else {
        app.commit_selection.erase(change.path);
      }
    }
  }
  {
    LayoutStyle cell;
    cell.mode = LayoutMode::Row;
    // Width and minimum width are both 88 px, so a short or long status does not shift the columns
    // to its right, even when the row is squeezed.
    cell.width = SizeSpec::px(88.0f);
    cell.min_width = 88.0f;
    const Container status_cell(ctx, "st_col", WidgetKind::Row, cell);
    (void)welmo_widgets::basic::badge(ctx, theme, change.status, status_color(change.status), 0.0f, false, false,
                                      measurer);
  }
  const PathSplit parts = split_change_path(change.path);
  vesk_welmo_common::widgets::file_type_tile(ctx, theme, fmt::format("ft_{}", i), parts.name, 34.0f, measurer);
  path_two_line_label(ctx, 1.0f, parts.folder, parts.name, theme, measurer);
  (void)label_styled(ctx, theme, changelist_label(change.changelist_id), kListSemibold,
                     font_size_from(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, false, 0.0f, 0.0f, measurer);
  // The last column shows one thing, chosen in this order: add, resolve, lock owner, dash. A
  // conflicted file that is also locked therefore shows the Resolve button and not the owner.
  if (untracked) {
    const IdScope scope(ctx, "row_add");
    ActionButton add =
        ActionButton::make(app.localized("+ Add", "+ Adicionar")).variant(ButtonVariant::Pearl).size(ButtonSize::Compact);
    if (app.busy) add = add.disabled_reason(app.localized("Busy...", "Ocupado..."));
    // The path is copied out as a request; changes_list starts the add after all the rows are
    // drawn.
    if (action_button(ctx, theme, add, measurer).clicked && args.add_requested) *args.add_requested = change.path;
  } else if (conflicted) {
    const IdScope scope(ctx, "row_res");
    const auto r = action_button(ctx, theme,
                                 ActionButton::make(app.localized("Resolve Conflict", "Resolver Conflito"))
                                     .variant(ButtonVariant::Danger)
                                     .size(ButtonSize::Compact)
                                     .icon(AppIcon::Warning),
                                 measurer);
    if (r.clicked && args.resolve_requested) *args.resolve_requested = true;
  } else if (change.lock_owner) {
    (void)welmo_widgets::basic::badge(ctx, theme,
                                      fmt::format("{} {}", app.localized("Locked:", "Trava:"), *change.lock_owner),
                                      welmo_widgets::basic::Tone::Warning, 0.0f, false, false, measurer);
  } else {
    (void)label_styled(ctx, theme, "—", kListSemibold, font_size_from(11.5f, theme.text_scale), 0.0f, theme.ink_muted,
                       false, 0.0f, 0.0f, measurer);
  }

  // select_row runs at most once per row and frame, even if a click and a double click arrive
  // together, so an open diff is not started twice. A double click without a click still selects
  // the row before activating it.
  if (response.clicked || response.double_clicked) {
    if (response.clicked) select_row(app, i, change.path);
    if (response.double_clicked && args.activated_path) {
      if (!response.clicked) select_row(app, i, change.path);
      *args.activated_path = change.path;
    }
  }
}

}  // namespace changes_list_impl

// Draws every row of args.rows inside one scroll area, so the cost of a frame grows with the
// length of the list. changes_list sends long lists to the table instead.
void changes_table_rows(Context& ctx, std::string_view scroll_id, const ThemeTokens& theme,
                        const LayoutStyle& scroll_style, welmo_widgets::basic::scroll_bars::ScrollBarMode bar_mode,
                        TextSizer& measurer, const ChangeRowsArgs& args) {
  // Stacked under the composer the list lies in the page's own scroll
  // area: at either end of its rows the wheel goes on to the page.
  const bool nested = !main_split_is_row(ctx.viewport[0]);
  welmo_widgets::basic::scroll_area::scroll_area(ctx, scroll_id, theme, scroll_style, nested, bar_mode, nullptr,
                                    [&](Context& inner) {
                                      for (std::size_t i = 0; i < args.rows.size(); ++i)
                                        changes_list_impl::change_row(inner, theme, measurer, args, i);
                                    });
}

// Shows the diff of app.local_diff_path, which can differ from the current selection. Its title
// and its external tool both use the path read at the top; an unset path gives an empty one.
void local_diff_panel(Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                      welmo_layout::text_sizer::TextMeasurer& painter, app::ClientApp& app) {
  const std::string shown = app.local_diff_path.value_or(std::string());
  LayoutStyle card;
  card.mode = LayoutMode::Column;
  card.width = SizeSpec::percent(100.0f);
  card.flex_grow = 0.45f;
  card.flex_shrink = 1.0f;
  // A zero basis makes the height depend on the growth share alone, not on the length of the diff.
  card.flex_basis = SizeSpec::px(0.0f);
  card.padding = {8.0f, 8.0f, 8.0f, 8.0f};
  card.gap = 6.0f;
  welmo_widgets::basic::card_container(ctx, theme, "ws_local_diff_card", card, false, [&](Context& c) {
    {
      const Container header(c, "ws_local_diff_hdr", WidgetKind::Row, changes_list_impl::row_style(8.0f));
      (void)label_styled(c, theme, fmt::format("{}: {}", app.localized("Local Diff", "Diff Local"), shown),
                         changes_list_impl::kListSemibold, font_size_from(12.0f, theme.text_scale), 0.0f, theme.ink_primary, false, 0.0f,
                         0.0f, measurer);
      changes_list_impl::grow_spacer(c, "ws_local_diff_sp");
      ActionButton external =
          ActionButton::make(app.localized("External Diff", "Diff Externo")).size(ButtonSize::Compact).theme_icon(46);
      if (app.busy) external = external.disabled_reason(app.localized("Busy...", "Ocupado..."));
      // The workspace test guards the dereference below. The external tool is a background task,
      // so the button is disabled while the app is busy.
      if (action_button(c, theme, external, measurer).clicked && app.workspace_root) {
        app.begin_busy_task();
        // Copies owned by this block: the record copies them again, then the lambda moves them
        // into the task.
        std::string root = *app.workspace_root;
        std::string path = shown;
        std::string title(ui::diff_tool_task_title(app.portuguese));
        app.submit({"task_open_diff_tool", {{"root", root}, {"path", path}, {"title", title}}, app::TaskCount::None},
                   [&] {
                     app.bridge.spawn(ui::task_open_diff_tool(std::move(root), std::move(path), std::move(title)));
                   });
      }
      // Closing only clears the flag; the stored path stays. That is why the Diff button tests the
      // flag as well as the path before it counts the diff as shown.
      welmo_widgets::basic::ButtonOptions close;
      close.size = 0;
      close.variant = welmo_widgets::basic::ButtonVariant::Ghost;
      welmo_core::context::Response out;
      if (welmo_widgets::basic::button(out, c, theme, app.localized("Close", "Fechar"), close, measurer).clicked)
        app.local_diff_open = false;
    }
    (void)welmo_widgets::code_editor::code_editor(c, app.local_diff_view, theme, "ws_local_diff_ed", measurer,
                                                  welmo_widgets::basic::TextDrawer(painter));
  });
}

// Draws header, action bar, list body and diff panel, in that order. args.rows holds what passed
// the filter and args.total the count before it; comparing them tells a filter without matches
// from a clean tree.
void changes_list(Context& ctx, const ThemeTokens& theme, welmo_layout::text_sizer::TextEngine& engine,
                  app::ClientApp& app, const ChangesListArgs& args) {
  // The same engine object under its narrower type: labels and buttons measure with it, while the
  // table and the diff panel get the engine itself.
  TextSizer& measurer = engine;
  {
    const Container header(ctx, "ws_files_hdr", WidgetKind::Row, changes_list_impl::row_style(8.0f));
    (void)vesk_welmo_common::icons::icon(ctx, "ws_files_ic", AppIcon::FolderOpen, theme.accent_ash_pearl, 16.0f);
    const float scale = theme.text_scale;
    (void)label_styled(ctx, theme, app.localized("Modified & New Files", "Arquivos Modificados e Novos"), changes_list_impl::kListSemibold,
                       font_size_from(font_size_from(13.5f, scale), scale), -0.005f, theme.ink_primary, false, 0.0f,
                       0.0f, measurer);
    changes_list_impl::grow_spacer(ctx, "ws_files_sp");
    (void)welmo_widgets::basic::badge(
        ctx, theme, fmt::format("{} / {}", args.rows.size(), args.total),
        args.total == 0 ? welmo_widgets::basic::Tone::Success : welmo_widgets::basic::Tone::Info, 0.0f, false, false,
        measurer);
    const std::string_view items[] = {app.localized("List View", "Lista"), app.localized("Compact Table", "Tabela")};
    // Any stored value other than 0 is read as the table, so the control gets a valid index of 0
    // or 1. The setting is written back only when the control reports a change.
    std::size_t view = app.changes_view != 0 ? 1 : 0;
    welmo_widgets::basic::SegmentedOptions options;
    options.size = 0;
    if (welmo_widgets::basic::segmented_control(ctx, theme, "ws_view_seg", items, view, options, measurer))
      app.changes_view = static_cast<std::uint8_t>(view);
  }
  // Runs before the body is sized, so closing the diff from the bar takes effect in this frame:
  // the list gets the full share and no panel is drawn.
  changes_list_impl::action_row(ctx, theme, measurer, app, args.selected);

  LayoutStyle body = welmo_widgets::basic::column_style(4.0f, 0);
  // With the diff open the list and the panel grow 0.55 to 0.45 from a zero basis, so 600 px of
  // free height splits into 330 and 270. Alone, the list takes everything.
  body.flex_grow = app.local_diff_open ? 0.55f : 1.0f;
  body.flex_shrink = 1.0f;
  body.flex_basis = SizeSpec::px(0.0f);
  body.height = SizeSpec::automatic();
  {
    const Container wrap(ctx, "ws_status_table_wrap", WidgetKind::Column, body);
    // The row count can force the table even when the list view is chosen. The count is taken
    // after filtering, so narrowing the search can bring the list back.
    if (changes_list_uses_table(app.changes_view, args.rows.size())) {
      // Rebuilt each frame from a copy of the pointers, not of the rows, so the ChangeRow objects
      // must stay alive while the table is drawn.
      table_models::ChangesTableModel model(std::vector<const ChangeRow*>(args.rows.begin(), args.rows.end()));
      const auto table = welmo_table::table::mega_table(app.changes_table, ctx, theme, model, engine);
      if (table.row_clicked) {
        const std::size_t i = *table.row_clicked;
        app.selected_change_row = i;
        // The reported index is checked before it is used on args.rows; one past the end clears
        // the selected path instead of reading beyond the rows.
        if (i < args.rows.size()) {
          app.selected_change_path = args.rows[i]->path;
          if (app.local_diff_open) app.start_local_diff(args.rows[i]->path);
        } else {
          app.selected_change_path.reset();
        }
      }
      // Activation is reported to the caller, not handled here, and only for an index in range and
      // a caller that asked for it.
      if (table.row_double_clicked && *table.row_double_clicked < args.rows.size() && args.activated)
        *args.activated = args.rows[*table.row_double_clicked]->path;
    } else if (!args.rows.empty()) {
      changes_list_impl::list_header(ctx, theme, measurer, app);
      // The rows write their requests into these locals. Acting on them after the scroll area is
      // finished keeps the page and the busy state unchanged while rows are still being drawn.
      bool resolve = false;
      std::optional<std::string> add;
      // The rest of the panel below the header, and no more: its rows scroll.
      LayoutStyle scroll = welmo_widgets::basic::column_style(5.0f, 0);
      scroll.flex_grow = 1.0f;
      scroll.flex_shrink = 1.0f;
      scroll.flex_basis = SizeSpec::px(0.0f);
      // Together with the zero basis this lets the area become shorter than its rows, which is
      // what makes them scroll instead of stretching the panel.
      scroll.min_height = 0.0f;
      changes_table_rows(ctx, "ws_rich_files_scroll", theme, scroll,
                         welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, measurer,
                         ChangeRowsArgs{args.rows, &app, &resolve, &add, args.activated});
      if (resolve) app.page = 6;
      // The last argument marks the add as coming from a row, which selects that record name and
      // task.
      if (add) changes_list_impl::start_add(app, *add, true);
    } else if (args.total != 0) {
      // Reached when files are pending but none passed the filter, so the state offers a way back
      // and does not claim a clean tree.
      const bool clear = vesk_welmo_common::widgets::empty_state(
          ctx, theme, "ws_files_filter_empty", 4,
          app.localized("No files match the current filter", "Nenhum arquivo corresponde ao filtro atual"),
          app.localized("Clear the search query or changelist filter to see all pending files.",
                        "Limpe a busca ou o filtro de changelist para ver todos os arquivos pendentes."),
          app.localized("Clear Filter", "Limpar Filtro"), measurer);
      if (clear) {
        // Both filters are reset, since either of them alone can hide every row.
        app.changes_filter_input.set_text("");
        app.selected_changelist.reset();
      }
    } else {
      (void)vesk_welmo_common::widgets::empty_state_card(
          ctx, theme, "ws_files_empty", args.clean_image,
          app.localized("Working tree is clean", "Diretório de trabalho limpo"),
          app.localized("Edit or drop files into your workspace folder — changes appear here automatically, or click "
                        "Reconcile to scan offline moves.",
                        "Edite ou adicione arquivos na pasta do workspace — alterações aparecem automaticamente ou "
                        "clique em Reconciliar para detectar renomeações."),
          std::nullopt, measurer);
    }
  }
  // Drawn after the body's container has closed, so the panel is its sibling and shares the height
  // with it. The flag is read here again, after the clicks in the list.
  if (app.local_diff_open) local_diff_panel(ctx, theme, measurer, engine, app);
}

}  // namespace vesk_client_ui::ui::engineering
