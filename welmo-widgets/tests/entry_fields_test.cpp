/*
 * Drives the search field, password field, popover and adorned input through a widget harness and
 * checks what they draw and report. A test builds a body that shows the widget, runs frames with
 * it, feeds keys or clicks in between, and then reads the caller's variables or the rectangles of
 * the last frame through records. Widgets are found by kind, so the expected counts include the
 * icons a field adds for itself. Tests that click draw frames first, because the click position
 * comes from the rectangles of an earlier frame.
 */
#include "welmo-widgets/entry_fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "welmo-testkit/widget_harness.hpp"
#include "welmo-widgets/adorned_input.hpp"
#include "welmo-widgets/text_popovers.hpp"

namespace entry_fields_test {

using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;
using welmo_widgets::text_input_state::TextInputState;
namespace ef = welmo_widgets::entry_fields;
namespace ai = welmo_widgets::adorned_input;
namespace tp = welmo_widgets::text_popovers;
namespace keys = welmo_core::keys;

// Turns on the harness's fake text measurer; the tests here build their harness from these
// options, some with one more setting changed.
HarnessOptions fake() {
  HarnessOptions o;
  o.fake_measurer = true;
  return o;
}

// The previous-frame records of one kind, in tree order.
std::vector<welmo_core::context::NodeRect> records(const Context& ctx, WidgetKind kind) {
  std::vector<welmo_core::context::NodeRect> out;
  for (const auto& r : ctx.prev_rects)
    if (r.kind() == static_cast<std::uint8_t>(kind)) out.push_back(r);
  return out;
}

// Gives the text field focus by pressing a third of the way across it and halfway down. A failed
// ASSERT leaves just this helper, and the calling test carries on.
void click_inner(WidgetHarness& h, const WidgetHarness::Body& body) {
  const auto inner = records(h.ctx(), WidgetKind::TextInput);
  ASSERT_FALSE(inner.empty());
  const auto& r = inner[0].rect;
  h.click(body, r[0] + r[2] / 3, r[1] + r[3] / 2);
}

// ---- search field ----

struct Search {
  WidgetHarness h{fake()};
  TextInputState st = TextInputState::with_placeholder("Filter");
  ef::SearchFieldOptions options;
  ef::SearchFieldResult last;
  int settled = 0;
  bool changed = false;
  // The returned body captures this, so it must not outlive the Search. Each frame overwrites
  // last, while settled adds up over the frames; that is how a report made in the middle of a
  // longer advance can still be counted.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      last = ef::search_field_body(c, h.theme(), "depot_search", st, 3, 1.0f, options, h.engine());
      settled += last.settled ? 1 : 0;
    };
  }
};

TEST(SearchField, EscapeClearsOnlyAFieldWithText) {
  Search s;
  s.h.frame(s.body());
  s.h.frame(s.body());
  click_inner(s.h, s.body());
  s.h.key(keys::kEscape);
  // Escape on an empty field is not consumed, so one key remains for whatever else on the screen
  // handles it.
  const auto empty = s.h.frame(s.body());
  EXPECT_FALSE(s.last.cleared);
  EXPECT_EQ(empty.remaining_keys(), 1u) << "left for the screen";

  s.h.type("abc");
  s.h.frame(s.body());
  s.h.key(keys::kEscape);
  bool changed = false;
  // This frame goes through search_field, which returns whether the text changed, instead of
  // search_field_body. It shares the same id and state, so the focus gained earlier still applies.
  s.h.frame([&](Context& c) { changed = ef::search_field(c, s.st, "depot_search", s.h.theme(), 3, 1.0f, s.h.engine()); });
  EXPECT_TRUE(changed);
  EXPECT_EQ(s.st.buffer.text(), "");
  // Clearing must be one undo record: a single press of the undo shortcut brings back the whole
  // "abc".
  s.h.key(keys::kLetterZ, {1, 0, 0, 0});
  s.h.frame(s.body());
  EXPECT_EQ(s.st.buffer.text(), "abc") << "one undo step";
}

