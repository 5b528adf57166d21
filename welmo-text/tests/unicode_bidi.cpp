// Bidi levels and visual order on hand-made paragraphs.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "welmo-text/unicode.hpp"

namespace unicode_bidi_test {

namespace u = welmo_text::unicode;
using u::BidiClass;
using u::ParagraphDirection;
using Levels = std::vector<std::uint8_t>;
using Order = std::vector<std::uint64_t>;
using namespace std::string_view_literals;

constexpr char32_t kAlef = 0x05D0, kBet = 0x05D1, kGimel = 0x05D2;
constexpr char32_t kLRE = 0x202A, kRLE = 0x202B, kPDF = 0x202C, kRLO = 0x202E;
constexpr char32_t kLRI = 0x2066, kRLI = 0x2067, kFSI = 0x2068, kPDI = 0x2069;

struct Resolved {
  u::BidiParagraph paragraph;
  std::vector<BidiClass> classes;
  Levels levels;
  std::vector<u::VisualOrderEntry> visual;

  Order order() const {
    Order o;
    for (const auto& e : visual) o.push_back(e.logical_index);
    return o;
  }
  // Levels after the line-end rule, in logical order.
  Levels line_levels() const {
    Levels l(visual.size());
    for (const auto& e : visual) l[e.logical_index] = e.level;
    return l;
  }
};

}  // namespace unicode_bidi_test

namespace welmo_text::unicode {
void PrintTo(const VisualOrderEntry& e, std::ostream* os) {
  *os << "(" << e.logical_index << ", " << int{e.level} << ")";
}
}  // namespace welmo_text::unicode

