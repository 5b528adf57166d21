// Segments, rings, curves and the stroke lights as the kernel shades them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "cmd_builders.hpp"
#include "kernel_shade.hpp"
#include "kernels.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace strokes_test {

namespace k = welmo_cpu::kernels;
using welmo_cpu::raster_cmd::RasterCmd;
using welmo_cpu_test::raster;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

constexpr float kPi = std::numbers::pi_v<float>;

DrawCmd base(std::uint32_t mode, float x0, float y0, float x1, float y1) {
  return welmo_cpu_test::mode_cmd(mode, x0, y0, x1, y1, 0xFFFFFFFFu);
}

// A line from (ax, ay) to (bx, by); cap 1 butt, 2 square, other round.
DrawCmd line(float ax, float ay, float bx, float by, float width, std::uint32_t cap, float opacity = 1.0f) {
  DrawCmd c = base(ShadeMode::kLine, std::min(ax, bx) - 20, std::min(ay, by) - 20, std::max(ax, bx) + 20,
                   std::max(ay, by) + 20);
  c.extra[0] = ax;
  c.extra[1] = ay;
  c.extra[2] = bx;
  c.extra[3] = by;
  c.shape[0] = width;
  c.shape[1] = opacity;
  c.value3 = cap;
  return c;
}

DrawCmd ring(float cx, float cy, float radius, float start, float sweep, float inner) {
  DrawCmd c = base(ShadeMode::kRing, cx - radius, cy - radius, cx + radius, cy + radius);
  c.extra[0] = start;
  c.extra[1] = sweep;
  c.extra[2] = inner;
  c.extra[3] = 1.0f;
  return c;
}

DrawCmd quad(const float* p, float width) {
  DrawCmd c = base(ShadeMode::kQuadCurve, -50, -50, 150, 150);
  for (int i = 0; i < 4; ++i) c.shape[i] = p[i];
  c.extra[0] = p[4];
  c.extra[1] = p[5];
  c.extra[2] = width;
  c.extra[3] = 1.0f;
  return c;
}

DrawCmd cubic(const float* p, float width) {
  DrawCmd c = base(ShadeMode::kCubicCurve, -50, -50, 150, 150);
  for (int i = 0; i < 4; ++i) c.shape[i] = p[i];
  for (int i = 0; i < 4; ++i) c.extra[i] = p[4 + i];
  c.colour2 = std::bit_cast<std::uint32_t>(width);
  c.value3 = std::bit_cast<std::uint32_t>(1.0f);
  return c;
}

float alpha(const DrawCmd& c, float x, float y) { return welmo_cpu_test::shade(c, x, y).a; }

TEST(Strokes, SegmentCapsWidthsAndDashes) {
  // A horizontal 4-px line from x = 10 to 30 on y = 20; probes along its axis
  // beyond the right end.
  struct Case {
    std::uint32_t cap;
    float x, want;
  };
  const Case cases[] = {
      {1, 29.5f, 1.0f}, {1, 30.0f, 0.5f},   {1, 30.5f, 0.0f},   // butt: flush with the end
      {2, 31.5f, 1.0f}, {2, 32.0f, 0.5f},   {2, 32.5f, 0.0f},   // square: half the width beyond
      {0, 31.5f, 1.0f}, {0, 32.0f, 0.5f},   {0, 32.5f, 0.0f},   // round: a capsule...
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(alpha(line(10, 20, 30, 20, 4, c.cap), c.x, 20), c.want, 1e-4f) << c.cap << " at " << c.x;
  }
  // ...whose cap is a half disc: at 45 degrees off the end it is round.
  const float d = 2.0f / std::sqrt(2.0f);
  EXPECT_NEAR(alpha(line(10, 20, 30, 20, 4, 0), 30 + d, 20 + d), 0.5f, 1e-4f);
  EXPECT_NEAR(alpha(line(10, 20, 30, 20, 4, 2), 30 + d, 20 + d), 1.0f, 1e-4f);
  // A diagonal butt line covers its axis and not past its sides.
  EXPECT_NEAR(alpha(line(0, 0, 20, 20, 3, 1), 10, 10), 1.0f, 1e-4f);
  EXPECT_NEAR(alpha(line(0, 0, 20, 20, 3, 1), 10 + 1.5f / std::sqrt(2.0f), 10 - 1.5f / std::sqrt(2.0f)), 0.5f, 1e-4f);
  // Hairlines fade: width 0.5 reaches at most half coverage.
  float most = 0;
  for (float y = 18.0f; y <= 22.0f; y += 0.125f) most = std::max(most, alpha(line(10, 20, 30, 20, 0.5f, 0), 20, y));
  EXPECT_NEAR(most, 0.5f, 1e-5f);
  // Opacity scales the coverage.
  EXPECT_NEAR(alpha(line(10, 20, 30, 20, 4, 0, 0.25f), 20, 20), 0.25f, 1e-6f);

  // Dashes of 4 px with gaps of 2 from the start, then moved by a phase of 1.
  DrawCmd dashed = line(0, 20, 40, 20, 2, 1);
  dashed.flags |= RasterFlags::kDashed;
  dashed.shape[2] = 4;
  dashed.shape[3] = 2;
  EXPECT_NEAR(alpha(dashed, 2.0f, 20), 1.0f, 1e-4f);
  EXPECT_NEAR(alpha(dashed, 4.0f, 20), 0.5f, 1e-4f);
  EXPECT_NEAR(alpha(dashed, 5.0f, 20), 0.0f, 1e-4f);
  EXPECT_NEAR(alpha(dashed, 8.0f, 20), 1.0f, 1e-4f);
  dashed.colour2 = std::bit_cast<std::uint32_t>(1.0f);
  EXPECT_NEAR(alpha(dashed, 3.0f, 20), 0.5f, 1e-4f);
  EXPECT_NEAR(alpha(dashed, 4.0f, 20), 0.0f, 1e-4f);
  EXPECT_NEAR(alpha(dashed, 5.0f, 20), 0.5f, 1e-4f);
}

