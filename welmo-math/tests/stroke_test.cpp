/*
 * Checks the triangles that tessellate_path builds for a stroked polyline: positions, texture
 * coordinates, colours, index order and counts. Most tests go through stroke(), which supplies
 * empty outputs and a new scratch, and then look at fixed vertex positions. Those positions rely
 * on the output order: the four-vertex sections along the path, with a round join's fan right
 * after its corner's two sections, and the caps last. The tests near the end call tessellate_path
 * directly, because they are about what survives between calls: earlier output, scratch contents
 * and allocated capacity.
 */
#include "welmo-math/stroke.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vesk-testing/counting_allocator.hpp"

namespace stroke_test {

using welmo_math::mesh::MeshScratch;
using welmo_math::mesh::MeshVertex;
using welmo_math::mesh::Point;
using welmo_math::mesh::StrokeScratch;
using welmo_math::stroke::Cap;
using welmo_math::stroke::Join;
using welmo_math::stroke::StrokeStyle;
using welmo_math::stroke::tessellate_path;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kColour = 0xFF3366CCu;
// Same red, green and blue as kColour with alpha 0, so the edge fades out without shifting in hue.
constexpr std::uint32_t kFringe = 0x003366CCu;

// The parameters are ordered for the callers, not as StrokeStyle lays out its fields. Limit and
// width are both floats there, so swapping them in the braces would still compile and quietly
// change every test.
StrokeStyle style(Join join, Cap cap, float width, float limit = 2.5f, std::uint32_t colour = kColour) {
  return StrokeStyle{join, limit, width, colour, cap};
}

struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};

// Both outputs start empty, so the returned indices count from 0 and tests can name vertices by
// number. The scratch is new for each call, which keeps one case from influencing the next.
Mesh stroke(const std::vector<Point>& points, bool closed, StrokeStyle s) {
  Mesh m;
  StrokeScratch scratch;
  tessellate_path(points, closed, s, scratch, m.vertices, m.indices);
  return m;
}

// Triangles only, every index in range, every vertex used by some triangle,
// and no coordinate that a renderer could not draw.
void expect_well_formed(const Mesh& m) {
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(m.indices.size() % 3, 0u);
  std::vector<bool> used(m.vertices.size(), false);
  for (std::uint32_t i : m.indices) {
    // Has to come before the write below, since an index past the end would write outside the used
    // array.
    ASSERT_LT(i, m.vertices.size());
    used[i] = true;
  }
  for (std::size_t v = 0; v < m.vertices.size(); ++v) {
    EXPECT_TRUE(used[v]) << "vertex " << v << " is not referenced";
    EXPECT_TRUE(std::isfinite(m.vertices[v].x) && std::isfinite(m.vertices[v].y)) << "vertex " << v;
  }
}

void expect_near_point(const MeshVertex& v, float x, float y, const std::string& what) {
  EXPECT_NEAR(v.x, x, 1e-4f) << what;
  EXPECT_NEAR(v.y, y, 1e-4f) << what;
}

// Compares bit patterns rather than values, so 0.0 and -0.0 count as different. Use it where the
// output must be reproduced exactly, and expect_near_point where rounding is acceptable.
bool same_bits(const MeshVertex& a, const MeshVertex& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.u) == std::bit_cast<std::uint32_t>(b.u) &&
         std::bit_cast<std::uint32_t>(a.v) == std::bit_cast<std::uint32_t>(b.v) && a.colour == b.colour;
}

