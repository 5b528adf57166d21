#pragma once
// The framework's own glyph rasteriser: outline segments to an 8-bit
// coverage mask computed exactly from signed areas, with no hinting, no
// gamma and no contrast adjustment. Horizontal sub-pixel positioning renders
// the glyph shifted right by a quarter pixel per step. The FontFace entry
// points (render_char, render_glyph, rasterize_outline) are declared with
// the face; this header holds what they produce and the segment rasteriser
// they share.

#include <cstdint>
#include <span>
#include <vector>

#include "welmo-text/glyph_outline.hpp"

namespace welmo_text::raster {

using glyph_outline::GlyphScratch;

inline constexpr std::uint32_t kMaxGlyphSide = 512;
inline constexpr float kMinGlyphSize = 6;

enum class RasterKind : std::uint8_t {
  Coverage = 0,     // 1 byte per pixel
  Subpixel = 1,     // 3 bytes per pixel; the DirectWrite back end only
  Colour = 2,       // RGBA, straight alpha
  NoGlyph = 3,      // the DirectWrite back end only
};

// One rendered glyph. An empty glyph has no bitmap, zero sizes and
// placement, and its advance.
struct RasterGlyph {
  std::vector<std::uint8_t> bitmap;  // rows from the top, no padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float left = 0;  // bitmap's left edge from the origin, pixels
  float top = 0;   // bitmap's top edge above the baseline, pixels (up is positive)
  float advance = 0;
  RasterKind kind = RasterKind::Coverage;

  [[nodiscard]] static RasterGlyph empty(float advance) {
    RasterGlyph g;
    g.advance = advance;
    return g;
  }

  friend bool operator==(const RasterGlyph&, const RasterGlyph&) = default;
};

// Characters that draw nothing and take no room, mapped or not.
[[nodiscard]] constexpr bool is_invisible_char(std::uint32_t cp) {
  return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// Characters drawn as an empty glyph with the font's advance.
[[nodiscard]] constexpr bool is_space_char(std::uint32_t cp) {
  return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F;
}

// Sizes below the minimum render at the minimum; NaN does too.
[[nodiscard]] inline float effective_size(float size) { return size >= kMinGlyphSize ? size : kMinGlyphSize; }

// The sub-pixel shift of index 0-3 (larger counts as 3).
[[nodiscard]] constexpr float subpixel_offset(std::uint32_t index) {
  return static_cast<float>(index < 3 ? index : 3) * 0.25f;
}

// Rasterises the scratch's segments into a coverage glyph with the given
// advance: the bounding box of the segment end points (cut to 512 x 512 from
// its top left), then signed-area accumulation. No glyph (false) when the
// box is not finite; an empty glyph when it has no area.
[[nodiscard]] bool rasterize_segments(GlyphScratch& scratch, float advance, RasterGlyph& out);

}  // namespace welmo_text::raster
