/*
 * Turns an icon id, a rectangle and a colour into draw commands for the rasteriser. A paint call
 * first derives metrics (half-size, stroke width, snapped centre), bundles them with clip and
 * colour in a Frame, then sends icon elements through element_cmd, which yields one command per
 * element. Morphs and animations work on either side of that step: they alter or build elements
 * before it, or fade the finished commands after it. Nothing is kept between calls, so progress
 * and time come from the caller. The push functions append the result to a caller's list.
 */
#include "welmo-theme/icons.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "icon_table.hpp"
#include "oslayer/numeric.hpp"

namespace welmo_theme::icons {
namespace {

namespace num = oslayer::numeric;
using K = IconElementKind;
using welmo_math::cmd_buf::ClipRect;
using welmo_math::cmd_buf::LinePoint;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2 * kPi;
// From 2^23 on every float is a whole number: rounding and flooring keep it.
constexpr float kWholeFloats = 8388608.0f;
// The item-icon calls take no clip rectangle.
constexpr IconRect kOpenClip{-1e9f, -1e9f, 2e9f, 2e9f};

// The negated test also catches NaN and infinities, which come back unchanged instead of reaching
// the integer conversion.
float round_half_away(float x) noexcept {
  if (!(std::fabs(x) < kWholeFloats)) return x;
  return static_cast<float>(num::sat_round<std::int32_t>(x));
}

float floor_whole(float x) noexcept {
  if (!(std::fabs(x) < kWholeFloats)) return x;
  return static_cast<float>(num::sat_floor<std::int32_t>(x));
}

// How many whole pixels a stroke of width w covers, for the parity rule.
int snap_count(float w) noexcept { return std::max(num::sat_floor<int>(w + 0.05f), 1); }

// Odd stroke widths sit on pixel centres, even ones on pixel edges.
float snap_parity(float c, int n) noexcept { return n % 2 != 0 ? floor_whole(c) + 0.5f : round_half_away(c); }

// NaN passes through, and if lo exceeds hi the result is hi, a case std::clamp leaves undefined.
float clamp_to(float v, float lo, float hi) noexcept { return std::min(std::max(v, lo), hi); }

float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// What every element of one paint call shares.
struct Frame {
  // Element coordinates and stroke factors are multiples of m.t and m.u; m.s scales the sizes
  // given in logical pixels.
  IconMetrics m;
  IconRect rect;
  // Held as left, top, right and bottom edges, unlike rect, which is origin and size.
  ClipRect clip;
  std::uint32_t colour;
};

// Converts the clip from origin and size to edges: {10, 20, 30, 40} becomes {10, 20, 40, 60}.
Frame make_frame(const IconMetrics& m, IconRect rect, IconRect clip, std::uint32_t colour) noexcept {
  return {m, rect, {clip.x, clip.y, clip.x + clip.w, clip.y + clip.h}, colour};
}

// Icon coordinates are centred on the icon: with cx 12.5 and t 8, x = -0.5 lands on pixel 8.5.
LinePoint to_px(const Frame& f, float x, float y) noexcept { return {f.m.cx + f.m.t * x, f.m.cy + f.m.t * y}; }

// Widths below half a pixel, NaN and infinities all become 0.5, so no later step sees a zero or
// invalid width.
float line_width(float w) noexcept { return (w >= 0.5f && std::isfinite(w)) ? w : 0.5f; }

// A line in pixels, its ends kept inside the icon rectangle shrunk by a
// quarter of the width (unless the rectangle is too narrow for that).
DrawCmd clamped_line(const Frame& f, LinePoint a, LinePoint b, float w) noexcept {
  w = line_width(w);
  const float inset = w / 4;
  float x0 = f.rect.x, x1 = f.rect.x + f.rect.w;
  float y0 = f.rect.y, y1 = f.rect.y + f.rect.h;
  // Both sides together lose w / 2, hence the test against that value: it keeps x0 below x1. For a
  // width of 2 in a rectangle from 0 to 16 the ends may lie between 0.5 and 15.5.
  if (f.rect.w > w / 2) {
    x0 += inset;
    x1 -= inset;
  }
  if (f.rect.h > w / 2) {
    y0 += inset;
    y1 -= inset;
  }
  a = {clamp_to(a.x, x0, x1), clamp_to(a.y, y0, y1)};
  b = {clamp_to(b.x, x0, x1), clamp_to(b.y, y0, y1)};
  return welmo_math::cmd_buf::line_cmd(a, b, f.clip, w, f.colour);
}

DrawCmd box_cmd(const Frame& f, float x0, float y0, float x1, float y1, const float radii[4], bool filled,
                float border, bool squircle) noexcept {
  DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  for (std::size_t i = 0; i < 4; ++i) {
    c.clip[i] = f.clip[i];
    c.shape[i] = radii[i];
  }
  // The two styles use different slots. A fill sets both colours; an outline leaves them zero and
  // puts its colour in value3 and its thickness in extra[0].
  if (filled) {
    c.colour = c.colour2 = f.colour;
  } else {
    c.value3 = f.colour;
    c.extra[0] = border;
  }
  c.flags = ShadeMode::kRoundRect | (squircle ? RasterFlags::kSquircle : 0u);
  // fade_cmd multiplies this slot, so it has to start at full strength.
  c.extra[3] = 1.0f;
  return c;
}

// The bounds are the square around the outer circle. Angles are in radians, and ratio is the inner
// radius divided by the outer one.
DrawCmd ring_cmd(const Frame& f, LinePoint centre, float r, float start, float sweep, float ratio) noexcept {
  DrawCmd c{};
  c.bounds[0] = centre.x - r;
  c.bounds[1] = centre.y - r;
  c.bounds[2] = centre.x + r;
  c.bounds[3] = centre.y + r;
  for (std::size_t i = 0; i < 4; ++i) c.clip[i] = f.clip[i];
  c.colour = c.colour2 = f.colour;
  c.flags = ShadeMode::kRing;
  c.extra[0] = start;
  c.extra[1] = sweep;
  c.extra[2] = ratio;
  c.extra[3] = 1.0f;
  return c;
}

// The ring the spinner and the drawn success mark use: a radius of
// fraction x the half-size (at least 2.5 px), one stroke thick.
float ring_radius(const Frame& f, float fraction) noexcept { return std::max(fraction * f.m.t, 2.5f); }
// With r = 7.8 and u = 1.5 the ratio is about 0.81. At the smallest radius, 2.5, the same stroke
// would give 0.4, which is raised to 0.45 so that the hole stays open. The minimum in ring_radius
// also keeps r away from zero here.
float ring_ratio(const Frame& f, float r) noexcept { return clamp_to(1 - f.m.u / r, 0.45f, 0.9f); }

// The kind decides what the remaining fields mean: p0 is a stroke factor for a line, a radius for
// a box and a start angle for an arc. A table entry can therefore be read only together with its
// kind.
DrawCmd element_cmd(const Frame& f, const IconElement& e) noexcept {
  const IconMetrics& m = f.m;
  switch (e.kind) {
    case K::Line:
      return clamped_line(f, to_px(f, e.ax, e.ay), to_px(f, e.bx, e.by), e.p0 * m.u);
    case K::CrispLine: {
      const float w = line_width(e.p0 * m.u);
      // The parity comes from the width that is really drawn, after its minimum is applied. A
      // width of 1.5 counts as one pixel, so the line goes to a pixel centre.
      const int n = snap_count(w);
      LinePoint a = to_px(f, e.ax, e.ay), b = to_px(f, e.bx, e.by);
      // Bit 0 of flag_a snaps x and bit 0 of flag_b snaps y. Both ends get the same treatment, so
      // a vertical or horizontal line stays straight.
      if ((e.flag_a & 1) != 0) {
        a.x = snap_parity(a.x, n);
        b.x = snap_parity(b.x, n);
      }
      if ((e.flag_b & 1) != 0) {
        a.y = snap_parity(a.y, n);
        b.y = snap_parity(b.y, n);
      }
      return clamped_line(f, a, b, w);
    }
    // Here bx and by are a width and a height, not a second point as in a line. flag_a chooses
    // fill over outline and flag_b the squircle corners.
    case K::Rect: {
      const LinePoint p = to_px(f, e.ax, e.ay);
      // A negative p0 switches the radius from icon units to p1 scaled pixels, which does not grow
      // with the icon.
      const float r = e.p0 >= 0 ? m.t * e.p0 : e.p1 * m.s;
      const float radii[4] = {r, r, r, r};
      return box_cmd(f, p.x, p.y, p.x + m.t * e.bx, p.y + m.t * e.by, radii, (e.flag_a & 1) != 0, e.p2 * m.u,
                     (e.flag_b & 1) != 0);
    }
    // Has one radius per corner and is drawn as an outline. The squircle bit sits in flag_a here,
    // while Rect reads it from flag_b.
    case K::RoundedRect: {
      const LinePoint p = to_px(f, e.ax, e.ay);
      const float radii[4] = {m.t * e.p0, m.t * e.p1, m.t * e.p2, m.t * e.p3};
      return box_cmd(f, p.x, p.y, p.x + m.t * e.bx, p.y + m.t * e.by, radii, false, e.q * m.u, (e.flag_a & 1) != 0);
    }
    case K::Dot: {
      const LinePoint p = to_px(f, e.ax, e.ay);
      // The radius is p0 icon units, or bx stroke widths when p0 is not positive, and never less
      // than by scaled pixels. With t = 8, p0 = 0.1, by = 1 and s = 1, the 0.8 is raised to 1 px.
      const float r = std::max(e.p0 > 0 ? m.t * e.p0 : e.bx * m.u, e.by * m.s);
      const float radii[4] = {r, r, r, r};
      return box_cmd(f, p.x - r, p.y - r, p.x + r, p.y + r, radii, true, 0, false);
    }
    case K::Arc: {
      float r = 0, unit = 0;
      if ((e.flag_a & 1) != 0) {
        // Enlarges the unit on tiny icons so that a ring of radius 0.78 is at least 2.5 px,
        // matching ring_radius with that fraction. For t = 3 the product 2.34 becomes 2.5 and the
        // unit about 3.2; from t = 3.21 or so the unit is simply t.
        unit = std::max(0.78f * m.t, 2.5f) / 0.78f;
        r = e.bx * unit;
      } else {
        // Here by is a minimum radius in pixels. With bit 0 of flag_b the centre offset is
        // measured in radii, so it follows the arc when that minimum takes effect.
        r = std::max(m.t * e.bx, e.by);
        unit = (e.flag_b & 1) != 0 ? r : m.t;
      }
      const LinePoint centre{m.cx + e.ax * unit, m.cy + e.ay * unit};
      // p2 is the thickness in strokes; p3 and q are the element's own lower and upper limits for
      // the ratio.
      const float ratio = clamp_to(1 - e.p2 * m.u / r, e.p3, e.q);
      return ring_cmd(f, centre, r, e.p0, e.p1, ratio);
    }
  }
  return {};
}

void emit(const Frame& f, const IconElement& e, IconCmds& out) noexcept { out.push(element_cmd(f, e)); }

// Commands keep the table order. An id outside the table has an empty run and so gives no
// commands.
void paint_static(const Frame& f, IconId id, IconCmds& out) noexcept {
  for (const IconElement& e : table::elements(static_cast<std::uint8_t>(id))) emit(f, e, out);
}

IconCmds static_cmds(const Frame& f, IconId id) noexcept {
  IconCmds out;
  paint_static(f, id, out);
  return out;
}

void fade_all(IconCmds& cmds, float factor) noexcept {
  for (DrawCmd& c : cmds.view()) c = fade_cmd(c, factor);
}

IconCmds faded_cmds(const Frame& f, IconId id, float factor) noexcept {
  IconCmds out = static_cmds(f, id);
  fade_all(out, factor);
  return out;
}

// Builds an element in icon units, so hand-drawn shapes pass through the same scaling and clamping
// as table entries.
IconElement line(float ax, float ay, float bx, float by, float width_factor = 1) noexcept {
  IconElement e{};
  e.kind = K::Line;
  e.ax = ax;
  e.ay = ay;
  e.bx = bx;
  e.by = by;
  e.p0 = width_factor;
  return e;
}

// Rotates about the icon centre; a quarter turn takes (1, 0) to (0, 1).
LinePoint turn(LinePoint p, float angle) noexcept {
  const float c = std::cos(angle), s = std::sin(angle);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

LinePoint lerp(LinePoint a, LinePoint b, float k) noexcept { return {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k}; }

// A two-stroke mark drawing itself: the first stroke over v in 0..0.42, the
// second over the rest.
void draw_mark(const Frame& f, LinePoint p0, LinePoint knee, LinePoint p2, float v, IconCmds& out) noexcept {
  // Nothing is drawn at zero, which avoids a stroke of no length appearing as a speck.
  if (!(v > 0)) return;
  constexpr float kFirst = 0.42f;
  const LinePoint end1 = lerp(p0, knee, std::min(v / kFirst, 1.0f));
  emit(f, line(p0.x, p0.y, end1.x, end1.y), out);
  if (v > kFirst) {
    // The second stroke starts at the knee, where the first one ended, and has its own 0..1 range:
    // at v = 0.71 it is (0.71 - 0.42) / 0.58 = 0.5 drawn.
    const LinePoint end2 = lerp(knee, p2, std::min((v - kFirst) / (1 - kFirst), 1.0f));
    emit(f, line(knee.x, knee.y, end2.x, end2.y), out);
  }
}

// At v = 0 the tip is at (0.35, 0) and points right; at v = 1 it has turned to (0, 0.35) and
// points down. The reverse morph passes 1 - v.
void chevron_turn(const Frame& f, float v, IconCmds& out) noexcept {
  const float angle = v * kPi / 2;
  const LinePoint tip = turn({0.35f, 0}, angle);
  const LinePoint arm1 = turn({-0.35f, -0.65f}, angle);
  const LinePoint arm2 = turn({-0.35f, 0.65f}, angle);
  emit(f, line(arm1.x, arm1.y, tip.x, tip.y), out);
  emit(f, line(tip.x, tip.y, arm2.x, arm2.y), out);
}

void success_draw(const Frame& f, float v, IconCmds& out) noexcept {
  if (!(v > 0)) return;
  const float r = ring_radius(f, 0.78f);
  // The ring starts at -kPi / 2, the top, and closes at v = 0.55. The mark starts at 0.3, so the
  // two overlap: at v = 0.44 the ring is 80% drawn and the mark has reached 0.2 of its own range.
  out.push(ring_cmd(f, {f.m.cx, f.m.cy}, r, -kPi / 2, kTau * std::min(1.0f, v / 0.55f), ring_ratio(f, r)));
  if (v > 0.3f) draw_mark(f, {-0.38f, 0.04f}, {-0.08f, 0.34f}, {0.42f, -0.28f}, (v - 0.3f) / 0.7f, out);
}

// Two sides of the play triangle become the pause bars: the left side moves slightly, and the
// upper side swings upright to form the right bar.
void play_pause(const Frame& f, float v, IconCmds& out) noexcept {
  const float w = 1.1f + 0.5f * v;  // in stroke widths
  const LinePoint left0 = lerp({-0.45f, -0.65f}, {-0.35f, -0.6f}, v);
  const LinePoint left1 = lerp({-0.45f, 0.65f}, {-0.35f, 0.6f}, v);
  const LinePoint upper0 = lerp({-0.45f, -0.65f}, {0.35f, -0.6f}, v);
  const LinePoint upper1 = lerp({0.65f, 0}, {0.35f, 0.6f}, v);
  emit(f, line(left0.x, left0.y, left1.x, left1.y, w), out);
  emit(f, line(upper0.x, upper0.y, upper1.x, upper1.y, w), out);
  // The lower side has no counterpart in the pause icon, so it stays in place and fades; from 0.95
  // on, with at most 5% strength left, it is dropped.
  if (v < 0.95f) out.push(fade_cmd(element_cmd(f, line(-0.45f, 0.65f, 0.65f, 0, 1.1f)), 1 - v));
}

void lock_open(const Frame& f, float v, IconCmds& out) noexcept {
  const float left_top = -0.56f - 0.14f * v;
  const float right_top = -0.56f - 0.161f * v;
  emit(f, line(-0.36f, -0.16f, -0.36f, left_top), out);
  emit(f, line(-0.36f, left_top, 0.36f, right_top), out);
  // The right leg lifts its lower end by 0.44 v while it fades, and is left out from about v =
  // 0.95.
  if (0.44f * v < 0.42f) out.push(fade_cmd(element_cmd(f, line(0.36f, right_top, 0.36f, -0.16f - 0.44f * v)), 1 - v));
  // The shackle is drawn by the lines above, so entry 0 is skipped. The indices tie this code to
  // the order of the Lock run, which needs at least three entries.
  const auto lock = table::elements(static_cast<std::uint8_t>(IconId::Lock));
  emit(f, lock[1], out);  // body
  emit(f, lock[2], out);  // keyhole
}

// The drawn morphs; false when the pair has none.
bool morph(const Frame& f, IconId from, IconId to, float p, IconCmds& out) noexcept {
  using enum IconId;
  // The comma operator runs the painter, which returns nothing, and then yields true. Opposite
  // directions share one painter by passing 1 - p.
  if (from == ChevronRight && to == ChevronDown) return chevron_turn(f, p, out), true;
  if (from == ChevronDown && to == ChevronRight) return chevron_turn(f, 1 - p, out), true;
  if (from == Check && to == Check) return draw_mark(f, {-0.7f, 0}, {-0.15f, 0.55f}, {0.75f, -0.5f}, p, out), true;
  if (from == Success && to == Success) return success_draw(f, p, out), true;
  if (from == Play && to == Pause) return play_pause(f, p, out), true;
  if (from == Pause && to == Play) return play_pause(f, 1 - p, out), true;
  if (from == Lock && to == Unlock) return lock_open(f, p, out), true;
  if (from == Unlock && to == Lock) return lock_open(f, 1 - p, out), true;
  return false;
}

std::size_t element_count(IconId id) noexcept { return table::elements(static_cast<std::uint8_t>(id)).size(); }

void bell_swing(const Frame& f, float time, IconCmds& out) noexcept {
  // Swings between -0.18 and 0.18, and is zero at time 0, where the bell matches its static form.
  const float d = 0.18f * std::sin(8 * time);  // in units: 0.18 t sin(8 time) px
  const auto bell = table::elements(static_cast<std::uint8_t>(IconId::Bell));
  // These are copies, since the table is constant and shared by all calls. The Bell run must hold
  // at least three entries in this order.
  IconElement dome = bell[0], base = bell[1], clapper = bell[2];
  dome.ax += 0.45f * d;
  base.ax += 0.45f * d;
  base.bx += 0.45f * d;
  // The two ends move in opposite vertical directions, which tilts the base. At the peak, d =
  // 0.18, both are shifted 0.081 sideways, one rises by 0.045 and the other sinks by as much.
  base.ay -= 0.25f * d;
  base.by += 0.25f * d;
  clapper.ax += 1.25f * d;
  emit(f, dome, out);
  emit(f, base, out);
  emit(f, clapper, out);
}

// The loop variable is a copy, so turning it leaves the table alone. Arcs change their start angle
// but keep their centre; other kinds are drawn unturned. Without turn_all, a line must start
// exactly at the centre and an arc must be less than a full turn to move.
void turned_lines_and_arcs(const Frame& f, IconId id, float angle, bool turn_all, IconCmds& out) noexcept {
  for (IconElement e : table::elements(static_cast<std::uint8_t>(id))) {
    if (e.kind == K::Line && (turn_all || (e.ax == 0 && e.ay == 0))) {
      const LinePoint a = turn({e.ax, e.ay}, angle), b = turn({e.bx, e.by}, angle);
      e.ax = a.x;
      e.ay = a.y;
      e.bx = b.x;
      e.by = b.y;
    } else if (e.kind == K::Arc && (turn_all || e.p1 < kTau)) {
      e.p0 += angle;
    }
    emit(f, e, out);
  }
}

}  // namespace

float weight_factor(IconWeight w) noexcept {
  switch (w) {
    case IconWeight::Light:
      return 0.75f;
    case IconWeight::Bold:
      return 1.35f;
    case IconWeight::Regular:
      break;
  }
  return 1.0f;
}

std::span<const IconElement> icon_elements(IconId id) noexcept { return table::elements(static_cast<std::uint8_t>(id)); }

std::span<const IconElement> all_icon_elements() noexcept { return table::all(); }

// Gives no value for a rectangle that cannot hold an icon, which the paint functions answer with
// an empty result. An invalid scale is replaced by 1 instead.
std::optional<IconMetrics> icon_metrics(IconRect rect, float scale, IconWeight weight) noexcept {
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.w) || !std::isfinite(rect.h)) {
    return std::nullopt;
  }
  if (!(rect.w > 0) || !(rect.h > 0)) return std::nullopt;
  const float s = (std::isfinite(scale) && scale > 0) ? scale : 1.0f;
  const float e = std::min(rect.w, rect.h);
  // Below about 4.35 px the range 2 .. 0.46 e is empty; such icons take 0.46 e.
  const float t = std::min(std::max(0.34f * e, 2.0f), 0.46f * e);
  // The upper limit is at least 1, so the range is never empty. The width is then rounded to half
  // pixels: a 24 px icon at scale 1 and regular weight gets 1.6, doubled 3.2, rounded 3, so u =
  // 1.5.
  float u = clamp_to(1.6f * s * weight_factor(weight), 1.0f, std::max(0.25f * e, 1.0f));
  u = round_half_away(2 * u) / 2;
  const int n = snap_count(u);
  // The centre follows the stroke's parity so that lines through it are sharp: a middle of 12
  // becomes 12.5 for u = 1.5 and stays 12 for u = 2.
  const float cx = snap_parity(rect.x + rect.w / 2, n);
  const float cy = snap_parity(rect.y + rect.h / 2, n);
  // Sides near the float range can put the centre out of it.
  if (!std::isfinite(cx) || !std::isfinite(cy)) return std::nullopt;
  return IconMetrics{s, t, u, cx, cy};
}

