// The face parser on damaged fonts: every truncation of the synthetic fonts,
// and every byte and 32-bit field of them overwritten (which covers the
// directory's offsets, lengths and table count, the cmap and kern counts and
// offsets, and the CFF INDEX counts, offset sizes and offsets), either parses
// or is refused, and parsing never allocates more than a small multiple of
// the file's size (plus one byte per glyph for a CID font's FD numbers). The
// queries then run on whatever parsed, under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "font_fixture.hpp"
#include "oslayer/bytes.hpp"
#include "vesk-testing/counting_allocator.hpp"
#include "welmo-text/font_face.hpp"

namespace font_face_limits_test {

namespace ff = welmo_text::font_face;
namespace allocations = vesk_testing::allocations;
using font_fixture::Buffer;

const char* const kFonts[] = {"cmap_f12.ttf",   "cmap_f4.ttf",   "kern_vertical_first.ttf", "kern_gpos.ttf",
                              "cff_plain.otf",  "cff_cid.otf",   "cff_real_private.otf",    "hmtx_one.ttf",
                              "colour_layers.ttf", "colour_bitmaps.ttf", "layout.ttf"};

volatile std::uint32_t g_sink = 0;  // keeps the queries from being optimised away

void exercise(const ff::FontFace& face) {
  std::uint32_t sum = 0;
  for (std::uint32_t cp = 0; cp < 0x200; ++cp) sum += face.glyph_index(cp);
  for (std::uint32_t cp : {0x10000u, 0x10003u, 0x1F600u, 0x10FFFFu, 0xFFFFFFFFu}) sum += face.lookup_cmap(cp);
  sum += face.glyph_index_with_selector('A', 0xFE00) + face.glyph_index_with_selector('A', 0xFE0F);
  for (std::uint32_t g = 0; g < 40; ++g) {
    const auto glyph = static_cast<std::uint16_t>(g * 1637);
    sum += face.advance_units(glyph) + face.left_side_bearing(glyph);
    sum += static_cast<std::uint32_t>(face.kern_glyphs(glyph, static_cast<std::uint16_t>(glyph + 1), 16) != 0);
  }
  sum += static_cast<std::uint32_t>(face.kerning('A', 'V', 12) != 0);
  for (const ff::ShapedGlyph& g : face.shape_run("AVA office\n\xC3\xA9\xEF\xB8\x8F fi", 14)) sum += g.glyph_id;
  g_sink = sum;
}

struct Outcome {
  bool parsed = false;
  std::string failure;  // empty when within bounds
};

// Parses one damaged copy and queries what parsed.
Outcome check(const Buffer& bytes) {
  Buffer copy = bytes;
  const std::size_t allowed = 32 * bytes.size() + 65536;
  allocations::reset_largest();
  const auto face = ff::FontFace::parse(std::move(copy), 0);
  const std::size_t largest = allocations::largest();
  if (face) exercise(*face);
  Outcome out{face.has_value(), {}};
  if (largest > allowed)
    out.failure = "largest allocation " + std::to_string(largest) + " bytes for a file of " +
                  std::to_string(bytes.size());
  return out;
}

TEST(FontFaceLimits, TruncatedFontsAreRefusedWithinBounds) {
  for (const char* name : kFonts) {
    const Buffer whole = font_fixture::load(name).bytes;
    ASSERT_TRUE(ff::FontFace::parse(whole, 0).has_value()) << name;
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const Buffer prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      const Outcome outcome = check(prefix);
      ASSERT_EQ(outcome.failure, "") << name << " cut to " << n;
    }
  }
}

TEST(FontFaceLimits, OverwrittenFieldsParseOrAreRefusedWithinBounds) {
  for (const char* name : kFonts) {
    const Buffer whole = font_fixture::load(name).bytes;
    int parsed = 0, refused = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (int variant = 0; variant < 3; ++variant) {
        Buffer bytes = whole;
        switch (variant) {
          case 0: bytes[at] = 0xFF; break;
          case 1: bytes[at] = 0x00; break;
          default:
            if (at + 4 > bytes.size()) continue;
            oslayer::bytes::store_be32(&bytes[at], 0xFFFFFFFFu);
            break;
        }
        const Outcome outcome = check(bytes);
        ASSERT_EQ(outcome.failure, "") << name << " with byte " << at << " changed (" << variant << ")";
        (outcome.parsed ? parsed : refused) += 1;
      }
    }
    // Damage to the unread tables and padding leaves most copies usable.
    EXPECT_GT(parsed, 0) << name;
    EXPECT_GT(refused, 0) << name;
  }
}

