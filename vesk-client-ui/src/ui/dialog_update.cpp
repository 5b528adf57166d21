// The update page: a revision field (blank: the branch head) and the sync.
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/form_rows.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

// Draws the page and hands the click to the app, so no task record is built here and no workspace
// value is dereferenced.
void update_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  namespace kit = vesk_welmo_common::widgets;
  dialog_page_title(ctx, theme, app.localized("Sync / Update Workspace", "Sincronizar / Atualizar Workspace"),
                    measurer);
  (void)kit::caption_text(ctx, theme,
                          app.localized("Target Revision (blank = latest)", "Revisão Alvo (vazio = última)"), measurer);
  (void)welmo_widgets::text_field::text_field(app.checkout_revision_input, ctx, theme, "dlg_upd_rev",
                                              static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill), 1.0f,
                                              measurer);
  // Depends on the workspace and the busy state only. What is typed in the field does not disable
  // the button, and a blank field is a valid request for the latest revision.
  const std::optional<std::string_view> reason =
      update_disabled_reason(app.workspace_root.has_value(), app.busy, app.portuguese);
  // Drawn before the button row is opened, so the hint sits on its own line above it.
  kit::disabled_hint(ctx, theme, reason, measurer);
  // The row stays open until the function returns, so a widget added after this point would land
  // beside the button.
  const welmo_widgets::basic::Container buttons(ctx, "dlg_upd_buttons", welmo_core::context::WidgetKind::Row,
                                                page_row(8.0f));
  kit::ActionButton sync = kit::ActionButton::make(app.localized("Sync / Update", "Sincronizar"))
                               .variant(kit::ButtonVariant::Pearl)
                               .size(kit::ButtonSize::Large);
  // disabled_reason returns the changed button, so its result has to be assigned back; without a
  // reason the button stays enabled.
  if (reason) sync = sync.disabled_reason(*reason);
  // start_sync_to_head reads the field and picks the target and busy label.
  if (kit::action_button(ctx, theme, sync, measurer).clicked) app.start_sync_to_head();
}

}  // namespace vesk_client_ui::ui::context_dialog
