// The code editor body's picture, read from the body node's commands and
// from the texts handed to the text painter: gutter, band, carets,
// selections, matches, text colours, fold placeholder, ruler, decorations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "welmo-math/color.hpp"
#include "welmo-testkit/code_editor_host.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/row_tints.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace code_editor_paint_test {

using welmo_core::context::Context;
using welmo_math::color::scale_alpha;
using welmo_math::draw_cmd::DrawCmd;
using welmo_math::draw_cmd::ShadeMode;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::row_tints::with_alpha;
namespace ce = welmo_widgets::code_editor;
namespace keys = welmo_core::keys;

std::string lines_of(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    t += "v" + std::to_string(i);
    if (i + 1 < n) t += '\n';
  }
  return t;
}

HarnessOptions opts(bool reduced, float scale = 1.0f) {
  HarnessOptions o;
  o.fake_measurer = true;
  o.reduced_motion = reduced;
  o.scale = scale;
  return o;
}

struct Drawn {
  std::string text;
  float x = 0, y = 0, size = 0;
  std::uint32_t colour = 0;
};

struct Editor : welmo_testkit::CodeEditorHost {
  explicit Editor(std::string_view text, bool reduced = true, float width = 600.0f, float scale = 1.0f)
      : CodeEditorHost(text, opts(reduced, scale), width) {}

  void start() {
    frame();
    frame();
  }
  // Focus handed to the body, as a click or a Tab would.
  void focus() {
    start();
    h.ctx().input.focused = last.id;
    frame();
    ASSERT_TRUE(last.has_focus);
  }
  ce::EditorGeometry geo() {
    EXPECT_NE(h.ctx().prev_rect_of(last.id), nullptr);
    return CodeEditorHost::geo();
  }
  float font() { return ce::editor_font_size(h.theme()); }
  float width(std::string_view t) { return h.engine().measure(t, 1, font(), false, 0.0f).width; }
  float row_top(std::uint64_t screen) {
    const ce::EditorGeometry g = geo();
    return g.y + static_cast<float>(screen) * g.line_height;
  }

  std::vector<DrawCmd> cmds(std::uint32_t colour, std::uint32_t mode) const {
    std::vector<DrawCmd> out;
    for (const DrawCmd& c : welmo_testkit::FrameResult(h).slice(last.node))
      if (c.colour == colour && c.flags == mode) out.push_back(c);
    return out;
  }
  // Texts the editor handed to the painter this frame, at one font size.
  std::vector<Drawn> texts(float size) {
    std::vector<Drawn> out;
    for (const auto& d : h.engine().drawn)
      if (d.run.font == 1 && d.run.font_size == size)
        out.push_back({d.text, d.run.position[0], d.run.position[1], d.run.font_size, d.run.colour});
    return out;
  }
  std::vector<Drawn> code_texts() { return texts(font() * h.ctx().scale); }
  std::vector<Drawn> numbers() { return texts(ce::gutter_font_size(h.theme()) * h.ctx().scale); }
  // The caret bar: accent at any blink alpha, inside the text, one row high.
  DrawCmd caret() {
    const ce::EditorGeometry g = geo();
    const std::uint32_t rgb = h.theme().accent_glacial & 0x00FFFFFFu;
    const float s = h.ctx().scale;
    for (const DrawCmd& d : welmo_testkit::FrameResult(h).slice(last.node))
      if (d.flags == ShadeMode::kRoundRect && (d.colour & 0x00FFFFFFu) == rgb &&
          d.bounds[0] >= g.text_left * s - 0.01f && d.bounds[2] - d.bounds[0] < 4.0f * s &&
          std::fabs(d.bounds[3] - d.bounds[1] - g.line_height * s) < 0.01f)
        return d;
    ADD_FAILURE() << "no caret";
    return {};
  }
  std::vector<DrawCmd> band() { return cmds(with_alpha(h.theme().accent_glacial, 20), ShadeMode::kRoundRect); }
};

