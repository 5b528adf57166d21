#include "welmo-widgets/text_find.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
inline char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& end) noexcept {
  // Source text is mostly ASCII: those bytes need no decoder.
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    end = pos + 1;
    return b;
  }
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

inline bool node_accepts(const PatternNode& node, char32_t c, bool case_sensitive) noexcept {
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

namespace {

// regex_match_node for a node that takes one char (not a group).
inline NodeMatch match_char_node(const PatternNode& node, std::string_view subject, std::size_t pos,
                                 bool case_sensitive, std::uint32_t& steps) noexcept {
  if (steps > kMatchStepBudget) return {};
  ++steps;
  if (pos >= subject.size()) return {};
  std::size_t end = 0;
  const char32_t c = decode_at(subject, pos, end);
  if (!node_accepts(node, c, case_sensitive)) return {};
  return {true, end};
}

// The repetitions of a one-char node from `end` on, as match_char_node
// would take them one by one (a step each, the failing one too), while
// fewer than kMaxRepeatCandidates are held: `end` and `held` move past
// them. The node's test is chosen once for the whole run.
template <class Accepts>
inline void collect_with(std::string_view subject, std::size_t& end, std::size_t& held, std::uint32_t& steps,
                         Accepts accepts) noexcept {
  const std::size_t n = subject.size();
  while (held < kMaxRepeatCandidates) {
    if (steps > kMatchStepBudget) return;
    ++steps;
    if (end >= n) return;
    std::size_t next = 0;
    if (!accepts(decode_at(subject, end, next))) return;
    end = next;
    ++held;
  }
}

// Calls f with the test of a one-char node, chosen once for a whole run.
template <class F>
inline decltype(auto) with_test(const PatternNode& node, bool case_sensitive, F&& f) {
  switch (node.kind) {
    case NodeKind::Any: return f([](char32_t c) { return c != '\n'; });
    case NodeKind::Word:
      return f([](char32_t c) { return c < 0x80 ? is_ascii_alnum(c) || c == '_' : is_word_char(c); });
    case NodeKind::Digit: return f([](char32_t c) { return c >= '0' && c <= '9'; });
    case NodeKind::Literal: {
      const char32_t ch = node.ch;
      return f([ch, case_sensitive](char32_t c) { return chars_equal_folded(c, ch, case_sensitive); });
    }
    default: return f([&node, case_sensitive](char32_t c) { return node_accepts(node, c, case_sensitive); });
  }
}

inline void step_back(std::string_view s, std::size_t& pos) noexcept {
  if (static_cast<unsigned char>(s[pos - 1]) < 0x80) {
    --pos;
  } else {
    oslayer::utf8::prev(s, pos);
  }
}

}  // namespace

NodeMatch regex_match_node(const PatternItem& item, std::string_view subject, std::size_t pos, bool case_sensitive,
                           std::uint32_t& steps) {
  const PatternNode& node = item.node;
  if (node.kind != NodeKind::Group) return match_char_node(node, subject, pos, case_sensitive, steps);
  if (steps > kMatchStepBudget) return {};
  ++steps;
  // A group commits to its first alternative that matches.
  for (const PatternSequence& alternative : node.alternatives) {
    const NodeMatch m = regex_match(alternative, 0, subject, pos, case_sensitive, steps);
    if (m.matched) return m;
  }
  return {};
}

namespace {

// The Star or Plus item `index`, of a one-char node, and what follows it,
// `held` candidates already counted (the empty one of a Star). Each match
// is one char, so the candidates are the char ends after pos and are walked
// back one char at a time. Apart from regex_match so that the group
// recursion, which goes through regex_match, keeps a small frame.
[[gnu::noinline]] NodeMatch repeat_char_match(std::span<const PatternItem> items, std::size_t index,
                                              std::string_view subject, std::size_t pos, bool case_sensitive,
                                              std::uint32_t& steps, std::size_t held) {
  const PatternItem& item = items[index];
  // Each match is one char, so the candidates are the char ends after
  // pos and are walked back one char at a time.
  std::size_t end = pos;
  with_test(item.node, case_sensitive,
            [&](auto accepts) { collect_with(subject, end, held, steps, accepts); });
  const std::size_t tries = held;
  const PatternItem* next = index + 1 < items.size() ? &items[index + 1] : nullptr;
  if (next == nullptr || next->repeat != Repeat::One || next->node.kind == NodeKind::Group) {
    for (std::size_t i = 0; i < tries; ++i) {
      const NodeMatch rest = regex_match(items, index + 1, subject, end, case_sensitive, steps);
      if (rest.matched) return rest;
      if (end > pos) step_back(subject, end);
    }
    return {};
  }
  // A plain one-char item next (as in \w+\() is tried here, with the
  // very checks and steps regex_match would spend on it.
  return with_test(next->node, case_sensitive, [&](auto accepts) -> NodeMatch {
    const std::size_t n = subject.size();
    for (std::size_t i = 0; i < tries; ++i) {
      if (steps <= kMatchStepBudget) {
        ++steps;
        if (end < n) {
          std::size_t after = 0;
          if (accepts(decode_at(subject, end, after))) {
            const NodeMatch rest = regex_match(items, index + 2, subject, after, case_sensitive, steps);
            if (rest.matched) return rest;
          }
        }
      }
      if (end > pos) step_back(subject, end);
    }
    return {};
  });
}

}  // namespace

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
      return repeat_char_match(items, index, subject, pos, case_sensitive, steps, held);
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

namespace {

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBoundCap = 1u << 20;
constexpr int kPlanDepth = 32;

std::uint64_t capped(std::uint64_t v) noexcept { return std::min(v, kBoundCap); }

bool repeats_optionally(Repeat r) noexcept { return r == Repeat::Optional || r == Repeat::Star; }

// What the pass knows of a pattern before it runs it.
struct Plan {
  // By ASCII char: whether it can be the first char of a non-empty match.
  // Used only when `filter` is set (the first chars were worked out).
  std::array<bool, 128> may_start{};
  bool filter = false;
  // The repeated one-char item every match begins with, when a failed
  // attempt tells that every later start inside that item's run fails too:
  // the pattern has one alternative, is not anchored at line starts, and
  // can never run out of steps, so that what follows the item matches or
  // not by where it begins alone. From a later start inside the run the
  // item can only end at places the failed attempt already tried.
  const PatternItem* lead = nullptr;
  // By ASCII char: whether the lead item's node takes it.
  std::array<bool, 128> lead_takes{};
  // Set when every alternative is a run of one-char items that never gives
  // back what it took (see possessive_of): each is then matched in one
  // forward sweep instead of the walk, with the same answer.
  bool possessive = false;
  struct SweepItem {
    const PatternNode* node = nullptr;
    Repeat repeat = Repeat::One;
    std::array<bool, 128> takes{};
  };
  std::vector<std::vector<SweepItem>> sweeps;
};

// Adds the nodes that can take the first char of `seq` to `nodes`; returns
// whether `seq` can match the empty text, or nullopt when groups nest
// deeper than the plan looks.
std::optional<bool> first_nodes(const PatternSequence& seq, std::vector<const PatternNode*>& nodes, int depth) {
  if (depth > kPlanDepth) return std::nullopt;
  for (const PatternItem& item : seq) {
    bool empty = repeats_optionally(item.repeat);
    if (item.node.kind == NodeKind::Group) {
      for (const PatternSequence& alt : item.node.alternatives) {
        const std::optional<bool> e = first_nodes(alt, nodes, depth + 1);
        if (!e) return std::nullopt;
        empty = empty || *e;
      }
    } else {
      nodes.push_back(&item.node);
    }
    if (!empty) return false;
  }
  return true;
}

// An upper bound of the node attempts that matching `seq` can make at one
// start position, capped at kBoundCap; nullopt past the plan's depth.
std::optional<std::uint64_t> step_bound(const PatternSequence& seq, int depth) {
  if (depth > kPlanDepth) return std::nullopt;
  std::uint64_t rest = 0;
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    std::uint64_t node = 1;
    if (it->node.kind == NodeKind::Group) {
      for (const PatternSequence& alt : it->node.alternatives) {
        const std::optional<std::uint64_t> b = step_bound(alt, depth + 1);
        if (!b) return std::nullopt;
        node = capped(node + *b);
      }
    }
    switch (it->repeat) {
      case Repeat::One: rest = capped(node + rest); break;
      case Repeat::Optional: rest = capped(node + 2 * rest); break;
      case Repeat::Star:
      case Repeat::Plus:
        rest = capped(kMaxRepeatCandidates * node + kMaxRepeatCandidates * rest);
        break;
    }
  }
  return rest;
}

bool is_ascii_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a one-char node can take only ASCII chars (so its ASCII table
// tells all it takes). Without case sensitivity a letter also equals a
// char outside ASCII (K and the Kelvin sign), and a class compares folded
// first chars: neither counts.
bool takes_only_ascii(const PatternNode& node, bool case_sensitive) noexcept {
  switch (node.kind) {
    case NodeKind::Digit: return true;
    case NodeKind::Literal: return node.ch < 0x80 && (case_sensitive || !is_ascii_letter(node.ch));
    case NodeKind::Class:
      return case_sensitive && !node.negated &&
             std::all_of(node.chars.begin(), node.chars.end(), [](char32_t c) { return c < 0x80; }) &&
             std::all_of(node.ranges.begin(), node.ranges.end(), [](const ClassRange& r) { return r.hi < 0x80; });
    default: return false;
  }
}

// The sweep of one alternative, when the walk over it never backtracks to
// any effect: every item takes one char, and each item that may take more
// or fewer (?, *, +) takes no char that what follows it could begin with.
// Where what follows fails after the longest take, it fails after every
// shorter one too (its first char would be one the item takes), so taking
// greedily and never giving back finds exactly the walk's match. The walk
// must also never run out of steps, which the returned bound says: the
// repetitions' takes, the rest after the longest, and a failing first
// char of the rest after each shorter one.
std::optional<std::vector<Plan::SweepItem>> possessive_of(const PatternSequence& seq, bool case_sensitive,
                                                          std::uint64_t& bound) {
  std::vector<Plan::SweepItem> items;
  for (const PatternItem& item : seq) {
    if (item.node.kind == NodeKind::Group) return std::nullopt;
    Plan::SweepItem s{&item.node, item.repeat, {}};
    for (char32_t c = 0; c < 128; ++c) s.takes[c] = node_accepts(item.node, c, case_sensitive);
    items.push_back(s);
  }
  const std::size_t k = items.size();
  // From the back: the steps of the rest, and of the rest failing at once.
  std::uint64_t rest = 0;
  for (std::size_t i = k; i-- > 0;) {
    const Plan::SweepItem& it = items[i];
    std::uint64_t fail_rest = 0;
    if (it.repeat != Repeat::One) {
      // The chars the rest may begin with: its items up to the first that
      // must take one. Disjoint where one side takes only ASCII and the
      // other none of its chars.
      for (std::size_t j = i + 1; j < k; ++j) {
        const Plan::SweepItem& next = items[j];
        ++fail_rest;
        bool disjoint = false;
        for (const auto& [a, b] : {std::pair{&it, &next}, std::pair{&next, &it}}) {
          if (!takes_only_ascii(*a->node, case_sensitive)) continue;
          bool meet = false;
          for (std::size_t c = 0; c < 128; ++c) meet = meet || (a->takes[c] && b->takes[c]);
          disjoint = disjoint || !meet;
        }
        if (!disjoint) return std::nullopt;
        if (next.repeat == Repeat::One || next.repeat == Repeat::Plus) break;
      }
    }
    switch (it.repeat) {
      case Repeat::One: rest = 1 + rest; break;
      case Repeat::Optional: rest = 1 + rest + fail_rest; break;
      case Repeat::Star:
      case Repeat::Plus: rest = (kMaxRepeatCandidates + 1) + rest + (kMaxRepeatCandidates - 1) * fail_rest; break;
    }
  }
  bound += rest;
  return items;
}

// The sweep's match at pos: its end, or none.
std::optional<std::size_t> sweep_match(const std::vector<Plan::SweepItem>& items, std::string_view text,
                                       std::size_t pos, bool case_sensitive) noexcept {
  const std::size_t n = text.size();
  const auto takes = [&](const Plan::SweepItem& it, std::size_t at, std::size_t& next) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      next = at + 1;
      return it.takes[b];
    }
    return node_accepts(*it.node, decode_at(text, at, next), case_sensitive);
  };
  for (const Plan::SweepItem& it : items) {
    std::size_t next = 0;
    switch (it.repeat) {
      case Repeat::One:
        if (pos >= n || !takes(it, pos, next)) return std::nullopt;
        pos = next;
        break;
      case Repeat::Optional:
        if (pos < n && takes(it, pos, next)) pos = next;
        break;
      case Repeat::Star:
      case Repeat::Plus: {
        // A star holds the empty take among its candidates.
        const std::size_t most = it.repeat == Repeat::Star ? kMaxRepeatCandidates - 1 : kMaxRepeatCandidates;
        std::size_t count = 0;
        while (count < most && pos < n && takes(it, pos, next)) {
          pos = next;
          ++count;
        }
        if (count == 0 && it.repeat == Repeat::Plus) return std::nullopt;
        break;
      }
    }
  }
  return pos;
}

