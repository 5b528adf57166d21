// Measuring at a given width: the SizeSpec rule, aspect ratios, wrapping text
// leaves, wrapped flows and the memoised subtree measure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "welmo-layout/measure.hpp"
#include "welmo-layout/tree.hpp"

namespace measure_test {

using namespace welmo_layout;
using measure::clamp_size;
using measure::clamp_size_nan_to_min;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A sizer that records what it was asked and answers a fixed size.
class RecordingSizer final : public welmo_layout::text_sizer::TextSizer {
 public:
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size, bool wrap,
                      float max_width) override {
    ++calls;
    // The view is copied into a string, since the text it points to need not live on after the
    // call.
    last_text = std::string(text);
    last_font = font;
    last_size = size;
    last_wrap = wrap;
    last_max_width = max_width;
    return answer;
  }
  // The tests read this counter to tell a cached answer, which leaves it unchanged, from a fresh
  // measurement.
  int calls = 0;
  std::string last_text;
  welmo_layout::text_sizer::FontId last_font = 0;
  float last_size = 0;
  bool last_wrap = false;
  float last_max_width = 0;
  // The first three numbers are the width 40, height 30 and baseline 9 that the tests below expect
  // to find back in the tree.
  welmo_layout::text_sizer::TextMetrics answer{40, 30, 9, 2, 7, 2};
};

// Fit-content is its limit, held between min-content and the available width: 150 stays, 10 rises
// to 50 and 500 drops to 200. An infinite limit counts as 0 and so also gives 50. Auto takes the
// available 200 when stretched and the preferred 300 otherwise, and an unknown kind behaves like
// unstretched Auto.
TEST(ResolveSize, Table) {
  struct Case {
    welmo_layout::style::SizeSpec spec;
    bool stretch;
    float want;
  };
  // available 200, preferred 300, min-content 50, viewport 1000 x 600
  const Case cases[] = {
      {welmo_layout::style::SizeSpec::px(12), false, 12},
      {welmo_layout::style::SizeSpec::px(nan), false, 0},
      {welmo_layout::style::SizeSpec::px(-3), false, 0},
      {welmo_layout::style::SizeSpec::percent(50), false, 100},
      {welmo_layout::style::SizeSpec::percent(nan), false, 0},
      {welmo_layout::style::SizeSpec::percent(-20), false, 0},
      {welmo_layout::style::SizeSpec::automatic(), false, 300},
      {welmo_layout::style::SizeSpec::automatic(), true, 200},
      {welmo_layout::style::SizeSpec::fill(), false, 200},
      {welmo_layout::style::SizeSpec::min_content(), false, 50},
      {welmo_layout::style::SizeSpec::max_content(), true, 300},
      {welmo_layout::style::SizeSpec::fit_content(150), false, 150},
      {welmo_layout::style::SizeSpec::fit_content(10), false, 50},
      {welmo_layout::style::SizeSpec::fit_content(inf), false, 50},
      {welmo_layout::style::SizeSpec::fit_content(500), false, 200},
      {welmo_layout::style::SizeSpec::vw(10), false, 100},
      {welmo_layout::style::SizeSpec::vh(50), false, 300},
      {welmo_layout::style::SizeSpec{static_cast<welmo_layout::style::SizeKind>(42), 7}, false, 300},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(welmo_layout::measure::resolve_size(c.spec, 200, 300, 50, {1000, 600}, c.stretch), c.want)
        << static_cast<int>(c.spec.kind) << " " << c.spec.value;
  }
}

TEST(ResolveSize, ClampRules) {
  EXPECT_EQ(clamp_size(70, 50, 20), 50);  // min above max yields the min
  EXPECT_EQ(clamp_size(70, 0, nan), 0);   // NaN max counts as min
  EXPECT_EQ(clamp_size(-5, nan, 10), 0);  // non-finite min counts as 0
  EXPECT_EQ(clamp_size(5e9f, 0, inf), 5e9f);
  // The two clamps differ only in how they treat a NaN value: clamp_size passes it through, while
  // clamp_size_nan_to_min turns it into the min.
  EXPECT_TRUE(std::isnan(clamp_size(nan, 5, 10)));
  EXPECT_EQ(clamp_size_nan_to_min(nan, 5, 10), 5);
  EXPECT_EQ(clamp_size_nan_to_min(11, 5, 10), 10);
}

