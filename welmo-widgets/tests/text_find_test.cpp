#include "welmo-widgets/text_find.hpp"

#include <gtest/gtest.h>

#include "oslayer/utf8.hpp"

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace text_find_test {

namespace tf = welmo_widgets::text_find;
using Ranges = std::vector<tf::MatchRange>;

// The end of the first alternative that matches at `pos`, with one step
// counter for the position, as the search runs it (anchors aside).
std::optional<std::size_t> match_end(std::string_view pattern, std::string_view subject, bool case_sensitive,
                                     std::size_t pos = 0) {
  const tf::FindPattern compiled = tf::regex_compile(pattern);
  std::uint32_t steps = 0;
  for (const tf::PatternSequence& alternative : compiled.alternatives) {
    const tf::NodeMatch m = tf::regex_match(alternative, 0, subject, pos, case_sensitive, steps);
    if (m.matched) return m.end;
  }
  return std::nullopt;
}

TEST(FindDialect, MatchAtStart) {
  const std::string a300(300, 'a');
  struct Case {
    std::string_view pattern;
    std::string_view subject;
    bool case_sensitive;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      // Groups commit to their first alternative that matches.
      {"(a|ab)c", "abc", true, std::nullopt},
      {"(ab|a)c", "abc", true, 3},
      {"a*", a300, true, 255},
      {"a+", a300, true, 256},
      {"a*", "b", true, 0},
      {"a+", "b", true, std::nullopt},
      {"x?y", "y", true, 1},
      {"x?y", "xy", true, 2},
      {".", "\n", true, std::nullopt},
      {".", "\xC3\xA9", true, 2},
      {"\\s", "\n", true, std::nullopt},
      {"\\s", "\t", true, 1},
      {"\\s", "\xE3\x80\x80", true, 3},  // ideographic space
      {"[^x]", "\n", true, std::nullopt},
      {"[^x]", "y", true, 1},
      {"[^x]", "x", true, std::nullopt},
      {"\\d", "\xD9\xA3", true, std::nullopt},  // Arabic-Indic three
      {"\\w", "\xD9\xA3", true, 2},
      {"\\d", "7", true, 1},
      {"\\w", "_", true, 1},
      {"\\w", "-", true, std::nullopt},
      {"[z-a]", "m", true, 1},
      {"[a-]", "a", true, 1},
      {"[a-]", "-", true, 1},
      {"[]", "a", true, std::nullopt},
      {"[]", "]", true, std::nullopt},
      {"[^]", "q", true, 1},
      {"[^]", "\n", true, std::nullopt},
      {"[\\d]", "d", true, 1},  // no class shorthands inside brackets
      {"[\\d]", "5", true, std::nullopt},
      {"[\\]]", "]", true, 1},
      {"[ab", "b", true, 1},  // an unclosed class runs to the end
      {"(a", "a", true, 1},   // so does an unclosed group
      {"\\n", "n", true, 1},
      {"\\n", "\n", true, std::nullopt},
      {"\\.", "x", true, std::nullopt},
      {"\\.", ".", true, 1},
      {"a\\", "a\\", true, 2},
      {")", ")", true, 1},
      {"*", "*", true, 1},
      {"{}", "{}", true, 2},
      {"a**", "aa*", true, 3},
      {"a*?", "aa?", true, 3},
      {"k", "\xE2\x84\xAA", false, 3},  // Kelvin sign lowers to k
      {"k", "\xE2\x84\xAA", true, std::nullopt},
      {"\xC3\xA9", "\xC3\xA9", true, 2},
      {"\xC3\xA9", "\xC3\x89", false, 2},
      {"\xC3\xA9", "\xC3\x89", true, std::nullopt},
      {"[A-Z]", "q", false, 1},
      {"[a-z]", "Q", false, 1},
      {"[a-z]", "Q", true, std::nullopt},
      // Z-a folds to z-a, which holds nothing; case-sensitive it holds _.
      {"[Z-a]", "_", false, std::nullopt},
      {"[Z-a]", "_", true, 1},
      {"[\xC4\xB0]", "I", false, std::nullopt},  // İ lowers to i + dot: not i
      {"[\xC4\xB0-\xC4\xB0]", "i", false, 1},      // in ranges only the first char counts
      {"a|", "b", true, 0},
      {"", "abc", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_end(c.pattern, c.subject, c.case_sensitive), c.end)
        << "pattern " << c.pattern << " on " << c.subject << (c.case_sensitive ? " (case)" : "");
  }
}

TEST(FindDialect, CompileAnchorsAndStructure) {
  struct Case {
    std::string_view pattern;
    bool start;
    bool end;
    std::size_t alternatives;
    std::size_t first_items;
  };
  const Case cases[] = {
      {"", false, false, 1, 0},    {"^", true, false, 1, 0},    {"$", false, true, 1, 0},
      {"^$", true, true, 1, 0},    {"a\\$", false, false, 1, 2}, {"^a|b$", true, true, 2, 1},
      {"a|b|", false, false, 3, 1}, {"(a|b)c", false, false, 1, 2}, {"x$y", false, false, 1, 3},
  };
  for (const Case& c : cases) {
    const tf::FindPattern p = tf::regex_compile(c.pattern);
    EXPECT_EQ(p.anchored_start, c.start) << c.pattern;
    EXPECT_EQ(p.anchored_end, c.end) << c.pattern;
    ASSERT_EQ(p.alternatives.size(), c.alternatives) << c.pattern;
    EXPECT_EQ(p.alternatives[0].size(), c.first_items) << c.pattern;
  }
  const tf::FindPattern group = tf::regex_compile("(a|bc)+d");
  ASSERT_EQ(group.alternatives[0].size(), 2u);
  const tf::PatternItem& g = group.alternatives[0][0];
  EXPECT_EQ(g.node.kind, tf::NodeKind::Group);
  EXPECT_EQ(g.repeat, tf::Repeat::Plus);
  EXPECT_EQ(g.node.alternatives.size(), 2u);

  const tf::FindPattern cls = tf::regex_compile("[^z-ab\\-]");
  const tf::PatternNode& n = cls.alternatives[0][0].node;
  EXPECT_TRUE(n.negated);
  EXPECT_EQ(n.ranges, (std::vector<tf::ClassRange>{{U'a', U'z'}}));
  EXPECT_EQ(n.chars, (std::vector<char32_t>{U'b', U'-'}));

  Ranges out;
  tf::find_all_matches("x a$ y", "a\\$", true, false, out);
  EXPECT_EQ(out, (Ranges{{2, 4}}));
}

// The first alternative's backtracking uses up the position's budget, so the
// second fails there too; closer to the end the budget suffices and the
// second alternative matches.
TEST(FindDialect, StepBudgetFailsOnePositionOnly) {
  const std::string text = std::string(40, 'a') + "b";
  const tf::FindPattern p = tf::regex_compile("a*a*a*c|a");
  std::uint32_t steps = 0;
  EXPECT_FALSE(tf::regex_match(p.alternatives[0], 0, text, 0, true, steps).matched);
  EXPECT_GT(steps, tf::kMatchStepBudget);
  EXPECT_FALSE(tf::regex_match(p.alternatives[1], 0, text, 0, true, steps).matched);

  Ranges out;
  tf::find_all_matches(text, "a*a*a*c|a", true, false, out);
  ASSERT_FALSE(out.empty());
  EXPECT_GT(out.front().first, 0u);
  EXPECT_LT(out.front().first, 39u);
  for (const tf::MatchRange& r : out) EXPECT_EQ(r.second, r.first + 1);
  EXPECT_EQ(out.back(), (tf::MatchRange{39, 40}));
}

TEST(FindDialect, DeeplyNestedPatternsCompileAndSearch) {
  const std::string open(100000, '(');
  for (const std::string& pattern : {open + "a", "x|" + open + "a" + std::string(100000, ')')}) {
    const tf::FindPattern p = tf::regex_compile(pattern);
    std::size_t depth = 0;
    const tf::PatternSequence* seq = &p.alternatives.back();
    while (!seq->empty() && seq->front().node.kind == tf::NodeKind::Group) {
      seq = &seq->front().node.alternatives[0];
      ++depth;
    }
    EXPECT_EQ(depth, 100000u);
    Ranges out;
    tf::find_all_matches("a xa", p, true, false, out);
    // Reaching the `a` takes more node attempts than one position allows.
    const Ranges want = p.alternatives.size() == 2 ? Ranges{{2, 3}} : Ranges{};
    EXPECT_EQ(out, want);
    tf::FindPattern moved = tf::regex_compile("b");
    moved = tf::regex_compile(pattern);
    EXPECT_EQ(moved.alternatives.size(), p.alternatives.size());
  }
}

TEST(FindDialect, ClassRangeCursorResumes) {
  const std::vector<tf::ClassRange> ranges = {{U'a', U'c'}, {U'x', U'z'}, {U'b', U'y'}};
  tf::ClassRangeCursor cursor{ranges, 0};
  EXPECT_TRUE(tf::class_ranges_contain(cursor, true, U'y'));
  EXPECT_EQ(cursor.at, 2u);
  EXPECT_TRUE(tf::class_ranges_contain(cursor, true, U'y'));
  EXPECT_EQ(cursor.at, 3u);
  EXPECT_FALSE(tf::class_ranges_contain(cursor, true, U'y'));
  tf::ClassRangeCursor empty{{}, 0};
  EXPECT_FALSE(tf::class_ranges_contain(empty, false, U'a'));
  const std::vector<tf::ClassRange> upper = {{U'A', U'Z'}};
  tf::ClassRangeCursor q{upper, 0};
  EXPECT_TRUE(tf::class_ranges_contain(q, false, U'q'));
}

TEST(FindAll, ExpressionAndPlainModes) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view pattern;
    bool expression;
    bool match_case;
    bool whole_word;
    Ranges want;
  };
  const Case cases[] = {
      {"pairs", "abab", "ab", true, false, false, {{0, 2}, {2, 4}}},
      {"singles", "aaaa", "a", true, false, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"no overlap expr", "aaaa", "aa", true, false, false, {{0, 2}, {2, 4}}},
      {"no overlap plain", "aaaa", "aa", false, true, false, {{0, 2}, {2, 4}}},
      {"no overlap fold", "aaaa", "AA", false, false, false, {{0, 2}, {2, 4}}},
      {"no overlap unicode", "\xC3\xA9" "aaaa", "AA", false, false, false, {{2, 4}, {4, 6}}},
      {"never empty", "baa", "a*", true, false, false, {{1, 3}}},
      {"empty pattern", "abc", "", true, false, false, {}},
      {"empty needle", "abc", "", false, false, false, {}},
      {"start anchor", "a\na", "^a", true, false, false, {{0, 1}, {2, 3}}},
      {"end anchor", "ab\na", "a$", true, false, false, {{3, 4}}},
      {"whole word concat", "concat cat_2", "cat", true, false, true, {}},
      {"whole word found", "a cat.", "cat", true, false, true, {{2, 5}}},
      {"whole word expr", "ab_ab ab", "ab", true, false, true, {{6, 8}}},
      {"whole word plain", "ab_ab ab", "ab", false, false, true, {{6, 8}}},
      {"whole word unicode", "\xC3\xA9" "ab ab", "ab", false, true, true, {{5, 7}}},
      {"fold e acute", "\xC3\x89t\xC3\xA9", "\xC3\xA9", false, false, false, {{0, 2}, {3, 5}}},
      {"case e acute", "\xC3\x89t\xC3\xA9", "\xC3\xA9", false, true, false, {{3, 5}}},
      {"sharp s", "STRASSE stra\xC3\x9F" "e", "\xC3\x9F", false, false, false, {{12, 14}}},
      {"kelvin plain", "\xE2\x84\xAA" "k", "K", false, false, false, {{0, 3}, {3, 4}}},
      {"case plain", "Abab", "ab", false, true, false, {{2, 4}}},
      {"fold plain", "Abab", "aB", false, false, false, {{0, 2}, {2, 4}}},
  };
  for (const Case& c : cases) {
    Ranges out;
    if (c.expression) {
      tf::find_all_matches(c.text, c.pattern, c.match_case, c.whole_word, out);
    } else {
      tf::find_all_plain(c.text, c.pattern, c.match_case, c.whole_word, out);
    }
    EXPECT_EQ(out, c.want) << c.name;
  }
  Ranges out = {{7, 8}};
  tf::find_all_matches("ab", "b", true, false, out);
  EXPECT_EQ(out, (Ranges{{7, 8}, {1, 2}})) << "appends";
}

