/*
 * Strokes a path into this thread's scratch mesh and adds the triangles to the context's meshes,
 * under the opacity and parent node in force at the call.
 */
#include "welmo-core/canvas.hpp"

#include <optional>

#include "welmo-math/stroke.hpp"

namespace welmo_core::canvas {

void draw_canvas(context::Context& ctx, welmo_math::mesh::MeshRect rect, std::span<const welmo_math::mesh::Point> points,
                 bool closed, float width, std::uint32_t colour) {
  using welmo_math::stroke::Cap;
  using welmo_math::stroke::Join;

  // The lease clears the scratch; it is null only when this thread already
  // holds it, which the stroker never causes.
  const welmo_math::mesh::ThreadMeshScratch lease;
  welmo_math::mesh::MeshScratch* scratch = lease.get();
  if (scratch == nullptr) return;

  const welmo_math::stroke::StrokeStyle style{Join::Miter, 2.5f, width, colour, Cap::Butt};
  welmo_math::stroke::tessellate_path(points, closed, style, scratch->stroke, scratch->vertices, scratch->indices);

  // The top entry is already the product of the open scopes, since push_opacity multiplies: 0.5
  // pushed inside 0.5 gives 0.25.
  const std::optional<float> opacity =
      ctx.opacity_stack.empty() ? std::nullopt : std::optional<float>(ctx.opacity_stack.back());
  welmo_math::mesh::MeshParent parent;
  if (!ctx.parent_stack.empty()) {
    parent.node = ctx.parent_stack.back();
    // The bounds test must come first, as it guards the index; any mode above kInFlow counts as
    // layered.
    parent.layered = parent.node < ctx.nodes.size() && ctx.nodes[parent.node].layer_mode > context::kInFlow;
  }
  welmo_math::mesh::add_mesh(ctx.meshes, rect, 0, 0, scratch->vertices, scratch->indices, opacity, parent);
}

}  // namespace welmo_core::canvas
