/*
 * Checks text shaping through a TextSystem: the run cache, tabs, invisible characters, bidi
 * reordering, added fonts and wrapped lines. shape_run and shape_line return a ShapedRun, which is
 * only a start index, a count and a width into arrays the TextSystem owns, so the tests read
 * results back through glyphs() and clusters(). Those arrays and run_records() also serve as the
 * probe for caching: a hit leaves their sizes alone, while fresh shaping appends. Sizes must
 * therefore be taken just before the call under test. Each test makes its own TextSystem, so no
 * cached run carries over from another.
 */
#include "oslayer/modules.hpp"
#include "welmo-text/shaper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk-testing/files.hpp"
#include "welmo-text/text_system.hpp"

namespace shaper_test {

// These cases pin the built-in font's figures, so the system fonts stay
// unloaded for the whole program.
[[maybe_unused]] const bool kSystemFontsAbsent = (oslayer::modules::set_absent("dwrite.dll", true), true);

}  // namespace shaper_test

namespace shaper_test {

using namespace welmo_text::text_system;
using welmo_text::shaper::mirror_char;
using welmo_text::shaper::needs_bidi;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An absent file gives nullopt, which callers turn into a skipped test instead of a failure.
std::optional<std::vector<std::uint8_t>> installed(const char* path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return vesk_testing::read_bytes(path);
}

// The result follows the order of the glyph array, which for reordered runs is visual order and
// not text order.
std::vector<std::uint32_t> code_points_of(const TextSystem& ts, const ShapedRun& run) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < run.glyph_count; ++i) out.push_back(ts.glyphs()[run.first_glyph + i].code_point);
  return out;
}

// Gives each text the same hash, so texts of equal length, font and size must be told apart by
// more than their key.
std::uint64_t flat_hash(std::string_view, std::uint64_t) { return 42; }

TEST(ShapeRunCache, SecondShapeAppendsNothing) {
  TextSystem ts = TextSystem::make();
  const ShapedRun a = ts.shape_run("Hello, world", 0, 14);
  const std::size_t glyphs = ts.glyphs().size();
  const ShapedRun b = ts.shape_run("Hello, world", 0, 14);
  EXPECT_EQ(ts.glyphs().size(), glyphs);
  EXPECT_EQ(a.first_glyph, b.first_glyph);
  EXPECT_EQ(a.glyph_count, b.glyph_count);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.glyph_count, 12u);
  EXPECT_GT(a.width, 0);
  // Another size or font is another run.
  (void)ts.shape_run("Hello, world", 0, 15);
  (void)ts.shape_run("Hello, world", 1, 14);
  // Twelve glyphs for size 15 and twelve for font 1; a key that left out either one would append
  // fewer.
  EXPECT_EQ(ts.glyphs().size(), glyphs + 24);
}

TEST(ShapeRunCache, EqualHashAndLengthChainUnderOneKey) {
  TextSystem ts = TextSystem::make();
  ts.set_run_hash_for_testing(&flat_hash);
  const ShapedRun ab = ts.shape_run("ab", 0, 14);
  const ShapedRun cd = ts.shape_run("cd", 0, 14);
  EXPECT_EQ(ts.run_cache_size(), 1u);
  ASSERT_EQ(ts.run_records().size(), 2u);
  // The newer record links back to index 0, the older one, so finding "ab" again means walking
  // past "cd".
  EXPECT_EQ(ts.run_records()[1].next_record, 0u);
  const std::size_t glyphs = ts.glyphs().size();
  const ShapedRun ab2 = ts.shape_run("ab", 0, 14);
  const ShapedRun cd2 = ts.shape_run("cd", 0, 14);
  EXPECT_EQ(ts.glyphs().size(), glyphs);
  EXPECT_EQ(ab2.first_glyph, ab.first_glyph);
  EXPECT_EQ(cd2.first_glyph, cd.first_glyph);
  EXPECT_EQ(code_points_of(ts, ab2), (std::vector<std::uint32_t>{'a', 'b'}));
  EXPECT_EQ(code_points_of(ts, cd2), (std::vector<std::uint32_t>{'c', 'd'}));
}

// Distinct filler runs of `len` glyphs until the generation moves on.
void fill_until_generation(TextSystem& ts, std::uint64_t generation, int& serial) {
  // The serial is passed by reference so that a later call goes on with new texts; repeating
  // earlier ones could find cached runs and append less. Nothing is shaped if the generation has
  // already been reached.
  while (ts.run_generation() < generation) {
    std::string text = "#" + std::to_string(serial++) + ":";
    text.resize(1000, 'x');
    (void)ts.shape_run(text, 0, 8);
  }
}

