// The toast stack drawn frame by frame: which cards show, where the stack
// sits, pausing, swiping, closing and clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/toasts.hpp"

namespace toast_stack_test {

using namespace welmo_widgets::toasts;
using welmo_core::context::Node;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// The returned body keeps references to the harness and the queue, so both must outlive it. The
// time step is copied and goes to the toasts directly: a test can run timers at 0.1 s a frame
// whatever time the harness uses for its springs.
WidgetHarness::Body stack_body(WidgetHarness& h, ToastQueue& q, float dt = 1.0f / 120.0f) {
  return [&h, &q, dt](welmo_core::context::Context& c) { toasts(q, c, h.theme(), dt, h.engine()); };
}

// The stack and its cards share one node kind, so the first match is skipped as the container. The
// pointers lead into the node list, which the next frame rebuilds; fetch them again after each
// frame.
std::vector<const Node*> cards(const WidgetHarness& h) {
  std::vector<const Node*> out;
  bool stack_seen = false;
  for (const Node& n : h.ctx().nodes) {
    if (n.kind != WidgetKind::Toast) continue;
    if (!stack_seen) {
      stack_seen = true;  // the stack comes first
      continue;
    }
    out.push_back(&n);
  }
  return out;
}

// Compares whole strings, so a wrapped or shortened text must be given just as it was handed to
// the engine. Tests that expect a text to be gone rely on the list no longer holding what earlier
// frames drew.
bool drew(WidgetHarness& h, std::string_view text) {
  const auto& d = h.engine().drawn;
  return std::any_of(d.begin(), d.end(), [&](const auto& e) { return e.text == text; });
}

// Gives a zero box when no layout is recorded for the node. This is one reason the tests run a
// frame before they measure.
welmo_core::context::Box box(const WidgetHarness& h, const Node* n) {
  const auto* r = h.ctx().prev_rect_of(n->id);
  return r != nullptr ? r->viewport_box : welmo_core::context::Box{};
}

TEST(ToastStack, OnlyTheNewestShowAndCountDown) {
  WidgetHarness h;
  ToastQueue q;
  q.max_visible(5);
  for (int i = 0; i < 8; ++i) q.push("Notice " + std::to_string(i), 10.0f, ToastSeverity::Info);
  const auto body = stack_body(h, q, 0.1f);
  // Two frames of 0.1 s take a shown toast from 10 to 9.8. With eight toasts and five places,
  // indices 3 to 7 show and 0 to 2 wait untouched.
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(cards(h).size(), 5u);
  EXPECT_FALSE(drew(h, "Notice 2"));
  EXPECT_TRUE(drew(h, "Notice 3"));
  EXPECT_TRUE(drew(h, "Notice 7"));
  EXPECT_FLOAT_EQ(q.items[0].remaining, 10.0f) << "waiting toasts keep their time";
  EXPECT_FLOAT_EQ(q.items[7].remaining, 9.8f);
  // The newest leaves; an older one comes back.
  q.items[7].remaining = 0.0f;
  // The expired toast is removed, which leaves seven. The newest five are then indices 2 to 6, so
  // "Notice 2" gets a place.
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(drew(h, "Notice 2"));
  EXPECT_EQ(cards(h).size(), 5u);
}

// A new card slides 28 px in from the right (fading in with the same
// spring); a card the stack already showed does not enter again.
TEST(ToastStack, ANewCardSlidesAndFadesIn) {
  WidgetHarness h;
  ToastQueue q;
  q.push("Saved", 10.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q);
  h.frame(body);
  // Looks the card up anew on each call, because a pointer kept from an earlier frame would no
  // longer be valid.
  const auto card_x = [&] { return box(h, cards(h).at(0))[0]; };
  std::vector<float> xs;
  for (int i = 0; i < 90; ++i) {
    h.frame(body);
    xs.push_back(card_x());
  }
  // After 90 further frames the card is taken to be at rest. The toast's 10 seconds are far from
  // over, so it cannot leave during the measurement.
  const float rest = xs.back();
  // Early frames sit to the right of the resting place by up to 28 px (in
  // device pixels, the scale applied), then close in on it.
  EXPECT_GT(xs[1] - rest, 10.0f * h.ctx().scale);
  EXPECT_LE(xs[1] - rest, 28.0f * h.ctx().scale);
  EXPECT_LT(xs[10] - rest, xs[1] - rest);
  // A second toast enters; the first stays where it is.
  q.push("Pushed", 10.0f, ToastSeverity::Info);
  h.frame(body);
  h.frame(body);
  EXPECT_NEAR(card_x(), rest, 0.01f);
}

TEST(ToastStack, ANarrowViewportGetsTheMinimumWidth) {
  HarnessOptions o;
  o.width = 150.0f;
  WidgetHarness h(o);
  ToastQueue q;
  q.push("Saved", 4.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  // Index 0 is the root and the stack is the first thing built under it. The kind check guards
  // that assumption.
  const Node& stack = h.ctx().nodes[1];
  ASSERT_EQ(stack.kind, WidgetKind::Toast);
  const auto b = h.ctx().prev_rect_of(stack.id)->viewport_box;
  // The minimum of 200 wins over the 150 wide viewport, so the stack overflows on the right while
  // its left edge keeps a margin of 8.
  EXPECT_FLOAT_EQ(b[2], 200.0f);
  EXPECT_FLOAT_EQ(b[0], 8.0f);
}

TEST(ToastStack, FirstLineAndRepeatBadge) {
  WidgetHarness h;
  ToastQueue q;
  q.push("Pushed 3 files\nto main", 4.0f, ToastSeverity::Success);
  // Same text and severity as the newest toast, so it is merged: one card with the badge "x2"
  // instead of two cards.
  q.push("Pushed 3 files\nto main", 4.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  EXPECT_TRUE(drew(h, "Pushed 3 files"));
  EXPECT_FALSE(drew(h, "Pushed 3 files\nto main"));
  EXPECT_TRUE(drew(h, "x2"));
}

TEST(ToastStack, ALongTextWrapsToShowItsReason) {
  // A failure's toast reads "title — reason": wrapped to at most four lines
  // beside the close control, the reason at its end is on the card.
  WidgetHarness h;
  ToastQueue q;
  const std::string text =
      "Operation failed \u2014 Authentication failed: invalid username or password for alice at the studio server";
  q.push(text, 6.5f, ToastSeverity::Error);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  h.frame(body);
  const Node* label = nullptr;
  const auto& ctx = h.ctx();
  // A node holds only a handle to its text. Two arenas take turns, and after a frame the finished
  // nodes' texts are in the one that is not current; the exclusive or with 1 turns 0 into 1 and 1
  // into 0.
  for (const Node& n : ctx.nodes)
    if (ctx.arenas.arenas[ctx.arenas.current ^ 1U].resolve(n.text) == text) label = &n;
  ASSERT_NE(label, nullptr);
  const auto* r = ctx.prev_rect_of(label->id);
  ASSERT_NE(r, nullptr);
  EXPECT_GT(label->text_metrics.line_count, 1u);
  EXPECT_LE(label->text_metrics.line_count, 4u);
  // Half a pixel of slack here and in the height check absorbs rounding in the layout.
  EXPECT_LE(label->text_metrics.width, r->rect[2] + 0.5f);
  EXPECT_GE(r->rect[3] + 0.5f, label->text_metrics.height) << "every line has room";
}

TEST(ToastStack, ClearAllOnlyWithTwoShownAndItEmptiesTheQueue) {
  WidgetHarness h;
  ToastQueue q;
  q.push("One", 10.0f, ToastSeverity::Neutral);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  EXPECT_FALSE(drew(h, "Clear All"));
  q.push("Two", 10.0f, ToastSeverity::Neutral);
  h.advance(body, 1.0f);  // the stack has moved up to its new height
  ASSERT_TRUE(drew(h, "Clear All"));
  const Node* button = nullptr;
  // Close controls have the kind IconButton, so a plain Button can only be the clear control here.
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::Button) button = &n;
  ASSERT_NE(button, nullptr);
  const auto at = h.centre(button->id);
  ASSERT_TRUE(at.has_value());
  h.click(body, (*at)[0], (*at)[1]);
  EXPECT_TRUE(q.is_empty());
}

TEST(ToastStack, HoverPausesTheTimer) {
  WidgetHarness h;
  ToastQueue q;
  q.push("Saved", 4.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q, 0.1f);
  h.frame(body);
  h.frame(body);
  const auto b = box(h, cards(h).front());
  // About 3.8 after two frames. Three more unpaused frames would bring it to 3.5, a gap well
  // beyond the tolerance of the comparison below.
  const float before = q.items[0].remaining;
  h.hover(b[0] + 30.0f, b[1] + b[3] / 2);
  h.frame(body);
  h.frame(body);
  h.frame(body);
  EXPECT_FLOAT_EQ(q.items[0].remaining, before);
  EXPECT_TRUE(drew(h, "Paused"));
  {
    // The accent bar, then the progress bar, which turns amber.
    const auto r = h.frame(body);
    // Commands are looked up by node index, which is the card's distance from the start of the
    // node list. The frame just run must come first, so that index and commands belong together.
    const auto cmds = r.slice(static_cast<std::uint32_t>(cards(h).front() - h.ctx().nodes.data()));
    ASSERT_EQ(cmds.size(), 2u);
    // The top byte is masked off because it holds alpha, which may vary with the card's fade; only
    // the hue is compared.
    EXPECT_EQ(cmds[1].colour & 0x00FFFFFFu, h.theme().amber.dot & 0x00FFFFFFu);
    EXPECT_EQ(cmds[0].colour & 0x00FFFFFFu, h.theme().emerald.dot & 0x00FFFFFFu);
  }
  h.hover(2.0f, 2.0f);
  h.frame(body);
  h.frame(body);
  // The timer goes on from where it stopped once the pointer is away from the card.
  EXPECT_LT(q.items[0].remaining, before);
  EXPECT_FALSE(drew(h, "Paused"));
}

TEST(ToastStack, ASwipeSpringsBackOrThrowsTheCardOut) {
  // The cases lie just on either side of the limit: 0.34 of the 308 wide card is about 104.7 px,
  // 0.36 about 110.9, and the limit of 0.35 is 107.8. The negative one shows that direction does
  // not matter.
  const struct {
    float fraction;
    bool removed;
  } cases[] = {{0.34f, false}, {0.36f, true}, {-0.36f, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.fraction);
    WidgetHarness h;
    ToastQueue q;
    q.push("Saved", 30.0f, ToastSeverity::Success);
    const auto body = stack_body(h, q);
    // The entry slide must be over first, or the start position read below would still be moving
    // and the spring-back check would compare with the wrong place.
    for (int i = 0; i < 90; ++i) h.frame(body);  // slid in
    const auto b = box(h, cards(h).front());
    const float x = b[0] + 40.0f;
    const float y = b[1] + b[3] / 2;
    h.drag(body, x, y, x + tc.fraction * 308.0f, y, 6);
    h.hover(2.0f, 2.0f);
    h.settle(body);
    EXPECT_EQ(q.is_empty(), tc.removed);
    if (!tc.removed) {
      EXPECT_NEAR(box(h, cards(h).front())[0], b[0], 0.5f);
    }
  }
}

TEST(ToastStack, ARepeatOfACardFlyingOutIsANewToast) {
  WidgetHarness h;
  ToastQueue q;
  q.push("Saved", 30.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  const auto b = box(h, cards(h).front());
  const float x = b[0] + 40.0f, y = b[1] + b[3] / 2;
  h.drag(body, x, y, x + 0.5f * 308.0f, y, 6);
  h.hover(2.0f, 2.0f);
  // One frame only: the throw has begun but the toast is still queued, and this in-between state
  // is what the next steps need.
  h.frame(body);
  ASSERT_EQ(q.items.size(), 1u) << "still flying out";
  const std::uint64_t leaving = q.ids[0];
  EXPECT_TRUE(q.dismissing.contains(leaving));

  // The newest toast has the same text and severity, but it is marked as dismissing. Merging would
  // put the new message on a card about to vanish, so a second entry with its own id is made.
  q.push("Saved", 30.0f, ToastSeverity::Success);
  ASSERT_EQ(q.items.size(), 2u) << "not merged into the card being thrown out";
  EXPECT_EQ(q.repeat_count(leaving), 1u);
  h.settle(body);
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_NE(q.ids[0], leaving);
  EXPECT_TRUE(q.dismissing.empty()) << "pruned with its toast";
  q.push("Saved", 30.0f, ToastSeverity::Success);
  EXPECT_EQ(q.items.size(), 1u) << "the new toast merges repeats again";
  EXPECT_EQ(q.repeat_count(q.ids[0]), 2u);
}

TEST(ToastStack, TheCloseControlRemovesTheToast) {
  WidgetHarness h;
  ToastQueue q;
  q.push("Saved", 30.0f, ToastSeverity::Success);
  const auto body = stack_body(h, q);
  h.frame(body);
  h.frame(body);
  const Node* close = nullptr;
  for (const Node& n : h.ctx().nodes)
    if (n.kind == WidgetKind::IconButton) close = &n;
  ASSERT_NE(close, nullptr);
  const auto at = h.centre(close->id);
  ASSERT_TRUE(at.has_value());
  // The click is followed by one more frame before the queue is read, which lets the removal take
  // effect.
  h.click(body, (*at)[0], (*at)[1]);
  h.frame(body);
  EXPECT_TRUE(q.is_empty());
}

}  // namespace toast_stack_test
