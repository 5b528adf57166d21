// The code editor widget driven through whole frames: geometry, focus,
// typing and key commands, pointer selection and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "welmo-testkit/demo_button.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace code_editor_widget_test {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace ce = welmo_widgets::code_editor;
namespace keys = welmo_core::keys;
using welmo_widgets::syntax::SyntaxLanguage;

// The fields are control, shift, alt and meta, in that order.
constexpr keys::Modifiers kNone{0, 0, 0, 0};
constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kShift{0, 1, 0, 0};
constexpr keys::Modifiers kAlt{0, 0, 1, 0};
constexpr keys::Modifiers kCtrlShift{1, 1, 0, 0};
constexpr keys::Modifiers kShiftAlt{0, 1, 1, 0};
constexpr keys::Modifiers kMeta{0, 0, 0, 1};
// A key no binding uses: pressing it only sets the held modifiers.
constexpr std::uint32_t kIdleCode = 0xE0F0;

// No line feed follows the last line, so n gives exactly n lines; a trailing one would add an
// empty line and shift every count based on it.
std::string numbered_lines(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    t += "line ";
    t += std::to_string(i);
    if (i + 1 < n) t += '\n';
  }
  return t;
}

// Reduced motion switches off the scrolling that goes on after a wheel turn or a drag, which makes
// row counts exact.
HarnessOptions fake_metrics(bool reduced = false) {
  HarnessOptions o;
  o.fake_measurer = true;
  o.reduced_motion = reduced;
  return o;
}

// One editor in a fixed box, with the fake 7-px-per-byte metrics, and a
// button after it to take the focus.
struct Editor {
  explicit Editor(std::string_view text = "", HarnessOptions o = fake_metrics())
      : h(o), st(ce::CodeEditorState::with_text(text)) {}

  WidgetHarness h;
  ce::CodeEditorState st;
  // The response from the latest frame. Its id is what geo() looks up, so it means nothing before
  // the first frame.
  welmo_core::context::Response last;
  float width = 600.0f;
  float height = 300.0f;
  // Counts frames, not edits, that reported a change; tests compare it before and after an input
  // or reset it to 0.
  int activated_frames = 0;

  // The returned function holds a pointer to this Editor and reads its fields on every call, so
  // changes to st, width or height show from the next frame on. It must not outlive the Editor or
  // be used after a copy.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      welmo_layout::style::LayoutStyle box;
      box.mode = welmo_layout::style::LayoutMode::Column;
      box.width = welmo_layout::style::SizeSpec::px(width);
      box.height = welmo_layout::style::SizeSpec::px(height);
      c.begin_container("host", welmo_core::context::WidgetKind::Column, box, welmo_core::context::kInheritLayer);
      last = ce::code_editor(c, st, h.theme(), "ed", h.engine(), h.text_drawer());
      c.end_container();
      (void)welmo_testkit::demo_button(c, "next", h.engine());
      // Counted here rather than in frame(), because click, drag and advance run the body
      // themselves and would otherwise be missed.
      if (last.activated) ++activated_frames;
    };
  }
  void frame() { h.frame(body()); }
  ce::EditorGeometry geo() {
    // The rectangle comes from an earlier layout, which is why tests run frames before asking for
    // geometry. If it is missing, the test is marked failed and empty geometry is returned in
    // place of a null access.
    const welmo_core::context::NodeRect* r = h.ctx().prev_rect_of(last.id);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return {};
    return ce::editor_geometry(st, h.theme(), r->rect[0], r->rect[1], r->rect[2], r->rect[3]);
  }
  // Point inside the text area on visual row `row` (counted from the top of
  // the view) at text x.
  std::array<float, 2> at(std::uint64_t row, float x) {
    // Half a row is added so that the point falls in the middle of the row and not on a border:
    // row 2 gives 2.5 line heights below the top.
    const ce::EditorGeometry g = geo();
    return {g.text_left + x, g.y + (static_cast<float>(row) + 0.5f) * g.line_height};
  }
  void click(std::array<float, 2> p) { h.click(body(), p[0], p[1]); }
  // Pointer calls take no modifiers, so they are set by this key event beforehand and stay held
  // for the clicks and drags that follow.
  void hold(keys::Modifiers m) { h.key(keys::kKeyCode, m, kIdleCode); }
  // Lays out, focuses the body by a click and puts the caret at `cursor`.
  void focus(std::uint64_t cursor, std::optional<std::uint64_t> anchor = std::nullopt) {
    frame();
    frame();
    click(at(0, 1.0f));
    // A failed assertion here leaves only this helper; the calling test goes on with its next
    // line.
    ASSERT_TRUE(last.has_focus);
    // Done after the click, since the click places the caret itself. The anchor follows last, so a
    // requested selection is not lost to the caret move.
    st.buffer.set_cursor(cursor, false);
    st.buffer.set_anchor(anchor);
  }
  // The harness only queues the event; the frame that follows lets the editor handle it, so a test
  // can check the state right away.
  void key(std::uint8_t kind, keys::Modifiers m = kNone, std::uint32_t code = 0) {
    h.key(kind, m, code);
    frame();
  }
  // Sends a shortcut as a character event. Some shortcuts in these tests use the separate letter
  // kinds such as kLetterC instead, and those go through key().
  void letter(char c, keys::Modifiers m = kCtrl) { key(keys::kCharacter, m, static_cast<std::uint32_t>(c)); }
  // Sends text input, which is what inserts characters, and not a key event.
  void type(std::string_view s) {
    h.type(s);
    frame();
  }
  std::string text() const { return st.buffer.text(); }
};

// ---- geometry and focus ----

