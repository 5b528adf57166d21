// The segmented control: clamping and the empty list, clicks and the pill's
// kick, the keyboard rule with disabled segments, the measurement cache, the
// dividers, sizes by form factor, reduced motion, steady frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/keys.hpp"
#include "welmo-math/color.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/segmented.hpp"

namespace segmented_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// Counts measurements, delegating to the harness engine.
class CountingSizer final : public welmo_layout::text_sizer::TextSizer {
 public:
  // Keeps a reference, so the wrapped sizer has to outlive this object.
  explicit CountingSizer(welmo_layout::text_sizer::TextSizer& inner) : inner_(inner) {}
  welmo_layout::text_sizer::TextMetrics measure(std::string_view text, welmo_layout::text_sizer::FontId font, float size,
                                          bool wrap, float max_width) override {
    // Sizes are compared exactly, so font_watch must be computed the same way as the control's
    // label size. Its initial -1 matches no real size and nothing is counted until a test sets it.
    if (size == font_watch) ++calls;
    return inner_.measure(text, font, size, wrap, max_width);
  }
  int calls = 0;
  float font_watch = -1;

 private:
  welmo_layout::text_sizer::TextSizer& inner_;
};

// The caller's side of the control: it reads items and options and writes selected. The items are
// views, so tests that build their labels keep the strings alive in a vector of their own.
struct Bound {
  std::vector<std::string_view> items{"One", "Two", "Three"};
  std::size_t selected = 0;
  SegmentedOptions options;
  int changes = 0;
  bool last = false;
};

// The returned body holds references to the harness and the bound state, so both must outlive it.
// In exchange, a test can edit b between frames and the next frame picks the change up.
WidgetHarness::Body body_of(WidgetHarness& h, Bound& b, welmo_layout::text_sizer::TextSizer* sizer = nullptr) {
  return [&h, &b, sizer](Context& c) {
    b.last = segmented_control(c, h.theme(), "seg", b.items, b.selected, b.options,
                               sizer != nullptr ? *sizer : h.engine());
    // The return value belongs to a single frame, so changes counts the frames that reported a new
    // selection, across however many frames a click or settle runs.
    if (b.last) ++b.changes;
  };
}

// Returns indices into the node list of the latest frame, in the order the nodes were added. Look
// them up again after running more frames.
std::vector<std::uint32_t> nodes_of(const WidgetHarness& h, WidgetKind kind) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < h.ctx().nodes.size(); ++i) {
    if (h.ctx().nodes[i].kind == kind) out.push_back(i);
  }
  return out;
}

// Takes the k-th button as segment k, which holds here because the bodies build nothing but the
// control.
std::vector<welmo_core::id::WidgetId> segment_ids(const WidgetHarness& h) {
  std::vector<welmo_core::id::WidgetId> out;
  for (const std::uint32_t n : nodes_of(h, WidgetKind::Button)) out.push_back(h.ctx().nodes[n].id);
  return out;
}

// Runs a frame first because the ids exist only once the control has been built. Focus is written
// straight into the input state, so the selection and the change count stay as the test set them.
void focus_segment(WidgetHarness& h, const WidgetHarness::Body& body, std::size_t k) {
  h.frame(body);
  h.ctx().input.focused = segment_ids(h).at(k);
}

TEST(SegmentedControl, EmptyListAndClampedSelection) {
  WidgetHarness h;
  Bound b;
  b.items.clear();
  b.selected = 5;
  h.frame(body_of(h, b));
  EXPECT_FALSE(b.last);
  // With no items there is nothing to clamp to, so the out-of-range selection stays 5 and no node
  // is built.
  EXPECT_EQ(b.selected, 5u);
  EXPECT_TRUE(nodes_of(h, WidgetKind::SegmentedControl).empty());

  Bound c;
  c.selected = 7;
  h.frame(body_of(h, c));
  // With three items 7 is pulled back to 2. The correction is written to the caller's value but is
  // not reported as a change.
  EXPECT_EQ(c.selected, 2u);
  EXPECT_FALSE(c.last);
  EXPECT_EQ(nodes_of(h, WidgetKind::SegmentedControl).size(), 1u);
  EXPECT_EQ(nodes_of(h, WidgetKind::Button).size(), 3u);
}

