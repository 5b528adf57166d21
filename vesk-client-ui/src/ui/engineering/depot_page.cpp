// The Depot Browser page's sections: the header bar with the breadcrumb
// and the listing's summary, the tree card with its search, type filter and
// folder buttons, and the inspector of the selected item with its actions.

#include <array>
#include <string>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/depot_logic.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/notices.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/virtual_views/list_view.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

namespace depot_page_impl {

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
using welmo_widgets::basic::Tone;

constexpr std::uint8_t kInfoTone = 4;
// Theme icons are plain numbers, a set apart from the AppIcon enum: buttons take them through
// theme_icon and an AppIcon through icon, so the two must not be swapped.
constexpr std::uint8_t kFolderThemeIcon = 10;
constexpr std::uint8_t kOpenFolderThemeIcon = 58;
constexpr std::uint8_t kLockThemeIcon = 40;
// Narrower, the search field shows a word or two of what is typed.
constexpr float kDepotSearchMinWidth = 180.0f;
constexpr std::uint8_t kUnlockThemeIcon = 41;

// Shared by the tree card and the inspector. Both get the same grow and shrink factors, so neither
// pane is favoured when room is handed out or taken away.
LayoutStyle pane_card() {
  LayoutStyle style = full_column(10.0f);
  style.padding = {12.0f, 12.0f, 12.0f, 12.0f};
  style.height = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  // A narrow window leaves each pane less than its widest line: what does
  // not fit is cut at the pane's edge, not drawn over the other pane.
  style.min_width = 0.0f;
  style.overflow_x = welmo_layout::style::Overflow::Hidden;
  return style;
}

// What is left of a row or a column.
LayoutStyle rest(LayoutMode mode) {
  LayoutStyle style;
  style.mode = mode;
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  // A zero basis with a grow factor makes the size come from the room left over, not from the
  // content, so a long breadcrumb or path cannot push its neighbours aside. The zero minimum below
  // lets it shrink under the width of its text.
  style.flex_basis = SizeSpec::px(0.0f);
  style.min_width = 0.0f;
  if (mode == LayoutMode::Column) style.width = SizeSpec::percent(100.0f);
  return style;
}

// Marks the button as disabled only when there is a reason. Callers test the same reason again
// next to clicked, so a blocked action does not run whatever the button reports.
ActionButton with_reason(ActionButton button, std::optional<std::string_view> reason) {
  return reason ? button.disabled_reason(*reason) : button;
}

// Builds the rows afresh on each call from one listing row, so the caller must have found an entry
// first; a folder known only by its path has none.
void properties(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, const commands::DepotRow& entry,
                TextSizer& measurer) {
  const bool pt = app.portuguese;
  // The formatted texts are named locals, not temporaries inside the rows, so any view a row takes
  // of them stays valid until property_list has returned. The row and section arrays are kept as
  // locals for the same reason.
  const std::string size = fmt::format("{}", welmo::formats::ByteSize{entry.logical_size});
  const std::string rev = fmt::format("r{}", entry.created_rev);
  using welmo_widgets::property_list::PropertyListRow;
  const std::array identity{
      PropertyListRow{app.localized("Path", "Caminho"), entry.path},
      PropertyListRow{app.localized("Kind", "Tipo"), entry.kind},
      PropertyListRow{app.localized("Size", "Tamanho"), size},
      PropertyListRow{app.localized("Revision", "Revisão"), rev},
  };
  // An entry without a lock owner reads as unlocked. The two policies shown are the effective ones
  // of the entry, turned into words by the shared text functions, where an unknown number gets the
  // default wording.
  const std::array locks{
      PropertyListRow{app.localized("Lock Owner", "Dono da Trava"),
                      entry.lock_owner ? std::string_view(*entry.lock_owner) : app.localized("Unlocked", "Destravado")},
      PropertyListRow{app.localized("Lock Policy", "Política de Trava"), lock_policy_text(entry.effective_lock_policy, pt)},
      PropertyListRow{app.localized("Sync Policy", "Política de Sync"), sync_policy_text(entry.effective_hydration, pt)},
      PropertyListRow{app.localized("Storage State", "Armazenamento"), storage_state_text(entry.evicted, pt)},
  };
  const std::array sections{
      welmo_widgets::property_list::PropertyListSection{app.localized("Identity", "Identidade"), identity},
      welmo_widgets::property_list::PropertyListSection{app.localized("Locks & Sync", "Travas & Sync"), locks},
  };
  welmo_widgets::property_list::property_list(ctx, theme, "depot_node_props", sections, {}, measurer);
}

// Starts the lock task at once, with no confirmation step, unlike unlocking. Without a workspace
// there is no root to lock in, so nothing is started and the busy state is left alone.
void lock_selected(app::ClientApp& app, const std::string& path) {
  if (!app.workspace_root) return;
  std::string root = *app.workspace_root;
  std::string owned = path;
  std::string title(ui::lock_task_title(app.portuguese));
  app.begin_busy_task();
  // The argument list copies root, owned and title before submit is entered; only then may the
  // lambda move the originals into the task. The lambda captures these locals by reference, so it
  // has to run before this function returns and must run no more than once.
  app.submit({"task_file_details_lock", {{"root", root}, {"path", owned}, {"title", title}}, app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_file_details_lock(std::move(root), std::move(owned), std::move(title)));
             });
}

}  // namespace depot_page_impl

