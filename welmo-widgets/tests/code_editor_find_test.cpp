// The code editor's find bar: the match passes in every mode, the match
// list's cache key, stepping, select-all, replacing, and the bar's keys and
// rows driven through whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "welmo-testkit/demo_button.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/code_editor.hpp"
#include "welmo-widgets/text_find.hpp"

namespace code_editor_find_test {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace ce = welmo_widgets::code_editor;
namespace keys = welmo_core::keys;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Modifiers are filled by position: control first, then shift, then alt; the fourth slot stays
// zero in all the sets here.
constexpr keys::Modifiers kNone{0, 0, 0, 0};
constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kShift{0, 1, 0, 0};
constexpr keys::Modifiers kAlt{0, 0, 1, 0};

// Replaces the field's whole range, so nothing of an earlier query is left. It only changes the
// field: the match list follows at the next update_matches or the next drawn frame.
void set_query(ce::CodeEditorState& st, std::string_view q) {
  st.find_input.buffer.replace_range(0, st.find_input.buffer.len(), q);
}

// Builds a state whose match list is already filled without drawing any frame. The query and the
// options have to be set before update_matches, because they are part of what the search looks at.
ce::CodeEditorState searched(std::string_view text, std::string_view query, bool match_case, bool whole_word,
                             bool regex) {
  ce::CodeEditorState st = ce::CodeEditorState::with_text(text);
  set_query(st, query);
  st.match_case = match_case;
  st.whole_word = whole_word;
  st.use_regex = regex;
  // The first call on a fresh state has to report a new count, even for an empty query, whose list
  // stays empty.
  EXPECT_TRUE(st.update_matches());
  return st;
}

TEST(CodeEditorFindMatches, EveryModeTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string query;
    bool match_case, whole_word, regex;
    // Ranges are half-open byte offsets, start first: {2, 4} covers bytes 2 and 3.
    Ranges want;
  };
  // Each letter takes two bytes in UTF-8, so a match on one of them is two offsets long, and a
  // fold that knew only ASCII would miss the pair.
  const std::string e_acute = "\xC3\xA9", cap_e_acute = "\xC3\x89";
  // Matches do not overlap: in "aaaa" the search for "aa" goes on at 2 after {0, 2}, so {1, 3} is
  // never listed. For whole words the underscore counts as a letter, which leaves only 6 to 8 of
  // "ab_ab ab". In expressions ^ and $ hold at each line: "^a" also matches at byte 2, just after
  // the line feed.
  const std::vector<Case> cases = {
      {"empty query", "abc", "", false, false, false, {}},
      {"empty query, expression", "abc", "", false, false, true, {}},
      {"aa plain, any case", "aaaa", "aa", false, false, false, {{0, 2}, {2, 4}}},
      {"aa plain, case", "aaaa", "aa", true, false, false, {{0, 2}, {2, 4}}},
      {"aa expression, any case", "aaaa", "aa", false, false, true, {{0, 2}, {2, 4}}},
      {"aa expression, case", "aaaa", "aa", true, false, true, {{0, 2}, {2, 4}}},
      {"non-ASCII fold", e_acute + cap_e_acute, cap_e_acute, false, false, false, {{0, 2}, {2, 4}}},
      {"non-ASCII with case", e_acute + cap_e_acute, cap_e_acute, true, false, false, {{2, 4}}},
      {"ASCII fold", "Ab aB", "ab", false, false, false, {{0, 2}, {3, 5}}},
      {"whole word plain", "ab_ab ab", "ab", false, true, false, {{6, 8}}},
      {"whole word, case", "ab_ab ab", "ab", true, true, false, {{6, 8}}},
      {"whole word expression", "ab_ab ab", "ab", false, true, true, {{6, 8}}},
      {"line start", "a\na", "^a", false, false, true, {{0, 1}, {2, 3}}},
      {"line end", "ab\na", "a$", false, false, true, {{3, 4}}},
      {"no match", "xyz", "q", false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ce::CodeEditorState st = searched(c.text, c.query, c.match_case, c.whole_word, c.regex);
    EXPECT_EQ(st.matches, c.want);
  }
}

TEST(CodeEditorFindMatches, RecomputedOnlyWhenTheKeyChanges) {
  ce::CodeEditorState st = searched("a a a", "a", false, false, false);
  ASSERT_EQ(st.matches.size(), 3u);
  // The planted range lies outside the five-byte text, so no search could produce it; a new count
  // would drop it and the size would not be 4.
  st.matches.push_back({100, 101});  // survives while nothing changed
  EXPECT_FALSE(st.update_matches());
  EXPECT_EQ(st.matches.size(), 4u);

  // Taken out before the edit, so that the comparisons below see real matches and not an entry
  // carried along.
  st.matches.pop_back();
  // The text is now "aa a a", with the letter at bytes 0, 1, 3 and 5.
  st.buffer.replace_range(0, 0, "a");  // new revision
  EXPECT_TRUE(st.update_matches());
  EXPECT_EQ(st.matches, (Ranges{{0, 1}, {1, 2}, {3, 4}, {5, 6}}));

  // The text is the same, only the option differs: the two letters of "aa" touch each other and
  // drop out, leaving 3 and 5.
  st.whole_word = true;  // new options: "aa a a"
  EXPECT_TRUE(st.update_matches());
  EXPECT_EQ(st.matches, (Ranges{{3, 4}, {5, 6}}));

  set_query(st, "aa");  // new query
  EXPECT_TRUE(st.update_matches());
  EXPECT_EQ(st.matches, (Ranges{{0, 2}}));
  // whole_word is the only option on at this point, and it alone gives the value 2.
  EXPECT_EQ(st.find_option_bits(), 2);
}

// After an edit the finished match list follows it: the matches of the
// edited lines are found again, the later ones move with the text, and the
// list is what a new count of the new text finds. Random edits (typing,
// deleting, line breaks and pastes, undo) under each kind of query.
TEST(CodeEditorFindMatches, FollowEditsAsANewCountFinds) {
  struct Query {
    std::string text;
    bool match_case, whole_word, regex;
  };
  // The queries cover plain text with and without case, whole words, an expression that needs a
  // following bracket, both line anchors, all options at once, and a two-byte letter.
  const std::vector<Query> queries = {
      {"ab", true, false, false},     {"AB", false, false, false},   {"ab", false, true, false},
      {"\\w+\\(", true, false, true}, {"^a\\w*", false, false, true}, {"b$", true, false, true},
      {"a.b", true, true, true},      {"\xC3\xA9", false, false, false},
  };
  // The pieces are made of the letters the queries look for, so that edits often create, split or
  // join matches. Line breaks move the places where ^ and $ hold. The two-byte piece is the
  // capital of the last query's letter, so only case folding finds it.
  const std::vector<std::string> pieces = {"ab", "a", "b", "(", " ", "\n", "ab(\n", "\xC3\x89", "_", "xab b\n"};
  std::uint32_t seed = 5;
  // Returns a number from 0 to n - 1; n must not be zero. The unsigned multiplication wraps around
  // by definition, and the lowest eight bits are shifted out because in a generator of this kind
  // they repeat after few steps. Each call moves the shared seed on, so a draw added anywhere
  // changes all the later ones.
  const auto below = [&](std::size_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::size_t>((seed >> 8) % n);
  };
  for (const Query& q : queries) {
    std::string start;
    for (int i = 0; i < 60; ++i) start += pieces[below(pieces.size())];
    // One state lives through all 120 steps, so each update starts from the list the step before
    // left behind, and a wrong entry would be carried on.
    ce::CodeEditorState st = searched(start, q.text, q.match_case, q.whole_word, q.regex);
    for (int step = 0; step < 120; ++step) {
      auto& b = st.buffer;
      const std::uint64_t len = b.len();
      const std::uint64_t at = b.pos_at_line_col(below(b.line_count()), below(6));
      // Kind 0 inserts, 1 deletes, 2 replaces across a line break, and 3 undoes. The ends of the
      // ranges are cut at len, since the start may lie close to the end of the text.
      const std::size_t kind = below(4);
      if (kind == 0) {
        b.replace_range(at, at, pieces[below(pieces.size())]);
      } else if (kind == 1) {
        b.replace_range(at, std::min<std::uint64_t>(len, at + below(8)), "");
      } else if (kind == 2) {
        // The replacement has a line feed in its middle whatever pieces are drawn, so this kind
        // always adds a line break.
        b.replace_range(at, std::min<std::uint64_t>(len, at + below(4)), pieces[below(pieces.size())] + "\n" + pieces[below(pieces.size())]);
      } else {
        (void)b.undo();
      }
      (void)st.update_matches();
      // A list that is still being counted would be incomplete, and comparing it below would mean
      // nothing.
      EXPECT_FALSE(st.matches_counting);
      // A state without an earlier list has nothing to follow, so it has to search the whole text;
      // that makes it the reference.
      const ce::CodeEditorState fresh = searched(b.text(), q.text, q.match_case, q.whole_word, q.regex);
      // Stops at the first difference, because later steps would build on a list that is already
      // wrong.
      ASSERT_EQ(st.matches, fresh.matches) << q.text << " step " << step;
    }
  }
}

TEST(CodeEditorFindSteps, NextAndPreviousWrapAndStaleIndexIsTheLast) {
  ce::CodeEditorState st = searched("x x x", "x", false, false, false);
  ASSERT_EQ(st.matches.size(), 3u);
  // Index 2 is the last of three, so a step forward has to wrap to 0, and the step back from there
  // to 2 again.
  st.current_match = 2;
  ASSERT_TRUE(st.step_match(true));
  EXPECT_EQ(st.current_match, 0u);
  // A step selects the match it lands on: the anchor goes to its start and the cursor to its end.
  EXPECT_EQ(st.buffer.anchor(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(st.buffer.cursor(), 1u);
  ASSERT_TRUE(st.step_match(false));
  EXPECT_EQ(st.current_match, 2u);
  EXPECT_EQ(st.buffer.cursor(), 5u);

  // The text shrank under a later index: it counts as the last match.
  st.current_match = 40;
  // Index 40 is read as 2, the last of three matches. A step back from it therefore gives 1, and a
  // step forward wraps to 0.
  EXPECT_EQ(st.shown_match(), 2u);
  ASSERT_TRUE(st.step_match(false));
  EXPECT_EQ(st.current_match, 1u);
  st.current_match = 40;
  ASSERT_TRUE(st.step_match(true));
  EXPECT_EQ(st.current_match, 0u);

  // Without matches there is nowhere to go: both calls return false instead of working out an
  // index in an empty list.
  ce::CodeEditorState none = searched("abc", "q", false, false, false);
  EXPECT_FALSE(none.step_match(true));
  EXPECT_FALSE(none.select_all_matches());
}

TEST(CodeEditorFindSteps, SelectAllMakesExtraCursors) {
  ce::CodeEditorState st = searched("ab ab ab", "ab", true, false, false);
  ASSERT_TRUE(st.select_all_matches());
  EXPECT_EQ(st.buffer.anchor(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(st.buffer.cursor(), 2u);
  // The first match becomes the main selection and the others extra cursors, each written as
  // cursor, then anchor: the match from 3 to 5 is {5, 3}.
  EXPECT_EQ(st.extra_cursors, (std::vector<ce::ExtraCursor>{{5, 3}, {8, 6}}));
}

TEST(CodeEditorFindReplace, AllIsOneUndoStepAndOneReplacesTheShownMatch) {
  ce::CodeEditorState st = searched("a a a", "a", false, false, false);
  EXPECT_TRUE(st.replace_all_matches("bb"));
  EXPECT_EQ(st.buffer.text(), "bb bb bb");
  // Three replacements were made, yet a single undo has to bring the whole text back.
  ASSERT_TRUE(st.buffer.undo());
  EXPECT_EQ(st.buffer.text(), "a a a");

  // Literal text also in expression mode; a stale index replaces the last.
  ce::CodeEditorState one = searched("a a a", "a", false, false, true);
  one.current_match = 9;
  // Many expression languages read "$0" in a replacement as the matched text; here the two
  // characters go in as they are. Index 9 counts as the last match, so only the third letter is
  // replaced.
  EXPECT_TRUE(one.replace_match("$0"));
  EXPECT_EQ(one.buffer.text(), "a a $0");

  // The state itself refuses the change and returns false, so the rule holds for callers other
  // than the bar's buttons too.
  ce::CodeEditorState ro = searched("a a a", "a", false, false, false);
  ro.read_only = true;
  EXPECT_FALSE(ro.replace_match("b"));
  EXPECT_FALSE(ro.replace_all_matches("b"));
  EXPECT_EQ(ro.buffer.text(), "a a a");
}

// ---- the bar in whole frames ----

HarnessOptions fake_metrics() {
  HarnessOptions o;
  o.fake_measurer = true;
  return o;
}

// Keeps one harness and one editor state across frames, so that a test can change st directly and
// see the effect after the next frame. The response of the latest frame stays in last, for its id
// and focus.
struct Bar {
  explicit Bar(std::string_view text) : h(fake_metrics()), st(ce::CodeEditorState::with_text(text)) {}

  WidgetHarness h;
  ce::CodeEditorState st;
  welmo_core::context::Response last;

  // The returned closure points to this Bar and must not outlive it. Besides the editor it draws a
  // button, which gives the tests a second widget to move the focus to.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      welmo_layout::style::LayoutStyle box;
      box.mode = welmo_layout::style::LayoutMode::Column;
      box.width = welmo_layout::style::SizeSpec::px(700.0f);
      box.height = welmo_layout::style::SizeSpec::px(320.0f);
      c.begin_container("host", welmo_core::context::WidgetKind::Column, box, welmo_core::context::kInheritLayer);
      last = ce::code_editor(c, st, h.theme(), "ed", h.engine(), h.text_drawer());
      c.end_container();
      (void)welmo_testkit::demo_button(c, "other", h.engine());
    };
  }
  void frame() { h.frame(body()); }
  // The harness takes the event first and the frame then handles it. For kCharacter the code is
  // the letter, for kFunction the number of the key, so 3 is F3.
  void key(std::uint8_t kind, keys::Modifiers m = kNone, std::uint32_t code = 0) {
    h.key(kind, m, code);
    frame();
  }
  // Finds the first node whose text is equal to the one asked for, so "Replace" does not find
  // "Replace All". The result points into the context's nodes and should not be kept across a
  // frame.
  const Node* node_with_text(std::string_view text) const {
    const auto& arenas = h.ctx().arenas.arenas;
    for (const Node& n : h.ctx().nodes) {
      if (n.text.empty()) continue;
      // The text may lie in either of two arenas; the second is asked when the first gives
      // nothing.
      std::string_view t = arenas[0].resolve(n.text);
      if (t.empty()) t = arenas[1].resolve(n.text);
      if (t == text) return &n;
    }
    return nullptr;
  }
  bool has_text(std::string_view text) const { return node_with_text(text) != nullptr; }
  void click_text(std::string_view text) {
    const Node* n = node_with_text(text);
    ASSERT_NE(n, nullptr) << text;
    // The rectangle comes from an earlier frame and holds position, then size; the click goes to
    // its middle. A failed ASSERT leaves only this helper, and the calling test runs on.
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(n->id);
    ASSERT_NE(r, nullptr) << text;
    h.click(body(), r->rect[0] + r->rect[2] / 2, r->rect[1] + r->rect[3] / 2);
  }
  // Opens the bar from a focused editor with Ctrl+H.
  void open(std::string_view query) {
    // Frames have to be drawn before the click, which needs the editor's id and its rectangle from
    // an earlier frame.
    frame();
    frame();
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(last.id);
    ASSERT_NE(r, nullptr);
    h.click(body(), r->rect[0] + 80.0f, r->rect[1] + 20.0f);
    ASSERT_TRUE(last.has_focus);
    key(keys::kCharacter, kCtrl, 'h');
    ASSERT_TRUE(st.find_open);
    set_query(st, query);
    // The query was written into the state without any key press, so frames are needed for the
    // list, the counter and the clickable rectangles to catch up.
    frame();
    frame();
  }
};

TEST(CodeEditorFindBar, CounterFollowsTheMatches) {
  Bar b("abc abc abc");
  b.open("");
  EXPECT_TRUE(b.has_text("0 / 0"));
  set_query(b.st, "abc");
  b.frame();
  EXPECT_TRUE(b.has_text("1 / 3"));
  b.key(keys::kFunction, kNone, 3);
  EXPECT_EQ(b.st.current_match, 1u);
  // The step lands after the bar is drawn; the next frame shows it.
  b.frame();
  EXPECT_TRUE(b.has_text("2 / 3"));
  b.key(keys::kFunction, kShift, 3);
  b.key(keys::kFunction, kShift, 3);
  // From index 1 the two steps go to 0 and then wrap to 2, the match from 8 to 11.
  EXPECT_EQ(b.st.current_match, 2u);
  EXPECT_EQ(b.st.buffer.cursor(), 11u);
  // A stale index after the text shrank shows as the last.
  b.st.buffer.replace_range(0, 4, "");
  // The text is now "abc abc" while the index is still 2, so the counter has to show the second of
  // two.
  b.frame();
  EXPECT_TRUE(b.has_text("2 / 2"));
}

// A search that would take many frames' time runs a slice per frame: the
// matches arrive in order, the counter shows the count is going on, frames
// keep coming until it is done, and the list is the one a single pass gives.
TEST(CodeEditorFindBar, ALongCountIsSpreadOverFrames) {
  // Every start more than 256 letters before a "!" spends the whole step
  // budget and fails.
  std::string text;
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    text += "!\n";
  }
  // Neither the letters nor the line feed lets a match run past a "!", so each block can hold only
  // its own match, and the nested repetition makes the failing starts costly.
  const std::string pattern = "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z)*(a*)*!";
  Ranges whole;
  // A single pass outside the editor gives the list, and the order, that the sliced count is held
  // against.
  welmo_widgets::text_find::find_all_matches(text, pattern, false, false, whole);
  ASSERT_EQ(whole.size(), 3u);

  Bar b(text);
  b.st.use_regex = true;
  // One piece of work per frame, whatever the machine's speed.
  b.st.find_slice_nanos = 0;
  b.open(pattern);
  ASSERT_TRUE(b.st.matches_counting);
  // No input arrives during the count, so the editor has to ask for the next frame itself or the
  // count would stand still.
  EXPECT_TRUE(b.h.ctx().wants_another_frame);
  bool marked = false;
  // How many matches the first frames find is left open, so each possible counter is tried: "0 /
  // 0…", or "1 / 2…" with two found so far.
  for (std::uint64_t k = 0; k <= whole.size(); ++k) {
    if (b.has_text(std::to_string(k == 0 ? 0 : 1) + " / " + std::to_string(k) + "\xE2\x80\xA6")) marked = true;
  }
  EXPECT_TRUE(marked) << "the counter does not show that it is still counting";
  std::size_t seen = b.st.matches.size();
  int frames = 0;
  while (b.st.matches_counting) {
    b.frame();
    ASSERT_GE(b.st.matches.size(), seen);
    // Each partial list has to be the beginning of the full one: two matches found so far must be
    // the first two of whole.
    ASSERT_TRUE(std::equal(b.st.matches.begin(), b.st.matches.end(), whole.begin())) << "out of order";
    seen = b.st.matches.size();
    // Turns a count that never ends into a failure instead of a test that hangs.
    ASSERT_LT(++frames, 10000);
  }
  EXPECT_EQ(b.st.matches, whole);
  b.frame();
  EXPECT_TRUE(b.has_text("1 / 3"));
}

TEST(CodeEditorFindBar, UnchangedKeyKeepsTheListAcrossFrames) {
  Bar b("a a a");
  b.open("a");
  ASSERT_EQ(b.st.matches.size(), 3u);
  // Damages the list on purpose: if a frame with an unchanged key searched again, the third match
  // would come back.
  b.st.matches.pop_back();
  b.frame();
  EXPECT_EQ(b.st.matches.size(), 2u);
  // The text becomes "a a a a", and the match taken out above is found again along with the new
  // one.
  b.st.buffer.replace_range(5, 5, " a");
  b.frame();
  EXPECT_EQ(b.st.matches.size(), 4u);
}

TEST(CodeEditorFindBar, EscapeClosesWhicheverWidgetHoldsTheFocus) {
  for (const bool move_focus : {false, true}) {
    SCOPED_TRACE(move_focus ? "focus on another widget" : "focus in the editor");
    Bar b("abc");
    b.open("b");
    ASSERT_EQ(b.st.matches.size(), 1u);
    if (move_focus) {
      b.click_text("other");
      // Makes sure the focus has really left the editor, otherwise both rounds would test the same
      // case.
      ASSERT_FALSE(b.last.has_focus);
    }
    b.key(keys::kEscape);
    EXPECT_FALSE(b.st.find_open);
    EXPECT_FALSE(b.st.replace_open);
    EXPECT_TRUE(b.st.matches.empty());
    // With the list emptied, a bar still being drawn would show "0 / 0", so its absence shows that
    // the bar is gone.
    EXPECT_FALSE(b.has_text("0 / 0"));
  }
  // A modified Escape is not the bar's.
  Bar m("abc");
  m.open("b");
  m.key(keys::kEscape, kShift);
  EXPECT_TRUE(m.st.find_open);
  Bar back("abc");
  back.open("b");
  back.key(keys::kBrowserBack);
  EXPECT_FALSE(back.st.find_open);
}

TEST(CodeEditorFindBar, ButtonsTogglesAndReplaceRow) {
  Bar b("a A a");
  b.open("a");
  EXPECT_EQ(b.st.matches.size(), 3u);
  b.click_text("Aa");
  EXPECT_TRUE(b.st.match_case);
  // The click only flips the option; the list is compared after a further frame. With case on, "A"
  // drops out and two of three remain.
  b.frame();
  EXPECT_EQ(b.st.matches.size(), 2u);
  b.click_text("Aa");
  EXPECT_FALSE(b.st.match_case);
  b.frame();

  b.click_text("Next");
  EXPECT_EQ(b.st.current_match, 1u);
  b.click_text("Prev");
  EXPECT_EQ(b.st.current_match, 0u);

  b.st.replace_input.buffer.replace_range(0, 0, "bb");
  b.click_text("Replace All");
  // Case is off again, so "A" is replaced as well. The new text holds no "a", which is why the
  // counter then falls to "0 / 0".
  EXPECT_EQ(b.st.buffer.text(), "bb bb bb");
  b.frame();
  EXPECT_TRUE(b.has_text("0 / 0"));
  b.click_text("Close");
  EXPECT_FALSE(b.st.find_open);

  // Read-only: no replace row, nothing replaced.
  Bar ro("a a");
  // Set before the bar opens: Ctrl+H still opens the find row and matches are counted, only the
  // replace row is left out.
  ro.st.read_only = true;
  ro.open("a");
  EXPECT_EQ(ro.st.matches.size(), 2u);
  EXPECT_FALSE(ro.has_text("Replace"));
  EXPECT_FALSE(ro.has_text("Replace All"));
  EXPECT_EQ(ro.st.buffer.text(), "a a");
}

TEST(CodeEditorFindBar, EnterInTheFindFieldStepsAndAltEnterSelectsAll) {
  Bar b("ab ab ab");
  b.open("ab");
  // Texts are compared whole, so the editor's own "ab ab ab" cannot be taken for the field.
  b.click_text("ab");  // the find field's text node
  b.key(keys::kEnter);
  EXPECT_EQ(b.st.current_match, 1u);
  b.key(keys::kEnter, kShift);
  EXPECT_EQ(b.st.current_match, 0u);
  b.key(keys::kEnter, kAlt);
  // Three matches make one main selection and two extra cursors, and the focus ends in the editor,
  // where typing reaches them.
  EXPECT_EQ(b.st.extra_cursors.size(), 2u);
  EXPECT_TRUE(b.last.has_focus);
}

}  // namespace code_editor_find_test
