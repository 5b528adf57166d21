/*
 * Draws the artist page anew each frame: a header, an asset browser on one side of a split and a
 * stage with tabs on the other. Picking an asset stores its path and raises a reload flag in
 * ClientApp; artist_page turns the flag into a preview load at the start of the next frame, before
 * anything is drawn. Lock, unlock, watch and shelve clicks copy what they need into strings and
 * hand a task to the bridge. The two dock panes share state through ClientApp alone, so the order
 * of drawing decides which changes are visible in the same frame.
 */
#include "vesk-client-ui/ui/artist/page.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "ui/artist/parts.hpp"
#include "oslayer/text.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/ui/engineering/depot_logic.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-core/codec/utf8.hpp"
#include "vesk-welmo-common/icons/embedded.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/basic/spinner.hpp"
#include "welmo-widgets/basic/tab_bar.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/docking.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/notices.hpp"
#include "welmo-widgets/virtual_views/list_view.hpp"
#include "welmo/formats.hpp"
#include "ui/page_layout.hpp"

namespace vesk_client_ui::ui::artist {

namespace artist_page_parts {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::Tone;
namespace kit = vesk_welmo_common::widgets;
namespace icons = vesk_welmo_common::icons;


// Browse and the tree both store paths in this form, which lets asset_browser compare a tree row
// with the current asset as plain text.
std::string display_form(const std::filesystem::path& path) { return vesk_core::codec::utf8::to_lossy(path.native()); }

// ---- the asset browser ----

// The selected tree row as a workspace file: its depot path with every
// leading "/" stripped, joined to the root. None for a folder, a row the
// listing does not know, or without a workspace.
std::optional<std::string> tree_row_asset(const app::ClientApp& app, std::size_t row) {
  // The bounds check has to come before row_path, and the root is tested here because the last
  // line dereferences it.
  if (row >= app.assets_rows.size() || !app.workspace_root) return std::nullopt;
  const std::string depot_path = app.assets_tree.row_path(row);
  const std::optional<std::size_t> at = engineering::find_depot_entry(depot_path, app.depot_index, app.depot_entries);
  if (!at) return std::nullopt;
  if (app.depot_entries[*at].kind == "dir") return std::nullopt;
  // The lookup above uses the path with its slashes; they go only for the join, because
  // std::filesystem lets an absolute right-hand side replace the left. "/art/tree.png" becomes
  // "art/tree.png" and lands below the root, where the unstripped text would drop the root. A path
  // of nothing but slashes gives an empty relative part.
  const std::size_t start = depot_path.find_first_not_of('/');
  const std::string_view relative =
      start == std::string::npos ? std::string_view{} : std::string_view(depot_path).substr(start);
  return display_form(std::filesystem::path(*app.workspace_root) / std::filesystem::path(std::string(relative)));
}

// The selected row of the tree, by its key, as an index into the rows;
// none when nothing is selected or the key left the rows with a rebuild.
std::optional<std::size_t> selected_row(const app::ClientApp& app) {
  // Where several rows are selected, the first key in the list decides.
  if (app.assets_list.selected_keys.empty()) return std::nullopt;
  const std::uint64_t key = app.assets_list.selected_keys.front();
  // A linear search, since a rebuild can move a row to another index while its key stays the same.
  for (std::size_t i = 0; i < app.assets_rows.size(); ++i)
    if (app.assets_rows[i].key == key) return i;
  return std::nullopt;
}

// Both filters are handled before the rows are read, so the emptiness test and the list below work
// on what the filter left. The last part turns a new row selection into the asset of slot A;
// clicks on folders change the selection but leave the asset alone.
void asset_browser(app::ClientApp& app, const ArtistView& view) {
  Context& ctx = view.ctx;
  LayoutStyle style = fill_column(8.0f, 10.0f);
  const Container card(ctx, "artist_browser_card", WidgetKind::Panel, style);
  welmo_widgets::basic::apply_glass(ctx, card.node, view.theme.glass_surface_0, {12, 12, 12, 12},
                                    view.theme.border_hairline);
  {
    const Container row(ctx, {}, WidgetKind::Row, row_style(6.0f));
    (void)welmo_widgets::basic::label_styled(ctx, view.theme, app.localized("Studio Assets", "Assets do Est\xC3\xBA""dio"),
                                             0, welmo_widgets::basic::font_size_from(11.5f, view.theme.text_scale),
                                             0.008f, view.theme.ink_muted, false, 0, 0, view.measurer);
    const kit::ActionButton browse =
        kit::ActionButton::make(app.localized("Browse...", "Abrir..."))
            .size(kit::ButtonSize::Regular)
            .theme_icon(58)
            .tooltip(app.localized("Pick a file inside the active workspace to inspect",
                                   "Escolha um arquivo dentro do workspace ativo para inspecionar"));
    if (kit::action_button(ctx, view.theme, browse, view.measurer).clicked) {
      std::optional<std::filesystem::path> start;
      if (app.workspace_root) start = std::filesystem::path(*app.workspace_root);
      // The callback captures nothing and gets the app as an argument, so it holds no reference
      // into this frame if the answer comes later. It just records the choice; the load itself is
      // left to artist_page.
      app.ask_for_path({false, std::string(app.localized("Select Studio Asset", "Selecionar Asset do Est\xC3\xBA""dio")),
                        start, {}, [](app::ClientApp& a, const std::filesystem::path& chosen) {
                          a.preview_path_a = display_form(chosen);
                          a.reload_a = true;
                        }});
    }
  }
  if (welmo_widgets::entry_fields::search_field(ctx, app.assets_filter_input, "artist_asset_search", view.theme,
                                                static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Percent),
                                                100.0f, view.measurer))
    app.apply_assets_filter();

