// The general primitive program as a C++ function for the stand-in device:
// every primitive the small programs do not take (effects, transforms,
// strokes, shadows, lenses and glass), and, as the backdrop program, the
// glass primitives drawn over a blurred copy of the target. It shades the
// kinds of the CPU kernel with the GPU's own rules where they differ: exact
// exponentials in shadows and lenses, rings as scaled circles, polygons
// with a vertex along +y, Kawase-blurred backdrops read through the linear
// sampler. The lit bevel and the tone lift are the CPU's own functions.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "shader_common.hpp"
#include "welmo-cpu/glass_light.hpp"
#include "welmo-cpu/raster_cmd.hpp"

namespace welmo_hal::d3d11::programs {
namespace general {
namespace {

namespace light = welmo_cpu::glass_light;
using F = RasterFlags;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
// About 0.0001 below a full turn. From this sweep on, ring skips the angular cut, so rounding
// cannot leave a seam in a closed ring.
constexpr float kFullSweep = 6.28308535f;

// True when at least one of the bits is set, so a call with two flags joined means either, not
// both.
bool has(std::uint32_t flags, std::uint32_t bits) { return (flags & bits) != 0; }
float3 rgb_of(float x, float y, float z) { return {x, y, z}; }
float e_neg(float x) { return std::exp(-x); }
float pow2(float x) { return x * x; }

// Abramowitz-Stegun 7.1.26 with an exact exponential.
float erf_as(float x) {
  // The polynomial is meant for x >= 0, so it runs on |x| and copysign restores the sign, erf
  // being an odd function.
  const float t = 1.0f / (1.0f + 0.3275911f * std::fabs(x));
  const float y =
      1.0f - t * (0.2548296f + t * (-0.28449672f + t * (1.4214137f + t * (-1.453152f + t * 1.0614054f)))) *
                 std::exp(-x * x);
  return std::copysign(y, x);
}

// The Gaussian-blurred box of half size h at q for the scale s.
float shadow_box(float2 h, float2 q, float s) {
  // A blurred box splits into one factor per axis. Deep inside, both differences are 2 and 0.25 *
  // 2 * 2 gives 1; on the edge of a wide box one of them is 1 and the result is 0.5.
  const float sx = erf_as((h.x - q.x) * s) - erf_as((-h.x - q.x) * s);
  const float sy = erf_as((h.y - q.y) * s) - erf_as((-h.y - q.y) * s);
  return saturate(0.25f * sx * sy);
}

// The half size narrowed by the corner circle's chord for a radius above 0.5.
float2 shadow_narrow(float2 h, float r, float2 q) {
  if (!(r > 0.5f)) return h;
  // Measures how far q reaches into the corner band. Beside a straight edge it is 0 and nothing is
  // narrowed; with r = 10 and ey = 6 the chord term is sqrt(64) = 8, so the half width shrinks by
  // 2.
  const float ey = min(max(abs(q.y) - (h.y - r), 0.0f), r);
  const float ex = min(max(abs(q.x) - (h.x - r), 0.0f), r);
  return {h.x - (r - std::sqrt(max(r * r - ey * ey, 0.0f))), h.y - (r - std::sqrt(max(r * r - ex * ex, 0.0f)))};
}

// Flooring the length makes a zero vector come out as zero instead of NaN; vectors shorter than
// the floor come out shorter than 1.
float2 normalize_min(float2 v, float least) { return v / max(length(v), least); }

// Everything one pixel of a primitive reads: the record, the frame, the
// untransformed position p, the shading position p', the rounded-clip
// coverage and the decoded colour.
struct Pixel {
  // Held by reference, so the bindings must outlive the Pixel.
  const sd::Bindings& b;
  DrawCmd cmd;
  FrameUniforms u;
  // The fields below start as placeholders; primitive_ps fills them before it calls a shading
  // function.
  std::uint32_t flags = 0, kind = 0;
  float2 p, pt;
  float cc = 1;
  bool srgb = false;
  float4 c;
  float4 angles;
  float2 half, centre, q;
  // K holds the command's extra slots and R its shape slots. Their meaning changes with the kind:
  // R is corner radii for a box, control points for a curve, and width, opacity, dash and gap for
  // a segment.
  float4 K, R;

  explicit Pixel(const sd::Bindings& bound) : b(bound) {}

  [[nodiscard]] float2 viewport() const { return {u.viewport_size[0], u.viewport_size[1]}; }
  [[nodiscard]] float2 inv_viewport() const { return {u.inv_viewport_size[0], u.inv_viewport_size[1]}; }
  [[nodiscard]] float2 pointer() const { return {u.pointer_pos[0], u.pointer_pos[1]}; }
  [[nodiscard]] float time() const { return u.time_secs; }
  // A negative coordinate stands for no pointer; NaN also fails the test, while infinity passes
  // it.
  [[nodiscard]] bool pointer_set() const { return u.pointer_pos[0] >= 0 && u.pointer_pos[1] >= 0; }
  [[nodiscard]] float noise() const { return dither_noise(pt); }
  [[nodiscard]] float amplitude() const { return dither_amplitude(u); }

