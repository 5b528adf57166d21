/*
 * Shows a popover beside an anchor rectangle, with a spring that drives its opacity, its slide and
 * its decorations. begin_anchored_popover advances the spring, opens the surface in the popup
 * layer, decides whether it should stay open, and places it from the size measured in the previous
 * frame. The caller then adds its content and calls end_anchored_popover, but only when the
 * returned frame says it was drawn. Layout and pointer tests use logical points, while the bridge
 * and the caret are painted in pixels scaled by ctx.scale.
 */
#include "welmo-widgets/anchored_popover.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "welmo-core/display_list.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/icons.hpp"

namespace welmo_widgets::overlays {

namespace {

using welmo_core::context::WidgetKind;
using welmo_math::draw_cmd::DrawCmd;
namespace dl = welmo_core::display_list;

// An empty box fails as well as a non-finite one, so callers can take the width and height as
// positive.
bool finite_box(const AnchorRect& r) noexcept {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]) && r[2] > 0 &&
         r[3] > 0;
}

// The left and top edges belong to the box, the right and bottom ones do not, so two touching
// boxes never both claim a point.
bool inside(const AnchorRect& r, float x, float y) noexcept {
  return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3];
}

AnchorRect box_of(const welmo_core::context::Box& b) noexcept { return {b[0], b[1], b[2], b[3]}; }

// An omega from a period: infinite becomes 42, anything else at least 0.1.
float from_period(float period) noexcept {
  // A period of 0.28 gives about 22.4, and a period of 0 gives infinity and so the fallback of 42.
  const float om = 2.0f * std::numbers::pi_v<float> / period;
  return std::isfinite(om) ? std::max(om, 0.1f) : 42.0f;
}

// The caret is 6 points long at full scale, so a gap of 9 leaves 3 between its tip and the anchor.
float gap_of(const PopupOptions& o) noexcept { return o.caret != 0 ? 9.0f : 6.0f; }

}  // namespace

// Reduced motion overrides the motion style. Style 1 floors its period at 0.16, so a fast opening
// asks for 0.1 but gets 0.16, an omega of about 39.3. Any style other than 0 and 1 takes the last
// branch, where a normal close has the period 0.28 / 1.12 = 0.25 and an omega of about 25.1.
// Outside reduced motion the damping stays below 1, so the spring can overshoot and its reader has
// to clamp.
PopupSpring popup_spring(std::uint8_t motion, bool fast, bool opening, bool reduced) noexcept {
  if (reduced) return {120.0f, 1.0f};
  if (motion == 0) {
    const float om = !fast ? 20.94395f : (opening ? 44.401173f : 23.457224f);
    return {om, 0.84f};
  }
  if (motion == 1) {
    const float t = !fast ? 0.34f : (opening ? 0.1f : 0.163462f);
    return {from_period(std::max(t, 0.16f)), 0.86f};
  }
  const float k = opening ? (fast ? 1.55f : 1.0f) : (fast ? 1.85f : 1.12f);
  return {from_period(std::clamp(std::clamp(0.28f / k, 0.14f, 0.38f), 0.05f, 10.0f)), 0.78f};
}

// Each style ends at 1 when p is 1; they differ in the size they start from.
float popup_scale(std::uint8_t motion, float p) noexcept {
  if (motion == 0) return 0.9f + 0.1f * p;
  if (motion == 1) return 0.94f + 0.06f * p;
  return 0.88f + 0.12f * p;
}

float popup_slide(std::uint8_t motion) noexcept {
  if (motion == 0) return 12.0f;
  if (motion == 1) return 6.0f;
  return 4.0f;
}

