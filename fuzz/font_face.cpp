// Any bytes as a font file: parsed as face 0 and face 1, and on what parses
// the character map (with and without selectors), advances, side bearings,
// kerning and the shaping of a short text, then the first glyphs rendered at
// two sizes and sub-pixel phases. Every shaped glyph keeps its text inside
// the text, the ASCII glyph cache agrees with the cmap lookup, and every
// rendered glyph fits its limits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "welmo-text/font_face.hpp"

namespace {

namespace ff = welmo_text::font_face;

void exercise(const ff::FontFace& face) {
  for (std::uint32_t cp = 0; cp < 128; ++cp)
    if (face.glyph_index(cp) != face.lookup_cmap(cp)) __builtin_trap();
  for (std::uint32_t cp : {0xE9u, 0x3042u, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu, 0xFFFFFFFFu})
    (void)face.lookup_cmap(cp);
  for (std::uint32_t selector : {0xFE00u, 0xFE0Fu, 0xE0100u, ff::kNoSelector})
    (void)face.glyph_index_with_selector('A', selector);
  const std::uint32_t glyphs = face.metrics().glyph_count;
  for (std::uint32_t g : {0u, 1u, glyphs / 2, glyphs - 1, glyphs, 0xFFFFu}) {
    const auto glyph = static_cast<std::uint16_t>(g);
    (void)face.advance_units(glyph);
    (void)face.advance_width(glyph, 16);
    (void)face.left_side_bearing(glyph);
    (void)face.kern_glyphs(glyph, static_cast<std::uint16_t>(glyph + 1), 16);
  }
  (void)face.kerning('A', 'V', 12);
  constexpr std::string_view kText = "AVA office\r\n\xC3\xA9\xEF\xB8\x8F fi \xF0\x9F\x98\x80\xF3\xA0\x84\x80 To";
  for (const ff::ShapedGlyph& g : face.shape_run(kText, 14))
    if (g.text_start > kText.size() || g.text_length > kText.size() - g.text_start) __builtin_trap();

  auto scratch = welmo_text::glyph_outline::GlyphScratch::make();
  const auto check = [](const std::optional<welmo_text::raster::RasterGlyph>& g) {
    if (!g) return;
    const std::size_t bytes_per_pixel = g->kind == welmo_text::raster::RasterKind::Colour ? 4 : 1;
    if (g->bitmap.size() != std::size_t{g->width} * g->height * bytes_per_pixel) __builtin_trap();
    if (g->kind == welmo_text::raster::RasterKind::Coverage &&
        (g->width > welmo_text::raster::kMaxGlyphSide || g->height > welmo_text::raster::kMaxGlyphSide))
      __builtin_trap();
  };
  const std::uint32_t first_glyphs = glyphs < 4 ? glyphs : 4;
  for (const float size : {11.0f, 40.0f})
    for (const std::uint32_t subpixel : {0u, 3u}) {
      for (std::uint32_t g = 0; g < first_glyphs; ++g)
        check(face.render_glyph(static_cast<std::uint16_t>(g), size, subpixel, scratch));
      check(face.render_char('A', size, subpixel, scratch));
      if (scratch.segments.size() > welmo_text::glyph_outline::kMaxOutlineSegments) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint32_t face_index : {0u, 1u}) {
    const auto face = ff::FontFace::parse(std::vector<std::uint8_t>(data, data + size), face_index);
    if (face) exercise(*face);
  }
  return 0;
}
