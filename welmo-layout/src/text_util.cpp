#include "welmo-layout/text_util.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "oslayer/utf8.hpp"
#include "lower_case_table.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace welmo_layout::text_util {

namespace {

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};

constexpr Range zero_width[] = {
    {0xFEFF, 0xFEFF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1DC0, 0x1DFF},
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x200B, 0x200D}, {0x20D0, 0x20FF},
};

constexpr Range double_width[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E}, {0x3040, 0x4DBF},
    {0x4E00, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF}, {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

bool in_ranges(std::uint32_t c, const Range* begin, const Range* end) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

bool is_ascii(std::string_view s) {
  // Eight bytes at a time: any high bit marks a non-ASCII byte.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Folds A-Z to a-z in eight ASCII bytes at once.
std::uint64_t fold_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  // With the high bit clear in every byte, these sums never carry across bytes.
  const std::uint64_t ge_a = w + ones * (0x80 - 'A');
  const std::uint64_t gt_z = w + ones * (0x7F - 'Z');
  const std::uint64_t upper = ge_a & ~gt_z & high;
  return w | (upper >> 2);
}

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

bool equal_folded_16(const char* a, const char* b) {
  return fold_word(load8(a)) == fold_word(load8(b)) &&
         fold_word(load8(a + 8)) == fold_word(load8(b + 8));
}

bool matches_at(const char* t, std::string_view pattern) {
  const std::size_t n = pattern.size();
  if (n >= 16) {
    // 16-byte blocks; the last block overlaps the previous one.
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (!equal_folded_16(t + i, pattern.data() + i)) return false;
    }
    return i == n || equal_folded_16(t + n - 16, pattern.data() + n - 16);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (fold_ascii(t[i]) != fold_ascii(pattern[i])) return false;
  }
  return true;
}

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// find_ignore_case for ASCII text of at least 8 bytes and an ASCII
// pattern of at most 8 bytes: the pattern is one folded word, compared with
// the folded word at each position. Positions whose word would pass the end
// take it from the text's last word, shifted, so nothing is read out of
// bounds and nothing is copied.
// The word-at-a-time search below puts a text's first byte in a word's
// lowest byte.
static_assert(std::endian::native == std::endian::little);

// The pattern's bytes as one word, the first byte lowest, with the mask
// of the bytes it uses.
std::uint64_t pattern_word(std::string_view pattern, std::uint64_t& mask) {
  const std::size_t n = pattern.size();
  mask = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  std::uint64_t p = 0;
  for (std::size_t i = n; i-- > 0;) p = (p << 8) | static_cast<unsigned char>(pattern[i]);
  return p;
}

// find_ignore_case for a text of 8 to 16 bytes and a pattern of 1 to 8
// bytes, both ASCII (else nullopt): the text is read as two words and every
// start position's word is shifted out of them in registers. Cell texts are
// mostly this short, and were mostly just written by the model, so one
// load per word (not one per position) matters.
std::optional<std::size_t> find_in_two_words(std::string_view text, std::string_view pattern) {
  const std::size_t size = text.size();
  const char* t = text.data();
  const std::uint64_t lo = load8(t);
  // Bytes 8.. of the text in the low bytes, zeros above.
  const std::uint64_t hi = size > 8 ? load8(t + size - 8) >> (8 * (16 - size)) : 0;
  std::uint64_t mask = 0;
  const std::uint64_t raw = pattern_word(pattern, mask);
  if (((lo | hi | raw) & 0x8080808080808080ull) != 0) return std::nullopt;
  const std::uint64_t p = fold_word(raw);
  const std::uint64_t a = fold_word(lo);
  const std::uint64_t b = fold_word(hi);
  const std::size_t last = size - pattern.size();
  if ((a & mask) == p) return 0;
  for (std::size_t i = 1; i <= last && i < 8; ++i) {
    if ((((a >> (8 * i)) | (b << (64 - 8 * i))) & mask) == p) return i;
  }
  for (std::size_t i = 8; i <= last; ++i) {
    if (((b >> (8 * (i - 8))) & mask) == p) return i;
  }
  return kNotFound;
}

std::size_t find_short_folded(std::string_view text, std::string_view pattern) {
  const std::size_t n = pattern.size();
  std::uint64_t mask = 0;
  const std::uint64_t p = fold_word(pattern_word(pattern, mask));
  const char* t = text.data();
  const std::size_t size = text.size();
  const std::size_t last = size - n;
  std::size_t i = 0;
  for (; i + 8 <= size && i <= last; ++i) {
    if ((fold_word(load8(t + i)) & mask) == p) return i;
  }
  if (i > last) return kNotFound;
  const std::uint64_t tail = fold_word(load8(t + size - 8));
  for (; i <= last; ++i) {
    if (((tail >> (8 * (i - (size - 8)))) & mask) == p) return i;
  }
  return kNotFound;
}