IconCmds paint_icon(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                    IconWeight weight) noexcept {
  const auto m = icon_metrics(rect, scale, weight);
  if (!m) return {};
  return static_cmds(make_frame(*m, rect, clip, colour), id);
}

IconCmds paint_icon_faded(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                          IconWeight weight, float opacity) noexcept {
  IconCmds out = paint_icon(id, rect, clip, colour, scale, weight);
  fade_all(out, opacity);
  return out;
}

IconCmds paint_icon_transition(IconId from, IconId to, IconRect rect, IconRect clip, std::uint32_t colour,
                               float scale, IconWeight weight, float progress) noexcept {
  const auto m = icon_metrics(rect, scale, weight);
  if (!m) return {};
  const Frame f = make_frame(*m, rect, clip, colour);
  // Not finite counts as 0 (an infinity included).
  float p = std::isfinite(progress) ? progress : 0.0f;
  if (p >= 1) return static_cmds(f, to);
  // Between two different icons, zero progress means the old icon at full strength. An icon paired
  // with itself goes on with p = 0, so it appears out of nothing.
  if (!(p > 0)) {
    if (from != to) return static_cmds(f, from);
    p = 0;
  }
  IconCmds out;
  if (morph(f, from, to, p, out)) return out;
  // An icon without its own morph simply fades in when paired with itself.
  if (from == to) return faded_cmds(f, from, p);
  // The cross-fade holds both icons in one fixed-size buffer, so their counts are added up first.
  // The new icon is pushed last.
  if (element_count(from) + element_count(to) <= IconCmds::kCapacity) {
    out = faded_cmds(f, from, 1 - p);
    for (const DrawCmd& c : faded_cmds(f, to, p)) out.push(c);
    return out;
  }
  // Both would not fit: switch at half-way.
  return p < 0.5f ? faded_cmds(f, from, 1 - 2 * p) : faded_cmds(f, to, 2 * p - 1);
}

