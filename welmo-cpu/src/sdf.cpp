/*
 * Turns one raster command into the premultiplied colour of one pixel: a signed distance, negative
 * inside, gives the coverage, then the brush, glass, lighting and border stages follow. shape_fill
 * and shape_fill_at share one body; the second takes a box distance the caller already has, such
 * as one from span_coverage. What a parameter word means depends on the primitive, so
 * corner_radii, border_fields, second_colour and brush have to agree on one layout. Colours stay
 * straight until the final composition multiplies in alpha, coverage and opacity. The caller's
 * image slot is both input and output: an ImageRect with a texture id overwrites it.
 */
#include "sdf.hpp"

#include <bit>
#include <cmath>
#include <numbers>

#include "glass.hpp"
#include "oslayer/cpu_features.hpp"
#include "welmo-math/scalar.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace welmo_cpu::sdf {
namespace {

namespace cpu = oslayer::cpu_features;
using kernels::clamp01;
using kernels::Rgba;
using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;
using welmo_math::draw_cmd::ShadeMode;

using welmo_math::scalar::kInv65535;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

std::array<float, 4> words(const raster_cmd::RasterCmd& cmd, int at) noexcept {
  return {cmd.p(at), cmd.p(at + 1), cmd.p(at + 2), cmd.p(at + 3)};
}

// Four u16 fractions packed two to a word, low half first.
Rgba colour16(const raster_cmd::RasterCmd& cmd, int at) noexcept {
  // Red and blue sit in the low halves, green and alpha in the high ones: a first word of
  // 0x8000FFFF gives red 1.0 and green 32768 / 65535, just over one half.
  const std::uint32_t lo = cmd.params[at], hi = cmd.params[at + 1];
  return {static_cast<float>(lo & 0xFFFF) * kInv65535, static_cast<float>(lo >> 16) * kInv65535,
          static_cast<float>(hi & 0xFFFF) * kInv65535, static_cast<float>(hi >> 16) * kInv65535};
}

// The flag belongs to the whole command, so its first and second border colours are decoded alike.
Rgba decode8(const raster_cmd::RasterCmd& cmd, std::uint32_t word) noexcept {
  return (cmd.flags & RasterFlags::kSrgbBytes) != 0 ? kernels::srgb_to_linear(word) : kernels::unpack_rgba8(word);
}

// Does not clamp t; callers bring it into 0..1 first, since a value outside would extrapolate
// beyond both colours.
Rgba lerp(const Rgba& a, const Rgba& b, float t) noexcept {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}
float lerp1(float a, float b, float t) noexcept { return a + (b - a) * t; }

// Radius of the quadrant of (x, y): top pair above the centre line, left
// corner left of it.
float quadrant_radius(float x, float y, const std::array<float, 4>& radii) noexcept {
  // Radii run clockwise from the top left: top left, top right, bottom right, bottom left. With y
  // pointing down, a point exactly on a centre line counts as bottom or right.
  return y < 0.0f ? (x < 0.0f ? radii[0] : radii[1]) : (x >= 0.0f ? radii[2] : radii[3]);
}

// The shared tail of every rounded-box distance: q already holds the
// radius; r <= 0 with at most one positive component needs no norm.
float box_tail(float qx, float qy, float r, bool squircle) noexcept {
  // With r = 0 and at most one positive component the full formula reduces to this maximum, so the
  // square roots can be skipped. The negated test also sends a NaN radius here.
  if (!(r > 0.0f) && !(qx > 0.0f && qy > 0.0f)) return kernels::max_num(qx, qy);
  const float ox = kernels::max_num(qx, 0.0f), oy = kernels::max_num(qy, 0.0f);
  float outside = 0.0f;
  // The fourth-power norm makes the corner fuller than a circle: for ox = oy = 3 it gives
  // 162^(1/4), about 3.57, where the circle gives 4.24, so the outline lies further out.
  if (squircle) {
    const float x2 = ox * ox, y2 = oy * oy;
    outside = std::sqrt(std::sqrt(x2 * x2 + y2 * y2));
  } else {
    outside = std::sqrt(ox * ox + oy * oy);
  }
  // One of the first two terms is zero: inside the inner box only the negative maximum counts,
  // beyond it only the norm. For half sizes 10 and r = 4, the point (10, 0) has q = (4, -6) and
  // gives 0 + 4 - 4 = 0, exactly on the edge.
  return kernels::min_num(kernels::max_num(qx, qy), 0.0f) + outside - r;
}

// The unit outward gradient of the rounded-box distance.
Normal box_normal(float x, float y, float hx, float hy, const std::array<float, 4>& radii, bool squircle) noexcept {
  // The same radius limits as in round_box_distance, so that normal and distance describe one
  // outline.
  const float r = kernels::max_num(kernels::min_num(kernels::min_num(quadrant_radius(x, y, radii), hx), hy), 0.0f);
  const float qx = std::fabs(x) - hx + r, qy = std::fabs(y) - hy + r;
  float dx = 0, dy = 0;
  // Within a corner the gradient follows the norm: q itself for the circle, its cubes for the
  // fourth-power norm. Elsewhere the nearer side decides, and a tie goes to the horizontal one.
  // All this is done in the positive quadrant; the signs of x and y are put back at the end.
  if (qx > 0.0f && qy > 0.0f) {
    dx = squircle ? qx * qx * qx : qx;
    dy = squircle ? qy * qy * qy : qy;
  } else if (qx > qy) {
    dx = 1.0f;
  } else {
    dy = 1.0f;
  }
  // Keeps the divisor above zero when corner offsets are so small that their squares underflow.
  const float len = kernels::max_num(std::sqrt(dx * dx + dy * dy), 1e-5f);
  dx /= len;
  dy /= len;
  return {x < 0.0f ? -dx : dx, y < 0.0f ? -dy : dy};
}

float fract_floor(float x) noexcept {
  // fmod keeps the sign of x, so -0.25 stays -0.25 and has to be moved up to 0.75.
  const float f = std::fmod(x, 1.0f);
  return f < 0.0f ? f + 1.0f : f;
}

// fmod into [0, m).
float wrap(float x, float m) noexcept {
  const float f = std::fmod(x, m);
  return f < 0.0f ? f + m : f;
}

// Border words as the command stores them, not yet decoded. has_colour says that the primitive has
// a colour word at all; the word itself may still be zero, which shape_fill_impl reads as no
// colour.
struct BorderFields {
  float width = 0;
  std::uint32_t colour = 0;
  std::uint32_t colour2 = 0;
  bool has_colour = false;
};

// Maps each primitive to the parameter indices of its border; a negative index means the primitive
// has no such field. In a LinearGradientRect words 0 to 2 are the axis and scale, 3 the width, 4
// and 5 the border colours, 6 and 7 the second brush colour and 8 to 11 the radii. Moving one
// field means changing the other readers of that primitive too.
BorderFields border_fields(const raster_cmd::RasterCmd& cmd) noexcept {
  const auto at = [&](int w, int c, int c2) {
    return BorderFields{w < 0 ? 0.0f : cmd.p(w), cmd.params[c], c2 < 0 ? 0u : cmd.params[c2], true};
  };
  switch (cmd.primitive) {
    case PrimitiveType::RoundRect: return at(0, 3, 4);
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::ConicGradientRect: return at(3, 4, 5);
    case PrimitiveType::RadialGradientRect: return at(2, 3, 4);
    case PrimitiveType::Ring: return at(3, 8, 9);
    case PrimitiveType::Polygon: return at(3, 6, 7);
    case PrimitiveType::PatternRect: return at(-1, 5, -1);
    case PrimitiveType::VerticalGradientRect: return at(0, 3, -1);
    case PrimitiveType::Segment: return at(-1, 11, -1);
    case PrimitiveType::QuadCurve:
    case PrimitiveType::CubicCurve: return at(-1, 1, -1);
    default: return {};
  }
}

// The brush colour (straight alpha) of the primitive at (px, py), box
// position (x, y).
Rgba brush(const raster_cmd::RasterCmd& cmd, float px, float py, float x, float y, const kernels::ShadeInputs& in,
           kernels::RasterImage& slot) noexcept {
  const Rgba base{cmd.color[0] * kInv65535, cmd.color[1] * kInv65535, cmd.color[2] * kInv65535,
                  cmd.color[3] * kInv65535};
  const float hx = cmd.half_size[0], hy = cmd.half_size[1];
  switch (cmd.primitive) {
    case PrimitiveType::LinearGradientRect: {
      // The box centre maps to 0.5. With axis (1, 0) and scale 0.01, a box 100 wide runs from 0 at
      // x = -50 to 1 at x = 50, and x = 25 gives 0.75.
      const float t = clamp01((cmd.p(0) * x + cmd.p(1) * y) * cmd.p(2) + 0.5f);
      return lerp(base, colour16(cmd, 6), t);
    }
    case PrimitiveType::RadialGradientRect: {
      // Dividing by the half sizes turns the ellipse inscribed in the box into the unit circle, so
      // one formula serves any aspect ratio.
      const float qx = x * cmd.inv_half_size[0], qy = y * cmd.inv_half_size[1];
      const float fx = cmd.p(0), fy = cmd.p(1);
      float t = 0.0f;
      if (std::fabs(fx) > 1e-5f || std::fabs(fy) > 1e-5f) {
        const float ex = qx - fx, ey = qy - fy;
        const float k = ex * ex + ey * ey;
        // At the focus itself there is no ray to follow, so t stays 0 and the base colour results.
        if (k > 1e-8f) {
          const float b = ex * fx + ey * fy;
          // Larger root s of |f + s e| = 1: how many times the step from focus to pixel fits
          // before the ray meets the unit circle; t is then 1 / s. For focus (0.5, 0) and pixel
          // (0.75, 0), k = 0.0625 and b = 0.125 give s = 2 and t = 0.5, halfway to the rim. The
          // floor at 0 covers a ray that misses the circle, possible when the focus lies outside
          // it.
          const float s = (std::sqrt(kernels::max_num(b * b - k * (fx * fx + fy * fy - 1.0f), 0.0f)) - b) / k;
          t = s > 1e-6f ? kernels::min_num(1.0f / s, 1.0f) : 1.0f;
        }
      } else {
        t = kernels::min_num(std::sqrt(qx * qx + qy * qy), 1.0f);
      }
      return lerp(base, colour16(cmd, 5), t);
    }
    case PrimitiveType::ConicGradientRect: {
      const float vx = px - cmd.p(0), vy = py - cmd.p(1);
      // Angle from the start angle p(2) as a fraction of a turn; wrapping is needed because atan2
      // returns -pi to pi and the start angle shifts that range further.
      const float u = wrap(std::atan2(vy, vx) - cmd.p(2), kTwoPi) / kTwoPi;
      // Half a pixel as a fraction of the circumference at this radius: about 0.008 at 10 pixels.
      // The radius floor avoids a division by zero at the gradient's centre.
      const float w = kernels::min_num(0.5f / (kernels::max_num(std::sqrt(vx * vx + vy * vy), 0.5f) * kTwoPi), 0.25f);
      float t = u;
      if (u < w) {
        t = 0.5f * u / w;
      } else if (u > 1.0f - w) {
        t = 1.0f - 0.5f * (1.0f - u) / w;
      }
      return lerp(base, colour16(cmd, 6), t);
    }
    case PrimitiveType::VerticalGradientRect: {
      // Runs from the top edge to the bottom one; the height counts as at least one pixel so that
      // a flat box does not divide by zero.
      const float t = clamp01((py - (cmd.center[1] - hy)) / kernels::max_num(2.0f * hy, 1.0f));
      return lerp(base, colour16(cmd, 4), t);
    }
    case PrimitiveType::PatternRect: {
      const float period = cmd.p(0), duty = cmd.p(1), dx = cmd.p(2), dy = cmd.p(3);
      // Position along the two turned pattern axes, as fractions of one cell. The shapes below
      // convert back to pixels by multiplying by the period, which keeps their edge ramps one
      // pixel wide when the axis is a unit vector.
      const float fu = fract_floor((y * dx + x * dy) / period);
      const float fv = fract_floor((y * dy - x * dx) / period);
      float t = 0.0f;
      if (cmd.params[4] == 0) {
        // Stripes centred in the cell, period * duty wide. With period 8 and duty 0.5, t is 2.5 at
        // the centre (clamped to 1), 0.5 at 2 pixels from it and -0.5 (clamped to 0) at 3.
        t = (period / 2.0f) * duty - std::fabs(fu - 0.5f) * period + 0.5f;
      } else if (cmd.params[4] == 1) {
        // Distance in pixels to the nearest line of the checkerboard, whose lines lie at 0, half a
        // period and a full period.
        const auto edge = [period](float f) {
          const float pf = period * f;
          return kernels::min_num(kernels::min_num(pf, std::fabs(period / 2.0f - pf)), std::fabs(period - pf));
        };
        float e = kernels::min_num(edge(fu), edge(fv));
        // The sign picks the square: cells where fu and fv fall in different halves get a negative
        // distance and so the second colour, the others keep the base colour.
        if ((fv < 0.5f) != (fu < 0.5f)) e = -e;
        t = 0.5f - e;
      } else {
        // Any other pattern value draws dots, centred in the cell, with radius period / 2 * duty.
        const float ax = (fu - 0.5f) * period, ay = (fv - 0.5f) * period;
        t = (period / 2.0f) * duty - std::sqrt(ax * ax + ay * ay) + 0.5f;
      }
      return lerp(base, colour16(cmd, 6), clamp01(t));
    }
    case PrimitiveType::ImageRect: {
      // Id 0 means the image the caller already put into the slot. Any other id replaces the
      // slot's contents, and an unknown id or absent table clears its data, so a caller must not
      // expect its own image there afterwards.
      const std::uint32_t id = cmd.params[2];
      if (id != 0) {
        const renderer::TextureEntry* e = in.texture_table != nullptr ? in.texture_table->find(id) : nullptr;
        if (e != nullptr) {
          slot = {e->pixels, e->len, e->width, e->height};
        } else {
          slot.data = nullptr;
        }
      }
      // Without pixels the box is painted in its base colour instead of disappearing.
      if (slot.data == nullptr) return base;
      const float u0 = cmd.p(7), v0 = cmd.p(8), u1 = cmd.p(9), v1 = cmd.p(10);
      // p(0) and p(1) scale pixels from the top left corner to 0..1: for a box 200 wide, p(0) =
      // 0.005 spans it exactly. The result then picks a place between the stored texture
      // coordinates, so an atlas region works like a whole image.
      const float ux = clamp01(cmd.p(0) * (px - (cmd.center[0] - hx)));
      const float uy = clamp01(cmd.p(1) * (py - (cmd.center[1] - hy)));
      const bool sized = slot.width != 0 && slot.height != 0;
      const auto u_at = [&](float f) {
        const float u = lerp1(u0, u1, f);
        return sized ? kernels::inset_uv(u, u0, u1, slot.width) : u;
      };
      float v = lerp1(v0, v1, uy);
      if (sized) v = kernels::inset_uv(v, v0, v1, slot.height);
      Rgba texel = kernels::sample_rgba_bilinear(slot, u_at(ux), v);
      if ((cmd.flags & RasterFlags::kChromatic) != 0) {
        // Colour fringes grow with the squared distance from the centre and stop at 0.008 of the
        // box's image span. Red is sampled to the right and blue to the left; green and alpha keep
        // the unshifted sample.
        const float qx = x * cmd.inv_half_size[0], qy = y * cmd.inv_half_size[1];
        const float delta = 0.008f * kernels::min_num(qx * qx + qy * qy, 1.0f);
        texel.r = kernels::sample_rgba_bilinear(slot, u_at(kernels::min_num(ux + delta, 1.0f)), v).r;
        texel.b = kernels::sample_rgba_bilinear(slot, u_at(kernels::max_num(ux - delta, 0.0f)), v).b;
      }
      // The command colour acts as a tint, its alpha included; all factors are still straight.
      return {base.r * texel.r, base.g * texel.g, base.b * texel.b, base.a * texel.a};
    }
    default: return base;
  }
}

struct RowPair {
  float left, right;
};

// The row's two radii, each cut to [0, min(hw, hh)]; NaN gives 0.
RowPair row_radii(float dy, float hw, float hh, const std::array<float, 4>& radii) noexcept {
  const float limit = kernels::min_num(hw, hh);
  // When limit is zero or negative the radius becomes 0, so a degenerate box gets square corners.
  const auto cut = [limit](float r) { return r > 0.0f ? (r < limit ? r : (limit > 0.0f ? limit : 0.0f)) : 0.0f; };
  // The bottom pair is stored right before left, hence the swapped indices.
  return dy < 0.0f ? RowPair{cut(radii[0]), cut(radii[1])} : RowPair{cut(radii[3]), cut(radii[2])};
}

}  // namespace

