/*
 * Drives the widget harness through headless frames, using a demo button and small lambda bodies,
 * and checks what the bodies and the frame results report. Input helpers such as press or type
 * only queue input, and the next frame call lets the body see it. Tests that aim at the button run
 * one frame first, because its centre is known only after it has been laid out. Results travel
 * back through variables the bodies capture by reference, which the assertions read after the
 * frame.
 */
#include "welmo-testkit/widget_harness.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "welmo-testkit/demo_button.hpp"

namespace harness_test {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::WidgetHarness;

// The counter adds up over all frames of a test, while last is overwritten by each frame, so a
// click from an earlier frame shows only in the counter.
struct Clicks {
  int clicked = 0;
  Response last;
};

// The closure holds both arguments by reference, so the harness and the counters must outlive it.
WidgetHarness::Body button_body(WidgetHarness& h, Clicks& k) {
  return [&h, &k](Context& c) {
    k.last = welmo_testkit::demo_button(c, "OK", h.engine());
    if (k.last.clicked) ++k.clicked;
  };
}

TEST(WidgetHarness, PressThenReleaseOnTheButtonClicksOnce) {
  WidgetHarness h;
  Clicks k;
  const auto body = button_body(h, k);
  h.frame(body);
  const auto at = h.centre("OK");
  ASSERT_TRUE(at.has_value());
  h.press((*at)[0], (*at)[1]);
  h.frame(body);
  EXPECT_TRUE(k.last.pressed);
  EXPECT_EQ(k.clicked, 0);
  // The press frame leaves the counter at 0; the click is reported by the frame that sees the
  // release over the same button.
  h.release((*at)[0], (*at)[1]);
  const auto r = h.frame(body);
  EXPECT_EQ(k.clicked, 1);
  EXPECT_EQ(k.last.id, h.id("OK"));
  const auto& node = r.nodes()[k.last.node];
  EXPECT_EQ(node.interactive, 1);
  EXPECT_EQ(node.focusable, 1);
  ASSERT_EQ(r.slice(k.last.node).size(), 1u);
  EXPECT_EQ(r.slice(k.last.node)[0].flags, welmo_math::draw_cmd::ShadeMode::kRoundRect);
  // A quiet frame afterwards clicks no more.
  h.frame(body);
  EXPECT_EQ(k.clicked, 1);
}

TEST(WidgetHarness, ReleaseElsewhereCancelsThePress) {
  WidgetHarness h;
  Clicks k;
  const auto body = button_body(h, k);
  h.frame(body);
  const auto at = *h.centre("OK");
  h.press(at[0], at[1]);
  h.frame(body);
  h.release(700.0f, 500.0f);
  h.frame(body);
  // A second frame after the release catches a click that would be reported late.
  h.frame(body);
  EXPECT_EQ(k.clicked, 0);
  // The click helper runs the same two frames and clicks.
  h.click(body, at[0], at[1]);
  EXPECT_EQ(k.clicked, 1);
}

TEST(WidgetHarness, SettleFailsOnAWidgetThatAnimatesForever) {
  WidgetHarness h;
  // Asking for a repaint on every frame means a quiet frame never comes, so settle has to give up
  // and report a failure.
  const WidgetHarness::Body forever = [](Context& c) { c.repaint_requested = 1; };
  EXPECT_NONFATAL_FAILURE(h.settle(forever, 20), "still animating");
  Clicks k;
  const auto body = button_body(h, k);
  EXPECT_FALSE(h.settle(body).repaint_requested());
}

TEST(WidgetHarness, InputHelpersReachTheContext) {
  WidgetHarness h;
  std::size_t keys_seen = 0, chars_seen = 0;
  std::optional<std::string> pasted;
  std::int64_t wheel = 0;
  const WidgetHarness::Body body = [&](Context& c) {
    keys_seen = c.input.key_events.size();
    chars_seen = c.input.chars.size();
    pasted = c.clipboard_in;
    wheel = c.input.scroll_delta_y;
  };
  h.type("aé");
  h.frame(body);
  // In UTF-8 the typed text is three bytes but two characters, so the count of 2 shows that input
  // is split by character.
  EXPECT_EQ(chars_seen, 2u);
  h.paste("text");
  const auto r = h.frame(body);
  EXPECT_EQ(pasted, "text");
  EXPECT_GE(keys_seen, 1u);
  // The body looks at the key events without consuming them, so the paste key is still left over
  // after the frame.
  EXPECT_EQ(r.remaining_keys(), 1u);
  h.hover(10, 10);
  h.wheel(0, 1);
  h.frame(body);
  // One notch is 48 pixels, delivered in 64ths of a pixel: 48 * 64 = 3072.
  EXPECT_EQ(wheel, 48 * 64);
}

}  // namespace harness_test

namespace harness_test {

TEST(WidgetHarness, DoubleClickAndDpiScaledRects) {
  welmo_testkit::HarnessOptions o;
  o.scale = 2.0f;
  o.fake_measurer = true;
  WidgetHarness h(o);
  int doubles = 0, clicks = 0;
  Response last;
  const WidgetHarness::Body body = [&](Context& c) {
    last = welmo_testkit::demo_button(c, "OK", h.engine());
    if (last.double_clicked) ++doubles;
    if (last.clicked) ++clicks;
  };
  h.frame(body);
  const auto at = *h.centre("OK");
  h.double_click(body, at[0], at[1]);
  // Both clicks of the pair count as clicks, and just one of them also carries the double-click
  // flag.
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(doubles, 1);
  // The fake measurer: 7 px per byte at 12.5, so "OK" at 14 is 15.68
  // logical pixels wide, twice that in device pixels.
  EXPECT_NEAR(last.rect[2], 2 * 2 * 7.0f * 14.0f / 12.5f, 1.0f);
  // The centre is in logical pixels and rect in device pixels, so half the width is divided by the
  // scale of 2 again: 31.36 / 4 = 7.84. This holds because the button starts at x 0.
  EXPECT_NEAR(at[0], last.rect[2] / 4, 0.5f);
}

}  // namespace harness_test
