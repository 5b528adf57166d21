// The glass material, the lens effect and the eight-pixel glass kernel.
#include "glass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh.hpp"
#include "oslayer/cpu_features.hpp"
#include "oslayer/invariant.hpp"
#include "sdf.hpp"

namespace welmo_cpu::glass {
namespace {

namespace cpu = oslayer::cpu_features;
using glass_light::clamp3;
using glass_light::clampf;
using glass_light::luma709;
using kernels::clamp01;
using kernels::fast_exp_neg;
using kernels::max_num;
using kernels::min_num;
using kernels::Rgba;
using kernels::smoothstep01;
using welmo_math::draw_cmd::PrimitiveType;
using welmo_math::draw_cmd::RasterFlags;

// Turns a backdrop image into the colours seen through glass. Planes checks the buffers once and
// maps pixel positions to texels, and sample_plane does the filtered read that both planes share.
// On top of that, material bends, splits, frosts and tints the backdrop for a panel, while
// shade_lens builds a premultiplied ripple or ring from a Lens command. The eight-lane kernel
// sends covered pixels through sdf::shape_fill_at and packs them into words. Nothing is kept
// between calls, but the backdrop buffers must outlive the Planes that points to them.
float finite_or(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

// Two neighbouring texel indices and the weight of i1 in 256ths. The weight runs from 0 to 256
// inclusive, so 256 means i1 alone.
struct AxisW {
  std::size_t i0 = 0, i1 = 0;
  std::uint32_t f = 0;
};

// Needs n of at least 1, because n - 1 would wrap. NaN fails the first comparison and so reaches
// the slow path along with positions outside the plane.
AxisW axis(float v, std::uint32_t n) noexcept {
  AxisW a;
  if (v >= 0.0f && v < static_cast<float>(n) - 1.0f) {
    const std::uint32_t X = static_cast<std::uint32_t>(v * 65536.0f);
    a.i0 = X >> 16;
    a.i1 = a.i0 + 1;
    // Rounds the 16-bit fraction to 8 bits. For v = 2.75, X is 0x2C000, which gives i0 = 2 and f =
    // 192. Fractions from 0xFF80 up round to 256, which moves all the weight to i1.
    a.f = ((X & 0xFF80u) + 128) >> 8;
    return a;
  }
  const float last = static_cast<float>(n - 1);
  // Negative and non-finite positions, +infinity included, read texel 0, and positions past the
  // end read the last texel. There the min on i1 keeps the neighbour inside the plane.
  v = std::isfinite(v) ? (v > 0.0f ? (v < last ? v : last) : 0.0f) : 0.0f;
  const float fl = std::floor(v);
  a.i0 = static_cast<std::size_t>(fl);
  a.i1 = std::min<std::size_t>(a.i0 + 1, n - 1);
  a.f = std::min<std::uint32_t>(static_cast<std::uint32_t>((v - fl) * 256.0f + 0.5f), 256);
  return a;
}

C3 lerp3(const C3& a, const C3& b, float t) noexcept {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

// Swaps non-finite values for defaults first, then applies the limits. Bevel stays at 1 or more
// because it is used as a width, and dispersion has no lower limit, so a negative value reverses
// the colour split.
Optics sanitize(const renderer::GlassOptics& a, const renderer::GlassOptics2& b) noexcept {
  Optics o;
  o.vibrancy = max_num(finite_or(a.lg_vibrancy, 1.0f), 0.0f);
  o.refraction = max_num(finite_or(a.lg_refraction_px, 0.0f), 0.0f);
  o.dispersion = finite_or(a.lg_dispersion_px, 0.0f);
  o.bevel = max_num(finite_or(a.lg_bevel_width_px, 1.0f), 1.0f);
  o.fresnel = max_num(finite_or(b.lg_fresnel, 0.0f), 0.0f);
  o.luma = clampf(finite_or(b.lg_adaptive_luma, 0.0f), 0.0f, 0.65f);
  o.softness = max_num(finite_or(b.softness, 1.0f), 0.5f);
  return o;
}

C3 sample_plane(const std::uint32_t* px, std::size_t len, std::uint32_t w, std::uint32_t h, std::size_t stride,
                float x, float y) noexcept {
  const AxisW ax = axis(x, w), ay = axis(y, h);
  const std::size_t i00 = ay.i0 * stride + ax.i0, i10 = ay.i0 * stride + ax.i1;
  const std::size_t i01 = ay.i1 * stride + ax.i0, i11 = ay.i1 * stride + ax.i1;
  // All four indices are checked against the buffer length before the first texel is read.
  OSLAYER_INVARIANT(i00 < len, "backdrop texel past its plane (welmo-cpu/src/kernels)");
  OSLAYER_INVARIANT(i10 < len, "backdrop texel past its plane (welmo-cpu/src/kernels)");
  OSLAYER_INVARIANT(i01 < len, "backdrop texel past its plane (welmo-cpu/src/kernels)");
  OSLAYER_INVARIANT(i11 < len, "backdrop texel past its plane (welmo-cpu/src/kernels)");
  const std::uint32_t p00 = px[i00], p10 = px[i10], p01 = px[i01], p11 = px[i11];
  // The four weights add up to 65536. With f = 192 across and 64 down they are 12288, 36864, 4096
  // and 12288. The sum with 8-bit channels fits in 32 bits, and 0x8000 rounds the shift by 16.
  const std::uint32_t w00 = (256 - ax.f) * (256 - ay.f), w10 = ax.f * (256 - ay.f);
  const std::uint32_t w01 = (256 - ax.f) * ay.f, w11 = ax.f * ay.f;
  float ch[3];
  for (int k = 0; k < 3; ++k) {
    const int s = 8 * k;
    const std::uint32_t v = (w00 * ((p00 >> s) & 255) + w10 * ((p10 >> s) & 255) + w01 * ((p01 >> s) & 255) +
                             w11 * ((p11 >> s) & 255) + 0x8000) >>
                            16;
    ch[k] = static_cast<float>(v) / 255.0f;
  }
  // ch follows byte order from the lowest byte, which is blue, so it is reversed to give r, g, b.
  return {ch[2], ch[1], ch[0]};
}

// A null backdrop leaves every flag false. The pointer is kept, so the planes must live as long as
// this object.
Planes::Planes(const kernels::BackdropPlanes* b) noexcept : b_(b) {
  if (b == nullptr) return;
  const std::size_t stride = std::max<std::size_t>(b->blurred_stride, b->blurred_width);
  blurred_ok_ = b->blurred != nullptr && b->blurred_width != 0 && b->blurred_height != 0 &&
                b->blurred_len >= std::size_t{b->blurred_width} * b->blurred_height;
  // The last row needs no padding. At width 100, stride 128 and height 10 this asks for 1252
  // words, where the check above asks for only 1000. Testing blurred_ok_ first keeps height - 1
  // from wrapping at height 0.
  blurred_long_ = blurred_ok_ && b->blurred_len >= stride * (b->blurred_height - 1) + b->blurred_width;
  // The sharp size matters even without sharp pixels, because blurred() divides by it.
  ready_ = blurred_ok_ && b->sharp_width != 0 && b->sharp_height != 0;
  sharp_ok_ = ready_ && b->sharp != nullptr && b->sharp_len >= std::size_t{b->sharp_width} * b->sharp_height;
}

// Call only when the sharp plane is usable; backdrop() makes that check. Positions count pixel
// centres at halves, so they are clamped and moved back by 0.5: with width 100, x = 250 becomes
// 99, the last texel. Rows are read with no padding.
C3 Planes::sharp(float x, float y) const noexcept {
  const float ws = static_cast<float>(b_->sharp_width), hs = static_cast<float>(b_->sharp_height);
  return sample_plane(b_->sharp, b_->sharp_len, b_->sharp_width, b_->sharp_height, b_->sharp_width,
                      clampf(x, 0.5f, ws - 0.5f) - 0.5f, clampf(y, 0.5f, hs - 0.5f) - 0.5f);
}

// Takes positions in sharp-plane pixels and rescales them. With a sharp width of 800 and a blurred
// width of 200, x = 402 gives u = 0.5025 and texel 100. A buffer too short for its stride returns
// a default C3 without being read.
C3 Planes::blurred(float x, float y) const noexcept {
  if (!blurred_long_) return {};
  const float ws = static_cast<float>(b_->sharp_width), hs = static_cast<float>(b_->sharp_height);
  const float u = clamp01(clampf(x, 0.5f, ws - 0.5f) / ws), v = clamp01(clampf(y, 0.5f, hs - 0.5f) / hs);
  return sample_plane(b_->blurred, b_->blurred_len, b_->blurred_width, b_->blurred_height,
                      std::max<std::size_t>(b_->blurred_stride, b_->blurred_width),
                      u * static_cast<float>(b_->blurred_width) - 0.5f, v * static_cast<float>(b_->blurred_height) - 0.5f);
}

C3 Planes::backdrop(float x, float y) const noexcept { return sharp_ok_ ? sharp(x, y) : blurred(x, y); }

// Without the bevel flag the result is a plain blend, and Jp and z_rim stay 0. With it, the
// backdrop is bent, then brightened, saturated, toned and finally covered by the brush; each step
// works on the result of the one before.
Material material(const MaterialIn& in, const Optics& o, const Planes& planes) noexcept {
  const std::uint32_t flags = in.flags;
  const bool clear = (flags & RasterFlags::kClearGlass) != 0;
  const C3 brush{in.brush.r, in.brush.g, in.brush.b};
  const float a = in.brush.a;
  Material m;
  if ((flags & RasterFlags::kGlassBevel) == 0) {
    // Frosted panel: the blurred backdrop under the brush.
    const C3 back = planes.blurred(in.pixel.x, in.pixel.y);
    m.colour = clamp3(lerp3(back, brush, a));
    m.bk = back;
    return m;
  }

  const float T = o.bevel;
  const float Jp = glass_light::rim_width(T, in.hx, in.hy, clear);
  const float depth = in.depth;
  // t rises from 0 at depth 0 to 1 at the rim width, and w is its complement. With Jp = 20 and
  // depth = 5, t is 0.25 and w is 0.75. Past the rim w is 0 and the backdrop is read unbent.
  const float t = min_num(depth / max_num(Jp, 1.0f), 1.0f);
  const float w = 1.0f - t;
  const V2 n = in.n;
  C3 colour;
  if (w > 0.0f) {
    const float k = glass_light::lens_profile(w, n, in.ripple);
    // The cap ties the bend to the rim width: refraction 40 on clear glass gives 42, but a rim of
    // 20 limits it to 28.
    const float s = min_num(o.refraction * (clear ? 1.05f : 1.0f), 1.4f * Jp);
    // One scale for both axes, so c keeps the direction of p.
    const float cs = min_num(in.inv_half.x, in.inv_half.y);
    const V2 c{cs * in.p.x, cs * in.p.y};
    // Refraction bends what lies behind the glass, never what lies beside
    // it: a sample beyond the shape would show the neighbouring controls
    // inside the rim as a faint copy.
    const float cx = in.pixel.x - in.p.x, cy = in.pixel.y - in.p.y;
    // The shape's centre is the pixel minus p, so p must be measured from that centre. hx and hy
    // must not be negative, since std::clamp needs its low bound at or below its high one.
    const auto behind = [&](V2 q) {
      return V2{std::clamp(q.x, cx - in.hx, cx + in.hx), std::clamp(q.y, cy - in.hy, cy + in.hy)};
    };
    const V2 b = behind(
        {in.pixel.x - s * k * (0.36f * c.x + 0.88f * n.x), in.pixel.y - s * k * (0.36f * c.y + 0.88f * n.y)});
    // The rim's share of the bevel width, held between 0.2 and 1, so narrow rims split colours
    // less.
    const float v = min_num(max_num(0.2f, Jp / max_num(T, 1.0f)), 1.0f);
    const float L = v * k * o.dispersion * w;
    const bool chroma = (flags & RasterFlags::kChromatic) != 0;
    const float Lp = chroma ? 1.25f * L : L;
    const float g = chroma ? 0.22f : 0.0f;
    // A spread under 0.08 pixels is handled with one read instead of seven.
    if (std::fabs(Lp) >= 0.08f) {
      // The g terms add a part at right angles to n, which turns the split sideways for chromatic
      // glass only.
      const V2 D{Lp * (0.22f * c.x + 0.86f * n.x + g * -n.y), Lp * (0.22f * c.y + 0.86f * n.y + g * n.x)};
      const auto at = [&](float z) {
        const V2 q = behind({b.x + z * D.x, b.y + z * D.y});
        return planes.backdrop(q.x, q.y);
      };
      // Red is gathered on the +D side, blue on the -D side and green around the middle. Each
      // channel's weights add up to 1, so an even backdrop gains no colour fringe. Every tap is
      // clamped to the shape again.
      const C3 s1 = at(1.0f), s23 = at(2.0f / 3.0f), s13 = at(1.0f / 3.0f), s0 = at(0.0f), m13 = at(-1.0f / 3.0f),
               m23 = at(-2.0f / 3.0f), m1 = at(-1.0f);
      colour = {0.5f * s1.r + 0.3333333f * s23.r + 0.1666667f * s13.r, 0.25f * s13.g + 0.5f * s0.g + 0.25f * m13.g,
                0.5f * m1.b + 0.3333333f * m23.b + 0.1666667f * m13.b};
    } else {
      colour = planes.backdrop(b.x, b.y);
    }
    if (!clear) {
      // The sharper image counts for at most 0.72, reached at w = 0.88, and fades to nothing at w
      // = 0.08. The frost thus joins the fully blurred interior without a step.
      const float f = 0.72f * smoothstep01(clamp01((w - 0.08f) / 0.8f));
      const C3 frost = planes.blurred(b.x, b.y);
      colour = lerp3(frost, colour, f);
    }
  } else {
    colour = clear ? planes.backdrop(in.pixel.x, in.pixel.y) : planes.blurred(in.pixel.x, in.pixel.y);
  }
  m.bk = colour;
  m.Jp = Jp;
  m.z_rim = glass_light::rim_z(t);

  if (depth < T && o.fresnel > 0.0f) {
    const float k = glass_light::rim_brightening(w, o.fresnel, m.z_rim);
    colour = {colour.r * k, colour.g * k, colour.b * k};
  }
  const float Y = luma709(colour);
  // Scales each channel's distance from the luma: 0 gives grey and 1 changes nothing. With Y = 0.5
  // and vibrancy 1.5, a red of 0.7 becomes 0.8.
  colour = clamp3({Y + o.vibrancy * (colour.r - Y), Y + o.vibrancy * (colour.g - Y), Y + o.vibrancy * (colour.b - Y)});
  float alpha = a;
  if (!clear) {
    if (luma709(brush) > 0.65f) {
      colour = clamp3(lerp3(colour, C3{0.96f, 0.985f, 1.0f}, 0.02f));
    } else {
      const float Yc = clamp01(luma709(colour));
      // Compresses only the part above 0.8, dividing a full 1.0 by 1.016. The channel factors then
      // lean dark backdrops towards blue and bright ones towards red.
      const auto tone = [](float c, float kk) { return clamp01(c / (max_num(c - 0.8f, 0.0f) * 0.08f + 1.0f) * kk); };
      colour = {tone(colour.r, 0.98f + 0.02999997f * Yc), tone(colour.g, 0.995f + 0.004999995f * Yc),
                tone(colour.b, 1.015f - 0.02999997f * Yc)};
    }
    // The brush is weaker at the edge, where w is 1: this blend falls from o.luma to 0.28 of it,
    // and the final alpha from 0.76 to 0.16 of the brush alpha. Clear glass uses 0.28 and 0.06
    // instead.
    const float u = (1.0f - 0.72f * w * w) * o.luma;
    colour = clamp3(lerp3(colour, brush, u));
    alpha = a * (0.76f - 0.6f * w * w);
  } else {
    alpha = a * (0.28f - 0.22f * w * w);
  }
  m.colour = clamp3(lerp3(colour, brush, alpha));
  return m;
}

Rgba shade_lens(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in) noexcept {
  const Planes planes(in.backdrop);
  // The negated comparison also rejects a NaN opacity. Testing ready() here guards the divisions
  // by the sharp size later on.
  if (cmd.primitive != PrimitiveType::Lens || !(cmd.opacity > 0.001f) || !planes.ready()) return {};
  const float cx = cmd.p(0), cy = cmd.p(1), R = cmd.p(2), band = cmd.p(3);
  const float ring_soft = cmd.p(4), highlight = cmd.p(5), W = max_num(cmd.p(6), 4.0f);
  // Four packed bytes, lowest first: variant, gain, strength and dispersion in quarters.
  // 0x08381403 gives variant 3, gain 20, strength 56 and dispersion 2.
  const std::uint32_t style = cmd.params[7];
  const std::uint32_t variant = style & 0xFF;
  const float gain = static_cast<float>((style >> 8) & 0xFF);
  const float strength = static_cast<float>((style >> 16) & 0xFF);
  const float disp = static_cast<float>(style >> 24) / 4.0f;
  constexpr float k16 = 1.0f / 65535.0f;
  const C3 tint{static_cast<float>(cmd.params[8] & 0xFFFF) * k16, static_cast<float>(cmd.params[8] >> 16) * k16,
                static_cast<float>(cmd.params[9] & 0xFFFF) * k16};
  const float tint_a = static_cast<float>(cmd.params[9] >> 16) * k16;
  const C3 colour{cmd.color[0] * k16, cmd.color[1] * k16, cmd.color[2] * k16};
  const float colour_a = cmd.color[3] * k16;
  const float vx = px - cx, vy = py - cy;
  const float rho = std::sqrt(vx * vx + vy * vy);

  V2 q, E;
  float A = 0, m = 0, amount = 0;
  C3 added;
  if (variant != 0) {
    V2 u;
    float f = 0;
    const float hx = cmd.half_size[0], hy = cmd.half_size[1];
    const float bx = cmd.center[0], by = cmd.center[1];
    const float sx = max_num(2.0f * hx, 1.0f), sy = max_num(2.0f * hy, 1.0f);
    const float X = (px - bx) / max_num(sx / 2.0f, 1.0f), Y = (py - by) / max_num(sy / 2.0f, 1.0f);
    // band carries the front from W before one side to W past the other. In case 1 with by = 100,
    // hy = 50 and W = 20, it goes from 30 at band 0 to 170 at band 1, with the middle bulging 6
    // further ahead.
    const float Lx = band * (2.0f * W + sx), Ly = band * (2.0f * W + sy);
    const float nX = std::sqrt(0.0144f * X * X + 1.0f), nY = std::sqrt(0.0144f * Y * Y + 1.0f);
    switch (variant) {
      case 1:
        u = {-0.12f * X / nX, 1.0f / nX};
        f = py - (Ly + (by - hy - W) + (1.0f - X * X) * 0.06f * sy);
        break;
      case 2:
        u = {-0.12f * X / nX, -1.0f / nX};
        f = hy + by + W - Ly - (1.0f - X * X) * 0.06f * sy - py;
        break;
      case 3:
        u = {1.0f / nY, -0.12f * Y / nY};
        f = px - (Lx + (bx - hx - W) + (1.0f - Y * Y) * 0.06f * sx);
        break;
      case 4:
        u = {-1.0f / nY, -0.12f * Y / nY};
        f = hx + bx + W - Lx - (1.0f - Y * Y) * 0.06f * sx - px;
        break;
      // Other variants draw a growing ring. At its centre a fixed direction avoids dividing by
      // zero.
      default: {
        const float Lb = band * (2.0f * W + max_num(R, 64.0f));
        u = rho > 0.001f ? V2{vx / rho, vy / rho} : V2{1.0f, 0.0f};
        f = W - Lb + rho;
        break;
      }
    }
    const float a = f / W;
    // a is the distance from the front in units of W, positive ahead of it. The window reaches
    // further behind, where the trail c lingers, and the negated test also drops NaN.
    if (!(a >= -3.2f && a <= 2.2f)) return {};
    const float g = fast_exp_neg(1.35f * a * a), h = fast_exp_neg(1.15f * max_num(-a, 0.0f));
    const float c = (1.0f - smoothstep01(clamp01((a + 0.15f) / 0.79999995f))) * h;
    A = cmd.opacity * smoothstep01(clamp01(min_num(max_num(g, 0.7f * c) * 3.5f, 1.0f) * 4.0f));
    if (!(A > 0.002f)) return {};
    m = min_num(max_num((0.35f * g + 0.65f * c) * strength / 28.0f, 0.0f), 0.78f);
    const float k = smoothstep01(min_num(max_num((a + 0.6f) / 1.2f, 0.0f), 1.0f));
    // Pixels on both sides of the front sample towards it, and the shift is zero on the front
    // itself. With a = 0.5 and gain 20, the sample moves about 15.3 pixels against u.
    const float shift = -a * g * 2.15f * gain;
    q = {px + shift * u.x, py + shift * u.y};
    amount = disp * g;
    E = {amount * u.x, amount * u.y};
    const float hx2 = 0.22f * g * max_num(colour_a, tint_a), hy2 = 0.16f * max_num(-2.15f * a * g, 0.0f);
    const C3 mix = lerp3(tint, colour, k);
    added = {hx2 * mix.r + hy2 * 0.95f, hx2 * mix.g + hy2 * 0.98f, hx2 * mix.b + hy2};
  } else {
    const V2 u = rho > 0.001f ? V2{vx / rho, vy / rho} : V2{0.0f, 0.0f};
    float G = 0, o = 0;
    if (band > 0.0f && highlight > 0.001f) {
      const float z = (rho - band) / W;
      if (std::fabs(z) < 4.0f) {
        G = fast_exp_neg(1.45f * z * z);
        o = -2.2f * z * G;
      }
    }
    const float Rm = max_num(R, 16.0f);
    const float s = min_num(rho / Rm, 1.0f);
    // Zero at the centre and at Rm, with a peak of exactly 1 at a third of the radius, so
    // ring_soft pulls samples inwards by up to 14 pixels per unit.
    const float b = rho < Rm ? 6.75f * s * (1.0f - s) * (1.0f - s) : 0.0f;
    m = min_num(max_num((0.35f * clamp01(ring_soft) * b + 0.45f * highlight * G) * strength / 24.0f, 0.0f), 0.72f);
    const float shift = gain * highlight * o - 14.0f * ring_soft * b;
    q = {px + shift * u.x, py + shift * u.y};
    amount = disp * highlight * G;
    E = {amount * u.x, amount * u.y};
    const float dq = std::sqrt((q.x - px) * (q.x - px) + (q.y - py) * (q.y - py));
    // Alpha follows how much the pixel changes through blur, colour split and shift, so untouched
    // pixels stay empty. A shift of 0.275 pixels alone is enough to reach the full opacity.
    A = cmd.opacity *
        smoothstep01(clamp01(clampf(4.0f * m + (2.0f * std::fabs(amount) + dq) * 0.8f, 0.0f, 1.0f) / 0.22f));
    if (!(A > 0.002f)) return {};
    const float hl = highlight * max_num(o, 0.0f) * 0.14f;
    added = {hl * 0.95f, hl * 0.98f, hl};
  }

  C3 c;
  if (!(std::fabs(amount) >= 0.08f)) {
    c = planes.backdrop(q.x, q.y);
  } else {
    // Red leans to +E, blue to -E, green from the sample at +E.
    const C3 s1 = planes.backdrop(q.x + E.x, q.y + E.y), s2 = planes.backdrop(q.x - E.x, q.y - E.y);
    c = {0.7f * s1.r + 0.3f * s2.r, s1.g, 0.3f * s1.b + 0.7f * s2.b};
  }
  // A blur share of 0.005 or less skips the extra read.
  if (m > 0.005f) c = lerp3(c, planes.blurred(q.x, q.y), m);
  // Clamping before the multiply keeps the premultiplied channels at or below A.
  const C3 out = clamp3({added.r + c.r, added.g + c.g, added.b + c.b});
  return {A * out.r, A * out.g, A * out.b, A};
}

void shade_glass_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, const kernels::BackdropPlanes& backdrop,
                    renderer::PointerPos pointer, float time_secs, const renderer::GlassOptics& o1,
                    const renderer::GlassOptics2& o2, float dither_amplitude) noexcept {
  // The colour lanes start at zero, so a lane skipped below packs as an empty pixel.
  alignas(32) float d[8], r[8] = {}, g[8] = {}, b[8] = {}, a[8] = {};
  sdf::span_coverage(d, x, y, cmd.center[0], cmd.center[1], cmd.half_size[0], cmd.half_size[1], sdf::corner_radii(cmd),
                     (cmd.flags & RasterFlags::kSquircle) != 0);
  kernels::ShadeInputs in;
  in.backdrop = &backdrop;
  in.pointer_pos = pointer;
  in.time_secs = time_secs;
  in.glass_optics = o1;
  in.glass_optics2 = o2;
  in.dither_amplitude = dither_amplitude;
  const float* bx = cmd.bounds;
  const float* cl = cmd.clip_bounds;
  for (int i = 0; i < 8; ++i) {
    const float px = x + static_cast<float>(i);
    // Bounds and clip are half-open and this loop tests them in x only, so the caller must choose
    // a row inside both.
    if (px < bx[0] || px >= bx[2] || px < cl[0] || px >= cl[2]) continue;
    // d is a signed distance, and coverage ends at half a pixel outside: 0.2 leaves 0.3, while 0.5
    // or more skips the lane.
    if (!(clamp01(0.5f - d[i]) > 0.0f)) continue;
    kernels::RasterImage slot;
    const Rgba c = sdf::shape_fill_at(cmd, px, y, in, slot, d[i]);
    r[i] = c.r;
    g[i] = c.g;
    b[i] = c.b;
    a[i] = c.a;
  }
  mesh::pack_bgra8_x8(out, r, g, b, a);
}

void shade_glass_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, const kernels::BackdropPlanes& backdrop,
                    renderer::PointerPos pointer, float time_secs, const renderer::GlassOptics& o1,
                    const renderer::GlassOptics2& o2, float dither_amplitude) noexcept {
  // The kernel writes eight words, so it needs a full block; out receives only the first 16 bytes
  // and may hold just four pixels.
  std::uint32_t block[8];
  shade_glass_x8(block, x, y, cmd, backdrop, pointer, time_secs, o1, o2, dither_amplitude);
  std::memcpy(out, block, 16);
}

}  // namespace welmo_cpu::glass
