#include "welmo-core/ripple.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace ripple_test {

using welmo_core::ripple::RippleRect;
using welmo_core::ripple::Ripples;
using welmo_math::draw_cmd::DrawCmd;

constexpr float kNoRadii[4] = {0, 0, 0, 0};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Ripples, ThirtyThirdSpawnReplacesSlotsInTurn) {
  Ripples r;
  for (int i = 0; i < 32; ++i) r.spawn(static_cast<float>(i), 0, {}, kNoRadii, 0xFF0000FF, 10, 1);
  r.spawn(100, 0, {}, kNoRadii, 0xFF0000FF, 10, 1);
  EXPECT_EQ(r.slots[0].center[0], 100.0f);
  EXPECT_EQ(r.next_victim, 1u);
  r.spawn(101, 0, {}, kNoRadii, 0xFF0000FF, 10, 1);
  EXPECT_EQ(r.slots[1].center[0], 101.0f);
  EXPECT_EQ(r.slots[2].center[0], 2.0f);
  // A free slot is used before any victim.
  r.slots[7].active = 0;
  r.spawn(107, 0, {}, kNoRadii, 0xFF0000FF, 10, 1);
  EXPECT_EQ(r.slots[7].center[0], 107.0f);
  EXPECT_EQ(r.next_victim, 2u);
}

TEST(Ripples, SpawnCleansItsArguments) {
  Ripples r;
  r.spawn(kNaN, 0, {}, kNoRadii, 0, 10, 1);
  r.spawn(0, 0, {}, kNoRadii, 0, kNaN, 1);
  EXPECT_EQ(r.slots[0].active, 0);
  r.spawn(5, 5, {kNaN, 0, 10, 10}, kNoRadii, 0, 0, 0);
  EXPECT_EQ(r.slots[0].active, 1);
  EXPECT_EQ(r.slots[0].max_radius, 1.0f);
  EXPECT_EQ(r.slots[0].duration, 0.01f);
  EXPECT_EQ(r.slots[0].area.w, 0.0f);
  EXPECT_TRUE(r.update(0.005f));
  EXPECT_TRUE(r.update(kNaN));  // reports only
  EXPECT_FALSE(r.update(0.005f));  // 0.01 s reached
  EXPECT_EQ(r.slots[0].active, 0);
}

TEST(Ripples, PaintEmitsTheRippleCommand) {
  Ripples r;
  const float radii[4] = {4, 4, 4, 4};
  r.spawn(50, 50, {40, 40, 20, 20}, radii, 0x80336699u, 30, 1.0f);
  r.update(0.5f);
  std::vector<DrawCmd> out;
  r.paint({0, 0, 200, 200}, out);
  ASSERT_EQ(out.size(), 1u);
  const DrawCmd& c = out[0];
  // u = 0.5: radius = (1 - 0.125) x 30 = 26.25.
  EXPECT_FLOAT_EQ(c.bounds[0], 50 - 26.25f);
  EXPECT_FLOAT_EQ(c.bounds[3], 50 + 26.25f);
  // The clip is the widget's rectangle inside the clip.
  EXPECT_EQ(c.clip[0], 40.0f);
  EXPECT_EQ(c.clip[2], 60.0f);
  EXPECT_EQ(c.shape[0], 4.0f);
  EXPECT_EQ(c.flags, 0x2042u);
  // f1 = 0.45 x 0.25 -> k = 29, alpha = (29 x 0x80 + 128) >> 8 = 15.
  EXPECT_EQ(c.colour, 0x0F336699u);
  EXPECT_EQ(c.colour2, 0x00336699u);
  // f2 = 0.65 x 0.25 -> k = 42, alpha = (42 x 128 + 128) >> 8 = 21.
  EXPECT_EQ(c.value3, 0x15336699u);
  EXPECT_EQ(c.extra[0], 1.25f);
  EXPECT_EQ(c.extra[3], 1.0f);
}

TEST(Ripples, PaintSkipsWhatTheClipHides) {
  Ripples r;
  r.spawn(500, 500, {480, 480, 40, 40}, kNoRadii, 0xFFFFFFFFu, 10, 1);  // widget outside the clip
  r.spawn(10, 10, {}, kNoRadii, 0xFFFFFFFFu, 0, 1);                    // no area: clipped to the clip only
  std::vector<DrawCmd> out;
  r.paint({0, 0, 100, 100}, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].shape[0], 1.0f);  // no radii: the circle's own radius
  r.paint({0, 0, 0, 100}, out);
  r.paint({kNaN, 0, 10, 10}, out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace ripple_test
