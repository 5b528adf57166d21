#include "welmo-widgets/docking.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace welmo_widgets::docking;

TEST(DockLayout, ConstructorsHoldTheirValuesInRange) {
  struct Case {
    const char* what;
    DockLayout d;
    float ratio;
    float size;
  };
  const Case cases[] = {
      {"split 0.95", DockLayout::split(0, 0.95f), 0.9f, 0.9f},
      {"split 0.05", DockLayout::split(0, 0.05f), 0.1f, 0.1f},
      {"split 0.56", DockLayout::split(1, 0.56f), 0.56f, 0.56f},
      {"sidebar -5", DockLayout::sidebar(0, -5.0f), 0.28f, 0.0f},
      {"sidebar NaN", DockLayout::sidebar(0, NAN), 0.28f, 0.0f},
      {"sidebar 224", DockLayout::sidebar(0, 224.0f), 0.28f, 224.0f},
  };
  for (const Case& k : cases) {
    EXPECT_FLOAT_EQ(k.d.ratio, k.ratio) << k.what;
    EXPECT_FLOAT_EQ(k.d.size, k.size) << k.what;
    EXPECT_FALSE(k.d.collapsed || k.d.dragging) << k.what;
  }
  EXPECT_FLOAT_EQ(DockLayout::sidebar(0, 224.0f).default_size, 224.0f);
  EXPECT_EQ(DockLayout::sidebar(0, 1).mode, DockMode::FixedLeading);
}

TEST(DockLayout, ProportionalDividerStaysWithinTheMinimums) {
  DockLayout d = DockLayout::split(0, 0.5f);  // minimums 120 / 160
  const RatioBounds b = d.ratio_bounds(300);
  EXPECT_FLOAT_EQ(b.lo, 0.4f);
  EXPECT_NEAR(b.hi, 0.52f, 1e-6);
  d.drag_to(0.5f, -1000, 300, false);
  EXPECT_FLOAT_EQ(d.ratio, 0.4f);
  d.drag_to(0.5f, 1000, 300, false);
  EXPECT_NEAR(d.ratio, 0.52f, 1e-6);
  EXPECT_EQ(d.size, d.ratio);
  // Keys: 48 units of 300 from the low end.
  d.drag_to(0.4f, 0, 300, false);
  d.step_by(12, 300);
  EXPECT_NEAR(d.ratio, 0.44f, 1e-6);
  // No extent yet: nothing moves.
  d.step_by(48, 10);
  EXPECT_FALSE(d.drag_to(0.5f, 100, 20, true));
  EXPECT_NEAR(d.ratio, 0.44f, 1e-6);
}

TEST(DockLayout, ShiftSnapsOnlyWithinTheSnapDistance) {
  DockLayout d = DockLayout::split(0, 0.5f);
  d.min_leading = d.min_trailing = 10;
  struct Case {
    float target;
    bool snap;
    float want;
    bool snapped;
  };
  const Case cases[] = {{0.605f, true, 0.618f, true}, {0.630f, true, 0.618f, true}, {0.640f, true, 0.640f, false},
                        {0.610f, false, 0.610f, false}, {0.26f, true, 0.25f, true}};
  for (const Case& k : cases) {
    EXPECT_EQ(d.drag_to(0.5f, (k.target - 0.5f) * 1000, 1000, k.snap), k.snapped) << k.target;
    EXPECT_NEAR(d.ratio, k.want, 1e-5) << k.target;
  }
}

TEST(DockLayout, FixedPanesKeepTheOtherPanesMinimumAndTheDivider) {
  DockLayout side = DockLayout::sidebar(0, 300);  // minimums 160 / 160
  side.drag_to(300, 500, 800, false);
  EXPECT_FLOAT_EQ(side.size, 800 - 4 - 160);
  side.drag_to(300, -500, 800, false);
  EXPECT_FLOAT_EQ(side.size, 160);

  DockLayout trail = side;
  trail.mode = DockMode::FixedTrailing;
  trail.drag_to(300, 100, 800, false);  // dragging right shrinks the trailing pane
  EXPECT_FLOAT_EQ(trail.size, 200);
  trail.step_by(12, 800);
  EXPECT_FLOAT_EQ(trail.size, 188);

  // Before the area has an extent a fixed pane is only raised to its minimum.
  side.size = 50;
  EXPECT_FLOAT_EQ(side.leading_size(0, 1).value, 160);
  side.size = 5000;
  EXPECT_FLOAT_EQ(side.leading_size(800, 1).value, 636);
}

TEST(DockLayout, CollapseAndRestore) {
  DockLayout d = DockLayout::split(0, 0.3f);
  EXPECT_NEAR(d.leading_size(1000, 1).value, 0.3f, 1e-6);
  EXPECT_NEAR(d.trailing_size(1000, 1).value, 0.7f, 1e-6);
  d.collapsed = true;
  EXPECT_NEAR(d.leading_size(1000, 0.5f).value, 0.65f, 1e-6) << "the leading pane grows as the trailing one closes";
  const PaneSize gone = d.trailing_size(1000, 0.01f);
  EXPECT_TRUE(gone.fixed);
  EXPECT_EQ(gone.value, 0.0f);
  EXPECT_EQ(d.leading_size(1000, 0.01f).value, 1.0f);

  d.drag_to(0.3f, 300, 1000, false);
  d.dragging = true;
  d.restore_defaults();
  EXPECT_FLOAT_EQ(d.ratio, 0.5f);
  EXPECT_FALSE(d.dragging);
  DockLayout s = DockLayout::sidebar(0, 224);
  s.size = 400;
  s.restore_defaults();
  EXPECT_FLOAT_EQ(s.size, 224);
}

}  // namespace
