// The scroll area in frames: wheel and its hand-off between nested areas,
// paging keys, the output record, bar fading and the swallowed release.
#include "welmo-widgets/basic/scroll_area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <limits>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/slider.hpp"

namespace scroll_area_test {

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

TEST(ScrollArea, AStyleThatNamesNoAxisScrollsVerticallyAndCutsItsContent) {
  WidgetHarness h;
  LayoutStyle plain;
  plain.width = SizeSpec::px(300);
  plain.height = SizeSpec::px(400);
  plain.mode = welmo_layout::style::LayoutMode::Column;
  ScrollOutput out;
  const WidgetHarness::Body b = [&](Context& c) {
    sa::scroll_area(c, "area", h.theme(), plain, false, ScrollBarMode::Auto, &out,
                    [&](Context& cc) { block(cc, "content", 300, 4000); });
  };
  h.frame(b);
  h.frame(b);
  h.hover(100, 100);
  h.frame(b);
  h.wheel(0, -2);
  h.frame(b);
  h.settle(b);
  EXPECT_GT(out.offset_y, 10.0f);
  EXPECT_EQ(out.content_h, 4000.0f);
  // The content is drawn inside the area's 400 pixels only.
  const auto& nodes = h.ctx().nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind != welmo_core::context::WidgetKind::Panel) continue;
    ASSERT_LT(i, h.ctx().clip_rects.size());
    const auto& clip = h.ctx().clip_rects[i];
    EXPECT_LE(clip[3], 400.0f * h.ctx().scale + 0.5f);
  }
}

// The area's node in the last frame.
std::uint32_t area_node(const welmo_testkit::FrameResult& f) {
  const auto& nodes = f.nodes();
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind == welmo_core::context::WidgetKind::ScrollArea) return i;
  }
  return welmo_core::context::kNone;
}

void ready(WidgetHarness& h, const WidgetHarness::Body& b) {
  h.frame(b);
  h.frame(b);
  h.hover(100, 100);
  h.frame(b);
}

TEST(ScrollArea, NestedInnerTakesTheWheelUntilItsEndThenHandsOff) {
  WidgetHarness h;
  Area outer, inner;
  inner.h = 200;
  inner.content_h = 300;  // 100 of room
  inner.nested = true;
  const auto b = [&](Context& c) {
    sa::scroll_area(c, "outer", h.theme(), area_style(outer.w, outer.h, false, true), false, outer.mode,
                    &outer.out, [&](Context& cc) {
                      sa::scroll_area(cc, "inner", h.theme(), area_style(inner.w, inner.h, false, true), true,
                                      inner.mode, &inner.out,
                                      [&](Context& c2) { block(c2, "inner_content", 300, inner.content_h); });
                      block(cc, "rest", 300, 3000);
                    });
  };
  ready(h, b);
  h.wheel(0, -1);
  h.frame(b);
  h.settle(b);
  EXPECT_GT(inner.out.offset_y, 10.0f);
  EXPECT_EQ(outer.out.offset_y, 0.0f);
  for (int i = 0; i < 10; ++i) {
    h.wheel(0, -2);
    h.frame(b);
  }
  h.settle(b);
  EXPECT_FLOAT_EQ(inner.out.offset_y, 100.0f);
  const float outer_before = outer.out.offset_y;
  h.wheel(0, -2);
  h.frame(b);
  h.settle(b);
  EXPECT_FLOAT_EQ(inner.out.offset_y, 100.0f);
  EXPECT_GT(outer.out.offset_y, outer_before + 10.0f);
}

TEST(ScrollArea, ShiftWheelScrollsHorizontallyAndAHorizontalOnlyAreaTakesThePlainWheel) {
  struct Case {
    bool y;
    std::uint8_t shift;
  };
  for (const Case k : {Case{true, 1}, Case{false, 0}}) {
    WidgetHarness h;
    Area a;
    a.x = true;
    a.y = k.y;
    a.content_w = 3000;
    const auto b = body(h, a);
    ready(h, b);
    h.ctx().input.modifiers.shift = k.shift;
    h.wheel(0, -1);
    const auto f = h.frame(b);
    EXPECT_EQ(f.wheel_y(), 0) << k.y;
    h.ctx().input.modifiers.shift = 0;
    h.settle(b);
    EXPECT_GT(a.out.offset_x, 10.0f) << k.y;
    EXPECT_EQ(a.out.offset_y, 0.0f) << k.y;
  }
}

