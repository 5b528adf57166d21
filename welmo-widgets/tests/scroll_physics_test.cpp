/*
 * Checks the spring record behind overscroll and the per-axis scrolling built on it, by calling
 * the functions directly with made-up frames and comparing numbers worked out by hand. A record is
 * first displaced with scroll_rubber_band, then stepped until it reports settled at 0. An axis
 * takes input through wheel_step, drag_step or pan_step, which move the offset and fill the
 * velocity, overscroll and band that relax, release and pan_end work on afterwards. Positive input
 * lowers the offset throughout. Loops that wait for rest carry an iteration cap, so a motion that
 * does not end fails an expectation instead of hanging the run.
 */
#include "welmo-widgets/basic/scroll_physics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scroll_physics_test {

using welmo_widgets::basic::scroll_physics::AxisFrame;
using welmo_widgets::basic::scroll_physics::ScrollAxis;
using welmo_widgets::basic::scroll_physics::ScrollPhysics;
namespace sp = welmo_widgets::basic::scroll_physics;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The expected values fit range * (1 - 1 / (x * 0.55 / range + 1)) with a range of 140. For x = 50
// that is 50 * 0.55 / 140 = 0.196, then 140 * (1 - 1 / 1.196) = 22.99. The curve is odd in x and
// approaches 140 without passing it, which the 1e9 case pins.
TEST(RubberBand, StretchFlattensTowardsTheRange) {
  const struct {
    float x, value;
  } cases[] = {{10, 5.29f}, {50, 22.99f}, {220, 64.90f}, {-220, -64.90f}, {1e9f, 140.0f}};
  for (const auto& c : cases) {
    ScrollPhysics r;
    // Velocity and settled start with leftovers, so the checks below show that the call overwrites
    // the whole motion and not just the value.
    r.velocity = 7;
    r.settled = false;
    sp::scroll_rubber_band(r, c.x);
    EXPECT_NEAR(r.value, c.value, 0.005f) << c.x;
    EXPECT_EQ(r.position, r.value);
    EXPECT_EQ(r.target, r.value);
    EXPECT_EQ(r.velocity, 0.0f);
    EXPECT_TRUE(r.settled);
  }
}

TEST(RubberBand, DegenerateInputsGiveNoStretch) {
  const struct {
    float x, range, stiffness;
  } cases[] = {{0, 140, 0.55f},  {30, 0, 0.55f},    {30, -5, 0.55f},   {30, 140, 0},   {30, 140, -1},
               {30, 140, kInf},  {30, 140, kNaN},   {kNaN, 140, 0.55f}, {kInf, 140, 0.55f}, {30, kInf, 0.55f}};
  for (const auto& c : cases) {
    ScrollPhysics r;
    r.range = c.range;
    r.stiffness = c.stiffness;
    // A non-zero start makes the position check meaningful: a degenerate input has to pull an
    // existing stretch back to 0, not merely leave the record alone.
    r.position = 3;
    r.settled = false;
    sp::scroll_rubber_band(r, c.x);
    EXPECT_EQ(r.value, 0.0f) << c.x << " " << c.range << " " << c.stiffness;
    EXPECT_EQ(r.position, 0.0f);
    EXPECT_TRUE(r.settled);
  }
}

TEST(ScrollPhysicsStep, SettledRecordOnlyShowsItsPositionAndAStretchSpringsBack) {
  ScrollPhysics rest;
  rest.value = 5;  // stale display value
  rest.step(1.0f / 60);
  EXPECT_EQ(rest.value, 0.0f);
  EXPECT_TRUE(rest.settled);

  ScrollPhysics r;
  // scroll_rubber_band leaves the record settled with its target at the stretched position. The
  // next step must notice that it rests away from 0, aim the target at 0 and clear settled, which
  // is how a released stretch starts its return.
  sp::scroll_rubber_band(r, -220);
  r.step(1.0f / 60);
  EXPECT_FALSE(r.settled);
  EXPECT_EQ(r.target, 0.0f);
  EXPECT_GT(r.value, -64.90f);
  EXPECT_LT(r.value, 0.0f);
  for (int i = 0; i < 600 && !r.settled; ++i) {
    r.step(1.0f / 60);
    EXPECT_LE(r.value, 0.0f) << "the default spring is critically damped and never overshoots";
  }
  EXPECT_TRUE(r.settled);
  EXPECT_EQ(r.value, 0.0f);
}

