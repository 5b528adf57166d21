// The renderer's small programs as C++ functions, for the stand-in device's
// software pipeline: the primitive and full-screen vertex programs, the
// shape, glyph, subpixel and video pixel programs, the two blur passes and
// the mesh pair. Each reads only its bound slots and the constant buffer
// layouts of frame.hpp. The general primitive program (also the backdrop
// program) is a placeholder that discards every pixel.

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "oslayer/d3d11/programs.hpp"
#include "shader_blobs.hpp"
#include "shader_vec.hpp"
#include "welmo-hal/frame.hpp"

namespace welmo_hal::d3d11 {
// The programs' own namespace keeps the vector library's names (min, max,
// abs, ...) out of the renderer's other sources, which a batch build joins
// with this one.
namespace programs {
namespace {

namespace sd = oslayer::d3d11::standin;
using namespace shader;
using backend::FrameUniforms;
using backend::KawaseParams;
using backend::MeshUniforms;

constexpr std::uint32_t kSquircle = 0x10;
constexpr std::uint32_t kTopHighlight = 0x20;
constexpr std::uint32_t kDither = 0x40;
constexpr std::uint32_t kSrgbBytes = 0x8000;
constexpr std::uint32_t kRoundedClip = 0x20000;
constexpr std::uint32_t kTransformed = 0x40000;
constexpr std::uint32_t kClipSlotZero = 0x80000;
constexpr std::uint32_t kEdgeDarken = 0x8000000;

// Varyings of the primitive programs: TEXCOORD0 (the pixel position),
// TEXCOORD1 (the primitive's index, bit for bit) and TEXCOORD2, the last two
// constant over the quad.
constexpr std::size_t kPos = 0, kIndex = 2, kAngles = 3;
constexpr std::uint32_t kPrimitiveVaryings = 7;
constexpr std::uint32_t kPrimitiveFlat = 0x7C;
// Of the mesh programs: TEXCOORD0 (target pixels), TEXCOORD1 (texture
// coordinate), COLOR0.
constexpr std::size_t kMeshUv = 2, kMeshColour = 4;

// A `Primitives` record under the programs' member names.
struct Primitive {
  float4 bounds;
  float4 clip_bounds;
  float4 corner_radii;
  std::uint32_t color, color2, extra, flags;
  float4 params;
};
static_assert(sizeof(Primitive) == backend::kPrimitiveStride);

template <class T>
T constants(const sd::Bindings& b) {
  T out;
  b.read_constants(0, &out, sizeof out);
  return out;
}

float luma(float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

float srgb_decode(float byte) {
  return byte <= 10.3147488f ? byte / (255.0f * 12.92f) : std::pow((byte / 255.0f + 0.055f) / 1.055f, 2.4f);
}
float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }
float linearise(float x) { return x <= 0.04045f ? x / 12.92f : std::pow(max(x + 0.055f, 0.0f) / 1.055f, 2.4f); }
float3 map3(float3 v, float (*f)(float)) { return {f(v.x), f(v.y), f(v.z)}; }

// A colour word (R in the low byte) as four floats; with `srgb` the colour
// channels are decoded to linear light.
float4 decode(std::uint32_t word, bool srgb) {
  const float4 b(static_cast<float>(word & 0xFF), static_cast<float>((word >> 8) & 0xFF),
                 static_cast<float>((word >> 16) & 0xFF), static_cast<float>(word >> 24));
  if (!srgb) return b / 255.0f;
  return {srgb_decode(b.x), srgb_decode(b.y), srgb_decode(b.z), b.w / 255.0f};
}

// The output encoding of a premultiplied result by ColorParams.y. `clamp01`
// off keeps wide-gamut values below 0 (video).
float4 encode_output(float4 c, bool srgb, float mode, bool clamp01 = true) {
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

// Rounded-box distance of q (from the box centre) for half size `half` and
// radius r; the 4-norm with `squircle`.
float rbox(float2 q, float2 half, float r, bool squircle) {
  const float2 e = abs(q) - half + r;
  if (!(r > 0)) return max(e.x, e.y);
  const float2 m = max(e, float2(0.0f));
  const float n = squircle ? std::sqrt(std::sqrt(m.x * m.x * m.x * m.x + m.y * m.y * m.y * m.y)) : length(m);
  return n + min(max(e.x, e.y), 0.0f) - r;
}

// The corner radius of the quadrant of q: top-left, top-right,
// bottom-right, bottom-left; clamped to 0..min(half).
float corner_radius(float2 q, float4 radii, float2 half) {
  const float r = q.y < 0 ? (q.x < 0 ? radii.x : radii.y) : (q.x >= 0 ? radii.z : radii.w);
  return clamp(r, 0.0f, min(half.x, half.y));
}

bool outside(float2 p, float4 clip) { return p.x < clip.x || p.y < clip.y || p.x >= clip.z || p.y >= clip.w; }

// The primitive a pixel belongs to, by its flat index.
Primitive primitive_of(const sd::PixelInput& in, const sd::Bindings& b) {
  Primitive prim;
  b.read_element(0, std::bit_cast<std::uint32_t>(in.varyings[kIndex]), &prim, sizeof prim);
  return prim;
}

float2 pixel_pos(const sd::PixelInput& in) { return {in.varyings[kPos], in.varyings[kPos + 1]}; }

// The rounded-clip coverage of p; 1 without the flag.
float rounded_clip(const Primitive& prim, const sd::Bindings& b, float2 p) {
  if ((prim.flags & kRoundedClip) == 0) return 1.0f;
  const std::uint32_t kind = prim.flags & 0xF;
  const bool slot_zero = kind == 1 || kind == 2 || kind >= 13 || (prim.flags & kClipSlotZero) != 0;
  const std::uint32_t i = slot_zero ? 0 : prim.color2 >> 16;
  float4 rect, radii;
  b.read_element(backend::slot::kRoundedClips, 2 * i, &rect, sizeof rect);
  b.read_element(backend::slot::kRoundedClips, 2 * i + 1, &radii, sizeof radii);
  if (!(rect.z > 0) || !(rect.w > 0)) return 0.0f;
  const float2 half = rect.zw() * 0.5f;
  const float2 q = p - (rect.xy() + half);
  return saturate(0.5f - rbox(q, half, corner_radius(q, radii, half), (prim.flags & kSquircle) != 0));
}

// The atlas coordinate of p in the source rectangle `src` (u0, v0, u1, v1),
// kept half a texel (du, dv) inside it, or at its centre when narrower.
float2 atlas_coord(const Primitive& prim, float2 p, float4 src, float2 texel) {
  const float2 origin = prim.bounds.xy();
  const float2 size = prim.bounds.zw() - origin;
  const float2 uv = saturate((p - origin) / max(size, float2(0.00001f)));
  const float2 m = (src.xy() + src.zw()) * 0.5f;
  const float2 c = src.xy() + uv * (src.zw() - src.xy());
  return clamp(c, min(src.xy() + texel * 0.5f, m), max(src.zw() - texel * 0.5f, m));
}

// The texel size of the atlas at `slot`: the frame's inverse sizes when
// both are above 0, else from the bound texture.
float2 texel_size(const sd::Bindings& b, std::uint32_t slot, float2 inv) {
  if (inv.x > 0 && inv.y > 0) return inv;
  const auto d = b.dimensions(slot);
  return {1.0f / static_cast<float>(std::max(d[0], 1u)), 1.0f / static_cast<float>(std::max(d[1], 1u))};
}

void write(sd::PixelOutput& out, int target, float4 c) { out.target[target] = {c.x, c.y, c.z, c.w}; }

// What the shape, glyph and subpixel programs start from: the pixel's
// record and position past the clip test, its rounded-clip coverage (above
// 0), the frame's constants and whether the colours are sRGB bytes.
struct PixelStart {
  Primitive prim;
  float2 p;
  float cc;
  FrameUniforms u;
  bool srgb;
};

bool start(const sd::PixelInput& in, const sd::Bindings& b, PixelStart& s) {
  s.prim = primitive_of(in, b);
  s.p = pixel_pos(in);
  if (outside(s.p, s.prim.clip_bounds)) return false;
  s.cc = rounded_clip(s.prim, b, s.p);
  if (!(s.cc > 0)) return false;
  s.u = constants<FrameUniforms>(b);
  s.srgb = (s.prim.flags & kSrgbBytes) != 0;
  return true;
}

// The atlas at `slot` sampled at the pixel's place in the source rectangle
// K0..K3; `inv` are the atlas's inverse sizes in FrameUniforms.
float4 sample_atlas(const PixelStart& s, const sd::Bindings& b, std::uint32_t slot, float2 inv) {
  return SampleLevel(b, slot, atlas_coord(s.prim, s.p, s.prim.params, texel_size(b, slot, inv)));
}



// --- vertex programs --------------------------------------------------------

void primitive_vs(const sd::VertexInput& in, const sd::Bindings& b, sd::VertexOutput& out) {
  const auto u = constants<FrameUniforms>(b);
  const float s = static_cast<float>(in.vertex_id & 1), t = static_cast<float>((in.vertex_id >> 1) & 1);
  const std::uint32_t i = in.instance_id + u.inst_base;
  Primitive prim;
  b.read_element(backend::slot::kPrimitives, i, &prim, sizeof prim);
  const float2 size = prim.bounds.zw() - prim.bounds.xy();
  const float2 P = prim.bounds.xy() + float2(s, t) * size;
  const float4 clip = prim.clip_bounds;
  const bool empty = !(clip.x < clip.z) || !(clip.y < clip.w);
  const float2 Q = empty ? float2(0.0f) : min(max(P, clip.xy()), clip.zw());
  const float2 pos = (prim.flags & kTransformed) != 0 ? P : Q;
  out.position = {pos.x * u.inv_viewport_size[0] * 2.0f - 1.0f, 1.0f - pos.y * u.inv_viewport_size[1] * 2.0f, 0, 1};
  out.varyings[kPos] = pos.x;
  out.varyings[kPos + 1] = pos.y;
  out.varyings[kIndex] = std::bit_cast<float>(i);
  const std::uint32_t kind = prim.flags & 0xF;
  float4 angles(1, 0, 0, 0);
  if (kind == 1) {
    const float a = prim.params.y;
    const float2 half = size * 0.5f;
    const float c = std::cos(a), sn = std::sin(a);
    angles = {c, sn, 0.5f / max(1.0f, half.x * abs(c) + half.y * abs(sn)), 0};
  } else if (kind == 8) {
    const float mid = prim.params.x + prim.params.y / 2, spread = abs(prim.params.y) / 2;
    angles = {std::cos(mid), std::sin(mid), std::cos(spread), std::sin(spread)};
  }
  out.varyings[kAngles] = angles.x;
  out.varyings[kAngles + 1] = angles.y;
  out.varyings[kAngles + 2] = angles.z;
  out.varyings[kAngles + 3] = angles.w;
}

void fullscreen_vs(const sd::VertexInput& in, const sd::Bindings&, sd::VertexOutput& out) {
  const float s = static_cast<float>(2 * (in.vertex_id & 1)), t = static_cast<float>(in.vertex_id & 2);
  out.position = {2 * s - 1, 1 - 2 * t, 0, 1};
  out.varyings[0] = s;
  out.varyings[1] = t;
}

void mesh_vs(const sd::VertexInput& in, const sd::Bindings& b, sd::VertexOutput& out) {
  const auto u = constants<MeshUniforms>(b);
  const auto f = [&](std::size_t e, int c) { return std::bit_cast<float>(in.elements[e][c]); };
  float2 P(f(0, 0), f(0, 1));
  const float3 row0(u.xform_row0[0], u.xform_row0[1], u.xform_row0[2]);
  const float3 row1(u.xform_row1[0], u.xform_row1[1], u.xform_row1[2]);
  if (row0.x != 0 || row0.y != 0 || row1.x != 0 || row1.y != 0) {
    const float3 h(P.x, P.y, 1.0f);
    P = {dot(row0, h), dot(row1, h)};
  }
  out.position = {P.x * u.inv_viewport_size[0] * 2.0f - 1.0f, 1.0f - P.y * u.inv_viewport_size[1] * 2.0f, 0, 1};
  out.varyings[kPos] = P.x;
  out.varyings[kPos + 1] = P.y;
  out.varyings[kMeshUv] = f(1, 0);
  out.varyings[kMeshUv + 1] = f(1, 1);
  const std::uint32_t colour = in.elements[2][0];
  for (int c = 0; c < 4; ++c) out.varyings[kMeshColour + c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
}

// --- primitive pixel programs -----------------------------------------------

bool primitive_ps(const sd::PixelInput&, const sd::Bindings&, sd::PixelOutput&) { return false; }

bool shape_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const Primitive& prim = st.prim;
  const float2 p = st.p;
  const float cc = st.cc;
  const FrameUniforms& u = st.u;
  const bool srgb = st.srgb;
  const float2 half = (prim.bounds.zw() - prim.bounds.xy()) * 0.5f;
  const float2 c = (prim.bounds.xy() + prim.bounds.zw()) * 0.5f;
  const float2 q = p - c;
  const float d = rbox(q, half, corner_radius(q, prim.corner_radii, half), (prim.flags & kSquircle) != 0);
  const float cov = saturate(0.5f - d);
  if (!(cov * cc > 0)) return false;
  const float4 c1 = decode(prim.color, srgb);
  const std::uint32_t kind = prim.flags & 0xF;
  const float4 K = prim.params;
  if (kind == 6) {
    const float4 t = sample_atlas(st, b, backend::slot::kImageAtlas, {u.atlas_inv_sizes[2], u.atlas_inv_sizes[3]}) * c1;
    const float a = cov * cc * t.w;
    write(out, 0, encode_output({t.rgb() * a, a}, srgb, u.color_params[1]));
    return true;
  }
  float4 colour = c1;
  if (kind == 1) {
    const float3 angles(in.varyings[kAngles], in.varyings[kAngles + 1], in.varyings[kAngles + 2]);
    const float t = saturate(dot(p - c, angles.xy()) * angles.z + 0.5f);
    if (K.z >= 1) {
      colour = SampleLevel(b, backend::slot::kGradientLut, {t, (K.z - 0.5f) / 256.0f});
    } else {
      colour = lerp(c1, decode(prim.color2, srgb), t);
    }
  } else if (kind == 2) {
    const float2 uq = q / max(half, float2(1.0f));
    const float2 f = clamp(float2(K.y, K.z), float2(-0.95f), float2(0.95f));
    const float t = min(length(uq - f) / (1.0f - length(f) / 4.0f), 1.0f);
    colour = lerp(c1, decode(prim.color2, srgb), t);
  }
  float3 rgb = colour.rgb();
  if ((prim.flags & kDither) != 0) {
    const float n = frac(52.9829178f * frac(0.0671105608f * p.x + 0.00583714992f * p.y));
    const float amplitude = u.color_params[0] > 0 ? u.color_params[0] : 0.00588235306f;
    rgb = max(rgb + (n - 0.5f) * amplitude, float3(0.0f));
  }
  if ((prim.flags & kTopHighlight) != 0 && p.y - prim.bounds.y <= 1.25f && d < 0) rgb = rgb * 0.93f + 0.07f;
  const float a = cov * cc * colour.w;
  float4 result(rgb * a, a);
  if (K.x > 0) {
    // The fill keeps what the border leaves of the shape's coverage, as the
    // CPU kernel composes it: (1 - border) of the full `a` would count an
    // edge pixel's share twice and lift its alpha above its coverage.
    const float4 border = decode(prim.extra, false);
    const float bb = max(cov * cc - saturate(0.5f - (d + K.x)), 0.0f);
    const float kb = border.w * bb;
    const float f = max(cov * cc - kb, 0.0f) * colour.w;
    result = {border.rgb() * kb + rgb * f, saturate(kb + f)};
  }
  write(out, 0, encode_output(result * K.w, srgb, u.color_params[1]));
  return true;
}

bool glyph_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const float4 c = decode(st.prim.color, st.srgb);
  float m = sample_atlas(st, b, backend::slot::kGlyphAtlas, {st.u.atlas_inv_sizes[0], st.u.atlas_inv_sizes[1]}).x;
  if ((st.prim.flags & kEdgeDarken) != 0) m = std::pow(max(m, 0.0f), 0.86f + 0.28f * luma(c.rgb()));
  const float a = m * c.w * st.cc;
  write(out, 0, encode_output({c.rgb() * a, a}, st.srgb, st.u.color_params[1]));
  return true;
}

bool subpixel_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const float4 c = decode(st.prim.color, st.srgb);
  const float4 s = sample_atlas(st, b, backend::slot::kImageAtlas, {st.u.atlas_inv_sizes[2], st.u.atlas_inv_sizes[3]});
  const float k = c.w * st.cc;
  write(out, 1, s * k);
  write(out, 0, encode_output({c.rgb() * (s.rgb() * k), s.w * k}, st.srgb, st.u.color_params[1]));
  return true;
}

bool video_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  const Primitive prim = primitive_of(in, b);
  const float2 p = pixel_pos(in);
  if (outside(p, prim.clip_bounds)) return false;
  const float2 half = (prim.bounds.zw() - prim.bounds.xy()) * 0.5f;
  const float2 q = p - (prim.bounds.xy() + prim.bounds.zw()) * 0.5f;
  const float cov =
      saturate(0.5f - rbox(q, half, corner_radius(q, prim.corner_radii, half), (prim.flags & kSquircle) != 0));
  if (!(cov > 0)) return false;
  const auto u = constants<FrameUniforms>(b);
  const bool srgb = (prim.flags & kSrgbBytes) != 0;
  const float4 K = prim.params;
  const float2 lo = min(K.xy(), K.zw()), hi = max(K.xy(), K.zw()), m = (lo + hi) * 0.5f;
  const float2 origin = prim.bounds.xy();
  const float2 uv = saturate((p - origin) / max(prim.bounds.zw() - origin, float2(0.00001f)));
  const float2 coord = K.xy() + uv * (K.zw() - K.xy());
  const auto plane = [&](std::uint32_t slot) {
    const auto d = b.dimensions(slot);
    const float2 texel(1.0f / static_cast<float>(std::max(d[0], 1u)), 1.0f / static_cast<float>(std::max(d[1], 1u)));
    return SampleLevel(b, slot, clamp(coord, min(lo + texel * 0.5f, m), max(hi - texel * 0.5f, m)));
  };
  const float Y = plane(backend::slot::kVideoYTex).x;
  const float4 uvs = plane(backend::slot::kVideoUvTex);
  const bool full = (prim.color2 & 0x2) != 0;
  const float y = full ? Y : (Y - 0.0627451017f) * 1.16438353f;
  const float k = full ? 1.0f : 1.13839281f;
  const float U = (uvs.x - 0.501960814f) * k, V = (uvs.y - 0.501960814f) * k;
  float3 video(saturate(y + 1.5748f * V), saturate(y - 0.187324f * U - 0.468124f * V), saturate(y + 1.8556f * U));
  const float4 tint = decode(prim.color, srgb);
  if (srgb) video = map3(video, linearise);
  const float a = tint.w * cov;
  write(out, 0, encode_output({tint.rgb() * video * a, a}, srgb, u.color_params[1], false));
  return true;
}

// --- blur passes -------------------------------------------------------------

float2 uv_of(const sd::PixelInput& in) { return {in.varyings[0], in.varyings[1]}; }

bool kawase_down_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  const auto k = constants<KawaseParams>(b);
  const float2 uv = uv_of(in);
  const float2 half(k.half_pixel[0], k.half_pixel[1]);
  const float2 o = half * (float2(k.offset) + abs(float2(k.velocity[0], k.velocity[1])) * 2.5f);
  const float2 at[5] = {uv, uv - o, uv + o, uv + float2(o.x, -o.y), uv + float2(-o.x, o.y)};
  float4 s[5];
  for (int i = 0; i < 5; ++i) s[i] = SampleLevel(b, backend::slot::kSrcTex, at[i]);
  float4 result;
  if ((k.flags & 1) != 0) {
    float4 sum;
    float total = 0;
    for (int i = 0; i < 5; ++i) {
      const float w = (i == 0 ? 4.0f : 1.0f) / (1.0f + luma(max(s[i].rgb(), float3(0.0f))));
      sum = sum + s[i] * w;
      total += w;
    }
    result = sum / max(total, 0.00001f);
  } else {
    result = (s[0] * 4.0f + s[1] + s[2] + s[3] + s[4]) / 8.0f;
  }
  write(out, 0, result);
  return true;
}

