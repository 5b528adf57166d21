// The shelve page: a new shelf from the pending changes, and the list of
// the repository's shelves with an Unshelve button each.
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/workspace_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/scroll_area.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_shelve_detail {

using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;


}  // namespace dialog_shelve_detail

// Draws one row per shelf and starts the unshelve from inside the loop. The handler changes app
// while shelves is being walked, so the caller must pass a vector that those changes cannot touch.
void shelf_row_list(Context& ctx, std::string_view id, const ThemeTokens& theme, const welmo_layout::style::LayoutStyle& layout,
                    const std::vector<vesk_core::rpc::ShelfRecord>& shelves, TextSizer& measurer, app::ClientApp& app,
                    std::optional<std::string_view> reason) {
  namespace d = dialog_shelve_detail;
  const std::string_view label = app.localized("Unshelve", "Restaurar");
  d::basic::scroll_area::scroll_area(
      ctx, id, theme, layout, false, welmo_widgets::basic::scroll_bars::ScrollBarMode::Auto, nullptr,
      [&](Context& c) {
        for (const vesk_core::rpc::ShelfRecord& shelf : shelves) {
          // The rows share the container id and the button label, so the shelf id is what keeps
          // their widget ids apart. The scope is declared before the row and therefore ends after
          // it.
          const d::basic::IdScope scope(c, shelf.shelf_id);
          const d::basic::Container line(c, "dlg_shelf_row", d::WidgetKind::Row, page_row(8.0f));
          (void)d::basic::label_styled(c, theme, shelf_row_text(shelf), 0,
                                       d::basic::font_size_from(13.0f, theme.text_scale), -0.005f, theme.ink_primary,
                                       false, 0.0f, 0.0f, measurer);
          d::kit::ActionButton button = d::kit::ActionButton::make(label).size(d::kit::ButtonSize::Regular);
          // One reason serves all the rows: with no workspace or during a task, each Unshelve
          // button is disabled with the same sentence.
          if (reason) button = button.disabled_reason(*reason);
          // The continue still runs the destructors of the row and the id scope, so leaving early
          // keeps the nesting balanced. The workspace test guards the dereference below.
          if (!d::kit::action_button(c, theme, button, measurer).clicked || !app.workspace_root) continue;
          std::string root = *app.workspace_root;
          // The task gets strings of its own, because the shelf belongs to a list that lasts only
          // for this frame.
          std::string shelf_id = shelf.shelf_id;
          std::string title(unshelve_task_title(app.portuguese, true));
          app.begin_busy_task();
          // The record's copies are made before submit is entered, so the lambda can move the
          // originals into the task. Its reference captures hold only within this loop pass.
          app.submit({"task_dialog_unshelve", {{"root", root}, {"shelf_id", shelf_id}, {"title", title}},
                      app::TaskCount::None},
                     [&] {
                       app.bridge.spawn(ui::task_dialog_unshelve(app.bridge.runtime(), std::move(root),
                                                                 std::move(shelf_id), std::move(title)));
                     });
        }
      });
}

// Draws the form for a new shelf above the list of existing ones. Both parts use the same
// workspace and busy reason.
void shelve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace d = dialog_shelve_detail;
  dialog_page_title(ctx, theme, app.localized("Shelve & Unshelve", "Salvar & Restaurar Shelf"), measurer);
  (void)d::kit::caption_text(ctx, theme, app.localized("Shelf Description (optional)", "Descrição da Shelf (opcional)"),
                             measurer);
  (void)welmo_widgets::text_field::text_field(app.shelve_description_input, ctx, theme, "dlg_shelve_desc",
                                              static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                              measurer);
  {
    welmo_core::context::Response r;
    (void)d::basic::checkbox(r, ctx, theme,
                             app.localized("Local shelf only (do not push to server)",
                                           "Shelf somente local (não enviar ao servidor)"),
                             app.shelf_local_only, d::basic::CheckboxOptions::defaults(), measurer);
  }
  // Computed once and used twice, for the Save button here and for the Unshelve buttons of the
  // list below.
  const std::optional<std::string_view> reason =
      workspace_busy_reason(app.workspace_root.has_value(), app.busy, app.portuguese);
  {
    // The enclosing block ends the row before the divider is drawn; without it the divider and the
    // list would become children of the button row.
    const d::basic::Container buttons(ctx, "dlg_shelve_buttons", d::WidgetKind::Row, page_row(8.0f));
    d::kit::ActionButton shelve =
        d::kit::ActionButton::make(app.localized("Save Changes to Shelf", "Salvar Alterações em Shelf"))
            .variant(d::kit::ButtonVariant::Pearl)
            .size(d::kit::ButtonSize::Large);
    if (reason) shelve = shelve.disabled_reason(*reason);
    // The workspace is tested again beside the click because its value is dereferenced below.
    if (d::kit::action_button(ctx, theme, shelve, measurer).clicked && app.workspace_root) {
      // Taken as typed and possibly empty, since the description is optional.
      std::string description = app.shelve_description_input.buffer.text();
      // Read after the checkbox above has been drawn. The record stores it as the text "true" or
      // "false", while the task receives the bool.
      const bool local_only = app.shelf_local_only;
      std::string root = *app.workspace_root;
      app.begin_busy_task();
      app.submit({"task_dialog_shelve",
                  {{"root", root}, {"description", description}, {"local_only", local_only ? "true" : "false"}},
                  app::TaskCount::None},
                 [&] {
                   app.bridge.spawn(ui::task_dialog_shelve(app.bridge.runtime(), std::move(root),
                                                           std::move(description), local_only));
                 });
    }
  }
  d::basic::hairline_divider(ctx, theme, measurer);
  const welmo_layout::style::LayoutStyle list = page_list_style();
  // The list walks a copy taken this frame.
  const std::vector<vesk_core::rpc::ShelfRecord> shelves = app.shelves;
  // The reason also goes along so that the rows need not work it out one by one. The copy outlives
  // the call, which is all the row loop needs.
  shelf_row_list(ctx, "dlg_shelves_list", theme, list, shelves, measurer, app, reason);
}

}  // namespace vesk_client_ui::ui::context_dialog
