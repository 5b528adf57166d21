// Glyph outlines: curve flattening, TrueType simple and composite glyphs
// (glyph_outlines.ttf) and the Type 2 charstring interpreter
// (cff_charstrings.otf and assembled charstrings). At size 1000 one font
// unit of the fixtures is one pixel, y downwards.
#include "welmo-text/glyph_outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "charstring_asm.hpp"
#include "font_fixture.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/raster.hpp"
#include "welmo-text/font_face.hpp"

namespace glyph_outline_test {

namespace ff = welmo_text::font_face;
namespace go = welmo_text::glyph_outline;
using go::GlyphScratch;
using go::OutlineSegment;
using go::Point;

ff::FontFace load_face(const char* name) {
  auto face = ff::FontFace::parse(font_fixture::load(name).bytes, 0);
  if (!face) throw std::runtime_error(std::string("fixture does not parse: ") + name);
  return std::move(*face);
}

struct Box {
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
};

Box bounds(const std::vector<OutlineSegment>& segments, std::size_t from = 0,
           std::size_t to = static_cast<std::size_t>(-1)) {
  Box b;
  for (std::size_t i = from; i < std::min(to, segments.size()); ++i) {
    const auto& s = segments[i];
    b.min_x = std::min({b.min_x, s.x0, s.x1});
    b.max_x = std::max({b.max_x, s.x0, s.x1});
    b.min_y = std::min({b.min_y, s.y0, s.y1});
    b.max_y = std::max({b.max_y, s.y0, s.y1});
  }
  return b;
}

// Each segment starts where the one before ended, and the last ends where the
// first started.
bool closed_chain(const std::vector<OutlineSegment>& s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto& next = s[(i + 1) % s.size()];
    if (std::fabs(s[i].x1 - next.x0) > 1e-3f || std::fabs(s[i].y1 - next.y0) > 1e-3f) return false;
  }
  return true;
}

bool has_vertex(const std::vector<OutlineSegment>& s, Point p) {
  return std::any_of(s.begin(), s.end(), [&](const OutlineSegment& g) {
    return std::fabs(g.x0 - p.x) < 1e-3f && std::fabs(g.y0 - p.y) < 1e-3f;
  });
}

TEST(GlyphOutlineFlatten, CurvesStayWithinTheToleranceAndTheDepthLimit) {
  struct Case {
    const char* name;
    bool cubic;
    Point p0, p1, p2, p3;
  };
  const Case cases[] = {
      {"quadratic arc", false, {0, 0}, {50, 80}, {100, 0}, {}},
      {"small quadratic", false, {0, 0}, {1, 1}, {2, 0}, {}},
      {"cubic s-bend", true, {0, 0}, {100, 200}, {0, 200}, {100, 0}},
      {"cubic loop", true, {0, 0}, {300, 300}, {-200, 300}, {100, 0}},
      {"cubic with coincident ends", true, {10, 10}, {60, 90}, {-40, 90}, {10, 10}},
  };
  for (const Case& c : cases) {
    auto scratch = GlyphScratch::make();
    const bool ok = c.cubic ? go::flatten_cubic(c.p0, c.p1, c.p2, c.p3, 0, scratch)
                            : go::flatten_quadratic(c.p0, c.p1, c.p2, 0, scratch);
    ASSERT_TRUE(ok) << c.name;
    const auto& s = scratch.segments;
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_LE(s.size(), 256u) << c.name;
    const Point end = c.cubic ? c.p3 : c.p2;
    EXPECT_EQ((Point{s.front().x0, s.front().y0}), c.p0) << c.name;
    EXPECT_EQ((Point{s.back().x1, s.back().y1}), end) << c.name;
    for (std::size_t i = 1; i < s.size(); ++i)
      EXPECT_TRUE(s[i - 1].x1 == s[i].x0 && s[i - 1].y1 == s[i].y0) << c.name << " at " << i;
    // Every segment's midpoint lies near the curve.
    const auto at = [&](float t) {
      const float u = 1 - t;
      if (!c.cubic) return Point{u * u * c.p0.x + 2 * u * t * c.p1.x + t * t * c.p2.x,
                                 u * u * c.p0.y + 2 * u * t * c.p1.y + t * t * c.p2.y};
      return Point{u * u * u * c.p0.x + 3 * u * u * t * c.p1.x + 3 * u * t * t * c.p2.x + t * t * t * c.p3.x,
                   u * u * u * c.p0.y + 3 * u * u * t * c.p1.y + 3 * u * t * t * c.p2.y + t * t * t * c.p3.y};
    };
    float worst = 0;
    for (const auto& g : s) {
      const Point m{(g.x0 + g.x1) / 2, (g.y0 + g.y1) / 2};
      float best = INFINITY;
      for (int k = 0; k <= 20000; ++k) {
        const Point p = at(static_cast<float>(k) / 20000);
        best = std::min(best, std::hypot(p.x - m.x, p.y - m.y));
      }
      worst = std::max(worst, best);
    }
    EXPECT_LE(worst, c.cubic ? 0.15f : 0.13f) << c.name;
  }
  // A curve far larger than any glyph is split down to the depth limit only.
  auto scratch = GlyphScratch::make();
  ASSERT_TRUE(go::flatten_quadratic({0, 0}, {5e6f, 5e6f}, {1e7f, 0}, 0, scratch));
  EXPECT_EQ(scratch.segments.size(), 256u);
  scratch.segments.clear();
  ASSERT_TRUE(go::flatten_cubic({0, 0}, {5e6f, 5e6f}, {-5e6f, 5e6f}, {1e7f, 0}, 6, scratch));
  EXPECT_EQ(scratch.segments.size(), 4u) << "splitting starts at the given depth";
}

