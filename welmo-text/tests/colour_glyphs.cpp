// Colour glyphs over the synthetic colour fonts (tests/data/fonts/
// make_fonts.py): COLR v0 and v1 layers with their palette colours, the
// paint walk's depth and visit bounds, CPAL edge cases, CBLC/CBDT strike
// choice, index and image formats, scaling, and damaged tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "font_fixture.hpp"
#include "oslayer/bytes.hpp"
#include "vesk-testing/bytes.hpp"
#include "welmo-text/colour_glyphs.hpp"
#include "welmo-text/table_reader.hpp"

namespace welmo_text::colour_glyphs {
void PrintTo(const ColourLayer& layer, std::ostream* out) {
  *out << "{glyph " << layer.glyph_id << ", colour " << std::hex << layer.colour << std::dec << "}";
}
}  // namespace welmo_text::colour_glyphs

namespace colour_glyphs_test {

namespace cg = welmo_text::colour_glyphs;
using cg::pack_colour;
using font_fixture::Buffer;
using vesk_testing::cat;
using vesk_testing::hex;
using welmo_text::table_reader::TableReader;
using welmo_text::table_reader::TableSpan;

// Glyph ids of colour_layers.ttf; its palette 0 is red, green, and blue at
// alpha 128.
enum LayerGlyph : std::uint16_t { square = 1, circle, composite, transformed, self, v0only, fan };
constexpr std::uint32_t kRed = pack_colour(255, 0, 0, 255);
constexpr std::uint32_t kBlue = pack_colour(0, 0, 255, 128);
constexpr std::uint32_t kWhite = pack_colour(255, 255, 255, 255);

struct LayerFont {
  font_fixture::Font font = font_fixture::load("colour_layers.ttf");
  cg::ColourLayerRecord record = *cg::read_colour_layers(font.bytes, font.table("COLR"), font.table("CPAL"));
};

const LayerFont& layer_font() {
  static const LayerFont font;
  return font;
}

TEST(ColourLayers, VersionZeroAndOne) {
  struct Case {
    const char* name;
    std::uint16_t glyph;
    std::optional<std::vector<cg::ColourLayer>> want;
  };
  const Case cases[] = {
      {"only in the version 0 records, in order", v0only, {{{kRed, square}, {kBlue, circle}}}},
      {"composite: solid backdrop first, then the gradient in its first stop's colour", composite,
       {{{pack_colour(0, 255, 0, 128), square}, {kBlue, circle}}}},
      {"a glyph paint under a transform and a translation keeps its glyph", transformed, {{{kRed, square}}}},
      {"a self-referencing colour glyph paint ends with nothing", self, std::nullopt},
      {"a plain glyph", square, std::nullopt},
      {"glyph 0", 0, std::nullopt},
  };
  for (const Case& test : cases)
    EXPECT_EQ(cg::colour_layers(layer_font().record, layer_font().font.bytes, test.glyph), test.want) << test.name;
}

TEST(ColourLayers, PaintWalkBudgets) {
  // The self-reference nests one level per colour glyph paint: walks at
  // depths 0 to 13, the last of which stops.
  cg::PaintWalkCounters counters;
  EXPECT_EQ(cg::colour_layers(layer_font().record, layer_font().font.bytes, self, &counters), std::nullopt);
  EXPECT_EQ(counters.visits, 14u);
  EXPECT_FALSE(counters.budget_exhausted);

  // 255 layers per level, 254 of them the glyph itself: without the visit
  // budget 254^12 walks. The layers gathered so far are the result (glyph
  // paints deeper than 7 levels are white).
  const auto layers = cg::colour_layers(layer_font().record, layer_font().font.bytes, fan, &counters);
  EXPECT_EQ(counters.visits, cg::kMaxPaintVisits);
  EXPECT_TRUE(counters.budget_exhausted);
  ASSERT_TRUE(layers);
  EXPECT_GT(layers->size(), 0u);
  EXPECT_LT(layers->size(), cg::kMaxPaintVisits);
  EXPECT_EQ(layers->front(), (cg::ColourLayer{kRed, square}));
  for (const auto& layer : *layers) {
    EXPECT_EQ(layer.glyph_id, square);
    EXPECT_TRUE(layer.colour == kRed || layer.colour == kWhite);
  }
}

TEST(ColourLayers, VersionZeroLayersOfColourGlyphPaintsCountAsVisits) {
  // Glyph 5 paints 255 layers, each a colour glyph paint of glyph 6, which
  // has 1000 version 0 layers: 255,000 layers without a bound.
  Buffer colr = hex("0001 0001 00000022 00000028 03E8 00000FC8 00000FD8 00000000 00000000 00000000");
  colr = cat({colr, hex("0006 0000 03E8")});
  for (int k = 0; k < 1000; ++k) colr = cat({colr, hex("0009 0000")});
  colr = cat({colr, hex("00000001 0005 0000000A"), hex("01 FF 00000000"), hex("000000FF")});
  for (int k = 0; k < 255; ++k) colr = cat({colr, hex("00000400")});
  colr = cat({colr, hex("0B 0006")});
  const Buffer cpal = layer_font().font.table_bytes("CPAL");
  const Buffer font = cat({colr, cpal});
  const auto record = *cg::read_colour_layers(
      font, {0, static_cast<std::uint32_t>(colr.size())},
      {static_cast<std::uint32_t>(colr.size()), static_cast<std::uint32_t>(cpal.size())});
  cg::PaintWalkCounters counters;
  const auto layers = cg::colour_layers(record, font, 5, &counters);
  ASSERT_TRUE(layers);
  // Five colour glyph paints get through: 4 x 1000 layers and then 90.
  EXPECT_EQ(layers->size(), 4090u);
  EXPECT_EQ(counters.visits, cg::kMaxPaintVisits);
  EXPECT_TRUE(counters.budget_exhausted);
  // Asked for directly, glyph 6 has all its layers.
  EXPECT_EQ(cg::colour_layers(record, font, 6)->size(), 1000u);
}

// A version 1 COLR whose glyph 5 paints `chain` translations above a glyph
// paint of glyph 9 filled with palette entry 0.
Buffer translated_glyph_colr(int chain) {
  Buffer paints;
  for (int k = 0; k < chain; ++k) paints = cat({paints, hex("0E 000008 0000 0000")});
  paints = cat({paints, hex("0A 000006 0009"), hex("02 0000 4000")});
  return cat({hex("0001 0000 00000000 00000000 0000 00000022 00000000 00000000 00000000 00000000"),
              hex("00000001 0005 0000000A"), paints});
}

TEST(ColourLayers, PaintDepthRules) {
  const Buffer cpal = layer_font().font.table_bytes("CPAL");
  struct Case {
    int chain;
    std::optional<std::vector<cg::ColourLayer>> want;
  };
  const Case cases[] = {
      {0, {{{kRed, 9}}}},
      {7, {{{kRed, 9}}}},     // a glyph paint at depth 7 still takes its child's colour
      {8, {{{kWhite, 9}}}},   // deeper ones are white
      {12, {{{kWhite, 9}}}},  // depth 12 is still walked
      {13, std::nullopt},
  };
  for (const Case& test : cases) {
    const Buffer colr = translated_glyph_colr(test.chain);
    const Buffer font = cat({colr, cpal});
    const auto record = cg::read_colour_layers(
        font, {0, static_cast<std::uint32_t>(colr.size())},
        {static_cast<std::uint32_t>(colr.size()), static_cast<std::uint32_t>(cpal.size())});
    ASSERT_TRUE(record);
    EXPECT_EQ(cg::colour_layers(*record, font, 5), test.want) << test.chain;
  }
}

TEST(ColourLayers, RecordNeedsBothTablesOf14Bytes) {
  const Buffer font(40, 0);
  EXPECT_TRUE(cg::read_colour_layers(font, {0, 14}, {14, 14}));
  EXPECT_FALSE(cg::read_colour_layers(font, {0, 13}, {14, 14}));
  EXPECT_FALSE(cg::read_colour_layers(font, {0, 14}, {14, 13}));
  EXPECT_FALSE(cg::read_colour_layers(font, {0, 14}, {30, 14}));  // past the font
  EXPECT_TRUE(cg::read_colour_bitmaps(font, {0, 8}, {8, 4}));
  EXPECT_FALSE(cg::read_colour_bitmaps(font, {0, 7}, {8, 4}));
  EXPECT_FALSE(cg::read_colour_bitmaps(font, {0, 8}, {8, 3}));
}

TEST(ColourLayers, TruncatedTablesStayInside) {
  // Every prefix of COLR, then of CPAL, placed last in the font bytes so that
  // a read past it is a read past the allocation.
  const Buffer colr = layer_font().font.table_bytes("COLR");
  const Buffer cpal = layer_font().font.table_bytes("CPAL");
  for (int which = 0; which < 2; ++which) {
    const Buffer& whole = which == 0 ? cpal : colr;
    const Buffer& cut = which == 0 ? colr : cpal;
    for (std::size_t n = 0; n <= cut.size(); ++n) {
      Buffer font = cat({whole, Buffer(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(n))});
      const TableSpan front{0, static_cast<std::uint32_t>(whole.size())};
      const TableSpan back{static_cast<std::uint32_t>(whole.size()), static_cast<std::uint32_t>(n)};
      const auto record = which == 0 ? cg::read_colour_layers(font, back, front) : cg::read_colour_layers(font, front, back);
      if (!record) continue;
      for (std::uint16_t glyph = 0; glyph <= fan; ++glyph) {
        cg::PaintWalkCounters counters;
        const auto layers = cg::colour_layers(*record, font, glyph, &counters);
        ASSERT_LE(counters.visits, cg::kMaxPaintVisits);
        if (layers) {
          ASSERT_FALSE(layers->empty());
        }
      }
    }
  }
}

TEST(PaletteColour, EntriesAndTextColour) {
  const Buffer font_cpal = layer_font().font.table_bytes("CPAL");
  // Two entries, three records from offset 14, palette 0 starting at record
  // 1; records are blue, green, red, alpha.
  const Buffer offset_palette = hex("0000 0002 0001 0003 0000000E 0001 01020304 05060708 090A0B0C");
  Buffer two_records = offset_palette;
  two_records[7] = 2;
  struct Case {
    const char* name;
    const Buffer& cpal;
    std::uint16_t index;
    float alpha;
    std::uint32_t want;
  };
  const Buffer empty;
  const Buffer seven(7, 0);
  const Case cases[] = {
      {"text colour at alpha 0.5 is white at round(127.5)", font_cpal, 0xFFFF, 0.5f, pack_colour(255, 255, 255, 128)},
      {"text colour alpha is clamped", font_cpal, 0xFFFF, 3.0f, kWhite},
      {"text colour without a palette", empty, 0xFFFF, 0.25f, pack_colour(255, 255, 255, 64)},
      {"text colour at NaN alpha", font_cpal, 0xFFFF, NAN, pack_colour(255, 255, 255, 0)},
      {"an opaque entry", font_cpal, 0, 1.0f, kRed},
      {"an entry's own alpha", font_cpal, 2, 1.0f, kBlue},
      {"an entry's alpha scaled", font_cpal, 2, 0.5f, pack_colour(0, 0, 255, 64)},
      {"an index past the entries takes the last", font_cpal, 40, 1.0f, kBlue},
      {"palette 0 starts at its first colour index", offset_palette, 0, 1.0f, pack_colour(7, 6, 5, 8)},
      {"and is clamped to its own entries", offset_palette, 9, 1.0f, pack_colour(11, 10, 9, 12)},
      {"a record past the record count is opaque white", two_records, 1, 0.5f, kWhite},
      {"a table under 8 bytes is opaque white", seven, 0, 0.5f, kWhite},
  };
  for (const Case& test : cases)
    EXPECT_EQ(cg::palette_colour(test.cpal, test.index, test.alpha), test.want) << test.name;
}

// Glyph ids of colour_bitmaps.ttf: `em` is in the 20, 64 and 136 ppem
// strikes; g1 to g6 only in the 64 ppem one.
enum BitmapGlyph : std::uint16_t { em = 1, g1, g2, g3, g4, g5, g6 };

struct BitmapFont {
  font_fixture::Font font;
  cg::ColourBitmapRecord record;

