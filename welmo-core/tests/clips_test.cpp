// Per-node clip rectangles: the rules a container applies to what lies
// inside it, explicit clips, and the shortcut taken while nothing clips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "frame_nodes.hpp"
#include "welmo-core/input.hpp"
#include "welmo-layout/types.hpp"
#include "welmo-core/context.hpp"

namespace clips_test {

using namespace welmo_core;
using welmo_core::testing::add_node;
using welmo_core::testing::Box;
using welmo_core::testing::NodeOptions;
using welmo_layout::style::Overflow;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Boxes are x, y, width and height. This one equals the surface the rule tests pass to
// compute_clips, so it is what a node gets when nothing above it cuts.
constexpr Box kScreen{0, 0, 200, 100};
constexpr Box kEmpty{0, 0, 0, 0};

// The ways a container can be made to clip: by overflow on one or both axes, or by a scroll switch
// with the overflow left at its default.
enum class Clips { None, HiddenX, HiddenY, HiddenBoth, ScrollY, ScrollSwitchX, ScrollSwitchY };

// Sets only the fields its kind names and leaves the rest at their defaults, so a result can be
// put down to that one setting. The explicit clip is independent of the kind and may be combined
// with it.
NodeOptions with(Clips c, std::optional<Box> explicit_clip = std::nullopt) {
  NodeOptions o;
  switch (c) {
    case Clips::None: break;
    case Clips::HiddenX: o.style.overflow_x = Overflow::Hidden; break;
    case Clips::HiddenY: o.style.overflow_y = Overflow::Hidden; break;
    case Clips::HiddenBoth: o.style.overflow_x = o.style.overflow_y = Overflow::Hidden; break;
    case Clips::ScrollY: o.style.overflow_y = Overflow::Scroll; break;
    case Clips::ScrollSwitchX: o.style.scroll_x = 1; break;
    case Clips::ScrollSwitchY: o.style.scroll_y = 1; break;
  }
  o.clip = explicit_clip;
  return o;
}

struct Spec {
  // An index into the same list, or kNone for the root. Nodes are added in list order, so a parent
  // stands before its children.
  std::uint32_t parent;
  Box rect;
  Clips clips;
  std::optional<Box> explicit_clip;
};

// The two expected lists run parallel to the nodes. A container's overflow cuts only what it
// passes on: its own entry in clip stays that of its parent, while its entry in child is already
// cut. An explicit clip cuts the node itself as well, so it shows in both.
struct Case {
  const char* name;
  std::vector<Spec> nodes;  // node 0 is the root
  std::vector<Box> clip;    // expected clip_rects
  std::vector<Box> child;   // expected child_clip_rects
};

class ClipRules : public ::testing::TestWithParam<Case> {};

TEST_P(ClipRules, GivesEachNodeItsClipAndWhatItPassesOn) {
  const Case& c = GetParam();
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    const Spec& s = c.nodes[i];
    add_node(ctx, s.parent, 100 + i, s.rect, with(s.clips, s.explicit_clip));
  }
  // Raising the flag also keeps the pass off the shortcut for frames that do not clip, which
  // leaves the child clips unwritten.
  ctx.clips_used = 1;  // some cases clip only through an explicit rectangle given here directly
  ctx.compute_clips(200, 100);
  ASSERT_EQ(ctx.clip_rects.size(), c.nodes.size());
  ASSERT_EQ(ctx.child_clip_rects.size(), c.nodes.size());
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    EXPECT_EQ(ctx.clip_rects[i], c.clip[i]) << "clip of node " << i;
    EXPECT_EQ(ctx.child_clip_rects[i], c.child[i]) << "child clip of node " << i;
  }
  EXPECT_EQ(ctx.clips_used_prev, 1);
}

