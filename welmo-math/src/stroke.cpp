#include "welmo-math/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "oslayer/numeric.hpp"

namespace welmo_math::stroke {
namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Points closer than 1e-5 to the last kept one add nothing but a degenerate
// segment with a meaningless direction.
constexpr float kMinSquaredDistance = 1e-10f;

// Upper bounds on what one call appends, so that indices always fit 32 bits:
// a corner is at most two sections plus a 12-step round fan (1 + 2 * 13), and
// the two caps are at most two 14-step half discs (2 * (1 + 2 * 15)).
constexpr std::uint64_t kMaxVerticesPerPoint = 8;
constexpr std::uint64_t kMaxVerticesPerRoundPoint = 8 + 27;
constexpr std::uint64_t kMaxCapVertices = 64;

float squared_distance(Point a, Point b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return std::fma(dx, dx, dy * dy);
}

Point offset(Point p, Point v, float s) { return {p.x + s * v.x, p.y + s * v.y}; }

Point rotate(Point r, float cos_a, float sin_a) { return {r.x * cos_a - r.y * sin_a, r.x * sin_a + r.y * cos_a}; }

// Steps of a round join or cap: ceil(0.6 K) clamped.
std::uint32_t steps_for(float outer, float lo, float hi) {
  return static_cast<std::uint32_t>(std::clamp(std::ceil(0.6f * outer), lo, hi));
}

class MeshWriter {
 public:
  MeshWriter(std::vector<mesh::MeshVertex>& vertices, std::vector<std::uint32_t>& indices, float width,
             std::uint32_t colour)
      : vertices_(vertices), indices_(indices) {
    const std::uint32_t rgb = colour & 0x00FFFFFFu;
    fringe_ = rgb;
    if (width >= 1.0f) {
      inner_ = (width - 1.0f) / 2.0f;
      outer_ = (width + 1.0f) / 2.0f;
      square_ = (width - 1.0f) / 2.0f;
      core_ = colour;
    } else {
      // A hairline keeps a one-pixel footprint and shows its thinness as
      // coverage instead.
      inner_ = 0.0f;
      outer_ = (1.0f + width) / 2.0f;
      square_ = width / 2.0f;
      const float alpha = std::round(static_cast<float>(colour >> 24) * width);
      core_ = rgb | (std::clamp(oslayer::numeric::sat_cast<std::uint32_t>(alpha), 0u, 255u) << 24);
    }
  }

  [[nodiscard]] float outer() const { return outer_; }
  [[nodiscard]] float square() const { return square_; }

  std::uint32_t vertex(Point p, float u, float v, std::uint32_t colour) {
    const auto index = static_cast<std::uint32_t>(vertices_.size());
    vertices_.push_back({p.x, p.y, u, v, colour});
    return index;
  }

