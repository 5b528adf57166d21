#pragma once
// The outline model every glyph source draws into before rasterisation: a
// flat list of directed line segments in pixel space (origin on the
// baseline, x right, y down), the affine transform composite glyphs nest,
// the reusable scratch buffers of one glyph at a time, and curve flattening
// with fixed tolerances, so that the rasteriser only ever sees lines.
//
// Outline data is outside input. Besides the depth bounds of composites
// (kMaxCompositeDepth) and subroutines (kMaxSubrDepth), every glyph runs on
// a budget of kMaxOutlineOperations: each point read, component record,
// charstring number and operator (subroutine calls included) and segment
// made costs one, and the rasteriser charges for the pixels it resolves. A
// colour glyph's layers share one budget. Past it, past kMaxOutlineSegments
// segments or past kMaxCharstringStack operands the glyph fails like a
// broken one. Composites may name the same component many times at every
// level, and subroutines may call each other many times, so the depth bounds
// alone would allow exponential work.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace welmo_text::font_face {
struct CffIndex;
}

namespace welmo_text::glyph_outline {

inline constexpr std::uint32_t kMaxCompositeDepth = 7;  // this depth and deeper draw nothing
inline constexpr std::uint32_t kMaxSubrDepth = 10;
inline constexpr std::uint32_t kMaxFlattenDepth = 8;
inline constexpr std::uint64_t kMaxOutlineOperations = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxOutlineSegments = std::uint64_t{1} << 18;
inline constexpr std::size_t kMaxCharstringStack = 48;
inline constexpr std::size_t kTransientArraySize = 32;

// Flatness tolerances in pixels.
inline constexpr float kQuadraticTolerance = 0.12f;
inline constexpr float kCubicTolerance = 0.14f;

struct Point {
  float x = 0;
  float y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// One line segment, directed from (x0, y0) to (x1, y1); the direction carries
// the winding the rasteriser accumulates.
struct OutlineSegment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  friend bool operator==(const OutlineSegment&, const OutlineSegment&) = default;
};

// (a, b) -> (xx a + xy b + dx, yx a + yy b + dy).
struct GlyphTransform {
  float xx = 1, yx = 0, xy = 0, yy = 1, dx = 0, dy = 0;

  [[nodiscard]] Point apply(Point p) const { return {xx * p.x + xy * p.y + dx, yx * p.x + yy * p.y + dy}; }
  [[nodiscard]] Point apply_linear(Point p) const { return {xx * p.x + xy * p.y, yx * p.x + yy * p.y}; }
  // This transform after `inner` (inner's linear part first), keeping this
  // translation.
  [[nodiscard]] GlyphTransform times_linear(const GlyphTransform& inner) const {
    return {xx * inner.xx + xy * inner.yx, yx * inner.xx + yy * inner.yx, xx * inner.xy + xy * inner.yy,
            yx * inner.xy + yy * inner.yy, dx,                            dy};
  }
  [[nodiscard]] static GlyphTransform shifted(float x_offset) { return {1, 0, 0, 1, x_offset, 0}; }

  friend bool operator==(const GlyphTransform&, const GlyphTransform&) = default;
};

struct ContourPoint {
  float x = 0, y = 0;
  bool on_curve = false;
};

// Set by the first component of a composite that carries USE_MY_METRICS.
struct UseMyMetrics {
  bool set = false;
  std::uint16_t glyph = 0;
};

// The reusable buffers in which one glyph at a time is outlined and
// rasterised. Each glyph clears what it uses; capacity stays, so that once
// warm a glyph allocates nothing but its result bitmap.
struct GlyphScratch {
  std::vector<OutlineSegment> segments;
  std::vector<std::uint64_t> contour_ends;
  std::vector<std::uint8_t> flags;
  std::vector<std::int32_t> xs, ys;
  std::vector<ContourPoint> contour;
  std::vector<Point> collected;
  std::vector<float> area, cover;
  std::vector<float> stack;
  std::vector<float> deltas_x, deltas_y;
  // What is left of the current glyph's budget; begin_glyph refills it.
  std::uint64_t operations_left = kMaxOutlineOperations;

  [[nodiscard]] static GlyphScratch make();

  // Clears the segment and collected-point lists and refills the budget;
  // every glyph (a colour glyph once for all its layers) starts with it.
  void begin_glyph() {
    segments.clear();
    collected.clear();
    operations_left = kMaxOutlineOperations;
  }
  // Takes `n` operations from the budget; false once it is spent.
  [[nodiscard]] bool spend(std::uint64_t n) {
    if (n > operations_left) {
      operations_left = 0;
      return false;
    }
    operations_left -= n;
    return true;
  }
  // Appends a segment; false once the segment cap or the budget is spent.
  [[nodiscard]] bool add_segment(Point a, Point b) {
    if (segments.size() >= kMaxOutlineSegments || !spend(1)) return false;
    segments.push_back({a.x, a.y, b.x, b.y});
    return true;
  }
};

// Appends the curve as line segments, splitting at t = 1/2 until each piece
// is within the tolerance of its chord or `depth` reaches kMaxFlattenDepth,
// so one curve gives at most 256 segments. False once the scratch's segment
// budget is spent.
[[nodiscard]] bool flatten_quadratic(Point p0, Point p1, Point p2, std::uint32_t depth, GlyphScratch& scratch);
[[nodiscard]] bool flatten_cubic(Point p0, Point p1, Point p2, Point p3, std::uint32_t depth,
                                 GlyphScratch& scratch);

// The Type 2 charstring interpreter's state for one glyph. Points are kept
// in font units, relative moves summed, and go to pixel space as
// (x * scale + x_offset, -y * scale). Hints are not applied: stems are only
// counted so that hint masks can be stepped over.
struct CharstringState {
  std::span<const std::uint8_t> font;
  std::optional<font_face::CffIndex> const* local_subrs = nullptr;
  font_face::CffIndex const* global_subrs = nullptr;
  GlyphScratch* scratch = nullptr;  // segments, operand stack and budget
  float scale = 1;
  float x_offset = 0;
  float transient[kTransientArraySize] = {};
  std::uint64_t stems = 0;
  bool width_seen = false;
  bool path_open = false;
  bool ended = false;  // endchar ran
  float x = 0, y = 0;
  float start_x = 0, start_y = 0;

  // Interprets the charstring (or subroutine) at [begin, end) of the font
  // bytes; `depth` is the subroutine depth, 0 for the glyph's own charstring.
  [[nodiscard]] bool run(std::uint64_t begin, std::uint64_t end, std::uint32_t depth);
  // Adds the closing segment of an open subpath.
  [[nodiscard]] bool close_path();
};

}  // namespace welmo_text::glyph_outline