// Index of the first of four radius words per primitive. A Polygon repeats its single rounding
// value, and primitives not listed have square corners.
std::array<float, 4> corner_radii(const raster_cmd::RasterCmd& cmd) noexcept {
  switch (cmd.primitive) {
    case PrimitiveType::RoundRect:
    case PrimitiveType::ShadowRect: return words(cmd, 5);
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::PatternRect:
    case PrimitiveType::ConicGradientRect: return words(cmd, 8);
    case PrimitiveType::RadialGradientRect: return words(cmd, 7);
    case PrimitiveType::ImageRect: return words(cmd, 3);
    case PrimitiveType::Polygon: {
      const float r = cmd.p(0);
      return {r, r, r, r};
    }
    default: return {0, 0, 0, 0};
  }
}

float border_width(const raster_cmd::RasterCmd& cmd) noexcept { return border_fields(cmd).width; }

// Writes word in either case, zero when the primitive has no border colour. True only says the
// field exists: the word returned with it may be zero.
bool border_colour_word(const raster_cmd::RasterCmd& cmd, std::uint32_t& word) noexcept {
  const BorderFields f = border_fields(cmd);
  word = f.colour;
  return f.has_colour;
}

// The alpha is the upper half of the second of the two words colour16 reads: a colour starting at
// word 6 has its alpha at the top of word 7. Unlike border_colour_word, a false result leaves
// alpha untouched.
bool second_colour_alpha(const raster_cmd::RasterCmd& cmd, std::uint16_t& alpha) noexcept {
  int high_word = 0;
  switch (cmd.primitive) {
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::PatternRect:
    case PrimitiveType::ConicGradientRect: high_word = 7; break;
    case PrimitiveType::RadialGradientRect: high_word = 6; break;
    case PrimitiveType::VerticalGradientRect: high_word = 5; break;
    default: return false;
  }
  alpha = static_cast<std::uint16_t>(cmd.params[high_word] >> 16);
  return true;
}

