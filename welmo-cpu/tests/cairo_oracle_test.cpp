// cairo's image surfaces as an independent oracle for geometry: solid and
// bordered rounded rectangles and opaque linear gradients at fractional
// positions. Self-equivalence tests cannot see a half-pixel offset or a
// wrong corner quadrant, since every route would share it.
//
// cairo computes exact area coverage and draws arcs as curves; this
// rasteriser ramps coverage over one pixel of distance. On straight edges
// both give the covered area, so pixels must agree within kTolerance per
// channel everywhere except a band of 1.5 px around the corner arcs, the
// pixels whose centres lie outside a shape's fractional bounds included.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "cmd_builders.hpp"
#include "raster_test_support.hpp"
#include "vesk-testing/cairo_draw.hpp"

namespace cairo_oracle_test {

using welmo_cpu::renderer::CpuRenderer;
using welmo_cpu_test::mode_cmd;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::ShadeMode;

// pixman samples an edge pixel on 15 sub-rows, so cairo's coverage of a
// horizontal edge is a multiple of 1/15, up to 1/30 from the exact area:
// 8.5 of 255 at full contrast. Anything larger is a geometry fault.
constexpr int kTolerance = 9;
constexpr int kW = 96, kH = 72;
constexpr std::uint32_t kClear = rgba(20, 30, 40, 255);

struct Shape {
  float x0, y0, x1, y1, radius;
};

void rounded_path(cairo_t* cr, const Shape& s, double inset) {
  const double x0 = s.x0 + inset, y0 = s.y0 + inset, x1 = s.x1 - inset, y1 = s.y1 - inset;
  vesk_testing::cairo_draw::rounded_rect(cr, x0, y0, x1, y1, std::max(s.radius - inset, 0.0));
}

void source(cairo_t* cr, std::uint32_t c) {
  cairo_set_source_rgba(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

// cairo's ARGB32 words, the same layout as the frame's pixels.
struct CairoFrame {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  CairoFrame() {
    source(cr, kClear);
    cairo_paint(cr);
  }
  ~CairoFrame() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  CairoFrame(const CairoFrame&) = delete;
  CairoFrame& operator=(const CairoFrame&) = delete;
  std::vector<std::uint32_t> pixels() {
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint32_t> out(kW * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&out[y * kW], data + y * stride, kW * 4);
    return out;
  }
};

// True for pixel centres within 1.5 px of a corner arc of the shape (or of
// its outline inset by `inset`).
bool near_arc(const Shape& s, double inset, double px, double py) {
  const double cx = (s.x0 + s.x1) / 2, cy = (s.y0 + s.y1) / 2;
  const double hw = (s.x1 - s.x0) / 2 - inset, hh = (s.y1 - s.y0) / 2 - inset;
  const double r = std::max(s.radius - inset, 0.0);
  const double ax = std::fabs(px - cx) - (hw - r), ay = std::fabs(py - cy) - (hh - r);
  if (ax < -1.5 || ay < -1.5) return false;
  return std::fabs(std::hypot(std::max(ax, 0.0), std::max(ay, 0.0)) - r) < 1.5;
}

void expect_close(const std::vector<std::uint32_t>& ours, const std::vector<std::uint32_t>& theirs,
                  const std::vector<Shape>& shapes, double inset) {
  int compared = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      bool skip = false;
      for (const Shape& s : shapes) {
        skip = skip || near_arc(s, 0, x + 0.5, y + 0.5) || (inset > 0 && near_arc(s, inset, x + 0.5, y + 0.5));
      }
      if (skip) continue;
      ++compared;
      const std::uint32_t a = ours[y * kW + x], b = theirs[y * kW + x];
      for (int k = 0; k < 32; k += 8) {
        const int d = std::abs(static_cast<int>((a >> k) & 0xFF) - static_cast<int>((b >> k) & 0xFF));
        ASSERT_LE(d, kTolerance) << "pixel " << x << "," << y << std::hex << " ours " << a << " cairo " << b;
      }
    }
  }
  EXPECT_GT(compared, kW * kH / 2);
}

std::vector<std::uint32_t> render(const Scene& s) {
  CpuRenderer r = CpuRenderer::make(kW, kH);
  welmo_cpu_test::render_all(r, s, kClear);
  return r.pixels;
}

const std::vector<Shape> kShapes = {
    {6.25f, 5.5f, 50.75f, 40.25f, 9}, {40.5f, 30.75f, 90.25f, 66.5f, 14}, {60.3f, 4.6f, 88.9f, 24.2f, 0}};

TEST(CairoOracle, SolidRoundedRectangles) {
  const std::uint32_t colours[] = {rgba(230, 80, 40, 255), rgba(40, 200, 120, 160), rgba(250, 250, 250, 90)};
  Scene s;
  CairoFrame c;
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    const Shape& sh = kShapes[i];
    s.box(sh.x0, sh.y0, sh.x1, sh.y1, colours[i], sh.radius);
    rounded_path(c.cr, sh, 0);
    source(c.cr, colours[i]);
    cairo_fill(c.cr);
  }
  expect_close(render(s), c.pixels(), kShapes, 0);
}