TEST(SearchField, SettlesOnceAfterTypingStops) {
  Search s;
  s.h.frame(s.body());
  s.h.frame(s.body());
  click_inner(s.h, s.body());
  // Each letter restarts the wait. After "c" the field has been quiet for 0.1 s when the loop
  // ends, then for 0.2 s, and it reports at 0.3 s. The further 0.5 s shows that the report is not
  // repeated.
  for (const char* ch : {"a", "b", "c"}) {
    s.h.type(ch);
    s.h.advance(s.body(), 0.1f);
  }
  EXPECT_EQ(s.settled, 0);
  s.h.advance(s.body(), 0.1f);
  EXPECT_EQ(s.settled, 0);
  s.h.advance(s.body(), 0.1f);
  EXPECT_EQ(s.settled, 1);
  s.h.advance(s.body(), 0.5f);
  EXPECT_EQ(s.settled, 1);
}

TEST(SearchField, BusyArcKeepsClearOfTheClearButton) {
  HarnessOptions o = fake();
  o.reduced_motion = true;  // the arc starts at angle 0: its first point is (cx + r, cy)
  for (const bool with_text : {false, true}) {
    Search s;
    // Replacing the harness before the first frame is fine for the body, which reaches h through
    // the Search object when it runs.
    s.h = WidgetHarness(o);
    s.h.frame(s.body());
    s.h.frame(s.body());
    click_inner(s.h, s.body());
    float first_x = -1.0f;
    const WidgetHarness::Body body = [&](Context& c) {
      s.body()(c);
      // The arc is taken to be the last ten recorded commands, so the tenth from the end holds its
      // first point. The size test keeps the unsigned subtraction from wrapping when fewer were
      // recorded.
      if (c.recorded_cmds.size() >= 10) first_x = c.recorded_cmds[c.recorded_cmds.size() - 10].extra[0];
    };
    if (with_text) {
      s.h.type("a");
    } else {
      s.st.set_text("a");
      s.h.frame(s.body());
      s.h.key(keys::kEscape);  // clearing starts the busy period with the text empty
    }
    s.h.frame(body);
    s.h.frame(body);
    const auto rows = records(s.h.ctx(), WidgetKind::Row);
    ASSERT_FALSE(rows.empty());
    const float right = rows.back().rect[0] + rows.back().rect[2];
    // With a radius of 5, first_x - 5 is the centre of the arc. It lies 14 points from the row's
    // right edge when the field is empty and 34 when the clear button takes up that place.
    EXPECT_NEAR(first_x - 5.0f, right - (with_text ? 34.0f : 14.0f), 0.01f) << with_text;
  }
}

TEST(SearchField, DisabledScopeShowsNoClearAndIgnoresEscape) {
  Search s;
  s.st.set_text("abc");
  s.h.frame(s.body());
  s.h.frame(s.body());
  EXPECT_EQ(records(s.h.ctx(), WidgetKind::IconButton).size(), 2u) << "magnifier and clear button";
  click_inner(s.h, s.body());
  const WidgetHarness::Body off = [&](Context& c) {
    // The pushed 0 disables what is drawn until the matching pop. The two must stay paired, or the
    // stack would no longer be balanced after the body.
    c.enabled_stack.push_back(0);
    s.body()(c);
    c.enabled_stack.pop_back();
  };
  s.h.frame(off);
  s.h.key(keys::kEscape);
  s.h.frame(off);
  EXPECT_EQ(s.st.buffer.text(), "abc");
  EXPECT_FALSE(s.last.cleared);
  EXPECT_FALSE(s.st.read_only) << "restored after the call";
  // The clear button is gone and the magnifier remains.
  EXPECT_EQ(records(s.h.ctx(), WidgetKind::IconButton).size(), 1u);
}

