// The layout solve end to end: roots, flex rows and columns (with and without
// wrap), stacks, overlays, absolute nodes, baselines, order, relative shifts
// and scroll clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "layout_builders.hpp"

namespace solve_test {

using namespace layout_test;

// NaN compares unequal to everything, itself included, so it appears here as an input and not as
// an expected value. Inside this namespace the name also hides the C library's nan function.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// As a maximum width this means no upper limit; as a scale or an inset it is an unusable input.
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(LayoutSolveRoot, ViewportScaleAndSizeKinds) {
  {
    // A viewport of NaN or negative size behaves as 0 x 0.
    Tree f;
    // Width is Auto and height is Fill, so both axes depend on the viewport. The exact comparison
    // with a zero Rect also fails if NaN reaches a coordinate, because NaN equals nothing.
    const auto root = f.add(welmo_layout::tree::kNone, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::fill()));
    f.solve(nan, -5);
    EXPECT_EQ(f.r(root), (welmo_layout::units::Rect{0, 0, 0, 0}));
  }
  {
    // Auto takes the viewport width; MaxContent the content width.
    Tree f;
    const auto a = f.add(welmo_layout::tree::kNone, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic()));
    f.add(a, px(30, 10));
    f.add(a, px(40, 10));
    // A second node under kNone is a second root in the same tree, solved against the same 800 x
    // 600 viewport. Its width is the sum of its children, 30 + 40 = 70, and its height is 50 % of
    // 600 = 300.
    const auto b =
        f.add(welmo_layout::tree::kNone, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::max_content(), welmo_layout::style::SizeSpec::percent(50)));
    f.add(b, px(30, 10));
    f.add(b, px(40, 10));
    f.solve(800, 600);
    EXPECT_EQ(f.r(a).width, 800);
    EXPECT_EQ(f.r(b).width, 70);
    EXPECT_EQ(f.r(b).height, 300);
  }
  {
    // Min above max yields the min.
    Tree f;
    welmo_layout::style::LayoutStyle s = px(10, 10);
    // The minimum has the last word: 10 capped at 20 stays 10, then is raised to 50. Applying the
    // maximum last would give 20, and std::clamp is undefined when the low bound is above the high
    // one.
    s.min_width = 50;
    s.max_width = 20;
    const auto root = f.add(welmo_layout::tree::kNone, row(200, 100));
    const auto c = f.add(root, s);
    f.solve();
    EXPECT_EQ(f.r(c).width, 50);
  }
  struct ScaleCase {
    float scale;
    float pixel_width;
  };
  // Zero, NaN, negative and infinite scales all behave as 1, so 100 px stay 100 pixels. A finite
  // positive 0.1 is raised to 0.25 instead, which gives 25, and 2 is used as it is.
  const ScaleCase scales[] = {{0, 100}, {nan, 100}, {-1, 100}, {inf, 100}, {0.1f, 25}, {2, 200}};
  for (const ScaleCase& c : scales) {
    Tree f;
    const auto root = f.add(welmo_layout::tree::kNone, row(100, 100));
    f.solve(500, 500, c.scale);
    EXPECT_EQ(f.t.pixel_rect[root].width, c.pixel_width) << c.scale;
    // The tree records the scale it really used and not the one passed in: for 0.1 this is 25 /
    // 100 = 0.25, for NaN it is 1.
    EXPECT_FLOAT_EQ(f.t.last_scale, c.pixel_width / 100);
  }
}

// One row of fixed-height children in a 100 px (or stated) wide Row.
struct FlexCase {
  // Printed with the item index when an expectation fails, since all cases share the same
  // assertions.
  const char* name;
  float row_width;
  welmo_layout::style::Distribution justify;
  std::vector<welmo_layout::style::LayoutStyle> items;
  // Both want lists run parallel to items, in the order the items are added and not in the order
  // they appear on screen. They must have at least as many entries as items, because the loop
  // indexes them without a check.
  std::vector<float> want_x;
  std::vector<float> want_w;
};

// A Fill item of weight 1 with limits on its width. Pass 0 and inf for an item that is free to
// take whatever share it is given.
welmo_layout::style::LayoutStyle fill_with(float min_w, float max_w) {
  welmo_layout::style::LayoutStyle s = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(1), welmo_layout::style::SizeSpec::px(10));
  s.min_width = min_w;
  s.max_width = max_w;
  return s;
}
// The weight goes in unchecked, so that the table can pass NaN, 0 and negative values as well as
// ordinary ones.
welmo_layout::style::LayoutStyle shrinking(float w, float shrink, float min_w = 0) {
  welmo_layout::style::LayoutStyle s = px(w, 10);
  s.flex_shrink = shrink;
  s.min_width = min_w;
  return s;
}
welmo_layout::style::LayoutStyle ordered(float w, int order) {
  welmo_layout::style::LayoutStyle s = px(w, 10);
  s.order = order;
  return s;
}

