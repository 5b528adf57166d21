#pragma once
// Showing a software-drawn frame through a swap chain: its pixels go into an
// upload texture (whole, or only the damaged rectangles) and from there into
// the back buffer. An HDR back buffer gets linear half floats.

#include <cstdint>
#include <span>
#include <vector>

#include "oslayer/com.hpp"
#include "oslayer/d3d11/d3d11.hpp"
#include "welmo-hal/backend.hpp"
#include "welmo-hal/helpers.hpp"

namespace welmo_hal::cpu_upload {

namespace dx = oslayer::d3d11;
using helpers::PixelRect;
using oslayer::com::ComPtr;

struct CpuUpload {
  std::vector<std::uint16_t> half_scratch;  // four half floats a pixel
  ComPtr<dx::ID3D11Texture2D> texture;
  std::uint32_t tex_width = 0;
  std::uint32_t tex_height = 0;
  std::uint32_t tex_format = 0;  // 87 or 10, 0 when there is no texture
  std::uint8_t needs_full_upload = 1;

  // Drops the texture; the next upload is whole.
  void release() {
    texture.reset();
    tex_width = tex_height = tex_format = 0;
    needs_full_upload = 1;
  }
};

// Where the frame goes: a back buffer, its size and format.
struct UploadTarget {
  dx::ID3D11Texture2D* texture = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  dx::DXGI_FORMAT format = dx::DXGI_FORMAT_UNKNOWN;
};

// `pixels` holds one word a pixel, A·2^24 + R·2^16 + G·2^8 + B, rows of
// `frame_width` words. `copy_whole` (a swap-chain target, which does not keep
// the previous frame) copies the whole upload texture after every upload.
[[nodiscard]] backend::BackendResult<> upload_cpu_frame(dx::ID3D11Device* device, dx::ID3D11DeviceContext* context,
                                                        std::vector<helpers::PixelRect>& scratch, CpuUpload& upload,
                                                        const UploadTarget& target,
                                                        std::span<const std::uint32_t> pixels,
                                                        std::uint32_t frame_width, std::uint32_t frame_height,
                                                        std::span<const helpers::PixelRect> damage, bool copy_whole);

// Fills `upload.half_scratch` with the region's pixels as (R, G, B, A) half
// floats: colour decoded from sRGB to linear light, alpha / 255.
void convert_region_to_half(std::span<const std::uint32_t> pixels, std::uint32_t frame_width, std::uint32_t x,
                            std::uint32_t y, std::uint32_t w, std::uint32_t h, CpuUpload& upload);

}  // namespace welmo_hal::cpu_upload
