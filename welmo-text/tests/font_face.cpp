// Font face parsing and the face's queries, over the synthetic fonts of
// tests/data/fonts (made by make_fonts.py there) and the packaged fonts that
// have what no small font shows (a collection, a colour-only font). A test
// over a packaged font skips, naming the path, when it is not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "font_fixture.hpp"
#include "oslayer/bytes.hpp"
#include "vesk-testing/files.hpp"
#include "welmo-text/font_face.hpp"

namespace font_face_test {

namespace ff = welmo_text::font_face;
using font_fixture::Buffer;

std::optional<ff::FontFace> parse_fixture(const std::string& name, std::uint32_t face_index = 0) {
  return ff::FontFace::parse(font_fixture::load(name).bytes, face_index);
}

std::optional<Buffer> installed(const std::string& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vesk_testing::read_bytes(path);
}

#define LOAD_INSTALLED_OR_SKIP(var, path)                      \
  const auto var = installed(path);                            \
  if (!var) GTEST_SKIP() << "font not installed: " << (path)

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const char* const kColorEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const char* const kEzra = "/usr/share/fonts/truetype/ezra/SILEOT.ttf";

TEST(FontFace, ParsesSyntheticFixturesByTheirRules) {
  struct Case {
    const char* font;
    std::function<void(const ff::FontFace&)> check;
  };
  const auto metrics = [](std::int16_t asc, std::int16_t desc, std::int16_t gap, std::int16_t strike_size,
                          std::int16_t strike_pos, std::int16_t under_pos, std::int16_t under_thick) {
    return [=](const ff::FontFace& f) {
      const ff::FaceMetrics& m = f.metrics();
      EXPECT_EQ(m.ascender, asc);
      EXPECT_EQ(m.descender, desc);
      EXPECT_EQ(m.line_gap, gap);
      EXPECT_EQ(m.strikeout_size, strike_size);
      EXPECT_EQ(m.strikeout_position, strike_pos);
      EXPECT_EQ(m.underline_position, under_pos);
      EXPECT_EQ(m.underline_thickness, under_thick);
    };
  };
  const auto cmap_format = [](ff::CmapFormat format) {
    return [=](const ff::FontFace& f) { EXPECT_EQ(f.cmap().format, format); };
  };
  const Case cases[] = {
      // The OS/2 table of 72 bytes is ignored: hhea metrics and the default
      // strikeout ((1000 / 2) / 7 and 1000 / 4); post still gives the underline.
      {"os2_72.ttf", metrics(800, -200, 90, 71, 250, -120, 55)},
      // fsSelection bit 7 with a typographic ascender of 0 keeps hhea.
      {"typo_zero.ttf", metrics(800, -200, 90, 60, 320, -120, 55)},
      {"typo_metrics.ttf", metrics(700, -300, 10, 60, 320, -120, 55)},
      // Units per em 1 without OS/2 and post: every default from 1.
      {"upem_1.ttf",
       [&](const ff::FontFace& f) {
         EXPECT_EQ(f.metrics().units_per_em, 1);
         metrics(800, -200, 90, 1, 0, 0, 1)(f);
       }},
      {"cmap_f12.ttf", cmap_format(ff::CmapFormat::Format12)},  // (3,10) f12 over (3,1) f4
      {"cmap_f4.ttf", cmap_format(ff::CmapFormat::Format4)},    // (3,0) f4 over (1,0) f0
      {"cmap_f0.ttf", cmap_format(ff::CmapFormat::Format0)},
      {"cmap_f6.ttf", cmap_format(ff::CmapFormat::Format6)},
      {"cmap_f10.ttf", cmap_format(ff::CmapFormat::Format10)},
      {"cmap_f12.ttf", [](const ff::FontFace& f) { EXPECT_TRUE(f.variation_sequences().has_value()); }},
      {"glyf_and_cff.ttf",
       [](const ff::FontFace& f) {
         EXPECT_FALSE(f.cff().has_value());
         EXPECT_GT(f.glyf().length, 0u);
         EXPECT_GT(f.loca().length, 0u);
       }},
      {"cff_plain.otf",
       [](const ff::FontFace& f) {
         ASSERT_TRUE(f.cff().has_value());
         EXPECT_EQ(f.glyf(), (ff::TableSpan{}));
         EXPECT_EQ(f.loca(), (ff::TableSpan{}));
         EXPECT_TRUE(f.cff()->private_subrs.has_value());
         EXPECT_TRUE(f.cff()->font_dict_subrs.empty());
         EXPECT_TRUE(f.cff()->fd_select.empty());
         // The CharStrings INDEX: count 9, offset size 4, 10 offsets, 9 bytes.
         EXPECT_EQ(f.cff()->char_strings.end - f.cff()->char_strings.start, 2u + 1 + 40 + 9);
         EXPECT_EQ(f.cff()->global_subrs.end - f.cff()->global_subrs.start, 2u);
       }},
      // The Private size given as a real number reads as 0: no local subrs.
      {"cff_real_private.otf",
       [](const ff::FontFace& f) {
         ASSERT_TRUE(f.cff().has_value());
         EXPECT_FALSE(f.cff()->private_subrs.has_value());
       }},
      {"cff_cid.otf",
       [](const ff::FontFace& f) {
         ASSERT_TRUE(f.cff().has_value());
         const ff::CffTables& cff = *f.cff();
         ASSERT_EQ(cff.font_dict_subrs.size(), 2u);
         EXPECT_TRUE(cff.font_dict_subrs[0].has_value());
         EXPECT_FALSE(cff.font_dict_subrs[1].has_value());
         // FDSelect format 3: glyphs 0-1 in 0, 2-4 in 1, 5-8 in 0.
         EXPECT_EQ(cff.fd_select, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 0, 0, 0, 0}));
         EXPECT_FALSE(cff.private_subrs.has_value());
       }},
      {"kern_vertical_first.ttf",
       [](const ff::FontFace& f) {
         ASSERT_TRUE(f.kerning_subtable().has_value());
         EXPECT_FLOAT_EQ(f.kerning('A', 'V', 1000), -50);  // the second, horizontal subtable
       }},
      {"layout.ttf",
       [](const ff::FontFace& f) {
         EXPECT_TRUE(f.gsub() && f.gpos() && f.gdef());
         EXPECT_FALSE(f.kerning_subtable().has_value());
       }},
      {"colour_layers.ttf", [](const ff::FontFace& f) { EXPECT_TRUE(f.colour_layers().has_value()); }},
      {"colour_bitmaps.ttf", [](const ff::FontFace& f) { EXPECT_TRUE(f.colour_bitmaps().has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const auto face = parse_fixture(c.font);
    ASSERT_TRUE(face.has_value());
    c.check(*face);
  }
}

TEST(FontFace, RefusesFontsItCannotUse) {
  // Only a format 12 subtable, on a platform it is not accepted for.
  EXPECT_FALSE(parse_fixture("cmap_unusable.ttf").has_value());
  // Face index 1 of a single font.
  EXPECT_FALSE(parse_fixture("cmap_f4.ttf", 1).has_value());
  for (std::size_t n : {0, 3, 4, 11, 12}) {
    Buffer bytes = font_fixture::load("cmap_f4.ttf").bytes;
    bytes.resize(n);
    EXPECT_FALSE(ff::FontFace::parse(bytes, 0).has_value()) << n << " bytes";
  }
}

// Sets one 32-bit field of a table record of `tag`.
void set_record_field(Buffer& font, const char* tag, std::size_t field, std::uint32_t value) {
  const std::uint16_t count = oslayer::bytes::load_be16(font.data() + 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* record = font.data() + 12 + 16 * i;
    if (std::string(reinterpret_cast<const char*>(record), 4) == tag) {
      oslayer::bytes::store_be32(record + field, value);
      return;
    }
  }
  FAIL() << "no table " << tag;
}

TEST(FontFace, TableRecordPastTheEndRejectsTheFaceWhateverItsTag) {
  for (const char* tag : {"name", "cmap", "post"}) {  // unread, required, optional
    SCOPED_TRACE(tag);
    const font_fixture::Font base = font_fixture::load("cmap_f4.ttf");
    const std::uint32_t offset = base.table(tag).offset;
    const auto size = static_cast<std::uint32_t>(base.bytes.size());
    Buffer to_end = base.bytes, past_end = base.bytes;
    set_record_field(to_end, tag, 12, size - offset);
    set_record_field(past_end, tag, 12, size - offset + 1);
    // A table ending exactly at the end still fits (a longer cmap or post
    // reads the same records).
    EXPECT_TRUE(ff::FontFace::parse(to_end, 0).has_value());
    EXPECT_FALSE(ff::FontFace::parse(past_end, 0).has_value());
    // An offset whose sum with the length passes 2^32 wraps nothing.
    Buffer wrapping = base.bytes;
    set_record_field(wrapping, tag, 8, 0xFFFFFFF0u);
    set_record_field(wrapping, tag, 12, 0x20);
    EXPECT_FALSE(ff::FontFace::parse(wrapping, 0).has_value());
  }
}

TEST(FontFace, LastRecordOfATagWins) {
  // Rename the `name` record to a second `hmtx` pointing at the real hmtx
  // with a different length; whichever comes later in the directory counts.
  Buffer font = font_fixture::load("hmtx_one.ttf").bytes;
  const font_fixture::Font base{font};
  const ff::TableSpan hmtx = base.table("hmtx");
  const std::uint16_t count = oslayer::bytes::load_be16(font.data() + 4);
  std::size_t hmtx_at = 0, name_at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string t(reinterpret_cast<const char*>(font.data() + 12 + 16 * i), 4);
    if (t == "hmtx") hmtx_at = i;
    if (t == "name") name_at = i;
  }
  ASSERT_LT(hmtx_at, name_at);  // sorted tags: hmtx before name
  std::uint8_t* later = font.data() + 12 + 16 * name_at;
  std::memcpy(later, "hmtx", 4);
  oslayer::bytes::store_be32(later + 8, hmtx.offset);
  oslayer::bytes::store_be32(later + 12, 4);  // only the one long metric
  const auto face = ff::FontFace::parse(font, 0);
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->hmtx(), (ff::TableSpan{hmtx.offset, 4}));
  EXPECT_EQ(face->left_side_bearing(3), 0);  // the tail array is outside the later span
}

