// The system-font back end over oslayer's fontconfig stand-in, with private
// font folders pinned through FONTCONFIG_FILE.

#include "welmo-text/dwrite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/env.hpp"
#include "oslayer/kernel.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/temp_dir.hpp"
#include "welmo-math/draw_cmd.hpp"
#include "welmo-text/builtin_font.hpp"
#include "welmo-text/draw_text.hpp"
#include "welmo-text/font_face.hpp"
#include "welmo-text/text_system.hpp"

namespace dwrite_test {

namespace com = oslayer::com;
namespace dw = oslayer::dwrite;
using welmo_text::dwrite::CharTextSource;
using welmo_text::dwrite::DirectWriteBackend;
using welmo_text::dwrite::SystemFontKind;
using welmo_text::raster::RasterGlyph;
using welmo_text::raster::RasterKind;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
// The paths below are built from kDejaVu while the program starts. Within one source file such
// objects are set up from top to bottom, so the folder has to stay above them.
const std::string kDejaVuSans = kDejaVu + "DejaVuSans.ttf";
const std::string kDejaVuBold = kDejaVu + "DejaVuSans-Bold.ttf";
const std::string kDejaVuOblique = kDejaVu + "DejaVuSans-Oblique.ttf";
const std::string kDejaVuMono = kDejaVu + "DejaVuSansMono.ttf";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
const std::string kAmiri = "/usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf";
const std::string kNotoEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
const std::string kSynthetic = std::string(VESK_TEST_DATA_DIR) + "/fonts/";

// Numbers are padded to two digits, so 7 gives fallback/fallback_07.ttf. That is 24 characters and
// fits the buffer with its end mark.
std::string fallback_font(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "fallback/fallback_%02d.ttf", n);
  return kSynthetic + name;
}
// The character that font n of the synthetic set serves. The step of 128 puts each in a block of
// its own: 0 gives 0xF0000, 1 gives 0xF0080 and 32 gives 0xF1000.
constexpr std::uint32_t fallback_char(int n) { return 0xF0000 + static_cast<std::uint32_t>(n) * 128; }

// Extra fontconfig rules for tests that need the regular and the monospace kind to find different
// families. Without them the kinds all fall back to the first family in the collection.
const char* const kAliases = R"(
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>)";

// A private font folder and a fontconfig file listing only it, visible to the
// stand-in for the fixture's life.
class FontFolder {
 public:
  explicit FontFolder(const std::vector<std::string>& fonts, std::string_view extra = {},
                      oslayer::env::VariableMap more = {}) {
    const auto folder = dir_ / "fonts";
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const std::string& font : fonts) {
      // Numbered, so that two sources with one file name both land.
      const auto name = std::to_string(n++) + "-" + std::filesystem::path(font).filename().string();
      vesk_testing::write_file(folder / name, vesk_testing::read_bytes(font));
    }
    const auto conf = dir_ / "fonts.conf";
    vesk_testing::write_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + folder.string() +
                                       "</dir>\n  <cachedir>" + (dir_ / "cache").string() + "</cachedir>" +
                                       std::string(extra) + "\n</fontconfig>\n");
    // Overrides a FONTCONFIG_FILE passed in by the caller, so the private folder is the one that
    // counts.
    more.insert_or_assign("FONTCONFIG_FILE", conf.string());
    // The variables take effect here, last, when the fonts and the configuration are already on
    // disk.
    env_.emplace(std::move(more));
  }
  [[nodiscard]] std::filesystem::path folder() const { return dir_ / "fonts"; }

 private:
  // Declared before env_, so it is destroyed after it: the variables are put back first and the
  // folder they point to goes away later.
  vesk_testing::TempDir dir_{"vesk-dwrite"};
  std::optional<oslayer::env::ScopedVariables> env_;
};

welmo_text::font_face::FontFace parse(const std::string& path) {
  auto face = welmo_text::font_face::FontFace::parse(vesk_testing::read_bytes(path), 0);
  EXPECT_TRUE(face.has_value()) << path;
  return std::move(*face);
}

// Gives the expected advance straight from the font file through FontFace, with no system back end
// involved. Tests use it to tell which file a glyph came from.
float advance_in(const std::string& path, std::uint32_t cp, float size) {
  const auto face = parse(path);
  return face.advance_width(face.glyph_index(cp), size);
}

// Every stand-in object and borrowed table is gone and the library is freed.
void expect_all_released() {
  // Call this after every back end, text system and COM pointer of the test has left its scope,
  // since any one still alive keeps a count above zero. That is why the tests wrap their work in
  // inner braces.
  EXPECT_EQ(com::live_objects(), 0);
  EXPECT_EQ(dw::open_font_tables(), 0);
  EXPECT_EQ(oslayer::modules::load_count("dwrite.dll"), 0u);
}

