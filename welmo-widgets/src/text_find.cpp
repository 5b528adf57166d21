#include "welmo-widgets/text_find.hpp"

#include <algorithm>
#include <cstring>

#include "oslayer/utf8.hpp"
#include "text_chars.hpp"
#include "welmo-layout/text_util.hpp"
#include "welmo-text/unicode.hpp"
#include "welmo-widgets/basic/mru.hpp"

namespace welmo_widgets::text_find {

namespace {

using text_chars::to_chars;

bool is_ascii_alnum(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char32_t fold_ascii(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The first char of the lower-case mapping; below 192 only A-Z change.
char32_t fold_first(char32_t c) noexcept {
  if (c < 192) return fold_ascii(c);
  std::uint32_t mapped[3] = {0, 0, 0};
  welmo_layout::text_util::lower_char(c, mapped);
  return mapped[0];
}

// The char at `pos` (pos < size) and its end. A byte outside a well-formed
// sequence decodes to a value no pattern char equals and advances one byte.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& end) noexcept {
  end = pos;
  return oslayer::utf8::next(s, end);
}


// Appends the item of `node` to the current alternative, taking one
// repetition char after it.
void append_item(std::vector<PatternSequence>& alternatives, PatternNode&& node, std::span<const char32_t> chars,
                 std::size_t& pos) {
  Repeat repeat = Repeat::One;
  if (pos < chars.size()) {
    switch (chars[pos]) {
      case '*': repeat = Repeat::Star; break;
      case '?': repeat = Repeat::Optional; break;
      case '+': repeat = Repeat::Plus; break;
      default: break;
    }
    if (repeat != Repeat::One) ++pos;
  }
  alternatives.back().push_back(PatternItem{std::move(node), repeat});
}

PatternNode parse_class(std::span<const char32_t> chars, std::size_t& pos) {
  PatternNode node;
  node.kind = NodeKind::Class;
  const std::size_t n = chars.size();
  if (pos < n && chars[pos] == '^') {
    node.negated = true;
    ++pos;
  }
  if (pos < n && chars[pos] == ']') {
    ++pos;
    return node;
  }
  while (pos < n) {
    char32_t c = chars[pos];
    if (c == ']') {
      ++pos;
      break;
    }
    if (c == '\\' && pos + 1 < n) {
      c = chars[pos + 1];
      pos += 2;
    } else {
      ++pos;
    }
    if (pos + 1 < n && chars[pos] == '-' && chars[pos + 1] != ']') {
      const char32_t other = chars[pos + 1];
      node.ranges.push_back(ClassRange{std::min(c, other), std::max(c, other)});
      pos += 2;
    } else {
      node.chars.push_back(c);
    }
  }
  return node;
}

PatternNode literal(char32_t c) {
  PatternNode node;
  node.kind = NodeKind::Literal;
  node.ch = c;
  return node;
}

bool node_accepts(const PatternNode& node, char32_t c, bool case_sensitive) noexcept {
  switch (node.kind) {
    case NodeKind::Any: return c != '\n';
    case NodeKind::Literal: return chars_equal_folded(c, node.ch, case_sensitive);
    case NodeKind::Digit: return c >= '0' && c <= '9';
    case NodeKind::Word: return is_word_char(c);
    case NodeKind::Space: return c != '\n' && c <= oslayer::utf8::kMaxCodePoint && welmo_text::unicode::is_white_space(c);
    case NodeKind::Class: {
      bool found = std::any_of(node.chars.begin(), node.chars.end(),
                               [&](char32_t m) { return chars_equal_folded(c, m, case_sensitive); });
      if (!found) {
        ClassRangeCursor cursor{node.ranges, 0};
        found = class_ranges_contain(cursor, case_sensitive, c);
      }
      return node.negated ? (c != '\n' && !found) : found;
    }
    case NodeKind::Group: return false;
  }
  return false;
}

bool word_before(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0) return false;
  std::size_t at = pos;
  return is_word_char(oslayer::utf8::prev(text, at));
}

bool word_at(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return false;
  std::size_t end = 0;
  return is_word_char(decode_at(text, pos, end));
}

bool whole_word_ok(std::string_view text, std::size_t start, std::size_t end) noexcept {
  return !word_before(text, start) && !word_at(text, end);
}

bool is_ascii(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_boundary(std::string_view s, std::size_t pos) noexcept { return oslayer::utf8::char_start(s, pos) == pos; }

}  // namespace

FindPattern::FindPattern(FindPattern&& other) noexcept
    : alternatives(std::move(other.alternatives)),
      anchored_start(other.anchored_start),
      anchored_end(other.anchored_end) {}

FindPattern& FindPattern::operator=(FindPattern&& other) noexcept {
  // The old contents go with `other`, which takes them apart flat.
  std::swap(alternatives, other.alternatives);
  anchored_start = other.anchored_start;
  anchored_end = other.anchored_end;
  return *this;
}

FindPattern::~FindPattern() {
  // Nested groups move onto one work list before their sequence goes, so no
  // destructor runs deeper than one level.
  std::vector<PatternSequence> pending = std::move(alternatives);
  while (!pending.empty()) {
    PatternSequence sequence = std::move(pending.back());
    pending.pop_back();
    for (PatternItem& item : sequence) {
      for (PatternSequence& inner : item.node.alternatives) pending.push_back(std::move(inner));
    }
  }
}

std::vector<PatternSequence> regex_parse(std::span<const char32_t> chars, std::size_t& pos, bool in_group) {
  // One entry per open group; the first holds the parse's own alternatives.
  std::vector<std::vector<PatternSequence>> open;
  open.emplace_back(1);
  const auto close_group = [&]() {
    PatternNode node;
    node.kind = NodeKind::Group;
    node.alternatives = std::move(open.back());
    open.pop_back();
    append_item(open.back(), std::move(node), chars, pos);
  };
  const std::size_t n = chars.size();
  while (pos < n) {
    const char32_t c = chars[pos];
    if (c == '|') {
      open.back().emplace_back();
      ++pos;
      continue;
    }
    if (c == ')' && (open.size() > 1 || in_group)) {
      ++pos;
      if (open.size() == 1) return std::move(open.front());
      close_group();
      continue;
    }
    if (c == '(') {
      ++pos;
      open.emplace_back(1);
      continue;
    }
    PatternNode node;
    if (c == '.') {
      node.kind = NodeKind::Any;
      ++pos;
    } else if (c == '\\') {
      if (pos + 1 < n) {
        const char32_t e = chars[pos + 1];
        pos += 2;
        if (e == 'd') {
          node.kind = NodeKind::Digit;
        } else if (e == 's') {
          node.kind = NodeKind::Space;
        } else if (e == 'w') {
          node.kind = NodeKind::Word;
        } else {
          node = literal(e);
        }
      } else {
        node = literal('\\');
        ++pos;
      }
    } else if (c == '[') {
      ++pos;
      node = parse_class(chars, pos);
    } else {
      node = literal(c);
      ++pos;
    }
    append_item(open.back(), std::move(node), chars, pos);
  }
  // Groups never closed run to the end of the pattern.
  while (open.size() > 1) close_group();
  return std::move(open.front());
}

FindPattern regex_compile(std::string_view pattern) {
  const std::vector<char32_t> chars = to_chars(pattern);
  FindPattern out;
  std::size_t begin = 0;
  std::size_t end = chars.size();
  if (!chars.empty() && chars.front() == '^') {
    out.anchored_start = true;
    begin = 1;
  }
  if (!chars.empty() && chars.back() == '$' && (chars.size() == 1 || chars[chars.size() - 2] != '\\')) {
    out.anchored_end = true;
    end = std::max(begin, chars.size() - 1);
  }
  std::size_t pos = 0;
  out.alternatives = regex_parse(std::span<const char32_t>(chars).subspan(begin, end - begin), pos, false);
  return out;
}

bool chars_equal_folded(char32_t a, char32_t b, bool case_sensitive) noexcept {
  if (a == b) return true;
  if (case_sensitive) return false;
  if (a < 0x80 && b < 0x80) return fold_ascii(a) == fold_ascii(b);
  std::uint32_t la[3] = {0, 0, 0};
  std::uint32_t lb[3] = {0, 0, 0};
  const std::uint8_t na = welmo_layout::text_util::lower_char(a, la);
  const std::uint8_t nb = welmo_layout::text_util::lower_char(b, lb);
  return na == nb && std::equal(la, la + na, lb);
}

bool class_ranges_contain(ClassRangeCursor& cursor, bool case_sensitive, char32_t c) noexcept {
  const char32_t fc = case_sensitive ? c : fold_first(c);
  while (cursor.at < cursor.ranges.size()) {
    const ClassRange& r = cursor.ranges[cursor.at++];
    if (case_sensitive ? (r.lo <= c && c <= r.hi) : (fold_first(r.lo) <= fc && fc <= fold_first(r.hi))) {
      return true;
    }
  }
  return false;
}

bool is_word_char(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_alnum(c) || c == '_';
  if (c > oslayer::utf8::kMaxCodePoint) return false;
  return welmo_text::unicode::is_alphabetic(c) || welmo_text::unicode::is_numeric(c);
}

NodeMatch regex_match_node(const PatternItem& item, std::string_view subject, std::size_t pos, bool case_sensitive,
                           std::uint32_t& steps) {
  if (steps > kMatchStepBudget) return {};
  ++steps;
  const PatternNode& node = item.node;
  if (node.kind == NodeKind::Group) {
    // A group commits to its first alternative that matches.
    for (const PatternSequence& alternative : node.alternatives) {
      const NodeMatch m = regex_match(alternative, 0, subject, pos, case_sensitive, steps);
      if (m.matched) return m;
    }
    return {};
  }
  if (pos >= subject.size()) return {};
  std::size_t end = 0;
  const char32_t c = decode_at(subject, pos, end);
  if (!node_accepts(node, c, case_sensitive)) return {};
  return {true, end};
}

NodeMatch regex_match(std::span<const PatternItem> items, std::size_t index, std::string_view subject,
                      std::size_t pos, bool case_sensitive, std::uint32_t& steps) {
  // Items that leave no choice behind are walked in this loop rather than
  // by recursion; only the choices of ?, * and + recurse.
  for (;;) {
    if (steps > kMatchStepBudget) return {};
    if (index >= items.size()) return {true, pos};
    const PatternItem& item = items[index];
    switch (item.repeat) {
      case Repeat::One: {
        const NodeMatch m = regex_match_node(item, subject, pos, case_sensitive, steps);
        if (!m.matched) return {};
        pos = m.end;
        ++index;
        continue;
      }
      case Repeat::Optional: {
        const NodeMatch m = regex_match_node(item, subject, pos, case_sensitive, steps);
        if (m.matched) {
          const NodeMatch rest = regex_match(items, index + 1, subject, m.end, case_sensitive, steps);
          if (rest.matched) return rest;
        }
        ++index;
        continue;
      }
      case Repeat::Star:
      case Repeat::Plus: break;
    }
    // Star and Plus: collect candidate ends, then try the rest from the
    // longest down.
    const bool star = item.repeat == Repeat::Star;
    std::size_t held = star ? 1 : 0;
    if (item.node.kind != NodeKind::Group) {
      // Each match is one char, so the candidates are the char ends after
      // pos and are walked back one char at a time.
      std::size_t end = pos;
      while (held < kMaxRepeatCandidates) {
        const NodeMatch m = regex_match_node(item, subject, end, case_sensitive, steps);
        if (!m.matched || m.end == end) break;
        end = m.end;
        ++held;
      }
      const std::size_t tries = held;
      for (std::size_t i = 0; i < tries; ++i) {
        const NodeMatch rest = regex_match(items, index + 1, subject, end, case_sensitive, steps);
        if (rest.matched) return rest;
        if (end > pos) oslayer::utf8::prev(subject, end);
      }
      return {};
    }
    std::vector<std::size_t> candidates;
    if (star) candidates.push_back(pos);
    std::size_t end = pos;
    while (candidates.size() < kMaxRepeatCandidates) {
      const NodeMatch m = regex_match_node(item, subject, end, case_sensitive, steps);
      if (!m.matched || m.end == end) break;
      end = m.end;
      candidates.push_back(end);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      const NodeMatch rest = regex_match(items, index + 1, subject, *it, case_sensitive, steps);
      if (rest.matched) return rest;
    }
    return {};
  }
}

void find_all_matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out) {
  const FindPattern compiled = regex_compile(pattern);
  find_all_matches(text, compiled, match_case, whole_word, out);
}

void find_all_matches(std::string_view text, const FindPattern& pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out) {
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos <= size) {
    if (pattern.anchored_start && pos != 0 && text[pos - 1] != '\n') {
      // Only line starts are tried: skip to the next one.
      const void* nl = std::memchr(text.data() + pos, '\n', size - pos);
      if (nl == nullptr) break;
      pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
      continue;
    }
    std::uint32_t steps = 0;
    std::optional<std::size_t> accepted;
    for (const PatternSequence& alternative : pattern.alternatives) {
      const NodeMatch m = regex_match(alternative, 0, text, pos, match_case, steps);
      if (!m.matched || m.end <= pos) continue;
      if (pattern.anchored_end && m.end != size && text[m.end] != '\n') continue;
      if (whole_word && !whole_word_ok(text, pos, m.end)) continue;
      accepted = m.end;
      break;
    }
    if (accepted) {
      out.emplace_back(pos, *accepted);
      pos = *accepted;
      continue;
    }
    if (pos == size) break;
    oslayer::utf8::next(text, pos);
  }
}

