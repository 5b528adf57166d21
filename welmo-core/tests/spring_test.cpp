#include "welmo-core/spring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace spring_test {

using welmo_core::spring::Spring;
using welmo_core::spring::SpringAnimations;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Spring moving(float zeta, float omega = 20.0f) { return Spring{0.0f, 1.0f, 0.0f, omega, zeta, 0}; }

// Steps at 60 Hz until the spring settles; returns the number of steps, the
// minimum value seen and whether it overshot the target.
struct SettleRun {
  int steps = 0;
  float max_value = -1e9f;
};
SettleRun settle(Spring& s, int limit = 10000) {
  SettleRun r;
  while (s.step(1.0f / 60) && r.steps < limit) {
    ++r.steps;
    r.max_value = std::max(r.max_value, s.value);
  }
  return r;
}

TEST(Spring, EveryDampingRegimeSettlesOnTheTarget) {
  struct Case {
    float zeta;
    bool overshoots;
  };
  for (const Case c : {Case{1.0f, false}, Case{0.5f, true}, Case{3.0f, false}, Case{kNaN, false},
                       Case{0.01f, true}, Case{50.0f, false}}) {
    SCOPED_TRACE(c.zeta);
    Spring s = moving(c.zeta);
    const SettleRun r = settle(s);
    EXPECT_LT(r.steps, 10000);
    EXPECT_EQ(s.settled, 1);
    EXPECT_EQ(s.value, 1.0f);
    EXPECT_EQ(s.velocity, 0.0f);
    EXPECT_EQ(r.max_value > 1.0f, c.overshoots);
  }
}

TEST(Spring, CriticallyDampedStepMatchesTheClosedForm) {
  Spring s = moving(1.0f, 10.0f);
  ASSERT_TRUE(s.step(0.1f));
  // d(t) = (d0 + (v0 + w d0) t) e^{-wt} with d0 = -1, v0 = 0.
  const float e = std::exp(-1.0f);
  EXPECT_NEAR(s.value - 1.0f, -(1.0f + 1.0f) * e, 1e-6f);
  EXPECT_NEAR(s.velocity, -100.0f * 0.1f * e * -1.0f, 1e-5f);
}

TEST(Spring, InvalidTimeStepsLeaveTheSpringAlone) {
  for (float dt : {0.0f, -0.5f, kNaN, kInf}) {
    SCOPED_TRACE(dt);
    Spring s = moving(1.0f);
    const Spring before = s;
    EXPECT_TRUE(s.step(dt));
    EXPECT_EQ(s.value, before.value);
    EXPECT_EQ(s.velocity, before.velocity);
    EXPECT_EQ(s.settled, 0);
  }
  Spring settled{3.0f, 3.0f, 0, 42, 1, 1};
  EXPECT_FALSE(settled.step(0.1f));
}

TEST(Spring, LongFramesStepAsAQuarterSecond) {
  Spring a = moving(0.5f, 5.0f);
  Spring b = a;
  a.step(2.0f);
  b.step(0.25f);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.velocity, b.velocity);
}

TEST(Spring, NonFiniteStateSnapsToTheTarget) {
  Spring nan_value{kNaN, 4.0f, 1.0f, 42, 1, 0};
  EXPECT_FALSE(nan_value.step(0.016f));
  EXPECT_EQ(nan_value.value, 4.0f);
  EXPECT_EQ(nan_value.settled, 1);

  Spring nan_target{2.0f, kNaN, 0.0f, 42, 1, 0};
  EXPECT_FALSE(nan_target.step(0.016f));
  EXPECT_EQ(nan_target.target, 0.0f);
  EXPECT_EQ(nan_target.value, 0.0f);

  // A NaN omega steps like omega 42.
  Spring a = moving(1.0f, kNaN);
  Spring b = moving(1.0f, 42.0f);
  a.step(0.01f);
  b.step(0.01f);
  EXPECT_EQ(a.value, b.value);
}

TEST(SpringAnimations, NewSpringStartsSettledAtItsTarget) {
  SpringAnimations springs;
  EXPECT_EQ(springs.animate(7, 0, 10.0f, 30, 1), 10.0f);
  EXPECT_EQ(springs.first_active(), nullptr);
  EXPECT_FALSE(springs.step_all(0.016f));
  // Motion starts when the target moves.
  EXPECT_EQ(springs.animate(7, 0, 20.0f, 30, 1), 10.0f);
  ASSERT_NE(springs.first_active(), nullptr);
  EXPECT_TRUE(springs.step_all(0.016f));
  const float v = springs.animate(7, 0, 20.0f, 30, 1);
  EXPECT_GT(v, 10.0f);
  EXPECT_LT(v, 20.0f);
  // Channels are separate springs.
  EXPECT_EQ(springs.animate(7, 1, -1.0f, 30, 1), -1.0f);
  EXPECT_EQ(springs.anims.size(), 2u);
}