TEST(CodeEditorGeometry, GutterRowsMinimapAndVisibleRows) {
  Editor e;
  e.frame();
  e.frame();
  // An empty text still has one row, so there is a place for the caret.
  EXPECT_EQ(e.st.rows.size(), 1u);
  EXPECT_FLOAT_EQ(e.geo().gutter, 44.0f);

  ce::CodeEditorState big = ce::CodeEditorState::with_text(numbered_lines(10000));
  // 10000 lines need five digits: 5 * 8.5 + 24 = 66.5. The one-line editor above gets 44, more
  // than the 32.5 this sum gives for one digit.
  EXPECT_FLOAT_EQ(ce::gutter_width(big), 5 * 8.5f + 24.0f);
  big.folds.push_back({1, 3, false});
  // One foldable range, even an open one, adds 12 px for the fold marks.
  EXPECT_FLOAT_EQ(ce::gutter_width(big), 12.0f + 5 * 8.5f + 24.0f);
  big.show_line_numbers = false;
  // Hiding the line numbers removes the whole gutter, the fold column included.
  EXPECT_FLOAT_EQ(ce::gutter_width(big), 0.0f);

  ce::CodeEditorState m = ce::CodeEditorState::with_text("x");
  m.show_minimap = true;
  const auto& theme = e.h.theme();
  // The minimap needs more than 240 px of width, so the two checks sit on either side of that
  // limit.
  EXPECT_FALSE(ce::editor_geometry(m, theme, 0, 0, 240, 300).minimap);
  EXPECT_TRUE(ce::editor_geometry(m, theme, 0, 0, 241, 300).minimap);
  m.show_minimap = false;
  EXPECT_FALSE(ce::editor_geometry(m, theme, 0, 0, 500, 300).minimap);

  const float lh = ce::editor_geometry(m, theme, 0, 0, 500, 300).line_height;
  // 14 px of the height are not available for rows. Heights of one line and half a line therefore
  // leave room for no full row, and the count is then 8 instead of 0.
  EXPECT_EQ(ce::editor_geometry(m, theme, 0, 0, 500, lh).visible_rows, 8u);
  EXPECT_EQ(ce::editor_geometry(m, theme, 0, 0, 500, lh / 2).visible_rows, 8u);
  // After the 14 px are taken off, 3.5 rows remain and the partial one is not counted.
  EXPECT_EQ(ce::editor_geometry(m, theme, 0, 0, 500, 14.0f + 3.5f * lh).visible_rows, 3u);
}

TEST(CodeEditorFocus, TabKeepsTheFocusAndIndents) {
  Editor e("ab");
  e.focus(0);
  e.key(keys::kTab);
  EXPECT_TRUE(e.last.has_focus);
  EXPECT_EQ(e.text(), "    ab");
  // The second Tab would fail to indent if the first had moved the focus on to the button.
  e.key(keys::kTab);
  EXPECT_TRUE(e.last.has_focus);
  EXPECT_EQ(e.text(), "        ab");

  // Read-only: Tab moves on, nothing is indented.
  Editor r("ab");
  // An editor that cannot indent lets Tab through to focus traversal, so a locked one does not
  // trap the keyboard.
  r.st.read_only = true;
  r.focus(0);
  r.key(keys::kTab);
  EXPECT_FALSE(r.last.has_focus);
  EXPECT_EQ(r.text(), "ab");
}

TEST(CodeEditorFocus, FindShortcutsAndReadOnlyReplaceRow) {
  Editor e("abc");
  e.focus(0);
  e.letter('h');
  EXPECT_TRUE(e.st.find_open);
  EXPECT_TRUE(e.st.replace_open);

  Editor r("abc");
  r.st.read_only = true;
  r.focus(0);
  // Meta works like control for this shortcut.
  r.letter('f', kMeta);
  EXPECT_TRUE(r.st.find_open);
  // Closed by hand so that the next check shows that the H shortcut opened it.
  r.st.find_open = false;
  r.letter('h');
  EXPECT_TRUE(r.st.find_open);
  // replace_open starts out true, so the shortcut has to clear it here: a locked editor gets the
  // find row without the replace row.
  EXPECT_FALSE(r.st.replace_open);

  // Without focus the shortcuts are not the editor's.
  Editor n("abc");
  // Only a frame is run, with no click, so the editor exists but has no focus.
  n.frame();
  n.letter('f');
  EXPECT_FALSE(n.st.find_open);
}

TEST(CodeEditorState, NewDocumentKeepsViewSettingsOnly) {
  ce::CodeEditorState a = ce::CodeEditorState::with_text("one\ntwo");
  a.show_line_numbers = false;
  a.soft_wrap = true;
  a.read_only = true;
  a.language = SyntaxLanguage::Python;
  a.tab_width = 2;
  a.show_minimap = true;
  a.sticky_header = true;
  a.show_whitespace = true;
  a.indent_guides = false;
  a.ruler_column = 80;
  a.folds.push_back({0, 1, true});
  (void)a.bookmarks.insert(1);
  a.buffer.set_cursor(2, false);
  // Leaves an undo record behind; without it, the check for an empty undo stack in the new state
  // would prove little.
  a.buffer.replace_range(0, 1, "x");

  // Reads the settings from the old state and returns a new one. Folds and bookmarks refer to
  // lines of the old text, so they start empty, and the caret goes to the end of "fresh".
  const ce::CodeEditorState b = a.with_new_text("fresh");
  EXPECT_FALSE(b.show_line_numbers);
  EXPECT_TRUE(b.soft_wrap);
  EXPECT_TRUE(b.read_only);
  EXPECT_EQ(b.language, SyntaxLanguage::Python);
  EXPECT_EQ(b.tab_width, 2u);
  EXPECT_TRUE(b.show_minimap);
  EXPECT_TRUE(b.sticky_header);
  EXPECT_TRUE(b.show_whitespace);
  EXPECT_FALSE(b.indent_guides);
  EXPECT_EQ(b.ruler_column, std::optional<std::uint64_t>(80));
  EXPECT_EQ(b.buffer.text(), "fresh");
  EXPECT_EQ(b.buffer.cursor(), 5u);
  EXPECT_TRUE(b.folds.empty());
  EXPECT_TRUE(b.bookmarks.empty());
  EXPECT_TRUE(b.buffer.undo_stack().empty());
}

// ---- typing and keys ----