TEST(SystemFonts, CollectionIsSortedAndEveryKindTakesFamilyZeroAtItsWeightAndStyle) {
  {
    // The files are given out of alphabetical order on purpose, so the order checked below cannot
    // simply be that of the list.
    const FontFolder fonts({kLiberation, kDejaVuMono, kAmiri, kDejaVuSans});
    // This part creates its factory directly and not through DirectWriteBackend::load, so it
    // registers the font reader itself beforehand.
    welmo_text::dwrite::register_font_reader();
    com::IUnknown* unknown = nullptr;
    ASSERT_EQ(dw::DWriteCreateFactory(dw::DWRITE_FACTORY_TYPE_SHARED, dw::IDWriteFactory::kIid, &unknown), com::S_OK);
    // attach takes over the reference the call handed out. Taking one more would leave the object
    // alive at the released check after this block.
    auto factory = com::ComPtr<dw::IDWriteFactory>::attach(static_cast<dw::IDWriteFactory*>(unknown));
    com::ComPtr<dw::IDWriteFontCollection> collection;
    ASSERT_EQ(factory->GetSystemFontCollection(collection.put(), 0), com::S_OK);
    ASSERT_EQ(collection->GetFontFamilyCount(), 4u);
    const char16_t* const order[] = {u"Amiri Quran Colored", u"DejaVu Sans", u"DejaVu Sans Mono", u"Liberation Sans"};
    for (std::uint32_t i = 0; i < 4; ++i) {
      // Both outputs start with wrong values, so a call that reports success without writing them
      // fails the test.
      std::uint32_t index = 99;
      dw::BOOL exists = 0;
      ASSERT_EQ(collection->FindFamilyName(order[i], &index, &exists), com::S_OK);
      EXPECT_TRUE(exists);
      EXPECT_EQ(index, i);
    }
    // No alias is configured, so the Windows families are not found.
    std::uint32_t index = 0;
    // Starts at 1 this time, so that the call has to write the 0 itself.
    dw::BOOL exists = 1;
    ASSERT_EQ(collection->FindFamilyName(u"Segoe UI", &index, &exists), com::S_OK);
    EXPECT_FALSE(exists);

    auto b = DirectWriteBackend::load();
    ASSERT_TRUE(b.has_value());
    // The Windows families are missing, so each kind ends up with family 0, here Amiri. The units
    // per em are compared with those in its file.
    const auto amiri = parse(kAmiri);
    for (std::uint16_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(b->has_face(static_cast<SystemFontKind>(k))) << k;
      EXPECT_EQ(b->metrics(static_cast<SystemFontKind>(k)).designUnitsPerEm, amiri.metrics().units_per_em) << k;
    }
  }
  expect_all_released();
  {
    // Family 0 with several faces: each kind gets the nearest weight and style.
    const FontFolder fonts({kDejaVuSans, kDejaVuBold, kDejaVuOblique, kLiberation});
    auto b = DirectWriteBackend::load();
    ASSERT_TRUE(b.has_value());
    struct Case {
      std::uint16_t font;
      const std::string& file;
    };
    // The font numbers are the kinds in order: regular, monospace, semibold and italic. DejaVu
    // Sans sorts before Liberation Sans and is family 0, so even monospace takes its plain face;
    // semibold finds the bold file nearest in weight and italic the oblique one.
    for (const Case& c : {Case{0, kDejaVuSans}, Case{1, kDejaVuSans}, Case{2, kDejaVuBold}, Case{3, kDejaVuOblique}}) {
      EXPECT_FLOAT_EQ(b->rasterize(c.font, 'W', 20, 0, false).advance, advance_in(c.file, 'W', 20)) << c.font;
    }
  }
  expect_all_released();
}

TEST(SystemFonts, AliasesGiveMonospaceAMonospacedFace) {
  const FontFolder fonts({kLiberation, kDejaVuSans, kDejaVuMono}, kAliases);
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  // Font id 1 is the monospace kind, which the alias leads to DejaVu Sans Mono.
  EXPECT_FLOAT_EQ(b->rasterize(1, 'i', 16, 0, false).advance, advance_in(kDejaVuMono, 'i', 16));
  // A narrow and a wide letter with the same advance show a fixed-pitch face, whatever file it
  // came from.
  EXPECT_FLOAT_EQ(b->rasterize(1, 'i', 16, 0, false).advance, b->rasterize(1, 'M', 16, 0, false).advance);
  EXPECT_FLOAT_EQ(b->rasterize(0, 'i', 16, 0, false).advance, advance_in(kDejaVuSans, 'i', 16));
}

TEST(SystemFonts, KindWithoutAFaceIsServedByRegular) {
  const FontFolder fonts({kDejaVuSans, kDejaVuMono}, kAliases);
  // The faults stay armed for the guard's life. It is declared outside the block, so the back end
  // is released while it is still in force.
  com::inject::Guard faults;
  // The second face made is Monospace's.
  faults.arm("IDWriteFont::CreateFontFace", com::inject::Script().pass(1).fail(com::E_FAIL));
  {
    auto b = DirectWriteBackend::load();
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(b->has_face(SystemFontKind::Monospace));
    EXPECT_TRUE(b->has_face(SystemFontKind::Semibold));
    // A kind whose face could not be made borrows the regular one for everything: metrics here,
    // bitmaps and advances in the next lines.
    EXPECT_EQ(b->metrics(SystemFontKind::Monospace), b->metrics(SystemFontKind::Regular));
    EXPECT_EQ(b->rasterize(1, 'i', 16, 0, false), b->rasterize(0, 'i', 16, 0, false));
    EXPECT_FLOAT_EQ(b->rasterize(1, 'i', 16, 0, false).advance, advance_in(kDejaVuSans, 'i', 16));
  }
  expect_all_released();
}

