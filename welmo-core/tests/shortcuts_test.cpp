/*
 * Drives a whole Context through simulated frames to check keyboard shortcuts, two-step chords and
 * soft keyboard requests. A test starts a frame with key events, usually registers shortcuts, and
 * then asks whether one was pressed. The answer depends on scope, on which owner contains the
 * focused widget and on whether the press has already been consumed. A chord's first half is
 * carried in chord_state from one frame to the next, so those tests span several frames. The last
 * test watches the platform_requests queue instead.
 */
#include <gtest/gtest.h>

#include <vector>

#include "welmo-core/context.hpp"

namespace shortcuts_test {

using namespace welmo_core;
using welmo_core::context::Box;
namespace ev = welmo_core::input::event;

constexpr keys::Modifiers kCtrl{1, 0, 0, 0};
constexpr keys::Modifiers kCtrlShift{1, 1, 0, 0};
constexpr keys::Key kK{keys::kLetterK};
// kK is a named letter key while kS is a character key, so the two-chord shortcut exercises both
// forms.
constexpr keys::Key kS{keys::kCharacter, 0, 's'};

const welmo_core::shortcuts::Shortcut kCtrlK = welmo_core::shortcuts::Shortcut::single(kK, kCtrl);
const welmo_core::shortcuts::Shortcut kCtrlKCtrlS = welmo_core::shortcuts::Shortcut::chord(kK, kCtrl, kS, kCtrl);

// Tests that depend on owners or scopes register their shortcuts again after each call, as a
// widget does when it is rebuilt every frame. The step dt also ages a pending chord.
void frame(welmo_core::context::Context& c, std::vector<welmo_core::input::InputEvent> events = {}, float dt = 1.0f / 60.0f) { c.begin_frame(events, dt); }

welmo_core::input::InputEvent press(keys::Key key, keys::Modifiers mods, bool repeat = false) {
  return ev::KeyPressedEx{static_cast<std::uint8_t>(repeat ? 1 : 0), 0, key, mods};
}

// Previous frame: panel 10 holding button 11, panel 20 holding button 21.
void two_panels(welmo_core::context::Context& c) {
  c.prev_rects.clear();
  c.prev_index.clear();
  const struct {
    welmo_core::id::WidgetId id;
    // A parent is a position in prev_rects, not a widget id: button 11 names position 0, which is
    // panel 10, and button 21 names position 2, which is panel 20. Reordering the rows would break
    // these links.
    std::uint32_t parent;
  } recs[] = {{10, context::kNone}, {11, 0}, {20, context::kNone}, {21, 2}};
  for (const auto& r : recs) {
    welmo_core::context::NodeRect n;
    n.id = r.id;
    n.parent = r.parent;
    n.rect = n.visible_rect = Box{0, 0, 10, 10};
    // The index entry is made before the push, while size() still equals the position the record
    // is about to take.
    c.prev_index.insert(r.id, static_cast<std::uint32_t>(c.prev_rects.size()));
    c.prev_rects.push_back(n);
  }
}

TEST(ShortcutRegister, DuplicatesAddOneRegistration) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
  frame(c);
  c.register_shortcut(1, kCtrlK, 1);
  c.register_shortcut(1, kCtrlK, 1);
  EXPECT_EQ(c.shortcuts.size(), 1u);
  c.register_shortcut(1, kCtrlK, 2);                            // other scope
  c.register_shortcut(2, kCtrlK, 1);                            // other owner
  c.register_shortcut(1, welmo_core::shortcuts::Shortcut::single(kK, kCtrl, 1), 1);    // repeats allowed
  c.register_shortcut(1, kCtrlKCtrlS, 1);                       // with a second chord
  c.register_shortcut(1, welmo_core::shortcuts::Shortcut::single(kK, kCtrlShift), 1);  // other modifiers
  // One registration from the repeated pair plus five variants, each differing from it in a single
  // respect: owner, scope, repeat flag, second chord or modifiers.
  EXPECT_EQ(c.shortcuts.size(), 6u);
}