TEST(Stroke, RefusedInputAppendsNothing) {
  // The rows cover three kinds of refusal: bad numbers, too little path left, and overflow. Points
  // (0, 0) and (3e-6, 4e-6) are 5e-6 apart and merge into one, which leaves nothing to draw. In
  // the last two rows the inputs are finite but the results are not: the span is 6e38, and 3e38
  // plus half the width, 5e37, is 3.5e38, both above the float maximum of about 3.4e38.
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool closed;
    float width;
  } cases[] = {
      {"no points", {}, false, 3},
      {"one point", {{1, 1}}, false, 3},
      {"zero width", {{0, 0}, {10, 0}}, false, 0},
      {"negative width", {{0, 0}, {10, 0}}, false, -2},
      {"NaN width", {{0, 0}, {10, 0}}, false, kNaN},
      {"infinite width", {{0, 0}, {10, 0}}, false, kInf},
      {"NaN x first", {{kNaN, 0}, {10, 0}, {10, 10}}, false, 3},
      {"NaN y in the middle", {{0, 0}, {10, kNaN}, {10, 10}}, false, 3},
      {"infinite last point", {{0, 0}, {10, 0}, {kInf, 10}}, false, 3},
      {"NaN in a closed path", {{0, 0}, {10, 0}, {10, 10}, {kNaN, kNaN}}, true, 3},
      {"two identical points", {{4, 4}, {4, 4}}, false, 3},
      {"points 5e-6 apart", {{0, 0}, {3e-6f, 4e-6f}}, false, 3},
      {"all points within 1e-5 of each other", {{1, 1}, {1 + 4e-6f, 1}, {1 + 8e-6f, 1}}, true, 3},
      {"span beyond the float range", {{-3e38f, 0}, {3e38f, 0}}, false, 3},
      {"offsets beyond the float range", {{3e38f, 0}, {3e38f, 10}}, false, 1e38f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start non-empty, so the checks catch a refused path that clears or overwrites
    // earlier geometry as well as one that appends. Some rows hide the bad value in the last
    // point, so nothing may remain from the good points before it.
    const MeshVertex sentinel{7, 7, 0, 0, 0x12345678u};
    std::vector<MeshVertex> vertices{sentinel};
    std::vector<std::uint32_t> indices{0, 0, 0};
    StrokeScratch scratch;
    tessellate_path(c.points, c.closed, style(Join::Miter, Cap::Butt, c.width), scratch, vertices, indices);
    ASSERT_EQ(vertices.size(), 1u);
    EXPECT_TRUE(same_bits(vertices[0], sentinel));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 0, 0}));
  }
}

// A straight line's sections and caps, vertex by vertex and index by index:
// the core spans D = 1 either side of the line, the fringe K = 2, and the
// cap fringe reaches one pixel beyond each end (plus E = 1 for square caps,
// whose sections also move out by E).
TEST(Stroke, StraightLineVerticesAndIndices) {
  struct Case {
    Cap cap;
    float section_x0, section_x1, cap_x0, cap_x1;
  } cases[] = {
      {Cap::Butt, 0, 10, -1, 11},
      {Cap::Square, -1, 11, -2, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cap));
    const Mesh m = stroke({{0, 0}, {10, 0}}, false, style(Join::Miter, c.cap, 3));
    // Each section lists four vertices from the +y side to the -y side: fringe, core, core,
    // fringe. The start section is 0 to 3 and the end section 4 to 7. Vertices 8 and 9 are the
    // start cap's outer edge, 10 and 11 the end cap's, and both edges are only as wide as the
    // core.
    const std::vector<MeshVertex> expected{
        {c.section_x0, 2, 0, 0, kFringe},   {c.section_x0, 1, 0.5f, 0, kColour},
        {c.section_x0, -1, 0.5f, 1, kColour}, {c.section_x0, -2, 1, 1, kFringe},
        {c.section_x1, 2, 0, 0, kFringe},   {c.section_x1, 1, 0.5f, 0, kColour},
        {c.section_x1, -1, 0.5f, 1, kColour}, {c.section_x1, -2, 1, 1, kFringe},
        {c.cap_x0, 1, 0, 0, kFringe},       {c.cap_x0, -1, 0, 1, kFringe},
        {c.cap_x1, 1, 1, 0, kFringe},       {c.cap_x1, -1, 1, 1, kFringe},
    };
    ASSERT_EQ(m.vertices.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(same_bits(m.vertices[i], expected[i])) << "vertex " << i << " at " << m.vertices[i].x << ","
                                                         << m.vertices[i].y;
    }
    // A body is three quads joining section 0 to 3 with section 4 to 7, so 18 indices. Each flat
    // cap is four triangles: two cover the core's width and one at each side closes the corner to
    // the fringe, so 12 indices.
    const std::vector<std::uint32_t> indices{
        // body: fringe, core, fringe
        0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6,
        // start cap
        0, 1, 8, 8, 1, 2, 8, 2, 9, 9, 2, 3,
        // end cap
        4, 10, 5, 5, 6, 11, 5, 11, 10, 6, 7, 11};
    EXPECT_EQ(m.indices, indices);
  }
}