// A caret on a wrapped line's continuation row: band and caret on that row,
// the line number once, on the line's first row.
TEST(CodeEditorPaint, CaretOnAWrappedContinuationRow) {
  Editor e(std::string(80, 'a') + "\nb", true, 300.0f);
  e.st.soft_wrap = true;
  e.focus();
  ASSERT_GE(e.st.rows.size(), 3u);
  ASSERT_FALSE(e.st.rows[1].first_of_line);
  e.st.buffer.set_cursor(e.st.rows[1].start + 2, false);
  e.frame();

  const auto band = e.band();
  ASSERT_EQ(band.size(), 1u);
  EXPECT_FLOAT_EQ(band[0].bounds[1], e.row_top(1));
  const DrawCmd caret = e.caret();
  EXPECT_FLOAT_EQ(caret.bounds[1], e.row_top(1));
  EXPECT_NEAR(caret.bounds[0], e.geo().text_left + e.width("aa"), 0.01f);

  std::vector<std::string> numbers;
  for (const Drawn& d : e.numbers()) numbers.push_back(d.text);
  const std::uint64_t rows = e.st.rows.size();
  ASSERT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
  const auto n = e.numbers();
  EXPECT_FLOAT_EQ(n[0].y, e.row_top(0));
  EXPECT_FLOAT_EQ(n[1].y, e.row_top(rows - 1));
  EXPECT_EQ(n[0].colour, e.h.theme().accent_glacial);  // the caret's line
  EXPECT_EQ(n[1].colour, e.h.theme().ink_muted);
}

// Selections paint their part of each row, up to the row's text end when
// they run past a line feed; extra cursors' selections in their own fill.
TEST(CodeEditorPaint, SelectionsCoverTheirPartOfEachRow) {
  struct Span {
    std::uint64_t screen_row;
    std::string before, inside;  // row text before the fill, and under it
  };
  struct Case {
    std::uint64_t anchor, cursor;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {0, 4, {{0, "", "abc"}}},                     // ends just after the line feed
      {0, 3, {{0, "", "abc"}}},                     // ends at the line feed
      {1, 6, {{0, "a", "bc"}, {1, "", "de"}}},     // across the break, backwards or not
      {6, 1, {{0, "a", "bc"}, {1, "", "de"}}},
      {4, 7, {{1, "", "def"}}},
      {2, 2, {}},                                   // empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchor << ".." << c.cursor);
    Editor e("abc\ndef");
    e.start();
    e.st.buffer.set_cursor(c.cursor, false);
    e.st.buffer.set_anchor(c.anchor);
    e.frame();
    const auto fills = e.cmds(with_alpha(e.h.theme().accent_glacial, 78), ShadeMode::kRoundRect);
    ASSERT_EQ(fills.size(), c.spans.size());
    const float left = e.geo().text_left;
    for (std::size_t k = 0; k < fills.size(); ++k) {
      EXPECT_FLOAT_EQ(fills[k].bounds[1], e.row_top(c.spans[k].screen_row));
      EXPECT_NEAR(fills[k].bounds[0], left + e.width(c.spans[k].before), 0.01f);
      EXPECT_NEAR(fills[k].bounds[2] - fills[k].bounds[0], e.width(c.spans[k].inside), 0.01f);
    }
  }

  Editor e("abc\ndef");
  e.start();
  e.st.extra_cursors.push_back({6, 4});
  e.frame();
  const auto extra = e.cmds(with_alpha(e.h.theme().accent_glacial, 72), ShadeMode::kRoundRect);
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_NEAR(extra[0].bounds[2] - extra[0].bounds[0], e.width("de"), 0.01f);
}

