// The code editor's minimap in whole frames: bars, the visible range,
// pointer and wheel scrolling, the loupe's lines and label.
#include <gtest/gtest.h>

#include <string>

#include "welmo-math/color.hpp"
#include "welmo-testkit/code_editor_host.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/code_editor.hpp"

namespace code_editor_minimap_test {

using welmo_core::context::Context;
using welmo_core::context::Node;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace ce = welmo_widgets::code_editor;

// Gives exactly n lines: the last has no line feed, which would otherwise open an empty line n +
// 1.
std::string lines_of(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) {
    t += "x = ";
    t += std::to_string(i);
    if (i + 1 < n) t += '\n';
  }
  return t;
}

// Turns the minimap on before the first frame and draws two, so that geo() and the commands can be
// read as soon as the object exists.
struct Map : welmo_testkit::CodeEditorHost {
  explicit Map(std::string_view text, float width = 600.0f) : CodeEditorHost(text, opts(), width) {
    st.show_minimap = true;
    frame();
    frame();
  }
  // Static because the base constructor needs the result before this object's own part is built.
  static HarnessOptions opts() {
    HarnessOptions o;
    o.fake_measurer = true;
    o.reduced_motion = true;
    return o;
  }
  // The minimap's logical rectangle.
  std::array<float, 4> strip() const {
    // The strip is 48 wide and ends 10 before the editor's right edge: with x at 0 and a width of
    // 600 it runs from 542 to 590. The pointer tests aim by these numbers, so they have to agree
    // with what the editor draws.
    const ce::EditorGeometry g = geo();
    return {g.x + g.w - 10.0f - 48.0f, g.y, 48.0f, g.viewport_height};
  }
  // Bars and box are told apart by colour alone, so both formulas must give exactly the value the
  // editor paints with.
  std::uint32_t bar_colour() {
    return welmo_math::color::scale_alpha(h.theme().ink_muted, 90.0f / 256.0f);
  }
  std::uint32_t box_colour() {
    return welmo_math::color::scale_alpha(h.theme().accent_glacial, 0.16f);
  }
  // Keeps the drawing order of the body's commands, which lets a test take index 1 as the second
  // bar.
  std::vector<welmo_math::draw_cmd::DrawCmd> with_colour(std::uint32_t colour) const {
    std::vector<welmo_math::draw_cmd::DrawCmd> out;
    for (const auto& c : welmo_testkit::FrameResult(h).slice(last.node))
      if (c.colour == colour) out.push_back(c);
    return out;
  }
  // Looks only at tooltip nodes and compares the beginning of their text, so "L" finds "L1 / 100".
  // Gives an empty view when there is no such node.
  std::string_view text_of(std::string_view id_label) const {
    const auto& arenas = h.ctx().arenas.arenas;
    for (const Node& n : h.ctx().nodes) {
      if (n.kind != welmo_core::context::WidgetKind::Tooltip || n.text.empty()) continue;
      std::string_view t = arenas[0].resolve(n.text);
      if (t.empty()) t = arenas[1].resolve(n.text);
      if (t.starts_with(id_label)) return t;
    }
    return {};
  }
};

TEST(CodeEditorMinimap, LoupeLinesAroundTheHoveredLine) {
  struct Case {
    std::uint64_t n, hovered, first, end;
  };
  // The window holds up to nine lines, end excluded, with four on each side: 50 gives 46 to 55.
  // Near an end it is shifted rather than cut, so 99 gives 91 to 100. A hovered line past the end
  // counts as the last, and zero lines count as one.
  const Case cases[] = {{100, 0, 0, 9}, {100, 99, 91, 100}, {100, 50, 46, 55}, {5, 2, 0, 5},
                        {1, 0, 0, 1},   {0, 0, 0, 1},       {100, 400, 91, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " lines, hovered " << c.hovered);
    const ce::LoupeLines l = ce::loupe_lines(c.n, c.hovered);
    EXPECT_EQ(l.first, c.first);
    EXPECT_EQ(l.end, c.end);
  }
}

