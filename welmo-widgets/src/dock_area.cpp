/*
 * Builds a split area of two panes with a divider between them that can be dragged, stepped by
 * keys or collapsed. The calls must come in order within a frame: dock_area opens the area and the
 * leading pane, splitter closes that pane, handles the divider and opens the trailing one, and
 * dock_area_end closes what is left. The caller adds each pane's content between these calls.
 * Sizes and hit tests rest on rectangles from the previous frame, while the layout object and a
 * small state kept per divider carry a drag from one frame to the next.
 */
#include <cmath>

#include "control.hpp"
#include "welmo-core/display_list.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/cmd_buf.hpp"
#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "welmo-widgets/docking.hpp"

namespace welmo_widgets::docking {
namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_core::context::Box;
using welmo_core::context::NodeRect;
using welmo_layout::style::SizeSpec;
using welmo_math::scalar::clampf;
using welmo_math::color::scale_alpha;


using welmo_core::display_list::usable;

// A fixed size becomes pixels, any other a fill weight. Weights of 0.3 and 0.7 therefore share the
// space left by the divider in the ratio 30 to 70.
SizeSpec spec_of(PaneSize p) { return p.fixed ? SizeSpec::px(p.value) : SizeSpec::fill(p.value); }

// The pane's size along the area's axis; across it the pane fills the area.
void size_pane(welmo_layout::style::LayoutStyle& s, std::uint8_t axis, PaneSize along) {
  const SizeSpec a = spec_of(along);
  const SizeSpec across = SizeSpec::percent(100.0f);
  s.width = axis == 0 ? a : across;
  s.height = axis == 0 ? across : a;
}

// The rectangle holds x, y, width and height, so index 2 is the extent of a horizontal split and
// index 3 that of a vertical one.
float extent_of(const DockAreaFrame& f, std::uint8_t axis) { return axis == 0 ? f.rect[2] : f.rect[3]; }

// The first pressed arrow of the axis whose modifiers are exactly the
// current Shift state: -1, +1 or 0.
int arrow_direction(const Context& ctx, std::uint8_t axis) {
  const auto& in = ctx.input;
  const welmo_core::keys::Modifiers want{0, static_cast<std::uint8_t>(in.modifiers.shift & 1), 0, 0};
  const std::uint8_t back = axis == 0 ? welmo_core::keys::kLeft : welmo_core::keys::kUp;
  const std::uint8_t fwd = axis == 0 ? welmo_core::keys::kRight : welmo_core::keys::kDown;
  // The backward key is searched through all events first, so if both arrows arrive in one frame
  // the result is -1, whatever their order. Events already consumed are skipped.
  for (const std::uint8_t k : {back, fwd}) {
    for (std::size_t i = 0; i < in.key_events.size(); ++i) {
      const auto& e = in.key_events[i];
      if (e.pressed != 0 && !in.is_consumed(i) && e.key.kind == k && e.modifiers == want) return k == back ? -1 : 1;
    }
  }
  return 0;
}

bool enter_pressed(const Context& ctx) {
  const auto& in = ctx.input;
  for (std::size_t i = 0; i < in.key_events.size(); ++i) {
    const auto& e = in.key_events[i];
    if (e.pressed == 0 || in.is_consumed(i)) continue;
    // The main Enter key counts only without modifiers, while the numpad key below is accepted
    // with any.
    if (e.key.kind == welmo_core::keys::kEnter && e.modifiers == welmo_core::keys::Modifiers{}) return true;
    if (e.key.kind == welmo_core::keys::kKeyCode && e.key.code == welmo_core::keys::kNumpadEnter) return true;
  }
  return false;
}

welmo_math::cmd_buf::ClipRect grown(const Box& b, float by) {
  // Converts x, y, width, height into left, top, right, bottom and widens every side. {10, 20, 30,
  // 40} grown by 2 becomes {8, 18, 42, 62}; growing by 0 is a plain conversion.
  return {b[0] - by, b[1] - by, b[0] + b[2] + by, b[1] + b[3] + by};
}

}  // namespace