// A full case mapping of one code point from a table pair: 1 to 3 code
// points written to `out`, the count returned.
std::uint8_t map_case(std::uint32_t cp, std::uint32_t out[3], const case_table::FullLower* full, std::size_t full_count,
                      const case_table::SimpleLower* simple, std::size_t simple_count) {
  using namespace case_table;
  const FullLower* fend = full + full_count;
  const FullLower* f =
      std::lower_bound(full, fend, cp, [](const FullLower& e, std::uint32_t v) { return e.from < v; });
  if (f != fend && f->from == cp) {
    const std::uint8_t n = f->count < 3 ? f->count : 3;
    for (std::uint8_t i = 0; i < n; ++i) out[i] = f->to[i];
    if (n > 0) return n;
  }
  const SimpleLower* send = simple + simple_count;
  const SimpleLower* s =
      std::lower_bound(simple, send, cp, [](const SimpleLower& e, std::uint32_t v) { return e.from < v; });
  out[0] = (s != send && s->from == cp) ? s->to : cp;
  return 1;
}

// The full lower-case mapping of one code point.
std::uint8_t lower_of(std::uint32_t cp, std::uint32_t out[3]) {
  if (cp < 0x80) {
    out[0] = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return 1;
  }
  using namespace case_table;
  return map_case(cp, out, full_lower, full_lower_count, simple_lower, simple_lower_count);
}

void append_lower(std::string& out, std::uint32_t cp) {
  std::uint32_t mapped[3];
  const std::uint8_t n = lower_of(cp, mapped);
  for (std::uint8_t i = 0; i < n; ++i) oslayer::utf8::append(out, mapped[i]);
}

// A byte that is not part of a valid sequence stands for itself, outside the
// code point range so that it never equals a character.
constexpr std::uint32_t kStrayByteBase = 0x110000;

// Walks a text as the sequence of its lower-cased code points, one mapped
// character at a time, without building the lowered copy.
class LowerCursor {
 public:
  LowerCursor(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  // The end of the last text char read from.
  [[nodiscard]] std::size_t position() const { return pos_; }

  // The next lowered code point, false at the end of the text.
  bool next(std::uint32_t& out) {
    if (at_ == count_) {
      if (pos_ >= text_.size()) return false;
      const std::size_t start = pos_;
      const std::uint32_t cp = oslayer::utf8::next(text_, pos_);
      if (cp == oslayer::utf8::kInvalid) {
        pending_[0] = kStrayByteBase + static_cast<unsigned char>(text_[start]);
        count_ = 1;
      } else {
        count_ = lower_of(cp, pending_);
      }
      at_ = 0;
    }
    out = pending_[at_++];
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::uint32_t pending_[3] = {0, 0, 0};
  std::uint8_t count_ = 0;
  std::uint8_t at_ = 0;
};

// Where the text's chars from `pos` on end once their lowered form has
// matched the whole lowered pattern; kNotFound when it differs first.
std::size_t lowered_prefix_end(std::string_view text, std::size_t pos, std::string_view pattern) {
  LowerCursor t(text, pos);
  LowerCursor p(pattern, 0);
  std::uint32_t pc = 0;
  std::uint32_t tc = 0;
  while (p.next(pc)) {
    if (!t.next(tc) || tc != pc) return kNotFound;
  }
  return t.position();
}

}  // namespace

std::uint32_t text_display_width(std::uint32_t c, std::uint32_t column) {
  if (c == 9) return 4 - (column % 4);
  if (c < 32 || (c >= 127 && c <= 159)) return 0;
  // No zero- or double-width range starts below U+0300; most text is ASCII.
  if (c < 0x300) return 1;
  if (in_ranges(c, std::begin(zero_width), std::end(zero_width))) return 0;
  if (in_ranges(c, std::begin(double_width), std::end(double_width))) return 2;
  return 1;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    if (cp == oslayer::utf8::kInvalid) {
      out.push_back(text[start]);
    } else {
      append_lower(out, cp);
    }
  }
  return out;
}

std::uint8_t lower_char(std::uint32_t cp, std::uint32_t out[3]) { return lower_of(cp, out); }

