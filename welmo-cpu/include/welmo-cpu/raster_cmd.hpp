#pragma once
// The rasteriser's per-command record. A DrawCmd keeps generic slots whose
// meaning depends on the paint mode; before a segment is drawn each visible
// command is converted once into a RasterCmd whose twelve parameter words sit
// where the kernels read them: clamped, inverted, turned into sines and
// cosines, with colours as 16-bit linear fractions and bounds snapped to
// 1/256 px. The kernels then read the record per pixel without decoding.

#include <bit>
#include <cstdint>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_cpu::raster_cmd {

using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::PrimitiveType;

struct alignas(64) RasterCmd {
  PrimitiveType primitive = PrimitiveType::RoundRect;
  std::uint32_t params[12] = {};  // f32 bit patterns unless a mode stores a u32
  float bounds[4] = {};           // x0, y0, x1, y1, snapped to 1/256
  float clip_bounds[4] = {};      // snapped to 1/256
  float center[2] = {};           // of the unsnapped bounds
  float half_size[2] = {};
  float inv_half_size[2] = {};    // 1 / max(half, 1); NaN stays NaN
  std::uint32_t flags = 0;
  float opacity = 0;
  std::uint16_t color[4] = {};    // R, G, B, A as value / 65535
  std::uint16_t transform_index = 0;
  std::uint16_t rounded_clip_index = 0;

  [[nodiscard]] float p(int i) const noexcept { return std::bit_cast<float>(params[i]); }
  [[nodiscard]] std::uint32_t shade_mode() const noexcept { return flags & welmo_math::draw_cmd::ShadeMode::kMask; }
};
static_assert(sizeof(RasterCmd) == 128);

// Four channels, each clamped to 0..1 (NaN as 0), as u16 fractions packed
// R | G << 16 | B << 32 | A << 48.
[[nodiscard]] std::uint64_t pack16(float r, float g, float b, float a) noexcept;

// The transform a TRANSFORMED command names (0 for modes that take none).
[[nodiscard]] std::uint16_t transform_index_of(const DrawCmd& cmd) noexcept;

// Fills every field of `out` from `cmd` except the parameter words the mode
// leaves unset. Pure; safe to run for different commands on several threads.
void prepare_raster_cmd(RasterCmd& out, const DrawCmd& cmd) noexcept;

}  // namespace welmo_cpu::raster_cmd