// A clip on one axis keeps the parent's extent on the other: {10, 10, 50, 50} hidden in x passes
// on {10, 0, 50, 100}. Two clips meet in their overlap: 10 to 60 with 40 to 140 in x, and 10 to 60
// with 0 to 30 in y, give {40, 10, 20, 20}. When they miss each other, the larger start stays and
// the size is 0, as in {100, 70, 0, 0}. A container without area, a NaN one or an explicit clip of
// negative size gives the all-zero box instead, and everything below inherits it.
INSTANTIATE_TEST_SUITE_P(
    Containers, ClipRules,
    ::testing::Values(
        Case{"horizontal_only_overflow",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenX, {}},
              {1, {10, 10, 120, 80}, Clips::None, {}}},
             {kScreen, kScreen, {10, 0, 50, 100}},
             {kScreen, {10, 0, 50, 100}, {10, 0, 50, 100}}},
        Case{"vertical_only_overflow",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenY, {}},
              {1, {10, 10, 120, 80}, Clips::None, {}}},
             {kScreen, kScreen, {0, 10, 200, 50}},
             {kScreen, {0, 10, 200, 50}, {0, 10, 200, 50}}},
        Case{"both_axes_hidden",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenBoth, {}},
              {1, {10, 10, 120, 80}, Clips::None, {}}},
             {kScreen, kScreen, {10, 10, 50, 50}},
             {kScreen, {10, 10, 50, 50}, {10, 10, 50, 50}}},
        Case{"scroll_switch_cuts_both_axes",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::ScrollSwitchX, {}},
              {1, {10, 10, 120, 80}, Clips::None, {}}},
             {kScreen, kScreen, {10, 10, 50, 50}},
             {kScreen, {10, 10, 50, 50}, {10, 10, 50, 50}}},
        Case{"vertical_scroll_switch_cuts_both_axes",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::ScrollSwitchY, {}},
              {1, {10, 10, 120, 80}, Clips::None, {}}},
             {kScreen, kScreen, {10, 10, 50, 50}},
             {kScreen, {10, 10, 50, 50}, {10, 10, 50, 50}}},
        Case{"zero_height_scroll_container_empties_descendants",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 0}, Clips::ScrollY, {}},
              {1, {10, 10, 50, 20}, Clips::None, {}},
              {2, {10, 10, 10, 10}, Clips::None, {}}},
             {kScreen, kScreen, kEmpty, kEmpty},
             {kScreen, kEmpty, kEmpty, kEmpty}},
        Case{"explicit_clip_outside_parent_clip",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenBoth, {}},
              {1, {10, 10, 20, 20}, Clips::None, Box{100, 70, 20, 20}}},
             // No area left: zero size where the two would meet.
             {kScreen, kScreen, {100, 70, 0, 0}},
             {kScreen, {10, 10, 50, 50}, {100, 70, 0, 0}}},
        Case{"explicit_clip_overlapping_parent_clip",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenBoth, {}},
              {1, {10, 10, 20, 20}, Clips::None, Box{40, 0, 100, 30}}},
             {kScreen, kScreen, {40, 10, 20, 20}},
             {kScreen, {10, 10, 50, 50}, {40, 10, 20, 20}}},
        Case{"root_explicit_clip_meets_the_surface",
             {{context::kNone, kScreen, Clips::None, Box{-10, -10, 50, 50}},
              {0, {0, 0, 20, 20}, Clips::None, {}}},
             {{0, 0, 40, 40}, {0, 0, 40, 40}},
             {{0, 0, 40, 40}, {0, 0, 40, 40}}},
        Case{"clip_passes_through_non_clipping_nodes",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {20, 20, 40, 40}, Clips::HiddenBoth, {}},
              {1, {0, 0, 200, 100}, Clips::None, {}},
              {2, {0, 0, 200, 100}, Clips::HiddenY, {}},
              {3, {0, 0, 5, 5}, Clips::None, {}}},
             {kScreen, kScreen, {20, 20, 40, 40}, {20, 20, 40, 40}, {20, 20, 40, 40}},
             {kScreen, {20, 20, 40, 40}, {20, 20, 40, 40}, {20, 20, 40, 40}, {20, 20, 40, 40}}},
        Case{"non_finite_container_empties_descendants",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {kNaN, 0, 50, 50}, Clips::HiddenBoth, {}},
              {1, {0, 0, 5, 5}, Clips::None, {}}},
             {kScreen, kScreen, kEmpty},
             {kScreen, kEmpty, kEmpty}},
        // Plain nodes between clipping ones, each kind in turn, and plain
        // nodes under a clip and back out of it: what a plain node takes is
        // always its own parent's clip, wherever the run before it ended.
        Case{"plain_nodes_between_clipping_ones",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {0, 0, 10, 10}, Clips::None, {}},
              {0, {10, 10, 50, 50}, Clips::HiddenBoth, {}},
              {2, {0, 0, 200, 100}, Clips::None, {}},
              {3, {20, 20, 5, 5}, Clips::None, Box{0, 0, 30, 30}},
              {4, {0, 0, 5, 5}, Clips::None, {}},
              {2, {0, 0, 5, 5}, Clips::None, {}},
              {0, {0, 0, 5, 5}, Clips::None, {}}},
             {kScreen, kScreen, kScreen, {10, 10, 50, 50}, {10, 10, 20, 20}, {10, 10, 20, 20}, {10, 10, 50, 50},
              kScreen},
             {kScreen, kScreen, {10, 10, 50, 50}, {10, 10, 50, 50}, {10, 10, 20, 20}, {10, 10, 20, 20},
              {10, 10, 50, 50}, kScreen}},
        Case{"invalid_explicit_clip_is_empty",
             {{context::kNone, kScreen, Clips::None, {}},
              {0, {0, 0, 20, 20}, Clips::None, Box{0, 0, -5, 10}}},
             {kScreen, kEmpty},
             {kScreen, kEmpty}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Three nodes that never clip.
welmo_core::context::Context plain_frame(float w, float h) {
  // The root fills the surface and the two children have default styles and no explicit clip, so
  // clips_used stays 0 and compute_clips may take its shortcut.
  welmo_core::context::Context ctx = welmo_core::context::Context::make(w, h, 1.0f);
  add_node(ctx, context::kNone, 1, {0, 0, w, h});
  add_node(ctx, 0, 2, {0, 0, 10, 10});
  add_node(ctx, 0, 3, {10, 0, 10, 10});
  return ctx;
}

// A box that no pass over these frames produces. If it is still in the list after compute_clips,
// that entry was not written; if it is gone, the list was refilled.
constexpr Box kMarker{1, 2, 3, 4};

// A parent link rewritten to a node that comes later (or into a loop) is
// followed up the chain instead of read from the parent's finished clip.
TEST(ClipRules, ParentAfterItsChildIsWalkedUpTo) {
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "later parent");
    welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
    add_node(ctx, context::kNone, 100, kScreen);
    add_node(ctx, 0, 101, {20, 20, 100, 10});
    add_node(ctx, 0, 102, {10, 10, 50, 50}, with(Clips::HiddenBoth));
    // Node 1 now hangs under node 2, whose clip is not finished when node 1 is reached in index
    // order. In the loop case node 2 hangs under node 1 in turn, so the walk must also end. Node 2
    // then lies inside its own cut by way of node 1, and its clip is {10, 10, 50, 50} rather than
    // the screen.
    ctx.nodes[1].parent = 2;
    if (loop) ctx.nodes[2].parent = 1;
    ctx.clips_used = 1;
    ctx.compute_clips(200, 100);
    const Box cut{10, 10, 50, 50};
    EXPECT_EQ(ctx.clip_rects[1], cut);
    EXPECT_EQ(ctx.child_clip_rects[1], cut);
    EXPECT_EQ(ctx.clip_rects[2], loop ? cut : kScreen);
    EXPECT_EQ(ctx.child_clip_rects[2], cut);
  }
}