struct Step {
  std::string chars;  // typed when kind is kTyped
  // Text is the default kind, so typed() has to fill in nothing but the characters.
  std::uint8_t kind = kTyped;
  keys::Modifiers mods{};
  std::uint32_t code = 0;
  // Marks a step as text input; the table's loop compares with it before treating kind as a key.
  static constexpr std::uint8_t kTyped = 255;
};
Step typed(std::string s) { return Step{std::move(s)}; }
Step press(std::uint8_t kind, keys::Modifiers m = kNone, std::uint32_t code = 0) { return Step{{}, kind, m, code}; }
Step chord(char c, keys::Modifiers m = kCtrl) { return press(keys::kCharacter, m, static_cast<std::uint32_t>(c)); }

// The rows below fill these fields by position, so a new field or a changed order affects every
// row. An empty anchor or want_anchor means no selection.
struct TypingCase {
  const char* name;
  std::string text;
  std::uint64_t cursor;
  std::optional<std::uint64_t> anchor;
  SyntaxLanguage language;
  bool auto_close;
  std::uint32_t tab_width;
  std::vector<Step> steps;
  std::string want;
  std::uint64_t want_cursor;
  std::optional<std::uint64_t> want_anchor;
};

TEST(CodeEditorKeys, TypingAndEditingTable) {
  using L = SyntaxLanguage;
  // Some rows traced: Enter inside "{}" puts the caret at 6, one brace, one line feed and four
  // spaces. Shift+Tab on six spaces removes one unit of four, so caret 7 becomes 3. Tab widths 0
  // and 12 act as 1 and 8. Commenting adds a prefix to every non-blank line when at least one
  // lacks it, which is why "// a" becomes "// // a"; blank lines are skipped.
  const std::vector<TypingCase> cases = {
      {"paren pairs", "", 0, {}, L::Plain, true, 4, {typed("(")}, "()", 1, {}},
      {"closer steps over", "", 0, {}, L::Plain, true, 4, {typed("("), typed(")")}, "()", 2, {}},
      {"backspace removes the pair", "()", 1, {}, L::Plain, true, 4, {press(keys::kBackspace)}, "", 0, {}},
      {"backspace without pairs", "()", 1, {}, L::Plain, false, 4, {press(keys::kBackspace)}, ")", 0, {}},
      {"rust single quote", "", 0, {}, L::Rust, true, 4, {typed("'")}, "'", 1, {}},
      {"json single quote pairs", "", 0, {}, L::JSON, true, 4, {typed("'")}, "''", 1, {}},
      {"bracket surrounds", "abc", 3, 0, L::Plain, true, 4, {typed("[")}, "[abc]", 4, 1},
      {"letter replaces selection", "abc", 0, 3, L::Plain, true, 4, {typed("x")}, "x", 1, {}},
      {"enter between braces", "{}", 1, {}, L::Plain, true, 4, {press(keys::kEnter)}, "{\n    \n}", 6, {}},
      {"enter keeps indentation", "  ab", 4, {}, L::Plain, true, 4, {press(keys::kEnter)}, "  ab\n  ", 7, {}},
      {"keypad enter", "a", 1, {}, L::Plain, true, 4, {press(keys::kKeyCode, kNone, keys::kNumpadEnter)}, "a\n", 2, {}},
      {"colon indents in python", "if x:", 5, {}, L::Python, true, 4, {press(keys::kEnter)}, "if x:\n    ", 10, {}},
      {"colon does not indent elsewhere", "if x:", 5, {}, L::Rust, true, 4, {press(keys::kEnter)}, "if x:\n", 6, {}},
      {"shift tab removes a tab", "\t\tx", 3, {}, L::Plain, true, 4, {press(keys::kTab, kShift)}, "\tx", 2, {}},
      {"shift tab removes one unit", "      x", 7, {}, L::Plain, true, 4, {press(keys::kTab, kShift)}, "  x", 3, {}},
      {"tab width 0 is one space", "x", 0, {}, L::Plain, true, 0, {press(keys::kTab)}, " x", 1, {}},
      {"tab width 12 is eight", "x", 0, {}, L::Plain, true, 12, {press(keys::kTab)}, "        x", 8, {}},
      {"tab indents a selection", "a\nb", 0, 3, L::Plain, true, 2, {press(keys::kTab)}, "  a\n  b", 2, 7},
      {"comment all when one is plain", "// a\nb\n\nc", 0, 9, L::Plain, true, 4, {chord('/')},
       "// // a\n// b\n\n// c", 17, {}},
      {"uncomment", "// a\n  // b", 0, 11, L::Plain, true, 4, {chord('/')}, "a\n  b", 4, {}},
      {"python comment", "a", 0, {}, L::Python, true, 4, {chord('/')}, "# a", 2, {}},
      {"upper-case the document", "abc def", 2, {}, L::Plain, true, 4, {chord('u')}, "ABC DEF", 2, {}},
      {"lower-case a selection", "ABC DEF", 0, 3, L::Plain, true, 4, {chord('u', kCtrlShift)}, "abc DEF", 3, 0},
      {"undo by meta", "a", 1, {}, L::Plain, true, 4, {typed("b"), chord('z', kMeta)}, "a", 1, {}},
      {"word delete", "foo bar", 7, {}, L::Plain, true, 4, {press(keys::kBackspace, kCtrl)}, "foo ", 4, {}},
      {"line delete", "a\nb\nc", 2, {}, L::Plain, true, 4, {press(keys::kLetterK, kCtrlShift)}, "a\nc", 2, {}},
      {"smart home", "  ab", 4, {}, L::Plain, true, 4, {press(keys::kHome)}, "  ab", 2, {}},
      {"smart home twice", "  ab", 4, {}, L::Plain, true, 4, {press(keys::kHome), press(keys::kHome)}, "  ab", 0, {}},
      {"control chars ignored", "", 0, {}, L::Plain, true, 4, {typed("\x01\x7F")}, "", 0, {}},
  };
  for (const TypingCase& c : cases) {
    // Adds the row's name to failure messages, as every row fails at the same source lines.
    SCOPED_TRACE(c.name);
    // A new editor per row, so no undo records, cursors or held keys carry over.
    Editor e(c.text);
    e.st.language = c.language;
    e.st.auto_close_pairs = c.auto_close;
    e.st.tab_width = c.tab_width;
    // Comes after the settings because it runs frames, and sets the caret just before the steps.
    e.focus(c.cursor, c.anchor);
    for (const Step& s : c.steps) {
      if (s.kind == Step::kTyped) {
        e.type(s.chars);
      } else {
        e.key(s.kind, s.mods, s.code);
      }
    }
    EXPECT_EQ(e.text(), c.want);
    EXPECT_EQ(e.st.buffer.cursor(), c.want_cursor);
    // Compared as optionals, so a selection left over by mistake fails as much as a wrong anchor
    // does.
    EXPECT_EQ(e.st.buffer.anchor(), c.want_anchor);
  }
}

