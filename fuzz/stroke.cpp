// Any point list and stroke style: the stroker either appends nothing or a
// mesh of whole triangles whose indices stay within the vertices it added,
// whose coordinates are all finite, and which leaves what the output lists
// held before untouched.
//
// Input: one byte of flags (bit 0 closed, bits 1-2 join, bits 3-4 cap, bit 5
// an unknown join, bit 6 an unknown cap), width, miter limit and colour (four
// bytes each), then points as pairs of floats. Bit 7 of the flags snaps
// coordinates to a small grid so duplicates and straight runs are common.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "welmo-math/stroke.hpp"

namespace {

using welmo_math::mesh::MeshVertex;
using welmo_math::mesh::Point;
using welmo_math::stroke::Cap;
using welmo_math::stroke::Join;

float read_float(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  const std::uint8_t flags = data[0];
  welmo_math::stroke::StrokeStyle style;
  style.join = (flags & 0x20) ? static_cast<Join>(0x1000u + data[1]) : static_cast<Join>((flags >> 1) & 3);
  style.cap = (flags & 0x40) ? static_cast<Cap>(0x80 | data[2]) : static_cast<Cap>((flags >> 3) & 3);
  style.width = read_float(data + 1);
  style.miter_limit = read_float(data + 5);
  std::memcpy(&style.colour, data + 9, sizeof style.colour);
  const bool closed = (flags & 1) != 0;
  const bool snap = (flags & 0x80) != 0;
  if (snap) style.width = static_cast<float>(data[1] % 16) * 0.5f;

  std::vector<Point> points;
  for (std::size_t at = 13; at + 8 <= size && points.size() < 4096; at += 8) {
    Point p{read_float(data + at), read_float(data + at + 4)};
    if (snap) p = {static_cast<float>(data[at] % 8), static_cast<float>(data[at + 4] % 8)};
    points.push_back(p);
  }

  // A scratch and output lists that persist across inputs, as the thread
  // scratch does; the output starts with earlier content that must survive.
  static welmo_math::mesh::StrokeScratch scratch;
  static std::vector<MeshVertex> vertices;
  static std::vector<std::uint32_t> indices;
  vertices.assign(3, MeshVertex{1, 2, 3, 4, 0xDEADBEEFu});
  indices.assign({0, 1, 2});

  welmo_math::stroke::tessellate_path(points, closed, style, scratch, vertices, indices);

  if (vertices.size() < 3 || indices.size() < 3 || indices[0] != 0 || indices[1] != 1 || indices[2] != 2) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const MeshVertex& v = vertices[i];
    if (v.x != 1 || v.y != 2 || v.u != 3 || v.v != 4 || v.colour != 0xDEADBEEFu) __builtin_trap();
  }
  if ((indices.size() - 3) % 3 != 0) __builtin_trap();
  if ((vertices.size() == 3) != (indices.size() == 3)) __builtin_trap();
  for (std::size_t i = 3; i < indices.size(); ++i) {
    if (indices[i] < 3 || indices[i] >= vertices.size()) __builtin_trap();
  }
  for (std::size_t i = 3; i < vertices.size(); ++i) {
    const MeshVertex& v = vertices[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.u) || !std::isfinite(v.v)) __builtin_trap();
  }
  return 0;
}