// Gives the top left corner in points, and whether the popup sits above its anchor. The steps are
// ordered: preferred side, flip, clamp to the window, then the slide.
PopupPlace place_popup(const AnchorRect& a, float w, float h, float win_w, float win_h, const PopupOptions& o,
                       float p) noexcept {
  const float ww = std::isfinite(win_w) ? std::max(win_w, 120.0f) : 120.0f;
  const float wh = std::isfinite(win_h) ? std::max(win_h, 120.0f) : 120.0f;
  const float g = gap_of(o);
  const float below = a[1] + a[3] + g;
  const float above_y = a[1] - h - g;
  PopupPlace out;
  switch (o.placement) {
    case PopupPlacement::BelowStart: out = {a[0], below, false}; break;
    case PopupPlacement::BelowCenter: out = {a[0] + a[2] / 2 - w / 2, below, false}; break;
    case PopupPlacement::BelowEnd: out = {a[0] + a[2] - w, below, false}; break;
    case PopupPlacement::AboveStart: out = {a[0], above_y, true}; break;
    case PopupPlacement::AboveCenter: out = {a[0] + a[2] / 2 - w / 2, above_y, true}; break;
    case PopupPlacement::AboveEnd: out = {a[0] + a[2] - w, above_y, true}; break;
    case PopupPlacement::RightOf: out = {a[0] + a[2] + g, a[1], false}; break;
    case PopupPlacement::LeftOf: out = {a[0] - w - g, a[1], false}; break;
  }
  // The flip happens only if the other side has room. With a gap of 6, an anchor at y 560 and 24
  // high, and a popup 200 high in a window of 600, below is 590 and would end at 790, so y becomes
  // 560 - 200 - 6 = 354. Side placements pass through here too and can end up above or below the
  // anchor. If neither side fits, the clamp that follows decides.
  if (out.y + h > wh - kPopupEdge && above_y >= kPopupEdge) {
    out.y = above_y;
    out.above = true;
  } else if (out.y < kPopupEdge && below + h <= wh - kPopupEdge) {
    out.y = below;
    out.above = false;
  }
  // The inner max keeps the upper bound from falling under the lower one, which std::clamp does
  // not allow. A popup larger than the window is therefore pinned to the left or top margin.
  out.x = std::clamp(out.x, kPopupEdge, std::max(ww - w - kPopupEdge, kPopupEdge));
  out.y = std::clamp(out.y, kPopupEdge, std::max(wh - h - kPopupEdge, kPopupEdge));
  // Added after the clamp, so the resting place is what was clamped. The popup starts farther from
  // the anchor and moves towards it: style 0 at p 0.5 is still 6 points away, and at p 1 the
  // offset is gone.
  const float slide = (1.0f - p) * popup_slide(o.motion);
  out.y += out.above ? -slide : slide;
  // NaN passes through std::clamp unchanged, so a broken anchor is caught here and the popup lands
  // at the margin.
  if (!std::isfinite(out.x)) out.x = kPopupEdge;
  if (!std::isfinite(out.y)) out.y = kPopupEdge;
  return out;
}

// The anchor comes in points and b in pixels, which is why only the anchor is multiplied by s.
std::optional<DrawCmd> popup_bridge(const ThemeTokens& theme, const AnchorRect& anchor, const AnchorRect& b, float p,
                                    std::uint8_t motion, float s, float win_w, float win_h) noexcept {
  // Written as a negated range so that a NaN progress is rejected too.
  if (!(p > 0.05f && p < 0.88f) || motion != 1) return std::nullopt;
  if (!theme.enable_liquid_glass || !theme.enable_frosted_backdrop || theme.reduced_motion ||
      theme.reduced_transparency)
    return std::nullopt;
  if (!finite_box(anchor) || !finite_box(b)) return std::nullopt;
  const dl::Rect a{anchor[0] * s, anchor[1] * s, anchor[2] * s, anchor[3] * s};
  // Maps the visible range of p onto 0 to 1. At p 0.465, t is 0.5, the strength d is (1 - 0.36) *
  // 0.465, about 0.30, and the blend is at its widest, 26 points. Towards both ends the blend
  // shrinks to its minimum of 1 pixel.
  const float t = std::clamp((p - 0.05f) / 0.83f, 0.0f, 1.0f);
  const float d = (1.0f - 0.72f * t) * p;
  const float blend = std::max(std::sin(std::numbers::pi_v<float> * t) * 26.0f * s, 1.0f);
  const float radius_a = std::min(0.45f * anchor[3] * s, 18.0f * s);
  const float radius_b = std::min(theme.radius_popover * s, 0.45f * b[3]);
  const dl::Rect clip{0.0f, 0.0f, win_w * s, win_h * s};
  const welmo_theme::tokens::GlassSurface& g = theme.glass_floating;
  const DrawCmd cmd = dl::glass_bridge(
      a, {b[0], b[1], b[2], b[3]}, radius_a, radius_b, blend, clip,
      welmo_math::color::scale_alpha(g.fill_top, std::clamp(0.55f * d, 0.0f, 1.0f)),
      welmo_math::color::scale_alpha(g.fill_bottom, std::clamp(0.5f * d, 0.0f, 1.0f)), s,
      welmo_math::color::scale_alpha(g.rim_zenith, std::clamp(0.85f * d, 0.0f, 1.0f)), 0x12100410u);
  return welmo_theme::icons::fade_cmd(cmd, d);
}