TEST(FontFace, CollectionIndexSelectsTheFace) {
  LOAD_INSTALLED_OR_SKIP(bytes, kMicroHei);
  const auto first = ff::FontFace::parse(*bytes, 0);
  const auto second = ff::FontFace::parse(*bytes, 1);
  ASSERT_TRUE(first && second);
  // The second face is the monospaced one: one advance for Latin letters
  // of every width.
  EXPECT_NE(first->advance_units(first->glyph_index('i')), first->advance_units(first->glyph_index('W')));
  EXPECT_EQ(second->advance_units(second->glyph_index('i')), second->advance_units(second->glyph_index('W')));
  EXPECT_FALSE(ff::FontFace::parse(*bytes, 2).has_value());
}

TEST(FontFace, PackagedFontsByTheirRules) {
  {
    LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
    const auto face = ff::FontFace::parse(*dejavu, 0);
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->cmap().format, ff::CmapFormat::Format12);
    EXPECT_TRUE(face->kerning_subtable() && face->gpos() && face->gsub());
    EXPECT_EQ(face->metrics().index_to_loc_format, 1);
    EXPECT_FALSE(ff::FontFace::parse(*dejavu, 1).has_value());  // not a collection
  }
  {
    LOAD_INSTALLED_OR_SKIP(ezra, kEzra);
    const auto face = ff::FontFace::parse(*ezra, 0);
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->cmap().format, ff::CmapFormat::Format4);  // (3,1) f4 over (1,0) f0
  }
  {
    // Colour bitmaps and a variation subtable, but neither glyf nor CFF.
    LOAD_INSTALLED_OR_SKIP(emoji, kColorEmoji);
    EXPECT_FALSE(ff::FontFace::parse(*emoji, 0).has_value());
    // As a system font, the bitmaps are enough: a colour glyph, no outline.
    const auto face = ff::FontFace::parse(*emoji, 0, ff::OutlineRule::BitmapsSuffice);
    ASSERT_TRUE(face.has_value());
    auto scratch = welmo_text::glyph_outline::GlyphScratch::make();
    const auto folder = face->render_char(0x1F4C1, 16, 0, scratch);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->kind, welmo_text::raster::RasterKind::Colour);
    EXPECT_FALSE(face->rasterize_outline(face->glyph_index(0x1F4C1), 16, 0, scratch).has_value());
  }
  {
    // Neither outlines nor bitmaps: nothing to draw, under either rule.
    LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
    std::vector<std::uint8_t> font = *dejavu;
    for (const char* tag : {"glyf", "loca"}) {
      const std::uint16_t count = oslayer::bytes::load_be16(font.data() + 4);
      for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t* record = font.data() + 12 + 16 * i;
        if (std::memcmp(record, tag, 4) == 0) std::memcpy(record, "zzzz", 4);
      }
    }
    EXPECT_FALSE(ff::FontFace::parse(font, 0, ff::OutlineRule::BitmapsSuffice).has_value());
  }
}

