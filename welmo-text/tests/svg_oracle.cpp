// SVG painting against cairo drawing the same geometry with its own
// anti-aliasing: fills under both rules, curves and strokes agree within a
// tolerance. Our fill samples 4 lines per row (coverage steps of 1/4
// vertically), draws circles as 32-gons and cubics as 8 chords, and the
// stroke's edge is a 1-pixel linear ramp, so single edge pixels differ by up
// to a few tens of alpha steps (more along a cubic); the mean stays small.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-text/svg.hpp"

namespace svg_oracle_test {

constexpr int kSize = 48;

// cairo's alpha for a drawing on a transparent kSize x kSize surface.
std::vector<int> cairo_alpha(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_surface_flush(surface);
  std::vector<int> out;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t v;
      std::memcpy(&v, data + y * stride + x * 4, 4);
      out.push_back(static_cast<int>(v >> 24));
    }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

std::vector<int> our_alpha(const std::string& body) {
  const std::string doc = "<svg width='48' height='48' viewBox='0 0 48 48'>" + body + "</svg>";
  const auto img = welmo_text::svg::svg_rasterize({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
  std::vector<int> out;
  if (!img) return out;
  for (std::size_t i = 3; i < img->pixels.size(); i += 4) out.push_back(img->pixels[i]);
  return out;
}

struct Case {
  const char* name;
  std::string svg;
  std::function<void(cairo_t*)> draw;
  int max_diff;
  double max_mean = 1.0;
};

TEST(SvgOracle, PaintingAgreesWithCairo) {
  const std::vector<Case> cases = {
      {"fractional rect", "<rect x='3.3' y='5.6' width='30.2' height='20.7'/>",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 3.3, 5.6, 30.2, 20.7);
         cairo_fill(cr);
       },
       40},
      {"triangle", "<polygon points='4 44 24 3.5 44.5 40'/>",
       [](cairo_t* cr) {
         cairo_move_to(cr, 4, 44);
         cairo_line_to(cr, 24, 3.5);
         cairo_line_to(cr, 44.5, 40);
         cairo_close_path(cr);
         cairo_fill(cr);
       },
       40},
      {"even-odd star", "<path fill-rule='evenodd' d='M24 2 L37 44 L3 17 L45 17 L11 44 Z'/>",
       [](cairo_t* cr) {
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
         cairo_move_to(cr, 24, 2);
         cairo_line_to(cr, 37, 44);
         cairo_line_to(cr, 3, 17);
         cairo_line_to(cr, 45, 17);
         cairo_line_to(cr, 11, 44);
         cairo_close_path(cr);
         cairo_fill(cr);
       },
       40},
      {"non-zero star", "<path d='M24 2 L37 44 L3 17 L45 17 L11 44 Z'/>",
       [](cairo_t* cr) {
         cairo_move_to(cr, 24, 2);
         cairo_line_to(cr, 37, 44);
         cairo_line_to(cr, 3, 17);
         cairo_line_to(cr, 45, 17);
         cairo_line_to(cr, 11, 44);
         cairo_close_path(cr);
         cairo_fill(cr);
       },
       40},
      {"circle", "<circle cx='24.5' cy='23' r='17'/>",
       [](cairo_t* cr) {
         cairo_arc(cr, 24.5, 23, 17, 0, 2 * M_PI);
         cairo_fill(cr);
       },
       48},
      {"cubic", "<path d='M4 40 C10 0 38 0 44 40 Z'/>",
       [](cairo_t* cr) {
         cairo_move_to(cr, 4, 40);
         cairo_curve_to(cr, 10, 0, 38, 0, 44, 40);
         cairo_close_path(cr);
         cairo_fill(cr);
       },
       // Eight chords fall short of the true curve by up to about a pixel.
       128, 3.0},
      {"stroke", "<polyline points='5 5 40 12 20 40' fill='none' stroke='black' stroke-width='4'/>",
       [](cairo_t* cr) {
         cairo_set_line_width(cr, 4);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_move_to(cr, 5, 5);
         cairo_line_to(cr, 40, 12);
         cairo_line_to(cr, 20, 40);
         cairo_stroke(cr);
       },
       72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ours = our_alpha(c.svg);
    const auto theirs = cairo_alpha(c.draw);
    ASSERT_EQ(ours.size(), theirs.size());
    long total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int d = std::abs(ours[i] - theirs[i]);
      total += d;
      worst = std::max(worst, d);
    }
    EXPECT_LE(worst, c.max_diff);
    EXPECT_LE(static_cast<double>(total) / static_cast<double>(ours.size()), c.max_mean);
  }
}

}  // namespace svg_oracle_test