// Applies what the list reported after it was drawn. The toggle goes first because opening or
// closing a folder can change the number of rows, and the focus is then checked against the count
// as it stands afterwards. If a collapse leaves 4 rows and the focus is still 7, the old selection
// is kept.
void apply_depot_tree_response(app::ClientApp& app, std::optional<std::uint64_t> toggled) {
  if (toggled && *toggled < app.depot_rows.size()) app.toggle_depot_folder(*toggled);
  // The selection follows the focused row on each call, not only after a click. With no focus the
  // selected path stays as it was.
  if (app.depot_list.focus && *app.depot_list.focus < app.depot_rows.size())
    app.depot_selected_path = app.depot_tree.row_path(*app.depot_list.focus);
}

// The breadcrumb takes the room between the icon and the summary badge, so the badge keeps its
// width and the breadcrumb gives way when the window is narrow.
void depot_header(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme, std::string_view breadcrumb,
                  const DepotCounts& counts) {
  using namespace depot_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  LayoutStyle bar = full_row(10.0f);
  bar.padding = {10.0f, 8.0f, 10.0f, 8.0f};
  welmo_widgets::basic::card_container(ctx, theme, "depot_breadcrumb_bar", bar, false, [&](Context&) {
    vesk_welmo_common::widgets::icon_tile(ctx, theme, "depot_hdr_emb", AppIcon::Layers, kInfoTone, 30.0f, measurer);
    {
      const Container crumb(ctx, "depot_hdr_crumb", WidgetKind::Row, rest(LayoutMode::Row));
      (void)welmo_widgets::basic::label_styled(ctx, theme, breadcrumb, 0,
                                               font_size_from(font_size_from(13.5f, theme.text_scale), theme.text_scale),
                                               -0.005f, theme.ink_primary, false, 0, 0, measurer);
    }
    (void)welmo_widgets::basic::badge(ctx, theme, depot_summary_badge(counts, app.portuguese), Tone::Info, 0, false,
                                      false, measurer);
  });
}