// Draws an open chevron of two lines that meet at the tip. As in popup_bridge, a is in points and
// b in pixels.
std::optional<std::array<DrawCmd, 2>> popup_caret(const ThemeTokens& theme, const AnchorRect& a, const AnchorRect& b,
                                                  bool above, float p, std::uint8_t motion, float s) noexcept {
  if (!finite_box(b)) return std::nullopt;
  const float lo = b[0] + 12.0f * s;
  const float hi = std::max(b[0] + b[2] - 12.0f * s, lo);
  // The caret follows the anchor's centre but stays 12 points clear of the surface's sides. At
  // scale 1, a surface from 100 to 300 allows 112 to 288, so an anchor centred at 90 puts the
  // caret at 112. On a surface too narrow for both margins hi equals lo.
  const float cx = std::clamp((a[0] + a[2] / 2) * s, lo, hi);
  const float c = 6.0f * s * popup_scale(motion, p);
  const float base = above ? b[1] + b[3] : b[1];
  const float tip = above ? base + c : base - c;
  const float width = std::max(1.5f * s, 0.5f);
  const std::uint32_t colour = welmo_math::color::scale_alpha(theme.glass_floating.rim_zenith, p);
  // The tip lies outside the surface, so the clip is grown by the caret's length and 4 points
  // more; clipping to the surface alone would cut it off.
  const float m = 4.0f * s + c;
  const welmo_math::cmd_buf::ClipRect clip{b[0] - m, b[1] - m, b[0] + b[2] + m, b[1] + b[3] + m};
  return std::array<DrawCmd, 2>{
      welmo_math::cmd_buf::line_cmd({cx - c, base}, {cx, tip}, clip, width, colour),
      welmo_math::cmd_buf::line_cmd({cx, tip}, {cx + c, base}, clip, width, colour)};
}

