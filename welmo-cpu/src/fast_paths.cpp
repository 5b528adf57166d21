// The tile loop's fast routes: solid boxes as exact rectangles or interior
// spans between edge spans, linear and centred radial gradient runs, glyph
// and image blits, and the per-channel coverage blend. Each route checks its
// preconditions and otherwise leaves the command to the per-pixel kernel.
#include <algorithm>
#include <cmath>

#include "glass.hpp"
#include "oslayer/cpu_features.hpp"
#include "oslayer/invariant.hpp"
#include "oslayer/numeric.hpp"
#include "rows.hpp"
#include "sdf.hpp"
#include "tile.hpp"
#include "welmo-math/scalar.hpp"

namespace welmo_cpu::tile {
namespace {

namespace cpu = oslayer::cpu_features;
using kernels::clamp01;
using oslayer::numeric::sat_cast;
using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

using welmo_math::scalar::kInv65535;
constexpr std::uint32_t kSolidFlags = 0xFFF0FFE0u;
constexpr std::uint32_t kGradientFlags = 0xFFF0BFA0u;

bool whole(float v) noexcept { return v - std::trunc(v) == 0.0f; }
bool near_whole(float v) noexcept { return std::fabs(v - std::trunc(v)) < 0.001f; }

std::int64_t to_int(float v) noexcept { return sat_cast<std::int32_t>(v); }

struct Box {
  float x0, y0, x1, y1;
};
Box box_of(const raster_cmd::RasterCmd& cmd) noexcept {
  return {cmd.center[0] - cmd.half_size[0], cmd.center[1] - cmd.half_size[1], cmd.center[0] + cmd.half_size[0],
          cmd.center[1] + cmd.half_size[1]};
}

bool finite_radii(const std::array<float, 4>& radii, float& m) noexcept {
  m = 0.0f;
  for (float r : radii) {
    if (!std::isfinite(r)) return false;
    m = kernels::max_num(m, r);
  }
  return true;
}

// The command's solid pixel with coverage 1, multiplied in the kernel's
// order; 0 when it has no alpha.
std::uint32_t solid_pixel(const raster_cmd::RasterCmd& cmd) noexcept {
  const float r = cmd.color[0] * kInv65535, g = cmd.color[1] * kInv65535, b = cmd.color[2] * kInv65535;
  const float a = cmd.color[3] * kInv65535, o = cmd.opacity;
  const float alpha = a * 1.0f * o;
  if (!(alpha > 0.0f)) return 0;
  return pack_pixel({r * a * 1.0f * o, g * a * 1.0f * o, b * a * 1.0f * o, alpha});
}

// Interior columns [s, t) of a row for the inner rectangle's x range: pixel
// centres in [ix0, ix1), inside the command's columns; s = t = cx1 when none.
void interior(float ix0, float ix1, const TileCmd& tc, std::int64_t& s, std::int64_t& t) noexcept {
  s = std::clamp<std::int64_t>(to_int(std::ceil(ix0 - 0.5f)) - tc.x0, tc.cx0, tc.cx1);
  t = std::clamp<std::int64_t>(to_int(std::ceil(ix1 - 0.5f)) - tc.x0, tc.cx0, tc.cx1);
  if (!(s < t)) s = t = tc.cx1;
}

void general_pixels(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* row, std::int64_t x0, float py,
                    std::int64_t from, std::int64_t to) {
  for (std::int64_t x = from; x < to; ++x) {
    kernels::RasterImage slot = ctx.image_atlas;
    const kernels::Rgba c = kernels::shade_span(cmd, static_cast<float>(x0 + x) + 0.5f, py, ctx.shade, slot);
    if (c.a > 0.0f) row[x] = blend_over(row[x], pack_pixel(c));
  }
}

#if defined(__x86_64__)
// Columns [xa, xb) of a tile row whose pixel centres lie inside `left` and
// `right`; the kernel draws nothing outside them.
void covered_columns(const TileCmd& tc, float left, float right, std::int64_t& xa, std::int64_t& xb) noexcept {
  const auto centre = [&](std::int64_t k) { return static_cast<float>(tc.x0 + k) + 0.5f; };
  xa = tc.cx0;
  while (xa < tc.cx1 && !(left <= centre(xa))) ++xa;
  xb = tc.cx1;
  while (xb > xa && !(centre(xb - 1) < right)) --xb;
}

// Walks the columns [xa, xb) of a row: stretches of whole blocks of eight
// inside the interior [s, t) go to `inner(x, n)`, every other block to
// `edge8(out, x)`, which computes eight pixels from x; only those before xb
// are blended, so each pixel is drawn once and depends only on its centre.
template <class Inner, class Edge>
void walk_row(std::uint32_t* row, std::int64_t xa, std::int64_t xb, std::int64_t s, std::int64_t t, Inner&& inner,
              Edge&& edge8) {
  alignas(32) std::uint32_t px[8];
  const std::int64_t inner_end = std::min(t, xb);
  std::int64_t x = xa;
  while (x < xb) {
    if (s <= x && x + 8 <= inner_end) {
      const std::int64_t n = (inner_end - x) / 8 * 8;
      inner(x, n);
      x += n;
      continue;
    }
    const std::int64_t n = std::min<std::int64_t>(8, xb - x);
    edge8(px, x);
    blend_row_over(row + x, static_cast<std::size_t>(n), px, static_cast<std::size_t>(n));
    x += n;
  }
}
#endif

// Interior columns [s, t) of a row of a rounded box whose pixels all have
// coverage 1: away from the corners a pixel 1.5 px inside a straight edge is
// covered whatever the radii, so the interior is the union of a wide and a
// tall rectangle (inset `e` across the corners, `es` along the edges).
struct Cross {
  float x0, y0, x1, y1;  // the box the insets apply to
  float e, es;
  const float* clip;
};
// The cross's two column ranges for one tile, worked out once: rows in
// [wide_y0, wide_y1) take [ws, wt), the other rows in [tall_y0, tall_y1)
// take [ns, nt), and the rest have no interior.
struct CrossColumns {
  float wide_y0 = 0, wide_y1 = 0, tall_y0 = 0, tall_y1 = 0;
  std::int64_t ws = 0, wt = 0, ns = 0, nt = 0;