IconCmds paint_icon_animated(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                             IconWeight weight, float time) noexcept {
  const auto m = icon_metrics(rect, scale, weight);
  if (!m) return {};
  const Frame f = make_frame(*m, rect, clip, colour);
  const float tm = finite_or_zero(time);
  IconCmds out;
  switch (id) {
    case IconId::Refresh:
      turned_lines_and_arcs(f, id, 3 * tm, true, out);
      return out;
    case IconId::Sparkle:
    case IconId::Activity: {
      // The strength pulses between 0.78 and 1.
      out = faded_cmds(f, id, 0.78f + 0.22f * (0.5f + 0.5f * std::sin(3.2f * tm)));
      // The soft glow shares its flag bit with the rasteriser's shimmer.
      for (DrawCmd& c : out.view()) c.flags |= RasterFlags::kShimmer;
      return out;
    }
    case IconId::Bell:
      bell_swing(f, tm, out);
      return out;
    case IconId::Gauge:
      // The needle (a line from the centre) and the inner arc turn; the
      // outer ring and the centre dot stay.
      turned_lines_and_arcs(f, id, 2.4f * tm, false, out);
      return out;
    case IconId::Loading: {
      const float r = ring_radius(f, 0.76f);
      // The start angle advances steadily while the sweep breathes between 0.25 and 0.8 of a full
      // turn, so the ring neither closes nor vanishes.
      out.push(ring_cmd(f, {f.m.cx, f.m.cy}, r, 4.2f * tm - kPi / 2,
                        (0.525f + 0.275f * std::sin(2.6f * tm)) * kTau, ring_ratio(f, r)));
      return out;
    }
    // Icons without an animation ignore the time and are drawn as usual.
    default:
      return static_cmds(f, id);
  }
}

