// Our rasteriser against FreeType's unhinted outlines rendered in its normal
// (8-bit) mode: glyphs of DejaVu Sans (glyf, fonts-dejavu-core) and FreeSans
// (CFF, fonts-freefont-otf) at 11, 16 and 48 pixels, and the synthetic
// outline fixtures. A font that is not installed is skipped by name.
//
// FreeType's own rasteriser flattens curves to within about 1/16 pixel, so
// at text sizes its masks are themselves a few percent off the exact
// coverage. The reference is therefore FreeType's rendering at four times
// the size, box-filtered back down (coverage is an area, so this is exact up
// to FreeType's flattening at the larger size), with both bitmaps placed in
// pixel space by their origins. What remains is our own flattening (chords
// within 0.12 px of quadratics and 0.14 px of cubics, which can move a
// pixel's coverage by a tenth where a curve crosses it, more at a cusp, and
// takes a few percent off a dot one pixel wide) and FreeType's rounding of
// points to 1/64 pixel: so every pixel within kMaxPixelDifference, the mean
// over inked pixels within kMaxMeanDifference, and the glyph's total
// coverage within 1 % (and one pixel's worth, for the smallest glyphs). A
// glyph placed a pixel off, a lost contour or a wrong curve breaks all three.
//
// Composites are compared only in the synthetic fixtures: FreeType rounds
// ROUND_XY_TO_GRID offsets only when hinting, we always round them.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vesk-testing/files.hpp"
#include "welmo-text/font_face.hpp"

namespace glyph_oracle_test {

namespace ff = welmo_text::font_face;
using Buffer = std::vector<std::uint8_t>;
using welmo_text::glyph_outline::GlyphScratch;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kFreeSans = "/usr/share/fonts/opentype/freefont/FreeSans.otf";

constexpr int kScale = 4;
constexpr double kMaxPixelDifference = 48;
constexpr double kMaxMeanDifference = 6;
constexpr double kMaxCoverageDifference = 0.01;

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  explicit FreeType(const Buffer& bytes) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
      throw std::runtime_error("FreeType did not open the font");
  }
  ~FreeType() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
};

// A coverage bitmap placed in pixel space: column x, row y (down).
struct Placed {
  int left = 0, top_row = 0, width = 0, height = 0;
  std::vector<double> pixels;