bool kawase_up_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  const auto k = constants<KawaseParams>(b);
  const float2 uv = uv_of(in);
  const bool streaks = (k.flags & 4) != 0;
  const float a = streaks && k.aniso_ratio > 0 ? k.aniso_ratio : 1.0f;
  const float2 d = float2(a, 1.0f / max(a, 0.5f)) * float2(k.half_pixel[0], k.half_pixel[1]) * k.offset;
  const auto at = [&](float2 o) { return SampleLevel(b, backend::slot::kSrcTex, uv + o); };
  const float4 diagonal = at(d) + at(-d) + at({d.x, -d.y}) + at({-d.x, d.y});
  const float4 right = at({2 * d.x, 0}), left = at({-2 * d.x, 0});
  const float4 axial = right + left + at({0, 2 * d.y}) + at({0, -2 * d.y});
  float4 result = (diagonal * 2.0f + axial) / 12.0f;
  float3 rgb = result.rgb();
  if (streaks) {
    const auto bright = [](float4 s) { return s.rgb() * max(luma(s.rgb()) - 0.9f, 0.0f); };
    rgb = rgb + (bright(right) + bright(left)) * 0.12f;
  }
  if ((k.flags & 2) != 0) {
    const float L = luma(max(rgb, float3(0.0f)));
    const float sat = k.vibrancy_sat > 0 ? k.vibrancy_sat : 1.08f;
    rgb = max(float3(L) + (rgb - L) * sat, float3(0.0f));
  }
  write(out, 0, {rgb, result.w});
  return true;
}

