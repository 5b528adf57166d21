// GSUB and GPOS against HarfBuzz on real fonts: DejaVu Sans, Serif and Sans
// Bold (fonts-dejavu-core) shaping Latin words without combining marks,
// where the layer's simplifications (no script or language selection, a
// fixed feature list) give the same result. HarfBuzz runs with the same
// features only and maps the characters; we compare glyph ids, clusters and
// every adjustment, in font units.
#include <gtest/gtest.h>
#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "font_fixture.hpp"
#include "harfbuzz_oracle.hpp"
#include "welmo-text/opentype.hpp"

namespace opentype_oracle_test {

namespace ot = welmo_text::opentype;

using harfbuzz_oracle::Glyph;

using HbFont = harfbuzz_oracle::Font;


TEST(OpenTypeOracle, LatinWordsMatchHarfBuzz) {
  const char* const fonts[] = {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSans-Bold.ttf"};
  const char* const words[] = {"office", "AVA", "To Wave", "LTAVAY", "fluffy", "ffi", "fi fl", "P.V.",
                               "Typography", "WAVE", "Kerning", "Yo! Tj", "Vesk"};
  for (const char* name : fonts) {
    const std::string path = std::string("/usr/share/fonts/truetype/dejavu/") + name;
    font_fixture::Font font{vesk_testing::read_bytes(path)};
    const HbFont hb(font.bytes);
    const auto gsub = ot::read_layout_table(font.bytes, font.table("GSUB"));
    const auto gpos = ot::read_layout_table(font.bytes, font.table("GPOS"));
    const auto gdef = ot::read_gdef(font.bytes, font.table("GDEF"));
    ASSERT_TRUE(gsub && gpos && gdef) << name;
    for (const std::string word : words) {
      std::vector<ot::ShapedGlyph> run;
      for (std::size_t k = 0; k < word.size(); ++k) {
        hb_codepoint_t glyph = 0;
        hb_font_get_nominal_glyph(hb.font.get(), static_cast<unsigned char>(word[k]), &glyph);
        run.push_back({k, 1, 0, 0, 0, 0, static_cast<std::uint16_t>(glyph)});
      }
      ot::apply_gsub(*gsub, font.bytes, gdef, run);
      ot::apply_gpos(*gpos, font.bytes, gdef, 1.0f, run);
      std::vector<Glyph> ours;
      for (const auto& g : run)
        ours.push_back({g.glyph_id, g.text_start, static_cast<int>(g.x_advance_adjustment),
                        static_cast<int>(g.x_offset), static_cast<int>(g.y_offset),
                        static_cast<int>(g.y_advance_adjustment)});
      EXPECT_EQ(ours, harfbuzz_oracle::adjustments(hb, word)) << name << ": " << word;
    }
  }
}

TEST(OpenTypeOracle, PairKerningMatchesHarfBuzzPairs) {
  // gpos_pair_kerning of two letters equals HarfBuzz's adjustment of the
  // first when the pair is shaped alone (DejaVu kerns only in `kern`).
  font_fixture::Font font{vesk_testing::read_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
  const HbFont hb(font.bytes);
  const auto gpos = font.table_bytes("GPOS");
  int kerned = 0;
  for (const char first : std::string("AFLPTVWYafkrvwy")) {
    for (const char second : std::string("AJTVWYacejoquvy,.")) {
      const std::string pair{first, second};
      const auto shaped = harfbuzz_oracle::adjustments(hb, pair);
      ASSERT_EQ(shaped.size(), 2u) << pair;
      const std::int16_t ours = ot::gpos_pair_kerning(gpos, shaped[0].id, shaped[1].id);
      EXPECT_EQ(ours, shaped[0].x_advance) << pair;
      kerned += ours != 0;
    }
  }
  EXPECT_GT(kerned, 20);  // the pairs above are mostly kerned
}

}  // namespace opentype_oracle_test
