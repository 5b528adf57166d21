/*
 * Feeds events to an Input through apply_event and checks the state they leave behind, then checks
 * shortcut matching, which works on plain values. State builds up from event to event within a
 * test, so the order of the calls is part of each expectation. No time passes by itself: advance()
 * moves the press and tap timers where click counting needs it. Where a drag or a release of the
 * active widget is tested, the test sets `active` by hand.
 */
#include "welmo-core/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace input_test {

using namespace welmo_core;
using namespace welmo_core::input;
using keys::Key;
using keys::Modifiers;

// Stands for a broken coordinate or axis value, which must not reach the stored state.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What the Context does between events of consecutive frames for the timers.
void advance(Input& in, float seconds) {
  // The cap equals the value Input::make starts the timers with, so a long idle time and a fresh
  // Input look alike, and a first press counts as one click.
  in.time_since_press = std::min(in.time_since_press + seconds, 10.0f);
  in.time_since_tap = std::min(in.time_since_tap + seconds, 10.0f);
}

TEST(InputMake, InitialValues) {
  const Input in = Input::make();
  EXPECT_EQ(in.pointer_pos, (Vec2{-1, -1}));
  EXPECT_FALSE(in.pointer_valid);
  // Buttons are numbered 0 to 4, so 5 means no button.
  EXPECT_EQ(in.last_press_button, 5);
  EXPECT_EQ(in.active_button, 5);
  EXPECT_EQ(in.time_since_press, 10.0f);
  EXPECT_EQ(in.nav_direction, kNoDirection);
  EXPECT_EQ(in.zoom, 1.0f);
  EXPECT_EQ(in.touch_slop, 6.0f);
  EXPECT_EQ(in.scroll_phase, 4);
  EXPECT_EQ(in.stick_direction[3], kNoDirection);
  EXPECT_FALSE(in.touch_centroid().has_value());
}

TEST(InputPointer, MovesDragAndNonFinite) {
  Input in = Input::make();
  // The move is dropped but had_events is still set: the flag records that something arrived, not
  // that it was used.
  in.apply_event(event::PointerMoved{kNaN, 3});
  EXPECT_FALSE(in.pointer_valid);
  EXPECT_TRUE(in.had_events);
  in.apply_event(event::PointerMoved{10, 10});
  in.apply_event(event::PointerPressed{0, 0, 10, 10});
  // The drag is measured from the press at (10, 10) while a widget is active, so moving to (14, 7)
  // gives (4, -3).
  in.active = 5;
  in.apply_event(event::PointerMoved{14, 7});
  EXPECT_EQ(in.drag_delta, (Vec2{4, -3}));
  in.apply_event(event::PointerReleased{0, 15, 7});
  EXPECT_FALSE(in.button_down[0]);
  EXPECT_TRUE(in.button_released[0]);
  in.apply_event(event::PointerMoved{20, 7});  // no button down: no drag
  // Neither the release at x = 15 nor the later move changes the delta, which keeps its last value
  // from the drag.
  EXPECT_EQ(in.drag_delta, (Vec2{4, -3}));
  EXPECT_EQ(in.pointer_pos, (Vec2{20, 7}));
  in.apply_event(event::RawMotion{1, 2});
  // One bad component drops the whole event; adding just the finite part would have made y 4.
  in.apply_event(event::RawMotion{kNaN, 2});
  EXPECT_EQ(in.raw_motion, (Vec2{1, 2}));
}

TEST(InputPointer, ClickCounting) {
  // `given` is the click count carried by the event, and 0 leaves the counting to Input. Presses
  // 0.3 s apart count 1, 2, 3 and then stay at 3. A gap of 0.36 s, another button or a jump of 20
  // px starts again at 1. In the last step the given 2 wins although 5 s have passed.
  struct Step {
    float after;  // seconds since the previous press
    std::uint8_t button;
    float x;
    std::uint8_t given;
    std::uint8_t want;
  } steps[] = {
      {0.0f, 0, 10, 0, 1}, {0.3f, 0, 12, 0, 2}, {0.3f, 0, 10, 0, 3}, {0.3f, 0, 10, 0, 3},
      {0.36f, 0, 10, 0, 1}, {0.1f, 1, 10, 0, 1}, {0.1f, 1, 30, 0, 1}, {5.0f, 0, 10, 2, 2},
  };
  Input in = Input::make();
  for (const auto& s : steps) {
    advance(in, s.after);
    in.apply_event(event::PointerPressed{s.given, s.button, s.x, 0});
    EXPECT_EQ(in.click_count, s.want) << s.after << " " << int(s.button) << " " << s.x;
    EXPECT_TRUE(in.button_down[s.button]);
    in.apply_event(event::PointerReleased{s.button, s.x, 0});
  }
}

