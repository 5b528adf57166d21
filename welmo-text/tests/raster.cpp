// The coverage rasteriser over hand-made segments, and the face's render
// entry points over glyph_outlines.ttf (TrueType, with COLR layers),
// cff_charstrings.otf and colour_bitmaps.ttf.
#include "welmo-text/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "font_fixture.hpp"
#include "welmo-text/font_face.hpp"

namespace raster_test {

namespace ff = welmo_text::font_face;
namespace go = welmo_text::glyph_outline;
namespace raster = welmo_text::raster;
using go::GlyphScratch;
using go::Point;
using raster::RasterGlyph;
using raster::RasterKind;

ff::FontFace load_face(const char* name) {
  auto face = ff::FontFace::parse(font_fixture::load(name).bytes, 0);
  if (!face) throw std::runtime_error(std::string("fixture does not parse: ") + name);
  return std::move(*face);
}

// A rectangle contour, clockwise on screen when `clockwise`.
void rectangle(GlyphScratch& s, float x0, float y0, float x1, float y1, bool clockwise = true) {
  const Point a{x0, y0}, b{x1, y0}, c{x1, y1}, d{x0, y1};
  if (clockwise) {
    (void)s.add_segment(a, b), (void)s.add_segment(b, c), (void)s.add_segment(c, d), (void)s.add_segment(d, a);
  } else {
    (void)s.add_segment(a, d), (void)s.add_segment(d, c), (void)s.add_segment(c, b), (void)s.add_segment(b, a);
  }
}

std::optional<RasterGlyph> rasterize(GlyphScratch& s) {
  RasterGlyph out;
  if (!raster::rasterize_segments(s, 7, out)) return std::nullopt;
  return out;
}

std::uint32_t sum(const RasterGlyph& g) {
  std::uint32_t total = 0;
  for (const std::uint8_t v : g.bitmap) total += v;
  return total;
}

TEST(Raster, SegmentsAccumulateToExactCoverage) {
  auto s = GlyphScratch::make();

  rectangle(s, 0, 0, 10, 10);
  auto square = rasterize(s);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->width, 10u);
  EXPECT_EQ(square->height, 10u);
  EXPECT_EQ(square->left, 0);
  EXPECT_EQ(square->top, 0);
  EXPECT_EQ(square->advance, 7);
  EXPECT_EQ(square->bitmap, std::vector<std::uint8_t>(100, 255));

  // Sub-pixel index 2 shifts by half a pixel: 11 columns, half covered at
  // both ends (127.5 rounds up).
  s.segments.clear();
  const float shift = raster::subpixel_offset(2);
  rectangle(s, shift, 0, 10 + shift, 10);
  const auto shifted = rasterize(s);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->width, 11u);
  EXPECT_EQ(shifted->height, 10u);
  for (std::uint32_t r = 0; r < 10; ++r) {
    EXPECT_EQ(shifted->bitmap[r * 11], 128) << r;
    EXPECT_EQ(shifted->bitmap[r * 11 + 10], 128) << r;
    EXPECT_EQ(shifted->bitmap[r * 11 + 5], 255) << r;
  }
  EXPECT_EQ(raster::subpixel_offset(9), 0.75f) << "indices above 3 count as 3";

  // The direction does not matter for a single contour.
  s.segments.clear();
  rectangle(s, 0, 0, 10, 10, false);
  EXPECT_EQ(rasterize(s)->bitmap, square->bitmap);

  // Overlap: same direction saturates, opposite directions cancel.
  s.segments.clear();
  rectangle(s, 0, 0, 10, 10);
  rectangle(s, 5, 0, 15, 10);
  const auto same = rasterize(s);
  ASSERT_EQ(same->width, 15u);
  EXPECT_EQ(same->bitmap, std::vector<std::uint8_t>(150, 255));
  s.segments.clear();
  rectangle(s, 0, 0, 10, 10);
  rectangle(s, 5, 0, 15, 10, false);
  const auto opposite = rasterize(s);
  for (std::uint32_t r = 0; r < 10; ++r)
    for (std::uint32_t c = 0; c < 15; ++c) EXPECT_EQ(opposite->bitmap[r * 15 + c], c < 5 || c >= 10 ? 255 : 0);

  // A triangle's coverage integrates to its area: half of 8 x 8 pixels.
  s.segments.clear();
  (void)s.add_segment({0.3f, 0.3f}, {8.3f, 0.3f});
  (void)s.add_segment({8.3f, 0.3f}, {0.3f, 8.3f});
  (void)s.add_segment({0.3f, 8.3f}, {0.3f, 0.3f});
  const auto triangle = rasterize(s);
  ASSERT_TRUE(triangle);
  EXPECT_EQ(triangle->width, 9u);
  EXPECT_NEAR(sum(*triangle) / 255.0, 32.0, 0.2);

  // Placement: left and top from the floor of the smallest coordinates.
  s.segments.clear();
  rectangle(s, -3.5f, -12.25f, 2, -2);
  const auto placed = rasterize(s);
  EXPECT_EQ(placed->left, -4);
  EXPECT_EQ(placed->top, 13);
  EXPECT_EQ(placed->width, 6u);
  EXPECT_EQ(placed->height, 11u);

  // Taller and wider than 512: cut to the top left 512 x 512.
  s.segments.clear();
  rectangle(s, 0, 0, 600, 700);
  const auto big = rasterize(s);
  EXPECT_EQ(big->width, 512u);
  EXPECT_EQ(big->height, 512u);
  EXPECT_EQ(sum(*big), 512u * 512u * 255u) << "the kept part is fully covered";

  // No area: an empty glyph with the advance. Horizontal only, or a line.
  s.segments.clear();
  (void)s.add_segment({0, 5}, {10, 5});
  const auto flat = rasterize(s);
  ASSERT_TRUE(flat);
  EXPECT_EQ(*flat, RasterGlyph::empty(7));
  s.segments.clear();
  EXPECT_EQ(*rasterize(s), RasterGlyph::empty(7));

  // A non-finite coordinate: no glyph.
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    s.segments.clear();
    rectangle(s, 0, 0, 10, 10);
    (void)s.add_segment({bad, 0}, {1, 1});
    EXPECT_FALSE(rasterize(s)) << bad;
  }
  // Far-off but finite coordinates saturate instead of overflowing.
  s.segments.clear();
  rectangle(s, -3e38f, -3e38f, 3e38f, 3e38f);
  const auto huge = rasterize(s);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->width, 512u);
  EXPECT_EQ(huge->bitmap, std::vector<std::uint8_t>(512 * 512, 255)) << "the top left corner is inside";
  s.segments.clear();
  (void)s.add_segment({0, 0}, {3e38f, 1e-3f});
  (void)s.add_segment({3e38f, 1e-3f}, {-3e38f, 20});
  (void)s.add_segment({-3e38f, 20}, {0, 0});
  const auto sliver = rasterize(s);  // slopes that would overflow without the pull-in
  ASSERT_TRUE(sliver);
  EXPECT_EQ(sliver->width, 512u);
  EXPECT_EQ(sliver->height, 20u);
}