DockAreaFrame dock_area(DockLayout& d, Context& ctx, std::string_view label) {
  // Stays on the id stack until dock_area_end pops it, so the panes and the divider get ids under
  // this label and two areas with different labels do not clash.
  ctx.push_id(label);
  welmo_layout::style::LayoutStyle as;
  as.mode = d.axis == 0 ? welmo_layout::style::LayoutMode::Row : welmo_layout::style::LayoutMode::Column;
  as.width = SizeSpec::percent(100.0f);
  as.height = SizeSpec::percent(100.0f);
  const std::uint32_t area = ctx.begin_container(label, WidgetKind::DockArea, as, welmo_core::context::kInheritLayer);
  const welmo_core::id::WidgetId area_id = ctx.nodes[area].id;

  DockAreaFrame f;
  // 1 is fully open and 0 fully collapsed. The clamp keeps a spring that overshoots from giving
  // the size formulas a share outside that range.
  f.collapse =
      clampf(ctx.springs.animate(area_id, kCollapseChannel, d.collapsed ? 0.0f : 1.0f, 42.0f, 1.0f), 0.0f, 1.0f);
  // The spring moves only when frames are drawn, so one is requested until it rests. Without this
  // the collapse would stop halfway when input ends.
  if (!ctx.springs.is_settled(area_id, kCollapseChannel).settled) ctx.repaint_requested = 1;
  if (const NodeRect* p = ctx.prev_rect_of(area_id); p != nullptr && usable(p->viewport_box)) f.rect = p->viewport_box;

  welmo_layout::style::LayoutStyle ls;
  ls.mode = welmo_layout::style::LayoutMode::Column;
  // A provisional size, taken before this frame's input is handled. The splitter replaces it
  // through f.leading once the divider has moved.
  size_pane(ls, d.axis, d.leading_size(extent_of(f, d.axis), f.collapse));
  f.leading = ctx.begin_container("left", WidgetKind::Panel, ls, welmo_core::context::kInheritLayer);
  return f;
}

