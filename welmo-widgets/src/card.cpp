/*
 * Styles a container node as a card and supplies a column layout for stacked content.
 * decorate_card takes the position from the rect recorded for the node's id, derives hover and
 * focus from the input, then writes fill and glass flags to the node. The node must already exist
 * in the context; an index out of range is ignored.
 */
#include "welmo-widgets/basic/card.hpp"

#include "welmo-core/display_list.hpp"
#include "welmo-widgets/basic/visuals.hpp"

namespace welmo_widgets::basic {

void decorate_card(Context& ctx, const ThemeTokens& theme, std::uint32_t node, bool glass) {
  if (node >= ctx.nodes.size()) return;
  const WidgetId id = ctx.nodes[node].id;
  Box layout_box{};
  Box visible{};
  if (const welmo_core::context::NodeRect* p = ctx.prev_rect_of(id)) {
    layout_box = p->viewport_box;
    visible = p->rect;
  }
  const auto pt = ctx.input.pointer_pos;
  const bool hovered = welmo_core::display_list::contains(layout_box, pt.x, pt.y) && !ctx.is_hot(id);
  if (hovered) {
    ctx.nodes[node].paint_flags |= kNodeHoverGlow;
  } else {
    ctx.nodes[node].paint_flags &= ~kNodeHoverGlow;
  }
  // Id 0 is excluded, so a node without an id does not look focused when the focused id is 0 too.
  const bool focused = id != 0 && ctx.input.focused == id;
  const float r = theme.radius_popover;
  set_node_fill(ctx, node, theme.glass_surface_1, {r, r, r, r}, focused);
  focus_emphasis(ctx, theme, id, node, visible, r, focused);

  const bool liquid = glass && theme.enable_liquid_glass && !theme.reduced_transparency;
  const bool frosted = liquid && theme.enable_frosted_backdrop;
  welmo_core::context::Node& n = ctx.nodes[node];
  if (frosted) n.paint_flags |= kNodeFrostedBackdrop;
  if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->liquid_glass = liquid ? 1 : 0;
  // Tests the flag itself, so a backdrop already set on the node counts as well.
  if (liquid && (n.paint_flags & kNodeFrostedBackdrop) != 0) {
    n.paint_flags |= kNodeLiquidGlass;
  } else {
    n.paint_flags &= ~kNodeLiquidGlass;
  }
}

welmo_layout::style::LayoutStyle column_style(float gap, std::uint8_t cross_align) noexcept {
  welmo_layout::style::LayoutStyle s;
  s.width = welmo_layout::style::SizeSpec::percent(100.0f);
  s.height = welmo_layout::style::SizeSpec::automatic();
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.gap = gap;
  // The number is cast unchecked, so callers must pass a valid Align value.
  s.align_items = static_cast<welmo_layout::style::Align>(cross_align);
  return s;
}

}  // namespace welmo_widgets::basic