// At a DPI scale every length of the picture is in device pixels: rows,
// text positions, font sizes, the selection and the caret.
TEST(CodeEditorPaint, DeviceScaleMultipliesEveryLength) {
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    Editor e("abc\ndef", true, 600.0f, scale);
    e.focus();
    e.st.buffer.set_cursor(6, false);
    e.st.buffer.set_anchor(5);
    e.frame();
    const ce::EditorGeometry g = e.geo();
    const auto fills = e.cmds(with_alpha(e.h.theme().accent_glacial, 78), ShadeMode::kRoundRect);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NEAR(fills[0].bounds[0], (g.text_left + e.width("d")) * scale, 0.01f);
    EXPECT_NEAR(fills[0].bounds[1], (g.y + g.line_height) * scale, 0.01f);
    EXPECT_NEAR(fills[0].bounds[2] - fills[0].bounds[0], e.width("e") * scale, 0.01f);
    const DrawCmd caret = e.caret();
    EXPECT_NEAR(caret.bounds[0], (g.text_left + e.width("de")) * scale, 0.01f);
    EXPECT_NEAR(caret.bounds[2] - caret.bounds[0], 1.75f * scale, 0.01f);
    const auto n = e.numbers();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_NEAR(n[1].y, (g.y + g.line_height) * scale, 0.01f);
    EXPECT_NEAR(n[0].x, (g.x + 8.0f) * scale, 0.01f);
    const auto t = e.code_texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0].x, g.text_left * scale, 0.01f);
  }
}

// Without line numbers there is no gutter: no background, numbers,
// diagnostic marks or chevrons. With them, all four appear.
TEST(CodeEditorPaint, LineNumbersOffDrawNoGutter) {
  for (const bool numbers : {true, false}) {
    SCOPED_TRACE(numbers ? "line numbers on" : "line numbers off");
    Editor e("one\ntwo\nthree\nfour");
    e.st.show_line_numbers = numbers;
    e.st.diagnostics.push_back({"bad", 1, 0, 3, 0});
    e.st.folds.push_back({1, 2, true});
    e.start();
    const auto& theme = e.h.theme();
    const std::size_t expected = numbers ? 1 : 0;
    EXPECT_EQ(e.cmds(theme.glass_surface_0.fill_top, ShadeMode::kRoundRect).size(), expected);
    EXPECT_EQ(e.numbers().size(), numbers ? 3u : 0u);  // line 3 is folded away
    EXPECT_EQ(e.cmds(theme.crimson.dot, ShadeMode::kRoundRect).size(), expected);  // the mark
    EXPECT_EQ(e.cmds(theme.crimson.dot, ShadeMode::kLine).size(), 1u);              // the underline stays
    std::size_t chevron = 0;
    for (const DrawCmd& c : welmo_testkit::FrameResult(e.h).slice(e.last.node))
      if (c.colour == theme.accent_glacial && c.flags != ShadeMode::kGlyphMask) ++chevron;
    EXPECT_EQ(chevron > 0, numbers);
  }
}

// A folded range shows "… (n lines)" after its start line's text.
TEST(CodeEditorPaint, FoldPlaceholderCountsTheHiddenLines) {
  struct Case {
    std::uint64_t start, end;
    bool folded;
    const char* label;  // nullptr: none
  };
  const Case cases[] = {{2, 4, true, "\xE2\x80\xA6 (2 lines)"},
                        {0, 1, true, "\xE2\x80\xA6 (1 lines)"},
                        {2, 4, false, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    Editor e(lines_of(8));
    e.st.folds.push_back({c.start, c.end, c.folded});
    e.start();
    std::vector<Drawn> found;
    for (const auto& d : e.h.engine().drawn)
      if (d.text.starts_with("\xE2\x80\xA6 (")) found.push_back({d.text, d.run.position[0], d.run.position[1]});
    if (c.label == nullptr) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, c.label);
    const std::string line = "v" + std::to_string(c.start);
    EXPECT_GT(found[0].x, e.geo().text_left + e.width(line) + 6.0f - 0.01f);
    EXPECT_FLOAT_EQ(found[0].y, e.row_top(c.start));
  }
}

