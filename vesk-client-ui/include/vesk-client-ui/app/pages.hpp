#pragma once
// The pages the client frame dispatches to. Each draws one view of the body
// with the application's state, this frame's environment and theme; the
// frame calls exactly one of them per frame.

#include <cstdint>

#include "welmo-text/image_store.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/node_style.hpp"
#include "welmo/frame.hpp"

namespace vesk_client_ui::app {
class ClientApp;

namespace client_frame {
// The image an image store holds as an image source, through the app's
// registry (which outlives the frame's display list); `found` says whether
// the store had it. The pages draw their embedded images through it too.
welmo_widgets::basic::ImageSource store_image(ClientApp& app, welmo_text::image_store::ImageStore& images,
                                              std::uint32_t image_id, bool& found);
}  // namespace client_frame
}  // namespace vesk_client_ui::app

namespace vesk_client_ui::ui::engineering {
// Engineering page `app.page` (0..9) inside the body row, right of the rail.
void engineering_pages(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme);
}  // namespace vesk_client_ui::ui::engineering

namespace vesk_client_ui::ui::preferences {
// The settings page ("client_settings_page_scroll"), while settings_open.
void settings_page_scroll(app::ClientApp& app, welmo::frame::FrameEnv& env,
                          const welmo_theme::tokens::ThemeTokens& theme);
}  // namespace vesk_client_ui::ui::preferences

namespace vesk_client_ui::ui::onboarding {
// The sign-in stage ("client_auth_stage_scroll"), until past sign-in.
void auth_stage_scroll(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme);
}  // namespace vesk_client_ui::ui::onboarding

namespace vesk_client_ui::ui::artist {
// Artist mode ("artist_outer_col"), while artist_mode.
void artist_page(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme);
}  // namespace vesk_client_ui::ui::artist
