#pragma once
// What one frame hands the GPU back end, and the fixed layouts the GPU
// programs read: the constant buffers, the register slots of each program
// and the mesh vertex layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "welmo-hal/backend.hpp"
#include "welmo-hal/helpers.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_hal::backend {

using helpers::PixelRect;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::mesh::MeshItem;
using welmo_math::mesh::MeshVertex;

// One atlas image with the rectangles changed since its last upload.
struct AtlasPlane {
  std::span<const std::uint8_t> pixels;  // data() null: no such atlas this frame
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const helpers::PixelRect> dirty;
};

// The frame's drawing data, owned by the runner and only read here. The
// glyph atlas has one byte a pixel, the colour atlas four (R, G, B, A).
struct FrameInput {
  std::span<const DrawCmd> commands;
  std::span<const helpers::PixelRect> damage;
  AtlasPlane glyph;
  AtlasPlane color;
  std::uint32_t clear_color = 0;  // packed RGBA, red in the low byte
};

// A mesh record with its own transform and blend mode. The short record is
// MeshItem (base vertex, vertex count, first index, index count, clip,
// texture id, uses texture).
struct LongMeshRecord {
  float transform[6] = {1, 0, 0, 1, 0, 0};  // t0..t5: x' = t0 x + t2 y + t4, y' = t1 x + t3 y + t5
  std::uint32_t base_vertex = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  float clip[4] = {0, 0, 0, 0};  // left, top, right, bottom
  std::uint32_t texture_id = 0;
  std::uint8_t uses_texture = 0;
  std::uint8_t blend_mode = 0;  // 2 multiply, 3 screen, else premultiplied
};

// The mesh layer of a frame. Mode 0: short records; 1: long records; 2: no
// mesh layer.
struct MeshLayer {
  static constexpr std::uint64_t kShort = 0;
  static constexpr std::uint64_t kLong = 1;
  static constexpr std::uint64_t kNone = 2;

  std::uint64_t mode = kNone;
  std::span<const MeshItem> records;             // mode 0
  std::span<const LongMeshRecord> long_records;  // mode 1
  std::span<const MeshVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::uint64_t split_meshes = 0;
  std::uint64_t split_primitives = 0;

  [[nodiscard]] std::size_t record_count() const {
    return mode == kShort ? records.size() : mode == kLong ? long_records.size() : 0;
  }
};

// The mesh layer as separate lists (short records), drawn after everything.
struct MeshRecordLists {
  std::span<const MeshVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::span<const MeshItem> records;
};

// Constant buffer b0 of the primitive programs.
struct FrameUniforms {
  float viewport_size[2];
  float inv_viewport_size[2];
  std::uint32_t inst_base;
  float pointer_pos[2];
  float time_secs;
  float glass_optics[4];
  float glass_optics2[4];
  float atlas_inv_sizes[4];  // glyph x, y; colour x, y
  float color_params[4];     // dither amplitude, output encoding, refraction offset
};
static_assert(sizeof(FrameUniforms) == 96);
static_assert(offsetof(FrameUniforms, viewport_size) == 0);
static_assert(offsetof(FrameUniforms, inv_viewport_size) == 8);
static_assert(offsetof(FrameUniforms, inst_base) == 16);
static_assert(offsetof(FrameUniforms, pointer_pos) == 20);
static_assert(offsetof(FrameUniforms, time_secs) == 28);
static_assert(offsetof(FrameUniforms, glass_optics) == 32);
static_assert(offsetof(FrameUniforms, glass_optics2) == 48);
static_assert(offsetof(FrameUniforms, atlas_inv_sizes) == 64);
static_assert(offsetof(FrameUniforms, color_params) == 80);

// Constant buffer b0 of the mesh programs.
struct MeshUniforms {
  float viewport_size[2];
  float inv_viewport_size[2];
  float clip_bounds[4];
  std::uint32_t use_texture;
  std::uint32_t blend_mode;
  float inv_tex_size[2];
  float xform_row0[4];
  float xform_row1[4];
};
static_assert(sizeof(MeshUniforms) == 80);
static_assert(offsetof(MeshUniforms, viewport_size) == 0);
static_assert(offsetof(MeshUniforms, inv_viewport_size) == 8);
static_assert(offsetof(MeshUniforms, clip_bounds) == 16);
static_assert(offsetof(MeshUniforms, use_texture) == 32);
static_assert(offsetof(MeshUniforms, blend_mode) == 36);
static_assert(offsetof(MeshUniforms, inv_tex_size) == 40);
static_assert(offsetof(MeshUniforms, xform_row0) == 48);
static_assert(offsetof(MeshUniforms, xform_row1) == 64);