struct Outline {
  bool ok = false;
  std::vector<OutlineSegment> segments;
  std::vector<Point> collected;
  go::UseMyMetrics use_my_metrics;
};

Outline glyf_outline(const ff::FontFace& face, std::uint16_t glyph, float scale, bool collect = false) {
  auto scratch = GlyphScratch::make();
  Outline out;
  out.ok = face.build_glyf_outline(glyph, scale, {}, 0, scratch, collect, out.use_my_metrics);
  out.segments = scratch.segments;
  out.collected = scratch.collected;
  return out;
}

// Glyph ids of glyph_outlines.ttf.
enum : std::uint16_t {
  kSquare = 1, kOffCurve = 2, kMarker = 3, kMatched = 4, kLevel0 = 5, kWide = 13, kOwnMetrics = 14,
  kTransformed = 15, kEmpty = 16, kOffsets = 19, kFanout = 20
};

TEST(GlyphOutlineGlyf, SimpleGlyphsBecomeClosedContoursInPixelSpace) {
  const auto face = load_face("glyph_outlines.ttf");
  const auto square = glyf_outline(face, kSquare, 0.01f, true);
  ASSERT_TRUE(square.ok);
  ASSERT_EQ(square.segments.size(), 4u);
  EXPECT_TRUE(closed_chain(square.segments));
  EXPECT_EQ(square.segments[0], (OutlineSegment{0, 0, 0, -10}));  // (0,0) -> (0,1000) in font units, y flipped
  ASSERT_EQ(square.collected.size(), 4u);
  EXPECT_EQ(square.collected[2], (Point{10, -10}));

  // Four off-curve points: a closed chain of curves through their midpoints,
  // which never touches the control points themselves.
  const auto off = glyf_outline(face, kOffCurve, 1);
  ASSERT_TRUE(off.ok);
  EXPECT_GT(off.segments.size(), 8u);
  EXPECT_TRUE(closed_chain(off.segments));
  for (const Point mid : {Point{250, -750}, Point{750, -750}, Point{750, -250}, Point{250, -250}})
    EXPECT_TRUE(has_vertex(off.segments, mid)) << mid.x << "," << mid.y;
  const Box b = bounds(off.segments);
  EXPECT_GT(b.min_x, 0);
  EXPECT_LT(b.max_x, 1000);

  // Head flags bit 1: x is shifted by the left side bearing minus xMin.
  const auto bearing = glyf_outline(face, 22, 1);
  ASSERT_TRUE(bearing.ok);
  EXPECT_FLOAT_EQ(bounds(bearing.segments).min_x, 300);
  EXPECT_FLOAT_EQ(bounds(bearing.segments).max_x, 800);

  const auto empty = glyf_outline(face, kEmpty, 1);
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_FALSE(glyf_outline(face, 0xFFFF, 1).ok) << "glyph id beyond the glyph count";
}

