/*
 * Turns the wheel, autoscroll, panning and scrollbar drags into the table's scroll position, held
 * in 64ths of a pixel. Each axis has a target that input moves, a shown position that eases after
 * it in settle_axis, and a velocity that carries the motion on. scroll_input reads the pointer for
 * both axes and finishes the horizontal one. scroll_vertical then handles the vertical bar and
 * settles that axis; it relies on the target clamped and the horizontal bar's flags set by
 * scroll_input, so it belongs after it.
 */
#include <algorithm>
#include <cmath>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-core/pan.hpp"
#include "welmo-table/table.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/kinetic.hpp"
#include "springs.hpp"
#include "table_internal.hpp"

namespace welmo_table::table {

namespace {

using detail::units_of;
using oslayer::numeric::sat_add;
using oslayer::numeric::sat_round;
using welmo_core::context::Context;
namespace kinetic = welmo_widgets::basic::kinetic;

constexpr double kVelocityLimit = 4096.0;
constexpr double kPanEstimateLimit = 896000.0;
constexpr float kRubberBand = 28.0f;
constexpr float kAutoscrollDeadZone = 6.0f;

std::int64_t clamp_units(std::int64_t v, std::int64_t max) noexcept { return std::clamp<std::int64_t>(v, 0, max); }

// The rubber band's offset (px) for a position `beyond` the range.
float rubber_band(std::int64_t wanted, std::int64_t max) noexcept {
  // Stays the signed distance past the range in pixels: positive beyond the end, negative before
  // the start.
  double d = 0.0;
  if (wanted > max) {
    d = static_cast<double>(sat_add(wanted, -max)) / 64.0;
  } else if (wanted < 0) {
    d = static_cast<double>(wanted) / 64.0;
  } else {
    return 0.0f;
  }
  // The offset grows ever more slowly and levels off at 28 px: 10 px past the end shows about 4.6
  // px, 56 px about 14.7 px.
  const double off = (1.0 - 1.0 / (std::fabs(d) * 0.55 / kRubberBand + 1.0)) * kRubberBand;
  return static_cast<float>(std::copysign(std::min(off, static_cast<double>(kRubberBand)), d));
}

// Puts the spring at the offset at once and at rest. Step 6 of scroll_input then pulls it back to
// zero.
void start_band(Spring& spring, float offset) noexcept {
  spring.value = offset;
  spring.target = offset;
  spring.velocity = 0.0f;
  spring.settled = 0;
}

// Holds references, so settle_axis writes straight into the table's own members for whichever axis
// it is given.
struct Axis {
  std::int64_t& target;
  std::int64_t& shown;
  double& velocity;
  bool& fling;
  std::int64_t max;
};

// Momentum then smoothing of one axis (steps run after the pointer input).
void settle_axis(Axis a, bool dragged, float dt, Context& ctx) {
  // While the scrollbar is dragged the pointer sets the position, so momentum is left out and the
  // velocity is kept for the release.
  if (!dragged) {
    if (std::fabs(a.velocity) >= 8.0) {
      // Frame time counted in 60ths of a second, so the distance covered doesn't depend on the
      // frame rate; a long stall counts as six frames at most.
      const double step = std::clamp(static_cast<double>(std::clamp(dt, 0.001f, 0.1f)) * 60.0, 0.06, 6.0);
      // At 60 frames a second a velocity of 100 moves the target 22 units, about a third of a
      // pixel.
      const std::int64_t moved = sat_add(a.target, sat_round<std::int64_t>(a.velocity * 0.22 * step));
      const std::int64_t clamped = clamp_units(moved, a.max);
      a.target = clamped;
      if (clamped != moved) {
        // Into an end: the motion stops dead there.
        a.velocity = 0.0;
        a.fling = false;
      } else {
        // A fling follows its own decay curve. Other motion dies quickly, keeping about 67% of its
        // velocity after a 60th of a second.
        a.velocity *= a.fling ? kinetic::table_fling_decay(a.velocity, dt) : std::exp(-24.0 * dt);
      }
      ctx.repaint_requested = 1;
    }
    // Tested again because the decay above may just have crossed the limit. Below 8 the rest is
    // dropped, so the axis comes to a real stop.
    if (std::fabs(a.velocity) < 8.0) {
      a.velocity = 0.0;
      a.fling = false;
    }
  }
  const std::int64_t diff = sat_add(a.target, -a.shown);
  // Within a quarter of a pixel the shown position jumps onto the target, which lets callers
  // compare the two for equality to see whether the axis is at rest.
  if ((diff >= -16 && diff <= 16) && std::fabs(a.velocity) < 8.0) {
    a.shown = a.target;
    return;
  }
  if (dragged) return;
  // The share of the gap closed per frame. At 60 frames a second the formula gives about 0.47,
  // which is capped to 0.45.
  const double k = std::clamp(1.0 - std::exp(-38.0 * static_cast<double>(dt)), 0.2, 0.45);
  std::int64_t step = sat_round<std::int64_t>(k * static_cast<double>(diff));
  // Moves at least 16 units but never past the target: a gap of 20 asks for 9, moves 16, and the
  // remaining 4 are closed by the snap above next time.
  if (diff > 0) step = std::min(diff, std::max<std::int64_t>(step, 16));
  if (diff < 0) step = std::max(diff, std::min<std::int64_t>(step, -16));
  a.shown = clamp_units(sat_add(a.shown, step), a.max);
  ctx.repaint_requested = 1;
}

// A scrollbar drag's velocity from the change of position it made.
void drag_velocity(double& velocity, std::int64_t change) noexcept {
  // Blends the latest change into the velocity, so a bar let go in motion coasts on through
  // settle_axis. A pointer held still loses more than half of it per call.
  if (change >= 1 || change <= -1) {
    velocity = std::clamp(0.35 * velocity + 1.45 * static_cast<double>(change), -kVelocityLimit, kVelocityLimit);
  } else {
    velocity *= 0.45;
  }
}

}  // namespace

float MegaTableState::body_bottom() const noexcept {
  return table_rect[1] + table_rect[3] - bands.band(Band::Footer) - bands.band(Band::BottomPinned);
}

ScrollTrack MegaTableState::hscroll_track() const noexcept {
  // The vertical scrollbar takes a 16 px strip at the right edge. Without pinned columns there,
  // the track has to end before that strip.
  const float inset = bands.scrolls_y && bands.regions[kRegionRight].end - bands.regions[kRegionRight].start <= 0.0f
                          ? 16.0f
                          : 4.0f;
  const float right_edge = table_rect[0] + table_rect[2] - inset;
  const float start = bands.regions[kRegionLeft].end + 4.0f;
  // Keeps the track 24 px long even when the pinned columns leave less room, unless the table's
  // own right edge comes first.
  const float end = std::min(right_edge, std::max(start + 24.0f, bands.regions[kRegionRight].start - inset));
  return {start, std::max(0.0f, end - start)};
}

void MegaTableState::scroll_input(Context& ctx, bool reduced_motion) {
  auto& in = ctx.input;
  const float dt = frame_dt;
  const std::int64_t vmax = bands.scroll_max_y;
  const std::int64_t hmax = bands.scroll_max_x;
  const bool can_y = vmax >= 1;
  const bool can_x = hmax >= 1;
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;

  // 1. Middle-button autoscroll.
  if (hovered && in.button_pressed[2] && in.modifiers.shift != 0) {
    // The toggling press also sets the anchor. From there the pointer's distance gives both
    // direction and speed.
    autoscroll = !autoscroll;
    autoscroll_anchor = {px, py};
  } else if (autoscroll &&
             (in.button_pressed[0] || in.key_pressed(welmo_core::keys::kEscape, welmo_core::keys::Modifiers{}))) {
    autoscroll = false;
  } else if (autoscroll) {
    const float dx = px - autoscroll_anchor[0];
    const float dy = py - autoscroll_anchor[1];
    const bool move_y = std::fabs(dy) > kAutoscrollDeadZone && can_y;
    const bool move_x = std::fabs(dx) > kAutoscrollDeadZone && can_x;
    if (move_y) {
      // The speed is 14 px a second for each pixel of distance: 50 px below the anchor scrolls 700
      // px a second, about 11.7 px in a 60th.
      scroll_y_target = clamp_units(sat_add(scroll_y_target, units_of(static_cast<double>(dy) * dt * 14.0)), vmax);
      ctx.repaint_requested = 1;
    }
    if (move_x) {
      scroll_x_target = clamp_units(sat_add(scroll_x_target, units_of(static_cast<double>(dx) * dt * 14.0)), hmax);
      ctx.repaint_requested = 1;
    }
    std::uint8_t cursor = welmo_core::pan::kIndicatorAll;
    if (move_x) {
      // Equal signs mean down-right or up-left, which share one diagonal; opposite signs lie on
      // the other.
      cursor = !move_y                 ? welmo_core::pan::kIndicatorHorizontal
               : dx * dy >= 0.0f       ? welmo_core::pan::kIndicatorDiagonal
                                       : welmo_core::pan::kIndicatorDiagonalOpposite;
    } else if (move_y) {
      cursor = welmo_core::pan::kIndicatorVertical;
    }
    set_cursor(ctx, cursor);
  }

  // 2. Clamping.
  scroll_y_target = clamp_units(scroll_y_target, vmax);
  scroll_x_target = clamp_units(scroll_x_target, hmax);
  scroll_x = clamp_units(scroll_x, hmax);

  // 3. Wheel.
  if (hovered) {
    // Positive wheel deltas lower the scroll position, hence the minus signs here and in the
    // vertical part.
    std::int64_t h = -in.scroll_delta_x;
    bool vertical = true;
    if (in.modifiers.shift != 0 && in.scroll_delta_y != 0) {
      // Shift turns the vertical wheel sideways and adds it to any sideways delta.
      h = sat_add(-in.scroll_delta_x, -in.scroll_delta_y);
      vertical = false;
      if (can_x && h != 0) {
        // Zeroed deltas mark the wheel as used for whoever reads this input next. If the table
        // can't scroll sideways they stay as they are.
        in.scroll_delta_x = 0;
        in.scroll_delta_y = 0;
      } else {
        h = 0;
      }
    }
    if (h != 0 && can_x) {
      const std::int64_t wanted = sat_add(scroll_x_target, h);
      if (!reduced_motion && (wanted < 0 || wanted > hmax)) start_band(overscroll_spring_x, rubber_band(wanted, hmax));
      scroll_x_target = clamp_units(wanted, hmax);
      // The wheel moves the target at once and also adds 14% of its delta as velocity: 640 units
      // add 89.6, which gives the scroll a short run-on.
      scroll_velocity_x = std::clamp(scroll_velocity_x + 0.14 * static_cast<double>(h), -kVelocityLimit, kVelocityLimit);
      // New wheel input ends a fling, so the axis goes over to the quicker decay in settle_axis.
      fling_x = false;
      in.scroll_delta_x = 0;
    }
    const std::int64_t w = in.scroll_delta_y;
    if (vertical && w != 0) {
      // A table that cannot scroll still takes the wheel: it only bounces.
      const std::int64_t wanted = sat_add(scroll_y_target, -w);
      if (!reduced_motion && (wanted < 0 || wanted > vmax)) start_band(overscroll_spring_y, rubber_band(wanted, vmax));
      scroll_y_target = clamp_units(wanted, vmax);
      scroll_velocity_y =
          std::clamp(scroll_velocity_y - 0.14 * static_cast<double>(w), -kVelocityLimit, kVelocityLimit);
      fling_y = false;
      in.scroll_delta_y = 0;
    }
  }

  // 4. Panning with the right or middle button.
  const float header_top = bands.device_y[static_cast<std::size_t>(Band::ColumnGroups)] / ctx.scale;
  const float header_bottom = header_top + bands.band(Band::ColumnGroups) + bands.band(Band::Header);
  const bool over_header = !card_mode && py >= header_top && py < header_bottom;
  if (hovered && !over_header && (can_x || can_y)) {
    const welmo_core::pan::DragSource drag = ctx.drag_source(node_id);
    if (drag.started != 0) {
      const float dtp = kinetic::clamp_dt(ctx.last_dt);
      const float dx = drag.delta.x;
      const float dy = drag.delta.y;
      const float gain = kinetic::drag_gain(dx, dy, dtp);
      pan_active = true;
      // Moves the shown position and the target together, so the content sticks to the pointer
      // with no easing, and clears older momentum. The estimate is kept apart for the release.
      auto pan_axis = [&](bool can, float delta, std::int64_t& target, std::int64_t& shown, double& velocity,
                          double& estimate, std::int64_t max) {
        if (!can) {
          estimate = 0.0;
          return;
        }
        const double moved = static_cast<double>(delta) * gain;
        if (moved != 0.0) {
          shown = clamp_units(sat_add(shown, -units_of(moved)), max);
          target = shown;
          velocity = 0.0;
          // Weight of the newest sample, about 0.31 at 60 frames a second, so one jerky frame
          // doesn't decide the fling.
          const double b = std::clamp(1.0 - std::exp(-22.0 * static_cast<double>(dtp)), 0.18, 0.72);
          estimate = (1.0 - b) * estimate + b * std::clamp(moved * 64.0 / dtp, -kPanEstimateLimit, kPanEstimateLimit);
        } else {
          // A pointer that rests lets the estimate fade, so a pause before the release gives a
          // weaker fling or none.
          estimate *= std::exp(-4.5 * static_cast<double>(dtp));
        }
      };
      pan_axis(can_y, dy, scroll_y_target, scroll_y, scroll_velocity_y, drag_velocity_y, vmax);
      pan_axis(can_x, dx, scroll_x_target, scroll_x, scroll_velocity_x, drag_velocity_x, hmax);
      ctx.track_drag_velocity(can_x ? 1 : 0, can_y ? 1 : 0, dx * gain, dy * gain);
      ctx.repaint_requested = 1;
    }
  }

  // 5. Fling when the pan's buttons are released.
  if (pan_active && !in.button_down[1] && !in.button_down[2]) {
    pan_active = false;
    if (!reduced_motion) {
      auto release = [&](bool can, double estimate, double& velocity, bool& flag) {
        if (!can) return;
        // The estimate is in units a second and has the pointer's sign. The fling wants pixels and
        // the scroll direction, hence the division and the minus; a result of 0 means no fling.
        const double v = kinetic::table_fling_velocity(-estimate / 64.0);
        if (v == 0.0) return;
        velocity = v;
        flag = true;
        ctx.repaint_requested = 1;
      };
      release(can_y, drag_velocity_y, scroll_velocity_y, fling_y);
      release(can_x, drag_velocity_x, scroll_velocity_x, fling_x);
    }
    // Cleared even without a fling, so the next pan doesn't inherit this one's speed.
    drag_velocity_y = 0.0;
    drag_velocity_x = 0.0;
  }

  // 6. The rubber band springs back.
  for (auto [spring, offset] : {std::pair{&overscroll_spring_y, &overscroll_y}, std::pair{&overscroll_spring_x, &overscroll_x}}) {
    detail::settle_spring(*spring, 0.0f, dt, reduced_motion, ctx);
    *offset = spring->value;
  }

  // 7. The horizontal scrollbar's pointer part.
  const ScrollTrack track = hscroll_track();
  const float bottom = body_bottom();
  hscroll_hovered = hovered && py >= bottom - 16.0f && py <= bottom && px >= track.start &&
                    px <= track.start + track.width;
  // Hover is needed for the press alone. After that the drag lasts until the button is up,
  // wherever the pointer goes.
  if (hscroll_hovered && in.button_pressed[0] && !column_resizing && !column_dragging && !vscroll_drag) {
    hscroll_drag = true;
  }
  if (hscroll_drag && !in.button_down[0]) hscroll_drag = false;
  if (hscroll_drag) {
    if (track.width > 4.0f && can_x) {
      set_cursor(ctx, 1);
      // The pointer's place on the track is the position itself: 50 px into a 200 px track scrolls
      // to a quarter of the range.
      const double f = std::clamp(static_cast<double>(px - track.start) / track.width, 0.0, 1.0);
      const std::int64_t pos = sat_round<std::int64_t>(f * static_cast<double>(hmax));
      // Has to come before scroll_x is overwritten, since the velocity is taken from the
      // difference between the two.
      drag_velocity(scroll_velocity_x, sat_add(pos, -scroll_x));
      scroll_x = pos;
      scroll_x_target = pos;
    } else {
      // With nothing left to scroll, the drag ends and the axis returns to its start.
      hscroll_drag = false;
      scroll_velocity_x = 0.0;
      scroll_x = 0;
      scroll_x_target = 0;
    }
  }

  // 8-9. Horizontal momentum and smoothing.
  settle_axis({scroll_x_target, scroll_x, scroll_velocity_x, fling_x, hmax}, hscroll_drag, dt, ctx);

  // 10. The horizontal bar fades out a while after it went idle.
  const bool idle = hmax < 1 ||
                    (!hscroll_drag && !hscroll_hovered && std::fabs(scroll_velocity_x) <= 8.0 && scroll_x == scroll_x_target);
  float opacity = 1.0f;
  if (!idle) {
    // The timer is refilled while the bar is in use and then runs down over 1.4 seconds. The bar
    // dims to 0.35 and doesn't vanish.
    hscroll_idle = 1.4f;
  } else {
    hscroll_idle = std::max(0.0f, hscroll_idle - dt);
    if (hscroll_idle <= 0.0f) opacity = 0.35f;
  }
  detail::settle_spring(hscroll_opacity, opacity, dt, reduced_motion, ctx);
}

void MegaTableState::scroll_vertical(Context& ctx, const welmo_theme::tokens::ThemeTokens& theme) {
  auto& in = ctx.input;
  const std::int64_t vmax = bands.scroll_max_y;
  const float top = body_top();
  const float bottom = body_bottom();
  const float px = in.pointer_pos.x;
  const float py = in.pointer_pos.y;
  const float right = table_rect[0] + table_rect[2];
  const bool in_strip = hovered && px >= right - 16.0f && px < right && py >= top && py <= bottom;
  // In the corner where both bars meet, hscroll_hovered gives the press to the horizontal one.
  if (in_strip && in.button_pressed[0] && !hscroll_hovered && !column_resizing && !column_dragging &&
      !row_resizing && !hscroll_drag) {
    vscroll_drag = true;
  }
  if (vscroll_drag && (!in.button_down[0] || vmax < 1)) vscroll_drag = false;
  if (vscroll_drag) {
    set_cursor(ctx, 1);
    const float height = bottom - top;
    // A body without height would divide by zero here, so it maps to the top.
    const double f = height > 0.0f ? std::clamp(static_cast<double>(py - top) / height, 0.0, 1.0) : 0.0;
    const std::int64_t pos = sat_round<std::int64_t>(f * static_cast<double>(vmax));
    drag_velocity(scroll_velocity_y, sat_add(pos, -scroll_y));
    scroll_y = pos;
    scroll_y_target = pos;
  }
  // Taken before the smoothing, so the frame whose last step lands on the target still counts as
  // moving below.
  const std::int64_t before = scroll_y;
  settle_axis({scroll_y_target, scroll_y, scroll_velocity_y, fling_y, vmax}, vscroll_drag, frame_dt, ctx);

  // The row bubble grows with the drag.
  detail::settle_spring(scrollbar_emphasis, vscroll_drag ? 1.0f : 0.0f, frame_dt, theme.reduced_motion, ctx);

  // The bar's activity glow pulses while the position still moves.
  constexpr std::uint32_t kScrollbarChannel = 9;
  const bool settling = scroll_y != scroll_y_target || scroll_y != before;
  if (settling && !vscroll_drag) {
    // Bit 32 flips with every half pixel scrolled, so the goal alternates between 1.0 and 0.96 and
    // the glow flickers with the motion.
    scrollbar_activity = ctx.springs.animate(node_id, kScrollbarChannel, (scroll_y & 32) != 0 ? 1.0f : 0.96f,
                                             22.0f, 1.0f);
  } else {
    scrollbar_activity = ctx.springs.animate(node_id, kScrollbarChannel, 0.0f, theme.spring_micro.omega0,
                                             theme.spring_micro.zeta);
  }
  // Set on each call while the position is near the end, not just on arrival. A table that doesn't
  // scroll vertically doesn't report it.
  if (bands.scrolls_y && sat_add(vmax, -scroll_y) <= kReachedEndUnits) response.reached_end = true;
}

void MegaTableState::set_cursor(Context& ctx, std::uint8_t kind) const {
  // Does nothing when table_node is not a valid index into the nodes.
  if (table_node < ctx.nodes.size()) ctx.nodes[table_node].cursor = kind;
}

}  // namespace welmo_table::table