  CrossColumns(const Cross& k, const TileCmd& tc) noexcept {
    const float* c = k.clip;
    wide_y0 = kernels::max_num(k.y0 + k.e, c[1]);
    wide_y1 = kernels::min_num(k.y1 - k.e, c[3]);
    tall_y0 = kernels::max_num(k.y0 + k.es, c[1]);
    tall_y1 = kernels::min_num(k.y1 - k.es, c[3]);
    const auto cols = [&](float inset, std::int64_t& s, std::int64_t& t) {
      s = t = tc.cx1;
      const float ix0 = kernels::max_num(k.x0 + inset, c[0]), ix1 = kernels::min_num(k.x1 - inset, c[2]);
      if (ix1 > ix0) interior(ix0, ix1, tc, s, t);
    };
    cols(k.es, ws, wt);
    cols(k.e, ns, nt);
    if (!(wide_y0 < wide_y1)) ws = wt = tc.cx1;
  }

  void row(float py, std::int64_t& s, std::int64_t& t, std::int64_t none) const noexcept {
    if (wide_y0 <= py && py < wide_y1) {
      s = ws;
      t = wt;
    } else if (tall_y0 <= py && py < tall_y1) {
      s = ns;
      t = nt;
    } else {
      s = t = none;
    }
  }
};

// ---- mode 0 ----

bool solid_box(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  if ((cmd.flags & kSolidFlags) != 0) return false;
  if (cmd.primitive == PrimitiveType::RoundRect && cmd.params[1] != 0) return false;
  const std::array<float, 4> radii = sdf::corner_radii(cmd);
  float m = 0.0f;
  if (!finite_radii(radii, m)) return false;
  const float bw = sdf::border_width(cmd);
  const Box bx = box_of(cmd);
  const float* c = cmd.clip_bounds;
  const float tx0 = static_cast<float>(tc.x0), ty0 = static_cast<float>(tc.y0);
  const float tx1 = static_cast<float>(tc.x0 + tc.tw), ty1 = static_cast<float>(tc.y0 + tc.th);
  const std::uint32_t pixel = solid_pixel(cmd);

  if (!(m > 0.0f) && !(bw > 0.0f)) {
    const bool exact = whole(bx.x0) && whole(bx.y0) && whole(bx.x1) && whole(bx.y1) &&
                       (!(tx0 < c[0]) || whole(c[0])) && (!(ty0 < c[1]) || whole(c[1])) &&
                       (!(c[2] < tx1) || whole(c[2])) && (!(c[3] < ty1) || whole(c[3]));
    if (!exact) return false;
    const std::int64_t L = to_int(kernels::max_num(kernels::max_num(bx.x0, c[0]), tx0));
    const std::int64_t T = to_int(kernels::max_num(kernels::max_num(bx.y0, c[1]), ty0));
    const std::int64_t R = to_int(kernels::min_num(kernels::min_num(bx.x1, c[2]), tx1));
    const std::int64_t B = to_int(kernels::min_num(kernels::min_num(bx.y1, c[3]), ty1));
    if (!(L < R && T < B)) return false;
    for (std::int64_t y = T; y < B; ++y) {
      fill_row_solid(tile + (y - tc.y0) * 16 + (L - tc.x0), static_cast<std::size_t>(R - L), pixel);
    }
    return true;
  }

  const float e = kernels::max_num(m, bw) + 1.5f;
  const float ix0 = kernels::max_num(bx.x0 + e, c[0]), iy0 = kernels::max_num(bx.y0 + e, c[1]);
  const float ix1 = kernels::min_num(bx.x1 - e, c[2]), iy1 = kernels::min_num(bx.y1 - e, c[3]);
  EdgeSpan span;
  span.cmd = &cmd;
  span.border = bw;
  span.x0 = tc.x0;
  span.radii = radii;
  span.colour = {cmd.color[0] * kInv65535, cmd.color[1] * kInv65535, cmd.color[2] * kInv65535,
                 cmd.color[3] * kInv65535};
  span.shade = &ctx.shade;
  span.image_atlas = ctx.image_atlas;
#if defined(__x86_64__)
  // Without a border every pixel is the box's colour times its coverage:
  // blocks of eight across the row, the interior as one solid run.
  if (!(bw > 0.0f) && cpu::has(cpu::kAvx2)) {
    const float* b = cmd.bounds;
    std::int64_t xa = 0, xb = 0;
    covered_columns(tc, kernels::max_num(b[0], c[0]), kernels::min_num(b[2], c[2]), xa, xb);
    const CrossColumns cross(Cross{bx.x0, bx.y0, bx.x1, bx.y1, e, kernels::min_num(1.5f, e), c}, tc);
    for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
      const float py = static_cast<float>(tc.y0 + y) + 0.5f;
      if (!(c[1] <= py && py < c[3] && b[1] <= py && py < b[3])) continue;
      std::uint32_t* row = tile + y * 16;
      std::int64_t s = 0, t = 0;
      cross.row(py, s, t, tc.cx1);
      walk_row(
          row, xa, xb, s, t,
          [&](std::int64_t x, std::int64_t n) { fill_row_solid(row + x, static_cast<std::size_t>(n), pixel); },
          [&](std::uint32_t* out, std::int64_t x) {
            fill_round_rect_x8(out, static_cast<float>(tc.x0 + x) + 0.5f, py, cmd, radii);
          });
    }
    return true;
  }
#endif
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    span.row = y;
    span.y = static_cast<float>(tc.y0 + y) + 0.5f;
    std::int64_t s = tc.cx1, t = tc.cx1;
    if (iy0 <= span.y && span.y < iy1 && ix1 > ix0) interior(ix0, ix1, tc, s, t);
    shade_edge_span(span, tile, tc.cx0, std::min(s, tc.cx1));
    if (s < t) {
      fill_row_solid(tile + y * 16 + s, static_cast<std::size_t>(t - s), pixel);
      shade_edge_span(span, tile, t, tc.cx1);
    }
  }
  return true;
}