Plan plan_of(const FindPattern& pattern, bool case_sensitive) {
  Plan plan;
  std::vector<const PatternNode*> nodes;
  bool known = true;
  for (const PatternSequence& alt : pattern.alternatives) {
    if (!first_nodes(alt, nodes, 0)) {
      known = false;
      break;
    }
  }
  if (known) {
    plan.filter = true;
    for (char32_t c = 0; c < 128; ++c) {
      plan.may_start[c] = std::any_of(nodes.begin(), nodes.end(),
                                      [&](const PatternNode* n) { return node_accepts(*n, c, case_sensitive); });
    }
  }
  if (pattern.alternatives.size() == 1 && !pattern.anchored_start && !pattern.alternatives[0].empty()) {
    const PatternItem& first = pattern.alternatives[0][0];
    const std::optional<std::uint64_t> bound = step_bound(pattern.alternatives[0], 0);
    if ((first.repeat == Repeat::Star || first.repeat == Repeat::Plus) && first.node.kind != NodeKind::Group &&
        bound && *bound <= kMatchStepBudget) {
      plan.lead = &first;
      for (char32_t c = 0; c < 128; ++c) plan.lead_takes[c] = node_accepts(first.node, c, case_sensitive);
    }
  }
  // The alternatives share a position's steps: all of them together must
  // stay within the budget.
  std::uint64_t bound = 0;
  for (const PatternSequence& alt : pattern.alternatives) {
    std::optional<std::vector<Plan::SweepItem>> sweep = possessive_of(alt, case_sensitive, bound);
    if (!sweep) {
      plan.sweeps.clear();
      return plan;
    }
    plan.sweeps.push_back(std::move(*sweep));
  }
  plan.possessive = bound <= kMatchStepBudget;
  if (!plan.possessive) plan.sweeps.clear();
  return plan;
}