TEST(ShapeRunCache, GenerationsCopyForwardThenForget) {
  TextSystem ts = TextSystem::make();
  int serial = 0;
  const ShapedRun kept = ts.shape_run("kept across", 0, 14);
  const ShapedRun dropped = ts.shape_run("dropped later", 0, 14);
  ASSERT_EQ(ts.run_generation(), 1u);
  fill_until_generation(ts, 2, serial);
  // Used in the previous generation: copied to the end of the current arrays.
  const std::size_t records = ts.run_records().size();
  // Read after the filling, because the copied run is expected to start exactly at this index.
  const std::size_t before = ts.glyphs().size();
  const ShapedRun copied = ts.shape_run("kept across", 0, 14);
  EXPECT_EQ(ts.run_records().size(), records);  // the record was updated in place
  EXPECT_EQ(copied.first_glyph, before);
  EXPECT_EQ(copied.glyph_count, kept.glyph_count);
  EXPECT_EQ(copied.width, kept.width);
  EXPECT_EQ(code_points_of(ts, copied).front(), static_cast<std::uint32_t>('k'));
  const std::size_t after_copy = ts.glyphs().size();
  // A second lookup in the same generation returns the copy already made and does not copy again.
  EXPECT_EQ(ts.shape_run("kept across", 0, 14).first_glyph, copied.first_glyph);
  EXPECT_EQ(ts.glyphs().size(), after_copy);

  fill_until_generation(ts, 3, serial);
  // Two generations back: shaped anew, as a new record.
  const std::size_t records3 = ts.run_records().size();
  // "dropped later" was not asked for during generation 2, so nothing carried it forward, unlike
  // "kept across".
  const ShapedRun again = ts.shape_run("dropped later", 0, 14);
  EXPECT_EQ(ts.run_records().size(), records3 + 1);
  EXPECT_EQ(again.glyph_count, dropped.glyph_count);
  EXPECT_EQ(again.width, dropped.width);
}

// Allows four hash values at most, to force long chains. The empty check comes first because
// text[0] may not be read on an empty view.
std::uint64_t first_byte_hash(std::string_view text, std::uint64_t) {
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 4;
}

TEST(ShapeRunCache, CompactionKeepsNewerHalfAndChains) {
  TextSystem ts = TextSystem::make();
  ts.set_run_hash_for_testing(&first_byte_hash);
  // The texts run from "100000" to "108199": all six bytes long and all starting with '1', which
  // hashes to 49 % 4 = 1. Every run in this test thus shares one chain.
  const auto text_of = [](int i) {
    std::string t = std::to_string(100000 + i);
    return t;
  };
  for (int i = 0; i < 8200; ++i) (void)ts.shape_run(text_of(i), 0, 10);
  // Compaction ran once the list passed 8191 records.
  EXPECT_LT(ts.run_records().size(), 8200u);
  EXPECT_GT(ts.run_records().size(), 4000u);
  const std::size_t glyphs = ts.glyphs().size();
  // Dropping old records must leave the links between the survivors usable: these hundred runs
  // append no glyph only if each one is still found in the single long chain.
  for (int i = 8100; i < 8200; ++i) (void)ts.shape_run(text_of(i), 0, 10);
  EXPECT_EQ(ts.glyphs().size(), glyphs) << "recent runs still resolve through their chains";
  const std::size_t records = ts.run_records().size();
  (void)ts.shape_run(text_of(0), 0, 10);
  EXPECT_EQ(ts.run_records().size(), records + 1) << "the oldest run was dropped";
  EXPECT_GT(ts.glyphs().size(), glyphs);
}