// The ruler sits at its column; a column beyond the visible width draws
// nothing, and so does an unset one.
TEST(CodeEditorPaint, RulerOnlyInsideTheTextArea) {
  struct Case {
    std::optional<std::uint64_t> column;
    bool drawn;
  };
  const Case cases[] = {{4, true}, {0, true}, {500, false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column ? std::to_string(*c.column) : "unset");
    Editor e("abc");
    e.st.ruler_column = c.column;
    e.start();
    const auto lines = e.cmds(scale_alpha(e.h.theme().border_hairline, 0.5f), ShadeMode::kLine);
    ASSERT_EQ(lines.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_NEAR(lines[0].extra[0], e.geo().text_left + static_cast<float>(*c.column) * e.width(" "), 0.01f);
    }
  }
}

// Reduced motion: caret and band jump to the caret's new row in the same
// frame and the caret keeps width 1.75 even as text is typed; with motion
// typing pulses the caret wider for a moment.
TEST(CodeEditorPaint, ReducedMotionJumpsAndKeepsTheCaretThin) {
  for (const bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    Editor e(lines_of(10), reduced);
    e.focus();
    e.st.buffer.set_cursor(0, false);
    e.h.advance(e.body(), 0.5f);
    e.h.key(keys::kDown);
    e.h.key(keys::kDown);
    e.h.key(keys::kDown);
    e.frame();
    if (reduced) {
      const float target = e.row_top(3);
      ASSERT_EQ(e.band().size(), 1u);
      EXPECT_FLOAT_EQ(e.band()[0].bounds[1], target);
      EXPECT_FLOAT_EQ(e.caret().bounds[1], target);
    }
    e.h.type("x");
    float widest = 0.0f;
    for (int f = 0; f < 3; ++f) {
      e.frame();
      const DrawCmd c = e.caret();
      widest = std::max(widest, c.bounds[2] - c.bounds[0]);
    }
    if (reduced) {
      EXPECT_FLOAT_EQ(widest, 1.75f);
    } else {
      EXPECT_GT(widest, 1.75f);
      EXPECT_LE(widest, 2.5f + 1e-4f);
    }
  }
}

// Only the visible rows are drawn; the text is split at the colour spans,
// each piece at its measured place, plain text in the primary ink.
TEST(CodeEditorPaint, VisibleRowsInTheirSyntaxColours) {
  Editor e(lines_of(1000));
  e.start();
  e.st.scroll_row = 500;
  e.frame();
  const ce::EditorGeometry g = e.geo();
  const auto n = e.numbers();
  ASSERT_EQ(n.size(), g.visible_rows);
  EXPECT_EQ(n.front().text, "501");
  EXPECT_EQ(n.back().text, std::to_string(500 + g.visible_rows));
  EXPECT_EQ(e.code_texts().size(), g.visible_rows);

  Editor r("fn main() { let x = 1; }");
  r.st.language = welmo_widgets::syntax::SyntaxLanguage::Rust;
  r.start();
  const auto pieces = r.code_texts();
  ASSERT_GT(pieces.size(), 2u);
  std::string joined;
  bool coloured = false;
  for (const Drawn& d : pieces) {
    EXPECT_NEAR(d.x, r.geo().text_left + r.width(joined), 0.01f) << d.text;
    joined += d.text;
    coloured = coloured || d.colour != r.h.theme().ink_primary;
  }
  EXPECT_EQ(joined, "fn main() { let x = 1; }");
  EXPECT_TRUE(coloured);
  ASSERT_FALSE(r.st.syntax_spans.empty());
  EXPECT_EQ(pieces[0].text, "fn");
  EXPECT_EQ(pieces[0].colour, r.st.syntax_spans[0].colour);
}