bool ascii_bytes(std::string_view s) noexcept {
  // Eight bytes at a time: a 10 MB text is looked at in a millisecond.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Which start positions can begin a match at all, found by one backward
// pass of a lazily built automaton over the text. Every match the walk
// accepts is a string of the pattern's regular language (groups, classes,
// repetitions read as plain regular operators: the walk's commitments,
// repetition limit and step budget only ever take matches away), so a
// position from which no string of the language begins cannot begin one of
// the walk's matches either, and the pass need not try it. What is left is
// tried by the walk, which decides as before.
//
// The automaton runs over the text from right to left. Its state at a
// position is the set of the pattern's automaton states from which what
// lies to the right leads to a match end; a start is viable when the
// pattern's own start is in that set. A byte of 0x80 and above takes the
// state to the set of all states, which holds every state the true char
// could lead to, whatever the char and however the bytes decode: a few
// more starts are tried near such text, none is missed.
//
// Only patterns that cannot match a line feed are filtered: their matches
// lie within one line, so a pass over a piece of the text starts fresh at
// the line feed (or the text end) after it, or, on a long line, at a
// distance past the piece that no match can span (every repetition takes
// at most kMaxRepeatCandidates chars of at most 4 bytes).
class StartFilter {
 public:
  // A filter for the pattern, or none where it cannot help: a pattern that
  // matches a line feed or the empty text, or one larger or deeper than the
  // filter builds automata for.
  static std::unique_ptr<StartFilter> make(const FindPattern& pattern, bool case_sensitive) {
    auto f = std::unique_ptr<StartFilter>(new StartFilter());
    f->anchored_end_ = pattern.anchored_end;
    f->start_ = f->add_state();
    f->accept_ = f->add_state();
    f->max_bytes_ = 0;
    for (const PatternSequence& alt : pattern.alternatives) {
      const std::optional<Fragment> frag = f->build(alt, case_sensitive, 0);
      if (!frag || f->states_.size() > kMaxStates) return nullptr;
      f->epsilon(f->start_, frag->in);
      f->epsilon(frag->out, f->accept_);
      f->max_bytes_ = std::max(f->max_bytes_, frag->max_bytes);
    }
    for (const Edge& e : f->edges_) {
      if (e.takes['\n']) return nullptr;
    }
    f->words_ = (f->states_.size() + 63) / 64;
    f->finish_links();
    // The set of all states stands for any text of 0x80 and above.
    std::vector<std::uint64_t> all(f->words_, ~std::uint64_t{0});
    if (const std::size_t tail = f->states_.size() % 64; tail != 0) all.back() = (std::uint64_t{1} << tail) - 1;
    f->top_ = f->intern(all);
    f->top_made_ = true;
    std::fill(f->next_.begin() + 128, f->next_.begin() + 256, f->code_of(f->top_));
    std::vector<std::uint64_t> end_set(f->words_, 0);
    f->set_bit(end_set, f->accept_);
    f->closure(end_set);
    // A pattern that matches the empty text has a viable start wherever a
    // match may end: nearly everywhere, and no filter is worth its pass.
    if (f->has(end_set, f->start_)) return nullptr;
    f->at_end_ = f->intern(end_set);
    f->nowhere_ = f->intern(std::vector<std::uint64_t>(f->words_, 0));
    // The state a sweep rests in between the few bytes that matter: where a
    // match may end after any char, the one at the end of text, else the
    // one no start is viable from.
    f->rest_ = f->resting(f->anchored_end_ ? f->nowhere_ : f->at_end_);
    return f;
  }

  // Whether the viable starts of `pos` are known.
  [[nodiscard]] bool covers(std::size_t pos) const noexcept { return pos >= begin_ && pos < end_; }
  // Whether the automaton grew past its bound, after which the filter
  // knows nothing and the pass goes on without it.
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  // The first viable start at or after pos, or the end of what is known.
  [[nodiscard]] std::size_t next(std::size_t pos) const noexcept {
    std::size_t i = pos - begin_;
    const std::size_t n = end_ - begin_;
    while (i < n) {
      const std::uint64_t w = viable_[i / 64] >> (i % 64);
      if (w != 0) return std::min(end_, begin_ + i + static_cast<std::size_t>(std::countr_zero(w)));
      i = (i / 64 + 1) * 64;
    }
    return end_;
  }

  // Works out the viable starts of a piece of the text from `pos` on;
  // returns the work spent, about a unit per 16 bytes looked at.
  std::uint64_t scan(std::string_view text, std::size_t pos) {
    const std::size_t size = text.size();
    std::size_t piece_end = std::min(size, pos + kPieceBytes);
    // The line feed at or after the piece's end, or the text end.
    const void* nl = piece_end < size ? std::memchr(text.data() + piece_end, '\n', size - piece_end) : nullptr;
    std::size_t limit = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : size;
    std::int32_t s = at_end_;
    std::size_t known_end = limit;
    if (limit - piece_end > max_bytes_) {
      // A long line: no match from the piece reaches past max_bytes_ after
      // it, so the pass starts there, as at a match end that is no line end.
      limit = piece_end + max_bytes_;
      known_end = piece_end;
      if (anchored_end_) s = nowhere_;
    }
    begin_ = pos;
    end_ = known_end;
    const std::size_t n = limit - pos;
    viable_.assign((n + 63) / 64, 0);
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    // From the piece's last byte down.
    ScanState state{n, code_of(s)};
    while (state.left != 0) {
      sweep_back(bytes, next_.data(), viable_.data(), rest_, state);
      if (state.left == 0) break;
      // A transition not made yet: make it, and go on from the same byte.
      const unsigned char b = bytes[state.left - 1];
      const std::int32_t t = step(state.code >> 9, b);
      if (t < 0) {
        failed_ = true;
        end_ = begin_;
        break;
      }
    }
    return n / 16 + 1;
  }

 private:
  static constexpr std::size_t kMaxStates = 4096;
  static constexpr std::size_t kMaxSets = 2048;
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kPieceBytes = 1 << 16;
  // A match longer than this counts as unbounded: no long line is cut.
  static constexpr std::size_t kLongMatch = std::size_t{1} << 20;

  struct Edge {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::array<bool, 128> takes{};
  };
  struct Fragment {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    std::size_t max_bytes = 0;
  };

  StartFilter() = default;

  std::uint32_t add_state() {
    states_.emplace_back();
    return static_cast<std::uint32_t>(states_.size() - 1);
  }
  void epsilon(std::uint32_t from, std::uint32_t to) { states_[to].push_back(from); }

  // The automaton of a sequence (Thompson's construction); none past the
  // depth or size bound.
  std::optional<Fragment> build(const PatternSequence& seq, bool case_sensitive, int depth) {
    if (depth > kMaxDepth || states_.size() > kMaxStates) return std::nullopt;
    Fragment whole{add_state(), 0, 0};
    std::uint32_t at = whole.in;
    for (const PatternItem& item : seq) {
      Fragment node{add_state(), add_state(), 0};
      if (item.node.kind == NodeKind::Group) {
        for (const PatternSequence& alt : item.node.alternatives) {
          const std::optional<Fragment> inner = build(alt, case_sensitive, depth + 1);
          if (!inner) return std::nullopt;
          epsilon(node.in, inner->in);
          epsilon(inner->out, node.out);
          node.max_bytes = std::max(node.max_bytes, inner->max_bytes);
        }
      } else {
        Edge e{node.in, node.out, {}};
        for (char32_t c = 0; c < 128; ++c) e.takes[c] = node_accepts(item.node, c, case_sensitive);
        edges_.push_back(e);
        node.max_bytes = 4;
      }
      const std::uint32_t out = add_state();
      std::size_t bytes = node.max_bytes;
      switch (item.repeat) {
        case Repeat::One: epsilon(node.out, out); break;
        case Repeat::Optional:
          epsilon(node.out, out);
          epsilon(node.in, out);
          break;
        case Repeat::Star:
        case Repeat::Plus:
          epsilon(node.out, out);
          epsilon(node.out, node.in);
          if (item.repeat == Repeat::Star) epsilon(node.in, out);
          bytes = std::min(kLongMatch, bytes * kMaxRepeatCandidates);
          break;
      }
      epsilon(at, node.in);
      at = out;
      whole.max_bytes = std::min(kLongMatch, whole.max_bytes + bytes);
    }
    whole.out = at;
    return whole;
  }

  // After the build: each state's char edges by their end, which the
  // backward steps follow.
  void finish_links() {
    edges_into_.assign(states_.size(), {});
    for (std::size_t i = 0; i < edges_.size(); ++i) edges_into_[edges_[i].to].push_back(static_cast<std::uint32_t>(i));
  }

  [[nodiscard]] bool has(const std::vector<std::uint64_t>& set, std::uint32_t s) const noexcept {
    return (set[s / 64] >> (s % 64)) & 1u;
  }
  static void set_bit(std::vector<std::uint64_t>& set, std::uint32_t s) noexcept {
    set[s / 64] |= std::uint64_t{1} << (s % 64);
  }
  // Adds every state that reaches a member by empty moves.
  void closure(std::vector<std::uint64_t>& set) {
    work_.clear();
    for (std::uint32_t s = 0; s < states_.size(); ++s) {
      if (has(set, s)) work_.push_back(s);
    }
    while (!work_.empty()) {
      const std::uint32_t s = work_.back();
      work_.pop_back();
      for (const std::uint32_t p : states_[s]) {
        if (!has(set, p)) {
          set_bit(set, p);
          work_.push_back(p);
        }
      }
    }
  }

  // Where a backward sweep stands: bytes [0, left) still to go, the code
  // of the state at `left`, and the viable bits of the word being filled.
  struct ScanState {
    std::size_t left = 0;
    std::int32_t code = 0;
  };
  // A state that most bytes leave as it is, and that is no viable start:
  // the sweep skips to the last byte before it that can take it elsewhere
  // (one of `exits`, or one of 0x80 and above), the bits between staying
  // clear. No code is -1.
  struct Rest {
    std::int32_t code = -1;
    std::array<unsigned char, 2> exits{};
  };

  // The last byte before `end` that the resting state does not keep, or
  // none: sixteen bytes a compare where the target has it.
  static std::optional<std::size_t> last_exit(const unsigned char* bytes, std::size_t end, const Rest& rest) noexcept {
    const auto leaves = [&](unsigned char b) { return b >= 0x80 || b == rest.exits[0] || b == rest.exits[1]; };
    std::size_t i = end;
#if defined(__SSE2__)
    const __m128i e0 = _mm_set1_epi8(static_cast<char>(rest.exits[0]));
    const __m128i e1 = _mm_set1_epi8(static_cast<char>(rest.exits[1]));
    while (i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 16));
      const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, e0), _mm_cmpeq_epi8(v, e1)), v));
      if (hit != 0) return i - 16 + static_cast<std::size_t>(31 - std::countl_zero(static_cast<std::uint32_t>(hit)));
      i -= 16;
    }
