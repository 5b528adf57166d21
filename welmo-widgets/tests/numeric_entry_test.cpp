// The slider's inline number editor: opening, typing through the character
// filter, the editing keys and clipboard, and how it closes.
#include "welmo-widgets/basic/numeric_entry.hpp"

#include <gtest/gtest.h>

#include <string>

#include "welmo-core/keys.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace numeric_entry_test {

using welmo_core::context::Context;
using welmo_core::context::Response;
using welmo_testkit::WidgetHarness;
using welmo_widgets::basic::numeric_entry::kNumericEntryKey;
using welmo_widgets::basic::numeric_entry::numeric_entry;
using welmo_widgets::basic::numeric_entry::NumericEntryState;
namespace keys = welmo_core::keys;

// What the caller of the entry keeps between frames. last is the leaf's response of the latest
// frame and gives the tests the id and node index they look things up with.
struct Slider {
  float value = 0;
  std::string prefix;
  std::string suffix;
  bool open = false;
  Response last;
};

// A stand-in for the slider: an interactive leaf whose response feeds the
// entry, with a second control below it to press elsewhere.
WidgetHarness::Body body(WidgetHarness& h, Slider& s) {
  // h and s are held by reference and must outlive the body. The limits 0 and 500 are fixed here,
  // and the clamping cases rely on them.
  return [&h, &s](Context& c) {
    welmo_core::context::LeafOptions lo;
    lo.style.width = welmo_layout::style::SizeSpec::px(180);
    lo.style.height = welmo_layout::style::SizeSpec::px(24);
    lo.interactive = 1;
    lo.focusable = 1;
    lo.kind = welmo_core::context::WidgetKind::Slider;
    s.last = c.add_leaf(std::nullopt, "volume", lo, h.engine());
    s.open = numeric_entry(c, h.theme(), s.last, s.value, 0, 500, s.prefix, s.suffix, h.engine());
    // Copies the size and the interactive flags, so the second leaf can be pressed just like the
    // first but has no entry.
    welmo_core::context::LeafOptions other = lo;
    other.kind = welmo_core::context::WidgetKind::Label;
    (void)c.add_leaf(std::nullopt, "elsewhere", other, h.engine());
  };
}

// The state is stored under the leaf's id, so the body must have run once before this can find
// anything. It gives null until an entry has opened.
const NumericEntryState* state(WidgetHarness& h, const Slider& s) {
  return h.ctx().state_map.get<NumericEntryState>(s.last.id, kNumericEntryKey);
}

// An ASSERT here leaves only this helper and not the test that called it. The first frame gives
// the leaf a box to aim at, and the last one shows the entry open.
void open_entry(WidgetHarness& h, Slider& s, const WidgetHarness::Body& b) {
  h.frame(b);
  const auto at = h.centre("volume");
  ASSERT_TRUE(at.has_value());
  h.double_click(b, (*at)[0], (*at)[1]);
  h.frame(b);
  ASSERT_TRUE(s.open);
}

TEST(NumericEntry, OpensSelectedOnTheValueAndTheFirstKeyReplacesIt) {
  WidgetHarness h;
  Slider s;
  // A third has no short decimal form, so the text shown, "0.33", proves the value is cut to two
  // places for editing.
  s.value = 1.0f / 3;
  const auto b = body(h, s);
  h.frame(b);
  EXPECT_EQ(state(h, s), nullptr) << "nothing is created before the entry opens";
  open_entry(h, s, b);
  ASSERT_NE(state(h, s), nullptr);
  EXPECT_EQ(state(h, s)->text, "0.33");
  EXPECT_TRUE(state(h, s)->select_all);
  EXPECT_EQ(h.ctx().input.focused, s.last.id);

  // The whole text is selected on opening, so the 5 replaces "0.33" and is not added to it.
  h.type("5");
  h.frame(b);
  EXPECT_EQ(state(h, s)->text, "5");
  h.key(keys::kEnter);
  h.frame(b);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.value, 5.0f);
  EXPECT_TRUE(s.last.activated);
  EXPECT_FALSE(state(h, s)->active);
}

TEST(NumericEntry, CommitStripsTheLabelFiltersAndClamps) {
  const struct {
    const char* suffix;
    const char* typed;
    float value;
  } cases[] = {
      {"%", "50%", 50},   {"", "50%", 0.5f},     {" px", "12 px", 12}, {"", "12 px", 7},  {"", "2^3", 23},
      {"", "1000", 500},  {"", "-4", 0},         {"", "1/0", 7},       {"", "90 deg", 1.5707964f},
      {"\u00b0", "30\u00b0", 30},  // the degree sign is never typed, so 30 remains
  };
  // The value starts at 7, inside the range, so 7 afterwards means the text was refused, as for
  // "1/0" or a unit that is not the suffix. "50%" gives 50 when % is the suffix, which is
  // stripped, and 0.5 when it is not. In "2^3" the ^ is filtered out, leaving 23, and 90 deg is
  // converted to radians.
  for (const auto& c : cases) {
    WidgetHarness h;
    Slider s;
    s.value = 7;
    s.suffix = c.suffix;
    const auto b = body(h, s);
    open_entry(h, s, b);
    h.type(c.typed);
    h.frame(b);
    h.key(keys::kEnter);
    h.frame(b);
    EXPECT_FALSE(s.open) << c.typed;
    EXPECT_FLOAT_EQ(s.value, c.value) << '"' << c.typed << "\" with suffix \"" << c.suffix << '"';
  }
}

