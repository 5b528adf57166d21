// The dialog pages as far as they are built: each draws its title.
#include "vesk-client-ui/ui/context_dialog/pages.hpp"

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_pages_detail {

void title(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer, std::string_view en,
           std::string_view pt) {
  dialog_page_title(ctx, theme, app.portuguese ? pt : en, measurer);
}

}  // namespace dialog_pages_detail

namespace d = dialog_pages_detail;

void commit_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Commit Message", "Mensagem de Commit");
}
void lock_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view /*target*/) {
  d::title(app, ctx, theme, measurer, "Exclusive Asset Lock", "Trava Exclusiva de Asset");
}
void update_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Sync / Update Workspace", "Sincronizar / Atualizar Workspace");
}
void shelve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Shelve & Unshelve", "Salvar & Restaurar Shelf");
}
void switch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Switch Workspace Branch", "Trocar Branch do Workspace");
}
void resolve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                    std::string_view /*target*/) {
  d::title(app, ctx, theme, measurer, "Resolve Conflict", "Resolver Conflito");
}
void undo_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer) {
  d::title(app, ctx, theme, measurer, "Undo / Redo Local Operations & Revert Revision",
           "Desfazer / Refazer Operações & Reverter Revisão");
}

}  // namespace vesk_client_ui::ui::context_dialog
