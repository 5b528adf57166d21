#pragma once
// Records and small helpers of the frame's end: the surface size every phase
// after the layout solve works in, and the text-input area requests handed to
// the runner. The phases themselves are Context members (context.hpp).

#include <array>
#include <cstdint>

namespace welmo_core::frame_end {

// A caret area the platform should place its IME window at; kind 0 is the
// only kind, the rectangle is x, y, w, h in physical pixels.
struct ImeAreaRequest {
  std::uint8_t kind = 0;
  std::array<float, 4> rect{};
};

struct SurfaceSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Physical surface of a logical viewport: each side rounded half away from
// zero and kept in [1, 4294967295], so a sliver of a window (or a NaN size)
// still has one pixel to clip and damage against.
[[nodiscard]] SurfaceSize surface_size(float width, float height, float scale) noexcept;

}  // namespace welmo_core::frame_end