TEST(NumericEntry, EscapeBeatsEnterAndPressesDecideByWhere) {
  WidgetHarness h;
  Slider s;
  s.value = 7;
  const auto b = body(h, s);
  open_entry(h, s, b);
  h.type("9");
  // Enter is queued first and Escape still wins: the typed 9 is dropped and the value stays 7.
  h.key(keys::kEnter);
  h.key(keys::kEscape);
  h.frame(b);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.value, 7.0f);
  EXPECT_FALSE(s.last.pressed);

  // A press on the slider keeps the entry open; a press elsewhere commits.
  open_entry(h, s, b);
  h.type("42");
  h.frame(b);
  const auto on = h.centre("volume");
  h.press((*on)[0], (*on)[1]);
  h.frame(b);
  EXPECT_TRUE(s.open);
  h.release((*on)[0], (*on)[1]);
  h.frame(b);
  EXPECT_TRUE(s.open);
  const auto off = h.centre("elsewhere");
  ASSERT_TRUE(off.has_value());
  // Leaving by a press elsewhere counts as a commit, so 42 is stored, but the slider must not
  // report a click for it.
  h.press((*off)[0], (*off)[1]);
  h.frame(b);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.value, 42.0f);
  EXPECT_FALSE(s.last.clicked);
}

TEST(NumericEntry, EditingKeysAndClipboard) {
  WidgetHarness h;
  Slider s;
  s.value = 12;
  const auto b = body(h, s);
  open_entry(h, s, b);
  // The entry opens with everything selected. Home drops the selection first, so the Backspace
  // after it finds the cursor at 0 and no selection to delete.
  h.key(keys::kHome);
  h.key(keys::kBackspace);  // at 0: nothing
  h.key(keys::kEnd);
  h.key(keys::kDelete);  // at the end: nothing
  h.frame(b);
  EXPECT_EQ(state(h, s)->text, "12");
  h.key(keys::kLeft);
  h.frame(b);
  // After Left the cursor stands between 1 and 2. The + goes in first and gives "1+2" with the
  // cursor at 2, then the two Backspaces remove the + and the 1, leaving "2" with the cursor at 0.
  h.type("+");  // typed characters go in before the frame's keys act
  h.key(keys::kBackspace);
  h.key(keys::kBackspace);
  h.frame(b);
  EXPECT_EQ(state(h, s)->text, "2");
  EXPECT_EQ(state(h, s)->cursor, 0u);

  h.key(keys::kLetterA, {.ctrl = 1});
  h.key(keys::kLetterC, {.ctrl = 1});
  const auto copied = h.frame(b);
  ASSERT_TRUE(copied.clipboard_out().has_value());
  EXPECT_EQ(*copied.clipboard_out(), "2");

  // The field is still selected from Ctrl+A, as copying does not change it, so the paste replaces
  // the "2".
  h.paste("3,5 \u00e9x");  // comma and the accented letter are dropped
  h.frame(b);
  EXPECT_EQ(state(h, s)->text, "35 x");
  h.key(keys::kLetterA, {.ctrl = 1});
  h.frame(b);
  h.paste("^^");
  h.frame(b);
  EXPECT_EQ(state(h, s)->text, "") << "a paste with nothing accepted empties a selected field";
  // The 8 goes in before Ctrl+X acts, so a single frame both types and cuts it. The field ends up
  // empty but stays open.
  h.type("8");
  h.key(keys::kLetterX, {.ctrl = 1});
  const auto cut = h.frame(b);
  ASSERT_TRUE(cut.clipboard_out().has_value());
  EXPECT_EQ(*cut.clipboard_out(), "8");
  EXPECT_EQ(state(h, s)->text, "");
  EXPECT_TRUE(s.open);
}

TEST(NumericEntry, DrawsSelectionAndCaretAndTellsTheImeWhere) {
  WidgetHarness h;
  Slider s;
  s.value = 250;
  const auto b = body(h, s);
  open_entry(h, s, b);
  const auto f = h.frame(b);
  // The leaf's index is used on this frame's node list, so it is checked against the size first.
  ASSERT_LT(s.last.node, f.nodes().size());
  const welmo_core::context::Node& n = f.nodes()[s.last.node];
  EXPECT_EQ(n.kind, welmo_core::context::WidgetKind::TextInput);
  EXPECT_EQ(n.cursor, 2);
  EXPECT_NE(n.paint_flags & 0x800u, 0u);
  EXPECT_EQ(f.slice(s.last.node).size(), 2u) << "selection highlight and caret";
  EXPECT_TRUE(f.ime_area().has_value());
  EXPECT_TRUE(f.repaint_requested()) << "the idle caret blinks";

  // End moves the cursor and drops the selection, so the highlight goes and the commands fall from
  // 2 to 1.
  h.key(keys::kEnd);
  const auto typed = h.frame(b);
  EXPECT_EQ(typed.slice(s.last.node).size(), 1u) << "only the caret once the selection is gone";
}

}  // namespace numeric_entry_test
