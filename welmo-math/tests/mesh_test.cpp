/*
 * Exercises add_mesh on MeshLists and the lease that ThreadMeshScratch takes on a reusable
 * scratch. add_mesh either refuses a mesh and leaves the five arrays alone, or appends to them
 * together, so the tests read those arrays side by side by mesh number. The lease test depends on
 * scope: a scratch is handed out again only after the lease holding it has been destroyed.
 */
#include "welmo-math/mesh.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace mesh_test {

using namespace welmo_math::mesh;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<MeshVertex> triangle(std::uint32_t colour = 0xFF102030u) {
  return {{0, 0, 0, 0, colour}, {10, 0, 0, 0, colour}, {0, 10, 0, 0, colour}};
}
const std::vector<std::uint32_t> kTriangleIndices = {0, 1, 2};

// Sums all five arrays, so a rejected mesh that left an entry in just one of them still shows up
// as non-zero.
std::size_t total_entries(const MeshLists& l) {
  return l.mesh_vertices.size() + l.mesh_indices.size() + l.meshes.size() + l.mesh_layered.size() +
         l.mesh_spans.size();
}

TEST(AddMesh, RejectsInvalidMeshesWhole) {
  const auto v = triangle();
  struct Case {
    const char* what;
    MeshRect clip;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
  };
  // With three vertices the highest valid index is 2, so the 3 in the first row is the smallest
  // one that must be refused.
  const Case cases[] = {
      {"index equal to the vertex count", {0, 0, 10, 10}, v, {0, 1, 3}},
      {"clip of width 0", {0, 0, 0, 10}, v, kTriangleIndices},
      {"negative clip height", {0, 0, 10, -1}, v, kTriangleIndices},
      {"non-finite clip", {kNaN, 0, 10, 10}, v, kTriangleIndices},
      {"no vertices", {0, 0, 10, 10}, {}, kTriangleIndices},
      {"no indices", {0, 0, 10, 10}, v, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshLists lists = MeshLists::make();
    EXPECT_FALSE(add_mesh(lists, c.clip, 0, 0, c.vertices, c.indices, std::nullopt, {}));
    EXPECT_EQ(total_entries(lists), 0u);
  }
}

TEST(AddMesh, OpacityScalesVertexAlpha) {
  struct Case {
    std::optional<float> opacity;
    std::uint32_t alpha;
  };
  // Half of 255 is 127.5, which rounds up to 128. A negative opacity clamps to 0 and NaN also ends
  // at 0, while no opacity leaves the alpha as it was.
  const Case cases[] = {
      {std::nullopt, 0xFF}, {1.0f, 0xFF}, {0.5f, 128}, {0.0f, 0}, {-2.0f, 0}, {kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity.value_or(-99));
    MeshLists lists = MeshLists::make();
    ASSERT_TRUE(add_mesh(lists, {0, 0, 10, 10}, 0, 0, triangle(), kTriangleIndices, c.opacity, {}));
    for (const MeshVertex& mv : lists.mesh_vertices) {
      EXPECT_EQ(mv.colour >> 24, c.alpha);
      EXPECT_EQ(mv.colour & 0x00FFFFFFu, 0x102030u);
    }
  }
}

TEST(AddMesh, MeshesKeepTheirOwnIndexBase) {
  MeshLists lists = MeshLists::make();
  ASSERT_TRUE(add_mesh(lists, {1, 2, 3, 4}, 7, 1, triangle(), kTriangleIndices, std::nullopt, {}));
  ASSERT_TRUE(add_mesh(lists, {0, 0, 5, 5}, 0, 0, triangle(), kTriangleIndices, std::nullopt, {12, true}));
  ASSERT_EQ(lists.meshes.size(), 2u);
  // Indices are stored as passed in, relative to their own mesh; the second mesh's 0 means vertex
  // 3 only through its vertex_start.
  EXPECT_EQ(lists.mesh_indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
  const MeshItem& a = lists.meshes[0];
  EXPECT_EQ(a.vertex_start, 0u);
  EXPECT_EQ(a.tag, 7u);
  EXPECT_EQ(a.flag, 1);
  // The clip goes in as x, y, width, height but is stored as edges: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(a.clip[2], 4.0f);
  EXPECT_EQ(a.clip[3], 6.0f);
  const MeshItem& b = lists.meshes[1];
  EXPECT_EQ(b.vertex_start, 3u);
  EXPECT_EQ(b.vertex_count, 3u);
  EXPECT_EQ(b.index_start, 3u);
  EXPECT_EQ(b.index_count, 3u);
  EXPECT_EQ(lists.mesh_layered, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(lists.mesh_spans[0].node, kNoNode);
  EXPECT_EQ(lists.mesh_spans[1].node, 12u);
  EXPECT_EQ(lists.mesh_spans[1].vertex_start, 3u);
  EXPECT_EQ(lists.mesh_spans[1].vertex_end, 6u);

  lists.clear();
  EXPECT_EQ(total_entries(lists), 0u);
  // Six vertices alone would not need room for 512, so this checks that clear leaves the large
  // reserve in place.
  EXPECT_GE(lists.mesh_vertices.capacity(), 512u);
}

TEST(MeshScratch, ThreadScratchIsClearedAndNotReentered) {
  MeshScratch* first = nullptr;
  {
    ThreadMeshScratch lease;
    ASSERT_NE(lease.get(), nullptr);
    first = lease.get();
    first->vertices.push_back({});
    first->stroke.points.push_back({});
    first->stroke.spare.push_back(1);
    // A second lease taken while the first is alive yields null instead of sharing the scratch, so
    // callers must test get() before use.
    ThreadMeshScratch nested;
    EXPECT_EQ(nested.get(), nullptr);
  }
  ThreadMeshScratch again;
  ASSERT_EQ(again.get(), first);
  EXPECT_TRUE(first->vertices.empty());
  EXPECT_TRUE(first->stroke.points.empty());
  EXPECT_TRUE(first->stroke.spare.empty());
  EXPECT_GE(first->vertices.capacity(), 256u);
  EXPECT_GE(first->indices.capacity(), 768u);
}

}  // namespace mesh_test