// The indices have to match those brush passes to colour16, and be one less than those in
// second_colour_alpha.
kernels::Rgba second_colour(const raster_cmd::RasterCmd& cmd) noexcept {
  switch (cmd.primitive) {
    case PrimitiveType::LinearGradientRect:
    case PrimitiveType::PatternRect:
    case PrimitiveType::ConicGradientRect: return colour16(cmd, 6);
    case PrimitiveType::RadialGradientRect: return colour16(cmd, 5);
    case PrimitiveType::VerticalGradientRect: return colour16(cmd, 4);
    default: return {};
  }
}

// Takes a point relative to the box centre and cuts the radius to the smaller half size. For half
// sizes 10 and radius 4, the point (10, 10) gives q = (4, 4) and a distance of 5.66 - 4 = 1.66:
// outside, as the corner is rounded off.
float round_box_distance(float x, float y, float hx, float hy, const std::array<float, 4>& radii,
                         bool squircle) noexcept {
  const float r = kernels::max_num(kernels::min_num(kernels::min_num(quadrant_radius(x, y, radii), hx), hy), 0.0f);
  return box_tail(std::fabs(x) - hx + r, std::fabs(y) - hy + r, r, squircle);
}

// ---- span_coverage -------------------------------------------------------

void span_coverage_128(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                       const std::array<float, 4>& radii, bool squircle) noexcept {
  // out receives eight signed distances, not clamped coverage; the caller still applies the 0.5 -
  // d ramp. The row has one dy, so top or bottom is settled once and the loop only chooses between
  // left and right radius.
  const float dy = y - cy;
  const RowPair pair = row_radii(dy, hw, hh, radii);
  const float ady = std::fabs(dy);
  for (int i = 0; i < 8; ++i) {
    const float dx = (x0 + static_cast<float>(i)) - cx;
    const float r = dx < 0.0f ? pair.left : pair.right;
    const float qx = std::fabs(dx) - hw + r, qy = ady - hh + r;
    // The shortcut of box_tail, repeated here so that a row and a single pixel follow the same
    // formula.
    if (!(r > 0.0f) && !(qx > 0.0f && qy > 0.0f)) {
      out[i] = kernels::max_num(qx, qy);
      continue;
    }
    const float ox = kernels::max_num(qx, 0.0f), oy = kernels::max_num(qy, 0.0f);
    const float x2 = ox * ox, y2 = oy * oy;
    const float n = squircle ? std::sqrt(std::sqrt(x2 * x2 + y2 * y2)) : std::sqrt(x2 + y2);
    out[i] = kernels::min_num(kernels::max_num(qx, qy), 0.0f) + n - r;
  }
}

#if defined(__x86_64__)