TEST(GlyphOutlineGlyf, CompositesPlaceTheirComponents) {
  const auto face = load_face("glyph_outlines.ttf");

  // The marker's point 0 lands on the square's point 2, (1000, 1000).
  const auto matched = glyf_outline(face, kMatched, 1);
  ASSERT_TRUE(matched.ok);
  ASSERT_EQ(matched.segments.size(), 8u);
  const Box marker = bounds(matched.segments, 4);
  EXPECT_FLOAT_EQ(marker.min_x, 1000);
  EXPECT_FLOAT_EQ(marker.max_x, 1100);
  EXPECT_FLOAT_EQ(marker.min_y, -1100);
  EXPECT_FLOAT_EQ(marker.max_y, -1000);
  EXPECT_TRUE(matched.collected.empty()) << "points are not kept for a caller that does not collect";
  const auto collected = glyf_outline(face, kMatched, 1, true);
  ASSERT_EQ(collected.collected.size(), 8u);
  EXPECT_EQ(collected.collected[2], collected.collected[4]);

  // Level k draws a square 1100 k right; squares at component depth 7 and
  // the level below are left out without failing the glyph.
  const auto nested = glyf_outline(face, kLevel0, 1);
  ASSERT_TRUE(nested.ok);
  EXPECT_EQ(nested.segments.size(), 6u * 4u);
  EXPECT_FLOAT_EQ(bounds(nested.segments).max_x, 5 * 1100 + 1000);
  const auto level2 = glyf_outline(face, kLevel0 + 2, 1);
  EXPECT_FLOAT_EQ(bounds(level2.segments).max_x, 7 * 1100 + 1000) << "nesting counts from the glyph asked for";

  const auto own = glyf_outline(face, kOwnMetrics, 1);
  ASSERT_TRUE(own.ok);
  EXPECT_TRUE(own.use_my_metrics.set);
  EXPECT_EQ(own.use_my_metrics.glyph, kWide);
  EXPECT_FALSE(glyf_outline(face, kMatched, 1).use_my_metrics.set);

  // A scaled offset goes through the component matrix; a rounded one is
  // rounded in pixels after scaling.
  const auto offsets = glyf_outline(face, kOffsets, 0.1f);
  ASSERT_TRUE(offsets.ok);
  ASSERT_EQ(offsets.segments.size(), 8u);
  const Box scaled = bounds(offsets.segments, 0, 4), rounded = bounds(offsets.segments, 4);
  EXPECT_NEAR(scaled.min_x, 1001 * 0.1f * 0.5f, 1e-3);
  EXPECT_NEAR(scaled.max_x - scaled.min_x, 5, 1e-3);
  EXPECT_FLOAT_EQ(rounded.min_x, 200);
  EXPECT_FLOAT_EQ(rounded.max_y, 0);
  EXPECT_FLOAT_EQ(rounded.min_y, -10);

  // The 2 x 2 matrix [0.5 0.25; 0 1] shears the square: y' = 0.25 x + y.
  const auto sheared = glyf_outline(face, kTransformed, 1);
  ASSERT_TRUE(sheared.ok);
  const Box shear = bounds(sheared.segments, 0, 4);
  EXPECT_FLOAT_EQ(shear.max_x, 500);
  EXPECT_FLOAT_EQ(shear.min_y, -1250);
}

// Rewrites bytes of one glyph of glyph_outlines.ttf and reports whether the
// face still outlines it (within the budget and bounds either way).
class DamagedGlyf : public ::testing::Test {
 protected:
  font_fixture::Font font = font_fixture::load("glyph_outlines.ttf");

