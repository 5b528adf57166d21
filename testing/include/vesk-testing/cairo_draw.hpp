#pragma once
// Drawing steps shared by the raster tests that use cairo as their oracle and
// the raster benchmarks that use it as the peer; only programs that link
// cairo include it. Header-only.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vesk_testing::cairo_draw {

// A closed sub-path around the rectangle (x0, y0)-(x1, y1) with corners of
// radius r, clockwise from the top right corner.
inline void rounded_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  constexpr double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
  cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Channel k of a colour word, red in the low byte (0 red, 1 green, 2 blue,
// 3 alpha), from 0 to 1.
inline double channel(std::uint32_t c, int k) { return static_cast<double>((c >> (8 * k)) & 0xFF) / 255.0; }

// The opaque source colour of a colour word (its alpha left out).
inline void set_rgb(cairo_t* cr, std::uint32_t c) { cairo_set_source_rgb(cr, channel(c, 0), channel(c, 1), channel(c, 2)); }

inline void add_rgb_stop(cairo_pattern_t* p, double offset, std::uint32_t c) {
  cairo_pattern_add_color_stop_rgb(p, offset, channel(c, 0), channel(c, 1), channel(c, 2));
}

// An A8 surface holding a copy of `width` x `height` coverage bytes, rows
// packed; cairo wants its own row stride.
class A8Surface {
 public:
  A8Surface(const std::uint8_t* coverage, int width, int height)
      : stride_(cairo_format_stride_for_width(CAIRO_FORMAT_A8, width)),
        bits_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height)) {
    for (int y = 0; y < height; ++y) {
      std::copy_n(coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width,
                  bits_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_));
    }
    surface_ = cairo_image_surface_create_for_data(bits_.data(), CAIRO_FORMAT_A8, width, height, stride_);
  }
  ~A8Surface() { cairo_surface_destroy(surface_); }
  A8Surface(const A8Surface&) = delete;
  A8Surface& operator=(const A8Surface&) = delete;

  [[nodiscard]] cairo_surface_t* get() const { return surface_; }

 private:
  int stride_;
  std::vector<std::uint8_t> bits_;
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace vesk_testing::cairo_draw
