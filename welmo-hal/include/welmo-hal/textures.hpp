#pragma once
// The texture records the runner hands the back end each frame: full-colour
// images to create or update, and video frames in the NV12 layout.

#include <cstdint>
#include <span>

#include "welmo-hal/helpers.hpp"

namespace welmo_hal::textures {

// One image to create or update: R, G, B, A texels, rows of 4 x width bytes.
struct RgbaTextureUpdate {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t len = 0;
  std::uint32_t id = 0;  // 0 is invalid
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rectangles to re-upload when the texture exists with this size.
  const helpers::PixelRect* dirty = nullptr;
  std::uint64_t dirty_count = 0;
};

// One video frame. Kind 2: NV12 planes in memory (the plane words are
// pointers and lengths); any other kind: an NV12 texture shared by handle.
struct ExternalTextureDesc {
  std::uint64_t kind = 0;
  std::uint64_t y_plane = 0;
  std::uint64_t y_len = 0;
  std::uint64_t uv_plane = 0;
  std::uint64_t uv_len_or_handle = 0;
  std::uint32_t y_pitch_or_nt_handle = 0;
  std::uint32_t uv_pitch = 0;
  std::uint64_t version = 0;
  std::uint32_t id = 0;  // bit 31 must be set; bit 30 is not part of the identity
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace welmo_hal::textures
