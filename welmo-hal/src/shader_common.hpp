#pragma once
// What the renderer's programs written in C++ share: the record and varying
// layouts they read, colour decoding and the output encoding, the
// rounded-box distance and the rounded clip, atlas addressing, the dither
// noise and the brushes of the gradient kinds. Only the program sources
// include this; their namespace keeps the vector library's names (min, max,
// abs, ...) out of the renderer's other sources, which a batch build joins
// with them.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "oslayer/d3d11/programs.hpp"
#include "shader_vec.hpp"
#include "welmo-hal/frame.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_hal::d3d11::programs {

namespace sd = oslayer::d3d11::standin;
using namespace shader;
using backend::FrameUniforms;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::RasterFlags;

// Varyings of the primitive programs: TEXCOORD0 (the pixel position),
// TEXCOORD1 (the primitive's index, bit for bit) and TEXCOORD2, the last two
// constant over the quad.
inline constexpr std::size_t kPos = 0, kIndex = 2, kAngles = 3;
inline constexpr std::uint32_t kPrimitiveVaryings = 7;
inline constexpr std::uint32_t kPrimitiveFlat = 0x7C;

// Rounded-clip index 0 for every kind whenever this bit is set.
inline constexpr std::uint32_t kClipSlotZero = 0x80000;

inline float4 f4(const float (&v)[4]) { return {v[0], v[1], v[2], v[3]}; }
inline float2 half_of(const DrawCmd& c) { return float2(c.bounds[2] - c.bounds[0], c.bounds[3] - c.bounds[1]) * 0.5f; }
inline float2 centre_of(const DrawCmd& c) {
  return float2(c.bounds[0] + c.bounds[2], c.bounds[1] + c.bounds[3]) * 0.5f;
}

template <class T>
T constants(const sd::Bindings& b) {
  T out;
  b.read_constants(0, &out, sizeof out);
  return out;
}