// ---- modes 1 and 2 ----

enum class Gradient { Linear, Radial };

// A gradient's fill of eight centres from (x, y) where its coverage is 1,
// by the widest form the processor has.
struct GradientFill {
  const raster_cmd::RasterCmd& cmd;
  Gradient kind;
  float amp;
  float dx = 1.0f, dy = 0.0f, scale = 1.0f;
  bool avx2 = false, fma = false;

  GradientFill(const raster_cmd::RasterCmd& c, Gradient k, float dither_amplitude) noexcept
      : cmd(c), kind(k), amp(dither_amplitude) {
    if (cmd.primitive == PrimitiveType::LinearGradientRect) {
      dx = cmd.p(0);
      dy = cmd.p(1);
      scale = cmd.p(2);
    }
    avx2 = cpu::has(cpu::kAvx2);
    fma = avx2 && cpu::has(cpu::kFma);
  }

  void operator()(std::uint32_t* out, float x, float y) const noexcept {
#if defined(__x86_64__)
    if (avx2) {
      if (kind == Gradient::Radial) {
        fill_radial_x8(out, x, y, cmd, amp);
      } else if (fma) {
        fill_linear_x8_fma(out, x, y, cmd, dx, dy, scale, amp);
      } else {
        fill_linear_x8(out, x, y, cmd, dx, dy, scale, amp);
      }
      return;
    }
#endif
    if (kind == Gradient::Linear) {
      fill_linear_x4(out, x, y, cmd, dx, dy, scale, amp);
      fill_linear_x4(out + 4, x + 4.0f, y, cmd, dx, dy, scale, amp);
    } else {
      fill_radial_x4(out, x, y, cmd, amp);
      fill_radial_x4(out + 4, x + 4.0f, y, cmd, amp);
    }
  }

  // Blends `count` (a multiple of eight) such pixels over `row` from the
  // centre (x, y).
  void run(std::uint32_t* row, std::int64_t count, float x, float y) const noexcept {
    const auto n = static_cast<std::size_t>(count);
#if defined(__x86_64__)
    if (avx2 && kind == Gradient::Radial) {
      blend_radial_run(row, n, x, y, cmd, amp);
      return;
    }
    if (fma) {
      blend_linear_run_fma(row, n, x, y, cmd, dx, dy, scale, amp);
      return;
    }
#endif
    alignas(32) std::uint32_t px[8];
    for (std::size_t i = 0; i < n; i += 8) {
      (*this)(px, x + static_cast<float>(i), y);
      blend_row_over(row + i, 8, px, 8);
    }
  }
};

