#pragma once
// The layout pieces the two Local pages share.

#include <string_view>

#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-widgets/basic/label.hpp"

namespace vesk_client_ui::ui::engineering::local_layout {

// A full-width row of natural height, its items centred across.
inline welmo_layout::style::LayoutStyle row(float gap) {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Row;
  style.width = welmo_layout::style::SizeSpec::percent(100.0f);
  style.height = welmo_layout::style::SizeSpec::automatic();
  style.gap = gap;
  style.align_items = welmo_layout::style::Align::Center;
  return style;
}

// An empty row taking the free width.
inline void spacer(welmo_core::context::Context& ctx, std::string_view id) {
  welmo_layout::style::LayoutStyle style;
  style.flex_grow = 1.0f;
  ctx.begin_container(id, welmo_core::context::WidgetKind::Row, style, welmo_core::context::kInheritLayer);
  ctx.end_container();
}

// The engineering cards' plain labels apply the text scale twice.
inline float twice_scaled(float base, float scale) {
  return welmo_widgets::basic::font_size_from(welmo_widgets::basic::font_size_from(base, scale), scale);
}

}  // namespace vesk_client_ui::ui::engineering::local_layout