  // Four vertices across the stroke at p: outer fringe, core edge, core edge,
  // outer fringe, the first on the side n points to.
  std::uint32_t section(Point p, Point n) {
    const std::uint32_t first = vertex(offset(p, n, outer_), 0.0f, 0.0f, fringe_);
    vertex(offset(p, n, inner_), 0.5f, 0.0f, core_);
    vertex(offset(p, n, -inner_), 0.5f, 1.0f, core_);
    vertex(offset(p, n, -outer_), 1.0f, 1.0f, fringe_);
    return first;
  }

  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    indices_.push_back(a);
    indices_.push_back(b);
    indices_.push_back(c);
  }

  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    triangle(a, b, c);
    triangle(a, c, d);
  }

  // The three quads between two sections: fringe, core, fringe.
  void bridge(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t k = 0; k < 3; ++k) quad(from + k, from + k + 1, to + k + 1, to + k);
  }

  // A round join on the outer side of the turn at p, from offset vector
  // `from` to `to`.
  void round_join(Point p, Point from, Point to, float side) {
    const std::uint32_t steps = steps_for(outer_, 3.0f, 12.0f);
    const std::uint32_t centre = vertex(p, 0.5f, 0.5f, core_);
    float angle = std::atan2(to.y, to.x) - std::atan2(from.y, from.x);
    if (angle > std::numbers::pi_v<float>) {
      angle -= 2.0f * std::numbers::pi_v<float>;
    } else if (angle < -std::numbers::pi_v<float>) {
      angle += 2.0f * std::numbers::pi_v<float>;
    }
    const float step = angle / static_cast<float>(steps);
    const float cos_a = std::cos(step);
    const float sin_a = std::sin(step);
    Point r = from;
    for (std::uint32_t i = 0; i <= steps; ++i) {
      // The last vector is the end vector itself, so the fan meets the
      // following section without a gap from accumulated rounding.
      if (i == steps) r = to;
      vertex(offset(p, r, inner_), 0.5f, side, core_);
      vertex(offset(p, r, outer_), static_cast<float>(i) / static_cast<float>(steps), side, fringe_);
      r = rotate(r, cos_a, sin_a);
    }
    fan(centre, steps);
  }

  // A half disc at p bulging along d.
  void round_cap(Point p, Point d, float u0) {
    const std::uint32_t steps = steps_for(outer_, 4.0f, 14.0f);
    const float ratio = inner_ / outer_;
    const float step = std::numbers::pi_v<float> / static_cast<float>(steps);
    const float cos_a = std::cos(step);
    const float sin_a = std::sin(step);
    const std::uint32_t centre = vertex(p, u0, 0.5f, core_);
    Point r{d.y, -d.x};
    for (std::uint32_t j = 0; j <= steps; ++j) {
      if (j == steps) r = {-d.y, d.x};
      const float t = static_cast<float>(j) / static_cast<float>(steps);
      vertex(offset(p, r, inner_), 0.5f, (t - 0.5f) * ratio + 0.5f, core_);
      vertex(offset(p, r, outer_), u0, t, fringe_);
      r = rotate(r, cos_a, sin_a);
    }
    fan(centre, steps);
  }

  // Fringe beyond a butt or square end: `reach` past p along d, with the
  // section `s` at the end of the stroke. `at_start` orders the triangles so
  // that both ends wind the same way.
  void flat_cap(std::uint32_t s, Point p, Point d, Point n, float reach, bool at_start) {
    const Point base = offset(p, d, reach);
    const float u = at_start ? 0.0f : 1.0f;
    const std::uint32_t a = vertex(offset(base, n, inner_), u, 0.0f, fringe_);
    const std::uint32_t b = vertex(offset(base, n, -inner_), u, 1.0f, fringe_);
    if (at_start) {
      triangle(s, s + 1, a);
      quad(a, s + 1, s + 2, b);
      triangle(b, s + 2, s + 3);
    } else {
      triangle(s, a, s + 1);
      quad(s + 1, s + 2, b, a);
      triangle(s + 2, s + 3, b);
    }
  }

 private:
  // Vertices after `centre` come in (inner, outer) pairs, one per step edge.
  void fan(std::uint32_t centre, std::uint32_t steps) {
    for (std::uint32_t i = 0; i < steps; ++i) {
      const std::uint32_t in = centre + 1 + 2 * i;
      triangle(centre, in, in + 2);
      quad(in, in + 1, in + 3, in + 2);
    }
  }

  std::vector<mesh::MeshVertex>& vertices_;
  std::vector<std::uint32_t>& indices_;
  float inner_ = 0;   // half-width of the solid core
  float outer_ = 0;   // half-width to the outer edge of the fringe
  float square_ = 0;  // how far a square cap extends the core
  std::uint32_t core_ = 0;
  std::uint32_t fringe_ = 0;
};

bool all_finite(std::span<const mesh::MeshVertex> vertices) {
  return std::all_of(vertices.begin(), vertices.end(), [](const mesh::MeshVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
  });
}

}  // namespace