TEST(FontFace, CharacterMapFormats) {
  struct Case {
    const char* font;
    std::uint32_t code_point;
    std::uint16_t glyph;
  };
  const Case cases[] = {
      {"cmap_f4.ttf", 0x41, 0x40},  // delta 65535 with range offset 0
      {"cmap_f4.ttf", 0x40, 0},
      {"cmap_f4.ttf", 0x50, 4},  // through the glyph array, plus delta 1
      {"cmap_f4.ttf", 0x51, 0},  // a 0 entry stays 0
      {"cmap_f4.ttf", 0x52, 6},
      {"cmap_f4.ttf", 0x53, 0},
      {"cmap_f4.ttf", 0x10041, 0},
      {"cmap_f12.ttf", 0x41, 3},
      {"cmap_f12.ttf", 0x42, 4},
      {"cmap_f12.ttf", 0x43, 0},
      {"cmap_f12.ttf", 0x10000, 5},
      {"cmap_f12.ttf", 0x10003, 8},
      {"cmap_f12.ttf", 0x10010, 21},
      {"cmap_f12.ttf", 0x10011, 0},
      {"cmap_f0.ttf", 0x41, 7},
      {"cmap_f0.ttf", 0xFF, 8},
      {"cmap_f0.ttf", 0x100, 0},
      {"cmap_f6.ttf", 0x40, 0},
      {"cmap_f6.ttf", 0x41, 1},
      {"cmap_f6.ttf", 0x43, 0},
      {"cmap_f6.ttf", 0x44, 4},
      {"cmap_f6.ttf", 0x45, 0},
      {"cmap_f10.ttf", 0x1F5FF, 0},
      {"cmap_f10.ttf", 0x1F600, 1},
      {"cmap_f10.ttf", 0x1F602, 3},
      {"cmap_f10.ttf", 0x1F603, 0},
  };
  for (const Case& c : cases) {
    const auto face = parse_fixture(c.font);
    ASSERT_TRUE(face.has_value()) << c.font;
    EXPECT_EQ(face->lookup_cmap(c.code_point), c.glyph) << c.font << " U+" << std::hex << c.code_point;
    EXPECT_EQ(face->glyph_index(c.code_point), c.glyph) << c.font << " U+" << std::hex << c.code_point;
  }
}

