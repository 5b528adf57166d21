#pragma once
// Free-form vector shapes reach the frame as triangle meshes: vertices,
// indices relative to the mesh's first vertex, and a clip rectangle. The
// Context keeps the frame's mesh lists (MeshLists) and appends to them with
// `add_mesh`; tessellation works in per-thread scratch lists that are cleared,
// not freed, between uses, so steady drawing allocates nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-math/draw_cmd.hpp"

namespace welmo_math::mesh {

struct MeshVertex {
  float x = 0, y = 0, u = 0, v = 0;
  std::uint32_t colour = 0;  // packed RGBA, alpha in the high byte
};
static_assert(sizeof(MeshVertex) == 20);

struct MeshItem {
  std::uint32_t vertex_start = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t index_start = 0;
  std::uint32_t index_count = 0;
  float clip[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
  std::uint32_t tag = 0;
  std::uint8_t flag = 0;
};

struct MeshSpan {
  std::uint32_t node = 0;
  std::uint32_t vertex_start = 0;
  std::uint32_t vertex_end = 0;
};

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

struct MeshRect {
  float x = 0, y = 0, w = 0, h = 0;
};

// What the Context knows about the node a mesh is drawn under.
struct MeshParent {
  std::uint32_t node = kNoNode;  // kNoNode when no node is open
  bool layered = false;          // a valid node whose layer mode is above 1
};

// The frame's mesh lists, emptied (length 0, capacity kept) at frame start.
struct MeshLists {
  static MeshLists make();  // room for 512 vertices and 1024 indices

  void clear() noexcept;

  std::vector<MeshVertex> mesh_vertices;
  std::vector<std::uint32_t> mesh_indices;
  std::vector<MeshItem> meshes;
  std::vector<std::uint8_t> mesh_layered;
  std::vector<MeshSpan> mesh_spans;
};

// Appends one mesh, or nothing at all when the lists are empty, the clip is
// not finite or has no positive size, a count does not fit 32 bits, or an
// index is not below the vertex count. `opacity` is the top of the Context's
// opacity stack (nullopt when empty): below 1 it scales every vertex alpha,
// not finite it makes them 0. Returns whether the mesh was added.
bool add_mesh(MeshLists& lists, MeshRect clip, std::uint32_t tag, std::uint8_t flag,
              std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices,
              std::optional<float> opacity, MeshParent parent);

struct ScratchPair {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

struct Point {
  float x = 0, y = 0;
};

// The stroker's seven reusable arrays.
struct StrokeScratch {
  void clear() noexcept;

  std::vector<Point> points;
  std::vector<Point> normals;
  std::vector<Point> directions;
  std::vector<float> lengths;
  std::vector<std::uint32_t> end_sections;
  std::vector<std::uint32_t> start_sections;
  std::vector<std::uint32_t> spare;
};

// One per thread: the tessellator's output lists, a spare pair list and the
// stroke arrays.
struct MeshScratch {
  static MeshScratch make();  // room for 256 vertices, 768 indices, 128 pairs

  // Sets all ten lists to length 0, keeping their memory.
  void clear() noexcept;

  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<ScratchPair> pairs;
  StrokeScratch stroke;
};

// Exclusive use of the calling thread's MeshScratch (created on first use),
// cleared on entry. The scratch is not re-entered: a nested lease on the same
// thread gets null and must draw nothing.
class ThreadMeshScratch {
 public:
  ThreadMeshScratch();
  ~ThreadMeshScratch();
  ThreadMeshScratch(const ThreadMeshScratch&) = delete;
  ThreadMeshScratch& operator=(const ThreadMeshScratch&) = delete;

  [[nodiscard]] MeshScratch* get() const noexcept { return scratch_; }

 private:
  MeshScratch* scratch_ = nullptr;
};

// Scratch lists of the client's canvas views, created once.
struct DrawScratch {
  static DrawScratch make();

  std::vector<draw_cmd::DrawCmd> commands;           // 256
  std::vector<MeshVertex> vertices;        // 256
  std::vector<std::uint32_t> indices;      // 512
  std::vector<ScratchPair> pairs_a;        // 16
  std::vector<ScratchPair> pairs_b;        // 16
  std::vector<std::uint32_t> values;       // 32
  std::vector<draw_cmd::DrawCmd> overlay_commands;   // 8
};

}  // namespace welmo_math::mesh
