// Font faces against FreeType and HarfBuzz on packaged fonts (fonts-dejavu-
// core, fonts-freefont-otf, fonts-liberation, fonts-wqy-microhei): every
// mapped code point gives FreeType's glyph and unscaled advance, and Latin
// words without combining marks (which HarfBuzz would compose) shape to
// HarfBuzz's glyphs and adjustments with the same fixed features. A font
// that is not installed is skipped by name.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <gtest/gtest.h>
#include <hb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harfbuzz_oracle.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-text/font_face.hpp"

namespace font_face_oracle_test {

namespace ff = welmo_text::font_face;
using Buffer = std::vector<std::uint8_t>;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kFreeSans = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
const char* const kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const char* const kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::optional<Buffer> installed(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vesk_testing::read_bytes(path);
}

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  FreeType(const Buffer& bytes, FT_Long face_index) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) != 0)
      throw std::runtime_error("FreeType did not open the font");
  }
  ~FreeType() {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
};

// Code point, FreeType's glyph and advance for every mismatch, at most a few.
std::string compare_with_freetype(const Buffer& bytes, std::uint32_t face_index, std::size_t* mapped) {
  const auto face = ff::FontFace::parse(bytes, face_index);
  if (!face) return "no face";
  const FreeType ft(bytes, face_index);
  if (FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE) != 0) return "FreeType has no Unicode map";
  std::ostringstream out;
  int mismatches = 0;
  FT_UInt glyph = 0;
  for (FT_ULong cp = FT_Get_First_Char(ft.face, &glyph); glyph != 0; cp = FT_Get_Next_Char(ft.face, cp, &glyph)) {
    ++*mapped;
    FT_Fixed advance = 0;
    FT_Get_Advance(ft.face, glyph, FT_LOAD_NO_SCALE, &advance);
    const std::uint16_t ours = face->glyph_index(static_cast<std::uint32_t>(cp));
    const std::uint16_t our_advance = face->advance_units(ours);
    if ((ours != glyph || our_advance != advance) && mismatches++ < 8)
      out << "U+" << std::hex << cp << std::dec << ": " << ours << "/" << our_advance << " vs " << glyph << "/"
          << advance << "; ";
  }
  // Code points FreeType maps nothing to, around the mapped ones.
  for (std::uint32_t cp : {0x0u, 0x7Fu, 0xD800u, 0xFFFFu, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
    if (FT_Get_Char_Index(ft.face, cp) == 0 && face->glyph_index(cp) != 0 && mismatches++ < 8)
      out << "U+" << std::hex << cp << std::dec << " maps to " << face->glyph_index(cp) << "; ";
  }
  return out.str();
}

TEST(FontFaceOracle, MappedCodePointsAndAdvancesMatchFreeType) {
  struct Case {
    const char* path;
    std::uint32_t face_index;
  };
  for (const Case c : {Case{kDejaVuSans, 0}, Case{kFreeSans, 0}, Case{kLiberationSans, 0}, Case{kMicroHei, 1}}) {
    const auto bytes = installed(c.path);
    if (!bytes) {
      std::cout << "skipped, font not installed: " << c.path << "\n";
      continue;
    }
    std::size_t mapped = 0;
    EXPECT_EQ(compare_with_freetype(*bytes, c.face_index, &mapped), "") << c.path << " face " << c.face_index;
    EXPECT_GT(mapped, 200u) << c.path;
  }
  if (!installed(kDejaVuSans)) GTEST_SKIP() << "font not installed: " << kDejaVuSans;
}

struct Glyph {
  std::uint16_t id;
  std::uint64_t cluster;
  float x_advance, x_offset, y_offset, y_advance;
  friend bool operator==(const Glyph&, const Glyph&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Glyph& g) {
    return out << g.id << "@" << g.cluster << "(" << g.x_advance << "," << g.x_offset << "," << g.y_offset << ","
               << g.y_advance << ")";
  }
};

std::vector<Glyph> harfbuzz_glyphs(const harfbuzz_oracle::Font& hb, const std::string& text) {
  std::vector<Glyph> out;
  for (const harfbuzz_oracle::Glyph& g : harfbuzz_oracle::adjustments(hb, text))
    out.push_back({g.id, g.cluster, static_cast<float>(g.x_advance), static_cast<float>(g.x_offset),
                   static_cast<float>(g.y_offset), static_cast<float>(g.y_advance)});
  return out;
}

TEST(FontFaceOracle, LatinRunsShapeLikeHarfBuzz) {
  // No "!": FreeSans's Devanagari features swap it for its Indic form, and
  // the layer (selecting no script) applies them where HarfBuzz does not.
  const char* const words[] = {"office", "AVA", "fi", "Wave", "To Wave", "LTAVAY", "fluffy", "ffi fl", "P.V.",
                               "Typography", "WAVE", "Kerning", "Yo, Tj", "Vesk", "T.J. Fawcett", "rvy, we'd",
                               "1/2 = 0.5", "\"Quoted\" (text)", "AWAY from VAT"};
  int fonts = 0;
  for (const char* path : {kDejaVuSans, kLiberationSans, kFreeSans}) {
    const auto bytes = installed(path);
    if (!bytes) {
      std::cout << "skipped, font not installed: " << path << "\n";
      continue;
    }
    ++fonts;
    const auto face = ff::FontFace::parse(*bytes, 0);
    ASSERT_TRUE(face.has_value()) << path;
    const harfbuzz_oracle::Font hb(*bytes);
    // At one pixel per font unit the adjustments are in font units.
    const float size = face->metrics().units_per_em;
    for (const std::string word : words) {
      std::vector<Glyph> ours;
      for (const ff::ShapedGlyph& g : face->shape_run(word, size))
        ours.push_back({g.glyph_id, g.text_start, g.x_advance_adjustment, g.x_offset, g.y_offset,
                        g.y_advance_adjustment});
      EXPECT_EQ(ours, harfbuzz_glyphs(hb, word)) << path << ": " << word;
    }
  }
  if (fonts == 0) GTEST_SKIP() << "none of the fonts is installed";
}

}  // namespace font_face_oracle_test
