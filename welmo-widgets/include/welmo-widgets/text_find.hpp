#pragma once
// The code editor's find: its own small expression dialect (compiled into a
// FindPattern and matched by greedy backtracking under a step budget), the
// find-all passes of the find bar, the find history and marked-line
// navigation. Texts are UTF-8; every offset is a byte offset on a char
// boundary. Every pattern text compiles: what a stricter dialect rejects is
// read literally.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo_widgets::text_find {

// Node attempts allowed per start position before the attempt fails.
inline constexpr std::uint32_t kMatchStepBudget = 4096;
// Candidate ends a `*` or `+` collects at most.
inline constexpr std::size_t kMaxRepeatCandidates = 256;
// Entries the code editor's find history keeps.
inline constexpr std::size_t kFindHistoryLimit = 20;

enum class Repeat : std::uint8_t { One = 0, Optional = 1, Star = 2, Plus = 3 };

enum class NodeKind : std::uint8_t { Any, Literal, Digit, Word, Space, Class, Group };

// An inclusive range of chars in a class.
struct ClassRange {
  char32_t lo = 0;
  char32_t hi = 0;
  friend bool operator==(const ClassRange&, const ClassRange&) = default;
};

struct PatternItem;
using PatternSequence = std::vector<PatternItem>;

struct PatternNode {
  NodeKind kind = NodeKind::Any;
  // Literal: the char.
  char32_t ch = 0;
  // Class: single chars, ranges (low <= high) and the negation.
  std::vector<char32_t> chars;
  std::vector<ClassRange> ranges;
  bool negated = false;
  // Group: its alternatives; a group captures nothing.
  std::vector<PatternSequence> alternatives;
};

struct PatternItem {
  PatternNode node;
  Repeat repeat = Repeat::One;
};

// A compiled pattern. Never without an alternative: an empty pattern has one
// empty alternative. Groups may nest as deep as the pattern text does, so
// the pattern is taken apart without recursion.
struct FindPattern {
  std::vector<PatternSequence> alternatives;
  bool anchored_start = false;
  bool anchored_end = false;

  FindPattern() = default;
  FindPattern(FindPattern&& other) noexcept;
  FindPattern& operator=(FindPattern&& other) noexcept;
  FindPattern(const FindPattern&) = delete;
  FindPattern& operator=(const FindPattern&) = delete;
  ~FindPattern();
};

struct NodeMatch {
  bool matched = false;
  std::size_t end = 0;
};

// Resumable scan over a class's ranges.
struct ClassRangeCursor {
  std::span<const ClassRange> ranges;
  std::size_t at = 0;
};

[[nodiscard]] FindPattern regex_compile(std::string_view pattern);
// Parses `chars` from `pos` to their end or, with `in_group`, to the closing
// `)` (consumed); `pos` is left after the last char consumed. Iterative: a
// pattern of any nesting depth parses on a fixed amount of stack.
[[nodiscard]] std::vector<PatternSequence> regex_parse(std::span<const char32_t> chars, std::size_t& pos,
                                                       bool in_group);
// Matches items[index..] at `pos`. The caller zeroes `steps` before each
// start position.
[[nodiscard]] NodeMatch regex_match(std::span<const PatternItem> items, std::size_t index, std::string_view subject,
                                    std::size_t pos, bool case_sensitive, std::uint32_t& steps);
// Matches one item's node once (its repetition is regex_match's).
[[nodiscard]] NodeMatch regex_match_node(const PatternItem& item, std::string_view subject, std::size_t pos,
                                         bool case_sensitive, std::uint32_t& steps);

// Equal chars, or without case sensitivity chars whose full lower-case
// mappings are the same (ASCII pairs fold A-Z only).
[[nodiscard]] bool chars_equal_folded(char32_t a, char32_t b, bool case_sensitive) noexcept;
// Whether c lies in one of the ranges from the cursor on; the cursor moves
// past the range that matched (or to the end). Without case sensitivity the
// first char of each lower-case mapping is compared.
[[nodiscard]] bool class_ranges_contain(ClassRangeCursor& cursor, bool case_sensitive, char32_t c) noexcept;

