#pragma once
// The programs the stand-in device executes in place of shader bytecode.
// A blob "WLMOSHD" + id names program `id` of a table that the renderer
// registers (this layer cannot know the renderer's programs): a vertex
// function and a pixel function per entry, written in C++. Without a table,
// or for an entry without the function a draw needs, draws are recorded only.
//
//   standin::register_programs(table);    // before the shaders are created
//
// A vertex function gets its vertex and instance ids and the elements of the
// input layout, and writes SV_Position (clip space) and its varyings. A pixel
// function gets SV_Position and the varyings at the pixel centre and writes
// one or two outputs (the second feeds dual-source blending), or returns
// false to discard the pixel. Both read the resources bound to their stage
// through `Bindings` only; every read is bounds-checked and a read outside a
// buffer returns zeros, as the platform's device does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "oslayer/d3d11/d3d11.hpp"

namespace oslayer::d3d11::standin {

inline constexpr std::size_t kMaxVaryings = 16;
inline constexpr std::size_t kMaxInputElements = 8;
// Shader-resource slots t0..t10 and constant buffer b0 of each stage are
// kept; sampler s0 of the pixel stage.
inline constexpr UINT kResourceSlots = 11;
inline constexpr UINT kConstantSlots = 1;

using Float4 = std::array<float, 4>;

// A shader-resource view as the programs read it.
struct BoundView {
  enum Kind : std::uint8_t { kNone, kTexture, kBuffer };
  Kind kind = kNone;
  const std::uint8_t* bytes = nullptr;  // texel (0, 0) of the viewed plane, or the buffer's first byte
  std::size_t size = 0;                 // readable bytes from `bytes`
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT width = 0, height = 0, row_pitch = 0;  // textures
  UINT first_element = 0, elements = 0, stride = 0;  // structured buffers
};

struct BoundSampler {
  D3D11_FILTER filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;  // the platform's default sampler
  D3D11_TEXTURE_ADDRESS_MODE address_u = D3D11_TEXTURE_ADDRESS_CLAMP;
  D3D11_TEXTURE_ADDRESS_MODE address_v = D3D11_TEXTURE_ADDRESS_CLAMP;
};

// What one stage's program may read, as bound when the draw was issued.
struct Bindings {
  std::array<std::span<const std::uint8_t>, kConstantSlots> constants{};
  std::array<BoundView, kResourceSlots> views{};
  BoundSampler sampler;

  // `size` bytes of constant buffer b`slot` into `out`; zeros past its end.
  void read_constants(UINT slot, void* out, std::size_t size) const noexcept;
  // `size` bytes of element `index` of the structured buffer at t`slot`;
  // zeros outside the view, the buffer or the element.
  void read_element(UINT slot, std::uint32_t index, void* out, std::size_t size) const noexcept;
  // SampleLevel(s0, (u, v), 0) of the texture at t`slot`: level 0, clamp
  // addressing, bilinear with 8-bit sub-texel weights (or the nearest texel
  // for a point filter). Zeros when no texture is bound there.
  [[nodiscard]] Float4 sample_level(UINT slot, float u, float v) const noexcept;
  // Width and height of the texture at t`slot`; 0 x 0 without one.
  [[nodiscard]] std::array<UINT, 2> dimensions(UINT slot) const noexcept;
};

struct VertexInput {
  UINT vertex_id = 0;
  UINT instance_id = 0;
  // The input layout's elements in their order, four 32-bit words each as
  // the element's format gives them (float bits for float formats), missing
  // components (0, 0, 0, 1); all zeros when the fetch was out of range.
  std::array<std::array<std::uint32_t, 4>, kMaxInputElements> elements{};
};

struct VertexOutput {
  Float4 position{};  // SV_Position, clip space
  std::array<float, kMaxVaryings> varyings{};
};

struct PixelInput {
  Float4 position{};  // SV_Position: the pixel centre in target pixels, depth, 1/w
  const float* varyings = nullptr;  // kMaxVaryings values at the pixel centre
};

struct PixelOutput {
  std::array<Float4, 2> target{};  // SV_Target0, SV_Target1
};

using VertexFunction = void (*)(const VertexInput& in, const Bindings& bound, VertexOutput& out);
// False discards the pixel.
using PixelFunction = bool (*)(const PixelInput& in, const Bindings& bound, PixelOutput& out);

struct Program {
  VertexFunction vertex = nullptr;
  PixelFunction pixel = nullptr;
  // Vertex programs: the varyings they write, and those constant over a
  // triangle (bit i: varying i; passed bit for bit from the triangle's first
  // vertex, as nointerpolation values are).
  std::uint32_t varying_count = 0;
  std::uint32_t flat_mask = 0;
};

// Programs by blob id. The table is copied; an empty one takes execution
// back to recording only.
void register_programs(std::span<const Program> table);

}  // namespace oslayer::d3d11::standin