// PageDown with a focused child button pages by max(h - 24, 40); Home and
// End need the area itself focused, so they do nothing here.
TEST(ScrollArea, PageDownStepsAndHomeEndNeedTheAreaFocused) {
  struct Case {
    float h, step;
  };
  for (const Case k : {Case{400, 376}, Case{50, 40}}) {
    WidgetHarness h;
    Area a;
    a.h = k.h;
    welmo_core::context::Response r;
    const auto b = [&](Context& c) {
      sa::scroll_area(c, "area", h.theme(), area_style(a.w, a.h, false, true), false, a.mode, &a.out,
                      [&](Context& cc) {
                        welmo_widgets::basic::button(r, cc, h.theme(), "first", {}, h.engine());
                        block(cc, "content", 300, 4000);
                      });
    };
    h.frame(b);
    h.key(keys::kTab);  // the area itself
    h.frame(b);
    h.key(keys::kTab);  // the button inside it
    h.frame(b);
    h.frame(b);
    ASSERT_TRUE(r.has_focus);
    const float start = a.out.offset_y;
    h.key(keys::kPageDown);
    h.frame(b);
    // 0.35 of the page at once plus the impulse's share of this frame; the
    // momentum carries it about 1.3 % past the page at 120 frames a second.
    EXPECT_NEAR(a.out.offset_y - start, k.step * (0.35f + 4.2f / 120.0f), 0.1f) << k.h;
    h.settle(b);
    EXPECT_NEAR(a.out.offset_y - start, k.step * 48.6f / 48.0f, 0.01f * k.step) << k.h;
    const float paged = a.out.offset_y;
    h.key(keys::kEnd);
    h.frame(b);
    h.settle(b);
    h.key(keys::kHome);
    h.frame(b);
    h.settle(b);
    EXPECT_NEAR(a.out.offset_y, paged, 0.5f) << k.h;
  }
}

// The area takes focus by Tab or by a click on its content's background;
// then End jumps to the end and Home back to the start, both at once.
TEST(ScrollArea, HomeAndEndJumpWithTheAreaFocused) {
  for (const bool by_click : {false, true}) {
    WidgetHarness h;
    Area a;
    const auto b = body(h, a);
    ready(h, b);
    if (by_click) {
      h.click(b, 100, 100);
    } else {
      h.key(keys::kTab);
      h.frame(b);
    }
    h.frame(b);
    const auto f = h.frame(b);
    ASSERT_EQ(h.ctx().input.focused, f.nodes()[area_node(f)].id) << by_click;
    h.key(keys::kEnd);
    h.frame(b);
    EXPECT_FLOAT_EQ(a.out.offset_y, 3600.0f) << by_click;
    h.key(keys::kHome);
    h.frame(b);
    EXPECT_FLOAT_EQ(a.out.offset_y, 0.0f) << by_click;
    // Ctrl+End is not paging.
    h.key(keys::kEnd, welmo_core::keys::Modifiers{.ctrl = 1});
    h.frame(b);
    EXPECT_FLOAT_EQ(a.out.offset_y, 0.0f) << by_click;
  }
}

TEST(ScrollArea, TabRevealsAWidgetBelowWithAMarginAtAThirdAFrame) {
  WidgetHarness h;
  Area a;
  a.h = 200;
  std::array<welmo_core::context::Response, 12> rows{};
  const auto b = [&](Context& c) {
    sa::scroll_area(c, "area", h.theme(), area_style(a.w, a.h, false, true), false, a.mode, &a.out,
                    [&](Context& cc) {
                      for (std::size_t i = 0; i < rows.size(); ++i) {
                        LayoutStyle s;
                        s.height = SizeSpec::px(60);
                        s.width = SizeSpec::px(200);
                        cc.push_index_id(i);
                        welmo_widgets::basic::ButtonOptions o;
                        o.min_size = std::array<float, 2>{200, 60};
                        welmo_widgets::basic::button(rows[i], cc, h.theme(), "row", o, h.engine());
                        cc.pop_id();
                      }
                    });
  };
  h.frame(b);
  h.frame(b);
  std::size_t focused = rows.size();
  for (int t = 0; t < 6; ++t) {
    h.key(keys::kTab);
    h.frame(b);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].has_focus) focused = i;
  }
  ASSERT_LT(focused, rows.size());
  const float before = a.out.offset_y;
  // Each frame moves 35 % of what remains, so each step is 0.65 of the last.
  std::array<float, 3> o{};
  for (float& v : o) {
    h.frame(b);
    v = a.out.offset_y;
  }
  ASSERT_GT(o[1] - o[0], 1.0f);
  EXPECT_NEAR((o[2] - o[1]) / (o[1] - o[0]), 0.65f, 0.01f);
  h.settle(b);
  const float total = a.out.offset_y - before;
  EXPECT_GT(total, 0.0f);
  h.frame(b);
  // The focused row now ends 8 units above the area's bottom.
  const auto& box = rows[focused].layout_box;
  const auto* area_rect = h.ctx().prev_rect_of(h.ctx().nodes[area_node(h.frame(b))].id);
  ASSERT_NE(area_rect, nullptr);
  EXPECT_NEAR(area_rect->rect[1] + area_rect->rect[3] - (box[1] + box[3]), 8.0f, 1.0f);
}