std::uint8_t upper_char(std::uint32_t cp, std::uint32_t out[3]) {
  if (cp < 0x80) {
    out[0] = (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return 1;
  }
  using namespace case_table;
  return map_case(cp, out, full_upper, full_upper_count, simple_upper, simple_upper_count);
}

std::optional<std::pair<std::size_t, std::size_t>> find_ignore_case(std::string_view text,
                                                                    std::string_view pattern) {
  using Range = std::pair<std::size_t, std::size_t>;
  if (pattern.empty()) return Range{0, 0};
  const auto ascii_hit = [&](std::size_t at) -> std::optional<Range> {
    if (at == kNotFound) return std::nullopt;
    return Range{at, at + pattern.size()};
  };
  if (pattern.size() <= 8 && text.size() >= 8 && text.size() <= 16) {
    if (const std::optional<std::size_t> at = find_in_two_words(text, pattern)) return ascii_hit(*at);
  }
  if (is_ascii(text) && is_ascii(pattern)) {
    if (pattern.size() > text.size()) return std::nullopt;
    const std::size_t last = text.size() - pattern.size();
    if (pattern.size() <= 8 && text.size() >= 8) return ascii_hit(find_short_folded(text, pattern));
    // Most positions fail on the first byte; only those that pass it are
    // compared in full.
    const char first = fold_ascii(pattern[0]);
    for (std::size_t i = 0; i <= last; ++i) {
      if (fold_ascii(text[i]) == first && matches_at(text.data() + i, pattern)) return Range{i, i + pattern.size()};
    }
    return std::nullopt;
  }
  // Matches start at characters of the text (never inside one character's
  // multi-character lower-case form), and nothing is copied: filters and find
  // call this for every cell of large tables.
  std::uint32_t first = 0;
  LowerCursor(pattern, 0).next(first);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::uint32_t cp = oslayer::utf8::next(text, pos);
    std::uint32_t mapped[3] = {0, 0, 0};
    if (cp == oslayer::utf8::kInvalid) {
      mapped[0] = kStrayByteBase + static_cast<unsigned char>(text[start]);
    } else {
      lower_of(cp, mapped);
    }
    if (mapped[0] != first) continue;
    if (const std::size_t end = lowered_prefix_end(text, start, pattern); end != kNotFound) {
      return Range{start, end};
    }
  }
  return std::nullopt;
}

bool contains_ignore_case(std::string_view text, std::string_view pattern) {
  return find_ignore_case(text, pattern).has_value();
}

namespace {

std::uint64_t load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The bytes of a text of at most 16 bytes, the first in the lowest byte of
// `lo`, without reading past the text: short texts are put together from
// overlapping loads (an overlapping byte is the same byte in both). Bytes
// past the text are zero.
void load_short(std::string_view text, std::uint64_t& lo, std::uint64_t& hi) {
  const char* t = text.data();
  const std::size_t n = text.size();
  lo = 0;
  hi = 0;
  if (n >= 8) {
    lo = load8(t);
    if (n > 8) hi = load8(t + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    lo = load4(t) | (load4(t + n - 4) << (8 * (n - 4)));
  } else if (n > 0) {
    const auto at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(t[i])} << (8 * i); };
    lo = at(0) | at(n / 2) | at(n - 1);
  }
}

}  // namespace

IgnoreCaseNeedle::IgnoreCaseNeedle(std::string_view pattern) : pattern_(pattern), ascii_(is_ascii(pattern)) {
  if (!ascii_ || pattern_.empty()) return;
  room_shift_ = static_cast<unsigned>(std::min<std::size_t>(pattern_.size() - 1, 31));
  folded_.resize(pattern_.size());
  std::transform(pattern_.begin(), pattern_.end(), folded_.begin(), fold_ascii);
  for (std::size_t k = 0; k < std::min(folded_.size(), kLanes); ++k) std::memset(lanes_[k], folded_[k], kLanes);
  std::memset(lanes_[kLanes], folded_.back(), kLanes);
  const auto case_bit = [](char c) { return c >= 'a' && c <= 'z' ? 0x20 : 0; };
  std::memset(lanes_[kFirstCaseBit], case_bit(folded_.front()), kLanes);
  std::memset(lanes_[kLastCaseBit], case_bit(folded_.back()), kLanes);
  middle_ = static_cast<unsigned>(pattern_.size() >= 3 ? std::min<std::size_t>(pattern_.size() - 2, kLanes - 1) : 0);
  std::memset(lanes_[kMiddleCaseBit], case_bit(folded_[middle_]), kLanes);
  shared_bit_ = ((folded_.front() & folded_.back() & folded_[middle_]) & 0x20) != 0;
  for (std::size_t j = 0; j < kLanes; ++j) {
    // 0x80 takes a zero byte.
    lanes_[kLastShift][j] = static_cast<std::uint8_t>(j + room_shift_ < kLanes ? j + room_shift_ : 0x80);
    lanes_[kMiddleShift][j] = static_cast<std::uint8_t>(j + middle_ < kLanes ? j + middle_ : 0x80);
  }
#if defined(__x86_64__)
  __builtin_cpu_init();  // a needle made before main still reads the processor right
  wide_ = __builtin_cpu_supports("avx2");
#endif
}

