/*
 * Draws strokes into a real context with draw_canvas and reads back what lands in its mesh store.
 * Each test starts from a new context with an open root node, so counts and offsets begin at zero.
 * A stroke that is drawn adds its vertices and indices together with one mesh, one layered flag
 * and one node span, while a refused stroke adds to none of these lists. The geometry is checked
 * against a direct call of the path tessellator, and the context contributes the opacity, the
 * parent node and its layer.
 */
#include "welmo-core/canvas.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "welmo-math/stroke.hpp"

namespace canvas_test {

using namespace welmo_core;
using welmo_math::mesh::MeshRect;
using welmo_math::mesh::MeshVertex;
using welmo_math::mesh::Point;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The alpha byte is 0xFF, so the alpha a vertex ends up with is the opacity scaled to 255 and can
// be read straight from the top byte.
constexpr std::uint32_t kColour = 0xFF3366CCu;

// A context as a frame start leaves it for node building: the root node open.
welmo_core::context::Context fresh() {
  welmo_core::context::Context c = welmo_core::context::Context::make(800.0f, 600.0f, 1.0f);
  c.create_node(1, welmo_core::context::WidgetKind::Root, {}, welmo_layout::style::LayoutStyle{}, 0, 0, welmo_layout::text_sizer::TextMetrics{}, 0, 0, 0,
                context::kInFlow);
  // Index 0 is the root created just above. Without an open parent there would be no node for the
  // mesh span to name; the tests expect 0 there when nothing else is open.
  c.parent_stack.push_back(0);
  return c;
}

// A corner whose legs meet at `degrees`, legs long enough for any miter.
std::vector<Point> corner(float degrees) {
  // The angle lies between the two legs as seen from (100, 0): 90 ends the path at (100, 100), and
  // an angle near 0 would fold it back towards the start. The miter ratio is 1 / sin(angle / 2),
  // so smaller angles give longer miters.
  const float a = degrees * 3.14159265f / 180.0f;
  return {{0, 0}, {100, 0}, {100 - 100 * std::cos(a), 100 * std::sin(a)}};
}

// Positions are compared by bit pattern, which tells 0 from -0 and lets a NaN match itself. The
// other fields use plain equality.
bool same_bits(const MeshVertex& a, const MeshVertex& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) && a.u == b.u && a.v == b.v &&
         a.colour == b.colour;
}

// The canvas strokes with a miter join limited to 2.5 and butt caps: a
// 50-degree corner (ratio 2.37) still miters, a 45-degree one (2.61) bevels,
// and a line ends in two flat caps.
TEST(DrawCanvas, AddsOneMeshStrokedWithMiterAndButtCaps) {
  // Each section across the stroke has four vertices and each butt cap adds two. The line is 2 * 4
  // + 2 * 2 = 12 and a mitered corner 3 * 4 + 4 = 16; the bevel needs one section more, giving 20.
  // The closed triangle has three 60-degree corners with ratio 2, which miter, and no caps: 3 * 4
  // = 12.
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool closed;
    std::size_t vertices;
  } cases[] = {
      {"line", {{10, 10}, {60, 10}}, false, 12},
      {"right angle", corner(90), false, 16},
      {"50 degree corner", corner(50), false, 16},
      {"45 degree corner", corner(45), false, 20},
      {"closed triangle", {{0, 0}, {40, 0}, {20, 34.641f}}, true, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = fresh();
    // The rectangle is given as position and size but stored as edges, so x 5 with width 200
    // becomes a right edge of 205, and y 6 with height 100 a bottom edge of 106.
    welmo_core::canvas::draw_canvas(ctx, {5, 6, 200, 100}, c.points, c.closed, 3.0f, kColour);

    const auto& m = ctx.meshes;
    ASSERT_EQ(m.meshes.size(), 1u);
    const auto& item = m.meshes[0];
    EXPECT_EQ(item.vertex_start, 0u);
    EXPECT_EQ(item.vertex_count, c.vertices);
    EXPECT_EQ(item.index_start, 0u);
    EXPECT_EQ(item.index_count, m.mesh_indices.size());
    EXPECT_EQ(item.clip[0], 5);
    EXPECT_EQ(item.clip[1], 6);
    EXPECT_EQ(item.clip[2], 205);
    EXPECT_EQ(item.clip[3], 106);
    EXPECT_EQ(item.tag, 0u);
    EXPECT_EQ(item.flag, 0u);
    EXPECT_EQ(m.mesh_layered, (std::vector<std::uint8_t>{0}));
    ASSERT_EQ(m.mesh_spans.size(), 1u);
    EXPECT_EQ(m.mesh_spans[0].node, 0u);
    EXPECT_EQ(m.mesh_spans[0].vertex_end, c.vertices);

    // Exactly what the stroker makes with the canvas style.
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    welmo_math::mesh::StrokeScratch scratch;
    welmo_math::stroke::tessellate_path(c.points, c.closed,
                                {welmo_math::stroke::Join::Miter, 2.5f, 3.0f, kColour, welmo_math::stroke::Cap::Butt},
                                scratch, vertices, indices);
    ASSERT_EQ(m.mesh_vertices.size(), vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) EXPECT_TRUE(same_bits(m.mesh_vertices[i], vertices[i])) << i;
    EXPECT_EQ(m.mesh_indices, indices);
  }
}