// A gradient with a border: pixels whose centres lie a border width and a
// half inside the box's edges (and clear of the corners) take none of the
// border and shade as the plain fill, in runs of eight; the border band,
// the corners and the runs' remainders take the kernel.
void bordered_gradient_runs(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile,
                            const TileCmd& tc, const GradientFill& fill, float bw, float max_radius) {
  const Box bx = box_of(cmd);
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  const float es = bw + 1.5f;
  const float e = kernels::max_num(max_radius, bw) + 1.5f;
  const CrossColumns cross(Cross{kernels::max_num(b[0], bx.x0), kernels::max_num(b[1], bx.y0),
                                 kernels::min_num(b[2], bx.x1), kernels::min_num(b[3], bx.y1), e, es, c},
                           tc);
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    const float py = static_cast<float>(tc.y0 + y) + 0.5f;
    if (!(c[1] <= py && py < c[3] && b[1] <= py && py < b[3])) continue;
    std::uint32_t* row = tile + y * 16;
    std::int64_t s = tc.cx1, t = tc.cx1;
    cross.row(py, s, t, tc.cx1);
    general_pixels(ctx, cmd, row, tc.x0, py, tc.cx0, s);
    const std::int64_t n = (t - s) / 8 * 8;
    if (n > 0) fill.run(row + s, n, static_cast<float>(tc.x0 + s) + 0.5f, py);
    general_pixels(ctx, cmd, row, tc.x0, py, s + n, tc.cx1);
  }
}

// A lit border only colours the border band: inside it, and everywhere
// without a border width, the shape shades as without the flag.
constexpr std::uint32_t kGradientRunFlags = kGradientFlags & ~RasterFlags::kLitBorder;

bool gradient_runs(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc,
                   Gradient kind) {
  if ((cmd.flags & kGradientRunFlags) != 0) return false;
  if (kind == Gradient::Radial &&
      (cmd.primitive != PrimitiveType::RadialGradientRect || !(std::fabs(cmd.p(0)) <= 0.00001f) ||
       !(std::fabs(cmd.p(1)) <= 0.00001f))) {
    return false;
  }
  float m = 0.0f;
  if (!finite_radii(sdf::corner_radii(cmd), m)) return false;
  const float amp = ctx.shade.dither_amplitude;
  const GradientFill fill(cmd, kind, amp);
  const float bw = sdf::border_width(cmd);
  if (bw > 0.0f) {
    bordered_gradient_runs(ctx, cmd, tile, tc, fill, bw, m);
    return true;
  }
  const float e = m > 0.0f ? m + 1.5f : 0.5f;
  const Box bx = box_of(cmd);
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  // The inner rectangle keeps inside both the bounds and the unsnapped box.
  const float ix0 = kernels::max_num(kernels::max_num(b[0], bx.x0) + e, c[0]), iy0 = kernels::max_num(kernels::max_num(b[1], bx.y0) + e, c[1]);
  const float ix1 = kernels::min_num(kernels::min_num(b[2], bx.x1) - e, c[2]), iy1 = kernels::min_num(kernels::min_num(b[3], bx.y1) - e, c[3]);

  const float dx = fill.dx, dy = fill.dy, scale = fill.scale;
  const std::array<float, 4> radii = sdf::corner_radii(cmd);
  alignas(32) std::uint32_t px[8];
#if defined(__x86_64__)
  std::int64_t xa = 0, xb = 0;
  covered_columns(tc, kernels::max_num(b[0], c[0]), kernels::min_num(b[2], c[2]), xa, xb);
  const CrossColumns cross(Cross{kernels::max_num(b[0], bx.x0), kernels::max_num(b[1], bx.y0),
                                 kernels::min_num(b[2], bx.x1), kernels::min_num(b[3], bx.y1), e,
                                 kernels::min_num(1.5f, e), c},
                           tc);
#endif
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    const float py = static_cast<float>(tc.y0 + y) + 0.5f;
    std::uint32_t* row = tile + y * 16;
    std::int64_t s = tc.cx1, t = tc.cx1;
#if defined(__x86_64__)
    // Blocks of eight across the row: the interior fill inside the inner
    // rectangle, else the edge fill, whose coverage is 1 on interior pixels,
    // so both give the kernel's pixels.
    if (fill.avx2) {
      if (!(c[1] <= py && py < c[3] && b[1] <= py && py < b[3])) continue;
      cross.row(py, s, t, tc.cx1);
      walk_row(
          row, xa, xb, s, t,
          [&](std::int64_t x, std::int64_t n) { fill.run(row + x, n, static_cast<float>(tc.x0 + x) + 0.5f, py); },
          [&](std::uint32_t* out, std::int64_t x) {
            const float first = static_cast<float>(tc.x0 + x) + 0.5f;
            if (kind == Gradient::Radial) {
              fill_radial_edge_x8(out, first, py, cmd, amp, radii);
            } else if (fill.fma) {
              fill_linear_edge_x8_fma(out, first, py, cmd, dx, dy, scale, amp, radii);
            } else {
              fill_linear_edge_x8(out, first, py, cmd, dx, dy, scale, amp, radii);
            }
          });
      continue;
    }
#endif
    if (iy0 <= py && py < iy1 && ix1 > ix0) interior(ix0, ix1, tc, s, t);
    general_pixels(ctx, cmd, row, tc.x0, py, tc.cx0, std::min(s, tc.cx1));
    std::int64_t x = s;
    if (t - s >= 8) {
      const std::int64_t n = (t - s) / 8 * 8;
      fill.run(row + s, n, static_cast<float>(tc.x0 + s) + 0.5f, py);
      x += n;
    }
    if (kind == Gradient::Linear) {
      for (; x + 4 <= t; x += 4) {
        fill_linear_x4(px, static_cast<float>(tc.x0 + x) + 0.5f, py, cmd, dx, dy, scale, amp);
        blend_row_over(row + x, 4, px, 4);
      }
    }
    general_pixels(ctx, cmd, row, tc.x0, py, std::min(x, t), t);
    general_pixels(ctx, cmd, row, tc.x0, py, std::max(t, tc.cx0), tc.cx1);
  }
  return true;
}