void tessellate_path(std::span<const Point> points, bool closed, StrokeStyle style, StrokeScratch& scratch,
                     std::vector<mesh::MeshVertex>& vertices, std::vector<std::uint32_t>& indices) {
  if (points.size() < 2) return;
  const float width = style.width;
  if (!std::isfinite(width) || !(width > 0.0f)) return;

  // The seventh array belongs to other users of the scratch.
  auto& pts = scratch.points;
  auto& normals = scratch.normals;
  auto& dirs = scratch.directions;
  auto& lengths = scratch.lengths;
  auto& ends = scratch.end_sections;
  auto& starts = scratch.start_sections;
  pts.clear();
  normals.clear();
  dirs.clear();
  lengths.clear();
  ends.clear();
  starts.clear();

  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (!pts.empty() && squared_distance(pts.back(), p) <= kMinSquaredDistance) continue;
    pts.push_back(p);
  }
  if (closed && pts.size() > 2 && squared_distance(pts.back(), pts.front()) <= kMinSquaredDistance) pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 2) return;
  // Two points enclose nothing: such a "closed" path is drawn open, with caps.
  const bool is_closed = closed && n > 2;
  const std::size_t segments = is_closed ? n : n - 1;

  for (std::size_t k = 0; k < segments; ++k) {
    const Point a = pts[k];
    const Point b = pts[(k + 1) % n];
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length = std::hypot(dx, dy);
    const float divisor = std::max(length, 1e-6f);
    const Point dir{dx / divisor, dy / divisor};
    dirs.push_back(dir);
    normals.push_back({-dir.y, dir.x});
    lengths.push_back(length);
  }

  const Join join = (style.join == Join::Miter || style.join == Join::Round) ? style.join : Join::Bevel;
  const Cap cap = (style.cap == Cap::Square || style.cap == Cap::Round) ? style.cap : Cap::Butt;

  const std::uint64_t per_point = join == Join::Round ? kMaxVerticesPerRoundPoint : kMaxVerticesPerPoint;
  if (vertices.size() > kU32Max) return;
  const std::uint64_t room = kU32Max - vertices.size();
  if (room < kMaxCapVertices || (room - kMaxCapVertices) / per_point < n) return;

  const std::size_t first_vertex = vertices.size();
  const std::size_t first_index = indices.size();
  MeshWriter out(vertices, indices, width, style.colour);
  const float outer = out.outer();
  const float limit = join == Join::Miter ? std::fmax(style.miter_limit, 1.0f) : 0.0f;

  for (std::size_t v = 0; v < n; ++v) {
    const Point p = pts[v];
    if (!is_closed && (v == 0 || v == n - 1)) {
      const bool first = v == 0;
      const std::size_t seg = first ? 0 : n - 2;
      const float extend = cap == Cap::Square ? out.square() : 0.0f;
      const Point at = offset(p, dirs[seg], first ? -extend : extend);
      const std::uint32_t s = out.section(at, normals[seg]);
      ends.push_back(s);
      starts.push_back(s);
      continue;
    }

    const std::size_t prev = (v + segments - 1) % segments;
    const std::size_t next = v % segments;
    const Point np = normals[prev];
    const Point nn = normals[next];
    const float sx = np.x + nn.x;
    const float sy = np.y + nn.y;
    const float s2 = sx * sx + sy * sy;
    if (s2 > 1e-6f) {
      const float sl = std::sqrt(s2);
      const Point bisector{sx / sl, sy / sl};
      const float c = bisector.x * np.x + bisector.y * np.y;  // cosine of half the turn
      // The miter must stay within the limit and its inner corner must not
      // reach past either neighbouring segment.
      if (c > 1e-4f && limit >= 1.0f / c &&
          std::min(lengths[prev], lengths[next]) >= std::sqrt(std::max(1.0f - c * c, 0.0f)) * outer / c) {
        const std::uint32_t s = out.section(p, {bisector.x / c, bisector.y / c});
        ends.push_back(s);
        starts.push_back(s);
        continue;
      }
    }

    const std::uint32_t e = out.section(p, np);
    const std::uint32_t d = out.section(p, nn);
    ends.push_back(e);
    starts.push_back(d);
    if (join == Join::Round) {
      const Point dp = dirs[prev];
      const Point dn = dirs[next];
      const float cross = dp.x * dn.y - dn.x * dp.y;
      if (cross > 0.0f) {
        out.round_join(p, {-np.x, -np.y}, {-nn.x, -nn.y}, 1.0f);
      } else {
        out.round_join(p, np, nn, 0.0f);
      }
    } else {
      out.bridge(e, d);
    }
  }

  for (std::size_t k = 0; k < segments; ++k) out.bridge(starts[k], ends[(k + 1) % n]);

  if (!is_closed) {
    const Point p0 = pts[0];
    const Point pn = pts[n - 1];
    const Point d0 = dirs[0];
    const Point dn = dirs[n - 2];
    if (cap == Cap::Round) {
      out.round_cap(p0, {-d0.x, -d0.y}, 0.0f);
      out.round_cap(pn, dn, 1.0f);
    } else {
      const float reach = cap == Cap::Square ? 1.0f + out.square() : 1.0f;
      out.flat_cap(starts[0], p0, d0, normals[0], -reach, true);
      out.flat_cap(starts[n - 1], pn, dn, normals[n - 2], reach, false);
    }
  }

  // Coordinates near the float limit can overflow to infinities or NaN on
  // the way; such a mesh cannot be drawn, so it is not handed on at all.
  if (!all_finite(std::span(vertices).subspan(first_vertex))) {
    vertices.resize(first_vertex);
    indices.resize(first_index);
  }
}

}  // namespace welmo_math::stroke