// Sharing repeats when an item hits a limit. Two Fill items in 100 px get 50 each; a maximum of 20
// freezes one and the other takes 80, while a minimum of 70 freezes one and leaves 30. Shrinking
// is weighted by shrink times size: 100 and 50 in 120 px overflow by 30 and give up 20 and 10.
// NaN, 0 and negative weights give up nothing, so the overflow moves to the other items or, when
// those sit at their minimum, remains.
TEST(LayoutSolveFlex, MainAxisTable) {
  // SpaceAround has 80 px free for two items, so 40 for each, half on either side: 20, then 20 +
  // 10 + 40 = 70. SpaceEvenly divides 60 px into three equal spaces of 20. SpaceBetween with a
  // single item has no space between items to fill and falls back to the start.
  const FlexCase cases[] = {
      {"space-around two items", 100, welmo_layout::style::Distribution::SpaceAround, {px(10, 10), px(10, 10)},
       {20, 70}, {10, 10}},
      {"space-between one item", 100, welmo_layout::style::Distribution::SpaceBetween, {px(10, 10)}, {0}, {10}},
      {"space-evenly", 100, welmo_layout::style::Distribution::SpaceEvenly, {px(20, 10), px(20, 10)}, {20, 60}, {20, 20}},
      {"centre and end", 100, welmo_layout::style::Distribution::Center, {px(20, 10)}, {40}, {20}},
      {"end", 100, welmo_layout::style::Distribution::End, {px(20, 10), px(30, 10)}, {50, 70}, {20, 30}},
      {"grow frozen at a max", 100, welmo_layout::style::Distribution::Start, {fill_with(0, inf), fill_with(0, 20)},
       {0, 80}, {80, 20}},
      {"grow frozen at a min", 100, welmo_layout::style::Distribution::Start, {fill_with(70, inf), fill_with(0, inf)},
       {0, 70}, {70, 30}},
      {"fill next to fixed", 100, welmo_layout::style::Distribution::Start, {px(30, 10), fill_with(0, inf)}, {0, 30},
       {30, 70}},
      {"shrink by weight of size", 120, welmo_layout::style::Distribution::Start,
       {shrinking(100, 1), shrinking(50, 1)}, {0, 80}, {80, 40}},
      {"NaN shrink never shrinks", 120, welmo_layout::style::Distribution::Start,
       {shrinking(100, 1), shrinking(50, nan)}, {0, 70}, {70, 50}},
      {"floored items leave the rest unshrunk", 120, welmo_layout::style::Distribution::Start,
       {shrinking(100, 1, 100), shrinking(50, 0), shrinking(10, -1)}, {0, 100, 150},
       {100, 50, 10}},
      {"order first, ties keep sibling order", 100, welmo_layout::style::Distribution::Start,
       {ordered(10, 0), ordered(20, -1), ordered(30, 0)}, {20, 0, 30}, {10, 20, 30}},
  };
  for (const FlexCase& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(c.row_width, 50);
    rs.justify_content = c.justify;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    std::vector<std::uint32_t> nodes;
    // The handles are kept in insertion order, so index i still means the same item after the
    // order property has changed its place. With orders 0, -1, 0 the second item lands at 0 and
    // the others follow at 20 and 30.
    for (const welmo_layout::style::LayoutStyle& s : c.items) nodes.push_back(f.add(root, s));
    f.solve();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // The shares come from float divisions, hence a tolerance instead of exact equality.
      EXPECT_NEAR(f.r(nodes[i]).x, c.want_x[i], 1e-4) << c.name << " item " << i;
      EXPECT_NEAR(f.r(nodes[i]).width, c.want_w[i], 1e-4) << c.name << " item " << i;
    }
  }
}

// Margins stay physical when the direction flips: left remains left. Forward, the first item is at
// 1 and the second at 1 + 10 + 2 + 5 + 1 = 19. Backward, the first is at 100 - 2 - 10 = 88 and the
// second at 88 - 1 - 5 - 2 - 20 = 60. RowReverse and rtl each flip the axis once, so together they
// cancel out.
TEST(LayoutSolveFlex, ReversedDirectionsMarginsAndGap) {
  struct Case {
    welmo_layout::style::LayoutMode mode;
    bool rtl;
    float want_first_x;
    float want_second_x;
  };
  // Items 10 and 20 wide, left margin 1, right margin 2, gap 5 in 100 px.
  const Case cases[] = {
      {welmo_layout::style::LayoutMode::Row, false, 1, 19},
      {welmo_layout::style::LayoutMode::RowReverse, false, 88, 60},
      {welmo_layout::style::LayoutMode::Row, true, 88, 60},
      {welmo_layout::style::LayoutMode::RowReverse, true, 1, 19},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(100, 50);
    rs.mode = c.mode;
    rs.rtl = c.rtl;
    rs.gap = 5;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    welmo_layout::style::LayoutStyle a = px(10, 10);
    // The four values are left, top, right, bottom. The sides differ, so a swap of left and right
    // would change the expected positions.
    a.margin = {1, 0, 2, 0};
    welmo_layout::style::LayoutStyle b = px(20, 10);
    b.margin = {1, 0, 2, 0};
    const auto first = f.add(root, a);
    const auto second = f.add(root, b);
    f.solve();
    EXPECT_EQ(f.r(first).x, c.want_first_x) << static_cast<int>(c.mode) << " rtl " << c.rtl;
    EXPECT_EQ(f.r(second).x, c.want_second_x) << static_cast<int>(c.mode) << " rtl " << c.rtl;
  }
}

