// The renderer's small programs as C++ functions, for the stand-in device's
// software pipeline: the primitive and full-screen vertex programs, the
// shape, glyph, subpixel and video pixel programs, the two blur passes and
// the mesh pair, and the table that registers them with the general program
// of primitive_ps.cpp. Each reads only its bound slots and the constant
// buffer layouts of frame.hpp.

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "oslayer/d3d11/programs.hpp"
#include "shader_blobs.hpp"
#include "shader_common.hpp"
#include "welmo-hal/frame.hpp"

namespace welmo_hal::d3d11 {
namespace programs {
namespace {

using backend::KawaseParams;
using backend::MeshUniforms;

// Of the mesh programs: TEXCOORD0 (target pixels), TEXCOORD1 (texture
// coordinate), COLOR0.
constexpr std::size_t kMeshUv = 2, kMeshColour = 4;

// What the shape, glyph and subpixel programs start from: the pixel's
// record and position past the clip test, its rounded-clip coverage (above
// 0), the frame's constants and whether the colours are sRGB bytes.
struct PixelStart {
  DrawCmd prim;
  float2 p;
  float cc;
  FrameUniforms u;
  bool srgb;
};

// Fills s in order of cost: record and position, rectangle clip, rounded clip, then the constants,
// which a rejected pixel never reads. After a false return s is only partly filled, so callers
// must return false at once. The negated compare at the coverage also rejects NaN.
bool start(const sd::PixelInput& in, const sd::Bindings& b, PixelStart& s) {
  s.prim = primitive_of(in, b);
  s.p = pixel_pos(in);
  if (outside(s.p, f4(s.prim.clip))) return false;
  s.cc = rounded_clip(s.prim, b, s.p);
  if (!(s.cc > 0)) return false;
  s.u = constants<FrameUniforms>(b);
  s.srgb = (s.prim.flags & RasterFlags::kSrgbBytes) != 0;
  return true;
}

// The atlas at `slot` sampled at the pixel's place in the source rectangle
// K0..K3, with the atlas's texel size.
float4 sample_atlas(const PixelStart& s, const sd::Bindings& b, std::uint32_t slot, float2 texel) {
  // coord is already held half a texel inside the source rectangle, so filtering cannot pull in a
  // neighbouring atlas entry. Callers pass the texel size because it differs per atlas.
  return SampleLevel(b, slot, atlas_coord(s.prim, s.p, f4(s.prim.extra), texel).coord);
}

// --- vertex programs --------------------------------------------------------

void primitive_vs(const sd::VertexInput& in, const sd::Bindings& b, sd::VertexOutput& out) {
  const auto u = constants<FrameUniforms>(b);
  // Bits 0 and 1 of the vertex id pick the corner: 0 is top-left, 1 top-right, 2 bottom-left and 3
  // bottom-right.
  const float s = static_cast<float>(in.vertex_id & 1), t = static_cast<float>((in.vertex_id >> 1) & 1);
  // The instance id of a draw starts at 0 whatever its first instance, so the base comes from the
  // constants. With inst_base 100, instance 3 reads record 103.
  const std::uint32_t i = in.instance_id + u.inst_base;
  DrawCmd prim;
  b.read_element(backend::slot::kPrimitives, i, &prim, sizeof prim);
  const float4 bounds = f4(prim.bounds);
  const float2 size = bounds.zw() - bounds.xy();
  float reach[4];
  welmo_math::draw_cmd::reach_box(prim.flags, prim.bounds, reach);
  const float4 quad = f4(reach);
  const float2 P = quad.xy() + float2(s, t) * (quad.zw() - quad.xy());
  const float4 clip = f4(prim.clip);
  // An empty or NaN clip sends all four corners to one point, and the quad then covers no pixels.
  // Otherwise the corners are pulled into the clip, so fewer pixels are shaded.
  const bool empty = !(clip.x < clip.z) || !(clip.y < clip.w);
  const float2 Q = empty ? float2(0.0f) : min(max(P, clip.xy()), clip.zw());
  // Transformed primitives keep the unclamped corners, even with an empty clip; for them the clip
  // test in the pixel program does the cutting.
  const float2 pos = (prim.flags & RasterFlags::kTransformed) != 0 ? P : Q;
  // Pixels to clip space, with y flipped because pixel rows grow downwards. In a viewport 800
  // wide, x = 200 gives 200 / 800 * 2 - 1 = -0.5.
  out.position = {pos.x * u.inv_viewport_size[0] * 2.0f - 1.0f, 1.0f - pos.y * u.inv_viewport_size[1] * 2.0f, 0, 1};
  out.varyings[kPos] = pos.x;
  out.varyings[kPos + 1] = pos.y;
  // The bits are carried in a float and read back by primitive_of, so this varying must stay flat:
  // interpolation arithmetic could change them.
  out.varyings[kIndex] = std::bit_cast<float>(i);
  const std::uint32_t kind = prim.flags & 0xF;
  float4 angles(1, 0, 0, 0);
  if (kind == 1) {
    const float a = prim.extra[1];
    const float2 half = size * 0.5f;
    const float c = std::cos(a), sn = std::sin(a);
    // z scales the projection of q so that t runs from 0 to 1 across the box. For a 200 by 100 box
    // at angle 0 it is 0.5 / 100 = 0.005, and q.x from -100 to 100 gives t from 0 to 1. The floor
    // of 1 avoids dividing by zero for an empty box.
    angles = {c, sn, 0.5f / max(1.0f, half.x * abs(c) + half.y * abs(sn)), 0};
  } else if (kind == 8) {
    // Start and signed sweep become a middle direction and a half width, both as cosine and sine,
    // so the trigonometry runs per vertex and not per pixel. The absolute value makes a sweep of
    // either sign describe the same arc.
    const float mid = prim.extra[0] + prim.extra[1] / 2, spread = abs(prim.extra[1]) / 2;
    angles = {std::cos(mid), std::sin(mid), std::cos(spread), std::sin(spread)};
  }
  out.varyings[kAngles] = angles.x;
  out.varyings[kAngles + 1] = angles.y;
  out.varyings[kAngles + 2] = angles.z;
  out.varyings[kAngles + 3] = angles.w;
}

void fullscreen_vs(const sd::VertexInput& in, const sd::Bindings&, sd::VertexOutput& out) {
  // Ids 0, 1 and 2 give (0, 0), (2, 0) and (0, 2), which land at (-1, 1), (3, 1) and (-1, -3) in
  // clip space. That single triangle covers the viewport, and its visible part has coordinates 0
  // to 1.
  const float s = static_cast<float>(2 * (in.vertex_id & 1)), t = static_cast<float>(in.vertex_id & 2);
  out.position = {2 * s - 1, 1 - 2 * t, 0, 1};
  out.varyings[0] = s;
  out.varyings[1] = t;
}

void mesh_vs(const sd::VertexInput& in, const sd::Bindings& b, sd::VertexOutput& out) {
  const auto u = constants<MeshUniforms>(b);
  // Vertex elements arrive as raw 32-bit words: element 0 is the position, 1 the texture
  // coordinate and 2 the packed colour.
  const auto f = [&](std::size_t e, int c) { return std::bit_cast<float>(in.elements[e][c]); };
  float2 P(f(0, 0), f(0, 1));
  const float3 row0(u.xform_row0[0], u.xform_row0[1], u.xform_row0[2]);
  const float3 row1(u.xform_row1[0], u.xform_row1[1], u.xform_row1[2]);
  // A matrix whose four linear terms are all zero counts as no transform, and its translation is
  // then ignored too. A pure translation therefore needs 1s on the diagonal.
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
  // Red is in the low byte, as in decode, but the bytes are only divided by 255 and not decoded to
  // linear light.
  for (int c = 0; c < 4; ++c) out.varyings[kMeshColour + c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
}

// --- primitive pixel programs -----------------------------------------------

bool shape_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const DrawCmd& prim = st.prim;
  const float2 p = st.p;
  const float cc = st.cc;
  const FrameUniforms& u = st.u;
  const bool srgb = st.srgb;
  const float2 half = half_of(prim);
  const float2 q = p - centre_of(prim);
  // Signed distance to the outline in pixels, negative inside. The coverage below ramps over one
  // pixel around it: d = -0.5 gives 1, d = 0 gives 0.5 and d = 0.5 gives 0.
  const float d =
      rbox(q, half, corner_radius(q, f4(prim.shape), half), (prim.flags & RasterFlags::kSquircle) != 0);
  const float cov = saturate(0.5f - d);
  if (!(cov * cc > 0)) return false;
  const float4 c1 = decode(prim.colour, srgb);
  const std::uint32_t kind = prim.flags & 0xF;
  const float4 K = f4(prim.extra);
  // For kind 6 the extra values are the source rectangle, so it must return before the code below
  // reads them as border width and opacity. The texel has straight alpha: its colour is multiplied
  // by `a`, which includes t.w.
  if (kind == 6) {
    const float4 t = sample_atlas(st, b, backend::slot::kImageAtlas, image_texel(b, u)) * c1;
    const float a = cov * cc * t.w;
    write(out, 0, encode_output({t.rgb() * a, a}, srgb, u.color_params[1]));
    return true;
  }
  const float4 colour = gradient_brush(prim, b, q, angle_set(in), c1, srgb, true);
  float3 rgb = colour.rgb();
  if ((prim.flags & RasterFlags::kDither) != 0) {
    // Noise centred on zero breaks up banding. It is added before premultiplying and encoding, and
    // the floor at 0 stops dark colours from going negative.
    rgb = max(rgb + (dither_noise(p) - 0.5f) * dither_amplitude(u), float3(0.0f));
  }
  // Blends 7% of white into the top edge. With bounds on whole pixels only the first row
  // qualifies, since its centre lies 0.5 below the top and the next one 1.5.
  if ((prim.flags & RasterFlags::kTopHighlight) != 0 && p.y - prim.bounds[1] <= 1.25f && d < 0) {
    rgb = rgb * 0.93f + 0.07f;
  }
  const float a = cov * cc * colour.w;
  float4 result(rgb * a, a);
  if (K.x > 0) {
    // The fill keeps what the border leaves of the shape's coverage, as the
    // CPU kernel composes it: (1 - border) of the full `a` would count an
    // edge pixel's share twice and lift its alpha above its coverage.
    const float4 border = decode(prim.value3, false);
    // d + K.x is the distance to the outline moved inwards by the border width, so the difference
    // is the ring between the two. With a width of 2, d = -1 gives 1 - 0 = 1 and d = -3 gives 1 -
    // 1 = 0. The inner coverage is not scaled by cc, so under a partial clip the difference can
    // fall below 0 and needs the max.
    const float bb = max(cov * cc - saturate(0.5f - (d + K.x)), 0.0f);
    const float kb = border.w * bb;
    const float f = max(cov * cc - kb, 0.0f) * colour.w;
    result = {border.rgb() * kb + rgb * f, saturate(kb + f)};
  }
  // The result is premultiplied, so scaling all four channels by K.w acts as an opacity for fill
  // and border together.
  write(out, 0, encode_output(result * K.w, srgb, u.color_params[1]));
  return true;
}

bool glyph_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const float4 c = decode(st.prim.colour, st.srgb);
  float m = sample_atlas(st, b, backend::slot::kGlyphAtlas, glyph_texel(b, st.u)).x;
  // The exponent follows the text's brightness: 0.86 for black, which lifts a mask of 0.5 to about
  // 0.55, and 1.14 for white, which lowers it to about 0.45. The max keeps pow away from negative
  // bases.
  if ((st.prim.flags & RasterFlags::kEdgeDarken) != 0) m = std::pow(max(m, 0.0f), 0.86f + 0.28f * luma(c.rgb()));
  const float a = m * c.w * st.cc;
  write(out, 0, encode_output({c.rgb() * a, a}, st.srgb, st.u.color_params[1]));
  return true;
}

bool subpixel_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  PixelStart st;
  if (!start(in, b, st)) return false;
  const float4 c = decode(st.prim.colour, st.srgb);
  const float4 s = sample_atlas(st, b, backend::slot::kImageAtlas, image_texel(b, st.u));
  const float k = c.w * st.cc;
  // Target 1 holds a separate coverage for each channel, already scaled by alpha and clip, as a
  // dual-source blend needs to weight the destination per channel. It is coverage and not colour,
  // so it skips the output encoding.
  write(out, 1, s * k);
  write(out, 0, encode_output({c.rgb() * (s.rgb() * k), s.w * k}, st.srgb, st.u.color_params[1]));
  return true;
}

bool video_ps(const sd::PixelInput& in, const sd::Bindings& b, sd::PixelOutput& out) {
  const DrawCmd prim = primitive_of(in, b);
  const float2 p = pixel_pos(in);
  if (outside(p, f4(prim.clip))) return false;
  const float2 half = half_of(prim);
  const float2 q = p - centre_of(prim);
  const float cov = saturate(
      0.5f - rbox(q, half, corner_radius(q, f4(prim.shape), half), (prim.flags & RasterFlags::kSquircle) != 0));
  if (!(cov > 0)) return false;
  const auto u = constants<FrameUniforms>(b);
  const bool srgb = (prim.flags & RasterFlags::kSrgbBytes) != 0;
  const float4 K = f4(prim.extra);
  // A mirrored source has u0 > u1 or v0 > v1. The sorted corners serve the clamp, while coord
  // below still runs from K.xy to K.zw and keeps the mirroring.
  const float2 lo = min(K.xy(), K.zw()), hi = max(K.xy(), K.zw()), m = (lo + hi) * 0.5f;
  const float2 origin(prim.bounds[0], prim.bounds[1]);
  const float2 uv = saturate((p - origin) / max(float2(prim.bounds[2], prim.bounds[3]) - origin, float2(0.00001f)));
  const float2 coord = K.xy() + uv * (K.zw() - K.xy());
  // Each plane clamps by its own texel size, because a subsampled chroma plane has larger texels
  // than the luma plane and needs a wider margin.
  const auto plane = [&](std::uint32_t slot) {
    const auto d = b.dimensions(slot);
    const float2 texel(1.0f / static_cast<float>(std::max(d[0], 1u)), 1.0f / static_cast<float>(std::max(d[1], 1u)));
    return SampleLevel(b, slot, clamp(coord, min(lo + texel * 0.5f, m), max(hi - texel * 0.5f, m)));
  };
  const float Y = plane(backend::slot::kVideoYTex).x;
  const float4 uvs = plane(backend::slot::kVideoUvTex);
  const bool full = (prim.colour2 & 0x2) != 0;
  // Without the full-range bit, a luma byte of 16 maps to 0 and 235 to 1. Chroma is centred on
  // byte 128, and k stretches its limited range so that byte 240 gives 0.5.
  const float y = full ? Y : (Y - 0.0627451017f) * 1.16438353f;
  const float k = full ? 1.0f : 1.13839281f;
  const float U = (uvs.x - 0.501960814f) * k, V = (uvs.y - 0.501960814f) * k;
  float3 video(saturate(y + 1.5748f * V), saturate(y - 0.187324f * U - 0.468124f * V), saturate(y + 1.8556f * U));
  const float4 tint = decode(prim.colour, srgb);
  // The matrix yields gamma-encoded colour. It is made linear only when the tint was decoded too,
  // so both factors of the product below are in the same space.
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
  // The velocity widens the sampling pattern along the motion. Its sign is dropped because the
  // four corners lie symmetrically about uv.
  const float2 o = half * (float2(k.offset) + abs(float2(k.velocity[0], k.velocity[1])) * 2.5f);
  const float2 at[5] = {uv, uv - o, uv + o, uv + float2(o.x, -o.y), uv + float2(-o.x, o.y)};
  float4 s[5];
  for (int i = 0; i < 5; ++i) s[i] = SampleLevel(b, backend::slot::kSrcTex, at[i]);
  float4 result;
  if ((k.flags & 1) != 0) {
    float4 sum;
    float total = 0;
    for (int i = 0; i < 5; ++i) {
      // Bright samples weigh less, so one hot pixel does not flicker through the blur. With one
      // corner at luma 9 and the rest black, the result is 0.9 / 7.1, about 0.13, where the plain
      // average gives 9 / 8.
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
  // The ratio stretches x and shrinks y: 2 gives factors 2 and 0.5. The floor of 0.5 limits the
  // vertical stretch to 2 for small ratios.
  const float2 d = float2(a, 1.0f / max(a, 0.5f)) * float2(k.half_pixel[0], k.half_pixel[1]) * k.offset;
  const auto at = [&](float2 o) { return SampleLevel(b, backend::slot::kSrcTex, uv + o); };
  const float4 diagonal = at(d) + at(-d) + at({d.x, -d.y}) + at({-d.x, d.y});
  const float4 right = at({2 * d.x, 0}), left = at({-2 * d.x, 0});
  const float4 axial = right + left + at({0, 2 * d.y}) + at({0, -2 * d.y});
  // Four diagonals of weight 2 and four axial samples of weight 1 add up to 12, so a flat area
  // keeps its value.
  float4 result = (diagonal * 2.0f + axial) / 12.0f;
  float3 rgb = result.rgb();
  if (streaks) {
    const auto bright = [](float4 s) { return s.rgb() * max(luma(s.rgb()) - 0.9f, 0.0f); };
    // Only the part of the side samples' luma above 0.9 adds light: a white sample gives 0.1 *
    // 0.12 = 0.012. This runs before the saturation step, which therefore affects the streaks too.
    rgb = rgb + (bright(right) + bright(left)) * 0.12f;
  }
  if ((k.flags & 2) != 0) {
    const float L = luma(max(rgb, float3(0.0f)));
    const float sat = k.vibrancy_sat > 0 ? k.vibrancy_sat : 1.08f;
    // Moves each channel away from the grey of equal luma; a factor of 1 changes nothing. Strong
    // factors can push a channel below 0, hence the floor.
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
  // Skipped when no texture size is given, since the half-texel margin is then unknown.
  if (inv.x > 0 && inv.y > 0) uv = clamp(uv, inv * 0.5f, 1.0f - inv * 0.5f);
  const float* cv = in.varyings + kMeshColour;
  const float4 c(cv[0], cv[1], cv[2], cv[3]);
  // Mode 1 writes alpha 0 with the colour intact; under a premultiplied blend that adds light
  // without dimming the target.
  const float alpha_scale = u.blend_mode == 1 ? 0.0f : 1.0f;
  float4 r = c;
  switch (u.use_texture) {
    case 0:
      break;
    case 1:
      r = SampleLevel(b, backend::slot::kMeshTex, uv) * c;
      break;
    case 2: {
      // This texture is already premultiplied, so only the vertex alpha is applied. Falling
      // through to the final write would multiply by the texture's alpha a second time.
      const float4 s = SampleLevel(b, backend::slot::kMeshTex, uv);
      write(out, 0, {s.rgb() * c.rgb() * c.w, s.w * c.w * alpha_scale});
      return true;
    }
    case 3: {
      const float2 vp_inv(u.inv_viewport_size[0], u.inv_viewport_size[1]);
      // The backdrop is looked up by target position and not by the mesh's uv. The mix with the
      // vertex colour happens here, and the mixed colour is written without premultiplying.
      const float4 bd = SampleLevel(b, backend::slot::kMeshBackdropTex, saturate(p * vp_inv));
      write(out, 0, {bd.rgb() + (c.rgb() - bd.rgb()) * c.w, max(bd.w, c.w) * alpha_scale});
      return true;
    }
    default: {
      const float t = saturate(uv.y);
      // Fades out along v: halfway down, about 39% of the alpha is left.
      r.w = c.w * std::pow(1.0f - t, 1.35f);
      if (u.use_texture == 5) {
        // The extra glow sits at the v = 0 edge, where colour becomes 1.55 * c + 0.1375, and e has
        // dropped to about 0.06 by t = 0.1.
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

// `varyings` is the number of floats the program writes and `flat` a bit mask of those held
// constant: 0x7C marks 2 to 6, the index and the angle set.
sd::Program vertex(sd::VertexFunction f, std::uint32_t varyings, std::uint32_t flat) {
  return {f, nullptr, varyings, flat};
}
sd::Program pixel(sd::PixelFunction f) { return {nullptr, f, 0, 0}; }

}  // namespace
}  // namespace programs

// Built once on first use and kept until exit, so the reference stays valid. Entries are placed by
// enum value, which is also the number in the blob's last byte. A new program needs its enum
// value, a larger kShaderProgramCount and an assignment here; an entry left out keeps null
// functions.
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
    at(ShaderProgram::PrimitivePs) = pixel(programs::primitive_ps);
    at(ShaderProgram::ShapePs) = pixel(p::shape_ps);
    at(ShaderProgram::GlyphPs) = pixel(p::glyph_ps);
    at(ShaderProgram::SubpixelPs) = pixel(p::subpixel_ps);
    at(ShaderProgram::VideoPs) = pixel(p::video_ps);
    at(ShaderProgram::FullscreenVs) = vertex(p::fullscreen_vs, 2, 0);
    at(ShaderProgram::KawaseDownPs) = pixel(p::kawase_down_ps);
    at(ShaderProgram::KawaseUpPs) = pixel(p::kawase_up_ps);
    // Two floats of position, two of texture coordinate and four of colour, all interpolated.
    at(ShaderProgram::MeshVs) = vertex(p::mesh_vs, 8, 0);
    at(ShaderProgram::MeshPs) = pixel(p::mesh_ps);
    return t;
  }();
  return table;
}

void register_shader_programs() { oslayer::d3d11::standin::register_programs(shader_programs()); }

}  // namespace welmo_hal::d3d11
