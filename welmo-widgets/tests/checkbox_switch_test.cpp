// The checkbox's and the toggle switch's own behaviour: key repeat and
// modifiers, the invalid shake, the side of the control, the finished check
// under reduced motion, the switch's drag threshold, drag-back and flick,
// and its track icons.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-math/color.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-widgets/basic/checkbox.hpp"

namespace checkbox_switch_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

// The body closures write into this by reference, so it has to outlive every frame that runs them.
// flips counts frames whose value changed, not activations: two flips inside one frame would
// cancel out and count as none.
struct Bound {
  bool value = false;
  int flips = 0;
  // last.node is an index into the nodes of the frame that produced it, so it is paired with the
  // result of that same frame.
  Response last;
};

WidgetHarness::Body checkbox_body(WidgetHarness& h, Bound& b, CheckboxOptions o = {}) {
  // The options are captured by copy while h and b are captured by reference. Changing a
  // CheckboxOptions afterwards has no effect until a new body is made from it.
  return [&h, &b, o](Context& c) {
    const bool before = b.value;
    checkbox(b.last, c, h.theme(), "Remember me", b.value, o, h.engine());
    if (b.value != before) ++b.flips;
  };
}

WidgetHarness::Body switch_body(WidgetHarness& h, Bound& b, SwitchOptions o = {}) {
  return [&h, &b, o](Context& c) {
    const bool before = b.value;
    toggle_switch(b.last, c, h.theme(), "Sync", b.value, o, h.engine());
    if (b.value != before) ++b.flips;
  };
}

// One Tab is enough because the body holds a single widget. The first frame builds that widget
// before the key arrives, and the later frames take the key and refresh the stored response.
void focus_only_widget(WidgetHarness& h, const WidgetHarness::Body& body) {
  h.frame(body);
  h.key(keys::kTab);
  h.frame(body);
  h.frame(body);
}

TEST(Checkbox, OneFlipPerKeyPressIncludingRepeatAndShift) {
  WidgetHarness h;
  Bound b;
  const auto body = checkbox_body(h, b);
  focus_only_widget(h, body);
  // Stops here if focus never arrived, since the key presses below would then reach nothing and
  // the flip counts would mislead.
  ASSERT_TRUE(b.last.has_focus);

  // Held Space: the first press and two auto-repeats, one frame each.
  h.key_down(keys::kSpace);
  // Each key event gets its own frame. Two presses handled in one frame would leave the value as
  // it was, and flips would miss both.
  h.frame(body);
  h.key_down(keys::kSpace, {}, true);
  h.frame(body);
  h.key_down(keys::kSpace, {}, true);
  h.frame(body);
  EXPECT_EQ(b.flips, 3);
  // Three flips from false run true, false, true, so the value agrees with an odd count.
  EXPECT_TRUE(b.value);

  // Shift+Space carries the held modifier and still flips, once.
  h.key(keys::kSpace, {0, 1, 0, 0});
  h.frame(body);
  EXPECT_EQ(b.flips, 4);
  EXPECT_FALSE(b.value);
  EXPECT_TRUE(b.last.activated);
  // A frame without new input shows that the press was used up: the count must stay at 4.
  h.frame(body);
  EXPECT_EQ(b.flips, 4);
  // A press with another modifier than the one held does not count.
  h.key(keys::kEnter, {1, 0, 0, 0});
  h.frame(body);
  EXPECT_EQ(b.flips, 5) << "Ctrl+Enter carries the current Ctrl state";
}