TEST(ShapeRunCache, AtlasEvictionForgetsRuns) {
  TextSystem ts = TextSystem::make();
  (void)ts.shape_run("small", 0, 12);
  ASSERT_EQ(ts.run_cache_size(), 1u);
  const std::uint64_t evictions = ts.atlas().evictions();
  // Large distinct glyphs until the mask plane has to evict.
  std::uint32_t cp = 0x4E00;
  // The limit on code points ends the loop even if no eviction happens, so the assertion after it
  // fails instead of the test hanging.
  while (ts.atlas().evictions() == evictions && cp < 0x4E00 + 4000) {
    std::string text;
    for (int i = 0; i < 8; ++i, ++cp) {
      // Encodes cp as three UTF-8 bytes, which is right for U+0800 to U+FFFF outside the
      // surrogates. U+4E00 becomes E4 B8 80.
      text += static_cast<char>(0xE0 | (cp >> 12));
      text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    (void)ts.shape_run(text, 0, 200);
  }
  ASSERT_GT(ts.atlas().evictions(), evictions);
  // The loop stops after the first run that evicts, so that run alone is cached and "small" is
  // gone.
  EXPECT_EQ(ts.run_cache_size(), 1u) << "only the run shaped since the eviction";
  const std::size_t glyphs = ts.glyphs().size();
  (void)ts.shape_run("small", 0, 12);
  EXPECT_EQ(ts.glyphs().size(), glyphs + 5);
}

TEST(ShapeRun, TabReachesTheNextStop) {
  TextSystem ts = TextSystem::make();
  const float s = 20;
  const float space = ts.glyph(0, ' ', false, 0, s, size_key(s), 0).advance;
  // At size 20 the second term is 28.8, so stops are at least that far apart.
  const float tab_width = std::max(4 * space, 1.44f * s);
  for (const char* text : {"a\tb", "abcdefghijklm\tb"}) {
    const ShapedRun run = ts.shape_run(text, 0, s);
    // Taken anew in each pass and after shaping, since shaping appends to this array.
    const auto* g = &ts.glyphs()[run.first_glyph];
    std::size_t tab = 0;
    while (g[tab].code_point != 9) ++tab;
    const PositionedGlyph& next = g[tab + 1];
    // Reading index tab - 1 relies on both texts having a letter before the tab.
    const float pen_before = g[tab - 1].x + g[tab - 1].glyph.advance;
    EXPECT_GE(g[tab].glyph.advance, tab_width / 4) << text;
    const float stop = (std::floor(pen_before / tab_width) + 1) * tab_width;
    // A tab advances by at least a quarter of the tab width, even past a stop. With a width of
    // 28.8 and the pen at 25, the stop is 28.8 but 25 + 7.2 = 32.2 wins.
    EXPECT_NEAR(next.x, std::max(stop, pen_before + tab_width / 4), 0.25f) << text;
    EXPECT_EQ(g[tab].glyph.atlas_key, 0u);
  }
}

TEST(ShapeRun, InvisibleCharactersTakeNoSpace) {
  TextSystem ts = TextSystem::make();
  const ShapedRun run = ts.shape_run("\u200B\u200D\u00AD\u2060\u202A", 0, 16);
  EXPECT_EQ(run.width, 0);
  // Invisible characters keep one glyph entry each, with no advance and atlas key 0, whereas line
  // breaks leave no entry.
  ASSERT_EQ(run.glyph_count, 5u);
  for (std::uint32_t i = 0; i < run.glyph_count; ++i) {
    EXPECT_EQ(ts.glyphs()[run.first_glyph + i].glyph.atlas_key, 0u);
    EXPECT_EQ(ts.glyphs()[run.first_glyph + i].glyph.advance, 0);
  }
  // Line breaks produce no glyph at all.
  EXPECT_EQ(ts.shape_run("a\r\nb\n", 0, 16).glyph_count, 2u);
}

TEST(ShapeRun, BidiDetectionAndMirroring) {
  struct Case {
    std::string text;
    bool bidi;
  };
  const std::string ascii70(70, 'q');
  // U+FE6F and U+FEFF probe the edges of a range: Arabic Presentation Forms-B runs from U+FE70 to
  // U+FEFF.
  const Case cases[] = {
      {"", false},
      {ascii70, false},
      {ascii70 + "\u05D0", true},  // past a 64-byte block
      {"abc\u05D0", true},
      {"\uFEFF", true},
      {"\uFE6F", false},
      {"x\u200Fy", true},
      {"\u2066", true},
      {"caf\u00E9 \u4E00", false},
      {"\u0645", true},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_bidi(c.text), c.bidi) << c.text;
  EXPECT_EQ(mirror_char('('), static_cast<std::uint32_t>(')'));
  EXPECT_EQ(mirror_char(')'), static_cast<std::uint32_t>('('));
  EXPECT_EQ(mirror_char(0xFF63), 0xFF62u);
  EXPECT_EQ(mirror_char(0x2264), 0x2265u);
  // A character without a mirror partner comes back unchanged.
  EXPECT_EQ(mirror_char('a'), static_cast<std::uint32_t>('a'));
}

TEST(ShapeRun, HebrewTakesTheReorderedWayWithAnAddedFont) {
  const auto bytes = installed(kDejaVuSans);
  if (!bytes) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  const FontId font = *ts.add_font("DejaVu Sans", *bytes, 0, 400, 0);
  // Right-to-left paragraph: the parentheses resolve RTL and are mirrored.
  const std::string rtl = "\u05D0(\u05D1)";
  ShapedRun run = ts.shape_run(rtl, font, 20);
  ASSERT_EQ(run.glyph_count, 4u);
  bool saw_open = false;
  for (std::uint32_t i = 0; i < run.glyph_count; ++i) {
    // Cluster entries share the glyphs' indices. The low 32 bits hold the byte offset in the text,
    // and bit 48 is set for right-to-left glyphs.
    const ClusterEntry c = ts.clusters()[run.first_glyph + i];
    const auto offset = static_cast<std::uint32_t>(c & 0xFFFFFFFFu);
    EXPECT_EQ((c >> 48) & 1, 1u);
    // The Hebrew letter before it takes two bytes in UTF-8, so the second character starts at
    // offset 2.
    if (offset == 2) {  // the '(' of the text
      EXPECT_EQ(ts.glyphs()[run.first_glyph + i].code_point, static_cast<std::uint32_t>(')'));
      saw_open = true;
    }
  }
  // Without this the test would pass even if no glyph had offset 2.
  EXPECT_TRUE(saw_open);
  // Visual order: the first letter is drawn rightmost.
  EXPECT_EQ(ts.clusters()[run.first_glyph + 3] & 0xFFFFFFFFu, 0u);
  // Left-to-right paragraph with a Hebrew word: the parentheses stay.
  run = ts.shape_run("a (b) \u05D0", font, 20);
  std::vector<std::uint32_t> cps = code_points_of(ts, run);
  // The left-to-right part keeps text order, so slots 2 and 4 are the third and fifth characters.
  EXPECT_EQ(cps[2], static_cast<std::uint32_t>('('));
  EXPECT_EQ(cps[4], static_cast<std::uint32_t>(')'));
}

TEST(ShapeRun, OpenTypeWayWithAnAddedFont) {
  const auto bytes = installed(kDejaVuSans);
  if (!bytes) GTEST_SKIP() << "font not installed";
  TextSystem ts = TextSystem::make();
  const FontId font = *ts.add_font("DejaVu Sans", *bytes, 0, 400, 0);
  const ShapedRun run = ts.shape_run("AVA x", font, 20);
  ASSERT_EQ(run.glyph_count, 5u);
  // Kerning pulls V towards A: the pen is shorter than the plain advances.
  float plain = 0;
  // Sums the advances of single glyphs, which know nothing of their neighbours and so contain no
  // kerning.
  for (const char c : std::string("AVA x")) plain += ts.glyph(font, c, false, 0, 20, size_key(20), 0).advance;
  EXPECT_LT(run.width, plain);
  // A character the face lacks comes from the fallback, not as glyph 0's box.
  const ShapedRun cjk = ts.shape_run("\u4E00", font, 20);
  ASSERT_EQ(cjk.glyph_count, 1u);
  EXPECT_EQ(ts.glyphs()[cjk.first_glyph].code_point, 0x4E00u);
  EXPECT_GT(ts.glyphs()[cjk.first_glyph].glyph.advance, 0);
}

TEST(ShapeLine, PartialLinesOfBidiParagraphsUseTheParagraphLevels) {
  TextSystem ts = TextSystem::make();
  // RTL paragraph (first strong letter Hebrew) whose first line is Latin.
  const std::string text = "\u05D0 abc def\nxyz";
  // The first pair is the line's byte range and the second its paragraph's. The Hebrew letter
  // fills bytes 0 and 1, "abc" ends at 6, and the newline sits at 10.
  const WrappedLine first{0, 6, 0, 10, 0, 0, 0, 0};  // "\u05D0 abc"
  const std::size_t records = ts.run_records().size();
  const ShapedRun run = ts.shape_line(text, first, 0, 14);
  EXPECT_EQ(ts.run_records().size(), records) << "reordered lines are not cached";
  ASSERT_EQ(run.glyph_count, 5u);
  // At paragraph level 1 the Hebrew letter goes right of the Latin word;
  // offsets are relative to the line start.
  std::vector<std::uint64_t> offsets;
  // The expected visual order is a, b, c, space, Hebrew letter, which gives offsets 3, 4, 5, 2, 0.
  for (std::uint32_t i = 0; i < run.glyph_count; ++i) offsets.push_back(ts.clusters()[run.first_glyph + i] & 0xFFFFFFFFu);
  EXPECT_EQ(offsets.back(), 0u);
  EXPECT_EQ(offsets.front(), 3u);  // 'a'
  // A whole paragraph, or a line of one that needs no bidi, is an ordinary cached run.
  (void)ts.shape_line(text, WrappedLine{11, 14, 11, 14, 0, 0, 0, 0}, 0, 14);
  // Bytes 11 to 14 are the whole second paragraph, "xyz", so the line adds one record.
  EXPECT_EQ(ts.run_records().size(), records + 1);
  const std::string latin = "abc def";
  (void)ts.shape_line(latin, WrappedLine{4, 7, 0, 7, 0, 0, 0, 0}, 0, 14);
  // "def" is only part of its paragraph, yet it is cached because nothing there needs reordering.
  EXPECT_EQ(ts.run_records().size(), records + 2);
}

}  // namespace shaper_test