// --- mesh layer ----------------------------------------------------------------

bool mesh_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  const auto u = constants<MeshUniforms>(b);
  const float2 p = pixel_pos(in);
  const float4 clip(u.clip_bounds[0], u.clip_bounds[1], u.clip_bounds[2], u.clip_bounds[3]);
  if (outside(p, clip)) return false;
  float2 uv(in.varyings[kMeshUv], in.varyings[kMeshUv + 1]);
  const float2 inv(u.inv_tex_size[0], u.inv_tex_size[1]);
  if (inv.x > 0 && inv.y > 0) uv = clamp(uv, inv * 0.5f, 1.0f - inv * 0.5f);
  const float* cv = in.varyings + kMeshColour;
  const float4 c(cv[0], cv[1], cv[2], cv[3]);
  const float alpha_scale = u.blend_mode == 1 ? 0.0f : 1.0f;
  float4 r = c;
  switch (u.use_texture) {
    case 0:
      break;
    case 1:
      r = SampleLevel(b, backend::slot::kMeshTex, uv) * c;
      break;
    case 2: {
      const float4 s = SampleLevel(b, backend::slot::kMeshTex, uv);
      write(out, 0, {s.rgb() * c.rgb() * c.w, s.w * c.w * alpha_scale});
      return true;
    }
    case 3: {
      const float2 vp_inv(u.inv_viewport_size[0], u.inv_viewport_size[1]);
      const float4 bd = SampleLevel(b, backend::slot::kMeshBackdropTex, saturate(p * vp_inv));
      write(out, 0, {bd.rgb() + (c.rgb() - bd.rgb()) * c.w, max(bd.w, c.w) * alpha_scale});
      return true;
    }
    default: {
      const float t = saturate(uv.y);
      r.w = c.w * std::pow(1.0f - t, 1.35f);
      if (u.use_texture == 5) {
        const float e = std::exp(-28.0f * t);
        const float3 glow = c.rgb() * (1.0f + 0.55f * e) + 0.1375f * e;
        r = {glow, r.w};
      }
      break;
    }
  }
  write(out, 0, {r.rgb() * r.w, r.w * alpha_scale});
  return true;
}