namespace unicode_bidi_test {

Resolved resolve(std::u32string_view text, ParagraphDirection direction = ParagraphDirection::FirstStrong) {
  Resolved r;
  r.classes.assign(3, BidiClass::ON);  // stale content of a reused list
  r.paragraph = u::resolve_bidi_levels(text, direction, r.classes, r.levels);
  u::reorder_bidi_line(text, r.levels, r.paragraph.level, 0, text.size(), r.visual);
  return r;
}

TEST(Bidi, LatinTextIsNotProcessed) {
  std::vector<BidiClass> classes;
  Levels levels;
  std::vector<u::VisualOrderEntry> order;
  EXPECT_EQ(u::bidi_visual_order(U"abc"sv, ParagraphDirection::FirstStrong, classes, levels, order), 0);
  EXPECT_EQ(order, (std::vector<u::VisualOrderEntry>{{0, 0}, {1, 0}, {2, 0}}));
  const u::BidiParagraph p = u::resolve_bidi_levels(U"a 1."sv, ParagraphDirection::LeftToRight, classes, levels);
  EXPECT_FALSE(p.processed);
  EXPECT_EQ(levels, Levels(4, 0));
  // Asked for right to left, Latin text is processed: its letters sit one level up.
  const Resolved rtl = resolve(U"abc", ParagraphDirection::RightToLeft);
  EXPECT_TRUE(rtl.paragraph.processed);
  EXPECT_EQ(rtl.levels, (Levels{2, 2, 2}));
}

TEST(Bidi, HebrewAndNumbers) {
  const Resolved hebrew = resolve(std::u32string{kAlef, kBet, kGimel});
  EXPECT_EQ(hebrew.paragraph.level, 1);
  EXPECT_TRUE(hebrew.paragraph.processed);
  EXPECT_EQ(hebrew.levels, (Levels{1, 1, 1}));
  EXPECT_EQ(hebrew.order(), (Order{2, 1, 0}));

  // The digits stand left of the letters and still read 1, 2, 3.
  const Resolved digits = resolve(std::u32string{kAlef, kBet, kGimel, '1', '2', '3'});
  EXPECT_EQ(digits.levels, (Levels{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(digits.order(), (Order{3, 4, 5, 2, 1, 0}));

  // Separators join numbers of a kind; terminators stick to European numbers.
  const Resolved joined = resolve(std::u32string{kAlef, ' ', '1', ',', '5', '%', ' ', kBet});
  EXPECT_EQ(joined.levels, (Levels{1, 1, 2, 2, 2, 2, 1, 1}));
  // After an Arabic letter, European digits are Arabic numbers.
  const Resolved arabic = resolve(U"\u0628 12");
  EXPECT_EQ(arabic.classes, (std::vector<BidiClass>{BidiClass::R, BidiClass::R, BidiClass::AN, BidiClass::AN}));
}

TEST(Bidi, TrailingWhiteSpaceTakesTheParagraphLevel) {
  // After right-to-left text in a left-to-right paragraph.
  const Resolved plain = resolve(std::u32string{'a', ' ', kAlef, kBet, ' '});
  EXPECT_EQ(plain.line_levels(), (Levels{0, 0, 1, 1, 0}));
  EXPECT_EQ(plain.order(), (Order{0, 1, 3, 2, 4}));
  // Inside an embedding the space resolves to level 1; only the line end puts
  // it back at 0, still at the end.
  const Resolved embedded = resolve(std::u32string{'a', kRLE, kAlef, kBet, ' ', ' '});
  EXPECT_EQ(embedded.levels, (Levels{0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(embedded.line_levels(), (Levels{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(embedded.order(), (Order{0, 1, 3, 2, 4, 5}));
  // Spaces before a character that is not white space keep their level.
  const Resolved inner = resolve(std::u32string{'a', kRLE, kAlef, ' ', kBet});
  EXPECT_EQ(inner.line_levels(), (Levels{0, 0, 1, 1, 1}));
}

TEST(Bidi, EmbeddingDepthOverflow) {
  std::u32string text(126, kRLE);
  text += 'a';
  text += std::u32string(63, kPDF);  // match the overflowed RLEs: nothing is popped
  text += 'b';
  text += std::u32string(63, kPDF);
  text += 'c';
  const Resolved r = resolve(text, ParagraphDirection::LeftToRight);
  // Levels 1, 3, ..., 125 are pushed; each RLE carries the level before it.
  EXPECT_EQ(r.levels[0], 0);
  EXPECT_EQ(r.levels[1], 1);
  EXPECT_EQ(r.levels[62], 123);
  EXPECT_EQ(r.levels[63], 125);
  EXPECT_EQ(r.levels[125], 125);
  EXPECT_EQ(r.classes[0], BidiClass::BN);
  EXPECT_EQ(r.levels[126], 126);                  // a: L at an odd level
  EXPECT_EQ(r.levels[126 + 63], 125);             // the last overflow PDF
  EXPECT_EQ(r.levels[126 + 64], 126);             // b, still at the deepest level
  EXPECT_EQ(r.levels[126 + 64 + 63], 0);          // every pushed level popped
  EXPECT_EQ(r.levels.back(), 0);                  // c
  for (const std::uint8_t l : r.levels) EXPECT_LE(l, 126);

  // Alternating embeddings go one level at a time up to 125 as well.
  std::u32string alternating;
  for (int i = 0; i < 130; ++i) alternating += i % 2 == 0 ? kRLE : kLRE;
  alternating += kAlef;
  const Resolved deep = resolve(alternating, ParagraphDirection::LeftToRight);
  EXPECT_EQ(deep.levels.back(), 125);
}

TEST(Bidi, UnmatchedPdiKeepsTheEmbedding) {
  const Resolved r = resolve(std::u32string{'a', kRLE, 'b', kPDI, 'c', kPDF, 'd'}, ParagraphDirection::LeftToRight);
  EXPECT_EQ(r.levels[2], 2);
  EXPECT_EQ(r.levels[4], 2);
  EXPECT_EQ(r.levels[6], 0);
}

TEST(Bidi, FirstStrongIsolateResolvesByItsFirstStrongCharacter) {
  // Each FSI text resolves exactly like the same text with the isolate named.
  struct Case {
    std::u32string fsi;
    std::u32string named;
  };
  const Case cases[] = {
      {{'a', kFSI, kAlef, kBet, kPDI}, {'a', kRLI, kAlef, kBet, kPDI}},
      {{kAlef, kFSI, 'a', 'b', kPDI}, {kAlef, kLRI, 'a', 'b', kPDI}},
      // A nested isolate's letters do not count.
      {{'a', kFSI, kLRI, 'b', kPDI, kAlef, kPDI}, {'a', kRLI, kLRI, 'b', kPDI, kAlef, kPDI}},
      // Letters after the matching PDI do not count either.
      {{kAlef, kFSI, '1', kPDI, kBet}, {kAlef, kLRI, '1', kPDI, kBet}},
  };
  for (const Case& c : cases) {
    const Resolved fsi = resolve(c.fsi);
    const Resolved named = resolve(c.named);
    EXPECT_EQ(fsi.levels, named.levels);
    EXPECT_EQ(fsi.order(), named.order());
  }
  // The paragraph direction skips isolates too.
  EXPECT_EQ(resolve(std::u32string{kLRI, 'a', kPDI, kAlef}).paragraph.level, 1);
}

TEST(Bidi, MarksOverridesAndIsolates) {
  // A mark at the start of a right-to-left paragraph takes R.
  const Resolved mark = resolve(U"\u0301a", ParagraphDirection::RightToLeft);
  EXPECT_EQ(mark.classes[0], BidiClass::R);
  EXPECT_EQ(mark.levels, (Levels{1, 2}));
  // A mark after an isolate control is neutral.
  const Resolved after_pdi = resolve(std::u32string{kAlef, kLRI, 'a', kPDI, 0x0301});
  EXPECT_EQ(after_pdi.classes[4], BidiClass::R);  // ON, then the surrounding R
  // An override turns what it covers into its direction.
  const Resolved over = resolve(std::u32string{kRLO, 'a', 'b', kPDF}, ParagraphDirection::LeftToRight);
  EXPECT_EQ(over.levels, (Levels{0, 1, 1, 0}));
  EXPECT_EQ(over.order(), (Order{0, 2, 1, 3}));
}

TEST(Bidi, LinesOfAParagraph) {
  const std::u32string text{kAlef, kBet, ' ', '1', '2', ' ', 'x', 'y'};
  std::vector<BidiClass> classes;
  Levels levels;
  const u::BidiParagraph p = u::resolve_bidi_levels(text, ParagraphDirection::FirstStrong, classes, levels);
  ASSERT_EQ(p.level, 1);
  std::vector<u::VisualOrderEntry> line;
  EXPECT_EQ(u::reorder_bidi_line(text, levels, p.level, 0, 3, line), 1);
  EXPECT_EQ(line, (std::vector<u::VisualOrderEntry>{{2, 1}, {1, 1}, {0, 1}}));
  // Entries are relative to the line's start; its end is cut to the text.
  EXPECT_EQ(u::reorder_bidi_line(text, levels, p.level, 6, 99, line), u::kNoOddLevel);
  EXPECT_EQ(line, (std::vector<u::VisualOrderEntry>{{0, 2}, {1, 2}}));
  EXPECT_EQ(u::reorder_bidi_line(text, levels, p.level, 5, 5, line), u::kNoOddLevel);
  EXPECT_TRUE(line.empty());
  // Lines without an odd level keep the logical order.
  const Levels even(3, 2);
  EXPECT_EQ(u::reorder_bidi_line(U"abc"sv, even, 0, 0, 3, line), u::kNoOddLevel);
  EXPECT_EQ(line, (std::vector<u::VisualOrderEntry>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST(Bidi, EmptyText) {
  std::vector<BidiClass> classes{BidiClass::R};
  Levels levels{1};
  std::vector<u::VisualOrderEntry> order{{0, 1}};
  EXPECT_EQ(u::bidi_visual_order({}, ParagraphDirection::FirstStrong, classes, levels, order), 0);
  EXPECT_TRUE(classes.empty());
  EXPECT_TRUE(levels.empty());
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(u::bidi_visual_order({}, ParagraphDirection::RightToLeft, classes, levels, order), 1);
}

TEST(Bidi, ClassesOfTheCompactTable) {
  struct Case {
    char32_t cp;
    BidiClass cls;
  };
  const Case cases[] = {
      {'a', BidiClass::L},       {'7', BidiClass::EN},      {'+', BidiClass::ES},     {'$', BidiClass::ET},
      {',', BidiClass::CS},      {'\t', BidiClass::S},      {'\n', BidiClass::B},     {' ', BidiClass::WS},
      {'!', BidiClass::ON},      {0x00AA, BidiClass::L},    {0x00A9, BidiClass::ON},  {0x0301, BidiClass::NSM},
      {0x05D0, BidiClass::R},    {0x05BF, BidiClass::NSM},  {0x0628, BidiClass::AL},  {0x064B, BidiClass::NSM},
      {0x0660, BidiClass::AN},   {0x06F5, BidiClass::EN},   {0x060C, BidiClass::CS},  {0xFEFF, BidiClass::BN},
      {0x0710, BidiClass::R},    {0x1E900, BidiClass::R},   {0x4E00, BidiClass::L},   {0x20AC, BidiClass::ET},
      {0x2212, BidiClass::ES},   {0x202E, BidiClass::RLO},  {0x2068, BidiClass::FSI}, {0x200F, BidiClass::R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u::bidi_class(c.cp), c.cls) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace unicode_bidi_test
