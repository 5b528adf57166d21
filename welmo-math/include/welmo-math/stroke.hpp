#pragma once
// Polyline stroking: a polyline (open or closed) and a stroke style become an
// anti-aliased triangle mesh, a solid core of the stroke's width with a
// one-pixel fringe on every outer edge that fades to fully transparent.
//
// The mesh is built from "sections": four vertices across the stroke at one
// point (outer fringe, core edge, core edge, outer fringe), joined by quads.
// Joins add a miter section, a bevel or a round fan; caps add a butt or
// square fringe or a half disc. Working arrays live in a caller-owned
// StrokeScratch, so a caller that keeps its scratch and output lists (the
// per-thread MeshScratch) allocates nothing in steady state.

#include <cstdint>
#include <span>
#include <vector>

#include "welmo-math/mesh.hpp"

namespace welmo_math::stroke {

using mesh::MeshVertex;
using mesh::Point;
using mesh::StrokeScratch;

// Values other than the named ones are accepted and behave as Bevel.
enum class Join : std::uint32_t { Miter = 0, Bevel = 1, Round = 2 };
// Values other than the named ones are accepted and behave as Butt.
enum class Cap : std::uint8_t { Butt = 0, Square = 1, Round = 2 };

struct StrokeStyle {
  Join join = Join::Miter;
  // Largest allowed ratio of miter length to half-width; below 1 counts as 1.
  float miter_limit = 2.5f;
  float width = 1.0f;          // full stroke width in pixels
  std::uint32_t colour = 0;    // packed RGBA, alpha in the high byte
  Cap cap = Cap::Butt;
};

// Appends the stroke's vertices and indices (three per triangle, absolute
// positions in `vertices`) to the output lists; never clears them. Nothing is
// appended when there are fewer than two distinct points, the width is not a
// finite number above 0, a coordinate is not finite, the vertex count would
// not fit 32 bits, or the geometry overflows the float range.
void tessellate_path(std::span<const Point> points, bool closed, StrokeStyle style, StrokeScratch& scratch,
                     std::vector<mesh::MeshVertex>& vertices, std::vector<std::uint32_t>& indices);

}  // namespace welmo_math::stroke