// Glyph ids and characters of glyph_outlines.ttf; one font unit is a pixel
// at size 1000.
enum : std::uint16_t { kSquare = 1, kMarker = 3, kWide = 13, kOwnMetrics = 14, kColourBlank = 17, kColourTwo = 18 };

TEST(Raster, RenderingCharactersAndGlyphs) {
  const auto face = load_face("glyph_outlines.ttf");
  auto scratch = GlyphScratch::make();

  const auto a = face.render_char('A', 10, 0, scratch);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, RasterKind::Coverage);
  EXPECT_EQ(a->width, 10u);
  EXPECT_EQ(a->height, 10u);
  EXPECT_EQ(a->top, 10);
  EXPECT_EQ(a->left, 0);
  EXPECT_FLOAT_EQ(a->advance, 10);
  EXPECT_EQ(a->bitmap, std::vector<std::uint8_t>(100, 255));
  EXPECT_EQ(*face.render_glyph(kSquare, 10, 0, scratch), *a);

  // Sizes below 6 render at 6.
  EXPECT_EQ(*face.render_glyph(kSquare, 3, 0, scratch), *face.render_glyph(kSquare, 6, 0, scratch));
  EXPECT_EQ(face.render_glyph(kSquare, 3, 0, scratch)->width, 6u);

  // Taller than 512 pixels: the top 512 rows.
  const auto tall = face.render_glyph(kSquare, 700, 1, scratch);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->height, 512u);
  EXPECT_EQ(tall->top, 700);

  // USE_MY_METRICS takes the advance of the wide glyph.
  EXPECT_FLOAT_EQ(face.render_glyph(kOwnMetrics, 100, 0, scratch)->advance, 150);
  EXPECT_FLOAT_EQ(face.render_glyph(kWide, 100, 0, scratch)->advance, 150);

  // Characters the font lacks: invisible ones are empty glyphs, others
  // (spaces included) are no glyph at all.
  EXPECT_EQ(face.render_char(0x200B, 16, 0, scratch), RasterGlyph::empty(0));
  EXPECT_EQ(face.render_char(0xFEFF, 16, 0, scratch), RasterGlyph::empty(0));
  EXPECT_FALSE(face.render_char('Z', 16, 0, scratch));
  EXPECT_FALSE(face.render_glyph(0, 16, 0, scratch));
  EXPECT_FALSE(face.rasterize_outline(0, 16, 0, scratch));
  EXPECT_FALSE(face.render_glyph(0xFFFF, 16, 0, scratch)) << "beyond the glyph count";
  EXPECT_EQ(face.render_glyph(16, 16, 0, scratch), RasterGlyph::empty(16)) << "a glyph without contours";

  // A NaN size renders at the minimum; an infinite one gives no glyph.
  EXPECT_EQ(face.render_glyph(kSquare, NAN, 0, scratch), face.render_glyph(kSquare, 6, 0, scratch));
  EXPECT_FALSE(face.render_glyph(kSquare, INFINITY, 0, scratch));

  // A CFF face draws through its charstrings, and a broken charstring is no glyph.
  const auto cff = load_face("cff_charstrings.otf");
  const auto box = cff.render_char('A', 1000, 0, scratch);  // glyph 1, the box 100..600
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width, 500u);
  EXPECT_EQ(box->height, 500u);
  EXPECT_EQ(box->left, 100);
  EXPECT_EQ(box->top, 600);
  EXPECT_FLOAT_EQ(box->advance, 500);
  EXPECT_FALSE(cff.render_glyph(3, 1000, 0, scratch)) << "eleven subroutine levels";
}