  // A backdrop texture at frame position x, kept half a pixel inside the
  // viewport; `at` reads it at x as it is.
  [[nodiscard]] float3 backdrop(std::uint32_t slot, float2 x) const {
    const float2 vp = viewport();
    return SampleLevel(b, slot, clamp(x, float2(0.5f), vp - 0.5f) * inv_viewport()).rgb();
  }
  [[nodiscard]] float3 backdrop_at(float2 x) const {
    return SampleLevel(b, backend::slot::kBackdropTex, x * inv_viewport()).rgb();
  }
  [[nodiscard]] float3 sharp(float2 x) const { return backdrop(backend::slot::kSharpBackdropTex, x); }
  [[nodiscard]] float3 blurred(float2 x) const { return backdrop(backend::slot::kBackdropTex, x); }
};

// The shading position: the transform's rows applied to p. Kinds without a
// transform slot of their own take transform 0. An inset shadow's second
// colour holds its offset, so its transform index is read where the CPU
// kernel reads it (the low half of K2), never from the offset's bits.
float2 transformed(const Pixel& px) {
  if (!has(px.flags, F::kTransformed)) return px.p;
  const std::uint32_t kind = px.kind;
  const bool zero = kind == 1 || kind == 2 || kind >= 13 || has(px.flags, kClipSlotZero);
  const bool inset_shadow = kind == 3 && has(px.flags, F::kInset);
  const std::uint32_t j = zero           ? 0
                          : inset_shadow ? welmo_cpu::raster_cmd::transform_index_of(px.cmd)
                                         : px.cmd.colour2 & 0xFFFF;
  float4 r0, r1;
  // A transform takes two elements, one per row, so index 3 reads elements 6 and 7.
  px.b.read_element(backend::slot::kTransforms, 2 * j, &r0, sizeof r0);
  px.b.read_element(backend::slot::kTransforms, 2 * j + 1, &r1, sizeof r1);
  // The 1 in the third place makes each row's z act as the translation.
  const float3 h(px.p.x, px.p.y, 1.0f);
  return {dot(r0.xyz(), h), dot(r1.xyz(), h)};
}

// The shading functions write their pixel through here with colour already multiplied by alpha,
// except where the encoding changes it. Their other exit is false, which leaves the output
// unwritten.
bool finish(const Pixel& px, sd::PixelOutput& out, float4 result) {
  write(out, 0, encode_output(result, px.srgb, px.u.color_params[1]));
  return true;
}

// --- kind 15: lens ------------------------------------------------------------

bool lens(const Pixel& px, sd::PixelOutput& out) {
  const float opacity = px.K.w;
  if (!(opacity > 0.001f)) return false;
  const DrawCmd& cmd = px.cmd;
  const float2 p = px.pt;
  const float2 lc = px.R.xy();
  const float Rad = px.R.z, band = px.R.w;
  const float ring_soft = px.K.x, highlight = px.K.y, W = max(px.K.z, 4.0f);
  // Four bytes packed into one word, from the low end: variant, gain, strength and dispersion. The
  // last counts quarters, so a byte of 6 means 1.5.
  const std::uint32_t style = cmd.value3;
  const std::uint32_t variant = style & 0xFF;
  const float gain = static_cast<float>((style >> 8) & 0xFF);
  const float strength = static_cast<float>((style >> 16) & 0xFF);
  const float disp = static_cast<float>(style >> 24) / 4.0f;
  const float4 tint = decode(cmd.colour2, px.srgb);
  const float4 c = px.c;
  const float2 v = p - lc;
  const float rho = length(v);

  float2 q, E;
  float A = 0, m = 0, amount = 0;
  float3 added;
  // A non-zero variant is a curved front that travels over the box; zero is the bulge and ring
  // around lc.
  if (variant != 0) {
    const float2 h = px.half, bc = px.centre;
    const float sx = max(2.0f * h.x, 1.0f), sy = max(2.0f * h.y, 1.0f);
    // X and Y run from -1 to 1 across the box. The term 1 - X * X below bows the front by up to 6
    // percent of the box's size in the middle.
    const float X = (p.x - bc.x) / max(sx / 2.0f, 1.0f), Y = (p.y - bc.y) / max(sy / 2.0f, 1.0f);
    // The travel is the box's size plus W on both sides. For variant 1, band = 0 puts the front's
    // ends W above the top edge and band = 1 puts them W below the bottom edge.
    const float Lx = band * (2.0f * W + sx), Ly = band * (2.0f * W + sy);
    // These lengths normalise dir, since 0.12 squared is 0.0144.
    const float nX = std::sqrt(0.0144f * X * X + 1.0f), nY = std::sqrt(0.0144f * Y * Y + 1.0f);
    float2 dir;
    float f = 0;
    switch (variant) {
      case 1:
        dir = {-0.12f * X / nX, 1.0f / nX};
        f = p.y - (Ly + (bc.y - h.y - W) + (1.0f - X * X) * 0.06f * sy);
        break;
      case 2:
        dir = {-0.12f * X / nX, -1.0f / nX};
        f = h.y + bc.y + W - Ly - (1.0f - X * X) * 0.06f * sy - p.y;
        break;
      case 3:
        dir = {1.0f / nY, -0.12f * Y / nY};
        f = p.x - (Lx + (bc.x - h.x - W) + (1.0f - Y * Y) * 0.06f * sx);
        break;
      case 4:
        dir = {-1.0f / nY, -0.12f * Y / nY};
        f = h.x + bc.x + W - Lx - (1.0f - Y * Y) * 0.06f * sx - p.x;
        break;
      default: {
        // Other variants spread as a circle from lc, with the radius raised to at least 64 so that
        // a small lens still gives the front some distance to travel.
        const float Lb = band * (2.0f * W + max(Rad, 64.0f));
        dir = rho > 0.001f ? v / rho : float2(1.0f, 0.0f);
        f = W - Lb + rho;
        break;
      }
    }
    const float a = f / W;
    // Distance from the front in units of W. Pixels too far before or behind it are left alone,
    // and the negated form drops NaN as well.
    if (!(a >= -3.2f && a <= 2.2f)) return false;
    // g is a bell centred on the front; hh is 1 ahead of it and decays behind it, where a is
    // negative.
    const float g = e_neg(1.35f * a * a), hh = e_neg(1.15f * max(-a, 0.0f));
    const float cw = (1.0f - smoothstep(0.0f, 1.0f, saturate((a + 0.15f) / 0.79999995f))) * hh;
    A = opacity * smoothstep(0.0f, 1.0f, saturate(min(max(g, 0.7f * cw) * 3.5f, 1.0f) * 4.0f));
    m = min(max((0.35f * g + 0.65f * cw) * strength / 28.0f, 0.0f), 0.78f);
    const float k = smoothstep(0.0f, 1.0f, min(max((a + 0.6f) / 1.2f, 0.0f), 1.0f));
    // The shift follows a * g, so it is zero on the front itself and points opposite ways on its
    // two sides.
    q = p + dir * (-a * g * 2.15f * gain);
    amount = disp * g;
    E = dir * amount;
    const float hx2 = 0.22f * g * max(c.w, tint.w), hy2 = 0.16f * max(-2.15f * a * g, 0.0f);
    added = lerp(tint.rgb(), c.rgb(), k) * hx2 + rgb_of(0.95f, 0.98f, 1.0f) * hy2;
  } else {
    // At the very centre there is no direction, so zero is used and the pixel is not shifted.
    const float2 dir = rho > 0.001f ? v / rho : float2(0.0f);
    float G = 0, o = 0;
    if (band > 0.0f && highlight > 0.001f) {
      const float z = (rho - band) / W;
      // Beyond four widths the bell is below 1e-10, so the exponential is skipped.
      if (abs(z) < 4.0f) {
        G = e_neg(1.45f * z * z);
        o = -2.2f * z * G;
      }
    }
    const float Rm = max(Rad, 16.0f);
    const float s = min(rho / Rm, 1.0f);
    // The factor 6.75 scales the curve to a peak of 1, reached at s = 1/3: 6.75 * 1/3 * 4/9. It
    // falls to 0 at the centre and at Rm.
    const float bulge = rho < Rm ? 6.75f * s * (1.0f - s) * (1.0f - s) : 0.0f;
    m = min(max((0.35f * saturate(ring_soft) * bulge + 0.45f * highlight * G) * strength / 24.0f, 0.0f), 0.72f);
    q = p + dir * (gain * highlight * o - 14.0f * ring_soft * bulge);
    amount = disp * highlight * G;
    E = dir * amount;
    // Coverage grows with the visible effect. Where blur, colour split and shift are zero it is 0,
    // and the test below leaves the target unchanged.
    A = opacity *
        smoothstep(0.0f, 1.0f, saturate(saturate(4.0f * m + (2.0f * abs(amount) + length(q - p)) * 0.8f) / 0.22f));
    added = rgb_of(0.95f, 0.98f, 1.0f) * (highlight * max(o, 0.0f) * 0.14f);
  }
  if (!(A > 0.002f)) return false;

  float3 colour = px.sharp(q);
  // Red is taken mostly from one side and blue from the other, with green left in place. Splits
  // under 0.08 pixels skip the two additional samples.
  if (abs(amount) >= 0.08f) {
    const float3 plus = px.sharp(q + E), minus = px.sharp(q - E);
    colour = {0.7f * plus.x + 0.3f * colour.x, colour.y, 0.7f * minus.z + 0.3f * colour.z};
  }
  if (m > 0.005f) colour = lerp(colour, px.blurred(q), m);
  return finish(px, out, {max(added + colour, float3(0.0f)) * A, A});
}

// --- kind 3: shadow -------------------------------------------------------------

bool shadow(const Pixel& px, sd::PixelOutput& out) {
  // The erf argument needs 1 / (sigma * sqrt 2). Sigma is K.z, held at 0.5 or more so that a zero
  // blur does not divide by zero.
  const float s = 1.0f / (max(px.K.z, 0.5f) * 1.41421354f);
  const float4 c = px.c;
  const float2 q = px.pt - px.centre;
  float3 rgb = c.rgb();
  float k = 0;
  if (!has(px.flags, F::kInset)) {
    // An outer shadow takes its half size from K, not from the command's bounds, which are used
    // here for the centre.
    const float2 h = px.K.xy();
    const float S = shadow_box(shadow_narrow(h, corner_radius(q, px.R, h), q), q, s);
    k = S * c.w * px.K.w * px.cc;
    if (has(px.flags, F::kShimmer)) rgb = rgb * (1.0f + 0.35f * std::pow(S, 2.2f));
    if (has(px.flags, F::kDither)) rgb = saturate(rgb + (px.noise() - 0.5f) * px.amplitude());
  } else {
    // The offset (two signed 16-bit values in 1/16 px) and the spread sit
    // where the CPU kernel reads them, so one display list draws alike on
    // both renderers.
    const bool squircle = has(px.flags, F::kSquircle);
    const float cov = saturate(0.5f - rbox(q, px.half, corner_radius(q, px.R, px.half), squircle));
    if (!(cov > 0)) return false;
    // The cast to a signed 16-bit value comes before the division: 0xFFF0 reads as -16 and becomes
    // an offset of -1 pixel.
    const float2 offset(static_cast<float>(static_cast<std::int16_t>(px.cmd.colour2 & 0xFFFF)) / 16.0f,
                        static_cast<float>(static_cast<std::int16_t>(px.cmd.colour2 >> 16)) / 16.0f);
    const float spread = max(px.cmd.value3_f(), 0.0f);
    // The spread shrinks the lit opening, so the inset shadow grows inwards; at least half a pixel
    // of half size remains.
    const float2 h = max(px.half - spread, float2(0.5f));
    const float S = shadow_box(h, q - offset, s);
    // The shadow is what the blurred opening leaves dark, hence 1 - S, limited to the shape by
    // cov.
    k = cov * (1.0f - S) * c.w * px.K.w * px.cc;
    if (has(px.flags, F::kDither)) rgb = max(rgb + (px.noise() - 0.5f) * px.amplitude(), float3(0.0f));
  }
  // This form of the test also rejects a NaN, which k <= 0 would let through. The same pattern
  // guards the other shading functions.
  if (!(k > 0)) return false;
  return finish(px, out, {rgb * k, k});
}

// --- kind 4: tinted mask, kind 5: image ----------------------------------------

bool mask(const Pixel& px, sd::PixelOutput& out) {
  const float2 texel = glyph_texel(px.b, px.u);
  const AtlasCoord at = atlas_coord(px.cmd, px.pt, px.K, texel);
  const auto sample = [&](float2 coord) { return SampleLevel(px.b, backend::slot::kGlyphAtlas, coord).x; };
  float m = sample(at.coord);
  const float4 c = px.c;
  // The exponent runs from 0.86 for black to 1.14 for white. A coverage of 0.5 becomes about 0.55
  // in dark text and 0.45 in light text.
  if (has(px.flags, F::kEdgeDarken | F::kGlass)) m = std::pow(max(m, 0.0f), 0.86f + 0.28f * luma(c.rgb()));
  float alpha = m * c.w * px.cc;
  float3 rgb = c.rgb() * alpha;
  if (has(px.flags, F::kTopHighlight)) {
    // A dark halo where the neighbours hold more coverage than the pixel.
    const float sum = sample(at.clamped(at.coord - float2(texel.x, 0))) +
                      sample(at.clamped(at.coord + float2(texel.x, 0))) +
                      sample(at.clamped(at.coord - float2(0, texel.y))) + sample(at.clamped(at.coord + float2(0, texel.y)));
    const float kh = saturate(0.25f * sum - m) * c.w * px.cc;
    // The halo goes under the glyph, so it is scaled by 1 - alpha, the share that the glyph leaves
    // open.
    rgb = rgb + rgb_of(0.0056f, 0.0056f, 0.0084f) * ((1.0f - alpha) * kh);
    alpha = saturate(alpha + (1.0f - alpha) * 0.28f * kh);
  }
  if (!(alpha > 0)) return false;
  return finish(px, out, {rgb, alpha});
}

bool image(const Pixel& px, sd::PixelOutput& out) {
  const AtlasCoord at = atlas_coord(px.cmd, px.pt, px.K, image_texel(px.b, px.u));
  const float4 s = SampleLevel(px.b, backend::slot::kImageAtlas, at.coord);
  const float k = px.c.w * px.cc;
  // The texel's alpha is not multiplied into its colour here, so the image texture has to hold
  // premultiplied colour.
  return finish(px, out, {px.c.rgb() * s.rgb() * k, s.w * k});
}

// --- strokes ----------------------------------------------------------------------

bool segment(const Pixel& px, sd::PixelOutput& out) {
  const float2 P0 = px.K.xy(), D = px.K.zw() - px.K.xy();
  // The floor keeps a segment with equal end points from dividing by zero. D / L is then zero, and
  // with a round cap the result is a dot.
  const float L2 = max(dot(D, D), 0.00001f), L = std::sqrt(L2);
  const float2 u = D / L;
  const float2 q = px.pt - P0;
  // a runs along the stroke from P0, and across is the signed offset from its line.
  const float a = dot(q, u), across = q.y * u.x - q.x * u.y;
  const float W = px.R.x, h = max(W, 1.0f);
  const float t = saturate(dot(q, D) / L2);
  const float2 v = q - D * t;
  const std::uint32_t cap = px.cmd.value3 & 15;
  float dist = 0;
  // Cap 1 cuts the stroke flat at its end points, cap 2 extends it by half a width as a box, and
  // other values round the ends.
  if (cap == 1) {
    dist = max(length(v) - h / 2, max(-a, a - L));
  } else if (cap == 2) {
    const float2 e(abs(a - L / 2) - (L / 2 + h / 2), abs(across) - h / 2);
    dist = length(max(e, float2(0.0f))) + min(max(e.x, e.y), 0.0f);
  } else {
    dist = length(v) - h / 2;
  }
  // A stroke thinner than a pixel is shaped one pixel wide and dimmed instead: a width of 0.25
  // gives a quarter of the coverage.
  float k = saturate(0.5f - dist) * px.R.y * (W < 1 ? max(W, 0.0f) : 1.0f);
  const bool ripple = has(px.flags, F::kPointerRipple);
  if (has(px.flags, F::kDashed)) {
    const float dash = max(px.R.z, 1.0f), gap = max(px.R.w, 1.0f), T = dash + gap;
    float s = ripple ? a - 36.0f * px.time() : a;
    // Subtracting the floored multiple keeps s between 0 and T for negative positions too, which
    // fmod would not.
    s = s - std::floor(s / T) * T;
    // Negative inside a dash and positive in a gap, measured to the nearest dash end. With dash 6
    // and gap 4, s = 2 gives -2 and s = 8 gives 2.
    const float e = s <= dash ? max(-s, s - dash) : min(s - dash, T - s);
    k = k * saturate(0.5f - e);
    if (ripple) k = k * (0.55f + 0.45f * saturate(s / dash));
  }
  k = k * px.cc;
  if (!(k > 0)) return false;
  float3 rgb = px.c.rgb();
  if (has(px.flags, F::kPointerRipple | F::kEdgeCaustic)) {
    // A light travelling along the stroke.
    const float x = max(1.0f - abs(dist + h / 2) / max(0.35f * h, 0.5f), 0.0f);
    const float y = 8.0f * (t - frac(0.45f * px.time()));
    const float g = 0.35f * x * x + 0.55f * e_neg(y * y);
    rgb = lerp(rgb, rgb_of(1.0f, 0.97f, 0.9f), g);
  }
  float alpha = px.c.w * k;
  float3 col = rgb * alpha;
  if (has(px.flags, F::kPointerGlow)) {
    const float2 n = normalize_min(px.pt - (P0 + D * t), 0.0001f);
    // The small offset keeps the vector from being zero when the pointer lies exactly on the
    // pixel. The falloff below has a radius of 96 pixels, the root of 9216.
    const float2 to = px.pointer() - px.pt + 0.0001f;
    const float2 l = to / length(to);
    const float2 dp = px.pointer() - px.pt;
    const float g = saturate(dot(n, l)) * e_neg(dot(dp, dp) / 9216.0f) * alpha;
    col = col + rgb_of(0.28f, 0.34f, 0.42f) * g;
  }
  if (has(px.flags, F::kShimmer)) {
    const float w = 0.2f * (0.92f + 0.08f * std::sin(2.4f * px.time())) * max(1.0f - 0.35f * max(dist, 0.0f), 0.0f) * k;
    col = col * (1.0f - w) + px.c.rgb() * w;
    alpha = max(w, alpha);
  }
  if (has(px.flags, F::kSheen)) {
    // Coverage less the coverage two pixels further in leaves a strip about two pixels wide along
    // the inside of the edge.
    const float band = max(saturate(0.5f - dist) - saturate(0.5f - (dist + 2.0f)), 0.0f);
    const float sb = 0.22f * (0.9f + 0.1f * std::sin(3.0f * px.time())) * band;
    col = col * (1.0f - sb) + rgb_of(0.345098f, 0.650980f, 1.0f) * sb;
    alpha = saturate(sb + alpha * (1.0f - sb));
  }
  return finish(px, out, {col, alpha});
}

bool quad_curve(const Pixel& px, sd::PixelOutput& out) {
  const float2 P0 = px.R.xy(), P1 = px.R.zw(), P2 = px.K.xy(), p = px.pt;
  const float2 A = P0 - P1 * 2.0f + P2;
  float2 v;
  // A control point at the midpoint of the ends makes A vanish. The curve is then a straight line,
  // and the division by dot(A, A) below would fail, so the pixel is projected onto the chord.
  if (dot(A, A) < 0.000001f) {
    const float2 e = P2 - P0;
    const float t = saturate(dot(p - P0, e) / max(dot(e, e), 0.00001f));
    v = p - P0 - e * t;
  } else {
    const float2 B = P1 - P0, C = P0 - p;
    const float kk = 1.0f / dot(A, A);
    // The nearest point makes the offset perpendicular to the tangent, which is a cubic in t.
    // These are its coefficients after division by the leading term, and kx shifts it to lose the
    // square term.
    const float kx = kk * dot(B, A);
    const float ky = kk * (2.0f * dot(B, B) + dot(C, A)) / 3.0f;
    const float kz = kk * dot(C, B);
    const float s = ky - kx * kx;
    const float r = kx * (2.0f * kx * kx - 3.0f * ky) + kz;
    const float h = r * r + 4.0f * s * s * s;
    // Gives the vector from the pixel to the curve at t, so its length is the distance.
    const auto at = [&](float t) { return C + (B * 2.0f + A * t) * t; };
    // A discriminant of zero or more has a closed form with cube roots; cbrt is needed because the
    // arguments can be negative.
    if (h >= 0.0f) {
      const float z = std::sqrt(h);
      v = at(saturate(std::cbrt((z - r) / 2.0f) + std::cbrt((-z - r) / 2.0f) - kx));
    } else {
      // Here s is negative, so -s is positive. The cubic has three real roots, and the middle one
      // is a local maximum of the distance, so comparing the outer two is enough.
      const float z = std::sqrt(max(-s, 1e-12f));
      const float phi = std::acos(clamp(r / (2.0f * s * z), -1.0f, 1.0f));
      const float m = std::cos(phi / 3.0f), n = std::sin(phi / 3.0f);
      const float2 v1 = at(saturate(2.0f * m * z - kx)), v2 = at(saturate((-n * 1.7320508f - m) * z - kx));
      v = dot(v2, v2) < dot(v1, v1) ? v2 : v1;
    }
  }
  const float k = saturate(0.5f - (length(v) - max(px.K.z, 0.5f) / 2)) * px.cc;
  if (!(k > 0)) return false;
  const float alpha = px.c.w * k * px.K.w;
  return finish(px, out, {px.c.rgb() * alpha, alpha});
}

bool cubic_curve(const Pixel& px, sd::PixelOutput& out) {
  const float2 P[4] = {px.R.xy(), px.R.zw(), px.K.xy(), px.K.zw()};
  const float2 p = px.pt;
  // The control points occupy R and K completely, so width and opacity travel as float bits in
  // colour2 and value3.
  const float width = std::bit_cast<float>(px.cmd.colour2), opacity = px.cmd.value3_f();
  const auto B = [&](float t) {
    const float s = 1.0f - t;
    return P[0] * (s * s * s) + P[1] * (3.0f * s * s * t) + P[2] * (3.0f * s * t * t) + P[3] * (t * t * t);
  };
  const auto B1 = [&](float t) {
    const float s = 1.0f - t;
    return (P[1] - P[0]) * (3.0f * s * s) + (P[2] - P[1]) * (6.0f * s * t) + (P[3] - P[2]) * (3.0f * t * t);
  };
  const auto B2 = [&](float t) {
    return (P[2] - P[1] * 2.0f + P[0]) * (6.0f * (1.0f - t)) + (P[3] - P[2] * 2.0f + P[1]) * (6.0f * t);
  };
  float t = 0, best = INFINITY;
  // Nine coarse samples choose the start, because a Newton search from a poor start can settle on
  // the wrong stretch of a curve that bends back.
  for (int i = 0; i <= 8; ++i) {
    const float ti = static_cast<float>(i) / 8.0f;
    const float2 d = B(ti) - p;
    if (dot(d, d) < best) {
      best = dot(d, d);
      t = ti;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const float2 d = B(t) - p, d1 = B1(t);
    // Newton on dot(B(t) - p, B'(t)) = 0; the denominator is that expression's derivative. A
    // near-zero value skips the step instead of throwing t far away.
    const float den = dot(d1, d1) + dot(d, B2(t));
    if (abs(den) > 0.00001f) t = saturate(t - dot(d, d1) / den);
  }
  const float dist = length(p - B(t)) - max(width, 0.5f) / 2;
  const float k = saturate(0.5f - dist) * px.cc;
  if (!(k > 0)) return false;
  float3 rgb = px.c.rgb();
  float factor = px.c.w;
  if (has(px.flags, F::kGlass)) {
    rgb = lerp(px.backdrop_at(p), px.c.rgb(), px.c.w);
    // The backdrop has already been blended in by the colour's alpha, so applying that alpha again
    // would count it twice.
    factor = 1.0f;
  }
  if (has(px.flags, F::kTopHighlight) && dist < -0.25f) rgb = rgb * 0.93f + 0.07f;
  const float alpha = k * factor * opacity;
  return finish(px, out, {rgb * alpha, alpha});
}

bool ring(const Pixel& px, sd::PixelOutput& out) {
  const float sweep = abs(px.K.y);
  if (!(sweep > 0.000001f) || !(px.K.w > 0)) return false;
  const float2 half = px.half;
  float2 q = px.pt - px.centre;
  const float R = max(min(half.x, half.y), 0.0001f);
  // An ellipse is squeezed onto a circle of the smaller half size. Distances after this are
  // measured in the squeezed space, edge softness and border width included.
  if (abs(half.x - half.y) > 0.5f) q = q * float2(R / max(half.x, 0.0001f), R / max(half.y, 0.0001f));
  const float Ri = clamp(px.K.z, 0.0f, 0.999f) * R;
  const float rho = length(q);
  float o = rho - R;
  // With an inner radius of 0 this is skipped, and the shape is a full disc or a pie slice.
  if (Ri > 0) o = max(o, Ri - rho);
  float dist = o, tau = 0.5f;
  if (sweep < kFullSweep) {
    const float cx = px.angles.x, sx = px.angles.y, ch = px.angles.z, sh = px.angles.w;
    // Coordinates in a frame turned to the middle of the arc. Taking |across| mirrors the two ends
    // onto one, so a single end has to be tested.
    const float along = dot(q, float2(cx, sx)), across = q.y * cx - q.x * sx, a = abs(across);
    // Not negative inside the wedge: it equals rho times the sine of the half sweep less the
    // pixel's angle from the middle.
    const float side = along * sh - a * ch;
    // The nearest point on the cut edge, held between the inner and outer radius, so g is the
    // distance to a segment and not to an endless ray.
    const float tt = clamp(along * ch + a * sh, Ri, R);
    const float g = length(float2(along, a) - float2(ch, sh) * tt);
    dist = side >= 0 ? (Ri <= rho && rho <= R ? max(o, -g) : o) : g;
    if (Ri > 0 && has(px.flags, F::kSquircle | F::kEdgeCaustic) && side < 0) {
      // Rounds the two ends with a circle on the middle radius whose diameter is the ring's
      // thickness.
      dist = min(dist, length(float2(along, a) - float2(ch, sh) * ((R + Ri) / 2)) - (R - Ri) / 2);
    }
    // Position along the arc from 0 at one end to 1 at the other, 0.5 in the middle. A full ring
    // keeps 0.5 throughout.
    tau = saturate((std::atan2(across, along) + sweep / 2) / max(sweep, 0.0001f));
  }
  const float k = saturate(0.5f - dist) * px.cc;
  if (!(k > 0)) return false;
  float3 rgb = px.c.rgb();
  if (has(px.flags, F::kDither)) rgb = saturate(rgb + (px.noise() - 0.5f) * px.amplitude());
  float factor = px.c.w;
  if (has(px.flags, F::kGlass)) {
    rgb = rgb * px.c.w + px.backdrop_at(px.pt) * (1.0f - px.c.w);
    factor = 1.0f;
  }
  if (has(px.flags, F::kEdgeDarken) && Ri > 0) {
    rgb = saturate(rgb * (0.94f + 0.12f * std::sin(kPi * saturate((rho - Ri) / max(R - Ri, 0.0001f)))));
  }
  if (has(px.flags, F::kPointerSpecular | F::kPointerRipple)) {
    // The twelfth power confines the highlight to the arc's far end: at tau = 0.8 it is already
    // down to about 0.07.
    const float t2 = tau * tau, t4 = t2 * t2, t12 = t4 * t4 * t4;
    rgb = saturate(rgb * (0.72f + 0.43f * tau) + 0.45f * t12);
  }
  const float bw = max(px.R.x, 0.0f);
  const float A = k * factor;
  float4 result(rgb * A, A);
  if (bw > 0) {
    const float4 border = decode(px.cmd.value3, false);
    // Coverage less the coverage bw further in is the border strip; the fill is then laid under
    // it.
    const float kb = max(k - saturate(0.5f - (dist + bw)), 0.0f);
    const float f = (1.0f - border.w * kb) * A;
    result = {border.rgb() * (border.w * kb) + rgb * f, min(border.w * kb + f, 1.0f)};
  }
  if (has(px.flags, F::kPointerGlow)) {
    const float2 dp = px.pointer() - px.pt;
    const float3 lit = result.rgb() + rgb_of(0.08f, 0.09f, 0.11f) * (e_neg(dot(dp, dp) / 14400.0f) * result.w);
    result = {saturate(lit), result.w};
  }
  return finish(px, out, result * px.K.w);
}

// --- the box path -------------------------------------------------------------------

struct Shape {
  // Signed distance in pixels, negative inside. The normal points outwards; y grows downwards, so
  // the default faces up.
  float d = 0;
  float2 n{0.0f, -1.0f};
};

// Kind 11: a rounded regular polygon or star with a vertex along +y' of the
// frame turned by R3.
Shape polygon(const Pixel& px) {
  const float rr = max(px.R.x, 0.0f), n = max(px.R.y, 3.0f);
  // The corner radius is taken off here and given back by s.d -= rr at the end. A half size of 50
  // with rr = 8 builds a polygon of radius 42 whose rounded tips reach 50.
  const float Rr = max(min(px.half.x, px.half.y) - rr, 1.0f);
  const float cr = std::cos(px.R.w), sr = std::sin(px.R.w);
  const float2 q = px.q;
  const float2 x(q.x * cr + q.y * sr, q.y * cr - q.x * sr);
  const float beta = kPi / n;
  // The swapped arguments measure the angle from the +y axis, which puts a vertex at angle 0.
  const float psi = std::atan2(x.x, x.y);
  const float B = length(x);
  const float star = px.R.z;
  Shape s;
  if (star > 0 && star < 0.999f) {
    // Folds the plane onto the nearest tip, a sector of 72 degrees for five points; |phi| then
    // mirrors it so that one edge stands for the whole outline.
    const float phi = psi - 2.0f * beta * std::floor(psi / (2.0f * beta) + 0.5f);
    const float2 P(B * std::sin(abs(phi)), B * std::cos(abs(phi)));
    const float2 e = float2(std::sin(beta), std::cos(beta)) * (star * Rr) - float2(0.0f, Rr);
    const float2 w = P - float2(0.0f, Rr);
    const float t = saturate(dot(w, e) / max(dot(e, e), 0.000001f));
    const float G = length(w - e * t);
    // The cross product tells which side of the edge from tip to notch the point is on; the centre
    // comes out negative, meaning inside.
    s.d = w.x * e.y - e.x * w.y >= 0 ? -G : G;
  } else {
    // The edge's middle lies half a sector from the vertex: the fold is
    // taken about the edge so that a vertex, not an edge, points along +y.
    const float pe = psi - beta;
    const float phi = pe - 2.0f * beta * std::floor(pe / (2.0f * beta) + 0.5f);
    const float2 P(B * std::sin(abs(phi)), B * std::cos(abs(phi)));
    const float y = P.y - Rr * std::cos(beta);
    const float xe = P.x - min(Rr * std::sin(beta), max(P.x, 0.0f));
    s.d = std::copysign(length(float2(xe, y)), y);
  }
  s.d -= rr;
  // Points straight away from the centre rather than across the nearest edge. The small offset
  // avoids a zero vector at the centre.
  s.n = normalize_min(q + 0.0001f, 1e-12f);
  return s;
}

// Kind 14: two rounded rectangles packed into the bounds, melted together
// over K1.
float rect_pair_distance(const Pixel& px, float2 p) {
  const float2 origin(px.cmd.bounds[0], px.cmd.bounds[1]);
  const float2 size = max(px.half * 2.0f, float2(1.0f));
  const auto corner = [&](int i) {
    // One word holds a corner as two 14-bit fractions of the bounds, so 0 is the near side and
    // 16383 the far side.
    const std::uint32_t w = std::bit_cast<std::uint32_t>(px.cmd.shape[i]);
    return origin + size * float2(static_cast<float>(w & 0x3FFFu), static_cast<float>((w >> 14) & 0x3FFFu)) *
                        (1.0f / 16383.0f);
  };
  const std::uint32_t radii = px.cmd.extra_u(2);
  const auto one = [&](int first, std::uint32_t rq) {
    const float2 a = corner(first), b = corner(first + 1);
    const float2 h = max((b - a) / 2.0f, float2(0.5f));
    // Radii arrive in quarter pixels, so 32 means 8, and are limited to the shorter half side.
    const float r = min(static_cast<float>(rq) / 4.0f, min(h.x, h.y));
    const float2 e = abs(p - (a + b) / 2.0f) - h + r;
    if (!(r > 0) && !(e.x > 0 && e.y > 0)) return max(e.x, e.y);
    return min(max(e.x, e.y), 0.0f) + corner_norm(max(e, float2(0.0f)), has(px.flags, F::kSquircle)) - r;
  };
  const float da = one(0, radii & 0x3FFFu), db = one(2, (radii >> 14) & 0x3FFFu);
  const float k = px.K.y;
  if (!(k > 0.0001f)) return min(da, db);
  // A smooth minimum. Where both distances are equal it subtracts k / 4, so k = 8 swells the joint
  // by 2 pixels; once they differ by k or more it equals the plain minimum.
  const float t = max(k - abs(da - db), 0.0f) / k;
  return min(da, db) - t * t * k / 4.0f;
}

Shape rect_pair(const Pixel& px) {
  Shape s;
  s.d = rect_pair_distance(px, px.pt);
  // Central differences over 1.5 pixels give the normal, at the cost of four more distance
  // evaluations. A vanishing gradient keeps the default normal.
  const float2 g(rect_pair_distance(px, px.pt + float2(0.75f, 0)) - rect_pair_distance(px, px.pt - float2(0.75f, 0)),
                 rect_pair_distance(px, px.pt + float2(0, 0.75f)) - rect_pair_distance(px, px.pt - float2(0, 0.75f)));
  const float len = length(g);
  if (len >= 0.00001f) s.n = g / len;
  return s;
}

// The outward gradient of the rounded-box distance with the given radii.
float2 box_normal(float2 q, float2 half, float4 radii, bool squircle) {
  const float r = corner_radius(q, radii, half);
  const float2 e = abs(q) - half + r;
  float2 d(0.0f);
  if (e.x > 0 && e.y > 0) {
    // Cubing the components follows the gradient of a fourth-power corner; a circular corner uses
    // the offset directly. Outside the corner region the nearer side decides.
    d = squircle ? e * e * e : e;
  } else if (e.x > e.y) {
    d.x = 1.0f;
  } else {
    d.y = 1.0f;
  }
  d = normalize_min(d, 0.00001f);
  return {q.x < 0 ? -d.x : d.x, q.y < 0 ? -d.y : d.y};
}

// The glass parameters, each non-finite value at the material's default.
struct Optics {
  float vibrancy, refraction, dispersion, bevel, fresnel, luma, softness;
};
Optics optics_of(const FrameUniforms& u) {
  const auto finite = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
  return {max(finite(u.glass_optics[0], 1.0f), 0.0f),     max(finite(u.glass_optics[1], 0.0f), 0.0f),
          finite(u.glass_optics[2], 0.0f),               max(finite(u.glass_optics[3], 1.0f), 1.0f),
          max(finite(u.glass_optics2[0], 0.0f), 0.0f),   clamp(finite(u.glass_optics2[1], 0.0f), 0.0f, 0.65f),
          max(finite(u.glass_optics2[2], 1.0f), 0.5f)};
}

// What the glass material hands on: the colour before the final mix, the
// refracted, frosted backdrop before brightening and tint, the rim width,
// z of the rim brightening, and the brush alpha of the final mix.
struct Glass {
  float3 colour, bk;
  float Jp = 0, z_rim = 0, mix = 0;
};

Glass glass_material(const Pixel& px, const Optics& o, float depth, float2 nr, float4 brush) {
  Glass g;
  const std::uint32_t flags = px.flags;
  // Flat glass has no rim: the backdrop is read straight behind the pixel and mixed by the brush's
  // alpha, while Jp and z_rim stay 0.
  if (!has(flags, F::kGlassBevel)) {
    g.colour = g.bk = px.backdrop_at(px.pt);
    g.mix = brush.w;
    return g;
  }
  const bool clear = has(flags, F::kClearGlass);
  const float T = o.bevel;
  const float Jp = light::rim_width(T, px.half.x, px.half.y, clear);
  // w falls from 1 at the edge to 0 where the rim ends, so the refraction below is confined to the
  // rim.
  const float t = min(depth / max(Jp, 1.0f), 1.0f), w = 1.0f - t;
  float3 colour;
  if (w > 0) {
    const float k = light::lens_profile(w, {nr.x, nr.y}, 1.0f);
    const float s = min(o.refraction * (clear ? 1.05f : 1.0f), 1.4f * Jp);
    const float2 inv_half(1.0f / max(px.half.x, 1.0f), 1.0f / max(px.half.y, 1.0f));
    const float2 cq = px.q * min(inv_half.x, inv_half.y);
    const float2 zw(px.u.color_params[2], px.u.color_params[3]);
    // Refraction bends what lies behind the glass, never what lies beside
    // it (as the CPU renderer's material).
    const auto behind = [&](float2 q) {
      return float2(std::clamp(q.x, px.centre.x - px.half.x, px.centre.x + px.half.x),
                    std::clamp(q.y, px.centre.y - px.half.y, px.centre.y + px.half.y));
    };
    const float2 bpos = behind(px.pt - (cq * 0.36f + nr * 0.88f) * (s * k) - zw * (0.12f * w));
    const float v = min(max(0.2f, Jp / max(T, 1.0f)), 1.0f);
    // Dispersion fades towards the rim's inner side with w, and a rim much thinner than the bevel
    // scales it down through v.
    const float L = v * k * o.dispersion * w;
    const bool chroma = has(flags, F::kChromatic);
    const float Lp = chroma ? 1.25f * L : L, twist = chroma ? 0.22f : 0.0f;
    if (abs(Lp) >= 0.08f) {
      const float2 D = (cq * 0.22f + nr * 0.86f + float2(-nr.y, nr.x) * twist) * Lp;
      const auto at = [&](float z) { return px.sharp(behind(bpos + D * z)); };
      // Seven samples along D spread the colours: red leans to the positive end, green stays in
      // the middle, blue leans to the negative end. The weights of a channel add up to 1, so an
      // even backdrop keeps its colour.
      const float3 s1 = at(1.0f), s23 = at(2.0f / 3.0f), s13 = at(1.0f / 3.0f), s0 = at(0.0f),
                   m13 = at(-1.0f / 3.0f), m23 = at(-2.0f / 3.0f), m1 = at(-1.0f);
      colour = {0.5f * s1.x + 0.3333333f * s23.x + 0.1666667f * s13.x, 0.25f * s13.y + 0.5f * s0.y + 0.25f * m13.y,
                0.5f * m1.z + 0.3333333f * m23.z + 0.1666667f * m13.z};
    } else {
      colour = px.sharp(bpos);
    }
    if (!clear) {
      // The share of the sharp image. It is 0 up to w = 0.08 and reaches 0.72 from w = 0.88, so
      // the glass frosts away from the edge.
      const float m = 0.72f * smoothstep(0.0f, 1.0f, saturate((w - 0.08f) / 0.8f));
      colour = lerp(px.blurred(bpos), colour, m);
    }
  } else {
    colour = clear ? px.sharp(px.pt) : px.blurred(px.pt);
  }
  // Stored before brightening, vibrancy and tint, because the lit bevel wants the backdrop without
  // them.
  g.bk = colour;
  g.Jp = Jp;
  g.z_rim = light::rim_z(t);
  if (o.fresnel > 0) colour = colour * light::rim_brightening(w, o.fresnel, g.z_rim);
  const float Y = luma(colour);
  // Moves the colour away from its grey value or towards it: 1 changes nothing and 0 gives plain
  // grey.
  colour = max(float3(Y) + (colour - Y) * o.vibrancy, float3(0.0f));
  if (!clear) {
    if (luma(brush.rgb()) > 0.65f) {
      colour = saturate(lerp(colour, rgb_of(0.96f, 0.985f, 1.0f), 0.02f));
    } else {
      const float Yc = saturate(luma(colour));
      const auto tone = [](float c, float kk) { return saturate(c / (max(c - 0.8f, 0.0f) * 0.08f + 1.0f) * kk); };
      colour = {tone(colour.x, 0.98f + 0.02999997f * Yc), tone(colour.y, 0.995f + 0.004999995f * Yc),
                tone(colour.z, 1.015f - 0.02999997f * Yc)};
    }
    colour = saturate(lerp(colour, brush.rgb(), (1.0f - 0.72f * w * w) * o.luma));
    // The brush counts for 0.76 of its alpha in the middle and 0.16 at the edge, where the
    // refracted backdrop should show. Clear glass uses 0.28 and 0.06.
    g.mix = brush.w * (0.76f - 0.6f * w * w);
  } else {
    g.mix = brush.w * (0.28f - 0.22f * w * w);
  }
  g.colour = colour;
  return g;
}

light::C3 c3(float3 v) { return {v.x, v.y, v.z}; }
float3 f3(light::C3 v) { return {v.r, v.g, v.b}; }

// Draws kinds 0, 1, 2, 6, 11, 12, 13 and 14. The steps build on each other: distance gives
// coverage and normal, then rgb and alpha are changed in turn, and only the composition multiplies
// them by coverage.
bool box_path(const Pixel& px, sd::PixelOutput& out) {
  const std::uint32_t flags = px.flags, kind = px.kind;
  const bool squircle = has(flags, F::kSquircle);
  const float2 q = px.q, half = px.half;
  const float4 K = px.K;

  // 1. Distance and, for the shapes with one of their own, the normal.
  Shape shape;
  if (kind == 11) {
    shape = polygon(px);
  } else if (kind == 14) {
    shape = rect_pair(px);
  } else {
    shape.d = rbox(q, half, corner_radius(q, px.R, half), squircle);
    shape.n = box_normal(q, half, px.R, squircle);
  }
  const float d = shape.d, depth = max(-d, 0.0f);
  // A ramp one pixel wide: 0.5 on the outline itself and 1 from half a pixel inside.
  const float k = saturate(0.5f - d) * px.cc;
  if (!(k > 0)) return false;

  // 2. Brush.
  const float4 c1 = px.c;
  float4 b = c1;
  switch (kind) {
    case 1:
    case 2:
      // The last argument is off under kLitBorder and kInset, because those flags use the word
      // extra_u(2) as a colour further down.
      b = gradient_brush(px.cmd, px.b, q, px.angles, c1, px.srgb, !has(flags, F::kLitBorder | F::kInset));
      break;
    case 6: {
      const AtlasCoord at = atlas_coord(px.cmd, px.pt, K, image_texel(px.b, px.u));
      const auto sample = [&](float2 coord) { return SampleLevel(px.b, backend::slot::kImageAtlas, coord); };
      float4 s = sample(at.coord);
      if (has(flags, F::kChromatic)) {
        const float2 u = at.uv - 0.5f;
        // The shift grows with the cube of the distance from the image's centre, so the middle
        // stays sharp while red and blue part towards the corners.
        const float2 o = u * (0.008f * dot(u, u)) * (K.zw() - K.xy());
        s.x = sample(at.clamped(at.coord + o)).x;
        s.z = sample(at.clamped(at.coord - o)).z;
      }
      b = c1 * s;
      if (px.srgb) b = {map3(b.rgb(), linearise), b.w};
      // An image without effect flags is complete here, so the steps below are skipped.
      if ((flags & ~0x1Fu) == 0) {
        const float alpha = k * b.w;
        return finish(px, out, {b.rgb() * alpha, alpha});
      }
      break;
    }
    case 12: {
      const float P = max(K.x, 2.0f), duty = clamp(K.y, 0.05f, 0.95f);
      const float ca = std::cos(K.z), sa = std::sin(K.z);
      const float2 uv(q.x * ca + q.y * sa, q.y * ca - q.x * sa);
      const float2 f = frac(uv / P);
      float t = 0;
      if (px.cmd.value3 == 0) {
        // Distance to the nearest stripe edge as a fraction of the period, positive inside the
        // stripe. Times P it is in pixels, which makes the edge one pixel soft at different
        // periods.
        const float e = f.x <= duty ? min(duty - f.x, f.x) : -min(f.x - duty, 1.0f - f.x);
        t = saturate(e * P + 0.5f);
      } else if (px.cmd.value3 == 1) {
        const float m = min(abs(f.x - 0.5f), abs(f.y - 0.5f)) * P;
        const float s = frac(abs(std::floor(uv.x / P) + std::floor(uv.y / P)) / 2.0f) > 0.25f ? 1.0f : -1.0f;
        t = saturate(s * m + 0.5f);
      } else {
        // Round dots in the middle of the cells: P = 10 with a duty of 0.5 gives a radius of 2.25
        // pixels.
        t = saturate(0.5f - (length(f - 0.5f) * P - 0.45f * P * duty));
      }
      b = lerp(c1, decode(px.cmd.colour2, px.srgb), t);
      break;
    }
    case 13: {
      const float2 centre = float2(px.cmd.bounds[0], px.cmd.bounds[1]) + half * 2.0f * float2(K.y, K.z);
      const float2 v = px.pt - centre;
      // The angle as a fraction of a turn, counted from the start angle in value3.
      const float a = frac((std::atan2(v.y, v.x) - px.cmd.value3_f()) / kTwoPi);
      // The last 0.75 pixel of the circle, as a fraction of a turn at this radius. Across it t
      // returns to 0, which smooths the seam where the end colour meets the start colour.
      const float s = 1.0f - 0.75f / (max(length(v), 1.0f) * kTwoPi);
      const float t = a * (1.0f - smoothstep(0.0f, 1.0f, saturate((a - s) / (1.0f - s))));
      b = lerp(c1, decode(px.cmd.colour2, px.srgb), t);
      break;
    }
    case 14:
      b = lerp(c1, decode(px.cmd.colour2, px.srgb),
               saturate((px.pt.y - px.cmd.bounds[1]) / max(half.y * 2.0f, 1.0f)));
      break;
    default:
      break;
  }
  // Kinds 6 and 12 keep atlas coordinates or the pattern's period in K.x, so it must not be read
  // as a border width.
  const float bw = kind == 6 || kind == 12 ? 0.0f : K.x;

  // 3. Dither and grain.
  if (has(flags, F::kDither)) b = {max(b.rgb() + (px.noise() - 0.5f) * px.amplitude(), float3(0.0f)), b.w};
  // The noise repeats every 64 pixels. Subtracting 0.5 centres it, so grain can darken as well as
  // lighten.
  const float3 grain = SampleLevel(px.b, backend::slot::kBlueNoiseTex, frac(px.pt / 64.0f)).rgb() - 0.5f;
  if (has(flags, F::kGrain) && !has(flags, F::kGlass)) b = {max(b.rgb() + grain * 0.022f, float3(0.0f)), b.w};

  // 4. The outward normal.
  const float2 n = shape.n;

  // 5. Glass, pointer glow, the lit bevel and the tone lift.
  float3 rgb = b.rgb();
  float alpha = b.w;
  const bool bevel = has(flags, F::kGlass) && has(flags, F::kGlassBevel);
  const Optics optics = optics_of(px.u);
  Glass glass;
  if (has(flags, F::kGlass)) {
    // Corners refract round the rim: their radii count as at least the rim.
    float2 nr = n;
    if (kind != 11 && kind != 14) {
      const float Jp = light::rim_width(optics.bevel, half.x, half.y, has(flags, F::kClearGlass));
      nr = box_normal(q, half, max(px.R, float4(Jp)), squircle);
    }
    glass = glass_material(px, optics, depth, nr, b);
    float3 colour = glass.colour;
    if (has(flags, F::kGrain | F::kDither)) colour = max(colour + grain * (bevel ? 0.008f : 0.018f), float3(0.0f));
    if (has(flags, F::kPointerRipple) && px.pointer_set()) {
      // Distance from a circle that grows out of the pointer to 2.2 times the larger half size and
      // starts again about every 1.7 seconds.
      const float r = abs(length(px.pt - px.pointer()) - 2.2f * frac(0.6f * px.time()) * max(half.x, half.y));
      colour = lerp(colour, colour * 1.12f + 0.03f, 0.18f * e_neg(0.08f * r));
    }
    rgb = b.rgb() * glass.mix + colour * (1.0f - glass.mix);
    // The backdrop is already part of rgb, so the pixel covers the target fully and shape coverage
    // alone softens the edge.
    alpha = 1.0f;
  }
  float glow = 0;
  if (has(flags, F::kPointerGlow)) {
    const float s = clamp(0.9f * max(half.x, half.y), 56.0f, 180.0f);
    const float2 dp = px.pointer() - px.pt;
    glow = e_neg(dot(dp, dp) / (s * s));
    float3 tint = rgb_of(0.085f, 0.095f, 0.115f);
    if (has(flags, F::kIridescent | F::kPointerSpecular)) {
      const float z = 0.5f + 0.5f * std::sin(1.4f * px.time());
      tint = rgb_of(0.095f - 0.015f * z, 0.09f + 0.015f * z, 0.115f + 0.015f * z);
    }
    rgb = max(rgb + tint * glow, float3(0.0f));
  }
  // Stricter than pointer_set, which lets an infinite coordinate through; the position is used in
  // arithmetic below.
  const bool pointer_valid = std::isfinite(px.u.pointer_pos[0]) && std::isfinite(px.u.pointer_pos[1]) &&
                             px.pointer_set();
  if (bevel && px.u.glass_optics2[0] > 0) {
    light::LitBevel lb;
    lb.c = c3(rgb);
    lb.bk = c3(glass.bk);
    lb.depth = depth;
    lb.Jp = glass.Jp;
    lb.T = optics.bevel;
    lb.sigma = optics.softness;
    lb.fresnel = optics.fresnel;
    lb.n = {n.x, n.y};
    lb.p = {q.x, q.y};
    lb.inv_half = {1.0f / max(half.x, 1.0f), 1.0f / max(half.y, 1.0f)};
    lb.pixel = {px.pt.x, px.pt.y};
    lb.center = {px.centre.x, px.centre.y};
    lb.pointer_valid = pointer_valid;
    lb.pointer = {px.u.pointer_pos[0], px.u.pointer_pos[1]};
    // Minus one marks the flag as unset, which a glow that has faded to 0 would not.
    lb.pointer_glow = has(flags, F::kPointerGlow) ? glow : -1.0f;
    lb.hx = half.x;
    lb.hy = half.y;
    lb.brush_luma = luma(b.rgb());
    lb.e = light::rim_falloffs(depth, optics.softness);
    lb.z_rim = glass.z_rim;
    lb.time = px.time();
    lb.iridescent = has(flags, F::kIridescent);
    lb.pointer_specular = has(flags, F::kPointerSpecular);
    lb.edge_caustic = has(flags, F::kEdgeCaustic);
    lb.edge_darken = has(flags, F::kEdgeDarken);
    lb.reflect = true;
    // The rim reflects the blurred surroundings, never a legible copy of
    // the controls beside the card (as the CPU renderer).
    rgb = f3(light::lit_bevel(lb, [&](float x, float y) { return c3(px.blurred({x, y})); }));
  }
  if (bevel && has(flags, F::kToneLift)) {
    float t = kind == 14 ? 0.16f : 0.35f;
    // Kind 0 carries its strength in K.y, up to 1.5. The other kinds keep a fixed value; kind 14,
    // for one, uses K.y as its melting distance.
    if (kind == 0) t = std::isfinite(K.y) && K.y > 0.001f ? min(K.y, 1.5f) : 0.35f;
    if (pointer_valid) {
      const float s = clamp(1.15f * max(half.x, half.y), 48.0f, 220.0f);
      const float2 dp = px.pointer() - px.pt;
      // The lift rises from 0.65 of its strength far from the pointer to 1.25 right under it.
      t *= 0.65f + 0.6f * e_neg(dot(dp, dp) / (s * s));
    }
    rgb = f3(light::tone_lift(c3(rgb), t));
  }

  // 6. Inner top line, else the top highlight.
  const float4 c2b = decode(px.cmd.extra_u(2), false);
  const float time = px.time();
  if (has(flags, F::kInset)) {
    // A strip 1.25 pixels wide just inside the border. The factor -n.y limits the line to edges
    // that face up.
    const float band = max(saturate(0.5f - (d + bw)) - saturate(0.5f - (d + bw + 1.25f)), 0.0f);
    float kk = band * c2b.w * saturate(-n.y);
    if (has(flags, F::kLitBorder)) kk *= clamp(0.5f - 0.5f * n.y, 0.3f, 1.0f);
    rgb = lerp(rgb, c2b.rgb(), kk);
    alpha = lerp(alpha, 1.0f, kk);
    if (n.y > 0.2f) rgb = max(rgb + rgb_of(0.119f, 0.1288f, 0.14f) * (band * saturate(n.y)), float3(0.0f));
    if (has(flags, F::kPointerRipple) && px.u.pointer_pos[0] >= 0) {
      const float r = abs(abs(px.pt.x - px.u.pointer_pos[0]) - 2.0f * frac(1.8f * time) * half.x);
      rgb = max(rgb + rgb_of(0.078f, 0.096f, 0.12f) * e_neg(0.09f * r), float3(0.0f));
    }
  } else if (has(flags, F::kTopHighlight) && !has(flags, F::kLitBorder)) {
    float kk = 0;
    if (has(flags, F::kSquircle | F::kEdgeCaustic)) {
      kk = smoothstep(0.0f, 1.0f, saturate(0.75f - n.y)) * max(1.0f - 0.75f * depth, 0.0f);
    } else if (px.pt.y - px.cmd.bounds[1] <= 1.25f && d < 0) {
      kk = 1;
    }
    rgb = lerp(rgb, rgb * 0.93f + 0.07f, kk);
  }

  // 7. Shimmer in the border colour or a lighter tint.
  const float4 border0 = decode(px.cmd.value3, false);
  if (has(flags, F::kShimmer)) {
    // Depth past the border, 0 on the border itself, so the shimmer is strongest there and fades
    // inwards.
    const float e = max(-(d + bw), 0.0f);
    float g = 0.14f * e_neg(0.55f * e) + 0.06f * e_neg(0.16f * e);
    if (has(flags, F::kPointerRipple | F::kEdgeCaustic)) g += 0.08f * e_neg(0.28f * max(d, 0.0f));
    const float pulse = 0.92f + 0.06f * std::sin(2.4f * time) + 0.02f * std::cos(5.1f * time);
    const float kk = g * pulse * k;
    const float3 target = (px.cmd.value3 >> 24) > 2 ? border0.rgb()
                                                    : max(rgb * 1.25f + rgb_of(0.18f, 0.26f, 0.36f), float3(0.0f));
    rgb = lerp(rgb, target, kk);
    // Alpha rises together with the colour, so that the effect is visible over a transparent fill
    // too; the inner line and the sheen do the same.
    alpha = lerp(alpha, 1.0f, kk);
  }

  // 8. Sheen, with a spot circling the edge under the pointer flags.
  const bool spot = has(flags, F::kPointerSpecular | F::kPointerRipple);
  if (has(flags, F::kSheen)) {
    float S = 0.22f * (0.9f + 0.1f * std::sin(3.0f * time));
    if (spot) {
      // remainder brings the angle difference into -pi to pi, so the spot passes the seam of atan2
      // without a jump.
      const float delta = std::remainder(std::atan2(q.y, q.x) - 2.2f * time, kTwoPi);
      S += 0.35f * e_neg(4.5f * abs(delta));
    }
    const bool ripple = has(flags, F::kPointerRipple);
    // Under the ripple flag the strip narrows from 6 to 2.5 pixels during the first half second of
    // the frame time.
    const float W = ripple ? 6.0f - 3.5f * saturate(2.0f * time) : 2.25f;
    const float band = max(saturate(0.5f - (d + bw)) - saturate(0.5f - (d + bw + W)), 0.0f);
    float kk = band * S;
    if (ripple) kk += 0.08f * e_neg(0.9f * depth);
    const float3 target = spot && (px.cmd.value3 >> 24) > 12 ? border0.rgb() : rgb_of(0.345098f, 0.650980f, 1.0f);
    rgb = lerp(rgb, target, kk);
    alpha = lerp(alpha, 1.0f, kk);
  }

  // 9. Border colour, lit from the top left and by the pointer.
  float4 border = border0;
  if (bw > 0) {
    if (has(flags, F::kLitBorder)) {
      // Largest where the normal points up and left: a top edge gives 0.85, a left edge 0.25,
      // right and bottom edges 0. Its square blends from the second colour to the border colour.
      const float t = saturate(-0.85f * n.y - 0.25f * n.x);
      border = lerp(c2b, border0, t * t);
      if (has(flags, F::kEdgeCaustic)) {
        // The sixteenth power of t keeps the caustic to the most strongly lit part of the border.
        const float t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
        border = {max(border.rgb() + rgb_of(0.378f, 0.399f, 0.42f) * (t8 * t8), float3(0.0f)), border.w};
      }
    }
    const float2 dp = px.pointer() - px.pt;
    if (has(flags, F::kPointerSpecular | F::kPointerGlow) && px.pointer_set()) {
      const float near = pow2(max(1.0f - length(dp) / 24.0f, 0.0f));
      border = {max(border.rgb() + rgb_of(0.24f, 0.30f, 0.38f) * near, float3(0.0f)), border.w};
    }
    if (has(flags, F::kPointerGlow)) {
      // Adds light where the border's normal faces the pointer. The floor on the length avoids a
      // division by zero at the pointer itself.
      const float f = pow2(saturate(dot(n, dp) / max(length(dp), 0.0001f))) * glow;
      border = {max(border.rgb() + rgb_of(0.32f, 0.38f, 0.48f) * f, float3(0.0f)), saturate(border.w + 0.28f * f)};
    }
  }

  // 10. Composition.
  const float theta = std::atan2(q.y, q.x);
  float df = 1.0f;
  if (has(flags, F::kDashed)) {
    // The dashes follow the angle round the centre, and larger boxes get more of them: a smaller
    // half size of 40 gives 4 per radian. On and off parts are equally long.
    df = saturate(0.5f - 10.0f * (abs(frac(0.1f * max(min(half.x, half.y), 8.0f) * theta) - 0.5f) - 0.25f));
  }
  float4 result;
  if (has(flags, F::kDarkRim) && bw > 0) {
    // The clip's coverage bounds the ring and the fill as it bounds k.
    const float c1r = saturate(0.5f - (d + 1.0f)) * px.cc, c2r = saturate(0.5f - (d + 1.0f + bw)) * px.cc;
    // From outside in: a rim one pixel wide, a ring bw wide, then the fill. The rim adds to alpha
    // but not to the colour, which is what darkens it.
    const float rim = max(k - c1r, 0.0f), ringk = max(c1r - c2r, 0.0f) * df;
    if (has(flags, F::kPointerSpecular)) {
      const float w = 0.5f + 0.5f * std::cos(theta - 1.8f * time), w2 = w * w;
      border = {border.rgb() + rgb_of(0.45f, 0.52f, 0.6f) * (w2 * w2 * w2), border.w};
    }
    float m = bevel ? 0.18f + 0.16f * saturate(1.0f - luma(b.rgb())) : 0.7f;
    if (has(flags, F::kEdgeDarken)) m *= 0.55f + 0.65f * saturate(0.5f - 0.5f * n.y);
    const float kb = border.w * ringk, f = (1.0f - kb) * c1r * alpha;
    result = {rgb * f + border.rgb() * kb, min(saturate(kb + f) + m * rim, 1.0f)};
  } else if (bw > 0) {
    // The fill keeps what the border leaves of the shape's coverage, as the
    // CPU kernel composes it: (1 - kb) of the full coverage would count an
    // edge pixel's share twice and lift its alpha above its coverage.
    const float kb = max(k - saturate(0.5f - (d + bw)), 0.0f) * df * border.w;
    const float f = max(k - kb, 0.0f) * alpha;
    result = {border.rgb() * kb + rgb * f, saturate(kb + f)};
  } else {
    result = {rgb * (k * alpha), k * alpha};
  }
  // For an image K.w is an atlas coordinate, not an opacity, so it must not scale the result.
  return finish(px, out, kind == 6 ? result : result * K.w);
}

}  // namespace
}  // namespace general

// Gathers what the pixel needs, drops it as early as possible and hands it to the function for its
// kind. A false return means that nothing was written to out.
bool primitive_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  general::Pixel px(b);
  px.cmd = primitive_of(in, b);
  px.flags = px.cmd.flags;
  px.kind = px.flags & 0xF;
  px.p = pixel_pos(in);
  // The rounded clip belongs to the target: it takes the untransformed p.
  px.cc = rounded_clip(px.cmd, b, px.p);
  // The discards up to the constants need only the command, the flags and the position, so the
  // frame data is loaded for surviving pixels alone. Code called before that point must not read
  // px.u.
  if (!(px.cc > 0)) return false;
  px.pt = general::transformed(px);
  // The clip rectangle is tested in the primitive's own space, after the transform, unlike the
  // rounded clip above.
  if (outside(px.pt, f4(px.cmd.clip))) return false;
  // The quad bounds an untransformed primitive; a transformed one is cut at
  // its bounds in its own space, as the CPU kernel cuts every command, or
  // the outer half of its edge would show where its untransformed twin's
  // does not.
  if ((px.flags & RasterFlags::kTransformed) != 0) {
    float reach[4];
    welmo_math::draw_cmd::reach_box(px.flags, px.cmd.bounds, reach);
    if (outside(px.pt, f4(reach))) return false;
  }
  px.u = constants<FrameUniforms>(b);
  px.srgb = (px.flags & RasterFlags::kSrgbBytes) != 0;
  px.c = decode(px.cmd.colour, px.srgb);
  px.angles = angle_set(in);
  px.half = half_of(px.cmd);
  px.centre = centre_of(px.cmd);
  // Depends on both pt and centre, so it has to follow them.
  px.q = px.pt - px.centre;
  px.K = f4(px.cmd.extra);
  px.R = f4(px.cmd.shape);
  switch (px.kind) {
    case 15: return general::lens(px, out);
    case 3: return general::shadow(px, out);
    case 4: return general::mask(px, out);
    case 5: return general::image(px, out);
    case 7: return general::segment(px, out);
    case 9: return general::quad_curve(px, out);
    case 10: return general::cubic_curve(px, out);
    case 8: return general::ring(px, out);
    // The remaining kinds are boxes, gradients, effect images, polygons, patterns and rectangle
    // pairs, which share the box path.
    default: return general::box_path(px, out);
  }
}

}  // namespace welmo_hal::d3d11::programs
