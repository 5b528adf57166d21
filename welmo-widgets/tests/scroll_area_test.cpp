// The scroll area in frames: wheel and its hand-off between nested areas,
// paging keys, the output record, bar fading and the swallowed release.
#include "welmo-widgets/basic/scroll_area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace {

using welmo_core::context::Context;
using welmo_layout::style::LayoutStyle;
using welmo_layout::style::Overflow;
using welmo_layout::style::SizeSpec;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::scroll_area::ScrollOutput;
using welmo_widgets::basic::scroll_bars::ScrollBarMode;
namespace keys = welmo_core::keys;
namespace sa = welmo_widgets::basic::scroll_area;

LayoutStyle area_style(float w, float h, bool x, bool y) {
  LayoutStyle s;
  s.width = SizeSpec::px(w);
  s.height = SizeSpec::px(h);
  s.mode = welmo_layout::style::LayoutMode::Column;
  s.scroll_x = x ? 1 : 0;
  s.scroll_y = y ? 1 : 0;
  s.overflow_x = x ? Overflow::Scroll : Overflow::Hidden;
  s.overflow_y = y ? Overflow::Scroll : Overflow::Hidden;
  return s;
}

// A block of content w x h.
void block(Context& c, const char* label, float w, float h) {
  LayoutStyle s;
  s.width = SizeSpec::px(w);
  s.height = SizeSpec::px(h);
  s.flex_shrink = 0;
  c.begin_container(label, welmo_core::context::WidgetKind::Panel, s, welmo_core::context::kInFlow);
  c.end_container();
}

struct Area {
  float w = 300, h = 400;
  float content_w = 300, content_h = 4000;
  bool x = false, y = true;
  bool nested = false;
  ScrollBarMode mode = ScrollBarMode::Auto;
  ScrollOutput out;
};

WidgetHarness::Body body(WidgetHarness& h, Area& a) {
  return [&h, &a](Context& c) {
    sa::scroll_area(c, "area", h.theme(), area_style(a.w, a.h, a.x, a.y), a.nested, a.mode, &a.out,
                    [&](Context& cc) { block(cc, "content", a.content_w, a.content_h); });
  };
}

TEST(ScrollArea, FirstFrameHasNoGeometryThenOutputReportsSizes) {
  WidgetHarness h;
  Area a;
  const auto b = body(h, a);
  h.frame(b);
  EXPECT_EQ(a.out.offset_y, 0.0f);
  EXPECT_EQ(a.out.viewport_h, 0.0f);
  h.frame(b);
  EXPECT_EQ(a.out.viewport_h, 400.0f);
  EXPECT_EQ(a.out.content_h, 4000.0f);
}

TEST(ScrollArea, OutputOffsetsThatAreNegativeOrNotANumberStartAtZero) {
  for (const float bad : {-5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    WidgetHarness h;
    Area a;
    const auto b = body(h, a);
    h.frame(b);
    h.frame(b);
    a.out.offset_y = 100;
    h.frame(b);
    EXPECT_EQ(a.out.offset_y, 100.0f);
    a.out.offset_y = bad;
    a.out.offset_x = bad;
    h.frame(b);
    EXPECT_EQ(a.out.offset_y, 0.0f) << bad;
    EXPECT_EQ(a.out.offset_x, 0.0f) << bad;
  }
}

TEST(ScrollArea, WheelScrollsAndIsConsumed) {
  WidgetHarness h;
  Area a;
  const auto b = body(h, a);
  h.frame(b);
  h.frame(b);
  h.hover(100, 100);
  h.frame(b);
  h.wheel(0, -1);
  const auto f = h.frame(b);
  EXPECT_EQ(f.wheel_y(), 0);
  h.settle(b);
  EXPECT_GT(a.out.offset_y, 10.0f);
}

}  // namespace
