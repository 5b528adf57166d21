#pragma once
// The per-pixel shading kernel and its shared numerics: colour decoding and
// sRGB encoding, the texel samplers, the exponential and error-function
// approximations and the dither noise. Everything here is pure, allocates
// nothing and may run on any number of worker threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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
[[nodiscard]] Rgba shade_span(const RasterCmd& cmd, float px, float py, const ShadeInputs& in,
                              RasterImage& image_slot) noexcept;

// e^-x for x >= 0: 0 from 20 on and for non-finite x, 1 for x <= 0.
[[nodiscard]] float fast_exp_neg(float x) noexcept;
// Abramowitz-Stegun 7.1.26 error function.
[[nodiscard]] float erf_as(float x) noexcept;
// Interleaved gradient noise in 0..1.
[[nodiscard]] float ign(float x, float y) noexcept;
// x^2 (3 - 2x) on x already in 0..1.
[[nodiscard]] inline float smoothstep01(float x) noexcept { return x * x * (3.0f - 2.0f * x); }
// fmax and fmin as the kernels use them: a NaN operand gives the other one.
// Inline, where the library functions are calls on the baseline target.
[[nodiscard]] inline float max_num(float a, float b) noexcept { return a > b ? a : (b == b ? b : a); }
[[nodiscard]] inline float min_num(float a, float b) noexcept { return a < b ? a : (b == b ? b : a); }
// Clamp to 0..1; NaN gives 0.
[[nodiscard]] inline float clamp01(float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Colour words (R in the low byte, straight alpha) as floats.
[[nodiscard]] Rgba unpack_rgba8(std::uint32_t word) noexcept;
[[nodiscard]] Rgba srgb_to_linear(std::uint32_t word) noexcept;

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
[[nodiscard]] Rgba sample_image_paint(const RasterCmd& cmd, float x, float y, const RasterImage& alpha,
                                      const RasterImage& rgba) noexcept;

}  // namespace welmo_cpu::kernels