TEST(CodeEditorMinimap, OneLineDocumentAndSampledBars) {
  Map one("x");
  const auto bars = one.with_colour(one.bar_colour());
  ASSERT_EQ(bars.size(), 1u);
  const auto s = one.strip();
  EXPECT_FLOAT_EQ(bars[0].bounds[1], s[1]);
  const auto box = one.with_colour(one.box_colour());
  ASSERT_EQ(box.size(), 1u);
  EXPECT_FLOAT_EQ(box[0].bounds[1], s[1]);
  // The whole document is visible, so the box fills the strip from top to bottom.
  EXPECT_FLOAT_EQ(box[0].bounds[3], s[1] + s[3]);

  Map big(lines_of(6400));
  const auto many = big.with_colour(big.bar_colour());
  ASSERT_EQ(many.size(), 64u);
  // Every 100th row: the second bar sits at 100 / 6400 of the height.
  const auto t = big.strip();
  EXPECT_NEAR(many[1].bounds[1], t[1] + t[3] * (100.0f / 6400.0f), 0.01f);
}

TEST(CodeEditorMinimap, LoupeShowsTheHoveredLineOfTheDocument) {
  Map m(lines_of(100));
  const auto s = m.strip();
  // One unit inside the top edge is the first line, and one inside the bottom edge the last; the
  // label counts from 1.
  m.h.hover(s[0] + 10.0f, s[1] + 1.0f);
  m.frame();
  EXPECT_EQ(m.text_of("L"), "L1 / 100");
  m.h.hover(s[0] + 10.0f, s[1] + s[3] - 1.0f);
  m.frame();
  EXPECT_EQ(m.text_of("L"), "L100 / 100");
  m.h.hover(10.0f, s[1] + 10.0f);  // over the text: no loupe
  m.frame();
  EXPECT_EQ(m.text_of("L"), "");
}

TEST(CodeEditorMinimap, PressDragAndWheelScroll) {
  Map m(lines_of(400));
  const auto s = m.strip();
  const std::uint64_t max_row = m.geo().max_scroll_row;
  m.h.press(s[0] + 10.0f, s[1] + s[3] / 2);
  m.frame();
  EXPECT_TRUE(m.st.dragging_minimap);
  // Pressing at half the height scrolls to about half of the largest scroll row; one row of
  // rounding is allowed.
  EXPECT_NEAR(static_cast<double>(m.st.scroll_row), max_row / 2.0, 1.0);
  // The pointer is now outside the strip in both directions. A drag once begun keeps following it,
  // and the row stops at the maximum.
  m.h.hover(5.0f, s[1] + s[3] + 50.0f);  // dragged off the minimap, below it
  m.frame();
  EXPECT_EQ(m.st.scroll_row, max_row);
  m.h.release(5.0f, s[1] + s[3] + 50.0f);
  m.frame();
  EXPECT_FALSE(m.st.dragging_minimap);
  EXPECT_TRUE(m.st.buffer.anchor() == std::nullopt);  // no text selected by the drag

  Map w(lines_of(400));
  const auto ws = w.strip();
  // The wheel acts on what lies under the pointer, so the pointer is put over the strip first. A
  // negative step scrolls down.
  w.h.hover(ws[0] + 10.0f, ws[1] + 5.0f);
  w.frame();
  w.h.wheel(0.0f, -1.0f);
  w.frame();
  EXPECT_GT(w.st.scroll_row, 0u);
}

TEST(CodeEditorMinimap, NarrowEditorHasNoMinimapLoupeOrMarkers) {
  Map m(lines_of(100), 240.0f);
  // Gives the editor something to mark, so that the check for the accent colour below is not empty
  // for want of a bookmark.
  m.st.bookmarks.insert(3);
  m.frame();
  EXPECT_TRUE(m.with_colour(m.bar_colour()).empty());
  EXPECT_TRUE(m.with_colour(m.h.theme().accent_glacial).empty());
  const ce::EditorGeometry g = m.geo();
  // At 30 from the right edge the pointer is where the strip would be, between 58 and 10, so a
  // loupe would show if there were one.
  m.h.hover(g.x + g.w - 30.0f, g.y + 5.0f);
  m.frame();
  EXPECT_EQ(m.text_of("L"), "");
}

}  // namespace code_editor_minimap_test