// A valid step would move the target to 0 at once, so comparing the target as well shows that a
// rejected time step does not even begin the return.
TEST(ScrollPhysicsStep, InvalidTimeStepsLeaveTheRecordUnchanged) {
  for (float dt : {0.0f, -0.1f, kNaN, kInf}) {
    ScrollPhysics r;
    sp::scroll_rubber_band(r, 50);
    const ScrollPhysics before = r;
    r.step(dt);
    EXPECT_EQ(r.value, before.value) << dt;
    EXPECT_EQ(r.position, before.position);
    EXPECT_EQ(r.target, before.target);
    EXPECT_EQ(r.settled, before.settled);
  }
}

// Builds a displaced record with a chosen damping ratio and frequency. An input of 100 gives 140 *
// (1 - 1 / 1.393), so the motion starts at about 39.5 and not at 100.
ScrollPhysics stretched(float zeta, float omega = 20) {
  ScrollPhysics r;
  r.zeta = zeta;
  r.omega = omega;
  sp::scroll_rubber_band(r, 100);
  return r;
}

TEST(ScrollPhysicsStep, LongFramesAreSteppedAsAQuarterSecond) {
  // The soft, under-damped spring is still well away from rest after a quarter second, so the
  // exact equality compares two moving records and not two that have both reached 0.
  ScrollPhysics a = stretched(0.5f, 5);
  ScrollPhysics b = a;
  a.step(1.0f);
  b.step(0.25f);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.velocity, b.velocity);
}

// The lowest position a stretch of +100 reaches on its way back.
float lowest(ScrollPhysics r) {
  float low = r.position;
  // The record arrives settled from scroll_rubber_band, so the flag is ignored until one step has
  // run; without the i > 0 test the loop would end before the spring moved.
  for (int i = 0; i < 2000 && !(i > 0 && r.settled); ++i) {
    r.step(1.0f / 120);
    low = std::fmin(low, r.position);
  }
  EXPECT_TRUE(r.settled);
  return low;
}

TEST(ScrollPhysicsStep, DampingRegimes) {
  // With zeta 0.5 the first overshoot is exp(-pi * 0.5 / sqrt(0.75)), about 16 percent of 39.5, so
  // the record dips to roughly -6.4 and clears the -1 limit with room to spare.
  EXPECT_LT(lowest(stretched(0.5f)), -1.0f) << "under-damped overshoots 0";
  EXPECT_GE(lowest(stretched(1.0f)), 0.0f);
  EXPECT_GE(lowest(stretched(3.0f)), 0.0f);

  // Over-damped returns more slowly than critical; a NaN zeta is critical.
  ScrollPhysics crit = stretched(1.0f);
  ScrollPhysics over = stretched(3.0f);
  ScrollPhysics nan = stretched(kNaN);
  for (int i = 0; i < 6; ++i) {
    crit.step(1.0f / 60);
    over.step(1.0f / 60);
    nan.step(1.0f / 60);
  }
  EXPECT_GT(over.position, crit.position);
  EXPECT_EQ(nan.position, crit.position);
  EXPECT_EQ(nan.velocity, crit.velocity);

  // An omega of 0 would give no restoring force, so it has to step exactly as 0.1 does.
  ScrollPhysics zero = stretched(1.0f, 0);
  ScrollPhysics tenth = stretched(1.0f, 0.1f);
  zero.step(0.1f);
  tenth.step(0.1f);
  EXPECT_EQ(zero.position, tenth.position);
  EXPECT_LT(zero.position, 100.0f);
}