  static constexpr std::array<std::string_view, 5> kKindsEn{"All", "Img", "3D", "Audio", "Txt"};
  static constexpr std::array<std::string_view, 5> kKindsPt{"Todos", "Img", "3D", "\xC3\x81udio", "Txt"};
  std::size_t kind = static_cast<std::size_t>(app.assets_kind_filter);
  welmo_widgets::basic::SegmentedOptions kind_options;
  kind_options.size = 0;
  if (welmo_widgets::basic::segmented_control(ctx, view.theme, "artist_kind_filter",
                                              app.portuguese ? kKindsPt : kKindsEn, kind, kind_options,
                                              view.measurer)) {
    // The control works on a local copy of the index, which goes back to the app only on a change.
    app.assets_kind_filter = kind;
    app.apply_assets_filter();
  }

  if (app.assets_rows.empty()) {
    // With no rows there is no seen row either. If the key 7 was seen and is still selected when
    // the rows come back, it differs from none and its asset is taken up again.
    app.artist_tree_seen_key.reset();
    (void)welmo_widgets::notices::notice_banner(
        ctx, view.theme, "artist_tree_empty", 47, app.localized("No matching assets", "Nenhum asset encontrado"),
        app.workspace_root ? app.localized("Clear the filter or click Browse to inspect a workspace file.",
                                           "Limpe o filtro ou clique em Abrir para inspecionar um arquivo.")
                           : app.localized("Open or clone a workspace first to browse studio assets.",
                                           "Abra ou clone um workspace primeiro para navegar pelos assets."),
        std::nullopt, view.measurer);
    return;
  }
  const welmo_widgets::basic::TextDrawer drawer(view.measurer);
  const auto listed =
      welmo_widgets::virtual_views::list_view::list_view(app.assets_list, ctx, view.theme, app.assets_rows,
                                                         view.measurer, &drawer);
  // The selected row is looked up after this call, because opening or closing a folder can change
  // the rows and an index taken earlier could then point at another one.
  if (listed.toggled) app.toggle_assets_folder(*listed.toggled);
  // A row decides the asset only when the user selected it anew: a file
  // chosen with Browse since then stays chosen while the row does not change.
  const std::optional<std::size_t> row = selected_row(app);
  std::optional<std::uint64_t> key;
  if (row) key = app.assets_rows[*row].key;
  // Two empty optionals compare equal, so a frame without a selection ends here as well, unless a
  // row was selected the frame before.
  if (key == app.artist_tree_seen_key) return;
  // Stored before the row is examined, so a folder or an unlisted row is tried once and not again
  // on each frame.
  app.artist_tree_seen_key = key;
  if (!row) return;
  if (std::optional<std::string> asset = tree_row_asset(app, *row)) {
    // Selecting the row of the asset already shown does not trigger another load.
    if (!app.preview_path_a || *app.preview_path_a != *asset) {
      app.preview_path_a = std::move(*asset);
      app.reload_a = true;
    }
  }
}

// ---- the stage ----

void stage(app::ClientApp& app, const ArtistView& view) {
  Context& ctx = view.ctx;
  const Container column(ctx, "artist_stage", WidgetKind::Column, fill_column(10.0f, 10.0f));
  artist_asset_panel(app, view);

  static constexpr std::array<std::array<std::string_view, 2>, 5> kTabs{{
      {"Preview", "Visualizar"},
      {"Compare", "Comparar"},
      {"3D Viewport", "Viewport 3D"},
      {"Audio Waveform", "Forma de Onda"},
      {"Properties", "Propriedades"},
  }};
  static constexpr std::array<std::uint8_t, 5> kTabIcons{47, 8, 37, 43, 22};
  std::array<welmo_widgets::basic::TabItem, 5> items{};
  // Labels are looked up on each frame, so a change of language reaches the tabs without extra
  // work.
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].label = app.localized(kTabs[i][0], kTabs[i][1]);
    items[i].icon = kTabIcons[i];
  }
  // Read after artist_asset_panel has run: its Compare B button sets the mode to 1, and the tab
  // bar then shows that tab in the same frame.
  const std::uint8_t before = app.artist_view_mode;
  std::size_t selected = before;
  (void)welmo_widgets::basic::tab_bar(ctx, view.theme, "artist_tab_bar", items, selected, view.measurer);
  // With a stored 7 and no click, 4 is kept for the next frame while 7 goes to the stage card,
  // whose switch falls to its default. With a click on tab 1, both the stored mode and the drawn
  // one are 1.
  app.artist_view_mode = static_cast<std::uint8_t>(std::min<std::size_t>(selected, 4));
  // A value past the tabs shows the image stage for this frame, unless a tab
  // was clicked; the clamped value is what the next frame shows.
  const bool untouched = before > 4 && (selected == before || selected == 4);
  artist_stage_card(app, view, untouched ? before : app.artist_view_mode);
}

}  // namespace artist_page_parts

