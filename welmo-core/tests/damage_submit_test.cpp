/*
 * Checks which window areas are marked for repainting when nodes, ripples, meshes, the pan
 * indicator and glass bridges change, and when nothing does. Except in the last test, a Frames
 * fixture holds a context past its first full repaint; a test alters that context, runs a frame
 * step and compares the resulting bounds. Several cases need a further step, because something
 * that vanished must still damage its last place once before the bounds go empty. The last test
 * builds whole frames through the widget calls instead.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "paint_nodes.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/types.hpp"

namespace damage_submit_test {

using namespace welmo_core;
using namespace welmo_core::paint_test;
using welmo_core::damage::DamageRect;

constexpr std::uint32_t kW = 400, kH = 300;

struct Engine final : welmo_layout::text_sizer::TextEngine {
  welmo_layout::text_sizer::TextMetrics measure(std::string_view, welmo_layout::text_sizer::FontId, float, bool, float) override { return {}; }
  void layout_aligned(std::string_view, const welmo_layout::text_sizer::TextRun&, std::uint8_t,
                      std::vector<welmo_math::draw_cmd::DrawCmd>&) override {}
};

// The frame's two damage phases, as the frame end runs them.
struct Frames {
  // One context lives across all steps of a test, since damage comes from comparing a frame with
  // what the previous one left behind.
  welmo_core::context::Context ctx = welmo_core::context::Context::make(kW, kH, 1.0f);
  bool busy = false;

  Frames() {
    // Creation order matters: tests refer to the root as node 0 and the filled child as node 1.
    const auto root = add_node(ctx, context::kNone, 1, {0, 0, 400, 300});
    const auto n = add_node(ctx, root, 2, {10, 10, 50, 20});
    ctx.nodes[n].fill_colour = 0xFF00FF00u;
    step();  // the first update repaints the whole window
  }
  // Commands are rebuilt before damage is submitted. The activity flags and the event mark are
  // reset afterwards, so a flag set by a test lasts for one step and must be set again to persist.
  void step(welmo_layout::text_sizer::TextEngine* engine = nullptr) {
    ctx.display_list.clear();
    ctx.relocate_commands(kW, kH);
    busy = ctx.submit_damage(engine, kW, kH);
    ctx.springs_animating = ctx.ripples_animating = ctx.repaint_requested = 0;
    ctx.input.had_events = false;
  }
  [[nodiscard]] DamageRect bounds() const { return ctx.damage.bounds; }
};

TEST(DamageSubmit, IdleFrameDamagesNothingAndCountsAsQuiet) {
  Frames f;
  f.step();
  EXPECT_TRUE(f.bounds().empty());
  EXPECT_TRUE(f.ctx.damage.rects.empty());
  EXPECT_FALSE(f.busy);
  const auto quiet = f.ctx.quiet_frames;
  f.step();
  EXPECT_EQ(f.ctx.quiet_frames, quiet + 1);
  // A repaint request ends the run of quiet frames even though no pixels changed, so the count
  // returns to zero while the bounds stay empty.
  f.ctx.repaint_requested = 1;
  f.step();
  EXPECT_EQ(f.ctx.quiet_frames, 0u);
  EXPECT_TRUE(f.bounds().empty());
}

TEST(DamageSubmit, BusyFollowsTransientActivity) {
  struct Case {
    const char* name;
    std::uint8_t ripples, springs;
    bool trail;
    bool busy;
  } cases[] = {
      {"ripples animating", 1, 0, false, true},
      {"springs only", 0, 1, false, false},
      {"a ripple's last area to clear", 0, 0, true, true},
      {"nothing", 0, 0, false, false},
  };
  // Each case gets a new fixture so that no ripple area or flag carries over. Springs alone do not
  // make the frame busy, whereas a leftover ripple rectangle does, even with no ripple running.
  for (const auto& k : cases) {
    Frames f;
    f.ctx.ripples_animating = k.ripples;
    f.ctx.springs_animating = k.springs;
    if (k.trail) f.ctx.ripple_prev_rects[3] = {5, 5, 10, 10};
    f.busy = f.ctx.submit_damage(nullptr, kW, kH);
    EXPECT_EQ(f.busy, k.busy) << k.name;
  }
}

TEST(DamageSubmit, FinishedRippleClearsItsAreaOnce) {
  Frames f;
  const float radii[4] = {0, 0, 0, 0};
  // Centre 100,100 with radius 20 gives the expected square from 80 to 120 on both axes.
  f.ctx.ripples.spawn(100, 100, {}, radii, 0xFFFFFFFFu, 20, 0.3f);
  f.step();
  EXPECT_TRUE(f.busy);
  EXPECT_EQ(f.bounds(), (DamageRect{80, 80, 120, 120}));
  // One second exceeds the 0.3 passed at spawn, so the ripple is over before the next step. That
  // step still damages the stored area and zeroes its width, which lets the following one be idle.
  f.ctx.ripples.update(1.0f);  // finished
  f.step();
  EXPECT_TRUE(f.busy);
  EXPECT_EQ(f.bounds(), (DamageRect{80, 80, 120, 120}));
  EXPECT_EQ(f.ctx.ripple_prev_rects[0].w, 0.0f);
  f.step();
  EXPECT_FALSE(f.busy);
  EXPECT_TRUE(f.bounds().empty());
}

void set_mesh(welmo_core::context::Context& ctx, float x) {
  auto& m = ctx.meshes;
  m.clear();
  m.mesh_vertices = {{x, 10}, {x + 40, 10}, {x, 50}};
  m.mesh_indices = {0, 1, 2};
  welmo_math::mesh::MeshItem item;
  item.vertex_count = 3;
  item.index_count = 3;
  // The clip holds corner coordinates, not a size: x = 200 gives 200,10 to 240,50, the same
  // numbers as the expected damage.
  item.clip[0] = x;
  item.clip[1] = 10;
  item.clip[2] = x + 40;
  item.clip[3] = 50;
  m.meshes.push_back(item);
  // Keeps one layer entry per mesh, pushed together with the item.
  m.mesh_layered.push_back(0);
}

TEST(DamageSubmit, MeshDamagesOnlyWhenItChanges) {
  Frames f;
  set_mesh(f.ctx, 200);
  f.step();
  EXPECT_EQ(f.bounds(), (DamageRect{200, 10, 240, 50}));
  set_mesh(f.ctx, 200);  // redrawn the same
  f.step();
  EXPECT_TRUE(f.bounds().empty());
  set_mesh(f.ctx, 300);  // moved: old and new places
  f.step();
  // Bounds are a single box around both places: 200 to 240 joined with 300 to 340 gives 200 to
  // 340, gap included.
  EXPECT_EQ(f.bounds(), (DamageRect{200, 10, 340, 50}));
  f.ctx.meshes.clear();  // gone: its last place
  f.step();
  EXPECT_EQ(f.bounds(), (DamageRect{300, 10, 340, 50}));
  f.step();
  EXPECT_TRUE(f.bounds().empty());
}

TEST(DamageSubmit, EndOfAPanClearsTheIndicatorOnce) {
  Frames f;
  f.ctx.pan_active = 1;
  f.ctx.input.button_down[1] = true;
  f.ctx.input.pointer_pos = {150, 100};
  for (int i = 0; i < 30; ++i) f.step();
  // Taken by value, because the step after release resets the context's pan bounds and the old
  // area is still needed for comparison.
  const auto shown = f.ctx.pan_bounds;
  ASSERT_TRUE(display_list::usable(shown));
  f.ctx.input.button_down[1] = false;
  f.ctx.pan_active = 0;
  f.step();
  EXPECT_FALSE(f.bounds().empty());
  EXPECT_LE(f.bounds().x0, static_cast<std::int32_t>(shown[0]));
  EXPECT_GE(f.bounds().x1, static_cast<std::int32_t>(shown[0] + shown[2]));
  EXPECT_EQ(f.ctx.pan_bounds, (display_list::Rect{}));
  f.step();
  EXPECT_TRUE(f.bounds().empty());
}

TEST(DamageSubmit, GlassBridgesDamageWhereTheyWereAndAre) {
  Frames f;
  Engine engine;
  const auto a = add_node(f.ctx, 0, 3, {100, 200, 60, 16});
  // Node a ends at x = 160 and b starts at 164, leaving a gap of 4 for the bridge. Together they
  // span 100 to 224, hence the width of 124 expected below.
  const auto b = add_node(f.ctx, 0, 4, {164, 200, 60, 16});
  display_list::GlassSurface sa;
  sa.id = 30;
  sa.node = a;
  display_list::GlassSurface sb = sa;
  sb.id = 40;
  sb.node = b;
  // Widgets record their surfaces every frame; the frame consumes them.
  f.ctx.glass_surfaces = {sa, sb};
  f.step(&engine);
  EXPECT_TRUE(f.ctx.glass_surfaces.empty());
  // A bridge repaints its area every frame it exists.
  f.ctx.glass_surfaces = {sa, sb};
  f.step(&engine);
  EXPECT_EQ(f.ctx.glass_bridges.size(), 1u);
  EXPECT_EQ(f.ctx.glass_bounds, (display_list::Rect{100, 200, 124, 16}));
  EXPECT_EQ(f.bounds(), (DamageRect{100, 200, 224, 216}));
  // No surfaces are recorded this time, so the damage here is the bridge's former area being
  // cleared; the next step finds nothing left.
  f.step(&engine);
  EXPECT_EQ(f.bounds(), (DamageRect{100, 200, 224, 216}));
  f.step(&engine);
  EXPECT_TRUE(f.bounds().empty());
}

TEST(DamageSubmit, PresentFlagsTellFloatingDamage) {
  for (const bool floating : {false, true}) {
    Frames f;
    if (floating) f.ctx.nodes[1].floating = 1;
    f.ctx.nodes[1].fill_colour = 0xFF0000FFu;  // the node changes
    f.step();
    EXPECT_FALSE(f.bounds().empty());
    // Bit 1 reports damage from ordinary nodes and bit 2 from floating ones. The other bit is left
    // unchecked.
    EXPECT_NE(f.ctx.damage.damage_state & (floating ? 2 : 1), 0) << floating;
  }
}

// Whole frames: a button whose colour animates damages its own pixels and
// nothing else, frame after frame.
TEST(DamageSubmit, AnimatedButtonDamagesOnlyItself) {
  welmo_core::context::Context ctx = welmo_core::context::Context::make(640, 480, 1.0f);
  welmo_layout::types::BuiltinTextSizer sizer;
  welmo_core::context::LeafOptions button;
  button.kind = welmo_core::context::WidgetKind::Button;
  button.interactive = 1;
  button.style.padding = {8, 4, 8, 4};
  welmo_core::id::WidgetId animated = 0;
  const auto frame = [&](std::uint32_t colour) {
    ctx.begin_frame({}, 1.0f / 60.0f);
    ctx.begin_container("bar", welmo_core::context::WidgetKind::Row, {}, context::kInheritLayer);
    const welmo_core::context::Response r = ctx.add_leaf(std::nullopt, "Go", button, sizer);
    // The colour is set between adding the leaf and ending the frame, so it is part of the frame
    // being compared.
    ctx.nodes[r.node].fill_colour = colour;
    animated = r.id;
    ctx.add_leaf(std::nullopt, "Stay", button, sizer);
    ctx.end_container();
    ctx.end_frame(nullptr);
  };
  // Repeats one colour until the layout settles; the assertion after it makes sure later damage
  // comes from the colour change alone.
  for (int i = 0; i < 3; ++i) frame(0xFF202020u);
  ASSERT_TRUE(ctx.damage.bounds.empty());
  for (std::uint32_t i = 1; i <= 10; ++i) {
    frame(0xFF202020u + i);
    const welmo_core::context::NodeRect* r = ctx.prev_rect_of(animated);
    ASSERT_NE(r, nullptr);
    const DamageRect b = ctx.damage.bounds;
    EXPECT_FALSE(ctx.damage.full_frame) << i;
    ASSERT_FALSE(b.empty()) << i;
    // Edges are rounded outwards to whole pixels, as a button may start or end at a fraction.
    // Damage reaching the neighbouring button would push the bounds past these limits.
    EXPECT_GE(b.x0, static_cast<std::int32_t>(std::floor(r->rect[0]))) << i;
    EXPECT_GE(b.y0, static_cast<std::int32_t>(std::floor(r->rect[1]))) << i;
    EXPECT_LE(b.x1, static_cast<std::int32_t>(std::ceil(r->rect[0] + r->rect[2]))) << i;
    EXPECT_LE(b.y1, static_cast<std::int32_t>(std::ceil(r->rect[1] + r->rect[3]))) << i;
  }
  // Same colour as the loop's last pass, 0xFF202020 plus 10, so nothing differs and the damage
  // must stop at once.
  frame(0xFF20202Au);
  EXPECT_TRUE(ctx.damage.bounds.empty());
}

}  // namespace damage_submit_test
