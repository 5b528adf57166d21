// Glyph rasterisation: outline segments to coverage by signed-area
// accumulation, and the face's render entry points (characters, glyphs,
// colour layers and colour bitmaps).

#include "welmo-text/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "oslayer/numeric.hpp"
#include "welmo-text/colour_glyphs.hpp"
#include "welmo-text/font_face.hpp"

namespace welmo_text::raster {

namespace {

using oslayer::numeric::sat_ceil;
using oslayer::numeric::sat_floor;
using oslayer::numeric::sat_round;

constexpr std::size_t kPixelsPerOperation = 64;

// Adds one segment, already moved into bitmap coordinates, to the area and
// cover rows. Coverage lies to the right of an edge; segments running down
// count positive.
void accumulate(float x0, float y0, float x1, float y1, std::int64_t width, std::int64_t height, float* area,
                float* cover) {
  // Far-off points are pulled in to 2^24 pixels so that no difference or
  // slope below overflows into an infinity (and from there into NaN); what
  // lies that far out of a 512-pixel mask is garbage either way.
  constexpr float kFar = 16777216.0f;
  x0 = std::clamp(x0, -kFar, kFar);
  y0 = std::clamp(y0, -kFar, kFar);
  x1 = std::clamp(x1, -kFar, kFar);
  y1 = std::clamp(y1, -kFar, kFar);
  if (std::fabs(y1 - y0) <= 1e-6f) return;
  const float d = y1 > y0 ? 1.0f : -1.0f;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const float dxdy = (x1 - x0) / (y1 - y0);
  const std::int64_t row_first = std::max<std::int64_t>(sat_floor<std::int64_t>(y0), 0);
  const std::int64_t row_end = std::min<std::int64_t>(sat_ceil<std::int64_t>(y1), height);
  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  for (std::int64_t r = row_first; r < row_end; ++r) {
    const float rf = static_cast<float>(r);
    const float ylo = std::max(y0, rf), yhi = std::min(y1, rf + 1.0f);
    if (!(yhi > ylo)) continue;
    const float dy = yhi - ylo;
    const float xa = x0 + (ylo - y0) * dxdy, xb = x0 + (yhi - y0) * dxdy;
    float* area_row = area + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    float* cover_row = cover + static_cast<std::size_t>(r) * stride;
    if (std::fabs(xa - xb) <= 1e-5f) {
      const float x = (xa + xb) * 0.5f;
      const float h = dy * d;
      if (x <= 0) {
        cover_row[0] += h;
      } else if (x < static_cast<float>(width)) {
        const std::int64_t c = std::min<std::int64_t>(sat_floor<std::int64_t>(x), width - 1);
        const float f = std::min(std::max(x - static_cast<float>(c), 0.0f), 1.0f);
        area_row[c] += (1 - f) * h;
        cover_row[c + 1] += h;
      }
      continue;
    }
    const float xl = std::min(xa, xb), xr = std::max(xa, xb);
    const float per_x = dy / (xr - xl) * d;  // signed y extent per unit of x
    if (xl < 0) cover_row[0] += (std::min(xr, 0.0f) - xl) * per_x;
    const std::int64_t col_first = std::max<std::int64_t>(sat_floor<std::int64_t>(xl), 0);
    const std::int64_t col_end = std::min<std::int64_t>(sat_ceil<std::int64_t>(xr), width);
    for (std::int64_t c = col_first; c < col_end; ++c) {
      const float cf = static_cast<float>(c);
      const float px0 = std::max(xl, cf), px1 = std::min(xr, cf + 1.0f);
      if (!(px1 > px0)) continue;
      const float v = (px1 - px0) * per_x;
      const float m = std::max((px0 + px1) * 0.5f - cf, 0.0f);
      area_row[c] += (1 - std::min(m, 1.0f)) * v;
      cover_row[c + 1] += v;
    }
  }
}

}  // namespace

bool rasterize_segments(GlyphScratch& scratch, float advance, RasterGlyph& out) {
  out = RasterGlyph::empty(advance);
  if (scratch.segments.empty()) return true;
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (const auto& s : scratch.segments) {
    // A non-finite point would poison the box and every row it touches.
    if (!std::isfinite(s.x0) || !std::isfinite(s.y0) || !std::isfinite(s.x1) || !std::isfinite(s.y1)) return false;
    min_x = std::min({min_x, s.x0, s.x1});
    max_x = std::max({max_x, s.x0, s.x1});
    min_y = std::min({min_y, s.y0, s.y1});
    max_y = std::max({max_y, s.y0, s.y1});
  }
  const std::int64_t left = sat_floor<std::int64_t>(min_x);
  const std::int64_t top_row = sat_floor<std::int64_t>(min_y);
  std::int64_t width = oslayer::numeric::sat_sub(sat_ceil<std::int64_t>(max_x), left);
  std::int64_t height = oslayer::numeric::sat_sub(sat_ceil<std::int64_t>(max_y), top_row);
  if (width <= 0 || height <= 0) return true;
  width = std::min<std::int64_t>(width, kMaxGlyphSide);
  height = std::min<std::int64_t>(height, kMaxGlyphSide);

  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // The pixels resolved count against the glyph's budget, so that the
  // layers of a colour glyph cannot each fill a full-size mask.
  if (!scratch.spend(w * h / kPixelsPerOperation)) return false;
  scratch.area.assign(w * h, 0.0f);
  scratch.cover.assign((w + 1) * h, 0.0f);
  const float fx = static_cast<float>(left), fy = static_cast<float>(top_row);
  for (const auto& s : scratch.segments)
    accumulate(s.x0 - fx, s.y0 - fy, s.x1 - fx, s.y1 - fy, width, height, scratch.area.data(), scratch.cover.data());

  out.bitmap.resize(w * h);
  for (std::size_t r = 0; r < h; ++r) {
    const float* area_row = scratch.area.data() + r * w;
    const float* cover_row = scratch.cover.data() + r * (w + 1);
    std::uint8_t* pixels = out.bitmap.data() + r * w;
    float sum = 0;
    for (std::size_t c = 0; c < w; ++c) {
      sum += cover_row[c];
      // v is in [0, 1], so adding one half in double precision and
      // truncating rounds the product halves away from zero, exactly.
      const float a = std::fabs(area_row[c] + sum);
      const float v = a <= 1.0f ? a : 1.0f;  // NaN cannot arise (see accumulate), but would give 255, not UB
      pixels[c] = static_cast<std::uint8_t>(static_cast<double>(v * 255.0f) + 0.5);
    }
  }
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.left = fx;
  out.top = -fy;
  return true;
}

}  // namespace welmo_text::raster