using namespace artist_page_parts;

// ---- header ----

HeaderClicks artist_header(app::ClientApp& app, const ArtistView& view, std::optional<std::string_view> busy_reason) {
  Context& ctx = view.ctx;
  HeaderClicks clicks;
  const std::array<std::string_view, 2> segments{app.localized("Depot Browser", "Navegador Depot"),
                                                 app.localized("Media Studio", "Est\xC3\xBA""dio de M\xC3\xAD""dia")};
  // Segment 1 stands for this page, so a change can only come from choosing the other one.
  clicks.view = 1;
  clicks.view_changed = ui::engineering::page_section_header(
      ctx, view.theme, "artist_assets_hdr", icons::AppIcon::Image, app.localized("Assets", "Assets"), segments,
      clicks.view, view.measurer, [&] {
        // The switch writes straight into the app's flag; comparing it with the value from before
        // tells whether the user flipped it.
        const bool was = app.assets_changed_only;
        welmo_core::context::Response out;
        (void)welmo_widgets::basic::toggle_switch(out, ctx, view.theme,
                                                  app.localized("Pending Only", "S\xC3\xB3 Pendentes"),
                                                  app.assets_changed_only, {}, view.measurer);
        clicks.pending_only_changed = was != app.assets_changed_only;
        // Get Latest, Shelve and Revert share this helper, so one busy reason disables all three.
        // The Pending Only switch is not affected by it.
        const auto button = [&](std::string_view label, kit::ButtonVariant variant, icons::AppIcon icon) {
          kit::ActionButton b =
              kit::ActionButton::make(label).variant(variant).size(kit::ButtonSize::Compact).icon(icon);
          if (busy_reason) b = b.disabled_reason(*busy_reason);
          return kit::action_button(ctx, view.theme, b, view.measurer).clicked;
        };
        clicks.get_latest =
            button(app.localized("Get Latest", "Atualizar"), kit::ButtonVariant::Glass, icons::AppIcon::Download);
        clicks.shelve = button(app.localized("Shelve", "Shelf"), kit::ButtonVariant::Quiet, icons::AppIcon::Archive);
        clicks.revert = button(app.localized("Revert", "Reverter"), kit::ButtonVariant::Quiet, icons::AppIcon::None);
      });
  return clicks;
}