// ---- blits ----

// The blit's frame rectangle inside the tile: [xs, xe) x [ys, ye).
struct BlitRect {
  std::int64_t xs, ys, xe, ye, xi, yi;
};
BlitRect blit_rect(const raster_cmd::RasterCmd& cmd, const Box& bx, const TileCmd& tc) noexcept {
  const float* c = cmd.clip_bounds;
  const float tx0 = static_cast<float>(tc.x0), ty0 = static_cast<float>(tc.y0);
  return {to_int(std::ceil(kernels::max_num(kernels::max_num(bx.x0, c[0]), tx0))),
          to_int(std::ceil(kernels::max_num(kernels::max_num(bx.y0, c[1]), ty0))),
          to_int(std::floor(kernels::min_num(kernels::min_num(bx.x1, c[2]), static_cast<float>(tc.x0 + tc.tw)))),
          to_int(std::floor(kernels::min_num(kernels::min_num(bx.y1, c[3]), static_cast<float>(tc.y0 + tc.th)))),
          to_int(bx.x0),
          to_int(bx.y0)};
}

struct SourceRect {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};
SourceRect source_rect(const raster_cmd::RasterCmd& cmd) noexcept {
  if (cmd.primitive != PrimitiveType::ImageRect) return {};
  return {cmd.p(7), cmd.p(8), cmd.p(9), cmd.p(10)};
}

std::uint32_t colour_word(const raster_cmd::RasterCmd& cmd) noexcept {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w |= static_cast<std::uint32_t>(cmd.color[i] * kInv65535 * 255.0f + 0.5f) << (8 * i);
  }
  return w;
}

bool glyph_blit(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  const kernels::RasterImage& atlas = ctx.shade.glyph_atlas;
  if (atlas.data == nullptr || atlas.width == 0 || atlas.height == 0) return false;
  if ((cmd.flags & RasterFlags::kSrgbBytes) != 0) return false;
  const Box bx = box_of(cmd);
  if (!(whole(bx.x0) && whole(bx.y0) && whole(bx.x1) && whole(bx.y1))) return false;
  const SourceRect sr = source_rect(cmd);
  const float W = static_cast<float>(atlas.width), H = static_cast<float>(atlas.height);
  if (!(std::fabs((bx.x1 - bx.x0) - (sr.u1 - sr.u0) * W) < 0.001f) ||
      !(std::fabs((bx.y1 - bx.y0) - (sr.v1 - sr.v0) * H) < 0.001f)) {
    return false;
  }
  const float vh = sr.v0 * H, uw = sr.u0 * W;
  if (!near_whole(vh) || !(uw >= 0.0f)) return false;
  const std::int64_t row0 = sat_cast<std::int32_t>(std::round(vh));
  const BlitRect r = blit_rect(cmd, bx, tc);
  const std::uint64_t w = atlas.width, h = atlas.height;
  if (row0 < 0 || !(r.xs < r.xe && r.ys < r.ye) || atlas.len / w < h) return false;
  if (row0 + (r.ye - 1 - r.yi) >= static_cast<std::int64_t>(h) || row0 + (r.ys - r.yi) < 0) return false;
  const auto n = static_cast<std::size_t>(r.xe - r.xs);
  OSLAYER_INVARIANT(n <= 16, "glyph blit wider than its tile");
  const std::uint32_t colour = colour_word(cmd);
  const auto texels = [&](std::int64_t y) { return atlas.data + static_cast<std::size_t>(row0 + y - r.yi) * w; };
  std::uint32_t* dst = tile + (r.xs - tc.x0);

  if (near_whole(uw)) {
    const std::int64_t col = sat_cast<std::int32_t>(std::round(uw)) + (r.xs - r.xi);
    if (col < 0 || static_cast<std::uint64_t>(col) + n > w) return false;
    // Each glyph row is a line of its own in the atlas: ask for all of them
    // before the first is blended, so their misses overlap.
    for (std::int64_t y = r.ys; y < r.ye; ++y) __builtin_prefetch(texels(y) + col);
    for (std::int64_t y = r.ys; y < r.ye; ++y) {
      fill_row_mask(dst + (y - tc.y0) * 16, n, texels(y) + col, n, colour);
    }
    return true;
  }
  // Between two texel columns: each mask byte mixes a texel and its right
  // neighbour.
  const float ux = uw + static_cast<float>(r.xs - r.xi);
  const std::uint64_t k0 = sat_cast<std::uint32_t>(std::floor(ux));
  const std::uint32_t wt =
      std::min(sat_cast<std::uint32_t>(std::floor((ux - static_cast<float>(k0)) * 256.0f + 0.5f)), 256u);
  const std::uint64_t first = sat_cast<std::uint32_t>(std::ceil(uw + 0.5f));
  const std::uint64_t last = sat_cast<std::uint32_t>(std::floor(sr.u1 * W - 0.5f));
  if (k0 < first || k0 + n > last || k0 + n >= w) return false;
  std::uint8_t mask[16];
  for (std::int64_t y = r.ys; y < r.ye; ++y) {
    const std::uint8_t* t = texels(y) + k0;
    for (std::size_t i = 0; i < n; ++i) {
      mask[i] = static_cast<std::uint8_t>(((256 - wt) * t[i] + wt * t[i + 1] + 128) >> 8);
    }
    fill_row_mask(dst + (y - tc.y0) * 16, n, mask, n, colour);
  }
  return true;
}

