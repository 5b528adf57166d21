#pragma once
// A fixed-capacity run of display-list commands built on the stack: painters
// that emit a handful of commands per call (icons, small glyph-like shapes)
// fill one and hand it back by value, so a frame of them allocates nothing.
// Pushing beyond the capacity drops the command; callers size N for their
// largest shape.
//
// `line_cmd` builds the one line-segment command such painters share.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_math::cmd_buf {

template <std::size_t N>
struct CmdBuf {
  static constexpr std::size_t kCapacity = N;

  std::array<draw_cmd::DrawCmd, N> cmds{};
  std::uint32_t count = 0;

  // False (and nothing stored) when the buffer is full.
  bool push(const draw_cmd::DrawCmd& c) noexcept {
    if (count >= N) return false;
    cmds[count++] = c;
    return true;
  }

  [[nodiscard]] std::span<const draw_cmd::DrawCmd> view() const noexcept { return {cmds.data(), count}; }
  [[nodiscard]] std::span<draw_cmd::DrawCmd> view() noexcept { return {cmds.data(), count}; }
  [[nodiscard]] bool empty() const noexcept { return count == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return count; }
  const draw_cmd::DrawCmd& operator[](std::size_t i) const noexcept { return cmds[i]; }
  draw_cmd::DrawCmd& operator[](std::size_t i) noexcept { return cmds[i]; }
  [[nodiscard]] const draw_cmd::DrawCmd* begin() const noexcept { return cmds.data(); }
  [[nodiscard]] const draw_cmd::DrawCmd* end() const noexcept { return cmds.data() + count; }

  // Appends the used commands to a growable list: one insert, so the list
  // grows at most once.
  void append_to(std::vector<draw_cmd::DrawCmd>& list) const {
    list.insert(list.end(), cmds.begin(), cmds.begin() + count);
  }
};

struct LinePoint {
  float x = 0, y = 0;
};

// A clip rectangle in command form: x0, y0, x1, y1.
using ClipRect = std::array<float, 4>;

// A line-segment command (paint mode 7) from a to b: the width is raised to
// 0.5 px when smaller or not finite, the bounds cover both ends padded by
// half the width plus 1.5 px for the anti-aliased edge, the shape words hold
// the width and an opacity of 1, the extra words the two end points.
[[nodiscard]] inline draw_cmd::DrawCmd line_cmd(LinePoint a, LinePoint b, const ClipRect& clip, float width,
                                      std::uint32_t colour) noexcept {
  if (!(width >= 0.5f) || !std::isfinite(width)) width = 0.5f;
  const float pad = width / 2 + 1.5f;
  draw_cmd::DrawCmd c{};
  c.bounds[0] = std::fmin(a.x, b.x) - pad;
  c.bounds[1] = std::fmin(a.y, b.y) - pad;
  c.bounds[2] = std::fmax(a.x, b.x) + pad;
  c.bounds[3] = std::fmax(a.y, b.y) + pad;
  for (std::size_t i = 0; i < 4; ++i) c.clip[i] = clip[i];
  c.shape[0] = width;
  c.shape[1] = 1.0f;
  c.colour = colour;
  c.flags = draw_cmd::ShadeMode::kLine;
  c.extra[0] = a.x;
  c.extra[1] = a.y;
  c.extra[2] = b.x;
  c.extra[3] = b.y;
  return c;
}

// A filled rounded rectangle (paint mode 0) over bounds (x0, y0, x1, y1):
// fill from `top` to `bottom`, border colour and width, per-corner radii.
[[nodiscard]] inline draw_cmd::DrawCmd rounded_rect_cmd(const ClipRect& bounds, const ClipRect& clip,
                                              const std::array<float, 4>& radii, std::uint32_t top,
                                              std::uint32_t bottom, std::uint32_t border,
                                              float border_width) noexcept {
  draw_cmd::DrawCmd c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c.bounds[i] = bounds[i];
    c.clip[i] = clip[i];
    c.shape[i] = radii[i];
  }
  c.colour = top;
  c.colour2 = bottom;
  c.value3 = border;
  c.flags = draw_cmd::ShadeMode::kRoundRect;
  c.extra[0] = std::isfinite(border_width) && border_width > 0 ? border_width : 0.0f;
  c.extra[3] = 1.0f;
  return c;
}

// A blurred shadow (paint mode 3) of the shape (x0, y0, x1, y1): the shape
// rides in the shape words, the half sizes and the blur in the extra words,
// and the bounds cover the shape grown by ceil(3 blur), where a Gaussian
// has faded out.
[[nodiscard]] inline draw_cmd::DrawCmd shadow_cmd(const ClipRect& shape, const ClipRect& clip, float blur,
                                        std::uint32_t colour) noexcept {
  if (!std::isfinite(blur) || blur < 0) blur = 0;
  draw_cmd::DrawCmd c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c.shape[i] = shape[i];
    c.clip[i] = clip[i];
  }
  const float pad = std::ceil(3 * blur);
  c.bounds[0] = shape[0] - pad;
  c.bounds[1] = shape[1] - pad;
  c.bounds[2] = shape[2] + pad;
  c.bounds[3] = shape[3] + pad;
  c.colour = colour;
  c.colour2 = colour;
  c.flags = draw_cmd::ShadeMode::kShadow;
  c.extra[0] = (shape[2] - shape[0]) / 2;
  c.extra[1] = (shape[3] - shape[1]) / 2;
  c.extra[2] = blur;
  c.extra[3] = 1.0f;
  return c;
}

// A soft glow or ring (kind 0x2000, or a caller's kind with that bit): all
// four radii equal, inner and outer colours, ring width in the first extra
// word.
[[nodiscard]] inline draw_cmd::DrawCmd glow_cmd(const ClipRect& bounds, const ClipRect& clip, float radius,
                                      std::uint32_t inner, std::uint32_t outer, std::uint32_t ring,
                                      float ring_width, std::uint32_t kind = draw_cmd::RasterFlags::kShimmer) noexcept {
  draw_cmd::DrawCmd c{};
  for (std::size_t i = 0; i < 4; ++i) {
    c.bounds[i] = bounds[i];
    c.clip[i] = clip[i];
    c.shape[i] = radius;
  }
  c.colour = inner;
  c.colour2 = outer;
  c.value3 = ring;
  c.flags = kind;
  c.extra[0] = ring_width;
  c.extra[3] = 1.0f;
  return c;
}

}  // namespace welmo_math::cmd_buf
