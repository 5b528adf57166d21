/*
 * Checks the arithmetic that turns a slider position between 0 and 1 into a value and back, with
 * no widget involved. Bounds are ordered first; log_scale and position_of then map between
 * position and value, and clamp_and_snap brings a result onto the step grid. The wheel and key
 * functions combine these, so their expected numbers follow from the mapping and snapping cases
 * before them.
 */
#include "welmo-widgets/basic/slider_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace slider_scale_test {

namespace ss = welmo_widgets::basic::slider_scale;
using ss::Scale;
using ss::SliderBounds;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SliderScale, BoundsAreOrdered) {
  const SliderBounds b = SliderBounds::order(500, 0);
  EXPECT_EQ(b.lo, 0.0f);
  EXPECT_EQ(b.hi, 500.0f);
  // Equal bounds report a tiny range instead of 0, so a division by it stays finite.
  EXPECT_FLOAT_EQ(SliderBounds::order(3, 3).range(), 1e-5f);
  // Ordering does not filter a NaN: it ends up as the high bound.
  const SliderBounds n = SliderBounds::order(kNaN, 7);
  EXPECT_EQ(n.lo, 7.0f);
  EXPECT_TRUE(std::isnan(n.hi));
}

TEST(SliderScale, LinearAndLogarithmicMapping) {
  const struct {
    float t, lo, hi;
    bool log;
    float v;
  } cases[] = {
      {0.5f, 1, 1000, true, 31.622776f},  {0.025f, 1, 1000, true, 1.1885022f}, {0, 0, 1, true, 0},
      {0.025f, 0, 1, true, 0.0011885022f}, {1, 0, 1, true, 1},                  {0.5f, 0, 500, false, 250},
      {-1, 0, 500, false, 0},              {2, 0, 500, false, 500},             {kNaN, 0, 500, false, 0},
      {0.5f, -10, 10, true, 0},  // a scale through 0 is linear
  };
  for (const auto& c : cases) {
    // On a logarithmic scale from 1 to 1000, t = 0.025 gives 1000^0.025 = 1.1885. A low bound of 0
    // has no logarithm, and the 0..1 case fits a start at a thousandth of the high bound, while t
    // = 0 still yields exactly 0.
    EXPECT_FLOAT_EQ(ss::log_scale(c.t, c.lo, c.hi, c.log), c.v) << c.t << " " << c.lo << ".." << c.hi;
    // Positions outside 0..1 are clamped and cannot be recovered, so they skip the way back. NaN
    // fails both comparisons and is skipped too.
    if (c.t >= 0 && c.t <= 1) {
      EXPECT_NEAR(ss::position_of(c.v, c.lo, c.hi, c.log), c.t, 1e-5f) << c.t << " " << c.lo << ".." << c.hi;
    }
  }
}

TEST(SliderScale, TinyLogarithmicScaleFromZeroStaysFiniteAndMonotonic) {
  // This is smaller than the 1e-5 reported for an empty range, so a fixed floor of that size would
  // lie above the whole scale.
  const float hi = 5e-6f;
  float last_v = -1;
  float last_p = -1;
  for (int i = 0; i <= 100; ++i) {
    const float t = static_cast<float>(i) / 100;
    const float v = ss::log_scale(t, 0, hi, true);
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_GE(v, last_v) << t;
    const float p = ss::position_of(v, 0, hi, true);
    EXPECT_GE(p, last_p) << t;
    ASSERT_TRUE(std::isfinite(p));
    last_v = v;
    last_p = p;
  }
  EXPECT_EQ(last_v, hi);
}

TEST(SliderScale, SnappingAndDetents) {
  const SliderBounds b{0, 500};
  EXPECT_EQ(ss::clamp_and_snap(ss::log_scale(0.305f, 0, 500, false), b, 1.0f), 153.0f);  // 152.5 rounds up
  EXPECT_EQ(ss::clamp_and_snap(-3, b, 1.0f), 0.0f);
  EXPECT_EQ(ss::clamp_and_snap(900, b, 1.0f), 500.0f);
  EXPECT_EQ(ss::clamp_and_snap(41.6f, b, 1.0f), 42.0f);
  EXPECT_EQ(ss::clamp_and_snap(41.6f, b, std::nullopt), 41.6f);
  for (float bad : {0.0f, -1.0f, kNaN, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(ss::clamp_and_snap(41.6f, b, bad), 41.6f) << bad;
  }
  // 498 / 7 is 71.1, so the nearest multiple is 71 * 7 = 497.
  EXPECT_EQ(ss::clamp_and_snap(498, b, 7.0f), 497.0f);

  const struct {
    float t;
    unsigned ticks;
    bool shift;
    float out;
  } detents[] = {{0.26f, 5, false, 0.25f}, {0.28f, 5, false, 0.28f}, {0.26f, 5, true, 0.26f},
                 {0.26f, 1, false, 0.26f}, {0.49f, 3, false, 0.5f},   {0.98f, 2, false, 1.0f},
                 {0.97f, 2, false, 0.97f}};
  // Five ticks stand 0.25 apart. 0.26 is 0.01 from one and snaps, 0.28 is 0.03 away and stays, and
  // 0.98 still reaches 1. Shift turns the pull off, and a single tick has no spacing to snap to.
  for (const auto& d : detents) EXPECT_EQ(ss::detent(d.t, d.ticks, d.shift), d.out) << d.t << " " << d.ticks;
}

TEST(SliderScale, WheelAndKeySteps) {
  const Scale lin{{0, 500}, false, std::nullopt};
  // One notch is 0.025 of the scale, 12.5 of 500, and the fine notch a quarter of that, 3.125.
  // With a step of 5 a notch is one step, and its quarter, 1.25, rounds back to 100.
  EXPECT_FLOAT_EQ(ss::wheel_value(lin, 100, 1, false), 112.5f);
  EXPECT_FLOAT_EQ(ss::wheel_value(lin, 100, -1, true), 96.875f);
  EXPECT_EQ(ss::wheel_value(lin, 495, 1, false), 500.0f);
  const Scale stepped{{0, 500}, false, 5.0f};
  EXPECT_EQ(ss::wheel_value(stepped, 100, 1, false), 105.0f);
  EXPECT_EQ(ss::wheel_value(stepped, 100, 1, true), 100.0f) << "a quarter step snaps back";
  const Scale log{{0, 1}, true, std::nullopt};
  EXPECT_FLOAT_EQ(ss::wheel_value(log, 0, 1, false), 0.0011885022f);

  const Scale log1k{{1, 1000}, true, std::nullopt};
  EXPECT_FLOAT_EQ(ss::key_value(log1k, 1, 1, 0.025f), 1.1885022f);
  EXPECT_EQ(ss::key_value(log1k, 1, -1, 0.025f), 1.0f);
  EXPECT_FLOAT_EQ(ss::key_value(lin, 100, 1, 0.05f), 125.0f);
  EXPECT_EQ(ss::key_value(stepped, 100, -1, 0.05f), 95.0f);
  const Scale log_stepped{{1, 1000}, true, 10.0f};
  // The key moves 0.025 along the scale, from 500 to 500 * 1.1885 = 594.25. The grid starts at the
  // low bound, 1, 11, 21 and so on, so the nearest stop is 591.
  EXPECT_EQ(ss::key_value(log_stepped, 500, 1, 0.025f), 591.0f) << "the step only snaps";
}

}  // namespace slider_scale_test