TEST(AspectRatio, Table) {
  struct Case {
    const char* what;
    welmo_layout::style::SizeKind w_kind, h_kind;
    std::optional<float> ratio;
    welmo_layout::units::Size in;
    float max_height;
    welmo_layout::units::Size want;
  };
  const auto A = welmo_layout::style::SizeKind::Auto;
  const auto P = welmo_layout::style::SizeKind::Px;
  // The ratio is width over height, so a width of 100 at ratio 2 gives a height of 50. When both
  // sides are Auto, a positive width leads and the height is used if the width is 0. The clamp
  // comes before the width is derived again: 50 is cut to 20, and 20 x 2 makes the width 40,
  // whereas a fixed width stays 100. An unset, zero, negative or non-finite ratio leaves the size
  // as it came.
  const Case cases[] = {
      {"fixed width, auto height", P, A, 2.0f, {100, 0}, inf, {100, 50}},
      {"both auto from the height", A, A, 2.0f, {0, 40}, inf, {80, 40}},
      {"both auto from the width", A, A, 2.0f, {100, 7}, inf, {100, 50}},
      {"auto width from a fixed height", A, P, 2.0f, {0, 30}, inf, {60, 30}},
      {"neither auto", P, P, 2.0f, {10, 10}, inf, {10, 10}},
      {"both auto, nothing to start from", A, A, 2.0f, {0, 0}, inf, {0, 0}},
      {"height clamped", P, A, 2.0f, {100, 0}, 20, {100, 20}},
      {"both auto, clamped height feeds the width", A, A, 2.0f, {100, 0}, 20, {40, 20}},
      {"zero ratio", P, A, 0.0f, {100, 3}, inf, {100, 3}},
      {"negative ratio", P, A, -2.0f, {100, 3}, inf, {100, 3}},
      {"NaN ratio", P, A, nan, {100, 3}, inf, {100, 3}},
      {"infinite ratio", P, A, inf, {100, 3}, inf, {100, 3}},
      {"unset ratio", P, A, std::nullopt, {100, 3}, inf, {100, 3}},
  };
  for (const Case& c : cases) {
    welmo_layout::style::LayoutStyle s;
    s.width.kind = c.w_kind;
    s.height.kind = c.h_kind;
    s.aspect_ratio = c.ratio;
    s.max_height = c.max_height;
    const welmo_layout::units::Size got = welmo_layout::measure::apply_aspect_ratio(c.in, s);
    EXPECT_FLOAT_EQ(got.width, c.want.width) << c.what;
    EXPECT_FLOAT_EQ(got.height, c.want.height) << c.what;
  }
  welmo_layout::style::LayoutStyle s;
  s.width = welmo_layout::style::SizeSpec::px(0);
  s.aspect_ratio = 2.0f;
  s.min_height = 3;
  EXPECT_EQ(welmo_layout::measure::apply_aspect_ratio({nan, 0}, s).height, 3);  // NaN height falls to the min
}

// A tree with a root and helpers to add nodes under it.
struct Fixture {
  welmo_layout::tree::LayoutTree tree = welmo_layout::tree::LayoutTree::with_capacity(64);
  // There is no sizer here, so tests that need one pass it to text_height_for_width themselves.
  welmo_layout::measure::MeasureEnv env{{1000, 800}, nullptr};