TEST(Raster, SpaceCharactersTakeTheFontsAdvance) {
  const auto face = load_face("glyph_outlines.ttf");
  auto scratch = GlyphScratch::make();
  EXPECT_EQ(face.render_char(0x20, 10, 2, scratch), RasterGlyph::empty(15));
  EXPECT_EQ(face.render_char(0x3000, 4, 0, scratch), RasterGlyph::empty(9)) << "at the minimum size";
  EXPECT_FALSE(face.render_char(0x2003, 10, 0, scratch)) << "unmapped";
  // A font without a space glyph gives no glyph for the space.
  EXPECT_FALSE(load_face("cff_charstrings.otf").render_char(0x20, 16, 0, scratch));
}

TEST(Raster, ColourGlyphs) {
  const auto face = load_face("glyph_outlines.ttf");
  auto scratch = GlyphScratch::make();

  // Every layer empty: the glyph's own outline as a plain mask.
  const auto blank = face.render_glyph(kColourBlank, 10, 0, scratch);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->kind, RasterKind::Coverage);
  EXPECT_EQ(blank->width, 5u);

  // Red square, then the blue marker (half alpha) at its bottom left.
  const auto two = face.render_glyph(kColourTwo, 10, 0, scratch);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->kind, RasterKind::Colour);
  EXPECT_EQ(two->width, 10u);
  EXPECT_EQ(two->height, 10u);
  EXPECT_EQ(two->top, 10);
  EXPECT_EQ(two->left, 0);
  EXPECT_FLOAT_EQ(two->advance, 10);
  ASSERT_EQ(two->bitmap.size(), 400u);
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = two->bitmap.data() + (y * 10 + x) * 4;
    return std::vector<std::uint8_t>(p, p + 4);
  };
  EXPECT_EQ(pixel(5, 5), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // e = 128/255: red 255 * (1 - e) rounds to 127, blue 255 * e to 128.
  EXPECT_EQ(pixel(0, 9), (std::vector<std::uint8_t>{127, 0, 128, 255}));

  // A layer that spends the glyph's whole budget leaves none for the next:
  // all layers are left out and the glyph's own outline is drawn.
  const auto storm = face.render_glyph(21, 10, 0, scratch);
  ASSERT_TRUE(storm);
  EXPECT_EQ(storm->kind, RasterKind::Coverage);
  EXPECT_EQ(storm->width, 5u);

  // CBDT strikes come back as RGBA images.
  const auto bitmaps = load_face("colour_bitmaps.ttf");
  bool any = false;
  for (std::uint16_t g = 1; g < bitmaps.metrics().glyph_count; ++g) {
    const auto out = bitmaps.render_glyph(g, 20, 0, scratch);
    if (!out || out->kind != RasterKind::Colour) continue;
    any = true;
    EXPECT_EQ(out->bitmap.size(), std::size_t{out->width} * out->height * 4);
    EXPECT_FLOAT_EQ(out->advance, bitmaps.advance_width(g, 20));
  }
  EXPECT_TRUE(any);
}

TEST(Raster, ScratchIsReusedWithoutCarryOver) {
  const auto face = load_face("glyph_outlines.ttf");
  auto scratch = GlyphScratch::make();
  const auto first = face.render_glyph(2, 40, 1, scratch);
  (void)face.render_glyph(kSquare, 300, 3, scratch);
  (void)face.render_glyph(0xFFFF, 300, 3, scratch);
  auto fresh = GlyphScratch::make();
  EXPECT_EQ(face.render_glyph(2, 40, 1, scratch), first);
  EXPECT_EQ(face.render_glyph(2, 40, 1, fresh), first);
  const std::size_t capacity = scratch.segments.capacity();
  for (int i = 0; i < 10; ++i) (void)face.render_glyph(2, 40, 1, scratch);
  EXPECT_EQ(scratch.segments.capacity(), capacity);
}

}  // namespace raster_test
