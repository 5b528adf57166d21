// TrueType glyph outlines (`glyf` simple and composite glyphs, instructions
// skipped) and the curve flattening every outline source shares.

#include "welmo-text/glyph_outline.hpp"

#include <cmath>
#include <cstdint>

#include "welmo-text/font_face.hpp"

namespace welmo_text::glyph_outline {

GlyphScratch GlyphScratch::make() {
  GlyphScratch s;
  s.segments.reserve(128);
  s.contour_ends.reserve(16);
  s.flags.reserve(128);
  s.xs.reserve(128);
  s.ys.reserve(128);
  s.contour.reserve(256);
  s.collected.reserve(128);
  s.area.reserve(128);
  s.cover.reserve(128);
  s.stack.reserve(kMaxCharstringStack);
  s.deltas_x.reserve(128);
  s.deltas_y.reserve(128);
  return s;
}

namespace {

Point mid(Point a, Point b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

bool quadratic_flat(Point p0, Point p1, Point p2) {
  const Point m = mid(p0, p2);
  return std::fabs(m.x - p1.x) + std::fabs(m.y - p1.y) <= kQuadraticTolerance;
}

float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

bool cubic_flat(Point p0, Point p1, Point p2, Point p3) {
  const Point c{p3.x - p0.x, p3.y - p0.y};
  const float length = std::fmax(c.x * c.x + c.y * c.y, 0.0001f);
  const float d = std::fabs(cross(c, {p1.x - p3.x, p1.y - p3.y})) + std::fabs(cross(c, {p2.x - p3.x, p2.y - p3.y}));
  return d * d <= kCubicTolerance * kCubicTolerance * length;
}

}  // namespace

bool flatten_quadratic(Point p0, Point p1, Point p2, std::uint32_t depth, GlyphScratch& scratch) {
  // The second half loops instead of recursing, at the first half's depth.
  while (depth < kMaxFlattenDepth && !quadratic_flat(p0, p1, p2)) {
    const Point a = mid(p0, p1), b = mid(p1, p2), m = mid(a, b);
    ++depth;
    if (!flatten_quadratic(p0, a, m, depth, scratch)) return false;
    p0 = m;
    p1 = b;
  }
  return scratch.add_segment(p0, p2);
}

bool flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::uint32_t depth, GlyphScratch& scratch) {
  while (depth < kMaxFlattenDepth && !cubic_flat(p0, p1, p2, p3)) {
    const Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
    const Point ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
    ++depth;
    if (!flatten_cubic(p0, a, ab, m, depth, scratch)) return false;
    p0 = m;
    p1 = bc;
    p2 = c;
  }
  return scratch.add_segment(p0, p3);
}

}  // namespace welmo_text::glyph_outline