// Needs a processor with AVX2. Follows the scalar loop's order of additions, with selects in place
// of its branches; the stores are unaligned, so out only needs room for eight floats.
__attribute__((target("avx2"))) void span_coverage_avx2(float* out, float x0, float y, float cx, float cy, float hw,
                                                        float hh, const std::array<float, 4>& radii,
                                                        bool squircle) noexcept {
  const float dy = y - cy;
  const RowPair pair = row_radii(dy, hw, hh, radii);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 dx = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(x0), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7)),
                                  _mm256_set1_ps(cx));
  const __m256 left = _mm256_cmp_ps(dx, zero, _CMP_LT_OQ);
  const __m256 r = _mm256_blendv_ps(_mm256_set1_ps(pair.right), _mm256_set1_ps(pair.left), left);
  const __m256 qx = _mm256_add_ps(_mm256_sub_ps(_mm256_andnot_ps(sign, dx), _mm256_set1_ps(hw)), r);
  const __m256 qy = _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(std::fabs(dy)), _mm256_set1_ps(hh)), r);
  const __m256 plain = _mm256_max_ps(qx, qy);
  const __m256 both = _mm256_and_ps(_mm256_cmp_ps(qx, zero, _CMP_GT_OQ), _mm256_cmp_ps(qy, zero, _CMP_GT_OQ));
  const bool rounded = pair.left > 0.0f || pair.right > 0.0f;
  // The square roots can be left out only if both radii are zero and no lane lies beyond two sides
  // at once. A single such lane sends all eight through the full formula.
  if (!rounded && _mm256_movemask_ps(both) == 0) {
    _mm256_storeu_ps(out, plain);
    return;
  }
  const __m256 ox = _mm256_max_ps(qx, zero), oy = _mm256_max_ps(qy, zero);
  __m256 n;
  if (squircle) {
    const __m256 x2 = _mm256_mul_ps(ox, ox), y2 = _mm256_mul_ps(oy, oy);
    n = _mm256_sqrt_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x2, x2), _mm256_mul_ps(y2, y2))));
  } else {
    n = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ox, ox), _mm256_mul_ps(oy, oy)));
  }
  const __m256 full = _mm256_sub_ps(_mm256_add_ps(_mm256_min_ps(plain, zero), n), r);
  // Chooses lane by lane what the scalar loop decides by branching: lanes with zero radius that
  // are not diagonal to a corner keep the plain maximum.
  const __m256 take_full = _mm256_or_ps(_mm256_cmp_ps(r, zero, _CMP_GT_OQ), both);
  _mm256_storeu_ps(out, _mm256_blendv_ps(plain, full, take_full));
}

#else

// Keeps the name available on other processors, so the dispatcher below needs no platform test.
void span_coverage_avx2(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                        const std::array<float, 4>& radii, bool squircle) noexcept {
  span_coverage_128(out, x0, y, cx, cy, hw, hh, radii, squircle);
}

#endif

// Fills all eight entries of out on either path, so a caller with a shorter run still has to
// provide the full space.
void span_coverage(float* out, float x0, float y, float cx, float cy, float hw, float hh,
                   const std::array<float, 4>& radii, bool squircle) noexcept {
  if (cpu::has(cpu::kAvx2)) {
    span_coverage_avx2(out, x0, y, cx, cy, hw, hh, radii, squircle);
  } else {
    span_coverage_128(out, x0, y, cx, cy, hw, hh, radii, squircle);
  }
}

// ---- rectangle pairs and polygons ----------------------------------------

float rect_pair_distance(float x, float y, const RectPair& pair) noexcept {
  constexpr float kInv16383 = 1.0f / 16383.0f;
  // A word holds one corner as two 14-bit fractions of the enclosing box, x in the low bits and y
  // above it: 0 is the box's left or top edge, 16383 the opposite one.
  const auto corner = [&](std::uint32_t w, float& cx, float& cy) {
    cx = pair.ox + pair.sx * static_cast<float>(w & 0x3FFFu) * kInv16383;
    cy = pair.oy + pair.sy * static_cast<float>((w >> 14) & 0x3FFFu) * kInv16383;
  };
  // Distance to the rectangle between two consecutive corners. rq is the radius in quarter pixels,
  // so 50 means 12.5; min_radius raises it before the half sizes cap it.
  const auto one = [&](int first, std::uint32_t rq) {
    float ax = 0, ay = 0, bx = 0, by = 0;
    corner(pair.corners[first], ax, ay);
    corner(pair.corners[first + 1], bx, by);
    // Corners that coincide or come in reverse order still give a rectangle one pixel across.
    const float hx = kernels::max_num((bx - ax) / 2.0f, 0.5f), hy = kernels::max_num((by - ay) / 2.0f, 0.5f);
    const float cx = (ax + bx) / 2.0f, cy = (ay + by) / 2.0f;
    const float r =
        kernels::max_num(kernels::min_num(kernels::min_num(kernels::max_num(static_cast<float>(rq) / 4.0f, pair.min_radius), hx), hy), 0.0f);
    return box_tail(std::fabs(x - cx) - hx + r, std::fabs(y - cy) - hy + r, r, pair.squircle);
  };
  const float da = one(0, pair.radius_word & 0x3FFFu);
  const float db = one(2, (pair.radius_word >> 14) & 0x3FFFu);
  const float k = pair.k;
  // Without a blend distance, or with a NaN one, the shape is the plain union; this also keeps k
  // out of the divisor below.
  if (!(k > 1e-4f)) return kernels::min_num(da, db);
  // Smooth union: within k of each other the two distances pull the outline outward. With k = 8,
  // distances 3 and 3 give 3 - 8 / 4 = 1, distances 3 and 7 give 3 - 0.25 * 2 = 2.5, and from a
  // difference of 8 on the minimum is unchanged.
  const float t = kernels::max_num(k - std::fabs(da - db), 0.0f) / k;
  return kernels::min_num(da, db) - t * t * k / 4.0f;
}

// Takes central differences over 1.5 pixels, at the cost of four distance evaluations, so the
// normal also follows the neck between blended rectangles. Where the differences cancel it points
// straight up.
Normal rect_pair_normal(float x, float y, const RectPair& pair) noexcept {
  const float gx = rect_pair_distance(x + 0.75f, y, pair) - rect_pair_distance(x - 0.75f, y, pair);
  const float gy = rect_pair_distance(x, y + 0.75f, pair) - rect_pair_distance(x, y - 0.75f, pair);
  const float len = std::sqrt(gx * gx + gy * gy);
  if (len > 1e-5f) return {gx / len, gy / len};
  return {0.0f, -1.0f};
}

