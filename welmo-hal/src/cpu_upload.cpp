/*
 * Brings a frame drawn by the CPU into a GPU render target. Pixels go first into an intermediate
 * texture kept in CpuUpload, which is rebuilt when the target's size or format changes, and are
 * then copied to the target on the GPU. Damage rectangles limit the upload to what changed, unless
 * the intermediate texture still has no valid content. For a half-float target each region passes
 * through convert_region_to_half before its upload.
 */
#include "welmo-hal/cpu_upload.hpp"

#include <algorithm>

#include "d3d11_resources.hpp"
#include "welmo-math/half_float.hpp"

namespace welmo_hal::cpu_upload {
namespace {

using namespace oslayer::d3d11;
using backend::BackendError;
using backend::BackendResult;

// Failures of this path are reported as the swap-chain paths report them.
backend::BackendError map_error(HRESULT hr) { return backend::hresult_error("D3D11/DXGI", hr); }

}  // namespace

// The region must lie inside the frame, as nothing here checks it. The result is packed without
// row gaps, four 16-bit values a pixel, in a scratch vector that keeps its capacity between calls.
void convert_region_to_half(std::span<const std::uint32_t> pixels, std::uint32_t frame_width, std::uint32_t x,
                            std::uint32_t y, std::uint32_t w, std::uint32_t h, CpuUpload& upload) {
  const auto& linear = welmo_math::half_float::kSrgb8ToLinearF16.table();
  const auto& alpha = welmo_math::half_float::kUnorm8ToF16.table();
  upload.half_scratch.resize(std::size_t{w} * h * 4);
  std::uint16_t* out = upload.half_scratch.data();
  for (std::uint32_t i = 0; i < h; ++i) {
    const std::uint32_t* row = pixels.data() + std::size_t{y + i} * frame_width + x;
    for (std::uint32_t j = 0; j < w; ++j) {
      // The source is blue in the low byte, the output starts with red: 0x80FF0040 gives red FF,
      // green 00, blue 40, alpha 80. Alpha is coverage, so it takes the plain table and not the
      // sRGB one.
      const std::uint32_t p = row[j];
      *out++ = linear[(p >> 16) & 0xFF];
      *out++ = linear[(p >> 8) & 0xFF];
      *out++ = linear[p & 0xFF];
      *out++ = alpha[p >> 24];
    }
  }
}

backend::BackendResult<> upload_cpu_frame(ID3D11Device* device, ID3D11DeviceContext* context, std::vector<helpers::PixelRect>& scratch,
                                 CpuUpload& upload, const UploadTarget& target, std::span<const std::uint32_t> pixels,
                                 std::uint32_t frame_width, std::uint32_t frame_height,
                                 std::span<const helpers::PixelRect> damage, bool copy_whole) {
  // A missing or empty target, or an empty frame, is reported as a lost device rather than as a
  // bad argument.
  if (target.texture == nullptr || target.width == 0 || target.height == 0 || frame_width == 0 || frame_height == 0)
    return std::unexpected(backend::BackendError::device_lost());
  const std::uint64_t frame_pixels = std::uint64_t{frame_width} * frame_height;
  if (frame_pixels > 0xFFFFFFFFull) return std::unexpected(backend::BackendError::init_failed("CPU framebuffer dimensions overflow"));
  if (pixels.size() < frame_pixels)
    return std::unexpected(backend::BackendError::init_failed("CPU framebuffer smaller than dimensions"));

  const DXGI_FORMAT format =
      target.format == DXGI_FORMAT_R16G16B16A16_FLOAT ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM;
  // The texture must match the target's format as well as its size, because the GPU copy below
  // does not convert between formats.
  if (!upload.texture || upload.tex_width != target.width || upload.tex_height != target.height ||
      upload.tex_format != static_cast<std::uint32_t>(format)) {
    upload.release();
    const D3D11_TEXTURE2D_DESC desc = d3d11::texture_desc(target.width, target.height, format, D3D11_USAGE_DEFAULT, 0);
    if (const HRESULT hr = device->CreateTexture2D(&desc, nullptr, upload.texture.put()); hr < 0 || !upload.texture) {
      upload.texture.reset();
      return std::unexpected(map_error(hr < 0 ? hr : oslayer::com::E_FAIL));
    }
    upload.tex_width = target.width;
    upload.tex_height = target.height;
    upload.tex_format = static_cast<std::uint32_t>(format);
    // A new default-usage texture has undefined content, so the first upload has to cover the
    // whole shared area whatever the damage says.
    upload.needs_full_upload = 1;
  }

  // Frame and target may differ in size for a while; only the shared top-left part is uploaded and
  // copied.
  const std::uint32_t w = std::min(target.width, frame_width);
  const std::uint32_t h = std::min(target.height, frame_height);
  const bool hdr = format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const auto upload_box = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    const D3D11_BOX box{x0, y0, 0, x1, y1, 1};
    if (hdr) {
      convert_region_to_half(pixels, frame_width, x0, y0, x1 - x0, y1 - y0, upload);
      // The row pitch is 8 bytes a pixel, four halves, over the region's own width, since the
      // scratch holds only the region.
      context->UpdateSubresource(upload.texture.get(), 0, &box, upload.half_scratch.data(), 8 * (x1 - x0), 0);
    } else {
      // Read in place from the frame, so the pitch is that of a full frame row and not of the box.
      context->UpdateSubresource(upload.texture.get(), 0, &box,
                                 pixels.data() + std::size_t{y0} * frame_width + x0, 4 * frame_width, 0);
    }
  };

  bool full = damage.empty() || upload.needs_full_upload != 0;
  if (!full) {
    helpers::merge_rects(damage, w, h, scratch);
    // Damage that clips away entirely leaves no rectangle and falls back to a full upload, as
    // empty damage does.
    full = scratch.empty();
  }
  if (full) {
    upload_box(0, 0, w, h);
    upload.needs_full_upload = 0;
  } else {
    for (const helpers::PixelRect& r : scratch) {
      if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
      const auto x0 = static_cast<std::uint32_t>(r.x0), y0 = static_cast<std::uint32_t>(r.y0);
      const auto x1 = static_cast<std::uint32_t>(r.x1), y1 = static_cast<std::uint32_t>(r.y1);
      upload_box(x0, y0, x1, y1);
      if (!copy_whole) {
        const D3D11_BOX box{x0, y0, 0, x1, y1, 1};
        context->CopySubresourceRegion(target.texture, 0, x0, y0, 0, upload.texture.get(), 0, &box);
      }
    }
    // Without copy_whole the target is taken to hold the previous frame, so the changed boxes
    // alone bring it up to date. With it, the intermediate texture supplies the unchanged pixels
    // too.
    if (!copy_whole) return {};
  }
  const D3D11_BOX box{0, 0, 0, w, h, 1};
  context->CopySubresourceRegion(target.texture, 0, 0, 0, 0, upload.texture.get(), 0, &box);
  return {};
}

}  // namespace welmo_hal::cpu_upload