  std::uint64_t glyph_start(std::uint16_t glyph) const {
    const auto loca = font.table("loca"), glyf = font.table("glyf");
    const auto& b = font.bytes;
    const bool long_loca = oslayer::bytes::load_be16(b.data() + font.table("head").offset + 50) == 1;
    const std::uint64_t off = long_loca ? oslayer::bytes::load_be32(b.data() + loca.offset + 4 * glyph)
                                        : 2u * oslayer::bytes::load_be16(b.data() + loca.offset + 2 * glyph);
    return glyf.offset + off;
  }
  std::optional<bool> outline_after(const std::function<void(font_fixture::Buffer&)>& edit, std::uint16_t glyph) {
    auto bytes = font.bytes;
    edit(bytes);
    const auto face = ff::FontFace::parse(bytes, 0);
    if (!face) return std::nullopt;
    auto scratch = GlyphScratch::make();
    go::UseMyMetrics umm;
    const bool ok = face->build_glyf_outline(glyph, 1, {}, 0, scratch, false, umm);
    EXPECT_LE(scratch.segments.size(), go::kMaxOutlineSegments);
    return ok;
  }
};

TEST_F(DamagedGlyf, BrokenGlyphDataFailsTheGlyph) {
  const auto put16 = [](font_fixture::Buffer& b, std::uint64_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  };
  const std::uint64_t square = glyph_start(kSquare), matched = glyph_start(kMatched);
  struct Case {
    const char* name;
    std::function<void(font_fixture::Buffer&)> edit;
    std::uint16_t glyph;
    bool ok;
  };
  const Case cases[] = {
      {"unchanged", [](font_fixture::Buffer&) {}, kSquare, true},
      {"contour end past the point data", [&](font_fixture::Buffer& b) { put16(b, square + 10, 3000); }, kSquare,
       false},
      {"contour ends out of order", [&](font_fixture::Buffer& b) {
         // Two contours claimed, the second ending before the first.
         put16(b, square, 2);
       }, kSquare, false},
      {"instructions longer than the glyph", [&](font_fixture::Buffer& b) { put16(b, square + 12, 0xFFFF); }, kSquare,
       false},
      {"repeat count past the point count", [&](font_fixture::Buffer& b) {
         b[square + 14] = 0x08 | 0x01;  // first flag repeats
         b[square + 15] = 200;
       }, kSquare, false},
      {"component pointing at itself", [&](font_fixture::Buffer& b) { put16(b, matched + 12, kMatched); }, kMatched,
       true},
      {"component beyond the glyph count", [&](font_fixture::Buffer& b) { put16(b, matched + 12, 0x7FFF); }, kMatched,
       false},
  };
  for (const Case& c : cases) {
    const auto result = outline_after(c.edit, c.glyph);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.ok) << c.name;
  }
}

TEST(GlyphOutlineGlyf, SelfReferenceFanOutStaysWithinTheBudget) {
  // Sixteen components that all name the glyph itself: 16^7 visits without
  // a budget.
  const auto face = load_face("glyph_outlines.ttf");
  auto scratch = GlyphScratch::make();
  go::UseMyMetrics umm;
  EXPECT_FALSE(face.build_glyf_outline(kFanout, 1, {}, 0, scratch, false, umm));
  EXPECT_EQ(scratch.operations_left, 0u);
}

