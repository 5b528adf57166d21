// The undo page: undo and redo of the workspace's own operations, the
// server revert of one revision, and the recent operations of the log.
#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/property_list.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_undo_detail {

using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::SizeKind;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;


// Builds a regular-sized button and disables it when a reason is given, so the three actions of
// the page differ only in label, variant and reason.
kit::ActionButton button(std::string_view label, kit::ButtonVariant variant, std::optional<std::string_view> reason) {
  const kit::ActionButton b = kit::ActionButton::make(label).variant(variant).size(kit::ButtonSize::Regular);
  return reason ? b.disabled_reason(*reason) : b;
}

}  // namespace dialog_undo_detail

// Collects the clicks in flags while drawing and acts on them at the end, once the log has been
// drawn. Busy state therefore does not change halfway through the page.
void undo_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace d = dialog_undo_detail;
  const bool workspace = app.workspace_root.has_value();
  dialog_page_title(ctx, theme,
                    app.localized("Undo / Redo Local Operations & Revert Revision",
                                  "Desfazer / Refazer Operações & Reverter Revisão"),
                    measurer);
  // Redo depends only on the workspace and the busy state. Undo also needs a log entry, so an
  // empty log disables Undo and leaves Redo enabled.
  const std::optional<std::string_view> common = workspace_busy_reason(workspace, app.busy, app.portuguese);
  const std::optional<std::string_view> undo_reason =
      undo_disabled_reason(workspace, app.busy, app.oplog_entries.empty(), app.portuguese);
  bool undo = false;
  bool redo = false;
  {
    // The block around this row closes it before the divider, which would otherwise be laid out
    // beside the buttons.
    const d::basic::Container buttons(ctx, "dlg_undo_buttons", d::WidgetKind::Row, page_row(8.0f));
    undo = d::kit::action_button(ctx, theme,
                                 d::button(app.localized("Undo Last Action", "Desfazer Última Ação"),
                                           d::kit::ButtonVariant::Pearl, undo_reason),
                                 measurer)
               .clicked;
    redo = d::kit::action_button(
               ctx, theme,
               d::button(app.localized("Redo Action", "Refazer Ação"), d::kit::ButtonVariant::Glass, common), measurer)
               .clicked;
  }
  d::basic::hairline_divider(ctx, theme, measurer);

  // One snapshot, taken before the field is drawn, serves both the reason and the parse at the
  // end. The number sent is thus the one that was judged; an edit made while drawing this frame
  // counts from the next one.
  const std::string revision_text = app.revert_revision_input.buffer.text();
  const std::optional<std::string_view> revert_reason =
      revert_disabled_reason(workspace, app.busy, revision_text, app.portuguese);
  bool revert = false;
  {
    // Across the page, so the reason field takes what the others leave.
    welmo_layout::style::LayoutStyle across = page_row(6.0f);
    across.width = welmo_layout::style::SizeSpec::percent(100.0f);
    const d::basic::Container fields(ctx, "dlg_undo_revert", d::WidgetKind::Row, across);
    (void)welmo_widgets::text_field::text_field(app.revert_revision_input, ctx, theme, "dlg_undo_rev",
                                                static_cast<std::uint32_t>(d::SizeKind::Px), 150.0f, measurer);
    (void)welmo_widgets::text_field::text_field(app.repo_undo_reason_input, ctx, theme, "dlg_undo_reason",
                                                static_cast<std::uint32_t>(d::SizeKind::Fill), 1.0f, measurer);
    revert = d::kit::action_button(ctx, theme,
                                   d::button(app.localized("Revert Revision", "Reverter Revisão"),
                                             d::kit::ButtonVariant::Danger, revert_reason),
                                   measurer)
                 .clicked;
  }
  // Only the revert reason gets a line of its own; the reasons for Undo and Redo are on their
  // buttons.
  d::kit::disabled_hint(ctx, theme, revert_reason, measurer);

  const welmo_layout::style::LayoutStyle list = page_list_style();
  // Read once so that all the rows measure their age against the same moment.
  const std::int64_t now = app::now_signed(app);
  d::basic::scroll_area::scroll_area(ctx, "dlg_oplog_scroll", theme, list, false,
                                     welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr, [&](Context& c) {
                                       for (std::size_t i = 0; i < app.oplog_entries.size(); ++i) {
                                         const auto& op = app.oplog_entries[i];
                                         // The index separates the rows' widget ids, so two
                                         // operations with the same text do not collide.
                                         const d::basic::IdScope scope(c, static_cast<std::uint64_t>(i));
                                         (void)welmo_widgets::property_list::property_row(
                                             c, theme, oplog_row_key(op, now, app.portuguese), op.command_invoked,
                                             measurer);
                                       }
                                     });

  // Nothing below may run without a workspace. The return comes after all the drawing, so the page
  // looks complete either way.
  if (!app.workspace_root) return;
  std::string root = *app.workspace_root;
  // The root is passed without a move here and in the blocks below, because one string serves all
  // three actions.
  if (undo) {
    app.begin_busy_task();
    app.submit({"task_dialog_undo", {{"root", root}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_undo(app.bridge.runtime(), root)); });
  }
  if (redo) {
    app.begin_busy_task();
    app.submit({"task_dialog_redo", {{"root", root}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_redo(app.bridge.runtime(), root)); });
  }
  // Yields a value only for a number above zero, so testing it beside the click makes the
  // dereferences below valid.
  const std::optional<std::uint64_t> rev = parse_revert_revision(revision_text);
  if (revert && rev) {
    // The reason goes as typed, blank or not.
    std::string reason = app.repo_undo_reason_input.buffer.text();
    app.begin_busy_task();
    // The record takes the revision as text, so 42 becomes "42", while the task receives the
    // number itself. The reason is copied here before the lambda moves it.
    app.submit({"task_repo_undo", {{"root", root}, {"revision", fmt::format("{}", *rev)}, {"reason", reason}},
                app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_repo_undo(root, *rev, std::move(reason))); });
  }
}

}  // namespace vesk_client_ui::ui::context_dialog