TEST(SystemFonts, GlyphsBlanksPhasesAndMissingCharacters) {
  const FontFolder fonts({kDejaVuSans});
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  const auto face = parse(kDejaVuSans);

  const RasterGlyph a = b->rasterize(0, 'A', 16, 0, false);
  EXPECT_EQ(a.kind, RasterKind::Coverage);
  EXPECT_GT(a.width, 0u);
  EXPECT_GT(a.height, 8u);
  // Coverage bitmaps hold one byte per pixel, with no padding at the end of a row.
  EXPECT_EQ(a.bitmap.size(), std::size_t{a.width} * a.height);
  EXPECT_FLOAT_EQ(a.advance, face.advance_width(face.glyph_index('A'), 16));
  EXPECT_GT(a.top, 8);  // a capital rises well above the baseline

  const RasterGlyph sub = b->rasterize(0, 'A', 16, 0, true);
  EXPECT_EQ(sub.kind, RasterKind::Subpixel);
  // Subpixel bitmaps hold three bytes per pixel, and width still counts whole pixels, so it equals
  // the width of the coverage glyph.
  EXPECT_EQ(sub.bitmap.size(), std::size_t{sub.width} * sub.height * 3);
  EXPECT_EQ(sub.width, a.width);

  // Phases count in quarter pixels and stop at 3.
  EXPECT_EQ(b->rasterize(0, 'A', 16, 7, false), b->rasterize(0, 'A', 16, 3, false));
  // Phase 2 moves the outline half a pixel to the right, so its edges cover the pixels
  // differently.
  EXPECT_NE(b->rasterize(0, 'A', 16, 2, false).bitmap, a.bitmap);

  // A space, a soft hyphen and a zero-width space give an empty bitmap but still report the face's
  // own advance. That differs from NoGlyph, which is the answer for a character no font has.
  for (const std::uint32_t cp : {0x20u, 0xADu, 0x200Bu}) {
    const RasterGlyph g = b->rasterize(0, cp, 16, 0, false);
    EXPECT_EQ(g.kind, RasterKind::Coverage) << cp;
    EXPECT_EQ(g.width, 0u) << cp;
    EXPECT_EQ(g.height, 0u) << cp;
    EXPECT_FLOAT_EQ(g.advance, face.advance_width(face.glyph_index(cp), 16)) << cp;
  }
  EXPECT_GT(b->rasterize(0, ' ', 16, 0, false).advance, 0);

  // No installed font has it: no glyph, and no fallback face is kept.
  EXPECT_EQ(b->rasterize(0, 0x10FFFD, 16, 0, false).kind, RasterKind::NoGlyph);
  EXPECT_TRUE(b->fallback_faces().empty());
}

TEST(SystemFonts, KerningFromKernPairsAndNoneWithGlyphZero) {
  const FontFolder fonts({kDejaVuSans, kDejaVuMono}, kAliases);
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  const auto face = parse(kDejaVuSans);
  const auto pairs = b->kern_pairs(SystemFontKind::Regular);
  // The exact number belongs to the installed DejaVu Sans file; another release of the font may
  // hold a different number of pairs.
  EXPECT_EQ(pairs.size(), 2727u);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), [](auto& x, auto& y) { return x.key < y.key; }));
  EXPECT_TRUE(b->kern_pairs(SystemFontKind::Monospace).empty());

  const float av = b->kerning(0, 'A', 'V', 16);
  EXPECT_LT(av, 0);
  EXPECT_FLOAT_EQ(av, face.kerning('A', 'V', 16));
  EXPECT_FLOAT_EQ(b->kerning(7, 'A', 'V', 16), av);  // added-font ids are Regular
  // A character the face lacks maps to glyph 0. Kerning is then zero on either side of the pair,
  // without a search for the pair.
  EXPECT_EQ(b->kerning(0, 'A', 0x10FFFD, 16), 0);
  EXPECT_EQ(b->kerning(0, 0x10FFFD, 'V', 16), 0);
  EXPECT_EQ(b->kerning(1, 'A', 'V', 16), 0);  // the mono face has neither table
}

TEST(SystemFonts, KerningFromGposWithoutKernPairs) {
  const FontFolder fonts({kDejaVuSans});
  com::inject::Guard faults;
  // The first table asked for is Regular's `kern`.
  faults.arm("IDWriteFontFace::TryGetFontTable", com::inject::Script().fail(com::E_FAIL));
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  // With the kern table refused there are no pairs to keep, so the kerning below has to come from
  // the GPOS table.
  EXPECT_TRUE(b->kern_pairs(SystemFontKind::Regular).empty());
  const auto face = parse(kDejaVuSans);
  const float av = b->kerning(0, 'A', 'V', 16);
  EXPECT_LT(av, 0);
  // The two results come from separate readings of the font, so they are compared within a quarter
  // of a pixel and not exactly.
  EXPECT_NEAR(av, face.kerning('A', 'V', 16), 0.25f);
}