bool image_blit(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  if ((cmd.flags & kGradientFlags) != 0) return false;
  for (float r : sdf::corner_radii(cmd)) {
    if (!(r == 0.0f)) return false;
  }
  kernels::RasterImage img = ctx.image_atlas;
  if (cmd.primitive == PrimitiveType::ImageRect && cmd.params[2] != 0) {
    const renderer::TextureEntry* e =
        ctx.shade.texture_table != nullptr ? ctx.shade.texture_table->find(cmd.params[2]) : nullptr;
    img = e != nullptr ? kernels::RasterImage{e->pixels, e->len, e->width, e->height} : kernels::RasterImage{};
  }
  if (img.data == nullptr || img.width == 0 || img.height == 0) return false;
  const Box bx = box_of(cmd);
  if (!(whole(bx.x0) && whole(bx.y0) && whole(bx.x1) && whole(bx.y1))) return false;
  for (int i = 0; i < 4; ++i) {
    if (cmd.color[i] != 65535) return false;
  }
  const SourceRect sr = source_rect(cmd);
  const float W = static_cast<float>(img.width), H = static_cast<float>(img.height);
  if (!(std::fabs((bx.x1 - bx.x0) - W * (sr.u1 - sr.u0)) < 0.001f) ||
      !(std::fabs((bx.y1 - bx.y0) - H * (sr.v1 - sr.v0)) < 0.001f) || !near_whole(W * sr.u0) ||
      !near_whole(H * sr.v0)) {
    return false;
  }
  const std::int64_t col0 = sat_cast<std::int32_t>(std::round(W * sr.u0));
  const std::int64_t row0 = sat_cast<std::int32_t>(std::round(H * sr.v0));
  const BlitRect r = blit_rect(cmd, bx, tc);
  if (col0 < 0 || row0 < 0 || !(r.ys < r.ye && r.xs < r.xe)) return false;
  const std::uint64_t w = img.width, h = img.height;
  const auto n = static_cast<std::size_t>(r.xe - r.xs);
  OSLAYER_INVARIANT(n <= 16, "image blit wider than its tile");
  const std::int64_t col = col0 + (r.xs - r.xi);
  if (col < 0 || static_cast<std::uint64_t>(col) + n > w) return false;
  if (row0 + (r.ys - r.yi) < 0 || row0 + (r.ye - 1 - r.yi) >= static_cast<std::int64_t>(h)) return false;
  if (img.len / 4 / w < h) return false;
  std::uint32_t buf[16];
  for (std::int64_t y = r.ys; y < r.ye; ++y) {
    const std::uint8_t* t = img.data + (static_cast<std::size_t>(row0 + y - r.yi) * w + static_cast<std::size_t>(col)) * 4;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t R = t[4 * i], G = t[4 * i + 1], B = t[4 * i + 2], A = t[4 * i + 3];
      if (A == 0) {
        buf[i] = 0;
      } else if (A == 255) {
        buf[i] = 0xFF000000u | (R << 16) | (G << 8) | B;
      } else {
        buf[i] = (A << 24) | (floor255(R * A) << 16) | (floor255(G * A) << 8) | floor255(B * A);
      }
    }
    blend_row_over(tile + (y - tc.y0) * 16 + (r.xs - tc.x0), n, buf, n);
  }
  return true;
}