// Tabs draw expanded, with an arrow per tab when whitespace is shown.
TEST(CodeEditorPaint, TabsExpandAndShowArrows) {
  for (const bool marks : {false, true}) {
    Editor e("\tx");
    e.st.show_whitespace = marks;
    e.st.indent_guides = false;
    e.start();
    const auto t = e.code_texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "    x");
    const auto arrows = e.cmds(scale_alpha(e.h.theme().ink_muted, 97.0f / 256.0f), ShadeMode::kLine);
    EXPECT_EQ(arrows.size(), marks ? 3u : 0u);  // shaft and two head strokes
    if (marks) {
      EXPECT_GT(arrows[0].extra[2] - arrows[0].extra[0], e.width("  "));
    }
  }
}

// Find matches in the match colours, the shown one stronger.
TEST(CodeEditorPaint, MatchesAndTheCurrentMatch) {
  Editor e("ab ab ab");
  e.st.find_open = true;
  e.st.find_input.buffer.replace_range(0, 0, "ab");
  e.start();
  e.st.current_match = 1;
  e.frame();
  const auto& theme = e.h.theme();
  const auto others = e.cmds(scale_alpha(theme.amber.dot, 0.3f), ShadeMode::kRoundRect);
  const auto current = e.cmds(scale_alpha(theme.amber.dot, 0.6f), ShadeMode::kRoundRect);
  ASSERT_EQ(others.size(), 2u);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_NEAR(current[0].bounds[0], e.geo().text_left + e.width("ab "), 0.01f);

  e.st.find_open = false;
  e.frame();
  EXPECT_TRUE(e.cmds(scale_alpha(theme.amber.dot, 0.3f), ShadeMode::kRoundRect).empty());
}

// The bracket at the caret and its partner get boxes while focused; a
// bracket inside a string does not count.
TEST(CodeEditorPaint, BracketBoxesAroundTheMatchedPair) {
  struct Case {
    const char* text;
    std::uint64_t caret;
    std::size_t boxes;
  };
  // (The bracket in the string is skipped: the partner of the first is the
  // last.)
  const Case cases[] = {{"f(a, (b))", 1, 2},      {"f(a, (b))", 9, 2}, {"f(a, \")\")", 2, 2},
                        {"f(a, \")\"", 2, 0}, {"f(a", 2, 0},       {"abc", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.caret);
    Editor e(c.text);
    e.st.language = welmo_widgets::syntax::SyntaxLanguage::Rust;
    e.focus();
    e.st.buffer.set_cursor(c.caret, false);
    e.frame();
    const auto boxes = e.cmds(scale_alpha(e.h.theme().accent_glacial, 0.18f), ShadeMode::kRoundRect);
    EXPECT_EQ(boxes.size(), c.boxes);
    EXPECT_EQ(e.st.bracket_flash_pair.has_value(), c.boxes > 0);
    if (c.boxes == 2) {
      const std::string_view t = c.text;
      const float last = e.geo().text_left + e.width(t.substr(0, t.size() - 1));
      EXPECT_NEAR(std::max(boxes[0].bounds[0], boxes[1].bounds[0]), last, 0.01f);
    }
  }
}

// The pair follows the caret and the text from frame to frame.
TEST(CodeEditorPaint, BracketPairFollowsCaretAndEdits) {
  Editor e("g(x) + h(y)");
  e.focus();
  auto boxes = [&] {
    e.frame();
    return e.cmds(scale_alpha(e.h.theme().accent_glacial, 0.18f), ShadeMode::kRoundRect).size();
  };
  e.st.buffer.set_cursor(1, false);
  EXPECT_EQ(boxes(), 2u);
  e.st.buffer.set_cursor(6, false);
  EXPECT_EQ(boxes(), 0u);
  e.st.buffer.set_cursor(8, false);
  EXPECT_EQ(boxes(), 2u);
  EXPECT_EQ(e.st.bracket_flash_pair, (std::pair<std::uint64_t, std::uint64_t>{10, 8}));
  e.st.buffer.replace_range(10, 11, "");  // the partner goes, the caret stays
  e.st.buffer.set_cursor(8, false);
  EXPECT_EQ(boxes(), 0u);
}