TEST(SystemFonts, FallbackListEvictsTheLeastRecentlyUsedFace) {
  std::vector<std::string> files{kDejaVuSans};
  // One font more than the 32 faces the list keeps, so the last one forces an eviction.
  for (int n = 0; n < 33; ++n) files.push_back(fallback_font(n));
  const FontFolder fonts(files);
  com::inject::Guard counting;
  // Nothing fails here: a script that passes 1000 calls is armed for the sake of the hit counter,
  // which shows when the system fallback was asked.
  counting.arm("IDWriteFontFallback::MapCharacters", com::inject::Script().pass(1000));
  {
    auto b = DirectWriteBackend::load();
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(b->has_fallback());
    // Each character is in a different font, so the 32 requests cost 32 mapping calls and fill the
    // list exactly.
    for (int n = 0; n < 32; ++n) EXPECT_EQ(b->rasterize(0, fallback_char(n), 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 32u);
    EXPECT_EQ(b->fallback_faces().size(), 32u);
    // Character 0 is used again, so character 1's face is now the oldest.
    EXPECT_EQ(b->rasterize(0, fallback_char(0), 16, 0, false).kind, RasterKind::Coverage);
    // Character 32 needs a 33rd face. Character 0 was just used and 1 was not, so the face of 1 is
    // dropped and the list stays at 32.
    EXPECT_EQ(b->rasterize(0, fallback_char(32), 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 33u);
    EXPECT_EQ(b->fallback_faces().size(), 32u);
    // Still served from the list, so the counter stays at 33. Had the oldest insertion been
    // dropped instead of the oldest use, this would cost another call.
    EXPECT_EQ(b->rasterize(0, fallback_char(0), 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 33u);
    // The evicted face has to be mapped again, which brings the counter to 34.
    EXPECT_EQ(b->rasterize(0, fallback_char(1), 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 34u);
    // Faces are kept per kind: the same character for Italic maps again.
    EXPECT_EQ(b->rasterize(3, fallback_char(1), 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 35u);
  }
  expect_all_released();
}

TEST(SystemFonts, OneBlockServedByTwoFallbackFaces) {
  const FontFolder fonts({kDejaVuSans, kSynthetic + "fallback/pair_a.ttf", kSynthetic + "fallback/pair_b.ttf"});
  com::inject::Guard counting;
  counting.arm("IDWriteFontFallback::MapCharacters", com::inject::Script().pass(1000));
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  // Both characters lie in the same 128-character block, but each is in just one of the two pair
  // fonts, so each first request needs its own mapping call.
  const RasterGlyph first = b->rasterize(0, 0xF4000, 16, 0, false);
  const RasterGlyph second = b->rasterize(0, 0xF4001, 16, 0, false);
  EXPECT_EQ(first.kind, RasterKind::Coverage);
  EXPECT_EQ(second.kind, RasterKind::Coverage);
  EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 2u);
  EXPECT_EQ(b->fallback_faces().size(), 2u);
  // The block's map entry names the later face; the earlier one is found by
  // the list scan, without the system fallback.
  for (int round = 0; round < 2; ++round) {
    // Alternating twice makes each face the answer after the other one, and the glyphs must equal
    // the first results with no further mapping.
    EXPECT_EQ(b->rasterize(0, 0xF4000, 16, 0, false), first);
    EXPECT_EQ(b->rasterize(0, 0xF4001, 16, 0, false), second);
  }
  EXPECT_EQ(com::inject::hits("IDWriteFontFallback::MapCharacters"), 2u);
}

TEST(SystemFonts, ColourGlyphLayersComposeInOrder) {
  const FontFolder fonts({kAmiri});
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  const auto amiri = parse(kAmiri);
  // Counts pixels whose four bytes match exactly. Antialiased edges do not match, so the checks
  // below ask for a minimum and not for a full count.
  auto count_rgba = [](const RasterGlyph& g, std::array<std::uint8_t, 4> want) {
    std::size_t n = 0;
    for (std::size_t p = 0; p + 4 <= g.bitmap.size(); p += 4)
      if (std::equal(want.begin(), want.end(), g.bitmap.begin() + static_cast<std::ptrdiff_t>(p))) ++n;
    return n;
  };
  // U+0623: the alef in palette index 0xFFFF, then the hamza in palette
  // entry 2 (#EE9933).
  const RasterGlyph g = b->rasterize(0, 0x623, 48, 0, false);
  ASSERT_EQ(g.kind, RasterKind::Colour);
  ASSERT_EQ(g.bitmap.size(), std::size_t{g.width} * g.height * 4);
  EXPECT_FLOAT_EQ(g.advance, amiri.advance_width(amiri.glyph_index(0x623), 48));
  EXPECT_GT(count_rgba(g, {255, 255, 255, 255}), 20u);
  EXPECT_GT(count_rgba(g, {0xEE, 0x99, 0x33, 255}), 5u);
  // U+0621 is the hamza layer alone: the same colour, nothing white.
  const RasterGlyph hamza = b->rasterize(0, 0x621, 48, 0, false);
  ASSERT_EQ(hamza.kind, RasterKind::Colour);
  EXPECT_GT(count_rgba(hamza, {0xEE, 0x99, 0x33, 255}), 5u);
  EXPECT_EQ(count_rgba(hamza, {255, 255, 255, 255}), 0u);
  // Where the layers meet, the later one is on top: every fully covered
  // pixel is white or hamza-coloured, and the glyph's top rows (the hamza)
  // are coloured.
  std::size_t top_coloured = 0;
  for (std::uint32_t x = 0; x < g.width; ++x) {
    // Points at column x of the third row: two whole rows of width * 4 bytes are skipped. For a
    // glyph 30 px wide that is 240 bytes, plus 4 for each column.
    const std::uint8_t* p = g.bitmap.data() + std::size_t{x} * 4 + std::size_t{g.width} * 4 * 2;
    if (p[3] == 255 && p[0] == 0xEE) ++top_coloured;
  }
  EXPECT_GT(top_coloured, 0u);

  // Layers whose bounds cannot be had leave the plain outline.
  com::inject::Guard faults;
  // The script fails two calls, one for each layer of this glyph. The third request, for the plain
  // outline, goes through, so a coverage glyph still comes out.
  faults.arm("IDWriteGlyphRunAnalysis::GetAlphaTextureBounds", com::inject::Script().fail(com::E_FAIL, 2));
  const RasterGlyph plain = b->rasterize(0, 0x623, 48, 0, false);
  EXPECT_EQ(plain.kind, RasterKind::Coverage);
  EXPECT_GT(plain.width, 0u);
  // The advance belongs to the character and not to how it was painted, so losing the layers does
  // not move the text that follows.
  EXPECT_FLOAT_EQ(plain.advance, g.advance);
}

TEST(SystemFonts, BitmapColourGlyphsOfAFallbackFace) {
  const FontFolder fonts({kDejaVuSans, kNotoEmoji});
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  // The folder sign of the status bar: the emoji font has no outlines, only
  // PNG strikes, and the strike is scaled to the size asked for.
  for (const float size : {13.0f, 40.0f}) {
    const RasterGlyph g = b->rasterize(0, 0x1F4C1, size, 0, false);
    ASSERT_EQ(g.kind, RasterKind::Colour) << size;
    ASSERT_EQ(g.bitmap.size(), std::size_t{g.width} * g.height * 4);
    // The width has to follow the size asked for: at 40 px it may be 36 to 60, at 13 px about 11.7
    // to 19.5. A strike left unscaled could not meet both.
    EXPECT_NEAR(static_cast<float>(g.width), size * 1.2f, size * 0.3f);
    EXPECT_GT(g.advance, size * 0.8f);
    EXPECT_GT(g.top, size * 0.5f);  // it stands on the baseline
    std::size_t coloured = 0;
    for (std::size_t p = 0; p + 4 <= g.bitmap.size(); p += 4) {
      const int r = g.bitmap[p], gr = g.bitmap[p + 1], bl = g.bitmap[p + 2];
      // A pixel counts when it is nearly opaque and its strongest and weakest channels differ by
      // more than 60, so white, grey and black do not count.
      if (g.bitmap[p + 3] > 200 && std::max({r, gr, bl}) - std::min({r, gr, bl}) > 60) ++coloured;
    }
    // The first division by 4 turns bytes into pixels and the second takes a quarter of them: more
    // than a quarter of the picture has to be coloured.
    EXPECT_GT(coloured, g.bitmap.size() / 4 / 4) << size;
  }
  // Through the text system, a colour entry rather than the built-in box.
  auto text = welmo_text::text_system::TextSystem::make();
  ASSERT_TRUE(text.has_system_back_end());
  const auto e = text.glyph(0, 0x1F4C1, false, 0, 13, welmo_text::text_system::size_key(13), 0);
  EXPECT_EQ(e.colour, 1);
  EXPECT_GT(e.width, 8);
}

TEST(SystemFonts, ColourLayersPaintInOrderWithClampedPaletteIndices) {
  // Squares 16 px wide from x = 2, bars 4 px wide from x = 8, 28 px tall.
  const FontFolder fonts({kSynthetic + "colour_v0.ttf"});
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  auto pixel = [](const RasterGlyph& g, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes a pixel. Pixel (8, 14) of a bitmap 16
    // wide starts at (14 * 16 + 8) * 4 = 928.
    const std::uint8_t* p = g.bitmap.data() + (std::size_t{y} * g.width + x) * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  using Rgba = std::array<std::uint8_t, 4>;
  const Rgba white{255, 255, 255, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    std::uint32_t cp;
    Rgba centre;  // where both layers cover
    Rgba side;    // where only the square covers
  };
  // The bitmap starts at x = 2, so its column 8 is x = 10, inside the bar from 8 to 12, and its
  // column 2 is x = 4, where the square is alone. A bar painted below the square would show the
  // side colour at the centre.
  for (const Case& c : {Case{0xE000, red, white}, Case{0xE001, white, white}, Case{0xE003, blue, blue}}) {
    const RasterGlyph g = b->rasterize(0, c.cp, 40, 0, false);
    ASSERT_EQ(g.kind, RasterKind::Colour) << c.cp;
    EXPECT_EQ(g.width, 16u) << c.cp;
    EXPECT_EQ(g.height, 28u) << c.cp;
    EXPECT_EQ(g.left, 2) << c.cp;
    EXPECT_EQ(g.top, 28) << c.cp;
    EXPECT_FLOAT_EQ(g.advance, 20) << c.cp;
    EXPECT_EQ(pixel(g, 8, 14), c.centre) << c.cp;
    EXPECT_EQ(pixel(g, 2, 14), c.side) << c.cp;
  }
  {
    // Without palette entries every layer paints white.
    const FontFolder empty_palette({kSynthetic + "colour_v0_no_entries.ttf"});
    // The inner folder has taken over FONTCONFIG_FILE, so this back end loads the font without
    // entries, while b goes on with the face it already holds.
    auto e = DirectWriteBackend::load();
    ASSERT_TRUE(e.has_value());
    for (const std::uint32_t cp : {0xE000u, 0xE003u}) {
      const RasterGlyph g = e->rasterize(0, cp, 40, 0, false);
      ASSERT_EQ(g.kind, RasterKind::Colour) << cp;
      EXPECT_EQ(pixel(g, 8, 14), white) << cp;
    }
  }
  // Layers without outlines: the base glyph's own outline, one byte a pixel.
  const RasterGlyph plain = b->rasterize(0, 0xE002, 40, 0, false);
  EXPECT_EQ(plain.kind, RasterKind::Coverage);
  EXPECT_EQ(plain.width, 16u);
  EXPECT_EQ(plain.bitmap.size(), 16u * 28u);
  // The same centre pixel as before, (8, 14), now at one byte per pixel and fully covered.
  EXPECT_EQ(plain.bitmap[14 * 16 + 8], 255);
}

TEST(SystemFonts, LocaleNameAndTextSource) {
  struct Case {
    oslayer::env::VariableMap variables;
    std::u16string expected;
  };
  // The encoding after a dot and the modifier after an at sign are cut off, and the underscore
  // becomes a hyphen. LC_ALL goes before LANG, an empty variable is passed over, and C, POSIX, no
  // setting or a name too long for the buffer give en-US.
  const Case cases[] = {
      {{{"LANG", "pt_BR.UTF-8"}}, u"pt-BR"},
      {{{"LANG", "de_DE@euro"}}, u"de-DE"},
      {{{"LANG", "C"}}, u"en-US"},
      {{{"LANG", "POSIX"}}, u"en-US"},
      {{}, u"en-US"},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "ja_JP.UTF-8"}}, u"ja-JP"},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", ""}}, u"fr-FR"},
      {{{"LANG", std::string(100, 'a')}}, u"en-US"},  // longer than the 85-unit buffer
  };
  for (const Case& c : cases) {
    const oslayer::env::ScopedVariables env(c.variables);
    EXPECT_EQ(welmo_text::dwrite::user_locale_name(), c.expected);
  }
  {
    const oslayer::env::ScopedVariables env(oslayer::env::VariableMap{{"LANG", "pt_BR.UTF-8"}});
    oslayer::modules::Override hidden;
    // The library is there but the function is not. The lookup must then settle for en-US,
    // although LANG names a different locale.
    hidden.set_missing("kernel32.dll", "GetUserDefaultLocaleName", true);
    EXPECT_EQ(welmo_text::dwrite::user_locale_name(), u"en-US");
  }

  // U+1F600 lies outside the basic plane and becomes the surrogate pair 0xD83D, 0xDE00, which lets
  // the positions below fall between two halves of one character.
  CharTextSource source(0x1F600, u"pt-BR");  // two UTF-16 units
  EXPECT_EQ(source.length(), 2u);
  // Both calls return 1: the count does not manage the object's life, which here ends with the
  // scope it was declared in.
  EXPECT_EQ(source.AddRef(), 1u);
  EXPECT_EQ(source.Release(), 1u);
  EXPECT_EQ(source.GetParagraphReadingDirection(), dw::DWRITE_READING_DIRECTION_LEFT_TO_RIGHT);
  void* out = nullptr;
  EXPECT_EQ(source.QueryInterface(dw::IDWriteTextAnalysisSource::kIid, &out), com::S_OK);
  EXPECT_EQ(out, static_cast<dw::IDWriteTextAnalysisSource*>(&source));
  EXPECT_EQ(source.QueryInterface(com::IUnknown::kIid, &out), com::S_OK);
  EXPECT_EQ(source.QueryInterface(dw::IDWriteFont::kIid, &out), com::E_NOINTERFACE);
  // A refused interface also clears the output, so the pointer from the successful call before it
  // does not survive.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(source.QueryInterface(com::IUnknown::kIid, nullptr), com::E_INVALIDARG);

  struct Span {
    std::uint32_t position;
    bool at_text;  // GetTextAtPosition gives text
    std::uint32_t at_length;
    bool before_text;
    std::uint32_t before_length;
  };
  // Position 1 splits the pair, with one unit ahead and one behind. Position 2 is the end, with
  // nothing ahead and both units behind. Position 3 is past the end and gives nothing either way,
  // but the calls still succeed.
  for (const Span& s : {Span{0, true, 2, false, 0}, Span{1, true, 1, true, 1}, Span{2, false, 0, true, 2},
                        Span{3, false, 0, false, 0}}) {
    // The pointer starts non-null and the length at 99, so an answer of no text has to be written
    // and cannot be left over.
    const char16_t* text = u"x";
    std::uint32_t length = 99;
    ASSERT_EQ(source.GetTextAtPosition(s.position, &text, &length), com::S_OK);
    EXPECT_EQ(text != nullptr, s.at_text) << s.position;
    EXPECT_EQ(length, s.at_length) << s.position;
    ASSERT_EQ(source.GetTextBeforePosition(s.position, &text, &length), com::S_OK);
    EXPECT_EQ(text != nullptr, s.before_text) << s.position;
    EXPECT_EQ(length, s.before_length) << s.position;
    const char16_t* locale = nullptr;
    ASSERT_EQ(source.GetLocaleName(s.position, &length, &locale), com::S_OK);
    EXPECT_EQ(std::u16string(locale), u"pt-BR");
    // The locale holds for the rest of the text, 2 - position units. Past the end the result is 0,
    // and the unsigned subtraction that would wrap round is not reached.
    EXPECT_EQ(length, s.position < 2 ? 2 - s.position : 0);
    dw::IDWriteNumberSubstitution* substitution = nullptr;
    ASSERT_EQ(source.GetNumberSubstitution(s.position, &length, &substitution), com::S_OK);
    EXPECT_EQ(substitution, nullptr);
  }
  const char16_t* text = nullptr;
  std::uint32_t length = 0;
  // Each call below gets one null output, in differing places, and has to refuse it before writing
  // through it.
  EXPECT_EQ(source.GetTextAtPosition(0, nullptr, &length), com::E_INVALIDARG);
  EXPECT_EQ(source.GetTextBeforePosition(0, &text, nullptr), com::E_INVALIDARG);
  EXPECT_EQ(source.GetLocaleName(0, nullptr, &text), com::E_INVALIDARG);
  EXPECT_EQ(source.GetNumberSubstitution(0, &length, nullptr), com::E_INVALIDARG);
}

TEST(SystemFonts, GammaTableClampsItsInputs) {
  using welmo_text::dwrite::build_gamma_table;
  // With both inputs at 1 every level maps to itself, which gives the other tables a neutral point
  // to differ from.
  const auto identity = build_gamma_table(1.0f, 1.0f);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[static_cast<std::size_t>(i)], i);
  const auto table = build_gamma_table(1.45f, 1.0f);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 255);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_GT(table[64], 64);  // gamma above 1 lifts the mid tones
  // Out-of-range inputs give the table of the nearest limit: gamma is held between 0.8 and 3.5
  // and, in the last two checks, the second input between 0.5 and 2.
  EXPECT_EQ(build_gamma_table(0.1f, 1.0f), build_gamma_table(0.8f, 1.0f));
  EXPECT_EQ(build_gamma_table(9.0f, 1.0f), build_gamma_table(3.5f, 1.0f));
  EXPECT_EQ(build_gamma_table(1.45f, 9.0f), build_gamma_table(1.45f, 2.0f));
  EXPECT_EQ(build_gamma_table(1.45f, 0.0f), build_gamma_table(1.45f, 0.5f));
}