inline float luma(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

inline float srgb_decode(float byte) {
  return byte <= 10.3147488f ? byte / (255.0f * 12.92f) : std::pow((byte / 255.0f + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }
inline float linearise(float x) { return x <= 0.04045f ? x / 12.92f : std::pow(max(x + 0.055f, 0.0f) / 1.055f, 2.4f); }
inline float3 map3(float3 v, float (*f)(float)) { return {f(v.x), f(v.y), f(v.z)}; }

// A colour word (R in the low byte) as four floats; with `srgb` the colour
// channels are decoded to linear light.
inline float4 decode(std::uint32_t word, bool srgb) {
  const float4 b(static_cast<float>(word & 0xFF), static_cast<float>((word >> 8) & 0xFF),
                 static_cast<float>((word >> 16) & 0xFF), static_cast<float>(word >> 24));
  if (!srgb) return b / 255.0f;
  return {srgb_decode(b.x), srgb_decode(b.y), srgb_decode(b.z), b.w / 255.0f};
}

// The output encoding of a premultiplied result by ColorParams.y. `clamp01`
// off keeps wide-gamut values below 0 (video).
inline float4 encode_output(float4 c, bool srgb, float mode, bool clamp01 = true) {
  const float a = c.w;
  if (!(a > 0)) return c;
  float3 x = c.rgb() / max(a, 0.00001f);
  if (mode <= 0.5f) {
    if (!srgb) return c;
    x = map3(max(x, float3(0.0f)), srgb_encode);
    return {x * a, a};
  }
  if (!srgb) x = map3(x, linearise);
  if (mode < 1.5f) return srgb ? c : float4(x * a, a);
  float3 p{0.822462f * x.x + 0.177538f * x.y, 0.033194f * x.x + 0.966806f * x.y,
           0.017083f * x.x + 0.072397f * x.y + 0.910520f * x.z};
  p = clamp01 ? clamp(p, float3(0.0f), float3(1.0f)) : min(p, float3(1.0f));
  return {map3(p, srgb_encode) * a, a};
}

// The norm of the positive part of a box distance: Euclidean, or the
// 4-norm with `squircle`.
inline float corner_norm(float2 m, bool squircle) {
  return squircle ? std::sqrt(std::sqrt(m.x * m.x * m.x * m.x + m.y * m.y * m.y * m.y)) : length(m);
}

// Rounded-box distance of q (from the box centre) for half size `half` and
// radius r; the 4-norm with `squircle`.
inline float rbox(float2 q, float2 half, float r, bool squircle) {
  const float2 e = abs(q) - half + r;
  // Past a square corner the distance is to the corner point, as on the CPU.
  if (!(r > 0) && !(e.x > 0 && e.y > 0)) return max(e.x, e.y);
  return corner_norm(max(e, float2(0.0f)), squircle) + min(max(e.x, e.y), 0.0f) - r;
}

// The corner radius of the quadrant of q: top-left, top-right,
// bottom-right, bottom-left; clamped to 0..min(half).
inline float corner_radius(float2 q, float4 radii, float2 half) {
  const float r = q.y < 0 ? (q.x < 0 ? radii.x : radii.y) : (q.x >= 0 ? radii.z : radii.w);
  return clamp(r, 0.0f, min(half.x, half.y));
}

inline bool outside(float2 p, float4 clip) { return p.x < clip.x || p.y < clip.y || p.x >= clip.z || p.y >= clip.w; }

// The primitive a pixel belongs to, by its flat index.
inline DrawCmd primitive_of(const sd::PixelInput& in, const sd::Bindings& b) {
  DrawCmd cmd;
  b.read_element(backend::slot::kPrimitives, std::bit_cast<std::uint32_t>(in.varyings[kIndex]), &cmd, sizeof cmd);
  return cmd;
}

inline float2 pixel_pos(const sd::PixelInput& in) { return {in.varyings[kPos], in.varyings[kPos + 1]}; }
inline float4 angle_set(const sd::PixelInput& in) {
  const float* a = in.varyings + kAngles;
  return {a[0], a[1], a[2], a[3]};
}

// The rounded-clip coverage of p; 1 without the flag.
inline float rounded_clip(const DrawCmd& cmd, const sd::Bindings& b, float2 p) {
  if ((cmd.flags & RasterFlags::kRoundedClip) == 0) return 1.0f;
  const std::uint32_t kind = cmd.flags & 0xF;
  const bool slot_zero = kind == 1 || kind == 2 || kind >= 13 || (cmd.flags & kClipSlotZero) != 0;
  const std::uint32_t i = slot_zero ? 0 : cmd.colour2 >> 16;
  float4 rect, radii;
  b.read_element(backend::slot::kRoundedClips, 2 * i, &rect, sizeof rect);
  b.read_element(backend::slot::kRoundedClips, 2 * i + 1, &radii, sizeof radii);
  if (!(rect.z > 0) || !(rect.w > 0)) return 0.0f;
  const float2 half = rect.zw() * 0.5f;
  const float2 q = p - (rect.xy() + half);
  return saturate(0.5f - rbox(q, half, corner_radius(q, radii, half), (cmd.flags & RasterFlags::kSquircle) != 0));
}

// Where p falls in the source rectangle `src` (u0, v0, u1, v1) of the
// primitive's bounds: its place uv (0..1), the coordinate, and the range
// that keeps a coordinate half a texel (du, dv) inside the rectangle, or at
// its centre when it is narrower.
struct AtlasCoord {
  float2 uv, coord, lo, hi;
  [[nodiscard]] float2 clamped(float2 c) const { return clamp(c, lo, hi); }
};

inline AtlasCoord atlas_coord(const DrawCmd& cmd, float2 p, float4 src, float2 texel) {
  const float2 origin(cmd.bounds[0], cmd.bounds[1]);
  const float2 size = float2(cmd.bounds[2], cmd.bounds[3]) - origin;
  AtlasCoord a;
  a.uv = saturate((p - origin) / max(size, float2(0.00001f)));
  const float2 m = (src.xy() + src.zw()) * 0.5f;
  a.lo = min(src.xy() + texel * 0.5f, m);
  a.hi = max(src.zw() - texel * 0.5f, m);
  a.coord = a.clamped(src.xy() + a.uv * (src.zw() - src.xy()));
  return a;
}

// The texel size of the atlas at `slot`: the frame's inverse sizes when
// both are above 0, else from the bound texture.
inline float2 texel_size(const sd::Bindings& b, std::uint32_t slot, float2 inv) {
  if (inv.x > 0 && inv.y > 0) return inv;
  const auto d = b.dimensions(slot);
  return {1.0f / static_cast<float>(std::max(d[0], 1u)), 1.0f / static_cast<float>(std::max(d[1], 1u))};
}
inline float2 glyph_texel(const sd::Bindings& b, const FrameUniforms& u) {
  return texel_size(b, backend::slot::kGlyphAtlas, {u.atlas_inv_sizes[0], u.atlas_inv_sizes[1]});
}
inline float2 image_texel(const sd::Bindings& b, const FrameUniforms& u) {
  return texel_size(b, backend::slot::kImageAtlas, {u.atlas_inv_sizes[2], u.atlas_inv_sizes[3]});
}

inline void write(sd::PixelOutput& out, int target, float4 c) { out.target[target] = {c.x, c.y, c.z, c.w}; }

// The dither noise at p and the amplitude the frame asks for.
inline float dither_noise(float2 p) { return frac(52.9829178f * frac(0.0671105608f * p.x + 0.00583714992f * p.y)); }
inline float dither_amplitude(const FrameUniforms& u) {
  return u.color_params[0] > 0 ? u.color_params[0] : 0.00588235306f;
}

// The brush of the gradient kinds 1 and 2 at q (from the box centre): the linear
// gradient along the angle set's direction, from the gradient row when
// `lut` allows and K2 names one, and the radial gradient about its clamped
// focus. Other kinds take c1.
inline float4 gradient_brush(const DrawCmd& cmd, const sd::Bindings& b, float2 q, float4 angles, float4 c1, bool srgb,
                             bool lut) {
  const std::uint32_t kind = cmd.flags & 0xF;
  const float4 K = f4(cmd.extra);
  if (kind == 1) {
    const float t = saturate(dot(q, angles.xy()) * angles.z + 0.5f);
    if (lut && K.z >= 1) return SampleLevel(b, backend::slot::kGradientLut, {t, (K.z - 0.5f) / 256.0f});
    return lerp(c1, decode(cmd.colour2, srgb), t);
  }
  if (kind == 2) {
    const float2 uq = q / max(half_of(cmd), float2(1.0f));
    const float2 f = clamp(float2(K.y, K.z), float2(-0.95f), float2(0.95f));
    const float t = min(length(uq - f) / (1.0f - length(f) / 4.0f), 1.0f);
    return lerp(c1, decode(cmd.colour2, srgb), t);
  }
  return c1;
}

// The general program (also the backdrop program), primitive_ps.cpp.
bool primitive_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out);

}  // namespace welmo_hal::d3d11::programs