// An inert scope draws the checkbox normally with the default cursor and
// never changes its value. (The Context makes inert nodes non-interactive,
// so no click reaches it at all.)
TEST(Checkbox, InertScopeLooksNormalAndKeepsTheValue) {
  WidgetHarness h;
  Bound b;
  const WidgetHarness::Body body = [&](Context& c) {
    // The push and the pop have to enclose just the checkbox and stay balanced, because the stack
    // belongs to the context and a left-over entry would still be there for whatever is built
    // next.
    c.inert_stack.push_back(1);
    checkbox(b.last, c, h.theme(), "Remember me", b.value, CheckboxOptions{}, h.engine());
    c.inert_stack.pop_back();
  };
  h.frame(body);
  // centre returns an optional and is dereferenced unchecked, so a frame that places the row has
  // to run first.
  const auto at = *h.centre("Remember me");
  h.press(at[0], at[1]);
  h.frame(body);
  h.release(at[0], at[1]);
  const auto r = h.frame(body);
  EXPECT_FALSE(b.value);
  EXPECT_EQ(b.flips, 0);
  const auto& n = r.nodes()[b.last.node];
  EXPECT_EQ(n.cursor, 0);
  EXPECT_EQ(n.text_colour, h.theme().ink_primary);
  ASSERT_FALSE(r.slice(b.last.node).empty());
  EXPECT_EQ(r.slice(b.last.node)[0].colour, h.theme().bg_well_recessed) << "drawn at full opacity";
}

TEST(Checkbox, InvalidShakesOnceAndAgainOnActivation) {
  WidgetHarness h;
  Bound b;
  CheckboxOptions o;
  auto body = checkbox_body(h, b, o);
  // Starts from rest, so that movement seen later can come only from the change to invalid.
  h.settle(body);
  const auto id = h.id("Remember me");
  // The spring slot in which the checkbox keeps its shake. It must agree with the widget's own
  // numbering, otherwise these checks watch some other spring.
  constexpr std::uint32_t kShake = 4;
  EXPECT_TRUE(h.ctx().springs.is_settled(id, kShake).settled);

  o.invalid = true;
  // The old body still holds a copy with invalid unset, so it is rebuilt to pass the new option
  // on.
  body = checkbox_body(h, b, o);
  h.frame(body);
  EXPECT_FALSE(h.ctx().springs.is_settled(id, kShake).settled) << "becoming invalid shakes";
  // Letting the first shake run out and then drawing one more invalid frame tells a change from a
  // state: a shake started by the state would be moving again here.
  h.settle(body);
  h.frame(body);
  EXPECT_TRUE(h.ctx().springs.is_settled(id, kShake).settled) << "staying invalid does not";
  const auto unchecked = h.frame(body).slice(b.last.node);
  ASSERT_FALSE(unchecked.empty());
  // The box is the first command of the slice, and its rim colour sits in value3.
  EXPECT_EQ(unchecked[0].value3, h.theme().crimson.dot) << "the rim of an invalid box";

  const auto at = *h.centre("Remember me");
  h.press(at[0], at[1]);
  h.frame(body);
  h.release(at[0], at[1]);
  h.frame(body);
  EXPECT_FALSE(h.ctx().springs.is_settled(id, kShake).settled) << "activation shakes again";
  EXPECT_TRUE(b.value) << "and still flips";
}

TEST(Checkbox, BoxSideFollowsDirectionAndTrailingOption) {
  struct Case {
    bool rtl, trailing, at_end;
  };
  // All four combinations are covered. The box is at the right-hand end when exactly one of rtl
  // and trailing is set; with both set they cancel and it returns to the left.
  for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true},
                       Case{true, true, false}}) {
    SCOPED_TRACE(std::string("rtl ") + (c.rtl ? "on" : "off") + ", trailing " + (c.trailing ? "on" : "off"));
    for (const float scale : {1.0f, 2.0f}) {
      HarnessOptions ho;
      ho.rtl = c.rtl;
      ho.scale = scale;
      WidgetHarness h(ho);
      Bound b;
      CheckboxOptions o;
      o.trailing_control = c.trailing;
      const auto body = checkbox_body(h, b, o);
      h.frame(body);
      const auto r = h.frame(body);
      const auto slice = r.slice(b.last.node);
      ASSERT_EQ(slice.size(), 1u);  // the unchecked box alone
      const auto& v = b.last.rect;
      // Rectangles are in scaled pixels, so the box edge and its inset of 2 grow with the scale.
      // At scale 2 the edge is 32 and the inset 4, which puts a box at the end 36 left of the
      // row's right side.
      const float edge = 16 * scale;
      const float left = c.at_end ? v[0] + v[2] - edge - 2 * scale : v[0] + 2 * scale;
      EXPECT_FLOAT_EQ(slice[0].bounds[0], left);
      EXPECT_FLOAT_EQ(slice[0].bounds[2] - slice[0].bounds[0], edge);
      EXPECT_EQ(slice[0].flags, 0x110u);
    }
  }
}