std::uint32_t DockLayout::splitter(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                                   welmo_layout::text_sizer::TextSizer& measurer, const DockAreaFrame& frame) {
  ctx.end_container();  // the leading pane
  const float e = extent_of(frame, axis);
  const float s = ctx.scale;
  // The collapsed divider is twice as thick, since it is all that remains to click for reopening
  // the pane.
  const float t = collapsed ? 8.0f : 4.0f;

  welmo_core::context::LeafOptions o;
  const SizeSpec thick = SizeSpec::px(t);
  o.style.width = axis == 0 ? thick : SizeSpec::percent(100.0f);
  o.style.height = axis == 0 ? SizeSpec::percent(100.0f) : thick;
  // The minimum in both directions stops the layout from squeezing the divider away when the panes
  // claim all the space.
  o.style.min_width = t;
  o.style.min_height = t;
  o.interactive = 1;
  o.focusable = collapsed ? 0 : 1;  // Tab passes a collapsed divider by
  o.kind = WidgetKind::Divider;
  const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, "", o, measurer);
  if (r.node >= ctx.nodes.size()) return r.node;
  // This reference points into the node list, where adding a node may move the elements. The
  // trailing container is therefore begun only after the last use of n.
  welmo_core::context::Node& n = ctx.nodes[r.node];
  const auto& in = ctx.input;

  // The grip, device pixels.
  const NodeRect* prev = ctx.prev_rect_of(r.id);
  // On the first frame there is no previous rectangle. The grip is then neither hit nor painted,
  // but the divider itself still takes part in the layout.
  const bool valid = prev != nullptr && usable(prev->rect);
  Box div{};
  Box grip{};
  bool on_grip = false;
  if (valid) {
    div = prev->rect;
    const float cx = div[0] + div[2] / 2;
    const float cy = div[1] + div[3] / 2;
    // The grip is 20 units long and at least 6 across, so a thin divider can still be hit. At
    // scale 2 with a divider 8 pixels wide and axis 0, it measures 12 by 40 pixels, and the hit
    // area adds 6 on each side.
    const float across = std::fmax(6.0f * s, axis == 0 ? div[2] : div[3]);
    const float gw = axis == 0 ? across : 20.0f * s;
    const float gh = axis == 0 ? 20.0f * s : across;
    grip = {cx - gw / 2, cy - gh / 2, gw, gh};
    const float px = in.pointer_pos.x * s;
    const float py = in.pointer_pos.y * s;
    const float m = 3.0f * s;
    on_grip = in.pointer_valid && px >= grip[0] - m && px < grip[0] + grip[2] + m && py >= grip[1] - m &&
              py < grip[1] + grip[3] + m;
  }

  // Remembers one press across frames: active says that it has begun, moved that it counts as a
  // drag, and start with start_value where the pointer and the pane were at that moment.
  basic::StateLease<DockState> st(ctx, r.id, kDockStateKey);
  if (collapsed) {
    n.cursor = basic::control::kCursorPointer;
    dragging = false;
    // A click anywhere on the collapsed strip reopens the pane, not just one on the grip. The rest
    // of this frame is still drawn collapsed.
    if (r.clicked) collapsed = false;
    if (valid) {
      const std::uint32_t muted = theme.ink_muted;
      // Keeps the colour and scales only the alpha by 166/256, rounded. An alpha of 200 gives (200
      // * 166 + 128) / 256 = 130.
      const std::uint32_t dim = (muted & 0x00FFFFFFu) | ((((muted >> 24) * 166 + 128) / 256) << 24);
      const std::uint32_t c = r.hovered ? theme.accent_glacial : dim;
      const float rad = 3.0f * s;
      const welmo_math::draw_cmd::DrawCmd cmd = welmo_math::cmd_buf::rounded_rect_cmd(
          {grip[0], grip[1], grip[0] + grip[2], grip[1] + grip[3]}, grown(div, 0.0f), {rad, rad, rad, rad}, c, c, 0, 0);
      ctx.paint(r.node, {&cmd, 1});
    }
  } else {
    // The pointer shape marks the grip, where a click collapses the pane. Elsewhere the resize
    // cursor follows the axis.
    n.cursor = on_grip ? basic::control::kCursorPointer : axis == 1 ? basic::control::kCursorResizeNs : basic::control::kCursorResizeWe;
    if (r.has_focus) n.paint_flags |= basic::kNodeFocusRing;

    // Keys.
    if (r.has_focus && !in.key_events.empty()) {
      const float step = (in.modifiers.shift & 1) != 0 ? 48.0f : 12.0f;
      float move = static_cast<float>(arrow_direction(ctx, axis)) * step;
      if (enter_pressed(ctx)) {
        collapsed = !collapsed;
        // When Enter and an arrow arrive in the same frame, only the toggle counts: step_by
        // returns at once for a move of 0.
        move = 0.0f;
      }
      step_by(move, e);
    }

    // Pointer.
    const float p = axis == 0 ? in.pointer_pos.x : in.pointer_pos.y;
    bool snapped = false;
    // Tested before the single click, because the second click of a pair may be reported as
    // clicked too and would then toggle the pane instead of resetting it.
    if (r.double_clicked) {
      restore_defaults();
      st.value = DockState{0.0f, 0.0f, 0, 0, st->reserved};
      const auto sp = basic::control::fixed_spring(theme, 26.0f, 0.96f);
      // The push in velocity makes the highlight flash as a sign that the defaults are back, even
      // if its target does not change.
      ctx.springs.add_velocity(r.id, kDividerHighlightChannel, 6.0f, sp.omega0, sp.zeta);
    } else if (r.clicked && in.click_count < 2 && on_grip && st->active != 0 && st->moved == 0) {
      // Reached only for a press that began on the grip and stayed within the slop, so letting go
      // after a drag does not collapse the pane.
      collapsed = !collapsed;
      dragging = false;
      st.value = DockState{0.0f, 0.0f, 0, 0, st->reserved};
    } else if (r.pressed && in.click_count <= 1) {
      // The origin is stored once per press, and each frame works from the total distance. Adding
      // up small steps would lose track of the pointer whenever a limit clamps the size.
      if (st->active == 0) {
        st->start = p;
        st->start_value = mode == DockMode::Proportional ? ratio : size;
        st->moved = on_grip ? 0 : 1;  // off the grip a press drags at once
      }
      const float delta = p - st->start;
      // Once set, moved stays set for the rest of the press. Dragging away and back to the start
      // therefore does not end as a click.
      if (std::fabs(delta) > kGripClickSlop) st->moved = 1;
      dragging = st->moved != 0;
      st->active = 1;
      if (e > kMinExtent && dragging) snapped = drag_to(st->start_value, delta, e, (in.modifiers.shift & 1) != 0);
    }
    // Comes after the click branch, which still needs active and moved. Clearing them earlier
    // would make a click on the grip do nothing.
    if (!r.pressed || in.button_released[0]) {
      dragging = false;
      if (st->active != 0) st.value = DockState{0.0f, 0.0f, 0, 0, st->reserved};
    }

    // The leading pane follows the divider in this very frame.
    if (e > kMinExtent && frame.leading < ctx.layout.styles.size()) {
      // The leading pane was opened before the input was read. Without this update it would keep
      // the old size while the trailing pane below gets the new one, and the divider would lag by
      // a frame.
      size_pane(ctx.layout.styles.edit(frame.leading), axis, leading_size(e, frame.collapse));
      ctx.layout.mark_dirty(frame.leading);
    }

    const auto hp = basic::spring_params(theme, basic::SpringKind::Micro);
    // The highlight fades in while the divider is hovered, dragged or focused, and out otherwise.
    // Its value also drives the grip's thickness and the strength of the glow.
    const float h = clampf(ctx.springs.animate(r.id, kDividerHighlightChannel,
                                               r.hovered || dragging || r.has_focus ? 1.0f : 0.0f, hp.omega0, hp.zeta),
                           0.0f, 1.0f);
    if (!ctx.springs.is_settled(r.id, kDividerHighlightChannel).settled) ctx.repaint_requested = 1;
    n.fill_colour = welmo_math::color::mix_rgba8(theme.border_hairline, theme.accent_glacial, welmo_math::color::weight8(h));
    n.text_colour = 0;
    n.border_width = 0.0f;
    n.paint_flags |= basic::kNodeFill;

    if (valid && (h > 0.05f || on_grip)) {
      const float g = (2.0f * h + 4.0f) * s;
      const float len = axis == 0 ? div[3] : div[2];
      // The mark covers 24% of the divider's length, kept between 20 and 48 units. At scale 1 a
      // length of 150 gives 36, 50 gives 20 and 400 gives 48.
      const float L = std::fmin(48.0f * s, std::fmax(20.0f * s, 0.24f * len));
      const float cx = div[0] + div[2] / 2;
      const float cy = div[1] + div[3] / 2;
      const float gw = axis == 0 ? g : L;
      const float gh = axis == 0 ? L : g;
      const Box gr{cx - gw / 2, cy - gh / 2, gw, gh};
      welmo_math::cmd_buf::CmdBuf<2> cmds;
      const float glow_r = 3.5f * s;
      const std::uint32_t glow = scale_alpha(theme.accent_glacial, 0.38f * h);
      const welmo_math::cmd_buf::ClipRect glow_box = grown(gr, 2.5f * s);
      cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(glow_box, grown(div, 5.0f * s), {glow_r, glow_r, glow_r, glow_r}, glow,
                                             glow, 0, 0));
      const std::uint32_t gc = on_grip  ? theme.accent_glacial
                               : snapped ? theme.emerald.dot
                                         : scale_alpha(theme.accent_glacial, 0.85f * h);
      cmds.push(welmo_math::cmd_buf::rounded_rect_cmd(grown(gr, 0.0f), grown(div, 2.0f * s), {g / 2, g / 2, g / 2, g / 2}, gc,
                                             gc, 0, 0));
      ctx.paint(r.node, cmds.view());
    }
  }

  welmo_layout::style::LayoutStyle rs;
  rs.mode = welmo_layout::style::LayoutMode::Column;
  // Uses the ratio or size as changed by this frame's input, so both panes agree.
  size_pane(rs, axis, trailing_size(e, frame.collapse));
  return ctx.begin_container("right", WidgetKind::Panel, rs, welmo_core::context::kInheritLayer);
}

void dock_area_end(DockLayout&, Context& ctx) {
  // Closes in the reverse order of opening: the trailing pane begun by splitter, then the area,
  // then the id pushed by dock_area.
  ctx.end_container();  // the trailing pane
  ctx.end_container();  // the area
  ctx.pop_id();
}

}  // namespace welmo_widgets::docking
