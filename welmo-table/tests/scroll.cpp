/*
 * Checks the scrolling model: wheel momentum, easing, the rubber band, flings, autoscroll and the
 * scrollbar. Input moves a target position, the displayed position follows it, and pulls past an
 * end go into a separate overscroll. Full frames through mega_table set up the bands and the hover
 * state; after that the tests call scroll_input or scroll_vertical alone, with a fixed time step,
 * so that one step can be computed by hand. Positions are in units of 1/64 px, so a 28 px row is
 * 1792 units.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/table_models.hpp"
#include "welmo-core/context.hpp"
#include "welmo-table/table.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace scroll_test {

using namespace welmo_table::table;
using welmo_table::testing::GeneratedModel;
using welmo_testkit::HarnessOptions;
using welmo_testkit::WidgetHarness;

// A long table (uniform 28-px rows) whose body the pointer hovers; steps of
// the scrolling model are run one by one inside a frame.
class TableScroll : public ::testing::Test {
 protected:
  // Two frames settle the rectangle, and the third lets the table see the pointer placed from it.
  // The scroll range must exceed 100000 units because the autoscroll test starts from there in
  // both directions.
  void SetUp() override {
    frame();
    frame();
    h.hover(100.0f, state.body_top() + 40.0f);
    frame();
    ASSERT_TRUE(state.hovered);
    ASSERT_GT(state.bands.scroll_max_y, 100000);
  }
  MegaTableResponse frame() {
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) { r = mega_table(state, ctx, h.theme(), model, h.engine()); });
    return r;
  }
  // Runs the pointer part of scrolling with the given wheel (units) in a frame.
  void input(std::int64_t wheel_y, bool reduced = false, std::int64_t wheel_x = 0) {
    h.frame([&](welmo_core::context::Context& ctx) {
      ctx.input.scroll_delta_y = wheel_y;
      ctx.input.scroll_delta_x = wheel_x;
      // Set by hand because mega_table does not run in this frame. At 1/120 s a step is half of a
      // 60 Hz frame, the factor 60 / 120 in the expected values.
      state.frame_dt = 1.0f / 120.0f;
      state.scroll_input(ctx, reduced);
    });
  }
  // Advances momentum, easing and the ends by one step without reading new wheel input; it works
  // on whatever target and velocity the test or input() left behind.
  void vertical() {
    h.frame([&](welmo_core::context::Context& ctx) {
      state.frame_dt = 1.0f / 120.0f;
      state.scroll_vertical(ctx, h.theme());
    });
  }

  WidgetHarness h;
  GeneratedModel model{100000};
  MegaTableState state = MegaTableState::make(welmo_table::testing::columns(3), 100000, 28.0);
};

TEST_F(TableScroll, WheelNotchMovesTheTargetAndAddsMomentum) {
  // A wheel delta of -3072 units, 48 px, moves the target down at once by the full amount and
  // leaves a velocity of 0.14 times as much, 430.08.
  input(-3072);
  EXPECT_EQ(state.scroll_y_target, 3072);
  EXPECT_NEAR(state.scroll_velocity_y, 430.08, 1e-9);
  // Momentum: 430.08 x 0.22 x (60 / 120) more, then the decay of e^(-24 dt).
  vertical();
  // 430.08 x 0.22 x 0.5 is 47.3, and the target moves by whole units, hence 47.
  EXPECT_EQ(state.scroll_y_target, 3072 + 47);
  EXPECT_NEAR(state.scroll_velocity_y, 430.08 * std::exp(-24.0 / 120.0), 1e-4);
  // The displayed position follows, never past the target.
  EXPECT_GT(state.scroll_y, 0);
  EXPECT_LE(state.scroll_y, state.scroll_y_target);
  // It comes to rest at the target.
  for (int i = 0; i < 200; ++i) frame();
  // Exact equality holds because small remainders are cut off: the velocity becomes zero and the
  // position snaps to the target, instead of both closing in forever.
  EXPECT_EQ(state.scroll_velocity_y, 0.0);
  EXPECT_EQ(state.scroll_y, state.scroll_y_target);
}

TEST_F(TableScroll, RubberBandAtTheTopSpringsBack) {
  input(3072);
  // The target stays clamped at 0; the pull that cannot be used shows as a negative overscroll.
  EXPECT_EQ(state.scroll_y_target, 0);
  EXPECT_LT(state.overscroll_y, 0.0f);
  EXPECT_GE(state.overscroll_y, -28.0f);
  // However hard the wheel pulls, the band stays within 28 px.
  input(3072LL * 100000);
  EXPECT_GE(state.overscroll_y, -28.0f);
  EXPECT_LT(state.overscroll_y, -26.0f);  // one spring step already taken
  for (int i = 0; i < 240; ++i) frame();
  EXPECT_NEAR(state.overscroll_y, 0.0f, 0.01f);
  // Reduced motion never overshoots.
  input(3072, true);
  EXPECT_EQ(state.overscroll_y, 0.0f);
}

TEST_F(TableScroll, PanReleaseFlings) {
  struct Case {
    double estimate;  // units per second; the content moves against it
    bool reduced;
    double velocity;
  };
  const std::vector<Case> cases = {
      {-300.0 * 64.0, false, 400.0},  // 300 px/s: f = 82.5
      {-300.0 * 64.0, true, 0.0},     // reduced motion: no momentum
      {-10.0 * 64.0, false, 0.0},     // below 12 px/s: no fling
  };
  for (const Case& c : cases) {
    // The state is set as if a pan had been running. No button is down in the next frame, so
    // scroll_input treats it as the release.
    state.pan_active = true;
    state.scroll_velocity_y = 0.0;
    state.fling_y = false;
    state.drag_velocity_y = c.estimate;
    input(0, c.reduced);
    EXPECT_FALSE(state.pan_active);
    EXPECT_NEAR(state.scroll_velocity_y, c.velocity, 1e-9) << c.estimate << " " << c.reduced;
    EXPECT_EQ(state.fling_y, c.velocity != 0.0);
    // The estimate is used up even when no fling follows, so it cannot leak into a later pan.
    EXPECT_EQ(state.drag_velocity_y, 0.0);
  }
}

TEST_F(TableScroll, MomentumIntoTheEndStopsDead) {
  const std::int64_t vmax = state.bands.scroll_max_y;
  state.scroll_y_target = vmax - 100;
  state.scroll_y = vmax - 100;
  // By the wheel test's rule this velocity moves 3000 x 0.22 x 0.5 = 330 units in one step, more
  // than the 100 that are left, so the target is clamped to the end.
  state.scroll_velocity_y = 3000.0;
  state.fling_y = true;
  vertical();
  EXPECT_EQ(state.scroll_y_target, vmax);
  EXPECT_EQ(state.scroll_velocity_y, 0.0);
  EXPECT_FALSE(state.fling_y);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(state.scroll_y, vmax);
}

TEST_F(TableScroll, ReachedEndWithin128Units) {
  const std::int64_t vmax = state.bands.scroll_max_y;
  // The limit of 128 units is 2 px and is inclusive. Target and position are set alike and the
  // velocity is zero, so the step itself does not shift the offset.
  for (const auto& [offset, reached] : std::vector<std::pair<std::int64_t, bool>>{{0, true}, {128, true}, {129, false}}) {
    state.scroll_y = vmax - offset;
    state.scroll_y_target = vmax - offset;
    state.scroll_velocity_y = 0.0;
    MegaTableResponse r;
    h.frame([&](welmo_core::context::Context& ctx) {
      // scroll_vertical adds to the response kept in the state, so it is cleared first; a flag
      // from an earlier frame would otherwise spoil the false case.
      state.response = {};
      state.scroll_vertical(ctx, h.theme());
      r = state.response;
    });
    EXPECT_EQ(r.reached_end, reached) << offset;
  }
}

TEST_F(TableScroll, SmoothingSnapsWithin16Units) {
  state.scroll_y_target = 5000;
  // Exactly 16 units, a quarter pixel, short of the target: the last distance that is jumped. From
  // 1000 the position moves towards the target but does not reach it in one step.
  state.scroll_y = 4984;
  state.scroll_velocity_y = 0.0;
  vertical();
  EXPECT_EQ(state.scroll_y, 5000);
  state.scroll_y = 1000;
  vertical();
  EXPECT_GT(state.scroll_y, 1000 + 16);
  EXPECT_LT(state.scroll_y, 5000);
}

TEST_F(TableScroll, ShiftWheelWithColumnsThatFitScrollsNeither) {
  ASSERT_EQ(state.bands.scroll_max_x, 0);
  h.frame([&](welmo_core::context::Context& ctx) {
    ctx.input.scroll_delta_y = -3072;
    // Shift turns the vertical wheel sideways. With no sideways range the movement is dropped and
    // not handed back to the vertical axis.
    ctx.input.modifiers.shift = 1;
    state.scroll_input(ctx, false);
  });
  EXPECT_EQ(state.scroll_y_target, 0);
  EXPECT_EQ(state.scroll_x_target, 0);
}

TEST_F(TableScroll, MiddleButtonAutoscroll) {
  const float ax = 100.0f;
  const float ay = state.body_top() + 40.0f;
  h.frame([&](welmo_core::context::Context& ctx) {
    // The press starts autoscroll with the pointer's position as its anchor. Shift being held does
    // not prevent it.
    ctx.input.button_pressed[2] = true;
    ctx.input.modifiers.shift = 1;
    state.scroll_input(ctx, false);
  });
  ASSERT_TRUE(state.autoscroll);
  EXPECT_EQ(state.autoscroll_anchor[1], ay);
  struct Case {
    float dx, dy;
    bool moves_y;
  };
  const std::vector<Case> cases = {
      {0.0f, 5.0f, false},   // inside the dead zone
      {0.0f, 40.0f, true},   // down
      {0.0f, -40.0f, true},  // up
      {40.0f, 40.0f, true},  // the columns fit: only vertical
  };
  for (const Case& c : cases) {
    // Autoscroll adds to the target in each step, so every case starts again from the same place.
    state.scroll_y_target = 100000;
    h.hover(ax + c.dx, ay + c.dy);
    h.frame([&](welmo_core::context::Context& ctx) {
      state.frame_dt = 1.0f / 120.0f;
      state.scroll_input(ctx, false);
    });
    const std::int64_t expected =
        c.moves_y ? 100000 + static_cast<std::int64_t>(std::llround(c.dy / 120.0 * 14.0 * 64.0)) : 100000;
    EXPECT_EQ(state.scroll_y_target, expected) << c.dx << "," << c.dy;
  }
  // The table node shows which way it scrolls.
  for (const auto& [dy, cursor] : std::vector<std::pair<float, std::uint8_t>>{{40.0f, 11}, {2.0f, 10}}) {
    // 2 px is still inside the dead zone and shows cursor 10; 40 px down shows cursor 11.
    h.hover(ax, ay + dy);
    frame();
    EXPECT_EQ(h.ctx().nodes[state.table_node].cursor, cursor) << dy;
  }
  // A left press ends it.
  h.frame([&](welmo_core::context::Context& ctx) {
    ctx.input.button_pressed[0] = true;
    state.scroll_input(ctx, false);
  });
  EXPECT_FALSE(state.autoscroll);
}

TEST(TableScrollWide, HorizontalScrollbarDragToTheFarRightShowsTheMaximum) {
  WidgetHarness h;
  GeneratedModel model{50};
  MegaTableState state = MegaTableState::make(welmo_table::testing::columns(20), 50, 28.0);
  auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }); };
  frame();
  frame();
  ASSERT_GT(state.bands.scroll_max_x, 0);
  const ScrollTrack track = state.hscroll_track();
  const float y = state.body_bottom() - 6.0f;
  // 6 px above the body's lower edge is on the horizontal scrollbar. The drag then goes 40 px past
  // the end of the track, which must clamp to the maximum.
  h.press(track.start + 10.0f, y);
  frame();
  EXPECT_TRUE(state.hscroll_drag);
  h.hover(track.start + track.width + 40.0f, y);
  frame();
  // A drag sets position and target together, so the table follows the pointer without easing and
  // does not drift after the release.
  EXPECT_EQ(state.scroll_x, state.bands.scroll_max_x);
  EXPECT_EQ(state.scroll_x_target, state.bands.scroll_max_x);
  h.release(track.start + track.width + 40.0f, y);
  frame();
  EXPECT_FALSE(state.hscroll_drag);
}

TEST(TableScrollFit, AWheelOnATableThatCannotScrollOnlyBounces) {
  WidgetHarness h;
  GeneratedModel model{3};
  MegaTableState state = MegaTableState::make(welmo_table::testing::columns(2), 3, 28.0);
  auto frame = [&] { h.frame([&](welmo_core::context::Context& ctx) { (void)mega_table(state, ctx, h.theme(), model, h.engine()); }); };
  frame();
  frame();
  h.hover(50.0f, state.body_top() + 10.0f);
  h.wheel(0.0f, -1.0f);
  frame();
  EXPECT_EQ(state.scroll_y_target, 0);
  EXPECT_GT(state.overscroll_y, 0.0f);
  EXPECT_EQ(h.ctx().input.scroll_delta_y, 0);  // the table took the wheel
}

}  // namespace scroll_test
