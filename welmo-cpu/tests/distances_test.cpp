// Rounded-box spans, merged rectangle pairs and polygons against double
// precision references and the shapes' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "raster_test_support.hpp"
#include "sdf.hpp"

namespace distances_test {

namespace sdf = welmo_cpu::sdf;

// The rounded-box distance in double precision, straight from geometry:
// distance to the corner arc or the nearer edge.
double box_ref(double x, double y, double hx, double hy, const std::array<float, 4>& radii, bool squircle) {
  double r = y < 0 ? (x < 0 ? radii[0] : radii[1]) : (x >= 0 ? radii[2] : radii[3]);
  r = std::max(std::min({r, hx, hy}), 0.0);
  const double qx = std::fabs(x) - hx + r, qy = std::fabs(y) - hy + r;
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  const double n = squircle ? std::pow(std::pow(ox, 4) + std::pow(oy, 4), 0.25) : std::hypot(ox, oy);
  return std::min(std::max(qx, qy), 0.0) + n - r;
}

TEST(SpanCoverage, BothVariantsMatchTheDoubleReference) {
  std::uint64_t s = 71;
  const auto rnd = [&](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(vesk_testing::splitmix64(s) >> 11) / 9007199254740992.0;
  };
  for (int iter = 0; iter < 400; ++iter) {
    const float hw = static_cast<float>(rnd(0, 40)), hh = static_cast<float>(rnd(0, 30));
    const std::array<float, 4> radii = {static_cast<float>(rnd(-3, 50)), static_cast<float>(rnd(-3, 50)),
                                        static_cast<float>(rnd(-3, 50)), static_cast<float>(rnd(-3, 50))};
    const float cx = static_cast<float>(rnd(20, 60)), cy = static_cast<float>(rnd(20, 60));
    const float x0 = std::floor(static_cast<float>(rnd(-10, 90))) + 0.5f;
    const float y = std::floor(static_cast<float>(rnd(-10, 90))) + 0.5f;
    const bool squircle = iter % 3 == 0;
    float wide[8], narrow[8];
    sdf::span_coverage_avx2(wide, x0, y, cx, cy, hw, hh, radii, squircle);
    sdf::span_coverage_128(narrow, x0, y, cx, cy, hw, hh, radii, squircle);
    for (int i = 0; i < 8; ++i) {
      const double want = box_ref(x0 + i - cx, y - cy, hw, hh, radii, squircle);
      ASSERT_NEAR(wide[i], want, 1e-4) << iter << " lane " << i;
      ASSERT_EQ(wide[i], narrow[i]) << iter << " lane " << i;
      // The kernel's own rounded-box distance gives the same bits.
      ASSERT_EQ(wide[i], sdf::round_box_distance(x0 + i - cx, y - cy, hw, hh, radii, squircle));
    }
  }
}

TEST(SpanCoverage, EdgeCases) {
  float d[8];
  // A 10 x 4 box with radius 50 is a capsule of radius 2: one lane sits on
  // the end cap's axis 1 px beyond it.
  const std::array<float, 4> fifty = {50, 50, 50, 50};
  sdf::span_coverage(d, 0.5f, 0.0f, 0.0f, 0.0f, 5.0f, 2.0f, fifty, false);
  EXPECT_NEAR(d[5], 0.5f, 1e-6f);  // x = 5.5: cap ends at 5
  EXPECT_NEAR(d[0], -2.0f, 1e-6f);  // deep inside at the centre line
  sdf::span_coverage(d, 3.0f, -2.0f, 0, 0, 5, 2, fifty, false);
  EXPECT_NEAR(d[0], 0.0f, 1e-6f);  // (3, -2) is on the cap's arc: centre (3, 0), radius 2
  // Negative radii act as 0; centres on a straight edge give 0, one pixel out 1.
  const std::array<float, 4> negative = {-4, -4, -4, -4};
  sdf::span_coverage(d, 8.0f, 0.5f, 0, 0, 10, 10, negative, false);
  EXPECT_EQ(d[2], 0.0f);
  EXPECT_EQ(d[3], 1.0f);
  EXPECT_EQ(d[0], -2.0f);
  // A zero-size box: every lane its distance to the centre.
  const std::array<float, 4> none = {0, 0, 0, 0};
  for (const bool squircle : {false, true}) {
    sdf::span_coverage(d, -3.0f, 4.0f, 0, 0, 0, 0, none, squircle);
    for (int i = 0; i < 8; ++i) {
      const double x = -3.0 + i;
      const double want = squircle ? std::pow(x * x * x * x + 256.0, 0.25) : std::hypot(x, 4.0);
      EXPECT_NEAR(d[i], want, 1e-5) << i << " squircle " << squircle;
    }
  }
  // Only rows strictly above the centre take the top pair.
  const std::array<float, 4> top_only = {8, 8, 0, 0};
  sdf::span_coverage(d, 9.5f, 0.0f, 0, 0, 10, 10, top_only, false);
  EXPECT_EQ(d[0], -0.5f);  // bottom pair: a straight side
  sdf::span_coverage(d, 9.5f, -9.5f, 0, 0, 10, 10, top_only, false);
  EXPECT_GT(d[0], 0.0f);  // top-right arc
}

// Rectangles packed as a rect pair on a 100 x 50 frame at (10, 20).
sdf::RectPair pair_of(std::array<float, 4> a, std::array<float, 4> b, std::uint32_t ra, std::uint32_t rb, float k) {
  sdf::RectPair p;
  p.ox = 10;
  p.oy = 20;
  p.sx = 100;
  p.sy = 50;
  const auto word = [&](float x, float y) {
    return static_cast<std::uint32_t>(std::lround((x - 10) / 100 * 16383)) |
           (static_cast<std::uint32_t>(std::lround((y - 20) / 50 * 16383)) << 14);
  };
  p.corners[0] = word(a[0], a[1]);
  p.corners[1] = word(a[2], a[3]);
  p.corners[2] = word(b[0], b[1]);
  p.corners[3] = word(b[2], b[3]);
  p.radius_word = ra | (rb << 14);
  p.k = k;
  return p;
}

TEST(RectPair, UnionsSmoothMinimumAndDegenerateRectangles) {
  // Corners at whole 16383ths of the frame so the decoded rectangles are exact.
  const std::array<float, 4> box = {10, 20, 110, 70};  // the whole frame
  const sdf::RectPair same8 = pair_of(box, box, 16, 16, 8);
  const sdf::RectPair same0 = pair_of(box, box, 16, 16, 0);
  for (const auto& [x, y] : {std::pair{60.0f, 10.0f}, {115.0f, 45.0f}, {60.0f, 45.0f}, {12.0f, 22.0f}}) {
    const float plain = sdf::rect_pair_distance(x, y, same0);
    EXPECT_NEAR(plain, box_ref(x - 60, y - 45, 50, 25, {4, 4, 4, 4}, false), 1e-3) << x << "," << y;
    // Two identical boxes melt into one grown by k / 4 = 2 px.
    EXPECT_NEAR(sdf::rect_pair_distance(x, y, same8), plain - 2.0f, 1e-4) << x << "," << y;
  }
  // Two apart: the plain minimum with k = 0; far apart, k changes nothing.
  const sdf::RectPair apart = pair_of({10, 20, 40, 70}, {80, 20, 110, 70}, 0, 0, 0);
  EXPECT_NEAR(sdf::rect_pair_distance(60, 45, apart), 20.0f, 2e-3);
  EXPECT_NEAR(sdf::rect_pair_distance(45, 45, apart), 5.0f, 2e-3);
  // Coinciding corners: a 1 x 1 pixel box.
  const sdf::RectPair dot = pair_of({60, 45, 60, 45}, {60, 45, 60, 45}, 0, 0, 0);
  // (60 is half a 16383th off the grid, so the corner lands 0.003 px away.)
  EXPECT_NEAR(sdf::rect_pair_distance(60, 45, dot), -0.5f, 5e-3);
  EXPECT_NEAR(sdf::rect_pair_distance(62, 45, dot), 1.5f, 5e-3);
  // The largest radius field is cut to the half size: a stadium of radius 25.
  const sdf::RectPair round = pair_of(box, box, 16383, 16383, 0);
  EXPECT_NEAR(sdf::rect_pair_distance(10, 20, round), std::sqrt(2.0) * 25 - 25, 1e-2);
  // The normal points out of the pair and is (0, -1) where differences cancel.
  const sdf::Normal up = sdf::rect_pair_normal(60, 45, same8);
  EXPECT_EQ(up.x, 0.0f);
  EXPECT_EQ(up.y, -1.0f);
  const sdf::Normal right = sdf::rect_pair_normal(108, 45, same8);
  EXPECT_NEAR(right.x, 1.0f, 1e-5);
  EXPECT_NEAR(right.y, 0.0f, 1e-5);
}

// Signed distance to a closed polygon (vertices in order) in double.
double polygon_ref(double x, double y, const std::vector<std::array<double, 2>>& v) {
  double best = 1e300;
  bool inside = false;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    const double ax = v[j][0], ay = v[j][1], bx = v[i][0], by = v[i][1];
    const double ex = bx - ax, ey = by - ay;
    const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    best = std::min(best, std::hypot(x - ax - t * ex, y - ay - t * ey));
    if ((ay > y) != (by > y) && x < ax + (y - ay) * ex / ey) inside = !inside;
  }
  return inside ? -best : best;
}