// Two texts a test, text 2k in the low lanes and 2k + 1 in the high ones.
// The last and third bytes are shuffled down to the start they belong to
// inside each text's own lanes, so a pair's candidates are one mask: the
// bytes where all three match, and every byte outside ASCII (its top bit).
// The pairs' masks are then narrowed to a bit a text together, without a
// branch: a step of a filter that keeps one row in a hundred holds a
// candidate about every third time.
#if defined(__SSE2__) && defined(__x86_64__)
namespace {

struct WideNeedle {
  __m256i first_byte, last_byte, middle_byte, first_bit, last_bit, middle_bit, last_shift, middle_shift;
};

// A lambda would not take the function's target. Shared: the three
// needle bytes all have the 0x20 bit, which is then or-ed into the text
// once for all three compares (a byte that differs from one of them in
// that bit alone, and is not a letter's other case, only adds a
// candidate); else each compare has its byte's case bit.
template <bool kShared>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wide_maybe(const WideNeedle& w, __m256i raw) {
  if constexpr (kShared) {
    const __m256i v = _mm256_or_si256(raw, _mm256_set1_epi8(0x20));
    const __m256i firsts = _mm256_cmpeq_epi8(v, w.first_byte);
    const __m256i lasts = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(v, w.last_shift), w.last_byte);
    const __m256i middles = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(v, w.middle_shift), w.middle_byte);
    return _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(firsts, lasts), middles), v);
  } else {
    const __m256i firsts = _mm256_cmpeq_epi8(_mm256_or_si256(raw, w.first_bit), w.first_byte);
    const __m256i lasts =
        _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_shuffle_epi8(raw, w.last_shift), w.last_bit), w.last_byte);
    const __m256i middles =
        _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_shuffle_epi8(raw, w.middle_shift), w.middle_bit), w.middle_byte);
    return _mm256_or_si256(_mm256_and_si256(_mm256_and_si256(firsts, lasts), middles), raw);
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wide_pair(const char* p, std::size_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}

// Pair k's bytes that may start a match, or are outside ASCII, as the top
// bits of pairs[k]: its low half text 2k's, its high half 2k + 1's.
template <bool kShared>
[[gnu::target("avx2"), gnu::always_inline]] inline void wide_pairs(const WideNeedle& w, const char* first,
                                                                   std::size_t stride, std::size_t whole,
                                                                   std::uint32_t* pairs) {
  // One pointer stepped a pair at a time: each text's place computed
  // apart took more than its test.
  const char* p = first;
#pragma GCC unroll 4
  for (std::size_t k = 0; k < whole; ++k, p += 2 * stride) {
    pairs[k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(wide_maybe<kShared>(w, wide_pair(p, stride))));
  }
}

}  // namespace

[[gnu::target("avx2")]] std::uint32_t IgnoreCaseNeedle::candidates_wide(const char* first, std::size_t stride,
                                                                        std::size_t count) const {
  // A lambda would not take the function's target: each row is loaded here.
  const auto* const lanes = reinterpret_cast<const __m128i*>(lanes_);
  WideNeedle w;
  w.first_byte = _mm256_broadcastsi128_si256(_mm_load_si128(lanes));
  w.last_byte = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kLanes));
  w.middle_byte = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + middle_));
  w.first_bit = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kFirstCaseBit));
  w.last_bit = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kLastCaseBit));
  w.middle_bit = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kMiddleCaseBit));
  w.last_shift = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kLastShift));
  w.middle_shift = _mm256_broadcastsi128_si256(_mm_load_si128(lanes + kMiddleShift));
  alignas(32) std::uint32_t pairs[16] = {};
  if (count == 32) {
    // A filter's whole step: the pairs without a count to check between them.
    if (shared_bit_) {
      wide_pairs<true>(w, first, stride, 16, pairs);
    } else {
      wide_pairs<false>(w, first, stride, 16, pairs);
    }
  } else {
    const std::size_t whole = count / 2;
    wide_pairs<false>(w, first, stride, whole, pairs);
    if (count % 2 != 0) {
      // The odd last text alone, its high lanes zero: what they give (a
      // pattern of zero bytes matches there) is left out.
      const __m256i raw =
          _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + (count - 1) * stride)));
      pairs[whole] = static_cast<std::uint32_t>(_mm256_movemask_epi8(wide_maybe<false>(w, raw))) & 0xFFFFu;
    }
  }
  // Text i's sixteen bits are the i-th 16-bit word of pairs: the words
  // that are zero, narrowed to a byte each and put back in order (the
  // narrowing interleaves the two loads' halves), are the texts left out.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs)), zero);
  const __m256i high = _mm256_cmpeq_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs + 8)), zero);
  const __m256i absent = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
  // Words past the texts stayed zero: their bits are clear.
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(absent));
}
#endif

