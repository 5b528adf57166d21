/*
 * Runs a scrolling container for one frame, and separately draws a list of suggestion rows.
 * scroll_area works from last frame's geometry: it takes bar presses and touch pans, publishes an
 * offset and runs the content callback, then applies wheel, keys, drags and reveals before it
 * clamps, saves and publishes the final offset and paints the bars. Offsets live in the context's
 * scroll record and the remaining motion in two leased states, under the container's id. Bar
 * geometry comes from scroll_bars, momentum and stretch from scroll_physics.
 */
#include "welmo-widgets/basic/scroll_area.hpp"

#include <array>
#include <bit>
#include <cmath>

#include "welmo-core/keys.hpp"
#include "welmo-math/scalar.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/basic/visuals.hpp"
#include "control.hpp"

namespace welmo_widgets::basic::scroll_area {
namespace {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_math::scalar::clampf;
namespace bars = scroll_bars;
namespace phys = scroll_physics;

// The Context record's words: offset x | offset y, vertical velocity |
// displayed horizontal stretch, displayed vertical stretch.
struct Record {
  // Vertical velocity is kept here, but the horizontal one lives in ScrollMotionState as
  // velocity_x, so saving the motion takes both places.
  float offset_x = 0, offset_y = 0, velocity_y = 0, stretch_x = 0, stretch_y = 0;
};

std::uint64_t pack(float lo, float hi) noexcept {
  return std::uint64_t{std::bit_cast<std::uint32_t>(lo)} | (std::uint64_t{std::bit_cast<std::uint32_t>(hi)} << 32);
}
float low(std::uint64_t w) noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(w)); }
float high(std::uint64_t w) noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(w >> 32)); }

// Field order mirrors write; changing one without the other would mix up velocity and stretch.
Record read(const welmo_core::scroll_state::ScrollRecord& r) noexcept {
  return {low(r.state[0]), high(r.state[0]), low(r.state[1]), high(r.state[1]), low(r.state[2])};
}
void write(welmo_core::scroll_state::ScrollRecord& r, const Record& v) noexcept {
  r.state[0] = pack(v.offset_x, v.offset_y);
  r.state[1] = pack(v.velocity_y, v.stretch_x);
  r.state[2] = pack(v.stretch_y, 0);
}

float non_negative(float v) noexcept { return std::isfinite(v) && v > 0 ? v : 0.0f; }
bool finite_box(const welmo_core::context::Box& b) noexcept {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]) && b[2] > 0 &&
         b[3] > 0;
}
// Without usable geometry max is 0, and clamping to it would throw away a saved offset on the
// first frame, so then only the lower bound applies.
float axis_clamp(float v, float max, bool usable) noexcept {
  if (!std::isfinite(v)) return 0.0f;
  return usable ? clampf(v, 0.0f, max) : std::fmax(v, 0.0f);
}

// The area's own style: a style that names no scrolling axis scrolls
// vertically, since an area that scrolled on neither axis would neither
// scroll nor clip, and its content would run over whatever lies below it.
welmo_layout::style::LayoutStyle area_style(const welmo_layout::style::LayoutStyle& layout) noexcept {
  using welmo_layout::style::is_scroll;
  welmo_layout::style::LayoutStyle s = layout;
  if (s.scroll_x == 0 && s.scroll_y == 0 && !is_scroll(s.overflow_x) && !is_scroll(s.overflow_y)) s.scroll_y = 1;
  return s;
}

}  // namespace