TEST(ClipShortcut, UnchangedSurfaceWithoutClippingNodesRewritesNothing) {
  welmo_core::context::Context ctx = plain_frame(200, 100);
  ASSERT_EQ(ctx.clips_used, 0);
  // The first call has no list to keep and fills one entry per node with the surface. Only the
  // second call, with the same size and node count, can be skipped.
  ctx.compute_clips(200, 100);
  ASSERT_EQ(ctx.clip_rects, (std::vector<Box>(3, kScreen)));
  ctx.clip_rects[2] = kMarker;  // would be overwritten by a refill
  ctx.compute_clips(200, 100);
  EXPECT_EQ(ctx.clip_rects[2], kMarker);
  // The child clips are written only by the pass for clipping frames, which has not run here, so
  // code reading them must not count on one entry per node in a frame that does not clip.
  EXPECT_TRUE(ctx.child_clip_rects.empty());
}

TEST(ClipShortcut, ResizeRefillsWithTheNewSurface) {
  welmo_core::context::Context ctx = plain_frame(200, 100);
  ctx.compute_clips(200, 100);
  // Placed on the last entry, so a call that renewed only the first entry, or kept the list
  // despite the new size, would be caught.
  ctx.clip_rects[2] = kMarker;
  ctx.compute_clips(300, 150);
  EXPECT_EQ(ctx.clip_rects, (std::vector<Box>(3, Box{0, 0, 300, 150})));
}