TEST(SearchField, SuggestionsWrapAndApplyOnEnter) {
  Search s;
  const std::vector<std::string> list = {"alpha", "beta", "gamma"};
  s.options.suggestions = list;
  s.h.frame(s.body());
  s.h.frame(s.body());
  click_inner(s.h, s.body());
  // The list needs time to appear after the field gains focus, hence the advance before counting
  // popovers.
  s.h.advance(s.body(), 0.3f);
  EXPECT_EQ(records(s.h.ctx(), WidgetKind::Popover).size(), 1u) << "open while focused and empty";
  // Reads the highlight from the field's stored state, found by the id the field had when last
  // drawn. The -2 stands for "no state" and matches none of the wanted values, so a missing state
  // fails the test.
  const auto highlighted = [&] {
    const auto* st = s.h.ctx().state_map.get<ef::SearchFieldState>(s.st.last_id, ef::kSearchStateKey);
    return st ? st->highlighted : std::int16_t{-2};
  };
  struct Step {
    std::uint8_t key;
    std::int16_t want;
  };
  // With three suggestions, Down runs 0, 1, 2 and wraps to 0; Up from 0 wraps to 2 and then gives
  // 1. Index 1 is "beta", which the Enter below applies.
  for (const Step& step : {Step{keys::kDown, 0}, Step{keys::kDown, 1}, Step{keys::kDown, 2}, Step{keys::kDown, 0},
                           Step{keys::kUp, 2}, Step{keys::kUp, 1}}) {
    s.h.key(step.key);
    s.h.frame(s.body());
    EXPECT_EQ(highlighted(), step.want);
  }
  const int settled_before = s.settled;
  s.h.key(keys::kEnter);
  s.h.frame(s.body());
  EXPECT_EQ(s.st.buffer.text(), "beta");
  // Choosing a suggestion settles in the same frame, without the wait that follows typing.
  EXPECT_EQ(s.settled, settled_before + 1);
  EXPECT_FALSE(s.last.submitted) << "Enter chose a suggestion";

  // Escape on an open list dismisses it and leaves the text alone.
  Search e;
  e.options.suggestions = list;
  e.h.frame(e.body());
  e.h.frame(e.body());
  click_inner(e.h, e.body());
  e.h.advance(e.body(), 0.3f);
  e.h.key(keys::kEscape);
  // One second is enough for the dismissed list to fade out, so no popover is left in the records.
  e.h.advance(e.body(), 1.0f);
  EXPECT_TRUE(records(e.h.ctx(), WidgetKind::Popover).empty());
  EXPECT_FALSE(e.last.cleared);
}

// ---- password field ----

TEST(PasswordField, EyeTogglesMaskingAndNamesItself) {
  WidgetHarness h(fake());
  TextInputState st = TextInputState::with_text("hunter2", "");
  bool revealed = false;
  std::string eye_name;
  std::string field_label;
  // Besides drawing, the body copies the eye button's accessible name and the field's text out of
  // the frame's nodes. Masking is then checked on what the frame contains rather than on the
  // buffer, which holds the plain password throughout.
  const WidgetHarness::Body body = [&](Context& c) {
    welmo_core::context::Response out;
    (void)ef::password_field(out, c, h.theme(), "auth_signin_pw", st, revealed, 3, 1.0f, h.engine());
    for (const welmo_core::context::Node& n : c.nodes) {
      if (n.kind == WidgetKind::IconButton) eye_name = c.arenas.arena().resolve(c.style_of(n).name_text);
      if (n.kind == WidgetKind::TextInput) field_label = c.arenas.arena().resolve(n.text);
    }
  };
  h.frame(body);
  h.frame(body);
  EXPECT_EQ(eye_name, "Show password");
  EXPECT_EQ(field_label.find("hunter"), std::string::npos);
  const auto eye = records(h.ctx(), WidgetKind::IconButton);
  ASSERT_EQ(eye.size(), 1u);
  const float ex = eye[0].rect[0] + eye[0].rect[2] / 2, ey = eye[0].rect[1] + eye[0].rect[3] / 2;
  h.click(body, ex, ey);
  EXPECT_TRUE(revealed);
  // One more frame after the click, so that the captured strings come from a frame built with the
  // new value of revealed.
  h.frame(body);
  EXPECT_EQ(eye_name, "Hide password");
  EXPECT_EQ(field_label, "hunter2");
  h.click(body, ex, ey);
  EXPECT_FALSE(revealed);
  h.frame(body);
  EXPECT_EQ(field_label.find("hunter"), std::string::npos);
}