// Calls that may fail, each failing at its first call and at every call.
const char* const kCalls[] = {
    "DWriteCreateFactory",
    "IDWriteFactory::GetSystemFontCollection",
    "IDWriteFontCollection::FindFamilyName",
    "IDWriteFontCollection::GetFontFamily",
    "IDWriteFontFamily::GetFirstMatchingFont",
    "IDWriteFont::CreateFontFace",
    "IDWriteFontFace::GetGlyphIndices",
    "IDWriteFontFace::GetDesignGlyphMetrics",
    "IDWriteFontFace::TryGetFontTable",
    "IDWriteFactory::QueryInterface(IDWriteFactory2)",
    "IDWriteFactory2::GetSystemFontFallback",
    "IDWriteFontFallback::MapCharacters",
    "IDWriteFactory::CreateGlyphRunAnalysis",
    "IDWriteGlyphRunAnalysis::GetAlphaTextureBounds",
    "IDWriteGlyphRunAnalysis::CreateAlphaTexture",
};

// Drives the listed calls in one go: AV has a kerning pair, the two bytes after it are U+0623 and
// the last four are U+F0000, the character of fallback_char(0). The final measurement reaches the
// monospace kind through font id 1.
void draw_some_text(welmo_text::text_system::TextSystem& ts) {
  welmo_text::text_system::TextStyle st;
  st.box = {0, 0, 400, 100};
  st.clip = {0, 0, 400, 100};
  st.size = 16;
  std::vector<welmo_math::draw_cmd::DrawCmd> out;
  // Latin, a colour glyph and a character only a fallback face has.
  ts.draw_text("AV\xd8\xa3 \xf3\xb0\x80\x80", st, 0, out);
  static_cast<void>(ts.measure_text("Hello", 1, 16, false, 0));
}

