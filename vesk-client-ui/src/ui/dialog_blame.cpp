// The blame dialog page: the line-by-line blame of the display target.
#include <string>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/repo_pages.hpp"
#include "vesk-client-ui/ui/repo_tasks.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/text_drawer.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace vesk_client_ui::ui::context_dialog {

void dialog_text_view(Context& ctx, const ThemeTokens& theme, welmo_widgets::code_editor::CodeEditorState& view,
                      std::string_view id, welmo::frame::FrameEnv& host) {
  welmo_layout::style::LayoutStyle box;
  box.mode = welmo_layout::style::LayoutMode::Column;
  box.width = welmo_layout::style::SizeSpec::percent(100.0f);
  box.flex_basis = welmo_layout::style::SizeSpec::px(0.0f);
  box.flex_grow = 1.0f;
  box.flex_shrink = 1.0f;
  (void)ctx.begin_container("", welmo_core::context::WidgetKind::Column, box, welmo_core::context::kInheritLayer);
  const welmo_widgets::basic::TextDrawer painter(host.measurer);
  (void)welmo_widgets::code_editor::code_editor(ctx, view, theme, id, host.measurer, painter);
  ctx.end_container();
}

void blame_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view target, welmo::frame::FrameEnv& host) {
  if (title_with_button(ctx, theme, measurer, "dlg_blame_top",
                        app.localized("Line-by-Line Blame", "Autoria Linha por Linha (Blame)"),
                        app.localized("Reload Blame", "Recarregar Blame"))) {
    std::string path(target);
    app.begin_busy_task();
    app.submit({"task_blame_reload", {{"target", path}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_blame_reload(std::move(path))); });
  }
  dialog_text_view(ctx, theme, app.blame_view, "dlg_blame_ed", host);
}

}  // namespace vesk_client_ui::ui::context_dialog
