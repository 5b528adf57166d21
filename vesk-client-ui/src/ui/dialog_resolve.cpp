// The resolve page: take one side of the target's conflict whole, on the
// UI thread, or run the merge tool in the background.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/commands/workspace.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/tool_tasks.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_resolve_detail {

// One row of the button table: the label in both languages and the mode string handed to the
// resolve command. The views point at string literals, so a mode picked out of the table stays
// valid after the loop that found it.
struct Side {
  std::string_view english;
  std::string_view portuguese;
  std::string_view mode;
};
// The order here is the order of the buttons on the page. The mode words go to
// cmd_resolve_conflict_sync as they stand, so a label can be reworded freely but a mode has to
// match what that command accepts.
constexpr std::array<Side, 3> kSides{{
    {"Accept Mine", "Usar Minha Versão", "mine"},
    {"Accept Theirs", "Usar Versão do Servidor", "theirs"},
    {"Accept Base", "Usar Versão Base", "base"},
}};

// Runs the command on the calling thread and reports either outcome twice, in the status line and
// as a notification. Only the success path refreshes the workspace.
void resolve_side(app::ClientApp& app, std::string_view target, std::string_view mode) {
  namespace kit = vesk_welmo_common::widgets;
  // The side buttons carry no disabled reason, so this check is what turns a click without a
  // workspace into no action.
  if (!app.workspace_root) return;
  // Synchronous and without a busy check: a local file operation.
  auto resolved = commands::cmd_resolve_conflict_sync(*app.workspace_root, std::string(target), std::string(mode));
  if (resolved) {
    // The result is moved out here, so the notification below reads app.status_text and not the
    // emptied result.
    app.status_text = std::move(*resolved);
    app.status_ok = true;
    app.status_failed = false;
    kit::notifications::push(app.notifications, resolve_task_title(app.portuguese), app.status_text,
                             kit::Severity::Success);
    app.refresh_workspace();
    return;
  }
  // Copied, not moved, because the notification below still needs the error.
  app.status_text = resolved.error();
  app.status_failed = true;
  kit::notifications::push_error(app.notifications, resolved.error(),
                                 app.portuguese ? app::kLanguagePortuguese : app::kLanguageEnglish);
}

}  // namespace dialog_resolve_detail

// Draws the whole page first and only remembers which button was clicked; the work starts after
// the last button is drawn.
void resolve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                    std::string_view target) {
  namespace d = dialog_resolve_detail;
  namespace kit = vesk_welmo_common::widgets;
  namespace basic = welmo_widgets::basic;
  dialog_page_title(ctx, theme, app.localized("Resolve Conflict", "Resolver Conflito"), measurer);
  const std::string prompt =
      fmt::format("{} `{}`:",
                  app.localized("Select conflict resolution strategy for",
                                "Selecione a estratégia de resolução de conflito para"),
                  target);
  (void)basic::label_styled(ctx, theme, prompt, 0, basic::font_size_from(13.0f, theme.text_scale), -0.005f,
                            theme.ink_primary, false, 0.0f, 0.0f, measurer);

  const basic::Container buttons(ctx, "dlg_resolve_buttons", welmo_core::context::WidgetKind::Row, page_row(8.0f));
  basic::ButtonOptions side_options;
  side_options.size = 1;
  // Holds the mode of the clicked side until the row is complete. If two clicks came in one frame,
  // the later side in the table would win.
  std::optional<std::string_view> chosen;
  for (const d::Side& side : d::kSides) {
    welmo_core::context::Response r;
    if (basic::button(r, ctx, theme, app.localized(side.english, side.portuguese), side_options, measurer).clicked)
      chosen = side.mode;
  }
  // This reason applies to the merge button alone, since that path starts a background task.
  const std::optional<std::string_view> reason =
      workspace_busy_reason(app.workspace_root.has_value(), app.busy, app.portuguese);
  kit::ActionButton merge = kit::ActionButton::make(app.localized("Launch Merge Tool", "Abrir Ferramenta de Merge"))
                                .variant(kit::ButtonVariant::Pearl)
                                .size(kit::ButtonSize::Large);
  if (reason) merge = merge.disabled_reason(*reason);
  const bool launch = kit::action_button(ctx, theme, merge, measurer).clicked;

  if (chosen) d::resolve_side(app, target, *chosen);
  // Repeats the workspace test because the next line dereferences it, whatever the button
  // reported.
  if (launch && app.workspace_root) {
    std::string root = *app.workspace_root;
    std::string path(target);
    app.begin_busy_task();
    // The record copies root and path before submit is entered, so the lambda may move them
    // afterwards. It captures these locals by reference and must not outlive this block.
    app.submit({"task_launch_merge_tool", {{"root", root}, {"path", path}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_launch_merge_tool(std::move(root), std::move(path))); });
  }
}

}  // namespace vesk_client_ui::ui::context_dialog