  // The measures are called without a solve: the lists it fills are
  // filled at once.
  std::uint32_t add(std::uint32_t parent, const welmo_layout::style::LayoutStyle& s, float w, float h) {
    const std::uint32_t n = tree.append_node(parent, s, w, h);
    // Filling after each append keeps the lists current for whichever node a test measures next,
    // at the cost of repeated work that does not matter for such small trees.
    tree.fill_derived_lists();
    return n;
  }
  // A wrapping text leaf with an Auto height (no text record).
  std::uint32_t wrap_leaf(std::uint32_t parent, float w, float h, welmo_layout::style::LayoutStyle s = {}) {
    // Wrap is forced on whatever style is passed in, and the flag is then set by hand. A style
    // with a fixed height can still be passed, which the test of the non-applicable cases relies
    // on.
    s.text_wrap = welmo_layout::style::TextWrap::Wrap;
    const auto n = add(parent, s, w, h);
    tree.node_state[n].flags |= welmo_layout::tree::kWidthDependentHeight;
    return n;
  }
  // Marks a container in the same way, for a node whose height follows from wrapping text below
  // it.
  void width_dependent(std::uint32_t n) { tree.node_state[n].flags |= welmo_layout::tree::kWidthDependentHeight; }
};

TEST(TextHeightForWidth, EstimatesLinesFromIntrinsicSize) {
  Fixture f;
  const auto leaf = f.wrap_leaf(welmo_layout::tree::kNone, 300, 20);
  // The estimate spreads the intrinsic width over lines: 300 / 100 gives 3 lines of 20, so 60. The
  // call also writes content_size, as the next check shows.
  EXPECT_EQ(f.tree.text_height_for_width(leaf, 100, nullptr), 60.0f);
  EXPECT_EQ(f.tree.content_size[leaf], (welmo_layout::units::Size{100, 60}));
  // Within half a pixel the text is taken to fit on one line.
  EXPECT_EQ(f.tree.text_height_for_width(leaf, 299.6f, nullptr), 20.0f);
  EXPECT_EQ(f.tree.content_size[leaf], (welmo_layout::units::Size{300, 20}));
}

TEST(TextHeightForWidth, AppliesOnlyToWrappingAutoLeaves) {
  Fixture f;
  welmo_layout::style::LayoutStyle fixed_height;
  fixed_height.height = welmo_layout::style::SizeSpec::px(10);
  const auto a = f.wrap_leaf(welmo_layout::tree::kNone, 300, 20, fixed_height);
  const auto b = f.add(welmo_layout::tree::kNone, {}, 300, 20);  // text_wrap None
  const auto c = f.wrap_leaf(welmo_layout::tree::kNone, 300, 20);
  f.add(c, {}, 0, 0);  // not a leaf
  // These checks test whether the optional is empty, not whether a height is 0. Node a has a fixed
  // height, b does not wrap, c gained a child after it was made, and 99 is no node of this tree.
  EXPECT_FALSE(f.tree.text_height_for_width(a, 100, nullptr));
  EXPECT_FALSE(f.tree.text_height_for_width(b, 100, nullptr));
  EXPECT_FALSE(f.tree.text_height_for_width(c, 100, nullptr));
  EXPECT_FALSE(f.tree.text_height_for_width(99, 100, nullptr));
}

