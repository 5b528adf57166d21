// The slider widget: pointer, wheel, keys (television adjust mode too),
// reset, bounds, and what it draws (bubble placement, disabled look).
#include "welmo-widgets/basic/slider.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "welmo-core/accessibility.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/numeric_entry.hpp"

namespace slider_test {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::slider::SliderOptions;
namespace keys = welmo_core::keys;
namespace sl = welmo_widgets::basic::slider;

// The caller's side of one slider. The bounds a and b may come in either order, and last holds the
// response of the latest frame, which tests read for the id, node and rectangles.
struct Bound {
  float value = 0;
  float a = 0, b = 500;
  SliderOptions options;
  bool with_drawer = true;
  Response last;
};

// Captures by reference, so the harness and the bound state must outlive the body, and changes
// made between frames take effect in the next one. The drawer lives just for the call it is passed
// to.
WidgetHarness::Body body(WidgetHarness& h, Bound& s) {
  return [&h, &s](Context& c) {
    const auto drawer = h.text_drawer();
    sl::slider(s.last, c, h.theme(), "gain", s.value, s.a, s.b, s.options, h.engine(),
               s.with_drawer ? &drawer : nullptr);
  };
}

// The first frame registers the slider so that Tab has something to land on. The key is handled in
// the next frame, and one more runs before callers read has_focus.
void focus(WidgetHarness& h, const WidgetHarness::Body& b) {
  h.frame(b);
  h.key(keys::kTab);
  h.frame(b);
  h.frame(b);
}

// Compares the complete flags, so a command that shares just some of the bits is not counted.
std::size_t count_kind(const welmo_testkit::FrameResult& f, std::uint32_t node, std::uint32_t kind) {
  std::size_t n = 0;
  for (const auto& c : f.slice(node)) n += c.flags == kind ? 1 : 0;
  return n;
}

TEST(Slider, ClickAndDragWithStepAndBounds) {
  // Both passes expect the same values, so swapped bounds must not mirror the slider.
  for (const bool reversed : {false, true}) {
    WidgetHarness h;
    Bound s;
    s.options.step = 1.0f;
    if (reversed) std::swap(s.a, s.b);
    const auto b = body(h, s);
    h.frame(b);
    h.frame(b);  // the layout rectangle is the previous frame's
    const auto box = s.last.layout_box;
    ASSERT_GT(box[2], 100.0f);
    const float y = box[1] + box[3] / 2;
    // 0.305 of 500 is 152.5, which the step of 1 rounds up to 153.
    h.click(b, box[0] + 0.305f * box[2], y);
    EXPECT_EQ(s.value, 153.0f) << reversed;
    EXPECT_TRUE(s.last.activated);
    h.advance(b, 1.0f);
    // The pointer ends 300 outside the track, so the value has to stop at the bound instead of
    // following it.
    h.drag(b, box[0] + 10, y, box[0] - 300, y);
    EXPECT_EQ(s.value, 0.0f);
    h.advance(b, 1.0f);  // a quick second press would open the number entry
    h.drag(b, box[0] + 10, y, box[0] + box[2] + 300, y);
    EXPECT_EQ(s.value, 500.0f);
  }
}

TEST(Slider, NanValueShowsTheLowBoundAndTheRangeIsPublished) {
  WidgetHarness h;
  Bound s;
  s.value = std::numeric_limits<float>::quiet_NaN();
  s.a = 500;
  s.b = 20;
  const auto b = body(h, s);
  const auto f = h.frame(b);
  // The bounds arrive as 500 and 20, so the low bound that replaces the NaN is 20 and not the
  // first argument. The replacement is written back to the caller's value.
  EXPECT_EQ(s.value, 20.0f);
  const auto& n = f.nodes()[s.last.node];
  const auto* style = h.ctx().style_mut(s.last.node);
  ASSERT_NE(style, nullptr);
  const auto values = welmo_core::accessibility::decode_access_values(style->access_values);
  EXPECT_EQ(values.value, 20.0);
  EXPECT_EQ(values.minimum, 20.0);
  EXPECT_EQ(values.maximum, 500.0);
  EXPECT_EQ(n.cursor, 3);
}

TEST(Slider, WheelChangesTheValueAndTakesTheWheel) {
  WidgetHarness h;
  Bound s;
  s.a = 0;
  s.b = 1;
  s.options.logarithmic = true;
  const auto b = body(h, s);
  h.frame(b);
  const auto at = h.centre(s.last.id);
  ASSERT_TRUE(at.has_value());
  // The pointer is placed a frame ahead of the wheel, so the slider is already hovered when the
  // notch arrives.
  h.hover((*at)[0], (*at)[1]);
  h.frame(b);
  h.wheel(0, 1);
  const auto f = h.frame(b);
  EXPECT_NEAR(s.value, 0.0011885f, 1e-6f);
  // The slider has to use up the notch; what is left in the frame would also scroll a container
  // around it.
  EXPECT_EQ(f.wheel_y(), 0);
}

TEST(Slider, KeysStepHomeAndEndOnlyWithoutModifiers) {
  WidgetHarness h;
  Bound s;
  s.a = 1;
  s.b = 1000;
  s.value = 1;
  s.options.logarithmic = true;
  const auto b = body(h, s);
  focus(h, b);
  ASSERT_TRUE(s.last.has_focus);
  h.key(keys::kRight);
  h.frame(b);
  // One key press moves 0.025 along the logarithmic scale: 1000^0.025 = 1.1885.
  EXPECT_NEAR(s.value, 1.1885f, 1e-4f);
  h.key(keys::kHome, {.ctrl = 1});
  h.frame(b);
  EXPECT_NEAR(s.value, 1.1885f, 1e-4f) << "Ctrl+Home does nothing";
  h.key(keys::kEnd);
  h.frame(b);
  EXPECT_EQ(s.value, 1000.0f);
  h.key(keys::kHome);
  h.frame(b);
  EXPECT_EQ(s.value, 1.0f);
}

TEST(Slider, TelevisionAdjustsOnlyAfterSelect) {
  HarnessOptions o;
  o.form_factor = 3;
  WidgetHarness h(o);
  Bound s;
  s.value = 100;
  const auto b = body(h, s);
  focus(h, b);
  ASSERT_TRUE(s.last.has_focus);
  // Focus alone must not let the arrows change the value here; they count after Select has
  // switched the slider to adjusting.
  h.key(keys::kRight);
  h.frame(b);
  EXPECT_EQ(s.value, 100.0f);
  h.key(19);  // Select
  h.frame(b);
  h.key(keys::kRight);
  h.frame(b);
  // One press is a twentieth of the range: 100 + 0.05 * 500 = 125.
  EXPECT_FLOAT_EQ(s.value, 125.0f);
  EXPECT_TRUE(h.ctx().state_map.get<sl::PressAnimState>(s.last.id, sl::kPressAnimKey)->adjusting);
  // Down leaves adjusting without touching the value, so the last check still expects 125.
  h.key(keys::kDown);
  h.frame(b);
  EXPECT_FALSE(h.ctx().state_map.get<sl::PressAnimState>(s.last.id, sl::kPressAnimKey)->adjusting);
  EXPECT_FLOAT_EQ(s.value, 125.0f);
}

TEST(Slider, MiddleClickResets) {
  WidgetHarness h;
  Bound s;
  s.value = 300;
  // The reset value passes through the step as well, so 250.4 arrives as 250. It is checked before
  // the release, because the press alone triggers the reset.
  s.options.reset_value = 250.4f;
  s.options.step = 1.0f;
  const auto b = body(h, s);
  h.frame(b);
  const auto at = h.centre(s.last.id);
  h.press((*at)[0], (*at)[1], 2);
  h.frame(b);
  EXPECT_EQ(s.value, 250.0f);
  h.release((*at)[0], (*at)[1], 2);
  h.frame(b);
}

TEST(Slider, BubbleStaysInsideTheWindowAndDisabledShowsNone) {
  HarnessOptions o;
  // With the value at its maximum the thumb sits at the right end of a narrow window, where a
  // centred bubble would run over the edge. It has to stay 4 inside, ending at 186 or less.
  o.width = 190;
  WidgetHarness h(o);
  Bound s;
  s.value = 500;
  const auto b = body(h, s);
  focus(h, b);
  const auto f = h.settle(b);
  bool found = false;
  for (const auto& c : f.slice(s.last.node)) {
    if (c.flags != 0x22C1u) continue;
    found = true;
    EXPECT_LE(c.bounds[2], 190.0f - 4.0f + 1e-3f);
    EXPECT_GE(c.bounds[0], 4.0f);
  }
  EXPECT_TRUE(found);

  Bound d;
  d.value = 250;
  d.options.disabled = true;
  WidgetHarness hd;
  const auto bd = body(hd, d);
  hd.frame(bd);
  const auto at = hd.centre(d.last.id);
  hd.hover((*at)[0], (*at)[1]);
  const auto fd = hd.settle(bd);
  EXPECT_EQ(count_kind(fd, d.last.node, 0x22C1u), 0u);
  EXPECT_EQ(count_kind(fd, d.last.node, 0x2000u), 0u) << "no glow";
  // The slider must still draw something; otherwise the two zero counts above would also hold for
  // a slider that drew nothing.
  EXPECT_FALSE(fd.slice(d.last.node).empty());
}

TEST(Slider, VerticalBubbleFlipsLeftAtTheRightEdgeAndShowsWholeSteps) {
  HarnessOptions o;
  // The window is too narrow for a bubble on the right of a vertical slider, which forces it to
  // the other side.
  o.width = 40;
  WidgetHarness h(o);
  Bound s;
  s.value = 41.6f;
  s.options.vertical = true;
  s.options.step = 1.0f;
  const auto b = body(h, s);
  focus(h, b);
  const auto f = h.settle(b);
  bool found = false;
  for (const auto& c : f.slice(s.last.node)) {
    if (c.flags != 0x22C1u) continue;
    found = true;
    EXPECT_LT(c.bounds[0], s.last.rect[0] + s.last.rect[2] / 2) << "left of the thumb";
  }
  EXPECT_TRUE(found);
  bool shown = false;
  // The engine's record also holds other drawn text, so the whole list is searched. The value 41.6
  // must read as 42 because the step is 1.
  for (const auto& d : h.engine().drawn) shown = shown || d.text == "42";
  EXPECT_TRUE(shown);
}

TEST(Slider, TypedNumberIsClampedAndThePressOnTheSliderKeepsTheEntryOpen) {
  WidgetHarness h;
  Bound s;
  s.value = 10;
  const auto b = body(h, s);
  h.frame(b);
  const auto at = h.centre(s.last.id);
  h.double_click(b, (*at)[0], (*at)[1]);
  h.frame(b);
  const auto* entry = h.ctx().state_map.get<welmo_widgets::basic::numeric_entry::NumericEntryState>(
      s.last.id, welmo_widgets::basic::numeric_entry::kNumericEntryKey);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->active);
  // Taken after the double click, since its first press may already have moved the value away from
  // 10.
  const float before = s.value;
  h.type("1000");
  // A second passes so that the next press counts as a single one and not as part of another
  // double click.
  h.advance(b, 1.0f);
  h.press((*at)[0], (*at)[1]);
  h.frame(b);
  h.release((*at)[0], (*at)[1]);
  h.frame(b);
  EXPECT_TRUE(entry->active);
  EXPECT_EQ(s.value, before) << "the press on the slider neither drags nor commits";
  h.key(keys::kEnter);
  h.frame(b);
  EXPECT_FALSE(entry->active);
  // The typed 1000 reaches the value on Enter and is clamped to the high bound.
  EXPECT_EQ(s.value, 500.0f);
}

}  // namespace slider_test