#endif
    while (i != 0) {
      if (leaves(bytes[i - 1])) return i - 1;
      --i;
    }
    return std::nullopt;
  }

  // Sweeps from state.left down to 0, or to the first byte whose transition
  // is not made yet (left then still counts it), setting the bits of the
  // viable starts in cleared words. Out of line, with its values in
  // registers; only transitions already in the table are taken. A byte of
  // 0x80 and above has its transition in the table too (to the set of all
  // states).
  [[gnu::noinline]] static void sweep_back(const unsigned char* bytes, const std::int32_t* table,
                                           std::uint64_t* bits, const Rest& rest, ScanState& state) noexcept {
    std::size_t i = state.left;
    std::int32_t code = state.code;
    while (i != 0) {
      if (code == rest.code) {
        const std::optional<std::size_t> exit = last_exit(bytes, i, rest);
        if (!exit) {
          i = 0;
          break;
        }
        i = *exit + 1;
      }
      const std::int32_t t = table[static_cast<std::size_t>(code >> 1) + bytes[i - 1]];
      if (t < 0) [[unlikely]] break;
      code = t;
      --i;
      if ((code & 1) != 0) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    state = {i, code};
  }

  // The resting state `id` makes, when every ASCII byte but at most two
  // keeps it (its transitions are all made here); none otherwise.
  Rest resting(std::int32_t id) {
    std::array<unsigned char, 2> exits{};
    std::size_t count = 0;
    for (unsigned b = 0; b < 128; ++b) {
      std::int32_t t = next_[static_cast<std::size_t>(id) * 256 + b];
      if (t < 0) t = step(id, static_cast<unsigned char>(b));
      if (t < 0) return {};
      if (t >> 9 == id) continue;
      if (count == exits.size()) return {};
      exits[count++] = static_cast<unsigned char>(b);
    }
    // A single exit stands twice.
    if (count == 1) exits[1] = exits[0];
    if (count == 0 || viable_state_[static_cast<std::size_t>(id)] != 0) return {};
    return {code_of(id), exits};
  }

  // A set's code in the transition table: its id times 512 with its viable
  // bit in bit 0, so that the code shifted right once is where the set's
  // 256 transitions begin (those of 0x80 and above go to the set of all
  // states, set when the set is made).
  [[nodiscard]] std::int32_t code_of(std::int32_t id) const noexcept {
    return id * 512 + viable_state_[static_cast<std::size_t>(id)];
  }

  std::int32_t intern(const std::vector<std::uint64_t>& set) {
    std::string key(reinterpret_cast<const char*>(set.data()), set.size() * sizeof(std::uint64_t));
    if (const auto it = ids_.find(key); it != ids_.end()) return it->second;
    if (ids_.size() >= kMaxSets) return -1;
    const auto id = static_cast<std::int32_t>(ids_.size());
    sets_.insert(sets_.end(), set.begin(), set.end());
    next_.resize(next_.size() + 128, -1);
    next_.resize(next_.size() + 128, top_made_ ? code_of(top_) : -1);
    viable_state_.push_back(has(set, start_) ? 1 : 0);
    ids_.emplace(std::move(key), id);
    return id;
  }

  // The code of the set one ASCII byte b further left of set s.
  std::int32_t step(std::int32_t s, unsigned char b) {
    std::vector<std::uint64_t> set(words_, 0);
    const std::uint64_t* from = sets_.data() + static_cast<std::size_t>(s) * words_;
    for (std::uint32_t t = 0; t < states_.size(); ++t) {
      if (!((from[t / 64] >> (t % 64)) & 1u)) continue;
      for (const std::uint32_t e : edges_into_[t]) {
        if (edges_[e].takes[b]) set_bit(set, edges_[e].from);
      }
    }
    // A match may end here: before any char, or before a line feed when
    // it must end at a line end.
    if (!anchored_end_ || b == '\n') set_bit(set, accept_);
    closure(set);
    const std::int32_t id = intern(set);
    if (id < 0) return -1;
    next_[static_cast<std::size_t>(s) * 256 + b] = code_of(id);
    return code_of(id);
  }

  // Per state, the states that reach it by an empty move.
  std::vector<std::vector<std::uint32_t>> states_;
  std::vector<Edge> edges_;
  std::vector<std::vector<std::uint32_t>> edges_into_;
  std::vector<std::uint32_t> work_;
  std::uint32_t start_ = 0;
  std::uint32_t accept_ = 0;
  bool anchored_end_ = false;
  std::size_t max_bytes_ = 0;
  std::size_t words_ = 1;
  // The sets met so far, their ids, transitions (-1 not yet known) and
  // whether each holds the start.
  std::unordered_map<std::string, std::int32_t> ids_;
  std::vector<std::uint64_t> sets_;
  std::vector<std::int32_t> next_;
  std::vector<std::uint8_t> viable_state_;
  std::int32_t top_ = 0;
  bool top_made_ = false;
  std::int32_t at_end_ = 0;
  std::int32_t nowhere_ = 0;
  Rest rest_;
  bool failed_ = false;
  // The viable starts of [begin_, end_), one bit a byte from begin_.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint64_t> viable_;
};