// With equal scopes, the owner that is focused or is an ancestor of the focused widget wins. Focus
// on 21 leads through its parent to 20, so the second owner fires although it registered later. Id
// 99 has no record and therefore leads to neither owner, which leaves the first registration as
// the winner.
TEST(ShortcutPressed, OwnerResolution) {
  struct Case {
    const char* name;
    welmo_core::id::WidgetId focused;
    bool first_fires;   // owner 10, registered first
    bool second_fires;  // owner 20
  } cases[] = {
      {"focus inside the second", 21, false, true},
      {"focus inside the first", 11, true, false},
      {"the second owner itself focused", 20, false, true},
      {"no focus: first registered", 0, true, false},
      {"focus elsewhere: first registered", 99, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    two_panels(c);
    c.input.focused = k.focused;
    frame(c, {press(kK, kCtrl)});
    c.register_shortcut(10, kCtrlK, 1);
    c.register_shortcut(20, kCtrlK, 1);
    // Ask in both orders; only the winner fires, and only once.
    const bool second = c.shortcut_pressed(20, kCtrlK, 1);
    // The second owner was asked first, so where the first owner wins, that refused query must
    // have left the press in place for this one.
    const bool first = c.shortcut_pressed(10, kCtrlK, 1);
    EXPECT_EQ(first, k.first_fires);
    EXPECT_EQ(second, k.second_fires);
    EXPECT_EQ(c.input.key_events[0].pressed, 0) << "the press is consumed";
    EXPECT_TRUE(c.input.is_consumed(0));
  }
}

TEST(ShortcutPressed, HigherScopeSuppressesLowerOnes) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
  two_panels(c);
  c.input.focused = 11;
  frame(c, {press(kK, kCtrl)});
  c.register_shortcut(10, kCtrlK, 1);
  c.register_shortcut(20, kCtrlK, 2);
  EXPECT_FALSE(c.shortcut_pressed(10, kCtrlK, 1)) << "even though it contains focus";
  // A refused query must not use up the press, or the scope 2 owner asked next would find nothing.
  EXPECT_FALSE(c.input.is_consumed(0));
  EXPECT_TRUE(c.shortcut_pressed(20, kCtrlK, 2));
  // An asking owner of 0 skips the ownership test but not the scope test.
  frame(c, {press(kK, kCtrl)});
  c.register_shortcut(10, kCtrlK, 1);
  c.register_shortcut(20, kCtrlK, 2);
  EXPECT_FALSE(c.shortcut_pressed(0, kCtrlK, 1));
  EXPECT_TRUE(c.shortcut_pressed(0, kCtrlK, 2));
}

// The modifiers must match exactly, so an added Shift prevents a match. The letter matches as a
// named key or as a character of either case; an upper-case K without the Shift modifier still
// counts as Ctrl+K.
TEST(ShortcutPressed, KeyAndModifierMatching) {
  struct Case {
    const char* name;
    welmo_core::input::InputEvent event;
    bool fires;
  } cases[] = {
      {"named key K", press(kK, kCtrl), true},
      {"character k", press({keys::kCharacter, 0, 'k'}, kCtrl), true},
      {"character K", press({keys::kCharacter, 0, 'K'}, kCtrl), true},
      {"extra shift", press(kK, kCtrlShift), false},
      {"no ctrl", press(kK, {}), false},
      {"release only", ev::KeyReleased{kK, kCtrl}, false},
      {"repeat without permission", press(kK, kCtrl, true), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    frame(c, {k.event});
    // Nothing was registered in this frame, yet a matching press fires: registrations settle
    // competition between owners and are not a condition for matching.
    EXPECT_EQ(c.shortcut_pressed(1, kCtrlK, 0), k.fires);
  }
}

TEST(ShortcutPressed, HeldKeyFiresOnceUnlessRepeatAllowed) {
  struct Case {
    std::uint8_t repeat;
    int fires;
  } cases[] = {{0, 1}, {1, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.repeat);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    const welmo_core::shortcuts::Shortcut sc = welmo_core::shortcuts::Shortcut::single({keys::kFunction, 12}, {}, k.repeat);
    int fires = 0;
    for (int i = 0; i < 4; ++i) {
      // Frame 0 sends a fresh press and frames 1 to 3 send repeats, which gives one firing without
      // the repeat permission and four with it.
      frame(c, {press({keys::kFunction, 12}, {}, i > 0)});
      c.register_shortcut(1, sc, 0);
      fires += c.shortcut_pressed(1, sc, 0) ? 1 : 0;
    }
    EXPECT_EQ(fires, k.fires);
  }
}

TEST(ShortcutChord, SecondChordWithinTheTimeout) {
  struct Case {
    const char* name;
    // The wait is made of 0.1 s frames: 0.5 takes five, 1.1 eleven and 1.3 thirteen. The loop
    // stops 0.05 short of the gap so that rounding in the running sum cannot add or lose a frame.
    // The frame carrying the second chord adds another 1/60 s, so 1.1 is really tested at about
    // 1.12 s.
    float gap;  // seconds between the chords
    bool fires;
  } cases[] = {{"quick", 0.5f, true}, {"just inside", 1.1f, true}, {"too late", 1.3f, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    frame(c, {press(kK, kCtrl)});
    EXPECT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0)) << "the first chord alone fires nothing";
    EXPECT_TRUE(c.chord_state.pending);
    // The first chord uses up its press even though the query returns false, so the same press
    // cannot also serve another shortcut.
    EXPECT_TRUE(c.input.is_consumed(0));
    // In frames of 0.1 s: a single frame counts for at most 1 s.
    for (float t = 0.0f; t < k.gap - 0.05f; t += 0.1f) frame(c, {}, 0.1f);
    frame(c, {press(kS, kCtrl)});
    EXPECT_EQ(c.shortcut_pressed(1, kCtrlKCtrlS, 0), k.fires);
    // Nothing stays pending in either outcome: a completed chord clears the state, and so does one
    // that ran out of time.
    EXPECT_FALSE(c.chord_state.pending);
    // Fired once: the next frame's Ctrl+S alone starts nothing.
    frame(c, {press(kS, kCtrl)});
    EXPECT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
    EXPECT_FALSE(c.chord_state.pending);
  }
}