bool has_growing_stroke(std::span<const welmo_math::draw_cmd::DrawCmd> cmds, float width) {
  for (const auto& c : cmds) {
    // The width is compared exactly, so callers should pass a value that float holds exactly, as
    // 1.75 is. Growth itself is not measured; a single line of that width is enough.
    if (c.flags == welmo_math::draw_cmd::ShadeMode::kLine && c.shape[0] == width) return true;
  }
  return false;
}

TEST(Checkbox, CheckDrawsStrokesThenTheIconAndReducedMotionShowsTheIconAtOnce) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
    HarnessOptions ho;
    ho.reduced_motion = reduced;
    WidgetHarness h(ho);
    Bound b;
    const auto body = checkbox_body(h, b);
    h.frame(body);
    const auto at = *h.centre("Remember me");
    h.press(at[0], at[1]);
    h.frame(body);
    h.release(at[0], at[1]);
    h.frame(body);
    ASSERT_TRUE(b.value);
    bool strokes = false;
    // The strokes exist only while the check animates, so four frames are sampled and one hit
    // suffices. The |= does not short-circuit, so all four frames run in both modes.
    for (int i = 0; i < 4; ++i) strokes |= has_growing_stroke(h.frame(body).slice(b.last.node), 1.75f);
    EXPECT_EQ(strokes, !reduced);

    // Settled: the box, then exactly the theme's check icon in it.
    const auto r = h.settle(body);
    const auto slice = r.slice(b.last.node);
    const auto& v = b.last.rect;
    // The box is inset by 2 and centred vertically in the row: in a row 24 high, its top would lie
    // 4 below the row's top.
    const float bx = v[0] + 2, by = v[1] + (v[3] - 16) / 2;
    const auto icon = welmo_theme::icons::paint_icon(welmo_theme::icons::IconId::Check, {bx, by, 16, 16},
                                                     {v[0], v[1], v[2], v[3]}, 0xFFFFFFFFu, 1.0f,
                                                     welmo_theme::icons::IconWeight::Regular);
    ASSERT_EQ(slice.size(), 1 + icon.size());
    EXPECT_EQ(slice[0].flags, 0xD1u);
    // Comparing whole commands byte by byte also covers clip, tint and weight, so the expected
    // icon has to be painted with precisely the arguments the widget uses.
    for (std::size_t i = 0; i < icon.size(); ++i) EXPECT_EQ(std::memcmp(&slice[1 + i], &icon[i], sizeof icon[i]), 0);
    // A finished check must not keep asking for frames, or an idle window would go on redrawing.
    EXPECT_FALSE(r.repaint_requested());
  }
}

TEST(Checkbox, GlassLensOnlyWhereTheThemeAllowsLiquidGlass) {
  struct Case {
    bool lens, liquid, frosted, reduced_transparency, drawn;
  };
  // The first case allows everything and draws the lens. Each of the others changes one condition
  // alone, which shows that every one of the four can suppress it.
  for (const Case c : {Case{true, true, true, false, true}, Case{false, true, true, false, false},
                       Case{true, false, true, false, false}, Case{true, true, false, false, false},
                       Case{true, true, true, true, false}}) {
    SCOPED_TRACE(std::to_string(c.lens) + std::to_string(c.liquid) + std::to_string(c.frosted) +
                 std::to_string(c.reduced_transparency));
    HarnessOptions ho;
    ho.liquid_glass = c.liquid;
    ho.frosted = c.frosted;
    ho.reduced_transparency = c.reduced_transparency;
    WidgetHarness h(ho);
    Bound b;
    CheckboxOptions o;
    o.glass_lens = c.lens;
    const auto body = checkbox_body(h, b, o);
    h.frame(body);
    const auto slice = h.frame(body).slice(b.last.node);
    ASSERT_FALSE(slice.empty());
    // The lens comes last in the slice, on top of the box. Comparing with c.drawn checks both its
    // presence and its absence.
    EXPECT_EQ(slice.back().flags == 0x141004D1u, c.drawn);
    // The side is rounded to whole pixels: 1.2 x 16 = 19.2 becomes 19.
    if (c.drawn) {
      // A square of 1.2 x the box, centred on it, clipped 8 outside the row.
      EXPECT_FLOAT_EQ(slice.back().bounds[2] - slice.back().bounds[0], std::round(1.2f * 16));
      EXPECT_FLOAT_EQ(slice.back().clip[0], b.last.rect[0] - 8);
    }
  }
}