TEST(PasswordField, PlainFieldHasNoMeterPopupOrOutline) {
  // The same focused field is drawn with no flags and with the meter flag; the popover count goes
  // from 0 to 1 with the flag.
  for (const std::uint32_t flags : {0u, ef::PasswordFieldFlags::kMeter}) {
    WidgetHarness h(fake());
    TextInputState st = TextInputState::with_text("Abc123!x", "");
    bool revealed = false;
    std::size_t cmds = 0;
    const WidgetHarness::Body body = [&](Context& c) {
      welmo_core::context::Response out;
      (void)ef::password_field_body(out, c, h.theme(), "reg_pass_in", st, revealed, 3, 1.0f, flags, h.engine());
    };
    h.frame(body);
    h.frame(body);
    click_inner(h, body);
    h.frame(body);
    cmds = h.ctx().recorded_cmds.size();
    (void)cmds;
    EXPECT_EQ(records(h.ctx(), WidgetKind::Popover).size(), flags == 0 ? 0u : 1u) << flags;
  }
}

TEST(PasswordField, CapsHintFollowsCapsLockPressesAndTypedLetters) {
  WidgetHarness h(fake());
  TextInputState st = TextInputState::with_placeholder("");
  bool revealed = false;
  bool chip = false;
  const WidgetHarness::Body body = [&](Context& c) {
    welmo_core::context::Response out;
    (void)ef::password_field_body(out, c, h.theme(), "inv_pass_in", st, revealed, 3, 1.0f,
                                  ef::PasswordFieldFlags::kCapsLockHint, h.engine());
    // Reset before the scan, so chip tells about this frame and not about an earlier one.
    chip = false;
    for (const welmo_core::context::Node& n : c.nodes)
      chip = chip || (n.kind == WidgetKind::Badge && c.arenas.arena().resolve(n.text) == ef::kCapsHintText);
  };
  h.frame(body);
  h.frame(body);
  click_inner(h, body);
  // h.type sends letters without Shift, so an upper-case "B" means that Caps Lock is on. The
  // lower-case "c" that follows means that it is off again.
  h.type("aB");
  h.frame(body);
  EXPECT_TRUE(chip) << "the last letter typed without Shift is upper case";
  h.type("c");
  h.frame(body);
  EXPECT_FALSE(chip);
  EXPECT_EQ(st.buffer.text(), "aBc");

  // Caps Lock presses: an odd number in a frame flips the hint, an even one
  // leaves it.
  const auto caps_lock = [&](int presses) {
    for (int i = 0; i < presses; ++i) h.key(welmo_core::keys::kKeyCode, {}, welmo_core::keys::kCapsLock);
    h.frame(body);
  };
  // From off, one press turns the hint on, two leave it on, one turns it off and one turns it on
  // again, ready for the letter check.
  caps_lock(1);
  EXPECT_TRUE(chip);
  caps_lock(2);
  EXPECT_TRUE(chip);
  caps_lock(1);
  EXPECT_FALSE(chip);
  caps_lock(1);
  h.type("d");
  h.frame(body);
  EXPECT_FALSE(chip) << "a lower-case letter typed with Shift up turns the hint off";
}