TEST(Stroke, VertexAndIndexCounts) {
  const std::vector<Point> line{{0, 0}, {10, 0}};
  const std::vector<Point> corner{{0, 0}, {10, 0}, {10, 10}};
  // 10 degrees between the two legs: a miter ratio of about 11.5.
  const float c10 = std::cos(10.0f * 3.14159265f / 180.0f);
  const float s10 = std::sin(10.0f * 3.14159265f / 180.0f);
  // The miter here would reach back about 2 / tan(5 degrees) = 22.9 along each leg. Legs of 40
  // leave room for that, so the miter limit alone decides the two cases that use this path.
  const std::vector<Point> sharp{{0, 0}, {40, 0}, {40 - 40 * c10, 40 * s10}};
  const std::vector<Point> triangle{{0, 0}, {20, 0}, {10, 17.3205f}};
  const std::vector<Point> triangle_repeat{{0, 0}, {20, 0}, {10, 17.3205f}, {0, 0}};

  // The totals add up from parts. A section has 4 vertices, a body between sections 18 indices,
  // and a flat cap 2 vertices and 12 indices. A mitered corner needs one section; a bevel needs
  // two plus 18 joining indices. So the mitered right angle has 3 * 4 + 2 * 2 = 16 vertices and 2
  // * 18 + 2 * 12 = 60 indices, and the bevel 20 and 78. A fan of n steps has 1 + 2 * (n + 1)
  // vertices and 9 * n indices: 4 steps give 11 and 36, 14 steps give 31 and 126.
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool closed;
    StrokeStyle style;
    std::size_t vertices, indices;
  } cases[] = {
      // Two sections, two flat caps of two vertices each.
      {"butt line", line, false, style(Join::Miter, Cap::Butt, 3), 12, 42},
      {"square line", line, false, style(Join::Miter, Cap::Square, 3), 12, 42},
      {"unknown cap behaves as butt", line, false, style(Join::Miter, static_cast<Cap>(9), 3), 12, 42},
      // Round caps of width 3: ceil(0.6 * 2) = 2 steps, raised to 4.
      {"round caps", line, false, style(Join::Miter, Cap::Round, 3), 8 + 2 * 11, 18 + 2 * 36},
      // Round caps of width 100: ceil(0.6 * 50.5) = 31 steps, cut to 14.
      {"wide round caps", line, false, style(Join::Miter, Cap::Round, 100), 8 + 2 * 31, 18 + 2 * 126},
      {"right angle miter", corner, false, style(Join::Miter, Cap::Butt, 3), 16, 60},
      {"right angle, legs just long enough", {{0, 0}, {2.1f, 0}, {2.1f, 2.1f}}, false,
       style(Join::Miter, Cap::Butt, 3), 16, 60},
      {"right angle, legs shorter than K", {{0, 0}, {1.9f, 0}, {1.9f, 1.9f}}, false,
       style(Join::Miter, Cap::Butt, 3), 20, 78},
      {"right angle within limit 1.5", corner, false, style(Join::Miter, Cap::Butt, 3, 1.5f), 16, 60},
      {"right angle over limit 1.4", corner, false, style(Join::Miter, Cap::Butt, 3, 1.4f), 20, 78},
      {"limit below 1 still miters a straight joint", {{0, 0}, {5, 0}, {10, 0}}, false,
       style(Join::Miter, Cap::Butt, 3, 0.2f), 16, 60},
      {"10 degree corner falls back to a bevel", sharp, false, style(Join::Miter, Cap::Butt, 3), 20, 78},
      {"10 degree corner within limit 12", sharp, false, style(Join::Miter, Cap::Butt, 3, 12), 16, 60},
      {"reversal cannot miter", {{0, 0}, {10, 0}, {0, 0}}, false, style(Join::Miter, Cap::Butt, 3), 20, 78},
      {"bevel join", corner, false, style(Join::Bevel, Cap::Butt, 3), 20, 78},
      {"unknown join behaves as bevel", corner, false, style(static_cast<Join>(7), Cap::Butt, 3), 20, 78},
      // Round join of width 3: ceil(1.2) = 2 steps, raised to 3; 1 + 2 * 4
      // vertices and 3 triangles plus 3 quads.
      {"round join", corner, false, style(Join::Round, Cap::Butt, 3), 20 + 9, 78 - 18 + 27},
      // Width 100: 31 steps cut to 12.
      {"wide round join and caps", corner, false, style(Join::Round, Cap::Round, 100), 16 + 27 + 62,
       18 * 2 + 108 + 252},
      {"duplicate points are dropped", {{0, 0}, {5, 0}, {5, 0}, {5, 1e-6f}, {10, 0}}, false,
       style(Join::Miter, Cap::Butt, 3), 16, 60},
      // Closed: three miters, three bodies, no caps.
      {"closed triangle", triangle, true, style(Join::Miter, Cap::Butt, 3), 12, 54},
      {"closed triangle repeating its first point", triangle_repeat, true, style(Join::Miter, Cap::Butt, 3), 12,
       54},
      {"open path returning to its start keeps caps", triangle_repeat, false, style(Join::Miter, Cap::Butt, 3),
       20, 78},
      {"closed bevel triangle", triangle, true, style(Join::Bevel, Cap::Butt, 3), 24, 3 * 18 + 3 * 18},
      {"closed request with two points is open", line, true, style(Join::Miter, Cap::Butt, 3), 12, 42},
      {"closed request back to a 2-point path", {{0, 0}, {10, 0}, {0, 0}}, true,
       style(Join::Miter, Cap::Butt, 3), 12, 42},
  };
  // Equal totals can come from different shapes. The open path that returns to its start has 20
  // vertices and 78 indices like a bevel, yet it is two miters over three bodies: 4 * 4 + 4 and 3
  // * 18 + 24. At its 60 degree corners the miter ratio is 2, within the default limit of 2.5; at
  // a right angle it is about 1.414, which is why limits 1.5 and 1.4 fall on either side.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = stroke(c.points, c.closed, c.style);
    EXPECT_EQ(m.vertices.size(), c.vertices);
    EXPECT_EQ(m.indices.size(), c.indices);
    expect_well_formed(m);
  }
}