// Two items share a baseline while three override the row's alignment. The shared line lies at the
// largest ascent, 35, which comes from the taller item.
TEST(LayoutSolveFlex, CrossAlignmentAndBaseline) {
  Tree f;
  welmo_layout::style::LayoutStyle rs = row(300, 100);
  rs.align_items = welmo_layout::style::Align::Baseline;
  const auto root = f.add(welmo_layout::tree::kNone, rs);
  welmo_layout::style::LayoutStyle tall = px(20, 30);
  // The top margin counts as part of the ascent. This item sets no baseline, so its bottom edge
  // serves as one: 5 + 30 = 35.
  tall.margin.top = 5;
  const auto a = f.add(root, tall);  // ascent 5 + 30
  const auto b = f.add(root, px(20, 10));
  // Written straight into the node's state, after the node is added and before the solve reads it.
  // The 10 px box then has 8 above the baseline and 2 below it.
  f.t.node_state[b].baseline = 8;  // ascent 8
  welmo_layout::style::LayoutStyle centred = px(20, 10);
  // An item's own alignment overrides the Baseline of the row: (100 - 10) / 2 = 45.
  centred.align_self = welmo_layout::style::Align::Center;
  const auto c = f.add(root, centred);
  welmo_layout::style::LayoutStyle stretched = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(20), welmo_layout::style::SizeSpec::automatic());
  stretched.align_self = welmo_layout::style::Align::Stretch;
  // Stretching would fill the whole 100 px cross axis; the maximum still applies and holds the
  // height at 60.
  stretched.max_height = 60;
  const auto d = f.add(root, stretched);
  welmo_layout::style::LayoutStyle end = px(20, 10);
  end.align_self = welmo_layout::style::Align::End;
  const auto e = f.add(root, end);
  f.solve();
  EXPECT_EQ(f.r(a).y, 5);
  EXPECT_EQ(f.r(b).y, 27);  // 35 - 8
  EXPECT_EQ(f.r(c).y, 45);
  EXPECT_EQ(f.r(d).height, 60);
  EXPECT_EQ(f.r(e).y, 90);
  // The root's max-content height counts ascent plus descent: 35 + 2.
  EXPECT_EQ(f.t.content_size[root].height, 37);
}

TEST(LayoutSolveFlex, ColumnRtlMeasuresCrossFromTheRight) {
  Tree f;
  welmo_layout::style::LayoutStyle cs = column(200, 100);
  // In a Column, rtl affects the cross axis: the item starts from the right edge, at 200 - 4 - 50
  // = 146.
  cs.rtl = 1;
  const auto root = f.add(welmo_layout::tree::kNone, cs);
  welmo_layout::style::LayoutStyle item = px(50, 10);
  item.margin.right = 4;
  const auto c = f.add(root, item);
  f.solve();
  EXPECT_EQ(f.r(c).x, 146);
}

TEST(LayoutSolveFlex, RelativeShiftPrefersStartInsets) {
  struct Case {
    // An empty optional is an unset inset. NaN and infinity are set but have the same effect as
    // unset.
    std::optional<float> left, right, top, bottom;
    // The expected shift from the in-flow position. Right and bottom insets move the box the
    // opposite way, so they appear here with a minus sign.
    float dx, dy;
  };
  // A usable start inset wins over the end one: left 5 with right 20 gives +5. When left is NaN
  // the right inset takes over and gives -20. With infinity on the left and NaN on the right
  // nothing usable remains, and the box stays where the flow put it.
  const Case cases[] = {
      {5.0f, 20.0f, std::nullopt, std::nullopt, 5, 0},
      {std::nullopt, 20.0f, std::nullopt, 7.0f, -20, -7},
      {nan, 20.0f, 3.0f, 9.0f, -20, 3},
      {inf, nan, std::nullopt, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    Tree f;
    const auto root = f.add(welmo_layout::tree::kNone, row(200, 100));
    welmo_layout::style::LayoutStyle s = px(10, 10);
    s.position = welmo_layout::style::Position::Relative;
    s.inset_left = c.left;
    s.inset_right = c.right;
    s.inset_top = c.top;
    s.inset_bottom = c.bottom;
    // This sibling puts the shifted node at x = 30 in the flow, so the check tells a shift
    // relative to that place from one relative to the parent's edge.
    f.add(root, px(30, 10));
    const auto n = f.add(root, s);
    f.solve();
    EXPECT_EQ(f.r(n).x, 30 + c.dx);
    EXPECT_EQ(f.r(n).y, c.dy);
  }
}

TEST(LayoutSolveWrap, LineBreaking) {
  struct Case {
    const char* name;
    float width;
    float gap;
    std::vector<float> item_widths;
    std::vector<float> want_y;
  };
  // Gaps count towards the width of a line: 3 x 50 + 2 x 5 = 160 fits exactly, while 2 x 10 makes
  // 170. The same gap also separates lines, so the broken item sits at 50 + 10 = 60. An item wider
  // than the row still gets a line: in 40 px the first 50 px item stays on line one and does not
  // leave an empty line above it.
  const Case cases[] = {
      {"exact fit stays on one line", 160, 5, {50, 50, 50}, {0, 0, 0}},
      {"within 0.001 stays on one line", 159.9995f, 5, {50, 50, 50}, {0, 0, 0}},
      {"170 > 160 breaks", 160, 10, {50, 50, 50}, {0, 0, 60}},
      {"each item its own line", 40, 0, {50, 50}, {0, 50}},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(c.width, 500);
    rs.wrap = 1;
    rs.gap = c.gap;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    std::vector<std::uint32_t> nodes;
    for (float w : c.item_widths) nodes.push_back(f.add(root, px(w, 50)));
    f.solve();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(f.r(nodes[i]).y, c.want_y[i]) << c.name << " item " << i;
    }
  }
}

