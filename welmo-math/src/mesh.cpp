/*
 * Appends caller-supplied triangle meshes to shared draw lists and provides reusable working
 * buffers. add_mesh makes all its checks before its first write, so a rejected mesh leaves the
 * lists as they were, while an accepted one adds an entry at the same position in meshes,
 * mesh_layered and mesh_spans. ThreadMeshScratch lends one buffer set per thread to one holder at
 * a time and empties it when it is taken.
 */
#include "welmo-math/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "oslayer/numeric.hpp"

namespace welmo_math::mesh {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

bool fits_u32(std::size_t current, std::size_t added) noexcept {
  // Each operand is bounded first, so the 64-bit sum cannot wrap.
  return current <= kU32Max && added <= kU32Max && std::uint64_t{current} + added <= kU32Max;
}

struct ThreadSlot {
  std::unique_ptr<MeshScratch> scratch;
  bool busy = false;
};

ThreadSlot& thread_slot() {
  thread_local ThreadSlot slot;
  return slot;
}

}  // namespace

MeshLists MeshLists::make() {
  MeshLists l;
  l.mesh_vertices.reserve(512);
  l.mesh_indices.reserve(1024);
  return l;
}

void MeshLists::clear() noexcept {
  mesh_vertices.clear();
  mesh_indices.clear();
  meshes.clear();
  mesh_layered.clear();
  mesh_spans.clear();
}

bool add_mesh(MeshLists& lists, MeshRect clip, std::uint32_t tag, std::uint8_t flag,
              std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices,
              std::optional<float> opacity, MeshParent parent) {
  if (vertices.empty() || indices.empty()) return false;
  if (!std::isfinite(clip.x) || !std::isfinite(clip.y) || !std::isfinite(clip.w) || !std::isfinite(clip.h)) return false;
  if (!(clip.w > 0) || !(clip.h > 0)) return false;
  if (!fits_u32(lists.mesh_vertices.size(), vertices.size())) return false;
  if (!fits_u32(lists.mesh_indices.size(), indices.size())) return false;
  const std::uint32_t vertex_count = static_cast<std::uint32_t>(vertices.size());
  for (std::uint32_t i : indices) {
    // Indices count from this mesh's own first vertex and are stored without rebasing;
    // vertex_start in the item carries the base.
    if (i >= vertex_count) return false;
  }

  const auto first_vertex = static_cast<std::uint32_t>(lists.mesh_vertices.size());
  const auto first_index = static_cast<std::uint32_t>(lists.mesh_indices.size());
  if (opacity && (!std::isfinite(*opacity) || *opacity < 1)) {
    const float o = *opacity;
    // Opacity becomes a weight in 256ths: 0.5 gives k = 128, and alpha 255 then becomes (128 * 255
    // + 128) >> 8 = 128. A non-finite opacity still adds the mesh, with alpha 0.
    const std::uint32_t k =
        std::isfinite(o) ? oslayer::numeric::sat_floor<std::uint32_t>(std::max(o, 0.0f) * 256.0f + 0.5f) : 0;
    for (MeshVertex v : vertices) {
      const std::uint32_t a = v.colour >> 24;
      const std::uint32_t scaled = std::isfinite(o) ? std::min<std::uint32_t>((k * a + 128) >> 8, 255) : 0;
      v.colour = (v.colour & 0x00FFFFFFu) | (scaled << 24);
      lists.mesh_vertices.push_back(v);
    }
  } else {
    lists.mesh_vertices.insert(lists.mesh_vertices.end(), vertices.begin(), vertices.end());
  }
  lists.mesh_indices.insert(lists.mesh_indices.end(), indices.begin(), indices.end());

  lists.mesh_layered.push_back(parent.node != kNoNode && parent.layered ? 1 : 0);
  // The vertex range is half open: 4 vertices after 10 existing ones give 10 to 14.
  lists.mesh_spans.push_back({parent.node, first_vertex, first_vertex + vertex_count});

  MeshItem item;
  item.vertex_start = first_vertex;
  item.vertex_count = vertex_count;
  item.index_start = first_index;
  item.index_count = static_cast<std::uint32_t>(indices.size());
  item.clip[0] = clip.x;
  item.clip[1] = clip.y;
  item.clip[2] = clip.x + clip.w;
  item.clip[3] = clip.y + clip.h;
  item.tag = tag;
  item.flag = flag;
  lists.meshes.push_back(item);
  return true;
}

void StrokeScratch::clear() noexcept {
  points.clear();
  normals.clear();
  directions.clear();
  lengths.clear();
  end_sections.clear();
  start_sections.clear();
  spare.clear();
}

MeshScratch MeshScratch::make() {
  MeshScratch s;
  s.vertices.reserve(256);
  s.indices.reserve(768);
  s.pairs.reserve(128);
  return s;
}

void MeshScratch::clear() noexcept {
  vertices.clear();
  indices.clear();
  pairs.clear();
  stroke.clear();
}

ThreadMeshScratch::ThreadMeshScratch() {
  ThreadSlot& slot = thread_slot();
  // A nested holder on the same thread returns here without taking the scratch, which stays with
  // the outer one.
  if (slot.busy) return;
  if (!slot.scratch) slot.scratch = std::make_unique<MeshScratch>(MeshScratch::make());
  // Set only after the allocation, so an exception from it does not leave the slot marked busy.
  slot.busy = true;
  scratch_ = slot.scratch.get();
  scratch_->clear();
}

ThreadMeshScratch::~ThreadMeshScratch() {
  // Only the holder that took the slot releases it. The slot is per thread, so destruction must
  // happen on the constructing thread.
  if (scratch_ != nullptr) thread_slot().busy = false;
}

DrawScratch DrawScratch::make() {
  DrawScratch d;
  d.commands.reserve(256);
  d.vertices.reserve(256);
  d.indices.reserve(512);
  d.pairs_a.reserve(16);
  d.pairs_b.reserve(16);
  d.values.reserve(32);
  d.overlay_commands.reserve(8);
  return d;
}

}  // namespace welmo_math::mesh
