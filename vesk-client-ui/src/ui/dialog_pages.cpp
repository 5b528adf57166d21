// The dialog pages as far as they are built: each draws its title.
#include "vesk-client-ui/ui/context_dialog/pages.hpp"

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_pages_detail {

// Takes the English caption first and the Portuguese one second, and draws the second when
// app.portuguese is set. The flag is read on each call, so a change of language shows the next
// time a page is drawn.
void title(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer, std::string_view en,
           std::string_view pt) {
  dialog_page_title(ctx, theme, app.portuguese ? pt : en, measurer);
}

}  // namespace dialog_pages_detail

namespace d = dialog_pages_detail;

// Needs neither a target nor a host, since the title depends only on the language flag.
void branch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Create Branch", "Criar Branch");
}
// The target parameter stays unnamed because the title does not use it, which also avoids an
// unused-parameter warning.
void props_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view /*target*/) {
  d::title(app, ctx, theme, measurer, "Versioned Node Properties", "Propriedades Versionadas do Nó");
}
// The frame host is accepted but not used; app.history is not read here either.
void log_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                welmo::frame::FrameEnv& /*host*/) {
  d::title(app, ctx, theme, measurer, "Revision Log", "Histórico de Revisões");
}
// Draws the caption alone and leaves the selected revision untouched.
void graph_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  welmo::frame::FrameEnv& /*host*/) {
  d::title(app, ctx, theme, measurer, "Revision DAG & Diff", "Grafo de Revisões & Diff");
}
void repo_browser_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                         welmo::frame::FrameEnv& /*host*/) {
  d::title(app, ctx, theme, measurer, "Repository Browser", "Navegador do Repositório");
}
// Both the target and the host are part of the signature but do not affect what is drawn.
void blame_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view /*target*/, welmo::frame::FrameEnv& /*host*/) {
  d::title(app, ctx, theme, measurer, "Line-by-Line Blame", "Autoria Linha por Linha (Blame)");
}
void info_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view /*target*/) {
  d::title(app, ctx, theme, measurer, "Repository Node Info", "Informações do Nó no Repositório");
}
// Starts no task and changes no state; like its neighbours it only hands two captions to the
// helper.
void checkout_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Checkout / Clone Workspace", "Clonar Workspace");
}

}  // namespace vesk_client_ui::ui::context_dialog