// The find-all walk exactly as the dialect's search is told, position by
// position with a fresh step counter and no shortcut.
Ranges reference_matches(std::string_view text, std::string_view pattern, bool match_case, bool whole_word) {
  const tf::FindPattern compiled = tf::regex_compile(pattern);
  const auto word_near = [&](std::size_t at, bool before) {
    if (before ? at == 0 : at >= text.size()) return false;
    std::size_t p = at;
    const char32_t c = before ? oslayer::utf8::prev(text, p) : oslayer::utf8::next(text, p);
    return tf::is_word_char(c);
  };
  Ranges out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    if (compiled.anchored_start && pos != 0 && text[pos - 1] != '\n') {
      if (pos == text.size()) break;
      oslayer::utf8::next(text, pos);
      continue;
    }
    std::uint32_t steps = 0;
    std::optional<std::size_t> accepted;
    for (const tf::PatternSequence& alternative : compiled.alternatives) {
      const tf::NodeMatch m = tf::regex_match(alternative, 0, text, pos, match_case, steps);
      if (!m.matched || m.end <= pos) continue;
      if (compiled.anchored_end && m.end != text.size() && text[m.end] != '\n') continue;
      if (whole_word && (word_near(pos, true) || word_near(m.end, false))) continue;
      accepted = m.end;
      break;
    }
    if (accepted) {
      out.emplace_back(pos, *accepted);
      pos = *accepted;
      continue;
    }
    if (pos == text.size()) break;
    oslayer::utf8::next(text, pos);
  }
  return out;
}

