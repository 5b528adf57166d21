#include "vesk-client-ui/app/client_app.hpp"

#include <utility>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/chrome.hpp"

namespace vesk_client_ui::app {

namespace {

using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;

constexpr float kStatusBarHeight = 26.0f;

}  // namespace

std::expected<std::unique_ptr<ClientApp>, std::string> ClientApp::make(LaunchOptions launch) {
  return std::unique_ptr<ClientApp>(new ClientApp(std::move(launch)));
}

ClientApp::ClientApp(LaunchOptions l) : launch(std::move(l)), workspace_root(launch.workspace_root) {}

void ClientApp::on_start(std::uintptr_t, welmo_platform::WindowAlive) {}

void ClientApp::frame(welmo::frame::FrameEnv& env) {
  welmo_core::context::Context& ctx = env.ctx;
  welmo_layout::style::LayoutStyle window;
  window.mode = welmo_layout::style::LayoutMode::Column;
  window.width = SizeSpec::percent(100.0f);
  window.height = SizeSpec::percent(100.0f);
  ctx.begin_container("client_window", WidgetKind::Panel, window, welmo_core::context::kInheritLayer);

  welmo_layout::style::LayoutStyle body;
  body.mode = welmo_layout::style::LayoutMode::Column;
  body.width = SizeSpec::percent(100.0f);
  body.flex_grow = 1.0f;
  body.flex_shrink = 1.0f;
  ctx.begin_container("client_body", WidgetKind::Panel, body, welmo_core::context::kInheritLayer);
  ctx.end_container();

  (void)welmo_widgets::chrome::begin_bar(ctx, "client_status_bar", kStatusBarHeight, env.theme, true,
                                         {8.0f, 0.0f, 8.0f, 0.0f}, 6.0f);
  (void)welmo_widgets::chrome::status_bar_segment(ctx, env.theme, kStatusTextId, status_text, "",
                                                  env.theme.ink_secondary, false, env.measurer);
  ctx.end_container();

  ctx.end_container();
}

}  // namespace vesk_client_ui::app
