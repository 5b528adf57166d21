// Pointer feedback that belongs to no widget: the indicator under the
// pointer while a view is panned with the secondary or middle button, and
// the ring that fills while a touch long press builds up.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "oslayer/numeric.hpp"
#include "welmo-core/context.hpp"

namespace welmo_core::context {
namespace {

using display_list::Rect;
using welmo_math::draw_cmd::DrawCmd;

constexpr float kPanRestSize = 4.0f;
constexpr float kPanShownSize = 14.0f;
constexpr float kLongPressSeconds = 0.45f;

// #RRGGBB as a packed colour (red in the low byte) with the given alpha.
constexpr std::uint32_t rgb(std::uint32_t hex, std::uint32_t alpha) {
  // Swaps the outer bytes: 0x10141C with alpha 0xFF becomes 0xFF1C1410. Alpha must fit in 8 bits.
  return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16) | (alpha << 24);
}

// The first factor is a fraction of 256, not of 255: 256 keeps 205 as it is, and 128 gives 103.
std::uint32_t scaled_alpha(std::uint32_t a, std::uint32_t factor) {
  return std::min<std::uint32_t>((a * factor + 128) >> 8, 255);
}

// Value, target and velocity are set together, so the spring has no motion left over when it is
// next retargeted.
void rest(spring::Spring& s, float value) {
  s.value = s.target = value;
  s.velocity = 0.0f;
  s.settled = 1;
}

// Frame time for the indicators: a stalled frame advances them by 50 ms.
float indicator_step(float dt) { return std::isfinite(dt) ? std::clamp(dt, 1.0f / 240.0f, 0.05f) : 1.0f / 60.0f; }

DrawCmd surface_cmd(std::uint32_t pw, std::uint32_t ph) {
  // Value initialisation leaves the clip origin at 0, so the clip spans the whole surface.
  DrawCmd cmd{};
  cmd.clip[2] = static_cast<float>(pw);
  cmd.clip[3] = static_cast<float>(ph);
  return cmd;
}

void set_box(DrawCmd& cmd, float cx, float cy, float hw, float hh) {
  cmd.bounds[0] = cx - hw;
  cmd.bounds[1] = cy - hh;
  cmd.bounds[2] = cx + hw;
  cmd.bounds[3] = cy + hh;
}

}  // namespace

