// SVG icons: colour syntax, document sizing, geometry (path commands,
// transforms, shapes) and painting (coverage, fill rules, stroke, blend),
// and the work bound on hostile documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-text/image.hpp"
#include "welmo-text/svg.hpp"

namespace svg_test {

namespace svg = welmo_text::svg;
using welmo_text::image::DecodedImage;

std::optional<DecodedImage> render(std::string_view text, svg::RasterStats* stats = nullptr,
                                   std::uint64_t budget = svg::kWorkBudget) {
  return svg::svg_rasterize({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, stats, budget);
}

std::vector<std::uint8_t> px(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * img.width + x) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}
std::uint8_t alpha(const DecodedImage& img, std::uint32_t x, std::uint32_t y) { return px(img, x, y)[3]; }

constexpr svg::Colour rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

TEST(SvgColour, Syntax) {
  struct Case {
    const char* text;
    std::optional<svg::Colour> expected;
  };
  const std::vector<Case> cases = {
      {"#F80", rgba(255, 136, 0)},
      {"#ff8800", rgba(255, 136, 0)},
      {"#ff880080", rgba(255, 136, 0, 128)},
      {"#ff88", std::nullopt},
      {"#ff88001", std::nullopt},
      {"rgb(300,-5,12.9)", rgba(255, 0, 12)},
      {"rgb(300, -5, 12.9)", rgba(255, 0, 12)},
      {"rgb(100%,0%,0%)", rgba(100, 0, 0)},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"RGB(1,2,3)", std::nullopt},
      {"Red", rgba(255, 0, 0)},
      {"RED", rgba(255, 0, 0)},
      {"  blue\t", rgba(0, 0, 255)},
      {"grey", rgba(128, 128, 128)},
      {"green", rgba(0, 128, 0)},
      {"currentColor", rgba(0, 0, 0)},
      {"CURRENTCOLOR", rgba(0, 0, 0)},
      {"Transparent", std::nullopt},
      {"NONE", std::nullopt},
      {"orange", std::nullopt},
      {"url(#g)", std::nullopt},
      {"#+f+f+f", rgba(15, 15, 15)},
      {"#-f0000", std::nullopt},
      {"#f+0000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(svg::parse_color(std::string_view(c.text)), c.expected) << c.text;
  EXPECT_EQ(svg::parse_color(std::nullopt), std::nullopt);
}

TEST(SvgDocument, Readers) {
  EXPECT_EQ(svg::find_attr(R"(rect x="1" width = '5')", "width"), "5");
  EXPECT_EQ(svg::find_attr(R"(rect stroke-width="3" width="4")", "width"), "4");
  EXPECT_EQ(svg::find_attr(R"(rect data-x="1" x="2")", "x"), "2");
  EXPECT_EQ(svg::find_attr(R"(rect x="1)", "x"), std::nullopt);
  EXPECT_EQ(svg::parse_length(" 12.5px "), 12.5f);
  EXPECT_EQ(svg::parse_length("3pt"), 3.0f);
  EXPECT_EQ(svg::parse_length("1e40"), std::nullopt);
  EXPECT_EQ(svg::parse_length("5em"), std::nullopt);
  EXPECT_EQ(svg::parse_number_list("1,2 -3.5e1-.5 x 7%"), (std::vector<float>{1, 2, -35, -0.5f, 7}));
  EXPECT_EQ(svg::parse_number_list("1.2.3"), (std::vector<float>{1.2f, 0.3f}));
  std::size_t pos = 0;
  EXPECT_EQ(svg::read_path_number(" ,10-5", pos), 10.0f);
  EXPECT_EQ(svg::read_path_number(" ,10-5", pos), -5.0f);
  EXPECT_EQ(svg::read_path_number(" ,10-5", pos), std::nullopt);
}

TEST(SvgDocument, AcceptanceAndOutputSize) {
  struct Case {
    const char* doc;
    std::uint32_t w, h;
  };
  const std::vector<Case> cases = {
      {"<svg>", 24, 24},
      {"<svg width='48' height='48'>", 48, 48},
      {"<svg width='16' height='16'>", 16, 16},
      {"<svg width='5000' height='10'>", 2048, 10},
      {"<svg width='0.3' height='3'>", 1, 3},
      {"<svg width='-4' height='3' viewBox='0 0 10 20'>", 10, 3},
      {"<?xml version='1.0'?>\n<svg width='96' height='48' viewBox='0 0 24 24'>", 96, 48},
      {"  <!DOCTYPE svg><svg viewBox='0 0 30 40'>", 30, 40},
  };
  for (const auto& c : cases) {
    const auto img = render(c.doc);
    ASSERT_TRUE(img.has_value()) << c.doc;
    EXPECT_EQ(img->width, c.w) << c.doc;
    EXPECT_EQ(img->height, c.h) << c.doc;
  }
  EXPECT_FALSE(render("<svg width='3'").has_value());
  EXPECT_FALSE(render("<html><svg>").has_value());
  EXPECT_FALSE(render("<?xml?> no root").has_value());
  const std::string bad_utf8 = "<svg>\xC3(";
  EXPECT_FALSE(render(bad_utf8).has_value());
  // Through decode_image: a failing document falls through to the rest.
  const std::string_view doc = "<svg width='4' height='2'>";
  const auto via = welmo_text::image::decode_image({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
  ASSERT_TRUE(via.has_value());
  EXPECT_EQ(via->width, 4u);
}

TEST(SvgGeometry, ViewBoxScalesAndTransforms) {
  // 16 without a view box draws at 16/24: a rect 0..12 covers 0..8.
  auto small = render("<svg width='16' height='16'><rect width='12' height='12'/>");
  ASSERT_TRUE(small);
  EXPECT_EQ(alpha(*small, 7, 7), 255);
  EXPECT_EQ(alpha(*small, 8, 8), 0);
  // sx 4, sy 2: the unit square at (1, 1) covers x 4..8, y 2..4.
  auto stretched = render("<svg width='96' height='48' viewBox='0 0 24 24'><rect x='1' y='1' width='1' height='1'/>");
  ASSERT_TRUE(stretched);
  EXPECT_EQ(alpha(*stretched, 4, 2), 255);
  EXPECT_EQ(alpha(*stretched, 7, 3), 255);
  EXPECT_EQ(alpha(*stretched, 8, 3), 0);
  EXPECT_EQ(alpha(*stretched, 5, 4), 0);
  // Stroke widths use the smaller scale, 2: width 2 -> 4 pixels, half-width 2.
  auto stroked = render(
      "<svg width='96' height='48' viewBox='0 0 24 24'><line x1='0' y1='10.25' x2='24' y2='10.25' stroke='red' "
      "stroke-width='2'/>");
  ASSERT_TRUE(stroked);
  EXPECT_EQ(alpha(*stroked, 50, 21), 255);  // 1 from y = 20.5
  EXPECT_EQ(alpha(*stroked, 50, 22), 128);  // 2 from it: half the ramp
  EXPECT_EQ(alpha(*stroked, 50, 23), 0);
  // translate(10,0) scale(2) maps (1, 1) to (12, 2).
  auto moved = render("<svg width='24' height='24'><rect transform='translate(10,0) scale(2)' x='1' y='1' width='0.5' height='0.5'/>");
  ASSERT_TRUE(moved);
  EXPECT_EQ(alpha(*moved, 12, 2), 255);
  EXPECT_EQ(alpha(*moved, 11, 2), 0);
  EXPECT_EQ(alpha(*moved, 12, 1), 0);
  // rotate(90, 5, 5) rotates about the origin: (1..2, 0..1) goes to (-1..0, 1..2) -> off canvas.
  auto rotated = render("<svg><rect transform='rotate(90 5 5)' x='1' y='0' width='1' height='1'/>");
  ASSERT_TRUE(rotated);
  EXPECT_EQ(std::count(rotated->pixels.begin(), rotated->pixels.end(), 0), static_cast<long>(rotated->pixels.size()));
}

TEST(SvgGeometry, PathCommandsAndShapes) {
  // Pairs after the first M are lines: (10,10)-(20,20)-(30,10).
  auto two_lines = render("<svg width='40' height='40' viewBox='0 0 40 40'><path d='M10 10 20 20 30 10' fill='none' stroke='red'/>");
  ASSERT_TRUE(two_lines);
  EXPECT_EQ(alpha(*two_lines, 15, 15), 255);
  EXPECT_EQ(alpha(*two_lines, 24, 15), 255);
  EXPECT_EQ(alpha(*two_lines, 20, 12), 0);  // no closing segment
  // The arc's numbers are skipped; the line runs from (0,0) to (20,0).
  auto arc = render("<svg width='40' height='40' viewBox='0 0 40 40'><path d='M0 5.5 A5 5 0 0 1 10 10 L20 5.5' fill='none' stroke='red'/>");
  ASSERT_TRUE(arc);
  EXPECT_EQ(alpha(*arc, 10, 5), 255);
  EXPECT_EQ(alpha(*arc, 10, 10), 0);
  // Relative commands, H/V and Z; numbers after Z start a new subpath.
  auto rel = render("<svg width='20' height='20' viewBox='0 0 20 20'><path d='m2 2h4v4H2z M10 10 l4 0 0 4 -4 0 Z'/>");
  ASSERT_TRUE(rel);
  EXPECT_EQ(alpha(*rel, 3, 3), 255);
  EXPECT_EQ(alpha(*rel, 12, 12), 255);
  EXPECT_EQ(alpha(*rel, 8, 8), 0);
  // A curve stays between its ends; a malformed tail keeps what was built.
  auto curve = render("<svg width='20' height='20' viewBox='0 0 20 20'><path d='M0 10 Q10 -10 20 10 Z L x'/>");
  ASSERT_TRUE(curve);
  EXPECT_EQ(alpha(*curve, 10, 5), 255);
  EXPECT_EQ(alpha(*curve, 10, 12), 0);
  // rx is ignored: the corner pixel is full.
  auto rect = render("<svg><rect x='2' y='2' width='10' height='10' rx='4'/>");
  EXPECT_EQ(alpha(*rect, 2, 2), 255);
  auto circle = render("<svg><circle cx='12' cy='12' r='6'/><circle cx='2' cy='2' r='0' stroke='red'/>");
  EXPECT_EQ(alpha(*circle, 12, 12), 255);
  EXPECT_EQ(alpha(*circle, 12, 19), 0);
  EXPECT_EQ(alpha(*circle, 2, 2), 0);
  // One point draws nothing; an odd last number is dropped.
  auto poly = render("<svg><polyline points='20 20' stroke='red'/><polygon points='0 0 10 0 10 10 3'/>");
  EXPECT_EQ(alpha(*poly, 20, 20), 0);
  EXPECT_EQ(alpha(*poly, 8, 2), 255);
  EXPECT_EQ(alpha(*poly, 2, 8), 0);
}

TEST(SvgPaint, AttributesPerElementOnly) {
  // A group's fill is not passed on; fill "none" is exact.
  auto img = render(
      "<svg width='40' height='10' viewBox='0 0 40 10'><g fill='red'><rect x='0' width='5' height='5'/></g>"
      "<rect x='10' width='5' height='5' fill='none'/><rect x='20' width='5' height='5' fill='NONE'/>"
      "<rect x='30' width='5' height='5' fill=' none'/>"
      "<line x1='0' y1='8' x2='40' y2='8' fill='red'/>");
  ASSERT_TRUE(img);
  EXPECT_EQ(px(*img, 2, 2), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(alpha(*img, 12, 2), 0);
  EXPECT_EQ(px(*img, 22, 2), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(px(*img, 32, 2), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(alpha(*img, 5, 8), 0);  // a line without a stroke paints nothing
}

TEST(SvgPaint, CoverageFillRulesStrokeAndBlend) {
  auto half = render("<svg width='10' height='4' viewBox='0 0 10 4'><rect x='2.5' y='0' width='5' height='4' fill='white'/>");
  ASSERT_TRUE(half);
  EXPECT_EQ(alpha(*half, 2, 1), 128);
  EXPECT_EQ(alpha(*half, 7, 1), 128);
  for (std::uint32_t x = 3; x <= 6; ++x) EXPECT_EQ(alpha(*half, x, 1), 255);
  EXPECT_EQ(px(*half, 2, 1), (std::vector<std::uint8_t>{255, 255, 255, 128}));  // not darkened

  struct Case {
    const char* inner;
    const char* rule;
    bool inner_filled;
  };
  const std::vector<Case> cases = {
      {"M6 6 L14 6 L14 14 L6 14 Z", "nonzero", true},
      {"M6 6 L14 6 L14 14 L6 14 Z", "evenodd", false},
      {"M6 6 L6 14 L14 14 L14 6 Z", "nonzero", false},
      {"M6 6 L6 14 L14 14 L14 6 Z", "evenodd", false},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string("<svg width='20' height='20' viewBox='0 0 20 20'><path fill-rule='") + c.rule +
                            "' d='M2 2 L18 2 L18 18 L2 18 Z " + c.inner + "'/>";
    auto img = render(doc);
    ASSERT_TRUE(img) << doc;
    EXPECT_EQ(alpha(*img, 3, 3), 255) << doc;
    EXPECT_EQ(alpha(*img, 10, 10), c.inner_filled ? 255 : 0) << doc;
  }

  // Width 0 still paints: half-width 0.5, then a one-pixel ramp, so coverage
  // is 1 - distance.
  auto thin = render("<svg width='10' height='10' viewBox='0 0 10 10'><line x1='0' y1='5.25' x2='10' y2='5.25' stroke='blue' stroke-width='0'/>");
  ASSERT_TRUE(thin);
  EXPECT_EQ(alpha(*thin, 4, 5), 191);  // 0.25 away
  EXPECT_EQ(alpha(*thin, 4, 4), 64);   // 0.75 away
  EXPECT_EQ(alpha(*thin, 4, 6), 0);    // 1.25 away

  // Opacity: 0 paints nothing, 0.5 halves the alpha; shapes of horizontal
  // segments only are not filled.
  auto faded = render(
      "<svg width='10' height='10' viewBox='0 0 10 10'><rect width='5' height='5' opacity='0'/>"
      "<rect x='5' width='5' height='5' fill='red' opacity='0.5'/><path d='M0 8 L10 8 L0 8'/>");
  ASSERT_TRUE(faded);
  EXPECT_EQ(alpha(*faded, 2, 2), 0);
  EXPECT_EQ(px(*faded, 7, 2), (std::vector<std::uint8_t>{255, 0, 0, 128}));
  EXPECT_EQ(alpha(*faded, 5, 8), 0);

  // The blend itself: half white over opaque black.
  std::uint8_t pixel[4] = {0, 0, 0, 255};
  svg::blend(pixel, rgba(255, 255, 255), 0.5f);
  EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4), (std::vector<std::uint8_t>{128, 128, 128, 255}));
}

TEST(SvgLimits, HostileDocumentsStayWithinTheWorkBudget) {
  std::string nested = "<svg width='64' height='64' viewBox='0 0 64 64'>";
  for (int i = 0; i < 20000; ++i) nested += "<g>";
  nested += "<rect width='8' height='8'/>";
  std::string long_path = "<svg width='2048' height='2048' viewBox='0 0 2048 2048'><path stroke='red' stroke-width='50' d='M0 0";
  for (int i = 0; i < 100000; ++i) long_path += (i % 2) ? " L2048 2048" : " L0 2048";
  long_path += "'/>";
  const std::vector<std::string> docs = {
      nested,
      long_path,
      "<svg width='2048' height='2048' viewBox='0 0 2048 2048'><rect width='1e38' height='1e38' stroke='red' stroke-width='1e30'/>",
      "<svg><path transform='scale(1e30) scale(1e30) scale(0)' d='M0 0 L10 10 L0 10 Z' stroke='red'/>",
      "<svg><path transform='matrix(1e38 1e38 1e38 1e38 -1e38 1e38)' d='M0 0 L10 10 L0 10 Z' stroke='red'/>",
      "<svg viewBox='0 0 1e-30 1e-30'><circle r='5' cx='3' stroke='red'/>",
  };
  // A smaller budget than the default keeps the test quick; painting may run
  // past it by at most one segment's boxes or one row of the fill.
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 22;
  for (const auto& doc : docs) {
    svg::RasterStats stats;
    const auto img = render(doc, &stats, kBudget);
    ASSERT_TRUE(img.has_value());
    EXPECT_LT(stats.work, kBudget + (std::uint64_t{16} << 20)) << doc.substr(0, 80);
  }
  svg::RasterStats stats;
  ASSERT_TRUE(render(long_path, &stats, kBudget));
  EXPECT_GE(stats.work, kBudget) << "the long path spends the budget";
  // The nested groups' rect is still painted.
  EXPECT_EQ(alpha(*render(nested), 2, 2), 255);
}

}  // namespace svg_test