namespace welmo_text::font_face {

namespace {

using glyph_outline::ContourPoint;
using glyph_outline::GlyphScratch;
using glyph_outline::GlyphTransform;
using glyph_outline::Point;
using glyph_outline::UseMyMetrics;
using table_reader::TableReader;

// Simple glyph flags.
constexpr std::uint8_t kOnCurve = 1, kXShort = 2, kYShort = 4, kRepeat = 8, kXSame = 16, kYSame = 32;

// Component flags.
constexpr std::uint16_t kArgsAreWords = 0x0001, kArgsAreXY = 0x0002, kRoundXYToGrid = 0x0004,
                        kHaveScale = 0x0008, kMoreComponents = 0x0020, kHaveXYScale = 0x0040,
                        kHaveTwoByTwo = 0x0080, kUseMyMetrics = 0x0200, kScaledOffset = 0x0800,
                        kUnscaledOffset = 0x1000;

// Where glyph `glyph`'s data lies in the file: [begin, end), or nothing when
// the loca entry is broken.
std::optional<std::pair<std::uint64_t, std::uint64_t>> glyph_range(const TableReader& file, const FaceMetrics& m,
                                                                    TableSpan loca, TableSpan glyf,
                                                                    std::uint16_t glyph) {
  std::uint64_t start = 0, end = 0;
  if (m.index_to_loc_format == 1) {
    const std::uint64_t at = loca.offset + 4 * std::uint64_t{glyph};
    if (4 * std::uint64_t{glyph} + 8 > loca.length) return std::nullopt;
    start = file.u32(at);
    end = file.u32(at + 4);
  } else {
    const std::uint64_t at = loca.offset + 2 * std::uint64_t{glyph};
    if (2 * std::uint64_t{glyph} + 4 > loca.length) return std::nullopt;
    start = 2 * std::uint64_t{file.u16(at)};
    end = 2 * std::uint64_t{file.u16(at + 2)};
  }
  if (end < start || end > glyf.length) return std::nullopt;
  return std::pair{glyf.offset + start, glyf.offset + end};
}

// Walks one closed contour of the scratch's contour list (on-curve midpoints
// already inserted) from its first on-curve entry once round.
bool draw_contour(GlyphScratch& scratch) {
  const auto& pts = scratch.contour;
  const std::size_t n = pts.size();
  std::size_t first = 0;
  while (first < n && !pts[first].on_curve) ++first;
  if (first == n) first = 0;
  const auto at = [&](std::size_t k) {
    const ContourPoint& p = pts[(first + k) % n];
    return Point{p.x, p.y};
  };
  Point current = at(0);
  for (std::size_t k = 1; k <= n;) {
    const ContourPoint& next = pts[(first + k) % n];
    if (next.on_curve) {
      const Point to = at(k);
      if (!scratch.add_segment(current, to)) return false;
      current = to;
      k += 1;
    } else {
      const Point control = at(k), to = at(k + 1);
      if (!glyph_outline::flatten_quadratic(current, control, to, 0, scratch)) return false;
      current = to;
      k += 2;
    }
  }
  return true;
}

}  // namespace

bool FontFace::build_glyf_outline(std::uint16_t glyph, float scale, const GlyphTransform& transform,
                                  std::uint32_t depth, GlyphScratch& scratch, bool collect_points,
                                  UseMyMetrics& use_my_metrics) const {
  if (depth >= glyph_outline::kMaxCompositeDepth) return true;
  if (glyph >= metrics_.glyph_count || glyf_.length == 0) return false;
  if (!scratch.spend(1)) return false;
  const TableReader file(bytes_);
  const auto range = glyph_range(file, metrics_, loca_, glyf_, glyph);
  if (!range) return false;
  const auto [begin, end] = *range;
  if (begin == end) return true;
  const TableReader data{std::span<const std::uint8_t>(bytes_).subspan(begin, end - begin)};
  if (data.size() < 10) return false;
  const std::int16_t contours = data.i16(0);
  if (contours == 0) return true;
  if (contours < 0)
    return build_composite_outline(begin + 10, end, scale, transform, depth, scratch, collect_points, use_my_metrics);

  // The head flags' bit 1 puts the left side bearing at x = 0.
  std::int32_t shift = 0;
  if ((metrics_.head_flags & 2) != 0)
    shift = static_cast<std::int16_t>(static_cast<std::uint16_t>(left_side_bearing(glyph) - data.u16(2)));

  const std::uint64_t n_contours = static_cast<std::uint64_t>(contours);
  if (!data.fits(10, 2 * n_contours + 2)) return false;
  scratch.contour_ends.clear();
  for (std::uint64_t i = 0; i < n_contours; ++i) scratch.contour_ends.push_back(data.u16(10 + 2 * i));
  const std::uint64_t instructions = 10 + 2 * n_contours;
  std::uint64_t at = instructions + 2 + data.u16(instructions);
  if (at >= data.size()) return false;
  const std::uint64_t points = scratch.contour_ends.back() + 1;
  if (!scratch.spend(points)) return false;

  auto& flags = scratch.flags;
  flags.clear();
  while (flags.size() < points) {
    if (!data.fits(at, 1)) return false;
    const std::uint8_t f = data.u8(at++);
    flags.push_back(f);
    if ((f & kRepeat) != 0) {
      if (!data.fits(at, 1)) return false;
      const std::uint8_t repeat = data.u8(at++);
      if (flags.size() + repeat > points) return false;
      flags.insert(flags.end(), repeat, f);
    }
  }
  const auto read_axis = [&](std::vector<std::int32_t>& out, std::uint8_t short_bit, std::uint8_t same_bit) {
    out.clear();
    std::int32_t v = 0;
    for (const std::uint8_t f : flags) {
      if ((f & short_bit) != 0) {
        if (!data.fits(at, 1)) return false;
        const std::int32_t d = data.u8(at++);
        v += (f & same_bit) != 0 ? d : -d;
      } else if ((f & same_bit) == 0) {
        if (!data.fits(at, 2)) return false;
        v += data.i16(at);
        at += 2;
      }
      out.push_back(v);
    }
    return true;
  };
  // Sums of at most 65536 16-bit deltas stay inside 32 bits.
  if (!read_axis(scratch.xs, kXShort, kXSame) || !read_axis(scratch.ys, kYShort, kYSame)) return false;

  const auto place = [&](std::uint64_t i) {
    return transform.apply({static_cast<float>(std::int64_t{scratch.xs[i]} + shift) * scale,
                            -static_cast<float>(scratch.ys[i]) * scale});
  };
  if (collect_points)
    for (std::uint64_t i = 0; i < points; ++i) scratch.collected.push_back(place(i));

  std::uint64_t first = 0;
  for (const std::uint64_t last : scratch.contour_ends) {
    if (last < first || last >= points) return false;
    if (last > first) {
      scratch.contour.clear();
      for (std::uint64_t i = first; i <= last; ++i) {
        const std::uint64_t j = i == last ? first : i + 1;
        const Point p = place(i);
        const bool on = (flags[i] & kOnCurve) != 0;
        scratch.contour.push_back({p.x, p.y, on});
        if (!on && (flags[j] & kOnCurve) == 0) {
          const Point q = place(j);
          scratch.contour.push_back({(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, true});
        }
      }
      if (!draw_contour(scratch)) return false;
    }
    first = last + 1;
  }
  return true;
}

bool FontFace::build_composite_outline(std::uint64_t begin, std::uint64_t end, float scale,
                                       const GlyphTransform& transform, std::uint32_t depth, GlyphScratch& scratch,
                                       bool collect_points, UseMyMetrics& use_my_metrics) const {
  const TableReader data{std::span<const std::uint8_t>(bytes_).subspan(begin, end - begin)};
  const std::size_t base = scratch.collected.size();
  std::uint64_t at = 0;
  for (;;) {
    if (!scratch.spend(1) || !data.fits(at, 4)) return false;
    const std::uint16_t flags = data.u16(at);
    const std::uint16_t component = data.u16(at + 2);
    at += 4;
    if ((flags & kUseMyMetrics) != 0 && !use_my_metrics.set) use_my_metrics = {true, component};

    std::int32_t arg1 = 0, arg2 = 0;
    if ((flags & kArgsAreWords) != 0) {
      if (!data.fits(at, 4)) return false;
      arg1 = data.i16(at);
      arg2 = data.i16(at + 2);
      at += 4;
    } else {
      if (!data.fits(at, 2)) return false;
      if ((flags & kArgsAreXY) != 0) {
        arg1 = data.i8(at);
        arg2 = data.i8(at + 1);
      } else {
        arg1 = data.u8(at);
        arg2 = data.u8(at + 1);
      }
      at += 2;
    }

    // The matrix in pixel space: y points down, so the off-diagonal terms
    // change sign.
    GlyphTransform m;
    if ((flags & kHaveScale) != 0) {
      if (!data.fits(at, 2)) return false;
      m.xx = m.yy = data.f2dot14(at);
      at += 2;
    } else if ((flags & kHaveXYScale) != 0) {
      if (!data.fits(at, 4)) return false;
      m.xx = data.f2dot14(at);
      m.yy = data.f2dot14(at + 2);
      at += 4;
    } else if ((flags & kHaveTwoByTwo) != 0) {
      if (!data.fits(at, 8)) return false;
      m.xx = data.f2dot14(at);
      m.yx = -data.f2dot14(at + 2);
      m.xy = -data.f2dot14(at + 4);
      m.yy = data.f2dot14(at + 6);
      at += 8;
    }
    const bool more = (flags & kMoreComponents) != 0;
    GlyphTransform child = transform.times_linear(m);

    if ((flags & kArgsAreXY) != 0) {
      Point offset{static_cast<float>(arg1) * scale, -static_cast<float>(arg2) * scale};
      if ((flags & kScaledOffset) != 0 && (flags & kUnscaledOffset) == 0) offset = m.apply_linear(offset);
      if ((flags & kRoundXYToGrid) != 0) offset = {std::round(offset.x), std::round(offset.y)};
      const Point moved = transform.apply(offset);
      child.dx = moved.x;
      child.dy = moved.y;
      if (!build_glyf_outline(component, scale, child, depth + 1, scratch, collect_points || more, use_my_metrics))
        return false;
    } else {
      const std::size_t first_segment = scratch.segments.size();
      const std::size_t first_point = scratch.collected.size();
      if (!build_glyf_outline(component, scale, child, depth + 1, scratch, true, use_my_metrics)) return false;
      const std::uint64_t parent_point = base + static_cast<std::uint64_t>(arg1 < 0 ? 0 : arg1);
      const std::uint64_t own_point = first_point + static_cast<std::uint64_t>(arg2 < 0 ? 0 : arg2);
      if (parent_point < first_point && own_point < scratch.collected.size()) {
        Point d{scratch.collected[parent_point].x - scratch.collected[own_point].x,
                scratch.collected[parent_point].y - scratch.collected[own_point].y};
        if ((flags & kRoundXYToGrid) != 0) d = {std::round(d.x), std::round(d.y)};
        for (std::size_t i = first_segment; i < scratch.segments.size(); ++i) {
          auto& s = scratch.segments[i];
          s.x0 += d.x;
          s.y0 += d.y;
          s.x1 += d.x;
          s.y1 += d.y;
        }
        for (std::size_t i = first_point; i < scratch.collected.size(); ++i) {
          scratch.collected[i].x += d.x;
          scratch.collected[i].y += d.y;
        }
      }
      // Later components may match against these points too, so they stay
      // while more follow.
      if (!collect_points && !more) scratch.collected.resize(base);
    }
    if (!more) break;
  }
  if (!collect_points) scratch.collected.resize(base);
  return true;
}

}  // namespace welmo_text::font_face
