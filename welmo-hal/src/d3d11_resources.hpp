#pragma once
// Resource descriptions shared by start-up and the frame path: the dynamic
// structured buffers the shaders read primitives, transforms and clips from,
// and the single-mip textures: targets, staging copies, and the sampled
// textures of the atlases and extra images.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "welmo-hal/d3d11.hpp"

namespace welmo_hal::d3d11 {

// The flag of a primitive drawn over the blurred backdrop (glass).
inline constexpr std::uint32_t kBackdropBit = 0x400;

// The blur strength: the spread clamped to 0.2..3.5, 1.0 when not finite.
inline float effective_spread(float s) { return std::isfinite(s) ? std::clamp(s, 0.2f, 3.5f) : 1.0f; }

// A CPU-writable structured buffer of `count` elements of `stride` bytes and
// its shader view; on failure both are left empty.
[[nodiscard]] backend::BackendResult<> create_structured(dx::ID3D11Device* device, std::uint64_t count, std::uint32_t stride,
                                                ComPtr<dx::ID3D11Buffer>& buffer,
                                                ComPtr<dx::ID3D11ShaderResourceView>& view);

// A single-mip, single-slice texture.
inline dx::D3D11_TEXTURE2D_DESC texture_desc(std::uint32_t width, std::uint32_t height, dx::DXGI_FORMAT format,
                                             dx::D3D11_USAGE usage, std::uint32_t bind_flags,
                                             std::uint32_t cpu_access = 0, std::uint32_t samples = 1) {
  dx::D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {samples, 0};
  desc.Usage = usage;
  desc.BindFlags = bind_flags;
  desc.CPUAccessFlags = cpu_access;
  return desc;
}

// A single-sample texture the shaders sample.
inline dx::D3D11_TEXTURE2D_DESC sampled_texture_desc(std::uint32_t width, std::uint32_t height,
                                                     dx::DXGI_FORMAT format) {
  return texture_desc(width, height, format, dx::D3D11_USAGE_DEFAULT, dx::D3D11_BIND_SHADER_RESOURCE);
}

// The shader view of such a texture.
inline dx::D3D11_SHADER_RESOURCE_VIEW_DESC sampled_texture_view_desc(dx::DXGI_FORMAT format) {
  dx::D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = format;
  srv.ViewDimension = dx::D3D11_SRV_DIMENSION_TEXTURE2D;
  srv.Texture2D.MostDetailedMip = 0;
  srv.Texture2D.MipLevels = 1;
  return srv;
}

}  // namespace welmo_hal::d3d11
