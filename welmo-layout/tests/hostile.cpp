// Every conversion of the layout meets NaN, infinities, extremes and
// subnormals. This program runs under UBSan, which traps a float-to-integer
// conversion that is out of range; besides that, the answers must stay in
// their documented ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "welmo-layout/measure.hpp"
#include "welmo-layout/tree.hpp"
#include "welmo-layout/types.hpp"

namespace hostile_test {

using namespace welmo_layout;

// The list pairs most magnitudes with both signs. 9.3e18f lies just above 2^63 (about 9.22e18), so
// a plain cast of it to int64 is undefined, while 4294967296.0f is 2^32 and overflows a 32-bit
// integer.
constexpr float hostile[] = {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(),
    9.3e18f,
    -9.3e18f,
    1.5e17f,
    4294967296.0f,
    -0.0f,
    0.0f,
    1e-30f,
};

TEST(HostileValues, FixedPointAndSnapping) {
  for (float v : hostile) {
    const std::int64_t f = welmo_layout::units::to_fixed64(v);
    // NaN and both infinities have no fixed-point value and must give 0. Finite values are run for
    // the conversion itself, whose result is left to UBSan.
    if (!std::isfinite(v)) {
      EXPECT_EQ(f, 0) << v;
    }
    // The same list serves as the scale, so 16 values meet 16 scales, among them 0, negative and
    // NaN ones.
    for (float s : hostile) {
      const welmo_layout::units::Rect r = welmo_layout::units::snap_to_pixels({v, v, v, v}, s);
      EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.width)) << v << " @" << s;
      // A comparison with NaN is false, so this check and the next also reject a NaN size, not
      // just a negative one.
      EXPECT_GE(r.width, 0.0f);
      EXPECT_GE(r.height, 0.0f);
    }
  }
}

TEST(HostileValues, TreeOperations) {
  // The loop brings the tree to 17 nodes although it is created for 4, so appending past the
  // requested capacity is exercised as well.
  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(4);
  const auto root = t.append_node(welmo_layout::tree::kNone, {}, 0, 0);
  for (float v : hostile) {
    const auto n = t.append_node(root, {}, v, v);
    EXPECT_GE(t.intrinsic_size[n].width, 0.0f);
    EXPECT_TRUE(std::isfinite(t.intrinsic_size[n].height));
    // Passing -v as the second argument puts both signs of each magnitude through one call.
    t.set_measured_size(n, v, -v);
    EXPECT_TRUE(std::isfinite(t.content_size[n].width));
    t.set_scroll_offset(n, v, -v);
    // A non-finite offset must be stored as 0, and a finite one exactly as to_fixed64 converts it.
    EXPECT_EQ(t.scroll_offset_fixed[n].x, welmo_layout::units::to_fixed64(std::isfinite(v) ? v : 0.0f));
    for (float s : hostile) {
      // The int64 arguments sit at both ends of their range, so an unchecked signed addition or
      // subtraction on them would overflow and trap.
      t.set_rect(n, {v, 1, v, 1}, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max(), s);
      EXPECT_GE(t.pixel_rect[n].width, 0.0f);
    }
    (void)t.content_rect(n);
  }
}

TEST(HostileValues, TextEstimateAndMeasures) {
  welmo_layout::types::BuiltinTextSizer sizer;
  for (float size : hostile) {
    for (float wrap : hostile) {
      // The text holds one hard newline, which guarantees two lines at any wrap width. The space
      // after \xAD also ends the hex escape, since the f would otherwise be read as another hex
      // digit.
      const welmo_layout::text_sizer::TextMetrics m = welmo_layout::types::estimate_text_metrics("ab\tc de\n\xE4\xB8\xAD fgh", size, wrap);
      EXPECT_GE(m.line_count, 2u) << size << " / " << wrap;
      EXPECT_FALSE(std::isnan(m.width));
      (void)sizer.measure("x y", 0, size, true, wrap);
    }
  }

  welmo_layout::tree::LayoutTree t = welmo_layout::tree::LayoutTree::with_capacity(8);
  welmo_layout::style::LayoutStyle row;
  row.wrap = 1;
  const auto n = t.append_node(welmo_layout::tree::kNone, row, 0, 0);
  welmo_layout::style::LayoutStyle leaf;
  leaf.text_wrap = welmo_layout::style::TextWrap::Wrap;
  const auto a = t.append_node(n, leaf, 300, 20);
  const auto b = t.append_node(n, leaf, 300, 20);
  // Only b gets a text record; a keeps just its 300 x 20 size, so the loop reaches both ways of
  // finding a wrapped height.
  t.set_text(b, "hello world", 0, 12);
  t.node_state[a].flags |= welmo_layout::tree::kWidthDependentHeight;
  t.node_state[b].flags |= welmo_layout::tree::kWidthDependentHeight;
  t.node_state[n].flags |= welmo_layout::tree::kWidthDependentHeight;
  t.begin_measure_pass();
  for (float v : hostile) {
    const welmo_layout::measure::MeasureEnv env{{v, v}, &sizer};
    (void)t.measure_subtree(n, v, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Height, 0, env);
    (void)t.measure_subtree(n, v, welmo_layout::style::Align::Stretch, welmo_layout::measure::Axis::Width, 0, env);
    (void)t.measure_wrapped_flow(n, v, 0, env);
    const auto h = t.text_height_for_width(a, v, nullptr);
    // This must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(h.has_value());
    EXPECT_FALSE(std::isnan(*h)) << v;
    (void)t.text_height_for_width(b, v, &sizer);
    welmo_layout::style::LayoutStyle s;
    s.aspect_ratio = v;
    s.width = welmo_layout::style::SizeSpec::px(v);
    (void)welmo_layout::measure::apply_aspect_ratio({v, v}, s);
    (void)welmo_layout::measure::resolve_size(welmo_layout::style::SizeSpec::fit_content(v), v, v, v, {v, v}, true);
  }
}

}  // namespace hostile_test