  explicit BitmapFont(const char* name)
      : font(font_fixture::load(name)),
        record(*cg::read_colour_bitmaps(font.bytes, font.table("CBLC"), font.table("CBDT"))) {}
};

const BitmapFont& bitmap_font() {
  static const BitmapFont font("colour_bitmaps.ttf");
  return font;
}

TEST(ColourBitmaps, StrikeChoiceIndexAndImageFormats) {
  struct Case {
    const char* name;
    std::uint16_t glyph;
    float size;
    std::uint32_t width, height;
    float bearing_x, bearing_y;
    std::uint32_t colour;  // every pixel: the images are solid
  };
  const std::uint32_t red = kRed, green = pack_colour(0, 255, 0, 255), blue = pack_colour(0, 0, 255, 255);
  const Case cases[] = {
      {"20 px: the 20 ppem strike, small metrics, unscaled", em, 20, 20, 16, 1, 15, red},
      {"30 px: the 64 ppem strike scaled by 30/64, big metrics", em, 30, 30, 23, 0.9375f, 18.75f, green},
      {"64 px: the 64 ppem strike unscaled", em, 64, 64, 48, 2, 40, green},
      {"200 px: the 136 ppem strike scaled up, 256 at most", em, 200, 256, 200, 0, 136 * 0.85f * 200 / 136, blue},
      {"300 px: no strike is as large, the largest", em, 300, 256, 256, 0, 136 * 0.85f * 300 / 136, blue},
      {"10 px: the smallest strike at least as large", em, 10, 10, 8, 0.5f, 7.5f, red},
      {"4 px: target ppem 8, scale from 6 px", em, 4, 6, 5, 0.3f, 4.5f, red},
      {"index format 2, first glyph", g1, 64, 4, 4, 0, 3.4f, pack_colour(10, 20, 30, 255)},
      {"index format 2, second glyph", g2, 64, 4, 4, 0, 3.4f, pack_colour(40, 50, 60, 255)},
      {"index format 3", g3, 64, 3, 2, -1, 2, pack_colour(70, 80, 90, 255)},
      {"index format 4", g4, 64, 2, 5, 1, 5, pack_colour(100, 110, 120, 255)},
      {"index format 4, last listed glyph", g6, 64, 1, 3, 0, 3, pack_colour(160, 170, 180, 255)},
      {"index format 5", g5, 64, 5, 2, 0, 1.7f, pack_colour(130, 140, 150, 255)},
  };
  for (const Case& test : cases) {
    const auto bitmap = cg::colour_bitmap(bitmap_font().record, bitmap_font().font.bytes, test.glyph, test.size);
    ASSERT_TRUE(bitmap) << test.name;
    EXPECT_EQ(bitmap->width, test.width) << test.name;
    EXPECT_EQ(bitmap->height, test.height) << test.name;
    EXPECT_FLOAT_EQ(bitmap->bearing_x, test.bearing_x) << test.name;
    EXPECT_NEAR(bitmap->bearing_y, test.bearing_y, 1e-4) << test.name;
    ASSERT_EQ(bitmap->pixels.size(), std::size_t{test.width} * test.height * 4) << test.name;
    for (std::size_t at = 0; at < bitmap->pixels.size(); at += 4) {
      const std::uint32_t colour = pack_colour(bitmap->pixels[at], bitmap->pixels[at + 1], bitmap->pixels[at + 2],
                                               bitmap->pixels[at + 3]);
      ASSERT_EQ(colour, test.colour) << test.name << " pixel " << at / 4;
    }
  }
  // No fallback to another strike, and no entry for these glyphs.
  for (const auto& [glyph, size] : {std::pair<std::uint16_t, float>{g1, 20}, {g5, 200}, {0, 64}, {8, 64}})
    EXPECT_FALSE(cg::colour_bitmap(bitmap_font().record, bitmap_font().font.bytes, glyph, size)) << glyph;
}

TEST(ColourBitmaps, OneStrikeIsUsedAtAnySize) {
  static const BitmapFont font("colour_bitmap_one_strike.ttf");
  struct Case {
    float size;
    std::uint32_t side;
  };
  // The 60 ppem strike holds a 1 x 1 image: scale 0.1 rounds to 0 and is
  // kept at 1.
  for (const Case& test : {Case{6, 1}, Case{1, 1}, Case{100, 2}, Case{NAN, 1}}) {
    const auto bitmap = cg::colour_bitmap(font.record, font.font.bytes, 1, test.size);
    ASSERT_TRUE(bitmap) << test.size;
    EXPECT_EQ(bitmap->width, test.side) << test.size;
    EXPECT_EQ(bitmap->height, test.side) << test.size;
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap->pixels.begin(), bitmap->pixels.begin() + 4),
              (std::vector<std::uint8_t>{9, 8, 7, 255}));
  }
}

