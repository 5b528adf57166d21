// The code editor minimap's pointer step and the side card beside it.

#include <algorithm>
#include <cmath>

#include "welmo-math/cmd_buf.hpp"
#include "welmo-widgets/overlays.hpp"
#include "welmo-widgets/text_ops.hpp"

namespace welmo_widgets::text_ops {

namespace {

using welmo_core::context::Box;
using welmo_core::context::Context;

// Turns away a box with a NaN or infinite component, no positive width, or a height at or below
// kMinimapMinPointerHeight, so the pointer step works on finite numbers.
bool usable(const Box& r) noexcept {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]) && r[2] > 0.0f &&
         r[3] > kMinimapMinPointerHeight;
}

}  // namespace

// The drag state belongs to the caller: dragging comes in by reference, is set by a press over the
// minimap and stays set while button 0 is held, even after the pointer leaves. A disabled or
// unusable minimap drops the drag and returns a default result.
MinimapPointer minimap_pointer(Context& ctx, welmo_core::id::WidgetId id, std::uint32_t node, const Box& rect,
                               bool pointer_over, bool& dragging, bool disabled) {
  auto& in = ctx.input;
  const bool held = in.button_down[0] && !in.button_released[0];
  // Must run before the press test below. A press and release within one frame clears the flag
  // here, sets it again below, and so still gives one frame of dragging.
  if (!held) dragging = false;
  if (disabled) {
    dragging = false;
    return {};
  }
  if (!usable(rect)) {
    dragging = false;
    return {};
  }
  MinimapPointer out;
  // Another active widget blocks hover, and with it a new drag, but a drag already under way does
  // not depend on this.
  out.hovered = pointer_over && (in.active == 0 || in.active == id);
  if (out.hovered && in.button_pressed[0]) dragging = true;
  if ((out.hovered || dragging) && node < ctx.nodes.size()) ctx.nodes[node].interactive = 1;

  const float py = in.pointer_pos.y;
  out.wheel_amount = 20.0f;
  if (pointer_over) {
    // A delta of 32 gives 0.5, which passes the 0.01 threshold. The delta is then zeroed, so code
    // reading it later in the frame does not scroll as well.
    out.wheel_amount = static_cast<float>(in.scroll_delta_y) / 64.0f;
    if (std::fabs(out.wheel_amount) > 0.01f) {
      in.scroll_delta_y = 0;
      out.wheel_used = true;
    }
  }
  out.dragging = dragging;
  out.pointer_offset = dragging && std::isfinite(py) ? std::clamp(py - rect[1], 0.0f, rect[3]) : rect[3];
  out.hot = out.hovered || dragging;
  out.pointer_y = py;
  return out;
}

// The container begun here is left open, so the caller can add the card's content and has to end
// it.
SideCardPlace side_card(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                        const Box& anchor, const Box& bounds, float width, float height, float centre_y,
                        bool on_right) {
  const float x_lo = bounds[0] + 8.0f;
  // The max keeps the clamp range ordered when the card does not fit. With bounds from 0 to 100
  // and a 120 wide card, the raw limit is -28, so both limits become 8 and the card is pinned
  // there.
  const float x_hi = std::max(bounds[0] + bounds[2] - width - 8.0f, x_lo);
  const float y_lo = bounds[1] + 4.0f;
  const float y_hi = std::max(bounds[1] + bounds[3] - height - 6.0f, y_lo);
  const float want_x = on_right ? anchor[0] + anchor[2] + 10.0f : anchor[0] - width - 10.0f;
  const float want_y = centre_y - height / 2.0f;
  SideCardPlace place;
  // A non-finite wish falls back to the low limit, since clamp would let NaN through.
  place.x = std::isfinite(want_x) ? std::clamp(want_x, x_lo, x_hi) : x_lo;
  place.y = std::isfinite(want_y) ? std::clamp(want_y, y_lo, y_hi) : y_lo;

  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.width = welmo_layout::style::SizeSpec::px(width);
  // Floating above the editor, out of its flow; not interactive, so the
  // editor under it keeps the pointer.
  style.overlay = 1;
  place.node = ctx.begin_container(id, welmo_core::context::WidgetKind::Popover, style,
                                   welmo_core::context::kInheritLayer);
  if (place.node >= ctx.nodes.size()) return place;
  ctx.set_node_position(place.node, place.x, place.y);
  const welmo_core::id::WidgetId card_id = ctx.nodes[place.node].id;
  ctx.bring_to_front(card_id);
  overlays::paint_surface(ctx, place.node, theme, theme.squircle_radii[1], 1.0f);

  // The accent bar on the side facing the anchor, from last frame's box.
  if (const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(card_id)) {
    // A card without a box from last frame gets no bar yet.
    const Box& r = prev->rect;
    const float s = ctx.scale;
    const float bw = std::max(2.5f * s, 2.0f);
    // At scale 1 a 100 high card gets a 92 high bar, inset 4 at both ends; very short cards keep a
    // bar of 8.
    const float bh = std::max(r[3] - 8.0f * s, 8.0f);
    const float bx = on_right ? r[0] : r[0] + r[2] - bw;
    const float by = r[1] + 4.0f * s;
    const float rad = 1.0f * s;
    const welmo_math::draw_cmd::DrawCmd bar = welmo_math::cmd_buf::rounded_rect_cmd(
        {bx, by, bx + bw, by + bh}, {r[0], r[1], r[0] + r[2], r[1] + r[3]}, {rad, rad, rad, rad},
        theme.accent_glacial, theme.accent_glacial, 0, 0.0f);
    ctx.paint(place.node, {&bar, 1});
  }
  return place;
}

}  // namespace welmo_widgets::text_ops