TEST(TextHeightForWidth, MeasuresTextRecordAtInnerWidthAndCaches) {
  Fixture f;
  welmo_layout::style::LayoutStyle s;
  // Left and right add up to 6 + 4 = 10, top and bottom to 2 + 3 = 5. The sizer works on the width
  // without the 10, and both sums are added back to its answer.
  s.padding = {6, 2, 4, 3};
  // The max of 32 lies below the padded height of 35, so the returned height and the stored
  // content size can be told apart.
  s.max_height = 32;
  const auto leaf = f.wrap_leaf(welmo_layout::tree::kNone, 80, 16, s);
  ASSERT_TRUE(f.tree.set_text(leaf, "some label", 3, 12));
  RecordingSizer sizer;

  // 10 px of horizontal padding: a width of 5 measures at the 1 px floor.
  auto h = f.tree.text_height_for_width(leaf, 5, &sizer);
  EXPECT_EQ(sizer.calls, 1);
  EXPECT_EQ(sizer.last_max_width, 1.0f);
  EXPECT_TRUE(sizer.last_wrap);
  EXPECT_EQ(sizer.last_font, 3);
  EXPECT_EQ(sizer.last_size, 12);
  EXPECT_EQ(sizer.last_text, "some label");
  // 40 + 10 by 30 + 5. The content size keeps the unclamped height, while the returned one is
  // clamped.
  EXPECT_EQ(f.tree.content_size[leaf], (welmo_layout::units::Size{50, 35}));
  EXPECT_EQ(h, 32.0f);  // clamped to the height bounds
  EXPECT_EQ(f.tree.node_state[leaf].baseline, 9.0f);

  // The steps depend on their order, since each one meets the cached width left by the one before
  // it.
  struct Step {
    float width;
    int calls_after;
  };
  const Step steps[] = {
      {110, 2},        // new width: measured again at 100
      {110.0005f, 2},  // within 0.001 px: cached metrics
      {110.002f, 3},   // beyond it: measured again
      {110.002f, 3},
  };
  for (const Step& st : steps) {
    // The cache is keyed by the inner width: 110 is measured at 100, 110.0005 differs by 0.0005
    // and reuses those metrics, and 110.002 differs by 0.002 and is measured again.
    f.tree.text_height_for_width(leaf, st.width, &sizer);
    EXPECT_EQ(sizer.calls, st.calls_after) << st.width;
  }
  // A new measured size forgets the cached width.
  f.tree.set_measured_size(leaf, 80, 16);
  f.tree.text_height_for_width(leaf, 110.002f, &sizer);
  // The width equals that of the last step, so without the reset by set_measured_size the count
  // would have stayed at 3.
  EXPECT_EQ(sizer.calls, 4);
  // A NaN width measures at the floor, not at NaN.
  f.tree.text_height_for_width(leaf, nan, &sizer);
  EXPECT_EQ(sizer.last_max_width, 1.0f);
}

TEST(TextHeightForWidth, BadMetricsReadAsZero) {
  Fixture f;
  const auto leaf = f.wrap_leaf(welmo_layout::tree::kNone, 80, 16);
  ASSERT_TRUE(f.tree.set_text(leaf, "x", 0, 12));
  RecordingSizer sizer;
  // The NaN width, negative height and infinite baseline each have to be read as 0, or they would
  // spread into the sizes of the parents.
  sizer.answer = {nan, -5, inf, 0, 0, 1};
  EXPECT_EQ(f.tree.text_height_for_width(leaf, 50, &sizer), 0.0f);
  EXPECT_EQ(f.tree.content_size[leaf], (welmo_layout::units::Size{0, 0}));
  EXPECT_EQ(f.tree.node_state[leaf].baseline, 0.0f);
}

TEST(TextHeightForWidth, FallsBackToEstimateWithoutSizerAndToIntrinsicOnBadText) {
  Fixture f;
  const auto leaf = f.wrap_leaf(welmo_layout::tree::kNone, 300, 20);
  // Both words with the space need 9 columns, more than the 6.5 available, so the line breaks at
  // the space. The widest line then has 4 columns, which makes the width 4 x 5.6 = 22.4.
  ASSERT_TRUE(f.tree.set_text(leaf, "aaaa bbbb", 0, 10));
  // The built-in estimate: at 6.5 columns of 5.6 px the two words take two lines of 14.
  EXPECT_EQ(f.tree.text_height_for_width(leaf, 6.5f * 5.6f, nullptr), 28.0f);
  EXPECT_NEAR(f.tree.content_size[leaf].width, 4 * 5.6f, 1e-4);
  EXPECT_NEAR(f.tree.node_state[leaf].baseline, 8.2f, 1e-5);

  const auto bad = f.wrap_leaf(welmo_layout::tree::kNone, 300, 20);
  ASSERT_TRUE(f.tree.set_text(bad, "\xC0\xAF", 0, 10));  // overlong: not UTF-8
  RecordingSizer sizer;
  // The text is stored but cannot be decoded, so the height comes from the intrinsic 300 x 20:
  // three lines at a width of 100. The next check shows that the sizer is not asked at all.
  EXPECT_EQ(f.tree.text_height_for_width(bad, 100, &sizer), 60.0f);
  EXPECT_EQ(sizer.calls, 0);
}