// Constant buffer b0 of the blur programs.
struct KawaseParams {
  float half_pixel[2];
  float offset;
  std::uint32_t flags;
  float velocity[2];
  float aniso_ratio;
  float vibrancy_sat;
};
static_assert(sizeof(KawaseParams) == 32);
static_assert(offsetof(KawaseParams, half_pixel) == 0);
static_assert(offsetof(KawaseParams, offset) == 8);
static_assert(offsetof(KawaseParams, flags) == 12);
static_assert(offsetof(KawaseParams, velocity) == 16);
static_assert(offsetof(KawaseParams, aniso_ratio) == 24);
static_assert(offsetof(KawaseParams, vibrancy_sat) == 28);

// The display-list record is the element of the primitive buffer unchanged.
inline constexpr std::uint32_t kPrimitiveStride = 80;
static_assert(sizeof(DrawCmd) == kPrimitiveStride);

// Register slots of the shader-resource views the programs read.
namespace slot {
inline constexpr std::uint32_t kPrimitives = 0;
inline constexpr std::uint32_t kGlyphAtlas = 1;
inline constexpr std::uint32_t kImageAtlas = 2;
inline constexpr std::uint32_t kBackdropTex = 3;
inline constexpr std::uint32_t kGradientLut = 4;
inline constexpr std::uint32_t kBlueNoiseTex = 5;
inline constexpr std::uint32_t kTransforms = 6;
inline constexpr std::uint32_t kRoundedClips = 7;
inline constexpr std::uint32_t kVideoYTex = 8;
inline constexpr std::uint32_t kVideoUvTex = 9;
inline constexpr std::uint32_t kSharpBackdropTex = 10;
inline constexpr std::uint32_t kMeshTex = 0;
inline constexpr std::uint32_t kMeshBackdropTex = 1;
inline constexpr std::uint32_t kSrcTex = 0;
}  // namespace slot

enum class ShaderStage : std::uint8_t { Vertex, Pixel };

// The resources one program reads: constant buffer b0 or not, its t slots as
// a bit set (bit N = tN), sampler s0 or not.
struct ShaderInterface {
  const char* name;
  ShaderStage stage;
  bool cbuffer0;
  std::uint32_t texture_slots;
  bool sampler0;
};

inline constexpr std::uint32_t bits(std::initializer_list<std::uint32_t> slots) {
  std::uint32_t b = 0;
  for (const std::uint32_t s : slots) b |= 1u << s;
  return b;
}

inline constexpr std::array<ShaderInterface, 11> kShaderInterfaces{{
    {"primitive_vs", ShaderStage::Vertex, true, bits({0}), false},
    {"primitive_ps", ShaderStage::Pixel, true, bits({0, 1, 2, 3, 4, 5, 6, 7, 10}), true},
    {"shape_ps", ShaderStage::Pixel, true, bits({0, 2, 4, 7}), true},
    {"glyph_ps", ShaderStage::Pixel, true, bits({0, 1, 7}), true},
    {"subpixel_ps", ShaderStage::Pixel, true, bits({0, 2, 7}), true},
    {"video_ps", ShaderStage::Pixel, true, bits({0, 8, 9}), true},
    {"fullscreen_vs", ShaderStage::Vertex, false, 0, false},
    {"kawase_down_ps", ShaderStage::Pixel, true, bits({0}), true},
    {"kawase_up_ps", ShaderStage::Pixel, true, bits({0}), true},
    {"mesh_vs", ShaderStage::Vertex, true, 0, false},
    {"mesh_ps", ShaderStage::Pixel, true, bits({0, 1}), true},
}};

// ByteWidth of a buffer of `count` elements of `stride` bytes, computed in 64
// bits: a size past what ByteWidth holds fails as the buffer creation would,
// instead of wrapping to a short buffer.
[[nodiscard]] BackendResult<std::uint32_t> buffer_byte_width(std::uint64_t count, std::uint32_t stride);

}  // namespace welmo_hal::backend