TEST(CodeEditorKeys, GroupedEditsUndoInOneStep) {
  Editor e("{}");
  e.focus(1);
  e.key(keys::kEnter);
  ASSERT_EQ(e.text(), "{\n    \n}");
  // Enter between braces adds two line breaks and an indent, yet one undo has to take all of it
  // back.
  e.letter('z');
  EXPECT_EQ(e.text(), "{}");

  Editor p("");
  p.focus(0);
  p.type("(");
  ASSERT_EQ(p.text(), "()");
  // The typed bracket and the one added by the editor belong to one record; undo must not leave
  // half a pair.
  p.letter('z');
  EXPECT_EQ(p.text(), "");

  // Block indent over three lines, undone at once, selection restored.
  Editor b("a\nb\nc");
  b.focus(5, 0);
  b.key(keys::kTab);
  ASSERT_EQ(b.text(), "    a\n    b\n    c");
  b.letter('z');
  EXPECT_EQ(b.text(), "a\nb\nc");
}

TEST(CodeEditorKeys, ChangesReportActivatedAndLockStopsThem) {
  Editor e("x");
  e.focus(0);
  // The earlier count is kept so that frames run while focusing do not matter.
  const int before = e.activated_frames;
  e.key(keys::kBackspace);  // nothing to delete, still a change
  EXPECT_EQ(e.activated_frames, before + 1);
  // Moving the caret is not a change of the text and must not be reported as one.
  e.key(keys::kRight);
  EXPECT_EQ(e.activated_frames, before + 1);

  Editor r("abc");
  r.st.read_only = true;
  r.focus(3);
  r.type("x");
  r.key(keys::kBackspace);
  r.key(keys::kEnter);
  EXPECT_EQ(r.text(), "abc");
  r.key(keys::kLeft);  // motions still work
  EXPECT_EQ(r.st.buffer.cursor(), 2u);
  // Selecting and copying only read the text, so they work in a locked editor.
  r.key(keys::kLetterA, kCtrl);
  r.key(keys::kLetterC, kCtrl);
  EXPECT_EQ(r.h.ctx().clipboard_out, std::optional<std::string>("abc"));
  // Covers the whole sequence: neither the refused edits nor the motions and the copy were
  // reported as changes.
  EXPECT_EQ(r.activated_frames, 0);
}

TEST(CodeEditorKeys, NextOccurrenceAddsAndWraps) {
  Editor e("foo x foo y foo");
  e.focus(1);
  // With no selection, the first press only selects the word at the caret, 0 to 3. Later presses
  // add the next match, at 6 and then at 12.
  e.letter('d');
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(e.st.buffer.cursor(), 3u);
  e.letter('d');
  ASSERT_EQ(e.st.extra_cursors.size(), 1u);
  EXPECT_EQ(e.st.extra_cursors[0], (ce::ExtraCursor{9, 6}));
  e.letter('d');
  ASSERT_EQ(e.st.extra_cursors.size(), 2u);
  EXPECT_EQ(e.st.extra_cursors[1], (ce::ExtraCursor{15, 12}));
  // From the last one it wraps to the first, which is the primary: nothing.
  e.letter('d');
  EXPECT_EQ(e.st.extra_cursors.size(), 2u);

  // Starting on the last occurrence, the next one wraps to the start.
  Editor w("ab ab");
  w.focus(5, 3);
  w.letter('d');
  ASSERT_EQ(w.st.extra_cursors.size(), 1u);
  EXPECT_EQ(w.st.extra_cursors[0], (ce::ExtraCursor{2, 0}));
  // Typing goes to both cursors.
  w.type("z");
  EXPECT_EQ(w.text(), "z z");
}

TEST(CodeEditorKeys, LineMovesCursorsAndFolds) {
  Editor e("one\ntwo\nthree");
  e.focus(5);
  e.key(keys::kUp, kAlt);
  EXPECT_EQ(e.text(), "two\none\nthree");
  // Command+Alt+Down adds a cursor at the same column below, once.
  e.st.buffer.set_cursor(1, false);
  // The column is 1 and the line below starts at 4, so the new cursor is at 5. The second press
  // looks below the primary caret again and finds that place taken.
  e.key(keys::kDown, {1, 0, 1, 0});
  e.key(keys::kDown, {1, 0, 1, 0});
  ASSERT_EQ(e.st.extra_cursors.size(), 1u);
  EXPECT_EQ(e.st.extra_cursors[0].cursor, 5u);
  e.type("_");
  EXPECT_EQ(e.text(), "t_wo\no_ne\nthree");
  e.key(keys::kEscape);
  EXPECT_TRUE(e.st.extra_cursors.empty());

  // Command+Shift+[ folds the range starting on the caret's line.
  e.st.folds.push_back({0, 1, false});
  e.st.buffer.set_cursor(0, false);
  e.letter('[', kCtrlShift);
  EXPECT_TRUE(e.st.folds[0].folded);
  EXPECT_EQ(e.st.rows.size(), 2u);
  e.letter('[', kCtrlShift);
  EXPECT_EQ(e.st.rows.size(), 3u);
}