// The start filter a pass runs with, if any. A pattern tried only at line
// starts whose sweep needs no walk costs about a line's bytes a try, as
// the filter's own look at them would.
std::unique_ptr<StartFilter> start_filter(const FindPattern& pattern, const Plan& plan, bool case_sensitive) {
  if (pattern.anchored_start && plan.possessive) return nullptr;
  return StartFilter::make(pattern, case_sensitive);
}

// The expression pass from `pos` until it is done (true) or `budget` units
// of work were spent (false); `pos` is left where it goes on.
bool expression_run(std::string_view text, const FindPattern& pattern, const Plan& plan, StartFilter* starts,
                    bool match_case, bool whole_word, std::size_t& pos, std::uint64_t budget,
                    std::vector<MatchRange>& out) {
  const std::size_t size = text.size();
  std::uint64_t spent = 0;
  while (pos <= size) {
    if (spent >= budget) return false;
    if (pattern.anchored_start && pos != 0 && text[pos - 1] != '\n') {
      // Only line starts are tried: skip to the next one.
      const void* nl = std::memchr(text.data() + pos, '\n', size - pos);
      if (nl == nullptr) break;
      const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
      spent += (next - pos) / 64 + 1;
      pos = next;
      continue;
    }
    if (starts != nullptr && !starts->failed() && pos < size) {
      if (!starts->covers(pos)) {
        spent += starts->scan(text, pos);
        continue;
      }
      const std::size_t next = starts->next(pos);
      if (next != pos) {
        spent += (next - pos) / 64 + 1;
        pos = next;
        continue;
      }
      // A jump may land inside a char, which the walk never tries.
      if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80 && !is_boundary(text, pos)) {
        ++pos;
        continue;
      }
    } else if (plan.filter && pos < size) {
      // ASCII chars that begin no match are passed over without a try.
      std::size_t p = pos;
      while (p < size && static_cast<unsigned char>(text[p]) < 0x80 && !plan.may_start[static_cast<unsigned char>(text[p])]) ++p;
      if (p != pos) {
        spent += (p - pos) / 16 + 1;
        pos = p;
        continue;
      }
    }
    std::uint32_t steps = 0;
    std::optional<std::size_t> accepted;
    bool matched = false;
    for (std::size_t a = 0; a < pattern.alternatives.size(); ++a) {
      NodeMatch m;
      if (plan.possessive) {
        const std::optional<std::size_t> end = sweep_match(plan.sweeps[a], text, pos, match_case);
        m = {end.has_value(), end.value_or(0)};
        steps += static_cast<std::uint32_t>(m.matched ? (m.end - pos) / 16 + 1 : 1);
      } else {
        m = regex_match(pattern.alternatives[a], 0, text, pos, match_case, steps);
      }
      if (!m.matched || m.end <= pos) continue;
      matched = true;
      if (pattern.anchored_end && m.end != size && text[m.end] != '\n') continue;
      if (whole_word && !whole_word_ok(text, pos, m.end)) continue;
      accepted = m.end;
      break;
    }
    spent += steps + 1;
    if (accepted) {
      out.emplace_back(pos, *accepted);
      pos = *accepted;
      continue;
    }
    if (pos == size) break;
    if (plan.lead != nullptr && !matched) {
      // Nothing begins here: nothing begins later in the lead item's run
      // either, unless the run is longer than the item can repeat.
      const std::size_t limit = plan.lead->repeat == Repeat::Star ? kMaxRepeatCandidates - 1 : kMaxRepeatCandidates;
      std::size_t end = pos;
      std::size_t count = 0;
      while (count <= limit && end < size) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (b < 0x80) {
          if (!plan.lead_takes[b]) break;
          ++end;
        } else {
          std::size_t next = 0;
          if (!node_accepts(plan.lead->node, decode_at(text, end, next), match_case)) break;
          end = next;
        }
        ++count;
      }
      spent += count;
      if (count >= 1 && count <= limit) {
        pos = end;
        continue;
      }
    }
    oslayer::utf8::next(text, pos);
  }
  return true;
}

}  // namespace

