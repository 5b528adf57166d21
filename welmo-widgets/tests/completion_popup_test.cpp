// The completion popup: nothing without candidates, placement kept inside
// the window, the list in its own scroll area, and a click choosing a row.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/text_ops.hpp"

namespace completion_popup_test {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace to = welmo_widgets::text_ops;

// Row numbers show in the text and, one higher, in the detail: candidates(3) yields item0 to item2
// with details L1 to L3, so a wrong row can be told from the right one.
std::vector<to::CompletionItem> candidates(std::size_t n) {
  std::vector<to::CompletionItem> out;
  for (std::size_t i = 0; i < n; ++i) {
    to::CompletionItem c;
    c.text = "item" + std::to_string(i);
    c.insert = c.text;
    c.detail = "L" + std::to_string(i + 1);
    c.kind = "Word";
    c.source = 2;
    out.push_back(c);
  }
  return out;
}

// Inputs of one popup call plus its result. The defaults give a popup at 100,100 with three rows
// and the first selected; a test changes fields before running a frame.
struct Popup {
  float x = 100, y = 100;
  std::vector<to::CompletionItem> items = candidates(3);
  std::optional<std::size_t> selected = 0;
  std::optional<std::size_t> clicked;
};

// The returned body holds references to the harness and to p, so both must outlive it, and changes
// to p take effect at the next frame. clicked is overwritten on every run and thus tells about the
// latest frame alone.
WidgetHarness::Body body(WidgetHarness& h, Popup& p) {
  return [&h, &p](Context& c) {
    p.clicked = to::completion_popup(c, h.theme(), "ce_autocomplete_popup", p.x, p.y, p.items, p.selected, h.engine());
  };
}

// Returns positions in f.nodes(), in node order, not widget ids; they are valid for that frame's
// list, so a later frame needs a new call.
std::vector<std::uint32_t> of_kind(const welmo_testkit::FrameResult& f, WidgetKind kind) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < f.nodes().size(); ++i) {
    if (f.nodes()[i].kind == kind) out.push_back(i);
  }
  return out;
}

TEST(CompletionPopup, NoCandidatesDrawNothing) {
  WidgetHarness h;
  Popup p;
  p.items.clear();
  const auto b = body(h, p);
  h.frame(b);
  const auto f = h.frame(b);
  EXPECT_TRUE(of_kind(f, WidgetKind::Popover).empty());
  EXPECT_FALSE(p.clicked.has_value());
}

// The panel's top-left corner: x within 8 .. max(width, 320) - 298, y within
// 8 .. max(height, 200) - 220, and never closer than 8 to the top-left.
TEST(CompletionPopup, PlacementStaysInsideTheWindow) {
  struct Case {
    const char* name;
    float w, h, x, y, want_x, want_y;
  };
  // Bottom right: 800 - 298 = 502 and 600 - 220 = 380. In the small window x is capped at 320 -
  // 298 = 22, while y would be capped at 200 - 220 = -20, so the lower bound of 8 wins.
  const Case cases[] = {
      {"inside", 800, 600, 100, 120, 100, 120},
      {"bottom right", 800, 600, 790, 590, 502, 380},
      {"above the top left", 800, 600, -40, -3, 8, 8},
      {"small window", 200, 150, 190, 140, 22, 8},
  };
  for (const Case& k : cases) {
    HarnessOptions o;
    o.width = k.w;
    o.height = k.h;
    WidgetHarness h(o);
    Popup p;
    p.x = k.x;
    p.y = k.y;
    const auto b = body(h, p);
    h.frame(b);
    h.frame(b);
    const auto* r = h.ctx().prev_rect_of(h.id("ce_autocomplete_popup"));
    ASSERT_NE(r, nullptr) << k.name;
    EXPECT_FLOAT_EQ(r->rect[0], k.want_x) << k.name;
    EXPECT_FLOAT_EQ(r->rect[1], k.want_y) << k.name;
    EXPECT_FLOAT_EQ(r->rect[2], 290.0f) << k.name;
    // An upper bound, not an exact height: three rows may need less than the full panel.
    EXPECT_LE(r->rect[3], 220.0f) << k.name;
  }
}

TEST(CompletionPopup, ClickOnARowReturnsItsIndexAndTheSelectedOneIsTinted) {
  WidgetHarness h;
  Popup p;
  p.selected = 1;
  const auto b = body(h, p);
  h.frame(b);
  const auto f = h.frame(b);
  const auto rows = of_kind(f, WidgetKind::Button);
  ASSERT_EQ(rows.size(), 3u);
  // The colour's top byte is compared apart from its lower 24 bits: the tint keeps the theme's
  // accent colour but carries its own alpha of 0x34. Row 0, which is not selected, has no fill.
  EXPECT_EQ(f.nodes()[rows[1]].fill_colour >> 24, 0x34u);
  EXPECT_EQ(f.nodes()[rows[1]].fill_colour & 0xFFFFFFu, h.theme().accent_glacial & 0xFFFFFFu);
  EXPECT_EQ(f.nodes()[rows[0]].fill_colour, 0u);
  const auto at = h.centre(f.nodes()[rows[2]].id);
  ASSERT_TRUE(at.has_value());
  // The index is expected in the very frame that sees the press, before any release.
  h.press((*at)[0], (*at)[1]);
  h.frame(b);
  EXPECT_EQ(p.clicked, std::optional<std::size_t>(2));
  h.release((*at)[0], (*at)[1]);
  h.frame(b);
  // The release over the same row is its click: the same row again (the
  // editor has closed the popup on the press by then).
  EXPECT_EQ(p.clicked, std::optional<std::size_t>(2));
  // With no new input the result goes back to empty, so a click does not linger in later frames.
  h.frame(b);
  EXPECT_FALSE(p.clicked.has_value());
}

// Twelve rows do not fit in the 208-high list: it scrolls under the wheel.
TEST(CompletionPopup, ALongListScrollsInsideThePanel) {
  WidgetHarness h;
  Popup p;
  p.items = candidates(12);
  const auto b = body(h, p);
  h.frame(b);
  auto f = h.frame(b);
  const auto areas = of_kind(f, WidgetKind::ScrollArea);
  ASSERT_EQ(areas.size(), 1u);
  const auto* area = h.ctx().prev_rect_of(f.nodes()[areas[0]].id);
  ASSERT_NE(area, nullptr);
  EXPECT_LE(area->rect[3], 208.0f);
  EXPECT_GT(area->content_height, area->rect[3]);
  const auto first = of_kind(f, WidgetKind::Button).front();
  const float top = h.ctx().prev_rect_of(f.nodes()[first].id)->rect[1];
  // A frame runs with the pointer over the list before the wheel turns, so the wheel event arrives
  // with the pointer already there.
  h.hover(area->rect[0] + 100, area->rect[1] + 50);
  h.frame(b);
  h.wheel(0, -1);
  h.frame(b);
  f = h.settle(b);
  // The first row is looked up again because its index belongs to the new frame. Rows that move up
  // get a smaller y, so a scroll towards the end makes the difference positive.
  const float moved = top - h.ctx().prev_rect_of(f.nodes()[of_kind(f, WidgetKind::Button).front()].id)->rect[1];
  EXPECT_GT(moved, 10.0f);
}

}  // namespace completion_popup_test
