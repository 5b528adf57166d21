#pragma once
// The lighting of bevelled glass as pure functions of plain floats: rim
// falloffs, the lens profile, rim brightening, the lit bevel, the glint and
// the tone lift. Nothing here reads a plane or a record, so the GPU's pixel
// program is built from this same code and both renderers light glass alike.

#include <cmath>

#include "welmo-cpu/kernel_math.hpp"

namespace welmo_cpu::glass_light {

struct V2 {
  float x = 0, y = 0;
};
struct C3 {
  float r = 0, g = 0, b = 0;
};

inline float clampf(float v, float lo, float hi) noexcept { return kernel_math::min_num(kernel_math::max_num(v, lo), hi); }
inline float luma709(const C3& c) noexcept { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }
inline C3 clamp3(const C3& c) noexcept { return {kernel_math::clamp01(c.r), kernel_math::clamp01(c.g), kernel_math::clamp01(c.b)}; }

// The three rim-light falloffs of a lit bevel at `depth` px inside.
struct Falloffs {
  float e1 = 0, e2 = 0, e3 = 0;
};
inline Falloffs rim_falloffs(float depth, float sigma) noexcept {
  const float z = (depth - 2.8f * sigma) / (1.25f * sigma);
  return {kernel_math::fast_exp_neg(1.45f * depth / sigma), kernel_math::fast_exp_neg(0.4f * depth / sigma),
          kernel_math::fast_exp_neg(z * z)};
}

// The rim width of bevelled glass: a share of the smaller half size, 2 px
// at least and never past the bevel width T.
inline float rim_width(float T, float hx, float hy, bool clear) noexcept {
  const float f = clear ? 0.36f : 0.56f;
  return kernel_math::min_num(T, kernel_math::max_num(f * kernel_math::max_num(kernel_math::min_num(hx, hy), 1.0f), 2.0f));
}

// Lens profile at rim weight w (1 at the edge, 0 at the rim's inner end).
inline float lens_profile(float w, V2 n, float ripple) noexcept {
  const float arc = 1.0f - std::sqrt(kernel_math::max_num(1.0f - w * w, 0.0f));
  return ripple * (arc * 0.64f + 0.36f * std::pow(w, 1.75f)) * (1.0f + 0.16f * std::fabs(n.x * n.y));
}

// z of the rim brightening for t = depth / rim width (0 at the edge).
inline float rim_z(float t) noexcept {
  const float u = 1.0f - std::pow(t, 1.0f / 1.4f);
  return kernel_math::clamp01(1.0f - std::sqrt(kernel_math::max_num(1.0f - u * u, 0.0f)));
}
inline float rim_brightening(float w, float fresnel, float z) noexcept {
  const float z2 = z * z, z6 = z2 * z2 * z2;
  return (1.0f - 0.0105f * w * w) * (1.0f + 0.16f * fresnel * z6);
}

// Everything the lit bevel reads at one pixel.
struct LitBevel {
  C3 c;             // glass colour so far
  C3 bk;            // refracted, frosted backdrop before brightening and tint
  float depth = 0;  // px inside the edge
  float Jp = 0, T = 0, sigma = 1, fresnel = 0;
  V2 n;             // outward normal
  V2 p;             // pixel relative to the box centre
  V2 inv_half;      // 1 / half size
  V2 pixel, center;
  bool pointer_valid = false;
  V2 pointer;
  float pointer_glow = -1;  // the fill's pointer glow, or < 0 when not lit by one
  float hx = 0, hy = 0;
  float brush_luma = 0;
  Falloffs e;
  float z_rim = 0;
  float time = 0;
  bool iridescent = false, pointer_specular = false, edge_caustic = false, edge_darken = false;
  bool reflect = false;  // a backdrop to reflect is present
};

// The lit bevel; `sample(x, y)` reads the backdrop at a frame position.
template <class Sample>
C3 lit_bevel(const LitBevel& in, Sample&& sample) noexcept {
  using kernel_math::fast_exp_neg;
  using kernel_math::smoothstep01;
  const bool bright = in.brush_luma > 0.65f;
  const float kS = bright ? 0.115f : 0.125f, mS = bright ? 0.78f : 0.52f, G1 = bright ? 0.65f : 0.88f;
  const float G2 = bright ? 0.04f : 0.035f, G3 = bright ? 0.52f : 0.42f;
  const float g = kernel_math::min_num(in.fresnel, 1.35f);
  const float depth = in.depth, Jp = in.Jp, sigma = in.sigma;
  const V2 n = in.n;
  C3 c = in.c;

  // Shade.
  const float q0 = clampf((depth - 0.13f * Jp) / kernel_math::max_num(0.6f * Jp, 1e-6f), 0.0f, 1.0f);
  const float q1 = clampf((depth - 0.024f * Jp) / kernel_math::max_num(0.166f * Jp, 1e-6f), 0.0f, 1.0f);
  const float down = kernel_math::clamp01(n.y), left = kernel_math::clamp01(-n.x), up = kernel_math::clamp01(-n.y),
              right = kernel_math::clamp01(n.x);
  const float ra = (depth - 0.45f * Jp) / kernel_math::max_num(0.26f * Jp, 1.0f);
  const float ridge = std::fabs(ra) <= 4.0f ? fast_exp_neg(ra * ra) : 0.0f;
  float S = 1.0f - 1.45f * kS * (0.15f * down + 0.6f * left + up + 0.3f * right) * (1.0f - smoothstep01(q1)) -
            1.15f * kS * left * (1.0f - smoothstep01(q0)) -
            0.95f * kS * ridge * (0.4f * left + 0.8f * right + 0.5f * up + 0.25f * down);
  S = clampf(S, 0.68f, 1.0f);
  c = {c.r * S, c.g * S, c.b * S};

  // Rim reflection.
  C3 tint{0.92f, 0.97f, 1.0f};
  if (depth < 0.48f * Jp && in.reflect) {
    const float fJ = 1.0f - kernel_math::min_num(depth / kernel_math::max_num(0.48f * Jp, 1.0f), 1.0f);
    const float reach = clampf(1.15f * Jp, 6.0f, 32.0f) * fJ;
    const V2 E{in.pixel.x + depth * n.x, in.pixel.y + depth * n.y};
    const auto at = [&](float k) { return sample(E.x + k * reach * n.x, E.y + k * reach * n.y); };
    const C3 s1 = at(0.25f), s2 = at(0.6f), s3 = at(1.0f);
    const C3 refl{0.15f * s1.r + 0.35f * s2.r + 0.5f * s3.r, 0.15f * s1.g + 0.35f * s2.g + 0.5f * s3.g,
                  0.15f * s1.b + 0.35f * s2.b + 0.5f * s3.b};
    const C3 d{1.8f * (refl.r - in.bk.r), 1.8f * (refl.g - in.bk.g), 1.8f * (refl.b - in.bk.b)};
    const float a0 =
        kernel_math::min_num(kernel_math::max_num(kernel_math::max_num(std::fabs(d.r), std::fabs(d.g)), std::fabs(d.b)), 1.0f);
    const float inv = 1.0f / kernel_math::max_num(a0, 1e-4f);
    const C3 dn{d.r * inv, d.g * inv, d.b * inv};
    const float fX = depth <= 3.5f * sigma ? fast_exp_neg(1.25f * depth / sigma) : 0.0f;
    const float wz = smoothstep01(kernel_math::min_num(depth / kernel_math::max_num(1.8f * sigma, 1e-6f), 1.0f)) * 0.55f *
                     fJ * clampf(Jp / kernel_math::max_num(in.T, 1.0f), 0.22f, 1.0f);
    const float a = a0 * kernel_math::min_num(kernel_math::max_num(fX, wz), 1.0f) * g;
    const auto mix = [&](float cc, float dd, float b) {
      const float c1 = cc * (1.0f - 0.65f * a * kernel_math::max_num(-dd, 0.0f));
      return c1 + 0.85f * a * kernel_math::max_num(kernel_math::clamp01(b + dd) - c1, 0.0f);
    };
    c = {mix(c.r, dn.r, in.bk.r), mix(c.g, dn.g, in.bk.g), mix(c.b, dn.b, in.bk.b)};
    const float M = kernel_math::max_num(kernel_math::max_num(refl.r, refl.g), refl.b);
    const float fo = 0.85f * smoothstep01(kernel_math::clamp01((M - 0.08f) / 0.37f));
    const float im = 1.0f / kernel_math::max_num(M, 0.001f);
    tint = {tint.r + fo * (refl.r * im - tint.r), tint.g + fo * (refl.g * im - tint.g),
            tint.b + fo * (refl.b * im - tint.b)};
  }

  // Light terms.
  const float s1 = kernel_math::clamp01(0.707f * (n.x + n.y)), s2 = kernel_math::clamp01(-0.707f * (n.x + n.y));
  float l1 = s1 * s1 * s1;
  float l2 = s2 * s2 * s2 + 0.18f * up * up;
  float spot = 0.0f, caustic = 0.0f;
  if (in.pointer_valid) {
    const float ox = in.pointer.x - in.center.x, oy = in.pointer.y - in.center.y;
    const float ol = std::sqrt(ox * ox + oy * oy);
    if (ol > 0.5f) {
      const float w = (ox * n.x + oy * n.y) / ol;
      const float a = kernel_math::clamp01(-w), b = kernel_math::clamp01(w);
      l1 += 0.4f * (0.55f * a * a - l1);
      l2 += 0.4f * (0.9f * b * b - l2);
    }
    const float vx = in.pointer.x - in.pixel.x, vy = in.pointer.y - in.pixel.y;
    const float vl = std::sqrt(vx * vx + vy * vy);
    const float k = kernel_math::clamp01((n.x * vx + n.y * vy) / kernel_math::max_num(vl, 1e-4f));
    float pg = in.pointer_glow;
    if (pg < 0.0f) {
      const float s = clampf(0.9f * kernel_math::max_num(in.hx, in.hy), 56.0f, 180.0f);
      pg = fast_exp_neg((vx * vx + vy * vy) / (s * s));
    }
    if (!in.pointer_specular && !in.edge_caustic) {
      spot = k * k * pg;
    } else {
      const float k2 = k * k, k4 = k2 * k2, k8 = k4 * k4;
      spot = k8 * k2 * pg;
      if (in.pointer_specular) {
        const float x = (vy * n.x - vx * n.y) / kernel_math::max_num(vl, 1e-4f);
        const float x2 = x * x, x4 = x2 * x2;
        spot += 0.25f * x4 * x4 * pg;
      }
    }
    if (in.edge_caustic) {
      const float ax = std::fabs(vx), ay = std::fabs(vy);
      caustic = 0.18f * l2 *
                (fast_exp_neg(0.35f * ax) * fast_exp_neg(0.06f * ay) + fast_exp_neg(0.35f * ay) * fast_exp_neg(0.06f * ax));
    }
  }
  const float z = kernel_math::clamp01(0.46f - 0.32f * (in.p.x * in.inv_half.x) - 0.56f * (in.p.y * in.inv_half.y));
  const float sh = (0.032f * z * z * z + 0.002f) * in.fresnel * mS;
  const float glow = 0.075f * down * smoothstep01(kernel_math::clamp01((in.z_rim - 0.68f) / 0.3f)) * g;
  const float Cn = depth > 7.0f * sigma ? 0.0f : in.e.e1 * in.fresnel * G1;
  const float zr2 = in.z_rim * in.z_rim, zr6 = zr2 * zr2 * zr2;
  const float rim2 =
      depth > 16.0f * sigma
          ? 0.0f
          : in.e.e2 * in.fresnel *
                (0.24f * zr6 * l2 + 0.12f * l1 + 0.16f * l2 - (1.0f - kernel_math::min_num(kernel_math::max_num(l1, l2), 1.0f)) * G2);
  C3 I{0.56f, 0.56f, 0.56f};
  if (in.iridescent) {
    const float phi = std::atan2(n.y, n.x) + 0.8f * in.time;
    I = {0.56f * (0.86f + 0.14f * std::cos(phi)), 0.56f * (0.86f + 0.14f * std::cos(phi + 2.094f)),
         0.56f * (0.86f + 0.14f * std::cos(phi + 4.188f))};
  }
  const float Lr = 0.94f * sh + caustic + glow + Cn * (0.38f * tint.r * l1 + I.r * l2 + 0.1584f * spot) + 0.92f * rim2;
  const float Lg =
      0.97f * sh + 0.98f * caustic + 0.92f * glow + Cn * (0.38f * tint.g * l1 + I.g * l2 + 0.1728f * spot) + 0.97f * rim2;
  const float Lb = sh + 0.95f * caustic + 0.86f * glow + Cn * (0.38f * tint.b * l1 + I.b * l2 + 0.18f * spot) + rim2;

  if (in.edge_darken) {
    const float u = 0.45f * (depth - in.T);
    const float k = 1.0f - 0.06f * fast_exp_neg(u * u);
    c = {c.r * k, c.g * k, c.b * k};
  }
  c = clamp3({c.r + Lr, c.g + Lg, c.b + Lb});

  // Inner rim shadow.
  const float h = std::fabs(n.x + n.y);
  const float u = depth / kernel_math::max_num(1.22f * sigma * std::sqrt(kernel_math::max_num(h, 1.0f)), 0.5f);
  if (u < 1.0f) {
    const float amt = clampf((1.0f - std::pow(u, 1.5f)) * std::pow(kernel_math::min_num(h, 1.0f), 1.5f) * G3 * g, 0.0f, 0.68f);
    c = {c.r + amt * ((1.0f - 0.35f * (1.0f - tint.r)) - c.r), c.g + amt * ((1.0f - 0.35f * (1.0f - tint.g)) - c.g),
         c.b + amt * ((1.0f - 0.35f * (1.0f - tint.b)) - c.b)};
  }
  return c;
}

// The glint circling the rim (POINTER_SPECULAR without a lit bevel), added
// to each channel; 0 deeper than T.
inline float glint(V2 p, float depth, float T, float time) noexcept {
  if (!(depth <= T)) return 0.0f;
  const float k = 0.5f * std::cos(std::atan2(p.y, p.x) - 1.4f * time) + 0.5f;
  const float k2 = k * k;
  return k2 * k2 * 0.08f * (1.0f - depth / T);
}

// The tone lift of strength t; a colour of luma <= 1e-4 stays as it is.
inline C3 tone_lift(C3 c, float t) noexcept {
  const float Y = luma709(c);
  if (!(Y > 1e-4f)) return c;
  const float k = std::pow(kernel_math::min_num(Y, 1.0f), 1.0f / (t + 1.0f)) / Y;
  return clamp3({c.r * k, c.g * k, c.b * k});
}

}  // namespace welmo_cpu::glass_light