TEST(CodeEditorKeys, BookmarksAndDiagnostics) {
  Editor e("a\nbb\nccc\ndddd");
  e.focus(1);
  // Function keys send their number as the code. F2 jumps to the next bookmark, with shift to the
  // previous one, and with control it sets or removes the one on the caret's line.
  e.key(keys::kFunction, kNone, 2);
  EXPECT_EQ(e.st.buffer.cursor(), 1u);  // no bookmarks: nothing
  e.st.buffer.set_cursor(3, false);     // line 1
  e.key(keys::kFunction, kCtrl, 2);
  EXPECT_TRUE(e.st.bookmarks.contains(1));
  // The only bookmark is on the caret's own line, so the search comes round to it and lands on the
  // line start, 2.
  e.key(keys::kFunction, kNone, 2);
  EXPECT_EQ(e.st.buffer.cursor(), 2u);  // the same line's start
  e.st.buffer.set_cursor(7, false);
  (void)e.st.bookmarks.insert(3);
  e.key(keys::kFunction, kShift, 2);
  EXPECT_EQ(e.st.buffer.cursor(), 2u);
  e.key(keys::kFunction, kCtrl, 2);
  EXPECT_FALSE(e.st.bookmarks.contains(1));

  e.st.diagnostics = {{"first", 0, 0, 1, 0}, {"third", 2, 1, 2, 1}};
  e.st.buffer.set_cursor(3, false);
  e.key(keys::kFunction, kNone, 8);
  EXPECT_EQ(e.st.buffer.cursor(), 6u);
  e.key(keys::kFunction, kNone, 8);
  EXPECT_EQ(e.st.buffer.cursor(), 0u);  // wraps to the first
  e.key(keys::kFunction, kShift, 8);
  EXPECT_EQ(e.st.buffer.cursor(), 6u);  // wraps to the last
}

TEST(CodeEditorKeys, ClipboardHistoryKeepsTheNewestTwenty) {
  ce::ClipboardHistory h;
  // 25 entries go in and the oldest five drop out, leaving "t24" down to "t5". Pushing "t20" again
  // moves it to the front without a second copy, and the empty string is not stored.
  for (int i = 0; i < 25; ++i) h.push("t" + std::to_string(i));
  h.push("t20");
  h.push("");
  ASSERT_EQ(h.entries.size(), 20u);
  EXPECT_EQ(h.entries.front(), "t20");
  EXPECT_EQ(h.entries[1], "t24");
  EXPECT_EQ(h.entries.back(), "t5");

  Editor e("cut me");
  // Anchor 4 and caret 6 select "me".
  e.focus(6, 4);
  e.key(keys::kLetterX, kCtrl);
  EXPECT_EQ(e.text(), "cut ");
  // The cut text goes both to the clipboard output and into the editor's own history.
  EXPECT_EQ(e.h.ctx().clipboard_out, std::optional<std::string>("me"));
  EXPECT_EQ(e.st.clipboard_history.entries, std::vector<std::string>{"me"});
  e.h.paste("XY");
  e.frame();
  EXPECT_EQ(e.text(), "cut XY");
}

TEST(CodeEditorKeys, CompletionKeys) {
  // The caret at 17 is the end of the text: 14 bytes, a line feed and "va".
  Editor e("let value = 1;\nva");
  e.st.language = SyntaxLanguage::Rust;
  e.focus(17);
  e.key(keys::kSpace, kCtrl);
  ASSERT_TRUE(e.st.completion_open);
  ASSERT_FALSE(e.st.completions.empty());
  const std::size_t n = e.st.completions.size();
  // Up from the first entry wraps to the last, and Down from there comes back to 0.
  e.key(keys::kUp);
  EXPECT_EQ(e.st.completion_selected, n - 1);
  e.key(keys::kDown);
  EXPECT_EQ(e.st.completion_selected, 0u);
  // Copied first, because accepting an entry empties the list.
  const std::string first = e.st.completions[0].insert;
  // While the list is open, Tab accepts the entry and does not indent.
  e.key(keys::kTab);
  EXPECT_FALSE(e.st.completion_open);
  EXPECT_EQ(e.text(), "let value = 1;\n" + first);

  e.key(keys::kSpace, kCtrl);
  e.key(keys::kEscape);
  EXPECT_FALSE(e.st.completion_open);
}

// The result points into the context's node list, which changes from frame to frame, so look it up
// again after each frame. Null means that no popup is shown.
const Node* popup_node(const WidgetHarness& h) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == welmo_core::context::WidgetKind::Popover) return &n;
  return nullptr;
}

// A node holds only a reference to its text, which can belong to either of two arenas, so the
// second is tried when the first gives nothing. The whole text must match, not a part of it.
const Node* node_with_text(const WidgetHarness& h, std::string_view text) {
  const auto& arenas = h.ctx().arenas.arenas;
  for (const Node& n : h.ctx().nodes) {
    if (n.text.empty()) continue;
    std::string_view t = arenas[0].resolve(n.text);
    if (t.empty()) t = arenas[1].resolve(n.text);
    if (t == text) return &n;
  }
  return nullptr;
}

TEST(CodeEditorCompletionPopup, ClickAcceptsAtTheCaretEvenWithItsRowOutOfView) {
  Editor e(numbered_lines(60) + "\nlet value = 1;\nva");
  e.st.language = SyntaxLanguage::Rust;
  e.focus(0);
  // The caret goes to the last of 62 lines, behind the prefix "va".
  e.st.buffer.set_cursor(e.st.buffer.len(), false);
  e.key(keys::kSpace, kCtrl);
  ASSERT_TRUE(e.st.completion_open);
  ASSERT_NE(popup_node(e.h), nullptr);
  e.st.scroll_row = 0;  // the caret's row is now far below the view
  // The first frame places the popup for the new scroll position; after the second, the rectangle
  // of that layout can be read.
  e.frame();
  e.frame();
  // Label and insert text are copied because the click empties the list they come from. The label
  // finds the row, and the insert text is what ends up in the editor.
  const std::string label = e.st.completions[0].text;
  const std::string insert = e.st.completions[0].insert;
  const Node* row = node_with_text(e.h, label);
  ASSERT_NE(row, nullptr);
  const welmo_core::context::NodeRect* r = e.h.ctx().prev_rect_of(row->id);
  ASSERT_NE(r, nullptr);
  // Placed near the body's top, not at the caret's hidden row.
  EXPECT_LT(r->rect[1], e.geo().y + 4 * e.geo().line_height);
  // Reset so that the count below covers the click alone.
  e.activated_frames = 0;
  e.click({r->rect[0] + r->rect[2] / 2, r->rect[1] + r->rect[3] / 2});
  EXPECT_FALSE(e.st.completion_open);
  // The text is inserted at the caret's real position at the end, although that row is out of
  // view, and "va" is replaced and not kept.
  EXPECT_EQ(e.text(), numbered_lines(60) + "\nlet value = 1;\n" + insert);
  EXPECT_EQ(e.activated_frames, 1);
}