TEST(DrawCanvas, VertexAlphaFollowsTheContextOpacity) {
  // Half gives 127.5, which becomes 128, and a quarter gives 63.75, which becomes 64. Were the
  // stack multiplied together, a quarter under half would give about 32 instead. Values outside 0
  // to 1 are clamped, and NaN counts as 0.
  struct Case {
    const char* name;
    std::vector<float> opacity_stack;
    std::uint32_t core_alpha;
  } cases[] = {
      {"no opacity pushed", {}, 255},
      {"opacity 1", {1.0f}, 255},
      {"opacity above 1", {2.0f}, 255},
      {"half", {1.0f, 0.5f}, 128},
      {"quarter under half: the top counts", {0.5f, 0.25f}, 64},
      {"zero", {0.0f}, 0},
      {"negative", {-1.0f}, 0},
      {"NaN", {kNaN}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = fresh();
    // Written directly, so out-of-range and NaN values reach the canvas just as the table gives
    // them.
    ctx.opacity_stack = c.opacity_stack;
    welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, std::vector<Point>{{10, 10}, {60, 10}}, false, 3.0f, kColour);
    const auto& v = ctx.meshes.mesh_vertices;
    ASSERT_EQ(v.size(), 12u);
    // Sections are fringe, core, core, fringe; the caps are fringe.
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The line has two sections in vertices 0 to 7, so the core is 1, 2, 5 and 6; vertices 8 to
      // 11 belong to the caps.
      const bool core = i < 8 && (i % 4 == 1 || i % 4 == 2);
      EXPECT_EQ(v[i].colour & 0x00FFFFFFu, kColour & 0x00FFFFFFu) << i;
      EXPECT_EQ(v[i].colour >> 24, core ? c.core_alpha : 0u) << i;
    }
  }
}

TEST(DrawCanvas, MeshesOfOneFrameFollowEachOther) {
  welmo_core::context::Context ctx = fresh();
  const std::vector<Point> line{{10, 10}, {60, 10}};
  welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, line, false, 3.0f, kColour);
  welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, corner(90), false, 3.0f, kColour);
  const auto& m = ctx.meshes;
  ASSERT_EQ(m.meshes.size(), 2u);
  EXPECT_EQ(m.meshes[1].vertex_start, 12u);
  EXPECT_EQ(m.meshes[1].vertex_count, 16u);
  EXPECT_EQ(m.meshes[1].index_start, m.meshes[0].index_count);
  EXPECT_EQ(m.mesh_vertices.size(), 28u);
  // Indices stay relative to each mesh's own first vertex.
  std::uint32_t first_max = 0, second_max = 0;
  // Relative indices peak at 12 - 1 = 11 and 16 - 1 = 15. If the second mesh's indices counted
  // from the start of the shared vertex list, its peak would be 27.
  for (std::uint32_t i = 0; i < m.meshes[0].index_count; ++i) first_max = std::max(first_max, m.mesh_indices[i]);
  for (std::uint32_t i = m.meshes[1].index_start; i < m.mesh_indices.size(); ++i) {
    second_max = std::max(second_max, m.mesh_indices[i]);
  }
  EXPECT_EQ(first_max, 11u);
  EXPECT_EQ(second_max, 15u);
  EXPECT_EQ(m.mesh_spans[1].vertex_start, 12u);
  EXPECT_EQ(m.mesh_spans[1].vertex_end, 28u);
}