TEST(CairoOracle, UniformlyBorderedRoundedRectangles) {
  constexpr float kBorder = 3;
  const std::vector<Shape> shapes = {kShapes[0], kShapes[1]};
  Scene s;
  CairoFrame c;
  for (const Shape& sh : shapes) {
    DrawCmd& cmd = s.box(sh.x0, sh.y0, sh.x1, sh.y1, rgba(40, 90, 220, 255), sh.radius);
    cmd.extra[0] = kBorder;
    cmd.value3 = rgba(250, 200, 30, 255);
    // The border is the outline's outer band: the border colour fills the
    // shape and the fill covers the shape inset by the border width.
    rounded_path(c.cr, sh, 0);
    source(c.cr, rgba(250, 200, 30, 255));
    cairo_fill(c.cr);
    rounded_path(c.cr, sh, kBorder);
    source(c.cr, rgba(40, 90, 220, 255));
    cairo_fill(c.cr);
  }
  expect_close(render(s), c.pixels(), shapes, kBorder);
}

TEST(CairoOracle, OpaqueTwoStopLinearGradients) {
  Scene s;
  CairoFrame c;
  const float angles[] = {0.0f, 0.7f, 2.2f};
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    const Shape& sh = kShapes[i];
    DrawCmd& cmd = s.box(sh.x0, sh.y0, sh.x1, sh.y1, rgba(250, 20, 60, 255), sh.radius, ShadeMode::kLinearGradient);
    cmd.colour2 = rgba(10, 120, 250, 255);
    cmd.extra[1] = angles[i];
    // The gradient spans the box's extent along its direction.
    const double dx = std::cos(angles[i]), dy = std::sin(angles[i]);
    const double cx = (sh.x0 + sh.x1) / 2.0, cy = (sh.y0 + sh.y1) / 2.0;
    const double ext = std::max(std::fabs(dx) * (sh.x1 - sh.x0) / 2 + std::fabs(dy) * (sh.y1 - sh.y0) / 2, 1.0);
    cairo_pattern_t* p = cairo_pattern_create_linear(cx - ext * dx, cy - ext * dy, cx + ext * dx, cy + ext * dy);
    cairo_pattern_add_color_stop_rgba(p, 0, 250 / 255.0, 20 / 255.0, 60 / 255.0, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, 10 / 255.0, 120 / 255.0, 250 / 255.0, 1);
    rounded_path(c.cr, sh, 0);
    cairo_set_source(c.cr, p);
    cairo_fill(c.cr);
    cairo_pattern_destroy(p);
  }
  expect_close(render(s), c.pixels(), kShapes, 0);
}