// Folds the plane into one half sector of the regular polygon or star, where a single edge segment
// remains, measures there and turns the normal back. R is the distance from the centre to the
// tips.
PolygonHit polygon_distance(float x, float y, float R, float rounding, float n, float inner, float sin_t,
                            float cos_t) noexcept {
  const float u = x * cos_t + y * sin_t;
  const float v = y * cos_t - x * sin_t;
  // The polygon is first shrunk by A and its distance later reduced by A, which rounds the tips.
  // Tips of a convex polygon stay at R, while its sides move out: for a square with R = 10 and A =
  // 2 from 7.07 to 8 * 0.707 + 2 = 7.66.
  const float A = std::isnan(rounding) ? 0.0f : kernels::max_num(kernels::min_num(rounding, 0.45f * R), 0.0f);
  const float Rr = kernels::max_num(R - A, 0.001f);
  // Half the angle of one sector; fewer than three sides, or a NaN count, is treated as a
  // triangle.
  const float beta = std::numbers::pi_v<float> / (std::isnan(n) ? 3.0f : kernels::max_num(n, 3.0f));
  const float psi = std::atan2(v, u);
  // phi is the angle to the nearest tip, from -beta to beta. Tips lie at beta + 2 k beta, so an
  // unturned square has them at 45, 135, 225 and 315 degrees.
  float m = std::fmod(psi, 2.0f * beta);
  if (m < 0.0f) m += 2.0f * beta;
  const float phi = m - beta;
  const float B = std::sqrt(u * u + v * v);
  // Local coordinates with the tip at the origin: o runs sideways, folded to be positive, and r
  // runs outward along the tip's axis.
  const float o = B * std::sin(std::fabs(phi));
  const float r = B * std::cos(phi) - Rr;
  const float sb = std::sin(beta), cb = std::cos(beta);
  // Radius of the edge's far end relative to the tips. cos(beta) gives the middle of a straight
  // side, hence a regular polygon; a positive inner value gives the notch of a star.
  const float C = inner > 0.0f ? kernels::min_num(kernels::max_num(inner, 0.05f), 0.95f) : cb;
  const float ex = sb * C * Rr, ey = cb * C * Rr - Rr;
  // Nearest point on the segment from the tip to (ex, ey); clamping s keeps it between the two
  // ends.
  const float s = clamp01((o * ex + r * ey) / kernels::max_num(ex * ex + ey * ey, 1e-6f));
  const float wx = o - s * ex, wy = r - s * ey;
  const float G = std::sqrt(wx * wx + wy * wy);
  // Side of the edge by cross product. At the centre o = 0 and r = -Rr, so the test is 0 > -Rr *
  // ex and holds.
  const bool inside = ey * o > r * ex;
  PolygonHit hit;
  hit.d = inside ? -G - A : G - A;
  float across = 0, along = 0;
  if (G > 1e-4f) {
    across = wx / G;
    along = wy / G;
    // The offset w points from the edge to the pixel, which is inward for inner pixels, so it is
    // reversed to stay an outward normal.
    if (inside) {
      across = -across;
      along = -along;
    }
  } else {
    across = v / kernels::max_num(B, 1e-4f);
    along = u / kernels::max_num(B, 1e-4f);
  }
  // Undoes the fold that took the absolute value of phi.
  if (phi < 0.0f) across = -across;
  // Angle of the tip's axis. The local normal is turned by it first and then by the shape's own
  // rotation, the reverse of the steps at the top.
  const float alpha = psi - phi;
  const float ca = std::cos(alpha), sa = std::sin(alpha);
  const float K = along * ca - across * sa;
  const float J = along * sa + across * ca;
  hit.n = {K * cos_t - J * sin_t, K * sin_t + J * cos_t};
  return hit;
}

// ---- the shape fill -------------------------------------------------------

namespace {

// Box normal with every corner radius raised to at least `j`, so the
// refraction bends smoothly round the corners.
Normal raised_normal(float x, float y, float hx, float hy, const std::array<float, 4>& radii, float j,
                     bool squircle) noexcept {
  std::array<float, 4> raised{};
  for (int i = 0; i < 4; ++i) raised[i] = kernels::max_num(radii[i], j);
  return box_normal(x, y, hx, hy, raised, squircle);
}

kernels::Rgba shape_fill_impl(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                              kernels::RasterImage& image_slot, const float* known_d) noexcept;

}  // namespace

kernels::Rgba shape_fill(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                         kernels::RasterImage& image_slot) noexcept {
  return shape_fill_impl(cmd, px, py, in, image_slot, nullptr);
}

// d has to be the round_box_distance of this very pixel. It is ignored for rectangle pairs and
// polygons in their own shade modes, which compute distance and normal themselves.
kernels::Rgba shape_fill_at(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                            kernels::RasterImage& image_slot, float d) noexcept {
  return shape_fill_impl(cmd, px, py, in, image_slot, &d);
}