// Inlay hints, line annotations and the inline suggestion are drawn through
// the painter in their colours; an annotation without room is left out.
TEST(CodeEditorPaint, HintsAnnotationsAndGhostText) {
  Editor e("let x = 1;\nshort");
  e.st.inlay_hints.push_back({": i32", 0, 5});
  e.st.line_annotations.push_back({"note", 1});
  e.st.inline_suggestion = "ly";
  e.st.inline_suggestion_at = 16;
  e.start();
  const auto& theme = e.h.theme();
  const auto hints = e.texts(10.0f);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].text, ": i32");
  EXPECT_NEAR(hints[0].x, e.geo().text_left + e.width("let x") + 4.0f, 0.01f);
  EXPECT_EQ(e.cmds(theme.glass_surface_1.fill_top, ShadeMode::kRoundRect).size(), 1u);  // its pill
  const auto notes = e.texts(10.5f);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "note");
  EXPECT_EQ(notes[0].colour, scale_alpha(theme.ink_muted, 141.0f / 256.0f));
  EXPECT_NEAR(notes[0].x, e.geo().text_left + e.width("short") + 18.0f, 0.01f);
  bool ghost = false;
  for (const Drawn& d : e.code_texts())
    if (d.text == "ly") {
      ghost = true;
      EXPECT_EQ(d.colour, scale_alpha(theme.ink_muted, 166.0f / 256.0f));
      EXPECT_NEAR(d.x, e.geo().text_left + e.width("short"), 0.01f);
    }
  EXPECT_TRUE(ghost);

  Editor tight(std::string(70, 'w'));
  tight.st.line_annotations.push_back({"note", 0});
  tight.start();
  EXPECT_TRUE(tight.texts(10.5f).empty());
}

// Scrolled into an open fold range, the sticky header shows the range's
// first line at the top.
TEST(CodeEditorPaint, StickyHeaderShowsTheEnclosingRangeStart) {
  Editor e("fn outer() {\n" + lines_of(40) + "\n}");
  e.st.sticky_header = true;
  e.st.folds.push_back({0, 41, false});
  e.start();
  auto header = [&] {
    for (const Drawn& d : e.code_texts())
      if (d.text == "fn outer() {" && d.y == e.geo().y) return true;
    return false;
  };
  EXPECT_TRUE(header());  // the first row itself, not a header
  const std::size_t at_top = e.cmds(e.h.theme().glass_surface_1.fill_top, ShadeMode::kRoundRect).size();
  EXPECT_EQ(at_top, 0u);
  e.st.scroll_row = 5;
  e.frame();
  EXPECT_TRUE(header());
  EXPECT_EQ(e.cmds(e.h.theme().glass_surface_1.fill_top, ShadeMode::kRoundRect).size(), 1u);
}

// The loupe shows its lines' numbers and code through the painter.
TEST(CodeEditorPaint, LoupeDrawsItsLines) {
  Editor e(lines_of(100));
  e.st.show_minimap = true;
  e.start();
  const ce::EditorGeometry g = e.geo();
  e.h.hover(g.x + g.w - 10.0f - 48.0f + 10.0f, g.y + 1.0f);
  e.frame();
  e.frame();  // the code box has its rectangle
  const float loupe_font = std::clamp(e.font() * 0.92f, 10.5f, 13.5f);
  std::vector<std::string> shown;
  for (const Drawn& d : e.texts(loupe_font)) shown.push_back(d.text);
  ASSERT_EQ(shown.size(), 18u);
  EXPECT_EQ(shown[0], "1");
  EXPECT_EQ(shown[1], "v0");
  EXPECT_EQ(shown[16], "9");
  EXPECT_EQ(shown[17], "v8");
}

}  // namespace code_editor_paint_test