void push_icon(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
               std::vector<DrawCmd>& list) {
  paint_icon(id, rect, clip, colour, scale, IconWeight::Regular).append_to(list);
}

void push_icon_transition(IconId from, IconId to, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                          IconWeight weight, float progress, std::vector<DrawCmd>& list) {
  paint_icon_transition(from, to, rect, clip, colour, scale, weight, progress).append_to(list);
}

void push_icon_animated(IconId id, IconRect rect, IconRect clip, std::uint32_t colour, float scale,
                        IconWeight weight, float time, std::vector<DrawCmd>& list) {
  paint_icon_animated(id, rect, clip, colour, scale, weight, time).append_to(list);
}

// Where a command keeps its opacity depends on its shading mode, so each mode is scaled in its own
// slot. The factor is limited to 0..1, and one that is not finite hides the command.
DrawCmd fade_cmd(const DrawCmd& cmd, float factor) noexcept {
  const float f = std::isfinite(factor) ? clamp_to(factor, 0.0f, 1.0f) : 0.0f;
  if (f == 1.0f) return cmd;
  DrawCmd c = cmd;
  const std::uint32_t kind = c.flags & ShadeMode::kMask;
  // This range test relies on the numeric order of the shading modes; a mode placed between these
  // two is faded through its colour as well.
  if (kind >= ShadeMode::kGlyphMask && kind <= ShadeMode::kImage) {
    // Fixed-point scaling with 256 as one: a factor of 0.5 gives 128, and an alpha of 255 becomes
    // (128 * 255 + 128) >> 8 = 128.
    const std::uint32_t scale = num::sat_cast<std::uint32_t>(256 * f + 0.5f);
    const std::uint32_t alpha = std::min<std::uint32_t>(255, (scale * (c.colour >> 24) + 128) >> 8);
    c.colour = (c.colour & 0x00FFFFFFu) | alpha << 24;
  } else if (kind == ShadeMode::kLine) {
    c.shape[1] *= f;
  } else if (kind == ShadeMode::kCubicCurve) {
    // For curves value3 holds the bits of a float, whereas box_cmd stores a colour there, so it
    // must be scaled as a float and only for this mode.
    c.value3 = std::bit_cast<std::uint32_t>(finite_or_zero(c.value3_f()) * f);
  } else {
    c.extra[3] *= f;
  }
  return c;
}