// Clicks are collected while the header is drawn and acted on afterwards, so the header shows one
// consistent state for its whole frame. Several actions may run in one call, as the tests do not
// exclude each other.
void apply_header_clicks(app::ClientApp& app, const HeaderClicks& clicks) {
  // The page fields change here, but the rest of the current frame is still drawn as the artist
  // page.
  if (clicks.view_changed && clicks.view == 0) {
    app.artist_mode = false;
    app.page = 3;
  }
  if (clicks.pending_only_changed) app.apply_assets_filter();
  if (clicks.get_latest) app.start_sync_to_head();
  // Revert only raises the flag for a confirmation; nothing is undone at this point.
  if (clicks.revert) app.confirm_revert_all_open = true;
  // Without a workspace a click on Shelve has no effect, since there is no root to pass on.
  if (clicks.shelve && app.workspace_root) {
    std::string title(app.localized("Shelve", "Salvar em Shelf"));
    // The root and the title are copied because the task may outlive the app's current values. The
    // argument list for submit copies them once more before the callback moves them out, so the
    // recorded arguments stay intact. As the callback captures these locals by reference, it must
    // run before this block ends.
    std::string root = *app.workspace_root;
    const bool keep_local = app.keep_local_edits;
    app.begin_busy(std::string(app.localized("Shelving artist WIP...", "Salvando rascunho em shelf...")));
    app.submit({"task_artist_wip_shelf",
                {{"root", root}, {"keep_local_edits", keep_local ? "true" : "false"}, {"title", title}},
                app::TaskCount::None},
               [&] {
                 app.bridge.spawn(ui::task_artist_wip_shelf(app.bridge.runtime(), std::move(root), keep_local,
                                                            std::move(title)));
               });
  }
}

// ---- asset panel ----