// The find-all pass skips starts that cannot match and the rest of a run
// that failed; on random patterns and texts it finds exactly what the plain
// walk finds, whole or cut into pieces of any budget, and so does the plain
// search run in pieces.
TEST(FindAll, ShortcutsAndPiecesFindWhatTheWalkFinds) {
  const std::vector<std::string_view> atoms = {"a", "b", "\\w", "\\d", "\\s", ".", "[a-c]", "[^a]", "(a|bc)",
                                               "(\\w|\\()", "(a*)", "\\(", "\xC3\xA9", "K", "_", "x"};
  const std::vector<std::string_view> repeats = {"", "", "*", "+", "?"};
  const std::vector<std::string_view> bits = {"a", "b", "c", "ab", "aaa", " ", "\n", "(", "_x1", "\xC3\xA9",
                                              "\xC3\x89", "\xE2\x84\xAA", "k", "A", "9", "\xF0", "bc("};
  std::uint32_t seed = 7;
  const auto below = [&](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 400; ++round) {
    std::string pattern = below(6) == 0 ? "^" : "";
    for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
      pattern += atoms[below(atoms.size())];
      pattern += repeats[below(repeats.size())];
    }
    if (below(8) == 0) pattern += "|b";
    if (below(6) == 0) pattern += "$";
    std::string text;
    for (std::size_t i = 0, n = below(60); i < n; ++i) text += bits[below(bits.size())];
    const bool match_case = below(2) == 0;
    const bool whole_word = below(4) == 0;
    const Ranges want = reference_matches(text, pattern, match_case, whole_word);
    Ranges got;
    tf::find_all_matches(text, pattern, match_case, whole_word, got);
    ASSERT_EQ(got, want) << "pattern " << pattern << " text " << text;
    for (const bool expression : {true, false}) {
      Ranges whole;
      if (expression) {
        whole = want;
      } else {
        tf::find_all_plain(text, pattern, match_case, whole_word, whole);
      }
      tf::FindAllPass pass(pattern, expression, match_case, whole_word);
      Ranges pieces;
      const std::uint64_t budget = 1 + below(20);
      int runs = 0;
      while (!pass.run(text, budget, pieces)) ASSERT_LT(++runs, 100000);
      EXPECT_TRUE(pass.done());
      ASSERT_EQ(pieces, whole) << "pattern " << pattern << " text " << text << " budget " << budget;
    }
  }
}