// Presses the switch at its centre and moves the pointer by the offsets in
// turn, one frame each, without releasing.
void drag_by(WidgetHarness& h, const WidgetHarness::Body& body, std::initializer_list<float> dxs) {
  const auto at = *h.centre("Sync");
  h.press(at[0], at[1]);
  h.frame(body);
  // The offsets are measured from the centre and do not add up: {8, 16} ends 16 to the right, not
  // 24. A further call presses at the centre again before it moves.
  for (const float dx : dxs) {
    h.hover(at[0] + dx, at[1]);
    h.frame(body);
  }
}

TEST(ToggleSwitch, DragThresholdIsInPointerUnitsAtEveryScale) {
  // The same offsets are used at each scale without being multiplied, which is what shows that the
  // threshold does not grow with the scale.
  for (const float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    HarnessOptions ho;
    ho.scale = scale;
    ho.dt = 1.0f / 30.0f;  // slow moves: no flick
    WidgetHarness h(ho);
    Bound b;
    const auto body = switch_body(h, b);
    h.frame(body);
    // The second move covers 7.6 in 1/30 s, which is 228 per second and so under the flick speed
    // of 260.
    drag_by(h, body, {7.0f, 14.6f});
    EXPECT_FALSE(b.value) << "14.6 is short of 0.35 x 42";
    drag_by(h, body, {14.7f});
    EXPECT_TRUE(b.value) << "flips while still held";
    EXPECT_TRUE(b.last.pressed);
  }
}

TEST(ToggleSwitch, DragBackPastTheStartFlipsBackAndReleaseKeepsIt) {
  HarnessOptions ho;
  ho.dt = 1.0f / 30.0f;
  WidgetHarness h(ho);
  Bound b;
  const auto body = switch_body(h, b);
  h.frame(body);
  // 16 is past the threshold of 14.7, so the switch turns on during the drag.
  drag_by(h, body, {8.0f, 16.0f});
  EXPECT_TRUE(b.value);
  const auto at = *h.centre("Sync");
  // Steps of 8 at 30 frames a second make 240 per second, still no flick. The walk ends 16 to the
  // left of the press point, beyond the threshold on the other side.
  for (const float dx : {8.0f, 0.0f, -8.0f, -16.0f}) {
    h.hover(at[0] + dx, at[1]);
    h.frame(body);
  }
  EXPECT_FALSE(b.value);
  EXPECT_EQ(b.flips, 2);
  h.release(at[0] - 16.0f, at[1]);
  h.frame(body);
  // One more frame gives a delayed click the chance to show up before the value is checked again.
  h.frame(body);
  EXPECT_FALSE(b.value) << "the release after a drag flip is no click";
  EXPECT_EQ(b.flips, 2);
}

