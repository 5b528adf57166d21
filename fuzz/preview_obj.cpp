// Any bytes as an OBJ file, the first byte choosing the edge limit: every
// edge joins two vertices of the mesh, edges are only added while fewer than
// the limit are stored (one face adding at most max(limit, 3)), and a mesh of
// finite extent lies within -1..1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk-client-ui/preview/obj.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vesk_client_ui::preview;
  if (size < 1) return 0;
  const std::uint64_t max_edges = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const MeshPreview mesh = parse_obj_bytes(text, max_edges);
  for (const auto& [a, b] : mesh.edges)
    if (a >= mesh.vertices.size() || b >= mesh.vertices.size()) __builtin_trap();
  // The face that reaches the limit adds at most max(limit, 3) edges.
  if (max_edges == 0 ? !mesh.edges.empty() : mesh.edges.size() > max_edges - 1 + std::max<std::uint64_t>(max_edges, 3))
    __builtin_trap();
  // With finite coordinates and axis ranges, everything lands in -1..1.
  bool finite = !mesh.vertices.empty();
  for (int a = 0; a < 3 && finite; ++a) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& v : mesh.vertices) {
      finite = finite && std::isfinite(v[a]);
      lo = std::fmin(lo, v[a]);
      hi = std::fmax(hi, v[a]);
    }
    finite = finite && std::isfinite(hi - lo);
  }
  if (finite)
    for (const auto& v : mesh.vertices)
      for (const float c : v)
        if (c < -1.0001f || c > 1.0001f) __builtin_trap();
  return 0;
}