TEST(ClipShortcut, FirstFrameAfterClippingRefillsAndLeavesChildClips) {
  welmo_core::context::Context ctx = plain_frame(200, 100);
  // The style and the box are changed after the node was created, past the place that raises
  // clips_used, so the flag is set by hand. The box is 5 wide and hidden in x only, hence the
  // child clip {0, 0, 5, 100}.
  ctx.layout.styles.edit(1).overflow_x = Overflow::Hidden;
  ctx.layout.pixel_rect[1] = {0, 0, 5, 5};
  ctx.clips_used = 1;
  ctx.compute_clips(200, 100);
  const std::vector<Box> child_clips = ctx.child_clip_rects;
  ASSERT_EQ(child_clips[1], (Box{0, 0, 5, 100}));

  // Same surface, first entry still the surface, but the last frame clipped.
  ctx.clips_used = 0;
  ctx.clip_rects[2] = kMarker;
  ctx.compute_clips(200, 100);
  EXPECT_EQ(ctx.clip_rects, (std::vector<Box>(3, kScreen)));
  EXPECT_EQ(ctx.child_clip_rects, child_clips);
  EXPECT_EQ(ctx.clips_used_prev, 0);

  // The frame after that takes the shortcut again.
  ctx.clip_rects[2] = kMarker;
  ctx.compute_clips(200, 100);
  EXPECT_EQ(ctx.clip_rects[2], kMarker);
}

TEST(ClipShortcut, ListFollowsTheNodeCount) {
  welmo_core::context::Context ctx = plain_frame(200, 100);
  ctx.compute_clips(200, 100);
  // The surface is unchanged and nothing clips, but the list is one entry short. The node count
  // must therefore be part of the shortcut's test, or the new node would have no clip.
  add_node(ctx, 0, 4, {0, 0, 1, 1});
  ctx.compute_clips(200, 100);
  EXPECT_EQ(ctx.clip_rects.size(), 4u);

  // A clipping frame with fewer nodes than the lists hold shrinks them.
  welmo_core::context::Context small = plain_frame(200, 100);
  small.clips_used = 1;
  small.compute_clips(200, 100);
  // Going from three nodes to two must drop the third entry from both lists, so that their sizes
  // still match the nodes.
  small.nodes.pop_back();
  small.compute_clips(200, 100);
  EXPECT_EQ(small.clip_rects.size(), 2u);
  EXPECT_EQ(small.child_clip_rects.size(), 2u);
}

