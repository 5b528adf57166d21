#pragma once
// The canvas entry: strokes a polyline into the frame as one mesh clipped to
// a rectangle. The 3D model preview draws its wireframe lines with it.

#include <cstdint>
#include <span>

#include "welmo-core/context.hpp"
#include "welmo-math/mesh.hpp"

namespace welmo_core::canvas {

// Strokes `points` (closed when `closed` and more than two distinct points
// remain) with a miter join (limit 2.5) and butt caps through the calling
// thread's mesh scratch, and adds the result to the Context's mesh lists with
// the current opacity, clipped to `rect` (x, y, w, h). Input the stroker or
// the mesh lists refuse adds nothing.
void draw_canvas(context::Context& ctx, welmo_math::mesh::MeshRect rect, std::span<const welmo_math::mesh::Point> points,
                 bool closed, float width, std::uint32_t colour);

}  // namespace welmo_core::canvas