TEST(SystemFonts, EveryFailingCallReleasesEverything) {
  // One font for each branch of the text drawn: plain outlines, colour layers and a character
  // found through the fallback.
  const FontFolder fonts({kDejaVuSans, kAmiri, fallback_font(0)});
  for (const char* call : kCalls) {
    for (const bool every : {false, true}) {
      {
        com::inject::Guard faults;
        faults.arm(call, every ? com::inject::Script().fail(com::E_FAIL, 100000) : com::inject::Script().fail(com::E_FAIL));
        // Declared after the guard, so it is destroyed before it, and its clean-up runs with the
        // fault still armed. What was drawn does not matter here, just that nothing stays open.
        auto ts = welmo_text::text_system::TextSystem::make();
        draw_some_text(ts);
      }
      SCOPED_TRACE(std::string(call) + (every ? " always" : " once"));
      expect_all_released();
    }
  }
}

TEST(SystemFonts, MissingPiecesOfTheLibrary) {
  const FontFolder fonts({kDejaVuSans, fallback_font(0)});
  {
    oslayer::modules::Override absent;
    absent.set_absent("dwrite.dll", true);
    // No library gives an empty result, not a back end without faces, so the caller can turn to
    // the built-in font.
    EXPECT_FALSE(DirectWriteBackend::load().has_value());
  }
  {
    oslayer::modules::Override missing;
    missing.set_missing("dwrite.dll", "DWriteCreateFactory", true);
    EXPECT_FALSE(DirectWriteBackend::load().has_value());
  }
  expect_all_released();
  {
    com::inject::Guard faults;
    faults.arm("IDWriteFactory::QueryInterface(IDWriteFactory2)", com::inject::Script().fail(com::E_NOINTERFACE));
    auto b = DirectWriteBackend::load();
    ASSERT_TRUE(b.has_value());
    // System fallback needs the newer factory interface. Without it the main face goes on working,
    // and a character it lacks becomes NoGlyph although an installed font has it.
    EXPECT_FALSE(b->has_fallback());
    EXPECT_EQ(b->rasterize(0, 'A', 16, 0, false).kind, RasterKind::Coverage);
    EXPECT_EQ(b->rasterize(0, fallback_char(0), 16, 0, false).kind, RasterKind::NoGlyph);
  }
  expect_all_released();
  {
    // The Regular face is the one load cannot do without.
    com::inject::Guard faults;
    faults.arm("IDWriteFont::CreateFontFace", com::inject::Script().fail(com::E_FAIL));
    EXPECT_FALSE(DirectWriteBackend::load().has_value());
  }
  expect_all_released();
}

