#pragma once
// One parsed face of a TrueType or OpenType font file or `ttcf` collection,
// read without any platform help, and the queries the text system puts to
// it: character mapping (with variation selectors), horizontal metrics,
// kerning and the shaping of a run with the face's own layout tables.
//
// The face owns the font bytes (one copy) and is immutable after parsing;
// the text system shares it as std::shared_ptr<const FontFace>. Every table
// span is checked against the file once, at parse time, so the readers only
// check reads inside their table. A font that does not parse yields no face
// and no message; a damaged optional table only leaves its values at their
// defaults.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "welmo-text/colour_glyphs.hpp"
#include "welmo-text/glyph_outline.hpp"
#include "welmo-text/opentype.hpp"
#include "welmo-text/raster.hpp"
#include "welmo-text/table_reader.hpp"

namespace welmo_text::font_face {

using opentype::ShapedGlyph;
using table_reader::TableSpan;

// The cmap subtable chosen for character lookup.
enum class CmapFormat : std::uint8_t { Format0 = 0, Format4 = 1, Format6 = 2, Format10 = 3, Format12 = 4 };

struct CmapSelection {
  CmapFormat format = CmapFormat::Format0;
  std::uint64_t subtable_offset = 0;  // from the start of the file
  std::uint64_t cmap_end = 0;         // just past the cmap table; bounds every subtable read

  friend bool operator==(const CmapSelection&, const CmapSelection&) = default;
};

// The format 14 (Unicode variation sequences) subtable.
struct VariationSequences {
  std::uint64_t subtable_offset = 0;
  std::uint64_t cmap_end = 0;

  friend bool operator==(const VariationSequences&, const VariationSequences&) = default;
};

// The chosen horizontal format 0 `kern` subtable: its body (just past the
// 6-byte subtable header) and the end of the `kern` table, which bounds the
// pair reads (large subtables overflow their 16-bit length field).
struct KerningSubtable {
  std::uint64_t body_offset = 0;
  std::uint64_t kern_end = 0;

  friend bool operator==(const KerningSubtable&, const KerningSubtable&) = default;
};

// One CFF INDEX: its own start and the offset just past its data, both from
// the start of the file. An empty INDEX is (start + 2, start + 2).
struct CffIndex {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const CffIndex&, const CffIndex&) = default;
};

// What the CFF outline reader needs, present only for faces with CFF outlines.
struct CffTables {
  std::optional<CffIndex> private_subrs;                  // the Top DICT's Private DICT's local subrs
  std::vector<std::optional<CffIndex>> font_dict_subrs;  // one per Font DICT; empty unless CID-keyed
  std::vector<std::uint8_t> fd_select;                    // one Font DICT number per glyph, or empty
  CffIndex char_strings;
  CffIndex global_subrs;

  friend bool operator==(const CffTables&, const CffTables&) = default;
};

// Header values in font units (units per em, glyph count and horizontal
// metric count are never 0).
struct FaceMetrics {
  std::uint16_t units_per_em = 0;
  std::uint16_t head_flags = 0;
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  std::int16_t line_gap = 0;
  std::int16_t underline_position = 0;
  std::int16_t underline_thickness = 0;
  std::int16_t strikeout_position = 0;
  std::int16_t strikeout_size = 0;
  std::uint16_t index_to_loc_format = 0;  // 0 short, 1 long
  std::uint16_t glyph_count = 0;
  std::uint16_t horizontal_metric_count = 0;

  friend bool operator==(const FaceMetrics&, const FaceMetrics&) = default;
};

// The value glyph_index_with_selector takes for "no selector".
inline constexpr std::uint32_t kNoSelector = 0x110000;

[[nodiscard]] constexpr bool is_variation_selector(std::uint32_t code_point) {
  return (code_point >= 0xFE00 && code_point <= 0xFE0F) || (code_point >= 0xE0100 && code_point <= 0xE01EF);
}

// Whether a face must carry outlines (glyf or CFF). The fonts added to the
// text system must; the system fonts may instead carry only colour bitmaps
// (CBLC with CBDT), as colour emoji fonts do, which the system font source
// draws from their strikes.
enum class OutlineRule : std::uint8_t { Required, BitmapsSuffice };

class FontFace {
 public:
  // Takes the bytes of a font file or collection; on failure they are
  // released and nothing is returned.
  [[nodiscard]] static std::optional<FontFace> parse(std::vector<std::uint8_t> bytes, std::uint32_t face_index,
                                                     OutlineRule outlines = OutlineRule::Required);

  // The selected cmap subtable's mapping; 0 for unmapped.
  [[nodiscard]] std::uint16_t lookup_cmap(std::uint32_t code_point) const;
  // The ASCII cache below 128, lookup_cmap above.
  [[nodiscard]] std::uint16_t glyph_index(std::uint32_t code_point) const {
    return code_point < ascii_glyphs_.size() ? ascii_glyphs_[code_point] : lookup_cmap(code_point);
  }
  // A format 14 non-default mapping of (code point, selector), else
  // glyph_index; `selector` is kNoSelector for none.
  [[nodiscard]] std::uint16_t glyph_index_with_selector(std::uint32_t code_point, std::uint32_t selector) const;

  // Font units; the user reads it as signed.
  [[nodiscard]] std::uint16_t left_side_bearing(std::uint16_t glyph) const;
  // Font units, from the long metrics with the last advance repeated.
  [[nodiscard]] std::uint16_t advance_units(std::uint16_t glyph) const;
  // Pixels at `size` pixels per em.
  [[nodiscard]] float advance_width(std::uint16_t glyph, float size) const {
    return static_cast<float>(advance_units(glyph)) * size / static_cast<float>(metrics_.units_per_em);
  }