void coverage_blend(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  const float R = cmd.color[0] * kInv65535, G = cmd.color[1] * kInv65535, B = cmd.color[2] * kInv65535;
  const float A = cmd.color[3] * kInv65535;
  const auto byte = [](float v) { return static_cast<std::uint32_t>(clamp01(v) * 255.0f + 0.5f); };
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    const float py = static_cast<float>(tc.y0 + y) + 0.5f;
    std::uint32_t* row = tile + y * 16;
    for (std::int64_t x = tc.cx0; x < tc.cx1; ++x) {
      const kernels::Rgba s = kernels::sample_image_paint(cmd, static_cast<float>(tc.x0 + x) + 0.5f, py,
                                                          ctx.shade.glyph_atlas, ctx.image_atlas);
      if (!(s.r > 0.0f || s.g > 0.0f || s.b > 0.0f || s.a > 0.0f)) continue;
      const auto f = [A](float v) { return kernels::min_num(kernels::max_num(v * A, 0.0f), 1.0f); };
      const float fr = f(s.r), fg = f(s.g), fb = f(s.b), fa = f(s.a);
      const std::uint32_t d = row[x];
      const float da = static_cast<float>(d >> 24) / 255.0f, dr = static_cast<float>((d >> 16) & 0xFF) / 255.0f;
      const float dg = static_cast<float>((d >> 8) & 0xFF) / 255.0f, db = static_cast<float>(d & 0xFF) / 255.0f;
      row[x] = (byte(fa + da * (1.0f - fa)) << 24) | (byte(R * fr + dr * (1.0f - fr)) << 16) |
               (byte(G * fg + dg * (1.0f - fg)) << 8) | byte(B * fb + db * (1.0f - fb));
    }
  }
}

// ---- mode 3 ----

// Deep inside an outer shadow both error-function differences are exactly
// 1: once an argument's square reaches 20 the exponential is cut to 0, so
// erf is +-1. That holds where every narrowed half size still lies 4.5 / s
// (and a pixel of slack) beyond the centre, and there each pixel is the
// colour at full strength: one pixel for a solid run. `pixel` is 0 where
// the shadow has no such core.
struct ShadowCore {
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::uint32_t pixel = 0;
};
ShadowCore shadow_core(const raster_cmd::RasterCmd& cmd) noexcept {
  ShadowCore core;
  const kernels::ShadowParams sp = kernels::shadow_params(cmd);
  if (!(sp.s > 0.0f) || !std::isfinite(sp.s)) return core;
  float r = 0.0f;
  for (const float v : sp.radii) {
    if (!std::isfinite(v)) return core;
    r = kernels::max_num(r, kernels::shadow_corner_limit(v, sp.hw, sp.hh));
  }
  const float reach = 4.5f / sp.s + 1.0f;
  const float lx = sp.hw - r - reach, ly = sp.hh - r - reach;
  if (!(lx > 0.0f && ly > 0.0f)) return core;
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  const float cx = cmd.center[0], cy = cmd.center[1];
  core.x0 = kernels::max_num(kernels::max_num(cx - lx, b[0]), c[0]);
  core.x1 = kernels::min_num(kernels::min_num(cx + lx, b[2]), c[2]);
  core.y0 = cy - ly;
  core.y1 = cy + ly;
  // The centre lies in the core: the kernel's own pixel there.
  const kernels::Rgba k = kernels::shade_shadow(cmd, cx, cy);
  if (k.a > 0.0f) core.pixel = pack_pixel(k);
  return core;
}

// Outer shadows in runs of eight whose centres all lie inside the bounds and
// the clip, the core as one solid run; in each stretch of a row either side
// of the core the first run that does not fit ends the runs, and the rest
// of the stretch takes the kernel.
bool shadow_runs(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  if ((cmd.flags & (RasterFlags::kInset | RasterFlags::kSrgbBytes | RasterFlags::kEdgeDarken)) != 0) return false;
  const float* b = cmd.bounds;
  const float* c = cmd.clip_bounds;
  const bool avx2 = cpu::has(cpu::kAvx2);
  const ShadowCore core = shadow_core(cmd);
  std::int64_t core_s = tc.cx1, core_t = tc.cx1;
  if (core.pixel != 0 && core.x0 < core.x1) interior(core.x0, core.x1, tc, core_s, core_t);
  alignas(32) std::uint32_t px[8];
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    const float py = static_cast<float>(tc.y0 + y) + 0.5f;
    if (!(c[1] <= py && py < c[3] && b[1] <= py && py < b[3])) continue;
    std::uint32_t* row = tile + y * 16;
    const auto runs = [&](std::int64_t from, std::int64_t to) {
      std::int64_t x = from;
      for (; x + 8 <= to; x += 8) {
        const float first = static_cast<float>(tc.x0 + x) + 0.5f;
        if (!(first >= b[0] && first >= c[0] && first + 7.0f < c[2] && first + 7.0f < b[2])) break;
        if (avx2) {
          shade_shadow_x8(px, first, py, cmd);
        } else {
          shade_shadow_x4(px, first, py, cmd);
          shade_shadow_x4(px + 4, first + 4.0f, py, cmd);
        }
        blend_row_over(row + x, 8, px, 8);
      }
      general_pixels(ctx, cmd, row, tc.x0, py, x, to);
    };
    const bool in_core = core.y0 <= py && py < core.y1;
    const std::int64_t s = in_core ? core_s : tc.cx1, t = in_core ? core_t : tc.cx1;
    runs(tc.cx0, s);
    if (s < t) {
      fill_row_solid(row + s, static_cast<std::size_t>(t - s), core.pixel);
      runs(t, tc.cx1);
    }
  }
  return true;
}



// ---- glass runs (modes 0 and 1) ----