TEST(SystemFonts, TextSystemMeasuresAndDrawsWithTheSystemFace) {
  const FontFolder fonts({kDejaVuSans, kDejaVuMono}, kAliases);
  const auto face = parse(kDejaVuSans);
  // The width is built by hand from the font file: five advances and the kerning of the four
  // neighbouring pairs, with none after the last letter.
  float expected = 0;
  const char* hello = "Hello";
  for (const char* c = hello; *c != 0; ++c) {
    expected += face.advance_width(face.glyph_index(static_cast<unsigned char>(*c)), 16);
    if (c[1] != 0) expected += face.kerning(static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]), 16);
  }
  float builtin = 0;
  {
    std::vector<std::uint8_t> scratch;
    for (const char* c = hello; *c != 0; ++c)
      builtin += welmo_text::builtin_font::builtin_glyph(static_cast<unsigned char>(*c), 16, 0, scratch).advance;
  }
  // Makes sure the two fonts differ enough in width; otherwise the measurements below could not
  // show which of them was used.
  ASSERT_GT(std::fabs(expected - builtin), 2.0f);
  {
    auto ts = welmo_text::text_system::TextSystem::make();
    ASSERT_TRUE(ts.has_system_back_end());
    // Set before any glyph is cached, as the runner does.
    ts.set_subpixel_text(true);
    // Still the expected width with subpixel text on: that setting changes the bitmaps and leaves
    // the measured width within the tolerance.
    EXPECT_NEAR(ts.measure_text(hello, 0, 16, false, 0).width, expected, 0.3f);

    welmo_text::text_system::TextStyle st;
    st.box = {0, 0, 400, 100};
    st.clip = {0, 0, 400, 100};
    st.size = 16;
    std::vector<welmo_math::draw_cmd::DrawCmd> out;
    ts.draw_text(hello, st, 0, out);
    ASSERT_EQ(out.size(), 5u);
    for (const welmo_math::draw_cmd::DrawCmd& cmd : out) {
      EXPECT_EQ(cmd.flags, welmo_math::draw_cmd::GlyphKind::kSubpixelFlags);
      EXPECT_NE(cmd.flags & 0x10000u, 0u);
      EXPECT_GT(cmd.extra[2], cmd.extra[0]);
    }
    // The text held no colour glyph, so the changed area in the colour plane comes from the
    // subpixel glyphs, which are stored there too.
    EXPECT_FALSE(ts.atlas().plane(welmo_text::atlas::PlaneKind::Colour).dirty.empty());

    // A character no font has is drawn with the built-in font.
    std::vector<std::uint8_t> scratch;
    // The four bytes are U+10FFFD in UTF-8, the same character that is passed to the built-in font
    // for comparison.
    EXPECT_FLOAT_EQ(ts.measure_text("\xf4\x8f\xbf\xbd", 0, 16, false, 0).width,
                    welmo_text::builtin_font::builtin_glyph(0x10FFFD, 16, 0, scratch).advance);
  }
  {
    oslayer::modules::Override absent;
    absent.set_absent("dwrite.dll", true);
    // Made while the library is hidden, so the system takes up the built-in font and measures the
    // width summed before.
    auto ts = welmo_text::text_system::TextSystem::make();
    EXPECT_FALSE(ts.has_system_back_end());
    EXPECT_NEAR(ts.measure_text(hello, 0, 16, false, 0).width, builtin, 0.01f);
  }
  expect_all_released();
}