TEST(FontFace, VariationSelectors) {
  const auto face = parse_fixture("cmap_f12.ttf");
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->glyph_index_with_selector('A', 0xFE00), 6);  // non-default mapping
  EXPECT_EQ(face->glyph_index_with_selector('A', 0xFE01), 3);  // record without a non-default table
  EXPECT_EQ(face->glyph_index_with_selector('A', 0xFE0F), 3);  // no record
  EXPECT_EQ(face->glyph_index_with_selector('B', 0xFE00), 4);  // no mapping for B
  EXPECT_EQ(face->glyph_index_with_selector('A', ff::kNoSelector), 3);

  // The selector joins the character before it and makes no glyph.
  const auto emoji_style = face->shape_run("A\xEF\xB8\x8F", 16);  // A U+FE0F
  ASSERT_EQ(emoji_style.size(), 1u);
  EXPECT_EQ(emoji_style[0].glyph_id, 3);
  EXPECT_EQ(emoji_style[0].text_start, 0u);
  EXPECT_EQ(emoji_style[0].text_length, 4u);
  const auto mapped = face->shape_run("A\xEF\xB8\x80" "B", 16);  // A U+FE00 B
  ASSERT_EQ(mapped.size(), 2u);
  EXPECT_EQ(mapped[0].glyph_id, 6);
  EXPECT_EQ(mapped[0].text_length, 4u);
  EXPECT_EQ(mapped[1].glyph_id, 4);
  EXPECT_EQ(mapped[1].text_start, 4u);
  const auto supplementary = face->shape_run("A\xF3\xA0\x84\x80", 16);  // A U+E0100
  ASSERT_EQ(supplementary.size(), 1u);
  EXPECT_EQ(supplementary[0].text_length, 5u);
}

