// The switch page: the name of an existing branch and the switch to it.
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/branch_tasks.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

// Draws the field, the hint and the button, then starts the switch if the button was clicked.
// Every path that does not start the task leaves through the single early return.
void switch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace kit = vesk_welmo_common::widgets;
  dialog_page_title(ctx, theme, app.localized("Switch Workspace Branch", "Trocar Branch do Workspace"), measurer);
  (void)kit::caption_text(ctx, theme, app.localized("Target Branch *", "Branch de Destino *"), measurer);
  (void)welmo_widgets::text_field::text_field(app.branch_name_input, ctx, theme, "dlg_sw_branch",
                                              static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                              measurer);
  // Read after the field is drawn, so the reason below judges the same text that is later sent. A
  // blank name disables the button.
  std::string name = app.branch_name_input.buffer.text();
  const std::optional<std::string_view> reason =
      switch_disabled_reason(app.workspace_root.has_value(), app.busy, name, app.portuguese);
  // The same reason appears as a line above the button and on the button itself.
  kit::disabled_hint(ctx, theme, reason, measurer);
  kit::ActionButton button = kit::ActionButton::make(app.localized("Switch Branch", "Trocar Branch"))
                                 .variant(kit::ButtonVariant::Pearl)
                                 .size(kit::ButtonSize::Large);
  if (reason) button = button.disabled_reason(*reason);
  if (!kit::action_button(ctx, theme, button, measurer).clicked || !app.workspace_root) return;
  // The name goes as typed: the task trims it.
  std::string root = *app.workspace_root;
  // This page has no control for the setting; it uses the value held in app at the moment of the
  // click.
  const bool auto_stash = app.auto_stash;
  app.begin_busy_task();
  // The name is copied into the record first and moved into the task afterwards. The order
  // matters, because the moved string must not be read again.
  app.submit({"task_dialog_switch_branch",
              {{"root", root}, {"branch", name}, {"auto_stash", auto_stash ? "true" : "false"}},
              app::TaskCount::None},
             [&] {
               app.bridge.spawn(ui::task_dialog_switch_branch(app.bridge.runtime(), std::move(root), std::move(name),
                                                              auto_stash));
             });
}

}  // namespace vesk_client_ui::ui::context_dialog
