#pragma once
// The glass material: the backdrop planes and their sampler, the kernel's
// sanitised glass parameters, the refracted and frosted backdrop colour of
// a glass pixel, the lens effect (shade mode 15) and the eight-pixel glass
// kernel. Pure functions of their inputs; tile workers call them at once.

#include <cstdint>

#include "welmo-cpu/glass_light.hpp"
#include "kernels.hpp"

namespace welmo_cpu::glass {

using glass_light::C3;
using glass_light::V2;

// The glass parameters as the kernels read them: each non-finite value
// takes the kernel's own default (not the renderer's starting values).
struct Optics {
  float vibrancy = 1, refraction = 0, dispersion = 0, bevel = 1, fresnel = 0, luma = 0, softness = 1;
};
[[nodiscard]] Optics sanitize(const renderer::GlassOptics& a, const renderer::GlassOptics2& b) noexcept;

// The backdrop as one glass pixel reads it.
class Planes {
 public:
  explicit Planes(const kernels::BackdropPlanes* b) noexcept;
  // The blurred plane is present and the sharp plane has a size: the glass
  // path can run; otherwise glass draws as an ordinary fill.
  [[nodiscard]] bool ready() const noexcept { return ready_; }
  [[nodiscard]] bool blurred_present() const noexcept { return blurred_ok_; }
  [[nodiscard]] C3 sharp(float x, float y) const noexcept;
  [[nodiscard]] C3 blurred(float x, float y) const noexcept;
  // The sharp plane when usable, else the blurred one.
  [[nodiscard]] C3 backdrop(float x, float y) const noexcept;

 private:
  const kernels::BackdropPlanes* b_;
  bool ready_ = false, blurred_ok_ = false, sharp_ok_ = false, blurred_long_ = false;
};

// Bilinear read with 8-bit weights at plane coordinates (pixel centres at
// integers), channels B, G, R from the lowest byte, each / 255.
[[nodiscard]] C3 sample_plane(const std::uint32_t* px, std::size_t len, std::uint32_t w, std::uint32_t h,
                              std::size_t stride, float x, float y) noexcept;

// What the material hands on to the lighting.
struct Material {
  C3 colour;        // final glass colour, straight; the shape is opaque from here
  C3 bk;            // refracted, frosted backdrop before brightening and tint
  float Jp = 0;     // rim width
  float z_rim = 0;  // z of the rim brightening
};

struct MaterialIn {
  std::uint32_t flags = 0;
  V2 pixel, p, inv_half;
  float hx = 0, hy = 0, depth = 0;
  V2 n;              // refraction normal
  float ripple = 1;  // lens-profile factor of the press or pointer ripple
  kernels::Rgba brush;
};
[[nodiscard]] Material material(const MaterialIn& in, const Optics& o, const Planes& planes) noexcept;

// Shade mode 15: premultiplied, alpha the effect's strength.
[[nodiscard]] kernels::Rgba shade_lens(const raster_cmd::RasterCmd& cmd, float px, float py, const kernels::ShadeInputs& in) noexcept;

// Eight glass pixels (x + i, y) of one command as frame words; lanes outside
// bounds, clip or shape are 0. The caller checks what the runs need (see
// tile loop).
void shade_glass_x8(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, const kernels::BackdropPlanes& backdrop,
                    renderer::PointerPos pointer, float time_secs, const renderer::GlassOptics& o1,
                    const renderer::GlassOptics2& o2, float dither_amplitude) noexcept;
// The first four pixels of the eight-pixel kernel.
void shade_glass_x4(std::uint32_t* out, float x, float y, const raster_cmd::RasterCmd& cmd, const kernels::BackdropPlanes& backdrop,
                    renderer::PointerPos pointer, float time_secs, const renderer::GlassOptics& o1,
                    const renderer::GlassOptics2& o2, float dither_amplitude) noexcept;

}  // namespace welmo_cpu::glass
