// Click and key semantics shared by the push button, the checkbox and the
// toggle switch, run across real frames through the test kit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"

namespace controls_click_test {

using namespace welmo_widgets::basic;
using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::WidgetHarness;
namespace keys = welmo_core::keys;

enum class Kind { Button, Checkbox, Switch };

// Aggregate whose field order matters: the case tables below fill it by position as kind,
// disabled, loading, disabled_scope.
struct Arrange {
  Kind kind = Kind::Button;
  bool disabled = false;
  bool loading = false;  // buttons only
  bool disabled_scope = false;
};

// One widget called "Item" at the root, its bound value and the count of
// frames that reported clicked and activated.
struct Probe {
  Arrange setup;
  bool value = false;
  int clicks = 0;
  int activations = 0;
  Response last;

  // The body captures this, so the Probe must stay in place while the body is in use. Changes to
  // setup between frames apply at the next one.
  WidgetHarness::Body body(WidgetHarness& h) {
    return [this, &h](Context& c) {
      // Disables through the surrounding scope instead of the widget's own option. The push is
      // matched by the pop after the switch, so the stack is balanced when the frame ends.
      if (setup.disabled_scope) c.enabled_stack.push_back(0);
      // A new Response for each frame keeps flags of an earlier frame from being counted again.
      Response r;
      switch (setup.kind) {
        case Kind::Button: {
          ButtonOptions o;
          o.disabled = setup.disabled;
          o.loading = setup.loading;
          button(r, c, h.theme(), "Item", o, h.engine());
          break;
        }
        case Kind::Checkbox: {
          CheckboxOptions o;
          o.disabled = setup.disabled;
          checkbox(r, c, h.theme(), "Item", value, o, h.engine());
          break;
        }
        case Kind::Switch: {
          SwitchOptions o;
          o.disabled = setup.disabled;
          toggle_switch(r, c, h.theme(), "Item", value, o, h.engine());
          break;
        }
      }
      if (setup.disabled_scope) c.enabled_stack.pop_back();
      last = r;
      // Counts frames, not gestures: a click reported in two frames in a row would give 2, which
      // is what the checks for exactly 1 catch.
      clicks += r.clicked ? 1 : 0;
      activations += r.activated ? 1 : 0;
    };
  }
};

std::string name_of(Kind k) {
  switch (k) {
    case Kind::Button: return "button";
    case Kind::Checkbox: return "checkbox";
    case Kind::Switch: return "switch";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "?";
}

// The widget's flip count: a button reports clicks, the others flip.
bool flips_value(Kind k) { return k != Kind::Button; }

TEST(ControlClicks, PressAndReleaseAcrossFrames) {
  for (const Kind kind : {Kind::Button, Kind::Checkbox, Kind::Switch}) {
    SCOPED_TRACE(name_of(kind));
    {
      // Over the widget: exactly one click, on the release frame.
      WidgetHarness h;
      Probe p;
      p.setup.kind = kind;
      const auto body = p.body(h);
      // The first frame lays the widget out; its centre can be looked up only after that, and the
      // dereference on the next line relies on it being found.
      h.frame(body);
      const auto at = *h.centre("Item");
      h.press(at[0], at[1]);
      h.frame(body);
      EXPECT_TRUE(p.last.pressed);
      // The press alone must not count, although the widget already shows as pressed.
      EXPECT_EQ(p.clicks, 0);
      h.release(at[0], at[1]);
      h.frame(body);
      // One frame more than the release needs: a click that was repeated in the frame after it
      // would raise the count to 2.
      h.frame(body);
      EXPECT_EQ(p.clicks, 1);
      EXPECT_EQ(p.activations, 1);
      if (flips_value(kind)) {
        EXPECT_TRUE(p.value);
      }
      EXPECT_EQ(h.ctx().nodes[p.last.node].cursor, 1);
    }
    {
      // Released elsewhere: nothing.
      WidgetHarness h;
      Probe p;
      p.setup.kind = kind;
      const auto body = p.body(h);
      h.frame(body);
      const auto at = *h.centre("Item");
      h.press(at[0], at[1]);
      h.frame(body);
      // The press landed on the widget but the release is far away from it, which cancels the
      // click; the extra frame again gives a late report time to show.
      h.release(700, 500);
      h.frame(body);
      h.frame(body);
      EXPECT_EQ(p.clicks, 0);
      EXPECT_EQ(p.activations, 0);
      EXPECT_FALSE(p.value);
    }
  }
}

TEST(ControlClicks, DisabledAndLoadingReportNothing) {
  struct Case {
    const char* name;
    Arrange setup;
    std::uint8_t cursor;
  };
  // Filled by position: {Button, false, false, true} sets just the disabled scope, {Button, false,
  // true} just loading. The last number is the expected cursor, and loading differs there from the
  // disabled cases.
  const Case cases[] = {
      {"disabled button", {Kind::Button, true}, 5},
      {"button in a disabled scope", {Kind::Button, false, false, true}, 5},
      {"loading button", {Kind::Button, false, true}, 0},
      {"disabled checkbox", {Kind::Checkbox, true}, 5},
      {"checkbox in a disabled scope", {Kind::Checkbox, false, false, true}, 5},
      {"disabled switch", {Kind::Switch, true}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetHarness h;
    Probe p;
    p.setup = c.setup;
    const auto body = p.body(h);
    h.frame(body);
    const auto at = *h.centre("Item");
    h.press(at[0], at[1]);
    h.frame(body);
    EXPECT_FALSE(p.last.pressed);
    // The pointer is at the widget's centre, yet an inactive widget does not even report hover.
    EXPECT_FALSE(p.last.hovered);
    h.release(at[0], at[1]);
    h.frame(body);
    // Tries the keyboard as well: the earlier press must not have given the widget focus, so the
    // key has nothing to activate.
    h.key(keys::kSpace);
    h.frame(body);
    EXPECT_EQ(p.clicks, 0);
    EXPECT_EQ(p.activations, 0);
    EXPECT_FALSE(p.value);
    EXPECT_FALSE(p.last.has_focus);
    EXPECT_EQ(h.ctx().nodes[p.last.node].cursor, c.cursor);
  }
}

// Tab focuses the only focusable widget; then each key is one activation.
TEST(ControlClicks, ActivationKeysOnTheFocusedWidget) {
  // kind selects the key event; code matters for the keypad entry, which goes through kKeyCode,
  // and is 0 in the other entries.
  struct Key {
    const char* name;
    std::uint8_t kind;
    std::uint32_t code;
  };
  const Key keys_list[] = {{"space", keys::kSpace, 0},
                           {"enter", keys::kEnter, 0},
                           {"keypad enter", keys::kKeyCode, keys::kNumpadEnter},
                           {"select", 19, 0}};
  for (const Kind kind : {Kind::Button, Kind::Checkbox, Kind::Switch}) {
    for (const Key& k : keys_list) {
      SCOPED_TRACE(name_of(kind) + " " + k.name);
      // A new harness for each pair of widget and key, twelve in total, so neither focus nor a
      // flipped value carries over. With a shared value a second flip would turn it back to false.
      WidgetHarness h;
      Probe p;
      p.setup.kind = kind;
      const auto body = p.body(h);
      h.frame(body);
      h.key(keys::kTab);
      h.frame(body);
      h.frame(body);
      // Stops here if Tab did not focus the widget, since the key checks below would mean nothing
      // without focus.
      ASSERT_TRUE(p.last.has_focus);
      h.key(k.kind, {}, k.code);
      h.frame(body);
      h.frame(body);
      // The second frame after the key would expose an activation reported twice; for the checkbox
      // and the switch, two flips would also leave the value false.
      EXPECT_EQ(p.activations, 1);
      if (flips_value(kind)) {
        EXPECT_TRUE(p.value);
      }
    }
  }
}

}  // namespace controls_click_test
