/*
 * Drives a Context through frames of made-up input and checks how a pan starts, tracks its
 * velocity and ends, and then how a ripple is placed. Most pan tests take the same path: pressed()
 * holds a button at (100, 100), a later frame moves the pointer, and drag_source(7) claims the pan
 * for widget 7. Only after that claim does track_drag_velocity have an effect, so the tests assert
 * the start before they feed it steps. The results are read from the Context's pan fields and its
 * list of platform requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "welmo-core/context.hpp"

namespace pan_test {

using namespace welmo_core;
using welmo_core::context::Box;
namespace ev = welmo_core::input::event;

// The velocity filters depend on the frame time, so expected values such as the ten slow calls
// further down hold for this step only.
constexpr float kDt = 1.0f / 60.0f;

// Only begins a frame; the tests read the state between one frame start and the next.
void frame(welmo_core::context::Context& c, std::vector<welmo_core::input::InputEvent> events = {}) { c.begin_frame(events, kDt); }

// Counts the pointer-lock requests with the given argument.
int lock_requests(const welmo_core::context::Context& c, std::uint8_t arg) {
  // Argument 1 asks for the lock and 0 gives it back. Requests pile up across frame starts, so a
  // test that counts releases clears the list first.
  int n = 0;
  for (const welmo_core::frame_start::PlatformRequest& r : c.platform_requests) n += (r.kind == 11 && r.arg == arg) ? 1 : 0;
  return n;
}

// A button held down at (100, 100) in a fresh Context.
welmo_core::context::Context pressed(std::uint8_t button) {
  // Button 0 is the primary, 1 the secondary and 2 the middle one, as the case names below show.
  welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 1.0f);
  frame(c, {ev::PointerMoved{100, 100}, ev::PointerPressed{1, button, 100, 100}});
  return c;
}

TEST(PanStart, DistanceFromThePressPoint) {
  // The threshold is a straight-line distance of 4 px, inclusive: (3, 3) is about 4.24 px long and
  // starts a pan, (2, 3) is about 3.61 px and does not, though neither axis reaches 4 in either
  // case.
  struct Case {
    const char* name;
    std::uint8_t button;
    welmo_core::input::Vec2 move;
    bool started;
  } cases[] = {
      {"middle, 3 px", 2, {3, 0}, false},
      {"middle, 4 px", 2, {4, 0}, true},
      {"middle, 4 px up", 2, {0, -4}, true},
      {"middle, diagonal 3,3", 2, {3, 3}, true},
      {"middle, diagonal 2,3", 2, {2, 3}, false},
      {"secondary, 6 px", 1, {-6, 0}, true},
      {"primary never pans", 0, {40, 0}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = pressed(k.button);
    EXPECT_FALSE(c.drag_source(7).started) << "no movement yet";
    frame(c, {ev::PointerMoved{100 + k.move.x, 100 + k.move.y}});
    const pan::DragSource r = c.drag_source(7);
    EXPECT_EQ(r.started != 0, k.started);
    if (k.started) {
      EXPECT_EQ(r.delta, k.move) << "the first delta is the whole offset from the press";
      EXPECT_EQ(c.pan_id, 7u);
      EXPECT_EQ(c.pan_active, 1);
      EXPECT_EQ(lock_requests(c, 1), 1);
      EXPECT_EQ(c.cursor, pan::kCursorHidden);
    } else {
      EXPECT_EQ(c.pan_id, 0u);
      EXPECT_TRUE(c.platform_requests.empty());
    }
  }
}

TEST(PanStart, OwnerGetsTheMovementSinceLastFrame) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{110, 100}});
  ASSERT_TRUE(c.drag_source(7).started);
  frame(c, {ev::PointerMoved{113, 98}});
  const pan::DragSource r = c.drag_source(7);
  EXPECT_TRUE(r.started);
  // Counted from the last frame's (110, 100); from the press point it would be (13, -2).
  EXPECT_EQ(r.delta, (welmo_core::input::Vec2{3, -2}));
  // Still moving less than 4 px per frame, the owner keeps the pan.
  frame(c, {ev::PointerMoved{114, 98}});
  EXPECT_EQ(c.drag_source(7).delta, (welmo_core::input::Vec2{1, 0}));
  EXPECT_EQ(lock_requests(c, 1), 1) << "the pointer is locked once per pan";
  // The frame start hides the cursor while the pan runs.
  frame(c);
  EXPECT_EQ(c.cursor, pan::kCursorHidden);
}

TEST(PanStart, WheelWithTheButtonHeld) {
  welmo_core::context::Context c = pressed(1);
  // The pointer stays where it was pressed, so the wheel alone starts this pan. The amount 3072
  // comes back as 48, which is 3072 / 64.
  frame(c, {ev::Scroll{100, 100, 0, 3072}});
  const pan::DragSource r = c.drag_source(7);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.delta, (welmo_core::input::Vec2{0, 48}));

  // Without a held button the wheel is plain scrolling.
  welmo_core::context::Context idle = welmo_core::context::Context::make(800, 600, 1.0f);
  frame(idle, {ev::Scroll{100, 100, 0, 3072}});
  EXPECT_FALSE(idle.drag_source(7).started);
}

TEST(PanStart, OneOwner) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{150, 100}});
  EXPECT_TRUE(c.drag_source(7).started);
  EXPECT_FALSE(c.drag_source(8).started);
  frame(c, {ev::PointerMoved{200, 100}});
  // Widget 8 asks first in this frame and is still refused: the stored owner decides, not the
  // order of the calls.
  EXPECT_FALSE(c.drag_source(8).started);
  EXPECT_TRUE(c.drag_source(7).started);
  EXPECT_EQ(c.pan_id, 7u);

  // After the release and the reset that follows, another widget may pan.
  frame(c, {ev::PointerReleased{2, 200, 100}});
  // This empty frame does the reset. The release frame still holds the old owner, so without it
  // widget 8 would not find the pan free.
  frame(c);
  frame(c, {ev::PointerPressed{1, 2, 200, 100}});
  frame(c, {ev::PointerMoved{210, 100}});
  EXPECT_TRUE(c.drag_source(8).started);
}

TEST(PanStart, NoPanDuringATwoFingerGesture) {
  welmo_core::context::Context c = pressed(2);
  // The 50 px move would be enough on its own; the two touches in the same frame hold the pan
  // back.
  frame(c, {ev::PointerMoved{150, 100}, ev::Touch{0, 1, 10, 10}, ev::Touch{0, 2, 50, 50}});
  EXPECT_FALSE(c.drag_source(7).started);
}

TEST(PanEnd, ReleaseUnlocksAndKeepsTheFlingForOneFrame) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{130, 100}});
  ASSERT_TRUE(c.drag_source(7).started);
  // Gives the pan a speed, so that there is something to keep when the button goes up.
  c.track_drag_velocity(1, 1, 30, 0);
  const welmo_core::input::Vec2 speed = c.pan_speed;
  ASSERT_GT(speed.x, 0.0f);
  c.platform_requests.clear();

  frame(c, {ev::PointerReleased{2, 130, 100}});
  EXPECT_EQ(lock_requests(c, 0), 1);
  EXPECT_EQ(c.pan_lock_requested, 0);
  // The owner id and the speed outlive the release by one frame, while the lock is given back at
  // once and drag_source already reports no pan.
  EXPECT_EQ(c.pan_id, 7u);
  EXPECT_EQ(c.pan_speed, speed) << "the owner reads the velocity for its fling";
  EXPECT_TRUE(c.input.pan_dragging) << "the release ends a pan, it is no middle click";
  EXPECT_NE(c.cursor, pan::kCursorHidden);
  EXPECT_FALSE(c.drag_source(7).started);

  frame(c);
  EXPECT_EQ(c.pan_id, 0u);
  EXPECT_EQ(c.pan_active, 0);
  EXPECT_EQ(c.pan_speed, (welmo_core::input::Vec2{0, 0}));
  EXPECT_EQ(c.pan_indicator, pan::kIndicatorAll);
  EXPECT_FALSE(c.input.pan_dragging);
  // The list was not cleared since the release, so a second unlock request would make this 2.
  EXPECT_EQ(lock_requests(c, 0), 1) << "released once";
}

TEST(PanEnd, PointerLockIsReleasedWhenThePanIsDroppedEarly) {
  struct Case {
    const char* name;
    std::vector<welmo_core::input::InputEvent> events;
  } cases[] = {
      {"window focus lost", {ev::FocusLost{}}},
      {"secondary pressed while the middle button is held", {ev::PointerPressed{1, 1, 130, 100}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = pressed(2);
    frame(c, {ev::PointerMoved{130, 100}});
    ASSERT_TRUE(c.drag_source(7).started);
    c.platform_requests.clear();
    frame(c, k.events);
    // Unlike a plain release, these endings drop the owner in the same frame and leave it no
    // fling, but the unlock request must still go out.
    EXPECT_EQ(c.pan_id, 0u);
    EXPECT_EQ(lock_requests(c, 0), 1);
  }
}

TEST(PanVelocity, DirectionAndIndicator) {
  // With no fast motion the direction rests at a default: (0, 1) for vertical, (1, 0) for
  // horizontal and (0, 0) for both axes. Diagonals are normalised, hence 0.7071 for each part.
  // With neither axis allowed the indicator is that of both axes, yet the step itself is ignored.
  struct Case {
    const char* name;
    std::uint8_t allow_x, allow_y;
    welmo_core::input::Vec2 step;  // delta applied per call
    welmo_core::input::Vec2 direction;
    std::uint8_t indicator;
    bool fast;
  } cases[] = {
      {"vertical flick up", 0, 1, {0, -10}, {0, -1}, 11, true},
      {"vertical slow move keeps the default", 0, 1, {0, -0.5f}, {0, 1}, 11, false},
      {"horizontal flick left", 1, 0, {-10, 0}, {-1, 0}, 12, true},
      {"horizontal axis ignores vertical motion", 1, 0, {0, 10}, {1, 0}, 12, false},
      {"both axes, fast right", 1, 1, {10, 0}, {1, 0}, 12, true},
      {"both axes, fast down", 1, 1, {0, 10}, {0, 1}, 11, true},
      {"both axes, fast down-right", 1, 1, {10, 10}, {0.70710677f, 0.70710677f}, 13, true},
      {"both axes, fast up-right", 1, 1, {10, -10}, {0.70710677f, -0.70710677f}, 14, true},
      {"both axes, slow", 1, 1, {1, 0}, {0, 0}, 10, false},
      {"neither axis counts as both", 0, 0, {10, 0}, {0, 0}, 10, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = pressed(2);
    frame(c, {ev::PointerMoved{150, 100}});
    ASSERT_TRUE(c.drag_source(7).started);
    // Cleared so that the request checked below can only come from the velocity calls.
    c.repaint_requested = 0;
    // Each call counts as one frame's worth of time, even though no new frame begins between them.
    for (int i = 0; i < 4; ++i) c.track_drag_velocity(k.allow_x, k.allow_y, k.step.x, k.step.y);
    EXPECT_NEAR(c.pan_direction.x, k.direction.x, 1e-4);
    EXPECT_NEAR(c.pan_direction.y, k.direction.y, 1e-4);
    EXPECT_EQ(c.pan_indicator, k.indicator);
    EXPECT_EQ(c.pan_fast != 0, k.fast);
    EXPECT_EQ(c.pan_axes, (std::array<std::uint8_t, 2>{k.allow_x, k.allow_y}));
    EXPECT_EQ(c.repaint_requested, 1);
    EXPECT_EQ(c.cursor, pan::kCursorHidden);
  }
}

TEST(PanVelocity, SmoothingAndSpeedFormulas) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{150, 100}});
  ASSERT_TRUE(c.drag_source(7).started);
  c.track_drag_velocity(1, 1, 6, 0);
  const float f = kDt;
  // At 1/60 s this is 1 - exp(-0.3), about 0.259, so a 6 px step smooths to about 1.56 px. The
  // speed factor is 1 - exp(-0.175), about 0.161, and 6 px per frame is 360 px/s, which gives
  // about 57.8 px/s. Neither clamp takes effect at this frame time.
  const float h = std::clamp(1.0f - std::exp(-18.0f * f), 0.14f, 0.65f);
  const float l = std::clamp(1.0f - std::exp(-10.5f * f), 0.08f, 0.42f);
  EXPECT_NEAR(c.pan_smoothed.x, h * 6.0f, 1e-4);
  EXPECT_NEAR(c.pan_speed.x, l * 6.0f / f, 1e-3);
  // No motion: both decay and snap to zero.
  for (int i = 0; i < 200; ++i) c.track_drag_velocity(1, 1, 0, 0);
  // Exact equality is intended: after 200 steps plain exponential decay would leave a tiny
  // remainder, so this passes only if small values are snapped to zero.
  EXPECT_EQ(c.pan_smoothed, (welmo_core::input::Vec2{0, 0}));
  EXPECT_EQ(c.pan_speed, (welmo_core::input::Vec2{0, 0}));
  // Non-finite deltas count as no motion.
  c.track_drag_velocity(1, 1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
  // A NaN let into the filter would stay there, since each result feeds the next one.
  EXPECT_EQ(c.pan_speed, (welmo_core::input::Vec2{0, 0}));
}

TEST(PanVelocity, VerticalDirectionFlipsOnlyWhenDecidedlyFaster) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{100, 150}});
  ASSERT_TRUE(c.drag_source(7).started);
  for (int i = 0; i < 3; ++i) c.track_drag_velocity(0, 1, 0, 10);
  ASSERT_EQ(c.pan_direction, (welmo_core::input::Vec2{0, 1}));
  bool saw_between = false;
  // Steps of -3 px are 180 px/s upwards, enough to pass -90 in the end. The cap of 40 keeps a
  // filter that never gets there from looping forever; the assertion after the loop then fails.
  for (int i = 0; i < 40 && c.pan_speed.y > -90.0f; ++i) {
    c.track_drag_velocity(0, 1, 0, -3);
    // The call above has changed the speed, so it is tested again: the old direction must hold up
    // to the threshold but not beyond it.
    if (c.pan_speed.y > -90.0f) {
      EXPECT_EQ(c.pan_direction, (welmo_core::input::Vec2{0, 1})) << c.pan_speed.y;
      // Makes sure that the band between the two speeds was really sampled; otherwise the
      // direction check could pass without having tested it.
      saw_between = saw_between || c.pan_speed.y <= -42.0f;
    }
  }
  EXPECT_TRUE(saw_between) << "some speeds lay between 42 and 90 px/s upwards";
  ASSERT_LE(c.pan_speed.y, -90.0f);
  EXPECT_EQ(c.pan_direction, (welmo_core::input::Vec2{0, -1}));
}

TEST(PanVelocity, FastPanningEndsAfterASlowSpell) {
  welmo_core::context::Context c = pressed(2);
  frame(c, {ev::PointerMoved{150, 100}});
  ASSERT_TRUE(c.drag_source(7).started);
  for (int i = 0; i < 3; ++i) c.track_drag_velocity(1, 1, 10, 0);
  ASSERT_EQ(c.pan_fast, 1);
  int slow_calls = 0;
  for (int i = 0; i < 200 && c.pan_fast == 1; ++i) {
    c.track_drag_velocity(1, 1, 0, 0);
    const float s = std::hypot(c.pan_speed.x, c.pan_speed.y);
    // Counted after the call, so the call that ends fast panning is included. 0.16 s is 9.6 frames
    // of 1/60 s, so the tenth slow call is the first to reach it.
    if (s < 42.0f) ++slow_calls;
  }
  EXPECT_EQ(c.pan_fast, 0);
  EXPECT_EQ(slow_calls, 10) << "0.16 s of frames below 42 px/s";
}

TEST(PanVelocity, IgnoredWithoutARunningPan) {
  welmo_core::context::Context c = pressed(2);
  // The button is held but drag_source was never called, so no pan is running.
  c.track_drag_velocity(1, 1, 10, 0);
  EXPECT_EQ(c.pan_speed, (welmo_core::input::Vec2{0, 0}));
  EXPECT_EQ(c.pan_axes, (std::array<std::uint8_t, 2>{0, 0}));
  EXPECT_EQ(c.repaint_requested, 0);
}

TEST(Ripple, OriginRadiusAndCorners) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Rectangles and centres are in device pixels, the pointer in logical ones: at scale 2 a pointer
  // at (10, 10) gives the centre (20, 20). From the middle of a 100 by 40 rectangle the farthest
  // corner is hypot(50, 20) = 53.85 away; for 10 by 10 it is only 7.07, so the minimum of 12
  // applies. A radius of 0 in a spawned case means that the check below works it out itself.
  struct Case {
    const char* name;
    Box rect;
    welmo_core::input::Vec2 pointer;
    bool spawned;
    welmo_core::input::Vec2 centre;
    float radius;
  } cases[] = {
      {"pointer inside", {0, 0, 100, 40}, {10, 10}, true, {20, 20}, 0.0f},
      {"pointer outside: centre", {0, 0, 100, 40}, {300, 300}, true, {50, 20}, 53.851648f},
      {"small rectangle: radius at least 12", {0, 0, 10, 10}, {-1, -1}, true, {5, 5}, 12.0f},
      {"zero width", {0, 0, 0, 40}, {10, 10}, false, {}, 0.0f},
      {"not finite", {kNaN, 0, 10, 40}, {10, 10}, false, {}, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    welmo_core::context::Context c = welmo_core::context::Context::make(800, 600, 2.0f);
    frame(c);
    c.node_styles.push_back(context::NodeStyle{});
    c.node_styles.back().corner_radii = {4, 4, 6, 6};
    // Index 0 is the record just pushed, provided that the list was empty after the frame start.
    c.nodes[0].style = 0;
    c.input.pointer_pos = k.pointer;
    c.input.pointer_valid = k.pointer.x >= 0;
    welmo_core::context::Response r;
    r.rect = k.rect;
    r.node = 0;
    c.spawn_ripple(r, 0x80FFFFFFu, 0.4f);
    const welmo_core::ripple::RippleSlot& s = c.ripples.slots[0];
    EXPECT_EQ(s.active != 0, k.spawned);
    // Without a spawn the slot holds nothing to compare.
    if (!k.spawned) continue;
    EXPECT_FLOAT_EQ(s.center[0], k.centre.x);
    EXPECT_FLOAT_EQ(s.center[1], k.centre.y);
    if (k.radius > 0.0f) {
      EXPECT_NEAR(s.max_radius, k.radius, 1e-3);
    } else {
      // Farthest corner from the press: (100, 40) from (20, 20).
      EXPECT_NEAR(s.max_radius, std::hypot(80.0f, 20.0f), 1e-3);
    }
    EXPECT_EQ(s.radii[0], 8.0f) << "corner radii scale with the DPI";
    EXPECT_EQ(s.radii[2], 12.0f);
    EXPECT_EQ(s.color, 0x80FFFFFFu);
    EXPECT_FLOAT_EQ(s.duration, 0.4f);
  }
}

}  // namespace pan_test