  [[nodiscard]] double at(int x, int y) const {
    x -= left;
    y -= top_row;
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
  [[nodiscard]] double total() const {
    double t = 0;
    for (const double v : pixels) t += v;
    return t;
  }
};

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// FreeType's mask at kScale times the size, each block of kScale x kScale
// pixels averaged into one pixel at the size.
std::optional<Placed> freetype_reference(const FreeType& ft, std::uint16_t glyph, int size) {
  if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(size * kScale)) != 0) return std::nullopt;
  if (FT_Load_Glyph(ft.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
  if (FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& b = ft.face->glyph->bitmap;
  const int left = ft.face->glyph->bitmap_left, top_row = -ft.face->glyph->bitmap_top;
  Placed out;
  out.left = floor_div(left, kScale);
  out.top_row = floor_div(top_row, kScale);
  out.width = floor_div(left + static_cast<int>(b.width) + kScale - 1, kScale) - out.left;
  out.height = floor_div(top_row + static_cast<int>(b.rows) + kScale - 1, kScale) - out.top_row;
  out.pixels.assign(static_cast<std::size_t>(std::max(out.width * out.height, 0)), 0.0);
  for (int r = 0; r < static_cast<int>(b.rows); ++r)
    for (int c = 0; c < static_cast<int>(b.width); ++c) {
      const int x = floor_div(left + c, kScale) - out.left, y = floor_div(top_row + r, kScale) - out.top_row;
      out.pixels[static_cast<std::size_t>(y) * out.width + x] +=
          b.buffer[static_cast<std::ptrdiff_t>(r) * b.pitch + c] / double(kScale * kScale);
    }
  return out;
}

bool is_composite(const FreeType& ft, std::uint16_t glyph) {
  return FT_Load_Glyph(ft.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) == 0 &&
         ft.face->glyph->format == FT_GLYPH_FORMAT_COMPOSITE;
}

// Empty when the glyph agrees with FreeType, else what differs.
std::string compare(const ff::FontFace& face, const FreeType& ft, std::uint16_t glyph, int size,
                    GlyphScratch& scratch) {
  const auto ours = face.rasterize_outline(glyph, static_cast<float>(size), 0, scratch);
  const auto theirs = freetype_reference(ft, glyph, size);
  if (!theirs) return "FreeType has no glyph";
  if (!ours) return "we have no glyph";
  Placed mine;
  mine.left = static_cast<int>(ours->left);
  mine.top_row = static_cast<int>(-ours->top);
  mine.width = static_cast<int>(ours->width);
  mine.height = static_cast<int>(ours->height);
  mine.pixels.assign(ours->bitmap.begin(), ours->bitmap.end());
  const int x0 = std::min(mine.left, theirs->left), y0 = std::min(mine.top_row, theirs->top_row);
  const int x1 = std::max(mine.left + mine.width, theirs->left + theirs->width);
  const int y1 = std::max(mine.top_row + mine.height, theirs->top_row + theirs->height);
  double worst = 0, sum = 0;
  int wx = 0, wy = 0, inked = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double a = mine.at(x, y), b = theirs->at(x, y);
      const double d = std::abs(a - b);
      if (a > 0 || b >= 0.5) ++inked, sum += d;
      if (d > worst) worst = d, wx = x, wy = y;
    }
  const double mean = inked > 0 ? sum / inked : 0;
  const double a = mine.total(), b = theirs->total();
  const bool coverage_ok = std::abs(a - b) <= kMaxCoverageDifference * b + 255;
  if (worst <= kMaxPixelDifference && mean <= kMaxMeanDifference && coverage_ok) return "";
  std::ostringstream out;
  out << "glyph " << glyph << " at " << size << " px: largest difference " << worst << " at (" << wx << ", " << wy
      << "), mean " << mean << ", coverage " << a << " vs " << b;
  return out.str();
}

// Up to `wanted` simple glyphs spread over the font, from 1.
std::vector<std::uint16_t> spread(const Buffer& bytes, std::uint32_t glyph_count, std::uint32_t wanted) {
  const FreeType ft(bytes);
  std::vector<std::uint16_t> simple, out;
  for (std::uint32_t g = 1; g < glyph_count; ++g)
    if (!is_composite(ft, static_cast<std::uint16_t>(g))) simple.push_back(static_cast<std::uint16_t>(g));
  for (std::uint32_t k = 0; k < wanted && k < simple.size(); ++k) out.push_back(simple[k * simple.size() / wanted]);
  return out;
}

std::string compare_glyphs(const Buffer& bytes, const std::vector<std::uint16_t>& glyphs,
                           std::initializer_list<int> sizes) {
  const auto face = ff::FontFace::parse(bytes, 0);
  if (!face) return "no face";
  const FreeType ft(bytes);
  auto scratch = GlyphScratch::make();
  std::ostringstream out;
  int failures = 0;
  for (const int size : sizes)
    for (const std::uint16_t g : glyphs) {
      const std::string d = compare(*face, ft, g, size, scratch);
      if (!d.empty() && failures++ < 10) out << d << "\n";
    }
  if (failures > 10) out << failures << " glyphs differ in all\n";
  return out.str();
}

TEST(GlyphOracle, PackagedFontsRenderLikeFreeType) {
  int fonts = 0;
  for (const char* path : {kDejaVuSans, kFreeSans}) {
    if (!std::filesystem::exists(path)) {
      std::cout << "skipped, font not installed: " << path << "\n";
      continue;
    }
    ++fonts;
    const Buffer bytes = vesk_testing::read_bytes(path);
    const auto face = ff::FontFace::parse(bytes, 0);
    ASSERT_TRUE(face.has_value()) << path;
    const auto glyphs = spread(bytes, face->metrics().glyph_count, 200);
    EXPECT_EQ(glyphs.size(), 200u) << path;
    EXPECT_EQ(compare_glyphs(bytes, glyphs, {11, 16, 48}), "") << path;
  }
  if (fonts == 0) GTEST_SKIP() << "none of the fonts is installed";
}

TEST(GlyphOracle, SyntheticOutlinesRenderLikeFreeType) {
  // Composite transforms, point matching, scaled offsets and off-curve
  // contours; the CFF glyphs that draw, flex included. Left out: the
  // nesting and self-reference glyphs (FreeType bounds them differently),
  // the rounded offsets (see above) and `random` (FreeType's is random).
  const Buffer outlines = vesk_testing::read_bytes(std::string(VESK_TEST_DATA_DIR) + "/fonts/glyph_outlines.ttf");
  EXPECT_EQ(compare_glyphs(outlines, {1, 2, 3, 4, 13, 14, 15, 17, 18}, {11, 16, 48, 100}), "");
  const Buffer cff = vesk_testing::read_bytes(std::string(VESK_TEST_DATA_DIR) + "/fonts/cff_charstrings.otf");
  EXPECT_EQ(compare_glyphs(cff, {1, 2, 4, 5, 7, 8, 10, 12}, {11, 16, 48}), "");
}

}  // namespace glyph_oracle_test
