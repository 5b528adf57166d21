/*
 * Checks the drawn icon atlas, an RGBA sheet in which visible pixels are white and the alpha
 * channel carries the shapes. The tests share one rendered copy and look at it cell by cell, at
 * single design points and as a whole. The point checks tell where a change of drawing struck,
 * while the digest over all bytes only tells that there was one. The last test writes a tinted
 * copy to disk for a look by eye.
 */
#include "vesk-welmo-common/icons/atlas.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "raster_test_support.hpp"
#include "vesk-core/hash.hpp"

namespace icon_atlas_test {

using namespace vesk_welmo_common::icons;

// Pinned: any change of a recipe, a shape's distance or the sampling shows
// here. Look at icon_atlas.png in the test's binary folder before updating it.
constexpr std::string_view kAtlasBlake3 = "48814a53ab6e6a7af9a017687aeaf8507b4d298b230b9e4a6c5fc1a6a4f08b3d";

// Rendered on the first call and then reused, so tests must not change it; a test that needs to do
// so takes a copy.
const std::vector<std::uint8_t>& atlas() {
  static const std::vector<std::uint8_t> a = render_icon_atlas();
  return a;
}

std::size_t offset(std::uint32_t x, std::uint32_t y) { return (std::size_t{y} * kAtlasSide + x) * 4; }

// The bytes of one cell, row after row.
std::vector<std::uint8_t> cell(const std::vector<std::uint8_t>& a, std::uint32_t k) {
  std::vector<std::uint8_t> out;
  // The operators group from the left: the column is k % kAtlasColumns and the row k /
  // kAtlasColumns, each then scaled to pixels.
  const std::uint32_t x0 = k % kAtlasColumns * kAtlasCellSide, y0 = k / kAtlasColumns * kAtlasCellSide;
  for (std::uint32_t y = 0; y < kAtlasCellSide; ++y) {
    const auto* row = a.data() + offset(x0, y0 + y);
    out.insert(out.end(), row, row + kAtlasCellSide * 4);
  }
  return out;
}

// Alpha of the pixel of icon k that holds design point (u, v).
int alpha_at(AppIcon icon, double u, double v) {
  const auto k = static_cast<std::uint32_t>(icon);
  // One pixel covers 0.4 design units and the cell starts two pixels before design point 0. So u =
  // 12 falls in pixel 30 + 2 = 32, and u = -0.6 in pixel 0, as -1.5 + 2 = 0.5. Anything below -0.8
  // would be negative and must not be converted to unsigned.
  const auto j = static_cast<std::uint32_t>(std::floor(u / 0.4 + 2));
  const auto i = static_cast<std::uint32_t>(std::floor(v / 0.4 + 2));
  return atlas()[offset(k % kAtlasColumns * kAtlasCellSide + j, k / kAtlasColumns * kAtlasCellSide + i) + 3];
}

TEST(IconAtlas, LayoutAndColour) {
  const std::vector<std::uint8_t>& a = atlas();
  // 512 * 512 pixels of 4 bytes are 1048576, or 1 << 20.
  ASSERT_EQ(a.size(), std::size_t{1} << 20);
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (a[i + 3] == 0) continue;
    ASSERT_EQ(a[i], 255);
    ASSERT_EQ(a[i + 1], 255);
    ASSERT_EQ(a[i + 2], 255);
  }
  for (std::uint32_t k = 0; k < 64; ++k) {
    const std::vector<std::uint8_t> c = cell(a, k);
    int opaque = 0;
    for (std::size_t i = 3; i < c.size(); i += 4) opaque += c[i] == 255;
    if (k >= kAppIconCount) {
      EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](std::uint8_t b) { return b == 0; })) << "cell " << k;
    } else {
      EXPECT_GT(opaque, 20) << "icon " << k << " has a full-strength stroke";
    }
  }
  // Two icon numbers may share one drawing, as 25 and 1 do, while 24 and 1 must stay distinct.
  EXPECT_EQ(cell(a, 25), cell(a, 1));
  EXPECT_EQ(cell(a, 48), cell(a, 19));
  EXPECT_NE(cell(a, 24), cell(a, 1));
}