// output works both ways: on entry its offsets replace the saved ones, on return it holds the new
// offsets and sizes. A caller that passes it must keep it between frames, as a freshly zeroed
// struct would pull the area back to the start. nested changes only when the wheel movement is
// used up.
void scroll_area(Context& ctx, std::string_view label, const welmo_theme::tokens::ThemeTokens& theme,
                 const welmo_layout::style::LayoutStyle& given, bool nested, bars::ScrollBarMode bar_mode,
                 ScrollOutput* output, ContentRef content) {
  auto& in = ctx.input;
  const welmo_layout::style::LayoutStyle layout = area_style(given);
  const std::uint32_t node = ctx.begin_container(label, WidgetKind::ScrollArea, layout,
                                                 welmo_core::context::kInheritLayer);
  const bool have_node = node < ctx.nodes.size();
  const welmo_core::id::WidgetId id = have_node ? ctx.nodes[node].id : 0;
  // The area itself takes focus (a click on its background, or Tab), which
  // is what lets Home and End act on it.
  ctx.set_focusable(node);
  using welmo_layout::style::is_scroll;
  const bool sx = layout.scroll_x != 0 || is_scroll(layout.overflow_x);
  const bool sy = layout.scroll_y != 0 || is_scroll(layout.overflow_y);
  const bool rtl = layout.rtl != 0;
  const bool reduced = theme.reduced_motion;
  const float dt = kinetic::clamp_dt(ctx.last_dt);
  const float now = static_cast<float>(ctx.elapsed);

  // Last frame's geometry.
  bars::Rect area;
  welmo_core::context::Box visible{};
  float cw = 0, chh = 0;
  if (const welmo_core::context::NodeRect* r = ctx.prev_rect_of(id)) {
    area = {r->rect[0], r->rect[1], r->rect[2], r->rect[3]};
    visible = r->visible_rect;
    cw = non_negative(r->content_width);
    chh = non_negative(r->content_height);
  }
  const bool usable = std::isfinite(area.x) && std::isfinite(area.y) && std::isfinite(area.w) && area.w > 0 &&
                      area.h > 0 && std::isfinite(area.h);
  if (!usable) cw = chh = 0;
  // Furthest offset on each axis: content 900 wide in an area of 300 gives 600. It is 0 when the
  // axis is off, the content fits or there is no geometry yet.
  const float mx = sx && usable ? std::fmax(cw - area.w, 0.0f) : 0.0f;
  const float my = sy && usable ? std::fmax(chh - area.h, 0.0f) : 0.0f;

  StateLease<ScrollMotionState> motion(ctx, id, kScrollMotionKey);
  // Written as a negated comparison so that a NaN range is replaced by the defaults too.
  if (!(motion->physics_x.range > 1)) motion->physics_x = phys::ScrollPhysics::defaults();
  if (!(motion->physics_y.range > 1)) motion->physics_y = phys::ScrollPhysics::defaults();
  Record rec = read(ctx.scroll_state(id));
  if (output != nullptr) {
    rec.offset_x = non_negative(output->offset_x);
    rec.offset_y = non_negative(output->offset_y);
  }

  const float px = in.pointer_pos.x, py = in.pointer_pos.y;
  const bool hovered = usable && in.pointer_valid && px >= area.x && px < area.x + area.w && py >= area.y &&
                       py < area.y + area.h && !ctx.is_hot(id);  // is_hot: a widget above covers it

  // Keyboard focus moved to a widget partly outside: scroll it into view.
  StateLease<ScrollAreaState> reveal(ctx, id, kScrollAreaKey);
  const auto& f = ctx.focus_rect_target;
  if (ctx.focus_ring_visible != 0 && finite_box(f) && finite_box(visible) && ctx.focus_within(id)) {
    const float s = std::fmax(std::isfinite(ctx.scale) ? ctx.scale : 1.0f, 0.25f);
    // Keeps a margin m of 8 units, or a quarter of the view if that is smaller. At scale 1, with a
    // view from 0 to 200 and a widget from 190 to 220, the end passes 192 by 28, so the target is
    // offset + 28. The far edge is tested first, so a widget longer than the view is aligned by
    // its end.
    const auto edge = [&](float fp, float fl, float cp, float cl, float offset, std::uint32_t& flag, float& target) {
      const float m = std::fmin(8.0f * s, 0.25f * cl);
      if (fp + fl > cp + cl - m) {
        flag = 1;
        target = std::fmax(offset + (fp + fl - (cp + cl - m)) / s, 0.0f);
      } else if (fp < cp + m) {
        flag = 1;
        target = std::fmax(offset - (cp + m - fp) / s, 0.0f);
      }
    };
    if (sy) edge(f[1], f[3], visible[1], visible[3], rec.offset_y, reveal->reveal_y, reveal->target_y);
    if (sx) edge(f[0], f[2], visible[0], visible[2], rec.offset_x, reveal->reveal_x, reveal->target_x);
  }

  // Bars: layout, the thumb release (swallowed so no content button takes
  // it as a click), then a press on a bar.
  bars::BarFrame bf{area, cw, chh, sx, sy, bar_mode, hovered, motion->thumb_x_drag, motion->thumb_y_drag, rtl};
  // bf still carries last frame's thumb flags, so bars shown on hover stay up while a thumb is
  // dragged outside the area.
  const bars::BarLayout bl = usable ? bars::layout_bars(bf) : bars::BarLayout{};
  if (!in.button_down[0] || in.button_released[0]) {
    const bool was = motion->thumb_x_drag || motion->thumb_y_drag;
    motion->thumb_x_drag = motion->thumb_y_drag = false;
    if (was && in.button_released[0]) in.button_released[0] = false;
  }
  const bars::BarAxis va = bars::vertical_axis(bf, bl, my);
  const bars::BarAxis ha = bars::horizontal_axis(bf, bl, mx);
  if (hovered && in.button_pressed[0]) {
    if (bl.show_v && bars::in_vertical_zone(bf, bl, px, py)) {
      // A press on the thumb keeps the offset and remembers where it was gripped; one on the track
      // jumps there first. Velocity and any pending reveal are dropped so that neither pulls the
      // thumb from under the pointer.
      const auto p = va.press(py, rec.offset_y);
      motion->grab = p.grab;
      if (p.jumped) rec.offset_y = p.offset;
      rec.velocity_y = 0;
      motion->thumb_y_drag = true;
      reveal->reveal_y = 0;
    } else if (bl.show_h && bars::in_horizontal_zone(bf, bl, px, py)) {
      const auto p = ha.press(px, rec.offset_x);
      motion->grab = p.grab;
      if (p.jumped) rec.offset_x = p.offset;
      motion->velocity_x = 0;
      motion->thumb_x_drag = true;
      reveal->reveal_x = 0;
    }
  }

  // Working copies of both axes, taken after a bar press may have changed rec. The steps below
  // edit these, and they are written back to motion and the record once settled.
  phys::ScrollAxis ax{rec.offset_x, motion->velocity_x, motion->fling_x, motion->overscroll_x,
                      motion->drag_estimate_x, motion->physics_x};
  phys::ScrollAxis ay{rec.offset_y, rec.velocity_y, motion->fling_y, motion->overscroll_y, motion->drag_estimate_y,
                      motion->physics_y};
  const phys::AxisFrame fx{mx, usable, reduced, false, dt};
  const phys::AxisFrame fy{my, usable, reduced, false, dt};

  // Touch pan.
  if (hovered && in.touch_dragging) {
    // The content follows the finger, so its motion is subtracted: a move of 10 to the right takes
    // offset 50 to 40.
    if (sx && in.raw_motion.x != 0) ax.offset = clampf(ax.offset - in.raw_motion.x, 0.0f, mx);
    if (sy && in.raw_motion.y != 0) ay.offset = clampf(ay.offset - in.raw_motion.y, 0.0f, my);
    motion->touch_pan = true;
  } else if (motion->touch_pan && !in.touch_dragging) {
    // The first frame without touch hands the finger's speed to pan_end. hovered isn't required,
    // as the finger may have left the area by then.
    motion->touch_pan = false;
    if (sx) phys::pan_end(ax, in.touch_velocity.x, reduced);
    if (sy) phys::pan_end(ay, in.touch_velocity.y, reduced);
  }

  const auto publish = [&](float x, float y) {
    if (!have_node) return;
    ctx.layout.set_scroll_offset(node, std::isfinite(x) ? x : 0.0f, std::isfinite(y) ? y : 0.0f);
  };
  // A provisional offset with this frame's bar press and touch pan, set before the content runs;
  // the second publish replaces it.
  publish(axis_clamp(ax.offset, mx, usable), axis_clamp(ay.offset, my, usable));

  if (have_node) {
    welmo_core::context::Node& n = ctx.nodes[node];
    n.text_colour = theme.ink_primary;
    n.fill_colour = n.border_colour = 0;
    n.border_width = 0;
    if (n.style != welmo_core::context::kNone) {
      if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->corner_radii = {};
    }
  }

  if (content.call != nullptr) content.call(content.object, ctx);

  // Wheel, after the content so a nested area takes it first.
  float wy = hovered ? static_cast<float>(in.scroll_delta_y) / 64.0f : 0.0f;
  float wx = hovered && sx ? static_cast<float>(in.scroll_delta_x) / 64.0f : 0.0f;
  bool converted = false;
  // A vertical wheel drives the horizontal axis if that is the only one, or if Shift is held.
  // converted remembers that the movement came from scroll_delta_y, so the right field is cleared
  // below.
  if (sx && wx == 0 && wy != 0 && (!sy || in.modifiers.shift != 0)) {
    wx = wy;
    wy = 0;
    converted = true;
  }
  if (!sy) wy = 0;
  if (wx != 0 || wy != 0) reveal->reveal_x = reveal->reveal_y = 0;

  // Keyboard paging.
  float keys_delta = 0;
  bool home = false, end = false;
  const bool self_focused = id != 0 && in.focused == id;
  // Page Up and Page Down also work while a widget inside has focus, unless it is a text input or
  // code editor. Home and End need the area itself focused.
  bool page_keys = self_focused;
  if (!page_keys && in.focused != 0 && ctx.focus_within(id)) {
    const welmo_core::context::NodeRect* fr = ctx.prev_rect_of(in.focused);
    const auto kind = fr != nullptr ? static_cast<WidgetKind>(fr->interaction[1]) : WidgetKind::Root;
    page_keys = kind != WidgetKind::TextInput && kind != WidgetKind::CodeEditor;
  }
  if (page_keys && usable && sy) {
    // Leaves 24 units of the old page in view but moves at least 40: an area of 300 pages by 276,
    // one of 50 by 40. Positive means toward the start, as for the wheel.
    const float page = std::fmax(area.h - 24.0f, 40.0f);
    for (const auto& e : in.key_events) {
      if (e.pressed != 1 || e.modifiers.ctrl != 0 || e.modifiers.alt != 0 || e.modifiers.win != 0) continue;
      switch (e.key.kind) {
        case welmo_core::keys::kHome:
          home = home || self_focused;
          break;
        case welmo_core::keys::kEnd:
          end = end || self_focused;
          break;
        case welmo_core::keys::kPageUp:
          keys_delta += page;
          break;
        case welmo_core::keys::kPageDown:
          keys_delta -= page;
          break;
        default:
          break;
      }
    }
  }

  // Content drag.
  welmo_core::pan::DragSource drag{};
  if (!motion->thumb_x_drag && !motion->thumb_y_drag && hovered && (mx > 0 || my > 0)) {
    drag = ctx.drag_source(id);
    if (drag.started != 0) reveal->reveal_x = reveal->reveal_y = 0;
  }
  const bool dragging = drag.started != 0;

  // Only one of thumb, content drag, and wheel or keys moves the offsets in a frame, in that order
  // of preference.
  if (motion->thumb_y_drag && bl.show_v && in.button_down[0]) {
    ay.offset = va.drag(py, motion->grab);
    ay.velocity = 0;
    motion->content_drag = false;
    ax.drag_estimate = ay.drag_estimate = 0;
    ctx.repaint_requested = 1;
  } else if (motion->thumb_x_drag && bl.show_h && in.button_down[0]) {
    ax.offset = ha.drag(px, motion->grab);
    ax.velocity = 0;
    motion->content_drag = false;
    ax.drag_estimate = ay.drag_estimate = 0;
    ctx.repaint_requested = 1;
  } else if (dragging) {
    const float g = kinetic::drag_gain(drag.delta.x, drag.delta.y, dt);
    // The content follows the pointer: dragging down moves it down, toward
    // the start.
    phys::drag_step(ax, drag.delta.x * g, sx, fx);
    phys::drag_step(ay, drag.delta.y * g, sy, fy);
    motion->content_drag = true;
    ctx.repaint_requested = 1;
  } else {
    // Reached on the first frame after a content drag ends; clearing the flag makes release run
    // once per drag.
    if (motion->content_drag) {
      motion->content_drag = false;
      phys::release(ax, sx, reduced);
      phys::release(ay, sy, reduced);
    }
    // Home wins if both keys came in one frame. before_y is read after this jump, so the wheel
    // test below compares with the new place.
    if (home || end) {
      ay.offset = home ? 0.0f : my;
      ay.velocity = 0;
      ay.flinging = false;
    }
    const float before_y = ay.offset, before_x = ax.offset;
    if (sy) {
      phys::wheel_step(ay, keys_delta + wy, fy);
    } else {
      phys::switch_off(ay);
    }
    if (sx) {
      phys::wheel_step(ax, wx, fx);
    } else {
      phys::switch_off(ax);
    }
    // A nested area uses up the wheel only if it could move that way, which lets an outer one
    // scroll once the inner has reached its end. At offset 0 of 600, w > 0 leaves the delta alone
    // and w < 0 clears it. An area that isn't nested clears it even at its limits.
    const auto room = [nested](float w, float before, float max) {
      return !nested || (w > 0 && before > 0.05f) || (w < 0 && max - 0.05f > before);
    };
    if (wy != 0 && room(wy, before_y, my)) in.scroll_delta_y = 0;
    if (wx != 0 && room(wx, before_x, mx)) {
      if (converted) {
        in.scroll_delta_y = 0;
      } else {
        in.scroll_delta_x = 0;
      }
    }
  }

  // Reveal animation.
  bool revealing = false;
  // Covers 35% of the remaining distance each frame: from 100 units away it moves 35, then 22.75.
  // Within half a unit it snaps and clears the flag, which ends the repaints. Reduced motion jumps
  // at once.
  const auto animate = [&](bool on, std::uint32_t& flag, float target, phys::ScrollAxis& a, float max) {
    if (flag == 0 || !on) return;
    const float t = usable ? clampf(target, 0.0f, max) : std::fmax(target, 0.0f);
    const float d = t - a.offset;
    if (reduced || std::fabs(d) <= 0.5f) {
      a.offset = t;
      flag = 0;
    } else {
      a.offset = std::fmax(a.offset + 0.35f * d, 0.0f);
      revealing = true;
    }
  };
  animate(sy, reveal->reveal_y, reveal->target_y, ay, my);
  animate(sx, reveal->reveal_x, reveal->target_x, ax, mx);

  // Clamp the offsets.
  const auto settle_axis = [usable](phys::ScrollAxis& a, bool on, float max) {
    if (!on || !std::isfinite(a.offset)) {
      a.offset = 0;
      a.velocity = 0;
      return;
    }
    // The offset is kept as it is here, since max is 0 without geometry and would wipe it.
    if (!usable) return;
    a.offset = clampf(a.offset, 0.0f, max);
    // Leftover speed at an end would count as moving and keep requesting repaints.
    if (a.offset == 0 || a.offset == max) a.velocity = 0;
  };
  settle_axis(ax, sx, mx);
  settle_axis(ay, sy, my);

  const bool held = dragging || motion->touch_pan;
  const bool stretching_x = phys::relax(ax, held, fx);
  const bool stretching_y = phys::relax(ay, held, fy);
  const bool stretching = stretching_x || stretching_y;

  // Activity keeps Auto bars up for the fade delay.
  const bool moving = std::fabs(ay.velocity) > 0.05f || std::fabs(ax.velocity) > 0.05f;
  // The comparison is with the offset saved last frame, so a jump made by the caller through
  // output also counts as activity and brings Auto bars up.
  bool active = std::fabs(ax.offset - motion->last_offset_x) > 0.05f ||
                std::fabs(ay.offset - motion->last_offset_y) > 0.05f || moving || revealing ||
                motion->thumb_x_drag || motion->thumb_y_drag;
  if (!active) active = dragging || stretching;
  if (active) motion->last_activity = now;
  motion->last_offset_x = ax.offset;
  motion->last_offset_y = ay.offset;

  motion->velocity_x = ax.velocity;
  motion->fling_x = ax.flinging;
  motion->fling_y = ay.flinging;
  motion->overscroll_x = ax.overscroll;
  motion->overscroll_y = ay.overscroll;
  motion->drag_estimate_x = ax.drag_estimate;
  motion->drag_estimate_y = ay.drag_estimate;
  motion->physics_x = ax.band;
  motion->physics_y = ay.band;
  rec = {ax.offset, ay.offset, ay.velocity, ax.band.value, ay.band.value};
  write(ctx.scroll_state(id), rec);
  if (moving || revealing || stretching) ctx.repaint_requested = 1;
  if (output != nullptr) *output = {ax.offset, ay.offset, cw, chh, usable ? area.w : 0, usable ? area.h : 0};

  // The layout gets the displayed offset while the record and output keep the plain one, so
  // stretch doesn't leak into the saved position.
  publish(ax.displayed(), ay.displayed());
  if (dragging) {
    ctx.track_drag_velocity(mx > 0 && sx ? 1 : 0, my > 0 && sy ? 1 : 0, drag.delta.x, drag.delta.y);
  }

  // Bar opacity and painting.
  const bool over_bar = hovered && ((bl.show_v && bars::in_vertical_zone(bf, bl, px, py)) ||
                                    (bl.show_h && bars::in_horizontal_zone(bf, bl, px, py)));
  // A last_activity of 0 means none so far; without that test the bars would flash up just after
  // the clock starts.
  const bool recent = motion->last_activity > 0 && now - motion->last_activity < bars::kFadeDelay;
  const bool thumb_held = motion->thumb_x_drag || motion->thumb_y_drag;
  const float target = bars::target_opacity(bar_mode, over_bar, active || recent, hovered, thumb_held);
  const float omega = reduced ? 120.0f : theme.spring_micro.omega0;
  const float zeta = reduced ? 1.0f : theme.spring_micro.zeta;
  const float g = clampf(ctx.springs.animate(id, 8, target, omega, zeta), 0.0f, 1.0f);
  // Once motion ends nothing else here need ask for frames; without this the fade could wait for
  // the next input.
  if (bar_mode == bars::ScrollBarMode::Auto && (active || recent) && !over_bar) ctx.repaint_requested = 1;
  if (!ctx.springs.is_settled(id, 8).settled) ctx.repaint_requested = 1;

  if (have_node && usable) {
    const float s = ctx.scale;
    const bool hot_v = motion->thumb_y_drag || (hovered && bars::in_vertical_zone(bf, bl, px, py));
    const bool hot_h = motion->thumb_x_drag || (hovered && bars::in_horizontal_zone(bf, bl, px, py));
    bars::BarPaint paint;
    paint.visible = {visible[0], visible[1], visible[2], visible[3]};
    paint.scale = s;
    paint.opacity = g;
    paint.offset_x = ax.offset;
    paint.offset_y = ay.offset;
    paint.max_x = mx;
    paint.max_y = my;
    paint.stretch_x = ax.band.value;
    paint.stretch_y = ay.band.value;
    // Rounded to whole device pixels after scaling. Slots 8, 9 and 10 keep the opacity and the two
    // thicknesses apart under one id.
    paint.thickness_v =
        std::round(ctx.springs.animate(id, 9, bars::thumb_thickness_target(hot_v || moving), omega, zeta) * s);
    paint.thickness_h =
        std::round(ctx.springs.animate(id, 10, bars::thumb_thickness_target(hot_h || moving), omega, zeta) * s);
    paint.hot_v = hot_v;
    paint.hot_h = hot_h;
    paint.thumb = theme.scrollbar_thumb;
    paint.thumb_hover = theme.scrollbar_thumb_hover;
    paint.accent = theme.accent_glacial;
    std::array<welmo_math::draw_cmd::DrawCmd, 4> cmds{};
    const std::size_t n = bars::paint_bars(bf, bl, paint, cmds);
    if (n > 0) ctx.paint(node, std::span(cmds.data(), n));
  }

  ctx.end_container();
}