// The flag is raised while a node is being added, before any clips are computed. A kind of
// clipping that did not raise it would be ignored, because compute_clips would treat the frame as
// one that never clips. Each kind gets its own context, since the flag would otherwise still be 1
// from the one before.
TEST(ClipFlag, NodeCreationRaisesItForHiddenOverflowScrollSwitchesAndPushedClips) {
  welmo_core::context::Context a = plain_frame(200, 100);
  EXPECT_EQ(a.clips_used, 0);
  NodeOptions o;
  o.clip = Box{0, 0, 5, 5};
  add_node(a, 0, 9, {0, 0, 1, 1}, o);
  EXPECT_EQ(a.clips_used, 1);
  a.compute_clips(200, 100);
  // The three plain nodes take indices 0 to 2, so the added one is 3.
  EXPECT_EQ(a.clip_rects[3], (Box{0, 0, 5, 5}));

  welmo_core::context::Context b = plain_frame(200, 100);
  add_node(b, 0, 9, {0, 0, 1, 1}, with(Clips::HiddenY));
  EXPECT_EQ(b.clips_used, 1);

  // A container that scrolls by its switch alone still clips its children.
  welmo_core::context::Context c = plain_frame(200, 100);
  add_node(c, 0, 9, {0, 0, 1, 1}, with(Clips::ScrollSwitchX));
  EXPECT_EQ(c.clips_used, 1);
  welmo_core::context::Context d = plain_frame(200, 100);
  add_node(d, 0, 9, {0, 0, 1, 1}, with(Clips::ScrollSwitchY));
  EXPECT_EQ(d.clips_used, 1);
}

// Kept clip lists against a fresh pass. A screen of scrolling panels is
// built with the widget calls, one frame in its first form and then frames
// in its second; after each frame the lists must be what the whole pass
// gives for that frame, whether or not they were kept.
struct Shape {
  // With the defaults the panels ask for 3 * 40 = 120 of height on a surface 100 high.
  std::size_t panels = 3;
  float panel_height = 40.0f;
  Overflow overflow = Overflow::Scroll;
  std::optional<Box> leaf_clip;  // on the first leaf of the first panel
  // The new surface width and height, sent as an event at the start of each frame built from this
  // shape; when absent, the surface stays as it is.
  std::optional<std::array<float, 2>> resize;
};

// Lets a table row name only the leading values that differ from the defaults, which are repeated
// here and must agree with those of Shape.
Shape shape(std::size_t panels, float panel_height = 40.0f, Overflow overflow = Overflow::Scroll,
            std::optional<Box> leaf_clip = std::nullopt,
            std::optional<std::array<float, 2>> resize = std::nullopt) {
  Shape s;
  s.panels = panels;
  s.panel_height = panel_height;
  s.overflow = overflow;
  s.leaf_clip = leaf_clip;
  s.resize = resize;
  return s;
}

struct KeepCase {
  const char* name;
  Shape first;
  Shape then;
  // Adds a step between the two forms in which a box is changed without a new layout, to check
  // that the kept lists are not reused for it.
  bool solve_forgotten = false;  // the tree's boxes written directly after the first frame
};

class KeptClips : public ::testing::TestWithParam<KeepCase> {};

// Runs one whole frame from begin_frame to end_frame. The context is kept between calls, so clip
// lists from the previous frame are there to be reused, and frames of the same shape repeat the
// same nodes in the same order with the same texts.
void shape_frame(welmo_core::context::Context& ctx, const Shape& s, welmo_layout::types::BuiltinTextSizer& sizer) {
  std::vector<input::InputEvent> events;
  if (s.resize) events.push_back(input::event::Resized{(*s.resize)[0], (*s.resize)[1], 1.0f});
  ctx.begin_frame(events, 1.0f / 60.0f);
  welmo_layout::style::LayoutStyle panel;
  panel.mode = welmo_layout::style::LayoutMode::Column;
  panel.overflow_y = s.overflow;
  panel.height = welmo_layout::style::SizeSpec::px(s.panel_height);
  welmo_core::context::LeafOptions label;
  for (std::size_t p = 0; p < s.panels; ++p) {
    ctx.begin_container({}, welmo_core::context::WidgetKind::Panel, panel, welmo_core::context::kInheritLayer);
    for (std::size_t k = 0; k < 4; ++k) {
      const bool clipped = p == 0 && k == 0 && s.leaf_clip;
      // Pushed for this leaf alone and popped right after it, so its siblings and the later panels
      // stay uncut and the stack is balanced when the frame ends.
      if (clipped) ctx.clip_stack.push_back(*s.leaf_clip);
      // Numbered through all panels, as panel 1 starts at "item 4", so no two leaves of a frame
      // share the text that is passed twice to add_leaf.
      const std::string text = "item " + std::to_string(p * 4 + k);
      ctx.add_leaf(text, text, label, sizer);
      if (clipped) ctx.clip_stack.pop_back();
    }
    ctx.end_container();
  }
  ctx.end_frame(nullptr);
}

