// Bidi levels against FriBidi and the database's BidiCharacterTest.txt, on
// the inputs where our simplifications of the algorithm cannot matter: code
// points whose class in our compact table is the database's, with one strong
// direction, and without explicit controls, brackets, BN, segment or
// paragraph separators.

#include <fribidi.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unicode_data_files.hpp"
#include "vesk-testing/splitmix.hpp"
#include "welmo-text/unicode.hpp"

namespace unicode_bidi_conformance_test {

namespace u = welmo_text::unicode;
using u::BidiClass;
using u::ParagraphDirection;
using unicode_test::kCodePointCount;

// Sizes both the FriBidi type table and the per-class pools, which are indexed by a BidiClass cast
// to a number. It must cover the highest enumerator, or those lookups run past the end.
constexpr std::size_t kClassCount = 23;

// Accepts the short and the long spelling of a class name, but only the short one for the explicit
// embedding, override and isolate controls. An unlisted name gives an empty result, not a default
// class, so callers can tell it apart from a real one.
std::optional<BidiClass> class_named(std::string_view name) {
  static const std::map<std::string_view, BidiClass> kNames = {
      {"L", BidiClass::L},     {"Left_To_Right", BidiClass::L},
      {"R", BidiClass::R},     {"Right_To_Left", BidiClass::R},
      {"AL", BidiClass::AL},   {"Arabic_Letter", BidiClass::AL},
      {"EN", BidiClass::EN},   {"European_Number", BidiClass::EN},
      {"ES", BidiClass::ES},   {"European_Separator", BidiClass::ES},
      {"ET", BidiClass::ET},   {"European_Terminator", BidiClass::ET},
      {"AN", BidiClass::AN},   {"Arabic_Number", BidiClass::AN},
      {"CS", BidiClass::CS},   {"Common_Separator", BidiClass::CS},
      {"B", BidiClass::B},     {"Paragraph_Separator", BidiClass::B},
      {"S", BidiClass::S},     {"Segment_Separator", BidiClass::S},
      {"WS", BidiClass::WS},   {"White_Space", BidiClass::WS},
      {"ON", BidiClass::ON},   {"Other_Neutral", BidiClass::ON},
      {"NSM", BidiClass::NSM}, {"Nonspacing_Mark", BidiClass::NSM},
      {"BN", BidiClass::BN},   {"Boundary_Neutral", BidiClass::BN},
      {"LRE", BidiClass::LRE}, {"LRO", BidiClass::LRO},
      {"RLE", BidiClass::RLE}, {"RLO", BidiClass::RLO},
      {"PDF", BidiClass::PDF}, {"LRI", BidiClass::LRI},
      {"RLI", BidiClass::RLI}, {"FSI", BidiClass::FSI},
      {"PDI", BidiClass::PDI},
  };
  const auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// The lookup is by position: entry i must be the FriBidi type of the class whose numeric value is
// i. Reordering the enum without this table would still compile and would hand FriBidi the wrong
// classes.
FriBidiCharType fribidi_type(BidiClass c) {
  static constexpr std::array<FriBidiCharType, kClassCount> kTypes = {
      FRIBIDI_TYPE_LTR, FRIBIDI_TYPE_RTL, FRIBIDI_TYPE_AL,  FRIBIDI_TYPE_EN,  FRIBIDI_TYPE_ES,  FRIBIDI_TYPE_ET,
      FRIBIDI_TYPE_AN,  FRIBIDI_TYPE_CS,  FRIBIDI_TYPE_BS,  FRIBIDI_TYPE_SS,  FRIBIDI_TYPE_WS,  FRIBIDI_TYPE_ON,
      FRIBIDI_TYPE_NSM, FRIBIDI_TYPE_BN,  FRIBIDI_TYPE_LRE, FRIBIDI_TYPE_LRO, FRIBIDI_TYPE_RLE, FRIBIDI_TYPE_RLO,
      FRIBIDI_TYPE_PDF, FRIBIDI_TYPE_LRI, FRIBIDI_TYPE_RLI, FRIBIDI_TYPE_FSI, FRIBIDI_TYPE_PDI,
  };
  return kTypes[static_cast<std::size_t>(c)];
}

// The code points both sides may see, grouped by class: our class equals the
// database's, and the class is none the simplifications touch.
struct Pools {
  // Both members hold the same set of code points. The lists let the random test draw a character
  // of a given class; the flags let the database test check a given character.
  std::array<std::vector<char32_t>, kClassCount> by_class;
  // The parentheses matter: they ask for kCodePointCount false flags, where braces would make a
  // list of two elements.
  std::vector<bool> usable = std::vector<bool>(kCodePointCount, false);
};

// Built on the first call and shared afterwards, since it reads two data files and scans every
// code point. A failure raised while building is therefore reported under whichever test calls
// this first.
const Pools& pools() {
  static const Pools p = [] {
    Pools out;
    // Stays empty for code points that no range of the file names. An empty optional never equals
    // a class, so the comparison below leaves those out as well.
    std::vector<std::optional<BidiClass>> database(kCodePointCount);
    unicode_test::for_each_range(unicode_test::data_file("extracted/DerivedBidiClass.txt"), true,
                                 [&](char32_t lo, char32_t hi, std::string_view value) {
                                   const auto c = class_named(value);
                                   // The failure does not stop the scan. The range is then stored
                                   // as empty, which keeps its code points out of the pools.
                                   if (!c) ADD_FAILURE() << "unknown bidi class " << value;
                                   for (char32_t cp = lo; cp <= hi; ++cp) database[cp] = c;
                                 });
    std::vector<bool> bracket(kCodePointCount, false);
    unicode_test::for_each_range(unicode_test::data_file("BidiBrackets.txt"), false,
                                 [&](char32_t lo, char32_t hi, std::string_view) {
                                   for (char32_t cp = lo; cp <= hi; ++cp) bracket[cp] = true;
                                 });
    for (char32_t cp = 0; cp < kCodePointCount; ++cp) {
      // Brackets must go because the random test tells FriBidi that no character is one, and
      // paired brackets have a resolution rule of their own.
      if (oslayer::utf8::is_surrogate(cp) || bracket[cp]) continue;
      const BidiClass ours = u::bidi_class(cp);
      if (database[cp] != ours) continue;
      // The eleven classes listed are the ones the random test draws from and requires to be
      // non-empty. Controls, BN, B and S fall to the default and are dropped even where both
      // tables agree on them.
      switch (ours) {
        case BidiClass::L: case BidiClass::R: case BidiClass::AL: case BidiClass::EN: case BidiClass::ES:
        case BidiClass::ET: case BidiClass::AN: case BidiClass::CS: case BidiClass::WS: case BidiClass::ON:
        case BidiClass::NSM:
          out.by_class[static_cast<std::size_t>(ours)].push_back(cp);
          out.usable[cp] = true;
          break;
        default:
          break;
      }
    }
    return out;
  }();
  return p;
}

// Our levels after the line-end rule, in logical order, and the visual order.
struct Ours {
  std::uint8_t paragraph = 0;
  std::vector<std::uint8_t> levels;
  std::vector<std::uint64_t> order;
};

// Treats the whole text as a single line, so the line-end rule applies only at the end of the
// text.
Ours resolve(const std::vector<char32_t>& text, ParagraphDirection direction) {
  std::vector<BidiClass> classes;
  std::vector<std::uint8_t> levels;
  std::vector<u::VisualOrderEntry> visual;
  Ours out;
  out.paragraph = u::resolve_bidi_levels(text, direction, classes, levels).level;
  u::reorder_bidi_line(text, levels, out.paragraph, 0, text.size(), visual);
  out.levels.resize(text.size());
  // Entries arrive in visual order. Appending their indices keeps that order, while storing each
  // level at its logical index undoes it. For a, space, alef, bet, space in a left-to-right
  // paragraph, the order is 0 1 3 2 4 and the levels are 0 0 1 1 0.
  for (const auto& e : visual) {
    out.levels[e.logical_index] = e.level;
    out.order.push_back(e.logical_index);
  }
  return out;
}

std::string describe(const std::vector<char32_t>& text) {
  std::string s;
  for (const char32_t c : text) {
    // Large enough for any value: at most eight hex digits, a space and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

// Whether the strong characters of the text all lean one way.
bool one_strong_direction(const std::vector<char32_t>& text) {
  // Digits, marks and neutrals set neither flag, so a text without strong characters passes.
  // Arabic letters count as right, together with R.
  bool left = false;
  bool right = false;
  for (const char32_t c : text) {
    const BidiClass k = u::bidi_class(c);
    left = left || k == BidiClass::L;
    right = right || k == BidiClass::R || k == BidiClass::AL;
  }
  return !(left && right);
}

// FriBidi receives the classes from our own table rather than the characters, so a mismatch here
// points at the resolution rules and not at the class data.
TEST(BidiOracle, RandomSingleDirectionTextMatchesFriBidi) {
  const Pools& p = pools();
  const auto pool = [&](BidiClass c) -> const std::vector<char32_t>& {
    return p.by_class[static_cast<std::size_t>(c)];
  };
  // An empty pool would make the picker below take a remainder by zero, so the test stops here
  // instead.
  for (const BidiClass c : {BidiClass::L, BidiClass::R, BidiClass::AL, BidiClass::EN, BidiClass::ES, BidiClass::ET,
                            BidiClass::AN, BidiClass::CS, BidiClass::WS, BidiClass::ON, BidiClass::NSM}) {
    ASSERT_FALSE(pool(c).empty()) << static_cast<int>(c);
  }
  // Weights of the classes a string is drawn from; the strong slot is filled
  // from the string's one direction.
  struct Slot {
    std::optional<BidiClass> cls;  // none: the strong class
    std::uint64_t weight;
  };
  // The weights add up to 100, so each one reads as a percentage.
  const Slot slots[] = {{std::nullopt, 30}, {BidiClass::EN, 14}, {BidiClass::AN, 6}, {BidiClass::ES, 6},
                        {BidiClass::ET, 6}, {BidiClass::CS, 6},  {BidiClass::WS, 12}, {BidiClass::ON, 10},
                        {BidiClass::NSM, 10}};
  std::uint64_t total = 0;
  for (const Slot& s : slots) total += s.weight;

  // The fixed seed makes a failing string come back on the next run. Adding, removing or
  // reordering a draw changes all strings after it.
  std::uint64_t seed = 0x67B1D1;
  const auto next = [&](std::uint64_t n) { return vesk_testing::splitmix64(seed) % n; };
  const auto pick = [&](const std::vector<char32_t>& v) { return v[next(v.size())]; };
  std::size_t mismatches = 0;
  for (int round = 0; round < 10000; ++round) {
    // This is the direction of the strong letters. The paragraph direction is drawn separately
    // below, so left-to-right letters also land in right-to-left paragraphs and the reverse.
    const bool rtl = next(2) == 1;
    std::vector<char32_t> text(1 + next(24));
    for (char32_t& c : text) {
      // Walks the slots, taking off each weight until the rest falls inside one. A draw of 47
      // leaves 17 after the strong slot and 3 after EN, which is below 6, so it picks AN. As the
      // draw is below the total, the walk ends before the array does.
      std::uint64_t w = next(total);
      std::size_t k = 0;
      while (w >= slots[k].weight) w -= slots[k++].weight;
      // In a right-to-left string, one strong letter in three on average is AL. Both kinds are
      // needed because European digits after an Arabic letter resolve as Arabic numbers.
      const BidiClass cls =
          slots[k].cls ? *slots[k].cls : (rtl ? (next(3) == 0 ? BidiClass::AL : BidiClass::R) : BidiClass::L);
      c = pick(pool(cls));
    }
    const auto direction = static_cast<ParagraphDirection>(next(3));

    std::vector<FriBidiCharType> types;
    for (const char32_t c : text) types.push_back(fribidi_type(u::bidi_class(c)));
    const std::vector<FriBidiBracketType> brackets(text.size(), FRIBIDI_NO_BRACKET);
    std::vector<FriBidiLevel> theirs(text.size());
    // Passed by address: it goes in as the requested direction and comes back as the resolved one,
    // which the comparison below checks against our paragraph level.
    FriBidiParType base = direction == ParagraphDirection::LeftToRight   ? FRIBIDI_PAR_LTR
                          : direction == ParagraphDirection::RightToLeft ? FRIBIDI_PAR_RTL
                                                                         : FRIBIDI_PAR_ON;
    // FriBidi returns zero on failure, in which case the levels would mean nothing.
    ASSERT_NE(fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                                  static_cast<FriBidiStrIndex>(text.size()), &base, theirs.data()),
              0);

    const Ours ours = resolve(text, direction);
    const std::vector<std::uint8_t> expected(theirs.begin(), theirs.end());
    if (ours.levels != expected || ours.paragraph != (FRIBIDI_IS_RTL(base) ? 1 : 0)) {
      // Prints the first five mismatches only; the count still includes the rest and decides the
      // result.
      if (++mismatches <= 5) {
        ADD_FAILURE() << describe(text) << "direction " << static_cast<int>(direction) << ": ours "
                      << ::testing::PrintToString(ours.levels) << ", FriBidi "
                      << ::testing::PrintToString(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(BidiOracle, DatabaseCharacterTestsOfTheSameKind) {
  const Pools& p = pools();
  const std::string file = unicode_test::data_file("BidiCharacterTest.txt");
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  for (std::string_view line : unicode_test::lines(file)) {
    if (line.empty() || line.front() == '#') continue;
    // code points; direction (0, 1, 2 as ours); paragraph level; levels; visual order
    const auto fields = unicode_test::split(line, ';');
    if (fields.size() < 5) continue;
    std::vector<char32_t> text;
    bool usable = true;
    for (std::string_view cp : unicode_test::split(fields[0], ' ')) {
      const char32_t c = unicode_test::hex(cp);
      // The range check comes first because the value indexes the flags. Once one character is
      // unusable, the later ones are no longer looked up.
      usable = usable && c < kCodePointCount && p.usable[c];
      text.push_back(c);
    }
    // This has to come before the levels are parsed. The file writes x for a removed character,
    // and std::stoi throws on that; the usable classes include none that get removed.
    if (!usable || !one_strong_direction(text)) continue;
    std::vector<std::uint8_t> levels;
    for (std::string_view l : unicode_test::split(fields[3], ' ')) {
      levels.push_back(static_cast<std::uint8_t>(std::stoi(std::string(l))));
    }
    std::vector<std::uint64_t> order;
    for (std::string_view o : unicode_test::split(fields[4], ' ')) order.push_back(std::stoull(std::string(o)));

    ++checked;
    const Ours ours = resolve(text, static_cast<ParagraphDirection>(std::stoi(std::string(fields[1]))));
    const bool same = ours.paragraph == std::stoi(std::string(fields[2])) && ours.levels == levels &&
                      ours.order == order;
    if (!same && ++mismatches <= 5) ADD_FAILURE() << line;
  }
  EXPECT_EQ(mismatches, 0u);
  // Nearly every case of the file holds brackets; these few remain.
  EXPECT_EQ(checked, 9u);
}

// BidiTest.txt lists sequences of classes; each class stands for one code
// point of it here.
TEST(BidiOracle, DatabaseClassSequenceTestsOfTheSameKind) {
  // Holds only the classes without special handling; a sequence naming another class is not found
  // here and gets skipped.
  const std::map<std::string_view, char32_t> kSample = {
      {"L", 'a'},   {"R", 0x05D0}, {"AL", 0x0628}, {"EN", '1'},  {"ES", '+'},      {"ET", '$'},
      {"AN", 0x0660}, {"CS", ','}, {"WS", ' '},    {"ON", '!'},  {"NSM", 0x0301},
  };
  const std::string file = unicode_test::data_file("BidiTest.txt");
  // These two outlive a loop step on purpose: an @Levels or @Reorder line applies to the data
  // lines after it, until the next line of its kind.
  std::vector<std::optional<std::uint8_t>> levels;  // none: removed ("x")
  std::vector<std::uint64_t> order;
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  for (std::string_view line : unicode_test::lines(file)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("@Levels:")) {
      levels.clear();
      for (std::string_view l : unicode_test::split(unicode_test::trim(line.substr(8)), ' ')) {
        if (l == "x") {
          // Keeps the position, so later levels stay aligned with their characters. Our result
          // never holds an empty entry, so an x on a tested sequence would count as a mismatch.
          levels.push_back(std::nullopt);
        } else if (!l.empty()) {
          levels.push_back(static_cast<std::uint8_t>(std::stoi(std::string(l))));
        }
      }
      continue;
    }
    if (line.starts_with("@Reorder:")) {
      order.clear();
      for (std::string_view o : unicode_test::split(unicode_test::trim(line.substr(9)), ' ')) {
        // An @Reorder line may list nothing; std::stoull would throw on an empty piece.
        if (!o.empty()) order.push_back(std::stoull(std::string(o)));
      }
      continue;
    }
    const auto fields = unicode_test::split(line, ';');
    if (fields.size() < 2) continue;
    std::vector<char32_t> text;
    bool usable = true;
    for (std::string_view name : unicode_test::split(fields[0], ' ')) {
      const auto it = kSample.find(name);
      usable = usable && it != kSample.end();
      if (it != kSample.end()) text.push_back(it->second);
    }
    // Without explicit controls the text is one level run, so mixed directions
    // are fair here too.
    if (!usable) continue;
    // A bit set of the paragraph directions for which the expected levels hold: 5 means
    // first-strong (1) and right-to-left (4). Each set bit is run and counted as its own check.
    const int directions = std::stoi(std::string(fields[1]));
    for (const auto& [bit, direction] : {std::pair{1, ParagraphDirection::FirstStrong},
                                         std::pair{2, ParagraphDirection::LeftToRight},
                                         std::pair{4, ParagraphDirection::RightToLeft}}) {
      if ((directions & bit) == 0) continue;
      ++checked;
      const Ours ours = resolve(text, direction);
      // Widened to optionals so that the list can be compared with one that may hold removed
      // entries.
      std::vector<std::optional<std::uint8_t>> got(ours.levels.begin(), ours.levels.end());
      if ((got != levels || ours.order != order) && ++mismatches <= 5) {
        ADD_FAILURE() << line << " as " << static_cast<int>(direction) << ": ours "
                      << ::testing::PrintToString(ours.levels);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Guards against an empty success: if parsing broke or sequences were skipped by mistake, there
  // would be no mismatches either.
  EXPECT_GT(checked, 40000u);
}

}  // namespace unicode_bidi_conformance_test