// The toolbar comes first and its actions run at once, before depot_rows is read below, so any
// change they make to the rows already shows in the list drawn in the same pass.
void depot_browser(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  using namespace depot_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  welmo_widgets::basic::card_container(ctx, theme, "depot_tree_card", pane_card(), false, [&](Context&) {
    {
      // Wraps: beside long type labels the search field keeps a usable
      // width and the buttons move to a second line instead of running past
      // the card's edge.
      LayoutStyle bar = full_row(8.0f);
      bar.wrap = 1;
      // A Container holds its place in the layout for as long as the object lives. The braces
      // around the toolbar close it before the notice or the tree is added; without them those
      // would land inside the toolbar row.
      const Container toolbar(ctx, "depot_toolbar", WidgetKind::Row, bar);
      {
        LayoutStyle room = full_row(0.0f);
        // The room carries the fill width and the minimum, and the field merely fills the room.
        // The minimum is what makes the bar wrap: once the field would drop below it, later items
        // go to the next line.
        room.width = SizeSpec::fill(1.0f);
        room.min_width = kDepotSearchMinWidth;
        const Container search(ctx, "depot_search_room", WidgetKind::Row, room);
        if (welmo_widgets::entry_fields::search_field(ctx, app.depot_filter_input, "depot_search", theme,
                                                      static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill),
                                                      1.0f, measurer))
          app.apply_depot_filter();
      }
      // The position of a label is the filter number that gets stored, with 0 for no filter, so
      // both arrays must keep the same order and a new type needs a label in each.
      static constexpr std::array<std::string_view, 5> kTypesEn{"All", "Img", "3D", "Audio", "Txt"};
      static constexpr std::array<std::string_view, 5> kTypesPt{"Todos", "Img", "3D", "Áudio", "Txt"};
      // The control changes this local copy, not the app's filter. The filter is written back, and
      // the rows filtered again, only when the control reports a change; the stored number is
      // clamped in both directions.
      std::size_t type = depot_type_item(app.depot_kind_filter);
      if (welmo_widgets::basic::segmented_control(ctx, theme, "depot_type_seg", app.portuguese ? kTypesPt : kTypesEn,
                                                  type, welmo_widgets::basic::SegmentedOptions{}, measurer)) {
        app.depot_kind_filter = depot_type_item(type);
        app.apply_depot_filter();
      }
      // Looks at the whole listing, not at the visible rows: a search that matches nothing leaves
      // the folder buttons enabled, while a listing that was never loaded disables them.
      const std::optional<std::string_view> empty =
          app.depot_entries.empty() ? std::optional(app.localized("No depot entries loaded yet",
                                                                  "Nenhum arquivo carregado do servidor ainda"))
                                    : std::nullopt;
      // Draws the button and tells whether to act on it. It has to be called on every pass, even
      // when the listing is empty, or the button would vanish from the bar.
      const auto folder_button = [&](std::string_view label) {
        return action_button(ctx, theme,
                             with_reason(ActionButton::make(label).variant(ButtonVariant::Quiet).size(ButtonSize::Regular),
                                         empty),
                             measurer)
                   .clicked &&
               !empty;
      };
      if (folder_button(app.localized("Expand All", "Expandir Tudo"))) app.expand_all_depot();
      if (folder_button(app.localized("Collapse", "Recolher"))) app.collapse_depot();
    }
    // Rows can be missing because nothing is loaded or because the filter hides everything, hence
    // the several hints in the text. The return leaves only the lambda, and since no list response
    // is applied, the selected path survives an empty search result.
    if (app.depot_rows.empty()) {
      (void)welmo_widgets::notices::notice_banner(
          ctx, theme, "depot_empty", 37, app.localized("No depot entries", "Nenhum arquivo no Depot"),
          app.localized("Open a workspace, reload status, or clear the search filter.",
                        "Abra um workspace, recarregue o status ou limpe o filtro de busca."),
          std::nullopt, measurer);
      return;
    }
    // Stays open until the end of the lambda, so the list is laid out inside it and gets the
    // height left under the toolbar.
    const Container tree(ctx, "depot_tree_box", WidgetKind::Column, rest(LayoutMode::Column));
    const welmo_widgets::basic::TextDrawer painter(measurer);
    const welmo_widgets::virtual_views::list_view::ListViewResponse response =
        welmo_widgets::virtual_views::list_view::list_view(app.depot_list, ctx, theme, app.depot_rows, measurer,
                                                           &painter);
    apply_depot_tree_response(app, response.toggled);
  });
}