TEST(ScrollPhysicsStep, NonFiniteStateIsRepaired) {
  ScrollPhysics r;
  r.position = kNaN;
  r.target = kInf;
  // The record claims to be settled, so the repair must also cover the path that just shows the
  // position; otherwise the NaN would reach the displayed value.
  r.settled = true;
  r.step(1.0f / 60);
  EXPECT_EQ(r.value, 0.0f);
  EXPECT_TRUE(r.settled);

  ScrollPhysics v = stretched(1.0f);
  v.velocity = kNaN;
  v.step(1.0f / 60);
  EXPECT_TRUE(std::isfinite(v.value));
  EXPECT_LT(v.value, 100.0f);
}

// Describes one frame for an axis that can scroll from 0 to max_offset. Fields not set here keep
// their defaults, and tests change viewport_valid, reduced_motion or touch_pan on the returned
// copy.
AxisFrame frame(float max_offset, float dt = 1.0f / 60) {
  AxisFrame f;
  f.max_offset = max_offset;
  f.dt = dt;
  return f;
}

TEST(ScrollAxis, AWheelStepMovesAThirdAtOnceAndTheRestThroughItsVelocity) {
  for (float dt : {1.0f / 60, 1.0f / 120}) {
    ScrollAxis a;
    a.offset = 1000;
    sp::wheel_step(a, 48, frame(4000, dt));
    // A delta of 48 moves 48 * 0.35 = 16.8 at once and adds 48 * 4.2 = 201.6 to the velocity. That
    // velocity already moves the offset in the same frame and decays by exp(-6.5 * dt) afterwards.
    EXPECT_NEAR(1000 - a.offset, 16.8f + 201.6f * dt, 1e-3f) << dt;
    EXPECT_NEAR(a.velocity, 201.6f * std::exp(-6.5f * dt), 1e-3f);
    for (int i = 0; i < 2000 && a.velocity != 0; ++i) sp::wheel_step(a, 0, frame(4000, dt));
    EXPECT_EQ(a.velocity, 0.0f);
    // Moving before decaying makes the total depend slightly on the frame time: 16.8 + 3.36 / (1 -
    // 0.897) is about 49.5 at 60 frames a second, less the small tail cut off when the velocity is
    // set to 0.
    EXPECT_NEAR(1000 - a.offset, dt > 0.01f ? 49.4f : 48.6f, 0.1f) << dt;
  }
}

TEST(ScrollAxis, QuickStepsAddTheirImpulsesAndNewInputEndsAFling) {
  ScrollAxis a;
  a.offset = 2000;
  sp::wheel_step(a, 48, frame(4000));
  const float after_one = a.velocity;
  sp::wheel_step(a, 48, frame(4000));
  // The first step leaves about 181. The second gives (181 + 201.6) * 0.897 = 343, a gain of 162,
  // whereas replacing the velocity would give no gain.
  EXPECT_GT(a.velocity, after_one + 150);

  ScrollAxis f;
  f.offset = 2000;
  f.velocity = -3000;
  f.flinging = true;
  sp::wheel_step(f, 10, frame(4000));
  EXPECT_FALSE(f.flinging);
  EXPECT_NEAR(f.velocity, 42 * std::exp(-6.5f / 60), 1e-3f) << "the fling's velocity is dropped";
}