TEST(FontFace, ShapeRunDropsLineBreaksAndKeepsByteOffsets) {
  const auto face = parse_fixture("cmap_f12.ttf");
  ASSERT_TRUE(face.has_value());
  const auto run = face->shape_run("a\nb", 16);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0].text_start, 0u);
  EXPECT_EQ(run[1].text_start, 2u);
  const auto crlf = face->shape_run("A\r\n\xF0\x90\x80\x83" "B", 16);  // A CR LF U+10003 B
  ASSERT_EQ(crlf.size(), 3u);
  EXPECT_EQ(crlf[0].glyph_id, 3);
  EXPECT_EQ(crlf[1].glyph_id, 8);
  EXPECT_EQ(crlf[1].text_start, 3u);
  EXPECT_EQ(crlf[1].text_length, 4u);
  EXPECT_EQ(crlf[2].text_start, 7u);
  // A byte that starts no character is one glyph 0 of one byte.
  const auto broken = face->shape_run("\xFF" "A", 16);
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0].glyph_id, 0);
  EXPECT_EQ(broken[0].text_length, 1u);
  EXPECT_TRUE(face->shape_run("", 16).empty());
}

TEST(FontFace, KerningPrecedence) {
  {
    // Only `kern`: shape_run adds the pairs of neighbours, at no less than
    // 6 pixels; a pair with glyph 0 never applies.
    const auto face = parse_fixture("kern_vertical_first.ttf");
    ASSERT_TRUE(face.has_value());
    EXPECT_FLOAT_EQ(face->kerning('V', 'A', 2000), 50);
    EXPECT_FLOAT_EQ(face->kern_glyphs(0, 2, 1000), 0);
    EXPECT_FLOAT_EQ(face->kerning('Z', 'V', 1000), 0);  // Z is unmapped, (0, V) has a pair
    EXPECT_FLOAT_EQ(face->kerning('A', 'B', 1000), 0);
    const auto run = face->shape_run("AVA", 1000);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_FLOAT_EQ(run[0].x_advance_adjustment, -50);
    EXPECT_FLOAT_EQ(run[1].x_advance_adjustment, 25);
    EXPECT_FLOAT_EQ(run[2].x_advance_adjustment, 0);
    EXPECT_FLOAT_EQ(face->shape_run("AV", 2)[0].x_advance_adjustment, -50.0f * 6 / 1000);
  }
  {
    // GPOS and `kern`: shaping takes GPOS alone, kerning asks `kern` first.
    const auto face = parse_fixture("kern_gpos.ttf");
    ASSERT_TRUE(face && face->gpos() && face->kerning_subtable());
    EXPECT_FLOAT_EQ(face->kerning('A', 'V', 1000), -30);
    EXPECT_FLOAT_EQ(face->kerning('V', 'A', 1000), 40);
    const auto av = face->shape_run("AV", 1000);
    EXPECT_FLOAT_EQ(av[0].x_advance_adjustment, -80);
    const auto va = face->shape_run("VA", 1000);
    EXPECT_FLOAT_EQ(va[0].x_advance_adjustment, 0);
  }
}

TEST(FontFace, HorizontalMetricsWithOneLongMetric) {
  const auto face = parse_fixture("hmtx_one.ttf");
  ASSERT_TRUE(face.has_value());
  ASSERT_EQ(face->metrics().horizontal_metric_count, 1);
  for (std::uint16_t glyph : {0, 1, 5, 8, 200}) EXPECT_EQ(face->advance_units(glyph), 640) << glyph;
  EXPECT_FLOAT_EQ(face->advance_width(3, 25), 640.0f * 25 / 1000);
  for (std::uint16_t glyph = 0; glyph < 9; ++glyph) EXPECT_EQ(face->left_side_bearing(glyph), 10 * glyph);
  EXPECT_EQ(face->left_side_bearing(200), 0);  // past the table
}

}  // namespace font_face_test
