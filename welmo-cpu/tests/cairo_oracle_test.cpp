// cairo's image surfaces as an independent oracle for geometry: solid and
// bordered rounded rectangles and opaque linear gradients at fractional
// positions. Self-equivalence tests cannot see a half-pixel offset or a
// wrong corner quadrant, since every route would share it.
//
// cairo computes exact area coverage and draws arcs as curves; this
// rasteriser ramps coverage over one pixel of distance. On straight edges
// both give the covered area, so pixels must agree within kTolerance per
// channel everywhere except a band of 1.5 px around the corner arcs.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "raster_test_support.hpp"

namespace {

using welmo_cpu::CpuRenderer;
using welmo_cpu_test::rgba;
using welmo_cpu_test::Scene;
using welmo_math::DrawCmd;
using welmo_math::ShadeMode;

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
  const double r = std::max(s.radius - inset, 0.0);
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
  cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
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
        const double px = x + 0.5, py = y + 0.5;
        const bool in_bounds = s.x0 <= px && px < s.x1 && s.y0 <= py && py < s.y1;
        const bool fringe = s.x0 - 1 < px && px < s.x1 + 1 && s.y0 - 1 < py && py < s.y1 + 1;
        skip = skip || (fringe && !in_bounds);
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

}  // namespace