// Shows the selected path from top to bottom: identity, properties, then the actions. The
// selection is a path and not a row number, so it still holds when rows are filtered or folded,
// and the entry is looked up again on each pass.
void file_details_panel(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  using namespace depot_page_impl;
  auto& ctx = env.ctx;
  auto& measurer = env.measurer;
  welmo_widgets::basic::card_container(ctx, theme, "depot_inspector_card", pane_card(), false, [&](Context&) {
    (void)welmo_widgets::basic::label_styled(ctx, theme,
                                             app.localized("File & Folder Inspector", "Inspetor de Arquivo e Pasta"), 2,
                                             font_size_from(13.0f, theme.text_scale), 0, theme.ink_primary, false, 0, 0,
                                             measurer);
    if (!app.depot_selected_path) {
      (void)welmo_widgets::notices::notice_banner(
          ctx, theme, "depot_sel_empty", 22, app.localized("Select a file or folder", "Selecione um arquivo ou pasta"),
          app.localized("Click any item in the depot tree to view details, lock status, or reveal it on disk.",
                        "Clique em qualquer item da árvore para ver detalhes, status de trava ou abrir no disco."),
          std::nullopt, measurer);
      return;
    }
    // A copy: the actions below may replace the selection.
    const std::string path = *app.depot_selected_path;
    const std::optional<std::size_t> found = app.inspected_depot_entry(path);
    // Points into depot_entries and is still read at the lock buttons, so that list must stay in
    // place while the buttons above them are handled.
    const commands::DepotRow* entry = found ? &app.depot_entries[*found] : nullptr;
    // A path without an entry is taken as a folder, since the tree can show folders that the
    // listing knows only through the files in them. When folder is false, entry is therefore not
    // null.
    const bool folder = entry == nullptr || entry->kind == "dir";
    // A view into the local copy of the path, so it stays valid even if an action replaces the
    // selection.
    const std::string_view name = depot_display_name(path);
    {
      const Container identity(ctx, "depot_insp_identity", WidgetKind::Row, full_row(10.0f));
      if (folder)
        vesk_welmo_common::widgets::icon_tile(ctx, theme, "depot_insp_dir_ic", AppIcon::Folder, kInfoTone, 34.0f,
                                              measurer);
      else
        vesk_welmo_common::widgets::file_type_tile(ctx, theme, "depot_insp_file_ic", name, 34.0f, measurer);
      {
        const Container names(ctx, "depot_insp_names", WidgetKind::Column, rest(LayoutMode::Column));
        title_subtitle_label(ctx, theme, name, path, measurer);
      }
      (void)welmo_widgets::basic::badge(ctx, theme,
                                        folder ? app.localized("FOLDER", "PASTA") : app.localized("FILE", "ARQUIVO"),
                                        folder ? Tone::Neutral : Tone::Info, 0, false, false, measurer);
    }
    hairline_divider(ctx, theme, "depot_insp_rule");
    // Only a folder without its own row gets the placeholder; one listed with the kind "dir" shows
    // its properties like a file.
    if (entry == nullptr)
      (void)vesk_welmo_common::widgets::empty_state(ctx, theme, "depot_insp_folder", kFolderThemeIcon,
                                                    app.localized("Folder", "Pasta"), path, std::nullopt, measurer);
    else
      properties(app, ctx, theme, *entry, measurer);

    // Worked out once before the buttons, so Open Folder, Lock and Unlock all go by the same
    // answer during this pass.
    const std::optional<std::string_view> reason =
        inspector_reason(app.workspace_root.has_value(), app.busy, app.portuguese);
    const Container actions(ctx, "depot_insp_actions", WidgetKind::Row, full_row(8.0f));
    // For a folder this text wins even when there is no workspace or an operation is running,
    // because a preview would stay impossible after either was settled.
    const std::optional<std::string_view> preview_reason =
        folder ? std::optional(app.localized("Select a file (not a folder) to preview in Artist mode",
                                             "Selecione um arquivo (não uma pasta) para visualizar no modo Artista"))
               : reason;
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Preview", "Visualizar"))
                                      .variant(ButtonVariant::Pearl)
                                      .size(ButtonSize::Regular),
                                  preview_reason),
                      measurer)
            .clicked &&
        !preview_reason)
      open_in_artist_mode(app, path);
    // Takes no reason: copying needs only the path, so it also works without a workspace and
    // during an operation.
    if (action_button(ctx, theme,
                      ActionButton::make(app.localized("Copy Path", "Copiar Caminho"))
                          .variant(ButtonVariant::Quiet)
                          .size(ButtonSize::Regular)
                          .icon(AppIcon::Copy),
                      measurer)
            .clicked)
      (void)copy_path_to_clipboard(app.notifications, path, app.portuguese);
    if (action_button(ctx, theme,
                      with_reason(ActionButton::make(app.localized("Open Folder", "Abrir Pasta"))
                                      .size(ButtonSize::Regular)
                                      .theme_icon(kOpenFolderThemeIcon),
                                  reason),
                      measurer)
            .clicked &&
        !reason)
      reveal_repo_path(app, path);
    // Locks are offered for files only. Past this line entry is known to be set, which the reads
    // of lock_owner below depend on.
    if (folder) return;
    // The lock owner decides which of the two buttons exists, so a file never shows both. It is
    // not compared with the current user here: a file locked by somebody else also gets Unlock.
    if (entry->lock_owner) {
      if (action_button(ctx, theme,
                        with_reason(ActionButton::make(app.localized("Unlock", "Destravar"))
                                        .size(ButtonSize::Regular)
                                        .theme_icon(kUnlockThemeIcon),
                                    reason),
                        measurer)
              .clicked &&
          !reason) {
        // Starts no task. The path and the force choice are stored as they are at the click, and
        // the flag then asks for the confirmation, so a later change of selection does not alter
        // which file was meant.
        app.pending_unlock_path = path;
        app.pending_unlock_force = app.lock_steal_force;
        app.confirm_unlock_open = true;
      }
    } else if (action_button(ctx, theme,
                             with_reason(ActionButton::make(app.localized("Lock", "Travar"))
                                             .size(ButtonSize::Regular)
                                             .theme_icon(kLockThemeIcon),
                                         reason),
                             measurer)
                   .clicked &&
               !reason) {
      // Passes the local copy of the path, which lock_selected copies again for the task, so the
      // task does not depend on this panel or on the selection.
      lock_selected(app, path);
    }
  });
}

}  // namespace vesk_client_ui::ui::engineering