// Strokes: the outline's signed distance in double, from the exact
// geometry, decides which pixels lie more than 1 px from the outline; those
// must agree with cairo's stroke of the same path and width.
struct Stroke {
  enum Kind { Butt, Square, Round } cap = Round;
  std::vector<std::array<double, 2>> line;  // dense centre line
  double width = 1;

  double distance(double px, double py) const {
    if (cap != Round) {
      const auto [ax, ay] = line.front();
      const auto [bx, by] = line.back();
      const double len = std::hypot(bx - ax, by - ay), ux = (bx - ax) / len, uy = (by - ay) / len;
      const double e = cap == Square ? width / 2 : 0;
      const double a = (px - ax) * ux + (py - ay) * uy, c = std::fabs((py - ay) * ux - (px - ax) * uy);
      const double dx = std::max(-a - e, a - len - e), dy = c - width / 2;
      return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(std::max(dx, dy), 0.0);
    }
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const auto [ax, ay] = line[i];
      const auto [bx, by] = line[i + 1];
      const double vx = bx - ax, vy = by - ay;
      const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / std::max(vx * vx + vy * vy, 1e-12), 0.0, 1.0);
      best = std::min(best, std::hypot(px - ax - t * vx, py - ay - t * vy));
    }
    return best - width / 2;
  }
};

template <class F>
std::vector<std::array<double, 2>> sample(F at) {
  std::vector<std::array<double, 2>> out;
  for (int i = 0; i <= 2000; ++i) out.push_back(at(i / 2000.0));
  return out;
}