TEST(SpringAnimations, TinyTargetMovesKeepASettledSpringSettled) {
  SpringAnimations springs;
  springs.animate(1, 0, 100.0f, 30, 1);
  springs.animate(1, 0, 100.0f + 100.0f * 0.9e-5f, 30, 1);  // below (|t| + 1) x 1e-5
  EXPECT_EQ(springs.first_active(), nullptr);
  springs.animate(1, 0, 100.1f, 30, 1);
  EXPECT_NE(springs.first_active(), nullptr);
}

TEST(SpringAnimations, HighOmegaJumpsAndParametersAreCleaned) {
  SpringAnimations springs;
  springs.animate(1, 0, 0.0f, 30, 1);
  EXPECT_EQ(springs.animate(1, 0, 50.0f, 500, 1), 50.0f);
  const Spring& s = springs.anims[0].spring;
  EXPECT_EQ(s.settled, 1);
  EXPECT_EQ(s.target, 50.0f);
  springs.animate(1, 0, 60.0f, kNaN, 99);
  EXPECT_EQ(s.omega, 42.0f);
  EXPECT_EQ(s.zeta, 10.0f);
  springs.animate(1, 0, 60.0f, -3, kNaN);
  EXPECT_EQ(s.omega, 0.1f);
  EXPECT_EQ(s.zeta, 1.0f);
  // A non-finite target changes nothing but the parameters.
  const float before = s.target;
  springs.animate(1, 0, kNaN, 30, 1);
  EXPECT_EQ(s.target, before);
}

// Under reduced motion a spring is at its target the frame it is asked to
// go there, whatever its constants, and an impulse moves nothing.
TEST(SpringAnimations, ReducedMotionSettlesAtOnce) {
  SpringAnimations springs;
  springs.animate(1, 0, 0.0f, 120, 1);
  springs.reduced_motion = true;
  EXPECT_EQ(springs.animate(1, 0, 50.0f, 120, 1), 50.0f);
  EXPECT_EQ(springs.animate(2, 0, 8.0f, 30, 0.5f), 8.0f);
  EXPECT_EQ(springs.first_active(), nullptr);
  springs.add_velocity(1, 0, 5.0f, 30, 1);
  EXPECT_EQ(springs.anims[0].spring.velocity, 0.0f);
  EXPECT_EQ(springs.first_active(), nullptr);
  // Without it the same spring takes its frames.
  springs.reduced_motion = false;
  EXPECT_EQ(springs.animate(1, 0, 0.0f, 120, 1), 50.0f);
  int frames = 0;
  while (springs.step_all(1.0f / 120.0f)) ++frames;
  EXPECT_GT(frames, 1);
}

TEST(SpringAnimations, VelocityImpulses) {
  SpringAnimations springs;
  springs.add_velocity(3, 0, 0.0005f, 30, 1);  // too small to move a new spring
  ASSERT_EQ(springs.anims.size(), 1u);
  EXPECT_EQ(springs.anims[0].spring.velocity, 0.0f);
  EXPECT_EQ(springs.anims[0].spring.settled, 1);
  springs.add_velocity(3, 0, 5.0f, 30, 1);
  EXPECT_EQ(springs.anims[0].spring.velocity, 5.0f);
  EXPECT_EQ(springs.anims[0].spring.settled, 0);
  springs.add_velocity(3, 0, -5.0f, 30, 1);  // cancelled out at the target: snaps
  EXPECT_EQ(springs.anims[0].spring.settled, 1);
  springs.add_velocity(4, 0, 2.0f, 30, 1);
  EXPECT_EQ(springs.anims[1].spring.settled, 0);
}

TEST(SpringAnimations, GcRemovesOldSpringsAndReindexesMovedOnes) {
  SpringAnimations springs;
  for (std::uint64_t id = 1; id <= 5; ++id) {
    springs.frame = id * 100;
    springs.animate(id, 0, static_cast<float>(id), 30, 1);
  }
  // Ages 700, 600, 500, 400, 300: only the spring of frame 100 is older than 600.
  EXPECT_EQ(springs.gc(800, 600), 1u);
  ASSERT_EQ(springs.anims.size(), 4u);
  EXPECT_EQ(springs.gc(1000, 600), 2u);  // ages 800 and 700; 600 is not older than 600
  ASSERT_EQ(springs.anims.size(), 2u);
  for (const auto& e : springs.anims) {
    EXPECT_EQ(springs.index.get(e.key), static_cast<std::uint32_t>(&e - springs.anims.data()));
  }
  springs.frame = 1100;
  EXPECT_EQ(springs.animate(5, 0, 99.0f, 30, 1), 5.0f);  // the moved entry is still found
  EXPECT_EQ(springs.animate(4, 0, 4.0f, 30, 1), 4.0f);
  EXPECT_EQ(springs.anims.size(), 2u);
  EXPECT_EQ(springs.gc(100, 0), 0u);  // a last use in the future counts as age 0
}

}  // namespace spring_test