// Copies both lists first, because compute_clips writes in place. It then drops the kept state,
// computes again for the same surface and compares. The context is left holding the recomputed
// lists, so a wrong result in one frame is reported there and not carried into the next.
void expect_fresh_clips(welmo_core::context::Context& ctx) {
  const std::vector<Box> clips = ctx.clip_rects;
  const std::vector<Box> child = ctx.child_clip_rects;
  ctx.kept_clips = {};
  ctx.compute_clips(ctx.surface.width, ctx.surface.height);
  EXPECT_EQ(clips, ctx.clip_rects);
  EXPECT_EQ(child, ctx.child_clip_rects);
}

TEST_P(KeptClips, AreThoseTheWholePassGives) {
  const KeepCase& c = GetParam();
  welmo_core::context::Context ctx = welmo_core::context::Context::make(200, 100, 1.0f);
  welmo_layout::types::BuiltinTextSizer sizer;
  shape_frame(ctx, c.first, sizer);
  expect_fresh_clips(ctx);
  if (c.solve_forgotten) {
    // Written past the solve, as its contract allows once it is forgotten.
    ctx.layout.pixel_rect[1] = {0, 0, 10, 10};
    ctx.layout.forget_previous_solve();
    const std::vector<Box> before = ctx.child_clip_rects;
    ctx.compute_clips(ctx.surface.width, ctx.surface.height);
    EXPECT_NE(ctx.child_clip_rects, before);
    expect_fresh_clips(ctx);
  }
  // The first round is the step from the first form to the second, where reuse must give way to
  // the change. The next two repeat the same form, where the lists may be kept and must still be
  // right.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    shape_frame(ctx, c.then, sizer);
    expect_fresh_clips(ctx);
  }
}

// Each row changes one thing the clips depend on: box sizes, node count, overflow, an explicit
// clip, the surface, or boxes written by hand. The steady row and the one where the leaf keeps its
// clip change nothing and cover plain reuse, without and with an explicit clip. When the leaf's
// clip moves from {0, 0, 30, 5} to {5, 5, 30, 5}, tree and styles stay the same, so the pushed
// clip itself has to be compared.
INSTANTIATE_TEST_SUITE_P(
    Frames, KeptClips,
    ::testing::Values(KeepCase{"steady", shape(3), shape(3), false},
                      KeepCase{"panels_grow", shape(3), shape(3, 70.0f), false},
                      KeepCase{"panel_added", shape(3), shape(4), false},
                      KeepCase{"overflow_hidden", shape(3), shape(3, 40.0f, Overflow::Hidden), false},
                      KeepCase{"overflow_visible", shape(3), shape(3, 40.0f, Overflow::Visible), false},
                      KeepCase{"leaf_gains_a_clip", shape(3), shape(3, 40.0f, Overflow::Scroll, Box{0, 0, 30, 5}), false},
                      KeepCase{"leaf_keeps_its_clip", shape(3, 40.0f, Overflow::Scroll, Box{0, 0, 30, 5}),
                               shape(3, 40.0f, Overflow::Scroll, Box{0, 0, 30, 5}), false},
                      KeepCase{"leaf_clip_moves", shape(3, 40.0f, Overflow::Scroll, Box{0, 0, 30, 5}),
                               shape(3, 40.0f, Overflow::Scroll, Box{5, 5, 30, 5}), false},
                      KeepCase{"surface_resized", shape(3),
                               shape(3, 40.0f, Overflow::Scroll, std::nullopt, std::array<float, 2>{120, 30}), false},
                      KeepCase{"boxes_written_after_the_solve", shape(3), shape(3), true}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

}  // namespace clips_test