TEST(InputPointer, ScrollGesturesAndResize) {
  Input in = Input::make();
  in.apply_event(event::Scroll{1, 2, 64, -128});
  // Scroll deltas add up over events, and the sum stops at the largest 64-bit value instead of
  // overflowing when 64 is already there.
  in.apply_event(event::ScrollEx{1, 2, 1, 1, 2, std::numeric_limits<std::int64_t>::max(), 0});
  EXPECT_EQ(in.scroll_delta_x, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(in.scroll_delta_y, -128);
  EXPECT_EQ(in.scroll_phase, 1);
  EXPECT_EQ(in.scroll_source, 2);
  EXPECT_TRUE(in.scroll_flag);
  in.apply_event(event::Pinch{2.0f, 5, 6});
  // A negative factor and a non-finite centre both leave the earlier pinch in force.
  in.apply_event(event::Pinch{-1.0f, kNaN, 6});
  EXPECT_EQ(in.zoom, 2.0f);
  EXPECT_EQ(in.gesture_centre, (Vec2{5, 6}));
  in.apply_event(event::Rotate{0.5f, 1, 1});
  in.apply_event(event::Rotate{kNaN, 1, 1});
  EXPECT_EQ(in.rotation, 0.5f);
  // The scale has a floor of 0.25, so 0.1 is raised to it, and a NaN scale leaves it there.
  in.apply_event(event::Resized{100, 100, 0.1f});
  EXPECT_EQ(in.scale, 0.25f);
  in.apply_event(event::Resized{100, 100, kNaN});
  EXPECT_EQ(in.scale, 0.25f);
  in.apply_event(event::FileDropAt{7, 8, {"a.png"}});
  EXPECT_EQ(in.pointer_pos, (Vec2{7, 8}));
}

TEST(InputKeys, TabAndNavigation) {
  // Modifiers are listed as ctrl, shift, alt and one more. Arrow keys move the focus only when
  // arrow navigation is on or the form factor is 3, while the navigation keys need neither but are
  // ignored with alt. Ctrl+Tab is left for shortcuts and takes no tab step.
  struct Case {
    const char* name;
    std::uint8_t kind;
    welmo_core::keys::Modifiers mods;
    std::uint8_t form_factor;
    bool arrows;
    int want_tab;
    std::uint8_t want_nav;
  } cases[] = {
      {"tab", keys::kTab, {}, 0, false, 1, kNoDirection},
      {"shift tab", keys::kTab, {0, 1, 0, 0}, 0, false, -1, kNoDirection},
      {"ctrl tab", keys::kTab, {1, 0, 0, 0}, 0, false, 0, kNoDirection},
      {"arrow off", keys::kLeft, {}, 0, false, 0, kNoDirection},
      {"arrow on", keys::kLeft, {}, 0, true, 0, kLeft},
      {"tv arrow", keys::kUp, {}, 3, false, 0, kUp},
      {"nav key", keys::kNavRight, {}, 0, false, 0, kRight},
      {"alt nav", keys::kNavDown, {0, 0, 1, 0}, 0, false, 0, kNoDirection},
  };
  for (const auto& k : cases) {
    Input in = Input::make();
    in.form_factor = k.form_factor;
    in.arrow_navigation = k.arrows;
    in.apply_event(event::KeyPressed{welmo_core::keys::Key{k.kind, 0, 0}, k.mods});
    EXPECT_EQ(in.tab_steps, k.want_tab) << k.name;
    EXPECT_EQ(in.nav_direction, k.want_nav) << k.name;
    // The focus becomes visible just when the key moved it; a plain arrow key must not turn it on.
    EXPECT_EQ(in.focus_visible, k.want_tab != 0 || k.want_nav != kNoDirection) << k.name;
    // The key is recorded whether or not it navigated, so widgets can still read it.
    ASSERT_EQ(in.key_events.size(), 1u) << k.name;
    EXPECT_EQ(in.key_records.size(), 1u) << k.name;
    EXPECT_EQ(in.modifiers, k.mods) << k.name;
  }
  Input in = Input::make();
  // Steps add up within a frame and stop at 127, so 200 tabs neither wrap nor turn negative.
  for (int i = 0; i < 200; ++i) in.apply_event(event::KeyPressed{welmo_core::keys::Key{keys::kTab, 0, 0}, {}});
  EXPECT_EQ(in.tab_steps, 127);
}

TEST(InputKeys, RecordsReleaseTextAndIme) {
  Input in = Input::make();
  in.apply_event(event::ImePreedit{"ka"});
  EXPECT_EQ(in.ime_preedit, "ka");
  in.apply_event(event::KeyPressedEx{1, 0x41, welmo_core::keys::Key{keys::kEscape, 0, 0}, {}});
  // A key press ends the preedit, so a stale composition is not left on display.
  EXPECT_TRUE(in.ime_preedit.empty());
  ASSERT_EQ(in.key_records.size(), 1u);
  EXPECT_EQ(in.key_records[0].repeat, 1);
  EXPECT_EQ(in.key_records[0].platform_code, 0x41u);
  in.apply_event(event::KeyReleased{welmo_core::keys::Key{keys::kEscape, 0, 0}, {0, 1, 0, 0}});
  // Releases join the same list as presses, in order of arrival, and are told apart by `pressed`.
  ASSERT_EQ(in.key_events.size(), 2u);
  EXPECT_EQ(in.key_events[1].pressed, 0);
  EXPECT_EQ(in.modifiers.shift, 1);
  // A non-zero phase makes the reset visible: typing restarts the caret's blink.
  in.caret_phase = 0.5f;
  in.apply_event(event::Char{'x'});
  EXPECT_EQ(in.caret_phase, 0.0f);
  in.apply_event(event::ImePreedit{"ni"});
  in.apply_event(event::TextCommitted{"h\xC3\xA9\xE2\x82\xAC"});  // h, e acute, euro sign
  EXPECT_TRUE(in.ime_preedit.empty());
  EXPECT_EQ(in.committed_text, "h\xC3\xA9\xE2\x82\xAC");
  // The committed UTF-8 is decoded to code points behind the 'x' typed before: C3 A9 becomes 0xE9
  // and E2 82 AC becomes 0x20AC. committed_text keeps the bytes.
  EXPECT_EQ(in.chars, (std::vector<std::uint32_t>{'x', 'h', 0xE9, 0x20AC}));
  in.apply_event(event::ModifiersChanged{{1, 0, 0, 0}});
  EXPECT_EQ(in.modifiers.ctrl, 1);
  // Consuming goes by position in key_events, so the Escape release at index 1 stays available.
  in.consume_key(0);
  EXPECT_TRUE(in.is_consumed(0));
  EXPECT_FALSE(in.is_consumed(1));
}

TEST(InputTouch, TapsPinchAndCancelledPresses) {
  Input in = Input::make();
  // The first field is the phase: 0 begins a touch, 1 moves it, 2 lifts it and 3 cancels it. The
  // first finger also acts as button 0.
  in.apply_event(event::Touch{0, 1, 10, 10});
  EXPECT_TRUE(in.button_pressed[0]);
  EXPECT_EQ(in.click_count, 1);
  EXPECT_EQ(in.primary_touch, 1u);
  in.apply_event(event::Touch{0, 2, 30, 10});  // a second finger cancels the press
  EXPECT_FALSE(in.button_down[0]);
  // Even the press edge of this frame is withdrawn, so a widget does not react to the start of a
  // pinch.
  EXPECT_FALSE(in.button_pressed[0]);
  ASSERT_TRUE(in.pinch_distance.has_value());
  EXPECT_EQ(*in.pinch_distance, 20.0f);
  in.apply_event(event::Touch{1, 2, 50, 10});  // spread: zoom 2, centre moves 10 px
  EXPECT_FLOAT_EQ(in.zoom, 2.0f);
  // Scroll is counted in 64ths of a pixel: the centre goes from x = 20 to 30, and 10 x 64 = 640.
  EXPECT_EQ(in.scroll_delta_x, 640);
  // Lifting the primary hands the pointer over without a click.
  in.apply_event(event::Touch{2, 1, 10, 10});
  EXPECT_EQ(in.primary_touch, 2u);
  EXPECT_TRUE(in.touch_dragging);
  EXPECT_FALSE(in.pinch_distance.has_value());
  in.apply_event(event::Touch{2, 2, 50, 10});
  // The finger left over from a pinch counts as dragging, so lifting it must not click either.
  EXPECT_FALSE(in.button_released[0]);
  EXPECT_FALSE(in.primary_touch.has_value());
  // A quick second tap near the first counts two.
  Input t = Input::make();
  t.apply_event(event::Touch{0, 1, 10, 10});
  t.apply_event(event::Touch{2, 1, 10, 10});
  EXPECT_TRUE(t.button_released[0]);
  advance(t, 0.2f);
  // The second tap lands 10 px from the first after 0.2 s and still counts as a double tap.
  t.apply_event(event::Touch{0, 1, 20, 10});
  EXPECT_EQ(t.click_count, 2);
  // A cancelled touch lets go of the button and leaves no active button behind.
  t.apply_event(event::Touch{3, 1, 20, 10});
  EXPECT_FALSE(t.button_down[0]);
  EXPECT_EQ(t.active_button, kNoButton);
}

TEST(InputTouch, SlopTurnsIntoScrollAndNinthTouchIgnored) {
  Input in = Input::make();
  in.apply_event(event::Touch{0, 1, 10, 10});
  in.apply_event(event::Touch{1, 1, 15, 10});  // within the slop
  EXPECT_FALSE(in.touch_dragging);
  EXPECT_EQ(in.scroll_delta_x, 0);
  in.apply_event(event::Touch{1, 1, 17, 10});
  EXPECT_TRUE(in.touch_dragging);
  // Passing the slop of 6 px scrolls by the whole way from the start, 7 x 64 = 448, not just by
  // the last 2 px.
  EXPECT_EQ(in.scroll_delta_x, 448);
  EXPECT_FALSE(in.button_down[0]);
  in.apply_event(event::Touch{2, 1, 17, 10});
  // Once the touch has become a scroll, lifting it is no click.
  EXPECT_FALSE(in.button_released[0]);

  Input many = Input::make();
  for (std::uint64_t id = 1; id <= 9; ++id) {
    many.apply_event(event::Touch{0, id, static_cast<float>(id), 0});
  }
  EXPECT_EQ(many.touch_count, 8);
  ASSERT_TRUE(many.touch_centroid().has_value());
  // The ninth finger is left out: (1 + 2 + ... + 8) / 8 = 4.5, where nine would give 5.
  EXPECT_FLOAT_EQ(many.touch_centroid()->x, 4.5f);
  many.apply_event(event::Touch{1, 1, 9, 0});  // three or more: pan by the centroid
  // Moving one of eight fingers by 8 px moves the centroid by 1 px, which is 64 scroll units.
  EXPECT_FLOAT_EQ(many.multi_touch_pan.x, 1.0f);
  EXPECT_EQ(many.scroll_delta_x, 64);
  many.apply_event(event::Touch{0, 20, kNaN, 0});
  EXPECT_EQ(many.touch_count, 8);
}

TEST(InputPen, ContactEdgesAndClamping) {
  Input in = Input::make();
  // Pressure is clamped to 1, and a NaN tilt or twist becomes 0 without losing the event, unlike
  // raw motion, because the position and contact still count.
  in.apply_event(event::Pen{1, 0, 0, 0, 5, 5, 2.0f, kNaN, 10, kNaN});
  EXPECT_TRUE(in.button_pressed[0]);
  EXPECT_EQ(in.pen_pressure, 1.0f);
  EXPECT_EQ(in.pen_tilt, (Vec2{0, 10}));
  EXPECT_EQ(in.pen_twist, 0.0f);
  EXPECT_EQ(in.pen_buttons_pressed, 1);
  EXPECT_TRUE(in.pen_in_contact);
  in.active = 9;
  in.apply_event(event::Pen{1, 1, 1, 0, 8, 9, 0.5f, 0, 0, 0});
  EXPECT_EQ(in.drag_delta, (Vec2{3, 4}));
  // The third field went from 0 to 1 since the last pen event, and that change is the start of
  // erasing.
  EXPECT_TRUE(in.pen_eraser_started);
  in.apply_event(event::Pen{0, 2, 1, 0, 8, 9, 0, 0, 0, 0});
  EXPECT_TRUE(in.button_released[0]);
  EXPECT_EQ(in.pen_buttons_released, 1);
  EXPECT_FALSE(in.pen_in_contact);
  Input h = Input::make();
  h.apply_event(event::Pen{0, 0, 0, 1, 5, 5, 0, 0, 0, 0});  // hovering: no press
  EXPECT_FALSE(h.button_pressed[0]);
  EXPECT_TRUE(h.pen_hovering);
  h.active = 3;
  // Phase 3 cancels the pen and releases the active widget, even though this pen was only
  // hovering.
  h.apply_event(event::Pen{0, 3, 0, 0, 5, 5, 0, 0, 0, 0});
  EXPECT_EQ(h.active, 0u);
}

TEST(InputGamepad, StickHysteresisAndButtons) {
  // Two thresholds keep a wavering stick from repeating: 0.6 sets a direction, 0.5 holds it
  // without navigating again and 0.3 drops it, after which 0.6 navigates anew. Negative y is up,
  // and NaN counts as a centred stick.
  struct Step {
    float x, y;
    std::uint8_t want;
    bool nav;
  } steps[] = {
      {0.6f, 0.0f, kRight, true}, {0.5f, 0.0f, kRight, false}, {0.3f, 0.0f, kNoDirection, false},
      {0.6f, 0.0f, kRight, true}, {0.0f, -0.9f, kUp, true},    {kNaN, 0.0f, kNoDirection, false},
  };
  Input in = Input::make();
  for (const auto& s : steps) {
    // Cleared before each step, so a direction seen afterwards was issued by this step and not
    // left from an earlier one.
    in.nav_direction = kNoDirection;
    in.apply_event(event::GamepadAxis{0, 0, 0, s.x});
    in.apply_event(event::GamepadAxis{0, 1, 0, s.y});
    EXPECT_EQ(in.stick_direction[0], s.want) << s.x << "," << s.y;
    EXPECT_EQ(in.nav_direction != kNoDirection, s.nav) << s.x << "," << s.y;
  }
  in.apply_event(event::GamepadAxis{7, 6, 1, 5.0f});  // pad index capped, alt slot, clamped
  EXPECT_EQ(in.pad_axes[3][7], 1.0f);
  in.apply_event(event::GamepadButton{0, 0, 0, 1});
  EXPECT_TRUE(in.activate);
  in.activate = false;
  in.apply_event(event::GamepadButton{0, 0, 0, 1});  // still held: no new edge
  EXPECT_FALSE(in.activate);
  in.apply_event(event::GamepadButton{0, 16, 0, 1});
  EXPECT_EQ(in.nav_direction, kRight);
  in.apply_event(event::GamepadButton{1, 17, 16, 1});
  EXPECT_EQ(in.pad_buttons[1], 1u << 18);
  in.apply_event(event::GamepadButton{0, 0, 0, 0});
  // Releasing button 0 clears its own bit alone; button 16 was never released and stays set.
  EXPECT_EQ(in.pad_buttons[0], 1u << 16);
}

TEST(InputFocus, FocusLossReleasesEverything) {
  Input in = Input::make();
  // Puts one input of each sort into a held state, since the matching release may never arrive
  // once the window has lost the focus.
  in.apply_event(event::PointerPressed{0, 1, 3, 3});
  in.apply_event(event::Touch{0, 1, 3, 3});
  in.apply_event(event::GamepadButton{0, 2, 0, 1});
  in.apply_event(event::ImePreedit{"x"});
  in.active = 4;
  in.modifiers.ctrl = 1;
  in.zoom = 3;
  in.stick_direction[2] = kLeft;
  in.apply_event(event::FocusGained{});
  // Gaining the focus resets nothing; the clearing below belongs to the loss.
  EXPECT_EQ(in.active, 4u);
  in.apply_event(event::FocusLost{});
  EXPECT_EQ(in.active, 0u);
  EXPECT_EQ(in.button_down, (std::array<bool, 5>{}));
  EXPECT_EQ(in.touch_count, 0);
  EXPECT_FALSE(in.primary_touch.has_value());
  EXPECT_FALSE(in.pointer_valid);
  EXPECT_EQ(in.pad_buttons[0], 0u);
  EXPECT_EQ(in.stick_direction[2], kNoDirection);
  EXPECT_EQ(in.modifiers, welmo_core::keys::Modifiers{});
  EXPECT_TRUE(in.ime_preedit.empty());
  EXPECT_EQ(in.zoom, 1.0f);
}

TEST(InputViewport, WrappedEventsAndFormFactor) {
  Input in = Input::make();
  in.viewport = 7;
  // An event wrapped for another viewport changes no pointer state but still sets had_events.
  // Wrappers can nest, and the inner event applies when the viewport matches at each level.
  in.apply_event(for_viewport(8, event::PointerMoved{1, 1}));
  EXPECT_FALSE(in.pointer_valid);
  EXPECT_TRUE(in.had_events);
  in.apply_event(for_viewport(7, for_viewport(7, event::PointerMoved{1, 1})));
  EXPECT_TRUE(in.pointer_valid);
  in.touch_slop = 20;
  in.apply_event(event::FormFactorChanged{2});
  EXPECT_EQ(in.form_factor, 2);
  // A change of form factor sets the slop afresh, replacing the 20 set by hand.
  EXPECT_EQ(in.touch_slop, 6.0f);
}

TEST(InputShortcuts, EquivalenceChordsAndPriority) {
  const welmo_core::keys::Key letter_k{keys::kLetterK, 0, 0};
  // A letter key matches its character in either case, and a numpad key matches the character it
  // types. Plain characters beyond ASCII are compared exactly, so 0xE9 does not match its capital
  // 0xC9.
  struct Case {
    welmo_core::keys::Key bound, incoming;
    bool match;
  } cases[] = {
      {letter_k, {keys::kCharacter, 0, 'K'}, true},
      {letter_k, {keys::kCharacter, 0, 'k'}, true},
      {{keys::kCharacter, 0, 0xE9}, {keys::kCharacter, 0, 0xE9}, true},
      {{keys::kCharacter, 0, 0xE9}, {keys::kCharacter, 0, 0xC9}, false},
      {{keys::kKeyCode, 0, keys::kNumpad0 + 5}, {keys::kCharacter, 0, '5'}, true},
      {{keys::kKeyCode, 0, keys::kNumpadPlus}, {keys::kCharacter, 0, '+'}, true},
      {{keys::kFunction, 3, 0}, {keys::kFunction, 4, 0}, false},
      {{keys::kFunction, 3, 0}, {keys::kFunction, 3, 0}, true},
      {{keys::kTab, 0, 0}, {keys::kEscape, 0, 0}, false},
  };
  for (const auto& k : cases) {
    const ShortcutEntry e{1, std::nullopt, k.bound, 1};
    EXPECT_EQ(shortcut_matches(e, 1, k.incoming, std::nullopt), k.match) << int(k.bound.kind) << " " << k.incoming.code;
  }
  const Chord ctrl_k{letter_k, {1, 0, 0, 0}};
  // Each entry holds the id it is looked up by, an optional chord that has to come first, the key
  // and a priority.
  const ShortcutEntry entries[] = {
      {1, std::nullopt, {keys::kLetterC, 0, 0}, 3},
      {1, ctrl_k, {keys::kLetterC, 0, 0}, 9},
      {2, std::nullopt, {keys::kLetterC, 0, 0}, 7},
      {1, std::nullopt, {keys::kCharacter, 0, 'c'}, 5},
  };
  const welmo_core::keys::Key c{keys::kCharacter, 0, 'C'};
  // Of the entries for id 1, those with priorities 3 and 5 match and the higher wins; 9 still
  // waits for its chord, and 7 belongs to id 2.
  EXPECT_EQ(best_shortcut_priority(entries, 1, c, std::nullopt, 0), 5);
  EXPECT_EQ(best_shortcut_priority(entries, 1, c, ctrl_k, 0), 9);
  // A pending chord that no entry expects also rules out the entries without a chord, so the last
  // argument comes back unchanged.
  EXPECT_EQ(best_shortcut_priority(entries, 1, c, Chord{letter_k, {0, 1, 0, 0}}, 2), 2);
  EXPECT_EQ(best_shortcut_priority(entries, 3, c, std::nullopt, 4), 4);
}

}  // namespace input_test