TEST(CodeEditorCompletionPopup, NeverOnAReadOnlyEditor) {
  Editor e("let value = 1;\nva");
  e.st.language = SyntaxLanguage::Rust;
  e.frame();
  // The list is filled by hand, so the popup depends on the state alone and not on focus or
  // typing.
  e.st.completions.push_back({0, 0, 2, "value", "", "value", "Word"});
  e.st.completion_open = true;
  // Shows the popup while editing is allowed; without this, its absence further down could have
  // another cause.
  e.frame();
  ASSERT_NE(popup_node(e.h), nullptr);
  e.st.read_only = true;
  e.frame();
  EXPECT_EQ(popup_node(e.h), nullptr);
}

// Like popup_node, this is valid only until the next frame.
const Node* tooltip_node(const WidgetHarness& h) {
  for (const Node& n : h.ctx().nodes)
    if (n.kind == welmo_core::context::WidgetKind::Tooltip) return &n;
  return nullptr;
}

TEST(CodeEditorDiagnosticTooltip, RestTimeCarriesAcrossDiagnostics) {
  Editor e("alpha beta\ngamma delta");
  e.st.diagnostics.push_back({"first message", 0, 0, 5, 0});
  e.st.diagnostics.push_back({"second message", 1, 6, 11, 1});
  e.frame();
  e.frame();
  // 14 px is column 2 at 7 px per byte, inside the first underline, which covers columns 0 to 5.
  const auto first = e.at(0, 14.0f);
  e.h.hover(first[0], first[1]);
  e.frame();
  EXPECT_EQ(tooltip_node(e.h), nullptr);  // not yet: the pointer only just arrived
  // Resting for 0.2 s is long enough for the tooltip, which the single frame before was not.
  e.h.advance(e.body(), 0.2f);
  ASSERT_NE(node_with_text(e.h, "first message"), nullptr);
  EXPECT_GE(e.st.hover_time, 0.08f);

  // Straight onto the second: it shows at once.
  const auto second = e.at(1, 7.0f * 8);
  e.h.hover(second[0], second[1]);
  e.frame();
  EXPECT_NE(node_with_text(e.h, "second message"), nullptr);

  // Off every diagnostic: the rest time starts over.
  const auto plain = e.at(1, 7.0f * 2);
  e.h.hover(plain[0], plain[1]);
  e.frame();
  EXPECT_EQ(e.st.hover_time, 0.0f);
  EXPECT_EQ(tooltip_node(e.h), nullptr);

  // The gutter mark shows the message too.
  const ce::EditorGeometry g = e.geo();
  // 10 px into the gutter, at the height of the first row. The rest time was reset just before, so
  // this needs the full wait again.
  e.h.hover(g.x + 10.0f, first[1]);
  e.h.advance(e.body(), 0.2f);
  EXPECT_NE(node_with_text(e.h, "first message"), nullptr);
}

TEST(CodeEditorDiagnosticTooltip, StaysInsideTheWindowNearTheRightEdge) {
  Editor e(std::string(200, 'x'));
  e.width = 800.0f;
  // With wrapping, the 200 columns would spread over several rows and column 92 would not be on
  // the first.
  e.st.soft_wrap = false;
  // Underlined from column 80 of the first row: a 40-char message from
  // there would run past the window's right edge.
  e.st.diagnostics.push_back({std::string(40, 'm'), 0, 80, 200, 0});
  e.frame();
  e.frame();
  const auto p = e.at(0, 7.0f * 92);
  // Checks the setup itself: 80 columns before the message and 40 for it are 840 px plus the
  // gutter, so a tooltip that is not pushed back would stick out past 800.
  ASSERT_GT(e.geo().text_left + 80 * 7.0f + 40 * 7.0f, 800.0f);
  e.h.hover(p[0], p[1]);
  e.h.advance(e.body(), 0.2f);
  // One more frame, since the rectangle read below belongs to the layout before.
  e.frame();
  const Node* tip = tooltip_node(e.h);
  ASSERT_NE(tip, nullptr);
  const welmo_core::context::NodeRect* r = e.h.ctx().prev_rect_of(tip->id);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(r->rect[0] + r->rect[2], 800.0f);
  // Being pushed left must not move it out on the other side.
  EXPECT_GE(r->rect[0], 0.0f);
}

// ---- pointer and scrolling ----