void find_all_plain(std::string_view text, std::string_view needle, bool match_case, bool whole_word,
                    std::vector<MatchRange>& out) {
  const std::size_t n = needle.size();
  const std::size_t size = text.size();
  if (n == 0 || n > size) return;
  const auto emit = [&](std::size_t start, std::size_t end) {
    if (!whole_word || whole_word_ok(text, start, end)) out.emplace_back(start, end);
  };
  const auto on_boundaries = [&](std::size_t start, std::size_t end) {
    return is_boundary(text, start) && is_boundary(text, end);
  };
  if (match_case) {
    std::size_t pos = 0;
    while (pos + n <= size) {
      const void* hit = ::memmem(text.data() + pos, size - pos, needle.data(), n);
      if (hit == nullptr) return;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (!on_boundaries(at, at + n)) {
        pos = at + 1;
        continue;
      }
      emit(at, at + n);
      pos = at + n;
    }
    return;
  }
  if (is_ascii(text) && is_ascii(needle)) {
    const char first = static_cast<char>(fold_ascii(static_cast<unsigned char>(needle[0])));
    const char other = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    std::size_t pos = 0;
    const std::size_t last = size - n;
    while (pos <= last) {
      // The needle's first byte in either case; the rest is compared folded.
      const char* p = text.data() + pos;
      const char* stop = text.data() + last + 1;
      while (p < stop && *p != first && *p != other) ++p;
      if (p == stop) return;
      const std::size_t at = static_cast<std::size_t>(p - text.data());
      std::size_t k = 1;
      while (k < n && fold_ascii(static_cast<unsigned char>(text[at + k])) ==
                          fold_ascii(static_cast<unsigned char>(needle[k]))) {
        ++k;
      }
      if (k == n) {
        emit(at, at + n);
        pos = at + n;
      } else {
        pos = at + 1;
      }
    }
    return;
  }
  const std::vector<char32_t> want = to_chars(needle);
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t at = pos;
    std::size_t k = 0;
    while (k < want.size() && at < size) {
      std::size_t next = 0;
      const char32_t c = decode_at(text, at, next);
      if (!chars_equal_folded(c, want[k], false)) break;
      at = next;
      ++k;
    }
    if (k == want.size()) {
      emit(pos, at);
      pos = at;
    } else {
      oslayer::utf8::next(text, pos);
    }
  }
}

void FindHistory::push(std::string_view term) {
  if (term.empty()) return;
  basic::push_recent(terms, std::string(term), limit, basic::MruRule::FirstEqual);
}

std::optional<std::uint64_t> next_marked_line(const MarkedLines& lines, std::uint64_t line) {
  const std::set<std::uint64_t>& set = lines.lines();
  if (set.empty()) return std::nullopt;
  const auto it = set.upper_bound(line);
  return it != set.end() ? *it : *set.begin();
}

std::optional<std::uint64_t> prev_marked_line(const MarkedLines& lines, std::uint64_t line) {
  const std::set<std::uint64_t>& set = lines.lines();
  if (set.empty()) return std::nullopt;
  auto it = set.lower_bound(line);
  if (it == set.begin()) return *set.rbegin();
  return *--it;
}

}  // namespace welmo_widgets::text_find