struct FindAllPass::Expression {
  FindPattern pattern;
  Plan plan;
  std::unique_ptr<StartFilter> starts;
};

FindAllPass::FindAllPass(std::string_view query, bool expression, bool match_case, bool whole_word)
    : needle_(query), match_case_(match_case), whole_word_(whole_word), done_(false) {
  if (expression) {
    expression_ = std::make_unique<Expression>();
    expression_->pattern = regex_compile(query);
    expression_->plan = plan_of(expression_->pattern, match_case);
    expression_->starts = start_filter(expression_->pattern, expression_->plan, match_case);
  }
}

FindAllPass::FindAllPass(FindAllPass&&) noexcept = default;
FindAllPass& FindAllPass::operator=(FindAllPass&&) noexcept = default;
FindAllPass::~FindAllPass() = default;

bool FindAllPass::run(std::string_view text, std::uint64_t budget, std::vector<MatchRange>& out) {
  if (done_) return true;
  const std::size_t size = text.size();
  std::size_t& pos = pos_;
  const bool whole_word = whole_word_;
  if (expression_) {
    done_ = expression_run(text, expression_->pattern, expression_->plan, expression_->starts.get(), match_case_,
                           whole_word, pos, budget, out);
    return done_;
  }

  const std::string_view needle = needle_;
  const std::size_t n = needle.size();
  if (n == 0 || n > size) {
    done_ = true;
    return true;
  }
  const auto emit = [&](std::size_t start, std::size_t end) {
    if (!whole_word || whole_word_ok(text, start, end)) out.emplace_back(start, end);
  };
  const auto on_boundaries = [&](std::size_t start, std::size_t end) {
    return is_boundary(text, start) && is_boundary(text, end);
  };
  // Each run looks at start positions below `stop` only.
  const std::uint64_t reach = budget == kUnbounded ? kUnbounded : budget * 16;
  const std::size_t stop = reach >= size - pos ? size : pos + static_cast<std::size_t>(reach);
  if (match_case_) {
    while (pos + n <= size && pos < stop) {
      const std::size_t window = std::min(size, stop + n - 1) - pos;
      const void* hit = window >= n ? ::memmem(text.data() + pos, window, needle.data(), n) : nullptr;
      if (hit == nullptr) {
        pos = stop;
        break;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (!on_boundaries(at, at + n)) {
        pos = at + 1;
        continue;
      }
      emit(at, at + n);
      pos = at + n;
    }
    done_ = pos + n > size;
    return done_;
  }
  if (ascii_ == 0) ascii_ = ascii_bytes(text) && ascii_bytes(needle) ? 1 : 2;
  if (ascii_ == 1) {
    const char first = static_cast<char>(fold_ascii(static_cast<unsigned char>(needle[0])));
    const char other = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    const std::size_t last = size - n;
    while (pos <= last && pos < stop) {
      // The needle's first byte in either case; the rest is compared folded.
      const char* p = text.data() + pos;
      const char* end = text.data() + std::min(last + 1, stop);
      while (p < end && *p != first && *p != other) ++p;
      if (p == end) {
        pos = static_cast<std::size_t>(end - text.data());
        break;
      }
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
    done_ = pos > last;
    return done_;
  }
  if (needle_chars_.empty()) needle_chars_ = to_chars(needle);
  const std::vector<char32_t>& want = needle_chars_;
  while (pos < size && pos < stop) {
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
  done_ = pos >= size;
  return done_;
}

void find_all_matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out) {
  FindAllPass pass(pattern, true, match_case, whole_word);
  (void)pass.run(text, kUnbounded, out);
}

void find_all_matches(std::string_view text, const FindPattern& pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out) {
  std::size_t pos = 0;
  const Plan plan = plan_of(pattern, match_case);
  const std::unique_ptr<StartFilter> starts = start_filter(pattern, plan, match_case);
  (void)expression_run(text, pattern, plan, starts.get(), match_case, whole_word, pos, kUnbounded, out);
}

bool matches_within_lines(std::string_view query, bool expression, bool match_case) {
  if (!expression) return query.find('\n') == std::string_view::npos;
  const FindPattern pattern = regex_compile(query);
  // Every one-char node, groups opened on a work list.
  std::vector<const PatternSequence*> pending;
  for (const PatternSequence& alt : pattern.alternatives) pending.push_back(&alt);
  while (!pending.empty()) {
    const PatternSequence* seq = pending.back();
    pending.pop_back();
    for (const PatternItem& item : *seq) {
      if (item.node.kind == NodeKind::Group) {
        for (const PatternSequence& alt : item.node.alternatives) pending.push_back(&alt);
      } else if (node_accepts(item.node, '\n', match_case)) {
        return false;
      }
    }
  }
  return true;
}

void find_all_plain(std::string_view text, std::string_view needle, bool match_case, bool whole_word,
                    std::vector<MatchRange>& out) {
  FindAllPass pass(needle, false, match_case, whole_word);
  (void)pass.run(text, kUnbounded, out);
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