TEST(WrappedFlow, BreaksLinesByTheAvailableWidth) {
  struct Case {
    float available;
    float want_main, want_cross;
  };
  // Three 50 x 20 items, column gap 10, row gap 4, padding 1/2/3/5.
  const Case cases[] = {
      {160, 110 + 4, 20 + 4 + 20 + 7},             // 170 > 160.001: two lines
      {170.0005f, 170 + 4, 20 + 7},                // fills within 0.001: one line
      {10, 50 + 4, 20 + 4 + 20 + 4 + 20 + 7},      // each item alone
      {inf, 170 + 4, 20 + 7},
  };
  for (const Case& c : cases) {
    // A new tree for each case keeps sizes stored by one width from reaching the next.
    Fixture f;
    welmo_layout::style::LayoutStyle row;
    row.mode = welmo_layout::style::LayoutMode::Row;
    row.wrap = 1;
    row.column_gap = 10;
    row.row_gap = 4;
    row.padding = {1, 2, 3, 5};
    const auto n = f.add(welmo_layout::tree::kNone, row, 0, 0);
    for (int i = 0; i < 3; ++i) f.add(n, {}, 50, 20);
    welmo_layout::style::LayoutStyle overlay;
    overlay.overlay = 1;
    // Were this child counted, its 500 x 500 would dominate both extents in every case.
    f.add(n, overlay, 500, 500);  // out of flow: ignored
    const welmo_layout::tree::FlowExtent e = f.tree.measure_wrapped_flow(n, c.available, 0, f.env);
    // The available width is compared with items and gaps alone, 3 x 50 + 2 x 10 = 170, and the
    // padding is added to the result afterwards: 1 + 3 = 4 along the main axis and 2 + 5 = 7
    // across. At 160 the wider line holds two items, 50 + 10 + 50 = 110.
    EXPECT_FLOAT_EQ(e.main, c.want_main) << c.available;
    EXPECT_FLOAT_EQ(e.cross, c.want_cross) << c.available;
  }
}

TEST(WrappedFlow, ColumnFlowMarginsBaselineAndEmpty) {
  Fixture f;
  welmo_layout::style::LayoutStyle col;
  col.mode = welmo_layout::style::LayoutMode::Column;
  // The plain gap serves both directions: it separates items along the column and also the two
  // lines, hence the 5 in both expected extents.
  col.gap = 5;
  const auto c = f.add(welmo_layout::tree::kNone, col, 0, 0);
  welmo_layout::style::LayoutStyle item;
  item.margin = {1, 2, 1, 2};
  for (int i = 0; i < 3; ++i) f.add(c, item, 30, 40);
  // Items are 44 tall with margins: 44 + 5 + 44 = 93 fits in 100, the third wraps.
  const welmo_layout::tree::FlowExtent e = f.tree.measure_wrapped_flow(c, 100, 0, f.env);
  EXPECT_FLOAT_EQ(e.main, 93);
  // Across the column each line is 30 + 1 + 1 = 32 wide.
  EXPECT_FLOAT_EQ(e.cross, 32 + 5 + 32);

  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.align_items = welmo_layout::style::Align::Baseline;
  const auto r = f.add(welmo_layout::tree::kNone, row, 0, 0);
  const auto a = f.add(r, {}, 10, 20);
  const auto b = f.add(r, {}, 10, 40);
  f.tree.node_state[a].baseline = 18;  // ascent 18, descent 2
  f.tree.node_state[b].baseline = 10;  // ascent 10, descent 30
  // The line needs the largest ascent plus the largest descent, 18 + 30 = 48, which is more than
  // the taller item's 40.
  EXPECT_FLOAT_EQ(f.tree.measure_wrapped_flow(r, 100, 0, f.env).cross, 48);

  welmo_layout::style::LayoutStyle padded;
  padded.padding = {2, 3, 4, 5};
  const auto empty = f.add(welmo_layout::tree::kNone, padded, 0, 0);
  const welmo_layout::tree::FlowExtent pe = f.tree.measure_wrapped_flow(empty, 100, 0, f.env);
  // With no children the padding alone remains: 2 + 4 = 6 along the main axis and 3 + 5 = 8
  // across.
  EXPECT_FLOAT_EQ(pe.main, 6);
  EXPECT_FLOAT_EQ(pe.cross, 8);
}

