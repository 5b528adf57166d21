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

void history_revision_strip(app::ClientApp&, FrameEnv& env, const ThemeTokens&, std::string_view,
                            std::optional<std::uint32_t>) {
  placeholder(env, "hist_dag_strip");
}
void history_top_card(app::ClientApp&, FrameEnv& env, const ThemeTokens&, std::span<const commands::HistoryRow* const>,
                      std::optional<std::uint64_t>&) {
  placeholder(env, "hist_top_card");
}
void revision_diff_preview(app::ClientApp&, FrameEnv& env, const ThemeTokens&, const commands::HistoryRow*,
                           std::optional<std::uint64_t>) {
  placeholder(env, "hist_diff_card");
}
void depot_header(app::ClientApp&, FrameEnv& env, const ThemeTokens&, std::string_view, const DepotCounts&) {
  placeholder(env, "depot_breadcrumb_bar");
}
void depot_browser(app::ClientApp&, FrameEnv& env, const ThemeTokens&) { placeholder(env, "depot_tree_card"); }
void file_details_panel(app::ClientApp&, FrameEnv& env, const ThemeTokens&) {
  placeholder(env, "depot_inspector_card");
}
void branches_graph_scroll(app::ClientApp&, FrameEnv& env, const ThemeTokens&) {
  placeholder(env, "branches_graph_scroll");
}
void settings_body_embedded(app::ClientApp&, FrameEnv& env, const ThemeTokens&) {
  placeholder(env, "settings_body_embedded");
}

}  // namespace vesk_client_ui::ui::engineering