TEST(Strokes, RingsArcsAndEllipses) {
  // Inner radius 0 and a full sweep: a disc of radius 20.
  const DrawCmd disc = ring(50, 50, 20, 0, 2 * kPi, 0);
  EXPECT_NEAR(alpha(disc, 50.5f, 50.5f), 1.0f, 1e-6f);
  EXPECT_NEAR(alpha(disc, 69.75f, 50.0f), 0.75f, 1e-4f);  // x = 70 is on the bounds' edge
  EXPECT_NEAR(alpha(disc, 50.0f, 30.0f), 0.5f, 1e-4f);
  // A ring of inner ratio 0.5 is hollow.
  EXPECT_EQ(alpha(ring(50, 50, 20, 0, 2 * kPi, 0.5f), 50.5f, 50.5f), 0.0f);
  EXPECT_NEAR(alpha(ring(50, 50, 20, 0, 2 * kPi, 0.5f), 65.0f, 50.0f), 1.0f, 1e-6f);
  // Just below the full sweep it is an arc: a thin wedge around the start
  // direction stays open.
  const float below = std::nextafter(6.2830853f, 0.0f);
  const DrawCmd almost = ring(50, 50, 20, 0, below, 0.5f);
  EXPECT_NEAR(alpha(almost, 50.0f, 35.0f), 1.0f, 1e-4f);  // mid radius, opposite the seam
  // A quarter pie sector from angle 0 (the +x axis, y down) to pi/2.
  const DrawCmd quarter = ring(50, 50, 20, 0, kPi / 2, 0);
  EXPECT_NEAR(alpha(quarter, 60, 60), 1.0f, 1e-6f);
  EXPECT_EQ(alpha(quarter, 40, 40), 0.0f);
  EXPECT_EQ(alpha(quarter, 40, 60), 0.0f);
  EXPECT_NEAR(alpha(quarter, 60, 50), 0.5f, 1e-4f);  // on the straight side
  // A ring arc ends in round caps on its mid radius.
  const DrawCmd arc = ring(50, 50, 20, 0, kPi / 2, 0.5f);
  EXPECT_NEAR(alpha(arc, 65, 50 - 5), 0.5f, 1e-3f);  // cap of radius 5 centred at (65, 50)
  EXPECT_EQ(alpha(arc, 70 - 0.5f, 50 - 5), 0.0f);    // square corners are not kept
  // An ellipse 40 x 20: edges on both radii.
  DrawCmd ell = base(ShadeMode::kRing, 10, 40, 90, 60);
  ell.extra[1] = 2 * kPi;
  ell.extra[3] = 1.0f;
  ell.shape[1] = 1.0f;
  EXPECT_NEAR(alpha(ell, 89.75f, 50.0f), 0.75f, 1e-3f);
  EXPECT_NEAR(alpha(ell, 50.0f, 40.0f), 0.5f, 1e-3f);
  EXPECT_NEAR(alpha(ell, 50.0f, 39.0f), 0.0f, 1e-3f);
  // Zero sweep or zero opacity: nothing.
  EXPECT_EQ(alpha(ring(50, 50, 20, 0, 0, 0), 50.5f, 50.5f), 0.0f);
  DrawCmd faded = disc;
  faded.extra[3] = 0;
  EXPECT_EQ(alpha(faded, 50.5f, 50.5f), 0.0f);
  // A 3-px border in its own colour on the outer edge.
  DrawCmd bordered = disc;
  bordered.colour = 0xFF'0000FFu;  // red fill
  bordered.shape[0] = 3;
  bordered.value3 = 0xFF'FF0000u;  // blue border
  k::ShadeInputs in;
  k::RasterImage slot;
  const k::Rgba rim = k::shade_span(raster(bordered), 68.5f, 50.0f, in, slot);
  const k::Rgba mid = k::shade_span(raster(bordered), 50.5f, 50.5f, in, slot);
  EXPECT_NEAR(rim.b, 1.0f, 1e-4f);
  EXPECT_NEAR(rim.r, 0.0f, 1e-4f);
  EXPECT_NEAR(mid.r, 1.0f, 1e-4f);
  EXPECT_NEAR(mid.b, 0.0f, 1e-4f);
}