TEST(ScrollArea, AutoBarsFadeAfterTheOffsetStops) {
  WidgetHarness h;
  Area a;
  const auto b = body(h, a);
  ready(h, b);
  h.hover(100, 100);
  h.wheel(0, -1);
  h.frame(b);
  bool shown = false;
  for (int i = 0; i < 30; ++i) {
    const auto f = h.frame(b);
    shown = shown || !f.slice(area_node(f)).empty();
  }
  EXPECT_TRUE(shown);
  // Run until the offset stops; the bar holds until the delay ends, then fades.
  float last = a.out.offset_y;
  for (int i = 0; i < 600; ++i) {
    h.frame(b);
    const bool still = std::fabs(a.out.offset_y - last) <= 0.01f;
    last = a.out.offset_y;
    if (still) break;
  }
  h.advance(b, 0.5f);
  auto f = h.frame(b);
  EXPECT_FALSE(f.slice(area_node(f)).empty());
  h.advance(b, 1.5f);
  f = h.settle(b);
  EXPECT_TRUE(f.slice(area_node(f)).empty());
  EXPECT_FALSE(f.repaint_requested());
}

TEST(ScrollArea, ReleaseAfterAThumbDragClicksNoContentButton) {
  WidgetHarness h;
  Area a;
  a.mode = ScrollBarMode::Always;
  welmo_core::context::Response r;
  int clicks = 0;
  const auto b = [&](Context& c) {
    sa::scroll_area(c, "area", h.theme(), area_style(a.w, a.h, false, true), false, a.mode, &a.out,
                    [&](Context& cc) {
                      welmo_widgets::basic::ButtonOptions o;
                      o.width = SizeSpec::px(300);
                      o.min_size = std::array<float, 2>{300, 4000};  // under the pointer at any offset
                      welmo_widgets::basic::button(r, cc, h.theme(), "under", o, h.engine());
                      clicks += r.clicked ? 1 : 0;
                    });
  };
  ready(h, b);
  // A thumb press at the top of the bar, dragged down and released over the button.
  h.drag(b, 295, 10, 295, 200);
  h.frame(b);
  EXPECT_GT(a.out.offset_y, 100.0f);
  EXPECT_EQ(clicks, 0);
  h.click(b, 100, 100);  // a plain click still reaches it
  EXPECT_EQ(clicks, 1);
}

// A middle-button drag moves the content with the pointer and the release
// flings it on; a press on the bar's track centres the thumb there.
TEST(ScrollArea, ContentDragFollowsThePointerAndATrackPressJumps) {
  {
    WidgetHarness h;
    Area a;
    const auto b = body(h, a);
    ready(h, b);
    h.press(100, 300, 2);
    h.frame(b);
    float y = 300;
    for (int i = 0; i < 4; ++i) {
      y -= 40;
      h.hover(100, y);
      h.frame(b);
    }
    // 160 units up: followed at 70 % when slow, up to 2.145 times when fast.
    const float dragged = a.out.offset_y;
    EXPECT_GE(dragged, 0.7f * 160.0f - 0.5f);
    EXPECT_LE(dragged, 2.145f * 160.0f + 0.5f);
    h.release(100, y, 2);
    h.frame(b);
    h.settle(b);
    EXPECT_GT(a.out.offset_y, dragged + 1.0f);  // the fling carried it on
  }
  {
    WidgetHarness h;
    Area a;
    a.mode = ScrollBarMode::Always;
    const auto b = body(h, a);
    ready(h, b);
    // The track runs 4..396 (thumb 39.2 for 400 over 4000): a press at 300
    // puts the thumb's centre there, offset (300 - 4 - 19.6) / (392 - 39.2) of 3600.
    h.press(296, 300);
    h.frame(b);
    EXPECT_NEAR(a.out.offset_y, (300.0f - 4.0f - 19.6f) / (392.0f - 39.2f) * 3600.0f, 15.0f);
    h.release(296, 300);
    h.frame(b);
  }
}

