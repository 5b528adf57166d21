#pragma once
// The focused context dialog: the window content while the client runs
// with --dialog. Each frame it resolves the dialog kind and the display
// target, starts the one-time loads of the kind (at most once per process),
// then draws the header card, the "Context" property list, the body card
// with the kind's page and the status line.

#include <optional>
#include <string>
#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::context_dialog {

// Called by the per-frame shell every frame while launch.dialog is set.
void context_dialog_frame(app::ClientApp& app, welmo::frame::FrameEnv& env,
                          const welmo_theme::tokens::ThemeTokens& theme);

// The kind every comparison uses: the given kind with only A-Z lowered, or
// "commit" without one.
[[nodiscard]] std::string dialog_kind(const std::optional<std::string>& given);
// The first launch target, else the workspace root, else ".".
[[nodiscard]] std::string display_target(const app::ClientApp& app);
// Whether the kind has a page of its own (else the fallback text shows).
[[nodiscard]] bool has_page(std::string_view kind) noexcept;
// The fallback text of a kind without a page (English only).
[[nodiscard]] std::string fallback_text(std::string_view kind, std::string_view target);

// The once-per-process loads: sets dialog_loaded and, with a workspace,
// starts the kind's load (props, blame, info, undo) or, for log and graph
// with a selected revision, the revision diff.
void start_dialog_loads(app::ClientApp& app, std::string_view kind);

// The header card "dlg_header_card": kind badge, folder name, Open Folder,
// Open Full App and Close.
void context_dialog_header(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                           std::string_view kind, std::string_view target, app::ClientApp& app,
                           welmo_layout::text_sizer::TextSizer& measurer);
// The body card "dlg_body_card" with the kind's page or the fallback text.
void context_dialog_dispatch(welmo_core::context::Context& ctx, std::string_view kind, std::string_view target,
                             app::ClientApp& app, const welmo_theme::tokens::ThemeTokens& theme,
                             welmo::frame::FrameEnv& host);
// The title label every page draws first.
void dialog_page_title(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                       std::string_view text, welmo_layout::text_sizer::TextSizer& measurer);

}  // namespace vesk_client_ui::ui::context_dialog