  // Pixels: the `kern` pair first, then the GPOS kerning.
  [[nodiscard]] float kerning(std::uint32_t first, std::uint32_t second, float size) const {
    return kern_glyphs(glyph_index(first), glyph_index(second), size);
  }
  [[nodiscard]] float kern_glyphs(std::uint16_t first, std::uint16_t second, float size) const;

  // One glyph per character of the UTF-8 text (line breaks dropped,
  // variation selectors attached to the character before them), then GSUB
  // and GPOS with the fixed features, or `kern` pairs without GPOS. Advances
  // themselves are left to the caller.
  [[nodiscard]] std::vector<ShapedGlyph> shape_run(std::string_view text, float size) const;

  // Outlines (glyph_outline.cpp, charstring.cpp). The glyph's segments are
  // appended to the scratch in pixel space; false when the glyph data is
  // broken or the scratch's budget is spent (GlyphScratch::begin_glyph
  // starts a glyph). With `collect_points` every transformed point is
  // appended to the scratch's collected points too.
  [[nodiscard]] bool build_glyf_outline(std::uint16_t glyph, float scale, const glyph_outline::GlyphTransform& transform,
                                        std::uint32_t depth, glyph_outline::GlyphScratch& scratch,
                                        bool collect_points, glyph_outline::UseMyMetrics& use_my_metrics) const;
  // The component records of a composite glyph, [begin, end) of the font bytes.
  [[nodiscard]] bool build_composite_outline(std::uint64_t begin, std::uint64_t end, float scale,
                                             const glyph_outline::GlyphTransform& transform, std::uint32_t depth,
                                             glyph_outline::GlyphScratch& scratch, bool collect_points,
                                             glyph_outline::UseMyMetrics& use_my_metrics) const;
  // Runs the glyph's charstring with its local subrs and closes an open
  // subpath.
  [[nodiscard]] bool build_cff_outline(std::uint16_t glyph, float scale, float x_offset,
                                       glyph_outline::GlyphScratch& scratch) const;

  // Rasterisation (raster.cpp). Sizes are pixels per em, raised to at least
  // 6; the sub-pixel index 0-3 shifts the glyph right by quarter pixels.
  // No glyph (nullopt) lets the caller fall back to another source; an empty
  // glyph is a RasterGlyph with only an advance.
  [[nodiscard]] std::optional<raster::RasterGlyph> render_char(std::uint32_t code_point, float size,
                                                               std::uint32_t subpixel,
                                                               glyph_outline::GlyphScratch& scratch) const;
  [[nodiscard]] std::optional<raster::RasterGlyph> render_glyph(std::uint16_t glyph, float size, std::uint32_t subpixel,
                                                                glyph_outline::GlyphScratch& scratch) const;
  // The plain outline as a coverage mask, also used for each colour layer.
  [[nodiscard]] std::optional<raster::RasterGlyph> rasterize_outline(std::uint16_t glyph, float size,
                                                                     std::uint32_t subpixel,
                                                                     glyph_outline::GlyphScratch& scratch) const;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] const FaceMetrics& metrics() const { return metrics_; }
  [[nodiscard]] const CmapSelection& cmap() const { return cmap_; }
  [[nodiscard]] const std::optional<VariationSequences>& variation_sequences() const { return variation_sequences_; }
  [[nodiscard]] const std::optional<KerningSubtable>& kerning_subtable() const { return kerning_; }
  [[nodiscard]] const std::optional<opentype::GdefRecord>& gdef() const { return gdef_; }
  [[nodiscard]] const std::optional<opentype::LayoutTableRecord>& gsub() const { return gsub_; }
  [[nodiscard]] const std::optional<opentype::LayoutTableRecord>& gpos() const { return gpos_; }
  [[nodiscard]] const std::optional<colour_glyphs::ColourBitmapRecord>& colour_bitmaps() const {
    return colour_bitmaps_;
  }
  [[nodiscard]] const std::optional<colour_glyphs::ColourLayerRecord>& colour_layers() const {
    return colour_layers_;
  }
  // Absent for faces with TrueType outlines.
  [[nodiscard]] const std::optional<CffTables>& cff() const { return cff_; }
  [[nodiscard]] TableSpan hmtx() const { return hmtx_; }
  // Zero spans in CFF faces.
  [[nodiscard]] TableSpan loca() const { return loca_; }
  [[nodiscard]] TableSpan glyf() const { return glyf_; }

 private:
  FontFace() = default;

  std::optional<VariationSequences> variation_sequences_;
  std::optional<KerningSubtable> kerning_;
  std::optional<opentype::GdefRecord> gdef_;
  std::optional<opentype::LayoutTableRecord> gsub_;
  std::optional<opentype::LayoutTableRecord> gpos_;
  opentype::LayoutPlan gsub_plan_;
  opentype::LayoutPlan gpos_plan_;
  std::optional<colour_glyphs::ColourBitmapRecord> colour_bitmaps_;
  std::optional<colour_glyphs::ColourLayerRecord> colour_layers_;
  std::optional<CffTables> cff_;
  CmapSelection cmap_;
  std::vector<std::uint8_t> bytes_;
  TableSpan hmtx_;
  TableSpan loca_;
  TableSpan glyf_;
  std::array<std::uint16_t, 128> ascii_glyphs_{};
  FaceMetrics metrics_;
};

}  // namespace welmo_text::font_face