// A wheel notch over a slider inside an area changes the slider, not the
// area; over a panel floating above the area it reaches neither.
TEST(ScrollArea, WheelOverASliderOrACoveringPanelDoesNotScroll) {
  WidgetHarness h;
  Area a;
  float value = 100;
  welmo_core::context::Response sr;
  bool cover = false;
  const auto b = [&](Context& c) {
    sa::scroll_area(c, "area", h.theme(), area_style(a.w, a.h, false, true), false, a.mode, &a.out,
                    [&](Context& cc) {
                      welmo_widgets::basic::slider::slider(sr, cc, h.theme(), "gain", value, 0, 500, {}, h.engine());
                      block(cc, "content", 300, 4000);
                    });
    if (cover) {
      LayoutStyle s;
      s.width = SizeSpec::px(200);
      s.height = SizeSpec::px(200);
      s.overlay = 1;
      const auto n = c.begin_container("cover", welmo_core::context::WidgetKind::Popover, s,
                                       welmo_core::context::kPopupLayer);
      c.set_node_position(n, 50, 150);
      c.set_focusable(n);
      c.end_container();
    }
  };
  ready(h, b);
  const auto at = h.centre(sr.id);
  ASSERT_TRUE(at.has_value());
  h.hover((*at)[0], (*at)[1]);
  h.frame(b);
  h.wheel(0, 1);
  h.frame(b);
  h.settle(b);
  EXPECT_NE(value, 100.0f);
  EXPECT_EQ(a.out.offset_y, 0.0f);

  cover = true;
  h.hover(100, 250);
  h.frame(b);
  h.frame(b);
  h.wheel(0, -1);
  const auto f = h.frame(b);
  EXPECT_NE(f.wheel_y(), 0);  // left for whatever lies above
  h.settle(b);
  EXPECT_EQ(a.out.offset_y, 0.0f);
}

// The rows of a suggestion list in their area: a press on a row chooses it
// at once, Enter on the focused row chooses it; the selected row carries the
// selected fill and a hovered one the hover fill.
TEST(ScrollArea, SuggestionRowsChooseOnPressOrEnterAndTintSelectedAndHovered) {
  WidgetHarness h;
  const std::array<sa::Suggestion, 3> items{{{"print", "Python", "Key"}, {"process", "L12", "Word"}, {"pr", "", "Word"}}};
  std::optional<std::size_t> chosen;
  sa::SuggestionList list;
  list.items = items;
  list.selected = 1;
  list.hover_fill = 0x11223344u;
  list.selected_fill = 0x55667788u;
  list.chosen = &chosen;
  const auto b = [&](Context& c) {
    LayoutStyle s = area_style(290, 208, false, true);
    sa::scroll_area(c, "autocomplete_scroll", h.theme(), s, false, ScrollBarMode::Auto, nullptr,
                    [&](Context& cc) { sa::suggestion_rows(cc, h.theme(), list, h.engine()); });
  };
  const auto rows = [&](const welmo_testkit::FrameResult& f) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < f.nodes().size(); ++i) {
      if (f.nodes()[i].kind == welmo_core::context::WidgetKind::Button) out.push_back(i);
    }
    return out;
  };
  h.frame(b);
  auto f = h.frame(b);
  ASSERT_EQ(rows(f).size(), 3u);
  const auto row_centre = [&](std::size_t i) {
    const auto at = h.centre(f.nodes()[rows(f)[i]].id);
    EXPECT_TRUE(at.has_value());
    return at.value_or(std::array<float, 2>{-1, -1});
  };
  const auto c2 = row_centre(2);
  EXPECT_EQ(f.nodes()[rows(f)[0]].fill_colour, 0u);
  EXPECT_EQ(f.nodes()[rows(f)[1]].fill_colour, list.selected_fill);

  h.hover(c2[0], c2[1]);
  h.frame(b);
  f = h.frame(b);
  EXPECT_EQ(f.nodes()[rows(f)[2]].fill_colour, list.hover_fill);
  EXPECT_EQ(f.nodes()[rows(f)[1]].fill_colour, list.selected_fill);  // selected beats hovered
  EXPECT_FALSE(chosen.has_value());
  h.press(c2[0], c2[1]);
  h.frame(b);
  EXPECT_EQ(chosen, std::optional<std::size_t>(2));  // on the press, not the release
  h.release(c2[0], c2[1]);
  h.frame(b);

  chosen.reset();
  h.hover(400, 500);
  h.key(keys::kTab);  // the area
  h.frame(b);
  h.key(keys::kTab);  // the first row
  h.frame(b);
  EXPECT_FALSE(chosen.has_value());
  h.key(keys::kEnter);
  h.frame(b);
  EXPECT_EQ(chosen, std::optional<std::size_t>(0));
}

}  // namespace scroll_area_test
