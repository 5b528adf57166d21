// The Shelves & WIP page: the composer, the split of shelf cards and the
// team sidebar, and the shelf cards with their five actions.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "oslayer/text.hpp"
#include "ui/page_layout.hpp"
#include "ui/engineering/local_layout.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/option_sections.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "vesk-client-ui/ui/engineering/sections.hpp"
#include "vesk-client-ui/ui/engineering/team_actions.hpp"
#include "vesk-client-ui/ui/engineering/team_cards.hpp"
#include "vesk-client-ui/ui/engineering/team_logic.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-client/shell/actions.hpp"
#include "vesk-welmo-common/icons/atlas.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/cards.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "vesk-welmo-common/widgets/tiles.hpp"
#include "welmo-widgets/basic/card.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/segmented.hpp"
#include "welmo-widgets/entry_fields.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/text_field.hpp"
#include "welmo/formats.hpp"

namespace vesk_client_ui::ui::engineering {

using vesk_core::rpc::ShelfRecord;
using vesk_welmo_common::icons::AppIcon;
using vesk_welmo_common::widgets::action_button;
using vesk_welmo_common::widgets::ActionButton;
using vesk_welmo_common::widgets::ButtonSize;
using vesk_welmo_common::widgets::ButtonVariant;
using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutMode;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeKind;
using welmo_layout::style::SizeSpec;
using welmo_widgets::basic::Container;
using welmo_widgets::basic::font_size_from;
using welmo_widgets::basic::label_styled;
using welmo_widgets::basic::Tone;
namespace notifications = vesk_welmo_common::widgets::notifications;
using local_layout::twice_scaled;

namespace team_shelves_page_impl {

constexpr std::uint8_t kShelvesEmptyImage = 10;
constexpr std::size_t kSidebarBadges = 4;
constexpr std::size_t kRecentEvents = 4;

bool blank(std::string_view text) { return oslayer::text::trim_unicode_space(text).empty(); }

LayoutStyle column_of(float padding, float gap) {
  LayoutStyle style = full_column(gap);
  style.padding = {padding, padding, padding, padding};
  return style;
}

// Width and height keep the defaults of LayoutStyle, unlike column_of, which starts from
// full_column. Used for small stacks that sit beside others in a row.
LayoutStyle natural_column(float gap) {
  LayoutStyle style;
  style.mode = LayoutMode::Column;
  style.gap = gap;
  return style;
}

// Takes the filling sizes from fill_column and then swaps the direction, so the page can lay the
// same split out as a row or as a column.
LayoutStyle filling(LayoutMode mode, float gap) {
  LayoutStyle style = ui::fill_column(gap, 0.0f);
  style.mode = mode;
  return style;
}

// A hairline one physical pixel high.
void divider(welmo_core::context::Context& ctx, std::string_view id, const ThemeTokens& theme) {
  LayoutStyle style;
  style.width = SizeSpec::percent(100.0f);
  // Sizes are in logical units, so at a scale of 2 the height is 0.5, which is one pixel on
  // screen. A scale below 1 counts as 1, which also rules out a division by zero.
  style.height = SizeSpec::px(1.0f / std::max(1.0f, ctx.scale));
  const Container line(ctx, id, WidgetKind::Row, style);
  ctx.nodes[line.node].fill_colour = theme.border_hairline;
}


// Starts the task that saves the workspace's changes as a shelf. The caller has to check the
// disabled reason first; the workspace is the one condition tested here. The description and both
// options are copied at the click, so changing them while the task runs has no effect on it.
void save_to_shelf(app::ClientApp& app) {
  if (!app.workspace_root) return;
  std::string root = *app.workspace_root;
  // The description goes as typed: an empty one is allowed.
  std::string description(app.shelve_description_input.buffer.text());
  const bool local_only = app.shelf_local_only;
  const bool keep_local = app.keep_local_edits;
  std::string title(ui::shelve_task_title(app.portuguese));
  app.begin_busy_task();
  // The callable moves the strings out of this function's locals, which it holds by reference. It
  // must therefore run before the function returns and not a second time.
  app.submit({"task_shelve_from_page",
              {{"root", root},
               {"description", description},
               {"local_only", local_only ? "true" : "false"},
               {"keep_local_edits", keep_local ? "true" : "false"},
               {"title", title}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_shelve_from_page(app.bridge.runtime(), std::move(root),
                                                          std::move(description), local_only, keep_local,
                                                          std::move(title)));
             });
}

// Restores one shelf to the workspace in a background task. The shelf also becomes the selected
// one, so its card is the highlighted one while the task runs.
void start_unshelve(app::ClientApp& app, const std::string& shelf_id) {
  if (!app.workspace_root) return;
  app.selected_shelf = shelf_id;
  std::string root = *app.workspace_root;
  // The caller passes a reference into a shelf record, so the task gets its own copy and doesn't
  // depend on that record staying in the list.
  std::string id = shelf_id;
  std::string title(ui::unshelve_task_title(app.portuguese, false));
  app.begin_busy_task();
  app.submit({"task_unshelve", {{"root", root}, {"shelf_id", id}, {"title", title}}, app::TaskCount::None}, [&] {
    app.bridge.spawn(ui::task_unshelve(app.bridge.runtime(), std::move(root), std::move(id), std::move(title)));
  });
}

// A caption over its value.
template <class Value>
void detail_column(welmo_core::context::Context& ctx, std::string_view id, const ThemeTokens& theme,
                   std::string_view caption, welmo_layout::text_sizer::TextSizer& measurer, Value&& value) {
  // The column stays open until this function returns, so whatever value draws lands under the
  // caption. Calling it after the column had closed would put it beside the column instead.
  const Container column(ctx, id, WidgetKind::Column, natural_column(3.0f));
  (void)label_styled(ctx, theme, caption, 1, font_size_from(10.5f, theme.text_scale), 0.0f, theme.ink_secondary, false,
                     0.0f, 0.0f, measurer);
  value();
}

// Draws one shelf with its details and its buttons, then acts on the clicks. A reason disables
// Promote, Unshelve and Delete. Copy ID and Open CI leave the workspace alone and stay usable
// without an open workspace or during an operation. Promote and Delete merely open a dialog here,
// while Unshelve starts its task straight away.
void shelf_card(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                welmo_layout::text_sizer::TextSizer& measurer, const ShelfRecord& shelf, bool selected,
                std::optional<std::string_view> reason) {
  const bool pt = app.portuguese;
  const Container card(ctx, fmt::format("shelf_card_{}", shelf.shelf_id), WidgetKind::Card, column_of(14.0f, 10.0f));
  {
    // The node reference is confined to this block, before any further nodes are added; adding
    // some could move the storage behind ctx.nodes and leave the reference dangling.
    welmo_core::context::Node& n = ctx.nodes[card.node];
    n.fill_colour = theme.glass_surface_1.fill_top;
    n.text_colour = theme.ink_primary;
    n.border_colour = selected ? welmo_widgets::basic::row_tints::with_alpha(theme.accent_ash_pearl, 0xB4)
                               : theme.border_hairline;
    n.border_width = selected ? 1.4f : 1.0f;
    // The style may be absent, in which case the corners keep their default.
    if (welmo_core::context::NodeStyle* s = ctx.style_mut(card.node)) s->corner_radii = {11.0f, 11.0f, 11.0f, 11.0f};
  }
  // The ids below, such as "sh_hdr" and "sh_actions", are the same in every card. The scope makes
  // them distinct per shelf, and since it uses the shelf's id and not its position, a card keeps
  // its widgets when the filter changes the list. The card itself is created before the scope and
  // so carries the shelf id in its own name.
  const welmo_widgets::basic::IdScope scope(ctx, shelf.shelf_id);
  {
    const Container header(ctx, "sh_hdr", WidgetKind::Row, full_row(8.0f));
    (void)label_styled(ctx, theme, shelf.shelf_id, 1, font_size_from(15.0f, theme.text_scale), 0.0f, theme.ink_primary,
                       true, 0.0f, 0.0f, measurer);
    (void)welmo_widgets::basic::badge(ctx, theme, shelf_title(shelf, pt), Tone::Neutral, 0.0f, false, false, measurer);
    local_layout::spacer(ctx, "sh_hdr_sp");
    (void)label_styled(ctx, theme,
                       fmt::format("{}", welmo::formats::RelativeTime{shelf.created_at_utc, app::now_signed(app), pt}),
                       1, font_size_from(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, false, 0.0f, 0.0f,
                       measurer);
  }
  {
    LayoutStyle details = full_row(12.0f);
    // The columns differ in height, as some hold a badge and others plain text. Aligning them at
    // the start keeps the captions on one line.
    details.align_items = welmo_layout::style::Align::Start;
    const Container row(ctx, "sh_details", WidgetKind::Row, details);
    detail_column(ctx, "sh_owner", theme, app.localized("Owner", "Autor"), measurer, [&] {
      LayoutStyle natural = full_row(6.0f);
      natural.width = SizeSpec::automatic();  // as wide as badge and name, inside a column of natural width
      const Container owner(ctx, "sh_owner_row", WidgetKind::Row, natural);
      (void)welmo_widgets::basic::badge(ctx, theme, shelf_initials(shelf.owner), Tone::Info, 0.0f, false, false,
                                        measurer);
      (void)label_styled(ctx, theme, shelf.owner, 0, twice_scaled(12.5f, theme.text_scale), -0.005f,
                         theme.ink_primary, false, 0.0f, 0.0f, measurer);
    });
    detail_column(ctx, "sh_branch", theme, "Branch", measurer, [&] {
      (void)welmo_widgets::basic::badge(ctx, theme, shelf_branch_text(shelf), Tone::Info, 0.0f, false, false,
                                        measurer);
    });
    detail_column(ctx, "sh_files", theme, app.localized("Files modified", "Arquivos modificados"), measurer, [&] {
      (void)label_styled(ctx, theme, shelf_files_text(shelf, pt), 0, twice_scaled(12.0f, theme.text_scale), -0.005f,
                         theme.ink_primary, false, 0.0f, 0.0f, measurer);
    });
    detail_column(ctx, "sh_ci", theme, app.localized("CI Status", "Status CI"), measurer, [&] {
      // A status of nothing but blanks counts as none, so the badge never appears without text.
      // The tone is chosen from the same text that is shown.
      const std::string_view ci = blank(shelf.ci_status) ? app.localized("Not run", "Não executado")
                                                         : std::string_view(shelf.ci_status);
      (void)welmo_widgets::basic::badge(ctx, theme, ci, status_color(ci), 0.0f, false, false, measurer);
    });
  }
  divider(ctx, "sh_div", theme);
  const Container actions(ctx, "sh_actions", WidgetKind::Row, full_row(8.0f));
  const bool promote = action_button(ctx, theme,
                                     with_disabled_reason(ActionButton::make(app.localized("Promote to Commit", "Promover para Commit"))
                                                     .variant(ButtonVariant::Pearl)
                                                     .size(ButtonSize::Regular)
                                                     .icon(AppIcon::Upload),
                                                 reason),
                                     measurer)
                           .clicked;
  const bool unshelve = action_button(ctx, theme,
                                      with_disabled_reason(ActionButton::make(app.localized("Unshelve", "Restaurar Shelf"))
                                                      .variant(ButtonVariant::Glass)
                                                      .size(ButtonSize::Regular)
                                                      .icon(AppIcon::Download),
                                                  reason),
                                      measurer)
                            .clicked;
  const bool copy = action_button(ctx, theme,
                                  ActionButton::make(app.localized("Copy ID", "Copiar ID"))
                                      .variant(ButtonVariant::Quiet)
                                      .size(ButtonSize::Regular)
                                      .icon(AppIcon::Copy),
                                  measurer)
                        .clicked;
  // The && skips the button altogether when the shelf has no CI address, so it is left out and not
  // shown disabled. The address appears as the tooltip, which lets the user see where the click
  // leads.
  const bool open_ci = !blank(shelf.ci_url) && action_button(ctx, theme,
                                                             ActionButton::make(app.localized("Open CI", "Abrir CI"))
                                                                 .variant(ButtonVariant::Quiet)
                                                                 .size(ButtonSize::Regular)
                                                                 .icon(AppIcon::Link)
                                                                 .tooltip(shelf.ci_url),
                                                             measurer)
                                                   .clicked;
  const bool remove = action_button(ctx, theme,
                                    with_disabled_reason(ActionButton::make(app.localized("Delete", "Excluir"))
                                                    .variant(ButtonVariant::Danger)
                                                    .size(ButtonSize::Regular)
                                                    .icon(AppIcon::Trash),
                                                reason),
                                    measurer)
                          .clicked;
  // Tested once more for the three actions that take a reason, so that a click reported by a
  // disabled button would do nothing.
  const bool enabled = !reason;
  // Nothing is promoted yet: this fills in the state the dialog works from and then opens it. The
  // message starts as the shelf's description, or as "Promote shelf" with its id when the
  // description is blank, and the user can edit it. Text left in that field from an earlier
  // promotion is overwritten.
  if (promote && enabled) {
    app.selected_shelf = shelf.shelf_id;
    app.promote_message_input.set_text(shelf_promote_prefill(shelf));
    app.pending_promote_shelf = shelf.shelf_id;
    app.promote_shelf_modal_open = true;
  }
  if (unshelve && enabled) start_unshelve(app, shelf.shelf_id);
  if (copy)
    (void)copy_to_clipboard(app.notifications, shelf.shelf_id, app.localized("Shelf ID Copied", "ID da Shelf Copiado"),
                            pt);
  // A failure to open the address comes back as a value, not as an exception, and is shown to the
  // user as a notification.
  if (open_ci)
    if (auto opened = vesk_client::shell::open_url(shelf.ci_url); !opened)
      notifications::push_error(app.notifications, opened.error(), pt ? 1 : 0);
  // Deleting waits for the confirmation. The id is stored as pending on its own, separate from the
  // selection, so the dialog still knows which shelf was meant if another one is selected
  // meanwhile.
  if (remove && enabled) {
    app.selected_shelf = shelf.shelf_id;
    app.pending_delete_shelf = shelf.shelf_id;
    app.confirm_delete_shelf_open = true;
  }
}


}  // namespace team_shelves_page_impl

namespace tsp = team_shelves_page_impl;



// Draws the description field, the owner filter, the save button, the search and the shelf options
// in one card. The reason concerns saving alone: filtering and searching remain available when
// there is nothing to shelve. Both filter controls write to the app, and the page reads them after
// this card is drawn.
void shelves_composer(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                      std::string_view id, const LayoutStyle& style, welmo_layout::text_sizer::TextSizer& measurer,
                      std::optional<std::string_view> reason) {
  welmo_widgets::basic::card_container(ctx, theme, id, style, true, [&](welmo_core::context::Context& c) {
    {
      const Container row(c, "shelves_comp_row", WidgetKind::Row, full_row(8.0f));
      (void)welmo_widgets::text_field::text_field(app.shelve_description_input, c, theme, "shelve_desc",
                                                  static_cast<std::uint32_t>(SizeKind::Fill), 1.0f, measurer);
      const std::array<std::string_view, 3> owners{app.localized("All", "Todas"), app.localized("Mine", "Minhas"),
                                                   app.localized("Team", "Equipe")};
      // Capped at 2 because it is an index into three labels: a stored 5 would select the last
      // one. lock_owner_filter applies the same cap when the list is filtered, so label and list
      // agree.
      std::size_t owner = std::min<std::size_t>(app.shelves_filter, 2);
      if (welmo_widgets::basic::segmented_control(c, theme, "shelves_filter_seg", owners, owner,
                                                  welmo_widgets::basic::SegmentedOptions{}, measurer))
        app.shelves_filter = static_cast<std::uint8_t>(owner);
      // The second test of reason follows the pattern of the other buttons: the click alone isn't
      // enough to start the task.
      if (action_button(c, theme,
                        with_disabled_reason(ActionButton::make(app.localized("Save Current to Shelf", "Salvar Atual em Shelf"))
                                        .variant(ButtonVariant::Pearl)
                                        .size(ButtonSize::Regular)
                                        .icon(AppIcon::Archive),
                                    reason),
                        measurer)
              .clicked &&
          !reason)
        tsp::save_to_shelf(app);
    }
    vesk_welmo_common::widgets::disabled_hint(c, theme, reason, measurer);
    {
      const Container row(c, "shelves_search_row", WidgetKind::Row, full_row(8.0f));
      (void)welmo_widgets::entry_fields::search_field(c, app.shelves_filter_input, "shelves_search", theme,
                                                      static_cast<std::uint32_t>(SizeKind::Fill), 1.0f, measurer);
    }
    // The options are drawn after the button is handled, so a box ticked in this frame counts from
    // the next click on.
    context_dialog::shelf_options_section(c, theme, measurer, app);
  });
}

// Shows storage shares, shelf owners and the first few shelves. The figures come from the totals
// over all shelves, so the search and the owner filter don't change them.
void shelves_team_sidebar(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                          std::string_view id, const LayoutStyle& style, welmo_layout::text_sizer::TextSizer& measurer,
                          const ShelfTotals& totals) {
  const bool pt = app.portuguese;
  welmo_widgets::basic::card_container(ctx, theme, id, style, true, [&](welmo_core::context::Context& c) {
    {
      const Container header(c, "sh_sb_hdr", WidgetKind::Row, full_row(6.0f));
      (void)vesk_welmo_common::icons::icon(c, "sh_sb_ic", AppIcon::Users, theme.accent_ash_pearl, 15.0f);
      (void)label_styled(c, theme, app.localized("Team Shelves & Storage", "Shelves & Armazenamento"), 0,
                         twice_scaled(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false, 0.0f, 0.0f,
                         measurer);
    }
    {
      const Container storage(c, "sh_sb_storage", WidgetKind::Row, full_row(10.0f));
      // The ring shows the user's share of the bytes with a minimum length, so a small share is
      // still visible. The rows beside it give the exact sizes.
      vesk_welmo_common::widgets::donut_ring(c, theme, "shelves_storage_donut",
                                             shelf_ring_fraction(totals.mine_bytes, totals.total_bytes), 64.0f,
                                             theme.accent_ash_pearl, measurer);
      const Container sizes(c, "sh_sb_sizes", WidgetKind::Column, tsp::natural_column(3.0f));
      // The sizes are unsigned, so the subtraction is made just when it can't go below zero. A
      // total of 900 with 300 of the user's own leaves 600 for the team; with no known user, the
      // whole total counts as the team's.
      const std::uint64_t team = totals.total_bytes > totals.mine_bytes ? totals.total_bytes - totals.mine_bytes : 0;
      const std::array<std::pair<std::string_view, std::uint64_t>, 3> rows{{
          {"Total Delta", totals.total_bytes},
          {app.localized("Mine", "Minhas"), totals.mine_bytes},
          {app.localized("Team", "Equipe"), team},
      }};
      for (const auto& [label, bytes] : rows)
        (void)welmo_widgets::property_list::property_row(c, theme, label,
                                                         fmt::format("{}", welmo::formats::ByteSize{bytes}), measurer);
    }
    tsp::divider(c, "sh_sb_div1", theme);
    (void)label_styled(c, theme, app.localized("Active Collaborators", "Colaboradores Ativos"), 1,
                       font_size_from(12.0f, theme.text_scale), 0.0f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
    if (!totals.owners.empty()) {
      const Container badges(c, "sh_sb_owners", WidgetKind::Row, full_row(6.0f));
      // Shows at most four names, in the order in which shelf_totals first met them. Of six owners
      // the last two are left out; the page header still counts all six.
      const std::size_t shown = std::min(totals.owners.size(), tsp::kSidebarBadges);
      for (std::size_t i = 0; i < shown; ++i)
        (void)welmo_widgets::basic::badge(c, theme, totals.owners[i], Tone::Info, 0.0f, false, false, measurer);
    } else {
      (void)label_styled(c, theme, app.localized("No active shelf owners yet.", "Nenhum autor de shelf ainda."), 1,
                         font_size_from(11.0f, theme.text_scale), 0.0f, theme.ink_secondary, false, 0.0f, 0.0f,
                         measurer);
    }
    tsp::divider(c, "sh_sb_div2", theme);
    (void)label_styled(c, theme, app.localized("Recent Shelf Events", "Eventos Recentes"), 1,
                       font_size_from(12.0f, theme.text_scale), 0.0f, theme.ink_primary, false, 0.0f, 0.0f, measurer);
    // Takes the first entries of app.shelves as they stand. There is no sorting here, so the order
    // of that list decides which shelves appear. With two shelves, two are shown.
    const std::size_t events = std::min(app.shelves.size(), tsp::kRecentEvents);
    for (std::size_t i = 0; i < events; ++i) {
      const ShelfRecord& shelf = app.shelves[i];
      // Each event reuses the id "sh_sb_event", so the position sets them apart. Without the scope
      // the rows would share one id.
      const welmo_widgets::basic::IdScope scope(c, static_cast<std::uint64_t>(i));
      const Container event(c, "sh_sb_event", WidgetKind::Column, tsp::natural_column(1.0f));
      (void)label_styled(c, theme, tsp::blank(shelf.description) ? shelf.shelf_id : shelf.description, 0,
                         twice_scaled(11.5f, theme.text_scale), -0.005f, theme.ink_primary, false, 0.0f, 0.0f,
                         measurer);
      (void)label_styled(
          c, theme,
          fmt::format("{} · {}", shelf.owner, welmo::formats::RelativeTime{shelf.created_at_utc, app::now_signed(app), pt}),
          0, twice_scaled(10.5f, theme.text_scale), -0.005f, theme.ink_secondary, false, 0.0f, 0.0f, measurer);
    }
  });
}

// Draws the shelf cards inside the scroll area, or an empty state when no shelf passes the filter.
// The rows arrive already filtered in args, so this function decides nothing about which shelves
// are shown, and its card actions must not change app.shelves while the loop runs over pointers
// into it.
void shelves_page(app::ClientApp& app, welmo_core::context::Context& ctx, const ThemeTokens& theme,
                  welmo_layout::text_sizer::TextSizer& measurer, const ShelvesPageArgs& args) {
  if (args.rows.empty()) {
    // Tells "there are no shelves" from "the filter hides them". Just the second case offers the
    // Clear Filter button, since in the first there would be nothing to clear.
    const bool filtered = app.shelves_filter != 0 || !args.search.empty();
    const bool clear = vesk_welmo_common::widgets::empty_state_card(
        ctx, theme, "shelves_empty_card", args.empty_image,
        app.localized("No shelves match this view", "Nenhuma shelf nesta visualização"),
        app.localized("Save pending workspace changes above to create a shareable WIP snapshot, or clear the active "
                      "filter.",
                      "Salve alterações pendentes acima para criar um rascunho compartilhável, ou limpe o filtro "
                      "ativo."),
        filtered ? std::optional(app.localized("Clear Filter", "Limpar Filtro")) : std::nullopt, measurer);
    // Resets both the owner segment and the search text; leaving one of them set could keep the
    // list empty. args.rows was built before this, so the shelves come back on the next frame.
    if (clear && filtered) {
      app.shelves_filter = 0;
      app.shelves_filter_input.set_text("");
    }
    return;
  }
  // With no selection the first card drawn counts as selected.
  bool first = true;
  for (const ShelfRecord* shelf : args.rows) {
    // Compares ids, so the highlight follows the shelf when its position changes. If the selected
    // shelf is hidden by the filter, no card is highlighted, and the first one doesn't take its
    // place.
    const bool selected = app.selected_shelf ? *app.selected_shelf == shelf->shelf_id : first;
    first = false;
    tsp::shelf_card(app, ctx, theme, measurer, *shelf, selected, args.reason);
  }
}

// Draws one frame of the page: totals, header, error card, composer, then the cards with the
// sidebar beside them if there is room. The composer has to come before the filtering, because its
// search field and owner segment are read right after it; a change there shows in the cards within
// the same frame. Selection, filters and pending dialogs live in the app, and everything else is
// rebuilt on each call.
void shelves_wip_page(app::ClientApp& app, FrameEnv& env, const ThemeTokens& theme) {
  auto& ctx = env.ctx;
  // A workspace whose status isn't known yet counts as having no changes, so saving stays disabled
  // until a status arrives.
  const bool no_modified = !app.status || app.status->changes.empty();
  // A blank user name is treated as no user. The user's share of the totals is then 0 and the Mine
  // filter shows nothing.
  const std::optional<std::string> user =
      app.status && !tsp::blank(app.status->username) ? std::optional(app.status->username) : std::nullopt;
  // Computed over all shelves before the header, since the header's badge and the sidebar both use
  // it.
  const ShelfTotals totals = shelf_totals(app.shelves, user);

  const std::array<std::string_view, 2> segments{app.localized("Binary Locks", "Travas Binárias"), "Shelves & WIP"};
  // Starts at this page's own segment on each frame. Picking the other one changes app.page, and
  // the rest of this frame is still drawn as the shelves page.
  std::size_t segment = 1;
  if (page_section_header(ctx, theme, "shelves_page_hdr", AppIcon::Archive, app.localized("Team", "Equipe"), segments,
                          segment, env.measurer,
                          [&] {
                            (void)welmo_widgets::basic::badge(
                                ctx, theme,
                                fmt::format("{} · {} · {} {}", app.shelves.size(),
                                            welmo::formats::ByteSize{totals.total_bytes}, totals.owners.size(),
                                            app.localized("authors", "autores")),
                                Tone::Info, 0.0f, false, false, env.measurer);
                          }) &&
      segment == 0)
    app.page = 5;
  page_error_card(app, kShelvesSlot, "shelves_err_banner", env, theme);

  std::optional<std::string_view> composer_reason = team_disabled_reason(app);
  // Applies to saving alone. The cards get the plain team reason further down, so existing shelves
  // can be promoted, restored or deleted while the workspace has no changes.
  if (!composer_reason && no_modified)
    composer_reason = app.localized("No modified files in workspace to shelve",
                                    "Nenhum arquivo modificado no workspace para guardar em shelf");
  shelves_composer(app, ctx, theme, "shelves_composer", tsp::column_of(10.0f, 8.0f), env.measurer, composer_reason);

  // The prepared search text is also handed to shelves_page, which uses it to tell whether a
  // search is active.
  const std::string search = history_filter_text(app.shelves_filter_input.buffer.text());
  // The pointers lead into app.shelves and are used until the cards are drawn, so the list must
  // stay as it is for the rest of this frame.
  const std::vector<const ShelfRecord*> rows =
      filter_shelves(app.shelves, lock_owner_filter(app.shelves_filter), user, search);
  const ShelvesPageArgs args{rows, search, team_disabled_reason(app), page_illustration(app, env, theme, tsp::kShelvesEmptyImage)};

  // At a width of 980 the sidebar stands beside the cards; at 979 the split becomes a column and
  // the sidebar isn't drawn at all.
  const bool as_row = shelves_split_is_row(ctx.viewport[0]);
  const Container split(ctx, "shelves_studio_split", WidgetKind::Row,
                        tsp::filling(as_row ? LayoutMode::Row : LayoutMode::Column, 10.0f));
  // The cards scroll on their own, so the composer above and the sidebar beside them stay in place
  // however long the list is.
  welmo_widgets::basic::scroll_area::scroll_area(ctx, "shelves_cards_scroll", theme, tsp::filling(LayoutMode::Column, 8.0f),
                                                 false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
                                                 [&](welmo_core::context::Context& c) {
                                                   shelves_page(app, c, theme, env.measurer, args);
                                                 });
  if (as_row) {
    LayoutStyle sidebar = tsp::column_of(12.0f, 10.0f);
    // The width is fixed and may not shrink, so when space is tight the cards give way and the
    // sidebar keeps its 268 units.
    sidebar.width = SizeSpec::px(268.0f);
    sidebar.height = SizeSpec::percent(100.0f);
    sidebar.flex_shrink = 0.0f;
    // Drawn while split is still open, which makes it the second item of that row, to the side of
    // the scroll area.
    shelves_team_sidebar(app, ctx, theme, "shelves_team_sidebar", sidebar, env.measurer, totals);
  }
}

}  // namespace vesk_client_ui::ui::engineering
