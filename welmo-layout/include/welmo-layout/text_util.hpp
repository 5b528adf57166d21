#pragma once
// Small text helpers used without the text system: monospace column widths
// and the case-insensitive substring test of filter fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace welmo_layout::text_util {

// Columns a code point takes at the given column: a tab runs to the next
// multiple of 4; control, combining and invisible characters take 0; wide East
// Asian and emoji ranges take 2; everything else 1.
std::uint32_t text_display_width(std::uint32_t code_point, std::uint32_t column);

// The first case-insensitive occurrence of `pattern` in `text`, as a byte
// range (end exclusive) starting on a char boundary of the text. Pure ASCII
// folds only A-Z; anything else is compared after the full Unicode lower-case
// mapping of both strings (the range then covers whole text chars). An empty
// pattern is found at (0, 0).
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_ignore_case(
    std::string_view text, std::string_view pattern);

// Whether find_ignore_case finds the pattern.
[[nodiscard]] bool contains_ignore_case(std::string_view text, std::string_view pattern);

// A pattern made ready once for contains_ignore_case over many texts, as a
// filter asks it of every row: found_in(text) gives the same answer. An
// ASCII pattern is folded once and sought sixteen start positions at a
// time in ASCII texts; every other text or pattern goes the general way.
class IgnoreCaseNeedle {
 public:
  explicit IgnoreCaseNeedle(std::string_view pattern);

  [[nodiscard]] bool found_in(std::string_view text) const;
  // The same answer, for a text with at least `readable` bytes readable from
  // its start (its own and what follows it in one buffer, an inline label's
  // spare room say): a short one is then read with a single load, without
  // a call. A filter asks this of every row.
  [[nodiscard]] bool found_in(std::string_view text, std::size_t readable) const {
    if (reads_lanes() && readable >= kLanes && text.size() <= kLanes) return found_in_lanes(text.data(), text.size());
    return found_in(text);
  }

  // Whether found_in_lanes may be asked: an ASCII pattern, not empty, where
  // the vector lanes are there. A loop over many texts asks this once.
  [[nodiscard]] bool reads_lanes() const noexcept {
#if defined(__SSE2__)
    return ascii_ && !pattern_.empty();
#else
    return false;
#endif
  }
  // found_in of the n <= kLanes bytes at p, kLanes bytes being readable
  // there; only when reads_lanes().
  [[nodiscard]] bool found_in_lanes(const char* p, std::size_t n) const {
#if defined(__SSE2__)
    const ShortAnswer a = found_in_short(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), n);
    if (a != ShortAnswer::General) return a == ShortAnswer::Found;
#endif
    return found_in(std::string_view(p, n));
  }
  // found_in_lanes of up to 32 short texts at once: text i is the lens[i] <=
  // kLanes bytes at first + i * stride, kLanes bytes being readable there
  // for every i < count (a text of length 0 is not found). Bit i of the
  // answer: text i holds the needle. Only when reads_lanes().
  [[nodiscard]] std::uint32_t found_in_lanes_each(const char* first, std::size_t stride, const std::uint8_t* lens,
                                                  std::size_t count) const;
  // found_in_lanes_each's first test: of the count <= 32 texts at first + i *
  // stride, kLanes bytes readable at each, those that may hold the needle.
  // Each text is taken to be all of its kLanes bytes, so no length is read:
  // bit i is set where the needle lies within them (and so wherever text i
  // of any length holds it), where one of them is outside ASCII, and for a
  // rare few more. A filter asks this once for a step of rows and answers
  // only the bits set, with found_in_lanes and each text's length: the
  // needle's constants stay in registers and, where the processor has
  // 32-byte lanes, two texts share each test. Only when reads_lanes().
  [[nodiscard]] std::uint32_t candidates_in_lanes(const char* first, std::size_t stride, std::size_t count) const;
  [[nodiscard]] std::string_view pattern() const noexcept { return pattern_; }

  // How many bytes from a text's start the fast path reads at once.
  static constexpr std::size_t kLanes = 16;

 private:
#if defined(__SSE2__)
  enum class ShortAnswer : std::uint8_t { Found, Absent, General };

  // A-Z lowered in sixteen bytes at once; other bytes, UTF-8 ones included, stay.
  static __m128i fold_lanes(__m128i v) {
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  }

  // An ASCII pattern in a text of n <= 16 bytes, given in the low n bytes of
  // `raw` (the rest may hold anything). A text with a byte outside ASCII may
  // lower into the pattern's letters (the Kelvin sign into "k"): General.
  [[nodiscard]] ShortAnswer found_in_short(__m128i raw, std::size_t n) const {
    const unsigned in_text = (1u << n) - 1;
    const unsigned outside_ascii = static_cast<unsigned>(_mm_movemask_epi8(raw)) & in_text;
    const auto lane = [&](std::size_t k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_[k])); };
    // Bit i stands for a match starting at byte i: byte k of the pattern must
    // stand at i + k for every k, all inside the text (so the text's own
    // bits shifted down by m - 1 are the starts that leave room; a pattern
    // longer than any short text leaves none). The first and last bytes
    // rule out nearly every start, each compared with its case bit or-ed
    // into the text (a letter's two cases are one bit apart; other pattern
    // bytes must match exactly), so most texts are answered by one test;
    // only what passes them is folded and tested byte by byte.
    const auto ends_equal = [&](std::size_t k, std::size_t bit) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(raw, lane(bit)), lane(k))));
    };
    auto starts = (in_text >> room_shift_) & ends_equal(0, kFirstCaseBit) &
                  (ends_equal(kLanes, kLastCaseBit) >> room_shift_);
    if ((outside_ascii | starts) == 0) return ShortAnswer::Absent;
    if (outside_ascii != 0) return ShortAnswer::General;
    const std::size_t m = pattern_.size();
    const __m128i v = fold_lanes(raw);
    for (std::size_t k = 1; k + 1 < m && starts != 0; ++k) {
      starts &= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lane(k)))) >> k;
    }
    return starts != 0 ? ShortAnswer::Found : ShortAnswer::Absent;
  }
#endif

  // Texts longer than the lanes, sixteen starts at a time.
  [[nodiscard]] bool found_in_long(std::string_view text) const;
#if defined(__x86_64__)
  // candidates_in_lanes two texts a compare.
  [[gnu::target("avx2")]] [[nodiscard]] std::uint32_t candidates_wide(const char* first, std::size_t stride,
                                                                     std::size_t count) const;
#endif

  std::string pattern_;
  std::string folded_;  // A-Z lowered; only used for an ASCII pattern
  bool ascii_ = false;
  // Byte k of the folded pattern in all sixteen lanes, for its first
  // sixteen bytes; the last byte's lanes in [kLanes]; the case bit (0x20
  // for a letter, else 0) of the first and the last byte after them.
  // The pattern's length less one, at most 31: the shift that takes a
  // text's bits to the starts a match fits after.
  unsigned room_shift_ = 0;
  bool wide_ = false;  // 32-byte lanes for candidates_in_lanes
  static constexpr std::size_t kFirstCaseBit = kLanes + 1;
  static constexpr std::size_t kLastCaseBit = kLanes + 2;
  // A third byte of the pattern that the wide candidates_in_lanes checks
  // beside the first and the last (the one before the last, within the
  // lanes): it rules out most texts that pass those two, whose answer would
  // be sought byte by byte. Its place is middle_, its case bit in [kMiddleCaseBit].
  static constexpr std::size_t kMiddleCaseBit = kLanes + 3;
  unsigned middle_ = 0;
  // The first, last and third bytes all have the 0x20 bit (lower-case
  // letters, digits and most punctuation): the wide test then ors it into
  // the text once for the three.
  bool shared_bit_ = false;
  // Byte shuffles that move a text's bytes down by room_shift_ and by
  // middle_ (zero where they would come from past its sixteen bytes): the
  // wide test then compares the last and the third byte at each start
  // without moving masks between registers.
  static constexpr std::size_t kLastShift = kLanes + 4;
  static constexpr std::size_t kMiddleShift = kLanes + 5;
  alignas(16) std::uint8_t lanes_[kLanes + 6][kLanes] = {};
};

// The full Unicode lower-case mapping of one code point: 1 to 3 code points
// written to `out`, their count returned (a code point without a mapping
// maps to itself).
std::uint8_t lower_char(std::uint32_t cp, std::uint32_t out[3]);
// The full Unicode upper-case mapping of one code point (ß gives "SS").
std::uint8_t upper_char(std::uint32_t cp, std::uint32_t out[3]);

// The full Unicode lower-case mapping of a UTF-8 text (one character may become
// several). Bytes that are not valid UTF-8 are copied unchanged.
std::string to_lower_full(std::string_view text);

}  // namespace welmo_layout::text_util
