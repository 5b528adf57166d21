// The mesh layer: indexed triangle meshes with their own vertices, indices
// and clip rectangles, drawn with the mesh pipeline between and after the
// primitives. Vertices and indices are uploaded only when their hashes
// change; short records with contiguous indices and equal state are drawn as
// one indexed draw.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "welmo-hal/d3d11.hpp"

#include "d3d11_resources.hpp"

namespace welmo_hal::d3d11 {
namespace {

using namespace oslayer::d3d11;
using backend::hresult_error;
using backend::LongMeshRecord;
using backend::MeshItem;
using backend::MeshVertex;

// Both minimums count elements, not bytes. They keep small layers from recreating the buffers as
// they grow, and `grown` rounds larger needs to a power of two.
constexpr std::uint64_t kMinVertexCapacity = 4096;
constexpr std::uint64_t kMinIndexCapacity = 8192;
constexpr std::uint32_t kVertexStride = sizeof(MeshVertex);

// floor/ceil of a clip edge as i32 with saturation, NaN as 0.
std::int64_t saturate_edge(float v) {
  if (std::isnan(v)) return 0;
  // As a float, 2147483647 rounds to 2^31, so a value that passes both comparisons fits in 32 bits
  // and the cast below is defined. Infinities are caught here as well.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int64_t>(v);
}

// The scissor of a clip rectangle on a width x height target; nullopt when
// nothing of it is left.
std::optional<D3D11_RECT> clip_scissor(const float clip[4], std::int64_t width, std::int64_t height) {
  // Left and top round down, right and bottom round up, so a partly covered pixel stays inside.
  // Clip {-3.5, 10.2, 50.1, 20.9} on a 40 x 30 target gives left 0, top 10, right 40, bottom 21.
  const std::int64_t left = std::clamp<std::int64_t>(saturate_edge(std::floor(clip[0])), 0, width);
  const std::int64_t top = std::clamp<std::int64_t>(saturate_edge(std::floor(clip[1])), 0, height);
  // The lower bound is `left`, itself already within 0..width, so the clamp's bounds stay ordered.
  // An inverted or NaN right edge collapses to `left` and the rectangle is then rejected as empty.
  const std::int64_t right = std::clamp<std::int64_t>(saturate_edge(std::ceil(clip[2])), left, width);
  const std::int64_t bottom = std::clamp<std::int64_t>(saturate_edge(std::ceil(clip[3])), top, height);
  if (left >= right || top >= bottom) return std::nullopt;
  return D3D11_RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                    static_cast<LONG>(bottom)};
}

// Whether [first, first + count) and [base, base + vertices) lie inside the
// supplied lists; the sums are taken in 64 bits so they cannot wrap.
bool fits(std::uint32_t base, std::uint32_t vertices, std::uint32_t first, std::uint32_t count,
          std::uint64_t vertex_total, std::uint64_t index_total) {
  return std::uint64_t{first} + count <= index_total && std::uint64_t{base} + vertices <= vertex_total;
}

// The blend state a record's mode selects: 2 multiply, 3 screen, else premultiplied.
std::uint32_t blend_class(std::uint32_t mode) { return mode == 2 || mode == 3 ? mode : 0; }

// Capacity to allocate for `needed` elements: with a minimum of 4096, 100 becomes 4096 and 5000
// becomes 8192. Values above 2^62 skip the rounding because `std::bit_ceil` is undefined once the
// result no longer fits.
std::uint64_t grown(std::uint64_t needed, std::uint64_t minimum) {
  if (needed > (1ull << 62)) return needed;  // refused by the byte width
  return std::max(std::bit_ceil(std::max<std::uint64_t>(needed, 1)), minimum);
}

}  // namespace