// A Fill item's minimum counts when lines are broken but not as its starting size in a plain row.
// Wrapping, 70 + 40 = 110 exceeds 100, so the item moves to y = 20 and grows to 100. Without
// wrapping it gets 30, is raised to 40 and sticks out to 110.
TEST(LayoutSolveWrap, FillMinPushesAWrappingLineToBreak) {
  for (const bool wrap : {false, true}) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(100, 200);
    rs.wrap = wrap;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    f.add(root, px(70, 20));
    welmo_layout::style::LayoutStyle fill = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(1), welmo_layout::style::SizeSpec::px(20));
    fill.min_width = 40;
    const auto n = f.add(root, fill);
    f.solve();
    if (wrap) {
      // Base 40 does not fit after 70: a line of its own, where it grows.
      EXPECT_EQ(f.r(n), (welmo_layout::units::Rect{0, 20, 100, 20}));
    } else {
      // Base 0: it shares the 30 px left and is held at its minimum.
      EXPECT_EQ(f.r(n), (welmo_layout::units::Rect{70, 0, 40, 20}));
    }
  }
}

// The free 60 px are shared between lines as the main axis shares space between items. SpaceAround
// gives 30 per line, half on either side: 15, then 15 + 20 + 30 = 65. SpaceEvenly gives three
// spaces of 20: 20, then 60.
TEST(LayoutSolveWrap, LinesDistributeAndStretch) {
  struct Case {
    welmo_layout::style::Distribution align_content;
    float want_first_line_y;
    float want_second_line_y;
  };
  // Two lines of 20 px in 100 px: 60 px free.
  const Case cases[] = {
      {welmo_layout::style::Distribution::Start, 0, 20},        {welmo_layout::style::Distribution::Center, 30, 50},
      {welmo_layout::style::Distribution::End, 60, 80},         {welmo_layout::style::Distribution::SpaceBetween, 0, 80},
      {welmo_layout::style::Distribution::SpaceAround, 15, 65}, {welmo_layout::style::Distribution::SpaceEvenly, 20, 60},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle rs = row(100, 100);
    rs.wrap = 1;
    rs.align_content = c.align_content;
    const auto root = f.add(welmo_layout::tree::kNone, rs);
    const auto a = f.add(root, px(60, 20));
    welmo_layout::style::LayoutStyle stretchy = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(30), welmo_layout::style::SizeSpec::automatic());
    // A stretched item fills its line and not the container: the first line is 20 px high because
    // of its neighbour, so 20 is expected and not 100.
    stretchy.align_self = welmo_layout::style::Align::Stretch;
    const auto b = f.add(root, stretchy);
    // 60 + 30 are already on the first line, and 60 more would need 150 of 100 px, so this item
    // opens the second line.
    const auto second = f.add(root, px(60, 20));
    f.solve();
    EXPECT_EQ(f.r(a).y, c.want_first_line_y) << static_cast<int>(c.align_content);
    EXPECT_EQ(f.r(b), (welmo_layout::units::Rect{60, c.want_first_line_y, 30, 20})) << static_cast<int>(c.align_content);
    EXPECT_EQ(f.r(second).y, c.want_second_line_y) << static_cast<int>(c.align_content);
    // The content height is the sum of the lines, 20 + 20, wherever the free space has been
    // placed.
    EXPECT_EQ(f.t.content_size[root].height, 40);
  }
  // A single line with SpaceBetween sits at the cross start.
  Tree f;
  welmo_layout::style::LayoutStyle rs = row(100, 100);
  rs.wrap = 1;
  rs.align_content = welmo_layout::style::Distribution::SpaceBetween;
  const auto root = f.add(welmo_layout::tree::kNone, rs);
  const auto only = f.add(root, px(60, 20));
  f.solve();
  EXPECT_EQ(f.r(only).y, 0);
}

// Answers wrapped measures with a height that grows as the width shrinks:
// 20 at 200 px and `step` more per 50 px less.
class SlopeSizer final : public welmo_layout::text_sizer::TextSizer {
 public:
  explicit SlopeSizer(float step) : step_(step) {}
  // The answer depends on max_width alone; text, font and size are ignored. That makes the height
  // show which width the solve asked for.
  welmo_layout::text_sizer::TextMetrics measure(std::string_view, welmo_layout::text_sizer::FontId, float, bool, float max_width) override {
    // At 200 px the second term is 0 and the height 20; at 150 px it is 50 / 50 x step, so the
    // height is 20 + step.
    const float h = 20.0f + (200.0f - max_width) / 50.0f * step_;
    return {max_width, h, 8, 2, 7, 1};
  }

 private:
  float step_;
};

TEST(LayoutSolveFlex, ColumnRemeasuresWrappedTextAndSharesAgain) {
  struct Case {
    float step;
    float want_text_height;
  };
  // Measured at the 200 px available width first, then at its final 150 px.
  const Case cases[] = {{0.02f, 20.02f}, {0.005f, 20.0f}};
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle cs = column(200, 100);
    cs.align_items = welmo_layout::style::Align::Stretch;
    const auto root = f.add(welmo_layout::tree::kNone, cs);
    welmo_layout::style::LayoutStyle text = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
    text.text_wrap = welmo_layout::style::TextWrap::Wrap;
    // The maximum makes the final width differ from the 200 px available. Without it the text
    // would be measured at one width and nothing would have to be redone.
    text.max_width = 150;
    const auto leaf = f.add(root, text, 200, 20);
    ASSERT_TRUE(f.t.set_text(leaf, "words to wrap", 0, 14));
    // The Fill sibling takes what the text leaves over, so its place and height show whether the
    // space was shared again: 100 - 20.02 = 79.98.
    const auto rest = f.add(root, boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::fill(1)));
    // The tree receives a pointer, so the sizer must live until the solve has returned.
    SlopeSizer sizer(c.step);
    f.solve(1000, 1000, 1, &sizer);
    EXPECT_EQ(f.r(leaf).width, 150);
    EXPECT_NEAR(f.r(leaf).height, c.want_text_height, 1e-5) << c.step;
    EXPECT_NEAR(f.r(rest).y, c.want_text_height, 1e-5) << c.step;
    EXPECT_NEAR(f.r(rest).height, 100 - c.want_text_height, 1e-4) << c.step;
  }
}

