/*
 * Drives Context::begin_frame with scripted events and checks the input, focus, modal, layer,
 * cursor and drag state it leaves behind. Hit testing and focus work on the records of the
 * previous frame, so tests that need widgets put a hand-written table in place with set_prev
 * before they call frame. Frame time is passed in by hand, which lets the timing tests hit exact
 * durations. Each test makes its own context, but steps inside a test often build on the state
 * left by earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vesk-testing/counting_allocator.hpp"
#include "welmo-core/context.hpp"

namespace begin_frame_test {

using namespace welmo_core;
using welmo_core::context::Box;
namespace ev = welmo_core::input::event;

// Has two roles: a bad input value, and in FrameTimeRules the marker for a field expected to stay
// unchanged.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults describe an enabled, focusable button in the page flow with no parent, so a test
// names only what differs. Designated initialisers must follow the order of the fields, so moving
// a field here breaks the tables below.
struct Rec {
  welmo_core::id::WidgetId id;
  Box rect;
  std::uint8_t kind = 8;  // Button
  std::uint8_t mode = 1;
  std::uint16_t layer = 0;
  // A position in the same list, not a widget id: .parent = 1 means the second record.
  std::uint32_t parent = context::kNone;
  std::uint8_t interactive = 1;
  std::uint8_t focusable = 1;
  std::uint8_t cursor = 0;
  std::uint8_t drag_capture = 0;
  std::uint8_t disabled = 0;
};

// Replaces the previous-frame table, as the end of a frame would.
void set_prev(welmo_core::context::Context& c, std::initializer_list<Rec> recs) {
  // Table and index have to be replaced together, because the index maps an id to its position in
  // the table.
  c.prev_rects.clear();
  c.prev_index.clear();
  for (const Rec& r : recs) {
    welmo_core::context::NodeRect n;
    n.id = r.id;
    // All three boxes are the same, so no record is clipped or scrolled in these tests.
    n.rect = n.visible_rect = n.viewport_box = r.rect;
    n.interaction = {r.cursor, r.kind, r.mode, r.focusable};
    n.interactive = r.interactive;
    n.focus_on_press = 1;
    n.layer = r.layer;
    n.parent = r.parent;
    n.floating = r.mode > 2 ? 1 : 0;
    n.drag_capture = r.drag_capture;
    n.disabled = r.disabled;
    // Runs before the push_back, so the current size is the position the record is about to take.
    c.prev_index.insert(r.id, static_cast<std::uint32_t>(c.prev_rects.size()));
    c.prev_rects.push_back(n);
  }
}

void frame(welmo_core::context::Context& c, std::vector<welmo_core::input::InputEvent> events = {}, float dt = 1.0f / 60.0f) { c.begin_frame(events, dt); }

welmo_core::context::Context make() { return welmo_core::context::Context::make(800.0f, 600.0f, 1.0f); }

// Each case first builds up a pointer speed with normal frames, then runs one frame with the time
// under test. Bad times leave the clock alone, long ones are cut, and very short ones advance the
// clock but not the speed.
TEST(BeginFrame, FrameTimeRules) {
  struct Case {
    const char* name;
    float dt;
    double elapsed_added;
    float last_dt;      // expected last_dt (NaN: unchanged)
    float input_dt;     // expected input.dt (NaN: unchanged)
    bool velocity_updated;
  } cases[] = {
      {"nan", kNaN, 0.0, kNaN, kNaN, false},
      {"negative", -1.0f, 0.0, kNaN, kNaN, false},
      {"five seconds count as one", 5.0f, 1.0, 1.0f, 0.25f, true},
      {"tiny", 0.000005f, 0.000005, 0.000005f, kNaN, false},
      {"normal", 0.02f, 0.02, 0.02f, 0.02f, true},
      {"below the smoothing floor", 0.001f, 0.001, 0.001f, 1.0f / 240.0f, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = make();
    frame(c, {ev::PointerMoved{10, 10}}, 0.05f);
    frame(c, {ev::PointerMoved{20, 10}}, 0.05f);
    const double elapsed = c.elapsed;
    const float last_dt = c.last_dt, input_dt = c.input.dt;
    const welmo_core::input::Vec2 velocity = c.input.pointer_velocity;
    // With a speed of zero, the checks below could not tell an unchanged speed from one that was
    // reset.
    ASSERT_GT(velocity.x, 0.0f);
    // The pointer moves in every case, so a speed that stays the same can only be due to the frame
    // time.
    frame(c, {ev::PointerMoved{60, 10}}, k.dt);
    EXPECT_NEAR(c.elapsed - elapsed, k.elapsed_added, 1e-9);
    // NaN does not compare equal to anything, so it is tested for first and replaced by the value
    // saved before the frame.
    EXPECT_FLOAT_EQ(c.last_dt, std::isnan(k.last_dt) ? last_dt : k.last_dt);
    EXPECT_FLOAT_EQ(c.input.dt, std::isnan(k.input_dt) ? input_dt : k.input_dt);
    if (k.velocity_updated) {
      EXPECT_NE(c.input.pointer_velocity, velocity);
    } else {
      EXPECT_EQ(c.input.pointer_velocity, velocity);
    }
  }
}

TEST(BeginFrame, PointerVelocitySmoothsAndSettles) {
  welmo_core::context::Context c = make();
  frame(c, {ev::PointerMoved{0, 0}});
  frame(c, {ev::PointerMoved{10, 0}}, 0.1f);
  // 10 px in 0.1 s is a raw speed of 100 px/s. The factor is about 0.909, so starting from zero
  // the smoothed speed comes to about 90.9 px/s.
  const float a = 1.0f - std::exp(-2.4f);
  EXPECT_NEAR(c.input.pointer_velocity.x, a * 100.0f, 1e-3);
  // Holding still decays the velocity; once below 1 px/s it is exactly zero.
  for (int i = 0; i < 20; ++i) frame(c, {}, 0.1f);
  EXPECT_EQ(c.input.pointer_velocity, (welmo_core::input::Vec2{0, 0}));
  // An unknown pointer has no velocity.
  frame(c, {ev::PointerMoved{30, 0}}, 0.1f);
  frame(c, {ev::FocusLost{}}, 0.1f);
  EXPECT_EQ(c.input.pointer_velocity, (welmo_core::input::Vec2{0, 0}));
}

// The first frame fills many per-frame fields at once and the second, without events, must empty
// them. State that outlives a frame has to stay: the button is still down because no release
// arrived.
TEST(BeginFrame, PerFrameInputIsCleared) {
  welmo_core::context::Context c = make();
  frame(c, {ev::PointerPressed{1, 0, 5, 5}, ev::KeyPressed{{keys::kTab}, {}}, ev::Char{'a'},
            ev::TextCommitted{"b"}, ev::Scroll{5, 5, 64, 64}});
  EXPECT_TRUE(c.input.button_pressed[0]);
  EXPECT_FALSE(c.input.key_events.empty());
  // Puts something into consumed_mask, as the later check for zero would otherwise prove nothing.
  c.input.consume_key(0);
  frame(c);
  EXPECT_FALSE(c.input.button_pressed[0]);
  EXPECT_TRUE(c.input.button_down[0]);
  EXPECT_TRUE(c.input.key_events.empty());
  EXPECT_TRUE(c.input.key_records.empty());
  EXPECT_EQ(c.input.consumed_mask, 0u);
  EXPECT_TRUE(c.input.chars.empty());
  EXPECT_TRUE(c.input.committed_text.empty());
  EXPECT_EQ(c.input.scroll_delta_y, 0);
  EXPECT_EQ(c.input.tab_steps, 0);
  // The pointer did not move in the second frame, so its previous position is where the press took
  // place.
  EXPECT_EQ(c.input.prev_pointer_pos, (welmo_core::input::Vec2{5, 5}));
}

// A held button (a press, a drag) is an interaction in progress until its
// release; frames without one are not.
TEST(BeginFrame, AHeldButtonIsAnInteractionInProgress) {
  auto c = make();
  frame(c);
  EXPECT_EQ(c.interaction_in_progress, 0);
  frame(c, {ev::PointerMoved{10, 10}, ev::PointerPressed{1, 0, 10, 10}});
  EXPECT_EQ(c.interaction_in_progress, 1);
  frame(c, {ev::PointerMoved{40, 10}});
  EXPECT_EQ(c.interaction_in_progress, 1) << "still held while it moves";
  // The frame that carries the release already counts as finished, not only the one after it.
  frame(c, {ev::PointerReleased{0, 40, 10}});
  EXPECT_EQ(c.interaction_in_progress, 0);
  frame(c);
  EXPECT_EQ(c.interaction_in_progress, 0);
}

// Sides below 1 are raised to 1 and a scale of 0.1 becomes 0.25, while a value that is not finite
// leaves the old one in force. The starting scale of 1.5 appears in no event, so finding it
// afterwards shows that it was kept.
TEST(BeginFrame, ResizedEvent) {
  struct Case {
    const char* name;
    ev::Resized e;
    std::array<float, 2> viewport;
    float scale;
  } cases[] = {
      {"plain", {1024, 768, 2.0f}, {1024, 768}, 2.0f},
      {"scale raised", {1024, 768, 0.1f}, {1024, 768}, 0.25f},
      {"infinite scale kept", {1024, 768, kInf}, {1024, 768}, 1.5f},
      {"nan scale kept", {1024, 768, kNaN}, {1024, 768}, 1.5f},
      {"zero width raised", {0, 768, 1.0f}, {1.0f, 768}, 1.0f},
      {"negative height raised", {300, -5, 1.0f}, {300, 1.0f}, 1.0f},
      {"non-finite sides kept", {kNaN, kInf, 1.0f}, {800, 600}, 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1.5f);
    // Cleared by hand so that the flag checked below can only come from the event. Even a resize
    // with unusable values is expected to repaint in full.
    c.damage.force_full = false;
    frame(c, {k.e});
    EXPECT_EQ(c.viewport, k.viewport);
    EXPECT_EQ(c.scale, k.scale);
    EXPECT_TRUE(c.damage.force_full);
  }
}

// Sending the current insets or form factor again must not cost a full repaint.
TEST(BeginFrame, SafeAreaAndFormFactorRepaintOnlyOnChange) {
  struct Case {
    const char* name;
    welmo_core::input::InputEvent e;
    bool repaint;
  } cases[] = {
      {"same insets", ev::SafeAreaInsets{0, 0, 0, 0}, false},
      {"new insets", ev::SafeAreaInsets{20, 0, 34, 0}, true},
      {"nan inset", ev::SafeAreaInsets{kNaN, 0, 0, 0}, true},
      {"same form factor", ev::FormFactorChanged{0}, false},
      {"phone", ev::FormFactorChanged{1}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = make();
    // One frame runs before the flag is cleared, so whatever the start of a context asks for is
    // out of the way.
    frame(c);
    c.damage.force_full = false;
    frame(c, {k.e});
    EXPECT_EQ(c.damage.force_full, k.repaint);
  }
  welmo_core::context::Context c = make();
  frame(c, {ev::SafeAreaInsets{20, 1, 34, 2}, ev::FormFactorChanged{2}});
  EXPECT_EQ(c.safe_insets, (std::array<float, 4>{20, 1, 34, 2}));
  // The context has the new form factor at once, while its copy in the input record is checked
  // only after one more frame.
  EXPECT_EQ(c.form_factor, 2);
  // The input record learns the form factor too (for the next frame's keys).
  frame(c);
  EXPECT_EQ(c.input.form_factor, 2);
}

// One context runs through the whole sequence, so each step relies on the hover state the previous
// one left. Reordering the steps changes what they prove.
TEST(BeginFrame, FileHoverAndDrop) {
  welmo_core::context::Context c = make();
  frame(c, {ev::FileHoverAt{10, 20, {"a.png"}}});
  EXPECT_EQ(c.hovered_files, std::vector<std::string>{"a.png"});
  ASSERT_TRUE(c.file_hover_pos);
  EXPECT_EQ(*c.file_hover_pos, (welmo_core::input::Vec2{10, 20}));

  // A NaN position keeps the old one but still replaces the list.
  frame(c, {ev::FileHoverAt{kNaN, 30, {"b.png", "c.png"}}});
  EXPECT_EQ(c.hovered_files, (std::vector<std::string>{"b.png", "c.png"}));
  EXPECT_EQ(*c.file_hover_pos, (welmo_core::input::Vec2{10, 20}));

  // The hover list stays until an event replaces it.
  frame(c);
  EXPECT_EQ(c.hovered_files.size(), 2u);

  // Both drop events belong to the same frame and their files are joined in event order. The
  // position comes from the first, since the second carries none, and the drop also ends the
  // hover.
  frame(c, {ev::FileDropAt{40, 50, {"b.png"}}, ev::FilesDropped{{"d.wav"}}});
  EXPECT_TRUE(c.hovered_files.empty());
  EXPECT_FALSE(c.file_hover_pos);
  EXPECT_EQ(c.dropped_files, (std::vector<std::string>{"b.png", "d.wav"}));
  ASSERT_TRUE(c.file_drop_pos);
  EXPECT_EQ(*c.file_drop_pos, (welmo_core::input::Vec2{40, 50}));

  // Drops belong to one frame.
  frame(c, {ev::FilesHovered{{"e.fbx"}}});
  EXPECT_TRUE(c.dropped_files.empty());
  EXPECT_FALSE(c.file_drop_pos);
  EXPECT_EQ(c.hovered_files, std::vector<std::string>{"e.fbx"});

  // An empty hover list means the drag left; losing focus clears it too.
  frame(c, {ev::FilesHovered{{}}});
  EXPECT_TRUE(c.hovered_files.empty());
  // Both events arrive in one frame, so the clearing works only if they are applied in order.
  frame(c, {ev::FileHoverAt{1, 1, {"f"}}, ev::FocusLost{}});
  EXPECT_TRUE(c.hovered_files.empty());
  EXPECT_FALSE(c.file_hover_pos);
}

// Escape or loss of focus ends a drag and reports the source for one frame. When payload and offer
// are both set, the id comes from the offer, hence 9 and not 7.
TEST(BeginFrame, EscapeAndFocusLossCancelAnInAppDrag) {
  struct Case {
    const char* name;
    bool payload;
    bool offer;
    welmo_core::input::InputEvent e;
    welmo_core::id::WidgetId cancelled;
  } cases[] = {
      {"payload, escape", true, false, ev::KeyPressed{{keys::kEscape}, {}}, 7},
      {"offer wins, escape with repeat info", true, true, ev::KeyPressedEx{0, 1, {keys::kEscape}, {}}, 9},
      {"payload, focus lost", true, false, ev::FocusLost{}, 7},
      {"no drag", false, false, ev::KeyPressed{{keys::kEscape}, {}}, 0},
      {"other key", true, false, ev::KeyPressed{{keys::kEnter}, {}}, 0},
      {"escape released", true, false, ev::KeyReleased{{keys::kEscape}, {}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = make();
    frame(c);
    // Set in every case, also where there is no payload or offer. The cases that cancel nothing
    // must leave it at 7.
    c.drag_source_id = 7;
    if (k.payload) c.drag_payload = welmo_core::frame_start::DragPayload{7, "row", 1, 2};
    if (k.offer) c.drag_offer = welmo_core::frame_start::DragPayload{9, "row", 1, 2};
    frame(c, {k.e});
    EXPECT_EQ(c.cancelled_drag_source, k.cancelled);
    if (k.cancelled != 0) {
      EXPECT_FALSE(c.drag_payload);
      EXPECT_FALSE(c.drag_offer);
      EXPECT_EQ(c.drag_source_id, 0u);
      frame(c);
      EXPECT_EQ(c.cancelled_drag_source, 0u) << "recorded for one frame only";
    } else {
      EXPECT_EQ(c.drag_source_id, 7u);
    }
  }
}

// Events wrapped for another viewport have no effect. A wrapper around a wrapper is opened as
// well, as long as the ids match the context's own.
TEST(BeginFrame, ViewportWrappedEvents) {
  welmo_core::context::Context c = make();
  c.viewport_id = 5;
  frame(c, {input::for_viewport(4, ev::Resized{100, 100, 1}), input::for_viewport(4, ev::FileHoverAt{1, 2, {"x"}})});
  EXPECT_EQ(c.viewport, (std::array<float, 2>{800, 600}));
  EXPECT_TRUE(c.hovered_files.empty());
  frame(c, {input::for_viewport(5, input::for_viewport(5, ev::Resized{100, 90, 1}))});
  EXPECT_EQ(c.viewport, (std::array<float, 2>{100, 90}));
}

// Holding a touch still turns it into a release of button 1 and ends the press on button 0. A
// widget that captures drags is exempt, since a long hold is normal while dragging a slider.
TEST(BeginFrame, LongPressFiresOnceAsSecondaryRelease) {
  struct Case {
    const char* name;
    std::uint8_t drag_capture;
    int fires;
  } cases[] = {{"plain button", 0, 1}, {"drag-capturing slider", 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = make();
    set_prev(c, {{.id = 42, .rect = {0, 0, 100, 100}, .drag_capture = k.drag_capture}});
    // The touch lands on record 42 and makes it active; without a widget under the finger the
    // assertion below would stop the test.
    frame(c, {ev::Touch{0, 1, 50, 50}}, 0.1f);
    ASSERT_EQ(c.input.active, 42u);
    int fires = 0;
    bool repaint_while_waiting = true;
    // Twelve frames of 0.1 s add up to 1.2 s, well past the hold time, so a second firing would be
    // counted too.
    for (int i = 0; i < 12; ++i) {
      frame(c, {}, 0.1f);
      if (c.input.button_released[1]) {
        ++fires;
        EXPECT_EQ(c.input.active, 0u);
        EXPECT_FALSE(c.input.button_down[0]);
        EXPECT_TRUE(c.input.long_press_fired);
        EXPECT_EQ(c.input.active_button, input::kNoButton);
      } else if (fires == 0 && k.drag_capture == 0) {
        // A finger at rest sends no events, so the context has to ask for further frames itself or
        // the end of the hold would go unnoticed.
        repaint_while_waiting = repaint_while_waiting && c.repaint_requested == 1;
      }
    }
    EXPECT_EQ(fires, k.fires);
    EXPECT_TRUE(repaint_while_waiting);
  }
}

TEST(BeginFrame, LongPressNeedsTheWholeHold) {
  welmo_core::context::Context c = make();
  set_prev(c, {{.id = 42, .rect = {0, 0, 100, 100}}});
  // A frame time of zero keeps the touch frame out of the sum. The following frames then bracket
  // the hold time: nothing at 0.25 + 0.19 = 0.44 s, and the release after 0.02 s more.
  frame(c, {ev::Touch{0, 1, 50, 50}}, 0.0f);
  frame(c, {}, 0.25f);
  EXPECT_FALSE(c.input.button_released[1]);
  frame(c, {}, 0.19f);  // 0.44 s
  EXPECT_FALSE(c.input.button_released[1]);
  frame(c, {}, 0.02f);  // 0.46 s
  EXPECT_TRUE(c.input.button_released[1]);
}

// Base button B, modal M1 with button b1, modal M2 (above M1) with button b2.
Rec base_button() { return {.id = 100, .rect = {0, 0, 50, 20}}; }

// Modals open and close here simply by appearing in or vanishing from the previous-frame table.
// The focus held before each one opened is kept on a stack, so closing them from the top down
// walks back from 301 to 201 to 100.
TEST(BeginFrame, StackedModalsRestoreFocus) {
  welmo_core::context::Context c = make();
  set_prev(c, {base_button()});
  c.input.focused = 100;
  frame(c);
  EXPECT_EQ(c.modal_id, 0u);

  // First modal opens: focus moves into it.
  set_prev(c, {base_button(), {.id = 200, .rect = {100, 100, 300, 200}, .kind = 27, .mode = 3, .layer = 1,
                               .interactive = 0, .focusable = 0},
               {.id = 201, .rect = {120, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1}});
  frame(c);
  EXPECT_EQ(c.modal_id, 200u);
  EXPECT_EQ(c.input.focused, 201u);
  // One flag per record in table order: the base button lies outside the modal, the modal and its
  // button inside.
  EXPECT_EQ(c.in_modal, (std::vector<std::uint8_t>{0, 1, 1}));

  // A second modal above it.
  set_prev(c, {base_button(),
               {.id = 200, .rect = {100, 100, 300, 200}, .kind = 27, .mode = 3, .layer = 1, .interactive = 0,
                .focusable = 0},
               {.id = 201, .rect = {120, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1},
               {.id = 300, .rect = {150, 150, 200, 100}, .kind = 27, .mode = 3, .layer = 2, .interactive = 0,
                .focusable = 0},
               {.id = 301, .rect = {160, 160, 50, 20}, .mode = 3, .layer = 2, .parent = 3}});
  frame(c);
  EXPECT_EQ(c.modal_id, 300u);
  EXPECT_EQ(c.input.focused, 301u);
  // One entry for each open modal: the focus from before the first and the one from before the
  // second.
  ASSERT_EQ(c.focus_return.size(), 2u);

  // The top modal closes: focus returns to what it covered.
  set_prev(c, {base_button(), {.id = 200, .rect = {100, 100, 300, 200}, .kind = 27, .mode = 3, .layer = 1,
                               .interactive = 0, .focusable = 0},
               {.id = 201, .rect = {120, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1}});
  frame(c);
  EXPECT_EQ(c.modal_id, 200u);
  EXPECT_EQ(c.input.focused, 201u);
  EXPECT_EQ(c.focus_return.size(), 1u);

  // The last one closes: the focus from before the first modal comes back.
  set_prev(c, {base_button()});
  frame(c);
  EXPECT_EQ(c.modal_id, 0u);
  EXPECT_EQ(c.input.focused, 100u);
  EXPECT_TRUE(c.focus_return.empty());
  EXPECT_TRUE(c.in_modal.empty());
}

// The remembered widget 100 is no longer in the table when the modal closes. Focus must then
// become 0, neither keeping a dead id nor jumping to 500, the only widget left.
TEST(BeginFrame, ModalCloseWithVanishedFocusTarget) {
  welmo_core::context::Context c = make();
  set_prev(c, {base_button()});
  c.input.focused = 100;
  frame(c);
  set_prev(c, {base_button(), {.id = 200, .rect = {100, 100, 300, 200}, .kind = 27, .mode = 3, .layer = 1,
                               .interactive = 0, .focusable = 0},
               {.id = 201, .rect = {120, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1}});
  frame(c);
  ASSERT_EQ(c.input.focused, 201u);
  // The modal closes and the widget focused before it is gone too.
  set_prev(c, {{.id = 500, .rect = {0, 0, 10, 10}}});
  frame(c);
  EXPECT_EQ(c.input.focused, 0u);
}

// Opening the modal puts focus on 201, so Tab goes to 202 and then wraps back to 201. The base
// button is focusable as well but must not be reached.
TEST(BeginFrame, TabStaysInsideTheModal) {
  welmo_core::context::Context c = make();
  set_prev(c, {base_button(), {.id = 200, .rect = {100, 100, 300, 200}, .kind = 27, .mode = 3, .layer = 1,
                               .interactive = 0, .focusable = 0},
               {.id = 201, .rect = {120, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1},
               {.id = 202, .rect = {200, 120, 50, 20}, .mode = 3, .layer = 1, .parent = 1}});
  frame(c);
  ASSERT_EQ(c.input.focused, 201u);
  for (welmo_core::id::WidgetId expected : {202u, 201u, 202u}) {
    frame(c, {ev::KeyPressed{{keys::kTab}, {}}});
    EXPECT_EQ(c.input.focused, expected);
    EXPECT_EQ(c.focus_ring_visible, 1);
  }
  // The box of widget 202. Focus is on 202 after the loop, so two more Tabs pass 201 and come back
  // to it.
  const Box want{200, 120, 50, 20};
  frame(c, {ev::KeyPressed{{keys::kTab}, {}}});
  EXPECT_EQ(c.input.focused, 201u);
  frame(c, {ev::KeyPressed{{keys::kTab}, {}}});
  EXPECT_EQ(c.focus_rect_target, want);
  // Without Tab the frame start leaves the target alone.
  c.focus_rect_target = {1, 2, 3, 4};
  frame(c);
  EXPECT_EQ(c.focus_rect_target, (Box{1, 2, 3, 4}));
}

// A press should bring the floating window under it to the front. The walk goes from the hit
// record up through its parents to one that owns a layer, and only that one gets a new layer
// number.
TEST(BeginFrame, RaiseOnPress) {
  struct Case {
    const char* name;
    welmo_core::input::Vec2 press;
    welmo_core::id::WidgetId raised;  // 0: nothing comes to the front
  } cases[] = {
      {"own area of the lower window", {20, 20}, 10},
      {"child button of the lower window", {60, 60}, 10},
      {"overlap goes to the upper window", {110, 110}, 20},
      {"in-flow content", {500, 500}, 0},
      {"disabled control above the window is passed over", {8, 8}, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = make();
    // Layers are handed out in the order of asking, and the table below uses these numbers for its
    // records. That leaves 20 as the front window before the press.
    ASSERT_EQ(c.layer_of(10, true), 1);
    ASSERT_EQ(c.layer_of(20, true), 2);
    set_prev(c, {{.id = 1, .rect = {0, 0, 800, 600}, .kind = 0, .interactive = 0, .focusable = 0},
                 {.id = 5, .rect = {450, 450, 100, 100}},
                 // A host without a layer of its own around the lower window:
                 // the walk stops at the first id that owns a layer.
                 {.id = 9, .rect = {0, 0, 160, 160}, .kind = 1, .mode = 2, .layer = 1, .parent = 0,
                  .interactive = 0, .focusable = 0},
                 {.id = 10, .rect = {0, 0, 150, 150}, .kind = 1, .mode = 2, .layer = 1, .parent = 2,
                  .interactive = 0, .focusable = 0},
                 {.id = 11, .rect = {50, 50, 30, 20}, .mode = 2, .layer = 1, .parent = 3},
                 {.id = 20, .rect = {100, 100, 150, 150}, .kind = 1, .mode = 2, .layer = 2, .parent = 0,
                  .interactive = 0, .focusable = 0},
                 {.id = 30, .rect = {5, 5, 10, 10}, .mode = 2, .layer = 2, .parent = 0, .disabled = 1}});
    // begin_frame resets this count and set_prev does not set it, so the test states by hand that
    // the previous frame had layers.
    c.layers_used = 1;
    frame(c, {ev::PointerPressed{1, 0, k.press.x, k.press.y}});
    if (k.raised == 0) {
      // A press on content in the page flow leaves the front window and the counter as they were.
      EXPECT_EQ(c.front_id, 20u);
      EXPECT_EQ(c.layer_counter, 2);
    } else {
      EXPECT_EQ(c.front_id, k.raised);
      // Window 10 moves from layer 1 to 3, one above the counter's 2. Window 20 is already in
      // front, so it keeps layer 2 and uses up no number.
      EXPECT_EQ(c.layer_of(k.raised, false), k.raised == 20 ? 2 : 3);
    }
    // Asking with false assigns nothing, and 0 means that the host was never given a layer.
    EXPECT_EQ(c.layer_of(9, false), 0);
  }
}

// The order lists table positions from back to front, and the last one under the pointer wins the
// hover. Record 0 on layer 1 therefore comes last in the first frame.
TEST(BeginFrame, OrderFollowsLayersAndIsRebuiltForFlatFrames) {
  welmo_core::context::Context c = make();
  set_prev(c, {{.id = 1, .rect = {0, 0, 10, 10}, .mode = 3, .layer = 1},
               {.id = 2, .rect = {0, 0, 10, 10}},
               {.id = 3, .rect = {0, 0, 10, 10}}});
  c.layers_used = 1;
  frame(c, {ev::PointerMoved{5, 5}});
  EXPECT_EQ(c.order, (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(c.input.hovered, 1u);
  // Same number of records, no layers any more: plain tree order.
  set_prev(c, {{.id = 1, .rect = {0, 0, 10, 10}}, {.id = 2, .rect = {0, 0, 10, 10}}, {.id = 3, .rect = {0, 0, 10, 10}}});
  // Both tables hold three records, so a check of the count alone would keep the old order and
  // still report widget 1 as hovered.
  frame(c);
  EXPECT_EQ(c.order, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(c.input.hovered, 3u);
}

// Without records from an earlier frame there is nothing to hit, so pointer events find no widget.
// Starting the frame still creates the root node and makes it the current parent.
TEST(BeginFrame, FirstFrameAndNodeBuildingReset) {
  welmo_core::context::Context c = make();
  frame(c, {ev::PointerMoved{5, 5}, ev::PointerPressed{1, 0, 5, 5}});
  EXPECT_TRUE(c.order.empty());
  EXPECT_EQ(c.input.hovered, 0u);
  EXPECT_EQ(c.input.active, 0u);
  ASSERT_EQ(c.nodes.size(), 1u);
  EXPECT_EQ(c.nodes[0].id, id::kRootSeed);
  EXPECT_EQ(c.nodes[0].kind, welmo_core::context::WidgetKind::Root);
  EXPECT_EQ(c.parent_stack, std::vector<std::uint32_t>{0});

  // Everything a frame built is gone at the next start.
  c.begin_container("panel", welmo_core::context::WidgetKind::Panel, {}, context::kInheritLayer);
  c.enabled_stack.push_back(0);
  c.clip_stack.push_back({0, 0, 1, 1});
  c.register_shortcut(1, welmo_core::shortcuts::Shortcut::single({keys::kFunction, 12}, {}), 0);
  c.layers_used = 1;
  frame(c);
  EXPECT_EQ(c.nodes.size(), 1u);
  EXPECT_EQ(c.parent_stack.size(), 1u);
  EXPECT_EQ(c.id_stack.scope_ids.size(), 1u);
  EXPECT_TRUE(c.enabled_stack.empty());
  EXPECT_TRUE(c.clip_stack.empty());
  EXPECT_TRUE(c.shortcuts.empty());
  EXPECT_EQ(c.layers_used, 0);
}

// The cursor comes from the hovered widget unless a press holds another one active. With neither,
// it falls back to 0.
TEST(BeginFrame, CursorFromTheHoveredOrActiveRecord) {
  welmo_core::context::Context c = make();
  set_prev(c, {{.id = 1, .rect = {0, 0, 100, 100}, .cursor = 2}, {.id = 2, .rect = {200, 0, 100, 100}, .cursor = 1}});
  frame(c, {ev::PointerMoved{50, 50}});
  EXPECT_EQ(c.cursor, 2);
  frame(c, {ev::PointerPressed{1, 0, 50, 50}});
  // While the button is held, the pressed widget's cursor stays.
  frame(c, {ev::PointerMoved{250, 50}});
  // Hover already follows the pointer to the second widget while the cursor still belongs to the
  // pressed one.
  EXPECT_EQ(c.input.hovered, 2u);
  EXPECT_EQ(c.cursor, 2);
  EXPECT_EQ(c.prev_cursor, 2);
  frame(c, {ev::PointerReleased{0, 250, 50}});
  EXPECT_EQ(c.cursor, 1);
  frame(c, {ev::PointerMoved{500, 500}});
  EXPECT_EQ(c.cursor, 0);
}

// Runs a fixed script of pointer and shortcut events and expects no allocation once the buffers
// have grown. The counts of fired shortcuts and started drags show that the measured frames really
// did the work.
TEST(BeginFrame, SteadyFramesAllocateNothing) {
  welmo_core::context::Context c = make();
  set_prev(c, {{.id = 1, .rect = {0, 0, 800, 600}, .kind = 0, .interactive = 0, .focusable = 0},
               {.id = 2, .rect = {10, 10, 100, 30}, .parent = 0, .cursor = 1},
               {.id = 3, .rect = {200, 200, 300, 200}, .kind = 27, .mode = 3, .layer = 1, .parent = 0,
                .interactive = 0, .focusable = 0},
               {.id = 4, .rect = {220, 220, 60, 20}, .mode = 3, .layer = 1, .parent = 2}});
  c.layer_of(3, true);
  const welmo_core::shortcuts::Shortcut save = welmo_core::shortcuts::Shortcut::chord({keys::kLetterK}, {1, 0, 0, 0}, {keys::kCharacter, 0, 's'}, {1, 0, 0, 0});
  // Built before counting begins. The second and third steps send the two halves of the chord,
  // which complete the shortcut once per pass through the script.
  const std::vector<std::vector<welmo_core::input::InputEvent>> script = {
      {ev::PointerMoved{230, 225}},
      {ev::PointerPressed{1, 0, 230, 225}, ev::KeyPressedEx{0, 1, {keys::kLetterK}, {1, 0, 0, 0}}},
      {ev::PointerMoved{240, 228}, ev::KeyPressedEx{0, 2, {keys::kCharacter, 0, 's'}, {1, 0, 0, 0}}},
      {ev::PointerReleased{0, 240, 228}, ev::PointerPressed{1, 2, 240, 228}},
      {ev::PointerMoved{260, 228}},
      {ev::PointerReleased{2, 260, 228}},
      {},
  };
  int fired = 0, panned = 0;
  const auto run = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      // Has to be set again in every round, since begin_frame sets it back to 0.
      c.layers_used = 1;
      // Called directly because the frame helper takes its events by value, and that copy would
      // itself allocate.
      c.begin_frame(script[static_cast<std::size_t>(i) % script.size()], 1.0f / 60.0f);
      // Each frame start empties the shortcut list, so the registration must be repeated after it
      // and before the query.
      c.register_shortcut(4, save, 1);
      fired += c.shortcut_pressed(4, save, 1) ? 1 : 0;
      if (c.drag_source(4).started) {
        ++panned;
        c.track_drag_velocity(1, 1, 3, 0);
      }
      // Emptied each round so the list does not grow over the run and allocate.
      c.platform_requests.clear();
    }
  };
  // Seventy frames are ten full passes through the seven steps. The counted run starts again at
  // step 0, so it carries on in step with the script.
  run(70);
  const long before = vesk_testing::allocations::count();
  // If the counter stayed at zero, the difference checked below would be zero as well and the test
  // would pass without measuring.
  ASSERT_GT(before, 0) << "the counting allocator is not in use";
  // Hits from the warm-up must not count: 700 frames are 100 passes, with one shortcut and one
  // drag start expected in each.
  fired = panned = 0;
  run(700);
  EXPECT_EQ(vesk_testing::allocations::count() - before, 0);
  EXPECT_EQ(fired, 100);
  EXPECT_EQ(panned, 100);
}

}  // namespace begin_frame_test