TEST(WrappedFlow, MeasuresWrappingChildrenAtTheirMainSize) {
  Fixture f;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.wrap = 1;
  const auto n = f.add(welmo_layout::tree::kNone, row, 0, 0);
  welmo_layout::style::LayoutStyle fixed;
  fixed.width = welmo_layout::style::SizeSpec::px(100);
  f.wrap_leaf(n, 300, 20, fixed);  // 100 wide: three lines
  welmo_layout::style::LayoutStyle fill;
  fill.width = welmo_layout::style::SizeSpec::fill();
  fill.min_width = 50;
  f.wrap_leaf(n, 300, 20, fill);  // main size 50, measured at the full 120
  const welmo_layout::tree::FlowExtent e = f.tree.measure_wrapped_flow(n, 120, 0, f.env);
  EXPECT_FLOAT_EQ(e.main, 100);
  // Sizes 100 and 50 do not fit in 120 together, so each leaf has its own line. The second wraps
  // at 120, where 300 needs three lines and gives 60; measured at its main size of 50 it would
  // need six lines and give 120.
  EXPECT_FLOAT_EQ(e.cross, 60 + 60);
}

TEST(MeasureSubtree, RowSharesWidthAmongFillAndWrappingChildren) {
  Fixture f;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.column_gap = 10;
  const auto n = f.add(welmo_layout::tree::kNone, row, 0, 0);
  welmo_layout::style::LayoutStyle fixed;
  fixed.width = welmo_layout::style::SizeSpec::px(30);
  fixed.height = welmo_layout::style::SizeSpec::px(10);
  f.add(n, fixed, 0, 0);
  f.wrap_leaf(n, 300, 20);
  welmo_layout::style::LayoutStyle fill;
  fill.width = welmo_layout::style::SizeSpec::fill();
  f.wrap_leaf(n, 300, 20, fill);
  f.width_dependent(n);
  // Starts a pass, which makes the memo usable. The two calls below differ only in alignment and
  // must not share an entry.
  f.tree.begin_measure_pass();
  // (250 - 30 - 2 x 10) / 2 = 100 each: three lines of 20.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 250, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env), 60);
  // Without stretch the row's own preferred width (0) is its inner width: the
  // texts get the 1 px floor.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 250, welmo_layout::style::Align::Start, welmo_layout::measure::Axis::Height, 0, f.env), 6000);
}

TEST(MeasureSubtree, ColumnSumsChildrenWithGapsAndPadding) {
  Fixture f;
  welmo_layout::style::LayoutStyle col;
  col.mode = welmo_layout::style::LayoutMode::Column;
  col.row_gap = 5;
  col.padding = {10, 1, 10, 2};
  const auto n = f.add(welmo_layout::tree::kNone, col, 0, 0);
  welmo_layout::style::LayoutStyle fixed;
  fixed.height = welmo_layout::style::SizeSpec::px(10);
  f.add(n, fixed, 0, 0);
  welmo_layout::style::LayoutStyle pct;
  // A percent height needs a base, and the measure takes it from the column's own preferred
  // height, which the test sets by hand below.
  pct.height = welmo_layout::style::SizeSpec::percent(50);
  f.add(n, pct, 0, 0);
  f.tree.preferred_size[n].height = 40;  // percent child: 50 % of the column's own 40
  welmo_layout::style::LayoutStyle margined;
  margined.margin = {5, 3, 5, 4};
  f.wrap_leaf(n, 300, 20, margined);
  welmo_layout::style::LayoutStyle overlay;
  overlay.overlay = 1;
  f.add(n, overlay, 900, 900);
  f.tree.begin_measure_pass();
  // Inner width 120 - 20 = 100; the leaf gets 100 - 10 = 90: four lines, 80.
  const float want = 3 + 10 + 5 + 20 + 5 + (80 + 7);
  // The sum is 3 + 10 + 5 + 20 + 5 + 87 = 130. The overlay child adds neither its 900 nor another
  // gap.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 120, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env), want);
}