void paint_item_icon(IconCmds& out, std::uint8_t icon_set, std::uint8_t item, IconRect rect, std::uint32_t colour,
                     float scale, std::uint8_t /*stroke_flag*/, float progress) noexcept {
  // Clears what the caller had in out, so a pair that matches neither case below leaves it empty.
  out = {};
  if (item == 0 && icon_set == 1) {
    out = paint_icon_transition(IconId::ChevronRight, IconId::ChevronDown, rect, kOpenClip, colour, scale,
                                IconWeight::Regular, progress);
  } else if (item == 20 && icon_set == 3) {
    out = paint_icon_transition(IconId::Check, IconId::Check, rect, kOpenClip, colour, scale, IconWeight::Regular,
                                progress);
  }
}

void push_item_icon(std::uint8_t item, std::uint8_t variant, IconRect square, std::uint32_t colour, float scale,
                    std::uint8_t stroke_flag, float progress, std::vector<DrawCmd>& list) {
  IconCmds cmds;
  // The set and the item change places between the two signatures. Both are bytes, so the compiler
  // would not notice a swap.
  paint_item_icon(cmds, variant, item, square, colour, scale, stroke_flag, progress);
  cmds.append_to(list);
}

void push_item_icon_small(std::uint8_t item, std::uint8_t /*variant*/, IconRect square, std::uint32_t colour,
                          float scale, std::uint8_t /*stroke_flag*/, float rotation, std::vector<DrawCmd>& list) {
  // Items other than the spinner add nothing to the list.
  if (item != static_cast<std::uint8_t>(IconId::Loading)) return;
  const auto m = icon_metrics(square, scale, IconWeight::Regular);
  if (!m) return;
  const Frame f = make_frame(*m, square, kOpenClip, colour);
  const float r = ring_radius(f, 0.76f);
  // The caller supplies the start angle in radians, and the sweep is fixed at three quarters of a
  // turn, unlike the breathing one in paint_icon_animated.
  list.push_back(ring_cmd(f, {f.m.cx, f.m.cy}, r, finite_or_zero(rotation), kPi * 1.5f, ring_ratio(f, r)));
}

}  // namespace welmo_theme::icons
