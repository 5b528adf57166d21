#pragma once
// The Unicode services of the text system: character properties from compact
// built-in tables, extended grapheme cluster boundaries (with the Indic
// conjunct rule), English hyphenation by Liang's pattern method, and the
// bidirectional algorithm's levels and visual order.
//
// Texts are UTF-8 and positions are byte offsets. Bytes that do not form a
// well-formed sequence are stepped over one at a time, each counting as a
// character of its own with no properties, and nothing is read past the view.
// Everything here is a pure function; the bidi working lists belong to the
// caller and are reused between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace welmo_text::unicode {

// ---- character properties ----

enum class GraphemeBreak : std::uint8_t {
  Other = 0,
  CR = 1,
  LF = 2,
  Control = 3,
  Extend = 4,
  ZWJ = 5,
  RegionalIndicator = 6,
  Prepend = 7,
  SpacingMark = 8,
  L = 9,
  V = 10,
  T = 11,
  LV = 12,
  LVT = 13,
  ExtendedPictographic = 14,
};

enum class IndicConjunctBreak : std::uint8_t { None = 0, Consonant = 1, Linker = 2, Extend = 3 };

enum class BidiClass : std::uint8_t {
  L = 0,
  R = 1,
  AL = 2,
  EN = 3,
  ES = 4,
  ET = 5,
  AN = 6,
  CS = 7,
  B = 8,
  S = 9,
  WS = 10,
  ON = 11,
  NSM = 12,
  BN = 13,
  LRE = 14,
  LRO = 15,
  RLE = 16,
  RLO = 17,
  PDF = 18,
  LRI = 19,
  RLI = 20,
  FSI = 21,
  PDI = 22,
};

[[nodiscard]] GraphemeBreak grapheme_break(char32_t cp) noexcept;
[[nodiscard]] IndicConjunctBreak indic_conjunct_break(char32_t cp) noexcept;
[[nodiscard]] bool is_combining_mark(char32_t cp) noexcept;
[[nodiscard]] bool is_extended_pictographic(char32_t cp) noexcept;
[[nodiscard]] BidiClass bidi_class(char32_t cp) noexcept;

// The Unicode properties Alphabetic, Numeric (General_Category Nd, Nl or No)
// and White_Space, from tables generated from the character database.
[[nodiscard]] bool is_alphabetic(char32_t cp) noexcept;
[[nodiscard]] bool is_numeric(char32_t cp) noexcept;
[[nodiscard]] bool is_white_space(char32_t cp) noexcept;
// The Unicode properties Uppercase and Lowercase.
[[nodiscard]] bool is_uppercase(char32_t cp) noexcept;
[[nodiscard]] bool is_lowercase(char32_t cp) noexcept;

// ---- grapheme cluster boundaries ----

// The first boundary after pos; text.size() when pos is at or past the end or
// inside the last cluster. pos must lie on a character boundary.
[[nodiscard]] std::size_t next_grapheme_boundary(std::string_view text, std::size_t pos) noexcept;

// The last boundary before pos (0 at the start). A position inside a
// character counts as that character's start.
[[nodiscard]] std::size_t prev_grapheme_boundary(std::string_view text, std::size_t pos) noexcept;

// The boundary closest to pos in bytes, the earlier one on a tie. A position
// inside a character counts as that character's start.
[[nodiscard]] std::size_t nearest_grapheme_boundary(std::string_view text, std::size_t pos) noexcept;

// ---- hyphenation ----

// The words longer than this get no hyphenation points.
inline constexpr std::size_t kMaxHyphenationWord = 64;

// Clears `out` and fills it with the allowed hyphenation points of an English
// word, ascending, each the number of bytes that go before the hyphen. Words of
// anything but ASCII letters, longer than kMaxHyphenationWord or shorter than
// left_min + right_min get none; no point leaves fewer than max(left_min, 2)
// bytes before it or max(right_min, 2) after it.
void hyphenate_word(std::string_view word, std::size_t left_min, std::size_t right_min,
                    std::vector<std::size_t>& out);

// ---- bidirectional text ----

enum class ParagraphDirection : std::uint8_t {
  LeftToRight = 0,
  RightToLeft = 1,
  FirstStrong = 2,  // from the first strong character outside isolates
};

// The deepest explicit embedding level.
inline constexpr std::uint8_t kMaxBidiDepth = 125;
// Returned by reorder_bidi_line when the line holds no right-to-left level.
inline constexpr std::uint8_t kNoOddLevel = 255;

struct BidiParagraph {
  std::uint8_t level = 0;  // 0 or 1
  // False when the text holds no right-to-left material: every level is 0
  // and the logical order is the visual one.
  bool processed = false;
};

// One code point of a line in visual order.
struct VisualOrderEntry {
  std::uint64_t logical_index = 0;  // relative to the line's first code point
  std::uint8_t level = 0;           // bit 0 set: right to left
  friend bool operator==(const VisualOrderEntry&, const VisualOrderEntry&) = default;
};

// Resolves one embedding level (0..126) per code point of a paragraph.
// `classes` receives the resolved bidi classes and `levels` the levels; both
// are overwritten and sized to the text.
BidiParagraph resolve_bidi_levels(std::span<const char32_t> text, ParagraphDirection direction,
                                  std::vector<BidiClass>& classes, std::vector<std::uint8_t>& levels);

// The visual order of the line [line_start, line_end) of a resolved paragraph,
// with trailing white space reset to the paragraph level. Returns the lowest
// odd level on the line, kNoOddLevel when there is none.
std::uint8_t reorder_bidi_line(std::span<const char32_t> text, std::span<const std::uint8_t> levels,
                               std::uint8_t paragraph_level, std::size_t line_start, std::size_t line_end,
                               std::vector<VisualOrderEntry>& out);

// Resolves the whole text as one paragraph and one line. Returns the
// paragraph level; without right-to-left material the order is the logical
// one with every level 0.
std::uint8_t bidi_visual_order(std::span<const char32_t> text, ParagraphDirection direction,
                               std::vector<BidiClass>& classes, std::vector<std::uint8_t>& levels,
                               std::vector<VisualOrderEntry>& out);

}  // namespace welmo_text::unicode