TEST(MeasureSubtree, StackTakesLargestAndWidthIsMeasuredToo) {
  Fixture f;
  welmo_layout::style::LayoutStyle stack;
  stack.mode = welmo_layout::style::LayoutMode::Stack;
  const auto n = f.add(welmo_layout::tree::kNone, stack, 0, 0);
  f.add(n, {}, 30, 10);
  f.add(n, {}, 50, 70);
  f.tree.begin_measure_pass();
  // Children of a Stack overlap, so the result is the maximum on each axis, 70 high and 50 wide,
  // rather than a sum.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env), 70);
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Width, 0, f.env), 50);

  welmo_layout::style::LayoutStyle row;
  row.gap = 4;
  const auto r = f.add(welmo_layout::tree::kNone, row, 0, 0);
  f.add(r, {}, 30, 10);
  f.add(r, {}, 50, 70);
  // Along the main axis of a row the children add up: 30 + 4 + 50.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(r, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Width, 0, f.env), 84);
}

TEST(MeasureSubtree, GridPacksRowsAndCountsPaddingOnce) {
  Fixture f;
  welmo_layout::style::LayoutStyle grid;
  grid.mode = welmo_layout::style::LayoutMode::Grid;
  grid.grid_columns = 2;
  grid.row_gap = 5;
  grid.padding = {0, 3, 0, 4};
  const auto n = f.add(welmo_layout::tree::kNone, grid, 0, 0);
  f.add(n, {}, 10, 10);
  f.add(n, {}, 10, 30);
  f.add(n, {}, 10, 20);
  f.tree.begin_measure_pass();
  // Two columns put the heights 10 and 30 in the first row and 20 in the second, so the rows are
  // 30 and 20 high. The gap of 5 and the padding of 3 + 4 come on top, 62 in total.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 200, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env),
                  30 + 5 + 20 + 7);
  // The width of a Grid is not measured: its preferred width stands.
  f.tree.preferred_size[n].width = 123;
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 200, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Width, 0, f.env), 123);
}

TEST(MeasureSubtree, GridUsesFixedTemplateColumnsAndSpans) {
  Fixture f;
  welmo_layout::style::LayoutStyle grid;
  grid.mode = welmo_layout::style::LayoutMode::Grid;
  const auto n = f.add(welmo_layout::tree::kNone, grid, 0, 0);
  const welmo_layout::style::GridTrack columns[] = {{0, 40, 0}, {2, 0, 0}};
  ASSERT_TRUE(f.tree.set_grid_template(n, columns, {}));
  f.wrap_leaf(n, 300, 20);  // fixed 40 px column: eight lines
  f.wrap_leaf(n, 300, 20);  // half of 200: three lines
  welmo_layout::style::LayoutStyle wide;
  // An item spanning both columns finds no room beside another one, so it starts a row of its own
  // and adds its 15.
  wide.grid_span.columns = 2;
  f.add(n, wide, 10, 15);  // spans the whole second row
  f.tree.begin_measure_pass();
  // The first row is as high as its tallest cell. In the 40 px column 300 / 40 = 7.5 rounds up to
  // eight lines, or 160, which outweighs the 60 of the second leaf.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 200, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env), 160 + 15);
}

TEST(MeasureSubtree, WrappingRowCountsPaddingOnce) {
  Fixture f;
  welmo_layout::style::LayoutStyle row;
  row.mode = welmo_layout::style::LayoutMode::Row;
  row.wrap = 1;
  row.column_gap = 10;
  row.row_gap = 4;
  row.padding = {0, 5, 0, 5};
  const auto n = f.add(welmo_layout::tree::kNone, row, 0, 0);
  for (int i = 0; i < 3; ++i) f.add(n, {}, 50, 20);
  f.tree.begin_measure_pass();
  // Items and gaps need 170, more than 160, so there are two lines: 20 + 4 + 20, plus 5 + 5 of
  // padding, makes 54. Adding the padding in both the flow measure and the subtree measure would
  // give 64.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 160, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env),
                  20 + 4 + 20 + 10);
  // Along its own main axis a wrapping row answers its preferred size.
  f.tree.preferred_size[n].width = 77;
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 160, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Width, 0, f.env), 77);
}

