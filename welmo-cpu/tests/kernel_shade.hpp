#pragma once
// One command shaded on its own through the kernel, for the rasteriser's
// tests.

#include "kernels.hpp"
#include "welmo-cpu/raster_cmd.hpp"
#include "welmo-math/draw_cmd.hpp"

namespace welmo_cpu_test {

inline welmo_cpu::raster_cmd::RasterCmd raster(const welmo_math::draw_cmd::DrawCmd& c) {
  welmo_cpu::raster_cmd::RasterCmd r;
  welmo_cpu::raster_cmd::prepare_raster_cmd(r, c);
  return r;
}

// The kernel's premultiplied result for one pixel of a single command.
inline welmo_cpu::kernels::Rgba shade(const welmo_cpu::raster_cmd::RasterCmd& r, float x, float y,
                                      const welmo_cpu::kernels::ShadeInputs& in = {}) {
  welmo_cpu::kernels::RasterImage slot;
  return welmo_cpu::kernels::shade_span(r, x, y, in, slot);
}

inline welmo_cpu::kernels::Rgba shade(const welmo_math::draw_cmd::DrawCmd& c, float x, float y,
                                      const welmo_cpu::kernels::ShadeInputs& in = {}) {
  return shade(raster(c), x, y, in);
}

}  // namespace welmo_cpu_test