TEST(ShortcutChord, PendingChordIsDropped) {
  struct Case {
    const char* name;
    welmo_core::input::InputEvent event;
  } cases[] = {
      {"escape", ev::KeyPressed{{keys::kEscape}, {}}},
      {"window focus lost", ev::FocusLost{}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    frame(c, {press(kK, kCtrl)});
    ASSERT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
    ASSERT_TRUE(c.chord_state.pending);
    // The cancelling event comes ahead of Ctrl+S in the same frame. The pending state is already
    // gone before any shortcut is queried, so the chord is dropped while the frame begins.
    frame(c, {k.event, press(kS, kCtrl)});
    EXPECT_FALSE(c.chord_state.pending);
    EXPECT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
  }
}

TEST(ShortcutChord, PendingChordOfAnotherShortcut) {
  welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
  const welmo_core::shortcuts::Shortcut other = welmo_core::shortcuts::Shortcut::chord({keys::kCharacter, 0, 'g'}, kCtrl, kS, kCtrl);
  frame(c, {press(kK, kCtrl)});
  ASSERT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
  frame(c, {press(kS, kCtrl)});
  // This shortcut shares the second chord but starts with another key. Asking it first must
  // neither consume Ctrl+S nor clear the pending state, since the shortcut that did begin with
  // Ctrl+K is asked next.
  EXPECT_FALSE(c.shortcut_pressed(1, other, 0));
  EXPECT_TRUE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
  // A single-chord shortcut firing clears a pending chord.
  frame(c, {press(kK, kCtrl)});
  ASSERT_FALSE(c.shortcut_pressed(1, kCtrlKCtrlS, 0));
  frame(c, {press({keys::kFunction, 5}, {})});
  EXPECT_TRUE(c.shortcut_pressed(1, welmo_core::shortcuts::Shortcut::single({keys::kFunction, 5}, {}), 0));
  EXPECT_FALSE(c.chord_state.pending);
}

// A request is queued when the wanted state changes, not on every call. On the phone, the first
// call queues 13, an identical call nothing, a new mode 13 again, turning input off 14, and a
// second turning off nothing. Form factor 0, a field without focus and a disabled field queue
// nothing at all.
TEST(TextInputRequests, SoftKeyboardOnTouchFormFactorsOnChange) {
  struct Step {
    std::uint8_t wants, kind, mode;
    std::vector<std::uint8_t> requests;  // kinds queued by this call
  };
  struct Case {
    const char* name;
    std::uint8_t form_factor;
    bool focused;
    bool disabled;
    std::vector<Step> steps;
  } cases[] = {
      {"desktop never asks", 0, true, false, {{1, 2, 3, {}}, {0, 0, 0, {}}}},
      {"phone: show once, again on a new mode, then hide",
       1,
       true,
       false,
       {{1, 2, 3, {13}}, {1, 2, 3, {}}, {1, 2, 4, {13}}, {0, 0, 0, {14}}, {0, 0, 0, {}}}},
      {"television counts as touch", 3, true, false, {{1, 0, 0, {13}}}},
      {"unfocused field", 2, false, false, {{1, 2, 3, {}}}},
      {"disabled field", 2, true, true, {{1, 2, 3, {}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
    frame(c, {ev::FormFactorChanged{k.form_factor}});
    // 55 is the id of the node created below, so this decides whether that node holds the focus; 0
    // means no widget does.
    c.input.focused = k.focused ? 55 : 0;
    const std::uint32_t n =
        c.create_node(55, welmo_core::context::WidgetKind::TextInput, {}, {}, 0, 0, {}, 1, k.disabled ? 1 : 0, 1, context::kInheritLayer);
    for (const Step& s : k.steps) {
      // Emptying the queue before each step leaves just the requests made by that one call.
      c.platform_requests.clear();
      c.set_text_input(n, s.wants, s.kind, s.mode);
      std::vector<std::uint8_t> kinds;
      for (const welmo_core::frame_start::PlatformRequest& r : c.platform_requests) kinds.push_back(r.kind);
      EXPECT_EQ(kinds, s.requests) << int(s.wants) << " " << int(s.mode);
      // The node records the wanted state, kind and mode even when no request goes out, as in the
      // desktop, unfocused and disabled cases.
      EXPECT_EQ(c.nodes[n].text_input, s.wants);
      EXPECT_EQ(c.nodes[n].input_kind, s.kind);
      EXPECT_EQ(c.nodes[n].input_mode, s.mode);
      if (!c.platform_requests.empty() && c.platform_requests[0].kind == 13) {
        EXPECT_EQ(c.platform_requests[0].arg, s.kind);
        EXPECT_EQ(c.platform_requests[0].arg2, s.mode);
        EXPECT_EQ(c.keyboard_owner, 55u);
      }
    }
  }
  // An index outside the frame's nodes does nothing.
  welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1);
  frame(c, {ev::FormFactorChanged{1}});
  c.set_text_input(99, 1, 0, 0);
  EXPECT_TRUE(c.platform_requests.empty());
}

}  // namespace shortcuts_test