TEST(MeasureSubtree, DepthLimitReturnsPreferredSize) {
  Fixture f;
  welmo_layout::style::LayoutStyle col;
  col.mode = welmo_layout::style::LayoutMode::Column;
  const auto n = f.add(welmo_layout::tree::kNone, col, 0, 0);
  f.wrap_leaf(n, 300, 20);
  // The 77 matches neither the leaf's preferred 20 nor its wrapped 60, so each result below tells
  // which path produced it.
  f.tree.preferred_size[n].height = 77;
  f.tree.begin_measure_pass();
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 256, f.env), 77);
  // At 255 the node itself is measured, but its children lie past the limit
  // and answer their preferred size (20) instead of the wrapped 60.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 255, f.env), 20);
  // The calls at depths 256 and 255 use the same width and alignment, but the memo is not written
  // that deep. Their shortened answers therefore cannot be returned here, and the leaf wraps into
  // three lines.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 100, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, f.env), 60);
}

TEST(MeasureSubtree, MemoReuseAndInvalidation) {
  Fixture f;
  welmo_layout::style::LayoutStyle col;
  col.mode = welmo_layout::style::LayoutMode::Column;
  const auto n = f.add(welmo_layout::tree::kNone, col, 0, 0);
  const auto leaf = f.wrap_leaf(n, 300, 20);
  f.tree.begin_measure_pass();
  // Width, alignment and depth are the parts varied below; node, axis and environment stay fixed.
  auto measure = [&](float a, welmo_layout::style::Align al, std::uint32_t depth) {
    return f.tree.measure_subtree(n, a, al, welmo_layout::measure::Axis::Height, depth, f.env);
  };
  ASSERT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 60);
  // The leaf now measures 120 at this width; only a memo hit still says 60.
  f.tree.intrinsic_size[leaf].width = 600;

  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 60);
  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 127), 60);
  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 128), 120);  // neither read nor written
  // Still 60, which shows that the call at depth 128 did not overwrite the entry with its 120.
  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 60);
  // The input is compared bit for bit.
  EXPECT_FLOAT_EQ(measure(std::nextafter(100.0f, 200.0f), welmo_layout::style::Align::Stretch, 0), 120);

  // Puts the leaf back to three lines and starts a new pass, so that the entry for the alignment
  // check is stored afresh.
  f.tree.intrinsic_size[leaf].width = 300;
  f.tree.begin_measure_pass();
  ASSERT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 60);
  f.tree.intrinsic_size[leaf].width = 600;
  // Another alignment is another key: Center resolves the column's Auto width
  // to its preferred width 0, so the text gets the 1 px floor.
  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Center, 0), 600 * 20);
  // Entries of an earlier pass never answer.
  f.tree.begin_measure_pass();
  // The previous pass stored 60 for this same key, so 120 proves that the leaf was measured again.
  ASSERT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 120);
  f.tree.intrinsic_size[leaf].width = 300;
  // A new pass makes every entry stale.
  f.tree.begin_measure_pass();
  EXPECT_FLOAT_EQ(measure(100, welmo_layout::style::Align::Stretch, 0), 60);
}

TEST(MeasureSubtree, NoMemoBeforeAnyPass) {
  Fixture f;
  welmo_layout::style::LayoutStyle col;
  col.mode = welmo_layout::style::LayoutMode::Column;
  const auto n = f.add(welmo_layout::tree::kNone, col, 0, 0);
  f.add(n, {}, 10, 10);
  // Stale memo state from an earlier frame must not answer for a new tree.
  f.tree.measure_memo.assign(4, tree::MeasureMemo{});
  // No pass has begun, so the blank entries placed above must be passed over and the column
  // measured from its child, which is 10 high.
  EXPECT_FLOAT_EQ(f.tree.measure_subtree(n, 0, welmo_layout::style::Align::Start, welmo_layout::measure::Axis::Height, 0, f.env), 10);
}

}  // namespace measure_test
