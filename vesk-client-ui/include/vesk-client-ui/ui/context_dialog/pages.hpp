#pragma once
// The pages of the focused context dialog, one per dialog kind, drawn in
// the body card by the dispatch. Each takes the application state, the
// context, the theme and the text measurer; the pages that act on one path
// take the display target, and those with a code editor, data table or list
// view also take the host's frame services. All their effects go through
// ClientApp fields, its UI actions and the bridge's tasks.

#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {

using welmo_core::context::Context;
using welmo_layout::text_sizer::TextSizer;
using welmo_theme::tokens::ThemeTokens;

void commit_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void lock_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view target);
void update_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void shelve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void branch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void switch_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void props_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view target);
void log_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                welmo::frame::FrameEnv& host);
void graph_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  welmo::frame::FrameEnv& host);
void resolve_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                    std::string_view target);
void repo_browser_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                         welmo::frame::FrameEnv& host);
void blame_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                  std::string_view target, welmo::frame::FrameEnv& host);
void info_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view target);
void checkout_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);
void undo_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer);

}  // namespace vesk_client_ui::ui::context_dialog