TEST(LayoutSolveFlex, WrappingTextInARowTakesTheHeightOfItsWidth) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, row(100, 500));
  welmo_layout::style::LayoutStyle text = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(1), welmo_layout::style::SizeSpec::automatic());
  text.text_wrap = welmo_layout::style::TextWrap::Wrap;
  const auto leaf = f.add(root, text, 300, 20);
  f.solve();
  // No text record: 300 px of text in 100 px is three lines of 20.
  EXPECT_EQ(f.r(leaf), (welmo_layout::units::Rect{0, 0, 100, 60}));
  EXPECT_EQ(f.t.min_content_size[leaf].width, 300);  // no text to measure narrower
}

// A label's text is checked once per solve: a text that turns valid or
// invalid between frames must be measured as it is in each frame.
TEST(LayoutSolveFlex, WrappingTextValidityFollowsEachFrame) {
  // Text and expected height of one frame. Only the text differs between frames; the tree is
  // rebuilt with the same structure each time.
  struct Frame {
    const char* text;
    float want_height;
  };
  const Frame frames[] = {
      {"bad \xC3", 60},         // invalid UTF-8: 300 px of intrinsic text in 100 px
      {"words that wrap", 14},  // 15 columns of 5.6 px fit one line of ceil(13.5)
      {"bad \xC3", 60},
      {"fine again", 14},
  };
  // The tree lives outside the loop on purpose of the check: a validity answer kept from the frame
  // before would give the wrong height. The frames go from invalid to valid and back, so both
  // directions are covered.
  Tree f;
  for (const Frame& frame : frames) {
    f.t.clear();
    const auto root = f.add(welmo_layout::tree::kNone, row(100, 500));
    welmo_layout::style::LayoutStyle text = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::fill(1), welmo_layout::style::SizeSpec::automatic());
    text.text_wrap = welmo_layout::style::TextWrap::Wrap;
    const auto leaf = f.add(root, text, 300, 20);
    // Storing the text succeeds for the invalid bytes too. Validity shows up later, when the solve
    // measures the label and falls back to its intrinsic 300 x 20.
    ASSERT_TRUE(f.t.set_text(leaf, frame.text, 0, 10));
    f.solve();
    EXPECT_EQ(f.r(leaf).height, frame.want_height) << frame.text;
  }
}

// The ratio is width over height. A width of 100 at 2.0 gives a height of 50, and a height of 40
// at 1.5 gives a width of 60.
TEST(LayoutSolveFlex, AspectRatioGivesTheMissingAxis) {
  Tree f;
  welmo_layout::style::LayoutStyle rs = row(400, 300);
  rs.align_items = welmo_layout::style::Align::Stretch;
  const auto root = f.add(welmo_layout::tree::kNone, rs);
  welmo_layout::style::LayoutStyle by_width = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(100), welmo_layout::style::SizeSpec::automatic());
  by_width.aspect_ratio = 2.0f;
  // The row stretches its items, which would settle the Auto height at 300 px. Aligning to the
  // start leaves that axis open for the ratio.
  by_width.align_self = welmo_layout::style::Align::Start;
  const auto a = f.add(root, by_width);
  welmo_layout::style::LayoutStyle by_cross = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::px(40));
  by_cross.aspect_ratio = 1.5f;
  const auto b = f.add(root, by_cross);
  f.solve();
  EXPECT_EQ(f.r(a).width, 100);
  EXPECT_EQ(f.r(a).height, 50);
  EXPECT_EQ(f.r(b).width, 60);  // base from its cross size 40 x 1.5
  EXPECT_EQ(f.r(b).height, 40);
}

TEST(LayoutSolveStack, AlignmentJustifyAndRtl) {
  struct Case {
    // A raw number, so that the table can hold 7. Here 1 centres and 2 moves to the end
    // horizontally, 0 leaves the horizontal place to the child's own alignment, and 7 ends up at
    // the start.
    std::uint8_t justify;
    welmo_layout::style::Align align;
    bool rtl;
    welmo_layout::units::Rect want;
  };
  // 20 x 10 child with margins left 2, top 3, right 4, bottom 5 in 100 x 50.
  const Case cases[] = {
      {0, welmo_layout::style::Align::Start, false, {2, 3, 20, 10}},
      {0, welmo_layout::style::Align::Center, false, {39, 19, 20, 10}},
      {0, welmo_layout::style::Align::End, false, {76, 35, 20, 10}},
      {1, welmo_layout::style::Align::Start, false, {39, 3, 20, 10}},
      {2, welmo_layout::style::Align::Center, false, {76, 19, 20, 10}},
      {7, welmo_layout::style::Align::End, false, {2, 35, 20, 10}},
      {0, welmo_layout::style::Align::Start, true, {76, 3, 20, 10}},
      {0, welmo_layout::style::Align::Stretch, false, {2, 3, 94, 42}},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle ss = stack(100, 50);
    ss.justify_content = static_cast<welmo_layout::style::Distribution>(c.justify);
    ss.rtl = c.rtl;
    const auto root = f.add(welmo_layout::tree::kNone, ss);
    welmo_layout::style::LayoutStyle child = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
    child.align_self = c.align;
    child.margin = {2, 3, 4, 5};
    // The 20 x 10 size is intrinsic and both axes are Auto, which lets Stretch replace it with 94
    // x 42.
    const auto n = f.add(root, child, 20, 10);
    f.solve();
    // The int conversion makes the stream print a number; a std::uint8_t would normally be written
    // as a character.
    EXPECT_EQ(f.r(n), c.want) << int{c.justify} << " " << static_cast<int>(c.align) << " " << c.rtl;
  }
}

