// Strokes and curves of the shading kernel: segments with caps and dashes,
// rings, arcs and ellipses, quadratic and cubic curves, and the lights a
// stroke may carry (pointer glow, shimmer, sheen).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels.hpp"
#include "sdf.hpp"

namespace welmo_cpu::kernels {
namespace {

using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;

// Just under two pi, so that a full sweep which lost a little to rounding still counts as closed
// and gets no end edges.
constexpr float kFullSweep = 6.2830853f;
constexpr std::uint32_t kLightFlags = RasterFlags::kSheen | RasterFlags::kPointerGlow | RasterFlags::kShimmer;

Rgba decode8(const raster_cmd::RasterCmd& cmd, std::uint32_t word) noexcept {
  return (cmd.flags & RasterFlags::kSrgbBytes) != 0 ? srgb_to_linear(word) : unpack_rgba8(word);
}

// Coverage factor of the hairline rule: below one pixel a stroke fades.
float width_fade(float w) noexcept { return w < 1.0f ? std::max(w, 0.0f) : 1.0f; }

struct Pt {
  float x = 0, y = 0;
};
Pt operator-(Pt a, Pt b) noexcept { return {a.x - b.x, a.y - b.y}; }
Pt operator+(Pt a, Pt b) noexcept { return {a.x + b.x, a.y + b.y}; }
Pt operator*(Pt a, float k) noexcept { return {a.x * k, a.y * k}; }
float dot(Pt a, Pt b) noexcept { return a.x * b.x + a.y * b.y; }
float len(Pt a) noexcept { return std::sqrt(dot(a, a)); }

Pt point(const raster_cmd::RasterCmd& cmd, int at) noexcept { return {cmd.p(at), cmd.p(at + 1)}; }
bool is(const raster_cmd::RasterCmd& cmd, PrimitiveType t) noexcept { return cmd.primitive == t; }

// The stroke's premultiplied colour with alpha factor f, or what the lights
// make of it.
Rgba finish(const raster_cmd::RasterCmd& cmd, Rgba c, float f, float px, float py, float d, float cov, Pt n,
            const ShadeInputs& in) noexcept {
  // The lights expect a premultiplied colour, so the factor goes in before they run.
  Rgba out{c.r * f, c.g * f, c.b * f, f};
  if ((cmd.flags & kLightFlags) != 0) {
    apply_stroke_lights(cmd, px, py, d, cov, n.x, n.y, in.pointer_pos, in.time_secs, out);
  }
  return out;
}

Pt cubic_at(const Pt* P, float t) noexcept {
  const float u = 1.0f - t;
  return P[0] * (u * u * u) + P[1] * (3.0f * u * u * t) + P[2] * (3.0f * u * t * t) + P[3] * (t * t * t);
}
// First derivative of cubic_at by t; cubic_closest needs it and the second derivative for its
// Newton steps.
Pt cubic_d1(const Pt* P, float t) noexcept {
  const float u = 1.0f - t;
  return (P[1] - P[0]) * (3.0f * u * u) + (P[2] - P[1]) * (6.0f * u * t) + (P[3] - P[2]) * (3.0f * t * t);
}
Pt cubic_d2(const Pt* P, float t) noexcept {
  const float u = 1.0f - t;
  return (P[2] - P[1] * 2.0f + P[0]) * (6.0f * u) + (P[3] - P[2] * 2.0f + P[1]) * (6.0f * t);
}

// Bilinear read of the blurred backdrop at frame position (px, py); black
// when the plane is too short for its stated size.
Rgba backdrop_at(const BackdropPlanes& b, float px, float py) noexcept {
  // The last row only has to reach the width, not the full stride. The caller must have ruled out
  // a zero height, since height - 1 would wrap round.
  const std::size_t need = b.blurred_stride * (b.blurred_height - 1) + b.blurred_width;
  if (b.blurred_len < need) return {};
  const float ws = static_cast<float>(b.sharp_width), hs = static_cast<float>(b.sharp_height);
  // The position is held half a pixel inside the frame, then scaled to 0..1, because the blurred
  // plane may have another size than the frame.
  const float u = clamp01(std::clamp(px, 0.5f, std::max(ws - 0.5f, 0.5f)) / ws);
  const float v = clamp01(std::clamp(py, 0.5f, std::max(hs - 0.5f, 0.5f)) / hs);
  // Texel centres lie at half positions, hence the -0.5. With a frame 1920 wide, a plane 480 wide
  // and px = 100.5, x is 24.625, which mixes columns 24 and 25 with fx = 0.625.
  const float x = std::clamp(u * static_cast<float>(b.blurred_width) - 0.5f, 0.0f,
                             static_cast<float>(b.blurred_width - 1));
  const float y = std::clamp(v * static_cast<float>(b.blurred_height) - 0.5f, 0.0f,
                             static_cast<float>(b.blurred_height - 1));
  const auto x0 = static_cast<std::size_t>(x), y0 = static_cast<std::size_t>(y);
  // In the last column or row the neighbour is the texel itself, so nothing is read past the edge.
  const std::size_t x1 = std::min<std::size_t>(x0 + 1, b.blurred_width - 1);
  const std::size_t y1 = std::min<std::size_t>(y0 + 1, b.blurred_height - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  Rgba out;
  // Channel order follows the shift below: blue in the lowest byte, then green, then red. Alpha is
  // not written.
  float* ch[3] = {&out.b, &out.g, &out.r};
  for (int k = 0; k < 3; ++k) {
    const auto at = [&](std::size_t i, std::size_t j) {
      return static_cast<float>((b.blurred[j * b.blurred_stride + i] >> (8 * k)) & 0xFF) / 255.0f;
    };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    *ch[k] = top + (bottom - top) * fy;
  }
  return out;
}

}  // namespace

// Changes c in place and returns it. The lights run in a fixed order, glow, shimmer, sheen, and
// each works on the colour the one before it left, so swapping them changes the picture. d is the
// signed distance to the edge, negative inside, and (nx, ny) is the normal.
Rgba& apply_stroke_lights(const raster_cmd::RasterCmd& cmd, float x, float y, float d, float coverage, float nx, float ny,
                          renderer::PointerPos pointer, float t, Rgba& c) noexcept {
  if ((cmd.flags & RasterFlags::kPointerGlow) != 0) {
    // The reach grows with the larger half size but stays between 56 and 180 pixels; a half size
    // of 100 gives 90.
    const float reach = std::clamp(0.9f * std::max(cmd.half_size[0], cmd.half_size[1]), 56.0f, 180.0f);
    const float dx = pointer.x - x, dy = pointer.y - y;
    const float dist2 = dx * dx + dy * dy;
    const float I = fast_exp_neg(dist2 / (reach * reach));
    // Cosine between the normal and the direction to the pointer, with negative values cut to 0.
    // The floor on the divisor covers a pointer right on the pixel. A side facing away still gets
    // half the light through L.
    const float f = clamp01((nx * dx + ny * dy) / std::max(std::sqrt(dist2), 1e-4f));
    const float L = (0.5f * f + 0.5f) * I;
    // Scaling by alpha keeps the added light in step with the premultiplied colour; alpha itself
    // does not change.
    c.r = clamp01(c.r + L * 0.085f * c.a);
    c.g = clamp01(c.g + L * 0.095f * c.a);
    c.b = clamp01(c.b + L * 0.115f * c.a);
  }
  if ((cmd.flags & RasterFlags::kShimmer) != 0) {
    // e is the depth inside the edge. The inner glow fades with it at two rates, while the outer
    // one exists only for d > 0.
    const float e = std::max(-d, 0.0f);
    const float inner = 0.14f * fast_exp_neg(0.55f * e) + 0.06f * fast_exp_neg(0.16f * e);
    const float outer = d > 0.0f ? 0.35f * fast_exp_neg(0.45f * d) : 0.0f;
    // A slow pulse that stays between 0.8 and 1.0.
    const float P = 0.9f + 0.07f * std::sin(2.4f * t) + 0.03f * std::sin(4.8f * t + 0.7f);
    const float H = coverage * std::min(std::max(P * inner, 0.0f), 0.35f) + std::min(std::max(P * outer, 0.0f), 0.18f);
    Rgba glow;
    std::uint32_t word = 0;
    bool has = false;
    // These primitives are not asked for a border colour; word stays 0 and they take the fallback
    // glow below.
    if (cmd.primitive != PrimitiveType::ShadowRect && cmd.primitive != PrimitiveType::ImageRect &&
        cmd.primitive != PrimitiveType::Lens) {
      has = sdf::border_colour_word(cmd, word);
    }
    const Rgba border = decode8(cmd, word);
    // Without a visible border the glow is a brightened, bluish form of the pixel's own colour.
    if (has && word != 0 && border.a > 0.01f) {
      glow = border;
    } else {
      glow = {clamp01(1.25f * c.r + 0.18f), clamp01(1.25f * c.g + 0.26f), clamp01(1.25f * c.b + 0.36f), 1.0f};
    }
    // Mixes towards the glow by H and raises alpha towards 1 by the same share.
    c = {clamp01(c.r * (1.0f - H) + H * glow.r), clamp01(c.g * (1.0f - H) + H * glow.g),
         clamp01(c.b * (1.0f - H) + H * glow.b), clamp01(c.a * (1.0f - H) + H)};
  }
  if ((cmd.flags & RasterFlags::kSheen) != 0) {
    float S = 0.22f * (0.9f + 0.1f * std::sin(3.0f * t));
    const float psi = std::atan2(y - cmd.center[1], x - cmd.center[0]);
    // A highlight that circles the centre with time. The sixth power taken below narrows it: at U
    // = 0.5 only 1/64 of its strength is left.
    const float U = clamp01(0.5f + 0.5f * std::cos(psi - 2.2f * t));
    const float U2 = U * U;
    S += 0.12f * U2 * U2 * U2;
    // Limits the sheen to a band along the edge: 0 at d = 0.5, full at d = -1, 0.75 at d = -2 and
    // 0 again from d = -2.75 inwards.
    const float band = std::max(clamp01(0.5f - d) - clamp01(-1.75f - d), 0.0f);
    const float w = std::min(band, 1.0f) * S;
    c = {clamp01(c.r * (1.0f - w) + w * (88.0f / 255.0f)), clamp01(c.g * (1.0f - w) + w * (166.0f / 255.0f)),
         clamp01(c.b * (1.0f - w) + w), clamp01(c.a * (1.0f - w) + w)};
  }
  return c;
}

Rgba shade_segment(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept {
  // Any other primitive falls back to a round dot one pixel wide at the frame origin, so its
  // parameters are not read as a segment.
  const bool seg = is(cmd, PrimitiveType::Segment);
  const Pt P0 = seg ? point(cmd, 0) : Pt{};
  const Pt D = seg ? point(cmd, 2) : Pt{};
  const float w = seg ? cmd.p(6) : 1.0f;
  const std::uint32_t cap = seg ? cmd.params[10] : 0;
  const Pt q = Pt{px, py} - P0;
  // The geometry is never thinner than one pixel; width_fade makes up for it in k. A width of 0.4
  // is drawn one pixel wide at 40 percent.
  const float h = std::max(w, 1.0f);
  float dist = 0;
  Pt n;
  if (cap == 1 || cap == 2) {
    // The floor keeps the division finite for a segment of no length.
    const float L = std::max(len(D), 1e-5f);
    const Pt u = D * (1.0f / L);
    // c is the signed distance across the line and a, below, the distance along it. Cap 2
    // lengthens the box by half the width at both ends; cap 1 ends it flat at the end points.
    const float c = q.y * u.x - q.x * u.y;
    const float e = cap == 2 ? h / 2.0f : 0.0f;
    const float a = dot(q, u);
    const float ax = std::max(-a - e, a - L - e);
    const float by = std::fabs(c) - h / 2.0f;
    // Signed distance to the box: the corner distance outside, the nearer side as a negative value
    // inside. With L = 10, h = 4, cap 1, a = 12 and c = 5, ax is 2 and by is 3, so dist is about
    // 3.61.
    dist = std::hypot(std::max(ax, 0.0f), std::max(by, 0.0f)) + std::min(std::max(ax, by), 0.0f);
    const float s = c >= 0.0f ? 1.0f : -1.0f;
    // The normal points across the line to the pixel's side, even beyond the caps.
    n = {-u.y * s, u.x * s};
  } else {
    const float inv_len_sq = seg ? cmd.p(4) : 0.0f;
    // Clamping t to the segment is what makes the ends round. p(4) has to be one over the squared
    // length of D for t to run from 0 to 1.
    const float t = clamp01(dot(D, q) * inv_len_sq);
    const Pt v = q - D * t;
    const float lv = len(v);
    dist = lv - h / 2.0f;
    n = v * (1.0f / std::max(lv, 1e-4f));
  }
  const float cov = clamp01(0.5f - dist);
  float k = cov * cmd.opacity * width_fade(w);
  if (seg && (cmd.flags & RasterFlags::kDashed) != 0) {
    const float dash = cmd.p(7), gap = cmd.p(8), phase = cmd.p(9);
    float s = phase + cmd.p(5) * dot(D, q);
    const float T = gap + dash;
    // Subtracting floor brings negative positions into the period too: with dash 6 and gap 4, s =
    // -3 becomes 7.
    s = s - std::floor(s / T) * T;
    // Signed distance to the nearest dash end, negative within a dash. In the example s = 7 gives
    // 1, so no coverage, and s = 6 gives 0, so half.
    const float e = s <= dash ? std::max(-s, s - dash) : std::min(s - dash, T - s);
    k *= clamp01(0.5f - e);
  }
  // Written as a negation so that a NaN also draws nothing.
  if (!(k > 0.0f)) return {};
  const Rgba c = colour_of(cmd);
  return finish(cmd, c, c.a * k, px, py, dist, cov, n, in);
}

Rgba shade_ring(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept {
  if (!is(cmd, PrimitiveType::Ring) || !(cmd.p(2) > 1e-6f) || !(cmd.opacity > 0.0f)) return {};
  const float R = cmd.p(0), Ri = cmd.p(1), sweep = cmd.p(2), bw = cmd.p(3);
  const float ax = cmd.p(4), ay = cmd.p(5), sn = cmd.p(6), cs = cmd.p(7);
  const float hx = cmd.half_size[0], hy = cmd.half_size[1];
  const Pt q{px - cmd.center[0], py - cmd.center[1]};
  const float rho = len(q);
  float o = 0, rho_ref = rho;
  // Half sizes within half a pixel of each other use the exact circle with radius R instead.
  const bool ellipse = cmd.params[10] != 0 && std::fabs(hx - hy) > 0.5f;
  if (ellipse) {
    const auto ellipse_distance = [&](float ex, float ey) {
      if (std::fabs(ex - ey) <= 1e-4f) return rho - ex;
      // k0 is 1 on the outline. Dividing by the gradient length turns it into an approximate pixel
      // distance, exact on the axes: ex = 10, ey = 5 and q = (12, 0) give 1.2 * 0.2 / 0.12 = 2.
      const float k0 = std::hypot(q.x / ex, q.y / ey);
      // At the centre the gradient vanishes, so the smaller half axis stands in as the depth.
      if (k0 <= 1e-6f) return -std::min(ex, ey);
      return k0 * (k0 - 1.0f) / std::max(std::hypot(q.x / (ex * ex), q.y / (ey * ey)), 1e-6f);
    };
    const float ex = std::max(hx, 1e-4f), ey = std::max(hy, 1e-4f);
    o = ellipse_distance(ex, ey);
    if (Ri > 0.0f) {
      // The hole is the outer ellipse scaled by Ri / R, so the band is wider along the longer
      // axis. Taking the maximum with the negated distance cuts it out.
      const float f = Ri / std::max(R, 1e-4f);
      o = std::max(o, -ellipse_distance(std::max(f * hx, 1e-4f), std::max(f * hy, 1e-4f)));
    }
    // Maps the ellipse onto a circle of radius R, so that the comparisons with R and Ri below hold
    // for it as well.
    rho_ref = R * std::hypot(cmd.inv_half_size[0] * q.x, cmd.inv_half_size[1] * q.y);
  } else {
    o = rho - R;
    if (Ri > 0.0f) o = std::max(o, Ri - rho);
  }
  float dist = o;
  if (sweep < kFullSweep) {
    // b runs along the middle direction of the arc, (ay, ax), and a is the distance from that
    // axis. The absolute value folds both halves together, so one end edge serves for two.
    const float b = q.y * ax + ay * q.x;
    const float a = std::fabs(ay * q.y - ax * q.x);
    // With sn and cs as sine and cosine of half the sweep, side is not negative exactly within the
    // sweep.
    const float side = sn * b - a * cs;
    if (cmd.params[10] == 0 && Ri > 0.0f) {
      // Round ends: circles on the middle radius. With R = 20 and Ri = 16 they sit at radius 18
      // and have radius 2.
      const float m = (R + Ri) / 2.0f;
      dist = side >= 0.0f ? o : std::hypot(b - cs * m, a - sn * m) - (R - Ri) / 2.0f;
    } else {
      // Flat ends: t is the nearest point on the end edge, held between the two radii, and g the
      // distance to it. Within the band and the sweep the nearer of end edge and outline counts;
      // outside the sweep g alone does.
      const float t = std::clamp(sn * a + cs * b, Ri, std::max(R, Ri));
      const float g = std::hypot(a - sn * t, b - cs * t);
      if (R >= rho_ref) {
        dist = side >= 0.0f ? (Ri <= rho_ref ? std::max(o, -g) : o) : g;
      } else {
        dist = side >= 0.0f ? o : g;
      }
    }
  }
  const float cov = clamp01(0.5f - dist);
  if (!(cov > 0.0f)) return {};
  const Pt n = q * (1.0f / std::max(rho, 1e-4f));
  const Rgba c = colour_of(cmd);
  float f = c.a * cov;
  Rgba out{c.r * f, c.g * f, c.b * f, f};
  const std::uint32_t bword = cmd.params[8];
  if (bw > 0.0f && bword != 0) {
    Rgba border = decode8(cmd, bword);
    const float ba = border.a;
    if ((cmd.flags & RasterFlags::kLitBorder) != 0) {
      // Light from above and slightly from the left, as y grows downwards. A normal straight up
      // gives t = 0.85 and lit of about 0.83; a side turned away keeps 0.4.
      const float t = clamp01(-0.85f * n.y - 0.25f * n.x);
      const float lit = 0.4f + 0.6f * t * t;
      border.r *= lit;
      border.g *= lit;
      border.b *= lit;
    }
    // The border is the shape's coverage less that of the shape shrunk by bw. With bw = 2, dist =
    // -1 gives full border and dist = -3 none.
    const float kb = clamp01(cov - clamp01(0.5f - (bw + dist))) * ba;
    // The fill is weakened by the border lying over it, and f must be updated before out is built
    // from it.
    f = (1.0f - kb) * f;
    out = {c.r * f + border.r * kb, c.g * f + border.g * kb, c.b * f + border.b * kb, clamp01(kb + f)};
  }
  if ((cmd.flags & kLightFlags) != 0) {
    apply_stroke_lights(cmd, px, py, dist, cov, n.x, n.y, in.pointer_pos, in.time_secs, out);
  }
  // Opacity comes last here, so it dims the lights along with the ring.
  const float op = cmd.opacity;
  return {out.r * op, out.g * op, out.b * op, out.a * op};
}

CurveHit quad_closest(float px, float py, float x0, float y0, float x1, float y1, float x2, float y2) noexcept {
  const Pt p{px, py}, P0{x0, y0}, P1{x1, y1}, P2{x2, y2};
  // A is zero when the control point is midway between the ends. The curve is then a straight
  // line, and the cubic below would divide by zero.
  const Pt A = P0 - P1 * 2.0f + P2;
  if (dot(A, A) < 1e-6f) {
    const Pt e = P2 - P0;
    const float t = clamp01(dot(p - P0, e) / std::max(dot(e, e), 1e-6f));
    const Pt v = p - P0 - e * t;
    const float d = len(v);
    return {d, v.x / std::max(d, 1e-4f), v.y / std::max(d, 1e-4f), t};
  }
  // From p the curve is C + 2Bt + At². Setting the derivative of its squared length to zero gives
  // a cubic in t; shifting t by kx removes the square term and leaves u³ + 3su + r = 0.
  const Pt B = P1 - P0, C = P0 - p;
  const float kk = 1.0f / dot(A, A);
  const float kx = kk * dot(B, A);
  const float ky = kk * (2.0f * dot(B, B) + dot(C, A)) / 3.0f;
  const float kz = kk * dot(C, B);
  const float s = ky - kx * kx;
  const float r = kx * (2.0f * kx * kx - 3.0f * ky) + kz;
  const float h = r * r + 4.0f * s * s * s;
  float t = 0;
  Pt v;
  // One real root, by Cardano's formula. cbrt takes negative arguments, which pow would not.
  if (h >= 0.0f) {
    const float z = std::sqrt(h);
    const float wx = std::cbrt((z - r) / 2.0f), wy = std::cbrt((-z - r) / 2.0f);
    t = clamp01(wx + wy - kx);
    v = C + (B * 2.0f + A * t) * t;
  } else {
    const float z = std::sqrt(std::max(-s, 1e-12f));
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const float c = std::clamp(r / (2.0f * s * z), -1.0f, 1.0f);
    const float phi = std::acos(c);
    const float m = std::cos(phi / 3.0f), n = std::sin(phi / 3.0f);
    // Three real roots, of which only the largest and the smallest are tried: the middle one is
    // where the distance peaks. Each is clamped to the curve before the distances are compared.
    const float t1 = clamp01(2.0f * m * z - kx);
    const float t2 = clamp01((-n * 1.7320508f - m) * z - kx);
    const Pt v1 = C + (B * 2.0f + A * t1) * t1;
    const Pt v2 = C + (B * 2.0f + A * t2) * t2;
    if (dot(v2, v2) < dot(v1, v1)) {
      t = t2;
      v = v2;
    } else {
      t = t1;
      v = v1;
    }
  }
  // v runs from p to the closest point here; the normal points away from it.
  const float d = len(v);
  return {d, -v.x / std::max(d, 1e-4f), -v.y / std::max(d, 1e-4f), t};
}

CurveHit cubic_closest(float px, float py, const float* pts) noexcept {
  const Pt P[4] = {{pts[0], pts[1]}, {pts[2], pts[3]}, {pts[4], pts[5]}, {pts[6], pts[7]}};
  const Pt p{px, py};
  float t = 0, best = INFINITY;
  // Nine samples find the right stretch of the curve, since the distance may have several minima
  // and Newton's method only finds one near its start.
  for (int i = 0; i <= 8; ++i) {
    const float ti = static_cast<float>(i) / 8.0f;
    const Pt v = cubic_at(P, ti) - p;
    const float d2 = dot(v, v);
    if (d2 < best) {
      best = d2;
      t = ti;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const Pt v = cubic_at(P, t) - p;
    const Pt d1 = cubic_d1(P, t);
    // Derivative of dot(v, d1), whose root is the closest point. If it is almost zero the step
    // would explode, so the search keeps the t it has.
    const float den = dot(d1, d1) + dot(v, cubic_d2(P, t));
    if (!(std::fabs(den) > 1e-6f)) break;
    t = clamp01(t - dot(v, d1) / den);
  }
  const Pt v = p - cubic_at(P, t);
  const float d = len(v);
  return {d, v.x / std::max(d, 1e-4f), v.y / std::max(d, 1e-4f), t};
}

Rgba shade_quad(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept {
  const bool own = is(cmd, PrimitiveType::QuadCurve);
  const float w = own ? cmd.p(0) : 1.0f;
  // Another primitive collapses to a single point at the origin, which quad_closest handles in its
  // straight-line branch.
  const CurveHit hit = own ? quad_closest(px, py, cmd.p(2), cmd.p(3), cmd.p(4), cmd.p(5), cmd.p(6), cmd.p(7))
                           : quad_closest(px, py, 0, 0, 0, 0, 0, 0);
  const float e = hit.d - std::max(w, 1.0f) / 2.0f;
  const float cov = clamp01(0.5f - e);
  const float k = cov * cmd.opacity * width_fade(w);
  if (!(k > 0.0f)) return {};
  const Rgba c = colour_of(cmd);
  return finish(cmd, c, c.a * k, px, py, e, cov, {hit.nx, hit.ny}, in);
}

Rgba shade_cubic(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept {
  const bool own = is(cmd, PrimitiveType::CubicCurve);
  const float w = own ? cmd.p(0) : 1.0f;
  float pts[8] = {};
  if (own) {
    for (int i = 0; i < 8; ++i) pts[i] = cmd.p(2 + i);
  }
  const CurveHit hit = cubic_closest(px, py, pts);
  const float e = hit.d - std::max(w, 1.0f) / 2.0f;
  const float cov = clamp01(0.5f - e);
  const float k = cov * cmd.opacity * width_fade(w);
  if (!(k > 0.0f)) return {};
  Rgba c = colour_of(cmd);
  float alpha_factor = c.a;
  const BackdropPlanes* bp = in.backdrop;
  // The sizes are checked here because backdrop_at divides by them and subtracts 1 from them.
  if ((cmd.flags & RasterFlags::kGlass) != 0 && bp != nullptr && bp->blurred != nullptr && bp->blurred_width != 0 &&
      bp->blurred_height != 0 && bp->sharp_width != 0 && bp->sharp_height != 0) {
    const Rgba back = backdrop_at(*bp, px, py);
    c.r = clamp01((1.0f - c.a) * back.r + c.a * c.r);
    c.g = clamp01((1.0f - c.a) * back.g + c.a * c.g);
    c.b = clamp01((1.0f - c.a) * back.b + c.a * c.b);
    // The backdrop is already mixed in by the colour's alpha, so the glass stroke itself is
    // opaque; using c.a again would thin it twice.
    alpha_factor = 1.0f;
  }
  // Only inside the stroke and where the normal points up. With ny = -0.5, j is 0.05 and a red of
  // 0.4 rises to 0.43.
  if ((cmd.flags & RasterFlags::kTopHighlight) != 0 && e < 0.0f && hit.ny < 0.0f) {
    const float j = std::min(-hit.ny, 1.0f) * 0.1f;
    c.r = clamp01(j + (1.0f - j) * c.r);
    c.g = clamp01(j + (1.0f - j) * c.g);
    c.b = clamp01(j + (1.0f - j) * c.b);
  }
  return finish(cmd, c, alpha_factor * k, px, py, e, cov, {hit.nx, hit.ny}, in);
}

}  // namespace welmo_cpu::kernels