TEST(SegmentedControl, ClickSelectsAndKicksButTheSelectedSegmentDoesNothing) {
  WidgetHarness h;
  Bound b;
  const auto body = body_of(h, b);
  // Settling first gives the segments rectangles to click on and leaves the pill's spring at rest,
  // so a spring found moving later was started by the click.
  h.settle(body);
  const auto ids = segment_ids(h);
  const auto cid = h.ctx().nodes[nodes_of(h, WidgetKind::SegmentedControl).at(0)].id;

  const auto c0 = h.centre(ids[0]);
  ASSERT_TRUE(c0);
  h.click(body, (*c0)[0], (*c0)[1]);
  EXPECT_EQ(b.selected, 0u);
  EXPECT_EQ(b.changes, 0);
  EXPECT_TRUE(h.ctx().springs.is_settled(cid, 0).settled) << "no velocity for the selected segment";

  const auto c2 = h.centre(ids[2]);
  ASSERT_TRUE(c2);
  h.click(body, (*c2)[0], (*c2)[1]);
  EXPECT_EQ(b.selected, 2u);
  EXPECT_EQ(b.changes, 1);
  EXPECT_FALSE(h.ctx().springs.is_settled(cid, 0).settled);
}

TEST(SegmentedControl, DisabledSegmentsTakeNoClickAndShowNotAllowed) {
  WidgetHarness h;
  Bound b;
  // Bit k of the mask disables segment k, so this turns off the middle one.
  b.options.disabled_mask = 0b010;
  const auto body = body_of(h, b);
  h.settle(body);
  const auto buttons = nodes_of(h, WidgetKind::Button);
  const auto c1 = h.centre(h.ctx().nodes[buttons[1]].id);
  ASSERT_TRUE(c1);
  h.click(body, (*c1)[0], (*c1)[1]);
  EXPECT_EQ(b.selected, 0u);
  // The click ran further frames, so the node is looked up afresh instead of through the indices
  // taken before it.
  const auto& n1 = h.ctx().nodes[nodes_of(h, WidgetKind::Button)[1]];
  EXPECT_EQ(n1.cursor, 5);
  EXPECT_EQ(n1.text_colour, h.theme().ink_disabled);
  EXPECT_EQ(n1.focusable, 0);
}

// One row of the keyboard table. The focused segment is also the initial selection, and an expect
// equal to it means that the keys must change nothing.
struct KeyCase {
  const char* name;
  std::size_t focused;
  std::vector<std::uint8_t> keys;
  std::uint64_t mask;
  bool reversed;
  std::uint16_t axis;
  std::size_t expect;
};

// The keys walk from the focused segment, wrap at the ends and pass over masked ones. Left from 0
// wraps to 4; with mask 0b10000 segment 4 is off, so the walk goes on to 3. Right from 4 with mask
// 0b00011 passes 0 and 1 and stops at 2.
TEST(SegmentedControl, KeyboardRule) {
  // Five segments.
  const std::vector<KeyCase> cases = {
      {"left on the first wraps to the last", 0, {keys::kLeft}, 0, false, kSegmentedHorizontal, 4},
      {"left wrap skips disabled", 0, {keys::kLeft}, 0b10000, false, kSegmentedHorizontal, 3},
      {"right on the last wraps to the first", 4, {keys::kRight}, 0, false, kSegmentedHorizontal, 0},
      {"right wrap skips disabled", 4, {keys::kNavRight}, 0b00011, false, kSegmentedHorizontal, 2},
      {"left and right at once: previous", 2, {keys::kRight, keys::kLeft}, 0, false, kSegmentedHorizontal, 1},
      {"reversed row: right is previous", 2, {keys::kRight}, 0, true, kSegmentedHorizontal, 1},
      {"vertical: down is next", 2, {keys::kDown}, 0, false, kSegmentedVertical, 3},
      {"vertical ignores left", 2, {keys::kLeft}, 0, false, kSegmentedVertical, 2},
      {"home skips disabled", 3, {keys::kHome}, 0b00001, false, kSegmentedHorizontal, 1},
      {"end skips disabled", 1, {keys::kEnd}, 0b10000, false, kSegmentedHorizontal, 3},
      {"d-pad left", 1, {keys::kNavLeft}, 0, false, kSegmentedHorizontal, 0},
  };
  for (const KeyCase& kc : cases) {
    SCOPED_TRACE(kc.name);
    WidgetHarness h;
    Bound b;
    b.items = {"A", "B", "C", "D", "E"};
    b.selected = kc.focused;
    b.options.disabled_mask = kc.mask;
    b.options.reversed = kc.reversed;
    b.options.axis = kc.axis;
    const auto body = body_of(h, b);
    focus_segment(h, body, kc.focused);
    // The keys are queued before a single frame runs, so the row with two arrows tests both
    // arriving together and not one after the other.
    for (const auto k : kc.keys) h.key(k);
    h.frame(body);
    EXPECT_EQ(b.selected, kc.expect);
    EXPECT_EQ(b.changes, kc.expect != kc.focused ? 1 : 0);
    if (kc.expect != kc.focused) {
      // Focus has to move with the selection; otherwise the next arrow key would start again from
      // the old segment.
      EXPECT_EQ(h.ctx().input.focused, segment_ids(h).at(kc.expect));
    }
  }
}