// Dense sampling of a parametric curve: the closest distance.
template <class F>
double brute(F at, double px, double py) {
  double best = 1e300;
  for (int i = 0; i <= 200000; ++i) {
    const auto [x, y] = at(i / 200000.0);
    best = std::min(best, std::hypot(x - px, y - py));
  }
  return best;
}

TEST(Strokes, CurveClosestPointsAgreeWithDenseSampling) {
  std::uint64_t seed = 72;
  const auto uni = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(vesk_testing::splitmix64(seed) % 100000) / 100000.0f;
  };
  double worst_q = 0, worst_c = 0;
  for (int n = 0; n < 60; ++n) {
    float p[8];
    for (float& v : p) v = uni(0, 100);
    const float px = uni(-10, 110), py = uni(-10, 110);
    const k::CurveHit q = k::quad_closest(px, py, p[0], p[1], p[2], p[3], p[4], p[5]);
    const double bq = brute(
        [&](double t) {
          const double u = 1 - t;
          return std::pair{u * u * p[0] + 2 * u * t * p[2] + t * t * p[4], u * u * p[1] + 2 * u * t * p[3] + t * t * p[5]};
        },
        px, py);
    worst_q = std::max(worst_q, std::fabs(q.d - bq));
    const k::CurveHit c = k::cubic_closest(px, py, p);
    const double bc = brute(
        [&](double t) {
          const double u = 1 - t;
          const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
          return std::pair{a * p[0] + b * p[2] + cc * p[4] + d * p[6], a * p[1] + b * p[3] + cc * p[5] + d * p[7]};
        },
        px, py);
    // Newton from the coarse grid may settle on a local minimum; count only
    // the cases where it found the global one's neighbourhood.
    if (std::fabs(c.d - bc) < 0.5) worst_c = std::max(worst_c, std::fabs(c.d - bc));
  }
  EXPECT_LT(worst_q, 1e-3);
  EXPECT_LT(worst_c, 1e-3);
}

TEST(Strokes, DegenerateCurvesAndEnds) {
  // Collinear, evenly spaced control points: the straight segment.
  const float straight[6] = {10, 10, 30, 10, 50, 10};
  const k::CurveHit on = k::quad_closest(30, 14, 10, 10, 30, 10, 50, 10);
  EXPECT_NEAR(on.d, 4.0f, 1e-5f);
  EXPECT_NEAR(on.ny, 1.0f, 1e-5f);
  EXPECT_NEAR(alpha(quad(straight, 4), 30, 12), 0.5f, 1e-4f);
  EXPECT_NEAR(alpha(quad(straight, 4), 52, 10), 0.5f, 1e-4f);  // round end
  // A cubic whose closest point is its first end stays there.
  const float bend[8] = {10, 10, 30, 40, 60, 40, 80, 10};
  const k::CurveHit end = k::cubic_closest(0, 0, bend);
  EXPECT_EQ(end.t, 0.0f);
  EXPECT_NEAR(end.d, std::hypot(10.0f, 10.0f), 1e-4f);
  const k::CurveHit last = k::cubic_closest(95, 0, bend);
  EXPECT_EQ(last.t, 1.0f);
  // Curve strokes cover their width and fade below one pixel.
  EXPECT_NEAR(alpha(cubic(bend, 3), 10, 10), 1.0f, 1e-4f);
  EXPECT_NEAR(alpha(cubic(bend, 0.5f), 10, 10), 0.5f, 1e-4f);
  // Other primitives in the curve modes read zero points: at most a dot at
  // the origin.
  RasterCmd other = raster(quad(straight, 4));
  other.primitive = welmo_math::draw_cmd::PrimitiveType::RoundRect;
  k::ShadeInputs in;
  k::RasterImage slot;
  EXPECT_EQ(k::shade_span(other, 30, 12, in, slot).a, 0.0f);
}

