// The font reader lent to oslayer's system-font stand-in: this library's
// face parser for tables, metrics and glyph indices, and its outline
// rasteriser at three times the horizontal resolution for the three-channel
// textures.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "oslayer/bytes.hpp"
#include "oslayer/numeric.hpp"
#include "welmo-text/dwrite.hpp"
#include "welmo-text/font_face.hpp"
#include "welmo-text/raster.hpp"

namespace welmo_text::dwrite {

namespace {

using oslayer::bytes::load_be16;
using oslayer::bytes::load_be32;

class Face final : public dw::ParsedFace {
 public:
  // `directory` is where the face's table directory starts in the file.
  Face(font_face::FontFace face, std::uint64_t directory) : face_(std::move(face)), directory_(directory) {}

  dw::DWRITE_FONT_METRICS metrics() const override {
    const font_face::FaceMetrics& m = face_.metrics();
    dw::DWRITE_FONT_METRICS out;
    out.designUnitsPerEm = m.units_per_em;
    out.ascent = static_cast<std::uint16_t>(std::max<int>(m.ascender, 0));
    out.descent = static_cast<std::uint16_t>(std::max<int>(-static_cast<int>(m.descender), 0));
    out.lineGap = m.line_gap;
    out.underlinePosition = m.underline_position;
    out.underlineThickness = static_cast<std::uint16_t>(std::max<int>(m.underline_thickness, 0));
    out.strikethroughPosition = m.strikeout_position;
    out.strikethroughThickness = static_cast<std::uint16_t>(std::max<int>(m.strikeout_size, 0));
    return out;
  }

  std::uint16_t glyph_index(std::uint32_t code_point) const override { return face_.glyph_index(code_point); }

  bool design_metrics(std::uint16_t glyph, dw::DWRITE_GLYPH_METRICS& out) const override {
    if (glyph >= face_.metrics().glyph_count) return false;
    out = {};
    out.advanceWidth = face_.advance_units(glyph);
    out.leftSideBearing = static_cast<std::int16_t>(face_.left_side_bearing(glyph));
    out.advanceHeight = face_.metrics().units_per_em;
    return true;
  }

  // The table directory of this face (of the collection member when the
  // file is a collection); every record was checked against the file when
  // the face was parsed, the bounds are checked again here all the same.
  std::span<const std::uint8_t> table(std::uint32_t tag) const override {
    const auto bytes = face_.bytes();
    if (directory_ + 12 > bytes.size()) return {};
    // The platform packs the first tag character lowest; the file stores it first.
    const std::uint32_t wanted = ((tag & 0xFF) << 24) | ((tag >> 8 & 0xFF) << 16) | ((tag >> 16 & 0xFF) << 8) | (tag >> 24);
    const std::uint32_t count = load_be16(bytes.data() + directory_ + 4);
    std::span<const std::uint8_t> found;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t record = directory_ + 12 + std::uint64_t{i} * 16;
      if (record + 16 > bytes.size()) break;
      if (load_be32(bytes.data() + record) != wanted) continue;
      const std::uint64_t offset = load_be32(bytes.data() + record + 8);
      const std::uint64_t length = load_be32(bytes.data() + record + 12);
      if (offset + length > bytes.size()) return {};
      // The last record of a tag wins, as the parser reads it.
      found = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }
    return found;
  }

  bool render_subpixel(std::uint16_t glyph, float em_size, float origin_x, dw::SubpixelTexture& out) const override {
    thread_local glyph_outline::GlyphScratch scratch = glyph_outline::GlyphScratch::make();
    out = {};
    if (glyph >= face_.metrics().glyph_count) return false;
    scratch.begin_glyph();
    const float scale = em_size / static_cast<float>(face_.metrics().units_per_em);
    if (face_.cff()) {
      if (!face_.build_cff_outline(glyph, scale, origin_x, scratch)) return false;
    } else {
      glyph_outline::UseMyMetrics use_my_metrics;
      if (!face_.build_glyf_outline(glyph, scale, glyph_outline::GlyphTransform::shifted(origin_x), 0, scratch, false,
                                    use_my_metrics))
        return false;
    }
    if (scratch.segments.empty()) return true;
    float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY;
    for (auto& s : scratch.segments) {
      min_x = std::min({min_x, s.x0, s.x1});
      max_x = std::max({max_x, s.x0, s.x1});
      min_y = std::min({min_y, s.y0, s.y1});
      s.x0 *= 3;
      s.x1 *= 3;
    }
    if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y)) return false;
    // Two flat segments, which add no coverage, stretch the rasteriser's box
    // to whole pixels so every pixel gets its three sub-pixels.
    const float left = std::floor(min_x), right = std::ceil(max_x);
    scratch.segments.push_back({left * 3, min_y, left * 3, min_y});
    scratch.segments.push_back({right * 3, min_y, right * 3, min_y});
    raster::RasterGlyph mask;
    if (!raster::rasterize_segments(scratch, 0, mask)) return false;
    const std::uint32_t width = mask.width / 3;
    if (width == 0 || mask.height == 0) return true;
    out.bounds.left = oslayer::numeric::sat_round<std::int32_t>(mask.left / 3);
    out.bounds.top = oslayer::numeric::sat_round<std::int32_t>(-mask.top);
    out.bounds.right = out.bounds.left + static_cast<std::int32_t>(width);
    out.bounds.bottom = out.bounds.top + static_cast<std::int32_t>(mask.height);
    out.texels.resize(std::size_t{width} * 3 * mask.height);
    for (std::uint32_t r = 0; r < mask.height; ++r)
      std::copy_n(mask.bitmap.data() + std::size_t{r} * mask.width, std::size_t{width} * 3,
                  out.texels.data() + std::size_t{r} * width * 3);
    return true;
  }

 private:
  font_face::FontFace face_;
  std::uint64_t directory_;
};


class Reader final : public dw::FontReader {
 public:
  std::unique_ptr<dw::ParsedFace> parse(std::span<const std::uint8_t> file, std::uint32_t face_index) const override {
    auto face = font_face::FontFace::parse(std::vector<std::uint8_t>(file.begin(), file.end()), face_index,
                                           font_face::OutlineRule::BitmapsSuffice);
    if (!face) return nullptr;
    std::uint64_t directory = 0;
    if (file.size() >= 12 && load_be32(file.data()) == 0x74746366) {  // "ttcf"
      const std::uint64_t at = 12 + std::uint64_t{face_index} * 4;
      if (at + 4 <= file.size()) directory = load_be32(file.data() + at);
    }
    return std::make_unique<Face>(std::move(*face), directory);
  }
};

}  // namespace

void register_font_reader() {
  static std::once_flag once;
  std::call_once(once, [] { dw::set_font_reader(std::make_shared<Reader>()); });
}

}  // namespace welmo_text::dwrite