// Flip and clamp are separate corrections against the 1000 px viewport. Flipping 900 + 300 gives
// 900 - 300 = 600. A 950 px box would land at -50, so it is set against the right edge at 50. From
// -100, a 300 px box moves to -100 + 300 = 200, but a 600 px one would reach 500 + 600 = 1100 and
// is pinned at 0.
TEST(LayoutSolveOverlay, AnchorFlipClampAndCentre) {
  struct Case {
    const char* name;
    float width;
    // Left empty, no anchor is set and the overlay is centred: (1000 - 300) / 2 = 350. For 1500 px
    // this would be -250, and 0 is used instead.
    std::optional<float> anchor_x;
    bool flip, clamp;
    float want_x;
  };
  // Clamping keeps 8 px free at the edge: 1000 - 300 - 8 = 692. A 990 px box leaves 10 px in all,
  // too few for 8 on both sides, so the margin drops to 0 and the largest x is 10.
  const Case cases[] = {
      {"anchor without flip", 300, 900.0f, false, false, 900},
      {"flipped to the anchor's other side", 300, 900.0f, true, false, 600},
      {"flip that cannot fit keeps to the right edge", 950, 900.0f, true, false, 50},
      {"negative anchor moves right of it", 300, -100.0f, true, false, 200},
      {"negative anchor too wide pins at 0", 600, -100.0f, true, false, 0},
      {"clamped inside the margin", 300, 900.0f, false, true, 692},
      {"clamp without room for the margin uses 0", 990, 500.0f, false, true, 10},
      {"centred", 300, std::nullopt, false, false, 350},
      {"centred larger than the viewport", 1500, std::nullopt, false, false, 0},
      {"NaN anchor becomes 0", 300, nan, false, false, 0},
  };
  for (const Case& c : cases) {
    Tree f;
    const auto root = f.add(welmo_layout::tree::kNone, row(1000, 800));
    welmo_layout::style::LayoutStyle o = px(c.width, 100);
    o.overlay = 1;
    o.overlay_flip = c.flip;
    o.overlay_clamp = c.clamp;
    const auto n = f.add(root, o);
    if (c.anchor_x) f.t.set_anchor(n, *c.anchor_x, 40);
    f.solve(1000, 800);
    EXPECT_EQ(f.r(n).x, c.want_x) << c.name;
    // Nothing scrolls here, so the rectangle before scrolling must equal the final one after
    // flipping, clamping or centring as well.
    EXPECT_EQ(f.t.unscrolled_rect[n], f.r(n)) << c.name;
  }
}

TEST(LayoutSolveOverlay, AlignedToParentAndMirroredWhenItLeaves) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, row(1000, 800));
  // Pushes the button to x = 800, near enough to the right edge for a 300 px overlay to leave the
  // viewport.
  f.add(root, px(800, 20));
  const auto button = f.add(root, stack(100, 20));
  welmo_layout::style::LayoutStyle o = px(300, 50);
  o.overlay = 1;
  // The second value is added to y, and the fourth multiplies the difference in height between
  // parent and overlay. The first and third do the same for x; as zeros they align the left edges
  // at 800.
  o.overlay_align = welmo_layout::style::OverlayAlign{0, 4, 0, 1};
  const auto plain = f.add(button, o);
  o.overlay_flip = 1;
  const auto flipped = f.add(button, o);
  f.solve(1000, 800);
  EXPECT_EQ(f.r(plain).x, 800);
  EXPECT_EQ(f.r(plain).y, 0 + (20 - 50) * 1 + 4);
  // Mirroring turns the factor 1 into 0 and the offset 4 into -4. Neither place fits, so the one
  // that sticks out less is taken.
  EXPECT_EQ(f.r(flipped).y, -4);  // 26 above the viewport; the mirror only 4
  // The factor 0 becomes 1: 800 + (100 - 300) x 1 = 600.
  EXPECT_EQ(f.r(flipped).x, 600);  // 800 + 300 leaves by 100; the mirror fits
}

TEST(LayoutSolveOverlay, IgnoresAncestorScrolling) {
  Tree f;
  welmo_layout::style::LayoutStyle list = column(200, 100);
  list.scroll_y = 1;
  const auto root = f.add(welmo_layout::tree::kNone, list);
  f.add(root, px(200, 300));
  welmo_layout::style::LayoutStyle o = px(50, 50);
  o.overlay = 1;
  const auto n = f.add(root, o);
  f.t.set_anchor(n, 10, 20);
  // The content is 300 px high in a 100 px box, so 70 is within range and really scrolls the list.
  // An overlay that followed it would be at 20 - 70 = -50.
  f.t.set_scroll_offset(root, 0, 70);
  f.solve(500, 500);
  EXPECT_EQ(f.r(n), (welmo_layout::units::Rect{10, 20, 50, 50}));
}

