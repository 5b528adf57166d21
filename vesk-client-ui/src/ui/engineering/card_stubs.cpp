// Placeholder cards and pages: each marks its region with its node until
// its screen is built.

#include <string_view>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/engineering/cards.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"

namespace vesk_client_ui::ui::engineering {
namespace card_stubs_impl {

void placeholder(FrameEnv& env, std::string_view id) {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  env.ctx.begin_container(id, welmo_core::context::WidgetKind::Column, style, welmo_core::context::kInheritLayer);
  env.ctx.end_container();
}

}  // namespace card_stubs_impl

using card_stubs_impl::placeholder;

void branches_graph_scroll(app::ClientApp&, FrameEnv& env, const ThemeTokens&) {
  placeholder(env, "branches_graph_scroll");
}

}  // namespace vesk_client_ui::ui::engineering