TEST(CodeEditorPointer, ScrollbarStripDragsOrPlacesTheCaret) {
  Editor e(numbered_lines(200));
  e.frame();
  e.frame();
  ce::EditorGeometry g = e.geo();
  ASSERT_TRUE(g.vbar);
  // 5 px from the right edge is within the scrollbar strip; the second half uses the same offset
  // on a text without a bar.
  const float bar_x = g.x + g.w - 5.0f;
  // The press is only queued; the frame after it starts the drag, and the same goes for the moves
  // and the release below.
  e.h.press(bar_x, g.y + g.viewport_height / 2);
  e.frame();
  EXPECT_TRUE(e.st.dragging_vscroll);
  e.h.hover(bar_x, g.y + g.viewport_height);
  e.frame();
  EXPECT_EQ(e.st.scroll_row, g.max_scroll_row);
  e.h.hover(bar_x, g.y + g.viewport_height / 2);
  e.frame();
  // Half way along the track means about half the scroll range; one row of tolerance allows for
  // rounding to whole rows.
  EXPECT_NEAR(static_cast<double>(e.st.scroll_row), g.max_scroll_row / 2.0, 1.0);
  e.h.release(bar_x, g.y);
  e.frame();
  EXPECT_FALSE(e.st.dragging_vscroll);

  Editor f("short\ntext");
  f.frame();
  f.frame();
  g = f.geo();
  ASSERT_FALSE(g.vbar);
  // With no bar to drag, the strip belongs to the text, and a click right of "short" puts the
  // caret at that line's end.
  f.click({g.x + g.w - 5.0f, g.y + g.line_height * 0.5f});
  EXPECT_FALSE(f.st.dragging_vscroll);
  EXPECT_EQ(f.st.buffer.cursor(), 5u);  // end of the first line
}

TEST(CodeEditorPointer, ClicksSelectWordsLinesAndExtend) {
  Editor e("alpha beta\ngamma");
  e.focus(0);
  // Triple click on the last line (no line feed after it): to the text end.
  const auto p = e.at(1, 10.0f);
  // Three clicks at one place without a pause count as a triple click. The last line runs from 11
  // to 16.
  e.click(p);
  e.click(p);
  e.click(p);
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(11));
  EXPECT_EQ(e.st.buffer.cursor(), 16u);
  // A triple click on the first line takes its line feed.
  const auto q = e.at(0, 10.0f);
  // A second passes so that the next click starts a new series and is not added to the last one.
  e.h.advance(e.body(), 1.0f);
  e.click(q);
  e.click(q);
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(e.st.buffer.cursor(), 5u);  // the double click's word
  e.click(q);
  // The first line is ten bytes and its line feed makes 11, so the selection ends at the start of
  // the next line.
  EXPECT_EQ(e.st.buffer.cursor(), 11u);

  // Shift+click without a selection selects from the old caret.
  e.h.advance(e.body(), 1.0f);
  // 14 px is column 2, and 56 px further down is column 8.
  e.click(e.at(0, 7.0f * 2));  // caret at 2, no selection after release
  ASSERT_EQ(e.st.buffer.cursor(), 2u);
  ASSERT_FALSE(e.st.buffer.anchor().has_value());
  e.h.advance(e.body(), 1.0f);
  // Held only from here on; the click before had to place the caret without extending anything.
  e.hold(kShift);
  e.click(e.at(0, 7.0f * 8));
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(e.st.buffer.cursor(), 8u);
}

TEST(CodeEditorPointer, AltClickAddsACursorEveryTime) {
  Editor e("abcdef");
  e.focus(0);
  e.hold(kAlt);
  const auto p = e.at(0, 7.0f * 3);
  e.click(p);
  // Keeps the second click from counting as a double click.
  e.h.advance(e.body(), 1.0f);
  e.click(p);
  ASSERT_EQ(e.st.extra_cursors.size(), 2u);
  EXPECT_EQ(e.st.extra_cursors[0].cursor, 3u);
  // Both cursors are at 3: adding one does not look for an equal one already in the list.
  EXPECT_EQ(e.st.extra_cursors[1].cursor, 3u);
}

TEST(CodeEditorPointer, BoxDragGivesEmptyRangesOnShortLines) {
  // Lines 0 and 2 reach past the box; line 1 is shorter than its left edge.
  Editor e("abcdefgh\nab\nabcdefgh");
  e.focus(0);
  e.hold(kShiftAlt);
  const auto from = e.at(0, 7.0f * 4);
  const auto to = e.at(2, 7.0f * 6);
  // The box covers columns 4 to 6 on three lines. The top line becomes the primary selection and
  // the other two become extra cursors.
  e.h.drag(e.body(), from[0], from[1], to[0], to[1]);
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(4));
  EXPECT_EQ(e.st.buffer.cursor(), 6u);
  ASSERT_EQ(e.st.extra_cursors.size(), 2u);
  // "ab" runs from 9 to 11 and never reaches column 4, so it gets a bare cursor at its end.
  EXPECT_EQ(e.st.extra_cursors[0], (ce::ExtraCursor{11, std::nullopt}));
  // The third line starts at 12, so columns 4 and 6 are offsets 16 and 18.
  EXPECT_EQ(e.st.extra_cursors[1], (ce::ExtraCursor{18, 16}));
}