// Grows either buffer when its capacity, counted in elements, is too small, and never shrinks one.
// It must run before `bind_mesh_pipeline`, which binds whichever buffers exist at that moment.
backend::BackendResult<> D3d11Backend::ensure_mesh_buffers(std::uint64_t vertices, std::uint64_t indices) {
  const auto make = [&](std::uint64_t count, std::uint32_t stride, UINT bind, ComPtr<ID3D11Buffer>& buffer,
                        std::uint32_t& capacity) -> backend::BackendResult<> {
    // The old buffer and its capacity are cleared before the new one is attempted. After a failure
    // the capacity stays 0, so the next call with a non-empty layer tries again instead of using a
    // missing buffer.
    buffer.reset();
    capacity = 0;
    // A new buffer holds no data, yet the layer's hashes may still equal the stored ones. Clearing
    // this flag forces `draw_meshes` to fill both buffers, even if just one was replaced.
    mesh_uploaded_ = false;
    const auto bytes = backend::buffer_byte_width(count, stride);
    if (!bytes) return std::unexpected(bytes.error());
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = *bytes;
    // Dynamic usage with CPU write access is what permits the discard mapping `draw_meshes` uses
    // for uploads.
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = bind;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (const HRESULT hr = device_->CreateBuffer(&desc, nullptr, buffer.put()); hr < 0 || !buffer) {
      buffer.reset();
      return std::unexpected(hresult_error("CreateBuffer", hr < 0 ? hr : oslayer::com::E_FAIL));
    }
    capacity = static_cast<std::uint32_t>(count);
    return {};
  };
  if (vertex_capacity_ < vertices)
    if (auto r = make(grown(vertices, kMinVertexCapacity), kVertexStride, D3D11_BIND_VERTEX_BUFFER, mesh_vertices_,
                      vertex_capacity_);
        !r)
      return r;
  if (index_capacity_ < indices)
    if (auto r = make(grown(indices, kMinIndexCapacity), 4, D3D11_BIND_INDEX_BUFFER, mesh_indices_, index_capacity_);
        !r)
      return r;
  return {};
}

// Sets the state shared by the records of one `draw_meshes` call. The scissor rectangle is left
// out because it is set per draw, from the record's clip.
void D3d11Backend::bind_mesh_pipeline(ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height) {
  ID3D11RenderTargetView* views[1] = {view};
  context_->OMSetRenderTargets(1, views, nullptr);
  const D3D11_VIEWPORT vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  context_->RSSetViewports(1, &vp);
  context_->RSSetState(raster_mesh_.get());
  // Premultiplied blending here and the colour atlas in slot 0 below are the starting state that
  // `draw_meshes` assumes when it sets `bound_blend` and `bound_texture` to 0. Changing one side
  // without the other would skip a needed state change.
  context_->OMSetBlendState(blend_premultiplied_.get(), nullptr, 0xFFFFFFFFu);
  context_->IASetInputLayout(mesh_layout_.get());
  ID3D11Buffer* vb[1] = {mesh_vertices_.get()};
  const UINT stride = kVertexStride, offset = 0;
  context_->IASetVertexBuffers(0, 1, vb, &stride, &offset);
  context_->IASetIndexBuffer(mesh_indices_.get(), DXGI_FORMAT_R32_UINT, 0);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->VSSetShader(mesh_vs_.get(), nullptr, 0);
  context_->PSSetShader(mesh_ps_.get(), nullptr, 0);
  ID3D11Buffer* cb[1] = {mesh_uniforms_.get()};
  context_->VSSetConstantBuffers(0, 1, cb);
  context_->PSSetConstantBuffers(0, 1, cb);
  ID3D11ShaderResourceView* ps[2] = {color_atlas_.view.get(), transparent_texture_.view.get()};
  context_->PSSetShaderResources(0, 2, ps);
  ID3D11SamplerState* samplers[1] = {linear_sampler_.get()};
  context_->PSSetSamplers(0, 1, samplers);
}

