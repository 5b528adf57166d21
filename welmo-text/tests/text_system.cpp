/*
 * Exercises TextSystem's font ids, line metrics and glyph lookups, each test that needs a
 * TextSystem making its own so that cache counts and atlas keys start afresh. A lookup answered
 * from a cache is told from a fresh render by the mask plane's insertion counter, and a touched
 * entry by its changed stamp. Glyph shapes are compared apart from their atlas placement, because
 * the same glyph may be rendered again elsewhere. Tests that need DejaVu Sans are skipped where it
 * is not installed; the others run on the built-in font, with one test font from the data
 * directory.
 */
#include "oslayer/modules.hpp"
#include "welmo-text/text_system.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vesk-testing/files.hpp"

namespace text_system_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace text_system_test

namespace text_system_test {

using namespace welmo_text::text_system;
using welmo_text::atlas::PlaneKind;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An absent file gives nullopt rather than a failure, which lets the macro below turn it into a
// skip.
std::optional<std::vector<std::uint8_t>> installed(const char* path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vesk_testing::read_bytes(path);
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper. It expands to two statements and declares var in the test's own
// scope.
#define LOAD_INSTALLED_OR_SKIP(var, path) \
  const auto var = installed(path);       \
  if (!var) GTEST_SKIP() << "font not installed: " << (path)

// Everything of a glyph but where the atlas put it.
void expect_same_shape(const GlyphEntry& a, const GlyphEntry& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.advance, b.advance);
  EXPECT_EQ(a.colour, b.colour);
  EXPECT_EQ(a.subpixel, b.subpixel);
}

// Looks a glyph up by code point, hence the false flag and the glyph id of 0. The size and its key
// are passed separately to glyph, and deriving one from the other here keeps them in step.
GlyphEntry by_code_point(TextSystem& ts, FontId font, std::uint32_t cp, float size, std::uint8_t bucket = 0) {
  return ts.glyph(font, cp, false, 0, size, size_key(size), bucket);
}

// The tests read this before and after a lookup: an unchanged value means nothing was rendered
// into the mask plane.
std::uint64_t mask_insertions(const TextSystem& ts) { return ts.atlas().mask().insertion_counter; }

std::uint64_t stamp_of(const TextSystem& ts, std::uint64_t atlas_key) {
  const auto& plane = ts.atlas().mask();
  // The key must be present in the mask plane, since the result of find is dereferenced unchecked.
  // Colour glyphs have keys of their own and cannot be looked up here.
  return plane.entries[*plane.key_index.find(atlas_key)].stamp;
}

TEST(TextSystemKeys, SizeKeysAndSubpixelBuckets) {
  struct SizeCase {
    float size;
    std::uint32_t key;
  };
  // A key is the size in 64ths of a pixel: 10 * 64 = 640. Sizes under 6 are raised to 6, which
  // gives 384, and NaN and infinity get that key too, while a huge finite size saturates at the
  // largest 32-bit value.
  const SizeCase sizes[] = {{10, 640},
                            {3, 384},
                            {-5, 384},
                            {6.0078125f, 385},  // exactly 6 + 1/2 of 1/64: halves away from zero
                            {std::numeric_limits<float>::quiet_NaN(), 384},
                            {std::numeric_limits<float>::infinity(), 384},
                            {1e30f, 0xFFFFFFFFu}};
  for (const SizeCase& c : sizes) EXPECT_EQ(size_key(c.size), c.key) << c.size;

  struct SnapCase {
    float x;
    std::uint8_t bucket;
    float snapped;
  };
  // The fraction above the floor is rounded to the nearest quarter but held at bucket 3 instead of
  // carrying into the next pixel, so 3.99 snaps back to 3.75. Negative positions work the same
  // way: -0.2 has floor -1 and fraction 0.8, giving bucket 3 and -1 + 0.75 = -0.25.
  const SnapCase snaps[] = {{3.0f, 0, 3.0f},     {3.1f, 0, 3.0f},    {3.125f, 1, 3.25f}, {3.6f, 2, 3.5f},
                            {3.9f, 3, 3.75f},    {3.99f, 3, 3.75f},  {-0.2f, 3, -0.25f},
                            {std::numeric_limits<float>::infinity(), 0, 0.0f}};
  for (const SnapCase& c : snaps) {
    const SubpixelSnap s = snap_subpixel(c.x);
    EXPECT_EQ(s.bucket, c.bucket) << c.x;
    EXPECT_EQ(s.x, c.snapped) << c.x;
  }
}

TEST(TextSystem, LineMetricsWithoutASystemBackEnd) {
  TextSystem ts = TextSystem::make();
  ASSERT_FALSE(ts.has_system_back_end());
  const LineMetrics ten = ts.line_metrics(0, 10);
  // By the factors noted for size 12 below, size 10 gives 8.4 and 2, rounded to 8 and 2, and a gap
  // of ceil(13.5) - 10 = 4. The line height is the sum, 14.
  EXPECT_EQ(ten, (LineMetrics{8, 2, 4}));
  EXPECT_EQ(line_height(ten, 10), 14);
  const LineMetrics twelve = ts.line_metrics(0, 12);
  EXPECT_EQ(twelve, (LineMetrics{10, 2, 5}));  // 10.08, 2.4, ceil(16.2) - 12
  // Sizes that are not finite count as 12 here, unlike in size_key, where they share the key of
  // size 6. Small finite sizes are raised to 6 in both.
  EXPECT_EQ(ts.line_metrics(0, std::numeric_limits<float>::quiet_NaN()), twelve);
  EXPECT_EQ(ts.line_metrics(0, -std::numeric_limits<float>::infinity()), twelve);
  EXPECT_EQ(ts.line_metrics(0, 2), ts.line_metrics(0, 6));
  // System kinds and ids naming no font all take the size-derived metrics.
  EXPECT_EQ(ts.line_metrics(3, 10), ten);
  EXPECT_EQ(ts.line_metrics(4, 10), ten);
  EXPECT_EQ(ts.line_metrics(0xFFFF, 10), ten);
  ts.trim(kMemoryPressureGenerations);
  EXPECT_EQ(ts.run_cache_size(), 0u);
}

TEST(TextSystem, AddedFontsReplaceByNameAndUnparsableBytesActLikeFontZero) {
  LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
  TextSystem ts = TextSystem::make();
  const auto sans = ts.add_font("sans", *dejavu, 0, 400, 0);
  const auto broken = ts.add_font("broken", {1, 2, 3}, 0, 700, 1);
  // Added fonts are numbered from 4 and fonts() holds them in order, so id 5 is fonts()[1]. Bytes
  // that do not parse still use up an id, with a null face.
  ASSERT_EQ(sans, FontId{4});
  ASSERT_EQ(broken, FontId{5});
  EXPECT_EQ(ts.fonts()[1].weight, 700);
  EXPECT_EQ(ts.fonts()[1].face, nullptr);

  // The loaded-font rule: ascender 1901, descender -483, gap 0 at 2048 units.
  const welmo_text::font_face::FaceMetrics& fm = ts.fonts()[0].face->metrics();
  const float scale = 20.0f / fm.units_per_em;
  const LineMetrics loaded = ts.line_metrics(*sans, 20);
  // The floors are 0.6 and 0.12 of the size. With the figures above, the ascent is 20 * 1901 /
  // 2048, about 18.6, and the descent about 4.7, so neither floor takes effect for this face.
  EXPECT_FLOAT_EQ(loaded.ascent, std::max(scale * fm.ascender, 12.0f));
  EXPECT_FLOAT_EQ(loaded.descent, std::max(scale * -fm.descender, 2.4f));
  EXPECT_FLOAT_EQ(loaded.line_gap, std::max(scale * fm.line_gap, 0.0f));
  EXPECT_NE(loaded, ts.line_metrics(0, 20));
  EXPECT_EQ(ts.line_metrics(*broken, 20), ts.line_metrics(0, 20));

  const GlyphEntry outline_a = by_code_point(ts, *sans, 'A', 20);
  const GlyphEntry builtin_a = by_code_point(ts, 0, 'A', 20);
  expect_same_shape(by_code_point(ts, *broken, 'A', 20), builtin_a);
  EXPECT_NE(outline_a.advance, builtin_a.advance);
  const GlyphEntry outline_e = by_code_point(ts, *sans, 0xE9, 20);  // through the glyph cache

  // Replacing "sans" with bytes that do not parse keeps the id and derives
  // glyphs and metrics anew, now as font 0.
  const std::uint64_t before = mask_insertions(ts);
  ASSERT_EQ(ts.add_font("sans", {0}, 0, 500, 0), sans);
  EXPECT_EQ(ts.fonts().size(), 2u);
  EXPECT_EQ(ts.fonts()[0].weight, 500);
  // This is checked before any new lookup: the id and size are unchanged, so an entry left behind
  // would go on answering with the old outline.
  EXPECT_EQ(ts.find_cached(GlyphKey{0xE9, size_key(20), *sans, 0}), nullptr);
  EXPECT_EQ(ts.line_metrics(*sans, 20), ts.line_metrics(0, 20));
  const GlyphEntry replaced_a = by_code_point(ts, *sans, 'A', 20);
  expect_same_shape(replaced_a, builtin_a);
  // The shape alone would not show that the glyph was rendered again; a new atlas key does.
  EXPECT_NE(replaced_a.atlas_key, outline_a.atlas_key);
  expect_same_shape(by_code_point(ts, *sans, 0xE9, 20), by_code_point(ts, 0, 0xE9, 20));
  EXPECT_GT(mask_insertions(ts), before + 1);
  // And back again: the outline glyphs return.
  ASSERT_EQ(ts.add_font("sans", *dejavu, 0, 400, 0), sans);
  expect_same_shape(by_code_point(ts, *sans, 'A', 20), outline_a);
  expect_same_shape(by_code_point(ts, *sans, 0xE9, 20), outline_e);
}

TEST(TextSystem, FontIdsEndAtFFFF) {
  TextSystem ts = TextSystem::make();
  std::optional<FontId> last;
  // 0xFFFC fonts, numbered from 4, take the ids 4 to 0xFFFF, so the one named "65531" gets the
  // last: 4 + 65531 = 65535. Empty bytes are enough, because a font without a face still receives
  // an id.
  for (std::uint32_t i = 0; i < 0xFFFC; ++i) {
    last = ts.add_font(std::to_string(i), {}, 0, 400, 0);
    ASSERT_TRUE(last) << i;
  }
  EXPECT_EQ(*last, 0xFFFF);
  // The next id would be 0x10000, past the 16-bit range, so a new name is refused while known
  // names keep their ids.
  EXPECT_FALSE(ts.add_font("one more", {}, 0, 400, 0));
  EXPECT_EQ(ts.add_font("65531", {}, 0, 400, 0), FontId{0xFFFF});  // replacing still works
  EXPECT_EQ(ts.add_font("0", {}, 0, 400, 0), FontId{4});
}

TEST(GlyphCache, WarmLookupsRenderOnceAndTouchTheirEntry) {
  TextSystem ts = TextSystem::make();
  struct Case {
    const char* what;
    std::uint32_t cp;
    std::uint8_t bucket;
  };
  // 'A' goes through the ASCII table, U+00E9 and bucket-free U+2713 through the glyph cache.
  for (const Case& c : {Case{"ascii", 'A', 2}, Case{"latin-1", 0xE9, 1}, Case{"check mark", 0x2713, 0}}) {
    SCOPED_TRACE(c.what);
    const GlyphEntry first = by_code_point(ts, 0, c.cp, 14, c.bucket);
    ASSERT_NE(first.atlas_key, 0u);
    ASSERT_NE(first.uv, UvRect{});
    by_code_point(ts, 0, 'x', 14);  // something newer in the mask plane
    const std::uint64_t inserted = mask_insertions(ts);
    const std::uint64_t stamp = stamp_of(ts, first.atlas_key);
    // Without the 'x' looked up in between, this glyph would already be the newest entry, and the
    // check on newest below would pass even if the lookup touched nothing.
    EXPECT_EQ(by_code_point(ts, 0, c.cp, 14, c.bucket), first);
    EXPECT_EQ(ts.cached_glyph(0, c.cp, 14, size_key(14), c.bucket), first);
    EXPECT_EQ(mask_insertions(ts), inserted);
    EXPECT_NE(stamp_of(ts, first.atlas_key), stamp);
    EXPECT_EQ(ts.atlas().mask().entries[ts.atlas().mask().newest].key, first.atlas_key);
  }
  // Another bucket is another glyph.
  EXPECT_NE(by_code_point(ts, 0, 'A', 14, 3).atlas_key, by_code_point(ts, 0, 'A', 14, 2).atlas_key);
}

TEST(GlyphCache, SpaceHasAnAdvanceAndNoBitmap) {
  LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
  TextSystem ts = TextSystem::make();
  const FontId sans = *ts.add_font("sans", *dejavu, 0, 400, 0);
  for (const FontId font : {FontId{0}, sans}) {
    const GlyphEntry space = by_code_point(ts, font, ' ', 16);
    EXPECT_GT(space.advance, 0) << font;
    // Key 0 means that no atlas entry exists; the first key a plane gives out is 1. The advance
    // must still be there, or words would run together.
    EXPECT_EQ(space.atlas_key, 0u);
    EXPECT_EQ(space.uv, UvRect{});
    EXPECT_EQ(space.width, 0);
  }
  EXPECT_EQ(mask_insertions(ts), 0u);
}

TEST(GlyphCache, ByIdAndByCodePointAreSeparateEntries) {
  LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
  TextSystem ts = TextSystem::make();
  const FontId sans = *ts.add_font("sans", *dejavu, 0, 400, 0);
  const std::uint16_t gid = ts.fonts()[0].face->glyph_index('g');
  const GlyphEntry by_cp = by_code_point(ts, sans, 'g', 18);
  // With the by-id flag set, the entry is filed under the glyph id, although 'g' is passed along
  // as the code point.
  const GlyphEntry by_id = ts.glyph(sans, 'g', true, gid, 18, size_key(18), 0);
  EXPECT_NE(by_cp.atlas_key, by_id.atlas_key);
  expect_same_shape(by_cp, by_id);
  EXPECT_NE(ts.find_cached(GlyphKey{'g', size_key(18), sans, 0}), nullptr);
  // The kByGlyphId bit keeps the two kinds of key apart: without it, glyph id 103 and code point
  // 103, which is 'g', would share one entry.
  EXPECT_NE(ts.find_cached(GlyphKey{kByGlyphId | gid, size_key(18), sans, 0}), nullptr);
  EXPECT_EQ(ts.glyph_cache_size(), 2u);
}

TEST(GlyphCache, CharactersAnAddedFontLacksComeFromTheBuiltInFont) {
  LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
  TextSystem ts = TextSystem::make();
  const FontId sans = *ts.add_font("sans", *dejavu, 0, 400, 0);
  for (const std::uint32_t cp : {0x4E00u, 0xAC00u}) {
    // Glyph index 0 means that the face has no glyph for the character. If the face did have one,
    // the comparison with font 0 below would no longer test the fallback.
    ASSERT_EQ(ts.fonts()[0].face->glyph_index(cp), 0) << cp;
    const GlyphEntry fallback = by_code_point(ts, sans, cp, 12);
    EXPECT_NE(fallback.atlas_key, 0u);
    expect_same_shape(fallback, by_code_point(ts, 0, cp, 12));
  }
}

// Built-in glyphs at a huge size are cut to 512 x 512, so a handful fill the
// mask plane and the next one evicts the least recently used.
TEST(GlyphCache, AMaskEvictionForgetsTheEvictedGlyph) {
  TextSystem ts = TextSystem::make();
  const float huge = 2000;
  const GlyphEntry first = by_code_point(ts, 0, 'A', huge);
  ASSERT_EQ(first.width, 512);
  const GlyphEntry kept = by_code_point(ts, 0, 'B', huge);
  std::uint32_t cp = 'C';
  while (ts.atlas().evictions() == 0) {
    // Touching B on each round leaves A as the least recently used entry, so the first eviction
    // has to hit A.
    by_code_point(ts, 0, 'B', huge);  // keeps B the most recently used
    by_code_point(ts, 0, cp++, huge);
    // Ends the test with a failure instead of looping on if no eviction ever happens.
    ASSERT_LT(cp, 'z');
  }
  ASSERT_EQ(ts.atlas().glyph_epoch(), 1u);
  EXPECT_EQ(ts.find_cached(GlyphKey{'A', size_key(huge), 0, 0}), nullptr);
  // An ASCII table starts at the space character and has four slots per character, one for each
  // subpixel bucket, so 'A' in bucket 0 is slot (65 - 32) * 4 = 132. An evicted glyph must leave
  // this table as well as the glyph cache, or its slot would still point at reused texels.
  EXPECT_EQ(ts.ascii_tables()[0].table->slots[('A' - 32) * 4].subpixel, kEmptySlot);
  EXPECT_NE(ts.find_cached(GlyphKey{'B', size_key(huge), 0, 0}), nullptr);
  const std::uint64_t inserted = mask_insertions(ts);
  EXPECT_EQ(by_code_point(ts, 0, 'B', huge), kept);
  EXPECT_EQ(mask_insertions(ts), inserted);
  const GlyphEntry again = by_code_point(ts, 0, 'A', huge);
  EXPECT_EQ(mask_insertions(ts), inserted + 1);
  // Keys keep growing and the evicted one is not handed out again, so an old key cannot come to
  // mean the new placement.
  EXPECT_GT(again.atlas_key, first.atlas_key);
  expect_same_shape(again, first);
}

TEST(GlyphCache, ANinthFontAndSizeRecyclesTheLeastRecentlyUsedTable) {
  TextSystem ts = TextSystem::make();
  // Sizes 10 to 17 fill all eight tables. 'B' is stored as well so that the recycled table has an
  // old entry whose absence can be checked.
  for (int size = 10; size < 18; ++size) {
    by_code_point(ts, 0, 'A', static_cast<float>(size));
    by_code_point(ts, 0, 'B', static_cast<float>(size));
  }
  ASSERT_EQ(ts.ascii_tables().size(), 8u);
  by_code_point(ts, 0, 'A', 10);  // 11 is now the least recently used
  by_code_point(ts, 1, 'A', 11);  // another font at the same size is another table
  ASSERT_EQ(ts.ascii_tables().size(), 8u);
  const auto has = [&](FontId font, float size) {
    for (const AsciiTableRecord& t : ts.ascii_tables()) {
      if (t.font == font && t.size_key == size_key(size)) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(0, 10));
  EXPECT_FALSE(has(0, 11));
  EXPECT_TRUE(has(1, 11));
  // The recycled table starts empty; its old glyphs still answer from the glyph cache.
  for (const AsciiTableRecord& t : ts.ascii_tables()) {
    if (t.font == 1) {
      // Only 'A' was asked for in font 1, so a filled 'B' slot here would be font 0's glyph left
      // over from the table's previous use.
      EXPECT_EQ(t.table->slots[('B' - 32) * 4].subpixel, kEmptySlot);
    }
  }
  const std::uint64_t inserted = mask_insertions(ts);
  // Font 0 at size 11 has lost its table, so an unchanged counter shows that the glyph cache
  // answered without rendering.
  by_code_point(ts, 0, 'A', 11);
  EXPECT_EQ(mask_insertions(ts), inserted);
}

TEST(GlyphCache, AnAtlasResetIsNoticedAtTheNextLookup) {
  TextSystem ts = TextSystem::make();
  const GlyphEntry a = by_code_point(ts, 0, 'A', 14);
  // A placement the size of the plane cannot be made room for without a reset.
  std::vector<std::uint8_t> bytes(std::size_t{2045} * 2045, 1);
  ASSERT_TRUE(ts.atlas().insert_mask(0xFFFFFFFFFFull, 2045, 2045, bytes));
  ASSERT_EQ(ts.atlas().glyph_epoch(), 2u);
  const std::uint64_t inserted = mask_insertions(ts);
  // Emptying the list of freed keys means the lookup has to notice the reset without it; otherwise
  // it would return an entry whose texels have been overwritten.
  ts.atlas().freed_keys(PlaneKind::Mask).clear();
  EXPECT_NE(by_code_point(ts, 0, 'A', 14).atlas_key, a.atlas_key);
  EXPECT_EQ(mask_insertions(ts), inserted + 1);
  // Only the glyph just looked up may remain, in one table and one cache entry; what was stored
  // before the reset is gone.
  EXPECT_EQ(ts.ascii_tables().size(), 1u);
  EXPECT_EQ(ts.glyph_cache_size(), 1u);

  // clear_caches forgets glyphs and metrics but keeps the tables.
  (void)ts.line_metrics(0, 14);
  ts.clear_caches();
  EXPECT_EQ(ts.glyph_cache_size(), 0u);
  EXPECT_EQ(ts.ascii_tables().size(), 1u);
  EXPECT_EQ(ts.ascii_tables()[0].table->slots[('A' - 32) * 4].subpixel, kEmptySlot);
}

TEST(TextSystem, DigitWidthAndEllipsis) {
  LOAD_INSTALLED_OR_SKIP(dejavu, kDejaVuSans);
  TextSystem ts = TextSystem::make();
  const FontId sans = *ts.add_font("sans", *dejavu, 0, 400, 0);
  const auto [digit, ellipsis] = ts.digit_width_and_ellipsis(sans, 20);
  float widest = 0;
  for (std::uint32_t cp = '0'; cp <= '9'; ++cp) widest = std::max(widest, by_code_point(ts, sans, cp, 20).advance);
  // The digit width has a floor of 0.54 of the size, 10.8 at size 20, and is otherwise the widest
  // of the ten digits.
  EXPECT_EQ(digit, std::max(widest, 0.54f * 20));
  expect_same_shape(ellipsis, by_code_point(ts, sans, 0x2026, 20));
  // The built-in font draws U+2026 too; sizes below 6 use 6.
  const auto [small_digit, small_ellipsis] = ts.digit_width_and_ellipsis(0, 2);
  EXPECT_EQ(small_digit, ts.digit_width_and_ellipsis(0, 6).first);
  EXPECT_GT(small_ellipsis.width, 0);
}

// Mask and colour keys are numbered apart, so the first glyph of each plane
// has key 1: touching the colour glyph must leave the mask glyph alone.
TEST(GlyphCache, ColourGlyphsLiveInTheColourPlaneUnderTheirOwnKeys) {
  TextSystem ts = TextSystem::make();
  const FontId font =
      *ts.add_font("outlines", vesk_testing::read_bytes(VESK_TEST_DATA_DIR "/fonts/glyph_outlines.ttf"), 0, 400, 0);
  const GlyphEntry mask = by_code_point(ts, font, 'A', 10);
  // Asked for by glyph id 18, so the code point is left at 0.
  const GlyphEntry colour = ts.glyph(font, 0, true, 18, 10, size_key(10), 0);  // two COLR layers
  ASSERT_EQ(mask.atlas_key, 1u);
  ASSERT_EQ(colour.atlas_key, 1u);
  EXPECT_EQ(colour.colour, 1);
  EXPECT_EQ(colour.width, 10);
  ASSERT_EQ(ts.atlas().colour().entries.size(), 1u);
  // Texture coordinates are fractions of a plane 2048 texels wide, so multiplying gives the
  // glyph's corner; adding 5 moves well inside the 10-pixel glyph, away from its edge. A texel
  // takes four bytes, hence the offset (y * 2048 + x) * 4.
  const auto x = static_cast<std::size_t>(colour.uv.u_min * 2048) + 5;
  const auto y = static_cast<std::size_t>(colour.uv.v_min * 2048) + 5;
  const std::uint8_t* texel = ts.atlas().colour().pixels.data() + (y * 2048 + x) * 4;
  EXPECT_EQ(std::vector<std::uint8_t>(texel, texel + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));

  by_code_point(ts, 0, 'x', 10);  // newer in the mask plane
  const std::uint64_t mask_stamp = stamp_of(ts, 1);
  const std::uint64_t colour_stamp = ts.atlas().colour().entries[0].stamp;
  EXPECT_EQ(ts.glyph(font, 0, true, 18, 10, size_key(10), 0), colour);
  EXPECT_EQ(ts.glyph(font, 0, true, 18, 10, size_key(10), 0), colour);
  EXPECT_GT(ts.atlas().colour().entries[0].stamp, colour_stamp);
  // Both planes hold a key 1 at this point, so a touch sent to the wrong plane would show up here
  // as a changed mask stamp.
  EXPECT_EQ(stamp_of(ts, 1), mask_stamp);
  EXPECT_NE(ts.atlas().mask().entries[ts.atlas().mask().newest].key, 1u);
}

}  // namespace text_system_test