bool glass_runs(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  const std::uint32_t f = cmd.flags;
  constexpr std::uint32_t kBoth = RasterFlags::kGlass | RasterFlags::kGlassBevel;
  constexpr std::uint32_t kStages = RasterFlags::kTopHighlight | RasterFlags::kInset | RasterFlags::kSheen |
                                    RasterFlags::kPointerGlow | RasterFlags::kShimmer | RasterFlags::kSrgbBytes |
                                    RasterFlags::kPointerRipple;
  static_assert(kStages == 0x100B920u);
  if ((f & kBoth) != kBoth || (f & RasterFlags::kDarkRim) != 0 || (f & kStages) != 0) return false;
  if (sdf::border_width(cmd) > 0.0f) return false;
  constexpr std::uint32_t kNoSides = RasterFlags::kDashed | RasterFlags::kLitBorder | RasterFlags::kToneLift;
  if (cmd.primitive == PrimitiveType::RoundRect && cmd.params[1] != 0 && (f & kNoSides) == 0) return false;
  if (ctx.shade.ripple != nullptr && ctx.shade.ripple->active != 0) return false;
  const kernels::BackdropPlanes& b = ctx.backdrop;
  if (b.blurred == nullptr || b.blurred_width == 0 || b.blurred_height == 0 || b.sharp_width == 0 ||
      b.sharp_height == 0 ||
      b.blurred_len < std::max<std::size_t>(b.blurred_width, b.blurred_stride) * b.blurred_height) {
    return false;
  }
  const float* bx = cmd.bounds;
  const float* cl = cmd.clip_bounds;
  const auto run_fits = [&](float px, float last) {
    return px >= bx[0] && px >= cl[0] && last < cl[2] && last < bx[2];
  };
  for (std::int64_t y = tc.cy0; y < tc.cy1; ++y) {
    const float py = static_cast<float>(tc.y0 + y) + 0.5f;
    if (!(cl[1] <= py && py < cl[3] && bx[1] <= py && py < bx[3])) continue;
    std::uint32_t* row = tile + y * 16;
    std::int64_t x = tc.cx0;
    alignas(32) std::uint32_t px8[8];
    for (; x + 8 <= tc.cx1; x += 8) {
      const float px = static_cast<float>(tc.x0 + x) + 0.5f;
      if (!run_fits(px, px + 7.0f)) break;
      glass::shade_glass_x8(px8, px, py, cmd, b, ctx.shade.pointer_pos, ctx.shade.time_secs, ctx.shade.glass_optics,
                            ctx.shade.glass_optics2, ctx.shade.dither_amplitude);
      blend_row_over(row + x, 8, px8, 8);
    }
    for (; x + 4 <= tc.cx1; x += 4) {
      const float px = static_cast<float>(tc.x0 + x) + 0.5f;
      if (!run_fits(px, px + 3.0f)) break;
      glass::shade_glass_x4(px8, px, py, cmd, b, ctx.shade.pointer_pos, ctx.shade.time_secs, ctx.shade.glass_optics,
                            ctx.shade.glass_optics2, ctx.shade.dither_amplitude);
      blend_row_over(row + x, 4, px8, 4);
    }
    general_pixels(ctx, cmd, row, tc.x0, py, x, tc.cx1);
  }
  return true;
}

}  // namespace

bool draw_fast_path(const TileSpanContext& ctx, const raster_cmd::RasterCmd& cmd, std::uint32_t* tile, const TileCmd& tc) {
  const std::uint32_t mode = cmd.shade_mode();
  if ((cmd.flags & (RasterFlags::kTransformed | RasterFlags::kRoundedClip)) != 0) return false;
  // The per-channel blend is how mode 5 draws, not a shortcut: it stays on
  // when the reference route is forced.
  if (mode == ShadeMode::kCoverageImage) {
    coverage_blend(ctx, cmd, tile, tc);
    return true;
  }
  if (ctx.reference_only) return false;
  // Far out the float box no longer holds its edges to the sub-pixel grid,
  // and the kernel's distances and a route's inner rectangles round apart:
  // such commands take the reference route.
  constexpr float kFar = 16384.0f;
  for (const float v : cmd.bounds) {
    if (!(std::fabs(v) <= kFar)) return false;
  }
  switch (mode) {
    case ShadeMode::kRoundRect: return solid_box(ctx, cmd, tile, tc) || glass_runs(ctx, cmd, tile, tc);
    case ShadeMode::kLinearGradient:
      return gradient_runs(ctx, cmd, tile, tc, Gradient::Linear) || glass_runs(ctx, cmd, tile, tc);
    case ShadeMode::kRadialGradient: return gradient_runs(ctx, cmd, tile, tc, Gradient::Radial);
    case ShadeMode::kShadow: return shadow_runs(ctx, cmd, tile, tc);
    case ShadeMode::kGlyphMask: return glyph_blit(ctx, cmd, tile, tc);
    case ShadeMode::kImage: return image_blit(ctx, cmd, tile, tc);
    default: return false;
  }
}

}  // namespace welmo_cpu::tile
