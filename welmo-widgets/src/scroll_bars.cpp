/*
 * Works out where scroll bars go, what a press or drag on them means, and the draw commands that
 * paint them. layout_bars decides which bars show and how long they are; its result feeds the zone
 * tests, the axis builders and paint_bars, so one frame should use the same layout throughout. A
 * BarAxis converts both ways between pointer position and scroll offset. No state is kept here,
 * and the layout is in unscaled units that paint_bars multiplies by the scale.
 */
#include "welmo-widgets/basic/scroll_bars.hpp"

#include <cmath>
#include <numbers>

#include "welmo-math/color.hpp"
#include "welmo-math/scalar.hpp"

namespace welmo_widgets::basic::scroll_bars {
namespace {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::scalar::clampf;

constexpr float kTrackInset = 4.0f;
constexpr float kMinTrack = 16.0f;
constexpr float kMinThumb = 20.0f;
constexpr float kMinViewport = 32.0f;
constexpr float kEdgeGap = 3.0f;
constexpr float kGlowFrom = 0.25f;
constexpr std::uint32_t kGlowKind = 0x41;

bool usable(const Rect& r) noexcept {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && r.w > 0 && std::isfinite(r.h) && r.h > 0;
}

// In proportion to the part in view, but at least 20 unless the track itself is shorter. A track
// of 292, view 300 and content 900 give about 97.3; content 9000 would give 9.7 and gets 20.
float thumb_length(float track, float view, float content) noexcept {
  return std::fmin(track, std::fmax(std::fmin(track, kMinThumb), view / std::fmax(content, 1.0f) * track));
}

DrawCmd command(const Rect& clip) noexcept {
  DrawCmd c{};
  c.clip[0] = clip.x;
  c.clip[1] = clip.y;
  c.clip[2] = clip.x + clip.w;
  c.clip[3] = clip.y + clip.h;
  c.extra[3] = 1.0f;
  return c;
}

}  // namespace

BarLayout layout_bars(const BarFrame& f) noexcept {
  BarLayout b;
  const bool ok = usable(f.area);
  // Content must exceed the view by more than one unit, so a rounding difference brings up no bar:
  // 300.8 in 300 shows none.
  const bool want_v = f.scrolls_y && ok && f.area.h > kMinViewport && f.content_h > f.area.h + 1;
  const bool want_h = f.scrolls_x && ok && f.area.w > kMinViewport && f.content_w > f.area.w + 1;
  switch (f.mode) {
    case ScrollBarMode::Auto:
    case ScrollBarMode::Always:
      b.show_v = want_v;
      b.show_h = want_h;
      break;
    case ScrollBarMode::OnHover:
      b.show_v = want_v && (f.hovered || f.dragging_y);
      b.show_h = want_h && (f.hovered || f.dragging_x);
      break;
    case ScrollBarMode::Never:
      break;
  }
  b.reserve_v = b.show_v ? kBarReserve : 0;
  b.reserve_h = b.show_h ? kBarReserve : 0;
  // Each track gives up the corner where the other bar lies, so both reserves have to be set
  // first. The floor of 16 keeps the length positive in a tiny or unusable area.
  b.track_v = std::fmax(f.area.h - 2 * kTrackInset - b.reserve_h, kMinTrack);
  b.track_h = std::fmax(f.area.w - 2 * kTrackInset - b.reserve_v, kMinTrack);
  if (b.show_v) b.thumb_v = thumb_length(b.track_v, f.area.h, f.content_h);
  if (b.show_h) b.thumb_h = thumb_length(b.track_h, f.area.w, f.content_w);
  return b;
}

// Tests just the edge strip and the corner, not the other bounds of the area, so callers must
// first know that the pointer is inside. In right-to-left layout the strip is on the left.
bool in_vertical_zone(const BarFrame& f, const BarLayout& b, float px, float py) noexcept {
  const Rect& r = f.area;
  const bool edge = f.rtl ? px <= r.x + kHitZone : px >= r.x + r.w - kHitZone;
  return edge && py <= r.y + r.h - b.reserve_h;
}

bool in_horizontal_zone(const BarFrame& f, const BarLayout& b, float px, float py) noexcept {
  const Rect& r = f.area;
  const bool along = f.rtl ? px >= r.x + b.reserve_v : px <= r.x + r.w - b.reserve_v;
  return py >= r.y + r.h - kHitZone && along;
}

// With track_start 4, travel 195 and max_offset 600, offset 300 puts the thumb at 101.5. Dividing
// by at least 1 keeps a zero range finite.
float BarAxis::thumb_start(float offset) const noexcept {
  return track_start + clampf(offset, 0.0f, max_offset) / std::fmax(max_offset, 1.0f) * travel;
}

float BarAxis::jump(float pointer) const noexcept {
  return clampf((pointer - track_start - thumb / 2) / travel, 0.0f, 1.0f) * max_offset;
}

// Inverse of thumb_start: grab is the distance from the thumb's start to the pointer, and taking
// it off stops the thumb from leaping when a drag begins.
float BarAxis::drag(float pointer, float grab) const noexcept {
  return clampf((pointer - grab - track_start) / travel, 0.0f, 1.0f) * max_offset;
}

BarAxis::Press BarAxis::press(float pointer, float offset) const noexcept {
  const float start = thumb_start(offset);
  if (pointer >= start && pointer <= start + thumb) return {pointer - start, false, offset};
  // After a jump the thumb is centred on the pointer where the track allows, so with half its
  // length as grab the next drag call gives the same offset.
  return {thumb / 2, true, jump(pointer)};
}

BarAxis vertical_axis(const BarFrame& f, const BarLayout& b, float max_offset) noexcept {
  // Travel is at least 1, as jump and drag divide by it and a thumb can fill its track.
  return {f.area.y + kTrackInset, b.thumb_v, std::fmax(b.track_v - b.thumb_v, 1.0f), std::fmax(max_offset, 0.0f)};
}

BarAxis horizontal_axis(const BarFrame& f, const BarLayout& b, float max_offset) noexcept {
  const float start = f.area.x + kTrackInset + (f.rtl ? b.reserve_v : 0.0f);
  return {start, b.thumb_h, std::fmax(b.track_h - b.thumb_h, 1.0f), std::fmax(max_offset, 0.0f)};
}

float target_opacity(ScrollBarMode mode, bool over_bar, bool active, bool hovered, bool dragging) noexcept {
  switch (mode) {
    case ScrollBarMode::Auto:
      return over_bar || active || dragging ? 1.0f : 0.0f;
    case ScrollBarMode::Always:
      return 1.0f;
    case ScrollBarMode::OnHover:
      return hovered || dragging ? 1.0f : 0.0f;
    case ScrollBarMode::Never:
      break;
  }
  return 0.0f;
}

// Writes at most four commands, glows before thumbs, and returns how many are valid. The offsets
// aren't clamped here, so they must already lie between 0 and their maximum.
std::size_t paint_bars(const BarFrame& f, const BarLayout& b, const BarPaint& p,
                       std::span<DrawCmd, 4> out) noexcept {
  const Rect& v = p.visible;
  if (!usable(v)) return 0;
  const float s = p.scale;
  std::size_t n = 0;

  // Glow: thicker and stronger with the stretch, fading away from the edge.
  const auto glow = [&](float stretch, bool vertical) {
    if (!(std::fabs(stretch) > kGlowFrom)) return;
    // Full strength comes at a stretch of 48. Half of that gives k = 0.5, a depth of 17 units and
    // an alpha factor of 0.14.
    const float k = std::fmin(std::fabs(stretch) / 48.0f, 1.0f);
    const float e = (18 * k + 8) * s;
    const std::uint32_t g = welmo_math::color::scale_alpha(p.accent, std::fmin(0.28f * k, 1.0f));
    DrawCmd c = command(v);
    const bool start = stretch < 0;
    if (vertical) {
      const float y0 = start ? v.y : v.y + v.h - e;
      c.bounds[0] = v.x;
      c.bounds[1] = y0;
      c.bounds[2] = v.x + v.w;
      c.bounds[3] = y0 + e;
      c.extra[1] = std::numbers::pi_v<float> / 2;
    } else {
      const float x0 = start ? v.x : v.x + v.w - e;
      c.bounds[0] = x0;
      c.bounds[1] = v.y;
      c.bounds[2] = x0 + e;
      c.bounds[3] = v.y + v.h;
    }
    // A negative stretch belongs to the start edge; swapping the two colours keeps the strong end
    // at the edge in both cases.
    c.colour = start ? g : 0;
    c.colour2 = start ? 0 : g;
    c.flags = kGlowKind;
    out[n++] = c;
  };
  glow(p.stretch_y, true);
  glow(p.stretch_x, false);

  const auto thumb_colour = [&](bool hot) {
    return welmo_math::color::scale_alpha(hot ? p.thumb_hover : p.thumb, p.opacity);
  };
  const auto radii = [](DrawCmd& c, float t) {
    for (float& r : c.shape) r = t / 2;
  };
  if (b.show_v && p.opacity > 0.02f) {
    const float t = p.thickness_v;
    const float left = f.rtl ? v.x + kEdgeGap * s : v.x + v.w - kEdgeGap * s - t;
    const float top = v.y + kTrackInset * s +
                      p.offset_y / std::fmax(p.max_y, 1.0f) * std::fmax(b.track_v * s - b.thumb_v * s, 0.0f);
    DrawCmd c = command(v);
    c.bounds[0] = left;
    c.bounds[1] = top;
    c.bounds[2] = left + t;
    c.bounds[3] = top + b.thumb_v * s;
    radii(c, t);
    c.colour = c.colour2 = thumb_colour(p.hot_v);
    out[n++] = c;
  }
  if (b.show_h && p.opacity > 0.02f) {
    const float t = p.thickness_h;
    const float left = v.x + (kTrackInset + (f.rtl ? b.reserve_v : 0.0f)) * s +
                       p.offset_x / std::fmax(p.max_x, 1.0f) * std::fmax(b.track_h * s - b.thumb_h * s, 0.0f);
    const float top = v.y + v.h - kEdgeGap * s - t;
    DrawCmd c = command(v);
    c.bounds[0] = left;
    c.bounds[1] = top;
    c.bounds[2] = left + b.thumb_h * s;
    c.bounds[3] = top + t;
    radii(c, t);
    c.colour = c.colour2 = thumb_colour(p.hot_h);
    out[n++] = c;
  }
  return n;
}

}  // namespace welmo_widgets::basic::scroll_bars
