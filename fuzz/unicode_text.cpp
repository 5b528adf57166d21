// The text system's Unicode services take whatever text the UI shows, valid
// UTF-8 or not. Grapheme boundaries must ascend, stay inside the view and land
// on character boundaries; hyphenation points must lie inside the word; bidi
// levels stay within 0..126 and every visual order is a permutation of its
// line's indices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_bytes.hpp"
#include "oslayer/utf8.hpp"
#include "welmo-text/unicode.hpp"

namespace {

namespace u = welmo_text::unicode;

void check(bool ok) {
  if (!ok) std::abort();
}

bool on_char_boundary(std::string_view s, std::size_t p) {
  return p <= s.size() && (p == s.size() || oslayer::utf8::char_start(s, p) == p);
}

void check_graphemes(std::string_view s, vesk_fuzz::FuzzBytes& in) {
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t b = u::next_grapheme_boundary(s, p);
    check(b > p && on_char_boundary(s, b));
    p = b;
  }
  check(u::next_grapheme_boundary(s, s.size()) == s.size());
  // Each backward step may walk to the text's start in text without a plain
  // character, so only the last boundaries are walked.
  p = s.size();
  for (int steps = 0; p > 0 && steps < 64; ++steps) {
    const std::size_t b = u::prev_grapheme_boundary(s, p);
    check(b < p && on_char_boundary(s, b));
    p = b;
  }
  for (int i = 0; i < 8; ++i) {
    const std::size_t q = s.empty() ? 0 : in.u32() % (s.size() + 2);
    const std::size_t start = oslayer::utf8::char_start(s, std::min(q, s.size()));
    const std::size_t before = u::prev_grapheme_boundary(s, q);
    check(on_char_boundary(s, before) && (before < start || start == 0));
    const std::size_t nearest = u::nearest_grapheme_boundary(s, q);
    check(on_char_boundary(s, nearest));
    if (q < s.size()) {
      const std::size_t after = u::next_grapheme_boundary(s, start);
      check(after > start && on_char_boundary(s, after));
    }
  }
}

void check_hyphenation(std::string_view s, vesk_fuzz::FuzzBytes& in) {
  std::vector<std::size_t> points;
  const std::size_t left = in.byte() % 8;
  const std::size_t right = in.byte() % 8;
  for (std::size_t len : {s.size(), std::min<std::size_t>(s.size(), 12), std::min<std::size_t>(s.size(), 64)}) {
    const std::string_view word = s.substr(0, len);
    u::hyphenate_word(word, left, right, points);
    std::size_t last = 0;
    for (const std::size_t p : points) {
      check(p > last && p >= 2 && p >= left && p + 2 <= word.size() && p + right <= word.size());
      last = p;
    }
    if (word.size() > u::kMaxHyphenationWord) check(points.empty());
  }
}

void check_order(const std::vector<u::VisualOrderEntry>& order, std::size_t count) {
  check(order.size() == count);
  std::vector<bool> seen(count, false);
  for (const u::VisualOrderEntry& e : order) {
    check(e.logical_index < count && !seen[e.logical_index] && e.level <= 126);
    seen[e.logical_index] = true;
  }
}

void check_bidi(std::string_view s, vesk_fuzz::FuzzBytes& in) {
  std::vector<char32_t> text;
  for (std::size_t p = 0; p < s.size();) {
    const std::uint32_t cp = oslayer::utf8::next(s, p);
    text.push_back(cp == oslayer::utf8::kInvalid ? oslayer::utf8::kReplacement : cp);
  }
  const auto direction = static_cast<u::ParagraphDirection>(in.byte() % 4);
  std::vector<u::BidiClass> classes;
  std::vector<std::uint8_t> levels;
  std::vector<u::VisualOrderEntry> order;
  const u::BidiParagraph para = u::resolve_bidi_levels(text, direction, classes, levels);
  check(para.level <= 1 && classes.size() == text.size() && levels.size() == text.size());
  for (const std::uint8_t l : levels) check(l <= 126 && (para.processed || l == 0));

  u::reorder_bidi_line(text, levels, para.level, 0, text.size(), order);
  check_order(order, text.size());
  for (int i = 0; i < 4; ++i) {
    const std::size_t a = in.u32() % (text.size() + 2);
    const std::size_t b = in.u32() % (text.size() + 2);
    u::reorder_bidi_line(text, levels, para.level, a, b, order);
    check_order(order, a < b ? std::min(b, text.size()) - std::min(a, text.size()) : 0);
  }
  const std::uint8_t level = u::bidi_visual_order(text, direction, classes, levels, order);
  check(level == para.level);
  check_order(order, text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk_fuzz::FuzzBytes in{data, size};
  const std::size_t len = in.u32() % 4096;
  const std::string_view text = in.take(len);
  check_graphemes(text, in);
  check_hyphenation(text, in);
  check_bidi(text, in);
  return 0;
}