TEST(ScrollAxis, PushingPastTheStartStretches) {
  const float dt = 1.0f / 60;
  // The first frame moves d * (0.35 + 4.2 / 60) = d * 0.42, so d is 71.43: 25 at once and 5
  // through the velocity.
  const float d = 30 / (0.35f + 4.2f * dt);  // lands exactly at -30
  ScrollAxis a;
  sp::wheel_step(a, d, frame(4000, dt));
  EXPECT_EQ(a.offset, 0.0f);
  EXPECT_NEAR(a.overscroll, -30, 1e-3f);
  EXPECT_NEAR(a.band.value, -14.76f, 0.005f);
  // The impulse of 300 is cut to 0.45 of itself past the end, giving 135, and then decays by one
  // frame to about 121.
  EXPECT_NEAR(a.velocity, 4.2f * d * 0.45f * std::exp(-6.5f * dt), 1e-2f);
  EXPECT_NEAR(a.displayed(), -14.76f, 0.005f);

  // Pushing on keeps the accumulator within 220; at the end it is positive.
  for (int i = 0; i < 50; ++i) sp::wheel_step(a, 200, frame(4000, dt));
  EXPECT_EQ(a.overscroll, -220.0f);
  ScrollAxis e;
  e.offset = 4000;
  sp::wheel_step(e, -100, frame(4000, dt));
  EXPECT_EQ(e.offset, 4000.0f);
  EXPECT_GT(e.overscroll, 0.0f);
  EXPECT_GT(e.band.value, 0.0f);

  // Once the input stops the stretch relaxes to 0.
  bool animating = true;
  for (int i = 0; i < 600 && animating; ++i) {
    sp::wheel_step(a, 0, frame(4000, dt));
    // Relaxing follows the frame's input step, and its result says whether another frame is
    // needed. The held case below returns true although the band does not move.
    animating = sp::relax(a, false, frame(4000, dt));
  }
  EXPECT_FALSE(animating);
  EXPECT_EQ(a.band.value, 0.0f);
  EXPECT_EQ(a.overscroll, 0.0f);
  EXPECT_EQ(a.offset, 0.0f);

  // A held drag keeps the stretch where it is.
  ScrollAxis h;
  sp::wheel_step(h, 100, frame(4000, dt));
  const float held = h.band.value;
  EXPECT_TRUE(sp::relax(h, true, frame(4000, dt)));
  EXPECT_EQ(h.band.value, held);
}

TEST(ScrollAxis, AnInvalidViewportHasNoUpperBoundAndNoStretch) {
  ScrollAxis a;
  a.offset = 10;
  AxisFrame f = frame(0);
  f.viewport_valid = false;
  sp::wheel_step(a, -500, f);
  // The maximum of 0 is ignored while the viewport is invalid, so the offset may grow past it. The
  // lower bound of 0 still holds in the next step.
  EXPECT_GT(a.offset, 10.0f);
  sp::wheel_step(a, 5000, f);
  EXPECT_EQ(a.offset, 0.0f);
  EXPECT_EQ(a.overscroll, 0.0f);
  EXPECT_EQ(a.band.value, 0.0f);
}

TEST(ScrollAxis, ReducedMotionJumpsAndNeverStretchesOrFlings) {
  AxisFrame f = frame(1000);
  f.reduced_motion = true;
  ScrollAxis a;
  a.offset = 500;
  a.velocity = 300;
  a.band.value = 4;
  sp::wheel_step(a, 48, f);
  // The full 48 is applied in one frame, without the split into a jump and a velocity. The old
  // velocity and stretch are cleared as well, so motion begun earlier does not carry on.
  EXPECT_EQ(a.offset, 452.0f);
  EXPECT_EQ(a.velocity, 0.0f);
  EXPECT_EQ(a.band.value, 0.0f);
  sp::wheel_step(a, 5000, f);
  EXPECT_EQ(a.offset, 0.0f);
  EXPECT_EQ(a.overscroll, 0.0f);

  a.drag_estimate = 3000;
  sp::release(a, true, true);
  EXPECT_EQ(a.velocity, 0.0f);
  EXPECT_FALSE(a.flinging);
  EXPECT_EQ(a.drag_estimate, 0.0f);
  sp::pan_end(a, 3000, true);
  EXPECT_EQ(a.velocity, 0.0f);
}