// When drawn is false, the id scope is already closed and end_anchored_popover must not be called.
// A wish to close is reported in keep and does not lower open here; open is written only by the
// hover opening and at the end of the fade.
AnchoredPopoverFrame begin_anchored_popover(Context& ctx, const ThemeTokens& theme, std::string_view id, bool& open,
                                            const AnchorRect& anchor, const PopupOptions& options) {
  AnchoredPopoverFrame f;
  const bool anchor_ok = finite_box(anchor);
  const auto& in = ctx.input;
  const bool over_anchor = anchor_ok && in.pointer_valid && inside(anchor, in.pointer_pos.x, in.pointer_pos.y);
  if (options.open_on_hover != 0 && over_anchor) open = true;

  ctx.push_id(id);
  const WidgetId key = anchored_popover_key(id);
  const PopupSpring sp = popup_spring(options.motion, ctx.fast_animation != 0, open, theme.reduced_motion);
  // A popover springs open from hidden, not from its first target.
  if (!ctx.springs.is_settled(key, kAnchoredOpenChannel).exists)
    (void)ctx.springs.animate(key, kAnchoredOpenChannel, 0.0f, sp.omega, sp.zeta);
  // The clamp removes the spring's overshoot, so opacity and slide stay in range. NaN survives it
  // and becomes 1 below, which shows the popover in full.
  float p = std::clamp(ctx.springs.animate(key, kAnchoredOpenChannel, open ? 1.0f : 0.0f, sp.omega, sp.zeta), 0.0f,
                       1.0f);
  if (!std::isfinite(p)) p = 1.0f;
  // A closed popover goes on being drawn until its fade is nearly done. The negated test keeps the
  // early return on the same side as a progress of exactly 0.03.
  if (!open && !(p > 0.03f)) {
    ctx.pop_id();
    open = false;
    return f;
  }
  f.drawn = true;
  // Asks for another frame while the spring moves, so the animation does not wait for input.
  if (!ctx.springs.is_settled(key, kAnchoredOpenChannel).settled) ctx.repaint_requested = 1;

  f.node = open_popover_surface(ctx, open, p);
  const WidgetId node_id = ctx.nodes[f.node].id;

  const welmo_core::context::NodeRect* prev = ctx.prev_rect_of(node_id);
  // On the first frame there is no measured box. The size then comes from the first-frame
  // constants, hover and outside presses cannot dismiss the popover, and no bridge or caret is
  // painted.
  const bool prev_ok = prev != nullptr && finite_box(box_of(prev->viewport_box));
  const AnchorRect prev_box = prev_ok ? box_of(prev->viewport_box) : AnchorRect{};
  bool keep = open;
  if (open) {
    if (options.close_on_escape != 0 && consume_escape(ctx, node_id)) keep = false;
    const bool over_surface = prev_ok && in.pointer_valid && inside(prev_box, in.pointer_pos.x, in.pointer_pos.y);
    // A pointer that is not valid counts as being over neither box, so a hover popover closes then
    // as well.
    if (options.open_on_hover != 0 && !over_anchor && prev_ok && !over_surface) keep = false;
    // A press or a release outside, as every popover of the overlay layer
    // takes it.
    const bool press = in.button_pressed[0] || in.button_pressed[1] || in.button_released[0] || in.button_released[1];
    // A press on the anchor does not count as outside, which leaves the anchor's own click
    // handling to decide.
    if (options.close_on_outside_press != 0 && press && prev_ok && !over_surface && !over_anchor) keep = false;
    if (!keep) ctx.nodes[f.node].interactive = 0;
  }
  f.keep = keep;

  const float w = prev_ok ? prev_box[2] : kFirstFrameWidth;
  const float h = prev_ok ? prev_box[3] : kFirstFrameHeight;
  const PopupPlace place = place_popup(anchor, w, h, ctx.viewport[0], ctx.viewport[1], options, p);
  ctx.set_node_position(f.node, place.x, place.y);

  paint_surface(ctx, f.node, theme, theme.radius_popover, p);

  const float s = ctx.scale;
  const AnchorRect phys = prev_ok ? box_of(prev->rect) : AnchorRect{};
  if (prev_ok && anchor_ok) {
    if (const auto bridge =
            popup_bridge(theme, anchor, phys, p, options.motion, s, ctx.viewport[0], ctx.viewport[1]))
      ctx.paint(f.node, std::span<const DrawCmd>(&*bridge, 1));
  }
  if (options.caret != 0 && prev_ok) {
    if (const auto caret = popup_caret(theme, anchor, phys, place.above, p, options.motion, s))
      ctx.paint(f.node, std::span<const DrawCmd>(caret->data(), caret->size()));
  }

  open_popover_column(ctx, p);
  return f;
}

// Closes in the reverse order of opening: the column with its opacity, the surface, then the id
// scope. An unmatched call would close containers that belong to the caller.
void end_anchored_popover(Context& ctx) {
  close_popover_column(ctx);
  ctx.end_container();
  ctx.pop_id();
}

// Leaves the container open; the caller has to end it. The surface stops taking input as soon as
// open is false, while it is still fading out.
std::uint32_t open_popover_surface(Context& ctx, bool open, float p) {
  welmo_layout::style::LayoutStyle style;
  style.mode = welmo_layout::style::LayoutMode::Column;
  style.padding = {10, 10, 10, 10};
  style.gap = 6;
  style.overlay = 1;
  const std::uint32_t node = ctx.begin_container("Popover", WidgetKind::Popover, style, welmo_core::context::kPopupLayer);
  welmo_core::context::Node& n = ctx.nodes[node];
  n.interactive = open ? 1 : 0;
  n.opacity = p;
  return node;
}

void open_popover_column(Context& ctx, float p) {
  // Pushed before the column begins and popped after it ends, so that the content fades together
  // with the surface.
  ctx.push_opacity(std::isfinite(p) ? p : 1.0f);
  welmo_layout::style::LayoutStyle column;
  column.mode = welmo_layout::style::LayoutMode::Column;
  column.gap = 2;
  column.align_items = welmo_layout::style::Align::Stretch;
  (void)ctx.begin_container("", WidgetKind::Column, column, welmo_core::context::kInheritLayer);
}

void close_popover_column(Context& ctx) {
  ctx.end_container();
  ctx.pop_opacity();
}

}  // namespace welmo_widgets::overlays
