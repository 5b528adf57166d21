#pragma once
// SVG icons: a small subset of the language (one root element with its size,
// seven shape elements, paint attributes read from each shape itself, four
// transform functions, path data with lines and Bézier curves) flattened into
// straight segments in pixel space and painted in document order with an
// anti-aliased scanline fill and a distance-based stroke.
//
// The work of one document is bounded: the painters count the
// segment-pixel visits and stop painting once kWorkBudget is spent; the
// canvas painted so far is the result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "welmo-text/image.hpp"

namespace welmo_text::svg {

using image::Bytes;
using image::DecodedImage;

inline constexpr std::uint32_t kMaxSide = 2048;
inline constexpr std::uint64_t kWorkBudget = std::uint64_t{1} << 28;

// Packed R | G << 8 | B << 16 | A << 24, straight alpha.
using Colour = std::uint32_t;

// One straight piece of an outline, in output pixels (y grows downwards).
struct Segment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

enum class FillRule { kNonZero, kEvenOdd };

// A straight-alpha RGBA canvas being painted, with the document's work count.
struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, starts transparent black
  std::uint64_t work = 0;            // segment-pixel visits so far
  std::uint64_t budget = kWorkBudget;
  std::vector<float> distance;       // stroke scratch: empty until the first stroke, then
                                     // width * height, +inf between strokes

  Canvas(std::uint32_t w, std::uint32_t h);
  [[nodiscard]] bool spent() const { return work >= budget; }
};

// Fill and stroke values: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)",
// eleven colour names and currentColor. "none", "transparent" and anything
// else unknown give no colour.
[[nodiscard]] std::optional<Colour> parse_color(std::optional<std::string_view> value);

// The raw text between the quotes of the first attribute `name` in a tag.
[[nodiscard]] std::optional<std::string_view> find_attr(std::string_view tag, std::string_view name);

// A finite number with an optional "px" or "pt" suffix (no unit conversion).
[[nodiscard]] std::optional<float> parse_length(std::string_view text);

// The finite numbers of a list separated by white space and commas; other
// characters are skipped.
[[nodiscard]] std::vector<float> parse_number_list(std::string_view text);

// One number of path data at `pos`, after separators; `pos` moves past it.
[[nodiscard]] std::optional<float> read_path_number(std::string_view text, std::size_t& pos);

// Source-over of (r, g, b) at alpha `alpha` (0 < alpha <= 1) onto pixel `px`.
void blend(std::uint8_t* px, Colour colour, float alpha);

// The fill of one outline under `rule`, at the colour's alpha times opacity.
void fill_segments(const std::vector<Segment>& segments, Colour colour, float opacity, FillRule rule,
                   Canvas& canvas);

// The stroke of an outline `width` pixels wide (at least 1), colour with its
// final alpha.
void stroke_segments(const std::vector<Segment>& segments, float width, Colour colour, Canvas& canvas);

// What one document cost: the work counter when painting ended.
struct RasterStats {
  std::uint64_t work = 0;
};

// The document as an image of 1..2048 pixels per side, or no image when it
// is not valid UTF-8, does not open like SVG, or has no complete root tag.
[[nodiscard]] std::optional<image::DecodedImage> svg_rasterize(Bytes bytes, RasterStats* stats = nullptr,
                                                        std::uint64_t budget = kWorkBudget);

}  // namespace welmo_text::svg