TEST(GlyphOutlineDamaged, MutatedOutlinesFailOrDrawWithinTheirLimits) {
  // Random bytes of the glyf and CFF tables overwritten: flags, point
  // counts, component indices and matrices, charstring operators and
  // operands. Every glyph then fails or renders inside its limits (the
  // sanitizers of the test build watch the reads).
  // The glyphs that spend their whole budget by design are left out, to keep
  // the test fast; the budget has its own cases.
  struct Font {
    const char* name;
    const char* tag;
    std::uint16_t spender;
  };
  std::uint64_t seed = 0x6A7F;
  for (const auto& [name, tag, spender] : {Font{"glyph_outlines.ttf", "glyf", 20}, Font{"cff_charstrings.otf", "CFF ", 9}}) {
    const auto font = font_fixture::load(name);
    const auto table = font.table(tag);
    auto scratch = GlyphScratch::make();
    int drawn = 0, failed = 0;
    for (int round = 0; round < 150; ++round) {
      auto bytes = font.bytes;
      const int edits = 1 + static_cast<int>(vesk_testing::splitmix64(seed) % 6);
      for (int e = 0; e < edits; ++e) {
        const std::uint64_t r = vesk_testing::splitmix64(seed);
        bytes[table.offset + r % table.length] = static_cast<std::uint8_t>(r >> 32);
      }
      const auto face = ff::FontFace::parse(bytes, 0);
      if (!face) continue;
      for (std::uint16_t g = 1; g < face->metrics().glyph_count; ++g)
        for (const float size : {16.0f, 100.0f}) {
          if (g == spender) continue;
          const auto out = face->render_glyph(g, size, 1, scratch);
          out ? ++drawn : ++failed;
          ASSERT_LE(scratch.segments.size(), go::kMaxOutlineSegments);
          if (!out || out->kind != welmo_text::raster::RasterKind::Coverage) continue;
          ASSERT_LE(out->width, welmo_text::raster::kMaxGlyphSide);
          ASSERT_LE(out->height, welmo_text::raster::kMaxGlyphSide);
          ASSERT_EQ(out->bitmap.size(), std::size_t{out->width} * out->height);
        }
    }
    EXPECT_GT(drawn, 0) << name;
    EXPECT_GT(failed, 0) << name;
  }
}

// --- CFF --------------------------------------------------------------------

enum : std::uint16_t {
  kBox = 1, kDepth10, kDepth11, kHintmask8, kHintmask9, kRandom, kNoEndchar, kHmovetoWidth, kSubrStorm, kStack48,
  kStack49, kFlex
};

struct CffOutline {
  bool ok = false;
  std::vector<OutlineSegment> segments;
  std::uint64_t operations_left = 0;
};

CffOutline cff_outline(const ff::FontFace& face, std::uint16_t glyph) {
  auto scratch = GlyphScratch::make();
  CffOutline out;
  out.ok = face.build_cff_outline(glyph, 1, 0, scratch);
  out.segments = scratch.segments;
  out.operations_left = scratch.operations_left;
  return out;
}

TEST(GlyphOutlineCff, CharstringFixturesDrawOrFail) {
  const auto face = load_face("cff_charstrings.otf");
  const auto box = cff_outline(face, kBox);
  ASSERT_TRUE(box.ok);
  const std::vector<OutlineSegment> expected = {
      {100, -100, 600, -100}, {600, -100, 600, -600}, {600, -600, 100, -600}, {100, -600, 100, -100}};
  EXPECT_EQ(box.segments, expected);

  struct Case {
    const char* name;
    std::uint16_t glyph;
    bool same_as_box;
  };
  for (const Case c : {Case{"ten subroutine levels", kDepth10, true}, Case{"hint mask of 1 byte after 8 stems", kHintmask8, true},
                       Case{"hint mask of 2 bytes after 9 stems", kHintmask9, true},
                       Case{"random is one half", kRandom, true}, Case{"no endchar", kNoEndchar, true},
                       Case{"48 operands", kStack48, false}, Case{"flex family", kFlex, false}}) {
    const auto out = cff_outline(face, c.glyph);
    EXPECT_TRUE(out.ok) << c.name;
    if (c.same_as_box) {
      EXPECT_EQ(out.segments, expected) << c.name;
    } else {
      EXPECT_TRUE(closed_chain(out.segments)) << c.name;
    }
  }
  EXPECT_EQ(cff_outline(face, kRandom).segments, cff_outline(face, kRandom).segments);

  for (const Case c : {Case{"eleven subroutine levels", kDepth11, false}, Case{"49 operands", kStack49, false}})
    EXPECT_FALSE(cff_outline(face, c.glyph).ok) << c.name;
  const auto storm = cff_outline(face, kSubrStorm);
  EXPECT_FALSE(storm.ok) << "a million subroutine calls";
  EXPECT_EQ(storm.operations_left, 0u);

  // hmoveto with two operands before any stem: the first is the width.
  const auto width = cff_outline(face, kHmovetoWidth);
  ASSERT_TRUE(width.ok);
  ASSERT_FALSE(width.segments.empty());
  EXPECT_EQ(width.segments[0], (OutlineSegment{100, 0, 100, -500}));

  EXPECT_FALSE(cff_outline(face, 13).ok) << "no such charstring";
  auto scratch = GlyphScratch::make();
  EXPECT_FALSE(load_face("glyph_outlines.ttf").build_cff_outline(1, 1, 0, scratch)) << "a TrueType face has no charstrings";
}