namespace welmo_text::font_face {

using raster::RasterGlyph;
using raster::RasterKind;

namespace {

// The plain outline mask on what is left of the scratch's budget.
std::optional<RasterGlyph> outline_mask(const FontFace& face, std::uint16_t glyph, float size, std::uint32_t subpixel,
                                        glyph_outline::GlyphScratch& scratch) {
  if (glyph == 0) return std::nullopt;
  size = raster::effective_size(size);
  scratch.segments.clear();
  scratch.collected.clear();
  const float scale = size / static_cast<float>(face.metrics().units_per_em);
  const float x_offset = raster::subpixel_offset(subpixel);
  std::uint16_t metrics_glyph = glyph;
  if (face.cff()) {
    if (!face.build_cff_outline(glyph, scale, x_offset, scratch)) return std::nullopt;
  } else {
    glyph_outline::UseMyMetrics use_my_metrics;
    if (!face.build_glyf_outline(glyph, scale, glyph_outline::GlyphTransform::shifted(x_offset), 0, scratch, false,
                                 use_my_metrics))
      return std::nullopt;
    if (use_my_metrics.set) metrics_glyph = use_my_metrics.glyph;
  }
  RasterGlyph out;
  if (!raster::rasterize_segments(scratch, face.advance_width(metrics_glyph, size), out)) return std::nullopt;
  return out;
}

using oslayer::numeric::sat_add;
using oslayer::numeric::sat_sub;

struct PaintedLayer {
  RasterGlyph mask;
  std::uint32_t colour = 0;
  std::int64_t x = 0, y = 0;  // top left in pixels, y down
};

std::uint8_t blend(std::uint8_t old, float value, float e) {
  const float v = (static_cast<float>(old) / 255.0f * (1 - e) + value * e) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(oslayer::numeric::sat_round<std::int32_t>(v), 0, 255));
}

// The layers painted in order onto one RGBA canvas, the union of their
// rectangles, cut to 512 x 512 from its top left like an outline glyph.
std::optional<RasterGlyph> paint_layers(const std::vector<PaintedLayer>& layers, float advance) {
  if (layers.empty()) return std::nullopt;
  std::int64_t x0 = layers[0].x, y0 = layers[0].y, x1 = x0, y1 = y0;
  for (const PaintedLayer& l : layers) {
    x0 = std::min(x0, l.x);
    y0 = std::min(y0, l.y);
    x1 = std::max(x1, sat_add(l.x, std::int64_t{l.mask.width}));
    y1 = std::max(y1, sat_add(l.y, std::int64_t{l.mask.height}));
  }
  const std::int64_t width = std::min<std::int64_t>(sat_sub(x1, x0), raster::kMaxGlyphSide);
  const std::int64_t height = std::min<std::int64_t>(sat_sub(y1, y0), raster::kMaxGlyphSide);
  if (width <= 0 || height <= 0) return std::nullopt;
  RasterGlyph out;
  out.kind = RasterKind::Colour;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.left = static_cast<float>(x0);
  out.top = -static_cast<float>(y0);
  out.advance = advance;
  out.bitmap.assign(static_cast<std::size_t>(width * height) * 4, 0);
  for (const PaintedLayer& l : layers) {
    const float red = static_cast<float>(l.colour & 0xFF) / 255.0f;
    const float green = static_cast<float>((l.colour >> 8) & 0xFF) / 255.0f;
    const float blue = static_cast<float>((l.colour >> 16) & 0xFF) / 255.0f;
    const float alpha = static_cast<float>(l.colour >> 24) / 255.0f;
    for (std::uint32_t r = 0; r < l.mask.height; ++r) {
      const std::int64_t cy = sat_add(sat_sub(l.y, y0), std::int64_t{r});
      if (cy >= height) break;
      for (std::uint32_t c = 0; c < l.mask.width; ++c) {
        const std::int64_t cx = sat_add(sat_sub(l.x, x0), std::int64_t{c});
        if (cx >= width) break;
        const float e = static_cast<float>(l.mask.bitmap[std::size_t{r} * l.mask.width + c]) / 255.0f * alpha;
        if (!(e > 0)) continue;
        std::uint8_t* p = out.bitmap.data() + static_cast<std::size_t>(cy * width + cx) * 4;
        p[0] = blend(p[0], red, e);
        p[1] = blend(p[1], green, e);
        p[2] = blend(p[2], blue, e);
        p[3] = blend(p[3], 1.0f, e);
      }
    }
  }
  return out;
}

}  // namespace