TEST(ScrollAxis, DragStopsAtTheEndsAndItsReleaseFlings) {
  ScrollAxis a;
  a.offset = 20;
  a.velocity = 99;
  sp::drag_step(a, 50, true, frame(1000));
  EXPECT_EQ(a.offset, 0.0f) << "no overscroll while dragging";
  EXPECT_EQ(a.velocity, 0.0f);
  EXPECT_EQ(a.band.value, 0.0f);
  // The end is reached after 20 of these 60 frames, yet the estimate still comes to -50 * 60 =
  // -3000, so it follows the pointer and not the clamped offset. The release then keeps 0.45 of
  // it, -1350.
  for (int i = 0; i < 60; ++i) sp::drag_step(a, -50, true, frame(1000));
  EXPECT_EQ(a.offset, 1000.0f);
  EXPECT_NEAR(a.drag_estimate, -3000, 1);
  sp::release(a, true, false);
  EXPECT_TRUE(a.flinging);
  EXPECT_NEAR(a.velocity, -1350, 1);
  EXPECT_EQ(a.drag_estimate, 0.0f);

  // The fling decays slowly at speed and stops below 0.5.
  ScrollAxis fl;
  // The start lies far from both ends, so the fling has to end through its decay and not by
  // running into a bound.
  fl.offset = 50000;
  fl.velocity = 1800;
  fl.flinging = true;
  sp::wheel_step(fl, 0, frame(100000));
  EXPECT_NEAR(fl.velocity, 1800 * std::exp(-0.78f / 60), 0.01f);
  for (int i = 0; i < 5000 && fl.flinging; ++i) sp::wheel_step(fl, 0, frame(100000));
  EXPECT_FALSE(fl.flinging);
  EXPECT_EQ(fl.velocity, 0.0f);

  // An axis that does not scroll forgets its estimate; so does one with no room.
  for (bool enabled : {false, true}) {
    ScrollAxis off;
    off.drag_estimate = 500;
    // Each pass has a single reason to forget the estimate: the first is disabled but has 100 of
    // room, the second is enabled with none.
    sp::drag_step(off, 10, enabled, frame(enabled ? 0.0f : 100.0f));
    EXPECT_EQ(off.drag_estimate, 0.0f);
  }
  ScrollAxis slow;
  slow.drag_estimate = 10;
  sp::release(slow, true, false);
  EXPECT_FALSE(slow.flinging);
  EXPECT_EQ(slow.velocity, 0.0f);
}

TEST(ScrollAxis, TouchPanFollowsOneToOneAndItsEndCoasts) {
  AxisFrame f = frame(1000);
  f.touch_pan = true;
  ScrollAxis a;
  a.offset = 500;
  a.velocity = 800;
  a.flinging = true;
  sp::wheel_step(a, 30, f);
  EXPECT_EQ(a.offset, 470.0f);
  EXPECT_EQ(a.velocity, 0.0f);
  EXPECT_FALSE(a.flinging);

  sp::pan_step(a, -40, frame(1000));
  EXPECT_EQ(a.offset, 510.0f);
  sp::pan_step(a, -4000, frame(1000));
  EXPECT_EQ(a.offset, 1000.0f);
  const struct {
    // The end velocity is 0.08 of the pan speed, limited to 600 either way: 1000 gives 80, while
    // -20000 would give -1600 and is held at -600.
    float pan, v;
  } ends[] = {{1000, 80}, {-20000, -600}, {20000, 600}};
  for (const auto& e : ends) {
    ScrollAxis p;
    sp::pan_end(p, e.pan, false);
    EXPECT_FLOAT_EQ(p.velocity, e.v);
    EXPECT_FALSE(p.flinging);
  }
}

TEST(ScrollAxis, SwitchedOffAndBrokenRecords) {
  ScrollAxis a;
  a.offset = 30;
  a.velocity = 5;
  a.flinging = true;
  a.overscroll = -20;
  a.band.value = -9;
  sp::switch_off(a);
  EXPECT_EQ(a.offset, 0.0f);
  EXPECT_EQ(a.velocity, 0.0f);
  EXPECT_FALSE(a.flinging);
  EXPECT_EQ(a.overscroll, 0.0f);
  EXPECT_EQ(a.displayed(), 0.0f);

  for (float range : {1.0f, 0.0f, kNaN}) {
    ScrollAxis b;
    b.band.range = range;
    // An omega of 3 is usable by itself, so its return to 20 shows that a bad range resets the
    // spring along with it. A range of 1 already counts as bad.
    b.band.omega = 3;
    sp::repair(b);
    EXPECT_EQ(b.band.range, 140.0f);
    EXPECT_EQ(b.band.omega, 20.0f);
  }
}

}  // namespace scroll_physics_test