// Below one pixel the core collapses to the centre line, the fringe keeps a
// one-pixel footprint and the thinness shows as alpha.
TEST(Stroke, HairlineWidths) {
  // K is (width + 1) / 2 throughout, so width 0.5 gives 0.75 and width 2 gives 1.5. D is (width -
  // 1) / 2 but never below 0. E equals D from width 1 up and is width / 2 below it, so it drops
  // from 0.4995 at width 0.999 to 0 at width 1. The core's alpha is scaled by the width only below
  // 1: 200 * 0.25 = 50, while width 2 keeps 77.
  struct Case {
    float width;
    std::uint32_t alpha;
    std::uint32_t core_alpha;
    float outer;       // K
    float inner;       // D
    float square_ext;  // E
  } cases[] = {
      {0.5f, 255, 128, 0.75f, 0, 0.25f},  // 127.5 rounds up
      {0.5f, 3, 2, 0.75f, 0, 0.25f},
      {0.25f, 200, 50, 0.625f, 0, 0.125f},
      {0.999f, 255, 255, 0.9995f, 0, 0.4995f},
      {0.001f, 255, 0, 0.5005f, 0, 0.0005f},
      {0.5f, 0, 0, 0.75f, 0, 0.25f},
      {1.0f, 77, 77, 1.0f, 0, 0},
      {2.0f, 77, 77, 1.5f, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::uint32_t colour = (c.alpha << 24) | 0x3366CCu;
    const Mesh m = stroke({{0, 0}, {10, 0}}, false, style(Join::Miter, Cap::Square, c.width, 2.5f, colour));
    ASSERT_EQ(m.vertices.size(), 12u);
    EXPECT_EQ(m.vertices[0].colour, kFringe);
    EXPECT_EQ(m.vertices[1].colour, (c.core_alpha << 24) | 0x3366CCu);
    EXPECT_EQ(m.vertices[2].colour, m.vertices[1].colour);
    EXPECT_EQ(m.vertices[3].colour, kFringe);
    EXPECT_FLOAT_EQ(m.vertices[0].y, c.outer);
    EXPECT_FLOAT_EQ(m.vertices[1].y, c.inner);
    EXPECT_FLOAT_EQ(m.vertices[3].y, -c.outer);
    EXPECT_FLOAT_EQ(m.vertices[0].x, -c.square_ext);
    // Vertex 8 is the start cap's outer edge, one pixel beyond the section, which E has already
    // moved out: for width 2 that is -1 - 0.5 = -1.5.
    EXPECT_FLOAT_EQ(m.vertices[8].x, -1 - c.square_ext);
  }
}

TEST(Stroke, MiterSectionSitsOnTheBisector) {
  // The corner's section offsets by b / cos(45 degrees) = (-1, 1) per unit.
  const Mesh m = stroke({{0, 0}, {10, 0}, {10, 10}}, false, style(Join::Miter, Cap::Butt, 3));
  ASSERT_EQ(m.vertices.size(), 16u);
  // From the corner (10, 0), K = 2 along (-1, 1) gives (8, 2) and D = 1 gives (9, 1); the other
  // two mirror them. One shared section serves both legs, so no join triangles are needed.
  expect_near_point(m.vertices[4], 8, 2, "outer fringe, inside of the turn");
  expect_near_point(m.vertices[5], 9, 1, "core edge");
  expect_near_point(m.vertices[6], 11, -1, "core edge");
  expect_near_point(m.vertices[7], 12, -2, "outer fringe, outside of the turn");
}

// A round join fans on the outer side of the turn from the arriving
// segment's offset to the leaving one's, ending exactly on the latter.
TEST(Stroke, RoundJoinFansOnTheOuterSide) {
  // side is the v coordinate of the fan's edge, matching the sections: 0 on the +y side of the
  // first leg and 1 on the -y side. A left turn has its outer side at -y, hence 1 and a fan from
  // (10, -2) to (12, 0).
  struct Case {
    const char* name;
    Point third;
    float side;
    Point first_outer, last_outer;
  } cases[] = {
      {"left turn", {10, 10}, 1.0f, {10, -2}, {12, 0}},
      {"right turn", {10, -10}, 0.0f, {10, 2}, {12, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = stroke({{0, 0}, {10, 0}, c.third}, false, style(Join::Round, Cap::Butt, 3));
    // Sections 0 (start), 4 and 8 (the corner's e and d), then the fan.
    ASSERT_EQ(m.vertices.size(), 29u);
    const MeshVertex& centre = m.vertices[12];
    EXPECT_EQ(centre.x, 10);
    EXPECT_EQ(centre.y, 0);
    EXPECT_EQ(centre.u, 0.5f);
    EXPECT_EQ(centre.v, 0.5f);
    EXPECT_EQ(centre.colour, kColour);
    // Three steps make four spokes, i = 0 to 3, each an inner core vertex followed by an outer
    // fringe vertex. They start after the centre at 12, so the last outer one is 14 + 2 * 3 = 20.
    // Both legs lie at x <= 10, so x >= 10 places the whole fan outside the turn.
    for (std::uint32_t i = 0; i <= 3; ++i) {
      const MeshVertex& in = m.vertices[13 + 2 * i];
      const MeshVertex& out = m.vertices[14 + 2 * i];
      EXPECT_NEAR(std::hypot(in.x - 10, in.y), 1.0f, 1e-5f) << i;
      EXPECT_NEAR(std::hypot(out.x - 10, out.y), 2.0f, 1e-5f) << i;
      EXPECT_GE(out.x, 10 - 1e-5f) << i;
      EXPECT_EQ(in.colour, kColour);
      EXPECT_EQ(out.colour, kFringe);
      EXPECT_EQ(in.u, 0.5f);
      EXPECT_FLOAT_EQ(out.u, static_cast<float>(i) / 3);
      EXPECT_EQ(in.v, c.side);
      EXPECT_EQ(out.v, c.side);
    }
    expect_near_point(m.vertices[14], c.first_outer.x, c.first_outer.y, "first outer");
    // Exact comparison, unlike the first spoke: the fan has to end on the very offset the leaving
    // segment uses, since a rounding difference would open a hairline gap between them.
    EXPECT_EQ(m.vertices[20].x, c.last_outer.x);
    EXPECT_EQ(m.vertices[20].y, c.last_outer.y);
  }
}

// Round caps are half discs bulging away from the line, from one side of
// the end section to exactly the other.
TEST(Stroke, RoundCapsBulgeAwayFromTheLine) {
  const Mesh m = stroke({{0, 0}, {10, 0}}, false, style(Join::Miter, Cap::Round, 3));
  ASSERT_EQ(m.vertices.size(), 30u);
  // The two sections take vertices 0 to 7 and each cap 1 + 2 * 5 = 11, so the centres are at 8 and
  // 8 + 11 = 19.
  struct Case {
    const char* name;
    std::uint32_t centre;
    float x;
    float u0;
    float outward;  // sign of the bulge along x
  } cases[] = {{"start", 8, 0, 0, -1}, {"end", 19, 10, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MeshVertex& centre = m.vertices[c.centre];
    EXPECT_EQ(centre.x, c.x);
    EXPECT_EQ(centre.y, 0);
    EXPECT_EQ(centre.u, c.u0);
    EXPECT_EQ(centre.v, 0.5f);
    for (std::uint32_t j = 0; j <= 4; ++j) {
      const MeshVertex& in = m.vertices[c.centre + 1 + 2 * j];
      const MeshVertex& out = m.vertices[c.centre + 2 + 2 * j];
      EXPECT_NEAR(std::hypot(out.x - c.x, out.y), 2.0f, 1e-5f) << j;
      EXPECT_NEAR(std::hypot(in.x - c.x, in.y), 1.0f, 1e-5f) << j;
      // Multiplying by outward folds both caps into one check: the start cap must stay at x <= 0
      // and the end cap at x >= 10, within rounding.
      EXPECT_GE((out.x - c.x) * c.outward, -1e-5f) << j;
      EXPECT_EQ(out.u, c.u0);
      EXPECT_FLOAT_EQ(out.v, static_cast<float>(j) / 4);
      // The core's v spans the middle half, D / K = 0.5 of the fringe's.
      EXPECT_FLOAT_EQ(in.v, (static_cast<float>(j) / 4 - 0.5f) * 0.5f + 0.5f);
    }
    // The middle step points straight out; the last lies exactly across.
    expect_near_point(m.vertices[c.centre + 6], c.x + 2 * c.outward, 0, "apex");
    // Step 4 of 4, at centre + 2 + 2 * 4. The absolute value is taken so that the check holds
    // whichever side the sweep ends on.
    const MeshVertex& last = m.vertices[c.centre + 10];
    EXPECT_EQ(last.x, c.x);
    EXPECT_EQ(std::abs(last.y), 2.0f);
  }
}

TEST(Stroke, AppendsWithAbsoluteIndices) {
  const std::vector<Point> corner{{0, 0}, {10, 0}, {10, 10}};
  const Mesh once = stroke(corner, false, style(Join::Round, Cap::Round, 5));

  Mesh twice;
  StrokeScratch scratch;
  tessellate_path(corner, false, style(Join::Round, Cap::Round, 5), scratch, twice.vertices, twice.indices);
  // The second call gets the same outputs and scratch without any clearing between, as a caller
  // batching several strokes would do.
  tessellate_path(corner, false, style(Join::Round, Cap::Round, 5), scratch, twice.vertices, twice.indices);

  const std::size_t nv = once.vertices.size();
  const std::size_t ni = once.indices.size();
  ASSERT_EQ(twice.vertices.size(), 2 * nv);
  ASSERT_EQ(twice.indices.size(), 2 * ni);
  for (std::size_t i = 0; i < nv; ++i) {
    EXPECT_TRUE(same_bits(twice.vertices[i], once.vertices[i]));
    EXPECT_TRUE(same_bits(twice.vertices[nv + i], once.vertices[i]));
  }
  for (std::size_t i = 0; i < ni; ++i) {
    EXPECT_EQ(twice.indices[i], once.indices[i]);
    // Indices address the whole output array, so the second copy is shifted by nv. That differs
    // from add_mesh, which keeps indices local to the mesh; the two agree when a path is
    // tessellated into empty arrays.
    EXPECT_EQ(twice.indices[ni + i], once.indices[i] + nv);
  }
}

// A scratch left over from a bigger path changes nothing, and the spare
// array belongs to someone else.
TEST(Stroke, ReusedScratchGivesTheSameMesh) {
  StrokeScratch scratch;
  scratch.spare = {1, 2, 3};
  std::vector<Point> big;
  // Fifty points, closed and with round joins, leave far more in the scratch than the three-point
  // path below can overwrite, so stale entries would show in its mesh.
  for (int i = 0; i < 50; ++i) big.push_back({static_cast<float>(i * 7), static_cast<float>((i % 2) * 9)});
  Mesh ignored;
  tessellate_path(big, true, style(Join::Round, Cap::Round, 6), scratch, ignored.vertices, ignored.indices);

  const std::vector<Point> corner{{0, 0}, {10, 0}, {10, 10}};
  Mesh reused;
  tessellate_path(corner, false, style(Join::Miter, Cap::Square, 3), scratch, reused.vertices, reused.indices);
  const Mesh fresh = stroke(corner, false, style(Join::Miter, Cap::Square, 3));
  ASSERT_EQ(reused.vertices.size(), fresh.vertices.size());
  for (std::size_t i = 0; i < fresh.vertices.size(); ++i) EXPECT_TRUE(same_bits(reused.vertices[i], fresh.vertices[i]));
  EXPECT_EQ(reused.indices, fresh.indices);
  EXPECT_EQ(scratch.spare, (std::vector<std::uint32_t>{1, 2, 3}));
  // Three, not 53: tessellate_path resets the points itself, so callers need not clear the scratch
  // between paths.
  EXPECT_EQ(scratch.points.size(), 3u);
}

TEST(Stroke, ThreadScratchAllocatesNothingAfterWarmUp) {
  std::vector<Point> zigzag;
  for (int i = 0; i < 64; ++i) zigzag.push_back({static_cast<float>(i * 5), static_cast<float>((i % 3) * 4)});
  // Closed and ending on its first point, so the measured loop also covers dropping a repeated end
  // point.
  const std::vector<Point> square{{0, 0}, {30, 0}, {30, 30}, {0, 30}, {0, 0}};

  std::size_t drawn = 0;
  auto draw = [&] {
    // Between them the styles cover each named join and cap, plus a width below one pixel, so the
    // buffers needed by every one of those branches are exercised.
    for (const StrokeStyle& s : {style(Join::Round, Cap::Round, 9), style(Join::Miter, Cap::Square, 2),
                                 style(Join::Bevel, Cap::Butt, 0.5f)}) {
      // Declared inside the loop so that it is released on each pass; if it were still held, the
      // next lease would return null.
      welmo_math::mesh::ThreadMeshScratch lease;
      MeshScratch* scratch = lease.get();
      ASSERT_NE(scratch, nullptr);
      tessellate_path(zigzag, false, s, scratch->stroke, scratch->vertices, scratch->indices);
      drawn += scratch->indices.size();
    }
    welmo_math::mesh::ThreadMeshScratch lease;
    MeshScratch* scratch = lease.get();
    ASSERT_NE(scratch, nullptr);
    tessellate_path(square, true, style(Join::Round, Cap::Butt, 4), scratch->stroke, scratch->vertices,
                    scratch->indices);
    drawn += scratch->indices.size();
  };

  // Lets the scratch arrays grow to the largest size these paths need. Since ending a lease keeps
  // their capacity, the 200 rounds counted afterwards can reuse it.
  for (int i = 0; i < 3; ++i) draw();
  const long before = vesk_testing::allocations::count();
  // Building the point vectors has already allocated, so 0 here means the counter is not hooked
  // in, and the zero difference checked below would prove nothing.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  drawn = 0;
  for (int i = 0; i < 200; ++i) draw();
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  // Guards against a pass by doing no work: drawn was reset after the warm-up, so it must have
  // come from the measured rounds.
  EXPECT_GT(drawn, 0u);
}

}  // namespace stroke_test
