// The built-in 5 x 7 bitmap font: the word table against the code points and
// shared bitmaps it must have and the words given for it, and the scaled
// drawing of known, unknown, invisible and space characters.
#include "welmo-text/builtin_font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace builtin_font_test {

namespace bf = welmo_text::builtin_font;
using Bytes = std::vector<std::uint8_t>;

// "#" rows, top to bottom, as a word.
std::uint64_t word(const std::vector<std::string>& rows) {
  // Row r goes to byte r and column c to bit 4 - c, so the leftmost pixel is bit 4: ".###." on top
  // gives 0x0E in the lowest byte. Each row must hold at least five characters, and more than
  // eight rows would shift past the 64 bits.
  std::uint64_t w = 0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < 5; ++c)
      if (rows[r][c] == '#') w |= std::uint64_t{1} << (8 * r + 4 - c);
  return w;
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Both ends of a range are included. The set drops duplicates and is ordered, which lets the group
// check take the smallest member with begin().
std::set<std::uint32_t> expand(const Ranges& ranges) {
  std::set<std::uint32_t> out;
  for (const auto& [first, last] : ranges)
    for (std::uint32_t cp = first; cp <= last; ++cp) out.insert(cp);
  return out;
}

TEST(BuiltinFontTable, CoversItsCodePointsWithTheGivenAndSharedBitmaps) {
  const Ranges expected_ranges = {
      {0x21, 0x7E},     {0xA2, 0xA3},     {0xA5, 0xA5},     {0xA9, 0xA9},     {0xAB, 0xAB},     {0xAE, 0xAE},
      {0xB0, 0xB1},     {0xBB, 0xBB},     {0xC0, 0xCF},     {0xD1, 0xDD},     {0xDF, 0xEF},     {0xF1, 0xFD},
      {0xFF, 0xFF},     {0x391, 0x392},   {0x394, 0x397},   {0x399, 0x39A},   {0x39C, 0x39D},   {0x39F, 0x39F},
      {0x3A1, 0x3A1},   {0x3A3, 0x3A5},   {0x3A7, 0x3A7},   {0x3A9, 0x3A9},   {0x3B1, 0x3B2},   {0x3BB, 0x3BC},
      {0x3BF, 0x3C0},   {0x410, 0x410},   {0x412, 0x412},   {0x415, 0x415},   {0x41A, 0x41A},   {0x41C, 0x41E},
      {0x420, 0x422},   {0x425, 0x425},   {0x430, 0x430},   {0x435, 0x435},   {0x43E, 0x43E},   {0x440, 0x441},
      {0x443, 0x443},   {0x445, 0x445},   {0x2013, 0x2014}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2022, 0x2022},
      {0x2026, 0x2026}, {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0x2190, 0x2195}, {0x2212, 0x2212}, {0x221E, 0x221E},
      {0x2260, 0x2260}, {0x2264, 0x2265}, {0x2500, 0x2500}, {0x2502, 0x2502}, {0x250C, 0x250C}, {0x2510, 0x2510},
      {0x2514, 0x2514}, {0x2518, 0x2518}, {0x251C, 0x251C}, {0x2524, 0x2524}, {0x252C, 0x252C}, {0x2534, 0x2534},
      {0x253C, 0x253C}, {0x2605, 0x2606}, {0x26A0, 0x26A0}, {0x2713, 0x2716},
  };
  std::set<std::uint32_t> have;
  std::set<std::uint64_t> words;
  // Starting at 0 with a strict comparison rejects repeated code points as well as unsorted ones.
  std::uint32_t previous = 0;
  for (const bf::BuiltinGlyphEntry& e : bf::glyph_table()) {
    EXPECT_GT(e.code_point, previous) << "ascending";
    previous = e.code_point;
    have.insert(e.code_point);
    words.insert(e.bits);
    // Seven rows fill bytes 0 to 6, so the top byte must stay clear. The next check does the same
    // for bits 5 to 7 of each row, which lie outside the five columns.
    EXPECT_EQ(e.bits & 0xFF00000000000000ull, 0u) << std::hex << e.code_point;
    for (int r = 0; r < 7; ++r) EXPECT_EQ((e.bits >> (8 * r)) & 0xE0, 0u) << std::hex << e.code_point;
    EXPECT_NE(e.bits, 0u) << std::hex << e.code_point;
  }
  // Comparing whole sets catches missing and surplus code points alike. The fixed count below does
  // not depend on the range list, so a change to the covered characters has to update both.
  EXPECT_EQ(have, expand(expected_ranges));
  EXPECT_EQ(have.size(), 243u);
  // Follows from the groups further down: 132 code points share 33 bitmaps and the other 111 have
  // their own, 33 + 111 = 144. Adding a character or moving one between groups changes this sum.
  EXPECT_EQ(words.size(), 144u);

  // Reads as bit 2, the middle column, in rows 0 to 4, an empty row 5 and the dot in row 6.
  EXPECT_EQ(bf::glyph_bits(0x21), 0x0004000404040404ull);
  EXPECT_EQ(bf::glyph_bits(0x30), 0x000E11191513110Eull);
  EXPECT_EQ(bf::glyph_bits(0x2713), 0x0000081404020100ull);
  EXPECT_EQ(bf::glyph_bits(0x41), word({".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}));
  EXPECT_EQ(bf::glyph_bits(0x67), word({".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}));
  // A space has no table entry; its advance is tested with the invisible characters below.
  EXPECT_FALSE(bf::glyph_bits(0x20));
  EXPECT_FALSE(bf::glyph_bits(0x4E00));

  // Look-alikes and accented letters share one bitmap per group; every
  // other code point has a bitmap of its own.
  const std::vector<Ranges> groups = {
      {{0x22, 0x22}, {0x201C, 0x201D}},
      {{0x27, 0x27}, {0x2018, 0x2019}},
      {{0x2D, 0x2D}, {0x2013, 0x2014}, {0x2212, 0x2212}, {0x2500, 0x2500}},
      {{0x7C, 0x7C}, {0x2502, 0x2502}},
      {{0x41, 0x41}, {0xC0, 0xC5}, {0x391, 0x391}, {0x410, 0x410}},
      {{0x42, 0x42}, {0x392, 0x392}, {0x412, 0x412}},
      {{0x43, 0x43}, {0xC7, 0xC7}, {0x421, 0x421}},
      {{0x45, 0x45}, {0xC8, 0xCB}, {0x395, 0x395}, {0x415, 0x415}},
      {{0x48, 0x48}, {0x397, 0x397}, {0x41D, 0x41D}},
      {{0x49, 0x49}, {0xCC, 0xCF}, {0x399, 0x399}},
      {{0x4B, 0x4B}, {0x39A, 0x39A}, {0x41A, 0x41A}},
      {{0x4D, 0x4D}, {0x39C, 0x39C}, {0x41C, 0x41C}},
      {{0x4E, 0x4E}, {0xD1, 0xD1}, {0x39D, 0x39D}},
      {{0x4F, 0x4F}, {0xD2, 0xD6}, {0x39F, 0x39F}, {0x41E, 0x41E}},
      {{0x50, 0x50}, {0x3A1, 0x3A1}, {0x420, 0x420}},
      {{0x54, 0x54}, {0x3A4, 0x3A4}, {0x422, 0x422}},
      {{0x55, 0x55}, {0xD9, 0xDC}},
      {{0x58, 0x58}, {0x3A7, 0x3A7}, {0x425, 0x425}},
      {{0x59, 0x59}, {0xDD, 0xDD}, {0x3A5, 0x3A5}},
      {{0x5A, 0x5A}, {0x396, 0x396}},
      {{0x61, 0x61}, {0xE0, 0xE5}, {0x430, 0x430}},
      {{0x63, 0x63}, {0xE7, 0xE7}, {0x441, 0x441}},
      {{0x65, 0x65}, {0xE8, 0xEB}, {0x435, 0x435}},
      {{0x69, 0x69}, {0xEC, 0xEF}},
      {{0x6E, 0x6E}, {0xF1, 0xF1}},
      {{0x6F, 0x6F}, {0xF2, 0xF6}, {0x3BF, 0x3BF}, {0x43E, 0x43E}},
      {{0x70, 0x70}, {0x440, 0x440}},
      {{0x75, 0x75}, {0xF9, 0xFC}},
      {{0x78, 0x78}, {0x445, 0x445}},
      {{0x79, 0x79}, {0xFD, 0xFD}, {0xFF, 0xFF}, {0x443, 0x443}},
      {{0xD7, 0xD7}, {0x2715, 0x2716}},
      {{0x2605, 0x2606}},
      {{0x2713, 0x2714}},
  };
  std::set<std::uint32_t> grouped;
  for (const Ranges& group : groups) {
    const auto members = expand(group);
    // An absent code point would compare equal to another absent one here, so this loop relies on
    // the coverage check above to show that the members exist.
    const auto first = bf::glyph_bits(*members.begin());
    for (const std::uint32_t cp : members) {
      EXPECT_EQ(bf::glyph_bits(cp), first) << std::hex << "U+" << cp;
      grouped.insert(cp);
    }
  }
  std::set<std::uint64_t> seen;
  for (const bf::BuiltinGlyphEntry& e : bf::glyph_table()) {
    // Just one member per group, the first of its first range, takes part in the uniqueness check,
    // along with every ungrouped code point. Two groups with the same bitmap would therefore fail
    // too. The groups must not be empty, since front() is called on each.
    const bool leader = !grouped.contains(e.code_point) ||
                        std::any_of(groups.begin(), groups.end(),
                                    [&](const Ranges& g) { return g.front().first == e.code_point; });
    if (leader) {
      EXPECT_TRUE(seen.insert(e.bits).second) << std::hex << "U+" << e.code_point << " repeats a bitmap";
    }
  }
}

TEST(BuiltinFontGlyph, KnownCharactersAreAreaSampledCells) {
  Bytes buffer;
  // At size 8 every cell is one pixel: the bitmap is the word itself, one
  // pixel in from the top left.
  const auto a = bf::builtin_glyph('A', 8, 0, buffer);
  // The box is f + 3 wide and g + 2 high around a cell area of f by g pixels, with top at g + 1.
  // Here f = 5 and g = 7, giving 8, 9 and 8.
  EXPECT_EQ(a.width, 8u);
  EXPECT_EQ(a.height, 9u);
  EXPECT_EQ(a.top, 8);
  EXPECT_EQ(a.left, 0);
  EXPECT_FLOAT_EQ(a.advance, 4.64f);
  EXPECT_EQ(a.kind, welmo_text::raster::RasterKind::Coverage);
  ASSERT_EQ(buffer.size(), 72u);
  const std::uint64_t bits = *bf::glyph_bits('A');
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Undoes the one-pixel margin and then the bit order of the word. At x = 3, y = 1 the shift
      // is 0 + 4 - 2 = 2, and bit 2 of the top row 0x0E is set, so 255 is expected. The range
      // tests must come first, because x - 1 and y - 1 wrap around at 0.
      const bool set = x >= 1 && x <= 5 && y >= 1 && y <= 7 && ((bits >> (8 * (y - 1) + 4 - (x - 1))) & 1);
      EXPECT_EQ(buffer[y * 8 + x], set ? 255 : 0) << x << "," << y;
    }

  Bytes other;
  // U+00C5 is in the group of "A", so both the returned glyph and the pixels must match.
  EXPECT_EQ(bf::builtin_glyph(0xC5, 8, 0, other), a);
  EXPECT_EQ(other, buffer);
  EXPECT_EQ(bf::builtin_glyph('A', 3, 0, other), a) << "sizes below 8 draw at 8";
  // NaN compares false with every size, so it needs its own case beside the small sizes; it too
  // ends up at size 8.
  EXPECT_EQ(bf::builtin_glyph('A', NAN, 0, other), a);

  // A half-pixel shift splits the bar of "|" (column 2) over two pixels.
  (void)bf::builtin_glyph('|', 8, 0, buffer);
  // Column 2 plus the margin is x = 3, and y = 4 is a row in the middle of the bar.
  EXPECT_EQ(buffer[4 * 8 + 3], 255);
  (void)bf::builtin_glyph('|', 8, 2, buffer);
  // Index 2 means 2/4 of a pixel, so each neighbour gets half the coverage: 127.5, rounded to 128.
  EXPECT_EQ(buffer[4 * 8 + 3], 128);
  EXPECT_EQ(buffer[4 * 8 + 4], 128);
  (void)bf::builtin_glyph('|', 8, 7, other);
  (void)bf::builtin_glyph('|', 8, 3, buffer);
  EXPECT_EQ(other, buffer) << "indices above 3 count as 3";

  // Larger sizes: cells of f / 5 by g / 7 pixels, the total coverage their area.
  const auto big = bf::builtin_glyph('.', 20, 0, buffer);  // f = 11, g = 16: 14 x 18
  EXPECT_EQ(big.width, 14u);
  EXPECT_EQ(big.height, 18u);
  double total = 0;
  for (const std::uint8_t v : buffer) total += v / 255.0;
  // Four lit cells of 2.2 by about 2.29 pixels cover about 20.11 pixels. Cell edges fall between
  // pixels, so the sum is tested instead of single values, and the tolerance absorbs the rounding
  // of each pixel to a byte.
  EXPECT_NEAR(total, 4 * (11.0 / 5) * (16.0 / 7), 0.05);

  // The bitmap is cut to 512 x 512; the placement keeps the cell box.
  const auto huge = bf::builtin_glyph('A', 1000, 0, buffer);
  EXPECT_EQ(huge.width, 512u);
  EXPECT_EQ(huge.height, 512u);
  // With top at g + 1 this means g = 800, a box 802 rows high, although only 512 rows are stored.
  EXPECT_EQ(huge.top, 801);
  EXPECT_EQ(buffer.size(), 512u * 512u);
  const auto infinite = bf::builtin_glyph('A', INFINITY, 0, buffer);
  // Infinity falls back to size 8 like NaN, and is not treated as a very large size.
  EXPECT_EQ(infinite, a);
}

TEST(BuiltinFontGlyph, InvisibleAndSpaceCharacters) {
  // Starts with ten bytes so that the first case shows the buffer being emptied and not merely
  // left empty.
  Bytes buffer(10, 1);
  struct Case {
    std::uint32_t cp;
    float size;
    float advance;
  };
  // Advances are fractions of the size, such as 0.36 for U+0020 and 1/3 for U+2004. The minimum
  // size applies here too: a space at size 4 advances 0.36 x 8 = 2.88.
  for (const Case c : {Case{0x2003, 20, 20}, Case{0x20, 4, 2.88f}, Case{0x3000, 10, 10}, Case{0x2002, 10, 5},
                       Case{0x2004, 12, 4}, Case{0x2005, 12, 3}, Case{0x2006, 12, 2}, Case{0x2009, 10, 2.2f},
                       Case{0x200A, 10, 1.2f}, Case{0x2028, 10, 3.6f}, Case{0xA0, 10, 3.6f}, Case{0x200B, 20, 0},
                       Case{0xAD, 20, 0}, Case{0xFEFF, 20, 0}, Case{0x2060, 20, 0}, Case{0x202E, 20, 0}}) {
    const auto g = bf::builtin_glyph(c.cp, c.size, 1, buffer);
    EXPECT_FLOAT_EQ(g.advance, c.advance) << std::hex << c.cp;
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 0u);
    EXPECT_EQ(g.top, 0);
    EXPECT_TRUE(buffer.empty()) << "the buffer is cleared";
  }
}

TEST(BuiltinFontGlyph, UnknownCharactersShowTheirCodePoint) {
  Bytes buffer;
  // Captures the buffer by reference and so reads whatever was drawn last; w must be the width of
  // that drawing.
  const auto box = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w) { return buffer[y * w + x]; };

  // Small: single dots of 230 for bits 12, 13, 8, 9 on row 2 and 4, 5, 0, 1
  // on row 4, inside a 200 outline.
  const auto small = bf::builtin_glyph(0x4E00, 8, 0, buffer);
  EXPECT_EQ(small.width, 8u);
  EXPECT_EQ(small.height, 9u);
  EXPECT_EQ(small.top, 8);
  // Stored as (y, x), in the order of the scan below.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dots;
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint8_t v = box(x, y, 8);
      // The outline is the edge of the rectangle from (1, 1) to (6, 7), leaving the one-pixel
      // margin empty.
      const bool outline = (y == 1 || y == 7 || x == 1 || x == 6) && x >= 1 && x <= 6 && y >= 1 && y <= 7;
      if (v == 230) {
        dots.emplace_back(y, x);
      } else {
        EXPECT_EQ(v, outline ? 200 : 0) << x << "," << y;
      }
    }
  // Of the eight bits shown, 0x4E00 has only bit 9 set. It is the fourth on row 2, where the dots
  // start at x = 2, so it lands at x = 5.
  EXPECT_EQ(dots, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}}));
  (void)bf::builtin_glyph(0x3333, 8, 2, buffer);  // bits 12, 13, 8, 9, 4, 5, 0, 1
  EXPECT_EQ(box(2, 2, 8), 230);
  EXPECT_EQ(box(3, 2, 8), 230);
  EXPECT_EQ(box(4, 4, 8), 230);
  EXPECT_EQ(box(6, 2, 8), 200) << "column W - 2 belongs to the outline; the box is not shifted";

  // Size 12: 10 x 12 with four digits of 240.
  const auto digits = bf::builtin_glyph(0x4E00, 12, 0, buffer);
  EXPECT_EQ(digits.width, 10u);
  EXPECT_EQ(digits.height, 12u);
  int dots240 = 0;
  for (const std::uint8_t v : buffer) dots240 += v == 240;
  EXPECT_GT(dots240, 10);
  // A copy is needed because the next call overwrites the buffer. The two code points differ in
  // the last digit alone.
  const Bytes four_e00 = buffer;
  (void)bf::builtin_glyph(0x4E01, 12, 0, buffer);
  EXPECT_NE(buffer, four_e00);

  // Digits at a roomy size: "F600" of U+1F600, drawn at x = 2 or u + 2,
  // y = 2 or v + 2 with one-pixel dots.
  const auto emoji = bf::builtin_glyph(0x1F600, 40, 0, buffer);  // f = 22, g = 32: W 25, H 34
  // These are assertions because the reads below index the buffer with a width of 25.
  ASSERT_EQ(emoji.width, 25u);
  ASSERT_EQ(emoji.height, 34u);
  Bytes same;
  (void)bf::builtin_glyph(0xF600, 40, 0, same);
  // Only the low 16 bits are drawn, so the leading 1 of U+1F600 leaves no trace.
  EXPECT_EQ(buffer, same);
  const std::uint32_t u = (25 - 4) / 2, v = (34 - 4) / 2;  // 10, 15
  // Samples one pixel per digit dot, multiplying before dividing so that the steps round down as a
  // whole. With u = 10 and v = 15 the columns lie at offsets 0, 3, 6 and the rows at 0, 2, 5, 8,
  // 11.
  const auto digit_rows = [&](std::uint32_t x, std::uint32_t y) {
    std::vector<std::string> rows;
    for (std::uint32_t r = 0; r < 5; ++r) {
      std::string row;
      for (std::uint32_t c = 0; c < 3; ++c)
        row += box(x + c * (u - 1) / 3, y + r * (v - 1) / 5, 25) == 240 ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  };
  EXPECT_EQ(digit_rows(2, 2), (std::vector<std::string>{"###", "#..", "##.", "#..", "#.."}));            // F
  EXPECT_EQ(digit_rows(u + 2, 2), (std::vector<std::string>{"###", "#..", "###", "#.#", "###"}));        // 6
  EXPECT_EQ(digit_rows(2, v + 2), (std::vector<std::string>{"###", "#.#", "#.#", "#.#", "###"}));        // 0
  EXPECT_EQ(digit_rows(u + 2, v + 2), (std::vector<std::string>{"###", "#.#", "#.#", "#.#", "###"}));    // 0
}

}  // namespace builtin_font_test
