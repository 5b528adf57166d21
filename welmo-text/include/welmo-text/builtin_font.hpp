#pragma once
// The last glyph source: a 5 x 7 bitmap font compiled into the program,
// scaled to the requested size with area sampling. Characters it does not
// know are drawn as a box with the code point's hexadecimal digits, so that
// text is never invisible. It needs no font file and cannot fail.
//
// The bitmaps are reviewed as ASCII art in welmo-text/tools/builtin_font.txt
// and turned into the word table at build time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "welmo-text/raster.hpp"

namespace welmo_text::builtin_font {

// One bitmap: byte r is row r from the top, bits 4 down to 0 the columns
// from left to right.
struct BuiltinGlyphEntry {
  std::uint32_t code_point = 0;
  std::uint64_t bits = 0;
};

// Every code point with a bitmap, ascending.
[[nodiscard]] std::span<const BuiltinGlyphEntry> glyph_table();
[[nodiscard]] std::optional<std::uint64_t> glyph_bits(std::uint32_t code_point);

// Where the glyph in the caller's buffer goes, with the meaning of the
// RasterGlyph fields; the kind is always a coverage mask.
struct BuiltinPlacement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float left = 0;
  float top = 0;
  float advance = 0;
  raster::RasterKind kind = raster::RasterKind::Coverage;

  friend bool operator==(const BuiltinPlacement&, const BuiltinPlacement&) = default;
};

// The bitmap sides are cut to 512 like outline glyphs; the placement keeps
// the uncut cell box. The buffer is cleared and, for a drawn glyph, resized
// to width x height, rows from the top.
[[nodiscard]] BuiltinPlacement builtin_glyph(std::uint32_t code_point, float size, std::uint32_t subpixel,
                                             std::vector<std::uint8_t>& buffer);

}  // namespace welmo_text::builtin_font