TEST(SegmentedControl, ADisabledControlIgnoresKeys) {
  WidgetHarness h;
  Bound b;
  const auto body = body_of(h, b);
  focus_segment(h, body, 0);
  // Focus is placed while the control is still enabled, and the flag is set afterwards, so the key
  // reaches a control that already holds focus.
  b.options.disabled = true;
  h.key(keys::kRight);
  h.frame(body);
  EXPECT_EQ(b.selected, 0u);
}

TEST(SegmentedControl, EndReachesPastTheMask) {
  WidgetHarness h;
  std::vector<std::string> labels;
  // The strings are complete before any views are taken, since growing the vector later could move
  // them and leave the views dangling.
  for (int i = 0; i < 65; ++i) labels.push_back(std::to_string(i));
  Bound b;
  b.items.assign(labels.begin(), labels.end());
  // The mask has 64 bits, so segment 64 has none and stays enabled whatever the mask says. Both
  // End and Home must therefore land on it.
  b.options.disabled_mask = ~std::uint64_t{0};
  b.options.fit_to_labels = true;
  const auto body = body_of(h, b);
  focus_segment(h, body, 64);
  h.key(keys::kEnd);
  h.frame(body);
  EXPECT_EQ(b.selected, 64u);
  h.key(keys::kHome);
  h.frame(body);
  EXPECT_EQ(b.selected, 64u) << "segments 0..63 are all disabled";
  EXPECT_EQ(segment_ids(h).size(), 65u);
}

TEST(SegmentedControl, LabelsAreMeasuredOnlyWhenTheyChange) {
  WidgetHarness h;
  CountingSizer sizer(h.engine());
  sizer.font_watch = 12.0f * h.theme().text_scale;
  std::vector<std::string> labels{"Local", "Remote"};
  Bound b;
  b.items.assign(labels.begin(), labels.end());
  const auto body = body_of(h, b, &sizer);
  // Two frames fill the cache and the third measures the steady cost, which is then subtracted
  // from the frame with the changed label.
  h.frame(body);
  h.frame(body);
  const int steady = sizer.calls;
  h.frame(body);
  const int per_frame = sizer.calls - steady;  // the leaves' own measurement
  labels[1] = "Remote!";
  // The views must be taken again: the old one would still have the length of the shorter label.
  b.items.assign(labels.begin(), labels.end());
  const int before = sizer.calls;
  h.frame(body);
  EXPECT_EQ(sizer.calls - before, per_frame + 2) << "one re-measure of the two labels";
  const int after = sizer.calls;
  h.frame(body);
  EXPECT_EQ(sizer.calls - after, per_frame);
  // Both lists join to the same bytes, so the hash has to take in where each label ends. Without
  // that, moving a character between labels would leave stale widths in the cache.
  EXPECT_NE(segmented_items_hash(std::vector<std::string_view>{"ab", ""}),
            segmented_items_hash(std::vector<std::string_view>{"a", "b"}));
}

TEST(SegmentedControl, DividersFadeAroundThePill) {
  // 0.15 * 255 is 38.25, which becomes 38.
  EXPECT_EQ(welmo_math::color::weight8(0.15f), 38);
  WidgetHarness h;
  Bound b;
  b.selected = 1;
  const auto body = body_of(h, b);
  h.settle(body);
  const auto frame = h.frame(body);
  const auto control = nodes_of(h, WidgetKind::SegmentedControl).at(0);
  int lines = 0;
  for (const auto& c : frame.slice(control)) {
    if (c.flags != welmo_math::draw_cmd::ShadeMode::kLine) continue;
    ++lines;
    EXPECT_EQ(c.colour, welmo_math::color::scale_alpha(h.theme().border_hairline, 0.15f));
  }
  EXPECT_EQ(lines, 1) << "the divider between 0 and 1 is under the pill";

  Bound one;
  one.items = {"Only"};
  WidgetHarness h1;
  const auto body1 = body_of(h1, one);
  h1.settle(body1);
  const auto r = h1.frame(body1);
  const auto cn = nodes_of(h1, WidgetKind::SegmentedControl).at(0);
  const auto* prev = h1.ctx().prev_rect_of(h1.ctx().nodes[cn].id);
  ASSERT_NE(prev, nullptr);
  bool pill = false;
  for (const auto& c : r.slice(cn)) {
    EXPECT_NE(c.flags, welmo_math::draw_cmd::ShadeMode::kLine);
    // The pill is recognised by the low byte of its flags; the higher bits are masked off because
    // they may differ.
    if ((c.flags & 0xFF) == 0xC1) {
      pill = true;
      // A lone segment fills the control except for an inset of 2 on each side, hence the 4.
      EXPECT_FLOAT_EQ(c.bounds[2] - c.bounds[0], prev->visible_rect[2] - 4);
    }
  }
  EXPECT_TRUE(pill);
}