TEST(SystemFonts, CollectionSkipsFilesThatDoNotParse) {
  const auto dejavu = vesk_testing::read_bytes(kDejaVuSans);
  vesk_testing::TempDir broken("vesk-dwrite-broken");
  // The first third of a real font: its header can be read, but much of what it points to lies
  // beyond the end of the file.
  vesk_testing::write_file(broken / "cut.ttf",
                           std::span<const std::uint8_t>(dejavu.data(), dejavu.size() / 3));
  const FontFolder fonts({kDejaVuMono, (broken / "cut.ttf").string(), kSynthetic + "cmap_unusable.ttf"});
  welmo_text::dwrite::register_font_reader();
  com::IUnknown* unknown = nullptr;
  ASSERT_EQ(dw::DWriteCreateFactory(dw::DWRITE_FACTORY_TYPE_SHARED, dw::IDWriteFactory::kIid, &unknown), com::S_OK);
  auto factory = com::ComPtr<dw::IDWriteFactory>::attach(static_cast<dw::IDWriteFactory*>(unknown));
  com::ComPtr<dw::IDWriteFontCollection> collection;
  ASSERT_EQ(factory->GetSystemFontCollection(collection.put(), 0), com::S_OK);
  // Three files are in the folder and one can be used. The other two must neither count as
  // families nor make the whole collection fail.
  EXPECT_EQ(collection->GetFontFamilyCount(), 1u);
  std::uint32_t index = 9;
  dw::BOOL exists = 0;
  ASSERT_EQ(collection->FindFamilyName(u"DejaVu Sans Mono", &index, &exists), com::S_OK);
  EXPECT_TRUE(exists);
  EXPECT_EQ(index, 0u);
  collection.reset();
  factory.reset();
  // The back end has to come up from the same folder, with the one good family serving the regular
  // kind.
  auto b = DirectWriteBackend::load();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->rasterize(0, 'A', 16, 0, false).kind, RasterKind::Coverage);
}

}  // namespace dwrite_test