TEST(CodeEditorPointer, GutterSelectsLinesAndTogglesFolds) {
  Editor e("a\nbb\nccc\ndddd");
  e.frame();
  e.frame();
  ce::EditorGeometry g = e.geo();
  const float row1 = g.y + g.line_height * 1.5f;
  e.click({g.x + 4.0f, row1});
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(e.st.buffer.cursor(), 4u);
  const float row3 = g.y + g.line_height * 3.5f;
  e.h.drag(e.body(), g.x + 4.0f, row1, g.x + 4.0f, row3);
  EXPECT_EQ(e.st.buffer.anchor(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(e.st.buffer.cursor(), 13u);

  e.st.folds.push_back({1, 2, false});
  e.frame();
  // Read again because the first fold widens the gutter, which moves the fold marks at its right
  // edge. The row heights stay the same, so row1 can be reused.
  g = e.geo();
  e.click({g.x + g.gutter - 4.0f, row1});
  EXPECT_TRUE(e.st.folds[0].folded);
  EXPECT_EQ(e.st.rows.size(), 3u);
}

TEST(CodeEditorPointer, FoldPlaceholderUnfoldsAndHorizontalBarDrags) {
  Editor e("head\nin\nout");
  // Starts out folded, so "in" is hidden and the first row shows the placeholder.
  e.st.folds.push_back({0, 1, true});
  e.frame();
  e.frame();
  ASSERT_EQ(e.st.rows.size(), 2u);
  // The placeholder sits 6 px after the row's text ("head", 28 px).
  e.click(e.at(0, 28.0f + 6.0f + 30.0f));
  EXPECT_FALSE(e.st.folds[0].folded);
  EXPECT_EQ(e.st.rows.size(), 3u);

  // 400 bytes at 7 px are 2800 px, far wider than the 600 px box, so a horizontal bar appears.
  Editor w(std::string(400, 'w') + "\nshort");
  w.frame();
  w.frame();
  const ce::EditorGeometry g = w.geo();
  ASSERT_TRUE(g.hbar);
  const float bar_y = g.y + g.h - 5.0f;
  // The drag starts on the left end of the bar and goes 50 px past its track, so the scroll
  // position has to stop at its limit.
  w.h.drag(w.body(), g.x + g.gutter + 2.0f, bar_y, g.x + g.gutter + g.hbar_width + 50.0f, bar_y);
  EXPECT_FLOAT_EQ(w.st.scroll_x, g.h_limit);
  EXPECT_FALSE(w.st.dragging_hscroll);
}

TEST(CodeEditorScroll, WheelRowsWaitInTheAccumulator) {
  Editor e(numbered_lines(200), fake_metrics(true));
  e.frame();
  e.frame();
  const ce::EditorGeometry g = e.geo();
  e.h.hover(g.text_left + 5, g.y + 20);
  // One wheel unit scrolls 48 px, so this converts 0.3 rows into wheel units for whatever line
  // height the theme has.
  const float notch = 0.3f * g.line_height / 48.0f;  // 0.3 of a row
  e.h.wheel(0, -notch);
  e.frame();
  EXPECT_EQ(e.st.scroll_row, 0u);
  EXPECT_NEAR(e.st.wheel_row_accum, 0.3f, 0.01f);
  // 2.5 * 0.3 = 0.75 rows on top of the 0.3 waiting makes 1.05: one whole row is scrolled and 0.05
  // stays for the next turn.
  e.h.wheel(0, -2.5f * notch);
  e.frame();
  EXPECT_EQ(e.st.scroll_row, 1u);
  EXPECT_NEAR(e.st.wheel_row_accum, 0.05f, 0.01f);
  // Reduced motion: no momentum after the turn.
  EXPECT_EQ(e.st.row_velocity, 0.0f);
  e.h.advance(e.body(), 0.5f);
  EXPECT_EQ(e.st.scroll_row, 1u);
}

TEST(CodeEditorScroll, WheelMomentumOnlyWithMotion) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    Editor e(numbered_lines(400), fake_metrics(reduced));
    e.frame();
    e.frame();
    const ce::EditorGeometry g = e.geo();
    e.h.hover(g.text_left + 5, g.y + 20);
    for (int i = 0; i < 3; ++i) {
      e.h.wheel(0, -1.0f);
      e.frame();
    }
    // Taken right after the last turn, so any row gained beyond it comes from momentum alone.
    const std::uint64_t after_turn = e.st.scroll_row;
    EXPECT_GE(after_turn, 1u);
    e.h.advance(e.body(), 1.0f);
    if (reduced) {
      EXPECT_EQ(e.st.scroll_row, after_turn);
    } else {
      EXPECT_GT(e.st.scroll_row, after_turn);
      // The momentum has to run out within the second, not just slow down.
      EXPECT_EQ(e.st.row_velocity, 0.0f);
    }
  }
}

TEST(CodeEditorScroll, HorizontalWheelAndSoftWrap) {
  const std::string wide(300, 'w');
  for (const bool wrap : {false, true}) {
    SCOPED_TRACE(wrap);
    Editor e(wide + "\nshort");
    e.st.soft_wrap = wrap;
    e.frame();
    e.frame();
    const ce::EditorGeometry g = e.geo();
    e.h.hover(g.text_left + 5, g.y + 5);
    // Only sideways. One unit moves 48 px, the same step as for rows.
    e.h.wheel(-1.0f, 0);
    e.frame();
    // Wrapped lines fit the width, so there is nothing to scroll to and the position stays at 0.
    EXPECT_EQ(e.st.scroll_x, wrap ? 0.0f : 48.0f);
  }
}

TEST(CodeEditorScroll, DragScrollFollowsThePointerAndFlingsOnlyWithMotion) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    Editor e(numbered_lines(400), fake_metrics(reduced));
    e.frame();
    e.frame();
    const ce::EditorGeometry g = e.geo();
    // Starts away from both ends, so neither the drag nor the fling is cut short by a limit.
    e.st.scroll_row = 100;
    const float x = g.text_left + 20, y0 = g.y + 200;
    // The last argument is the button: 2 drags the content, where the plain press used elsewhere
    // selects text.
    e.h.press(x, y0, 2);
    e.frame();
    // Eight moves of 10 px, each with its own frame, so that the editor sees a steady motion and
    // has a speed to fling with.
    for (int i = 1; i <= 8; ++i) {
      e.h.hover(x, y0 - 10.0f * static_cast<float>(i));
      e.frame();
    }
    const std::uint64_t dragged = e.st.scroll_row;
    EXPECT_GT(dragged, 100u);  // content moved up with the pointer
    // Released where the last move ended, so the release itself adds no distance.
    e.h.release(x, y0 - 80.0f, 2);
    e.frame();
    e.h.advance(e.body(), 1.0f);
    if (reduced) {
      EXPECT_EQ(e.st.scroll_row, dragged);
    } else {
      EXPECT_GT(e.st.scroll_row, dragged);
    }
  }
}

TEST(CodeEditorFrame, EditsRevealTheCaret) {
  Editor e(numbered_lines(300));
  e.focus(0);
  // The caret leaves the view in one step, and the view must follow it to the last scroll
  // position, then back to row 0 for the way up.
  e.key(keys::kEnd, kCtrl);
  const ce::EditorGeometry g = e.geo();
  EXPECT_EQ(e.st.scroll_row, g.max_scroll_row);
  e.key(keys::kHome, kCtrl);
  EXPECT_EQ(e.st.scroll_row, 0u);
}

}  // namespace code_editor_widget_test
