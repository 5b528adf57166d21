#pragma once
// Draw commands as the display list writes them, for the tests of both
// renderers (the GPU back end's tests reach this folder through the
// welmo-cpu-test-builders target).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_cpu_test {

// A command of paint mode `mode` over (x0, y0)-(x1, y1), unclipped; the
// mode's own parameters are the caller's to fill.
inline welmo_math::draw_cmd::DrawCmd mode_cmd(std::uint32_t mode, float x0, float y0, float x1, float y1,
                                    std::uint32_t colour) {
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[0] = c.clip[1] = -1e9f;
  c.clip[2] = c.clip[3] = 1e9f;
  c.colour = colour;
  c.flags = mode;
  return c;
}

// A filled box with equal corner radii at full opacity, clipped well
// outside it.
inline welmo_math::draw_cmd::DrawCmd box_cmd(float x0, float y0, float x1, float y1, std::uint32_t flags, std::uint32_t colour,
                                   float radius = 0) {
  welmo_math::draw_cmd::DrawCmd c{};
  c.bounds[0] = x0;
  c.bounds[1] = y0;
  c.bounds[2] = x1;
  c.bounds[3] = y1;
  c.clip[0] = c.clip[1] = -1000;
  c.clip[2] = c.clip[3] = 1000;
  for (float& r : c.shape) r = radius;
  c.flags = flags;
  c.colour = colour;
  c.extra[3] = 1;
  return c;
}

// A shadow command as the display list writes one: the box (x, y, w, h)
// grown by ceil(2.5 sigma), half size and sigma in extra, radii in shape.
inline welmo_math::draw_cmd::DrawCmd shadow_cmd(float x, float y, float w, float h, float sigma, float radius,
                                      std::uint32_t colour = 0xFF000000u, float opacity = 1.0f) {
  welmo_math::draw_cmd::DrawCmd c{};
  const float g = std::ceil(2.5f * sigma);
  c.bounds[0] = x - g;
  c.bounds[1] = y - g;
  c.bounds[2] = x + w + g;
  c.bounds[3] = y + h + g;
  c.clip[0] = c.clip[1] = -1e9f;
  c.clip[2] = c.clip[3] = 1e9f;
  for (float& r : c.shape) r = radius;
  c.colour = colour;
  c.flags = welmo_math::draw_cmd::ShadeMode::kShadow;
  c.extra[0] = w / 2;
  c.extra[1] = h / 2;
  c.extra[2] = std::max(sigma, 0.5f);
  c.extra[3] = opacity;
  return c;
}

}  // namespace welmo_cpu_test
