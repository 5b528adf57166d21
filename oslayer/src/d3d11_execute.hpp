#pragma once
// The stand-in device's software pipeline: the draws of the recording
// device executed on the CPU with the registered programs. The device's
// context hands a draw over as plain descriptions of what is bound (the
// Pipeline below); nothing here knows the device's objects.
//
// What it does as the platform's device does: vertex and index fetch with
// zeros for out-of-range reads, the viewport transform, positions snapped to
// the 8-bit sub-pixel grid, the top-left fill rule, culling, the scissor
// test, shading once per pixel at its centre, coverage at the standard
// sample positions of a multisampled target, and blending in float with one
// conversion to the target's format. What it leaves out: clipping against
// the near plane (a triangle with a vertex at w <= 0 is dropped; the
// programs emit w = 1), depth and stencil, and blend operations other than
// add.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oslayer/d3d11/programs.hpp"

namespace oslayer::d3d11::standin::exec {

// The registered program of blob id `id`; an empty one when there is none.
[[nodiscard]] Program registered_program(std::uint8_t id);

// Bytes of one texel (or one byte for NV12's luma); 0 for formats the
// device does not hold.
[[nodiscard]] std::uint32_t bytes_per_texel(DXGI_FORMAT format) noexcept;

// A texel of one of the formats the device reads as float channels
// (R8, R8G8, R8G8B8A8, B8G8R8A8 UNORM, R16G16B16A16 FLOAT), missing channels
// (0, 0, 0, 1); zeros for other formats.
[[nodiscard]] Float4 load_texel(DXGI_FORMAT format, const std::uint8_t* texel) noexcept;
// Stores the channels in `mask` (bit 0 red .. bit 3 alpha) by the format's
// conversion rule: UNORM as Direct3D converts floats, FP16 rounding to even.
// Formats it does not write are left alone.
void store_texel(DXGI_FORMAT format, const Float4& value, std::uint8_t* texel, std::uint8_t mask = 0xF) noexcept;

// A render target: sample s of texel (x, y) lives at
// bytes + s * sample_stride + y * row_pitch + x * bytes_per_texel(format).
struct Target {
  std::uint8_t* bytes = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT width = 0, height = 0, row_pitch = 0, samples = 1;
  std::size_t sample_stride = 0;
};

struct VertexStream {
  std::span<const std::uint8_t> bytes;
  UINT stride = 0;
  UINT offset = 0;
};

struct InputElement {
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT slot = 0;
  UINT offset = 0;
  bool per_instance = false;
};

inline constexpr UINT kVertexSlots = 4;

struct Pipeline {
  Program vs, ps;
  Bindings vs_bound, ps_bound;
  std::span<const InputElement> layout;
  std::array<VertexStream, kVertexSlots> vertex_buffers{};
  std::span<const std::uint8_t> index_bytes;
  DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
  UINT index_offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  std::optional<D3D11_VIEWPORT> viewport;
  D3D11_RASTERIZER_DESC raster{};
  std::optional<D3D11_RECT> scissor;
  D3D11_RENDER_TARGET_BLEND_DESC blend{};
  Target target;
  // Horizontal bands of the target shaded side by side; every band draws
  // the triangles in order, so the bytes do not depend on the count.
  UINT bands = 1;
};

struct DrawArgs {
  UINT vertex_count = 0;  // or index count
  UINT start_vertex = 0;  // or first index
  UINT instance_count = 1;
  INT base_vertex = 0;
  bool indexed = false;
};

// Triangles of the current draw, set up, with their attribute planes; kept
// between draws so steady drawing does not allocate.
struct Scratch {
  struct Triangle;
  std::vector<Triangle> triangles;
  std::vector<double> planes;
  std::vector<float> flats;
  Scratch();
  ~Scratch();
};

void draw(const Pipeline& pipeline, const DrawArgs& args, Scratch& scratch);

// The n-sample box resolve: each texel of `dst` becomes the mean of the
// samples of the same texel of `src` (same size and format).
void resolve(const Target& dst, const Target& src);

}  // namespace oslayer::d3d11::standin::exec