TEST(ColourBitmaps, DamagedTablesGiveNoBitmap) {
  // Edits of the one-strike font. Its CBLC: strike count at 4, the size
  // record at 8 (index subtable array offset first), one array entry, one
  // index subtable of format 1 (image format 17, image data offset, two
  // offsets). Its CBDT holds the image at the data offset: small metrics,
  // then the PNG length and the PNG.
  const BitmapFont base("colour_bitmap_one_strike.ttf");
  const TableSpan cblc = base.font.table("CBLC");
  const TableSpan cbdt = base.font.table("CBDT");
  const TableReader table(std::span<const std::uint8_t>(base.font.bytes).subspan(cblc.offset, cblc.length));
  const std::uint32_t array = cblc.offset + table.u32(8);
  const std::uint32_t subtable = array + table.u32(table.u32(8) + 4);
  const std::uint32_t image = cbdt.offset + oslayer::bytes::load_be32(&base.font.bytes[subtable + 4]);
  using Edit = std::function<void(Buffer&)>;
  auto u16_at = [](std::uint32_t at, std::uint16_t v) -> Edit {
    return [=](Buffer& b) { oslayer::bytes::store_be16(&b[at], v); };
  };
  auto u32_at = [](std::uint32_t at, std::uint32_t v) -> Edit {
    return [=](Buffer& b) { oslayer::bytes::store_be32(&b[at], v); };
  };
  const std::uint32_t png_length = oslayer::bytes::load_be32(&base.font.bytes[image + 5]);
  struct Case {
    const char* name;
    Edit edit;
    bool found;
  };
  const Case cases[] = {
      {"unchanged", [](Buffer&) {}, true},
      {"no strikes", u32_at(cblc.offset + 4, 0), false},
      {"two strikes, the second outside the table", u32_at(cblc.offset + 4, 2), true},
      {"another glyph range", u16_at(array, 2), false},
      {"unknown index format", u16_at(subtable, 6), false},
      {"unknown image format", u16_at(subtable + 2, 20), false},
      {"image data past the table", u32_at(subtable + 4, cbdt.length), false},
      {"empty range", u32_at(subtable + 12, 0), false},
      {"range past the table", u32_at(subtable + 12, 0x10000), false},
      {"PNG longer than its range", u32_at(image + 5, png_length + 1), false},
      {"PNG cut inside its header", u32_at(image + 5, 20), false},
      {"damaged PNG", [=](Buffer& b) { b[image + 9 + 20] ^= 0x40; }, false},
      {"too short for small metrics", u32_at(subtable + 12, 9), false},
  };
  for (const Case& test : cases) {
    Buffer bytes = base.font.bytes;
    test.edit(bytes);
    const auto record = cg::read_colour_bitmaps(bytes, cblc, cbdt);
    ASSERT_TRUE(record);
    EXPECT_EQ(cg::colour_bitmap(*record, bytes, 1, 6).has_value(), test.found) << test.name;
  }
  // A CBLC without room for one whole size record.
  EXPECT_FALSE(cg::colour_bitmap({{cblc.offset, 8 + 47}, cbdt}, base.font.bytes, 1, 6));
}

