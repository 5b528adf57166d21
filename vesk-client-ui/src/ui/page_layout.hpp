#pragma once
// Layout shared by the client's pages.

#include "welmo-layout/style.hpp"

namespace vesk_client_ui::ui {

// A column that fills what its parent leaves along either axis, and no more:
// a page sits in a row beside the rail, a card in the page's column.
inline welmo_layout::style::LayoutStyle fill_column(float gap, float padding) {
  using welmo_layout::style::SizeSpec;
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = SizeSpec::percent(100.0f);
  style.height = SizeSpec::percent(100.0f);
  style.flex_grow = 1.0f;
  style.flex_shrink = 1.0f;
  style.flex_basis = SizeSpec::px(0.0f);
  style.min_width = 0.0f;
  style.gap = gap;
  style.padding = {padding, padding, padding, padding};
  return style;
}

}  // namespace vesk_client_ui::ui