TEST(LayoutSolveAbsolute, InsetsAlignmentAndRtl) {
  struct Case {
    const char* name;
    std::optional<float> left, right, top, bottom;
    welmo_layout::style::Align align;
    bool rtl;
    welmo_layout::units::Rect want;
  };
  // Parent 200 x 100 at padding 10: content (10, 10, 180, 80). Intrinsic 40 x 20.
  const Case cases[] = {
      {"both horizontal insets size an Auto width", 5.0f, 15.0f, 2.0f, std::nullopt,
       welmo_layout::style::Align::Start, false, {15, 12, 160, 20}},
      {"right inset", std::nullopt, 15.0f, std::nullopt, 6.0f, welmo_layout::style::Align::Start, false,
       {135, 64, 40, 20}},
      {"centred", std::nullopt, std::nullopt, std::nullopt, std::nullopt, welmo_layout::style::Align::Center, false,
       {80, 40, 40, 20}},
      {"end, mirrored by rtl", std::nullopt, std::nullopt, std::nullopt, std::nullopt, welmo_layout::style::Align::End,
       true, {10, 70, 40, 20}},
      {"NaN inset is unset", nan, std::nullopt, std::nullopt, std::nullopt, welmo_layout::style::Align::Start, false,
       {10, 10, 40, 20}},
      {"stretch", std::nullopt, std::nullopt, std::nullopt, std::nullopt, welmo_layout::style::Align::Stretch, false,
       {10, 10, 180, 80}},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle ps = row(200, 100);
    ps.padding = {10, 10, 10, 10};
    ps.rtl = c.rtl;
    const auto root = f.add(welmo_layout::tree::kNone, ps);
    f.add(root, px(50, 50));  // in flow: must not move the absolute child
    welmo_layout::style::LayoutStyle a = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
    a.position = welmo_layout::style::Position::Absolute;
    a.inset_left = c.left;
    a.inset_right = c.right;
    a.inset_top = c.top;
    a.inset_bottom = c.bottom;
    a.align_self = c.align;
    const auto n = f.add(root, a, 40, 20);
    f.solve();
    EXPECT_EQ(f.r(n), c.want) << c.name;
  }
}

