#pragma once
// The shape vocabulary of the application icons and each icon's recipe
// (recipes.cpp); atlas.cpp rasterises them. Coordinates are design units of
// the 24-unit grid, v pointing down; angles are radians from +u toward +v.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <span>

namespace vesk_welmo_common::icons::shapes {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kStroke = 2.05;
inline constexpr std::size_t kMaxPoints = 8;

struct Pt {
  double u = 0;
  double v = 0;
};

enum class ShapeKind : std::uint8_t {
  FilledBox,   // centre p[0], half-size (a, b), corner radius r, opacity
  BoxOutline,  // top-left p[0], size (a, b), corner radius r; a stroke on the outline
  Disc,        // centre p[0], radius r, opacity
  Ring,        // centre p[0], radius r; a stroke on the circle
  Line,        // p[0] to p[1], width
  Path,        // p[0..count), width, open
  ClosedPath,  // the same with the closing segment
  Arc,         // centre p[0], radius r, from angle a to angle b, stroked
  Curve,       // quadratic Bezier p[0], control p[1], end p[2], stroked
  Polygon,     // p[0..count) filled by the even-odd rule, opacity
  Spokes,      // eight lines around p[0] at k x pi/4, from radius a to b, width
};

struct Shape {
  ShapeKind kind = ShapeKind::Line;
  std::uint8_t count = 0;
  std::array<Pt, kMaxPoints> p{};
  double a = 0;
  double b = 0;
  double r = 0;
  double width = kStroke;
  double opacity = 1;
};

constexpr Shape with_points(ShapeKind kind, std::initializer_list<Pt> pts) {
  Shape s;
  s.kind = kind;
  for (const Pt& q : pts) s.p[s.count++] = q;
  return s;
}

constexpr Shape box(double cu, double cv, double half_u, double half_v, double radius, double opacity) {
  Shape s = with_points(ShapeKind::FilledBox, {{cu, cv}});
  s.a = half_u;
  s.b = half_v;
  s.r = radius;
  s.opacity = opacity;
  return s;
}
constexpr Shape outline(double u, double v, double w, double h, double radius) {
  Shape s = with_points(ShapeKind::BoxOutline, {{u, v}});
  s.a = w;
  s.b = h;
  s.r = radius;
  return s;
}
constexpr Shape disc(double cu, double cv, double radius, double opacity = 1) {
  Shape s = with_points(ShapeKind::Disc, {{cu, cv}});
  s.r = radius;
  s.opacity = opacity;
  return s;
}
constexpr Shape ring(double cu, double cv, double radius) {
  Shape s = with_points(ShapeKind::Ring, {{cu, cv}});
  s.r = radius;
  return s;
}
constexpr Shape line(double au, double av, double bu, double bv, double width = kStroke) {
  Shape s = with_points(ShapeKind::Line, {{au, av}, {bu, bv}});
  s.width = width;
  return s;
}
constexpr Shape path(std::initializer_list<Pt> pts, double width = kStroke) {
  Shape s = with_points(ShapeKind::Path, pts);
  s.width = width;
  return s;
}
constexpr Shape closed(std::initializer_list<Pt> pts, double width = kStroke) {
  Shape s = with_points(ShapeKind::ClosedPath, pts);
  s.width = width;
  return s;
}
constexpr Shape arc(double cu, double cv, double radius, double from, double to) {
  Shape s = with_points(ShapeKind::Arc, {{cu, cv}});
  s.r = radius;
  s.a = from;
  s.b = to;
  return s;
}
constexpr Shape curve(std::initializer_list<Pt> pts) { return with_points(ShapeKind::Curve, pts); }
constexpr Shape polygon(std::initializer_list<Pt> pts, double opacity) {
  Shape s = with_points(ShapeKind::Polygon, pts);
  s.opacity = opacity;
  return s;
}
constexpr Shape spokes(double cu, double cv, double from_radius, double to_radius, double width) {
  Shape s = with_points(ShapeKind::Spokes, {{cu, cv}});
  s.a = from_radius;
  s.b = to_radius;
  s.width = width;
  return s;
}

// The shapes of icon k in drawing order; empty past the last icon.
[[nodiscard]] std::span<const Shape> recipe(std::uint8_t icon) noexcept;

}  // namespace vesk_welmo_common::icons::shapes