std::optional<RasterGlyph> FontFace::rasterize_outline(std::uint16_t glyph, float size, std::uint32_t subpixel,
                                                       glyph_outline::GlyphScratch& scratch) const {
  scratch.begin_glyph();
  return outline_mask(*this, glyph, size, subpixel, scratch);
}

std::optional<RasterGlyph> FontFace::render_glyph(std::uint16_t glyph, float size, std::uint32_t subpixel,
                                                  glyph_outline::GlyphScratch& scratch) const {
  if (glyph == 0) return std::nullopt;
  size = raster::effective_size(size);
  const float advance = advance_width(glyph, size);
  if (colour_bitmaps_) {
    if (auto bitmap = colour_glyphs::colour_bitmap(*colour_bitmaps_, bytes_, glyph, size)) {
      RasterGlyph out;
      out.bitmap = std::move(bitmap->pixels);
      out.width = bitmap->width;
      out.height = bitmap->height;
      out.left = bitmap->bearing_x;
      out.top = bitmap->bearing_y;
      out.advance = advance;
      out.kind = RasterKind::Colour;
      return out;
    }
  }
  if (colour_layers_) {
    if (const auto layers = colour_glyphs::colour_layers(*colour_layers_, bytes_, glyph)) {
      std::vector<PaintedLayer> painted;
      scratch.begin_glyph();
      for (const colour_glyphs::ColourLayer& layer : *layers) {
        auto mask = outline_mask(*this, layer.glyph_id, size, subpixel, scratch);
        if (!mask || mask->bitmap.empty()) continue;
        const std::int64_t x = oslayer::numeric::sat_round<std::int64_t>(mask->left);
        const std::int64_t y = oslayer::numeric::sat_round<std::int64_t>(-mask->top);
        painted.push_back({std::move(*mask), layer.colour, x, y});
      }
      if (auto canvas = paint_layers(painted, advance)) return canvas;
    }
  }
  return rasterize_outline(glyph, size, subpixel, scratch);
}

std::optional<RasterGlyph> FontFace::render_char(std::uint32_t code_point, float size, std::uint32_t subpixel,
                                                 glyph_outline::GlyphScratch& scratch) const {
  if (raster::is_invisible_char(code_point)) return RasterGlyph::empty(0);
  const std::uint16_t glyph = glyph_index(code_point);
  if (glyph == 0) return std::nullopt;
  size = raster::effective_size(size);
  if (raster::is_space_char(code_point)) return RasterGlyph::empty(advance_width(glyph, size));
  return render_glyph(glyph, size, subpixel, scratch);
}

}  // namespace welmo_text::font_face