// Where the run shortcut must not apply: a run longer than the repetition
// can take (the match begins inside it), and a pattern whose attempts can
// run out of steps (a later start inside the run, with fewer choices,
// matches).
TEST(FindAll, RunShortcutKeepsTheWalksAnswers) {
  const std::string a300(300, 'a');
  struct Case {
    std::string pattern;
    std::string text;
  };
  const Case cases[] = {
      {"a+b", a300 + "b"},
      {"a*b", a300 + "b"},
      {"a+b", std::string(256, 'a') + "b"},
      {"a*b", std::string(255, 'a') + "b"},
      {"a+.*.*.*y", std::string(24, 'a') + std::string(24, 'b') + "y"},
      {"\\w+\\(", "compute_hash(x) + " + a300 + "(" + " end"},
  };
  for (const Case& c : cases) {
    Ranges got;
    tf::find_all_matches(c.text, c.pattern, true, false, got);
    const Ranges want = reference_matches(c.text, c.pattern, true, false);
    EXPECT_FALSE(want.empty()) << c.pattern;
    EXPECT_EQ(got, want) << c.pattern;
  }
}

// A pattern that exhausts its step budget at every position runs in pieces
// of bounded work, each going on where the last one stopped. The closing
// `!` lets every start of the run begin a string of the pattern, so each
// one is tried.
TEST(FindAll, APathologicalPassRunsInBoundedPieces) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "abcdefghijklmnopqrstuvwxyz";
  text += "!";
  const std::string pattern = "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z)*(a*)*!";
  tf::FindAllPass pass(pattern, true, true, false);
  Ranges out;
  std::size_t last = 0;
  int runs = 0;
  while (!pass.run(text, 20000, out)) {
    ASSERT_GT(pass.position(), last) << "a run made no headway";
    // One position costs at most the step budget and its run.
    ASSERT_LE(pass.position() - last, 20000u);
    last = pass.position();
    ++runs;
  }
  EXPECT_GT(runs, 10);
  EXPECT_EQ(out, reference_matches(text, pattern, true, false));
}