TEST(LayoutSolveScroll, OffsetsClampToTheContentRange) {
  struct Case {
    const char* name;
    bool rtl;
    int children;
    float set_x, set_y;
    float want_x, want_y;
  };
  // A 100 x 100 scroller of 50 x 50 children along both axes (a Row scrolls
  // its width, its Column child its height).
  const Case cases[] = {
      {"inside the range", false, 3, 20, 0, 20, 0},
      {"beyond the range", false, 3, 80, 0, 50, 0},
      {"negative without rtl", false, 3, -10, 0, 0, 0},
      {"content shrinks below the box", false, 1, 30, 30, 0, 0},
      {"rtl range is negative", true, 3, -80, 0, -50, 0},
      {"rtl positive offset", true, 3, 20, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Tree f;
    welmo_layout::style::LayoutStyle s = row(100, 100);
    s.scroll_x = 1;
    s.scroll_y = 1;
    s.rtl = c.rtl;
    const auto root = f.add(welmo_layout::tree::kNone, s);
    std::vector<std::uint32_t> kids;
    for (int i = 0; i < c.children; ++i) kids.push_back(f.add(root, px(50, 50)));
    // The offset is stored before any size is known. The solve brings it into range, and the
    // checks below read the corrected value.
    f.t.set_scroll_offset(root, c.set_x, c.set_y);
    f.solve();
    EXPECT_EQ(f.t.scroll_offset[root].x, c.want_x) << c.name;
    EXPECT_EQ(f.t.scroll_offset[root].y, c.want_y) << c.name;
    // The fixed-point copy counts in 1/64 px, so 20 becomes 1280. It has to follow the clamped
    // offset and not the one that was set.
    EXPECT_EQ(f.t.scroll_offset_fixed[root].x, static_cast<std::int64_t>(c.want_x * 64)) << c.name;
    const welmo_layout::units::Rect& first = f.r(kids[0]);
    // The offset is subtracted, so a negative one moves content to the right. Under rtl the
    // children start at 50, 0 and -50; an offset of -50 brings the last one to 0, into view.
    EXPECT_EQ(first.x, f.t.unscrolled_rect[kids[0]].x - c.want_x) << c.name;
  }
}

TEST(LayoutSolveScroll, NestedOffsetsApplyLevelByLevel) {
  Tree f;
  welmo_layout::style::LayoutStyle outer = column(200, 100);
  outer.scroll_y = 1;
  const auto root = f.add(welmo_layout::tree::kNone, outer);
  welmo_layout::style::LayoutStyle inner = column(200, 100);
  inner.scroll_y = 1;
  const auto list = f.add(root, inner);
  // Makes the outer content 100 + 300 = 400 px high, so that the outer offset of 30 is within
  // range.
  f.add(root, px(200, 300));
  f.add(list, px(200, 40));
  const auto item = f.add(list, px(200, 400));
  f.t.set_scroll_offset(root, 0, 30);
  f.t.set_scroll_offset(list, 0, 10.5f);
  f.solve();
  EXPECT_EQ(f.r(list).y, -30);
  // The unscrolled rectangle leaves out the offset of the node's own scroller but already contains
  // those further up: the list is at -30 and the item 40 below its top.
  EXPECT_EQ(f.t.unscrolled_rect[item].y, -30 + 40);
  // Both levels add up to -0.5. All the values involved are exact in binary, so an exact
  // comparison works.
  EXPECT_EQ(f.r(item).y, -30 + 40 - 10.5f);
}

TEST(LayoutSolveScroll, AbsoluteChildrenScrollByTheFinalOffset) {
  Tree f;
  welmo_layout::style::LayoutStyle s = column(100, 100);
  s.scroll_y = 1;
  const auto root = f.add(welmo_layout::tree::kNone, s);
  // 300 tall before shrinking, 150 after: the range falls from 200 to 50.
  welmo_layout::style::LayoutStyle shrinkable = px(100, 300);
  shrinkable.flex_shrink = 1;
  // Shrinking alone would bring the item down to the 100 px of the box and leave nothing to
  // scroll. The minimum stops it at 150.
  shrinkable.min_height = 150;
  const auto in_flow = f.add(root, shrinkable);
  welmo_layout::style::LayoutStyle abs = px(20, 20);
  abs.position = welmo_layout::style::Position::Absolute;
  abs.inset_top = 0.0f;
  const auto pinned = f.add(root, abs);
  // 180 lies inside the range before shrinking and outside the one after it. Clamping against the
  // earlier range would leave both children at -180 instead of -50.
  f.t.set_scroll_offset(root, 0, 180);
  f.solve();
  EXPECT_EQ(f.t.scroll_offset[root].y, 50);
  EXPECT_EQ(f.r(in_flow).y, -50);
  EXPECT_EQ(f.r(pinned).y, -50);
}

TEST(LayoutSolve, ContentSizeIsTheScrollExtentOfAFlexNode) {
  Tree f;
  welmo_layout::style::LayoutStyle s = column(100, 100);
  s.padding = {0, 5, 0, 5};
  s.gap = 10;
  const auto root = f.add(welmo_layout::tree::kNone, s);
  f.add(root, px(50, 60));
  f.add(root, px(50, 60));
  f.solve();
  // The extent includes both paddings and the single gap between two items. At 140 it is larger
  // than the 100 px box.
  EXPECT_EQ(f.t.content_size[root].height, 5 + 60 + 10 + 60 + 5);
}

TEST(LayoutSolve, RectChangedOnlyMovesWhatChanged) {
  Tree f;
  const auto root = f.add(welmo_layout::tree::kNone, column(100, 100));
  const auto a = f.add(root, column(100, 40));
  const auto leaf = f.add(a, px(10, 10));
  f.solve();
  // A copy and not a reference, so the next solve cannot change the value it is compared with.
  const welmo_layout::units::Rect before = f.r(leaf);
  // A solve without any dirty node keeps every box and clears the flags.
  f.t.compute_layout(1000, 1000, 1);
  EXPECT_EQ(f.r(leaf), before);
  for (const auto& st : f.t.node_state) {
    EXPECT_EQ(st.flags & (welmo_layout::tree::kLayoutDirty | welmo_layout::tree::kRectChanged), 0);
  }
  // Only a scale change re-snaps.
  f.t.compute_layout(1000, 1000, 2);
  // The layout size remains 10 and the pixel size doubles, although no node was marked dirty.
  EXPECT_EQ(f.t.pixel_rect[leaf].width, 20);
}

TEST(LayoutSolve, IntrinsicMeasuresIgnoreThePreviousFramesMemo) {
  // A wrapping Row of definite width measures its wrapping children in the
  // bottom-up pass; the previous frame measured the same node index at the
  // same width with other text in it.
  const auto frame = [](welmo_layout::tree::LayoutTree& t, float text_width) {
    t.clear();
    const auto root = t.append_node(welmo_layout::tree::kNone, column(1000, 1000), 0, 0);
    welmo_layout::style::LayoutStyle rs = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::px(200), welmo_layout::style::SizeSpec::automatic());
    rs.wrap = 1;
    const auto flow = t.append_node(root, rs, 0, 0);
    welmo_layout::style::LayoutStyle box = boxed(welmo_layout::style::LayoutMode::Column, welmo_layout::style::SizeSpec::px(100), welmo_layout::style::SizeSpec::automatic());
    const auto c = t.append_node(flow, box, 0, 0);
    welmo_layout::style::LayoutStyle text = boxed(welmo_layout::style::LayoutMode::Row, welmo_layout::style::SizeSpec::automatic(), welmo_layout::style::SizeSpec::automatic());
    text.text_wrap = welmo_layout::style::TextWrap::Wrap;
    t.append_node(c, text, text_width, 20);
    // 100 + 150 exceeds the flow's 200 px, so this box takes a second line and adds its 10 px to
    // the height.
    t.append_node(flow, px(150, 10), 0, 0);
    t.compute_layout(1000, 1000, 1);
    return t.preferred_size[flow].height;
  };
  welmo_layout::tree::LayoutTree fresh = welmo_layout::tree::LayoutTree::with_capacity(8);
  const float want = frame(fresh, 800);  // eight lines of 20, then a line of 10
  EXPECT_EQ(want, 170);
  welmo_layout::tree::LayoutTree reused = welmo_layout::tree::LayoutTree::with_capacity(8);
  // Run for its effect on the tree. This frame has four lines of text, 80 + 10 = 90; if its
  // measurements survived, the next frame would not reach 170.
  frame(reused, 400);
  EXPECT_EQ(frame(reused, 800), want);
}

TEST(LayoutSolve, EmptyTreeIsLeftAlone) {
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(4);
  t.compute_layout(100, 100, 1);
  EXPECT_EQ(t.node_count(), 0u);
  // A valid scale of 1 was passed, yet 0 remains: without nodes the solve does not even record the
  // scale.
  EXPECT_EQ(t.last_scale, 0);
}

}  // namespace solve_test