// Draws the blob first and then a dot or an arrow over it. The returned rectangle is the blob's
// box with a margin, or empty when nothing is drawn.
Rect Context::draw_pan_indicator(std::uint32_t pw, std::uint32_t ph) {
  const bool shown = pan_active == 1 && (input.button_down[1] || input.button_down[2]) &&
                     input.pointer_pos.x >= 0.0f && input.pointer_pos.y >= 0.0f;
  if (!shown) {
    // Resting the springs while hidden makes the next pan grow and fade in from the start.
    rest(pan_size, kPanRestSize);
    rest(pan_fade, 0.0f);
    rest(pan_arrow, 0.0f);
    return {};
  }
  const float h = indicator_step(last_dt);
  spring::retarget(pan_size, kPanShownSize);
  spring::retarget(pan_fade, 1.0f);
  bool moving = pan_size.step(h);
  // The step stands before the || so that it runs each frame; the other way round, a moving size
  // would keep the fade from advancing.
  moving = pan_fade.step(h) || moving;
  const float fade = std::isfinite(pan_fade.value) ? std::clamp(pan_fade.value, 0.0f, 1.0f) : 0.0f;
  // The rest size alone would give 4 / 14, about 0.29, so the lower bound of 0.4 sets the first
  // visible size.
  const float grow = std::isfinite(pan_size.value) ? std::clamp(pan_size.value / kPanShownSize, 0.4f, 1.0f) : 1.0f;

  // Target size: an ellipse stretched along a fast pan, else by the axes.
  float tw = 26.0f, th = 26.0f;
  float dx = 0.0f, dy = 0.0f;
  const float dir2 = pan_direction.x * pan_direction.x + pan_direction.y * pan_direction.y;
  // The squared length must exceed 0.25, a length of 0.5, before the direction is used; this also
  // keeps the division below away from zero.
  const bool directional = pan_fast == 1 && dir2 > 0.25f;
  if (directional) {
    const float len = std::max(std::sqrt(dir2), 1e-4f);
    dx = pan_direction.x / len;
    dy = pan_direction.y / len;
    // A horizontal pan gives 52 by 22, a vertical one 22 by 52, and an exact diagonal 37 by 37.
    tw = 30.0f * dx * dx + 22.0f;
    th = 30.0f * dy * dy + 22.0f;
  } else if (pan_axes[0] && !pan_axes[1]) {
    tw = 32.0f;
    th = 22.0f;
  } else if (pan_axes[1] && !pan_axes[0]) {
    tw = 22.0f;
    th = 32.0f;
  }
  // The share of the way covered this frame follows the frame time, so the speed hardly depends on
  // frame rate: about 0.18 at 1/60 s, and the 0.45 cap at 50 ms.
  const float k = std::clamp(1.0f - std::exp(-12.0f * h), 0.08f, 0.45f);
  const float nw = tw * k + pan_indicator_size[0] * (1.0f - k);
  const float nh = th * k + pan_indicator_size[1] * (1.0f - k);
  const float dw = nw - pan_indicator_size[0];
  const float dh = nh - pan_indicator_size[1];
  pan_indicator_size = {nw, nh};
  // Compares squares: a change of more than 0.2 in size counts as still moving.
  if (dw * dw + dh * dh > 0.04f) springs_animating = 1;

  const float s = std::max(scale, 0.5f);
  const float px = input.pointer_pos.x * input.scale;
  const float py = input.pointer_pos.y * input.scale;
  const float bw = grow * s * pan_indicator_size[0];
  const float bh = grow * s * pan_indicator_size[1];

  // Full fade gives 256, the scale that scaled_alpha expects.
  const std::uint32_t a = oslayer::numeric::sat_cast<std::uint32_t>(fade * 256.0f + 0.5f);
  DrawCmd blob = surface_cmd(pw, ph);
  set_box(blob, px, py, bw * 0.5f, bh * 0.5f);
  for (float& r : blob.shape) r = std::min(bw, bh) * 0.5f;
  blob.colour = blob.colour2 = rgb(0x10141C, scaled_alpha(a, 205));
  blob.value3 = rgb(0x6EC3FF, scaled_alpha(a, 225));
  blob.flags = 0x2000;
  blob.extra[0] = 1.5f * s;
  blob.extra[3] = 1.0f;
  display_list.push_back(blob);

  const float speed = std::hypot(pan_speed.x, pan_speed.y);
  // Adds one unit of length per 450 of speed: 450 gives 9.5, and from 1800 on the length stays at
  // 12.5.
  const float arrow_target = directional ? std::clamp(8.5f + std::min(speed / 450.0f, 4.0f), 8.5f, 12.5f) : 0.0f;
  spring::retarget(pan_arrow, arrow_target);
  moving = pan_arrow.step(h) || moving;
  if (moving) springs_animating = 1;

  if (!directional) {
    const float r = 2.5f * s * grow;
    DrawCmd dot = surface_cmd(pw, ph);
    set_box(dot, px, py, r, r);
    for (float& v : dot.shape) v = r;
    dot.colour = dot.colour2 = rgb(0x82D2FF, scaled_alpha(a, 235));
    dot.extra[3] = 1.0f;
    display_list.push_back(dot);
  } else {
    // The spring starts at 0, so the minimum gives the arrow its full base length while the spring
    // catches up.
    const float len = std::max(pan_arrow.value, 8.5f) * s * grow;
    const float tip_x = px + dx * len, tip_y = py + dy * len;
    const float head = 5.0f * s * grow;
    const float base_x = tip_x - dx * head, base_y = tip_y - dy * head;
    const float side = 4.4f * s * grow;
    float w = std::max(1.8f * s, 1.5f);
    if (!std::isfinite(w)) w = 0.5f;
    const std::uint32_t colour = rgb(0x82D2FF, scaled_alpha(a, 245));
    // The shaft starts behind the pointer and the two head strokes on either side of the shaft;
    // all three end at the tip.
    const float starts[3][2] = {{px - dx * len, py - dy * len},
                                {base_x - dy * side, base_y + dx * side},
                                {base_x + dy * side, base_y - dx * side}};
    for (const auto& st : starts) {
      DrawCmd line = surface_cmd(pw, ph);
      // Half the stroke width plus 1.5 keeps the box from cutting the stroke, even when the line
      // is exactly horizontal or vertical.
      const float margin = w * 0.5f + 1.5f;
      line.bounds[0] = std::min(st[0], tip_x) - margin;
      line.bounds[1] = std::min(st[1], tip_y) - margin;
      line.bounds[2] = std::max(st[0], tip_x) + margin;
      line.bounds[3] = std::max(st[1], tip_y) + margin;
      line.shape[0] = w;
      line.shape[1] = 1.0f;
      line.colour = colour;
      line.flags = display_list::kKindLine;
      line.extra[0] = st[0];
      line.extra[1] = st[1];
      line.extra[2] = tip_x;
      line.extra[3] = tip_y;
      display_list.push_back(line);
    }
  }
  const float margin = 4.0f * s;
  return {px - bw * 0.5f - margin, py - bh * 0.5f - margin, bw + 2.0f * margin, bh + 2.0f * margin};
}

Rect Context::draw_press_ring(std::uint32_t pw, std::uint32_t ph) {
  const float t = input.long_press_timer;
  // Written as !(t > 0) so that a NaN timer is rejected along with zero and negative ones.
  if (!input.pointer_valid || input.touch_dragging || input.long_press_fired || input.active_dragging || !(t > 0.0f)) {
    return {};
  }
  const float progress = std::min(t / kLongPressSeconds, 1.0f);
  const float s = std::max(scale, 0.5f);
  const float r = 22.0f * s;
  // The ring stays where the touch began, even if the finger drifts a little.
  const float cx = input.touch_start_pos.x * scale;
  const float cy = input.touch_start_pos.y * scale;

  DrawCmd ring = surface_cmd(pw, ph);
  set_box(ring, cx, cy, r, r);
  ring.shape[0] = 1.2f * s;
  ring.colour = ring.colour2 = rgb(0x64C3FF, 0xD2);
  ring.value3 = rgb(0xFFFFFF, 0xA0);
  ring.flags = 0x2008;
  ring.extra[0] = -std::numbers::pi_v<float> / 2.0f;
  // The sweep grows with the timer: 0.225 s is half the press and gives pi, a half circle.
  ring.extra[1] = progress * 2.0f * std::numbers::pi_v<float>;
  ring.extra[2] = 0.72f;
  ring.extra[3] = 1.0f;
  display_list.push_back(ring);

  const Rect area{cx - r - 3.0f * s, cy - r - 3.0f * s, 2.0f * (r + 3.0f * s), 2.0f * (r + 3.0f * s)};
  return display_list::usable(area) ? area : Rect{};
}

}  // namespace welmo_core::context