TEST(ToggleSwitch, FlickSetsItsDirectionAndAFlickTowardsTheValueIsAClick) {
  struct Case {
    const char* name;
    bool start;
    float dx;  // one fast move before the release
    bool rtl;
    bool expected;
  };
  // In the third case the flick points to the side the switch is already on, so it acts as a click
  // and turns the switch off. The fourth shows that right-to-left layout swaps the meaning of the
  // directions.
  const Case cases[] = {
      {"flick right turns on", false, 8.0f, false, true},
      {"flick left turns off", true, -8.0f, false, false},
      {"flick right while on is a click", true, 8.0f, false, false},
      {"right-to-left: flick left turns on", false, -8.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions ho;
    ho.rtl = c.rtl;
    WidgetHarness h(ho);
    Bound b;
    // Setting the start value here does not count as a flip, because the body compares only around
    // its own call.
    b.value = c.start;
    const auto body = switch_body(h, b);
    h.frame(body);
    const auto at = *h.centre("Sync");
    drag_by(h, body, {c.dx});  // 8 units in 1/120 s: far above 260 per second
    // The value must still be unchanged before the release; otherwise the drag, not the flick,
    // would have set it.
    EXPECT_EQ(b.value, c.start) << "short of the drag threshold";
    h.release(at[0] + c.dx, at[1]);
    h.frame(body);
    EXPECT_EQ(b.value, c.expected);
    EXPECT_EQ(b.flips, c.expected != c.start ? 1 : 0);
  }
}

TEST(ToggleSwitch, TrackIconsAtHalfwayAreBothAtThreeQuartersOfTheBase) {
  WidgetHarness h;
  Bound b;
  SwitchOptions o;
  o.track_icons = true;
  const auto body = switch_body(h, b, o);
  h.settle(body);
  // Hold the knob half way for one frame.
  auto& springs = h.ctx().springs;
  // Spring 0 of the widget holds the knob position. Its entry exists only once the switch has been
  // drawn, hence the settle above.
  const auto pos = springs.index.get(welmo_core::spring::spring_key(h.id("Sync"), 0));
  ASSERT_TRUE(pos.has_value());
  springs.anims[*pos].spring.value = 0.5f;
  springs.anims[*pos].spring.velocity = 0.0f;
  const auto r = h.frame(body);
  const auto slice = r.slice(b.last.node);

  const auto& v = b.last.rect;
  const float tx = v[0] + 2, th = 22, ty = v[1] + (v[3] - th) / 2;
  // q is 0.62 x 18 = 11.16 and e is 11.16 x 0.775, about 8.65. The check then spans 4 to 12.65
  // from the track's left end, and the cross mirrors it, ending 4 short of the right end.
  const float q = 0.62f * 18;  // the knob at rest is 18 high
  const float e = q * 0.775f;
  const welmo_theme::icons::IconRect clip{v[0], v[1], v[2], v[3]};
  const auto check = welmo_theme::icons::paint_icon(welmo_theme::icons::IconId::Check,
                                                    {tx + 4, ty + (th - e) / 2, e, e}, clip,
                                                    welmo_math::color::scale_alpha(0xFFFFFFFFu, 0.45f), 1.0f,
                                                    welmo_theme::icons::IconWeight::Regular);
  const auto cross = welmo_theme::icons::paint_icon(welmo_theme::icons::IconId::Close,
                                                    {tx + 42 - 4 - e, ty + (th - e) / 2, e, e}, clip,
                                                    welmo_math::color::scale_alpha(h.theme().ink_muted, 0.375f), 1.0f,
                                                    welmo_theme::icons::IconWeight::Regular);
  // Track first, then the icons (as many as fit before the knob's two).
  ASSERT_GE(slice.size(), 3u);
  // i starts behind the track command and is shared by both loops, so the cross gets only the
  // places that the check left free. Stopping at 8 allows seven icon commands at most.
  std::size_t i = 1;
  for (const auto& c : check) {
    if (i >= 8) break;
    EXPECT_EQ(std::memcmp(&slice[i++], &c, sizeof c), 0) << "check command " << i - 2;
  }
  for (const auto& c : cross) {
    if (i >= 8) break;
    EXPECT_EQ(std::memcmp(&slice[i++], &c, sizeof c), 0) << "cross command";
  }
  // Exactly two knob commands must follow the icons that were matched.
  EXPECT_EQ(slice.size(), i + 2);
}

}  // namespace checkbox_switch_test