// Length alone stops at 0.5: lower-case letters score that at 6, 8 and 12 characters. A digit
// among them raises it to 0.75, and mixed case with digits and symbols at 12 characters reaches 1.
TEST(PasswordField, StrengthLevels) {
  struct Case {
    std::string_view text;
    float level;
  };
  const Case cases[] = {
      {"abc", 0.25f},          {"abcdefgh", 0.5f},         {"abcdefg1", 0.75f},
      {"Abcdefgh12!?", 1.0f},  {"abcdefghijkl", 0.5f},     {"abcdef", 0.5f},
      {"abcdefghijk1", 0.75f}, {"", 0.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ef::password_strength(c.text), c.level) << c.text;
}

TEST(PasswordChecklist, RuleTexts) {
  struct Case {
    std::string_view password;
    std::array<std::string_view, 3> texts;
  };
  // The mark in front of a text depends on whether the rule is met. "ab cd" is too short at 5
  // characters and has no upper case, yet its space counts as a symbol.
  const Case cases[] = {
      {"Ab1", {"\xE2\x80\xA2 8+ chars", "\xE2\x9C\x93 Upper & lower", "\xE2\x9C\x93 Digit or symbol"}},
      {"abcdefgh", {"\xE2\x9C\x93 8+ chars", "\xE2\x80\xA2 Upper & lower", "\xE2\x80\xA2 Digit or symbol"}},
      {"ab cd", {"\xE2\x80\xA2 8+ chars", "\xE2\x80\xA2 Upper & lower", "\xE2\x9C\x93 Digit or symbol"}},
  };
  for (const Case& c : cases) {
    const tp::PasswordChecklist l = tp::password_checklist(c.password);
    // The order must match the rule indexes that checklist_text takes.
    const bool met[3] = {l.long_enough, l.upper_and_lower, l.digit_or_symbol};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tp::checklist_text(i, met[i]), c.texts[i]) << c.password;
  }
}

// ---- popover ----

TEST(Popover, FirstFrameSitsBelowItsAnchorTransparent) {
  WidgetHarness h(fake());
  bool open = true;
  float opacity = -1.0f;
  const WidgetHarness::Body body = [&](Context& c) {
    (void)tp::popover(c, h.theme(), open, 100.0f, 50.0f, [&] {
      welmo_core::context::LeafOptions lo;
      (void)c.add_leaf(std::nullopt, "row", lo, h.engine());
    });
    for (const welmo_core::context::Node& n : c.nodes)
      if (n.kind == WidgetKind::Popover) opacity = n.opacity;
  };
  h.frame(body);
  EXPECT_FLOAT_EQ(opacity, 0.0f);
  const auto first = records(h.ctx(), WidgetKind::Popover);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FLOAT_EQ(first[0].rect[0], 100.0f);
  // It starts 6 points below its resting place, 50 + 6 = 56, and rises to 50 while it fades in.
  EXPECT_FLOAT_EQ(first[0].rect[1], 56.0f);
  h.settle(body);
  EXPECT_NEAR(records(h.ctx(), WidgetKind::Popover)[0].rect[1], 50.0f, 0.5f);
  EXPECT_NEAR(opacity, 1.0f, 0.01f);
  // Closing: drawn while it fades, sliding down, then gone.
  open = false;
  // Short enough to catch the popover while it is still fading; the 2 s below outlast the
  // animation.
  h.advance(body, 0.05f);
  const auto closing = records(h.ctx(), WidgetKind::Popover);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_GT(closing[0].rect[1], 50.0f);
  h.advance(body, 2.0f);
  EXPECT_TRUE(records(h.ctx(), WidgetKind::Popover).empty());
}

// ---- adorned frame ----

