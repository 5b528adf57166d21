#pragma once
// The sign-in stage's parts and the two invite forms. The stage itself
// (auth_stage_scroll) is declared with the other pages in app/pages.hpp;
// the modal layer draws join_invite_form inside the invite modal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vesk-client-ui/ui/onboarding/clone_mode.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/tokens.hpp"

namespace vesk_client_ui::app {
class ClientApp;
}

namespace vesk_client_ui::ui::onboarding {

// The stage shows the wide (row) layout from this content width on.
inline constexpr float kWideStageWidth = 1080.0f;
[[nodiscard]] constexpr bool wide_stage(float content_width) noexcept { return content_width >= kWideStageWidth; }

// "Open Local Workspace Offline →": the picker, then the chosen folder's own
// workspace (or the folder itself) is opened past the sign-in stage. A
// cancelled picker changes nothing.
void open_offline_workspace(app::ClientApp& app);

// The register page inside the stage's register card; the images are the
// pictures of its two clone cards.
void register_by_invite_page(app::ClientApp& app, welmo_core::context::Context& ctx,
                             const welmo_theme::tokens::ThemeTokens& theme,
                             welmo_layout::text_sizer::TextSizer& measurer, const CloneCardImages& images);
// The join form inside the invite modal; Cancel sets `close_request`.
void join_invite_form(app::ClientApp& app, welmo_core::context::Context& ctx,
                      const welmo_theme::tokens::ThemeTokens& theme, welmo_layout::text_sizer::TextSizer& measurer,
                      bool& close_request);

}  // namespace vesk_client_ui::ui::onboarding
