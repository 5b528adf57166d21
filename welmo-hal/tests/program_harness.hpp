#pragma once
// The renderer's programs called as the stand-in device calls them, with
// hand-built bindings: a frame's constants, the primitive, rounded-clip and
// transform buffers, and textures by slot, for one vertex or one pixel.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "cmd_builders.hpp"
#include "oslayer/d3d11/programs.hpp"
#include "shader_blobs.hpp"
#include "welmo-hal/frame.hpp"

namespace welmo_hal_test {

namespace dx = oslayer::d3d11;
namespace sd = oslayer::d3d11::standin;
using welmo_hal::backend::FrameUniforms;
using welmo_hal::d3d11::ShaderProgram;
using welmo_math::draw_cmd::DrawCmd;

inline const sd::Program& program(ShaderProgram p) { return welmo_hal::d3d11::shader_programs()[static_cast<std::size_t>(p)]; }

struct Texture {
  std::vector<std::uint8_t> bytes;
  dx::UINT width = 0, height = 0;
  dx::DXGI_FORMAT format = dx::DXGI_FORMAT_R8G8B8A8_UNORM;
};

// What one program reads: constant buffer b0, the primitive, rounded-clip
// and transform buffers, and textures by slot.
struct Bound {
  std::vector<std::uint8_t> constants;
  std::vector<DrawCmd> prims;
  std::vector<std::array<float, 4>> clips;  // two entries per clip
  std::vector<std::array<float, 4>> transforms;  // two rows per transform
  std::map<dx::UINT, Texture> textures;

  template <class T>
  void set_constants(const T& value) {
    constants.resize(sizeof value);
    std::memcpy(constants.data(), &value, sizeof value);
  }

  sd::Bindings bindings() const {
    sd::Bindings b;
    b.constants[0] = constants;
    const auto buffer = [](const void* data, std::size_t count, dx::UINT stride) {
      sd::BoundView v;
      v.kind = sd::BoundView::kBuffer;
      v.bytes = static_cast<const std::uint8_t*>(data);
      v.size = count * stride;
      v.elements = static_cast<dx::UINT>(count);
      v.stride = stride;
      return v;
    };
    b.views[welmo_hal::backend::slot::kPrimitives] = buffer(prims.data(), prims.size(), 80);
    b.views[welmo_hal::backend::slot::kRoundedClips] = buffer(clips.data(), clips.size(), 16);
    b.views[welmo_hal::backend::slot::kTransforms] = buffer(transforms.data(), transforms.size(), 16);
    for (const auto& [slot, t] : textures) {
      sd::BoundView& v = b.views[slot];
      v = {};
      v.kind = sd::BoundView::kTexture;
      v.bytes = t.bytes.data();
      v.size = t.bytes.size();
      v.format = t.format;
      v.width = t.width;
      v.height = t.height;
      v.row_pitch = static_cast<dx::UINT>(t.bytes.size() / t.height);
    }
    return b;
  }
};

inline FrameUniforms frame_uniforms(float mode = 0) {
  FrameUniforms u{};
  u.viewport_size[0] = 64;
  u.viewport_size[1] = 64;
  u.inv_viewport_size[0] = u.inv_viewport_size[1] = 1.0f / 64;
  u.color_params[0] = 1.5f / 255;
  u.color_params[1] = mode;
  return u;
}

inline DrawCmd box(float x0, float y0, float x1, float y1, std::uint32_t flags, std::uint32_t colour) {
  return welmo_cpu_test::box_cmd(x0, y0, x1, y1, flags, colour);
}

inline sd::VertexOutput run_vertex(ShaderProgram p, const Bound& bound, dx::UINT vertex, dx::UINT instance = 0) {
  sd::VertexInput in;
  in.vertex_id = vertex;
  in.instance_id = instance;
  sd::VertexOutput out;
  program(p).vertex(in, bound.bindings(), out);
  return out;
}

// One primitive pixel program at pixel position p for primitive `index`,
// with the varyings its vertex program gives; nullopt when it discards.
inline std::optional<sd::Float4> shade(ShaderProgram ps, const Bound& bound, float px, float py, std::uint32_t index = 0) {
  sd::VertexOutput v = run_vertex(ShaderProgram::PrimitiveVs, bound, 0, index);
  v.varyings[0] = px;
  v.varyings[1] = py;
  sd::PixelInput in;
  in.varyings = v.varyings.data();
  sd::PixelOutput out;
  if (!program(ps).pixel(in, bound.bindings(), out)) return std::nullopt;
  return out.target[0];
}

inline std::optional<sd::Float4> shade_at(ShaderProgram ps, const Bound& bound, const std::array<float, 8>& varyings) {
  std::array<float, sd::kMaxVaryings> v{};
  std::copy(varyings.begin(), varyings.end(), v.begin());
  sd::PixelInput in;
  in.varyings = v.data();
  sd::PixelOutput out;
  if (!program(ps).pixel(in, bound.bindings(), out)) return std::nullopt;
  return out.target[0];
}

inline Bound with(const DrawCmd& c, float mode = 0) {
  Bound b;
  b.set_constants(frame_uniforms(mode));
  b.prims = {c};
  return b;
}

}  // namespace welmo_hal_test