// Draws one button row per item. chosen is written only when a row is picked and is not reset
// here, so the caller must clear it beforehand to tell a pick from none. Both selected and chosen
// refer to indexes in items.
void suggestion_rows(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme, const SuggestionList& list,
                     welmo_layout::text_sizer::TextSizer& measurer) {
  const float name_size = font_size_from(13.0f, theme.text_scale);
  const float detail_size = font_size_from(11.0f, theme.text_scale);
  const float radius = theme.squircle_radii[0];
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.width = welmo_layout::style::SizeSpec::percent(100);
  row.height = welmo_layout::style::SizeSpec::px(26);
  row.padding = {8, 3, 8, 3};
  row.align_items = welmo_layout::style::Align::Center;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const Suggestion& item = list.items[i];
    // The rows share one label, so the index keeps their ids apart. It is popped after
    // end_container, in reverse order of opening.
    ctx.push_index_id(i);
    const std::uint32_t node =
        ctx.begin_container("ac_row", WidgetKind::Button, row, welmo_core::context::kInheritLayer);
    ctx.set_focusable(node);
    if (node < ctx.nodes.size()) {
      welmo_core::context::Node& n = ctx.nodes[node];
      // interact reports a click for the release over the pressed row, or
      // for the focused row's activation key or gamepad button.
      const welmo_core::context::Response r = ctx.interact(n.id, node, n.interactive != 0, n.disabled != 0);
      const bool selected = list.selected && *list.selected == i;
      n.cursor = control::kCursorPointer;
      // Selection outranks hover, and a colour of 0 stands for no fill.
      n.fill_colour = selected ? list.selected_fill : (r.hovered ? list.hover_fill : 0);
      if (n.fill_colour != 0) n.paint_flags |= kNodeFill;
      n.text_colour = theme.ink_primary;
      n.border_colour = 0;
      n.border_width = 0;
      if (welmo_core::context::NodeStyle* st = ctx.style_mut(node)) st->corner_radii = {radius, radius, radius, radius};
      // Picks on the press itself, without waiting for the release, and also on a click, which
      // covers keyboard and gamepad. A mouse pick can therefore set the same index twice, on press
      // and again on release.
      if (((r.hovered && ctx.input.button_pressed[0]) || r.clicked) && list.chosen != nullptr) *list.chosen = i;
    }
    (void)label_styled(ctx, theme, item.kind, 1, 10.5f, 0.0f, theme.accent_glacial, false, 0, 0, measurer);
    (void)label_styled(ctx, theme, item.name, 0, name_size, -0.005f, theme.ink_primary, false, 0, 0, measurer);
    if (!item.detail.empty()) {
      (void)label_styled(ctx, theme, item.detail, 0, detail_size, -0.005f, theme.ink_muted, false, 0, 0, measurer);
    }
    ctx.end_container();
    ctx.pop_id();
  }
}

}  // namespace welmo_widgets::basic::scroll_area