// All five lists are checked because a mesh, its layered flag and its span share one index: a
// refusal that left an entry in just one of them would shift the match for later meshes.
TEST(DrawCanvas, RefusedStrokesAddNothing) {
  const std::vector<Point> line{{10, 10}, {60, 10}};
  struct Case {
    const char* name;
    MeshRect rect;
    std::vector<Point> points;
    float width;
  } cases[] = {
      {"clip of width 0", {0, 0, 0, 100}, line, 3},
      {"clip of negative height", {0, 0, 100, -1}, line, 3},
      {"NaN clip", {kNaN, 0, 100, 100}, line, 3},
      {"width 0", {0, 0, 100, 100}, line, 0},
      {"NaN point", {0, 0, 100, 100}, {{10, 10}, {kNaN, 10}}, 3},
      {"one point", {0, 0, 100, 100}, {{10, 10}}, 3},
      {"coinciding points", {0, 0, 100, 100}, {{10, 10}, {10, 10}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = fresh();
    welmo_core::canvas::draw_canvas(ctx, c.rect, c.points, false, c.width, kColour);
    EXPECT_TRUE(ctx.meshes.meshes.empty());
    EXPECT_TRUE(ctx.meshes.mesh_vertices.empty());
    EXPECT_TRUE(ctx.meshes.mesh_indices.empty());
    EXPECT_TRUE(ctx.meshes.mesh_layered.empty());
    EXPECT_TRUE(ctx.meshes.mesh_spans.empty());
  }
}

TEST(DrawCanvas, MeshUnderAFloatingParentIsLayered) {
  struct Case {
    const char* name;
    std::uint8_t layer_mode;
    std::uint8_t layered;
  } cases[] = {
      {"in flow", context::kInFlow, 0},
      {"window layer", context::kWindowLayer, 1},
      {"popup layer", context::kPopupLayer, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    welmo_core::context::Context ctx = fresh();
    const std::uint32_t panel = ctx.begin_container("panel", welmo_core::context::WidgetKind::Panel, {}, c.layer_mode);
    // Drawn while the panel is still open, so the panel and not the root is the node the span
    // names and the layer comes from.
    welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, std::vector<Point>{{10, 10}, {60, 10}}, false, 3.0f, kColour);
    ctx.end_container();
    ASSERT_EQ(ctx.meshes.meshes.size(), 1u);
    EXPECT_EQ(ctx.meshes.mesh_layered[0], c.layered);
    EXPECT_EQ(ctx.meshes.mesh_spans[0].node, panel);
  }
}

TEST(DrawCanvas, GivesTheThreadScratchBack) {
  welmo_core::context::Context ctx = fresh();
  const std::vector<Point> line{{10, 10}, {60, 10}};
  {
    // While this thread's scratch is taken the canvas cannot use it and
    // draws nothing rather than overwrite it.
    welmo_math::mesh::ThreadMeshScratch held;
    ASSERT_NE(held.get(), nullptr);
    welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, line, false, 3.0f, kColour);
    EXPECT_TRUE(ctx.meshes.meshes.empty());
  }
  // The holder above has gone out of scope, so this call can take the scratch. The holder below
  // then gets it only if the canvas released it on return.
  welmo_core::canvas::draw_canvas(ctx, {0, 0, 100, 100}, line, false, 3.0f, kColour);
  EXPECT_EQ(ctx.meshes.meshes.size(), 1u);
  welmo_math::mesh::ThreadMeshScratch after;
  EXPECT_NE(after.get(), nullptr);
}

}  // namespace canvas_test