std::uint32_t IgnoreCaseNeedle::candidates_in_lanes(const char* first, std::size_t stride, std::size_t count) const {
  std::uint32_t candidates = 0;
#if defined(__SSE2__)
#if defined(__x86_64__)
  if (wide_) return candidates_wide(first, stride, count);
#endif
  const auto lane = [&](std::size_t k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_[k])); };
  const __m128i first_byte = lane(0);
  const __m128i last_byte = lane(kLanes);
  const __m128i first_bit = lane(kFirstCaseBit);
  const __m128i last_bit = lane(kLastCaseBit);
  for (std::size_t i = 0; i < count; ++i) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i * stride));
    const auto outside = static_cast<std::uint32_t>(_mm_movemask_epi8(raw));
    const auto starts_first =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(raw, first_bit), first_byte)));
    const auto ends_last =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(raw, last_bit), last_byte)));
    candidates |= std::uint32_t{(outside | (starts_first & (ends_last >> room_shift_))) != 0} << i;
  }
#else
  (void)first;
  (void)stride;
  if (count != 0) candidates = count >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1;
#endif
  return candidates;
}

std::uint32_t IgnoreCaseNeedle::found_in_lanes_each(const char* first, std::size_t stride, const std::uint8_t* lens,
                                                    std::size_t count) const {
  std::uint32_t found = 0;
#if defined(__SSE2__)
  for (std::uint32_t c = candidates_in_lanes(first, stride, count); c != 0; c &= c - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(c));
    if (found_in_lanes(first + i * stride, lens[i])) found |= std::uint32_t{1} << i;
  }
#else
  for (std::size_t i = 0; i < count; ++i) {
    if (found_in(std::string_view(first + i * stride, lens[i]))) found |= std::uint32_t{1} << i;
  }
#endif
  return found;
}

bool IgnoreCaseNeedle::found_in(std::string_view text) const {
  const std::size_t m = pattern_.size();
  if (m == 0) return true;
#if !defined(__SSE2__)
  return contains_ignore_case(text, pattern_);
#else
  // Any byte outside ASCII in the text may lower into the pattern's letters
  // (the Kelvin sign into "k"): such texts take the general search.
  const std::size_t n = text.size();
  if (!ascii_) return contains_ignore_case(text, pattern_);
  if (n > kLanes) return found_in_long(text);
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  load_short(text, lo, hi);
  const ShortAnswer a = found_in_short(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), n);
  if (a == ShortAnswer::General) return contains_ignore_case(text, pattern_);
  return a == ShortAnswer::Found;
#endif
}

bool IgnoreCaseNeedle::found_in_long(std::string_view text) const {
#if !defined(__SSE2__)
  return contains_ignore_case(text, pattern_);
#else
  const std::size_t m = pattern_.size();
  const std::size_t n = text.size();
  const char* const t = text.data();
  if (n < m) return contains_ignore_case(text, pattern_);
  // Candidates are the starts whose first and last bytes both match, sixteen
  // at a time; both loads of a step end inside the text.
  const std::size_t last = n - m;
  const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_[0]));
  const __m128i final_byte = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes_[kLanes]));
  const std::string_view middle = std::string_view(folded_).substr(1);
  std::size_t i = 0;
  for (; i + kLanes <= last + 1; i += kLanes) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) return contains_ignore_case(text, pattern_);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(fold_lanes(a), first), _mm_cmpeq_epi8(fold_lanes(b), final_byte))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
      if (matches_at(t + i + bit + 1, middle)) return true;
      mask &= mask - 1;
    }
  }
  // The steps read every byte before `i`; fewer than sixteen starts are left.
  if (!is_ascii(text.substr(i))) return contains_ignore_case(text, pattern_);
  for (; i <= last; ++i) {
    if (fold_ascii(t[i]) == folded_[0] && matches_at(t + i + 1, middle)) return true;
  }
  return false;
#endif
}

}  // namespace welmo_layout::text_util