TEST(SegmentedControl, HeightByFormFactor) {
  for (const std::uint8_t ff : {0, 1, 2}) {
    HarnessOptions o;
    o.form_factor = ff;
    WidgetHarness h(o);
    Bound b;
    b.options.size = 0;
    const auto body = body_of(h, b);
    h.frame(body);
    // prev_rect_of reads a finished layout, so a second frame runs before the height is checked.
    h.frame(body);
    const auto* prev = h.ctx().prev_rect_of(h.ctx().nodes[nodes_of(h, WidgetKind::SegmentedControl).at(0)].id);
    ASSERT_NE(prev, nullptr);
    // The smallest size must still be at least 48 high on form factors 1 and 2, against 26 on 0.
    // The cast prints a number where a std::uint8_t would print as a character.
    EXPECT_GE(prev->rect[3], ff == 0 ? 26.0f : 48.0f) << int{ff};
  }
}

TEST(SegmentedControl, ReducedMotionHasNoStretchAndSettlesAtOnce) {
  HarnessOptions o;
  o.reduced_motion = true;
  WidgetHarness h(o);
  Bound b;
  const auto body = body_of(h, b);
  h.settle(body);
  const auto cn = nodes_of(h, WidgetKind::SegmentedControl).at(0);
  const auto* prev = h.ctx().prev_rect_of(h.ctx().nodes[cn].id);
  ASSERT_NE(prev, nullptr);
  const float w = prev->visible_rect[2];
  // Takes off the two insets of 2 and the two gaps of 2 between three segments. A control 308 wide
  // would give (308 - 4 - 4) / 3 = 100.
  const float seg_w = (w - 4 - 2 * 2) / 3;
  b.selected = 2;
  for (int i = 0; i < 6; ++i) {
    const auto r = h.frame(body);
    for (const auto& c : r.slice(cn)) {
      if ((c.flags & 0xFF) == 0xC1) {
        // The width is checked in every frame of the move, because a stretch would show up while
        // the pill travels and be gone once it rests.
        EXPECT_FLOAT_EQ(c.bounds[2] - c.bounds[0], seg_w) << "frame " << i;
      }
    }
  }
  h.settle(body, 60);
}

TEST(SegmentedControl, PressedControlSwellsThePill) {
  WidgetHarness h;
  Bound b;
  const auto body = body_of(h, b);
  h.settle(body);
  const auto cn = nodes_of(h, WidgetKind::SegmentedControl).at(0);
  const auto c0 = h.centre(segment_ids(h)[0]);
  ASSERT_TRUE(c0);
  h.press((*c0)[0], (*c0)[1]);
  float height = 0;
  for (int i = 0; i < 120; ++i) {
    const auto r = h.frame(body);
    for (const auto& c : r.slice(cn)) {
      // Each frame overwrites the height, so the check below sees the last of the 120 frames, when
      // the pill has finished growing under the held press.
      if ((c.flags & 0xFF) == 0xC1) height = c.bounds[3] - c.bounds[1];
    }
  }
  const auto* prev = h.ctx().prev_rect_of(h.ctx().nodes[cn].id);
  ASSERT_NE(prev, nullptr);
  // The resting pill is the control's height less the two insets, so a control 48 high should show
  // 44 * 1.22 = 53.68.
  EXPECT_NEAR(height, (prev->visible_rect[3] - 4) * 1.22f, 0.05f);
}

TEST(SegmentedControl, SteadyFramesKeepHashesAndAllocateNothing) {
  WidgetHarness h;
  Bound b;
  b.options.icons = std::string("\x03\x5E\x04", 3);
  const auto body = body_of(h, b);
  h.settle(body);
  h.frame(body);
  std::vector<std::uint64_t> hashes;
  for (const auto& n : h.ctx().nodes) hashes.push_back(n.content_hash);
  h.frame(body);
  ASSERT_EQ(hashes.size(), h.ctx().nodes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], h.ctx().nodes[i].content_hash) << i;
  // These extra frames let buffers reach their final capacity, so growth during warm-up is not
  // charged to the steady frames.
  for (int i = 0; i < 30; ++i) h.frame(body);
  const long before = vesk_testing::allocations::count();
  // A count stuck at 0 would make the difference below 0 as well and the test would pass without
  // measuring anything.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  for (int i = 0; i < 100; ++i) h.frame(body);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
}

}  // namespace segmented_test