std::optional<std::string> asset_depot_path(const app::ClientApp& app) {
  // Works on the text of the paths and does not touch the disk, so links are not followed. With
  // the root "/ws" and the asset "/ws/art/../tree.png" the result is "/tree.png", the leading
  // slash matching the form that the depot lookup expects.
  if (!app.preview_path_a || !app.workspace_root) return std::nullopt;
  namespace fs = std::filesystem;
  const fs::path root = fs::path(*app.workspace_root).lexically_normal();
  const fs::path asset = fs::path(*app.preview_path_a).lexically_normal();
  const fs::path relative = asset.lexically_relative(root);
  // The empty test has to come first, because begin() of an empty path must not be dereferenced.
  // An empty result means the two paths cannot be related, "." is the root itself, and a first
  // part of ".." lies outside: "/tmp/a.png" seen from "/ws" is "../tmp/a.png".
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  std::string text = "/" + display_form(relative);
  // On Windows the path text has backslashes, while depot paths are written with "/".
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Gives 0 when nobody holds the lock, 1 when the user does and 2 for someone else. ASCII case is
// ignored, so "ARTIST1" and "artist1" are the same user. The caller picks both the button and the
// task from this number.
std::uint8_t lock_button_kind(const std::optional<std::string>& owner, std::string_view user) noexcept {
  if (!owner) return 0;
  return oslayer::text::eq_ignore_ascii_case(*owner, user) ? 1 : 2;
}

// Shows the current asset and its actions. Lock state comes from the depot listing in the app, so
// the button reflects that listing rather than a fresh query. Lock and Commit respect the disabled
// reason; Compare B and Open Folder stay usable without a workspace or during another operation.
void artist_asset_panel(app::ClientApp& app, const ArtistView& view) {
  Context& ctx = view.ctx;
  LayoutStyle style = row_style(8.0f);
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.padding = {12, 8, 12, 8};
  welmo_widgets::basic::card_container(ctx, view.theme, "artist_action_bar", style, true, [&](Context&) {
    const std::optional<std::string> file_name = display_file_name(app.preview_path_a);
    const std::string name =
        file_name ? *file_name : std::string(app.localized("No Asset Selected", "Nenhum Asset Selecionado"));
    std::optional<std::string> owner;
    // Either lookup can fail, for a file outside the workspace or one the listing lacks. The owner
    // then stays empty and the button offers Lock.
    if (const auto depot = asset_depot_path(app))
      if (const auto at = engineering::find_depot_entry(*depot, app.depot_index, app.depot_entries))
        owner = app.depot_entries[*at].lock_owner;
    // Until a status exists the user name is empty, so a lock with a named owner counts as someone
    // else's.
    const std::string user = app.status ? app.status->username : std::string();
    std::optional<std::string_view> disabled;
    // The missing workspace is tested first, so it is the reason shown when the app is busy as
    // well.
    if (!app.workspace_root) {
      disabled = app.localized("Open a Vesk workspace to lock or commit assets",
                               "Abra um workspace Vesk para travar ou commitar assets");
    } else if (app.busy) {
      disabled = app.localized("Operation in progress...", "Opera\xC3\xA7\xC3\xA3o em andamento...");
    }

    {
      // The braces end this row before the next container opens; without them the buttons would be
      // nested inside the badge row.
      const Container row(ctx, {}, WidgetKind::Row, row_style(8.0f));
      badge(view, name, 4);
      const preview::PreviewSlot& slot = app.preview_a;
      // Loading goes first, so the size of an earlier preview is not shown beside the name of a
      // newly chosen asset.
      if (slot.loading) {
        (void)welmo_widgets::basic::spinner(ctx, view.theme, "artist_media_spin", 14.0f, view.measurer);
      } else if (slot.has_preview()) {
        badge(view, fmt::format("{} \xC2\xB7 {}", slot.kind, welmo::formats::ByteSize{slot.size_bytes}), 0);
      }
      if (owner) badge(view, fmt::format("{} {}", app.localized("Locked by", "Travado por"), *owner), 2);
    }

    const Container row(ctx, {}, WidgetKind::Row, row_style(6.0f));
    // Leaves the card's lambda only. The open row is closed by its destructor, and the
    // dereferences of the path further down rely on this test.
    if (!app.preview_path_a) return;
    const std::uint8_t lock_kind = lock_button_kind(owner, user);
    kit::ActionButton lock = [&] {
      switch (lock_kind) {
        case 1: return kit::ActionButton::make(app.localized("Unlock", "Destravar")).variant(kit::ButtonVariant::Quiet).theme_icon(41);
        case 2:
          return kit::ActionButton::make(app.localized("Watch Lock", "Vigiar Trava"))
              .theme_icon(39)
              .tooltip(app.localized("Notify me when this teammate unlocks the asset",
                                     "Avisar quando o colega destravar este asset"));
        default: return kit::ActionButton::make(app.localized("Lock", "Travar")).theme_icon(40);
      }
    }();
    lock = lock.size(kit::ButtonSize::Regular);
    if (disabled) lock = lock.disabled_reason(*disabled);
    // The root is tested again here because the next line dereferences it, whatever the button
    // reports.
    if (kit::action_button(ctx, view.theme, lock, view.measurer).clicked && app.workspace_root) {
      std::string root = *app.workspace_root;
      std::string path = *app.preview_path_a;
      app.begin_busy_task();
      // The kind was worked out before the button was drawn, so a click starts the task that
      // matches the label the user saw.
      if (lock_kind == 0) {
        std::string title(ui::artist_lock_task_title(app.portuguese));
        app.submit({"task_artist_lock", {{"root", root}, {"path", path}, {"title", title}}, app::TaskCount::None},
                   [&] { app.bridge.spawn(ui::task_artist_lock(std::move(root), std::move(path), std::move(title))); });
      } else if (lock_kind == 1) {
        std::string title(ui::artist_unlock_task_title(app.portuguese));
        app.submit({"task_artist_unlock", {{"root", root}, {"path", path}, {"title", title}}, app::TaskCount::None},
                   [&] { app.bridge.spawn(ui::task_artist_unlock(std::move(root), std::move(path), std::move(title))); });
      } else {
        std::string title(ui::watch_lock_task_title(app.portuguese));
        std::string success(ui::watch_lock_success_text(app.portuguese));
        app.submit({"task_artist_watch_lock", {{"root", root}, {"path", path}, {"title", title}}, app::TaskCount::None},
                   [&] {
                     app.bridge.spawn(ui::task_artist_watch_lock(std::move(root), std::move(path), std::move(success),
                                                                 std::move(title)));
                   });
      }
    }

    kit::ActionButton commit = kit::ActionButton::make(app.localized("Commit...", "Commitar..."))
                                   .variant(kit::ButtonVariant::Pearl)
                                   .size(kit::ButtonSize::Regular)
                                   .theme_icon(33)
                                   .tooltip(app.localized("Review and commit pending workspace changes",
                                                          "Revisar e commitar altera\xC3\xA7\xC3\xB5""es pendentes do workspace"));
    if (disabled) commit = commit.disabled_reason(*disabled);
    if (kit::action_button(ctx, view.theme, commit, view.measurer).clicked) {
      // A message that is already typed is kept. One that is empty or only white space is
      // replaced, for example by "Update asset tree.png".
      if (oslayer::text::trim_unicode_space(app.commit_all_message_input.buffer.text()).empty())
        app.commit_all_message_input.set_text(fmt::format("Update asset {}", name));
      app.commit_all_modal_open = true;
    }

    const kit::ActionButton compare = kit::ActionButton::make(app.localized("Compare B", "Comparar B"))
                                          .variant(kit::ButtonVariant::Quiet)
                                          .size(kit::ButtonSize::Regular);
    if (kit::action_button(ctx, view.theme, compare, view.measurer).clicked) {
      // Slot B starts as a copy of A, which lets the user then pick another asset for A and
      // compare the two. The reload flag is needed because slot B has its own preview to load.
      app.preview_path_b = app.preview_path_a;
      app.reload_b = true;
      app.artist_view_mode = 1;
    }

    const kit::ActionButton folder = kit::ActionButton::make(app.localized("Open Folder", "Abrir Pasta"))
                                         .variant(kit::ButtonVariant::Quiet)
                                         .size(kit::ButtonSize::Regular)
                                         .theme_icon(58);
    if (kit::action_button(ctx, view.theme, folder, view.measurer).clicked) {
      // Success shows nothing; a failure goes to the notifications in the current language.
      if (auto opened = vesk_client::shell::open_in_explorer(std::filesystem::path(*app.preview_path_a)); !opened)
        kit::notifications::push_error(app.notifications, opened.error(),
                                       app.portuguese ? app::kLanguagePortuguese : app::kLanguageEnglish);
    }
  });
}

// ---- stage card ----

void draw_stage_view(app::ClientApp& app, const ArtistView& view, std::uint8_t tab) {
  switch (tab) {
    case 1: ab_compare_panel(app, view); break;
    case 2: orbit_controls_panel(app, view); break;
    case 3: waveform_panel(app, view); break;
    case 4: asset_properties_panel(app, view); break;
    // Takes tab 0 and also a number past the last tab, which stage may pass on for one frame.
    default: image_stage(app, view); break;
  }
}

void artist_stage_card(app::ClientApp& app, const ArtistView& view, std::uint8_t tab) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.padding = {12, 12, 12, 12};
  style.gap = 10.0f;
  welmo_widgets::basic::card_container(view.ctx, view.theme, "artist_stage_card", style, true, [&](Context&) {
    draw_stage_view(app, view, tab);
    // The alert belongs to slot A and sits below whichever tab is shown; an error in slot B does
    // not appear here.
    if (app.preview_a.error) {
      (void)welmo_widgets::notices::alert(view.ctx, view.theme, "preview_err", Tone::Warning,
                                          app.localized("Preview Notice", "Aviso de Visualiza\xC3\xA7\xC3\xA3o"),
                                          *app.preview_a.error, false, view.measurer);
    }
  });
}