// Builds the constants for one draw and writes them only if they differ from the last successful
// write, so neighbouring draws with equal clip, texture and transform share one upload.
void D3d11Backend::update_mesh_uniforms(std::uint32_t width, std::uint32_t height, const float clip[4],
                                        std::uint32_t use_texture, std::uint32_t blend_mode, const float inv_tex[2],
                                        const float row0[4], const float row1[4]) {
  backend::MeshUniforms u{};
  u.viewport_size[0] = static_cast<float>(width);
  u.viewport_size[1] = static_cast<float>(height);
  // The size is raised to at least 1 before dividing, so a zero-sized target gives 1 rather than
  // infinity.
  u.inv_viewport_size[0] = 1.0f / static_cast<float>(std::max(width, 1u));
  u.inv_viewport_size[1] = 1.0f / static_cast<float>(std::max(height, 1u));
  std::copy_n(clip, 4, u.clip_bounds);
  u.use_texture = use_texture;
  u.blend_mode = blend_mode;
  std::copy_n(inv_tex, 2, u.inv_tex_size);
  std::copy_n(row0, 4, u.xform_row0);
  std::copy_n(row1, 4, u.xform_row1);
  if (mesh_uniforms_written_ && std::memcmp(&u, &mesh_uniforms_cache_, sizeof u) == 0) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discard hands out fresh storage, so draws already queued in this frame keep the constants they
  // were issued with, although they share this buffer.
  if (context_->Map(mesh_uniforms_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || mapped.pData == nullptr) {
    // Drawn with stale values: the frame must not be skipped next time.
    frame_upload_failed_ = true;
    return;
  }
  std::memcpy(mapped.pData, &u, sizeof u);
  context_->Unmap(mesh_uniforms_.get(), 0);
  // The cache is updated after the write has gone through. A failed map leaves it describing what
  // the buffer really holds, and the next differing draw tries again.
  mesh_uniforms_cache_ = u;
  mesh_uniforms_written_ = true;
}

// Draws records [first, end) of the layer, with `end` cut to the record count. An empty range or a
// layer without vertices or indices returns success before any device state is touched.
backend::BackendResult<> D3d11Backend::draw_meshes(ID3D11RenderTargetView* view, std::uint32_t width, std::uint32_t height,
                                          const backend::MeshLayer& layer, std::size_t first, std::size_t end) {
  end = std::min(end, layer.record_count());
  if (first >= end || layer.vertices.empty() || layer.indices.empty()) return {};
  const std::uint64_t vertex_total = layer.vertices.size(), index_total = layer.indices.size();
  if (auto r = ensure_mesh_buffers(vertex_total, index_total); !r) return r;

  // The hashes cover the whole layer, not just the requested range, so several calls that draw
  // different ranges of one unchanged layer upload it once.
  const auto hashes = helpers::hash_mesh_buffers(layer.vertices, layer.indices);
  if (!mesh_uploaded_ || hashes != mesh_hashes_) {
    // Cleared until both copies are done. If the vertices are written but mapping the indices
    // fails, the next call refills both instead of pairing new vertices with old indices.
    mesh_uploaded_ = false;
    const auto fill = [&](ID3D11Buffer* buffer, const void* data, std::size_t bytes) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      if (context_->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) < 0 || mapped.pData == nullptr) return false;
      std::memcpy(mapped.pData, data, bytes);
      context_->Unmap(buffer, 0);
      return true;
    };
    if (!fill(mesh_vertices_.get(), layer.vertices.data(), layer.vertices.size_bytes()) ||
        !fill(mesh_indices_.get(), layer.indices.data(), layer.indices.size_bytes()))
      return std::unexpected(backend::BackendError::device_lost());
    mesh_hashes_ = hashes;
    mesh_uploaded_ = true;
    frame_upload_bytes_ += layer.vertices.size_bytes() + layer.indices.size_bytes();
  }

  bind_mesh_pipeline(view, width, height);
  // Untextured draws get zeros instead of the size of whatever `texture_id` names, so a differing
  // id alone does not change the constants.
  const float no_tex[2] = {0, 0};
  // These mirror what is bound on the context: blend class 0 is premultiplied, texture 0 is the
  // colour atlas. They let `draw` skip redundant state changes.
  std::uint32_t bound_blend = 0;
  std::uint32_t bound_texture = 0;

  // Draws one record or run: scissor, blend, uniforms, texture, then the draw.
  const auto draw = [&](const float clip[4], std::uint32_t uses_texture, std::uint32_t texture_id,
                        std::uint32_t blend_mode, const float row0[4], const float row1[4], std::uint32_t count,
                        std::uint32_t first_index, std::uint32_t base_vertex, bool set_blend) {
    const auto scissor = clip_scissor(clip, width, height);
    // Leaving here keeps `bound_blend` and `bound_texture` true, since nothing has been bound yet
    // for the clipped-away record.
    if (!scissor) return;
    context_->RSSetScissorRects(1, &*scissor);
    if (set_blend && blend_class(blend_mode) != bound_blend) {
      bound_blend = blend_class(blend_mode);
      ID3D11BlendState* state = bound_blend == 2   ? blend_multiply_.get()
                                : bound_blend == 3 ? blend_screen_.get()
                                                   : blend_premultiplied_.get();
      context_->OMSetBlendState(state, nullptr, 0xFFFFFFFFu);
    }
    // The clamp is half a texel of the texture the record samples.
    const std::array<float, 2> tex_inv = image_inv_size(texture_id);
    update_mesh_uniforms(width, height, clip, uses_texture, blend_mode, uses_texture != 0 ? tex_inv.data() : no_tex,
                         row0, row1);
    // An untextured draw leaves the previous image in slot 0, and `bound_texture` keeps naming it,
    // so a later draw with the same id needs no rebinding.
    if (uses_texture != 0 && texture_id != bound_texture) {
      ID3D11ShaderResourceView* v[1] = {image_view(texture_id)};
      context_->PSSetShaderResources(0, 1, v);
      bound_texture = texture_id;
    }
    context_->DrawIndexed(count, first_index, static_cast<INT>(base_vertex));
  };

  if (layer.mode == backend::MeshLayer::kLong) {
    for (std::size_t i = first; i < end; ++i) {
      const backend::LongMeshRecord& r = layer.long_records[i];
      // A record with no indices, or with a range outside the supplied lists, is skipped on its
      // own; the records after it are still drawn.
      if (r.index_count == 0 || !fits(r.base_vertex, r.vertex_count, r.first_index, r.index_count, vertex_total,
                                      index_total))
        continue;
      // The six numbers are stored column by column and are regrouped into two rows. The identity
      // {1, 0, 0, 1, 0, 0} becomes {1, 0, 0, 0} and {0, 1, 0, 0}, the same rows the short records
      // use.
      const float row0[4] = {r.transform[0], r.transform[2], r.transform[4], 0};
      const float row1[4] = {r.transform[1], r.transform[3], r.transform[5], 0};
      draw(r.clip, r.uses_texture, r.texture_id, r.blend_mode, row0, row1, r.index_count, r.first_index,
           r.base_vertex, true);
    }
  } else {
    static constexpr float kRow0[4] = {1, 0, 0, 0};
    static constexpr float kRow1[4] = {0, 1, 0, 0};
    const auto ok = [&](const MeshItem& m) {
      return fits(m.vertex_start, m.vertex_count, m.index_start, m.index_count, vertex_total, index_total);
    };
    std::size_t i = first;
    while (i < end) {
      const MeshItem& head = layer.records[i];
      if (head.index_count == 0 || !ok(head)) {
        ++i;
        continue;
      }
      // The running total is 64 bits wide so that adding it to `index_start` in the comparison
      // below cannot wrap.
      std::uint64_t count = head.index_count;
      std::size_t j = i + 1;
      // Extends the run while the next record continues exactly where the run ends. With a head at
      // index 30 and count 6, the next must start at 36; if it has 12 indices, the one after must
      // start at 48. Order is kept, because the first mismatch ends the run.
      for (; j < end; ++j) {
        const MeshItem& m = layer.records[j];
        if (!ok(m) || m.vertex_start != head.vertex_start || m.flag != head.flag || m.tag != head.tag ||
            std::memcmp(m.clip, head.clip, sizeof m.clip) != 0 || m.index_start != head.index_start + count)
          break;
        count += m.index_count;
      }
      // Short records use blend mode 0 and the identity rows. `set_blend` is false because the
      // premultiplied state from `bind_mesh_pipeline` is still in place in this branch.
      draw(head.clip, head.flag, head.tag, 0, kRow0, kRow1, static_cast<std::uint32_t>(count), head.index_start,
           head.vertex_start, false);
      // The record that ended the run becomes the next head and is checked afresh, so a bad one is
      // skipped there.
      i = j;
    }
  }

  // Slot 0 and the input layout are left empty rather than holding the last record's image. The
  // next call starts with `bind_mesh_pipeline`, which sets both again.
  ID3D11ShaderResourceView* none[1] = {};
  context_->PSSetShaderResources(0, 1, none);
  context_->IASetInputLayout(nullptr);
  return {};
}

}  // namespace welmo_hal::d3d11