TEST(FontFaceLimits, CollectionHeadersWithinBounds) {
  // A ttcf header in front of a font: face counts and offsets of any value.
  const Buffer font = font_fixture::load("cmap_f4.ttf").bytes;
  // The same font as face 1 of two, its table offsets moved by the header.
  Buffer shifted = font;
  for (std::size_t i = 0; i < oslayer::bytes::load_be16(&shifted[4]); ++i) {
    std::uint8_t* offset = &shifted[12 + 16 * i + 8];
    oslayer::bytes::store_be32(offset, oslayer::bytes::load_be32(offset) + 20);
  }
  {
    Buffer bytes(20);
    std::memcpy(bytes.data(), "ttcf", 4);
    oslayer::bytes::store_be32(&bytes[4], 0x00010000u);
    oslayer::bytes::store_be32(&bytes[8], 2);
    oslayer::bytes::store_be32(&bytes[12], 0xFFFFFFFFu);
    oslayer::bytes::store_be32(&bytes[16], 20);
    bytes.insert(bytes.end(), shifted.begin(), shifted.end());
    const auto face = ff::FontFace::parse(bytes, 1);
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->glyph_index(0x41), 0x40);
    EXPECT_FALSE(ff::FontFace::parse(bytes, 0).has_value());
    EXPECT_FALSE(ff::FontFace::parse(bytes, 2).has_value());
  }
  struct Case {
    std::uint32_t count, first_offset;
    std::uint32_t face_index;
    bool parses;
  };
  const Case cases[] = {
      {1, 16, 0, false},           // offsets from the face's start, not the file's
      {1, 0xFFFFFFFF, 0, false},   // offset table outside the file
      {0, 16, 0, false},           // no faces
      {0xFFFFFFFF, 16, 1, false},  // face 1's offset lies past the header's end
      {0xFFFFFFFF, 16, 0xFFFFFFFE, false},
  };
  for (const Case& c : cases) {
    Buffer bytes(16);
    std::memcpy(bytes.data(), "ttcf", 4);
    oslayer::bytes::store_be32(&bytes[4], 0x00010000u);
    oslayer::bytes::store_be32(&bytes[8], c.count);
    oslayer::bytes::store_be32(&bytes[12], c.first_offset);
    bytes.insert(bytes.end(), font.begin(), font.end());
    Buffer copy = bytes;
    allocations::reset_largest();
    const auto face = ff::FontFace::parse(std::move(copy), c.face_index);
    EXPECT_LE(allocations::largest(), 32 * bytes.size());
    EXPECT_EQ(face.has_value(), c.parses) << c.count << " faces, offset " << c.first_offset;
  }
}

TEST(FontFaceLimits, LayoutPlanOfSharedLookupTablesWithinBounds) {
  // A GSUB whose `liga` feature names 1000 lookups that all share one lookup
  // table of 1000 subtables, all sharing one single substitution 5 -> 6.
  constexpr std::uint16_t kLookups = 1000, kSubtables = 1000;
  Buffer gsub;
  const auto u16 = [&](std::uint32_t v) {
    gsub.push_back(static_cast<std::uint8_t>(v >> 8));
    gsub.push_back(static_cast<std::uint8_t>(v));
  };
  const std::uint32_t feature_list = 10, feature_table = feature_list + 8;
  const std::uint32_t lookup_list = feature_table + 4 + 2 * kLookups;
  u16(1), u16(0), u16(0), u16(feature_list), u16(lookup_list);
  u16(1), gsub.insert(gsub.end(), {'l', 'i', 'g', 'a'}), u16(feature_table - feature_list);
  u16(0), u16(kLookups);
  for (std::uint32_t i = 0; i < kLookups; ++i) u16(i);
  u16(kLookups);
  for (std::uint32_t i = 0; i < kLookups; ++i) u16(2 + 2 * kLookups);
  u16(1), u16(0), u16(kSubtables);
  for (std::uint32_t i = 0; i < kSubtables; ++i) u16(6 + 2 * kSubtables);
  u16(1), u16(6), u16(1);  // single substitution format 1, delta 1
  u16(1), u16(1), u16(5);  // coverage: glyph 5
  const welmo_text::opentype::LayoutTableRecord record{{0, static_cast<std::uint32_t>(gsub.size())}};

  allocations::reset_largest();
  const long before = allocations::count();
  const auto plan = welmo_text::opentype::plan_gsub(record, gsub);
  EXPECT_LE(allocations::largest(), 32 * gsub.size() + 65536);
  // Only the first few lookups fit the subtable bound and get digests (a
  // vector each); planning every one would take a million digests.
  EXPECT_LT(allocations::count() - before, 100);
  ASSERT_EQ(plan.lookups.size(), kLookups);
  std::vector<ff::ShapedGlyph> plain = {{0, 1, 0, 0, 0, 0, 5}, {1, 1, 0, 0, 0, 0, 7}};
  std::vector<ff::ShapedGlyph> planned = plain;
  welmo_text::opentype::apply_gsub(record, gsub, std::nullopt, plain);
  welmo_text::opentype::apply_gsub(record, gsub, std::nullopt, planned, nullptr, &plan);
  EXPECT_EQ(planned, plain);
  EXPECT_EQ(plain[0].glyph_id, 6);
}

}  // namespace font_face_limits_test
