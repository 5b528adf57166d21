#pragma once
// One display-list command: 20 32-bit words. Producers (the Context's paint
// pass, ripples, text) and both renderers share this layout, and the content
// hash of recorded commands reads it word by word, so field order and size are
// fixed.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace welmo_math::draw_cmd {

struct DrawCmd {
  float bounds[4];  // x0, y0, x1, y1
  float clip[4];    // x0, y0, x1, y1
  float shape[4];   // corner radii or kind-specific shape parameters
  std::uint32_t colour;   // packed RGBA, red in the low byte
  std::uint32_t colour2;
  std::uint32_t value3;
  std::uint32_t flags;    // paint kind and flag bits
  float extra[4];

  // Words that some kinds read as the other type.
  [[nodiscard]] float value3_f() const noexcept { return std::bit_cast<float>(value3); }
  [[nodiscard]] std::uint32_t extra_u(std::size_t i) const noexcept { return std::bit_cast<std::uint32_t>(extra[i]); }

  // Moves the command by (dx, dy): bounds and clip always, plus the points
  // that lines (kind 7: both ends in extra) and curves (kind 9: two points in
  // shape and a third in extra; kind 10: two in shape and two in extra)
  // carry. Other kinds hold no further coordinates.
  void translate(float dx, float dy) noexcept {
    for (int i = 0; i < 4; i += 2) {
      bounds[i] += dx;
      bounds[i + 1] += dy;
      clip[i] += dx;
      clip[i + 1] += dy;
    }
    switch (flags & 0xFu) {
      case 7:
        for (int i = 0; i < 4; i += 2) {
          extra[i] += dx;
          extra[i + 1] += dy;
        }
        break;
      case 9:
        for (int i = 0; i < 4; i += 2) {
          shape[i] += dx;
          shape[i + 1] += dy;
        }
        extra[0] += dx;
        extra[1] += dy;
        break;
      case 10:
        for (int i = 0; i < 4; i += 2) {
          shape[i] += dx;
          shape[i + 1] += dy;
          extra[i] += dx;
          extra[i + 1] += dy;
        }
        break;
      default:
        break;
    }
  }
};

static_assert(sizeof(DrawCmd) == 80 && offsetof(DrawCmd, value3) == 56 && offsetof(DrawCmd, extra) == 64);

}  // namespace welmo_math::draw_cmd

namespace welmo_math {
using draw_cmd::DrawCmd;
}  // namespace welmo_math
