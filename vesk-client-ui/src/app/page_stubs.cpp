// Placeholder pages: each fills the body with an empty page under its
// title until its screen is built.

#include <string_view>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"

namespace vesk_client_ui::app {
namespace {

void empty_page(welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                std::string_view title) {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.height = welmo_layout::style::SizeSpec::percent(100.0f);
  style.padding = {16.0f, 16.0f, 16.0f, 16.0f};
  env.ctx.begin_container(id, welmo_core::context::WidgetKind::Panel, style, welmo_core::context::kInheritLayer);
  (void)vesk_welmo_common::widgets::caption_text(env.ctx, theme, title, env.measurer);
  env.ctx.end_container();
}

}  // namespace
}  // namespace vesk_client_ui::app

namespace vesk_client_ui::ui::onboarding {
void auth_stage_scroll(app::ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  const std::string_view title = app.register_screen ? (app.portuguese ? "Cadastro" : "Registration")
                                                     : (app.portuguese ? "Acesso" : "Sign-in");
  app::empty_page(env, theme, "client_auth_stage_scroll", title);
}
}  // namespace vesk_client_ui::ui::onboarding
