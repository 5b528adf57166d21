/*
 * Draws the application icons in software into one RGBA image, a cell per icon, with the shape
 * held in alpha. render takes each icon's shapes from shapes::recipe, draw turns them into
 * Primitives, and rasterise samples each Primitive through distance, which returns how far a point
 * lies from its edge. Coverage gathers in one cell-sized buffer of doubles and becomes bytes only
 * when the icon's last shape is in, so that buffer has to be cleared between icons. The two public
 * renderers share this path and differ only in the pixels they visit.
 */
#include "vesk-welmo-common/icons/atlas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <tuple>

#include "icon_shapes.hpp"

namespace vesk_welmo_common::icons {

namespace {

using shapes::Pt;
using shapes::Shape;
using shapes::ShapeKind;

constexpr int kCell = static_cast<int>(kAtlasCellSide);
// At this scale the 24-unit grid takes 24 / 0.4 = 60 pixels, and 64 with kMarginPixels on both
// sides.
constexpr double kUnitsPerPixel = 0.4;
constexpr double kMarginPixels = 2.0;
constexpr double kHalfStroke = shapes::kStroke / 2;
// Coverage clamp(0.55 - 2.5 d, 0, 1) is exactly 0 from this distance on.
constexpr double kReach = 0.22;
// pixel_span relies on the 0.25 and 0.75 here and rasterise divides by 4, so all three change
// together.
constexpr std::array<Pt, 4> kSampleOffsets{{{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}};
// An arc has at most 40 segments, a curve 16: 41 points.
constexpr std::size_t kMaxStrokePoints = 41;

using Coverage = std::array<double, kCell * kCell>;

struct Bounds {
  double u0, v0, u1, v1;
};

// One shape as the rasteriser evaluates it: a stroke of points (lines,
// paths, arcs, curves) or one of the closed forms.
struct Primitive {
  enum class Form : std::uint8_t { RoundedBox, Outline, Disc, Ring, Stroke, Polygon } form = Form::Stroke;
  Pt c{};
  // Half-sizes for both box forms, though a BoxOutline shape carries full sizes; draw halves them.
  double a = 0, b = 0, r = 0;
  std::array<Pt, kMaxStrokePoints> pts{};
  std::size_t n = 0;
  bool closed = false;
  double half_width = kHalfStroke;
  double opacity = 1;
};

double length(double u, double v) { return std::sqrt(u * u + v * v); }

// Squared, so a path takes one square root for its nearest segment: the
// root is monotonic and correctly rounded, so the root of the least square
// is the least of the roots, bit for bit.
double segment_distance_squared(Pt p, Pt a, Pt b) {
  const double bu = b.u - a.u, bv = b.v - a.v;
  const double pu = p.u - a.u, pv = p.v - a.v;
  const double len2 = bu * bu + bv * bv;
  // A segment shorter than 0.0001 units counts as a point, which also keeps len2 from dividing by
  // zero.
  if (len2 <= 1e-8) return pu * pu + pv * pv;
  // Holding h to 0..1 gives strokes round ends: from (13, 4) to the segment (0, 0)-(10, 0), h
  // falls from 1.3 to 1 and the squared distance is 9 + 16 = 25.
  const double h = std::clamp((pu * bu + pv * bv) / len2, 0.0, 1.0);
  const double du = pu - bu * h, dv = pv - bv * h;
  return du * du + dv * dv;
}

// Measures against the box shrunk by r, then takes r off again. With a = b = 5 and r = 1, a point
// 7 and 8 units from the centre gives q = (3, 4) and distance 5 - 1 = 4; the centre itself gives
// -4 - 1 = -5.
double rounded_box_distance(Pt p, Pt c, double a, double b, double r) {
  const double qu = std::abs(p.u - c.u) - (a - r);
  const double qv = std::abs(p.v - c.v) - (b - r);
  return std::min(std::max(qu, qv), 0.0) + length(std::max(qu, 0.0), std::max(qv, 0.0)) - r;
}

// The nearest edge of the points taken as a path; the closing edge only when
// asked for and there are more than two points.
double stroke_distance(Pt p, const Primitive& s) {
  // Reads two points whatever n is, so draw drops paths with fewer.
  double d2 = segment_distance_squared(p, s.pts[0], s.pts[1]);
  for (std::size_t k = 1; k + 1 < s.n; ++k) d2 = std::min(d2, segment_distance_squared(p, s.pts[k], s.pts[k + 1]));
  if (s.closed && s.n > 2) d2 = std::min(d2, segment_distance_squared(p, s.pts[s.n - 1], s.pts[0]));
  return std::sqrt(d2);
}

// Distance to the nearest edge, negative inside by the even-odd rule.
double polygon_distance(Pt p, const Primitive& s) {
  double d = stroke_distance(p, s);
  bool inside = false;
  for (std::size_t i = 0, j = s.n - 1; i < s.n; j = i++) {
    const Pt a = s.pts[i], b = s.pts[j];
    // Counts the edges crossed by a ray toward +u. Comparing both ends with the same > keeps the
    // parity right when the ray meets a corner, and it skips level edges, so b.v - a.v is not zero
    // in the division.
    if ((a.v > p.v) != (b.v > p.v) && p.u < (b.u - a.u) * (p.v - a.v) / (b.v - a.v) + a.u) inside = !inside;
  }
  return inside ? -d : d;
}

double distance(Pt p, const Primitive& s) {
  using Form = Primitive::Form;
  switch (s.form) {
    case Form::RoundedBox: return rounded_box_distance(p, s.c, s.a, s.b, s.r);
    case Form::Outline: return std::abs(rounded_box_distance(p, s.c, s.a, s.b, s.r)) - kHalfStroke;
    case Form::Disc: return length(p.u - s.c.u, p.v - s.c.v) - s.r;
    case Form::Ring: return std::abs(length(p.u - s.c.u, p.v - s.c.v) - s.r) - kHalfStroke;
    case Form::Stroke: return stroke_distance(p, s) - s.half_width;
    case Form::Polygon: return polygon_distance(p, s);
  }
  return 1e9;
}

// Where the shape's coverage can be above 0, in design units.
Bounds reach(const Primitive& s) {
  using Form = Primitive::Form;
  double grow = kReach;
  // Discs and rings keep this single point as their box and put the radius into grow instead.
  Bounds b{s.c.u, s.c.v, s.c.u, s.c.v};
  switch (s.form) {
    case Form::RoundedBox:
    case Form::Outline:
      b = {s.c.u - s.a, s.c.v - s.b, s.c.u + s.a, s.c.v + s.b};
      if (s.form == Form::Outline) grow += kHalfStroke;
      break;
    case Form::Disc: grow += s.r; break;
    case Form::Ring: grow += s.r + kHalfStroke; break;
    case Form::Stroke:
    case Form::Polygon:
      b = {s.pts[0].u, s.pts[0].v, s.pts[0].u, s.pts[0].v};
      for (std::size_t k = 1; k < s.n; ++k) {
        b.u0 = std::min(b.u0, s.pts[k].u);
        b.v0 = std::min(b.v0, s.pts[k].v);
        b.u1 = std::max(b.u1, s.pts[k].u);
        b.v1 = std::max(b.v1, s.pts[k].v);
      }
      if (s.form == Form::Stroke) grow += s.half_width;
      break;
  }
  return {b.u0 - grow, b.v0 - grow, b.u1 + grow, b.v1 + grow};
}

// Cell pixels [first, last] whose samples can fall inside [lo, hi] (design
// units on one axis), with a pixel to spare on each side.
std::pair<int, int> pixel_span(double lo, double hi) {
  // Pixel j samples at (j + 0.25 - 2) x 0.4 and (j + 0.75 - 2) x 0.4.
  const double first = std::floor(lo / kUnitsPerPixel + kMarginPixels - 0.75) - 1;
  const double last = std::ceil(hi / kUnitsPerPixel + kMarginPixels - 0.25) + 1;
  // Clamped while still double, because casting an out-of-range double to int is undefined. For lo
  // = 3 and hi = 5 the span is floor(8.75) - 1 = 7 to ceil(14.25) + 1 = 16.
  return {static_cast<int>(std::clamp(first, 0.0, double{kCell - 1})),
          static_cast<int>(std::clamp(last, 0.0, double{kCell - 1}))};
}

void rasterise(const Primitive& s, Coverage& cov, bool cull) {
  int j0 = 0, j1 = kCell - 1, i0 = 0, i1 = kCell - 1;
  if (cull) {
    const Bounds b = reach(s);
    std::tie(j0, j1) = pixel_span(b.u0, b.u1);
    std::tie(i0, i1) = pixel_span(b.v0, b.v1);
  }
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      double sum = 0;
      for (const Pt& o : kSampleOffsets) {
        const Pt p{(j + o.u - kMarginPixels) * kUnitsPerPixel, (i + o.v - kMarginPixels) * kUnitsPerPixel};
        // The ramp is one pixel wide: full at d = -0.18, a half at 0.02 and zero at 0.22.
        sum += std::clamp(0.55 - 2.5 * distance(p, s), 0.0, 1.0);
      }
      const double value = sum / 4 * s.opacity;
      double& px = cov[static_cast<std::size_t>(i * kCell + j)];
      // Keeps the larger value instead of adding, so crossing strokes get no denser, a 0.18 fill
      // vanishes under a full stroke, and the order of shapes does not matter. It also means no
      // shape can erase another.
      if (value > 0 && value > px) px = value;
    }
  }
}

Primitive closed_form(Primitive::Form form, const Shape& s) {
  Primitive p;
  p.form = form;
  p.c = s.p[0];
  p.r = s.r;
  p.opacity = s.opacity;
  return p;
}

Primitive stroke_of(std::span<const Pt> pts, bool closed, double width) {
  Primitive p;
  p.form = Primitive::Form::Stroke;
  p.n = std::min(pts.size(), kMaxStrokePoints);
  std::copy_n(pts.begin(), p.n, p.pts.begin());
  p.closed = closed;
  p.half_width = width / 2;
  return p;
}

void draw(const Shape& s, Coverage& cov, bool cull) {
  using Form = Primitive::Form;
  switch (s.kind) {
    case ShapeKind::FilledBox: {
      Primitive p = closed_form(Form::RoundedBox, s);
      p.a = s.a;
      p.b = s.b;
      rasterise(p, cov, cull);
      return;
    }
    case ShapeKind::BoxOutline: {
      Primitive p = closed_form(Form::Outline, s);
      // Turns top-left and size into centre and half-size: corner (3, 3) with size 7.5 x 9 becomes
      // centre (6.75, 7.5) with halves 3.75 and 4.5.
      p.a = s.a / 2;
      p.b = s.b / 2;
      p.c = {s.p[0].u + p.a, s.p[0].v + p.b};
      // A radius above a half-size would make the shrunken box in rounded_box_distance negative.
      p.r = std::min({s.r, p.a, p.b});
      rasterise(p, cov, cull);
      return;
    }
    case ShapeKind::Disc: rasterise(closed_form(Form::Disc, s), cov, cull); return;
    case ShapeKind::Ring: rasterise(closed_form(Form::Ring, s), cov, cull); return;
    case ShapeKind::Line:
    case ShapeKind::Path:
    case ShapeKind::ClosedPath:
      if (s.count < 2) return;
      rasterise(stroke_of(std::span(s.p.data(), s.count), s.kind == ShapeKind::ClosedPath, s.width), cov, cull);
      return;
    case ShapeKind::Arc: {
      // The result is 6 to 40, so n + 1 points fit pts and the division by n is sound.
      const std::uint32_t n = arc_segments(s.a, s.b);
      std::array<Pt, kMaxStrokePoints> pts{};
      for (std::uint32_t k = 0; k <= n; ++k) {
        const double theta = s.a + (s.b - s.a) * k / n;
        pts[k] = {s.p[0].u + s.r * std::cos(theta), s.p[0].v + s.r * std::sin(theta)};
      }
      rasterise(stroke_of(std::span(pts.data(), n + 1), false, shapes::kStroke), cov, cull);
      return;
    }
    case ShapeKind::Curve: {
      std::array<Pt, 17> pts{};
      for (int k = 0; k <= 16; ++k) {
        const double t = k / 16.0, m = 1 - t;
        pts[k] = {m * m * s.p[0].u + 2 * t * m * s.p[1].u + t * t * s.p[2].u,
                  m * m * s.p[0].v + 2 * t * m * s.p[1].v + t * t * s.p[2].v};
      }
      rasterise(stroke_of(pts, false, shapes::kStroke), cov, cull);
      return;
    }
    case ShapeKind::Polygon: {
      if (s.count < 3) return;
      // Borrows stroke_of to copy the points; closed must be true so that stroke_distance also
      // measures the last edge.
      Primitive p = stroke_of(std::span(s.p.data(), s.count), true, 0);
      p.form = Form::Polygon;
      p.opacity = s.opacity;
      rasterise(p, cov, cull);
      return;
    }
    case ShapeKind::Spokes:
      for (int k = 0; k < 8; ++k) {
        const double theta = k * shapes::kPi / 4;
        const double cu = std::cos(theta), sv = std::sin(theta);
        const Pt pts[2] = {{s.p[0].u + s.a * cu, s.p[0].v + s.a * sv}, {s.p[0].u + s.b * cu, s.p[0].v + s.b * sv}};
        rasterise(stroke_of(pts, false, s.width), cov, cull);
      }
      return;
  }
}

std::vector<std::uint8_t> render(bool cull) {
  std::vector<std::uint8_t> atlas(kAtlasBytes, 0);
  Coverage cov{};
  for (std::uint8_t k = 0; k < kAppIconCount; ++k) {
    // Without this the maximum in rasterise would carry the previous icon into this cell.
    cov.fill(0.0);
    for (const Shape& s : shapes::recipe(k)) draw(s, cov, cull);
    const std::size_t x0 = std::size_t{k % kAtlasColumns} * kAtlasCellSide;
    const std::size_t y0 = std::size_t{k / kAtlasColumns} * kAtlasCellSide;
    for (int i = 0; i < kCell; ++i) {
      std::uint8_t* row = atlas.data() + ((y0 + static_cast<std::size_t>(i)) * kAtlasSide + x0) * 4;
      for (int j = 0; j < kCell; ++j) {
        const double c = std::clamp(cov[static_cast<std::size_t>(i * kCell + j)], 0.0, 1.0);
        std::uint8_t* px = row + static_cast<std::size_t>(j) * 4;
        // White even where alpha is 0, so blending neighbouring pixels of a cell changes alpha
        // alone.
        px[0] = px[1] = px[2] = 255;
        // An opacity of 0.18 is stored as lround(45.9) = 46.
        px[3] = static_cast<std::uint8_t>(std::lround(255 * c));
      }
    }
  }
  return atlas;
}

}  // namespace

// About 14 segments per radian, held to 6..40: a sweep of 2.74 gives ceil(38.36) = 39, a half
// circle would give 44 and gets 40. An infinite sweep also ends at 40.
std::uint32_t arc_segments(double a0, double a1) noexcept {
  const double n = std::ceil(std::abs(a1 - a0) * 14);
  if (!(n > 6)) return 6;  // NaN too
  return n < 40 ? static_cast<std::uint32_t>(n) : 40;
}

std::vector<std::uint8_t> render_icon_atlas() { return render(true); }
std::vector<std::uint8_t> render_icon_atlas_unculled() { return render(false); }

}  // namespace vesk_welmo_common::icons