// A letter or digit in the Unicode sense, or `_`.
[[nodiscard]] bool is_word_char(char32_t c) noexcept;

using MatchRange = std::pair<std::size_t, std::size_t>;

// Appends the ranges of every match of the expression `pattern`: non-empty,
// ascending, never overlapping.
void find_all_matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out);
// The same pass over an already compiled pattern.
void find_all_matches(std::string_view text, const FindPattern& pattern, bool match_case, bool whole_word,
                      std::vector<MatchRange>& out);
// Appends the ranges of every occurrence of the plain `needle`: a substring
// search, ASCII-folded when both texts are ASCII, else char by char with
// chars_equal_folded. Every occurrence is skipped whole, also one that the
// whole-word test turns down.
void find_all_plain(std::string_view text, std::string_view needle, bool match_case, bool whole_word,
                    std::vector<MatchRange>& out);

// Whether no match of the query (an expression, or a plain needle) can hold
// a line feed. The matches of such a query are those of each line on its
// own: an edit changes only the matches of the lines it touches.
[[nodiscard]] bool matches_within_lines(std::string_view query, bool expression, bool match_case);

// A find-all pass run in pieces, so that a long one never holds up a frame:
// each run goes on over the same text from where the last one stopped and
// appends the next matches; the matches of all the runs are exactly those
// of find_all_matches (an expression) or find_all_plain (a plain needle).
class FindAllPass {
 public:
  // A pass that finds nothing and is done.
  FindAllPass() = default;
  FindAllPass(std::string_view query, bool expression, bool match_case, bool whole_word);
  FindAllPass(FindAllPass&&) noexcept;
  FindAllPass& operator=(FindAllPass&&) noexcept;
  ~FindAllPass();

  // Goes on until the pass is done or about `budget` units of work were
  // spent (an expression node attempt, a few bytes of plain search); true
  // once it is done.
  bool run(std::string_view text, std::uint64_t budget, std::vector<MatchRange>& out);
  [[nodiscard]] bool done() const noexcept { return done_; }
  // Where the next run goes on.
  [[nodiscard]] std::size_t position() const noexcept { return pos_; }

 private:
  struct Expression;
  std::string needle_;
  std::unique_ptr<Expression> expression_;
  bool match_case_ = false;
  bool whole_word_ = false;
  bool done_ = true;
  std::size_t pos_ = 0;
  // Plain, ASCII-folded: 0 not known yet, 1 both texts ASCII, 2 not.
  std::uint8_t ascii_ = 0;
  std::vector<char32_t> needle_chars_;
};

// Search terms, most recent first.
struct FindHistory {
  std::vector<std::string> terms;
  std::size_t limit = kFindHistoryLimit;

  // Ignores an empty term; otherwise moves or inserts it to the front.
  void push(std::string_view term);
};

// Line indices the code editor marks.
class MarkedLines {
 public:
  // Whether the line was not marked before.
  bool insert(std::uint64_t line) { return lines_.insert(line).second; }
  // Whether the line was marked.
  bool remove(std::uint64_t line) { return lines_.erase(line) != 0; }
  [[nodiscard]] bool contains(std::uint64_t line) const { return lines_.contains(line); }
  [[nodiscard]] bool empty() const noexcept { return lines_.empty(); }
  [[nodiscard]] const std::set<std::uint64_t>& lines() const noexcept { return lines_; }

 private:
  std::set<std::uint64_t> lines_;
};

// The next marked line after `line`, wrapping to the first.
[[nodiscard]] std::optional<std::uint64_t> next_marked_line(const MarkedLines& lines, std::uint64_t line);
// The previous marked line before `line`, wrapping to the last.
[[nodiscard]] std::optional<std::uint64_t> prev_marked_line(const MarkedLines& lines, std::uint64_t line);

}  // namespace welmo_widgets::text_find