// Starts from which no string of the pattern begins are passed over
// without a try: the same pathological pattern over text without a `!` is
// done in one small piece, where trying each start would spend the whole
// step budget on every one.
TEST(FindAll, StartsThatBeginNoStringOfThePatternAreNotTried) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "abcdefghijklmnopqrstuvwxyz\n";
  const std::string pattern = "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z)*(a*)*!";
  for (const bool match_case : {true, false}) {
    tf::FindAllPass pass(pattern, true, match_case, false);
    Ranges out;
    EXPECT_TRUE(pass.run(text, 4096, out)) << match_case;
    EXPECT_TRUE(out.empty());
  }
}

// Lines far longer than the piece the filter looks at in one go, with
// matches on both sides of its ends, anchored and not, some reaching past a
// piece's end and some next to non-ASCII text, find what the walk finds.
TEST(FindAll, LongLinesFindWhatTheWalkFinds) {
  std::string text;
  std::uint32_t seed = 11;
  const auto below = [&](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  const std::vector<std::string_view> words = {"call(", "x", " ", "Name", "\xC3\xA9(", "a_b(", "((", "zz", "A"};
  while (text.size() < 300000) {
    text += words[below(words.size())];
    if (below(40000) == 0) text += "\n";
  }
  text += "\nlast x";
  for (const std::string_view pattern : {"\\w+\\(", "[A-Z][a-z]+", "x$", "^\\w+", "z+|\\(+", "(a|\\w)_b\\(?"}) {
    Ranges got;
    tf::find_all_matches(text, pattern, true, false, got);
    EXPECT_EQ(got, reference_matches(text, pattern, true, false)) << pattern;
    tf::FindAllPass pass(pattern, true, true, false);
    Ranges pieces;
    int runs = 0;
    while (!pass.run(text, 3000, pieces)) ASSERT_LT(++runs, 1000000);
    EXPECT_EQ(pieces, got) << pattern;
  }
}

TEST(FindHistory, PushRules) {
  tf::FindHistory h;
  h.push("one");
  h.push("two");
  h.push("three");
  h.push("");
  EXPECT_EQ(h.terms, (std::vector<std::string>{"three", "two", "one"}));
  h.push("two");
  EXPECT_EQ(h.terms, (std::vector<std::string>{"two", "three", "one"}));
  for (int i = 0; i < 30; ++i) h.push("t" + std::to_string(i));
  EXPECT_EQ(h.terms.size(), tf::kFindHistoryLimit);
  EXPECT_EQ(h.terms.front(), "t29");
}

TEST(MarkedLines, NavigationWraps) {
  tf::MarkedLines marks;
  EXPECT_EQ(tf::next_marked_line(marks, 0), std::nullopt);
  EXPECT_EQ(tf::prev_marked_line(marks, 0), std::nullopt);
  EXPECT_TRUE(marks.insert(3));
  EXPECT_TRUE(marks.insert(9));
  EXPECT_FALSE(marks.insert(9));
  EXPECT_EQ(tf::prev_marked_line(marks, 0), 9u);
  EXPECT_EQ(tf::next_marked_line(marks, 9), 3u);
  EXPECT_EQ(tf::next_marked_line(marks, 3), 9u);
  EXPECT_EQ(tf::prev_marked_line(marks, 9), 3u);
  EXPECT_EQ(tf::prev_marked_line(marks, 5), 3u);
  EXPECT_TRUE(marks.remove(3));
  EXPECT_FALSE(marks.remove(3));
  EXPECT_FALSE(marks.contains(3));
  EXPECT_EQ(tf::next_marked_line(marks, 9), 9u);
}

}  // namespace text_find_test
