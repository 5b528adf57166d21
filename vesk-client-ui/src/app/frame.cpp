// The client window, one frame at a time: the housekeeping before anything
// is drawn, the global shortcuts, then the full client (title bar, body row
// with the activity rail and the current page, status bar, modal layer,
// toasts) or, in dialog mode, the focused context dialog under a slim bar.
// Also the on-start work that needs the window.

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "oslayer/utf8.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/app/pages.hpp"
#include "vesk-client-ui/ui/context_dialog/frame.hpp"
#include "vesk-client-ui/ui/submit.hpp"
#include "vesk-client/transport/credentials.hpp"
#include "vesk-welmo-common/studio/theme.hpp"
#include "vesk-welmo-common/widgets/status_bar.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/toasts.hpp"

namespace vesk_client_ui::app {
namespace client_frame {

using welmo_core::context::WidgetKind;
using welmo_layout::style::SizeSpec;

// An English / Portuguese pair.
struct Pair {
  std::string_view en;
  std::string_view pt;
  [[nodiscard]] std::string_view in(bool portuguese) const { return portuguese ? pt : en; }
};

constexpr Pair kIdle{"Idle", "Ocioso"};
constexpr Pair kStatusIdle{"Status (Idle)", "Status (Ocioso)"};
constexpr Pair kOpenFolder{"Click to open folder", "Clique para abrir a pasta"};
constexpr std::string_view kVersionText = "v1.0.0";

// The workspace's status without the server's part.
vesk_client::runtime::Task<ui::BridgeEvent> status_load(vesk_client::runtime::Runtime& runtime, std::string root) {
  commands::CommandResult<commands::WorkspaceStatusView> loaded =
      co_await ui::caught(commands::cmd_workspace_status(runtime, std::move(root), /*with_server=*/false));
  ui::event::StatusLoaded event;
  if (loaded) {
    event.status = std::make_unique<commands::WorkspaceStatusView>(std::move(*loaded));
  } else {
    event.status = std::unexpected(std::move(loaded.error()));
  }
  co_return ui::BridgeEvent(std::move(event));
}

welmo_layout::style::LayoutStyle root_style() {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::percent(100.0f);
  return style;
}

welmo_layout::style::LayoutStyle body_row_style() {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Row;
  style.width = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  return style;
}

// The last component of the root as text; none when it is not valid text.
std::optional<std::string> folder_name(const std::optional<std::string>& root) {
  if (!root) return std::nullopt;
  std::string name = std::filesystem::path(*root).filename().string();
  if (name.empty() || !oslayer::utf8::is_valid(name)) return std::nullopt;
  return name;
}

void draw_status_bar(ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  const bool pt = app.portuguese;
  vesk_welmo_common::widgets::StatusBarModel bar;
  bar.id_base = "client";
  bar.busy = app.busy;
  bar.activity_text = app.status_text;
  const std::string hover = fmt::format("{}: {}", kStatusIdle.in(pt), app.status_text);
  bar.activity_hover = hover;
  if (app.status) {
    bar.status_text = kOnlineText;
    bar.status_tone = 1;
  } else if (app.workspace_root) {
    bar.status_text = "Local";
    bar.status_tone = 4;
  } else {
    bar.status_text = kIdle.in(pt);
    bar.status_tone = 0;
  }
  bar.status_sizing_text = kOnlineText;
  const std::string theme_label = vesk_welmo_common::studio::theme_status_label(app.appearance, pt);
  bar.theme_label = theme_label;
  bar.backend_name = env.backend_name;
  bar.version_text = kVersionText;
  bar.portuguese = pt;
  std::string dir;
  std::string dir_hover;
  if (app.workspace_root) {
    dir = folder_name(app.workspace_root).value_or(*app.workspace_root);
    dir_hover = fmt::format("{} — {}", *app.workspace_root, kOpenFolder.in(pt));
    bar.workspace_dir = dir;
    bar.workspace_dir_hover = dir_hover;
  }
  (void)vesk_welmo_common::widgets::status_bar(env.ctx, theme, bar, env.measurer);
}

// Exactly one page per frame.
void dispatch_page(ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  ui::engineering::engineering_pages(app, env, theme);
}

void full_client(ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  welmo_core::context::Context& ctx = env.ctx;
  ctx.begin_container("client_root", WidgetKind::Panel, root_style(), welmo_core::context::kInheritLayer);
  ctx.begin_container("client_body_row", WidgetKind::Panel, body_row_style(), welmo_core::context::kInheritLayer);
  dispatch_page(app, env, theme);
  ctx.end_container();
  draw_status_bar(app, env, theme);
  ctx.end_container();
  app.run_menu_deferred();
  app.show_modal(env, theme);
  welmo_widgets::toasts::toasts(app.notifications, ctx, theme, env.dt, env.measurer);
}

void dialog_mode(ClientApp& app, welmo::frame::FrameEnv& env, const welmo_theme::tokens::ThemeTokens& theme) {
  welmo_core::context::Context& ctx = env.ctx;
  ctx.begin_container("client_dlg_root", WidgetKind::Panel, root_style(), welmo_core::context::kInheritLayer);
  ui::context_dialog::context_dialog_frame(app, env, theme);
  ctx.end_container();
  welmo_widgets::toasts::toasts(app.notifications, ctx, theme, env.dt, env.measurer);
}

}  // namespace client_frame

void ClientApp::on_start(std::uintptr_t window, welmo_platform::WindowAlive alive) {
  bridge.set_repaint(window, std::move(alive));
  if (workspace_root)
    ui::submit_counted(bridge, reads_in_flight, client_frame::status_load(bridge.runtime(), *workspace_root));
}

void ClientApp::frame(welmo::frame::FrameEnv& env) {
  now_seconds = vesk_client::transport::unix_now_secs();
  poll_bridge();
  apply_language_texts();
  const welmo_theme::tokens::ThemeTokens theme = env.theme;
  if (launch.dialog) {
    client_frame::dialog_mode(*this, env, theme);
  } else {
    client_frame::full_client(*this, env, theme);
  }
}

}  // namespace vesk_client_ui::app
