#pragma once
// The dynamic structured buffers the shaders read primitives, transforms and
// clips from: created at start-up and regrown by the frame path alike.

#include <cstdint>

#include "welmo-hal/d3d11.hpp"

namespace welmo_hal::d3d11 {

// A CPU-writable structured buffer of `count` elements of `stride` bytes and
// its shader view; on failure both are left empty.
[[nodiscard]] BackendResult<> create_structured(dx::ID3D11Device* device, std::uint64_t count, std::uint32_t stride,
                                                ComPtr<dx::ID3D11Buffer>& buffer,
                                                ComPtr<dx::ID3D11ShaderResourceView>& view);

}  // namespace welmo_hal::d3d11
