#pragma once
// Colour glyphs of the own font code: layered vector glyphs (COLR versions 0
// and 1 with the CPAL palette) and embedded PNG bitmaps (CBLC with CBDT).
// Every failure gives no layers or no bitmap, and the rasteriser then draws
// the glyph's ordinary outline.
//
// The version 1 paint walk stops below kMaxPaintDepth levels and after
// kMaxPaintVisits paints per glyph, keeping the layers gathered so far: a
// layers paint may name 255 children per level, so the depth bound alone
// would allow 255^12 visits. The version 0 layers of a glyph that a colour
// glyph paint names count as visits too.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-text/table_reader.hpp"

namespace welmo_text::colour_glyphs {

inline constexpr std::uint32_t kMaxPaintDepth = 12;
inline constexpr std::uint32_t kMaxPaintVisits = 4096;
inline constexpr std::uint32_t kMaxColourBitmapSide = 256;

// Both tables at least 14 bytes long.
struct ColourLayerRecord {
  table_reader::TableSpan colr;
  table_reader::TableSpan cpal;

  friend bool operator==(const ColourLayerRecord&, const ColourLayerRecord&) = default;
};

// CBLC at least 8 bytes long, CBDT at least 4.
struct ColourBitmapRecord {
  table_reader::TableSpan cblc;
  table_reader::TableSpan cbdt;

  friend bool operator==(const ColourBitmapRecord&, const ColourBitmapRecord&) = default;
};

// One layer: a glyph outline tinted with a colour (red in bits 0-7, green
// 8-15, blue 16-23, alpha 24-31, straight alpha).
struct ColourLayer {
  std::uint32_t colour = 0;
  std::uint16_t glyph_id = 0;

  friend bool operator==(const ColourLayer&, const ColourLayer&) = default;
};

// A decoded, scaled bitmap glyph. bearing_y is the distance from the
// baseline up to the image's top edge; pixels are RGBA, rows top-down,
// width * height * 4 bytes.
struct ColourBitmap {
  std::uint32_t width = 0;   // 1..256
  std::uint32_t height = 0;  // 1..256
  float bearing_x = 0;
  float bearing_y = 0;
  std::vector<std::uint8_t> pixels;
};

// How much of the paint budget one colour_layers call used: paints visited,
// and version 0 layers that colour glyph paints took in.
struct PaintWalkCounters {
  std::uint32_t visits = 0;
  bool budget_exhausted = false;
};

[[nodiscard]] constexpr std::uint32_t pack_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                                  std::uint8_t alpha) {
  return std::uint32_t{red} | (std::uint32_t{green} << 8) | (std::uint32_t{blue} << 16) |
         (std::uint32_t{alpha} << 24);
}

// Readers called by the face parser; both tables must lie inside the font.
[[nodiscard]] std::optional<ColourLayerRecord> read_colour_layers(std::span<const std::uint8_t> font,
                                                                  table_reader::TableSpan colr,
                                                                  table_reader::TableSpan cpal);
[[nodiscard]] std::optional<ColourBitmapRecord> read_colour_bitmaps(std::span<const std::uint8_t> font,
                                                                    table_reader::TableSpan cblc,
                                                                    table_reader::TableSpan cbdt);

// The glyph's layers in painting order (first painted first): the version 1
// paint graph when it yields a layer, else the version 0 records.
[[nodiscard]] std::optional<std::vector<ColourLayer>> colour_layers(const ColourLayerRecord& record,
                                                                    std::span<const std::uint8_t> font,
                                                                    std::uint16_t glyph,
                                                                    PaintWalkCounters* counters = nullptr);

// Entry `palette_index` of palette 0 with its alpha scaled; 0xFFFF is the
// text colour, white.
[[nodiscard]] std::uint32_t palette_colour(std::span<const std::uint8_t> cpal, std::uint16_t palette_index,
                                           float alpha_scale);

// The glyph's bitmap from the strike that suits `font_size` (pixels per em),
// scaled to that size.
[[nodiscard]] std::optional<ColourBitmap> colour_bitmap(const ColourBitmapRecord& record,
                                                        std::span<const std::uint8_t> font, std::uint16_t glyph,
                                                        float font_size);

// The same from the two tables' own bytes, as a font source that hands out
// tables rather than the whole file gives them (CBLC at least 8 bytes,
// CBDT at least 4).
[[nodiscard]] std::optional<ColourBitmap> colour_bitmap_of_tables(std::span<const std::uint8_t> cblc,
                                                                  std::span<const std::uint8_t> cbdt,
                                                                  std::uint16_t glyph, float font_size);

// RGBA pixels resampled to the target size; empty when `pixels` is not
// source width * height * 4 bytes or a size is 0.
[[nodiscard]] std::vector<std::uint8_t> resize_bilinear(std::span<const std::uint8_t> pixels,
                                                        std::uint32_t source_width, std::uint32_t source_height,
                                                        std::uint32_t target_width, std::uint32_t target_height);

}  // namespace welmo_text::colour_glyphs