// Vertices of a star (inner ratio > 0) or plain polygon of n points: outer
// vertices at odd multiples of pi / n, rotated by theta.
std::vector<std::array<double, 2>> star(int n, double R, double inner, double theta) {
  std::vector<std::array<double, 2>> v;
  const double beta = std::numbers::pi / n;
  for (int k = 0; k < n; ++k) {
    const double a = beta + 2 * beta * k + theta;
    v.push_back({R * std::cos(a), R * std::sin(a)});
    if (inner > 0) v.push_back({inner * R * std::cos(a + beta), inner * R * std::sin(a + beta)});
  }
  return v;
}

TEST(Polygon, DistancesMatchTheOutlineGeometry) {
  struct Case {
    float n, inner, rounding, theta;
  };
  const Case cases[] = {{4, 0, 0, 0}, {6, 0, 0, 0.3f}, {5, 0.5f, 0, 0}, {7, 0.4f, 0, -1.1f}, {3, 0, 0, 0}};
  for (const Case& c : cases) {
    const auto v = star(static_cast<int>(c.n), 20, c.inner, c.theta);
    for (float y = -24.5f; y < 25; y += 1.75f) {
      for (float x = -24.5f; x < 25; x += 1.25f) {
        const sdf::PolygonHit h =
            sdf::polygon_distance(x, y, 20, c.rounding, c.n, c.inner, std::sin(c.theta), std::cos(c.theta));
        ASSERT_NEAR(h.d, polygon_ref(x, y, v), 4e-3)  // single-precision trigonometry at R 20
            << c.n << " " << x << "," << y;
        ASSERT_NEAR(std::hypot(h.n.x, h.n.y), 1.0, 1e-4);
      }
    }
  }
  // n = 4, theta 0: a square with its vertices on the diagonals, so its
  // sides are axis-aligned at R / sqrt(2).
  const float half = 20 / std::sqrt(2.0f);
  EXPECT_NEAR(sdf::polygon_distance(half, 0, 20, 0, 4, 0, 0, 1).d, 0.0f, 1e-4);
  EXPECT_NEAR(sdf::polygon_distance(half, half, 20, 0, 4, 0, 0, 1).d, 0.0f, 1e-4);
  const sdf::PolygonHit side = sdf::polygon_distance(half + 1, 3, 20, 0, 4, 0, 0, 1);
  EXPECT_NEAR(side.d, 1.0f, 1e-4);
  EXPECT_NEAR(side.n.x, 1.0f, 1e-4);
  EXPECT_NEAR(side.n.y, 0.0f, 1e-4);
  // Turned by 45 degrees the vertices are on the axes and (10, 10) is on an edge.
  const float s45 = std::sin(std::numbers::pi_v<float> / 4), c45 = std::cos(std::numbers::pi_v<float> / 4);
  EXPECT_NEAR(sdf::polygon_distance(10, 10, 20, 0, 4, 0, s45, c45).d, 0.0f, 1e-4);
  // Fewer than three points act as three; NaN as three too.
  for (const float n : {2.0f, 0.0f, NAN}) {
    EXPECT_EQ(sdf::polygon_distance(3, 4, 20, 0, n, 0, 0, 1).d, sdf::polygon_distance(3, 4, 20, 0, 3, 0, 0, 1).d) << n;
  }
  // Inner ratios are held to 0.05..0.95; the rounding to 0.45 R.
  EXPECT_EQ(sdf::polygon_distance(3, 4, 20, 0, 5, 1.0f, 0, 1).d, sdf::polygon_distance(3, 4, 20, 0, 5, 0.95f, 0, 1).d);
  EXPECT_EQ(sdf::polygon_distance(3, 4, 20, 0, 5, 0.01f, 0, 1).d, sdf::polygon_distance(3, 4, 20, 0, 5, 0.05f, 0, 1).d);
  EXPECT_EQ(sdf::polygon_distance(3, 4, 20, 50, 5, 0, 0, 1).d, sdf::polygon_distance(3, 4, 20, 9, 5, 0, 0, 1).d);
  // A rounding A grows the distance to the shrunken outline by -A.
  const auto small = star(6, 20 - 5, 0, 0);
  EXPECT_NEAR(sdf::polygon_distance(25, 2, 20, 5, 6, 0, 0, 1).d, polygon_ref(25, 2, small) - 5, 1e-3);
}

}  // namespace distances_test
