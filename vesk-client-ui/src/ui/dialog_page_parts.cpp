/*
 * Builds the layout and button presets that the dialog pages share, each returned by value so that
 * a caller can adjust its own copy.
 */
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"

namespace vesk_client_ui::ui::context_dialog {

welmo_layout::style::LayoutStyle page_row(float gap) {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Row;
  s.gap = gap;
  s.align_items = welmo_layout::style::Align::Center;
  return s;
}

// A vertical list that fills its parent in both directions. Filling the height bounds the box, so
// longer content scrolls inside it, while content that is too wide is cut off.
welmo_layout::style::LayoutStyle page_list_style() {
  welmo_layout::style::LayoutStyle s;
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.width = welmo_layout::style::SizeSpec::fill(1.0f);
  s.height = welmo_layout::style::SizeSpec::fill(1.0f);
  s.scroll_y = 1;
  s.overflow_x = welmo_layout::style::Overflow::Hidden;
  s.overflow_y = welmo_layout::style::Overflow::Scroll;
  return s;
}

welmo_widgets::basic::ButtonOptions ghost_chip() {
  welmo_widgets::basic::ButtonOptions o;
  o.size = 0;
  o.variant = welmo_widgets::basic::ButtonVariant::Ghost;
  return o;
}

}  // namespace vesk_client_ui::ui::context_dialog