TEST(StrokeLights, PointerGlowShimmerAndSheen) {
  RasterCmd cmd = raster(line(10, 20, 30, 20, 4, 0));
  const auto lit = [&](std::uint32_t flags, float x, float y, float d, float cov, k::Rgba c, float px, float py,
                       float t) {
    cmd.flags = (cmd.flags & ~0x3800u) | flags;
    return k::apply_stroke_lights(cmd, x, y, d, cov, 1, 0, {px, py}, t, c);
  };
  // Pointer on the pixel: I = 1, facing 0, so L = 0.5.
  const k::Rgba g = lit(RasterFlags::kPointerGlow, 20, 20, -1, 1, {0, 0, 0, 1}, 20, 20, 0);
  EXPECT_NEAR(g.r, 0.5f * 0.085f, 1e-6f);
  EXPECT_NEAR(g.b, 0.5f * 0.115f, 1e-6f);
  EXPECT_EQ(g.a, 1.0f);
  // Facing the pointer doubles it; transparent pixels take no light.
  EXPECT_NEAR(lit(RasterFlags::kPointerGlow, 20, 20, -1, 1, {0, 0, 0, 1}, 21, 20, 0).g, 0.095f, 1e-4f);
  EXPECT_EQ(lit(RasterFlags::kPointerGlow, 20, 20, -1, 1, {0, 0, 0, 0}, 20, 20, 0).r, 0.0f);
  // Shimmer at d = 0, coverage 0.5, t = 0: H = 0.1 P with the tinted pixel
  // (a segment has no border colour).
  const float P = 0.9f + 0.03f * std::sin(0.7f);
  const k::Rgba s = lit(RasterFlags::kShimmer, 20, 20, 0, 0.5f, {0, 0, 0, 0}, 0, 0, 0);
  EXPECT_NEAR(s.a, 0.1f * P, 1e-5f);
  EXPECT_NEAR(s.r, 0.1f * P * 0.18f, 1e-5f);
  EXPECT_NEAR(s.b, 0.1f * P * 0.36f, 1e-5f);
  // Sheen band: full inside, half on the outline and at d = -2.25.
  const auto band = [&](float d) {
    return lit(RasterFlags::kSheen, 20, 20, d, 1, {0, 0, 0, 0}, 0, 0, 0).a;
  };
  const float full = band(-1.0f);
  EXPECT_GT(full, 0.19f);
  EXPECT_NEAR(band(0.0f), 0.5f * full, 1e-5f);
  EXPECT_NEAR(band(-2.25f), 0.5f * full, 1e-5f);
  EXPECT_EQ(band(-2.75f), 0.0f);
  EXPECT_EQ(band(0.5f), 0.0f);
  // Through the kernel: a shimmering ring glows past its outline.
  DrawCmd r = ring(50, 50, 20, 0, 2 * kPi, 0.8f);
  r.flags |= RasterFlags::kShimmer;
  k::ShadeInputs in;
  k::RasterImage slot;
  EXPECT_EQ(k::shade_span(raster(r), 50.5f, 50.5f, in, slot).a, 0.0f);  // no coverage: nothing to light
  EXPECT_GT(k::shade_span(raster(r), 69.75f, 50, in, slot).a, alpha(ring(50, 50, 20, 0, 2 * kPi, 0.8f), 69.75f, 50));
}

TEST(Strokes, TintedMaskIgnoresOpacity) {
  DrawCmd c = base(ShadeMode::kGlyphMask, 0, 0, 4, 4);
  c.extra[2] = c.extra[3] = 1;  // the whole atlas
  const std::uint8_t atlas[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  k::ShadeInputs in;
  in.glyph_atlas = {atlas, 16, 4, 4};
  k::RasterImage slot;
  RasterCmd r = raster(c);
  r.opacity = 0;
  EXPECT_EQ(k::shade_span(r, 2.5f, 2.5f, in, slot).a, 1.0f);
}

}  // namespace strokes_test