// ---- the page ----

void artist_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  // The order matters throughout: pending loads, row building, header clicks, then the split. A
  // path chosen while the panes are drawn therefore starts loading on the following frame.
  Context& ctx = env.ctx;
  const ArtistView view{ctx, theme, env.measurer, env.images};

  if (app.reload_a) {
    // The flag is lowered even without a path, so a stale request does not linger. The first
    // argument of load_preview picks the slot: true for A, false for B.
    app.reload_a = false;
    if (app.preview_path_a) app.load_preview(true, *app.preview_path_a);
  }
  if (app.reload_b) {
    app.reload_b = false;
    if (app.preview_path_b) app.load_preview(false, *app.preview_path_b);
  }
  // Empty rows beside a filled depot listing and no filter mean that the rows have yet to be
  // built. With a filter set, empty rows can be a genuine result, and rebuilding them on each
  // frame would gain nothing. The Pending Only switch is not part of this test.
  if (app.assets_rows.empty() && !app.depot_entries.empty() && app.assets_kind_filter == 0 &&
      oslayer::text::trim_unicode_space(app.assets_filter_input.buffer.text()).empty())
    app.apply_assets_filter();
  // The image that image_stage looks up for its empty state; it has to be loaded before that stage
  // is drawn.
  static constexpr std::array<std::uint8_t, 1> kStageArt{8};
  icons::preload_embedded_images(app.embedded_images, kStageArt, env.images);

  const Container outer(ctx, "artist_outer_col", WidgetKind::Column, fill_column(8.0f, 10.0f));
  const std::optional<std::string_view> busy =
      app.busy ? std::optional(app.localized("Busy...", "Ocupado...")) : std::nullopt;
  // The clicks are applied before the browser is drawn, so a flip of Pending Only already shows in
  // this frame's list.
  apply_header_clicks(app, artist_header(app, view, busy));

  // The split fills what the header leaves: a dock area is as tall as its
  // parent, and the outer column's whole height would run it under the
  // status bar.
  const Container rest(ctx, "artist_split_room", WidgetKind::Column, fill_column(0.0f, 0.0f));
  // The layout is moved out of the app while the panes, which get the whole app, are drawn. Until
  // it is put back the app holds a default sidebar, so a return added in between would lose the
  // width the user set.
  welmo_widgets::docking::DockLayout layout =
      std::exchange(app.artist_browser, welmo_widgets::docking::DockLayout::sidebar(0, 300.0f));
  const welmo_widgets::docking::DockAreaFrame frame = welmo_widgets::docking::dock_area(layout, ctx, "artist_split");
  // The browser is the first pane and the stage the second, with the splitter drawn between them.
  // Swapping the calls would swap the sides.
  asset_browser(app, view);
  (void)layout.splitter(ctx, theme, env.measurer, frame);
  // Tested after the splitter has run, so a collapse made there takes effect at once. While it is
  // collapsed, the tabs and the asset actions are not drawn.
  if (!layout.collapsed) stage(app, view);
  welmo_widgets::docking::dock_area_end(layout, ctx);
  // Stores what the splitter changed, ready for the next frame.
  app.artist_browser = layout;
}

}  // namespace vesk_client_ui::ui::artist