TEST(GlyphOutlineCff, LocalSubrsComeFromTheGlyphsFontDict) {
  const auto face = load_face("cff_cid_outlines.otf");
  for (std::uint16_t g = 0; g < 9; ++g) {
    const bool font_dict_0 = g < 2 || g >= 5;
    EXPECT_EQ(cff_outline(face, g).ok, font_dict_0) << "glyph " << g;
  }
  EXPECT_EQ(cff_outline(face, 0).segments, cff_outline(load_face("cff_charstrings.otf"), kBox).segments);
}

// Runs an assembled charstring with no subroutines at scale 1.
struct CharstringRun {
  bool ok = false;
  go::CharstringState state;
  std::vector<OutlineSegment> segments;
};

CharstringRun run(const std::string& text) {
  // The state keeps pointers to both, so they outlive the call.
  static GlyphScratch scratch = GlyphScratch::make();
  static std::vector<std::uint8_t> bytes;
  bytes = charstring_asm::assemble(text);
  scratch.begin_glyph();
  scratch.stack.clear();
  CharstringRun r;
  r.state.font = bytes;
  r.state.scratch = &scratch;
  r.ok = r.state.run(0, bytes.size(), 0) && r.state.close_path();
  r.segments = scratch.segments;
  return r;
}

TEST(GlyphOutlineCff, OperatorsComputeAndDraw) {
  // Each value ends up as the x of an rmoveto.
  struct Case {
    const char* expression;
    float x;
  };
  const Case cases[] = {
      {"108", 108},        {"-108", -108},       {"1131", 1131},       {"4660", 4660},      {"1.5", 1.5f},
      {"7 3 sub", 4},      {"7 2 div", 3.5f},    {"1 0 div", 0},       {"3 neg", -3},       {"-4 abs", 4},
      {"2 3 mul", 6},      {"16 sqrt", 4},       {"-16 sqrt", 0},      {"5 5 eq", 1},       {"5 6 eq", 0},
      {"1 0 and", 0},      {"1 2 and", 1},       {"1 0 or", 1},        {"0 0 or", 0},       {"0 not", 1},
      {"3 not", 0},        {"1 2 3 4 ifelse", 1}, {"1 2 4 3 ifelse", 2}, {"9 8 drop", 9},   {"9 dup add", 18},
      {"1 2 exch sub", 1}, {"11 0 put 0 get", 11}, {"11 40 put 40 get", 0}, {"11 31 put 31 get", 11},
      {"5 6 7 1 index add add add", 24}, {"5 6 -1 index add add", 17}, {"5 6 9 index add add", 16},
      {"0 index", 0},      {"1 2 3 3 1 roll sub sub", 4}, {"1 2 3 3 -1 roll sub sub", 0},
      {"1 2 3 3 4 roll sub sub", 4}, {"1 2 5 1 roll sub", -1}, {"1 2 0 1 roll sub", -1},
      {"random", 0.5f},    {"5 x:00 x:02", 5},   {"5 x:0c08 7", 7},    {"5 dotsection", 5},
  };
  for (const Case& c : cases) {
    const CharstringRun r = run(std::string(c.expression) + " 0 rmoveto endchar");
    EXPECT_TRUE(r.ok) << c.expression;
    EXPECT_FLOAT_EQ(r.state.start_x, c.x) << c.expression;
  }
  // Overflow to infinity and back to NaN: the interpreter runs on, the
  // rasteriser refuses the non-finite outline.
  const CharstringRun nan = run("30000 dup mul dup mul dup mul dup mul dup sub 0 rmoveto 10 10 rlineto");
  EXPECT_TRUE(nan.ok);
  {
    auto scratch = GlyphScratch::make();
    scratch.segments = nan.segments;
    welmo_text::raster::RasterGlyph out;
    EXPECT_FALSE(welmo_text::raster::rasterize_segments(scratch, 0, out));
  }
  for (const char* broken : {"add", "1 add", "1 2 3 ifelse", "drop", "x:ff0001", "x:1c00", "x:f7", "rmoveto",
                             "1 rmoveto", "hmoveto", "1 callsubr", "1 callgsubr", "x:0c"})
    EXPECT_FALSE(run(broken).ok) << broken;

  struct Drawing {
    const char* charstring;
    std::vector<OutlineSegment> segments;
  };
  const Drawing drawings[] = {
      {"10 20 rmoveto 5 hlineto", {{10, -20, 15, -20}, {15, -20, 10, -20}}},
      {"5 vlineto 3 -5 rlineto", {{0, 0, 0, -5}, {0, -5, 3, 0}, {3, 0, 0, 0}}},
      {"1 2 3 hlineto", {{0, 0, 1, 0}, {1, 0, 1, -2}, {1, -2, 4, -2}, {4, -2, 0, 0}}},
      {"1 2 vlineto", {{0, 0, 0, -1}, {0, -1, 2, -1}, {2, -1, 0, 0}}},
      // A moveto closes the open subpath first.
      // The moves stay relative to the last point drawn, not the closed start.
      {"10 hlineto 50 50 rmoveto 10 vlineto",
       {{0, 0, 10, 0}, {10, 0, 0, 0}, {60, -50, 60, -60}, {60, -60, 60, -50}}},
      // A line for which too few operands remain is not drawn.
      {"10 0 7 rlineto", {{0, 0, 10, 0}, {10, 0, 0, 0}}},
      // Three stems as hint arguments of hintmask: one mask byte.
      {"1 2 3 4 5 6 hintmask x:f7 10 hlineto", {{0, 0, 10, 0}, {10, 0, 0, 0}}},
      // A width before the stems: odd count; the later rmoveto's two operands are both moves.
      {"9 1 2 hstem 3 4 rmoveto 1 hlineto", {{3, -4, 4, -4}, {4, -4, 3, -4}}},
  };
  for (const Drawing& d : drawings) {
    const CharstringRun r = run(d.charstring);
    EXPECT_TRUE(r.ok) << d.charstring;
    EXPECT_EQ(r.segments, d.segments) << d.charstring;
  }

  // The curve operators end where the format puts their end points.
  struct Curve {
    const char* charstring;
    Point end;
  };
  const Curve curves[] = {
      {"10 20 30 40 50 60 rrcurveto", {90, -120}},
      {"10 20 30 40 hhcurveto", {70, -30}},     // dx1 dx2 dy2 dx3
      {"5 10 20 30 40 hhcurveto", {70, -35}},   // dy1 first
      {"10 20 30 40 vvcurveto", {20, -80}},     // dy1 dx2 dy2 dy3
      {"5 10 20 30 40 vvcurveto", {25, -80}},   // dx1 first
      {"10 20 30 40 hvcurveto", {30, -70}},     // dx1 dx2 dy2 dy3
      {"10 20 30 40 50 hvcurveto", {80, -70}},  // with the last dx
      {"10 20 30 40 vhcurveto", {60, -40}},     // dy1 dx2 dy2 dx3
      {"10 20 30 40 1 2 3 4 hvcurveto", {36, -74}},
      {"1 1 1 1 1 1 5 7 rcurveline", {8, -10}},
      {"5 7 1 1 1 1 1 1 rlinecurve", {8, -10}},
  };
  for (const Curve& c : curves) {
    const CharstringRun r = run(std::string(c.charstring));
    ASSERT_TRUE(r.ok) << c.charstring;
    ASSERT_GE(r.segments.size(), 2u) << c.charstring;
    const auto& closing = r.segments.back();
    EXPECT_NEAR(closing.x0, c.end.x, 1e-3) << c.charstring;
    EXPECT_NEAR(closing.y0, c.end.y, 1e-3) << c.charstring;
  }
}

}  // namespace glyph_outline_test