namespace {

// The stages build on each other: distance and coverage, brush, glass, surface light, highlight
// lines, border colour, composition. known_d may be null, in which case the box distance is
// computed here.
kernels::Rgba shape_fill_impl(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in,
                              kernels::RasterImage& image_slot, const float* known_d) noexcept {
  const std::uint32_t mode = cmd.shade_mode();
  const std::uint32_t flags = cmd.flags;
  const bool squircle = (flags & RasterFlags::kSquircle) != 0;
  const float hx = cmd.half_size[0], hy = cmd.half_size[1];
  const float x = px - cmd.center[0], y = py - cmd.center[1];
  const std::array<float, 4> radii = corner_radii(cmd);

  float d = 0.0f;
  bool own_normal = false;
  Normal n;
  // A rectangle pair travels in words the vertical gradient leaves free: 1 for the blend distance,
  // 2 for both radii and 6 to 9 for the corners. Width, border colour and second colour keep their
  // places.
  if (mode == ShadeMode::kRectPair && cmd.primitive == PrimitiveType::VerticalGradientRect) {
    RectPair pair;
    pair.ox = cmd.center[0] - hx;
    pair.oy = cmd.center[1] - hy;
    pair.sx = kernels::max_num(2.0f * hx, 1.0f);
    pair.sy = kernels::max_num(2.0f * hy, 1.0f);
    for (int i = 0; i < 4; ++i) pair.corners[i] = cmd.params[6 + i];
    pair.k = cmd.p(1);
    pair.radius_word = cmd.params[2];
    pair.squircle = squircle;
    d = rect_pair_distance(px, py, pair);
    n = rect_pair_normal(px, py, pair);
    own_normal = true;
  } else if (mode == ShadeMode::kPolygon && cmd.primitive == PrimitiveType::Polygon) {
    // p(3) is left out of the arguments because it holds the border width; p(4) and p(5) are the
    // sine and cosine of the rotation.
    const PolygonHit hit =
        polygon_distance(x, y, kernels::min_num(hx, hy), cmd.p(0), cmd.p(1), cmd.p(2), cmd.p(4), cmd.p(5));
    d = hit.d;
    n = hit.n;
    own_normal = true;
  } else {
    d = known_d != nullptr ? *known_d : round_box_distance(x, y, hx, hy, radii, squircle);
  }
  // One-pixel ramp centred on the outline: d = -0.5 gives 1, d = 0 gives 0.5 and d = 0.5 gives 0.
  const float cov = clamp01(0.5f - d);
  // Leaves before the brush runs, so uncovered pixels cost no texture lookup and do not touch the
  // image slot.
  if (!(cov > 0.0f)) return {};

  Rgba c = brush(cmd, px, py, x, y, in, image_slot);
  if ((flags & RasterFlags::kDither) != 0) {
    // One noise value for all three channels changes brightness but not hue; alpha stays as it is.
    const float delta = in.dither_amplitude * 1.5f * (kernels::ign(px, py) - 0.5f);
    c.r = clamp01(c.r + delta);
    c.g = clamp01(c.g + delta);
    c.b = clamp01(c.b + delta);
  }

  const BorderFields bf = border_fields(cmd);
  const float bw = bf.width;
  // Pixels inside the outline from here on; the outer half of the edge ramp counts as depth 0.
  const float depth = kernels::max_num(-d, 0.0f);
  const bool lit = (flags & RasterFlags::kLitBorder) != 0;
  const bool bevel = (flags & RasterFlags::kGlass) != 0 && (flags & RasterFlags::kGlassBevel) != 0;

  // Glass shows the backdrop; without one it is an ordinary fill.
  // Plain fills skip the glass inputs: reading them costs per pixel.
  const glass::Planes planes((flags & RasterFlags::kGlass) != 0 ? in.backdrop : nullptr);
  const bool glass_on = planes.ready();
  // bevel is only what the command asks for, glass_bevel also needs a backdrop. Stages that need
  // glass data test the second; the dark rim below uses the first.
  const bool glass_bevel = glass_on && bevel;
  // The pointer glint reads optics.bevel even on a shape without glass, which is why that flag
  // alone loads the optics.
  const glass::Optics optics = (flags & (RasterFlags::kGlass | RasterFlags::kPointerSpecular)) != 0
                                   ? glass::sanitize(in.glass_optics, in.glass_optics2)
                                   : glass::Optics{};
  const bool lit_bevel = glass_bevel && optics.fresnel > 0.0f;
  const float sigma = optics.softness;
  glass_light::Falloffs e;
  if (lit_bevel) e = glass_light::rim_falloffs(depth, sigma);

  // The outward normal, where a stage below reads it.
  if (!own_normal) {
    const bool edge_lit =
        (flags & (RasterFlags::kLitBorder | RasterFlags::kInset | RasterFlags::kPointerGlow)) != 0 || glass_bevel;
    const bool top = (flags & RasterFlags::kTopHighlight) != 0 && !lit;
    // Limits the normal to pixels where it can have an effect. The inset line ends at depth bw +
    // 1.75 and the top highlight at 1.75, within the limits 2 + bw and 2.5; a wider band below
    // needs a wider limit here. Other pixels keep the initial n.
    if ((edge_lit && depth <= 2.0f + bw) || (top && depth <= 2.5f) || (glass_bevel && depth < optics.bevel) ||
        (lit_bevel && (e.e1 + e.e2 + e.e3) * optics.fresnel > 1e-4f)) {
      n = box_normal(x, y, hx, hy, radii, squircle);
    }
  }

  glass::Material mat;
  if (glass_on) {
    const float Jp = glass_light::rim_width(optics.bevel, hx, hy, (flags & RasterFlags::kClearGlass) != 0);
    // Refraction uses its own normal with enlarged corner radii, while n keeps the true outline
    // for the lighting further down.
    Normal nr = own_normal ? n : raised_normal(x, y, hx, hy, radii, Jp, squircle);
    float ripple = 1.0f;
    // Press ripple (dormant: nothing activates it) or the pointer ripple.
    const bool press = in.ripple != nullptr && (in.ripple->active & 0xFF) != 0;
    if (glass_bevel && (press || (flags & RasterFlags::kPointerRipple) != 0)) {
      float amp = press ? in.ripple->strength : 0.45f;
      const float tau = press ? in.ripple->time : in.time_secs;
      if (amp > 1e-4f) {
        amp = kernels::min_num(amp, 1.0f);
        float ox = cmd.center[0], oy = cmd.center[1];
        if (press) {
          ox = in.ripple->origin[0];
          oy = in.ripple->origin[1];
        } else {
          // Each axis falls back to the shape's centre by itself when its pointer coordinate is
          // negative or NaN.
          if (in.pointer_pos.x >= 0.0f) ox = in.pointer_pos.x;
          if (in.pointer_pos.y >= 0.0f) oy = in.pointer_pos.y;
        }
        const float vx = px - ox, vy = py - oy;
        const float len2 = vx * vx + vy * vy;
        const float rho = kernels::max_num(std::sqrt(len2), 1e-4f);
        // Weakest right at the origin and recovering with distance on a scale of 44 pixels, since
        // 1936 is 44 squared.
        ripple = 1.0f - 1.45f * amp * kernels::fast_exp_neg(len2 / 1936.0f);
        // Dividing by rho makes k * (vx, vy) a push along the ray from the origin, independent of
        // its length. In the phase, rings are 2 pi / 0.45, about 14 pixels, apart and move outward
        // at 10 / 0.45, about 22 pixels per unit of tau.
        const float k = amp * std::sin(-10.0f * tau + 0.45f * rho) * kernels::fast_exp_neg(0.035f * rho) * 0.14f / rho;
        const auto bend = [&](Normal m) {
          const float bx = m.x + k * vx, by = m.y + k * vy;
          const float l = kernels::max_num(std::sqrt(bx * bx + by * by), 1e-4f);
          return Normal{bx / l, by / l};
        };
        // Both normals are bent alike, so rim light and refraction ripple together.
        n = bend(n);
        nr = bend(nr);
      }
    }
    glass::MaterialIn mi;
    mi.flags = flags;
    mi.pixel = {px, py};
    mi.p = {x, y};
    mi.inv_half = {cmd.inv_half_size[0], cmd.inv_half_size[1]};
    mi.hx = hx;
    mi.hy = hy;
    mi.depth = depth;
    mi.n = {nr.x, nr.y};
    mi.ripple = ripple;
    mi.brush = c;
    mat = glass::material(mi, optics, planes);
    // The brush went into the material as an input, so its result is complete and opaque; the
    // brush's own alpha must not be applied again.
    c = {mat.colour.r, mat.colour.g, mat.colour.b, 1.0f};
    // Glass without a bevel gets this fine noise in any case, bevelled glass only with the grain
    // flag, which adds its own noise on top.
    if (!bevel || (flags & RasterFlags::kGrain) != 0) {
      const float delta = (kernels::ign(px, py) - 0.5f) * 0.012f;
      c.r = clamp01(c.r + delta);
      c.g = clamp01(c.g + delta);
      c.b = clamp01(c.b + delta);
    }
  }
  if ((flags & RasterFlags::kGrain) != 0) {
    // Offset lookups give each channel its own noise, so this grain is coloured, unlike the shared
    // noise above.
    c.r = clamp01(c.r + 0.016f * (kernels::ign(px, py) - 0.5f));
    c.g = clamp01(c.g + 0.016f * (kernels::ign(px + 17.0f, py + 9.0f) - 0.5f));
    c.b = clamp01(c.b + 0.016f * (kernels::ign(px + 31.0f, py + 23.0f) - 0.5f));
  }
  // Lit bevelled glass gets its darkening inside lit_bevel through lb.edge_darken. Stopping at
  // depth 10 leaves no visible step, as the term has fallen to about 0.08 * e^-3.5 = 0.0024, less
  // than one step of 8-bit colour.
  if ((flags & RasterFlags::kEdgeDarken) != 0 && !glass_bevel && depth < 10.0f) {
    const float k = 1.0f - 0.08f * kernels::fast_exp_neg(0.35f * depth);
    c.r *= k;
    c.g *= k;
    c.b *= k;
  }

  // Pointer glow lights the fill and, below, the border.
  float glow = 0.0f;
  if ((flags & RasterFlags::kPointerGlow) != 0) {
    // Glow radius from the larger half size, held between 56 and 180 pixels: a half size of 100
    // gives 90, one of 20 gives 56.
    const float s = kernels::min_num(kernels::max_num(0.9f * kernels::max_num(hx, hy), 56.0f), 180.0f);
    const float vx = in.pointer_pos.x - px, vy = in.pointer_pos.y - py;
    glow = kernels::fast_exp_neg((vx * vx + vy * vy) / (s * s));
    c.r = clamp01(c.r + glow * 0.085f);
    c.g = clamp01(c.g + glow * 0.095f);
    c.b = clamp01(c.b + glow * 0.115f);
  }

  // A negative or non-finite coordinate on either axis means there is no pointer.
  const bool pointer_valid = std::isfinite(in.pointer_pos.x) && std::isfinite(in.pointer_pos.y) &&
                             in.pointer_pos.x >= 0.0f && in.pointer_pos.y >= 0.0f;
  // Relies on the material stage having filled mat: lit_bevel implies glass_on, so bk, Jp and
  // z_rim are set by now. The falloffs e are handed over as already computed.
  if (lit_bevel) {
    glass_light::LitBevel lb;
    lb.c = {c.r, c.g, c.b};
    lb.bk = mat.bk;
    lb.depth = depth;
    lb.Jp = mat.Jp;
    lb.T = optics.bevel;
    lb.sigma = sigma;
    lb.fresnel = optics.fresnel;
    lb.n = {n.x, n.y};
    lb.p = {x, y};
    lb.inv_half = {cmd.inv_half_size[0], cmd.inv_half_size[1]};
    lb.pixel = {px, py};
    lb.center = {cmd.center[0], cmd.center[1]};
    lb.pointer_valid = pointer_valid;
    lb.pointer = {in.pointer_pos.x, in.pointer_pos.y};
    // -1 marks the glow as switched off, which differs from a glow of 0 far from the pointer.
    lb.pointer_glow = (flags & RasterFlags::kPointerGlow) != 0 ? glow : -1.0f;
    lb.hx = hx;
    lb.hy = hy;
    // Measured on the command's own colour, not on c, so the value is the same over the whole
    // shape, gradients included.
    const Rgba base{cmd.color[0] * kInv65535, cmd.color[1] * kInv65535, cmd.color[2] * kInv65535, 0.0f};
    lb.brush_luma = glass_light::luma709({base.r, base.g, base.b});
    lb.e = e;
    lb.z_rim = mat.z_rim;
    lb.time = in.time_secs;
    lb.iridescent = (flags & RasterFlags::kIridescent) != 0;
    lb.pointer_specular = (flags & RasterFlags::kPointerSpecular) != 0;
    lb.edge_caustic = (flags & RasterFlags::kEdgeCaustic) != 0;
    lb.edge_darken = (flags & RasterFlags::kEdgeDarken) != 0;
    lb.reflect = planes.blurred_present();
    // The rim reflects the light around the card, blurred: the sharp
    // backdrop would put a legible copy of the controls beside the card
    // inside its rim.
    const glass_light::C3 lc =
        glass_light::lit_bevel(lb, [&](float sx, float sy) { return planes.blurred(sx, sy); });
    c = {lc.r, lc.g, lc.b, c.a};
  } else if ((flags & RasterFlags::kPointerSpecular) != 0) {
    const float gl = glass_light::glint({x, y}, depth, optics.bevel, in.time_secs);
    c.r = clamp01(c.r + gl);
    c.g = clamp01(c.g + gl);
    c.b = clamp01(c.b + gl);
  }
  if ((flags & RasterFlags::kToneLift) != 0 && glass_bevel) {
    float t = 0.35f;
    if (cmd.primitive == PrimitiveType::VerticalGradientRect) {
      t = 0.16f;
    } else if (cmd.primitive == PrimitiveType::RoundRect) {
      // A RoundRect may bring its own strength in p(1); values that are not finite or not above
      // 0.001 fall back to 0.35, and 1.5 is the ceiling.
      const float v = cmd.p(1);
      t = std::isfinite(v) && v > 0.001f ? kernels::min_num(v, 1.5f) : 0.35f;
    }
    if (pointer_valid) {
      const float s = kernels::min_num(kernels::max_num(1.15f * kernels::max_num(hx, hy), 48.0f), 220.0f);
      const float vx = in.pointer_pos.x - px, vy = in.pointer_pos.y - py;
      // Scales the lift from 0.65 far from the pointer to about 1.25 right under it.
      t *= 0.65f + 0.6f * kernels::fast_exp_neg((vx * vx + vy * vy) / (s * s));
    }
    const glass_light::C3 lc = glass_light::tone_lift({c.r, c.g, c.b}, t);
    c = {lc.r, lc.g, lc.b, c.a};
  }

  const Rgba c2 = bf.colour2 != 0 ? decode8(cmd, bf.colour2) : Rgba{};
  // Inner top line, else the top highlight.
  if ((flags & RasterFlags::kInset) != 0) {
    const float s1 = clamp01(0.5f - (d + bw)), s2 = clamp01(0.5f - (d + bw + 1.25f));
    const float band = kernels::min_num(kernels::max_num(s1 - s2, 0.0f), 1.0f);
    const float up = kernels::min_num(kernels::max_num(-n.y, 0.0f), 1.0f);
    const float k = up * band * c2.a;
    c = {lerp1(c.r, c2.r, k), lerp1(c.g, c2.g, k), lerp1(c.b, c2.b, k), lerp1(c.a, 1.0f, k)};
  } else if ((flags & RasterFlags::kTopHighlight) != 0 && !lit && d < 0.0f) {
    float m = 0.0f;
    for (float r : radii) m = kernels::max_num(m, r);
    float k = 0.0f;
    // Boxes with practically square corners use a plain row test, which for a pixel-aligned top
    // edge takes just the first row (centre at 0.5, the next at 1.5). Rounded ones fade by normal
    // and depth to follow the curve.
    if (m <= 0.5f) {
      if (py - (cmd.center[1] - hy) <= 1.25f) k = 0.07f;
    } else {
      k = 0.07f * kernels::smoothstep01(clamp01(-n.y)) * kernels::smoothstep01(clamp01(1.0f - depth / 1.75f));
    }
    if (k > 0.0f) c = {lerp1(c.r, 1.0f, k), lerp1(c.g, 1.0f, k), lerp1(c.b, 1.0f, k), lerp1(c.a, 1.0f, k)};
  }

  const Rgba border0 = bf.colour != 0 ? decode8(cmd, bf.colour) : Rgba{};
  const float t_secs = in.time_secs;
  if ((flags & RasterFlags::kShimmer) != 0) {
    // Measured from the border's inner edge, with a bright narrow falloff and a faint wide one
    // added together.
    const float e = kernels::max_num(-(d + bw), 0.0f);
    const float g1 = 0.14f * kernels::fast_exp_neg(0.55f * e), g2 = 0.06f * kernels::fast_exp_neg(0.16f * e);
    Rgba target{clamp01(1.25f * c.r + 0.18f), clamp01(1.25f * c.g + 0.26f), clamp01(1.25f * c.b + 0.36f), 1.0f};
    // A visible border lends the shimmer its colour; otherwise the target is a brighter, bluer
    // version of the fill.
    if (bf.has_colour && bf.colour != 0 && border0.a > 0.01f) target = border0;
    // Two slow sines around 0.9 keep the wave between 0.8 and 1.0, so the shimmer pulses without
    // going out.
    const float wave = 0.03f * std::sin(4.8f * t_secs + 0.7f) + 0.07f * std::sin(2.4f * t_secs) + 0.9f;
    const float k = kernels::min_num(kernels::max_num(wave * (g1 + g2), 0.0f), 0.35f) * cov;
    c = {lerp1(c.r, target.r, k), lerp1(c.g, target.g, k), lerp1(c.b, target.b, k), lerp1(c.a, 1.0f, k)};
  }
  if ((flags & RasterFlags::kSheen) != 0) {
    const float band =
        kernels::min_num(kernels::max_num(clamp01(0.5f - (d + bw)) - clamp01(0.5f - (d + bw + 2.25f)), 0.0f), 1.0f);
    // A lobe turning round the shape at 2.2 radians per second, one turn in about 2.9 seconds. The
    // sixth power below narrows it: w = 0.5 leaves only 1/64. The other term keeps a faint pulsing
    // ring all the way round.
    const float w = clamp01(0.5f * std::cos(std::atan2(y, x) - 2.2f * t_secs) + 0.5f);
    const float w2 = w * w;
    const float k = band * ((0.1f * std::sin(3.0f * t_secs) + 0.9f) * 0.22f + 0.12f * (w2 * w2 * w2));
    c = {lerp1(c.r, 0.345098f, k), lerp1(c.g, 0.650980f, k), lerp1(c.b, 1.0f, k), lerp1(c.a, 1.0f, k)};
  }

  // Border colour, lit from the top left and by the pointer.
  Rgba border = border0;
  if (lit) {
    // An edge facing up gets 0.85^2 = 0.72 of the first border colour, and one facing down gets
    // the second colour alone, as t is clamped to 0 there.
    const float t = clamp01(-0.85f * n.y - 0.25f * n.x);
    border = lerp(c2, border0, t * t);
  }
  if (glow > 0.0f) {
    const float vx = in.pointer_pos.x - px, vy = in.pointer_pos.y - py;
    // Cosine between the outward normal and the direction to the pointer, so only border parts
    // that face the pointer light up; squaring softens the transition.
    const float f = clamp01((vx * n.x + vy * n.y) / kernels::max_num(std::sqrt(vx * vx + vy * vy), 1e-4f));
    const float k = glow * f * f;
    border = {kernels::min_num(border.r + k * 0.32f, 1.0f), kernels::min_num(border.g + k * 0.38f, 1.0f),
              kernels::min_num(border.b + k * 0.48f, 1.0f), kernels::min_num(border.a + k * 0.28f, 1.0f)};
  }

  // Composition.
  const float o = cmd.opacity;
  // The fill covers the shape and the border lies over its outer band: the
  // fill shows with what the border leaves of the shape's coverage (cov - kb,
  // not (1 - kb) cov, which counted the border's and the fill's share of an
  // edge pixel twice and let the fill bleed past the border's outer edge).
  const auto with_border = [&](float k) {
    // Example for an edge pixel with cov = 0.5, k = 0.5 and an opaque border: kb = 0.5 leaves f =
    // 0, so the pixel shows border only, at alpha 0.5.
    const float kb = k * border.a;
    const float f = kernels::max_num(cov - kb, 0.0f) * c.a;
    return Rgba{(c.r * f + border.r * kb) * o, (c.g * f + border.g * kb) * o, (c.b * f + border.b * kb) * o,
                kernels::min_num(kb + f, 1.0f) * o};
  };
  const std::uint32_t side_word = cmd.params[1];
  // With these flags a RoundRect either reads word 1 as something else, as the dash length or lift
  // strength, or needs its uniform border, so the word must not be taken for side widths.
  constexpr std::uint32_t kNoSides =
      RasterFlags::kDashed | RasterFlags::kLitBorder | RasterFlags::kInset | RasterFlags::kToneLift;
  // Returns before the dark rim and the uniform border, so neither applies to a box with side
  // widths.
  if (cmd.primitive == PrimitiveType::RoundRect && side_word != 0 && (flags & kNoSides) == 0) {
    // One byte per side in half pixels, from the low byte up: top, right, bottom, left. A byte of
    // 3 means 1.5 pixels.
    const float top = static_cast<float>(side_word & 0xFF) / 2.0f;
    const float right = static_cast<float>((side_word >> 8) & 0xFF) / 2.0f;
    const float bottom = static_cast<float>((side_word >> 16) & 0xFF) / 2.0f;
    const float left = static_cast<float>(side_word >> 24) / 2.0f;
    // The inner box moves away from the thicker side: left 4 and right 0 shift it 2 pixels to the
    // right and take 2 from its half width.
    const float mx = (left - right) / 2.0f, my = (top - bottom) / 2.0f;
    const float ihx = kernels::max_num(hx - (left + right) / 2.0f, 0.0f);
    const float ihy = kernels::max_num(hy - (top + bottom) / 2.0f, 0.0f);
    // Each inner radius shrinks by the wider of its two adjoining sides and ends as a square
    // corner at 0.
    const std::array<float, 4> inner = {
        kernels::max_num(radii[0] - kernels::max_num(top, left), 0.0f), kernels::max_num(radii[1] - kernels::max_num(top, right), 0.0f),
        kernels::max_num(radii[2] - kernels::max_num(bottom, right), 0.0f), kernels::max_num(radii[3] - kernels::max_num(bottom, left), 0.0f)};
    const float d_in = round_box_distance(x - mx, y - my, ihx, ihy, inner, squircle);
    // The border's share is what the outer shape covers and the inner box does not, so a side of
    // width 0 shows no border.
    return with_border(clamp01(cov - clamp01(0.5f - d_in)));
  }
  // The rim darkens the outermost pixel even without a border width; the
  // ring inside it needs one.
  if ((flags & RasterFlags::kDarkRim) != 0) {
    // Splits the coverage by depth: rim for the outermost pixel, ring for the bw pixels after it,
    // and c1 for everything within the rim.
    const float c1 = clamp01(0.5f - (d + 1.0f)), cc2 = clamp01(0.5f - (d + 1.0f + bw));
    const float rim = kernels::min_num(kernels::max_num(cov - c1, 0.0f), 1.0f);
    const float ring = kernels::min_num(kernels::max_num(c1 - cc2, 0.0f), 1.0f);
    const float kb = border.a * ring;
    const float f = (1.0f - kb) * c.a * c1;
    const float luma = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    // On a bevel the rim strength depends on the fill, from 0.18 on white to 0.34 on black;
    // otherwise it is a fixed 0.7.
    const float m = bevel ? 0.18f + 0.16f * clamp01(1.0f - luma) : 0.7f;
    // The rim adds to alpha but not to the colour sums, which in premultiplied form means black.
    const float alpha = clamp01(kernels::min_num(kb + f, 1.0f) + rim * m);
    return {(c.r * f + border.r * kb) * o, (c.g * f + border.g * kb) * o, (c.b * f + border.b * kb) * o, alpha * o};
  }
  if (bw > 0.0f) {
    // Coverage of the shape minus that of the shape moved inward by bw. For bw = 2, d = -1 gives 1
    // - 0 = 1, while d = 0 and d = -2 both give 0.5, the soft outer and inner edges.
    float k = clamp01(cov - clamp01(0.5f - (d + bw)));
    if ((flags & RasterFlags::kDashed) != 0) {
      float dash = 6.0f, period = 10.0f;
      if (cmd.primitive == PrimitiveType::RoundRect) {
        // Dash length in p(1) and gap in p(2); a value below one pixel or not finite is replaced
        // by 6 or 4, so the period is at least 2 and can be divided by.
        const auto valid = [](float v, float fallback) { return std::isfinite(v) && v >= 1.0f ? v : fallback; };
        dash = valid(cmd.p(1), 6.0f);
        period = dash + valid(cmd.p(2), 4.0f);
      }
      // Approximates the way along the outline by the angle's share of the box perimeter: with
      // half sizes of 50, a quarter turn is 100 of 400 pixels. Dashes are thus evenly spaced by
      // angle, not by true length.
      float s = wrap(std::atan2(y, x), kTwoPi) / kTwoPi * (4.0f * (hx + hy));
      s = s - std::floor(s / period) * period;
      // Signed distance to the nearest dash end, negative on the dash. With dash 6 and period 10,
      // s = 3 gives -3 and full colour, s = 6 gives 0 and one half, and s = 8 gives 2 and nothing.
      const float e = s <= dash ? kernels::max_num(-s, s - dash) : kernels::min_num(s - dash, period - s);
      k *= clamp01(0.5f - e);
    }
    return with_border(k);
  }
  // No border: premultiplied by alpha and coverage, then by opacity; the
  // fast paths multiply in this order too.
  return {c.r * c.a * cov * o, c.g * c.a * cov * o, c.b * c.a * cov * o, c.a * cov * o};
}

}  // namespace
}  // namespace welmo_cpu::sdf