TEST(CairoOracle, SegmentsArcsAndCurvesAgreeWithCairoStrokes) {
  Scene s;
  CairoFrame c;
  std::vector<Stroke> strokes;
  const std::uint32_t colour = rgba(250, 230, 90, 255);
  source(c.cr, colour);
  // Segments with each cap.
  const struct {
    float ax, ay, bx, by;
    std::uint32_t cap;
    Stroke::Kind kind;
    cairo_line_cap_t cairo_cap;
  } segments[] = {{10.3f, 10.2f, 40.6f, 17.1f, 1, Stroke::Butt, CAIRO_LINE_CAP_BUTT},
                  {10.7f, 29.4f, 40.2f, 24.6f, 2, Stroke::Square, CAIRO_LINE_CAP_SQUARE},
                  {10.5f, 40.5f, 40.5f, 45.25f, 0, Stroke::Round, CAIRO_LINE_CAP_ROUND}};
  for (const auto& g : segments) {
    DrawCmd& d = s.cmds.emplace_back(mode_cmd(ShadeMode::kLine, 0, 0, 50, 52, colour));
    d.extra[0] = g.ax;
    d.extra[1] = g.ay;
    d.extra[2] = g.bx;
    d.extra[3] = g.by;
    d.shape[0] = 5;
    d.shape[1] = 1;
    d.value3 = g.cap;
    cairo_set_line_width(c.cr, 5);
    cairo_set_line_cap(c.cr, g.cairo_cap);
    cairo_move_to(c.cr, g.ax, g.ay);
    cairo_line_to(c.cr, g.bx, g.by);
    cairo_stroke(c.cr);
    strokes.push_back({g.kind, {{g.ax, g.ay}, {g.bx, g.by}}, 5});
  }
  cairo_set_line_cap(c.cr, CAIRO_LINE_CAP_ROUND);
  // A quarter ring arc, centre (56, 6), radii 30 and 22: a round-capped
  // stroke of width 8 on radius 26.
  DrawCmd& arc = s.cmds.emplace_back(mode_cmd(ShadeMode::kRing, 26, -24, 86, 36, colour));
  arc.extra[1] = std::numbers::pi_v<float> / 2;
  arc.extra[2] = 22.0f / 30.0f;
  arc.extra[3] = 1;
  cairo_set_line_width(c.cr, 8);
  cairo_new_path(c.cr);
  cairo_arc(c.cr, 56, 6, 26, 0, std::numbers::pi / 2);
  cairo_stroke(c.cr);
  strokes.push_back({Stroke::Round, sample([](double t) {
                       const double a = t * std::numbers::pi / 2;
                       return std::array<double, 2>{56 + 26 * std::cos(a), 6 + 26 * std::sin(a)};
                     }),
                     8});
  // A quadratic and a cubic.
  const double q[6] = {50.5, 46.0, 66.0, 72.0, 90.0, 50.5};
  DrawCmd& qd = s.cmds.emplace_back(mode_cmd(ShadeMode::kQuadCurve, 44, 40, 96, 72, colour));
  qd.shape[0] = static_cast<float>(q[0]);
  qd.shape[1] = static_cast<float>(q[1]);
  qd.shape[2] = static_cast<float>(q[2]);
  qd.shape[3] = static_cast<float>(q[3]);
  qd.extra[0] = static_cast<float>(q[4]);
  qd.extra[1] = static_cast<float>(q[5]);
  qd.extra[2] = 4;
  qd.extra[3] = 1;
  cairo_set_line_width(c.cr, 4);
  cairo_move_to(c.cr, q[0], q[1]);
  cairo_curve_to(c.cr, q[0] + 2.0 / 3 * (q[2] - q[0]), q[1] + 2.0 / 3 * (q[3] - q[1]),
                 q[4] + 2.0 / 3 * (q[2] - q[4]), q[5] + 2.0 / 3 * (q[3] - q[5]), q[4], q[5]);
  cairo_stroke(c.cr);
  strokes.push_back({Stroke::Round, sample([&](double t) {
                       const double u = 1 - t;
                       return std::array<double, 2>{u * u * q[0] + 2 * u * t * q[2] + t * t * q[4],
                                                    u * u * q[1] + 2 * u * t * q[3] + t * t * q[5]};
                     }),
                     4});
  const double k[8] = {8.5, 60.0, 20.0, 50.0, 30.0, 72.0, 42.0, 58.5};
  DrawCmd& cd = s.cmds.emplace_back(mode_cmd(ShadeMode::kCubicCurve, 2, 50, 48, 72, colour));
  for (int i = 0; i < 4; ++i) cd.shape[i] = static_cast<float>(k[i]);
  for (int i = 0; i < 4; ++i) cd.extra[i] = static_cast<float>(k[4 + i]);
  cd.colour2 = std::bit_cast<std::uint32_t>(3.0f);
  cd.value3 = std::bit_cast<std::uint32_t>(1.0f);
  cairo_set_line_width(c.cr, 3);
  cairo_move_to(c.cr, k[0], k[1]);
  cairo_curve_to(c.cr, k[2], k[3], k[4], k[5], k[6], k[7]);
  cairo_stroke(c.cr);
  strokes.push_back({Stroke::Round, sample([&](double t) {
                       const double u = 1 - t;
                       const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
                       return std::array<double, 2>{a * k[0] + b * k[2] + cc * k[4] + d * k[6],
                                                    a * k[1] + b * k[3] + cc * k[5] + d * k[7]};
                     }),
                     3});

  const std::vector<std::uint32_t> ours = render(s), theirs = c.pixels();
  int compared = 0, inside = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      bool skip = false, in = false;
      for (const Stroke& st : strokes) {
        const double d = st.distance(x + 0.5, y + 0.5);
        skip = skip || std::fabs(d) < 1.0;
        in = in || d < 0;
      }
      if (skip) continue;
      ++compared;
      inside += in ? 1 : 0;
      const std::uint32_t a = ours[y * kW + x], b = theirs[y * kW + x];
      for (int sh = 0; sh < 32; sh += 8) {
        const int diff = std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF));
        ASSERT_LE(diff, kTolerance) << "pixel " << x << "," << y << std::hex << " ours " << a << " cairo " << b;
      }
    }
  }
  EXPECT_GT(compared, kW * kH / 2);
  EXPECT_GT(inside, 150);  // the strokes' interiors were compared too
}

}  // namespace cairo_oracle_test
