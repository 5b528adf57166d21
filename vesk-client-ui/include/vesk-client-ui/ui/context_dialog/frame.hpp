#pragma once
// The focused context dialog of a dialog-mode window.

#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {
// Draws the dialog named by `app.launch.dialog` inside the dialog window's
// root, below the title bar and the mandatory-update panel.
void context_dialog_frame(app::ClientApp& app, welmo::frame::FrameEnv& env,
                          const welmo_theme::tokens::ThemeTokens& theme);
}  // namespace vesk_client_ui::ui::context_dialog