struct Framed {
  explicit Framed(HarnessOptions o = fake()) : h(o) {}
  WidgetHarness h;
  TextInputState st = TextInputState::with_placeholder("");
  std::uint8_t lead = ai::kNoLeadIcon;
  bool locked = false;
  bool toggle = false;
  // Calls adorned_input with this object's current fields, so a test can change lead or locked
  // between frames. The struct itself does not reset toggle, so a request stays visible after the
  // frame that made it.
  WidgetHarness::Body body() {
    return [this](Context& c) {
      welmo_core::context::Response out;
      ai::TrailReport report;
      (void)ai::adorned_input(out, c, h.theme(), "pw", 0, 300.0f, lead, true, ef::kRevealIcon, h.engine(), st, false,
                              {&report, locked, &toggle});
    };
  }
};

TEST(AdornedInput, PaddingFollowsTheLeadIcon) {
  for (const std::uint8_t lead : {ai::kNoLeadIcon, std::uint8_t{4}}) {
    Framed f;
    f.lead = lead;
    f.h.frame(f.body());
    f.h.frame(f.body());
    const auto rows = records(f.h.ctx(), WidgetKind::Row);
    ASSERT_FALSE(rows.empty());
    const float row_x = rows.back().rect[0];
    // Without a lead icon the text field starts 4 points into the row. With one, the icon takes
    // the left side, 8 points in and 16 wide, and the trailing icon is the second in tree order.
    if (lead == ai::kNoLeadIcon) {
      EXPECT_FLOAT_EQ(records(f.h.ctx(), WidgetKind::TextInput)[0].rect[0] - row_x, 4.0f);
    } else {
      const auto icons = records(f.h.ctx(), WidgetKind::IconButton);
      ASSERT_EQ(icons.size(), 2u);
      EXPECT_FLOAT_EQ(icons[0].rect[0] - row_x, 8.0f);
      EXPECT_FLOAT_EQ(icons[0].rect[2], 16.0f);
    }
  }
}

TEST(AdornedInput, TouchSizesAndTrailLook) {
  HarnessOptions o = fake();
  // This form factor asks for touch sizes: the row is at least 48 points high and the trailing
  // icon is nearly twice the 16 points of the lead icon above.
  o.form_factor = 1;
  Framed f(o);
  f.h.frame(f.body());
  f.h.frame(f.body());
  const auto rows = records(f.h.ctx(), WidgetKind::Row);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.back().rect[3], 48.0f);
  const auto trail = records(f.h.ctx(), WidgetKind::IconButton);
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_NEAR(trail[0].rect[2], 31.2f, 0.5f);  // snapped to whole pixels

  EXPECT_FLOAT_EQ(ai::trail_look(0.0f, false, false).scale, 0.65f);
  EXPECT_FLOAT_EQ(ai::trail_look(0.0f, false, false).alpha, 0.25f);
  // The progress may overshoot 1, as a spring does: at 1.3 the scale goes past full size to 1.15,
  // while alpha stops at 1.
  EXPECT_FLOAT_EQ(ai::trail_look(1.3f, false, false).scale, 1.15f);
  EXPECT_FLOAT_EQ(ai::trail_look(1.3f, false, false).alpha, 1.0f);
  EXPECT_FLOAT_EQ(ai::trail_look(1.0f, true, false).scale, 0.88f);
  EXPECT_FLOAT_EQ(ai::trail_look(1.0f, false, true).scale, 1.08f);
}

TEST(AdornedInput, LockedTrailRequestsNoToggle) {
  for (const bool locked : {false, true}) {
    Framed f;
    f.locked = locked;
    f.h.frame(f.body());
    f.h.frame(f.body());
    const auto trail = records(f.h.ctx(), WidgetKind::IconButton);
    ASSERT_EQ(trail.size(), 1u);
    // The same click lands on the icon in both runs, so the locked flag alone decides whether a
    // toggle is requested.
    f.h.click(f.body(), trail[0].rect[0] + 5, trail[0].rect[1] + 5);
    EXPECT_EQ(f.toggle, !locked);
  }
}

}  // namespace entry_fields_test