sd::Program vertex(sd::VertexFunction f, std::uint32_t varyings, std::uint32_t flat) {
  return {f, nullptr, varyings, flat};
}
sd::Program pixel(sd::PixelFunction f) { return {nullptr, f, 0, 0}; }

}  // namespace
}  // namespace programs

const std::array<oslayer::d3d11::standin::Program, kShaderProgramCount>& shader_programs() {
  static const auto table = [] {
    namespace p = programs;
    using p::pixel;
    using p::vertex;
    std::array<oslayer::d3d11::standin::Program, kShaderProgramCount> t{};
    const auto at = [&](ShaderProgram program) -> oslayer::d3d11::standin::Program& {
      return t[static_cast<std::size_t>(program)];
    };
    at(ShaderProgram::PrimitiveVs) = vertex(p::primitive_vs, p::kPrimitiveVaryings, p::kPrimitiveFlat);
    at(ShaderProgram::PrimitivePs) = pixel(p::primitive_ps);
    at(ShaderProgram::ShapePs) = pixel(p::shape_ps);
    at(ShaderProgram::GlyphPs) = pixel(p::glyph_ps);
    at(ShaderProgram::SubpixelPs) = pixel(p::subpixel_ps);
    at(ShaderProgram::VideoPs) = pixel(p::video_ps);
    at(ShaderProgram::FullscreenVs) = vertex(p::fullscreen_vs, 2, 0);
    at(ShaderProgram::KawaseDownPs) = pixel(p::kawase_down_ps);
    at(ShaderProgram::KawaseUpPs) = pixel(p::kawase_up_ps);
    at(ShaderProgram::MeshVs) = vertex(p::mesh_vs, 8, 0);
    at(ShaderProgram::MeshPs) = pixel(p::mesh_ps);
    return t;
  }();
  return table;
}

void register_shader_programs() { oslayer::d3d11::standin::register_programs(shader_programs()); }

}  // namespace welmo_hal::d3d11