TEST(IconAtlas, CoverageOfFillsStrokesAndOverlaps) {
  struct Case {
    const char* what;
    AppIcon icon;
    double u, v;
    int alpha;
  };
  // Alpha is opacity times 255, rounded: 0.18 gives 45.9, so 46, and 0.288 gives 73.4, so 73.
  // Overlapping fills do not add up: 0.42 over 0.22 stays at 107, where blending would give about
  // 140.
  const Case cases[] = {
      {"fill of opacity 0.18", AppIcon::Lock, 8.0, 16.0, 46},
      {"keyhole over the fill", AppIcon::Lock, 12.0, 14.8, 255},
      {"outline over the fill", AppIcon::Lock, 9.0, 10.5, 255},
      {"stroke centre", AppIcon::Plus, 12.0, 6.0, 255},
      {"clear of every shape", AppIcon::Plus, 6.0, 6.0, 0},
      {"fill of opacity 0.288", AppIcon::Play, 10.0, 12.0, 73},
      {"fill of opacity 0.42 over 0.22", AppIcon::ProductMark, 12.0, 8.5, 107},
      {"outside the 24-unit square", AppIcon::Dashboard, -0.6, -0.6, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(alpha_at(c.icon, c.u, c.v), c.alpha) << c.what;

  // A stroke fades over about a pixel outside its edge: the Plus bar is
  // 2.3 wide around u = 12, so its edge is at 13.15 (pixel centres 0.4 apart).
  int previous = 256;
  // Samples 12.6, 13.0, 13.4, 13.8 and 14.2, one pixel apart. The start value of 256 lets the
  // first sample pass whatever it is.
  for (int step = 0; step <= 4; ++step) {
    const int a = alpha_at(AppIcon::Plus, 12.6 + 0.4 * step, 6.0);
    EXPECT_LE(a, previous) << step;
    previous = a;
  }
  EXPECT_EQ(alpha_at(AppIcon::Plus, 12.6, 6.0), 255);
  EXPECT_GT(alpha_at(AppIcon::Plus, 13.4, 6.0), 0);
  EXPECT_LT(alpha_at(AppIcon::Plus, 13.4, 6.0), 255);
  EXPECT_EQ(alpha_at(AppIcon::Plus, 14.2, 6.0), 0);
}

TEST(IconAtlas, ArcSegmentCounts) {
  constexpr double pi = std::numbers::pi;
  // The rows fit 14 segments per radian, held between 6 and 40: 1.0 gives 14 and a quarter turn
  // 21.99, so 22, while 0.3 would give 4.2 and gets 6, and 5.38 would give 75 and gets 40. The
  // direction does not matter, and NaN gets the minimum.
  const struct {
    double a0, a1;
    std::uint32_t n;
  } cases[] = {
      {0.35, 5.73, 40},  // the Refresh arc, 5.38 radians
      {0.0, 0.3, 6},     {0.0, 0.0, 6},  {0.0, 1.0, 14}, {1.0, 0.0, 14},
      {-2.45, 2.67, 40}, {pi / 2, pi, 22}, {0.0, 2.0, 28}, {0.0, NAN, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(arc_segments(c.a0, c.a1), c.n) << c.a0 << " .. " << c.a1;
}

TEST(IconAtlas, CulledBuildIsTheFullBuildAndPinned) {
  const std::vector<std::uint8_t>& culled = atlas();
  const std::vector<std::uint8_t> full = render_icon_atlas_unculled();
  // Must stop the test on a difference, since the mismatch search below walks both buffers by the
  // length of the first.
  ASSERT_EQ(culled.size(), full.size());
  EXPECT_TRUE(culled == full) << "first difference at byte "
                              << (std::mismatch(culled.begin(), culled.end(), full.begin()).first - culled.begin());
  EXPECT_EQ(vesk_core::hash::blake3_digest(std::span(culled)).to_hex(), kAtlasBlake3);
  // A second render compared with the shared one, which would show any state left over from the
  // first.
  EXPECT_EQ(render_icon_atlas(), culled) << "deterministic";
}

TEST(IconAtlas, WritesASheetForLookingAt) {
  welmo_cpu_test::Image img;
  img.width = kAtlasSide;
  img.height = kAtlasSide;
  // Ink on a dark ground, so the translucent fills show.
  img.rgba = atlas();
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const std::uint8_t a = img.rgba[i + 3];
    // Maps alpha 0 to 24 and 255 to 255; a fill of 46 becomes 24 + 41 = 65. Alpha was read
    // beforehand because the next line overwrites it with full opacity.
    img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = static_cast<std::uint8_t>(24 + a * 231 / 255);
    img.rgba[i + 3] = 255;
  }
  const std::string path = std::string(VESK_TEST_BINARY_DIR) + "/icon_atlas.png";
  EXPECT_TRUE(welmo_cpu_test::write_png(path, img)) << path;
}

}  // namespace icon_atlas_test
