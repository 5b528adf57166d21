#pragma once
// The per-pixel shading kernel and its shared numerics: colour decoding and
// sRGB encoding, the texel samplers, the exponential and error-function
// approximations and the dither noise. Everything here is pure, allocates
// nothing and may run on any number of worker threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "welmo-cpu/kernel_math.hpp"
#include "welmo-cpu/raster_cmd.hpp"
#include "welmo-cpu/renderer.hpp"

namespace welmo_cpu::kernels {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

// 8-bit texels without ownership; one or four channels a texel as the
// sampler that reads it decides. Absent data stands for no image.
struct RasterImage {
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline RasterImage to_image(const renderer::ByteView& v) noexcept { return {v.pixels, v.len, v.width, v.height}; }

// The frame's registered images and their 64-slot id index.
struct TextureTable {
  struct Slot {
    std::int32_t id = 0;
    std::int16_t pos = -1;  // -1: empty
  };
  std::span<const renderer::TextureEntry> entries;
  std::array<Slot, 64> slots{};

  // The first entry with this id; nullptr for id 0 or when none matches.
  [[nodiscard]] const renderer::TextureEntry* find(std::uint32_t id) const noexcept;
};

// 5 to 48 images are indexed by id hash; other counts are looked up linearly.
[[nodiscard]] TextureTable build_texture_table(std::span<const renderer::TextureEntry> images) noexcept;

// The frame under a glass command: a blurred plane at reduced size and a
// sharp one at frame size (pixels B, G, R, A).
struct BackdropPlanes {
  const std::uint32_t* blurred = nullptr;
  std::size_t blurred_len = 0;
  std::uint32_t blurred_width = 0, blurred_height = 0;
  std::size_t blurred_stride = 0;
  const std::uint32_t* sharp = nullptr;
  std::size_t sharp_len = 0;
  std::uint32_t sharp_width = 0, sharp_height = 0;
};

// Frame-wide inputs of the kernel, shared by every pixel of a frame.
struct ShadeInputs {
  RasterImage glyph_atlas;
  const TextureTable* texture_table = nullptr;
  const BackdropPlanes* backdrop = nullptr;
  renderer::PointerPos pointer_pos;
  float time_secs = 0;
  renderer::GlassOptics glass_optics;
  renderer::GlassOptics2 glass_optics2;
  float dither_amplitude = 1.0f / 255.0f;
  const renderer::GlassRipple* ripple = nullptr;
};

// The premultiplied colour `cmd` contributes at pixel centre (px, py), each
// channel 0..1; all zero where it contributes nothing. `image_slot` is the
// image bound to the command; image brushes may replace it.
[[nodiscard]] Rgba shade_span(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in,
                              RasterImage& image_slot) noexcept;

using kernel_math::clamp01;
using kernel_math::fast_exp_neg;
using kernel_math::max_num;
using kernel_math::min_num;
using kernel_math::smoothstep01;
// Abramowitz-Stegun 7.1.26 error function.
[[nodiscard]] float erf_as(float x) noexcept;
// Interleaved gradient noise in 0..1.
[[nodiscard]] float ign(float x, float y) noexcept;

// Colour words (R in the low byte, straight alpha) as floats.
[[nodiscard]] Rgba unpack_rgba8(std::uint32_t word) noexcept;
[[nodiscard]] Rgba srgb_to_linear(std::uint32_t word) noexcept;
// A command's 16-bit colour channels as floats.
[[nodiscard]] inline Rgba colour_of(const raster_cmd::RasterCmd& cmd) noexcept {
  constexpr float k = 1.0f / 65535.0f;
  return {cmd.color[0] * k, cmd.color[1] * k, cmd.color[2] * k, cmd.color[3] * k};
}

// The 256 decoded sRGB values (shared with welmo-math) and the 4096-entry
// encoding table at i / 4095.
[[nodiscard]] const std::array<float, 256>& srgb_to_linear_lut() noexcept;
[[nodiscard]] const std::array<float, 4096>& linear_to_srgb_lut() noexcept;
// Linear light in 0..1 to its sRGB encoding: the linear segment, else the
// table with linear interpolation.
[[nodiscard]] float encode_srgb(float c) noexcept;

[[nodiscard]] float sample_alpha_bilinear(const RasterImage& image, float u, float v) noexcept;
[[nodiscard]] Rgba sample_rgba_bilinear(const RasterImage& image, float u, float v) noexcept;
// Maps (x, y) into the command's image rectangle and samples the RGBA image,
// else the one-channel image repeated in all channels; zero outside the
// command or without an image.
// Keeps a texture coordinate half a texel inside [a, b] (either order), or
// at the middle when the range is one texel or narrower.
[[nodiscard]] float inset_uv(float u, float a, float b, std::uint32_t size) noexcept;
[[nodiscard]] Rgba sample_image_paint(const raster_cmd::RasterCmd& cmd, float x, float y, const RasterImage& alpha,
                                      const RasterImage& rgba) noexcept;

// Blurred box shadow (shade mode 3): the outer shadow, or with INSET (or
// the edge-darken bit) the shadow inside the box.
[[nodiscard]] Rgba shade_shadow(const raster_cmd::RasterCmd& cmd, float px, float py) noexcept;

// A ShadowRect's parameters (zeros for other primitives, whose radii follow
// their own table); the inset offset in pixels.
struct ShadowParams {
  float hw = 0, hh = 0, s = 0, off_x = 0, off_y = 0, spread = 0;
  std::array<float, 4> radii{};
};
[[nodiscard]] ShadowParams shadow_params(const raster_cmd::RasterCmd& cmd) noexcept;
// A corner radius cut to [0, min(hw, hh)] with the NaN rules the
// eight-pixel form shares.
[[nodiscard]] float shadow_corner_limit(float r, float hw, float hh) noexcept;
// Narrows the half size by the corner circle's chord when r > 0.5.
void shadow_narrow(float& hw, float& hh, float r, float qx, float qy) noexcept;
// The Gaussian-blurred box of half size (hw, hh) at (qx, qy), scale s, in 0..1.
[[nodiscard]] float shadow_box(float hw, float hh, float qx, float qy, float s) noexcept;

// Pointer glow, shimmer and sheen (as the flags select) added to the
// premultiplied colour `c` of a stroke pixel at signed outline distance d.
Rgba& apply_stroke_lights(const raster_cmd::RasterCmd& cmd, float x, float y, float d, float coverage, float nx, float ny,
                          renderer::PointerPos pointer, float t, Rgba& c) noexcept;

// Shade modes 7 to 10: segments, rings and arcs, quadratic and cubic curves.
[[nodiscard]] Rgba shade_segment(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept;
[[nodiscard]] Rgba shade_ring(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept;
[[nodiscard]] Rgba shade_quad(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept;
[[nodiscard]] Rgba shade_cubic(const raster_cmd::RasterCmd& cmd, float px, float py, const ShadeInputs& in) noexcept;

// Closest point of a curve to (px, py): its distance, the unit normal from
// the curve towards the point and the curve parameter.
struct CurveHit {
  float d = 0, nx = 0, ny = 0, t = 0;
};
[[nodiscard]] CurveHit quad_closest(float px, float py, float x0, float y0, float x1, float y1, float x2,
                                    float y2) noexcept;
// Four control points as x0, y0 .. x3, y3.
[[nodiscard]] CurveHit cubic_closest(float px, float py, const float* pts) noexcept;

}  // namespace welmo_cpu::kernels