TEST(ResizeBilinear, SamplesPixelCentres) {
  auto grey = [](std::initializer_list<std::uint8_t> values) {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t v : values) out.insert(out.end(), {v, v, v, v});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> in;
    std::uint32_t sw, sh, tw, th;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {"2 to 4 wide: edges clamp, inner samples interpolate", grey({0, 255}), 2, 1, 4, 1, grey({0, 64, 191, 255})},
      {"4 to 2 wide", grey({0, 100, 200, 250}), 4, 1, 2, 1, grey({50, 225})},
      {"2 x 2 to 1 x 1 averages", grey({10, 20, 30, 40}), 2, 2, 1, 1, grey({25})},
      {"1 x 1 to 2 x 3 copies", grey({77}), 1, 1, 2, 3, grey({77, 77, 77, 77, 77, 77})},
      {"same size", grey({1, 2, 3}), 3, 1, 3, 1, grey({1, 2, 3})},
      {"short input", grey({1, 2}), 3, 1, 3, 1, {}},
      {"zero target", grey({1}), 1, 1, 0, 1, {}},
  };
  for (const Case& test : cases)
    EXPECT_EQ(cg::resize_bilinear(test.in, test.sw, test.sh, test.tw, test.th), test.want) << test.name;
  // Channels are resampled apart.
  EXPECT_EQ(cg::resize_bilinear(std::vector<std::uint8_t>{0, 10, 20, 30, 100, 110, 120, 130}, 2, 1, 1, 1),
            (std::vector<std::uint8_t>{50, 60, 70, 80}));
}

}  // namespace colour_glyphs_test
